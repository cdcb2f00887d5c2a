#!/usr/bin/env python3
"""The line editor on a terminal, checked on a model of the screen: typing
and cursor keys, multi-line buffers, long lines, the right prompt, user
widgets, vared, the key time-out, window changes, UTF-8 text and bad
input."""

import os
import time
import unicodedata

import ptyharness as h
from ptyharness import check, check_eq

P = h.PS1
LEFT, RIGHT, UP, DOWN = '\x1b[D', '\x1b[C', '\x1b[A', '\x1b[B'


def editor(size=(24, 80), env=None, lang='C.UTF-8', args=('-f', '-i'), **kw):
    e = {'TERM': 'xterm', 'LANG': lang, 'LC_ALL': lang}
    if env:
        e.update(env)
    return h.shell(args=list(args), env=e, screen=True, size=size, **kw)


def run(sh, cmd):
    """Type a command and Enter; wait for the prompt after it."""
    n = sh.text().count(P)
    sh.keys(cmd + '\r')
    sh.wait_screen(lambda s: s.text().count(P) > n and s.lines()[s.cursor()[0]] == P.rstrip(),
                   'the prompt after %r' % cmd)


# ---- typing and moving ----

def test_typing_and_cursor_keys():
    with editor() as sh:
        sh.keys('echo hello world')
        sh.wait_line(0, P + 'echo hello world')
        sh.keys(LEFT * 5 + 'X')
        sh.wait_line(0, P + 'echo hello Xworld')
        check_eq(sh.cursor(), (0, len(P) + 12), 'cursor')
        sh.keys('\x01')  # beginning-of-line
        sh.wait_cursor((0, len(P)))
        sh.keys('\x05\x7f\x7f')  # end-of-line, two backspaces
        sh.wait_line(0, P + 'echo hello Xwor')
        sh.keys(RIGHT + '\r')
        sh.wait_line(1, 'hello Xwor')


def test_history_up_and_down():
    with editor() as sh:
        run(sh, 'echo one')
        run(sh, 'echo two')
        sh.keys('partial' + UP)
        sh.wait_line(4, P + 'echo two')
        sh.keys(UP)
        sh.wait_line(4, P + 'echo one')
        sh.keys(DOWN + DOWN)
        # The line being typed comes back as it was left.
        sh.wait_line(4, P + 'partial')


def test_kill_and_yank():
    with editor() as sh:
        sh.keys('one two three\x17')  # backward-kill-word
        sh.wait_line(0, P + 'one two')
        sh.keys('\x01\x0b')  # kill-line from the start
        sh.wait_line(0, P)
        sh.keys('\x19')  # yank
        sh.wait_line(0, P + 'one two')
        sh.keys(' \x19\x1by')  # yank, then yank-pop to the older kill
        sh.wait_line(0, P + 'one two  three')


def test_undo_steps_back_one_widget_at_a_time():
    with editor() as sh:
        sh.keys('abc')
        sh.wait_line(0, P + 'abc')
        sh.keys('\x1f')
        sh.wait_line(0, P + 'ab')
        sh.keys('\x1f\x1f')
        sh.wait_line(0, P)


def test_typing_in_the_middle_writes_little():
    with editor() as sh:
        sh.keys('echo ' + 'a' * 60 + LEFT * 50)
        sh.wait_cursor((0, len(P) + 15))
        before = len(sh.transcript.getvalue())
        sh.keys('X')
        sh.wait_line(0, P + 'echo ' + 'a' * 10 + 'X' + 'a' * 50)
        # The rest of the line moves over on the terminal; it is not sent.
        sent = len(sh.transcript.getvalue()) - before
        check(sent < 20, 'inserting one character wrote %d bytes' % sent)
        before = len(sh.transcript.getvalue())
        sh.keys('\x7f')
        sh.wait_line(0, P + 'echo ' + 'a' * 60)
        sent = len(sh.transcript.getvalue()) - before
        check(sent < 20, 'deleting one character wrote %d bytes' % sent)


def test_multi_line_buffer():
    with editor() as sh:
        sh.keys('echo a\x1b\rprint b')  # ESC RET inserts a newline
        sh.wait_text(P + 'echo a\nprint b')
        sh.keys(UP)
        sh.wait_cursor((0, len(P) + 6))
        sh.keys('\r')
        sh.wait_screen(lambda s: s.lines()[2:4] == ['a', 'b'], 'both commands run')


