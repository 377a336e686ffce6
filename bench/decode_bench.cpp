// Decode speed of the plug-in beside giflib and stb_image on a folder of GIFs.
//
//   gifimport_bench table DIR [RUNS [SECONDS]]
//       per file, the median of RUNS runs (default 7) of at least SECONDS
//       each (default 0.05), all cases of all files taking turns round by
//       round: GetPictureW from memory and from the file, giflib (DGifSlurp),
//       stb_image (first frame to RGBA) and, in a bench built with it, Wuffs
//       (first frame to indices), in MPix/s; first with fresh
//       memory, as a host calls it (every large block new from the system
//       and returned to it), with the time to first-touch one fresh block of
//       the bitmap's size beside it; then with warm memory (blocks reused
//       from call to call). Files named scale_* are also reported as time
//       per pixel against the smallest of them. Ratios, the fresh call's
//       time over the warm one's and the growth across sizes are taken
//       within each round, then their median.
//   gifimport_bench peak FILE gifimport|giflib|stb
//       one decode from memory in this fresh process, over the baseline with
//       the file read, in KiB: the growth of the maximum resident set, the
//       minor faults during the call as pages, and the bitmap's size. Max RSS
//       moves in coarse steps; the faults count each page the call first
//       maps, to the page, but a page read before it is written counts twice
//       and blocks freed during the call add up rather than overlap, so for
//       the call's own memory they are an upper bound.
//   gifimport_bench real DIR [RUNS [SECONDS [OTHER.so [OWN.so]]]]
//       the real files and the small ones in DIR's folders: per file, the
//       median of RUNS runs (default 7) of at least SECONDS each (default
//       0.002) of the plug-in and each anchor, all of each file taking turns
//       round by round, with warm memory; ratios per file and per set
//       (real_files_table.h). With OTHER.so, another build of the Linux
//       plug-in is one more anchor; with OWN.so, this tree's is timed from
//       it.
//   gifimport_bench once FILE
//       one GetPictureW from memory, for instruction counts of that call alone
//       (valgrind --tool=callgrind --toggle-collect=GetPictureW).
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/dib.h"
#include "decoders.h"
#include "plugin/exports.h"
#include "real_files_table.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Large blocks from the system on every call and back to it on free, or kept
// by the allocator and reused. The allocator's defaults move between the two
// (its mmap threshold grows as blocks are freed); each case sets one.
void fresh_memory() {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // fixed, so it no longer adapts
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void warm_memory() {
    mallopt(M_MMAP_MAX, 0);                 // every block from the heap
    mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);  // and the heap never given back
}

struct picture {
    std::string name;
    std::u16string wide_path;
    bytes data;
    int width = 0;
    int height = 0;
    std::size_t bitmap_bytes = 0;
    double megapixels() const { return double(width) * height / 1e6; }
};

// One GetPictureW, its blocks freed at once.
bool decode_gifimport(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags) {
    HANDLE header = nullptr, pixels = nullptr;
    const int status = GetPictureW(source, offset_or_length, flags, &header, &pixels, nullptr, 0);
    LocalFree(header);
    LocalFree(pixels);
    return status == 0;
}

bool decode_gifimport_memory(const picture& p) {
    return gif_bench::gifimport_memory(p.data);
}

bool decode_gifimport_file(const picture& p) {
    return decode_gifimport(reinterpret_cast<LPCWSTR>(p.wide_path.c_str()), 0, 0);
}

bool decode_giflib(const picture& p) {
    return gif_bench::giflib_slurp(p.data);
}

bool decode_stb(const picture& p) {
    return gif_bench::stb_first_frame(p.data);
}

bool decode_wuffs(const picture& p) {
    return gif_bench::wuffs_first_frame(p.data);
}

// The floor a fresh bitmap costs: one block of its size, new from the
// system, one byte written per page.
bool touch_fresh_block(const picture& p) {
    auto* block = static_cast<volatile std::uint8_t*>(std::malloc(p.bitmap_bytes));
    if (block == nullptr)
        return false;
    for (std::size_t i = 0; i < p.bitmap_bytes; i += 4096)
        block[i] = 1;
    std::free(const_cast<std::uint8_t*>(block));
    return true;
}

using decoder = bool (*)(const picture&);

