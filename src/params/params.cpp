// The parameter table: creation and removal, the standard accessors,
// scopes, the environment, number output and parameter listings.
#include "params/params.h"

#include "exec/exec.h"
#include "expand/expand.h"
#include "modules/module.h"

#include <unistd.h>

#include <cassert>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

HashTable *paramtab, *realparamtab;
Param *argvparam_pm;

static char *nularr[1];  // the empty array getters hand out; never written

// ---- table level ----

// Looking up an autoload stub loads its module and looks again.
static HashNode *getparamnode(HashTable *ht, const char *nam)
{
    // Generic hash lookup first; only an autoload stub that still carries text goes on to load a
    // module.
    HashNode *hn = gethashnode2(ht, nam);
    Param *pm = static_cast<Param *>(hn);
    // The stub's text is the module name. It is copied because the stub's own string is freed
    // below when the load leaves the stub in place.
    if (pm && (pm->flags & PF_AUTOLOAD) && pm->value.str) {
        char *mn = dupstring(pm->value.str);
        int loaded = load_module(mn, nullptr, 0);
        // Looked up again because loading the module may have replaced the stub with a real
        // parameter.
        hn = gethashnode2(ht, nam);
        if (hn == pm && (pm->flags & PF_AUTOLOAD)) {
            // The module did not define it: the stub's text is no value.
            pm->flags = (pm->flags & ~PF_AUTOLOAD) | PF_UNSET;
            qsfree(pm->value.str);
            pm->value.str = nullptr;
            qwarnnam(nam, "autoload failed", nullptr, 0);
        }
        // When load_module returns zero, the lookup yields null even if a node is still in the
        // table.
        if (!loaded)
            return nullptr;
    }
    return hn;
}

// While set, freeparamnode runs each node's unsetter with explicit 1 before freeing it.
static int delunset;  // deleteparamtable: free nodes as if unset explicitly

// Builds a table whose nodes are Params. Lookups go through getparamnode, so autoload stubs load
// on demand, and freed nodes pass through freeparamnode. A size of zero falls back to 17 buckets.
HashTable *newparamtable(int size, const char *name)
{
    HashTable *ht = newhashtable(size ? size : 17, name, nullptr);
    ht->hash = hasher;
    ht->emptytable = emptyhashtable;
    ht->filltable = nullptr;
    ht->cmpnodes = strcmp;
    ht->addnode = addhashnode;
    ht->getnode = getparamnode;
    ht->getnode2 = getparamnode;
    ht->removenode = removehashnode;
    ht->disablenode = nullptr;
    ht->enablenode = nullptr;
    ht->freenode = freeparamnode;
    ht->printnode = printparamnode;
    return ht;
}

// The table scancopyparams adds to. It is static because the scan callback takes no extra
// argument.
static HashTable *copytarget;
static void scancopyparams(HashNode *hn, int)
{
    Param *pm = static_cast<Param *>(hn);
    Param *tpm = qcnew<Param>();
    copyparam(tpm, pm, 1);
    copytarget->addnode(copytarget, qtrdup(pm->nam), tpm);
}

// Deep copy of every node with its accessors. copytarget is saved and restored because copying a
// hashed value calls this function again for the inner table.
HashTable *copyparamtable(HashTable *t, const char *name)
{
    if (!t)
        return nullptr;
    HashTable *nt = newparamtable(t->hsize, name);
    HashTable *saved = copytarget;
    copytarget = nt;
    scanhashtable(t, 0, 0, 0, scancopyparams, 0);
    copytarget = saved;
    return nt;
}

void deleteparamtable(HashTable *t)
{
    if (!t)
        return;
    // Saved and restored, so a deletion nested inside another leaves the outer setting intact.
    int saved = delunset;
    delunset = 1;
    deletehashtable(t);
    delunset = saved;
}

// Under deleteparamtable the unsetter runs first, so a value the parameter owns is released before
// the node itself is freed.
void freeparamnode(HashNode *hn)
{
    Param *pm = static_cast<Param *>(hn);
    if (delunset && pm->unsetter)
        pm->unsetter(pm, 1);
    qsfree(pm->nam);
    qfree(pm);
}

// ---- creation ----

static Param *lookupparam(const char *name)
{
    // In the real table the generic gethashnode2 is used; in any other table, that table's own
    // getnode.
    return static_cast<Param *>(paramtab == realparamtab ? gethashnode2(paramtab, name)
                                                         : paramtab->getnode(paramtab, name));
}

