// The 8-bit entry points take file names in the ANSI code page; the work is
// done by their UTF-16 twins.
#pragma once

#include "platform/win32.h"

namespace gifimport {

using wide_path = WCHAR[MAX_PATH];

// Converts `name` into `out`. False when it does not convert completely (too
// long, null, or invalid): the request must then open nothing, since a cut
// name could name another file.
bool widen_file_name(LPCSTR name, wide_path& out);

}  // namespace gifimport
