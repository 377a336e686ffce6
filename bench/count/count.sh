#!/usr/bin/env bash
# count.sh [N]: instructions, and loads + stores, per pixel of one decode of
# each bench file, counted by a qemu-user plug-in (count_plugin.c); run as
# tools/bench.sh count, which builds the x86-64 tree first.
# count.sh loop [FILE]: the LZW decoder's own figures per code on one file
# (default photo256_dither_4096x2304), for the DLL and the aarch64 GCC build:
# the instructions of the function that holds the code loops, and the
# branches, loads, stores and stack loads among them.
# count.sh profile [FILE]: the DLL's disassembly of that function, each
# instruction that ran with the times it ran in one decode of FILE: where the
# loop's instructions go, for llvm-objdump's view of a change. Each figure is
# (count of N decodes - count of 1) / (N - 1) / pixels, so that start-up and
# reading the file drop out.
# count.sh cycles [FILE]: the estimate of the DLL's cycles per pixel and per
# code on Neoverse N1 and V1 (llvm-mca's models with the cores' decode
# widths, mispredictions from a TAGE model of the branches the plug-in
# traces). With BENCH_OLD=DIR, the source tree of another commit, the same
# method predicts the ratio of the two builds' x86-64 decode times, set
# beside the ratio gifimport_compare measures: the check that the method
# holds. For every bench file, or FILE.
# Columns of the counts:
#  - the shipped ARM64 DLL (Zig), loaded by gifimport_count.exe under the
#    arm64 Wine on the dynamic qemu-aarch64 (build-bench-arm64);
#  - the aarch64 Linux build with Debian's GCC, and giflib for aarch64 from
#    the sysroot, under qemu-aarch64 (build-bench-aarch64);
#  - the x86-64 build of build-bench under qemu-x86_64.
# See docs/benchmark.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
gifimport_top=$top
. tools/settings.sh
mode=table
if [ "${1:-}" = loop ] || [ "${1:-}" = profile ]; then
    mode=$1
    loop_file=${2:-build-bench/corpus/photo256_dither_4096x2304.gif}
    shift $#
elif [ "${1:-}" = cycles ]; then
    mode=cycles
    cycle_files=${2:-}
    shift $#
fi
runs=${1:-11}
jobs=$gifimport_jobs
corpus=${BENCH_CORPUS:-build-bench/corpus}  # a folder of some of its files, say
sysroot=$(realpath -m "$gifimport_arm64_sysroot")
export GIFIMPORT_ARM64_SYSROOT=$sysroot
zig=$gifimport_zig
if [ "$runs" -lt 2 ]; then
    echo "count.sh: N must be 2 or more" >&2
    exit 2
fi
for tool in qemu-aarch64 qemu-x86_64 aarch64-linux-gnu-g++; do
    if ! command -v "$tool" >/dev/null; then
        echo "count.sh: needs $tool (tools/install_deps.sh installs it)" >&2
        exit 1
    fi
done
if [ ! -x "$zig" ] || [ ! -x "$sysroot/usr/lib/wine/wine64" ] || [ ! -f "$sysroot/usr/include/gif_lib.h" ]; then
    echo "count.sh: needs Zig and the arm64 sysroot under .toolchains/ (tools/install_deps.sh)" >&2
    exit 1
fi

cmake --build build-bench -j "$jobs" --target gifimport_count gifimport_count_plugin pe_exports \
    gifimport_cycle_model >/dev/null
plugin=$top/build-bench/bench/gifimport_count_plugin.so
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The plug-in's memory counts rest on qemu's filter being off by one in the
# way it expects: on a loop of one load and one store per iteration they
# must come out one each.
cat >"$scratch/loop.S" <<'EOF'
    .global _start
    .text
_start:
    adr x0, buf
    mov x2, #1000
