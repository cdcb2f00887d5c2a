// The basic editing widgets: inserting, deleting, moving by characters,
// words and lines, killing and yanking, case changes, transposition,
// quoting, accepting the line and asking where the cursor is.  Each one
// repeats count times; a negative count runs the opposite.
#include "ked/ked.h"
#include "expand/expand.h"

#include <cstring>
#include <cwctype>
#include <string>

namespace {

// The repeat count of the current widget call; reading it through this function means a widget run
// by opposite sees the negated value while that call lasts.
int count() { return qmod.count; }

// Run f with the count negated (the opposite direction).
int opposite(KedFunc f, char **args)
{
    // The shared count is negated in place so f reads it through count() as usual, then restored
    // after f returns so the caller still sees its own value; f's result is passed back unchanged.
    // Example: a count of -3 is 3 while f runs and -3 again afterwards.
    qmod.count = -qmod.count;
    int r = f(args);
    qmod.count = -qmod.count;
    return r;
}

}  // namespace

// Gives other files the same negate, run and restore behaviour as the local opposite.
int runopposite(KedFunc f, char **args) { return opposite(f, args); }

// These three widgets leave the buffer as it is and return 1, the same nonzero result the other
// widgets here give when they cannot act.
int pendingwidget(char **) { return 1; }

int undefinedkey(char **) { return 1; }

int beep(char **) { return 1; }

// ---- inserting ----

namespace {

// Puts count copies of the len bytes at s in at the cursor, in insert or overwrite mode; a
// negative count inserts the same copies but leaves the cursor before them instead of after.
void doinsert(const unsigned char *s, int len)
{
    int n = count();
    bool neg = n < 0;
    if (neg)
        n = -n;
    // Caps the repetition so len * n stays within MAX_COUNT; a len of zero is treated as one so
    // the division cannot be by zero. Example: with a cap of 100 and a 3-byte character, at most
    // 33 copies go in.
    if (n > MAX_COUNT / (len ? len : 1))
        n = MAX_COUNT / (len ? len : 1);
    // The pending suffix is handled, given the first inserted byte, and the list-invalidation hook
    // runs, both before the line is altered.
    iremovesuffix(s[0], 0);
    runkedhook(INVALIDATELISTHOOK, nullptr);
    int total = len * n;
    // The copies and markchanged below are addressed from start, so it is taken before the line is
    // resized.
    int start = tarncs;
    if (ked.insmode) {
        spaceinline(total);
    } else {
        // Overwrite: the line grows only where the text runs past its end;
        // whole characters are replaced.
        int p = tarncs;
        // Walks over at most n whole characters of the current line, stopping at a newline or the
        // end, to find how many bytes the new text covers. Example: overwriting one 2-byte
        // character with a 1-byte one covers 2 bytes for a total of 1, so the extra byte is
        // shifted out.
        for (int chars = 0; chars < n && p < tarnll && line[p] != '\n'; chars++)
            p = nextcharpos(p);
        int covered = p - tarncs;
        if (covered < total)
            spaceinline(total - covered);
        else if (covered > total)
            shiftchars(tarncs + total, covered - total);
    }
    // In both modes the gap at start now holds exactly total bytes, so the copies fill it back to
    // back.
    for (int i = 0; i < n; i++)
        memcpy(line + start + i * len, s, size_t(len));
    markchanged(start, start + total);
    tarncs = neg ? start : start + total;
}

// The bytes of the character the last key began: a multibyte character
// is read to its end.
std::string keychar()
{
    // The key itself is the first byte. Under a multibyte locale the lead byte decides how many
    // continuation bytes to read: three from 0xf0, two from 0xe0, one from 0xc0. Example: a lead
    // byte of 0xe2 reads two more.
    std::string s(1, char(ked.lastchar));
    if (kedmultibyte && ked.lastchar >= 0xc0) {
        int need = ked.lastchar >= 0xf0 ? 3 : ked.lastchar >= 0xe0 ? 2 : 1;
        for (int i = 0; i < need; i++) {
            // A failed read ends the character early with the bytes gathered so far.
            int k = getkeyrest(1);
            if (k < 0)
                break;
            // A byte whose top two bits are not 10 is not a continuation byte and starts the next
            // key, so it is pushed back for the next read.
            if ((k & 0xc0) != 0x80) {
                ungetkey(k);
                break;
            }
            s += char(k);
        }
    }
    return s;
}

}  // namespace

