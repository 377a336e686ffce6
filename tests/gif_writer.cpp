/*
 * Builds GIF files in memory for tests, from whole pictures down to single codes and length bytes.
 * A picture's pixels go through interlace_rows when needed, then lzw_encode, pack_codes and
 * sub_blocks, and writer::add appends the result after the image descriptor. The writer's methods
 * append to one buffer in call order and do not check that order, so a test can also build
 * malformed streams. screen must come before add when a picture has no local table, because it
 * sets the table size from which add derives the minimum code size.
 */
#include "gif_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace gif_test {

namespace {

// Low byte first, as GIF stores its 16-bit fields: 300 (0x012C) becomes 2C 01.
void put_u16(bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

int default_min_code_size(int table_bits) {
    return std::max(2, table_bits);
}

}  // namespace

// Green alone (255 - i) tells the entries apart for up to 8 bits, while red and blue wrap modulo
// 256. Entry 0 is 11, 255, 7 and entry 1 is 48, 254, 108.
bytes color_table(int bits) {
    bytes table;
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
        table.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        table.push_back(static_cast<std::uint8_t>(255 - i));
        table.push_back(static_cast<std::uint8_t>(i * 101 + 7));
    }
    return table;
}

code_list codes_at(unsigned width, std::initializer_list<unsigned> codes) {
    code_list out;
    for (unsigned code : codes)
        out.emplace_back(code, width);
    return out;
}

// `bits` holds what is not written yet, oldest bit lowest. Fewer than 8 bits stay between codes,
// so codes of up to 12 bits fit easily. A value too large for its width loses its high bits. Codes
// 4, 1, 6, 1 at 3 bits and 5 at 4 bits give 8C 53.
bytes pack_codes(const code_list& codes) {
    bytes out;
    std::uint64_t bits = 0;
    unsigned count = 0;
    for (const auto& [code, width] : codes) {
        bits |= std::uint64_t{code & ((1u << width) - 1)} << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // The unused high bits of the last byte are 0.
    if (count > 0)
        out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

// `sizes` needs at least one entry unless `data` is empty. With {255}, 600 bytes become blocks of
// 255, 255 and 90. Empty data gives the terminator alone.
bytes sub_blocks(const bytes& data, std::vector<std::size_t> sizes, bool terminate) {
    bytes out;
    std::size_t at = 0;
    std::size_t which = 0;
    while (at < data.size()) {
        const std::size_t size =
            std::min(sizes[std::min(which, sizes.size() - 1)], data.size() - at);
        // A size of 0 would never advance the loop, and one above 255 does not fit the length
        // byte. The check follows the cut to what is left, so a larger entry passes when at most
        // 255 bytes remain.
        if (size == 0 || size > 255)
            throw std::invalid_argument("sub-block size");
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + size));
        at += size;
        ++which;
    }
    if (terminate)
        out.push_back(0);
    return out;
}

// Greedy LZW: `current` is the code of the longest known string so far, and it is written when the
// next pixel does not extend it. Four pixels of colour 1 with minimum code size 2 give clear 4,
// then 1, 6, 1 at 3 bits and end code 5 at 4 bits.
code_list lzw_encode(const bytes& indices, int min_code_size, lzw_options options) {
    const unsigned clear = 1u << min_code_size;
    const unsigned first_free = clear + 2;
    code_list out;
    unsigned width = static_cast<unsigned>(min_code_size) + 1;
    unsigned next = first_free;
    std::map<std::pair<unsigned, std::uint8_t>, unsigned> dictionary;
    std::size_t since_clear = 0;
    auto reset = [&] {
        width = static_cast<unsigned>(min_code_size) + 1;
        next = first_free;
        dictionary.clear();
        since_clear = 0;
    };
    if (options.clear_first)
        out.emplace_back(clear, width);
    if (indices.empty()) {
        if (options.end_code)
            out.emplace_back(clear + 1, width);
        return out;
    }
    unsigned current = indices[0];
    // Runs one step past the last pixel, to write the string still held in `current`.
    for (std::size_t i = 1; i <= indices.size(); ++i) {
        if (i < indices.size()) {
            auto found = dictionary.find({current, indices[i]});
            if (found != dictionary.end()) {
                current = found->second;
                continue;
            }
        }
        out.emplace_back(current, width);
        // The code just written defines entry `next`, completed by the next
        // code's first byte: the pixel that did not extend the string.
        if (i < indices.size() && next < 4096)
            dictionary[{current, indices[i]}] = next;
        // A decoder completes each entry one code later than it is started here, so the width
        // grows only once entry 1 << width has been started. With minimum code size 2, the code
        // that starts entry 8 is the last of 3 bits. At 12 bits the width stays, and `next` stops
        // at 4096.
        if (next >= (1u << width) && width < 12) {
            ++width;
            ++next;
        } else if (next < 4096) {
            ++next;
        }
        ++since_clear;
        const bool due = options.clear_every != 0 && since_clear == options.clear_every;
        // The clear code must be written before reset, at the width the decoder still uses. Pixel
        // i then begins a new string, and none is cleared for after the last pixel.
        if ((due || (next == 4096 && options.clear_when_full)) && i < indices.size()) {
            out.emplace_back(clear, width);
            reset();
        }
        if (i < indices.size())
            current = indices[i];
    }
    if (options.end_code)
        out.emplace_back(clear + 1, width);
    return out;
}

