// Colours of the command line, from the shell's own lexer: the line is cut
// into tokens exactly as the shell will read it (quotes, nested
// substitutions, here-documents, continuation lines), each word is given a
// class by its place (a command word by what the name is, an argument, a
// redirection's target) and its inside by what it holds; a substitution's
// text is lexed again the same way.  Words that name files and commands
// not yet known are asked of the file system through fscheck.cpp, within a
// budget; what is not answered in time keeps its lexical class.
#include "ked/ked.h"
#include "builtins/builtins.h"
#include "lang/lang.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Substitutions nested deeper than this are painted as plain text.
constexpr int MAXDEPTH = 24;

// One token of a lexer run: its code, where it lies in the metafied line,
// whether it stood where a command may, and for a word its text as the
// lexer made it (tokens and quote marks in it).
struct Tok {
    int tok;
    int b, e;
    bool cmdpos;
    std::string word;
};
// A here-document's body, read by the painter, not the lexer.
constexpr int TOK_HEREDOC = -1, TOK_HEREDOCQ = -2;

// What a word is asked of the file system for.
enum : int { ASK_ARG, ASK_READ, ASK_CMD, ASK_CMDPATH };
struct Ask {
    int b, e;
    int why;
    int kind;
    std::string arg;
};

struct Painter {
    const char *m;  // the line, metafied: what the lexer reads
    int mlen;
    std::vector<unsigned char> cls;
    int depth;
    int checks;  // HLC_ bits
    std::vector<Ask> asks;
    // The word ending here is still being typed: it is not asked about
    // (-1: none); and a question was held back for it.
    int defer;
    bool deferred;
};
Painter *pt;

// The last line lexed, its classes before the file system's answers and
// its questions: when only the answers have changed, it is not lexed
// again.
struct Lexed {
    std::string m;
    int checks;
    std::string state;
    std::vector<unsigned char> cls;
    std::vector<Ask> asks;
};
constinit Lexed lexed{};

// What else the classes depend on: the options the lexer and the painter
// follow, the names the shell knows, where it is.
std::string lexstatekey()
{
    static constexpr int optnums[] = {INTERACTIVECOMMENTS, BANGHIST, EXTENDEDGLOB, RCQUOTES, AUTOCD,
                                      KSHGLOB, IGNOREBRACES, CSHJUNKIEQUOTES, SHORTLOOPS};
    std::string k;
    for (int o : optnums)
        k += char('0' + opts[o]);
    k += char(bangchar);
    k += char(hashchar);
    k += char(hatchar);
    for (HashTable *ht : {aliastab, shfunctab, builtintab, cmdnamtab, reswdtab})
        k += std::to_string(ht ? ht->ct : -1) + ",";
    k += std::to_string(reinterpret_cast<uintptr_t>(path)) + ",";
    k += pwd ? pwd : "";
    k += '\0';
    if (const char *h = getsparam("HOME"))
        k += h;
    return k;
}

void paint(int b, int e, unsigned char c)
{
    if (b < 0)
        b = 0;
    if (e > pt->mlen)
        e = pt->mlen;
    for (int i = b; i < e; i++)
        pt->cls[size_t(i)] = c;
}

// Everything from an opening that is never closed is an error.
void unclosed(int b) { paint(b, pt->mlen, HL_ERROR); }

unsigned char at(int i) { return i < pt->mlen ? static_cast<unsigned char>(pt->m[i]) : 0; }

