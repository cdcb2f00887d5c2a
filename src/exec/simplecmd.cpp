// One element of a pipeline (runcmd): precommand modifiers, what the
// command is, whether to fork, redirections, assignments and running it;
// and what it needs: the executor's saved state, forking with the start-up
// handshake, becoming a subshell, prefix assignments and their undoing,
// $_ and the trace line.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "history/history.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


TARN_HOT pid_t cmdoutpid;
TARN_HOT int cmdoutval;
TARN_HOT char *STTYval;
static ExecSave *execstack;

// ---- saved executor state ----


void execsave()
{
    ExecSave *es = qcnew<ExecSave>();
    es->list_pipe = list_pipe;
    es->simple_pline = simple_pline;
    es->pipenest = pipenest;
    es->cmdoutpid = cmdoutpid;
    es->cmdoutval = cmdoutval;
    es->lastval = lastval;
    es->trapreturn = trapreturn;
    es->noerrs = noerrs;
    es->closeinchild = closeinchild;
    es->underscore = qtrdup(qunderscore ? qunderscore : "");
    es->prev = execstack;
    execstack = es;
    cmdoutpid = 0;
    noerrs = 0;
}

void execrestore()
{
    ExecSave *es = execstack;
    if (!es)
        return;
    SignalGuard sg;
    list_pipe = es->list_pipe;
    simple_pline = es->simple_pline;
    pipenest = es->pipenest;
    cmdoutpid = es->cmdoutpid;
    cmdoutval = es->cmdoutval;
    lastval = es->lastval;
    trapreturn = es->trapreturn;
    noerrs = es->noerrs;
    closeinchild = es->closeinchild;
    setunderscore(es->underscore);
    qsfree(es->underscore);
    execstack = es->prev;
    qfree(es);
}

int cmdoutreaped(pid_t pid, int status)
{
    if (cmdoutpid && pid == cmdoutpid) {
        cmdoutval = statval(status);
        cmdoutpid = 0;
        return 1;
    }
    for (ExecSave *es = execstack; es; es = es->prev)
        if (es->cmdoutpid && pid == es->cmdoutpid) {
            es->cmdoutval = statval(status);
            es->cmdoutpid = 0;
            return 1;
        }
    return 0;
}

// ---- subshells ----

bool bgignore;

bool StartSync::open() { return pipe(fds) == 0; }

