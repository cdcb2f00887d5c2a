#!/usr/bin/env python3
"""The completion library's functions for the shell's own builtins and for
precommands, on a terminal: option names by their state after setopt and
set -o, widgets and keymaps after bindkey and ked, modules, jobs,
parameters, functions, signals and styles; the commands that sudo, env,
timeout, nice, xargs and the like run; a user's options and a user's own
function on fpath."""

import os

import ptyharness as h
from ptyharness import check, run

P = h.PS1
TAB = '\t'
LANGS = ('C', 'C.UTF-8')


def editor(lang='C.UTF-8'):
    return h.shell(args=['-f', '-i'], env={'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang},
                   screen=True)


def shows(sh, text):
    sh.wait_screen(lambda s: text in s.text(), repr(text))


def line_is(sh, text):
    """The line the cursor is on."""
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text)


def completes(sh, typed, result):
    """typed, a Tab, and the line becomes result."""
    sh.keys('\x15' + typed + TAB)
    line_is(sh, result)


def lists(sh, typed, *texts):
    """typed and a Tab show each of texts below the line."""
    sh.keys('\x15' + typed + TAB)
    for t in texts:
        shows(sh, t)


def commands(sh, *names):
    d = os.path.join(sh.home, 'bin')
    os.makedirs(d, exist_ok=True)
    for n in names:
        p = os.path.join(d, n)
        with open(p, 'w') as f:
            f.write('#!/bin/sh\n')
        os.chmod(p, 0o755)
    run(sh, 'PATH=$HOME/bin:$PATH')


# ---- options ----

def test_option_names_by_their_state():
    for lang in LANGS:
        with editor(lang) as sh:
            # autocd is off, autolist on: setopt offers only the first.
            lists(sh, 'setopt auto', 'autocd', 'autopushd')
            check('autolist' not in sh.text(), 'an option already on is not offered to setopt')
            completes(sh, 'unsetopt autol', 'unsetopt autolist ')
            # The "no" forms turn an option the other way.
            completes(sh, 'setopt nobe', 'setopt nobeep ')
            completes(sh, 'unsetopt noxtr', 'unsetopt noxtrace ')
            completes(sh, 'set -o xtr', 'set -o xtrace ')
            completes(sh, 'set +o autol', 'set +o autolist ')
            # Once set, autocd goes to the other side.
            run(sh, 'setopt autocd')
            completes(sh, 'setopt autoc', 'setopt autocontinue ')
            completes(sh, 'unsetopt autoc', 'unsetopt autocd ')
            lists(sh, 'set -', '-o  -- turn an option on', '-e  -- errexit: leave the shell')
            completes(sh, 'setopt -', 'setopt -m ')


# ---- the editor's builtins ----

def test_bindkey_and_ked_offer_keymaps_and_widgets():
    with editor() as sh:
        lists(sh, 'bindkey -M vi', 'vicmd', 'viins')
        completes(sh, 'bindkey -M vicmd x vi-yank-wh', 'bindkey -M vicmd x vi-yank-whole-line ')
        completes(sh, "bindkey '^X' backward-kill-l", "bindkey '^X' backward-kill-line ")
        completes(sh, 'bindkey -N mymap ema', 'bindkey -N mymap emacs ')
        lists(sh, 'bindkey -', '-M  -- bind in KEYMAP', '-l  -- list the keymap names')
        lists(sh, 'bindkey ', 'key')
        completes(sh, 'ked -A backward-kill-w', 'ked -A backward-kill-word ')
        run(sh, 'mywidgetfn() { : }')
        completes(sh, 'ked -N mine mywidg', 'ked -N mine mywidgetfn ')
        completes(sh, 'ked -C mine menu-c', 'ked -C mine menu-complete ')
        completes(sh, 'ked -K vic', 'ked -K vicmd ')


def test_modules_loaded_or_not():
    with editor() as sh:
        # Not loaded yet, and still offered.
        completes(sh, 'qmodload tarn/sch', 'qmodload tarn/sched ')
        # tarn/ked is loaded already: loading offers the other one.
        completes(sh, 'qmodload tarn/k', 'qmodload tarn/kedparameter ')
        completes(sh, 'qmodload -u tarn/ma', 'qmodload -u tarn/main ')
        lists(sh, 'qmodload -', '-u  -- unload modules')


# ---- jobs, parameters, functions, signals, styles ----

def test_jobs_after_fg_bg_wait_disown():
    with editor() as sh:
        run(sh, 'sleep 100 &')
        completes(sh, 'fg %', 'fg %1 ')
        completes(sh, 'disown ', 'disown %1 ')
        run(sh, 'sleep 200 &')
        lists(sh, 'bg %', '%1  -- sleep 100', '%2  -- sleep 200')
        lists(sh, 'wait %', '%1  -- sleep 100', '%2  -- sleep 200')
        lists(sh, 'jobs -', '-l  -- long form')


