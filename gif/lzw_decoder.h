// The LZW decoder of GIF image data, on its own: it knows nothing of GIF
// streams beyond the code size and the chain of sub-blocks, and nothing of
// bitmaps beyond a byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifimport {

// The largest accepted LZW minimum code size. Beyond 11 the first free code
// lies outside the 4096-entry dictionary.
inline constexpr unsigned lzw_max_min_code_size = 11;

// Room after the last pixel that lets every string be written whole. Entry
// F + j (F = 2^m + 2, the first free code for code size m) is at most j + 2
// bytes long, so the longest string, entry 4095's, has 4095 - 2^m bytes; it
// starts at the last pixel at the latest and so ends at most 4094 - 2^m bytes
// past the pixels: 4093 for m = 0. The decoder never writes further, chunked
// copies included (they fall back to bytes near that bound). The constant
// leaves 13 bytes beyond the 4093 as a margin; the decoder does not use them.
// Less room than 4093 is allowed (see expand_lzw) and costs a slower path
// for the strings near the end.
inline constexpr std::size_t lzw_output_room = 4106;

// The most output the codes write from a clear code (or the data's start) to
// the end of the entry that fills the dictionary, 4095: the k-th code after
// the clear writes at most k + 1 bytes, there are 4094 - 2^m such codes
// (most for m = 0), and entry 4095 ends with the first byte of the code after
// them. While the dictionary stays full, no string reaches back further.
inline constexpr std::size_t lzw_longest_stretch = std::size_t{4093} * 4094 / 2 + 1;

// Expands LZW image data into `pixel_count` colour indices, one byte each, in
// the order the data stores them, at output[0] on.
//
// - `min_code_size`: the image's LZW minimum code size, as read from the byte
//   before the sub-blocks (the caller reads it once and keeps it).
// - `sub_blocks`, `length`: the chain of data sub-blocks after that byte, up
//   to the end of the data; only as much of it is read as the codes need, and
//   never a byte at or past sub_blocks + length. The bytes are the caller's
//   and are only read.
// - `output`, `capacity`: the caller's buffer, writable for `capacity` bytes,
//   at least `pixel_count`. Nothing is written at or past output + capacity,
//   nor past the bound above (pixel_count + 4094 - 2^m). The bytes from
//   pixel_count on may receive string data, which nothing reads as pixels;
//   where `capacity` is short of the bound the last string is cut there.
//   The decoder keeps no pointer into either buffer after it returns.
//
// Returns result_ok when the pixels are set: all of them, those after an end
// code or a terminator that comes before the last pixel set to 0. Returns
// result_broken_data for a code size above lzw_max_min_code_size, a
// dictionary code not defined yet, data that runs out before an end code or a
// terminator, a pixel count beyond what the decoder's 32-bit positions
// address (0xFFFFFFFF - 8192), or a capacity below the pixel count; then the
// output holds what was decoded so far and is not usable. A block terminator
// counts only with a byte after it inside the data: one that is the data's
// last byte is data cut short.
// Nothing is asked of `output` when pixel_count is 0: result_ok at once.
std::int32_t expand_lzw(unsigned min_code_size, const std::uint8_t* sub_blocks, std::size_t length,
                        std::uint8_t* output, std::size_t pixel_count, std::size_t capacity);

// The output of expand_lzw_windowed: a buffer that needs to hold only what
// the codes wrote since the last clear code, since no string reaches back
// past one. The decoder hands the pixels to the owner there and, once the
// dictionary is full, whenever the window fills; the window never grows.
class lzw_window {
  public:
    std::uint8_t* bytes = nullptr;
    // Writable bytes: all the pixels still due, or more than lzw_output_room.
    std::size_t size = 0;

    // The next `count` pixels in order, at `pixels` inside the window: the
    // owner uses what it can of them and returns how many of the first it
    // used; the decoder moves the rest to the window's start. Asked at clear
    // codes, with every pixel written so far, and at the end, with all of the
    // last ones; a window that holds all the pixels still due is asked at a
    // clear code that ends a stretch of few codes only once 64 Ki pixels or
    // more have come since it was last asked. While the dictionary is full
    // (no clear code since entry 4095 was made), also whenever the window
    // fills: then the decoder keeps the bytes its strings lie in at the
    // window's start, and the pixels come and the rest moves after them.
    //
    // How large is enough: an owner that always uses all whole rows of W
    // pixels leaves less than a row at a clear code, and the strings of the
    // full dictionary end at most lzw_longest_stretch after it; beyond them
    // the window must hold a whole row to hand over. So a window of
    // lzw_longest_stretch + 2 W - 1 + lzw_output_room bytes, or of all the
    // pixels and lzw_output_room, always has room. A smaller one may be
    // enough for the data at hand; where it is not, the decode ends with
    // result_no_memory, and nothing is written past the window.
    virtual std::size_t take(const std::uint8_t* pixels, std::size_t count) = 0;

  protected:
    lzw_window() = default;
    lzw_window(const lzw_window&) = default;
    lzw_window& operator=(const lzw_window&) = default;
    ~lzw_window() = default;
};

// expand_lzw into a window rather than one buffer of all the pixels: the same
// codes, pixels and result codes, and besides them result_no_memory when the
// window fills with no room to make (see lzw_window). Pixels handed to
// `take` are final; after a failure some may have been handed over already.
std::int32_t expand_lzw_windowed(unsigned min_code_size, const std::uint8_t* sub_blocks,
                                 std::size_t length, std::size_t pixel_count, lzw_window& window);

}  // namespace gifimport
