#!/usr/bin/env python3
"""Commands without a completion function of their own: options from the
manual page (plain, compressed and mdoc pages in a private MANPATH, and a
real page when there is one), the page cache, programs that complete their
own arguments (asked with __complete, or given COMP_LINE and COMP_POINT)
with every directive, the time limit and C-c, --help only where a style
allows it, and no program run that the configuration does not name."""

import gzip
import os
import stat
import time

import ptyharness as h
from ptyharness import check, check_eq, run, settle, shows

P = h.PS1
TAB = '\t'
LANGS = ('C', 'C.UTF-8')

DEMO_PAGE = r'''.TH DEMO 1
.SH NAME
demo \- a demonstration
.SH SYNOPSIS
.B demo
[\fB\-\-not\-here\fR]
.SH OPTIONS
.TP
\fB\-a\fR, \fB\-\-all\fR
do not ignore entries starting with .
.TP
\fB\-\-color\fR[=\fI\,WHEN\/\fR]
colorize the output
.TP
\fB\-\-columns\fR=\fIN\fR
set the width
.TP
\fB\-C\fR \fIdir\fR, \fB\-\-directory\fR=\fIdir\fR
change to directory
.I dir
first
.TP
\fB\-o\fR, \fB\-\-output\fR \fIfile\fR
write to a file
'''

ZIPPED_PAGE = r'''.TH ZIPPED 1
.SH OPTIONS
.TP
\fB\-z\fR, \fB\-\-zipped\fR
read from a compressed page
'''

MDOC_PAGE = r'''.Dd May 1, 2024
.Dt MDEMO 1
.Os
.Sh NAME
.Nm mdemo
.Nd an mdoc page
.Sh DESCRIPTION
.Bl -tag -width Ds
.It Fl 4
Forces
.Nm
to use IPv4 addresses only.
.It Fl b Ar bind_address
Use
.Ar bind_address
as the source address.
.El
'''


def editor(lang='C.UTF-8', env=None):
    e = {'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang}
    if env:
        e.update(env)
    return h.shell(args=['-f', '-i'], env=e, screen=True, size=(24, 80))


def line_is(sh, text, secs=None):
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text, secs)


def complete(sh, text, expect_line=None):
    """Type text on an empty line and Tab; wait for the line to be expect_line."""
    sh.keys('\x15' + text + TAB)
    if expect_line is not None:
        line_is(sh, expect_line)


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def files(sh, *names):
    for n in names:
        p = os.path.join(sh.home, n)
        if n.endswith('/'):
            os.makedirs(p, exist_ok=True)
        else:
            write(p, '')


def pages(sh):
    man = os.path.join(sh.home, 'man', 'man1')
    write(os.path.join(man, 'demo.1'), DEMO_PAGE)
    with gzip.open(os.path.join(man, 'zipped.1.gz'), 'wt') as f:
        f.write(ZIPPED_PAGE)
    write(os.path.join(man, 'mdemo.1'), MDOC_PAGE)


def program(sh, name, body):
    """A program of the test's own in $HOME/bin."""
    write(os.path.join(sh.home, 'bin', name), '#!/bin/sh\n' + body, 0o755)


def marker_program(sh, name):
    """A program that leaves a marker when anything runs it."""
    program(sh, name, 'touch "$HOME/ran-%s"\necho "-x\tfrom the program"\necho ":4"\n' % name)


def ran(sh, name):
    return os.path.exists(os.path.join(sh.home, 'ran-' + name))


def setup(sh, cache=True):
    env = 'MANPATH=$HOME/man PATH=$HOME/bin:$PATH'
    if cache:
        env += ' XDG_CACHE_HOME=$HOME/cache'
    run(sh, env)


# ---- options from manual pages ----

def test_options_from_pages_of_each_shape():
    for lang in LANGS:
        with editor(lang) as sh:
            pages(sh)
            files(sh, 'notes.txt', 'sub/', '-dashed')
            marker_program(sh, 'demo')
            setup(sh)
            # Options with their descriptions in one column; those taking
            # an argument after = end in it.
            complete(sh, 'demo --col', 'demo --col')
            shows(sh, '--color=    -- colorize the output\n--columns=  -- set the width')
            complete(sh, 'demo --colo', 'demo --color=')
            # The value after =: files, the page naming nothing else.
            sh.keys('n' + TAB)
            line_is(sh, 'demo --color=notes.txt ')
            complete(sh, 'demo --a', 'demo --all ')
            # An argument of its own: by its name (a directory), or files
            # even when the word begins with a dash.
            complete(sh, 'demo -C s', 'demo -C sub/')
            complete(sh, 'demo --directory=s', 'demo --directory=sub/')
            complete(sh, 'demo --output -', 'demo --output -dashed ')
            # Not an option word, or after --: the default answers.
            complete(sh, 'demo no', 'demo notes.txt ')
            complete(sh, 'demo -- -', 'demo -- -dashed ')
            complete(sh, 'zipped --z', 'zipped --zipped ')
            complete(sh, 'mdemo -', 'mdemo -')
            shows(sh, '-4  -- Forces mdemo to use IPv4 addresses only\n-b  -- Use bind_address as the source address')
            complete(sh, 'nopage -', 'nopage -dashed ')
            check(not ran(sh, 'demo'), 'demo was run')


