#!/usr/bin/env python3
"""The completion library's functions for system tools, on a terminal:
package names from a package database and lists made here (plain, gzip
and LZ4), installed Python distributions, service units by state from
stand-in programs, archive members read with tar, modes, owners,
network objects, key options and journal fields.  Each test checks the
screen and the line; none may run a program other than the command being
completed, nor let the user's aliases or environment steer what runs."""

import gzip
import os
import tarfile
import time

import ptyharness as h
from ptyharness import check, run, settle, shows

P = h.PS1
TAB = '\t'
LOCALES = ('C', 'C.UTF-8')


def editor(home_setup=None, lang='C.UTF-8', env=None, size=(24, 100)):
    e = {'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang}
    if env:
        e.update(env)
    return h.shell(args=['-f', '-i'], env=e, screen=True, size=size)


def fresh(sh):
    """An empty line on a clear screen."""
    sh.keys('\x15\x0c')
    sh.wait_screen(lambda s: s.text() == P.rstrip() and s.cursor() == (0, len(P)), 'a clear screen')


def line_is(sh, text, secs=None):
    """The line being edited is text, the cursor at its end (so a space
    after a completed word counts)."""
    want = P + text
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == want.rstrip() and s.cursor()[1] == len(want),
                   'the line %r' % text, secs)


def complete(sh, typed, want):
    fresh(sh)
    sh.keys(typed + TAB)
    line_is(sh, want)


def listing(sh, typed, present, absent=(), tabs=2):
    """The list shown for typed: every text of present on the screen, none of absent."""
    fresh(sh)
    sh.keys(typed + TAB * tabs)
    for t in present:
        shows(sh, t)
    settle(sh, 0.1)
    for t in absent:
        check(t not in sh.text(), '%r not listed after %r; screen:\n%s' % (t, typed, sh.text()))


def words_of(sh):
    """The words of the line as the shell reads them (quoting removed)."""
    sh.keys('\x01print -rl -- \r')
    def printed(s):
        lines = s.lines()
        starts = [i for i, l in enumerate(lines) if l.startswith(P + 'print -rl -- ')]
        return starts and P.rstrip() in lines[starts[-1] + 1:]
    sh.wait_screen(printed, 'the words printed')
    lines = sh.lines()
    start = [i for i, l in enumerate(lines) if l.startswith(P + 'print -rl -- ')][-1] + 1
    return lines[start:lines.index(P.rstrip(), start)]


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb' if isinstance(text, bytes) else 'w') as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def fakes(home, **scripts):
    """Stand-in programs in ~/bin; each leaves ~/ran.NAME when it runs
    unless its script says otherwise."""
    for name, body in scripts.items():
        write(os.path.join(home, 'bin', name),
              '#!/bin/sh\n' + (body if body is not None else 'touch "$HOME/ran.%s"\n' % name), 0o755)


def ran(home):
    return sorted(n for n in os.listdir(home) if n.startswith('ran.') or n.startswith('mark'))


def lz4frame(data):
    """An LZ4 frame of one block, compressed greedily."""
    out, i, anchor, table = bytearray(), 0, 0, {}

    def length(n):
        b = bytearray()
        while n >= 255:
            b.append(255)
            n -= 255
        b.append(n)
        return b

    def seq(lit, mlen=None, off=0):
        token = min(len(lit), 15) << 4
        if mlen is not None:
            token |= min(mlen - 4, 15)
        out.append(token)
        if len(lit) >= 15:
            out.extend(length(len(lit) - 15))
        out.extend(lit)
        if mlen is not None:
            out.extend(off.to_bytes(2, 'little'))
            if mlen - 4 >= 15:
                out.extend(length(mlen - 19))

    while i + 12 <= len(data):
        key = data[i:i + 4]
        j = table.get(key)
        table[key] = i
        if j is not None and i - j < 65536:
            m = 4
            while i + m < len(data) - 5 and data[j + m] == data[i + m]:
                m += 1
            seq(data[anchor:i], m, i - j)
            i += m
            anchor = i
        else:
            i += 1
    seq(data[anchor:])
    return (b'\x04\x22\x4d\x18\x60\x40\x00' + len(out).to_bytes(4, 'little') + bytes(out) + b'\0\0\0\0')


