// spihost and the built plug-in, end to end: loaded by path, as a viewer does.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "gif_writer.h"
#include "test_support.h"

namespace {

struct run_result {
    int status;
    std::string out;
};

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

run_result run(const std::string& command) {
    run_result r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), got);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

run_result spihost(const std::string& arguments) {
    return run(quote(SPIHOST_PATH) + " " + arguments);
}

}  // namespace

TEST(Spihost, AboutPrintsTheFourInformationStrings) {
    const run_result r = spihost("about");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("00IN\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n*.gif\nGIF image\n"), std::string::npos) << r.out;
}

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

TEST(Spihost, UsageErrorsExitWithTwo) {
    for (const char* arguments : {"", "frobnicate", "probe", "about extra", "info a.gif --offset",
                                  "info a.gif --offset x", "decode a.gif", "--plugin"}) {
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
