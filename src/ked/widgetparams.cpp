// The editor's special parameters: BUFFER, CURSOR, the cut buffer and the
// rest, made in the scope of a widget function, a completion function or
// a trap run while editing, and gone when it ends.
#include "ked/ked.h"

#include <cstring>

namespace {

// Getters return a metafied heap copy of exactly len raw bytes, so a NUL or high byte inside the
// line survives into the shell's string.
char *bytesparam(const unsigned char *s, int len) { return metafy(reinterpret_cast<char *>(const_cast<unsigned char *>(s)), len, META_HEAPDUP); }

// The buffer setters take a metafied value and own it.
struct Plain {
    // The unmetafied bytes, a copy the setter works from.
    char *u;
    // Byte count after unmetafying, which can be shorter than the metafied string and can count
    // embedded NULs.
    int len;
};
// Copies the value (an empty string if null), unmetafies the copy in place to learn its true byte
// length, then frees the incoming value, because the setter owns it.
Plain plain(char *v)
{
    Plain p{dupstring(v ? v : ""), 0};
    unmetafy(p.u, &p.len);
    qsfree(v);
    return p;
}

// Run after a buffer setter changes the line, so the suffix and any listing shown for the old text
// are fixed up and the invalidate-list hook runs.
void endmenu()
{
    fixsuffix();
    runkedhook(INVALIDATELISTHOOK, nullptr);
}

// A cursor set inside a character goes to that character's start.
int charstart(int pos)
{
    // Single-byte mode or a position at either end is returned as is; otherwise the walk restarts
    // from the line's start, because characters can only be decoded forward.
    if (!kedmultibyte || pos <= 0 || pos >= tarnll)
        return pos;
    int q = pos;
    while (q > 0 && line[q - 1] != '\n')
        q--;
    // Steps character by character until the next start passes pos. Example: with a two-byte
    // character at bytes 1 and 2, pos 2 gives q 0, then 1, whose next start 3 exceeds 2, so 1 is
    // returned.
    while (q < pos) {
        int n = nextcharpos(q);
        if (n > pos)
            return q;
        q = n;
    }
    return q;
}

char *buffergetfn(Param *) { return bytesparam(line, tarnll); }
void buffersetfn(Param *, char *v)
{
    // The whole line is replaced by the new bytes.
    Plain p = plain(v);
    setlinebytes(reinterpret_cast<unsigned char *>(p.u), p.len);
    endmenu();
}

int64_t cursorgetfn(Param *) { return tarncs; }
void cursorsetfn(Param *, int64_t v)
{
    // Clamped to 0 through tarnll before narrowing to int, so a huge or negative int64 cannot
    // overflow; then snapped to a character start.
    tarncs = v < 0 ? 0 : v > tarnll ? tarnll : int(v);
    tarncs = charstart(tarncs);
}

int64_t markgetfn(Param *) { return mark; }
void marksetfn(Param *, int64_t v)
{
    // Same clamp and snap as CURSOR.
    mark = v < 0 ? 0 : v > tarnll ? tarnll : int(v);
    mark = charstart(mark);
}

char *lbuffergetfn(Param *) { return bytesparam(line, tarncs); }
void lbuffersetfn(Param *, char *v)
{
    Plain p = plain(v);
    int old = tarncs;
    // The old text before the cursor is dropped with the cursor at 0, so the new text goes in at
    // the start and everything from the old cursor on becomes the tail.
    tarncs = 0;
    shiftchars(0, old);
    spaceinline(p.len);
    memcpy(line, p.u, size_t(p.len));
    markchanged(0, p.len);
    // The cursor ends just after the new text, so RBUFFER reads the same as before.
    tarncs = p.len;
    endmenu();
}

char *rbuffergetfn(Param *) { return bytesparam(line + tarncs, tarnll - tarncs); }
void rbuffersetfn(Param *, char *v)
{
    Plain p = plain(v);
    int ocs = tarncs;
    // Drops everything from the cursor to the end, then inserts the new text there.
    shiftchars(tarncs, tarnll - tarncs);
    spaceinline(p.len);
    memcpy(line + tarncs, p.u, size_t(p.len));
    markchanged(tarncs, tarncs + p.len);
    // The cursor stays at the join, so LBUFFER is unchanged.
    tarncs = ocs;
    endmenu();
}

char *prebuffergetfn(Param *)
{
    // With no history input line, PREBUFFER is empty; otherwise it is the text before hptr.
    if (!histin.chline)
        return dupstring("");
    return dupstrpfx(histin.chline, size_t(histin.hptr - histin.chline));
}

// A null binding or name reads as an empty string.
char *widgetgetfn(Param *) { return dupstring(ked.bindk ? ked.bindk->nam : ""); }
char *lastwidgetgetfn(Param *) { return dupstring(ked.lbindk ? ked.lbindk->nam : ""); }
char *keymapgetfn(Param *) { return dupstring(curkeymapname ? curkeymapname : ""); }
char *keysgetfn(Param *) { return dupstring(keybuf ? keybuf : ""); }

int64_t numericgetfn(Param *) { return qmod.count; }
void numericsetfn(Param *, int64_t v)
{
    // Clamped to plus or minus MAX_COUNT before narrowing; setting MOD_MULT makes the value count
    // as a given argument.
    qmod.count = v > MAX_COUNT ? MAX_COUNT : v < -MAX_COUNT ? -MAX_COUNT : int(v);
    qmod.flags |= MOD_MULT;
}
// Unsetting marks the parameter unset; only these three also change the
// editor, and only when the user asked for it (not at the scope's end).
void kedunsetfn(Param *pm, int) { pm->flags |= PF_UNSET; }

void numericunsetfn(Param *pm, int exp)
{
    // Only an explicit unset clears the argument; an unset at the scope's end leaves it.
    if (exp)
        resetmodifier();
    kedunsetfn(pm, exp);
}

int64_t histnogetfn(Param *) { return ked.histline; }
int64_t bufferlinesgetfn(Param *) { return nlnct; }
// Input bytes not yet read plus keys pushed back to be read again.
int64_t pendinggetfn(Param *) { return pendingbytes() + kungetct; }

char *cutbuffergetfn(Param *) { return cutbuf.buf ? metafy(cutbuf.buf, cutbuf.len, META_HEAPDUP) : dupstring(""); }
void cutbuffersetfn(Param *, char *v)
{
    Plain p = plain(v);
    qfree(cutbuf.buf);
    // One extra byte holds a terminating NUL; the count is kept in len, so embedded NULs survive.
    // The flags are cleared for the new text.
    cutbuf.buf = static_cast<char *>(qalloc(size_t(p.len) + 1));
    memcpy(cutbuf.buf, p.u, size_t(p.len));
    cutbuf.buf[p.len] = '\0';
    cutbuf.len = p.len;
    cutbuf.flags = 0;
}
void cutbufferunsetfn(Param *pm, int exp)
{
    if (exp) {
        qfree(cutbuf.buf);
        // An explicit unset frees the text and leaves an empty Cutbuffer.
        cutbuf = Cutbuffer{};
    }
    kedunsetfn(pm, exp);
}

char **killringgetfn(Param *) { return killringarray(); }
void killringsetfn(Param *, char **a)
{
    setkillring(a);
    // The setter owns the array and frees it once setkillring has taken its contents.
    freearray(a);
}
void killringunsetfn(Param *pm, int exp)
{
    if (exp)
        setkillring(nullptr);
    kedunsetfn(pm, exp);
}

char *predisplaygetfn(Param *) { return predisplay ? metafy(predisplay, predisplaylen, META_HEAPDUP) : dupstring(""); }
void predisplaysetfn(Param *, char *v)
{
    Plain p = plain(v);
    qfree(predisplay);
    predisplay = static_cast<char *>(qalloc(size_t(p.len) + 1));
    // len+1 bytes carry the NUL that ends the unmetafied copy.
    memcpy(predisplay, p.u, size_t(p.len) + 1);
    predisplaylen = p.len;
}
char *postdisplaygetfn(Param *)
{
    return postdisplay ? metafy(postdisplay, postdisplaylen, META_HEAPDUP) : dupstring("");
}
void postdisplaysetfn(Param *, char *v)
{
    Plain p = plain(v);
    qfree(postdisplay);
    postdisplay = static_cast<char *>(qalloc(size_t(p.len) + 1));
    memcpy(postdisplay, p.u, size_t(p.len) + 1);
    postdisplaylen = p.len;
}

char *lastsearchgetfn(Param *) { return dupstring(previous_search ? previous_search : ""); }

char *suggestiongetfn(Param *)
{
    std::string rest;
    // Empty when no suggestion text is offered.
    if (!suggestiontext(&rest))
        return dupstring("");
    return metafy(rest.data(), int(rest.size()), META_HEAPDUP);
}

char **highlightsgetfn(Param *) { return highlightsget(); }
void highlightssetfn(Param *, char **a)
{
    highlightsset(a);
    freearray(a);
}
void highlightsunsetfn(Param *pm, int exp)
{
    if (exp)
        highlightsset(nullptr);
    kedunsetfn(pm, exp);
}

// One row per parameter; type picks which getter/setter pair is used, and the other pairs stay
// null.
struct KedParam {
    const char *name;
    int type;  // PF_SCALAR, PF_INTEGER, PF_ARRAY
    bool ro;
    char *(*sget)(Param *);
    void (*sset)(Param *, char *);
    int64_t (*iget)(Param *);
    void (*iset)(Param *, int64_t);
    char **(*aget)(Param *);
    void (*aset)(Param *, char **);
    void (*unset)(Param *, int);
};

constexpr KedParam kedparamtab[] = {
    {"BUFFER", PF_SCALAR, false, buffergetfn, buffersetfn, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"CURSOR", PF_INTEGER, false, nullptr, nullptr, cursorgetfn, cursorsetfn, nullptr, nullptr, nullptr},
    {"MARK", PF_INTEGER, false, nullptr, nullptr, markgetfn, marksetfn, nullptr, nullptr, nullptr},
    {"LBUFFER", PF_SCALAR, false, lbuffergetfn, lbuffersetfn, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"RBUFFER", PF_SCALAR, false, rbuffergetfn, rbuffersetfn, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"PREBUFFER", PF_SCALAR, true, prebuffergetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"WIDGET", PF_SCALAR, true, widgetgetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"LASTWIDGET", PF_SCALAR, true, lastwidgetgetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"KEYMAP", PF_SCALAR, true, keymapgetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"KEYS", PF_SCALAR, true, keysgetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"NUMERIC", PF_INTEGER, false, nullptr, nullptr, numericgetfn, numericsetfn, nullptr, nullptr, numericunsetfn},
    {"HISTNO", PF_INTEGER, true, nullptr, nullptr, histnogetfn, nullptr, nullptr, nullptr, nullptr},
    {"BUFFERLINES", PF_INTEGER, true, nullptr, nullptr, bufferlinesgetfn, nullptr, nullptr, nullptr, nullptr},
    {"PENDING", PF_INTEGER, true, nullptr, nullptr, pendinggetfn, nullptr, nullptr, nullptr, nullptr},
    {"CUTBUFFER", PF_SCALAR, false, cutbuffergetfn, cutbuffersetfn, nullptr, nullptr, nullptr, nullptr,
     cutbufferunsetfn},
    {"killring", PF_ARRAY, false, nullptr, nullptr, nullptr, nullptr, killringgetfn, killringsetfn,
     killringunsetfn},
    {"PREDISPLAY", PF_SCALAR, false, predisplaygetfn, predisplaysetfn, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"POSTDISPLAY", PF_SCALAR, false, postdisplaygetfn, postdisplaysetfn, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"LASTSEARCH", PF_SCALAR, true, lastsearchgetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SUGGESTION", PF_SCALAR, true, suggestiongetfn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"highlights", PF_ARRAY, false, nullptr, nullptr, nullptr, nullptr, highlightsgetfn, highlightssetfn,
     highlightsunsetfn},
};

// Assignments to a read-only special never reach a setter; these keep the
// accessor tables whole.
void nostrset(Param *, char *v) { qsfree(v); }
void nointset(Param *, int64_t) {}
void noarrset(Param *, char **a) { freearray(a); }

}  // namespace

