# The cycle estimate of count.sh cycles [FILE], sourced by count.sh once it
# has built the trees ($dll, the count function, $scratch, $plugin,
# $corpus). See docs/benchmark.md for the method; in short, for each file:
#  - the plug-in traces the blocks of the LZW decoder's code (every function
#    of gif/lzw_decoder.cpp: the code loops, their out-of-line steps, the
#    window's bookkeeping) that one decode runs (trace=), for the DLL under
#    Wine and for the x86-64 build's LZW stage on its own
#    (gifimport_lzw_stage) under qemu-x86_64;
#  - gifimport_cycle_model walks that path: instructions, each conditional
#    branch's outcome through a TAGE model (and a gshare one beside it), and
#    stretches of the path as llvm-mca regions;
#  - llvm-mca gives the cycles per instruction of those stretches, cut into
#    the intervals between mispredictions, each started on an empty core;
#  - cycles = instructions x that rate + mispredictions x the core's
#    misprediction penalty.
# The x86-64 figure is set beside the LZW stage's time on this machine,
# pinned, best of at least BENCH_RUNS runs and a quarter second in each of
# BENCH_ROUNDS rounds, at the clock a chain of dependent additions shows.
mca=${LLVM_MCA:-llvm-mca-19}
if ! command -v "$mca" >/dev/null; then
    echo "count.sh: needs $mca (Debian's llvm-19; tools/install_deps.sh installs it)" >&2
    exit 1
fi
objdump=${mca/llvm-mca/llvm-objdump}
command -v "$objdump" >/dev/null || objdump=llvm-objdump
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
timing_runs=${BENCH_RUNS:-40}
timing_rounds=${BENCH_ROUNDS:-6}
windows=${BENCH_WINDOWS:-100}
window_length=${BENCH_WINDOW_LENGTH:-5000}
# Misprediction penalties, in cycles (docs/benchmark.md gives their basis).
penalty_n1=${BENCH_PENALTY_N1:-11}
penalty_v1=${BENCH_PENALTY_V1:-13}
penalty_zen=${BENCH_PENALTY_ZEN:-13}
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
# The timing loop runs the same decode again and again, and its best run
# comes after many: the check's predictors see the path as often as they
# can learn from it (cycle_model.cpp stops at 2^24 outcomes), the ARM64
# estimate's once, as a host decodes a picture.
check_passes=${BENCH_CHECK_PASSES:-4096}
model=$top/build-bench/bench/gifimport_cycle_model
stage=$top/build-bench/bench/gifimport_lzw_stage
if [ -n "$cycle_files" ]; then
    set -- "$cycle_files"
