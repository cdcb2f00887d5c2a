#!/usr/bin/env python3
"""The census of the shell's mutable globals.

    globals.py --root SRC --census FILE OBJECT...          check
    globals.py --root SRC --census FILE --write OBJECT...  write the census

Lists, with nm, the writable data each OBJECT defines with external
linkage (a global variable; an object's source is the part of its path
from `src/` on, less `.o`, relative to SRC) and checks that

- every one has a line in the census FILE, naming the source that
  defines it: a new global, or one moved, comes with a line saying so;
- it is declared (`extern`) in a header of its owner's folder;
- no other file declares it again: everyone else includes the owner's
  header;
- every line of the census is still a global of those objects.

A census line is `NAME SOURCE`, or `NAME SOURCE exempt REASON` for a
global whose declaration may stay as it is for the reason given (its
header and re-declaration problems are then only noted).

The census is written in the form the check wants with --write; read
the difference before committing it.
"""
import argparse
import os
import re
import subprocess
import sys

EXTERN = re.compile(r"\bextern\b(?!\s*\"C)([^;{}()]*(?:\([^;{}]*\)[^;{}()]*)*);", re.S)


def mutable_globals(objects):
    """name -> owning source (relative to the root) of every external
    writable data object the objects define."""
    out = subprocess.run(["nm", "--defined-only", "-A"] + objects, capture_output=True,
                         text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        path, _, rest = line.rpartition(":")
        p = rest.split()
        if len(p) != 3 or p[1] not in "BDGSV":
            continue
        if p[2].startswith("__") or "." in p[2]:
            continue  # made by the compiler or a sanitizer
        m = re.match(r"(?:.*/)?(src/.*)\.o$", path)
        if m:
            found[p[2]] = m.group(1)
    return found


def plain(name):
    """The name as source writes it (C++ names demangled, without tags)."""
    if not name.startswith("_Z"):
        return name
    out = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
    return re.sub(r"\[abi:[^]]*\]", "", out).split("::")[-1]


def declarations(root):
    """name -> files (relative to root) holding an extern declaration of
    it, in the sources under root/src, root/tests and root/bench."""
    decl = {}
    walks = (os.walk(os.path.join(root, d)) for d in ("src", "tests", "bench"))
    for top, dirs, files in (w for walk in walks for w in walk):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for f in files:
            if not f.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(top, f)
            with open(path, errors="replace") as fh:
                text = re.sub(r"//[^\n]*", "", fh.read())
            for m in EXTERN.finditer(text):
                body = re.sub(r"\[[^]]*\]", "", m.group(1))      # array bounds
                # A pointer to a function: the name is in the first parentheses.
                body = re.sub(r"\(\s*\*\s*(\w+)\s*\)\s*\([^)]*\)", r"\1", body)
                body = re.sub(r"\([^)]*\)", "", body)
                body = re.sub(r"=[^,]*", "", body)
                for part in body.split(","):
                    w = re.findall(r"[A-Za-z_]\w*", part)
                    if w:
                        decl.setdefault(w[-1], set()).add(os.path.relpath(path, root))
    return decl


def read_census(path):
    """name -> (source, exempt)"""
    census = {}
    with open(path) as f:
        for line in f:
            p = line.split("#", 1)[0].split()
            if p:
                census[p[0]] = (p[1], len(p) > 2 and p[2] == "exempt")
    return census


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True, help="the tree the objects' sources are in")
    ap.add_argument("--census", required=True)
    ap.add_argument("--write", action="store_true")
    ap.add_argument("objects", nargs="+")
    args = ap.parse_args()
    # (CTest passes a target's objects as one list, separated by ';'.)
    objects = [o for arg in args.objects for o in arg.split(";") if o]
    found = mutable_globals(objects)
    if args.write:
        with open(args.census) as f:
            lines = f.readlines()
        head = [l for l in lines if l.startswith("#")]
        kept = {l.split()[0]: l for l in lines if not l.startswith("#") and " exempt " in l}
        with open(args.census, "w") as f:
            f.writelines(head)
            for name, src in sorted(found.items(), key=lambda x: (x[1], x[0])):
                f.write(kept.get(name) if name in kept and kept[name].split()[1] == src
                        else f"{name} {src}\n")
        print(f"{len(found)} globals written to {args.census}")
        return
    census = read_census(args.census)
    decl = declarations(args.root)
    problems, notes = [], []
    for name, src in sorted(found.items()):
        folder = os.path.dirname(src)
        listed, exempt = census.get(name, (None, False))
        if not listed:
            problems.append(f"{name} ({src}) is a new global: add it to the census, or make it "
                            "static or a field of its owner's record")
        elif listed != src:
            problems.append(f"{name} is defined in {src}, the census says {listed}")
        where = decl.get(plain(name), set())
        headers = {w for w in where if w.endswith(".h") and os.path.dirname(w) == folder}
        found_here = []
        if not headers:
            found_here.append(f"{name} ({src}) is not declared in a header of {folder}/")
        for w in sorted(where - headers):
            found_here.append(f"{name} ({src}) is declared again in {w}")
        (notes if exempt else problems).extend(found_here)
        if exempt and not found_here:
            notes.append(f"{name} is declared as it should be: its exemption can go")
    for name in sorted(set(census) - set(found)):
        problems.append(f"{name} is in the census but no longer a global of {census[name][0]}")
    for n in notes:
        print("note " + n)
    for p in problems:
        print("FAIL " + p)
    print(f"{len(found)} mutable globals, {len(census)} in the census, {len(problems)} problems")
    sys.exit(1 if problems else 0)


main()