# ---- Debian packages ----

STATUS = """Package: zzalpha
Status: install ok installed
Version: 1.0

Package: zzbeta
Status: hold ok installed

Package: zzconf
Status: deinstall ok config-files

Package: zzgone
Status: purge ok not-installed

Package: zz$(touch mark.status)
Status: install ok installed

Package: zzhalf
Status: install reinstreq half-installed
"""


def debroot(home):
    root = os.path.join(home, 'root')
    write(os.path.join(root, 'var/lib/dpkg/status'), STATUS)
    lists = os.path.join(root, 'var/lib/apt/lists')
    write(os.path.join(lists, 'x_main_binary-amd64_Packages'),
          ''.join('Package: %s\nVersion: 1\nDescription: d\n\n' % n for n in ('zzalpha', 'zzgamma', 'zzdelta', 'ZZUPPER')))
    with gzip.open(os.path.join(lists, 'y_main_binary-amd64_Packages.gz'), 'wt') as f:
        f.write('Package: zzepsilon\nVersion: 2\n\nPackage: zzzeta\nVersion: 2\n')
    text = ''.join('Package: zzlz4%s\nVersion: 3.0\nDescription: packed list entry\n\n' % n
                   for n in ('one', 'two', 'three'))
    write(os.path.join(lists, 'z_main_binary-amd64_Packages.lz4'), lz4frame(text.encode()))
    write(os.path.join(lists, 'w_main_binary-amd64_Packages.xz'), b'\xfd7zXZ\0 not read')
    # A FIFO where a list should be must not hold the key press.
    os.mkfifo(os.path.join(lists, 'v_main_binary-amd64_Packages'))
    write(os.path.join(home, 'pkg.deb'), 'x')
    write(os.path.join(home, 'notes.txt'), 'x')
    return root


def test_debian_packages_by_kind_from_every_list_form():
    with editor() as sh:
        root = debroot(sh.home)
        run(sh, 'TARN_DPKG_ROOT=$HOME/root')
        allnames = ['zzalpha', 'zzbeta', 'zzconf', 'zzdelta', 'zzepsilon', 'zzgamma', 'zzhalf',
                    'zzlz4one', 'zzlz4three', 'zzlz4two', 'zzzeta']
        listing(sh, 'apt install zz', allnames, ['zzgone', 'touch', 'ZZUPPER', 'mark'])
        # Removing offers what is installed; purging also what left its
        # configuration files.
        listing(sh, 'apt remove zz', ['zzalpha', 'zzbeta', 'zzhalf'], ['zzconf', 'zzgamma', 'zzgone'])
        complete(sh, 'apt purge zzc', 'apt purge zzconf ')
        complete(sh, 'apt-get install zzlz4o', 'apt-get install zzlz4one ')
        complete(sh, 'apt-get -y --no-install-recommends install zzep', 'apt-get -y --no-install-recommends install zzepsilon ')
        complete(sh, 'apt-cache show zzga', 'apt-cache show zzgamma ')
        complete(sh, 'dpkg -P zzc', 'dpkg -P zzconf ')
        complete(sh, 'dpkg -L zzb', 'dpkg -L zzbeta ')
        fresh(sh)
        sh.keys('dpkg -r zzc' + TAB)  # only configuration files left: not removable
        settle(sh)
        line_is(sh, 'dpkg -r zzc')
        listing(sh, 'dpkg -i ', ['pkg.deb'], ['notes.txt'], tabs=1)
        complete(sh, 'apt install ./p', 'apt install ./pkg.deb ')
        complete(sh, 'dpkg --force-confo', 'dpkg --force-confold ')
        # A list that changes is read again.
        with open(os.path.join(root, 'var/lib/apt/lists/x_main_binary-amd64_Packages'), 'a') as f:
            f.write('Package: zznewcomer\nVersion: 1\n')
        complete(sh, 'apt install zznew', 'apt install zznewcomer ')
        complete(sh, 'apt inst', 'apt install ')
        listing(sh, 'apt-get ', ['dist-upgrade', 'download package files into the current directory'], tabs=1)
        check(ran(sh.home) == [], 'nothing ran: %r' % ran(sh.home))


