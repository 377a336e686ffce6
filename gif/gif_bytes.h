// GIF numbers are unsigned 16-bit little-endian, whatever the host's byte order.
#pragma once

#include <cstdint>

namespace gifimport {

inline std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace gifimport
