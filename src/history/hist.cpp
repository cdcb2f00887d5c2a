// The history list: recording the line being read word by word, the ring
// of events with its duplicate table, and the string-input bracket.
#include "history/history.h"
#include "builtins/builtins.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <unistd.h>

#include <cstring>

// Records the command line being read and keeps the ring of history events. hbegin installs either
// plain readers or the recording ones (ihgetc, ihungetc, ihwaddc, ihwbegin, ihwend) into histin;
// these copy each character into chline and word boundaries into chwords, and hend then decides
// whether and how the line becomes an event before freeing the buffers and restoring the plain
// readers. Events are HistEntry nodes in a circular doubly linked ring: hist_ring is the newest
// and hist_ring->newer the oldest. curline, the line being edited, is linked in as a HE_TEMP
// entry, and code that reshapes the ring unlinks it first and relinks it after, so it stays
// newest. histtab indexes one entry per distinct text, ignoring blank differences, and entries
// flagged HE_DUP or HE_TEMP are kept out of it.
HistEntry *hist_ring;
// Static rather than allocated, which is why freehistnode refuses it.
HistEntry curline;
// Entries taken by prepnexthistent and not yet freed; linking curline does not count.
int histlinect;
// Number of the newest event; prepnexthistent raises it and dropping a temporary newest entry
// lowers it.
long curhist;
HistIndex *histtab;
// The option value last applied; hend compares it with the option so duplicates are swept out once
// when it turns on.
int hist_ignore_all_dups, hist_skip_flags;

