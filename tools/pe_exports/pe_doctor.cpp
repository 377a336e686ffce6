// pe_doctor: writes a copy of a PE32+ file with bits of its DllCharacteristics
// cleared, for the tests that show `pe_exports check` failing on a DLL that
// lacks a hardening flag. It reads the headers on its own, so that a fault
// in pe_exports cannot make the doctored copy and the check agree.
//
//   pe_doctor clear-flags IN OUT MASK     MASK: the bits to clear, e.g. 0x0100
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "pe_doctor: %s\n", message.c_str());
    return 1;
}

// Little-endian, inside the file or not at all.
bool read_le(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t size,
             std::uint32_t& out) {
    if (at > data.size() || data.size() - at < size)
        return false;
    out = 0;
    for (std::size_t i = size; i-- > 0;)
        out = out << 8 | data[at + i];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "clear-flags") {
        std::fputs("usage: pe_doctor clear-flags IN OUT MASK\n", stderr);
        return 2;
    }
    std::size_t parsed = 0;
    unsigned long mask = 0;
    try {
        mask = std::stoul(argv[4], &parsed, 0);
    } catch (...) {
        parsed = 0;
    }
    if (parsed == 0 || argv[4][parsed] != 0 || mask > 0xFFFF)
        return fail(std::string("not a 16-bit mask: ") + argv[4]);

    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
        return fail(std::string("cannot read ") + argv[2]);
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    // The PE signature at the offset stored at 0x3C; the optional header 24
    // bytes after it, PE32+ (0x20B), with DllCharacteristics at its byte 70.
    std::uint32_t pe = 0, signature = 0, magic = 0, flags = 0;
    if (!read_le(data, 0x3C, 4, pe) || !read_le(data, pe, 4, signature) ||
        signature != 0x00004550 || !read_le(data, std::size_t{pe} + 24, 2, magic) ||
        magic != 0x20B || !read_le(data, std::size_t{pe} + 94, 2, flags))
        return fail(std::string(argv[2]) + ": not a PE32+ file");
    flags &= ~static_cast<std::uint32_t>(mask);
    data[std::size_t{pe} + 94] = static_cast<std::uint8_t>(flags);
    data[std::size_t{pe} + 95] = static_cast<std::uint8_t>(flags >> 8);

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out)
        return fail(std::string("cannot write ") + argv[3]);
    return 0;
}
