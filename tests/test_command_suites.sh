#!/usr/bin/env bash
# The test command's choice of suites, on the real tools/run_tests.sh: an
# unknown name stops it and a real one runs; a test that skipped itself is
# not counted as passed; a skipped suite takes no time from the one before it
# and leaves no tested record of an earlier run; the release suite waits for
# both Windows suites; and the host tools built first are the ones the x64
# Windows build is told to use.
#   tests/test_command_suites.sh TOOLS/run_tests.sh
set -uo pipefail
script=$1
. "$(dirname "$0")/script_checks.sh"
scratch_folder "test command suites"

# A build folder whose tests pass or skip themselves (CTest's
# SKIP_RETURN_CODE), as given.
ctest_folder() {  # dir test...
    local dir=$1 i=0
    shift
    mkdir -p "$dir"
    for test in "$@"; do
        i=$((i + 1))
        case $test in
            pass) echo "add_test(test$i $(command -v true))" ;;
            skip)
                echo "add_test(test$i $(command -v sh) -c \"exit 77\")"
                echo "set_tests_properties(test$i PROPERTIES SKIP_RETURN_CODE 77)"
                ;;
        esac
    done >"$dir/CTestTestfile.cmake"
}

# A tree of its own: the real script beside stand-ins that build nothing and
# note how cmake was called; no Zig, so the ARM64 Windows suite is skipped.
tree="$work/the tree"
mkdir -p "$tree/tools" "$tree/cmake/toolchains" "$tree/build-x64/bin" "$tree/build-arm64/bin" \
    "$work/stand-ins"
cp "$script" "$(dirname "$script")/settings.sh" "$tree/tools/"
stand_ins "$work/stand-ins" x86_64-w64-mingw32-g++-posix wine
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/cmake calls" >"$work/stand-ins/cmake"
chmod +x "$work/stand-ins/cmake"
cp "$work/stand-ins/wine" "$tree/cmake/toolchains/wine-x64"
printf 'MZ the DLL' >"$tree/build-x64/bin/gifimport.spi"
ctest_folder "$tree/build-x64" pass
ctest_folder "$work/mixed" pass skip
run() {  # suite...: the output, the exit status in $code
    out=$(cd "$work" && PATH="$work/stand-ins:$PATH" GIFIMPORT_JOBS=1 GIFIMPORT_ZIG="$work/no zig" \
        "$tree/tools/run_tests.sh" "$@" 2>&1)
    code=$?
}

run no_such_suite
[ "$code" -eq 2 ] || error "an unknown suite: exit status $code, not 2"
[[ $out == *"no suite 'no_such_suite'"*windows_x64* ]] ||
    error "an unknown suite: the suites are not named ('${out##*$'\n'}')"

echo stale >"$tree/build-arm64/bin/gifimport.spi.tested"
rm -f "$work/cmake calls"
run ctest=mixed windows_x64 windows_arm64 release_archive
[ "$code" -eq 0 ] || error "a run with skipped suites: exit status $code, not 0 ('${out##*$'\n'}')"
[ "${out##*$'\n'}" = "tests: 2 passed, 0 failed" ] ||
    error "one test skipped itself: the last line is '${out##*$'\n'}', not 'tests: 2 passed, 0 failed'"
[[ $out == *"mixed: test2"* ]] || error "the test that skipped itself is not listed"
ran=$(printf '%s\n' "$out" | sed -n '/^Ran:$/,/^[^ ]/p')
[ "$(printf '%s\n' "$ran" | grep -cE '^  .*: [0-9]+ s$')" -eq 2 ] ||
    error "two suites ran, but their times read: $ran"
printf '%s\n' "$ran" | grep -qE ' s: [0-9]+ s$' && error "a skipped suite's time is added to another: $ran"
[ -e "$tree/build-arm64/bin/gifimport.spi.tested" ] &&
    error "the ARM64 Windows suite was skipped, but an earlier run's tested record is left"
[[ $out == *"Skipped:"*"release archive (needs the ARM64 and x64"* ]] ||
    error "only the x64 Windows suite passed, but the release suite was not skipped"

# Each host tool the x64 Windows build is given has been built before it.
built=$(grep -- '--build build ' "$work/cmake calls" | head -n 1)
for tool in $(grep -oE 'build/bin/[a-z_]+' "$work/cmake calls" | sort -u); do
    [[ " $built " == *" ${tool##*/} "* ]] || error "the Windows build uses $tool, which is not built first ($built)"
done
[ -n "$built" ] || error "no host tools were built"

run windows_x64
[ "$code" -eq 0 ] && [ -s "$tree/build-x64/bin/gifimport.spi.tested" ] ||
    error "a real suite's name alone: exit status $code, and no tested record ('${out##*$'\n'}')"
[ "$errors" -eq 0 ]
