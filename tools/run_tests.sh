#!/usr/bin/env bash
# Builds and runs every test suite, each in its own build folder:
#  - Linux, as released; again under AddressSanitizer and
#    UndefinedBehaviorSanitizer, built with GCC and with clang; the
#    concurrency tests under ThreadSanitizer; 60 s of libFuzzer on each fuzz
#    target (tools/fuzz.sh);
#  - x64 Windows, the Windows tests under Wine on the real Win32 services;
#  - ARM64 Windows, the same tests under Debian's arm64 Wine on qemu-user;
#  - aarch64 Linux built with GCC, the whole Linux suite under qemu-user;
#  - the release archive, packed from the two Windows DLLs just tested, and
#    built again from a copy of the source in another folder: the same bytes.
# A suite whose tools this machine lacks is skipped, and the summary says why.
# A failure does not stop the later suites: the summary names every failing
# test, and the command exits non-zero when any failed.
#
#   tools/run_tests.sh                  every suite
#   tools/run_tests.sh SUITE...         only those, in the order given (the
#                                       names of `all_suites` below;
#                                       tools/release.sh runs the Windows
#                                       suites and the release archive)
#   tools/run_tests.sh ctest=DIR        the CTest tests of a build folder
#                                       already built, counted as a suite is
#   tools/run_tests.sh --same-bytes FILE OTHER [FILE OTHER...]
#                                       the release suite's comparison alone
# A new suite is a function suite_NAME and its NAME in `all_suites`.
set -uo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
top=$PWD
gifimport_top=$top
. tools/settings.sh
jobs=$gifimport_jobs
# Zig keeps its cache under HOME; without one, in the ignored .toolchains
# folder. Both Wines use prefixes of their own there (cmake/toolchains).
if [ -z "${HOME:-}" ]; then
    export ZIG_GLOBAL_CACHE_DIR=$top/.toolchains/zig-cache ZIG_LOCAL_CACHE_DIR=$top/.toolchains/zig-cache
fi
zig=$gifimport_zig
# The arm64 .debs that tools/install_deps.sh unpacks: Wine, giflib, the C and
# C++ libraries.
sysroot=$(realpath -m "$gifimport_arm64_sysroot")
export GIFIMPORT_ARM64_SYSROOT=$sysroot  # for cmake/toolchains/wine-arm64 too
wine_arm64=$top/cmake/toolchains/wine-arm64
wine_x64=$top/cmake/toolchains/wine-x64
asan_options=$gifimport_asan_options
ubsan_options=$gifimport_ubsan_options
ran=()
skipped=()
skipped_tests=()
failures=()
tested_here=()  # the Windows build folders whose tests passed in this run
passed=0
failed=0

skip() {  # suite reason
    echo "== skipped: $1 ($2)"
    skipped+=("$1 ($2)")
}

fail() {  # what
    failures+=("$1")
    failed=$((failed + 1))
}

# Configures and builds one tree, every warning an error; a failure counts
# as one failed test.
build_tree() {  # dir cmake-args...
    local dir=$1 out
    shift
    echo "== $dir"
    if ! out=$(cmake -S . -B "$dir" -DGIFIMPORT_WERROR=ON "$@" 2>&1); then
        echo "$out"
        fail "$dir: configuring"
        return 1
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        fail "$dir: building"
        return 1
    fi
}

# Runs one step of an emulator outside CTest (making a prefix, starting or
# stopping a server) with a time limit; one that reaches it counts as a
# failed test and the summary names it. Any other exit code is the step's
# own: the tests that follow show what it left undone.
limited() {  # seconds what command...
    local limit=$1 what=$2 code
    shift 2
    timeout -k 10 "$limit" "$@"
    code=$?
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        fail "$what: reached its time limit of $limit s"
    fi
    return "$code"
}

