// tarn/termcap and tarn/terminfo: echotc and echoti, and the arrays
// $termcap and $terminfo, over the terminal capability database.
#include "modules/extra/capnames.h"
#include "modules/extra/extra.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether the capabilities of the terminal can be had; loading them when
// nobody has yet (a script's first use).
bool termok()
{
    // TERM_BAD and TERM_ANSI stop every lookup; an unknown terminal is loaded only in a shell that
    // is not interactive, and fails here when init_term fails.
    if (termflags & (TERM_BAD | TERM_ANSI))
        return false;
    if ((termflags & TERM_UNKNOWN) && (isset(INTERACTIVE) || !init_term()))
        return false;
    return true;
}

// tputs's output function; callers flush stdout afterwards.
int putraw(int c) { return putchar(c); }

// The arguments a capability string takes: its %d, %2, %3, %. and %+.
int countparams(const char *s)
{
    // A % and the character after it are read together, so "%%" counts nothing and "\E[%i%d;%dH"
    // counts 2.
    int n = 0;
    for (; *s; s++)
        if (*s == '%' && s[1]) {
            s++;
            if (strchr("d23.+", *s))
                n++;
        }
    return n;
}

bool argcount(const char *nam, const char *cap, char **argv)
{
    // echotc cm 5, for a cm wanting two values, is "not enough arguments".
    int want = countparams(cap), have = arrlen(argv);
    if (have == want)
        return true;
    qwarnnam(nam, have < want ? "not enough arguments" : "too many arguments", nullptr, 0);
    return false;
}

// Calls fn for each name of a list from capnames.h.
template <class Fn> void eachname(const char *list, Fn fn)
{
    // A list is NUL-separated names closed by an empty name, where the walk stops.
    for (const char *c = list; *c; c += strlen(c) + 1)
        fn(c);
}

bool listed(const char *list, const char *name)
{
    for (const char *c = list; *c; c += strlen(c) + 1)
        if (!strcmp(c, name))
            return true;
    return false;
}

// curses takes char * for names it does not change, so const is cast away.
char *nm(const char *s) { return const_cast<char *>(s); }

char *metacopy(const char *s) { return metafy(const_cast<char *>(s), -1, META_HEAPDUP); }

// tigetstr returns (char *)-1 for a name that is not a string capability; that, null and empty all
// count as absent.
bool havestr(const char *s) { return s && s != reinterpret_cast<const char *>(-1) && *s; }

// ---- termcap ----

int bin_echotc(char *nam, char **argv, BuiltinOptions *, int)
{
    if (!termok())
        return 1;
    char *cap = unmeta(*argv++);
    if (!cap)
        return 1;
    // Lookups go number (tgetnum gives -1 when absent), then flag, then string.
    int num = tgetnum(cap);
    if (num != -1) {
        printf("%d\n", num);
        return 0;
    }
    // A known boolean code the terminal lacks prints "no" instead of "no such capability".
    if (tgetflag(cap) > 0 || listed(tcboolcodes, cap)) {
        puts(tgetflag(cap) > 0 ? "yes" : "no");
        return 0;
    }
    char *t = tgetstr(cap, nullptr);
    if (!havestr(t)) {
        qwarnnam(nam, "no such capability: %s", argv[-1], 0);
        return 1;
    }
    if (!argcount(nam, t, argv))
        return 1;
    if (*argv) {
        // tgoto takes two values; a single argument is used for both.
        int a = atoi(*argv), b = argv[1] ? atoi(argv[1]) : a;
        t = tgoto(t, a, b);
    }
    tputs(t, 1, putraw);
    fflush(stdout);
    return 0;
}

// Gives $termcap the text echotc would print, strings metafied, or null when absent.
char *termcapget(const char *key)
{
    if (!termok())
        return nullptr;
    char *cap = unmeta(key);
    if (!cap)
        return nullptr;
    int num = tgetnum(cap);
    if (num != -1) {
        char buf[24];
        snprintf(buf, sizeof buf, "%d", num);
        return dupstring(buf);
    }
    if (tgetflag(cap) > 0 || listed(tcboolcodes, cap))
        return dupstring(tgetflag(cap) > 0 ? "yes" : "no");
    char *t = tgetstr(cap, nullptr);
    return havestr(t) ? metacopy(t) : nullptr;
}

void termcapscan(void (*fn)(const char *, char *, void *), void *data)
{
    if (!termok())
        return;
    // Unlike termcapget, only set flags, present numbers and non-empty strings are passed to fn.
    eachname(tcboolcodes, [&](const char *c) {
        if (tgetflag(nm(c)) > 0)
            fn(c, dupstring("yes"), data);
    });
    eachname(tcnumcodes, [&](const char *c) {
        int num = tgetnum(nm(c));
        if (num != -1) {
            char buf[24];
            snprintf(buf, sizeof buf, "%d", num);
            fn(c, dupstring(buf), data);
        }
    });
    eachname(tcstrcodes, [&](const char *c) {
        char *t = tgetstr(nm(c), nullptr);
        if (havestr(t))
            fn(c, metacopy(t), data);
    });
}

