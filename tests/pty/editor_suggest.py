#!/usr/bin/env python3
"""Suggestions while typing, on a model of the screen with its colours: the
rest of a history entry drawn dim after the cursor, taken whole or a word
at a time by the keys that move right at the end of the line, in emacs and
vi mode; never run by Enter; passed over when its command or directory is
gone; forgotten on request, also in the history file; hidden while an
incremental search, a completion list or a menu is on the screen."""

import os
import time

import ptyharness as h
from ptyharness import check, check_eq, run

P = h.PS1
ESC = '\x1b'
RIGHT, END, CRIGHT, MRIGHT = '\x1b[C', '\x1b[F', '\x1b[1;5C', '\x1b[1;3C'


def editor(env=None, vi=False, setup=('setopt suggest',), term='xterm-256color', args=('-f', '-i'), **kw):
    e = {'TERM': term, 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'KEYTIMEOUT': '5'}
    if vi:
        e['VISUAL'] = 'vi'
    if env:
        e.update(env)
    sh = h.shell(args=list(args), env=e, screen=True, **kw)
    for cmd in setup:
        run(sh, cmd)
    return sh


def row(sh):
    return sh.cursor()[0]


def line_is(sh, text, cursor=None):
    """The cursor's line shows text after the prompt (the cursor at column
    len(P) + cursor when given)."""
    want = (P + text).rstrip()
    sh.wait_screen(lambda s: s.lines()[row(s)] == want and
                   (cursor is None or s.cursor()[1] == len(P) + cursor),
                   'the line %r, cursor at %r' % (text, cursor))


def cells(sh, start, n):
    r = row(sh)
    return [sh.screen.buffer[r][len(P) + i] for i in range(start, start + n)]


def dim(c):
    # Colour 8 (grey) as an xterm-256color terminal is told it: the bright
    # form of black, which the model keeps as black and bold.
    return c.fg == 'black' and c.bold


def plain(c):
    return c.fg == 'default' and not c.bold


def shows_suggestion(sh, typed, rest):
    """typed on the line, then rest in grey, the cursor between them."""
    line_is(sh, typed + rest, len(typed))
    cs = cells(sh, 0, len(typed) + len(rest))
    check(all(plain(c) for c in cs[:len(typed)]), 'the typed text is plain: %r' % [c.fg for c in cs])
    check(all(dim(c) for c in cs[len(typed):]), 'the suggestion is grey: %r' % [(c.data, c.fg) for c in cs])


def clear(sh):
    """Abandon the line for a fresh one."""
    sh.keys('\x03')
    sh.wait_screen(lambda s: s.lines()[row(s)] == P.rstrip() and s.cursor()[1] == len(P), 'a fresh line')


# ---- drawn and taken ----

def test_the_newest_entry_is_drawn_dim_after_the_cursor():
    with editor() as sh:
        run(sh, 'echo hello world')
        run(sh, 'echo here')
        sh.keys('echo h')
        shows_suggestion(sh, 'echo h', 'ere')
        # Typing along it keeps it; typing away from it finds another.
        sh.keys('e')
        shows_suggestion(sh, 'echo he', 're')
        sh.keys('l')
        shows_suggestion(sh, 'echo hel', 'lo world')
        sh.keys('x')
        line_is(sh, 'echo helx', 9)
        # The cursor moved back from the end: nothing is drawn.
        sh.keys('\x7f\x02')
        line_is(sh, 'echo hel', 7)


def test_each_key_takes_the_whole_suggestion_and_enter_never_runs_it():
    with editor() as sh:
        run(sh, 'echo taken-whole')
        for key in (RIGHT, '\x06', '\x05', END):
            clear(sh)
            sh.keys('echo t')
            shows_suggestion(sh, 'echo t', 'aken-whole')
            sh.keys(key)
            line_is(sh, 'echo taken-whole', 16)
            check(all(plain(c) for c in cells(sh, 5, 11)), 'taken text is plain after %r' % key)
        clear(sh)
        sh.keys('echo t')
        shows_suggestion(sh, 'echo t', 'aken-whole')
        # Enter runs what was typed, and the suggestion goes from the line.
        sh.keys('\r')
        sh.wait_screen(lambda s: s.lines()[row(s)] == P.rstrip() and s.lines()[row(s) - 1] == 't', 'echo t run')
        check('echo taken-whole' not in sh.lines()[row(sh) - 2], 'the suggestion left on the accepted line')


