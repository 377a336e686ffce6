// The decode step: LZW into a scratch buffer of one index per pixel, then
// each row packed to the output depth straight into the bottom-up bitmap.
#include <cstring>
#include <memory>
#include <new>

#include "common/dib.h"
#include "gif/gif_image.h"

namespace gifimport {

namespace {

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

struct row_geometry {
    std::size_t width;
    std::size_t height;
    std::size_t stride;
    std::size_t packed;  // bytes a packer writes; the rest of the stride is cleared
};

row_geometry geometry(const gif_image& image) {
    const std::uint32_t bits = static_cast<std::uint32_t>(dib_depth(image.color_bits));
    const std::size_t width = image.width();
    return {width, image.height(), dib_stride(bits, static_cast<std::uint32_t>(width)),
            (width * bits + 7) / 8};
}

// Offsets are pointer-sized: a picture of 65535 rows of 65536 bytes passes 2^31.
void place_row(const row_geometry& g, std::uint8_t* pixels, std::size_t image_row,
               const std::uint8_t* source_row, row_packer packer) {
    std::uint8_t* destination = pixels + (g.height - 1 - image_row) * g.stride;
    packer(destination, source_row, static_cast<std::int32_t>(g.width));
    std::memset(destination + g.packed, 0, g.stride - g.packed);
}

}  // namespace

void pack_row_8bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::memcpy(destination, indices, static_cast<std::size_t>(width));
}

// Indices are not masked to the table size: with a well-formed stream each
// fits its nibble or bit, and an index too large spills into its neighbour
// the same way on every build.
void pack_row_4bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::int32_t i = 0;
    for (; i + 1 < width; i += 2) {
        *destination++ = static_cast<std::uint8_t>((indices[i] << 4) | indices[i + 1]);
    }
    if (i < width)
        *destination = static_cast<std::uint8_t>(indices[i] << 4);
}

void pack_row_1bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width) {
    std::int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const std::uint8_t* p = indices + i;
        *destination++ =
            static_cast<std::uint8_t>((p[0] << 7) | (p[1] << 6) | (p[2] << 5) | (p[3] << 4) |
                                      (p[4] << 3) | (p[5] << 2) | (p[6] << 1) | p[7]);
    }
    if (i < width) {
        unsigned byte = 0;
        for (int shift = 7; i < width; ++i, --shift)
            byte |= static_cast<unsigned>(indices[i]) << shift;
        *destination = static_cast<std::uint8_t>(byte);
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
    struct pass {
        std::size_t first;
        std::size_t step;
    };
    static constexpr pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    const row_geometry g = geometry(*this);
    std::size_t k = 0;
    for (const pass& p : passes) {
        for (std::size_t y = p.first; y < g.height; y += p.step) {
            place_row(g, pixels, y, indices + k * g.width, packer);
            ++k;
        }
    }
}

std::int32_t gif_image::decode(std::uint8_t* pixels, ProgressCallback callback,
                               std::intptr_t data) {
    const row_packer packer = packer_for(color_bits);
    if (packer == nullptr) {
        status = result_internal_error;
        return 1;
    }
    const std::size_t pixel_count = std::size_t{width()} * height();
    std::unique_ptr<std::uint8_t[]> scratch;
    try {
        // Not cleared: the decoder sets every pixel, and the room after them
        // is only ever written.
        scratch.reset(new std::uint8_t[pixel_count + lzw_output_room]);
    } catch (...) {
        status = result_no_memory;
        return 1;
    }
    progress_callback = callback;
    callback_data = data;

    const std::int32_t result = decode_lzw(lzw_data, lzw_length, scratch.get(), pixel_count);
    if (result == result_ok) {
        if (interlaced()) {
            place_rows_interlaced(pixels, scratch.get(), packer);
        } else {
            place_rows_sequential(pixels, scratch.get(), packer);
        }
    }
    status = result;
    return result;
}

void gif_image::convert_palette(RGBQUAD* entries) const {
    const std::size_t used = std::size_t{1} << color_bits;
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint8_t* rgb = color_table + 3 * i;
        entries[i] = RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
    // The slots the colour table does not fill are cleared, not left stale.
    const std::size_t slots = std::size_t{1} << dib_depth(color_bits);
    if (slots > used)
        std::memset(entries + used, 0, (slots - used) * sizeof(RGBQUAD));
}

}  // namespace gifimport
