// Subscripts and the references they make: a name with its subscript and
// subscript flags turned into a Value (an element, a slice, a pattern
// match, keys or values), reading and writing through a Value or by name,
// and the assignment forms.
#include "params/params.h"

#include "exec/exec.h"
#include "expand/expand.h"
#include "lang/lang.h"

#include <cinttypes>
#include <climits>
#include <cstring>

// ---- helpers ----

static bool stdarray(Param *pm) { return pm->getter.afn == arrgetfn && pm->setter.afn == arrsetfn; }

// Element count of an array parameter; O(1) for ordinary arrays.
static int paramarrlen(Param *pm)
{
    // Only a parameter with the standard array accessors keeps its length in alen, so that count
    // is used directly, and a null array counts as zero. Any other array parameter is fetched
    // through its getter and counted.
    if (stdarray(pm))
        return pm->value.arr ? pm->alen : 0;
    return arrlen(pm->getter.afn(pm));
}

// Byte offset of character n of a metafied string (clamped at its end).
static int charoffset(const char *s, int n)
{
    // Counts n characters, where a METACHAR together with the byte after it makes one character.
    // The walk stops at the terminating NUL, so an n past the end gives the string's byte length.
    // For example, with "a", a metafied pair, then "b", n = 2 gives 3.
    const char *p = s;
    while (n-- > 0 && *p)
        p += (*p == static_cast<char>(METACHAR) && p[1]) ? 2 : 1;
    return int(p - s);
}

// Characters from..to of a field of typeset -L, -R or -Z: whole ones under
// multibyte.
static char *fielddup(const char *s, int from, int to)
{
    // Both walks step by mbclen and stop at the NUL, so a range that runs past the end of the
    // string is cut short rather than read beyond it.
    const char *a = s;
    for (int i = 0; i < from && *a; i++)
        a += mbclen(a);
    const char *b = a;
    for (int i = from; i < to && *b; i++)
        b += mbclen(b);
    return dupstrpfx(a, size_t(b - a));
}

// Characters from..to of a metafied string, with both ends located by charoffset. A reversed range
// (to before from) yields an empty string.
static char *chardup(const char *s, int from, int to)
{
    int a = charoffset(s, from), b = charoffset(s, to);
    return dupstrpfx(s + a, size_t(b > a ? b - a : 0));
}

// Finds the bracket that balances the first opening bracket at s. Plain and token brackets both
// count, and a backslash hides the character after it. Returns null when the brackets never
// balance.
static const char *matchbracket(const char *s)
{
    int depth = 0;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' && s[1])
            s++;
        else if (c == '[' || c == TK_LBRACK)
            depth++;
        else if ((c == ']' || c == TK_RBRACK) && !--depth)
            return s;
    }
    return nullptr;
}

// Grow an ordinary array in place so that n more elements fit: appending
// doubles the room, so a run of appends costs amortised O(1) each.
static void arrreserve(Param *pm, int n)
{
    // The +1 keeps room for the terminating null. Example: acap 4, alen 3, n 2 gives need 6, so
    // the capacity doubles from 4 to 8.
    int need = pm->alen + n + 1;
    if (pm->value.arr && need <= pm->acap)
        return;
    int ncap = pm->acap > 0 ? pm->acap : 4;
    while (ncap < need)
        ncap *= 2;
    char **na = static_cast<char **>(qrealloc(pm->value.arr, sizeof(char *) * size_t(ncap)));
    // A first allocation starts out as an empty, properly terminated array.
    if (!pm->value.arr)
        na[0] = nullptr;
    pm->value.arr = na;
    pm->acap = ncap;
}

// ---- hash scans ----

static LinkList *scanlist;
// scanlist and scancount are shared with the scanparamvals callback. Both scanners save and
// restore them, so a scan started during another scan leaves the outer one's list and count
// intact.
static int scancount;

// Unset entries are skipped. Every other entry is counted, but it is listed only when scanlist is
// set; a null list means the scan only counts. With both flags set, each key is added just before
// its value, so the list alternates key, value.
void scanparamvals(HashNode *hn, int flags)
{
    Param *pm = static_cast<Param *>(hn);
    if (pm->flags & PF_UNSET)
        return;
    scancount++;
    if (!scanlist)
        return;
    if (flags & SCAN_WANTKEYS)
        addlinknode(scanlist, pm->nam);
    if (flags & SCAN_WANTVALS) {
        Value v{};
        v.param = pm;
        v.end = -1;
        addlinknode(scanlist, getstrvalue(&v));
    }
}

// Clears scanlist so that the callback only counts.
int scancountparams(HashTable *ht, int flags)
{
    LinkList *saved = scanlist;
    int savedct = scancount;
    scanlist = nullptr;
    scancount = 0;
    scanhashtable(ht, 0, 0, PF_UNSET, scanparamvals, flags);
    int n = scancount;
    scanlist = saved;
    scancount = savedct;
    return n;
}

// A flags value of 0 means values only. A null table gives an empty array. The list is copied into
// a null-terminated array.
char **paramvalarr(HashTable *ht, int flags)
{
    LinkList *saved = scanlist;
    int savedct = scancount;
    scanlist = newlinklist();
    if (ht)
        scanhashtable(ht, 0, 0, PF_UNSET, scanparamvals, flags ? flags : SCAN_WANTVALS);
    int n = countlinknodes(scanlist);
    char **r = qhnew<char *>(size_t(n) + 1), **p = r;
    for (LinkNode *nd = firstnode(scanlist); nd; incnode(nd))
        *p++ = static_cast<char *>(getdata(nd));
    *p = nullptr;
    scanlist = saved;
    scancount = savedct;
    return r;
}

// The array is cached in v->arrcache, so repeated reads through the same Value call the getter or
// rebuild a hash list only once. A scalar parameter gives null.
static char **getvaluearr(Value *v)
{
    if (v->arrcache)
        return v->arrcache;
    Param *pm = v->param;
    if (PF_TYPE(pm->flags) == PF_ARRAY)
        return v->arrcache = pm->getter.afn(pm);
    if (PF_TYPE(pm->flags) == PF_HASHED) {
        // For a hash, the Value's arrmode chooses keys, values or both, and values are the
        // default.
        int fl = v->arrmode & (SCAN_WANTKEYS | SCAN_WANTVALS);
        return v->arrcache = paramvalarr(pm->getter.hfn(pm), fl ? fl : SCAN_WANTVALS);
    }
    return nullptr;
}

// ---- references ----

Value *getvalue(Value *v, char **pptr, int bracks) { return fetchvalue(v, pptr, bracks, 0); }

// Reads the parameter name at *pptr. A name is either digits for a positional parameter, an
// identifier, or one special character; a tokenized special character is rewritten in place to its
// plain form. With bracks 0 the whole string must be the name; bracks > 0 lets a subscript follow.
// On success *pptr points past the name, or past the subscript. Returns null when there is no
// name, or when the parameter is missing or unset.
Value *fetchvalue(Value *v, char **pptr, int bracks, int flags)
{
    char *s = *pptr, *t = s;
    int ppar = 0;
    bool isvarat = false;
    unsigned char c = static_cast<unsigned char>(*s);
    if (idigit(c)) {
        if (bracks >= 0) {
            // Digits beyond any possible position only keep it out of reach.
            long n = 0;
            // Example: "99999999999" clamps to INT_MAX, a position that no argument list reaches.
            while (idigit(*s)) {
                n = n * 10 + (*s++ - '0');
                if (n > INT_MAX)
                    n = INT_MAX;
            }
            ppar = int(n);
        } else {
            // With negative bracks only one digit is read, so "12" names position 1 and leaves "2"
            // behind.
            ppar = *s++ - '0';
        }
    } else if (iident(c)) {
        while (iident(*s))
            s++;
    } else if (c == TK_QUEST) {
        *s++ = '?';
    } else if (c == TK_HASH) {
        *s++ = '#';
    } else if (c == TK_DOLLAR || c == TK_QDOLLAR) {
        *s++ = '$';
    } else if (c == TK_STAR) {
        *s++ = '*';
    } else if (c == '#' || c == '-' || c == '?' || c == '$' || c == '!' || c == '@' || c == '*') {
        // '@' is recorded so that the array mode gains SCAN_ISVAR_AT below.
        isvarat = c == '@';
        s++;
    } else {
        return nullptr;
    }
    if (!bracks && *s)
        return nullptr;
    if (v)
        *v = Value{};
    else
        v = hcnew<Value>();
    // Positional n refers to element n-1 of the argument array. "0" gives ppar 0, so it falls
    // through to the lookup by name.
    if (ppar) {
        v->param = argvparam_pm;
        if (!v->param)
            return nullptr;
        v->start = ppar - 1;
        v->end = ppar;
        *pptr = s;
        return v;
    }
    // The name is cut off with a NUL just long enough to look it up, and the saved byte is put
    // back at once.
    char sav = *s;
    *s = '\0';
    Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, t));
    *s = sav;
    *pptr = s;
    if (!pm || (pm->flags & PF_UNSET))
        return nullptr;
    v->param = pm;
    // Any array or hash reference gets a nonzero arrmode: the caller's flags plus the '@' marker,
    // or SCAN_ARRONLY when both are zero.
    if (PF_TYPE(pm->flags) & (PF_ARRAY | PF_HASHED)) {
        v->arrmode = flags | (isvarat ? SCAN_ISVAR_AT : 0);
        if (!v->arrmode)
            v->arrmode = SCAN_ARRONLY;
    }
    v->start = 0;
    v->end = -1;
    if (bracks > 0 && (*s == '[' || static_cast<unsigned char>(*s) == TK_LBRACK)) {
        getindex(&s, v, flags & SCAN_DQUOTED);
        *pptr = s;
        return v;
    }
    // Under KSHARRAYS a bare array name that starts with an identifier character means its first
    // element. This does not apply to special names such as '@', or when assigning, where the
    // whole array is meant.
    if (!(flags & SCAN_ASSIGNING) && v->arrmode && iident(*t) && isset(KSHARRAYS)) {
        v->end = 1;
        v->arrmode = 0;
    }
    return v;
}

