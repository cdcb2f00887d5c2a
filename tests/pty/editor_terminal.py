#!/usr/bin/env python3
"""The terminal's modes around the line editor: commands run from widgets
and completion functions, interrupts while a key sequence is pending or a
completion function runs, exit from a widget, a send-string binding that
feeds itself, and the shell dying of a signal while the editor has the
terminal in its own mode."""

import difflib
import fcntl
import os
import signal
import struct
import subprocess
import termios
import time

import ptyharness as h
from ptyharness import check, check_eq

P = h.PS1


def editor(env=None, **kw):
    e = {'TERM': 'xterm', 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8'}
    if env:
        e.update(env)
    return h.shell(args=['-f', '-i'], env=e, screen=True, **kw)


def run(sh, cmd):
    """Type a command and Enter; wait for the prompt after it."""
    n = sh.text().count(P)
    sh.keys(cmd + '\r')
    sh.wait_screen(lambda s: s.text().count(P) > n and s.lines()[s.cursor()[0]] == P.rstrip(),
                   'the prompt after %r' % cmd)


def line_is(sh, text):
    """The line the cursor is on, prompt included."""
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text)


def modes(sh, name):
    """The terminal's settings as a command run by the shell sees them."""
    run(sh, 'stty -a >%s' % name)
    with open(os.path.join(sh.home, name)) as f:
        return f.read()


def same_modes(before, after, what):
    if before != after:
        raise h.Failure('%s: the terminal settings changed:\n%s' % (
            what, '\n'.join(difflib.unified_diff(before.splitlines(), after.splitlines(), lineterm=''))))


def foreground_child(sh):
    """Wait until a command of the shell holds the terminal, asleep."""
    deadline = time.time() + h.timeout()
    while time.time() < deadline:
        with open('/proc/%d/stat' % sh.pid) as f:
            pg = int(f.read().rsplit(')', 1)[1].split()[5])
        if pg != sh.pid and h.process_state(pg) == 'S':
            return pg
        time.sleep(0.02)
    raise h.Failure('no command took the terminal')


def cputicks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def busy(sh):
    """Wait until the shell itself has been running shell code for a
    while (a tenth of a second of processor time)."""
    start = cputicks(sh.pid)
    deadline = time.time() + h.timeout()
    while cputicks(sh.pid) < start + 10:
        if time.time() > deadline:
            raise h.Failure('the shell is not busy')
        time.sleep(0.02)


def ttyname(sh):
    run(sh, 'tty >ttyname')
    with open(os.path.join(sh.home, 'ttyname')) as f:
        return f.read().strip()


