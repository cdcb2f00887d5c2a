// qcompspec: a command's options, arguments and subcommands described in a
// few lines, and completed from that description.  Each argument of the
// builtin is one line of the description:
//
//   '-a --all : do not ignore entries starting with .'
//   '*-v --verbose : say more'             may be given more than once
//   '-A !-a : list almost all'             excludes -a (and -a it)
//   '-x +x : exported'                     a + spelling makes +words options
//   '--color[=WHEN] (always auto never) : colorize'   optional argument
//   '-C --directory=DIR <dirs> : change to DIR'      required argument
//   '1 <commands>'  '2 (on off)'  '+ <files:*.c,*.h>' positional words
//   '1 @'  '@add : add file contents'      subcommands
//
// A kind is <KIND> or <KIND:ARG,ARG> (a kind of qcompvals), (WORD ...), or
// {FUNCTION} (a shell function that adds the matches).  With -s PREFIX a
// subcommand NAME typed on the line hands the rest of the words to the
// function PREFIXNAME when there is one.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "exec/exec.h"
#include "params/params.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum SpecArg : unsigned char { ARG_NONE, ARG_REQUIRED, ARG_OPTIONAL };

struct SpecName {
    std::string name;
    SpecArg arg;
};

struct SpecOpt {
    std::vector<SpecName> names;
    std::vector<std::string> excludes;
    std::string argname, kind, desc;
    bool repeat;
    bool seen;
};

struct SpecPos {
    int pos;  // 0: every position not given otherwise
    std::string kind, desc;
};

struct SpecSub {
    std::string name, desc;
};

struct Spec {
    std::vector<SpecOpt> opts;
    std::vector<SpecPos> positions;
    std::vector<SpecSub> subs;
    bool plus;  // some option is spelt with + (typeset +x): such words are options too
};

