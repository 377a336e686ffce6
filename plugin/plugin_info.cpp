// The entry points a host calls before any picture: identity, format probe,
// and the preview it is refused.
#include "common/result.h"
#include "gif/header.h"
#include "plugin/exception_barrier.h"
#include "plugin/exports.h"

namespace {

constexpr const char* information_strings[] = {
    "00IN",
    GIFIMPORT_DESCRIPTION,  // set with the version resource's text in plugin/CMakeLists.txt
    "*.gif",
    "GIF image",
};
constexpr int information_count = 4;

// The UTF-16 variant converts through a buffer of this size, so no entry may
// be longer than one less.
constexpr int wide_local_length = 80;

constexpr int probe_buffer_size = 2000;

// Windows hands out handles below 0x10000 and never maps memory there, which
// is how the host's one argument can carry either.
constexpr std::uintptr_t first_address = 0x10000;

// The format probe of IsSupported: 1 for a GIF header it accepts, else 0.
int probe(std::uintptr_t source) {
    const std::uint8_t* data;
    std::uint8_t buffer[probe_buffer_size];
    if (source >= first_address) {
        data = reinterpret_cast<const std::uint8_t*>(source);
    } else {
        DWORD read = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(source), buffer, probe_buffer_size, &read,
                      nullptr)) {
            return 0;
        }
        // Bytes the read did not deliver must not be judged.
        if (read < gifimport::header_test_size)
            return 0;
        data = buffer;
    }
    return gifimport::check_header(data) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int WINAPI GetPluginInfo(int index, LPSTR buffer, int buffer_length) {
    if (index < 0 || index >= information_count)
        return 0;
    if (buffer_length <= 0)
        return 0;
    const char* text = information_strings[index];
    int copied = 0;
    while (copied < buffer_length - 1) {
        buffer[copied] = text[copied];
        if (text[copied] == '\0')
            return copied;
        ++copied;
    }
    buffer[buffer_length - 1] = '\0';
    return buffer_length - 1;
}

int WINAPI GetPluginInfoW(int index, LPWSTR buffer, int buffer_length) {
    if (buffer_length <= 0)
        return 0;
    return gifimport::without_exceptions(-1, [&] {
        char local[wide_local_length];
        if (GetPluginInfo(index, local, wide_local_length) <= 0)
            return 0;
        const int converted =
            MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, local, -1, buffer, buffer_length);
        buffer[buffer_length - 1] = 0;
        // A buffer too short makes the conversion fail: -1, never a cut string.
        return converted - 1;
    });
}

int WINAPI IsSupported(LPCSTR /*file_name*/, std::uintptr_t source) {
    return gifimport::without_exceptions(0, [source] { return probe(source); });
}

int WINAPI IsSupportedW(LPCWSTR /*file_name*/, std::uintptr_t source) {
    return IsSupported(nullptr, source);
}

int WINAPI GetPreview(LPCSTR, std::uint32_t, std::uint32_t, HANDLE*, HANDLE*, ProgressCallback,
                      std::intptr_t) {
    return gifimport::result_not_implemented;
}

#if !defined(_WIN32)
// On Windows the export table names this function twice; ELF does it with an
// alias, of a function whose type GCC's check wants the same to the letter.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
#endif
int WINAPI GetPreviewW(LPCWSTR, std::uint32_t, std::uint32_t, HANDLE*, HANDLE*, ProgressCallback,
                       std::intptr_t) __attribute__((alias("GetPreview")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // extern "C"
