// Compound commands: for, select, while/until, repeat, if and case, and
// the builtins that steer them.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// After a body: whether the loop goes on (break and continue levels).
static bool loopgoeson()
{
    // Each loop level that finishes its body spends one pending break level. Levels still left
    // after the decrement belong to outer loops, so this loop stops too. When the count reaches
    // zero with contflag set, this was the level a continue aimed at, and the loop goes on.
    // Example: `continue 2` sets breaks to 2 and contflag; the inner loop drops breaks to 1 and
    // stops, and the outer one drops it to 0, clears contflag and runs its next pass.
    if (breaks) {
        breaks--;
        if (breaks || !contflag)
            return false;
        contflag = 0;
    }
    // With no break pending, only a return (retflag) ends the loop here.
    return !retflag;
}

// A loop's arena level, pushed on entry and popped on every way out.
struct LoopFrame {
    // As an object on the stack, the frame is undone on every return path of the loop functions,
    // breaks and errors included; the destructor undoes the three steps in reverse order.
    explicit LoopFrame(int cs)
    {
        pushheap();
        cmdpush(cs);
        loops++;
    }
    ~LoopFrame()
    {
        loops--;
        cmdpop();
        popheap();
    }
    // Copies are refused so that no level can be popped twice.
    LoopFrame(const LoopFrame &) = delete;
    LoopFrame &operator=(const LoopFrame &) = delete;
};

// Under XTRACE, writes an arithmetic text that is about to be evaluated to the trace stream, after
// printprompt4's output.
static void tracemath(const char *s)
{
    if (isset(XTRACE)) {
        printprompt4();
        fprintf(xtrerr, "%s\n", s);
        fflush(xtrerr);
    }
}

// The words of a for or select: expanded and globbed.
static LinkList *loopwords(ExecState *state, int n)
{
    // With no list in the word code the result is an empty list rather than null, so callers may
    // test it with empty(). Globbing is skipped once prefork has raised an error.
    LinkList *vars = ecgetlist(state, n, EC_DUPTOK, nullptr);
    if (!vars)
        return newlinklist();
    prefork(vars, 0);
    if (!errflag)
        globlist(vars, 0);
    return vars;
}

int execfor(ExecState *state, int do_exec)
{
    // The opcode is the word just before pc; its skip count gives the end of the whole construct,
    // where pc is left on every return.
    wordcode code = state->pc[-1];
    wordcode *end = state->pc + for_skip(code);
    int type = int(for_type(code));
    LinkList *names = nullptr, *words = nullptr;
    char *cond = nullptr, *step = nullptr;
    // The arithmetic form carries three strings: init, test and step. Init is substituted and
    // evaluated once, before the loop frame exists, and an empty init is not evaluated.
    if (type == FOR_COND) {
        char *init = ecgetstr(state, EC_DUPTOK, nullptr);
        cond = ecgetstr(state, EC_DUPTOK, nullptr);
        step = ecgetstr(state, EC_DUPTOK, nullptr);
        singsub(&init);
        tracemath(init);
        if (*init)
            mathevali(init);
        if (errflag) {
            state->pc = end;
            return 1;
        }
    } else {
        // The other forms start with the count of loop variables and their names. FOR_LIST then
        // has a word count and words; any other type takes the positional parameters.
        int n = int(*state->pc++);
        names = ecgetlist(state, n, EC_DUP, nullptr);
        if (type == FOR_LIST) {
            int m = int(*state->pc++);
            words = loopwords(state, m);
            if (errflag) {
                state->pc = end;
                return 1;
            }
            // An empty word list skips the body altogether and gives status 0.
            if (empty(words)) {
                state->pc = end;
                return 0;
            }
        } else {
            words = newlinklist();
            for (char **p = pparams; *p; p++)
                addlinknode(words, dupstring(*p));
        }
    }
    // Each pass rewinds pc to here, since execlist leaves it after the body.
    wordcode *body = state->pc;
    lastval = 0;
    // The frame is set up only after the words are expanded, so they live below the level that
    // freeheap clears on each pass.
    LoopFrame lf(CS_FOR);
    LinkNode *wn = words ? firstnode(words) : nullptr;
    for (;;) {
        bool last = false;
        // The test is substituted afresh on each pass. When it is blank after leading blanks,
        // nothing is evaluated and only break or return ends the loop. A zero value ends it with
        // the current status; an arithmetic error ends it with status 1.
        if (type == FOR_COND) {
            char *c = dupstring(cond);
            if (has_token(c))
                singsub(&c);
            while (iblank(static_cast<unsigned char>(*c)))
                c++;
            if (*c) {
                tracemath(c);
                int64_t v = mathevali(c);
                if (errflag) {
                    lastval = 1;
                    break;
                }
                if (!v)
                    break;
            }
        } else {
            if (!wn)
                break;
            // Each pass hands the variables successive words, and when the words run out mid-pass
            // the remaining variables get empty strings. Example: `for a b in 1 2 3` runs twice,
            // first with a=1 b=2, then with a=3 b=''.
            for (LinkNode *nn = firstnode(names); nn; nn = nextnode(nn)) {
                char *val;
                if (wn) {
                    val = static_cast<char *>(getdata(wn));
                    wn = nextnode(wn);
                } else {
                    val = dupstring("");
                }
                untokenize(val);
                char *name = static_cast<char *>(getdata(nn));
                if (isset(XTRACE)) {
                    printprompt4();
                    fprintf(xtrerr, "%s=%s\n", name, val);
                    fflush(xtrerr);
                }
                setsparam(name, qtrdup(val));
            }
            // The body may run with do_exec only on the pass that used the last word, since
            // nothing follows it; the arithmetic form never sets this.
            last = !wn;
        }
        state->pc = body;
        execlist(state, 1, do_exec && last);
        if (!loopgoeson())
            break;
        // The step runs only when the body let the loop go on and raised no error; an error in the
        // step ends the loop with status 1.
        if (type == FOR_COND && !errflag) {
            char *s = dupstring(step);
            if (has_token(s))
                singsub(&s);
            if (*s) {
                tracemath(s);
                mathevali(s);
            }
            if (errflag) {
                lastval = 1;
                break;
            }
        }
        if (errflag) {
            lastval = 1;
            break;
        }
        // The word list was made before the loop's arena level.
        freeheap();
    }
    state->pc = end;
    return int(lastval);
}