// Returns the parameter to fill in, or null when nothing new is made. An existing set or special
// parameter is only marked set again, and a restricted one is refused with an error. Inside a
// hash, elements are never exported and carry PF_HASHELEM.
Param *createparam(const char *name, int flags)
{
    if (paramtab != realparamtab)
        flags = (flags & ~PF_EXPORTED) | PF_HASHELEM;
    // An empty name in the real table gets a heap-allocated parameter that never enters the table;
    // unsetparam_pm does not free such nodes.
    if (!*name && paramtab == realparamtab) {
        Param *pm = hcnew<Param>();
        pm->nam = const_cast<char *>(name);
        pm->flags = flags & ~PF_LOCAL;
        setaccessors(pm);
        return pm;
    }
    Param *oldpm = lookupparam(name), *pm;
    // The old node is reused when it lives at the current level, or when no local was asked for;
    // otherwise a new node shadows it.
    if (oldpm && (oldpm->level == locallevel || !(flags & PF_LOCAL))) {
        if (!(oldpm->flags & PF_UNSET) || (oldpm->flags & PF_SPECIAL)) {
            oldpm->flags &= ~PF_UNSET;
            // Tied specials share one variable, so the partner becomes set together with this one.
            if ((oldpm->flags & PF_SPECIAL) && oldpm->tiedname) {
                Param *tp = static_cast<Param *>(gethashnode2(paramtab, oldpm->tiedname));
                if (tp && (tp->flags & PF_SPECIAL))
                    tp->flags &= ~PF_UNSET;
            }
            return nullptr;
        }
        if ((oldpm->flags & PF_RESTRICTED) && isset(RESTRICTED)) {
            qerr("%s: restricted", name, 0);
            return nullptr;
        }
        pm = oldpm;
        // aux (base, width or precision) is reset, so a reused node starts without the old
        // formatting number.
        pm->aux = 0;
        // A name exported or made read-only while unset (sh emulation)
        // keeps the attribute when it is given a value.
        flags |= pm->flags & (PF_EXPORTED | PF_READONLY);
    } else {
        pm = qcnew<Param>();
        // The outer parameter stays reachable only through shadowed. Its environment entry goes,
        // so the new node alone decides what is exported.
        if ((pm->shadowed = oldpm)) {
            if (oldpm->envstr) {
                delenv(oldpm->envstr);
                oldpm->envstr = nullptr;
            }
            paramtab->removenode(paramtab, name);
        }
        // PF_LOCAL records the current level; a global gets 0. The level is noted so endparamscope
        // knows to walk the table.
        pm->level = (flags & PF_LOCAL) ? locallevel : 0;
        noteparamlevel(pm->level);
        paramtab->addnode(paramtab, qtrdup(name), pm);
    }
    if (isset(ALLEXPORT) && !(flags & PF_HASHELEM))
        flags |= PF_EXPORTED;
    // PF_LOCAL is a request, not a stored flag; the level already records locality.
    pm->flags = flags & ~PF_LOCAL;
    // A special keeps the accessors its creator installed.
    if (!(pm->flags & PF_SPECIAL))
        setaccessors(pm);
    return pm;
}

// Makes a hashed special whose lookups and scans use the caller's getn and scan, so elements can
// be computed rather than stored. Returns null whenever createparam does.
Param *createspecialhash(const char *name, HashNode *(*getn)(HashTable *, const char *),
                         void (*scan)(HashTable *, ScanFunc, int), int flags)
{
    Param *pm = createparam(name, PF_SPECIAL | PF_HASHED | flags);
    if (!pm)
        return nullptr;
    // Given the current level, so scope end handles it like a parameter made here.
    pm->level = locallevel;
    noteparamlevel(pm->level);
    pm->setter.hfn = hashsetfn;
    pm->getter.hfn = hashgetfn;
    pm->unsetter = stdunsetfn;
    HashTable *ht = newhashtable(17, name, nullptr);
    ht->hash = hasher;
    ht->emptytable = emptyhashtable;
    ht->cmpnodes = strcmp;
    ht->addnode = addhashnode;
    ht->getnode = getn;
    ht->getnode2 = getn;
    ht->removenode = removehashnode;
    ht->freenode = freeparamnode;
    ht->printnode = printparamnode;
    ht->scantab = scan;
    pm->value.hash = ht;
    return pm;
}

// Picks the standard getter and setter from the type bits; any type not listed, scalars included,
// gets the string pair. The unsetter is always stdunsetfn.
void setaccessors(Param *pm)
{
    switch (PF_TYPE(pm->flags)) {
    case PF_ARRAY:
        pm->getter.afn = arrgetfn;
        pm->setter.afn = arrsetfn;
        break;
    case PF_INTEGER:
        pm->getter.ifn = intgetfn;
        pm->setter.ifn = integersetfn;
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        pm->getter.ffn = doublegetfn;
        pm->setter.ffn = doublesetfn;
        break;
    case PF_HASHED:
        pm->getter.hfn = hashgetfn;
        pm->setter.hfn = hashsetfn;
        break;
    default:
        pm->getter.cfn = strgetfn;
        pm->setter.cfn = scalarsetfn;
        break;
    }
    pm->unsetter = stdunsetfn;
}

// Values are read through the source's getter, so a special yields its current value as plain
// data. Only a top-level copy keeps accessors and tie; a nested copy drops PF_SPECIAL so
// setaccessors gives it the standard pair.
void copyparam(Param *to, Param *from, int toplevel)
{
    to->flags = from->flags;
    to->aux = from->aux;
    to->level = from->level;
    noteparamlevel(to->level);
    if (toplevel) {
        to->getter = from->getter;
        to->setter = from->setter;
        to->unsetter = from->unsetter;
        to->tiedname = from->tiedname;
    } else {
        to->flags &= ~PF_SPECIAL;
    }
    switch (PF_TYPE(from->flags)) {
    case PF_SCALAR:
        // A fresh copy; slenof is cleared so no cached length claims to describe it.
        to->value.str = qtrdup(from->getter.cfn(from));
        to->slenof = nullptr;
        break;
    case PF_INTEGER:
        to->value.val = from->getter.ifn(from);
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        to->value.dval = from->getter.ffn(from);
        break;
    case PF_ARRAY:
        to->value.arr = qarrdup(from->getter.afn(from));
        // acap counts the terminating null: three elements give alen 3 and acap 4.
        to->alen = to->acap = arrlen(to->value.arr);
        to->acap++;
        break;
    case PF_HASHED:
        // Recurses through copyparamtable, which copies every element the same way.
        to->value.hash = copyparamtable(from->getter.hfn(from), to->nam ? to->nam : "");
        break;
    }
    if (!(to->flags & PF_SPECIAL))
        setaccessors(to);
}

// Saves a special's state as a shadow copy before a function makes it local. The special node
// itself stays in the table, and scanendscope later restores from the copy.
void localspecial(Param *pm)
{
    // Already saved at this level: a second local declaration must not overwrite the first saved
    // value.
    if (pm->level == locallevel && pm->shadowed)
        return;
    Param *tpm = qcnew<Param>();
    copyparam(tpm, pm, 1);
    tpm->shadowed = pm->shadowed;
    tpm->level = pm->level;
    // SECONDS is restored from its raw start time, not from a value.
    if (!strcmp(pm->nam, "SECONDS"))
        tpm->value.dval = getrawseconds();
    pm->shadowed = tpm;
    pm->level = locallevel;
    noteparamlevel(pm->level);
}

