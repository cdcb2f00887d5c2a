// Prompt expansion: % escapes, ! history numbers and, with promptsubst,
// ordinary substitutions; terminal attributes wrapped in zero-width markers.
#include "expand/expand.h"
#include "history/history.h"
#include "jobs/jobs.h"
#include "lang/lang.h"
#include "params/params.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Expands a prompt template into a metafied string. promptexpand optionally runs ordinary
// substitution on the template first, then lets putpromptchar walk it through the file-scope
// pointer ps, which every output helper appends through. Terminal control sequences are bracketed
// by TK_LPAREN and TK_RPAREN markers, so visiblewidth, truncate and countprompt count them as zero
// columns; promptexpand strips the markers unless asked to keep them. Conditionals and truncation
// recurse into putpromptchar on the same template position. txtattrmask holds the bold (1),
// standout (2) and underline (4) bits now on, so switching one off can restore the rest, and
// promptexpand does not reset it. Colour escapes go through colourcode and colourseq, which fit
// names, palette numbers and #rrggbb values to what the terminal supports.
int txtattrmask;



namespace {

// One expansion's state.
struct PromptState {
    // Output buffer; addbyte keeps a NUL after the len bytes used, so buf is always a valid
    // string, and cap is the allocated size.
    char *buf;
    size_t len, cap;
    const char *fm;      // input position
    // Texts for %r and %R as passed to promptexpand; a null pointer prints nothing.
    char *rstring, *Rstring;
    size_t linestart;    // output offset where the current line began
    int dontcount;       // nesting of %{ stretches (zero width)
    int trunclen;        // truncation width in force (0: none)
    long fg = -1, bg = -1;  // colours in force (-1 the default): see colourcode
};

// State of the expansion in progress; promptexpand saves the previous pointer and restores it
// before returning, so an expansion started during another one does not clobber it.
PromptState *ps;

void grow(size_t need)
{
    if (ps->len + need + 1 <= ps->cap)
        return;
    // Grows to twice the space needed, rounded up to a multiple of 256: len 300 and need 10 ask
    // for 311 bytes, doubled to 622, rounded to 768.
    size_t want = (ps->len + need + 1) * 2;
    want = (want + 255) / 256 * 256;
    ps->buf = static_cast<char *>(qrealloc(ps->buf, want));
    ps->cap = want;
}

void addbyte(char c)
{
    grow(1);
    // Writing the terminator after each byte is what keeps buf a valid string at every point,
    // including for visiblewidth and truncate.
    ps->buf[ps->len++] = c;
    ps->buf[ps->len] = '\0';
}

// Add a raw (unmetafied) byte, metafying it.
void addraw(unsigned char c)
{
    // Bytes that imeta flags are stored as METACHAR followed by the byte XOR 32, which the reverse
    // XOR undoes.
    if (imeta(c)) {
        addbyte(char(METACHAR));
        addbyte(char(c ^ 32));
    } else {
        addbyte(char(c));
    }
    // linestart is set after the newline has been stored, so linecolumns measures only the text
    // after it; newlines inside a %{ stretch are invisible and do not start a line.
    if (c == '\n' && !ps->dontcount)
        ps->linestart = ps->len;
}

// Add a metafied string as it is.
void addmeta(const char *s)
{
    while (*s) {
        const char *p = s;
        // metachar decodes one possibly metafied character and advances p; each character goes
        // back through addraw so newlines still move linestart.
        addraw(metachar(p));
        s = p;
    }
}

void addnum(long n)
{
    char b[32];
    snprintf(b, sizeof b, "%ld", n);
    addmeta(b);
}

// A capability string as it is, without its padding ($<n>): the prompt
// is text, and a padding byte (NUL) would end it.
void addcapstr(const char *cap)
{
    // A padding sequence is skipped up to its closing '>'; a "$<" with no '>' after it is copied
    // byte by byte.
    for (const char *p = cap; *p; p++) {
        if (p[0] == '$' && p[1] == '<') {
            const char *e = strchr(p, '>');
            if (e) {
                p = e;
                continue;
            }
        }
        addraw(static_cast<unsigned char>(*p));
    }
}

const char *pwdvalue()
{
    // Unset PWD gives an empty string, so callers never get a null pointer.
    const char *p = getsparam("PWD");
    return p ? p : "";
}

// $PWD with a leading home or named directory abbreviated (arena).
char *tildepwd(const char *pwd)
{
    const char *home = getsparam("HOME");
    size_t hl = home ? strlen(home) : 0;
    NamedDir *nd = nameddirtab ? finddir(pwd) : nullptr;
    size_t ndl = nd ? strlen(nd->dir) : 0;
    // HOME wins over a named directory unless the named one is longer; a HOME of "/" or empty
    // (length at most 1) is never abbreviated, and the match must end at a '/' or the end:
    // HOME=/home/u turns /home/u/src into ~/src but leaves /home/u2 alone.
    if (home && hl > 1 && !strncmp(pwd, home, hl) && (pwd[hl] == '/' || !pwd[hl]) && hl >= ndl)
        return dyncat("~", pwd + hl);
    if (nd)
        return qhtricat("~", nd->nam, pwd + ndl);
    return dupstring(pwd);
}

// Keep the last n (n > 0) or first -n (n < 0) components of a path.
void addcomponents(const char *path, int n)
{
    // Walks back from the end counting slashes that have text after them and starts just past the
    // n-th: "/a/b/c" with n=2 gives "b/c"; with fewer components p reaches the start and the whole
    // path is kept, and a trailing slash is not counted.
    if (n > 0) {
        const char *p = path + strlen(path);
        int seen = 0;
        while (p > path) {
            p--;
            if (*p == '/' && p[1] && ++seen == n) {
                p++;
                break;
            }
        }
        addmeta(p);
    } else if (n < 0) {
        // The leading slash is stepped over before counting, so "/a/b/c" with n=-2 stops at the
        // third slash and keeps "/a/b".
        const char *p = path;
        int want = -n;
        if (*p == '/')
            p++;
        int seen = 0;
        while (*p) {
            if (*p == '/' && ++seen == want)
                break;
            p++;
        }
        addmeta(dupstrpfx(path, size_t(p - path)));
    } else {
        // A zero argument keeps the whole path.
        addmeta(path);
    }
}

int countcomponents(const char *path)
{
    // Counts each slash with text after it, plus a leading slash even when alone, plus one for a
    // relative path's first component: "/" gives 1, "/a/b" gives 2, "a/b" gives 2.
    int n = 0;
    for (const char *p = path; *p; p++)
        if (*p == '/' && (p[1] || p == path))
            n++;
    if (*path && *path != '/')
        n++;
    return n;
}

void tsetcap_prompt(int cap, bool glitch)
{
    // Nothing is emitted on a bad or unknown terminal or when the capability is absent.
    if ((termflags & (TERM_BAD | TERM_UNKNOWN)) || !termcaps.str[cap])
        return;
    addbyte(char(TK_LPAREN));
    addcapstr(termcaps.str[cap]);
    // For standout and underline, the terminal's glitch count ("sg" or "ug") of cells the change
    // occupies is added as TK_EMPTY bytes, which countprompt counts as one column each; a count
    // below one adds none.
    if (glitch) {
        int g = tgetnum(const_cast<char *>(cap == TCSTANDOUTBEG ? "sg" : "ug"));
        for (int i = 0; i < g; i++)
            addbyte(char(TK_EMPTY));
    }
    addbyte(char(TK_RPAREN));
}

// ---- colours ----

// A zero-width stretch holding a control sequence.
void addcontrol(const char *seq)
{
    // Same bracketing as tsetcap_prompt, without its terminal checks.
    addbyte(char(TK_LPAREN));
    for (const char *p = seq; *p; p++)
        addraw(static_cast<unsigned char>(*p));
    addbyte(char(TK_RPAREN));
}

// Send colour c (-1: the default) as the foreground or the background.
void putcolour(long c, bool back)
{
    std::string seq = colourseq(c, back);
    // colourseq gives an empty string when the terminal has no colours, and then nothing is added.
    if (!seq.empty())
        addcontrol(seq.c_str());
}

// Switch an attribute; after switching all off, restore the others.
void setattr(int bit, bool on)
{
    if (on) {
        txtattrmask |= bit;
        // Only standout and underline pass the glitch flag, bold never does.
        tsetcap_prompt(bit == 1 ? TCBOLDFACEBEG : bit == 2 ? TCSTANDOUTBEG : TCUNDERLINEBEG, bit != 1);
        return;
    }
    // Standout and underline use their own end capability when there is one; bold, or a missing
    // end capability, falls to switching every attribute off and turning the still-set bits back
    // on: with bold and underline on, %b sends all-off then underline.
    txtattrmask &= ~bit;
    if (bit == 2 && termcaps.str[TCSTANDOUTEND]) {
        tsetcap_prompt(TCSTANDOUTEND, true);
    } else if (bit == 4 && termcaps.str[TCUNDERLINEEND]) {
        tsetcap_prompt(TCUNDERLINEEND, true);
    } else {
        tsetcap_prompt(TCALLATTRSOFF, false);
        if (txtattrmask & 1)
            tsetcap_prompt(TCBOLDFACEBEG, false);
        if (txtattrmask & 2)
            tsetcap_prompt(TCSTANDOUTBEG, true);
        if (txtattrmask & 4)
            tsetcap_prompt(TCUNDERLINEBEG, true);
        // Everything went off: the colours in force come back too.
        if (ps->fg >= 0)
            putcolour(ps->fg, false);
        if (ps->bg >= 0)
            putcolour(ps->bg, true);
    }
}

void addtime(const char *fmt)
{
    time_t t = time(nullptr);
    char b[512];
    // Local time is formatted into a 512-byte buffer by qtrftime with the given format.
    qtrftime(b, sizeof b, fmt, localtime(&t));
    // The format was unmetafied, so the result is plain bytes: a lone
    // escape byte at its end must not swallow the terminator.
    for (const char *p = b; *p; p++)
        addraw(static_cast<unsigned char>(*p));
}

// The psvar array, read by %v and the %(v...) test.
char **psvarvalue() { return getaparam("psvar"); }

void addcmdstack(int n, bool reverse)
{
    // A positive n keeps the last n stack entries and a negative one the first -n; any n whose
    // size reaches the depth keeps all: depth 5 and n=2 give entries 3 and 4.
    int lo = 0, hi = lexstate.cmdsp;
    if (n > 0 && n < lexstate.cmdsp)
        lo = lexstate.cmdsp - n;
    else if (n < 0 && -n < lexstate.cmdsp)
        hi = -n;
    bool first = true;
    if (!reverse) {
        for (int i = lo; i < hi; i++) {
            if (!first)
                addbyte(' ');
            first = false;
            unsigned v = static_cast<unsigned char>(lexstate.cmdstack[i]);
            // Values outside cmdnames add an empty word, still separated by a space.
            addmeta(v < CS_COUNT ? cmdnames[v] : "");
        }
    } else {
        // The reversed form lists the same range from the top of the stack down.
        for (int i = hi - 1; i >= lo; i--) {
            if (!first)
                addbyte(' ');
            first = false;
            unsigned v = static_cast<unsigned char>(lexstate.cmdstack[i]);
            addmeta(v < CS_COUNT ? cmdnames[v] : "");
        }
    }
}

// Screen columns of buf[from, to): zero-width stretches count nothing and
// a metafied pair one column.
int visiblewidth(const char *buf, size_t from, size_t to)
{
    int w = 0;
    for (size_t i = from; i < to; i++) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (c == TK_LPAREN) {
            // The scan stops on the TK_RPAREN and the loop step moves past it; an unclosed stretch
            // counts nothing up to to.
            while (i < to && static_cast<unsigned char>(buf[i]) != TK_RPAREN)
                i++;
            continue;
        }
        if (c == METACHAR)
            i++;
        w++;
    }
    return w;
}