bool identchar(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The word as plain text when nothing in it expands (quotes removed), or
// false.  A leading ~ or ~/ is the home directory.  A name looked up as a
// command may hold pattern characters, taken as they are (the command [).
bool plainword(const std::string &w, std::string *out, bool patterns = false)
{
    out->clear();
    size_t i = 0;
    if (!w.empty() && static_cast<unsigned char>(w[0]) == TK_TILDE) {
        if (w.size() > 1 && w[1] != '/')
            return false;
        const char *home = getsparam("HOME");
        if (!home)
            return false;
        *out = home;
        i = 1;
    }
    for (; i < w.size(); i++) {
        unsigned char c = static_cast<unsigned char>(w[i]);
        if (inull(c))
            continue;
        if (itok(c)) {
            if (!patterns || !strchr("*?[]#^~()|", tokchar(c)))
                return false;
            c = static_cast<unsigned char>(tokchar(c));
        }
        *out += char(c);
    }
    return true;
}

std::vector<Tok> gather(int b, int e);
int painttoks(std::vector<Tok> &toks, bool sub);
int scandollar(int i, bool indq);
int scanbackquote(int i);

// A substitution's text from start: lexed and painted; the offset of the
// ) that closes it, or -1 when nothing does.
int sublex(int start)
{
    if (pt->depth >= MAXDEPTH) {
        int d = 0;
        for (int i = start; i < pt->mlen; i++) {
            if (at(i) == '(')
                d++;
            else if (at(i) == ')' && !d--)
                return i;
        }
        return -1;
    }
    pt->depth++;
    std::vector<Tok> toks = gather(start, pt->mlen);
    int close = painttoks(toks, true);
    pt->depth--;
    return close;
}

// History expansion at i (the history character): its end, or i when
// the character is taken as it is.
int historyref(int i)
{
    if (!isset(BANGHIST) || at(i) != bangchar)
        return i;
    unsigned char n = at(i + 1);
    if (!n || n == ' ' || n == '\t' || n == '\n' || n == '=' || n == '(' || (n == '"' && !isset(CSHJUNKIEQUOTES)))
        return i;
    int j = i + 1;
    if (n == bangchar || n == '$' || n == '^' || n == '*' || n == '#') {
        j++;
    } else if (n == '{') {
        while (j < pt->mlen && at(j) != '}')
            j++;
        if (j < pt->mlen)
            j++;
    } else if (n == '?') {
        j++;
        while (j < pt->mlen && at(j) != '?' && at(j) != '\n')
            j++;
        if (at(j) == '?')
            j++;
    } else {
        if (n == '-')
            j++;
        while (j < pt->mlen && !strchr(" \t\n;&|<>()'\"`:$", at(j)))
            j++;
    }
    // Word designators and modifiers.
    while (at(j) == ':' && at(j + 1) && !strchr(" \t\n;&|", at(j + 1))) {
        j += 2;
        if (at(j - 1) == 's' || at(j - 1) == 'g') {
            unsigned char d = at(j - 1) == 'g' ? at(j++) : at(j - 1);
            if (d == 's' && at(j)) {
                unsigned char delim = at(j++);
                for (int k = 0; k < 2 && j < pt->mlen; k++) {
                    while (j < pt->mlen && at(j) != delim && at(j) != '\n')
                        j++;
                    if (at(j) == delim)
                        j++;
                }
            }
        }
    }
    return j;
}

// Inside double quotes from i (after the quote): the offset of the
// closing quote, or -1.
int scandq(int i, unsigned char base)
{
    while (i < pt->mlen) {
        unsigned char c = at(i);
        if (c == '"')
            return i;
        if (c == '\\') {
            paint(i, i + 2, base);
            i += 2;
        } else if (c == '$') {
            int j = scandollar(i, true);
            if (j < 0)
                return -2;
            i = j;
        } else if (c == '`') {
            int j = scanbackquote(i);
            if (j < 0)
                return -2;
            i = j;
        } else if (c == bangchar && historyref(i) > i) {
            int j = historyref(i);
            paint(i, j, HL_HISTORY);
            i = j;
        } else {
            paint(i, i + 1, base);
            i++;
        }
    }
    return -1;
}

// From i (after an opening that nests with open and close, up to the
// close at depth 0); quotes are passed over.  Its offset, or -1.
int matching(int i, unsigned char open, unsigned char close)
{
    int d = 0;
    while (i < pt->mlen) {
        unsigned char c = at(i);
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '\'') {
            while (++i < pt->mlen && at(i) != '\'') {
            }
        } else if (c == '"') {
            while (++i < pt->mlen && at(i) != '"')
                if (at(i) == '\\')
                    i++;
        } else if (c == open) {
            d++;
        } else if (c == close && !d--) {
            return i;
        }
        i++;
    }
    return -1;
}

// Parameters and substitutions inside arithmetic or a ${...}, painted
// over the class the whole has; quotes in it too.
void scaninside(int i, int e)
{
    while (i < e) {
        unsigned char c = at(i);
        if (c == '$') {
            int j = scandollar(i, false);
            i = j < 0 ? e : j;
        } else if (c == '`') {
            int j = scanbackquote(i);
            i = j < 0 ? e : j;
        } else if (c == '\'' ) {
            int q = i + 1;
            while (q < e && at(q) != '\'')
                q++;
            paint(i, q + 1, HL_SINGLE);
            i = q + 1;
        } else if (c == '"') {
            paint(i, i + 1, HL_DOUBLE);
            int q = scandq(i + 1, HL_DOUBLE);
            if (q < 0)
                return;
            paint(q, q + 1, HL_DOUBLE);
            i = q + 1;
        } else if (c == '\\') {
            i += 2;
        } else {
            i++;
        }
    }
}

