// host_os on Windows: every name goes through UTF-16, whatever the ANSI code
// page, so that file names may hold any character.
#include "tools/spihost/host_os.h"

// After windows.h, which host_os.h includes: shellapi.h builds on it.
#include <shellapi.h>

namespace host_os {

namespace {

std::string utf8_of(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

const wchar_t* wide_chars(const wide_string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

// The C runtime's argv is in the ANSI code page; the command line itself is
// UTF-16.
bool arguments(int, char**, std::vector<std::string>& out) {
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr)
        return false;
    out.clear();
    for (int i = 1; i < count; ++i) {
        std::string arg = utf8_of(wide_args[i], -1);
        if (!arg.empty())
            arg.pop_back();  // the terminator, converted with the text
        out.push_back(arg);
    }
    LocalFree(wide_args);
    return true;
}

std::string program_path(const char* argv0) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4)
        return argv0;
    return utf8_of(buffer, static_cast<int>(length));
}

std::string ansi_name(const std::string& utf8) {
    const wide_string wide = widen(utf8);
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide_chars(wide), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide_chars(wide), -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::ifstream open_input_file(const std::string& utf8_name) {
    return std::ifstream(wide_chars(widen(utf8_name)), std::ios::binary);
}

std::ofstream open_output_file(const std::string& utf8_name) {
    return std::ofstream(wide_chars(widen(utf8_name)), std::ios::binary);
}

library::library(const std::string& utf8_path) {
    handle_ = LoadLibraryW(wide_chars(widen(utf8_path)));
}

library::~library() {
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

void* library::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace host_os
