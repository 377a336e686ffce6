// Damaged data of every kind through open and decode: the result is a
// result code, and under the sanitizers nothing is read or written outside
// the data, the scratch buffer and the pixel block.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "gif_writer.h"
#include "test_support.h"

using gif_test::bytes;

namespace {

// Decodes `data` from an allocation of exactly its size, so that a read past
// its end is caught.
int open_and_decode(const bytes& data) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), exact.get());
    gifimport::gif_image image;
    if (image.open(exact.get(), static_cast<std::uint32_t>(data.size())) != 0)
        return image.status;
    // As the picture request does: data that cannot start costs no block.
    if (image.check_image_data() != 0)
        return gifimport::result_broken_data;
    const auto bits = static_cast<std::uint32_t>(gifimport::dib_depth(image.color_bits));
    const std::size_t size =
        std::size_t{gifimport::dib_stride(bits, image.width())} * image.height();
    // Large pictures whose data can start are refused by the decoder
    // quickly, but their pixel block must still be had.
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    image.decode(block.get(), nullptr, 0);
    return image.status;
}

bool acceptable(int status) {
    return status == gifimport::result_ok || status == gifimport::result_broken_data;
}

}  // namespace

TEST(Robustness, EveryTruncationOfWellFormedGifs) {
    gif_test::image placed;
    placed.width = 9;
    placed.height = 5;
    placed.local_table_bits = 3;
    placed.interlaced = true;
    placed.pixels = gif_test::pattern(9, 5, 3);
    const bytes samples[] = {
        gif_test::simple_gif(17, 11, 8, gif_test::pattern(17, 11, 8)),
        gif_test::simple_gif(33, 4, 1, gif_test::pattern(33, 4, 1), true),
        gif_test::writer()
            .header()
            .screen(9, 5, 2)
            .comment("hello")
            .graphic_control()
            .add(placed)
            .trailer(),
    };
    for (const bytes& sample : samples) {
        ASSERT_EQ(open_and_decode(sample), gifimport::result_ok);
        for (std::size_t length = 0; length < sample.size(); ++length) {
            const int status =
                open_and_decode(bytes(sample.begin(), sample.begin() + static_cast<long>(length)));
            EXPECT_TRUE(acceptable(status)) << length << ": " << status;
        }
    }
}

TEST(Robustness, EveryByteFlippedInASmallGif) {
    const bytes sample = gif_test::simple_gif(6, 5, 4, gif_test::pattern(6, 5, 4));
    for (std::size_t at = 0; at < sample.size(); ++at) {
        for (const std::uint8_t value : bytes{0x00, 0xFF, 0x2C, 0x21}) {
            bytes damaged = sample;
            damaged[at] = value;
            EXPECT_TRUE(acceptable(open_and_decode(damaged))) << at;
        }
    }
}

// The checked-in fuzz corpus (tests/data/fuzz): what fuzzing found, each file
// GIF data with a few control bytes after it, which the decoder steps over
// or stops before like any trailing bytes.
TEST(Robustness, FuzzCorpus) {
    const std::filesystem::path corpus = gif_test::build_path(GIFIMPORT_FUZZ_CORPUS);
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    int files = 0;
    int decoded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        const int status = open_and_decode(gif_test::read_file(entry.path()));
        EXPECT_TRUE(acceptable(status)) << entry.path().filename() << ": " << status;
        ++files;
        decoded += status == gifimport::result_ok;
    }
    ASSERT_GT(files, 0) << "an empty corpus at " << corpus;
    RecordProperty("decoded", decoded);
}