void StartSync::closeall()
{
    for (int &fd : fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void StartSync::awaitchild(pid_t pid)
{
    if (fds[1] >= 0) {
        close(fds[1]);
        fds[1] = -1;
    }
    if (fds[0] < 0)
        return;
    // End of file once the child is ready or gone.  SIGCHLD is blocked
    // here, so a stop is seen by looking (the status stays for the
    // handler, which reaps it once the child is in its job).
    struct pollfd pfd = {fds[0], POLLIN, 0};
    for (;;) {
        int r = poll(&pfd, 1, 100);
        if (r > 0 || (r < 0 && errno != EINTR))
            break;
        if (r == 0) {
            siginfo_t si;
            si.si_pid = 0;
            if (waitid(P_PID, id_t(pid), &si, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == -1 || si.si_pid)
                break;
        }
    }
    close(fds[0]);
    fds[0] = -1;
}

void becomesubshell(int how, int kind, int fake, StartSync *sync)
{
    droppendingtraps();
    if (kind != 2)
        cleartraps_subshell();
    notesubshelltraps();
    bgignore = bgignore || (!isset(MONITOR) && (how & Z_ASYNC));
    if (!isset(MONITOR)) {
        if (how & Z_ASYNC) {
            signal(SIGINT, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
            if (isatty(0)) {
                close(0);
                if (open("/dev/null", O_RDWR | O_NOCTTY)) {
                    qerr("can't open /dev/null: %e", nullptr, errno);
                    _exit(1);
                }
            }
        }
    } else if (thisjob != -1 && kind) {
        Job *jn = jobtab + thisjob;
        if (!jn->gleader) {
            jn->gleader = getpid();
        }
        if (setpgid(0, jn->gleader) == -1 || kill(jn->gleader, 0) == -1) {
            jn->gleader = getpid();
            setpgid(0, jn->gleader);
        }
        if (how & Z_SYNC)
            attachtty(jn->gleader);
    }
    if (sync)
        sync->closeall();
    if (!fake) {
        subsh = 1;
        // A break or continue in the new process leaves only its own loops.
        loopsbase = loops;
    }
    if (SHTTY != -1) {
        if (shout) {
            fclose(shout);
            shout = nullptr;
        } else {
            close(SHTTY);
        }
        SHTTY = -1;
    }
    // The line being edited stays with the parent: a subshell's messages
    // must not redraw it.
    opts[KED] = 0;
    edithooks.trashkedptr = nullptr;
    edithooks.refreshptr = nullptr;
    if (isset(MONITOR)) {
        signal(SIGTTOU, SIG_DFL);
        signal(SIGTTIN, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
    }
    if (isset(INTERACTIVE)) {
        signal(SIGTERM, SIG_DFL);
        if (!sigignored(SIGINT) && !bgignore)
            signal(SIGINT, SIG_DFL);
    }
    if (!sigignored(SIGQUIT) && !bgignore)
        signal(SIGQUIT, SIG_DFL);
    opts[MONITOR] = opts[KED] = 0;
    if (kind)
        clearjobtab(0);
    record_shtimes();
    forklevel = locallevel;
}

bool chldheld;

void holdchld()
{
    signal_block(signal_mask(SIGCHLD));
    chldheld = true;
}

void releasechld()
{
    if (chldheld) {
        chldheld = false;
        signal_unblock(signal_mask(SIGCHLD));
    }
}

// Builtins that read and write only what they are given, descriptor 1
// and 2, and parameters (print looks after its -u itself, read after its
// own descriptor): the lines read ahead stay held over them.
static bool keepsreadahead(HandlerFunc h)
{
    return h == bin_read || h == bin_print || h == bin_true || h == bin_false || h == bin_test || h == bin_let ||
           h == bin_break || h == bin_shift || h == bin_typeset || h == bin_unset;
}

void beforechild()
{
    syncreadahead();
    settleenviron();
}

pid_t blockedfork()
{
    beforechild();
    holdchld();
    pid_t pid = fork();
    if (!pid) {
        forgetparentsignals();
        outcapture = nullptr;  // output captured in memory is the parent's
    }
    return pid;
}

pid_t forkchild(bool *ischild)
{
    *ischild = false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = blockedfork();
    if (pid == -1) {
        qerr("fork failed: %e", nullptr, errno);
        return -1;
    }
    if (!pid) {
        *ischild = true;
        setlimits();
    }
    return pid;
}

// ---- assignments ----

static char *assigntrace(const char *name, bool append)
{
    if (isset(XTRACE)) {
        fputs(name, xtrerr);
        fputs(append ? "+=" : "=", xtrerr);
    }
    return nullptr;
}

// `name=$name...`, `name="${name}..."` and the like, with a plain literal
// after the reference, on an ordinary set scalar: the literal is appended
// where the value lies, so building a string up in a loop is not
// quadratic.  Any other form, or a parameter with attributes, takes the
// general way.
static bool appendinplace(const char *name, const char *code)
{
    if (isset(XTRACE) || isset(ALLEXPORT) || (isset(GLOBSUBST) && isset(GLOBASSIGN)) || isset(AUTONAMEDIRS))
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(code);
    bool dq = *p == TK_DQUOTE;
    if (dq)
        p++;
    if (*p != (dq ? TK_QDOLLAR : TK_DOLLAR))
        return false;
    p++;
    bool braced = *p == TK_LBRACE || *p == '{';
    if (braced)
        p++;
    size_t nl = strlen(name);
    if (strncmp(reinterpret_cast<const char *>(p), name, nl))
        return false;
    p += nl;
    if (braced) {
        // Only the bare name inside the braces: no flags, subscripts or
        // operators.
        if (*p != TK_RBRACE && *p != '}')
            return false;
        p++;
    } else if (iident(*p) || *p == '[' || *p == ':') {
        // What follows the name must not extend it, subscript it or
        // modify it.
        return false;
    }
    const char *lit = reinterpret_cast<const char *>(p);
    for (; *p; p++)
        if (*p >= 0x80 || *p == '~' || *p == '\\')
            break;
    size_t ll = size_t(reinterpret_cast<const char *>(p) - lit);
    if (*p && !(dq && *p == TK_DQUOTE && !p[1]))
        return false;
    if (!ll)
        return false;
    return scalarappend(static_cast<Param *>(paramtab->getnode(paramtab, name)), lit, ll);
}

// The name of an assignment, its subscript expanded with its quotes as a
// subscript read in an expansion is, and passed on as literal text.
static char *assignname(char *name)
{
    char *b = name;
    while (*b && *b != '[' && static_cast<unsigned char>(*b) != TK_LBRACK)
        b++;
    size_t len = strlen(name);
    char *end = name + len - 1;
    if (!*b || end <= b || !has_token(b + 1) || (*end != ']' && static_cast<unsigned char>(*end) != TK_RBRACK)) {
        untokenize(name);
        return name;
    }
    char *sub = dupstrpfx(b + 1, size_t(end - b - 1));
    singsub(&sub);
    if (errflag)
        return nullptr;
    untokenize(sub);
    // Text that the subscript reader would expand again is escaped.
    bool reexpand = strchr(sub, '$') || strchr(sub, '`');
    char *out = static_cast<char *>(qhalloc(size_t(b - name) + 2 * strlen(sub) + 3));
    char *o = out;
    for (char *p = name; p < b; p++)
        *o++ = *p;
    *o++ = '[';
    for (char *p = sub; *p; p++) {
        if (reexpand && (*p == '$' || *p == '`' || *p == '\\' || *p == '"'))
            *o++ = '\\';
        *o++ = *p;
    }
    *o++ = ']';
    *o = '\0';
    untokenize(out);
    return out;
}

void doassigns(ExecState *state, wordcode *pc, int export_)
{
    ExecState s = *state;
    s.pc = pc;
    if (isset(XTRACE))
        printprompt4();
    wordcode ac;
    while (code_type(ac = *s.pc) == CODE_ASSIGN && !errflag) {
        s.pc++;
        bool append = assign_add(ac);
        char *name = assignname(ecgetstr(&s, EC_DUPTOK, nullptr));
        if (!name)
            break;
        assigntrace(name, append);
        if (assign_type(ac) == ASSIGN_ARRAY) {
            int n = int(assign_num(ac));
            LinkList *vl = ecgetlist(&s, n, EC_DUPTOK, nullptr);
            if (!vl)
                vl = newlinklist();
            prefork(vl, EXP_ASSIGN);
            if (errflag)
                break;
            globlist(vl, 0);
            if (errflag)
                break;
            int cnt = countlinknodes(vl), i = 0;
            char **arr = qnew<char *>(size_t(cnt) + 1);
            if (isset(XTRACE))
                fputs("( ", xtrerr);
            for (LinkNode *n2 = firstnode(vl); n2; n2 = nextnode(n2)) {
                char *w = static_cast<char *>(getdata(n2));
                untokenize(w);
                if (isset(XTRACE)) {
                    quotedqputs(w, xtrerr);
                    fputc(' ', xtrerr);
                }
                arr[i++] = qtrdup(w);
            }
            arr[i] = nullptr;
            if (isset(XTRACE))
                fputs(") ", xtrerr);
            assignaparam(name, arr, append);
            continue;
        }
        if (!export_ && !append) {
            ExecState peek = s;
            if (appendinplace(name, ecgetstr(&peek, EC_NODUP, nullptr))) {
                s = peek;
                continue;
            }
        }
        LinkList *vl = newlinklist();
        addlinknode(vl, ecgetstr(&s, EC_DUPTOK, nullptr));
        prefork(vl, EXP_SINGLE | EXP_ASSIGN);
        if (errflag)
            break;
        if (isset(GLOBASSIGN))
            globlist(vl, 0);
        if (errflag)
            break;
        if (countlinknodes(vl) > 1) {
            int cnt = countlinknodes(vl), i = 0;
            char **arr = qnew<char *>(size_t(cnt) + 1);
            for (LinkNode *n2 = firstnode(vl); n2; n2 = nextnode(n2)) {
                char *w = static_cast<char *>(getdata(n2));
                untokenize(w);
                arr[i++] = qtrdup(w);
            }
            arr[i] = nullptr;
            assignaparam(name, arr, append);
            continue;
        }
        char *val = empty(vl) ? dupstring("") : static_cast<char *>(getdata(firstnode(vl)));
        untokenize(val);
        if (isset(XTRACE)) {
            quotedqputs(val, xtrerr);
            fputc(' ', xtrerr);
        }
        if (!export_ || strchr(name, '[')) {
            assignsparam(name, qtrdup(val), append);
            continue;
        }
        if (export_ < 0 && isset(RESTRICTED)) {
            Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, name));
            if (pm && (pm->flags & PF_RESTRICTED)) {
                qerr("%s: restricted", name, 0);
                break;
            }
        }
        if (!strcmp(name, "STTY")) {
            qsfree(STTYval);
            STTYval = qtrdup(val);
        }
        OptionGuard ae(ALLEXPORT);
        opts[ALLEXPORT] = 1;
        assignsparam(name, qtrdup(val), append);
    }
}

// Parameters an assignment before a command replaces, kept to put back.
struct SavedParam {
    char *name;
    Param *pm;  // the removed parameter, or null: unset afterwards
};

static LinkList *saveassigned(ExecState *state, wordcode *pc)
{
    LinkList *saved = newlinklist();
    ExecState s = *state;
    s.pc = pc;
    wordcode ac;
    while (code_type(ac = *s.pc) == CODE_ASSIGN) {
        s.pc++;
        char *name = ecgetstr(&s, EC_DUP, nullptr);
        untokenize(name);
        if (assign_type(ac) == ASSIGN_ARRAY)
            s.pc += assign_num(ac);
        else
            s.pc++;
        SavedParam *sp = qhnew<SavedParam>();
        sp->name = name;
        sp->pm = nullptr;
        Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, name));
        // Set aside, a read-only parameter would seem to take the value.
        if (pm && (pm->flags & PF_READONLY)) {
            qerr("read-only variable: %s", name, 0);
            break;
        }
        if (pm && !(pm->flags & PF_SPECIAL)) {
            paramtab->removenode(paramtab, name);
            sp->pm = pm;
        } else if (pm) {
            // A special keeps its own storage: remember its value.
            Param *copy = qcnew<Param>();
            copyparam(copy, pm, 1);
            copy->flags |= PF_SPECIAL;
            copy->nam = qtrdup(name);
            sp->pm = copy;
        }
        addlinknode(saved, sp);
    }
    return saved;
}

// Put a special's saved value back through its own setter.
static void restorespecial(Param *cur, Param *saved)
{
    switch (PF_TYPE(saved->flags)) {
    case PF_SCALAR:
        cur->setter.cfn(cur, saved->value.str);
        break;
    case PF_INTEGER:
        cur->setter.ifn(cur, saved->value.val);
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        cur->setter.ffn(cur, saved->value.dval);
        break;
    case PF_ARRAY:
        cur->setter.afn(cur, saved->value.arr);
        break;
    case PF_HASHED:
        cur->setter.hfn(cur, saved->value.hash);
        break;
    }
    qsfree(saved->nam);
    qfree(saved);
}

static void restoreassigned(LinkList *saved)
{
    if (!saved)
        return;
    SignalGuard sg;
    for (LinkNode *n = firstnode(saved); n; n = nextnode(n)) {
        SavedParam *sp = static_cast<SavedParam *>(getdata(n));
        Param *cur = static_cast<Param *>(paramtab->getnode2(paramtab, sp->name));
        if (sp->pm && (sp->pm->flags & PF_SPECIAL) && cur) {
            restorespecial(cur, sp->pm);
            continue;
        }
        if (cur) {
            cur->flags &= ~PF_READONLY;
            unsetparam(sp->name);
        }
        if (sp->pm) {
            paramtab->addnode(paramtab, sp->pm->nam, sp->pm);
            if (sp->pm->flags & PF_EXPORTED)
                export_param(sp->pm);
        }
    }
}

// ---- rm * ----

// Confirm each argument of rm that names every file of a directory (a
// lone star, or a directory and a star); a refused one is dropped.  False
// when no argument is left.
// The name=value words of a typeset-family command are assignments: their
// value is not a pattern (an array literal's elements still are).
static void unglobassigns(LinkList *args)
{
    bool inarray = false;
    for (LinkNode *n = firstnode(args); n; n = nextnode(n)) {
        char *w = static_cast<char *>(getdata(n));
        int mark = typesetmark(w);
        if (mark == TSM_OPEN || mark == TSM_CLOSE) {
            inarray = mark == TSM_OPEN;
            continue;
        }
        // A [key]=value element assigns its element.
        if (mark == TSM_KEY) {
            untokenize(w);
            continue;
        }
        char *eq = w;
        while (*eq && *eq != '=' && static_cast<unsigned char>(*eq) != TK_EQUALS)
            eq++;
        if (inarray || !*eq || eq == w)
            continue;
        char *name = dupstrpfx(w, int(eq - w));
        size_t nl = strlen(name);
        if (nl > 1 && name[nl - 1] == '+')
            name[nl - 1] = '\0';
        untokenize(name);
        if (isident(name))
            untokenize(w);
    }
}

static bool rmstarcheck(LinkList *args)
{
    for (LinkNode *n = nextnode(firstnode(args)), *next; n; n = next) {
        next = nextnode(n);
        char *s = static_cast<char *>(getdata(n));
        size_t l = strlen(s);
        if (!l || static_cast<unsigned char>(s[l - 1]) != TK_STAR)
            continue;
        char *dir;
        if (l == 1) {
            initdirs();
            dir = pwd;
        } else if (s[l - 2] != '/') {
            continue;
        } else if (l == 2) {
            // The root's files are no less worth asking about.
            dir = dupstring("/");
        } else {
            dir = dupstrpfx(s, l - 2);
            untokenize(dir);
        }
        if (!checkrmall(dir))
            uremnode(args, n);
    }
    // An interrupt at a question ends the command as well.
    return !errflag && nextnode(firstnode(args)) != nullptr;
}

// ---- $_ ----

void setunderscore(const char *str)
{
    // A trap replayed when the allocator's bracket closes saves $_: it
    // must not find the old buffer freed and not yet replaced.
    SignalGuard sg;
    size_t l = strlen(str) + 1;
    if (l <= sizeof underscorebuf) {
        if (qunderscore != underscorebuf) {
            qfree(qunderscore);
            qunderscore = underscorebuf;
            underscorelen = sizeof underscorebuf;
        }
    } else if (l > underscorelen || (underscorelen > 256 && l * 4 < underscorelen)) {
        // Grow in 32-byte steps; shrink only a big buffer that is far too big.
        size_t nl = (l + 31) & ~size_t(31);
        if (qunderscore != underscorebuf)
            qfree(qunderscore);
        qunderscore = static_cast<char *>(qalloc(nl));
        underscorelen = nl;
    }
    memcpy(qunderscore, str, l);
    underscoreused = l;
}

// ---- the trace ----

void printprompt4()
{
    if (!xtrerr)
        xtrerr = stderr;
    char *p4 = getsparam("PS4");
    if (p4) {
        char *s = promptexpand(p4, 0, nullptr, nullptr);
        qputs(s, xtrerr);
        qsfree(s);
    }
}

// The trace line of a command: PS4 and the words quoted.
void tracewords(LinkList *args)
{
    printprompt4();
    bool first = true;
    for (LinkNode *n = firstnode(args); n; n = nextnode(n)) {
        if (!first)
            fputc(' ', xtrerr);
        first = false;
        quotedqputs(static_cast<char *>(getdata(n)), xtrerr);
    }
    fputc('\n', xtrerr);
    fflush(xtrerr);
}

// ---- runcmd, in phases ----

// command -v and -V ask what a name is instead of running it; the query
// runs bin_whence under command's own name and options.
static BuiltinEntry commandquery = mkbuiltin("command", 0, bin_whence, 0, -1, BIN_COMMAND, "pvV", nullptr);

// Options after the command modifier: with -v or -V the words stay for
// the query and the result is CMDOPT_QUERY; else -p gives CMDOPT_PATH and
// the option words are removed.
enum { CMDOPT_QUERY = 1, CMDOPT_PATH = 2 };
static int commandopts(LinkList *args)
{
    int got = 0, nopts = 0;
    for (LinkNode *n = firstnode(args); n; n = nextnode(n)) {
        char *w = static_cast<char *>(getdata(n));
        if (*w != '-' || !w[1])
            break;
        if (!strcmp(w, "--")) {
            nopts++;
            break;
        }
        if (strspn(w + 1, "pvV") != strlen(w + 1))
            break;
        nopts++;
        if (strpbrk(w + 1, "vV"))
            got |= CMDOPT_QUERY;
        if (strchr(w + 1, 'p'))
            got |= CMDOPT_PATH;
    }
    if (got & CMDOPT_QUERY) {
        pushnode(args, dupstring("command"));
        return CMDOPT_QUERY;
    }
    while (nopts--)
        uremnode(args, firstnode(args));
    return got;
}

// A redirection error of a special builtin ends a POSIX script.
static bool keepredirerr(Builtin *bn)
{
    return bn && (bn->flags & BI_PSPECIAL) && emulating(EMULATE_SH);
}

// What runcmd learns of one command as its phases settle it.  firstword
// and expandcmd, called from two places each, are forced inline as the
// lambdas they were; the compiler inlines most of the rest.
struct CmdState {
    ExecState *state;
    int input, output;  // pipe descriptors, 0 for none
    int how;            // the list kind bits (Z_SYNC, Z_ASYNC, ...)
    int last1;          // 1: this process is not needed after; 2: it is; 0: a pipeline's middle
    wordcode code = 0;
    int type = 0;
    wordcode *cmdstart = nullptr;
    wordcode *varspc = nullptr;  // the prefix assignments, or null
    LinkList *args = nullptr, *redir = nullptr;
    bool hastok = false;   // words compiled with tokens
    int cflags = 0;        // the flags of the precommand modifiers
    bool settled = false;  // the first pass found what the command is
    bool defpath = false;  // command -p
    bool magic_assign = false;
    bool is_builtin = false, is_shfunc = false, is_cursh = false, is_exec = false, do_exec = false;
    bool expanded = false;  // the words were expanded before any fork
    int nullexec = 0;       // redirections alone: 1 for exec, 2 with assignments
    int forked = 0;
    Builtin *bn = nullptr;
    ShellFunc *shf = nullptr;
    CmdEntry *hn = nullptr;
    char *text = nullptr;  // the job's text
    int save[10];
    Multio *mfds[10];
    HighFdSave *highsave = nullptr;

    CmdState(ExecState *s, int in, int out, int h, int l1) : state(s), input(in), output(out), how(h), last1(l1)
    {
        for (int i = 0; i < 10; i++) {
            save[i] = -2;
            mfds[i] = nullptr;
        }
    }
};

// The command's redirections, prefix assignments and words, from the
// wordcode.
static void readcmd(CmdState &c)
{
    ExecState *state = c.state;
    c.cmdstart = state->pc;
    c.redir = ecgetredirs(state);
    wordcode code = *state->pc++;
    if (code_type(code) == CODE_ASSIGN) {
        c.varspc = state->pc - 1;
        while (code_type(code) == CODE_ASSIGN) {
            state->pc += assign_type(code) == ASSIGN_ARRAY ? assign_num(code) + 1 : 2;
            code = *state->pc++;
        }
    }
    c.code = code;
    c.type = int(code_type(code));
    if (c.type == CODE_SIMPLE) {
        int tokflag = 0;
        c.args = ecgetlist(state, int(simple_argc(code)), EC_DUPTOK, &tokflag);
        if (!c.args)
            c.args = newlinklist();
        c.hastok = tokflag;
        // Redirections written after the words.
        LinkList *r2 = ecgetredirs(state);
        if (r2 && nonempty(r2)) {
            if (!c.redir)
                c.redir = r2;
            else
                insertlinklist(r2, lastnode(c.redir), c.redir);
        }
    }
    if (!c.redir)
        c.redir = newlinklist();
}

// A job reference (%n, %name) as the command name means fg, bg or
// disown; with autoresume, so does the name of a job alone.
static void jobcommand(CmdState &c)
{
    if (nonempty(c.args)) {
        char *first = static_cast<char *>(getdata(firstnode(c.args)));
        if (*first == '%') {
            if (c.how & Z_DISOWN)
                opts[AUTOCONTINUE] = 1;
            pushnode(c.args, dupstring((c.how & Z_DISOWN) ? "disown" : (c.how & Z_ASYNC) ? "bg" : "fg"));
            c.how = Z_SYNC;
        }
    }
    if (isset(AUTORESUME) && (c.how & Z_SYNC) && countlinknodes(c.args) == 1 && empty(c.redir) && !c.input) {
        if (unset(NOTIFY))
            scanjobs();
        if (findjobnam(static_cast<char *>(getdata(firstnode(c.args)))) != -1)
            pushnode(c.args, dupstring("fg"));
    }
}

// The options of the command modifier: true when they make it a query.
static bool commandmodifier(CmdState &c)
{
    int co = commandopts(c.args);
    if (co & CMDOPT_QUERY) {
        c.bn = &commandquery;
        c.is_builtin = true;
        return true;
    }
    c.defpath = c.defpath || (co & CMDOPT_PATH);
    return false;
}

// What the first word is: a function, a builtin, a precommand modifier
// (removed, its flags collected), or none of them.
enum FirstWord { FW_NONE, FW_FUNC, FW_BUILTIN, FW_MODIFIER, FW_QUERY, FW_ERROR };
[[gnu::always_inline]] static inline FirstWord firstword(CmdState &c)
{
    char *cmdarg = static_cast<char *>(getdata(firstnode(c.args)));
    if (!(c.cflags & (BI_BUILTIN | BI_COMMAND)) &&
        (c.shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, cmdarg)))) {
        c.is_shfunc = true;
        return FW_FUNC;
    }
    Builtin *b = static_cast<Builtin *>(builtintab->getnode(builtintab, cmdarg));
    if (!b) {
        if (c.cflags & BI_BUILTIN) {
            qwarnnam(nullptr, "no such builtin: %s", cmdarg, 0);
            lastval = 1;
            return FW_ERROR;
        }
        return FW_NONE;
    }
    if (!(b->flags & BI_PRECMD)) {
        // Only an autoload stub needs the second look-up that loads it.
        c.bn = b->handler ? b : getbuiltin(cmdarg);
        if (!c.bn)
            c.bn = b;
        c.is_builtin = true;
        return FW_BUILTIN;
    }
    c.cflags &= ~(BI_BUILTIN | BI_COMMAND);
    c.cflags |= b->flags;
    uremnode(c.args, firstnode(c.args));
    return (b->flags & BI_COMMAND) && commandmodifier(c) ? FW_QUERY : FW_MODIFIER;
}

