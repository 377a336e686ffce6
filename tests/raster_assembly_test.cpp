#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

#include "common/dib.h"
#include "failing_new.h"
#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"
#include "gif/raster_rows.h"
#include "gif_writer.h"
#include "test_support.h"

using gif_test::bytes;
using gifimport::gif_image;

namespace {

constexpr std::uint8_t stale = 0xCD;

// Opens `image` over `data`, which the caller keeps alive.
void open_on(gif_image& image, const bytes& data) {
    ASSERT_EQ(image.open(data.data(), static_cast<std::uint32_t>(data.size())), 0);
}

std::size_t stride_of(const gif_image& image) {
    return gifimport::dib_stride(static_cast<std::uint32_t>(gifimport::dib_depth(image.color_bits)),
                                 image.width());
}

}  // namespace

TEST(RowPlacement, InterlacedSourceRowsLandOnTheirImageRows) {
    const std::vector<std::vector<int>> order = {{0},
                                                 {0, 1},
                                                 {0, 2, 1},
                                                 {0, 2, 1, 3},
                                                 {0, 4, 2, 1, 3},
                                                 {0, 4, 2, 1, 3, 5},
                                                 {0, 4, 2, 6, 1, 3, 5},
                                                 {0, 4, 2, 6, 1, 3, 5, 7},
                                                 {0, 8, 4, 2, 6, 1, 3, 5, 7}};
    for (std::size_t h = 1; h <= order.size(); ++h) {
        const auto height = static_cast<std::uint16_t>(h);
        const bytes data = gif_test::simple_gif(1, height, 8, bytes(h, 0), true);
        gif_image image;
        open_on(image, data);
        bytes source(h);
        std::iota(source.begin(), source.end(), 0);  // source row k holds k
        bytes block(h * 4, stale);
        image.place_rows_interlaced(block.data(), source.data(), gifimport::pack_row_8bpp);
        for (std::size_t k = 0; k < h; ++k) {
            const std::size_t y = static_cast<std::size_t>(order[h - 1][k]);
            EXPECT_EQ(block[(h - 1 - y) * 4], k) << "height " << h << ", source row " << k;
        }
    }
}

TEST(RowPlacement, SequentialRowsAreStoredBottomUp) {
    const bytes data = gif_test::simple_gif(1, 3, 8, bytes(3, 0));
    gif_image image;
    open_on(image, data);
    const bytes source = {10, 11, 12};
    bytes block(12, stale);
    image.place_rows_sequential(block.data(), source.data(), gifimport::pack_row_8bpp);
    EXPECT_EQ(block[8], 10);  // the top row is the last in the block
    EXPECT_EQ(block[4], 11);
    EXPECT_EQ(block[0], 12);
}

TEST(RowPacker, BytesOfEachDepth) {
    struct {
        const char* name;
        gifimport::row_packer packer;
        bytes indices;
        bytes expected;
    } cases[] = {
        {"4 bpp, width 1", gifimport::pack_row_4bpp, {7}, {0x70}},
        {"4 bpp, width 3", gifimport::pack_row_4bpp, {1, 2, 3}, {0x12, 0x30}},
        {"4 bpp, index masked", gifimport::pack_row_4bpp, {0x1F, 0x12}, {0xF2}},
        {"1 bpp, index masked", gifimport::pack_row_1bpp, {0, 3}, {0x40}},
        {"1 bpp, width 10", gifimport::pack_row_1bpp, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}},
        {"1 bpp, width 5", gifimport::pack_row_1bpp, {1, 1, 1, 1, 1}, {0xF8}},
        {"8 bpp", gifimport::pack_row_8bpp, {0, 200, 255}, {0, 200, 255}},
    };
    for (const auto& c : cases) {
        bytes row(c.expected.size() + 1, stale);
        c.packer(row.data(), c.indices.data(), static_cast<std::int32_t>(c.indices.size()));
        EXPECT_EQ(bytes(row.begin(), row.end() - 1), c.expected) << c.name;
        EXPECT_EQ(row.back(), stale) << c.name << ": wrote past the row";
    }
}