int selfinsert(char **)
{
    // If reading the rest of the character set errflag, nothing is inserted.
    std::string s = keychar();
    if (errflag)
        return 0;
    doinsert(reinterpret_cast<const unsigned char *>(s.data()), int(s.size()));
    return 0;
}

int selfinsertunmeta(char **)
{
    // The top bit is stripped and a carriage return becomes a newline before one byte is inserted;
    // ked.lastchar keeps the changed value, so later readers of it see the stripped key.
    ked.lastchar &= 0x7f;
    if (ked.lastchar == '\r')
        ked.lastchar = '\n';
    unsigned char c = static_cast<unsigned char>(ked.lastchar);
    doinsert(&c, 1);
    return 0;
}

int quotedinsert(char **)
{
    // The next key goes in literally, even one that is bound to a widget; when getkey gives no key
    // the widget returns 1 and the buffer is unchanged.
    int k = getkey(0);
    if (k < 0)
        return 1;
    ked.lastchar = k;
    unsigned char c = static_cast<unsigned char>(k);
    doinsert(&c, 1);
    return 0;
}

int overwritemode(char **)
{
    // Toggles the mode that doinsert consults on every insertion.
    ked.insmode = !ked.insmode;
    return 0;
}

// ---- deleting ----

int deletechar(char **args)
{
    if (count() < 0)
        return opposite(backwarddeletechar, args);
    int p = tarncs;
    // Advances p over count whole characters. If the line ends before they are all counted,
    // nothing is deleted and 1 is returned. Example: with two characters left, a count of 3 fails.
    for (int n = count(); n > 0; n--) {
        if (p >= tarnll)
            return 1;
        p = nextcharpos(p);
    }
    foredel(p - tarncs);
    return 0;
}

int backwarddeletechar(char **args)
{
    if (count() < 0)
        return opposite(deletechar, args);
    int p = tarncs;
    // Unlike delete-char, stepping back stops quietly at the start of the buffer and deletes
    // whatever was passed; it returns 1 only when nothing was passed.
    for (int n = count(); n > 0 && p > 0; n--)
        p = prevcharpos(p);
    if (p == tarncs)
        return 1;
    backdel(tarncs - p);
    return 0;
}

// ---- moving by characters and lines ----

int forwardchar(char **args)
{
    if (count() < 0)
        return opposite(backwardchar, args);
    // Stops at the end of the buffer without reporting a failure; backward-char stops at the start
    // the same way.
    for (int n = count(); n > 0 && tarncs < tarnll; n--)
        tarncs = nextcharpos(tarncs);
    return 0;
}

int backwardchar(char **args)
{
    if (count() < 0)
        return opposite(forwardchar, args);
    for (int n = count(); n > 0 && tarncs > 0; n--)
        tarncs = prevcharpos(tarncs);
    return 0;
}

int beginningofline(char **args)
{
    if (count() < 0)
        return opposite(endofline, args);
    // Each repeat first steps back over a newline just before the cursor, so a repeat from a line
    // start reaches the start of the line above. Example: at the start of the third line, a count
    // of 2 reaches the start of the first. Reaching position 0 this way ends the loop.
    for (int n = count(); n > 0; n--) {
        if (tarncs > 0 && line[tarncs - 1] == '\n') {
            tarncs--;
            if (tarncs == 0)
                return 0;
        }
        tarncs = findbol();
    }
    return 0;
}

