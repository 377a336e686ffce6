/*
 * Records the heap blocks one loaded module allocates and frees, by changing the addresses its
 * import table holds for HeapAlloc and HeapFree. The constructor finds both slots, resets the
 * shared record, saves the real functions in it and only then redirects the slots; the destructor
 * puts the saved addresses back. In between, the module's calls pass through the watched
 * functions, which update the record and forward to the real heap. The query methods read that
 * same record under its lock, so two watches at once would mix their counts.
 */
#include "windows_heap_watch.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace gif_test {

namespace {

using heap_alloc_function = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using heap_free_function = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

// What the watch has seen. The imports lead to plain functions, which find
// it here; one watch at a time, so one record.
struct record {
    // Guards the map, the faults and the count. The watched functions read the two function
    // pointers without it, so these must be set before a slot is redirected.
    std::mutex lock;
    heap_alloc_function heap_alloc = nullptr;
    heap_free_function heap_free = nullptr;
    // Each unfreed block's address, with the size the module asked for.
    std::map<const void*, std::size_t> blocks;
    std::vector<std::string> faults;
    std::size_t allocations = 0;
};

record& seen() {
    static record r;
    return r;
}

LPVOID WINAPI watched_heap_alloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    record& r = seen();
    void* block = r.heap_alloc(heap, flags, bytes);
    if (block != nullptr) {
        // Taken after the real allocation. The map may allocate here too, but only the watched
        // module's table is changed, so this program's own allocations do not come back and lock
        // twice.
        std::lock_guard guard(r.lock);
        r.blocks[block] = bytes;
        ++r.allocations;
    }
    return block;
}

BOOL WINAPI watched_heap_free(HANDLE heap, DWORD flags, LPVOID block) {
    record& r = seen();
    if (block != nullptr) {
        std::lock_guard guard(r.lock);
        const auto it = r.blocks.find(block);
        // The record starts empty with each watch, so a block allocated before the watch began
        // also counts as a fault when freed during it.
        if (it == r.blocks.end()) {
            r.faults.push_back("a free of a block the DLL did not allocate");
        } else {
            // With tail checks on, the heap knows the block's exact size and
            // sees a byte written past it.
            if (!HeapValidate(heap, 0, block))
                r.faults.push_back("a block of " + std::to_string(it->second) +
                                   " bytes failed the heap's check as it was freed");
            // Forgotten before the heap gets the block back: once freed, the address may be given
            // to another thread, and a later erase would drop that thread's new entry.
            r.blocks.erase(it);
        }
    }
    return r.heap_free(heap, flags, block);
}

// The import address table slot through which `module` calls `function`,
// or null.
void** import_slot(HMODULE module, const char* function) {
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        // The loader overwrites the FirstThunk entries with function addresses, so names are read
        // from OriginalFirstThunk where there is one. Both arrays run in step: the name at
        // position 3 belongs to the slot at position 3.
        const DWORD names_at = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Puts `value` into `slot`, which the loader leaves read-only; the old value.
void* replace(void** slot, void* value) {
    DWORD protection = 0;
    // On failure the slot keeps its old value.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return nullptr;
    void* old = *slot;
    *slot = value;
    // VirtualProtect needs somewhere to write the previous protection, even when restoring it, so
    // the same variable serves again.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return old;
}

}  // namespace

bool heap_checks_on() {
    using global_flags_function = ULONG(WINAPI*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto global_flags = reinterpret_cast<global_flags_function>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtGlobalFlags")));
    constexpr ULONG tail_free_and_parameter_checks = 0x10 | 0x20 | 0x40;
    // All three bits must be set: flags of 0x30 give 0x30 after the mask, not 0x70, and count as
    // off.
    return global_flags != nullptr &&
           (global_flags() & tail_free_and_parameter_checks) == tail_free_and_parameter_checks;
}

dll_heap_watch::dll_heap_watch(HMODULE module) : module_(module) {
    record& r = seen();
    void** alloc_slot = import_slot(module, "HeapAlloc");
    void** free_slot = import_slot(module, "HeapFree");
    // Both slots are found before either is changed, so a missing import leaves the module
    // untouched and the destructor with nothing to undo.
    if (alloc_slot == nullptr || free_slot == nullptr)
        return;
    {
        std::lock_guard guard(r.lock);
        r.blocks.clear();
        r.faults.clear();
        r.allocations = 0;
        r.heap_alloc = reinterpret_cast<heap_alloc_function>(*alloc_slot);
        r.heap_free = reinterpret_cast<heap_free_function>(*free_slot);
    }
    replace(alloc_slot, reinterpret_cast<void*>(&watched_heap_alloc));
    replace(free_slot, reinterpret_cast<void*>(&watched_heap_free));
    watching_ = true;
}

// The slots are looked up again in the module's memory, so the module must still be loaded when
// the watch ends.
dll_heap_watch::~dll_heap_watch() {
    if (!watching_)
        return;
    record& r = seen();
    replace(import_slot(module_, "HeapAlloc"), reinterpret_cast<void*>(r.heap_alloc));
    replace(import_slot(module_, "HeapFree"), reinterpret_cast<void*>(r.heap_free));
}

std::vector<std::string> dll_heap_watch::faults() const {
    record& r = seen();
    std::lock_guard guard(r.lock);
    return r.faults;
}

std::size_t dll_heap_watch::live_blocks() const {
    record& r = seen();
    std::lock_guard guard(r.lock);
    return r.blocks.size();
}

std::size_t dll_heap_watch::live_bytes() const {
    record& r = seen();
    std::lock_guard guard(r.lock);
    std::size_t total = 0;
    for (const auto& block : r.blocks)
        total += block.second;
    return total;
}

std::size_t dll_heap_watch::allocations() const {
    record& r = seen();
    std::lock_guard guard(r.lock);
    return r.allocations;
}

}  // namespace gif_test
