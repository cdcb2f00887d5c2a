// tarn/qutil: qstyle, the context-dependent settings of shell code (the
// completion functions above all), and qparseopts, option parsing for
// shell functions.
#include "exec/exec.h"
#include "expand/expand.h"
#include "lang/lang.h"
#include "modules/extra/extra.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// A permanent array of copies of the words.
char **permarray(const std::vector<char *> &v)
{
    char **a = qnew<char *>(v.size() + 1);
    for (size_t i = 0; i < v.size(); i++)
        a[i] = qtrdup(v[i]);
    a[v.size()] = nullptr;
    return a;
}

// ---- styles ----

struct StylePat {
    StylePat *next;
    char *pat;       // as given
    Patprog *prog;   // permanent
    // Sum of patweight's component scores. definestyle uses it to place the entry in its style's
    // list, so lookupstyle tries more specific patterns first.
    int weight;
    Eprog *eval;     // qstyle -e: run for each lookup; or null
    // For an entry made with -e these are the words of the code, kept so that liststyles and
    // qstyle -g can show them.
    char **vals;     // permanent, null-terminated
};

// lookupstyle answers with the first entry in pats whose pattern matches, so the order of that
// list is the order of precedence.
struct Style {
    Style *next;
    StylePat *pats;  // by decreasing weight, the earlier first among equals
    char *name;
};

// In order of first definition.
Style *styles, **stylestail = &styles;

// The evaluated entries now running: a lookup that comes back to one of
// them answers "no value" rather than recursing without end.
std::vector<Eprog *> running;

// Each colon-separated component scores 0 when it is a lone "*", 1 when
// it holds pattern characters and 2 when literal: more literal
// components make a more specific pattern.
int patweight(const char *p)
{
    // Worked example: ":completion:*" scores 4, from 2 for the empty first component, 2 for
    // "completion" and 0 for "*"; "*:foo:b*" scores 0 + 2 + 1 = 3.
    int w = 0;
    for (;;) {
        const char *e = strchr(p, ':');
        size_t n = e ? size_t(e - p) : strlen(p);
        // Only a lone "*" adds nothing. A longer component such as "**" reaches the
        // pattern-character test and scores 1.
        if (n == 1 && *p == '*')
            ;
        else if (memchr(p, '(', n) || memchr(p, '|', n) || memchr(p, '*', n) || memchr(p, '[', n) ||
                 memchr(p, '<', n) || memchr(p, '?', n) || memchr(p, '#', n) || memchr(p, '^', n))
            w += 1;
        else
            w += 2;
        if (!e)
            return w;
        p = e + 1;
    }
}

// Callers unlink the entry first. This frees everything it owns: its text, its compiled pattern,
// its program if any, its values, and then the entry itself.
void freestylepat(StylePat *p)
{
    qsfree(p->pat);
    freepatprog(p->prog);
    if (p->eval)
        freeeprog(p->eval);
    freearray(p->vals);
    qfree(p, sizeof(*p));
}

void freestyle(Style *s)
{
    // Each entry is unlinked before it is freed, so pats never points at freed memory while the
    // loop runs.
    while (StylePat *p = s->pats) {
        s->pats = p->next;
        freestylepat(p);
    }
    qsfree(s->name);
    qfree(s, sizeof(*s));
}

Style *findstyle(const char *name)
{
    for (Style *s = styles; s; s = s->next)
        if (!strcmp(s->name, name))
            return s;
    return nullptr;
}

// stylestail must point at the last next field, or at styles when the list is empty, because
// definestyle appends through it. After removals it is rebuilt by walking the list.
void relinktail()
{
    stylestail = &styles;
    while (*stylestail)
        stylestail = &(*stylestail)->next;
}

// Drop styles left with no entries.
void prunestyles()
{
    // sp points at the link that refers to the current style, so unlinking the head needs no
    // special case.
    for (Style **sp = &styles; *sp;) {
        if (!(*sp)->pats) {
            Style *s = *sp;
            *sp = s->next;
            freestyle(s);
        } else {
            sp = &(*sp)->next;
        }
    }
    // A removed style may have been the last one, which would leave stylestail pointing into freed
    // memory; walking the list again restores it.
    relinktail();
}