// A $ construct at i: painted; the offset after it, or -1 when it is not
// closed (painted as an error to the end).
int scandollar(int i, bool indq)
{
    unsigned char n = at(i + 1);
    if (n == '\'' && !indq) {
        int j = i + 2;
        while (j < pt->mlen && at(j) != '\'')
            j += at(j) == '\\' ? 2 : 1;
        if (j >= pt->mlen) {
            unclosed(i);
            return -1;
        }
        paint(i, j + 1, HL_DOLLAR);
        return j + 1;
    }
    if (n == '"' && !indq) {
        paint(i, i + 2, HL_DOUBLE);
        int q = scandq(i + 2, HL_DOUBLE);
        if (q < 0) {
            unclosed(i);
            return -1;
        }
        paint(q, q + 1, HL_DOUBLE);
        return q + 1;
    }
    if (n == '(' && at(i + 2) == '(') {
        // Arithmetic when the parentheses close as a pair, else a command
        // substitution that begins with a subshell.
        int close = matching(i + 3, '(', ')');
        if (close >= 0 && at(close + 1) == ')') {
            paint(i, close + 2, HL_ARITH);
            scaninside(i + 3, close);
            return close + 2;
        }
        if (close < 0 && matching(i + 2, '(', ')') < 0) {
            unclosed(i);
            return -1;
        }
    }
    if (n == '(') {
        paint(i, i + 2, HL_SUBST);
        int close = sublex(i + 2);
        if (close < 0) {
            unclosed(i);
            return -1;
        }
        paint(close, close + 1, HL_SUBST);
        return close + 1;
    }
    if (n == '[') {
        int close = matching(i + 2, '[', ']');
        if (close < 0) {
            unclosed(i);
            return -1;
        }
        paint(i, close + 1, HL_ARITH);
        scaninside(i + 2, close);
        return close + 1;
    }
    if (n == '{') {
        int close = matching(i + 2, '{', '}');
        if (close < 0) {
            unclosed(i);
            return -1;
        }
        paint(i, close + 1, HL_PARAM);
        int name = i + 2;
        while (name < close && identchar(at(name)))
            name++;
        scaninside(name, close);
        return close + 1;
    }
    int j = i + 1;
    if (identchar(n) && !(n >= '0' && n <= '9')) {
        while (identchar(at(j)))
            j++;
        // A subscript belongs to the parameter.
        if (at(j) == '[') {
            int close = matching(j + 1, '[', ']');
            if (close >= 0) {
                paint(i, close + 1, HL_PARAM);
                scaninside(j + 1, close);
                return close + 1;
            }
        }
    } else if ((n >= '0' && n <= '9') || (n && strchr("?#$!*@-_", n))) {
        j++;
    } else {
        return i + 1;
    }
    paint(i, j, HL_PARAM);
    return j;
}

int scanbackquote(int i)
{
    int j = i + 1;
    while (j < pt->mlen && at(j) != '`')
        j += at(j) == '\\' ? 2 : 1;
    if (j >= pt->mlen) {
        unclosed(i);
        return -1;
    }
    paint(i, i + 1, HL_SUBST);
    paint(j, j + 1, HL_SUBST);
    if (j > i + 1 && pt->depth < MAXDEPTH) {
        pt->depth++;
        std::vector<Tok> toks = gather(i + 1, j);
        painttoks(toks, false);
        pt->depth--;
    }
    return j + 1;
}

// A process substitution at i (its opening character and a parenthesis).
int scanprocsubst(int i)
{
    paint(i, i + 2, HL_PROCSUBST);
    int close = sublex(i + 2);
    if (close < 0) {
        unclosed(i);
        return -1;
    }
    paint(close, close + 1, HL_PROCSUBST);
    return close + 1;
}