// The first pass over the precommand modifiers, while the first word
// needs no expansion: false when the command ends here.
static bool precommands(CmdState &c)
{
    while (nonempty(c.args) && (!c.hastok || !has_token(static_cast<char *>(getdata(firstnode(c.args)))))) {
        FirstWord fw = firstword(c);
        if (fw == FW_ERROR)
            return false;
        if (fw == FW_NONE)
            break;
        if (fw != FW_MODIFIER) {
            c.settled = true;
            if (fw == FW_BUILTIN)
                c.magic_assign = c.bn->flags & BI_MAGICEQUALS;
            break;
        }
        if ((c.cflags & BI_COMMAND) && unset(POSIXBUILTINS))
            break;
    }
    return true;
}

// The substitutions in the words: false when one fails.
static bool substargs(CmdState &c)
{
    if (c.hastok) {
        prefork(c.args, c.magic_assign ? EXP_TYPESET | EXP_DECLARE : isset(MAGICEQUALSUBST) ? EXP_TYPESET : 0);
        if (errflag) {
            lastval = 1;
            return false;
        }
    }
    return true;
}

// A command of assignments alone: they are made in the shell, and the
// status is that of the last command substitution in them.
static void assignonly(CmdState &c)
{
    cmdoutval = 0;
    if (c.varspc)
        doassigns(c.state, c.varspc, 0);
    lastval = errflag ? 1 : cmdoutval;
    if (isset(XTRACE)) {
        fputc('\n', xtrerr);
        fflush(xtrerr);
    }
}