// ---- subscripts ----

struct SubFlags {
    // word splits a scalar into words; rev makes the expression a pattern; ind asks for a position
    // instead of a value; down searches from the end; keymatch and many select hash key matching;
    // num is which match to take; beg, when hasbeg is set, is where the search starts; sep is the
    // word separator.
    bool word, rev, ind, down, keymatch, many, hasbeg;
    int64_t num, beg;
    char *sep;
};

// A delimited flag argument at s (the opening character); returns the
// character after the closing one, or null when it is missing.
static char *getdelimarg(char *s, char **argp)
{
    // Bracket characters close with their partner and any other character closes with itself. For
    // example, "s:x:" yields arg "x" and returns the text after the second ':'. The search starts
    // at s+1, so an empty argument is possible.
    char open = *s, close;
    switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    case '\0': return nullptr;
    default: close = open; break;
    }
    char *e = strchr(s + 1, close);
    if (!e)
        return nullptr;
    *argp = dupstrpfx(s + 1, size_t(e - s - 1));
    return e + 1;
}

// Flags in parentheses at s; returns the text after them, or null when
// they do not parse (the parenthesis then belongs to the expression).
static char *parsesubflags(char *s, SubFlags *f, bool ishash)
{
    // s points at the opening parenthesis. The cases that read an argument move s back by one, so
    // that the loop's s++ lands on the character after the argument.
    for (s++; *s && *s != ')'; s++) {
        char *arg;
        switch (*s) {
        case 'w': f->word = true; break;
        case 'f': f->word = true; f->sep = dupstring("\n"); break;
        case 'p': case 'e': break;
        case 's':
            if (!(s = getdelimarg(s + 1, &arg)))
                return nullptr;
            f->sep = arg;
            s--;
            break;
        case 'r': f->rev = true; f->ind = f->down = false; break;
        case 'R': f->rev = f->down = true; f->ind = false; break;
        case 'i': f->rev = f->ind = true; f->down = false; break;
        case 'I': f->rev = f->ind = f->down = true; break;
        // On a hash, k and K match keys. On anything else they act like r and R.
        case 'k':
            if (ishash)
                f->keymatch = true, f->many = false;
            else
                f->rev = true, f->ind = f->down = false;
            break;
        case 'K':
            if (ishash)
                f->keymatch = f->many = true;
            else
                f->rev = f->down = true, f->ind = false;
            break;
        case 'n':
            if (!(s = getdelimarg(s + 1, &arg)))
                return nullptr;
            f->num = mathevali(arg);
            // n(0) is treated as n(1), the first match.
            if (!f->num)
                f->num = 1;
            s--;
            break;
        case 'b':
            if (!(s = getdelimarg(s + 1, &arg)))
                return nullptr;
            f->beg = mathevali(arg);
            // A positive start position becomes zero-based. A negative one stays relative to the
            // end and is resolved against the length later.
            if (f->beg > 0)
                f->beg--;
            f->hasbeg = true;
            s--;
            break;
        default:
            return nullptr;
        }
    }
    // Flags with no closing parenthesis do not parse.
    return *s == ')' ? s + 1 : nullptr;
}

// The words of a scalar as [start, end) character ranges.
struct WordRange {
    int start, end;
};
// Returns the number of words and the character ranges of those words. With a separator, the text
// is split at every occurrence and empty words are kept: "a::b" with ":" gives {0,1}, {2,2},
// {3,4}. Without a separator, runs of iwsep characters separate words and produce none. A metafied
// pair counts as one character.
static int splitwords(const char *str, const char *sep, WordRange **out)
{
    int n = 0, cap = 8;
    WordRange *w = qhnew<WordRange>(size_t(cap));
    int len = qtrlen(str);
    int pos = 0;
    if (sep && *sep) {
        int sl = qtrlen(sep);
        const char *p = str;
        int start = 0;
        for (;;) {
            const char *hit = strstr(p, sep);
            // The characters before the hit are counted in the same way as len, so start and end
            // stay in characters, not bytes.
            int end = hit ? pos + qtrlen(dupstrpfx(p, size_t(hit - p))) : len;
            // The range array doubles when it is full.
            if (n == cap)
                w = static_cast<WordRange *>(hrealloc(w, sizeof(WordRange) * size_t(cap), sizeof(WordRange) * size_t(cap * 2))), cap *= 2;
            w[n++] = {start, end};
            if (!hit)
                break;
            pos = end + sl;
            start = pos;
            p = hit + strlen(sep);
        }
    } else {
        const char *p = str;
        while (*p) {
            while (*p && iwsep(static_cast<unsigned char>(*p)) ) {
                p++;
                pos++;
            }
            if (!*p)
                break;
            int start = pos;
            while (*p && !iwsep(static_cast<unsigned char>(*p))) {
                p += (*p == static_cast<char>(METACHAR) && p[1]) ? 2 : 1;
                pos++;
            }
            if (n == cap)
                w = static_cast<WordRange *>(hrealloc(w, sizeof(WordRange) * size_t(cap), sizeof(WordRange) * size_t(cap * 2))), cap *= 2;
            w[n++] = {start, pos};
        }
    }
    *out = w;
    return n;
}

// SUB_DONE means v has already been pointed at its result (a hash subscript). SUB_NUMBER means val
// carries a position that getindex turns into a range.
enum SubKind { SUB_NUMBER, SUB_DONE };
struct SubResult {
    SubKind kind;
    int64_t val;
    int64_t we;   // end of a selected word, 0 if none
    bool inv;     // an index request
    bool rev;
};

// Builds a fresh read-only parameter that carries the source's name and holds a computed scalar or
// array. This lets a Value point at a result that no table stores.
static Param *arenaresult(Param *from, char *str, char **arr)
{
    Param *pm = hcnew<Param>();
    pm->nam = from->nam;
    pm->flags = (arr ? PF_ARRAY : PF_SCALAR) | PF_READONLY;
    setaccessors(pm);
    if (arr) {
        pm->value.arr = arr;
        pm->alen = arrlen(arr);
        pm->acap = pm->alen + 1;
    } else {
        pm->value.str = str;
    }
    return pm;
}

// The expression is tokenized so that its pattern characters take effect. Callers treat a null
// result from patcompile as no match.
static Patprog *subpattern(char *expr)
{
    char *p = dupstring(expr);
    tokenize(p);
    remnulargs(p);
    return patcompile(p, 0, nullptr);
}

