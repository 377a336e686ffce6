// spihost and the built plug-in, end to end: loaded by path, as a viewer does.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "gif_writer.h"
#include "test_support.h"

namespace {

// `status` is the exit code, or -1 when the pipe could not be opened or the process did not exit
// normally. `out` holds standard output and standard error together.
struct run_result {
    int status;
    std::string out;
};

// Makes one shell word. Within single quotes only the quote itself is special, so it closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Goes through the shell, so a program that cannot be found shows as the shell's exit code 127,
// not as -1.
run_result run(const std::string& command) {
    run_result r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return r;
    std::array<char, 4096> buffer;
    std::size_t got;
    // Appends by count, not as a C string, because picture bytes read through here may contain
    // zeros. Reading to the end before pclose keeps the child from blocking on a full pipe.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), got);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The shell splits `arguments` into words, so callers must quote each path themselves.
run_result spihost(const std::string& arguments) {
    return run(quote(SPIHOST_PATH) + " " + arguments);
}

}  // namespace

// rfind with position 0 can match only at the start, so this checks a prefix: the output must
// begin with 00IN.
TEST(Spihost, AboutPrintsTheFourInformationStrings) {
    const run_result r = spihost("about");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("00IN\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n*.gif\nGIF image\n"), std::string::npos) << r.out;
}

