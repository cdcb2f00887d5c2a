#!/usr/bin/env python3
"""Record the start-up layout list (startup.list beside this file).

A shell is started far more often than it runs long.  The code and data a
start-up touches are spread over the whole binary by default, so every
start-up faults in (and maps, by the kernel's fault-around) many windows of
text and pages of data it barely uses.  This records, under valgrind, what
the start-ups of `workload` touch, in the order first touched, and writes
their names one a line; cmake/StartupLayout.cmake makes the linker place
them first, side by side.

    python3 tools/startup-layout/record.py              # from build/tarn
    python3 tools/startup-layout/record.py --tarn PATH --out FILE

Record from a release build without PGO: the test startup.layout compares
a traced start-up of such a build with the list and fails when they differ.
"""
import argparse
import os
import sys

import starttrace as trace

ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
ap.add_argument("--tarn", default="build/tarn")
ap.add_argument("--out", default=os.path.join(trace.HERE, "startup.list"))
args = ap.parse_args()
if not trace.have_tools():
    sys.exit("valgrind, nm and readelf are needed")
names = trace.touched(args.tarn)
with open(args.out, "w") as f:
    f.write("\n".join(names) + "\n")
print(f"{len(names)} names written to {os.path.relpath(args.out)}")