namespace {

// A history expansion failed on this line: the line is not kept.
int histexperr;

// No-op hooks installed while nothing is being recorded.
void nowaddc(int) {}
void nowbegin(int) {}
void nowend() {}

// Characters of an alias expansion are not recorded (the alias name was);
// those of a history expansion are, since they are the line as entered.
inline bool recordable() { return !(inseg.flags & SEG_EXPANSION) || (inseg.flags & SEG_HISTORY); }

void growline(size_t extra)
{
    // Room for extra bytes plus a terminator, doubling: size 64 with 63 used and 2 extra becomes
    // 128; hptr is recomputed because the buffer may move.
    size_t used = size_t(histin.hptr - histin.chline);
    if (used + extra + 1 <= histin.chlinesz)
        return;
    size_t nsz = histin.chlinesz * 2;
    while (nsz < used + extra + 1)
        nsz *= 2;
    histin.chline = static_cast<char *>(qrealloc(histin.chline, nsz));
    histin.chlinesz = nsz;
    histin.hptr = histin.chline + used;
}

void ihwaddc(int c)
{
    // Nothing is recorded without a line, after an error or end of input, or for alias text.
    if (!histin.chline || errflag || lexstate.lexstop || !recordable())
        return;
    // Room for two bytes, the quoting backslash and the character.
    growline(2);
    // A bang quoted by a backslash keeps the backslash in the line, so
    // that reading the line again gives the same command.
    if (histin.qbang && c == bangchar && histin.stophist < STOPHIST_NORECORD)
        *histin.hptr++ = '\\';
    *histin.hptr++ = char(c);
}

int ihgetc()
{
    int c = ingetc();
    // At end of input the character is neither expanded nor recorded.
    if (lexstate.lexstop)
        return c;
    histin.qbang = 0;
    // Text pushed by an expansion (alias or history) is never expanded
    // again: an event holding "!!" must not expand without end.
    if (!histin.stophist && !(inseg.flags & SEG_EXPANSION)) {
        // histexpandchar may replace the character; a negative result marks the line as failed,
        // stops lexing and hands back a space in place of a character.
        c = histexpandchar(c);
        if (c < 0) {
            histexperr = 1;
            lexstate.lexstop = 1;
            errflag = errflag | 1;
            return ' ';
        }
    }
    ihwaddc(c);
    histin.addtoline(c);
    return c;
}

void ihungetc(int c)
{
    if (lexstate.lexstop)
        return;
    // Decided before the character is pushed back.
    bool rec = histin.chline && !errflag && recordable();
    bool qb = histin.qbang && c == bangchar;
    if (qb) {
        // Give back the backslash too, so the bang is read quoted again.
        inungetc(c);
        inungetc('\\');
    } else {
        inungetc(c);
    }
    if (rec) {
        ptrdiff_t n = qb ? 2 : 1;
        // The recorded line backs up by as many bytes as were given back, never below its start.
        histin.hptr = histin.hptr - histin.chline >= n ? histin.hptr - n : histin.chline;
    }
    histin.qbang = 0;
}

void growwords()
{
    // A start and an end slot must both fit; growth adds 32 plus half, so 64 becomes 128.
    if (histin.chwordpos + 2 <= histin.chwordlen)
        return;
    histin.chwordlen += 32 + histin.chwordlen / 2;
    histin.chwords = static_cast<uint32_t *>(qrealloc(histin.chwords, sizeof(uint32_t) * size_t(histin.chwordlen)));
}

void freechline()
{
    qfree(histin.chline);
    qfree(histin.chwords);
    // Null pointers are what later calls test to see that nothing is being recorded.
    histin.chline = histin.hptr = nullptr;
    histin.chwords = nullptr;
    histin.chlinesz = 0;
    histin.chwordpos = histin.chwordlen = 0;
}

void setplainreader()
{
    // Characters come straight from the input and nothing is recorded.
    histin.hgetc = ingetc;
    histin.hungetc = inungetc;
    histin.hwaddc = nowaddc;
    histin.hwbegin = nowbegin;
    histin.hwend = nowend;
    histin.addtoline = nowaddc;
}

// Hash and comparison of event texts: blanks at either end are ignored
// and every inner run of blanks counts as one space.
inline bool hblank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

unsigned histhasher(const char *s)
{
    unsigned h = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    // Normalises as histstrcmp does, so "  ls   -l " and "ls -l" hash alike and texts it calls
    // equal share a hash.
    while (hblank(*p))
        p++;
    while (*p) {
        if (hblank(*p)) {
            while (hblank(*p))
                p++;
            if (!*p)
                break;
            h = h * 33 + ' ';
        } else {
            h = h * 33 + *p++;
        }
    }
    return h;
}


// The duplicate index: open addressing over (hash, entry) pairs, so that
// a look-up reads no entry whose hash differs.  Removal shifts the run
// after the slot back, so no probe sequence is ever broken.
void idxgrow(HistIndex *x)
{
    HistSlot *old = x->slots;
    size_t ocap = x->cap;
    // The capacity is always a power of two so a mask replaces the modulus; each old entry is
    // re-probed into the new slots.
    x->cap = ocap ? ocap * 2 : 16;  // a -c shell records nothing: start small
    x->slots = qcnew<HistSlot>(x->cap);
    size_t mask = x->cap - 1;
    for (size_t i = 0; i < ocap; i++)
        if (old[i].e) {
            size_t k = old[i].hash & mask;
            while (x->slots[k].e)
                k = (k + 1) & mask;
            x->slots[k] = old[i];
        }
    qfree(old);
}

HistEntry *tabfind(const char *text, unsigned h)
{
    HistIndex *x = histtab;
    size_t mask = x->cap - 1;
    // Probing stops at the first empty slot, which the 3/4 load limit in tabinsert guarantees
    // exists.
    for (size_t k = h & mask; x->slots[k].e; k = (k + 1) & mask)
        if (x->slots[k].hash == h && !histstrcmp(x->slots[k].e->nam, text))
            return x->slots[k].e;
    return nullptr;
}

void tabinsert(HistEntry *he)
{
    HistIndex *x = histtab;
    // Grows before the insert would pass 3/4 full: at 16 slots, a 13th entry gives 52 > 48 and
    // doubles the table.
    if ((x->ct + 1) * 4 > x->cap * 3)
        idxgrow(x);
    size_t mask = x->cap - 1, k = he->hashval & mask;
    while (x->slots[k].e)
        k = (k + 1) & mask;
    x->slots[k] = {he->hashval, he};
    x->ct++;
}

// Take he itself out of the index; false if it was not there.
bool tabremove(HistEntry *he)
{
    HistIndex *x = histtab;
    size_t mask = x->cap - 1, i = he->hashval & mask;
    // Searched by pointer, not text, so only this very entry is removed.
    while (x->slots[i].e && x->slots[i].e != he)
        i = (i + 1) & mask;
    if (!x->slots[i].e)
        return false;
    // Backward-shift deletion: later entries of the run move into the hole until an empty slot
    // ends it.
    for (size_t j = i;;) {
        j = (j + 1) & mask;
        if (!x->slots[j].e)
            break;
        size_t home = x->slots[j].hash & mask;
        // Move the entry at j into the hole unless its home lies
        // cyclically in (i, j].
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            x->slots[i] = x->slots[j];
            i = j;
        }
    }
    x->slots[i] = {0, nullptr};
    x->ct--;
    return true;
}

// Entries come from blocks of many, and go back to a free list.
HistEntry *freeents;

HistEntry *newent()
{
    if (!freeents) {
        // Entries are allocated 256 at a time and threaded onto the free list; freeent returns one
        // to the list without releasing memory.
        constexpr int chunk = 256;
        HistEntry *blk = qnew<HistEntry>(chunk);
        for (int i = 0; i < chunk; i++) {
            blk[i].next = freeents;
            freeents = &blk[i];
        }
    }
    HistEntry *he = freeents;
    // The next field doubles as the free-list link, which is why every taken entry is reset.
    freeents = static_cast<HistEntry *>(he->next);
    *he = HistEntry{};
    return he;
}

void freeent(HistEntry *he)
{
    he->next = freeents;
    freeents = he;
}

