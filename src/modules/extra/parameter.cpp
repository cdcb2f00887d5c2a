// tarn/parameter: the shell's own tables as parameters: $commands,
// $functions, $options, $aliases and the others, computed when read and
// written through to the tables where that makes sense.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "history/history.h"
#include "jobs/jobs.h"
#include "modules/extra/extra.h"

#include <pwd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

namespace {

using ScanFn = void (*)(const char *key, char *val, void *data);

// Asks metafy for a heap result through META_HEAPDUP; the const_cast only fits metafy's non-const
// parameter. Used for user-database strings, which arrive as raw bytes and are metafied before the
// shell sees them.
char *metacopy(const char *s) { return metafy(const_cast<char *>(s), -1, META_HEAPDUP); }

// The elements of a whole assignment, in the table's order.
template <class Fn> void eachelem(HashTable *elems, Fn fn)
{
    // Visits buckets in index order and each chain from its head, so two walks over an unchanged
    // table see the elements in one order; funcssetall depends on that to match its second walk to
    // the programs its first walk parsed. A null value is passed as an empty string, so callbacks
    // need no null check.
    for (int i = 0; i < elems->hsize; i++)
        for (HashNode *hn = elems->nodes[i]; hn; hn = hn->next) {
            Param *e = static_cast<Param *>(hn);
            fn(e->nam, e->value.str ? e->value.str : const_cast<char *>(""));
        }
}

// ---- parameters ----

struct FlagWord {
    int flag;
    const char *word;
};
// Each set flag appends its word in this array's order, after the type and any -local. Example: an
// exported readonly array at a nonzero level gives array-local-readonly-export, since -readonly
// comes before -export here.
constexpr FlagWord paramflagwords[] = {
    {PF_LEFT, "-left"},     {PF_RIGHT_B, "-right_blanks"}, {PF_RIGHT_Z, "-right_zeros"},
    {PF_LOWER, "-lower"},   {PF_UPPER, "-upper"},          {PF_READONLY, "-readonly"},
    {PF_TAGGED, "-tag"},    {PF_EXPORTED, "-export"},      {PF_UNIQUE, "-unique"},
    {PF_HIDE, "-hide"},     {PF_HIDEVAL, "-hideval"},      {PF_SPECIAL, "-special"},
};

char *paramtype(Param *pm)
{
    // An autoload stub reports just undefined, with no type or flag words.
    if (pm->flags & PF_AUTOLOAD)
        return dupstring("undefined");
    const char *t;
    // Both float kinds collapse to float; any type not named here reads as scalar.
    switch (PF_TYPE(pm->flags)) {
    case PF_ARRAY: t = "array"; break;
    case PF_INTEGER: t = "integer"; break;
    case PF_EFLOAT:
    case PF_FFLOAT: t = "float"; break;
    case PF_HASHED: t = "association"; break;
    default: t = "scalar"; break;
    }
    char *s = dupstring(t);
    if (pm->level)
        s = dyncat(s, "-local");
    for (const FlagWord &f : paramflagwords)
        if (pm->flags & f.flag)
            s = dyncat(s, f.word);
    return s;
}

// Unset parameters are hidden, except those with PF_AUTOLOAD, which are shown even when unset. A
// null node is hidden too, which covers a lookup miss.
bool paramshown(Param *pm) { return pm && (!(pm->flags & PF_UNSET) || (pm->flags & PF_AUTOLOAD)); }

char *paramsget(const char *key)
{
    Param *pm = static_cast<Param *>(gethashnode2(realparamtab, key));
    return paramshown(pm) ? paramtype(pm) : nullptr;
}

void paramsscan(ScanFn fn, void *data)
{
    for (int i = 0; i < realparamtab->hsize; i++)
        for (HashNode *hn = realparamtab->nodes[i]; hn; hn = hn->next)
            if (paramshown(static_cast<Param *>(hn)))
                fn(hn->nam, paramtype(static_cast<Param *>(hn)), data);
}

// ---- commands ----

char *cmdpath(CmdEntry *cn)
{
    // Hashed entries keep their full path; the others join the directory *name points at with the
    // command name. Example: *name "/usr/bin" and nam "ls" give "/usr/bin/ls"; with no directory
    // the result is "/ls".
    if (cn->flags & CMD_HASHED)
        return dupstring(cn->fullpath);
    return qhtricat(cn->name && *cn->name ? *cn->name : "", "/", cn->nam);
}

char *commandsget(const char *key)
{
    CmdEntry *cn = static_cast<CmdEntry *>(cmdnamtab->getnode(cmdnamtab, key));
    // With HASHLISTALL a miss fills the whole command table and looks once more; without it a miss
    // is final.
    if (!cn && isset(HASHLISTALL)) {
        cmdnamtab->filltable(cmdnamtab);
        cn = static_cast<CmdEntry *>(cmdnamtab->getnode(cmdnamtab, key));
    }
    return cn ? cmdpath(cn) : nullptr;
}

void commandsscan(ScanFn fn, void *data)
{
    // Filled before the walk for the same reason as in commandsget; disabled commands are left
    // out.
    if (isset(HASHLISTALL))
        cmdnamtab->filltable(cmdnamtab);
    for (int i = 0; i < cmdnamtab->hsize; i++)
        for (HashNode *hn = cmdnamtab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NODE_DISABLED))
                fn(hn->nam, cmdpath(static_cast<CmdEntry *>(hn)), data);
}

