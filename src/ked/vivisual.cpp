// Vi selections and text objects.  In command mode v and V select from
// the cursor: the motions of command mode extend the selection, its own
// keys (an overlay keymap) act on it, and the display shows it
// highlighted.  Text objects (a word, a quoted string, a bracketed group)
// are ranges an operator takes instead of a motion, or a selection.
#include "ked/ked.h"

#include <cstring>
#include <vector>

namespace {

// The history line and the length the selection was made on.
long visualhist;
int visuallen;

bool invicmd() { return curkeymapname && !strcmp(curkeymapname, "vicmd"); }

int abscount() { return qmod.count < 0 ? -qmod.count : qmod.count ? qmod.count : 1; }

}  // namespace

bool visualspan(int *start, int *end)
{
    if (!ked.visual)
        return false;
    int m = mark > tarnll ? tarnll : mark;
    int a = m < tarncs ? m : tarncs, b = m < tarncs ? tarncs : m;
    if (ked.visual == VISUAL_LINE) {
        int ocs = tarncs;
        tarncs = a;
        a = findbol();
        tarncs = b;
        b = findeol();
        tarncs = ocs;
    } else {
        b = nextcharpos(b);
    }
    *start = a;
    *end = b;
    return true;
}

void visualstart(int kind)
{
    if (ked.visual == kind) {
        visualend();
        return;
    }
    if (!ked.visual)
        mark = tarncs;
    ked.visual = kind;
    visualhist = ked.histline;
    visuallen = tarnll;
}

void visualend() { ked.visual = VISUAL_NONE; }

void visualcheck()
{
    if (ked.visual && (!invicmd() || ked.histline != visualhist || tarnll != visuallen))
        visualend();
}

Keymap *visualkeymap() { return ked.visual && invicmd() ? vioverlay(OVERLAY_VISUAL) : nullptr; }

// v and V start a selection, switch its kind, or (the same key again)
// end it.
int vivisualmode(char **)
{
    if (!invicmd())
        return 1;
    visualstart(VISUAL_CHAR);
    return 0;
}

int vivisuallinemode(char **)
{
    if (!invicmd())
        return 1;
    visualstart(VISUAL_LINE);
    return 0;
}

// ---- text objects ----