// Pattern flags on an associative array: the element, or an arena result.
static void hashsubscript(Value *v, char *expr, SubFlags &f)
{
    // With k or K, each key is taken as a pattern and tried against the expression. Otherwise the
    // expression is a pattern tried against each value. K, and R or I, collect every hit into an
    // arena array, of keys when ind is set and of values otherwise. A single value hit refers to
    // the element itself. A key request, or no hit at all, gives an arena scalar holding the key
    // or an empty string.
    Param *hp = v->param;
    HashTable *ht = hp->getter.hfn(hp);
    // A hash with no table is searched as if it had no keys.
    char **keys = ht ? paramvalarr(ht, SCAN_WANTKEYS) : qhnew<char *>(1);
    if (!ht)
        keys[0] = nullptr;
    Patprog *prog = f.keymatch ? nullptr : subpattern(expr);
    LinkList *hits = newlinklist();
    bool many = f.keymatch ? f.many : f.down;
    Param *first = nullptr;
    for (char **k = keys; *k; k++) {
        Param *e = static_cast<Param *>(ht->getnode(ht, *k));
        if (!e)
            continue;
        Value ev{};
        ev.param = e;
        ev.end = -1;
        bool hit;
        if (f.keymatch) {
            Patprog *kp = subpattern(*k);
            hit = kp && pattry(kp, expr);
        } else {
            hit = prog && pattry(prog, getstrvalue(&ev));
        }
        if (!hit)
            continue;
        if (!first)
            first = e;
        // An index request collects the key, and any other request collects the value.
        addlinknode(hits, f.ind ? *k : getstrvalue(&ev));
        if (!many)
            break;
    }
    v->arrmode = 0;
    v->start = 0;
    v->end = -1;
    if (many) {
        int n = countlinknodes(hits);
        char **a = qhnew<char *>(size_t(n) + 1), **p = a;
        for (LinkNode *nd = firstnode(hits); nd; incnode(nd))
            *p++ = static_cast<char *>(getdata(nd));
        *p = nullptr;
        v->param = arenaresult(hp, nullptr, a);
        v->arrmode = SCAN_ARRONLY;
    } else if (first && !f.ind) {
        v->param = first;
    } else {
        v->param = arenaresult(hp, first ? static_cast<char *>(getdata(firstnode(hits))) : dupstring(""), nullptr);
    }
}

// r is the adjusted subscript and user is the one that was written; user is the number shown in
// the message.
static bool outoflimit(int64_t r, int64_t user)
{
    if (r > ARRAY_INDEX_LIMIT) {
        qerr("subscript too %s: %d", "big", long(user));
        return true;
    }
    if (r < -ARRAY_INDEX_LIMIT) {
        qerr("subscript too %s: %d", "small", long(user));
        return true;
    }
    return false;
}

// One subscript expression at *str; a2 is set for the end of a range.
static SubResult readsubscript(char **sptr, Value *v, int a2)
{
    // Reads one subscript expression. It parses any flags, finds where the expression ends,
    // expands it, and then resolves it as a hash key, a number, a word, or a pattern over elements
    // or characters. a2 marks the second half of a range, which changes how a pattern is anchored
    // in a plain scalar.
    SubResult res{SUB_NUMBER, 0, 0, false, false};
    char *s = *sptr;
    Param *pm = v->param;
    bool ishash = PF_TYPE(pm->flags) == PF_HASHED;
    SubFlags f{};
    f.num = 1;
    // The flags are parsed into a copy and adopted only if they parse, so something like "(a+b)"
    // stays part of the expression.
    if (*s == '(' || static_cast<unsigned char>(*s) == TK_LPAREN) {
        SubFlags g = f;
        if (char *r = parsesubflags(s, &g, ishash)) {
            f = g;
            s = r;
        }
    }
    char *t = s;
    int depth = 0;
    // Brackets and parentheses nest, and a backslash hides the next character. At depth zero a ']'
    // ends the expression, and so does a ',' except for a hash, where a key may contain commas.
    for (; *t; t++) {
        if (*t == '\\' && t[1]) {
            t++;
            continue;
        }
        if (*t == '[' || *t == '(')
            depth++;
        else if ((*t == ']' || *t == ')') && depth)
            depth--;
        else if (!depth && (*t == ']' || (!ishash && *t == ',')))
            break;
    }
    *sptr = t;
    char *expr = dupstrpfx(s, size_t(t - s));
    // A subscript still in tokens carries its quotes: expanded as a word,
    // "$k" is the value of k and '$k' the text.
    if (has_token(expr)) {
        singsub(&expr);
    } else if (strchr(expr, '$') || strchr(expr, '`')) {
        char *x = dupstring(expr);
        if (!parsestr(&x)) {
            singsub(&x);
            expr = x;
        }
    }
    // A plain hash key finds or creates its element. paramtab is swapped for the hash's own table
    // so that createparam works inside it. The element is created unset, and when createparam
    // yields nothing the existing entry is looked up.
    if (ishash) {
        res.kind = SUB_DONE;
        if (f.rev || f.keymatch) {
            hashsubscript(v, expr, f);
            return res;
        }
        remnulargs(expr);
        untokenize(expr);
        HashTable *ht = pm->getter.hfn(pm);
        // A hash without a table gets one, installed through its setter, so h[k] on an empty hash
        // has somewhere to go.
        if (!ht) {
            ht = newparamtable(17, pm->nam);
            pm->setter.hfn(pm, ht);
        }
        HashTable *saved = paramtab;
        paramtab = ht;
        Param *e = createparam(expr, PF_SCALAR | PF_UNSET);
        if (!e)
            e = static_cast<Param *>(ht->getnode(ht, expr));
        paramtab = saved;
        // If no element can be had, the Value points at an empty arena scalar instead.
        v->param = e ? e : arenaresult(pm, dupstring(""), nullptr);
        v->arrmode = 0;
        v->start = 0;
        v->end = -1;
        return res;
    }
    bool isarr = PF_TYPE(pm->flags) == PF_ARRAY;
    res.inv = f.ind;
    res.rev = f.rev;
    // A numeric subscript. Under KSHARRAYS a non-negative value is shifted to one-based here, so
    // a[0] becomes 1, the first element. A negative value is left as it is.
    if (!f.rev) {
        remnulargs(expr);
        untokenize(expr);
        int64_t r = mathevali(expr);
        int64_t user = r;
        if (isset(KSHARRAYS) && r >= 0)
            r++;
        if (outoflimit(r, user))
            return res;
        // With (w), the nth word of a scalar gives val, its one-based start, and we, its end.
        // Example: "ab cd" with [(w)2] selects word {3,5}, giving val 4 and we 5. getindex then
        // makes that the character range 3..5, which is "cd". A word number out of range points
        // past the end, so the result is empty.
        if (f.word && !isarr) {
            Value whole = *v;
            whole.start = 0;
            whole.end = -1;
            WordRange *w;
            int n = splitwords(getstrvalue(&whole), f.sep, &w);
            // A negative word number counts from the end: r -1 with n 3 gives k 2, the last word.
            int64_t k = r < 0 ? r + n : r - 1;
            if (k < 0 || k >= n) {
                int len = qtrlen(getstrvalue(&whole));
                res.val = len + 1;
                res.we = len + 1;
            } else {
                res.val = w[k].start + 1;
                res.we = w[k].end;
            }
            return res;
        }
        res.val = r;
        return res;
    }
    // Reverse subscripts: the expression is a pattern.
    int64_t num = f.num;
    bool down = f.down;
    if (num < 0) {
        down = !down;
        num = -num;
    }
    // Array elements, or the words of a scalar under (w), are searched as a list of strings. The
    // words are copied into ta so that one loop serves both.
    if (isarr || (f.word && !isarr)) {
        char **ta;
        WordRange *w = nullptr;
        Value whole = *v;
        whole.start = 0;
        whole.end = -1;
        whole.arrmode = 0;
        const char *str = nullptr;
        int len;
        if (isarr) {
            ta = pm->getter.afn(pm);
            len = arrlen(ta);
        } else {
            str = getstrvalue(&whole);
            len = splitwords(str, f.sep, &w);
            ta = qhnew<char *>(size_t(len) + 1);
            for (int i = 0; i < len; i++)
                ta[i] = chardup(str, w[i].start, w[i].end);
            ta[len] = nullptr;
        }
        Patprog *prog = subpattern(expr);
        int64_t beg = f.beg;
        if (beg < 0)
            beg += len;
        int64_t found = -1;
        if (prog) {
            if (down) {
                // Searching down runs from the start position, or from the last entry, towards 0.
                // Searching up runs from the start position, clamped at 0. Each match decrements
                // num, so the numth match is the one found.
                for (int64_t k = f.hasbeg ? beg : len - 1; k >= 0 && k < len; k--)
                    if (pattry(prog, ta[k]) && !--num) {
                        found = k;
                        break;
                    }
            } else {
                for (int64_t k = f.hasbeg ? (beg < 0 ? 0 : beg) : 0; k < len; k++)
                    if (pattry(prog, ta[k]) && !--num) {
                        found = k;
                        break;
                    }
            }
        }
        if (found < 0) {
            // Nothing matched: an index request says where it stopped; a
            // value request yields nothing rather than some element.
            res.val = (f.ind && down) ? 0 : len + 1;
            if (!isarr && !f.ind) {
                int slen = qtrlen(str);
                res.val = slen + 1;
                res.we = slen + 1;
            }
            return res;
        }
        // Arrays and index requests give the one-based position; for (w) with an index flag that
        // is the word number. A word value gives its character range.
        if (isarr || f.ind) {
            res.val = found + 1;
        } else {
            res.val = w[found].start + 1;
            res.we = w[found].end;
        }
        return res;
    }
    // A plain scalar is scanned position by position.
    Value whole = *v;
    whole.start = 0;
    whole.end = -1;
    whole.arrmode = 0;
    char *str = getstrvalue(&whole);
    int len = qtrlen(str);
    char *pat = dupstring(expr);
    tokenize(pat);
    remnulargs(pat);
    size_t pl = strlen(pat);
    static const char star[2] = {static_cast<char>(TK_STAR), 0};
    // For the first subscript, the pattern gets a trailing '*' unless it already ends in an
    // unescaped one, so it matches at a position if it matches a prefix of the text there. found
    // is then that one-based position. For the second subscript, a leading '*' is added and
    // prefixes of the string are tried, so found is where a match ends. Example: "hello" with
    // [(r)l] tries "l*" and matches at position 2, giving found 3 and the text "l".
    if (!a2) {
        bool endsstar = pl && (static_cast<unsigned char>(pat[pl - 1]) == TK_STAR) &&
                        !(pl > 1 && pat[pl - 2] == '\\');
        if (!endsstar)
            pat = dyncat(pat, star);
    } else {
        pat = dyncat(star, pat);
    }
    Patprog *prog = patcompile(pat, 0, nullptr);
    int64_t beg = f.beg;
    if (beg < 0)
        beg += len;
    if (beg < 0)
        beg = 0;
    int64_t found = -1;
    if (prog) {
        if (!a2) {
            if (down) {
                // Searching down starts at the start position, or at the last character.
                for (int64_t p = f.hasbeg ? beg : len - 1; p >= 0; p--)
                    if (pattry(prog, str + charoffset(str, int(p))) && !--num) {
                        found = p + 1;
                        break;
                    }
            } else {
                for (int64_t p = f.hasbeg ? beg : 0; p < len; p++)
                    if (pattry(prog, str + charoffset(str, int(p))) && !--num) {
                        found = p + 1;
                        break;
                    }
            }
        } else {
            // Searching down tries the longest prefix first, and searching up tries the shortest
            // first.
            if (down) {
                for (int64_t p = len; p >= (f.hasbeg ? beg : 0) + 1; p--)
                    if (pattry(prog, chardup(str, 0, int(p))) && !--num) {
                        found = p;
                        break;
                    }
            } else {
                for (int64_t p = (f.hasbeg ? beg : 0) + 1; p <= len; p++)
                    if (pattry(prog, chardup(str, 0, int(p))) && !--num) {
                        found = p;
                        break;
                    }
            }
        }
    }
    // With no match, a downward index request gives 0, and anything else gives len+1, which
    // selects nothing.
    if (found < 0)
        res.val = (f.ind && down) ? 0 : len + 1;
    else
        res.val = found;
    return res;
}

