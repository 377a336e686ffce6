// What only the real Windows services show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "test_support.h"

// Puts the plug-in's entry points up against real system behaviour: file sharing, the ANSI code
// page and the DLL loader. The first two tests call linked functions directly, while the last
// reaches the built DLL only through LoadLibraryW and GetProcAddress.
TEST(WindowsServices, AFileOpenForWritingElsewhereIsRefused) {
    gif_test::temp_folder folder;
    const auto name =
        gif_test::wide_path(folder.write("a.gif", gif_test::simple_gif(2, 2, 1, {0, 1, 1, 0})));
    // This handle shares both reading and writing, so it does not itself bar a reader. A later
    // open fails because its own share mode leaves out writing while a writer exists.
    HANDLE writer = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    PictureInfo info;
    EXPECT_EQ(GetPictureInfoW(name.c_str(), 0, 0, &info), gifimport::result_read_error);
    HANDLE header = nullptr, bits = nullptr;
    EXPECT_EQ(GetPictureW(name.c_str(), 0, 0, &header, &bits, nullptr, 0),
              gifimport::result_read_error);
    CloseHandle(writer);
    // The same call succeeds once the writer is closed, so the open handle and not the file's
    // content caused the refusals.
    EXPECT_EQ(GetPictureInfoW(name.c_str(), 0, 0, &info), gifimport::result_ok);
}

TEST(WindowsServices, TheAnsiCodePageHoldsLatin1) {
    // The 8-bit name tests rely on it.
    WCHAR out[4];
    // A length of -1 converts the terminator too, so one character counts as 2.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xE9", -1, out, 4), 2);
    EXPECT_EQ(out[0], 0xE9);
}

// The built DLL, export table trimmed, loads and resolves every entry point
// by name, as a host finds them.
TEST(WindowsServices, TheBuiltPluginLoadsAndResolvesItsInterface) {
    const auto path = gif_test::wide_path(gif_test::build_path(GIFIMPORT_PLUGIN_PATH));
    HMODULE plugin = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
    ASSERT_NE(plugin, nullptr);
    for (const char* name :
         {"GetPluginInfo", "GetPluginInfoW", "IsSupported", "IsSupportedW", "GetPictureInfo",
          "GetPictureInfoW", "GetPicture", "GetPictureW", "GetPreview", "GetPreviewW"}) {
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(plugin, name)), nullptr) << name;
    }
    EXPECT_EQ(GetProcAddress(plugin, "GetPreview"), GetProcAddress(plugin, "GetPreviewW"));
    for (const char* leaked : {"_Unwind_Resume", "unw_step", "_GCC_specific_handler"}) {
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(plugin, leaked)), nullptr) << leaked;
    }
    auto get_info = reinterpret_cast<decltype(&GetPluginInfo)>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "GetPluginInfo")));
    char version[8];
    // The returned 4 leaves out the terminator, which the string comparison below needs.
    EXPECT_EQ(get_info(0, version, sizeof version), 4);
    EXPECT_STREQ(version, "00IN");
    FreeLibrary(plugin);
}

// The version resource that Windows shows in the DLL's properties gives the
// version set in the CMake project, as numbers and as text.
TEST(WindowsServices, TheVersionResourceIsTheProjects) {
    const auto path = gif_test::wide_path(gif_test::build_path(GIFIMPORT_PLUGIN_PATH));
    HMODULE plugin = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
    ASSERT_NE(plugin, nullptr);
    HRSRC found = FindResourceW(plugin, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_NE(found, nullptr);
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(plugin, found)));
    ASSERT_NE(bytes, nullptr);
    const std::string resource(reinterpret_cast<const char*>(bytes), SizeofResource(plugin, found));
    FreeLibrary(plugin);

    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(GIFIMPORT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // VS_FIXEDFILEINFO: its signature, then the structure's version, then
    // the file version's high and low halves.
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    const std::size_t fixed = resource.find(signature);
    ASSERT_NE(fixed, std::string::npos);
    ASSERT_LE(fixed + 16, resource.size());
    const auto word = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, resource.data() + at, sizeof value);
        return value;
    };
    EXPECT_EQ(word(fixed + 8), major << 16 | minor);
    EXPECT_EQ(word(fixed + 12), patch << 16);
    // The strings "FileVersion" and "ProductVersion", each followed by the
    // version, in UTF-16.
    const auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        const std::size_t at = resource.find(utf16(key));
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_NE(resource.find(utf16(GIFIMPORT_VERSION) + std::string(2, '\0'), at),
                  std::string::npos)
            << key;
    }
}
