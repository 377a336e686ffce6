#include <gtest/gtest.h>

#include "common/dib.h"

using gifimport::dib_depth;
using gifimport::dib_stride;

TEST(DibRules, DepthFollowsTheColourTableSize) {
    const int expected[] = {0, 1, 4, 4, 4, 8, 8, 8, 8, 0};
    for (int bits = 0; bits <= 9; ++bits)
        EXPECT_EQ(dib_depth(bits), expected[bits]) << bits;
    EXPECT_EQ(dib_depth(-1), 0);
}

TEST(DibRules, StrideIsRoundedToWholeWords) {
    struct {
        unsigned bits, width, stride;
    } cases[] = {{1, 1, 4},         {1, 32, 4},       {1, 33, 8},       {4, 3, 4},
                 {4, 9, 8},         {8, 5, 8},        {8, 4, 4},        {8, 1, 4},
                 {8, 65535, 65536}, {1, 65535, 8192}, {4, 65535, 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(dib_stride(c.bits, c.width), c.stride) << c.bits << "x" << c.width;
}

TEST(DibRules, HeaderBlockHoldsThePaletteOfTheDepth) {
    EXPECT_EQ(gifimport::dib_header_size(1), 48u);
    EXPECT_EQ(gifimport::dib_header_size(4), 104u);
    EXPECT_EQ(gifimport::dib_header_size(8), 1064u);
    EXPECT_EQ(gifimport::dib_header_size(0), 44u);
}
