#!/usr/bin/env python3
"""Check a release binary's start-up layout against a traced start-up.

    check.py TARN LIST OBJECT... [--relr]

Traces the start-ups of `workload` (starttrace.py) and compares what they
touch with what LIST, the layout list the binary was linked with, holds:

- every function and object of the shell's own (those the OBJECTs define)
  that a start-up touches is named in LIST, and lies in the sections the
  layout puts first (.text/.data/.bss.tarnstart);
- every name in LIST is still touched by a start-up (else it is gone,
  renamed, or no longer run at start-up);
- with --relr, the binary's relative relocations are packed.

A difference means the list wants recording again
(tools/startup-layout/record.py).  Exit 77 (skipped) without valgrind.
"""
import re
import subprocess
import sys

import starttrace

STARTS = (".text.tarnstart", ".data.tarnstart", ".bss.tarnstart")


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def own_names(objects):
    """Layout names of the code and data the shell's own objects define."""
    names = set()
    for line in run(["nm", "--defined-only"] + objects).splitlines():
        p = line.split()
        if len(p) == 3 and p[1].lower() in "tbdw":
            names.add(starttrace.layoutname(p[2]))
    return names


def placement(binary):
    """Layout name -> the sections its symbols lie in."""
    sections = run(["readelf", "-SW", binary])
    index = {}
    for line in sections.splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            index[m.group(1)] = m.group(2)
    where = {}
    for line in run(["readelf", "-sW", binary]).splitlines():
        p = line.split()
        if len(p) >= 8 and p[3] in ("FUNC", "OBJECT"):
            where.setdefault(starttrace.layoutname(p[7]), set()).add(index.get(p[6], p[6]))
    return sections, where


def report(what, names):
    if names:
        shown = " ".join(sorted(names)[:8]) + (" ..." if len(names) > 8 else "")
        print(f"FAIL {len(names)} {what}: {shown}")
    return bool(names)


def main():
    args = sys.argv[1:]
    relr = "--relr" in args
    args = [a for a in args if a != "--relr"]
    if len(args) < 3:
        sys.exit(__doc__)
    binary, listfile = args[0], args[1]
    objects = [o for arg in args[2:] for o in arg.split(";") if o]
    if not starttrace.have_tools():
        print("valgrind, nm or readelf missing: not checked")
        sys.exit(77)
    with open(listfile) as f:
        listed = [line.strip() for line in f if line.strip()]
    sections, where = placement(binary)
    failed = False
    for name in STARTS + ((".relr.dyn",) if relr else ()):
        if name not in sections:
            print(f"FAIL no section {name} in {binary}")
            failed = True
    touched = starttrace.touched(binary)
    own = own_names(objects)
    ours = [n for n in touched if n in own]
    failed |= report("functions and objects a start-up touches are not in the list",
                     set(ours) - set(listed))
    failed |= report("names in the list are not touched by a start-up",
                     set(listed) - set(touched))
    # (Read-only once relocated, .data.rel.ro is left where it is; the
    # objects every command writes are put in .data on purpose, TARN_HOT.)
    failed |= report("of the shell's own that a start-up touches lie in the ordinary sections",
                     {n for n in ours if n in listed and where.get(n, set()) & {".text", ".bss"}})
    print(f"{len(touched)} names touched, {len(ours)} of them the shell's own; {len(listed)} listed")
    if failed:
        print("record the list again: python3 tools/startup-layout/record.py --tarn " + binary)
    sys.exit(1 if failed else 0)


main()