void deleteallstyles()
{
    while (Style *s = styles) {
        styles = s->next;
        freestyle(s);
    }
    // Reset so that the next definestyle appends to an empty list.
    stylestail = &styles;
}

// Remove the entry with exactly this pattern from s; true when found.
bool removepat(Style *s, const char *pat)
{
    // definestyle replaces an equal pattern in place, so a pattern occurs at most once per style
    // and stopping at the first match is enough.
    for (StylePat **pp = &s->pats; *pp; pp = &(*pp)->next) {
        if (!strcmp((*pp)->pat, pat)) {
            StylePat *p = *pp;
            *pp = p->next;
            freestylepat(p);
            return true;
        }
    }
    return false;
}

// A pattern as written (PC_PERMANENT for one a style keeps).
Patprog *compilepat(const char *pat, int flags)
{
    // tokenize works in place, so it is given a copy and the caller's string stays as written.
    char *t = dupstring(pat);
    tokenize(t);
    remnulargs(t);
    return patcompile(t, flags, nullptr);
}

// Run an evaluated entry; its answer in arena memory, or null.
char **evalstylepat(StylePat *p)
{
    Eprog *prog = p->eval;
    // A program already in running is being evaluated further up this chain of calls; answering
    // null stops the recursion.
    for (Eprog *r : running)
        if (r == prog)
            return nullptr;
    // Held while it runs: a qstyle -d or redefinition inside may drop
    // the entry, not the program.
    useeprog(prog);
    running.push_back(prog);
    // Cleared first, so a reply left over from earlier is not taken as this program's answer.
    unsetparam("reply");
    // The caller's error state is saved and cleared, so an error raised by the code can be told
    // apart from one already pending.
    int ef = errflag;
    clearerror();
    execode(prog, 1, 0, "style");
    running.pop_back();
    // Balances the useeprog above now that the program no longer runs.
    freeeprog(prog);
    // An error in the code gives no value. On both paths the saved error state is put back.
    if (errflag) {
        restoreerror(ef);
        return nullptr;
    }
    restoreerror(ef);
    SignalGuard sg;
    char **r = nullptr;
    // An array reply is duplicated whole and a scalar reply becomes a one-word array. With neither
    // set the result is null, which callers read as no value.
    if (char **a = getaparam("reply")) {
        r = arrdup(a);
    } else if (char *sv = getsparam("reply")) {
        r = hcnew<char *>(2);
        r[0] = dupstring(sv);
    }
    // Unset again so that the code's answer does not linger as a parameter.
    unsetparam("reply");
    return r;
}

// The value of style for context, in arena memory; null when none.
char **lookupstyle(const char *ctxt, const char *style)
{
    Style *s = findstyle(style);
    if (!s)
        return nullptr;
    // Entries run by decreasing weight, so the first match is the most specific pattern, with ties
    // going to the earlier definition. An evaluated entry that yields null ends the search; it
    // does not fall through to a less specific entry.
    for (StylePat *p = s->pats; p; p = p->next) {
        if (pattry(p->prog, ctxt)) {
            if (p->eval)
                return evalstylepat(p);
            return arrdup(p->vals);
        }
    }
    return nullptr;
}