def keys_read(path):
    """Wait until the shell has read every key typed."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        deadline = time.time() + h.timeout()
        while struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, b'\0\0\0\0'))[0]:
            if time.time() > deadline:
                raise h.Failure('the keys typed were not read')
            time.sleep(0.01)
    finally:
        os.close(fd)


# ---- commands run while the editor has the terminal ----

def test_a_widget_running_a_program_leaves_the_user_settings():
    with editor() as sh:
        before = modes(sh, 'before')
        run(sh, "w1() { date >/dev/null; }; ked -N w1; bindkey '^X^W' w1")
        sh.keys('\x18\x17')
        same_modes(before, modes(sh, 'after1'), 'the command after the widget')
        same_modes(before, modes(sh, 'after2'), 'the command after that')
        # cat reads lines the terminal edits and echoes; ^D ends it.
        sh.keys('cat\r')
        foreground_child(sh)
        sh.keys('typed\x7f\r')
        sh.wait_screen(lambda s: '\ntype\ntype' in s.text(), 'the line echoed and read without the e')
        sh.keys('\x04')
        line_is(sh, '')


def test_a_completion_function_running_a_program_leaves_the_user_settings():
    with editor() as sh:
        before = modes(sh, 'before')
        run(sh, "c1() { /bin/true; compadd aaa }; ked -C c1 complete-word c1; bindkey '^Xc' c1")
        sh.keys('echo \x18c')
        line_is(sh, 'echo aaa ')
        sh.keys('\r')
        sh.wait_screen(lambda s: '\naaa\n' in s.text(), 'the completed command run')
        same_modes(before, modes(sh, 'after'), 'the command after the completion')


# ---- interrupts ----

def test_interrupting_a_completion_function_shows_the_line_again():
    with editor() as sh:
        run(sh, "slow() { sleep 10; compadd aaa bbb }; ked -C slow complete-word slow; bindkey '^I' slow")
        sh.keys('echo x\t')
        foreground_child(sh)
        sh.keys('\x03')
        line_is(sh, 'echo x')
        sh.keys('abc\r')
        sh.wait_screen(lambda s: '\nxabc\n' in s.text(), 'the line as shown, run')


def test_interrupting_a_completion_function_in_a_loop():
    with editor() as sh:
        run(sh, "spin() { while :; do :; done }; ked -C spin complete-word spin; bindkey '^I' spin")
        sh.keys('echo y')
        line_is(sh, 'echo y')
        sh.keys('\t')
        busy(sh)
        sh.keys('\x03')
        h.wait_state(sh.pid, ('S',))
        sh.keys('z\r')
        sh.wait_screen(lambda s: '\nyz\n' in s.text(), 'the line kept and run')


def test_interrupt_with_a_key_sequence_pending_abandons_the_line():
    # KEYTIMEOUT long enough that the interrupt comes while the rest of
    # the sequence or of the character is still awaited.
    with editor(env={'KEYTIMEOUT': '500'}) as sh:
        path = ttyname(sh)
        for pending in (b'\x1b', b'\x18', b'\xc3'):
            sh.keys('abc')
            line_is(sh, 'abc')
            sh.keys(pending)
            keys_read(path)
            sh.keys('\x03')
            sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P.rstrip()
                           and s.lines()[s.cursor()[0] - 1] == P + 'abc', 'a new prompt after %r' % pending)
            n = sh.text().count('\nhi\n')
            sh.keys('echo hi\r')
            sh.wait_screen(lambda s: s.text().count('\nhi\n') > n, 'echo hi run alone after %r' % pending)
            sh.keys('\x0c')
            sh.wait_screen(lambda s: s.text() == P.rstrip(), 'a cleared screen')


# ---- leaving and looping ----

def test_exit_in_a_widget_ends_the_shell_with_its_status():
    with editor() as sh:
        run(sh, "w3() { exit 3 }; ked -N w3; bindkey '^T' w3")
        sh.keys('echo x\x14')
        check_eq(sh.wait_exit(), 3, 'exit status')
    # Called from another widget: that one goes no further.
    with editor() as sh:
        run(sh, "w6() { exit 6 }; ked -N w6; w() { ked w6; print ${:-went}on }; ked -N w; bindkey '^T' w")
        sh.keys('echo x\x14')
        check_eq(sh.wait_exit(), 6, 'exit status')
        sh.pump()
        check('wenton' not in sh.text(), 'the calling widget went on')


def test_a_string_binding_that_feeds_itself_says_so():
    with editor() as sh:
        run(sh, "bindkey -s '^Xq' '^Xq'")
        sh.keys('abc\x18q')
        sh.wait_screen(lambda s: 'string inserting another one too many times' in s.text(), 'the message')
        line_is(sh, '')
        sh.keys('echo hi\r')
        sh.wait_screen(lambda s: '\nhi\n' in s.text(), 'a fresh line')


# ---- the shell dying while editing ----

def tty_modes(path):
    """The settings on the terminal, read from outside the shell."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        return subprocess.run(['stty', '-a'], stdin=fd, capture_output=True, text=True, check=True).stdout
    finally:
        os.close(fd)


def test_a_fatal_signal_while_editing_gives_the_terminal_back():
    # USR2 once had a trap: removing it leaves the default action, which
    # still gives the terminal back.
    for name in ('USR1', 'PIPE', 'SEGV', 'ABRT', 'USR2'):
        sig = getattr(signal, 'SIG' + name)
        # The test keeps the pseudo-terminal open after the shell dies.
        with editor() as sh:
            before = modes(sh, 'before')
            path = ttyname(sh)
            if name == 'USR2':
                run(sh, "trap 'print caught' USR2; trap - USR2")
            sh.keys('half typed')
            line_is(sh, 'half typed')
            check(tty_modes(path) != before, 'the editor has its own mode on the terminal')
            os.kill(sh.pid, sig)
            check_eq(sh.wait_exit(), 128 + sig, 'the status of the death by SIG%s' % name)
            same_modes(before, tty_modes(path), 'after SIG%s' % name)


h.main(globals())