// Word offsets and text share one block; words points at its start.
void sethistdata(HistEntry *he, const char *text, size_t len, const uint32_t *words, int nwords)
{
    // One block holds 2*nwords offsets (start, end pairs) then the text and its NUL, so freeing
    // words frees the text too: 2 words and 5 bytes take 16 + 6 bytes.
    size_t wb = sizeof(uint32_t) * size_t(nwords) * 2;
    char *blk = static_cast<char *>(qalloc(wb + len + 1));
    if (wb)
        memcpy(blk, words, wb);
    memcpy(blk + wb, text, len);
    blk[wb + len] = '\0';
    he->words = reinterpret_cast<uint32_t *>(blk);
    he->nwords = nwords;
    he->nam = blk + wb;
    pxsettext(he);
}
// Duplicate and temporary entries are never in the index.
bool intable(HistEntry *he) { return !(he->flags & (HE_DUP | HE_TEMP)); }

// Take he out of the table if it is the entry the table holds for its text.
void untable(HistEntry *he)
{
    // Entries without text or outside the table are left alone.
    if (!he->nam || !intable(he))
        return;
    tabremove(he);
}

void freehistdata(HistEntry *he)
{
    untable(he);
    qsfree(he->edittext);
    // nam lives in the words block, so this releases both.
    qfree(he->words);
    he->nam = nullptr;
    he->edittext = nullptr;
    he->words = nullptr;
    he->nwords = 0;
    pxsettext(he);
}

// Unlink he from the ring (it is not curline).
void ringunlink(HistEntry *he)
{
    pxremove(he);
    // A single entry empties the ring; unlinking the newest makes its older neighbour the newest.
    if (he->older == he) {
        hist_ring = nullptr;
    } else {
        he->older->newer = he->newer;
        he->newer->older = he->older;
        if (hist_ring == he)
            hist_ring = he->older;
    }
    he->older = he->newer = nullptr;
}

// Insert he as the newest entry.
void ringinsert(HistEntry *he)
{
    if (!hist_ring) {
        he->older = he->newer = he;
    } else {
        // The new entry goes between the newest and the oldest and becomes the newest.
        HistEntry *oldest = hist_ring->newer;
        he->older = hist_ring;
        he->newer = oldest;
        hist_ring->newer = he;
        oldest->older = he;
    }
    hist_ring = he;
    pxinsert(he);
}

// The entry to reuse or free when the ring is full: the oldest, or with
// histexpiredupsfirst an older duplicate within the saved range.
HistEntry *recyclechoice(long *budget)
{
    HistEntry *oldest = hist_ring->newer;
    // Without histexpiredupsfirst, or when the oldest is already a duplicate, the oldest is taken.
    if (!isset(HISTEXPIREDUPSFIRST) || (oldest->flags & HE_DUP))
        return oldest;
    // Scans from the oldest towards the newest for a duplicate; the budget is shared across calls,
    // so repeated calls in resizehistents look at no more than savehistsiz entries in all.
    for (HistEntry *he = oldest; *budget > 0 && he != hist_ring; he = he->newer, (*budget)--)
        if (he->flags & HE_DUP)
            return he;
    return oldest;
}

// Should the line just read be kept only until the next one (-1)?
bool ignoredline(Eprog *prog)
{
    // histignorespace drops lines starting with a space or marked by aliasspaceflag.
    if (isset(HISTIGNORESPACE) && (*histin.chline == ' ' || lexstate.aliasspaceflag))
        return true;
    if (!prog)
        return false;
    wordcode *pc = prog->prog;
    // histnofunctions drops a line whose first command is a function definition.
    if (isset(HISTNOFUNCTIONS) && code_type(pc[0]) == CODE_LIST && (list_type(pc[0]) & Z_SIMPLE) &&
        code_type(pc[2]) == CODE_FUNCDEF)
        return true;
    // histnostore drops history, r and fc with an l flag among its letters ("fc -rl" but not "fc
    // -e"), unless a shell function of that name exists and no "builtin" prefix was used.
    if (isset(HISTNOSTORE)) {
        char *t = getjobtext(prog, nullptr);
        if (!t)
            return false;
        bool viabuiltin = !strncmp(t, "builtin ", 8);
        if (viabuiltin)
            t += 8;
        const char *name = nullptr;
        if (!strncmp(t, "history", 7) && (!t[7] || t[7] == ' ')) {
            name = "history";
        } else if (t[0] == 'r' && (!t[1] || t[1] == ' ')) {
            name = "r";
        } else if (!strncmp(t, "fc -", 4)) {
            const char *p = t + 4;
            while (*p && *p != 'l' && ialpha(static_cast<unsigned char>(*p)))
                p++;
            if (*p == 'l')
                name = "fc";
        }
        if (name && (viabuiltin || !shfunctab->getnode(shfunctab, name)))
            return true;
    }
    return false;
}

}  // namespace

