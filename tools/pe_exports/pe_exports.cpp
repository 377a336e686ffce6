// pe_exports: reads the export and import tables of a Windows DLL, checks
// them against the plug-in's export list, and trims export names that a
// toolchain's runtime leaked into the table. `check` also asks for the
// hardening a host's process expects of a DLL (ASLR with 64-bit entropy, no
// execution of data) and for a DLL stripped of its debug information.
//
//   pe_exports list FILE
//   pe_exports check FILE DEF MACHINE     MACHINE: arm64 or x64
//   pe_exports trim FILE DEF
//
// Every read is bounds-checked: the file is outside input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Loads a whole PE32+ file into memory, follows its headers to the export and import tables, and
// then lists, checks or trims what it found. `parse` has to come first, because table addresses
// are turned into file offsets through the sections it stores. `main` runs all three reading steps
// before it looks at the command, so even `list` fails on an unreadable table. `trim` changes the
// name count in the buffer and writes the whole buffer back. Reading steps report failure by
// returning false with a text in `error`, which `main` prints.
constexpr std::uint16_t machine_arm64 = 0xAA64;
constexpr std::uint16_t machine_x64 = 0x8664;
constexpr std::uint16_t pe32_plus = 0x20B;
constexpr std::uint16_t characteristic_dll = 0x2000;

