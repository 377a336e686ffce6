// host_os on POSIX systems: names are UTF-8 bytes already, and libraries are
// loaded with the dynamic linker.
#include <dlfcn.h>

#include "tools/spihost/host_os.h"

namespace host_os {

bool arguments(int argc, char** argv, std::vector<std::string>& out) {
    out.assign(argv + 1, argv + argc);
    return true;
}

std::string program_path(const char* argv0) {
    return argv0;
}

std::string ansi_name(const std::string& utf8) {
    return utf8;  // the ANSI code page is UTF-8 here
}

std::ifstream open_input_file(const std::string& utf8_name) {
    return std::ifstream(utf8_name, std::ios::binary);
}

std::ofstream open_output_file(const std::string& utf8_name) {
    return std::ofstream(utf8_name, std::ios::binary);
}

library::library(const std::string& utf8_path) {
    handle_ = dlopen(utf8_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        load_error_ = dlerror();
}

library::~library() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

void* library::symbol(const char* name) const {
    return dlsym(handle_, name);
}

}  // namespace host_os