// Print the select menu on standard error; returns the next row to show
// when the terminal was too short, else 0.
static int selectlist(LinkList *words, int start)
{
    // The hook, when set, is called before the menu is written.
    if (edithooks.trashkedptr)
        edithooks.trashkedptr();
    // longest becomes the widest text plus one plus the digit count of ct, and each column is that
    // width plus 3. Example on 80 columns with 12 words whose widest is 5: longest is 8, fct =
    // 79/11 = 7 columns, fw = 79/7 = 11, and colsz = 18/7 = 2 rows.
    int ct = countlinknodes(words);
    size_t longest = 0;
    for (LinkNode *n = firstnode(words); n; n = nextnode(n)) {
        size_t l = size_t(qtrlen(static_cast<char *>(getdata(n))));
        if (l > longest)
            longest = l;
    }
    longest++;
    for (int t = ct; t; t /= 10)
        longest++;
    int cols = tccolumns > 0 ? tccolumns : 80, rows = tclines > 0 ? tclines : 24;
    int fct = (cols - 1) / int(longest + 3), fw;
    // When not even one entry fits across, one column is used and no padding is written.
    if (fct == 0) {
        fct = 1;
        fw = 0;
    } else {
        fw = (cols - 1) / fct;
    }
    int colsz = (ct + fct - 1) / fct;
    char **arr = static_cast<char **>(qhalloc(sizeof(char *) * size_t(ct + 1)));
    int i = 0;
    for (LinkNode *n = firstnode(words); n; n = nextnode(n))
        arr[i++] = static_cast<char *>(getdata(n));
    int t1;
    // Entries run down the columns: row t1 shows entries t1, t1+colsz, and so on. At most rows-2
    // rows are printed from start. The return value is the row to resume from when rows remain,
    // otherwise 0, so the next call begins at the top.
    for (t1 = start; t1 != colsz && t1 - start < rows - 2; t1++) {
        for (int k = t1; k < ct; k += colsz) {
            int w = fprintf(stderr, "%d) ", k + 1);
            niceqputs(arr[k], stderr);
            w += qtrlen(arr[k]);
            // The last entry of a row is not padded.
            if (k + colsz < ct)
                for (; w < fw; w++)
                    fputc(' ', stderr);
        }
        fputc('\n', stderr);
    }
    fflush(stderr);
    return t1 < colsz ? t1 : 0;
}

