// Fuzz target: any bytes through every entry point a host calls, with the
// way the host calls chosen by the input too, and what comes back checked.
//
// The input is GIF data followed by control_size control bytes (an input
// shorter than that is all data, with every choice at its default):
//   byte 0  bit 0: the file form (a temporary file) instead of the memory form
//           bit 1: the 8-bit entries instead of the UTF-16 ones
//           bits 2-6: the number of bytes before the data in the file, 0 to 31
//   byte 1  flag bits above the input kind, which must be ignored
//   byte 2  the platform service whose call fails, 0 for none (low 3 bits)
//   byte 3  which call of that service fails, 1 to 16 (low 4 bits, plus 1)
//
// Every input is requested twice: once as the plain reference (memory form,
// UTF-16 entries, no flag bits, nothing failing) and once as the control bytes
// say. The two runs see different stale bytes in every block they get, so
// output that depends on unwritten memory differs between them. Any fault
// found aborts, which libFuzzer reports and the replay program fails on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/dib.h"
#include "gif/gif_image.h"
#include "gif/header.h"
#include "platform/test_hooks.h"
#include "plugin/exports.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using platform_test::call;

constexpr std::size_t control_size = 4;
constexpr std::uint32_t kind_file = 0;
constexpr std::uint32_t kind_memory = 1;

// A picture of more pixels is still requested, but its pixel block is
// refused by an injected failure: decoding gigabytes would stall the fuzzer,
// and the plug-in's path for a block it cannot have is worth driving anyway.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 22;

// Scratch memory of the decode step comes from the array form of new; it
// gets the same stale byte as the blocks of the run.
std::uint8_t stale_byte = 0xCD;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "picture_fuzzer: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition)
        fault(what);
}

struct choices {
    bool file_form = false;
    bool eight_bit = false;
    unsigned prefix = 0;
    std::uint32_t high_flags = 0;
    call failing = call::count_;  // count_: none
    unsigned nth = 1;
};

choices read_choices(const std::uint8_t* control) {
    choices c;
    c.file_form = (control[0] & 1) != 0;
    c.eight_bit = (control[0] & 2) != 0;
    c.prefix = (control[0] >> 2) & 31;
    // Over the bits above the kind that a host might set, low and high.
    c.high_flags = (std::uint32_t{control[1]} << 3) | (std::uint32_t{control[1]} << 24);
    const unsigned service = control[2] & 7;
    if (service != 0)
        c.failing = static_cast<call>(service - 1);
    c.nth = (control[3] & 15) + 1u;
    return c;
}

// A temporary file of this process, rewritten for every input that asks for
// the file form.
class temporary_file {
  public:
    temporary_file() {
        const char* folder = std::getenv("TMPDIR");
        name_ = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") +
                "/picture_fuzzer-XXXXXX";
        const int fd = ::mkstemp(name_.data());
        require(fd >= 0, "no temporary file");
        ::close(fd);
        for (char c : name_)
            wide_name_.push_back(static_cast<unsigned char>(c));
        wide_name_.push_back(0);
    }
    ~temporary_file() { ::unlink(name_.c_str()); }

    void write(unsigned prefix, const std::uint8_t* data, std::size_t size) const {
        const int fd = ::open(name_.c_str(), O_WRONLY | O_TRUNC);
        require(fd >= 0, "temporary file not writable");
        bytes content(prefix, 0x47);
        content.insert(content.end(), data, data + size);
        require(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
                "temporary file not written");
        ::close(fd);
    }

    const char* name() const { return name_.c_str(); }
    LPCWSTR wide_name() const { return wide_name_.data(); }

  private:
    std::string name_;
    std::vector<WCHAR> wide_name_;
};

const temporary_file& the_file() {
    static const temporary_file file;
    return file;
}

// What one way of asking gave.
struct outcome {
    int info_status = 0;
    PictureInfo info{};
    int status = 0;
    bytes header;
    bytes pixels;
};

