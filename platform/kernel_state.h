// The process-wide tables of the POSIX stand-in, shared by its services
// (win32.cpp) and, in the test variant of the library only, by the test
// controls (test_hooks.cpp). Private to the platform library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace platform_detail {

#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
inline constexpr bool test_hooks_built = true;
#else
inline constexpr bool test_hooks_built = false;
#endif

// What a new LocalAlloc block holds when the caller does not ask for zeros
// (unless a test chooses another byte).
inline constexpr unsigned char default_stale_fill = 0xCD;

struct kernel_object {
    enum class kind { file, mapping } type;
    int fd;
    std::uint64_t size;  // the mapping's size; unused for a file
};

// One slot of the LocalAlloc table. A slot outlives its block: a freed one
// waits on the free list, and its generation moves on, so that the handles it
// gave out before no longer match it.
struct local_block {
    void* memory = nullptr;
    std::size_t size = 0;
    unsigned locks = 0;
    std::uint32_t generation = 0;
    std::uint32_t next_free = 0;  // while not live: the next free slot
    bool live = false;
    bool cleared = false;  // the memory came from calloc, not operator new
};

#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
// What the tests set: the pending failures and the byte of new blocks.
struct test_controls {
    std::array<unsigned, static_cast<std::size_t>(platform_test::call::count_)> fail_countdown{};
    unsigned char stale_fill = default_stale_fill;
    // Once a test chooses the byte, blocks of every size get it, so that a
    // bitmap's unwritten bytes show however large it is.
    bool fill_every_block = false;
    int freed_while_locked = 0;
};
#endif

inline constexpr std::uint32_t no_free_block = UINT32_MAX;

struct kernel_state {
    std::mutex lock;
    std::map<std::uintptr_t, kernel_object> handles;
    std::unordered_map<const void*, std::size_t> views;
    std::vector<local_block> blocks;
    std::uint32_t first_free_block = no_free_block;
#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
    test_controls test;
#endif
};

// One per library: the services and the test controls share it.
inline kernel_state& kernel() {
    static kernel_state state;
    return state;
}

// Called with the lock held. True when this call is the one a test asked to
// fail; never in the library that hosts load.
inline bool injected_failure([[maybe_unused]] kernel_state& k,
                             [[maybe_unused]] platform_test::call which) {
#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
    unsigned& countdown = k.test.fail_countdown[static_cast<std::size_t>(which)];
    if (countdown == 0)
        return false;
    return --countdown == 0;
#else
    return false;
#endif
}

// Called with the lock held. The byte new uncleared blocks are filled with.
inline unsigned char stale_fill([[maybe_unused]] const kernel_state& k) {
#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
    return k.test.stale_fill;
#else
    return default_stale_fill;
#endif
}

// Called with the lock held. Whether blocks larger than the stand-in's usual
// limit get the pattern too; never in the library that hosts load.
inline bool stale_fill_every_block([[maybe_unused]] const kernel_state& k) {
#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
    return k.test.fill_every_block;
#else
    return false;
#endif
}

// Called with the lock held, as `block` is freed. Counts a free that leaves a
// lock unmatched; nothing in the library that hosts load.
inline void note_free([[maybe_unused]] kernel_state& k, [[maybe_unused]] const local_block& block) {
#ifdef GIFIMPORT_PLATFORM_TEST_HOOKS
    if (block.locks != 0)
        ++k.test.freed_while_locked;
#endif
}

}  // namespace platform_detail