// Skip a bracketed subscript: s at the "["; the matching "]" or null.
static const char *skipbrackets(const char *s)
{
    // Counts nesting, so "[a[1]]" ends at the outer "]". Either plain or tokenised brackets count.
    int depth = 0;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        // A backslash hides the next character, so an escaped bracket is not counted.
        if (c == '\\' && s[1])
            s++;
        else if (c == '[' || c == TK_LBRACK)
            depth++;
        else if ((c == ']' || c == TK_RBRACK) && !--depth)
            return s;
    }
    return nullptr;
}

// True for a whole name or number, optionally followed by one balanced subscript that ends the
// string. "foo", "12" and "foo[1]" pass; "9a", "foo[1]x" and "" fail.
int isident(const char *s)
{
    if (!*s)
        return 0;
    const char *ss = s;
    // A leading digit makes the name all digits; letters after them fail the subscript test below.
    if (idigit(*ss)) {
        while (*ss && idigit(*ss))
            ss++;
    } else {
        while (*ss && iident(*ss))
            ss++;
        if (ss == s)
            return 0;
    }
    if (!*ss)
        return 1;
    if (*ss != '[' && static_cast<unsigned char>(*ss) != TK_LBRACK)
        return 0;
    const char *e = skipbrackets(ss);
    return e && !e[1];
}

// ---- standard accessors ----

bool scalarappend(Param *pm, const char *lit, size_t ll)
{
    // Appends in place to a plain scalar and reports whether it did; false leaves the caller to
    // assign the usual way. Under these options each assignment must do more than store text.
    if (isset(ALLEXPORT) || isset(AUTONAMEDIRS))
        return false;
    // Any of these attributes means an assignment needs the full path (formatting, case, export,
    // ties, restrictions), so the fast path is refused.
    constexpr int attrs = PF_TYPEMASK | PF_LEFT | PF_RIGHT_B | PF_RIGHT_Z | PF_LOWER | PF_UPPER |
                          PF_READONLY | PF_EXPORTED | PF_UNIQUE | PF_TIED | PF_SPECIAL | PF_UNSET |
                          PF_HASHELEM | PF_NAMEDDIR | PF_AUTOLOAD | PF_RESTRICTED;
    if (!pm || (pm->flags & attrs) || pm->getter.cfn != strgetfn || pm->setter.cfn != scalarsetfn ||
        !pm->value.str || pm->envstr || pm->tiedname)
        return false;
    char *old = pm->value.str;
    // The cached length is trusted only while slenof still points at this buffer and a NUL sits at
    // that length; otherwise strlen measures it.
    size_t ol = pm->slenof == old && !old[pm->slen] ? pm->slen : strlen(old);
    size_t need = ol + ll + 1;
    // For "abc" plus "de", need is 6. A buffer with fewer usable bytes grows to 64; a need of 100
    // would grow it to 200.
    if (malloc_usable_size(old) < need) {
        // Grown geometrically, so a long run of appends copies little.
        old = static_cast<char *>(qrealloc(old, need < 64 ? 64 : need * 2));
        pm->value.str = old;
    }
    memcpy(old + ol, lit, ll);
    old[ol + ll] = '\0';
    // Records the new length so the next append skips strlen.
    pm->slenof = old;
    pm->slen = ol + ll;
    return true;
}

// An absent value reads as a fresh empty heap string, never null.
char *strgetfn(Param *pm) { return pm->value.str ? pm->value.str : static_cast<char *>(hcalloc(1)); }

// Takes ownership of s, freeing the old value unless the same string comes back. A null s leaves
// no value, which stdunsetfn relies on. Under PF_NAMEDDIR or AUTONAMEDIRS the new value is also
// registered as a named directory.
void scalarsetfn(Param *pm, char *s)
{
    if (pm->value.str && pm->value.str != s)
        qsfree(pm->value.str);
    pm->value.str = s;
    pm->slenof = nullptr;
    if (!(pm->flags & PF_HASHELEM) && ((pm->flags & PF_NAMEDDIR) || isset(AUTONAMEDIRS)) && s) {
        pm->flags |= PF_NAMEDDIR;
        if (nameddirtab)
            adduserdir(pm->nam, s, 0, 0);
    }
}

// Callers never get null: an absent array reads as the shared empty nularr.
char **arrgetfn(Param *pm) { return pm->value.arr ? pm->value.arr : nularr; }

// Takes ownership of a. Under PF_UNIQUE duplicates go first, so alen counts what remains.
void arrsetfn(Param *pm, char **a)
{
    if (pm->value.arr && pm->value.arr != a)
        freearray(pm->value.arr);
    if (a && (pm->flags & PF_UNIQUE))
        uniqarray(a);
    pm->value.arr = a;
    pm->alen = a ? arrlen(a) : 0;
    pm->acap = a ? pm->alen + 1 : 0;
    // A tied array refreshes its partner's environment entry.
    if (pm->tiedname && !(pm->flags & PF_HASHELEM))
        arrfixenv(pm->tiedname, a);
}

int64_t intgetfn(Param *pm) { return pm->value.val; }
void integersetfn(Param *pm, int64_t v) { pm->value.val = v; }
double doublegetfn(Param *pm) { return pm->value.dval; }
void doublesetfn(Param *pm, double v) { pm->value.dval = v; }
HashTable *hashgetfn(Param *pm) { return pm->value.hash; }

void hashsetfn(Param *pm, HashTable *h)
{
    if (pm->value.hash && pm->value.hash != h)
        deleteparamtable(pm->value.hash);
    pm->value.hash = h;
}

// For these accessors, value.data points at a variable outside the Param that holds the real
// value.
int64_t intvargetfn(Param *pm) { return *static_cast<int64_t *>(pm->value.data); }
void intvarsetfn(Param *pm, int64_t v) { *static_cast<int64_t *>(pm->value.data) = v; }

char *strvargetfn(Param *pm)
{
    char *s = *static_cast<char **>(pm->value.data);
    return s ? s : static_cast<char *>(hcalloc(1));
}