// Redirections with no command: exec keeps them, assignments are made
// with them, and otherwise NULLCMD (or READNULLCMD) is the command.
// False when the command ends here.
static bool redironly(CmdState &c)
{
    if (c.cflags & BI_EXEC) {
        c.nullexec = 1;
        return true;
    }
    if (c.varspc) {
        c.nullexec = 2;
        return true;
    }
    const char *nc = getsparam("NULLCMD");
    if (!nc || !*nc || isset(CSHNULLCMD) || c.cflags) {
        qerr("redirection with no command", nullptr, 0);
        lastval = 1;
        return false;
    }
    if (isset(SHNULLCMD)) {
        addlinknode(c.args, dupstring(":"));
    } else {
        const char *rnc = getsparam("READNULLCMD");
        Redir *r0 = static_cast<Redir *>(getdata(firstnode(c.redir)));
        if (rnc && *rnc && countlinknodes(c.redir) == 1 && r0->type == RT_READ)
            addlinknode(c.args, dupstring(rnc));
        else
            addlinknode(c.args, dupstring(nc));
    }
    // Look up the null command afresh.
    char *nm = static_cast<char *>(getdata(firstnode(c.args)));
    if ((c.shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, nm))))
        c.is_shfunc = true;
    else if ((c.bn = getbuiltin(nm)))
        c.is_builtin = true;
    return true;
}