int execselect(ExecState *state, int do_exec)
{
    wordcode code = state->pc[-1];
    wordcode *end = state->pc + select_skip(code);
    // The variable name comes first. It is followed either by the word count and words
    // (SELECT_LIST) or by nothing, in which case the positional parameters are offered.
    char *name = ecgetstr(state, EC_DUP, nullptr);
    LinkList *words;
    if (select_type(code) == SELECT_LIST) {
        words = loopwords(state, int(*state->pc++));
    } else {
        words = newlinklist();
        for (char **p = pparams; *p; p++)
            addlinknode(words, dupstring(*p));
    }
    // An expansion error, or nothing to choose from, ends the select at once with status 1.
    if (errflag || empty(words)) {
        state->pc = end;
        return 1;
    }
    wordcode *body = state->pc;
    lastval = 0;
    LoopFrame lf(CS_SELECT);
    // The menu is shown once on entry; more holds the row to resume from when it did not fit.
    int more = selectlist(words, 0);
    for (;;) {
        // A line already queued by getbufferline is used as is. Otherwise PS3 is prompt-expanded
        // to standard error and a line is read from descriptor 0 one byte at a time, so nothing
        // past the newline is consumed.
        char *line = getbufferline();
        if (!line) {
            char *p3 = getsparam("PS3");
            if (p3) {
                char *pr = promptexpand(p3, 0, nullptr, nullptr);
                qputs(pr, stderr);
                qsfree(pr);
                fflush(stderr);
            }
            char buf[256];
            size_t n = 0;
            bool got = false;
            syncreadahead();
            for (;;) {
                char c;
                ssize_t r = read(0, &c, 1);
                if (r <= 0)
                    break;
                got = true;
                if (c == '\n')
                    break;
                // Input beyond 255 bytes is still read up to the newline but dropped, keeping room
                // for the terminator.
                if (n < sizeof buf - 1)
                    buf[n++] = c;
            }
            // End of input with no byte read ends the loop; a pending break level is spent here,
            // since no body ran to spend it.
            if (!got) {
                if (breaks)
                    breaks--;
                fputc('\n', stderr);
                fflush(stderr);
                break;
            }
            buf[n] = '\0';
            line = metafy(buf, int(n), META_HEAPDUP);
        }
        // An empty answer redisplays the menu, continuing from where the last display stopped.
        if (!*line) {
            more = selectlist(words, more);
            continue;
        }
        // REPLY always gets the whole answer. The variable gets the word at the number atoi reads
        // from it, or an empty string when that number is zero, negative or past the end. Example:
        // with three words, "2" picks the second, while "7" or "x" gives ''.
        setsparam("REPLY", qtrdup(line));
        int i = atoi(line);
        char *val = dupstring("");
        if (i > 0) {
            LinkNode *n = firstnode(words);
            for (int k = 1; n && k < i; k++)
                n = nextnode(n);
            if (n)
                val = static_cast<char *>(getdata(n));
        }
        setsparam(name, qtrdup(val));
        state->pc = body;
        // The body is never run with do_exec, since another prompt always follows it.
        execlist(state, 1, 0);
        (void)do_exec;
        if (!loopgoeson() || errflag)
            break;
    }
    state->pc = end;
    return int(lastval);
}

int execwhile(ExecState *state, int)
{
    wordcode code = state->pc[-1];
    wordcode *end = state->pc + while_skip(code);
    bool isuntil = while_type(code) == WHILE_UNTIL;
    // While the condition runs, noerrexit is set so that its failure does not trigger errexit; the
    // saved value is put back after each run.
    int oldnoerrexit = noerrexit;
    wordcode *cond = state->pc;
    LoopFrame lf(isuntil ? CS_UNTIL : CS_WHILE);
    // An empty condition and body: spin until interrupted.
    if (code_type(*cond) == CODE_END && code_type(cond[1]) == CODE_END) {
        // simple_pline is held at 1 for the spin and restored afterwards. The spin ends only when
        // a break is pending or an error is raised, and the break level it spends is taken here.
        int os = simple_pline;
        simple_pline = 1;
        while (!breaks && !errflag)
            ;
        if (breaks)
            breaks--;
        simple_pline = os;
        state->pc = end;
        return int(lastval);
    }
    // oldval is the status of the previous body, 0 before any body has run, and becomes the loop's
    // status when the condition ends it: `while false; do :; done` gives 0.
    int64_t oldval = 0;
    lastval = 0;
    for (;;) {
        state->pc = cond;
        noerrexit = 1;
        execlist(state, 1, 0);
        noerrexit = oldnoerrexit;
        // A return in the condition returns its own status.
        if (retflag)
            break;
        // while stops on a nonzero condition status, until on zero.
        if (isuntil ? !lastval : lastval) {
            if (breaks)
                breaks--;
            lastval = oldval;
            break;
        }
        // There is no rewind here: the condition's execlist has left pc at the body.
        execlist(state, 1, 0);
        if (!loopgoeson())
            break;
        if (errflag) {
            lastval = 1;
            break;
        }
        // Per-pass heap memory is freed before the next test.
        freeheap();
        oldval = lastval;
    }
    state->pc = end;
    return int(lastval);
}

