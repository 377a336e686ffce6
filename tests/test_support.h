// Helpers shared by the tests: files in a private folder, UTF-16 names, and
// the bitmap read back as one colour index per pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#ifndef _WIN32
#include "platform/test_hooks.h"
#endif

namespace gif_test {

using bytes = std::vector<std::uint8_t>;
using wide_string = std::basic_string<WCHAR>;

wide_string wide(const std::string& utf8);

// A path as the UTF-16 name the W entry points take.
wide_string wide_path(const std::filesystem::path& path);

// A path the build wrote into the program (a source or build folder), which
// is UTF-8 whatever the code page the program runs under: a clone under a
// folder named with a letter outside ASCII is found on Windows too.
std::filesystem::path build_path(const char* utf8);

// A path as the 8-bit entry points take it: in the ANSI code page.
std::string ansi_path(const std::filesystem::path& path);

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

// A progress callback that counts its calls in the int at `data` and asks
// to stop: the plug-in must never consult it.
int WINAPI count_and_ask_to_stop(int num, int denom, std::intptr_t data);

// One index per pixel, top row first, from bottom-up rows of `bits` per pixel.
bytes unpack_rows(const std::uint8_t* rows, int width, int height, int bits);

#ifndef _WIN32
// How many of the pages that [start, start + size) spans are in memory.
std::size_t resident_pages(const void* start, std::size_t size);
#endif

// A test after which no file, mapping, view or local block may be left
// open, no block may have been freed while still locked, and no injected
// failure left pending. Where the real services are
// used there is nothing to count.
class leak_checked_test : public ::testing::Test {
  protected:
#ifndef _WIN32
    void SetUp() override {
        before_ = platform_test::live();
    }
    void TearDown() override {
        platform_test::reset_failures();
        const platform_test::live_objects after = platform_test::live();
        EXPECT_EQ(after.files, before_.files);
        EXPECT_EQ(after.mappings, before_.mappings);
        EXPECT_EQ(after.views, before_.views);
        EXPECT_EQ(after.local_blocks, before_.local_blocks);
        EXPECT_EQ(after.local_locks, before_.local_locks);
        EXPECT_EQ(after.freed_while_locked, before_.freed_while_locked)
            << "a block freed while still locked";
    }

  private:
    platform_test::live_objects before_;
#endif
};

}  // namespace gif_test
