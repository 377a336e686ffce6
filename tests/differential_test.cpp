// The decoded indices against giflib's, an independent decoder, for
// well-formed GIFs of every table size and shape.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "gif_writer.h"
#include "giflib_reader.h"
#include "test_support.h"

using gif_test::bytes;

namespace {

// Laid out like giflib's reference so that the vectors compare directly: the palette is red,
// green, blue per entry. Both vectors stay empty unless the status is ok.
struct our_image {
    int status;
    bytes indices;
    bytes palette;
};

// `open` must succeed first, as the block's size comes from the width, height and table size it
// finds.
our_image decode(const bytes& data) {
    our_image out{};
    gifimport::gif_image image;
    if (image.open(data.data(), static_cast<std::uint32_t>(data.size())) != 0)
        return {image.status, {}, {}};
    // A bitmap has 1, 4 or 8 bits per pixel, so a 2-bit table is decoded to 4-bit pixels and a
    // 5-bit one to 8-bit pixels. The stride includes padding to 32 bits: 9 pixels of 8 bits take
    // 12 bytes.
    const int bits = gifimport::dib_depth(image.color_bits);
    const std::size_t stride =
        gifimport::dib_stride(static_cast<std::uint32_t>(bits), image.width());
    bytes block(stride * image.height());
    image.decode(block.data(), nullptr, 0);
    out.status = image.status;
    if (out.status != gifimport::result_ok)
        return out;
    out.indices = gif_test::unpack_rows(block.data(), image.width(), image.height(), bits);
    // Room for every slot of the bitmap's depth, which can be more than the GIF's table has.
    std::vector<RGBQUAD> palette(std::size_t{1} << bits);
    image.convert_palette(palette.data());
    // Only the table's own entries are compared: for a 2-bit table, 4 of the 16 slots. giflib has
    // no counterpart for the rest.
    for (std::size_t i = 0; i < (std::size_t{1} << image.color_bits); ++i) {
        out.palette.insert(out.palette.end(),
                           {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
    }
    return out;
}

// The ASSERTs leave only this function, so a caller's loop goes on to its next case; `name` tells
// which one failed. The status is checked before the contents, so a refusal isn't reported as
// differing pixels.
void expect_same_as_giflib(const bytes& data, const std::string& name) {
    gif_test::reference_image reference;
    ASSERT_TRUE(gif_test::giflib_first_image(data, reference)) << name << ": giflib refused it";
    const our_image ours = decode(data);
    ASSERT_EQ(ours.status, gifimport::result_ok) << name;
    EXPECT_EQ(ours.indices, reference.indices) << name;
    EXPECT_EQ(ours.palette, reference.palette) << name;
}

}  // namespace

// Widths 7, 8, 9 and 31, 33 lie around the byte and 32-bit edges of 1-bit rows. Heights 1 to 9 run
// from interlaced images with empty passes (height 1 has row 0 alone) to one whose first pass has
// a second row, row 8.
TEST(Differential, TableSizesWidthsAndHeights) {
    const std::uint16_t widths[] = {1, 2, 3, 7, 8, 9, 31, 33, 100};
    for (int bits = 1; bits <= 8; ++bits) {
        for (std::uint16_t width : widths) {
            for (std::uint16_t height = 1; height <= 9; ++height) {
                for (bool interlaced : {false, true}) {
                    const bytes data = gif_test::simple_gif(
                        width, height, bits, gif_test::pattern(width, height, bits, width * height),
                        interlaced);
                    expect_same_as_giflib(
                        data, std::to_string(bits) + " bits " + std::to_string(width) + "x" +
                                  std::to_string(height) + (interlaced ? " interlaced" : ""));
                }
            }
        }
    }
}

// Sizes with uneven rows too: 1023 pixels of 8 bits leave one byte of padding, and 2001 pixels of
// 1 bit fill 250 bytes and one bit of the next, in a stride of 252.
TEST(Differential, LargeImages) {
    struct {
        std::uint16_t width, height;
        int bits;
        bool interlaced;
    } cases[] = {{1024, 768, 8, false}, {1023, 769, 8, true}, {2001, 300, 1, false},
                 {640, 480, 4, true},   {4000, 3, 5, false},  {3, 4000, 2, true}};
    for (const auto& c : cases) {
        expect_same_as_giflib(
            gif_test::simple_gif(c.width, c.height, c.bits,
                                 gif_test::pattern(c.width, c.height, c.bits), c.interlaced),
            std::to_string(c.width) + "x" + std::to_string(c.height));
    }
}

// Only the first image is compared. Its 64-entry local table must win over the screen's 4 entries,
// and the image after it must not disturb the result.
TEST(Differential, LocalTablesExtensionsAndSeveralImages) {
    gif_test::image first;
    first.width = 20;
    first.height = 10;
    first.local_table_bits = 6;
    first.pixels = gif_test::pattern(20, 10, 6);
    gif_test::image second = first;
    // Without a local table the second image falls back on the screen's, so its pixels are 2-bit
    // ones.
    second.local_table_bits = 0;
    second.pixels = gif_test::pattern(20, 10, 2, 7);
    const bytes data = gif_test::writer()
                           .header()
                           .screen(40, 30, 2)
                           .application("NETSCAPE2.0", {1, 0, 0})
                           .comment(std::string(600, 'c'))
                           .graphic_control(5)
                           .add(first)
                           .graphic_control(5)
                           .add(second)
                           .trailer();
    expect_same_as_giflib(data, "local table, extensions, two images");

    // At 17, 9 the 20x10 image still lies inside the 40x30 screen. Sub-blocks of 1 to 3 bytes make
    // codes straddle their edges: codes start at 3 bits here, so the third already runs from the
    // first byte into the second.
    gif_test::image placed = second;
    placed.left = 17;
    placed.top = 9;
    placed.interlaced = true;
    placed.sub_block_sizes = {1, 2, 3};
    expect_same_as_giflib(
        gif_test::writer().header("GIF87a").screen(40, 30, 2).add(placed).trailer(),
        "GIF87a, placed away from the origin, odd sub-blocks");
}