1:  ldr x1, [x0]
    str x1, [x0, #8]
    subs x2, x2, #1
    b.ne 1b
    mov x0, #0
    mov x8, #93
    svc #0
    .data
buf: .quad 0, 0
EOF
aarch64-linux-gnu-gcc -nostdlib -static -o "$scratch/loop" "$scratch/loop.S"
qemu-aarch64 -plugin "$plugin,out=$scratch/loop.txt" "$scratch/loop"
if [ "$(cat "$scratch/loop.txt")" != "instructions 4005 loads 1000 stores 1000" ]; then
    echo "count.sh: the plug-in miscounts a loop of 1000 loads and stores: $(cat "$scratch/loop.txt")" >&2
    exit 1
fi

# The two ARM64 trees, as the test command configures them, without tests.
cmake -S . -B build-bench-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-windows-zig.cmake \
    -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF -DGIFIMPORT_BUILD_BENCH=ON \
    -DGIFIMPORT_PE_TOOL="$top/build-bench/bin/pe_exports" >/dev/null
cmake --build build-bench-arm64 -j "$jobs" --target gifimport_count >/dev/null
cmake -S . -B build-bench-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF -DGIFIMPORT_BUILD_BENCH=ON \
    -DGIFIMPORT_ARM64_SYSROOT="$sysroot" >/dev/null
cmake --build build-bench-aarch64 -j "$jobs" --target gifimport_count >/dev/null

# The prefix's server may serve other runs (the tests, say): it is started
# to stay 60 seconds after its last program, never stopped here, and ends
# by itself.
wine_arm64=$top/cmake/toolchains/wine-arm64
"$wine_arm64" --server -p60 || true  # one already running is as good
"$wine_arm64" wineboot --init >/dev/null 2>&1

# count KIND FILE N DECODER [OPTIONS]: "instructions I loads L stores S ..."
# of one run; OPTIONS are more of the plug-in's (range=START-END,hist=FILE).
count() {
    local out=$scratch/count.txt args
    args=$plugin,out=$out${5:+,$5}
    rm -f "$out"
    case $1 in
        # Wine's own notes (no FreeType, say) only when the run fails.
        dll) GIFIMPORT_QEMU_PLUGIN="$args" "$wine_arm64" \
            build-bench-arm64/bin/gifimport_count.exe "$2" "$3" "$4" >/dev/null 2>"$scratch/wine.txt" ||
            { cat "$scratch/wine.txt" >&2; return 1; } ;;
        aarch64) QEMU_LD_PREFIX=$sysroot qemu-aarch64 -plugin "$args" \
            build-bench-aarch64/bench/gifimport_count "$2" "$3" "$4" >/dev/null ;;
        x86-64) qemu-x86_64 -plugin "$args" \
            build-bench/bench/gifimport_count "$2" "$3" "$4" >/dev/null ;;
    esac
    cat "$out"
}