// The second pass, on the expanded words: the command name made final,
// and modifiers the expansion produced taken off.  False when the
// command ends here: an error, or nothing left to run.
static bool settlecmd(CmdState &c)
{
    for (;;) {
        if (!(c.cflags & BI_NOGLOB)) {
            // The command name must be final before it is looked up.
            if (c.hastok && nonempty(c.args) && has_token(static_cast<char *>(getdata(firstnode(c.args))))) {
                LinkList *one = newlinklist();
                addlinknode(one, ugetnode(c.args));
                globlist(one, 0);
                insertlinklist(one, listhead(c.args), c.args);
            }
        } else {
            for (LinkNode *n = firstnode(c.args); n; n = nextnode(n))
                untokenize(static_cast<char *>(getdata(n)));
        }
        if ((c.cflags & BI_EXEC) && c.last1)
            c.do_exec = true;
        if (empty(c.args)) {
            if (nonempty(c.redir))
                return redironly(c);
            if (c.cflags & BI_COMMAND) {
                lastval = 0;
                return false;
            }
            assignonly(c);
            return false;
        }
        if ((c.cflags & BI_EXEC) && isset(RESTRICTED)) {
            qerrnam("exec", "%s: restricted", static_cast<char *>(getdata(firstnode(c.args))), 0);
            lastval = 1;
            return false;
        }
        if (errflag || c.settled || c.is_builtin || ((c.cflags & BI_COMMAND) && unset(POSIXBUILTINS)))
            return true;
        FirstWord fw = firstword(c);
        if (fw == FW_ERROR)
            return false;
        if (fw != FW_MODIFIER)
            return true;
        c.settled = false;
    }
}

