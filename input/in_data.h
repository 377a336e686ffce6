// The GIF data of one request as one contiguous read-only range, whether the
// host gave a memory block or a file name with the offset of the data inside it.
//
// Ownership and lifetimes. For a memory block, `data` is the host's pointer:
// the host owns the block and keeps its `length` bytes readable for the
// length of the call; the object neither copies nor frees it. For a file,
// `data` points into the view that the member `mapped_file` owns, and stays
// readable until the in_data is destroyed. Either way, nothing that points
// into [data, data + length) may outlive the in_data: the entry points
// declare the gif_image that reads the range after it, so that it is
// destroyed first. Neither kind of range is frozen (another thread of the
// host, another writer of the file), so it is read as untrusted bytes that
// may change.
#pragma once

#include <cstdint>

#include "common/spi_object.h"
#include "input/mapped_file.h"

namespace gifimport {

// The low three bits of a request's flags.
inline constexpr std::uint32_t input_kind_mask = 7;
inline constexpr std::uint32_t input_kind_file = 0;
inline constexpr std::uint32_t input_kind_memory = 1;

class in_data : public spi_object {
  public:
    ~in_data() override;

    // `source` is a UTF-16 file name (kind 0) or the block's address (kind 1);
    // `offset_or_length` the data's offset in the file or the block's length.
    // On return a non-null `data` means the input is attached; otherwise
    // `status` says why not, and a file may still be open and mapped until
    // the destructor. A file name is read during the call only.
    void attach(const void* source, std::uint32_t offset_or_length, std::uint32_t flags);

    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    gifimport::mapped_file mapped_file;
};

}  // namespace gifimport
