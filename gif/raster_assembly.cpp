// The decode step. At 8 bits the indices are the bitmap's bytes: LZW
// decodes straight into the pixel block, and the rows are then moved to their
// bottom-up places inside it. At 1 and 4 bits the packed rows are smaller
// than the indices, so LZW decodes into a scratch window of one index per
// pixel, small enough to stay in the cache, and each row is packed from
// there into the block as soon as a clear code has passed it.
//
// Scratch memory is asked for without exceptions (the nothrow new): the
// DLL then throws nothing a host could be left with once it frees the DLL
// (plugin/scratch_memory.cpp).
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "common/dib.h"
#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"
#include "gif/raster_rows.h"

namespace gifimport {

namespace {

// The tag of the nothrow new, made here: the C++ library's own std::nothrow
// object lies beside its throwing operator new, and linking it would bring
// the runtime's exception support into the Windows DLL.
constexpr std::nothrow_t nothrow_tag{};

// The scratch window of a 1- or 4-bit picture. It is allocated once, large
// enough for the most output of one stretch between clear codes, and for the
// output after a full dictionary beside the strings it names, so that it
// always has room and never holds all the pixels of a picture that does not
// clear. Only what a stretch writes is ever touched: the output between two
// clear codes mostly stays small (up to about 200 Ki pixels on a dithered
// 2-colour photo), and so does the part of the window in the cache.
class row_window final : public lzw_window {
  public:
    row_window(const gif_image& image, std::uint8_t* pixels, row_packer packer)
        : g_(geometry(image)),
          pixels_(pixels),
          packer_(packer),
          interlaced_(image.interlaced()),
          pixel_count_(g_.width * g_.height) {}

    // false when there is no memory for it.
    bool open() {
        // Whole rows are taken, so the decoder needs lzw_longest_stretch +
        // 2 W - 1 pixels at most (lzw_window): a row less a pixel left over
        // from the last clear code, the longest stretch, and a row to hand
        // over beside it. `tail` is two rows or more at any width, so this
        // leaves W + 1 pixels or more to spare, and more rows go at a time.
        const std::size_t most = lzw_longest_stretch + g_.width + tail;
        const std::size_t pixels = std::min(most, pixel_count_);
        storage_.reset(new (nothrow_tag) std::uint8_t[pixels + lzw_output_room]);
        if (!storage_)
            return false;
        bytes = storage_.get();
        size = pixels + lzw_output_room;
        return true;
    }

    std::size_t take(const std::uint8_t* indices, std::size_t count) override {
        // The bound above as the decoder uses the window: past what it keeps
        // before these pixels, a whole row and W + 1 to spare, unless the
        // window holds all the pixels.
        assert(size - lzw_output_room == pixel_count_ ||
               static_cast<std::size_t>(indices - bytes) + 2 * g_.width + 1 <=
                   size - lzw_output_room);
        // Pictures that clear every few codes hand over less than a row at
        // most clear codes: then there is nothing to place, and the test is
        // all the call costs.
        if (count < g_.width)
            return 0;
        return place_rows(indices, count);
    }

  private:
    // Out of line, so that take's early return saves no registers.
    [[gnu::noinline]] std::size_t place_rows(const std::uint8_t* indices, std::size_t count) {
        // The members copied: across the packer's call the compiler would
        // read them again for every row.
        const row_geometry g = g_;
        std::uint8_t* const pixels = pixels_;
        const row_packer packer = packer_;
        const bool interlaced = interlaced_;
        const std::size_t first = source_row_;
        const std::size_t rows = count / g.width;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t k = first + r;
            place_row(g, pixels, interlaced ? interlaced_image_row(k, g.height) : k,
                      indices + r * g.width, packer);
        }
        source_row_ = first + rows;
        return rows * g.width;
    }

    // Pixels to hand over at a time while the dictionary is full.
    static constexpr std::size_t tail = 128 * 1024;
    static_assert(tail >= 2 * std::size_t{65535}, "two rows of the widest picture");

    row_geometry g_;
    std::uint8_t* pixels_;
    row_packer packer_;
    bool interlaced_;
    std::size_t pixel_count_;
    std::size_t source_row_ = 0;
    std::unique_ptr<std::uint8_t[]> storage_;
};

// Fresh pages touched ahead of the output, a run at a time, so that they come
// from the system in a few batches rather than one stop of the decode each.
// A run reaches as far again as the output has come, so that a picture that
// ends early leaves most of a large block untouched. Only the 8-bit rows
// placed from the block's end gained from it.
class pages_ahead {
  public:
    // The output has reached `done` bytes from the block's end (the pages up
    // to there are its own), and nothing beyond `limit` bytes from the end
    // may be touched, since it may hold output not placed yet.
    void touch(std::uint8_t* block, std::size_t block_size, std::size_t done, std::size_t limit) {
        if (reach_ >= std::min(limit, done + first_run))
            return;
        const std::size_t reach = std::min(limit, 2 * (done + first_run));
        for (std::size_t at = std::max(reach_, done); at < reach; at += page_step)
            block[block_size - 1 - at] = 0;
        reach_ = std::max(reach_, reach);
    }

  private:
    static constexpr std::size_t page_step = 4096;  // the smallest page of the systems served
    static constexpr std::size_t first_run = 256 * 1024;
    std::size_t reach_ = 0;  // from the block's end
};

// The window of an 8-bit picture that is not interlaced: the pixel block
// itself, all but the rows already in their places at its end. At a clear
// code the rows complete go to their bottom-up places while they are still
// in the cache, and the next rows decode where they were, so that the block
// is written about once; as long as their places lie past all the indices
// written so far. The rows that remain at the end are arranged in place. It
// always holds all the rows due.
class block_window final : public lzw_window {
  public:
    block_window(const gif_image& image, std::uint8_t* pixels)
        : g_(geometry(image)), rows_left_(g_.height) {
        bytes = pixels;
        size = g_.stride * g_.height;
    }

