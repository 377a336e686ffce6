// Many requests at once from many threads: the plug-in shares nothing between
// calls, so every result equals the one-thread result. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "test_support.h"

using gif_test::bytes;

namespace {

// Two outcomes are equal only if status, header and pixels all match. A failed decode leaves both
// vectors empty, so failures compare by status alone.
struct outcome {
    int status = -100;
    bytes header;
    bytes pixels;
    bool operator==(const outcome&) const = default;
};

// Takes over the block: copies all of LocalSize, so row padding and unused palette slots are
// compared too, then unlocks and frees it. The handle is dead afterwards.
bytes copy_block(HANDLE block) {
    const std::size_t size = LocalSize(block);
    const auto* memory = static_cast<const std::uint8_t*>(LocalLock(block));
    bytes out(memory, memory + size);
    LocalUnlock(block);
    LocalFree(block);
    return out;
}

// With `memory` set, the data pointer goes through the string parameter with its length in bytes
// and kind 1, and `file` is ignored. Otherwise the path goes in with offset 0 and kind 0.
outcome decode(const gif_test::wide_string& file, const bytes* memory) {
    outcome o;
    HANDLE info = nullptr, bits = nullptr;
    o.status = memory != nullptr ? GetPictureW(reinterpret_cast<LPCWSTR>(memory->data()),
                                               static_cast<std::uint32_t>(memory->size()), 1, &info,
                                               &bits, nullptr, 0)
                                 : GetPictureW(file.c_str(), 0, 0, &info, &bits, nullptr, 0);
    if (o.status == gifimport::result_ok) {
        o.header = copy_block(info);
        o.pixels = copy_block(bits);
    }
    return o;
}

}  // namespace

TEST(Concurrency, ThreadsDecodingAtOnceGetTheOneThreadResult) {
    gif_test::temp_folder folder;
    std::vector<bytes> gifs = {
        gif_test::simple_gif(300, 200, 8, gif_test::pattern(300, 200, 8)),
        gif_test::simple_gif(129, 77, 4, gif_test::pattern(129, 77, 4), true),
        gif_test::simple_gif(65, 300, 1, gif_test::pattern(65, 300, 1)),
    };
    // Half of the first GIF keeps its start but loses the end of its pixel data, so the failing
    // path runs among the good ones.
    bytes damaged = gifs[0];
    damaged.resize(damaged.size() / 2);
    gifs.push_back(damaged);
    std::vector<gif_test::wide_string> names;
    std::vector<outcome> expected;
    // Expected results are made before any thread starts. `gifs`, `names` and `expected` share one
    // index.
    for (std::size_t i = 0; i < gifs.size(); ++i) {
        names.push_back(gif_test::wide_path(folder.write(std::to_string(i) + ".gif", gifs[i])));
        expected.push_back(decode(names.back(), nullptr));
    }
    // Pins one success and the failure; if every request failed alike, the comparisons below would
    // still match.
    ASSERT_EQ(expected[0].status, gifimport::result_ok);
    ASSERT_EQ(expected[3].status, gifimport::result_broken_data);

    constexpr int thread_count = 8;
    constexpr int rounds = 6;
    // One counter per thread and no resizing later, so the threads need no lock here.
    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // `t` is captured by value because the loop goes on changing it; the rest outlives the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Threads take the same files and different ones, from files and memory.
                const std::size_t which = static_cast<std::size_t>(t + r) % gifs.size();
                // Thread 3 in round 2 has t + r = 5: gif 1, from its file. Thread 4 in round 1
                // asks for the same.
                const bool from_memory = (t + r) % 2 == 0;
                if (!(decode(names[which], from_memory ? &gifs[which] : nullptr) ==
                      expected[which])) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}
