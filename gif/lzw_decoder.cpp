// The LZW decoder. Its dictionary stores no strings: each entry is a position
// in the output already written and a length, and a code's string is copied
// out of the output itself. Each code defines its entry at once, as its own
// string plus the byte the next code writes first, so neither the first code
// after a clear nor a code naming the entry just defined needs a special case.
// The output bound is tested once per code and strings are written whole, so
// the output wants room after its last pixel (lzw_output_room); where the
// caller has less, the strings that reach into the last of it are copied byte
// by byte and the final one is cut.
//
// Two trade-offs for speed shape the interface. The output is the caller's
// memory, not a buffer of the decoder's: at 8 bits the indices are the
// bitmap's bytes, so a picture decodes inside its own pixel block and no
// scratch copy of the picture is made, written and read again. And the
// output is a window that its owner may empty whenever no string can reach
// back into it: at every clear code, and, while the dictionary is full, up to
// the end of the strings its entries name. At 1 and 4 bits that keeps the
// indices a small, cached buffer that the owner packs into rows as it goes,
// rather than a buffer of all the pixels, which a picture that never clears
// would otherwise need. Both cost the interface its simplicity (a window
// object with its take), and neither costs the code loop anything: the
// window's bookkeeping runs once per clear code or full window.
//
// Two code loops share the work. On photographs the kind of code, literal or
// dictionary, changes from one code to the next about a quarter of the time,
// and a branch on it is mispredicted there most of the time: the one-path
// loop (run_one_path) takes both kinds down one path with no such branch.
// Where one kind prevails that branch is well predicted and a literal is
// cheaper on a path of its own: decode_codes. The decoder chooses between
// them at width steps and clear codes from the codes just before. Each rule
// of the format stands once, in take_code and what it calls: decode_codes
// takes every code through it, the one-path loop every code its common path
// does not take; that path keeps only its copy and the entry it defines.
#include "gif/lzw_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#if defined(__aarch64__)
#include <arm_neon.h>
#define GIFIMPORT_LZW_NEON 1
#endif

#include "common/result.h"
#include "gif/lzw_loop_policy.h"

