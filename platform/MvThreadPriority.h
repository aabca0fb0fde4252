// Thread priorities on Linux, best effort.
#pragma once

// Gives the calling thread the scheduling of a priority code:
// 6 (time critical) SCHED_FIFO, 5 (highest) SCHED_FIFO at a low level,
// 4 nice -5, 3 nice 0, 2 nice 5, 1 nice 10, any other code nice 19 (never SCHED_IDLE,
// which starves behind any busy process).
// Returns false (and logs once) when the system does not permit it; the thread
// then keeps running at its present priority.
bool applyCurrentThreadPriority(int code);
