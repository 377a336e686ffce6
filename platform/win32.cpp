// POSIX implementation of the Windows services the plug-in uses. It plays the
// part of the system's kernel library, so it may hold process-wide state (the
// handle table), guarded by one lock: the plug-in itself holds none.
//
// Two rules keep a host safe here. The lock guards the tables only: no system
// call that can wait (open, read, mmap, close) and none of the block
// allocations runs while it is held, so one stuck call never stops the host's
// other threads; only the tables' own storage is allocated under it.
// And, like the real services, these report failure by their result alone:
// nothing throws out of them, and what a failed call took is given back.
#include "platform/win32.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel_state.h"

namespace {

using platform_detail::injected_failure;
using platform_detail::kernel;
using platform_detail::kernel_object;
using platform_detail::kernel_state;
using platform_detail::local_block;

// Windows hands out kernel handles as small multiples of four; the format
// probe relies on every file handle lying below 0x10000.
constexpr std::uintptr_t first_handle = 4;
constexpr std::uintptr_t handle_limit = 0x10000;

// Up to which size a new uncleared LocalAlloc block gets the stale pattern.
constexpr std::size_t stale_fill_limit = 64 * 1024;

// Called with the lock held. Null when the table is full or its entry cannot
// be had.
HANDLE new_handle(kernel_state& k, kernel_object object) noexcept {
    std::uintptr_t value = first_handle;
    for (const auto& entry : k.handles) {
        if (entry.first != value)
            break;
        value += 4;
    }
    if (value >= handle_limit)
        return nullptr;
    try {
        k.handles.emplace(value, object);
    } catch (...) {
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(value);
}

kernel_object* find_handle(kernel_state& k, HANDLE handle, kernel_object::kind type) {
    auto it = k.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == k.handles.end() || it->second.type != type)
        return nullptr;
    return &it->second;
}

// Takes the lock. True when this call is the one a test asked to fail.
bool fails_now(platform_test::call which) {
    if (!platform_detail::test_hooks_built)
        return false;
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    return injected_failure(k, which);
}

// Takes the lock. The descriptor behind a file handle, or -1.
int file_descriptor(HANDLE file) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    const kernel_object* object = find_handle(k, file, kernel_object::kind::file);
    return object == nullptr ? -1 : object->fd;
}

// A local handle holds a bit that no address of this process has, the slot's
// generation and the slot's index: checking one costs an index and a compare.
static_assert(sizeof(std::uintptr_t) == 8, "a local handle needs 64 bits");
constexpr std::uintptr_t local_handle_tag = std::uintptr_t{1} << 63;
constexpr std::uint32_t generation_mask = 0x7FFFFFFF;

HLOCAL local_handle(std::uint32_t slot, std::uint32_t generation) {
    return reinterpret_cast<HLOCAL>(local_handle_tag | (std::uintptr_t{generation} << 32) | slot);
}

// Called with the lock held. The handle of a new live slot for `memory`, or
// null when the table cannot grow. Only the table itself is allocated here.
HLOCAL add_block(kernel_state& k, void* memory, std::size_t bytes, bool cleared) noexcept {
    std::uint32_t slot = k.first_free_block;
    if (slot == platform_detail::no_free_block) {
        if (k.blocks.size() >= platform_detail::no_free_block)
            return nullptr;
        try {
            k.blocks.emplace_back();
        } catch (...) {
            return nullptr;
        }
        slot = static_cast<std::uint32_t>(k.blocks.size() - 1);
    } else {
        k.first_free_block = k.blocks[slot].next_free;
    }
    local_block& block = k.blocks[slot];
    block.memory = memory;
    block.size = bytes;
    block.locks = 0;
    block.live = true;
    block.cleared = cleared;
    return local_handle(slot, block.generation);
}

// Called with the lock held. Puts the slot on the free list under a new
// generation, so that its old handle is refused even once the slot is reused.
void retire_block(kernel_state& k, local_block& block) noexcept {
    block.live = false;
    block.memory = nullptr;
    block.generation = (block.generation + 1) & generation_mask;
    block.next_free = k.first_free_block;
    k.first_free_block = static_cast<std::uint32_t>(&block - k.blocks.data());
}

// Called with the lock held. The live block behind a local handle, or null.
local_block* find_block(kernel_state& k, HLOCAL handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t slot = value & 0xFFFFFFFF;
    if ((value & local_handle_tag) == 0 || slot >= k.blocks.size())
        return nullptr;
    local_block& block = k.blocks[slot];
    if (!block.live || block.generation != ((value >> 32) & generation_mask))
        return nullptr;
    return &block;
}

// A block's memory: from calloc when cleared, since calloc takes fresh pages
// from the system already cleared, so that even a block of gigabytes costs
// nothing until it is written; from operator new otherwise, whose failure a
// test can drive. Null for no bytes.
void* new_memory(std::size_t bytes, bool zero) noexcept {
    if (bytes == 0)
        return nullptr;
    return zero ? std::calloc(1, bytes) : ::operator new(bytes, std::nothrow);
}