namespace gifimport {

namespace {

constexpr unsigned max_code_width = 12;
constexpr unsigned dictionary_size = 4097;  // codes 0 to 4095, and a scratch slot once full

// Positions are offsets from the start of the output: half the size of
// pointers, so the dictionary stays in the first-level cache.
struct entry {
    std::uint32_t start;
    std::uint32_t length;
};

// The largest output that offsets can address with the room after it.
constexpr std::size_t max_output_size = 0xFFFFFFFFu - 8192u;

// The widest chunk a string copy moves at once; a chunked copy may write up
// to one chunk less a byte past the string's end.
constexpr std::uint32_t chunk_size = 16;

// No string is longer: entry 4095's, for code size 0, has 4094 bytes.
constexpr std::uint32_t max_string_length = 4094;

// The dictionary, which the code loops fill, and what they read but do not
// change; one reference hands it to them. Fixed for the call: the data's end and the
// code sizes, and, from window_cursor::open on, whether the one-path loop
// may run. The output's bounds change whenever the window's owner takes
// pixels (set_output), and the record of the stretch at every clear code
// and at the one-path loop's width steps.
struct lzw_context {
    // First, at the context's own address: GCC then reaches an entry with
    // one address computation less.
    entry dictionary[dictionary_size];  // never cleared: every entry is written before it is read
    std::uint8_t* base;
    std::uint32_t output_end;
    // Nothing is written at or past this offset.
    std::uint32_t write_end;
    // A string of length n written from offset o may be copied in chunks
    // when o + n <= chunk_limit: the chunks' overrun stays before write_end.
    std::uint32_t chunk_limit;
    // Below this offset every string may be copied in chunks: the longest
    // string that starts there still ends by chunk_limit.
    std::uint32_t chunked_end;
    const std::uint8_t* data_end;
    unsigned min_code_size;
    unsigned clear_code;
    // The one-path loop may run, and the entries it reads for literals and
    // the control codes are set (window_cursor::open): without them that
    // loop is never chosen.
    bool one_path_ready;
    // A clear code that ends a stretch of few codes before this offset is
    // taken inside the code loop: the window keeps its pixels for a later
    // hand-over, and the loop stays as it is (set_bounds).
    std::uint32_t hand_over_from;
    std::uint32_t stretch_start;  // where the codes since the last clear code began
    bool chosen_in_stretch;       // the loop chosen at a width step since then
};

// Everything that runs on from one run of the code loop to the next.
// Its counts and positions are as wide as the loops' locals: narrower, GCC
// kept a narrowed copy of each for the save at decode_codes' exits and, short
// of registers, reloaded the output's base and the dictionary on every code.
using state_word = std::size_t;
struct lzw_state {
    state_word out;
    state_word width;  // 1 to 12
    state_word next;   // the dictionary index the current code defines, up to 4096
    const std::uint8_t* in;
    state_word block_left;  // bytes left in the open sub-block
    // Received and unused, the oldest in bit 0; above bit_count, the next
    // bytes of the open sub-block or zeros.
    std::uint64_t bits;
    state_word bit_count;  // below 64
    // Below chunked_end, the one-path loop rather than decode_codes: chosen
    // at its width steps and at clear codes from the codes just before.
    bool one_path;
};

// The state as a code loop works on it, in registers. Positions and codes
// are 64 bits wide, though they fit in 32: ARM64 then takes them as indices
// and offsets with no zero-extension.
struct code_locals {
    std::size_t out;
    std::size_t width;
    std::uint64_t mask;  // the low `width` bits
    std::size_t next;
    const std::uint8_t* in;
    std::size_t block_left;
    std::uint64_t bits;
    std::size_t bit_count;
};

inline std::uint64_t width_mask(std::size_t width) {
    return (std::uint64_t{1} << width) - 1;
}

inline code_locals load_state(const lzw_state& state) {
    return {state.out,        state.width, width_mask(state.width), state.next, state.in,
            state.block_left, state.bits,  state.bit_count};
}

inline void save_state(lzw_state& state, const code_locals& r) {
    state = {static_cast<state_word>(r.out),        static_cast<state_word>(r.width),
             static_cast<state_word>(r.next),       r.in,
             static_cast<state_word>(r.block_left), r.bits,
             static_cast<state_word>(r.bit_count),  state.one_path};
}

void check_state(const code_locals& r) {
    assert(r.width >= 1 && r.width <= max_code_width);
    assert(r.next <= dictionary_size - 1);
    assert(r.bit_count < 64);
    (void)r;
}

enum class loop_exit {
    output_full,
    ended_early,
    broken,
    switch_loop,      // the output reached the end of the chunked copies
    full_dictionary,  // from the one-path loop, which leaves a full dictionary to decode_codes
    cleared,          // the window may be emptied here
    width_step,       // after a width step of the one-path loop: the loop may be chosen anew
    none              // the code loop goes on
};

// How the code loop copies a string: in chunks without a test, or with a
// test of the room after it, for the strings that may reach the output's end.
enum class string_copy { chunked, checked };

enum class fill { ok, terminator, exhausted };

// A terminator ends the image like an end code; data that runs out is damage.
inline loop_exit exit_for(fill got) {
    return got == fill::terminator ? loop_exit::ended_early : loop_exit::broken;
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Copies the string of `length` (at least 2) bytes at offset `from` to offset
// `to` of `base` forward. It may write up to chunk_size - 1 bytes past the
// string. Offsets rather than pointers: the common chunk then reaches both
// ends as `base` plus an offset, which ARM64's loads and stores take as they
// are, with no addition before them.
inline void copy_string(std::uint8_t* base, std::size_t to, std::size_t from,
                        std::uint32_t length) {
    const std::size_t distance = to - from;
    // Most strings take one chunk, with no test of the length before it: a
    // string is at least 2 bytes and the room after it takes the rest. A
    // string no longer than its distance is read whole before it is written.
    // The two tests are one branch (`|`): together they almost never fail,
    // where the distance test alone fails for every recent string.
    std::uint8_t chunk[chunk_size];
    if ((distance >= length) | (distance >= chunk_size)) [[likely]] {
        std::memcpy(chunk, base + from, chunk_size);
        std::memcpy(base + to, chunk, chunk_size);
        if (length > chunk_size) [[unlikely]] {
            std::uint8_t* destination = base + to;
            const std::uint8_t* source = base + from;
            std::uint8_t* const end = destination + length;
            do {
                destination += chunk_size;
                source += chunk_size;
                std::memcpy(chunk, source, chunk_size);
                std::memcpy(destination, chunk, chunk_size);
            } while (destination + chunk_size < end);
        }
        return;
    }
    // Only the entry the previous code defined overlaps its copy, and it is
    // one byte longer than its distance (see where it is defined): here it
    // has at most chunk_size bytes, so one pattern chunk writes it whole.
    assert(length == distance + 1);
    std::uint8_t* const destination = base + to;
    const std::uint8_t* const source = base + from;
#if defined(GIFIMPORT_LZW_NEON)
    // A pattern of `distance` bytes (1 to 15) repeats: one table lookup
    // spreads it over a chunk. The source's chunk ends inside the
    // destination's, which is writable, so it may be read; the lookup takes
    // none of it past the pattern. Row 0 is never used: no string copies
    // from its own start.
    static constexpr std::uint8_t repeat[chunk_size][chunk_size] = {
        {},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
        {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
        {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0},
        {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
        {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1},
        {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2, 3, 4},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}};
    vst1q_u8(destination, vqtbl1q_u8(vld1q_u8(source), vld1q_u8(repeat[distance])));
#else
    // The string is the `distance` bytes before it and their first byte
    // again: one chunk from the source holds the first ones whole, as they
    // all lie before the destination, and the last is stored on its own
    // over what the chunk put there.
    std::memcpy(chunk, source, chunk_size);
    std::memcpy(destination, chunk, chunk_size);
    destination[distance] = source[0];
#endif
}

// The bit reader, on a code loop's locals: the input position, the bytes
// left in the open sub-block, the bits received and unused and their count.

// Whole bytes up to 63 bits, from a sub-block with 8 bytes or more left.
// The bits above bit_count are the bytes after them, all in this sub-block:
// what any later load ORs in there is the same bytes again, so nothing masks
// them. Leaves at least 56 bits, more than any code needs.
inline void take_eight_bytes(code_locals& r) {
    const std::size_t take = (63 - r.bit_count) >> 3;
    r.bits |= load_le64(r.in) << r.bit_count;
    r.bit_count |= 56;
    r.in += take;
    r.block_left -= take;
}

// Takes bytes until the bit count reaches the width, opening sub-blocks only
// when their bytes are needed. A sub-block is opened only when it and the
// byte after it lie inside the data.
inline fill refill_bits(code_locals& r, const std::uint8_t* data_end) {
    while (r.bit_count < r.width) {
        if (r.block_left == 0) {
            const auto remaining = static_cast<std::size_t>(data_end - r.in);
            if (remaining < 2)
                return fill::exhausted;
            const std::uint32_t length = *r.in;
            if (length == 0)
                return fill::terminator;
            if (remaining < std::size_t{length} + 2)
                return fill::exhausted;
            ++r.in;
            r.block_left = length;
        }
        if (r.block_left >= 8) {
            take_eight_bytes(r);
        } else if (data_end - r.in >= 8) {
            // The sub-block's last bytes at once, as many as fit below 64
            // bits, masked: byte by byte they took a refill each, several at
            // the end of every sub-block.
            const std::size_t take = std::min(r.block_left, (63 - r.bit_count) >> 3);
            const std::uint64_t tail = load_le64(r.in) & width_mask(take * 8);
            r.bits |= tail << r.bit_count;
            r.bit_count += take * 8;
            r.in += take;
            r.block_left -= take;
        } else {
            r.bits |= std::uint64_t{*r.in++} << r.bit_count;
            r.bit_count += 8;
            --r.block_left;
        }
    }
    return fill::ok;
}

// What a code loop reads of the context, in locals for registers: the
// output's bytes alias everything, so a field of the context would be read
// again after every byte written.
struct loop_constants {
    std::uint8_t* base;
    std::size_t write_end;
    std::size_t chunk_limit;
    std::size_t clear_code;
    std::size_t first_free;
    std::size_t hand_over_from;
};

inline loop_constants constants_of(const lzw_context& context) {
    return {context.base,
            context.write_end,
            context.chunk_limit,
            context.clear_code,
            std::size_t{context.clear_code} + 2,
            context.hand_over_from};
}

// Fewer entries than this tell too little for the choice of loop (see
// prefers_one_path), so a clear code after fewer codes needs no choice.
constexpr std::size_t least_sample = 32;

// The rules of LZW, each once, for both code loops: decode_codes takes every
// code through take_code, and the one-path loop every code that its common
// path does not take (one_path_step).

// Each code defines its entry at once: its own string of `length` bytes from
// `start`, and the byte the next code writes first. The next code writes
// right after this string, so this entry, if it names it, lies one byte
// nearer than its length: the one string copied over itself.
inline void define_entry(entry& defined, std::size_t start, std::size_t length) {
    defined = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length + 1)};
}

inline void define_entry(lzw_context& context, std::size_t next, std::size_t start,
                         std::size_t length) {
    define_entry(context.dictionary[next], start, length);
}

// After the entry of the widest code of a width, one bit more; at 12 bits the
// dictionary is full, and next stays on the scratch slot until a clear code.
inline void step_width(code_locals& r) {
    if (r.width < max_code_width) {
        ++r.width;
        r.mask = width_mask(r.width);
        ++r.next;
    }
}

inline void advance_next(code_locals& r) {
    if (r.next > r.mask) [[unlikely]]
        step_width(r);
    else
        r.next += 1;
}

// The clear code: the dictionary back to its first free entry and the width
// to the code size's. Code size 0 (clear code 1) alone: after a clear read at
// 8 bits or less the codes are 2 bits wide, after one read at 9 or more 1 bit
// (behaviour code-size-0-widths-after-a-clear).
//
// The code loop goes on past a clear code that ends a stretch too short for
// the choice of loop, until the window's owner is due its pixels: on data
// that clears every few codes, leaving the loop at each would cost more
// than the codes themselves.
inline loop_exit clear_dictionary(lzw_context& context, const loop_constants& k, code_locals& r) {
    const bool few_codes = r.next < k.first_free + least_sample;
    const bool narrow_clear = r.width <= 8;
    r.width = context.min_code_size + 1;
    if (r.width == 1 && narrow_clear)
        r.width = 2;
    r.mask = width_mask(r.width);
    r.next = k.first_free;
    if (few_codes && r.out < k.hand_over_from) {
        context.stretch_start = static_cast<std::uint32_t>(r.out);
        return loop_exit::none;
    }
    return loop_exit::cleared;
}

// One code, its bits on hand: a string of the dictionary, a literal, the
// clear or end code, or a code not yet defined. Strings are copied as `Copy`
// says (see decode_codes). Returns loop_exit::none when the codes go on.
template <string_copy Copy>
[[gnu::always_inline]] inline loop_exit take_code(lzw_context& context, const loop_constants& k,
                                                  code_locals& r) {
    const std::size_t code = r.bits & r.mask;
    r.bits >>= r.width;
    r.bit_count -= r.width;

    if (code >= k.first_free) {
        if (code >= r.next) [[unlikely]]
            return loop_exit::broken;  // not defined yet
        const entry string = context.dictionary[code];
        const std::uint32_t length = string.length;
        // Defined before the copy, from the output's position as it
        // stands: GCC otherwise kept a second copy of that position.
        define_entry(context.dictionary[r.next], r.out, length);
        // The room as a difference (signed, as out may lie past
        // chunk_limit; no value comes near 2^63): as the sum out + length,
        // the next out, clang kept that in a register of its own and
        // copied it back on every code of the checked loop.
        if (Copy == string_copy::chunked ||
            static_cast<std::ptrdiff_t>(length) <=
                static_cast<std::ptrdiff_t>(k.chunk_limit) - static_cast<std::ptrdiff_t>(r.out)) {
            copy_string(k.base, r.out, string.start, length);
        } else [[unlikely]] {
            // Only near the end of the output: the string is cut where
            // nothing may be written, and being the last it needs no more.
            const std::size_t room = k.write_end - r.out;
            const std::size_t count = length < room ? length : room;
            for (std::size_t i = 0; i < count; ++i)
                k.base[r.out + i] = k.base[string.start + i];
        }
        r.out += length;
    } else if (code < k.clear_code) {
        k.base[r.out] = static_cast<std::uint8_t>(code);
        define_entry(context, r.next, r.out, 1);
        ++r.out;
        // The common case of advance_next, once more: shared, it costs a
        // literal code instructions for the other path's length.
        if (r.next <= r.mask) [[likely]] {
            ++r.next;
            return loop_exit::none;
        }
    } else [[unlikely]] {
        return code == k.clear_code ? clear_dictionary(context, k, r) : loop_exit::ended_early;
    }
    advance_next(r);
    return loop_exit::none;
}

// The code loop, for one stretch of output: below chunked_end, where every
// string is copied in chunks without asking (string_copy::chunked), or up
// to the output's end, asking per string (string_copy::checked). It returns
// after a clear code, where the window may be emptied, and wherever it
// cannot go on.
template <string_copy Copy>
loop_exit decode_codes(lzw_context& context, lzw_state& state) {
    constexpr bool checked = Copy == string_copy::checked;
    const loop_constants k = constants_of(context);
    const std::size_t range_end = checked ? context.output_end : context.chunked_end;
    const std::uint8_t* const data_end = context.data_end;
    code_locals r = load_state(state);

    loop_exit why;
    for (;;) {
        check_state(r);
        if (r.out >= range_end) [[unlikely]] {
            why = checked ? loop_exit::output_full : loop_exit::switch_loop;
            break;
        }
        if (r.bit_count < r.width) {
#if defined(__aarch64__)
            // The count anew, from the difference the test above takes, and
            // hidden from the optimiser: clang otherwise keeps the old count
            // for this path and moves it back into its register on every
            // code that needs no bytes. The width too: clang otherwise kept
            // a second copy of it for the shifts, made again on this path.
            std::size_t short_by = r.bit_count - r.width;
            asm("" : "+r"(short_by), "+r"(r.width));
            r.bit_count = short_by + r.width;
#endif
            if (r.block_left >= 8) [[likely]] {
                take_eight_bytes(r);
            } else {
                const fill got = refill_bits(r, data_end);
                if (got != fill::ok) {
                    why = exit_for(got);
                    break;
                }
            }
        }
        why = take_code<Copy>(context, k, r);
        if (why != loop_exit::none)
            break;
    }

    save_state(state, r);
    return why;
}

// The bytes of the literals 0 to 255, each at its own offset: a literal's
// string, which the one-path loop copies like any other. The 16 bytes after
// them let a chunk be read from the last.
struct literal_table {
    std::uint8_t bytes[256 + 16];
};
constexpr literal_table make_literal_table() {
    literal_table table{};
    for (unsigned i = 0; i < 256; ++i)
        table.bytes[i] = static_cast<std::uint8_t>(i);
    return table;
}
alignas(64) constexpr literal_table literal_strings = make_literal_table();
// The code sizes whose literals it holds: the one-path loop's.
constexpr unsigned max_literal_code_size = 8;

// The length the clear and end codes' entries hold: longer than any chunk,
// so that the one test of the rare cases catches them.
constexpr std::uint32_t control_length = 0x10000;

// The one-path loop asks for the end of its range only when it refills, at
// least every 63 codes, and each code of its common path writes at most a
// chunk: it stops this far before chunked_end.
constexpr std::size_t one_path_margin = 64 * chunk_size;

// The smallest window the one-path loop can run in: chunked_end lies at least
// chunk_size - 1 + max_string_length bytes before the window's end
// (set_output), and the loop needs one_path_margin before that. A window
// never grows, so a smaller one never runs the loop and is spared its entries.
constexpr std::size_t one_path_least_window = one_path_margin + chunk_size + max_string_length;

// refill_bits on the state itself: the one-path loop's way when its
// sub-block has fewer than 8 bytes left, out of line so that the loop keeps
// its registers.
[[gnu::noinline]] fill refill_state(const lzw_context& context, lzw_state& state) {
    code_locals r = load_state(state);
    const fill got = refill_bits(r, context.data_end);
    save_state(state, r);
    return got;
}

// Width steps from this one on choose the loop anew: by then a stretch of
// any code size the one-path loop takes has defined a whole sample of
// entries (step_sample); earlier steps come too soon for one.
constexpr unsigned least_choice_width = 10;

// The code at the bottom of the state's bits, which the one-path loop's
// common path does not take. Returns loop_exit::none when the loop may go on.
[[gnu::noinline]] loop_exit one_path_step(lzw_context& context, lzw_state& state) {
    const loop_constants k = constants_of(context);
    code_locals r = load_state(state);
    const std::size_t start = r.out;
    const std::size_t width = r.width;
    const bool clear = (r.bits & r.mask) == k.clear_code;
    loop_exit why = take_code<string_copy::chunked>(context, k, r);
    if (why == loop_exit::none) {
        k.base[r.out] = k.base[start];  // as the loop's common path does
        if (clear) {
            // A clear taken in the loop: the stretches are short, so every
            // code goes through this call; decode_codes takes them on its
            // own path, with its branches well predicted on so few kinds.
            save_state(state, r);
            state.one_path = detail::one_path_chosen(false);
            return state.one_path ? loop_exit::none : loop_exit::switch_loop;
        }
        if (r.next == dictionary_size - 1)
            why = loop_exit::full_dictionary;
        else if (r.out + one_path_margin >= context.chunked_end)
            // A long string may take the output past the range: the next
            // refill would see it too late.
            why = loop_exit::switch_loop;
        else if (r.width != width && r.width >= least_choice_width)
            why = loop_exit::width_step;
    }
    save_state(state, r);
    return why;
}

// A code loop with one path for literals and dictionary codes, for code
// sizes up to 8 below chunked_end and a dictionary not yet full: a literal's
// entry (length 1) names its byte in literal_strings, and the string's
// length picks that table or the output as the source of one chunk (a
// conditional move, or on ARM64 a table of sources). On photographs
// the kind of code changes from one code to the next about a quarter of the
// time, which no predictor follows. The other cases (a code not defined
// yet, a clear or end code, a string longer than a chunk, a width step) are
// caught by one test, rarely taken on photographs, and left to one_path_step.
//
// On ARM64 its locals are the state in the forms its common path takes with
// the fewest instructions: the entry to define as a pointer, which a store
// advances by itself; the bits on hand beyond the next code's width, whose
// sign after the subtraction is the refill test; the end of the open
// sub-block rather than the bytes left in it.
#if defined(__aarch64__)
loop_exit run_one_path(lzw_context& context, lzw_state& state) {
    std::uint8_t* const base = context.base;
    const std::size_t range_end = context.chunked_end - one_path_margin;
    entry* const dictionary = context.dictionary;
    // The source of a string by its length, for the lengths the common path
    // takes: one load where a compare and a conditional select took two
    // instructions.
    const std::uint8_t* sources[chunk_size + 1];
    std::fill(std::begin(sources), std::end(sources), base);
    sources[1] = literal_strings.bytes;

    code_locals r = load_state(state);
    check_state(r);
    const std::size_t width = r.width;
    const std::uint64_t mask = r.mask;
    // The widest code of the width; the entry after it is a width step.
    const entry* const last_entry = dictionary + mask;
    entry* next_entry = dictionary + r.next;
    std::size_t out = r.out;
    std::uint64_t bits;
    const std::uint8_t* in;
    const std::uint8_t* block_end;
    // The last place an 8-byte load stays in the sub-block: an integer, as
    // it may lie before the data.
    std::uintptr_t last_load;
    std::ptrdiff_t slack;
    const auto take_bits = [&](const code_locals& from) {
        bits = from.bits;
        in = from.in;
        block_end = from.in + from.block_left;
        last_load = reinterpret_cast<std::uintptr_t>(block_end) - 8;
        slack = static_cast<std::ptrdiff_t>(from.bit_count - width);
    };
    const auto save = [&] {
        r.out = out;
        r.next = static_cast<std::size_t>(next_entry - dictionary);
        r.in = in;
        r.block_left = static_cast<std::size_t>(block_end - in);
        r.bits = bits;
        r.bit_count = static_cast<std::size_t>(slack + static_cast<std::ptrdiff_t>(width));
        save_state(state, r);
    };
    take_bits(r);

    // A refill, then the codes its bits take. The first refill may come
    // with bits to spare, which costs nothing: the bits above the count are
    // the same bytes again.
    for (;;) {
        if (out >= range_end) [[unlikely]] {
            save();
            return loop_exit::switch_loop;
        }
        if (reinterpret_cast<std::uintptr_t>(in) <= last_load) [[likely]] {
            // take_eight_bytes, with the slack for the count: ORing 56 into
            // a count below 64 adds eight bits for each byte taken.
            const auto bit_count =
                static_cast<std::size_t>(slack + static_cast<std::ptrdiff_t>(width));
            const std::size_t take = (63 - bit_count) >> 3;
            bits |= load_le64(in) << bit_count;
            in += take;
            slack += static_cast<std::ptrdiff_t>(take << 3);
        } else {
            // Fewer than 8 bytes left in the sub-block: refill_bits, out
            // of line.
            save();
            if (const fill got = refill_state(context, state); got != fill::ok)
                return exit_for(got);
            take_bits(load_state(state));
        }
        // The codes until the bits on hand run short: its own loop, so
        // that the slack's sign is the one test at its end.
        do {
            assert(out < range_end + one_path_margin - chunk_size);
            const std::size_t code = bits & mask;
            const entry* const string = dictionary + code;
            const std::size_t length = string->length;
            // One chunk copies any defined string no longer than a chunk
            // (see below); not yet defined are the codes from next on, and
            // after a clear code the clear and end codes, whose length also
            // fails. The three tests are compares chained by ccmp, for one
            // branch: written in C, clang gave each its own. The rare case
            // is `hi`: code not below next, else length above 16, else next
            // above the widest code; once one holds, the rest set the flags
            // to `hi` (C set, Z clear) as they stand.
            static_assert(chunk_size == 16);
            asm goto(
                "cmp %[string], %[next]\n\t"
                "ccmp %[length], #16, #2, lo\n\t"
                "ccmp %[next], %[last], #2, ls\n\t"
                "b.hi %l[rare]"
                :
                : [string] "r"(string), [next] "r"(next_entry), [length] "r"(length),
                  [last] "r"(last_entry)
                : "cc"
                : rare);
            bits >>= width;
            const std::uint8_t* const source = sources[length] + string->start;
            // Only the entry the previous code defined, next - 1, lies
            // nearer than its length: its string, one byte longer than
            // that code's, ends with the byte this code writes first.
            // Every code writes its own first byte after its string, so
            // that byte is in place when the next code names that entry
            // and reads it with the chunk. It is stored from the chunk's
            // register, with no load of its own; in assembly, as clang gave
            // the lane's store an address computation of its own.
            const uint8x16_t chunk = vld1q_u8(source);
            vst1q_u8(base + out, chunk);
            define_entry(*next_entry, out, length);
            out += length;
            asm("str %b[chunk], [%[base], %[out]]"
                :
                : [chunk] "w"(chunk), [base] "r"(base), [out] "r"(out)
                : "memory");
            ++next_entry;
            slack -= static_cast<std::ptrdiff_t>(width);
            // Hidden from the optimiser: clang otherwise keeps the next
            // index and the bit count as well, for the exits, and moves
            // them on every code.
            asm("" : "+r"(next_entry), "+r"(slack));
        } while (slack >= 0);
    }
rare:
    save();
    return loop_exit::none;
}
#else
// Elsewhere the state's own forms: GCC's x86-64 build of the ARM64 loop's
// locals made decode_codes, inlined beside it, about 5 % slower on noise,
// where the one-path loop hardly runs.
loop_exit run_one_path(lzw_context& context, lzw_state& state) {
    std::uint8_t* const base = context.base;
    const std::size_t range_end = context.chunked_end - one_path_margin;
    code_locals r = load_state(state);

    for (;;) {
        check_state(r);
        assert(r.out < range_end + one_path_margin - chunk_size);
        if (r.bit_count < r.width) {
            if (r.out >= range_end) [[unlikely]] {
                save_state(state, r);
                return loop_exit::switch_loop;
            }
            if (r.block_left >= 8) [[likely]] {
                take_eight_bytes(r);
            } else {
                save_state(state, r);
                const fill got = refill_state(context, state);
                if (got != fill::ok)
                    return exit_for(got);
                r = load_state(state);
            }
        }
        const std::size_t code = r.bits & r.mask;
        const entry string = context.dictionary[code];
        const std::size_t length = string.length;
        // The ARM64 loop's three tests; the values are small, so each
        // difference is negative exactly when its case holds, and one sign
        // test asks them all.
        if ((static_cast<std::int64_t>(r.next - 1 - code) |
             static_cast<std::int64_t>(chunk_size - length) |
             static_cast<std::int64_t>(r.mask - r.next)) < 0) [[unlikely]]
            goto rare;
        r.bits >>= r.width;
        r.bit_count -= r.width;
        const std::uint8_t* const source =
            (length == 1 ? literal_strings.bytes : base) + string.start;
        // The first byte after the string, as on ARM64; a load of its own:
        // taken from the chunk, clang split the copy in two.
        const std::uint8_t first = *source;
        std::memmove(base + r.out, source, chunk_size);
        base[r.out + length] = first;
        define_entry(context, r.next, r.out, length);
        r.out += length;
        ++r.next;
    }
rare:
    save_state(state, r);
    return loop_exit::none;
}
#endif

// The choice of loop. The one-path loop pays where the kind of code changes
// often from one code to the next and strings are short; decode_codes where
// one kind prevails (literals on noise, long strings on flat areas), since
// its branch on the kind is then well predicted and a literal costs fewer
// instructions. The thresholds come from the bench corpus
// (docs/benchmark.md).

// At a width step: the entries the codes just before it defined.
constexpr std::size_t step_sample = 128;
// At a clear code: the first codes of the stretch it ends, which were all
// of that stretch's codes whose entries the clear leaves to go by.
constexpr std::size_t clear_sample = 64;
// The kind of code must change at one code in this many or more: it splits
// photographs, which change more often, from noise, 4-bit photographs and
// flat images, which mostly change far less.
constexpr std::uint32_t step_change_share = 5;
// Stricter at clear codes: the first codes of a stretch hold more literals
// than the rest, and a fifth there chose stretches that their width steps
// then left again.
constexpr std::uint32_t clear_change_share = 4;
// At most one string in this many may be longer than a chunk, which the
// one-path loop copies out of line: more let flat images in, fewer left
// undithered photographs out.
constexpr std::uint32_t long_string_share = 32;

// Signed: with too small a width the difference is negative, not a wrap.
static_assert((std::int64_t{1} << (least_choice_width - 1)) -
                      ((std::int64_t{1} << max_literal_code_size) + 2) >=
                  std::int64_t{step_sample},
              "a width step that chooses must follow a whole sample of the stretch's entries");

// The entries [first, end) show a run of codes: literals made those of
// length 2, strings longer than a chunk those above chunk_size + 1.
[[gnu::noinline]] bool prefers_one_path(const lzw_context& context, std::size_t first,
                                        std::size_t end, std::uint32_t change_share, bool now) {
    if (end < first + least_sample)
        return now;
    // 32-bit counts (at most 4096 entries): they vectorise in lanes half as
    // wide as 64-bit ones.
    std::uint32_t changes = 0;
    std::uint32_t long_strings = 0;
    for (std::size_t e = first; e + 1 < end; ++e) {
        changes += (context.dictionary[e].length == 2) != (context.dictionary[e + 1].length == 2);
        long_strings += context.dictionary[e].length > chunk_size + 1;
    }
    const std::size_t count = end - first;
    return changes * change_share >= count && long_strings * long_string_share <= count;
}

// The codes before a width step: the last ones that defined entries.
[[gnu::noinline]] bool prefers_one_path_now(const lzw_context& context, std::size_t next,
                                            bool now) {
    const std::size_t first_free = context.clear_code + 2;
    return prefers_one_path(context,
                            next > first_free + step_sample ? next - step_sample : first_free, next,
                            step_change_share, now);
}

// At a clear code the loops have set next back, so the entries of the
// stretch it ends are found from its output instead: the k-th code of the
// stretch defined entry first_free + k at the offset where the one before it
// ended, which is that entry's start plus its length less one. The walk
// reads only entries that a code of the stretch defined. The k-th code after
// a clear writes at most k + 1 bytes, so a stretch of fewer codes than the
// sample writes at most (sample - 1) (sample + 2) / 2 bytes: past that, the
// whole sample is there and no walk is needed.
[[gnu::noinline]] bool prefers_one_path_after(const lzw_context& context, std::size_t start,
                                              std::size_t end, bool now) {
    constexpr std::size_t most_before_sample = (clear_sample - 1) * (clear_sample + 2) / 2;
    const std::size_t first_free = context.clear_code + 2;
    std::size_t e = first_free;
    if (end > start + most_before_sample) {
        e = first_free + clear_sample;
    } else {
        for (std::size_t at = start; at < end && e < first_free + clear_sample; ++e) {
            assert(context.dictionary[e].start == at);
            at += context.dictionary[e].length - 1;
        }
    }
    return prefers_one_path(context, first_free, e, clear_change_share, now);
}

// The entries the one-path loop reads for literals and the two control
// codes; no code defines them.
[[gnu::noinline]] void set_literal_entries(lzw_context& context) {
    const unsigned clear_code = context.clear_code;
    for (unsigned code = 0; code < clear_code; ++code)
        context.dictionary[code] = {code, 1};
    context.dictionary[clear_code] = {0, control_length};
    context.dictionary[clear_code + 1] = {0, control_length};
}

// Runs the code loop that fits where the output stands, until it stops.
loop_exit decode_to_next_stop(lzw_context& context, lzw_state& state) {
    if (state.one_path && state.next < dictionary_size - 1 &&
        state.out + one_path_margin < context.chunked_end) {
        // Chosen only where its entries are set: no bound of the window's
        // has to agree for that.
        assert(context.one_path_ready);
        // The loop's common path takes the last byte of the entry the code
        // before defined from the byte after that code's string: set here,
        // whichever loop wrote the string (decode_codes does not).
        if (state.next > context.clear_code + 2)
            context.base[state.out] = context.base[context.dictionary[state.next - 1].start];
        // The loop leaves each code it does not take to one_path_step: its
        // own registers then hold only what the common path needs.
        for (;;) {
            const loop_exit why = run_one_path(context, state);
            if (why != loop_exit::none)
                return why;
            const loop_exit after = one_path_step(context, state);
            if (after != loop_exit::none)
                return after;
        }
    }
    return state.out < context.chunked_end ? decode_codes<string_copy::chunked>(context, state)
                                           : decode_codes<string_copy::checked>(context, state);
}

// The output's pixels end at `output_end` and nothing may be written at or
// past `write_end`, both from `base` on.
void set_output(lzw_context& context, std::uint8_t* base, std::size_t output_end,
                std::size_t write_end) {
    context.base = base;
    context.output_end = static_cast<std::uint32_t>(output_end);
    context.write_end = static_cast<std::uint32_t>(write_end);
    context.chunk_limit =
        write_end >= chunk_size ? static_cast<std::uint32_t>(write_end - (chunk_size - 1)) : 0;
    context.chunked_end =
        context.chunk_limit > max_string_length
            ? std::min(context.chunk_limit - max_string_length, context.output_end)
            : 0;
}

// The window's cursor and bounds: where the pixels stand in it, and the moves
// between runs of the code loop that hand them to the window's owner and make
// room. The window holds the pixels from `origin` on at offset `first`; the
// bytes before `first` are handed over already, but are kept while strings of
// the full dictionary lie in them. While more pixels are due than the window
// holds, its room after them takes every string whole; one that holds them
// all may have less, and then the last strings are cut at its end. Out of
// line: it runs once per clear code or full window, and inlined beside the
// code loop it slowed GCC's x86-64 build of the loop.
class window_cursor {
  public:
    window_cursor(lzw_context& context, lzw_state& state, lzw_window& window,
                  std::size_t pixel_count)
        : context_(context),
          state_(state),
          window_(window),
          pixel_count_(pixel_count),
          bound_(pixel_count + max_string_length - context.clear_code) {}