// Frees the old string unless the same one is stored again.
void strvarsetfn(Param *pm, char *s)
{
    char **q = static_cast<char **>(pm->value.data);
    if (*q != s)
        qsfree(*q);
    *q = s;
}

char **arrvargetfn(Param *pm)
{
    char **a = *static_cast<char ***>(pm->value.data);
    return a ? a : nularr;
}

// A null array becomes a new empty one, so the outside variable is never null; the tie is
// refreshed only for a real array.
void arrvarsetfn(Param *pm, char **a)
{
    char ***dptr = static_cast<char ***>(pm->value.data);
    if (*dptr != a)
        freearray(*dptr);
    if (a && (pm->flags & PF_UNIQUE))
        uniqarray(a);
    *dptr = a ? a : qcnew<char *>(1);
    if (pm->tiedname && a)
        arrfixenv(pm->tiedname, a);
}

// Joins the elements with colons into a heap string; an absent array reads as "".
char *colonarrgetfn(Param *pm)
{
    char **a = *static_cast<char ***>(pm->value.data);
    return a ? qjoin(a, ':', 1) : dupstring("");
}

// The string is split into a new array and then freed. A null value gives null for a PF_TIED
// scalar, otherwise an empty array.
void colonarrsetfn(Param *pm, char *s)
{
    char ***dptr = static_cast<char ***>(pm->value.data);
    freearray(*dptr);
    if (s) {
        *dptr = colonsplit(s, pm->flags & PF_UNIQUE);
        qsfree(s);
    } else {
        *dptr = (pm->flags & PF_TIED) ? nullptr : qcnew<char *>(1);
    }
    if (pm->tiedname) {
        // A user's array tied to this scalar keeps its length beside it.
        for (Param *a = static_cast<Param *>(gethashnode2(realparamtab, pm->tiedname)); a; a = a->shadowed)
            if (&a->value.arr == dptr) {
                a->alen = *dptr ? arrlen(*dptr) : 0;
                a->acap = *dptr ? a->alen + 1 : 0;
                break;
            }
        // The scalar's own name carries the joined text into the environment.
        arrfixenv(pm->nam, *dptr);
    }
}

// Discarding setters. The string is still freed, because setters take ownership of what they are
// given.
void nullstrsetfn(Param *, char *s) { qsfree(s); }
void nullintsetfn(Param *, int64_t) {}

// Keeps the first occurrence of each string in place and frees later ones: a b a c becomes a b c.
// Each element is compared with all kept ones before it.
void uniqarray(char **a)
{
    if (!a)
        return;
    char **out = a;
    for (char **p = a; *p; p++) {
        bool dup = false;
        for (char **q = a; q < out; q++)
            if (!strcmp(*q, *p)) {
                dup = true;
                break;
            }
        if (dup)
            qsfree(*p);
        else
            *out++ = *p;
    }
    *out = nullptr;
}

// Same compaction as uniqarray, but dropped duplicates are not freed.
void qhuniqarray(char **a)
{
    if (!a)
        return;
    char **out = a;
    for (char **p = a; *p; p++) {
        bool dup = false;
        for (char **q = a; q < out; q++)
            if (!strcmp(*q, *p)) {
                dup = true;
                break;
            }
        if (!dup)
            *out++ = *p;
    }
    *out = nullptr;
}

// Joins with delim between elements and none trailing: {"a","b"} with ':' gives "a:b". heap picks
// qhalloc over qalloc. An empty array gives "".
char *qjoin(char **arr, int delim, int heap)
{
    size_t len = 0;
    for (char **p = arr; *p; p++)
        len += strlen(*p) + 1;
    char *r = heap ? static_cast<char *>(qhalloc(len + 1)) : static_cast<char *>(qalloc(len + 1));
    char *t = r;
    for (char **p = arr; *p; p++) {
        size_t l = strlen(*p);
        memcpy(t, *p, l);
        t += l;
        if (p[1])
            *t++ = static_cast<char>(delim);
    }
    *t = '\0';
    return r;
}

char **colonsplit(char *s, int uniq)
{
    // An empty value is the empty array, so that a=() and A="" agree.
    int ct = *s ? 1 : 0;
    // Each colon starts another piece, so "a:b" counts 2.
    for (char *t = s; *t; t++)
        if (*t == ':')
            ct++;
    // ct+1 slots hold every piece plus the terminator; uniq can only leave some unused.
    char **r = qnew<char *>(size_t(ct) + 1), **p = r;
    if (*s) {
        for (char *t = s;;) {
            char *e = strchr(t, ':');
            size_t l = e ? size_t(e - t) : strlen(t);
            // Empty pieces are kept, so "a::b" gives a, "", b. With uniq a later repeat is
            // dropped, so "a:b:a" gives a, b.
            char *w = qtrduppfx(t, l);
            bool dup = false;
            if (uniq)
                for (char **q = r; q < p; q++)
                    if (!strcmp(*q, w))
                        dup = true;
            if (dup)
                qsfree(w);
            else
                *p++ = w;
            if (!e)
                break;
            t = e + 1;
        }
    }
    *p = nullptr;
    return r;
}

// ---- removal ----

void stdunsetfn(Param *pm, int)
{
    // Clears the value through the setter with null, so ownership and ties are handled there.
    // Numeric types have nothing to free, and a special's value is left untouched.
    switch (PF_TYPE(pm->flags)) {
    case PF_SCALAR:
        if (pm->setter.cfn)
            pm->setter.cfn(pm, nullptr);
        break;
    case PF_ARRAY:
        if (pm->setter.afn)
            pm->setter.afn(pm, nullptr);
        break;
    case PF_HASHED:
        if (pm->setter.hfn)
            pm->setter.hfn(pm, nullptr);
        break;
    default:
        if (!(pm->flags & PF_SPECIAL))
            pm->value.str = nullptr;
        break;
    }
    // Marked unset whatever the type.
    pm->flags |= PF_UNSET;
}

