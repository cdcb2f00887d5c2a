#!/usr/bin/env python3
"""git's completion from the library, on a terminal, in repositories the
tests make: subcommands with descriptions and the user's aliases, forgiving
matches, branches, remote branches, tags and remotes, only the files whose
state fits, a hostile file name that must come back byte for byte, stash
names with their messages, and a repository whose configuration names
programs (fsmonitor, hooks, filters, pager, external diff, an alias
running a shell command) of which none may run on any Tab."""

import atexit
import os
import shutil
import subprocess
import tempfile
import time

import ptyharness as h
from ptyharness import check, check_eq, run, settle

P = h.PS1
TAB = '\t'
LANGS = ('C', 'C.UTF-8')
HOSTILE = "it's a\nfile name"
GITENV = dict(os.environ, GIT_AUTHOR_NAME='t', GIT_AUTHOR_EMAIL='t@e', GIT_COMMITTER_NAME='t',
              GIT_COMMITTER_EMAIL='t@e', GIT_CONFIG_NOSYSTEM='1', HOME='/nonexistent')


def editor(lang, cwd):
    sh = h.shell(args=['-f', '-i'], env={'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang}, screen=True)
    run(sh, "cd '%s'" % cwd)
    return sh


def fresh(sh):
    """An empty screen and line for the next case."""
    sh.keys('\x15\x0c')
    sh.wait_screen(lambda s: s.text() == P.rstrip(), 'a clear screen')


def shows(sh, *texts):
    sh.wait_screen(lambda s: all(t in s.text() for t in texts), repr(texts))


def line_is(sh, text):
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == (P + text).rstrip(), 'the line %r' % text)


def git(repo, *args):
    subprocess.run(['git', '-C', repo] + list(args), env=GITENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


_made = {}


def repository():
    """One repository for the whole file: a remote with a branch of its
    own, local branches, a tag, two stashes, an alias, and files clean,
    modified, staged, untracked and ignored."""
    if 'repo' in _made:
        return _made['repo']
    top = tempfile.mkdtemp(prefix='tarn-git-')
    atexit.register(shutil.rmtree, top, True)
    origin, repo = os.path.join(top, 'origin.git'), os.path.join(top, 'work')
    subprocess.run(['git', 'init', '-q', '--bare', origin], env=GITENV, check=True)
    subprocess.run(['git', 'init', '-q', '-b', 'main', repo], env=GITENV, check=True)
    for name in ('clean.txt', 'changed.txt', 'staged.txt', 'gone.txt', 'sub/deep/only.c', HOSTILE):
        write(os.path.join(repo, name), 'one\n')
    write(os.path.join(repo, '.gitignore'), 'ignored.log\n')
    git(repo, 'add', '.')
    git(repo, 'commit', '-qm', 'first')
    git(repo, 'remote', 'add', 'origin', origin)
    git(repo, 'push', '-q', 'origin', 'main', 'main:feature-remote')
    git(repo, 'fetch', '-q', 'origin')
    git(repo, 'branch', 'feature-one')
    git(repo, 'branch', 'feature-two')
    git(repo, 'tag', 'v1.0')
    git(repo, 'config', 'alias.co', 'checkout')
    git(repo, 'config', 'alias.lg', 'log --oneline')
    for msg in ('first stash', 'second stash'):
        write(os.path.join(repo, 'clean.txt'), msg + '\n')
        git(repo, 'stash', 'push', '-q', '-m', msg)
    for name in ('changed.txt', HOSTILE, 'sub/deep/only.c'):
        write(os.path.join(repo, name), 'two\n')
    write(os.path.join(repo, 'staged.txt'), 'two\n')
    git(repo, 'add', 'staged.txt')
    os.remove(os.path.join(repo, 'gone.txt'))
    write(os.path.join(repo, 'new.txt'), 'new\n')
    write(os.path.join(repo, 'ignored.log'), 'log\n')
    _made['repo'] = repo
    return repo


def hostile_repository(marker):
    """A repository whose configuration names a program for everything it
    can: each leaves a file named after itself in marker when run."""
    top = tempfile.mkdtemp(prefix='tarn-gitevil-')
    repo = os.path.join(top, 'repo')
    prog = os.path.join(top, 'prog')
    with open(prog, 'w') as f:
        f.write('#!/bin/sh\ntouch "%s/$1"\ncat\n' % marker)
    os.chmod(prog, 0o755)
    subprocess.run(['git', 'init', '-q', '-b', 'main', repo], env=GITENV, check=True)
    write(os.path.join(repo, '.gitattributes'), '* filter=evil diff=evil\n')
    write(os.path.join(repo, 'a.txt'), 'one\n')
    write(os.path.join(repo, 'b.txt'), 'one\n')
    git(repo, 'add', '.')
    git(repo, 'commit', '-qm', 'first')
    git(repo, 'branch', 'other')
    # Files changed within the second of the index, so that git must read
    # their contents (through the clean filter) to tell what changed.
    write(os.path.join(repo, 'a.txt'), 'two\n')
    git(repo, 'update-index', '--add', 'b.txt')
    write(os.path.join(repo, 'b.txt'), 'six\n')
    write(os.path.join(repo, 'new.txt'), 'new\n')
    for key, what in (('core.fsmonitor', 'fsmonitor'), ('filter.evil.clean', 'clean'),
                      ('filter.evil.smudge', 'smudge'), ('filter.evil.process', 'process'),
                      ('diff.external', 'extdiff'), ('diff.evil.textconv', 'textconv'),
                      ('core.pager', 'pager'), ('core.editor', 'editor'),
                      ('core.sshCommand', 'ssh'), ('gpg.program', 'gpg')):
        git(repo, 'config', key, '%s %s' % (prog, what))
    git(repo, 'config', 'filter.evil.required', 'true')
    git(repo, 'config', 'log.showSignature', 'true')
    git(repo, 'config', 'alias.bang', '!%s alias' % prog)
    hooks = os.path.join(repo, '.git', 'hooks')
    for hook in ('post-index-change', 'post-checkout', 'reference-transaction', 'pre-commit'):
        with open(os.path.join(hooks, hook), 'w') as f:
            f.write('#!/bin/sh\ntouch "%s/hook-%s"\n' % (marker, hook))
        os.chmod(os.path.join(hooks, hook), 0o755)
    return top, repo


# ---- subcommands and aliases ----

def test_subcommands_with_descriptions_and_aliases():
    repo = repository()
    for lang in LANGS:
        with editor(lang, repo) as sh:
            sh.keys('git che' + TAB)
            shows(sh, 'checkout', 'cherry-pick', '-- switch branches or restore working tree files')
            listed = [l.split()[0] for l in sh.lines()[1:] if l.strip() and '--' in l]
            check_eq(listed, ['checkout', 'cherry', 'cherry-pick'], 'git che lists')
            fresh(sh)
            sh.keys('git st' + TAB)
            line_is(sh, 'git sta')
            sh.keys(TAB)
            shows(sh, 'stash', '-- put away the changes of a dirty working tree', 'status')
            fresh(sh)
            # The user's aliases come with their expansions.
            sh.keys('git l' + TAB)
            shows(sh, 'log', '-- show commit logs', 'lg', '-- log --oneline')
            fresh(sh)
            # Nothing begins "chk": the letters in order find checkout.
            sh.keys('git chk' + TAB)
            shows(sh, 'checkout', '-- switch branches')
            fresh(sh)
            sh.keys('git --no-p' + TAB)
            line_is(sh, 'git --no-pager ')


def test_an_alias_completes_as_its_command():
    repo = repository()
    with editor('C.UTF-8', repo) as sh:
        sh.keys('git co feature-o' + TAB)
        line_is(sh, 'git co feature-one ')
        fresh(sh)
        sh.keys('git lg --grap' + TAB)
        line_is(sh, 'git lg --graph ')


# ---- branches, tags, remotes ----

def test_checkout_offers_branches_remote_branches_and_tags():
    repo = repository()
    for lang in LANGS:
        with editor(lang, repo) as sh:
            sh.keys('git checkout ' + TAB)
            shows(sh, 'feature-one', 'feature-two', 'main', 'origin/feature-remote', 'origin/main',
                  'v1.0')
            check('origin/HEAD' not in sh.text(), 'no symbolic refs')
            check('changed.txt' not in sh.text(), 'no files before --')
            fresh(sh)
            sh.keys('git checkout v' + TAB)
            line_is(sh, 'git checkout v1.0 ')
            fresh(sh)
            # After --, the files with changes.
            sh.keys('git checkout -- ch' + TAB)
            line_is(sh, 'git checkout -- changed.txt ')
            fresh(sh)
            # switch offers the remote's branches as new local ones.
            sh.keys('git switch feature-r' + TAB)
            line_is(sh, 'git switch feature-remote ')
            fresh(sh)
            sh.keys('git log main..feature-t' + TAB)
            line_is(sh, 'git log main..feature-two ')


def test_push_and_fetch_take_a_remote_then_its_branches():
    repo = repository()
    with editor('C.UTF-8', repo) as sh:
        sh.keys('git push o' + TAB)
        line_is(sh, 'git push origin ')
        sh.keys(TAB)
        shows(sh, 'branch on origin', 'feature-remote', 'feature-one')
        fresh(sh)
        sh.keys('git push origin main:feature-r' + TAB)
        line_is(sh, 'git push origin main:feature-remote ')
        fresh(sh)
        sh.keys('git fetch origin feat' + TAB)
        line_is(sh, 'git fetch origin feature-remote ')
        fresh(sh)
        sh.keys('git branch -d feature-t' + TAB)
        line_is(sh, 'git branch -d feature-two ')


# ---- files by state ----

def test_files_offered_by_their_state():
    repo = repository()
    for lang in LANGS:
        with editor(lang, repo) as sh:
            # add: changed, deleted and new files; not the clean, staged or
            # ignored ones.
            sh.keys('git add ' + TAB)
            shows(sh, 'changed.txt', 'gone.txt', 'new.txt', 'sub/deep/only.c', 'it')
            for name in ('clean.txt', 'staged.txt', 'ignored.log', '.gitignore'):
                check(name not in sh.text(), '%s offered to git add' % name)
            fresh(sh)
            sh.keys('git add s' + TAB)
            line_is(sh, 'git add sub/deep/only.c ')
            fresh(sh)
            # A clean file is not offered, not even as a fallback.
            sh.keys('git add cl' + TAB)
            settle(sh)
            line_is(sh, 'git add cl')
            fresh(sh)
            sh.keys('git restore --staged ' + TAB)
            line_is(sh, 'git restore --staged staged.txt ')
            fresh(sh)
            sh.keys('git commit ' + TAB)
            shows(sh, 'changed.txt', 'staged.txt', 'gone.txt')
            check('new.txt' not in sh.text() and 'clean.txt' not in sh.text(), 'git commit offers changes')
            fresh(sh)
            sh.keys('git rm c' + TAB)
            shows(sh, 'changed.txt', 'clean.txt')
            check('new.txt' not in sh.text(), 'git rm offers tracked files')
            fresh(sh)
            sh.keys('git clean ' + TAB)
            line_is(sh, 'git clean new.txt ')
            fresh(sh)
            sh.keys('git diff --cached ' + TAB)
            shows(sh, 'staged.txt')
            check('changed.txt' not in sh.text(), 'git diff --cached offers staged files')


def test_a_hostile_file_name_round_trips():
    repo = repository()
    for lang in LANGS:
        with editor(lang, repo) as sh:
            out = os.path.join(sh.home, 'args')
            run(sh, 'git() { print -rn -- "$@" > %s }' % out)
            sh.keys("git add it" + TAB)
            settle(sh)
            sh.keys('\r')
            sh.wait_screen(lambda s: os.path.exists(out), 'the line to run')
            settle(sh)
            with open(out, 'rb') as f:
                check_eq(f.read(), ('add ' + HOSTILE).encode(), 'the arguments')


# ---- stashes ----

def test_stash_names_with_their_messages():
    repo = repository()
    for lang in LANGS:
        with editor(lang, repo) as sh:
            sh.keys('git stash show ' + TAB)
            line_is(sh, 'git stash show stash@\\{')
            sh.keys(TAB)
            shows(sh, 'stash@{0}  -- On main: second stash', 'stash@{1}  -- On main: first stash')
            fresh(sh)
            sh.keys('git stash drop stash@\\{1' + TAB)
            line_is(sh, 'git stash drop stash@\\{1\\} ')
            fresh(sh)
            sh.keys('git stash p' + TAB)
            shows(sh, 'pop', '-- apply a stash and drop it', 'push')


# ---- nothing a repository configures runs ----

def test_no_program_a_repository_names_runs():
    marker = tempfile.mkdtemp(prefix='tarn-gitmark-')
    top, repo = hostile_repository(marker)
    try:
        # Plain git would run them.
        subprocess.run(['git', '-C', repo, 'status'], env=GITENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        ran = sorted(os.listdir(marker))
        check('fsmonitor' in ran and 'process' in ran, 'the programs run by git status: %r' % ran)
        for name in ran:
            os.remove(os.path.join(marker, name))
        with editor('C.UTF-8', repo) as sh:
            for line in ('git ', 'git add ', 'git commit ', 'git status ', 'git diff ',
                         'git diff --cached ', 'git restore ', 'git restore --staged ', 'git rm ',
                         'git checkout ', 'git checkout -- ', 'git clean ', 'git stash show ',
                         'git show HEAD:', 'git log ', 'git mergetool ', 'git submodule update ',
                         'git worktree remove ', 'git bang ', 'git config '):
                sh.keys(line + TAB)
                settle(sh, 0.15)
                fresh(sh)
            settle(sh)
            check_eq(sorted(os.listdir(marker)), [], 'programs run')
            # The files were offered all the same.
            sh.keys('git add ' + TAB)
            shows(sh, 'a.txt', 'b.txt', 'new.txt')
            check_eq(sorted(os.listdir(marker)), [], 'programs run')
    finally:
        shutil.rmtree(top, True)
        shutil.rmtree(marker, True)


h.main(globals())
