// Replaces the global allocation functions in the test programs. They pass
// through to malloc and free, except when a test asks an allocation to fail,
// and (but on Windows) count what the thread holds.
// The platform layer is a shared library of its own: its allocations come
// here too, as the program's definitions take precedence.
//
// On Windows only the array forms are replaced, as the decoder's scratch
// allocation needs: there the platform is the real one. (Built with Zig for
// ARM64 Windows, the thread_local read in a replaced scalar operator new
// faulted under Wine.)
#include "failing_new.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifndef _WIN32
#include <malloc.h>
#endif

namespace {

thread_local bool fail_next_array = false;
#ifndef _WIN32
thread_local unsigned countdown = 0;
// Signed: blocks made before start_heap_peak may be freed after it.
thread_local std::ptrdiff_t held = 0;
thread_local std::ptrdiff_t held_most = 0;
thread_local std::ptrdiff_t held_at_start = 0;
#endif

void* counted(void* memory) {
#ifndef _WIN32
    if (memory != nullptr) {
        held += static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
        held_most = std::max(held_most, held);
    }
#endif
    return memory;
}

void release(void* memory) {
#ifndef _WIN32
    if (memory != nullptr)
        held -= static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
#endif
    std::free(memory);
}

bool this_one_fails(bool array) {
    if (array && fail_next_array) {
        fail_next_array = false;
        return true;
    }
#ifndef _WIN32
    if (countdown != 0)
        return --countdown == 0;
#endif
    return false;
}

void* allocate(std::size_t size, bool array) {
    if (this_one_fails(array))
        throw std::bad_alloc();
    void* memory = counted(std::malloc(size == 0 ? 1 : size));
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void* allocate(std::size_t size, bool array, const std::nothrow_t&) noexcept {
    if (this_one_fails(array))
        return nullptr;
    return counted(std::malloc(size == 0 ? 1 : size));
}

}  // namespace

namespace gif_test {

void fail_next_array_new() {
    fail_next_array = true;
}

#ifndef _WIN32
void fail_nth_allocation(unsigned nth) {
    countdown = nth;
}

bool allocation_failure_pending() {
    return countdown != 0;
}

void start_heap_peak() {
    held_at_start = held;
    held_most = held;
}

std::size_t heap_peak() {
    return static_cast<std::size_t>(held_most - std::min(held_most, held_at_start));
}
#endif

}  // namespace gif_test

void* operator new[](std::size_t size) {
    return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocate(size, true, tag);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}

#ifndef _WIN32
void* operator new(std::size_t size) {
    return allocate(size, false);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocate(size, false, tag);
}
void operator delete(void* memory) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
#endif
