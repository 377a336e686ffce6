// The benchmark of real files: the GIFs that packages ship and the small
// synthetic ones, each timed with the plug-in and with every anchor.
#pragma once

#include <filesystem>

namespace gif_bench {

// Per file, the median of `runs` runs of at least `min_seconds` each, every
// decoder of every file once a round; then the tables of the sets (by output
// depth, size and clear codes), the worst files and every file. The folders
// below `dir` name the sets: the synthetic files are in `small`.
int real_files_table(const std::filesystem::path& dir, int runs, double min_seconds);

}  // namespace gif_bench
