#!/usr/bin/env python3
# mca_cycles.py < LLVM-MCA OUTPUT: "regions R instructions I cycles C late L"
# of an llvm-mca run with --timeline over the regions gifimport_cycle_model
# writes. A region's cycles run from its first dispatch to the cycle its
# last instruction has executed (the timeline's E): for an interval that is
# the mispredicted branch that ends it, whose execution starts the core's
# refill while older work still drains. A region whose last instruction
# executes past the timeline's limit (--timeline-max-cycles, which keeps a
# long region's timeline small) counts its total cycles instead; L counts
# those.
import re
import sys

region_head = re.compile(r'^\[\d+\] Code Region')
row = re.compile(r'^\[0,(\d+)\]\s')
regions = instructions = cycles = late = 0


def close(size, total, rows):
    global regions, instructions, cycles, late
    if size is None or total is None:
        return
    executed = rows.get(size - 1, '').find('E')
    if executed >= 0:
        cycles += executed + 1
    else:
        cycles += total
        late += 1
    regions += 1
    instructions += size


size = total = None
rows = {}
for line in sys.stdin:
    if region_head.match(line):
        close(size, total, rows)
        size = total = None
        rows = {}
        continue
    m = row.match(line)
    if m:
        rows[int(m.group(1))] = line[10:]
    elif size is None and line.startswith('Instructions:'):
        size = int(line.split()[1])
    elif total is None and line.startswith('Total Cycles:'):
        total = int(line.split()[2])
close(size, total, rows)
if regions == 0:
    sys.exit('mca_cycles.py: no region in the output')
print('regions %d instructions %d cycles %d late %d' % (regions, instructions, cycles, late))
