#!/usr/bin/env python3
"""The completion library's machinery on a terminal: functions named
comp.NAME found on fpath (and replaced by the user's), contexts, qcompfor,
the declarative qcompspec, described lists cut at the screen's width,
forgiving matching, precommand words, the time limit, the user's options
kept away from library functions, and hostile candidates."""

import os
import time

import ptyharness as h
from ptyharness import check, run, settle, shows

P = h.PS1
TAB = '\t'


def editor(size=(24, 80), lang='C.UTF-8'):
    e = {'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang}
    return h.shell(args=['-f', '-i'], env=e, screen=True, size=size)


def clear(sh):
    sh.keys('\x15\x0c')
    sh.wait_screen(lambda s: s.lines()[0] == P.rstrip(), 'a cleared screen')


def line_is(sh, text, secs=None):
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text, secs)


def library(sh, **funcs):
    """Functions of a library directory put first on fpath."""
    d = os.path.join(sh.home, 'lib')
    os.makedirs(d, exist_ok=True)
    for name, body in funcs.items():
        with open(os.path.join(d, name.replace('_', '.')), 'w') as f:
            f.write(body)
    return d


FROB = r"""
comp.frob.show() {
  qcompspec '-l --long : show everything' '+ (alpha beta)'
}
qcompspec -s comp.frob. \
  '-v --verbose : say what is done' \
  '*-I --include=DIR <dirs> : look in DIR too' \
  '--color[=WHEN] (always auto never) : colour the output' \
  '-q --quiet !-v : say nothing' \
  '1 @' \
  '@build : build the targets' \
  '@clean : remove what was built' \
  '@show : show a target'
"""


def test_a_function_on_fpath_serves_its_command():
    with editor() as sh:
        library(sh, comp_frob=FROB)
        os.makedirs(os.path.join(sh.home, 'incdir'))
        run(sh, 'fpath=($HOME/lib $fpath)')
        sh.keys('frob ' + TAB)
        shows(sh, 'build  -- build the targets')
        shows(sh, 'clean  -- remove what was built')
        clear(sh)
        sh.keys('frob -' + TAB)
        shows(sh, '--verbose   -- say what is done')
        shows(sh, '--include=  -- look in DIR too')
        # An option given is not offered again; one that may repeat is, and
        # an exclusion works both ways.
        clear(sh)
        sh.keys('frob -v -I incdir --' + TAB)
        shows(sh, '--include=')
        check('--verbose' not in sh.text() and '--quiet' not in sh.text(), 'given and excluded options offered')
        # The argument of an option: as the next word and after =.
        clear(sh)
        sh.keys('frob --include inc' + TAB)
        line_is(sh, 'frob --include incdir/')
        clear(sh)
        sh.keys('frob --include=inc' + TAB)
        line_is(sh, 'frob --include=incdir/')
        clear(sh)
        sh.keys('frob --color=al' + TAB)
        line_is(sh, 'frob --color=always ')
        # A subcommand hands the rest to its own function.
        clear(sh)
        sh.keys('frob -v show --' + TAB)
        line_is(sh, 'frob -v show --long ')
        sh.keys('b' + TAB)
        line_is(sh, 'frob -v show --long beta ')


def test_user_function_replaces_and_new_files_are_found():
    with editor() as sh:
        run(sh, 'fpath=($HOME/lib $fpath)')
        library(sh, comp_kill='compadd mine-instead\n')
        sh.keys('kill ' + TAB)
        line_is(sh, 'kill mine-instead ')
        # A file added later is seen at the next Tab.
        clear(sh)
        time.sleep(0.02)
        library(sh, comp_newcmd='compadd fresh\n')
        sh.keys('newcmd ' + TAB)
        line_is(sh, 'newcmd fresh ')
        # A path to the command finds the same function.
        clear(sh)
        sh.keys('/usr/bin/newcmd ' + TAB)
        line_is(sh, '/usr/bin/newcmd fresh ')
        # qcompfor attaches a function to other names and to patterns.
        run(sh, 'ours() { compadd attached }; qcompfor ours othercmd; qcompfor -p ours "pat*"')
        sh.keys('othercmd ' + TAB)
        line_is(sh, 'othercmd attached ')
        clear(sh)
        sh.keys('pattern9 ' + TAB)
        line_is(sh, 'pattern9 attached ')


def test_contexts():
    with editor() as sh:
        library(sh, **{'comp_-redirect-': 'compadd redirected\n',
                       'comp_-value-': 'compadd "value-of-$compstate[parameter]"\n'})
        run(sh, 'fpath=($HOME/lib $fpath)')
        sh.keys('echo hi > ' + TAB)
        line_is(sh, 'echo hi > redirected ')
        clear(sh)
        sh.keys('FOO=' + TAB)
        line_is(sh, 'FOO=value-of-FOO ')


