// spihost: a small host for import-filter plug-ins. It loads a plug-in by
// path, as a viewer does, and calls its exports; it decodes nothing itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dib.h"
#include "common/result.h"
#include "plugin/exports.h"
#include "tools/spihost/host_os.h"

namespace {

using host_os::utf16_from_utf8;
using host_os::wide_string;

// GIFIMPORT_DEFAULT_PLUGIN is spliced between adjacent string pieces, so it has to expand to a
// string literal; default_plugin_path appends the same macro, which keeps this text and the path
// actually tried in step.
constexpr const char* usage_text =
    "usage: spihost --version\n"
    "       spihost [--plugin PATH] about\n"
    "       spihost [--plugin PATH] probe FILE\n"
    "       spihost [--plugin PATH] info FILE [--offset N] [--memory] [--ansi]\n"
    "       spihost [--plugin PATH] decode FILE OUT.bmp [--offset N] [--memory] [--ansi]\n"
    "\n"
    "  --plugin PATH  the plug-in to load (default: " GIFIMPORT_DEFAULT_PLUGIN
    " beside spihost)\n"
    "  --offset N     the GIF data begins N bytes into FILE\n"
    "  --memory       pass the data as a memory block instead of a file name\n"
    "  --ansi         call the 8-bit entry points instead of the UTF-16 ones\n";

// Gives exit status 2 for a malformed command line, apart from the 1 that the run functions return
// when a well-formed command fails.
int usage() {
    std::fputs(usage_text, stderr);
    return 2;
}

// Fills `out` with the bytes of the file from `offset` on. True means the file could be opened and
// positioned, not that there was anything to read: an offset at the very end of the file gives
// true and an empty `out`.
bool read_file(const std::string& utf8_name, std::uint64_t offset, std::vector<std::uint8_t>& out,
               std::size_t limit = SIZE_MAX) {
    std::ifstream file = host_os::open_input_file(utf8_name);
    if (!file)
        return false;
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file)
        return false;
    if (limit == SIZE_MAX) {
        out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        out.resize(limit);
        file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
        out.resize(static_cast<std::size_t>(file.gcount()));
    }
    return true;
}

// The plug-in's entry points, filled in by plugin_library::resolve. Each type is taken from the
// declaration in plugin/exports.h, so a changed signature there shows up as a compile error at the
// calls here; decltype does not evaluate its operand, so the host needs no link to the plug-in.
// The pointers are good only while the plugin_library that resolved them exists.
struct plugin_api {
    decltype(&GetPluginInfo) get_plugin_info;
    decltype(&IsSupported) is_supported;
    decltype(&IsSupportedW) is_supported_w;
    decltype(&GetPictureInfo) get_picture_info;
    decltype(&GetPictureInfoW) get_picture_info_w;
    decltype(&GetPicture) get_picture;
    decltype(&GetPictureW) get_picture_w;
};

// Keeps the plug-in loaded for as long as the object lives, with the text of the last thing that
// went wrong, be it the load itself or a missing export.
class plugin_library {
  public:
    explicit plugin_library(const std::string& path)
        : library_(path), error_(library_.load_error()) {}

    bool loaded() const { return library_.loaded(); }
    const std::string& error() const { return error_; }

    // The function type is deduced from the field passed in, and the cast checks nothing: a name
    // paired with the wrong field would compile and then be called with the wrong signature.
    template <typename Function>
    bool find(const char* name, Function& function) {
        function = reinterpret_cast<Function>(library_.symbol(name));
        if (function == nullptr)
            error_ = std::string("the plug-in has no export ") + name;
        return function != nullptr;
    }

    // The && chain stops at the first export that is absent, so error() names that one and the
    // fields after it are left as they were. All seven must be present, even for a command that
    // uses only one of them.
    bool resolve(plugin_api& api) {
        return find("GetPluginInfo", api.get_plugin_info) &&
               find("IsSupported", api.is_supported) && find("IsSupportedW", api.is_supported_w) &&
               find("GetPictureInfo", api.get_picture_info) &&
               find("GetPictureInfoW", api.get_picture_info_w) &&
               find("GetPicture", api.get_picture) && find("GetPictureW", api.get_picture_w);
    }

