// The kinds of values completion offers, made in C++ so that a completion
// function names a kind instead of listing it: files (filtered by
// patterns), directories, commands, users, groups, hosts, processes,
// signals, jobs and the shell's own tables.  `qcompvals KIND` is the
// functions' door; the default answers use the same generators.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "jobs/jobs.h"
#include "modules/module.h"
#include "params/params.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool hasprefix(const char *s, const std::string &pfx) { return !strncmp(s, pfx.c_str(), pfx.size()); }

}  // namespace

// Strings for the current heap, and the words as compadd's argument vector.
int addall(Cadata *dat, const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &w : words)
        argv.push_back(dupstring(w.c_str()));
    argv.push_back(nullptr);
    Cadata d = *dat;
    d.aflags |= CAF_MATCH;
    return addmatches(&d, argv.data());
}

namespace {

void tablenames(HashTable *ht, std::vector<std::string> &out, const std::string &pfx, int skipflags = 0)
{
    if (!ht)
        return;
    for (int i = 0; i < ht->hsize; i++)
        for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & skipflags) && hasprefix(hn->nam, pfx))
                out.push_back(hn->nam);
}


// ---- the value kinds ----

int users(Cadata *dat, const std::string &pfx)
{
    std::vector<std::string> names;
    setpwent();
    while (struct passwd *pw = getpwent())
        if (hasprefix(pw->pw_name, pfx))
            names.push_back(metafy(pw->pw_name, -1, META_HEAPDUP));
    endpwent();
    return addall(dat, names);
}

int groups(Cadata *dat, const std::string &pfx)
{
    std::vector<std::string> names;
    setgrent();
    while (struct group *gr = getgrent())
        if (hasprefix(gr->gr_name, pfx))
            names.push_back(metafy(gr->gr_name, -1, META_HEAPDUP));
    endgrent();
    return addall(dat, names);
}

// The user's processes (all of them for root): ids with their command
// lines as descriptions, or with names, the distinct process names.
int processes(Cadata *dat, bool names)
{
    DIR *d = opendir("/proc");
    if (!d)
        return 1;
    uid_t me = geteuid();
    std::vector<std::string> words, descs;
    while (struct dirent *de = readdir(d)) {
        if (!isdigit(static_cast<unsigned char>(de->d_name[0])))
            continue;
        std::string dir = std::string("/proc/") + de->d_name;
        struct stat st;
        if (stat(dir.c_str(), &st) || (me && st.st_uid != me))
            continue;
        if (names) {
            std::string comm = readsmallfile((dir + "/comm").c_str(), 256);
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            if (!comm.empty() && std::find(words.begin(), words.end(), comm) == words.end())
                words.push_back(metafy(comm.data(), int(comm.size()), META_HEAPDUP));
            continue;
        }
        std::string cmd = readsmallfile((dir + "/cmdline").c_str(), 4096);
        while (!cmd.empty() && cmd.back() == '\0')
            cmd.pop_back();
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.empty())
            continue;
        words.push_back(de->d_name);
        descs.push_back(metafy(cmd.data(), int(cmd.size()), META_HEAPDUP));
    }
    closedir(d);
    if (names)
        return addall(dat, words);
    return adddescribed(dat, words, descs);
}

int signals(Cadata *dat, const std::string &pfx)
{
    std::vector<std::string> names;
    for (int s = 1; s <= SIGNAL_COUNT; s++)
        if (const char *n = signame(s); n && isalpha(static_cast<unsigned char>(*n)) && hasprefix(n, pfx))
            names.push_back(n);
    return addall(dat, names);
}

// Job specs with the job's command as the description.
int jobspecs(Cadata *dat)
{
    std::vector<std::string> words, descs;
    for (int i = 1; i < maxjob; i++) {
        Job *jn = jobtab + i;
        if (!(jn->stat & JOB_INUSE) || (jn->stat & JOB_SUBJOB) || !jn->procs)
            continue;
        std::string text;
        for (Process *pn = jn->procs; pn; pn = pn->next)
            text += std::string(text.empty() ? "" : " | ") + pn->text;
        char spec[16];
        snprintf(spec, sizeof spec, "%%%d", i);
        words.push_back(spec);
        descs.push_back(text);
    }
    return adddescribed(dat, words, descs);
}