int histstrcmp(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    // Like strcmp, but blanks at either end are ignored and every inner run counts as one space:
    // "a  b" equals "a b\n".
    while (hblank(*p))
        p++;
    while (hblank(*q))
        q++;
    for (;;) {
        bool bp = hblank(*p), bq = hblank(*q);
        if (bp || bq) {
            while (hblank(*p))
                p++;
            while (hblank(*q))
                q++;
            // A run of blanks before the end counts as nothing.
            if (!*p || !*q)
                return int(*p) - int(*q);
            // A blank on one side only is compared as a single space.
            if (!(bp && bq))
                return bp ? ' ' - int(*q) : int(*p) - ' ';
            continue;
        }
        if (*p != *q || !*p)
            return int(*p) - int(*q);
        p++;
        q++;
    }
}

// The line reader starts out plain and unrecorded.
constinit HistInput histin = {
    .hgetc = ingetc,
    .hungetc = inungetc,
    .hwaddc = nowaddc,
    .hwbegin = nowbegin,
    .hwend = nowend,
    .addtoline = nowaddc,
    .stophist = 0,
    .histactive = 0,
    .histdone = 0,
    .hwgetword = -1,
    .chline = nullptr,
    .hptr = nullptr,
    .chlinesz = 0,
    .chwords = nullptr,
    .chwordpos = 0,
    .chwordlen = 0,
    .qbang = 0,
};

void histtabreserve(long n)
{
    // Grows ahead under the same 3/4 bound, so n inserts that follow never rehash.
    while ((histtab->ct + size_t(n)) * 4 > histtab->cap * 3)
        idxgrow(histtab);
}

HistIndex *newhisttable()
{
    HistIndex *x = qcnew<HistIndex>();
    // A new table starts with 16 slots.
    idxgrow(x);
    return x;
}

void deletehisttable(HistIndex *x)
{
    pxfree(x);
    qfree(x->slots);
    qfree(x);
}

void init_history()
{
    histtab = newhisttable();
    curhist = 0;
    // histsiz starts at 30 entries.
    histsiz = 30;
}

// ---- walking the ring ----

HistEntry *olderhistent(HistEntry *he)
{
    // Null at the oldest entry, whose older link wraps round to the newest.
    return he && hist_ring && he->older != hist_ring ? he->older : nullptr;
}

// Null at the newest entry.
HistEntry *newerhistent(HistEntry *he) { return he && he != hist_ring ? he->newer : nullptr; }

HistEntry *gethistent(long n, int dir)
{
    if (!hist_ring)
        return nullptr;
    HistEntry *oldest = hist_ring->newer;
    // Beyond the newest, direction -1 gives the newest; below the oldest, direction 1 gives the
    // oldest; direction 0 gives null.
    if (n > hist_ring->number)
        return dir == -1 ? hist_ring : nullptr;
    if (n < oldest->number)
        return dir == 1 ? oldest : nullptr;
    // Numbers grow towards the newest: walk from whichever end is nearer.
    HistEntry *he;
    // Numbers may have gaps, so a missing n yields the neighbour in direction dir: with 10 to 20
    // and no 15, n=15 walks back from 20, stops at 14, and dir 1 steps to 16.
    if (n - oldest->number < hist_ring->number - n) {
        for (he = oldest; he->number < n; he = he->newer) {
        }
        if (he->number == n)
            return he;
        return dir == 1 ? he : dir == -1 ? olderhistent(he) : nullptr;
    }
    for (he = hist_ring; he->number > n; he = he->older) {
    }
    if (he->number == n)
        return he;
    return dir == -1 ? he : dir == 1 ? newerhistent(he) : nullptr;
}

HistEntry *movehistent(HistEntry *he, long n, int skip)
{
    // Counts only entries without a skip flag; running off either end gives null.
    while (n < 0) {
        if (!(he = olderhistent(he)))
            return nullptr;
        if (!(he->flags & skip))
            n++;
    }
    while (n > 0) {
        if (!(he = newerhistent(he)))
            return nullptr;
        if (!(he->flags & skip))
            n--;
    }
    // Never stop on an entry to skip: go on the way we came.
    while (he && (he->flags & skip))
        he = olderhistent(he);
    return he;
}

long addhistnum(long n, long delta, int skip)
{
    HistEntry *he = gethistent(n, delta > 0 ? 1 : -1);
    if (!he)
        return delta < 0 ? 0 : curhist + 1;
    // gethistent already stepped past a missing n, so one step less remains: n=15 absent and delta
    // +1 give 16.
    if (he->number != n)
        delta += delta > 0 ? -1 : delta < 0 ? 1 : 0;
    HistEntry *to = movehistent(he, delta, skip);
    if (!to)
        return delta < 0 ? (hist_ring ? hist_ring->newer->number - 1 : 0) : curhist + 1;
    return to->number;
}

// ringunlink clears the older link, so a non-null one means linked.
bool curlinelinked() { return curline.older != nullptr; }

void linkcurline()
{
    if (curlinelinked())
        return;
    // Numbered one past curhist, and HE_TEMP keeps it out of the index; the empty text keeps nam
    // non-null.
    curline.number = curhist + 1;
    curline.flags = HE_TEMP;
    if (!curline.nam)
        curline.nam = qtrdup("");
    ringinsert(&curline);
}