int endofline(char **args)
{
    if (count() < 0)
        return opposite(beginningofline, args);
    for (int n = count(); n > 0; n--) {
        // The mirror of beginning-of-line: a newline at the cursor is stepped over first, so each
        // further repeat reaches the end of the next line down.
        if (tarncs < tarnll && line[tarncs] == '\n') {
            tarncs++;
            if (tarncs == tarnll)
                return 0;
        }
        tarncs = findeol();
    }
    return 0;
}

int beginningoflinehist(char **args)
{
    if (count() < 0)
        return opposite(endoflinehist, args);
    for (int n = count(); n > 0; n--) {
        // At the very start of the buffer a repeat moves to the previous history line and puts the
        // cursor at its start; a nonzero result from uphistory ends the loop and is returned.
        if (tarncs == 0) {
            int r = uphistory(nullptr);
            tarncs = 0;
            if (r)
                return r;
            continue;
        }
        if (line[tarncs - 1] == '\n')
            tarncs--;
        tarncs = findbol();
    }
    return 0;
}

int endoflinehist(char **args)
{
    if (count() < 0)
        return opposite(beginningoflinehist, args);
    for (int n = count(); n > 0; n--) {
        // At the end of the buffer a repeat moves to the next history line and puts the cursor at
        // its end; when there is no next line the widget fails.
        if (tarncs >= tarnll) {
            if (downhistory(nullptr))
                return 1;
            tarncs = tarnll;
            continue;
        }
        if (line[tarncs] == '\n')
            tarncs++;
        tarncs = findeol();
    }
    return 0;
}

// ---- words ----

namespace {

// Word motions as the word widgets define them, by whole characters.
int skipfwd(int p, bool word)
{
    // Moves p forward while the character at p is a word character (word true) or is not one (word
    // false), stopping at the end of the buffer.
    while (p < tarnll && iswordat(p) == word)
        p = nextcharpos(p);
    return p;
}

int skipback(int p, bool word)
{
    // Tests the character before p, so p stops exactly on the boundary between the two kinds.
    while (p > 0 && iswordat(prevcharpos(p)) == word)
        p = prevcharpos(p);
    return p;
}

// forward-word: word characters, then the others up to the next word.
int fwdword(int p) { return skipfwd(skipfwd(p, true), false); }
// backward-word: back over non-word characters, then the word.
int backword(int p) { return skipback(skipback(p, false), true); }
// The end of the next word (for the word kills and case changes).
int endofnextword(int p) { return skipfwd(skipfwd(p, false), true); }

}  // namespace

int forwardword(char **args)
{
    if (count() < 0)
        return opposite(backwardword, args);
    for (int n = count(); n > 0; n--)
        tarncs = n == 1 && wordflag ? skipfwd(tarncs, true) : fwdword(tarncs);
    return 0;
}

int emacsforwardword(char **args)
{
    if (count() < 0)
        return opposite(emacsbackwardword, args);
    // Unlike forward-word, each repeat skips non-word characters and then lands at the end of the
    // next word.
    for (int n = count(); n > 0; n--)
        tarncs = endofnextword(tarncs);
    return 0;
}

int backwardword(char **args)
{
    if (count() < 0)
        return opposite(forwardword, args);
    for (int n = count(); n > 0; n--)
        tarncs = backword(tarncs);
    return 0;
}

int emacsbackwardword(char **args)
{
    if (count() < 0)
        return opposite(emacsforwardword, args);
    // Moves the same way as backward-word; the two differ only in which widget a negative count
    // runs.
    for (int n = count(); n > 0; n--)
        tarncs = backword(tarncs);
    return 0;
}

// Word kills cut to where the word motions go, into the kill ring.
int killword(char **args)
{
    if (count() < 0)
        return opposite(backwardkillword, args);
    int p = tarncs;
    // p moves over count word ends from the cursor; if it has not moved, the widget fails,
    // otherwise the bytes in between are killed forward.
    for (int n = count(); n > 0; n--)
        p = endofnextword(p);
    if (p == tarncs)
        return 1;
    forekill(p - tarncs, 0);
    return 0;
}

