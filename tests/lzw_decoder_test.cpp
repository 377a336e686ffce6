#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "gif/lzw_decoder.h"
#include "gif_writer.h"

using gif_test::bytes;
using gif_test::code_list;
using gif_test::codes_at;

namespace {

constexpr std::uint8_t sentinel = 0xEE;

struct decoded {
    int status;
    bytes output;  // the pixels and the room after them
};

bytes image_data(int min_code_size, const code_list& codes, std::vector<std::size_t> split = {255},
                 bool terminate = true) {
    bytes data = {static_cast<std::uint8_t>(min_code_size)};
    const bytes chain = gif_test::sub_blocks(gif_test::pack_codes(codes), split, terminate);
    data.insert(data.end(), chain.begin(), chain.end());
    return data;
}

// `data` as a GIF stores it: the code size byte, when there is one, then the
// sub-blocks.
decoded decode(const bytes& data, std::size_t output_size) {
    decoded d{0, bytes(output_size + gifimport::lzw_output_room, sentinel)};
    const std::size_t read = data.empty() ? 0 : 1;
    d.status =
        gifimport::expand_lzw(data.empty() ? 0 : data[0], data.data() + read, data.size() - read,
                              d.output.data(), output_size, d.output.size());
    return d;
}

bytes pixels(const decoded& d, std::size_t count) {
    return bytes(d.output.begin(), d.output.begin() + static_cast<long>(count));
}

constexpr int ok = gifimport::result_ok;
constexpr int broken = gifimport::result_broken_data;

}  // namespace

TEST(LzwDecoder, SmallCodeStreams) {
    struct {
        const char* name;
        int m;
        code_list codes;
        std::size_t output_size;
        int status;
        bytes expected;  // the pixels written, then sentinel-filled
    } cases[] = {
        // Code 6 names the entry code 1 defined; its second byte is the
        // first byte code 6 writes.
        {"overlapping copy", 2, codes_at(3, {4, 1, 6, 5}), 3, ok, {1, 1, 1}},
        {"code not yet defined", 2, codes_at(3, {4, 1, 7}), 3, broken, {1}},
        {"dictionary code first", 2, codes_at(3, {4, 6}), 3, broken, {}},
        {"no leading clear", 2, codes_at(3, {1, 1, 5}), 2, ok, {1, 1}},
        {"m=8 clear between literals",
         8,
         codes_at(9, {256, 65, 66, 256, 67, 257}),
         3,
         ok,
         {65, 66, 67}},
        {"m=8 entry of the first literal", 8, codes_at(9, {65, 258, 257}), 3, ok, {65, 65, 65}},
        {"m=9 literal keeps its low 8 bits", 9, codes_at(10, {512, 300, 513}), 1, ok, {44}},
        // m = 0: 1-bit codes at the start; after a clear read at 8 bits or
        // less the next code is 2 bits wide, not 1.
        {"m=0 clear below 9 bits",
         0,
         {{0, 1}, {1, 2}, {0, 2}, {3, 2}, {2, 3}},
         4,
         ok,
         {0, 0, 0, 0}},
        // Read at 1 bit, the first code after that clear would shift the rest
        // onto a code not yet defined; an early end alone would not show.
        {"m=0 clear below 9 bits, then 2-bit codes",
         0,
         {{0, 1}, {1, 2}, {0, 2}, {0, 2}, {0, 3}, {3, 3}, {2, 3}},
         6,
         ok,
         {0, 0, 0, 0, 0, 0}},
        // m = 1: after a clear the first code is 2 bits, the second 3.
        {"m=1 widths after clear", 1, {{2, 2}, {1, 2}, {0, 3}, {3, 3}}, 2, ok, {1, 0}},
        // The largest code size: clear 2048, end 2049, codes of 12 bits.
        {"m=11 accepted", 11, codes_at(12, {2048, 65, 2050, 2049}), 3, ok, {65, 65, 65}},
        {"m=12 refused", 12, codes_at(13, {4096, 1}), 1, broken, {}},
    };
    for (const auto& c : cases) {
        const decoded d = decode(image_data(c.m, c.codes), c.output_size);
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(pixels(d, c.expected.size()), c.expected) << c.name;
        if (c.status != ok) {
            EXPECT_EQ(d.output[c.expected.size()], sentinel)
                << c.name << ": wrote after the failure";
        }
    }
}

// Codes not yet defined, far from the output's end, where the decoder copies
// every string in chunks: they fail there as near the end, entries of an
// earlier stretch included, and the codes before them are decoded. An end
// code follows each, so that taking one as defined would not fail later.
TEST(LzwDecoder, UndefinedCodesFailFarFromTheEnd) {
    struct {
        const char* name;
        int m;
        code_list codes;
        int status;
        bytes expected;  // the pixels written
    } cases[] = {
        {"the entry the code defines", 2, codes_at(3, {4, 1, 7, 5}), broken, {1}},
        {"after a width step", 2, {{4, 3}, {1, 3}, {1, 3}, {8, 4}, {5, 4}}, broken, {1, 1}},
        {"beyond the entry the code defines",
         2,
         {{4, 3}, {1, 3}, {1, 3}, {9, 4}, {5, 4}},
         broken,
         {1, 1}},
        {"dictionary code first", 2, codes_at(3, {4, 6}), broken, {}},
        // The third literal steps the width to 4: the clear after it is read
        // there, and entry 7 of the stretch before is not defined after it.
        {"an entry of the stretch before",
         2,
         {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {4, 4}, {1, 3}, {7, 3}, {5, 3}},
         broken,
         {1, 1, 1, 1}},
        {"m=8 the entry the code defines", 8, codes_at(9, {256, 65, 259, 257}), broken, {65}},
        {"m=8 far beyond", 8, codes_at(9, {256, 65, 300, 257}), broken, {65}},
        {"m=8 end code after a clear", 8, codes_at(9, {256, 65, 256, 257}), ok, {65, 0, 0}},
    };
    constexpr std::size_t output_size = 100000;
    for (const auto& c : cases) {
        const decoded d = decode(image_data(c.m, c.codes), output_size);
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(pixels(d, c.expected.size()), c.expected) << c.name;
    }
}