// True means the caller must leave the table alone; the message has already been printed.
bool commandsrestricted(const char *val)
{
    if (!isset(RESTRICTED))
        return false;
    qerr("restricted: %s", val, 0);
    return true;
}

void hashcommand(const char *key, char *val)
{
    // The new entry takes val as its full path; the key is duplicated with qtrdup.
    CmdEntry *cn = qcnew<CmdEntry>();
    cn->flags = CMD_HASHED;
    cn->fullpath = val;
    cmdnamtab->addnode(cmdnamtab, qtrdup(key), cn);
}

void commandsset(const char *key, char *val)
{
    // The setter owns val: it is freed on refusal and otherwise handed to the new entry.
    if (commandsrestricted(val)) {
        qsfree(val);
        return;
    }
    hashcommand(key, val);
}

void removefrom(HashTable *ht, const char *key)
{
    // A missing key is not an error; nothing happens.
    if (HashNode *hn = ht->removenode(ht, key))
        ht->freenode(hn);
}

void commandsunset(const char *key) { removefrom(cmdnamtab, key); }

void commandssetall(HashTable *elems)
{
    // Every value is checked before any is stored, so a refused assignment changes nothing, and
    // the || stops calling commandsrestricted after the first refusal so the message prints once.
    // Entries the assignment does not name stay in the table.
    bool refused = false;
    eachelem(elems, [&](const char *, char *val) { refused = refused || commandsrestricted(val); });
    if (refused)
        return;
    // The element values belong to elems, so each stored path is a duplicate.
    eachelem(elems, [](const char *key, char *val) { hashcommand(key, qtrdup(val)); });
}

// ---- functions, dis_functions ----

char *functext(ShellFunc *shf)
{
    // An autoload stub is shown as the command that would load it, with U and t appended for the
    // matching flags: unaliased and tagged give builtin autoload -XUt.
    if (shf->flags & PM_UNDEFINED) {
        char *s = dupstring("builtin autoload -X");
        if (shf->flags & PM_UNALIASED)
            s = dyncat(s, "U");
        if (shf->flags & PM_TAGGED)
            s = dyncat(s, "t");
        return s;
    }
    // A function with no body reads as empty.
    if (!shf->funcdef)
        return dupstring("");
    // The body text is indented by a tab, and its permanent copy is freed once the heap result
    // holds it. An EF_RUN body gets a second line calling the function with its arguments, e.g.
    // for foo a tab then foo "$@".
    char *t = getpermtext(shf->funcdef, nullptr, 1);
    char *s = dyncat("\t", t);
    qsfree(t);
    if (shf->funcdef->flags & EF_RUN)
        s = qhtricat(s, "\n\t", dyncat(shf->nam, " \"$@\""));
    return s;
}

template <bool Disabled> char *funcsget(const char *key)
{
    ShellFunc *shf = static_cast<ShellFunc *>(gethashnode2(shfunctab, key));
    // The negations turn both sides into plain booleans, so this is true when the node's disabled
    // state differs from the one this instance shows: with Disabled true and an enabled node, 1
    // differs from 0 and the lookup fails.
    if (!shf || !(shf->flags & NODE_DISABLED) != !Disabled)
        return nullptr;
    return functext(shf);
}

template <bool Disabled> void funcsscan(ScanFn fn, void *data)
{
    for (int i = 0; i < shfunctab->hsize; i++)
        for (HashNode *hn = shfunctab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NODE_DISABLED) == !Disabled)
                fn(hn->nam, functext(static_cast<ShellFunc *>(hn)), data);
}

// A function body parsed into a permanent program; null after the message.
Eprog *funcbody(const char *key, const char *val)
{
    // errflag is saved because a parse error sets it; the guard silences messages only for the
    // parse, and on failure the old state is restored before the one message naming key is
    // printed.
    int olderr = errflag;
    Eprog *prog;
    {
        NoErrsGuard quiet(1);
        prog = parse_string(dupstring(val), 0);
    }
    if (!prog || errflag) {
        restoreerror(olderr);
        qerr("invalid function definition", key, 0);
        return nullptr;
    }
    // The function table keeps dupeprog's copy, not the parse result.
    return dupeprog(prog, 0);
}

