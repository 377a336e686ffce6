/*
 * Calls the plugin's exported functions directly and checks their results against fixed tables.
 * The information calls write into buffers filled beforehand with a marker, so a test sees both
 * what was stored and what was left alone. The preview call must refuse and leave its outputs as
 * they were. The probe takes one integer that is either a buffer address or a file handle, so one
 * group of tests passes memory and another passes files opened through a fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "test_support.h"

namespace {

// None of the expected strings contains this character, so finding it means the call wrote nothing
// there.
constexpr char untouched = '#';

}  // namespace

TEST(PluginInfo, EightBitBufferRules) {
    // The length counts the terminator, so at most length - 1 characters are stored and returned:
    // "GIF image" with length 3 gives "GI" and 2. Lengths 1 and 0 both return 0, but length 1
    // still stores a terminator.
    struct {
        int index, length, result;
        const char* stored;  // nullptr: the buffer is not touched
    } cases[] = {
        {0, 5, 4, "00IN"},   {0, 4, 3, "00I"},      {0, 1, 0, ""},        {0, 0, 0, nullptr},
        {0, -3, 0, nullptr}, {2, 100, 5, "*.gif"},  {2, 6, 5, "*.gif"},   {3, 100, 9, "GIF image"},
        {3, 3, 2, "GI"},     {-1, 100, 0, nullptr}, {4, 100, 0, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[128];
        std::memset(buffer, untouched, sizeof buffer);
        EXPECT_EQ(GetPluginInfo(c.index, buffer, c.length), c.result) << c.index << "/" << c.length;
        if (c.stored == nullptr) {
            EXPECT_EQ(buffer[0], untouched);
        } else {
            EXPECT_STREQ(buffer, c.stored);
            // For "00I" with length 4 this is buffer[4], the first byte beyond the given length.
            // With length 100 it shows that the rest of the buffer is not padded.
            EXPECT_EQ(buffer[std::strlen(c.stored) + 1], untouched) << "wrote past the terminator";
        }
    }
}

TEST(PluginInfo, DescriptionIsPlainAsciiThatFitsTheWideBuffer) {
    char buffer[256];
    const int length = GetPluginInfo(1, buffer, sizeof buffer);
    EXPECT_GT(length, 0);
    // With its terminator the text takes at most 80 characters, so the 128-unit buffers used
    // further down hold it whole.
    EXPECT_LE(length, 79);
    for (int i = 0; i < length; ++i)
        EXPECT_TRUE(buffer[i] >= 0x20 && buffer[i] < 0x7F);
}

TEST(PluginInfo, WideBufferRules) {
    struct {
        int index, length, result;
        const char* stored;
    } cases[] = {
        {0, 5, 4, "00IN"},  {0, 100, 4, "00IN"},  {3, 10, 9, "GIF image"},
        {0, 0, 0, nullptr}, {-1, 10, 0, nullptr}, {4, 10, 0, nullptr},
    };
    for (const auto& c : cases) {
        WCHAR buffer[128];
        // A loop, since memset would put the marker in every byte of a unit, not one marker in
        // each unit.
        for (auto& unit : buffer)
            unit = untouched;
        EXPECT_EQ(GetPluginInfoW(c.index, buffer, c.length), c.result)
            << c.index << "/" << c.length;
        if (c.stored == nullptr) {
            EXPECT_EQ(buffer[0], untouched);
        } else {
            EXPECT_EQ(gif_test::wide_string(buffer), gif_test::wide(c.stored));
            // With length 100 the text ends at unit 4, yet unit 99 must be zero too, which the
            // eight-bit form does not do.
            EXPECT_EQ(buffer[c.length - 1], 0);
        }
    }
}

TEST(PluginInfo, WideBufferTooShortIsAFailureNotACutString) {
    WCHAR buffer[8];
    for (auto& unit : buffer)
        unit = untouched;
    // "00IN" needs five units. The eight-bit form cuts it to "00I" and returns 3 for the same
    // length; here the result is -1, though the last unit allowed is still set to zero.
    EXPECT_EQ(GetPluginInfoW(0, buffer, 4), -1);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(buffer[4], untouched);
}

TEST(PluginInfo, WideDescriptionEqualsTheEightBitOne) {
    char narrow[128];
    WCHAR wide_text[128];
    const int n = GetPluginInfo(1, narrow, sizeof narrow);
    EXPECT_EQ(GetPluginInfoW(1, wide_text, 128), n);
    EXPECT_EQ(gif_test::wide_string(wide_text), gif_test::wide(narrow));
}

TEST(Preview, IsRefusedWithoutTouchingAnything) {
    HANDLE info = reinterpret_cast<HANDLE>(0x1234);
    HANDLE bits = reinterpret_cast<HANDLE>(0x5678);
    // A valid picture, so the refusal cannot come from bad data.
    const auto gif = gif_test::simple_gif(1, 1, 1, {0});
    EXPECT_EQ(GetPreview(reinterpret_cast<LPCSTR>(gif.data()),
                         static_cast<std::uint32_t>(gif.size()), 1, &info, &bits, nullptr, 0),
              -1);
#ifndef _WIN32
    // On Windows the second name exists only in the export table.
    EXPECT_EQ(GetPreviewW(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
#endif
    EXPECT_EQ(GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(info, reinterpret_cast<HANDLE>(0x1234));
    EXPECT_EQ(bits, reinterpret_cast<HANDLE>(0x5678));
}

// The probe through a buffer: anything at 0x10000 or above is an address.
TEST(Probe, BufferForm) {
    struct {
        std::string six;
        std::uint16_t width, height;
        int expected;
    } cases[] = {{"GIF87a", 1, 1, 1}, {"GIF89a", 10, 10, 1}, {"GIF88a", 1, 1, 0},
                 {"GIF89a", 0, 5, 0}, {"GIF89a", 5, 0, 0},   {"BM6\0\0\0", 1, 1, 0}};
    for (const auto& c : cases) {
        gif_test::bytes data(c.six.begin(), c.six.end());
        // The literal "BM6\0\0\0" ends at its first zero when it becomes a std::string, so this
        // puts the lost zeros back and keeps the sizes at offset 6.
        data.resize(6);
        data.insert(data.end(), {static_cast<std::uint8_t>(c.width), 0,
                                 static_cast<std::uint8_t>(c.height), 0});
        const auto source = reinterpret_cast<std::uintptr_t>(data.data());
        // A lower address would be taken as a file handle and the cases would test the wrong form.
        ASSERT_GE(source, 0x10000u);
        EXPECT_EQ(IsSupported("ignored", source), c.expected) << c.six;
        EXPECT_EQ(IsSupportedW(nullptr, source), c.expected) << c.six;
    }
}

class ProbeHandle : public ::testing::Test {
  protected:
    HANDLE open(const std::filesystem::path& path) {
        HANDLE h = CreateFileW(gif_test::wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        handles_.push_back(h);
        return h;
    }
    // Runs before folder_ is destroyed, so the files are no longer open by then.
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }
    static std::uintptr_t value(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

    gif_test::temp_folder folder_;
    std::vector<HANDLE> handles_;
};

TEST_F(ProbeHandle, ReadsFromTheCurrentPositionAndLeavesItAdvanced) {
    gif_test::bytes content = gif_test::simple_gif(4, 4, 2, gif_test::pattern(4, 4, 2));
    content.resize(3000, 0);  // more than one probe read
    HANDLE h = open(folder_.write("a.gif", content));
    ASSERT_LT(value(h), 0x10000u);
    EXPECT_EQ(IsSupported(nullptr, value(h)), 1);
    // The first read took 2000 bytes; the next starts there, in the padding.
    EXPECT_EQ(IsSupportedW(nullptr, value(h)), 0);
    char rest[2000];
    DWORD read = 0;
    // The two probes took 2000 and then the remaining 1000 bytes, so this read succeeds with
    // nothing left to give.
    ASSERT_TRUE(ReadFile(h, rest, sizeof rest, &read, nullptr));
    EXPECT_EQ(read, 0u);
}

TEST_F(ProbeHandle, BothVariantsAgreeOnGifAndNotGif) {
    HANDLE gif = open(folder_.write("a.gif", gif_test::simple_gif(1, 1, 1, {0})));
    EXPECT_EQ(IsSupportedW(gif_test::wide("whatever").c_str(), value(gif)), 1);
    // Long enough for a whole header, so the content decides and not the length.
    HANDLE text = open(folder_.write("a.txt", gif_test::bytes(100, 'x')));
    EXPECT_EQ(IsSupported(nullptr, value(text)), 0);
}

TEST_F(ProbeHandle, AFileShorterThanTheHeaderIsNotSupported) {
    // Nine bytes of a valid header: the tenth, the height's high byte, is missing.
    const gif_test::bytes whole = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    HANDLE ten = open(folder_.write("ten.gif", whole));
    EXPECT_EQ(IsSupported(nullptr, value(ten)), 1);
    HANDLE nine = open(folder_.write("nine.gif", gif_test::bytes(whole.begin(), whole.end() - 1)));
    EXPECT_EQ(IsSupported(nullptr, value(nine)), 0);
    HANDLE empty = open(folder_.write("empty.gif", {}));
    EXPECT_EQ(IsSupported(nullptr, value(empty)), 0);
}

TEST_F(ProbeHandle, AFailedReadIsNotSupported) {
    // 0xFFFF is below 0x10000, so it is taken as a handle, and it is no open file.
    EXPECT_EQ(IsSupported(nullptr, 0xFFFF), 0);
    // Zero is below 0x10000 as well, so it is treated as a handle and not as a null buffer.
    EXPECT_EQ(IsSupportedW(nullptr, 0), 0);
}
