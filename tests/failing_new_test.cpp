// The allocation counts that the memory bounds of other tests read: a count
// that stays at zero would let any of those bounds pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "failing_new.h"

namespace {

volatile char sink;

// Used, so that the compiler keeps the allocations it would otherwise drop.
char* used(char* block) {
    block[0] = 1;
    sink = block[0];
    return block;
}

TEST(HeapPeak, CountsTheMostHeldAtOnce) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const struct {
        const char* name;
        std::size_t first, second;  // the second allocated after the first is freed
        bool together;              // or while it is still held
    } cases[] = {
        {"one block", mib, 0, false},
        {"two blocks one after the other", mib, mib / 2, false},
        {"two blocks held together", mib, mib / 2, true},
    };
    for (const auto& c : cases) {
        gif_test::start_heap_peak();
        {
            std::unique_ptr<char[]> first(used(new char[c.first]));
            std::unique_ptr<char[]> second;
            if (!c.together)
                first.reset();
            if (c.second > 0)
                second.reset(used(new char[c.second]));
        }
        const std::size_t expected = c.together ? c.first + c.second : c.first;
        const std::size_t peak = gif_test::heap_peak();
        EXPECT_GE(peak, expected) << c.name;
        // The allocator's own rounding, and nothing of the other block.
        EXPECT_LT(peak, expected + 64 * 1024) << c.name;
    }
}

TEST(HeapPeak, CountsFromItsStart) {
    const std::unique_ptr<char[]> before(used(new char[std::size_t{1} << 20]));
    gif_test::start_heap_peak();
    EXPECT_LT(gif_test::heap_peak(), std::size_t{4096});
}

}  // namespace