// The inside of the word m[b, e); false when it holds something never
// closed (then painted as an error to the end of the line).
bool scanword(int b, int e)
{
    bool extglob = isset(EXTENDEDGLOB);
    for (int i = b; i < e;) {
        unsigned char c = at(i);
        if (c == METACHAR) {
            i += 2;
            continue;
        }
        switch (c) {
        case '\\':
            i += 2;
            continue;
        case '\'': {
            int q = i + 1;
            // With rcquotes a doubled quote stands for one.
            while (q < pt->mlen && (at(q) != '\'' || (isset(RCQUOTES) && at(q + 1) == '\'' && ++q)))
                q++;
            if (q >= pt->mlen) {
                unclosed(i);
                return false;
            }
            paint(i, q + 1, HL_SINGLE);
            i = q + 1;
            continue;
        }
        case '"': {
            paint(i, i + 1, HL_DOUBLE);
            int q = scandq(i + 1, HL_DOUBLE);
            // (Something never closed inside is an error from here.)
            if (q < 0) {
                unclosed(i);
                return false;
            }
            paint(q, q + 1, HL_DOUBLE);
            i = q + 1;
            continue;
        }
        case '$': {
            int j = scandollar(i, false);
            if (j < 0)
                return false;
            i = j;
            continue;
        }
        case '`': {
            int j = scanbackquote(i);
            if (j < 0)
                return false;
            i = j;
            continue;
        }
        case '<':
        case '>':
            if (at(i + 1) == '(') {
                int j = scanprocsubst(i);
                if (j < 0)
                    return false;
                i = j;
                continue;
            }
            if (c == '<') {
                // A numeric range <n-m>.
                int j = i + 1;
                while (at(j) >= '0' && at(j) <= '9')
                    j++;
                if (at(j) == '-') {
                    j++;
                    while (at(j) >= '0' && at(j) <= '9')
                        j++;
                    if (at(j) == '>') {
                        paint(i, j + 1, HL_GLOB);
                        i = j + 1;
                        continue;
                    }
                }
            }
            break;
        case '=':
            if (i == b && at(i + 1) == '(') {
                int j = scanprocsubst(i);
                if (j < 0)
                    return false;
                i = j;
                continue;
            }
            break;
        case '*':
        case '?':
            paint(i, i + 1, HL_GLOB);
            break;
        case '[': {
            int j = i + 1;
            if (at(j) == '!' || at(j) == '^')
                j++;
            if (at(j) == ']')
                j++;
            while (j < e && at(j) != ']')
                j++;
            if (j < e) {
                paint(i, j + 1, HL_GLOB);
                i = j + 1;
                continue;
            }
            break;
        }
        case '(':
        case ')':
        case '|':
            paint(i, i + 1, HL_GLOB);
            break;
        case '#':
        case '^':
        case '~':
            if (extglob && i > b)
                paint(i, i + 1, HL_GLOB);
            else if (extglob && c == '^')
                paint(i, i + 1, HL_GLOB);
            break;
        default:
            if (c == bangchar) {
                int j = historyref(i);
                if (j > i) {
                    paint(i, j, HL_HISTORY);
                    i = j;
                    continue;
                }
            }
            break;
        }
        i++;
    }
    return true;
}

// ---- the words' places ----

// The class of a command name that is known without the file system:
// HL_NONE when only the file system can tell.
int commandclass(const std::string &name)
{
    const char *n = name.c_str();
    if (findreswd(n, name.size()))
        return HL_RESERVED;
    if (aliastab && aliastab->getnode(aliastab, n))
        return HL_ALIAS;
    if (shfunctab && shfunctab->getnode(shfunctab, n))
        return HL_FUNCTION;
    if (builtintab) {
        if (HashNode *bn = builtintab->getnode(builtintab, n))
            return (bn->flags & BI_PRECMD) ? HL_PRECOMMAND : HL_BUILTIN;
    }
    if (!strchr(n, '/') && cmdnamtab && cmdnamtab->getnode(cmdnamtab, n))
        return HL_COMMAND;
    return HL_NONE;
}


void ask(int b, int e, int why, int kind, std::string arg)
{
    if (!(pt->checks & (why == ASK_CMD || why == ASK_CMDPATH ? HLC_COMMANDS : HLC_PATHS)))
        return;
    pt->asks.push_back({b, e, why, kind, std::move(arg)});
}

// A command word that only the file system can place.
void askcommand(int b, int e, const std::string &name)
{
    if (strchr(name.c_str(), '/')) {
        ask(b, e, ASK_CMDPATH, FS_PATH, abspath(name));
        return;
    }
    std::string arg = name;
    arg += '\0';
    for (char **p = path; p && *p; p++) {
        std::string d = unmeta(*p);
        arg += abspath(d.empty() ? "." : d);
        arg += '\0';
    }
    ask(b, e, ASK_CMD, FS_COMMAND, arg);
}

bool isredir(int tok) { return tok >= LX_GT && tok <= LX_TLT; }

bool isseparator(int tok)
{
    return tok == LX_SEPER || tok == LX_AMP || tok == LX_BAR || tok == LX_BARAMP || tok == LX_OROR ||
           tok == LX_ANDAND || tok == LX_AMPBAR || tok == LX_DSEMI || tok == LX_SEMIAMP;
}

bool isreserved(int tok) { return tok == LX_DRBRACK || (tok >= LX_BANG && tok <= LX_WHILE); }

