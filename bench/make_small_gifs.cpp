// Writes the benchmark's small synthetic GIFs into a folder:
//
//   gifimport_make_small_gifs DIR
//
// 16x16 to 128x128 pixels, 2, 4, 16 and 256 colours, and LZW data with one
// clear code (at the start) or a clear code every 2, 14 or 30 codes, where
// the call's fixed cost and the clear path weigh most. The pictures are
// smooth gradients with a disc and noise on them, as small icons and
// thumbnails are, so that strings of several lengths occur. The same bytes
// on every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gif_writer.h"

namespace {

gif_test::bytes picture(int size, int bits, std::uint32_t seed) {
    gif_test::bytes out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const int top = (1 << bits) - 1;
    std::uint32_t state = seed;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - size * 0.6;
            const double dy = y - size * 0.4;
            const bool in_disc = dx * dx + dy * dy < size * size * 0.08;
            double level = (0.7 * x + 0.3 * y) / size;
            if (in_disc)
                level = 1.0 - level * 0.5;
            state = state * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 1.5;
            const double value = level * top + noise;
            const int index = value < 0 ? 0 : value > top ? top : static_cast<int>(value + 0.5);
            out[static_cast<std::size_t>(y * size + x)] = static_cast<std::uint8_t>(index);
        }
    }
    return out;
}

bool write(const std::filesystem::path& path, const gif_test::bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gifimport_make_small_gifs DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int written = 0;
    for (const int size : {16, 32, 64, 128}) {
        for (const int bits : {1, 2, 4, 8}) {
            for (const std::size_t clear_every :
                 {std::size_t{0}, std::size_t{30}, std::size_t{14}, std::size_t{2}}) {
                gif_test::image image;
                image.width = image.height = static_cast<std::uint16_t>(size);
                image.pixels = picture(size, bits, static_cast<std::uint32_t>(size * 31 + bits));
                const int min_code_size = bits < 2 ? 2 : bits;
                gif_test::lzw_options options;
                options.clear_when_full = false;  // with no clear every few codes, only the first
                options.clear_every = clear_every;
                const gif_test::bytes data =
                    gif_test::writer()
                        .header()
                        .screen(image.width, image.height, bits)
                        .descriptor(image)
                        .raw({static_cast<std::uint8_t>(min_code_size)})
                        .raw(gif_test::sub_blocks(gif_test::pack_codes(
                            gif_test::lzw_encode(image.pixels, min_code_size, options))))
                        .trailer();
                const std::string name =
                    "small_" + std::to_string(size) + "x" + std::to_string(size) + "_" +
                    std::to_string(1 << bits) + "c_" +
                    (clear_every == 0 ? std::string("clear_once")
                                      : (clear_every < 10 ? "clear_every_0" : "clear_every_") +
                                            std::to_string(clear_every));
                if (!write(dir / (name + ".gif"), data)) {
                    std::fprintf(stderr, "%s: not written\n", name.c_str());
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d small GIFs in %s\n", written, dir.c_str());
    return 0;
}