// Each code names the entry that the code before it has just started, which a decoder must handle
// as a special case. Six pixels of colour 1 with minimum code size 2 give 4, 1, 6, 7 at 3 bits,
// for runs of 1, 2 and 3, then 5 at 4 bits.
code_list one_colour_codes(std::size_t pixel_count, unsigned min_code_size, unsigned index) {
    const unsigned clear = 1u << min_code_size;
    const unsigned first_free = clear + 2;
    unsigned width = min_code_size + 1;
    code_list out{{clear, width}};
    if (width == 1)
        width = 2;  // after a clear below 9 bits, code size 0 reads 2 bits
    unsigned next = first_free;
    std::size_t run = 1;  // the string of first_free + run - 2 is run pixels long
    for (std::size_t left = pixel_count; left > 0;) {
        // The last string is cut to the pixels left, and its shorter code is already defined.
        const std::size_t n = std::min(run, left);
        out.emplace_back(n == 1 ? index : first_free + static_cast<unsigned>(n - 2), width);
        // The code defines entry `next`, one pixel longer than its string.
        if (next >= (1u << width)) {
            if (width < 12) {
                ++width;
                ++next;
            }
        } else {
            ++next;
        }
        left -= n;
        // The run grows only while the code of the longer string is at most 4095.
        if (first_free + run - 1 < 4096)
            ++run;
    }
    out.emplace_back(clear + 1, width);
    return out;
}

writer& writer::header(const std::string& signature_and_version) {
    data_.insert(data_.end(), signature_and_version.begin(), signature_and_version.end());
    return *this;
}

// Remembers the table size for later add calls. The low three flag bits hold the size less one, so
// 3 bits (8 entries) give 0xF2.
writer& writer::screen(std::uint16_t width, std::uint16_t height, int global_table_bits) {
    put_u16(data_, width);
    put_u16(data_, height);
    global_bits_ = global_table_bits;
    data_.push_back(global_table_bits > 0
                        ? static_cast<std::uint8_t>(0x80 | 0x70 | (global_table_bits - 1))
                        : 0x70);
    data_.push_back(0);  // background colour
    data_.push_back(0);  // aspect ratio
    if (global_table_bits > 0) {
        const bytes table = color_table(global_table_bits);
        data_.insert(data_.end(), table.begin(), table.end());
    }
    return *this;
}

writer& writer::raw(const bytes& data) {
    data_.insert(data_.end(), data.begin(), data.end());
    return *this;
}

// An empty `fixed_block` is left out altogether. Blocks must hold 1 to 255 bytes: the length is
// one byte, and a 0 there reads as the terminator.
writer& writer::extension(std::uint8_t label, const bytes& fixed_block,
                          const std::vector<bytes>& data) {
    data_.push_back(0x21);
    data_.push_back(label);
    if (!fixed_block.empty()) {
        data_.push_back(static_cast<std::uint8_t>(fixed_block.size()));
        data_.insert(data_.end(), fixed_block.begin(), fixed_block.end());
    }
    for (const bytes& block : data) {
        data_.push_back(static_cast<std::uint8_t>(block.size()));
        data_.insert(data_.end(), block.begin(), block.end());
    }
    data_.push_back(0);
    return *this;
}