// Whether a build packs with vector code (16, 32 or 64 indices at a time),
// words of 8 or not, a byte is the OR of its indices' low bits shifted to
// their places, as below, for any index.
TEST(RowPacker, GroupsOfEightAsTheIndicesOneByOne) {
    const auto reference = [](int bits, const bytes& indices) {
        const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
        bytes out((indices.size() + per_byte - 1) / per_byte, 0);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const int shift = 8 - bits * static_cast<int>(i % per_byte + 1);
            out[i / per_byte] = static_cast<std::uint8_t>(
                out[i / per_byte] | ((indices[i] & ((1 << bits) - 1)) << shift));
        }
        return out;
    };
    for (const int bits : {1, 4}) {
        const gifimport::row_packer packer =
            bits == 1 ? gifimport::pack_row_1bpp : gifimport::pack_row_4bpp;
        const unsigned top = (1u << bits) - 1;
        // Indices that fit, then one too large at each place of a group of
        // 64 with others behind it: in a row of two groups and a tail of
        // 37, and in rows that end after each of the steps a block of 32
        // can leave (16, 8, pairs and one).
        for (const std::size_t width : {165u, 16u, 24u, 31u, 57u}) {
            for (int wide_at = -1; wide_at < std::min(64, static_cast<int>(width)); ++wide_at) {
                bytes indices(width);
                for (std::size_t i = 0; i < indices.size(); ++i)
                    indices[i] = static_cast<std::uint8_t>((i * 7 + i / 3) & top);
                if (wide_at >= 0)
                    indices[static_cast<std::size_t>(wide_at)] =
                        static_cast<std::uint8_t>(top + 1 + 0x31);
                const bytes expected = reference(bits, indices);
                bytes row(expected.size() + 1, stale);
                packer(row.data(), indices.data(), static_cast<std::int32_t>(indices.size()));
                EXPECT_EQ(bytes(row.begin(), row.end() - 1), expected)
                    << bits << " bpp, width " << width << ", too large at " << wide_at;
                EXPECT_EQ(row.back(), stale)
                    << bits << " bpp, width " << width << ": wrote past the row";
            }
        }
    }
}

TEST(RowPlacement, RowTailsUpToTheStrideAreCleared) {
    // 1 bpp, width 33: 5 bytes of pixels in a stride of 8.
    const bytes data = gif_test::simple_gif(33, 2, 1, bytes(66, 1));
    gif_image image;
    open_on(image, data);
    ASSERT_EQ(stride_of(image), 8u);
    const bytes source(66, 1);
    bytes block(16, stale);
    image.place_rows_sequential(block.data(), source.data(), gifimport::pack_row_1bpp);
    EXPECT_EQ(bytes(block.begin(), block.begin() + 8),
              (bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}));
}

TEST(Palette, SlotsWrittenAndTheRestCleared) {
    struct {
        int bits;
        std::size_t slots;
    } cases[] = {{1, 2}, {2, 16}, {3, 16}, {4, 16}, {5, 256}, {8, 256}};
    for (const auto& c : cases) {
        const bytes data = gif_test::simple_gif(1, 1, c.bits, {0});
        gif_image image;
        open_on(image, data);
        std::vector<RGBQUAD> palette(257, RGBQUAD{stale, stale, stale, stale});
        image.convert_palette(palette.data());
        const bytes table = gif_test::color_table(c.bits);
        const std::size_t used = std::size_t{1} << c.bits;
        for (std::size_t i = 0; i < used; ++i) {
            EXPECT_EQ(palette[i].rgbRed, table[3 * i]) << c.bits << "/" << i;
            EXPECT_EQ(palette[i].rgbGreen, table[3 * i + 1]);
            EXPECT_EQ(palette[i].rgbBlue, table[3 * i + 2]);
            EXPECT_EQ(palette[i].rgbReserved, 0);
        }
        for (std::size_t i = used; i < c.slots; ++i) {
            EXPECT_EQ(palette[i].rgbRed | palette[i].rgbGreen | palette[i].rgbBlue, 0)
                << c.bits << "/" << i;
        }
        EXPECT_EQ(palette[c.slots].rgbRed, stale) << "wrote past the header block";
    }
}

