// Replaces the array forms of the global allocation functions in the test
// programs. They pass through to malloc and free, except when a test asks the
// next allocation to fail.
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool fail_next = false;

}  // namespace

namespace gif_test {

void fail_next_array_new() {
    fail_next = true;
}

}  // namespace gif_test

void* operator new[](std::size_t size) {
    if (fail_next) {
        fail_next = false;
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
