#!/usr/bin/env bash
# Builds and runs every test: once as released, once under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the concurrency tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {  # build-dir cmake-args... -- ctest-args...
    local dir=$1
    shift
    local cmake_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    echo "== $dir"
    cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DGIFIMPORT_SANITIZE=address,undefined
TSAN_OPTIONS=halt_on_error=1 \
    run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DGIFIMPORT_SANITIZE=thread -- -R Concurrency