struct request {
    const std::uint8_t* data;
    std::size_t size;
    choices how;
    std::uint32_t offset_or_length() const {
        return how.file_form ? how.prefix : static_cast<std::uint32_t>(size);
    }
    std::uint32_t flags() const {
        return (how.file_form ? kind_file : kind_memory) | how.high_flags;
    }
};

void require_nothing_open() {
    const platform_test::live_objects now = platform_test::live();
    require(now == platform_test::live_objects{},
            "a file, mapping, view or block left open, or a block freed while locked");
}

bytes take_block(HANDLE block) {
    const SIZE_T size = LocalSize(block);
    const auto* memory = static_cast<const std::uint8_t*>(LocalLock(block));
    require(memory != nullptr, "a handed-over block does not lock");
    bytes copy(memory, memory + size);
    require(LocalUnlock(block) == FALSE, "a block was handed over locked");
    require(LocalFree(block) == nullptr, "a handed-over block does not free");
    return copy;
}

bool is_interface_code(int status) {
    switch (status) {
        case gifimport::result_ok:
        case gifimport::result_broken_data:
        case gifimport::result_no_memory:
        case gifimport::result_memory_error:
        case gifimport::result_read_error:
            return true;
        default:
            return false;
    }
}

outcome ask(const request& r, bool refuse_pixel_block, std::uint8_t fill) {
    const void* source = r.data;
    if (r.how.file_form)
        source = r.how.eight_bit ? static_cast<const void*>(the_file().name())
                                 : static_cast<const void*>(the_file().wide_name());
    outcome o;
    stale_byte = fill;
    platform_test::set_stale_fill(fill);

    if (r.how.failing != call::count_)
        platform_test::fail_call(r.how.failing, r.how.nth);
    std::memset(&o.info, 0xAB, sizeof o.info);
    const PictureInfo untouched = o.info;
    o.info_status = r.how.eight_bit ? GetPictureInfo(static_cast<LPCSTR>(source),
                                                     r.offset_or_length(), r.flags(), &o.info)
                                    : GetPictureInfoW(static_cast<LPCWSTR>(source),
                                                      r.offset_or_length(), r.flags(), &o.info);
    platform_test::reset_failures();
    require_nothing_open();
    require(is_interface_code(o.info_status), "GetPictureInfo: a code outside the interface");
    if (o.info_status != gifimport::result_ok)
        require(std::memcmp(&o.info, &untouched, sizeof o.info) == 0,
                "GetPictureInfo failed and wrote the record");

    if (r.how.failing != call::count_)
        platform_test::fail_call(r.how.failing, r.how.nth);
    if (refuse_pixel_block)
        platform_test::fail_call(call::local_alloc, 1);
    HANDLE header = reinterpret_cast<HANDLE>(0x1234);
    HANDLE pixels = reinterpret_cast<HANDLE>(0x5678);
    o.status = r.how.eight_bit ? GetPicture(static_cast<LPCSTR>(source), r.offset_or_length(),
                                            r.flags(), &header, &pixels, nullptr, 0)
                               : GetPictureW(static_cast<LPCWSTR>(source), r.offset_or_length(),
                                             r.flags(), &header, &pixels, nullptr, 0);
    platform_test::reset_failures();
    require(is_interface_code(o.status), "GetPicture: a code outside the interface");
    if (o.status == gifimport::result_ok) {
        require(header != nullptr && pixels != nullptr, "GetPicture succeeded without blocks");
        o.header = take_block(header);
        o.pixels = take_block(pixels);
    } else {
        require(header == nullptr && pixels == nullptr, "GetPicture failed and left a handle");
    }
    require_nothing_open();
    platform_test::set_stale_fill(0xCD);
    stale_byte = 0xCD;
    return o;
}