void definefunc(const char *key, Eprog *prog, bool disabled)
{
    ShellFunc *shf = newshfunc();
    shf->funcdef = prog;
    shf->flags = disabled ? NODE_DISABLED : 0;
    int sig;
    // The strncmp test runs first, so sig is read only after it is set. For a TRAP name with a
    // known signal settrapfunc gets the function; when it returns nonzero the program and node are
    // freed and nothing is added to shfunctab.
    if (!strncmp(key, "TRAP", 4) && (sig = getsignum(key + 4)) != -1 && settrapfunc(sig, shf)) {
        freeeprog(prog);
        qfree(shf);
        return;
    }
    shfunctab->addnode(shfunctab, qtrdup(key), shf);
}

template <bool Disabled> void funcsset(const char *key, char *val)
{
    Eprog *prog = funcbody(key, val);
    // val is freed in every case, since funcbody parsed a duplicate of it.
    qsfree(val);
    if (prog)
        definefunc(key, prog, Disabled);
}

void funcsunset(const char *key) { removefrom(shfunctab, key); }

template <bool Disabled> void funcssetall(HashTable *elems)
{
    // HeapGuard releases the program list when the function returns; the programs in it are
    // separate. After the first failure the first walk parses nothing more, so progs may be
    // shorter than elems.
    HeapGuard hg;
    LinkList *progs = newlinklist();
    bool bad = false;
    eachelem(elems, [&](const char *key, char *val) {
        if (bad)
            return;
        if (Eprog *p = funcbody(key, val))
            addlinknode(progs, p);
        else
            bad = true;
    });
    LinkNode *n = firstnode(progs);
    // The second walk meets the elements in the first walk's order, so each program returns to its
    // own key. If any parse failed, every parsed program is freed and no function changes.
    // Example: with a, b, c where b fails, progs holds only a's program, which is freed; at b the
    // list is exhausted and the walk does nothing.
    eachelem(elems, [&](const char *key, char *) {
        if (!n)
            return;
        Eprog *p = static_cast<Eprog *>(getdata(n));
        incnode(n);
        if (bad)
            freeeprog(p);
        else
            definefunc(key, p, Disabled);
    });
}

// ---- funcstack ----

char **funcstackget(Param *)
{
    // Counts the frames first so the array is allocated once, then copies names from funcstack
    // along the prev links; an empty stack gives an array holding only the terminating null.
    int n = 0;
    for (FuncStack *f = funcstack; f; f = f->prev)
        n++;
    char **a = qhnew<char *>(size_t(n) + 1), **p = a;
    for (FuncStack *f = funcstack; f; f = f->prev)
        *p++ = dupstring(f->name);
    *p = nullptr;
    return a;
}

// ---- history, historywords ----

char *historyget(const char *key)
{
    // A decimal number without leading zeros names an event.
    if (!idigit(static_cast<unsigned char>(*key)) || (key[0] == '0' && key[1]))
        return nullptr;
    // strtol must consume the whole key, so 12a is refused; a lone 0 passes the check above.
    char *end;
    long n = strtol(key, &end, 10);
    if (*end)
        return nullptr;
    HistEntry *he = gethistent(n, 0);
    // The entry curline is excluded, so it never yields a value even when its number is asked for.
    return he && he != &curline ? dupstring(he->nam) : nullptr;
}

void historyscan(ScanFn fn, void *data)
{
    // The walk starts at hist_ring and moves to older entries, stepping over curline first.
    HistEntry *he = hist_ring;
    if (he == &curline)
        he = olderhistent(he);
    // Lines another shell wrote come first only when they are the newest.
    while (he && (he->flags & HE_FOREIGN))
        he = olderhistent(he);
    // 24 bytes hold any 64-bit long in decimal with its sign and NUL.
    char num[24];
    for (; he; he = olderhistent(he)) {
        snprintf(num, sizeof num, "%ld", he->number);
        fn(num, dupstring(he->nam), data);
    }
}

char **historywordsget(Param *)
{
    // Saved words are appended after whatever list bufferwords returns.
    LinkList *l = bufferwords(nullptr, nullptr, nullptr);
    for (HistEntry *he = hist_ring; he; he = olderhistent(he)) {
        if (he == &curline)
            continue;
        // words holds a start and an end offset per word, so word i spans nam from words[2i] to
        // words[2i+1]. Words are taken last first within each entry, newest entry first: for ls -l
        // with offsets 0, 2, 3, 5 the list gets -l, then ls.
        for (int i = histnwords(he) - 1; i >= 0; i--) {
            uint32_t s = he->words[i * 2], e = he->words[i * 2 + 1];
            addlinknode(l, dupstrpfx(he->nam + s, e - s));
        }
    }
    // Copies the list's pointers into a null-terminated heap array; the strings are not duplicated
    // again.
    int n = countlinknodes(l);
    char **a = qhnew<char *>(size_t(n) + 1), **p = a;
    for (LinkNode *nd = firstnode(l); nd; incnode(nd))
        *p++ = static_cast<char *>(getdata(nd));
    *p = nullptr;
    return a;
}

