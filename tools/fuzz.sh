#!/usr/bin/env bash
# Coverage-guided fuzzing of the picture requests with libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer (needs clang), seeded with
# the damaged GIFs in ../shared/corpus/fuzz.  tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIFIMPORT_BUILD_TESTS=OFF -DGIFIMPORT_BUILD_FUZZER=ON \
    -DGIFIMPORT_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target gif_fuzzer >/dev/null
mkdir -p build-fuzz/corpus
cp -n ../shared/corpus/fuzz/*.gif samples/*.gif build-fuzz/corpus/ 2>/dev/null || true
build-fuzz/tests/fuzz/gif_fuzzer -max_total_time="$seconds" -rss_limit_mb=4096 build-fuzz/corpus