void unsetparam(const char *name)
{
    SignalGuard sg;
    // Looked up through getnode, so an autoload stub is loaded before being unset; a missing name
    // does nothing.
    Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, name));
    if (pm)
        unsetparam_pm(pm, 0, 1);
}

// Returns 1 after an error for a read-only parameter of this or an outer level, or for a
// restricted one under RESTRICTED; otherwise 0. A nonzero altflag leaves a tied partner alone.
int unsetparam_pm(Param *pm, int altflag, int explicit_)
{
    if ((pm->flags & PF_READONLY) && pm->level <= locallevel) {
        qerr("read-only variable: %s", pm->nam, 0);
        return 1;
    }
    if ((pm->flags & PF_RESTRICTED) && isset(RESTRICTED)) {
        qerr("%s: restricted", pm->nam, 0);
        return 1;
    }
    pm->unsetter(pm, explicit_);
    if (pm->envstr) {
        delenv(pm->envstr);
        pm->envstr = nullptr;
    }
    // A tied special takes its partner with it; an ordinary parameter
    // that merely shares the partner's name (sh emulation) is left alone.
    if (pm->tiedname && !altflag && (pm->flags & PF_SPECIAL)) {
        Param *tp = static_cast<Param *>(gethashnode2(paramtab, pm->tiedname));
        if (tp && (tp->flags & PF_SPECIAL) && tp->tiedname && !(tp->flags & PF_UNSET)) {
            // The partner shares the variable, so only its flags change.
            tp->flags |= PF_UNSET;
            if (tp->envstr) {
                delenv(tp->envstr);
                tp->envstr = nullptr;
            }
        }
    }
    // A local still in scope stays in the table as unset, so scope end can restore what it hides.
    // A special not marked removable is never taken out.
    if ((pm->level && locallevel >= pm->level) ||
        ((pm->flags & (PF_SPECIAL | PF_REMOVABLE)) == PF_SPECIAL))
        return 0;
    // Hash elements live in the current paramtab; everything else lives in the real table.
    HashTable *tab = (pm->flags & PF_HASHELEM) ? paramtab : realparamtab;
    // Removed only if this node is the one the table holds.
    if (tab->getnode2(tab, pm->nam) == pm)
        tab->removenode(tab, pm->nam);
    // The shadowed outer parameter takes its place again, with its named directory and environment
    // entry restored.
    if (Param *old = pm->shadowed) {
        tab->addnode(tab, old->nam, old);
        if (PF_TYPE(old->flags) == PF_SCALAR && (old->flags & PF_NAMEDDIR) && old->setter.cfn == scalarsetfn &&
            nameddirtab)
            adduserdir(old->nam, old->value.str, 0, 0);
        if ((old->flags & PF_EXPORTED) && !(old->flags & PF_UNSET))
            export_param(old);
    }
    // Empty-named parameters came from createparam's heap path and are not freed here.
    if (pm->nam && *pm->nam)
        freeparamnode(pm);
    return 0;
}

// Unsets even a read-only or restricted parameter by clearing those flags first. Only the real
// table is searched, and a missing name does nothing.
void forceunsetparam(const char *name)
{
    Param *pm = static_cast<Param *>(gethashnode2(realparamtab, name));
    if (!pm)
        return;
    pm->flags &= ~(PF_READONLY | PF_RESTRICTED);
    unsetparam_pm(pm, 0, 1);
}

// ---- scopes ----

// The deepest level any parameter was made local at: a function whose
// scope holds no locals ends without scanning the table.
static int paramdeepest;

// Only ever raised here; endparamscope lowers it after its walk.
void noteparamlevel(int level)
{
    if (level > paramdeepest)
        paramdeepest = level;
}

// Parameters created after this with PF_LOCAL carry the new level.
void startparamscope() { locallevel++; }

// Runs for each parameter at a scope's end. Those at or below the new locallevel belong to outer
// scopes and are kept.
static void scanendscope(HashNode *hn, int)
{
    Param *pm = static_cast<Param *>(hn);
    if (pm->level <= locallevel)
        return;
    // A non-removable special is restored in place from its saved copy rather than removed.
    if ((pm->flags & (PF_SPECIAL | PF_REMOVABLE)) == PF_SPECIAL) {
        Param *tpm = pm->shadowed;
        // Never saved by localspecial: it simply moves out to the current level.
        if (!tpm) {
            pm->level = locallevel;
            return;
        }
        if (pm->envstr) {
            delenv(pm->envstr);
            pm->envstr = nullptr;
        }
        // SECONDS is restored by resetting its start time. PF_NORESTORE then keeps the setter from
        // assigning the saved value on top.
        if (!strcmp(pm->nam, "SECONDS")) {
            setsecondstype(pm, PF_TYPE(tpm->flags), PF_TYPE(pm->flags));
            setrawseconds(tpm->value.dval);
            tpm->flags |= PF_NORESTORE;
        }
        // The saved flags come back, without the marker.
        pm->flags = tpm->flags & ~PF_NORESTORE;
        pm->level = tpm->level;
        pm->aux = tpm->aux;
        pm->shadowed = tpm->shadowed;
        // The setter takes ownership of the saved value, so it is not freed below.
        if (!(tpm->flags & PF_NORESTORE)) {
            switch (PF_TYPE(pm->flags)) {
            case PF_SCALAR:
                pm->setter.cfn(pm, tpm->value.str);
                break;
            case PF_INTEGER:
                pm->setter.ifn(pm, tpm->value.val);
                break;
            case PF_EFLOAT:
            case PF_FFLOAT:
                pm->setter.ffn(pm, tpm->value.dval);
                break;
            case PF_ARRAY:
                pm->setter.afn(pm, tpm->value.arr);
                break;
            case PF_HASHED:
                pm->setter.hfn(pm, tpm->value.hash);
                break;
            }
        } else if (strcmp(pm->nam, "SECONDS")) {
            switch (PF_TYPE(tpm->flags)) {
            case PF_SCALAR:
                qsfree(tpm->value.str);
                break;
            case PF_ARRAY:
                freearray(tpm->value.arr);
                break;
            case PF_HASHED:
                deleteparamtable(tpm->value.hash);
                break;
            }
        }
        // Only the shadow node goes; its value now belongs to pm or was freed.
        qfree(tpm);
        if (pm->flags & PF_EXPORTED)
            export_param(pm);
    } else {
        // Scope end is not an error path: a read-only local goes anyway.
        pm->flags &= ~(PF_READONLY | PF_RESTRICTED);
        // explicit 0 tells the unsetter this is not a user's unset.
        unsetparam_pm(pm, 0, 0);
    }
}