def test_continuation_lines_show_the_second_prompt():
    with editor(env={'PS2': '> '}) as sh:
        sh.keys('for i in 1 2\r')
        sh.wait_line(1, '> ')
        sh.keys('do echo $i; done\r')
        sh.wait_screen(lambda s: s.lines()[2:4] == ['1', '2'], 'the loop ran')


def test_long_line_wraps_and_scrolls():
    with editor(size=(5, 20)) as sh:
        text = ''.join(chr(ord('a') + i % 26) for i in range(150))
        sh.keys(': ' + text)
        # The end of the text with the cursor stays on the screen; what is
        # above is marked.
        sh.wait_screen(lambda s: s.lines()[0].endswith('>....'), 'the marker of hidden text')
        sh.keys('\x01')
        sh.wait_screen(lambda s: s.lines()[0].startswith(P + ': ab') and s.lines()[-1].endswith(' <....'),
                       'the start, and the marker of text below')


def test_line_exactly_as_wide_as_the_screen():
    with editor(size=(10, 20)) as sh:
        sh.keys('x' * (20 - len(P)))
        sh.wait_cursor((1, 0))
        sh.keys('y')
        sh.wait_line(1, 'y')


def test_right_prompt_comes_and_goes():
    with editor(env={'RPS1': '[r]'}, size=(24, 30)) as sh:
        sh.wait_line(0, P + ' ' * (30 - len(P) - 4) + '[r]')
        sh.keys('x' * 20)
        # No room left: the right prompt is gone.
        sh.wait_line(0, P + 'x' * 20)
        sh.keys('\x7f' * 18)
        sh.wait_line(0, P + 'xx' + ' ' * (30 - len(P) - 6) + '[r]')


# ---- widgets and key bindings ----

def test_user_widget_reads_and_writes_the_buffer():
    with editor() as sh:
        run(sh, "w() { BUFFER=\"[$LBUFFER|$RBUFFER]\"; CURSOR=2 }; ked -N w; bindkey '^T' w")
        sh.keys('ab' + LEFT + '\x14')
        sh.wait_line(1, P + '[a|b]')
        sh.wait_cursor((1, len(P) + 2))


def test_key_timeout_runs_the_shorter_binding():
    with editor(env={'KEYTIMEOUT': '20'}) as sh:
        run(sh, "bindkey -s ab XY")
        sh.keys('a')
        # After the time-out the "a" alone is inserted.
        sh.wait_line(1, P + 'a')
        sh.keys('ab')
        sh.wait_line(1, P + 'aXY')


def test_numeric_argument_repeats():
    with editor() as sh:
        sh.keys('\x1b3x')
        sh.wait_line(0, P + 'xxx')
        sh.keys('\x1b1\x1b2\x7f')
        sh.wait_line(0, P)


def test_case_changes_with_a_negative_count_work_backwards():
    with editor() as sh:
        sh.keys('hello world\x1b-\x1bu')  # up-case-word
        sh.wait_line(0, P + 'hello WORLD')
        check_eq(sh.cursor(), (0, len(P) + 11), 'the cursor stays at the end')
        # Inside a word only its part before the cursor changes; -2 reaches
        # the word before it too.
        sh.keys('\x15ONE TWO THREE' + LEFT * 2 + '\x1b-\x1b2\x1bl')  # down-case-word
        sh.wait_line(0, P + 'ONE two thrEE')
        check_eq(sh.cursor(), (0, len(P) + 11), 'the cursor stays where it was')
        sh.keys('\x1b-\x1bc')  # capitalize-word
        sh.wait_line(0, P + 'ONE two ThrEE')
        # A positive count still works forwards and moves the cursor.
        sh.keys('\x01\x1bl')
        sh.wait_line(0, P + 'one two ThrEE')
        sh.wait_cursor((0, len(P) + 3))


def test_ctrl_d_ends_the_shell_on_an_empty_line():
    with editor() as sh:
        sh.keys('ab\x04')
        # Not empty: delete-char (nothing after the cursor) just beeps.
        sh.wait_line(0, P + 'ab')
        sh.keys('\x15\x04')
        check_eq(sh.wait_exit(), 0, 'status')