TEST(Palette, EntryBytesAreReordered) {
    bytes data = gif_test::simple_gif(1, 1, 3, {0});
    data[13 + 3 * 5] = 0x10;  // entry 5: red, green, blue
    data[13 + 3 * 5 + 1] = 0x20;
    data[13 + 3 * 5 + 2] = 0x30;
    gif_image image;
    open_on(image, data);
    RGBQUAD palette[16];
    image.convert_palette(palette);
    const auto* slot = reinterpret_cast<const std::uint8_t*>(&palette[5]);
    EXPECT_EQ(bytes(slot, slot + 4), (bytes{0x30, 0x20, 0x10, 0x00}));
}

TEST(Decode, ThePictureAndTheCallbackThatIsNeverCalled) {
    const bytes indices = gif_test::pattern(13, 7, 4);
    const bytes data = gif_test::simple_gif(13, 7, 4, indices, true);
    gif_image image;
    open_on(image, data);
    bytes block(stride_of(image) * 7, stale);
    int calls = 0;
    ASSERT_EQ(image.decode(block.data(), gif_test::count_and_ask_to_stop,
                           reinterpret_cast<std::intptr_t>(&calls)),
              0);
    EXPECT_EQ(image.status, gifimport::result_ok);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(image.progress_callback, &gif_test::count_and_ask_to_stop);
    EXPECT_EQ(image.callback_data, reinterpret_cast<std::intptr_t>(&calls));
    EXPECT_EQ(gif_test::unpack_rows(block.data(), 13, 7, 4), indices);
    ASSERT_EQ(image.decode(block.data(), nullptr, 0), 0);
}

// A file may give a pixel an index past its 2- or 16-entry table (a
// transparent index one past it is common). That pixel shows the slot of its
// index's low bits, and every other pixel keeps its own colour: the bad
// index at each place of a byte, at widths that end mid-byte, on the vector
// path and off it.
TEST(Decode, AnIndexPastTheTableChangesNoOtherPixel) {
    struct {
        int table_bits;
        int min_code_size;
        std::uint8_t too_large;
        std::vector<std::uint16_t> widths;
    } cases[] = {
        {1, 2, 2, {1, 7, 9, 67, 131}},
        {1, 2, 3, {13}},
        {4, 5, 16, {1, 3, 5, 33}},
        {4, 5, 31, {7}},
    };
    for (const auto& c : cases) {
        const int depth = gifimport::dib_depth(c.table_bits);
        for (const std::uint16_t width : c.widths) {
            const bytes good = gif_test::pattern(width, 2, c.table_bits);
            // In the second row, so that the first row's packing is checked too.
            for (std::size_t at = width; at < good.size(); ++at) {
                gif_test::image picture;
                picture.width = width;
                picture.height = 2;
                picture.min_code_size = c.min_code_size;
                picture.pixels = good;
                picture.pixels[at] = c.too_large;
                const bytes data = gif_test::writer()
                                       .header()
                                       .screen(width, 2, c.table_bits)
                                       .add(picture)
                                       .trailer();
                gif_image image;
                open_on(image, data);
                bytes block(stride_of(image) * 2, stale);
                ASSERT_EQ(image.decode(block.data(), nullptr, 0), 0);
                bytes expected = good;
                expected[at] = static_cast<std::uint8_t>(c.too_large & ((1 << depth) - 1));
                EXPECT_EQ(gif_test::unpack_rows(block.data(), width, 2, depth), expected)
                    << depth << " bpp, width " << width << ", index " << int{c.too_large} << " at "
                    << at - width;
            }
        }
    }
}

TEST(Decode, MissingPixelsAreZeroNotStale) {
    bytes data = gif_test::writer().header().screen(4, 1, 8).data();
    data.insert(data.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0});
    const bytes codes = gif_test::pack_codes(gif_test::codes_at(9, {256, 7, 257}));
    data.push_back(8);
    data.push_back(static_cast<std::uint8_t>(codes.size()));
    data.insert(data.end(), codes.begin(), codes.end());
    data.insert(data.end(), {0, 0x3B});
    gif_image image;
    open_on(image, data);
    bytes block(4, stale);
    ASSERT_EQ(image.decode(block.data(), nullptr, 0), 0);
    EXPECT_EQ(block, (bytes{7, 0, 0, 0}));
}