// args[0] is the pattern, args[1] the style name and the remaining words the values, or with eval
// the words of the code. Returns 0 on success and 1 on error.
int definestyle(const char *nam, char **args, bool eval)
{
    if (!args[0] || !args[1]) {
        qwarnnam(nam, "not enough arguments", nullptr, 0);
        return 1;
    }
    // Compiled before any style is touched, so a bad pattern leaves the table unchanged.
    Patprog *prog = compilepat(args[0], PC_PERMANENT);
    if (!prog) {
        qwarnnam(nam, "invalid pattern: %s", args[0], 0);
        return 1;
    }
    Eprog *code = nullptr;
    if (eval) {
        // With -e the value words are joined with spaces and parsed as one piece of shell code.
        char *text = sepjoin(args + 2, " ", 1);
        int ef = errflag;
        Eprog *p;
        {
            NoErrsGuard quiet(1);
            p = parse_string(text, 0);
        }
        // Parse failure is judged by errflag, which is then restored, so a bad expression returns
        // 1 without leaving the caller's error state changed.
        int bad = errflag;
        restoreerror(ef);
        if (!p || bad) {
            freepatprog(prog);
            return 1;
        }
        code = dupeprog(p, 0);
    }
    SignalGuard sg;
    Style *s = findstyle(args[1]);
    // A new style is appended at the tail, so styles stays in order of first definition, which is
    // the order liststyles prints.
    if (!s) {
        s = qcnew<Style>();
        s->name = qtrdup(args[1]);
        *stylestail = s;
        stylestail = &s->next;
    }
    for (StylePat *p = s->pats; p; p = p->next) {
        if (!strcmp(p->pat, args[0])) {
            // Same pattern: new values in the old place.
            freepatprog(prog);
            // The entry keeps its old compiled pattern, weight and place; only the code and values
            // change.
            if (p->eval)
                freeeprog(p->eval);
            p->eval = code;
            freearray(p->vals);
            p->vals = qarrdup(args + 2);
            return 0;
        }
    }
    StylePat *n = qcnew<StylePat>();
    n->pat = qtrdup(args[0]);
    n->prog = prog;
    n->weight = patweight(args[0]);
    n->eval = code;
    n->vals = qarrdup(args + 2);
    // Each new entry goes after every entry of equal or greater weight. Adding weight 3 to a list
    // weighted 4, 3, 1 puts it between the 3 and the 1, so among equals the earlier definition
    // wins.
    StylePat **pp = &s->pats;
    while (*pp && (*pp)->weight >= n->weight)
        pp = &(*pp)->next;
    n->next = *pp;
    *pp = n;
    return 0;
}

void liststyles(bool ascommands)
{
    for (Style *s = styles; s; s = s->next) {
        if (!ascommands) {
            quotedqputs(s->name, stdout);
            putchar('\n');
        }
        for (StylePat *p = s->pats; p; p = p->next) {
            if (ascommands) {
                // The -L form prints one runnable qstyle command per entry, with the pattern and
                // style name quoted.
                fputs(p->eval ? "qstyle -e " : "qstyle ", stdout);
                quotedqputs(p->pat, stdout);
                putchar(' ');
                quotedqputs(s->name, stdout);
            } else {
                fputs(p->eval ? "(eval)  " : "        ", stdout);
                qputs(p->pat, stdout);
            }
            for (char **v = p->vals; *v; v++) {
                putchar(' ');
                quotedqputs(*v, stdout);
            }
            putchar('\n');
        }
    }
}

bool istrue(const char *v)
{
    // Only these four exact lower-case words count as true; "Yes" or "TRUE" do not.
    return !strcmp(v, "yes") || !strcmp(v, "true") || !strcmp(v, "on") || !strcmp(v, "1");
}