int params(Cadata *dat, const std::string &pfx)
{
    std::vector<std::string> names;
    for (int i = 0; i < realparamtab->hsize; i++)
        for (HashNode *hn = realparamtab->nodes[i]; hn; hn = hn->next) {
            Param *pm = static_cast<Param *>(hn);
            if ((pm->flags & PF_UNSET) && !(pm->flags & PF_SPECIAL))
                continue;
            if (hasprefix(hn->nam, pfx))
                names.push_back(hn->nam);
        }
    return addall(dat, names);
}

// Option names.  "on" or "off": only those the user has on or off (as
// they were before the library's function took the native options); "no":
// their "no" forms, which turn them the other way.
int optionnames(Cadata *dat, const std::string &pfx, char **args)
{
    int want = -1;
    bool no = false;
    for (; args && *args; args++) {
        if (!strcmp(*args, "on") || !strcmp(*args, "off"))
            want = !strcmp(*args, "on");
        else if (!strcmp(*args, "no"))
            no = true;
    }
    const signed char *state = compstate.useropts ? compstate.useropts : opts;
    HashTable *ht = optiontable();
    std::vector<std::string> names;
    for (int i = 0; i < ht->hsize; i++)
        for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next) {
            // An alias may stand for the opposite of its option.
            int optno = static_cast<OptName *>(hn)->optno;
            bool on = (state[optno < 0 ? -optno : optno] != 0) != (optno < 0);
            if (want >= 0 && on != (want == 1))
                continue;
            std::string name = no ? std::string("no") + hn->nam : std::string(hn->nam);
            if (hasprefix(name.c_str(), pfx))
                names.push_back(name);
        }
    return addall(dat, names);
}

// The modules the shell has, loaded or not, and module aliases; with
// "loaded" or "unloaded", only those that are so.
int modulenames(Cadata *dat, char **args)
{
    int want = -1;
    if (args && *args && (!strcmp(*args, "loaded") || !strcmp(*args, "unloaded")))
        want = !strcmp(*args, "loaded");
    std::vector<std::string> names;
    auto add = [&](const char *nam) {
        if ((want < 0 || (module_loaded(nam) != 0) == (want == 1)) &&
            std::find(names.begin(), names.end(), nam) == names.end())
            names.push_back(nam);
    };
    int n;
    const Linkedmod *tab = buildmodules(&n);
    for (int i = 0; i < n; i++)
        add(tab[i].name);
    for (LinkNode *ln = linkedmodules ? firstnode(linkedmodules) : nullptr; ln; ln = nextnode(ln))
        add(static_cast<Linkedmod *>(getdata(ln))->name);
    for (LinkNode *ln = modules ? firstnode(modules) : nullptr; ln; ln = nextnode(ln))
        add(static_cast<Module *>(getdata(ln))->nam);
    return addall(dat, names);
}

int dirstackentries(Cadata *dat)
{
    std::vector<std::string> words, descs;
    int i = 1;
    for (LinkNode *n = dirstack ? firstnode(dirstack) : nullptr; n; n = nextnode(n), i++) {
        words.push_back(std::to_string(i));
        descs.push_back(static_cast<char *>(getdata(n)));
    }
    return adddescribed(dat, words, descs);
}

// WORD or WORD:DESCRIPTION (a colon of the word written \:).
int literal(Cadata *dat, char **args)
{
    std::vector<std::string> words, descs;
    bool anydesc = false;
    for (; *args; args++) {
        std::string w, d;
        const char *s = *args;
        for (; *s && *s != ':'; s++) {
            if (*s == '\\' && s[1] == ':')
                s++;
            w += *s;
        }
        if (*s == ':') {
            d = s + 1;
            anydesc = anydesc || !d.empty();
        }
        words.push_back(w);
        descs.push_back(d);
    }
    return anydesc ? adddescribed(dat, words, descs) : addall(dat, words);
}

}  // namespace

// ---- files ----

