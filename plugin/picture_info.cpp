// The picture information request: size and output depth, no pixel decoded.
#include <cstring>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "input/in_data.h"
#include "plugin/exception_barrier.h"
#include "plugin/exports.h"
#include "plugin/file_name_bridge.h"

using namespace gifimport;

namespace {

int request_info(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                 PictureInfo* info) {
    in_data input;
    input.attach(source, offset_or_length, flags);
    if (input.data == nullptr)
        return input.status;

    gif_image image;
    if (image.open(input.data, input.length) != 0)
        return image.status;
    std::memset(info, 0, sizeof *info);
    info->width = image.width();
    info->height = image.height();
    info->colorDepth = static_cast<std::int16_t>(dib_depth(image.color_bits));
    return result_ok;
}

}  // namespace

extern "C" {

int WINAPI GetPictureInfo(LPCSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                          PictureInfo* info) {
    if ((flags & input_kind_mask) != input_kind_file) {
        return GetPictureInfoW(reinterpret_cast<LPCWSTR>(source), offset_or_length, flags, info);
    }
    if (info == nullptr)
        return result_not_implemented;
    return without_exceptions(result_no_memory, [&] {
        wide_path name;
        if (!widen_file_name(source, name))
            return result_read_error;
        return GetPictureInfoW(name, offset_or_length, flags, info);
    });
}

int WINAPI GetPictureInfoW(LPCWSTR source, std::uint32_t offset_or_length, std::uint32_t flags,
                           PictureInfo* info) {
    if (info == nullptr)
        return result_not_implemented;
    // `info` is written last, by steps that cannot throw: an exception
    // leaves it untouched.
    return without_exceptions(result_no_memory,
                              [&] { return request_info(source, offset_or_length, flags, info); });
}

}  // extern "C"
