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

// Each code's own name and a sentence for a person who asked for a picture.
struct result_text {
    result_code code;
    const char* name;
    const char* message;
};

inline constexpr result_text result_texts[] = {
    {result_ok, "result_ok", "The request succeeded."},
    {result_not_implemented, "result_not_implemented",
     "The plug-in does not support this request."},
    {result_aborted, "result_aborted", "The request was stopped on the host's request."},
    {result_unknown_format, "result_unknown_format",
     "The file is in a format the plug-in does not read."},
    {result_broken_data, "result_broken_data",
     "The file is not a GIF image the plug-in can read, or it is damaged."},
    {result_no_memory, "result_no_memory", "There was not enough memory to decode the image."},
    {result_memory_error, "result_memory_error", "The memory for the image could not be locked."},
    {result_read_error, "result_read_error",
     "The file could not be opened or read, or the offset lies outside it."},
    {result_internal_error, "result_internal_error",
     "The plug-in failed because of an error of its own."},
};

// The entry of `code`, or nullptr for a value outside the table.
constexpr const result_text* find_result_text(result_code code) {
    for (const result_text& text : result_texts) {
        if (text.code == code)
            return &text;
    }
    return nullptr;
}

// The code's own name ("result_broken_data"), or nullptr for a value outside the table.
constexpr const char* result_name(result_code code) {
    const result_text* text = find_result_text(code);
    return text != nullptr ? text->name : nullptr;
}

// What the code means, in a sentence for a person. Never null: a value
// outside the table gets a general sentence.
constexpr const char* result_message(result_code code) {
    const result_text* text = find_result_text(code);
    return text != nullptr ? text->message : "The plug-in reported a failure.";
}

}  // namespace gifimport
