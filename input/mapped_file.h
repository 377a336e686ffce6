// A file opened read-only and mapped whole. The plug-in never reads a file
// into a buffer: only the pages the decoder touches are read.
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
    // acquired before a failure stays held until close().
    std::int32_t open(LPCWSTR name);
    // Maps the whole file: the start of the view, or null.
    const std::uint8_t* map();
    // Releases view, mapping and file, each only if held; idempotent.
    void close();

    HANDLE file_handle = INVALID_HANDLE_VALUE;
    std::uint32_t file_size = 0;  // low 32 bits, as the size query reports them
    HANDLE mapping_handle = nullptr;
    const std::uint8_t* view = nullptr;
    std::uint32_t view_size = 0;
};

}  // namespace gifimport