// *pptr points at the opening bracket. Tokens between the brackets are turned back into plain
// characters, but a character right after a null marker is left as it is. [*] and [@] select the
// whole value. Anything else is read as a number, a range or a pattern and stored in v as a
// zero-based start with an exclusive end. Returns 1 on an error.
int getindex(char **pptr, Value *v, int)
{
    char *open = *pptr;
    char *tbrack = const_cast<char *>(matchbracket(open));
    // Without a balancing bracket the error is reported and the rest of the text is consumed.
    if (!tbrack) {
        qerr("invalid subscript", nullptr, 0);
        *pptr = open + strlen(open);
        return 1;
    }
    *open = '[';
    for (char *t = open + 1; t < tbrack; t++) {
        if (inull(static_cast<unsigned char>(*t))) {
            if (t + 1 < tbrack)
                t++;
            continue;
        }
        if (itok(static_cast<unsigned char>(*t)))
            *t = tokchar(static_cast<unsigned char>(*t));
    }
    *tbrack = ']';
    char *s = open + 1;
    // [@] marks the Value for separate words when it is already in array mode, or when the
    // parameter is unnamed or unset. [*] leaves the mode as it is.
    if ((*s == '*' || *s == '@') && s + 1 == tbrack) {
        Param *pm = v->param;
        if (*s == '@' && (v->arrmode || !pm->nam || !*pm->nam || (pm->flags & PF_UNSET)))
            v->arrmode |= SCAN_ISVAR_AT;
        v->start = 0;
        v->end = -1;
        *pptr = tbrack + 1;
        return 0;
    }
    // The errflag value is saved so that only errors raised by this subscript end the parse.
    int saverr = errflag;
    SubResult a = readsubscript(&s, v, 0);
    if (errflag && !saverr) {
        *pptr = tbrack + 1;
        return 1;
    }
    if (a.kind == SUB_DONE) {
        *pptr = s == tbrack ? tbrack + 1 : open;
        return 0;
    }
    // An index request stores its position and sets wantindex, so the Value reads as that number.
    // Under KSHARRAYS a positive position is made zero-based. A range cannot carry an index flag.
    if (a.inv) {
        int64_t start = a.val;
        if (start > 0 && isset(KSHARRAYS))
            start--;
        if (*s == ',') {
            qerr("invalid subscript", nullptr, 0);
            *pptr = tbrack + 1;
            return 1;
        }
        v->arrmode = 0;
        v->wantindex = 1;
        v->start = int(start);
        v->end = int(start + 1);
        *pptr = s == tbrack ? tbrack + 1 : open;
        return 0;
    }
    int64_t start = a.val, end;
    bool com = false;
    if (*s == ',') {
        com = true;
        s++;
        SubResult b = readsubscript(&s, v, 1);
        if (errflag && !saverr) {
            *pptr = tbrack + 1;
            return 1;
        }
        end = b.val;
    } else {
        // Without a comma, the range ends where it starts, or at the end of the selected word.
        end = a.we ? a.we : start;
    }
    // com records whether the result is a range. A single element drops array mode below, while a
    // slice keeps it.
    if (start != end)
        com = true;
    // The start becomes zero-based and the end is kept, since a one-based inclusive end is the
    // same number as a zero-based exclusive end. Example: a[2,4] gives start 1 and end 4, which is
    // elements 1 to 3. [0] becomes start 0, end 1, the first element. Negative ends are resolved
    // against the length by the readers.
    if (start > 0)
        start--;
    else if (start == 0 && end == 0)
        end = 1;
    // Text left over before the ']' leaves *pptr at the opening bracket.
    if (s != tbrack) {
        *pptr = open;
        return 0;
    }
    if (v->arrmode && !com)
        v->arrmode = 0;
    v->start = int(start);
    v->end = int(end);
    *pptr = tbrack + 1;
    return 0;
}

// ---- reading ----

