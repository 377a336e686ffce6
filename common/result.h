// Result codes of the host's plug-in interface. Every entry point and every
// object reports with one of these; the numbers are fixed by the interface.
#pragma once

#include <cstdint>

namespace gifimport {

using result_code = std::int32_t;

// success
inline constexpr result_code result_ok = 0;
// the function or the input kind is not supported; also a null output pointer
inline constexpr result_code result_not_implemented = -1;
// the host's callback asked to stop
inline constexpr result_code result_aborted = 1;
// not a format this plug-in reads
inline constexpr result_code result_unknown_format = 2;
// not an acceptable GIF, or damaged or cut short
inline constexpr result_code result_broken_data = 3;
// an allocation failed
inline constexpr result_code result_no_memory = 4;
// locking a memory block failed
inline constexpr result_code result_memory_error = 5;
// opening or mapping the file failed, or the offset lies outside it
inline constexpr result_code result_read_error = 6;
// internal error
inline constexpr result_code result_internal_error = 8;

// The code's own name ("result_broken_data"), or nullptr for a value outside the table.
constexpr const char* result_name(result_code code) {
    switch (code) {
        case result_ok:
            return "result_ok";
        case result_not_implemented:
            return "result_not_implemented";
        case result_aborted:
            return "result_aborted";
        case result_unknown_format:
            return "result_unknown_format";
        case result_broken_data:
            return "result_broken_data";
        case result_no_memory:
            return "result_no_memory";
        case result_memory_error:
            return "result_memory_error";
        case result_read_error:
            return "result_read_error";
        case result_internal_error:
            return "result_internal_error";
        default:
            return nullptr;
    }
}

}  // namespace gifimport