// Lex m[b, e) and gather its tokens.  Here-document bodies are taken out
// of the input as the shell does at the end of their line, and become
// tokens of their own.
std::vector<Tok> gather(int b, int e)
{
    std::vector<Tok> toks;
    int len = e - b;
    char *copy = static_cast<char *>(qhalloc(size_t(len) + 2));
    memcpy(copy, pt->m + b, size_t(len));
    copy[len] = ' ';
    copy[len + 1] = '\0';
    int total = len + 1;
    struct Pending {
        std::string delim;
        bool strip, quoted;
    };
    std::vector<Pending> hdocs;
    bool wantdelim = false, strip = false;
    LexGuard lg;
    NoErrsGuard ng(1);
    SaveGuard err(errflag);
    lexstate.noaliases = 1;
    inpush(copy, 0, nullptr);
    strinbeg(0);
    lexstate.nocomments = !isset(INTERACTIVECOMMENTS);
    const int &tok = lexstate.tok;
    for (int guard = 0; guard < 100000; guard++) {
        if (lexstate.incond)
            lexstate.incond = 1 + (tok != LX_DLBRACK && tok != LX_LPAREN && tok != LX_OROR && tok != LX_ANDAND &&
                                   tok != LX_BANG);
        bool wascmd = lexstate.incmdpos && (!lexstate.incond || lexstate.incond == 1);
        ctxtlex();
        if (tok == LX_EOF)
            break;
        Tok t;
        t.tok = tok;
        t.b = b + total - wordbeg - 1;
        t.e = b + total - inseg.total;
        if (t.e > e)
            t.e = e;
        if (t.b < b)
            t.b = b;
        t.cmdpos = wascmd;
        if (lexstate.tokstr && (tok == LX_WORD || tok == LX_ASSIGN || tok == LX_ARRAYASSIGN || tok == LX_ERROR ||
                                tok == LX_DLPAREN))
            t.word = lexstate.tokstr;
        if (tok == LX_ERROR && t.word.empty())
            t.b = t.e;
        toks.push_back(t);
        if (tok == LX_ERROR)
            break;
        if (wantdelim && tok == LX_WORD) {
            std::string d;
            bool q = false;
            for (char ch : t.word) {
                unsigned char u = static_cast<unsigned char>(ch);
                if (inull(u))
                    q = true;
                else
                    d += itok(u) ? tokchar(u) : char(u);
            }
            hdocs.push_back({d, strip, q});
        }
        wantdelim = tok == LX_DLT || tok == LX_DLTDASH;
        strip = tok == LX_DLTDASH;
        // At the end of a line the bodies of its here-documents follow.
        if (tok == LX_SEPER && !hdocs.empty() && t.e > t.b && pt->m[t.e - 1] == '\n') {
            int pos = t.e;
            for (const Pending &h : hdocs) {
                int start = pos;
                for (;;) {
                    int eol = pos;
                    while (eol < e && pt->m[eol] != '\n')
                        eol++;
                    int s = pos;
                    if (h.strip)
                        while (s < eol && pt->m[s] == '\t')
                            s++;
                    bool last = std::string(pt->m + s, size_t(eol - s)) == h.delim;
                    pos = eol < e ? eol + 1 : e;
                    if (last || eol >= e)
                        break;
                }
                toks.push_back({h.quoted ? TOK_HEREDOCQ : TOK_HEREDOC, start, pos, false, std::string()});
            }
            hdocs.clear();
            int skip = pos - t.e;
            if (skip > 0 && skip <= inseg.left) {
                inseg.pos += skip;
                inseg.left -= skip;
                inseg.total -= skip;
            }
        }
    }
    strinend();
    inpop();
    return toks;
}

enum : int { CASE_SUBJECT, CASE_IN, CASE_PATTERN, CASE_BODY };

