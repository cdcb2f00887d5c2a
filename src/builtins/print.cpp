// print, echo, printf and pushln, and the buffer stack that print -z,
// pushln, getln and read -z share with the editor.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "history/history.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

// ---- the buffer stack ----
LinkList *bufstack;

void pushbufferline(const char *s)
{
    if (!bufstack)
        bufstack = qnewlinklist();
    qpushnode(bufstack, qtrdup(s));
}

char *getbufferline()
{
    if (!bufstack || empty(bufstack))
        return nullptr;
    char *s = static_cast<char *>(getlinknode(bufstack));
    char *r = dupstring(s);
    qsfree(s);
    return r;
}

// ---- printf directives ----

namespace {

struct PrintfState {
    char **args;
    int nargs;
    int next;      // next argument in order (0-based)
    int maxpos;    // highest argument used (1-based)
    int base;      // where the pass began: positions count from there
    bool failed;
};

// The argument for a directive: positional or in order; null when none.
const char *takearg(PrintfState &st, int pos)
{
    int i = pos ? st.base + pos - 1 : st.next++;
    if (pos && st.base + pos > st.maxpos)
        st.maxpos = st.base + pos;
    if (!pos && st.next > st.maxpos)
        st.maxpos = st.next;
    return i < st.nargs ? st.args[i] : nullptr;
}

bool numarg(PrintfState &st, const char *a, int64_t *iv, double *dv, bool isfloat)
{
    if (!a || !*a) {
        *iv = 0;
        *dv = 0;
        return true;
    }
    if (*a == '\'' || *a == '"') {
        // The code of the character after the quote: a whole character
        // with multibyte on (its code point), else the byte.
        const char *p = a + 1;
        int64_t c = 0;
        if (*p && isset(MULTIBYTE)) {
            char *u = unmeta(p);
            mbstate_t mbs{};
            wchar_t wc;
            size_t n = mbrtowc(&wc, u, strlen(u), &mbs);
            c = n != size_t(-1) && n != size_t(-2) && n ? int64_t(wc) : static_cast<unsigned char>(*u);
        } else if (*p) {
            c = static_cast<unsigned char>(metachar(p));
        }
        *iv = c;
        *dv = double(c);
        return true;
    }
    mnumber m = matheval(dupstring(a));
    if (errflag) {
        clearerror();
        st.failed = true;
        *iv = 0;
        *dv = 0;
        return false;
    }
    if (m.type & MN_FLOAT) {
        *dv = m.u.d;
        *iv = float2int(m.u.d);
    } else {
        *iv = m.u.l;
        *dv = double(m.u.l);
    }
    (void)isfloat;
    return true;
}

// Where print's text goes.  Bound for a descriptor, it is sent on in
// pieces as it grows, so that a wide printf field is never held whole;
// for -v, -z and -s (fd -1) all of it is kept.
struct PrintOut {
    std::string text;
    int fd = -1;
    int err = 0;  // a write failed: the rest is dropped, the error reported

    static constexpr size_t PIECE = 1 << 16;
    void send()
    {
        if (fd < 0 || text.empty())
            return;
        if (fd == 1)
            fflush(stdout);
        if (!err && !writefull(fd, text.data(), text.size()))
            err = errno ? errno : EIO;
        text.clear();
    }
    void add(const std::string &s)
    {
        text += s;
        if (text.size() >= PIECE)
            send();
    }
};

// A field's width beyond what the C library can be asked for is laid out
// here; the text is the conversion without a width.
struct Field {
    std::string &pass;
    PrintOut &out;
    uint64_t &spilled;  // bytes of this pass already handed to out