TEST(Decode, FailuresLeaveThePixelBlockUntouched) {
    const bytes good = gif_test::simple_gif(3, 3, 2, gif_test::pattern(3, 3, 2));
    {
        // Image data with a code that has no entry yet.
        gif_test::image picture;
        picture.width = 3;
        picture.height = 3;
        const bytes damaged =
            gif_test::writer()
                .header()
                .screen(3, 3, 2)
                .descriptor(picture)
                .raw({2})
                .raw(gif_test::sub_blocks(gif_test::pack_codes(gif_test::codes_at(3, {4, 1, 7}))))
                .trailer();
        gif_image image;
        open_on(image, damaged);
        bytes block(12, stale);
        EXPECT_NE(image.decode(block.data(), nullptr, 0), 0);
        EXPECT_EQ(image.status, gifimport::result_broken_data);
        EXPECT_EQ(block, bytes(12, stale));
    }
    {
        gif_image image;
        open_on(image, good);
        bytes block(12, stale);
        gif_test::fail_next_array_new();
        EXPECT_NE(image.decode(block.data(), nullptr, 0), 0);
        EXPECT_EQ(image.status, gifimport::result_no_memory);
        EXPECT_EQ(block, bytes(12, stale));
    }
    {
        gif_image image;
        open_on(image, good);
        image.color_bits = 9;  // no colour table has this size
        bytes block(12, stale);
        EXPECT_NE(image.decode(block.data(), nullptr, 0), 0);
        EXPECT_EQ(image.status, gifimport::result_internal_error);
        EXPECT_EQ(block, bytes(12, stale));
    }
}

// The caller's bytes may change between `open` and `decode`: the rows follow
// the descriptor as `open` read it, and nothing outside the block is written
// (the block is allocated at exactly its size, for AddressSanitizer).
TEST(DecodeStep, DescriptorChangedAfterOpenIsNotReadAgain) {
    for (int bits : {1, 3, 8}) {
        const bytes pixels = gif_test::pattern(5, 3, bits);
        bytes data = gif_test::simple_gif(5, 3, bits, pixels);
        gif_image image;
        open_on(image, data);
        const std::size_t descriptor =
            static_cast<std::size_t>(image.image_descriptor - data.data());
        data[descriptor + 5] = 0xFF;  // width 65535
        data[descriptor + 6] = 0xFF;
        data[descriptor + 8] = 0x7F;   // height 32515
        data[descriptor + 9] |= 0x40;  // interlaced
        EXPECT_EQ(image.width(), 5);
        EXPECT_EQ(image.height(), 3);
        EXPECT_FALSE(image.interlaced());

        const std::size_t stride = stride_of(image);
        auto block = std::make_unique<std::uint8_t[]>(stride * 3);
        ASSERT_EQ(image.decode(block.get(), nullptr, 0), 0) << bits << " bits";
        EXPECT_EQ(gif_test::unpack_rows(block.get(), 5, 3, gifimport::dib_depth(bits)), pixels)
            << bits << " bits";
    }
}

