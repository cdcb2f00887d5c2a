#!/usr/bin/env python3
"""The layering check: which folders' headers each file includes.

    layering.py ROOT [RULES]

Reads every `#include "..."` of the C++ sources and headers under
ROOT/src, ROOT/tests and ROOT/bench and fails on an include of a folder's header
that the file's rule in RULES (default: layering.rules beside this
script) does not allow.  An include names a folder by its first path
element (`ked/ked.h`), or is found beside the including file (`vi.h`, or
`../ked/vi.h`, resolved); a name found in neither way (a system or
generated header) is left alone.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".cpp", ".h", ".inc", ".cc", ".hpp")


def read_rules(path):
    rules = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                where, _, folders = line.partition(":")
                rules[where.strip().rstrip("/")] = set(folders.split())
    return rules


def rule_for(rel, rules):
    best = None
    for where in rules:
        if rel == where or rel.startswith(where + "/"):
            if best is None or len(where) > len(best):
                best = where
    return rules[best] if best is not None else None


def target_folder(root, rel, name):
    """The folder under src/ whose header `name`, included by rel, is."""
    src = os.path.join(root, "src")
    beside = os.path.normpath(os.path.join(os.path.dirname(os.path.join(root, rel)), name))
    if os.path.exists(beside):
        target = os.path.relpath(beside, src)
    elif os.path.exists(os.path.join(src, name)):
        target = os.path.normpath(name)
    else:
        return None
    parts = target.split(os.sep)
    if parts[0] == ".." or len(parts) < 2:
        return None
    return parts[0]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    root = sys.argv[1]
    rules = read_rules(sys.argv[2] if len(sys.argv) == 3 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "layering.rules"))
    bad, files = [], 0
    for top in ("src", "tests", "bench"):
        for d, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for n in sorted(names):
                if not n.endswith(SOURCES):
                    continue
                path = os.path.join(d, n)
                rel = os.path.relpath(path, root)
                own = rel.split(os.sep)[1] if top == "src" and rel.count(os.sep) >= 2 else None
                allowed = rule_for(rel, rules)
                if allowed is None:
                    bad.append(f"{rel}: no rule says what it may include")
                    continue
                files += 1
                with open(path, errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    folder = target_folder(root, rel, m.group(1))
                    if folder and folder != own and folder not in allowed:
                        line = text.count("\n", 0, m.start()) + 1
                        bad.append(f"{rel}:{line}: includes {m.group(1)}, a header of src/{folder}, "
                                   "which its layer may not use")
    for b in bad:
        print("FAIL " + b)
    print(f"{files} files checked, {len(bad)} problems")
    sys.exit(1 if bad else 0)


main()