int backwardkillword(char **args)
{
    if (count() < 0)
        return opposite(killword, args);
    int p = tarncs;
    for (int n = count(); n > 0; n--)
        p = backword(p);
    if (p == tarncs)
        return 1;
    backkill(tarncs - p, 1);
    return 0;
}

// The delete forms do the same without saving the text.
int deleteword(char **args)
{
    if (count() < 0)
        return opposite(backwarddeleteword, args);
    int p = tarncs;
    for (int n = count(); n > 0; n--)
        p = endofnextword(p);
    if (p == tarncs)
        return 1;
    foredel(p - tarncs);
    return 0;
}

int backwarddeleteword(char **args)
{
    if (count() < 0)
        return opposite(deleteword, args);
    int p = tarncs;
    for (int n = count(); n > 0; n--)
        p = backword(p);
    if (p == tarncs)
        return 1;
    backdel(tarncs - p);
    return 0;
}

namespace {

enum CaseHow { CASE_UP, CASE_DOWN, CASE_CAP };

// Change the case of the characters in [from, to).
void changecase(int from, int to, CaseHow how)
{
    std::string out;
    // start is true at the beginning of a word; capitalizing upcases only the first letter there
    // and lowercases the rest. Example: "hELLO" becomes "Hello".
    bool start = true;
    for (int p = from; p < to;) {
        int len;
        uint32_t ch = charat(p, &len);
        bool valid = !(ch & 0x80000000u) && len > 0;
        // Bytes that do not decode, and bytes above ASCII when the locale is not multibyte, are
        // handled one byte at a time; only ASCII bytes get a case change, and the others are
        // copied as they are.
        if (!valid || (!kedmultibyte && ch >= 0x80)) {
            unsigned char b = line[p];
            if (b < 0x80) {
                bool alnum = ialnum(b);
                if (how == CASE_UP || (how == CASE_CAP && start))
                    b = static_cast<unsigned char>(tuupper(b));
                else
                    b = static_cast<unsigned char>(tulower(b));
                start = !alnum;
            }
            out += char(b);
            p += len ? len : 1;
            continue;
        }
        wint_t w = wint_t(ch);
        bool alnum = iswalnum(w);
        if (how == CASE_UP || (how == CASE_CAP && start))
            w = towupper(w);
        else
            w = towlower(w);
        start = !alnum;
        char mb[8];
        mbstate_t st{};
        size_t n = wcrtomb(mb, wchar_t(w), &st);
        // If the converted character does not encode, or encodes to a different byte length, the
        // original bytes are kept. Because every character keeps its length, out has exactly to -
        // from bytes and the memcpy below overwrites the range in place.
        if (n == size_t(-1) || int(n) != len)
            out.append(reinterpret_cast<char *>(line + p), size_t(len));
        else
            out.append(mb, n);
        p += len;
    }
    memcpy(line + from, out.data(), out.size());
    markchanged(from, to);
}

// A negative count changes the words before the cursor (the part of the
// word it is in that lies before it, then whole words), and the cursor
// stays where it was.
int casewords(CaseHow how)
{
    // With a positive count each repeat skips non-word characters to the next word, changes its
    // case and leaves the cursor after it.
    int n = count(), start = tarncs;
    if (n < 0) {
        int p = tarncs;
        for (; n < 0; n++) {
            // to is the end of the word part before p, found by backing over non-word characters;
            // p then moves to that word's start, so the next repeat carries on further back.
            int to = skipback(p, false);
            p = skipback(to, true);
            changecase(p, to, how);
        }
        tarncs = start;
        return 0;
    }
    for (; n > 0; n--) {
        int from = skipfwd(tarncs, false);
        int to = skipfwd(from, true);
        changecase(from, to, how);
        tarncs = to;
    }
    return 0;
}

}  // namespace

int upcaseword(char **) { return casewords(CASE_UP); }
int downcaseword(char **) { return casewords(CASE_DOWN); }
int capitalizeword(char **) { return casewords(CASE_CAP); }

