// The stand-in's handles have kinds, as Windows' have: a mapping handle
// given where a file handle is due, or the other way round, is refused, and
// never reaches the descriptor it holds.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "test_support.h"

namespace {

class HandleKinds : public gif_test::leak_checked_test {};

TEST_F(HandleKinds, EachServiceTakesOnlyItsOwnKind) {
    gif_test::temp_folder folder;
    const auto name = gif_test::wide_path(folder.write("a.bin", gif_test::bytes(64, 7)));
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);

    // A mapping where a file is due.
    char buffer[8] = {};
    DWORD read = 99;
    EXPECT_FALSE(ReadFile(mapping, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 99u);
    EXPECT_EQ(GetFileSize(mapping, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(CreateFileMappingA(mapping, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    // A file where a mapping is due, with the size of the file given.
    EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 64), nullptr);
    // Each of its own kind works.
    EXPECT_EQ(GetFileSize(file, nullptr), 64u);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<const unsigned char*>(view)[63], 7);

    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
