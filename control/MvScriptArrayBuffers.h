// The allocator of the scripts' ArrayBuffers: their memory is capped in total.
#pragma once

#include <v8.h>

#include <cstddef>

// A new allocator whose ArrayBuffers together hold at most <limit> bytes; past it an
// allocation fails (the script gets a RangeError).
v8::ArrayBuffer::Allocator* newCappedArrayBufferAllocator(size_t limit);
