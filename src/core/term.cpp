// Terminal capabilities: loaded from the terminfo/termcap database when
// TERM is set and before the editor or prompts need them.  And the
// terminal's modes given back when the shell dies while the editor has it.
#include "core/core.h"
#include "params/params.h"

#include <curses.h>
#include <term.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

TermCaps termcaps;
int termflags = TERM_UNKNOWN;

// The string capabilities the editor and prompts use, in table order.
static constexpr const char *capnames[] = {
    "cl", "le", "LE", "nd", "RI", "up", "UP", "do", "DO", "dc", "DC", "ic", "IC", "cd", "ce",
    "al", "dl", "ta", "md", "so", "us", "me", "se", "ue", "ch", "ku", "kd", "kl", "kr",
};
static_assert(sizeof capnames / sizeof *capnames == TCCOUNT);

struct AttrCap {
    int cap;
    const char *name;
};
static constexpr AttrCap attrcaps[] = {
    {TCBOLDFACEBEG, "bold"}, {TCSTANDOUTBEG, "smso"}, {TCUNDERLINEBEG, "smul"},
    {TCALLATTRSOFF, "sgr0"}, {TCSTANDOUTEND, "rmso"}, {TCUNDERLINEEND, "rmul"},
};

static void setcap(int i, const char *val)
{
    qsfree(termcaps.str[i]);
    termcaps.str[i] = val ? qtrdup(val) : nullptr;
    termcaps.len[i] = val ? int(strlen(val)) : 0;
}

// What nearly every terminal in use understands (the ANSI control
// sequences), for a TERM the database does not know: a terminal name
// carried over a remote login to a machine without its entry.  The
// cursor keys come from the keymaps' own ESC-[ forms.
static constexpr const char *ansicaps[] = {
    "\033[H\033[2J", "\b", "\033[%dD", "\033[C", "\033[%dC", "\033[A", "\033[%dA", nullptr, "\033[%dB",
    "\033[P", "\033[%dP", "\033[@", "\033[%d@", "\033[J", "\033[K", "\033[L", "\033[M", "\t",
    "\033[1m", "\033[7m", "\033[4m", "\033[m", "\033[27m", "\033[24m", nullptr, nullptr, nullptr,
    nullptr, nullptr,
};
static_assert(sizeof ansicaps / sizeof *ansicaps == TCCOUNT);

// The terminal name last reported missing: said once, not before every
// prompt.
static std::string unknownterm;

static void useansi(const char *term)
{
    for (int i = 0; i < TCCOUNT; i++)
        setcap(i, ansicaps[i]);
    termcaps.am = true;
    termcaps.li = termcaps.co = -1;
    termflags = TERM_ANSI;
    if (unknownterm == term)
        return;
    if (noerrs || errflag) {
        // Too early to say (the environment being read): the editor
        // loads the terminal again before its first prompt.
        termflags |= TERM_UNKNOWN;
        return;
    }
    qwarn("can't find terminal definition for %s", term, 0);
    unknownterm = term;
}

