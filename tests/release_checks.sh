#!/usr/bin/env bash
# The release archive's checks on archives and records that must fail:
# dist_zip's reading back of an archive, and packaging/check_dist.cmake on a
# release made of stand-in DLLs whose archive is damaged.
#   tests/release_checks.sh DIST_ZIP PACKAGING_DIR
set -uo pipefail
zip_tool=$1 packaging=$2
. "$(dirname "$0")/script_checks.sh"
scratch_folder "release checks"

# Runs a command that must pass (MESSAGE empty) or fail printing MESSAGE.
expect() {  # name message command...
    local name=$1 message=$2 output code
    shift 2
    output=$("$@" 2>&1)
    code=$?
    if [ -z "$message" ] && [ "$code" -ne 0 ]; then
        error "$name: exit status $code: $output"
    elif [ -n "$message" ] && { [ "$code" -eq 0 ] || [[ "$output" != *"$message"* ]]; }; then
        error "$name: exit status $code, not a failure naming '$message': $output"
    fi
}
u32() {  # file offset: the little-endian 32-bit value there
    od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '
}
put32() {  # file offset value
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) \
        $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
doctored() {  # from to offset value: a copy with one 32-bit field changed
    cp "$1" "$2" && put32 "$2" "$3" "$4"
}

# Two entries; 123456789 is the text whose CRC-32 is the standard check value.
mkdir -p "$work/in/b"
printf 123456789 >"$work/in/a.txt"
printf x >"$work/in/b/c.txt"
zip=$work/two.zip
"$zip_tool" "$zip" 315532800 "$work/in" a.txt b/c.txt || error "dist_zip cannot pack"
[ "$(u32 "$zip" 14)" = $((0xCBF43926)) ] || error "a.txt's CRC-32 is $(u32 "$zip" 14), not CBF43926"
expect "the archive as packed" "" "$zip_tool" verify "$zip"
size=$(stat -c %s "$zip")
directory=$(u32 "$zip" $((size - 6)))
second=$((directory + 46 + 5))  # a.txt's directory entry, then b/c.txt's
# case                           offset                  value                     message
cases=(
    "a data byte changed"        36                      $((0x33333333))           "fails its CRC-32"
    "both CRC fields changed"    "14 $((directory + 16))" 1                        "fails its CRC-32"
    "the local CRC changed"      14                      1                         "differs from its directory entry"
    "b/c.txt's entry at 0"       $((second + 42))        0                         "does not follow"
    "an entry count too large"   $((size - 14))          $((0x00030003))           "cut short"
    "the directory moved"        $((size - 6))           $((directory - 1))        "does not frame"
)
while [ ${#cases[@]} -gt 0 ]; do
    name=${cases[0]} offsets=${cases[1]} value=${cases[2]} message=${cases[3]}
    cases=("${cases[@]:4}")
    cp "$zip" "$work/bad.zip"
    for offset in $offsets; do put32 "$work/bad.zip" "$offset" "$value"; done
    expect "$name" "$message" "$zip_tool" verify "$work/bad.zip"
done

# A release of stand-in DLLs, packed as make_dist.cmake packs one.
release() {  # dir: packs dir/stage into dir/release.zip and dir/symbols.zip
    local dir=$1
    (cd "$dir/stage" && sha256sum arm64/gifimport.spi x64/gifimport.spi INSTALL.txt LICENSE \
        >SHA256SUMS) &&
        "$zip_tool" "$dir/release.zip" 315532800 "$dir/stage" arm64/gifimport.spi \
            x64/gifimport.spi INSTALL.txt LICENSE SHA256SUMS &&
        "$zip_tool" "$dir/symbols.zip" 315532800 "$dir/stage-symbols" arm64/gifimport.spi.debug \
            x64/gifimport.spi.debug
}
check() {  # name message dir
    expect "check_dist: $1" "$2" cmake -DZIP="$3/release.zip" -DSYMBOLS_ZIP="$3/symbols.zip" \
        -DWORK="$3/check" -DARM64="$3/build/arm64.spi" -DX64="$3/build/x64.spi" \
        -DZIP_TOOL="$zip_tool" -P "$packaging/check_dist.cmake"
}
good=$work/good
mkdir -p "$good/build" "$good/stage/arm64" "$good/stage/x64" "$good/stage-symbols/arm64" \
    "$good/stage-symbols/x64"
for arch in arm64 x64; do
    dll=$good/build/$arch.spi
    echo "$arch plug-in" >"$dll"
    echo "$arch debug" >"$dll.debug"
    sha256sum <"$dll" | cut -d' ' -f1 >"$dll.tested"
    cp "$dll" "$good/stage/$arch/gifimport.spi"
    cp "$dll.debug" "$good/stage-symbols/$arch/gifimport.spi.debug"
done
echo licence >"$good/stage/LICENSE"
echo "arm64/gifimport.spi x64/gifimport.spi LICENSE SHA256SUMS symbols.zip" \
    "arm64/gifimport.spi.debug x64/gifimport.spi.debug" >"$good/stage/INSTALL.txt"
release "$good" || error "cannot pack the stand-in release"
check "the release as packed" "" "$good"

# What the packing records (the tested DLLs, INSTALL.txt) is
# tests/packaging_refuses.cmake's: here the archive's own bytes.
bad=$work/bad
cp -r "$good" "$bad" && release "$bad" &&
    sed -i '1s/^[0-9a-f]\{8\}/00000000/' "$bad/stage/SHA256SUMS" &&
    "$zip_tool" "$bad/release.zip" 315532800 "$bad/stage" arm64/gifimport.spi \
        x64/gifimport.spi INSTALL.txt LICENSE SHA256SUMS
check "a wrong hash in SHA256SUMS" "does not match" "$bad"
rm -rf "$bad" && cp -r "$good" "$bad" && size=$(stat -c %s "$bad/release.zip") &&
    directory=$(u32 "$bad/release.zip" $((size - 6))) &&
    put32 "$bad/release.zip" 14 1 && put32 "$bad/release.zip" $((directory + 16)) 1
check "a bad CRC, the files intact" "is damaged" "$bad"

[ "$errors" -eq 0 ]
