// One decode of GIF bytes in memory by each decoder the benchmark times, every
// block the call takes freed before it returns. True when the decoder took the
// file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace gif_bench {

using bytes = std::vector<std::uint8_t>;

// GetPictureW from memory: the first image as a bitmap.
bool gifimport_memory(const bytes& gif);
// giflib's whole file (DGifSlurp): every image, as the large-file table times it.
bool giflib_slurp(const bytes& gif);
// giflib up to the first image's last row, read row by row into one block,
// interlaced rows to their places: the work the plug-in does.
bool giflib_first_image(const bytes& gif);
// stb_image's first frame as RGBA.
bool stb_first_frame(const bytes& gif);
// Wuffs' first frame as 8-bit indices; only in a bench built with Wuffs.
bool wuffs_first_frame(const bytes& gif);

// GetPictureW from memory of another build of the Linux plug-in (its
// gifimport.so), loaded beside this tree's; empty when it does not load.
std::function<bool(const bytes&)> other_build(const char* path);

// Whether this bench was built with Wuffs (GIFIMPORT_BENCH_WUFFS).
constexpr bool have_wuffs =
#ifdef GIFIMPORT_BENCH_HAS_WUFFS
    true;
#else
    false;
#endif

}  // namespace gif_bench