Builtin tcbintab[] = {
    mkbuiltin("echotc", 0, bin_echotc, 1, -1, 0, nullptr, nullptr),
};
SpecialParam tcparams[] = {
    {"termcap", PF_HASHED | PF_READONLY, termcapget, termcapscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
};

// ---- terminfo ----

int bin_echoti(char *nam, char **argv, BuiltinOptions *, int)
{
    if (!termok())
        return 1;
    char *cap = unmeta(*argv++);
    if (!cap)
        return 1;
    int num = tigetnum(cap);
    // tigetnum gives -2 for a name that is not numeric and -1 for an absent one.
    if (num != -1 && num != -2) {
        printf("%d\n", num);
        return 0;
    }
    int flag = tigetflag(cap);
    // tigetflag gives -1 for a name that is not boolean; 0 prints "no".
    if (flag != -1) {
        puts(flag ? "yes" : "no");
        return 0;
    }
    char *t = tigetstr(cap);
    if (!havestr(t)) {
        qwarnnam(nam, "no such terminfo capability: %s", argv[-1], 0);
        return 1;
    }
    if (!argcount(nam, t, argv))
        return 1;
    if (*argv) {
        // Up to nine arguments go to tparm, missing ones as 0; a null result ends with 1 and no
        // output.
        long a[9] = {};
        for (int i = 0; i < 9 && argv[i]; i++)
            a[i] = atol(argv[i]);
        t = tparm(t, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        if (!t)
            return 1;
    }
    tputs(t, 1, putraw);
    fflush(stdout);
    return 0;
}

char *terminfoget(const char *key)
{
    if (!termok())
        return nullptr;
    char *cap = unmeta(key);
    if (!cap)
        return nullptr;
    int num = tigetnum(cap);
    if (num != -1 && num != -2) {
        char buf[24];
        snprintf(buf, sizeof buf, "%d", num);
        return dupstring(buf);
    }
    int flag = tigetflag(cap);
    if (flag != -1)
        return dupstring(flag ? "yes" : "no");
    char *t = tigetstr(cap);
    return havestr(t) ? metacopy(t) : nullptr;
}

void terminfoscan(void (*fn)(const char *, char *, void *), void *data)
{
    if (!termok())
        return;
    eachname(tiboolnames, [&](const char *c) {
        if (tigetflag(nm(c)) > 0)
            fn(c, dupstring("yes"), data);
    });
    eachname(tinumnames, [&](const char *c) {
        int num = tigetnum(nm(c));
        // Numbers of 0 or more count; set flags and non-empty strings likewise.
        if (num >= 0) {
            char buf[24];
            snprintf(buf, sizeof buf, "%d", num);
            fn(c, dupstring(buf), data);
        }
    });
    eachname(tistrnames, [&](const char *c) {
        char *t = tigetstr(nm(c));
        if (havestr(t))
            fn(c, metacopy(t), data);
    });
}

Builtin tibintab[] = {
    mkbuiltin("echoti", 0, bin_echoti, 1, -1, 0, nullptr, nullptr),
};
SpecialParam tiparams[] = {
    {"terminfo", PF_HASHED | PF_READONLY, terminfoget, terminfoscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
};

int bootterm(Module *m, Builtin *b, SpecialParam *p)
{
    // When the parameter cannot be added the builtin is taken back, so the module comes all or
    // nothing; addbuiltins returns 0 only when this one builtin clashed.
    if (!addbuiltins(m->nam, b, 1))
        return 1;
    if (addspecialparams(p, 1)) {
        deletebuiltins(m->nam, b, 1);
        return 1;
    }
    return 0;
}

int cleanupterm(Module *m, Builtin *b, SpecialParam *p)
{
    // Undoes bootterm in reverse order.
    removespecialparams(p, 1);
    deletebuiltins(m->nam, b, 1);
    return 0;
}

}  // namespace

int setup_tarnQstermcap(Module *) { return 0; }
int boot_tarnQstermcap(Module *m) { return bootterm(m, tcbintab, tcparams); }
int cleanup_tarnQstermcap(Module *m) { return cleanupterm(m, tcbintab, tcparams); }
int finish_tarnQstermcap(Module *) { return 0; }

int setup_tarnQsterminfo(Module *) { return 0; }
int boot_tarnQsterminfo(Module *m) { return bootterm(m, tibintab, tiparams); }
int cleanup_tarnQsterminfo(Module *m) { return cleanupterm(m, tibintab, tiparams); }
int finish_tarnQsterminfo(Module *) { return 0; }
