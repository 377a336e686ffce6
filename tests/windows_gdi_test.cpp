// The bitmap as a viewer uses it: the built DLL's two blocks handed straight
// to GDI, which reads the header, the palette and the padded bottom-up rows
// by its own rules, and read back at 32 bits per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gif_writer.h"
#include "plugin/exports.h"
#include "plugin_dll.h"
#include "test_support.h"

using gif_test::bytes;

namespace {

struct gdi_case {
    std::string name;
    bytes gif;
    int width;
    int height;
    int table_bits;  // of the colour table the picture's indices refer to
    bytes indices;   // the picture's, top row first
};

std::vector<gdi_case> cases() {
    std::vector<gdi_case> out;
    // 1, 4 (a full and a partly used palette) and 8 bits per pixel, at
    // widths whose rows end inside a byte, inside a word and on one.
    for (const int bits : {1, 3, 4, 8}) {
        for (const std::uint16_t width : std::initializer_list<std::uint16_t>{1, 3, 7, 9, 33}) {
            const bytes indices = gif_test::pattern(width, 5, bits, static_cast<unsigned>(width));
            out.push_back({std::to_string(bits) + "-bit table, width " + std::to_string(width),
                           gif_test::simple_gif(width, 5, bits, indices), width, 5, bits, indices});
        }
    }
    const bytes interlaced = gif_test::pattern(9, 19, 4, 3);
    out.push_back(
        {"interlaced", gif_test::simple_gif(9, 19, 4, interlaced, true), 9, 19, 4, interlaced});

    // Index 5 transparent: a bitmap has no transparency, so it is drawn in
    // its palette colour like any other.
    const bytes transparent = gif_test::pattern(7, 6, 4, 5);
    out.push_back({"transparent index 5",
                   gif_test::writer()
                       .header()
                       .screen(7, 6, 4)
                       .extension(0xF9, {0x01, 0, 0, 5}, {})
                       .add({.width = 7, .height = 6, .pixels = transparent})
                       .trailer(),
                   7, 6, 4, transparent});

    const bytes inner = gif_test::pattern(9, 7, 8, 11);
    out.push_back({"9 x 7 at (5, 3) on a 40 x 30 screen",
                   gif_test::writer()
                       .header()
                       .screen(40, 30, 8)
                       .add({.left = 5, .top = 3, .width = 9, .height = 7, .pixels = inner})
                       .trailer(),
                   9, 7, 8, inner});
    return out;
}

// The two blocks of one picture, locked while a test reads them, then freed
// as a host frees them.
class host_picture {
  public:
    host_picture(decltype(&GetPictureW) get_picture, const bytes& gif) {
        status =
            get_picture(reinterpret_cast<LPCWSTR>(gif.data()),
                        static_cast<std::uint32_t>(gif.size()), 1, &header_, &bits_, nullptr, 0);
        if (status != gifimport::result_ok)
            return;
        header = static_cast<const BITMAPINFO*>(LocalLock(header_));
        rows = LocalLock(bits_);
    }
    ~host_picture() {
        if (header != nullptr)
            LocalUnlock(header_);
        if (rows != nullptr)
            LocalUnlock(bits_);
        LocalFree(bits_);
        LocalFree(header_);
    }
    host_picture(const host_picture&) = delete;
    host_picture& operator=(const host_picture&) = delete;

    SIZE_T header_block_size() const { return LocalSize(header_); }
    SIZE_T pixel_block_size() const { return LocalSize(bits_); }

    int status = -100;
    const BITMAPINFO* header = nullptr;
    const void* rows = nullptr;

  private:
    HANDLE header_ = nullptr;
    HANDLE bits_ = nullptr;
};

// GDI's own reading of a header: the palette entries it takes and the bytes
// of the rows, each padded to a 32-bit word.
std::uint32_t palette_entries(const BITMAPINFOHEADER& h) {
    if (h.biClrUsed != 0)
        return h.biClrUsed;
    return h.biBitCount <= 8 ? 1u << h.biBitCount : 0u;
}

std::uint32_t row_bytes(const BITMAPINFOHEADER& h) {
    return (static_cast<std::uint32_t>(h.biWidth) * h.biBitCount + 31u) / 32u * 4u;
}

// A 32-bit bottom-up bitmap header of the picture's size.
BITMAPINFO bgrx_header(int width, int height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A value no drawn pixel has: left where GDI drew nothing.
constexpr std::uint32_t untouched = 0xFF0BADu;

// The memory DC, and what is selected into it, for one drawing.
class memory_dc {
  public:
    memory_dc() : dc(CreateCompatibleDC(nullptr)) {}
    ~memory_dc() {
        if (previous_ != nullptr)
            SelectObject(dc, previous_);
        if (dc != nullptr)
            DeleteDC(dc);
    }
    memory_dc(const memory_dc&) = delete;
    memory_dc& operator=(const memory_dc&) = delete;
    void select(HBITMAP bitmap) { previous_ = SelectObject(dc, bitmap); }
    void deselect() {
        SelectObject(dc, previous_);
        previous_ = nullptr;
    }

    HDC dc;

  private:
    HGDIOBJ previous_ = nullptr;
};

// `bitmap` read back by GetDIBits at 32 bits per pixel, bottom row first;
// empty when GDI refused.
std::vector<std::uint32_t> read_back(HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFO info = bgrx_header(width, height);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height));
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) !=
        height)
        out.clear();
    return out;
}

