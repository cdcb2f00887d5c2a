// The targets of a makefile, read from its text and the files it includes.
// Make is never run to list them, and nothing a makefile says is carried
// out: reading a makefile with make can run any command it names.  Plain
// variables defined in the files are expanded in target and include
// names; a name that needs a function ($(shell ...), $(wildcard ...)) is
// left out.
#include "complete/complete.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using std::string;
using std::string_view;

constexpr int MAXDEPTH = 16;   // nested includes
constexpr int MAXEXPAND = 32;  // nested variable references
// References followed and bytes made for one name: variables that each
// name another twice grow without bound.
constexpr int MAXREFS = 10000;
constexpr size_t MAXNAME = 1 << 16;
constexpr size_t MAXFILE = 16 << 20;
constexpr size_t MAXFILES = 256;  // makefiles read for one Tab

struct MakeRead {
    string dir;  // where make would run: include names are relative to it
    std::unordered_map<string, string> vars;
    std::unordered_set<string> unknowable;  // set by a shell assignment (!=)
    std::vector<string> targets;
    std::unordered_set<string> seen;
    std::unordered_set<string> files;  // read already
};

bool blank(char c) { return c == ' ' || c == '\t'; }

string_view trim(string_view s)
{
    while (!s.empty() && (blank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}


// The end of a $(...) or ${...} reference starting at s[i] (the opening
// bracket), nesting counted; npos when it is not closed.
size_t refend(string_view s, size_t i)
{
    char open = s[i], close = open == '(' ? ')' : '}';
    int depth = 0;
    for (size_t k = i; k < s.size(); k++) {
        if (s[k] == open)
            depth++;
        else if (s[k] == close && --depth == 0)
            return k;
    }
    return string_view::npos;
}

bool isvarname(string_view n)
{
    if (n.empty())
        return false;
    for (char c : n)
        if (blank(c) || c == ',' || c == '$' || c == ':' || c == '=' || c == '(' || c == ')')
            return false;
    return true;
}

// A text with its variable references replaced by their values as the
// files define them (a name make does not know is empty, as make has it);
// false for a function call or a variable set by running a command.
bool expandrefs(MakeRead &mr, string_view s, string &out, int depth, int &refs)
{
    if (depth > MAXEXPAND || ++refs > MAXREFS || out.size() > MAXNAME)
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '$') {
            out += s[i];
            continue;
        }
        if (++i >= s.size())
            return true;
        string name;
        if (s[i] == '$') {
            out += '$';
            continue;
        }
        if (s[i] == '(' || s[i] == '{') {
            size_t e = refend(s, i);
            if (e == string_view::npos)
                return false;
            name = string(s.substr(i + 1, e - i - 1));
            i = e;
        } else {
            name = string(1, s[i]);
        }
        if (!isvarname(name) || mr.unknowable.count(name))
            return false;
        auto it = mr.vars.find(name);
        if (it != mr.vars.end()) {
            if (!expandrefs(mr, it->second, out, depth + 1, refs))
                return false;
        }
    }
    return true;
}

bool expand(MakeRead &mr, string_view s, string &out)
{
    int refs = 0;
    return expandrefs(mr, s, out, 0, refs);
}

// The blank-separated words of s; a $(...) reference is part of its word
// whatever blanks it holds.
void eachword(string_view s, auto fn)
{
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i]))
            i++;
        size_t j = i;
        while (j < s.size() && !blank(s[j])) {
            if (s[j] == '$' && j + 1 < s.size() && (s[j + 1] == '(' || s[j + 1] == '{')) {
                size_t e = refend(s, j + 1);
                j = e == string_view::npos ? s.size() : e + 1;
            } else {
                j++;
            }
        }
        if (j > i)
            fn(s.substr(i, j - i));
        i = j;
    }
}

// Special targets (.PHONY, .SUFFIXES ...), suffix rules (.c.o) and
// pattern rules are not something to ask for.
bool istarget(string_view t)
{
    if (t.empty() || t.find('%') != string_view::npos)
        return false;
    if (t.front() != '.')
        return true;
    bool upper = t.size() > 1;
    for (size_t i = 1; i < t.size(); i++)
        upper = upper && ((t[i] >= 'A' && t[i] <= 'Z') || t[i] == '_');
    if (upper)
        return false;
    size_t dot = t.find('.', 1);
    return dot == string_view::npos || t.find('/') != string_view::npos || t.find('.', dot + 1) != string_view::npos;
}

void addtargets(MakeRead &mr, string_view names)
{
    eachword(names, [&](string_view w) {
        string e;
        if (w.find('$') != string_view::npos) {
            if (!expand(mr, w, e))
                return;
        } else {
            e = w;
        }
        eachword(e, [&](string_view t) {
            if (istarget(t) && mr.seen.emplace(t).second)
                mr.targets.emplace_back(t);
        });
    });
}

// The first ':' or '=' outside references: what kind of line this is.
size_t firstop(string_view l)
{
    for (size_t i = 0; i < l.size(); i++) {
        if (l[i] == '$' && i + 1 < l.size() && (l[i + 1] == '(' || l[i + 1] == '{')) {
            size_t e = refend(l, i + 1);
            if (e == string_view::npos)
                return string_view::npos;
            i = e;
        } else if (l[i] == ':' || l[i] == '=') {
            return i;
        }
    }
    return string_view::npos;
}

void readmakefile(MakeRead &mr, const string &path, int depth);

