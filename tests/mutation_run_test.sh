#!/usr/bin/env bash
# The real tools/mutate.sh, end to end on a tiny tree of its own (stand-ins
# for the Windows toolchain and Wine): a two-file fault is caught and both
# files are put back for the next fault; a fault in a comment of an
# executable script survives as its list says, so the script kept its mode
# and the suite's list check saw the unchanged copy; and a fault in a host
# tool is caught by the Windows suite, which must use the tool built with it.
#   tests/mutation_run_test.sh TOOLS/mutate.sh
set -uo pipefail
script=$1
. "$(dirname "$0")/script_checks.sh"
scratch_folder "mutation run"
tree="$work/tiny tree"
mkdir -p "$tree/tools" "$tree/notes" "$tree/cmake/toolchains" "$work/stand-ins"
cp "$script" "$(dirname "$script")/settings.sh" "$tree/tools/"
stand_ins "$work/stand-ins" wine wineserver x86_64-w64-mingw32-g++-posix
printf '#!/bin/sh\necho hello  # greeting\n' >"$tree/tools/greet.sh"
chmod +x "$tree/tools/greet.sh"
echo 'one: a' >"$tree/notes/one.txt"
echo 'two: b' >"$tree/notes/two.txt"
echo 'tool: right' >"$tree/tools/tool.txt"
echo 'set(TINY_WINDOWS ON)' >"$tree/cmake/toolchains/x86_64-windows-mingw.cmake"
cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(tiny NONE)
enable_testing()
if(TINY_WINDOWS)
  add_test(NAME tool_is_right COMMAND grep -qx "tool: right" ${GIFIMPORT_PE_TOOL})
  return()
endif()
add_custom_target(pe_exports ALL COMMAND ${CMAKE_COMMAND} -E copy
  ${CMAKE_SOURCE_DIR}/tools/tool.txt ${CMAKE_BINARY_DIR}/bin/pe_exports)
add_custom_target(pe_doctor)
add_custom_target(spihost)
add_test(NAME greets COMMAND ${CMAKE_SOURCE_DIR}/tools/greet.sh)
set_tests_properties(greets PROPERTIES PASS_REGULAR_EXPRESSION hello)
add_test(NAME note_one COMMAND grep -qx "one: a" ${CMAKE_SOURCE_DIR}/notes/one.txt)
add_test(NAME note_two COMMAND grep -qx "two: b" ${CMAKE_SOURCE_DIR}/notes/two.txt)
add_test(NAME list COMMAND ${CMAKE_SOURCE_DIR}/tools/mutate.sh --check
  -l ${CMAKE_SOURCE_DIR}/tools/faults.txt)
EOF
cat >"$tree/tools/faults.txt" <<'EOF'
fault: both-notes
file: notes/one.txt
find: one: a
replace: one: A
also-file: notes/two.txt
also-find: two: b
also-replace: two: B
suite: linux

fault: a-comment
file: tools/greet.sh
find: # greeting
replace: # a greeting
suite: linux
survives: a comment

fault: the-tool
file: tools/tool.txt
find: tool: right
replace: tool: wrong
suite: windows
EOF
out=$(PATH="$work/stand-ins:$PATH" GIFIMPORT_MUTATE_THREADS=1 \
    "$tree/tools/mutate.sh" -j 1 -w "$work/runs" -l "$tree/tools/faults.txt" 2>&1)
code=$?
summary=$(printf '%s\n' "$out" | grep -E '^  (caught by a test|survived, listed with a reason|survived, unexplained):')
expected='  caught by a test: 2 (linux 1, aarch64 0, windows 1)
  survived, listed with a reason: 1
  survived, unexplained: 0'
if [ "$code" -ne 0 ] || [ "$summary" != "$expected" ]; then
    printf '%s\n' "$out"
    echo "FAILED: exit status $code; the summary reads, not as expected:"
    printf '%s\n' "$summary"
    exit 1
fi