// ---- transposing ----

namespace {

void swapspans(int a, int b, int c)
{
    // [a, b) and [b, c) change places.
    std::string first(reinterpret_cast<char *>(line + a), size_t(b - a));
    // Both spans are copied out before either is overwritten because they share the bytes of [a,
    // c); the range keeps its length. Example: a=0, b=1, c=3 on "abc" gives "bca".
    std::string second(reinterpret_cast<char *>(line + b), size_t(c - b));
    memcpy(line + a, second.data(), second.size());
    memcpy(line + a + second.size(), first.data(), first.size());
    markchanged(a, c);
}

}  // namespace

int transposechars(char **)
{
    // The sign of the count is ignored. Each repeat works within the cursor's current line, and
    // bol and eol are found again because the cursor moves.
    for (int n = count() < 0 ? -count() : count(); n > 0; n--) {
        int bol = findbol(), eol = findeol();
        int p = tarncs;
        // At a line start the cursor first moves one character right, so the first two characters
        // of the line are the ones swapped.
        if (p == bol) {
            // At the start of a line: one character right first.
            if (p >= eol)
                return 1;
            p = nextcharpos(p);
        }
        if (p >= eol) {
            // At the end: the two characters before the cursor.
            int b = prevcharpos(p), a = prevcharpos(b);
            // Fails unless two whole characters lie between the line start and the cursor.
            if (a < bol || !(a < b && b < p))
                return 1;
            swapspans(a, b, p);
            tarncs = p;
        } else {
            // In the middle of a line, the character before the cursor swaps with the one at it,
            // and the cursor moves past both. Example: "ab|cd" becomes "acb|d".
            int a = prevcharpos(p), c = nextcharpos(p);
            if (a < bol || a >= p)
                return 1;
            swapspans(a, p, c);
            tarncs = c;
        }
    }
    return 0;
}

int gosmacstransposechars(char **)
{
    // Always swaps the two characters just before the cursor, ignores the count and leaves the
    // cursor where it is. Example: "ab|" becomes "ba|".
    int p = tarncs, bol = findbol();
    int b = prevcharpos(p);
    int a = prevcharpos(b);
    // Fewer than two characters before the cursor: nothing to swap.
    if (p - bol < 2 || a < bol || a == b || b == p)
        return 1;
    swapspans(a, b, p);
    return 0;
}

int transposewords(char **)
{
    for (int n = count() < 0 ? -count() : count(); n > 0; n--) {
        // The word at or before the cursor, and the one before that.
        int p = tarncs;
        // e2 is the end of the word the cursor is in, or the end of the last word before a
        // non-word cursor. Example: "one two|" gives w1 "one" and w2 "two" and becomes "two one|".
        int e2 = iswordat(p) ? skipfwd(p, true) : skipback(p, false);
        // Only non-word characters before a non-word cursor means there is no word to move.
        if (!iswordat(p) && e2 == 0)
            return 1;
        int s2 = skipback(e2, true);
        int e1 = skipback(s2, false);
        int s1 = skipback(e1, true);
        // A zero-length word means only one word was found, so there is nothing to swap.
        if (s1 == e1 || s2 == e2)
            return 1;
        std::string w1(reinterpret_cast<char *>(line + s1), size_t(e1 - s1));
        std::string mid(reinterpret_cast<char *>(line + e1), size_t(s2 - e1));
        std::string w2(reinterpret_cast<char *>(line + s2), size_t(e2 - s2));
        // The text between the words stays in the middle, and out has the same length as [s1, e2).
        std::string out = w2 + mid + w1;
        memcpy(line + s1, out.data(), out.size());
        markchanged(s1, e2);
        tarncs = e2;
    }
    return 0;
}

// ---- killing and yanking ----

