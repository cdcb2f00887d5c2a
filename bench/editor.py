#!/usr/bin/env python3
"""The line editor against bash with readline, in the same run.

  start     an interactive shell on a terminal starting, drawing its first
            prompt, reading "exit" and leaving (the editor is loaded);
            also `-i -c exit` as the issue's plain start-up case
  latency   200 keys typed one at a time on a pseudo-terminal, each waited
            for until its echo comes back: the median and total
  typing    the same 200 keys sent one by one into a tmux pane, timed until
            the pane shows the whole line
  paste     100 000 characters pasted into a tmux pane as one command line,
            timed until the command after it has printed

Neither shell reads a startup file; both get the same prompt.

With --suggest, the line's decorations instead: tarn with the options
suggest and highlight both off, tarn with both on, and bash, each with the
same history of --history entries (and tarn again with --big entries):

  echo      realistic commands typed one key at a time at 50 keys a
            second, each key timed until its echo (median and 95th
            percentile), and the shell's processor time for each key
  miss      keys that leave no history entry to suggest, so that every
            key searches the whole history (and the default completion)
  long      keys typed at the end of a 500-character line of nested
            substitutions, which is highlighted again for each
  paste     1 000 lines pasted into one buffer in a tmux pane (newlines
            quoted), timed until the command line has run and printed

    python3 bench/editor.py [--tarn build/tarn] [--reps 5] [--paste 100000]
    python3 bench/editor.py --suggest [--history 100000] [--big 1000000]
"""
import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROMPT = 'P> '


def shells(tarn):
    env = dict(os.environ, TERM='xterm', PS1=PROMPT, LC_ALL='C.UTF-8', LANG='C.UTF-8')
    env.pop('PROMPT_COMMAND', None)
    return [('tarn', [tarn, '-f', '-i'], env),
            ('bash', ['bash', '--norc', '--noprofile', '-i'], env)]


def read_until(fd, want, deadline):
    buf = b''
    while want not in buf:
        left = deadline - time.perf_counter()
        if left <= 0:
            raise RuntimeError('timed out waiting for %r; got %r' % (want, buf[-200:]))
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
    return buf


def spawn(argv, env, home):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        env = dict(env, HOME=home)
        os.execvpe(argv[0], argv, env)
    return pid, fd


def finish(pid, fd):
    try:
        os.close(fd)
    except OSError:
        pass
    os.waitpid(pid, 0)


def start_time(argv, env, home, reps):
    ts = []
    for _ in range(reps):
        t0 = time.perf_counter()
        pid, fd = spawn(argv, env, home)
        read_until(fd, PROMPT.encode(), t0 + 20)
        os.write(fd, b'exit\r')
        try:
            read_until(fd, b'\0never', time.perf_counter() + 20)
        except RuntimeError:
            pass
        os.waitpid(pid, 0)
        ts.append(time.perf_counter() - t0)
        os.close(fd)
    return statistics.median(ts)


def start_c_time(argv, env, home, reps):
    ts = []
    for _ in range(reps):
        t0 = time.perf_counter()
        pid, fd = spawn(argv + ['-c', 'exit'], env, home)
        try:
            read_until(fd, b'\0never', time.perf_counter() + 20)
        except RuntimeError:
            pass
        os.waitpid(pid, 0)
        ts.append(time.perf_counter() - t0)
        os.close(fd)
    return statistics.median(ts)


