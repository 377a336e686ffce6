// Data that ends short of what a block needs, where the bytes after the end
// are there in memory and look right: nothing may read them. Without the
// end's own bound such a case passes, which no sanitizer of the Release
// build would see.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"
#include "gif_writer.h"

using gif_test::bytes;

namespace {

constexpr std::uint8_t sentinel = 0xA5;

// Every cut inside the image descriptor: the walk must refuse the data, as
// the whole descriptor lies just past its end.
TEST(DataBounds, ADescriptorCutShortIsRefused) {
    const bytes gif = gif_test::simple_gif(3, 2, 1, {0, 1, 1, 0, 1, 0});
    const std::size_t separator = 13 + 6;  // after the screen and its 2-entry table
    ASSERT_EQ(gif.at(separator), 0x2C);
    for (std::size_t kept = 1; kept < 10; ++kept) {
        gifimport::gif_image image;
        EXPECT_NE(image.open(gif.data(), static_cast<std::uint32_t>(separator + kept)), 0)
            << kept << " bytes of the descriptor";
        EXPECT_EQ(image.status, gifimport::result_broken_data)
            << kept << " bytes of the descriptor";
    }
    gifimport::gif_image whole;
    EXPECT_EQ(whole.open(gif.data(), static_cast<std::uint32_t>(separator + 10)), 0);
}

// An output that cannot hold the pixels is the caller's broken request,
// whatever its size: not a shortage of memory, and nothing is written to it.
TEST(DataBounds, AnOutputBelowThePixelCountIsBrokenData) {
    const struct {
        std::size_t count;
        std::size_t capacity;
    } cases[] = {
        {1, 0}, {2, 1}, {100, 99}, {100, 1}, {5000, 4999}, {20000, 19999}, {20000, 10000},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.count) + " pixels, room for " + std::to_string(c.capacity);
        const bytes indices(c.count, 1);
        const bytes lzw =
            gif_test::sub_blocks(gif_test::pack_codes(gif_test::lzw_encode(indices, 2)));
        bytes output(c.count + gifimport::lzw_output_room, sentinel);
        EXPECT_EQ(
            gifimport::expand_lzw(2, lzw.data(), lzw.size(), output.data(), c.count, c.capacity),
            gifimport::result_broken_data)
            << name;
        EXPECT_EQ(output, bytes(output.size(), sentinel)) << name;
    }
}

}  // namespace
