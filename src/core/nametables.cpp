// The name tables other than commands and parameters: shell functions,
// reserved words, aliases and named directories.
#include "core/core.h"
#include "expand/expand.h"
#include "lang/lang.h"

#include <pwd.h>

#include <cstring>

// Four tables, each built by its create function below; each create function sets the hooks that
// give its entries their own add, remove, free and print behaviour.
HashTable *shfunctab, *reswdtab, *aliastab, *nameddirtab;
// Filled in by the trap layer. While a member is null, a function named TRAP+signal is treated
// like any other function for that operation.
TrapHooks traphooks;

// ---- shell functions ----

static bool trapname(const char *nam, int *sig)
{
    // A name counts as a trap function only if it starts with TRAP and the trap layer maps the
    // rest to a signal. A result of -1 (for example for a name like TRAPFOO) leaves it an ordinary
    // function.
    if (strncmp(nam, "TRAP", 4) || !traphooks.getsignum)
        return false;
    *sig = traphooks.getsignum(nam + 4);
    return *sig != -1;
}

static HashNode *removeshfuncnode(HashTable *ht, const char *nam)
{
    int sig;
    // For a trap function, the trap layer unsets the trap and returns the function node. Any other
    // name, or a missing hook, falls back to plain hash removal.
    if (trapname(nam, &sig) && traphooks.removetrapfn)
        return traphooks.removetrapfn(sig);
    return removehashnode(ht, nam);
}

static void disableshfuncnode(HashNode *hn)
{
    // The flag is set whether or not a trap is involved. The trap layer is then told, so a
    // disabled TRAP function no longer handles its signal.
    hn->flags |= NODE_DISABLED;
    int sig;
    if (trapname(hn->nam, &sig) && traphooks.disabletrapfn)
        traphooks.disabletrapfn(sig);
}

static void enableshfuncnode(HashNode *hn)
{
    // The node itself is passed back, so the trap layer can make this function the signal's
    // handler again.
    hn->flags &= ~NODE_DISABLED;
    int sig;
    if (trapname(hn->nam, &sig) && traphooks.enabletrapfn)
        traphooks.enabletrapfn(sig, static_cast<ShellFunc *>(hn));
}

// Frees the name, the compiled body if there is one, and then the node. The node must not be used
// after this.
static void freeshfuncnode(HashNode *hn)
{
    ShellFunc *sf = static_cast<ShellFunc *>(hn);
    qsfree(sf->nam);
    if (sf->funcdef)
        freeeprog(sf->funcdef);
    qfree(sf);
}

ShellFunc *newshfunc()
{
    return qcnew<ShellFunc>();
}

// The checks run in priority order: name only, or a simple whence without the definition; then the
// word form; then the verbose form; otherwise the full definition is printed in a form that can be
// read back.
void printshfuncnode(HashNode *hn, int printflags)
{
    ShellFunc *f = static_cast<ShellFunc *>(hn);
    if ((printflags & SHOW_NAMEONLY) ||
        ((printflags & SHOW_WHENCE_SIMPLE) && !(printflags & SHOW_WHENCE_FUNCDEF))) {
        niceqputs(f->nam, stdout);
        putchar('\n');
        return;
    }
    if (printflags & SHOW_WHENCE_WORD) {
        niceqputs(f->nam, stdout);
        fputs(": function\n", stdout);
        return;
    }
    if ((printflags & SHOW_WHENCE_VERBOSE) && !(printflags & SHOW_WHENCE_FUNCDEF)) {
        niceqputs(f->nam, stdout);
        fputs(" is a shell function\n", stdout);
        return;
    }
    quotedqputs(f->nam, stdout);
    bool undefined = f->flags & PM_UNDEFINED;
    // A defined function with no body prints on one line as empty braces.
    if (!f->funcdef && !undefined) {
        fputs(" () { }\n", stdout);
        return;
    }
    fputs(" () {\n\t", stdout);
    // Functions still waiting to be autoloaded get marker comment lines, led by hashchar, before
    // the autoload command that would load them. A traced one gets t added to the -X flags.
    if (undefined)
        printf("%c undefined\n\t", hashchar);
    if (f->flags & PM_TAGGED)
        printf("%c traced\n\t", hashchar);
    if (undefined) {
        fputs("builtin autoload -X", stdout);
        if (f->flags & PM_UNALIASED)
            putchar('U');
        if (f->flags & PM_TAGGED)
            putchar('t');
    } else {
        // getpermtext builds the body text, which is freed with qsfree once printed.
        HeapGuard hg;
        char *t = getpermtext(f->funcdef, nullptr, 1);
        qputs(t, stdout);
        qsfree(t);
        // With EF_RUN, the printed body is followed by a call of the function itself with "$@".
        if (f->funcdef->flags & EF_RUN) {
            fputs("\n\t", stdout);
            quotedqputs(f->nam, stdout);
            fputs(" \"$@\"", stdout);
        }
    }
    fputs("\n}\n", stdout);
}

