/*
 * Checks the signature, version and screen size in byte order, returning 1 at the first mismatch.
 */
#include "gif/header.h"

#include <cstring>

#include "gif/gif_bytes.h"

namespace gifimport {

const char* const gif_signature = "GIF8";

std::int32_t check_header(const std::uint8_t* data) {
    if (data == nullptr)
        return 1;
    // 4, without the terminator, so data[4] is left to the next test.
    const std::size_t signature_length = std::strlen(gif_signature);
    if (std::memcmp(data, gif_signature, signature_length) != 0)
        return 1;
    if (data[4] != '7' && data[4] != '9')
        return 1;
    if (data[5] != 'a')
        return 1;
    // Both bytes count: 00 01 reads as 256 and passes.
    if (read_u16(data + 6) == 0)
        return 1;
    if (read_u16(data + 8) == 0)
        return 1;
    return 0;
}

}  // namespace gifimport
