// Feeds giflib from a byte vector in memory, for the tests and the benchmark
// that compare with it.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gif_test {

struct giflib_memory {
    const std::vector<std::uint8_t>* data;
    std::size_t at = 0;

    // DGifOpen(&memory, giflib_memory::read, &error)
    static int read(GifFileType* gif, GifByteType* out, int length) {
        auto* self = static_cast<giflib_memory*>(gif->UserData);
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length), self->data->size() - self->at);
        std::memcpy(out, self->data->data() + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
};

}  // namespace gif_test