// The DllCharacteristics flags every shipped DLL keeps.
struct dll_flag {
    std::uint16_t bit;
    const char* name;
};
constexpr dll_flag hardening[] = {
    {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"}, {0x0100, "NX_COMPAT"}};

// One section table entry, with the section's place in memory and its place in the file.
// `offset_of` needs both to turn an address into a file offset.
struct section {
    std::string name;
    std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

// Owns the file's bytes and answers from them. Before `parse` has succeeded, both table addresses
// are 0, and `exports` and `imports` would report success with nothing found.
class pe_file {
  public:
    explicit pe_file(bytes data) : data_(std::move(data)) {}

    bool parse(std::string& error) {
        std::uint32_t pe;
        // The field at 0x3C gives the signature's offset; the COFF header follows 4 bytes later
        // and the optional header 20 bytes after that. A signature at 0x80 puts them at 0x84 and
        // 0x98.
        if (!u32(0x3C, pe) || !u32(pe, signature_) || signature_ != 0x00004550) {
            error = "not a PE file";
            return false;
        }
        const std::size_t coff = pe + 4;
        std::uint16_t sections, optional_size;
        if (!u16(coff, machine) || !u16(coff + 2, sections) || !u16(coff + 16, optional_size) ||
            !u16(coff + 18, characteristics)) {
            error = "COFF header cut short";
            return false;
        }
        const std::size_t optional = coff + 20;
        // The magic is checked before the directories are read, because PE32 keeps them at other
        // offsets than the ones used below.
        if (!u16(optional, magic) || magic != pe32_plus) {
            error = "not PE32+";
            return false;
        }
        if (!u16(optional + 70, dll_characteristics)) {
            error = "optional header cut short";
            return false;
        }
        std::uint32_t directories;
        // Exports and imports are directories 0 and 1, so a count below 2 leaves no import entry
        // to read. Entries are 8 bytes, an address and a size, which puts the two addresses at 112
        // and 120.
        if (!u32(optional + 108, directories) || directories < 2 ||
            !u32(optional + 112, export_rva_) || !u32(optional + 120, import_rva_)) {
            error = "data directories cut short";
            return false;
        }
        // The section table begins where the optional header's stated size ends. That size varies
        // with the number of directories, so a fixed distance would not do.
        const std::size_t table = optional + optional_size;
        for (std::size_t i = 0; i < sections; ++i) {
            section s{};
            const std::size_t at = table + 40 * i;
            if (!u32(at + 8, s.virtual_size) || !u32(at + 12, s.virtual_address) ||
                !u32(at + 16, s.raw_size) || !u32(at + 20, s.raw_offset)) {
                error = "section table cut short";
                return false;
            }
            // Eight bytes, padded with zeros (inside the entry read above);
            // a longer one, such as the debug sections' names, is "/offset"
            // into the string table after the symbol table.
            for (std::size_t c = 0; c < 8 && data_[at + c] != 0; ++c)
                s.name += static_cast<char>(data_[at + c]);
            // Without this step a debug section would keep a name such as "/4", and the ".debug"
            // test in `check` would not recognise it.
            if (s.name.size() > 1 && s.name[0] == '/')
                long_name(coff, s.name);
            sections_.push_back(s);
        }
        return true;
    }

    // The export names in table order, and where the name count is stored.
    bool exports(std::vector<std::string>& names, std::size_t& count_offset,
                 std::string& error) const {
        // A DLL without an export directory is not an error: `names` gains nothing and
        // `count_offset` keeps the caller's value.
        if (export_rva_ == 0)
            return true;
        const auto directory = offset_of(export_rva_);
        std::uint32_t count, names_rva;
        // The directory holds the number of names at 24 and, at 32, the address of an array of
        // 4-byte name addresses.
        if (!directory || !u32(*directory + 24, count) || !u32(*directory + 32, names_rva)) {
            error = "export directory unreadable";
            return false;
        }
        count_offset = *directory + 24;
        const auto name_table = offset_of(names_rva);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t name_rva;
            std::string name;
            // An unmapped name table counts as an error only when there is a name to read; with a
            // count of 0 the loop never gets here.
            if (!name_table || !u32(*name_table + 4 * i, name_rva) || !string_at(name_rva, name)) {
                error = "export name table unreadable";
                return false;
            }
            names.push_back(name);
        }
        return true;
    }

    // Walks import descriptors of 20 bytes, each with its lookup table's address at 0 and its DLL
    // name's address at 12. Nothing states their number: the list ends at a descriptor where both
    // are 0, and data that runs out before one is an error.
    bool imports(std::vector<std::string>& dlls, std::string& error) const {
        if (import_rva_ == 0)
            return true;
        const auto table = offset_of(import_rva_);
        if (!table) {
            error = "import directory unreadable";
            return false;
        }
        for (std::size_t at = *table;; at += 20) {
            std::uint32_t lookup, name_rva;
            if (!u32(at, lookup) || !u32(at + 12, name_rva)) {
                error = "import directory cut short";
                return false;
            }
            if (lookup == 0 && name_rva == 0)
                return true;
            std::string name;
            if (!string_at(name_rva, name)) {
                error = "import name unreadable";
                return false;
            }
            dlls.push_back(name);
        }
    }

    // Stores the value low byte first, as `u32` reads it. It makes no bounds check, so `at` must
    // be an offset where four bytes have already been read, such as the `count_offset` that
    // `exports` gives.
    void set_u32(std::size_t at, std::uint32_t value) {
        for (unsigned i = 0; i < 4; ++i)
            data_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    const bytes& data() const { return data_; }
    const std::vector<section>& sections() const { return sections_; }

    // Header values for `main` to judge. `parse` itself rejects a wrong `magic` but accepts any
    // machine, and also a file that is not a DLL; `check` is what refuses those.
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t magic = 0;
    std::uint16_t dll_characteristics = 0;

  private:
    bool u16(std::size_t at, std::uint16_t& out) const {
        // Subtracting from the size, instead of adding to `at`, keeps a huge `at` from wrapping
        // round and passing. In 10 bytes of data, 8 is accepted and 9 is refused.
        if (at > data_.size() || data_.size() - at < 2)
            return false;
        out = static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& out) const {
        if (at > data_.size() || data_.size() - at < 4)
            return false;
        out = std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8 |
              std::uint32_t{data_[at + 2]} << 16 | std::uint32_t{data_[at + 3]} << 24;
        return true;
    }
    // Replaces "/offset" by the name it points to, when it can be read.
    void long_name(std::size_t coff, std::string& name) const {
        std::uint32_t symbols, count;
        if (!u32(coff + 8, symbols) || !u32(coff + 12, count) || symbols == 0 ||
            count > (data_.size() - symbols) / 18)
            return;
        // The string table follows the symbol table, whose records are 18 bytes each. With symbols
        // at 1000, a count of 10 and the name "/4", the text starts at 1000 + 180 + 4 = 1184.
        const std::size_t strings = std::size_t{symbols} + std::size_t{count} * 18;
        std::size_t offset = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            // Anything but digits after the slash means the name is no offset, so it stays as it
            // was read.
            if (name[i] < '0' || name[i] > '9')
                return;
            offset = offset * 10 + static_cast<std::size_t>(name[i] - '0');
        }
        std::string found;
        for (std::size_t i = strings + offset; i < data_.size(); ++i) {
            // `name` is replaced only when the terminator is found; text that runs off the end of
            // the data leaves it unchanged.
            if (data_[i] == 0) {
                name = found;
                return;
            }
            found += static_cast<char>(data_[i]);
        }
    }
    // Turns an address in the loaded image into an offset in the file. For a section at address
    // 0x1000 with raw offset 0x400, the address 0x1010 gives 0x410. An address outside the
    // sections gives no value.
    std::optional<std::size_t> offset_of(std::uint32_t rva) const {
        for (const section& s : sections_) {
            const std::uint32_t size = std::max(s.virtual_size, s.raw_size);
            if (rva >= s.virtual_address && rva - s.virtual_address < size) {
                const std::size_t at = std::size_t{s.raw_offset} + (rva - s.virtual_address);
                // This vouches for the first byte only, so callers still check the length of what
                // they read there.
                if (at < data_.size())
                    return at;
            }
        }
        return std::nullopt;
    }
    // Appends to `out` up to the zero byte. When the data ends first it returns false with part of
    // the text already in `out`, so callers pass an empty string and drop it on failure.
    bool string_at(std::uint32_t rva, std::string& out) const {
        const auto at = offset_of(rva);
        if (!at)
            return false;
        for (std::size_t i = *at; i < data_.size(); ++i) {
            if (data_[i] == 0)
                return true;
            out += static_cast<char>(data_[i]);
        }
        return false;
    }

    bytes data_;
    std::uint32_t signature_ = 0;
    std::uint32_t export_rva_ = 0;
    std::uint32_t import_rva_ = 0;
    std::vector<section> sections_;
};

std::vector<std::string> def_exports(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> names;
    std::string line;
    bool in_exports = false;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        // Lines ahead of the EXPORTS heading, such as a LIBRARY line, are passed over.
        if (line.rfind("EXPORTS", 0) == 0) {
            in_exports = true;
        } else if (in_exports) {
            // Cutting at a blank or "=" keeps the public name alone: "GetPreview=GetPreviewW"
            // gives "GetPreview".
            names.push_back(line.substr(0, line.find_first_of(" \t\r=")));
        }
    }
    // The export name table is sorted by byte value.
    std::sort(names.begin(), names.end());
    return names;
}

// Works on a lower-case copy, because Windows ignores case in module names and import tables spell
// them either way, as in "KERNEL32.dll". The prefix at the end covers the API sets, a family of
// many names.
bool is_system_dll(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    static const char* const system[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                         "ucrtbase.dll", "user32.dll", "advapi32.dll"};
    for (const char* s : system) {
        if (name == s)
            return true;
    }
    return name.rfind("api-ms-win-", 0) == 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "pe_exports: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pe_exports list FILE | check FILE DEF MACHINE | trim FILE DEF\n",
                   stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::string path = argv[2];
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot read " + path);
    pe_file pe{bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    // The bytes are in memory by now, and `trim` opens the same path again for writing.
    in.close();
    std::string error;
    std::vector<std::string> names, dlls;
    std::size_t count_offset = 0;
    // Evaluation stops at the first step that fails, so `error` holds that step's text.
    if (!pe.parse(error) || !pe.exports(names, count_offset, error) || !pe.imports(dlls, error)) {
        return fail(path + ": " + error);
    }

    if (command == "list" && argc == 3) {
        std::printf("machine 0x%04X%s\n", pe.machine,
                    (pe.characteristics & characteristic_dll) ? " dll" : "");
        std::printf("dll characteristics 0x%04X", pe.dll_characteristics);
        for (const dll_flag& flag : hardening) {
            if (pe.dll_characteristics & flag.bit)
                std::printf(" %s", flag.name);
        }
        std::printf("\n");
        for (const section& s : pe.sections())
            std::printf("section %s %u\n", s.name.c_str(), s.raw_size);
        for (const std::string& name : names)
            std::printf("export %s\n", name.c_str());
        for (const std::string& dll : dlls)
            std::printf("import %s\n", dll.c_str());
        return 0;
    }
    if (command == "check" && argc == 5) {
        const std::string machine = argv[4];
        const std::uint16_t wanted = machine == "arm64" ? machine_arm64
                                     : machine == "x64" ? machine_x64
                                                        : 0;
        if (wanted == 0)
            return fail("unknown machine " + machine);
        if (pe.machine != wanted)
            return fail(path + ": wrong machine");
        if ((pe.characteristics & characteristic_dll) == 0)
            return fail(path + ": not a DLL");
        // The table order is compared with the sorted list, so a missing, an extra and a misplaced
        // name each count as a difference.
        if (names != def_exports(argv[3])) {
            std::string found;
            for (const std::string& name : names)
                found += " " + name;
            return fail(path + ": exports differ from the export list:" + found);
        }
        for (const std::string& dll : dlls) {
            if (!is_system_dll(dll))
                return fail(path + ": imports " + dll + ", not a system DLL");
        }
        for (const dll_flag& flag : hardening) {
            if ((pe.dll_characteristics & flag.bit) == 0)
                return fail(path + ": lacks " + flag.name);
        }
        for (const section& s : pe.sections()) {
            if (s.name.rfind(".debug", 0) == 0)
                return fail(path + ": carries debug information (" + s.name + ")");
        }
        std::printf("%s: PE32+ DLL for %s, %zu exports, exactly the interface; imports",
                    path.c_str(), machine.c_str(), names.size());
        for (const std::string& dll : dlls)
            std::printf(" %s", dll.c_str());
        std::printf("; HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; no debug sections\n");
        return 0;
    }
    if (command == "trim" && argc == 4) {
        const std::vector<std::string> ours = def_exports(argv[3]);
        // Lowering the count can only drop names from the end, so the ones to keep must come
        // first. To keep A and B, a table of A, B, _x can be trimmed, while A, AB, B is refused.
        if (names.size() < ours.size() || !std::equal(ours.begin(), ours.end(), names.begin())) {
            return fail(path + ": the first export names are not the interface; nothing trimmed");
        }
        // With nothing to cut the file is not rewritten, so a second `trim` leaves it alone. Past
        // this point the table held more names than ours, which means `exports` has set
        // `count_offset`.
        if (names.size() == ours.size())
            return 0;
        // Lookup by name sees only the first NumberOfNames entries; the
        // leaked names sort after ours, so cutting the count hides them.
        pe.set_u32(count_offset, static_cast<std::uint32_t>(ours.size()));
        // The buffer is as long as the file was and differs from it only in the four bytes of the
        // count. The leaked functions stay in the DLL; just their names can no longer be looked
        // up.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pe.data().data()),
                  static_cast<std::streamsize>(pe.data().size()));
        if (!out)
            return fail("cannot write " + path);
        std::printf("%s: %zu leaked export names trimmed\n", path.c_str(),
                    names.size() - ours.size());
        return 0;
    }
    std::fputs("usage: pe_exports list FILE | check FILE DEF MACHINE | trim FILE DEF\n", stderr);
    return 2;
}
