// Counts the program's operator new calls (every C++ heap allocation of this benchmark
// executable): the allocation figures of the library benchmarks.
#pragma once

#include <cstdint>

// Allocations made so far by every thread.
uint64_t heapAllocations();