namespace {

// Where a text object was found: an operator's range, or the selection
// from its first character to its last.
int takeobject(bool found, int start, int end)
{
    if (!found)
        return 1;
    if (virangeflag) {
        vitextobject(start, end);
        return 0;
    }
    if (!invicmd() || end <= start)
        return 1;
    visualend();
    visualstart(VISUAL_CHAR);
    mark = start;
    tarncs = prevcharpos(end);
    return 0;
}

// Words (with big, blank-separated ones): the run of characters of one
// class under the cursor, count runs; around a word its blanks after it
// (else those before it), around blanks the word after them.  Within
// the cursor's line.
bool wordobject(bool big, bool around, int *sp, int *ep)
{
    int bol = findbol(), eol = findeol();
    if (bol == eol)
        return false;
    int p = tarncs >= eol ? prevcharpos(eol) : tarncs;
    auto runend = [&](int q) {
        int c = viclass(q, big);
        while (q < eol && viclass(q, big) == c)
            q = nextcharpos(q);
        return q;
    };
    int s = p, cls = viclass(p, big);
    while (s > bol && viclass(prevcharpos(s), big) == cls)
        s = prevcharpos(s);
    int e = runend(p);
    if (around) {
        if (cls == 0) {
            if (e < eol)
                e = runend(e);
        } else if (e < eol && viclass(e, big) == 0) {
            e = runend(e);
        } else {
            while (s > bol && viclass(prevcharpos(s), big) == 0)
                s = prevcharpos(s);
        }
    }
    for (int n = abscount(); n > 1 && e < eol; n--) {
        bool blank = viclass(e, big) == 0;
        e = runend(e);
        // Around, each further word brings its blanks (or blanks their word).
        if (around && e < eol && (viclass(e, big) == 0) != blank)
            e = runend(e);
    }
    *sp = s;
    *ep = e;
    return true;
}

// The quoted string the cursor is in (or the next one on the line):
// quotes pair up from the start of the line, and one after a backslash
// does not count.  Around it: the quotes and the blanks after them (else
// those before).
bool quoteobject(bool around, int *sp, int *ep)
{
    int k = ked.lastchar;
    unsigned char q = k == '\'' || k == '`' ? static_cast<unsigned char>(k) : '"';
    int bol = findbol(), eol = findeol();
    std::vector<int> quotes;
    for (int p = bol; p < eol; p++)
        if (line[p] == q && !(p > bol && line[p - 1] == '\\'))
            quotes.push_back(p);
    int open = -1, close = -1;
    for (size_t i = 0; i + 1 < quotes.size(); i += 2)
        if ((quotes[i] <= tarncs && tarncs <= quotes[i + 1]) || quotes[i] > tarncs) {
            open = quotes[i];
            close = quotes[i + 1];
            break;
        }
    if (open < 0)
        return false;
    if (!around) {
        *sp = open + 1;
        *ep = close;
        return true;
    }
    int s = open, e = close + 1;
    if (e < eol && (line[e] == ' ' || line[e] == '\t')) {
        while (e < eol && (line[e] == ' ' || line[e] == '\t'))
            e++;
    } else {
        while (s > bol && (line[s - 1] == ' ' || line[s - 1] == '\t'))
            s--;
    }
    *sp = s;
    *ep = e;
    return true;
}

// The count-th group of brackets around the cursor (the cursor on a
// bracket is in its group), across lines; which brackets the key says.
bool bracketobject(bool around, int *sp, int *ep)
{
    int k = ked.lastchar;
    unsigned char open = '(', close = ')';
    if (k == '[' || k == ']')
        open = '[', close = ']';
    else if (k == '{' || k == '}' || k == 'B')
        open = '{', close = '}';
    else if (k == '<' || k == '>')
        open = '<', close = '>';
    // The unmatched opening bracket before from.
    auto enclosing = [&](int from) {
        int depth = 0;
        for (int q = from - 1; q >= 0; q--) {
            if (line[q] == close)
                depth++;
            else if (line[q] == open && depth-- == 0)
                return q;
        }
        return -1;
    };
    int o = tarncs < tarnll && line[tarncs] == open ? tarncs : enclosing(tarncs);
    for (int n = abscount(); n > 1 && o >= 0; n--)
        o = enclosing(o);
    if (o < 0)
        return false;
    int c = -1, depth = 0;
    for (int q = o + 1; q < tarnll && c < 0; q++) {
        if (line[q] == open)
            depth++;
        else if (line[q] == close && depth-- == 0)
            c = q;
    }
    if (c < 0)
        return false;
    *sp = around ? o : o + 1;
    *ep = around ? c + 1 : c;
    return true;
}

}  // namespace

int viselectinword(char **)
{
    int s = 0, e = 0;
    bool ok = wordobject(false, false, &s, &e);
    return takeobject(ok, s, e);
}

int viselectaroundword(char **)
{
    int s = 0, e = 0;
    bool ok = wordobject(false, true, &s, &e);
    return takeobject(ok, s, e);
}

int viselectinblankword(char **)
{
    int s = 0, e = 0;
    bool ok = wordobject(true, false, &s, &e);
    return takeobject(ok, s, e);
}

int viselectaroundblankword(char **)
{
    int s = 0, e = 0;
    bool ok = wordobject(true, true, &s, &e);
    return takeobject(ok, s, e);
}

int viselectinquotes(char **)
{
    int s = 0, e = 0;
    bool ok = quoteobject(false, &s, &e);
    return takeobject(ok, s, e);
}

int viselectaroundquotes(char **)
{
    int s = 0, e = 0;
    bool ok = quoteobject(true, &s, &e);
    return takeobject(ok, s, e);
}

int viselectinbrackets(char **)
{
    int s = 0, e = 0;
    bool ok = bracketobject(false, &s, &e);
    return takeobject(ok, s, e);
}

int viselectaroundbrackets(char **)
{
    int s = 0, e = 0;
    bool ok = bracketobject(true, &s, &e);
    return takeobject(ok, s, e);
}