TEST(LzwDecoder, WidthGrowsAfterTheLastCodeOfEachWidth) {
    // m = 2: three codes of 3 bits after the clear, then eight of 4 bits; the
    // twelfth code is 5 bits wide.
    code_list m2 = codes_at(3, {4, 0, 1, 2});
    for (unsigned i = 0; i < 8; ++i)
        m2.emplace_back(i % 4, 4);
    m2.emplace_back(5, 5);
    decoded d = decode(image_data(2, m2), 11);
    EXPECT_EQ(d.status, ok);
    EXPECT_EQ(pixels(d, 11), (bytes{0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3}));

    // m = 8: 255 codes of 9 bits after the clear; the 256th is 10 bits wide.
    code_list m8 = codes_at(9, {256});
    bytes expected;
    for (unsigned i = 0; i < 255; ++i) {
        m8.emplace_back(i, 9);
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    m8.emplace_back(200, 10);
    expected.push_back(200);
    m8.emplace_back(257, 10);
    d = decode(image_data(8, m8), 256);
    EXPECT_EQ(d.status, ok);
    EXPECT_EQ(pixels(d, 256), expected);
}

TEST(LzwDecoder, ClearAtNineBitsOrMoreForCodeSizeZero) {
    // Constant pixels until the codes are 9 bits wide, then a clear there:
    // the code after it is 1 bit wide.
    const bytes zeros(140000, 0);
    code_list wide_part = gif_test::lzw_encode(zeros, 0, {.clear_first = false});
    const unsigned width = wide_part.back().second;  // the end code's width
    ASSERT_GE(width, 9u);
    wide_part.back() = {1, width};
    // Every pixel of code size 0 is 0, so a wrong width can show only as
    // damage: a code that no entry stands for yet.
    struct {
        const char* name;
        code_list tail;      // after the clear
        std::size_t pixels;  // decoded after the clear
    } cases[] = {
        {"a literal", {{0, 1}, {2, 2}}, 1},
        // A clear code in the first bit, read by the rule below 9 bits (the
        // next code 2 bits wide), then another, three zeros, entry 3 and the
        // end code. Read 2 bits wide, the first two bits would be code 3,
        // which is not defined yet. One pixel more is asked for, so that the
        // end code is read too.
        {"a clear at 1 bit", {{1, 1}, {1, 2}, {0, 2}, {0, 2}, {0, 3}, {3, 3}, {2, 3}}, 6},
    };
    for (const auto& c : cases) {
        code_list codes = wide_part;
        codes.insert(codes.end(), c.tail.begin(), c.tail.end());
        const std::size_t total = zeros.size() + c.pixels;
        const decoded d = decode(image_data(0, codes), total);
        EXPECT_EQ(d.status, ok) << c.name;
        EXPECT_EQ(pixels(d, total), bytes(total, 0)) << c.name;
    }
}

// Code size 0 again, with a clear read at 9 bits or more, and then codes
// that must be read as after a fresh start: back at 1 bit, growing again,
// and a clear there that follows the narrow rule (the next code 2 bits wide).
TEST(LzwDecoder, CodeSizeZeroAfterAClearAtNineBitsOrMore) {
    const bytes zeros(140000, 0);
    code_list wide_part = gif_test::lzw_encode(zeros, 0, {.clear_first = false});
    const unsigned wide = wide_part.back().second;
    ASSERT_GE(wide, 9u);
    wide_part.back() = {1, wide};  // a clear where the end code was

    code_list narrow_run = gif_test::lzw_encode(bytes(300, 0), 0, {.clear_first = false});
    const unsigned narrow = narrow_run.back().second;
    ASSERT_GT(narrow, 2u);
    ASSERT_LE(narrow, 8u);
    narrow_run.back() = {1, narrow};  // a clear below 9 bits
    // After the narrow clear: three zeros at 2, 2 and 3 bits, entry 3 ("00")
    // and the end code. Read with a first code of 1 bit, the same bits give a
    // code that is not yet defined.
    const code_list after_narrow_clear = {{0, 2}, {0, 2}, {0, 3}, {3, 3}, {2, 3}};
    // The rule's edge: a run whose last codes are 8 bits wide (entries 128
    // to 255, from about 8,300 zeros on), ended by a clear read at 8 bits.
    const std::size_t run8 = 20000;
    code_list run_to_8 = gif_test::lzw_encode(bytes(run8, 0), 0, {.clear_first = false});
    ASSERT_EQ(run_to_8.back().second, 8u);
    run_to_8.back() = {1, 8u};

    struct {
        const char* name;
        std::vector<code_list> tail;  // after the wide clear
        std::size_t pixels;
    } cases[] = {
        {"a clear at 2 bits right after", {{{0, 1}, {1, 2}}, after_narrow_clear}, 6},
        {"a run up to a clear below 9 bits", {narrow_run, after_narrow_clear}, 305},
        {"a run up to a clear at 8 bits", {run_to_8, after_narrow_clear}, run8 + 5},
        {"a run past 8 bits again",
         {gif_test::lzw_encode(zeros, 0, {.clear_first = false})},
         zeros.size()},
    };
    for (const auto& c : cases) {
        code_list codes = wide_part;
        for (const code_list& part : c.tail)
            codes.insert(codes.end(), part.begin(), part.end());
        const std::size_t total = zeros.size() + c.pixels;
        const decoded d = decode(image_data(0, codes), total + 1);
        EXPECT_EQ(d.status, ok) << c.name;
        EXPECT_EQ(pixels(d, total + 1), bytes(total + 1, 0)) << c.name;
    }
}

TEST(LzwDecoder, RoundTripsEncodedImages) {
    struct {
        const char* name;
        int bits;
        std::size_t count;
        gif_test::lzw_options options;
    } cases[] = {
        {"2 colours", 1, 5000, {}},
        {"16 colours", 4, 70000, {}},
        {"256 colours, clears when full", 8, 300000, {}},
        // Entry 4095 defined and the width held at 12 bits, codes still naming
        // the old entries, until the data ends.
        {"256 colours, never clears", 8, 300000, {.clear_when_full = false}},
        {"4 colours, never clears", 2, 400000, {.clear_when_full = false}},
        {"no leading clear", 3, 20000, {.clear_first = false}},
        // Stretches of a few codes, each defining one entry or none.
        {"16 colours, a clear every 2 codes", 4, 20000, {.clear_every = 2}},
        {"256 colours, a clear every 14 codes", 8, 30000, {.clear_every = 14}},
        {"2 colours, a clear every 30 codes", 1, 20000, {.clear_every = 30}},
    };
    for (const auto& c : cases) {
        const bytes indices =
            gif_test::pattern(static_cast<std::uint16_t>(c.count / 100), 100, c.bits);
        const int m = std::max(2, c.bits);
        const decoded d =
            decode(image_data(m, gif_test::lzw_encode(indices, m, c.options)), indices.size());
        EXPECT_EQ(d.status, ok) << c.name;
        EXPECT_EQ(pixels(d, indices.size()), indices) << c.name;
    }
}

// Code sizes 9 to 11 give literals past 255, which no one-path literal table
// holds: in an output large enough for that loop, under every loop policy,
// each literal is its low byte. A clear every 200 codes keeps the width at
// m + 1.
TEST(LzwDecoder, LiteralsPast255AtCodeSizesAbove8) {
    for (unsigned m = 9; m <= 11; ++m) {
        const unsigned clear = 1u << m;
        code_list codes;
        bytes expected;
        for (unsigned i = 0; expected.size() < 8000; ++i) {
            if (i % 200 == 0)
                codes.emplace_back(clear, m + 1);
            const unsigned literal = (i * 37 + 250) % clear;
            codes.emplace_back(literal, m + 1);
            expected.push_back(static_cast<std::uint8_t>(literal));
        }
        codes.emplace_back(clear + 1, m + 1);
        const decoded d = decode(image_data(static_cast<int>(m), codes), expected.size());
        EXPECT_EQ(d.status, ok) << "m=" << m;
        EXPECT_EQ(pixels(d, expected.size()), expected) << "m=" << m;
    }
}

// A string that names the entry its own code defines overlaps its copy, one
// byte longer than its distance; its last byte is its first, and must not be
// read before it is written. Runs of one colour broken by others now and then
// make such strings at many distances.
TEST(LzwDecoder, StringsThatCopyThemselvesAtEveryDistance) {
    for (unsigned seed = 1; seed <= 64; ++seed) {
        bytes indices(20000);
        std::uint32_t state = seed;
        for (auto& index : indices) {
            state = state * 1103515245u + 12345u;
            const unsigned draw = (state >> 16) % 1000;
            index = static_cast<std::uint8_t>(draw < 3 * seed ? 1 + draw % (2 + seed % 7) : 0);
        }
        const decoded d = decode(image_data(8, gif_test::lzw_encode(indices, 8)), indices.size());
        EXPECT_EQ(d.status, ok) << "seed " << seed;
        EXPECT_EQ(pixels(d, indices.size()), indices) << "seed " << seed;
    }
}

TEST(LzwDecoder, SubBlockSplitsDoNotMatter) {
    const bytes indices = gif_test::pattern(50, 40, 8);
    const code_list codes = gif_test::lzw_encode(indices, 8);
    for (const std::vector<std::size_t>& split :
         std::vector<std::vector<std::size_t>>{{255}, {1}, {2, 3, 1}, {7}, {254, 1}}) {
        const decoded d = decode(image_data(8, codes, split), indices.size());
        EXPECT_EQ(d.status, ok) << split[0];
        EXPECT_EQ(pixels(d, indices.size()), indices) << split[0];
    }
}

TEST(LzwDecoder, OutputFullMidStringWritesTheStringWholeAndReadsNoFurther) {
    // Constant colour with m = 2 and no clear: the code for entry 4095
    // (4091 bytes) starts at the last pixel, so 4090 bytes follow the pixels.
    const std::size_t before = 4090u * 4091u / 2u;  // pixels of the codes before it
    const bytes zeros(before + 4091, 0);
    code_list codes = gif_test::lzw_encode(zeros, 2, {.clear_when_full = false, .end_code = false});
    ASSERT_EQ(codes.back().first, 4095u);
    // Reading on would find a clear code and then a code with no entry.
    codes.push_back({4, 12});
    codes.push_back({7, 3});
    const decoded d = decode(image_data(2, codes), before + 1);
    EXPECT_EQ(d.status, ok);
    EXPECT_EQ(d.output[before + 1 + 4089], 0);
    EXPECT_EQ(d.output[before + 1 + 4090], sentinel);
}

TEST(LzwDecoder, DataThatEndsTooSoon) {
    const bytes complete = image_data(2, codes_at(3, {4, 1, 5}));
    // Without the terminator the sub-block ends exactly at the end of the
    // data, and that fails before anything is written.
    const bytes no_terminator(complete.begin(), complete.end() - 1);
    decoded d = decode(no_terminator, 1);
    EXPECT_EQ(d.status, broken);
    EXPECT_EQ(d.output[0], sentinel);
    EXPECT_EQ(decode(complete, 1).status, ok);

    for (std::size_t length : {0u, 1u, 2u}) {
        d = decode(bytes(complete.begin(), complete.begin() + static_cast<long>(length)), 1);
        EXPECT_EQ(d.status, broken) << length;
        EXPECT_EQ(d.output[0], sentinel) << length;
    }
    // A sub-block longer than the data.
    EXPECT_EQ(decode({2, 10, 0x0C}, 1).status, broken);
    // A terminator as the very last byte where codes are still wanted: data
    // cut short, not the early end that a terminator with a byte after it is.
    EXPECT_EQ(decode(image_data(7, codes_at(8, {128, 1, 3})), 5).status, broken);
}

TEST(LzwDecoder, NothingAskedNothingRead) {
    EXPECT_EQ(decode({}, 0).status, ok);
}

TEST(LzwDecoder, AnEarlyEndLeavesNoStalePixels) {
    // End code after two of five pixels; then a terminator where codes were
    // still wanted. Both end the image, and the missing pixels are 0.
    // 8-bit codes (m = 7), so that the terminator follows the last code's
    // byte with no padding bits between; the trailer after it, as in a file.
    bytes terminated_early = image_data(7, codes_at(8, {128, 1, 3}));
    terminated_early.push_back(0x3B);
    for (const bytes& data : {image_data(7, codes_at(8, {128, 1, 3, 129})), terminated_early}) {
        const decoded d = decode(data, 5);
        EXPECT_EQ(d.status, ok);
        EXPECT_EQ(pixels(d, 5), (bytes{1, 3, 0, 0, 0}));
        EXPECT_EQ(d.output[5], sentinel);
    }
}

TEST(LzwDecoder, LessRoomThanTheLastStringWants) {
    // Long strings that end the output: constant pixels (the longest strings
    // there are) and a repeating pattern, at several code sizes, decoded into
    // buffers of exactly `capacity` bytes (for AddressSanitizer) with as
    // little room as none at all. The pixels match a decode with full room.
    struct {
        const char* name;
        int m;
        bytes indices;
    } cases[] = {
        {"constant, m=0", 0, bytes(30000, 0)},
        {"constant, m=2", 2, bytes(1000000, 3)},
        {"constant, m=8", 8, bytes(200000, 200)},
        {"pattern, m=8", 8, gif_test::pattern(333, 100, 8)},
        {"pattern, m=3", 3, gif_test::pattern(101, 77, 3)},
    };
    for (const auto& c : cases) {
        const bytes data =
            image_data(c.m, gif_test::lzw_encode(c.indices, c.m, {.clear_when_full = false}));
        const std::size_t count = c.indices.size();
        for (std::size_t room : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u, 4092u}) {
            const std::size_t capacity = count + room;
            const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[capacity]);
            std::fill(exact.get(), exact.get() + capacity, sentinel);
            const int status = gifimport::expand_lzw(static_cast<unsigned>(c.m), data.data() + 1,
                                                     data.size() - 1, exact.get(), count, capacity);
            EXPECT_EQ(status, ok) << c.name << ", room " << room;
            EXPECT_EQ(bytes(exact.get(), exact.get() + count), c.indices)
                << c.name << ", room " << room;
        }
    }
}

