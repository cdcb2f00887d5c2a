#!/usr/bin/env python3
"""How many commands get options from their manual page, and how fast.

Walks every man1 and man8 page on the manual path whose command is on PATH,
asks `qmanopts` for each command in one shell (timed inside the shell, so
the shell's start-up is not counted), first with an empty cache (cold: the
page is found, decompressed and parsed, and the result written to the
cache) and again with the cache the first run left (warm).  Reports the
share of pages that yield at least one option and the time per page.

    python3 bench/manpage_coverage.py [--shell build/tarn] [--failures FILE]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The shell times each look-up with the float SECONDS and prints a line
# per command: name, status, number of names, microseconds.
SCRIPT = r'''
qmodload tarn/complete || exit 1
typeset -F SECONDS
while read -r name; do
  t0=$SECONDS
  qmanopts -d descs -- $name
  st=$?
  t1=$SECONDS
  print -r -- "$name $st ${#reply} $(( (t1 - t0) * 1e6 ))"
done
'''


def manual_dirs():
    """The manual path as the manual's own tool reports it."""
    mp = shutil.which('manpath')
    if mp:
        out = subprocess.run([mp, '-q'], capture_output=True, text=True).stdout.strip()
        if out:
            return out.split(':')
    return ['/usr/local/share/man', '/usr/share/man']


def page_name(fname):
    for ext in ('.gz', '.xz', '.bz2', '.zst', '.Z', '.lz'):
        if fname.endswith(ext):
            fname = fname[:-len(ext)]
            break
    dot = fname.rfind('.')
    return fname[:dot] if dot > 0 else None


def commands():
    names = []
    seen = set()
    for d in manual_dirs():
        for sect in ('1', '8'):
            sd = os.path.join(d, 'man' + sect)
            try:
                files = sorted(os.listdir(sd))
            except OSError:
                continue
            for f in files:
                n = page_name(f)
                if n and n not in seen and shutil.which(n):
                    seen.add(n)
                    names.append(n)
    return names


def measure(shell, names, cache):
    with tempfile.NamedTemporaryFile('w', delete=False) as f:
        f.write('\n'.join(names) + '\n')
        listfile = f.name
    env = dict(os.environ, XDG_CACHE_HOME=cache, LC_ALL='C')
    script = SCRIPT.replace('done\n', 'done < ' + listfile + '\n')
    p = subprocess.run([shell, '-f', '-c', script], capture_output=True, text=True, env=env)
    os.unlink(listfile)
    if p.returncode != 0 and not p.stdout:
        sys.exit('manpage_coverage: the shell failed: ' + p.stderr)
    res = {}
    for line in p.stdout.splitlines():
        name, st, n, us = line.split(' ')
        res[name] = (int(st), int(n), float(us))
    return res


def summary(label, res):
    t = sorted(v[2] for v in res.values())
    if not t:
        return
    p95 = t[min(len(t) - 1, int(len(t) * 0.95))]
    print('| %-5s | %9.0f | %9.0f | %9.0f | %9.0f |' % (label, statistics.mean(t), statistics.median(t), p95, t[-1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--shell', default=os.path.join(HERE, '..', 'build', 'tarn'))
    ap.add_argument('--failures', help='write the commands without options to this file')
    args = ap.parse_args()
    names = commands()
    if not names:
        sys.exit('manpage_coverage: no manual pages of commands on PATH')
    with tempfile.TemporaryDirectory() as cache:
        cold = measure(args.shell, names, cache)
        warm = measure(args.shell, names, cache)
    found = [n for n in names if cold.get(n, (1, 0, 0))[0] == 0]
    print('pages of commands on PATH: %d' % len(names))
    print('with at least one option:  %d (%.1f %%)' % (len(found), 100.0 * len(found) / len(names)))
    same = sum(1 for n in names if cold.get(n, (0, 0))[:2] == warm.get(n, (0, 0))[:2])
    print('same result warm as cold:  %d of %d' % (same, len(names)))
    print()
    print('| cache | mean (us) | median    | 95th pct  | max       |')
    print('|-------|-----------|-----------|-----------|-----------|')
    summary('cold', cold)
    summary('warm', warm)
    print()
    for label, res in (('cold', cold), ('warm', warm)):
        slow = sorted(((v[2], n) for n, v in res.items()), reverse=True)[:5]
        print('slowest %s: ' % label + ', '.join('%s %.2f ms' % (n, us / 1000) for us, n in slow))
    if 'ls' in names:
        env = dict(os.environ, LC_ALL='C')
        p = subprocess.run([args.shell, '-f', '-c',
                            'qmodload tarn/complete; qmanopts -d d -A h ls; '
                            'for i in {1..$#reply}; [[ $reply[i] == --color ]] && '
                            'print -r -- "$reply[i]$h[i] -- $d[i]"'],
                           capture_output=True, text=True, env=env)
        print('ls: ' + (p.stdout.strip() or 'no --color'))
    if args.failures:
        with open(args.failures, 'w') as f:
            for n in names:
                if n not in found:
                    f.write(n + '\n')


if __name__ == '__main__':
    main()
