// The parsed GIF stream of one picture request. `open` locates the first
// image; `decode` and `convert_palette` turn it into bitmap rows and palette.
//
// Ownership and lifetimes. The object owns no memory and no handle. Its three
// pointers (`image_descriptor`, `color_table`, `lzw_data`) point into the
// bytes given to `open`: the range an in_data presents, that is the host's
// memory block or the view of the in_data's mapped file. They stay valid as
// long as that range does, so the entry points declare the in_data before the
// gif_image and the image is destroyed first; `open` sets them afresh and
// nothing here frees them. `progress_callback` and `callback_data` are the
// host's, stored by `decode` and never called. The buffers handed to
// `decode`, `decode_lzw`, `convert_palette` and the row steps are the
// caller's, written during the call only; no pointer to them is kept.
// `decode` owns one heap buffer (the scratch window of indices below 8 bits,
// a row buffer for an interlaced picture at 8) from its start to its return;
// a non-interlaced 8-bit picture needs none.
//
// Read once. The caller's bytes may change while a request runs (another
// writer of the file, a host's other thread), so every value that sizes or
// steers the work is read once, by `open`, and only that copy is used
// afterwards: `color_bits`, `lzw_length`, `image_width`, `image_height`,
// `image_flags` and `min_code_size`. After `open` the data is read only where
// a changed byte cannot move a read out of bounds: the colour table's entries
// (2^color_bits of them, counted from the copy), by `convert_palette`, and
// the LZW sub-blocks, whose every length byte the decoder bounds against
// `lzw_length` as it reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/progress_callback.h"
#include "common/spi_object.h"
#include "platform/win32.h"

namespace gifimport {

class lzw_window;

// Packs one row of `width` one-byte colour indices into a bitmap row.
using row_packer = void (*)(std::uint8_t* destination, const std::uint8_t* indices,
                            std::int32_t width);

void pack_row_1bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width);
void pack_row_4bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width);
void pack_row_8bpp(std::uint8_t* destination, const std::uint8_t* indices, std::int32_t width);

class gif_image : public spi_object {
  public:
    // Into the data given to `open`, null until it finds them:
    const std::uint8_t* image_descriptor = nullptr;  // the first image's separator (0x2C)
    const std::uint8_t* color_table = nullptr;       // 2^color_bits RGB triples
    std::int32_t color_bits = 0;                     // read once, by `open`
    const std::uint8_t* lzw_data = nullptr;          // the first image's minimum code size byte
    std::uint32_t lzw_length = 0;                    // bytes from lzw_data to the end of the data
    // The image descriptor's size and flags, and the LZW minimum code size
    // (0 when the data ends before it), as `open` read them.
    std::uint16_t image_width = 0;
    std::uint16_t image_height = 0;
    std::uint8_t image_flags = 0;
    std::uint8_t min_code_size = 0;
    // The host's, kept by `decode` and never called.
    ProgressCallback progress_callback = nullptr;
    std::intptr_t callback_data = 0;

    // Locates the first image of `length` bytes of GIF data. 0 on success, 1
    // on failure with result_broken_data in `status`.
    std::int32_t open(const std::uint8_t* data, std::uint32_t length);

    // The walk over the blocks before the first image: the position of its
    // separator within [start, start + length), or null when there is none.
    const std::uint8_t* find_image_descriptor(const std::uint8_t* start, std::size_t length) const;

    // 0 when the descriptor at `descriptor` (ten readable bytes) describes an
    // image of at least one pixel, 1 otherwise.
    std::int32_t check_image_descriptor(const std::uint8_t* descriptor) const;

    // 0 when the image data can start as a decodable one: a minimum code size
    // of at most 11 and a first sub-block (or the terminator) inside the data;
    // 1 otherwise. It costs nothing, so a picture request asks it before it
    // allocates a bitmap that a tiny damaged file could make gigabytes large.
    std::int32_t check_image_data() const;

    // Expands the image data that `open` found into `pixel_count` colour
    // indices at `output`, writable for `capacity` bytes: expand_lzw
    // (gif/lzw_decoder.h) on the sub-blocks, with the code size as `open`
    // read it, so that byte is not read again.
    std::int32_t decode_lzw(std::uint8_t* output, std::size_t pixel_count,
                            std::size_t capacity) const;
    // The same into a window (expand_lzw_windowed), which takes the pixels
    // a stretch at a time.
    std::int32_t decode_lzw(std::size_t pixel_count, lzw_window& window) const;

    // Decodes the first image into `pixels`, a locked block of height rows of
    // the bitmap stride. 0 on success; otherwise non-zero with the code in
    // `status`. A failure before decoding (no memory, no packer) leaves the
    // block untouched; a failure of the LZW data may leave it partly written
    // (8-bit pictures decode inside it, and 1- and 4-bit rows are packed into
    // it at clear codes), and the caller discards it.
    std::int32_t decode(std::uint8_t* pixels, ProgressCallback progress_callback,
                        std::intptr_t callback_data);

    // Writes the palette after the bitmap header: the colour table's entries,
    // then zeros up to the slot count of the output depth.
    void convert_palette(RGBQUAD* entries) const;

    void place_rows_sequential(std::uint8_t* pixels, const std::uint8_t* indices,
                               row_packer packer) const;
    void place_rows_interlaced(std::uint8_t* pixels, const std::uint8_t* indices,
                               row_packer packer) const;

    std::uint16_t width() const { return image_width; }
    std::uint16_t height() const { return image_height; }
    bool interlaced() const { return (image_flags & 0x40) != 0; }
};

}  // namespace gifimport