namespace {

constexpr int no_memory = gifimport::result_no_memory;

// A window of a fixed size, with guard bytes after it, whose owner takes
// pixels only in whole multiples of `unit`, except the last of `total`,
// collecting what it is handed.
class collecting_window final : public gifimport::lzw_window {
  public:
    static constexpr std::size_t guard = 64;

    collecting_window(std::size_t total, std::size_t window_size, std::size_t unit)
        : total_(total), unit_(unit), storage_(window_size + guard, sentinel) {
        bytes = storage_.data();
        size = window_size;
    }

    std::size_t take(const std::uint8_t* pixels, std::size_t count) override {
        const std::size_t used = taken.size() + count == total_ ? count : count / unit_ * unit_;
        taken.insert(taken.end(), pixels, pixels + used);
        ++takes;
        return used;
    }

    bool guard_intact() const {
        return std::all_of(storage_.begin() + static_cast<long>(size), storage_.end(),
                           [](std::uint8_t v) { return v == sentinel; });
    }

    gif_test::bytes taken;
    int takes = 0;

  private:
    std::size_t total_;
    std::size_t unit_;
    gif_test::bytes storage_;
};

// The window that always has room for an owner that takes whole units
// (lzw_window): the longest stretch, a unit less a pixel before it and a
// unit after it.
std::size_t always_enough(std::size_t unit) {
    return gifimport::lzw_longest_stretch + 2 * unit - 1 + gifimport::lzw_output_room;
}

}  // namespace

