#!/usr/bin/env python3
"""Commands starting under a hail of C-z and C-c, in the line editor as a
user has it: the shell must neither freeze (waiting on a child stopped as
it started) nor lose its terminal, nor keep an interrupted start as a
job; and a terminal taken away from it is taken back every time."""

import os
import random
import re
import time

import ptyharness as h
from ptyharness import check, check_eq

P = h.PS1


def editor_shell():
    return h.shell(args=['-f', '-i'], env={'TERM': 'xterm', 'LC_ALL': 'C.UTF-8'})


def sync(sh, n, before=''):
    """Type a marker command (after the command before, if any) and wait
    for its output: the shell reads and runs commands.  An interrupt the
    shell handles just after the marker was typed discards it with the
    rest of the type-ahead: then it is typed again.  A frozen shell never
    prints it."""
    time.sleep(0.02)
    for _ in range(10):
        sh.send('%secho mark%d$((1+1))\r' % (before, n))
        try:
            sh.expect_exact('mark%d2' % n, secs=1)
            return
        except h.Failure:
            if not sh.p.isalive():
                raise
    raise h.Failure('the shell no longer runs what is typed')


# Every job the hail stopped, killed (a stopped /bin/true would stay).
CLEAN = 'for j in ${(k)jobstates}; do kill -KILL %$j; done 2>/dev/null; '


def test_ctrl_z_and_ctrl_c_as_commands_start():
    rnd = random.Random(1)
    with editor_shell() as sh:
        sh.p.delaybeforesend = None  # keys as fast as a hand on the keyboard
        start = time.time()
        for i in range(2000):
            sh.send('/bin/true\r')
            # A few milliseconds: the key lands before, during or just
            # after the fork, the handshake and the hand-over of the
            # terminal.
            time.sleep(rnd.uniform(0, 0.004))
            r = rnd.random()
            if r < 0.25:
                sh.ctrl('z')
            elif r < 0.5:
                sh.ctrl('c')
            # Take the output as it comes: a full terminal would hold
            # the shell up.
            sh.pump(0)
            if i % 25 == 24:
                sync(sh, i, CLEAN if i % 200 == 199 else '')
        sync(sh, 2000, CLEAN)
        check(time.time() - start < 60 * h.Config.factor, 'the stress took too long')
        # No start cut short stayed behind as a job that went on to its
        # end (stopped ones are killed above).
        left = re.findall(r'^\[\d+\] +[-+ ] +(?!killed|suspended)\S.*$',
                          h.clean(sh.transcript.getvalue()), re.M)
        check_eq(left, [], 'interrupted starts left behind as jobs')


# A background job that makes its own group the terminal's foreground
# while the shell waits for a key, as a careless program might: the
# shell's next read of the terminal fails, and it must take the terminal
# back, each time this happens.
STEAL = r'''
import os, signal, sys, time
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
while not os.path.exists(sys.argv[1]):
    time.sleep(0.01)
os.tcsetpgrp(2, os.getpgrp())
print('stolen', flush=True)
time.sleep(60)
'''


def test_terminal_taken_away_again_and_again():
    with editor_shell() as sh:
        with open(os.path.join(sh.home, 'steal.py'), 'w') as f:
            f.write(STEAL)
        for n in range(3):
            sh.send('python3 steal.py go%d &\r' % n)
            sh.expect(r'\[\d+\] (\d+)')
            thief = int(sh.p.match.group(1))
            sh.expect_exact(P)
            open(os.path.join(sh.home, 'go%d' % n), 'w').close()
            sh.expect_exact('stolen')
            sh.send('echo back%d$((1+1))\r' % n)
            sh.expect_exact('back%d2' % n)
            sh.expect_exact(P)
            os.kill(thief, 9)
        check(sh.p.isalive(), 'the shell ended')


h.main(globals())
