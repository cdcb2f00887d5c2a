// The option lines of a manual page.  One pass over the lines keeps a
// small state: a tag being read (.TP's next line, .IP's argument, mdoc's
// .It, a paragraph opening with an option and indented text after it),
// then the first paragraph of its description.  Text is made plain as it
// is read: escapes and font changes go, named characters become ASCII.
// This runs on a key press the first time a page is met, so it is one
// pass and does no more than the shapes need.
#include "complete/complete.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

using std::string;
using std::string_view;

// ---- escapes and named characters ----

struct NamedChar {
    const char *name, *text;
};
constexpr NamedChar namedchars[] = {
    {"em", "-"},  {"en", "-"},   {"hy", "-"},   {"mi", "-"},   {"lq", "\""}, {"rq", "\""},
    {"oq", "'"},  {"cq", "'"},   {"aq", "'"},   {"dq", "\""},  {"bu", "*"},  {"co", "(c)"},
    {"rg", "(R)"}, {"tm", "(TM)"}, {"mu", "x"},  {">=", ">="},  {"<=", "<="}, {"->", "->"},
    {"<-", "<-"}, {"ti", "~"},   {"ha", "^"},   {"ga", "`"},   {"rs", "\\"}, {"sl", "/"},
    {"pl", "+"},  {"eq", "="},   {"ba", "|"},   {"bv", "|"},   {"br", "|"},  {"fo", "<"},
    {"fc", ">"},  {"Fo", "<<"},  {"Fc", ">>"},  {"sq", "'"},   {"at", "@"},  {"sh", "#"},
    {"Do", "$"},  {"ul", "_"},   {"ru", "_"},   {"lB", "["},   {"rB", "]"},  {"lC", "{"},
    {"rC", "}"},  {"la", "<"},   {"ra", ">"},   {"de", "o"},   {"+-", "+-"}, {"**", "*"},
    {"Tm", "(TM)"}, {"R", "(R)"}, {"dg", "+"},  {"ss", "ss"},
};

const char *namedchar(string_view n)
{
    for (const NamedChar &c : namedchars)
        if (n == c.name)
            return c.text;
    return "";
}