// Whether a word is spelt as an option.
bool optionword(const Spec &spec, const std::string &w)
{
    return w.size() > 1 && (w[0] == '-' || (w[0] == '+' && spec.plus));
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The line's words before " : ", the kind in <>, () or {} kept whole.
std::vector<std::string> tokens(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
        if (i >= s.size())
            break;
        size_t j = i;
        if (s[i] == '<' || s[i] == '(' || s[i] == '{') {
            char close = s[i] == '<' ? '>' : s[i] == '(' ? ')' : '}';
            j = s.find(close, i);
            j = j == std::string::npos ? s.size() : j + 1;
        } else {
            while (j < s.size() && s[j] != ' ' && s[j] != '\t')
                j++;
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool iskind(const std::string &t) { return !t.empty() && (t[0] == '<' || t[0] == '(' || t[0] == '{'); }

bool parseline(const char *line, Spec &spec)
{
    std::string l = line, desc;
    if (size_t c = l.find(" : "); c != std::string::npos) {
        desc = trim(l.substr(c + 3));
        l = l.substr(0, c);
    } else if (l.size() >= 2 && !l.compare(l.size() - 2, 2, " :")) {
        l.resize(l.size() - 2);
    }
    std::vector<std::string> t = tokens(l);
    if (t.empty())
        return false;
    if (t[0][0] == '@' && t[0].size() > 1) {
        spec.subs.push_back({t[0].substr(1), desc});
        return true;
    }
    if (isdigit(static_cast<unsigned char>(t[0][0])) || t[0] == "+") {
        SpecPos p{t[0] == "+" ? 0 : atoi(t[0].c_str()), t.size() > 1 ? t[1] : "", desc};
        spec.positions.push_back(p);
        return true;
    }
    SpecOpt o{};
    o.desc = desc;
    for (std::string tok : t) {
        if (iskind(tok)) {
            o.kind = tok;
            continue;
        }
        if (tok[0] == '!') {
            o.excludes.push_back(tok.substr(1));
            continue;
        }
        if (tok[0] == '*') {
            o.repeat = true;
            tok.erase(0, 1);
        }
        if (tok.empty() || (tok[0] != '-' && tok[0] != '+'))
            return false;
        SpecName n{tok, ARG_NONE};
        if (size_t b = tok.find("[="); b != std::string::npos && tok.back() == ']') {
            n = {tok.substr(0, b), ARG_OPTIONAL};
            o.argname = tok.substr(b + 2, tok.size() - b - 3);
        } else if (size_t e = tok.find('=', 1); e != std::string::npos) {
            n = {tok.substr(0, e), ARG_REQUIRED};
            o.argname = tok.substr(e + 1);
        }
        o.names.push_back(n);
        spec.plus = spec.plus || tok[0] == '+';
    }
    if (o.names.empty())
        return false;
    // An argument written on one spelling is the option's: -u and
    // --user=USER both take it.
    SpecArg arg = ARG_NONE;
    for (const SpecName &n : o.names)
        arg = std::max(arg, n.arg);
    for (SpecName &n : o.names)
        if (n.arg == ARG_NONE)
            n.arg = arg;
    spec.opts.push_back(o);
    return true;
}

// The option one of whose spellings is name, and the spelling.
SpecOpt *findopt(Spec &spec, const std::string &name, const SpecName **which)
{
    for (SpecOpt &o : spec.opts)
        for (const SpecName &n : o.names)
            if (n.name == name) {
                *which = &n;
                return &o;
            }
    return nullptr;
}

// What the words before the cursor say: the options given, whether the
// cursor is at an option's argument, the positional words.
struct Reading {
    SpecOpt *argof = nullptr;  // the current word is this option's argument
    std::vector<std::string> positional;
    int subat = -1;  // index in words of the subcommand, if one was typed
    bool endopts = false;
};

Reading readwords(Spec &spec, char **words, int current)
{
    Reading r;
    bool hassubs = !spec.subs.empty();
    for (int i = 1; i < current - 1 && words[i]; i++) {
        std::string w = words[i];
        if (r.argof) {
            r.argof = nullptr;
            continue;
        }
        if (!r.endopts && w == "--") {
            r.endopts = true;
            continue;
        }
        if (!r.endopts && optionword(spec, w)) {
            const SpecName *n = nullptr;
            if (w[1] == '-' || spec.opts.empty()) {
                std::string name = w.substr(0, w.find('='));
                if (SpecOpt *o = findopt(spec, name, &n)) {
                    o->seen = true;
                    if (n->arg == ARG_REQUIRED && w.find('=') == std::string::npos)
                        r.argof = o;
                }
                continue;
            }
            SpecOpt *whole = findopt(spec, w, &n);
            if (whole) {
                whole->seen = true;
                if (n->arg == ARG_REQUIRED)
                    r.argof = whole;
                continue;
            }
            // A cluster of single-letter options, the last perhaps taking
            // the next word or the rest of this one.
            for (size_t k = 1; k < w.size(); k++) {
                SpecOpt *o = findopt(spec, std::string(1, w[0]) + w[k], &n);
                if (!o)
                    continue;
                o->seen = true;
                if (n->arg != ARG_NONE) {
                    if (k + 1 == w.size() && n->arg == ARG_REQUIRED)
                        r.argof = o;
                    break;
                }
            }
            continue;
        }
        r.positional.push_back(w);
        if (hassubs && r.subat < 0)
            for (const SpecSub &s : spec.subs)
                if (s.name == w) {
                    r.subat = i;
                    break;
                }
        if (r.subat >= 0)
            break;
    }
    return r;
}

bool excluded(const Spec &spec, const SpecOpt &o)
{
    for (const SpecOpt &other : spec.opts) {
        if (!other.seen)
            continue;
        for (const std::string &x : other.excludes)
            for (const SpecName &n : o.names)
                if (n.name == x)
                    return true;
        for (const std::string &x : o.excludes)
            for (const SpecName &n : other.names)
                if (n.name == x)
                    return true;
    }
    return false;
}

// Offer a kind of value for the word (after what ipre took of it).
int offerkind(const std::string &kind, const std::string &what)
{
    MatchHeapUse mh;
    Cadata dat{};
    if (kind.empty())
        return compvalues("files", nullptr, &dat);
    std::string inner = kind.substr(1, kind.size() - 2);
    if (kind[0] == '(') {
        std::vector<char *> words;
        for (const std::string &t : tokens(inner))
            words.push_back(dupstring(t.c_str()));
        words.push_back(nullptr);
        return compvalues("words", words.data(), &dat);
    }
    if (kind[0] == '{') {
        HeapGuard hg;
        execstring(dupstring(inner.c_str()), 1, 0, "qcompspec");
        return int(lastval);
    }
    if (inner.empty()) {
        // Nothing to offer: say what is wanted.
        dat.mesg = dupstring(what.c_str());
        char *none[] = {nullptr};
        addmatches(&dat, none);
        return 1;
    }
    std::string name = inner, args;
    if (size_t c = inner.find(':'); c != std::string::npos) {
        name = inner.substr(0, c);
        args = inner.substr(c + 1);
    }
    std::vector<char *> argv;
    size_t p = 0;
    while (!args.empty() && p <= args.size()) {
        size_t c = args.find(',', p);
        argv.push_back(dupstring(args.substr(p, c == std::string::npos ? std::string::npos : c - p).c_str()));
        if (c == std::string::npos)
            break;
        p = c + 1;
    }
    argv.push_back(nullptr);
    return compvalues(name.c_str(), argv.data(), &dat);
}

// The options that may still be given, each spelling with the option's
// description; those whose argument is joined with = go in without a space.
int offeroptions(Spec &spec, bool longonly)
{
    MatchHeapUse mh;
    std::vector<std::string> words, descs, eqwords, eqdescs;
    for (const SpecOpt &o : spec.opts) {
        if ((o.seen && !o.repeat) || excluded(spec, o))
            continue;
        for (const SpecName &n : o.names) {
            if (longonly && n.name.compare(0, 2, "--"))
                continue;
            bool eq = n.arg != ARG_NONE && !n.name.compare(0, 2, "--");
            (eq ? eqwords : words).push_back(eq ? n.name + "=" : n.name);
            (eq ? eqdescs : descs).push_back(o.desc);
        }
    }
    Cadata dat{};
    dat.group = dupstring("option");
    dat.heading = dupstring("option");
    int width = 0;
    for (auto *v : {&words, &eqwords})
        for (const std::string &w : *v)
            width = std::max(width, shownstr(w.c_str()).width);
    int r = adddescribed(&dat, words, descs, width);
    dat.flags |= MF_NOSPACE;
    if (!adddescribed(&dat, eqwords, eqdescs, width))
        r = 0;
    return r;
}

int offersubs(const Spec &spec)
{
    MatchHeapUse mh;
    std::vector<std::string> words, descs;
    for (const SpecSub &s : spec.subs) {
        words.push_back(s.name);
        descs.push_back(s.desc);
    }
    Cadata dat{};
    dat.group = dupstring("subcommand");
    dat.heading = dupstring("subcommand");
    return adddescribed(&dat, words, descs);
}

// Hand the words from the subcommand on to its function, as if the line
// began there.
int runsub(const std::string &func, int at)
{
    ShellFunc *shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, func.c_str()));
    if (!shf)
        return -1;
    char **old = wordparams.words;
    int64_t oldcur = wordparams.current;
    wordparams.words = qarrdup(old + at);
    wordparams.current -= at;
    LinkList *args = newlinklist();
    addlinknode(args, dupstring(func.c_str()));
    int r = callcompfunc(func.c_str(), shf, args);
    freearray(wordparams.words);
    wordparams.words = old;
    wordparams.current = oldcur;
    return r;
}

}  // namespace