void delete_memory(void* memory, bool cleared) noexcept {
    if (cleared) {
        std::free(memory);
    } else {
        ::operator delete(memory);
    }
}

// A file name in UTF-16 as the UTF-8 bytes of this system's names. An
// unpaired surrogate has no UTF-8 form: false, for U+FFFD in its place, or a
// pair made of another unit, would name another file.
bool utf16_to_utf8(LPCWSTR text, std::string& out) {
    for (; *text != 0; ++text) {
        std::uint32_t c = *text;
        if (c >= 0xD800 && c < 0xE000) {
            const std::uint32_t low = text[1];
            if (c >= 0xDC00 || low < 0xDC00 || low >= 0xE000)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Decodes one UTF-8 sequence at `s` (with `n` bytes left); an invalid one
// becomes U+FFFD and consumes one byte, as Windows does without
// MB_ERR_INVALID_CHARS.
std::uint32_t next_code_point(const unsigned char* s, std::size_t n, std::size_t& used) {
    used = 1;
    const unsigned char lead = s[0];
    if (lead < 0x80)
        return lead;
    std::size_t length;
    std::uint32_t c;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    if (n < length)
        return 0xFFFD;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (s[i] & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return 0xFFFD;
    used = length;
    return c;
}

}  // namespace

extern "C" {

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED /*overlapped*/) {
    if (fails_now(platform_test::call::read_file))
        return FALSE;
    const int fd = file_descriptor(file);
    if (fd < 0)
        return FALSE;
    // A file read on Windows delivers as much as it can, up to the end of file.
    DWORD total = 0;
    while (total < bytes_to_read) {
        ssize_t got = ::read(fd, static_cast<char*>(buffer) + total, bytes_to_read - total);
        if (got < 0)
            return FALSE;
        if (got == 0)
            break;
        total += static_cast<DWORD>(got);
    }
    if (bytes_read != nullptr)
        *bytes_read = total;
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD disposition, DWORD /*attributes*/,
                   HANDLE /*template_file*/) {
    if (name == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING) {
        return INVALID_HANDLE_VALUE;
    }
    if (fails_now(platform_test::call::create_file))
        return INVALID_HANDLE_VALUE;
    std::string path;
    try {
        if (!utf16_to_utf8(name, path))
            return INVALID_HANDLE_VALUE;
    } catch (...) {
        return INVALID_HANDLE_VALUE;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none
    // comes; on a regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    struct stat info;
    // Only a regular file can be mapped and read to its end, so anything else
    // (a folder, which Windows does not open as a file either, a FIFO, a
    // device, a socket) is refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle;
    {
        kernel_state& k = kernel();
        std::lock_guard guard(k.lock);
        handle = new_handle(k, {kernel_object::kind::file, fd, 0});
    }
    if (handle == nullptr) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    const int fd = file_descriptor(file);
    if (fd < 0)
        return INVALID_FILE_SIZE;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return INVALID_FILE_SIZE;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size_high != nullptr)
        *size_high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES /*security*/, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
    if (protect != PAGE_READONLY || name != nullptr)
        return nullptr;
    kernel_state& k = kernel();
    int fd;
    {
        std::lock_guard guard(k.lock);
        if (injected_failure(k, platform_test::call::create_file_mapping))
            return nullptr;
        kernel_object* object = find_handle(k, file, kernel_object::kind::file);
        if (object == nullptr)
            return nullptr;
        // The mapping holds the file on its own, as on Windows, so it keeps a
        // descriptor of its own.
        fd = ::fcntl(object->fd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t size = (std::uint64_t{maximum_size_high} << 32) | maximum_size_low;
    if (size == 0)
        size = file_size;
    HANDLE handle = nullptr;
    // A read-only mapping can neither be empty nor reach past the end of file.
    if (size != 0 && size <= file_size) {
        std::lock_guard guard(k.lock);
        handle = new_handle(k, {kernel_object::kind::mapping, fd, size});
    }
    if (handle == nullptr)
        ::close(fd);
    return handle;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes_to_map) {
    if (access != FILE_MAP_READ)
        return nullptr;
    kernel_state& k = kernel();
    kernel_object object;
    {
        std::lock_guard guard(k.lock);
        if (injected_failure(k, platform_test::call::map_view_of_file))
            return nullptr;
        const kernel_object* found = find_handle(k, mapping, kernel_object::kind::mapping);
        if (found == nullptr)
            return nullptr;
        object = *found;
    }
    const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
    if (offset >= object.size)
        return nullptr;
    std::uint64_t bytes = bytes_to_map == 0 ? object.size - offset : bytes_to_map;
    if (bytes > object.size - offset)
        return nullptr;
    // The descriptor stays open while the mapping's handle does; a host that
    // closes a handle while it is still using it is as wrong here as on Windows.
    void* view =
        ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, object.fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED)
        return nullptr;
    bool recorded = true;
    {
        std::lock_guard guard(k.lock);
        try {
            k.views.emplace(view, bytes);
        } catch (...) {
            recorded = false;
        }
    }
    if (!recorded) {
        ::munmap(view, bytes);
        return nullptr;
    }
    return view;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
    std::size_t bytes;
    {
        kernel_state& k = kernel();
        std::lock_guard guard(k.lock);
        auto it = k.views.find(base_address);
        if (it == k.views.end())
            return FALSE;
        bytes = it->second;
        k.views.erase(it);
    }
    ::munmap(const_cast<void*>(base_address), bytes);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    int fd;
    {
        kernel_state& k = kernel();
        std::lock_guard guard(k.lock);
        auto it = k.handles.find(reinterpret_cast<std::uintptr_t>(object));
        if (it == k.handles.end())
            return FALSE;
        fd = it->second.fd;
        k.handles.erase(it);
    }
    ::close(fd);
    return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // Only movable blocks exist here: they are all the plug-in hands out.
    if ((flags & ~(LMEM_MOVEABLE | LMEM_ZEROINIT)) != 0 || (flags & LMEM_MOVEABLE) == 0) {
        return nullptr;
    }
    // A failure a test injects comes before any memory is taken: tests
    // refuse the blocks of pictures too large to allocate so.
    if (fails_now(platform_test::call::local_alloc))
        return nullptr;
    const bool zero = (flags & LMEM_ZEROINIT) != 0;
    void* memory = new_memory(bytes, zero);
    if (bytes != 0 && memory == nullptr)
        return nullptr;
    kernel_state& k = kernel();
    unsigned char stale_fill = 0;
    bool fill_every_block = false;
    HLOCAL handle = nullptr;
    {
        std::lock_guard guard(k.lock);
        stale_fill = platform_detail::stale_fill(k);
        fill_every_block = platform_detail::stale_fill_every_block(k);
        handle = add_block(k, memory, bytes, zero);
    }
    if (handle == nullptr) {
        delete_memory(memory, zero);
        return nullptr;
    }
    // Not cleared, as on Windows; a fixed pattern makes stale bytes visible.
    // Only small blocks get it: filling a whole bitmap would touch every page
    // of it, a cost no host should pay. No other thread has the handle yet.
    if (!zero && bytes != 0 && (bytes <= stale_fill_limit || fill_every_block))
        std::memset(memory, stale_fill, bytes);
    return handle;
}

LPVOID LocalLock(HLOCAL memory) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    local_block* block = find_block(k, memory);
    if (block == nullptr)
        return nullptr;
    if (injected_failure(k, platform_test::call::local_lock))
        return nullptr;
    // A block of no bytes has nothing to lock, as on Windows.
    if (block->memory == nullptr)
        return nullptr;
    ++block->locks;
    return block->memory;
}

BOOL LocalUnlock(HLOCAL memory) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    local_block* block = find_block(k, memory);
    if (block == nullptr || block->locks == 0)
        return FALSE;
    --block->locks;
    return block->locks != 0 ? TRUE : FALSE;
}

HLOCAL LocalFree(HLOCAL memory) {
    void* released;
    bool cleared;
    {
        kernel_state& k = kernel();
        std::lock_guard guard(k.lock);
        local_block* block = find_block(k, memory);
        if (block == nullptr)
            return memory;
        platform_detail::note_free(k, *block);
        released = block->memory;
        cleared = block->cleared;
        retire_block(k, *block);
    }
    delete_memory(released, cleared);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL memory) {
    kernel_state& k = kernel();
    std::lock_guard guard(k.lock);
    const local_block* block = find_block(k, memory);
    return block == nullptr ? 0 : block->size;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length,
                        LPWSTR destination, int destination_length) {
    if ((code_page != CP_ACP && code_page != CP_UTF8) || (flags & ~MB_PRECOMPOSED) != 0 ||
        source == nullptr || source_length == 0 || source_length < -1 || destination_length < 0) {
        return 0;
    }
    if (fails_now(platform_test::call::multi_byte_to_wide_char))
        return 0;
    // The ANSI code page of this platform is UTF-8. With length -1 the
    // terminator is converted and counted too.
    const std::size_t n =
        source_length == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(source_length);
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    std::size_t units = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t used;
        const std::uint32_t c = next_code_point(s + i, n - i, used);
        i += used;
        WCHAR pair[2];
        std::size_t count = 1;
        if (c >= 0x10000) {
            pair[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            pair[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            count = 2;
        } else {
            pair[0] = static_cast<WCHAR>(c);
        }
        if (destination_length != 0) {
            if (units + count > static_cast<std::size_t>(destination_length))
                return 0;
            for (std::size_t j = 0; j < count; ++j)
                destination[units + j] = pair[j];
        }
        units += count;
    }
    return static_cast<int>(units);
}

}  // extern "C"
