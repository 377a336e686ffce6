// The Windows behaviours that the plug-in relies on, as the POSIX stand-in
// gives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include "common/utf16.h"
#include "failing_new.h"
#include "gif_writer.h"
#include "platform/test_hooks.h"
#include "plugin/exports.h"
#include "test_support.h"

using gif_test::wide_path;

namespace {

HANDLE open_file(const std::filesystem::path& path) {
    return CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What MultiByteToWideChar makes of `length` of these bytes in the ANSI code
// page; empty when it fails.
std::u16string converted(const std::string& bytes, int length) {
    WCHAR out[16] = {};
    const int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), length, out, 16);
    return std::u16string(reinterpret_cast<const char16_t*>(out),
                          static_cast<std::size_t>(std::max(units, 0)));
}

// The descriptors open in this process. The live counts see handles only, so
// a descriptor that a refusing service took and kept shows only here.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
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

// Only a regular file opens: a folder as on Windows, and what a POSIX system
// has besides. A FIFO would wait for a writer when opened, and with it every
// thread of the host that then needed the layer's lock.
TEST(Platform, SpecialFilesAreRefusedAtOnce) {
    gif_test::temp_folder folder;
    const auto fifo = folder.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto socket_path = folder.path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::filesystem::path cases[] = {fifo, socket_path, "/dev/null", "/dev/zero",
                                           folder.path("")};
    for (const auto& path : cases) {
        const platform_test::live_objects before = platform_test::live();
        const std::size_t descriptors = open_descriptors();
        auto opened = std::async(std::launch::async, [&] { return open_file(path); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": the open waits";
            // Give the waiting open its writer, so that the test can end.
            const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            opened.wait();
            ::close(writer);
        }
        HANDLE h = opened.get();
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << path;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_EQ(platform_test::live(), before) << path;
        EXPECT_EQ(open_descriptors(), descriptors) << path;
    }
    ::close(listener);
}

TEST(Platform, AnEmptyFileCannotBeMapped) {
    gif_test::temp_folder folder;
    HANDLE h = open_file(folder.write("empty", {}));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    CloseHandle(h);
}

// Every way a mapping is refused leaves the descriptors as they were: the
// refusals before the mapping takes a descriptor of its own, and those after,
// which must give it back. Not driven here: a descriptor that cannot be had
// (none is taken) and a failing fstat; a full handle table, which ends in the
// branch of "no memory for the handle", is the next test's.
TEST(Platform, RefusedMappingsLeaveNoDescriptorOpen) {
    const std::size_t at_start = open_descriptors();
    gif_test::temp_folder folder;
    HANDLE file = open_file(folder.write("f", {1, 2, 3, 4}));
    HANDLE empty = open_file(folder.write("empty", {}));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    HANDLE closed = open_file(folder.write("closed", {5}));
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);

    constexpr DWORD page_readwrite = 0x04;
    enum class fault { none, injected, allocation };
    const struct {
        const char* name;
        HANDLE file;
        DWORD protect;
        DWORD size_high, size_low;
        LPCSTR mapping_name;
        fault failing;
    } cases[] = {
        {"writable", file, page_readwrite, 0, 0, nullptr, fault::none},
        {"named", file, PAGE_READONLY, 0, 0, "gifimport", fault::none},
        {"a failure injected", file, PAGE_READONLY, 0, 0, nullptr, fault::injected},
        {"a mapping's handle", mapping, PAGE_READONLY, 0, 0, nullptr, fault::none},
        {"a closed handle", closed, PAGE_READONLY, 0, 0, nullptr, fault::none},
        {"the invalid handle", INVALID_HANDLE_VALUE, PAGE_READONLY, 0, 0, nullptr, fault::none},
        {"no handle", nullptr, PAGE_READONLY, 0, 0, nullptr, fault::none},
        {"an empty file", empty, PAGE_READONLY, 0, 0, nullptr, fault::none},
        {"a byte past the end", file, PAGE_READONLY, 0, 5, nullptr, fault::none},
        {"4 GiB past the end", file, PAGE_READONLY, 1, 0, nullptr, fault::none},
        {"no memory for the handle", file, PAGE_READONLY, 0, 0, nullptr, fault::allocation},
    };
    for (const auto& c : cases) {
        const std::size_t descriptors = open_descriptors();
        const platform_test::live_objects before = platform_test::live();
        const auto map = [&] {
            return CreateFileMappingA(c.file, nullptr, c.protect, c.size_high, c.size_low,
                                      c.mapping_name);
        };
        HANDLE refused = nullptr;
        if (c.failing == fault::allocation) {
            EXPECT_TRUE(gif_test::with_nth_allocation_failing(1, c.name, [&] { refused = map(); }))
                << c.name << ": no allocation to fail";
        } else {
            if (c.failing == fault::injected)
                platform_test::fail_call(platform_test::call::create_file_mapping);
            refused = map();
        }
        EXPECT_EQ(refused, nullptr) << c.name;
        if (refused != nullptr)
            CloseHandle(refused);
        EXPECT_EQ(open_descriptors(), descriptors) << c.name;
        EXPECT_EQ(platform_test::live(), before) << c.name;
    }
    platform_test::reset_failures();
    CloseHandle(mapping);
    CloseHandle(empty);
    CloseHandle(file);
    EXPECT_EQ(open_descriptors(), at_start) << "descriptors left once every handle is closed";
}

