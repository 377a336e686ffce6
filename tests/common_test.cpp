/*
 * Pins the bitmap arithmetic (depth, row stride, header block size) and the name and message of
 * the result codes. The tests call these functions directly and share no state, so their order
 * does not matter. The picture request sizes its blocks with the same arithmetic, so a wrong value
 * here would mean blocks that do not fit their contents.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/dib.h"
#include "common/result.h"

using gifimport::dib_depth;
using gifimport::dib_stride;

TEST(DibRules, DepthFollowsTheColourTableSize) {
    // Indexed by the number of colour bits: 2 to 4 share depth 4, 5 to 8 share depth 8, and 0 and
    // 9 lie just outside the range and give 0.
    const int expected[] = {0, 1, 4, 4, 4, 8, 8, 8, 8, 0};
    for (int bits = 0; bits <= 9; ++bits)
        EXPECT_EQ(dib_depth(bits), expected[bits]) << bits;
    EXPECT_EQ(dib_depth(-1), 0);
}

TEST(DibRules, StrideIsRoundedToWholeWords) {
    struct {
        // Strides are in bytes, in steps of 4: 33 pixels of 1 bit need two 32-bit words, so 8. The
        // 65,535-pixel rows cover the widest image a 16-bit width allows.
        unsigned bits, width, stride;
    } cases[] = {{1, 1, 4},         {1, 32, 4},       {1, 33, 8},       {4, 3, 4},
                 {4, 9, 8},         {8, 5, 8},        {8, 4, 4},        {8, 1, 4},
                 {8, 65535, 65536}, {1, 65535, 8192}, {4, 65535, 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(dib_stride(c.bits, c.width), c.stride) << c.bits << "x" << c.width;
}

TEST(DibRules, HeaderBlockHoldsThePaletteOfTheDepth) {
    // The 40-byte header plus 4 bytes per palette entry: 2 entries make 48, 16 make 104, 256 make
    // 1064. Depth 0 still counts one entry, hence 44.
    EXPECT_EQ(gifimport::dib_header_size(1), 48u);
    EXPECT_EQ(gifimport::dib_header_size(4), 104u);
    EXPECT_EQ(gifimport::dib_header_size(8), 1064u);
    EXPECT_EQ(gifimport::dib_header_size(0), 44u);
}

// Each code of the table has its own name and its own sentence; a value
// outside it has no name, and the general sentence.
TEST(ResultCodes, NameAndMessageOfEveryCode) {
    struct {
        gifimport::result_code code;
        const char* name;
        const char* message;
    } cases[] = {
        {0, "result_ok", "The request succeeded."},
        {-1, "result_not_implemented", "The plug-in does not support this request."},
        {1, "result_aborted", "The request was stopped on the host's request."},
        {2, "result_unknown_format", "The file is in a format the plug-in does not read."},
        {3, "result_broken_data",
         "The file is not a GIF image the plug-in can read, or it is damaged."},
        {4, "result_no_memory", "There was not enough memory to decode the image."},
        {5, "result_memory_error", "The memory for the image could not be locked."},
        {6, "result_read_error",
         "The file could not be opened or read, or the offset lies outside it."},
        {8, "result_internal_error", "The plug-in failed because of an error of its own."},
        {7, nullptr, "The plug-in reported a failure."},
        {-2, nullptr, "The plug-in reported a failure."},
        {0x7FFFFFFF, nullptr, "The plug-in reported a failure."},
    };
    std::set<std::string> messages;
    for (const auto& c : cases) {
        // A null name marks a value outside the table. Those rows stay out of the set, since they
        // share the general sentence on purpose.
        if (c.name == nullptr) {
            EXPECT_EQ(gifimport::result_name(c.code), nullptr) << c.code;
        } else {
            EXPECT_STREQ(gifimport::result_name(c.code), c.name) << c.code;
            // The insertion fails when an earlier code already used the sentence.
            EXPECT_TRUE(messages.insert(c.message).second) << c.code << ": a sentence shared";
        }
        EXPECT_STREQ(gifimport::result_message(c.code), c.message) << c.code;
    }
}
