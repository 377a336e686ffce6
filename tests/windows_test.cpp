// What only the real Windows services show.
#include <gtest/gtest.h>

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
