// The Windows behaviours that the plug-in relies on, as the POSIX stand-in
// gives them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/test_hooks.h"
#include "test_support.h"

using gif_test::wide_path;

namespace {

HANDLE open_file(const std::filesystem::path& path) {
    return CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(Platform, FileHandlesAreSmallValuesAndReadsDeliverTheFile) {
    const platform_test::live_objects before = platform_test::live();
    gif_test::temp_folder folder;
    const auto path = folder.write("f.bin", {1, 2, 3, 4, 5});
    HANDLE h = open_file(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(h), 0x10000u);
    EXPECT_EQ(platform_test::live().files, before.files + 1);
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    std::uint8_t buffer[10] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buffer, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    ASSERT_TRUE(ReadFile(h, buffer + 3, 10, &read, nullptr));
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(platform_test::live(), before);
}

TEST(Platform, MissingFilesAndFoldersDoNotOpen) {
    gif_test::temp_folder folder;
    EXPECT_EQ(open_file(folder.path("missing")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_file(folder.path("")), INVALID_HANDLE_VALUE);
}

TEST(Platform, AnEmptyFileCannotBeMapped) {
    gif_test::temp_folder folder;
    HANDLE h = open_file(folder.write("empty", {}));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    CloseHandle(h);
}

TEST(Platform, ViewsMapTheFileReadOnlyAndUnmapByAddress) {
    const platform_test::live_objects before = platform_test::live();
    gif_test::temp_folder folder;
    HANDLE h = open_file(folder.write("f", {9, 8, 7, 6}));
    HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(mapping), 0x10000u);
    // The mapping keeps the file on its own.
    CloseHandle(h);
    const auto* view =
        static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 9);
    EXPECT_EQ(view[3], 6);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 5), nullptr) << "past the end";
    EXPECT_EQ(platform_test::live().views, before.views + 1);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    CloseHandle(mapping);
    EXPECT_EQ(platform_test::live(), before);
}

TEST(Platform, MovableBlocksHaveHandlesLocksAndStaleContents) {
    const platform_test::live_objects before = platform_test::live();
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 64);
    ASSERT_NE(block, nullptr);
    auto* memory = static_cast<std::uint8_t*>(LocalLock(block));
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(static_cast<void*>(memory), block) << "a handle is not the address";
    EXPECT_NE(memory[0], 0) << "blocks are not cleared";
    EXPECT_EQ(platform_test::live().local_locks, before.local_locks + 1);
    EXPECT_EQ(LocalLock(block), memory);
    EXPECT_TRUE(LocalUnlock(block));   // still locked once
    EXPECT_FALSE(LocalUnlock(block));  // now unlocked
    EXPECT_FALSE(LocalUnlock(block));  // was not locked
    EXPECT_EQ(platform_test::live().local_blocks, before.local_blocks + 1);
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(platform_test::live(), before);
}

TEST(Platform, AnsiCodePageIsUtf8AndCountsTheTerminator) {
    WCHAR out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "ab", -1, out, 8), 3);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xC3\xA9t\xC3\xA9", -1, out, 8), 4);
    EXPECT_EQ(out[0], u'\u00E9');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xF0\x9F\x98\x80", -1, out, 8), 3)
        << "a surrogate pair";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xFF", -1, out, 8), 2);
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0)
        << "no room for the terminator";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, nullptr, 0), 5) << "the size asked for";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", 2, out, 8), 2) << "no terminator";
}

TEST(Platform, InjectedFailuresHitTheNthCall) {
    platform_test::fail_call(platform_test::call::local_alloc, 2);
    HLOCAL first = LocalAlloc(LMEM_MOVEABLE, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 4), nullptr);
    HLOCAL third = LocalAlloc(LMEM_MOVEABLE, 4);
    EXPECT_NE(third, nullptr);
    platform_test::fail_call(platform_test::call::local_lock);
    EXPECT_EQ(LocalLock(first), nullptr);
    EXPECT_NE(LocalLock(first), nullptr);
    LocalUnlock(first);
    LocalFree(first);
    LocalFree(third);
    platform_test::reset_failures();
}