def test_package_names_kept_between_shells():
    with editor() as sh:
        root = debroot(sh.home)
        run(sh, 'export TARN_DPKG_ROOT=$HOME/root')
        complete(sh, 'apt install zzal', 'apt install zzalpha ')
        cache = os.path.join(sh.home, '.cache', 'tarn')
        kept = [n for n in os.listdir(cache) if n.startswith('packages-')]
        check(len(kept) == 1, 'one file of names in %r' % os.listdir(cache))
        check(os.stat(cache).st_mode & 0o777 == 0o700, 'the cache is private')
        with open(os.path.join(cache, kept[0]), 'a') as f:
            f.write('zzfromcache\n')
        # A new shell takes the names kept while the lists are unchanged...
        run(sh, 'exec %s -f -i' % h.Config.shell)
        complete(sh, 'apt install zzfr', 'apt install zzfromcache ')
        # ... and reads the lists again when one changes.
        with open(os.path.join(root, 'var/lib/apt/lists/x_main_binary-amd64_Packages'), 'a') as f:
            f.write('Package: zzlater\nVersion: 1\n')
        complete(sh, 'apt install zzla', 'apt install zzlater ')
        fresh(sh)
        sh.keys('apt install zzfr' + TAB)
        settle(sh)
        line_is(sh, 'apt install zzfr')


# ---- Python distributions ----

def test_pip_and_python_m_pip_offer_installed_distributions():
    for lang in LOCALES:
        with editor(lang=lang) as sh:
            site = os.path.join(sh.home, '.local/lib/python3.11/site-packages')
            write(os.path.join(site, 'zz_fixture-1.0.dist-info/METADATA'),
                  'Metadata-Version: 2.1\nName: zz-fixture\nVersion: 1.0\n'
                  'Summary: Z\u00fcrich fixture \x1b[31mred\n\nA long description.\nSummary: not this\n')
            write(os.path.join(site, 'zzegg-2.0-py3.11.egg-info'), 'Name: zzegg\nVersion: 2.0\nSummary: an egg\n')
            write(os.path.join(site, 'Bad;name-1.dist-info/METADATA'), 'Name: $(touch mark.pip)\n')
            write(os.path.join(sh.home, 'req.txt'), 'x')
            write(os.path.join(sh.home, 'other.c'), 'x')
            fakes(sh.home, pip=None, python3=None)
            run(sh, 'PATH=$HOME/bin:$PATH')
            listing(sh, 'pip uninstall zz', ['zz-fixture', '1.0  Z', 'red', 'zzegg', '2.0  an egg'])
            check('\x1b' not in ''.join(sh.screen.display), 'no escape reaches the terminal')
            if lang == 'C.UTF-8':
                shows(sh, 'Z\u00fcrich fixture ^[[31mred')
            complete(sh, 'python3 -m pip show zz-f', 'python3 -m pip show zz-fixture ')
            check(words_of(sh) == ['python3', '-m', 'pip', 'show', 'zz-fixture'], 'the line as typed')
            complete(sh, 'python3 -mpip uninst', 'python3 -mpip uninstall ')
            complete(sh, 'pip3 uninstall -y zze', 'pip3 uninstall -y zzegg ')
            listing(sh, 'python3 -m pip ', ['uninstall', 'show information on installed packages'], tabs=1)
            listing(sh, 'pip install -r ', ['req.txt'], ['other.c'], tabs=1)
            complete(sh, 'python3 -', 'python3 -')
            listing(sh, 'python3 -', ['-m', 'run a library module as a script'], tabs=1)
            complete(sh, 'python3 other.c --verb', 'python3 other.c --verb')  # the script's own words
            check(ran(sh.home) == [], 'neither pip nor python ran: %r' % ran(sh.home))