// Columns of the current output line so far, which the %(l...) test compares.
int linecolumns() { return visiblewidth(ps->buf, ps->linestart, ps->len); }

bool evaltest(char test, int arg)
{
    time_t t = time(nullptr);
    struct tm *tm = localtime(&t);
    // Tests for %(Nx.true.false); each compares the live value with arg, mostly as "at least" for
    // counts and "equal" for clock and ids.
    switch (test) {
    case 'c':
    case '.':
    case '~': {
        HeapGuard hg;
        // '.' counts components of the raw PWD, 'c' and '~' of its tilde form.
        const char *p = test == '.' ? pwdvalue() : tildepwd(pwdvalue());
        return countcomponents(p) >= arg;
    }
    case '/':
    case 'C':
        return countcomponents(pwdvalue()) >= arg;
    case 't': return tm->tm_min == arg;
    case 'T': return tm->tm_hour == arg;
    case 'd': return tm->tm_mday == arg;
    // tm_mon counts from zero, so January is 0.
    case 'D': return tm->tm_mon == arg;
    case 'w': return tm->tm_wday == arg;
    case '?': return lastval == arg;
    case '#': return int(geteuid()) == arg;
    case 'g': return int(getegid()) == arg;
    // The '!' test ignores arg and is true only for an effective uid of 0.
    case '!': return geteuid() == 0;
    case 'j': return countjobs() >= arg;
    case 'l': return linecolumns() >= arg;
    case 'L': {
        const char *l = getsparam("SHLVL");
        return (l ? atol(l) : 0) >= arg;
    }
    case 'S': return shellseconds() >= arg;
    case 'v': return arrlen(psvarvalue()) >= arg;
    case '_': return lexstate.cmdsp >= arg;
    // An unknown test is false.
    default: return false;
    }
}

