// The picture information and picture requests through the entry points:
// the records and blocks handed to the host, and every failure path.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <functional>

#include "failing_new.h"
#include "gif_writer.h"
#include "plugin/exports.h"
#include "test_support.h"

using gif_test::bytes;
using gif_test::wide_path;

namespace {

// Calls the plug-in's entry points as a host would and checks the codes, records and memory blocks
// that come back. A picture test builds a GIF, passes it through a from_ helper as a block or a
// file, and gets a plain copy from take, which also frees the blocks. Output handles and most info
// records are filled with garbage before the call, so a cleared handle and an untouched record can
// both be told from leftovers. Where a test makes a platform service fail, it resets that failure
// once the request has returned, before the next case starts.
constexpr int ok = gifimport::result_ok;

// What a host receives from GetPicture, copied out and the blocks freed.
struct picture {
    // A value that no expected result uses, so a status that was never set fails the comparisons.
    int status = -100;
    // True when both handles came back null; a single leftover handle makes it false.
    bool handles_null = false;
    // Comes from LocalSize, so the tests compare the size of the block itself and not a size
    // computed from the header inside it.
    std::size_t header_block_size = 0;
    bytes header;  // BITMAPINFOHEADER and palette
    bytes pixels;
};

// Takes ownership of whatever blocks the request handed over, whatever the status says. The
// contents are copied before the free, so a picture stays usable after its blocks are gone. A
// non-null handle has to be a real block: a garbage value left in place would go straight into
// LocalSize.
picture take(int status, HANDLE info, HANDLE bits) {
    picture p;
    p.status = status;
    p.handles_null = info == nullptr && bits == nullptr;
    if (info != nullptr) {
        p.header_block_size = LocalSize(info);
        const auto* memory = static_cast<const std::uint8_t*>(LocalLock(info));
        p.header.assign(memory, memory + p.header_block_size);
        // LocalUnlock returns nonzero while locks remain. The lock taken above is the only one
        // expected, so a result of zero shows that the block arrived with a lock count of 0.
        EXPECT_FALSE(LocalUnlock(info)) << "handed over locked";
        // LocalFree returns null on success and the handle itself on failure.
        EXPECT_EQ(LocalFree(info), nullptr);
    }
    if (bits != nullptr) {
        const std::size_t size = LocalSize(bits);
        const auto* memory = static_cast<const std::uint8_t*>(LocalLock(bits));
        p.pixels.assign(memory, memory + size);
        EXPECT_FALSE(LocalUnlock(bits)) << "handed over locked";
        EXPECT_EQ(LocalFree(bits), nullptr);
    }
    return p;
}

// Handles that hold something before the call, to see them cleared.
HANDLE garbage() {
    // Compared and overwritten but not meant to be dereferenced; it needs only to be non-null and
    // recognisable.
    return reinterpret_cast<HANDLE>(0x4321);
}

// With flags 1 the first argument is the address of the data and the second its length in bytes,
// so the cast changes the pointer's type and converts no text. Other flag values let a test send
// the same block as a different input kind.
picture from_memory(const bytes& data, std::uint32_t flags = 1) {
    HANDLE info = garbage(), bits = garbage();
    // The status is stored first because C++ does not fix the order in which arguments are
    // evaluated. With the call nested inside take, info and bits could be read before the request
    // had written them.
    const int status =
        GetPictureW(reinterpret_cast<LPCWSTR>(data.data()), static_cast<std::uint32_t>(data.size()),
                    flags, &info, &bits, nullptr, 0);
    return take(status, info, bits);
}

// With flags 0 the first argument is a file name and the second is the position in the file where
// the GIF starts, not a length.
picture from_file(const std::filesystem::path& path, std::uint32_t offset = 0) {
    HANDLE info = garbage(), bits = garbage();
    const int status = GetPictureW(wide_path(path).c_str(), offset, 0, &info, &bits, nullptr, 0);
    return take(status, info, bits);
}

picture from_ansi_file(const std::string& name, std::uint32_t offset = 0) {
    HANDLE info = garbage(), bits = garbage();
    const int status = GetPicture(name.c_str(), offset, 0, &info, &bits, nullptr, 0);
    return take(status, info, bits);
}

// Reads the header through memcpy because a byte vector promises no alignment for the structure. A
// failed or short picture gives an all-zero header, and the status check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
BITMAPINFOHEADER header_of(const picture& p) {
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    EXPECT_EQ(p.status, ok);
    if (p.header.size() >= sizeof h)
        std::memcpy(&h, p.header.data(), sizeof h);
    return h;
}

struct info_result {
    int status;
    PictureInfo info;
};

info_result info_from_memory(const bytes& data) {
    info_result r;
    // Fills the padding along with the fields, so bytes that the request leaves unwritten stay
    // visible to a later memcmp.
    std::memset(&r.info, 0xAB, sizeof r.info);
    r.status = GetPictureInfoW(reinterpret_cast<LPCWSTR>(data.data()),
                               static_cast<std::uint32_t>(data.size()), 1, &r.info);
    return r;
}

// GoogleTest builds a new fixture object for each test, so files written to the folder by one test
// are not shared through this member with the next.
class PictureRequest : public gif_test::leak_checked_test {
  protected:
    gif_test::temp_folder folder_;
};

}  // namespace

