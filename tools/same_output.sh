#!/usr/bin/env bash
# same_output.sh REV [FILE...]: whether the work tree decodes every file as
# REV does. Builds REV (in a temporary worktree) and the work tree, Linux
# plug-in and spihost without tests, and runs `spihost decode` of each on
#  - the bench corpus (build-bench/corpus, made by bench/make_bench_corpus.sh
#    when missing),
#  - the fuzz replay inputs (tests/data/fuzz/*/*) and the encoder files
#    (tests/data/encoders/*.gif),
#  - each LZW fuzz input wrapped in GIFs of 2, 16 and 256 colours,
#    sequential and interlaced, so that the decoder's windows at 1, 4 and 8
#    bits take the same codes,
#  - and the FILEs given.
# A file differs when the exit code, the messages or the BMP bytes do; each
# is named, and the exit status is 1 when any differs. For a change that
# must not change output: a refactoring, or a faster loop.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
gifimport_top=$top
. tools/settings.sh
if [ $# -lt 1 ]; then
    echo "usage: tools/same_output.sh REV [FILE...]" >&2
    exit 2
fi
rev=$(git rev-parse --verify "$1^{commit}")
shift
scratch=$(mktemp -d)
cleanup() {
    git worktree remove --force "$scratch/rev" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

build() {  # source-dir build-dir
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF >/dev/null
    cmake --build "$2" -j "$gifimport_jobs" --target spihost gifimport >/dev/null
}
git worktree add --quiet --detach "$scratch/rev" "$rev"
build "$scratch/rev" "$scratch/rev-build"
build "$top" "$top/build-same-output"

corpus=build-bench/corpus
if [ ! -f "$corpus/scale_photo256_4096x3072.gif" ]; then
    sh bench/make_bench_corpus.sh "$corpus"
fi
mkdir "$scratch/lzw"
python3 - tests/data/fuzz/lzw_fuzzer "$scratch/lzw" <<'EOF'
import math, os, struct, sys
source, target = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(source)):
    raw = open(os.path.join(source, name), 'rb').read()
    if len(raw) < 3:
        continue
    # The fuzzer's input: the pixel count (2 bytes), then the image data.
    count = max(1, raw[0] | raw[1] << 8)
    width = math.isqrt(count - 1) + 1
    height = -(-count // width)
    for bits in (1, 4, 8):
        for interlaced in (False, True):
            gif = b'GIF89a' + struct.pack('<HHBBB', width, height, 0x80 | (bits - 1), 0, 0)
            gif += bytes(i * 37 & 255 for i in range(3 << bits))
            gif += b',' + struct.pack('<HHHHB', 0, 0, width, height, 0x40 if interlaced else 0)
            gif += raw[2:] + b';'
            path = os.path.join(target, '%s_%d%s.gif' % (name, bits, 'i' if interlaced else ''))
            open(path, 'wb').write(gif)
EOF

# decode BUILD FILE: the exit code, the messages and the BMP's hash.
decode() {
    rm -f "$scratch/out.bmp"
    local code=0
    "$1/bin/spihost" --plugin "$1/bin/gifimport.so" decode "$2" "$scratch/out.bmp" \
        >"$scratch/messages" 2>&1 || code=$?
    echo "exit $code"
    cat "$scratch/messages"
    if [ -f "$scratch/out.bmp" ]; then sha256sum <"$scratch/out.bmp"; fi
}

files=0 differ=0 bitmaps=0
for file in "$corpus"/*.gif tests/data/fuzz/*/* tests/data/encoders/*.gif "$scratch/lzw"/* "$@"; do
    case $file in */README.md) continue ;; esac
    files=$((files + 1))
    before=$(decode "$scratch/rev-build" "$file")
    after=$(decode "$top/build-same-output" "$file")
    [ -f "$scratch/out.bmp" ] && bitmaps=$((bitmaps + 1))
    if [ "$before" != "$after" ]; then
        differ=$((differ + 1))
        echo "differs: $file"
        diff <(echo "$before") <(echo "$after") || true
    fi
done
echo "$files files decoded ($bitmaps to a bitmap) by ${rev:0:7} and the work tree: $differ differ"
[ "$differ" -eq 0 ]
