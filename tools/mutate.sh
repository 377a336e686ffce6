#!/usr/bin/env bash
# A mutation run: each fault of tools/mutations.txt in turn (a change of one
# line, or two changes made together), applied to a scratch copy of the tree,
# built, and tested by the suite that runs the code it changes (the Linux
# Release suite; the aarch64 Linux suite for the NEON paths; the x64 Windows
# suite under Wine for Windows-only code and the build machine's tools, which
# that suite builds after the fault is applied). A fault that some test fails
# is caught; one that every test passes SURVIVED, and shows a place where a
# fault of that kind would go unseen.
#
#   tools/mutate.sh [-j JOBS] [-w FOLDER] [-l LIST] [-k] [FAULT...]
#   tools/mutate.sh --check [-l LIST] [FAULT...]
#
#   --check    only read the list and check that each fault's texts lie in
#              exactly one line of their files in this tree, at once: no copy,
#              no build (the Linux suite runs it, so that a change that strands
#              a fault fails there). GIFIMPORT_MUTATE_TREE names another tree
#              to check against: a run sets it for its suites to the unchanged
#              copy, since a fault strands its own text
#   -j JOBS    scratch copies worked on at once (default 4); each builds and
#              tests with GIFIMPORT_MUTATE_THREADS threads (default 2)
#   -w FOLDER  where the copies and their build folders go; kept, and reused
#              by the next run with the same FOLDER, which then rebuilds only
#              what changed (default: a temporary folder, removed at the end)
#   -l LIST    the faults (default tools/mutations.txt; its head says the format)
#   -k         keep the temporary folder
#   FAULT...   only these faults, by name
#
# The copy is of the tree as it is, uncommitted changes included, so a change
# can be checked before it is committed. Each suite is first run on the copy
# unchanged: a fault only counts against a suite that passes without it.
# A fault whose text does not match exactly one line of its file is stale: an
# error, never skipped in silence. The exit status is non-zero when a fault is
# stale, a suite fails without any fault, or a fault survives that the list
# does not say survives.
#
# Not part of tools/run_tests.sh: run it before a change to the decoder or the
# platform layer is called done (docs/building.md).
set -uo pipefail
check_only=false
if [ "${1:-}" = --check ]; then
    check_only=true
    shift
fi
top=$(cd "$(dirname "$0")/.." && pwd)
gifimport_top=$top
. "$top/tools/settings.sh"

jobs=4
work=
list=$top/tools/mutations.txt
keep=false
threads=${GIFIMPORT_MUTATE_THREADS:-2}
while getopts 'j:w:l:kh' option; do
    case $option in
        j) jobs=$OPTARG ;;
        w) work=$OPTARG ;;
        l) list=$OPTARG ;;
        k) keep=true ;;
        *)
            sed -n '/^#   tools/,/^#   FAULT/p' "$0" | cut -c 3-
            exit 2
            ;;
    esac
done
shift $((OPTIND - 1))
wanted=("$@")
case $jobs in '' | *[!0-9]* | 0)
    echo "mutate: -j takes a number of 1 or more" >&2
    exit 2
    ;;
esac
list=$(realpath "$list")
sysroot=$(realpath -m "$gifimport_arm64_sysroot")
start_time=$SECONDS

