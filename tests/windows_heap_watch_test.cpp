// The heap watch itself, on blocks this program allocates: watching the
// program's own module leads its own imports of HeapAlloc and HeapFree to
// the watch, so each fault the watch must report can be made on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "windows_heap_watch.h"

namespace {

// Never inlined: the compiler takes an import's address as fixed, and could
// call through the slot as it read it before a watch began.
[[gnu::noinline]] std::uint8_t* allocate(SIZE_T bytes) {
    return static_cast<std::uint8_t*>(HeapAlloc(GetProcessHeap(), 0, bytes));
}

[[gnu::noinline]] void release(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

TEST(HeapWatch, ReportsABlockWrittenPastItsSizeWhenItIsFreed) {
    ASSERT_TRUE(gif_test::heap_checks_on()) << "without tail checks no overrun can be seen";
    gif_test::dll_heap_watch watch(GetModuleHandleW(nullptr));
    ASSERT_TRUE(watch.watching()) << "this program imports no HeapAlloc and HeapFree";
    // Through a volatile size, so that the compiler sees no write past a block.
    volatile SIZE_T size = 21;
    std::uint8_t* inside = allocate(size);
    ASSERT_NE(inside, nullptr);
    inside[size - 1] = 0x5A;
    release(inside);
    EXPECT_TRUE(watch.faults().empty()) << "a block written only inside its size";

    std::uint8_t* past = allocate(size);
    ASSERT_NE(past, nullptr);
    past[size] = 0x5A;
    EXPECT_TRUE(watch.faults().empty()) << "reported before the block was freed";
    release(past);
    ASSERT_EQ(watch.faults().size(), 1u) << "one byte written past a block of 21";
    EXPECT_NE(watch.faults()[0].find("21 bytes"), std::string::npos) << watch.faults()[0];
}

TEST(HeapWatch, CountsTheBlocksLeftAllocatedAndFreesItDidNotSee) {
    std::uint8_t* before = allocate(8);
    ASSERT_NE(before, nullptr);
    gif_test::dll_heap_watch watch(GetModuleHandleW(nullptr));
    ASSERT_TRUE(watch.watching());
    std::uint8_t* kept = allocate(100);
    std::uint8_t* freed = allocate(7);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(freed, nullptr);
    release(freed);
    EXPECT_EQ(watch.allocations(), 2u);
    EXPECT_EQ(watch.live_blocks(), 1u);
    EXPECT_EQ(watch.live_bytes(), 100u);
    EXPECT_TRUE(watch.faults().empty());
    release(before);
    EXPECT_EQ(watch.faults().size(), 1u) << "a free of a block allocated before the watch";
    release(kept);
    EXPECT_EQ(watch.live_blocks(), 0u);
}

}  // namespace