  private:
    // Must stay declared before error_: members are initialised in declaration order, and error_
    // takes its first value from library_.
    host_os::library library_;
    std::string error_;
};

// Cuts the program's own path at its last separator of either kind, so C:\tools\spihost.exe gives
// C:\tools/ followed by the plug-in's name. A path without a separator falls back to the current
// folder.
std::string default_plugin_path(const char* argv0) {
    const std::string self = host_os::program_path(argv0);
    const std::size_t slash = self.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    return folder + "/" + GIFIMPORT_DEFAULT_PLUGIN;
}

// Says in plain words what went wrong, then the entry point and its code.
int report_failure(const char* entry, int code) {
    // The name may be null for a code outside the known results, hence the substitute below:
    // printf must not be given a null pointer for %s.
    const char* name = gifimport::result_name(code);
    std::fprintf(stderr, "%s\nspihost: %s returned %d (%s)\n", gifimport::result_message(code),
                 entry, code, name != nullptr ? name : "unknown result");
    return 1;
}

int run_about(plugin_api& api) {
    for (int index = 0; index < 4; ++index) {
        char text[256];
        api.get_plugin_info(index, text, sizeof text);
        std::printf("%s\n", text);
    }
    return 0;
}

// Asks the same question twice, through the 8-bit entry point with an open file handle and through
// the UTF-16 one with a block of memory, so that a disagreement between the two forms comes to
// light.
int run_probe(plugin_api& api, const std::string& file) {
    HANDLE handle = CreateFileW(utf16_from_utf8(file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "spihost: cannot open %s\n", file.c_str());
        return 1;
    }
    // With a null name the second argument alone carries the source: here the handle as an
    // integer, further down the address of the buffer. The handle stays the host's, which closes
    // it straight after the call.
    const int by_handle = api.is_supported(nullptr, reinterpret_cast<std::uintptr_t>(handle));
    CloseHandle(handle);

    // The buffer form promises the host's first bytes; pad a short file with
    // zeros so the plug-in never reads past what the host holds.
    std::vector<std::uint8_t> head;
    if (!read_file(file, 0, head)) {
        std::fprintf(stderr, "spihost: cannot read %s\n", file.c_str());
        return 1;
    }
    // Whatever the file's size, the plug-in sees exactly 2000 bytes: a file of 5000 is cut down,
    // and one of 300 is followed by 1700 zeros.
    if (head.size() > 2000)
        head.resize(2000);
    head.resize(2000, 0);
    const int by_buffer =
        api.is_supported_w(nullptr, reinterpret_cast<std::uintptr_t>(head.data()));
    if (by_handle != by_buffer) {
        std::fprintf(stderr,
                     "spihost: IsSupported gave %d through a handle, IsSupportedW %d "
                     "through a buffer\n",
                     by_handle, by_buffer);
    }
    // Only an answer of exactly 1 from both forms counts as support. A disagreement is therefore
    // reported above and also ends as not supported, with exit status 1.
    const bool supported = by_handle == 1 && by_buffer == 1;
    std::printf("%s\n", supported ? "supported" : "not supported");
    return supported ? 0 : 1;
}

// One info or decode job: the options from the command line, then the storage that the plug-in's
// arguments point into.
struct request {
    std::string file;
    std::uint32_t offset = 0;
    bool memory = false;
    bool ansi = false;
    // prepare fills one of these three and hands out a pointer into it, so the request must
    // outlive the call to the plug-in and these must not be changed in between.
    std::vector<std::uint8_t> block;
    wide_string wide_name;
    std::string narrow_name;
};