// Into a window the pixels and result codes are those of one buffer: clear
// codes every few hundred pixels and none after the table fills, an early
// end with pixels still missing, damage, code sizes from 0 to 11, owners that
// take little at a time. A window of the size that always has room gives
// them for every stream; a smaller one gives them or, where a stretch does
// not fit, result_no_memory, with the pixels handed over before it right
// and nothing written past the window.
TEST(LzwDecoder, AWindowGivesThePixelsOfOneBuffer) {
    struct {
        const char* name;
        int m;
        bytes indices;
        gif_test::lzw_options options;
        std::size_t keep_codes;  // 0: all
        bool terminate;
    } cases[] = {
        {"pattern, m=8", 8, gif_test::pattern(333, 100, 8), {}, 0, true},
        {"pattern, m=2", 2, gif_test::pattern(301, 97, 2), {}, 0, true},
        {"pattern, m=0", 0, gif_test::pattern(123, 45, 1), {}, 0, true},
        {"pattern, m=11", 11, gif_test::pattern(200, 30, 8), {}, 0, true},
        {"constant, no clear when full", 4, bytes(90000, 3), {.clear_when_full = false}, 0, true},
        {"pattern, no clear when full",
         8,
         gif_test::pattern(250, 90, 8),
         {.clear_when_full = false},
         0,
         true},
        {"ends early", 8, gif_test::pattern(333, 100, 8), {.end_code = false}, 9000, true},
        {"runs out", 8, gif_test::pattern(333, 100, 8), {.end_code = false}, 9000, false},
    };
    struct {
        std::size_t size, unit;
    } windows[] = {
        {always_enough(1), 1},
        {always_enough(333), 333},
        {always_enough(7), 7},
        {gifimport::lzw_output_room + 1, 1},
        {gifimport::lzw_output_room + 500, 333},
        {gifimport::lzw_output_room + 5000, 7},
        {gifimport::lzw_output_room + 20000, 64},
        {1, 64},
    };
    for (const auto& c : cases) {
        code_list codes = gif_test::lzw_encode(c.indices, c.m, c.options);
        if (c.keep_codes > 0)
            codes.resize(c.keep_codes);
        const bytes data = image_data(c.m, codes, {255}, c.terminate);
        const decoded whole = decode(data, c.indices.size());
        const bytes expected = pixels(whole, c.indices.size());
        for (const auto& w : windows) {
            const std::string name = std::string(c.name) + ", window " + std::to_string(w.size) +
                                     " by " + std::to_string(w.unit);
            collecting_window window(c.indices.size(), w.size, w.unit);
            const int status =
                gifimport::expand_lzw_windowed(static_cast<unsigned>(c.m), data.data() + 1,
                                               data.size() - 1, c.indices.size(), window);
            if (w.size >= always_enough(w.unit)) {
                EXPECT_EQ(status, whole.status) << name;
            } else {
                EXPECT_TRUE(status == whole.status || status == no_memory)
                    << name << ": " << status;
            }
            if (status == ok) {
                EXPECT_EQ(window.taken, expected) << name;
            } else {
                EXPECT_TRUE(window.taken.size() <= expected.size() &&
                            std::equal(window.taken.begin(), window.taken.end(), expected.begin()))
                    << name << ": the pixels handed over before the end";
            }
            EXPECT_TRUE(window.guard_intact()) << name;
            // Too small for all the pixels, it was emptied.
            if (status == ok && w.size < c.indices.size()) {
                EXPECT_GT(window.takes, 1) << name;
            }
        }
    }
}