// The checks on a picture by itself: header, palette and rows against the
// information request and the colour table size `color_bits`.
void check_picture(const outcome& o, int color_bits) {
    if (o.status != gifimport::result_ok)
        return;
    require(o.info_status == gifimport::result_ok, "a picture without its information");
    const int depth = o.info.colorDepth;
    require(depth == 1 || depth == 4 || depth == 8, "a depth outside 1, 4 and 8");
    require(depth == gifimport::dib_depth(color_bits), "the depth is not the table's");
    require(o.header.size() == 40 + 4 * (std::size_t{1} << depth), "header block size");
    BITMAPINFOHEADER h;
    std::memcpy(&h, o.header.data(), sizeof h);
    require(h.biSize == 40 && h.biPlanes == 1 && h.biBitCount == depth && h.biCompression == 0,
            "header fields");
    require(h.biWidth == o.info.width && h.biHeight == o.info.height,
            "header and information disagree on the size");
    require(h.biSizeImage == 0 && h.biXPelsPerMeter == 0 && h.biYPelsPerMeter == 0 &&
                h.biClrUsed == 0 && h.biClrImportant == 0,
            "header fields that must be 0");
    const auto* palette = o.header.data() + 40;
    for (std::size_t slot = 0; slot < (std::size_t{1} << depth); ++slot) {
        const std::uint8_t* entry = palette + 4 * slot;
        require(entry[3] == 0, "a palette entry's reserved byte is set");
        if (slot >= (std::size_t{1} << color_bits))
            require(entry[0] == 0 && entry[1] == 0 && entry[2] == 0,
                    "an unused palette slot is set");
    }
    const auto width = static_cast<std::uint32_t>(o.info.width);
    const auto height = static_cast<std::uint32_t>(o.info.height);
    const std::uint32_t stride = gifimport::dib_stride(static_cast<std::uint32_t>(depth), width);
    require(o.pixels.size() == std::size_t{stride} * height, "pixel block size");
    const std::uint64_t used_bits = std::uint64_t{width} * static_cast<std::uint32_t>(depth);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* line = o.pixels.data() + std::size_t{row} * stride;
        // Bits past the last pixel in its byte, then whole bytes of padding.
        if (used_bits % 8 != 0)
            require((line[used_bits / 8] & (0xFFu >> (used_bits % 8))) == 0,
                    "bits past a row's last pixel are set");
        for (std::size_t at = (used_bits + 7) / 8; at < stride; ++at)
            require(line[at] == 0, "a row's padding is set");
    }
}

void require_same(const outcome& a, const outcome& b, const char* what) {
    if (a.info_status != b.info_status || a.status != b.status)
        fault(what);
    if (a.info_status == gifimport::result_ok && std::memcmp(&a.info, &b.info, sizeof a.info) != 0)
        fault(what);
    if (a.header != b.header || a.pixels != b.pixels)
        fault(what);
}

// The order in which an interlaced image's rows come in the data.
std::vector<std::uint32_t> interlace_order(std::uint32_t height) {
    std::vector<std::uint32_t> order;
    const std::uint32_t starts[] = {0, 4, 2, 1};
    const std::uint32_t steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t row = starts[pass]; row < height; row += steps[pass])
            order.push_back(row);
    return order;
}

// The same data with the interlace flag the other way must give the same
// rows, moved by the interlace order; it holds whatever the pixels are.
void check_interlace(const std::uint8_t* data, std::size_t size, std::size_t flags_at,
                     const outcome& reference) {
    bytes flipped(data, data + size);
    flipped[flags_at] ^= 0x40;
    request other{flipped.data(), flipped.size(), choices{}};
    const outcome o = ask(other, false, 0x5A);
    require(o.status == reference.status, "the interlace flag changes the result");
    if (o.status != gifimport::result_ok)
        return;
    const bool reference_interlaced = (data[flags_at] & 0x40) != 0;
    const outcome& interlaced = reference_interlaced ? reference : o;
    const outcome& sequential = reference_interlaced ? o : reference;
    const auto height = static_cast<std::uint32_t>(reference.info.height);
    const std::size_t stride = reference.pixels.size() / height;
    const std::vector<std::uint32_t> order = interlace_order(height);
    for (std::uint32_t k = 0; k < height; ++k) {
        // Rows are stored bottom-up: image row r is block row height - 1 - r.
        const std::uint8_t* from = sequential.pixels.data() + (height - 1 - k) * stride;
        const std::uint8_t* to = interlaced.pixels.data() + (height - 1 - order[k]) * stride;
        require(std::memcmp(from, to, stride) == 0, "interlaced rows are not where they belong");
    }
}

