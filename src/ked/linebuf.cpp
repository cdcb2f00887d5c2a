// The buffer's bytes: growing it, opening and closing space at a place
// (the mark follows, undo is told what changed), deleting and killing at
// the cursor, replacing the whole line, and finding the cursor's line.
#include "ked/ked.h"

#include <cstring>

// Capacity starts at 256 (or the current size) and doubles until it covers sz, so 600 from empty
// gives 256, 512, then 1024; two spare bytes are allocated beyond it.
void sizeline(int sz)
{
    if (sz <= linesz)
        return;
    int n = linesz ? linesz : 256;
    while (n < sz)
        n *= 2;
    line = static_cast<unsigned char *>(qrealloc(line, size_t(n) + 2));
    linesz = n;
}

void spaceinline(int ct)
{
    if (ct <= 0)
        return;
    sizeline(tarnll + ct);
    memmove(line + tarncs + ct, line + tarncs, size_t(tarnll - tarncs));
    tarnll += ct;
    if (mark > tarncs)
        mark += ct;
    markchanged(tarncs, tarncs + ct);
}

// Requests running outside the line are ignored. A mark inside the removed span falls back to its
// start: to=2, cnt=3 moves mark 4 to 2 and mark 7 to 4.
void shiftchars(int to, int cnt)
{
    if (cnt <= 0 || to < 0 || to + cnt > tarnll)
        return;
    memmove(line + to, line + to + cnt, size_t(tarnll - to - cnt));
    tarnll -= cnt;
    if (mark > to + cnt)
        mark -= cnt;
    else if (mark > to)
        mark = to;
    markchanged(to, to);
}

void foredel(int ct)
{
    if (ct > tarnll - tarncs)
        ct = tarnll - tarncs;
    shiftchars(tarncs, ct);
}

void backdel(int ct)
{
    if (ct > tarncs)
        ct = tarncs;
    // Deleting behind the cursor pulls the cursor back by the clamped count.
    shiftchars(tarncs - ct, ct);
    tarncs -= ct;
}

void forekill(int ct, int dir)
{
    if (ct > tarnll - tarncs)
        ct = tarnll - tarncs;
    // cut must read the bytes before foredel removes them.
    cut(tarncs, ct, dir);
    foredel(ct);
}

void backkill(int ct, int dir)
{
    if (ct > tarncs)
        ct = tarncs;
    cut(tarncs - ct, ct, dir);
    backdel(ct);
}

void setlinebytes(const unsigned char *s, int len)
{
    sizeline(len);
    memcpy(line, s, size_t(len));
    // The cursor lands at the end of the new contents.
    tarnll = tarncs = len;
    if (mark > tarnll)
        mark = tarnll;
    markchanged(0, tarnll);
}

void setline(const char *s)
{
    char *u = dupstring(s);
    int len;
    unmetafy(u, &len);
    setlinebytes(reinterpret_cast<unsigned char *>(u), len);
}

char *metafiedline()
{
    return metafy(reinterpret_cast<char *>(line), tarnll, META_HEAPDUP);
}

int findbol()
{
    int x = tarncs;
    while (x > 0 && line[x - 1] != '\n')
        x--;
    return x;
}

int findeol()
{
    int x = tarncs;
    while (x < tarnll && line[x] != '\n')
        x++;
    return x;
}

int findline(int *a, int *b)
{
    *a = findbol();
    *b = findeol();
    // Nonzero only when the cursor's line holds at least one byte.
    return *a != *b;
}