    void put(const char *s, size_t n)
    {
        pass.append(s, n);
        spill();
    }
    void fill(char c, uint64_t n)
    {
        while (n) {
            size_t k = size_t(std::min<uint64_t>(n, PrintOut::PIECE));
            pass.append(k, c);
            n -= k;
            spill();
        }
    }
    void spill()
    {
        if (out.fd >= 0 && pass.size() >= PrintOut::PIECE) {
            spilled += pass.size();
            out.add(pass);
            pass.clear();
        }
    }
    // zeros: the zero flag applies; prefix: bytes of sign and radix
    // marker that stay in front of zeros.
    // extra: zeros that belong at offset at of the text, past what the
    // C library was asked to write (a long precision).
    void pad(const std::string &t, uint64_t width, bool left, bool zeros, size_t prefix, uint64_t extra = 0,
             size_t at = 0)
    {
        uint64_t len = t.size() + extra;
        uint64_t n = width > len ? width - len : 0;
        at = std::max(at, prefix);
        if (left) {
            put(t.data(), at);
            fill('0', extra);
            put(t.data() + at, t.size() - at);
            fill(' ', n);
        } else {
            if (!zeros)
                fill(' ', n);
            put(t.data(), prefix);
            if (zeros)
                fill('0', n);
            put(t.data() + prefix, at - prefix);
            fill('0', extra);
            put(t.data() + at, t.size() - at);
        }
    }
};

// Digits the C library is asked for at most: more than any number has, so
// a longer precision adds only zeros.
constexpr int MAXPREC = 4096;

// Sign, then 0x or 0X where the conversion writes one: what zero padding
// goes after.
size_t numprefix(const std::string &t, char conv, bool alt)
{
    size_t k = !t.empty() && strchr("+- ", t[0]) ? 1 : 0;
    bool hex = conv == 'a' || conv == 'A' || ((conv == 'x' || conv == 'X') && alt);
    if (hex && t.size() >= k + 2 && t[k] == '0' && (t[k + 1] == 'x' || t[k + 1] == 'X'))
        k += 2;
    return k;
}

// A width or precision written in the format: digits, no more than a
// C library field can take.
bool fieldnumber(const char *fmt, int fmtlen, int &i, int &v)
{
    int64_t n = 0;
    bool ok = true;
    while (i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9') {
        n = n * 10 + (fmt[i++] - '0');
        if (n > INT_MAX) {
            ok = false;
            n = INT_MAX;
        }
    }
    v = int(n);
    return ok;
}

}  // namespace

