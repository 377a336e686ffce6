// What the DLL gives back when a host frees it.
//
// GCC's libstdc++, linked into the DLL statically (MinGW-w64's x64 build),
// allocates its exception emergency pool, about 73 KB, from the process heap
// when the DLL loads, and nothing frees it when the DLL unloads: a viewer
// that loads the plug-in for each folder it opens would lose that much each
// time. libstdc++'s own __gnu_cxx::__freeres, which no header declares,
// frees it. Building without exceptions is no way out: the decode step
// catches std::bad_alloc from its scratch allocations and turns it into
// result_no_memory, where a failed allocation without exceptions would end
// the host; and libstdc++'s operator new, the nothrow one too, throws and
// catches inside the library, so the pool comes with any use of new.
//
// Only when the DLL is freed while the process goes on (FreeLibrary: the
// reserved argument is null). At process exit the system takes the heap back
// anyway, and other threads may have been stopped anywhere, an exception in
// flight among them. LLVM's libc++abi (the ARM64 build) keeps its emergency
// buffer inside the DLL's own data and needs nothing here.
#include <version>

#if defined(_WIN32) && defined(__GLIBCXX__)

#include "platform/win32.h"

namespace __gnu_cxx {
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
    return TRUE;
}

#endif