def test_options_from_a_real_page():
    with editor('C') as sh:
        run(sh, 'qmanopts -w ls > $HOME/where')
        if not open(os.path.join(sh.home, 'where')).read().strip():
            return  # no page for ls here
        run(sh, 'XDG_CACHE_HOME=$HOME/cache')
        complete(sh, 'ls --colo', 'ls --color=')
        complete(sh, 'ls --co', 'ls --co')
        sh.wait_screen(lambda s: any(l.startswith('--color=') and ' -- ' in l for l in s.lines()),
                       '--color with its description')


# ---- the cache ----

def test_cache_made_private_reused_refreshed_or_ignored():
    with editor() as sh:
        pages(sh)
        setup(sh)
        complete(sh, 'demo --col', 'demo --col')
        shows(sh, '--color=    -- colorize the output')
        cache = os.path.join(sh.home, 'cache', 'tarn')
        check_eq(stat.S_IMODE(os.stat(cache).st_mode), 0o700, 'mode of the cache directory')
        entries = os.listdir(os.path.join(cache, 'manopts'))
        check_eq(len(entries), 1, 'files in the cache')
        # What the cache says is what is offered while the page is unchanged.
        entry = os.path.join(cache, 'manopts', entries[0])
        text = open(entry).read()
        check('colorize the output' in text, 'the description in the cache')
        write(entry, text.replace('colorize the output', 'colorize, from the cache'))
        complete(sh, 'demo --colo', None)
        complete(sh, 'demo --col', 'demo --col')
        shows(sh, '--color=    -- colorize, from the cache')
        # A changed page is read again.
        page = os.path.join(sh.home, 'man', 'man1', 'demo.1')
        write(page, DEMO_PAGE.replace('colorize the output', 'paint the output'))
        os.utime(page, (1e9, 1e9))
        complete(sh, 'demo --col', 'demo --col')
        shows(sh, '--color=    -- paint the output')
        # A cache that cannot be made is not used, and nothing is lost.
        write(os.path.join(sh.home, 'blocked'), '')
        run(sh, 'XDG_CACHE_HOME=$HOME/blocked')
        complete(sh, 'zipped --z', 'zipped --zipped ')
        check(os.path.isfile(os.path.join(sh.home, 'blocked')), 'the file in the way is left alone')


# ---- programs that complete their own arguments ----

SELF = r'''for a in "$@"; do printf '%s|' "$a"; done >> "$HOME/args"
echo >> "$HOME/args"
[ -t 0 ] && echo tty >> "$HOME/args"
cat "$HOME/reply"
'''


def reply(sh, text):
    write(os.path.join(sh.home, 'reply'), text)


def args_log(sh):
    p = os.path.join(sh.home, 'args')
    text = open(p).read() if os.path.exists(p) else ''
    if os.path.exists(p):
        os.unlink(p)
    return text


def test_self_completing_program_and_every_directive():
    for lang in LANGS:
        with editor(lang) as sh:
            program(sh, 'kubectl', SELF)
            files(sh, 'gfile', 'a.yaml', 'b.json', 'c.txt', 'dir/', 'sub/inner/', 'sub/plain')
            setup(sh)
            reply(sh, 'get\tDisplay one or many resources\napply\tApply a configuration\n:4\n')
            complete(sh, 'kubectl ', 'kubectl ')
            shows(sh, 'apply  -- Apply a configuration\nget    -- Display one or many resources')
            check_eq(args_log(sh), '__complete||\n', 'the arguments (and no terminal)')
            complete(sh, "kubectl 'a b' g", "kubectl 'a b' get ")
            check_eq(args_log(sh), '__complete|a b|g|\n', 'the words, unquoted')
            # 1: an error, nothing offered, not even files.
            reply(sh, 'gfile\n:1\n')
            complete(sh, 'kubectl g', 'kubectl g')
            settle(sh)
            line_is(sh, 'kubectl g')
            # 2: no space after the value.
            reply(sh, 'get\n:2\n')
            complete(sh, 'kubectl g', 'kubectl get')
            # 4: no files when there are no values; without it, files.
            reply(sh, ':4\n')
            complete(sh, 'kubectl g', 'kubectl g')
            settle(sh)
            line_is(sh, 'kubectl g')
            reply(sh, ':0\n')
            complete(sh, 'kubectl g', 'kubectl gfile ')
            # 8: the values are extensions.
            reply(sh, 'yaml\njson\n:8\n')
            complete(sh, 'kubectl ', 'kubectl ')
            shows(sh, 'a.yaml   b.json   bin/     dir/     sub/')
            check('c.txt' not in sh.text() and 'gfile' not in sh.text(), 'only files with the extensions')
            # 16: directories only, under the one value if given.
            reply(sh, ':16\n')
            complete(sh, 'kubectl d', 'kubectl dir/')
            reply(sh, 'sub\n:16\n')
            complete(sh, 'kubectl ', 'kubectl inner/')
            # 32: the program's order.
            reply(sh, 'zeta\nalpha\nmid\n:36\n')
            complete(sh, 'kubectl ', 'kubectl ')
            shows(sh, 'zeta   alpha  mid')
            # --flag= answered with the values alone.
            reply(sh, 'json\nyaml\n:4\n')
            complete(sh, 'kubectl --output=j', 'kubectl --output=json ')
            # Not a reply of the protocol: the default answers.
            reply(sh, 'get\n')
            complete(sh, 'kubectl g', 'kubectl gfile ')
            # The program's text is quoted going in, escaped going out.
            reply(sh, '$(touch pwned)\tesc \x1b[31mred\n:4\n')
            complete(sh, 'kubectl ', r'kubectl \$\(touch\ pwned\) ')
            reply(sh, '$(touch pwned)\tesc \x1b[31mred\nother\n:4\n')
            complete(sh, 'kubectl ', 'kubectl ')
            shows(sh, 'esc ^[[31mred')
            check(not os.path.exists(os.path.join(sh.home, 'pwned')), 'nothing ran')