void createshfunctable()
{
    shfunctab = newnametable(7);
    shfunctab->removenode = removeshfuncnode;
    shfunctab->disablenode = disableshfuncnode;
    shfunctab->enablenode = enableshfuncnode;
    shfunctab->freenode = freeshfuncnode;
    shfunctab->printnode = printshfuncnode;
}

// ---- reserved words ----

static ReservedWord reswds[] = {
    {{nullptr, const_cast<char *>("!"), 0}, LX_BANG},
    {{nullptr, const_cast<char *>("[["), 0}, LX_DLBRACK},
    {{nullptr, const_cast<char *>("{"), 0}, LX_LBRACE},
    {{nullptr, const_cast<char *>("}"), 0}, LX_RBRACE},
    {{nullptr, const_cast<char *>("case"), 0}, LX_CASE},
    {{nullptr, const_cast<char *>("coproc"), 0}, LX_COPROC},
    {{nullptr, const_cast<char *>("do"), 0}, LX_DO},
    {{nullptr, const_cast<char *>("done"), 0}, LX_DONE},
    {{nullptr, const_cast<char *>("elif"), 0}, LX_ELIF},
    {{nullptr, const_cast<char *>("else"), 0}, LX_ELSE},
    {{nullptr, const_cast<char *>("end"), 0}, LX_END},
    {{nullptr, const_cast<char *>("esac"), 0}, LX_ESAC},
    {{nullptr, const_cast<char *>("fi"), 0}, LX_FI},
    {{nullptr, const_cast<char *>("for"), 0}, LX_FOR},
    {{nullptr, const_cast<char *>("foreach"), 0}, LX_FOREACH},
    {{nullptr, const_cast<char *>("function"), 0}, LX_FUNCTION},
    {{nullptr, const_cast<char *>("if"), 0}, LX_IF},
    {{nullptr, const_cast<char *>("nocorrect"), 0}, LX_NOCORRECT},
    {{nullptr, const_cast<char *>("repeat"), 0}, LX_REPEAT},
    {{nullptr, const_cast<char *>("select"), 0}, LX_SELECT},
    {{nullptr, const_cast<char *>("then"), 0}, LX_THEN},
    {{nullptr, const_cast<char *>("time"), 0}, LX_TIME},
    {{nullptr, const_cast<char *>("until"), 0}, LX_UNTIL},
    {{nullptr, const_cast<char *>("while"), 0}, LX_WHILE},
};
// Reserved words always print their bare name (nam) with printf, unlike the other printers, which
// quote or escape their names.
static void printreswdnode(HashNode *hn, int printflags)
{
    if (printflags & SHOW_WHENCE_WORD)
        printf("%s: reserved\n", hn->nam);
    else if (printflags & SHOW_WHENCE_CSH)
        printf("%s: shell reserved word\n", hn->nam);
    else if (printflags & SHOW_WHENCE_VERBOSE)
        printf("%s is a reserved word\n", hn->nam);
    else
        printf("%s\n", hn->nam);
}

// Reserved words live in the static reswds array, so there is nothing to free.
static void freenothing(HashNode *) {}