int init_term()
{
    const char *term = getsparam("TERM");
    if (!term || !*term) {
        termflags |= TERM_UNKNOWN;
        return 0;
    }
    if (!strcmp(term, "emacs"))
        opts[KED] = 0;
    char *uterm = unmeta(term);
    int err = 0;
    if (!uterm || setupterm(uterm, SHTTY != -1 ? SHTTY : 2, &err) != OK || tgetent(nullptr, uterm) != 1) {
        if (!isset(INTERACTIVE)) {
            termflags |= TERM_BAD;
            return 0;
        }
        useansi(term);
        return 1;
    }
    unknownterm.clear();
    termflags &= ~(TERM_BAD | TERM_UNKNOWN | TERM_ANSI);
    for (int i = 0; i < TCCOUNT; i++) {
        char *v = tgetstr(const_cast<char *>(capnames[i]), nullptr);
        setcap(i, v && v != reinterpret_cast<char *>(-1) ? v : nullptr);
    }
    // The attributes as the terminal database gives them: the termcap view
    // of some entries shortens them (sgr0 without its character-set reset).
    for (const AttrCap &a : attrcaps) {
        char *v = tigetstr(const_cast<char *>(a.name));
        if (v && v != reinterpret_cast<char *>(-1))
            setcap(a.cap, v);
    }
    termcaps.am = tgetflag(const_cast<char *>("am")) > 0;
    termcaps.li = tgetnum(const_cast<char *>("li"));
    termcaps.co = tgetnum(const_cast<char *>("co"));
    if (!termcaps.str[TCUP])
        termflags |= TERM_NOUP;
    else
        termflags &= ~TERM_NOUP;
    if (!termcaps.str[TCLEFT])
        setcap(TCLEFT, "\b");
    if (termcaps.str[TCDOWN] && !strcmp(termcaps.str[TCDOWN], "\n"))
        setcap(TCDOWN, nullptr);
    if (!termcaps.str[TCCLEARSCREEN])
        setcap(TCCLEARSCREEN, "\f");
    return 1;
}

// ---- the terminal's modes when the shell dies ----

namespace {

// Everything the handler below reads.  Filled while it is disarmed: the
// handler looks at nothing the main line may be half-way through changing.
struct TtyRescue {
    volatile sig_atomic_t armed;  // the editor's mode is on the terminal
    int fd;
    pid_t pid;                    // a child inherits the handler, not the terminal
    struct termios user;
    char undo[32];                // switches off what the editor asked of the terminal
    int undolen;
};
TtyRescue rescue;
bool rescueinstalled;
// A crash from a stack overflow reaches the handler on a stack of its own.
alignas(16) char rescuestack[64 * 1024];

// The signals whose default action ends the process (the ones the shell
// catches or ignores keep their disposition).
constexpr int fatalsigs[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

bool isfatalsig(int sig)
{
    for (int s : fatalsigs)
        if (s == sig)
            return true;
    return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

// Only system calls: this runs wherever the signal struck.
extern "C" void rescuehandler(int sig)
{
    int e = errno;
    if (rescue.armed && getpid() == rescue.pid) {
        if (rescue.undolen && write(rescue.fd, rescue.undo, size_t(rescue.undolen)) < 0) {
            // The terminal is gone; its modes go with it.
        }
        tcsetattr(rescue.fd, TCSANOW, &rescue.user);
    }
    // The default action is back (SA_RESETHAND): raised again, the signal
    // ends the process as it would have, with its status and core dump,
    // as soon as this handler returns.
    raise(sig);
    errno = e;
}

void setrescue(int sig)
{
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = rescuehandler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigaction(sig, &act, nullptr);
}

void installrescue()
{
    rescueinstalled = true;
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = rescuestack;
    ss.ss_size = sizeof rescuestack;
    sigaltstack(&ss, nullptr);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        if (isfatalsig(sig) && sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            setrescue(sig);
    }
}

}  // namespace

void ttyeditmode(int fd, const struct termios *user)
{
    rescue.armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    rescue.fd = fd;
    rescue.pid = getpid();
    rescue.user = *user;
    const char *me = termcaps.str[TCALLATTRSOFF];
    int len = me ? termcaps.len[TCALLATTRSOFF] : 0;
    rescue.undolen = len < int(sizeof rescue.undo) ? len : 0;
    if (rescue.undolen)
        memcpy(rescue.undo, me, size_t(rescue.undolen));
    if (!rescueinstalled)
        installrescue();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    rescue.armed = 1;
}

void ttyusermode() { rescue.armed = 0; }

bool ttyineditmode() { return rescue.armed && rescue.pid == getpid(); }

bool ttydefaultaction(int sig)
{
    if (!rescueinstalled || rescue.pid != getpid() || !isfatalsig(sig))
        return false;
    setrescue(sig);
    return true;
}