// Justification and case conversion of a scalar-like value on output.
static char *formatted(Param *pm, char *s)
{
    // aux is the field width. A left-justified value loses its leading blanks, and also its
    // leading zeros under Z, then is cut or space-padded to the width. A right-justified value is
    // cut from the left or padded on the left. Example: width 5 under Z with "-42" gives "-0042".
    int fl = pm->flags;
    if ((fl & (PF_LEFT | PF_RIGHT_B | PF_RIGHT_Z)) && pm->aux > 0) {
        int w = pm->aux;
        if (fl & PF_LEFT) {
            while (iblank(*s))
                s++;
            // With Z the leading zeros go too, all but a last one.
            if (fl & PF_RIGHT_Z)
                while (*s == '0' && s[1])
                    s++;
            int len = mbstrlen(s);
            if (len >= w)
                s = fielddup(s, 0, w);
            else {
                // The value is copied and padded with spaces on the right up to the width.
                char *r = static_cast<char *>(qhalloc(strlen(s) + size_t(w - len) + 1));
                strcpy(r, s);
                memset(r + strlen(s), ' ', size_t(w - len));
                r[strlen(s) + size_t(w - len)] = '\0';
                s = r;
            }
        } else {
            if (fl & PF_RIGHT_Z)
                while (iblank(*s))
                    s++;
            // Zeros pad a number only, signed or not.
            const char *d = (*s == '-' || *s == '+') ? s + 1 : s;
            char pad = (fl & PF_RIGHT_Z) && idigit(*d) ? '0' : ' ';
            int len = mbstrlen(s);
            if (len >= w)
                s = fielddup(s, len - w, len);
            else {
                size_t n = size_t(w - len);
                char *r = static_cast<char *>(qhalloc(strlen(s) + n + 1));
                char *p = r;
                // Zeros go after a sign so a number keeps its value.
                if (pad == '0' && (*s == '-' || *s == '+'))
                    *p++ = *s++;
                memset(p, pad, n);
                strcpy(p + n, s);
                s = r;
            }
        }
    }
    // Under multibyte the case is changed with casemodify. Otherwise it is changed byte by byte on
    // a copy, not on the string passed in, and a metafied pair is skipped whole so that its second
    // byte is untouched.
    if ((fl & (PF_LOWER | PF_UPPER)) && mbchars) {
        s = casemodify(s, (fl & PF_LOWER) ? CASMOD_LOWER : CASMOD_UPPER);
    } else if (fl & (PF_LOWER | PF_UPPER)) {
        s = dupstring(s);
        for (char *p = s; *p; p++) {
            if (*p == static_cast<char>(METACHAR) && p[1]) {
                p++;
                continue;
            }
            *p = static_cast<char>((fl & PF_LOWER) ? tulower(static_cast<unsigned char>(*p))
                                                    : tuupper(static_cast<unsigned char>(*p)));
        }
    }
    return s;
}

// The index in ss, the elements of v's array, of the one element v names;
// -1 past either end.  An ordinary array knows its length: a[i] in a loop
// must not count the elements every time.
static int elementindex(Value *v, char **ss)
{
    Param *pm = v->param;
    // The O(1) length is used only when ss is the parameter's own storage. A negative start counts
    // from the end.
    int len = !ss ? 0 : PF_TYPE(pm->flags) == PF_ARRAY && ss == pm->value.arr ? paramarrlen(pm) : arrlen(ss);
    int idx = v->start < 0 ? v->start + len : v->start;
    return idx >= 0 && idx < len ? idx : -1;
}

// True for everything except a single element of an ordinary array. For that case it is true only
// when the element exists.
bool elementheld(Value *v)
{
    if (v->arrmode || v->wantindex || PF_TYPE(v->param->flags) != PF_ARRAY)
        return true;
    return elementindex(v, getvaluearr(v)) >= 0;
}

// An index request reads as its number. In ksh emulation, a hash without array mode reads as its
// element "0". An array in array mode reads as the slice joined with blanks; a single element
// reads as itself, or empty when out of range. Numbers use aux as their base or precision, and
// then everything is justified and cased. Finally the character slice is applied. Example: "hello"
// with start 1, end 3 gives "el"; with start -3, end -1 it gives 2..5, "llo".
char *getstrvalue(Value *v)
{
    if (!v || !v->param)
        return dupstring("");
    if (v->wantindex) {
        char buf[24];
        snprintf(buf, sizeof buf, "%d", v->start);
        return dupstring(buf);
    }
    Param *pm = v->param;
    char *s;
    char buf[80];
    switch (PF_TYPE(pm->flags)) {
    case PF_HASHED:
        if (!v->arrmode && emulating(EMULATE_KSH)) {
            HashTable *ht = pm->getter.hfn(pm);
            Param *e = ht ? static_cast<Param *>(ht->getnode(ht, "0")) : nullptr;
            if (!e || (e->flags & PF_UNSET))
                return dupstring("");
            Value ev{};
            ev.param = e;
            ev.end = -1;
            return getstrvalue(&ev);
        }
        [[fallthrough]];
    case PF_ARRAY: {
        char **ss = getvaluearr(v);
        if (v->arrmode) {
            // A slice of the array joined with blanks.
            char **sl = getarrvalue(v);
            return qjoin(sl, ' ', 1);
        }
        int idx = elementindex(v, ss);
        return idx < 0 ? dupstring("") : ss[idx];
    }
    case PF_INTEGER:
        s = dupstring(convbase(buf, pm->getter.ifn(pm), pm->aux));
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        s = convfloat(pm->getter.ffn(pm), pm->aux, pm->flags, nullptr);
        break;
    default:
        s = pm->getter.cfn(pm);
        break;
    }
    s = formatted(pm, s);
    // The whole value is returned as it is, without slicing.
    if (v->start == 0 && v->end == -1)
        return s;
    int len = qtrlen(s);
    int start = v->start, end = v->end;
    if (start < 0) {
        start += len;
        if (start < 0)
            start = 0;
    }
    // A start past the end gives an empty string.
    if (start > len)
        return dupstring("");
    if (end < 0) {
        end += len + 1;
        if (end < 0)
            end = 0;
    } else if (end > len) {
        end = len;
    }
    if (end <= start)
        return dupstring("");
    return chardup(s, start, end);
}

// An unnamed or unset parameter gives an empty array. An index request or a scalar gives one
// element holding its string. Otherwise the start and end are clamped to the array, with negatives
// counted from the end, and a new array of the same element pointers is returned.
char **getarrvalue(Value *v)
{
    if (!v || !v->param || !v->param->nam || !*v->param->nam || (v->param->flags & PF_UNSET)) {
        char **r = qhnew<char *>(1);
        *r = nullptr;
        return r;
    }
    if (v->wantindex) {
        char **r = qhnew<char *>(2);
        r[0] = getstrvalue(v);
        r[1] = nullptr;
        return r;
    }
    char **s = getvaluearr(v);
    if (!s) {
        char **r = qhnew<char *>(2);
        r[0] = getstrvalue(v);
        r[1] = nullptr;
        return r;
    }
    int len = arrlen(s);
    int start = v->start, end = v->end;
    if (start < 0) {
        start += len;
        if (start < 0)
            start = 0;
    }
    if (end < 0) {
        end += len + 1;
        if (end < 0)
            end = 0;
    }
    if (start > len)
        start = len;
    if (end > len)
        end = len;
    if (end < start)
        end = start;
    char **r = qhnew<char *>(size_t(end - start) + 1);
    for (int i = start; i < end; i++)
        r[i - start] = s[i];
    r[end - start] = nullptr;
    return r;
}

// The whole of an array is counted without slicing, and the whole of a hash is counted without
// building its value list. Anything else builds the slice and counts it.
int arrvaluelen(Value *v)
{
    if (!v || !v->param)
        return 0;
    Param *pm = v->param;
    if (v->arrmode && PF_TYPE(pm->flags) == PF_ARRAY && v->start == 0 && v->end == -1)
        return paramarrlen(pm);
    if (v->arrmode && PF_TYPE(pm->flags) == PF_HASHED && v->start == 0 && v->end == -1)
        return pm->getter.hfn(pm) ? scancountparams(pm->getter.hfn(pm), SCAN_WANTVALS) : 0;
    return arrlen(getarrvalue(v));
}

// Array mode gives 0 and an index request gives its position. A whole number parameter is read
// directly, and a float is truncated. Slices, scalars and elements are evaluated as arithmetic.
int64_t getintvalue(Value *v)
{
    if (!v || !v->param || v->arrmode)
        return 0;
    if (v->wantindex)
        return v->start;
    Param *pm = v->param;
    switch (PF_TYPE(pm->flags)) {
    case PF_INTEGER:
        if (v->start == 0 && v->end == -1)
            return pm->getter.ifn(pm);
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        if (v->start == 0 && v->end == -1)
            return int64_t(pm->getter.ffn(pm));
        break;
    }
    return mathevali(getstrvalue(v));
}

