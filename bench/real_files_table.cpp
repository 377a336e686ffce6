/*
 * Times every decoder on every GIF below a folder and prints the results as Markdown tables. The
 * list of decoders is built first, with the plug-in at index 0, and each file's calls, times and
 * ratios follow its order, so one index means the same decoder everywhere. Files go through
 * loading, calibration, timed rounds and medians before anything is printed, and the printing
 * functions only read them. A file that one decoder refuses is left out of the tables, so all
 * columns cover the same files.
 */
#include "real_files_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoders.h"
#include "lzw_stream_stats.h"
#include "plugin/exports.h"

namespace gif_bench {

namespace {

using decode_call = std::function<bool(const bytes&)>;

struct anchor {
    const char* name;
    decode_call decode;
};

// The plug-in first, then what it is measured against.
std::vector<anchor> decoders(const char* other, const char* own) {
    // The order matters: index 1 is the anchor that the slower counts and the worst-file list use.
    // That is Wuffs when it is built in, otherwise the other build if one is given, otherwise
    // giflib.
    std::vector<anchor> out = {{"gifimport", gifimport_memory}};
    if (own != nullptr) {
        out[0].decode = other_build(own);
        // An empty list tells the caller that a requested build did not load; going on with the
        // linked code would put its times under the wrong build.
        if (!out[0].decode)
            return {};
    }
    if (have_wuffs)
        out.push_back({"Wuffs", wuffs_first_frame});
    if (other != nullptr) {
        decode_call call = other_build(other);
        if (!call)
            return {};
        out.push_back({"other build", std::move(call)});
    }
    out.push_back({"giflib", giflib_first_image});
    out.push_back({"stb_image", stb_first_frame});
    return out;
}

// Filled in stages: load sets the data and figures, calibration sets calls, the rounds fill times,
// and the medians and ratios come last.
struct file {
    std::string set;   // the folder below the bench folder
    std::string name;  // the file's stem
    bytes data;
    std::uint64_t pixels = 0;
    int depth = 0;
    stream_stats stream;
    std::vector<int> calls;                  // per decoder, calls a run
    std::vector<std::vector<double>> times;  // per decoder, seconds a call of each round
    std::vector<double> median_times;        // per decoder
    std::vector<double> ratios;  // per anchor, its time over the plug-in's, median of the rounds

