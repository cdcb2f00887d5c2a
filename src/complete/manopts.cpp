// qmanopts and the value kind manopts: a command's options from its manual
// page, for completion functions.  The reading, parsing and caching are
// manfile.cpp's and manpage.cpp's; this is the shell's side: parameters
// in, arrays or matches out.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "core/core.h"
#include "params/params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool plainparam(const char *name, std::string &out)
{
    char *v = getsparam(name);
    if (!v)
        return false;
    int len;
    char *u = unmetafy(dupstring(v), &len);
    out.assign(u, size_t(len));
    return true;
}

namespace {

char *permmeta(const std::string &s)
{
    return metafy(const_cast<char *>(s.c_str()), int(s.size()), META_DUP);
}

void setarray(const char *name, const std::vector<std::string> &v)
{
    if (!name)
        return;
    char **a = qnew<char *>(v.size() + 1);
    for (size_t i = 0; i < v.size(); i++)
        a[i] = permmeta(v[i]);
    a[v.size()] = nullptr;
    setaparam(name, a);
}

// The values of the parameters that steer the look-up, kept for a query.
struct ShellManQuery {
    std::string manpath, path, xdg, home;
    ManQuery q;
    ShellManQuery()
    {
        bool hasmp = plainparam("MANPATH", manpath), haspath = plainparam("PATH", path);
        bool hasxdg = plainparam("XDG_CACHE_HOME", xdg), hashome = plainparam("HOME", home);
        q = {hasmp ? manpath.c_str() : nullptr, haspath ? path.c_str() : nullptr, hasxdg ? xdg.c_str() : nullptr,
             hashome ? home.c_str() : nullptr};
    }
};

// A command's options from its page (found by the command's name, a path
// or not); with help, from its --help output when the page gives none.
ManStatus commandoptions(const std::string &cmd, bool help, std::vector<ManOpt> &opts)
{
    ShellManQuery sq;
    size_t slash = cmd.rfind('/');
    std::string name = slash == std::string::npos ? cmd : cmd.substr(slash + 1);
    ManStatus st = name.empty() ? MAN_NOPAGE : manoptions(name.c_str(), sq.q, opts, nullptr);
    if (st != MAN_OPTS && help && helpoptions(cmd.c_str(), opts))
        st = MAN_OPTS;
    return st;
}

std::string plainstr(const char *s)
{
    int len;
    char *u = unmetafy(dupstring(s), &len);
    return std::string(u, size_t(len));
}

}  // namespace

// The options as matches: each spelling with its option's description,
// those whose argument is joined with "=" ending in it, without a blank,
// so that the value is typed next.
int manoptmatches(Cadata *base, const std::string &pfx, char **args)
{
    bool help = args && *args && !strcmp(*args, "-H");
    if (help)
        args++;
    if (args && *args && !strcmp(*args, "--"))
        args++;
    if (!args || !*args)
        return 1;
    std::vector<ManOpt> opts;
    if (commandoptions(plainstr(*args), help, opts) != MAN_OPTS)
        return 1;
    std::vector<std::string> words, descs, eqwords, eqdescs;
    int width = 0;
    // Only those the word may become: the descriptions line up in a
    // column as wide as they need.
    for (const ManOpt &o : opts) {
        std::string d = metafy(const_cast<char *>(o.desc.c_str()), int(o.desc.size()), META_HEAPDUP);
        for (const ManName &n : o.names) {
            bool eq = n.sep == '=' && n.arg != MANARG_NONE;
            std::string w = metafy(const_cast<char *>(n.name.c_str()), int(n.name.size()), META_HEAPDUP);
            if (eq)
                w += '=';
            if (w.compare(0, pfx.size(), pfx))
                continue;
            width = std::max(width, shownstr(w.c_str()).width);
            (eq ? eqwords : words).push_back(w);
            (eq ? eqdescs : descs).push_back(d);
        }
    }
    Cadata dat = *base;
    int r = adddescribed(&dat, words, descs, width);
    dat.flags |= MF_NOSPACE;
    if (!eqwords.empty() && !adddescribed(&dat, eqwords, eqdescs, width))
        r = 0;
    return r;
}

// qmanopts [-wH] [-a NAMES] [-d DESCRIPTIONS] [-A HINTS] COMMAND
int bin_qmanopts(char *nam, char **args, BuiltinOptions *ops, int)
{
    const char *names = opt_isset(ops, 'a') ? opt_arg(ops, 'a') : "reply";
    const char *descs = opt_isset(ops, 'd') ? opt_arg(ops, 'd') : nullptr;
    const char *hints = opt_isset(ops, 'A') ? opt_arg(ops, 'A') : nullptr;
    for (const char *a : {names, descs, hints})
        if (a && !isident(a)) {
            qwarnnam(nam, "not an identifier: %s", a, 0);
            return 1;
        }
    std::string cmd = plainstr(args[0]);
    if (opt_isset(ops, 'w')) {
        ShellManQuery sq;
        const ManQuery &q = sq.q;
        std::string page = manfind(cmd.c_str(), manpathlist(q.manpath, q.path, mansysconfig()),
                                   mancachedir(q.xdgcache, q.home));
        if (page.empty())
            return 1;
        qputs(metafy(page.data(), int(page.size()), META_HEAPDUP), stdout);
        putchar('\n');
        return 0;
    }
    std::vector<ManOpt> opts;
    ManStatus st = commandoptions(cmd, opt_isset(ops, 'H'), opts);
    std::vector<std::string> n, d, h;
    for (const ManOpt &o : opts)
        for (const ManName &mn : o.names) {
            n.push_back(mn.name);
            d.push_back(o.desc);
            h.push_back(manhint(o, mn));
        }
    // Set even when empty: a caller never reads a previous command's options.
    setarray(names, n);
    setarray(descs, d);
    setarray(hints, h);
    return st == MAN_OPTS ? 0 : 1;
}
