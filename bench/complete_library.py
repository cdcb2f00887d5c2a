#!/usr/bin/env python3
"""Completion of commands that need knowledge, against bash with its
completion package and fish, in one run on a pseudo-terminal: the time
from Tab until a known match is drawn.

  git checkout <Tab>   in a repository with N branches
  ssh <Tab>            with M hosts in ~/.ssh/known_hosts
  kill <Tab>           the user's processes
  man pri<Tab>         over the whole system manual
  apt install li<Tab>  over the package lists
  warm list            tarn's second Tab of the same list (already made)

Each repetition runs every shell once per case (interleaved), best and
median kept; a shell that is missing is left out.

    python3 bench/complete_library.py [--tarn build/tarn] [--reps 5]
"""
import argparse
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from complete import PROMPT, Shell, drain, read_until  # noqa: E402


def make_repo(top, n):
    repo = os.path.join(top, 'repo')
    os.makedirs(repo)
    env = dict(os.environ, GIT_AUTHOR_NAME='b', GIT_AUTHOR_EMAIL='b@b', GIT_COMMITTER_NAME='b',
               GIT_COMMITTER_EMAIL='b@b', HOME=top)
    subprocess.run(['git', 'init', '-q', '-b', 'main', repo], check=True, env=env)
    with open(os.path.join(repo, 'f'), 'w') as f:
        f.write('x\n')
    subprocess.run(['git', '-C', repo, 'add', 'f'], check=True, env=env)
    subprocess.run(['git', '-C', repo, 'commit', '-qm', 'one'], check=True, env=env)
    head = subprocess.run(['git', '-C', repo, 'rev-parse', 'HEAD'], check=True, env=env,
                          capture_output=True, text=True).stdout.strip()
    with open(os.path.join(repo, '.git', 'packed-refs'), 'w') as f:
        f.write('# pack-refs with: peeled fully-peeled sorted\n')
        for i in range(n):
            f.write('%s refs/heads/br-%05d\n' % (head, i))
    return repo


def make_home(top, hosts):
    ssh = os.path.join(top, '.ssh')
    os.makedirs(ssh)
    with open(os.path.join(ssh, 'known_hosts'), 'w') as f:
        for i in range(hosts):
            f.write('host%04d.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI%04d\n' % (i, i))


ESCAPES = re.compile(rb'\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07]*\x07|[()][0-9A-B]|[=>])')


def read_shown(fd, want, deadline):
    """Read until want shows in the text with the terminal's escapes taken
    out (a shell may draw the matched part of a word in another style)."""
    buf = b''
    while want not in ESCAPES.sub(b'', buf):
        left = deadline - time.perf_counter()
        if left <= 0:
            raise RuntimeError('timed out waiting for %r; got %r' % (want, buf[-300:]))
        r, _, _ = select.select([fd], [], [], left)
        if r:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            buf += chunk
    return buf


