// alias, unalias, unhash, unfunction and unset: defining and removing
// entries of the name tables and parameters.
#include "builtins/builtins.h"
#include "expand/expand.h"
#include "params/params.h"

#include <cstring>

// Callbacks of the pattern scans: the scan stays right when they remove
// the entry they are given.
static HashTable *removetab;

// Called by scanpatternargs for each entry an unhash -m pattern matches. It removes the entry by
// name from removetab, which bin_unhash sets just before the scan, and frees it; a name that
// removenode does not find is left alone.
static void removematched(HashNode *hn, int)
{
    if (HashNode *r = removetab->removenode(removetab, hn->nam))
        removetab->freenode(r);
}

// Unsets each matched parameter for unset -m. The result of unsetparam_pm is dropped here, so a
// parameter that fails to unset does not change the builtin's status.
static void unsetmatched(HashNode *hn, int) { unsetparam_pm(static_cast<Param *>(hn), 0, 1); }

// Applies fn to the entries of ht each pattern argument matches; a bad
// pattern, or one that matches nothing, makes the status 1.
static int scanpatternargs(char *nam, char **argv, HashTable *ht, int skip, ScanFunc fn)
{
    // Every argument is tried even after an earlier one fails. For example, with 'a*' matching and
    // '[' a bad pattern, the 'a*' entries are handled, '[' is reported and the status is 1.
    int ret = 0;
    for (; *argv; argv++) {
        Patprog *pp = patternarg(nam, *argv);
        // scanmatchtable's result is treated as a count here: zero entries matched gives status 1,
        // with no message.
        if (!pp || !scanmatchtable(ht, pp, 0, skip, fn, 0))
            ret = 1;
    }
    return ret;
}

int bin_unhash(char *nam, char **argv, BuiltinOptions *ops, int)
{
    HashTable *ht;
    // Options are tested in the order d, f, a, so the first of these present picks the table, and
    // with none cmdnamtab is used. unalias and unfunction reach their tables through the default
    // options "a" and "f" that execbuiltin adds.
    if (opt_isset(ops, 'd'))
        ht = nameddirtab;
    else if (opt_isset(ops, 'f'))
        ht = shfunctab;
    else if (opt_isset(ops, 'a'))
        ht = aliastab;
    else
        ht = cmdnamtab;
    int ret = 0;
    // The guard lives until the function returns, so it covers the whole -m scan or every removal
    // in the loop below.
    SignalGuard sg;
    if (opt_isset(ops, 'm')) {
        // removematched gets only the node and an int, so the table it removes from has to be
        // stored first.
        removetab = ht;
        return scanpatternargs(nam, argv, ht, 0, removematched);
    }
    // unset -f of a function that does not exist succeeds as sh (and ksh),
    // as set -e scripts written for those shells expect.
    bool lenient = ht == shfunctab && !strcmp(nam, "unset") && emulating(EMULATE_SH | EMULATE_KSH);
    for (; *argv; argv++) {
        // A table without removenode fails every name, or skips it silently when lenient.
        HashNode *hn = ht->removenode ? ht->removenode(ht, *argv) : nullptr;
        if (hn) {
            ht->freenode(hn);
        } else if (!lenient) {
            qwarnnam(nam, "no such hash table element: %s", *argv, 0);
            ret = 1;
        }
    }
    return ret;
}

