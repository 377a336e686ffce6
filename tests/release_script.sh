#!/usr/bin/env bash
# The real tools/release.sh in a tree of its own, under a path with a space,
# started from another folder, beside a stand-in test command that packs the
# two archives or not and passes or fails as each case says: only a passing
# run that packed makes a release, and its SHA256SUMS covers both archives.
#   tests/release_script.sh TOOLS/release.sh
set -uo pipefail
script=$1
. "$(dirname "$0")/script_checks.sh"
scratch_folder "release script"
tree="$work/the tree"
mkdir -p "$tree/tools" "$work/elsewhere"
cp "$script" "$tree/tools/"
cat >"$tree/tools/run_tests.sh" <<'EOF'
#!/bin/sh
mkdir -p build
if [ "$PACKS" = yes ]; then
    echo release >build/gifimport-1.0-windows.zip
    echo symbols >build/gifimport-1.0-windows-symbols.zip
fi
exit "$EXITS"
EOF
chmod +x "$tree/tools/run_tests.sh"
out=$tree/build/release

# packs exits  released
cases=(
    yes   0      yes
    yes   1      no
    no    0      no
)
while [ ${#cases[@]} -gt 0 ]; do
    packs=${cases[0]} exits=${cases[1]} released=${cases[2]}
    cases=("${cases[@]:3}")
    name="packed: $packs, test command exit status $exits"
    mkdir -p "$out" && echo old >"$out/SHA256SUMS"
    (cd "$work/elsewhere" && PACKS=$packs EXITS=$exits "$tree/tools/release.sh" >/dev/null 2>&1)
    code=$?
    if [ "$released" = no ]; then
        [ "$code" -ne 0 ] || error "$name: exit status 0"
        [ -e "$out" ] && error "$name: $out is left"
        continue
    fi
    [ "$code" -eq 0 ] || error "$name: exit status $code, not 0"
    [ "$(cd "$out" 2>/dev/null && sha256sum -c SHA256SUMS 2>/dev/null | sort)" = \
        "$(printf '%s: OK\n' gifimport-1.0-windows-symbols.zip gifimport-1.0-windows.zip)" ] ||
        error "$name: SHA256SUMS does not cover the two archives: $(cat "$out/SHA256SUMS" 2>&1)"
done
[ "$errors" -eq 0 ]
