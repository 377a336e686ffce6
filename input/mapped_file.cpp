/*
 * Opens a file, creates a mapping over it and maps a view, in that order: map() needs the mapping
 * handle that a successful open() leaves. A failing step reports through its return value and
 * undoes nothing. Because of that, close() tests each member against its own empty value, so it
 * can follow any partly completed sequence.
 */
#include "input/mapped_file.h"

namespace gifimport {

std::int32_t mapped_file::open(LPCWSTR name) {
    close();
    file_handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_handle == INVALID_HANDLE_VALUE)
        return 1;
    file_size = GetFileSize(file_handle, nullptr);
    // An empty file has no mapping: that is how it is refused.
    mapping_handle = CreateFileMappingA(file_handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_handle == nullptr)
        return 1;
    return 0;
}

const std::uint8_t* mapped_file::map() {
    const std::uint32_t bytes = file_size;
    if (view != nullptr) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    view =
        static_cast<const std::uint8_t*>(MapViewOfFile(mapping_handle, FILE_MAP_READ, 0, 0, bytes));
    if (view == nullptr)
        return nullptr;
    // Set only on success and not reset by close(), so a null view, not this count, tells that
    // nothing is mapped.
    view_size = bytes;
    return view;
}

void mapped_file::close() {
    if (view != nullptr) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    if (mapping_handle != nullptr) {
        CloseHandle(mapping_handle);
        mapping_handle = nullptr;
    }
    if (file_handle != INVALID_HANDLE_VALUE) {
        CloseHandle(file_handle);
        file_handle = INVALID_HANDLE_VALUE;
    }
}

}  // namespace gifimport
