// That a test build's loop policy holds: a build meant to take every code
// down the one-path loop, or none, that quietly left the choice to the
// decoder would pass every other test and test one loop less. The witness
// is what each loop leaves past the last string before a code not yet
// defined, which no caller reads: the one-path loop writes each string's
// first byte after it ahead of the next code, decode_codes writes nothing
// there.
#include <gtest/gtest.h>

#include <string>

#include "common/result.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_loop_policy.h"
#include "gif_writer.h"

namespace {

using gifimport::detail::lzw_loop_policy;

// Codes of code size 8 that end in a code ten past the next entry: `codes`
// codes, literals alone or, when `alternate` says so, a literal and the
// entry it just defined by turns (a photograph's mix of kinds, which the
// choice sends down the one-path loop), a clear code and 20 literals when
// `clear` says so, then 65 and 66. `written` is what the codes before 65
// write.
gif_test::bytes ending_in_an_undefined_code(unsigned count, bool alternate, bool clear,
                                            std::size_t& written) {
    gif_test::code_list codes = {{256, 9}};
    unsigned width = 9;
    written = 0;
    for (unsigned k = 0; k < count; ++k) {
        const bool string = alternate && k % 2 == 1;
        // The entry the literal before defined: that literal and its own
        // first byte, the literal again.
        codes.emplace_back(string ? 258 + k - 1 : (k * 97 + 13) % 256, width);
        written += string ? 2 : 1;
        if (k == 254)
            width = 10;  // the code that defines entry 512 steps the width
    }
    unsigned next = 258 + count;
    if (clear) {
        codes.emplace_back(256, width);
        width = 9;
        next = 258;
        // A chunked copy writes up to 15 bytes past its string: literals
        // after the clear code cover what the last strings left there.
        for (unsigned k = 0; k < 20; ++k, ++next, ++written)
            codes.emplace_back(k * 11 % 256, width);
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
    // Left to itself the decoder takes decode_codes for the first codes,
    // which chooses no loop at its width steps, stays there at a clear code
    // after 100 literals, and takes the one-path loop at a clear code after
    // 300 codes that change kind at every code: each policy must hold
    // against every choice. The output is large enough for the one-path
    // loop.
    struct {
        unsigned codes;
        bool alternate;
        bool clear;
    } cases[] = {{0, false, false}, {300, false, false}, {100, false, true}, {300, true, true}};
    for (const auto& c : cases) {
        std::size_t at = 0;
        const gif_test::bytes data = ending_in_an_undefined_code(c.codes, c.alternate, c.clear, at);
        gif_test::bytes output(100000 + gifimport::lzw_output_room, fill);
        EXPECT_EQ(gifimport::expand_lzw(8, data.data(), data.size(), output.data(), 100000,
                                        output.size()),
                  gifimport::result_broken_data);
        const std::string name = std::to_string(c.codes) +
                                 (c.alternate ? " codes of both kinds" : " literals") +
                                 (c.clear ? " first, then a clear" : " first");
        EXPECT_EQ(output[at], 65) << name;
        EXPECT_EQ(output[at + 1], 66) << name;
        EXPECT_EQ(output[at + 2], one_path ? 66 : fill) << name;
    }
}

}  // namespace