// reswds indices by first byte: those starting with byte c are
// reswdbyfirst[reswdfirst[c]] up to reswdbyfirst[reswdfirst[c + 1]].
static constexpr size_t NRESWDS = sizeof reswds / sizeof reswds[0];
// The array has 257 entries so that reswdfirst[c + 1] is valid for c = 255. Entry 256 holds the
// total count.
static unsigned char reswdfirst[257];
// Entries are grouped by first byte. Within a group they keep the order of reswds.
static ReservedWord *reswdbyfirst[NRESWDS];
// Cached name lengths, so most candidates are rejected without a memcmp.
static unsigned char reswdlen[NRESWDS];

ReservedWord *findreswd(const char *word, size_t len)
{
    unsigned char c = static_cast<unsigned char>(*word);
    // Example: "do" with length 2 scans the 'd' group, indices 4 and 5 (do, done), and matches
    // index 4. A disabled match returns null at once, without looking further.
    for (unsigned i = reswdfirst[c], e = reswdfirst[c + 1]; i < e; i++)
        if (reswdlen[i] == len && !memcmp(reswdbyfirst[i]->nam, word, len))
            return reswdbyfirst[i]->flags & NODE_DISABLED ? nullptr : reswdbyfirst[i];
    return nullptr;
}

void createreswdtable()
{
    // Keeps every index, and the total stored at reswdfirst[256], within an unsigned char.
    static_assert(NRESWDS < 256);
    unsigned counts[256] = {};
    for (auto &rw : reswds)
        counts[static_cast<unsigned char>(rw.nam[0])]++;
    // A running sum of the counts gives each byte's start index. For 'd' these are the words
    // starting with '!', '[' and 'c' (case, coproc): 4. The 'e' group then starts at 6.
    for (unsigned c = 0, at = 0; c < 256; c++) {
        reswdfirst[c] = static_cast<unsigned char>(at);
        at += counts[c];
        reswdfirst[c + 1] = static_cast<unsigned char>(at);
    }
    // A second pass places each word at its group's start plus the number already placed there.
    unsigned fill[256] = {};
    for (auto &rw : reswds) {
        unsigned char c = static_cast<unsigned char>(rw.nam[0]);
        unsigned i = reswdfirst[c] + fill[c]++;
        reswdbyfirst[i] = &rw;
        reswdlen[i] = static_cast<unsigned char>(strlen(rw.nam));
    }
    reswdtab = newnametable(23);
    reswdtab->removenode = nullptr;
    reswdtab->disablenode = disablehashnode;
    reswdtab->enablenode = enablehashnode;
    reswdtab->freenode = freenothing;
    reswdtab->printnode = printreswdnode;
    // The same static nodes also go into the hash table, so the table commands see them. Disabling
    // one there sets the flag that findreswd checks.
    for (auto &rw : reswds)
        reswdtab->addnode(reswdtab, rw.nam, &rw);
}

// ---- aliases ----

static void freealiasnode(HashNode *hn)
{
    AliasEntry *a = static_cast<AliasEntry *>(hn);
    qsfree(a->nam);
    qsfree(a->text);
    qfree(a);
}

static void printaliasnode(HashNode *hn, int printflags)
{
    AliasEntry *a = static_cast<AliasEntry *>(hn);
    bool global = a->flags & ALIASF_GLOBAL;
    if (printflags & SHOW_NAMEONLY) {
        niceqputs(a->nam, stdout);
        putchar('\n');
    } else if (printflags & SHOW_WHENCE_WORD) {
        niceqputs(a->nam, stdout);
        fputs(": alias\n", stdout);
    } else if (printflags & SHOW_WHENCE_SIMPLE) {
        qputs(a->text, stdout);
        putchar('\n');
    } else if (printflags & SHOW_WHENCE_CSH) {
        niceqputs(a->nam, stdout);
        fputs(global ? ": globally aliased to " : ": aliased to ", stdout);
        niceqputs(a->text, stdout);
        putchar('\n');
    } else if (printflags & SHOW_WHENCE_VERBOSE) {
        niceqputs(a->nam, stdout);
        fputs(global ? " is a global alias for " : " is an alias for ", stdout);
        niceqputs(a->text, stdout);
        putchar('\n');
    } else {
        if (printflags & SHOW_LIST) {
            fputs("alias ", stdout);
            if (global)
                fputs("-g ", stdout);
            if (a->nam[0] == '-')
                fputs("-- ", stdout);
        }
        quotedqputs(a->nam, stdout);
        putchar('=');
        quotedqputs(a->text, stdout);
        putchar('\n');
    }
}

