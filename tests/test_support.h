// Helpers shared by the tests: files in a private folder, UTF-16 names, and
// the bitmap read back as one colour index per pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace gif_test {

using bytes = std::vector<std::uint8_t>;
using wide_string = std::basic_string<WCHAR>;

wide_string wide(const std::string& utf8);

// A folder of its own for each test, removed afterwards.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::filesystem::path write(const std::string& name, const bytes& content) const;
    std::filesystem::path path(const std::string& name) const { return root_ / name; }

private:
    std::filesystem::path root_;
};

bytes read_file(const std::filesystem::path& path);

// One index per pixel, top row first, from bottom-up rows of `bits` per pixel.
bytes unpack_rows(const std::uint8_t* rows, int width, int height, int bits);

}  // namespace gif_test