// An early end may come wherever the code loops stand, the one-path loop's
// last codes before its range ends among them, and in a window too small
// for a stretch as well. Through windows a few dozen bytes apart around the
// smallest that holds the whole stream, the data cut every few codes: a
// window that holds the whole stream gives the pixels of one buffer (the
// missing ones 0); a smaller one gives them or result_no_memory, with the
// pixels handed over before it right; none is written past.
TEST(LzwDecoder, AWindowEndsEarlyWhereverTheDataStops) {
    const bytes indices = gif_test::pattern(333, 300, 8);
    const code_list all = gif_test::lzw_encode(indices, 8, {.end_code = false});
    const auto stream = [&](std::size_t keep) {
        bytes data = image_data(8, code_list(all.begin(), all.begin() + static_cast<long>(keep)));
        data.push_back(0x3B);  // the trailer: the terminator before it ends the image
        return data;
    };
    const auto holds = [&](std::size_t size, const bytes& data) {
        collecting_window window(indices.size(), size, 333);
        return gifimport::expand_lzw_windowed(8, data.data() + 1, data.size() - 1, indices.size(),
                                              window) == ok;
    };
    constexpr std::size_t step = 40;
    const bytes whole_stream = stream(all.size());
    std::size_t smallest = gifimport::lzw_output_room + 6000;
    while (!holds(smallest, whole_stream) && smallest < 100000)
        smallest += step;
    ASSERT_LT(smallest, 100000u);
    for (std::size_t size = smallest - 24 * step; size <= smallest + 8 * step; size += step) {
        for (std::size_t keep = 1000; keep < all.size(); keep += 193) {
            const bytes data = stream(keep);
            const decoded whole = decode(data, indices.size());
            ASSERT_EQ(whole.status, ok) << keep;
            const bytes expected = pixels(whole, indices.size());
            collecting_window window(indices.size(), size, 333);
            const int status = gifimport::expand_lzw_windowed(8, data.data() + 1, data.size() - 1,
                                                              indices.size(), window);
            const std::string name = std::to_string(keep) + ", window " + std::to_string(size);
            if (size >= smallest) {
                EXPECT_EQ(status, ok) << name;
            } else {
                EXPECT_TRUE(status == ok || status == no_memory) << name << ": " << status;
            }
            EXPECT_TRUE(window.taken.size() <= expected.size() &&
                        std::equal(window.taken.begin(), window.taken.end(), expected.begin()))
                << name;
            if (status == ok) {
                EXPECT_EQ(window.taken.size(), expected.size()) << name;
            }
            EXPECT_TRUE(window.guard_intact()) << name;
        }
    }
}

TEST(LzwDecoder, AWindowTooSmallForAStretchIsNoMemory) {
    const bytes indices(20000, 1);
    const bytes data = image_data(2, gif_test::lzw_encode(indices, 2, {.clear_when_full = false}));
    collecting_window window(indices.size(), gifimport::lzw_output_room + 100, 1);
    EXPECT_EQ(
        gifimport::expand_lzw_windowed(2, data.data() + 1, data.size() - 1, indices.size(), window),
        no_memory);
    EXPECT_TRUE(window.guard_intact());
    EXPECT_EQ(window.taken, bytes(window.taken.size(), 1));
}

// Data that clears every few codes: a window smaller than the pixels is
// emptied at every clear code, so little more than the room holds each
// stretch; one that holds all the pixels is asked for them once per 64 Ki
// pixels or so: not at each of the 60,000 clears, nor only at the end.
TEST(LzwDecoder, ClearsAfterFewCodesHandOverAsTheWindowNeeds) {
    const bytes indices = gif_test::pattern(400, 500, 4);
    const bytes data = image_data(4, gif_test::lzw_encode(indices, 4, {.clear_every = 2}));
    const std::size_t count = indices.size();
    struct {
        const char* name;
        std::size_t size;
        int most_takes;
    } windows[] = {
        {"a window of the room and 64 pixels", gifimport::lzw_output_room + 64, 0},
        {"a window of all the pixels", count + gifimport::lzw_output_room,
         static_cast<int>(count / 65536 + 2)},
    };
    for (const auto& w : windows) {
        collecting_window window(count, w.size, 1);
        EXPECT_EQ(
            gifimport::expand_lzw_windowed(4, data.data() + 1, data.size() - 1, count, window), ok)
            << w.name;
        EXPECT_EQ(window.taken, indices) << w.name;
        EXPECT_TRUE(window.guard_intact()) << w.name;
        if (w.most_takes > 0) {
            EXPECT_LE(window.takes, w.most_takes) << w.name;
            EXPECT_GE(window.takes, w.most_takes - 2)
                << w.name << ": in batches, not all at the end";
        }
    }
}

// A clear code after a stretch long enough for the choice of loop still
// asks the window, even one that holds all the pixels; and after short
// stretches the choice reads the entries of the long one alone (a stale
// start would fail the walk's assertion in the builds that keep them).
TEST(LzwDecoder, ClearsAfterLongerStretchesStillHandOver) {
    const bytes first = gif_test::pattern(20, 10, 8);
    const bytes second = gif_test::pattern(100, 60, 8);
    code_list codes = gif_test::lzw_encode(first, 8, {.end_code = false, .clear_every = 2});
    const code_list rest = gif_test::lzw_encode(second, 8, {.clear_every = 40});
    codes.insert(codes.end(), rest.begin(), rest.end());
    bytes indices = first;
    indices.insert(indices.end(), second.begin(), second.end());
    const bytes data = image_data(8, codes);
    collecting_window window(indices.size(), indices.size() + gifimport::lzw_output_room, 1);
    ASSERT_EQ(
        gifimport::expand_lzw_windowed(8, data.data() + 1, data.size() - 1, indices.size(), window),
        ok);
    EXPECT_EQ(window.taken, indices);
    // The second part's clear codes, one every 40 codes, each asked the
    // owner; the first part's hundred asked it at most once.
    const auto clears = static_cast<int>(
        std::count_if(rest.begin(), rest.end(), [](const auto& c) { return c.first == 256; }));
    EXPECT_GE(window.takes, clears - 1);
    EXPECT_LE(window.takes, clears + 3);
}