// The node takes ownership of txt, which freealiasnode frees. The name is attached later, when the
// node is added.
AliasEntry *createaliasnode(char *txt, int flags)
{
    AliasEntry *a = qcnew<AliasEntry>();
    a->flags = flags;
    a->text = txt;
    a->inuse = 0;
    return a;
}

// 256 bits, one per byte: byte c is bit c & 63 of word c >> 6. For example 'r' (114) is word 1,
// bit 50.
uint64_t aliasinitials[4];

// Every alias passes through here, so the lexer can pass over words whose
// first byte no alias name has without a table look-up.  A removed alias
// leaves its bit set: the look-up then merely finds nothing.
static void addaliasnode(HashTable *ht, char *nam, void *node)
{
    unsigned char c = static_cast<unsigned char>(*nam);
    aliasinitials[c >> 6] |= uint64_t(1) << (c & 63);
    addhashnode(ht, nam, node);
}

void createaliastable()
{
    aliastab = newnametable(23);
    aliastab->addnode = addaliasnode;
    aliastab->disablenode = disablehashnode;
    aliastab->enablenode = enablehashnode;
    aliastab->freenode = freealiasnode;
    aliastab->printnode = printaliasnode;
    // Names and texts are copied, so freealiasnode can free them like those of any other alias.
    aliastab->addnode(aliastab, qtrdup("run-help"), createaliasnode(qtrdup("man"), 0));
    aliastab->addnode(aliastab, qtrdup("which-command"), createaliasnode(qtrdup("whence"), 0));
}

// ---- named directories ----

static bool allusersadded;
// finddir's cache: the last path abbreviated and its best directory.
static char *finddir_last;
// Points into the table. Any add, any successful remove or emptying the table clears it, so it
// never outlives its node.
static NamedDir *finddir_best;

static void resetfinddir()
{
    qsfree(finddir_last);
    finddir_last = nullptr;
    finddir_best = nullptr;
}

static void addnameddirnode(HashTable *ht, char *nam, void *nodeptr)
{
    NamedDir *nd = static_cast<NamedDir *>(nodeptr);
    // The number of characters saved by writing the name instead of the directory. For example,
    // "src" for "/home/u/src" (11 bytes) gives 8.
    nd->diff = int(strlen(nd->dir)) - int(strlen(nam));
    resetfinddir();
    addhashnode(ht, nam, nodeptr);
}

static HashNode *removenameddirnode(HashTable *ht, const char *nam)
{
    HashNode *hn = removehashnode(ht, nam);
    // The cache is only cleared when something was actually removed.
    if (hn)
        resetfinddir();
    return hn;
}

static void freenameddirnode(HashNode *hn)
{
    NamedDir *nd = static_cast<NamedDir *>(hn);
    qsfree(nd->nam);
    qsfree(nd->dir);
    qfree(nd);
}

static void printnameddirnode(HashNode *hn, int printflags)
{
    NamedDir *nd = static_cast<NamedDir *>(hn);
    if (printflags & SHOW_NAMEONLY) {
        niceqputs(nd->nam, stdout);
        putchar('\n');
        return;
    }
    if (printflags & SHOW_LIST) {
        fputs("hash -d ", stdout);
        // Printed so that a name starting with '-' is not read as an option when the list is run
        // again.
        if (nd->nam[0] == '-')
            fputs("-- ", stdout);
    }
    quotedqputs(nd->nam, stdout);
    putchar('=');
    quotedqputs(nd->dir, stdout);
    putchar('\n');
}

