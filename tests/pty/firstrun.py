#!/usr/bin/env python3
"""A user's first interactive shell: with no per-user startup file it runs
with the example settings and says so once; otherwise it stays quiet and
writes nothing to the home directory."""

import os
import shutil
import tempfile

import ptyharness as h
from ptyharness import check, check_eq

HINT = 'tarnrc.example'


def hints(sh):
    return sh.transcript.getvalue().count(HINT)


def first_shell(home=None, **kw):
    """A first-run shell on the example settings, its prompt put back to the
    harness's own so that commands can be run."""
    env = {'TERM': 'xterm'}
    if home:
        env['HOME'] = home
    sh = h.shell(first_run=True, wait_prompt=False, env=env, args=['-i', '+o', 'ked'], **kw)
    sh.expect_exact(HINT)
    sh.line("PS1='%s' RPROMPT=" % h.PS1)
    sh.prompt()
    return sh


def test_first_start_uses_the_example_settings_and_says_so():
    with first_shell() as sh:
        text = sh.transcript.getvalue()
        check_eq(hints(sh), 1, 'hints before the first prompt')
        line = [l for l in text.replace('\r', '').split('\n') if HINT in l][0]
        check(line.startswith('tarn: no ~/.tarnrc: using the example settings'), 'the hint says so: %r' % line)
        check(line.endswith(' ~/.tarnrc'), 'the hint says where to copy it: %r' % line)
        # The example's settings are in force.
        check_eq(sh.run('print $HISTFILE $SAVEHIST; [[ -o sharehistory && -o interactivecomments ]] && echo on'),
                 '%s/.tarn_history 10000\non\n' % sh.home)
        check_eq(sh.run('echo ok # a comment'), 'ok\n')
        check_eq(sh.run('false'), '')
        sh.line('exit')
        sh.wait_exit()
        check_eq(hints(sh), 1, 'hints after several prompts')
        # The history file is all it wrote.
        check_eq(os.listdir(sh.home), ['.tarn_history'], 'what the shell left in the home directory')


def test_first_start_history_is_kept_across_shells():
    home = tempfile.mkdtemp(prefix='tarn-home-')
    try:
        with first_shell(home) as sh:
            sh.run('echo remembered-in-one')
            sh.line('exit')
            sh.wait_exit()
        with first_shell(home) as sh:
            check_eq(sh.run('fc -ln 1 | grep -c remembered-in'), '1\n', "the first shell's line in the second")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def test_any_startup_file_silences_the_hint():
    # The harness's own empty .tarnrc.
    with h.shell() as sh:
        check_eq(sh.run('print ok'), 'ok\n')
        check_eq(hints(sh), 0, 'hints with an empty .tarnrc')
    # Any of the per-user files, in the directory QDOTDIR names.
    for name in ('.tarnenv', '.qprofile', '.qlogin', '.qlogout'):
        dot = tempfile.mkdtemp(prefix='tarn-dot-')
        try:
            open(os.path.join(dot, name), 'w').close()
            with h.shell(first_run=True, env={'QDOTDIR': dot}) as sh:
                check_eq(sh.run('print ok'), 'ok\n')
                check_eq(hints(sh), 0, 'hints with %s in QDOTDIR' % name)
        finally:
            shutil.rmtree(dot, ignore_errors=True)


def test_startup_directory_variable_is_followed():
    # HOME has the harness's .tarnrc, but QDOTDIR is where the shell looks.
    dot = tempfile.mkdtemp(prefix='tarn-dot-')
    try:
        with h.shell(env={'QDOTDIR': dot}, wait_prompt=False) as sh:
            sh.expect_exact(HINT)
            check_eq(hints(sh), 1, 'hints with an empty QDOTDIR')
            check(('no %s/.tarnrc' % dot) in sh.transcript.getvalue(), 'the hint names QDOTDIR')
    finally:
        shutil.rmtree(dot, ignore_errors=True)


def test_no_hint_for_c_f_or_sh():
    with h.shell(first_run=True, wait_prompt=False, args=['-c', 'print done-c']) as sh:
        sh.expect_exact('done-c')
        check_eq(sh.wait_exit(), 0)
        check_eq(hints(sh), 0, 'hints with -c')
    with h.shell(first_run=True, args=['-f', '-i', '+o', 'ked']) as sh:
        check_eq(sh.run('print ok ${HISTFILE-none}'), 'ok none\n')
        check_eq(hints(sh), 0, 'hints with -f')
        sh.line('exit')
        sh.wait_exit()
        check_eq(os.listdir(sh.home), [], 'files left with -f')
    with h.shell(first_run=True, argv0='sh', args=['-i', '+o', 'ked']) as sh:
        check_eq(sh.run('echo ok ${HISTFILE-none}'), 'ok none\n')
        check_eq(hints(sh), 0, 'hints in sh emulation')
        sh.line('exit')
        sh.wait_exit()
        check_eq([f for f in os.listdir(sh.home) if f != '.bin'], [], 'files left as sh')
    # An empty .tarnrc: the user's choice, no example settings.
    with h.shell() as sh:
        check_eq(sh.run('print ${HISTFILE-none}'), 'none\n')


def test_no_hint_for_an_interactive_script():
    d = tempfile.mkdtemp(prefix='tarn-script-')
    script = os.path.join(d, 's')
    with open(script, 'w') as f:
        f.write('print script-ran\n')
    try:
        with h.shell(first_run=True, wait_prompt=False, args=['-i', '+o', 'ked', script]) as sh:
            sh.expect_exact('script-ran')
            sh.wait_exit()
            check_eq(hints(sh), 0, 'hints for a script run with -i')
    finally:
        shutil.rmtree(d, ignore_errors=True)


h.main(globals())
