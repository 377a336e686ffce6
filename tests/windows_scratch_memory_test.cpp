// The built DLL's own scratch blocks (plugin/scratch_memory.cpp, which only
// the Windows builds use): each one written only inside its size and freed
// by the request that allocated it, on every kind of picture.
#include <gtest/gtest.h>

#include <string>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "plugin_dll.h"
#include "test_support.h"
#include "windows_heap_watch.h"

namespace {

// The heap's tail checks see a byte written past a block; without them the
// watch below would see only the frees.
TEST(DllScratchMemory, TheHeapChecksAreOn) {
    EXPECT_TRUE(gif_test::heap_checks_on())
        << "this program runs without the heap's tail, free and parameter checks: set the "
           "GlobalFlag value of its Image File Execution Options key to 0x70 (the windows_heap_"
           "checks test does, in the emulator's prefix)";
}

TEST(DllScratchMemory, EveryBlockStaysInsideItsSizeAndIsFreed) {
    const gif_test::plugin_dll plugin;
    const auto get_picture = plugin.get_picture();
    ASSERT_NE(get_picture, nullptr);
    {
        gif_test::dll_heap_watch watch(plugin.module());
        ASSERT_TRUE(watch.watching()) << "the DLL imports no HeapAlloc and HeapFree";
        // Each path of the decode step and its scratch block: the window of
        // a 1- or 4-bit picture, whole or smaller than the picture; the row
        // buffer of an interlaced 8-bit one. A sequential 8-bit picture
        // swaps its rows in place and allocates none.
        const struct {
            std::uint16_t width, height;
            int table_bits;
            bool interlaced;
        } cases[] = {
            {1, 1, 1, false}, {33, 7, 1, false},    {31, 9, 1, true},   {17, 5, 4, false},
            {9, 10, 3, true}, {640, 480, 1, false}, {37, 19, 8, false}, {37, 19, 8, true},
            {1, 1, 8, true},  {13, 300, 5, true},   {301, 2, 8, false}, {1000, 700, 4, true},
        };
        for (const auto& c : cases) {
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     " at " + std::to_string(c.table_bits) + " bits" +
                                     (c.interlaced ? ", interlaced" : "");
            const gif_test::bytes gif = gif_test::simple_gif(
                c.width, c.height, c.table_bits, gif_test::pattern(c.width, c.height, c.table_bits),
                c.interlaced);
            const std::size_t live = watch.live_blocks();
            const std::size_t allocated = watch.allocations();
            HANDLE header = nullptr, bits = nullptr;
            EXPECT_EQ(
                get_picture(reinterpret_cast<LPCWSTR>(gif.data()),
                            static_cast<std::uint32_t>(gif.size()), 1, &header, &bits, nullptr, 0),
                gifimport::result_ok)
                << name;
            LocalFree(bits);
            LocalFree(header);
            if (c.table_bits <= 4 || c.interlaced)
                EXPECT_GT(watch.allocations(), allocated) << name << ": no scratch block seen";
            else
                EXPECT_EQ(watch.allocations(), allocated) << name << ": a scratch block allocated";
            EXPECT_EQ(watch.live_blocks(), live)
                << name << ": " << watch.live_bytes() << " bytes left allocated";
            for (const std::string& fault : watch.faults())
                ADD_FAILURE() << name << ": " << fault;
            if (!watch.faults().empty())
                break;
        }
    }
}

}  // namespace
