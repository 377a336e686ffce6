// The GIF header test: the whole of the plug-in's format recognition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifimport {

extern const char* const gif_signature;

// The number of bytes the header test looks at.
inline constexpr std::size_t header_test_size = 10;

// Returns 0 when `data` begins with "GIF87a" or "GIF89a" and a logical screen
// of non-zero width and height, 1 otherwise (also for a null pointer). Reads
// at most the first ten bytes; the caller guarantees that they are readable.
std::int32_t check_header(const std::uint8_t* data);

}  // namespace gifimport
