// dist_zip: writes a zip archive whose bytes follow from its files alone, so
// that the release archive built twice from one source is the same file.
//
//   dist_zip OUT.zip EPOCH DIR NAME...
//   dist_zip verify ARCHIVE.zip
//
// Each DIR/NAME is stored (not compressed) under NAME, in the order given,
// with the time EPOCH (seconds since 1970, UTC: the commit's time) and the
// mode 0644. Nothing of the machine goes in: no owner, no access or change
// times, no time zone, no extra fields.
//
// verify reads such an archive back and fails unless every entry's data has
// the CRC-32 its headers give, and the central directory agrees with the
// local headers it points at: common readers only warn about a bad CRC.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

std::uint32_t crc32(const bytes& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : data)
        c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The MS-DOS date and time of a zip entry, from seconds since 1970 in UTC;
// a zip holds no time before 1980 or after 2107.
struct dos_time {
    std::uint16_t time, date;
};

dos_time to_dos(long long epoch) {
    constexpr long long first = 315532800;  // 1980-01-01 00:00:00
    constexpr long long last = 4354819199;  // 2107-12-31 23:59:59
    epoch = epoch < first ? first : epoch > last ? last : epoch;
    const long long days = epoch / 86400, seconds = epoch % 86400;
    // Days since 1970 to a civil date (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 |
                                       (seconds % 60) / 2),
            static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day)};
}

void put16(bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The fields that a file's local header and its central directory entry
// share, from the version needed to extract on: stored, no flags, no extra
// field.
struct file_fields {
    dos_time when;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t name_size;
};

void put_file_fields(bytes& out, const file_fields& f) {
    put16(out, 10);  // version needed: 1.0, stored
    put16(out, 0);   // flags
    put16(out, 0);   // method: stored
    put16(out, f.when.time);
    put16(out, f.when.date);
    put32(out, f.crc);
    put32(out, f.size);  // compressed
    put32(out, f.size);
    put16(out, f.name_size);
    put16(out, 0);  // extra field
}

int fail(const std::string& message) {
    std::fprintf(stderr, "dist_zip: %s\n", message.c_str());
    return 1;
}

std::uint32_t get16(const bytes& in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at] | in[at + 1] << 8);
}

