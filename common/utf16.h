// UTF-8 text in UTF-16, as the W entry points and the file services take a
// name: for the reference host and the tests, which name files in UTF-8 on
// every system. The conversion is the Windows service everywhere (the
// platform layer provides it elsewhere).
#pragma once

#include <string>

#include "platform/win32.h"

namespace gifimport {

using utf16_string = std::basic_string<WCHAR>;

// Empty when the system cannot convert it.
inline utf16_string utf16_from_utf8(const std::string& utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (units <= 0)
        return {};
    utf16_string out(static_cast<std::size_t>(units), 0);
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), units);
    out.pop_back();
    return out;
}

}  // namespace gifimport