writer& writer::graphic_control(std::uint16_t delay) {
    bytes block = {0x00, 0, 0, 0};
    block[1] = static_cast<std::uint8_t>(delay);
    block[2] = static_cast<std::uint8_t>(delay >> 8);
    return extension(0xF9, block, {});
}

// Splits at 255 bytes, the most a length byte can state: 300 characters become 255 and 45.
writer& writer::comment(const std::string& text) {
    std::vector<bytes> chunks;
    for (std::size_t at = 0; at < text.size(); at += 255) {
        const std::string part = text.substr(at, 255);
        chunks.emplace_back(part.begin(), part.end());
    }
    return extension(0xFE, {}, chunks);
}

writer& writer::application(const std::string& identifier, const bytes& data) {
    return extension(0xFF, bytes(identifier.begin(), identifier.end()), {data});
}

writer& writer::descriptor(const image& picture) {
    data_.push_back(0x2C);
    put_u16(data_, picture.left);
    put_u16(data_, picture.top);
    put_u16(data_, picture.width);
    put_u16(data_, picture.height);
    std::uint8_t flags = picture.interlaced ? 0x40 : 0x00;
    if (picture.local_table_bits > 0)
        flags |= static_cast<std::uint8_t>(0x80 | (picture.local_table_bits - 1));
    data_.push_back(flags);
    if (picture.local_table_bits > 0) {
        bytes table = color_table(picture.local_table_bits);
        // A local table differs from the global one of the same size.
        for (auto& b : table)
            b = static_cast<std::uint8_t>(b ^ 0x5A);
        data_.insert(data_.end(), table.begin(), table.end());
    }
    return *this;
}

// A local table takes precedence over the global one for the minimum code size, unless the picture
// sets that size itself.
writer& writer::add(const image& picture) {
    descriptor(picture);
    const int table_bits = picture.local_table_bits > 0 ? picture.local_table_bits : global_bits_;
    const int min_code_size =
        picture.min_code_size > 0 ? picture.min_code_size : default_min_code_size(table_bits);
    data_.push_back(static_cast<std::uint8_t>(min_code_size));
    const bytes stored = picture.interlaced
                             ? interlace_rows(picture.pixels, picture.width, picture.height)
                             : picture.pixels;
    const bytes packed = pack_codes(lzw_encode(stored, min_code_size));
    const bytes chain = sub_blocks(packed, picture.sub_block_sizes);
    data_.insert(data_.end(), chain.begin(), chain.end());
    return *this;
}

writer& writer::trailer() {
    data_.push_back(0x3B);
    return *this;
}

// The return copies the bytes before the temporary writer that owns them is destroyed.
bytes simple_gif(std::uint16_t width, std::uint16_t height, int table_bits, const bytes& pixels,
                 bool interlaced) {
    image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels = pixels;
    picture.interlaced = interlaced;
    return writer().header().screen(width, height, table_bits).add(picture).trailer().data();
}

// `pixels` must hold width * height bytes. Five rows come out in the order 0, 4, 2, 1, 3.
bytes interlace_rows(const bytes& pixels, std::size_t width, std::size_t height) {
    static constexpr std::size_t first[] = {0, 4, 2, 1};
    static constexpr std::size_t step[] = {8, 8, 4, 2};
    bytes out;
    out.reserve(pixels.size());
    for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t y = first[pass]; y < height; y += step[pass]) {
            const auto begin = pixels.begin() + static_cast<long>(y * width);
            out.insert(out.end(), begin, begin + static_cast<long>(width));
        }
    }
    return out;
}

// Repeatable for a given seed, as the arithmetic is unsigned and wraps the same everywhere. The
// final modulo keeps each index below 2^bits.
bytes pattern(std::uint16_t width, std::uint16_t height, int bits, unsigned seed) {
    bytes out(std::size_t{width} * height);
    const unsigned colours = 1u << bits;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t x = i % width;
        const std::size_t y = i / width;
        // Runs and gradients with some noise, so strings of every length occur.
        state = state * 1103515245u + 12345u;
        const unsigned noise = (state >> 16) % 7 == 0 ? (state >> 8) : 0;
        out[i] = static_cast<std::uint8_t>(((x / 3) + (y / 2) * 5 + noise) % colours);
    }
    return out;
}

}  // namespace gif_test
