#!/usr/bin/env python3
# lzw_codes.py FILE: "codes C dictionary_codes D" of the first image's LZW
# data, clear and end codes included in C: the divisor of the per-code
# figures of bench/count/count.sh loop.
import struct
import sys

b = open(sys.argv[1], 'rb').read()
flags = b[10]
p = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
while b[p] == 0x21:  # extensions
    p += 2
    while b[p]:
        p += b[p] + 1
    p += 1
assert b[p] == 0x2C, 'no image descriptor'
fflags = b[p + 9]
p += 10 + (3 * (2 << (fflags & 7)) if fflags & 0x80 else 0)
min_code_size = b[p]
p += 1
data = bytearray()
while p < len(b) and b[p]:
    data += b[p + 1:p + 1 + b[p]]
    p += b[p] + 1
bit_count = len(data) * 8
data += bytes(4)
clear = 1 << min_code_size
pos, width, next_code, previous = 0, min_code_size + 1, clear + 2, None
codes = dictionary_codes = 0
while pos + width <= bit_count:
    i = pos >> 3
    code = (int.from_bytes(data[i:i + 3], 'little') >> (pos & 7)) & ((1 << width) - 1)
    pos += width
    codes += 1
    if code == clear:
        width, next_code, previous = min_code_size + 1, clear + 2, None
        continue
    if code == clear + 1:
        break
    if code >= clear + 2:
        dictionary_codes += 1
    if previous is not None and next_code < 4096:
        next_code += 1
        if next_code == 1 << width and width < 12:
            width += 1
    previous = code
print('codes', codes, 'dictionary_codes', dictionary_codes)
