/*
 * Runs attach, then open, stopping at the first failure: a failed attach shows as null data, a
 * failed open as nonzero.
 */
#include "plugin/open_request.h"

namespace gifimport {

result_code attach_and_open(in_data& input, gif_image& image, LPCWSTR source,
                            std::uint32_t offset_or_length, std::uint32_t flags) {
    input.attach(source, offset_or_length, flags);
    if (input.data == nullptr)
        return input.status;
    if (image.open(input.data, input.length) != 0)
        return image.status;
    return result_ok;
}

}  // namespace gifimport