def test_ignoreeof_warns_instead():
    with editor() as sh:
        run(sh, 'setopt ignoreeof')
        sh.keys('\x04')
        sh.wait_screen(lambda s: "tarn: use 'exit' to exit." in s.text(), 'the warning')


def test_vared_edits_a_parameter():
    with editor() as sh:
        run(sh, 'x=old')
        sh.keys('vared -p "edit: " x\r')
        sh.wait_line(2, 'edit: old')
        sh.keys('\x7f\x7f\x7fnew\r')
        sh.wait_line(2, 'edit: new')
        sh.wait_line(3, P)
        run(sh, 'print -r -- "[$x]"')
        check('[new]' in sh.text(), 'the value: ' + sh.text())


def test_window_size_change_redraws_at_once():
    with editor(size=(10, 40)) as sh:
        sh.keys('echo ' + 'w' * 40)
        sh.wait_line(1, 'w' * 12)
        sh.p.setwinsize(10, 60)
        sh.screen.resize(10, 60)
        sh.wait_screen(lambda s: any(l.endswith('w' * 40) and l.startswith(P) for l in s.lines()),
                       'the line redrawn one line wide')


def test_clear_screen():
    with editor() as sh:
        run(sh, 'echo junk')
        sh.keys('abc\x0c')
        sh.wait_text(P + 'abc')


def test_named_commands_describe_key_and_where_is():
    with editor() as sh:
        sh.keys('\x1bx')
        sh.wait_screen(lambda s: 'execute: _' in s.text(), 'the named-command prompt')
        sh.keys('describe-key-b\t')
        sh.wait_screen(lambda s: 'execute: describe-key-briefly_' in s.text(), 'the completed name')
        sh.keys('\r')
        sh.wait_screen(lambda s: 'Describe key briefly: _' in s.text(), 'its status line')
        sh.keys('\x01')
        sh.wait_screen(lambda s: '^A is beginning-of-line' in s.text(), 'the description')
        sh.keys('\x1bxwhere-is\rend-of-line\r')
        sh.wait_screen(lambda s: 'end-of-line is on ^E' in s.text(), 'where it is bound')
        sh.keys('\x1bxwhere-is\rvi-join\r')
        sh.wait_screen(lambda s: 'vi-join is on ^X^J' in s.text(), 'a two-key binding')


def test_named_command_lists_ambiguous_names_and_reads_on():
    with editor() as sh:
        sh.keys('echo hi\x01\x1bxforw\t')
        sh.wait_screen(lambda s: 'execute: forward-_' in s.text(), 'the common prefix')
        check('forward-char' not in sh.text(), 'no list while the name grows: ' + sh.text())
        sh.keys('\t')  # no longer grows: the names are listed below the status line
        sh.wait_screen(lambda s: s.lines()[1:3] == ['execute: forward-_', 'forward-char  forward-word'],
                       'the names under the status line')
        sh.keys('\x0c')  # clear-screen shows the list of the current text again
        sh.wait_screen(lambda s: s.lines()[:3] == [P + 'echo hi', 'execute: forward-_', 'forward-char  forward-word'],
                       'the list after clear-screen')
        sh.keys('w\t\r')  # the reader went on: the name completes and runs
        sh.wait_screen(lambda s: 'forward' not in s.text(), 'status line and list gone')
        sh.wait_cursor((0, len(P) + 5))
        # Killing the name takes the list away too.
        sh.keys('\x1bxvi-b\t')
        sh.wait_screen(lambda s: 'vi-backward-word' in s.text(), 'the vi-b names')
        sh.keys('\x15')
        sh.wait_screen(lambda s: 'execute: _' in s.text() and 'vi-backward-word' not in s.text(), 'the list gone')
        sh.keys('\x07')
        sh.wait_screen(lambda s: 'execute' not in s.text(), 'the reader ended')


def test_read_k_inside_a_widget_reads_the_next_key():
    with editor() as sh:
        run(sh, "w() { read -k 1 key; LBUFFER+=\"<$key>\" }; ked -N w; bindkey '^T' w")
        sh.keys('a\x14z')
        sh.wait_line(1, P + 'a<z>')


