/*
 * Builds GIF headers in memory and checks what check_header returns for them: 0 for a header it
 * takes, 1 for one it refuses. Each header is a six-character signature and version followed by
 * the screen's width and height, and the result must not depend on bytes after those ten.
 */
#include <gtest/gtest.h>

#include <string>

#include "gif/header.h"
#include "gif_writer.h"

using gifimport::check_header;

namespace {

// Width and height are stored low byte first: 640, which is 0x0280, becomes 0x80, 0x02.
gif_test::bytes header_bytes(const std::string& six, std::uint16_t width, std::uint16_t height) {
    gif_test::bytes out(six.begin(), six.end());
    out.push_back(static_cast<std::uint8_t>(width));
    out.push_back(static_cast<std::uint8_t>(width >> 8));
    out.push_back(static_cast<std::uint8_t>(height));
    out.push_back(static_cast<std::uint8_t>(height >> 8));
    return out;
}

}  // namespace

TEST(HeaderTest, AcceptsOnly87aAnd89aWithAScreen) {
    // The case with a zero byte gives its length, since a std::string made from the literal alone
    // would stop after "GIF8" and leave the header two bytes short. Width 256 has a low byte of 0,
    // so a zero test on that byte alone would wrongly refuse it.
    struct {
        std::string six;
        std::uint16_t width, height;
        int expected;
    } cases[] = {
        {"GIF87a", 1, 1, 0},
        {"GIF89a", 640, 480, 0},
        {"GIF89a", 256, 1, 0},
        {"GIF88a", 1, 1, 1},
        {std::string("GIF8\0a", 6), 1, 1, 1},
        {"GIF89b", 1, 1, 1},
        {"GIF89A", 1, 1, 1},
        {"gif89a", 1, 1, 1},
        {"GIF89a", 0, 1, 1},
        {"GIF89a", 1, 0, 1},
        {"PNG89a", 1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_header(header_bytes(c.six, c.width, c.height).data()), c.expected)
            << c.six << " " << c.width << "x" << c.height;
    }
}

TEST(HeaderTest, LooksAtTheFirstTenBytesOnly) {
    gif_test::bytes data = header_bytes("GIF89a", 3, 2);
    EXPECT_EQ(check_header(data.data()), 0);  // exactly ten bytes are enough
    data.insert(data.end(), {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(check_header(data.data()), 0);
}

TEST(HeaderTest, RejectsNull) {
    EXPECT_EQ(check_header(nullptr), 1);
}

TEST(HeaderTest, SignatureIsGif8) {
    EXPECT_STREQ(gifimport::gif_signature, "GIF8");
}
