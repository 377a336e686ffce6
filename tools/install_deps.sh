#!/usr/bin/env bash
# Installs what the test command needs on Debian 12, as root: the compilers
# and cross compilers, Wine, qemu-user, clang's sanitizer runtimes, Zig (from
# npm, under .toolchains/) and the arm64 Wine and libraries (unpacked from
# Debian's .debs under .toolchains/); those two are not fetched again once
# there. Each step says what it installs; apt's output is cut to what shows
# its progress (the download size, each package it sets up) and its errors.
set -euo pipefail
cd "$(dirname "$0")/.."
gifimport_top=$PWD
. tools/settings.sh
export DEBIAN_FRONTEND=noninteractive
steps=8
step=0

say() {  # what
    step=$((step + 1))
    echo "==> [$step/$steps] $1"
}

# apt-get's lines that show where it is, and any warning or error.
apt_progress() {
    grep --line-buffered -E '^(Need to get|After this operation|[0-9]+ upgraded|Setting up |Get:|Hit:|Err|E:|W:)' || true
}

apt_install() {  # package...
    local status
    set +e
    apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 "$@" 2>&1 | apt_progress
    status=${PIPESTATUS[0]}
    set -e
    return "$status"
}

# arm64 package lists, for the .debs unpacked below; no arm64 package is
# installed.
say "package lists, with the arm64 architecture (for the unpacked arm64 .debs below)"
dpkg --add-architecture arm64
set +e
apt-get update -q 2>&1 | apt_progress
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ]

say "cmake, g++, GoogleTest, giflib, ImageMagick, MinGW-w64, Wine, llvm, the aarch64 GCC, qemu-user-static"
apt_install cmake g++ make binutils libgtest-dev libgif-dev imagemagick \
    g++-mingw-w64-x86-64-posix wine wine64 llvm \
    g++-aarch64-linux-gnu qemu-user-static binfmt-support

# The dynamic qemu-user, which loads plug-ins (the static one cannot), for the
# instruction counts of tools/bench.sh count; it registers nothing with
# binfmt_misc, so the tests keep qemu-user-static.
say "qemu-user (for the instruction counts of tools/bench.sh count)"
apt_install qemu-user

say "llvm-19 (llvm-mca's models of Neoverse N1 and V1 and of Zen 4 and 5, for tools/bench.sh cycles)"
apt_install llvm-19

# clang with its sanitizer and libFuzzer runtimes, for the second sanitizer build and fuzzing.
say "clang and libclang-rt-dev (the clang sanitizer build and fuzzing)"
apt_install clang libclang-rt-dev

# Zig, for the ARM64 Windows DLL: outside git, under an ignored folder. npm
# comes with the machine's Node.js; Debian's only where there is none.
if [ -x "$gifimport_zig" ]; then
    say "Zig: already at $gifimport_zig"
else
    say "Zig ($gifimport_zig_package, from npm) into .toolchains/"
    command -v npm >/dev/null || apt_install npm
    npm install --prefix .toolchains --no-save --no-audit --no-fund --loglevel=error \
        "$gifimport_zig_package"
fi

# The arm64 Wine, giflib and the libraries they run with, unpacked from
# Debian's .debs into an ignored folder: wine64:arm64 cannot be installed
# beside the amd64 wine64, and libc6:arm64 through apt would upgrade much of
# the machine.
sysroot=$gifimport_arm64_sysroot
if [ -x "$sysroot/usr/lib/wine/wine64" ] && [ -f "$sysroot/usr/include/gif_lib.h" ]; then
    say "the arm64 Wine and libraries: already in $sysroot"
else
    say "the arm64 Wine, giflib, C and C++ libraries: downloaded as .debs, unpacked into $sysroot"
    debs=.toolchains/arm64-debs
    rm -rf "$debs" "$sysroot"
    mkdir -p "$debs" "$sysroot"
    (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root \
        wine64:arm64 libwine:arm64 libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 \
        libunwind8:arm64 liblzma5:arm64 libgif7:arm64 libgif-dev:arm64 2>&1 | apt_progress)
    for deb in "$debs"/*.deb; do
        echo "unpacking $(basename "$deb")"
        dpkg-deb -x "$deb" "$sysroot"
    done
fi
# Wine's wineserver script names /usr/lib/wine/wineserver64, the amd64
# server; point it into the sysroot (again when the clone has moved). The
# path goes into sed's replacement: its \, & and | are escaped.
server_dir=$(realpath -m "$sysroot")/usr/lib/wine/
server_dir=$(printf '%s' "$server_dir" | sed 's/[\\&|]/\\&/g')
sed -i "s|^\(wineserver[0-9]*=\).*/usr/lib/wine/|\1$server_dir|" \
    "$sysroot/usr/lib/wine/wineserver"

# qemu-user registered with binfmt_misc: Wine starts its server and helper
# processes, and the host tests start spihost, by plain exec. Where the
# machine refuses (a container without the rights), the test command skips
# the ARM64 suites and says so.
say "binfmt_misc: aarch64 programs started through qemu-aarch64-static"
if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
        echo "binfmt_misc cannot be mounted: the ARM64 suites will be skipped" >&2
fi
update-binfmts --enable qemu-aarch64 ||
    echo "qemu-aarch64 cannot be registered: the ARM64 suites will be skipped" >&2
echo "==> done"