# ---- service units ----

SYSTEMCTL = r'''echo "$*" >> "$HOME/systemctl.log"
case "$*" in
  *list-units*)
    if [ -e "$HOME/nomanager" ]; then
      echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2
      exit 1
    fi
    printf '%s\n' 'zzrun.service loaded active running Running thing' \
      'zzidle.service loaded inactive dead Idle thing' 'zzfail.service loaded failed failed Failing thing' ;;
  *list-unit-files*)
    printf '%s\n' 'zzrun.service enabled enabled' 'zzidle.service disabled enabled' \
      'zzfail.service enabled enabled' 'zzmask.service masked enabled' 'zzfile.service disabled enabled' \
      'zztmpl@.service disabled enabled' ;;
  *) touch "$HOME/ran.systemctl" ;;
esac
'''

JOURNALCTL = r'''case "$*" in
  *"-F _SYSTEMD_UNIT"*) printf '%s\n' zzlog.service zzother.service ;;
  *--list-boots*)
    printf '%s\n' 'IDX BOOT ID                          FIRST ENTRY                 LAST ENTRY' \
      ' -1 aaaa1111 Mon 2024-01-01 10:00:00 UTC Mon 2024-01-01 11:00:00 UTC' \
      '  0 bbbb2222 Tue 2024-01-02 10:00:00 UTC Tue 2024-01-02 11:00:00 UTC' ;;
  *) touch "$HOME/ran.journalctl" ;;
esac
'''


def test_systemctl_units_by_state_and_without_a_manager():
    with editor() as sh:
        fakes(sh.home, systemctl=SYSTEMCTL, journalctl=None)
        run(sh, 'PATH=$HOME/bin:$PATH')
        listing(sh, 'systemctl start zz', ['zzidle.service', 'zzfail.service', 'zzfile.service'],
                ['zzrun', 'zzmask', 'zztmpl'])
        complete(sh, 'systemctl stop zz', 'systemctl stop zzrun.service ')
        complete(sh, 'systemctl --no-block restart zz', 'systemctl --no-block restart zzrun.service ')
        listing(sh, 'systemctl enable zz', ['zzidle.service', 'zzfile.service'], ['zzrun', 'zzfail', 'zzmask'])
        listing(sh, 'systemctl disable zz', ['zzrun.service', 'zzfail.service'], ['zzidle', 'zzfile'])
        complete(sh, 'systemctl unmask zz', 'systemctl unmask zzmask.service ')
        complete(sh, 'systemctl reset-failed zz', 'systemctl reset-failed zzfail.service ')
        listing(sh, 'systemctl status zz', ['zzrun.service', '-- Running thing', 'zzfile.service'])
        complete(sh, 'systemctl is-en', 'systemctl is-enabled ')
        complete(sh, 'systemctl daemon-rel', 'systemctl daemon-reload ')
        listing(sh, 'systemctl list-', ['list-timers', 'list the timer units by when they elapse next'], tabs=1)
        # No service manager: what is running cannot be told, so stopping
        # offers every unit.
        open(os.path.join(sh.home, 'nomanager'), 'w').close()
        listing(sh, 'systemctl stop zz', ['zzrun.service', 'zzidle.service'])
        log = open(os.path.join(sh.home, 'systemctl.log')).read()
        check(all('--no-pager' in l for l in log.splitlines()), 'systemctl is asked without a pager:\n' + log)
        check(ran(sh.home) == [], 'nothing else ran: %r' % ran(sh.home))