// Apply a printf format (raw bytes, fmtlen long) to the arguments; the
// result goes to out.  Returns 1 on an error that stops printing.
static int doprintf(const char *nam, const char *fmt, int fmtlen, char **args, bool once, bool bflag,
                    PrintOut &out, int *status)
{
    PrintfState st{args, arrlen(args), 0, 0, 0, false};
    bool stop = false;
    // The decimal point and the character widths are the locale's.
    ensurelocale();
    do {
        int passstart = st.base = st.next;
        std::string pass;
        uint64_t spilled = 0;
        Field field{pass, out, spilled};
        for (int i = 0; i < fmtlen && !stop; i++) {
            char c = fmt[i];
            if (c != '%') {
                pass += c;
                continue;
            }
            int dstart = i;
            i++;
            if (i >= fmtlen) {
                pass += '%';
                break;
            }
            if (fmt[i] == '%') {
                pass += '%';
                continue;
            }
            int pos = 0;
            {
                int j = i, v = 0;
                while (j < fmtlen && fmt[j] >= '0' && fmt[j] <= '9')
                    v = v < INT_MAX / 10 ? v * 10 + (fmt[j++] - '0') : (j++, INT_MAX);
                if (j < fmtlen && fmt[j] == '$' && j > i) {
                    pos = v;
                    i = j + 1;
                    // Beyond the arguments of a later pass, a position is
                    // a missing argument.
                    if ((pos > st.nargs && !st.base) || pos < 1) {
                        qwarnnam(nam, "%d: argument specifier out of range", nullptr, pos);
                        *status = 1;
                        return 1;
                    }
                }
            }
            std::string dflags = "%";
            while (i < fmtlen && strchr("0+- #", fmt[i])) {
                if (dflags.find(fmt[i]) == std::string::npos)
                    dflags += fmt[i];
                i++;
            }
            auto starnum = [&](int &idx) -> int64_t {
                idx++;
                int p2 = 0, j = idx, v = 0;
                while (j < fmtlen && fmt[j] >= '0' && fmt[j] <= '9')
                    v = v < INT_MAX / 10 ? v * 10 + (fmt[j++] - '0') : (j++, INT_MAX);
                if (j < fmtlen && fmt[j] == '$' && j > idx) {
                    p2 = v;
                    idx = j + 1;
                }
                int64_t iv;
                double dv;
                numarg(st, takearg(st, p2), &iv, &dv, false);
                return iv;
            };
            int width = -1, prec = -1;
            bool fits = true;
            // Taken from an argument: a negative width means '-'.
            auto starwidth = [&](int64_t v) {
                if (v > INT_MAX || v < -int64_t(INT_MAX))
                    fits = false;
                return int(std::clamp<int64_t>(v, -int64_t(INT_MAX), INT_MAX));
            };
            if (i < fmtlen && fmt[i] == '*') {
                width = starwidth(starnum(i));
                // A negative width counts by its size, unless '-' is given
                // (then, like -1, it means none).
                if (width < -1 && dflags.find('-') == std::string::npos)
                    width = -width;
            } else if (i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9') {
                fits = fieldnumber(fmt, fmtlen, i, width) && fits;
            }
            if (i < fmtlen && fmt[i] == '.') {
                i++;
                if (i < fmtlen && fmt[i] == '*') {
                    int64_t v = starnum(i);
                    // A negative precision is taken as none.
                    prec = v < 0 ? -1 : starwidth(v);
                } else {
                    fits = fieldnumber(fmt, fmtlen, i, prec) && fits;
                }
            }
            // Length modifiers of C formats are accepted and ignored.
            while (i < fmtlen && strchr("hlLjzt", fmt[i]))
                i++;
            if (i >= fmtlen) {
                qwarnnam(nam, "%s: invalid directive", dupstrpfx(fmt + dstart, size_t(i - dstart)), 0);
                *status = 1;
                return 1;
            }
            char conv = fmt[i];
            if (!fits) {
                qwarnnam(nam, "%s: field width or precision too large",
                         dupstrpfx(fmt + dstart, size_t(i - dstart + 1)), 0);
                *status = 1;
                out.add(pass);
                return 1;
            }
            bool left = dflags.find('-') != std::string::npos;
            bool zero = dflags.find('0') != std::string::npos;
            uint64_t w = width > 0 ? uint64_t(width) : 0;
            bool isfloat = strchr("eEfFgGaA", conv);
            bool isnum = isfloat || strchr("diouxX", conv);
            // A precision past any number's digits asks for zeros only:
            // the C library writes the digits, the zeros are laid out here.
            uint64_t extra = 0;
            int cprec = prec;
            if (isnum && prec > MAXPREC) {
                cprec = MAXPREC;
                extra = uint64_t(prec - MAXPREC);
            }
            char wbuf[64];
            std::string f = dflags;
            if (cprec >= 0) {
                snprintf(wbuf, sizeof wbuf, ".%d", cprec);
                f += wbuf;
            }
            // A number is formatted without its width, which is laid out
            // after: the size is asked first.
            auto number = [&](auto v, bool zeros, bool finite) {
                int n = snprintf(nullptr, 0, f.c_str(), v);
                std::string t(size_t(std::max(n, 0)) + 1, '\0');
                if (n < 0 || snprintf(t.data(), t.size(), f.c_str(), v) < 0)
                    return false;
                t.resize(size_t(n));
                bool alt = dflags.find('#') != std::string::npos;
                size_t pfx = numprefix(t, conv, alt);
                // Integers take the zeros in front of their digits; floats
                // after theirs, before any exponent, and %g only where it
                // keeps trailing zeros.
                uint64_t more = !finite || ((conv == 'g' || conv == 'G') && !alt) ? 0 : extra;
                size_t at = pfx;
                if (isfloat) {
                    size_t e = t.find_first_of(conv == 'a' || conv == 'A' ? "pP" : "eE", pfx);
                    at = e == std::string::npos ? t.size() : e;
                }
                field.pad(t, w, left, zeros && zero, pfx, more, at);
                return true;
            };
            bool numok = true;
            switch (conv) {
            case 'c': {
                const char *a = takearg(st, pos);
                char ch[2] = {0, 0};
                if (a && *a) {
                    const char *p = a;
                    ch[0] = char(metachar(p));
                }
                field.pad(std::string(ch, ch[0] ? 1 : 0), w, left, false, 0);
                break;
            }
            case 's':
            case 'q':
            case 'b': {
                const char *a = takearg(st, pos);
                std::string val;
                if (a) {
                    if (conv == 'q') {
                        char *q = bslashquote(a, nullptr, QT_BACKSLASH);
                        char *u = dupstring(q);
                        int l;
                        unmetafy(u, &l);
                        val.assign(u, size_t(l));
                    } else if (conv == 'b') {
                        int l, misc = 0;
                        char *d = getkeystring(dupstring(a), &l, bflag ? GETKEY_BINDKEY : GETKEY_PRINT, &misc);
                        // %b takes \0NNN as octal and \c as the end of output.
                        val.assign(d, size_t(l));
                        if (misc)
                            stop = true;
                    } else {
                        char *u = dupstring(a);
                        int l;
                        unmetafy(u, &l);
                        val.assign(u, size_t(l));
                    }
                }
                if (prec >= 0 && size_t(prec) < val.size())
                    val.resize(size_t(prec));
                field.pad(val, w, left, false, 0);
                break;
            }
            case 'd':
            case 'i': {
                int64_t iv;
                double dv;
                numarg(st, takearg(st, pos), &iv, &dv, false);
                f += "lld";
                numok = number(static_cast<long long>(iv), prec < 0, true);
                break;
            }
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                int64_t iv;
                double dv;
                numarg(st, takearg(st, pos), &iv, &dv, false);
                f += "ll";
                f += conv;
                numok = number(static_cast<unsigned long long>(iv), prec < 0, true);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                int64_t iv;
                double dv;
                numarg(st, takearg(st, pos), &iv, &dv, true);
                f += conv;
                numok = number(dv, std::isfinite(dv), std::isfinite(dv));
                break;
            }
            case 'n': {
                const char *a = takearg(st, pos);
                if (a)
                    setiparam(a, int64_t(spilled + pass.size()));
                break;
            }
            default:
                qwarnnam(nam, "%s: invalid directive", dupstrpfx(fmt + dstart, size_t(i - dstart + 1)), 0);
                *status = 1;
                out.add(pass);
                return 1;
            }
            if (!numok) {
                // The C library could not make the digits (a long float
                // precision with memory short).
                qwarnnam(nam, "%s: field width or precision too large",
                         dupstrpfx(fmt + dstart, size_t(i - dstart + 1)), 0);
                *status = 1;
                out.add(pass);
                return 1;
            }
        }
        out.add(pass);
        if (st.maxpos > st.next)
            st.next = st.maxpos;
        if (once || stop || st.next >= st.nargs || st.next == passstart)
            break;
    } while (true);
    if (st.failed)
        *status = 1;
    return stop ? 2 : 0;
}