def test_descriptions_cut_at_the_screen_width():
    with editor(size=(24, 40)) as sh:
        library(sh, comp_desc="qcompvals words 'one:%s' 'two:short'\n" % ('long words ' * 8))
        run(sh, 'fpath=($HOME/lib $fpath)')
        sh.keys('desc ' + TAB)
        shows(sh, 'two  -- short')
        for l in sh.lines():
            check(len(l.rstrip()) < 40, 'a line wider than the screen: %r' % l)
        check(any(l.startswith('one  -- long words long') for l in sh.lines()), 'the long one cut')


def test_forgiving_matching():
    with editor() as sh:
        library(sh, comp_forg='compadd checkout cherry-pick Commit\n')
        run(sh, 'fpath=($HOME/lib $fpath)')
        sh.keys('forg com' + TAB)  # by case
        line_is(sh, 'forg Commit ')
        clear(sh)
        sh.keys('forg pick' + TAB)  # inside the word
        line_is(sh, 'forg cherry-pick ')
        clear(sh)
        sh.keys('forg chkt' + TAB)  # the letters in order
        line_is(sh, 'forg checkout ')
        # A style turns it off.
        run(sh, 'qstyle :completion:library: forgiving no')
        sh.keys('forg chkt' + TAB)
        settle(sh)
        line_is(sh, 'forg chkt')


def test_precommand_words_hand_on_the_command():
    with editor() as sh:
        library(sh, comp_frob=FROB)
        run(sh, 'fpath=($HOME/lib $fpath)')
        sh.keys('sudo -u root frob cl' + TAB)
        line_is(sh, 'sudo -u root frob clean ')
        clear(sh)
        sh.keys('sudo --us' + TAB)
        line_is(sh, 'sudo --user=')


def test_time_limit_and_interrupt():
    with editor() as sh:
        library(sh, comp_slow='sleep 30\ncompadd never\n',
                comp_slowsub='local x=$(sleep 30; echo never)\ncompadd $x\n')
        run(sh, 'fpath=($HOME/lib $fpath); qstyle :completion:library: timeout 0.5')
        start = time.time()
        sh.keys('slow ' + TAB)
        shows(sh, 'slow: completion stopped, it took too long')
        check(time.time() - start < 5 * h.Config.factor, 'the limit took %.1fs' % (time.time() - start))
        check('killed' not in sh.text(), 'a notice for the stopped program')
        clear(sh)
        sh.keys('slowsub ' + TAB)
        shows(sh, 'slowsub: completion stopped, it took too long')
        # With no limit, C-c gives the line back as it was.
        run(sh, 'qstyle :completion:library: timeout 0')
        sh.keys('slow ' + TAB)
        settle(sh, 0.5)
        sh.keys('\x03')
        line_is(sh, 'slow ')
        sh.keys('\x15echo still here\r')
        shows(sh, '\nstill here')


def test_users_options_do_not_reach_the_library():
    with editor() as sh:
        body = ('local -a w\nw=(first "second word")\n'
                'compadd -- $w[1] ${w[2]%% *}\n')
        library(sh, comp_opts=body)
        run(sh, 'fpath=($HOME/lib $fpath)')
        run(sh, 'REPLY=mine; typeset + >$HOME/before')
        run(sh, 'setopt ksharrays shwordsplit nounset errexit xtrace')
        sh.keys('opts s' + TAB)
        line_is(sh, 'opts second ')
        sh.keys('\x15')
        run(sh, 'unsetopt ksharrays shwordsplit nounset errexit xtrace')
        run(sh, 'typeset + | cmp -s - $HOME/before && [[ $REPLY == mine ]] && print same-parameters')
        shows(sh, '\nsame-parameters')


def test_hostile_candidates_are_escaped_and_quoted():
    for lang in ('C', 'C.UTF-8'):
        with editor(lang=lang) as sh:
            library(sh, comp_hostile="compadd -- $'a\\e[31mred' $'a\\nb'\n")
            run(sh, 'fpath=($HOME/lib $fpath)')
            sh.keys('hostile a' + TAB)
            shows(sh, 'a^[[31mred')
            shows(sh, 'a^Jb')
            sh.keys(TAB)
            line_is(sh, "hostile $'a\\033[31mred'")
            sh.keys(TAB)
            line_is(sh, "hostile $'a\\nb'")
            sh.keys("\x05; [[ $2 == $'a\\nb' ]] && print exact\x01set -- \r")
            shows(sh, '\nexact')


h.main(globals())