// The source, offset_or_length and flags for the entry points.
bool prepare(request& r, const void*& source, std::uint32_t& offset_or_length,
             std::uint32_t& flags) {
    // In memory form the offset is already used up here, by reading from that point on, and the
    // entry point gets the block's length in its place. For a 1000-byte file and --offset 100 that
    // is a length of 900. --ansi then no longer affects the source, only which entry point the
    // caller picks.
    if (r.memory) {
        if (!read_file(r.file, r.offset, r.block)) {
            std::fprintf(stderr, "spihost: cannot read %s\n", r.file.c_str());
            return false;
        }
        source = r.block.data();
        offset_or_length = static_cast<std::uint32_t>(r.block.size());
        flags = 1;
        return true;
    }
    if (r.ansi) {
        r.narrow_name = host_os::ansi_name(r.file);
        source = r.narrow_name.c_str();
    } else {
        r.wide_name = utf16_from_utf8(r.file);
        source = r.wide_name.c_str();
    }
    // In file form the host skips nothing itself: the plug-in gets the offset along with the name.
    offset_or_length = r.offset;
    flags = 0;
    return true;
}

int run_info(plugin_api& api, request& r) {
    const void* source;
    std::uint32_t offset_or_length, flags;
    if (!prepare(r, source, offset_or_length, flags))
        return 1;
    PictureInfo info;
    // prepare returns an untyped pointer because it may be a narrow name, a wide name or raw
    // bytes; the cast only satisfies the chosen signature, and `flags` tells the plug-in which it
    // is.
    const int code =
        r.ansi
            ? api.get_picture_info(static_cast<LPCSTR>(source), offset_or_length, flags, &info)
            : api.get_picture_info_w(static_cast<LPCWSTR>(source), offset_or_length, flags, &info);
    if (code != gifimport::result_ok) {
        return report_failure(r.ansi ? "GetPictureInfo" : "GetPictureInfoW", code);
    }
    std::printf("width=%d height=%d depth=%d\n", info.width, info.height, info.colorDepth);
    return 0;
}

// Writes the low byte first, as BMP files need whatever the host's byte order: 0x1234 goes out as
// 34 12. put_u32 builds on this, low half first.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// On success `written` says what was written, for the caller to print.
int run_decode(plugin_api& api, request& r, const std::string& output, std::string& written) {
    const void* source;
    std::uint32_t offset_or_length, flags;
    if (!prepare(r, source, offset_or_length, flags))
        return 1;
    HANDLE info = nullptr;
    HANDLE bits = nullptr;
    const int code = r.ansi ? api.get_picture(static_cast<LPCSTR>(source), offset_or_length, flags,
                                              &info, &bits, nullptr, 0)
                            : api.get_picture_w(static_cast<LPCWSTR>(source), offset_or_length,
                                                flags, &info, &bits, nullptr, 0);
    if (code != gifimport::result_ok)
        return report_failure(r.ansi ? "GetPicture" : "GetPictureW", code);

    const auto* header = static_cast<const std::uint8_t*>(LocalLock(info));
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
    BITMAPINFOHEADER bih;
    // A copy rather than a pointer into the block, since the closing message still needs the
    // dimensions after the block has been freed.
    std::memcpy(&bih, header, sizeof bih);
    const std::uint32_t header_bytes = gifimport::dib_header_size(bih.biBitCount);
    const std::uint32_t stride =
        gifimport::dib_stride(bih.biBitCount, static_cast<std::uint32_t>(bih.biWidth));
    // `info` and `bits` come back without their sizes being passed along, so the lengths to write
    // are worked out from the header's depth, width and height.
    const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(bih.biHeight);

    std::vector<std::uint8_t> file_header;
    file_header.push_back('B');
    file_header.push_back('M');
    // A BMP file starts with 14 bytes of its own: the signature, the total size, two reserved
    // words and the offset of the pixels. With 40 header bytes and 600 pixel bytes the size is 654
    // and the pixels start at 54.
    put_u32(file_header, 14 + header_bytes + pixel_bytes);
    put_u16(file_header, 0);
    put_u16(file_header, 0);
    put_u32(file_header, 14 + header_bytes);

    // Stays false if the file cannot be opened, so that case too runs through the unlocking and
    // freeing below before the error is reported.
    bool complete = false;
    std::ofstream out = host_os::open_output_file(output);
    if (out) {
        out.write(reinterpret_cast<const char*>(file_header.data()),
                  static_cast<std::streamsize>(file_header.size()));
        out.write(reinterpret_cast<const char*>(header), header_bytes);
        out.write(reinterpret_cast<const char*>(pixels), pixel_bytes);
        complete = static_cast<bool>(out);
    }
    LocalUnlock(bits);
    LocalUnlock(info);
    // The blocks are the host's now: a host frees them.
    LocalFree(bits);
    LocalFree(info);
    if (!complete) {
        std::fprintf(stderr, "spihost: cannot write %s\n", output.c_str());
        return 1;
    }
    written = "wrote " + output + ": " + std::to_string(bih.biWidth) + " x " +
              std::to_string(bih.biHeight) + ", " + std::to_string(bih.biBitCount) +
              " bits per pixel";
    return 0;
}