// Works like getintvalue but keeps floats as floats.
mnumber getnumvalue(Value *v)
{
    if (!v || !v->param || v->arrmode)
        return mnint(0);
    if (v->wantindex)
        return mnint(v->start);
    Param *pm = v->param;
    switch (PF_TYPE(pm->flags)) {
    case PF_INTEGER:
        if (v->start == 0 && v->end == -1)
            return mnint(pm->getter.ifn(pm));
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        if (v->start == 0 && v->end == -1)
            return mnfloat(pm->getter.ffn(pm));
        break;
    }
    return matheval(getstrvalue(v));
}

// ---- writing ----

static bool refused(Param *pm)
{
    // Reports the reason for a refusal, so callers only have to drop their value.
    if (pm->flags & PF_READONLY) {
        qerr("read-only variable: %s", pm->nam, 0);
        return true;
    }
    if ((pm->flags & PF_RESTRICTED) && isset(RESTRICTED)) {
        qerr("%s: restricted", pm->nam, 0);
        return true;
    }
    return false;
}

// Arrays, hashes and tied parameters are never exported here. A scalar is exported when it has an
// environment string, is flagged exported, or when ALLEXPORT is set and it is not a hash element.
static void exportafterset(Param *pm)
{
    if (PF_TYPE(pm->flags) & (PF_ARRAY | PF_HASHED))
        return;
    if (pm->tiedname)
        return;
    if (pm->envstr || (pm->flags & PF_EXPORTED) || (isset(ALLEXPORT) && !(pm->flags & PF_HASHELEM)))
        export_param(pm);
}

// Takes ownership of val: every refusal frees it, and every other path passes it on. A whole
// scalar goes to the setter. A justified scalar with no width takes the length of its first value
// as its width.
void setstrvalue(Value *v, char *val)
{
    Param *pm = v->param;
    if (refused(pm)) {
        qsfree(val);
        return;
    }
    if (PF_TYPE(pm->flags) == PF_HASHED) {
        qerr("%s: attempt to set slice of associative array", pm->nam, 0);
        qsfree(val);
        return;
    }
    pm->flags &= ~PF_UNSET;
    switch (PF_TYPE(pm->flags)) {
    case PF_SCALAR:
        if (v->start == 0 && v->end == -1) {
            pm->setter.cfn(pm, val);
            if ((pm->flags & (PF_LEFT | PF_RIGHT_B | PF_RIGHT_Z)) && !pm->aux && val)
                pm->aux = mbstrlen(val);
        } else {
            // A slice is replaced by splicing val into the character range. Example: "hello" with
            // start 1, end 3 and val "XY" gives "hXYlo". Under an index request without KSHARRAYS
            // the one-based position is made zero-based.
            char *z = pm->getter.cfn(pm);
            int zlen = qtrlen(z);
            int start = v->start, end = v->end;
            if (v->wantindex && !isset(KSHARRAYS)) {
                start--;
                end--;
            }
            if (start < 0) {
                start += zlen;
                if (start < 0)
                    start = 0;
            }
            if (start > zlen)
                start = zlen;
            if (end < 0) {
                end += zlen + 1;
                if (end < 0)
                    end = 0;
            } else if (end > zlen) {
                end = zlen;
            }
            if (end < start)
                end = start;
            int a = charoffset(z, start), b = charoffset(z, end);
            size_t vl = strlen(val), zl = strlen(z);
            char *x = static_cast<char *>(qalloc(size_t(a) + vl + (zl - size_t(b)) + 1));
            memcpy(x, z, size_t(a));
            memcpy(x + a, val, vl);
            strcpy(x + a + vl, z + b);
            qsfree(val);
            pm->setter.cfn(pm, x);
        }
        break;
    case PF_INTEGER:
        if (val) {
            int saverr = errflag;
            int64_t x = mathevali(val);
            qsfree(val);
            if (errflag && !saverr)
                return;
            pm->setter.ifn(pm, x);
            // An integer with no base takes lastbase as its base, unless lastbase is -1.
            if (!pm->aux && lastbase != -1)
                pm->aux = lastbase;
        }
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        if (val) {
            int saverr = errflag;
            mnumber n = matheval(val);
            qsfree(val);
            if (errflag && !saverr)
                return;
            pm->setter.ffn(pm, n.type == MN_FLOAT ? n.u.d : double(n.u.l));
        }
        break;
    // Assigning a string to an array becomes a one-element array assignment. setarrvalue does its
    // own checks, so exportafterset is not reached.
    case PF_ARRAY: {
        char **ss = qnew<char *>(2);
        ss[0] = val ? val : qtrdup("");
        ss[1] = nullptr;
        setarrvalue(v, ss);
        return;
    }
    }
    exportafterset(pm);
}

// Scalars and arrays receive the number as text: an integer in decimal, or in outputradix inside
// arithmetic, where a float is first converted to an integer. Number parameters are set directly.
// A hash is refused.
void setnumvalue(Value *v, mnumber val)
{
    Param *pm = v->param;
    if (refused(pm))
        return;
    char buf[80];
    switch (PF_TYPE(pm->flags)) {
    case PF_SCALAR:
    case PF_ARRAY: {
        const char *s;
        // The radix asked for with [#n] belongs to the expression being
        // evaluated, not to later assignments made outside arithmetic.
        int radix = inmatheval() ? outputradix : 0;
        if (val.type == MN_INTEGER || radix)
            s = convbase(buf, val.type == MN_INTEGER ? val.u.l : float2int(val.u.d), radix ? radix : 10);
        else
            s = convfloat(val.u.d, 0, 0, nullptr);
        setstrvalue(v, qtrdup(s));
        return;
    }
    case PF_INTEGER:
        pm->flags &= ~PF_UNSET;
        pm->setter.ifn(pm, val.type == MN_INTEGER ? val.u.l : float2int(val.u.d));
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        pm->flags &= ~PF_UNSET;
        pm->setter.ffn(pm, val.type == MN_INTEGER ? double(val.u.l) : val.u.d);
        break;
    default:
        qerr("%s: attempt to set slice of associative array", pm->nam, 0);
        return;
    }
    exportafterset(pm);
}

// Key/value pairs into an associative array (augment: add to it).
static void arrhashsetfn(Param *pm, char **val, int augment)
{
    // Takes ownership of val. An odd count of strings cannot form pairs. With augment the existing
    // table is reused. Otherwise a new table is filled and installed afterwards through the
    // setter. Each value is handed to its element's setstrvalue, and each key is freed.
    int n = arrlen(val);
    if (n & 1) {
        qerr("bad set of key/value pairs for associative array", nullptr, 0);
        freearray(val);
        return;
    }
    HashTable *ht = augment ? pm->getter.hfn(pm) : nullptr;
    bool fresh = !ht;
    if (!ht)
        ht = newparamtable(17, pm->nam);
    HashTable *saved = paramtab;
    // paramtab is swapped so that createparam makes the keys inside this hash. When createparam
    // yields nothing, the existing element is looked up.
    paramtab = ht;
    for (char **p = val; *p; p += 2) {
        Param *e = createparam(p[0], PF_SCALAR | PF_UNSET);
        if (!e)
            e = static_cast<Param *>(ht->getnode(ht, p[0]));
        if (e) {
            Value ev{};
            ev.param = e;
            ev.end = -1;
            setstrvalue(&ev, p[1]);
        } else {
            qsfree(p[1]);
        }
        qsfree(p[0]);
    }
    paramtab = saved;
    qfree(val);
    pm->flags &= ~PF_UNSET;
    if (fresh)
        pm->setter.hfn(pm, ht);
}