// ---- builtins, dis_builtins ----

char *builtinstate(Builtin *bn)
{
    // A builtin counts as defined if it has a handler, is a precommand, or the module named by
    // option_letters is loaded; a stub whose module is not loaded reads undefined.
    bool defined = bn->handler || (bn->flags & BI_PRECMD) ||
                   (bn->option_letters && module_loaded(bn->option_letters));
    return dupstring(defined ? "defined" : "undefined");
}

template <bool Disabled> char *builtinsget(const char *key)
{
    Builtin *bn = static_cast<Builtin *>(gethashnode2(builtintab, key));
    if (!bn || !(bn->flags & NODE_DISABLED) != !Disabled)
        return nullptr;
    return builtinstate(bn);
}

template <bool Disabled> void builtinsscan(ScanFn fn, void *data)
{
    for (int i = 0; i < builtintab->hsize; i++)
        for (HashNode *hn = builtintab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NODE_DISABLED) == !Disabled)
                fn(hn->nam, builtinstate(static_cast<Builtin *>(hn)), data);
}

// ---- reswords, dis_reswords ----

template <bool Disabled> char **reswordsget(Param *)
{
    // Sized for every reserved word, ct of them, though only the enabled or only the disabled ones
    // are written; the null after the last written one ends the array.
    char **a = qhnew<char *>(size_t(reswdtab->ct) + 1), **p = a;
    for (int i = 0; i < reswdtab->hsize; i++)
        for (HashNode *hn = reswdtab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NODE_DISABLED) == !Disabled)
                *p++ = dupstring(hn->nam);
    *p = nullptr;
    return a;
}

// ---- options ----

char *optstate(int optno)
{
    // A negative number names an option through its inverted form, so it reads on when the
    // underlying option is off.
    bool on = optno < 0 ? !isset(-optno) : isset(optno);
    return dupstring(on ? "on" : "off");
}

char *optionsget(const char *key)
{
    int optno = optlookup(key);
    // optlookup returns 0 for an unknown name, which reads as absent.
    return optno ? optstate(optno) : nullptr;
}

void optionsscan(ScanFn fn, void *data)
{
    HashTable *ht = optiontable();
    for (int i = 0; i < ht->hsize; i++)
        for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next)
            fn(hn->nam, optstate(static_cast<OptName *>(hn)->optno), data);
}

// The option an element names and the value it asks for; false after a
// message.
bool optionelem(const char *key, const char *val, int *optno, int *value)
{
    // Only the exact words on and off are accepted, and the value is checked before the name, so
    // an element bad in both reports its value.
    if (!strcmp(val, "on"))
        *value = 1;
    else if (!strcmp(val, "off"))
        *value = 0;
    else {
        qerr("invalid value: %s", val, 0);
        return false;
    }
    if (!(*optno = optlookup(key))) {
        qerr("no such option: %s", key, 0);
        return false;
    }
    return true;
}

bool setoption(const char *key, int optno, int value)
{
    // A nonzero result from dosetopt means the shell refused the change.
    if (dosetopt(optno, value, 0)) {
        qerr("can't change option: %s", key, 0);
        return false;
    }
    return true;
}

void optionsset(const char *key, char *val)
{
    int optno, value;
    if (optionelem(key, val, &optno, &value))
        setoption(key, optno, value);
    // val is freed whether or not the option was set.
    qsfree(val);
}

void optionsunset(const char *key)
{
    // Unsetting an element does not remove it: the option is turned off, and an unknown name is
    // ignored without a message.
    if (int optno = optlookup(key))
        setoption(key, optno, 0);
}

// Every element is checked first; one the shell then refuses puts back
// those already set.  Turning restricted on cannot be undone, so it
// comes last.
void optionssetall(HashTable *elems)
{
    bool bad = false;
    // This pass only validates; the || stops at the first bad element, so one message prints and
    // nothing has changed yet.
    eachelem(elems, [&](const char *key, char *val) {
        int optno, value;
        bad = bad || !optionelem(key, val, &optno, &value);
    });
    if (bad)
        return;
    // The saved set is the rollback point should the shell refuse a change.
    OptionSet saved = saveoptions();
    // Pass 0 applies every element except RESTRICTED and pass 1 only RESTRICTED; both the loop and
    // the callback stop at the first refusal.
    for (int pass = 0; pass < 2 && !bad; pass++)
        eachelem(elems, [&](const char *key, char *val) {
            int optno, value;
            if (bad || !optionelem(key, val, &optno, &value))
                return;
            // optno is negative for an inverted name, so its magnitude is compared.
            bool last = (optno < 0 ? -optno : optno) == RESTRICTED;
            if (last == (pass == 1) && !setoption(key, optno, value))
                bad = true;
        });
    // Rollback sets back each option that now differs from the saved copy, skipping RESTRICTED,
    // passing 1 as dosetopt's last argument rather than the 0 the requests used. Index 0 is
    // skipped since optlookup uses 0 for no option.
    if (bad)
        for (int i = 1; i < OPT_SIZE; i++)
            if (opts[i] != saved.o[i] && i != RESTRICTED)
                dosetopt(i, saved.o[i], 1);
}