void endparamscope()
{
    SignalGuard sg;
    // Lowered first, so every parameter with a level above it belongs to the scope being left.
    locallevel--;
    // If paramdeepest is not above the new level, no local was made this deep and the walk is
    // skipped.
    if (paramdeepest > locallevel) {
        // Every function return with locals comes here: the table is walked
        // by hand, gathering the few parameters of the levels being left,
        // which are then dealt with (that may remove them from the table).
        constexpr int GATHER = 64;
        HashNode *found[GATHER];
        int n = 0;
        // A table with its own scantab is not walked by hand; it goes through scanhashtable.
        bool overflow = paramtab->scantab != nullptr;
        // Nodes are gathered before any is handled, because scanendscope can remove them from the
        // chains being walked.
        for (int i = 0; i < paramtab->hsize && !overflow; i++)
            for (HashNode *hn = paramtab->nodes[i]; hn; hn = hn->next)
                if (static_cast<Param *>(hn)->level > locallevel) {
                    // With more than 64 found, gathering stops and the whole table is scanned
                    // instead.
                    if (n == GATHER) {
                        overflow = true;
                        break;
                    }
                    found[n++] = hn;
                }
        if (overflow) {
            scanhashtable(paramtab, 0, 0, 0, scanendscope, 0);
        } else {
            for (int i = 0; i < n; i++)
                scanendscope(found[i], 0);
        }
        // Everything deeper was just dealt with, so the mark drops to the new level.
        paramdeepest = locallevel;
    }
}

// ---- environment ----

// The shell keeps the environment vector itself so that every string in
// it is its own and can be freed when replaced.
static char **envarr;
// envlen counts entries without the terminating null; envcap counts slots including it.
static int envlen, envcap;

// Makes room for n entries plus the null. From empty the capacity starts at 64 and doubles, so n
// of 100 gives 128.
static void envensure(int n)
{
    if (n + 1 <= envcap)
        return;
    int ncap = envcap ? envcap * 2 : 64;
    while (ncap < n + 1)
        ncap *= 2;
    envarr = static_cast<char **>(qrealloc(envarr, sizeof(char *) * size_t(ncap)));
    envcap = ncap;
}

// Start the shell's vector from the process environment: copies of the
// entries keep (returns true) and nothing else.
void initenvarr(bool (*keep)(char *entry))
{
    int n = 0;
    for (char **e = environ; e && *e; e++)
        n++;
    envensure(n);
    envlen = 0;
    // A null keep takes every entry. Only copies go in, so each string in envarr can later be
    // freed with qsfree.
    for (char **e = environ; e && *e; e++)
        if (!keep || keep(*e))
            envarr[envlen++] = qtrdup(*e);
    envarr[envlen] = nullptr;
    // From here on environ is the shell's own vector.
    environ = envarr;
}

// Linear search by name. The name must be followed by "=", so "PATH" does not match "PATHX=1".
// Returns the index, or -1.
static int envfind(const char *name)
{
    size_t l = strlen(name);
    for (int i = 0; i < envlen; i++)
        if (!strncmp(envarr[i], name, l) && envarr[i][l] == '=')
            return i;
    return -1;
}

// Builds a qalloc'ed "name=value" string. Case flags apply either to whole characters through
// casemodify when mbchars is set, or byte by byte in the copy loop.
char *makeenvstring(const char *name, const char *value, int flags)
{
    // Whole characters change case before the bytes are taken.
    if (mbchars && (flags & (PF_LOWER | PF_UPPER))) {
        value = casemodify(value, (flags & PF_LOWER) ? CASMOD_LOWER : CASMOD_UPPER);
        flags &= ~(PF_LOWER | PF_UPPER);
    }
    char *v = dupstring(value);
    int len;
    unmetafy(v, &len);  // an embedded NUL ends the value
    size_t nl = strlen(name), vl = strlen(v);
    char *s = static_cast<char *>(qalloc(nl + vl + 2));
    memcpy(s, name, nl);
    s[nl] = '=';
    // Runs through vl inclusive, so the terminator is copied too.
    for (size_t i = 0; i <= vl; i++) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (flags & PF_LOWER)
            c = static_cast<unsigned char>(tulower(c));
        else if (flags & PF_UPPER)
            c = static_cast<unsigned char>(tuupper(c));
        s[nl + 1 + i] = static_cast<char>(c);
    }
    return s;
}

// Replaces the existing entry of that name in place, freeing the old string, or appends a new one.
// Callers store the returned string as envstr, so delenv can later find it by pointer.
char *addenv(const char *name, const char *value, int flags)
{
    // The first change to the environment takes over the whole process environment.
    if (!envarr)
        initenvarr(nullptr);
    SignalGuard sg;
    char *s = makeenvstring(name, value, flags);
    int i = envfind(name);
    if (i >= 0) {
        qsfree(envarr[i]);
        envarr[i] = s;
    } else {
        envensure(envlen + 1);
        envarr[envlen++] = s;
        envarr[envlen] = nullptr;
    }
    environ = envarr;
    return s;
}