// Takes ownership of val. A whole array or hash is replaced. A hash with start -1 and end 0 adds
// pairs to what it holds. Any other hash slice is refused. An array slice is normalized and then
// either changed in place or rebuilt.
void setarrvalue(Value *v, char **val)
{
    Param *pm = v->param;
    if (refused(pm)) {
        freearray(val);
        return;
    }
    int t = PF_TYPE(pm->flags);
    if (!(t & (PF_ARRAY | PF_HASHED))) {
        qerr("%s: attempt to assign array value to non-array", pm->nam, 0);
        freearray(val);
        return;
    }
    if (v->start == 0 && v->end == -1) {
        if (t == PF_HASHED)
            arrhashsetfn(pm, val, 0);
        else {
            pm->flags &= ~PF_UNSET;
            pm->setter.afn(pm, val);
        }
        return;
    }
    if (t == PF_HASHED && v->start == -1 && v->end == 0) {
        arrhashsetfn(pm, val, 1);
        return;
    }
    if (t == PF_HASHED) {
        qerr("%s: attempt to set slice of associative array", pm->nam, 0);
        freearray(val);
        return;
    }
    int start = v->start, end = v->end;
    // An index request without KSHARRAYS holds one-based positions, which are made zero-based
    // here.
    if (v->wantindex && !isset(KSHARRAYS)) {
        if (start > 0)
            start--;
        end--;
    }
    // An end before the start gives an empty slice, which makes an insertion point.
    if (end < start)
        end = start;
    int n = paramarrlen(pm);
    if (start < 0) {
        start += n;
        if (start < 0)
            start = 0;
    }
    if (end < 0) {
        end += n + 1;
        if (end < 0)
            end = 0;
    }
    pm->flags &= ~PF_UNSET;
    int nv = arrlen(val);
    // Ordinary arrays are changed in place when the slice is one element
    // or lies at the end or past it: no copy of the whole array per append
    // (a[i]=x with i past the end fills the gap with empty elements).
    if (stdarray(pm) && !(pm->flags & PF_UNIQUE) && (end >= n || (end == start + 1 && nv == 1))) {
        // A start past the end fills the gap with empty elements. Example: with 2 elements, a[5]=x
        // gives start 4, so elements 2 and 3 become "" and x lands at 4, making 5 elements.
        if (start > n) {
            arrreserve(pm, start - n);
            for (int i = n; i < start; i++)
                pm->value.arr[i] = qtrdup("");
            pm->alen = n = start;
        }
        // A slice that reaches the end has its old elements freed and the new ones appended by
        // pointer.
        if (end >= n) {
            for (int i = start; i < n; i++)
                qsfree(pm->value.arr[i]);
            pm->alen = start;
            if (pm->value.arr)
                pm->value.arr[start] = nullptr;
            arrreserve(pm, nv);
            memcpy(pm->value.arr + start, val, sizeof(char *) * size_t(nv));
            pm->alen = start + nv;
            pm->value.arr[pm->alen] = nullptr;
        } else {
            // A single element is replaced by the single new string. Only the container of val is
            // freed.
            qsfree(pm->value.arr[start]);
            pm->value.arr[start] = val[0];
        }
        qfree(val);
        // The setter is bypassed here, so the tied environment value is updated directly.
        if (pm->tiedname && !(pm->flags & PF_HASHELEM))
            arrfixenv(pm->tiedname, pm->value.arr);
        return;
    }
    // The general case builds a new array. It copies the elements before start (with empty ones
    // past the old end), then the new strings, then copies of the elements from end on. Example:
    // [a b c d] with start 1, end 3 and [X] gives [a X d].
    char **old = pm->getter.afn(pm);
    int ll = start + nv + (end < n ? n - end : 0);
    char **nw = qnew<char *>(size_t(ll) + 1), **p = nw;
    for (int i = 0; i < start; i++)
        *p++ = qtrdup(i < n ? old[i] : "");
    for (char **r = val; *r; r++)
        *p++ = *r;
    for (int i = end; i < n; i++)
        *p++ = qtrdup(old[i]);
    *p = nullptr;
    qfree(val);
    pm->setter.afn(pm, nw);
}

// ---- by name ----

char *getsparam(const char *name)
{
    if (!paramtab) {
        // Before the table exists start-up reads the environment.
        char *e = qgetenv(name);
        return e ? metafy(e, -1, META_HEAPDUP) : nullptr;
    }
    char *s = dupstring(name);
    Value vbuf;
    // bracks 0 makes the whole name a name, so a subscript does not select anything.
    Value *v = getvalue(&vbuf, &s, 0);
    return v ? getstrvalue(v) : nullptr;
}

// Only an array parameter gives a result, which is the array from its getter.
char **getaparam(const char *name)
{
    char *s = dupstring(name);
    Value vbuf;
    Value *v = getvalue(&vbuf, &s, 0);
    if (v && PF_TYPE(v->param->flags) == PF_ARRAY)
        return v->param->getter.afn(v->param);
    return nullptr;
}

// Keys or values of a hash named exactly by name. Any other type gives null.
static char **hashpart(const char *name, int flags)
{
    char *s = dupstring(name);
    Value vbuf;
    Value *v = getvalue(&vbuf, &s, 0);
    if (v && PF_TYPE(v->param->flags) == PF_HASHED)
        return paramvalarr(v->param->getter.hfn(v->param), flags);
    return nullptr;
}

char **gethparam(const char *name) { return hashpart(name, SCAN_WANTVALS); }
char **gethkparam(const char *name) { return hashpart(name, SCAN_WANTKEYS); }

int64_t getiparam(const char *name)
{
    char *s = dupstring(name);
    Value vbuf;
    // bracks 1 lets the name carry a subscript.
    Value *v = getvalue(&vbuf, &s, 1);
    return v ? getintvalue(v) : 0;
}

mnumber getnparam(const char *name)
{
    // The commonest operand of arithmetic is a plain name holding a number:
    // read it without copying the name or building a value.
    const char *e = name;
    if (!idigit(static_cast<unsigned char>(*e)))
        while (iident(*e))
            e++;
    // Only a name that is entirely identifier characters, and not a number, takes the fast path.
    // An unset name reads as 0. Arrays and hashes fall through to the full lookup, and a scalar is
    // justified before it is evaluated.
    if (e != name && !*e) {
        Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, name));
        if (!pm || (pm->flags & PF_UNSET))
            return mnint(0);
        switch (PF_TYPE(pm->flags)) {
        case PF_INTEGER:
            return mnint(pm->getter.ifn(pm));
        case PF_EFLOAT:
        case PF_FFLOAT:
            return mnfloat(pm->getter.ffn(pm));
        case PF_SCALAR:
            return matheval(formatted(pm, pm->getter.cfn(pm)));
        }
    }
    char *s = dupstring(name);
    Value vbuf;
    Value *v = getvalue(&vbuf, &s, 1);
    return v ? getnumvalue(v) : mnint(0);
}

