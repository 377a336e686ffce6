#include "input/in_data.h"

namespace gifimport {

// The member's destructor would close it too (close finds nothing left then);
// closing here keeps the release with the object whose status a request
// reports, whatever members are added after it.
in_data::~in_data() {
    mapped_file.close();
}

void in_data::attach(const void* source, std::uint32_t offset_or_length, std::uint32_t flags) {
    switch (flags & input_kind_mask) {
        case input_kind_memory:
            // A null block is refused like any null argument, rather than
            // reported as a success with no picture.
            if (source == nullptr) {
                status = result_not_implemented;
                return;
            }
            data = static_cast<const std::uint8_t*>(source);
            length = offset_or_length;
            return;
        case input_kind_file: {
            status = result_read_error;
            if (mapped_file.open(static_cast<LPCWSTR>(source)) != 0)
                return;
            data = mapped_file.map();
            if (data == nullptr)
                return;
            const std::uint32_t offset = offset_or_length;
            if (mapped_file.view_size > offset) {
                data = mapped_file.view + offset;
                length = mapped_file.view_size - offset;
                status = result_ok;
            } else {
                // The view stays held until the destructor releases it.
                data = nullptr;
                length = 0;
            }
            return;
        }
        default:
            status = result_not_implemented;
            return;
    }
}

}  // namespace gifimport