std::string readsmallfile(const char *path, size_t limit)
{
    std::string out;
    // A FIFO or a device in place of a file must not hold the key press.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while (out.size() < limit && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}

// The directory a word's leading part names, as the shell would expand it:
// ~ and ~user, named directories, =cmd and parameters.  A command
// substitution is not run for a key press; such a part, one that does not
// expand to one word, or one in quotes the word did not close is taken with
// its quoting removed.
std::string expanddirpart(const std::string &rawdir)
{
    std::string plain = comp_unquote(rawdir.c_str());
    if (rawdir.empty() || rawdir.find('`') != std::string::npos || rawdir.find("$(") != std::string::npos)
        return plain;
    if (plain.find_first_of("~=$") == std::string::npos)
        return plain;
    // The part as the line has it; inside an open quote the quote is part
    // of the word.
    std::string text = rawdir;
    if (compreq.instring == INSTRING_SINGLE || compreq.instring == INSTRING_DOUBLE) {
        char q = compreq.instring == INSTRING_SINGLE ? '\'' : '"';
        text = q + rawdir + q;
    }
    std::string out;
    return expandword(text, out) ? out : plain;
}

bool expandword(const std::string &raw, std::string &out)
{
    if (raw.find('`') != std::string::npos || raw.find("$(") != std::string::npos)
        return false;
    char *tw = lexoneword(raw.c_str());
    if (!tw)
        return false;
    LinkList *l = newlinklist();
    addlinknode(l, tw);
    bool ok;
    {
        NoErrsGuard ng(1);
        SaveGuard err(errflag);
        prefork(l, 0);
        ok = !errflag && nonempty(l) && !nextnode(firstnode(l));
    }
    if (!ok)
        return false;
    char *d = static_cast<char *>(getdata(firstnode(l)));
    remnulargs(d);
    untokenize(d);
    out = d;
    return true;
}

int compfiles(Cadata *base, const std::string &raw, FileKind kind, char **globs, const char *indir)
{
    size_t slash = std::string::npos;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            i++;
            continue;
        }
        if (raw[i] == '/')
            slash = i;
    }
    std::string rawdir = slash == std::string::npos ? "" : raw.substr(0, slash + 1);
    std::string dir = expanddirpart(rawdir);
    std::string base_ = comp_unquote(raw.substr(rawdir.size()).c_str());
    // A relative directory under indir, when the caller names one.
    if (indir && *indir && dir.compare(0, 1, "/"))
        dir = std::string(indir) + "/" + dir;
    DIR *dd = opendir(dir.empty() ? "." : unmeta(dir.c_str()));
    if (!dd)
        return 1;
    std::vector<Patprog *> pats;
    for (char **g = globs; g && *g; g++) {
        char *p = dupstring(*g);
        tokenize(p);
        if (Patprog *pp = patcompile(p, 0, nullptr))
            pats.push_back(pp);
    }
    std::vector<std::string> names;
    bool dots = (!base_.empty() && base_[0] == '.') || isset(GLOBDOTS);
    while (struct dirent *de = readdir(dd)) {
        const char *n = de->d_name;
        if (!strcmp(n, ".") || !strcmp(n, ".."))
            continue;
        if (n[0] == '.' && !dots)
            continue;
        char *mn = metafy(const_cast<char *>(n), -1, META_HEAPDUP);
        if (kind != ANYFILE || !pats.empty()) {
            struct stat st;
            std::string full = (dir.empty() ? std::string("./") : std::string(unmeta(dir.c_str()))) + n;
            if (stat(full.c_str(), &st))
                continue;
            bool isdir = S_ISDIR(st.st_mode);
            if (kind == DIRSONLY && !isdir)
                continue;
            if (kind == EXECUTABLES && !isdir && !(st.st_mode & 0111))
                continue;
            if (!isdir && !pats.empty() &&
                std::none_of(pats.begin(), pats.end(), [mn](Patprog *pp) { return pattry(pp, mn); }))
                continue;
        }
        names.push_back(mn);
    }
    closedir(dd);
    Cadata dat = *base;
    dat.aflags |= CAF_MATCH;
    dat.flags |= MF_FILE;
    dat.ppre = rawdir.empty() ? nullptr : dupstring(rawdir.c_str());
    dat.prpre = dir.empty() ? nullptr : dupstring(dir.c_str());
    // Matched against the part after the directory.
    std::string oldpre = wordparams.prefix ? wordparams.prefix : "";
    compsetstr(&wordparams.prefix, base_.c_str());
    int r = addall(&dat, names);
    compsetstr(&wordparams.prefix, oldpre.c_str());
    return r;
}

int compcommands(Cadata *base, const std::string &pfx)
{
    std::vector<std::string> names;
    fillcmdnamtable(cmdnamtab);
    tablenames(cmdnamtab, names, pfx);
    tablenames(builtintab, names, pfx, NODE_DISABLED);
    tablenames(shfunctab, names, pfx, NODE_DISABLED);
    tablenames(aliastab, names, pfx, NODE_DISABLED);
    tablenames(reswdtab, names, pfx, NODE_DISABLED);
    // The library's own functions are not commands.
    std::erase_if(names, [](const std::string &n) { return !n.compare(0, 5, "comp.") || !n.compare(0, 5, "comp+"); });
    Cadata dat = *base;
    dat.aflags |= CAF_MATCH;
    return addall(&dat, names);
}

