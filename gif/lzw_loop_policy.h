// Which of the LZW decoder's two code loops takes a stretch of codes. Every
// shipped build leaves it to the decoder's choice; the tests also build the
// decoder with the one-path loop wherever it can run, and with it never, so
// that each loop is tested on every input whatever the choice's thresholds
// say. Fixed at compile time: the shipped code is the same as without it.
#pragma once

namespace gifimport::detail {

enum class lzw_loop_policy {
    decoder_chooses,
    one_path_where_possible,
    never_one_path,
};

#if defined(GIFIMPORT_LZW_LOOP_POLICY)
inline constexpr lzw_loop_policy lzw_loop_policy_built = lzw_loop_policy::GIFIMPORT_LZW_LOOP_POLICY;
#else
inline constexpr lzw_loop_policy lzw_loop_policy_built = lzw_loop_policy::decoder_chooses;
#endif

// The loop for the codes that follow: the decoder's preference, unless the
// build fixes it.
constexpr bool one_path_chosen(bool preferred) {
    switch (lzw_loop_policy_built) {
        case lzw_loop_policy::one_path_where_possible:
            return true;
        case lzw_loop_policy::never_one_path:
            return false;
        case lzw_loop_policy::decoder_chooses:
            break;
    }
    return preferred;
}

}  // namespace gifimport::detail