def test_journalctl_units_boots_and_priorities():
    with editor() as sh:
        fakes(sh.home, journalctl=JOURNALCTL, systemctl=None)
        run(sh, 'PATH=$HOME/bin:$PATH')
        complete(sh, 'journalctl -u zzl', 'journalctl -u zzlog.service ')
        complete(sh, 'journalctl --unit=zzo', 'journalctl --unit=zzother.service ')
        # The journal's own order, newest last, with the boot's identity.
        listing(sh, 'journalctl -b ', ['-1    -- aaaa1111  Mon 2024-01-01', '0     -- bbbb2222'], ['IDX'], tabs=1)
        check(sh.text().index('aaaa1111') < sh.text().index('bbbb2222'), 'boots in the journal order')
        listing(sh, 'journalctl -p e', ['emerg', 'err', '3, errors'], ['debug'])
        complete(sh, 'journalctl -p err..w', 'journalctl -p err..warning ')
        complete(sh, 'journalctl -o json-p', 'journalctl -o json-pretty ')
        complete(sh, 'journalctl --sin', 'journalctl --since=')
        check(ran(sh.home) == [], 'nothing else ran: %r' % ran(sh.home))


# ---- archives ----

def archives(home):
    src = os.path.join(home, 'src')
    for name in ('dir/plain.txt', "dir/it's here.txt", 'dir/sub/deep.txt', 'top.txt'):
        write(os.path.join(src, name), 'x')
    for arch, mode in (('a.tar.gz', 'w:gz'), ('b.tar.xz', 'w:xz'), ('h:evil.tar', 'w')):
        with tarfile.open(os.path.join(home, arch), mode) as t:
            for name in ('dir', 'top.txt'):
                t.add(os.path.join(src, name), name)
    write(os.path.join(home, 'notes.txt'), 'x')


def test_tar_modes_archives_and_members():
    for lang in LOCALES:
        # tar must not be steered by the environment, nor reach another
        # host for an archive whose name has a colon.
        env = {'TAR_OPTIONS': '--checkpoint=1 --checkpoint-action=exec=touch\\ $HOME/mark.tar'}
        with editor(lang=lang, env=env) as sh:
            archives(sh.home)
            fakes(sh.home, ssh=None, rsh=None)
            run(sh, 'PATH=$HOME/bin:$PATH')
            listing(sh, 'tar xzf ', ['a.tar.gz'], ['b.tar.xz', 'notes.txt', 'evil'], tabs=1)
            listing(sh, 'tar -tJf ', ['b.tar.xz'], ['a.tar.gz', 'notes.txt'], tabs=1)
            complete(sh, 'tar xzf a.tar.gz d', 'tar xzf a.tar.gz dir/')
            sh.keys(TAB)
            for t in ("it's here.txt", 'plain.txt', 'sub/'):
                shows(sh, t)
            sh.keys('it' + TAB)
            line_is(sh, "tar xzf a.tar.gz dir/it\\'s\\ here.txt ")
            check(words_of(sh)[-1] == "dir/it's here.txt", 'the member as the archive has it')
            complete(sh, 'tar --extract --file=b.tar.xz dir/s', 'tar --extract --file=b.tar.xz dir/sub/')
            complete(sh, 'tar -x -v -f a.tar.gz t', 'tar -x -v -f a.tar.gz top.txt ')
            # Creating: files to add, not members.
            complete(sh, 'tar czf new.tar.gz no', 'tar czf new.tar.gz notes.txt ')
            complete(sh, 'tar tf h\\:evil.tar t', 'tar tf h\\:evil.tar top.txt ')
            listing(sh, 'tar ', ['x  -- extract files from an archive', 'c  -- create an archive'], tabs=1)
            complete(sh, 'tar --to-c', 'tar --to-command=')
            check(ran(sh.home) == [], 'no marker: %r' % ran(sh.home))


# ---- modes and owners ----