def test_word_keys_take_a_word_at_a_time():
    with editor() as sh:
        run(sh, 'print -r one two,three four')
        clear(sh)
        sh.keys('print -r o')
        shows_suggestion(sh, 'print -r o', 'ne two,three four')
        sh.keys(ESC + 'f')
        shows_suggestion(sh, 'print -r one', ' two,three four')
        sh.keys(CRIGHT)
        shows_suggestion(sh, 'print -r one two', ',three four')
        sh.keys(MRIGHT)
        shows_suggestion(sh, 'print -r one two,three', ' four')
        sh.keys(ESC + 'f')
        line_is(sh, 'print -r one two,three four', 27)


def test_case_is_ignored_when_nothing_matches_exactly():
    with editor() as sh:
        run(sh, 'echo MixedCase')
        clear(sh)
        sh.keys('ECHO mi')
        line_is(sh, 'ECHO mixedCase', 7)
        sh.keys('\x05')
        # Taken whole, the line is the entry as it was.
        line_is(sh, 'echo MixedCase', 14)


def test_vi_insert_and_command_mode():
    with editor(vi=True) as sh:
        run(sh, 'echo vi-mode words here')
        clear(sh)
        sh.keys('echo vi')
        shows_suggestion(sh, 'echo vi', '-mode words here')
        sh.keys(RIGHT)
        line_is(sh, 'echo vi-mode words here', 23)
        for keys, typed in (('$', 'echo vi-mode words here'), ('l', 'echo vi-mode words here'),
                            ('w', 'echo vi-mode')):
            clear(sh)
            sh.keys('echo vi' + ESC)
            # In command mode the cursor is on the last character typed.
            line_is(sh, 'echo vi-mode words here', 6)
            sh.keys(keys)
            sh.wait_screen(lambda s: s.lines()[row(s)].startswith(P + typed) and
                           s.cursor()[1] == len(P) + len(typed) - 1, '%r taken by %r' % (typed, keys))
            sh.keys('i')
        clear(sh)
        sh.keys('echo vi' + ESC + 'h')
        # Away from the end, l moves.
        sh.keys('l')
        line_is(sh, 'echo vi-mode words here', 6)


def test_vi_search_hides_the_suggestion():
    with editor(vi=True) as sh:
        run(sh, 'echo vi-search')
        clear(sh)
        sh.keys('echo v' + ESC)
        line_is(sh, 'echo vi-search', 5)
        sh.keys('/')
        sh.wait_screen(lambda s: s.lines()[row(s) + 1] == '/_', 'the search prompt')
        check_eq(sh.lines()[row(sh)], P + 'echo v', 'the line during the search')


# ---- what is not suggested ----

def test_entries_whose_command_or_directory_is_gone_are_passed_over():
    with editor() as sh:
        os.mkdir(os.path.join(sh.home, 'there'))
        os.mkdir(os.path.join(sh.home, 'gone'))
        run(sh, 'cd there; cd ..')
        run(sh, 'cd gone; cd ..')
        run(sh, 'sgfunc() { :; }')
        run(sh, 'sgfunc with args')
        run(sh, 'unfunction sgfunc')
        run(sh, 'rmdir gone')
        clear(sh)
        sh.keys('sgf')
        line_is(sh, 'sgf', 3)
        clear(sh)
        sh.keys('cd ')
        shows_suggestion(sh, 'cd ', 'there; cd ..')
        clear(sh)
        run(sh, 'cd there')
        # Where it would lead is where the shell is.
        clear(sh)
        sh.keys('cd th')
        line_is(sh, 'cd th', 5)


def test_a_unique_file_name_stands_in_for_a_missing_entry():
    with editor() as sh:
        os.mkdir(os.path.join(sh.home, 'onlydirhere'))
        sh.keys('ls onl')
        shows_suggestion(sh, 'ls onl', 'ydirhere/')
        sh.keys('\x05')
        line_is(sh, 'ls onlydirhere/', 15)


def test_no_suggestion_in_vared_or_with_the_option_off():
    with editor() as sh:
        run(sh, 'echo visible')
        run(sh, 'v=ec')
        sh.keys('vared v\r')
        sh.wait_screen(lambda s: s.lines()[row(s)] == 'ec' and s.cursor()[1] == 2, 'vared with ec')
        sh.pump(0.2)
        check_eq(sh.lines()[row(sh)], 'ec', 'the line in vared')
        sh.keys('\r')
        sh.wait_screen(lambda s: s.lines()[row(s)] == P.rstrip(), 'the prompt after vared')
        run(sh, 'unsetopt suggest')
        sh.keys('echo v')
        line_is(sh, 'echo v', 6)