// Paint a run of tokens.  With sub, the run is a substitution's text: it
// ends at the ) that closes nothing, whose offset comes back (-1: none).
int painttoks(std::vector<Tok> &toks, bool sub)
{
    std::vector<int> opens;   // unclosed ( and [[, their offsets
    std::vector<int> cases;   // the case statements open, innermost last
    // 1 the variable next, 2 "in" or ( may come, 3 the list, 4 the list in ( ).
    int forstate = 0;
    bool cmdnext = false;     // after a precommand modifier
    int redir = -1;           // the redirection whose target comes next
    bool fname = false;       // after "function"
    int lastcmd = -1;         // the last command word (token index)
    bool inarray = false;
    bool dashdash = false;    // -- ended the options
    int repeatcount = 0;      // after "repeat": its count comes next
    int done = toks.empty() ? 0 : toks.front().b;
    for (size_t k = 0; k < toks.size(); k++) {
        Tok &t = toks[k];
        int tk = t.tok;
        // What an enclosing construct painted here gives way.
        paint(done, t.e, HL_NONE);
        done = t.e;
        if (tk == TOK_HEREDOC || tk == TOK_HEREDOCQ) {
            paint(t.b, t.e, HL_HEREDOC);
            for (int i = t.b; tk == TOK_HEREDOC && i < t.e; i++) {
                if (at(i) == '\\') {
                    i++;
                } else if (at(i) == '$') {
                    int j = scandollar(i, true);
                    if (j < 0)
                        break;
                    i = j - 1;
                }
            }
            continue;
        }
        bool isword = tk == LX_WORD || tk == LX_ASSIGN || tk == LX_ARRAYASSIGN || (tk == LX_ERROR && t.e > t.b);
        if (!isword)
            fname = false;
        if (isseparator(tk)) {
            if (tk == LX_SEPER && at(t.b) == hashchar) {
                int end = t.e;
                if (end > t.b && at(end - 1) == '\n')
                    end--;
                paint(t.b, end, HL_COMMENT);
            }
            if ((tk == LX_DSEMI || tk == LX_SEMIAMP) && !cases.empty())
                cases.back() = CASE_PATTERN;
            forstate = 0;
            cmdnext = false;
            redir = -1;
            dashdash = false;
            continue;
        }
        if (isredir(tk) || tk == LX_AMPGT || tk == LX_GTAMPBAR || tk == LX_DGTAMP || tk == LX_DGTAMPBAR) {
            paint(t.b, t.e, HL_REDIR);
            redir = tk;
            continue;
        }
        if (tk == LX_DRPAREN) {
            paint(t.b, t.e, HL_ARITH);
            continue;
        }
        if (tk == LX_DLPAREN) {
            paint(t.b, t.e, HL_ARITH);
            scaninside(t.b + 2, t.e - 2 > t.b + 2 ? t.e - 2 : t.b + 2);
            continue;
        }
        if (tk == LX_EMPTYPARENS) {
            if (lastcmd >= 0 && size_t(lastcmd) + 1 == k)
                paint(toks[size_t(lastcmd)].b, toks[size_t(lastcmd)].e, HL_FUNCTION);
            continue;
        }
        if (tk == LX_LPAREN) {
            if (!cases.empty() && cases.back() == CASE_PATTERN)
                continue;
            if (forstate == 2) {
                forstate = 4;
                continue;
            }
            opens.push_back(t.b);
            continue;
        }
        if (tk == LX_RPAREN) {
            if (!cases.empty() && cases.back() == CASE_PATTERN) {
                cases.back() = CASE_BODY;
                cmdnext = true;
                continue;
            }
            // The short forms: for x (list) command.
            if (forstate == 4) {
                forstate = 0;
                cmdnext = true;
                continue;
            }
            if (inarray) {
                inarray = false;
                continue;
            }
            if (opens.empty()) {
                if (sub)
                    return t.b;
                paint(t.b, t.e, HL_ERROR);
                continue;
            }
            opens.pop_back();
            continue;
        }
        if (isreserved(tk)) {
            paint(t.b, t.e, HL_RESERVED);
            if (tk == LX_FOR || tk == LX_FOREACH || tk == LX_SELECT)
                forstate = 1;
            else if (tk == LX_CASE)
                cases.push_back(CASE_SUBJECT);
            else if (tk == LX_ESAC && !cases.empty())
                cases.pop_back();
            else if (tk == LX_FUNCTION)
                fname = true;
            else if (tk == LX_REPEAT)
                repeatcount = 1;
            else if (tk == LX_DLBRACK)
                opens.push_back(t.b);
            else if (tk == LX_DRBRACK && !opens.empty())
                opens.pop_back();
            cmdnext = false;
            continue;
        }
        if (!isword)
            continue;
        std::string plain;
        bool isplain = plainword(t.word, &plain) && tk != LX_ERROR;
        if (redir >= 0) {
            bool ok = scanword(t.b, t.e);
            // A file read from must be there; a descriptor to duplicate is
            // no file.
            bool dup = redir == LX_GTAMP || redir == LX_LTAMP;
            if (ok && isplain && !plain.empty() && !dup && redir != LX_DLT && redir != LX_DLTDASH &&
                redir != LX_TLT)
                ask(t.b, t.e, redir == LX_LT ? ASK_READ : ASK_ARG, FS_PATH, abspath(plain));
            redir = -1;
            continue;
        }
        if (!cases.empty() && cases.back() != CASE_BODY) {
            int &st = cases.back();
            if (st == CASE_SUBJECT) {
                scanword(t.b, t.e);
                st = CASE_IN;
            } else if (isplain && plain == "esac") {
                paint(t.b, t.e, HL_RESERVED);
                cases.pop_back();
            } else if (st == CASE_IN && isplain && plain == "in") {
                paint(t.b, t.e, HL_RESERVED);
                st = CASE_PATTERN;
            } else if (t.e - t.b > 1 && at(t.b) == '(' && at(t.e - 1) == ')') {
                // (pattern): the lexer reads it as one word; the
                // parentheses are the pattern's brackets, and its commands
                // follow.
                scanword(t.b + 1, t.e - 1);
                st = CASE_BODY;
                cmdnext = true;
            } else {
                scanword(t.b, t.e);
            }
            continue;
        }
        if (forstate == 1) {
            forstate = 2;
            continue;
        }
        if (forstate == 2 && isplain && plain == "in") {
            paint(t.b, t.e, HL_RESERVED);
            forstate = 3;
            continue;
        }
        if (forstate) {
            if (forstate == 2)
                forstate = 3;
            scanword(t.b, t.e);
            continue;
        }
        if (fname) {
            if (t.e - t.b == 1 && at(t.b) == '{') {
                paint(t.b, t.e, HL_RESERVED);
                fname = false;
                cmdnext = true;
            } else {
                paint(t.b, t.e, HL_FUNCTION);
            }
            continue;
        }
        if (repeatcount) {
            repeatcount = 0;
            scanword(t.b, t.e);
            cmdnext = true;
            continue;
        }
        if (tk == LX_ASSIGN || tk == LX_ARRAYASSIGN) {
            int eq = t.b;
            while (eq < t.e && at(eq) != '=')
                eq++;
            if (at(eq) == '=')
                eq++;
            paint(t.b, eq, HL_ASSIGN);
            if (tk == LX_ARRAYASSIGN)
                inarray = true;
            else
                scanword(eq, t.e);
            continue;
        }
        // ^old^new at the start of the line: a quick history substitution.
        if (!sub && pt->depth == 0 && t.b == 0 && at(0) == hatchar && isset(BANGHIST)) {
            paint(t.b, t.e, HL_HISTORY);
            continue;
        }
        bool incond = !opens.empty() && at(opens.back()) == '[';
        if ((t.cmdpos || cmdnext) && !incond && !inarray) {
            if (cmdnext && plain.size() > 1 && plain[0] == '-') {
                paint(t.b, t.e, HL_OPTION);
                continue;
            }
            std::string name;
            bool named = tk != LX_ERROR && plainword(t.word, &name, true);
            int c = named ? commandclass(name) : HL_NONE;
            if (c == HL_NONE && named && !name.empty())
                askcommand(t.b, t.e, name);
            paint(t.b, t.e, static_cast<unsigned char>(c));
            scanword(t.b, t.e);
            cmdnext = c == HL_PRECOMMAND;
            dashdash = false;
            lastcmd = int(k);
            continue;
        }
        if (t.e - t.b > 1 && at(t.b) == '-' && !dashdash) {
            paint(t.b, t.e, HL_OPTION);
            scanword(t.b, t.e);
            // -- ends the options.
            dashdash = t.e - t.b == 2 && at(t.b + 1) == '-';
            continue;
        }
        if (scanword(t.b, t.e) && isplain && !plain.empty())
            ask(t.b, t.e, ASK_ARG, FS_PATH, abspath(plain));
    }
    if (sub)
        return -1;
    if (!opens.empty())
        unclosed(opens.front());
    return -1;
}

