#!/usr/bin/env bash
# Decode speed against giflib on the large-GIF corpus (made once with
# ImageMagick into build-bench/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=build-bench/corpus
if [ ! -f "$corpus/noise256_2048x2048.gif" ]; then
    bash ../shared/bench/make_bench_corpus.sh "$corpus"
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF \
    -DGIFIMPORT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target gifimport_bench >/dev/null
build-bench/bench/gifimport_bench "$corpus" "$@"
