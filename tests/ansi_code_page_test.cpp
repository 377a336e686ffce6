// The stand-in's ANSI code page, UTF-8: bytes that encode a UTF-16 surrogate
// are no character, and must not become half of a pair in the wide name,
// which would then convert back to other bytes than the ones given.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

TEST(AnsiCodePage, EncodedSurrogatesNeverReachTheWideName) {
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"the first high surrogate", "a\xED\xA0\x80z"},
        {"the last high surrogate", "a\xED\xAF\xBFz"},
        {"the first low surrogate", "a\xED\xB0\x80z"},
        {"the last low surrogate", "a\xED\xBF\xBFz"},
        {"a pair, each half encoded", "a\xED\xA0\xBD\xED\xB8\x80z"},
    };
    for (const auto& c : cases) {
        WCHAR out[16] = {};
        const int units = MultiByteToWideChar(CP_ACP, 0, c.bytes, -1, out, 16);
        ASSERT_GE(units, 3) << c.name;
        EXPECT_EQ(out[0], u'a') << c.name;
        EXPECT_EQ(out[units - 2], u'z') << c.name;
        EXPECT_EQ(out[units - 1], 0) << c.name;
        for (int i = 1; i < units - 2; ++i) {
            EXPECT_EQ(out[i], 0xFFFD) << c.name << ", unit " << i;
        }
    }
}

}  // namespace
