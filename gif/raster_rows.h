// Bitmap rows: the packers from one colour index per pixel to 1, 4 or 8 bits,
// where each image row lies in the bottom-up pixel block, the interlace order
// and the moves that put rows decoded inside the block in their places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/gif_image.h"

namespace gifimport {

struct row_geometry {
    std::size_t width;
    std::size_t height;
    std::size_t stride;
};

row_geometry geometry(const gif_image& image);

// The packer of the output depth, or null for a colour table no GIF has.
row_packer packer_for(int color_bits);

// Packs the W indices of one source row into the block row of image row
// `image_row` (0 the top) and clears the row's padding. Inline: it runs once
// a row, and on a small picture its call was much of the row's cost.
// Offsets are pointer-sized: a picture of 65535 rows of 65536 bytes passes 2^31.
inline void place_row(const row_geometry& g, std::uint8_t* pixels, std::size_t image_row,
                      const std::uint8_t* source_row, row_packer packer) {
    std::uint8_t* destination = pixels + (g.height - 1 - image_row) * g.stride;
    // The stride is whole 4-byte words and the padding less than one: the
    // row's last word cleared first, a single store, and then packed over
    // leaves the padding clear, with no call for a size of 0 to 3 bytes.
    std::memset(destination + g.stride - sizeof(std::uint32_t), 0, sizeof(std::uint32_t));
    packer(destination, source_row, static_cast<std::int32_t>(g.width));
}

// Source row k of an interlaced image: the image row it holds.
std::size_t interlaced_image_row(std::size_t source_row, std::size_t height);
// Image row y of an interlaced image: the source row that holds it.
std::size_t interlaced_source_row(std::size_t image_row, std::size_t height);

// The bytes of scratch the arrangement below of an interlaced picture needs:
// a row and a bit per row.
std::size_t row_buffer_size(const row_geometry& g);

// The first `rows` source rows of a non-interlaced 8-bit picture, decoded one
// after the other from the block's start, moved to their bottom-up places as
// the last `rows` rows of the picture, in place.
void arrange_sequential_rows(const row_geometry& g, std::uint8_t* pixels, std::size_t rows);

// All the source rows of an interlaced 8-bit picture, decoded one after the
// other from the block's start, moved to their bottom-up places;
// `row_buffer` holds a row and a bit per row.
void arrange_interlaced_rows(const row_geometry& g, std::uint8_t* pixels, std::uint8_t* row_buffer);

}  // namespace gifimport
