// `open` and the walk over the blocks that precede the first image.
#include <cstddef>
#include <cstring>

#include "gif/gif_bytes.h"
#include "gif/gif_image.h"
#include "gif/header.h"
#include "gif/lzw_decoder.h"

namespace gifimport {

namespace {

constexpr std::size_t screen_descriptor_end = 13;
constexpr std::size_t image_descriptor_size = 10;

constexpr std::uint8_t image_separator = 0x2C;
constexpr std::uint8_t trailer = 0x3B;
constexpr std::uint8_t extension_introducer = 0x21;

// A forward reader that never passes `end`; running out is reported, not read.
class byte_reader {
  public:
    byte_reader(const std::uint8_t* start, const std::uint8_t* end) : position_(start), end_(end) {}

    const std::uint8_t* position() const { return position_; }

    bool take(std::uint8_t& byte) {
        if (position_ >= end_)
            return false;
        byte = *position_++;
        return true;
    }

    bool skip(std::size_t count) {
        if (static_cast<std::size_t>(end_ - position_) < count)
            return false;
        position_ += count;
        return true;
    }

    // Steps over a chain of data sub-blocks and its terminator.
    bool skip_sub_blocks() {
        std::uint8_t size;
        if (!take(size))
            return false;
        while (size != 0) {
            if (!skip(size) || !take(size))
                return false;
        }
        return true;
    }

  private:
    const std::uint8_t* position_;
    const std::uint8_t* end_;
};

// The block size byte an extension must carry, or -1 for one that has none
// (comment) and 0 for a label this walk does not know.
int required_block_size(std::uint8_t label) {
    switch (label) {
        case 0x01:
            return 12;  // plain text
        case 0xF9:
            return 4;  // graphic control
        case 0xFF:
            return 11;  // application
        case 0xFE:
            return -1;  // comment
        default:
            return 0;
    }
}

// The colour table that `flags` (a screen's or an image's) announces, read at
// `position`: when there is one and it fits before `end`, it becomes the
// image's table and `position` moves past it. False when it does not fit.
bool read_color_table(std::uint8_t flags, const std::uint8_t*& position, const std::uint8_t* end,
                      const std::uint8_t*& table, std::int32_t& table_bits) {
    if ((flags & 0x80) == 0)
        return true;
    const int bits = (flags & 7) + 1;
    const std::size_t size = std::size_t{3} << bits;
    if (size > static_cast<std::size_t>(end - position))
        return false;
    table = position;
    table_bits = bits;
    position += size;
    return true;
}

}  // namespace

std::int32_t gif_image::open(const std::uint8_t* data, std::uint32_t length) {
    image_descriptor = nullptr;
    color_table = nullptr;
    lzw_data = nullptr;
    color_bits = 0;
    lzw_length = 0;
    image_width = 0;
    image_height = 0;
    image_flags = 0;
    min_code_size = 0;
    status = result_broken_data;

    if (length < screen_descriptor_end)
        return 1;
    if (check_header(data) != 0)
        return 1;
    const std::uint8_t* const end = data + length;

    const std::uint8_t* position = data + screen_descriptor_end;
    const std::uint8_t screen_flags = data[10];
    if (!read_color_table(screen_flags, position, end, color_table, color_bits))
        return 1;

    const std::uint8_t* descriptor =
        find_image_descriptor(position, static_cast<std::size_t>(end - position));
    // A separator among the last nine bytes has no whole descriptor behind it.
    if (descriptor == nullptr ||
        static_cast<std::size_t>(end - descriptor) < image_descriptor_size) {
        return 1;
    }
    image_descriptor = descriptor;
    // One copy of the descriptor, so the check and the fields see the same bytes.
    std::uint8_t fields[image_descriptor_size];
    std::memcpy(fields, descriptor, image_descriptor_size);
    if (check_image_descriptor(fields) != 0)
        return 1;
    image_width = read_u16(fields + 5);
    image_height = read_u16(fields + 7);
    image_flags = fields[9];

    position = descriptor + image_descriptor_size;
    // A local table replaces the global one.
    if (!read_color_table(image_flags, position, end, color_table, color_bits))
        return 1;
    if (color_table == nullptr)
        return 1;

    lzw_data = position;
    lzw_length = static_cast<std::uint32_t>(end - position);
    if (lzw_length > 0)
        min_code_size = *position;
    status = result_ok;
    return 0;
}

const std::uint8_t* gif_image::find_image_descriptor(const std::uint8_t* start,
                                                     std::size_t length) const {
    byte_reader reader(start, start + length);
    for (;;) {
        const std::uint8_t* noted = reader.position();
        std::uint8_t byte;
        if (!reader.take(byte))
            return nullptr;
        if (byte == image_separator)
            return noted;
        if (byte == trailer)
            return nullptr;
        // Any other byte between blocks is stray and passed over.
        if (byte != extension_introducer)
            continue;

        std::uint8_t label;
        if (!reader.take(label))
            return nullptr;
        const int required = required_block_size(label);
        // An unknown label is not stepped over as a block: the scan resumes
        // right after it, so its contents are read as top-level bytes.
        if (required == 0)
            continue;
        if (required > 0) {
            std::uint8_t block_size;
            if (!reader.take(block_size) || block_size != required)
                return nullptr;
            if (!reader.skip(block_size))
                return nullptr;
        }
        if (!reader.skip_sub_blocks())
            return nullptr;
    }
}

std::int32_t gif_image::check_image_descriptor(const std::uint8_t* descriptor) const {
    // Only the size counts: an image placed anywhere on the screen is valid,
    // and its position is reported nowhere.
    return read_u16(descriptor + 5) != 0 && read_u16(descriptor + 7) != 0 ? 0 : 1;
}

std::int32_t gif_image::check_image_data() const {
    // The decoder's first step, taken ahead: a code size it refuses, or a
    // first sub-block that does not lie (with the byte after it) inside the
    // data, fails the decode before a single pixel.
    if (lzw_length == 0 || min_code_size > lzw_max_min_code_size)
        return 1;
    const std::size_t remaining = lzw_length - 1;
    if (remaining < 2)
        return 1;
    const std::size_t first_block = lzw_data[1];
    return first_block == 0 || remaining >= first_block + 2 ? 0 : 1;
}

}  // namespace gifimport