// ---- modules ----

bool stubnames(const char *key)
{
    // A module counts as autoloaded when a builtin stub names it in option_letters, a condition
    // names it in module, or an autoloaded parameter from paramreg names it; the first two
    // searches return at the first match.
    Builtin *bn;
    for (int i = 0; i < builtintab->hsize; i++)
        for (HashNode *hn = builtintab->nodes[i]; hn; hn = hn->next)
            if (!(bn = static_cast<Builtin *>(hn))->handler && !(bn->flags & BI_PRECMD) && bn->option_letters &&
                !strcmp(bn->option_letters, key))
                return true;
    for (Conddef *c = condtab; c; c = c->next)
        if (c->module && !strcmp(c->module, key))
            return true;
    // The scan callback is a captureless lambda taking void*, so the key and result travel in this
    // struct; found stays true once set.
    struct Find {
        const char *key;
        bool found;
    } f = {key, false};
    paramreg.scanauto(
        [](const char *, const char *module, void *data) {
            Find *fp = static_cast<Find *>(data);
            fp->found = fp->found || !strcmp(module, fp->key);
        },
        &f);
    return f.found;
}

char *modulesget(const char *key)
{
    // An alias module reports alias: followed by its target; a linked module not marked for
    // unloading reports loaded; otherwise the stub search decides between autoloaded and absent.
    Module *m = find_module(key, 0, nullptr);
    if (m && (m->flags & MOD_ALIAS))
        return dyncat("alias:", m->u.alias);
    if (m && m->u.linked && !(m->flags & MOD_UNLOAD))
        return dupstring("loaded");
    return stubnames(key) ? dupstring("autoloaded") : nullptr;
}

void modulesscan(ScanFn fn, void *data)
{
    // Collects each distinct module name from the loaded modules, builtin stubs, conditions and
    // parameter autoloads; add skips a name already in the list.
    LinkList *names = newlinklist();
    auto add = [&](const char *name) {
        for (LinkNode *n = firstnode(names); n; incnode(n))
            if (!strcmp(static_cast<char *>(getdata(n)), name))
                return;
        addlinknode(names, dupstring(name));
    };
    for (LinkNode *n = firstnode(modules); n; incnode(n))
        add(static_cast<Module *>(getdata(n))->nam);
    for (int i = 0; i < builtintab->hsize; i++)
        for (HashNode *hn = builtintab->nodes[i]; hn; hn = hn->next) {
            Builtin *bn = static_cast<Builtin *>(hn);
            if (!bn->handler && !(bn->flags & BI_PRECMD) && bn->option_letters)
                add(bn->option_letters);
        }
    for (Conddef *c = condtab; c; c = c->next)
        if (c->module)
            add(c->module);
    // add is passed by address through void*, and decltype(add) restores its type; this holds
    // because add outlives the scanauto call.
    paramreg.scanauto([](const char *, const char *module, void *d) { (*static_cast<decltype(add) *>(d))(module); },
                      &add);
    // modulesget gives each name its value, and a name it returns null for is skipped.
    for (LinkNode *n = firstnode(names); n; incnode(n)) {
        char *key = static_cast<char *>(getdata(n));
        if (char *v = modulesget(key))
            fn(key, v, data);
    }
}

// ---- dirstack ----

char **dirstackget(Param *)
{
    // A dirstack that was never created reads as an empty array.
    int n = dirstack ? countlinknodes(dirstack) : 0;
    char **a = qhnew<char *>(size_t(n) + 1), **p = a;
    if (dirstack)
        for (LinkNode *d = firstnode(dirstack); d; incnode(d))
            *p++ = dupstring(static_cast<char *>(getdata(d)));
    *p = nullptr;
    return a;
}

void dirstackset(Param *, char **a)
{
    // Created on first assignment. Old entries are freed before new ones go in, and a null array
    // just clears the stack.
    if (!dirstack)
        dirstack = qnewlinklist();
    while (nonempty(dirstack))
        qsfree(static_cast<char *>(getlinknode(dirstack)));
    // The strings move into the list unchanged; only the array that held them is freed.
    if (a)
        for (char **p = a; *p; p++)
            qaddlinknode(dirstack, *p);
    qfree(a);
}