// The probe takes any value of 0x10000 or more for a buffer's address, so a
// handle there would be read as memory. With every value below it in use
// (4 to 0xFFFC), the last still probes as the file it is, and the next open
// and the next mapping fail and keep no descriptor; a closed value is given
// out again.
TEST(Platform, AFullHandleTableGivesNothingAtOrAbove0x10000) {
    constexpr std::size_t table_size = 0x10000 / 4 - 1;
    rlimit descriptors_allowed{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors_allowed), 0);
    const rlimit as_it_was = descriptors_allowed;
    const rlim_t needed = table_size + open_descriptors() + 64;
    if (descriptors_allowed.rlim_max != RLIM_INFINITY && descriptors_allowed.rlim_max < needed)
        GTEST_SKIP() << "a handle holds a descriptor, and this process may open only "
                     << descriptors_allowed.rlim_max << " of the " << needed << " needed";
    if (descriptors_allowed.rlim_cur != RLIM_INFINITY && descriptors_allowed.rlim_cur < needed) {
        descriptors_allowed.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors_allowed), 0);
    }

    gif_test::temp_folder folder;
    const auto path = folder.write("a.gif", gif_test::simple_gif(1, 1, 1, {0}));
    const platform_test::live_objects before = platform_test::live();
    std::vector<HANDLE> opened;
    std::uintptr_t highest = 0;
    while (opened.size() <= table_size) {
        HANDLE h = open_file(path);
        if (h == INVALID_HANDLE_VALUE)
            break;
        opened.push_back(h);
        highest = std::max(highest, reinterpret_cast<std::uintptr_t>(h));
    }
    EXPECT_EQ(highest, 0xFFFCu);
    EXPECT_EQ(opened.size() + static_cast<std::size_t>(before.files + before.mappings), table_size);
    // Probed, a value at 0x10000 or above would be read as an address.
    EXPECT_LT(highest, 0x10000u) << "a handle the probe takes for an address";
    if (highest < 0x10000) {
        EXPECT_EQ(IsSupported(nullptr, highest), 1) << "the last handle probes as a file";
    }

    const std::size_t descriptors = open_descriptors();
    EXPECT_EQ(open_file(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileMappingA(opened.front(), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(open_descriptors(), descriptors) << "a refused open kept its descriptor";

    HANDLE freed = opened[opened.size() / 2];
    EXPECT_TRUE(CloseHandle(freed));
    HANDLE again = open_file(path);
    EXPECT_EQ(again, freed) << "a closed value is given out again";
    if (again != INVALID_HANDLE_VALUE)
        opened[opened.size() / 2] = again;
    for (HANDLE h : opened)
        CloseHandle(h);
    EXPECT_EQ(platform_test::live(), before);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &as_it_was), 0);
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIZES_PAST_THE_ADDRESS_SPACE_END_THE_PROCESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SIZES_PAST_THE_ADDRESS_SPACE_END_THE_PROCESS 1
#endif
#endif

// The shapes a block can take: empty (nothing to lock), small and cleared,
// small and stale, each aligned for any object as the system's blocks are;
// and a size no address space holds, refused. Under the sanitizers, whose
// allocators end the process on such a size, the last is left out.
TEST(Platform, BlocksOfEveryShape) {
    const platform_test::live_objects before = platform_test::live();
    HLOCAL empty = LocalAlloc(LMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LocalLock(empty), nullptr) << "a block of no bytes has nothing to lock";
    EXPECT_EQ(LocalSize(empty), 0u);
    EXPECT_EQ(LocalFree(empty), nullptr);
    for (const UINT flags : {UINT{LMEM_MOVEABLE}, UINT{LMEM_MOVEABLE | LMEM_ZEROINIT}}) {
        for (const std::size_t size : {std::size_t{1}, std::size_t{40}, std::size_t{4096}}) {
            HLOCAL block = LocalAlloc(flags, size);
            ASSERT_NE(block, nullptr);
            const auto* memory = static_cast<const std::uint8_t*>(LocalLock(block));
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignof(std::max_align_t), 0u)
                << size;
            const std::uint8_t expected = (flags & LMEM_ZEROINIT) != 0 ? 0 : 0xCD;
            EXPECT_EQ(std::count(memory, memory + size, expected), static_cast<long>(size))
                << flags << ", " << size;
            LocalUnlock(block);
            LocalFree(block);
        }
    }
#if !defined(SIZES_PAST_THE_ADDRESS_SPACE_END_THE_PROCESS)
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 16}) {
        EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, size), nullptr) << size;
        EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size), nullptr) << size;
    }
