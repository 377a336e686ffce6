// libFuzzer target: any bytes through both picture requests, as a host sends
// a memory block. Under the sanitizers a crash, a read or write outside the
// data and the blocks, a leak or a result outside the interface's codes is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/exports.h"

namespace {

// Larger pictures are refused here only to keep the fuzzer inside its
// memory limit; the plug-in itself serves them.
constexpr std::int64_t max_pixels = std::int64_t{1} << 24;

bool acceptable(int status) {
    return status == gifimport::result_ok || status == gifimport::result_broken_data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* source = reinterpret_cast<LPCWSTR>(data);
    const auto length = static_cast<std::uint32_t>(size);
    if (data == nullptr) return 0;
    PictureInfo info;
    const int info_status = GetPictureInfoW(source, length, 1, &info);
    if (!acceptable(info_status)) std::abort();
    if (info_status != gifimport::result_ok) return 0;
    if (std::int64_t{info.width} * info.height > max_pixels) return 0;

    HANDLE header = nullptr, pixels = nullptr;
    const int status = GetPictureW(source, length, 1, &header, &pixels, nullptr, 0);
    if (!acceptable(status)) std::abort();
    if ((status == gifimport::result_ok) != (header != nullptr && pixels != nullptr)) std::abort();
    if (status == gifimport::result_ok) {
        LocalFree(header);
        LocalFree(pixels);
    }
    return 0;
}
