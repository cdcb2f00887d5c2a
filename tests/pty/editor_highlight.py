#!/usr/bin/env python3
"""The coloured command line on a model of the screen: each class of the
default theme on sample lines, the styles set through HIGHLIGHT_STYLES, a
widget's region drawn over the shell's colours, the incremental search's
match on top, and typing that never waits on a file system that hangs."""

import os
import shutil
import tempfile
import time

import ptyharness as h
from ptyharness import check, check_eq, run

P = h.PS1


def editor(env=None, setup=(), term='xterm-256color'):
    e = {'TERM': term, 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'KEYTIMEOUT': '5'}
    if env:
        e.update(env)
    sh = h.shell(args=['-f', '-i'], env=e, screen=True)
    for cmd in ('setopt highlight interactivecomments',) + tuple(setup):
        run(sh, cmd)
    return sh


def fresh(sh):
    sh.keys('\x03')
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P.rstrip() and s.cursor()[1] == len(P), 'a fresh line')


def style(c):
    """A cell's look in short: colour, then b(old), u(nderline), r(everse)."""
    s = c.fg
    if c.bold:
        s += '+b'
    if c.underscore:
        s += '+u'
    if c.reverse:
        s += '+r'
    return s


# The default theme as the model shows it: yellow is "brown", grey (colour
# 8) is bright black, which the model keeps as black and bold.
GREEN, RED, YELLOW, CYAN, MAGENTA = 'green', 'red', 'brown', 'cyan', 'magenta'
GREY, PLAIN = 'black+b', 'default'


def looks(sh, text, want):
    """Type text on a fresh line; each (substring, style) of want is drawn
    so, every cell of it."""
    fresh(sh)
    sh.keys(text)
    row = sh.cursor()[0]

    def ok(s):
        line = s.lines()[s.cursor()[0]]
        if line != (P + text).rstrip():
            return False
        cells = s.screen.buffer[s.cursor()[0]]
        for sub, st in want:
            at = text.index(sub)
            if any(style(cells[len(P) + at + i]) != st for i in range(len(sub))):
                return False
        return True

    try:
        sh.wait_screen(ok, 'the styles of %r' % text, secs=3)
    except h.Failure:
        cells = sh.screen.buffer[row]
        got = [(sub, [style(cells[len(P) + text.index(sub) + i]) for i in range(len(sub))]) for sub, _ in want]
        raise h.Failure('%r: wanted %r, got %r' % (text, want, got))


def test_each_class_in_the_default_theme():
    with editor(setup=('hlfn() { : }', 'alias hlal=ls', 'touch there')) as sh:
        looks(sh, "echo 'sq' \"dq $HOME\" $'x\\ty' -o --long", [
            ('echo', GREEN), ("'sq'", YELLOW), ('"dq ', YELLOW), ('$HOME', MAGENTA), ("$'x\\ty'", YELLOW),
            ('-o', CYAN), ('--long', CYAN)])
        looks(sh, 'ls $(hlfn) <(hlal) $((1 + 2)) *.c >out # note', [
            ('ls', GREEN), ('$(', 'default+b'), ('hlfn', GREEN), ('hlal', GREEN), ('<(', 'default+b'),
            ('$((1 + 2))', MAGENTA), ('*', 'cyan+b'), ('>', 'default+b'), ('# note', GREY)])
        looks(sh, 'if nosuchcmd; then noglob ls; fi', [
            ('if', 'magenta+b'), ('nosuchcmd', RED), ('then', 'magenta+b'), ('noglob', 'green+u'),
            ('fi', 'magenta+b')])
        looks(sh, 'cat there < missing !!', [
            ('cat', GREEN), ('there', 'default+u'), ('<', 'default+b'), ('missing', RED), ('!!', 'blue+b')])
        # Never closed: an error from the opening to the end.
        looks(sh, 'echo "open $(ls', [('echo', GREEN), ('"open $(ls', RED)])
        looks(sh, 'echo ${x', [('${x', RED)])
        looks(sh, '(cd /', [('(cd /', RED)])


