// The cut buffer, the kill ring behind it and vi's named and numbered
// buffers: what kill commands save and yank commands put back.
#include "ked/ked.h"

#include <cstring>

Cutbuffer cutbuf;
Cutbuffer *kring;
// kringnum is the slot of the newest entry in the kill ring; kring holds kringsize slots and is
// allocated on first use.
int kringsize = 8, kringnum;
// Slots 26 to 34 are the numbered buffers, with 26 as buffer 1; other slots are reached through
// qmod.cut_buffer_index.
Cutbuffer vibuf[36];

namespace {

// Replaces the buffer's text with a NUL-terminated copy of len bytes and frees the old text.
void setcut(Cutbuffer *b, const unsigned char *s, int len, int flags)
{
    qfree(b->buf);
    b->buf = static_cast<char *>(qalloc(size_t(len) + 1));
    memcpy(b->buf, s, size_t(len));
    b->buf[len] = '\0';
    b->len = len;
    b->flags = flags;
}

// Copies the old text and s into one new block, with s in front when prepend is set; flags are
// left unchanged, and an empty buffer's text is not read.
void addcut(Cutbuffer *b, const unsigned char *s, int len, bool prepend)
{
    char *n = static_cast<char *>(qalloc(size_t(b->len + len) + 1));
    if (prepend) {
        memcpy(n, s, size_t(len));
        if (b->len)
            memcpy(n + len, b->buf, size_t(b->len));
    } else {
        if (b->len)
            memcpy(n, b->buf, size_t(b->len));
        memcpy(n + b->len, s, size_t(len));
    }
    n[b->len + len] = '\0';
    qfree(b->buf);
    b->buf = n;
    b->len += len;
}

}  // namespace

void cuttext(const unsigned char *s, int len, int dir)
{
    int lineflag = vilinerange ? CUTBUFFER_LINE : 0;
    if (qmod.flags & MOD_VIBUF) {
        Cutbuffer *b = &vibuf[qmod.cut_buffer_index];
        // Appending needs existing text; a line-mode buffer gets a newline between the old and new
        // text.
        if ((qmod.flags & MOD_VIAPP) && b->buf && b->len) {
            if (b->flags & CUTBUFFER_LINE)
                addcut(b, reinterpret_cast<const unsigned char *>("\n"), 1, false);
            addcut(b, s, len, false);
        } else {
            setcut(b, s, len, lineflag);
        }
        return;
    }
    // The numbered buffers shift down and buffer 1 gets the text.
    qfree(vibuf[34].buf);
    memmove(&vibuf[27], &vibuf[26], sizeof(Cutbuffer) * 8);
    // After the shift, slots 26 and 27 share one pointer, so slot 26 must be cleared or setcut
    // would free buffer 2's text.
    vibuf[26] = Cutbuffer{};
    setcut(&vibuf[26], s, len, lineflag);
    // Kills that follow a kill command grow cutbuf; otherwise the old cutbuf moves into the next
    // ring slot (kringnum 7 of 8 wraps to 0), overwriting the oldest entry.
    if (!(ked.lastcmd & W_KILL)) {
        if (!kring) {
            kring = qcnew<Cutbuffer>(size_t(kringsize));
            kringnum = 0;
        }
        if (cutbuf.buf) {
            kringnum = (kringnum + 1) % kringsize;
            qfree(kring[kringnum].buf);
            // The ring now owns this text, so cutbuf is reset rather than freed.
            kring[kringnum] = cutbuf;
        } else {
            qfree(cutbuf.buf);
        }
        cutbuf = Cutbuffer{};
    }
    // A nonzero dir puts the new text in front of what was killed before.
    addcut(&cutbuf, s, len, dir != 0);
    cutbuf.flags = lineflag;
}

void cut(int i, int ct, int dir)
{
    if (ct < 0 || i < 0 || i + ct > tarnll)
        return;
    cuttext(line + i, ct, dir);
}

void freecutbuffers()
{
    qfree(cutbuf.buf);
    cutbuf = Cutbuffer{};
    if (kring) {
        for (int i = 0; i < kringsize; i++)
            qfree(kring[i].buf);
        qfree(kring);
        kring = nullptr;
    }
    for (Cutbuffer &b : vibuf) {
        qfree(b.buf);
        b = Cutbuffer{};
    }
}

char **killringarray()
{
    if (!kring) {
        kring = qcnew<Cutbuffer>(size_t(kringsize));
        kringnum = 0;
    }
    char **a = qhnew<char *>(size_t(kringsize) + 1);
    for (int i = 0; i < kringsize; i++) {
        // Newest first: with kringnum 2 of 8, the slots come out as 2, 1, 0, 7, 6 and so on.
        Cutbuffer *b = &kring[(kringnum - i + kringsize) % kringsize];
        a[i] = b->buf ? metafy(b->buf, b->len, META_HEAPDUP) : dupstring("");
    }
    a[kringsize] = nullptr;
    return a;
}

void setkillring(char **a)
{
    if (kring) {
        for (int i = 0; i < kringsize; i++)
            qfree(kring[i].buf);
        qfree(kring);
        kring = nullptr;
    }
    if (!a)
        return;
    // The ring takes as many entries as it is given (at least one).
    int n = arrlen(a);
    // An empty array still gives a ring with one slot.
    kringsize = n ? n : 1;
    kring = qcnew<Cutbuffer>(size_t(kringsize));
    for (int i = 0; i < n; i++) {
        char *u = dupstring(a[i]);
        int len;
        unmetafy(u, &len);
        // Newest first: element 0 is the current position.
        Cutbuffer *b = &kring[(kringsize - i) % kringsize];
        setcut(b, reinterpret_cast<unsigned char *>(u), len, 0);
    }
    kringnum = 0;
}