// The host and the plug-in it loads name the version set in the CMake project.
TEST(Spihost, VersionIsTheProjects) {
    const std::string version = GIFIMPORT_VERSION;
    run_result r = spihost("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "spihost " + version + "\n");
    r = spihost("about");
    EXPECT_NE(r.out.find("gifimport " + version + ":"), std::string::npos) << r.out;
}

// The text file is long enough but has the wrong signature; the short one has the right signature
// but ends one byte into the screen descriptor. Both are an answer, not a misuse, hence exit code
// 1 and not 2.
TEST(Spihost, ProbeTellsGifFromNotGif) {
    gif_test::temp_folder folder;
    const auto gif = folder.write("a.gif", gif_test::simple_gif(2, 2, 1, {0, 1, 1, 0}));
    const auto text = folder.write("a.txt", gif_test::bytes(50, 'x'));
    const auto short_file = folder.write("short.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
    run_result r = spihost("probe " + quote(gif.string()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "supported\n");
    r = spihost("probe " + quote(text.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not supported\n");
    r = spihost("probe " + quote(short_file.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not supported\n");
}

// Covers a missing or unknown command, missing and surplus arguments, and an option without a
// value or with one that is not a number. Exit code 2 sets these apart from failures of a
// well-formed command, which give 1.
TEST(Spihost, UsageErrorsExitWithTwo) {
    for (const char* arguments :
         {"", "frobnicate", "probe", "about extra", "info a.gif --offset", "info a.gif --offset x",
          "decode a.gif", "--plugin", "--version about"}) {
        const run_result r = spihost(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.out.find("usage: spihost"), std::string::npos) << arguments;
    }
}

TEST(Spihost, AMissingPluginIsReported) {
    const run_result r = spihost("--plugin /nonexistent/plugin.so about");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot load the plug-in"), std::string::npos);
}

namespace {

// The pixels of a picture as ImageMagick reads them, as RGB bytes.
std::string imagemagick_rgb(const std::string& file) {
    // Raw RGB has no header, so equal strings mean equal pixels in the same order, whatever format
    // each file has.
    const run_result r = run("convert " + quote(file) + " -depth 8 rgb:-");
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
    return r.out;
}

}  // namespace

// Decoded through the plug-in, the BMP's pixels equal an independent
// decoder's pixels of the GIF's first frame.
TEST(Spihost, DecodedBmpEqualsImageMagicksFirstFrame) {
    gif_test::temp_folder folder;
    gif_test::image second;
    second.width = 40;
    second.height = 30;
    second.pixels = gif_test::pattern(40, 30, 3, 9);
    // Same size as the second frame but with its own 64-colour table, interlacing and another
    // pattern, so that taking the wrong frame or the global table changes the pixels.
    gif_test::image first = second;
    first.local_table_bits = 6;
    first.interlaced = true;
    first.pixels = gif_test::pattern(40, 30, 6, 3);
    // The four single images have odd widths. An odd width times 1, 4 or 8 bits is never a
    // multiple of 32, so their BMP rows need padding at the end.
    const std::vector<std::pair<std::string, gif_test::bytes>> gifs = {
        {"two.gif", gif_test::simple_gif(33, 9, 1, gif_test::pattern(33, 9, 1))},
        {"sixteen.gif", gif_test::simple_gif(71, 13, 4, gif_test::pattern(71, 13, 4), true)},
        {"eight.gif", gif_test::simple_gif(19, 5, 3, gif_test::pattern(19, 5, 3))},
        {"many.gif", gif_test::simple_gif(257, 100, 8, gif_test::pattern(257, 100, 8))},
        {"animated.gif", gif_test::writer()
                             .header()
                             .screen(40, 30, 3)
                             .graphic_control(10)
                             .add(first)
                             .graphic_control(10)
                             .add(second)
                             .trailer()},
    };
    for (const auto& [name, data] : gifs) {
        const std::string gif = folder.write(name, data).string();
        const std::string bmp = folder.path(name + ".bmp").string();
        const run_result r = spihost("decode " + quote(gif) + " " + quote(bmp));
        // Stops here on failure, since without a BMP the comparison would only add noise.
        ASSERT_EQ(r.status, 0) << name << ": " << r.out;
        // The suffix [0] makes ImageMagick read only the first frame; otherwise it would put out
        // the pixels of each frame of the animation.
        EXPECT_EQ(imagemagick_rgb(bmp), imagemagick_rgb(gif + "[0]")) << name;
    }
    // Repeats the comparison with a file from the samples folder, not one built by the test's own
    // writer.
    const run_result sample =
        spihost("decode " + quote(std::string(GIFIMPORT_SAMPLES) + "/rose.gif") + " " +
                quote(folder.path("rose.bmp").string()));
    ASSERT_EQ(sample.status, 0) << sample.out;
    EXPECT_EQ(imagemagick_rgb(folder.path("rose.bmp").string()),
              imagemagick_rgb(std::string(GIFIMPORT_SAMPLES) + "/rose.gif[0]"));
}

// Sixteen colours give 4 bits per pixel, so the header fields, the row order and the order of
// pixels within a byte can all be checked by hand.
TEST(Spihost, BmpFileLayout) {
    gif_test::temp_folder folder;
    const std::string gif =
        folder.write("a.gif", gif_test::simple_gif(3, 2, 4, {1, 2, 3, 4, 5, 6})).string();
    const std::string bmp = folder.path("a.bmp").string();
    const run_result r = spihost("decode " + quote(gif) + " " + quote(bmp));
    ASSERT_EQ(r.status, 0);
    // Its last line, printed once the plug-in is freed.
    EXPECT_EQ(r.out, "wrote " + bmp + ": 3 x 2, 4 bits per pixel\n");
    const gif_test::bytes file = gif_test::read_file(bmp);
    // 14 bytes of file header, then 40 of info header and 16 colours of 4 bytes (104), then two
    // rows. Three pixels take 12 bits, so 2 bytes, padded to 4 per row.
    ASSERT_EQ(file.size(), 14u + 104u + 8u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(file[2] | file[3] << 8, 126);
    EXPECT_EQ(file[10], 14 + 104);
    EXPECT_EQ(file[14], 40);     // biSize
    EXPECT_EQ(file[28], 4);      // biBitCount
    // The pixels start at 14 + 104 = 118, with the left pixel in the high half of the byte. The
    // top row follows 4 bytes later, at 122.
    EXPECT_EQ(file[118], 0x45);  // bottom row first: pixels 4, 5, 6
    EXPECT_EQ(file[122], 0x12);
}

// All five forms must give the same line. The 32-colour table needs 5 bits, which is reported as
// depth 8.
TEST(Spihost, InfoThroughEveryInputForm) {
    gif_test::temp_folder folder;
    const gif_test::bytes gif = gif_test::simple_gif(300, 200, 5, gif_test::pattern(300, 200, 5));
    // The GIF starts after 128 zero bytes, so it is found only if the offset is honoured.
    gif_test::bytes embedded(128 + gif.size(), 0);
    std::copy(gif.begin(), gif.end(), embedded.begin() + 128);
    const std::string bare = quote(folder.write("bare.gif", gif).string());
    // The name has a space and a two-byte UTF-8 letter, so quoting and the conversion of paths are
    // tested as well.
    const std::string inside = quote(folder.write("inside \xC3\xA9.bin", embedded).string());
    for (const std::string& arguments :
         {"info " + bare, "info " + bare + " --memory", "info " + bare + " --ansi",
          "info " + inside + " --offset 128", "info " + inside + " --offset 128 --memory --ansi"}) {
        const run_result r = spihost(arguments);
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.out;
        EXPECT_EQ(r.out, "width=300 height=200 depth=8\n") << arguments;
    }
}

// The entry's name shows which form was called: with --ansi it has no W at the end. The offset of
// 40 in the last case is the exact length of the text file, so nothing is left there and the
// result is a read error, not broken data.
TEST(Spihost, FailuresEndWithTheEntryAndItsCode) {
    gif_test::temp_folder folder;
    const std::string text = quote(folder.write("text.gif", gif_test::bytes(40, 'x')).string());
    struct {
        std::string arguments;
        std::string last_line;
    } cases[] = {
        {"decode " + text + " " + quote(folder.path("o.bmp").string()),
         "spihost: GetPictureW returned 3 (result_broken_data)"},
        {"info " + text + " --ansi", "spihost: GetPictureInfo returned 3 (result_broken_data)"},
        {"info " + quote(folder.path("missing.gif").string()),
         "spihost: GetPictureInfoW returned 6 (result_read_error)"},
        {"decode " + text + " x.bmp --offset 40 --ansi",
         "spihost: GetPicture returned 6 (result_read_error)"},
    };
    for (const auto& c : cases) {
        const run_result r = spihost(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        // Without this, a shorter output would make the subtraction below wrap around and substr
        // throw.
        ASSERT_GE(r.out.size(), c.last_line.size() + 1);
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size() - 1), c.last_line + "\n") << r.out;
        // The line with the code must not stand alone: more than nine further characters have to
        // come before it, beyond its newline.
        EXPECT_GT(r.out.size(), c.last_line.size() + 10) << "no explanation for a person";
    }
}