# ---- The list: records of `key: value` lines, separated by blank lines.
names=() files=() finds=() replaces=() suites=() survives=()
also_files=() also_finds=() also_replaces=()
list_errors=()
record_line=0
flush_record() {
    [ -n "${r_name}${r_file}${r_find}${r_replace}${r_suite}${r_survives}${r_also}" ] || return 0
    local missing=()
    [ -n "$r_name" ] || missing+=(fault)
    [ -n "$r_file" ] || missing+=(file)
    [ -n "$r_find" ] || missing+=(find)
    [ -n "$r_have_replace" ] || missing+=(replace)
    [ -n "$r_suite" ] || missing+=(suite)
    if [ -n "$r_also" ]; then
        [ -n "$r_also_find" ] || missing+=(also-find)
        [ -n "$r_have_also_replace" ] || missing+=(also-replace)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        list_errors+=("record at line $record_line: no ${missing[*]}")
        return 0
    fi
    case $r_suite in linux | aarch64 | windows) ;; *)
        list_errors+=("$r_name: suite '$r_suite' is not linux, aarch64 or windows")
        return 0
        ;;
    esac
    local n
    for n in "${names[@]}"; do
        if [ "$n" = "$r_name" ]; then
            list_errors+=("$r_name: named twice")
            return 0
        fi
    done
    names+=("$r_name") files+=("$r_file") finds+=("$r_find") replaces+=("$r_replace")
    suites+=("$r_suite") survives+=("$r_survives")
    also_files+=("${r_also_file:-$r_file}") also_finds+=("$r_also_find")
    also_replaces+=("$r_also_replace")
}
new_record() {
    r_name= r_file= r_find= r_replace= r_have_replace= r_suite= r_survives=
    r_also= r_also_file= r_also_find= r_also_replace= r_have_also_replace=
}
new_record
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
    line_number=$((line_number + 1))
    case $line in
        '#'*) continue ;;
        '')
            flush_record
            new_record
            continue
            ;;
    esac
    [ -n "${r_name}${r_file}${r_find}${r_have_replace}${r_suite}${r_survives}${r_also}" ] || record_line=$line_number
    key=${line%%:*}
    value=${line#*: }
    [ "$value" != "$line" ] || value=${line#*:}
    case $key in
        fault) r_name=$value ;;
        file) r_file=$value ;;
        find) r_find=$value ;;
        replace) r_replace=$value r_have_replace=1 ;;
        suite) r_suite=$value ;;
        survives) r_survives=$value ;;
        also-file) r_also_file=$value r_also=1 ;;
        also-find) r_also_find=$value r_also=1 ;;
        also-replace) r_also_replace=$value r_have_also_replace=1 r_also=1 ;;
        *) list_errors+=("line $line_number: unknown key '$key'") ;;
    esac