// One run: the call repeated for at least `min_seconds` after one untimed
// call; seconds per call. With fresh memory, the allocator gives every free
// page back to the system before each call, untimed: a large block freed in
// the middle of the heap, which no threshold sends back, would otherwise be
// handed out again with its pages in memory.
double one_run(decoder decode, const picture& p, double min_seconds, bool fresh) {
    using clock = std::chrono::steady_clock;
    if (!decode(p)) {
        std::fprintf(stderr, "%s: decode failed\n", p.name.c_str());
        std::exit(1);
    }
    int calls = 0;
    double elapsed = 0;
    do {
        if (fresh)
            malloc_trim(0);
        const auto start = clock::now();
        decode(p);
        elapsed += std::chrono::duration<double>(clock::now() - start).count();
        ++calls;
    } while (elapsed < min_seconds);
    return elapsed / calls;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool load(const std::filesystem::path& path, picture& p) {
    // Read at its size in one block, so that no larger transient block
    // raises the baseline of the peak measurement.
    std::ifstream in(path, std::ios::binary);
    p.data.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
    in.read(reinterpret_cast<char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    if (!in)
        return false;
    p.name = path.stem().string();
    const std::string narrow = path.string();
    p.wide_path.assign(narrow.begin(), narrow.end());  // the corpus names are ASCII
    PictureInfo info;
    if (GetPictureInfoW(reinterpret_cast<LPCWSTR>(p.data.data()),
                        static_cast<std::uint32_t>(p.data.size()), 1, &info) != 0) {
        return false;
    }
    p.width = info.width;
    p.height = info.height;
    p.bitmap_bytes = std::size_t{gifimport::dib_stride(static_cast<std::uint32_t>(info.colorDepth),
                                                       static_cast<std::uint32_t>(info.width))} *
                     static_cast<std::size_t>(info.height);
    return true;
}

// Seconds per call of each case, one value per round.
struct timings {
    std::vector<double> memory, file, giflib, stb, wuffs, floor;
};

// The median over the rounds of f(round): a figure that compares two cases
// is taken round by round, from runs made seconds apart, so that the drift
// of a shared machine between rounds cancels out of it.
template <typename F>
double per_round(int runs, F f) {
    std::vector<double> values;
    for (int r = 0; r < runs; ++r)
        values.push_back(f(static_cast<std::size_t>(r)));
    return median(values);
}

// Every case of every file, fresh and warm, runs once in each round, so that
// a slow stretch of a shared machine falls on all of them alike.
void measure(const std::vector<picture>& pictures, int runs, double min_seconds,
             std::vector<timings>& fresh, std::vector<timings>& warm) {
    struct measured_case {
        const picture* p;
        decoder decode;
        bool fresh;
        std::vector<double>* runs;
    };
    std::vector<measured_case> cases;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const picture* p = &pictures[i];
        timings& f = fresh[i];
        timings& w = warm[i];
        const std::vector<measured_case> of_file = {
            {p, decode_gifimport_memory, true, &f.memory},
            {p, decode_gifimport_file, true, &f.file},
            {p, decode_giflib, true, &f.giflib},
            {p, decode_stb, true, &f.stb},
            {p, touch_fresh_block, true, &f.floor},
            {p, decode_gifimport_memory, false, &w.memory},
            {p, decode_gifimport_file, false, &w.file},
            {p, decode_giflib, false, &w.giflib},
            {p, decode_stb, false, &w.stb},
        };
        cases.insert(cases.end(), of_file.begin(), of_file.end());
        if (gif_bench::have_wuffs) {
            cases.push_back({p, decode_wuffs, true, &f.wuffs});
            cases.push_back({p, decode_wuffs, false, &w.wuffs});
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (measured_case& c : cases) {
            c.fresh ? fresh_memory() : warm_memory();
            c.runs->push_back(one_run(c.decode, *c.p, min_seconds, c.fresh));
        }
    }
}

int table(const std::filesystem::path& dir, int runs, double min_seconds) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".gif")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<picture> pictures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!load(files[i], pictures[i])) {
            std::fprintf(stderr, "%s: not a picture the plug-in reads\n", files[i].c_str());
            return 1;
        }
    }
    std::vector<timings> fresh(files.size()), warm(files.size());
    measure(pictures, runs, min_seconds, fresh, warm);

    const auto rate = [](const picture& p, const std::vector<double>& seconds) {
        return p.megapixels() / median(seconds);
    };
    const auto ratio = [&](const std::vector<double>& slower, const std::vector<double>& faster) {
        return per_round(runs, [&](std::size_t r) { return slower[r] / faster[r]; });
    };
    std::printf(
        "medians of %d runs of at least %.2f s each; MPix/s; ratios (as speed-ups) and\n"
        "differences are medians of the figures of each round\n\n",
        runs, min_seconds);
    for (bool is_fresh : {true, false}) {
        std::printf("%s memory%s\n\n", is_fresh ? "Fresh" : "Warm",
                    is_fresh ? " (every large block new from the system)" : " (blocks reused)");
        std::printf(
            "| file | MPix | GetPicture memory | GetPicture file | giflib | stb_image | "
            "/ giflib | / stb_image |%s%s\n",
            gif_bench::have_wuffs ? " Wuffs | / Wuffs |" : "",
            is_fresh ? " touch floor ms | fresh - warm ms | limit ms (1.1 floor) |" : "");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---:|%s%s\n",
                    gif_bench::have_wuffs ? "---:|---:|" : "", is_fresh ? "---:|---:|---:|" : "");
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const picture& p = pictures[i];
            const timings& t = is_fresh ? fresh[i] : warm[i];
            std::printf("| %s | %.3f | %.1f | %.1f | %.1f | %.1f | %.2fx | %.2fx |", p.name.c_str(),
                        p.megapixels(), rate(p, t.memory), rate(p, t.file), rate(p, t.giflib),
                        rate(p, t.stb), ratio(t.giflib, t.memory), ratio(t.stb, t.memory));
            if (gif_bench::have_wuffs)
                std::printf(" %.1f | %.2fx |", rate(p, t.wuffs), ratio(t.wuffs, t.memory));
            if (is_fresh) {
                const double extra =
                    per_round(runs, [&](std::size_t r) { return t.memory[r] - warm[i].memory[r]; });
                const double floor = median(t.floor);
                std::printf(" %.3f | %.3f | %.3f |", floor * 1e3, extra * 1e3, 1.1 * floor * 1e3);
            }
            std::printf("\n");
        }
        std::printf("\n");
    }

    // The same content at several sizes: time per pixel against the smallest.
    std::vector<std::size_t> scaled;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].name.rfind("scale_", 0) == 0)
            scaled.push_back(i);
    }
    std::sort(scaled.begin(), scaled.end(), [&](std::size_t a, std::size_t b) {
        return pictures[a].megapixels() < pictures[b].megapixels();
    });
    if (!scaled.empty()) {
        const auto per_pixel = [&](std::size_t i, double seconds) {
            return seconds * 1e9 / (pictures[i].megapixels() * 1e6);
        };
        const auto growth = [&](std::size_t i, const std::vector<timings>& t) {
            const std::size_t smallest = scaled[0];
            return per_round(runs,
                             [&](std::size_t r) {
                                 return per_pixel(i, t[i].memory[r]) /
                                        per_pixel(smallest, t[smallest].memory[r]);
                             }) -
                   1;
        };
        std::printf("Scaling, GetPicture from memory\n\n");
        std::printf(
            "| file | MPix | fresh ns/pixel | against the smallest | warm ns/pixel | "
            "against the smallest |\n|---|---:|---:|---:|---:|---:|\n");
        for (std::size_t i : scaled) {
            std::printf("| %s | %.3f | %.2f | %+.1f %% | %.2f | %+.1f %% |\n",
                        pictures[i].name.c_str(), pictures[i].megapixels(),
                        per_pixel(i, median(fresh[i].memory)), growth(i, fresh) * 100,
                        per_pixel(i, median(warm[i].memory)), growth(i, warm) * 100);
        }
        std::printf("\n");
    }
    return 0;
}