// At 8 bits the picture is decoded inside the pixel block, which has no room
// after its last row: every width against the stride, strides of each part
// the rows swap in (words, 8 and 16 bytes), heights across the interlace
// passes, content that ends on a long string (constant pixels) and content
// that does not, each in a block of exactly its size, for
// AddressSanitizer. Rows, their order and their cleared tails must all come
// out as from a scratch buffer.
TEST(DecodeStep, EightBitPicturesDecodeInsideTheirBlock) {
    const std::uint16_t widths[] = {1, 2, 3, 4, 5, 7, 8, 11, 16, 21, 25, 32, 33, 64, 65, 300};
    const std::uint16_t heights[] = {1, 2, 3, 4, 5, 8, 9, 17, 40};
    for (std::uint16_t width : widths) {
        for (std::uint16_t height : heights) {
            for (bool interlaced : {false, true}) {
                for (bool constant : {false, true}) {
                    const std::size_t count = std::size_t{width} * height;
                    const bytes pixels =
                        constant ? bytes(count, 77) : gif_test::pattern(width, height, 8, 3);
                    const bytes data = gif_test::simple_gif(width, height, 8, pixels, interlaced);
                    gif_image image;
                    open_on(image, data);
                    const std::size_t stride = stride_of(image);
                    const std::size_t size = stride * height;
                    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
                    std::fill(block.get(), block.get() + size, stale);
                    const std::string name = std::to_string(width) + "x" + std::to_string(height) +
                                             (interlaced ? " interlaced" : "") +
                                             (constant ? " constant" : "");
                    ASSERT_EQ(image.decode(block.get(), nullptr, 0), 0) << name;
                    EXPECT_EQ(gif_test::unpack_rows(block.get(), width, height, 8), pixels) << name;
                    for (std::size_t row = 0; row < height; ++row) {
                        for (std::size_t x = width; x < stride; ++x) {
                            EXPECT_EQ(block[row * stride + x], 0) << name << ", row " << row;
                        }
                    }
                }
            }
        }
    }
}

// The code size is taken as `open` read it: a byte changed after `open` is
// not read again (here it would be refused, being above 11).
TEST(DecodeStep, CodeSizeChangedAfterOpenIsNotReadAgain) {
    for (int bits : {2, 8}) {
        const bytes pixels = gif_test::pattern(6, 4, bits);
        bytes data = gif_test::simple_gif(6, 4, bits, pixels);
        gif_image image;
        open_on(image, data);
        data[static_cast<std::size_t>(image.lzw_data - data.data())] = 12;
        bytes indices(pixels.size() + gifimport::lzw_output_room);
        EXPECT_EQ(image.decode_lzw(indices.data(), pixels.size(), indices.size()),
                  gifimport::result_ok)
            << bits;
        EXPECT_EQ(bytes(indices.begin(), indices.begin() + 24), pixels) << bits;
        const std::size_t stride = stride_of(image);
        bytes block(stride * 4, stale);
        ASSERT_EQ(image.decode(block.data(), nullptr, 0), 0) << bits;
        EXPECT_EQ(gif_test::unpack_rows(block.data(), 6, 4, gifimport::dib_depth(bits)), pixels)
            << bits;
    }
}

namespace {

// A one-image GIF of `bits` whose image data is `codes` at code size
// max(bits, 2), in sub-blocks of 255 bytes, with the terminator when asked.
bytes coded_gif(std::uint16_t width, std::uint16_t height, int bits, bool interlaced,
                const gif_test::code_list& codes, bool terminate) {
    gif_test::image picture;
    picture.width = width;
    picture.height = height;
    picture.interlaced = interlaced;
    return gif_test::writer()
        .header()
        .screen(width, height, bits)
        .descriptor(picture)
        .raw({static_cast<std::uint8_t>(std::max(bits, 2))})
        .raw(gif_test::sub_blocks(gif_test::pack_codes(codes), {255}, terminate))
        .trailer();
}

// What the decode step must give: all the indices in one buffer, then placed
// by the row steps; `result` is what that decode returned.
bytes reference_block(const gif_image& image, int& result) {
    const std::size_t count = std::size_t{image.width()} * image.height();
    bytes indices(count + gifimport::lzw_output_room);
    result = image.decode_lzw(indices.data(), count, indices.size());
    bytes reference(stride_of(image) * image.height(), stale);
    const gifimport::row_packer packer = gifimport::packer_for(image.color_bits);
    if (image.interlaced()) {
        image.place_rows_interlaced(reference.data(), indices.data(), packer);
    } else {
        image.place_rows_sequential(reference.data(), indices.data(), packer);
    }
    return reference;
}

}  // namespace