    std::size_t decoded() const { return origin_ + (state_.out - first_); }

    // Sets the window's first bounds, and the one-path loop's entries where
    // it may run: false when the window has no room. A window too small for
    // that loop spares them, as a small picture in a block of its own size
    // does. Out of line, like the moves below, for the code loops' sake.
    [[gnu::noinline]] bool open(bool one_path_possible) {
        if (!has_room())
            return false;
        context_.one_path_ready = one_path_possible && window_.size >= one_path_least_window &&
                                  detail::one_path_chosen(true);
        if (context_.one_path_ready)
            set_literal_entries(context_);
        // The codes begin on decode_codes, which chooses no loop at its
        // width steps: the one path pays only once a stretch's codes show a
        // photograph, at its clear code, and the pictures that end before
        // one are mostly small and flat.
        state_.one_path = context_.one_path_ready && detail::one_path_chosen(false);
        set_bounds();
        return true;
    }

    // Hands the pixels written so far to the window's owner and moves the
    // ones it leaves to offset `keep` (at most where they start), or leaves
    // them where they are when the window has no room for them there. True
    // when there is room for more output.
    [[gnu::noinline]] bool hand_over(std::size_t keep) {
        const std::size_t count =
            std::min<std::size_t>(state_.out - first_, pixel_count_ - origin_);
        const std::size_t used = count == 0 ? 0 : window_.take(window_.bytes + first_, count);
        const std::size_t from = first_ + used;
        const std::size_t rest = state_.out - from;
        if (keep > from && keep + rest + lzw_output_room >= window_.size)
            keep = from;
        // A window that takes nothing until the end (one of all the pixels)
        // leaves its output where it is at every clear code: no move then,
        // which some C libraries' memmove would still make byte by byte.
        if (keep != from)
            std::memmove(window_.bytes + keep, window_.bytes + from, rest);
        origin_ += used;
        first_ = keep;
        state_.out = static_cast<state_word>(keep + rest);
        if (!has_room())
            return false;
        set_bounds();
        return state_.out < context_.output_end;
    }

