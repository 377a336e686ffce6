#!/usr/bin/env bash
# The test command's own verdict, on the real tools/run_tests.sh: its summary
# line, its list of failures and exit status for a build folder with one
# failing test, one whose CTest finds no test and one where every test
# passes; the x64 Windows suite's record of the DLL it tested, made only when
# its tests pass; and the release suite's byte comparison on files that are
# the same and files that differ.
#   tests/test_command_verdict.sh TOOLS/run_tests.sh
set -uo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/test command.XXXXXX")
trap 'rm -rf "$work"' EXIT
errors=0
error() {
    echo "FAILED: $*"
    errors=$((errors + 1))
}

# A CMake project whose tests are the given commands, configured in DIR/build.
project() {  # dir command...
    local dir=$1 i=0
    shift
    mkdir -p "$dir"
    {
        echo 'cmake_minimum_required(VERSION 3.20)'
        echo 'project(verdict NONE)'
        echo 'enable_testing()'
        for command in "$@"; do
            i=$((i + 1))
            echo "add_test(NAME test$i COMMAND $command)"
        done
    } >"$dir/CMakeLists.txt"
    cmake -S "$dir" -B "$dir/build" >/dev/null || error "$dir: cannot configure"
}

# case              exit status  last line                    also printed
cases=(
    "one test fails"  nonzero "tests: 1 passed, 1 failed" "fails/build: test2 (Failed)"
    "no test at all"  nonzero "tests: 0 passed, 1 failed" "no tests ran"
    "every test passes" zero  "tests: 2 passed, 0 failed" "tests in"
)
project "$work/one test fails" true false
project "$work/no test at all"
project "$work/every test passes" true true
while [ ${#cases[@]} -gt 0 ]; do
    name=${cases[0]} status=${cases[1]} last=${cases[2]} also=${cases[3]}
    cases=("${cases[@]:4}")
    out=$(cd "$work" && GIFIMPORT_JOBS=1 "$script" "ctest=$name/build" 2>&1)
    code=$?
    if [ "$status" = zero ] && [ "$code" -ne 0 ]; then
        error "$name: exit status $code, not 0"
    elif [ "$status" = nonzero ] && [ "$code" -eq 0 ]; then
        error "$name: exit status 0"
    fi
    [ "$(printf '%s\n' "$out" | tail -n 1)" = "$last" ] ||
        error "$name: the last line is '$(printf '%s\n' "$out" | tail -n 1)', not '$last'"
    [[ $out == *"$also"* ]] || error "$name: '$also' is not in the output"
done

# The x64 Windows suite in a tree of its own: the real script beside
# stand-ins that build nothing, and a build folder whose one test is given.
# Only a suite whose tests pass records its DLL as tested; a record left by
# an earlier run must go when they fail.
tree="$work/windows tree"
mkdir -p "$tree/tools" "$tree/cmake/toolchains" "$tree/build-x64/bin" "$work/stand-ins"
cp "$script" "$(dirname "$script")/settings.sh" "$tree/tools/"
for tool in cmake wine x86_64-w64-mingw32-g++-posix; do
    printf '#!/bin/sh\nexit 0\n' >"$work/stand-ins/$tool"
    chmod +x "$work/stand-ins/$tool"
done
cp "$work/stand-ins/wine" "$tree/cmake/toolchains/wine-x64"
printf 'MZ the DLL' >"$tree/build-x64/bin/gifimport.spi"
hash=$(sha256sum "$tree/build-x64/bin/gifimport.spi" | cut -d ' ' -f 1)
record=$tree/build-x64/bin/gifimport.spi.tested
for test in true false; do
    echo "add_test(the_test $(command -v $test))" >"$tree/build-x64/CTestTestfile.cmake"
    echo stale >"$record"
    out=$(PATH="$work/stand-ins:$PATH" GIFIMPORT_JOBS=1 "$tree/tools/run_tests.sh" windows_x64 2>&1)
    if [ "$test" = true ] && [ "$(cat "$record" 2>/dev/null)" != "$hash" ]; then
        error "x64 Windows tests pass, but the DLL is not recorded as tested ('${out##*$'\n'}')"
    elif [ "$test" = false ] && [ -e "$record" ]; then
        error "x64 Windows tests fail, but the DLL is recorded as tested ('${out##*$'\n'}')"
    fi
done

# The comparison, by pairs: each file with the one after it.
printf 'PK\3\4 an archive' >"$work/a"
cp "$work/a" "$work/a again"
printf 'PK\3\4 an archivf' >"$work/a changed"
printf 'PK\3\4 another' >"$work/b"
cp "$work/b" "$work/b again"
# pairs                                          same
comparisons=(
    "a|a again|b|b again"                          yes
    "a|a changed"                                  no
    "a|a again|b|a changed"                        no
    "a|a missing"                                  no
    "a|a again|b"                                  no
)
while [ ${#comparisons[@]} -gt 0 ]; do
    IFS='|' read -r -a files <<<"${comparisons[0]}"
    same=${comparisons[1]}
    comparisons=("${comparisons[@]:2}")
    (cd "$work" && "$script" --same-bytes "${files[@]}" >/dev/null 2>&1)
    code=$?
    if [ "$same" = yes ] && [ "$code" -ne 0 ]; then
        error "--same-bytes ${files[*]}: exit status $code, not 0"
    elif [ "$same" = no ] && [ "$code" -eq 0 ]; then
        error "--same-bytes ${files[*]}: exit status 0"
    fi
done
[ "$errors" -eq 0 ]
