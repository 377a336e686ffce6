// The LZW stage of a decode on its own, for the check of the cycle estimate
// (tools/bench.sh cycles): the first image's data expanded by expand_lzw into
// one buffer that was written before, so that neither the file's parsing,
// the rows, nor the first touch of fresh memory is in the time.
//
//   gifimport_lzw_stage FILE N
//   gifimport_lzw_stage clock
//
// Expands the data N times, and for N above 1 more until a quarter of a
// second has passed (the model's trace is of one), and prints "NAME pixels P codes_at ADDRESS
// best_ns T": the fastest of the expansions, and where expand_lzw lies in this run (the counting
// plug-in's range is found from it, since qemu-user loads a position-independent program where it
// likes). `clock` prints "clock_ghz F": the core's clock as a chain of dependent additions runs,
// one a cycle, which turns the estimate's cycles into time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"

namespace {

// Nanoseconds for `rounds` times 100 dependent additions, the fastest of
// five tries; 0 where this machine's assembly is not written here.
double addition_chain_ns(long rounds) {
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::uint64_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < rounds; ++i) {
#if defined(__x86_64__)
#define GIFIMPORT_ADD10                                                      \
    "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t" \
    "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            asm volatile(
                GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10
                    GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10 GIFIMPORT_ADD10
                : "+r"(value));
#undef GIFIMPORT_ADD10
#else
            (void)value;
            return 0;
#endif
        }
        const auto stop = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        if (attempt == 0 || ns < best)
            best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "clock") {
        const long rounds = 1000000;
        const double ns = addition_chain_ns(rounds);
        if (ns <= 0) {
            std::fprintf(stderr, "gifimport_lzw_stage: no clock measure for this machine\n");
            return 1;
        }
        std::printf("clock_ghz %.3f\n", 100.0 * rounds / ns);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: gifimport_lzw_stage FILE N | clock\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = std::max(std::atoi(argv[2]), 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    gifimport::gif_image image;
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max() ||
        image.open(data.data(), static_cast<std::uint32_t>(data.size())) != 0) {
        std::fprintf(stderr, "%s: no image in it\n", path.c_str());
        return 1;
    }
    const std::size_t pixels = std::size_t{image.width()} * image.height();
    // Written once before the timed runs: every page is there already.
    std::vector<std::uint8_t> output(pixels + gifimport::lzw_output_room, 1);
    // A small picture's expansion takes microseconds, in which a busy core
    // or a change of clock weighs more than in a large one's: it is run for
    // a quarter of a second at least (40 runs of the largest take half a
    // second), so that its best meets about as many quiet moments.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(runs > 1 ? 250 : 0);
    long long best = std::numeric_limits<long long>::max();
    for (int i = 0; i < runs || std::chrono::steady_clock::now() < until; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t status = image.decode_lzw(output.data(), pixels, output.size());
        const auto stop = std::chrono::steady_clock::now();
        if (status != gifimport::result_ok) {
            std::fprintf(stderr, "%s: the LZW data does not decode (%d)\n", path.c_str(),
                         static_cast<int>(status));
            return 1;
        }
        best = std::min<long long>(
            best, std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::printf("%s pixels %zu codes_at %p best_ns %lld\n", name.c_str(), pixels,
                reinterpret_cast<void*>(&gifimport::expand_lzw), best);
    return 0;
}