else
    set -- "$corpus"/*.gif
fi

# The decoder's whole LZW code as the model reads it: every function of
# gif/lzw_decoder.cpp, the code loops' out-of-line steps and the window's
# bookkeeping with them, not only `expand_lzw_windowed`. In the DLL, the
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
# In the x86-64 program, the object's one code section, which the linker
# keeps whole: where expand_lzw lies in the program, less its offset in the
# object. qemu-x86_64 loads the program where expand_lzw's address in a run
# says.
object=build-bench/gif/CMakeFiles/gifimport_gif.dir/lzw_decoder.cpp.o
if objdump -h "$object" | awk '$2 ~ /^\.text./ { found = 1 } END { exit !found }'; then
    echo "count.sh: $object has more than one code section" >&2
    exit 1
fi
read -r text_size < <(objdump -h "$object" | awk '$2 == ".text" {print $3}')
read -r in_object _ < <(nm "$object" | grep -F ' T _ZN9gifimport10expand_lzwE')
read -r entry _ < <(nm "$stage" | grep -F ' T _ZN9gifimport10expand_lzwE')
x86_start=$(printf '%x' $((0x$entry - 0x$in_object)))
x86_end=$(printf '%x' $((0x$x86_start + 0x$text_size)))
loaded=$(qemu-x86_64 "$stage" "$1" 1 | awk '{print $5}')
x86_base=$((loaded - 0x$entry))
x86_range=$(printf '%x-%x' $((x86_base + 0x$x86_start)) $((x86_base + 0x$x86_end)))
"$objdump" -d --start-address=0x$x86_start --stop-address=0x$x86_end "$stage" |
    python3 bench/count/describe_range.py x86-64 $x86_start $x86_end >"$scratch/x86.desc"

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
# cycles/code steady-cycles/code" from the model's first line and mca's.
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

arm_rows="" x86_rows="" branch_file="" branch_lines=""
for file in "$@"; do
    name=$(basename "$file" .gif)
    read -r _ codes _ < <(python3 bench/count/lzw_codes.py "$file")
    read -r _ _ pixels _ < <(build-bench/bench/gifimport_count "$file" 1 gifimport)

    count dll "$file" 1 gifimport "range=$lzw_range,trace=$scratch/trace" >/dev/null
    "$model" "$scratch/dll.desc" "$scratch/trace" "$windows" "$window_length" \
        "$scratch/steady.s" "$scratch/intervals.s" >"$scratch/model.txt"
    line=$(head -n 1 "$scratch/model.txt")
    read -r per_code mispredicts gshare < <(figures "$line" "$codes")
    # Both cores at once: each llvm-mca run takes a core of its own.
    mca aarch64 neoverse-n1 >"$scratch/n1.txt" &
    n1_job=$!
    mca aarch64 neoverse-v1 >"$scratch/v1.txt"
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
    qemu-x86_64 -plugin "$plugin,out=$scratch/count.txt,range=$x86_range,trace=$scratch/trace" \
        "$stage" "$file" 1 >/dev/null
    "$model" "$scratch/x86.desc" "$scratch/trace" "$windows" "$window_length" \
        "$scratch/steady.s" "$scratch/intervals.s" "$check_passes" >"$scratch/model.txt"
    rm -f "$scratch/trace"
    line=$(head -n 1 "$scratch/model.txt")
    read -r per_code mispredicts gshare < <(figures "$line" "$codes")
    read -r zen_steady zen_intervals < <(mca x86_64 "$host_model" $host_options)
    read -r _ zen_code zen_free zen_cycles < <(estimate "$line" "$zen_steady" "$zen_intervals" "$penalty_zen" "$codes" "$pixels")
    echo "$name $per_code $mispredicts $zen_free $zen_code $zen_cycles" >>"$scratch/x86.txt"
done

# The times last, away from the modelling's own load, in rounds over all
# the files: on a shared machine one round can meet a busy core, so each
# file keeps the round of its fewest cycles (time x the clock measured
# right after it).
for round in $(seq "$timing_rounds"); do
    for file in "$@"; do
        read -r name _ _ _ _ _ best_ns < <(taskset -c "$cpu" "$stage" "$file" "$timing_runs")
        read -r _ ghz < <(taskset -c "$cpu" "$stage" clock)
        echo "$name $best_ns $ghz" >>"$scratch/times.txt"
    done
done
x86_rows=$(awk 'NR == FNR { if (!($1 in t) || $2 * $3 < t[$1] * g[$1]) { t[$1] = $2; g[$1] = $3 }; next }
    { predicted = $6 / g[$1] / 1e6; measured = t[$1] / 1e6
      printf "| %s | %s | %s | %s | %s | %.3f | %.3f | %.2f | %+.1f %% |\n", $1, $2, $3, $4, $5,
          predicted, measured, g[$1], 100 * (predicted - measured) / measured }' \
    "$scratch/times.txt" "$scratch/x86.txt")

echo "Estimated cycles of the ARM64 DLL's LZW decoder (the code of gif/lzw_decoder.cpp,"
echo "one decode): llvm-mca's neoverse-n1 and neoverse-v1 over the traced path,"
echo "mispredictions from the TAGE model at $penalty_n1 (N1) and $penalty_v1 (V1) cycles;"
echo "\"no misp.\" is the same path as if every branch were foreseen"
echo
echo "| file | pixels | codes | instructions/code | mispredictions/code | gshare | N1 cycles/pixel | N1 cycles/code | N1 no misp. | V1 cycles/pixel | V1 cycles/code | V1 no misp. |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$arm_rows"
echo
echo "The check: the same method on the x86-64 build's LZW stage (gifimport_lzw_stage,"
echo "expand_lzw into memory written before) with llvm-mca's $host_model${host_options:+ $host_options} at $penalty_zen cycles,"
echo "the predictors having seen the path as often as they learn from it (as the timing loop"
echo "repeats it), against its time on CPU $cpu, best of $timing_runs runs and a quarter"
echo "second in each of $timing_rounds rounds, at the clock measured after it: the round of fewest cycles"
echo
echo "| file | instructions/code | mispredictions/code | cycles/code no misp. | cycles/code | predicted ms | measured ms | GHz | error |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
echo "$x86_rows"
echo
echo "The DLL's most mispredicted branches on $branch_file, per code:"
echo
echo "| address | runs | taken | mispredictions (TAGE) | gshare |"
echo "|---|---:|---:|---:|---:|"
echo "$branch_lines" | awk -v c="$branch_codes" '$1 == "branch" {
    printf "| %s | %.3f | %.1f %% | %.3f | %.3f |\n", $2, $4 / c, 100 * $6 / $4, $8 / c, $10 / c }'