def test_a_closed_watched_descriptor_is_dropped():
    with editor() as sh:
        run(sh, "exec 7< <(sleep 0.3); h() { print -r -- \"handler $*\" >> log }; ked -F 7 h")
        time.sleep(1.5 * h.Config.factor)
        sh.keys('echo alive\r')
        sh.wait_screen(lambda s: 'alive' in s.lines()[-1] or 'alive' in s.text(), 'the shell still answering')
        sh.pump(0.3)
        with open(os.path.join(sh.home, 'log')) as f:
            calls = f.read().splitlines()
        check(1 <= len(calls) <= 3, 'the handler was called %d times' % len(calls))
        check('handler removed' in sh.text() or 'is removed' in sh.text(), 'no report of the removal')


def test_trap_output_while_editing_is_followed_by_the_line():
    with editor() as sh:
        run(sh, "trap 'print got usr1' USR1")
        sh.keys('half typed')
        sh.wait_line(1, P + 'half typed')
        # Well inside the wait for the next key, not as the line is drawn.
        time.sleep(0.3 * h.Config.factor)
        os.kill(sh.pid, 10)
        sh.wait_screen(lambda s: s.lines()[2] == 'got usr1' and s.lines()[3] == P + 'half typed',
                       'the output, then the line drawn again')
        sh.wait_cursor((3, len(P + 'half typed')))
        sh.keys('\x02X\r')
        sh.wait_screen(lambda s: 'command not found: half' in s.text() and 'typeXd' in s.text(), 'the line ran')


def test_job_notice_while_editing_is_followed_by_the_line():
    for size in ((24, 80), (10, 30)):
        with editor(size=size) as sh:
            run(sh, 'sleep 0.5 &')
            sh.keys('echo half-typed')
            sh.wait_screen(lambda s: 'done' in s.text() and s.lines()[s.cursor()[0]] == P + 'echo half-typed',
                           'the notice, then the line drawn again')
            check('sleep 0.5' in sh.lines()[sh.cursor()[0] - 1], 'the notice stands above the line')
            sh.keys('\x02\x02X\r')
            sh.wait_screen(lambda s: 'half-typXed' in s.lines()[s.cursor()[0] - 1], 'the edited line ran')


def test_hangup_while_editing_saves_the_history():
    # Without -f: the history is saved only where startup files may run.
    with editor(env={'HISTFILE': 'hist', 'SAVEHIST': '10'}, args=('-i',)) as sh:
        run(sh, 'echo remembered')
        sh.keys('never entered')
        sh.wait_line(2, P + 'never entered')
        os.kill(sh.pid, 1)
        sh.wait_exit()
        with open(os.path.join(sh.home, 'hist')) as f:
            check('echo remembered' in f.read(), 'the history was not saved')


def test_deleting_the_selected_keymap_inside_a_widget():
    with editor() as sh:
        run(sh, "w() { bindkey -N tmp emacs; ked -K tmp; bindkey -D tmp main }; ked -N w; bindkey '^T' w")
        sh.keys('\x14abc')
        # main is gone: the keys go to .safe, which inserts them.
        sh.wait_screen(lambda s: s.lines()[s.cursor()[0]].endswith('abc'), 'typing still works')


# ---- prompts ----

def test_prompt_colours_and_attributes_on_the_screen():
    ps = "%F{red}r%f%K{blue}b%k%B%F{green}g%b.%f%F{#ff0000}x%f> "
    with editor(env={'TERM': 'xterm-256color', 'PS1': ps}, ps1='> ') as sh:
        sh.wait_screen(lambda s: s.lines()[0] == 'rbg.x>', 'the prompt')
        row = sh.screen.buffer[0]
        check_eq((row[0].data, row[0].fg, row[0].bg), ('r', 'red', 'default'), 'red foreground')
        check_eq((row[1].data, row[1].fg, row[1].bg), ('b', 'default', 'blue'), 'blue background')
        check(row[2].bold and row[2].fg == 'green', 'bold green')
        # %b turned everything off: the colour comes back, bold does not.
        check(not row[3].bold and row[3].fg == 'green', 'green without bold: %r' % (row[3],))
        check(row[4].fg != 'default', 'the nearest colour for #ff0000: %r' % (row[4],))
        check_eq(row[5].fg, 'default', 'the default colour after %f')
        sh.wait_cursor((0, 7))
        sh.keys('echo ok\r')
        sh.wait_screen(lambda s: s.lines()[1] == 'ok', 'the command ran')
    # A terminal without colours gets the text and the attributes alone.
    with editor(env={'TERM': 'vt100', 'PS1': ps}, ps1='> ') as sh:
        sh.wait_screen(lambda s: s.lines()[0] == 'rbg.x>', 'the prompt')
        row = sh.screen.buffer[0]
        check(all(row[i].fg == 'default' and row[i].bg == 'default' for i in range(6)), 'no colours')
        check(row[2].bold and not row[3].bold, 'bold still')