if [ $mode != table ]; then
    # The code loops are inlined into `decode_all`, of which both builds keep
    # one copy: in the DLL at the addresses its debug file gives (Wine loads
    # it at its image base), in the position-independent aarch64 program at
    # qemu-aarch64's load address for one, 0x5500000000.
    dll=build-bench-arm64/bin/gifimport.spi
    text=$(llvm-objdump -h "$dll" | awk '$2 == ".text" {print $4}')
    base=$(llvm-objdump -p "$dll" | awk '$1 == "ImageBase" {print $2}')
    # The definition's own pair of bounds: the call sites inside it have a
    # low_pc alone.
    set -- $(llvm-dwarfdump --name=decode_all "$dll.debug" |
        grep -A1 'DW_AT_low_pc' | grep -B1 'DW_AT_high_pc' | grep -oE '0x[0-9a-f]{8,}' | head -n 2)
    dll_range=$(printf '%x-%x' $(($1)) $(($2)))
    if [ $((0x$base)) -ne $((0x$text & ~0xFFFFFFF)) ]; then
        echo "count.sh: the DLL is not at its image base" >&2
        exit 1
    fi
    if [ $mode = profile ]; then
        count dll "$loop_file" 1 gifimport "range=$dll_range,hist=$scratch/hist.txt" >/dev/null
        echo "One decode of $(basename "$loop_file") by the ARM64 DLL: each instruction of the"
        echo "function that holds the LZW code loops that ran, with the times it ran"
        echo
        llvm-objdump -d --no-show-raw-insn --start-address=0x${dll_range%-*} \
            --stop-address=0x${dll_range#*-} "$dll" | python3 -c '
import re, sys
runs = {int(a, 16): int(n) for a, n in (line.split() for line in open(sys.argv[1]))}
for line in sys.stdin:
    at = re.match(r"\s*([0-9a-f]+):", line)
    if at and int(at.group(1), 16) in runs:
        print("%12d %s" % (runs[int(at.group(1), 16)], line.rstrip()))
' "$scratch/hist.txt"
        exit 0
    fi
    if [ $mode = cycles ]; then
        . bench/count/cycles.sh
        exit 0
    fi
    set -- $(aarch64-linux-gnu-nm -S -C build-bench-aarch64/bench/gifimport_count |
        grep -F 'gifimport::(anonymous namespace)::decode_all(' | sort -k 2 | tail -n 1)
    gcc_range=$(printf '%x-%x' $((0x5500000000 + 0x$1)) $((0x5500000000 + 0x$1 + 0x$2)))
    set -- $(python3 bench/count/lzw_codes.py "$loop_file")
    codes=$2
    echo "The LZW decoder per code on $(basename "$loop_file" .gif): $codes codes, $4 of them"
    echo "dictionary codes; ($runs decodes - 1) / $((runs - 1)), the function that holds the code loops"
    echo
    echo "| build | instructions | branches | loads | stores | stack loads |"
    echo "|---|---:|---:|---:|---:|---:|"
    for kind in dll aarch64; do
        range=$dll_range
        [ $kind = aarch64 ] && range=$gcc_range
        one=$(count $kind "$loop_file" 1 gifimport "range=$range")
        many=$(count $kind "$loop_file" "$runs" gifimport "range=$range")
        awk -v a="$one" -v b="$many" -v n="$runs" -v c="$codes" -v k=$kind 'BEGIN {
            split(a, x, " "); split(b, y, " "); d = (n - 1) * c
            if (y[2] == x[2]) { print "count.sh: nothing counted in the range of " k > "/dev/stderr"; exit 1 }
            printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", k == "dll" ? "ARM64 DLL" : "aarch64 GCC",
                (y[2] - x[2]) / d, (y[8] - x[8]) / d, (y[4] - x[4]) / d, (y[6] - x[6]) / d, (y[10] - x[10]) / d }'
    done
    exit 0
fi

# per_pixel KIND FILE DECODER PIXELS: "INSTRUCTIONS ACCESSES" per pixel.
per_pixel() {
    local one many
    one=$(count "$1" "$2" 1 "$3")
    many=$(count "$1" "$2" "$runs" "$3")
    awk -v a="$one" -v b="$many" -v n="$runs" -v p="$4" 'BEGIN {
        split(a, x, " "); split(b, y, " "); d = (n - 1) * p
        printf "%.2f %.2f", (y[2] - x[2]) / d, (y[4] + y[6] - x[4] - x[6]) / d }'
}

echo "Instructions (and loads + stores) per pixel of one decode from memory,"
echo "($runs decodes - 1) / $((runs - 1)), counted under qemu-user"
echo
echo "| file | pixels | ARM64 DLL | loads + stores | aarch64 GCC | loads + stores | giflib aarch64 | x86-64 | loads + stores |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for file in "$corpus"/*.gif; do
    set -- $(build-bench/bench/gifimport_count "$file" 1 gifimport)
    name=$1 pixels=$3
    row="| $name | $pixels"
    for kind in dll aarch64; do
        set -- $(per_pixel $kind "$file" gifimport "$pixels")
        row="$row | $1 | $2"
    done
    set -- $(per_pixel aarch64 "$file" giflib "$pixels")
    row="$row | $1"
    set -- $(per_pixel x86-64 "$file" gifimport "$pixels")
    echo "$row | $1 | $2 |"
done