namespace {

// A window of one block that takes all it is handed.
class fixed_window final : public gifimport::lzw_window {
  public:
    fixed_window(std::uint8_t* block, std::size_t block_size) {
        bytes = block;
        size = block_size;
    }

    std::size_t take(const std::uint8_t* pixels, std::size_t count) override {
        taken.insert(taken.end(), pixels, pixels + count);
        return count;
    }

    gif_test::bytes taken;
};

// Constant pixels: the kth code after a clear writes k bytes, so the code of
// `length` bytes starts at pixel (length - 1) * length / 2.
std::size_t constant_string_start(std::size_t length) {
    return (length - 1) * length / 2;
}

}  // namespace

// Strings that run past the last pixel, decoded into a block of exactly
// `capacity` bytes followed by guard bytes, directly and through a window of
// that block, for every room from none to three copy chunks and some more up
// to lzw_output_room. The pixels are right, and every byte from the capacity,
// or from the bound (pixel_count + 4094 - 2^m) where that comes first, to the
// guard's end keeps its value. A chunked copy of a string of 16k + 1 bytes
// writes 15 bytes past the string's end, so only a string that ends 15 bytes
// or more before the first byte not to be written may be copied in chunks.
// The constant rows end such a string 14 bytes before that byte, where a
// chunked copy would write it: the capacity in the first two rows, each at
// one of the rooms, and the bound in the third.
TEST(LzwDecoder, NothingIsWrittenPastTheCapacityOrTheBound) {
    // Code size 0 without a leading clear: after a clear below 9 bits the
    // writer's encoder goes on at 1 bit, this decoder at 2.
    constexpr gif_test::lzw_options no_clear = {.clear_first = false};
    struct {
        const char* name;
        int m;
        bytes indices;  // no byte of them is the guard's
        gif_test::lzw_options options;
        std::size_t count;
        std::size_t string_past;  // how far the placed string runs past the last pixel
    } cases[] = {
        {"constant, m=0, 33 bytes from the last pixel", 0, bytes(700, 0), no_clear,
         constant_string_start(33) + 1, 32},
        {"constant, m=2, 49 bytes from 20 before the end",
         2,
         bytes(1400, 3),
         {},
         constant_string_start(49) + 20,
         29},
        // The bound is 2046 bytes after the pixels.
        {"constant, m=11, 2033 bytes from the last pixel",
         11,
         bytes(constant_string_start(2033) + 2100, 200),
         {},
         constant_string_start(2033) + 1,
         2032},
        {"pattern, m=8, cut short", 8, gif_test::pattern(333, 100, 7), {}, 30000, 0},
    };
    std::vector<std::size_t> rooms;
    for (std::size_t room = 0; room <= 48; ++room)
        rooms.push_back(room);
    for (std::size_t room : {100u, 2045u, 2046u, 2047u, 4089u, 4090u, 4093u, 4094u})
        rooms.push_back(room);
    rooms.push_back(gifimport::lzw_output_room);
    constexpr std::size_t guard = 64;

    for (const auto& c : cases) {
        const bytes data = image_data(c.m, gif_test::lzw_encode(c.indices, c.m, c.options));
        const auto m = static_cast<unsigned>(c.m);
        const std::size_t bound = c.count + 4094 - (std::size_t{1} << m);
        const auto expected = c.indices.begin();
        for (const std::size_t room : rooms) {
            const std::size_t capacity = c.count + room;
            const std::string name = std::string(c.name) + ", room " + std::to_string(room);
            // What a block and a window over another were left with.
            std::vector<bytes> blocks(2, bytes(capacity + guard, sentinel));
            EXPECT_EQ(gifimport::expand_lzw(m, data.data() + 1, data.size() - 1, blocks[0].data(),
                                            c.count, capacity),
                      ok)
                << name;
            EXPECT_TRUE(
                std::equal(expected, expected + static_cast<long>(c.count), blocks[0].begin()))
                << name;
            fixed_window window(blocks[1].data(), capacity);
            EXPECT_EQ(gifimport::expand_lzw_windowed(m, data.data() + 1, data.size() - 1, c.count,
                                                     window),
                      ok)
                << name << ", window";
            EXPECT_TRUE(
                window.taken.size() == c.count &&
                std::equal(expected, expected + static_cast<long>(c.count), window.taken.begin()))
                << name << ", window";
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const std::string what = name + (b == 0 ? "" : ", window");
                // The fixture is what it says: with room, the string is written whole.
                if (c.string_past > 0 && room >= c.string_past) {
                    EXPECT_EQ(blocks[b][c.count + c.string_past - 1], c.indices[0]) << what;
                }
                const auto untouched =
                    blocks[b].begin() + static_cast<long>(std::min(capacity, bound));
                const auto changed = std::find_if(untouched, blocks[b].end(),
                                                  [](std::uint8_t v) { return v != sentinel; });
                EXPECT_TRUE(changed == blocks[b].end())
                    << what << ": wrote pixel_count + "
                    << changed - blocks[b].begin() - static_cast<long>(c.count);
            }
        }
    }
}

