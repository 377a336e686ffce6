// A viewer may load the plug-in when a folder opens and free it when the
// folder closes, and stay up for days: a load, a picture and an unload must
// leave the process's memory where it was, however often they repeat.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "plugin_dll.h"
#include "test_support.h"

namespace {

// The process's committed private memory, region by region: its heaps, the
// writable pages of every loaded DLL, whatever a DLL's runtime allocates.
// Wine reports 0 for GetProcessMemoryInfo's PrivateUsage, so it is added up
// here.
long long committed_private_bytes() {
    long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += static_cast<long long>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

// One cycle as a viewer goes through it: load the DLL, ask for a picture,
// free the blocks and the DLL. Empty when it went through; what failed
// otherwise.
std::string load_picture_unload(const gif_test::wide_string& plugin_path,
                                const gif_test::wide_string& gif_path) {
    const auto* plugin_name = reinterpret_cast<LPCWSTR>(plugin_path.c_str());
    HMODULE plugin = LoadLibraryW(plugin_name);
    if (plugin == nullptr)
        return "LoadLibraryW failed";
    const auto get_picture = reinterpret_cast<decltype(&GetPictureW)>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "GetPictureW")));
    if (get_picture == nullptr) {
        FreeLibrary(plugin);
        return "no GetPictureW";
    }
    HANDLE header = nullptr, bits = nullptr;
    const int code = get_picture(gif_path.c_str(), 0, 0, &header, &bits, nullptr, 0);
    LocalFree(bits);
    LocalFree(header);
    if (!FreeLibrary(plugin))
        return "FreeLibrary failed";
    if (code != gifimport::result_ok)
        return "GetPictureW returned " + std::to_string(code);
    // Still mapped, the DLL would not have been unloaded, and the cycle
    // would measure nothing.
    if (GetModuleHandleW(plugin_name) != nullptr)
        return "the DLL stayed loaded";
    return {};
}

}  // namespace

// The first cycles may settle the process's own heaps; from then on the
// memory must stay flat. A leak of one small block per cycle would be lost
// in 256 KiB, but one of whole kilobytes per cycle, such as a runtime's
// pool never given back, is not.
TEST(DllReload, LoadPictureUnloadLeavesTheMemoryFlat) {
    constexpr std::size_t cycles = 200;
    constexpr std::size_t settled = 10;
    constexpr long long allowed_growth = 256 * 1024;

    gif_test::temp_folder folder;
    const auto gif = gif_test::wide_path(
        folder.write("a.gif", gif_test::simple_gif(64, 48, 8, gif_test::pattern(64, 48, 8))));
    const auto plugin = gif_test::wide_path(gif_test::build_path(GIFIMPORT_PLUGIN_PATH));

    std::vector<long long> after(cycles + 1, 0);
    for (std::size_t cycle = 1; cycle <= cycles; ++cycle) {
        const std::string failure = load_picture_unload(plugin, gif);
        ASSERT_EQ(failure, "") << "cycle " << cycle;
        after[cycle] = committed_private_bytes();
    }
    const long long growth = after[cycles] - after[settled];
    const long long per_cycle = growth / static_cast<long long>(cycles - settled);
    std::printf(
        "committed private memory: %lld bytes after cycle %d, %lld after cycle %d: "
        "%+lld bytes, %+lld per cycle\n",
        after[settled], static_cast<int>(settled), after[cycles], static_cast<int>(cycles), growth,
        per_cycle);
    EXPECT_LE(growth, allowed_growth);
}

// The scratch window of a large 1- or 4-bit picture is megabytes (8.5 MB at
// 4096x4096), taken and given back on every request: a window kept per
// request, by a delete[] that frees nothing, say, shows here at once, where
// the reload test's small 8-bit picture needs only a row. The DLL stays
// loaded, as a viewer keeps it while it shows a folder.
TEST(DllReload, LargePicturesLeaveTheMemoryFlat) {
    constexpr std::size_t requests = 6;
    constexpr std::size_t settled = 2;
    constexpr long long allowed_growth = 1024 * 1024;
    constexpr std::uint16_t side = 4096;

    const gif_test::plugin_dll plugin;
    const auto get_picture = plugin.get_picture();
    ASSERT_NE(get_picture, nullptr);
    for (int bits : {1, 4}) {
        // Stripes compress well: the test builds and reads little data, and
        // the decode still writes every pixel through the window.
        gif_test::bytes pixels(std::size_t{side} * side);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i / 7) % (std::size_t{1} << bits));
        const gif_test::bytes gif = gif_test::simple_gif(side, side, bits, pixels);
        std::vector<long long> after(requests + 1, 0);
        for (std::size_t request = 1; request <= requests; ++request) {
            HANDLE header = nullptr, bits_block = nullptr;
            const int code = get_picture(reinterpret_cast<LPCWSTR>(gif.data()),
                                         static_cast<std::uint32_t>(gif.size()), 1, &header,
                                         &bits_block, nullptr, 0);
            LocalFree(bits_block);
            LocalFree(header);
            ASSERT_EQ(code, gifimport::result_ok) << bits << " bits, request " << request;
            after[request] = committed_private_bytes();
        }
        const long long growth = after[requests] - after[settled];
        std::printf(
            "%d bits, %dx%d: committed private memory %lld bytes after request %d, "
            "%lld after request %d: %+lld bytes\n",
            bits, side, side, after[settled], static_cast<int>(settled), after[requests],
            static_cast<int>(requests), growth);
        EXPECT_LE(growth, allowed_growth) << bits << " bits";
    }
}
