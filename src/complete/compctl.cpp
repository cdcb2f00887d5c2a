// The completions a new user gets with no set-up at all: command names in
// command position, file names elsewhere (directories after cd), parameter
// names after $ and ${ and in arithmetic, user and named directory names
// after ~.  They answer "compctl_make" when no completion function runs.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "params/params.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Parameter names: after $ or ${ (the closing brace added and removed as
// the key typed next decides), or in arithmetic.
int complete_params(bool brace, bool math)
{
    Cadata dat{};
    dat.flags = math ? 0 : MF_ISPAR | (brace ? MF_PARBR : 0);
    if (brace && !(tarncs < tarnll && line[tarncs] == '}')) {
        dat.suf = dupstring("}");
        dat.flags |= MF_REMOVE;
    }
    return compvalues("params", nullptr, &dat);
}

// User names and named directories after ~, each with a slash to follow.
int complete_users()
{
    Cadata dat{};
    dat.suf = dupstring("/");
    dat.flags = MF_REMOVE;
    int r = compvalues("users", nullptr, &dat);
    return compvalues("nameddirs", nullptr, &dat) && r;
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
        compsetstr(&wordparams.iprefix, comp_unquote(word.substr(0, p).c_str()));
        compsetstr(&wordparams.prefix, name.c_str());
        compsetstr(&wordparams.suffix, "");
        return complete_params(brace, false);
    }
    if (compreq.inwhat == IN_MATH)
        return complete_params(false, true);
    if (!raw.empty() && raw[0] == '~' && raw.find('/') == std::string::npos) {
        compsetstr(&wordparams.iprefix, "~");
        compsetstr(&wordparams.prefix, pre.substr(1).c_str());
        return complete_users();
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