// The answers the file system gave in time; false when some did not come.
bool applyasks()
{
    FsAnswer r;
    for (const Ask &a : pt->asks)
        if (a.e != pt->defer)
            fsask(a.kind, a.arg, &r);
    fswait();
    bool all = true;
    for (const Ask &a : pt->asks) {
        if (a.e == pt->defer) {
            pt->deferred = true;
            continue;
        }
        int ans = fsask(a.kind, a.arg, &r);
        if (ans == FSA_UNKNOWN) {
            all = false;
            continue;
        }
        switch (a.why) {
        case ASK_ARG:
        case ASK_READ:
            if (ans == FSA_MISSING && a.why == ASK_READ)
                paint(a.b, a.e, HL_ERROR);
            else if (ans != FSA_MISSING)
                for (int i = a.b; i < a.e; i++)
                    if (pt->cls[size_t(i)] != HL_ERROR)
                        pt->cls[size_t(i)] |= HL_PATH;
            break;
        case ASK_CMD:
        case ASK_CMDPATH: {
            bool found = ans == FSA_EXEC || (ans == FSA_DIR && isset(AUTOCD));
            for (int i = a.b; i < a.e; i++)
                if (pt->cls[size_t(i)] == HL_NONE)
                    pt->cls[size_t(i)] = found ? HL_COMMAND : HL_UNKNOWN;
            break;
        }
        }
    }
    return all;
}

}  // namespace

