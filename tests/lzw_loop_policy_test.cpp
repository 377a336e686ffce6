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

// Codes of code size 8 that end in code 1000, not yet defined: `literals`
// literals with no string among them, then 65 and 66.
gif_test::bytes ending_in_an_undefined_code(unsigned literals) {
    gif_test::code_list codes = {{256, 9}};
    unsigned width = 9;
    for (unsigned k = 0; k < literals + 2; ++k) {
        const unsigned code = k < literals ? (k * 97 + 13) % 256 : 65 + (k - literals);
        codes.emplace_back(code, width);
        if (k == 254)
            width = 10;  // the code that defines entry 512 steps the width
    }
    codes.insert(codes.end(), {{1000, width}, {257, width}});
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
    // string among them: each policy must hold against both choices. The
    // output is large enough for the one-path loop.
    for (const unsigned literals : {0u, 300u}) {
        const gif_test::bytes data = ending_in_an_undefined_code(literals);
        gif_test::bytes output(100000 + gifimport::lzw_output_room, fill);
        EXPECT_EQ(gifimport::expand_lzw(8, data.data(), data.size(), output.data(), 100000,
                                        output.size()),
                  gifimport::result_broken_data);
        EXPECT_EQ(output[literals], 65) << literals;
        EXPECT_EQ(output[literals + 1], 66) << literals;
        EXPECT_EQ(output[literals + 2], one_path ? 66 : fill) << literals << " literals first";
    }
}

}  // namespace
