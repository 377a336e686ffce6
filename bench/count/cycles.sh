# The cycle estimate of count.sh cycles [FILE], sourced by count.sh once it
# has built the trees ($dll, the count function, $scratch, $plugin,
# $corpus). See docs/benchmark.md for the method; in short, for each file:
#  - the plug-in traces the blocks of the LZW decoder's code (every function
#    of gif/lzw_decoder.cpp: the code loops, their out-of-line steps, the
#    window's bookkeeping) that one decode by the DLL runs under Wine (trace=);
#  - gifimport_cycle_model walks that path: instructions, each conditional
#    branch's outcome through a TAGE model (and a gshare one beside it), and
#    stretches of the path as llvm-mca regions;
#  - llvm-mca gives the cycles per instruction of those stretches, cut into
#    the intervals between mispredictions, each started on an empty core,
#    its decoders delivering no more instructions a cycle than the core's;
#  - cycles = instructions x that rate + mispredictions x the core's
#    misprediction penalty.
# The check, with BENCH_OLD=DIR (the source tree of another commit): the
# same method on both trees' x86-64 decode (gifimport_count, the plug-in's
# whole code) predicts the ratio of their times, set beside the ratio that
# gifimport_compare (tools/bench.sh compare) measures with the two taking
# turns. A ratio needs no clock.
mca=${LLVM_MCA:-llvm-mca-19}
if ! command -v "$mca" >/dev/null; then
    echo "count.sh: needs $mca (Debian's llvm-19; tools/install_deps.sh installs it)" >&2
    exit 1
fi
objdump=${mca/llvm-mca/llvm-objdump}
command -v "$objdump" >/dev/null || objdump=llvm-objdump
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
windows=${BENCH_WINDOWS:-100}
window_length=${BENCH_WINDOW_LENGTH:-5000}
# Misprediction penalties, in cycles (docs/benchmark.md gives their basis).
penalty_n1=${BENCH_PENALTY_N1:-11}
penalty_v1=${BENCH_PENALTY_V1:-13}
penalty_zen=${BENCH_PENALTY_ZEN:-13}
# The front ends: instructions decoded a cycle, which llvm-mca's models of
# N1 and V1 leave to the dispatch width (8 and 15 micro-ops). N1 decodes 4;
# V1 decodes 5, and its macro-op cache, which holds code as small and hot as
# the decoder's, delivers 8 (docs/benchmark.md). 0 leaves the front end out.
decode_n1=${BENCH_DECODE_N1:-4}
decode_v1=${BENCH_DECODE_V1:-8}
# front WIDTH: llvm-mca's options for decoders of WIDTH instructions a cycle,
# feeding a queue of micro-ops deep enough never to hold them back alone.
front() {
    [ "$1" -eq 0 ] || echo "--micro-op-queue-size=32 --decoder-throughput=$1"
}
# The host's core: Zen 5 (family 26) or Zen 4 (25) by llvm-mca's models of
# them. LLVM 19 models Zen 5 with its Zen 4 tables, which dispatch 6
# macro-ops a cycle; Zen 5 dispatches 8 (AMD's own figures), and that one
# figure of its own the model is given: llvm-mca takes no count of ALUs.
family=$(awk -F': *' '/^cpu family/ {print $2; exit}' /proc/cpuinfo)
case $family in
    26) host_model=znver5 host_options=--dispatch=8 ;;
    *) host_model=znver4 host_options= ;;
esac
host_options=${BENCH_ZEN_OPTIONS-$host_options}
# The timing loop runs the same decode again and again, and its best calls
# come after many: the check's predictors see the path as often as they
# can learn from it (cycle_model.cpp stops at 2^24 outcomes), the ARM64
# estimate's once, as a host decodes a picture.
check_passes=${BENCH_CHECK_PASSES:-4096}
compare_rounds=${BENCH_COMPARE_ROUNDS:-15}
compare_calls=${BENCH_COMPARE_CALLS:-5}
model=$top/build-bench/bench/gifimport_cycle_model
if [ -n "$cycle_files" ]; then
    set -- "$cycle_files"