int bin_qstyle(char *nam, char **argv, BuiltinOptions *, int)
{
    if (!*argv) {
        liststyles(false);
        return 0;
    }
    const char *a0 = *argv;
    // A first word not starting with '-' is taken as a pattern and defines an entry. A leading "-"
    // or "--" lets a pattern that begins with '-' through.
    if (a0[0] != '-')
        return definestyle(nam, argv, false);
    if (!strcmp(a0, "-") || !strcmp(a0, "--"))
        return definestyle(nam, argv + 1, false);
    if (!strcmp(a0, "-e"))
        return definestyle(nam, argv + 1, true);
    // Longer words starting with '-' are rejected, so combined flags such as "-sb" are errors.
    if (strlen(a0) > 2) {
        qwarnnam(nam, "invalid argument: %s", a0, 0);
        return 1;
    }
    char opt = a0[1];
    int minc, maxc;
    // minc and maxc bound the number of words after the option, and a maxc of -1 means no limit.
    // For example, -s takes a context, a style, a parameter and an optional separator.
    switch (opt) {
    case 'L': minc = 0, maxc = 0; break;
    case 's': minc = 3, maxc = 4; break;
    case 'b': case 'a': case 'm': minc = 3, maxc = 3; break;
    case 't': case 'T': minc = 2, maxc = -1; break;
    case 'd': minc = 0, maxc = -1; break;
    case 'g': minc = 1, maxc = 3; break;
    default:
        qwarnnam(nam, "invalid option: %s", a0, 0);
        return 1;
    }
    char **args = argv + 1;
    int n = arrlen(args);
    if (n < minc) {
        qwarnnam(nam, "not enough arguments", nullptr, 0);
        return 1;
    }
    if (maxc >= 0 && n > maxc) {
        qwarnnam(nam, "too many arguments", nullptr, 0);
        return 1;
    }
    switch (opt) {
    case 'L':
        liststyles(true);
        return 0;
    case 's': {
        char **v = lookupstyle(args[0], args[1]);
        // No value, or an empty one, sets the parameter to an empty string and returns 1.
        // Otherwise the values are joined by args[3] or a space, so values "a" and "b" with ","
        // give "a,b".
        if (!v || !*v) {
            setsparam(args[2], qtrdup(""));
            return 1;
        }
        setsparam(args[2], qtrdup(sepjoin(v, args[3] ? args[3] : " ", 1)));
        return 0;
    }
    case 'b': {
        char **v = lookupstyle(args[0], args[1]);
        // Yes only for exactly one value that istrue accepts; the values "yes no" give no.
        bool yes = v && v[0] && !v[1] && istrue(v[0]);
        setsparam(args[2], qtrdup(yes ? "yes" : "no"));
        return yes ? 0 : 1;
    }
    case 'a': {
        char **v = lookupstyle(args[0], args[1]);
        // When there is no value the parameter is still set, to an empty array, and the status is
        // 1.
        setaparam(args[2], v ? qarrdup(v) : qcnew<char *>(1));
        return v ? 0 : 1;
    }
    case 't':
    case 'T': {
        char **v = lookupstyle(args[0], args[1]);
        // -t and -T differ only here. -t returns 2 when no entry matches and 1 for an empty value,
        // while -T returns 0 for both.
        if (!v)
            return opt == 't' ? 2 : 0;
        if (!*v)
            return opt == 't' ? 1 : 0;
        // With no test words the first value is judged by istrue. Otherwise the status is 0 when
        // any value equals any test word.
        if (!args[2])
            return istrue(v[0]) ? 0 : 1;
        for (char **x = v; *x; x++)
            for (char **y = args + 2; *y; y++)
                if (!strcmp(*x, *y))
                    return 0;
        return 1;
    }
    case 'm': {
        char **v = lookupstyle(args[0], args[1]);
        if (!v)
            return 1;
        // Compiled without PC_PERMANENT, since the pattern is used only for this call.
        Patprog *prog = compilepat(args[2], 0);
        if (!prog)
            return 1;
        for (; *v; v++)
            if (pattry(prog, *v))
                return 0;
        return 1;
    }
    case 'd': {
        SignalGuard sg;
        // No words deletes every style. One word removes that pattern from every style. More words
        // remove it only from the named styles, and names that are not defined are ignored. Styles
        // left empty are then dropped.
        if (!n) {
            deleteallstyles();
        } else if (n == 1) {
            for (Style *s = styles; s; s = s->next)
                removepat(s, args[0]);
        } else {
            for (char **sn = args + 1; *sn; sn++)
                if (Style *s = findstyle(*sn))
                    removepat(s, args[0]);
        }
        prunestyles();
        return 0;
    }
    case 'g': {
        std::vector<char *> out;
        int ret = 0;
        // One word lists each distinct pattern once, going through styles in definition order, and
        // returns 0 even when there are none. Two words list the styles that use pattern args[1].
        // Three list the values of that pattern in style args[2].
        if (n == 1) {
            for (Style *s = styles; s; s = s->next)
                for (StylePat *p = s->pats; p; p = p->next) {
                    bool seen = false;
                    // Duplicates are found by a linear search of what is already gathered.
                    for (char *o : out)
                        if (!strcmp(o, p->pat)) {
                            seen = true;
                            break;
                        }
                    if (!seen)
                        out.push_back(p->pat);
                }
        } else if (n == 2) {
            for (Style *s = styles; s; s = s->next)
                for (StylePat *p = s->pats; p; p = p->next)
                    if (!strcmp(p->pat, args[1]))
                        out.push_back(s->name);
            ret = out.empty();
        } else {
            Style *s = findstyle(args[2]);
            StylePat *p = s ? s->pats : nullptr;
            while (p && strcmp(p->pat, args[1]))
                p = p->next;
            if (p)
                for (char **v = p->vals; *v; v++)
                    out.push_back(*v);
            else
                ret = 1;
        }
        // permarray copies each word, so the array does not share its strings with the style
        // table.
        setaparam(args[0], permarray(out));
        return ret;
    }
    }
    return 1;
}