void unlinkcurline()
{
    if (curlinelinked())
        ringunlink(&curline);
}

void freehistnode(HistEntry *he)
{
    if (he == &curline)
        return;
    bool linked = curlinelinked();
    // curline is unlinked and relinked so it stays the newest entry.
    if (linked)
        unlinkcurline();
    freehistdata(he);
    ringunlink(he);
    histlinect--;
    freeent(he);
    if (linked)
        linkcurline();
}

void addhistnode(HistEntry *he)
{
    he->hashval = histhasher(he->nam);
    HistEntry *old = tabfind(he->nam, he->hashval);
    // The entry is already the index's entry for its text.
    if (old == he)
        return;
    // An HE_UNIQUE entry, or a foreign one right after its own text, becomes the duplicate and the
    // older entry stays indexed.
    if (old && ((he->flags & HE_UNIQUE) || ((he->flags & HE_FOREIGN) && he->older == old))) {
        he->flags = (he->flags | HE_DUP) & ~HE_UNIQUE;
        return;
    }
    // Otherwise the new entry takes over the text's slot and the old one becomes a duplicate,
    // freed at once under hist_ignore_all_dups.
    if (old)
        tabremove(old);
    tabinsert(he);
    if (old) {
        old->flags |= HE_DUP;
        if (hist_ignore_all_dups)
            freehistnode(old);
    }
}

HistEntry *prepnexthistent()
{
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    // A temporary newest entry, kept only until the next line, is freed and its number reused.
    if (hist_ring && (hist_ring->flags & HE_TEMP)) {
        freehistnode(hist_ring);
        curhist--;
    }
    HistEntry *he;
    // Below histsiz a fresh entry is added; at capacity the chosen entry is emptied and moved to
    // the newest position.
    if (histlinect < histsiz || !hist_ring) {
        he = newent();
        ringinsert(he);
        histlinect++;
    } else {
        long budget = savehistsiz;
        he = recyclechoice(&budget);
        freehistdata(he);
        if (he != hist_ring) {
            ringunlink(he);
            ringinsert(he);
        }
        // A recycled entry loses its old flags, times and link.
        he->flags = 0;
        he->start = he->finish = 0;
        he->next = nullptr;
    }
    he->number = ++curhist;
    if (linked)
        linkcurline();
    return he;
}

void resizehistents()
{
    if (!histtab)
        return;
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    long budget = savehistsiz;
    // Trims after histsiz is lowered, sharing one budget across the loop.
    while (histlinect > histsiz && hist_ring)
        freehistnode(recyclechoice(&budget));
    if (linked)
        linkcurline();
}

void histremovedups()
{
    if (!hist_ring)
        return;
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    HistEntry *he = hist_ring->newer;
    while (hist_ring) {
        // The next entry is read before freeing, and the walk ends after the newest.
        HistEntry *next = he == hist_ring ? nullptr : he->newer;
        if (he->flags & HE_DUP)
            freehistnode(he);
        if (!next)
            break;
        he = next;
    }
    if (linked)
        linkcurline();
}

int splitwords(const char *text, uint32_t **wordsp)
{
    // The offsets buffer is static and reused, so callers must copy it before the next call.
    static uint32_t *buf;
    static size_t cap;
    int n = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        if (!*p)
            break;
        const char *s = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n')
            p++;
        if (size_t(n) * 2 + 2 > cap) {
            cap = cap ? cap * 2 : 64;
            buf = static_cast<uint32_t *>(qrealloc(buf, sizeof(uint32_t) * cap));
        }
        // Start and end offsets of each blank-separated word: "a  b" gives (0,1) and (3,4).
        buf[n * 2] = uint32_t(s - text);
        buf[n * 2 + 1] = uint32_t(p - text);
        n++;
    }
    *wordsp = buf;
    return n;
}

HistEntry *addhistentry(const char *text, const uint32_t *words, int nwords, time_t start, time_t finish,
                        int flags)
{
    HistEntry *he = prepnexthistent();
    // Words not given are found when first asked for (histnwords).
    sethistdata(he, text, strlen(text), words, words ? nwords : 0);
    // -1 marks words to be split later by histnwords.
    if (!words)
        he->nwords = -1;
    he->flags = flags;
    he->start = start;
    he->finish = finish;
    // Temporary entries stay out of the index.
    if (!(flags & HE_TEMP))
        addhistnode(he);
    return he;
}

void addwordshist(char **words)
{
    SignalGuard sg;
    size_t len = 0;
    int n = 0;
    // Words are joined by single spaces, with an offset pair recorded for each.
    for (char **w = words; *w; w++, n++)
        len += strlen(*w) + 1;
    char *text = static_cast<char *>(qhalloc(len + 1));
    // One extra slot keeps the size non-zero for an empty list.
    uint32_t *offs = static_cast<uint32_t *>(qhalloc(sizeof(uint32_t) * (size_t(n) * 2 + 1)));
    char *t = text;
    int i = 0;
    for (char **w = words; *w; w++, i++) {
        if (i)
            *t++ = ' ';
        offs[i * 2] = uint32_t(t - text);
        size_t l = strlen(*w);
        memcpy(t, *w, l);
        t += l;
        offs[i * 2 + 1] = uint32_t(t - text);
    }
    *t = '\0';
    time_t now = time(nullptr);
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    addhistentry(text, offs, n, now, now, 0);
    if (linked)
        linkcurline();
}

