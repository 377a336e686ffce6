// The DLL's own allocation functions for the decode step's scratch buffers,
// which it asks for with new (std::nothrow).
//
// Both C++ runtimes the DLLs link (GCC's libstdc++, LLVM's libc++) make the
// nothrow operator new by calling the throwing one and catching its
// std::bad_alloc. The first exception on a thread takes a thread-local slot
// of the runtime's that nothing frees when a host frees the DLL; in the
// ARM64 DLL its clean-up function lies inside the DLL, so the end of that
// thread, or of the process, would call into memory that is gone. Here the
// nothrow form is malloc and nothing is thrown: an allocation that fails is a
// null pointer, which the decode step reports as result_no_memory.
#include <cstdlib>
#include <new>

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

// The scalar forms, which the deleting destructors of the classes with a
// virtual destructor name: the runtime's own lie beside its throwing
// operator new (LLVM's libc++abi), which would bring its exception support
// into the DLL. Nothing in the DLL allocates with the scalar new.
void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
