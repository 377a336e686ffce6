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
template <typename Work>
int without_exceptions(int on_exception, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return on_exception;
    }
}

}  // namespace gifimport
