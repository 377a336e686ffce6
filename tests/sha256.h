// SHA-256 of a byte string, as sha256sum prints it: for the checked-in
// hashes of the bitmaps that real encoders' files must give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gif_test {

std::string sha256_hex(const std::vector<std::uint8_t>& data);

}  // namespace gif_test
