// That a test build's loop policy holds: a build meant to take every code
// down the one-path loop, or none, that quietly left the choice to the
// decoder would pass every other test and test one loop less. The witness
// is what each loop leaves past the last string before a code not yet
// defined, which no caller reads: the one-path loop writes each string's
// first byte after it ahead of the next code, decode_codes writes nothing
// there.
#include <gtest/gtest.h>

#include "common/result.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_loop_policy.h"
#include "gif_writer.h"

namespace {

using gifimport::detail::lzw_loop_policy;

// Codes of code size 8 that end in a code ten past the next entry: `literals`
// literals with no string among them, a clear code when `clear` says so,
// then 65 and 66.
gif_test::bytes ending_in_an_undefined_code(unsigned literals, bool clear) {
    gif_test::code_list codes = {{256, 9}};
    unsigned width = 9;
    for (unsigned k = 0; k < literals; ++k) {
        codes.emplace_back((k * 97 + 13) % 256, width);
        if (k == 254)
            width = 10;  // the code that defines entry 512 steps the width
    }
    unsigned next = 258 + literals;
    if (clear) {
        codes.emplace_back(256, width);
        width = 9;
        next = 258;
    }
    codes.insert(codes.end(), {{65, width}, {66, width}, {next + 10, width}, {257, width}});
    return gif_test::sub_blocks(gif_test::pack_codes(codes));
}

TEST(LzwLoopPolicy, TheBuildsLoopTakesTheCodes) {
    static_assert(gifimport::detail::lzw_loop_policy_built != lzw_loop_policy::decoder_chooses,
                  "built only with a fixed policy");
    const bool one_path =
        gifimport::detail::lzw_loop_policy_built == lzw_loop_policy::one_path_where_possible;
    constexpr std::uint8_t fill = 0xEE;
    // Left to itself the decoder takes the one-path loop for the first
    // codes, and leaves it at the width step after 255 literals with no
    // string among them, and at a clear code after 100: each policy must
    // hold against every choice. The output is large enough for the
    // one-path loop.
    struct {
        unsigned literals;
        bool clear;
    } cases[] = {{0, false}, {300, false}, {100, true}};
    for (const auto& c : cases) {
        const gif_test::bytes data = ending_in_an_undefined_code(c.literals, c.clear);
        gif_test::bytes output(100000 + gifimport::lzw_output_room, fill);
        EXPECT_EQ(gifimport::expand_lzw(8, data.data(), data.size(), output.data(), 100000,
                                        output.size()),
                  gifimport::result_broken_data);
        const std::size_t at = c.literals;
        EXPECT_EQ(output[at], 65) << c.literals;
        EXPECT_EQ(output[at + 1], 66) << c.literals;
        EXPECT_EQ(output[at + 2], one_path ? 66 : fill)
            << c.literals << " literals first" << (c.clear ? ", then a clear" : "");
    }
}

}  // namespace