else
    set -- "$corpus"/*.gif
fi
old=
if [ -n "${BENCH_OLD:-}" ]; then
    old=$(realpath "$BENCH_OLD")
    if [ ! -f "$old/plugin/CMakeLists.txt" ]; then
        echo "count.sh: BENCH_OLD=$BENCH_OLD is not a source tree of the plug-in" >&2
        exit 1
    fi
    cmake -S "$old" -B "$old/build-bench" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF \
        -DGIFIMPORT_BUILD_BENCH=ON >/dev/null
    cmake --build "$old/build-bench" -j "$jobs" --target gifimport gifimport_count >/dev/null
fi

# The decoder's whole LZW code as the model reads it: every function of
# gif/lzw_decoder.cpp, the code loops' out-of-line steps and the window's
# bookkeeping with them, not only `decode_all`. In the DLL, the
# compile unit's bounds in its debug file (llvm-dwarfdump shows the end as an
# address).
read -r cu_low cu_end < <(llvm-dwarfdump --debug-info --recurse-depth=0 "$dll.debug" |
    awk '/DW_TAG_compile_unit/ { low = ""; high = "" }
         /DW_AT_low_pc/ { low = $NF } /DW_AT_high_pc/ { high = $NF }
         /DW_AT_name/ && /gif\/lzw_decoder\.cpp/ { found = 1 }
         found && low != "" && high != "" { gsub(/[()]/, "", low); gsub(/[()]/, "", high)
             print low, high; exit }')
if [ -z "${cu_end:-}" ]; then
    echo "count.sh: no bounds of gif/lzw_decoder.cpp in $dll.debug" >&2
    exit 1
fi
lzw_range=$(printf '%x-%x' $((cu_low)) $((cu_end)))
"$objdump" -d --start-address=0x${lzw_range%-*} --stop-address=0x${lzw_range#*-} "$dll" |
    python3 bench/count/describe_range.py aarch64 ${lzw_range%-*} ${lzw_range#*-} >"$scratch/dll.desc"

# x86_program PROGRAM NAME FILE: the range of the plug-in's code in the x86-64
# counting program, linked in, as qemu-x86_64 loads it to decode FILE, and
# $scratch/NAME.desc, its description. GCC puts the program's main, which
# reads the file, at the start of .text (with the error paths' cold
# pieces); the range is the rest of .text after it, where the C run-time's
# start and exit code runs once a program. What the decode calls in
# the C library (memcpy, memset) lies outside. The load address is where
# qemu's page log puts the code (start_code), less the executable segment's
# own address.
x86_program() {
    local program=$1 text_vma text_size main_at main_size start end exec_vaddr start_code base
    read -r text_size text_vma < <(objdump -h "$program" | awk '$2 == ".text" {print $3, $4}')
    read -r main_at main_size < <(nm -S "$program" | awk '$3 == "T" && $4 == "main" {print $1, $2}')
    start=$((0x$main_at + 0x$main_size)) end=$((0x$text_vma + 0x$text_size))
    if [ "$start" -le $((0x$text_vma)) ] || [ "$start" -ge "$end" ]; then
        echo "count.sh: main is not at the start of $program's code" >&2
        return 1
    fi
    exec_vaddr=$(readelf -lW "$program" | awk '$1 == "LOAD" && / R E / {print $3; exit}')
    qemu-x86_64 -d page -D "$scratch/page.txt" "$program" "$3" 1 gifimport >/dev/null
    start_code=$(awk '$1 == "start_code" {print $2; exit}' "$scratch/page.txt")
    if [ -z "$exec_vaddr" ] || [ -z "$start_code" ]; then
        echo "count.sh: no load address of $program under qemu-x86_64" >&2
        return 1
    fi
    base=$((start_code - exec_vaddr))
    "$objdump" -d --start-address=$start --stop-address=$end "$program" |
        python3 bench/count/describe_range.py x86-64 "$(printf '%x' $start)" \
            "$(printf '%x' $end)" >"$scratch/$2.desc"
    printf '%x-%x' $((base + start)) $((base + end))
}
if [ -n "$old" ]; then
    new_range=$(x86_program "$top/build-bench/bench/gifimport_count" new "$1")
    old_range=$(x86_program "$old/build-bench/bench/gifimport_count" old "$1")
fi

# mca TRIPLE CPU [OPTION...]: "STEADY INTERVALS", the cycles llvm-mca gives the two
# region files of the last model run. The timeline, which gives an
# interval's end, is kept to 400 cycles: longer, a long region's timeline
# grows with its instructions times its cycles (mca_cycles.py).
mca() {
    local steady intervals log=$scratch/mca-$2.txt triple=$1 core=$2
    shift 2
    steady=$("$mca" -mtriple="$triple" -mcpu="$core" "$@" -iterations=1 --call-latency=1 \
        --instruction-info=false --resource-pressure=false "$scratch/steady.s" 2>"$log" |
        awk '/^Total Cycles:/ {c += $3} END {print c}') || { cat "$log" >&2; return 1; }
    intervals=$("$mca" -mtriple="$triple" -mcpu="$core" "$@" -iterations=1 --call-latency=1 \
        --instruction-info=false --resource-pressure=false --timeline --timeline-max-cycles=400 \
        "$scratch/intervals.s" 2>"$log" | python3 bench/count/mca_cycles.py) ||
        { cat "$log" >&2; return 1; }
    set -- $intervals
    echo "$steady $6"
}

# estimate FIGURES STEADY INTERVALS PENALTY CODES PIXELS: "cycles/pixel
# cycles/code steady-cycles/code cycles" from the model's first line and mca's.
estimate() {
    awk -v f="$1" -v s="$2" -v i="$3" -v p="$4" -v c="$5" -v px="$6" 'BEGIN {
        n = split(f, x, " "); for (k = 1; k < n; k += 2) v[x[k]] = x[k + 1]
        cycles = v["instructions"] * i / v["interval_instructions"] + v["tage_mispredicts"] * p
        steady = v["instructions"] * s / v["steady_instructions"]
        printf "%.3f %.2f %.2f %.0f\n", cycles / px, cycles / c, steady / c, cycles }'
}

# figures FIGURES CODES: "instructions/code mispredictions/code gshare/code".
figures() {
    awk -v f="$1" -v c="$2" 'BEGIN {
        n = split(f, x, " "); for (k = 1; k < n; k += 2) v[x[k]] = x[k + 1]
        if (v["unexplained"] != 0) { print "count.sh: the trace has outcomes its path does not explain" > "/dev/stderr"; exit 1 }
        printf "%.2f %.3f %.3f\n", v["instructions"] / c, v["tage_mispredicts"] / c, v["gshare_mispredicts"] / c }'
}

# x86_estimate NAME RANGE FILE CODES PIXELS: "instructions/code
# mispredictions/code cycles/code cycles" of one decode of FILE by the x86-64
# counting program described as NAME.
x86_estimate() {
    local program=$top/build-bench/bench/gifimport_count line per_code mispredicts steady intervals
    [ "$1" = old ] && program=$old/build-bench/bench/gifimport_count
    rm -f "$scratch/trace"
    qemu-x86_64 -plugin "$plugin,out=$scratch/count.txt,range=$2,trace=$scratch/trace" \
        "$program" "$3" 1 gifimport >/dev/null
    "$model" "$scratch/$1.desc" "$scratch/trace" "$windows" "$window_length" \
        "$scratch/steady.s" "$scratch/intervals.s" "$check_passes" >"$scratch/model.txt"
    rm -f "$scratch/trace"
    line=$(head -n 1 "$scratch/model.txt")
    read -r per_code mispredicts _ < <(figures "$line" "$4")
    read -r steady intervals < <(mca x86_64 "$host_model" $host_options)
    read -r _ cycles_code _ cycles < <(estimate "$line" "$steady" "$intervals" "$penalty_zen" "$4" "$5")
    echo "$per_code $mispredicts $cycles_code $cycles"
}

arm_rows="" branch_file="" branch_lines=""
mkdir "$scratch/files"
for file in "$@"; do
    name=$(basename "$file" .gif)
    ln -s "$(realpath "$file")" "$scratch/files/$name.gif"
    read -r _ codes _ < <(python3 bench/count/lzw_codes.py "$file")
    read -r _ _ pixels _ < <(build-bench/bench/gifimport_count "$file" 1 gifimport)

    count dll "$file" 1 gifimport "range=$lzw_range,trace=$scratch/trace" >/dev/null
    "$model" "$scratch/dll.desc" "$scratch/trace" "$windows" "$window_length" \
        "$scratch/steady.s" "$scratch/intervals.s" >"$scratch/model.txt"
    line=$(head -n 1 "$scratch/model.txt")
    read -r per_code mispredicts gshare < <(figures "$line" "$codes")
    # Both cores at once: each llvm-mca run takes a core of its own.
    mca aarch64 neoverse-n1 $(front "$decode_n1") >"$scratch/n1.txt" &
    n1_job=$!
    mca aarch64 neoverse-v1 $(front "$decode_v1") >"$scratch/v1.txt"
    wait $n1_job
    read -r n1_steady n1_intervals <"$scratch/n1.txt"
    read -r v1_steady v1_intervals <"$scratch/v1.txt"
    read -r n1_pixel n1_code n1_free _ < <(estimate "$line" "$n1_steady" "$n1_intervals" "$penalty_n1" "$codes" "$pixels")
    read -r v1_pixel v1_code v1_free _ < <(estimate "$line" "$v1_steady" "$v1_intervals" "$penalty_v1" "$codes" "$pixels")
    arm_rows="$arm_rows| $name | $pixels | $codes | $per_code | $mispredicts | $gshare | $n1_pixel | $n1_code | $n1_free | $v1_pixel | $v1_code | $v1_free |
"
    if [ -z "$branch_file" ] || [ "$name" = photo256_dither_4096x2304 ]; then
        branch_file=$name
        branch_lines=$(tail -n +2 "$scratch/model.txt" | head -n 5)
        branch_codes=$codes
    fi
    rm -f "$scratch/trace"

    if [ -n "$old" ]; then
        echo "$name $(x86_estimate old "$old_range" "$file" "$codes" "$pixels")" \
            "$(x86_estimate new "$new_range" "$file" "$codes" "$pixels")" >>"$scratch/x86.txt"
    fi
done

echo "Estimated cycles of the ARM64 DLL's LZW decoder (the code of gif/lzw_decoder.cpp,"
echo "one decode): llvm-mca's neoverse-n1 and neoverse-v1 over the traced path, decoding"
echo "$decode_n1 (N1) and $decode_v1 (V1) instructions a cycle (0: the back end alone),"
echo "mispredictions from the TAGE model at $penalty_n1 (N1) and $penalty_v1 (V1) cycles;"
echo "\"no misp.\" is the same path as if every branch were foreseen"
echo
echo "| file | pixels | codes | instructions/code | mispredictions/code | gshare | N1 cycles/pixel | N1 cycles/code | N1 no misp. | V1 cycles/pixel | V1 cycles/code | V1 no misp. |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$arm_rows"
echo
echo "The DLL's most mispredicted branches on $branch_file, per code:"
echo
echo "| address | runs | taken | mispredictions (TAGE) | gshare |"
echo "|---|---:|---:|---:|---:|"
echo "$branch_lines" | awk -v c="$branch_codes" '$1 == "branch" {
    printf "| %s | %.3f | %.1f %% | %.3f | %.3f |\n", $2, $4 / c, 100 * $6 / $4, $8 / c, $10 / c }'
echo
if [ -z "$old" ]; then
    echo "The check needs another build: BENCH_OLD=DIR, a source tree of another commit"
    echo "(git archive COMMIT | tar -x -C DIR)."
    exit 0
fi

# The measured side, after all the modelling, away from its load: both
# plug-ins in one process, taking turns call by call.
taskset -c "$cpu" build-bench/bench/gifimport_compare "$old/build-bench/bin/gifimport.so" \
    "$top/build-bench/bin/gifimport.so" "$scratch/files" "$compare_rounds" "$compare_calls" \
    >"$scratch/compare.txt"
echo "The check: the same method on the x86-64 decode of each tree (gifimport_count, one"
echo "GetPictureW: the plug-in's own code, not the C library's) with llvm-mca's"
echo "$host_model${host_options:+ $host_options} at $penalty_zen cycles, the predictors having seen the path as often"
echo "as they learn from it, predicts this tree's time over $old's;"
echo "gifimport_compare measures it on CPU $cpu, the median over $compare_rounds rounds of the best of"
echo "$compare_calls calls, with warm and with fresh memory. The error is the prediction's over warm"
echo
echo "| file | old instructions/code | old mispredictions/code | old cycles/code | new instructions/code | new mispredictions/code | new cycles/code | predicted new / old | measured, warm | measured, fresh | error |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
awk -F' *[|] *' 'NR == FNR { if ($3 == "warm") warm[$2] = $4; else if ($3 == "fresh") fresh[$2] = $4; next }
    { predicted = $9 / $5
      printf "| %s | %s | %s | %s | %s | %s | %s | %.3f | %s | %s | %+.1f %% |\n", $1, $2, $3, $4,
          $6, $7, $8, predicted, warm[$1], fresh[$1], 100 * (predicted / warm[$1] - 1) }' \
    "$scratch/compare.txt" FS=' ' "$scratch/x86.txt"