TEST_F(PictureRequest, BlockSizesAndDepthByTableSize) {
    // Depth is 1, 4 or 8, the smallest that holds the table, and the header block is 40 bytes plus
    // 4 for each colour of that depth: 48, 104 or 1064. Rows are padded to 4 bytes. For example,
    // 9x2 with 3 table bits uses 4 bits a pixel, so a row is 36 bits, padded to 8 bytes, and two
    // rows make 16.
    struct {
        std::uint16_t width, height;
        int table_bits;
        int bit_count;
        std::size_t header_size, pixel_size;
    } cases[] = {
        {1, 1, 1, 1, 48, 4},   {3, 2, 4, 4, 104, 8}, {5, 1, 8, 8, 1064, 8}, {4, 4, 2, 4, 104, 16},
        {9, 2, 3, 4, 104, 16}, {33, 1, 1, 1, 48, 8}, {2, 2, 5, 8, 1064, 8},
    };
    for (const auto& c : cases) {
        const bytes data = gif_test::simple_gif(c.width, c.height, c.table_bits,
                                                gif_test::pattern(c.width, c.height, c.table_bits));
        const picture p = from_memory(data);
        ASSERT_EQ(p.status, ok);
        EXPECT_EQ(p.header_block_size, c.header_size);
        EXPECT_EQ(p.pixels.size(), c.pixel_size);
        const BITMAPINFOHEADER h = header_of(p);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bit_count);
        EXPECT_EQ(h.biCompression, 0u);
        // OR-ing the fields checks them together: the result is 0 only if each of them is 0.
        EXPECT_EQ(h.biSizeImage | h.biClrUsed | h.biClrImportant, 0u);
        EXPECT_EQ(h.biXPelsPerMeter | h.biYPelsPerMeter, 0);
        EXPECT_EQ(gif_test::unpack_rows(p.pixels.data(), c.width, c.height, c.bit_count),
                  gif_test::pattern(c.width, c.height, c.table_bits));
        // Palette slots past the table, and row tails past the pixels, are 0.
        const std::size_t used = 40 + 4 * (std::size_t{1} << c.table_bits);
        // With 5 table bits the 32 colours end at 40 + 128 = 168, while the 8-bit palette runs to
        // 1064, so the last 896 bytes have to be zero.
        EXPECT_EQ(bytes(p.header.begin() + static_cast<long>(used), p.header.end()),
                  bytes(c.header_size - used, 0));
    }
}

TEST_F(PictureRequest, SizeIsTheFirstImagesNotTheScreens) {
    // The image differs from the screen in size, position and table size, so a value taken from
    // the wrong one shows: the screen would give 640x480 and 8 bits instead of 300x200 and 1.
    gif_test::image placed;
    placed.left = 10;
    placed.top = 20;
    placed.width = 300;
    placed.height = 200;
    placed.pixels = gif_test::pattern(300, 200, 1);
    placed.local_table_bits = 1;
    const bytes data = gif_test::writer().header().screen(640, 480, 8).add(placed).trailer();
    const BITMAPINFOHEADER h = header_of(from_memory(data));
    EXPECT_EQ(h.biWidth, 300);
    EXPECT_EQ(h.biHeight, 200);
    EXPECT_EQ(h.biBitCount, 1) << "the local table decides";

    const info_result r = info_from_memory(data);
    ASSERT_EQ(r.status, ok);
    // The image sits at 10, 20 on the screen, but the record reports a position of 0, 0.
    EXPECT_EQ(r.info.left, 0);
    EXPECT_EQ(r.info.top, 0);
    EXPECT_EQ(r.info.width, 300);
    EXPECT_EQ(r.info.height, 200);
    EXPECT_EQ(r.info.x_density | r.info.y_density, 0);
    EXPECT_EQ(r.info.colorDepth, 1);
    EXPECT_EQ(r.info.hInfo, nullptr);
    // The expected record is zeroed as a whole before its three nonzero fields are set, because
    // memcmp also compares padding. The record under test started as 0xAB bytes, so it matches
    // only if the request wrote its padding too.
    PictureInfo cleared;
    std::memset(&cleared, 0, sizeof cleared);
    cleared.width = 300;
    cleared.height = 200;
    cleared.colorDepth = 1;
    EXPECT_EQ(std::memcmp(&r.info, &cleared, sizeof cleared), 0)
        << "the padding holds the host's bytes";
}