def test_line_reading_program_configured_by_a_style():
    with editor() as sh:
        program(sh, 'lineprog', r'''printf '%s|%s|%s|%s|%s\n' "$COMP_LINE" "$COMP_POINT" "$1" "$2" "$3" >> "$HOME/args"
[ -t 0 ] && echo tty >> "$HOME/args"
printf 'alpha\nalpine\nbeta\n'
''')
        setup(sh)
        run(sh, "qstyle ':completion:library:compline:lp' command lineprog")
        complete(sh, "lp 'x y'  al", "lp 'x y'  alp")
        sh.keys(TAB)
        shows(sh, 'alpha   alpine')
        check_eq(args_log(sh).split('\n')[0], "lp 'x y' al|11|lp|al|'x y'", 'the line, the point and the arguments')
        # The order: the configured program before the page.
        pages(sh)
        run(sh, "qstyle ':completion:library:compline:demo' command lineprog")
        complete(sh, 'demo b', 'demo beta ')
        check('--all' not in sh.text(), 'the page was not used')


def test_library_function_status_and_standard_input():
    with editor() as sh:
        files(sh, 'gfile')
        # Answered with nothing: no files; not answered: files.
        run(sh, 'comp.quiet() { [[ -t 0 ]] && touch $HOME/tty; return 0 }; comp.loud() { return 1 }')
        complete(sh, 'quiet g', 'quiet g')
        settle(sh)
        line_is(sh, 'quiet g')
        complete(sh, 'loud g', 'loud gfile ')
        check(not os.path.exists(os.path.join(sh.home, 'tty')), 'the function read the terminal')


def test_time_limit_and_interrupt_stop_the_program():
    with editor() as sh:
        program(sh, 'kubectl', 'echo $$ > "$HOME/pid"\nsleep 30\necho ":4"\n')
        setup(sh)
        run(sh, "qstyle ':completion:library:' timeout 0.5")
        start = time.time()
        complete(sh, 'kubectl x', None)
        shows(sh, 'kubectl: completion stopped, it took too long')
        check(time.time() - start < 5 * h.Config.factor, 'stopped in time')
        line_is(sh, 'kubectl x')
        pid = int(open(os.path.join(sh.home, 'pid')).read())
        h.wait_state(pid, (None,))
        # C-c returns to the line as it was.
        os.unlink(os.path.join(sh.home, 'pid'))
        run(sh, "qstyle ':completion:library:' timeout 20")
        complete(sh, 'kubectl y', None)
        sh.wait_screen(lambda s: os.path.exists(os.path.join(sh.home, 'pid')), 'the program started')
        sh.keys('\x03')
        sh.keys('Z')
        line_is(sh, 'kubectl yZ')
        pid = int(open(os.path.join(sh.home, 'pid')).read())
        h.wait_state(pid, (None,))


def test_no_program_run_unless_configured():
    with editor() as sh:
        pages(sh)
        files(sh, 'notes.txt')
        for name in ('demo', 'mytool', 'helpy'):
            marker_program(sh, name)
        program(sh, 'helpy', 'touch "$HOME/ran-helpy"\nprintf "Usage: helpy\\n  -q, --quiet  say nothing\\n"\n')
        setup(sh)
        for text in ('demo ', 'demo -', 'demo --color=', 'mytool ', 'mytool -', 'mytool --x=', 'helpy -'):
            complete(sh, text, None)
            settle(sh, 0.2)
        for name in ('demo', 'mytool', 'helpy'):
            check(not ran(sh, name), name + ' was run')
        # A style allows --help for one command.
        run(sh, "qstyle ':completion:library:help:helpy' parse-help yes")
        complete(sh, 'helpy --q', 'helpy --quiet ')
        check(ran(sh, 'helpy'), 'helpy --help was read')
        check(not ran(sh, 'mytool'), 'mytool was run')
        # The list of self-completing programs is a style too.
        run(sh, "qstyle ':completion:library:' self-completing mytool")
        complete(sh, 'mytool ', 'mytool -x ')
        check(ran(sh, 'mytool'), 'mytool was asked')


h.main(globals())