def test_a_widget_setting_postdisplay_wins_and_sees_suggestion():
    with editor() as sh:
        run(sh, 'echo from-history')
        run(sh, 'showit() { POSTDISPLAY=" <$SUGGESTION>" }; ked -N showit; bindkey "^Xs" showit')
        clear(sh)
        sh.keys('echo f')
        shows_suggestion(sh, 'echo f', 'rom-history')
        sh.keys('\x18s')
        line_is(sh, 'echo f <rom-history>', 6)
        check(all(plain(c) for c in cells(sh, 6, 14)), 'POSTDISPLAY is drawn as it is')


# ---- forgetting ----

def test_forget_removes_every_copy_also_from_the_file():
    # (Without -f: a shell that reads no startup files saves no history.)
    with editor(args=('-i',), setup=('setopt suggest', 'HISTFILE=~/hist SAVEHIST=100 HISTSIZE=100',
                       'bindkey "^Xf" suggest-forget')) as sh:
        run(sh, 'echo keep this')
        run(sh, 'echo forget me')
        run(sh, 'echo forget me')
        run(sh, 'echo keep too')
        clear(sh)
        sh.keys('echo f')
        shows_suggestion(sh, 'echo f', 'orget me')
        sh.keys('\x18f')
        line_is(sh, 'echo f', 6)
        clear(sh)
        run(sh, 'fc -l 1 > ~/listing')
        sh.keys('exit\r')
        sh.wait_exit()
        with open(os.path.join(sh.home, 'listing')) as f:
            listing = f.read()
        check('forget me' not in listing, 'the list still has it:\n' + listing)
        check_eq([l.split(None, 1)[1] for l in listing.splitlines() if 'keep' in l],
                 ['echo keep this', 'echo keep too'], 'what is kept')
        nums = {l.split(None, 1)[1]: int(l.split()[0]) for l in listing.splitlines()}
        check_eq(nums['echo keep too'] - nums['echo keep this'], 3, 'the numbers of the others')
        with open(os.path.join(sh.home, 'hist')) as f:
            saved = f.read()
        check('forget me' not in saved and 'echo keep too' in saved, 'the file:\n' + saved)


def test_forget_rewrites_a_shared_file_at_the_next_save():
    with editor(setup=('setopt suggest sharehistory', 'HISTFILE=~/hist SAVEHIST=100 HISTSIZE=100',
                       'bindkey "^Xf" suggest-forget')) as sh:
        run(sh, 'echo forget me')
        run(sh, 'echo other')
        with open(os.path.join(sh.home, 'hist')) as f:
            check('forget me' in f.read(), 'written at once')
        clear(sh)
        sh.keys('echo f')
        shows_suggestion(sh, 'echo f', 'orget me')
        sh.keys('\x18f')
        line_is(sh, 'echo f', 6)
        clear(sh)
        run(sh, 'echo next')
        with open(os.path.join(sh.home, 'hist')) as f:
            saved = f.read()
        check('forget me' not in saved and 'echo next' in saved and 'echo other' in saved, 'the file:\n' + saved)


# ---- hidden ----

def test_hidden_during_isearch_list_and_menu():
    with editor(setup=('setopt suggest', 'qmodload tarn/complist')) as sh:
        for n in ('afile1', 'afile2'):
            open(os.path.join(sh.home, n), 'w').close()
        run(sh, 'ls afile1 extra-words')
        clear(sh)
        sh.keys('ls a')
        shows_suggestion(sh, 'ls a', 'file1 extra-words')
        sh.keys('\x12')
        sh.wait_screen(lambda s: 'bck-i-search: _' in s.text(), 'the search prompt')
        check('extra-words' not in sh.lines()[0], 'the suggestion during the search')
        sh.keys('\x07')
        shows_suggestion(sh, 'ls a', 'file1 extra-words')
        # Tab completes the common part, ^D lists the choices.
        sh.keys('\t\x04')
        sh.wait_screen(lambda s: 'afile2' in s.text(), 'the list')
        line_is(sh, 'ls afile', 8)
        check('extra-words' not in sh.lines()[row(sh)], 'the suggestion beside the list')
        clear(sh)
        run(sh, 'setopt menucomplete')
        sh.keys('ls af\t')
        line_is(sh, 'ls afile1', 9)
        sh.pump(0.2)
        check('extra-words' not in sh.lines()[row(sh)], 'the suggestion during the menu')


def test_dim_is_the_attribute_on_a_terminal_of_eight_colours():
    with editor(term='xterm') as sh:
        run(sh, 'echo eight')
        clear(sh)
        sh.keys('echo e')
        line_is(sh, 'echo eight', 6)
        raw = sh.transcript.getvalue()
        # (Drawn once the space or the e was typed.)
        check('\x1b[2meight' in raw or '\x1b[2might' in raw, 'the rest drawn dim: %r' % raw[-200:])


if __name__ == '__main__':
    h.main(globals())