// ---- jobtexts, jobstates, jobdirs ----

Job *shownjob(const char *key)
{
    // Keys must be plain decimal numbers from 1 to maxjob - 1 with no leading zero: 3 names
    // jobtab[3], while 03, 0 and 3x are refused.
    if (!idigit(static_cast<unsigned char>(*key)))
        return nullptr;
    char *end;
    long j = strtol(key, &end, 10);
    if (*end || j < 1 || j >= maxjob || (key[0] == '0'))
        return nullptr;
    Job *jn = &jobtab[j];
    // Hidden jobs are those not in use, without processes, marked JOB_NOPRINT, or equal to
    // thisjob.
    if (!(jn->stat & JOB_INUSE) || !jn->procs || (jn->stat & JOB_NOPRINT) || int(j) == thisjob)
        return nullptr;
    return jn;
}

char *jobtext(Job *jn)
{
    char *s = dupstring("");
    // Process texts are joined with " | ", so a job of ls and wc reads ls | wc.
    for (Process *pn = jn->procs; pn; pn = pn->next)
        s = pn == jn->procs ? dupstring(pn->text) : qhtricat(s, " | ", pn->text);
    return s;
}

char *procstate(Process *pn)
{
    char buf[128];
    int st = pn->status;
    // A running process is reported before its status is decoded. Exit 0 gives done and exit 2
    // gives exit 2; a stopped process gives its stop signal's message, a killed one its signal's
    // message, with (core dumped) added when a core was written.
    if (isrunning(pn))
        return dupstring("running");
    if (WIFEXITED(st)) {
        if (!WEXITSTATUS(st))
            return dupstring("done");
        snprintf(buf, sizeof buf, "exit %d", WEXITSTATUS(st));
    } else if (WIFSTOPPED(st)) {
        return dupstring(signalmsg(WSTOPSIG(st)));
    } else if (WCOREDUMP(st)) {
        snprintf(buf, sizeof buf, "%s (core dumped)", signalmsg(WTERMSIG(st)));
    } else {
        return dupstring(signalmsg(WTERMSIG(st)));
    }
    return dupstring(buf);
}

char *jobstate(Job *jn)
{
    int j = int(jn - jobtab);
    // The state word is followed by :+ for curjob, :- for prevjob or a bare colon, then :pid=state
    // per process. Example: a finished job, neither current nor previous, whose one process 4242
    // exited 1 gives done::4242=exit 1.
    const char *state = (jn->stat & JOB_STOPPED) ? "suspended" : (jn->stat & JOB_DONE) ? "done" : "running";
    char *s = dyncat(state, j == curjob ? ":+" : j == prevjob ? ":-" : ":");
    for (Process *pn = jn->procs; pn; pn = pn->next) {
        char buf[32];
        snprintf(buf, sizeof buf, ":%ld=", long(pn->pid));
        s = qhtricat(s, buf, procstate(pn));
    }
    return s;
}

char *jobdir(Job *jn)
{
    // A job with no recorded directory shows $PWD, or an empty string if that is unset too.
    const char *d = jn->pwd && *jn->pwd ? jn->pwd : getsparam("PWD");
    return dupstring(d ? d : "");
}

// The job arrays share this lookup and differ only in the Value function, so all three hide the
// same jobs.
template <char *(*Value)(Job *)> char *jobsget(const char *key)
{
    Job *jn = shownjob(key);
    return jn ? Value(jn) : nullptr;
}

template <char *(*Value)(Job *)> void jobsscan(ScanFn fn, void *data)
{
    for (int j = 1; j < maxjob; j++) {
        char key[16];
        // Each index is formatted as a key and passed through shownjob, so scanning and lookup
        // apply identical rules.
        snprintf(key, sizeof key, "%d", j);
        if (Job *jn = shownjob(key))
            fn(key, Value(jn), data);
    }
}

// ---- nameddirs, userdirs ----

char *nameddirsget(const char *key)
{
    NamedDir *nd = static_cast<NamedDir *>(nameddirtab->getnode2(nameddirtab, key));
    // Entries that came from the user database are left to userdirs and hidden here.
    return nd && !(nd->flags & NDF_FROM_USERDB) ? dupstring(nd->dir) : nullptr;
}

void nameddirsscan(ScanFn fn, void *data)
{
    for (int i = 0; i < nameddirtab->hsize; i++)
        for (HashNode *hn = nameddirtab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NDF_FROM_USERDB))
                fn(hn->nam, dupstring(static_cast<NamedDir *>(hn)->dir), data);
}

bool nameddirvalue(const char *val)
{
    // An empty directory is refused with a message.
    if (*val)
        return true;
    qerr("invalid value: ''", nullptr, 0);
    return false;
}