// Once the dictionary is full, a window that keeps the strings it names and a
// whole unit beside them holds every stretch: it gives the pixels of one
// buffer. One that has less than a unit after the strings, or that the
// dictionary fills just as the window does, so that no unit lies beyond its
// strings yet, ends with result_no_memory.
TEST(LzwDecoder, AFullDictionaryNeedsOnlyTheWindowOfItsStrings) {
    // At code size 11 the k-th code writes k + 1 pixels, and the 2046th fills
    // the dictionary: from pixel 2,092,035 to 2,094,081.
    const std::size_t count = 3'000'000;
    const std::size_t strings_end = 2'094'081;
    const std::size_t unit = 1000;
    const bytes data = image_data(11, gif_test::one_colour_codes(count, 11, 1));
    const decoded whole = decode(data, count);
    ASSERT_EQ(whole.status, ok);
    const struct {
        std::size_t held;
        int status;
    } cases[] = {
        {2'200'000, ok},          {strings_end + 3'000, ok},
        {strings_end + unit, ok}, {strings_end + unit - 1, no_memory},
        {2'093'000, no_memory},
    };
    for (const auto& c : cases) {
        collecting_window window(count, c.held + gifimport::lzw_output_room, unit);
        EXPECT_EQ(
            gifimport::expand_lzw_windowed(11, data.data() + 1, data.size() - 1, count, window),
            c.status)
            << c.held;
        if (c.status == ok) {
            EXPECT_EQ(window.taken, pixels(whole, count)) << c.held;
        }
        EXPECT_TRUE(window.guard_intact()) << c.held;
    }
}

namespace {

// Pictures whose parts call for different code loops: noise (nearly all
// literals), dithering (literals and short strings in turn, changing at
// about a third of the codes) and long runs (strings longer than a chunk).
enum class texture { noise, dither, runs };

bytes textured(const std::vector<texture>& parts, std::size_t part_size, int bits,
               std::uint32_t seed) {
    bytes out;
    const unsigned colours = 1u << bits;
    for (const texture t : parts) {
        for (std::size_t i = 0; i < part_size; ++i) {
            seed = seed * 1103515245u + 12345u;
            const unsigned r = seed >> 16;
            unsigned v = 0;
            switch (t) {
                case texture::noise:
                    v = r;
                    break;
                case texture::dither:
                    v = static_cast<unsigned>(i / 64) + r % 3;
                    break;
                case texture::runs:
                    v = static_cast<unsigned>(i / 300);
                    break;
            }
            out.push_back(static_cast<std::uint8_t>(v % colours));
        }
    }
    return out;
}

}  // namespace

// The decoder chooses its code loop stretch by stretch from the codes it
// has seen, and switches within a stretch at width steps: the pixels stay
// those encoded across every switch, at each code size whose literals the
// faster loop holds, through sub-blocks that end every few bits, and into
// windows that move the output at clear codes.
TEST(LzwDecoder, PartsOfEveryKindDecodeAlike) {
    using enum texture;
    const std::vector<texture> mix = {noise, dither, runs, dither, noise, dither, dither, runs};
    struct {
        const char* name;
        int bits;
        int m;
        std::size_t part_size;
        gif_test::lzw_options options;
    } cases[] = {
        {"8 bits", 8, 8, 30000, {}},
        {"8 bits, no clear when full", 8, 8, 30000, {.clear_when_full = false}},
        {"6 bits at code size 7", 6, 7, 20000, {}},
        {"4 bits", 4, 4, 20000, {}},
        {"2 bits", 2, 2, 20000, {}},
        {"1 bit at code size 1", 1, 1, 20000, {}},
    };
    for (const auto& c : cases) {
        const bytes indices = textured(mix, c.part_size, c.bits, 7);
        const code_list codes = gif_test::lzw_encode(indices, c.m, c.options);
        for (const std::vector<std::size_t>& split :
             std::vector<std::vector<std::size_t>>{{255}, {3}, {254, 1}}) {
            const std::string name =
                std::string(c.name) + ", sub-blocks of " + std::to_string(split[0]);
            const bytes data = image_data(c.m, codes, split);
            const decoded d = decode(data, indices.size());
            EXPECT_EQ(d.status, ok) << name;
            EXPECT_EQ(pixels(d, indices.size()), indices) << name;
            collecting_window window(indices.size(), always_enough(100), 100);
            EXPECT_EQ(gifimport::expand_lzw_windowed(static_cast<unsigned>(c.m), data.data() + 1,
                                                     data.size() - 1, indices.size(), window),
                      ok)
                << name;
            EXPECT_EQ(window.taken, indices) << name;
            EXPECT_TRUE(window.guard_intact()) << name;
        }
    }
}

// Strings of thousands of bytes where every code was copied in chunks until
// then, the last of them ending on the last pixel of a block with no room
// after it: the decoder must leave the chunked copies in time, however far
// one string takes it. Made code by code: mixed literals and short strings
// before each width step from 10 bits on (so that the faster loop, which
// takes only such codes at once, stays chosen), and between them chains of
// codes that each name the entry just made, one byte longer every time.
TEST(LzwDecoder, LongStringsUpToTheEndOfABlockWithoutRoom) {
    // The last pixel at the end of each of 8 codes in a row, so that the
    // last strings fall on every place between two refills of the bits.
    for (unsigned last = 3892; last < 3900; ++last) {
        code_list codes = {{256, 9}};
        std::vector<std::size_t> lengths(4097, 0);
        unsigned width = 9;
        unsigned next = 258;
        std::size_t total = 0;
        auto emit = [&](unsigned code) {
            const std::size_t length = code < 256 ? 1 : lengths[code];
            codes.push_back({code, width});
            total += length;
            lengths[next] = length + 1;
            if (next + 1 > (1u << width) && width < 12)
                ++width;
            ++next;
        };
        auto mixed_until = [&](unsigned end) {
            bool literal = true;
            while (next < end) {
                emit(literal ? 65 : 258);
                literal = !literal;
            }
        };
        auto chain_until = [&](unsigned end) {
            emit(static_cast<unsigned>(std::max_element(lengths.begin(), lengths.begin() + next) -
                                       lengths.begin()));
            while (next < end)
                emit(next - 1);
        };
        mixed_until(513);
        chain_until(897);
        mixed_until(1025);
        chain_until(1921);
        mixed_until(2049);
        chain_until(last);
        const std::size_t pixels = total;
        // More codes after the last pixel's, so that its code is not read
        // from the data's last bytes, which come a byte at a time.
        chain_until(last + 16);
        codes.push_back({257, width});
        ASSERT_GT(lengths[last - 1], 3000u);
        total = pixels;

        const std::string name = "up to entry " + std::to_string(last);
        const bytes data = image_data(8, codes);
        const decoded reference = decode(data, total);
        ASSERT_EQ(reference.status, ok) << name;
        constexpr std::size_t guard = 64;
        bytes block(total + guard, sentinel);
        EXPECT_EQ(
            gifimport::expand_lzw(8, data.data() + 1, data.size() - 1, block.data(), total, total),
            ok)
            << name;
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + static_cast<long>(total),
                               reference.output.begin()))
            << name;
        EXPECT_TRUE(std::all_of(block.begin() + static_cast<long>(total), block.end(),
                                [](std::uint8_t v) { return v == sentinel; }))
            << name << ": written past the block";
    }
}

// ---- Code size 0 at the 8-bit boundary, in each code loop.

