// The decode step. At 8 bits the indices are the bitmap's bytes: LZW
// decodes straight into the pixel block, and the rows are then moved to their
// bottom-up places inside it. At 1 and 4 bits the packed rows are smaller
// than the indices, so LZW decodes into a scratch window of one index per
// pixel, small enough to stay in the cache, and each row is packed from
// there into the block as soon as a clear code has passed it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"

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

// The first `rows` rows of the block, written one after the other from its
// start, from k * W to k * stride, the last first, so that no row is
// overwritten before it has moved; the tails cleared on the way, which also
// covers whatever the decoder wrote after the last pixel.
void spread_rows(const row_geometry& g, std::uint8_t* pixels, std::size_t rows) {
    if (g.stride == g.width)
        return;
    for (std::size_t k = rows; k-- > 0;) {
        std::uint8_t* row = pixels + k * g.stride;
        if (k > 0)
            std::memmove(row, pixels + k * g.width, g.width);
        std::memset(row + g.width, 0, g.stride - g.width);
    }
}

// Fresh pages come from the system one at a time as they are first written:
// left to the decode they stop it on every page, and each stop costs it what
// the system's clearing of the page pushed out of the cache. Touched ahead of
// the output, a run at a time, they come in a few batches. A run reaches as
// far again as the output has come, and no further, so that a damaged
// picture that ends early leaves most of a large block untouched.
constexpr std::size_t page_step = 4096;  // the smallest page of the systems the plug-in runs on
constexpr std::size_t first_run = 256 * 1024;

// Touches pages from one side of a block, `done` bytes of output into it from
// that side (the pages up to there are the output's), and at most `limit`
// bytes from that side, since the rest may hold output not placed yet.
// `touched`: how far earlier runs reached; returns how far the runs reach now.
std::size_t touch_pages_ahead(std::uint8_t* block, std::size_t block_size, bool from_end,
                              std::size_t touched, std::size_t done, std::size_t limit) {
    if (touched >= std::min(limit, done + first_run))
        return touched;
    const std::size_t reach = std::min(limit, 2 * (done + first_run));
    for (std::size_t at = std::max(touched, done); at < reach; at += page_step)
        block[from_end ? block_size - 1 - at : at] = 0;
    return std::max(touched, reach);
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

namespace {

// How many rows the first three passes of an interlaced image hold (rows
// 0, 8, 16, ...; then 4, 12, ...; then 2, 6, ...); the fourth has the rest.
struct interlace_passes {
    std::size_t first, second, third;
};

interlace_passes passes_of(std::size_t height) {
    return {(height + 7) / 8, (height + 3) / 8, (height + 1) / 4};
}

// Source row k of an interlaced image: the image row it holds.
std::size_t interlaced_image_row(std::size_t k, std::size_t height) {
    const interlace_passes p = passes_of(height);
    if (k < p.first)
        return k * 8;
    k -= p.first;
    if (k < p.second)
        return 4 + k * 8;
    k -= p.second;
    if (k < p.third)
        return 2 + k * 4;
    return 1 + (k - p.third) * 2;
}

// Image row y of an interlaced image: the source row that holds it.
std::size_t interlaced_source_row(std::size_t y, std::size_t height) {
    const interlace_passes p = passes_of(height);
    if (y % 8 == 0)
        return y / 8;
    if (y % 8 == 4)
        return p.first + y / 8;
    if (y % 4 == 2)
        return p.first + p.second + y / 4;
    return p.first + p.second + p.third + y / 2;
}

// The scratch window of a 1- or 4-bit picture. It is allocated once, large
// enough for the most output of one stretch between clear codes, and for the
// output after a full dictionary beside the strings it names, so that it
// never grows and never holds all the pixels of a picture that does not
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
        // A row left over from the last clear code, the longest stretch, and
        // rows to hand over beside it.
        const std::size_t most = lzw_longest_stretch + g_.width + std::max(2 * g_.width, tail);
        const std::size_t pixels = std::min(most, pixel_count_);
        try {
            storage_.reset(new std::uint8_t[pixels + lzw_output_room]);
        } catch (...) {
            return false;
        }
        bytes = storage_.get();
        size = pixels + lzw_output_room;
        return true;
    }

    std::size_t take(const std::uint8_t* indices, std::size_t count) override {
        const std::size_t rows = count / g_.width;
        if (!interlaced_) {
            const std::size_t block_size = g_.stride * g_.height;
            touched_ = touch_pages_ahead(pixels_, block_size, true, touched_,
                                         (source_row_ + rows) * g_.stride, block_size);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            place_row(g_, pixels_, image_row(source_row_ + r), indices + r * g_.width, packer_);
        }
        source_row_ += rows;
        return rows * g_.width;
    }

    // It takes every whole row, so its size is always enough.
    bool grow(std::size_t) override { return false; }

  private:
    // Pixels to hand over at a time while the dictionary is full.
    static constexpr std::size_t tail = 128 * 1024;

    std::size_t image_row(std::size_t source_row) const {
        return interlaced_ ? interlaced_image_row(source_row, g_.height) : source_row;
    }

    row_geometry g_;
    std::uint8_t* pixels_;
    row_packer packer_;
    bool interlaced_;
    std::size_t pixel_count_;
    std::size_t source_row_ = 0;
    std::size_t touched_ = 0;  // from the block's end
    std::unique_ptr<std::uint8_t[]> storage_;
};

