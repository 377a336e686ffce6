// The Windows test program's main. Under an emulator a process has been
// seen to end partway without a word and with exit code 0; the line printed
// last, once every test has run, tells a run that finished from one that
// stopped, and tests/run_to_the_end.cmake fails a run without it.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::printf("%s\n", GIFIMPORT_LAST_LINE);
    std::fflush(stdout);
    return result;
}