// Takes ownership of val. For a subscripted name the base is looked up: it is created as an array
// if missing, and refused if read-only. An unsubscripted array assigned without +, or any hash, is
// replaced by a scalar unless it is special or tied or KSHARRAYS is set. The full name, subscript
// included, is then fetched again and assigned.
Param *assignsparam(const char *name, char *val, int augment)
{
    if (!isident(name)) {
        qerr("not an identifier: %s", name, 0);
        qsfree(val);
        seterror();
        return nullptr;
    }
    SignalGuard sg;
    char *t = dupstring(name), *s = t;
    Value vbuf, *v;
    char *ss = strchr(t, '[');
    if (!ss)
        ss = strchr(t, static_cast<char>(TK_LBRACK));
    if (ss) {
        char sv = *ss;
        *ss = '\0';
        if (!(v = getvalue(&vbuf, &s, 1)))
            createparam(t, PF_ARRAY);
        else if (v->param->flags & PF_READONLY) {
            qerr("read-only variable: %s", v->param->nam, 0);
            *ss = sv;
            qsfree(val);
            return nullptr;
        }
        *ss = sv;
        v = nullptr;
    } else {
        if (!(v = getvalue(&vbuf, &s, 1))) {
            createparam(t, PF_SCALAR);
        } else if ((((v->param->flags & PF_ARRAY) && !augment) || (v->param->flags & PF_HASHED)) &&
                   !(v->param->flags & (PF_SPECIAL | PF_TIED)) && unset(KSHARRAYS)) {
            if (unsetparam_pm(v->param, 0, 1)) {
                qsfree(val);
                return nullptr;
            }
            createparam(t, PF_SCALAR);
            v = nullptr;
        }
    }
    s = t;
    if (!v && !(v = getvalue(&vbuf, &s, 1))) {
        qsfree(val);
        return nullptr;
    }
    // An error raised while parsing the subscript stops the assignment.
    if (errflag) {
        qsfree(val);
        return nullptr;
    }
    if (augment) {
        int type = PF_TYPE(v->param->flags);
        if (v->start == 0 && v->end == -1) {
            switch (type) {
            case PF_SCALAR:
                // When scalarappend does not finish the job, start is set to INT_MAX. setstrvalue
                // then clamps both ends to the length, so the splice becomes an append.
                if (scalarappend(v->param, val, strlen(val))) {
                    qsfree(val);
                    return v->param;
                }
                v->start = INT_MAX;
                break;
            case PF_INTEGER:
            case PF_EFLOAT:
            case PF_FFLOAT: {
                int saverr = errflag;
                // The right side is evaluated and added. An integer left side takes a float right
                // side converted to an integer, and a float left side stays a float.
                mnumber rhs = matheval(val);
                qsfree(val);
                if (errflag && !saverr)
                    return nullptr;
                mnumber lhs = getnumvalue(v);
                if (lhs.type == MN_FLOAT)
                    lhs.u.d += rhs.type == MN_FLOAT ? rhs.u.d : double(rhs.u.l);
                else
                    lhs.u.l += rhs.type == MN_INTEGER ? rhs.u.l : float2int(rhs.u.d);
                setnumvalue(v, lhs);
                return v->param;
            }
            // Without KSHARRAYS, name+=x adds one element at the end. Under KSHARRAYS the name
            // means its first element, which gets x appended to its text.
            case PF_ARRAY:
                if (unset(KSHARRAYS)) {
                    v->start = paramarrlen(v->param);
                    v->end = v->start + 1;
                } else {
                    v->end = 1;
                    goto kshappend;
                }
                break;
            }
        } else {
            switch (type) {
            case PF_SCALAR:
                // s[i]+=x inserts after the slice. A positive end is used as it is. A non-positive
                // one is resolved: for "hello"[-1] that is 5 + -1 + 1 = 5, the end.
                if (v->end > 0)
                    v->start = v->end;
                else
                    v->start = v->end = qtrlen(v->param->getter.cfn(v->param)) + v->end + 1;
                break;
            case PF_INTEGER:
            case PF_EFLOAT:
            case PF_FFLOAT:
                qerr("attempt to add to slice of a numeric variable", nullptr, 0);
                qsfree(val);
                return nullptr;
            case PF_ARRAY:
            // The element's text gets val appended. A negative position inside the array is first
            // turned into a count from the start.
            kshappend: {
                // The element the subscript names, counted from the start.
                int sstart = v->start;
                if (sstart < 0 && sstart + paramarrlen(v->param) >= 0)
                    sstart += paramarrlen(v->param);
                v->start = sstart;
                v->end = sstart + 1;
                v->arrmode = 0;
                char *var = getstrvalue(v);
                v->start = sstart;
                v->end = sstart + 1;
                char *nval = static_cast<char *>(qalloc(strlen(var) + strlen(val) + 1));
                strcpy(nval, var);
                strcat(nval, val);
                qsfree(val);
                val = nval;
                break;
            }
            }
        }
    }
    setstrvalue(v, val);
    return v->param;
}

// Takes ownership of val. SCAN_ASSIGNING keeps a bare name meaning the whole array under
// KSHARRAYS. A non-array that is not special or tied is unset and recreated as an array, keeping
// PF_UNIQUE. With +, its old value becomes the first element.
Param *assignaparam(const char *name, char **val, int augment)
{
    if (!isident(name)) {
        qerr("not an identifier: %s", name, 0);
        freearray(val);
        seterror();
        return nullptr;
    }
    SignalGuard sg;
    char *t = dupstring(name), *s = t;
    Value vbuf, *v;
    char *ss = strchr(t, '[');
    if (ss) {
        *ss = '\0';
        if (!(v = getvalue(&vbuf, &s, 1)))
            createparam(t, PF_ARRAY);
        else if (v->param->flags & PF_READONLY) {
            qerr("read-only variable: %s", v->param->nam, 0);
            *ss = '[';
            freearray(val);
            return nullptr;
        }
        *ss = '[';
        if (v && PF_TYPE(v->param->flags) == PF_HASHED) {
            qerr("%s: attempt to set slice of associative array", v->param->nam, 0);
            freearray(val);
            seterror();
            return nullptr;
        }
        v = nullptr;
    } else {
        if (!(v = fetchvalue(&vbuf, &s, 1, SCAN_ASSIGNING))) {
            createparam(t, PF_ARRAY);
        } else if (!(PF_TYPE(v->param->flags) & (PF_ARRAY | PF_HASHED)) &&
                   !(v->param->flags & (PF_SPECIAL | PF_TIED))) {
            int uniq = v->param->flags & PF_UNIQUE;
            if (augment) {
                int lv = arrlen(val);
                char **nw = qnew<char *>(size_t(lv) + 2);
                nw[0] = qtrdup(getstrvalue(v));
                // lv+1 pointers are copied, so the terminating null comes along.
                memcpy(nw + 1, val, sizeof(char *) * (size_t(lv) + 1));
                qfree(val);
                val = nw;
            }
            if (unsetparam_pm(v->param, 0, 1)) {
                freearray(val);
                return nullptr;
            }
            createparam(t, PF_ARRAY | uniq);
            v = nullptr;
        }
    }
    s = t;
    if (!v && !(v = fetchvalue(&vbuf, &s, 1, SCAN_ASSIGNING))) {
        freearray(val);
        return nullptr;
    }
    if (errflag) {
        freearray(val);
        return nullptr;
    }
    // For a whole array, += appends at the end. For a whole hash it passes the -1,0 marker, so
    // setarrvalue adds the pairs.
    if (augment && v->param) {
        if (v->start == 0 && v->end == -1) {
            if (PF_TYPE(v->param->flags) & PF_ARRAY) {
                v->start = paramarrlen(v->param);
                v->end = v->start + 1;
            } else if (PF_TYPE(v->param->flags) & PF_HASHED) {
                v->start = -1;
                v->end = 0;
            }
        } else if (PF_TYPE(v->param->flags) & PF_ARRAY) {
            // a[i]+=(...) inserts after element i.
            if (v->end < 0)
                v->end += paramarrlen(v->param) + 1;
            v->start = v->end;
            v->wantindex = 0;
        }
    }
    setarrvalue(v, val);
    return v->param;
}

Param *sethparam(const char *name, char **kvarr)
{
    if (!isident(name)) {
        qerr("not an identifier: %s", name, 0);
        freearray(kvarr);
        seterror();
        return nullptr;
    }
    // Subscripted names, and assignments inside any table other than the main one, are refused.
    if (strchr(name, '[') || paramtab != realparamtab) {
        freearray(kvarr);
        qerr("nested associative arrays not yet supported", nullptr, 0);
        seterror();
        return nullptr;
    }
    SignalGuard sg;
    char *t = dupstring(name), *s = t;
    Value vbuf, *v;
    if (!(v = fetchvalue(&vbuf, &s, 1, SCAN_ASSIGNING))) {
        createparam(t, PF_HASHED);
    } else if (!(PF_TYPE(v->param->flags) & PF_HASHED) && !(v->param->flags & PF_SPECIAL)) {
        if (unsetparam_pm(v->param, 0, 1)) {
            freearray(kvarr);
            return nullptr;
        }
        createparam(t, PF_HASHED);
        v = nullptr;
    }
    s = t;
    if (!v && !(v = fetchvalue(&vbuf, &s, 1, SCAN_ASSIGNING))) {
        freearray(kvarr);
        return nullptr;
    }
    setarrvalue(v, kvarr);
    return v->param;
}

Param *setnparam(const char *name, mnumber val)
{
    if (!isident(name)) {
        qerr("not an identifier: %s", name, 0);
        seterror();
        return nullptr;
    }
    SignalGuard sg;
    char *t = dupstring(name), *s = t;
    Value vbuf, *v;
    if (!(v = getvalue(&vbuf, &s, 1))) {
        // An error in the subscript stops here, before anything is created.
        if (errflag)
            return nullptr;
        char *ss = strchr(t, '[');
        if (ss)
            *ss = '\0';
        // A missing subscripted name is created as an array, and a missing plain name as an
        // integer or float to match val. An integer created during arithmetic takes outputradix as
        // its base.
        Param *pm = createparam(t, ss ? PF_ARRAY : val.type == MN_INTEGER ? PF_INTEGER : PF_FFLOAT);
        if (!pm)
            pm = static_cast<Param *>(paramtab->getnode(paramtab, t));
        if (ss)
            *ss = '[';
        else if (pm && val.type == MN_INTEGER && inmatheval())
            pm->aux = outputradix;
        s = t;
        if (!(v = getvalue(&vbuf, &s, 1)))
            return nullptr;
    }
    setnumvalue(v, val);
    return v->param;
}

// An integer is passed on as a number value.
Param *setiparam(const char *name, int64_t val) { return setnparam(name, mnint(val)); }
