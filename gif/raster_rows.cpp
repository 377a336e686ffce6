// Bitmap rows. The interlace order is one table of passes, from which both
// directions of the mapping between source rows and image rows follow.
#include "gif/raster_rows.h"

#include <cassert>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#define GIFIMPORT_ROWS_NEON 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define GIFIMPORT_ROWS_SSE2 1
#endif

#include "common/dib.h"

namespace gifimport {

namespace {

// The four passes of an interlaced image, in the order the data stores them:
// image rows first, first + step, ...
struct interlace_pass {
    std::size_t first;
    std::size_t step;
};
constexpr interlace_pass interlace_passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

std::size_t rows_in(const interlace_pass& pass, std::size_t height) {
    return height > pass.first ? (height - pass.first + pass.step - 1) / pass.step : 0;
}

// The first `rows` rows of the block, written one after the other from its
// start, from k * W to k * stride, the last first, so that no row is
// overwritten before it has moved; the tails cleared on the way, which also
// covers whatever the decoder wrote after the last pixel.
// The padding of an 8-bit row is under four bytes: cleared byte by byte, as
// a call to clear so few cost more than the row's move.
void spread_rows(const row_geometry& g, std::uint8_t* pixels, std::size_t rows) {
    if (g.stride == g.width)
        return;
    const std::size_t padding = g.stride - g.width;
    assert(padding < 4);
    for (std::size_t k = rows; k-- > 0;) {
        std::uint8_t* row = pixels + k * g.stride;
        if (k > 0)
            std::memmove(row, pixels + k * g.width, g.width);
        std::uint8_t* const tail = row + g.width;
        tail[0] = 0;
        if (padding > 1)
            tail[1] = 0;
        if (padding > 2)
            tail[2] = 0;
    }
}

// `size` bytes at a and at b exchanged, through registers.
template <std::size_t size>
void swap_bytes(std::uint8_t* a, std::uint8_t* b) {
    std::uint8_t x[size];
    std::uint8_t y[size];
    std::memcpy(x, a, size);
    std::memcpy(y, b, size);
    std::memcpy(a, y, size);
    std::memcpy(b, x, size);
}

// Two rows of `stride` bytes (whole 4-byte words) swapped without a buffer:
// the buffer's three library calls a pair cost more than the swap itself on
// the short rows of most 8-bit pictures.
void swap_rows(std::uint8_t* a, std::uint8_t* b, std::size_t stride) {
    std::size_t at = 0;
    for (; at + 16 <= stride; at += 16)
        swap_bytes<16>(a + at, b + at);
    // Under 16 are left, in words: no loop, which the compilers would make
    // a vector loop with checks of its own.
    if (stride & 8) {
        swap_bytes<8>(a + at, b + at);
        at += 8;
    }
    if (stride & 4)
        swap_bytes<4>(a + at, b + at);
}

#if defined(GIFIMPORT_ROWS_NEON)
// One step of pack_row_1bpp's halving, its odd lanes `shift` bits down.
template <int shift>
uint8x16_t halve(uint8x16_t a, uint8x16_t b) {
    return vsriq_n_u8(vuzp1q_u8(a, b), vuzp2q_u8(a, b), shift);
}
#endif

// Eight indices as a little-endian word, packed on its 16-bit lanes as the
// vectors do, then the four low bytes of the lanes gathered.
void pack_eight_4bpp(std::uint8_t* destination, const std::uint8_t* indices) {
    std::uint64_t word;
    std::memcpy(&word, indices, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    word = ((word << 4) & 0x00F000F000F000F0u) | ((word >> 8) & 0x000F000F000F000Fu);
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFu;
    std::uint32_t packed = static_cast<std::uint32_t>(word | (word >> 16));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    packed = __builtin_bswap32(packed);
#endif
    std::memcpy(destination, &packed, sizeof packed);
}

}  // namespace

void pack_row_8bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::memcpy(destination, indices, static_cast<std::size_t>(width));
}

// Each pixel takes the low bits of its own index only. An index past a 2- or
// 16-entry table is no rarity (a transparent index one past the table), and
// unmasked it would spill into the bits of the pixel before it and change
// that pixel's colour. The compilers turn the 1-bit loop below into vector
// code themselves, but for clang: on ARM64, 64 indices go at a time through
// NEON there.
//
// At 4 bits most rows are short (icons of 16 to 48 pixels), where the
// compilers' own vector loop never starts and its checks and scalar tail
// are most of the cost: here the vectors take 32 and then 16 indices, a
// word takes 8, and only the last seven go a pair at a time.
void pack_row_4bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::int32_t i = 0;
#if defined(GIFIMPORT_ROWS_NEON)
    // Even indices in one register, odd in the other; the even one shifted
    // left and inserted above the odd one's low nibble, one instruction.
    for (; i + 32 <= width; i += 32) {
        const uint8x16x2_t v = vld2q_u8(indices + i);
        vst1q_u8(destination, vsliq_n_u8(v.val[1], v.val[0], 4));
        destination += 16;
    }
    if (i + 16 <= width) {
        const uint8x8x2_t v = vld2_u8(indices + i);
        vst1_u8(destination, vsli_n_u8(v.val[1], v.val[0], 4));
        destination += 8;
        i += 16;
    }
#elif defined(GIFIMPORT_ROWS_SSE2)
    // Each 16-bit lane holds a pair, the first index in its low byte: the
    // first's low nibble moved up beside the second's, then the lanes
    // narrowed to bytes (the values fit, so nothing saturates).
    const auto pairs = [](__m128i v) {
        const __m128i high = _mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0xF0));
        const __m128i low = _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x0F));
        return _mm_or_si128(high, low);
    };
    for (; i + 32 <= width; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination),
                         _mm_packus_epi16(pairs(a), pairs(b)));
        destination += 16;
    }
    if (i + 16 <= width) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination),
                         _mm_packus_epi16(pairs(a), _mm_setzero_si128()));
        destination += 8;
        i += 16;
    }
