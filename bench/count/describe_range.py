#!/usr/bin/env python3
# describe_range.py ARCH START END < DISASSEMBLY: the description of a traced
# range that gifimport_cycle_model reads (see cycle_model.cpp), from
# `llvm-objdump -d` of the range with its raw bytes. ARCH is aarch64 or
# x86-64; START and END hexadecimal, END excluded.
#
# Each instruction's text is made one that llvm-mca assembles on its own:
# the symbol notes and comments go, and an address operand (a branch's or
# call's target, an adr/adrp or literal load's address) becomes the label
# "1f", which the model puts right after the instruction.
import re
import sys

arch, start, end = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)
if arch not in ('aarch64', 'x86-64'):
    sys.exit('describe_range.py: ARCH is aarch64 or x86-64')
comment = '//' if arch == 'aarch64' else '#'
# An x86-64 instruction of 10 bytes fills llvm-objdump's column of bytes,
# and a tab rather than a space follows its last.
line_re = re.compile(r'^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2}[ \t])+|[0-9a-f]{8}\s)\s*(\S+)\s*(.*)$')
print('range %x %x' % (start, end))
seen = 0
for line in sys.stdin:
    m = line_re.match(line.rstrip('\n'))
    if not m:
        continue
    at = int(m.group(1), 16)
    if at < start or at >= end:
        continue
    size = 4 if arch == 'aarch64' else len(m.group(2).split())
    mnemonic, operands = m.group(3), m.group(4)
    operands = re.sub(r'\s*<[^>]*>', '', operands)
    operands = operands.split(comment)[0].strip()
    if arch == 'aarch64':
        conditional = mnemonic.startswith('b.') or mnemonic in ('cbz', 'cbnz', 'tbz', 'tbnz')
    else:
        conditional = (mnemonic.startswith('j') and not mnemonic.startswith('jmp')) or \
            mnemonic.startswith('loop')
    target = '-'
    labelled = False
    last = re.search(r'(^|,\s*)0x([0-9a-f]+)$', operands)
    if last:
        target = last.group(2)
        operands = operands[:last.start()] + last.group(1) + '1f'
        labelled = True
    kind = 'c' if conditional else ('l' if labelled else 'o')
    if conditional and target == '-':
        sys.exit('describe_range.py: a conditional branch without a target at %x' % at)
    text = mnemonic + ('\t' + operands if operands else '')
    print('%x %d %s %s\t%s' % (at, size, kind, target, text))
    seen += 1
if seen == 0:
    sys.exit('describe_range.py: no instruction in the range')
