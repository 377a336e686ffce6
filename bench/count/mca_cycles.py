#!/usr/bin/env python3
# mca_cycles.py < LLVM-MCA OUTPUT: "regions R instructions I cycles C" of an
# llvm-mca run with --timeline --timeline-max-cycles=0 over the regions
# gifimport_cycle_model writes. A region's cycles run from its first
# dispatch to the cycle its last instruction has executed (the timeline's
# E): for an interval that is the mispredicted branch that ends it, whose
# execution starts the core's refill while older work still drains.
import re
import sys

row = re.compile(r'^\[\d+,\d+\]\s')
regions = instructions = cycles = 0
last = None
in_timeline = False
for line in sys.stdin:
    if line.startswith('Timeline view:'):
        in_timeline = True
        last = None
        continue
    if in_timeline:
        if row.match(line):
            last = line
            instructions += 1
        elif last is not None and not line.strip():
            executed = line_cycles = last[10:].find('E')
            if executed < 0:
                sys.exit('mca_cycles.py: a timeline row without its execution: ' + last.rstrip())
            cycles += executed + 1
            regions += 1
            in_timeline = False
if regions == 0:
    sys.exit('mca_cycles.py: no timeline in the output')
print('regions %d instructions %d cycles %d' % (regions, instructions, cycles))