#endif
#if defined(GIFIMPORT_ROWS_NEON) || defined(GIFIMPORT_ROWS_SSE2)
    // Under 16 are left: one word at most. The widths of most icons leave
    // none, and then one test ends the row.
    if (i == width)
        return;
    if (i + 8 <= width) {
        pack_eight_4bpp(destination, indices + i);
        destination += 4;
        i += 8;
    }
#else
    for (; i + 8 <= width; i += 8) {
        pack_eight_4bpp(destination, indices + i);
        destination += 4;
    }
#endif
    // Under 8 are left: three pairs at most, a bound that also keeps the
    // compilers from making this a vector loop of its own. The high
    // nibble's excess is cut by the byte itself.
    for (int pair = 0; pair < 3 && i + 1 < width; ++pair, i += 2) {
        *destination++ = static_cast<std::uint8_t>((indices[i] << 4) | (indices[i + 1] & 15));
    }
    if (i < width)
        *destination = static_cast<std::uint8_t>(indices[i] << 4);
}

void pack_row_1bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::int32_t i = 0;
#if defined(GIFIMPORT_ROWS_NEON)
    // Each index's low bit moved to the top of its lane, which drops the
    // rest; then the lanes of each group of eight merged by halving: each
    // even lane keeps its top bits and takes its odd neighbour's below them
    // (a shift right and insert), three times, which keeps them in order.
    // The mask thus costs no instruction of its own.
    for (; i + 64 <= width; i += 64) {
        const uint8x16x4_t v = vld1q_u8_x4(indices + i);
        const uint8x16_t pairs_low = halve<1>(vshlq_n_u8(v.val[0], 7), vshlq_n_u8(v.val[1], 7));
        const uint8x16_t pairs_high = halve<1>(vshlq_n_u8(v.val[2], 7), vshlq_n_u8(v.val[3], 7));
        const uint8x16_t fours = halve<2>(pairs_low, pairs_high);
        vst1_u8(destination, vget_low_u8(halve<4>(fours, fours)));
        destination += 8;
    }
