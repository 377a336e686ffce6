// A small GIF writer for building test fixtures that read as what they are:
// "screen 3x2, 4-entry table, codes clear 1 6 end". It writes well-formed
// streams with a real LZW encoder, and anything else a test needs byte by
// byte: exact codes and widths, exact sub-block splits, stray bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace gif_test {

using bytes = std::vector<std::uint8_t>;

// A colour table of 2^bits entries, each colour distinct.
bytes color_table(int bits);

// LZW codes as (value, width in bits), packed least significant bit first.
using code_list = std::vector<std::pair<unsigned, unsigned>>;

// `codes` all of one width.
code_list codes_at(unsigned width, std::initializer_list<unsigned> codes);

bytes pack_codes(const code_list& codes);

// Splits `data` into sub-blocks of the given sizes, the last size repeating,
// and appends the terminator unless `terminate` is false.
bytes sub_blocks(const bytes& data, std::vector<std::size_t> sizes = {255}, bool terminate = true);

struct lzw_options {
    bool clear_first = true;      // start with a clear code
    bool clear_when_full = true;  // a clear code once entry 4095 is defined
    bool end_code = true;
    std::size_t clear_every = 0;  // when not 0, a clear code after that many codes since the last
};

// The code stream a GIF encoder writes for `indices`, before packing.
code_list lzw_encode(const bytes& indices, int min_code_size, lzw_options options = {});

// The codes of `pixel_count` pixels of colour `index` (below 2^min_code_size)
// from an encoder that clears only at the start: each string one pixel longer
// than the one before until the dictionary is full, then its longest string
// over and over, then the end code. Made directly, not encoded, so that a
// picture of hundreds of megapixels costs no time.
code_list one_colour_codes(std::size_t pixel_count, unsigned min_code_size, unsigned index);

struct image {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    int local_table_bits = 0;  // 0: no local colour table
    bool interlaced = false;
    bytes pixels;           // width * height indices, top row first (the writer interlaces)
    int min_code_size = 0;  // 0: from the colour table size, at least 2
    std::vector<std::size_t> sub_block_sizes = {255};
};

class writer {
  public:
    writer& header(const std::string& signature_and_version = "GIF89a");
    // Logical screen descriptor and, when `global_table_bits` > 0, the global table.
    writer& screen(std::uint16_t width, std::uint16_t height, int global_table_bits);
    writer& raw(const bytes& data);
    writer& extension(std::uint8_t label, const bytes& fixed_block, const std::vector<bytes>& data);
    writer& graphic_control(std::uint16_t delay = 0);
    writer& comment(const std::string& text);
    writer& application(const std::string& identifier, const bytes& data);
    // Image descriptor, local table and LZW data.
    writer& add(const image& picture);
    // Image descriptor and local table only.
    writer& descriptor(const image& picture);
    writer& trailer();

    const bytes& data() const { return data_; }
    operator const bytes&() const { return data_; }

  private:
    bytes data_;
    int global_bits_ = 0;
};

// A whole single-image GIF: screen of the image's size, a global table of
// `table_bits`, the image with min code size from the table.
bytes simple_gif(std::uint16_t width, std::uint16_t height, int table_bits, const bytes& pixels,
                 bool interlaced = false);

// The rows of `pixels` (width * height, top row first) in the order an
// interlaced image stores them.
bytes interlace_rows(const bytes& pixels, std::size_t width, std::size_t height);

// Indices of a test pattern that uses all 2^bits colours.
bytes pattern(std::uint16_t width, std::uint16_t height, int bits, unsigned seed = 1);

}  // namespace gif_test
