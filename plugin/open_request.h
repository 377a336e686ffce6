// The first two steps of both picture requests: attach the input, then open
// the GIF stream on it.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "gif/gif_image.h"
#include "input/in_data.h"
#include "platform/win32.h"

namespace gifimport {

// Attaches `source` to `input` and opens `image` on the attached bytes:
// result_ok when the image is open, otherwise the status of the object whose
// step failed. Both objects are the caller's automatic objects, `input`
// declared before `image`: the image points into the input's bytes, so it
// must be destroyed first.
result_code attach_and_open(in_data& input, gif_image& image, LPCWSTR source,
                            std::uint32_t offset_or_length, std::uint32_t flags);

}  // namespace gifimport