void include(MakeRead &mr, string_view names, int depth)
{
    string e;
    if (!expand(mr, names, e))
        return;
    eachword(e, [&](string_view w) {
        string p = w.front() == '/' ? string(w) : mr.dir + string(w);
        glob_t g;
        if (glob(p.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; i++)
                readmakefile(mr, g.gl_pathv[i], depth + 1);
        globfree(&g);
    });
}

// An assignment: NAME = value, :=, ::=, ?=, += or != (the last runs a
// command: its variable is known only to make).
void assign(MakeRead &mr, string_view l, size_t op)
{
    size_t vstart = op + 1;
    size_t nend = op;
    bool append = false, shell = false, cond = false;
    if (l[op] == ':') {
        while (vstart < l.size() && l[vstart] == ':')
            vstart++;
        vstart++;  // the '='
    } else if (op > 0 && (l[op - 1] == '+' || l[op - 1] == '!' || l[op - 1] == '?')) {
        append = l[op - 1] == '+';
        shell = l[op - 1] == '!';
        cond = l[op - 1] == '?';
        nend = op - 1;
    }
    string name(trim(l.substr(0, nend)));
    for (const char *w : {"override ", "export ", "private "})
        if (name.rfind(w, 0) == 0)
            name = string(trim(string_view(name).substr(strlen(w))));
    if (!isvarname(name))
        return;
    string value(trim(vstart < l.size() ? l.substr(vstart) : string_view()));
    if (shell) {
        mr.unknowable.insert(name);
        return;
    }
    if (cond && mr.vars.count(name))
        return;
    mr.unknowable.erase(name);
    if (append && mr.vars.count(name))
        mr.vars[name] += " " + value;
    else
        mr.vars[name] = value;
}

// Whether l begins with the directive word (followed by a blank or the end).
bool directive(string_view l, string_view word)
{
    return l.substr(0, word.size()) == word && (l.size() == word.size() || blank(l[word.size()]));
}

// Whether l opens a define block: "define NAME", perhaps after override,
// export or private.
bool opensdefine(string_view l)
{
    for (bool more = true; more;) {
        more = false;
        for (string_view w : {"override", "export", "private"})
            if (directive(l, w)) {
                l = trim(l.substr(w.size()));
                more = true;
            }
    }
    return directive(l, "define");
}

void readline(MakeRead &mr, string_view l, int depth, int &indefine)
{
    l = trim(l);
    // The body of a define is a value, not rules.
    if (indefine) {
        if (directive(l, "endef"))
            indefine--;
        else if (opensdefine(l))
            indefine++;
        return;
    }
    if (l.empty())
        return;
    if (opensdefine(l)) {
        indefine = 1;
        return;
    }
    for (string_view w : {"include", "-include", "sinclude"})
        if (directive(l, w)) {
            include(mr, l.substr(w.size()), depth);
            return;
        }
    for (string_view w : {"ifeq", "ifneq", "ifdef", "ifndef", "else", "endif", "vpath", "undefine", "unexport"})
        if (directive(l, w))
            return;
    size_t op = firstop(l);
    if (op == string_view::npos)
        return;
    bool isassign = l[op] == '=' || (op + 1 < l.size() && l[op + 1] == '=') || l.substr(op, 3) == "::=" ||
                    l.substr(op, 4) == ":::=";
    if (isassign) {
        assign(mr, l, op);
        return;
    }
    addtargets(mr, l.substr(0, op));
}

void readmakefile(MakeRead &mr, const string &path, int depth)
{
    if (depth > MAXDEPTH || mr.files.size() >= MAXFILES || !mr.files.insert(path).second)
        return;
    string text = readsmallfile(path.c_str(), MAXFILE);
    string logical;
    bool recipe = false;  // the logical line began with a tab
    int indefine = 0;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == string::npos)
            e = text.size();
        string_view l(text.data() + p, e - p);
        p = e + 1;
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        if (logical.empty())
            recipe = !l.empty() && l.front() == '\t';
        // A backslash at the end joins the next line, with a blank.
        size_t bs = 0;
        while (bs < l.size() && l[l.size() - 1 - bs] == '\\')
            bs++;
        if (bs % 2) {
            logical.append(l.substr(0, l.size() - 1));
            logical += ' ';
            continue;
        }
        logical.append(l);
        if (recipe && !indefine) {
            logical.clear();
            continue;
        }
        // A comment ends the line, unless its # is escaped.
        for (size_t i = 0; i < logical.size(); i++)
            if (logical[i] == '#' && (i == 0 || logical[i - 1] != '\\')) {
                logical.resize(i);
                break;
            }
        readline(mr, logical, depth, indefine);
        logical.clear();
    }
}

string plain(const std::string &m)
{
    int len;
    char *u = unmetafy(dupstring(m.c_str()), &len);
    return string(u, size_t(len));
}

}  // namespace

// maketargets [-C DIR]... [-f FILE]...: the words as the line spells them,
// each -C relative to the one before, as make takes them.
int compmaketargets(Cadata *dat, const std::string &, char **args)
{
    MakeRead mr;
    std::vector<string> use;
    for (char **a = args; a && a[0] && a[1]; a += 2) {
        string w;
        if (!expandword(a[1], w))
            return 1;
        w = plain(w);
        if (!strcmp(a[0], "-C"))
            mr.dir = !w.empty() && w.front() == '/' ? w : mr.dir + w;
        else
            use.push_back(w);
        if (!strcmp(a[0], "-C") && !mr.dir.empty() && mr.dir.back() != '/')
            mr.dir += '/';
    }
    if (use.empty())
        for (const char *n : {"GNUmakefile", "makefile", "Makefile"})
            if (access((mr.dir + n).c_str(), R_OK) == 0) {
                use.push_back(n);
                break;
            }
    for (const string &f : use)
        if (f != "-")
            readmakefile(mr, !f.empty() && f.front() == '/' ? f : mr.dir + f, 0);
    std::vector<string> out;
    for (string &t : mr.targets)
        out.push_back(metafy(t.data(), int(t.size()), META_HEAPDUP));
    return addall(dat, out);
}
