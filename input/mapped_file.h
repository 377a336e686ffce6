// A file opened read-only and mapped whole. The plug-in never reads a file
// into a buffer: only the pages the decoder touches are read.
//
// Ownership and lifetimes. The object owns the three things it acquires, the
// file handle, the mapping and the view, each from the call that acquires it
// until close() or the destructor, whichever comes first; a step that fails
// leaves what the earlier steps acquired held until then, never leaked. It
// cannot be copied, since two owners would release the same handles twice.
// `view` points into the system's mapping of the file, not into memory of
// this object: [view, view + view_size) may be read from a successful map()
// until the next map(), close() or the destruction, and not after. Those
// bytes are the file's own pages, read-only for this process. On Windows the
// share mode refuses others write access while the file is open; the POSIX
// stand-in cannot refuse it, so there another process may change the bytes
// under the view, or cut the file short, while a request runs. Readers of
// the view therefore take every value that steers them once (see gif_image).
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace gifimport {

class mapped_file {
  public:
    mapped_file() = default;
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file() { close(); }

    // 0 when the file is open and its mapping exists, 1 otherwise. What was
    // acquired before a failure stays held until close(). `name` is read
    // during the call only. Whatever was held before is released first.
    std::int32_t open(LPCWSTR name);
    // Maps the whole file: the start of the view, or null. A view mapped
    // before is released first, so pointers into it end here.
    const std::uint8_t* map();
    // Releases view, mapping and file, each only if held; idempotent. Every
    // pointer into the view ends here.
    void close();

    HANDLE file_handle = INVALID_HANDLE_VALUE;  // owned; INVALID_HANDLE_VALUE when none
    std::uint32_t file_size = 0;                // low 32 bits, as the size query reports them
    HANDLE mapping_handle = nullptr;            // owned; null when none
    const std::uint8_t* view = nullptr;         // owned view of the mapping; null when none
    std::uint32_t view_size = 0;                // bytes readable at `view`: file_size when mapped
};

}  // namespace gifimport
