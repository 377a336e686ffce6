// The stack protector's guard value and its failure path, the DLL's own.
//
// With -fstack-protector-strong a function that keeps an array, or a local
// whose address it takes, on the stack stores a copy of __stack_chk_guard
// beside its return address and compares it before it returns; a write past
// the array that reached the return address changed the copy, and
// __stack_chk_fail is called instead of returning. The toolchains' own
// definitions would cost the DLL either a new import (MinGW-w64's libssp
// draws its guard through ADVAPI32.dll) or the same guard in every process
// (Zig's is a constant). Here the guard is drawn when the DLL loads, from
// what differs between processes and loads: the time, the process and
// thread, and where the system placed the stack and the DLL.
//
// The guard is the one value the DLL writes after loading that outlives a
// call; it changes once, in DllMain, before any entry point can run. This
// file is compiled without the protector (plugin/CMakeLists.txt): a
// function that changed the guard under its own copy would fail its check.
#include <cstdint>

#include "platform/win32.h"

extern "C" {

// Until DllMain draws it: a terminator value, whose zero and newline bytes
// stop the string functions that overflows mostly come through.
std::uintptr_t __stack_chk_guard = 0xFF0A0000u;

// The failure ends the process at once, as Windows' own stack cookie check
// does (__fastfail, which the MinGW-w64 headers do not declare): no handler
// of the host runs on a stack an overflow has changed.
[[noreturn]] void __stack_chk_fail() {
#if defined(__aarch64__)
    register std::uint64_t code __asm__("x0") = FAST_FAIL_STACK_COOKIE_CHECK_FAILURE;
    __asm__ volatile("brk #0xF003" : : "r"(code));
#else
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
#endif
    __builtin_unreachable();
}

}  // extern "C"

namespace {

// The finaliser of splitmix64: every input bit moves about half the output.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        std::uint64_t seed = mix(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime);
        seed = mix(seed ^ (std::uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId()));
        seed = mix(seed ^ reinterpret_cast<std::uintptr_t>(&now));
        seed = mix(seed ^ reinterpret_cast<std::uintptr_t>(instance));
        // The low byte zero, as a terminator: a string read past an array
        // stops before the guard.
        __stack_chk_guard = static_cast<std::uintptr_t>(seed & ~std::uint64_t{0xFF});
    }
    return TRUE;
}