#endif
    EXPECT_EQ(platform_test::live(), before);
}

// A freed block's place is given to the next block, so its old handle must
// not reach the new one; nor may a value that was never a handle.
TEST(Platform, FreedAndUnknownHandlesAreRefused) {
    const platform_test::live_objects before = platform_test::live();
    HLOCAL freed = LocalAlloc(LMEM_MOVEABLE, 8);
    ASSERT_NE(freed, nullptr);
    ASSERT_EQ(LocalFree(freed), nullptr);
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 24);
    ASSERT_NE(block, nullptr);
    auto* memory = static_cast<std::uint8_t*>(LocalLock(block));
    ASSERT_NE(memory, nullptr);
    int on_the_stack = 0;
    const struct {
        const char* name;
        HLOCAL handle;
    } refused[] = {
        {"a freed handle", freed},
        {"no handle", nullptr},
        {"the invalid handle", INVALID_HANDLE_VALUE},
        {"a block's memory", memory},
        {"an address on the stack", &on_the_stack},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(LocalLock(c.handle), nullptr) << c.name;
        EXPECT_FALSE(LocalUnlock(c.handle)) << c.name;
        EXPECT_EQ(LocalSize(c.handle), 0u) << c.name;
        EXPECT_EQ(LocalFree(c.handle), c.handle) << c.name;
    }
    EXPECT_EQ(on_the_stack, 0);
    EXPECT_EQ(memory[0], 0xCD) << "the live block is untouched";
    EXPECT_EQ(LocalSize(block), 24u);
    EXPECT_EQ(platform_test::live().local_locks, before.local_locks + 1);
    EXPECT_FALSE(LocalUnlock(block));
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(platform_test::live(), before);
}

// Many blocks at once, past 65,536: each handle stays its own block's, and no
// small number is taken for a handle, whichever slots are live. A cleared
// block's place then taken by an uncleared one gives each memory back the
// way it came (the sanitizer suites see a mismatch).
TEST(Platform, HandlesStayTheirBlocksAcrossManySlots) {
    const platform_test::live_objects before = platform_test::live();
    constexpr std::size_t count = 65536 + 64;
    std::vector<HLOCAL> blocks(count);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = LocalAlloc(LMEM_MOVEABLE, i % 7 + 1);
        ASSERT_NE(blocks[i], nullptr) << i;
    }
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(LocalSize(blocks[i]), i % 7 + 1) << i;
    // The newest slots are on their first generation, where a handle that
    // lost its tag would be the slot's bare index.
    for (std::uintptr_t value = 1; value < 2 * count; ++value) {
        const auto handle = reinterpret_cast<HLOCAL>(value);
        ASSERT_EQ(LocalSize(handle), 0u) << value;
        ASSERT_EQ(LocalLock(handle), nullptr) << value;
    }
    for (HLOCAL block : blocks)
        ASSERT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(LocalFree(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 16)), nullptr);
    EXPECT_EQ(LocalFree(LocalAlloc(LMEM_MOVEABLE, 16)), nullptr);
    EXPECT_EQ(platform_test::live(), before);
}

