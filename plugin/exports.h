// The plug-in's interface: the import-filter entry points ("00IN") that a
// host looks up by name. All have C linkage and undecorated names, and all
// report with the result codes of common/result.h; nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/progress_callback.h"
#include "common/result.h"
#include "platform/win32.h"

#if defined(_WIN32)
#define GIFIMPORT_EXPORT
#else
#define GIFIMPORT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The host's record for GetPictureInfo, in its 64-bit layout.
struct PictureInfo {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t x_density;
    std::uint16_t y_density;
    std::int16_t colorDepth;
    HLOCAL hInfo;
};

// Information string `index` (0 to 3) into `buffer` of `buffer_length` bytes,
// cut to fit and terminated: the number of characters stored, or 0.
GIFIMPORT_EXPORT int WINAPI GetPluginInfo(int index, LPSTR buffer, int buffer_length);
// The same in UTF-16: the number of units stored, 0, or -1 when the buffer is
// too short for the whole string.
GIFIMPORT_EXPORT int WINAPI GetPluginInfoW(int index, LPWSTR buffer, int buffer_length);

// 1 when the data begins with a GIF header this plug-in accepts, else 0.
// `source` below 0x10000 is a file handle to read from its current position;
// any other value is the address of the file's first bytes.
GIFIMPORT_EXPORT int WINAPI IsSupported(LPCSTR file_name, std::uintptr_t source);
GIFIMPORT_EXPORT int WINAPI IsSupportedW(LPCWSTR file_name, std::uintptr_t source);

// Size and output depth of the first image. Input kind flags & 7: 0 a file
// name with the data's offset, 1 a memory block with its length.
GIFIMPORT_EXPORT int WINAPI GetPictureInfo(LPCSTR source, std::uint32_t offset_or_length,
                                           std::uint32_t flags, PictureInfo* info);
GIFIMPORT_EXPORT int WINAPI GetPictureInfoW(LPCWSTR source, std::uint32_t offset_or_length,
                                            std::uint32_t flags, PictureInfo* info);

// The first image as a bitmap: *info_out receives a movable block holding the
// BITMAPINFOHEADER and palette, *bits_out one holding the rows bottom-up. The
// host owns both and frees them with LocalFree.
GIFIMPORT_EXPORT int WINAPI GetPicture(LPCSTR source, std::uint32_t offset_or_length,
                                       std::uint32_t flags, HANDLE* info_out, HANDLE* bits_out,
                                       ProgressCallback progress_callback,
                                       std::intptr_t callback_data);
GIFIMPORT_EXPORT int WINAPI GetPictureW(LPCWSTR source, std::uint32_t offset_or_length,
                                        std::uint32_t flags, HANDLE* info_out, HANDLE* bits_out,
                                        ProgressCallback progress_callback,
                                        std::intptr_t callback_data);

// Previews are not offered: every request gets -1. One function, exported
// under both names.
GIFIMPORT_EXPORT int WINAPI GetPreview(LPCSTR source, std::uint32_t offset_or_length,
                                       std::uint32_t flags, HANDLE* info_out, HANDLE* bits_out,
                                       ProgressCallback progress_callback,
                                       std::intptr_t callback_data);
GIFIMPORT_EXPORT int WINAPI GetPreviewW(LPCWSTR source, std::uint32_t offset_or_length,
                                        std::uint32_t flags, HANDLE* info_out, HANDLE* bits_out,
                                        ProgressCallback progress_callback,
                                        std::intptr_t callback_data);

}  // extern "C"

static_assert(sizeof(PictureInfo) == 32 || sizeof(void*) != 8, "the host's 64-bit layout");
static_assert(offsetof(PictureInfo, colorDepth) == 20, "the host's layout");
static_assert(offsetof(PictureInfo, hInfo) == 24 || sizeof(void*) != 8, "the host's layout");