// Declared ahead because dobranch and truncation recurse into it.
bool putpromptchar(bool doprint, int endchar);

// Skip or output the text of one branch of a conditional up to sep.
bool dobranch(bool doprint, int sep)
{
    // Truncation inside conditional text is its own: it ends with the text.
    int saved = ps->trunclen;
    ps->trunclen = 0;
    // A false result means the template ended before sep was found.
    bool r = putpromptchar(doprint, sep);
    ps->trunclen = saved;
    return r;
}

// Truncate what was produced since start to the truncation width.
void truncate(size_t start, int width, bool left, const char *str)
{
    int have = visiblewidth(ps->buf, start, ps->len);
    // Output that already fits is left untouched.
    if (have <= width)
        return;
    std::string piece(ps->buf + start, ps->len - start);
    std::string s(str);
    // The replacement string itself is limited to the width.
    int slen = qtrlen(s.c_str());
    if (slen > width) {
        s.resize(size_t(metalen(s.c_str(), width)));
        slen = width;
    }
    // Visible characters of the original output that still fit beside the replacement: width 5,
    // str "..", left side, output "abcdefgh" keeps "fgh" and gives "..fgh".
    int keep = width - slen;
    std::string out;
    std::vector<std::pair<std::string, bool>> units;  // (bytes, visible)
    // The output is split into units: a whole zero-width stretch, a metafied pair, or a single
    // byte, so a cut never splits a pair or drops a control sequence.
    for (size_t i = 0; i < piece.size(); i++) {
        unsigned char c = static_cast<unsigned char>(piece[i]);
        if (c == TK_LPAREN) {
            size_t j = i;
            while (j < piece.size() && static_cast<unsigned char>(piece[j]) != TK_RPAREN)
                j++;
            units.emplace_back(piece.substr(i, j - i + 1), false);
            i = j;
        } else if (c == METACHAR && i + 1 < piece.size()) {
            units.emplace_back(piece.substr(i, 2), true);
            i++;
        } else {
            units.emplace_back(piece.substr(i, 1), true);
        }
    }
    // Keep every zero-width stretch and the `keep` visible characters
    // nearest the kept side.
    int kept = 0;
    std::vector<bool> take(units.size());
    for (size_t j = 0; j < units.size(); j++) {
        // For the '<' side the walk runs from the end, so the characters kept are the last ones.
        size_t k = left ? units.size() - 1 - j : j;
        if (!units[k].second || kept < keep) {
            take[k] = true;
            kept += units[k].second;
        }
    }
    if (left)
        out = s;
    for (size_t k = 0; k < units.size(); k++)
        if (take[k])
            out += units[k].first;
    if (!left)
        out += s;
    // The piece is rewritten in place from start; grow runs again because the replacement may add
    // bytes.
    ps->len = start;
    grow(out.size());
    memcpy(ps->buf + start, out.data(), out.size());
    ps->len = start + out.size();
    ps->buf[ps->len] = '\0';
}

