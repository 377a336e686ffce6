// The picture request: the first image as a bitmap in two movable blocks that
// the host owns once they are handed over.
#include <cstring>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "input/in_data.h"
#include "plugin/exception_barrier.h"
#include "plugin/exports.h"
#include "plugin/file_name_bridge.h"
#include "plugin/open_request.h"

using namespace gifimport;

namespace {

constexpr std::uint32_t header_size = sizeof(BITMAPINFOHEADER);

// The two blocks of one request until they are handed over; on any other way
// out they are unlocked and freed.
class host_blocks {
  public:
    host_blocks() = default;
    host_blocks(const host_blocks&) = delete;
    host_blocks& operator=(const host_blocks&) = delete;
    ~host_blocks() {
        release(pixels_, pixels_locked_);
        release(header_, header_locked_);
    }

    // Each handle goes into its member before the next step, so a failure halfway leaves the
    // destructor whatever there is to free. A failed allocation gives result_no_memory, a failed
    // lock result_memory_error. The two memory pointers may be used only after result_ok and until
    // hand_over.
    result_code allocate(SIZE_T pixel_bytes, SIZE_T header_bytes) {
        pixels_ = LocalAlloc(LMEM_MOVEABLE, pixel_bytes);
        if (pixels_ == nullptr)
            return result_no_memory;
        header_ = LocalAlloc(LMEM_MOVEABLE, header_bytes);
        if (header_ == nullptr)
            return result_no_memory;
        pixel_memory = static_cast<std::uint8_t*>(LocalLock(pixels_));
        if (pixel_memory == nullptr)
            return result_memory_error;
        // Set only once the lock has succeeded: release must not unlock a block that was never
        // locked.
        pixels_locked_ = true;
        header_memory = static_cast<std::uint8_t*>(LocalLock(header_));
        if (header_memory == nullptr)
            return result_memory_error;
        header_locked_ = true;
        return result_ok;
    }

    // Needs a successful allocate. Each block is unlocked before the host gets its handle, and its
    // member is then nulled, so the destructor finds nothing left to free and the host is the one
    // owner.
    void hand_over(HANDLE* info_out, HANDLE* bits_out) {
        LocalUnlock(header_);
        header_locked_ = false;
        *info_out = header_;
        header_ = nullptr;
        LocalUnlock(pixels_);
        pixels_locked_ = false;
        *bits_out = pixels_;
        pixels_ = nullptr;
    }

    std::uint8_t* pixel_memory = nullptr;
    std::uint8_t* header_memory = nullptr;

  private:
    // A null handle means never allocated or already handed over, and is skipped.
    static void release(HLOCAL block, bool locked) {
        if (block == nullptr)
            return;
        if (locked)
            LocalUnlock(block);
        LocalFree(block);
    }

    HLOCAL pixels_ = nullptr;
    HLOCAL header_ = nullptr;
    bool pixels_locked_ = false;
    bool header_locked_ = false;
};

// Refuses null output pointers, writing nothing; otherwise sets both
// handles to null, as every failure leaves them.
result_code check_outputs(HANDLE* info_out, HANDLE* bits_out) {
    // Both pointers are tested before either is written, so a call with one good pointer leaves
    // its handle as it was.
    if (info_out == nullptr || bits_out == nullptr)
        return result_not_implemented;
    *bits_out = nullptr;
    *info_out = nullptr;
    return result_ok;
}

// Opens and checks the image, allocates, decodes into the locked block, and hands over last. An
// earlier return leaves the host's handles null, and the destructors clean up in reverse order:
// blocks, image, input.
int request_picture(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                    HANDLE* info_out, HANDLE* bits_out, ProgressCallback progress_callback,
                    std::intptr_t callback_data) {
    in_data input;
    gif_image image;
    const result_code opened = attach_and_open(input, image, source, offset_or_length, flags);
    if (opened != result_ok)
        return opened;
    if (image.check_image_data() != 0)
        return result_broken_data;

    // The output may be deeper than the image: 5 colour bits give depth 8, and at width 5 a stride
    // of 8 bytes, so 10 rows take 80.
    const int bits = dib_depth(image.color_bits);
    const std::uint32_t stride = dib_stride(static_cast<std::uint32_t>(bits), image.width());
    // 65,536 bytes times 65,535 rows still fits 32 bits.
    const std::uint32_t pixel_bytes = stride * image.height();

    host_blocks blocks;
    const result_code allocated = blocks.allocate(pixel_bytes, dib_header_size(bits));
    if (allocated != result_ok)
        return allocated;

    // Rows go straight into the locked pixel block; if decoding fails, the block is freed without
    // the host having seen it.
    if (image.decode(blocks.pixel_memory, progress_callback, callback_data) != 0) {
        return image.status;
    }

    BITMAPINFOHEADER header;
    // Fields not set below stay zero. For BI_RGB a zero biClrUsed means the full palette of the
    // depth, 256 entries at 8 bits, which dib_header_size made room for: 40 + 256 * 4 = 1064
    // bytes.
    std::memset(&header, 0, sizeof header);
    header.biSize = header_size;
    header.biWidth = image.width();
    header.biHeight = image.height();
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biCompression = BI_RGB;
    std::memcpy(blocks.header_memory, &header, sizeof header);
    image.convert_palette(reinterpret_cast<RGBQUAD*>(blocks.header_memory + header_size));

    blocks.hand_over(info_out, bits_out);
    return result_ok;
}

}  // namespace

extern "C" {

int WINAPI GetPicture(LPCSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                      HANDLE* info_out, HANDLE* bits_out, ProgressCallback progress_callback,
                      std::intptr_t callback_data) {
    // For a file name the outputs are checked twice, before the name is widened and again in
    // GetPictureW, which merely nulls the same handles once more.
    return through_wide_entry(
        source, flags, [&] { return check_outputs(info_out, bits_out); },
        [&](LPCWSTR wide_source) {
            return GetPictureW(wide_source, offset_or_length, flags, info_out, bits_out,
                               progress_callback, callback_data);
        });
}

int WINAPI GetPictureW(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                       HANDLE* info_out, HANDLE* bits_out, ProgressCallback progress_callback,
                       std::intptr_t callback_data) {
    const result_code checked = check_outputs(info_out, bits_out);
    if (checked != result_ok)
        return checked;
    // The blocks are handed over last, by a step that cannot throw, so an
    // exception always leaves both handles null and both blocks freed.
    return without_exceptions(result_no_memory, [&] {
        return request_picture(source, offset_or_length, flags, info_out, bits_out,
                               progress_callback, callback_data);
    });
}

}  // extern "C"
