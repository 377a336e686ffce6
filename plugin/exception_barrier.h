// The last line of defence at the exported surface: a host is C code, or a
// program built with another compiler, and an exception reaching it would
// end the host. Every entry point runs its work through this, though nothing
// below is meant to throw (the stream walk and the decode step contain their
// own, the platform services report by result).
#pragma once

#include "common/result.h"

namespace gifimport {

// The result of `work()`, or `on_exception` when an exception would leave it.
// The work's automatic objects release what they hold while it unwinds.
//
// The Windows DLLs are built without exceptions: their code throws none, and
// the runtime's exception support would be most of their bytes. There
// nothing can leave `work()` by an exception and `on_exception` is unused.
template <typename Work>
int without_exceptions([[maybe_unused]] int on_exception, Work&& work) noexcept {
#if defined(__cpp_exceptions)
    try {
        return work();
    } catch (...) {
        return on_exception;
    }
#else
    return work();
#endif
}

}  // namespace gifimport
