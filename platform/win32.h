// The Windows services and records that the plug-in is written against.
// On Windows this is the compiler's own <windows.h>. Elsewhere it is this
// project's small stand-in, implemented on POSIX in win32.cpp, which keeps the
// Windows behaviours the plug-in depends on: file handles are small values
// below 0x10000, an empty file cannot be mapped, movable local blocks have
// handles that are not their addresses, and the ANSI code page is UTF-8.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

#if defined(GIFIMPORT_PLATFORM_BUILD)
#define GIFIMPORT_PLATFORM_API __attribute__((visibility("default")))
#else
#define GIFIMPORT_PLATFORM_API
#endif

#define WINAPI

extern "C" {

typedef void* HANDLE;
typedef HANDLE HLOCAL;
typedef int BOOL;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
// Fixed at 32 bits, because unsigned long is 64 bits wide on common 64-bit POSIX systems and would
// break the record layouts below.
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
typedef std::size_t SIZE_T;
typedef std::intptr_t LONG_PTR;
// A 16-bit unit as on Windows; wchar_t usually has 32 bits on POSIX, so wide literals need the u
// prefix here.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef OVERLAPPED* LPOVERLAPPED;

#pragma pack(push, 2)
// The fields already fall on their natural offsets (three of 4 bytes, two of 2, six of 4: 12 + 4 +
// 24 = 40), so packing removes no padding. It lowers the record's alignment to 2.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
#pragma pack(pop)

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

}  // extern "C"

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "Windows field layout");
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36, "Windows field layout");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");

// Const rather than constexpr, since a reinterpret_cast is not allowed in a constant expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD OPEN_EXISTING = 3u;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD PAGE_READONLY = 0x02u;
inline constexpr DWORD FILE_MAP_READ = 0x0004u;
// Also the true low half of some sizes, for example a file of 4 GiB less one byte, so the value
// alone does not prove a failure.
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr UINT LMEM_MOVEABLE = 0x0002u;
inline constexpr UINT LMEM_ZEROINIT = 0x0040u;
inline constexpr UINT CP_ACP = 0u;
inline constexpr UINT CP_UTF8 = 65001u;
inline constexpr DWORD MB_PRECOMPOSED = 0x00000001u;
inline constexpr DWORD BI_RGB = 0u;
inline constexpr int MAX_PATH = 260;

extern "C" {

// Reaching the end of the file is still TRUE, with fewer bytes in *bytes_read than were asked for.
GIFIMPORT_PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read,
                                     LPDWORD bytes_read, LPOVERLAPPED overlapped);
// Failure is INVALID_HANDLE_VALUE here but null from CreateFileMappingA, so the two results need
// different tests.
GIFIMPORT_PLATFORM_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode,
                                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                          DWORD attributes, HANDLE template_file);
GIFIMPORT_PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD size_high);
GIFIMPORT_PLATFORM_API HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security,
                                                 DWORD protect, DWORD maximum_size_high,
                                                 DWORD maximum_size_low, LPCSTR name);
// A bytes_to_map of 0 maps from the offset to the end of the mapping.
GIFIMPORT_PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high,
                                            DWORD offset_low, SIZE_T bytes_to_map);
GIFIMPORT_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID base_address);
GIFIMPORT_PLATFORM_API BOOL CloseHandle(HANDLE object);
GIFIMPORT_PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
GIFIMPORT_PLATFORM_API LPVOID LocalLock(HLOCAL memory);
// FALSE does not only mean failure: releasing the second of two locks returns FALSE because none
// is left, while releasing the first returns TRUE.
GIFIMPORT_PLATFORM_API BOOL LocalUnlock(HLOCAL memory);
// Null means the block was freed; a handle that is not live comes back unchanged.
GIFIMPORT_PLATFORM_API HLOCAL LocalFree(HLOCAL memory);
GIFIMPORT_PLATFORM_API SIZE_T LocalSize(HLOCAL memory);
// With destination_length 0 nothing is written and the result is the number of units needed: "abc"
// with source_length -1 gives 4, terminator included. A destination that is too small gives 0,
// though its first units may already be written.
GIFIMPORT_PLATFORM_API int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source,
                                               int source_length, LPWSTR destination,
                                               int destination_length);

}  // extern "C"

#endif  // _WIN32
