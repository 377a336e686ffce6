// The two rules that fix the shape of the bitmap handed to the host. The
// information request, the picture request and the raster assembly must agree
// on them exactly, so they live here once.
#pragma once

#include <cstdint>

namespace gifimport {

// Output bits per pixel for a colour table of 2^color_bits entries: 1, 4 or
// 8, and 0 for a size no GIF colour table has.
constexpr int dib_depth(int color_bits) {
    if (color_bits == 1)
        return 1;
    if (color_bits >= 2 && color_bits <= 4)
        return 4;
    if (color_bits >= 5 && color_bits <= 8)
        return 8;
    return 0;
}

// Bytes per bitmap row: rows are padded to whole 32-bit words.
constexpr std::uint32_t dib_stride(std::uint32_t bits_per_pixel, std::uint32_t width) {
    return ((bits_per_pixel * width + 31u) / 8u) & ~3u;
}

// Bytes of the header block: the 40-byte BITMAPINFOHEADER and one 4-byte
// palette slot for each of the 2^bits_per_pixel colours.
constexpr std::uint32_t dib_header_size(int bits_per_pixel) {
    return 40u + 4u * (1u << bits_per_pixel);
}

}  // namespace gifimport