// The digits-only test comes first because strtoull would also take leading blanks and a sign. A
// number too big for it comes back as its largest value, which the range check then refuses:
// 4294967295 is accepted, 4294967296 is not. `value` is left alone on failure.
bool parse_offset(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// Loads the plug-in, runs `command` and frees the plug-in again.
int with_plugin(const std::string& plugin_path, const std::string& command,
                const std::vector<std::string>& positional, request& r, std::string& written) {
    plugin_library library(plugin_path);
    plugin_api api{};
    // The load is tested first, so that exports are looked up only in a library that is there.
    if (!library.loaded() || !library.resolve(api)) {
        std::fprintf(stderr, "spihost: cannot load the plug-in %s%s%s\n", plugin_path.c_str(),
                     library.error().empty() ? "" : ": ", library.error().c_str());
        return 1;
    }
    if (command == "about")
        return run_about(api);
    if (command == "probe")
        return run_probe(api, positional[0]);
    // The positional arguments are indexed unchecked here and below; run has already matched their
    // number to the command.
    r.file = positional[0];
    if (command == "info")
        return run_info(api, r);
    return run_decode(api, r, positional[1], written);
}

int run(std::vector<std::string> args, const char* argv0) {
    // The host's own version, the project's; the plug-in's is in its version
    // resource and in what `about` prints.
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("spihost %s\n", GIFIMPORT_VERSION);
        return 0;
    }
    std::string plugin_path;
    // --plugin counts only ahead of the command. Anywhere later it falls into the unknown-option
    // branch below and gives the usage text.
    if (args.size() >= 2 && args[0] == "--plugin") {
        plugin_path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    const std::string command = args[0];
    std::vector<std::string> positional;
    request r;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--offset") {
            if (i + 1 >= args.size() || !parse_offset(args[i + 1], r.offset))
                return usage();
            ++i;
        } else if (a == "--memory") {
            r.memory = true;
        } else if (a == "--ansi") {
            // Anything else that starts with two dashes is refused rather than taken for a file
            // name, so a mistyped option cannot end up as the output path. A single dash passes as
            // a name.
            r.ansi = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    const bool options = r.offset != 0 || r.memory || r.ansi;
    std::size_t wanted;
    if (command == "about") {
        wanted = 0;
    } else if (command == "probe") {
        wanted = 1;
    } else if (command == "info") {
        wanted = 1;
    } else if (command == "decode") {
        wanted = 2;
    } else {
        return usage();
    }
    if (positional.size() != wanted)
        return usage();
    if (options && (command == "about" || command == "probe"))
        return usage();

    // Reached only once the whole command line has been accepted, so a usage error never loads the
    // plug-in.
    if (plugin_path.empty())
        plugin_path = default_plugin_path(argv0);
    // decode says what it wrote only once the plug-in has been freed, as its
    // last line: a run that ends while the plug-in unloads shows as
    // unfinished.
    std::string written;
    const int code = with_plugin(plugin_path, command, positional, r, written);
    // Empty unless a decode succeeded, so the other commands and failed runs add no line here.
    if (!written.empty())
        std::printf("%s\n", written.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    if (!host_os::arguments(argc, argv, args))
        return 2;
    // On Windows `args` starts after the program's name, so the name goes along separately for
    // finding the default plug-in.
    return run(args, argv[0]);
}
