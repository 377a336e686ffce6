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

// What the code means, in a sentence for a person who asked for a picture.
// Never null: a value outside the table gets a sentence too.
constexpr const char* result_message(result_code code) {
    switch (code) {
        case result_ok:
            return "The request succeeded.";
        case result_not_implemented:
            return "The plug-in does not support this request.";
        case result_aborted:
            return "The request was stopped on the host's request.";
        case result_unknown_format:
            return "The file is in a format the plug-in does not read.";
        case result_broken_data:
            return "The file is not a GIF image the plug-in can read, or it is damaged.";
        case result_no_memory:
            return "There was not enough memory to decode the image.";
        case result_memory_error:
            return "The memory for the image could not be locked.";
        case result_read_error:
            return "The file could not be opened or read, or the offset lies outside it.";
        case result_internal_error:
            return "The plug-in failed because of an error of its own.";
        default:
            return "The plug-in reported a failure.";
    }
}

}  // namespace gifimport