int killline(char **args)
{
    if (count() < 0)
        return opposite(backwardkillline, args);
    int p = tarncs;
    // A repeat that starts on a newline takes only that newline; otherwise it takes the rest of
    // the line, not including its newline. Example: from a in "ab\ncd" a count of 2 kills "ab\n".
    for (int n = count(); n > 0; n--) {
        if (p < tarnll && line[p] == '\n') {
            p++;
        } else {
            while (p < tarnll && line[p] != '\n')
                p++;
        }
    }
    if (p == tarncs)
        return 1;
    forekill(p - tarncs, 0);
    clearlist = 1;
    return 0;
}

int backwardkillline(char **args)
{
    if (count() < 0)
        return opposite(killline, args);
    int p = tarncs;
    for (int n = count(); n > 0; n--) {
        if (p > 0 && line[p - 1] == '\n') {
            p--;
        } else {
            while (p > 0 && line[p - 1] != '\n')
                p--;
        }
    }
    if (p == tarncs)
        return 1;
    backkill(tarncs - p, 1);
    clearlist = 1;
    return 0;
}

int killwholeline(char **)
{
    // A negative count fails. Each repeat kills the cursor's line with its trailing newline, or
    // with the newline before it when it is the last line, so no blank line is left behind.
    int n = count();
    if (n < 0)
        return 1;
    for (int i = 0; i < n; i++) {
        int a = findbol(), b = findeol();
        if (b < tarnll)
            b++;
        else if (a > 0)
            a--;
        // a equals b only when the buffer is empty, so the loop ends there.
        if (a == b)
            break;
        tarncs = a;
        forekill(b - a, 0);
        ked.lastcmd |= W_KILL;
    }
    clearlist = 1;
    return 0;
}

int killbuffer(char **)
{
    tarncs = 0;
    forekill(tarnll, 0);
    clearlist = 1;
    return 0;
}

int killregion(char **)
{
    // The mark can lie past the end after the line shrank, so it is clamped first; the region is
    // then killed towards whichever side the mark is on.
    if (mark > tarnll)
        mark = tarnll;
    if (mark > tarncs)
        forekill(mark - tarncs, 0);
    else
        backkill(tarncs - mark, 1);
    return 0;
}

int copyregionaskill(char **)
{
    // The same clamping and choice of direction as kill-region, but the text goes through cut
    // instead of being killed.
    if (mark > tarnll)
        mark = tarnll;
    if (mark > tarncs)
        cut(tarncs, mark - tarncs, 0);
    else
        cut(mark, tarncs - mark, 1);
    return 0;
}

namespace {

// The span the last yank inserted, for yank-pop.
int yankb, yanke;
int kctbase;  // where yank-pop started in the ring
int kct;      // the ring position shown now (-1: the buffer first yanked)

// Inserts times copies of s at the cursor, sets the mark to where the copies start, and records
// the whole inserted span in yankb and yanke so yank-pop can replace it.
void yanktext(const char *s, int len, int times)
{
    int start = tarncs;
    mark = tarncs;
    for (int i = 0; i < times; i++) {
        spaceinline(len);
        memcpy(line + tarncs, s, size_t(len));
        markchanged(tarncs, tarncs + len);
        tarncs += len;
    }
    yankb = start;
    yanke = tarncs;
}

}  // namespace

int yank(char **)
{
    int n = count();
    if (n < 0)
        return 1;
    // With the vi buffer modifier the selected vi buffer is yanked, otherwise cutbuf; a buffer
    // that is empty or has no text fails.
    Cutbuffer *b = (qmod.flags & MOD_VIBUF) ? &vibuf[qmod.cut_buffer_index] : &cutbuf;
    if (!b->buf || !b->len)
        return 1;
    // Caps the number of copies so the total stays within MAX_COUNT, as doinsert does.
    if (n > MAX_COUNT / b->len)
        n = MAX_COUNT / b->len;
    yanktext(b->buf, b->len, n);
    // Resets the yank-pop position so the first pop after this yank shows the ring entry at
    // kctbase.
    kct = -1;
    kctbase = kringnum;
    return 0;
}

// vi-put: the span it put in, for a yank-pop after it.
void noteyank(int b, int e)
{
    yankb = b;
    yanke = e;
    kct = -1;
    kctbase = kringnum;
}