// The default path would reach commands a restricted PATH keeps out.
static bool pathallowed(CmdState &c)
{
    if (c.defpath && isset(RESTRICTED)) {
        qwarnnam("command", "%s: restricted", "-p", 0);
        lastval = 1;
        return false;
    }
    return true;
}

// $_ becomes the last word; an array literal's last word is the name it
// assigns.
static void setlastword(CmdState &c)
{
    if (empty(c.args)) {
        setunderscore("");
        return;
    }
    LinkNode *ln = lastnode(c.args);
    const char *last = static_cast<char *>(getdata(ln));
    if (typesetmark(last) == TSM_CLOSE) {
        while (ln != firstnode(c.args) && typesetmark(static_cast<char *>(getdata(ln))) != TSM_OPEN)
            ln = prevnode(ln);
        last = static_cast<char *>(getdata(ln));
        if (typesetmark(last) == TSM_OPEN) {
            char *name = dupstring(last + 2);
            size_t nl = strlen(name);
            if (nl && name[nl - 1] == '+')
                name[nl - 1] = '\0';
            last = name;
        }
    }
    setunderscore(last);
}

// rm with a * among its words asks first in an interactive shell: false
// when the answer ends the command.
static bool rmstarok(CmdState &c)
{
    if (nonempty(c.args) && isset(INTERACTIVE) && isset(SHINSTDIN) && unset(RMSTARSILENT) &&
        !strcmp(static_cast<char *>(getdata(firstnode(c.args))), "rm") && nextnode(firstnode(c.args)) &&
        !rmstarcheck(c.args)) {
        seterror();
        lastval = 1;
        return false;
    }
    return true;
}

// An external command resolved through the hash table; with autocd, a
// word alone naming a directory becomes cd to it.
static void lookupcmd(CmdState &c)
{
    if (c.is_shfunc || c.is_builtin || c.nullexec || empty(c.args))
        return;
    char *cmdarg = static_cast<char *>(getdata(firstnode(c.args)));
    bool trycd = isset(AUTOCD) && isset(SHINSTDIN) && empty(c.redir) && countlinknodes(c.args) == 1 && *cmdarg;
    c.hn = static_cast<CmdEntry *>(cmdnamtab->getnode(cmdnamtab, cmdarg));
    bool force = false;
    if (c.hn && trycd && !isreallycom(c.hn)) {
        if (!(c.hn->flags & CMD_HASHED))
            force = true;
        cmdnamtab->freenode(cmdnamtab->removenode(cmdnamtab, cmdarg));
        c.hn = nullptr;
    }
    if (!c.hn && (isset(HASHCMDS) || force) && strcmp(cmdarg, "..") && !strchr(cmdarg, '/'))
        c.hn = hashcmd(cmdarg, force ? path : pathchecked);
    if (!c.hn && trycd) {
        if (char *dir = autocdtarget(cmdarg)) {
            setdata(firstnode(c.args), dir);
            pushnode(c.args, dupstring("cd"));
            c.bn = getbuiltin("cd");
            c.is_builtin = c.bn != nullptr;
            doprintdir = -1;
        }
    }
}

// The words globbed and untokenized, the redirections expanded.
static RedirExp expandwords(CmdState &c)
{
    // Words compiled without tokens have nothing to glob or untokenize.
    if (c.hastok && c.args && nonempty(c.args) && !(c.cflags & BI_NOGLOB)) {
        if (c.magic_assign)
            unglobassigns(c.args);
        globlist(c.args, 0);
    }
    if (errflag)
        return RedirExp::EXPERR;
    if (c.args && !(c.is_builtin && c.bn->handler == bin_typeset))
        untypesetmarks(c.args);
    if (empty(c.redir))
        return errflag ? RedirExp::EXPERR : RedirExp::OK;
    return expandredirs(c.redir);
}

// The expansion with its failure handled: false when the command ends
// (and, for a special builtin's bad redirection as sh, the script).
[[gnu::always_inline]] static inline bool expandcmd(CmdState &c)
{
    RedirExp rexp = expandwords(c);
    if (rexp == RedirExp::OK)
        return true;
    lastval = 1;
    if (rexp == RedirExp::BAD && !keepredirerr(c.is_builtin ? c.bn : nullptr))
        clearerror();
    return false;
}

// Input read ahead is held only over commands that cannot see where
// the file stands: calls of functions and the builtins below, whose
// commands come here in their turn, and commands that only assign.
static void settlereadahead(CmdState &c)
{
    if (c.args && nonempty(c.args) && !c.is_shfunc && !(c.is_builtin && keepsreadahead(c.bn->handler)))
        syncreadahead();
}

// The fork decision: whether the command needs a process of its own.
// Notes whether it runs in the shell, and the job's text.
static bool needsprocess(CmdState &c)
{
    c.is_cursh = c.is_builtin || c.is_shfunc || c.nullexec || c.type >= int(CODE_CURSH);
    bool fork = (c.how & Z_ASYNC) || (!c.do_exec && (((c.is_builtin || c.is_shfunc || c.nullexec) && c.output) ||
                                                     (!c.is_cursh && (c.last1 != 1 || nsigtrapped || havefiles()))));
    if ((c.how & Z_ASYNC) || (!sfcontext && !sourcelevel && (isset(MONITOR) || (c.how & Z_TIMED))))
        c.text = getjobtext(c.state->prog, c.cmdstart);
    return fork;
}

// An external command of a script without prefix assignments, job
// control, trace or limits of its own needs no copy of the shell: true
// when it was started so.
static bool spawned(CmdState &c)
{
    return c.type == CODE_SIMPLE && !c.is_cursh && c.args && nonempty(c.args) && !(c.how & Z_ASYNC) && !c.varspc &&
           !forkingcoproc && !(c.cflags & BI_DASH) && unset(MONITOR) && unset(INTERACTIVE) && unset(XTRACE) &&
           unset(RESTRICTED) && isset(EXEC) && !limitspending() &&
           spawnexternal(c.args, c.hn, c.text, c.redir, c.input, c.output);
}