    std::size_t take(const std::uint8_t* indices, std::size_t count) override {
        // Less than a row, as at most clear codes of a picture that clears
        // every few codes: nothing to place, and no division to find that.
        if (g_.width > count)
            return 0;
        if (count == rows_left_ * g_.width) {
            arrange_sequential_rows(g_, bytes, rows_left_);
            rows_left_ = 0;
            return count;
        }
        const std::size_t rows = count / g_.width;
        if (rows == 0 || (rows_left_ - rows) * g_.stride < count)
            return 0;
        const std::size_t block_size = g_.stride * g_.height;
        pages_.touch(bytes, block_size, block_size - (rows_left_ - rows) * g_.stride,
                     block_size - count);
        const std::size_t placed = g_.height - rows_left_;
        for (std::size_t r = 0; r < rows; ++r)
            place_row(g_, bytes, placed + r, indices + r * g_.width, pack_row_8bpp);
        rows_left_ -= rows;
        size = rows_left_ * g_.stride;
        return rows * g_.width;
    }

  private:
    row_geometry g_;
    std::size_t rows_left_;
    pages_ahead pages_;
};

}  // namespace

std::int32_t gif_image::decode_lzw(std::uint8_t* output, std::size_t pixel_count,
                                   std::size_t capacity) const {
    // Past the code size byte, when the data holds one.
    const std::size_t read = lzw_length > 0 ? 1 : 0;
    return expand_lzw(min_code_size, lzw_data + read, lzw_length - read, output, pixel_count,
                      capacity);
}

std::int32_t gif_image::decode_lzw(std::size_t pixel_count, lzw_window& window) const {
    const std::size_t read = lzw_length > 0 ? 1 : 0;
    return expand_lzw_windowed(min_code_size, lzw_data + read, lzw_length - read, pixel_count,
                               window);
}

std::int32_t gif_image::decode(std::uint8_t* pixels, ProgressCallback callback,
                               std::intptr_t data) {
    const row_packer packer = packer_for(color_bits);
    if (packer == nullptr) {
        status = result_internal_error;
        return 1;
    }
    const row_geometry g = geometry(*this);
    const std::size_t pixel_count = g.width * g.height;
    const auto keep_callback = [&]() {
        progress_callback = callback;
        callback_data = data;
    };
    if (packer != pack_row_8bpp) {
        row_window window(*this, pixels, packer);
        if (!window.open()) {
            status = result_no_memory;
            return 1;
        }
        keep_callback();
        status = decode_lzw(pixel_count, window);
        return status;
    }
    if (!interlaced()) {
        // The rows are swapped in place: nothing to allocate.
        keep_callback();
        block_window window(*this, pixels);
        status = decode_lzw(pixel_count, window);
        return status;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (nothrow_tag)
                                                     std::uint8_t[row_buffer_size(g)]);
    if (!buffer) {
        status = result_no_memory;
        return 1;
    }
    keep_callback();
    // Interlaced rows land all over the block: decoded whole from its start,
    // then each moved once.
    status = decode_lzw(pixels, pixel_count, g.stride * g.height);
    if (status == result_ok)
        arrange_interlaced_rows(g, pixels, buffer.get());
    return status;
}

void gif_image::convert_palette(RGBQUAD* entries) const {
    const std::size_t used = std::size_t{1} << color_bits;
    // A local copy: the stores through `entries` could otherwise change it,
    // for all the compiler knows, and it would be read again for each entry.
    const std::uint8_t* const table = color_table;
    std::size_t i = 0;
#if defined(__aarch64__)
    // Sixteen triples split into their three channels, then stored as
    // quads in the other order with a zero channel.
    for (; i + 16 <= used; i += 16) {
        const uint8x16x3_t rgb = vld3q_u8(table + 3 * i);
        const uint8x16x4_t quads = {{rgb.val[2], rgb.val[1], rgb.val[0], vdupq_n_u8(0)}};
        vst4q_u8(reinterpret_cast<std::uint8_t*>(entries + i), quads);
    }
#endif
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    // A triple read as a little-endian word with the byte after it,
    // reversed and shifted: blue, green, red and a zero, one store. The
    // fourth of a group is read with the byte before it instead, which
    // keeps every read inside the table.
    static_assert(sizeof(RGBQUAD) == sizeof(std::uint32_t));
    const auto quad = [table, entries](std::size_t entry, std::size_t from, int shift) {
        std::uint32_t word;
        std::memcpy(&word, table + from, sizeof word);
        word = (__builtin_bswap32(word) >> shift) & 0xFFFFFFu;
        std::memcpy(entries + entry, &word, sizeof word);
    };
    for (; i + 4 <= used; i += 4) {
        quad(i, 3 * i, 8);
        quad(i + 1, 3 * i + 3, 8);
        quad(i + 2, 3 * i + 6, 8);
        quad(i + 3, 3 * i + 8, 0);
    }
#endif
    for (; i < used; ++i) {
        const std::uint8_t* rgb = table + 3 * i;
        entries[i] = RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
    // The slots the colour table does not fill are cleared, not left stale.
    const std::size_t slots = std::size_t{1} << dib_depth(color_bits);
    if (slots > used)
        std::memset(entries + used, 0, (slots - used) * sizeof(RGBQUAD));
}

}  // namespace gifimport