// Windows frees a block that is still locked, so nothing but the test
// variant's count shows a lock that a way out left unmatched.
TEST(Platform, AFreeOfALockedBlockIsCounted) {
    const platform_test::live_objects before = platform_test::live();
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 16);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(LocalLock(block), nullptr);
    EXPECT_EQ(LocalFree(block), nullptr) << "freed, locked or not";
    platform_test::live_objects after = platform_test::live();
    EXPECT_EQ(after.freed_while_locked, before.freed_while_locked + 1);
    after.freed_while_locked = before.freed_while_locked;
    EXPECT_EQ(after, before) << "nothing else left";
    // The next block takes the freed one's place, and none of its locks.
    HLOCAL next = LocalAlloc(LMEM_MOVEABLE, 16);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(platform_test::live().local_locks, before.local_locks);
    EXPECT_FALSE(LocalUnlock(next)) << "was not locked";
    EXPECT_EQ(LocalFree(next), nullptr);
}

// The stale pattern costs a write over the whole block, so only small blocks
// get it: a bitmap of a gigabyte must cost nothing until it is written.
TEST(Platform, OnlySmallBlocksAreFilled) {
    HLOCAL small = LocalAlloc(LMEM_MOVEABLE, 64 * 1024);
    ASSERT_NE(small, nullptr);
    const auto* memory = static_cast<const std::uint8_t*>(LocalLock(small));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[0], 0xCD);
    EXPECT_EQ(memory[64 * 1024 - 1], 0xCD);
    LocalUnlock(small);
    LocalFree(small);

    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t large = std::size_t{256} << 20;
    for (UINT flags : {UINT{LMEM_MOVEABLE}, UINT{LMEM_MOVEABLE | LMEM_ZEROINIT}}) {
        HLOCAL block = LocalAlloc(flags, large);
        ASSERT_NE(block, nullptr) << flags;
        auto* start = static_cast<std::uint8_t*>(LocalLock(block));
        ASSERT_NE(start, nullptr);
        // Which of the block's pages are in memory: a fill would have
        // brought in every one of them.
        EXPECT_LT(gif_test::resident_pages(start, large), large / page / 100) << flags;
        if ((flags & LMEM_ZEROINIT) != 0) {
            EXPECT_EQ(start[0], 0);
            EXPECT_EQ(start[large / 2], 0);
            EXPECT_EQ(start[large - 1], 0);
        }
        LocalUnlock(block);
        LocalFree(block);
    }
}

// Once a test chooses the stale byte, a block of any size carries it, so that
// the bytes a large bitmap leaves unwritten show too. Runs after the test
// above: the choice holds for the rest of the process.
TEST(Platform, AChosenStaleByteFillsBlocksOfEverySize) {
    platform_test::set_stale_fill(0x5A);
    constexpr std::size_t size = std::size_t{1} << 20;
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, size);
    ASSERT_NE(block, nullptr);
    const auto* memory = static_cast<const std::uint8_t*>(LocalLock(block));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[0], 0x5A);
    EXPECT_EQ(memory[size / 2], 0x5A);
    EXPECT_EQ(memory[size - 1], 0x5A);
    LocalUnlock(block);
    LocalFree(block);
    platform_test::set_stale_fill(0xCD);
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