std::string abspath(const std::string &p)
{
    if (!p.empty() && p[0] == '/')
        return p;
    std::string r = pwd ? unmeta(pwd) : ".";
    if (r.empty() || r.back() != '/')
        r += '/';
    return r + p;
}

bool highlightclasses(const unsigned char *s, int len, unsigned char *cls, int checks, int budgetms, int cursor,
                      bool *deferred)
{
    HeapGuard hg;
    char *m = metafy(reinterpret_cast<char *>(const_cast<unsigned char *>(s)), len, META_HEAPDUP);
    Painter p{m, int(strlen(m)), {}, 0, checks, {}, -1, false};
    if (cursor >= 0) {
        // The cursor's offset in the metafied line.
        p.defer = 0;
        for (int r = 0; r < cursor && p.defer < p.mlen; r++)
            p.defer += m[p.defer] == char(METACHAR) ? 2 : 1;
    }
    p.cls.assign(size_t(p.mlen), HL_NONE);
    SaveGuard save(pt, &p);
    if (checks)
        fsbegin(budgetms);
    std::string state = lexstatekey();
    if (lexed.m == m && lexed.checks == checks && lexed.state == state) {
        p.cls = lexed.cls;
        p.asks = lexed.asks;
    } else {
        std::vector<Tok> toks = gather(0, p.mlen);
        painttoks(toks, false);
        lexed = {m, checks, state, p.cls, p.asks};
    }
    bool all = !checks || applyasks();
    // Back to the bytes of the line: a metafied pair is one byte.
    for (int i = 0, r = 0; i < p.mlen && r < len; i++, r++) {
        cls[r] = p.cls[size_t(i)];
        if (m[i] == char(METACHAR))
            i++;
    }
    if (deferred)
        *deferred = p.deferred;
    return all;
}

void highlightreset() { lexed = Lexed{}; }

int firstcommand(const char *text, std::string *cmd, std::string *arg)
{
    HeapGuard hg;
    cmd->clear();
    arg->clear();
    Painter p{text, int(strlen(text)), {}, 0, 0, {}, -1, false};
    p.cls.assign(size_t(p.mlen), HL_NONE);
    SaveGuard save(pt, &p);
    std::vector<Tok> toks = gather(0, p.mlen);
    bool cmdnext = false, got = false;
    for (const Tok &t : toks) {
        if (!got && (isreserved(t.tok) || t.tok == LX_LPAREN || t.tok == LX_DLPAREN))
            return FC_NONE;
        if (t.tok == LX_ASSIGN && !got)
            continue;
        if (t.tok != LX_WORD)
            return got ? FC_NOARG : FC_NONE;
        std::string plain;
        bool isplain = plainword(t.word, &plain);
        if (got) {
            if (!isplain)
                return FC_OTHERARG;
            *arg = plain;
            return FC_ARG;
        }
        if (!isplain || (!t.cmdpos && !cmdnext))
            return FC_NONE;
        if (cmdnext && plain.size() > 1 && plain[0] == '-')
            continue;
        *cmd = plain;
        cmdnext = commandclass(plain) == HL_PRECOMMAND;
        got = !cmdnext;
    }
    return got ? FC_NOARG : FC_NONE;
}

int commandlookup(const std::string &name)
{
    if (commandclass(name) != HL_NONE)
        return FSA_EXEC;
    FsAnswer a;
    if (strchr(name.c_str(), '/')) {
        int r = fsask(FS_PATH, abspath(name), &a);
        return r == FSA_DIR && isset(AUTOCD) ? FSA_EXEC : r == FSA_EXEC || r == FSA_UNKNOWN ? r : FSA_MISSING;
    }
    std::string arg = name;
    arg += '\0';
    for (char **p = path; p && *p; p++) {
        std::string d = unmeta(*p);
        arg += abspath(d.empty() ? "." : d);
        arg += '\0';
    }
    return fsask(FS_COMMAND, arg, &a);
}
