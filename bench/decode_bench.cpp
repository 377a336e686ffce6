// Decode speed of the plug-in against giflib on a folder of GIFs:
//   gifimport_bench DIR [benchmark flags]
// Each file is decoded from memory, through GetPictureW as a host calls it,
// and by giflib's DGifSlurp; both report megapixels per second.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "giflib_reader.h"
#include "plugin/exports.h"

namespace {

using bytes = std::vector<std::uint8_t>;

void decode_gifimport(benchmark::State& state, const bytes& data) {
    PictureInfo info;
    if (GetPictureInfoW(reinterpret_cast<LPCWSTR>(data.data()),
                        static_cast<std::uint32_t>(data.size()), 1, &info) != 0) {
        state.SkipWithError("GetPictureInfoW failed");
        return;
    }
    for (auto _ : state) {
        HANDLE header = nullptr, pixels = nullptr;
        const int status =
            GetPictureW(reinterpret_cast<LPCWSTR>(data.data()),
                        static_cast<std::uint32_t>(data.size()), 1, &header, &pixels, nullptr, 0);
        if (status != 0) {
            state.SkipWithError("GetPictureW failed");
            return;
        }
        LocalFree(header);
        LocalFree(pixels);
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(info.width) * info.height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void decode_giflib(benchmark::State& state, const bytes& data) {
    double megapixels = 0;
    for (auto _ : state) {
        gif_test::giflib_memory reader{&data};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, gif_test::giflib_memory::read, &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            if (gif != nullptr)
                DGifCloseFile(gif, &error);
            return;
        }
        megapixels = double(gif->SavedImages[0].ImageDesc.Width) *
                     gif->SavedImages[0].ImageDesc.Height / 1e6;
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: gifimport_bench DIR [benchmark flags]\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".gif")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    static std::vector<bytes> contents;  // alive for the benchmarks' run
    contents.reserve(files.size());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const bytes& data = contents.back();
        const std::string name = file.stem().string();
        benchmark::RegisterBenchmark(("gifimport/" + name).c_str(), decode_gifimport,
                                     std::cref(data))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("giflib/" + name).c_str(), decode_giflib, std::cref(data))
            ->Unit(benchmark::kMillisecond);
    }
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
