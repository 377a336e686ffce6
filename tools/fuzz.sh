#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang). Each fuzz target runs for SECONDS
# (default 60), starting from the checked-in corpus (tests/data/fuzz/TARGET)
# and from any folders named in GIFIMPORT_FUZZ_SEEDS (colon-separated; plain
# GIF files, which get the four control bytes appended). Any finding fails
# the script; its input lands in build-fuzz/findings/TARGET/.
#   tools/fuzz.sh [SECONDS] [TARGET...]
# New inputs collect in build-fuzz/corpus/TARGET. To check some in:
#   build-fuzz/tests/fuzz/TARGET -merge=1 tests/data/fuzz/TARGET build-fuzz/corpus/TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
gifimport_top=$PWD
. tools/settings.sh
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <tests/fuzz/targets
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIFIMPORT_BUILD_TESTS=OFF -DGIFIMPORT_BUILD_FUZZER=ON \
    -DGIFIMPORT_SANITIZE=address,undefined -DGIFIMPORT_WERROR="${GIFIMPORT_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$gifimport_jobs" --target "${targets[@]}" >/dev/null
status=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    IFS=: read -r -a seeds <<<"${GIFIMPORT_FUZZ_SEEDS:-}"
    for folder in "${seeds[@]}" samples; do
        [ -d "$folder" ] || continue
        for file in "$folder"/*.gif; do
            [ -f "$file" ] || continue
            seed=$corpus/seed-$(basename "$file" .gif)
            [ -e "$seed" ] || { cat "$file"; printf '\0\0\0\0'; } >"$seed"
        done
    done
    echo "== $target, $seconds s"
    if ! ASAN_OPTIONS=$gifimport_asan_options UBSAN_OPTIONS=$gifimport_ubsan_options \
        "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict=tests/fuzz/gif.dict -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "tests/data/fuzz/$target" 2>"$build/$target.log"; then
        tail -n 60 "$build/$target.log"
        echo "$target: a finding, in $findings/"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' \
            "$build/$target.log" || true
    fi
done
exit $status
