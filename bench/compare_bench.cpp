// Two builds of the Linux plug-in side by side, in one process, on a folder
// of GIFs: the time of one GetPictureW from memory, the two taking turns call
// by call so that a shared machine's slow stretches fall on both alike.
//
//   gifimport_compare OLD.so NEW.so DIR [ROUNDS [CALLS]]
//       per file and memory case (fresh, as a host calls it, and warm), the
//       median over ROUNDS (default 15) of NEW's time over OLD's, each the
//       best of CALLS calls (default 5) made in turns; and both builds'
//       best times in ms. Below 1 is faster.
//
// Both plug-ins load their own code; the platform library they are linked
// with is loaded once and shared, which is what a comparison of decoders
// wants.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using get_picture = int (*)(const void*, std::uint32_t, std::uint32_t, void**, void**, void*,
                            std::intptr_t);
using local_free = void* (*)(void*);

struct build {
    get_picture picture = nullptr;
    local_free free_block = nullptr;
};

bool open_build(const char* path, build& b) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    b.picture = reinterpret_cast<get_picture>(dlsym(library, "GetPictureW"));
    b.free_block = reinterpret_cast<local_free>(dlsym(library, "LocalFree"));
    return b.picture != nullptr && b.free_block != nullptr;
}

// Seconds of one decode from memory, its blocks freed after the clock stops.
double timed_decode(const build& b, const std::vector<std::uint8_t>& data, bool fresh) {
    using clock = std::chrono::steady_clock;
    if (fresh)
        malloc_trim(0);
    void* header = nullptr;
    void* pixels = nullptr;
    const auto start = clock::now();
    const int status = b.picture(data.data(), static_cast<std::uint32_t>(data.size()), 1, &header,
                                 &pixels, nullptr, 0);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    b.free_block(header);
    b.free_block(pixels);
    if (status != 0) {
        std::fprintf(stderr, "decode failed: %d\n", status);
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gifimport_compare OLD.so NEW.so DIR [ROUNDS [CALLS]]\n");
        return 2;
    }
    build builds[2];
    if (!open_build(argv[1], builds[0]) || !open_build(argv[2], builds[1]))
        return 1;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;
    const int calls = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[3]))
        if (entry.path().extension() == ".gif")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::printf("| file | memory | new / old | old ms | new ms |\n|---|---|---:|---:|---:|\n");
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(std::filesystem::file_size(path)));
        in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
        for (const bool fresh : {true, false}) {
            if (fresh) {
                mallopt(M_MMAP_MAX, 65536);
                mallopt(M_MMAP_THRESHOLD, 128 * 1024);
                mallopt(M_TRIM_THRESHOLD, 128 * 1024);
            } else {
                mallopt(M_MMAP_MAX, 0);
                mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);
            }
            for (const build& b : builds)
                timed_decode(b, data, fresh);
            std::vector<double> ratios;
            double best[2] = {1e9, 1e9};
            for (int r = 0; r < rounds; ++r) {
                double round_best[2] = {1e9, 1e9};
                for (int c = 0; c < calls; ++c)
                    for (int k = 0; k < 2; ++k)
                        round_best[k] =
                            std::min(round_best[k], timed_decode(builds[k], data, fresh));
                ratios.push_back(round_best[1] / round_best[0]);
                for (int k = 0; k < 2; ++k)
                    best[k] = std::min(best[k], round_best[k]);
            }
            std::printf("| %s | %s | %.3f | %.3f | %.3f |\n", path.stem().c_str(),
                        fresh ? "fresh" : "warm", median(ratios), best[0] * 1e3, best[1] * 1e3);
            std::fflush(stdout);
        }
    }
    return 0;
}
