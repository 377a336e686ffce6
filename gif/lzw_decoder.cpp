// The LZW decoder. Its dictionary stores no strings: each entry is a pair of
// positions in the output already written, and a code's string is copied out
// of the output itself. Each code defines its entry at once, as its own
// string plus the byte the next code writes first, so neither the first code
// after a clear nor a code naming the entry just defined needs a special case.
// The output bound is tested once per code and strings are written whole, so
// the output needs room after its last pixel (lzw_output_room).
#include <cstring>

#include "gif/gif_image.h"

namespace gifimport {

namespace {

constexpr unsigned max_code_width = 12;
constexpr unsigned dictionary_size = 4097;  // codes 0 to 4095, and a scratch slot once full

// Positions are offsets from the start of the output: half the size of
// pointers, so the dictionary stays in the first-level cache.
struct entry {
    std::uint32_t start;
    std::uint32_t end;  // one past the last byte
};

// The largest output that offsets can address with the room after it.
constexpr std::size_t max_output_size = 0xFFFFFFFFu - 8192u;

// What stays fixed during one call, the dictionary with it, so that the code
// loops reach all of it through one register.
struct lzw_context {
    std::uint8_t* base;
    std::uint32_t output_end;
    // A string of length n written from offset o may be copied in 16-byte
    // chunks when o + n <= chunk_limit: the chunks' overrun stays inside the
    // room the decoder may write.
    std::uint32_t chunk_limit;
    const std::uint8_t* data_end;
    unsigned min_code_size;
    unsigned clear_code;
    unsigned first_free;
    entry dictionary[dictionary_size];  // never cleared: every entry is written before it is read
};

// Everything that runs on from one code loop to the other.
struct lzw_state {
    std::uint32_t out;
    unsigned width;
    unsigned next;  // the dictionary index the current code defines
    const std::uint8_t* in;
    std::uint32_t block_left;  // bytes left in the open sub-block
    std::uint64_t bits;        // received and unused, the oldest in bit 0
    unsigned bit_count;
};

enum class loop_exit { output_full, ended_early, broken, other_width_range };

enum class fill { ok, terminator, exhausted };

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Copies a string of `length` (at least 2) bytes from `source` to `destination`
// forward, so that a source overlapping its destination, as for the entry the
// previous code defined, reads each byte after it has been written.
inline void copy_string(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t length,
                        bool room_for_chunks) {
    const auto distance = static_cast<std::size_t>(destination - source);
    if (room_for_chunks && distance >= 16) {
        // Chunks never overlap within themselves, and every byte a chunk reads
        // from the destination was written by an earlier chunk.
        std::uint8_t* const end = destination + length;
        do {
            std::memcpy(destination, source, 16);
            destination += 16;
            source += 16;
        } while (destination < end);
        return;
    }
    for (std::uint32_t i = 0; i < length; ++i)
        destination[i] = source[i];
}

// One code loop for widths up to 8 and one for 9 to 12: the clear code acts
// differently in the two ranges, and each loop keeps to its own.
template <bool Wide>
loop_exit run_codes(lzw_context& c, lzw_state& state) {
    std::uint8_t* const base = c.base;

    std::uint32_t out = state.out;
    unsigned width = state.width;
    std::uint32_t mask = (1u << width) - 1;
    unsigned next = state.next;
    const std::uint8_t* in = state.in;
    std::uint32_t block_left = state.block_left;
    std::uint64_t bits = state.bits;
    unsigned bit_count = state.bit_count;

    // Takes bytes until `bit_count` reaches `width`, opening sub-blocks only
    // when their bytes are needed. A sub-block is opened only when it and the
    // byte after it lie inside the data.
    auto refill = [&]() -> fill {
        while (bit_count < width) {
            if (block_left == 0) {
                const auto remaining = static_cast<std::size_t>(c.data_end - in);
                if (remaining < 2)
                    return fill::exhausted;
                const std::uint32_t length = *in;
                if (length == 0)
                    return fill::terminator;
                if (remaining < std::size_t{length} + 2)
                    return fill::exhausted;
                ++in;
                block_left = length;
            }
            if (block_left >= 8) {
                // Whole bytes up to 63 bits; the bytes after them are masked off.
                const unsigned take = (63 - bit_count) >> 3;
                bits |= load_le64(in) << bit_count;
                bit_count += take * 8;
                bits &= (std::uint64_t{1} << bit_count) - 1;
                in += take;
                block_left -= take;
            } else {
                bits |= std::uint64_t{*in++} << bit_count;
                bit_count += 8;
                --block_left;
            }
        }
        return fill::ok;
    };

    loop_exit why;
    for (;;) {
        if (out >= c.output_end) {
            why = loop_exit::output_full;
            break;
        }
        if (bit_count < width) {
            const fill got = refill();
            if (got != fill::ok) {
                // A terminator ends the image like an end code; data that
                // runs out is damage.
                why = got == fill::terminator ? loop_exit::ended_early : loop_exit::broken;
                break;
            }
        }
        const auto code = static_cast<unsigned>(bits & mask);
        bits >>= width;
        bit_count -= width;

        const std::uint32_t start = out;
        if (code >= c.first_free) {
            if (code >= next) {
                why = loop_exit::broken;
                break;
            }
            const entry string = c.dictionary[code];
            const std::uint32_t length = string.end - string.start;
            copy_string(base + out, base + string.start, length, out + length <= c.chunk_limit);
            out += length;
        } else if (code < c.clear_code) {
            base[out] = static_cast<std::uint8_t>(code);
            ++out;
        } else if (code == c.clear_code) {
            width = c.min_code_size + 1;
            mask = (1u << width) - 1;
            if constexpr (Wide) {
                next = c.first_free;
                if (width <= 8) {
                    why = loop_exit::other_width_range;
                    break;
                }
                continue;
            } else {
                // Up to 8 bits a clear code counts as defining the entry below
                // the first free code. Stepping past it lands on the first free
                // code, and for a code size of 0 that step also reaches 2^1,
                // so the width starts at 2, not 1.
                next = c.first_free;
                if (width == 1) {
                    width = 2;
                    mask = 3;
                }
                continue;
            }
        } else {
            why = loop_exit::ended_early;
            break;
        }
        c.dictionary[next] = {start, out + 1};

        if (next > mask) {
            // At 12 bits next stays on the scratch slot until a clear code.
            if (width < max_code_width) {
                ++width;
                mask = (1u << width) - 1;
                ++next;
                if constexpr (!Wide) {
                    if (width > 8) {
                        why = loop_exit::other_width_range;
                        break;
                    }
                }
            }
        } else {
            ++next;
        }
    }

    state = {out, width, next, in, block_left, bits, bit_count};
    return why;
}

}  // namespace

std::int32_t gif_image::decode_lzw(const std::uint8_t* image_data, std::uint32_t image_data_length,
                                   std::uint8_t* output, std::size_t output_size) const {
    if (output_size == 0)
        return result_ok;
    if (image_data_length == 0)
        return result_broken_data;
    const unsigned min_code_size = image_data[0];
    // A larger code size has its first free code beyond the dictionary.
    if (min_code_size > lzw_max_min_code_size)
        return result_broken_data;
    if (output_size > max_output_size)
        return result_broken_data;

    const unsigned clear_code = 1u << min_code_size;
    // Nothing is written at or past output_size + 4094 - clear_code: the end
    // of the longest string that starts on the last pixel.
    lzw_context context;
    context.base = output;
    context.output_end = static_cast<std::uint32_t>(output_size);
    context.chunk_limit = static_cast<std::uint32_t>(output_size + 4094 - clear_code - 15);
    context.data_end = image_data + image_data_length;
    context.min_code_size = min_code_size;
    context.clear_code = clear_code;
    context.first_free = clear_code + 2;
    lzw_state state{0, min_code_size + 1, clear_code + 2, image_data + 1, 0, 0, 0};

    loop_exit why;
    do {
        why = state.width <= 8 ? run_codes<false>(context, state) : run_codes<true>(context, state);
    } while (why == loop_exit::other_width_range);

    if (why == loop_exit::broken)
        return result_broken_data;
    // No pixel is left holding whatever the buffer held before.
    if (why == loop_exit::ended_early && state.out < output_size) {
        std::memset(output + state.out, 0, output_size - state.out);
    }
    return result_ok;
}

}  // namespace gifimport
