// The test controls of the POSIX stand-in. Only the test variant of the
// platform library has them; the library that hosts load carries none.
#include "platform/test_hooks.h"

#include <mutex>

#include "platform/kernel_state.h"

using platform_detail::kernel;
using platform_detail::kernel_object;
using platform_detail::kernel_state;
using platform_detail::local_block;

namespace platform_test {

// With nth 3, the next two calls of that kind count down to 1 and pass, and the third reaches 0
// and fails. The count then rests at 0, so later calls go through again.
void fail_call(call which, unsigned nth) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    k.test.fail_countdown[static_cast<std::size_t>(which)] = nth;
}

void set_stale_fill(std::uint8_t value) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    k.test.stale_fill = value;
    k.test.fill_every_block = true;
}

// Cancels pending failures only; the stale byte and the count of locked frees stay as they are.
void reset_failures() {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    k.test.fail_countdown.fill(0);
}

live_objects live() {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    live_objects counts;
    for (const auto& entry : k.handles) {
        if (entry.second.type == kernel_object::kind::file) {
            ++counts.files;
        } else {
            ++counts.mappings;
        }
    }
    counts.views = static_cast<int>(k.views.size());
    for (const local_block& block : k.blocks) {
        if (!block.live)
            continue;
        ++counts.local_blocks;
        counts.local_locks += static_cast<int>(block.locks);
    }
    counts.freed_while_locked = k.test.freed_while_locked;
    return counts;
}

}  // namespace platform_test