// IsSupported and IsSupportedW, in the pointer and the handle form, against
// the header test.
void check_probe(const std::uint8_t* data, std::size_t size) {
    // The pointer form reads ten bytes whatever the data's length; the host
    // must give at least that many, so shorter data is padded.
    bytes first(data, data + std::min(size, gifimport::header_test_size));
    first.resize(gifimport::header_test_size, 0);
    const int expected = gifimport::check_header(first.data()) == 0 ? 1 : 0;
    // The pointer form needs an address at or above 0x10000, which every heap block has.
    const auto address = reinterpret_cast<std::uintptr_t>(first.data());
    require(IsSupported(nullptr, address) == expected, "IsSupported, pointer form");
    require(IsSupportedW(nullptr, address) == expected, "IsSupportedW, pointer form");

    the_file().write(0, data, size);
    const int from_file = size >= gifimport::header_test_size ? expected : 0;
    for (bool wide : {false, true}) {
        HANDLE file = CreateFileW(the_file().wide_name(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        require(file != INVALID_HANDLE_VALUE, "the temporary file does not open");
        const auto handle = reinterpret_cast<std::uintptr_t>(file);
        const int answer = wide ? IsSupportedW(nullptr, handle) : IsSupported(nullptr, handle);
        CloseHandle(file);
        require(answer == from_file, "IsSupported, handle form");
    }
    require_nothing_open();
}

}  // namespace

void* operator new[](std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, stale_byte, size);
    return memory;
}
// The form the decode step asks for its scratch buffers with.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr)
        std::memset(memory, stale_byte, size);
    return memory;
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
    std::size_t size = input_size;
    choices how;
    if (input_size >= control_size) {
        size = input_size - control_size;
        how = read_choices(input + size);
    }
    // Data of its exact size, so that a read past its end is caught.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    std::memcpy(exact.get(), input, size);
    const std::uint8_t* data = exact.get();

    check_probe(data, size);

    gifimport::gif_image image;
    const bool opens = image.open(data, static_cast<std::uint32_t>(size)) == 0;
    const bool refuse = opens && std::uint64_t{image.width()} * image.height() > max_pixels;

    const request reference{data, size, choices{}};
    const outcome plain = ask(reference, refuse, 0xCD);
    require(plain.info_status == (opens ? gifimport::result_ok : gifimport::result_broken_data),
            "the information request and open disagree");
    if (refuse)
        require(plain.status == gifimport::result_no_memory ||
                    plain.status == gifimport::result_broken_data,
                "a refused pixel block is not result_no_memory");
    else
        require(
            plain.status == gifimport::result_ok || plain.status == gifimport::result_broken_data,
            "a memory request gives a code other than ok or broken data");
    if (plain.info_status == gifimport::result_ok) {
        require(plain.info.width == image.width() && plain.info.height == image.height(),
                "the information is not the first image's size");
    }
    check_picture(plain, image.color_bits);

    if (how.file_form)
        the_file().write(how.prefix, data, size);
    const outcome asked = ask({data, size, how}, refuse, 0x33);
    check_picture(asked, image.color_bits);
    const bool injected = how.failing != call::count_;
    if (!injected && !(how.file_form && size == 0)) {
        // The file form, the 8-bit entries and the flag bits change nothing.
        require_same(plain, asked, "the chosen form gives other bytes than the memory form");
    } else if (asked.status == gifimport::result_ok || asked.info_status == gifimport::result_ok) {
        // A failure injected too late to matter changes nothing either.
        if (asked.info_status == gifimport::result_ok)
            require(std::memcmp(&asked.info, &plain.info, sizeof asked.info) == 0,
                    "an information request after a failure gives another record");
        if (asked.status == gifimport::result_ok)
            require(asked.header == plain.header && asked.pixels == plain.pixels,
                    "a picture after a failure gives other bytes");
    }

    if (opens && !refuse && plain.status == gifimport::result_ok)
        check_interlace(data, size, static_cast<std::size_t>(image.image_descriptor - data) + 9,
                        plain);
    return 0;
}