void addnameddir(const char *key, char *val)
{
    // The new entry keeps val as its directory; the key is duplicated.
    NamedDir *nd = qcnew<NamedDir>();
    nd->dir = val;
    nameddirtab->addnode(nameddirtab, qtrdup(key), nd);
}

void nameddirsset(const char *key, char *val)
{
    if (nameddirvalue(val))
        addnameddir(key, val);
    else
        qsfree(val);
}

void nameddirsunset(const char *key)
{
    NamedDir *nd = static_cast<NamedDir *>(nameddirtab->getnode2(nameddirtab, key));
    // Entries from the user database cannot be removed through this array.
    if (nd && !(nd->flags & NDF_FROM_USERDB))
        removefrom(nameddirtab, key);
}

void nameddirssetall(HashTable *elems)
{
    bool bad = false;
    // Every value is checked before the table changes, so one empty value leaves it untouched.
    eachelem(elems, [&](const char *, char *val) { bad = bad || !nameddirvalue(val); });
    if (bad)
        return;
    HeapGuard hg;
    // Names are collected before any removal so the bucket walk never runs over nodes being handed
    // to freenode; they are heap copies held until the guard ends. Every non-database entry then
    // goes, and each element is added with a duplicated value.
    LinkList *old = newlinklist();
    for (int i = 0; i < nameddirtab->hsize; i++)
        for (HashNode *hn = nameddirtab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & NDF_FROM_USERDB))
                addlinknode(old, dupstring(hn->nam));
    for (LinkNode *n = firstnode(old); n; incnode(n))
        removefrom(nameddirtab, static_cast<char *>(getdata(n)));
    eachelem(elems, [](const char *key, char *val) { addnameddir(key, qtrdup(val)); });
}

// The user database itself: the named-directory cache is filled only in
// interactive shells, and a script asks the same question.
char *userdirsget(const char *key)
{
    // Keys are metafied while the database needs the raw name, so the key is unmetafied and the
    // result metafied back; a null from unmeta reads as absent.
    char *name = unmeta(key);
    struct passwd *pw = name ? getpwnam(name) : nullptr;
    return pw && pw->pw_dir ? metacopy(pw->pw_dir) : nullptr;
}

void userdirsscan(ScanFn fn, void *data)
{
    // setpwent rewinds the database and endpwent closes it after the walk; entries with an empty
    // name or no home directory are skipped.
    setpwent();
    while (struct passwd *pw = getpwent())
        if (pw->pw_name && *pw->pw_name && pw->pw_dir)
            fn(metacopy(pw->pw_name), metacopy(pw->pw_dir), data);
    endpwent();
}

// ---- aliases, dis_aliases, galiases, dis_galiases ----

// Which aliases an array shows: global or regular, disabled or enabled.
template <int Kind> bool aliaskind(HashNode *hn)
{
    // Both bits are compared together, so each Kind matches exactly one mix: an enabled global
    // alias matches AL_GLOB only, never AL_REG.
    return (hn->flags & (ALIASF_GLOBAL | NODE_DISABLED)) == Kind;
}

template <int Kind> char *aliasesget(const char *key)
{
    HashNode *hn = aliastab->getnode2(aliastab, key);
    return hn && aliaskind<Kind>(hn) ? dupstring(static_cast<AliasEntry *>(hn)->text) : nullptr;
}

template <int Kind> void aliasesscan(ScanFn fn, void *data)
{
    for (int i = 0; i < aliastab->hsize; i++)
        for (HashNode *hn = aliastab->nodes[i]; hn; hn = hn->next)
            if (aliaskind<Kind>(hn))
                fn(hn->nam, dupstring(static_cast<AliasEntry *>(hn)->text), data);
}

template <int Kind> void aliasesset(const char *key, char *val)
{
    // Kind becomes the new node's flags, so an alias lands in the array it was assigned through;
    // the node takes val.
    aliastab->addnode(aliastab, qtrdup(key), createaliasnode(val, Kind));
}

template <int Kind> void aliasesunset(const char *key)
{
    HashNode *hn = aliastab->getnode2(aliastab, key);
    // Only an alias of this array's kind is removed, so unsetting a key in aliases leaves a global
    // alias of that name.
    if (hn && aliaskind<Kind>(hn))
        removefrom(aliastab, key);
}

// Replaces the aliases this array shows, and only those.
template <int Kind> void aliasessetall(HashTable *elems)
{
    // Names are gathered before removal for the same reason as in nameddirssetall; values from
    // elems are duplicated before storing.
    HeapGuard hg;
    LinkList *old = newlinklist();
    for (int i = 0; i < aliastab->hsize; i++)
        for (HashNode *hn = aliastab->nodes[i]; hn; hn = hn->next)
            if (aliaskind<Kind>(hn))
                addlinknode(old, dupstring(hn->nam));
    for (LinkNode *n = firstnode(old); n; incnode(n))
        removefrom(aliastab, static_cast<char *>(getdata(n)));
    eachelem(elems, [](const char *key, char *val) { aliasesset<Kind>(key, qtrdup(val)); });
}

