// Undo and redo: each step records the bytes a change replaced, found by
// comparing the line with a copy taken at the last step, from the first
// place the buffer's helpers reported a change.
#include "ked/ked.h"

#include <cstring>
#include <string>

namespace {

// Changes since the undo checkpoint: nothing before undo_lo changed, so
// the difference is looked for only from there (-1: nothing changed).
int undo_lo = -1;

struct Change {
    Change *prev, *next;
    int flags;  // CH_NEXT: the next record is the same step
    long hist;
    int off;
    std::string del, ins;
    int old_cs, new_cs;
};
enum : int { CH_NEXT = 1, CH_PREV = 2 };

Change *changes, *curchange;  // the list, and where undo stands
constinit std::string lastline;
int lastcs;
bool stepopen;

void freechanges(Change *from)
{
    while (from) {
        Change *n = from->next;
        delete from;
        from = n;
    }
}

}  // namespace

void markchanged(int start, int)
{
    if (undo_lo < 0 || start < undo_lo)
        undo_lo = start;
}

void initundo()
{
    freechanges(changes);
    changes = curchange = nullptr;
    stepopen = false;
    setlastline();
}

void freeundo()
{
    freechanges(changes);
    changes = curchange = nullptr;
    lastline.clear();
    lastline.shrink_to_fit();
}

void setlastline()
{
    lastline.assign(reinterpret_cast<char *>(line), size_t(tarnll));
    lastcs = tarncs;
    undo_lo = -1;
}

void mkundoent()
{
    // A change of length that was not noted is looked for from the start.
    if (undo_lo < 0 && size_t(tarnll) != lastline.size())
        undo_lo = 0;
    if (undo_lo < 0)
        return;
    int ll = int(lastline.size());
    int pre = undo_lo < ll && undo_lo < tarnll ? undo_lo : (ll < tarnll ? ll : tarnll);
    // The tracked window is a bound; the exact difference is inside it.
    int pmax = ll < tarnll ? ll : tarnll;
    while (pre < pmax && lastline[size_t(pre)] == char(line[pre]))
        pre++;
    int suf = 0;
    while (suf < ll - pre && suf < tarnll - pre && lastline[size_t(ll - 1 - suf)] == char(line[tarnll - 1 - suf]))
        suf++;
    if (pre == ll && pre == tarnll) {
        undo_lo = -1;
        return;
    }
    if (pre + suf == ll && pre + suf == tarnll) {
        undo_lo = -1;
        return;
    }
    Change *ch = new Change;
    ch->prev = curchange;
    ch->next = nullptr;
    ch->flags = 0;
    ch->hist = ked.histline;
    ch->off = pre;
    ch->del.assign(lastline, size_t(pre), size_t(ll - pre - suf));
    ch->ins.assign(reinterpret_cast<char *>(line) + pre, size_t(tarnll - pre - suf));
    ch->old_cs = lastcs;
    ch->new_cs = tarncs;
    // A change after an undo loses what could have been redone.
    if (curchange) {
        freechanges(curchange->next);
        curchange->next = ch;
        if (stepopen)
            curchange->flags |= CH_NEXT;
    } else {
        freechanges(changes);
        changes = ch;
    }
    curchange = ch;
    stepopen = true;
    lastline.replace(size_t(pre), size_t(ll - pre - suf), ch->ins);
    lastcs = tarncs;
    undo_lo = -1;
}

void handleundo()
{
    mkundoent();
    stepopen = false;
    lastcs = tarncs;
}

namespace {

void applychange(Change *ch, bool undo)
{
    const std::string &from = undo ? ch->ins : ch->del;
    const std::string &to = undo ? ch->del : ch->ins;
    int off = ch->off;
    if (off + int(from.size()) > tarnll)
        return;
    int diff = int(to.size()) - int(from.size());
    sizeline(tarnll + (diff > 0 ? diff : 0));
    memmove(line + off + to.size(), line + off + from.size(), size_t(tarnll - off - int(from.size())));
    memcpy(line + off, to.data(), to.size());
    tarnll += diff;
    tarncs = undo ? ch->old_cs : ch->new_cs;
    if (tarncs > tarnll)
        tarncs = tarnll;
    if (mark > tarnll)
        mark = tarnll;
}

}  // namespace

int undo(char **)
{
    handleundo();
    if (!curchange)
        return 1;
    do {
        if (curchange->hist != ked.histline) {
            ked_goto_hist(curchange->hist, 0, 0);
            setlastline();
            return 0;
        }
        applychange(curchange, true);
        curchange = curchange->prev;
    } while (curchange && (curchange->flags & CH_NEXT));
    setlastline();
    return 0;
}

int redo(char **)
{
    handleundo();
    Change *n = curchange ? curchange->next : changes;
    if (!n)
        return 1;
    do {
        if (n->hist != ked.histline) {
            ked_goto_hist(n->hist, 0, 0);
            setlastline();
            return 0;
        }
        applychange(n, false);
        curchange = n;
        n = n->next;
    } while (curchange->flags & CH_NEXT && n);
    setlastline();
    return 0;
}