    // A full window with pixels still due. Once the dictionary is full no
    // entry is made until a clear code, so every string that later codes
    // name lies before the end of entry 4095: only those bytes stay, and the
    // output after them is handed over as the window fills, so that a
    // picture without clear codes needs no window of all its pixels. False
    // when the rest does not fit after them, or the dictionary is not full:
    // the window is too small for the stretch (lzw_window says how large is
    // enough).
    [[gnu::noinline]] bool make_room() {
        if (state_.next != dictionary_size - 1)
            return false;
        const entry last = context_.dictionary[dictionary_size - 2];
        const std::size_t end = std::size_t{last.start} + last.length;
        return end <= state_.out && hand_over(std::max(end, first_));
    }

    // After an early end the missing pixels are 0, window by window; then
    // the last pixels go to the owner.
    [[gnu::noinline]] std::int32_t finish() {
        while (decoded() < pixel_count_) {
            const std::size_t end = context_.output_end;
            std::memset(window_.bytes + state_.out, 0, end - state_.out);
            state_.out = static_cast<state_word>(end);
            if (decoded() < pixel_count_ && !hand_over(0))
                return result_no_memory;
        }
        const std::size_t last = pixel_count_ - origin_;
        if (last > 0 && window_.take(window_.bytes + first_, last) != last)
            return result_internal_error;
        return result_ok;
    }

