/*
 * Checks how in_data::attach turns its source, a number and flags into a data pointer, a length
 * and a status. The low three bits of the flags choose the kind: for 0 the source is a file name
 * and the number an offset into the file, for 1 the source is a memory block and the number its
 * length, and 2 to 7 are refused. Files are reached through mapped_file, whose closing and failure
 * paths are tested as well.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "input/in_data.h"
#include "test_support.h"

using gif_test::bytes;
using gif_test::wide_path;
using gifimport::in_data;

namespace {

// Objects local to a test body are destroyed before the fixture's members, so an input lets go of
// its file before folder_ goes.
class InData : public gif_test::leak_checked_test {
  protected:
    gif_test::temp_folder folder_;
};

// Byte i holds i modulo 256, so the first byte of the data tells where it starts: at offset 999 it
// is 231.
bytes counting_bytes(std::size_t n) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i);
    return out;
}

}  // namespace

TEST_F(InData, FileOffsets) {
    const auto name = wide_path(folder_.write("f.bin", counting_bytes(1000)));
    struct {
        // An offset equal to the size is refused as well, since it would leave no bytes. The
        // largest offset would wrap round in a 32-bit sum, so a range test that adds to it could
        // let it through.
        std::uint32_t offset;
        std::uint32_t length;  // 0: refused
    } cases[] = {{0, 1000}, {1, 999}, {999, 1}, {1000, 0}, {1001, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        in_data input;
        input.attach(name.c_str(), c.offset, 0);
        if (c.length == 0) {
            EXPECT_EQ(input.data, nullptr) << c.offset;
            EXPECT_EQ(input.length, 0u);
            EXPECT_EQ(input.status, gifimport::result_read_error);
        } else {
            ASSERT_NE(input.data, nullptr) << c.offset;
            EXPECT_EQ(input.status, gifimport::result_ok);
            // The view starts at the file's first byte and the offset is added to the pointer, not
            // passed to the mapping.
            EXPECT_EQ(input.data, input.mapped_file.view + c.offset);
            EXPECT_EQ(input.length, c.length);
            EXPECT_EQ(input.data[0], static_cast<std::uint8_t>(c.offset));
        }
    }
}

TEST_F(InData, FilesThatCannotBeRead) {
    const auto empty = wide_path(folder_.write("empty", {}));
    const auto missing = wide_path(folder_.path("missing"));
    const auto folder = wide_path(folder_.path(""));
    // An empty file, a name that does not exist and a folder all end in the same read error.
    for (const auto* name : {empty.c_str(), missing.c_str(), folder.c_str()}) {
        in_data input;
        input.attach(name, 0, 0);
        EXPECT_EQ(input.data, nullptr);
        EXPECT_EQ(input.status, gifimport::result_read_error);
    }
}

TEST_F(InData, OnlyTheLowThreeBitsOfTheFlagsCount) {
    const auto name = wide_path(folder_.write("f.bin", counting_bytes(10)));
    in_data file;
    // 0x10 has its low three bits clear and so means a file; 0x11 below leaves 1, a memory block.
    file.attach(name.c_str(), 0, 0x10);
    EXPECT_EQ(file.length, 10u);
    EXPECT_NE(file.mapped_file.view, nullptr);

    const bytes block = counting_bytes(5);
    in_data memory;
    memory.attach(block.data(), 5, 0x11);
    EXPECT_EQ(memory.data, block.data());
    EXPECT_EQ(memory.length, 5u);
    EXPECT_EQ(memory.status, gifimport::result_ok);
}

TEST_F(InData, MemoryBlocksAreTakenAsTheyCome) {
    const bytes block = counting_bytes(3);
    in_data empty;
    // A length of 0 is not an error at this level: the pointer is kept, and whoever reads the data
    // must check the length.
    empty.attach(block.data(), 0, 1);
    EXPECT_EQ(empty.data, block.data());
    EXPECT_EQ(empty.length, 0u);
    // A null block is refused rather than reported as a success.
    in_data null_block;
    null_block.attach(nullptr, 100, 1);
    EXPECT_EQ(null_block.data, nullptr);
    EXPECT_EQ(null_block.status, gifimport::result_not_implemented);
}

TEST_F(InData, OtherKindsOpenNothing) {
    const auto name = wide_path(folder_.write("f.bin", counting_bytes(10)));
    for (std::uint32_t kind = 2; kind <= 7; ++kind) {
        in_data input;
        input.attach(name.c_str(), 0, kind);
        EXPECT_EQ(input.data, nullptr);
        EXPECT_EQ(input.status, gifimport::result_not_implemented);
        // The name is that of a readable file, so a handle that is still invalid shows that the
        // kind was tested before anything was opened.
        EXPECT_EQ(input.mapped_file.file_handle, INVALID_HANDLE_VALUE);
    }
    in_data never_attached;  // destroying it releases nothing and does not fail
}

TEST_F(InData, MappedFileCloseIsIdempotent) {
    const auto name = wide_path(folder_.write("f.bin", counting_bytes(10)));
    gifimport::mapped_file file;
    ASSERT_EQ(file.open(name.c_str()), 0);
    ASSERT_NE(file.map(), nullptr);
    ASSERT_NE(file.map(), nullptr);  // a second view replaces the first
    file.close();
    file.close();
    EXPECT_EQ(file.view, nullptr);
    // The two handles have different empty values, as in Windows: CreateFileMapping reports
    // failure with null, CreateFile with INVALID_HANDLE_VALUE.
    EXPECT_EQ(file.mapping_handle, nullptr);
    EXPECT_EQ(file.file_handle, INVALID_HANDLE_VALUE);
}

#ifndef _WIN32
TEST_F(InData, EveryFailingServiceLeavesNothingOpen) {
    const auto name = wide_path(folder_.write("f.bin", counting_bytes(10)));
    // Each round fails one step later than the one before, so there is more to release: nothing,
    // then the file, then the file and its mapping.
    for (platform_test::call which :
         {platform_test::call::create_file, platform_test::call::create_file_mapping,
          platform_test::call::map_view_of_file}) {
        platform_test::fail_call(which);
        {
            // The inner block destroys the input while the failure is still set, before the next
            // round begins.
            in_data input;
            input.attach(name.c_str(), 0, 0);
            EXPECT_EQ(input.data, nullptr);
            EXPECT_EQ(input.status, gifimport::result_read_error);
        }
        platform_test::reset_failures();
    }
}

// Only the low 32 bits of a size of 4 GiB or more count, for the view and
// for the offset test.
TEST_F(InData, FilesOfFourGibibytesOrMore) {
    const auto path = folder_.write("big.bin", {});
    {
        // Writing one byte beyond 4 GiB makes the size 0x100000000 + 100, whose low 32 bits are
        // 100. Offset 99 therefore leaves one byte, the 7, and offset 100 counts as the end
        // although the file goes on.
        std::ofstream grow(path, std::ios::binary);
        grow.seekp(99);
        grow.put(7);
        grow.seekp(0x100000000LL + 99);
        grow.put(8);
    }
    const auto name = wide_path(path);
    in_data input;
    input.attach(name.c_str(), 99, 0);
    ASSERT_NE(input.data, nullptr);
    EXPECT_EQ(input.length, 1u);
    EXPECT_EQ(input.data[0], 7);
    in_data beyond;
    beyond.attach(name.c_str(), 100, 0);
    EXPECT_EQ(beyond.status, gifimport::result_read_error);
}
#endif
