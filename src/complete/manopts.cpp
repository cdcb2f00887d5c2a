// qmanopts: a command's options from its manual page, for completion
// functions.  The reading, parsing and caching are manfile.cpp's and
// manpage.cpp's; this is the shell's side: parameters in, arrays out.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "core/core.h"
#include "params/params.h"

#include <cstdio>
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

}  // namespace

// qmanopts [-w] [-a NAMES] [-d DESCRIPTIONS] [-A HINTS] COMMAND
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
    std::string cmd, manpath, path, xdg, home;
    int len;
    char *u = unmetafy(dupstring(args[0]), &len);
    cmd.assign(u, size_t(len));
    bool hasmp = plainparam("MANPATH", manpath), haspath = plainparam("PATH", path);
    bool hasxdg = plainparam("XDG_CACHE_HOME", xdg), hashome = plainparam("HOME", home);
    ManQuery q{hasmp ? manpath.c_str() : nullptr, haspath ? path.c_str() : nullptr,
               hasxdg ? xdg.c_str() : nullptr, hashome ? home.c_str() : nullptr};
    if (opt_isset(ops, 'w')) {
        std::string page = manfind(cmd.c_str(), manpathlist(q.manpath, q.path, mansysconfig()),
                                   mancachedir(q.xdgcache, q.home));
        if (page.empty())
            return 1;
        qputs(metafy(page.data(), int(page.size()), META_HEAPDUP), stdout);
        putchar('\n');
        return 0;
    }
    std::vector<ManOpt> opts;
    ManStatus st = manoptions(cmd.c_str(), q, opts, nullptr);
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