// In the shell after the fork: the child joins the job, or is the
// background job $! names.
static void forkparent(CmdState &c, pid_t pid, StartSync &sync, struct timeval *bgtime)
{
    sync.awaitchild(pid);
    // An interrupt the shell took while the command started, when
    // the terminal was not yet the command's, was meant for it.
    if ((errflag & ERRFLAG_INT) && isset(MONITOR) && !(c.how & Z_ASYNC) && thisjob != -1)
        killpg(jobtab[thisjob].gleader ? jobtab[thisjob].gleader : pid, SIGINT);
    closem(FDT_PROC_SUBST);
    if (c.how & Z_ASYNC) {
        lastpid = pid;
        noteasyncjob(pid);
    } else if (thisjob != -1 && c.varspc) {
        ExecState s2 = *c.state;
        s2.pc = c.varspc;
        wordcode ac;
        while (code_type(ac = *s2.pc) == CODE_ASSIGN) {
            s2.pc++;
            char *nm = ecgetstr(&s2, EC_NODUP, nullptr);
            if (!strcmp(nm, "STTY"))
                jobtab[thisjob].stty_in_env = 1;
            s2.pc += assign_type(ac) == ASSIGN_ARRAY ? assign_num(ac) : 1;
        }
    }
    if (thisjob != -1)
        addproc(pid, c.text, 0, bgtime);
}

// The fork: true in the child, which becomes the subshell that runs the
// command; false in the shell, which is done with it, or on failure.
static bool forkcmd(CmdState &c)
{
    // The parent waits until the child is in its process group, so
    // that the job can be waited for or signalled.  Without job
    // control a command waited for at once keeps the shell's group and
    // nothing needs waiting for; a background one still paces the
    // shell, so that a loop starting jobs lets them settle.
    StartSync sync;
    if ((isset(MONITOR) || (c.how & Z_ASYNC)) && !sync.open()) {
        qerr("fork failed: %e", nullptr, errno);
        lastval = 1;
        return false;
    }
    struct timeval bgtime;
    gettimeofday(&bgtime, nullptr);
    bool child;
    pid_t pid = forkchild(&child);
    if (pid == -1) {
        lastval = 1;
        return false;
    }
    if (!child) {
        forkparent(c, pid, sync, &bgtime);
        return false;
    }
    c.forked = 1;
    becomesubshell(c.how, (c.type == CODE_SUBSH || (c.how & Z_ASYNC)) ? 1 : 2, 0, &sync);
    // Interrupted as it started, before the fork or by the shell's
    // handler still in place: the command is not run, and dies of the
    // interrupt as it would have.
    if ((errflag & ERRFLAG_INT) && isset(INTERACTIVE) && !sigignored(SIGINT) && !bgignore)
        kill(getpid(), SIGINT);
    if (forkingcoproc) {
        // The coprocess must not hold the shell's ends of its own pipes:
        // with the write end of its input open it never sees end-of-file.
        forkingcoproc = 0;
        if (coprocin != -1)
            close(coprocin);
        if (coprocout != -1)
            close(coprocout);
        coprocin = coprocout = -1;
    }
    if (sigignored(SIGINT))
        holdintr();
    if ((c.how & Z_ASYNC) && isset(BGNICE)) {
        if (nice(5) < 0) {
        }
    }
    return true;
}

// The trace kept off a redirected descriptor 2, the pipe ends and the
// redirections put in place: false when a redirection fails (a forked
// child then ends).
static bool setupredirs(CmdState &c)
{
    if (isset(XTRACE) && xtrerr == stderr && (c.type < int(CODE_SUBSH) || c.type == int(CODE_TIMED))) {
        int fd = fcntl(2, F_DUPFD_CLOEXEC, 10);
        if (fd >= 0) {
            movefd(fd);
            fdtable[fd] = FDT_XTRACE;
            xtrerr = fdopen(fd, "w");
            if (!xtrerr)
                xtrerr = stderr;
        }
    }
    if (c.input)
        attachfd(c.forked, c.save, c.mfds, 0, c.input, 0);
    if (c.output)
        attachfd(c.forked, c.save, c.mfds, 1, c.output, 1);
    int olderr = errflag;
    if (nonempty(c.redir) ? !applyredirs(c.redir, c.forked, c.save, c.mfds, &c.highsave) : errflag) {
        if (c.forked)
            _exit(1);
        lastval = 1;
        // A failed redirection fails this command only; the list goes on.
        if (!olderr && !keepredirerr(c.is_builtin ? c.bn : nullptr))
            clearerror();
        return false;
    }
    // Only redirections make multios.
    if (c.input || c.output || (c.redir && nonempty(c.redir)))
        for (int i = 0; i < 10; i++)
            if (c.mfds[i] && c.mfds[i]->ct >= 2)
                flushmultio(c.mfds, i);
    return true;
}

// Redirections with no command: after exec they stay; otherwise the
// assignments are made with them in place.
static void runnull(CmdState &c)
{
    if (c.nullexec == 1) {
        dropfdsaves(c.save, c.highsave);
        c.highsave = nullptr;
        lastval = 0;
    } else {
        assignonly(c);
    }
}

// exec of a builtin or a function ends the shell after it, the history
// saved first.
static void execexit()
{
    syncreadahead();
    if (subsh)
        _exit(int(lastval));
    if (isset(INTERACTIVE))
        savehistpending();
    if (isset(RCS) && isset(INTERACTIVE) && !nohistsave)
        savehistfile(nullptr, HREPORT_ONCE, HFILE_USE_OPTIONS);
    shellexit(int(lastval));
}