done <"$list"
flush_record
if [ ${#list_errors[@]} -gt 0 ]; then
    printf 'mutate: %s\n' "${list_errors[@]}" >&2
    exit 2
fi

# The faults to run, by index.
selected=()
if [ ${#wanted[@]} -eq 0 ]; then
    selected=("${!names[@]}")
else
    for w in "${wanted[@]}"; do
        found=
        for i in "${!names[@]}"; do
            [ "${names[$i]}" = "$w" ] && found=$i
        done
        if [ -z "$found" ]; then
            echo "mutate: no fault named '$w' in $list" >&2
            exit 2
        fi
        selected+=("$found")
    done
fi

# Why a fault is stale, or nothing: each of its texts must lie in exactly
# one line of its file in `tree`, be changed by its replacement, and two
# changes of one file must lie in two lines.
stale_reason() {  # tree index
    local tree=$1 i=$2 which file find replace count label line first_line=
    for which in 1 2; do
        if [ $which = 1 ]; then
            file=${files[$i]} find=${finds[$i]} replace=${replaces[$i]} label=
        else
            [ -n "${also_finds[$i]}" ] || return 0
            file=${also_files[$i]} find=${also_finds[$i]} replace=${also_replaces[$i]} label="second "
        fi
        if [ ! -f "$tree/$file" ]; then
            echo "no file $file"
            return
        fi
        count=$(grep -cF -- "$find" "$tree/$file")
        if [ "$count" -ne 1 ]; then
            echo "its ${label}text lies in $count lines of $file, not in one"
            return
        fi
        if [ "$find" = "$replace" ]; then
            echo "its ${label}replacement is its text"
            return
        fi
        line=$(grep -nF -- "$find" "$tree/$file" | cut -d: -f1)
        if [ $which = 2 ] && [ "$file" = "${files[$i]}" ] && [ "$line" = "$first_line" ]; then
            echo "its two texts lie in one line of $file"
            return
        fi
        first_line=$line
    done
}

if $check_only; then
    stale_count=0
    for i in "${selected[@]}"; do
        reason=$(stale_reason "${GIFIMPORT_MUTATE_TREE:-$top}" "$i")
        if [ -n "$reason" ]; then
            echo "STALE FAULT: ${names[$i]}: $reason"
            stale_count=$((stale_count + 1))
        fi
    done
    echo "mutate --check: ${#selected[@]} faults in $list, $stale_count stale"
    [ "$stale_count" -eq 0 ]
    exit
fi

# ---- The scratch folder: a pristine copy, and one copy per job.
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/gifimport-mutate.XXXXXX")
    temporary=true
else
    work=$(realpath -m "$work")
    temporary=false
    # Inside the tree, the copies would copy themselves.
    case $work/ in "$top"/*)
        echo "mutate: the folder $work lies inside the source tree; choose one outside it" >&2
        exit 2
        ;;
    esac
    mkdir -p "$work"
fi
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    if $temporary && ! $keep; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The tree as it is: what git tracks and what it does not ignore, or, outside
# git, everything but build folders and toolchains.
pristine=$work/pristine
rm -rf "$pristine"
mkdir -p "$pristine"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar -cf - --null -T -) | tar -xf - -C "$pristine"
else
    (cd "$top" && tar -cf - --exclude='./build*' --exclude=./.toolchains --exclude=.git .) |
        tar -xf - -C "$pristine"
fi

# Stale faults: their text must lie in exactly one line of their file.
stale=()
runnable=()
for i in "${selected[@]}"; do
    reason=$(stale_reason "$pristine" "$i")
    if [ -n "$reason" ]; then
        stale+=("${names[$i]}: $reason")
    else
        runnable+=("$i")
    fi
done
for s in "${stale[@]}"; do
    echo "STALE FAULT: $s"
done

# The suites the runnable faults need; each is first run unchanged.
needed=()
for suite in linux aarch64 windows; do
    for i in "${runnable[@]}"; do
        if [ "${suites[$i]}" = "$suite" ] || { [ "$suite" = linux ] && [ "${suites[$i]}" = windows ]; }; then
            needed+=("$suite")
            break
        fi
    done
done

missing_tools=()
for suite in "${needed[@]}"; do
    case $suite in
        aarch64)
            command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64-static >/dev/null &&
                [ -e "$sysroot/usr/include/gif_lib.h" ] ||
                missing_tools+=("aarch64: needs g++-aarch64-linux-gnu, qemu-user-static and the arm64 sysroot ($sysroot)")
            ;;
        windows)
            command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null ||
                missing_tools+=("windows: needs g++-mingw-w64-x86-64-posix and wine")
            ;;
    esac
done
if [ ${#missing_tools[@]} -gt 0 ]; then
    printf 'mutate: %s\n' "${missing_tools[@]}" >&2
    exit 2
fi

results=$work/results
logs=$work/logs
rm -rf "$results"
mkdir -p "$results" "$logs"

# Wine's prefix, made once before programs start in parallel.
if [[ " ${needed[*]} " == *" windows "* ]]; then
    export WINEPREFIX=${WINEPREFIX:-$work/wine-x64}
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= timeout -k 10 300 wine wineboot --init >/dev/null 2>&1
    timeout -k 10 120 wineserver --wait
fi

# ---- One job: a copy of the tree and a build folder per suite.
sync_copy() {  # slot
    local tree=$work/slot-$1/tree line a b
    if [ ! -d "$tree" ]; then
        mkdir -p "$tree"
        cp -a "$pristine/." "$tree/"
        return
    fi
    # Reused from an earlier run: only files that differ are copied, so that
    # the builds stay incremental.
    while IFS= read -r line; do
        case $line in
            "Files "*" differ")
                a=${line#Files }
                a=${a%% and "$tree"/*}
                b=${a#"$pristine"/}
                cp "$a" "$tree/$b"
                ;;
            "Only in $pristine"*)
                a=${line#Only in }
                b=${a%%: *}
                cp -a "$b/${a#*: }" "$tree/${b#"$pristine"}/"
                ;;
            "Only in $tree"*)
                a=${line#Only in }
                b=${a%%: *}
                rm -rf "${b:?}/${a#*: }"
                ;;
        esac
    done < <(diff -rq "$pristine" "$tree" 2>/dev/null)
}

configure() {  # slot suite
    local slot=$work/slot-$1 dir
    dir=$slot/build-$2
    [ -f "$dir/CMakeCache.txt" ] && return 0
    case $2 in
        linux)
            cmake -S "$slot/tree" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_WERROR=ON
            ;;
        aarch64)
            cmake -S "$slot/tree" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_WERROR=ON \
                -DCMAKE_TOOLCHAIN_FILE="$slot/tree/cmake/toolchains/aarch64-linux-gnu.cmake" \
                -DGIFIMPORT_ARM64_SYSROOT="$sysroot"
            ;;
        windows)
            cmake -S "$slot/tree" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_WERROR=ON \
                -DCMAKE_TOOLCHAIN_FILE="$slot/tree/cmake/toolchains/x86_64-windows-mingw.cmake" \
                -DGIFIMPORT_PE_TOOL="$slot/build-linux/bin/pe_exports" \
                -DGIFIMPORT_REFERENCE_HOST="$slot/build-linux/bin/spihost"
            ;;
    esac
}

build() {  # slot suite [target...]
    local slot=$1 suite=$2 targets=()
    shift 2
    [ $# -eq 0 ] || targets=(--target "$@")
    configure "$slot" "$suite" && cmake --build "$work/slot-$slot/build-$suite" -j "$threads" "${targets[@]}"
}

# The build machine's programs that the Windows suite runs: the DLL's check
# and its doctor, and the reference host.
host_tools=(pe_exports pe_doctor spihost)

# One of a fault's changes, made to the slot's copy of a file as it is now;
# written back into that file, which keeps its mode (a script stays runnable).
apply_change() {  # path find replace
    FIND=$2 REPLACE=$3 awk '
        !done && (at = index($0, ENVIRON["FIND"])) {
            $0 = substr($0, 1, at - 1) ENVIRON["REPLACE"] substr($0, at + length(ENVIRON["FIND"]))
            done = 1
        }
        { print }
        END { exit !done }' "$1" >"$1.mutated" && cat "$1.mutated" >"$1"
    local code=$?
    rm -f "$1.mutated"
    return $code
}

# Runs a suite's tests; prints the failing tests' names, one a line.
run_suite() {  # slot suite log
    local dir=$work/slot-$1/build-$2 limit=120
    [ "$2" = linux ] || limit=600
    GIFIMPORT_MUTATE_TREE=$pristine ctest --test-dir "$dir" --output-on-failure \
        --timeout "$limit" -j "$threads" --stop-on-failure >>"$3" 2>&1
    local code=$?
    sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - //p' "$3"
    if [ $code -ne 0 ] && ! grep -q '^The following tests FAILED:' "$3"; then
        echo "ctest exited with $code"
    fi
}

# The job queue: baselines first (b:SUITE), then the faults (f:INDEX).
queue=()
for suite in "${needed[@]}"; do queue+=("b:$suite"); done
for i in "${runnable[@]}"; do queue+=("f:$i"); done
counter=$work/next
echo 0 >"$counter"
next_job() {  # with the queue's lock open as descriptor 9
    local n
    flock 9
    n=$(cat "$counter")
    echo $((n + 1)) >"$counter"
    flock -u 9
    [ "$n" -lt ${#queue[@]} ] || return 1
    job=${queue[$n]}
    job_number=$n
}

first_line() {  # text: its first line, for a one-line result
    printf '%s\n' "$1" | head -n 1
}

worker() {  # slot
    local slot=$1 tree=$work/slot-$1/tree mutated=() job job_number f
    exec 9>>"$counter.lock"
    sync_copy "$slot"
    while next_job; do
        # The last fault's files back as they were.
        for f in "${mutated[@]}"; do
            cp "$pristine/$f" "$tree/$f"
        done
        mutated=()
        local kind=${job%%:*} what=${job#*:} log failed outcome
        if [ "$kind" = b ]; then
            log=$logs/baseline-$what.log
            : >"$log"
            [ "$what" != windows ] || build "$slot" linux >>"$log" 2>&1
            if ! build "$slot" "$what" >>"$log" 2>&1; then
                outcome="baseline|$what|FAILED to build unchanged (log: $log)"
            else
                failed=$(run_suite "$slot" "$what" "$log")
                if [ -n "$failed" ]; then
                    outcome="baseline|$what|FAILED unchanged: $(printf '%s\n' "$failed" | paste -sd ' ') (log: $log)"
                else
                    outcome="baseline|$what|passed"
                fi
            fi
            printf '%s\n' "$outcome" >"$results/baseline-$what"
            echo "== the $what suite unchanged: ${outcome##*|}"
            continue
        fi
        local i=$what name=${names[$what]} suite=${suites[$what]} file=${files[$what]}
        local also_file=${also_files[$what]} began=$SECONDS
        log=$logs/$name.log
        : >"$log"
        mutated=("$file")
        [ -z "${also_finds[$i]}" ] || [ "$also_file" = "$file" ] || mutated+=("$also_file")
        if ! apply_change "$tree/$file" "${finds[$i]}" "${replaces[$i]}" ||
            { [ -n "${also_finds[$i]}" ] &&
                ! apply_change "$tree/$also_file" "${also_finds[$i]}" "${also_replaces[$i]}"; }; then
            outcome="error|a change found no text to change (after the first, in one file?)"
        else
            for f in "${mutated[@]}"; do
                echo "== $name: $f"
                diff "$pristine/$f" "$tree/$f"
            done >>"$log"
            # The Windows suite's host tools are Linux programs, built with
            # the fault: a fault in them is tested there.
            if { [ "$suite" = windows ] && ! build "$slot" linux "${host_tools[@]}" >>"$log" 2>&1; } ||
                ! build "$slot" "$suite" >>"$log" 2>&1; then
                outcome="build|$suite|$(first_line "$(grep -m 1 -E 'error|Error' "$log")")"
            else
                failed=$(run_suite "$slot" "$suite" "$log")
                if [ -n "$failed" ]; then
                    outcome="caught|$suite|$(printf '%s\n' "$failed" | paste -sd ' ')"
                else
                    outcome="survived|$suite|"
                fi
            fi
        fi
        printf '%s\n' "$outcome" >"$results/$i"
        local at="[$((job_number + 1 - ${#needed[@]}))/${#runnable[@]}, $((SECONDS - began)) s]"
        case $outcome in
            caught*) echo "$at $name: caught by $suite (${outcome##*|})" ;;
            build*) echo "$at $name: caught by the $suite build, not by a test (${outcome##*|})" ;;
            survived*) echo "$at $name: SURVIVED the $suite suite${survives[$i]:+ (listed as surviving)}" ;;
            *) echo "$at $name: ERROR: ${outcome#*|}" ;;
        esac
    done
    for f in "${mutated[@]}"; do
        cp "$pristine/$f" "$tree/$f"
    done
}

echo "== ${#runnable[@]} faults, ${#stale[@]} stale, suites: ${needed[*]:-none}; $jobs jobs of $threads threads in $work"
for ((slot = 1; slot <= jobs; slot++)); do
    worker "$slot" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
pids=()

# ---- The summary.
status=0
echo
echo "Summary (list: $list):"
baseline_failed=()
for suite in "${needed[@]}"; do
    outcome=$(cat "$results/baseline-$suite" 2>/dev/null || echo "baseline|$suite|did not run")
    if [ "${outcome##*|}" != passed ]; then
        baseline_failed+=("$suite: ${outcome##*|}")
        status=1
    fi
done
[ ${#runnable[@]} -eq 0 ] || echo "  each fault, in the list's order:"
for i in "${runnable[@]}"; do
    outcome=$(cat "$results/$i" 2>/dev/null || echo "error|no result")
    rest=${outcome#*|}
    case ${outcome%%|*} in
        caught) echo "    ${names[$i]}: caught by ${rest%%|*} (${rest#*|})" ;;
        build) echo "    ${names[$i]}: caught by the ${rest%%|*} build" ;;
        survived) echo "    ${names[$i]}: SURVIVED${survives[$i]:+, listed with a reason}" ;;
        *) echo "    ${names[$i]}: ERROR: $rest" ;;
    esac
done
declare -A caught_by=()
by_build=() survivors=() known=() listed_but_caught=() errors=()
for i in "${runnable[@]}"; do
    outcome=$(cat "$results/$i" 2>/dev/null || echo "error|no result")
    kind=${outcome%%|*}
    rest=${outcome#*|}
    case $kind in
        caught)
            suite=${rest%%|*}
            caught_by[$suite]=$((${caught_by[$suite]:-0} + 1))
            [ -z "${survives[$i]}" ] || listed_but_caught+=("${names[$i]}: caught by $suite (${rest#*|}), though listed as surviving")
            ;;
        build) by_build+=("${names[$i]} (${rest%%|*}): ${rest#*|}") ;;
        survived)
            if [ -n "${survives[$i]}" ]; then
                known+=("${names[$i]} (${files[$i]}): ${survives[$i]}")
            else
                survivors+=("${names[$i]} (${files[$i]}, ${rest%%|*} suite)")
            fi
            ;;
        *) errors+=("${names[$i]}: ${rest}") ;;
    esac
done
total_caught=0
for suite in linux aarch64 windows; do
    total_caught=$((total_caught + ${caught_by[$suite]:-0}))
done
echo "  faults: ${#selected[@]} (${#runnable[@]} run, ${#stale[@]} stale)"
echo "  caught by a test: $total_caught (linux ${caught_by[linux]:-0}, aarch64 ${caught_by[aarch64]:-0}, windows ${caught_by[windows]:-0})"
echo "  caught by the build alone: ${#by_build[@]}"
echo "  survived, listed with a reason: ${#known[@]}"
echo "  survived, unexplained: ${#survivors[@]}"
show() {  # title items...
    local title=$1
    shift
    [ $# -gt 0 ] || return 0
    echo "$title:"
    printf '    %s\n' "$@"
}
show "  suites failing without any fault (their faults prove nothing)" "${baseline_failed[@]}"
show "  stale faults" "${stale[@]}"
show "  errors" "${errors[@]}"
show "  caught by the build alone (better: a fault that builds)" "${by_build[@]}"
show "  listed as surviving, but caught (drop the survives line)" "${listed_but_caught[@]}"
show "  survived, with the list's reason" "${known[@]}"
show "  SURVIVED (each needs a test that fails it, or a reason in the list)" "${survivors[@]}"
if $temporary && ! $keep; then
    echo "  time: $((SECONDS - start_time)) s (-k keeps the logs)"
else
    echo "  time: $((SECONDS - start_time)) s; logs: $logs"
fi
[ ${#stale[@]} -eq 0 ] && [ ${#errors[@]} -eq 0 ] && [ ${#survivors[@]} -eq 0 ] || status=1
$temporary && ! $keep || echo "  kept: $work"
exit $status