std::uint32_t get32(const bytes& in, std::size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

// The archives this tool writes: stored entries laid one after another from
// the start, then their central directory, then its end record without a
// comment.
int verify(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot read " + path);
    const bytes zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t end_size = 22, central_size = 46, local_size = 30;
    constexpr std::size_t fields_size = 26;  // what put_file_fields writes
    if (zip.size() < end_size || get32(zip, zip.size() - end_size) != 0x06054B50)
        return fail(path + ": no end of central directory where it belongs");
    const std::size_t end_at = zip.size() - end_size;
    const std::uint32_t count = get16(zip, end_at + 10);
    const std::size_t directory_size = get32(zip, end_at + 12);
    const std::size_t directory_at = get32(zip, end_at + 16);
    if (get16(zip, end_at + 8) != count || directory_at > end_at ||
        directory_size != end_at - directory_at)
        return fail(path + ": the end record does not frame the central directory");
    std::size_t entry = directory_at, next_local = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end_at - entry < central_size || get32(zip, entry) != 0x02014B50)
            return fail(path + ": central directory entry " + std::to_string(i) + " is cut short");
        const std::size_t name_size = get16(zip, entry + 28);
        const std::size_t local_at = get32(zip, entry + 42);
        if (end_at - entry - central_size < name_size)
            return fail(path + ": central directory entry " + std::to_string(i) + " is cut short");
        const std::string name(
            zip.begin() + static_cast<std::ptrdiff_t>(entry + central_size),
            zip.begin() + static_cast<std::ptrdiff_t>(entry + central_size + name_size));
        const std::uint32_t size = get32(zip, entry + 24);
        if (get16(zip, entry + 10) != 0 || get32(zip, entry + 20) != size ||
            get16(zip, entry + 30) != 0 || get16(zip, entry + 32) != 0)
            return fail(path + ": " + name + " is not stored plainly");
        if (local_at != next_local || directory_at - local_at < local_size + name_size ||
            directory_at - local_at - local_size - name_size < size)
            return fail(path + ": " + name + " does not follow the entry before it");
        if (get32(zip, local_at) != 0x04034B50 ||
            !std::equal(zip.begin() + static_cast<std::ptrdiff_t>(entry + 6),
                        zip.begin() + static_cast<std::ptrdiff_t>(entry + 6 + fields_size),
                        zip.begin() + static_cast<std::ptrdiff_t>(local_at + 4)) ||
            !std::equal(name.begin(), name.end(),
                        zip.begin() + static_cast<std::ptrdiff_t>(local_at + local_size)))
            return fail(path + ": " + name + "'s local header differs from its directory entry");
        const std::size_t data_at = local_at + local_size + name_size;
        const bytes data(zip.begin() + static_cast<std::ptrdiff_t>(data_at),
                         zip.begin() + static_cast<std::ptrdiff_t>(data_at + size));
        if (crc32(data) != get32(zip, entry + 16))
            return fail(path + ": " + name + " fails its CRC-32");
        next_local = data_at + size;
        entry += central_size + name_size;
    }
    if (next_local != directory_at || entry != end_at)
        return fail(path + ": bytes outside its entries");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "verify")
        return verify(argv[2]);
    if (argc < 5) {
        std::fputs(
            "usage: dist_zip OUT.zip EPOCH DIR NAME...\n"
            "       dist_zip verify ARCHIVE.zip\n",
            stderr);
        return 2;
    }
    char* end = nullptr;
    const long long epoch = std::strtoll(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0')
        return fail(std::string("not a time in seconds: ") + argv[2]);
    const dos_time when = to_dos(epoch);
    const std::string dir = argv[3];
    const int count = argc - 4;
    if (count > 0xFFFF)
        return fail("too many files");

    bytes archive, directory;
    for (int i = 4; i < argc; ++i) {
        const std::string name = argv[i];
        std::ifstream in(dir + "/" + name, std::ios::binary);
        if (!in)
            return fail("cannot read " + dir + "/" + name);
        const bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (name.empty() || name.size() > 0xFFFF || data.size() > 0xFFFFFFFEu ||
            archive.size() > 0xFFFFFFFEu - data.size() - 30 - name.size())
            return fail(name + ": too large for a zip without its 64-bit extension");
        const file_fields fields{when, crc32(data), static_cast<std::uint32_t>(data.size()),
                                 static_cast<std::uint32_t>(name.size())};
        const auto offset = static_cast<std::uint32_t>(archive.size());

        put32(archive, 0x04034B50);  // local file header
        put_file_fields(archive, fields);
        archive.insert(archive.end(), name.begin(), name.end());
        archive.insert(archive.end(), data.begin(), data.end());

        put32(directory, 0x02014B50);   // central directory header
        put16(directory, 3 << 8 | 10);  // made by: Unix, 1.0 (the mode below)
        put_file_fields(directory, fields);
        put16(directory, 0);               // comment
        put16(directory, 0);               // disk
        put16(directory, 0);               // internal attributes
        put32(directory, 0100644u << 16);  // a regular file, rw-r--r--
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    if (archive.size() > 0xFFFFFFFFu - directory.size())
        return fail("too large for a zip without its 64-bit extension");
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    const auto directory_size = static_cast<std::uint32_t>(directory.size());
    archive.insert(archive.end(), directory.begin(), directory.end());
    put32(archive, 0x06054B50);  // end of central directory
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(count));
    put16(archive, static_cast<std::uint32_t>(count));
    put32(archive, directory_size);
    put32(archive, directory_offset);
    put16(archive, 0);  // comment

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()),
              static_cast<std::streamsize>(archive.size()));
    out.close();
    if (!out)
        return fail(std::string("cannot write ") + argv[1]);
    return 0;
}