int yankpop(char **)
{
    // Works only directly after a yank (W_YANK in lastcmd), with a kill ring present, and while
    // the recorded span still lies inside the line.
    if (!(ked.lastcmd & W_YANK) || !kring || yanke > tarnll || yankb > yanke)
        return 1;
    // Back through the ring from the newest, wrapping, with the buffer
    // first yanked (-1) as one more position; empty entries are skipped.
    int pos = kct;
    // Up to kringsize + 1 steps visit every position once; coming back round to kct means no other
    // position holds text, so the widget fails.
    for (int steps = 0; steps <= kringsize; steps++) {
        if (pos == -1) {
            pos = kctbase;
        } else {
            // Example: with kringsize 4 and kctbase 2, the positions run 2, 1, 0, 3, then -1
            // (because stepping from 3 reaches kctbase), then 2 again.
            pos = (pos - 1 + kringsize) % kringsize;
            if (pos == kctbase)
                pos = -1;
        }
        if (pos == kct)
            return 1;
        Cutbuffer *b = pos == -1 ? &cutbuf : &kring[pos];
        if (b->buf && b->len) {
            // The previous yank is deleted and the new text goes in at the same place; yanktext
            // records the new span for the next pop.
            tarncs = yankb;
            foredel(yanke - yankb);
            int ob = yankb;
            yanktext(b->buf, b->len, 1);
            mark = ob;
            kct = pos;
            return 0;
        }
    }
    return 1;
}

// ---- the mark ----

int setmarkcommand(char **)
{
    mark = tarncs;
    return 0;
}

int exchangepointandmark(char **)
{
    if (mark > tarnll)
        mark = tarnll;
    int t = mark;
    mark = tarncs;
    tarncs = t;
    return 0;
}

// ---- quoting ----

namespace {

std::string singlequoted(const std::string &s)
{
    std::string out = "'";
    // Each single quote becomes '\'' (close the quotes, an escaped quote, reopen). Example: it's
    // becomes 'it'\''s'.
    for (char ch : s) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    out += '\'';
    return out;
}

}  // namespace

int quoteline(char **)
{
    std::string s(reinterpret_cast<char *>(line), size_t(tarnll));
    std::string q = singlequoted(s);
    setlinebytes(reinterpret_cast<const unsigned char *>(q.data()), int(q.size()));
    return 0;
}

int quoteregion(char **)
{
    if (mark > tarnll)
        mark = tarnll;
    // a and b are the ends of the region in order. The region is replaced by its quoted text, with
    // the mark at its start and the cursor just after it.
    int a = mark < tarncs ? mark : tarncs, b = mark < tarncs ? tarncs : mark;
    std::string q = singlequoted(std::string(reinterpret_cast<char *>(line + a), size_t(b - a)));
    tarncs = a;
    foredel(b - a);
    spaceinline(int(q.size()));
    memcpy(line + a, q.data(), q.size());
    markchanged(a, a + int(q.size()));
    mark = a;
    tarncs = a + int(q.size());
    return 0;
}

int poundinsert(char **)
{
    // Every line gets a leading # at its first non-blank, or loses one.
    bool remove = false;
    // Whether to add or remove is decided by the first line alone: a # at its first non-blank
    // character means it is removed from every line.
    int p = 0;
    while (p < tarnll && (line[p] == ' ' || line[p] == '\t'))
        p++;
    remove = p < tarnll && line[p] == '#';
    int ocs = tarncs;
    // Each pass handles one line start; the bound bol <= tarnll lets an empty last line after a
    // final newline get its # too.
    for (int bol = 0; bol <= tarnll;) {
        int q = bol;
        while (q < tarnll && (line[q] == ' ' || line[q] == '\t'))
            q++;
        if (remove) {
            if (q < tarnll && line[q] == '#')
                shiftchars(q, 1);
        } else {
            // The cursor is moved to q first so spaceinline opens the room there.
            tarncs = q;
            spaceinline(1);
            line[q] = '#';
            markchanged(q, q + 1);
        }
        // Adding or removing the # has shifted the rest of the line, so the line end is searched
        // from q afterwards.
        int e = q;
        while (e < tarnll && line[e] != '\n')
            e++;
        if (e >= tarnll)
            break;
        bol = e + 1;
    }
    // The cursor goes back to its old byte offset, clamped in case removal shortened the line, and
    // done is set as accept-line does.
    tarncs = ocs > tarnll ? tarnll : ocs;
    ked.done = 1;
    return 0;
}

