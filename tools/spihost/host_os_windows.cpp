// host_os on Windows: every name goes through UTF-16, whatever the ANSI code
// page, so that file names may hold any character.
#include "tools/spihost/host_os.h"

// After windows.h, which host_os.h includes: shellapi.h builds on it.
#include <shellapi.h>

namespace host_os {

namespace {

// `length` units of `text` in `code_page`; a length of -1 converts up to and
// with the terminator.
std::string narrow(UINT code_page, const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// A terminated string in `code_page`, without its terminator.
std::string narrow(UINT code_page, const wchar_t* text) {
    std::string out = narrow(code_page, text, -1);
    if (!out.empty())
        out.pop_back();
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
    for (int i = 1; i < count; ++i)
        out.push_back(narrow(CP_UTF8, wide_args[i]));
    LocalFree(wide_args);
    return true;
}

std::string program_path(const char* argv0) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4)
        return argv0;
    return narrow(CP_UTF8, buffer, static_cast<int>(length));
}

std::string ansi_name(const std::string& utf8) {
    return narrow(CP_ACP, wide_chars(utf16_from_utf8(utf8)));
}

std::ifstream open_input_file(const std::string& utf8_name) {
    return std::ifstream(wide_chars(utf16_from_utf8(utf8_name)), std::ios::binary);
}

std::ofstream open_output_file(const std::string& utf8_name) {
    return std::ofstream(wide_chars(utf16_from_utf8(utf8_name)), std::ios::binary);
}

library::library(const std::string& utf8_path) {
    handle_ = LoadLibraryW(wide_chars(utf16_from_utf8(utf8_path)));
}

library::~library() {
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

void* library::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace host_os