void addhisttext(const char *text)
{
    SignalGuard sg;
    time_t now = time(nullptr);
    bool linked = curlinelinked();
    if (linked)
        unlinkcurline();
    addhistentry(text, nullptr, 0, now, now, 0);
    if (linked)
        linkcurline();
}

int histnwords(HistEntry *he)
{
    if (he->nwords < 0) {
        // Read from the file: split at blanks when first asked.
        uint32_t *w;
        int n = splitwords(he->nam, &w);
        size_t len = strlen(he->nam);
        // The text is copied first because it lives in the words block freed just below.
        char *text = dupstrpfx(he->nam, len);
        qfree(he->words);
        sethistdata(he, text, len, w, n);
    }
    return he->nwords;
}

char *getargs(HistEntry *he, int from, int to)
{
    // Words from and to are inclusive, and the text between them is kept: "ls -l /tmp" with 1 and
    // 2 gives "-l /tmp".
    if (!he || from < 0 || to < from || to >= histnwords(he))
        return nullptr;
    size_t len = strlen(he->nam);
    uint32_t s = he->words[from * 2], e = he->words[to * 2 + 1];
    // Offsets beyond the text or out of order give null.
    if (s > len || e > len || s > e)
        return nullptr;
    return dupstrpfx(he->nam + s, e - s);
}

// ---- recording ----

void ihwbegin(int offset)
{
    // Slots alternate start and end; an odd position is a start with no end, which is dropped and
    // replaced.
    if (histin.stophist == STOPHIST_NORECORD || !histin.chline || !recordable())
        return;
    if (histin.chwordpos % 2)
        histin.chwordpos--;
    growwords();
    ptrdiff_t pos = histin.hptr - histin.chline + offset;
    // offset is relative to the current end of the line, clamped at 0.
    histin.chwords[histin.chwordpos++] = uint32_t(pos < 0 ? 0 : pos);
}

void ihwend()
{
    if (histin.stophist == STOPHIST_NORECORD || !histin.chline)
        return;
    // A word with no text after its start loses its start slot.
    if (histin.chwordpos % 2) {
        uint32_t end = uint32_t(histin.hptr - histin.chline);
        if (end > histin.chwords[histin.chwordpos - 1]) {
            growwords();
            histin.chwords[histin.chwordpos++] = end;
        } else {
            histin.chwordpos--;
        }
    }
}

void histbackword()
{
    // Only after a complete word: text read after its end is cut off the line.
    if (histin.chline && !(histin.chwordpos % 2) && histin.chwordpos) {
        uint32_t end = histin.chwords[histin.chwordpos - 1];
        if (end <= uint32_t(histin.hptr - histin.chline))
            histin.hptr = histin.chline + end;
    }
}

void hwrep(char *rep)
{
    // Needs a last word with both ends recorded.
    if (!histin.chline || histin.chwordpos < 2 || (histin.chwordpos % 2))
        return;
    uint32_t s = histin.chwords[histin.chwordpos - 2], e = histin.chwords[histin.chwordpos - 1];
    size_t used = size_t(histin.hptr - histin.chline);
    if (s > e || e > used)
        return;
    size_t rl = strlen(rep), tail = used - e;
    if (rl > e - s)
        growline(rl - (e - s));
    // The text after the word moves to fit: word "ll" in "ll x" replaced by "ls -l" gives "ls -l
    // x", with the word ending at 5.
    memmove(histin.chline + s + rl, histin.chline + e, tail);
    memcpy(histin.chline + s, rep, rl);
    histin.hptr = histin.chline + s + rl + tail;
    histin.chwords[histin.chwordpos - 1] = uint32_t(s + rl);
}

HistInput histsave()
{
    HistInput saved = histin;
    // The caller keeps the buffers; histin starts nested reading with none.
    histin.chline = histin.hptr = nullptr;
    histin.chwords = nullptr;
    histin.chlinesz = 0;
    histin.chwordpos = histin.chwordlen = 0;
    return saved;
}

void histrestore(const HistInput &saved)
{
    // Nested buffers are freed unless they are the saved ones.
    if (histin.chline != saved.chline)
        freechline();
    histin = saved;
}

