// Fuzz target: the LZW decoder alone, many times faster than a whole
// request, so that its corner cases (code widths, clears, sub-block edges,
// strings that run past the last pixel) get most of the fuzzing time.
//
// The input is the number of pixels wanted (two bytes, little-endian), then
// the image data as the decoder takes it: the minimum code size and the
// sub-blocks. The data and the output each sit in an allocation of exactly
// their size, so the sanitizers catch a read past the data and a write past
// the output's room. The same data is decoded into output filled with 0x00
// and with 0xFF: the two results must agree, and on success every pixel must
// be the same in both, since a pixel the decoder leaves unset shows the fill.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/result.h"
#include "gif/lzw_decoder.h"

namespace {

constexpr std::size_t size_bytes = 2;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "lzw_fuzzer: %s\n", what);
    std::abort();
}

struct decoded {
    int status;
    std::unique_ptr<std::uint8_t[]> output;
};

decoded decode(const std::uint8_t* data, std::size_t size, std::size_t pixels, std::uint8_t fill) {
    const std::size_t room = pixels + gifimport::lzw_output_room;
    decoded d{0, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[room])};
    std::memset(d.output.get(), fill, room);
    // The code size byte first, as in a GIF; an input without it is no data.
    d.status = size == 0 ? gifimport::result_broken_data
                         : gifimport::expand_lzw(data[0], data + 1, size - 1, d.output.get(),
                                                 pixels, room);
    return d;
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
    if (zeros.status == gifimport::result_ok &&
        std::memcmp(zeros.output.get(), ones.output.get(), pixels) != 0)
        fault("a pixel left unset after success");
    return 0;
}
