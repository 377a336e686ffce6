/*
 * Turns an ANSI name into a terminated UTF-16 path and reports whether the conversion succeeded.
 */
#include "plugin/file_name_bridge.h"

namespace gifimport {

bool widen_file_name(LPCSTR name, wide_path& out) {
    out[0] = 0;
    const int converted =
        name == nullptr ? 0 : MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, name, -1, out, MAX_PATH);
    out[MAX_PATH - 1] = 0;
    return converted > 0;
}

}  // namespace gifimport