// Makes an exported scalar from an environment entry "name=value". namelen covers the name, and
// the value starts after the "=". It goes straight into the real table, with no check for an
// existing name.
Param *importparam(const char *entry, size_t namelen)
{
    Param *pm = qcnew<Param>();
    pm->flags = PF_SCALAR | PF_EXPORTED;
    setaccessors(pm);
    realparamtab->addnode(realparamtab, qtrduppfx(entry, namelen), pm);
    pm->setter.cfn(pm, qtrdup(entry + namelen + 1));
    // The entry as it came is the one a child gets: no other entry has the
    // name, or a parameter would have it.
    envensure(envlen + 1);
    pm->envstr = envarr[envlen++] = qtrdup(entry);
    envarr[envlen] = nullptr;
    environ = envarr;
    return pm;
}

// Finds the entry by pointer, not by name, so only the exact string a parameter stored as envstr
// is removed. A null or unknown pointer does nothing.
void delenv(char *str)
{
    if (!envarr || !str)
        return;
    SignalGuard sg;
    for (int i = 0; i < envlen; i++)
        if (envarr[i] == str) {
            // Moves envlen - i pointers, which includes the terminating null.
            memmove(envarr + i, envarr + i + 1, sizeof(char *) * size_t(envlen - i));
            envlen--;
            qsfree(str);
            break;
        }
    environ = envarr;
}

// Reads environ directly, which is envarr once the shell has taken it over. Returns the text after
// "=", or null.
char *qgetenv(const char *name)
{
    size_t l = strlen(name);
    for (char **e = environ; e && *e; e++)
        if (!strncmp(*e, name, l) && (*e)[l] == '=')
            return *e + l + 1;
    return nullptr;
}

// Arrays and hashes are never exported. Numbers are formatted as they print: an integer in its aux
// base, a float with aux digits. The parameter is marked exported in every other case.
void export_param(Param *pm)
{
    int t = PF_TYPE(pm->flags);
    if (t & (PF_ARRAY | PF_HASHED))
        return;
    // 80 bytes hold the widest convbase result: sign, base prefix and 64 binary digits.
    char buf[80];
    const char *val;
    if (t == PF_INTEGER)
        val = convbase(buf, pm->getter.ifn(pm), pm->aux);
    else if (t & (PF_EFLOAT | PF_FFLOAT))
        val = convfloat(pm->getter.ffn(pm), pm->aux, pm->flags, nullptr);
    else
        val = pm->getter.cfn(pm);
    pm->flags |= PF_EXPORTED;
    pm->envstr = addenv(pm->nam, val ? val : "", pm->flags);
}

// Refreshes the environment entry of a colon-joined array. An exported parameter gets its elements
// joined with colons, with null giving an empty value. Assigning the array held in path also
// empties cmdnamtab.
void arrfixenv(const char *name, char **arr)
{
    if (arr && arr == path && cmdnamtab)
        cmdnamtab->emptytable(cmdnamtab);
    if (!realparamtab)
        return;
    Param *pm = static_cast<Param *>(gethashnode2(realparamtab, name));
    if (!pm || (pm->flags & PF_HASHELEM))
        return;
    // Under ALLEXPORT every such assignment exports the parameter.
    if (isset(ALLEXPORT))
        pm->flags |= PF_EXPORTED;
    if (pm->flags & PF_EXPORTED)
        pm->envstr = addenv(name, arr ? qjoin(arr, ':', 1) : "", pm->flags);
}

// ---- numbers ----