void pututf8(string &out, unsigned long c)
{
    if (c < 0x80) {
        if (c >= 0x20 && c != 0x7f)
            out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x110000) {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// A name after an escape: "(xx", "[long name]" or one character.
string_view escname(const char *&p, const char *e)
{
    if (p >= e)
        return {};
    const char *s = p;
    if (*p == '(') {
        size_t n = e - p - 1 < 2 ? size_t(e - p - 1) : 2;
        p += 1 + n;
        return string_view(s + 1, n);
    }
    if (*p == '[') {
        const char *q = static_cast<const char *>(memchr(p, ']', e - p));
        if (!q)
            q = e;
        p = q < e ? q + 1 : e;
        return string_view(s + 1, q - s - 1);
    }
    p++;
    return string_view(s, 1);
}

// Skip an argument in delimiters: \h'...', \w"...".
void skipdelimited(const char *&p, const char *e)
{
    if (p >= e)
        return;
    char d = *p++;
    const char *q = static_cast<const char *>(memchr(p, d, e - p));
    p = q ? q + 1 : e;
}

// A named character: \(xx, \[xx], \[u2010], \C'xx'.
void putnamed(string &out, string_view n)
{
    if (n.size() >= 5 && n[0] == 'u' && n.size() <= 7) {
        unsigned long c = 0;
        for (char ch : n.substr(1)) {
            int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (v < 0)
                return;
            c = c * 16 + v;
        }
        if (c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 || c == 0x2212)
            out += '-';
        else
            pututf8(out, c);
        return;
    }
    out += namedchar(n);
}

// The strings the page defined (.ds), for \*x while a page is parsed.
std::unordered_map<string, string> *pagestrings;
// How deep \* is expanded inside a string: a string may name itself.
int stringdepth;
// Bytes of strings left to expand for the page: strings naming strings
// many times over would otherwise make a small page a very long parse.
size_t stringbudget;

void render(const char *p, const char *e, string &out);

void putstring(string &out, string_view n)
{
    if (pagestrings) {
        auto it = pagestrings->find(string(n));
        if (it != pagestrings->end()) {
            if (stringdepth < 4 && stringbudget >= it->second.size()) {
                stringbudget -= it->second.size();
                stringdepth++;
                render(it->second.data(), it->second.data() + it->second.size(), out);
                stringdepth--;
            }
            return;
        }
    }
    if (n == "lq" || n == "rq" || n == "L\"" || n == "R\"")
        out += '"';
    else if (n == "R")
        out += "(R)";
    else if (n == "Tm")
        out += "(TM)";
    else if (n == "Aq")
        out += '\'';
    else if (n == "-")
        out += '-';
}

// Plain text of roff text: escapes done, font and size changes dropped,
// tabs as two blanks (a listing's columns stay apart), other control
// characters dropped.
void render(const char *p, const char *e, string &out)
{
    while (p < e) {
        unsigned char c = *p++;
        if (c != '\\') {
            if (c == '\t')
                out += "  ";
            else if (c >= 0x20 && c != 0x7f)
                out += char(c);
            continue;
        }
        if (p >= e)
            return;
        c = *p++;
        switch (c) {
        case 'f':
        case 'F':
        case 'k':
        case 'g':
        case 'm':
        case 'M':
        case 'V':
        case 'Y':
        case '$':
            escname(p, e);
            break;
        case 'n':
            if (p < e && (*p == '+' || *p == '-'))
                p++;
            escname(p, e);
            break;
        case 's':
            if (p < e && (*p == '+' || *p == '-'))
                p++;
            if (p < e && (*p == '(' || *p == '['))
                escname(p, e);
            else if (p < e && *p == '\'')
                skipdelimited(p, e);
            else if (p < e && *p >= '0' && *p <= '9') {
                bool two = *p >= '1' && *p <= '3';
                p++;
                if (two && p < e && *p >= '0' && *p <= '9')
                    p++;
            }
            break;
        case '(':
        case '[':
            p--;
            putnamed(out, escname(p, e));
            break;
        case 'C':
            if (p < e) {
                const char *s = p + 1;
                skipdelimited(p, e);
                if (p > s)
                    putnamed(out, string_view(s, p - s - 1));
            }
            break;
        case 'N':
            if (p < e) {
                const char *s = p + 1;
                skipdelimited(p, e);
                unsigned long v = 0;
                for (const char *q = s; q < p - 1 && *q >= '0' && *q <= '9' && v < 0x110000; q++)
                    v = v * 10 + (*q - '0');
                pututf8(out, v);
            }
            break;
        case '*':
            putstring(out, escname(p, e));
            break;
        case 'h':
        case 'v':
        case 'w':
        case 'o':
        case 'X':
        case 'b':
        case 'l':
        case 'L':
        case 'D':
        case 'x':
        case 'R':
        case 'S':
        case 'Z':
        case 'A':
        case 'B':
        case 'H':
        case 'T':
        case 'W':
        case 'O':
            skipdelimited(p, e);
            break;
        case '"':
        case '#':
            return;
        case '-':
            out += '-';
            break;
        case 'e':
        case 'E':
        case '\\':
            out += '\\';
            break;
        case ' ':
        case '~':
        case '0':
        case '_':
            out += c == '_' ? '_' : ' ';
            break;
        case 't':
            out += "  ";
            break;
        case '\'':
        case '`':
        case '.':
        case '=':
        case '+':
        case '<':
        case '>':
            out += char(c);
            break;
        default:
            // \& \^ \| \, \/ \: \% \) \c \d \u \r \{ \} \a \p \z and the rest print nothing.
            break;
        }
    }
}

string rendered(string_view s)
{
    string out;
    render(s.data(), s.data() + s.size(), out);
    return out;
}

bool isblank_(char c) { return c == ' ' || c == '\t'; }

string_view trim(string_view s)
{
    while (!s.empty() && isblank_(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isblank_(s.back()))
        s.remove_suffix(1);
    return s;
}

// The arguments of a request line, roff's way: blank-separated, "..."
// quoting with "" for a quote inside.  Escapes are left for render.
void splitargs(string_view s, std::vector<string> &args)
{
    args.clear();
    size_t i = 0, n = s.size();
    while (true) {
        while (i < n && isblank_(s[i]))
            i++;
        if (i >= n)
            return;
        if (s[i] == '\\' && i + 1 < n && s[i + 1] == '"')
            return;  // a comment
        string a;
        if (s[i] == '"') {
            i++;
            while (i < n) {
                if (s[i] == '"') {
                    if (i + 1 < n && s[i + 1] == '"') {
                        a += '"';
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                if (s[i] == '\\' && i + 1 < n) {
                    a += s[i++];
                }
                a += s[i++];
            }
        } else {
            while (i < n && !isblank_(s[i])) {
                if (s[i] == '\\' && i + 1 < n) {
                    if (s[i + 1] == '"')
                        break;
                    a += s[i++];
                }
                a += s[i++];
            }
        }
        args.push_back(std::move(a));
    }
}

// ---- mdoc's inline macros ----

enum MdocKind : unsigned char {
    MD_PLAIN,    // the words that follow, as they are
    MD_FLAG,     // Fl: each word with a dash before it
    MD_ARG,      // Ar: the words, or "file ..." without any
    MD_NOSPACE,  // Ns
    MD_OPEN,     // encloses the rest of the line
    MD_BEGIN,    // opens a bracket Oc and the like close
    MD_END,
    MD_XREF,     // Xr name section
    MD_NAME,     // Nm
    MD_SPACING,  // Sm on, Sm off
    MD_NONE,     // prints nothing
};
struct MdocMacro {
    const char *name;
    MdocKind kind;
    const char *open, *close;
};
constexpr MdocMacro mdocmacros[] = {
    {"Fl", MD_FLAG, "", ""},   {"Ar", MD_ARG, "", ""},    {"Ns", MD_NOSPACE, "", ""},
    {"Op", MD_OPEN, "[", "]"}, {"Aq", MD_OPEN, "<", ">"}, {"Bq", MD_OPEN, "[", "]"},
    {"Brq", MD_OPEN, "{", "}"}, {"Dq", MD_OPEN, "\"", "\""}, {"Qq", MD_OPEN, "\"", "\""},
    {"Sq", MD_OPEN, "'", "'"}, {"Pq", MD_OPEN, "(", ")"}, {"Ql", MD_OPEN, "'", "'"},
    {"Oo", MD_BEGIN, "[", ""}, {"Oc", MD_END, "]", ""},   {"Bo", MD_BEGIN, "[", ""},
    {"Bc", MD_END, "]", ""},   {"Ao", MD_BEGIN, "<", ""}, {"Ac", MD_END, ">", ""},
    {"Bro", MD_BEGIN, "{", ""}, {"Brc", MD_END, "}", ""}, {"Do", MD_BEGIN, "\"", ""},
    {"Dc", MD_END, "\"", ""},  {"Qo", MD_BEGIN, "\"", ""}, {"Qc", MD_END, "\"", ""},
    {"So", MD_BEGIN, "'", ""}, {"Sc", MD_END, "'", ""},   {"Po", MD_BEGIN, "(", ""},
    {"Pc", MD_END, ")", ""},   {"Xr", MD_XREF, "", ""},   {"Nm", MD_NAME, "", ""},
    {"Xo", MD_NONE, "", ""},   {"Xc", MD_NONE, "", ""},   {"Ta", MD_NONE, "", ""},
    {"Ek", MD_NONE, "", ""},   {"Bk", MD_NONE, "", ""},   {"Sm", MD_SPACING, "", ""},
    {"Pf", MD_PLAIN, "", ""},  {"Cm", MD_PLAIN, "", ""},  {"Ic", MD_PLAIN, "", ""},
    {"Li", MD_PLAIN, "", ""},  {"Sy", MD_PLAIN, "", ""},  {"Em", MD_PLAIN, "", ""},
    {"Pa", MD_PLAIN, "", ""},  {"Ev", MD_PLAIN, "", ""},  {"Va", MD_PLAIN, "", ""},
    {"Dv", MD_PLAIN, "", ""},  {"Er", MD_PLAIN, "", ""},  {"Fa", MD_PLAIN, "", ""},
    {"Ft", MD_PLAIN, "", ""},  {"Fn", MD_PLAIN, "", ""},  {"Vt", MD_PLAIN, "", ""},
    {"Cd", MD_PLAIN, "", ""},  {"Ad", MD_PLAIN, "", ""},  {"An", MD_PLAIN, "", ""},
    {"Lk", MD_PLAIN, "", ""},  {"Mt", MD_PLAIN, "", ""},  {"Ms", MD_PLAIN, "", ""},
    {"Tn", MD_PLAIN, "", ""},  {"Sx", MD_PLAIN, "", ""},  {"No", MD_PLAIN, "", ""},
    {"St", MD_PLAIN, "", ""},  {"Ux", MD_PLAIN, "", ""},  {"Bx", MD_PLAIN, "", ""},
    {"At", MD_PLAIN, "", ""},  {"Nx", MD_PLAIN, "", ""},  {"Ox", MD_PLAIN, "", ""},
    {"Fx", MD_PLAIN, "", ""},  {"Bsx", MD_PLAIN, "", ""}, {"Dl", MD_PLAIN, "", ""},
    {"D1", MD_PLAIN, "", ""},  {"It", MD_PLAIN, "", ""},
};

const MdocMacro *mdocmacro(string_view w)
{
    if (w.size() < 2 || w.size() > 3 || !(w[0] >= 'A' && w[0] <= 'Z'))
        return nullptr;
    for (const MdocMacro &m : mdocmacros)
        if (w == m.name)
            return &m;
    return nullptr;
}

// Punctuation that closes up to the word before it, and that opens.
bool closingpunct(string_view w)
{
    return w.size() == 1 && strchr(".,:;)]?!", w[0]);
}
bool openingpunct(string_view w) { return w.size() == 1 && strchr("([", w[0]); }

// The text of an mdoc macro line's words (the macro's own name first).
// smoff is the spacing mode (Sm), which goes on from line to line.
string mdocrender(const std::vector<string> &words, const string &pagename, bool &smoff)
{
    string out;
    bool nospace = true;  // no blank before the next word
    std::vector<const char *> closes;
    const MdocMacro *cur = nullptr;
    bool curused = false;  // the current macro printed a word
    auto put = [&](string_view text, bool closer) {
        if (!nospace && !closer && !smoff && !out.empty())
            out += ' ';
        out += text;
        nospace = false;
    };
    auto finishmacro = [&]() {
        if (cur && !curused) {
            // A flag alone is a dash closing up to what follows: "Fl Fl
            // long" is "--long".
            if (cur->kind == MD_FLAG) {
                put("-", false);
                nospace = true;
            } else if (cur->kind == MD_ARG) {
                put("file ...", false);
            } else if (cur->kind == MD_NAME) {
                put(pagename, false);
            }
        }
        cur = nullptr;
    };
    for (size_t i = 0; i < words.size(); i++) {
        string w = rendered(words[i]);
        if (const MdocMacro *m = mdocmacro(words[i])) {
            finishmacro();
            cur = m;
            curused = false;
            switch (m->kind) {
            case MD_NOSPACE:
                nospace = true;
                cur = nullptr;
                break;
            case MD_SPACING:
                if (i + 1 < words.size() && (words[i + 1] == "on" || words[i + 1] == "off"))
                    smoff = words[++i] == "off";
                cur = nullptr;
                break;
            case MD_OPEN:
                put(m->open, false);
                nospace = true;
                closes.push_back(m->close);
                break;
            case MD_BEGIN:
                put(m->open, false);
                nospace = true;
                break;
            case MD_END:
                put(m->open, true);
                cur = nullptr;
                break;
            case MD_XREF:
                if (i + 1 < words.size()) {
                    put(rendered(words[i + 1]), false);
                    if (i + 2 < words.size() && !mdocmacro(words[i + 2])) {
                        out += '(';
                        out += rendered(words[i + 2]);
                        out += ')';
                        i++;
                    }
                    i++;
                }
                cur = nullptr;
                break;
            default:
                break;
            }
            continue;
        }
        bool closer = closingpunct(w);
        if (cur && cur->kind == MD_FLAG && !closer) {
            // A flag's word: "Fl -long" prints "--long".
            put("-" + w, false);
            curused = true;
            continue;
        }
        put(w, closer);
        if (openingpunct(w))
            nospace = true;
        if (cur && !closer)
            curused = true;
    }
    finishmacro();
    for (size_t i = closes.size(); i-- > 0;)
        put(closes[i], true);
    return out;
}

// ---- option tags ----

bool optnamechar(unsigned char c)
{
    return c > 0x20 && c < 0x7f && !strchr(" =[]<>{}(),|\"'`;", c);
}

// One spelling with what follows it in a tag piece.
struct Spelling {
    std::vector<string> names;
    ManArg arg = MANARG_NONE;
    char sep = 0;
    string argname;
};

// "-x", "--long=ARG", "--long[=ARG]", "-x ARG", "--[no-]foo".  strict:
// the argument may be one word only (or a bracketed group).
bool parsepiece(string_view p, bool strict, Spelling &sp)
{
    size_t i = 0, n = p.size();
    while (i < n && p[i] == '-')
        i++;
    if (i == 0 || i > 2)
        return false;
    string dashes(p.substr(0, i));
    string optional;  // "no-" of --[no-]foo
    if (i < n && p[i] == '[') {
        size_t c = p.find(']', i);
        if (c == string_view::npos || c == i + 1)
            return false;
        optional = string(p.substr(i + 1, c - i - 1));
        for (char ch : optional)
            if (!optnamechar(ch))
                return false;
        i = c + 1;
    }
    size_t ns = i;
    while (i < n && optnamechar(p[i]))
        i++;
    if (i == ns)
        return false;
    string base(p.substr(ns, i - ns));
    // "-.mount" is a unit in a listing, "-/" a path: not options.
    if (base[0] == '-' || base[0] == '.' || base[0] == '/')
        return false;
    sp.names.push_back(dashes + base);
    if (!optional.empty())
        sp.names.push_back(dashes + optional + base);
    string_view rest = p.substr(i);
    if (rest.empty())
        return true;
    if (rest[0] == '=') {
        // "--type=" names no argument, but takes one.
        string_view a = trim(rest.substr(1));
        if (strict && a.find(' ') != string_view::npos && a[0] != '<')
            return false;
        sp.arg = MANARG_REQUIRED;
        sp.sep = '=';
        sp.argname = string(a);
        return true;
    }
    if (rest[0] == '[') {
        size_t c = rest.rfind(']');
        if (c == string_view::npos)
            return !strict;
        string_view inner = rest.substr(1, c - 1);
        if (strict && !trim(rest.substr(c + 1)).empty())
            return false;
        sp.arg = MANARG_OPTIONAL;
        if (!inner.empty() && inner[0] == '=') {
            sp.sep = '=';
            inner.remove_prefix(1);
        } else {
            sp.sep = 0;
        }
        sp.argname = string(trim(inner));
        return true;
    }
    if (rest[0] == '<') {
        if (strict && rest.back() != '>')
            return false;
        sp.arg = MANARG_REQUIRED;
        sp.sep = 0;
        sp.argname = string(rest);
        return true;
    }
    if (!isblank_(rest[0]))
        return !strict;
    string_view a = trim(rest);
    if (strict) {
        bool bracketed = a.size() > 1 && ((a[0] == '<' && a.back() == '>') || (a[0] == '[' && a.back() == ']') ||
                                          (a[0] == '{' && a.back() == '}'));
        if (!bracketed && a.find(' ') != string_view::npos)
            return false;
        if (a.size() > 40)
            return false;
    }
    if (a.size() > 1 && a[0] == '[' && a.back() == ']') {
        // An optional argument is always attached, whatever the spacing.
        sp.arg = MANARG_OPTIONAL;
        sp.sep = dashes.size() == 2 ? '=' : 0;
        a = trim(a.substr(1, a.size() - 2));
        if (!a.empty() && a[0] == '=')
            a.remove_prefix(1);
    } else {
        sp.arg = MANARG_REQUIRED;
        sp.sep = ' ';
    }
    sp.argname = string(a);
    return true;
}

// The pieces of a tag: split at commas and bars outside brackets, at
// " or ", and before a word that starts with a dash.
void splitpieces(string_view t, std::vector<string_view> &pieces)
{
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (c == '[' || c == '<' || c == '{' || c == '(')
            depth++;
        else if ((c == ']' || c == '>' || c == '}' || c == ')') && depth > 0)
            depth--;
        else if (depth == 0 && (c == ',' || c == '|')) {
            pieces.push_back(t.substr(start, i - start));
            start = i + 1;
        } else if (depth == 0 && c == ' ' && i + 1 < t.size() && t[i + 1] == '-' &&
                   !(i + 2 < t.size() && t[i + 2] == ' ')) {
            pieces.push_back(t.substr(start, i - start));
            start = i + 1;
        } else if (depth == 0 && c == ' ' && t.substr(i, 4) == " or ") {
            pieces.push_back(t.substr(start, i - start));
            start = i + 4;
            i += 3;
        }
    }
    pieces.push_back(t.substr(start));
}

// The option a tag names.  lenient (a tag that is one by its place: .TP,
// .IP, .It) skips pieces that are not options; strict (the first line of
// a paragraph) takes the line only when it is options and arguments.
bool parsetag(string_view tag, bool strict, ManOpt &o)
{
    tag = trim(tag);
    // A tag quoted for the terminal: ""-b"".
    if (tag.size() > 2 && tag.front() == '"' && tag.back() == '"')
        tag = trim(tag.substr(1, tag.size() - 2));
    if (tag.size() < 2 || tag[0] != '-' || tag.size() > (strict ? 100 : 300))
        return false;
    std::vector<string_view> pieces;
    splitpieces(tag, pieces);
    std::vector<Spelling> spells;
    for (string_view p : pieces) {
        p = trim(p);
        if (p.empty() || p == "..." || p == "or" || p == "and")
            continue;
        Spelling sp;
        if (p[0] == '-' && parsepiece(p, strict, sp))
            spells.push_back(std::move(sp));
        else if (strict)
            return false;
    }
    const Spelling *witharg = nullptr;
    for (const Spelling &sp : spells)
        if (sp.arg != MANARG_NONE) {
            witharg = &sp;
            break;
        }
    if (witharg)
        o.argname = witharg->argname;
    // A spelling without an argument of its own shares a required one
    // ("-e, --regexp=PATTERN"), not an optional one: those are seldom
    // given to the short spelling ("-F, --classify[=WHEN]").
    bool share = witharg && witharg->arg == MANARG_REQUIRED;
    for (const Spelling &sp : spells)
        for (const string &nm : sp.names) {
            if (sp.arg == MANARG_NONE && share)
                o.names.push_back(ManName{nm, MANARG_REQUIRED, nm[1] == '-' ? '=' : ' '});
            else
                o.names.push_back(ManName{nm, sp.arg, sp.sep});
        }
    return !o.names.empty();
}

// ---- descriptions ----

void addtext(string &body, string_view text)
{
    text = trim(text);
    if (text.empty())
        return;
    if (!body.empty())
        body += ' ';
    body += text;
}

// Whether a full stop after s can end a sentence: not after a blank ("with
// ."), "e.g" or "i.e", a lone letter or a usual abbreviation.
bool endsword(const string &s)
{
    size_t n = s.size();
    if (n < 2 || s[n - 1] == ' ' || s[n - 2] == '.' || s[n - 2] == ' ')
        return false;
    size_t w = s.find_last_of(" (", n - 1);
    string_view last = string_view(s).substr(w == string::npos ? 0 : w + 1);
    for (const char *a : {"etc", "vs", "cf", "approx", "resp", "incl", "esp", "aka", "No", "no"})
        if (last == a)
            return false;
    return true;
}

// The length of s without a character cut short at its end.
size_t utf8cut(const string &s)
{
    size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xc0) == 0x80 && s.size() - i < 3)
        i--;
    if (i == 0)
        return s.size();
    unsigned char lead = s[i - 1];
    size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    return s.size() - (i - 1) < need ? i - 1 : s.size();
}

// The first sentence of a description, blanks squeezed, without its full
// stop; at most about a line and a half.
string firstsentence(const string &body)
{
    string s;
    constexpr size_t MAXDESC = 160;
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if (c == ' ' && (s.empty() || s.back() == ' '))
            continue;
        if (c == '.' && i + 1 < body.size() && body[i + 1] == ' ' && endsword(s))
            break;
        s += c;
        if (s.size() >= MAXDESC) {
            size_t cut = s.rfind(' ');
            if (cut != string::npos && cut > MAXDESC / 2)
                s.resize(cut);
            else
                s.resize(utf8cut(s));
            s += "...";
            break;
        }
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    if (s.size() > 1 && s.back() == '.') {
        s.pop_back();
        if (!endsword(s))
            s += '.';
    }
    return s;
}

// ---- the pass over the lines ----

enum State : unsigned char {
    ST_NONE,    // prose, or nothing yet
    ST_PARA,    // a paragraph has just begun
    ST_TAG,     // the next line is a tag (.TP)
    ST_XO,      // an mdoc tag going on over lines up to .Xc
    ST_PPTAG,   // a paragraph opened with what may be a tag
    ST_BODY,    // the description of a tag
};

struct Parser {
    bool mdoc = false;
    bool skipsection = false;  // NAME and SYNOPSIS
    bool synopsis = false;
    bool nofill = false;
    bool skipping = false;     // inside .de or .ig, up to ".."
    int skipdepth = 0;         // inside the \{ \} block of a condition that fails
    bool lastie = false;       // the last .ie's condition, for .el
    int conddepth = 0;         // conditions inside conditions on one line
    bool smoff = false;        // mdoc's spacing mode is off
    bool smjoin = false;       // ... and the next line of a tag still goes after a blank
    string syntext;            // the synopsis, for a page that lists options nowhere else
    std::vector<ManOpt> synlist;  // listing lines of the synopsis
    std::unordered_map<string, string> strings;
    State st = ST_PARA;
    bool strict = false;      // the tag is a paragraph's first line
    bool moretag = false;     // .TQ: the next line is another tag of the same item
    bool bodydone = false;    // the description's first paragraph has ended
    string tag, body;
    string pagename;
    ManOpt stacked;           // a tag whose description the next tag shares
    std::vector<ManOpt> out;
    std::unordered_map<string, size_t> seen;
    std::vector<string> args;

    void add(ManOpt &o)
    {
        ManOpt keep;
        keep.argname = std::move(o.argname);
        keep.desc = std::move(o.desc);
        for (ManName &n : o.names) {
            auto it = seen.find(n.name);
            if (it != seen.end()) {
                ManOpt &old = out[it->second];
                if (old.desc.empty() && !keep.desc.empty())
                    old.desc = keep.desc;
                continue;
            }
            bool dup = false;
            for (const ManName &k : keep.names)
                dup |= k.name == n.name;
            if (!dup)
                keep.names.push_back(std::move(n));
        }
        if (keep.names.empty())
            return;
        for (const ManName &n : keep.names)
            seen.emplace(n.name, out.size());
        out.push_back(std::move(keep));
    }

    void flushstacked()
    {
        if (!stacked.names.empty())
            add(stacked);
        stacked = ManOpt();
    }

    // The item read so far is complete.  A tag without a description
    // waits for the next tag (stacked tags share one description), unless
    // stack is false.
    void finish(bool stack)
    {
        if (st == ST_BODY || st == ST_XO || st == ST_PPTAG || (st == ST_TAG && !tag.empty())) {
            ManOpt o;
            if (parsetag(tag, strict, o)) {
                o.desc = firstsentence(body);
                if (!stacked.names.empty()) {
                    // Stacked tags: one option spelt several ways, its
                    // argument perhaps named in one tag only.
                    bool share = false;
                    for (const ManName &n : o.names)
                        share |= n.arg == MANARG_REQUIRED;
                    if (stacked.argname.empty())
                        stacked.argname = o.argname;
                    for (ManName &n : stacked.names)
                        if (n.arg == MANARG_NONE && share) {
                            n.arg = MANARG_REQUIRED;
                            n.sep = n.name[1] == '-' ? '=' : ' ';
                        }
                    for (ManName &n : o.names)
                        stacked.names.push_back(std::move(n));
                    stacked.desc = o.desc;
                    o = std::move(stacked);
                    stacked = ManOpt();
                }
                if (stack && body.empty())
                    stacked = std::move(o);
                else
                    add(o);
            }
        }
        if (!stack)
            flushstacked();
        tag.clear();
        body.clear();
        bodydone = false;
        moretag = false;
        strict = false;
        st = ST_NONE;
    }

    void begintag(State s, string text, bool isstrict)
    {
        finish(true);
        tag = std::move(text);
        strict = isstrict;
        st = s;
    }

    void bodytext(string_view text)
    {
        if (!bodydone)
            addtext(body, text);
    }

    // A paragraph ends; a new one begins.
    void parabreak()
    {
        if (st == ST_BODY && body.empty())
            return;  // the description may still come
        if (st == ST_BODY)
            finish(false);
        if (st == ST_PPTAG) {
            // A paragraph that was one line starting with a dash: a tag
            // with no description, if it is all options.
            finish(false);
        }
        if (st == ST_TAG || st == ST_XO)
            return;
        flushstacked();
        st = ST_PARA;
    }

    // A line of text (or a macro whose words are text).
    void text(string_view plain)
    {
        switch (st) {
        case ST_TAG:
            if (moretag) {
                if (!tag.empty())
                    tag += ", ";
                tag += trim(plain);
                moretag = false;
            } else {
                tag = string(trim(plain));
            }
            st = ST_BODY;
            return;
        case ST_XO:
            // Spacing off joins the lines of a tag, but for the first
            // after the flag: ".Fl L" ".Sm off" ".Ar port : host" is
            // "-L port:host".
            if (smoff && !smjoin) {
                tag += trim(plain);
            } else {
                addtext(tag, plain);
                smjoin = false;
            }
            return;
        case ST_PARA: {
            string_view t = trim(plain);
            if (!t.empty() && t[0] == '-') {
                finish(true);
                tag = string(t);
                strict = true;
                st = ST_PPTAG;
                return;
            }
            if (!t.empty()) {
                flushstacked();
                st = ST_NONE;
                listing(plain);
            }
            return;
        }
        case ST_PPTAG: {
            string_view t = trim(plain);
            if (!tag.empty() && (tag.back() == ',' || tag.back() == '|') && !t.empty() && t[0] == '-') {
                tag += ' ';
                tag += t;
                return;
            }
            st = ST_BODY;
            bodytext(t);
            return;
        }
        case ST_BODY:
            bodytext(plain);
            return;
        case ST_NONE:
            listing(plain);
            return;
        }
    }

    // A line of a preformatted listing: "  -a, --all   description".
    void listing(string_view plain)
    {
        if (!nofill)
            return;
        string_view t = trim(plain);
        if (t.size() < 2 || t[0] != '-')
            return;
        size_t gap = t.find("  ");
        if (gap == string_view::npos)
            return;
        ManOpt o;
        if (!parsetag(t.substr(0, gap), true, o))
            return;
        o.desc = firstsentence(string(trim(t.substr(gap))));
        if (synopsis) {
            synlist.push_back(std::move(o));
            return;
        }
        flushstacked();
        add(o);
    }

    // The options a synopsis shows ("[-o offset]", "[--all]"), without
    // descriptions: for a page that has them nowhere else.
    void synopsisoptions()
    {
        for (ManOpt &o : synlist)
            add(o);
        if (!out.empty())
            return;
        string_view t = syntext;
        for (size_t i = 0; i < t.size(); i++) {
            if (t[i] != '-' || (i && !strchr(" [|{(", t[i - 1])))
                continue;
            size_t j = i;
            while (j < t.size() && !strchr(" ]|}),", t[j]))
                j++;
            string word(t.substr(i, j - i));
            // "[-o offset]": an argument is the one word before the bracket closes.
            if (j < t.size() && t[j] == ' ' && i && t[i - 1] == '[') {
                size_t k = j + 1;
                while (k < t.size() && !strchr(" []|{}", t[k]))
                    k++;
                if (k > j + 1 && k < t.size() && t[k] == ']' && t[j + 1] != '-')
                    word += t.substr(j, k - j);
            }
            ManOpt o;
            if (parsetag(word, false, o))
                add(o);
            i = j;
        }
    }

    void section(string_view name)
    {
        finish(false);
        string up;
        for (char c : name)
            up += c >= 'a' && c <= 'z' ? char(c - 32) : c;
        synopsis = up == "SYNOPSIS" || up == "SYNTAX";
        skipsection = up == "NAME" || synopsis;
        nofill = false;
        st = ST_PARA;
    }

    // Text of the synopsis, kept for synopsisoptions.
    void syn(string_view plain)
    {
        if (!synopsis)
            return;
        if (nofill)
            listing(plain);
        else
            addtext(syntext, plain);
    }

    void request(string_view name, string_view rest);
    void conditional(string_view name, string_view rest);
    void line(string_view l);
};

// Whether the condition of .if or .ie holds for a terminal; s is moved
// past it.  Registers are unknown but groff's .g; strings are compared as
// rendered.
bool condition(string_view &s)
{
    while (!s.empty() && isblank_(s[0]))
        s.remove_prefix(1);
    bool neg = false;
    while (!s.empty() && s[0] == '!') {
        neg = !neg;
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    bool v = false;
    char c = s[0];
    auto word = [&]() {
        size_t n = 0;
        while (n < s.size() && !isblank_(s[n]))
            n++;
        string_view w = s.substr(0, n);
        s.remove_prefix(n);
        return w;
    };
    if (c == 'n' || c == 't' || c == 'o' || c == 'e' || c == 'v') {
        v = c == 'n';
        s.remove_prefix(1);
    } else if (strchr("drcmFS", c) && s.size() > 1 && isblank_(s[1])) {
        s.remove_prefix(1);
        while (!s.empty() && isblank_(s[0]))
            s.remove_prefix(1);
        word();
    } else if (c == '\'' || c == '"' || c == '|' || c == '/') {
        // 'a'b': the two strings equal.
        size_t m = s.find(c, 1);
        size_t f = m == string_view::npos ? m : s.find(c, m + 1);
        if (f == string_view::npos) {
            s = {};
            return false;
        }
        v = rendered(s.substr(1, m - 1)) == rendered(s.substr(m + 1, f - m - 1));
        s.remove_prefix(f + 1);
    } else {
        string_view w = word();
        v = w == "\\n(.g" || w == "\\n[.g]" || (!w.empty() && w[0] >= '1' && w[0] <= '9' &&
                                                 w.find_first_not_of("0123456789") == string_view::npos);
    }
    return neg ? !v : v;
}

int countbraces(string_view s)
{
    int d = 0;
    for (size_t i = 0; i + 1 < s.size(); i++)
        if (s[i] == '\\') {
            d += s[i + 1] == '{' ? 1 : s[i + 1] == '}' ? -1 : 0;
            i++;
        }
    return d;
}

// .if, .ie and .el: what follows the condition is a line of its own when
// it holds; a failing \{ block is skipped up to its \}.
void Parser::conditional(string_view name, string_view rest)
{
    bool v;
    if (name == "el") {
        v = !lastie;
    } else {
        v = condition(rest);
        if (name == "ie")
            lastie = v;
    }
    while (!rest.empty() && isblank_(rest[0]))
        rest.remove_prefix(1);
    if (!v) {
        int d = countbraces(rest);
        if (d > 0)
            skipdepth = d;
        return;
    }
    if (rest.substr(0, 2) == "\\{") {
        rest.remove_prefix(2);
        while (!rest.empty() && isblank_(rest[0]))
            rest.remove_prefix(1);
    }
    if (!rest.empty() && conddepth < 8) {
        conddepth++;
        line(rest);
        conddepth--;
    }
}

// Text of a man font macro: .B and .I join their words with blanks; the
// alternating ones (.BR, .IR ...) join them without.
string fonttext(string_view name, const std::vector<string> &args)
{
    bool alternating = name.size() == 2 && name != "SM" && name != "SB";
    string s;
    for (size_t i = 0; i < args.size(); i++) {
        if (i && !alternating)
            s += ' ';
        render(args[i].data(), args[i].data() + args[i].size(), s);
    }
    return s;
}

bool isfontmacro(string_view n)
{
    return n == "B" || n == "I" || n == "BR" || n == "BI" || n == "IB" || n == "IR" || n == "RB" ||
           n == "RI" || n == "SM" || n == "SB" || n == "CW" || n == "R";
}

void Parser::request(string_view name, string_view rest)
{
    if (name == "SH" || name == "Sh") {
        splitargs(rest, args);
        string s;
        for (size_t i = 0; i < args.size(); i++) {
            if (i)
                s += ' ';
            s += rendered(args[i]);
        }
        section(trim(s));
        return;
    }
    if (name == "de" || name == "de1" || name == "am" || name == "ig") {
        skipping = true;
        return;
    }
    if (name == "ds" || name == "ds1") {
        size_t i = 0;
        while (i < rest.size() && isblank_(rest[i]))
            i++;
        size_t ns = i;
        while (i < rest.size() && !isblank_(rest[i]))
            i++;
        string key(rest.substr(ns, i - ns));
        while (i < rest.size() && isblank_(rest[i]))
            i++;
        if (i < rest.size() && rest[i] == '"')
            i++;
        if (!key.empty())
            strings[key] = string(rest.substr(i));
        return;
    }
    if (name == "if" || name == "ie" || name == "el") {
        conditional(name, rest);
        return;
    }
    if (name == "nf" || name == "EX" || name == "Vb" || name == "Bd") {
        if (skipsection) {
            nofill = true;
            return;
        }
    }
    if (name == "fi" || name == "EE" || name == "Ve" || name == "Ed") {
        if (skipsection) {
            nofill = false;
            return;
        }
    }
    if (name == "Dd" || name == "Dt") {
        mdoc = true;
        return;
    }
    if (skipsection) {
        if (mdoc && name == "Nm" && pagename.empty()) {
            splitargs(rest, args);
            if (!args.empty())
                pagename = rendered(args[0]);
        }
        if (!synopsis)
            return;
        splitargs(rest, args);
        if (isfontmacro(name)) {
            syn(fonttext(name, args));
        } else if (name == "OP") {
            string t(1, '[');
            t += fonttext("B", args);
            t += ']';
            syn(t);
        } else if (mdoc && mdocmacro(name)) {
            args.insert(args.begin(), string(name));
            syn(mdocrender(args, pagename, smoff));
        }
        return;
    }
    if (name == "SS" || name == "Ss") {
        finish(false);
        nofill = false;
        st = ST_PARA;
        // A subsection may be named by an option and describe it.
        splitargs(rest, args);
        string t;
        for (size_t i = 0; i < args.size(); i++) {
            if (i)
                t += ' ';
            t += rendered(args[i]);
        }
        if (!trim(t).empty() && trim(t)[0] == '-')
            begintag(ST_BODY, string(trim(t)), false);
        return;
    }
    if (name == "TP") {
        finish(true);
        st = ST_TAG;
        return;
    }
    if (name == "TQ") {
        if (st == ST_BODY && body.empty()) {
            st = ST_TAG;
            moretag = true;
        }
        return;
    }
    if (name == "IP") {
        splitargs(rest, args);
        string t = args.empty() ? string() : string(trim(rendered(args[0])));
        if (t.empty()) {
            if (st == ST_BODY && !body.empty())
                bodydone = true;
            else if (st != ST_BODY)
                parabreak();
            return;
        }
        begintag(ST_BODY, std::move(t), false);
        return;
    }
    if (name == "It") {
        splitargs(rest, args);
        bool xo = !args.empty() && args.back() == "Xo";
        begintag(xo ? ST_XO : ST_BODY, mdocrender(args, pagename, smoff), false);
        return;
    }
    if (name == "Sm") {
        splitargs(rest, args);
        smoff = args.empty() ? !smoff : args[0] == "off";
        smjoin = smoff;
        return;
    }
    if (name == "Xc") {
        if (st == ST_XO)
            st = ST_BODY;
        return;
    }
    if (name == "PP" || name == "P" || name == "LP" || name == "sp" || name == "Pp" || name == "Lp" ||
        name == "HP" || name == "ti") {
        parabreak();
        return;
    }
    if (name == "RS") {
        if (st == ST_PPTAG) {
            st = ST_BODY;
            strict = false;  // indented text after it: the shape says it is a tag
            return;
        }
        if (st == ST_BODY) {
            if (!body.empty())
                bodydone = true;
            return;
        }
        return;
    }
    if (name == "RE") {
        if (st == ST_BODY && !body.empty())
            finish(false);
        return;
    }
    if (name == "nf" || name == "EX" || name == "Vb" || name == "Bd" || name == "TS") {
        if (st == ST_BODY && !body.empty())
            bodydone = true;
        else if (st == ST_PPTAG)
            finish(false);
        if (st != ST_BODY)
            st = ST_NONE;
        nofill = true;
        return;
    }
    if (name == "fi" || name == "EE" || name == "Ve" || name == "Ed" || name == "TE") {
        nofill = false;
        return;
    }
    if (name == "Bl") {
        if (st == ST_BODY && !body.empty())
            finish(false);
        else if (st == ST_BODY || st == ST_PPTAG)
            finish(false);
        st = ST_NONE;
        return;
    }
    if (name == "El") {
        finish(false);
        st = ST_PARA;
        return;
    }
    if (name == "br") {
        return;
    }
    if (isfontmacro(name)) {
        splitargs(rest, args);
        string t = fonttext(name, args);
        text(t);
        return;
    }
    if (mdoc) {
        if (const MdocMacro *m = mdocmacro(name)) {
            (void)m;
            splitargs(rest, args);
            std::vector<string> words;
            words.reserve(args.size() + 1);
            words.emplace_back(name);
            for (string &a : args)
                words.push_back(std::move(a));
            text(mdocrender(words, pagename, smoff));
        }
    }
}

void Parser::line(string_view l)
{
    if (skipdepth > 0) {
        skipdepth += countbraces(l);
        return;
    }
    if (skipping) {
        // The end of a definition: ".." (also written ".  .").
        if (!l.empty() && l[0] == '.') {
            string_view r = trim(l.substr(1));
            if (!r.empty() && r[0] == '.')
                skipping = false;
        }
        return;
    }
    if (!l.empty() && (l[0] == '.' || l[0] == '\'')) {
        size_t i = 1;
        while (i < l.size() && isblank_(l[i]))
            i++;
        size_t s = i;
        while (i < l.size() && !isblank_(l[i]))
            i++;
        string_view name = l.substr(s, i - s);
        if (name.empty() || name[0] == '\\')
            return;  // a comment or an empty request
        request(name, l.substr(i));
        return;
    }
    if (skipsection) {
        if (synopsis) {
            string plain;
            render(l.data(), l.data() + l.size(), plain);
            syn(plain);
        }
        return;
    }
    if (trim(l).empty()) {
        if (!nofill)
            parabreak();
        return;
    }
    string plain;
    render(l.data(), l.data() + l.size(), plain);
    text(plain);
}

}  // namespace

std::vector<ManOpt> manparse(const char *text, size_t len)
{
    Parser ps;
    pagestrings = &ps.strings;
    stringdepth = 0;
    stringbudget = 1 << 20;
    const char *p = text, *e = text + len;
    string joined;
    while (p < e) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', e - p));
        const char *le = nl ? nl : e;
        string_view l(p, le - p);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        // A backslash at the end of a line joins the next one to it.
        size_t bs = 0;
        while (bs < l.size() && l[l.size() - 1 - bs] == '\\')
            bs++;
        if (bs % 2 == 1) {
            joined.append(l.data(), l.size() - 1);
            p = nl ? nl + 1 : e;
            if (p < e)
                continue;
            l = joined;
        } else if (!joined.empty()) {
            joined.append(l);
            l = joined;
        }
        ps.line(l);
        if (l.data() == joined.data())
            joined.clear();
        p = nl ? nl + 1 : e;
    }
    ps.finish(false);
    if (ps.out.empty())
        ps.synopsisoptions();
    pagestrings = nullptr;
    return std::move(ps.out);
}

std::string manhint(const ManOpt &o, const ManName &n)
{
    if (n.arg == MANARG_NONE)
        return {};
    string h;
    if (n.arg == MANARG_OPTIONAL)
        h += '[';
    if (n.sep)
        h += n.sep;
    h += o.argname;
    if (n.arg == MANARG_OPTIONAL)
        h += ']';
    return h;
}

bool manoptiontag(std::string_view tag, ManOpt &o) { return parsetag(tag, true, o); }

std::string mansentence(const std::string &body) { return firstsentence(body); }
