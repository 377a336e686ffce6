// Fuzz target: the LZW decoder alone, many times faster than a whole
// request, so that its corner cases (code widths, clears, sub-block edges,
// strings that run past the last pixel) get most of the fuzzing time.
//
// The input is the number of pixels wanted (two bytes, little-endian), then
// the image data as the decoder takes it: the minimum code size and the
// sub-blocks. The data sits in an allocation of exactly its size, so the
// sanitizers catch a read past it. It is decoded three ways:
// - into output with all the room after the pixels, in an allocation of
//   exactly that size, filled with 0x00 and with 0xFF: the two results must
//   agree, and on success every pixel must be the same in both, since a pixel
//   the decoder leaves unset shows the fill. This is the reference;
// - into a block of exactly the pixels, then guard bytes;
// - through windows whose owner takes whole rows only (the last one whole or
//   not), with guard bytes after them: one of all the pixels, one of half of
//   them and one of three rows. The input gives no width: a row is the
//   square root of the pixel count, rounded up.
// The guard bytes must keep their value, as no sanitizer sees a write into
// them, and each way must give the reference's result and, on success, its
// pixels; but for a window smaller than all the pixels, which may instead
// end with result_no_memory where a stretch does not fit it, after pixels
// that must be the reference's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/result.h"
#include "gif/lzw_decoder.h"

namespace {

constexpr std::size_t size_bytes = 2;
constexpr std::size_t guard_size = 64;
constexpr std::uint8_t guard_byte = 0xA5;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "lzw_fuzzer: %s\n", what);
    std::abort();
}

bool guard_intact(const std::uint8_t* guard) {
    return std::all_of(guard, guard + guard_size, [](std::uint8_t v) { return v == guard_byte; });
}

struct decoded {
    int status;
    std::unique_ptr<std::uint8_t[]> output;
};

// The code size byte first, as in a GIF; an input without it is no data.
int expand(const std::uint8_t* data, std::size_t size, std::uint8_t* output, std::size_t pixels,
           std::size_t capacity) {
    return size == 0 ? gifimport::result_broken_data
                     : gifimport::expand_lzw(data[0], data + 1, size - 1, output, pixels, capacity);
}

decoded decode(const std::uint8_t* data, std::size_t size, std::size_t pixels, std::uint8_t fill) {
    const std::size_t room = pixels + gifimport::lzw_output_room;
    decoded d{0, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[room])};
    std::memset(d.output.get(), fill, room);
    d.status = expand(data, size, d.output.get(), pixels, room);
    return d;
}

// A window of a fixed size whose owner takes whole rows.
class row_window final : public gifimport::lzw_window {
  public:
    row_window(std::size_t total, std::size_t row, std::size_t window_size)
        : total_(total), row_(row), storage_(window_size + guard_size, guard_byte) {
        bytes = storage_.data();
        size = window_size;
    }

    std::size_t take(const std::uint8_t* pixels, std::size_t count) override {
        check_guard();
        if (count > total_ - taken.size())
            fault("a window handed more pixels than the picture has");
        if (pixels < bytes || count > size ||
            static_cast<std::size_t>(pixels - bytes) > size - count)
            fault("a window handed pixels outside it");
        const std::size_t used = taken.size() + count == total_ ? count : count / row_ * row_;
        taken.insert(taken.end(), pixels, pixels + used);
        return used;
    }

    void check_guard() const {
        if (!guard_intact(storage_.data() + size))
            fault("a write past the window");
    }

    std::vector<std::uint8_t> taken;

  private:
    std::size_t total_;
    std::size_t row_;
    std::vector<std::uint8_t> storage_;
};

// The smallest width whose square holds `pixels`.
std::size_t row_width(std::size_t pixels) {
    std::size_t width = 1;
    while (width * width < pixels)
        ++width;
    return width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
    if (input_size < size_bytes)
        return 0;
    const std::size_t pixels = input[0] | std::size_t{input[1]} << 8;
    const std::size_t size = input_size - size_bytes;
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size == 0 ? 1 : size]);
    std::memcpy(data.get(), input + size_bytes, size);

    const decoded zeros = decode(data.get(), size, pixels, 0x00);
    const decoded ones = decode(data.get(), size, pixels, 0xFF);
    if (zeros.status != gifimport::result_ok && zeros.status != gifimport::result_broken_data)
        fault("a result other than ok or broken data");
    if (zeros.status != ones.status)
        fault("the result depends on the output's old contents");
    const bool ok = zeros.status == gifimport::result_ok;
    if (ok && std::memcmp(zeros.output.get(), ones.output.get(), pixels) != 0)
        fault("a pixel left unset after success");

    std::vector<std::uint8_t> exact(pixels + guard_size, guard_byte);
    if (expand(data.get(), size, exact.data(), pixels, pixels) != zeros.status)
        fault("an exact block gives another result");
    if (!guard_intact(exact.data() + pixels))
        fault("a write past an exact block");
    const std::uint8_t* const reference = zeros.output.get();
    if (ok && !std::equal(reference, reference + pixels, exact.data()))
        fault("an exact block gives other pixels");

    const std::size_t row = row_width(pixels);
    const std::size_t all = pixels + gifimport::lzw_output_room;
    for (const std::size_t window_size : {all, pixels / 2 + gifimport::lzw_output_room + 1,
                                          3 * row + gifimport::lzw_output_room + 1}) {
        row_window window(pixels, row, window_size);
        const int windowed = size == 0 ? gifimport::result_broken_data
                                       : gifimport::expand_lzw_windowed(data[0], data.get() + 1,
                                                                        size - 1, pixels, window);
        window.check_guard();
        if (windowed == gifimport::result_no_memory && window_size < all) {
            if (!std::equal(window.taken.begin(), window.taken.end(), reference))
                fault("a window too small gives other pixels before it fails");
            continue;
        }
        if (windowed != zeros.status)
            fault("a window gives another result");
        if (ok &&
            !std::equal(reference, reference + pixels, window.taken.begin(), window.taken.end()))
            fault("a window gives other pixels");
    }
    return 0;
}
