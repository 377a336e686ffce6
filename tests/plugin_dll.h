// The built DLL, loaded as a viewer loads it, for the Windows tests that ask
// it for pictures.
#pragma once
#include <windows.h>

#include "plugin/exports.h"
#include "test_support.h"

namespace gif_test {

class plugin_dll {
  public:
    plugin_dll()
        : module_(LoadLibraryW(
              reinterpret_cast<LPCWSTR>(wide_path(build_path(GIFIMPORT_PLUGIN_PATH)).c_str()))) {}
    ~plugin_dll() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    plugin_dll(const plugin_dll&) = delete;
    plugin_dll& operator=(const plugin_dll&) = delete;

    HMODULE module() const { return module_; }

    decltype(&GetPictureW) get_picture() const {
        if (module_ == nullptr)
            return nullptr;
        return reinterpret_cast<decltype(&GetPictureW)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "GetPictureW")));
    }

  private:
    HMODULE module_;
};

}  // namespace gif_test