// qcompspec [-s PREFIX] LINE...  (its lines begin with -, so it reads no
// other options)
int bin_qcompspec(char *nam, char **args, BuiltinOptions *, int)
{
    const char *subprefix = nullptr;
    if (args[0] && !strcmp(args[0], "-s") && args[1]) {
        subprefix = args[1];
        args += 2;
    }
    if (!compreq.incompfunc) {
        qwarnnam(nam, "can only be called from completion function", nullptr, 0);
        return 1;
    }
    Spec spec;
    for (char **a = args; *a; a++)
        if (!parseline(*a, spec)) {
            qwarnnam(nam, "bad description: %s", *a, 0);
            return 1;
        }
    char **words = wordparams.words;
    int current = int(wordparams.current);
    if (!words || current < 1)
        return 1;
    Reading r = readwords(spec, words, current);
    if (r.subat >= 0) {
        std::string sub = words[r.subat];
        if (subprefix) {
            int st = runsub(std::string(subprefix) + sub, r.subat);
            if (st >= 0)
                return st;
        }
        // A subcommand with no function of its own: its arguments are files.
        return offerkind("", "");
    }
    std::string pre = wordparams.prefix ? wordparams.prefix : "";
    if (r.argof)
        return offerkind(r.argof->kind, r.argof->argname);
    if (!r.endopts && pre.size() > 1 && pre[0] == '-') {
        // --name=value: the value after what the option takes.
        if (size_t eq = pre.find('='); eq != std::string::npos && pre[1] == '-') {
            const SpecName *n = nullptr;
            if (SpecOpt *o = findopt(spec, pre.substr(0, eq), &n); o && n->arg != ARG_NONE) {
                std::string ip = std::string(wordparams.iprefix ? wordparams.iprefix : "") + pre.substr(0, eq + 1);
                qsfree(wordparams.iprefix);
                wordparams.iprefix = qtrdup(ip.c_str());
                qsfree(wordparams.prefix);
                wordparams.prefix = qtrdup(pre.substr(eq + 1).c_str());
                return offerkind(o->kind, o->argname);
            }
            return 1;
        }
    }
    if (!r.endopts && !pre.empty() && (pre[0] == '-' || (pre[0] == '+' && spec.plus)))
        return offeroptions(spec, pre.size() > 1 && pre[1] == '-');
    int pos = int(r.positional.size()) + 1;
    const SpecPos *at = nullptr;
    for (const SpecPos &p : spec.positions)
        if (p.pos == pos || (!at && p.pos == 0))
            at = &p;
    if (at && at->kind == "@")
        return offersubs(spec);
    if (at)
        return offerkind(at->kind, at->desc);
    // No word is described here: the options, when the word is empty and
    // nothing else fits, else the default answers.
    return 1;
}