// Interpret the template from ps->fm until endchar (0: the end).
// Returns false when the end of the template was reached first.
bool putpromptchar(bool doprint, int endchar)
{
    // Runs fn only when printing; skipped branches still move fm across the template but add
    // nothing.
    auto out = [&](auto fn) {
        if (doprint)
            fn();
    };
    // With endchar 0 the loop stops only at the template's end.
    while (*ps->fm && *ps->fm != endchar) {
        int arg = 0;
        // "%-" with no digits gives an argument of -1; "%-3d" gives -3.
        if (*ps->fm == '%' && isset(PROMPTPERCENT)) {
            const char *escstart = ps->fm;
            ps->fm++;
            bool minus = false;
            if (*ps->fm == '-') {
                minus = true;
                ps->fm++;
            }
            if (idigit(static_cast<unsigned char>(*ps->fm))) {
                arg = int(strtol(ps->fm, const_cast<char **>(&ps->fm), 10));
                if (minus)
                    arg = -arg;
            } else if (minus) {
                arg = -1;
            }
            char c = *ps->fm;
            // A lone '%' at the end of the template ends the expansion.
            if (!c)
                break;
            // Conditional: an optional number, a test character, a separator (any character), the
            // true text, the separator, the false text and ')'; "%(?.ok.fail)" prints "ok" when
            // lastval is 0.
            if (c == '(') {
                ps->fm++;
                // A number inside the parenthesis replaces any given before it.
                if (idigit(static_cast<unsigned char>(*ps->fm)) || (*ps->fm == '-' && idigit(static_cast<unsigned char>(ps->fm[1])))) {
                    arg = int(strtol(ps->fm, const_cast<char **>(&ps->fm), 10));
                }
                char test = *ps->fm;
                if (!test)
                    break;
                ps->fm++;
                int sep = static_cast<unsigned char>(*ps->fm);
                if (!sep)
                    break;
                ps->fm++;
                // An unknown test still has both branches read, but neither prints.
                bool known = strchr("c.~/CtTdDw?#g!jlLSv_", test) != nullptr;
                bool truth = known && evaltest(test, arg);
                // Either branch reaching the end of the template abandons the escape and the loop.
                if (!dobranch(doprint && known && truth, sep))
                    break;
                // Steps over the separator; 442 likewise over the closing ')'.
                ps->fm++;
                if (!dobranch(doprint && known && !truth, ')'))
                    break;
                ps->fm++;
                continue;
            }
            ps->fm++;
            // Escapes not listed fall to the default and produce nothing.
            switch (c) {
            case '%': out([] { addbyte('%'); }); break;
            case ')': out([] { addbyte(')'); }); break;
            case '!':
            case 'h': out([] { addnum(curhist); }); break;
            // '#' only when the effective uid is 0, '%' otherwise.
            case '#': out([] { addbyte(geteuid() == 0 ? '#' : '%'); }); break;
            case '?': out([] { addnum(long(lastval)); }); break;
            case 'd':
            // An argument of 0 prints the whole path.
            case '/': out([&] { addcomponents(pwdvalue(), arg); }); break;
            case '~': out([&] {
                HeapGuard hg;
                addcomponents(tildepwd(pwdvalue()), arg);
            }); break;
            case 'c':
            case '.': out([&] {
                HeapGuard hg;
                // Both escapes use the tilde form here; 0 means one component.
                addcomponents(c == 'c' ? tildepwd(pwdvalue()) : tildepwd(pwdvalue()), arg ? arg : 1);
            }); break;
            case 'C': out([&] { addcomponents(pwdvalue(), arg ? arg : 1); }); break;
            case 'N': out([&] {
                const char *n = scriptname ? scriptname : argzero;
                addcomponents(n ? n : "", arg);
            }); break;
            case 'n': out([] {
                const char *u = getsparam("USERNAME");
                addmeta(u ? u : "");
            }); break;
            case 'M': out([] {
                const char *h = getsparam("HOST");
                addmeta(h ? h : "");
            }); break;
            case 'm': out([&] {
                const char *h = getsparam("HOST");
                if (!h)
                    h = "";
                // A non-negative argument keeps the host up to its arg-th dot (default 1): "a.b.c"
                // gives "a" for %m and "a.b" for %2m.
                if (arg >= 0) {
                    int dots = arg ? arg : 1;
                    const char *p = h;
                    while (*p && !(*p == '.' && --dots == 0))
                        p++;
                    HeapGuard hg;
                    addmeta(dupstrpfx(h, size_t(p - h)));
                } else {
                    // A negative one keeps the last -arg parts: %-1m on "a.b.c" gives "c".
                    const char *p = h + strlen(h);
                    int want = -arg;
                    while (p > h) {
                        if (p[-1] == '.' && --want == 0)
                            break;
                        p--;
                    }
                    addmeta(p);
                }
            }); break;
            case 'l': out([] {
                // A missing tty name prints "()"; "/dev/tty3" gives "3", and any other name longer
                // than five bytes loses its first five, so "/dev/pts/1" gives "pts/1".
                if (!ttystrname || !*ttystrname)
                    addmeta("()");
                else if (!strncmp(ttystrname, "/dev/tty", 8))
                    addmeta(ttystrname + 8);
                else
                    addmeta(strlen(ttystrname) > 5 ? ttystrname + 5 : "");
            }); break;
            case 'y': out([] {
                if (!ttystrname || !*ttystrname)
                    addmeta("()");
                else
                    addmeta(!strncmp(ttystrname, "/dev/", 5) ? ttystrname + 5 : ttystrname);
            }); break;
            case 'i': out([] { addnum(lineno); }); break;
            case 'j': out([] { addnum(countjobs()); }); break;
            case 'L': out([] {
                const char *l = getsparam("SHLVL");
                addmeta(l ? l : "0");
            }); break;
            case 'v': out([&] {
                char **pv = psvarvalue();
                int n = arrlen(pv), i = arg ? arg : 1;
                // Elements count from 1, and negative ones from the end: with three elements, -1
                // selects the third; out-of-range numbers print nothing.
                if (i < 0)
                    i = n + i + 1;
                if (i >= 1 && i <= n)
                    addmeta(pv[i - 1]);
            }); break;
            case '_': out([&] { addcmdstack(arg, false); }); break;
            case '^': out([&] { addcmdstack(arg, true); }); break;
            case 'R': out([] { addmeta(ps->Rstring ? ps->Rstring : ""); }); break;
            case 'r': out([] { addmeta(ps->rstring ? ps->rstring : ""); }); break;
            case 'T': out([] { addtime("%K:%M"); }); break;
            case 't':
            case '@': out([] { addtime("%l:%M%p"); }); break;
            case '*': out([] { addtime("%K:%M:%S"); }); break;
            case 'w': out([] { addtime("%a %f"); }); break;
            case 'W': out([] { addtime("%m/%d/%y"); }); break;
            case 'D':
                // The format is read even when not printing so fm still moves past it; a backslash
                // takes the next byte literally, for example "\}".
                if (*ps->fm == '{') {
                    ps->fm++;
                    std::string fmt;
                    while (*ps->fm && *ps->fm != '}') {
                        if (*ps->fm == '\\' && ps->fm[1])
                            ps->fm++;
                        fmt += *ps->fm++;
                    }
                    if (*ps->fm)
                        ps->fm++;
                    out([&] {
                        HeapGuard hg;
                        // The format was copied from the metafied template, so it is unmetafied
                        // before qtrftime sees it.
                        char *uf = unmeta(fmt.c_str());
                        addtime(uf ? uf : "");
                    });
                } else {
                    out([] { addtime("%y-%m-%d"); });
                }
                break;
            case 'F':
            case 'K': {
                // %F{colour} or %NF: the foreground; %K the background.
                std::string name;
                if (*ps->fm == '{') {
                    ps->fm++;
                    while (*ps->fm && *ps->fm != '}')
                        name += *ps->fm++;
                    if (*ps->fm)
                        ps->fm++;
                } else if (arg > 0 || (arg == 0 && escstart[1] == '0')) {
                    name = std::to_string(arg);
                }
                long col;
                // An unknown name emits nothing and leaves the recorded colour as it was.
                if (colourcode(name.c_str(), &col))
                    out([&] {
                        (c == 'F' ? ps->fg : ps->bg) = col;
                        putcolour(col, c == 'K');
                    });
                break;
            }
            case 'f':
            case 'k':
                out([&] {
                    (c == 'f' ? ps->fg : ps->bg) = -1;
                    putcolour(-1, c == 'k');
                });
                break;
            case 'B': out([] { setattr(1, true); }); break;
            case 'b': out([] { setattr(1, false); }); break;
            case 'S': out([] { setattr(2, true); }); break;
            case 's': out([] { setattr(2, false); }); break;
            case 'U': out([] { setattr(4, true); }); break;
            case 'u': out([] { setattr(4, false); }); break;
            case 'E': out([] { tsetcap_prompt(TCCLEAREOL, false); }); break;
            case '{':
                if (doprint) {
                    // Only the outermost %{ emits a marker; nesting is counted so the matching
                    // outermost %} closes it.
                    if (!ps->dontcount++)
                        addbyte(char(TK_LPAREN));
                }
                break;
            case '}':
                // A %} with no open %{ is ignored.
                if (doprint && ps->dontcount && !--ps->dontcount)
                    addbyte(char(TK_RPAREN));
                break;
            case '<':
            case '>':
            case '[': {
                // A new truncation escape ends the one in force: fm goes back to its '%' and the
                // enclosing call at the recursion below finishes its truncation, then reads this
                // escape afresh with trunclen at 0.
                if (ps->trunclen) {
                    // A truncation escape ends the stretch in force: give it
                    // back to the caller, which reads it afresh.
                    ps->fm = escstart;
                    return true;
                }
                char side = c, term = c;
                if (c == '[') {
                    // In the bracket form the first byte after '[' picks the side ('>' or
                    // otherwise '<') and is consumed unless it is ']'.
                    side = *ps->fm == '>' ? '>' : '<';
                    if (*ps->fm && *ps->fm != ']')
                        ps->fm++;
                    term = ']';
                }
                std::string str;
                while (*ps->fm && *ps->fm != term) {
                    if (*ps->fm == '\\' && ps->fm[1])
                        ps->fm++;
                    str += *ps->fm++;
                }
                if (*ps->fm)
                    ps->fm++;
                if (arg <= 0)
                    break;  // a zero width ends truncation
                // The rest of the template, up to endchar or the next truncation escape, is
                // expanded into the buffer and then truncated as a whole.
                size_t start = ps->len;
                ps->trunclen = arg;
                bool more = putpromptchar(doprint, endchar);
                ps->trunclen = 0;
                if (doprint)
                    truncate(start, arg, side == '<', str.c_str());
                // Reaching the template's end inside the truncated text ends this level too.
                if (!more)
                    return false;
                continue;
            }
            default:
                break;
            }
            continue;
        }
        if (*ps->fm == '!' && isset(PROMPTBANG)) {
            ps->fm++;
            // "!!" prints one '!'; a single '!' prints the current history number.
            if (*ps->fm == '!') {
                ps->fm++;
                out([] { addbyte('!'); });
            } else {
                out([] { addnum(curhist); });
            }
            continue;
        }
        // Any other character is decoded and re-added through addraw so newlines still move
        // linestart.
        const char *p = ps->fm;
        unsigned char c = metachar(p);
        ps->fm = p;
        if (doprint)
            addraw(c);
    }
    // True means the loop stopped at endchar rather than at the template's end.
    return *ps->fm != 0;
}

}  // namespace