// Drawn by SetDIBitsToDevice into a 32-bit DIB section selected into a
// memory DC.
std::vector<std::uint32_t> drawn_to_device(const host_picture& picture, int width, int height) {
    memory_dc memory;
    if (memory.dc == nullptr)
        return {};
    const BITMAPINFO target_info = bgrx_header(width, height);
    void* target_bits = nullptr;
    HBITMAP target =
        CreateDIBSection(memory.dc, &target_info, DIB_RGB_COLORS, &target_bits, nullptr, 0);
    if (target == nullptr)
        return {};
    std::fill_n(static_cast<std::uint32_t*>(target_bits),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height), untouched);
    memory.select(target);
    const int lines = SetDIBitsToDevice(
        memory.dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
        static_cast<UINT>(height), picture.rows, picture.header, DIB_RGB_COLORS);
    memory.deselect();
    std::vector<std::uint32_t> out;
    if (lines == height)
        out = read_back(memory.dc, target, width, height);
    DeleteObject(target);
    return out;
}

// A DIB section made from the plug-in's own header and palette, its rows
// copied in.
std::vector<std::uint32_t> as_dib_section(const host_picture& picture, int width, int height) {
    memory_dc memory;
    if (memory.dc == nullptr)
        return {};
    void* section_bits = nullptr;
    HBITMAP section =
        CreateDIBSection(memory.dc, picture.header, DIB_RGB_COLORS, &section_bits, nullptr, 0);
    if (section == nullptr)
        return {};
    std::memcpy(section_bits, picture.rows,
                row_bytes(picture.header->bmiHeader) * static_cast<std::size_t>(height));
    std::vector<std::uint32_t> out = read_back(memory.dc, section, width, height);
    DeleteObject(section);
    return out;
}

// Every pixel against the colour-table entry of the index it should hold:
// how many differ, and the first of them.
std::string compare(const std::vector<std::uint32_t>& drawn, const gdi_case& c) {
    if (drawn.empty())
        return "GDI refused the bitmap";
    const bytes table = gif_test::color_table(c.table_bits);
    std::size_t wrong = 0;
    std::string first;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * c.width + x);
            const std::size_t index = c.indices[at];
            const std::uint32_t want = static_cast<std::uint32_t>(table[3 * index]) << 16 |
                                       static_cast<std::uint32_t>(table[3 * index + 1]) << 8 |
                                       table[3 * index + 2];
            // Bottom row first; the byte above blue, green and red is unused.
            const std::uint32_t got =
                drawn[static_cast<std::size_t>((c.height - 1 - y) * c.width + x)] & 0xFFFFFFu;
            if (got != want && wrong++ == 0) {
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): index " +
                        std::to_string(index) + ", drawn " + std::to_string(got) +
                        ", palette colour " + std::to_string(want);
            }
        }
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels wrong," + first;
}

// Each case's picture from the built DLL, as a host receives it.
template <typename Check>
void for_each_picture(Check&& check) {
    const gif_test::plugin_dll plugin;
    const auto get_picture = plugin.get_picture();
    ASSERT_NE(get_picture, nullptr);
    for (const gdi_case& c : cases()) {
        const host_picture picture(get_picture, c.gif);
        ASSERT_EQ(picture.status, gifimport::result_ok) << c.name;
        ASSERT_NE(picture.header, nullptr) << c.name;
        ASSERT_NE(picture.rows, nullptr) << c.name;
        check(c, picture);
    }
}

}  // namespace

TEST(GdiDraw, EveryPixelIsThePaletteColourOfItsIndex) {
    for_each_picture([](const gdi_case& c, const host_picture& picture) {
        ASSERT_EQ(picture.header->bmiHeader.biWidth, c.width) << c.name;
        ASSERT_EQ(picture.header->bmiHeader.biHeight, c.height) << c.name;
        EXPECT_EQ(compare(drawn_to_device(picture, c.width, c.height), c), "")
            << c.name << ", SetDIBitsToDevice";
        EXPECT_EQ(compare(as_dib_section(picture, c.width, c.height), c), "")
            << c.name << ", CreateDIBSection";
    });
}

// GDI reads as many bytes as the header describes, whatever the blocks
// hold: the header, its palette entries and the padded rows.
TEST(GdiDraw, TheBlocksHoldWhatTheHeaderDescribes) {
    for_each_picture([](const gdi_case& c, const host_picture& picture) {
        const BITMAPINFOHEADER& h = picture.header->bmiHeader;
        EXPECT_EQ(h.biBitCount, c.table_bits == 1 ? 1 : c.table_bits <= 4 ? 4 : 8) << c.name;
        EXPECT_GE(picture.header_block_size(), h.biSize + 4u * palette_entries(h)) << c.name;
        const std::size_t image_bytes = row_bytes(h) * static_cast<std::size_t>(c.height);
        EXPECT_GE(picture.pixel_block_size(), std::max<std::size_t>(h.biSizeImage, image_bytes))
            << c.name;
    });
}