static void emptynameddirtable(HashTable *ht)
{
    emptyhashtable(ht);
    // Clearing the flag makes the next fill read the user database again.
    allusersadded = false;
    resetfinddir();
}

static void fillnameddirtable(HashTable *)
{
    // The user database is read at most once until the table is emptied.
    if (allusersadded)
        return;
    HeapGuard hg;
    // This platform has no NIS client in its C library by default, so the
    // password database is the whole source of users.
    setpwent();
    while (struct passwd *pw = getpwent()) {
        if (errflag)
            break;
        // Entries with an empty name or home are skipped. The metafied copies are heap strings,
        // released when hg goes out of scope, and adduserdir makes its own copies with qtrdup.
        if (pw->pw_name && *pw->pw_name && pw->pw_dir && *pw->pw_dir)
            adduserdir(metafy(pw->pw_name, -1, META_HEAPDUP), metafy(pw->pw_dir, -1, META_HEAPDUP),
                       NDF_FROM_USERDB, 1);
    }
    endpwent();
    allusersadded = true;
}

void createnameddirtable()
{
    nameddirtab = newnametable(201);
    nameddirtab->addnode = addnameddirnode;
    nameddirtab->removenode = removenameddirnode;
    nameddirtab->emptytable = emptynameddirtable;
    nameddirtab->filltable = fillnameddirtable;
    nameddirtab->freenode = freenameddirnode;
    nameddirtab->printnode = printnameddirnode;
    allusersadded = false;
}

void adduserdir(const char *s, const char *t, int flags, int always)
{
    // A shell that is not interactive leaves the table unchanged.
    if (!isset(INTERACTIVE))
        return;
    // A user-database entry never replaces a name that is already present.
    if ((flags & NDF_FROM_USERDB) && nameddirtab->getnode2(nameddirtab, s))
        return;
    // Unless always is set or AUTONAMEDIRS is on, only names already in the table are updated.
    if (!always && !isset(AUTONAMEDIRS) && !nameddirtab->getnode2(nameddirtab, s))
        return;
    // Only an absolute path shorter than 1024 bytes is stored. Anything else, such as a relative
    // path or null, removes and frees the existing entry.
    if (t && *t == '/' && strlen(t) < 1024) {
        NamedDir *nd = qcnew<NamedDir>();
        nd->flags = flags;
        if (!strcmp(s, "PWD") || !strcmp(s, "OLDPWD"))
            nd->flags |= NDF_NO_ABBREV;
        nd->dir = qtrdup(t);
        nameddirtab->addnode(nameddirtab, qtrdup(s), nd);
    } else if (HashNode *hn = nameddirtab->removenode(nameddirtab, s)) {
        nameddirtab->freenode(hn);
    }
}

// The named directory that abbreviates s best (the longest dir that is a
// path prefix of s), remembered for the next call with the same path.
NamedDir *finddir(const char *s)
{
    // A repeat call with the same path returns the cached answer, including a cached null.
    if (finddir_last && !strcmp(finddir_last, s))
        return finddir_best;
    NamedDir *best = nullptr;
    for (int i = 0; i < nameddirtab->hsize; i++)
        for (HashNode *hn = nameddirtab->nodes[i]; hn; hn = hn->next) {
            NamedDir *nd = static_cast<NamedDir *>(hn);
            // PWD, OLDPWD and disabled entries are never used to abbreviate.
            if (nd->flags & (NDF_NO_ABBREV | NODE_DISABLED))
                continue;
            size_t l = strlen(nd->dir);
            // The directory must end at a path boundary: "/usr" matches "/usr" and "/usr/lib" but
            // not "/usrx". The strict > keeps the first entry found when diff values tie.
            if (!strncmp(nd->dir, s, l) && (s[l] == '/' || !s[l]) &&
                (!best || nd->diff > best->diff))
                best = nd;
        }
    // The old copy of the path is freed before the new path and its result are stored.
    resetfinddir();
    finddir_last = qtrdup(s);
    finddir_best = best;
    return best;
}
