// The DLL's own allocation functions for the decode step's scratch buffers,
// which it asks for with new (std::nothrow).
//
// Both C++ runtimes the DLLs link (GCC's libstdc++, LLVM's libc++) make the
// nothrow operator new by calling the throwing one and catching its
// std::bad_alloc. The first exception on a thread takes a thread-local slot
// of the runtime's that nothing frees when a host frees the DLL; in the
// ARM64 DLL its clean-up function lies inside the DLL, so the end of that
// thread, or of the process, would call into memory that is gone. Here the
// nothrow form throws nothing: an allocation that fails is a null pointer,
// which the decode step reports as result_no_memory.
//
// The blocks come from the process heap, as the C runtime's own do on
// current Windows, and not through the runtime: the heap's checks (the
// GlobalFlag of the program's Image File Execution Options) then apply to
// them, and the Windows tests can watch each block through the DLL's
// imports of HeapAlloc and HeapFree.
#include "platform/win32.h"

#include <new>

namespace {

void free_block(void* memory) {
    if (memory != nullptr)
        HeapFree(GetProcessHeap(), 0, memory);
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void operator delete[](void* memory) noexcept {
    free_block(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    free_block(memory);
}

// The scalar forms, which the deleting destructors of the classes with a
// virtual destructor name: the runtime's own lie beside its throwing
// operator new (LLVM's libc++abi), which would bring its exception support
// into the DLL. Nothing in the DLL allocates with the scalar new; were it
// to, its blocks would come from the same heap.
void operator delete(void* memory) noexcept {
    free_block(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    free_block(memory);
}