    double pixels_per_clear() const {
        return stream.clears == 0 ? 0 : double(pixels) / double(stream.clears);
    }
    // pixels_per_clear gives 0 when there is no clear code, which would pass the < 16 test, hence
    // the separate check.
    bool frequent_clears() const { return stream.clears > 0 && pixels_per_clear() < 16; }
};

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The results are ignored because load has already seen each decoder accept these bytes. A steady
// clock is not set back during a run.
double seconds_of(const decode_call& decode, const bytes& data, int calls) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (int i = 0; i < calls; ++i)
        decode(data);
    return std::chrono::duration<double>(clock::now() - start).count();
}

// Reads the file and its figures; a reason when it cannot be timed with
// every decoder.
std::optional<std::string> load(const std::filesystem::path& path, file& f,
                                const std::vector<anchor>& all) {
    std::ifstream in(path, std::ios::binary);
    f.data.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
    in.read(reinterpret_cast<char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
    if (!in)
        return "unreadable";
    PictureInfo info{};
    // The file's bytes go in through the string parameter with their length beside them; a result
    // other than 0 leaves the file out.
    if (GetPictureInfoW(reinterpret_cast<LPCWSTR>(f.data.data()),
                        static_cast<std::uint32_t>(f.data.size()), 1, &info) != 0) {
        return "gifimport";
    }
    f.pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
    f.depth = info.colorDepth;
    const std::optional<stream_stats> stats = first_image_stats(f.data);
    if (!stats)
        return "no image data";
    f.stream = *stats;
    // The first refusal ends the loop, so the reason names one decoder even if several would
    // refuse.
    for (const anchor& a : all) {
        if (!a.decode(f.data))
            return std::string(a.name);
    }
    return std::nullopt;
}

struct set_row {
    std::string label;
    std::function<bool(const file&)> member;
};

// small_16x16_2c_clear_every_02 gives clear_every_02; a name without the marker gives an empty
// label.
std::string clear_label(const file& f) {
    const std::size_t at = f.name.find("clear_");
    return at == std::string::npos ? "" : f.name.substr(at);
}

// Takes the part between the first two underscores: small_16x16_2c_clear_once gives 16x16. With no
// underscore, start + 1 wraps to 0 and the second search does no harm, since the label is then
// empty anyway.
std::string size_label(const file& f) {
    const std::size_t start = f.name.find('_');
    const std::size_t end = f.name.find('_', start + 1);
    return start == std::string::npos || end == std::string::npos
               ? ""
               : f.name.substr(start + 1, end - start - 1);
}

// The sets of each folder: the whole folder, each output depth, the small
// pictures and the frequent clears; for the synthetic folder, each clear
// interval, alone and at each size.
std::vector<set_row> set_rows(const std::vector<file>& files) {
    std::vector<set_row> rows = {{"every file", [](const file&) { return true; }}};
    std::vector<std::string> sets;
    for (const file& f : files) {
        if (std::find(sets.begin(), sets.end(), f.set) == sets.end())
            sets.push_back(f.set);
    }
    for (const std::string& set : sets) {
        // The set name is captured by value, as the rows are used after this function has
        // returned. One file can belong to several rows.
        rows.push_back({set, [set](const file& f) { return f.set == set; }});
        for (const int depth : {1, 4, 8}) {
            rows.push_back(
                {set + ", " + std::to_string(depth) + "-bit output",
                 [set, depth](const file& f) { return f.set == set && f.depth == depth; }});
        }
        rows.push_back({set + ", under 1,024 pixels",
                        [set](const file& f) { return f.set == set && f.pixels < 1024; }});
        rows.push_back({set + ", a clear code every < 16 pixels",
                        [set](const file& f) { return f.set == set && f.frequent_clears(); }});
        if (set != "small")
            continue;
        std::vector<std::string> clears, sizes;
        for (const file& f : files) {
            if (f.set != set)
                continue;
            if (std::find(clears.begin(), clears.end(), clear_label(f)) == clears.end())
                clears.push_back(clear_label(f));
            if (std::find(sizes.begin(), sizes.end(), size_label(f)) == sizes.end())
                sizes.push_back(size_label(f));
        }
        // Each pairing of interval and size gets a row, whether or not a file has both; print_sets
        // drops the rows without files.
        for (const std::string& clear : clears) {
            rows.push_back({set + ", " + clear, [set, clear](const file& f) {
                                return f.set == set && clear_label(f) == clear;
                            }});
            for (const std::string& size : sizes) {
                rows.push_back(
                    {set + ", " + clear + ", " + size, [set, clear, size](const file& f) {
                         return f.set == set && clear_label(f) == clear && size_label(f) == size;
                     }});
            }
        }
    }
    return rows;
}

void print_sets(const std::vector<file>& files, const std::vector<anchor>& all) {
    std::printf(
        "Sets: each anchor's time over the plug-in's (above 1: the plug-in is faster), the\n"
        "geometric mean of the files' ratios, and of the sums of the files' times; files\n"
        "slower than the first anchor, and more than 2 %% slower\n\n| set | files |");
    for (std::size_t a = 1; a < all.size(); ++a)
        std::printf(" %s (mean) | %s (sums) |", all[a].name, all[a].name);
    std::printf(" slower than %s | > 2 %% slower |\n|---|---:|", all[1].name);
    for (std::size_t a = 1; a < all.size(); ++a)
        std::printf("---:|---:|");
    std::printf("---:|---:|\n");
    for (const set_row& row : set_rows(files)) {
        std::vector<const file*> members;
        for (const file& f : files) {
            if (row.member(f))
                members.push_back(&f);
        }
        // set_rows offers rows such as 1-bit output even where no file fits, and an empty one
        // would divide by zero below.
        if (members.empty())
            continue;
        std::printf("| %s | %zu |", row.label.c_str(), members.size());
        for (std::size_t a = 1; a < all.size(); ++a) {
            // The mean of logarithms gives opposite ratios equal weight: 2 and 0.5 average to 1,
            // not 1.25. The sums instead let the files that take longest dominate.
            double log_sum = 0, anchor_sum = 0, own_sum = 0;
            for (const file* f : members) {
                log_sum += std::log(f->ratios[a]);
                anchor_sum += f->median_times[a];
                own_sum += f->median_times[0];
            }
            std::printf(" %.3f | %.3f |", std::exp(log_sum / double(members.size())),
                        anchor_sum / own_sum);
        }
        const auto slower = std::count_if(members.begin(), members.end(),
                                          [](const file* f) { return f->ratios[1] < 1; });
        // A ratio is the anchor's time over the plug-in's, so more than 2 % slower means below 1 /
        // 1.02, about 0.980.
        const auto much_slower = std::count_if(
            members.begin(), members.end(), [](const file* f) { return f->ratios[1] < 1 / 1.02; });
        std::printf(" %td | %td |\n", slower, much_slower);
    }
    std::printf("\n");
}

void print_file_row(const file& f, const std::vector<anchor>& all) {
    std::printf("| %s/%s | %llu | %d | %zu | %.1f |", f.set.c_str(), f.name.c_str(),
                static_cast<unsigned long long>(f.pixels), f.depth, f.stream.codes,
                f.pixels_per_clear());
    for (std::size_t a = 0; a < all.size(); ++a)
        std::printf(" %.2f |", f.median_times[a] * 1e6);
    for (std::size_t a = 1; a < all.size(); ++a)
        std::printf(" %.3f |", f.ratios[a]);
    std::printf("\n");
}

void print_file_header(const std::vector<anchor>& all) {
    std::printf("| file | pixels | depth | codes | pixels a clear |");
    for (const anchor& a : all)
        std::printf(" %s µs |", a.name);
    for (std::size_t a = 1; a < all.size(); ++a)
        std::printf(" ÷ %s |", all[a].name);
    std::printf("\n|---|---:|---:|---:|---:|");
    // One cell for each decoder's time and one for each anchor's ratio: three decoders give 3 + 2
    // = 5, which is size * 2 - 1.
    for (std::size_t a = 1; a < all.size() * 2; ++a)
        std::printf("---:|");
    std::printf("\n");
}

// Time a code of the files with a clear code every two codes, where the clear
// path is nearly all the work.
void print_time_per_code(const std::vector<file>& files, const std::vector<anchor>& all) {
    std::printf(
        "Files with a clear code every 2 codes: ns a code, clear and end codes included\n\n"
        "| file | codes |");
    for (const anchor& a : all)
        std::printf(" %s |", a.name);
    std::printf("\n|---|---:|");
    for (std::size_t a = 0; a < all.size(); ++a)
        std::printf("---:|");
    std::printf("\n");
    for (const file& f : files) {
        // Relies on the names the small-GIF maker writes, where an interval below 10 is padded to
        // two digits.
        if (f.set != "small" || clear_label(f) != "clear_every_02")
            continue;
        std::printf("| %s | %zu |", f.name.c_str(), f.stream.codes);
        // A median of 5 µs over 1,000 codes prints as 5.00.
        for (std::size_t a = 0; a < all.size(); ++a)
            std::printf(" %.2f |", f.median_times[a] * 1e9 / double(f.stream.codes));
        std::printf("\n");
    }
    std::printf("\n");
}

}  // namespace

int real_files_table(const std::filesystem::path& dir, int runs, double min_seconds,
                     const char* other_build, const char* own_build) {
    const std::vector<anchor> all = decoders(other_build, own_build);
    if (all.empty())
        return 1;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // The match is case-sensitive, so a name ending in .GIF is passed over.
        if (entry.is_regular_file() && entry.path().extension() == ".gif")
            paths.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the order of timing, sets and rows
    // repeatable.
    std::sort(paths.begin(), paths.end());
    std::vector<file> files;
    std::vector<std::string> left_out;
    for (const auto& path : paths) {
        file f;
        const std::filesystem::path relative = path.lexically_relative(dir);
        // The first folder below dir names the set, however deep the file lies: icons/a/b.gif
        // belongs to icons. A file directly in dir gets an empty set name.
        f.set = relative.has_parent_path() ? relative.begin()->string() : "";
        f.name = path.stem().string();
        if (const auto reason = load(path, f, all)) {
            left_out.push_back(relative.string() + " (" + *reason + ")");
            continue;
        }
        files.push_back(std::move(f));
    }
    // The tables read index 1 without a check of their own, so at least one anchor must stand
    // beside the plug-in.
    if (files.empty() || all.size() < 2) {
        std::fprintf(stderr, "no GIF every decoder takes in %s\n", dir.c_str());
        return 1;
    }

    // Calls a run, from one timed call after a first untimed one.
    for (file& f : files) {
        for (const anchor& a : all) {
            a.decode(f.data);
            // The floor avoids a division by zero when the clock sees no time pass.
            const double once = std::max(seconds_of(a.decode, f.data, 1), 1e-8);
            // With min_seconds 0.01, a call of 40 µs gives 250 calls a run, and one of 0.5 s gives
            // the minimum of 1.
            f.calls.push_back(static_cast<int>(std::clamp(min_seconds / once, 1.0, 1e6)));
            // The rounds index times by decoder, so each decoder needs its empty list now.
            f.times.emplace_back();
        }
    }
    // Each round visits every file and decoder once instead of finishing one decoder first, so a
    // slow spell of the machine tends to fall on neighbours alike and a round's ratio compares
    // times taken close together.
    for (int r = 0; r < runs; ++r) {
        for (file& f : files) {
            for (std::size_t a = 0; a < all.size(); ++a)
                f.times[a].push_back(seconds_of(all[a].decode, f.data, f.calls[a]) / f.calls[a]);
        }
    }
    for (file& f : files) {
        for (std::size_t a = 0; a < all.size(); ++a) {
            // runs must be at least 1, or median gets an empty list.
            f.median_times.push_back(median(f.times[a]));
            // Dividing within a round before taking the median cancels slowdowns that both
            // decoders share. Plug-in times of 10, 20, 10 µs against 15, 30, 14 give 1.5, 1.5,
            // 1.4, so 1.5. Index 0 is divided by itself, which keeps ratios aligned with the
            // decoder list.
            std::vector<double> per_round;
            for (int r = 0; r < runs; ++r)
                per_round.push_back(f.times[a][static_cast<std::size_t>(r)] /
                                    f.times[0][static_cast<std::size_t>(r)]);
            f.ratios.push_back(median(per_round));
        }
    }

    std::printf(
        "%zu files; per file the median of %d runs of at least %.4f s, each decoder of\n"
        "each file once a round; ratios are the medians of each round's\n\n",
        files.size(), runs, min_seconds);
    if (!left_out.empty()) {
        std::printf("Left out, with the first decoder that refused them (%zu):", left_out.size());
        for (const std::string& name : left_out)
            std::printf(" %s;", name.c_str());
        std::printf("\n\n");
    }
    print_sets(files, all);
    print_time_per_code(files, all);

    // Pointers into files stay valid because the vector no longer changes.
    std::vector<const file*> order;
    for (const file& f : files)
        order.push_back(&f);
    // Lowest ratio first, which is where the plug-in does worst; ties keep path order.
    std::stable_sort(order.begin(), order.end(),
                     [](const file* a, const file* b) { return a->ratios[1] < b->ratios[1]; });
    std::printf("The 20 files where the plug-in is slowest against %s\n\n", all[1].name);
    print_file_header(all);
    for (std::size_t i = 0; i < std::min<std::size_t>(20, order.size()); ++i)
        print_file_row(*order[i], all);
    std::printf("\nEvery file\n\n");
    print_file_header(all);
    for (const file& f : files)
        print_file_row(f, all);
    return 0;
}

}  // namespace gif_bench