def latency(argv, env, home, nkeys=200):
    pid, fd = spawn(argv, env, home)
    read_until(fd, PROMPT.encode(), time.perf_counter() + 20)
    time.sleep(0.2)
    read_until(fd, b'', time.perf_counter() + 1)
    keys = ('abcdefghij' * (nkeys // 10 + 1))[:nkeys]
    lat = []
    t_all = time.perf_counter()
    for c in keys:
        t0 = time.perf_counter()
        os.write(fd, c.encode())
        read_until(fd, c.encode(), t0 + 10)
        lat.append(time.perf_counter() - t0)
    total = time.perf_counter() - t_all
    os.write(fd, b'\x15exit\r')
    finish(pid, fd)
    return statistics.median(lat), total


class Tmux:
    n = 0

    def __init__(self, argv, env, home):
        # A fresh socket each time: a server being killed may still hold the old one.
        Tmux.n += 1
        self.sock = os.path.join(home, 'tmux%d.sock' % Tmux.n)
        self.env = dict(env, HOME=home)
        cmd = ' '.join("'%s'" % a for a in argv)
        self.tm('new-session', '-d', '-x', '200', '-y', '50', 'env', 'PS1=' + PROMPT, 'HOME=' + home,
                'sh', '-c', 'cd ~ && exec ' + cmd)
        self.wait(lambda t: PROMPT.rstrip() in t, 20)

    def tm(self, *args, capture=False):
        r = subprocess.run(['tmux', '-S', self.sock, '-f', '/dev/null'] + list(args), env=self.env,
                           stdout=subprocess.PIPE if capture else subprocess.DEVNULL, check=True)
        return r.stdout.decode('utf-8', 'replace') if capture else None

    def text(self):
        return self.tm('capture-pane', '-p', '-J', '-S', '-', capture=True)

    def wait(self, cond, secs):
        deadline = time.perf_counter() + secs
        while True:
            t = self.text()
            if cond(t):
                return
            if time.perf_counter() > deadline:
                raise RuntimeError('tmux pane never got there:\n' + t[-500:])
            time.sleep(0.005)

    def close(self):
        subprocess.run(['tmux', '-S', self.sock, 'kill-server'], env=self.env,
                       stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def typing(argv, env, home, nkeys=200):
    t = Tmux(argv, env, home)
    try:
        keys = ('klmnopqrst' * (nkeys // 10 + 1))[:nkeys]
        t0 = time.perf_counter()
        # One client call carrying 200 separate key commands: the pane
        # gets the keys one at a time without a tmux start-up between them.
        cmds = []
        for c in keys:
            cmds += ['send-keys', '-l', c, ';']
        t.tm(*cmds[:-1])
        t.wait(lambda s: keys in s.replace('\n', ''), 30)
        return time.perf_counter() - t0
    finally:
        t.close()


def paste(argv, env, home, n):
    t = Tmux(argv, env, home)
    try:
        path = os.path.join(home, 'paste.txt')
        with open(path, 'w') as f:
            f.write(': ' + 'p' * n + '\recho DO""NE\r')
        t.tm('load-buffer', path)
        t0 = time.perf_counter()
        t.tm('paste-buffer')
        t.wait(lambda s: '\nDONE' in s, 600)
        return time.perf_counter() - t0
    finally:
        t.close()


# ---- suggestions and highlighting ----

def make_history(path, n):
    import random
    rnd = random.Random(1)
    words = ["ls", "cd", "git", "make", "grep", "vi", "cat", "echo", "ssh", "find", "sed", "awk"]
    args = ["-la", "src", "build", "status", "commit -m fix", "-rn TODO .", "README.md",
            "/etc/hosts", "host1", ". -name '*.c'", "s/a/b/g file", "'{print $1}' log"]
    with open(path, "w") as f:
        for i in range(n):
            f.write(f"{rnd.choice(words)} {rnd.choice(args)} {i}\n")


def decor_shells(tarn, work, entries, master):
    """tarn with both options off, with both on, and bash, each in a home
    of its own holding a copy of the history file."""
    out = []
    for name, extra in (('tarn off', ''), ('tarn on', 'setopt suggest highlight\n')):
        home = os.path.join(work, name.replace(' ', '-'))
        os.mkdir(home)
        shutil.copy(master, os.path.join(home, 'h'))
        with open(os.path.join(home, '.tarnrc'), 'w') as f:
            f.write('HISTFILE=~/h HISTSIZE=%d SAVEHIST=%d\n%s' % (entries, entries, extra))
        env = dict(os.environ, TERM='xterm-256color', PS1=PROMPT, LC_ALL='C.UTF-8', LANG='C.UTF-8')
        out.append((name, [tarn, '-i'], env, home))
    if shutil.which('bash'):
        home = os.path.join(work, 'bash')
        os.mkdir(home)
        shutil.copy(master, os.path.join(home, 'h'))
        env = dict(os.environ, TERM='xterm-256color', PS1=PROMPT, LC_ALL='C.UTF-8', LANG='C.UTF-8',
                   HISTFILE=os.path.join(home, 'h'), HISTSIZE=str(entries), HISTFILESIZE=str(entries))
        env.pop('PROMPT_COMMAND', None)
        out.append(('bash', ['bash', '--norc', '--noprofile', '-i'], env, home))
    return out


def drain(fd, secs=0.05):
    end = time.perf_counter() + secs
    while True:
        r, _, _ = select.select([fd], [], [], max(0, end - time.perf_counter()))
        if not r:
            return
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def cputime(pid):
    """The processor time of all a process's threads so far (ns), which a
    busy machine changes far less than it changes latencies."""
    total = 0
    for t in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/schedstat' % (pid, t)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def key_times(argv, env, home, lines, prefix='', cpu=None):
    """Each line typed a key at a time after prefix (sent whole), every key
    timed until its echo; the line is then killed.  With cpu a list, the
    shell's processor time per key typed is added to it."""
    pid, fd = spawn(argv, env, home)
    read_until(fd, PROMPT.encode(), time.perf_counter() + 120)
    drain(fd, 0.3)
    lat = []
    c0 = cputime(pid)
    for text in lines:
        if prefix:
            os.write(fd, prefix.encode())
            read_until(fd, prefix[-6:].encode(), time.perf_counter() + 20)
            drain(fd, 0.05)
        for c in text:
            t0 = time.perf_counter()
            os.write(fd, c.encode())
            read_until(fd, c.encode(), t0 + 10)
            lat.append(time.perf_counter() - t0)
            # The next key comes at a fast typist's pace, 50 keys a second:
            # what follows the echo (the line drawn again in its colours,
            # with its suggestion) is taken in meanwhile.
            drain(fd, max(0.002, t0 + 0.02 - time.perf_counter()))
        os.write(fd, b'\x15')
        drain(fd, 0.05)
    if cpu is not None:
        cpu.append((cputime(pid) - c0) / 1e9 / len(lat))
    os.write(fd, b'\x15exit\r')
    finish(pid, fd)
    return lat


def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(len(v) * p))]


# A line of 500 characters with substitutions four deep.
LONG = ('echo "$(ls "$(dirname "$(readlink -f "${HOME:-/tmp}")")" | grep -v "$(printf %s x)")" '
        "$((1 + $(wc -l < /etc/hosts) * 2)) <(sort /etc/hosts) 'quoted text' ${PATH//:/ } ")
LONG = (LONG * 3)[:500]


def paste_lines(argv, env, home, n):
    """n lines pasted into one buffer (each newline quoted with ^V, as
    a terminal without bracketed paste needs), then run as one command
    line: timed until the command has printed."""
    t = Tmux(argv, env, home)
    try:
        path = os.path.join(home, 'paste.txt')
        with open(path, 'w') as f:
            for i in range(n):
                f.write(': pasted line %d with "some" $words\x16\n' % i)
            f.write('echo DO""NE\r')
        t.tm('load-buffer', path)
        t0 = time.perf_counter()
        t.tm('paste-buffer', '-r')
        t.wait(lambda s: '\nDONE' in s, 600)
        return time.perf_counter() - t0
    finally:
        t.close()


def suggest_bench(args, tarn):
    work = tempfile.mkdtemp(prefix='bench-sugg-')
    try:
        commands = ['git status', 'ls -la src', 'make test', 'grep -rn TODO .', 'cat README.md',
                    'find . -name x', 'echo hello world', 'cd build']
        misses = ['zq' + 'xwvutsrqpo'[:8 - i] for i in range(6)]
        for entries in (args.history, args.big):
            if not entries:
                continue
            master = os.path.join(work, 'master%d' % entries)
            make_history(master, entries)
            sub = os.path.join(work, str(entries))
            os.mkdir(sub)
            rows = {}
            for name, argv, env, home in decor_shells(tarn, sub, entries, master):
                if entries == args.big and name == 'bash':
                    continue
                r = {}
                echo, miss, long = [], [], []
                ecpu, mcpu, lcpu = [], [], []
                for _ in range(args.reps):
                    echo += key_times(argv, env, home, commands, cpu=ecpu)
                    miss += key_times(argv, env, home, misses, cpu=mcpu)
                    long += key_times(argv, env, home, ['abcdefghij'], prefix=LONG, cpu=lcpu)
                r['echo p50'], r['echo p95'] = statistics.median(echo), pct(echo, 0.95)
                r['echo cpu/key'] = statistics.median(ecpu)
                r['miss p50'], r['miss p95'] = statistics.median(miss), pct(miss, 0.95)
                r['miss cpu/key'] = statistics.median(mcpu)
                r['long line p50'] = statistics.median(long)
                r['long line cpu/key'] = statistics.median(lcpu)
                if entries == args.history:
                    r['paste 1000 lines'] = statistics.median(
                        paste_lines(argv, env, home, 1000) for _ in range(max(1, args.reps // 2)))
                rows[name] = r
            names = list(rows)
            print('\n%d history entries (ms; ratios to tarn off)' % entries)
            print('| case | ' + ' | '.join(names) + ' | on/off |')
            print('| --- |' + ' --- |' * (len(names) + 1))
            for case in rows['tarn off']:
                vals = ' | '.join('%.2f' % (rows[n][case] * 1000) for n in names)
                print('| %s | %s | %.2f |' % (case, vals, rows['tarn on'][case] / rows['tarn off'][case]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarn', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'tarn'))
    ap.add_argument('--reps', type=int, default=5)
    ap.add_argument('--paste', type=int, default=100000)
    ap.add_argument('--suggest', action='store_true', help='the suggestion and highlighting cases')
    ap.add_argument('--history', type=int, default=100000)
    ap.add_argument('--big', type=int, default=1000000)
    args = ap.parse_args()
    tarn = os.path.abspath(args.tarn)
    if not shutil.which('tmux'):
        sys.exit('tmux is needed')
    if args.suggest:
        suggest_bench(args, tarn)
        return
    results = {}
    for name, argv, env in shells(tarn):
        home = tempfile.mkdtemp(prefix='bench-ked-')
        try:
            r = {}
            r['start (prompt, exit)'] = start_time(argv, env, home, args.reps * 4)
            r['start -i -c exit'] = start_c_time(argv, env, home, args.reps * 4)
            lat = [latency(argv, env, home) for _ in range(args.reps)]
            r['key latency (median)'] = statistics.median(l[0] for l in lat)
            r['200 keys, pty'] = statistics.median(l[1] for l in lat)
            r['200 keys, tmux'] = statistics.median(typing(argv, env, home) for _ in range(args.reps))
            r['paste %d' % args.paste] = statistics.median(
                paste(argv, env, home, args.paste) for _ in range(max(1, args.reps // 2)))
            results[name] = r
        finally:
            shutil.rmtree(home, ignore_errors=True)
    print('| case | tarn | bash | tarn/bash |')
    print('| --- | --- | --- | --- |')
    for case in results['tarn']:
        a, b = results['tarn'][case], results['bash'][case]
        print('| %s | %.2f ms | %.2f ms | %.2f |' % (case, a * 1000, b * 1000, a / b))


if __name__ == '__main__':
    main()