// At 1 and 4 bits the indices pass through a window that is emptied at clear
// codes and, once the dictionary is full, whenever it fills; at 8 bits rows
// leave the front of the block for their places at clear codes. Pictures
// larger than the window, widths on and off the stride, with clear codes
// mid-row, long strings, no clear after the table fills, an early end and
// data that runs out, sequential and interlaced: result and block must be
// those of one buffer of all the indices.
TEST(DecodeStep, PicturesDecodeAStretchAtATime) {
    struct {
        std::uint16_t width, height;
    } sizes[] = {{300, 250}, {333, 211}, {40000, 3}, {5, 14000}};
    enum class kind { pattern, constant, no_clear_when_full, ends_early, runs_out };
    for (int bits : {1, 2, 4, 8}) {
        for (const auto& size : sizes) {
            for (kind k : {kind::pattern, kind::constant, kind::no_clear_when_full,
                           kind::ends_early, kind::runs_out}) {
                for (bool interlaced : {false, true}) {
                    const std::size_t count = std::size_t{size.width} * size.height;
                    const bytes pixels = k == kind::constant
                                             ? bytes(count, 1)
                                             : gif_test::pattern(size.width, size.height, bits, 5);
                    const bytes stored =
                        interlaced ? gif_test::interlace_rows(pixels, size.width, size.height)
                                   : pixels;
                    const int m = std::max(bits, 2);
                    gif_test::code_list codes = gif_test::lzw_encode(
                        stored, m,
                        {.clear_when_full = k != kind::no_clear_when_full,
                         .end_code = k != kind::ends_early && k != kind::runs_out});
                    if (k == kind::ends_early || k == kind::runs_out)
                        codes.resize(codes.size() * 2 / 3);
                    const bytes data = coded_gif(size.width, size.height, bits, interlaced, codes,
                                                 k != kind::runs_out);
                    gif_image image;
                    open_on(image, data);
                    const std::string name =
                        std::to_string(bits) + " bits, " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + ", kind " +
                        std::to_string(static_cast<int>(k)) + (interlaced ? ", interlaced" : "");

                    int expected = 0;
                    const bytes reference = reference_block(image, expected);
                    const std::size_t block_size = reference.size();
                    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_size]);
                    std::fill(block.get(), block.get() + block_size, stale);
                    EXPECT_EQ(image.decode(block.get(), nullptr, 0), expected) << name;
                    EXPECT_EQ(image.status, expected) << name;
                    if (expected == gifimport::result_ok) {
                        EXPECT_EQ(bytes(block.get(), block.get() + block_size), reference) << name;
                    }
                }
            }
        }
    }
}

namespace {

// A picture of `bits` whose data holds the codes of its first `rows` rows as
// stored (all of them, or fewer), then an end code and the terminator, or
// (without `end_code`) neither: data that runs out.
bytes large_gif(std::uint16_t width, std::uint16_t height, int bits, bool interlaced,
                std::size_t rows, bool end_code) {
    const bytes pixels = gif_test::pattern(width, height, bits, 9);
    bytes stored = interlaced ? gif_test::interlace_rows(pixels, width, height) : pixels;
    stored.resize(std::size_t{width} * std::min<std::size_t>(rows, height));
    return coded_gif(width, height, bits, interlaced,
                     gif_test::lzw_encode(stored, std::max(bits, 2), {.end_code = end_code}),
                     end_code);
}

}  // namespace

// Blocks larger than one run of pages touched ahead of the output (8 bits,
// not interlaced), rows off the stride, at 4 bits and interlaced too: the rows
// come out as from one buffer of indices, and the zeros the runs write ahead
// never show, also where an early end code leaves the rest of the pixels 0.
TEST(DecodeStep, LargeBlocksAreTouchedAheadOfTheOutput) {
    const struct {
        int bits;
        bool interlaced;
        std::size_t rows;
    } cases[] = {{8, false, 650}, {8, true, 650}, {4, false, 650}, {8, false, 300}};
    for (const auto& c : cases) {
        const std::uint16_t width = 1801, height = 650;
        const bytes data = large_gif(width, height, c.bits, c.interlaced, c.rows, true);
        gif_image image;
        open_on(image, data);
        const std::string name = std::to_string(c.bits) + " bits" +
                                 (c.interlaced ? ", interlaced" : "") + ", " +
                                 std::to_string(c.rows) + " rows";
        int expected = 0;
        const bytes reference = reference_block(image, expected);
        ASSERT_EQ(expected, 0) << name;
        bytes block(reference.size(), stale);
        ASSERT_EQ(image.decode(block.data(), nullptr, 0), 0) << name;
        EXPECT_EQ(block, reference) << name;
    }
}