// Running a builtin or a function: prefix assignments for its
// duration where they do not stay, its status and the write error of
// its output, and exec ending the shell after it.
static void runbuiltin(CmdState &c)
{
    LinkList *saved = nullptr;
    if (!c.forked && c.varspc &&
        ((c.cflags & BI_COMMAND) || (unset(POSIXBUILTINS) && !(c.is_builtin && (c.bn->flags & BI_MAGICEQUALS))) ||
         (isset(POSIXBUILTINS) && !c.is_shfunc && !(c.is_builtin && (c.bn->flags & BI_PSPECIAL)))))
        saved = saveassigned(c.state, c.varspc);
    if (c.varspc) {
        doassigns(c.state, c.varspc, c.is_shfunc ? 1 : 0);
        if (isset(XTRACE) && c.is_shfunc) {
            fputc('\n', xtrerr);
            fflush(xtrerr);
        }
    }
    if (errflag) {
        restoreassigned(saved);
        lastval = 1;
        return;
    }
    if (c.is_shfunc) {
        if (closeinchild >= 0)
            qclose(closeinchild);
        runshellfunc(c.shf, c.args);
    } else {
        if (c.forked)
            closem(FDT_INTERNAL);
        lastval = execbuiltin(c.args, c.bn);
        // As sh, command takes away a special builtin's power to
        // end the shell: its error is only its status.
        if ((c.cflags & BI_COMMAND) && emulating(EMULATE_SH) && (errflag & ERRFLAG_ERROR)) {
            clearerror();
            if (!lastval)
                lastval = 1;
        }
    }
    closem(FDT_PROC_SUBST);
    // A builtin whose output could not be written fails, whether
    // or not its output was redirected.
    if (__fpending(stdout) || ferror(stdout)) {
        if ((fflush(stdout) || ferror(stdout)) && !c.is_shfunc) {
            qwarn("write error: %e", nullptr, errno);
            if (!lastval)
                lastval = 1;
        }
        clearerr(stdout);
    }
    if (isset(PRINTEXITVALUE) && isset(SHINSTDIN) && lastval && !subsh) {
        fprintf(stderr, "tarn: exit %ld\n", long(lastval));
        fflush(stderr);
    }
    if (c.do_exec)
        execexit();
    restoreassigned(saved);
}

// This process becomes the command: an external command is executed,
// a subshell's list run to its end.  Reached in a forked child, or in
// the shell itself under exec.
static void becomecmd(CmdState &c)
{
    if (!c.forked)
        setiparam("SHLVL", getiparam("SHLVL") - 1);
    if (c.do_exec && !subsh && isset(INTERACTIVE))
        savehistpending();
    if (c.do_exec && !subsh && isset(RCS) && isset(INTERACTIVE) && !nohistsave)
        savehistfile(nullptr, HREPORT_ONCE, HFILE_USE_OPTIONS);
    if (c.type != CODE_SIMPLE) {
        list_pipe = 0;
        if (closeinchild >= 0)
            close(closeinchild);
        execlist(c.state, 0, 1);
        return;
    }
    if (c.varspc) {
        doassigns(c.state, c.varspc, -1);
        if (errflag)
            _exit(1);
    }
    closem(FDT_INTERNAL);
    if (coprocin != -1) {
        close(coprocin);
        coprocin = -1;
    }
    if (coprocout != -1) {
        close(coprocout);
        coprocout = -1;
    }
    if (!c.forked)
        setlimits();
    if (c.how & Z_ASYNC) {
        qsfree(STTYval);
        STTYval = nullptr;
    }
    if (c.defpath) {
        // command -p: only the system's default directories;
        // this process execs or exits, so path is not restored.
        char *arg0 = static_cast<char *>(getdata(firstnode(c.args)));
        if (HashNode *h = cmdnamtab->removenode(cmdnamtab, arg0))
            cmdnamtab->freenode(h);
        path = defaultsyspath();
    }
    execute(c.args, c.cflags & BI_DASH);
}

// Running the command where it now is, in the shell or in its process.
static void runhere(CmdState &c)
{
    if (c.is_exec)
        becomesubshell(c.how, c.type == CODE_SUBSH ? 1 : 2, 1);
    if (c.type >= int(CODE_CURSH)) {
        if (c.last1 == 1)
            c.do_exec = true;
        lastval = execcomplex(c.state, c.code, c.do_exec);
    } else if (c.is_builtin || c.is_shfunc) {
        runbuiltin(c);
    } else {
        becomecmd(c);
    }
}

// The end of a command that got as far as its process: a forked child
// exits; the shell gets back its descriptors and its trace stream.
static void endcmd(CmdState &c, FILE *oxtrerr)
{
    if (c.forked) {
        // An EXIT trap the subshell set itself runs as it ends.
        subshellexittrap();
        fflush(stdout);
        _exit(int(lastval));
    }
    fixfds(c.save, c.highsave);
    if (xtrerr != oxtrerr && xtrerr != stderr) {
        fclose(xtrerr);
        for (int i = 10; i <= max_tarn_fd; i++)
            if (fdtable[i] == FDT_XTRACE)
                fdtable[i] = FDT_UNUSED;
    }
    xtrerr = oxtrerr;
    qsfree(STTYval);
    STTYval = nullptr;
}

void runcmd(ExecState *state, int input, int output, int how, int last1)
{
    FILE *oxtrerr = xtrerr;
    // autocontinue may be set for this command alone (a %job disowned).
    OptionGuard autocontguard(AUTOCONTINUE);
    CmdState c(state, input, output, how, last1);
    readcmd(c);
    if (c.type == CODE_SIMPLE) {
        jobcommand(c);
        if (!precommands(c) || !substargs(c) || (!errflag && !settlecmd(c)))
            return;
    }
    if (errflag) {
        lastval = 1;
        return;
    }
    if (c.type == CODE_SIMPLE) {
        if (!pathallowed(c))
            return;
        setlastword(c);
        if (!rmstarok(c))
            return;
        lookupcmd(c);
    }
    // The words of a command waited for are expanded here, before any fork,
    // so that an expansion error ends the list whatever the command is; a
    // background job or an early pipeline element expands in its child.
    c.expanded = c.last1 && !(c.how & Z_ASYNC);
    if (c.expanded && !expandcmd(c))
        return;
    settlereadahead(c);
    if (needsprocess(c)) {
        if (spawned(c) || !forkcmd(c))
            return;
    } else if (c.is_cursh) {
        if (thisjob != -1)
            jobtab[thisjob].stat |= JOB_CURSH;
    } else {
        c.is_exec = true;
    }
    if ((c.expanded || expandcmd(c)) && setupredirs(c)) {
        if (c.nullexec)
            runnull(c);
        else if (isset(EXEC) && !errflag)
            runhere(c);
    }
    endcmd(c, oxtrerr);
}