void hbegin(int dohist)
{
    lexstate.isfirstch = lexstate.isfirstln = 1;
    histin.histdone = 0;
    errflag = 0;
    histexperr = 0;
    bool interact = isset(INTERACTIVE) && isset(SHINSTDIN);
    // dohist 2 always records; 1 only for an interactive shell reading standard input.
    histin.stophist = (dohist == 2 || (dohist && interact)) ? 0 : STOPHIST_NORECORD;
    // Nothing is recorded when not recording or while reading alias text.
    if (histin.stophist == STOPHIST_NORECORD || ((inseg.flags & SEG_EXPANSION) && !(inseg.flags & SEG_HISTORY))) {
        setplainreader();
    } else {
        freechline();
        histin.chlinesz = 64;
        histin.chline = histin.hptr = static_cast<char *>(qalloc(histin.chlinesz));
        histin.chwordlen = 64;
        histin.chwords = qnew<uint32_t>(size_t(histin.chwordlen));
        histin.chwordpos = 0;
        histin.hgetc = ihgetc;
        histin.hungetc = ihungetc;
        histin.hwaddc = ihwaddc;
        histin.hwbegin = ihwbegin;
        histin.hwend = ihwend;
        // Without banghist the line is recorded but history expansion stays off.
        if (!isset(BANGHIST))
            histin.stophist = STOPHIST_QUOTED;
    }
    // The previous command has ended by the time the next one is read.
    if (!strin && hist_ring && !hist_ring->finish && !curlinelinked())
        hist_ring->finish = time(nullptr);
    // Only a top-level read links curline; defev becomes the event before it, skipping foreign
    // ones.
    if ((dohist == 2 || interact) && !strin) {
        histin.histactive = HA_ACTIVE;
        attachtty(mypgrp);
        linkcurline();
        defev = addhistnum(curline.number, -1, HE_FOREIGN);
    } else {
        // HA_NOINC makes hend drop the line.
        histin.histactive = HA_ACTIVE | HA_NOINC;
    }
}

int hend(Eprog *prog)
{
    SignalGuard sg;
    // Restores terminal settings when the line asked for it.
    if ((histin.histdone & HISTDONE_RESTORE_TTY) && SHTTY != -1)
        settyinfo(&shttyinfo);
    if (!(histin.histactive & HA_NOINC))
        unlinkcurline();
    if (histin.histactive & (HA_NOSTORE | HA_NOINC)) {
        freechline();
        histin.histactive = 0;
        setplainreader();
        return 1;
    }
    // Turning histignorealldups on removes existing duplicates once.
    if (hist_ignore_all_dups != isset(HISTIGNOREALLDUPS)) {
        hist_ignore_all_dups = isset(HISTIGNOREALLDUPS);
        if (hist_ignore_all_dups)
            histremovedups();
    }
    bool locked = false;
    // A sharing shell merges lines other shells wrote before adding its own, then renumbers
    // curline.
    if (isset(SHAREHISTORY) && lockhistfile(nullptr, 0)) {
        locked = true;
        readhistfile(nullptr, 0, HFILE_USE_OPTIONS | HFILE_FAST);
        curline.number = curhist + 1;
    }
    int flag = histin.histdone;
    histin.histdone = 0;
    int save = 1;
    // Nothing read, or a failed history expansion, is not saved.
    if (!histin.chline || histin.hptr < histin.chline + 1 || histexperr) {
        save = 0;
    } else {
        *histin.hptr = '\0';
        // The final newline is stripped; a line holding only a newline is not saved.
        if (histin.hptr[-1] == '\n') {
            if (histin.chline[1]) {
                *--histin.hptr = '\0';
            } else {
                save = 0;
            }
        }
        if (save) {
            // Words that hold something besides the final newline.
            int real = 0;
            size_t used = size_t(histin.hptr - histin.chline);
            // A word counts when it starts inside the text and is not empty.
            for (int i = 0; i + 1 < histin.chwordpos; i += 2)
                if (histin.chwords[i] < used && histin.chwords[i + 1] > histin.chwords[i])
                    real++;
            if (!real)
                save = 0;
            else if (ignoredline(prog))
                save = -1;
        }
    }
    if (histin.chline && !histexperr && (flag & (HISTDONE_ECHO | HISTDONE_PUSH))) {
        // A line pushed to the buffer stack without running is not saved; otherwise the expanded
        // line is echoed to shout, or stderr.
        if ((flag & HISTDONE_PUSH) && (flag & HISTDONE_NOEXEC)) {
            pushbufferline(histin.chline);
            save = 0;
        } else {
            FILE *out = shout ? shout : stderr;
            int len;
            char *u = unmetafy(dupstring(histin.chline), &len);
            fwrite(u, 1, size_t(len), out);
            fputc('\n', out);
            fflush(out);
        }
    }
    // A temporary entry left by an earlier ignored line goes when a new line is saved or this one
    // starts with a space; foreign entries are passed over to find it.
    if (save || (histin.chline && *histin.chline == ' ')) {
        HistEntry *he = hist_ring;
        while (he && (he->flags & HE_FOREIGN))
            he = olderhistent(he);
        if (he && (he->flags & HE_TEMP)) {
            if (he == hist_ring)
                curhist--;
            freehistnode(he);
        }
    }
    if (save) {
        size_t used = size_t(histin.hptr - histin.chline);
        // A last word that starts at or after the end (the stripped newline) is dropped.
        if (histin.chwordpos > 1 && histin.chwords[histin.chwordpos - 2] >= used) {
            histin.chwordpos -= 2;
            *histin.hptr = '\0';
        }
        // Word ends past the text (the stripped newline) are pulled in.
        for (int i = 0; i < histin.chwordpos; i++)
            if (histin.chwords[i] > used)
                histin.chwords[i] = uint32_t(used);
        if (isset(HISTREDUCEBLANKS))
            histreduceblanks();
        HistEntry *he;
        // A line equal to the newest reuses that entry, keeping only its HE_SAVED flag.
        if ((isset(HISTIGNOREDUPS) || isset(HISTIGNOREALLDUPS)) && save > 0 && hist_ring &&
            hist_ring->nam && !histstrcmp(histin.chline, hist_ring->nam)) {
            he = hist_ring;
            untable(he);
            qfree(he->words);
            he->words = nullptr;
            he->flags &= HE_SAVED;
        } else {
            he = prepnexthistent();
            he->flags = 0;
        }
        sethistdata(he, histin.chline, size_t(histin.hptr - histin.chline), histin.chwords, histin.chwordpos / 2);
        // The line being run is this event, also when a dropped line
        // before it gave its number back: listings stop before it.
        curline.number = he->number;
        he->start = time(nullptr);
        // hbegin sets finish when the next line starts.
        he->finish = 0;
        // An ignored line is kept only until the next line replaces it.
        if (save < 0)
            he->flags |= HE_TEMP;
        if (!(he->flags & HE_TEMP))
            addhistnode(he);
    }
    freechline();
    setplainreader();
    histin.histactive = 0;
    if (isset(SHAREHISTORY) || isset(INCAPPENDHISTORY)) {
        // Until a save has written it, the line is owed to the file; a
        // sharing shell writes only after it has read what others wrote.
        histpending = true;
        // Without sharing the line is written now; a sharing shell writes only while holding the
        // lock.
        if (!isset(SHAREHISTORY) || histfileIsLocked())
            savehistfile(nullptr, HREPORT_ONCE, HFILE_USE_OPTIONS | HFILE_FAST);
    }
    if (locked)
        unlockhistfile(nullptr);
    // The caller runs the line only without an error and without HISTDONE_NOEXEC.
    return !(flag & HISTDONE_NOEXEC) && !errflag;
}