// ---- colours (shared with the editor's highlighting) ----

namespace {

// Red, green and blue of a palette entry (the usual 256-colour layout).
void paletteRGB(int n, int rgb[3])
{
    static constexpr int base16[16][3] = {
        {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0}, {0, 0, 238},     {205, 0, 205},
        {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // Entries 0 to 15 come from the table, 16 to 231 from a 6x6x6 cube and 232 to 255 from a grey
    // ramp.
    if (n < 16) {
        for (int i = 0; i < 3; i++)
            rgb[i] = base16[n][i];
    } else if (n < 232) {
        static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
        // Index 36r+6g+b into the cube: 196 gives 180, so r=5, g=0, b=0, which is (255, 0, 0).
        n -= 16;
        rgb[0] = level[n / 36];
        rgb[1] = level[n / 6 % 6];
        rgb[2] = level[n % 6];
    } else {
        // Greys step by 10 from 8: 232 is 8 and 255 is 238.
        rgb[0] = rgb[1] = rgb[2] = 8 + (n - 232) * 10;
    }
}

// The palette entry below limit nearest to a colour.
int nearestcolour(const int rgb[3], int limit)
{
    // Squared distance in RGB over entries 0 to limit-1; the first entry at the smallest distance
    // wins, and a limit of 0 gives 0.
    int best = 0;
    long bestd = -1;
    for (int n = 0; n < limit; n++) {
        int c[3];
        paletteRGB(n, c);
        long d = 0;
        for (int i = 0; i < 3; i++)
            d += long(c[i] - rgb[i]) * (c[i] - rgb[i]);
        if (bestd < 0 || d < bestd) {
            bestd = d;
            best = n;
        }
    }
    return best;
}

bool truecolour()
{
    const char *ct = getsparam("COLORTERM");
    // Direct RGB output is used only when COLORTERM is "truecolor" or "24bit".
    return ct && (!strcmp(ct, "truecolor") || !strcmp(ct, "24bit"));
}

}  // namespace

int termcolours()
{
    // 0 means no colour; a terminal flagged ANSI is taken to have 256 colours.
    if (termflags & (TERM_BAD | TERM_UNKNOWN))
        return 0;
    if (termflags & TERM_ANSI)
        return 256;
    char *af = tigetstr(const_cast<char *>("setaf"));
    // tigetstr returns (char *)-1 for a name that is not a string capability, so both results mean
    // no colour.
    if (!af || af == reinterpret_cast<char *>(-1))
        return 0;
    int n = tigetnum(const_cast<char *>("colors"));
    // A colour count that is missing or not positive is taken as 8.
    return n > 0 ? n : 8;
}

std::string colourseq(long c, bool back)
{
    int ncol = termcolours();
    if (!ncol)
        return {};
    char buf[48];
    if (c < 0) {
        // The default colour alone, leaving the other one and the
        // attributes as they are.
        snprintf(buf, sizeof buf, "\033[%dm", back ? 49 : 39);
        return buf;
    }
    if (c & COLOUR_RGB) {
        // An RGB colour holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7 beside the
        // COLOUR_RGB flag.
        int rgb[3] = {int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255)};
        if (truecolour()) {
            snprintf(buf, sizeof buf, "\033[%d;2;%d;%d;%dm", back ? 48 : 38, rgb[0], rgb[1], rgb[2]);
            return buf;
        }
        // Without true colour it is mapped to the nearest of at most 256 palette entries.
        c = nearestcolour(rgb, ncol < 256 ? ncol : 256);
    } else if (c >= ncol) {
        int rgb[3];
        paletteRGB(int(c), rgb);
        // A palette number beyond the terminal's count is mapped to the nearest entry it has.
        c = nearestcolour(rgb, ncol);
    }
    if (termflags & TERM_ANSI) {
        // Colours 0 to 7 use the short codes (foreground 3 is ESC [33m); higher ones use the 38;5
        // or 48;5 form.
        if (c < 8)
            snprintf(buf, sizeof buf, "\033[%ldm", (back ? 40 : 30) + c);
        else
            snprintf(buf, sizeof buf, "\033[%d;5;%ldm", back ? 48 : 38, c);
        return buf;
    }
    // Other terminals get their own setaf or setab sequence, filled in by tiparm.
    char *cap = tigetstr(const_cast<char *>(back ? "setab" : "setaf"));
    if (!cap || cap == reinterpret_cast<char *>(-1))
        return {};
    // Without the capability's padding, whose NUL bytes would cut a
    // prompt short.
    std::string r;
    for (const char *p = tiparm(cap, int(c)); *p; p++) {
        if (p[0] == '$' && p[1] == '<') {
            if (const char *e = strchr(p, '>')) {
                p = e;
                continue;
            }
        }
        r += *p;
    }
    return r;
}

bool colourcode(const char *name, long *c)
{
    static constexpr const char *names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    // Empty or "default" gives -1; the eight names give 0 to 7.
    if (!*name || !strcmp(name, "default")) {
        *c = -1;
        return true;
    }
    for (int i = 0; i < 8; i++)
        if (!strcmp(name, names[i])) {
            *c = i;
            return true;
        }
    size_t len = strlen(name);
    // "#" with exactly six hex digits gives COLOUR_RGB plus the 24-bit value, so "#ff8000" keeps
    // 0xff8000.
    if (name[0] == '#' && len == 7 && strspn(name + 1, "0123456789abcdefABCDEF") == 6) {
        *c = COLOUR_RGB | strtol(name + 1, nullptr, 16);
        return true;
    }
    // One to three decimal digits up to 255 give that palette entry; "300" and "0042" are refused,
    // and on any failure *c is left unchanged.
    if (strspn(name, "0123456789") == len && len <= 3) {
        long n = atol(name);
        if (n <= 255) {
            *c = n;
            return true;
        }
    }
    return false;
}

char *promptexpand(char *s, int keepmarkers, char *rs, char *Rs)
{
    // A null template gives a fresh empty string.
    if (!s)
        return qtrdup("");
    if (termflags & TERM_UNKNOWN)
        init_term();

    HeapGuard hg;
    char *tmpl = s;
    // With promptsubst a copy of the template is parsed and substituted only when parsing
    // succeeded; errflag is handed back to restoreerror with its earlier value.
    if (isset(PROMPTSUBST)) {
        int olderr = errflag;
        tmpl = dupstring(s);
        if (!parsestr(&tmpl))
            singsub(&tmpl);
        restoreerror(olderr);
    }
    // The state is local; the global ps points at it only until the expansion ends.
    PromptState st{};
    PromptState *saved = ps;
    ps = &st;
    st.cap = 256;
    st.buf = static_cast<char *>(qalloc(st.cap));
    st.buf[0] = '\0';
    st.fm = tmpl;
    st.rstring = rs;
    st.Rstring = Rs;
    for (;;) {
        putpromptchar(true, 0);
        if (!*st.fm)
            break;
        st.fm++;  // a stray terminator at the top level is skipped
    }
    // An unclosed %{ gets its closing marker, so stripping and width counting see a balanced
    // stretch.
    if (st.dontcount)
        addbyte(char(TK_RPAREN));
    ps = saved;
    char *r = st.buf;
    // Without keepmarkers the markers and glitch cells are removed in place.
    if (!keepmarkers) {
        char *t = r;
        for (char *p = r; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == TK_LPAREN || c == TK_RPAREN || c == TK_EMPTY)
                continue;
            *t++ = *p;
            // A metafied pair is copied as a unit, so its second byte is never taken for a marker
            // and dropped.
            if (c == METACHAR && p[1])
                *t++ = *++p;
        }
        *t = '\0';
    }
    return r;
}

