# aarch64 Linux with Debian's GCC cross compiler, the tests under
# qemu-aarch64-static. giflib (for the differential tests) and the C and C++
# libraries the programs run with come from Debian's arm64 .debs, unpacked by
# tools/install_deps.sh into .toolchains/arm64-sysroot; no arm64 package is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
get_filename_component(sysroot ${CMAKE_CURRENT_LIST_DIR}/../../.toolchains/arm64-sysroot ABSOLUTE)
set(GIFIMPORT_ARM64_SYSROOT ${sysroot} CACHE PATH "Unpacked arm64 .debs: giflib and the run-time libraries")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${GIFIMPORT_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The environment, not qemu's -L: the host test starts spihost through a
# shell, and binfmt_misc runs it under a qemu of its own that reads it too.
set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=${GIFIMPORT_ARM64_SYSROOT} qemu-aarch64-static)
