/*
 * Wraps each decoder under comparison in a call that takes a GIF held in memory, decodes it, frees
 * what the decoder allocated and reports success as a bool, so that a timing loop can treat them
 * alike. The giflib path that stops at the first image drives the library record by record through
 * a helper. Another build of the plug-in is loaded at run time and comes back as a callable of the
 * same shape.
 */
#include "decoders.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <stb_image.h>

#include <cstdio>

#include "giflib_reader.h"
#include "plugin/exports.h"
#ifdef GIFIMPORT_BENCH_HAS_WUFFS
#include "wuffs_anchor.h"
#endif

namespace gif_bench {

bool gifimport_memory(const bytes& gif) {
    HANDLE header = nullptr, pixels = nullptr;
    // The flag 1 marks the source as a buffer, with its length as the second argument, rather than
    // a path. Both handles start null, so LocalFree gets a defined value even if a failed call
    // leaves them untouched.
    const int status =
        GetPictureW(reinterpret_cast<LPCWSTR>(gif.data()), static_cast<std::uint32_t>(gif.size()),
                    1, &header, &pixels, nullptr, 0);
    LocalFree(header);
    LocalFree(pixels);
    return status == 0;
}

bool giflib_slurp(const bytes& gif) {
    return gif_test::with_giflib_slurp(gif, [](const GifFileType& file) {
        volatile const void* keep = file.SavedImages[0].RasterBits;
        (void)keep;
    });
}

namespace {

// Walks the records up to the first image and decodes only that one; a file that ends before any
// image gives false.
bool read_first_image(GifFileType* file) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(file, &record) == GIF_OK) {
        if (record == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(file, &label, &block) != GIF_OK)
                return false;
            // An extension's sub-blocks must be read to the end, where giflib sets the block to
            // null, before the next record type can be read.
            while (block != nullptr) {
                if (DGifGetExtensionNext(file, &block) != GIF_OK)
                    return false;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(file) != GIF_OK)
            return false;
        const int width = file->Image.Width;
        const int height = file->Image.Height;
        std::vector<GifPixelType> pixels(static_cast<std::size_t>(width) *
                                         static_cast<std::size_t>(height));
        // Interlaced rows arrive in four passes: for a height of 8, row 0, then 4, then 2 and 6,
        // then 1, 3, 5 and 7. Otherwise one pass takes the rows in order.
        static constexpr int first[] = {0, 4, 2, 1};
        static constexpr int step[] = {8, 8, 4, 2};
        const int passes = file->Image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = passes == 1 ? 0 : first[pass]; y < height;
                 y += passes == 1 ? 1 : step[pass]) {
                if (DGifGetLine(file,
                                pixels.data() +
                                    static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                                width) != GIF_OK) {
                    return false;
                }
            }
        }
        volatile const void* keep = pixels.data();
        (void)keep;
        return true;
    }
    return false;
}

}  // namespace

bool giflib_first_image(const bytes& gif) {
    gif_test::giflib_memory reader{&gif};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, gif_test::giflib_memory::read, &error);
    if (file == nullptr)
        return false;
    const bool read = read_first_image(file);
    DGifCloseFile(file, &error);
    return read;
}

bool stb_first_frame(const bytes& gif) {
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds.
    stbi_uc* rgba =
        stbi_load_from_memory(gif.data(), static_cast<int>(gif.size()), &w, &h, &channels, 4);
    const bool ok = rgba != nullptr;
    stbi_image_free(rgba);
    return ok;
}

bool wuffs_first_frame([[maybe_unused]] const bytes& gif) {
#ifdef GIFIMPORT_BENCH_HAS_WUFFS
    return wuffs_anchor_decode(gif.data(), gif.size()) == 0;
#else
    return false;
#endif
}

std::function<bool(const bytes&)> other_build(const char* path) {
    // RTLD_LOCAL keeps this library's GetPictureW out of the global symbol lookup, apart from the
    // bench's own. The library stays loaded because the returned callable holds addresses inside
    // it.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return {};
    }
    using get_picture =
        int (*)(const void*, std::uint32_t, std::uint32_t, void**, void**, void*, std::intptr_t);
    using local_free = void* (*)(void*);
    const auto picture = reinterpret_cast<get_picture>(dlsym(library, "GetPictureW"));
    const auto free_block = reinterpret_cast<local_free>(dlsym(library, "LocalFree"));
    if (picture == nullptr || free_block == nullptr)
        return {};
    // Blocks are released by the LocalFree of the same library that allocated them.
    return [picture, free_block](const bytes& gif) {
        void* header = nullptr;
        void* pixels = nullptr;
        const int status = picture(gif.data(), static_cast<std::uint32_t>(gif.size()), 1, &header,
                                   &pixels, nullptr, 0);
        free_block(header);
        free_block(pixels);
        return status == 0;
    };
}

}  // namespace gif_bench
