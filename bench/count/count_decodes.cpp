// The program that tools/bench.sh count runs under qemu-user with the
// counting plug-in: one file, decoded from memory N times in one process.
// The difference between the counts of two runs with different N is the
// decodes' own cost, start-up and file reading taken out.
//
//   gifimport_count FILE N gifimport|giflib
//
// gifimport is GetPictureW from memory, each result freed at once: on
// Windows through the DLL beside the program (gifimport.spi, loaded by
// name, the shipped file), elsewhere through the entry points linked in.
// giflib (DGifSlurp from memory) is there where the build found it. Prints
// "NAME pixels P" on success.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/exports.h"
#if defined(GIFIMPORT_COUNT_GIFLIB)
#include <gif_lib.h>

#include "giflib_reader.h"
#endif

namespace {

using bytes = std::vector<std::uint8_t>;

struct entry_points {
    decltype(&GetPictureInfoW) picture_info = nullptr;
    decltype(&GetPictureW) picture = nullptr;
};

#if defined(_WIN32)
// The DLL named gifimport.spi in the program's own folder.
bool find_entry_points(entry_points& out) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4)
        return false;
    std::wstring dll(path, length);
    dll.erase(dll.find_last_of(L"\\/") + 1);
    dll += L"gifimport.spi";
    HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr)
        return false;
    out.picture_info =
        reinterpret_cast<decltype(&GetPictureInfoW)>(GetProcAddress(module, "GetPictureInfoW"));
    out.picture = reinterpret_cast<decltype(&GetPictureW)>(GetProcAddress(module, "GetPictureW"));
    return out.picture_info != nullptr && out.picture != nullptr;
}
#else
bool find_entry_points(entry_points& out) {
    out.picture_info = GetPictureInfoW;
    out.picture = GetPictureW;
    return true;
}
#endif

bool decode_gifimport(const entry_points& api, const bytes& data) {
    HANDLE header = nullptr, pixels = nullptr;
    const int status =
        api.picture(reinterpret_cast<LPCWSTR>(data.data()), static_cast<std::uint32_t>(data.size()),
                    1, &header, &pixels, nullptr, 0);
    LocalFree(header);
    LocalFree(pixels);
    return status == 0;
}

#if defined(GIFIMPORT_COUNT_GIFLIB)
bool decode_giflib(const bytes& data) {
    return gif_test::with_giflib_slurp(data, [](const GifFileType&) {});
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gifimport_count FILE N gifimport|giflib\n");
        return 2;
    }
    const std::string path = argv[1], which = argv[3];
    const int runs = std::atoi(argv[2]);
    std::ifstream in(path, std::ios::binary);
    const bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    entry_points api;
    PictureInfo info{};
    if (data.empty() || !find_entry_points(api) ||
        api.picture_info(reinterpret_cast<LPCWSTR>(data.data()),
                         static_cast<std::uint32_t>(data.size()), 1, &info) != 0) {
        std::fprintf(stderr, "%s: cannot read it through the plug-in\n", path.c_str());
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        bool ok = false;
        if (which == "gifimport") {
            ok = decode_gifimport(api, data);
#if defined(GIFIMPORT_COUNT_GIFLIB)
        } else if (which == "giflib") {
            ok = decode_giflib(data);
#endif
        } else {
            std::fprintf(stderr, "no decoder %s in this build\n", which.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: decode failed\n", path.c_str());
            return 1;
        }
    }
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    name = name.substr(0, name.rfind('.'));
    std::printf("%s pixels %lld\n", name.c_str(), static_cast<long long>(info.width) * info.height);
    return 0;
}