namespace {

// "word  -- text" with the word padded to width, as printable text (no
// control byte of a description reaches the terminal), cut at cols.
std::string describedline(const std::string &word, int width, const std::string &desc, int cols)
{
    std::string line = word + std::string(size_t(std::max(0, width - shownstr(word.c_str()).width)), ' ') + "  -- ";
    int used = shownstr(line.c_str()).width;
    std::vector<Shown> chars;
    shownchars(desc.c_str(), chars);
    std::string text;
    for (const Shown &c : chars) {
        if (used + c.width > cols)
            break;
        used += c.width;
        text += c.text;
    }
    return line + metafy(text.data(), int(text.size()), META_HEAPDUP);
}

}  // namespace

// Matches with descriptions, listed one per line as "word  -- text" with
// the texts in one column, cut at the screen's width.
int adddescribed(Cadata *base, const std::vector<std::string> &words, const std::vector<std::string> &descs,
                 int width)
{
    // The column fits the words that can match what was typed: a kind run
    // again to match forgivingly hands over all it has.  Such a run takes
    // a word by the same test, so the others need no line of their own.
    const char *typed = wordparams.prefix ? wordparams.prefix : "";
    std::vector<char> maymatch(words.size(), 1);
    for (size_t i = 0; i < words.size(); i++) {
        const char *w = words[i].c_str();
        if (mstack || !*typed || (compstate.forgive ? forgives(typed, w) : hasprefix(w, typed)))
            width = std::max(width, shownstr(w).width);
        else if (compstate.forgive)
            maymatch[i] = 0;
    }
    int cols = std::max(listcolumns() - 1, 10);
    std::vector<char *> argv, disp;
    for (size_t i = 0; i < words.size(); i++) {
        argv.push_back(dupstring(words[i].c_str()));
        const std::string &d = i < descs.size() ? descs[i] : std::string();
        if (d.empty() || !maymatch[i]) {
            disp.push_back(dupstring(words[i].c_str()));
            continue;
        }
        disp.push_back(dupstring(describedline(words[i], width, d, cols).c_str()));
    }
    argv.push_back(nullptr);
    disp.push_back(nullptr);
    Cadata dat = *base;
    dat.aflags |= CAF_MATCH;
    dat.flags |= MF_DISPLINE;
    dat.dispv = disp.data();
    return addmatches(&dat, argv.data());
}

// The word the functions' PREFIX is the end of, as the line spells it: the
// directory part keeps ~, $HOME and quoting as typed.
std::string rawprefix()
{
    std::string pre = wordparams.prefix ? wordparams.prefix : "";
    const std::string line = compstate.rawword ? compstate.rawword : "";
    for (size_t k = 0; k <= line.size(); k++)
        if (comp_unquote(line.substr(k).c_str()) == pre)
            return line.substr(k);
    return comp_quote(pre.c_str(), 0);
}