// A character has one UTF-8 form, its shortest. A longer one (an overlong
// form) would let a name spell '/' or '.' in bytes that no check for them
// sees, so each of its bytes becomes U+FFFD, as Windows does; the shortest
// forms at the same boundaries convert.
TEST(Platform, OverlongUtf8FormsConvertToReplacementCharacters) {
    constexpr char16_t bad = 0xFFFD;
    const struct {
        const char* name;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"C0 AF, '/' in two bytes", "\xC0\xAF", {bad, bad}},
        {"C1 BF, U+007F in two bytes", "\xC1\xBF", {bad, bad}},
        {"C1 A1, 'a' in two bytes", "\xC1\xA1", {bad, bad}},
        {"E0 80 AF, '/' in three bytes", "\xE0\x80\xAF", {bad, bad, bad}},
        {"E0 9F BF, U+07FF in three bytes", "\xE0\x9F\xBF", {bad, bad, bad}},
        {"F0 80 80 AF, '/' in four bytes", "\xF0\x80\x80\xAF", {bad, bad, bad, bad}},
        {"F0 8F BF BF, U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", {bad, bad, bad, bad}},
        {"C2 80, U+0080", "\xC2\x80", u"\u0080"},
        {"DF BF, U+07FF", "\xDF\xBF", u"\u07FF"},
        {"E0 A0 80, U+0800", "\xE0\xA0\x80", u"\u0800"},
        {"EF BF BF, U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
        {"F0 90 80 80, U+10000", "\xF0\x90\x80\x80", u"\U00010000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.bytes, static_cast<int>(c.bytes.size())), c.expected) << c.name;
}

// A sequence is read inside the length given, and of continuation bytes
// only: one cut short by the length is not finished from the bytes after
// it, nor one cut by a lead byte from the sequence that byte begins. Each
// byte of a sequence cut short becomes U+FFFD.
TEST(Platform, Utf8SequencesEndAtTheGivenLengthAndAtALeadByte) {
    constexpr char16_t bad = 0xFFFD;
    const struct {
        const char* name;
        std::string bytes;
        int length;
        std::u16string expected;
    } cases[] = {
        {"'ab' C3 A9, whole", "ab\xC3\xA9", 4, u"ab\u00E9"},
        {"'ab' C3 A9 given as 3 bytes", "ab\xC3\xA9", 3, {u'a', u'b', bad}},
        {"E2 82 AC given as 2 bytes", "\xE2\x82\xAC", 2, {bad, bad}},
        {"F0 9F 98 80 given as 3 bytes", "\xF0\x9F\x98\x80", 3, {bad, bad, bad}},
        {"C3 cut by the terminator", "\xC3", -1, {bad, 0}},
        {"C3, then C3 A9", "\xC3\xC3\xA9", 3, {bad, u'\u00E9'}},
        {"E2 82, then C3 A9", "\xE2\x82\xC3\xA9", 4, {bad, bad, u'\u00E9'}},
        {"F0 9F 98, then E2 82 AC", "\xF0\x9F\x98\xE2\x82\xAC", 6, {bad, bad, bad, u'\u20AC'}},
        {"F0 9F, then 'a'", "\xF0\x9F\x61", 3, {bad, bad, u'a'}},
        {"a continuation byte alone", "\x80", 1, {bad}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.bytes, c.length), c.expected) << c.name;
}

// A UTF-16 name opens the file it names or none: one with an unpaired
// surrogate has no UTF-8 form, and U+FFFD in its place, or a pair made of
// other units than a high and then a low surrogate, would open one of the
// decoys here.
TEST(Platform, WideNamesWithUnpairedSurrogatesOpenNothing) {
    gif_test::temp_folder folder;
    const char* const decoys[] = {
        "\xF0\x92\x8C\xA1",              // U+12321, the pair D808 DF21
        "\xEF\xBF\xBD",                  // U+FFFD
        "\xEF\xBF\xBD\xEF\xBC\xA1",      // U+FFFD U+FF21
        "\xEF\xBF\xBD\x61",              // U+FFFD 'a'
        "\x61\xEF\xBF\xBD",              // 'a' U+FFFD
        "\xEF\xBF\xBD\xF0\x92\x8C\xA1",  // U+FFFD U+12321
        "\xEF\xBF\xBD\xEF\xBF\xBD",      // U+FFFD U+FFFD
        "\xF4\x90\x80\x80",              // DC00 DC00 taken as a pair: 0x110000, past Unicode
        "\xF0\x90\x90\x80",              // D800 E000 taken as a pair: U+10400
        "a",                             // the prefix before a unit that does not convert
    };
    for (std::uint8_t i = 0; i < std::size(decoys); ++i)
        folder.write(decoys[i], {i});
    const struct {
        const char* name;
        std::u16string units;
        int decoy;  // the one it opens, or -1
    } cases[] = {
        {"a pair, D808 DF21", {0xD808, 0xDF21}, 0},
        {"a high surrogate, then FF21", {0xD800, 0xFF21}, -1},
        {"a high surrogate at the end", {0xD800}, -1},
        {"a high surrogate, then 'a'", {0xD800, u'a'}, -1},
        {"a low surrogate alone", {0xDC00}, -1},
        {"'a', then a low surrogate", {u'a', 0xDF21}, -1},
        {"a low surrogate, then a high one", {0xDF21, 0xD808}, -1},
        {"two low surrogates", {0xDC00, 0xDC00}, -1},
        {"two high surrogates, then a low one", {0xD800, 0xD808, 0xDF21}, -1},
        {"a high surrogate, then E000", {0xD800, 0xE000}, -1},
        {"'a', then a high surrogate at the end", {u'a', 0xD800}, -1},
    };
    for (const auto& c : cases) {
        gif_test::wide_string name = wide_path(folder.path(""));
        name.append(c.units.begin(), c.units.end());
        const platform_test::live_objects before = platform_test::live();
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        int opened = -1;
        if (h != INVALID_HANDLE_VALUE) {
            std::uint8_t content = 0xFF;
            DWORD read = 0;
            EXPECT_TRUE(ReadFile(h, &content, 1, &read, nullptr)) << c.name;
            opened = content;
            CloseHandle(h);
        }
        EXPECT_EQ(opened, c.decoy) << c.name;
        EXPECT_EQ(platform_test::live(), before) << c.name;
    }
}

TEST(Platform, WideNamesAtEachUtf8LengthBoundOpenTheirFiles) {
    gif_test::temp_folder folder;
    const struct {
        std::u16string units;
        const char* utf8;
    } cases[] = {
        {{0x007F}, "\x7F"},
        {{0x0080}, "\xC2\x80"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    };
    for (std::uint8_t i = 0; i < std::size(cases); ++i)
        folder.write(cases[i].utf8, {i});
    for (std::uint8_t i = 0; i < std::size(cases); ++i) {
        gif_test::wide_string name = wide_path(folder.path(""));
        name.append(cases[i].units.begin(), cases[i].units.end());
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "U+" << std::hex << unsigned{cases[i].units[0]};
        std::uint8_t content = 0xFF;
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, &content, 1, &read, nullptr));
        EXPECT_EQ(content, i);
        CloseHandle(h);
    }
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

// A name the system cannot convert is empty, not one cut from nothing.
TEST(Platform, AFailedConversionGivesAnEmptyName) {
    platform_test::fail_call(platform_test::call::multi_byte_to_wide_char);
    const gifimport::utf16_string name = gifimport::utf16_from_utf8("a.gif");
    platform_test::reset_failures();
    EXPECT_TRUE(name.empty()) << name.size();
    EXPECT_EQ(gifimport::utf16_from_utf8("a.gif").size(), 5u);
}

// Every allocation inside each service that makes one fails in turn, as when
// memory runs out: the service fails the way Windows reports it (an invalid
// handle, null), throws nothing, and gives back what it had taken.
TEST(Platform, ServicesSurviveFailingAllocations) {
    gif_test::temp_folder folder;
    const auto path = folder.write("a file with a name too long to be stored in place", {1, 2, 3});
    const gif_test::wide_string name = wide_path(path);
    HANDLE file = open_file(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    struct service {
        const char* name;
        std::function<bool()> call;  // true when it succeeded; releases what it got
    };
    const service services[] = {
        {"CreateFileW",
         [&] {
             HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"CreateFileMappingA",
         [&] {
             HANDLE m = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
             return m != nullptr && CloseHandle(m);
         }},
        {"MapViewOfFile",
         [&] {
             const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
             return view != nullptr && UnmapViewOfFile(view);
         }},
        {"LocalAlloc",
         [&] {
             HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 16);
             return block != nullptr && LocalFree(block) == nullptr;
         }},
    };
    for (const service& s : services) {
        for (unsigned nth = 1;; ++nth) {
            const platform_test::live_objects before = platform_test::live();
            bool succeeded = false;
            const std::size_t descriptors = open_descriptors();
            const bool reached =
                gif_test::with_nth_allocation_failing(nth, s.name, [&] { succeeded = s.call(); });
            EXPECT_EQ(platform_test::live(), before) << s.name << ", allocation " << nth;
            EXPECT_EQ(open_descriptors(), descriptors) << s.name << ", allocation " << nth;
            if (!reached) {
                EXPECT_TRUE(succeeded) << s.name << " fails with no allocation failing";
                EXPECT_GT(nth, 1u) << s.name << " allocates nothing: the test sees no failure";
                break;
            }
            EXPECT_FALSE(succeeded) << s.name << " succeeded without allocation " << nth;
        }
    }
    CloseHandle(mapping);
    CloseHandle(file);
}
