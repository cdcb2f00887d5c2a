// Finding events by the start of their text, for the editor's suggestions:
// a column beside the ring holds each entry's first eight bytes as one
// number, so a search reads a compact array newest first and looks at an
// entry's text only when those bytes agree.  Also forgetting an event.
#include "history/history.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Case is ignored by setting this bit in every byte of both sides: a
// superset of the texts that agree but for the case of ASCII letters,
// which the full comparison then sorts out.
constexpr uint64_t FOLDBITS = 0x2020202020202020ULL;

uint64_t packkey(const char *s, size_t len)
{
    uint64_t k = 0;
    for (size_t i = 0; i < len && i < 8 && s[i]; i++)
        k |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return k;
}

inline unsigned char lowerascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool foldprefix(const char *text, const char *prefix, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
        if (!a || lowerascii(a) != lowerascii(b))
            return false;
    }
    return true;
}

// Drop the holes, keeping the order; every entry learns its new place.
void pxpack(HistIndex *x)
{
    size_t n = 0;
    for (size_t i = 0; i < x->pxlen; i++)
        if (HistEntry *he = x->pxent[i]) {
            x->pxkey[n] = x->pxkey[i];
            x->pxent[n] = he;
            he->pxslot = uint32_t(n);
            n++;
        }
    x->pxlen = n;
    x->pxdead = 0;
}

// The texts forgotten since the file was last written whole.
std::vector<std::string> forgotten;

}  // namespace

void pxinsert(HistEntry *he)
{
    HistIndex *x = histtab;
    if (!x || he == &curline)
        return;
    if (x->pxlen == x->pxcap) {
        if (x->pxdead * 2 > x->pxlen) {
            pxpack(x);
        } else {
            size_t ncap = x->pxcap ? x->pxcap * 2 : 64;
            x->pxkey = static_cast<uint64_t *>(qrealloc(x->pxkey, ncap * sizeof(uint64_t)));
            x->pxent = static_cast<HistEntry **>(qrealloc(x->pxent, ncap * sizeof(HistEntry *)));
            x->pxcap = ncap;
        }
    }
    he->pxslot = uint32_t(x->pxlen);
    x->pxkey[x->pxlen] = he->nam ? packkey(he->nam, 8) : 0;
    x->pxent[x->pxlen++] = he;
}

void pxremove(HistEntry *he)
{
    HistIndex *x = histtab;
    if (!x || he->pxslot >= x->pxlen || x->pxent[he->pxslot] != he)
        return;
    x->pxent[he->pxslot] = nullptr;
    x->pxkey[he->pxslot] = 0;
    x->pxdead++;
    // A column of holes at its newest end is simply shorter.
    while (x->pxlen && !x->pxent[x->pxlen - 1]) {
        x->pxlen--;
        x->pxdead--;
    }
}

void pxsettext(HistEntry *he)
{
    HistIndex *x = histtab;
    if (!x || he->pxslot >= x->pxlen || x->pxent[he->pxslot] != he)
        return;
    // No text: a key no prefix matches, since a text holds no NUL.
    x->pxkey[he->pxslot] = he->nam ? packkey(he->nam, 8) : 0;
}

void pxfree(HistIndex *x)
{
    qfree(x->pxkey);
    qfree(x->pxent);
    x->pxkey = nullptr;
    x->pxent = nullptr;
    x->pxlen = x->pxcap = x->pxdead = 0;
}

HistEntry *histprefixsearch(const char *prefix, size_t len, bool fold, size_t *from)
{
    HistIndex *x = histtab;
    if (!x || !len) {
        *from = 0;
        return nullptr;
    }
    uint64_t mask = len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * len)) - 1;
    uint64_t want = packkey(prefix, len);
    uint64_t set = fold ? FOLDBITS : 0;
    want = (want | set) & mask;
    const uint64_t *key = x->pxkey;
    for (size_t i = *from < x->pxlen ? *from : x->pxlen; i-- > 0;) {
        if (((key[i] | set) & mask) != want) [[likely]]
            continue;
        HistEntry *he = x->pxent[i];
        if (!he || !he->nam || (he->flags & (HE_TEMP | HE_DUP)))
            continue;
        if (len > 8 && (fold ? !foldprefix(he->nam, prefix, len) : strncmp(he->nam, prefix, len) != 0))
            continue;
        if (len <= 8 && fold && !foldprefix(he->nam, prefix, len))
            continue;
        // Something must be left to suggest (the text is known to agree
        // with the prefix so far).
        if (!he->nam[len])
            continue;
        *from = i;
        return he;
    }
    *from = 0;
    return nullptr;
}

int histforget(const char *text)
{
    if (!hist_ring || !text || !*text)
        return 0;
    SignalGuard sg;
    std::string kept = text;
    int n = 0;
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    for (HistEntry *he = hist_ring; he;) {
        HistEntry *older = olderhistent(he);
        if (he->nam && !histstrcmp(he->nam, kept.c_str())) {
            freehistnode(he);
            n++;
        }
        he = older;
    }
    if (linked)
        linkcurline();
    if (n)
        forgotten.push_back(kept);
    return n;
}

bool histforgetpending() { return !forgotten.empty(); }

bool histforgotten(const char *text)
{
    for (const std::string &f : forgotten)
        if (!histstrcmp(text, f.c_str()))
            return true;
    return false;
}

void histforgetdone()
{
    forgotten.clear();
    forgotten.shrink_to_fit();
}
