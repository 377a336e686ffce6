#!/bin/sh
# make_bench_corpus.sh DIR
#
# Writes the GIF decode-speed benchmark corpus into DIR: single-image GIFs
# made only with ImageMagick's convert (and Python for the noise bytes and the
# summary). The output is deterministic: fixed seeds, and ImageMagick limited
# to one thread so quantisation and dithering do not depend on scheduling.
# Needs: imagemagick (convert), python3.
set -eu

DIR=${1:?usage: make_bench_corpus.sh DIR}
mkdir -p "$DIR"
export MAGICK_THREAD_LIMIT=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

W=4096 H=2304  # 9.4 megapixels: over 8 MP by either definition (10^6 or 2^20)

# Photo-like source: a smooth colour plasma with a detailed drawing multiplied
# in, so there are both gradients and sharp edges.
convert -seed 1 -size 2048x1152 plasma:fractal -resize "${W}x${H}!" \
  \( wizard: -resize "x$H" \) -gravity center -compose Multiply -composite \
  -depth 8 "$tmp/photo.miff"

# 256 colours, Floyd-Steinberg: the common "photo saved as GIF" case.
convert "$tmp/photo.miff" -dither FloydSteinberg -colors 256 \
  "$DIR/photo256_dither_${W}x${H}.gif"
# The same pixels, interlaced (four passes).
convert "$tmp/photo.miff" -dither FloydSteinberg -colors 256 -interlace GIF \
  "$DIR/photo256_dither_interlaced_${W}x${H}.gif"
# 256 colours without dithering: posterised, longer LZW strings.
convert "$tmp/photo.miff" +dither -colors 256 \
  "$DIR/photo256_nodither_${W}x${H}.gif"
# 16 colours (4-bit table, LZW minimum code size 4).
convert "$tmp/photo.miff" -dither FloydSteinberg -colors 16 \
  "$DIR/photo16_dither_${W}x${H}.gif"
# 2 colours (1-bit table, LZW minimum code size 2), dithered black and white.
convert "$tmp/photo.miff" -colorspace Gray -auto-level \
  -dither FloydSteinberg -monochrome "$DIR/photo2_dither_${W}x${H}.gif"

# Flat graphics: the logo enlarged by pixel replication keeps big uniform
# areas and its own palette, so LZW strings run long.
convert logo: -sample 640% "$DIR/flat_logo_4096x3072.gif"

# Worst case for LZW: uniformly random 8-bit indices (256 grey levels).
# "+dither -colors 256" keeps all 256 levels; without it the GIF writer's
# own reduction merges them to 64.
python3 -c 'import hashlib, sys; sys.stdout.buffer.write(hashlib.shake_256(b"gif-bench-noise").digest(2048 * 2048))' \
  | convert -size 2048x2048 -depth 8 gray:- +dither -colors 256 \
    "$DIR/noise256_2048x2048.gif"

# Medium photo-like image, about 1 megapixel.
convert -seed 2 -size 1152x864 plasma:fractal \
  \( wizard: -resize x864 \) -gravity center -compose Multiply -composite \
  -dither FloydSteinberg -colors 256 "$DIR/photo256_dither_1152x864.gif"

# Scaling: one photo-like picture at 1, 4 and 12.6 megapixels, so that the
# time per pixel can be compared across sizes on the same content.
convert -seed 3 -size 2048x1536 plasma:fractal -resize "4096x3072!" \
  \( wizard: -resize x3072 \) -gravity center -compose Multiply -composite \
  -depth 8 "$tmp/scale.miff"
for size in 1152x864 2304x1728 4096x3072; do
  convert "$tmp/scale.miff" -resize "$size!" -dither FloydSteinberg -colors 256 \
    "$DIR/scale_photo256_$size.gif"
done

# Tiny image: per-call overhead dominates.
convert rose: -dither FloydSteinberg -colors 256 "$DIR/rose256_70x46.gif"

# Summary from the files' own headers: the first image descriptor's size,
# the colour table in force, LZW minimum code size and interlace flag.
python3 - "$DIR" <<'EOF'
import os, struct, sys

def info(path):
    b = open(path, 'rb').read()
    w, h, flags = struct.unpack_from('<HHB', b, 6)
    gct = 2 << (flags & 7) if flags & 0x80 else 0
    p = 13 + 3 * gct
    while b[p] == 0x21:  # skip extensions
        p += 2
        while b[p]:
            p += b[p] + 1
        p += 1
    assert b[p] == 0x2C, path
    fw, fh, fflags = struct.unpack_from('<HHB', b, p + 5)
    lct = 2 << (fflags & 7) if fflags & 0x80 else 0
    p += 10 + 3 * lct
    return w, h, fw, fh, lct or gct, b[p], bool(fflags & 0x40), len(b)

print('%-42s %11s %7s %7s %4s %5s %10s' % ('file', 'WxH', 'MPix', 'colours', 'lzw', 'intl', 'bytes'))
for name in sorted(os.listdir(sys.argv[1])):
    if not name.endswith('.gif'):
        continue
    w, h, fw, fh, ncol, mcs, il, size = info(os.path.join(sys.argv[1], name))
    print('%-42s %11s %7.3f %7d %4d %5s %10d' % (name, '%dx%d' % (w, h), w * h / 1e6, ncol, mcs, 'yes' if il else 'no', size))
EOF
