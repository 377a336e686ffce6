// A program with one fault of each kind the sanitizer builds must stop on,
// chosen by its argument: the check that the options the test command runs
// them with (tools/settings.sh) make every finding fail the run.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// volatile, so that no compiler sees through the faults and drops them.
volatile int sink;
char* volatile kept;

int leak() {
    kept = static_cast<char*>(std::malloc(4096));
    kept[0] = 1;
    sink = kept[0];
    kept = nullptr;
    return 0;
}

// Through memset, which AddressSanitizer checks and UndefinedBehaviorSanitizer
// does not, so that the report is the former's.
int overrun() {
    char* block = new char[16];
    volatile std::size_t size = 17;
    std::memset(block, 1, size);
    sink = block[0];
    delete[] block;
    return 0;
}

int undefined() {
    volatile int big = std::numeric_limits<int>::max();
    sink = big + 1;
    return 0;
}

int clean() {
    auto* block = new char[16];
    block[15] = 1;
    sink = block[15];
    delete[] block;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        int (*run)();
    } faults[] = {{"leak", leak}, {"overrun", overrun}, {"undefined", undefined}, {"clean", clean}};
    if (argc == 2) {
        for (const auto& fault : faults) {
            if (std::strcmp(argv[1], fault.name) == 0) {
                const int code = fault.run();
                std::puts("sanitizer_canary: ran to its end");
                return code;
            }
        }
    }
    std::fputs("usage: sanitizer_canary leak|overrun|undefined|clean\n", stderr);
    return 2;
}