TEST_F(PictureRequest, InfoDepthByTableSize) {
    // Indexed by table bits; entry 0 is a filler that the loop does not reach. Two bits already
    // need depth 4, as no depth 2 is produced, and 5 bits need 8.
    const int depth[] = {0, 1, 4, 4, 4, 8, 8, 8, 8};
    for (int bits = 1; bits <= 8; ++bits) {
        const info_result r = info_from_memory(gif_test::simple_gif(2, 2, bits, bytes(4, 0)));
        ASSERT_EQ(r.status, ok);
        EXPECT_EQ(r.info.colorDepth, depth[bits]) << bits;
    }
}

TEST_F(PictureRequest, FileAtAnOffsetMemoryAndEightBitNamesAgree) {
    const bytes gif = gif_test::simple_gif(37, 19, 8, gif_test::pattern(37, 19, 8), true);
    // The GIF starts at byte 128, after filler that is no GIF signature, so a request that ignored
    // the offset would not find a picture.
    bytes embedded(128 + gif.size(), 0x55);
    std::copy(gif.begin(), gif.end(), embedded.begin() + 128);
    const auto bare_path = folder_.write("bare.gif", gif);
    const auto embedded_path = folder_.write("inside.bin", embedded);

    const picture memory = from_memory(gif);
    ASSERT_EQ(memory.status, ok);
    for (const picture& other : {from_file(bare_path), from_file(embedded_path, 128),
                                 from_ansi_file(gif_test::ansi_path(embedded_path), 128)}) {
        EXPECT_EQ(other.status, ok);
        EXPECT_EQ(other.header, memory.header);
        EXPECT_EQ(other.pixels, memory.pixels);
    }
    // Neither record is initialised, so the memcmp below relies on the request writing every byte,
    // padding included. The first call also differs in its flags: 0x100 has to select a file just
    // as 0 does.
    PictureInfo a, b;
    ASSERT_EQ(GetPictureInfoW(wide_path(embedded_path).c_str(), 128, 0x100, &a), ok)
        << "high flag bits ignored";
    ASSERT_EQ(GetPictureInfo(gif_test::ansi_path(bare_path).c_str(), 0, 0, &b), ok);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST_F(PictureRequest, NonAsciiFileNames) {
    const bytes gif = gif_test::simple_gif(2, 2, 1, {1, 0, 0, 1});
    // A Latin-1 letter exists in the ANSI code pages of the hosts' systems;
    // other scripts come only through the UTF-16 entries.
    const auto latin = folder_.write("caf\xC3\xA9.gif", gif);
    // Goes through the UTF-16 entry only; the 8-bit entry is tried with the Latin-1 name alone.
    const auto cjk = folder_.write("\xE6\x97\xA5\xE6\x9C\xAC.gif", gif);
    EXPECT_EQ(from_file(latin).status, ok);
    EXPECT_EQ(from_file(cjk).status, ok);
    EXPECT_EQ(from_ansi_file(gif_test::ansi_path(latin)).status, ok);
}

TEST_F(PictureRequest, FailuresOfBothRequests) {
    const bytes gif = gif_test::simple_gif(3, 3, 2, gif_test::pattern(3, 3, 2));
    const auto good = folder_.write("good.gif", gif);
    const auto empty = folder_.write("empty.gif", {});
    const auto text = folder_.write("text.gif", bytes(100, 'x'));
    // The signature and screen descriptor take 13 bytes and a 4-colour table 12 more, so a cut at
    // 20 falls inside the colour table.
    const auto cut = folder_.write("cut.gif", bytes(gif.begin(), gif.begin() + 20));
    bytes no_table = gif_test::simple_gif(3, 3, 2, gif_test::pattern(3, 3, 2));
    // Byte 10 is the screen descriptor's packed field, after 6 bytes of signature and 4 of width
    // and height; its top bit announces the global table.
    no_table[10] &= 0x7F;  // the global table flag, and no local one
    const auto no_table_path = folder_.write("notable.gif", no_table);
    // The two codes separate input that yields no bytes from bytes that are no usable GIF. An
    // offset equal to the file size leaves nothing to read and is a read error, while offset 1
    // leaves data that begins with the wrong signature and is broken data.
    struct {
        const char* name;
        std::filesystem::path path;
        std::uint32_t offset;
        int status;
    } cases[] = {
        {"missing file", folder_.path("missing.gif"), 0, gifimport::result_read_error},
        {"empty file", empty, 0, gifimport::result_read_error},
        {"offset at the end", good, static_cast<std::uint32_t>(gif.size()),
         gifimport::result_read_error},
        {"offset past the end", good, 100000, gifimport::result_read_error},
        {"not a GIF", text, 0, gifimport::result_broken_data},
        {"cut before the image data", cut, 0, gifimport::result_broken_data},
        {"no colour table", no_table_path, 0, gifimport::result_broken_data},
        {"offset into the middle", good, 1, gifimport::result_broken_data},
    };
    for (const auto& c : cases) {
        const picture p = from_file(c.path, c.offset);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_TRUE(p.handles_null) << c.name;
        PictureInfo info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(GetPictureInfoW(wide_path(c.path).c_str(), c.offset, 0, &info), c.status)
            << c.name;
        // The two requests fail differently: a picture request clears its handles, while an info
        // request leaves the host's record as it was. The cast is needed because width is signed
        // and 0xABABABAB does not fit a positive 32-bit value.
        EXPECT_EQ(info.width, static_cast<std::int32_t>(0xABABABAB)) << c.name << ": info written";
    }
}

TEST_F(PictureRequest, InputKindsAndNullPointers) {
    const bytes gif = gif_test::simple_gif(2, 2, 1, {0, 1, 1, 0});
    // The block is a valid GIF, so the refusal comes from the input kind alone. Both output
    // pointers are given here, and the handles come back cleared.
    for (std::uint32_t kind = 2; kind <= 7; ++kind) {
        const picture p = from_memory(gif, kind);
        EXPECT_EQ(p.status, gifimport::result_not_implemented) << kind;
        EXPECT_TRUE(p.handles_null);
        PictureInfo info;
        EXPECT_EQ(GetPictureInfoW(reinterpret_cast<LPCWSTR>(gif.data()), 8, kind, &info), -1);
        EXPECT_EQ(GetPictureInfo(reinterpret_cast<LPCSTR>(gif.data()), 8, kind, &info), -1);
    }
    // Null output pointers: nothing written, nothing opened.
    HANDLE info_handle = garbage();
    EXPECT_EQ(GetPictureW(reinterpret_cast<LPCWSTR>(gif.data()), 24, 1, &info_handle, nullptr,
                          nullptr, 0),
              -1);
    // With one output pointer missing, the handle behind the other keeps its old value, unlike the
    // refusals above, where both pointers were given and both handles were cleared.
    EXPECT_EQ(info_handle, garbage());
    EXPECT_EQ(
        GetPicture(reinterpret_cast<LPCSTR>(gif.data()), 24, 1, nullptr, &info_handle, nullptr, 0),
        -1);
    EXPECT_EQ(GetPicture("whatever.gif", 0, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetPictureInfoW(reinterpret_cast<LPCWSTR>(gif.data()), 24, 1, nullptr), -1);
    EXPECT_EQ(GetPictureInfo("whatever.gif", 0, 0, nullptr), -1);
    // A null memory block is refused like a null pointer; an empty one is broken data.
    HANDLE bits_handle = garbage();
    EXPECT_EQ(GetPictureW(reinterpret_cast<LPCWSTR>(gif.data()), 0, 1, &info_handle, &bits_handle,
                          nullptr, 0),
              gifimport::result_broken_data);
    EXPECT_EQ(GetPictureW(nullptr, 100, 1, &info_handle, &bits_handle, nullptr, 0), -1);
    EXPECT_EQ(info_handle, nullptr);
    EXPECT_EQ(bits_handle, nullptr);
    PictureInfo untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(GetPictureInfoW(nullptr, 100, 1, &untouched), -1);
    EXPECT_EQ(untouched.width, static_cast<std::int32_t>(0xABABABAB));
    // The signature takes 6 bytes and the screen descriptor 7, so 12 bytes are one short of the
    // fixed part that every GIF starts with.
    EXPECT_EQ(from_memory(bytes(12, 0)).status, gifimport::result_broken_data)
        << "shorter than 13 bytes";
}

TEST_F(PictureRequest, EightBitNamesThatDoNotConvertWhollyOpenNothing) {
    // 259 units fit with the terminator; 260 do not. The cut name would name
    // this file, which must not be opened.
    const bytes gif = gif_test::simple_gif(2, 2, 1, {0, 1, 1, 0});
    const std::string base = gif_test::ansi_path(folder_.path(""));
    // Pads the path to exactly 259 characters: a base of 30 gets 229 letters. The base must not be
    // longer than 259, or the unsigned subtraction wraps to a huge count. It must also end in a
    // separator, because the part after it is used below as a bare file name in the folder.
    const std::string fitting = base + std::string(259 - base.size(), 'a');
    std::string too_long = fitting + "b";
    const auto cut_target = folder_.write(fitting.substr(base.size()), gif);
    // Shows that the file exists and that a name of 259 characters opens, so the failure of the
    // longer name can only come from its extra character.
    ASSERT_EQ(from_ansi_file(fitting).status, ok);
    const picture p = from_ansi_file(too_long);
    EXPECT_EQ(p.status, gifimport::result_read_error);
    EXPECT_TRUE(p.handles_null);
    PictureInfo info;
    EXPECT_EQ(GetPictureInfo(too_long.c_str(), 0, 0, &info), gifimport::result_read_error);
    HANDLE a = garbage(), b = garbage();
    // Both output pointers are valid here, so a null name is reported as a file that cannot be
    // read, and the handles are still cleared.
    EXPECT_EQ(GetPicture(nullptr, 0, 0, &a, &b, nullptr, 0), gifimport::result_read_error);
    EXPECT_EQ(a, nullptr);
}

#ifndef _WIN32
// Here the ANSI code page is UTF-8. An overlong form of '/' or 'a' (2, 3 or
// 4 bytes) read as that character would spell this file's name; read as it
// must be, each of its bytes is U+FFFD, and the name spells no file.
TEST_F(PictureRequest, EightBitNamesWithOverlongFormsOpenNothing) {
    const bytes gif = gif_test::simple_gif(2, 2, 1, {0, 1, 1, 0});
    const std::string target = gif_test::ansi_path(folder_.write("a.gif", gif));
    const std::string folder = target.substr(0, target.size() - std::string("/a.gif").size());
    // The plain spelling has to work first; otherwise the failures below could come from a wrongly
    // built folder name.
    ASSERT_EQ(from_ansi_file(folder + "/a.gif").status, ok);
    // The payload bits of each form give the character: C1 A1 is (1 << 6) | 0x21 = 0x61, 'a', and
    // C0 AF is 0x2F, '/'. The separate "a.gif" pieces must not be joined to the escapes before
    // them, because 'a' is a hex digit and would become part of the escape.
    const struct {
        const char* form;
        std::string name;
    } cases[] = {
        {"C0 AF for '/'", folder + "\xC0\xAF" + "a.gif"},
        {"C1 A1 for 'a'", folder + "/\xC1\xA1.gif"},
        {"E0 80 AF for '/'", folder + "\xE0\x80\xAF" + "a.gif"},
        {"E0 81 A1 for 'a'", folder + "/\xE0\x81\xA1.gif"},
        {"F0 80 80 AF for '/'", folder + "\xF0\x80\x80\xAF" + "a.gif"},
        {"F0 80 81 A1 for 'a'", folder + "/\xF0\x80\x81\xA1.gif"},
    };
    for (const auto& c : cases) {
        const picture p = from_ansi_file(c.name);
        EXPECT_EQ(p.status, gifimport::result_read_error) << c.form;
        EXPECT_TRUE(p.handles_null) << c.form;
        PictureInfo info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(GetPictureInfo(c.name.c_str(), 0, 0, &info), gifimport::result_read_error)
            << c.form;
        EXPECT_EQ(info.width, static_cast<std::int32_t>(0xABABABAB)) << c.form << ": info written";
        EXPECT_EQ(platform_test::live().files, 0) << c.form;
    }
}
#endif

TEST_F(PictureRequest, TheCallbackIsNeverConsulted) {
    const bytes gif = gif_test::simple_gif(20, 20, 8, gif_test::pattern(20, 20, 8));
    // Its address travels through the request's last argument as an integer and reaches the
    // callback as the host's own data.
    int calls = 0;
    HANDLE info = nullptr, bits = nullptr;
    EXPECT_EQ(GetPictureW(reinterpret_cast<LPCWSTR>(gif.data()),
                          static_cast<std::uint32_t>(gif.size()), 1, &info, &bits,
                          gif_test::count_and_ask_to_stop, reinterpret_cast<std::intptr_t>(&calls)),
              ok);
    EXPECT_EQ(calls, 0);
    // Called for its side effect: it checks and frees the two blocks, and the copy is dropped.
    take(ok, info, bits);
}

// At 4 bits the damage is found in the scratch buffer; at 8 bits inside the
// pixel block, which the request then frees. The small picture's data ends
// inside its first sub-block, which fails before any block is allocated;
// the large one's in a later sub-block, which fails in the decode, with both
// blocks allocated and locked.
TEST_F(PictureRequest, DamagedImageDataHandsOverNothing) {
    // With 3 table bits the bitmap has 4 bits a pixel, with 8 it has 8, so each size runs through
    // both decoding paths. Only the first pair names its type; the others are converted to it.
    for (const auto& [size, bits] : {std::pair{8, 3}, {8, 8}, {64, 3}, {64, 8}}) {
        const auto side = static_cast<std::uint16_t>(size);
        bytes gif = gif_test::simple_gif(side, side, bits, gif_test::pattern(side, side, bits));
        // A GIF closes with a one-byte block terminator and a one-byte trailer, so removing 6
        // bytes also takes 4 from the image data before them.
        gif.resize(gif.size() - 6);  // the data runs out before the pixels
#ifndef _WIN32
        // The counter adds up over time, so the value before the request is kept and compared with
        // the one after it.
        const int freed_while_locked = platform_test::live().freed_while_locked;
#endif
        const picture p = from_memory(gif);
        EXPECT_EQ(p.status, gifimport::result_broken_data) << size << ", " << bits;
        EXPECT_TRUE(p.handles_null) << size << ", " << bits;
#ifndef _WIN32
        EXPECT_EQ(platform_test::live().freed_while_locked, freed_while_locked)
            << size << ", " << bits << ": a block freed while locked";
#endif
    }
}

#ifndef _WIN32
// A few dozen bytes that declare 65535x65535 and hold no decodable data fail
// before the bitmap is allocated: were it allocated, the failed allocation
// below would turn the result into result_no_memory.
TEST_F(PictureRequest, HugeImageWithoutDataAllocatesNothing) {
    gif_test::image huge;
    huge.width = 65535;
    huge.height = 65535;
    // The data stops at a different point each time: no code size at all, a code size with no
    // sub-block, a code size of 12 where 8 is the largest for GIF pixels, and a sub-block that
    // announces 200 bytes but holds 2. Even at 1 bit a pixel the bitmap would take 8192 x 65535
    // bytes, about 512 MB.
    for (const bytes& data : {bytes{}, bytes{2}, bytes{12, 1, 0, 0}, bytes{2, 200, 1, 2}}) {
        const bytes gif = gif_test::writer().header().screen(1, 1, 1).descriptor(huge).raw(data);
        platform_test::fail_call(platform_test::call::local_alloc);
        const picture p = from_memory(gif);
        // Reset before the checks, so that the armed failure, which this request should not use
        // up, cannot hit a later allocation.
        platform_test::reset_failures();
        EXPECT_EQ(p.status, gifimport::result_broken_data) << data.size() << " bytes of data";
        EXPECT_TRUE(p.handles_null);
    }
}
#endif

// The information request reads no image data: data that the picture
// request refuses still gives the size and depth.
TEST_F(PictureRequest, InfoReadsNoImageData) {
    gif_test::image huge;
    huge.width = 65535;
    huge.height = 65535;
    for (const bytes& data : {bytes{}, bytes{12, 1, 0, 0}, bytes{2, 200, 1, 2}}) {
        const bytes gif = gif_test::writer().header().screen(1, 1, 1).descriptor(huge).raw(data);
        const info_result r = info_from_memory(gif);
        EXPECT_EQ(r.status, ok) << data.size() << " bytes of data";
        EXPECT_EQ(r.info.width, 65535);
        EXPECT_EQ(r.info.height, 65535);
        // The depth comes from the screen's 1-bit table, which precedes the image data.
        EXPECT_EQ(r.info.colorDepth, 1);
        EXPECT_EQ(from_memory(gif).status, gifimport::result_broken_data)
            << data.size() << " bytes of data";
    }
}

#ifndef _WIN32
// Every allocation a request makes, in the platform layer or in the plug-in,
// fails in turn: each entry point returns a code, lets no exception out,
// hands over nothing and leaves nothing open.
TEST_F(PictureRequest, FailingAllocationsThroughEveryEntry) {
    const bytes gif = gif_test::simple_gif(8, 8, 3, gif_test::pattern(8, 8, 3));
    const auto path = folder_.write("a name long enough to need an allocation of its own.gif", gif);
    // Both spellings of the name are made before the loop, so the allocations that fail belong to
    // the request and not to the preparation of its arguments.
    const std::string ansi = gif_test::ansi_path(path);
    const gif_test::wide_string wide = wide_path(path);
    const auto* memory = reinterpret_cast<LPCWSTR>(gif.data());
    const auto length = static_cast<std::uint32_t>(gif.size());
    // Built afresh for each round, so handles cleared or set by one failure cannot pass for the
    // result of the next.
    struct outputs {
        PictureInfo info;
        HANDLE header = garbage();
        HANDLE pixels = garbage();
    };
    struct {
        const char* name;
        bool picture;  // GetPicture(W); otherwise GetPictureInfo(W)
        std::function<int(outputs&)> request;
    } entries[] = {
        {"GetPictureInfo, file", false,
         [&](outputs& o) { return GetPictureInfo(ansi.c_str(), 0, 0, &o.info); }},
        {"GetPictureInfoW, file", false,
         [&](outputs& o) { return GetPictureInfoW(wide.c_str(), 0, 0, &o.info); }},
        {"GetPicture, file", true,
         [&](outputs& o) {
             return GetPicture(ansi.c_str(), 0, 0, &o.header, &o.pixels, nullptr, 0);
         }},
        {"GetPictureW, file", true,
         [&](outputs& o) {
             return GetPictureW(wide.c_str(), 0, 0, &o.header, &o.pixels, nullptr, 0);
         }},
        {"GetPictureW, memory", true,
         [&](outputs& o) {
             return GetPictureW(memory, length, 1, &o.header, &o.pixels, nullptr, 0);
         }},
    };
    for (const auto& entry : entries) {
        // Fails the first allocation, then the second, and so on. The loop ends when a request
        // finishes without reaching the nth one, which has to be a full success. If a request
        // makes 5 allocations, rounds 1 to 5 must fail and round 6 must return ok.
        for (unsigned nth = 1;; ++nth) {
            outputs o;
            std::memset(&o.info, 0xAB, sizeof o.info);
            int status = -100;
            const bool reached = gif_test::with_nth_allocation_failing(
                nth, entry.name, [&] { status = entry.request(o); });
            if (!reached) {
                EXPECT_EQ(status, ok) << entry.name;
                EXPECT_GT(nth, 1u) << entry.name << " allocates nothing: the test sees no failure";
                // The successful round hands over real blocks, which have to be freed here; an
                // info request hands over none.
                if (entry.picture)
                    take(status, o.header, o.pixels);
                break;
            }
            // Which code comes back depends on the step that ran out of memory: reaching the file
            // gives a read error, making the bitmap gives no memory. The initial -100 matches
            // neither.
            EXPECT_TRUE(status == gifimport::result_read_error ||
                        status == gifimport::result_no_memory)
                << entry.name << ", allocation " << nth << ": " << status;
            if (entry.picture) {
                EXPECT_EQ(o.header, nullptr) << entry.name << ", allocation " << nth;
                EXPECT_EQ(o.pixels, nullptr) << entry.name << ", allocation " << nth;
            } else {
                EXPECT_EQ(o.info.width, static_cast<std::int32_t>(0xABABABAB))
                    << entry.name << ", allocation " << nth << ": info written";
            }
            const platform_test::live_objects now = platform_test::live();
            EXPECT_EQ(now.files + now.mappings + now.views + now.local_blocks, 0)
                << entry.name << ", allocation " << nth;
            EXPECT_EQ(now.freed_while_locked, 0)
                << entry.name << ", allocation " << nth << ": a block freed while locked";
        }
    }
}

// A FIFO, a device or a socket is no file to map: refused as a file that
// cannot be opened, and at once, without waiting for a writer to open the
// FIFO's other end.
TEST_F(PictureRequest, SpecialFilesAreReadErrors) {
    const auto fifo = folder_.path("fifo.gif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a request that waited
    // would hang the test instead of failing it. /dev/zero covers a device, which opens at once
    // but has no end.
    for (const std::filesystem::path& special : {fifo, std::filesystem::path("/dev/zero")}) {
        const picture p = from_file(special);
        EXPECT_EQ(p.status, gifimport::result_read_error) << special;
        EXPECT_TRUE(p.handles_null) << special;
        PictureInfo info;
        EXPECT_EQ(GetPictureInfoW(wide_path(special).c_str(), 0, 0, &info),
                  gifimport::result_read_error)
            << special;
    }
}
#endif

TEST_F(PictureRequest, ScratchMemoryExhausted) {
    // A 3-bit table gives a 4-bit bitmap, which is decoded through the scratch buffer; an 8-bit
    // one goes straight into the pixel block. The GIF is built before the failure is armed, so
    // that building it cannot use the failure up.
    const bytes gif = gif_test::simple_gif(8, 8, 3, gif_test::pattern(8, 8, 3));
    gif_test::fail_next_array_new();
    const picture p = from_memory(gif);
    EXPECT_EQ(p.status, gifimport::result_no_memory);
    EXPECT_TRUE(p.handles_null);
}

#ifndef _WIN32
TEST_F(PictureRequest, EveryFailingServiceGivesItsCodeAndLeavesNothing) {
    const bytes gif = gif_test::simple_gif(8, 8, 3, gif_test::pattern(8, 8, 3));
    const auto path = folder_.write("a.gif", gif);
    using platform_test::call;
    // The nth column follows the order of the request: the pixel block is allocated and locked
    // first, the header block second. A failing lock has its own code, apart from a failing
    // allocation.
    struct {
        const char* name;
        call which;
        unsigned nth;
        int status;
    } cases[] = {
        {"open", call::create_file, 1, gifimport::result_read_error},
        {"mapping", call::create_file_mapping, 1, gifimport::result_read_error},
        {"view", call::map_view_of_file, 1, gifimport::result_read_error},
        {"pixel block", call::local_alloc, 1, gifimport::result_no_memory},
        {"header block", call::local_alloc, 2, gifimport::result_no_memory},
        {"pixel lock", call::local_lock, 1, gifimport::result_memory_error},
        {"header lock", call::local_lock, 2, gifimport::result_memory_error},
        {"name conversion", call::multi_byte_to_wide_char, 1, gifimport::result_read_error},
    };
    for (const auto& c : cases) {
        const int freed_while_locked = platform_test::live().freed_while_locked;
        platform_test::fail_call(c.which, c.nth);
        // The 8-bit entry is used because it is the one that converts the name, so a single helper
        // reaches every service in the table.
        const picture p = from_ansi_file(gif_test::ansi_path(path));
        platform_test::reset_failures();
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_TRUE(p.handles_null) << c.name;
        const platform_test::live_objects now = platform_test::live();
        EXPECT_EQ(now.files + now.mappings + now.views + now.local_blocks, 0) << c.name;
        // Once the pixel block is locked, every way out unlocks it first.
        EXPECT_EQ(now.freed_while_locked, freed_while_locked) << c.name << ": freed while locked";
    }
    // The info request hands over no blocks, so only the services that open and map the file are
    // made to fail here.
    for (call which : {call::create_file, call::create_file_mapping, call::map_view_of_file}) {
        platform_test::fail_call(which);
        PictureInfo info;
        EXPECT_EQ(GetPictureInfo(gif_test::ansi_path(path).c_str(), 0, 0, &info),
                  gifimport::result_read_error);
        platform_test::reset_failures();
    }
}
#endif
