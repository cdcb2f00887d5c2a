// Terminal capabilities: loaded from the terminfo/termcap database when
// TERM is set and before the editor or prompts need them.
#include "core/core.h"
#include "params/params.h"

#include <curses.h>
#include <term.h>

#include <cstring>
#include <string>

TermCaps termcaps;
int termflags = TERM_UNKNOWN;

// The string capabilities the editor and prompts use, in table order.
static constexpr const char *capnames[TCCOUNT] = {
    "cl", "le", "LE", "nd", "RI", "up", "UP", "do", "DO", "dc", "DC", "ic", "IC", "cd", "ce",
    "al", "dl", "ta", "md", "so", "us", "me", "se", "ue", "ch", "ku", "kd", "kl", "kr",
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
static constexpr const char *ansicaps[TCCOUNT] = {
    "\033[H\033[2J", "\b", "\033[%dD", "\033[C", "\033[%dC", "\033[A", "\033[%dA", nullptr, "\033[%dB",
    "\033[P", "\033[%dP", "\033[@", "\033[%d@", "\033[J", "\033[K", "\033[L", "\033[M", "\t",
    "\033[1m", "\033[7m", "\033[4m", "\033[m", "\033[27m", "\033[24m", nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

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