# Runs a tree's CTest tests and adds them to the counts and the lists. Every
# test has a time limit: its own TIMEOUT (the Windows runs under Wine and
# the arm64 Wine set one), else 600 s; one that reaches it is listed as
# "NAME (Timeout)".
run_ctest() {  # dir [ctest-args...]
    local dir=$1 log=$1/ctest.log line total bad name
    shift
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" "$@" 2>&1 | tee "$log"
    line=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        fail "$dir: no tests ran"
        return 1
    fi
    bad=${line%% *}
    total=${line##* }
    failed=$((failed + bad))
    passed=$((passed + total - bad))
    while IFS= read -r name; do
        failures+=("$dir: $name")
    done < <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - //p' "$log")
    while IFS= read -r name; do
        passed=$((passed - 1))
        skipped_tests+=("$dir: $name")
    done < <(sed -n '/^The following tests did not run:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - //p' "$log")
    # A CTest entry that runs many GoogleTest cases (the Windows ones) fails
    # as one; name the cases inside it too.
    local cases
    cases=$(grep -oE '^\[  FAILED  \] [^ ,]+\.[^ ,]+' "$log" | cut -c 14- | sort -u |
        grep -vxF -f <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - \(.*\) (.*)$/\1/p' "$log") |
        paste -sd ' ')
    [ -n "$cases" ] && failures+=("$dir: failing GoogleTest cases: $cases")
    [ "$bad" -eq 0 ]
}

# The Windows DLL a suite's tests passed with, recorded for the release
# archive: it ships that file and refuses any other.
record_tested_dll() {  # dir
    sha256sum "$1/bin/gifimport.spi" | cut -d ' ' -f 1 >"$1/bin/gifimport.spi.tested"
    tested_here+=("$1")
}

# Why a Windows suite was skipped, beside where its DLL would be, so that the
# release archive's refusal can say what is missing.
record_skipped_dll() {  # dir
    mkdir -p "$1/bin"
    rm -f "$1/bin/gifimport.spi.tested"
    printf '%s\n' "${skipped[-1]}" >"$1/bin/gifimport.spi.skipped"
}

# ARM64 programs start through qemu-user registered with binfmt_misc, with
# the unpacked arm64 .debs; when either is missing, the suite is skipped.
arm64_runtime_ready() {  # suite file-in-sysroot
    if [ ! -e "$sysroot/$2" ]; then
        skip "$1" "no $2 in $sysroot; tools/install_deps.sh unpacks the arm64 .debs there"
        return 1
    fi
    if [ "$(head -n 1 /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null)" != enabled ]; then
        skip "$1" "qemu-aarch64 is not registered with binfmt_misc; tools/install_deps.sh registers it"
        return 1
    fi
}

linux_release_args=(-DCMAKE_BUILD_TYPE=Release)

suite_linux() {
    ran+=("Linux")
    build_tree build "${linux_release_args[@]}" && run_ctest build
}

# The build-machine tools that the Windows suites and the release archive
# use, in the Linux suite's folder: already built when that suite ran first.
host_tools() {
    echo "== build: the host tools"
    if ! cmake -S . -B build -DGIFIMPORT_WERROR=ON "${linux_release_args[@]}" >/dev/null ||
        ! cmake --build build -j "$jobs" --target pe_exports pe_doctor spihost gifimport dist_zip; then
        fail "build: the host tools"
        return 1
    fi
}

suite_linux_asan_ubsan() {
    ran+=("Linux under AddressSanitizer and UndefinedBehaviorSanitizer")
    build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DGIFIMPORT_SANITIZE=address,undefined &&
        ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options run_ctest build-asan
}

suite_linux_clang_asan_ubsan() {
    if ! command -v clang++ >/dev/null; then
        skip "Linux built with clang" "needs clang and libclang-rt-dev"
        return
    fi
    ran+=("Linux built with clang under AddressSanitizer and UndefinedBehaviorSanitizer")
    build_tree build-clang-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug -DGIFIMPORT_SANITIZE=address,undefined &&
        ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options run_ctest build-clang-asan
}

suite_fuzzing() {
    if ! command -v clang++ >/dev/null; then
        skip "fuzzing" "needs clang and libclang-rt-dev"
        return
    fi
    ran+=("60 s of fuzzing per fuzz target")
    # A finding counts as one failed test.
    if GIFIMPORT_JOBS=$jobs GIFIMPORT_WERROR=ON tools/fuzz.sh 60; then passed=$((passed + 1)); else fail "fuzzing: a finding"; fi
}

suite_linux_tsan() {
    ran+=("the concurrency tests under ThreadSanitizer")
    build_tree build-tsan -DCMAKE_BUILD_TYPE=Debug -DGIFIMPORT_SANITIZE=thread &&
        TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -R Concurrency
}

suite_windows_x64() {
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        skip "x64 Windows" "needs g++-mingw-w64-x86-64-posix and wine"
        record_skipped_dll build-x64
        return
    fi
    ran+=("x64 Windows under Wine")
    rm -f build-x64/bin/gifimport.spi.tested build-x64/bin/gifimport.spi.skipped
    host_tools || return
    # Make the suite's own prefix once, before test programs start in parallel.
    limited 300 "x64 Windows: wineboot --init" "$wine_x64" wineboot --init >/dev/null 2>&1
    limited 120 "x64 Windows: wineserver --wait" "$wine_x64" --server --wait
    build_tree build-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-windows-mingw.cmake \
        -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_PE_TOOL="$top/build/bin/pe_exports" \
        -DGIFIMPORT_REFERENCE_HOST="$top/build/bin/spihost" &&
        run_ctest build-x64 && record_tested_dll build-x64
}

suite_windows_arm64() {
    if [ ! -x "$zig" ] || ! command -v llvm-rc >/dev/null || ! command -v llvm-cvtres >/dev/null; then
        skip "ARM64 Windows" "needs Zig under .toolchains/ and llvm"
        record_skipped_dll build-arm64
        return
    fi
    if ! arm64_runtime_ready "ARM64 Windows" usr/lib/wine/wine64; then
        record_skipped_dll build-arm64
        return
    fi
    ran+=("ARM64 Windows under arm64 Wine on qemu-user")
    rm -f build-arm64/bin/gifimport.spi.tested build-arm64/bin/gifimport.spi.skipped
    host_tools || return
    build_tree build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-windows-zig.cmake \
        -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_PE_TOOL="$top/build/bin/pe_exports" \
        -DGIFIMPORT_REFERENCE_HOST="$top/build/bin/spihost" || return
    # A wineserver that outlives each program (a cold start costs seconds),
    # and the prefix made before programs start in parallel. The server ends
    # by itself 120 s after its last program. It is not killed: killing it
    # ends every program it serves, and those of another run that shares the
    # prefix end at once, without a word and with exit code 0.
    limited 120 "ARM64 Windows: starting the wineserver" "$wine_arm64" --server -p120
    limited 300 "ARM64 Windows: wineboot --init" "$wine_arm64" wineboot --init >/dev/null 2>&1
    run_ctest build-arm64 && record_tested_dll build-arm64
}

suite_linux_aarch64() {
    if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64-static >/dev/null; then
        skip "aarch64 Linux" "needs g++-aarch64-linux-gnu and qemu-user-static"
        return
    fi
    arm64_runtime_ready "aarch64 Linux" usr/include/gif_lib.h || return
    ran+=("aarch64 Linux (GCC) under qemu-user")
    build_tree build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
        -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_ARM64_SYSROOT="$sysroot" &&
        run_ctest build-aarch64
}

# The source tree's files, copied into DIR: those git knows, or (outside
# git) everything but the build folders and the toolchains.
copy_source() {  # dir
    mkdir -p "$1"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' name; do
                [ -e "$name" ] && printf '%s\0' "$name"
            done | tar -c --null -T - -f - | tar -x -f - -C "$1"
    else
        tar -c --exclude='./build*' --exclude=./.toolchains --exclude=./.git -f - . |
            tar -x -f - -C "$1"
    fi
}

# Whether each file has the bytes of the one paired with it; cmp names the
# first byte that differs, or the file that is missing.
same_bytes() {  # file other [file other...]
    while [ $# -ge 2 ]; do
        cmp -- "$1" "$2" || return 1
        shift 2
    done
    [ $# -eq 0 ]
}

# The release archive rebuilt from a copy of the source in another folder,
# whose path holds a space and a non-ASCII letter: the same commit must give
# the same DLLs, debug files and archives, byte for byte, wherever it is
# built. Only what ships is built there (the plug-in, and the build-machine
# tools that trim and pack it), tests off.
rebuild_release_elsewhere() {  # zip symbols-zip
    local copy="$top/build/repro é/gifimport source"
    echo "== release archive, built again in $copy"
    rm -rf "$top/build/repro é"
    copy_source "$copy" || return 1
    (
        cd "$copy" || exit 1
        # The copy has no .toolchains of its own.
        export GIFIMPORT_ZIG=$zig
        log=$copy/build.log
        quiet() {  # command...: its output only when it fails
            "$@" >>"$log" 2>&1 || { tail -n 40 "$log"; return 1; }
        }
        quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_WERROR=ON \
            -DGIFIMPORT_BUILD_TESTS=OFF &&
            quiet cmake --build build -j "$jobs" --target pe_exports dist_zip || exit 1
        for arch in x64 arm64; do
            if [ "$arch" = x64 ]; then
                toolchain=cmake/toolchains/x86_64-windows-mingw.cmake
            else
                toolchain=cmake/toolchains/aarch64-windows-zig.cmake
            fi
            quiet cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
                -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_WERROR=ON -DGIFIMPORT_BUILD_TESTS=OFF \
                -DGIFIMPORT_PE_TOOL="$copy/build/bin/pe_exports" &&
                quiet cmake --build "build-$arch" -j "$jobs" --target gifimport || exit 1
            for name in gifimport.spi gifimport.spi.debug; do
                if ! cmp -s "build-$arch/bin/$name" "$top/build-$arch/bin/$name"; then
                    echo "build-$arch/bin/$name: $(cmp -l "build-$arch/bin/$name" \
                        "$top/build-$arch/bin/$name" 2>&1 | wc -l) bytes differ from the tested build's"
                    exit 1
                fi
            done
            # The same bytes as the tested DLL: the DLL that was tested.
            cp "$top/build-$arch/bin/gifimport.spi.tested" "build-$arch/bin/"
        done
        quiet cmake --build build --target dist || exit 1
        same_bytes "build/${1##*/}" "$1" "build/${2##*/}" "$2" || exit 1
    ) || return 1
    echo "the same bytes:"
    (cd "$top" && sha256sum "${1#"$top"/}" "${2#"$top"/}")
}

suite_release_archive() {
    if [[ " ${tested_here[*]} " != *" build-arm64 "* || " ${tested_here[*]} " != *" build-x64 "* ]]; then
        skip "release archive" "needs the ARM64 and x64 Windows tests to pass in this run"
        return
    fi
    ran+=("release archive from the tested DLLs, built twice")
    echo "== release archive"
    local zip symbols
    # Both builds date the archives' entries alike: the commit's time.
    if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    fi
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-315532800}
    rm -f build/gifimport-*-windows*.zip
    if cmake --build build --target dist && zip=$(ls "$top"/build/gifimport-*-windows.zip) &&
        symbols=${zip%.zip}-symbols.zip &&
        cmake -DZIP="$zip" -DSYMBOLS_ZIP="$symbols" -DWORK=build/dist-check \
            -DARM64=build-arm64/bin/gifimport.spi -DX64=build-x64/bin/gifimport.spi \
            -P packaging/check_dist.cmake; then
        passed=$((passed + 1))
    else
        fail "release archive"
        return
    fi
    if rebuild_release_elsewhere "$zip" "$symbols"; then
        passed=$((passed + 1))
    else
        fail "release archive: built again under build/repro é (the output above says how it differs)"
    fi
}

# Runs one suite and notes beside its name how long it took.
timed() {  # suite-function [argument...]
    local start=$SECONDS count=${#ran[@]}
    "$@"
    if [ ${#ran[@]} -gt "$count" ]; then
        ran[-1]="${ran[-1]}: $((SECONDS - start)) s"
    fi
}

# A build folder's CTest tests, counted as a suite's; the test of this
# command's own summary runs it on small projects of its own.
suite_ctest_in() {  # dir
    ran+=("the CTest tests in $1")
    run_ctest "$1"
}

all_suites=(linux linux_asan_ubsan linux_clang_asan_ubsan linux_tsan fuzzing windows_x64
    windows_arm64 linux_aarch64 release_archive)

if [ "${1:-}" = --same-bytes ]; then
    shift
    cd "$caller" && same_bytes "$@"
    exit
fi
[ $# -gt 0 ] || set -- "${all_suites[@]}"
for name in "$@"; do
    case $name in
        ctest=*) ;;
        *)
            if [[ " ${all_suites[*]} " != *" $name "* ]]; then
                echo "run_tests.sh: no suite '$name'; the suites: ${all_suites[*]}, ctest=DIR" >&2
                exit 2
            fi
            ;;
    esac
done
for name in "$@"; do
    case $name in
        ctest=*) timed suite_ctest_in "$(cd "$caller" && realpath -m -- "${name#ctest=}")" ;;
        *) timed "suite_$name" ;;
    esac
done

echo
echo "Ran:"
printf '  %s\n' "${ran[@]}"
if [ ${#skipped[@]} -gt 0 ]; then
    echo "Skipped:"
    printf '  %s\n' "${skipped[@]}"
fi
if [ ${#skipped_tests[@]} -gt 0 ]; then
    echo "Tests that skipped themselves:"
    printf '  %s\n' "${skipped_tests[@]}"
fi
if [ ${#failures[@]} -gt 0 ]; then
    echo "Failed:"
    printf '  %s\n' "${failures[@]}"
fi
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
