// The benchmark of real files: the GIFs that packages ship and the small
// synthetic ones, each timed with the plug-in and with every anchor.
#pragma once

#include <filesystem>

namespace gif_bench {

// Per file, the median of `runs` runs of at least `min_seconds` each, every
// decoder of every file once a round; then the tables of the sets (by output
// depth, size and clear codes), the worst files and every file. The folders
// below `dir` name the sets: the synthetic files are in `small`. With
// `other_build` (a gifimport.so), that build is timed as one more anchor;
// with `own_build` too, the plug-in is this tree's gifimport.so rather than
// the code linked in, so that both builds are called alike.
int real_files_table(const std::filesystem::path& dir, int runs, double min_seconds,
                     const char* other_build, const char* own_build);

}  // namespace gif_bench