// The four flag mixes aliaskind tells apart, one per alias array.
constexpr int AL_REG = 0, AL_DISREG = NODE_DISABLED, AL_GLOB = ALIASF_GLOBAL, AL_DISGLOB = ALIASF_GLOBAL | NODE_DISABLED;

// One row each.
SpecialParam params[] = {
    {"parameters", PF_HASHED | PF_READONLY, paramsget, paramsscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"commands", PF_HASHED, commandsget, commandsscan, commandsset, commandsunset, commandssetall, nullptr, nullptr,
     nullptr},
    {"functions", PF_HASHED, funcsget<false>, funcsscan<false>, funcsset<false>, funcsunset, funcssetall<false>,
     nullptr, nullptr, nullptr},
    {"dis_functions", PF_HASHED, funcsget<true>, funcsscan<true>, funcsset<true>, funcsunset, funcssetall<true>,
     nullptr, nullptr, nullptr},
    {"funcstack", PF_ARRAY | PF_READONLY, nullptr, nullptr, nullptr, nullptr, nullptr, funcstackget, nullptr,
     nullptr},
    {"builtins", PF_HASHED | PF_READONLY, builtinsget<false>, builtinsscan<false>, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"dis_builtins", PF_HASHED | PF_READONLY, builtinsget<true>, builtinsscan<true>, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"reswords", PF_ARRAY | PF_READONLY, nullptr, nullptr, nullptr, nullptr, nullptr, reswordsget<false>, nullptr,
     nullptr},
    {"dis_reswords", PF_ARRAY | PF_READONLY, nullptr, nullptr, nullptr, nullptr, nullptr, reswordsget<true>,
     nullptr, nullptr},
    {"options", PF_HASHED, optionsget, optionsscan, optionsset, optionsunset, optionssetall, nullptr, nullptr,
     nullptr},
    {"modules", PF_HASHED | PF_READONLY, modulesget, modulesscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"dirstack", PF_ARRAY, nullptr, nullptr, nullptr, nullptr, nullptr, dirstackget, dirstackset, nullptr},
    {"jobtexts", PF_HASHED | PF_READONLY, jobsget<jobtext>, jobsscan<jobtext>, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"jobdirs", PF_HASHED | PF_READONLY, jobsget<jobdir>, jobsscan<jobdir>, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"jobstates", PF_HASHED | PF_READONLY, jobsget<jobstate>, jobsscan<jobstate>, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"nameddirs", PF_HASHED, nameddirsget, nameddirsscan, nameddirsset, nameddirsunset, nameddirssetall, nullptr,
     nullptr, nullptr},
    {"userdirs", PF_HASHED | PF_READONLY, userdirsget, userdirsscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"aliases", PF_HASHED, aliasesget<AL_REG>, aliasesscan<AL_REG>, aliasesset<AL_REG>, aliasesunset<AL_REG>,
     aliasessetall<AL_REG>, nullptr, nullptr, nullptr},
    {"dis_aliases", PF_HASHED, aliasesget<AL_DISREG>, aliasesscan<AL_DISREG>, aliasesset<AL_DISREG>,
     aliasesunset<AL_DISREG>, aliasessetall<AL_DISREG>, nullptr, nullptr, nullptr},
    {"galiases", PF_HASHED, aliasesget<AL_GLOB>, aliasesscan<AL_GLOB>, aliasesset<AL_GLOB>, aliasesunset<AL_GLOB>,
     aliasessetall<AL_GLOB>, nullptr, nullptr, nullptr},
    {"dis_galiases", PF_HASHED, aliasesget<AL_DISGLOB>, aliasesscan<AL_DISGLOB>, aliasesset<AL_DISGLOB>,
     aliasesunset<AL_DISGLOB>, aliasessetall<AL_DISGLOB>, nullptr, nullptr, nullptr},
    {"history", PF_HASHED | PF_READONLY, historyget, historyscan, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"historywords", PF_ARRAY | PF_READONLY, nullptr, nullptr, nullptr, nullptr, nullptr, historywordsget, nullptr,
     nullptr},
};
// The row count, passed with the table both to register the rows and to remove them.
constexpr int NPARAMS = sizeof(params) / sizeof(params[0]);

}  // namespace

// Setup and finish have nothing to do.
int setup_tarnQsparameter(Module *) { return 0; }
// Registers every row and returns addspecialparams's result.
int boot_tarnQsparameter(Module *) { return addspecialparams(params, NPARAMS); }
int cleanup_tarnQsparameter(Module *)
{
    // Removes the same rows boot added.
    removespecialparams(params, NPARAMS);
    return 0;
}
int finish_tarnQsparameter(Module *) { return 0; }