def test_chmod_chown_chgrp():
    with editor() as sh:
        write(os.path.join(sh.home, 'file.txt'), 'x')
        listing(sh, 'chmod ', ['644  -- rw-r--r--', 'u  -- the owner', '+  -- add permissions'], tabs=1)
        listing(sh, 'chmod ug', ['o  -- others', '=  -- set exactly these'], ['u  -- the owner', 'g  -- the group'], tabs=1)
        listing(sh, 'chmod u+x', ['r  -- read', ',  -- another clause'], ['x  -- execute'], tabs=1)
        listing(sh, 'chmod go-w,', ['u  -- the owner'], tabs=1)
        listing(sh, 'chmod 7', ['755  -- rwxr-xr-x', '700'], ['644'], tabs=1)
        complete(sh, 'chmod -R 644 fi', 'chmod -R 644 file.txt ')
        complete(sh, 'chmod --reference=file.txt fi', 'chmod --reference=file.txt file.txt ')
        complete(sh, 'chmod -w fi', 'chmod -w file.txt ')
        complete(sh, 'chown roo', 'chown root ')
        complete(sh, 'chown root:roo', 'chown root:root ')
        complete(sh, 'chown -R :roo', 'chown -R :root ')
        complete(sh, 'chown root fi', 'chown root file.txt ')
        complete(sh, 'chgrp roo', 'chgrp root ')
        complete(sh, 'chgrp -R root fi', 'chgrp -R root file.txt ')


# ---- networks and keys ----

def test_ip_objects_commands_and_keywords():
    with editor() as sh:
        complete(sh, 'ip ro', 'ip route ')
        listing(sh, 'ip route ', ['get', 'show the route to a destination', 'flush'], tabs=1)
        complete(sh, 'ip -4 a fl', 'ip -4 a flush ')
        listing(sh, 'ip link set dev ', ['interface', 'lo'], tabs=1)
        complete(sh, 'ip link set lo mu', 'ip link set lo multicast ')
        complete(sh, 'ip link set lo multicast o', 'ip link set lo multicast o')
        listing(sh, 'ip link set lo multicast o', ['on', 'off'], tabs=1)
        complete(sh, 'ip r add default via 10.0.0.1 table ma', 'ip r add default via 10.0.0.1 table main ')
        complete(sh, 'ip link add type vx', 'ip link add type vxlan ')
        complete(sh, 'ip -f inet6 neigh show nud sta', 'ip -f inet6 neigh show nud stale ')


def test_ssh_keygen_options_types_and_sizes():
    with editor() as sh:
        write(os.path.join(sh.home, 'keys/id_test'), 'x')
        complete(sh, 'ssh-keygen -t ed', 'ssh-keygen -t ed25519')
        listing(sh, 'ssh-keygen -t rsa -b ', ['2048', '3072  -- the default', '4096'], tabs=1)
        listing(sh, 'ssh-keygen -t ecdsa -b ', ['256', '384', '521'], ['2048'], tabs=1)
        complete(sh, 'ssh-keygen -f keys/', 'ssh-keygen -f keys/id_test ')
        listing(sh, 'ssh-keygen -', ['-t', 'the type of key to make', '-f', 'the key file'], tabs=2)
        complete(sh, 'ssh-keygen -O force', 'ssh-keygen -O force-command=')
        complete(sh, 'ssh-keygen -m PK', 'ssh-keygen -m PKCS8 ')


# ---- the user's aliases ----

def test_aliases_do_not_reach_library_functions():
    with editor() as sh:
        fakes(sh.home, systemctl=SYSTEMCTL)
        run(sh, 'PATH=$HOME/bin:$PATH')
        run(sh, "alias command='touch ~/mark.command;' local='touch ~/mark.local;' "
                "qcompspec='touch ~/mark.qcompspec;'")
        complete(sh, 'systemctl stop zz', 'systemctl stop zzrun.service ')
        complete(sh, 'chmod u+', 'chmod u+')
        check(ran(sh.home) == [], 'no alias ran: %r' % ran(sh.home))


h.main(globals())
