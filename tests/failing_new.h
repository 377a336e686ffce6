// Makes allocations of the calling thread fail, as when memory runs out: the
// decoder's scratch allocation, and the small ones inside the platform layer
// and the plug-in, so that every path that can meet std::bad_alloc is driven.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace gif_test {

// The next array allocation fails.
void fail_next_array_new();

#ifndef _WIN32
// The nth allocation of any form from now on (1: the next) fails; 0 cancels.
void fail_nth_allocation(unsigned nth);

// True while the failure asked for by fail_nth_allocation is still to come.
bool allocation_failure_pending();

// The most bytes that the calling thread's allocations held at once since
// start_heap_peak, above what they held then, as the allocator counts them
// (a little more than was asked).
void start_heap_peak();
std::size_t heap_peak();

// Runs `call` with the nth allocation failing, an exception out of it being
// a failure of the test named by `what`: whether that allocation came.
template <typename Call>
bool with_nth_allocation_failing(unsigned nth, const std::string& what, Call&& call) {
    fail_nth_allocation(nth);
    try {
        std::forward<Call>(call)();
    } catch (...) {
        ADD_FAILURE() << what << " let an exception out with allocation " << nth << " failing";
    }
    const bool reached = !allocation_failure_pending();
    fail_nth_allocation(0);
    return reached;
}
#endif

}  // namespace gif_test