// A leading directory that a named directory or HOME abbreviates becomes
// ~name or ~.
static char *abbrevdir(char *w)
{
    SignalGuard sg;
    if (NamedDir *nd = finddir(w))
        return qhtricat("~", nd->nam, w + strlen(nd->dir));
    if (const char *home = getsparam("HOME")) {
        size_t hl = strlen(home);
        if (hl > 1 && !strncmp(w, home, hl) && (w[hl] == '/' || !w[hl]))
            return dyncat("~", w + hl);
    }
    return w;
}

int bin_print(char *name, char **args, BuiltinOptions *ops, int func)
{
    int status = 0;
    bool isecho = func == BIN_ECHO, isprintf = func == BIN_PRINTF;
    char *fmt = nullptr;
    int fmtlen = 0;
    bool nonl = opt_isset(ops, 'n'), sawc = false;

    // printf -v name: the output is the value of name.
    char *outvar = nullptr;
    if (isprintf) {
        if (*args && !strcmp(*args, "-v") && args[1]) {
            outvar = args[1];
            args += 2;
            if (!isident(outvar)) {
                qwarnnam(name, "not an identifier: %s", outvar, 0);
                return 1;
            }
        }
        if (*args && !strcmp(*args, "--"))
            args++;
        if (!*args) {
            qwarnnam(name, "not enough arguments", nullptr, 0);
            return 1;
        }
        fmt = *args++;
    } else if (opt_hasarg(ops, 'f')) {
        fmt = opt_arg(ops, 'f');
    }
    bool noescapes = (!opt_isset(ops, 'e') && (opt_isset(ops, 'R') || opt_isset(ops, 'r') || opt_isset(ops, 'E'))) ||
                     (isecho && isset(BSDECHO) && !opt_isset(ops, 'e'));
    bool bflag = opt_isset(ops, 'b');
    if (fmt) {
        char *f = dupstring(fmt);
        int misc = 0;
        // A format takes every backslash escape, octal ones without the
        // leading 0 included, as printf formats are written; an unknown one
        // stays as it is written.
        char *d = getkeystring(f, &fmtlen, bflag ? GETKEY_BINDKEY : GETKEY_PRINTF, &misc);
        fmt = d;
        if (misc)
            sawc = true;
    }

    int nargs = arrlen(args);
    std::vector<std::string> words;
    if (opt_isset(ops, 'm')) {
        if (!*args) {
            qwarnnam(name, "no pattern specified", nullptr, 0);
            return 1;
        }
        Patprog *pp = patternarg(name, *args++);
        if (!pp)
            return 1;
        char **kept = qhnew<char *>(size_t(nargs) + 1);
        int k = 0;
        for (; *args; args++)
            if (pattry(pp, *args))
                kept[k++] = *args;
        kept[k] = nullptr;
        args = kept;
        nargs = k;
        if (fmt && !k)
            return 0;
    }

    // Decode each word.
    words.reserve(size_t(nargs));
    for (char **a = args; *a; a++) {
        // Copied only where it is decoded in place.
        char *w = *a;
        // A word of plain bytes without a backslash is printed as it stands.
        const char *plainend = skipplain(w);
        if (!*plainend && (fmt || noescapes || (!bflag && !memchr(w, '\\', size_t(plainend - w))))) {
            words.emplace_back(w, size_t(plainend - w));
        } else if (fmt || noescapes) {
            int len;
            char *u = dupstring(w);
            unmetafy(u, &len);
            words.emplace_back(u, size_t(len));
        } else {
            int len, misc = 0;
            char *d = getkeystring(dupstring(w), &len, bflag ? GETKEY_BINDKEY : GETKEY_PRINT, &misc);
            words.emplace_back(d, size_t(len));
            if (misc) {
                nonl = true;
                sawc = true;
                // Later words are still printed.
            }
        }
        // The decoded word is expanded as a prompt, then its directory
        // abbreviated.
        if (opt_isset(ops, 'P') || opt_isset(ops, 'D')) {
            std::string &dw = words.back();
            char *m = metafy(dw.data(), int(dw.size()), META_HEAPDUP);
            if (opt_isset(ops, 'P')) {
                char *pe = promptexpand(m, 0, nullptr, nullptr);
                m = dupstring(pe);
                qsfree(pe);
            }
            if (opt_isset(ops, 'D'))
                m = abbrevdir(m);
            int len;
            unmetafy(m, &len);
            dw.assign(m, size_t(len));
        }
    }
    if (opt_isset(ops, 'o') || opt_isset(ops, 'O')) {
        bool ic = opt_isset(ops, 'i');
        auto less = [ic](const std::string &a, const std::string &b) {
            if (!ic)
                return a < b;
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        };
        std::sort(words.begin(), words.end(), less);
        if (opt_isset(ops, 'O'))
            std::reverse(words.begin(), words.end());
    }

    // Where the output goes.
    int fd = 1;
    bool ownfd = false;
    if (opt_isset(ops, 'u') || opt_isset(ops, 'p')) {
        syncreadahead();  // the descriptor may share the offset of input read ahead
        int ufd;
        if (opt_isset(ops, 'p')) {
            ufd = coprocout;
        } else {
            char *arg = opt_arg(ops, 'u');
            if (!strcmp(arg, "p")) {
                ufd = coprocout;
            } else {
                char *end;
                ufd = int(strtol(arg, &end, 10));
                if (*end || !*arg) {
                    qwarnnam(name, "number expected after -%c: %s", arg, 'u');
                    return 1;
                }
            }
        }
        if (ufd < 0 || fcntl(ufd, F_GETFL) == -1) {
            qwarnnam(name, "bad file number: %d", nullptr, ufd);
            return 1;
        }
        int fl = fcntl(ufd, F_GETFL);
        if ((fl & O_ACCMODE) == O_RDONLY) {
            qwarnnam(name, "bad mode on fd %d", nullptr, ufd);
            return 1;
        }
        fd = ufd;
        ownfd = true;
    }

    PrintOut out;
    if (!outvar && !opt_isset(ops, 'z') && !opt_isset(ops, 's'))
        out.fd = fd;
    char sepc = opt_isset(ops, 'N') ? '\0' : opt_isset(ops, 'l') ? '\n' : ' ';
    char endc = opt_isset(ops, 'N') ? '\0' : '\n';
    if (fmt) {
        char **fargs = qhnew<char *>(words.size() + 1);
        for (size_t i = 0; i < words.size(); i++)
            fargs[i] = metafy(dupstrpfx(words[i].data(), words[i].size()), int(words[i].size()), META_USEHEAP);
        fargs[words.size()] = nullptr;
        if (!sawc)
            doprintf(name, fmt, fmtlen, fargs, opt_isset(ops, 'r'), bflag, out, &status);
        else
            doprintf(name, fmt, fmtlen, fargs, true, bflag, out, &status);
    } else if (opt_isset(ops, 'c') || opt_hasarg(ops, 'C')) {
        int n = int(words.size());
        int ncols, nrows;
        size_t width = 0;
        // Columns on the screen: a multibyte character may take one, two
        // or none.
        std::vector<size_t> cw(words.size());
        for (size_t i = 0; i < words.size(); i++)
            cw[i] = size_t(mbrawwidth(words[i].data(), words[i].size()));
        bool across = opt_isset(ops, 'a');
        if (opt_hasarg(ops, 'C')) {
            char *arg = opt_arg(ops, 'C'), *end;
            long v = strtol(arg, &end, 10);
            if (*end || !*arg) {
                qwarnnam(name, "number expected after -%c: %s", arg, 'C');
                return 1;
            }
            if (v < 1) {
                qwarnnam(name, "invalid number of columns: %s", arg, 0);
                return 1;
            }
            // More columns than words lay out as one more than the words
            // do: the count need not fit an int.
            ncols = int(std::min<long>(v, long(n) + 1));
            nrows = (n + ncols - 1) / ncols;
            for (int i = 0; i < n; i++) {
                bool counted = across ? (i % ncols) != ncols - 1 : i < nrows * (ncols - 1);
                if (counted && cw[size_t(i)] + 2 > width)
                    width = cw[size_t(i)] + 2;
            }
        } else {
            for (size_t w : cw)
                if (w + 2 > width)
                    width = w + 2;
            int cols = tccolumns > 0 ? tccolumns : 80;
            ncols = width ? int((size_t(cols) + 1) / width) : 1;
            if (ncols < 1)
                ncols = 1;
            nrows = (n + ncols - 1) / ncols;
        }
        for (int r = 0; r < nrows; r++) {
            if (across) {
                for (int c = 0; c < ncols; c++) {
                    int idx = r * ncols + c;
                    if (idx >= n)
                        break;
                    // Across, every word of a row is padded, the last too;
                    // one in the last column may be wider than the field.
                    out.text += words[size_t(idx)];
                    if (cw[size_t(idx)] < width)
                        out.text.append(width - cw[size_t(idx)], ' ');
                }
            } else {
                for (int c = 0; c < ncols; c++) {
                    int idx = r + c * nrows;
                    if (idx >= n)
                        break;
                    out.text += words[size_t(idx)];
                    if (r + (c + 1) * nrows < n)
                        out.text.append(width - cw[size_t(idx)], ' ');
                }
            }
            out.text += endc;
        }
    } else {
        size_t total = words.size() + 1;
        for (auto &w : words)
            total += w.size();
        out.text.reserve(total);
        for (size_t i = 0; i < words.size(); i++) {
            if (i)
                out.text += sepc;
            out.text += words[i];
        }
        if (!nonl)
            out.text += endc;
    }

    if (outvar) {
        char *m = metafy(dupstrpfx(out.text.data(), out.text.size()), int(out.text.size()), META_USEHEAP);
        if (!assignsparam(outvar, qtrdup(m), 0) || errflag)
            return 1;
        return status;
    }
    if (opt_isset(ops, 'z') || opt_isset(ops, 's')) {
        std::string &line = out.text;
        if (!fmt && !nonl && !line.empty() && line.back() == endc)
            line.pop_back();
        char *m = metafy(dupstrpfx(line.data(), line.size()), int(line.size()), META_USEHEAP);
        if (opt_isset(ops, 'z')) {
            pushbufferline(m);
            return status;
        }
        if (!fmt && !opt_isset(ops, 'c') && !opt_hasarg(ops, 'C')) {
            // Each word is a word of the event.
            char **w = qhnew<char *>(words.size() + 1);
            for (size_t i = 0; i < words.size(); i++)
                w[i] = metafy(dupstrpfx(words[i].data(), words[i].size()), int(words[i].size()), META_USEHEAP);
            w[words.size()] = nullptr;
            addwordshist(w);
        } else {
            addhisttext(m);
        }
        return status;
    }
    out.send();
    if (out.err) {
        qwarnnam(name, "write error: %e", nullptr, out.err);
        return 1;
    }
    (void)ownfd;
    return status;
}
