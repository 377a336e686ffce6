// The built DLL's scratch blocks, seen one by one. Wine's heap checks a
// block's tail only when asked (HeapValidate), never as the block is freed,
// and a freed block's bytes are overwritten, so an overrun of a scratch
// buffer would pass unseen. While a watch lives, the DLL's imports of
// HeapAlloc and HeapFree lead to the watch: each block it frees is first
// checked by the heap itself, and the blocks it has not freed are counted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace gif_test {

// Whether the heap checks this process runs with include tail, free and
// parameter checks (GlobalFlag 0x70 of its Image File Execution Options).
bool heap_checks_on();

class dll_heap_watch {
  public:
    // Watches `module`, a loaded DLL, until the watch ends; one at a time.
    explicit dll_heap_watch(HMODULE module);
    ~dll_heap_watch();
    dll_heap_watch(const dll_heap_watch&) = delete;
    dll_heap_watch& operator=(const dll_heap_watch&) = delete;

    // Both imports found and led here.
    bool watching() const { return watching_; }
    // What went wrong so far: a block that failed the heap's check as it was
    // freed (written past its size, say), or a free of a block the DLL never
    // allocated. Empty when nothing did.
    std::vector<std::string> faults() const;
    // The blocks the DLL has allocated and not freed, and their bytes.
    std::size_t live_blocks() const;
    std::size_t live_bytes() const;
    // Blocks allocated since the watch began.
    std::size_t allocations() const;

  private:
    HMODULE module_;
    bool watching_ = false;
};

}  // namespace gif_test
