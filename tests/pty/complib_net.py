#!/usr/bin/env python3
"""The completion library's functions for ssh, scp, sftp and rsync, make,
man, cd, pushd and popd, pkill and killall, on a terminal: what each offers
from fixtures the test makes (a home with ~/.ssh, a makefile with includes,
a manual path, a directory stack), checked on the screen and on the line,
and that completing never runs ssh, make or anything a makefile says."""

import gzip
import os
import shutil
import time

import ptyharness as h
from ptyharness import check, check_eq, run, settle

P = h.PS1
TAB = '\t'
LOCALES = ('C', 'C.UTF-8')


def editor(lang='C.UTF-8', size=(24, 80)):
    return h.shell(args=['-f', '-i'], env={'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang},
                   screen=True, size=size)


def clear(sh):
    """An empty line on a cleared screen."""
    sh.keys('\x15\x0c')
    sh.wait_screen(lambda s: s.text() == P.rstrip(), 'a cleared screen')


def shows(sh, *texts):
    sh.wait_screen(lambda s: all(t in s.text() for t in texts), repr(texts))


def line_is(sh, text):
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text)


def tab(sh, text, line=None, shown=(), absent=()):
    """Clear the screen, type text and Tab; wait for the line and the list."""
    clear(sh)
    sh.keys(text + TAB)
    if line is not None:
        line_is(sh, line)
    if shown:
        shows(sh, *shown)
    if absent:
        settle(sh)
        for a in absent:
            check(a not in sh.text(), '%r is not offered after %r; the screen:\n%s' % (a, text, sh.text()))