// ---- qparseopts ----

enum : int { QPO_ARG = 1, QPO_OPTARG = 2, QPO_MULT = 4, QPO_SAMEWORD = 8 };

struct Popt;

// One occurrence of an option. It is linked into its owner's list and, by pointer, into its
// array's entries.
struct Poccur {
    Popt *owner;
    // A repeat of an option without QPO_MULT overwrites this argument.
    char *arg;     // or null
    Poccur *next;  // in the owner's own list
};

struct Parr {
    char *name;
    std::vector<Poccur *> entries;  // in order of first occurrence
};

struct Popt {
    char *name;
    int flags;
    Parr *arr;  // or null: only the associative array
    // last points at the next field to fill, which is first while the list is empty, so appending
    // needs no walk.
    Poccur *first, **last;
};

// A description: the name (backslash escapes a character; it ends at an
// unescaped '+', ':' or '='), then "+", then ":" or "::", either perhaps
// with "-", then "=array".  False when it is not of that form.
bool parsedesc(const char *d, Popt *o, char **arrname)
{
    // Worked example: "f\+x+:-=out" gives the name "f+x" with QPO_MULT, QPO_ARG and QPO_SAMEWORD,
    // and the array "out".
    std::string name;
    const char *s = d;
    while (*s && *s != '+' && *s != ':' && *s != '=') {
        // A trailing lone backslash is kept as a literal character.
        if (*s == '\\' && s[1])
            s++;
        name += *s++;
    }
    if (name.empty())
        return false;
    int flags = 0;
    if (*s == '+')
        flags |= QPO_MULT, s++;
    if (*s == ':') {
        flags |= QPO_ARG, s++;
        // "::" marks an optional argument; QPO_ARG is set as well.
        if (*s == ':')
            flags |= QPO_OPTARG, s++;
        if (*s == '-')
            flags |= QPO_SAMEWORD, s++;
    }
    *arrname = nullptr;
    if (*s == '=') {
        if (!s[1])
            return false;
        *arrname = dupstring(s + 1);
        s += strlen(s);
    }
    // Anything left over makes the description invalid. In "f:+" the '+' follows the ':' and so is
    // rejected.
    if (*s)
        return false;
    o->name = dupstring(name.c_str());
    o->flags = flags;
    return true;
}

void storeoccur(Popt *o, char *arg)
{
    // Without QPO_MULT only the first occurrence is kept and a repeat replaces its argument in
    // place. So "-a 1 -a 2" records a single "-a" with "2", at the position of the first
    // occurrence.
    if (!(o->flags & QPO_MULT) && o->first) {
        o->first->arg = arg;
        return;
    }
    Poccur *c = hcnew<Poccur>();
    c->owner = o;
    c->arg = arg;
    *o->last = c;
    o->last = &c->next;
    // Only new occurrences join the array, so the array holds them in order of first occurrence.
    if (o->arr)
        o->arr->entries.push_back(c);
}

// The words an occurrence stores: "-name", "-name" and the argument, or
// the two in one word for an optional argument or ":-".
void occurwords(Poccur *c, std::vector<char *> &out)
{
    // For option "o" with argument "x", the result is "-o" "x", or the single word "-ox" when the
    // description used "::" or ":-".
    char *opt = dyncat("-", c->owner->name);
    if (!c->arg) {
        out.push_back(opt);
    } else if (!(c->owner->flags & (QPO_OPTARG | QPO_SAMEWORD))) {
        out.push_back(opt);
        out.push_back(c->arg);
    } else {
        out.push_back(dyncat(opt, c->arg));
    }
}

