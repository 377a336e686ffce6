// Makes allocations of the calling thread fail, as when memory runs out: the
// decoder's scratch allocation, and the small ones inside the platform layer
// and the plug-in, so that every path that can meet std::bad_alloc is driven.
#pragma once

namespace gif_test {

// The next array allocation fails.
void fail_next_array_new();

#ifndef _WIN32
// The nth allocation of any form from now on (1: the next) fails; 0 cancels.
void fail_nth_allocation(unsigned nth);

// True while the failure asked for by fail_nth_allocation is still to come.
bool allocation_failure_pending();
#endif

}  // namespace gif_test