// A clear code read at exactly 8 bits follows the narrow rule, the next code
// 2 bits wide; one read at 9 bits the wide rule, 1 bit (behaviour
// code-size-0-widths-after-a-clear). Zeros up to the clear, so that a wrong
// width can show only as damage. The pixels asked for run far past the end
// code, so that the clear lies where the one-path loop may run: the policy
// builds read it in decode_codes and in that loop's rare path.
TEST(LzwDecoder, CodeSizeZeroClearAtTheEightBitBoundary) {
    struct {
        const char* name;
        std::size_t zeros;  // before the clear
        unsigned width;     // the clear's
        code_list tail;     // after it
    } cases[] = {
        {"a clear at 8 bits", 20000, 8, {{0, 2}, {0, 2}, {0, 3}, {3, 3}, {2, 3}}},
        {"a clear at 9 bits", 40000, 9, {{0, 1}, {1, 2}, {0, 2}, {0, 2}, {0, 3}, {3, 3}, {2, 3}}},
    };
    for (const auto& c : cases) {
        code_list codes = gif_test::lzw_encode(bytes(c.zeros, 0), 0, {.clear_first = false});
        ASSERT_EQ(codes.back().second, c.width) << c.name;
        codes.back() = {1, c.width};  // a clear where the end code was
        codes.insert(codes.end(), c.tail.begin(), c.tail.end());
        const std::size_t total = c.zeros + 3 * gifimport::lzw_output_room;
        const decoded d = decode(image_data(0, codes), total);
        EXPECT_EQ(d.status, ok) << c.name;
        EXPECT_EQ(pixels(d, total), bytes(total, 0)) << c.name;
    }
}

// ---- Streams made code by code, where the output or the window ends.

namespace {

// Codes with the lengths the decoder gives their strings: each code defines
// the entry `next`, one byte longer than its own string, until the
// dictionary is full.
struct code_maker {
    explicit code_maker(unsigned min_code_size)
        : m(min_code_size), width(m + 1), next((1u << m) + 2) {}

    void clear() {
        codes.push_back({1u << m, width});
        width = m + 1;
        next = (1u << m) + 2;
    }
    void emit(unsigned code) {
        const std::size_t length = code < (1u << m) ? 1 : lengths[code];
        codes.push_back({code, width});
        total += length;
        if (next == 4096)
            return;
        lengths[next] = length + 1;
        if (next + 1 > (1u << width) && width < 12)
            ++width;
        ++next;
    }
    void chain_until(unsigned end) {
        while (next < end)
            emit(next - 1);
    }

    unsigned m;
    unsigned width;
    unsigned next;
    code_list codes;
    std::vector<std::size_t> lengths = std::vector<std::size_t>(4096, 0);
    std::size_t total = 0;
};

}  // namespace

// A string of thousands of bytes that ends just before the output's chunked
// range does, then two 16-byte strings and another long string in the same
// fetch of bits: the decoder must leave the chunked copies after the first
// long string, or the last is copied in chunks past the end of a block with
// no room after it. A constant picture at code size 2, each code naming the
// entry just made; the last long string at each of several entries, so that
// the four codes fall on many places between two refills of the bits.
TEST(LzwDecoder, TwoLongStringsAcrossTheEndOfTheChunkedRange) {
    for (unsigned last = 4083; last <= 4092; ++last) {
        code_maker make(2);
        make.clear();
        make.emit(0);
        make.chain_until(last + 1);  // the first long string defines entry `last`
        // The chunked range ends one byte past the first long string: the
        // block's end less the longest string and a chunk less a byte.
        const std::size_t total = make.total + 1 + 4094 + 15;
        make.emit(20);  // 16 bytes each
        make.emit(20);
        make.emit(last);
        ASSERT_GT(make.total, total) << last;
        for (int i = 0; i < 16; ++i)
            make.emit(0);
        make.codes.push_back({5, make.width});

        const std::string name = "up to entry " + std::to_string(last);
        const bytes data = image_data(2, make.codes);
        constexpr std::size_t guard = 64;
        bytes block(total + guard, sentinel);
        EXPECT_EQ(
            gifimport::expand_lzw(2, data.data() + 1, data.size() - 1, block.data(), total, total),
            ok)
            << name;
        EXPECT_TRUE(std::all_of(block.begin(), block.begin() + static_cast<long>(total),
                                [](std::uint8_t v) { return v == 0; }))
            << name;
        EXPECT_TRUE(std::all_of(block.begin() + static_cast<long>(total), block.end(),
                                [](std::uint8_t v) { return v == sentinel; }))
            << name << ": written past the block";
    }
}

// A window too small for its stretch that fills while the dictionary lacks
// only its last entry, 4095: no entry yet bounds the strings later codes
// name, so the decode ends with result_no_memory. Entry 4095 of the stretch
// before (all literals, at the window's start) would bound them far too
// early. A chain at the end of the second stretch makes the string in which
// the window fills.
TEST(LzwDecoder, AWindowFullOneEntryBeforeAFullDictionaryIsNoMemory) {
    code_maker make(2);
    make.clear();
    while (make.next < 4096)
        make.emit(make.next % 4);
    // Handed over at the clear code: the second stretch starts at the
    // window's start.
    const std::size_t first_stretch = make.total;
    make.clear();
    while (make.next < 4000)
        make.emit(make.next % 4);
    make.chain_until(4094);
    const std::size_t before = make.total - first_stretch;
    make.emit(make.next - 1);  // at entry 4094: the window fills in this string
    const std::size_t held = before + 50;
    ASSERT_LT(held, make.total - first_stretch);
    ASSERT_GT(held, first_stretch);
    make.emit(make.next - 1);
    // More pixels than the window holds after the clear code.
    make.clear();
    make.emit(1);
    make.chain_until(106);
    make.codes.push_back({5, make.width});
    const std::size_t count = make.total;
    ASSERT_GT(count - first_stretch - held, gifimport::lzw_output_room);

    const bytes data = image_data(2, make.codes);
    const decoded whole = decode(data, count);
    ASSERT_EQ(whole.status, ok);
    collecting_window window(count, held + gifimport::lzw_output_room, 1);
    EXPECT_EQ(gifimport::expand_lzw_windowed(2, data.data() + 1, data.size() - 1, count, window),
              no_memory);
    EXPECT_TRUE(window.taken.size() <= count &&
                std::equal(window.taken.begin(), window.taken.end(), whole.output.begin()));
    EXPECT_TRUE(window.guard_intact());
}