rusage usage_now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

int peak(const std::filesystem::path& path, const std::string& which) {
    picture p;
    if (!load(path, p))
        return 1;
    decoder d = which == "gifimport" ? decode_gifimport_memory
                : which == "giflib"  ? decode_giflib
                : which == "stb"     ? decode_stb
                                     : nullptr;
    if (d == nullptr)
        return 2;
    fresh_memory();
    const rusage before = usage_now();
    if (!d(p))
        return 1;
    const rusage after = usage_now();
    // Max RSS moves in coarse steps; minor faults count pages one by one.
    const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    std::printf("%s %s peak_kib %ld faulted_kib %ld bitmap_kib %zu\n", p.name.c_str(),
                which.c_str(), after.ru_maxrss - before.ru_maxrss,
                (after.ru_minflt - before.ru_minflt) * page_kib, p.bitmap_bytes / 1024);
    return 0;
}

int once(const std::filesystem::path& path) {
    picture p;
    if (!load(path, p))
        return 1;
    fresh_memory();
    if (!decode_gifimport_memory(p))
        return 1;
    std::printf("%s pixels %lld\n", p.name.c_str(), static_cast<long long>(p.width) * p.height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "table" && argc >= 3 && std::filesystem::is_directory(argv[2])) {
        const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
        const double seconds = argc > 4 ? std::atof(argv[4]) : 0.05;
        return table(argv[2], std::max(runs, 1), seconds);
    }
    if (command == "real" && argc >= 3 && std::filesystem::is_directory(argv[2])) {
        const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
        const double seconds = argc > 4 ? std::atof(argv[4]) : 0.002;
        warm_memory();
        return gif_bench::real_files_table(argv[2], std::max(runs, 1), seconds,
                                           argc > 5 ? argv[5] : nullptr,
                                           argc > 6 ? argv[6] : nullptr);
    }
    if (command == "peak" && argc == 4)
        return peak(argv[2], argv[3]);
    if (command == "once" && argc == 3)
        return once(argv[2]);
    std::fprintf(stderr,
                 "usage: gifimport_bench table DIR [RUNS [SECONDS]]\n"
                 "       gifimport_bench real DIR [RUNS [SECONDS [OTHER.so [OWN.so]]]]\n"
                 "       gifimport_bench peak FILE gifimport|giflib|stb\n"
                 "       gifimport_bench once FILE\n");
    return 2;
}