def write(sh, name, text='', mode=None):
    path = os.path.join(sh.home, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb' if isinstance(text, bytes) else 'w') as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)
    return path


def marker_script(sh, name, out=''):
    """A program on PATH that leaves a marker when run (and prints out)."""
    write(sh, 'bin/' + name, '#!/bin/sh\nprintf "%%s\\n" "$*" >> "$HOME/ran-%s"\nprintf \'%s\'\n' % (name, out),
          0o755)
    run(sh, 'PATH=$HOME/bin:$PATH')


def ran(sh, name):
    return os.path.exists(os.path.join(sh.home, 'ran-' + name))


# ---- hosts: ssh ----

SSH_CONFIG = '''\
Host tqalpha tqbeta *.tqwild tq?mark
  User me
  # Host tqcomment
Include conf.d/*.conf
Include ~/.ssh/extra
host=tqgamma
Match host tqmatch
'''
KNOWN_HOSTS = '''\
tqzeta.example.org,10.9.8.7 ssh-ed25519 AAAA
|1|c2FsdHNhbHQ=|aGFzaGhhc2g= ssh-rsa AAAA
[tqeta.example.org]:2222,[10.9.8.6]:2222 ssh-rsa AAAA
@cert-authority *.tqexample.org ssh-rsa AAAA
@revoked tqrevoked ssh-rsa AAAA
# tqcommented ssh-rsa AAAA
tq\x1b[31mred ssh-rsa AAAA
'''
HOSTS = ['tqalpha', 'tqbeta', 'tqgamma', 'tqdelta', 'tqepsilon', 'tqzeta.example.org', 'tqeta.example.org']
NOT_HOSTS = ['tqwild', 'mark', 'tqneg', 'tqmatch', 'tqcomment', 'tqrevoked', 'tqexample', '|1|', 'red']


def ssh_fixtures(sh):
    write(sh, '.ssh/config', SSH_CONFIG)
    write(sh, '.ssh/conf.d/a.conf', 'Host tqdelta !tqneg\n')
    write(sh, '.ssh/conf.d/skipped.txt', 'Host tqskipped\n')
    write(sh, '.ssh/extra', 'HOST tqepsilon\n')
    write(sh, '.ssh/known_hosts', KNOWN_HOSTS)
    marker_script(sh, 'ssh')


def test_ssh_hosts_users_and_options():
    for lang in LOCALES:
        with editor(lang, size=(60, 100)) as sh:
            ssh_fixtures(sh)
            # Config Host lines (Include followed, patterns skipped), plain
            # known hosts ([host]:port as host, hashed ones unreadable).
            tab(sh, 'ssh tq', 'ssh tq', HOSTS, NOT_HOSTS + ['tqskipped'])
            tab(sh, 'ssh tqet', 'ssh tqeta.example.org ')
            # user@host completes the host part.
            tab(sh, 'ssh me@tqga', 'ssh me@tqgamma ')
            tab(sh, 'ssh -l root -p 22 tqep', 'ssh -l root -p 22 tqepsilon ')
            tab(sh, 'ssh -J tqal', 'ssh -J tqalpha ')
            # -F names the configuration read instead (as the line spells it).
            write(sh, 'other.conf', 'Host tqother\n')
            tab(sh, 'ssh -F ~/other.conf tq', None, ['tqother', 'tqzeta.example.org'], ['tqalpha', 'tqdelta'])
            # Options after the host; the remote command is not ours.
            tab(sh, 'ssh tqalpha -', None, ['-p  -- port to connect to', '-i  -- read the private key from IDENTITY'])
            tab(sh, 'ssh -4 tqalpha ls -l', 'ssh -4 tqalpha ls -l', ['remote command'])
            tab(sh, 'ssh -p ', 'ssh -p ', ['PORT'])
            # -o NAME=VALUE, as a word of its own or attached.
            tab(sh, 'ssh -o Compr', 'ssh -o Compression=')
            sh.keys('y' + TAB)
            line_is(sh, 'ssh -o Compression=yes ')
            tab(sh, 'ssh -ostricthostkey', 'ssh -oStrictHostKeyChecking=')
            sh.keys(TAB)
            shows(sh, 'accept-new')
            check(not ran(sh, 'ssh'), 'ssh was run by a Tab')


def test_scp_sftp_rsync_local_and_remote_paths():
    for lang in LOCALES:
        with editor(lang, size=(30, 100)) as sh:
            ssh_fixtures(sh)
            write(sh, 'tqlocal.txt')
            write(sh, 'tqdir/inner')
            marker_script(sh, 'ssh', 'docs/\\nnotes.txt\\nsrc dir/\\n./\\n../\\n')
            # Hosts with their colon, and local files.
            tab(sh, 'scp tq', 'scp tq', ['tqalpha', 'tqlocal.txt', 'tqdir/'])
            tab(sh, 'scp tqal', 'scp tqalpha:')
            tab(sh, 'scp tqlocal.txt me@tqbe', 'scp tqlocal.txt me@tqbeta:')
            tab(sh, 'scp ./tq', 'scp ./tq', ['tqlocal.txt', 'tqdir/'], ['tqalpha'])
            # Hostile names come back exactly, quoted.
            write(sh, 'it\'s a "file"')
            write(sh, '$(touch pwned)')
            tab(sh, "scp it\\'s\\ ", 'scp it\\\'s\\ a\\ \\"file\\" ')
            tab(sh, 'rsync \\$\\(', 'rsync \\$\\(touch\\ pwned\\) ')
            check(not os.path.exists(os.path.join(sh.home, 'pwned')), 'a file name was run')
            # A remote path is left alone unless a style allows it.
            tab(sh, 'scp tqalpha:', 'scp tqalpha:', ['remote paths are listed with the remote-paths style'])
            tab(sh, 'sftp tqal', 'sftp tqalpha ')
            tab(sh, 'sftp tqalpha:d', 'sftp tqalpha:d', ['path on tqalpha'])
            tab(sh, 'rsync -av tqga', 'rsync -av tqgamma:')
            tab(sh, 'rsync -av tqgamma:', None, ['path on tqgamma'])
            tab(sh, 'rsync tqgamma::', None, ['module on an rsync daemon'])
            tab(sh, 'scp -o BatchM', 'scp -o BatchMode=')
            check(not ran(sh, 'ssh'), 'ssh was run by a Tab')
            # With the style, for scp only: ssh lists the directory, reaching
            # the host as the command line says.
            run(sh, "qstyle ':completion:library:scp' remote-paths yes")
            tab(sh, 'scp -P 2222 tqalpha:', None, ['files on tqalpha', 'docs/', 'notes.txt', 'src dir/'])
            tab(sh, 'scp -P 2222 tqalpha:n', 'scp -P 2222 tqalpha:notes.txt ')
            tab(sh, 'scp me@tqalpha:~/s', 'scp me@tqalpha:~/src\\ dir/')
            with open(os.path.join(sh.home, 'ran-ssh')) as f:
                calls = f.read().splitlines()
            check(calls[0].endswith(" -- tqalpha command ls -a1p -- ."), 'what ssh was asked: %r' % calls[0])
            check('-p 2222' in calls[0] and 'BatchMode=yes' in calls[0], 'port and batch mode given: %r' % calls[0])
            check(calls[-1].endswith(" -- me@tqalpha command ls -a1p -- ~/"), 'a home directory: %r' % calls[-1])
            os.remove(os.path.join(sh.home, 'ran-ssh'))
            # Nothing matching is said, and ssh is not run again to match more
            # forgivingly; a quoted directory reaches the remote shell quoted.
            tab(sh, "scp tqalpha:~/it\\'s\\ dir/zz", None, ['no match on tqalpha'])
            with open(os.path.join(sh.home, 'ran-ssh')) as f:
                calls = f.read().splitlines()
            check_eq(len(calls), 1, 'ssh runs for one Tab')
            check(calls[0].endswith(" -- tqalpha command ls -a1p -- ~/'it'\\''s dir/'"), 'the directory: %r' % calls[0])
            os.remove(os.path.join(sh.home, 'ran-ssh'))
            tab(sh, 'rsync tqgamma:', None, ['path on tqgamma'])
            check(not ran(sh, 'ssh'), 'the style is for scp only')


# ---- make ----

MAKEFILE = '''\
PROG = tqprog
OBJS := main.o util.o
DIRS = $(shell touch marker-var)
LISTED != touch marker-bang
include mk/common.mk
-include mk/*.inc
include $(shell touch marker-include)
sinclude missing.mk

.PHONY: all clean
all: $(PROG)
$(PROG): $(OBJS)
\t$(CC) -o $@ $^ $(shell touch marker-recipe)
%.o: %.c
\t$(CC) -c $<
.c.o:
\tcc -c $<
clean install::
\trm -f $(PROG) \\
\t  recipe-line: x
check: VERBOSE = 1
check test-suite: all ; ./run
$(shell touch marker-target) $(LISTED): all
export FOO = bar
define CANNED
in-define: all
endef
docs/manual.html: docs/manual.md
split\\
continued: all
'''


def make_fixtures(sh):
    write(sh, 'Makefile', MAKEFILE)
    write(sh, 'mk/common.mk', 'lint:\n\ttrue\n')
    write(sh, 'mk/extra.inc', 'from-inc: ;\n')
    write(sh, 'sub/GNUmakefile', 'subtarget:\n\ttrue\n')
    write(sh, 'sub/Makefile', 'notread:\n')
    write(sh, 'other.mk', 'othertarget: ;\n')
    marker_script(sh, 'make')


def test_make_targets_read_never_run():
    targets = ['all', 'tqprog', 'clean', 'install', 'check', 'test-suite', 'lint', 'from-inc',
               'docs/manual.html', 'split', 'continued']
    for lang in LOCALES:
        with editor(lang) as sh:
            make_fixtures(sh)
            tab(sh, 'make ', 'make ', targets,
                ['.PHONY', '%.o', '.c.o', 'PROG', 'OBJS', 'FOO', 'in-define', 'marker', 'shell', 'main.o', 'notread',
                 'recipe-line'])
            tab(sh, 'make -C sub ', 'make -C sub subtarget ')
            tab(sh, 'make --directory=sub -f ../other.mk ', 'make --directory=sub -f ../other.mk othertarget ')
            tab(sh, 'make -f other.mk oth', 'make -f other.mk othertarget ')
            tab(sh, 'make tqp', 'make tqprog ')
            # Variables that each name another twice: the name is given up.
            write(sh, 'deep.mk', ''.join('V%d = $(V%d)$(V%d)\n' % (i, i + 1, i + 1) for i in range(40)) +
                  '$(V0)lost: ;\ndeep-ok: ;\n')
            tab(sh, 'make -f deep.mk ', 'make -f deep.mk deep-ok ')
            # NAME=VALUE: a file after the =.
            tab(sh, 'make CC=mk/co', 'make CC=mk/common.mk ')
            tab(sh, 'make --jo', 'make --jobs=')
            left = [n for n in os.listdir(sh.home) if n.startswith('marker') or n.startswith('ran-')]
            check_eq(left, [], 'what completing ran')


# ---- man ----

def man_fixtures(sh):
    pages = {'man1/printf.1': '', 'man1/printenv.1.gz': None, 'man1/ls.1': '', 'man3/printf.3': '',
             'man3/print_it.3posix.gz': None, 'man3/README': '', 'man8/prtool.8': '',
             'mann/prn.n': '', 'man1/a_page_whose_name_is_long_enough.1': ''}
    for name, text in pages.items():
        if text is None:
            write(sh, 'man/' + name, gzip.compress(b'.TH X 1\n'))
        else:
            write(sh, 'man/' + name, text)
    write(sh, 'other/man1/pronly.1')
    run(sh, 'export MANPATH=$HOME/man')


def test_man_pages_with_their_sections():
    for lang in LOCALES:
        with editor(lang) as sh:
            man_fixtures(sh)
            tab(sh, 'man pri', 'man print')
            sh.keys(TAB)
            shows(sh, 'print_it  -- 3posix', 'printenv  -- 1', 'printf    -- 1 3')
            # After a section, only its pages.
            tab(sh, 'man 3 pri', 'man 3 print')
            sh.keys(TAB)
            shows(sh, 'print_it  -- 3posix', 'printf    -- 3')
            check('printenv' not in sh.text(), 'a section 1 page after 3')
            # Matched forgivingly, the column fits the pages that match.
            tab(sh, 'man PRINTE', 'man printenv ')
            tab(sh, 'man PRIN', 'man PRIN', ['print_it  -- 3posix', 'printf    -- 1 3'])
            tab(sh, 'man 8 pr', 'man 8 prtool ')
            tab(sh, 'man -s 3posix pr', 'man -s 3posix print_it ')
            tab(sh, 'man -M $HOME/other pr', 'man -M $HOME/other pronly ')
            tab(sh, 'man READ', 'man READ', absent=['README'])
            tab(sh, 'man ./man/man1/l', 'man ./man/man1/ls.1 ')


# ---- directories ----

def test_cd_pushd_popd_cdpath_and_the_stack():
    for lang in LOCALES:
        with editor(lang) as sh:
            for d in ('cdp/one/tqalpha/deep', 'cdp/two/tqbeta', 'tqlocal', 'stack/a', 'stack/b',
                      'cdp/two/tq$(touch pwned)'):
                os.makedirs(os.path.join(sh.home, d))
            write(sh, 'tqfile')
            run(sh, 'cdpath=($HOME/cdp/one $HOME/cdp/two)')
            tab(sh, 'cd tq', 'cd tq', ['tqalpha/', 'tqbeta/', 'tqlocal/'], ['tqfile'])
            tab(sh, 'cd tqa', 'cd tqalpha/')
            sh.keys('d' + TAB)
            line_is(sh, 'cd tqalpha/deep/')
            tab(sh, 'pushd tqb', 'pushd tqbeta/')
            tab(sh, 'cd ./tq', 'cd ./tqlocal/')
            tab(sh, 'cd tq\\$', 'cd tq\\$\\(touch\\ pwned\\)/')
            check(not os.path.exists(os.path.join(sh.home, 'pwned')), 'a directory name was run')
            run(sh, 'pushd $HOME/stack/a >/dev/null; pushd $HOME/stack/b >/dev/null; pushd $HOME >/dev/null')
            home = sh.home
            tab(sh, 'cd +', 'cd +', ['1  -- %s/stack/b' % home, '2  -- %s/stack/a' % home, '3  -- %s' % home])
            tab(sh, 'cd -', 'cd -', ['2  -- %s/stack/b' % home, '0  -- %s' % home, '-P  -- resolve'])
            tab(sh, 'popd +2', 'popd +2 ')
            tab(sh, 'popd ', 'popd ', ['popd takes +N or -N'])
            # pushdminus swaps the signs, as cd counts them.
            run(sh, 'setopt pushdminus')
            tab(sh, 'cd -', 'cd -', ['1  -- %s/stack/b' % home])


# ---- processes ----

def test_pkill_killall_names_and_signals():
    for lang in LOCALES:
        with editor(lang) as sh:
            os.makedirs(os.path.join(sh.home, 'bin'))
            shutil.copy('/bin/sleep', os.path.join(sh.home, 'bin', 'tqsleeper'))
            run(sh, 'PATH=$HOME/bin:$PATH; tqsleeper 60 &')
            tab(sh, 'pkill tqsl', 'pkill tqsleeper ')
            tab(sh, 'pgrep -l tqsl', 'pgrep -l tqsleeper ')
            tab(sh, 'killall -v tqsl', 'killall -v tqsleeper ')
            tab(sh, 'pkill -KI', 'pkill -KILL ')
            tab(sh, 'killall -s HU', 'killall -s HUP ')
            tab(sh, 'pkill --sig', 'pkill --signal=')
            tab(sh, 'kill -s TER', 'kill -s TERM ')
            tab(sh, 'kill %', 'kill %1 ')
            tab(sh, 'kill -l KI', 'kill -l KILL ')
            tab(sh, 'kill -n ', 'kill -n ', ['signal number'])
            tab(sh, 'kill -', 'kill -', ['KILL', 'l  -- list the signals'])
            run(sh, 'kill %1')


# ---- nothing left behind ----

def test_functions_leave_no_parameters_behind():
    with editor() as sh:
        ssh_fixtures(sh)
        make_fixtures(sh)
        man_fixtures(sh)
        run(sh, 'typeset + > $HOME/before')
        for line in ('ssh tq', 'scp tqal', 'make ', 'man 3 pri', 'cd ', 'pkill -', 'ssh -o Compression=',
                     'make -C sub -f x ', 'man -M /nonexistent x', 'cd +', 'scp tqalpha:'):
            clear(sh)
            sh.keys(line + TAB)
            settle(sh, 0.1)
        run(sh, 'typeset + > $HOME/after')
        # Names only: a module loaded on the way turns its stubs into the
        # parameters they stood for.
        def names(f):
            with open(os.path.join(sh.home, f)) as fh:
                return [l.split()[-1] for l in fh.read().splitlines() if l.strip()]
        check_eq(names('after'), names('before'), 'the parameters after completing')


h.main(globals())