void countprompt(const char *str, int *wp, int *hp, int overflow)
{
    // Returns the width of the last line and the number of lines; 80 columns are assumed when the
    // terminal width is unknown.
    int w = 0, h = 1;
    int cols = tccolumns > 0 ? tccolumns : 80;
    bool zerowidth = false;
    for (const char *p = str; *p;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == TK_LPAREN) {
            zerowidth = true;
            p++;
            continue;
        }
        if (c == TK_RPAREN) {
            zerowidth = false;
            p++;
            continue;
        }
        if (zerowidth) {
            p++;
            continue;
        }
        // A glitch cell occupies one column.
        if (c == TK_EMPTY) {
            w++;
            p++;
        } else {
            c = metachar(p);
            // Tabs move to the next multiple of 8: column 3 goes to 8 and column 8 to 16.
            if (c == '\t')
                w = (w | 7) + 1;
            else if (c == '\n') {
                w = 0;
                h++;
                // A newline skips the wrap check below, since it has already started a line.
                continue;
            } else
                w++;
        }
        // A negative overflow never wraps; 0 wraps as soon as a line fills; a positive one wraps
        // only past the last column, leaving a full line on one row.
        if (w >= cols && overflow >= 0) {
            if (!overflow || w > cols) {
                w = 0;
                h++;
            }
        }
    }
    // The same check once more for a prompt ending exactly at the wrap point.
    if (w >= cols && overflow >= 0) {
        if (!overflow || w > cols) {
            w = 0;
            h++;
        }
    }
    if (wp)
        *wp = w;
    if (hp)
        *hp = h;
}
