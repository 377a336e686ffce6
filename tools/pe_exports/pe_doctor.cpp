// pe_doctor: writes a doctored copy of a PE32+ file, for the tests that show
// `pe_exports check` failing: with bits of its DllCharacteristics cleared (a
// DLL that lacks a hardening flag), or with one name in its tables changed
// (an export, or an imported DLL). It reads the file on its own, so that a
// fault in pe_exports cannot make the doctored copy and the check agree.
//
//   pe_doctor clear-flags IN OUT MASK     MASK: the bits to clear, e.g. 0x0100
//   pe_doctor rename IN OUT NAME NEW      the one string NAME in the file
//                                         (between zero bytes, ASCII case
//                                         ignored) becomes NEW, as long
#include <algorithm>
#include <cctype>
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

bool same_letters(std::uint8_t a, char b) {
    return std::tolower(a) == std::tolower(static_cast<unsigned char>(b));
}

// Where the one zero-terminated string `name` starts, preceded by a zero
// byte; nothing when it is missing or found more than once.
bool find_name(const std::vector<std::uint8_t>& data, const std::string& name, std::size_t& found) {
    std::size_t count = 0;
    for (std::size_t at = 1; at < data.size() && data.size() - at > name.size(); ++at) {
        if (data[at - 1] == 0 && data[at + name.size()] == 0 &&
            std::equal(name.begin(), name.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char c, std::uint8_t d) { return same_letters(d, c); })) {
            found = at;
            ++count;
        }
    }
    return count == 1;
}

bool write_file(const char* path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int rename_string(std::vector<std::uint8_t> data, const std::string& name,
                  const std::string& renamed, const char* out) {
    std::size_t at = 0;
    if (name.empty() || renamed.size() != name.size())
        return fail("the new name must be as long as the old one");
    if (!find_name(data, name, at))
        return fail("not exactly one string " + name + " in the file");
    std::copy(renamed.begin(), renamed.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return write_file(out, data) ? 0 : fail(std::string("cannot write ") + out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!(argc == 5 && command == "clear-flags") && !(argc == 6 && command == "rename")) {
        std::fputs("usage: pe_doctor clear-flags IN OUT MASK | rename IN OUT NAME NEW\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
        return fail(std::string("cannot read ") + argv[2]);
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    if (command == "rename")
        return rename_string(std::move(data), argv[4], argv[5], argv[3]);

    std::size_t parsed = 0;
    unsigned long mask = 0;
    try {
        mask = std::stoul(argv[4], &parsed, 0);
    } catch (...) {
        parsed = 0;
    }
    if (parsed == 0 || argv[4][parsed] != 0 || mask > 0xFFFF)
        return fail(std::string("not a 16-bit mask: ") + argv[4]);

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
    return write_file(argv[3], data) ? 0 : fail(std::string("cannot write ") + argv[3]);
}
