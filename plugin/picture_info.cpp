// The picture information request: size and output depth, no pixel decoded.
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

// Only tests the pointer: unlike the picture request's check it clears nothing, so a request that
// fails to open leaves the host's record as it was.
result_code check_info(const PictureInfo* info) {
    return info == nullptr ? result_not_implemented : result_ok;
}

int request_info(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                 PictureInfo* info) {
    in_data input;
    gif_image image;
    const result_code opened = attach_and_open(input, image, source, offset_or_length, flags);
    if (opened != result_ok)
        return opened;
    // Reached only with the image open. Clearing the whole record zeroes the position, the
    // densities and hInfo, which nothing below sets.
    std::memset(info, 0, sizeof *info);
    info->width = image.width();
    info->height = image.height();
    // This is the depth GetPicture puts in its header, not the file's own: 3 colour bits are
    // reported as 4.
    info->colorDepth = static_cast<std::int16_t>(dib_depth(image.color_bits));
    return result_ok;
}

}  // namespace

extern "C" {

int WINAPI GetPictureInfo(LPCSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                          PictureInfo* info) {
    // A null record is refused before a file name is widened; other input meets the same check in
    // the twin.
    return through_wide_entry(
        source, flags, [&] { return check_info(info); },
        [&](LPCWSTR wide_source) {
            return GetPictureInfoW(wide_source, offset_or_length, flags, info);
        });
}

int WINAPI GetPictureInfoW(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                           PictureInfo* info) {
    const result_code checked = check_info(info);
    if (checked != result_ok)
        return checked;
    // `info` is written last, by steps that cannot throw: an exception
    // leaves it untouched.
    return without_exceptions(result_no_memory,
                              [&] { return request_info(source, offset_or_length, flags, info); });
}

}  // extern "C"
