// The completions a new user gets with no set-up at all: command names in
// command position, file names elsewhere (directories after cd), parameter
// names after $ and ${ and in arithmetic, user and named directory names
// after ~.  They answer "compctl_make" when no completion function runs.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "params/params.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void setstr(char **var, const std::string &v)
{
    qsfree(*var);
    *var = qtrdup(v.c_str());
}

int addwords(Cadata *dat, std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(dupstring(w.c_str()));
    argv.push_back(nullptr);
    return addmatches(dat, argv.data());
}

void tablenames(HashTable *ht, std::vector<std::string> &out, const std::string &pfx, int skipflags = 0)
{
    if (!ht)
        return;
    for (int i = 0; i < ht->hsize; i++)
        for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & skipflags) && !strncmp(hn->nam, pfx.c_str(), pfx.size()))
                out.push_back(hn->nam);
}

int complete_params(const std::string &pfx, bool brace, bool math)
{
    std::vector<std::string> names;
    for (int i = 0; i < realparamtab->hsize; i++)
        for (HashNode *hn = realparamtab->nodes[i]; hn; hn = hn->next) {
            Param *pm = static_cast<Param *>(hn);
            if ((pm->flags & PF_UNSET) && !(pm->flags & PF_SPECIAL))
                continue;
            if (!strncmp(hn->nam, pfx.c_str(), pfx.size()))
                names.push_back(hn->nam);
        }
    Cadata dat{};
    dat.aflags = CAF_MATCH;
    dat.flags = math ? 0 : MF_ISPAR | (brace ? MF_PARBR : 0);
    if (brace && !(tarncs < tarnll && line[tarncs] == '}')) {
        dat.suf = dupstring("}");
        dat.flags |= MF_REMOVE;
    }
    return addwords(&dat, names);
}

int complete_users(const std::string &pfx)
{
    std::vector<std::string> names;
    setpwent();
    while (struct passwd *pw = getpwent())
        if (!strncmp(pw->pw_name, pfx.c_str(), pfx.size()))
            names.push_back(pw->pw_name);
    endpwent();
    tablenames(nameddirtab, names, pfx);
    Cadata dat{};
    dat.aflags = CAF_MATCH;
    dat.suf = dupstring("/");
    dat.flags = MF_REMOVE;
    return addwords(&dat, names);
}

}  // namespace

int compctl_make_hook(Hookdef *, void *data)
{
    CompldatA *cd = static_cast<CompldatA *>(data);
    std::string word = cd->s ? cd->s : "";
    std::string raw = word.substr(0, size_t(compreq.offs) <= word.size() ? size_t(compreq.offs) : word.size());
    std::string pre = wordparams.prefix ? wordparams.prefix : "";
    // A parameter name after $ or ${.
    int pb = compreq.instring == INSTRING_SINGLE ? -1 : parambeg(word.c_str(), compreq.offs);
    if (pb >= 0) {
        size_t p = size_t(pb) + 1;
        bool brace = word[p] == '{';
        if (brace)
            p++;
        while (p < word.size() && strchr("^=~#+", word[p]))
            p++;
        std::string name = word.substr(p, size_t(compreq.offs) - p);
        setstr(&wordparams.iprefix, comp_unquote(word.substr(0, p).c_str()));
        setstr(&wordparams.prefix, name);
        setstr(&wordparams.suffix, "");
        return complete_params(name, brace, false);
    }
    if (compreq.inwhat == IN_MATH)
        return complete_params(pre, false, true);
    if (!raw.empty() && raw[0] == '~' && raw.find('/') == std::string::npos) {
        setstr(&wordparams.iprefix, "~");
        setstr(&wordparams.prefix, pre.substr(1));
        return complete_users(pre.substr(1));
    }
    if (compreq.inwhat == IN_CMD || (compreq.lincmd && !compreq.linredir && compreq.inwhat == IN_NOTHING)) {
        Cadata dat{};
        if (raw.find('/') != std::string::npos)
            return compfiles(&dat, raw, EXECUTABLES, nullptr);
        int r = compcommands(&dat, pre);
        // With autocd a directory is a command too.
        if (isset(AUTOCD) && !compfiles(&dat, pre, DIRSONLY, nullptr))
            r = 0;
        return r;
    }
    FileKind kind = ANYFILE;
    if (!compreq.linredir && compreq.cmdstr &&
        (!strcmp(compreq.cmdstr, "cd") || !strcmp(compreq.cmdstr, "pushd") || !strcmp(compreq.cmdstr, "rmdir")))
        kind = DIRSONLY;
    Cadata dat{};
    return compfiles(&dat, raw, kind, nullptr);
}

int setup_tarnQscompctl(Module *) { return 0; }

int boot_tarnQscompctl(Module *)
{
    addhookfunc("compctl_make", compctl_make_hook);
    return 0;
}

int cleanup_tarnQscompctl(Module *)
{
    deletehookfunc("compctl_make", compctl_make_hook);
    return 0;
}

int finish_tarnQscompctl(Module *) { return 0; }