def test_output_without_a_final_newline_keeps_a_mark():
    with editor(size=(10, 30)) as sh:
        run(sh, 'printf foo')
        check_eq(sh.lines()[1], 'foo' + ('#' if os.geteuid() == 0 else '%'), 'the unfinished line with its mark')
        check(sh.screen.buffer[1][3].reverse, 'the mark in reverse video')
        check_eq(sh.lines()[2], P.rstrip(), 'the prompt on a line of its own')
        run(sh, 'echo foo')
        check_eq(sh.lines()[4], P.rstrip(), 'no mark after a finished line')
        check_eq(sh.lines()[3], 'foo', 'a finished line as it was')
        run(sh, "printf '%30s' x")
        check_eq(sh.lines()[6], P.rstrip(), 'a line filled to the margin needs no mark')
        run(sh, "LINE_END_MARK='<%B!%b>'; printf bar")
        check_eq(sh.lines()[8], 'bar<!>', 'the mark of LINE_END_MARK')
    for setting in ('setopt nopromptcr', 'emulate sh'):
        with editor(size=(10, 40)) as sh:
            sh.keys(setting + '; printf foo\r')
            sh.wait_screen(lambda s: s.cursor()[0] == 1 and s.lines()[1].endswith(P.rstrip()), 'the next prompt')
            check('foo\x1b[7m' not in sh.transcript.getvalue(), 'no mark after %s' % setting)


# ---- characters ----

def test_utf8_text_moves_and_deletes_whole_characters():
    with editor() as sh:
        sh.keys('é日本x')
        sh.wait_line(0, P + 'é日本x')
        # The wide characters take two columns each.
        sh.wait_cursor((0, len(P) + 6))
        sh.keys(LEFT + LEFT)
        sh.wait_cursor((0, len(P) + 3))
        sh.keys('\x7f')
        sh.wait_line(0, P + 'é本x')
        sh.keys('\x01\x1bf')  # forward-word: all three are letters
        sh.wait_cursor((0, len(P) + 4))


def test_combining_marks_are_drawn_with_their_base():
    with editor(size=(10, 20)) as sh:
        # The 5 begins the second row; the mark follows it there.
        sh.keys('echo e\u0301x 012345\u0301 \u65e5\u0301z')
        sh.wait_screen(lambda s: s.lines()[1].startswith('5'), 'the second row')
        sh.wait_cursor((1, 5))
        # (The model keeps a cell's text composed where Unicode can.)
        cell = lambda r, c: unicodedata.normalize('NFD', sh.screen.buffer[r][c].data)
        check_eq(cell(0, len(P) + 5), 'e\u0301', 'the mark with its base')
        check_eq(cell(1, 0), '5\u0301', 'the mark at the start of a row')
        check('\u65e5\u0301z' in sh.transcript.getvalue(), 'the mark of a wide character')
        sh.keys('\x01' + RIGHT * 6 + 'X')  # the accented letter is one step
        sh.wait_screen(lambda s: unicodedata.normalize('NFD', s.lines()[0]).startswith(P + 'echo e\u0301Xx'),
                       'the insertion after it')


def test_utf8_invalid_bytes_are_shown_escaped():
    with editor() as sh:
        sh.keys(b'a\x16\x83b')  # quoted-insert of a lone byte
        sh.wait_line(0, P + 'a<83>b')


def test_c_locale_edits_bytes():
    with editor(lang='C') as sh:
        sh.keys('ab' + LEFT + '\x14')  # transpose-chars
        sh.wait_line(0, P + 'ba')


# ---- bad input ----

def test_lone_escape_and_nul_do_no_harm():
    with editor(env={'KEYTIMEOUT': '10'}) as sh:
        sh.keys('\x1b')
        time.sleep(0.3)
        sh.keys('\x00ab\r')
        sh.wait_screen(lambda s: 'command not found: ab' in s.text(), 'the line ran')