char *convbase(char *buf, int64_t v, int base)
{
    // Writes v into buf and returns buf. Bases -1 to 1 mean 10. A positive non-decimal base gets a
    // prefix: 0x for 16 or 0 for 8 under the C-base options, otherwise "base#". A negative base
    // prints in its magnitude with no prefix. -255 in base 16 gives "-16#FF", or "-0xFF" with
    // CBASES.
    char *s = buf;
    uint64_t x = uint64_t(v);
    if (v < 0) {
        *s++ = '-';
        // Negated as unsigned, so the most negative value still has a magnitude.
        x = uint64_t(0) - x;
    }
    if (base >= -1 && base <= 1)
        base = 10;
    if (base != 10) {
        if (base == 16 && isset(CBASES)) {
            *s++ = '0';
            *s++ = 'x';
        } else if (base == 8 && isset(CBASES) && isset(OCTALZEROES)) {
            *s++ = '0';
        } else if (base > 0) {
            s += sprintf(s, "%d#", base);
        } else {
            base = -base;
        }
    }
    // An out-of-range base falls back to 10 after any prefix has been written.
    if (base < 2 || base > 36)
        base = 10;
    char digits[72];
    int n = 0;
    // Digits come out least significant first and are reversed below; the do-while makes zero
    // print as "0".
    do {
        int d = int(x % unsigned(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        x /= unsigned(base);
    } while (x);
    while (n)
        *s++ = digits[--n];
    *s = '\0';
    return buf;
}

// Formats with %e, %f or %g by type flag. Under EFLOAT, digits counts significant digits (default
// 10, so precision 9); under FFLOAT it counts decimals (default 10); otherwise %g is used with a
// default of 17. With fout the text is written there and null returned; otherwise a heap copy
// comes back.
char *convfloat(double d, int digits, int flags, FILE *fout)
{
    char fmt[] = "%.*e";
    int prec;
    if (flags & PF_EFLOAT) {
        if (digits <= 0)
            digits = 10;
        prec = digits - 1;
    } else if (flags & PF_FFLOAT) {
        fmt[3] = 'f';
        prec = digits <= 0 ? 10 : digits;
    } else {
        fmt[3] = 'g';
        prec = digits <= 0 ? 17 : digits;
    }
    char buf[512];
    if (std::isinf(d))
        strcpy(buf, d > 0 ? "Inf" : "-Inf");
    else if (std::isnan(d))
        strcpy(buf, "NaN");
    else {
        // LC_NUMERIC is switched to POSIX around snprintf, so the decimal point is always ".",
        // then put back. The old name is copied because the next setlocale call may overwrite it.
        char *old = setlocale(LC_NUMERIC, nullptr);
        char *saved = old ? dupstring(old) : nullptr;
        setlocale(LC_NUMERIC, "POSIX");
        snprintf(buf, sizeof buf - 2, fmt, prec, d);
        if (saved)
            setlocale(LC_NUMERIC, saved);
        // A result with neither "e" nor "." gets a trailing ".", so %g of 3.0 gives "3." and still
        // reads as a float. Printed output is left as it is.
        if (!fout && !strchr(buf, 'e') && !strchr(buf, '.'))
            strcat(buf, ".");
    }
    if (fout) {
        fputs(buf, fout);
        return nullptr;
    }
    return dupstring(buf);
}

// ---- listings ----

struct TypeWord {
    int flag;
    const char *word;
    char letter;
    bool printaux;
};
// Order is output order. A flag of 0 stands for a local parameter, one whose level is not zero.
static constexpr TypeWord typewords[] = {
    {PF_AUTOLOAD, "undefined", 0, false}, {PF_INTEGER, "integer", 'i', true},
    {PF_EFLOAT, "float", 'E', false},     {PF_FFLOAT, "float", 'F', false},
    {PF_ARRAY, "array", 'a', false},      {PF_HASHED, "association", 'A', false},
    {0, "local", 0, false},               {PF_LEFT, "left justified", 'L', true},
    {PF_RIGHT_B, "right justified", 'R', true}, {PF_RIGHT_Z, "zero filled", 'Z', true},
    {PF_LOWER, "lowercase", 'l', false},  {PF_UPPER, "uppercase", 'u', false},
    {PF_READONLY, "readonly", 'r', false}, {PF_TAGGED, "tagged", 't', false},
    {PF_EXPORTED, "exported", 'x', false},
};

constexpr int PRINT_TYPESET = 0x20;

// Prints one parameter in one of three forms: POSIX export or readonly lines, typeset commands, or
// name=value with optional type words. Only the POSIX form prints unset parameters.
void printparamnode(HashNode *hn, int printflags)
{
    Param *pm = static_cast<Param *>(hn);
    if (printflags & (PRINT_POSIXEXPORT | PRINT_POSIXREADONLY)) {
        // Only names a shell can assign; a name without a value as it is.
        if (!isident(pm->nam) || (pm->flags & PF_AUTOLOAD) ||
            ((printflags & PRINT_POSIXEXPORT) && (pm->flags & PF_SPECIAL) && (pm->flags & PF_READONLY)))
            return;
        fputs((printflags & PRINT_POSIXEXPORT) ? "export " : "readonly ", stdout);
        quotedqputs(pm->nam, stdout);
        // An unset name prints without "="; hashes never get a value in this form.
        if (!(pm->flags & PF_UNSET) && PF_TYPE(pm->flags) != PF_HASHED) {
            putchar('=');
            char *v = PF_TYPE(pm->flags) == PF_ARRAY ? sepjoin(pm->getter.afn(pm), " ", 1) : getsparam(pm->nam);
            quotedqputs(v ? v : "", stdout);
        }
        putchar('\n');
        return;
    }
    if (pm->flags & PF_UNSET)
        return;
    if (printflags & PRINT_TYPESET)
        fputs("typeset ", stdout);
    if (printflags & (SHOW_TYPE | PRINT_TYPESET)) {
        bool ingroup = false;
        for (const TypeWord &tw : typewords) {
            bool applies = tw.flag ? (pm->flags & tw.flag) != 0 : pm->level != 0;
            if (!applies)
                continue;
            if (printflags & PRINT_TYPESET) {
                // Entries with no letter (undefined, local) are left out of the typeset form.
                if (!tw.letter)
                    continue;
                if (!ingroup) {
                    putchar('-');
                    ingroup = true;
                }
                putchar(tw.letter);
                // A number ends the letter group. A readonly exported integer of base 16 gives "-i
                // 16 -rx ".
                if (tw.printaux && pm->aux) {
                    printf(" %d ", pm->aux);
                    ingroup = false;
                }
            } else {
                fputs(tw.word, stdout);
                putchar(' ');
                if (tw.printaux && pm->aux)
                    printf("%d ", pm->aux);
            }
        }
        if (ingroup)
            putchar(' ');
    }
    // Names only, or a hidden value not asked for: the name is printed unquoted, without a value.
    if ((printflags & SHOW_NAMEONLY) || ((pm->flags & PF_HIDEVAL) && !(printflags & SHOW_INCLUDEVALUE))) {
        qputs(pm->nam, stdout);
        putchar('\n');
        return;
    }
    quotedqputs(pm->nam, stdout);
    if (pm->flags & PF_AUTOLOAD) {
        putchar('\n');
        return;
    }
    int t = PF_TYPE(pm->flags);
    if (printflags & SHOW_KV_PAIR)
        putchar(' ');
    else if ((printflags & PRINT_TYPESET) && (t == PF_ARRAY || t == PF_HASHED)) {
        putchar('\n');
        quotedqputs(pm->nam, stdout);
        putchar('=');
    } else
        putchar('=');
    switch (t) {
    case PF_SCALAR:
        quotedqputs(pm->getter.cfn(pm), stdout);
        break;
    case PF_ARRAY: {
        putchar('(');
        char **a = pm->getter.afn(pm);
        for (char **p = a; *p; p++) {
            if (p != a)
                putchar(' ');
            quotedqputs(*p, stdout);
        }
        putchar(')');
        break;
    }
    case PF_INTEGER:
        printf("%" PRId64, pm->getter.ifn(pm));
        break;
    case PF_EFLOAT:
    case PF_FFLOAT:
        convfloat(pm->getter.ffn(pm), pm->aux, pm->flags, stdout);
        break;
    case PF_HASHED: {
        putchar('(');
        if (HashTable *ht = pm->getter.hfn(pm))
            scanhashtable(ht, 0, 0, PF_UNSET, printparamnode, SHOW_KV_PAIR);
        putchar(')');
        break;
    }
    }
    // Within a hash each pair ends with a space rather than a newline.
    putchar(printflags & SHOW_KV_PAIR ? ' ' : '\n');
}