namespace {

// Each kind as one generator: the caller's Cadata, the prefix that may
// narrow a table early ("" when it must not), the kind's arguments.
int kfiles(Cadata *d, const std::string &, char **a) { return compfiles(d, rawprefix(), ANYFILE, a); }
int kdirs(Cadata *d, const std::string &, char **) { return compfiles(d, rawprefix(), DIRSONLY, nullptr); }
int kexecs(Cadata *d, const std::string &, char **) { return compfiles(d, rawprefix(), EXECUTABLES, nullptr); }
int kcommands(Cadata *d, const std::string &p, char **) { return compcommands(d, p); }
int kusers(Cadata *d, const std::string &p, char **) { return users(d, p); }
int kgroups(Cadata *d, const std::string &p, char **) { return groups(d, p); }
int kpids(Cadata *d, const std::string &, char **) { return processes(d, false); }
int kpnames(Cadata *d, const std::string &, char **) { return processes(d, true); }
int ksignals(Cadata *d, const std::string &p, char **) { return signals(d, p); }
int kjobs(Cadata *d, const std::string &, char **) { return jobspecs(d); }
int kparams(Cadata *d, const std::string &p, char **) { return params(d, p); }
int koptions(Cadata *d, const std::string &p, char **a) { return optionnames(d, p, a); }
int kmodules(Cadata *d, const std::string &, char **a) { return modulenames(d, a); }
int kdirstack(Cadata *d, const std::string &, char **) { return dirstackentries(d); }
int kwords(Cadata *d, const std::string &, char **a) { return literal(d, a); }
int kmanopts(Cadata *d, const std::string &p, char **a) { return manoptmatches(d, p, a); }
// Directories under each of the directories given (CDPATH's).
int ksubdirs(Cadata *d, const std::string &, char **a)
{
    int r = 1;
    std::string raw = rawprefix();
    if (!raw.empty() && raw[0] == '/')
        return 1;  // an absolute path is no one's subdirectory
    for (; a && *a; a++)
        if (**a && !compfiles(d, raw, DIRSONLY, nullptr, *a))
            r = 0;
    return r;
}

int table(Cadata *d, HashTable *ht, const std::string &p)
{
    std::vector<std::string> names;
    tablenames(ht, names, p);
    return addall(d, names);
}
// The library's own functions only when their names are being typed.
int kfunctions(Cadata *d, const std::string &p, char **)
{
    std::vector<std::string> names;
    tablenames(shfunctab, names, p);
    if (p.compare(0, 5, "comp.") && p.compare(0, 5, "comp+"))
        std::erase_if(names, [](const std::string &n) { return !n.compare(0, 5, "comp.") || !n.compare(0, 5, "comp+"); });
    return addall(d, names);
}
int kaliases(Cadata *d, const std::string &p, char **) { return table(d, aliastab, p); }
int kbuiltins(Cadata *d, const std::string &p, char **) { return table(d, builtintab, p); }
int kwidgets(Cadata *d, const std::string &p, char **) { return table(d, thingytab, p); }
int kkeymaps(Cadata *d, const std::string &p, char **) { return table(d, keymapnamtab, p); }
int knameddirs(Cadata *d, const std::string &p, char **) { return table(d, nameddirtab, p); }

struct ValueKind {
    const char *name;
    int (*make)(Cadata *dat, const std::string &pfx, char **args);
};
constexpr ValueKind valuekinds[] = {
    {"files", kfiles},       {"dirs", kdirs},         {"execs", kexecs},         {"commands", kcommands},
    {"users", kusers},       {"groups", kgroups},     {"hosts", competchosts},         {"pids", kpids},
    {"pnames", kpnames},     {"signals", ksignals},   {"jobs", kjobs},           {"params", kparams},
    {"options", koptions},   {"modules", kmodules},   {"dirstack", kdirstack},   {"words", kwords},
    {"functions", kfunctions}, {"aliases", kaliases}, {"builtins", kbuiltins},   {"widgets", kwidgets},
    {"keymaps", kkeymaps},   {"nameddirs", knameddirs}, {"manopts", kmanopts},
    {"subdirs", ksubdirs},   {"sshhosts", compsshhosts}, {"manpages", compmanpages},
    {"maketargets", compmaketargets},
    {"debpackages", compdebpackages}, {"pydists", comppydists},
};

}  // namespace

int compvalues(const char *kind, char **args, Cadata *dat)
{
    // The prefix narrows the tables early; a forgiving match needs them all.
    std::string pfx = wordparams.prefix && !compstate.forgive ? wordparams.prefix : "";
    for (const ValueKind &k : valuekinds)
        if (!strcmp(k.name, kind))
            return k.make(dat, pfx, args);
    qwarnnam("qcompvals", "unknown kind: %s", kind, 0);
    return 2;
}

// qcompvals [-J GROUP] [-X EXPLANATION] [-H HEADING] [-P PREFIX] [-S SUFFIX] KIND [ARG...]
int bin_qcompvals(char *nam, char **args, BuiltinOptions *ops, int)
{
    if (!compreq.incompfunc) {
        qwarnnam(nam, "can only be called from completion function", nullptr, 0);
        return 1;
    }
    MatchHeapUse mh;
    Cadata dat{};
    if (opt_isset(ops, 'J'))
        dat.group = dupstring(opt_arg(ops, 'J'));
    if (opt_isset(ops, 'X'))
        dat.exp = dupstring(opt_arg(ops, 'X'));
    if (opt_isset(ops, 'H'))
        dat.heading = dupstring(opt_arg(ops, 'H'));
    if (opt_isset(ops, 'P'))
        dat.pre = dupstring(opt_arg(ops, 'P'));
    if (opt_isset(ops, 'S'))
        dat.suf = dupstring(opt_arg(ops, 'S'));
    return compvalues(args[0], args + 1, &dat);
}
