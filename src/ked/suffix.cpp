// The suffix completion may add and take away again: the characters
// whose key removes it (suffixlen; SUFFIX_NOKEY for any other action), or
// a shell function that decides.
#include "ked/ked.h"
#include "exec/exec.h"

#include <cstring>

// Indexed by a key's byte value, or by SUFFIX_NOKEY for any other action; each entry is how many
// characters backdel removes when that key arrives, and 0 means the key keeps the suffix.
int suffixlen[SUFFIX_NOKEY + 1];
namespace {
char *suffixfunc;
int suffixfunclen;
}  // namespace

void fixsuffix()
{
    // Zeroing every entry and dropping the function leaves no suffix pending.
    memset(suffixlen, 0, sizeof suffixlen);
    qsfree(suffixfunc);
    suffixfunc = nullptr;
}

void makesuffix(int n)
{
    suffixlen[SUFFIX_NOKEY] = suffixlen[int(' ')] = suffixlen[int('\t')] = suffixlen[int('\n')] = suffixlen[int(';')] =
        suffixlen[int('&')] = suffixlen[int('|')] = n;
}

void makeparamsuffix(int br, int n)
{
    // ':' and '[' only count inside braces or with KSHARRAYS unset.
    if (br || unset(KSHARRAYS))
        suffixlen[int(':')] = suffixlen[int('[')] = n;
    if (br) {
        for (const char *p = "?%#=+-/}"; *p; p++)
            suffixlen[static_cast<unsigned char>(*p)] = n;
    }
}

void makesuffixstr(char *f, char *s, int n)
{
    if (f) {
        qsfree(suffixfunc);
        suffixfunc = qtrdup(f);
        suffixfunclen = n;
        return;
    }
    if (!s) {
        makesuffix(n);
        return;
    }
    // A leading '^' or '!' inverts the set, so every byte not listed gets n.
    int inv = *s == '^' || *s == '!';
    if (inv)
        s++;
    int len, misc = 0;
    char *k = getkeystring(dupstring(s), &len, GETKEY_SUFFIX, &misc);
    unsigned char set[256] = {};
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(k[i]);
        // "a-c" marks a, b and c; a '-' with nothing after it, as in "a-", is taken literally.
        if (i + 2 < len && k[i + 1] == '-') {
            unsigned char e = static_cast<unsigned char>(k[i + 2]);
            for (int x = c; x <= e; x++)
                set[x] = 1;
            i += 2;
        } else {
            set[c] = 1;
        }
    }
    for (int i = 0; i < 256; i++)
        if (set[i] != inv)
            suffixlen[i] = n;
    // getkeystring reports through misc that non-key actions should also remove the suffix.
    if (misc)
        suffixlen[SUFFIX_NOKEY] = n;
}

void iremovesuffix(int c, int keep)
{
    if (suffixfunc) {
        char *fn = suffixfunc;
        // Cleared before the call, so a removal started inside the function cannot run it again.
        suffixfunc = nullptr;
        if (ShellFunc *shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, fn))) {
            LinkList *args = newlinklist();
            addlinknode(args, fn);
            char num[24];
            // The function gets its own name, then the suffix length as a decimal string.
            snprintf(num, sizeof num, "%d", suffixfunclen);
            addlinknode(args, dupstring(num));
            SaveGuard ctx(sfcontext, SFC_COMPLETE);
            startparamscope();
            makekedparams(0);
            doshfunc(fn, shf->funcdef, args, shf->flags, 1);
            endparamscope();
        }
        qsfree(fn);
    } else {
        // A key outside the table removes nothing.
        int sl = (c >= 0 && c <= SUFFIX_NOKEY) ? suffixlen[c] : 0;
        if (sl) {
            backdel(sl);
            if (!keep)
                runkedhook(INVALIDATELISTHOOK, nullptr);
        }
    }
    // Whichever path ran, the suffix is removed only once.
    fixsuffix();
}