int bin_qparseopts(char *nam, char **argv, BuiltinOptions *, int)
{
    char *defarr = nullptr, *assoc = nullptr;
    bool del = false, extract = false, keep = false;
    // Leading words that begin with '-' are qparseopts' own options. A lone "-" or "--" ends them
    // and is consumed, while a longer word starting with "--" ends them and is read as the first
    // description.
    for (; *argv && **argv == '-'; argv++) {
        char *a = *argv;
        if (!a[1] || (a[1] == '-' && !a[2])) {
            argv++;
            break;
        }
        if (a[1] == '-')
            break;
        if (a[1] == 'a' || a[1] == 'A') {
            // The array name is either attached, as in "-aname", or taken from the next word.
            char *name = a[2] ? a + 2 : argv[1];
            if (!name) {
                qwarnnam(nam, "missing array name", nullptr, 0);
                return 1;
            }
            if (!a[2])
                argv++;
            if (a[1] == 'A') {
                assoc = name;
            } else {
                // A later -A replaces an earlier one, but -a may be given only once.
                if (defarr) {
                    qwarnnam(nam, "default array given more than once", nullptr, 0);
                    return 1;
                }
                defarr = name;
            }
            continue;
        }
        if (a[1] == 'D' || a[1] == 'E' || a[1] == 'K') {
            // -D, -E and -K must each stand alone; a word such as "-DE" ends the options and is
            // read as a description.
            if (a[2])
                break;
            (a[1] == 'D' ? del : a[1] == 'E' ? extract : keep) = true;
        }
        // Anything else beginning with '-' is not ours: skipped.
    }
    if (!*argv) {
        qwarnnam(nam, "missing option descriptions", nullptr, 0);
        return 1;
    }
    // Stable addresses: occurrences point at their option and arrays.
    std::deque<Popt> optl;
    std::deque<Parr> arrs;
    // Indexes one-character option names by their byte so that clusters can be decoded. The
    // unsigned char cast keeps bytes above 127 in range.
    Popt *single[256] = {};
    // Returns the array with this name, creating it on first use. The deque keeps the pointers
    // stored in Popt::arr valid as more arrays are added.
    auto findarr = [&](const char *name) {
        for (Parr &p : arrs)
            if (!strcmp(p.name, name))
                return &p;
        arrs.push_back(Parr{dupstring(name), {}});
        return &arrs.back();
    };
    for (; *argv; argv++) {
        Popt o{};
        char *arrname;
        if (!parsedesc(*argv, &o, &arrname)) {
            qwarnnam(nam, "invalid option description: %s", *argv, 0);
            return 1;
        }
        // Each option needs somewhere to be recorded: its own array, the -a default, or the -A
        // associative array.
        if (!arrname && !defarr && !assoc) {
            qwarnnam(nam, "no default array defined: %s", *argv, 0);
            return 1;
        }
        for (Popt &p : optl)
            if (!strcmp(p.name, o.name)) {
                qwarnnam(nam, "option defined more than once: %s", o.name, 0);
                return 1;
            }
        // With only -A given, arr stays null and the option is recorded only in the associative
        // array.
        if (arrname || defarr)
            o.arr = findarr(arrname ? arrname : defarr);
        optl.push_back(o);
        Popt *op = &optl.back();
        // Set only after push_back, since first has its final address only inside the deque.
        op->last = &op->first;
        if (!op->name[1])
            single[static_cast<unsigned char>(op->name[0])] = op;
    }
    // The default array is created even when no description uses it, so it is still set, empty,
    // below.
    if (defarr)
        findarr(defarr);

    // The scan.  taken marks the words -D -E removes.
    char **pp = pparams;
    int np = arrlen(pp);
    std::vector<bool> taken(size_t(np), false);
    int i = 0;
    for (; i < np; i++) {
        char *w = pp[i];
        // "-" or "--" ends the scan. Without -E it belongs to the options, so stop lies past it
        // and -D drops it. With -E it is not marked taken, so it remains, and any options after it
        // are not extracted.
        if (!strcmp(w, "-") || !strcmp(w, "--")) {
            if (!extract)
                i++;  // the ending word goes with the options
            break;
        }
        // With -E a non-option word is skipped and scanning continues; otherwise scanning ends.
        if (w[0] != '-') {
            if (extract)
                continue;
            break;
        }
        const char *rest = w + 1;
        // The whole word as a long name first.
        Popt *lo = nullptr;
        char *larg = nullptr;
        for (Popt &o : optl) {
            size_t ln = strlen(o.name);
            // An option without an argument must equal the word exactly, while one with an
            // argument need only be a prefix of it, and the remainder becomes the argument. The
            // first option defined wins, so with "o:" defined before "ot", "-ot" is "o" with the
            // argument "t".
            if (!(o.flags & QPO_ARG) ? !strcmp(rest, o.name) : !strncmp(rest, o.name, ln)) {
                lo = &o;
                if ((o.flags & QPO_ARG) && rest[ln])
                    larg = dupstring(rest + ln);
                break;
            }
        }
        // Or a cluster of one-letter options, all of them or none: an
        // option taking an argument takes the rest of the word.
        struct Pending {
            Popt *o;
            char *arg;
        };
        std::vector<Pending> found;
        if (lo) {
            found.push_back({lo, larg});
        } else {
            // Worked example: with a, b and c: defined, "-abcfoo" gives a, b, and c with "foo".
            // With x undefined, "-abx" gives nothing and the word does not count as options.
            for (const char *c = rest; *c; c++) {
                Popt *o = single[static_cast<unsigned char>(*c)];
                if (!o) {
                    found.clear();
                    break;
                }
                if (o->flags & QPO_ARG) {
                    found.push_back({o, c[1] ? dupstring(c + 1) : nullptr});
                    break;
                }
                found.push_back({o, nullptr});
            }
        }
        // The word matched no option. -E leaves it in place; otherwise the scan ends.
        if (found.empty()) {
            if (extract)
                continue;
            break;
        }
        taken[size_t(i)] = true;
        Pending &lastp = found.back();
        // A required argument missing from the word takes the next word, even one that starts with
        // '-'; an optional argument never does. At the end of the words this is an error, and no
        // parameter is set.
        if ((lastp.o->flags & QPO_ARG) && !lastp.arg && !(lastp.o->flags & QPO_OPTARG)) {
            // A required argument left out of the word is the next word.
            if (i + 1 >= np) {
                qwarnnam(nam, "missing argument for option: %s", lastp.o->name, 0);
                return 1;
            }
            lastp.arg = dupstring(pp[++i]);
            taken[size_t(i)] = true;
        }
        // Occurrences are stored only after the whole word and its argument have been accepted.
        for (Pending &f : found)
            storeoccur(f.o, f.arg);
    }
    // stop is the index of the first word not consumed as options, or np when all of them were.
    int stop = i < np ? i : np;

    // The results.
    for (Parr &a : arrs) {
        // With -K an array with no occurrences keeps its old value; otherwise it is set, even to
        // an empty array.
        if (keep && a.entries.empty())
            continue;
        std::vector<char *> words;
        for (Poccur *c : a.entries)
            occurwords(c, words);
        setaparam(a.name, permarray(words));
    }
    // Each option that occurred gets a key "-name" whose value is its arguments joined by spaces,
    // so "-o x -o y" with o+: gives "x y". An option that had no arguments maps to an empty
    // string.
    if (assoc) {
        std::vector<char *> kv;
        for (Popt &o : optl) {
            if (!o.first)
                continue;
            std::string val;
            for (Poccur *c = o.first; c; c = c->next) {
                if (!c->arg)
                    continue;
                if (!val.empty())
                    val += ' ';
                val += c->arg;
            }
            kv.push_back(dyncat("-", o.name));
            kv.push_back(dupstring(val.c_str()));
        }
        // With -K an empty result leaves the associative array untouched.
        if (!(keep && kv.empty()))
            sethparam(assoc, permarray(kv));
    }
    if (del) {
        std::vector<char *> left;
        // Without -E every word from stop on remains. With -E every word not taken remains, so
        // operands found between options keep their order.
        for (int k = 0; k < np; k++)
            if (extract ? !taken[size_t(k)] : k >= stop)
                left.push_back(pp[k]);
        char **npp = permarray(left);
        setpparams(npp);
    }
    return 0;
}

Builtin bintab[] = {
    mkbuiltin("qparseopts", 0, bin_qparseopts, 0, -1, 0, nullptr, nullptr),
    mkbuiltin("qstyle", 0, bin_qstyle, 0, -1, 0, nullptr, nullptr),
};

}  // namespace

int setup_tarnQsqutil(Module *) { return 0; }

int boot_tarnQsqutil(Module *m) { return !addbuiltins(m->nam, bintab, int(sizeof(bintab) / sizeof(*bintab))); }

int cleanup_tarnQsqutil(Module *m)
{
    deletebuiltins(m->nam, bintab, int(sizeof(bintab) / sizeof(*bintab)));
    return 0;
}

int finish_tarnQsqutil(Module *)
{
    SignalGuard sg;
    // deleteallstyles also resets stylestail, so the style table is empty if the module is loaded
    // again.
    deleteallstyles();
    return 0;
}