#ifndef _WIN32
// The pages of an 8-bit block are touched ahead of the output, and only as
// far again as it has come: image data that breaks an eighth of the way into
// a 4 MiB block makes clearly more of the block resident than the rows
// decoded, and still leaves most of it never touched. Interlaced, nothing is
// touched ahead: the resident pages are the decoded rows'.
TEST(DecodeStep, DamagedPicturesLeaveMostOfALargeBlockUntouched) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (bool interlaced : {false, true}) {
        const std::uint16_t width = 2048, height = 2048;
        const bytes data = large_gif(width, height, 8, interlaced, height / 8, false);
        gif_image image;
        open_on(image, data);
        const std::size_t block_size = std::size_t{width} * height;
        void* block =
            ::mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        EXPECT_EQ(image.decode(static_cast<std::uint8_t*>(block), nullptr, 0),
                  gifimport::result_broken_data)
            << interlaced;
        const std::size_t resident = gif_test::resident_pages(block, block_size);
        if (!interlaced) {
            EXPECT_GT(resident, (block_size / 8 + 256 * 1024) / page);
        }
        EXPECT_LT(resident, block_size / page / 2) << interlaced;
        ::munmap(block, block_size);
    }
}
#endif

#ifndef _WIN32
// An encoder that never clears after its first code makes every stretch the
// whole picture. Once the dictionary is full the strings it names are fixed
// and lie in the first few megabytes of output, so the scratch window of a 1-
// or 4-bit picture never needs more than those and a few rows: 9 MiB at most,
// whatever the picture's size. One colour, index 1 where the code size allows
// (so that a byte never written shows), at 1 and 4 bits, interlaced, and at
// code size 0, whose strings are the longest; the block must be what one
// buffer of all the indices gives.
TEST(DecodeStep, PicturesWithoutClearCodesNeedNoWindowOfAllTheirPixels) {
    const struct {
        int bits;
        unsigned min_code_size;
        std::uint16_t width, height;
        bool interlaced;
    } cases[] = {
        {1, 2, 4097, 4096, false}, {4, 4, 4097, 4096, false},  {1, 2, 65535, 300, true},
        {1, 0, 3001, 5000, false}, {4, 11, 1000, 9000, false},
    };
    for (const auto& c : cases) {
        const std::size_t count = std::size_t{c.width} * c.height;
        gif_test::image picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.interlaced = c.interlaced;
        const unsigned colour = c.min_code_size == 0 ? 0 : 1;
        const bytes data = gif_test::writer()
                               .header()
                               .screen(c.width, c.height, c.bits)
                               .descriptor(picture)
                               .raw({static_cast<std::uint8_t>(c.min_code_size)})
                               .raw(gif_test::sub_blocks(gif_test::pack_codes(
                                   gif_test::one_colour_codes(count, c.min_code_size, colour))))
                               .trailer();
        gif_image image;
        open_on(image, data);
        const std::string name = std::to_string(c.bits) + " bits, code size " +
                                 std::to_string(c.min_code_size) + ", " + std::to_string(c.width) +
                                 "x" + std::to_string(c.height);
        int expected = 0;
        const bytes reference = reference_block(image, expected);
        ASSERT_EQ(expected, 0) << name;
        bytes block(reference.size(), stale);
        gif_test::start_heap_peak();
        EXPECT_EQ(image.decode(block.data(), nullptr, 0), 0) << name;
        EXPECT_LE(gif_test::heap_peak(), std::size_t{9} << 20) << name;
        EXPECT_EQ(block, reference) << name;
    }
}
#endif
