#include <gtest/gtest.h>

#include <string>

#include "gif/gif_image.h"
#include "gif_writer.h"

using gif_test::bytes;
using gif_test::writer;
using gifimport::gif_image;

namespace {

// A 2x2 image at the origin with its LZW data.
gif_test::image small_image() {
    gif_test::image picture;
    picture.width = 2;
    picture.height = 2;
    picture.pixels = {0, 1, 1, 0};
    return picture;
}

// Header and screen with a 2-entry global table, then `blocks`, then the image.
bytes with_blocks(const bytes& blocks) {
    return writer().header().screen(2, 2, 1).raw(blocks).add(small_image()).trailer();
}

int open_status(const bytes& data) {
    gif_image image;
    const int returned = image.open(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(returned == 0, image.status == gifimport::result_ok);
    return image.status;
}

constexpr int ok = gifimport::result_ok;
constexpr int broken = gifimport::result_broken_data;

}  // namespace

TEST(StreamWalk, BlocksBeforeTheImage) {
    const bytes gce = writer().graphic_control(10);
    const bytes app = writer().application("NETSCAPE2.0", {1, 0, 0});
    const bytes text = writer().extension(0x01, bytes(12, 0), {{'h', 'i'}});
    const bytes long_comment = writer().comment(std::string(1000, 'c'));
    struct {
        const char* name;
        bytes blocks;
        int expected;
    } cases[] = {
        {"none", {}, ok},
        {"graphic control", gce, ok},
        {"application", app, ok},
        {"plain text", text, ok},
        {"comment of 1000 bytes", long_comment, ok},
        {"empty comment", {0x21, 0xFE, 0x00}, ok},
        {"all of them",
         [&] {
             bytes all = gce;
             all.insert(all.end(), app.begin(), app.end());
             all.insert(all.end(), long_comment.begin(), long_comment.end());
             return all;
         }(),
         ok},
        {"stray bytes", {0x00, 0x00, 0x17, 0xFF}, ok},
        {"graphic control of size 5", {0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0}, broken},
        {"application of size 10",
         {0x21, 0xFF, 10, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', 0},
         broken},
        {"plain text of size 13", {0x21, 0x01, 13}, broken},
        {"trailer first", {0x3B}, broken},
        // An unknown label is not a block: the scan goes on right after it,
        // and the 0x3B inside is the trailer.
        {"unknown label hiding a trailer", {0x21, 0x02, 0x3B}, broken},
        {"unknown label with stray bytes", {0x21, 0x02, 0x01, 0x05}, ok},
        // After an introducer the 0x2C is the label; the real image follows.
        {"introducer then separator", {0x21, 0x2C}, ok},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_status(with_blocks(c.blocks)), c.expected) << c.name;
}

// A comment is stepped over as sub-blocks: a separator or a trailer byte in
// its text is text, whichever comes first.
TEST(StreamWalk, CommentTextCanHoldSeparatorAndTrailer) {
    for (const std::string text : {",", ";", ",;", ";,", "a,b;c\x2C\x3B"}) {
        const bytes data = with_blocks(writer().comment(text));
        gif_image image;
        ASSERT_EQ(image.open(data.data(), static_cast<std::uint32_t>(data.size())), 0) << text;
        // Header, screen and table; then introducer, label, size, text, terminator.
        EXPECT_EQ(image.image_descriptor, data.data() + 13 + 6 + 3 + text.size() + 1) << text;
    }
}

TEST(StreamWalk, UnknownLabelDataCanHoldTheSeparator) {
    // 0x21 0x02, then bytes read at top level: 0x2C starts an image there.
    const bytes data = writer()
                           .header()
                           .screen(2, 2, 1)
                           .raw({0x21, 0x02})
                           .descriptor(small_image())
                           .raw({2, 2, 0x4C, 0x01, 0x00})
                           .data();
    gif_image gif;
    ASSERT_EQ(gif.open(data.data(), static_cast<std::uint32_t>(data.size())), 0);
    EXPECT_EQ(gif.image_descriptor, data.data() + 13 + 6 + 2);
}

TEST(StreamWalk, DataRunningOut) {
    const bytes base = writer().header().screen(2, 2, 1).data();
    struct {
        const char* name;
        bytes tail;
    } cases[] = {
        {"nothing after the screen", {}},
        {"introducer alone", {0x21}},
        {"fixed block cut", {0x21, 0xF9, 4, 0, 0}},
        {"sub-block longer than the data", {0x21, 0xFE, 10, 'a', 'b'}},
        {"chain without terminator", {0x21, 0xFE, 2, 'a', 'b'}},
        {"separator among the last nine bytes", {0x2C, 0, 0, 0, 0, 2, 0, 2}},
        {"separator as the last byte", {0x2C}},
    };
    for (const auto& c : cases) {
        bytes data = base;
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(open_status(data), broken) << c.name;
    }
}

TEST(StreamWalk, SizesAndTablesAtTheEdgeOfTheData) {
    // 13 bytes: header and screen only.
    EXPECT_EQ(open_status(writer().header().screen(2, 2, 0)), broken);
    // Fewer than 13 bytes, and no GIF at all.
    const bytes screen_only = writer().header().screen(2, 2, 0);
    EXPECT_EQ(open_status(bytes(screen_only.begin(), screen_only.end() - 1)), broken);
    EXPECT_EQ(open_status(bytes(64, 'x')), broken);
    EXPECT_EQ(open_status({}), broken);
    // A global table that ends exactly at the end passes; the walk then finds nothing.
    EXPECT_EQ(open_status(writer().header().screen(2, 2, 3)), broken);
    bytes cut_table = writer().header().screen(2, 2, 3);
    cut_table.pop_back();
    EXPECT_EQ(open_status(cut_table), broken);
}

TEST(StreamWalk, ColourTableChoice) {
    struct {
        const char* name;
        int global_bits, local_bits, expected_bits, expected_status;
    } cases[] = {
        {"global only", 3, 0, 3, ok},
        {"local replaces global", 1, 5, 5, ok},
        {"local only", 0, 8, 8, ok},
        {"neither", 0, 0, 0, broken},
    };
    for (const auto& c : cases) {
        gif_test::image picture = small_image();
        picture.local_table_bits = c.local_bits;
        const bytes data = writer().header().screen(2, 2, c.global_bits).add(picture).trailer();
        gif_image image;
        image.open(data.data(), static_cast<std::uint32_t>(data.size()));
        EXPECT_EQ(image.status, c.expected_status) << c.name;
        if (c.expected_status == ok) {
            EXPECT_EQ(image.color_bits, c.expected_bits) << c.name;
            const int table_offset =
                c.local_bits > 0 ? 13 + 3 * (c.global_bits ? 1 << c.global_bits : 0) + 10 : 13;
            EXPECT_EQ(image.color_table, data.data() + table_offset) << c.name;
        }
    }
}

TEST(StreamWalk, LocalTableAtTheEndOfTheData) {
    gif_test::image picture = small_image();
    picture.local_table_bits = 2;
    const bytes exact = writer().header().screen(2, 2, 0).descriptor(picture);
    gif_image image;
    ASSERT_EQ(image.open(exact.data(), static_cast<std::uint32_t>(exact.size())), 0);
    EXPECT_EQ(image.lzw_length, 0u);
    EXPECT_EQ(image.lzw_data, exact.data() + exact.size());
    EXPECT_EQ(open_status(bytes(exact.begin(), exact.end() - 1)), broken);

    // Without a local table, data that ends right after the descriptor.
    const bytes bare = writer().header().screen(2, 2, 1).descriptor(small_image());
    ASSERT_EQ(image.open(bare.data(), static_cast<std::uint32_t>(bare.size())), 0);
    EXPECT_EQ(image.lzw_length, 0u);
}

TEST(StreamWalk, OpenRecordsTheImage) {
    gif_test::image picture = small_image();
    picture.interlaced = true;
    const bytes data = writer().header().screen(2, 2, 1).comment("x").add(picture).trailer();
    gif_image image;
    ASSERT_EQ(image.open(data.data(), static_cast<std::uint32_t>(data.size())), 0);
    EXPECT_EQ(image.image_descriptor, data.data() + 19 + 5);  // after the 5-byte comment
    EXPECT_EQ(image.lzw_data, image.image_descriptor + 10);
    EXPECT_EQ(*image.lzw_data, 2);
    EXPECT_EQ(image.lzw_length,
              data.size() - static_cast<std::size_t>(image.lzw_data - data.data()));
    EXPECT_EQ(image.width(), 2);
    EXPECT_TRUE(image.interlaced());
    EXPECT_EQ(image.progress_callback, nullptr);
}

// The image's position plays no part; only a size of zero fails.
TEST(DescriptorCheck, OnlyTheSizeCounts) {
    struct {
        std::uint16_t left, top, width, height;
        int expected;
    } cases[] = {
        {0, 0, 1, 1, 0},   {10, 0, 10, 1, 0}, {0, 10, 1, 10, 0},
        {17, 9, 23, 9, 0}, {49, 0, 1, 1, 0},  {65535, 65535, 1, 1, 0},
        {0, 0, 0, 1, 1},   {0, 0, 1, 0, 1},   {5, 5, 0, 0, 1},
    };
    for (const auto& c : cases) {
        gif_test::image picture;
        picture.left = c.left;
        picture.top = c.top;
        picture.width = c.width;
        picture.height = c.height;
        const bytes descriptor = writer().descriptor(picture);
        EXPECT_EQ(gif_image().check_image_descriptor(descriptor.data()), c.expected)
            << c.left << "," << c.top << " " << c.width << "x" << c.height;
    }
}

// What the image data must hold before a bitmap is allocated for it: the
// decoder's own first step, so that its results stay as they are.
TEST(ImageDataCheck, CodeSizeAndFirstSubBlock) {
    struct {
        const char* name;
        bytes after_descriptor;
        int expected;
    } cases[] = {
        {"nothing", {}, 1},
        {"code size only", {2}, 1},
        {"code size and a lone byte", {2, 5}, 1},
        {"terminator first, then the trailer", {2, 0, 0x3B}, 0},
        // A block is opened only when the byte after it lies inside the data too.
        {"terminator as the very last byte", {2, 0}, 1},
        {"a whole sub-block", {2, 1, 0x44, 0}, 0},
        {"a sub-block ending the data", {2, 1, 0x44}, 1},
        {"a sub-block cut short", {2, 3, 0x44, 0x01}, 1},
        {"code size 11", {11, 1, 0x00, 0}, 0},
        {"code size 12", {12, 1, 0x00, 0}, 1},
        {"code size 255", {255, 1, 0x00, 0}, 1},
    };
    for (const auto& c : cases) {
        const bytes data =
            writer().header().screen(2, 2, 1).descriptor(small_image()).raw(c.after_descriptor);
        gif_image image;
        ASSERT_EQ(image.open(data.data(), static_cast<std::uint32_t>(data.size())), 0) << c.name;
        EXPECT_EQ(image.check_image_data(), c.expected) << c.name;
    }
}
