// The host's progress callback type. The plug-in stores it with each picture
// request but never calls it.
#pragma once

#include <cstdint>

#include "platform/win32.h"

extern "C" {
typedef int(WINAPI* ProgressCallback)(int num, int denom, std::intptr_t data);
}
