// Test-only controls of the POSIX stand-in for the Windows services: counts of
// what is live, and failure injection, so that tests can drive every failure
// path and prove that nothing stayed open. Only the test variant of the
// platform library (gifimport_platform_test) defines them: the library that
// hosts load has none, and Windows, where the real services are used, has
// none either.
#pragma once

#ifndef _WIN32

#include "platform/win32.h"

namespace platform_test {

enum class call {
    read_file,
    create_file,
    create_file_mapping,
    map_view_of_file,
    local_alloc,
    local_lock,
    multi_byte_to_wide_char,
    count_,
};

struct live_objects {
    int files = 0;
    int mappings = 0;
    int views = 0;
    int local_blocks = 0;
    int local_locks = 0;  // sum of the lock counts of all live blocks
    // LocalFree calls on a block still locked, since the process began.
    // Windows frees such a block anyway, so only this count shows a
    // LocalLock left unmatched on a way out.
    int freed_while_locked = 0;

    bool operator==(const live_objects&) const = default;
};

// The nth call of `which` from now on fails as the real service would (1:
// the next call). 0 cancels.
GIFIMPORT_PLATFORM_API void fail_call(call which, unsigned nth = 1);
GIFIMPORT_PLATFORM_API void reset_failures();
GIFIMPORT_PLATFORM_API live_objects live();

// The byte that new uncleared LocalAlloc blocks hold. Until a test calls this,
// only blocks up to 64 KiB get 0xCD, as for a host; from the first call on,
// blocks of every size get the chosen byte. Two requests made with different
// bytes give different output wherever the plug-in leaves a byte of its
// blocks unwritten.
GIFIMPORT_PLATFORM_API void set_stale_fill(std::uint8_t value);

}  // namespace platform_test

#endif  // _WIN32