def test_pasted_text_is_taken_in_linear_time():
    with editor() as sh:
        n = 100000
        start = time.time()
        sh.keys(': ' + 'p' * n + '\r')
        sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P.rstrip() and s.cursor()[0] > 0,
                       'the prompt after the paste', secs=60)
        check(time.time() - start < 30 * h.Config.factor, 'a paste of %d characters took %.1fs'
              % (n, time.time() - start))


def test_terminal_one_column_wide():
    with editor(size=(10, 1)) as sh:
        sh.keys('echo hi\r')
        sh.wait_screen(lambda s: 'h' in s.text(), 'output')


def test_unknown_terminal_still_edits():
    with editor(env={'TERM': 'no-such-terminal'}) as sh:
        sh.keys('echo ok' + LEFT + 'X\r')
        sh.wait_screen(lambda s: 'oXk' in s.text(), 'the edited line ran')
    # A terminal name without an entry here (carried over a remote login) is
    # said once, and the line is edited on the screen as on a known one.
    with editor(env={'TERM': 'xterm-nowhere-known'}, size=(12, 30)) as sh:
        run(sh, "PS1='%B<tarn>%b '")
        run(sh, 'echo one')
        run(sh, 'TERM=xterm-nowhere-known')
        check_eq(sh.transcript.getvalue().count("can't find terminal definition for xterm-nowhere-known"), 1, 'warnings')
        sh.keys('echo ' + 'a' * 30 + ' tail' + '\x01' + '\x1bf' + 'X')
        sh.wait_screen(lambda s: s.lines()[s.cursor()[0]].startswith(P + 'echo Xaaaa'), 'the edit on the first row')
        row = sh.cursor()[0]
        check_eq(sh.lines()[row + 1], 'a' * 13 + ' tail', 'the wrapped row')
        check(sh.screen.buffer[row][0].bold and not sh.screen.buffer[row][7].bold, 'bold prompt')
        sh.keys('\r')
        sh.wait_screen(lambda s: 'X' + 'a' * 30 + ' tail' in s.text().replace('\n', ''), 'the line ran')
        sh.keys('echotc cl; echo status $?\r')
        sh.wait_screen(lambda s: 'status 1' in s.text(), 'echotc reporting the entry missing')


def test_prompt_with_invalid_bytes():
    with editor() as sh:
        sh.keys("PS1=$'\\x83\\x9b\\xff> '\r")
        sh.wait_screen(lambda s: s.lines()[1].endswith('> '.rstrip()), 'the new prompt')
        sh.keys('echo fine\r')
        sh.wait_screen(lambda s: 'fine' in s.lines()[2], 'the command ran')


def test_ttyctl_freezes_the_terminal_settings():
    with editor() as sh:
        probe = "stty -a | tr ' ;' '\\n\\n' | grep -cx tostop; ttyctl"
        run(sh, 'stty tostop')
        run(sh, probe)
        sh.wait_screen(lambda s: '\n1\ntty is not frozen' in s.text(), "a command's settings kept")
        run(sh, 'stty -tostop; ttyctl -f; stty tostop')
        run(sh, probe)
        sh.wait_screen(lambda s: '\n0\ntty is frozen' in s.text(), 'the settings from before')


# ---- editing the line in an editor ----

# A stand-in editor: it records what it was given (its arguments, the
# file's mode, directory and contents, the terminal's modes), then edits
# the file with sed, or fails.
FAKE_EDITOR = r"""#!/bin/sh
log=$HOME/editor.log
printf '%s\n' "$*" > $log
f=$1
[ "$1" = -x ] && f=$2
stat -c %a "$f" >> $log
dirname "$f" >> $log
cp "$f" $HOME/given
stty -a < /dev/tty | tr ' ;' '\n\n' | grep -x -e icanon -e -icanon -e echo -e -echo >> $log
sed -i "$SED" "$f" || exit 2
exit ${EXIT:-0}
"""


def editor_script(sh):
    path = os.path.join(sh.home, 'ed')
    with open(path, 'w') as f:
        f.write(FAKE_EDITOR)
    os.chmod(path, 0o755)
    os.mkdir(os.path.join(sh.home, 'tmp'))
    return path


def read(sh, name):
    with open(os.path.join(sh.home, name)) as f:
        return f.read()


