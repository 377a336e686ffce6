// What spihost needs of the system it runs on: its arguments, where it lies,
// loading a library and finding its exports, and files named in any script.
// Names cross this interface in UTF-8 on every system; host_os_windows.cpp
// and host_os_posix.cpp each keep their system's ways behind it, so that the
// commands read the same on both.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "platform/win32.h"

namespace host_os {

// Names in UTF-16, as the W entry points and the file services take them:
// the same conversion on both systems.
using wide_string = gifimport::utf16_string;
using gifimport::utf16_from_utf8;

// The arguments after the program's name, in UTF-8, into `out`; false when
// the system cannot give them.
bool arguments(int argc, char** argv, std::vector<std::string>& out);

// The path of the running program, for finding what lies beside it;
// `argv0` where the system cannot say.
std::string program_path(const char* argv0);

// `utf8` in the ANSI code page, as the 8-bit entry points take a name.
std::string ansi_name(const std::string& utf8);

// The file `utf8_name` opened for binary reading or writing.
std::ifstream open_input_file(const std::string& utf8_name);
std::ofstream open_output_file(const std::string& utf8_name);

// A library loaded by path and held until destruction.
class library {
  public:
    explicit library(const std::string& utf8_path);
    ~library();
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why loading failed, where the system says; otherwise empty.
    const std::string& load_error() const { return load_error_; }
    // The address of the export `name`, or null.
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
    std::string load_error_;
};

}  // namespace host_os
