// The Windows test program's main. Under an emulator a process has been
// seen to end partway without a word and with exit code 0; the line printed
// last, once every test has run, tells a run that finished from one that
// stopped, and tests/run_to_the_end.cmake fails a run without it.
//
// With the heap's checks on, every heap of the process is validated after
// each test: the heap fills freed blocks and the bytes past each block's
// size, but looks at them only when asked, so a write after a free or past a
// block that is still allocated would otherwise pass unseen. A damaged heap
// makes the program exit with 1, naming the test after which it was found.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/win32.h"
#include "windows_heap_watch.h"

namespace {

class heap_validation final : public ::testing::EmptyTestEventListener {
  public:
    // Once found, damage stays: the first test after which it shows is the
    // one to look at.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (damaged)
            return;
        std::vector<HANDLE> heaps(64);
        DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count > heaps.size()) {
            heaps.resize(count);
            count = GetProcessHeaps(count, heaps.data());
        }
        for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
            if (!HeapValidate(heaps[i], 0, nullptr)) {
                std::printf("a heap of the process is damaged after %s.%s\n",
                            test.test_suite_name(), test.name());
                damaged = true;
            }
        }
    }
    bool damaged = false;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    heap_validation* validation = nullptr;
    if (gif_test::heap_checks_on()) {
        validation = new heap_validation;
        ::testing::UnitTest::GetInstance()->listeners().Append(validation);
    }
    int result = RUN_ALL_TESTS();
    if (validation != nullptr && validation->damaged)
        result = 1;
    std::printf("%s\n", GIFIMPORT_LAST_LINE);
    std::fflush(stdout);
    return result;
}