  private:
    bool has_room() const {
        const std::size_t space = window_.size - first_;
        return space >= pixel_count_ - origin_ || space > lzw_output_room;
    }

    // Pixels to gather before a hand-over at a clear code after few codes:
    // enough that the owner's work comes once for many stretches, few enough
    // that the pixels are still in the cache then.
    static constexpr std::size_t hand_over_batch = 64 * 1024;

    void set_bounds() {
        const std::size_t left = pixel_count_ - origin_;
        const std::size_t space = window_.size - first_;
        const std::size_t held = space >= left ? left : space - lzw_output_room;
        set_output(context_, window_.bytes, first_ + held,
                   std::min(window_.size, first_ + (bound_ - origin_)));
        // Only a window that holds all the pixels due may gather them: in a
        // smaller one each stretch needs the room that a hand-over at its
        // clear code makes (lzw_window).
        context_.hand_over_from =
            held == left ? static_cast<std::uint32_t>(first_ + std::min(held, hand_over_batch)) : 0;
    }

    lzw_context& context_;
    lzw_state& state_;
    lzw_window& window_;
    std::size_t pixel_count_;
    std::size_t bound_;  // the end of the longest string that starts on the last pixel
    std::size_t origin_ = 0;
    std::size_t first_ = 0;
};

// The decode itself, once the arguments are checked: the dictionary, the
// state and the window's cursor, and the code loops run in turn from the
// data's start to the end of the pixels or of the data, the loop chosen
// anew and the window's pixels handed over between their runs. The loops are
// inlined beside the dictionary, which they reach from the stack pointer:
// passed a context of their own, GCC's x86-64 build of them needed a
// register more, and spilled. Its stack guard runs once a call.
[[gnu::noinline]] std::int32_t decode_all(unsigned min_code_size, const std::uint8_t* sub_blocks,
                                          std::size_t length, std::size_t pixel_count,
                                          lzw_window& window) {
    const unsigned clear_code = 1u << min_code_size;
    lzw_context context;
    context.data_end = sub_blocks + length;
    context.min_code_size = min_code_size;
    context.clear_code = clear_code;
    lzw_state state{0, min_code_size + 1, clear_code + 2, sub_blocks, 0, 0, 0, false};
    window_cursor cursor(context, state, window, pixel_count);
    if (!cursor.open(min_code_size <= max_literal_code_size))
        return result_no_memory;
    context.stretch_start = static_cast<std::uint32_t>(state.out);
    context.chosen_in_stretch = false;
    loop_exit why;
    for (;;) {
        why = decode_to_next_stop(context, state);
        if (why == loop_exit::cleared) {
            // The one path, once its width steps chose it, stands for the
            // next stretch; otherwise the stretch's first codes decide.
            if (context.one_path_ready && !(context.chosen_in_stretch && state.one_path))
                state.one_path = detail::one_path_chosen(prefers_one_path_after(
                    context, context.stretch_start, state.out, state.one_path));
            context.chosen_in_stretch = false;
            cursor.hand_over(0);
            context.stretch_start = static_cast<std::uint32_t>(state.out);
        } else if (why == loop_exit::output_full) {
            if (cursor.decoded() >= pixel_count)
                break;
            if (!cursor.make_room())
                return result_no_memory;
        } else if (why == loop_exit::width_step) {
            state.one_path =
                detail::one_path_chosen(prefers_one_path_now(context, state.next, state.one_path));
            context.chosen_in_stretch = true;
        } else if (why != loop_exit::switch_loop && why != loop_exit::full_dictionary) {
            // A full dictionary goes to decode_codes with no choice: encoders
            // end it with a clear code at once, and the codes that filled it,
            // longer and fewer literals than the others, would make a poor
            // one for the next stretch.
            break;
        }
    }
    if (why == loop_exit::broken)
        return result_broken_data;
    return cursor.finish();
}

}  // namespace

std::int32_t expand_lzw_windowed(unsigned min_code_size, const std::uint8_t* sub_blocks,
                                 std::size_t length, std::size_t pixel_count, lzw_window& window) {
    if (pixel_count == 0)
        return result_ok;
    // A larger code size has its first free code beyond the dictionary.
    if (min_code_size > lzw_max_min_code_size)
        return result_broken_data;
    if (pixel_count > max_output_size)
        return result_broken_data;
    return decode_all(min_code_size, sub_blocks, length, pixel_count, window);
}

std::int32_t expand_lzw(unsigned min_code_size, const std::uint8_t* sub_blocks, std::size_t length,
                        std::uint8_t* output, std::size_t pixel_count, std::size_t capacity) {
    if (capacity < pixel_count)
        return pixel_count == 0 ? result_ok : result_broken_data;
    // One window of all the pixels, handed over only at the end.
    class whole_output final : public lzw_window {
      public:
        whole_output(std::uint8_t* output, std::size_t capacity, std::size_t pixel_count)
            : pixel_count_(pixel_count) {
            bytes = output;
            size = capacity;
        }
        std::size_t take(const std::uint8_t*, std::size_t count) override {
            return count == pixel_count_ ? count : 0;
        }

      private:
        std::size_t pixel_count_;
    } window(output, capacity, pixel_count);
    return expand_lzw_windowed(min_code_size, sub_blocks, length, pixel_count, window);
}

}  // namespace gifimport
