/*
 * Walks a GIF's block structure up to the first image, joins that image's sub-blocks into one run
 * of LZW data and counts its codes without building any strings. One cursor moves forward through
 * the bytes, and each read comes after a check that enough of them remain. The count needs only
 * the code width and the number of the next dictionary entry.
 */
#include "lzw_stream_stats.h"

#include <algorithm>

namespace gif_bench {

namespace {

// Reads of the file's bytes, every one bounded by its end.
struct reader {
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;

    // Subtracting avoids an overflowing sum, and relies on at never passing the end.
    bool has(std::size_t n) const { return n <= data.size() - at; }
    std::uint8_t byte(std::size_t offset) const { return data[at + offset]; }
    unsigned u16(std::size_t offset) const {
        return unsigned{data[at + offset]} | unsigned{data[at + offset + 1]} << 8;
    }
    // Past a chain of sub-blocks up to its terminator; false when it is cut.
    bool skip_sub_blocks() {
        while (has(1)) {
            const std::size_t size = byte(0);
            ++at;
            if (size == 0)
                return true;
            if (!has(size))
                return false;
            at += size;
        }
        return false;
    }
};

// Flags 0xF7 give 3 * (2 << 7) = 768 bytes for 256 colours; without the top bit no table follows.
std::size_t table_bytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3u * (2u << (flags & 7)) : 0;
}

// Codes and clear codes of the LZW data, counted as a decoder reads them:
// the width grows as the dictionary fills and falls back at each clear.
void count_codes(const std::vector<std::uint8_t>& lzw, unsigned min_code_size,
                 stream_stats& stats) {
    const unsigned clear = 1u << min_code_size;
    const std::size_t bit_count = lzw.size() * 8;
    unsigned width = min_code_size + 1;
    unsigned next = clear + 2;
    bool first = true;
    for (std::size_t pos = 0; pos + width <= bit_count;) {
        unsigned code = 0;
        for (unsigned bit = 0; bit < width; ++bit, ++pos)
            code |= unsigned((lzw[pos >> 3] >> (pos & 7)) & 1u) << bit;
        ++stats.codes;
        if (code == clear) {
            ++stats.clears;
            width = min_code_size + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1)
            return;
        // The first code after a clear adds no entry. With min_code_size 2, next starts at 6 and
        // the third code brings it to 8, so the fourth is read with 4 bits. Once next is 4096 the
        // width stays at 12 until a clear.
        if (!first && next < 4096) {
            ++next;
            if (next == 1u << width && width < 12)
                ++width;
        }
        first = false;
    }
}

}  // namespace

std::optional<stream_stats> first_image_stats(const std::vector<std::uint8_t>& gif) {
    reader in{gif};
    if (!in.has(13))
        return std::nullopt;
    const std::size_t global_table = table_bytes(in.byte(10));
    in.at = 13;
    if (!in.has(global_table))
        return std::nullopt;
    in.at += global_table;
    while (in.has(2) && in.byte(0) == 0x21) {
        in.at += 2;
        if (!in.skip_sub_blocks())
            return std::nullopt;
    }
    if (!in.has(11) || in.byte(0) != 0x2C)
        return std::nullopt;
    stream_stats stats;
    stats.width = in.u16(5);
    stats.height = in.u16(7);
    const std::size_t local_table = table_bytes(in.byte(9));
    in.at += 10;
    if (!in.has(local_table + 1))
        return std::nullopt;
    in.at += local_table;
    const unsigned min_code_size = in.byte(0);
    ++in.at;
    // A larger size would start with codes of more than 12 bits, so only the dimensions are
    // reported and no codes.
    if (min_code_size > 11)
        return stats;
    std::vector<std::uint8_t> lzw;
    while (in.has(1) && in.byte(0) != 0) {
        // A sub-block cut by the end of the file counts for the bytes it still has.
        const std::size_t size = std::min<std::size_t>(in.byte(0), gif.size() - in.at - 1);
        lzw.insert(lzw.end(), gif.begin() + static_cast<long>(in.at + 1),
                   gif.begin() + static_cast<long>(in.at + 1 + size));
        in.at += 1 + size;
    }
    count_codes(lzw, min_code_size, stats);
    return stats;
}

}  // namespace gif_bench