// The first `rows` rows of the block, written one after the other from its
// start: each to the stride, then in reverse order.
void arrange_sequential_rows(const row_geometry& g, std::uint8_t* pixels, std::size_t rows,
                             std::uint8_t* row_buffer) {
    spread_rows(g, pixels, rows);
    for (std::size_t k = 0, last = rows - 1; k < last; ++k, --last) {
        std::uint8_t* a = pixels + k * g.stride;
        std::uint8_t* b = pixels + last * g.stride;
        std::memcpy(row_buffer, a, g.stride);
        std::memcpy(a, b, g.stride);
        std::memcpy(b, row_buffer, g.stride);
    }
}

// The window of an 8-bit picture that is not interlaced: the pixel block
// itself, all but the rows already in their places at its end. At a clear
// code the rows complete go to their bottom-up places while they are still
// in the cache, and the next rows decode where they were, so that the block
// is written about once; as long as their places lie past all the indices
// written so far. The rows that remain at the end are arranged in place.
class block_window final : public lzw_window {
  public:
    block_window(const gif_image& image, std::uint8_t* pixels, std::uint8_t* row_buffer)
        : g_(geometry(image)), row_buffer_(row_buffer), rows_left_(g_.height) {
        bytes = pixels;
        size = g_.stride * g_.height;
    }

    std::size_t take(const std::uint8_t* indices, std::size_t count) override {
        if (count == rows_left_ * g_.width) {
            arrange_sequential_rows(g_, bytes, rows_left_, row_buffer_);
            rows_left_ = 0;
            return count;
        }
        const std::size_t rows = count / g_.width;
        if (rows == 0 || (rows_left_ - rows) * g_.stride < count)
            return 0;
        const std::size_t block_size = g_.stride * g_.height;
        touched_ =
            touch_pages_ahead(bytes, block_size, true, touched_,
                              block_size - (rows_left_ - rows) * g_.stride, block_size - count);
        const std::size_t placed = g_.height - rows_left_;
        for (std::size_t r = 0; r < rows; ++r)
            place_row(g_, bytes, placed + r, indices + r * g_.width, pack_row_8bpp);
        rows_left_ -= rows;
        size = rows_left_ * g_.stride;
        return rows * g_.width;
    }

    bool grow(std::size_t) override { return false; }  // it always holds the rows due

  private:
    row_geometry g_;
    std::uint8_t* row_buffer_;
    std::size_t rows_left_;
    std::size_t touched_ = 0;  // from the block's end
};

// The window of an interlaced 8-bit picture: the whole pixel block, filled
// from its start; the rows move once they are all in.
class interlaced_block_window final : public lzw_window {
  public:
    interlaced_block_window(std::uint8_t* pixels, std::size_t block_size, std::size_t pixel_count)
        : pixel_count_(pixel_count) {
        bytes = pixels;
        size = block_size;
    }

    std::size_t take(const std::uint8_t*, std::size_t count) override {
        if (count == pixel_count_)
            return count;
        touched_ = touch_pages_ahead(bytes, size, false, touched_, count, size);
        return 0;
    }

    bool grow(std::size_t) override { return false; }

  private:
    std::size_t pixel_count_;
    std::size_t touched_ = 0;
};

// An interlaced 8-bit picture decoded whole from the block's start, one
// source row after the other: each row moved to the stride, then to its
// bottom-up place for its image row, in the permutation's cycles.
// `row_buffer` holds row_buffer_size(g) bytes.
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

// A row and a bit per row, to move the rows with.
std::size_t row_buffer_size(const row_geometry& g) {
    return g.stride + (g.height + 7) / 8;
}

}  // namespace

std::int32_t gif_image::decode(std::uint8_t* pixels, ProgressCallback callback,
                               std::intptr_t data) {
    const row_packer packer = packer_for(color_bits);
    if (packer == nullptr) {
        status = result_internal_error;
        return 1;
    }
    const row_geometry g = geometry(*this);
    const std::size_t pixel_count = g.width * g.height;
    const auto run = [&](lzw_window& window) {
        progress_callback = callback;
        callback_data = data;
        status = decode_lzw(pixel_count, window);
        return status;
    };
    if (packer != pack_row_8bpp) {
        row_window window(*this, pixels, packer);
        if (!window.open()) {
            status = result_no_memory;
            return 1;
        }
        return run(window);
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
        buffer.reset(new std::uint8_t[row_buffer_size(g)]);
    } catch (...) {
        status = result_no_memory;
        return 1;
    }
    if (!interlaced()) {
        block_window window(*this, pixels, buffer.get());
        return run(window);
    }
    interlaced_block_window window(pixels, g.stride * g.height, pixel_count);
    const std::int32_t result = run(window);
    if (result == result_ok)
        arrange_interlaced_rows(g, pixels, buffer.get());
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