int bin_alias(char *nam, char **argv, BuiltinOptions *ops, int)
{
    // -g keeps only global aliases and -r keeps only non-global ones, so the two together could
    // match nothing.
    if (opt_isset(ops, 'r') && opt_isset(ops, 'g')) {
        qwarnnam(nam, "illegal combination of options", nullptr, 0);
        return 1;
    }
    int flags1 = 0, flags2 = 0;
    if (opt_isset(ops, 'g'))
        flags1 |= ALIASF_GLOBAL;
    if (opt_isset(ops, 'r'))
        flags2 |= ALIASF_GLOBAL;
    int printflags = opt_isset(ops, 'L') ? SHOW_LIST : 0;
    // +g, +r or +m, or any + option when none of g, r, m, L is given, lists names only. For
    // example, alias +g prints the names of the global aliases without their values.
    if (opt_plus(ops, 'g') || opt_plus(ops, 'r') || opt_plus(ops, 'm') ||
        (!opt_isset(ops, 'g') && !opt_isset(ops, 'r') && !opt_isset(ops, 'm') && !opt_isset(ops, 'L') &&
         [&] {
             for (int c = 0; c < MAX_OPS; c++)
                 if (opt_plus(ops, c))
                     return true;
             return false;
         }()))
        printflags = SHOW_NAMEONLY;
    if (!*argv) {
        SignalGuard sg;
        // NODE_DISABLED is added to the flags an entry must lack, so disabled aliases are never
        // listed.
        scanhashtable(aliastab, 1, flags1, flags2 | NODE_DISABLED, aliastab->printnode, printflags);
        return 0;
    }
    int ret = 0;
    // With -m every argument is a pattern to list, never a definition. A bad pattern sets the
    // status to 1, but a pattern that matches nothing leaves it at 0.
    if (opt_isset(ops, 'm')) {
        for (; *argv; argv++) {
            Patprog *pp = patternarg(nam, *argv);
            if (!pp) {
                ret = 1;
                continue;
            }
            SignalGuard sg;
            scanmatchtable(aliastab, pp, flags1, flags2 | NODE_DISABLED, aliastab->printnode, printflags);
        }
        return ret;
    }
    for (; *argv; argv++) {
        char *eq = strchr(*argv, '=');
        // A word starting with '=' is not a definition and is looked up as a name. Under -L every
        // word is a look-up, so "a=b" is looked up as "a=b".
        if (eq && eq != *argv && !opt_isset(ops, 'L')) {
            SignalGuard sg;
            // For "ll=ls -l" the name is "ll" and the value is "ls -l". Only -g makes the new
            // alias global; -r has no effect on a definition.
            char *name = qtrduppfx(*argv, size_t(eq - *argv));
            aliastab->addnode(aliastab, name,
                              createaliasnode(qtrdup(eq + 1), opt_isset(ops, 'g') ? ALIASF_GLOBAL : 0));
            continue;
        }
        AliasEntry *a = static_cast<AliasEntry *>(aliastab->getnode(aliastab, *argv));
        // The look-up applies the same filters as the listing. alias -g ll, where ll is not
        // global, returns 1 without a message.
        if (a && (!flags1 || (a->flags & flags1)) && !(a->flags & flags2))
            aliastab->printnode(a, printflags);
        else
            ret = 1;
    }
    return ret;
}

int bin_unset(char *nam, char **argv, BuiltinOptions *ops, int)
{
    if (opt_isset(ops, 'f')) {
        // The copy keeps the caller's ops unchanged; nam stays "unset", which is what enables the
        // sh/ksh leniency in bin_unhash.
        BuiltinOptions fops = *ops;
        fops.ind[static_cast<int>('f')] = 1;
        return bin_unhash(nam, argv, &fops, 0);
    }
    int ret = 0;
    // In sh and ksh emulation unsetting what is not set succeeds, as
    // scripts written for those shells expect under set -e.
    bool lenient = emulating(EMULATE_SH | EMULATE_KSH);
    SignalGuard sg;
    if (opt_isset(ops, 'm')) {
        // Parameters that are unset, or protected in restricted mode,
        // are not matched.
        int skip = PF_UNSET | (isset(RESTRICTED) ? PF_RESTRICTED : 0);
        return scanpatternargs(nam, argv, paramtab, skip, unsetmatched);
    }
    for (; *argv; argv++) {
        char *name = *argv;
        char *br = strchr(name, '[');
        if (br) {
            size_t l = strlen(name);
            // br was found, so l is at least 1. A word such as "h[a" has no closing bracket and is
            // refused.
            if (name[l - 1] != ']') {
                qwarnnam(nam, "%s: invalid parameter name", name, 0);
                ret = 1;
                continue;
            }
            // For "h[k]" the base is "h".
            char *base = dupstrpfx(name, size_t(br - name));
            Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, base));
            if (!pm || (pm->flags & PF_UNSET)) {
                if (!lenient)
                    ret = 1;
                continue;
            }
            if (isset(RESTRICTED) && (pm->flags & PF_RESTRICTED)) {
                qwarnnam(nam, "%s: restricted", base, 0);
                ret = 1;
                continue;
            }
            // Only a parameter of type PF_HASHED takes an element; any other type with a subscript
            // is refused.
            if (PF_TYPE(pm->flags) != PF_HASHED) {
                qwarnnam(nam, "%s: invalid element for unset", name, 0);
                ret = 1;
                continue;
            }
            // The key is the text between the brackets. For "h[k]": l = 4, br - name = 1, and 4 -
            // 1 - 2 = 1 gives "k"; "h[]" gives an empty key.
            char *key = dupstrpfx(br + 1, l - size_t(br - name) - 2);
            HashTable *ht = pm->getter.hfn(pm);
            // A key the table does not hold, or a missing table, is passed over without a message
            // and leaves the status unchanged.
            if (ht)
                if (HashNode *hn = ht->removenode(ht, key))
                    ht->freenode(hn);
            continue;
        }
        Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, name));
        // A missing or already unset parameter gives status 1 without a message, unless in sh or
        // ksh emulation.
        if (!pm || (pm->flags & PF_UNSET)) {
            if (!lenient)
                ret = 1;
            continue;
        }
        if (isset(RESTRICTED) && (pm->flags & PF_RESTRICTED)) {
            qwarnnam(nam, "%s: restricted", name, 0);
            ret = 1;
            continue;
        }
        if (unsetparam_pm(pm, 0, 1))
            ret = 1;
    }
    return ret;
}