// With ro set, every parameter is read-only, not just those marked so in the table.
void makekedparams(int ro)
{
    for (const KedParam &k : kedparamtab) {
        int flags = k.type | PF_SPECIAL | PF_REMOVABLE | PF_LOCAL;
        if (ro || k.ro)
            flags |= PF_READONLY;
        Param *pm = createparam(k.name, flags);
        // If creation fails, an existing node of that name is reused; with neither, the name is
        // skipped.
        if (!pm) {
            pm = static_cast<Param *>(paramtab->getnode(paramtab, k.name));
            if (!pm)
                continue;
        }
        // Tied to the current local level, so with PF_LOCAL each parameter goes away when the
        // widget's or function's scope ends.
        pm->level = locallevel;
        noteparamlevel(locallevel);
        switch (k.type) {
        case PF_SCALAR:
            pm->getter.cfn = k.sget;
            // A read-only scalar gets nostrset, which only frees the value.
            pm->setter.cfn = k.sset ? k.sset : nostrset;
            break;
        case PF_INTEGER:
            pm->getter.ifn = k.iget;
            pm->setter.ifn = k.iset ? k.iset : nointset;
            break;
        case PF_ARRAY:
            pm->getter.afn = k.aget;
            pm->setter.afn = k.aset ? k.aset : noarrset;
            break;
        }
        // Without its own unsetter a parameter is only flagged unset.
        pm->unsetter = k.unset ? k.unset : kedunsetfn;
        // NUMERIC exists only while a numeric argument is in effect.
        if (!strcmp(k.name, "NUMERIC") && !(qmod.flags & MOD_MULT))
            pm->flags |= PF_UNSET;
    }
}