def fresh(sh):
    """Abandon the line; an empty prompt on a cleared screen."""
    sh.keys('\x03')
    sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P.rstrip(), 'a new prompt')
    sh.keys('\x0c')
    sh.wait_text(P.rstrip())


def temp_files(sh):
    return os.listdir(os.path.join(sh.home, 'tmp'))


def test_edit_in_editor_round_trip():
    with editor() as sh:
        ed = editor_script(sh)
        run(sh, "VISUAL='%s -x' TMPPREFIX=$HOME/tmp/ed; export SED='s/abc/XYZ/; $a\\\nsecond'" % ed)
        sh.keys('\x0c')
        sh.wait_text(P.rstrip())
        # Two lines (a quoted newline) go to the file with a final newline.
        sh.keys('echo abc\x16\ntail\x18\x05')
        sh.wait_screen(lambda s: s.text().endswith(P + 'echo XYZ\ntail\nsecond'), 'the edited buffer')
        check_eq(sh.cursor(), (len(sh.text().split('\n')) - 1, len('second')), 'the cursor at the end')
        check_eq(read(sh, 'given'), 'echo abc\ntail\n', 'the file given to the editor')
        log = read(sh, 'editor.log').split('\n')
        check(log[0].startswith('-x ' + os.path.join(sh.home, 'tmp', 'ed')), 'the words of VISUAL, then the file: %r' % log[0])
        check_eq(log[1:3], ['600', os.path.join(sh.home, 'tmp')], "the file's mode and directory")
        # The editor had the terminal as a command has it.
        check_eq(log[3:5], ['icanon', 'echo'], "the terminal's modes")
        check_eq(temp_files(sh), [], 'the temporary file removed')
        sh.keys('\x01\x0b\x19')
        sh.wait_screen(lambda s: s.text().endswith(P + 'echo XYZ\ntail\nsecond'), 'undo and yank still work')
        # EDITOR when VISUAL is empty; the same key in vi insert mode.
        fresh(sh)
        run(sh, "VISUAL= EDITOR=%s SED='s/one/two/'; bindkey -v" % ed)
        fresh(sh)
        sh.keys('echo one\x18\x05')
        sh.wait_screen(lambda s: s.text().endswith(P + 'echo two'), 'EDITOR used, in vi insert mode')
        sh.keys('!\r')
        sh.wait_screen(lambda s: s.text().endswith('\ntwo!\n' + P.rstrip()), 'still inserting, then run')


def test_edit_in_editor_failures_leave_the_buffer():
    with editor() as sh:
        ed = editor_script(sh)
        run(sh, "VISUAL=%s TMPPREFIX=$HOME/tmp/ed; export SED=s/abc/XYZ/ EXIT=1" % ed)
        sh.keys('\x0c')
        sh.wait_text(P.rstrip())
        b0 = sh.transcript.getvalue().count('\a')
        sh.keys('echo abc\x18\x05')
        sh.wait_screen(lambda s: s.transcript.getvalue().count('\a') > b0, 'a beep')
        sh.wait_screen(lambda s: s.lines()[s.cursor()[0]] == P + 'echo abc', 'the buffer as it was')
        check_eq(temp_files(sh), [], 'the temporary file removed')
        sh.keys('\r')
        sh.wait_screen(lambda s: '\nabc\n' in s.text(), 'the old line run')
        # An editor that took the file away: the buffer stays, and a message says why.
        run(sh, "EXIT=0 SED=x VISUAL='rm -f'")
        sh.keys('echo kept\x18\x05')
        sh.wait_screen(lambda s: "edit-in-editor: can't read the file back" in s.text(), 'the message')
        sh.wait_screen(lambda s: (P + 'echo kept') in s.lines(), 'the buffer as it was')
        # A directory TMPPREFIX cannot make a file in: nothing runs.
        fresh(sh)
        run(sh, "VISUAL=%s TMPPREFIX=$HOME/nosuchdir/x" % ed)
        sh.keys('echo there\x18\x05')
        sh.wait_screen(lambda s: "edit-in-editor: can't make a temporary file" in s.text(), 'the message')
        check(not os.path.exists(os.path.join(sh.home, 'given')) or read(sh, 'given') != 'echo there\n',
              'the editor did not run')


h.main(globals())
