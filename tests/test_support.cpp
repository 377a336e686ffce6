/*
 * Helpers for the tests: path and text conversion, files on disk, a counting callback, and views
 * of decoded pixels and of memory in use. Names come in as UTF-8 and become paths through char8_t
 * strings, so the platform's narrow encoding plays no part. A temp_folder owns its directory for
 * its lifetime, so a path from write() is good only while that object lives.
 */
#include "test_support.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <random>

#include "common/dib.h"
#include "common/utf16.h"

namespace gif_test {

wide_string wide(const std::string& utf8) {
    return gifimport::utf16_from_utf8(utf8);
}

std::filesystem::path build_path(const char* utf8) {
    const std::string text(utf8);
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

wide_string wide_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring name = path.wstring();
    return wide_string(name.begin(), name.end());
#else
    return wide(path.string());  // narrow names are UTF-8 here
#endif
}

std::string ansi_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring name = path.wstring();
    // A source length of -1 counts the terminating null too: "a.gif" gives 6, and pop_back takes
    // the null off again.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.pop_back();
    return out;
#else
    return path.string();
#endif
}

temp_folder::temp_folder() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("gifimport-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
}

temp_folder::~temp_folder() {
    // The overload with an error code reports a failed removal without throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path temp_folder::write(const std::string& name, const bytes& content) const {
    const std::u8string utf8(reinterpret_cast<const char8_t*>(name.data()), name.size());
    const std::filesystem::path file = root_ / std::filesystem::path(utf8);
    // Binary mode keeps Windows from writing each 0x0A byte as CR LF.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    return file;
}

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `data` carries the address of the caller's int, which must outlive every call.
int WINAPI count_and_ask_to_stop(int, int, std::intptr_t data) {
    ++*reinterpret_cast<int*>(data);
    return 1;
}

bytes unpack_rows(const std::uint8_t* rows, int width, int height, int bits) {
    const std::uint32_t stride =
        gifimport::dib_stride(static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(width));
    bytes out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The rows lie bottom-up: with height 5, y = 0 reads stored row 4, so `out` runs from the
        // top down.
        const std::uint8_t* row = rows + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            switch (bits) {
                case 8:
                    out.push_back(row[x]);
                    break;
                case 4:
                    // The left pixel of a pair is the high half: x = 5 is the low half of byte 2.
                    out.push_back((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
                    break;
                default:
                    // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
                    out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
                    break;
            }
        }
    }
    return out;
}

#ifndef _WIN32
std::size_t resident_pages(const void* start, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // mincore wants a page-aligned start, so the span grows by the bytes skipped back over. With
    // 4096-byte pages, 4096 bytes starting 100 into a page span 4196 bytes, hence two pages.
    const auto first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const std::size_t span = size + (reinterpret_cast<std::uintptr_t>(start) - first);
    std::vector<unsigned char> resident((span + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(first), span, resident.data()) != 0)
        ADD_FAILURE() << "mincore failed";
    std::size_t in_memory = 0;
    // Only the lowest bit of each entry tells residency; the others are reserved.
    for (unsigned char r : resident)
        in_memory += r & 1;
    return in_memory;
}
#endif

}  // namespace gif_test
