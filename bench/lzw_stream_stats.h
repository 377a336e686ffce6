// What the benchmark reports of a GIF's first image besides its time: its
// size and the shape of its LZW code stream, read straight from the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gif_bench {

struct stream_stats {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t codes = 0;   // clear and end codes included
    std::size_t clears = 0;  // the leading clear code included
};

// The first image's figures, or nothing when the bytes end before its data.
std::optional<stream_stats> first_image_stats(const std::vector<std::uint8_t>& gif);

}  // namespace gif_bench