void histreduceblanks()
{
    size_t used = size_t(histin.hptr - histin.chline);
    int i;
    size_t pos = 0;
    if (isset(HISTIGNORESPACE))
        while (pos < used && histin.chline[pos] == ' ')
            pos++;
    // Already single-spaced?
    for (i = 0; i + 1 < histin.chwordpos; i += 2) {
        // First pass: the line is already reduced if each word starts where the previous word plus
        // one space ended.
        if (histin.chwords[i] != pos)
            break;
        pos = histin.chwords[i + 1];
        if (i + 2 < histin.chwordpos && histin.chwords[i + 2] > pos)
            pos++;
    }
    if (i + 1 >= histin.chwordpos && pos == used)
        return;
    pos = 0;
    // Copies each word down, followed by one space if the next word starts after its end: "ls
    // -l" with (0,2),(5,7) becomes "ls -l" with (0,2),(3,5); touching words get no space.
    for (i = 0; i + 1 < histin.chwordpos; i += 2) {
        uint32_t s = histin.chwords[i], e = histin.chwords[i + 1];
        if (e > used || s > e)
            break;
        bool blank = i + 2 < histin.chwordpos && histin.chwords[i + 2] > e;
        size_t len = e - s;
        memmove(histin.chline + pos, histin.chline + s, len);
        histin.chwords[i] = uint32_t(pos);
        histin.chwords[i + 1] = uint32_t(pos + len);
        pos += len;
        if (blank)
            histin.chline[pos++] = ' ';
    }
    // Only the word pairs processed stay recorded.
    histin.chwordpos = i;
    // A blank before a word that was dropped as out of range.
    while (pos > 0 && histin.chline[pos - 1] == ' ' &&
           (!histin.chwordpos || pos > histin.chwords[histin.chwordpos - 1]))
        pos--;
    histin.chline[pos] = '\0';
    histin.hptr = histin.chline + pos;
}

// ---- nested string input ----

void strinbeg(int dohist)
{
    // strin counts nested string inputs, so hbegin neither links curline nor stamps the previous
    // command's end time.
    strin++;
    hbegin(dohist);
    lexinit();
}

void strinend()
{
    hend(nullptr);
    strin--;
    lexstate.isfirstch = 1;
    histin.histdone = 0;
}

void herrflush()
{
    // The rest of the current input segment is read and recorded so the line is complete; string
    // input is left alone.
    while (!lexstate.lexstop && inseg.total && !strin)
        histin.hwaddc(ingetc());
}
