// The 8-bit entry points take file names in the ANSI code page; the work is
// done by their UTF-16 twins.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "input/in_data.h"
#include "platform/win32.h"
#include "plugin/exception_barrier.h"

namespace gifimport {

using wide_path = WCHAR[MAX_PATH];

// Converts `name` into `out`. False when it does not convert completely (too
// long, null, or invalid): the request must then open nothing, since a cut
// name could name another file.
bool widen_file_name(LPCSTR name, wide_path& out);

// The one shape of the 8-bit picture entries. Any input but a file name goes
// to the UTF-16 twin as it came (`wide_entry(source)`). For a file name,
// `check_outputs()` first answers for the output pointers as the twin does
// (result_ok, or the twin's refusal, with the outputs set as the twin would
// leave them), so that a refused request converts nothing; then the name is
// widened and the twin called with it. A name that does not convert whole
// gives result_read_error.
template <typename CheckOutputs, typename WideEntry>
int through_wide_entry(LPCSTR source, std::uint32_t flags, CheckOutputs&& check_outputs,
                       WideEntry&& wide_entry) {
    if ((flags & input_kind_mask) != input_kind_file)
        return wide_entry(reinterpret_cast<LPCWSTR>(source));
    const result_code checked = check_outputs();
    if (checked != result_ok)
        return checked;
    return without_exceptions(result_no_memory, [&] {
        wide_path name;
        if (!widen_file_name(source, name))
            return result_read_error;
        return wide_entry(name);
    });
}

}  // namespace gifimport