def test_styles_are_set_by_class_and_path_checks_switch_off():
    with editor(setup=('touch there', "typeset -A HIGHLIGHT_STYLES; HIGHLIGHT_STYLES=(builtin 'fg=blue,bold' "
                       "path none)")) as sh:
        looks(sh, 'echo there', [('echo', 'blue+b'), ('there', PLAIN)])
        fresh(sh)
        run(sh, 'HIGHLIGHT_STYLES=(path underline,bold single none)')
        looks(sh, "echo there 'x'", [('echo', GREEN), ('there', 'default+b+u'), ("'x'", PLAIN)])


def test_off_the_line_is_plain():
    with editor(setup=('unsetopt highlight',)) as sh:
        looks(sh, 'echo "x" nosuchcmd', [('echo "x" nosuchcmd', PLAIN)])


def test_a_widgets_region_is_drawn_over_the_classes():
    with editor(setup=('mark() { highlights=("0 4 fg=blue,underline" "5 6 standout") }',
                       'ked -N mark', 'bindkey "^Xm" mark')) as sh:
        fresh(sh)
        sh.keys('echo é "q"')
        sh.keys('\x18m')
        # Offsets count characters: the é is one.
        sh.wait_screen(lambda s: style(s.screen.buffer[s.cursor()[0]][len(P)]) == 'blue+u', 'the region')
        cells = sh.screen.buffer[sh.cursor()[0]]
        check_eq([style(cells[len(P) + i]) for i in range(10)],
                 ['blue+u'] * 4 + [PLAIN, 'default+r', PLAIN] + [YELLOW] * 3, 'the line')
        # The regions stay until the line is done.
        sh.keys('x')
        sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P + 'echo é "q"x', 'one more key')
        check_eq(style(sh.screen.buffer[sh.cursor()[0]][len(P)]), 'blue+u', 'the region after a key')


def test_the_search_match_is_on_top():
    with editor(setup=('echo findme here',)) as sh:
        fresh(sh)
        sh.keys('\x12find')
        sh.wait_screen(lambda s: 'bck-i-search: find_' in s.text(), 'the search')
        row = [i for i, l in enumerate(sh.lines()) if l.startswith(P + 'echo findme')][-1]

        def matched(s):
            cells = s.screen.buffer[row]
            return [style(cells[len(P) + i]) for i in range(4, 11)] == [PLAIN] + ['default+r'] * 4 + [PLAIN] * 2
        sh.wait_screen(matched, 'the match in standout')
        check_eq(style(sh.screen.buffer[row][len(P)]), GREEN, 'the command under the search')
        sh.keys('\x07')


def test_a_hanging_file_system_never_delays_the_echo():
    shim = os.environ.get('TARN_STALLSTAT')
    if not shim:
        print('skipped: no stalling library (a static or sanitizer build)')
        return
    slow = tempfile.mkdtemp(prefix='tarn-slow-')
    try:
        open(os.path.join(slow, 'file'), 'w').close()
        with editor(env={'LD_PRELOAD': shim, 'STALL_SECONDS': '4', 'STALL_DIR': slow}) as sh:
            fresh(sh)
            typed = 'ls %s/file more words' % slow
            worst = 0
            for i, ch in enumerate(typed):
                t0 = time.time()
                sh.keys(ch)
                sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + typed[:i + 1]).rstrip(),
                               'the echo of %r' % ch)
                worst = max(worst, time.time() - t0)
            check(worst < 1.0 * h.Config.factor, 'a key waited %.2f s on the file system' % worst)
            # What could not be checked keeps its lexical class.
            row = sh.cursor()[0]
            check_eq(style(sh.screen.buffer[row][len(P) + 3]), PLAIN, 'the path never answered')
            check_eq(style(sh.screen.buffer[row][len(P)]), GREEN, 'the command beside it')
    finally:
        shutil.rmtree(slow, ignore_errors=True)


h.main(globals())