#endif
    // Eight indices as one little-endian word, each cut to its low bit; one
    // multiply gathers the bits in the top byte, first index highest. The
    // multiplier's byte k is 2^k, so index i's bit lands on bit 63 - i when
    // i + k = 7 and everywhere else on a bit of its own outside the top byte.
    for (; i + 8 <= width; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, indices + i, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        *destination++ =
            static_cast<std::uint8_t>(((word & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
    }
    if (i < width) {
        unsigned byte = 0;
        for (int shift = 7; i < width; ++i, --shift)
            byte |= (indices[i] & 1u) << shift;
        *destination = static_cast<std::uint8_t>(byte);
    }
}

row_packer packer_for(int color_bits) {
    switch (dib_depth(color_bits)) {
        case 1:
            return pack_row_1bpp;
        case 4:
            return pack_row_4bpp;
        case 8:
            return pack_row_8bpp;
        default:
            return nullptr;
    }
}

row_geometry geometry(const gif_image& image) {
    const std::uint32_t bits = static_cast<std::uint32_t>(dib_depth(image.color_bits));
    const std::size_t width = image.width();
    return {width, image.height(), dib_stride(bits, static_cast<std::uint32_t>(width))};
}

std::size_t interlaced_image_row(std::size_t source_row, std::size_t height) {
    for (const interlace_pass& pass : interlace_passes) {
        const std::size_t rows = rows_in(pass, height);
        if (source_row < rows)
            return pass.first + source_row * pass.step;
        source_row -= rows;
    }
    return height;  // past the last row
}

std::size_t interlaced_source_row(std::size_t image_row, std::size_t height) {
    // A row belongs to the first pass whose rows it is among.
    std::size_t before = 0;
    for (const interlace_pass& pass : interlace_passes) {
        if (image_row % pass.step == pass.first)
            return before + image_row / pass.step;
        before += rows_in(pass, height);
    }
    return height;  // not reached: the last pass takes every odd row, the others the even ones
}

std::size_t row_buffer_size(const row_geometry& g) {
    return g.stride + (g.height + 7) / 8;
}

void arrange_sequential_rows(const row_geometry& g, std::uint8_t* pixels, std::size_t rows) {
    spread_rows(g, pixels, rows);
    for (std::size_t k = 0, last = rows - 1; k < last; ++k, --last)
        swap_rows(pixels + k * g.stride, pixels + last * g.stride, g.stride);
}

void arrange_interlaced_rows(const row_geometry& g, std::uint8_t* pixels,
                             std::uint8_t* row_buffer) {
    spread_rows(g, pixels, g.height);
    // Source row k now sits in block row k, and belongs in block row
    // H - 1 - y for its image row y.
    // Each cycle of the permutation once, through the row buffer; the bits
    // after its row mark the block rows already filled.
    std::uint8_t* const done = row_buffer + g.stride;
    std::memset(done, 0, (g.height + 7) / 8);
    const auto source_of = [&](std::size_t block_row) {
        return interlaced_source_row(g.height - 1 - block_row, g.height);
    };
    for (std::size_t first = 0; first < g.height; ++first) {
        if ((done[first / 8] >> (first % 8)) & 1)
            continue;
        std::size_t at = first;
        std::size_t from = source_of(at);
        if (from != first)
            std::memcpy(row_buffer, pixels + first * g.stride, g.stride);
        for (;;) {
            done[at / 8] = static_cast<std::uint8_t>(done[at / 8] | (1u << (at % 8)));
            if (from == first)
                break;
            std::memcpy(pixels + at * g.stride, pixels + from * g.stride, g.stride);
            at = from;
            from = source_of(at);
        }
        if (at != first)
            std::memcpy(pixels + at * g.stride, row_buffer, g.stride);
    }
}

void gif_image::place_rows_sequential(std::uint8_t* pixels, const std::uint8_t* indices,
                                      row_packer packer) const {
    const row_geometry g = geometry(*this);
    for (std::size_t k = 0; k < g.height; ++k) {
        place_row(g, pixels, k, indices + k * g.width, packer);
    }
}

void gif_image::place_rows_interlaced(std::uint8_t* pixels, const std::uint8_t* indices,
                                      row_packer packer) const {
    const row_geometry g = geometry(*this);
    std::size_t k = 0;
    for (const interlace_pass& pass : interlace_passes) {
        for (std::size_t y = pass.first; y < g.height; y += pass.step) {
            place_row(g, pixels, y, indices + k * g.width, packer);
            ++k;
        }
    }
}

}  // namespace gifimport
