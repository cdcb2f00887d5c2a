"""What the start-ups of the workload touch, in the order first touched.

Runs the shell under valgrind (lackey) for each start-up the file
`workload` names, maps every block of code run and every load and store
to the symbol of the binary it falls in, and returns their names.  A
compiler clone (`f.isra.0`, `f.part.0`, `f.cold`, ...) is named by the
pattern `f.*`: which clones exist depends on the compiler's version, the
function they came from does not.  The tracing sees only what the shell
itself reads and writes, not what a system call stores.
"""
import bisect
import os
import re
import shlex
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CLONE = re.compile(r"\.(?:isra|constprop|part|cold|lto_priv|localalias)(?:\.\d+)*")


def layoutname(sym):
    """The name the layout list gives a symbol: clones by pattern."""
    m = CLONE.search(sym)
    return sym[:m.start()] + ".*" if m else sym


def workload():
    """The start-ups: (argument words, whether invoked as sh)."""
    runs = []
    with open(os.path.join(HERE, "workload")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = shlex.split(line)
            as_sh = words[0] == "as-sh"
            runs.append((words[1:] if as_sh else words, as_sh))
    return runs


def symbols(binary):
    """Sorted (address, size, name, kind) of the binary's defined symbols;
    kind is 't' for code, 'd' for writable data."""
    out = subprocess.run(["nm", "-n", "-S", "--defined-only", binary],
                         capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        p = line.split()
        if len(p) != 4:
            continue
        addr, size, t, name = int(p[0], 16), int(p[1], 16), p[2].lower(), p[3]
        if t in "tw":
            syms.append((addr, size, name, "t"))
        elif t in "bd":
            syms.append((addr, size, name, "d"))
    syms.sort()
    return syms


def entry(binary):
    out = subprocess.run(["readelf", "-h", binary], capture_output=True, text=True,
                         check=True).stdout
    return int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", out).group(1), 16)


def run_traced(binary, args, as_sh, work, login):
    """The addresses touched by one start-up, in order: ('t'|'d', addr)."""
    log = os.path.join(work, "trace.log")
    argv0 = binary
    if as_sh:
        argv0 = os.path.join(work, "sh")
        if not os.path.exists(argv0):
            os.symlink(binary, argv0)
    args = [os.path.join(HERE, "script.sh") if a == "SCRIPT" else a for a in args]
    # A bare environment, and what a shell started from a login session
    # inherits: the integer SHLVL, the directory variables and the user's
    # names take paths of their own through the import of the environment,
    # and their absence others (LOGNAME made from the user id).
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8", "TERM": "dumb"}
    if login:
        env.update({"SHLVL": "1", "PWD": work, "OLDPWD": "/", "USER": "user", "LOGNAME": "user",
                    "SHELL": "/bin/sh", "MAIL": "/var/mail/user", "_": binary})
    subprocess.run(["valgrind", "--tool=lackey", "--vex-guest-chase=no",
                    "--trace-superblocks=yes", "--trace-mem=yes",
                    f"--log-file={log}", argv0] + args,
                   env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    touched = []
    with open(log) as f:
        for line in f:
            if line.startswith("SB "):
                touched.append(("t", int(line[3:], 16)))
            elif line[:3] in (" L ", " S ", " M "):
                touched.append(("d", int(line[3:].split(",")[0], 16)))
    return touched


def touched(binary):
    """The layout names of what the workload's start-ups touch, in the
    order first touched.  Needs valgrind, nm and readelf."""
    binary = os.path.abspath(binary)
    syms = symbols(binary)
    addrs = [s[0] for s in syms]
    start = entry(binary)
    order, seen = [], set()
    work = tempfile.mkdtemp(prefix="tarn-layout.")
    try:
        for login in (False, True):
            for args, as_sh in workload():
                trace = run_traced(binary, args, as_sh, work, login)
                # Where valgrind loaded the binary: the first block run at
                # the entry point's offset within a page, below the loader,
                # which valgrind puts at 0x4000000.
                base = None
                for kind, a in trace:
                    if kind == "t" and start <= a < 0x4000000 and (a - start) & 0xfff == 0:
                        base = a - start
                        break
                if base is None:
                    raise RuntimeError("could not find where the binary was loaded")
                for kind, a in trace:
                    off = a - base
                    i = bisect.bisect_right(addrs, off) - 1
                    if i < 0:
                        continue
                    saddr, size, name, skind = syms[i]
                    if skind != kind or not (saddr <= off < saddr + max(size, 1)):
                        continue
                    if "@" in name:
                        continue  # a shared library's, copied in: no section to place
                    name = layoutname(name)
                    if name not in seen:
                        seen.add(name)
                        order.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return order


def have_tools():
    return all(shutil.which(t) for t in ("valgrind", "nm", "readelf"))
