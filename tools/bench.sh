#!/usr/bin/env bash
# Decode speed and peak memory beside giflib and stb_image on the large-GIF
# corpus (made once, by bench/make_bench_corpus.sh, into build-bench/corpus).
#   tools/bench.sh [RUNS [SECONDS]]   speed tables, then peak memory
#   tools/bench.sh callgrind          instructions per pixel of one
#                                     GetPictureW call per file, the figure
#                                     that repeats from machine to machine
#   tools/bench.sh count [N]          instructions and loads + stores per
#                                     pixel of the shipped ARM64 DLL, the
#                                     aarch64 Linux build beside giflib and
#                                     the x86-64 build, counted under qemu-user
#                                     (docs/benchmark.md); N decodes (default
#                                     11) against 1
#   tools/bench.sh count loop [FILE]  the LZW code loops' figures per code
#   tools/bench.sh compare OLD.so [ROUNDS [CALLS]]
#                                     this tree's Linux plug-in against
#                                     another build's, taking turns call by
#                                     call in one process: new / old time
#   tools/bench.sh count profile [FILE]
#                                     the DLL's code loops, each instruction
#                                     with the times it ran in one decode
#   tools/bench.sh cycles [FILE]      the DLL's estimated cycles per pixel and
#                                     per code on Neoverse N1 and V1, front
#                                     ends modelled (llvm-mca-19); with
#                                     BENCH_OLD=DIR, another commit's source
#                                     tree, the same method's x86-64 ratio
#                                     between the two builds beside the one
#                                     compare measures
#   tools/bench.sh real [RUNS [SECONDS [OTHER.so]]]
#                                     the real-file set (the GIFs of a fixed
#                                     list of Debian packages, made once by
#                                     bench/make_real_corpus.sh into
#                                     build-bench/real-corpus/real) and the
#                                     small synthetic files (small/): ratios
#                                     to each anchor per file and per set;
#                                     with OTHER.so, another build's plug-in
#                                     timed beside them
#   BENCH_WUFFS=FILE tools/bench.sh ...
#                                     with Wuffs' single-file release FILE
#                                     (wuffs-v0.4.c) built in as an anchor
# Pinned to one core (BENCH_CPU, default the last one). Needs cmake, g++,
# libgif-dev, libstb-dev, pkg-config, imagemagick and python3; valgrind for
# the instruction counts; qemu-user, Zig and the arm64 sysroot
# (tools/install_deps.sh) for the counting mode.
set -euo pipefail
# The files given are found from the folder the script was started in.
wuffs=""
if [ -n "${BENCH_WUFFS:-}" ]; then
    wuffs=$(realpath "$BENCH_WUFFS")
fi
other=""
if [ "${1:-}" = real ] && [ -n "${4:-}" ]; then
    other=$(realpath "$4")
fi
cd "$(dirname "$0")/.."
corpus=build-bench/corpus
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
if [ "${1:-}" != real ] && [ ! -f "$corpus/scale_photo256_4096x3072.gif" ]; then
    sh bench/make_bench_corpus.sh "$corpus"
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF \
    -DGIFIMPORT_BUILD_BENCH=ON -DGIFIMPORT_BENCH_WUFFS="$wuffs" >/dev/null
cmake --build build-bench -j "${GIFIMPORT_JOBS:-$(nproc)}" --target gifimport_bench gifimport_compare gifimport \
    gifimport_make_small_gifs >/dev/null
bench=build-bench/bench/gifimport_bench

if [ "${1:-}" = real ]; then
    real=build-bench/real-corpus
    if [ ! -f "$real/real/packages.txt" ]; then
        sh bench/make_real_corpus.sh "$real/real" build-bench/real-packages
    fi
    build-bench/bench/gifimport_make_small_gifs "$real/small" >/dev/null
    echo "Real files and small ones, pinned to CPU $cpu, warm memory"
    echo
    # With another build, this tree's plug-in is timed from its own .so too.
    exec taskset -c "$cpu" "$bench" real "$real" "${2:-7}" "${3:-0.002}" \
        ${other:+"$other" "$PWD/build-bench/bin/gifimport.so"}
fi

if [ "${1:-}" = count ]; then
    shift
    exec bench/count/count.sh "$@"
fi
if [ "${1:-}" = cycles ]; then
    exec bench/count/count.sh "$@"
fi

if [ "${1:-}" = compare ]; then
    old=$(realpath "$2")
    echo "Time of one GetPictureW from memory, this tree against $old, pinned to CPU $cpu"
    echo
    exec taskset -c "$cpu" build-bench/bench/gifimport_compare "$old" \
        "$PWD/build-bench/bin/gifimport.so" "$corpus" "${3:-15}" "${4:-5}"
fi

if [ "${1:-}" = callgrind ]; then
    echo "| file | pixels | instructions | per pixel |"
    echo "|---|---:|---:|---:|"
    for file in "$corpus"/*.gif; do
        log=$(mktemp)
        set -- $(valgrind --tool=callgrind --toggle-collect=GetPictureW \
            --callgrind-out-file=/dev/null "$bench" once "$file" 2>"$log")
        collected=$(grep -oE 'Collected : [0-9]+' "$log" | awk '{print $3}')
        rm -f "$log"
        echo "| $1 | $3 | $collected | $(awk -v i="$collected" -v p="$3" 'BEGIN {printf "%.2f", i / p}') |"
    done
    exit 0
fi

echo "Speed, pinned to CPU $cpu"
echo
taskset -c "$cpu" "$bench" table "$corpus" "${1:-7}" "${2:-0.05}"

echo "Peak memory of one decode in a fresh process, KiB over the baseline:"
echo "minor faults during the call as pages (an upper bound for the call's own"
echo "memory: a page read before it is written counts twice, blocks freed during"
echo "the call add up), with the growth of max RSS (coarse steps) in brackets"
echo
echo "| file | bitmap KiB | GetPicture | over the bitmap | giflib | stb_image |"
echo "|---|---:|---:|---:|---:|---:|"
for file in "$corpus"/*.gif; do
    row=""
    for decoder in gifimport giflib stb; do
        # NAME DECODER peak_kib PEAK faulted_kib FAULTED bitmap_kib BITMAP
        set -- $("$bench" peak "$file" "$decoder")
        name=$1 bitmap=$8
        row="$row | $6 ($4)"
        if [ "$decoder" = gifimport ]; then
            row="$row | $(($6 - $8))"
        fi
    done
    echo "| $name | $bitmap$row |"
done
