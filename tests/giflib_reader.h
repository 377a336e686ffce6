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

// giflib's whole decoding of `data` (DGifSlurp, which undoes interlacing):
// `use` sees the decoded file when giflib takes it and it holds an image.
// False when giflib refuses it.
template <typename Use>
bool with_giflib_slurp(const std::vector<std::uint8_t>& data, Use&& use) {
    giflib_memory reader{&data};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, giflib_memory::read, &error);
    if (gif == nullptr)
        return false;
    const bool slurped = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (slurped)
        use(*gif);
    DGifCloseFile(gif, &error);
    return slurped;
}

// The first image as giflib decodes it.
struct reference_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // top row first
    std::vector<std::uint8_t> palette;  // RGB triples of the colour map in force
};

inline bool giflib_first_image(const std::vector<std::uint8_t>& data, reference_image& out) {
    return with_giflib_slurp(data, [&](const GifFileType& gif) {
        const SavedImage& image = gif.SavedImages[0];
        out.width = image.ImageDesc.Width;
        out.height = image.ImageDesc.Height;
        out.indices.assign(image.RasterBits, image.RasterBits + out.width * out.height);
        const ColorMapObject* map =
            image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif.SColorMap;
        for (int i = 0; i < map->ColorCount; ++i) {
            out.palette.insert(out.palette.end(),
                               {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        }
    });
}

}  // namespace gif_test