def test_parameters_functions_and_signals():
    for lang in LANGS:
        with editor(lang) as sh:
            run(sh, 'myvar_one=1; myfn_only() { : }')
            completes(sh, 'typeset -x myvar_o', 'typeset -x myvar_one ')
            completes(sh, 'local myvar_o', 'local myvar_one ')
            completes(sh, 'unset myvar_o', 'unset myvar_one ')
            completes(sh, 'unset -f myfn_', 'unset -f myfn_only ')
            completes(sh, 'vared myvar_o', 'vared myvar_one ')
            lists(sh, 'typeset -', '-x  -- exported to the environment', '-r  -- read-only')
            lists(sh, 'typeset +', '+x  -- exported to the environment')
            lists(sh, 'integer -', '-i  -- integer')
            # The library's own functions are not the user's.
            completes(sh, 'unfunction ', 'unfunction myfn_only ')
            completes(sh, 'functions myf', 'functions myfn_only ')
            completes(sh, 'trap "echo x" IN', 'trap "echo x" INT ')
            completes(sh, 'trap - EXI', 'trap - EXIT ')


def test_autoload_names_and_styles():
    with editor() as sh:
        d = os.path.join(sh.home, 'fns')
        os.makedirs(d)
        for n in ('myautofunc', 'comp.mine'):
            open(os.path.join(d, n), 'w').close()
        run(sh, 'fpath=(~/fns $fpath)')
        completes(sh, 'autoload myau', 'autoload myautofunc ')
        run(sh, "qstyle ':completion:*' verbose yes")
        completes(sh, "qstyle -s ':completion:*' verb", "qstyle -s ':completion:*' verbose ")
        completes(sh, 'whence -w setop', 'whence -w setopt ')
        completes(sh, 'emulate -R k', 'emulate -R ksh ')


# ---- precommands ----

def test_precommands_complete_the_command_they_run():
    with editor() as sh:
        commands(sh, 'uniqcmd')
        open(os.path.join(sh.home, 'somefile'), 'w').close()
        for pre in ('sudo ', 'sudo -u root ', 'doas -u root ', 'env FOO=1 ', 'env -u HOME ', 'nohup ',
                    'time ', 'nocorrect ', 'nice -n 5 ', 'nice ', 'ionice -c 2 ',
                    'timeout 5 ', 'timeout -s KILL -k 2 5 ', 'xargs -0 ', 'xargs -n 2 ',
                    'watch -n 2 ', 'exec -a name ', 'command ', 'noglob ',
                    'sudo nice -n 3 env A=b '):
            completes(sh, pre + 'uniqc', pre + 'uniqcmd ')
        # The wrapped command's own completion: a builtin after precommands.
        completes(sh, 'sudo nice -n 3 setopt autop', 'sudo nice -n 3 setopt autopushd ')
        completes(sh, 'time setopt autop', 'time setopt autopushd ')
        completes(sh, 'builtin setop', 'builtin setopt ')
        completes(sh, 'builtin setopt autop', 'builtin setopt autopushd ')
        # Without a function of its own the command gets files.
        completes(sh, 'xargs -0 rm some', 'xargs -0 rm somefile ')
        completes(sh, 'timeout 5 cat some', 'timeout 5 cat somefile ')
        # The precommands' own options and arguments.
        lists(sh, 'timeout ', 'duration')
        completes(sh, 'timeout -s KIL', 'timeout -s KILL ')
        completes(sh, 'timeout --sig', 'timeout --signal=')
        lists(sh, 'nice -', '--adjustment=', '-n', 'add N to the niceness')
        lists(sh, 'env -', '-i', 'start with an empty environment')
        completes(sh, 'ionice -c be', 'ionice -c best-effort ')
        lists(sh, 'exec -', '-a  -- the name the command is given')


# ---- what the user set ----

def test_user_options_neither_break_completion_nor_leak():
    with editor() as sh:
        commands(sh, 'uniqcmd')
        run(sh, 'typeset + > ~/before')
        run(sh, 'setopt ksharrays shwordsplit nounset errexit xtrace')
        completes(sh, 'setopt autop', 'setopt autopushd ')
        completes(sh, 'bindkey -M vicmd x vi-yank-wh', 'bindkey -M vicmd x vi-yank-whole-line ')
        completes(sh, 'sudo -u root uniqc', 'sudo -u root uniqcmd ')
        completes(sh, 'timeout -s KILL 5 nice -n 3 typeset -x HOM',
                  'timeout -s KILL 5 nice -n 3 typeset -x HOME ')
        # The user's xtrace is on, whatever the library runs with.
        completes(sh, 'unsetopt xtr', 'unsetopt xtrace ')
        completes(sh, "qstyle -s ':completion:*' forg", "qstyle -s ':completion:*' forgiving ")
        # Nothing matched as typed, so the forgiving passes ran too.
        sh.keys('\x15unsetopt zzqq' + TAB)
        line_is(sh, 'unsetopt zzqq')
        # No trace of the library's own commands, and the shell is alive.
        check('qstyle -t' not in sh.text() and 'comp+' not in sh.text(), 'no trace of the library')
        run(sh, 'unsetopt xtrace errexit; typeset + > ~/after')
        run(sh, 'cmp -s ~/before ~/after && echo same-params')
        shows(sh, 'same-params')


def test_users_own_function_first_on_fpath_serves():
    with editor() as sh:
        d = os.path.join(sh.home, 'mine')
        os.makedirs(d)
        with open(os.path.join(d, 'comp.setopt'), 'w') as f:
            f.write('compadd mine-only\n')
        run(sh, 'fpath=(~/mine $fpath)')
        completes(sh, 'setopt ', 'setopt mine-only ')
        # The shipped functions still serve the rest.
        completes(sh, 'unsetopt autol', 'unsetopt autolist ')


h.main(globals())