// ---- accepting ----

int acceptline(char **)
{
    ked.done = 1;
    return 0;
}

int acceptandhold(char **)
{
    // The metafied line goes onto the buffer stack and the cursor into stackcs, then done is set
    // as accept-line does.
    pushbufferline(metafiedline());
    ked.stackcs = tarncs;
    ked.done = 1;
    return 0;
}

int sendbreak(char **)
{
    errflag = 1;
    return 1;
}

int copyprevword(char **)
{
    int e = tarncs;
    // e backs over non-word characters to the end of the previous word and s to its start; a copy
    // goes in at the cursor. Example: "foo |" becomes "foo foo|".
    while (e > 0 && !iswordat(prevcharpos(e)))
        e = prevcharpos(e);
    int s = e;
    while (s > 0 && iswordat(prevcharpos(s)))
        s = prevcharpos(s);
    if (s == e)
        return 1;
    std::string w(reinterpret_cast<char *>(line + s), size_t(e - s));
    spaceinline(int(w.size()));
    memcpy(line + tarncs, w.data(), w.size());
    markchanged(tarncs, tarncs + int(w.size()));
    tarncs += int(w.size());
    return 0;
}

int copyprevshellword(char **)
{
    // The shell word before the cursor, as the lexer splits the line.
    std::string before(reinterpret_cast<char *>(line), size_t(tarncs));
    // Only the text before the cursor is metafied and split by bufferwords; the last word in the
    // list is unmetafied and inserted at the cursor, and an empty list fails.
    char *m = metafy(const_cast<char *>(before.c_str()), int(before.size()), META_HEAPDUP);
    int idx;
    LinkList *l = bufferwords(nullptr, m, &idx);
    if (!l || empty(l))
        return 1;
    char *w = static_cast<char *>(getdata(lastnode(l)));
    int len;
    char *u = unmetafy(dupstring(w), &len);
    spaceinline(len);
    memcpy(line + tarncs, u, size_t(len));
    markchanged(tarncs, tarncs + len);
    tarncs += len;
    return 0;
}

int whatcursorposition(char **)
{
    std::string m;
    // Past the end the message is EOF. Otherwise space, tab and newline are named, other
    // characters are printed through printablestr, and the byte at the cursor follows in octal,
    // decimal and hex.
    if (tarncs >= tarnll) {
        m = "EOF";
    } else {
        int c = line[tarncs];
        char buf[128];
        if (c == ' ')
            m = "Char: SPC";
        else if (c == '\t')
            m = "Char: TAB";
        else if (c == '\n')
            m = "Char: LFD";
        else {
            int len;
            charat(tarncs, &len);
            m = "Char: " + std::string(printablestr(reinterpret_cast<char *>(line + tarncs), len ? len : 1));
        }
        snprintf(buf, sizeof buf, " (0%o, %d, 0x%x)", c, c, c);
        m += buf;
    }
    char buf[160];
    // Point and size count from 1, the percentage uses integer division with a guard for an empty
    // line, and the column is the byte offset from the line start. Example: cursor 5 in 20 bytes
    // shows point 6 of 21 (25%).
    snprintf(buf, sizeof buf, "  point %d of %d(%d%%)  column %d", tarncs + 1, tarnll + 1,
             tarnll ? tarncs * 100 / tarnll : 0, tarncs - findbol());
    m += buf;
    showmsg(m.c_str());
    return 0;
}