class Tab(Shell):
    def tab_until(self, typed, want, secs=20):
        os.write(self.fd, typed.encode())
        read_until(self.fd, typed[-1].encode(), time.perf_counter() + 10)
        drain(self.fd, 0.1)
        t0 = time.perf_counter()
        os.write(self.fd, b'\t')
        read_shown(self.fd, want.encode(), t0 + secs)
        t = time.perf_counter() - t0
        drain(self.fd, 0.3)
        return t

    def second_tab(self, want):
        """The list again, from what the shell already has."""
        t0 = time.perf_counter()
        os.write(self.fd, b'\x0c\t')  # redraw, then Tab on the same word
        read_shown(self.fd, want.encode(), t0 + 20)
        t = time.perf_counter() - t0
        drain(self.fd, 0.3)
        return t

    def reset(self):
        os.write(self.fd, b'\x03\x15')
        drain(self.fd, 0.3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarn', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'tarn'))
    ap.add_argument('--reps', type=int, default=5)
    ap.add_argument('--branches', type=int, default=5000)
    ap.add_argument('--hosts', type=int, default=2000)
    args = ap.parse_args()
    tarn = os.path.abspath(args.tarn)
    top = os.path.realpath(tempfile.mkdtemp(prefix='bench-lib-'))
    sleeper = subprocess.Popen(['sleep', '600'])
    try:
        repo = make_repo(top, args.branches)
        make_home(top, args.hosts)
        inputrc = os.path.join(top, 'inputrc')
        with open(inputrc, 'w') as f:
            f.write('set page-completions off\nset completion-query-items 100000000\n'
                    'set show-all-if-ambiguous on\nset bell-style none\n')
        bashrc = os.path.join(top, 'bashrc')
        with open(bashrc, 'w') as f:
            f.write('. /usr/share/bash-completion/bash_completion\nPS1=%r\n' % PROMPT)
        fishconf = os.path.join(top, 'fishconf')
        os.makedirs(os.path.join(fishconf, 'fish'))
        with open(os.path.join(fishconf, 'fish', 'config.fish'), 'w') as f:
            f.write("function fish_prompt; echo -n '%s'; end\nfunction fish_greeting; end\n"
                    "set -g fish_autosuggestion_enabled 0\n" % PROMPT)
        env = dict(os.environ, TERM='xterm', PS1=PROMPT, LC_ALL='C.UTF-8', LANG='C.UTF-8', HOME=top,
                   INPUTRC=inputrc, LISTMAX='100000000', XDG_CONFIG_HOME=fishconf,
                   XDG_DATA_HOME=os.path.join(top, 'data'), XDG_CACHE_HOME=os.path.join(top, 'cache'))
        env.pop('PROMPT_COMMAND', None)
        shells = [('tarn', [tarn, '-f', '-i'])]
        if os.path.exists('/usr/share/bash-completion/bash_completion'):
            shells.append(('bash', ['bash', '--noprofile', '--rcfile', bashrc, '-i']))
        if shutil.which('fish'):
            shells.append(('fish', ['fish', '-i']))
        cases = [
            ('git checkout <Tab>, %d branches' % args.branches, repo, 'git checkout ', 'br-00000'),
            ('ssh <Tab>, %d known hosts' % args.hosts, top, 'ssh ', 'host0000.example'),
            ('kill <Tab>', top, 'kill ', str(sleeper.pid)),
            ('man pri<Tab>', top, 'man pri', 'printf'),
            ('apt install li<Tab>', top, 'apt install li', 'libc6'),
        ]
        times = {(s, c[0]): [] for s, _ in shells for c in cases}
        warm = []
        for rep in range(args.reps):
            for case, cwd, typed, want in cases:
                for name, argv in shells:
                    sh = Tab(argv, env, cwd)
                    try:
                        times[(name, case)].append(sh.tab_until(typed, want))
                        if name == 'tarn' and case.startswith('git'):
                            warm.append(sh.second_tab(want))
                    except RuntimeError as e:
                        print('%s, %s: %s' % (name, case, str(e)[:200]), file=sys.stderr)
                    finally:
                        sh.reset()
                        sh.close()
        names = [s for s, _ in shells]
        print('| case | ' + ' | '.join(names) + ' | tarn/faster peer |')
        print('| --- |' + ' --- |' * (len(names) + 1))
        for case, *_ in cases:
            cells, meds = [], {}
            for n in names:
                v = times[(n, case)]
                if v:
                    meds[n] = statistics.median(v)
                    cells.append('%.1f ms (best %.1f)' % (meds[n] * 1000, min(v) * 1000))
                else:
                    cells.append('failed')
            peers = [meds[n] for n in names[1:] if n in meds]
            ratio = '%.2f' % (meds['tarn'] / min(peers)) if 'tarn' in meds and peers else '-'
            print('| %s | %s | %s |' % (case, ' | '.join(cells), ratio))
        if warm:
            print('\ntarn, the git list drawn again by a second Tab: median %.1f ms' %
                  (statistics.median(warm) * 1000))
    finally:
        sleeper.kill()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == '__main__':
    main()
