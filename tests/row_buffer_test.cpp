// The scratch row buffer of the interlaced 8-bit arrangement: it writes only
// inside the size row_buffer_size gives. One byte short is a heap overrun that a
// Release build shows only now and then, so a guard after the buffer shows
// it every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/raster_rows.h"

namespace {

TEST(RowBuffer, TheInterlacedArrangementStaysInsideIt) {
    constexpr std::uint8_t guard = 0xA5;
    constexpr std::size_t guard_size = 16;
    for (std::size_t height = 1; height <= 17; ++height) {
        for (const std::size_t width : {1u, 3u, 4u}) {
            const std::size_t stride = (width + 3) / 4 * 4;
            const gifimport::row_geometry g{width, height, stride};
            const std::string name =
                std::to_string(width) + " x " + std::to_string(height) + " pixels";
            std::vector<std::uint8_t> pixels(stride * height);
            for (std::size_t i = 0; i < width * height; ++i)
                pixels[i] = static_cast<std::uint8_t>(i);
            // The interlaced arrangement with the buffer its pictures are
            // given; the sequential one swaps in place and takes none.
            const std::size_t size = gifimport::row_buffer_size(g);
            std::vector<std::uint8_t> buffer(size + guard_size, guard);
            gifimport::arrange_interlaced_rows(g, pixels.data(), buffer.data());
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(size),
                                                buffer.end()),
                      std::vector<std::uint8_t>(guard_size, guard))
                << name << ", interlaced";
        }
    }
}

}  // namespace