int execrepeat(ExecState *state, int)
{
    wordcode *end = state->pc + repeat_skip(state->pc[-1]);
    lastval = 0;
    char *tmp = ecgetstr(state, EC_DUPTOK, nullptr);
    if (has_token(tmp))
        singsub(&tmp);
    // The count is substituted text read with atol, not arithmetic. Text without a leading number
    // gives 0, so the body never runs; a negative count does the same.
    long count = atol(tmp);
    wordcode *body = state->pc;
    LoopFrame lf(CS_REPEAT);
    while (count-- > 0) {
        state->pc = body;
        execlist(state, 1, 0);
        freeheap();
        if (!loopgoeson())
            break;
        if (errflag) {
            lastval = 1;
            break;
        }
    }
    state->pc = end;
    return int(lastval);
}

int execif(ExecState *state, int do_exec)
{
    wordcode *end = state->pc + if_skip(state->pc[-1]);
    // Conditions run with noerrexit set, as in while, unless it is already set; the old value is
    // restored before a branch body runs.
    int olderrexit = noerrexit;
    if (!noerrexit)
        noerrexit = 1;
    int s = 0, run = 0;
    wordcode code;
    // Each clause begins with an IF opcode. An IF_ELSE clause is taken unconditionally; any other
    // clause runs its condition list and, on status 0, leaves pc at its own body. A false
    // condition jumps to next, and s records that a test has failed, so the following test is an
    // elif.
    while (state->pc < end) {
        code = *state->pc++;
        if (code_type(code) != CODE_IF || if_type(code) == IF_HEAD)
            break;
        wordcode *next = state->pc + if_skip(code);
        if (if_type(code) == IF_ELSE) {
            run = 2;
            break;
        }
        cmdpush(s ? CS_ELIF : CS_IF);
        execlist(state, 1, 0);
        cmdpop();
        // A return inside a condition stops the if with that status.
        if (retflag)
            break;
        if (!lastval) {
            run = 1;
            break;
        }
        s = 1;
        state->pc = next;
    }
    noerrexit = olderrexit;
    if (run) {
        // The chosen body runs with do_exec, since it is the last thing the if does.
        cmdpush(run == 2 ? CS_ELSE : (s ? CS_ELIFTHEN : CS_IFTHEN));
        execlist(state, 1, do_exec);
        cmdpop();
    } else if (!retflag) {
        lastval = 0;
    }
    state->pc = end;
    return int(lastval);
}

