// Files that real encoders wrote (ImageMagick, gifsicle, giflib), checked in
// beside the SHA-256 of the bitmap each must give: the palette slots and the
// pixel rows as GetPicture hands them over. Every build checks the plug-in
// against the hashes; where giflib is at hand, the hashes are checked to be
// giflib's pictures too, so they were not merely copied from the plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/dib.h"
#include "plugin/exports.h"
#include "sha256.h"
#include "test_support.h"

#ifndef _WIN32
#include "giflib_reader.h"
#endif

using gif_test::bytes;

namespace {

const std::filesystem::path folder = gif_test::build_path(GIFIMPORT_ENCODER_FILES);

// File name to hash, from expected.sha256 in the format of sha256sum.
std::map<std::string, std::string> expected_hashes() {
    std::map<std::string, std::string> hashes;
    std::ifstream in(folder / "expected.sha256");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hash, name;
        if (fields >> hash >> name)
            hashes[name] = hash;
    }
    return hashes;
}

// The files of the folder and the hashes must name the same GIFs.
std::map<std::string, std::string> checked_hashes() {
    const auto hashes = expected_hashes();
    std::size_t gifs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".gif")
            continue;
        ++gifs;
        EXPECT_EQ(hashes.count(entry.path().filename().string()), 1u)
            << entry.path().filename() << " has no expected hash";
    }
    EXPECT_EQ(gifs, hashes.size());
    EXPECT_GE(gifs, 7u) << "files missing in " << folder;
    return hashes;
}

}  // namespace

TEST(EncoderFiles, PicturesAreTheExpectedBitmaps) {
    for (const auto& [name, hash] : checked_hashes()) {
        const bytes data = gif_test::read_file(folder / name);
        HANDLE info = nullptr, bits = nullptr;
        ASSERT_EQ(GetPictureW(reinterpret_cast<LPCWSTR>(data.data()),
                              static_cast<std::uint32_t>(data.size()), 1, &info, &bits, nullptr, 0),
                  0)
            << name;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(info));
        const auto* rows = static_cast<const std::uint8_t*>(LocalLock(bits));
        const std::size_t slots = std::size_t{1} << header->biBitCount;
        bytes shown(reinterpret_cast<const std::uint8_t*>(header + 1),
                    reinterpret_cast<const std::uint8_t*>(header + 1) + 4 * slots);
        // biSizeImage may be 0 for uncompressed rows: the size is the rows'.
        const std::size_t row_bytes =
            gifimport::dib_stride(header->biBitCount, static_cast<std::uint32_t>(header->biWidth));
        shown.insert(shown.end(), rows,
                     rows + row_bytes * static_cast<std::size_t>(header->biHeight));
        EXPECT_EQ(gif_test::sha256_hex(shown), hash) << name;
        LocalUnlock(bits);
        LocalUnlock(info);
        LocalFree(bits);
        LocalFree(info);
    }
}

#ifndef _WIN32
// The same bytes built from giflib's decoding: palette slots (unused ones
// zero), then the rows packed most significant bit first, bottom row first,
// each padded with zeros to whole 32-bit words.
TEST(EncoderFiles, ExpectedBitmapsAreGiflibs) {
    for (const auto& [name, hash] : checked_hashes()) {
        gif_test::reference_image picture;
        ASSERT_TRUE(gif_test::giflib_first_image(gif_test::read_file(folder / name), picture))
            << name;
        int color_bits = 0;
        while ((std::size_t{3} << color_bits) < picture.palette.size())
            ++color_bits;
        const int depth = gifimport::dib_depth(color_bits);
        bytes shown(4 * (std::size_t{1} << depth), 0);
        for (std::size_t i = 0; i < picture.palette.size() / 3; ++i) {
            shown[4 * i] = picture.palette[3 * i + 2];
            shown[4 * i + 1] = picture.palette[3 * i + 1];
            shown[4 * i + 2] = picture.palette[3 * i];
        }
        const auto width = static_cast<std::size_t>(picture.width);
        const std::size_t stride = gifimport::dib_stride(static_cast<std::uint32_t>(depth),
                                                         static_cast<std::uint32_t>(width));
        for (int y = picture.height; y-- > 0;) {
            bytes row(stride, 0);
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t bit = x * static_cast<std::size_t>(depth);
                const unsigned index = picture.indices[static_cast<std::size_t>(y) * width + x];
                const auto shift =
                    static_cast<unsigned>(8 - depth) - static_cast<unsigned>(bit % 8);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | index << shift);
            }
            shown.insert(shown.end(), row.begin(), row.end());
        }
        EXPECT_EQ(gif_test::sha256_hex(shown), hash) << name;
    }
}

TEST(EncoderFiles, Sha256IsSha256sums) {
    EXPECT_EQ(gif_test::sha256_hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(gif_test::sha256_hex(bytes(text.begin(), text.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}
#endif