int execcase(ExecState *state, int do_exec)
{
    wordcode *end = state->pc + case_skip(state->pc[-1]);
    // The tested word is substituted and untokenized once, and every pattern is matched against
    // this text.
    char *word = ecgetstr(state, EC_DUP, nullptr);
    singsub(&word);
    untokenize(word);
    // In sh emulation $? in a body starts as the status before the case.
    bool keepstatus = emulating(EMULATE_SH);
    int64_t before = lastval;
    bool matched = false;
    if (!keepstatus)
        lastval = 0;
    cmdpush(CS_CASE);
    while (state->pc < end) {
        wordcode code = *state->pc++;
        if (code_type(code) != CODE_CASE)
            break;
        wordcode *next = state->pc + case_skip(code);
        char *pat = ecgetstr(state, EC_NODUP, nullptr);
        // The slot indexes the compiled-pattern cache of state->prog, which slotpatprog consults.
        int slot = int(*state->pc++);
        if (isset(XTRACE)) {
            char *opat = dupstring(pat);
            singsub(&opat);
            untokenize(opat);
            printprompt4();
            fprintf(xtrerr, "case %s (%s)\n", word, opat);
            fflush(xtrerr);
        }
        // A bad pattern is reported and treated as not matching, and the scan goes on.
        Patprog *pprog = slotpatprog(state->prog, slot, pat, 0);
        if (!pprog) {
            char *shown = dupstring(pat);
            untokenize(shown);
            qwarn("bad pattern: %s", shown, 0);
        }
        if (pprog && pattry(pprog, word)) {
            matched = true;
            // In sh emulation a non-empty body first sees the status from before the case; an
            // empty body, and every body outside sh, starts from 0.
            lastval = keepstatus && code_type(*state->pc) != CODE_END ? before : 0;
            // A CASE_AND clause falls through: the bodies of the following clauses run in turn
            // without testing their patterns, until a clause of another type has run or a return
            // is raised. Only a CASE_OR body may run with do_exec, since no further body follows
            // it.
            execlist(state, 1, do_exec && case_type(code) == CASE_OR);
            while (!retflag && case_type(code) == CASE_AND && next < end) {
                state->pc = next;
                code = *state->pc++;
                next = state->pc + case_skip(code);
                // These two steps skip the following clause's pattern string and cache slot, each
                // one word here.
                state->pc++;  // pattern
                state->pc++;  // slot
                execlist(state, 1, do_exec && case_type(code) == CASE_OR);
            }
            break;
        }
        state->pc = next;
    }
    // No match gives status 0 whatever the mode.
    if (!matched)
        lastval = 0;
    cmdpop();
    state->pc = end;
    return int(lastval);
}

int bin_break(char *name, char **argv, BuiltinOptions *, int func)
{
    // With no argument the count is $?; an argument is evaluated as arithmetic.
    int64_t num = lastval;
    bool nump = false;
    if (*argv) {
        num = mathevali(*argv);
        nump = true;
    }
    switch (func) {
    case BIN_CONTINUE:
    case BIN_BREAK:
        if (!loops) {
            qerrnam(name, "not in while, until, select, or repeat loop", nullptr, 0);
            return 1;
        }
        // A count that is not a positive number would leave the loop
        // running, perhaps for ever.
        if (errflag)
            return 1;
        if (nump && num < 1) {
            qerrnam(name, "argument must be positive: %s", *argv, 0);
            return 1;
        }
        if (func == BIN_CONTINUE)
            contflag = 1;
        {
            // In a subshell with loops of its own, the count stops there;
            // with none, the break ends the subshell's commands.
            int reach = loops > loopsbase ? loops - loopsbase : loops;
            // Example: with loopsbase 1 and loops 3, `break 5` sets breaks to 2; with loopsbase 0
            // the cap is loops itself.
            breaks = nump ? int(num < reach ? num : reach) : 1;
        }
        return 0;
    case BIN_RETURN:
        // return acts only in an interactive shell, a function or a sourced file; elsewhere it
        // falls through to the exit path. It sets breaks to loops so that every enclosing loop
        // unwinds through loopgoeson, and it records the status for a trap when trapreturn is -2.
        if (isset(INTERACTIVE) || locallevel || sourcelevel) {
            retflag = 1;
            breaks = loops;
            lastval = num;
            if (trapreturn == -2)
                trapreturn = int(lastval);
            return int(lastval);
        }
        break;
    case BIN_LOGOUT:
        // logout is refused outside a login shell.
        if (unset(LOGIN)) {
            qerrnam(name, "not login shell", nullptr, 0);
            return 1;
        }
        break;
    default:
        break;
    }
    // exit, bye, logout, and return outside a function.
    if (locallevel > forklevel) {
        // Inside a function above the fork level, the exit is deferred: the caller unwinds like a
        // return, and exit_pending carries the status shifted up with the low bit set, so even
        // status 0 stores a nonzero value (3 becomes 7). qexit(0, 2) is called first when no stop
        // message is pending; if that sets one, the builtin returns 0 without exiting.
        if (!stopmsg) {
            qexit(0, 2);
            if (stopmsg)
                return 0;
        }
        retflag = 1;
        breaks = loops;
        exit_pending = int((num << 1) + 1);
        return 0;
    }
    // Elsewhere the shell exits with num straight away.
    qexit(num, 0);
    return 0;
}
