// Putting the result into the line and showing the list: one match, the
// unambiguous part of several, menu completion forwards and backwards,
// all matches at once; the layout of the list in columns, the question
// before a long list, and the printing below the line.
#include "complete/complete.h"

#include <sys/stat.h>
#include <wchar.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Inserts completion results into the edit line and prints the match list below the prompt.
// do_ambiguous chooses between inserting a lone match with do_single, entering menu completion
// through do_ambig_menu, or replacing the word with the part all matches share. do_menucmp and
// reverse_menu move a cursor (minfo.group, minfo.cur) through the groups and reinsert with
// do_single, which first deletes the region minfo.pos/minfo.len left by the previous insertion.
// The list side lays groups out in columns (laygroups, cached in listdat by calclist), asks before
// a long list (listask), prints it (printlist) and moves back up to the prompt (listafter).
// invalidate_list resets the menu state and the cached layout, and the hook functions at the end
// call these entry points.
Menuinfo minfo;
int lastend;
// Per-group layout built by laygroups and read by countlines and printlist through the alias
// layout.
std::vector<GroupLayout> listlayout;

namespace {

// Turns a null pointer into an empty string, so optional prefix and suffix fields can be
// concatenated or inserted without checks.
const char *nz(const char *s) { return s ? s : ""; }

}  // namespace

// ---- text for the list ----

// Every character of a metafied string in a form the terminal can show:
// control bytes as ^X, bytes that are not characters (or not printable in
// the locale) as <XX>.  Nothing a match holds ever reaches the terminal
// raw.
void shownchars(const char *ms, std::vector<Shown> &out)
{
    int len;
    // len is the unmetafied byte count and serves as the loop bound instead of a terminator.
    char *u = unmetafy(dupstring(ms), &len);
    // Shift state shared by successive mbrtowc calls; it is reset after each bad sequence so
    // decoding starts cleanly at the next byte.
    mbstate_t st{};
    char b[16];
    for (int i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(u[i]);
        if (c < 32 || c == 127) {
            // Caret notation: c|64 maps byte 0x01 to ^A and 0x1B to ^[, and DEL shows as ^?; each
            // takes two columns.
            char x[3] = {'^', char(c == 127 ? '?' : c | 64), 0};
            out.push_back(Shown{x, 2});
            i++;
            continue;
        }
        // Single-byte path: ASCII, or any byte when multibyte editing is off.
        if (c < 128 || !kedmultibyte) {
            // High bytes from 128 to 159, and higher ones the locale does not call printable, show
            // as hex, e.g. 0x9B gives <9B> with width 4.
            if (c >= 128 && (c < 160 || !isprint(c))) {
                snprintf(b, sizeof b, "<%02X>", c);
                out.push_back(Shown{b, 4});
            } else {
                out.push_back(Shown{std::string(1, char(c)), 1});
            }
            i++;
            continue;
        }
        wchar_t wc;
        // mbrtowc returns the sequence length, or -1 for an invalid sequence, -2 for one cut off
        // by the end of the string and 0 for NUL; all three show a single byte in hex and advance
        // by one.
        size_t n = mbrtowc(&wc, u + i, size_t(len - i), &st);
        if (n == size_t(-1) || n == size_t(-2) || n == 0) {
            snprintf(b, sizeof b, "<%02X>", c);
            out.push_back(Shown{b, 4});
            st = mbstate_t{};
            i++;
            continue;
        }
        // wcwidth gives the character's screen columns (2 for a double-width character) or a
        // negative value for a non-printable one, which is shown by its code point in at least
        // four hex digits.
        int w = wcwidth(wc);
        if (w < 0) {
            snprintf(b, sizeof b, "<%04X>", unsigned(wc));
            out.push_back(Shown{b, int(strlen(b))});
        } else {
            out.push_back(Shown{std::string(u + i, n), w});
        }
        i += int(n);
    }
}

// Joins the per-character pieces into one string whose width is the sum of their column widths.
Shown shownstr(const char *ms)
{
    std::vector<Shown> v;
    shownchars(ms, v);
    Shown r{std::string(), 0};
    for (const Shown &c : v) {
        r.text += c.text;
        r.width += c.width;
    }
    return r;
}

namespace {

Shown shown(const char *ms) { return shownstr(ms); }

}  // namespace

// List text: the match's own display string first, then orig when it is non-empty, else str.
const char *matchtext(Cmatch *m)
{
    if (m->disp)
        return m->disp;
    // Names are listed as they are, not as they are quoted on the line.
    return m->orig && *m->orig ? m->orig : m->str;
}

// What a match shows in the list.
Shown matchshown(Cmatch *m)
{
    Shown s = shown(matchtext(m));
    // With LISTTYPES, a file match without a display string gets its type character modec
    // appended, one column wider.
    if (!m->disp && isset(LISTTYPES) && (m->flags & MF_FILE) && m->modec) {
        s.text += m->modec;
        s.width++;
    }
    return s;
}

// Falls back to 80 columns and 24 lines when the terminal size is unknown (zero or negative).
int listcolumns() { return tccolumns > 0 ? tccolumns : 80; }
int listlines() { return tclines > 0 ? tclines : 24; }

namespace {

int columns() { return listcolumns(); }
int lines() { return listlines(); }

// Byte offset of the cp-th character (from 1) of a metafied string.
int charoffset(const char *ms, int cp)
{
    int i = 0;
    mbstate_t st{};
    int len;
    char *u = unmetafy(dupstring(ms), &len);
    int bytes = 0;
    // Steps over cp-1 characters. In a multibyte locale a high byte starts a sequence measured by
    // mbrlen, and a bad one counts as one byte. E.g. with UTF-8, "éx" and cp 3 give 3. The offset
    // is into the unmetafied string.
    for (int c = 1; c < cp && i < len; c++) {
        size_t n = 1;
        if (kedmultibyte && static_cast<unsigned char>(u[i]) >= 128) {
            n = mbrlen(u + i, size_t(len - i), &st);
            if (n == size_t(-1) || n == size_t(-2) || n == 0) {
                n = 1;
                st = mbstate_t{};
            }
        }
        i += int(n);
        bytes += int(n);
    }
    return bytes;
}

// The path is unmetafied before stat, which follows symlinks, so a link to a directory also
// counts.
bool isdirectory(const char *metapath)
{
    struct stat st;
    return stat(unmeta(metapath), &st) == 0 && S_ISDIR(st.st_mode);
}

// Callers add the returned value into their running total of inserted length.
int inserttext(const char *ms)
{
    int n = inststrlen(ms, 1, -1);
    return n;
}

}  // namespace

// Matches are numbered across all groups in list order. With groups of 3 and 2, n=4 gives the
// second match of the second group. Out of range gives null and leaves *gp as it was.
Cmatch *matchat(int n, Cmgroup **gp)
{
    for (Cmgroup *g = compstate.pmatches; g; g = g->next) {
        if (n < g->mcount) {
            if (gp)
                *gp = g;
            return g->matches[n];
        }
        n -= g->mcount;
    }
    return nullptr;
}

// ---- one match ----

// Whether a match holds bytes that must not go into the line as they are:
// control characters and, in a multibyte locale, invalid sequences.
bool needsdollarquote(const char *ms)
{
    int len;
    char *u = unmetafy(dupstring(ms), &len);
    mbstate_t st{};
    for (int i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(u[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
        // High bytes are decoded only under MULTIBYTE; otherwise every byte from 0x80 up passes.
        if (c < 0x80 || !isset(MULTIBYTE)) {
            i++;
            continue;
        }
        // A null wide-character pointer only validates the sequence. A sequence cut off at the end
        // counts as invalid, and a 0 result advances by one byte.
        size_t n = mbrtowc(nullptr, u + i, size_t(len - i), &st);
        if (n == size_t(-1) || n == size_t(-2))
            return true;
        i += int(n ? n : 1);
    }
    return false;
}

// The match as it goes into the line: outside quotes, one with control
// characters or invalid bytes as $'...', so nothing raw reaches the
// terminal or the line.
const char *insertform(Cmatch *m)
{
    // Applies only when orig is set, the word is not inside a string, and the match is neither a
    // parameter nor the all-matches entry; the quoted text then replaces str entirely.
    if (m->orig && !compreq.instring && !(m->flags & (MF_ISPAR | MF_ALL)) && needsdollarquote(m->orig))
        return dyncat(dyncat("$'", bslashquote(m->orig, nullptr, QT_DOLLARS)), "'");
    return m->str;
}

void do_single(Cmatch *m)
{
    fixsuffix();
    // Outside an active menu, or on its first step (cur < 0), the region to replace is the word
    // from wb to we. minfo.we records whether the cursor should end after the whole insertion.
    if (!minfo.valid || !compreq.menucmp || minfo.cur < 0) {
        if (!compreq.menucmp || !minfo.valid) {
            minfo.pos = compreq.wb;
            minfo.len = compreq.we - compreq.wb;
            minfo.end = compreq.we;
            minfo.valid = 1;
        }
        // TOEND_MATCH or above always moves to the end, and TOEND_SINGLE does so only outside menu
        // completion. Otherwise the cursor goes to the end only if it was already at the word end.
        if (compstate.movetoend >= TOEND_MATCH || (compstate.movetoend == TOEND_SINGLE && !compreq.menucmp))
            minfo.we = 1;
        else
            minfo.we = tarncs == compreq.we;
    }
    // Take out what was inserted last.
    if (minfo.pos > tarnll)
        minfo.pos = tarnll;
    // Deletes the previous insertion, or the original word on the first call. pos and len are
    // clamped to the line first, so a shortened line cannot make foredel run past its end.
    tarncs = minfo.pos;
    if (minfo.len > tarnll - tarncs)
        minfo.len = tarnll - tarncs;
    foredel(minfo.len);
    // The all-matches entry inserts every match in its place; len 0 keeps the region empty for
    // do_allmatches.
    if (m->flags & MF_ALL) {
        minfo.len = 0;
        do_allmatches(0);
        return;
    }
    int start = tarncs;
    int n = 0;
    // Pieces go in the order ipre, pre, ppre, the match itself, psuf. n totals them so the next
    // menu step deletes exactly this much.
    n += inserttext(nz(m->ipre));
    n += inserttext(nz(m->pre));
    n += inserttext(nz(m->ppre));
    n += inserttext(insertform(m));
    n += inserttext(nz(m->psuf));
    // wordend is the end of the word before any suffix, space or slash, and the cursor comes back
    // here when minfo.we is false.
    int wordend = tarncs;
    int sl = 0;
    minfo.insc = 0;
    // An explicit suffix is inserted. When the cursor goes to the end and the match has MF_REMOVE,
    // it is made removable by the match's own removal spec if it has one, else as a plain suffix
    // of its length.
    if (m->suf) {
        sl = inserttext(m->suf);
        n += sl;
        if (minfo.we && (m->flags & MF_REMOVE)) {
            if (m->remf || m->rems) {
                makesuffixstr(m->remf, m->rems, sl);
            } else {
                makesuffix(sl);
                // A one-character suffix also goes when it is typed again.
                if (sl == 1)
                    suffixlen[static_cast<unsigned char>(m->suf[0])] = 1;
            }
        }
        // insc is the length of the trailing suffix; accept_last checks it before it inserts its
        // space.
        minfo.insc = sl;
    } else {
        bool done = false;
        bool parslash = (m->flags & MF_ISPAR) && isset(AUTOPARAMSLASH);
        // Files, and parameters under AUTOPARAMSLASH, get a slash when they name a directory and
        // the character before the cursor is not already '/'.
        if (((m->flags & MF_FILE) || parslash) && tarncs > 0 && line[tarncs - 1] != '/') {
            std::string path;
            if (m->flags & MF_FILE) {
                // The test path is prpre (or "./") plus the unquoted orig plus psuf, so stat sees
                // the real name and not its quoted form.
                path = m->prpre ? m->prpre : "./";
                path += m->orig;
                path += nz(m->psuf);
                // A leading ~ is expanded by prefork with errors suppressed. errflag is cleared
                // afterwards so a failed expansion does not abort completion, and the unexpanded
                // path stays when nothing results.
                if (path.compare(0, 1, "~") == 0) {
                    char *p = dupstring(path.c_str());
                    LinkList *l = newlinklist();
                    addlinknode(l, p);
                    NoErrsGuard ng(1);
                    prefork(l, 0);
                    errflag = 0;
                    if (nonempty(l))
                        path = static_cast<char *>(getdata(firstnode(l)));
                }
            } else {
                // For a parameter, its value is tested as the path; an unset one gives an empty
                // path and no slash.
                char *v = getsparam(m->orig);
                path = v ? v : "";
            }
            if (!path.empty() && isdirectory(path.c_str())) {
                inserttext("/");
                n++;
                minfo.insc = 1;
                // The slash becomes removable only outside a menu or when the cursor goes to the
                // end. Under AUTOREMOVESLASH, typing '/' also removes it.
                if (!compreq.menucmp || minfo.we) {
                    if (m->remf || m->rems)
                        makesuffixstr(m->remf, m->rems, 1);
                    else if (isset(AUTOREMOVESLASH)) {
                        makesuffix(1);
                        suffixlen[int('/')] = 1;
                    }
                }
                done = true;
            }
        }
        // Inside a brace-expansion piece and outside a menu, a comma is added unless the next
        // character is already ',' or '}'. Under AUTOPARAMKEYS, typing either character also
        // removes it.
        if (!done && compreq.brpiecebeg >= 0 && !compreq.menucmp && tarncs < tarnll && line[tarncs] != ',' &&
            line[tarncs] != '}') {
            inserttext(",");
            n++;
            minfo.insc = 1;
            makesuffix(1);
            if (isset(AUTOPARAMKEYS))
                suffixlen[int('}')] = suffixlen[int(',')] = 1;
            done = true;
        }
        if (!done) {
            // The auto-quote closing character is added unless the ignored suffix or the character
            // after the cursor already supplies it. wordend then moves past it, so the cursor
            // lands after the quote.
            if (m->autoq && !(m->isuf && m->isuf[0] == m->autoq[0]) &&
                !(tarncs < tarnll && line[tarncs] == static_cast<unsigned char>(m->autoq[0]))) {
                n += inserttext(m->autoq);
                wordend = tarncs;
            }
            // A space follows outside a menu unless the match forbids it or a brace piece is being
            // completed. A numbered menu selection uses insspace instead, and a parameter in
            // braces gets none.
            bool space = !compreq.menucmp && !(m->flags & MF_NOSPACE) && compreq.brpiecebeg < 0;
            if (compreq.usemenu == USEMENU_NUMBERED && compstate.menuselected)
                space = compstate.insspace;
            if (space && (m->flags & MF_ISPAR) && (m->flags & MF_PARBR))
                space = false;
            if (space) {
                inserttext(" ");
                n++;
                minfo.insc++;
                makesuffix(1);
            }
        }
    }
    // A parameter that got no suffix here gets the parameter-specific removable suffix under
    // AUTOPARAMKEYS.
    if ((m->flags & MF_ISPAR) && isset(AUTOPARAMKEYS) && !minfo.insc)
        makeparamsuffix((m->flags & MF_PARBR) != 0, 0);
    // minfo.len covers everything inserted, so the next do_single deletes it all before inserting
    // the next match.
    minfo.len = n;
    if (!minfo.we)
        tarncs = wordend;
    if (tarncs > tarnll)
        tarncs = tarnll;
    (void)start;
    // The insert-match hook runs last, when the line already holds the final text.
    runcomphook(INSERTMATCHHOOK, m);
}

// ---- several matches ----

int do_ambiguous()
{
    // Any earlier menu state is dropped before it decides what to do.
    compreq.menucmp = 0;
    minfo.cur = -1;
    minfo.group = nullptr;
    minfo.valid = 0;
    // A single match is inserted directly, and the list is invalidated so the next completion
    // starts fresh.
    if (compstate.nmatches == 1) {
        Cmatch *m = matchat(0, nullptr);
        if (m) {
            do_single(m);
            invalidate_list();
            return 0;
        }
    }
    compreq.lastambig = LASTAMBIG_YES;
    // A glob pattern with pattern_insert "menu" and a non-empty pattern_match also enters menu
    // completion.
    bool patmenu = compreq.useglob && compstate.pattern_insert && !strcmp(compstate.pattern_insert, "menu") &&
                   compstate.pattern_match && *compstate.pattern_match;
    if (compreq.usemenu || patmenu) {
        do_ambig_menu();
        return 0;
    }
    // The unambiguous part in place of the word.
    int cp;
    // cp is used below as a character position within un (see charoffset) where the cursor should
    // go.
    char *un = unambig_string(&cp, nullptr, nullptr);
    Cmatch *m0 = matchat(0, nullptr);
    // pre starts as the first match's ipre+pre+ppre and is cut to the longest prefix all matches
    // share; e.g. "foo/" and "fob/" leave "fo".
    std::string pre = std::string(m0 ? nz(m0->ipre) : "") + (m0 ? nz(m0->pre) : "") + (m0 ? nz(m0->ppre) : "");
    // -P and -p strings that differ between matches are not put in.
    for (Cmgroup *g = compstate.pmatches; g; g = g->next)
        for (int i = 0; i < g->mcount; i++) {
            Cmatch *m = g->matches[i];
            std::string p = std::string(nz(m->ipre)) + nz(m->pre) + nz(m->ppre);
            if (p != pre) {
                size_t k = 0;
                while (k < p.size() && k < pre.size() && p[k] == pre[k])
                    k++;
                pre.resize(k);
            }
        }
    std::string oldword(reinterpret_cast<char *>(line) + compreq.wb, size_t(compreq.we - compreq.wb));
    std::string newtext = pre + un;
    int rl;
    // newtext is unmetafied, so it compares with the line bytes as raw text, and rl is its raw
    // length.
    char *nu = unmetafy(dupstring(newtext.c_str()), &rl);
    std::string newraw(nu, size_t(rl));
    bool changed = newraw != oldword;
    if (int(newraw.size()) < int(oldword.size()) && oldword.compare(0, newraw.size(), newraw) == 0) {
        // The common part is shorter than what was typed: the word stays.
        changed = false;
    } else if (changed) {
        // Deletes the word, inserts the new text, puts the cursor at the cp-th character of un
        // after the prefix, and moves we to the new end. E.g. pre "dir/" and cp 3 give wb+4+2 for
        // one-byte characters.
        tarncs = compreq.wb;
        foredel(compreq.we - compreq.wb);
        inststrlen(newtext.c_str(), 1, -1);
        tarncs = compreq.wb + int(unmeta(pre.c_str()) ? strlen(unmeta(pre.c_str())) : 0) + charoffset(un, cp);
        compreq.we = compreq.wb + rl;
    }
    if (!changed)
        tarncs = tarncs > tarnll ? tarnll : tarncs;
    // TOEND_ALWAYS puts the cursor at the end of the new text, whatever cp said.
    if (compstate.movetoend == TOEND_ALWAYS)
        tarncs = compreq.wb + rl;
    // fromcomp gets 1 when the cursor is at the end of the new text and 2 under AUTOMENU; both can
    // be set.
    compreq.fromcomp = (tarncs == compreq.wb + rl ? 1 : 0) | (isset(AUTOMENU) ? 2 : 0);
    // When the list is shown only on ambiguity (explicitly, or through BASHAUTOLIST with
    // LISTAMBIGUOUS) and the word changed, listing waits, so only a completion that adds nothing
    // shows the list.
    if ((compstate.uselist == USELIST_AMBIGUOUS ||
         (!compstate.uselist && isset(BASHAUTOLIST) && isset(LISTAMBIGUOUS))) &&
        changed) {
        invalidate_list();
        compreq.lastambig = LASTAMBIG_NONE;
        clearlist = 1;
        return 0;
    }
    int ret = isset(LISTBEEP) && !compstate.hasoldlist ? 1 : 0;
    ret = isset(LISTBEEP) ? 1 : 0;
    // The list is requested only when an auto menu does not already show it, and when more than
    // one match is listable (not NOLIST, MULT or DUMMY) or forcelist is set.
    if (compstate.uselist && !(compreq.usemenu == USEMENU_AUTO && listshown)) {
        int listable = 0;
        for (Cmgroup *g = compstate.pmatches; g; g = g->next)
            for (int i = 0; i < g->mcount; i++)
                if (!(g->matches[i]->flags & (MF_NOLIST | MF_MULT | MF_DUMMY)))
                    listable++;
        if (listable > 1 || compstate.forcelist)
            showinglist = SHOWLIST_ASKED;
    }
    return ret;
}

void do_ambig_menu()
{
    // The region to replace is the whole current word, as in do_single's first call.
    minfo.valid = 0;
    minfo.pos = compreq.wb;
    minfo.len = compreq.we - compreq.wb;
    minfo.end = compreq.we;
    minfo.valid = 1;
    minfo.asked = 0;
    compreq.menucmp = 1;
    compreq.menuacc = 0;
    // menuselected picks the starting match: 1-based from the front, negative from the back,
    // values above the total wrapping. With 5 matches, -1 gives the fifth and 7 the second; 0
    // starts at the first.
    int n = compstate.menuselected ? compstate.menuselected : 1;
    int total = 0;
    for (Cmgroup *g = compstate.pmatches; g; g = g->next)
        total += g->mcount;
    // With no matches the menu flags stay set but nothing is inserted.
    if (!total)
        return;
    if (n < 0)
        n = total + n + 1;
    if (n < 1)
        n = 1;
    n = (n - 1) % total;
    Cmgroup *g = nullptr;
    Cmatch *m = matchat(n, &g);
    // Dummies and repeated texts are passed over.
    for (int k = 0; m && (m->flags & MF_DUMMY) && k < total; k++) {
        // Wraps to match 0 after the last one; the bound of total tries stops the search when
        // every match is a dummy.
        n = (n + 1) % total;
        m = matchat(n, &g);
    }
    minfo.group = g;
    // cur is the index within the group, found by pointer search; stepmenu advances from here.
    minfo.cur = int(std::find(g->matches, g->matches + g->mcount, m) - g->matches);
    do_single(m);
    // The list is requested once, when one is wanted and none is on screen.
    if (compstate.uselist && !listshown)
        showinglist = SHOWLIST_ASKED;
}

namespace {

// Step the menu by dir; false when there is nothing to step to.
bool stepmenu(int dir)
{
    // Needs an active menu position, which only do_ambig_menu (or a later step) sets.
    if (!minfo.group || minfo.cur < 0)
        return false;
    Cmgroup *g = minfo.group;
    int cur = minfo.cur;
    int total = 0;
    for (Cmgroup *x = compstate.pmatches; x; x = x->next)
        total += x->mcount;
    // Each try moves one entry and crosses group boundaries with wraparound. total+1 tries bounds
    // the search when every entry is skipped.
    for (int tries = 0; tries < total + 1; tries++) {
        cur += dir;
        // Past the end of a group: the first entry of the next non-empty group, wrapping from the
        // last group to the first.
        if (cur >= g->mcount) {
            g = g->next ? g->next : compstate.pmatches;
            while (g && !g->mcount)
                g = g->next ? g->next : compstate.pmatches;
            cur = 0;
        } else if (cur < 0) {
            g = g->prev;
            if (!g) {
                g = compstate.pmatches;
                while (g->next)
                    g = g->next;
            }
            while (g && !g->mcount)
                g = g->prev ? g->prev : g;
            cur = g ? g->mcount - 1 : 0;
        }
        if (!g)
            return false;
        Cmatch *m = g->matches[cur];
        // Dummies and MULT entries with empty text are never stopped on.
        if (m->flags & MF_DUMMY)
            continue;
        if ((m->flags & MF_MULT) && !*m->str)
            continue;
        minfo.group = g;
        minfo.cur = cur;
        return true;
    }
    return false;
}

}  // namespace

void do_menucmp(int lst)
{
    // A list-only request just asks for the list; the menu position does not move.
    if (lst == COMP_LIST_COMPLETE) {
        showinglist = SHOWLIST_ASKED;
        return;
    }
    // A line changed under the menu starts again from the word there.
    if (minfo.pos + minfo.len > tarnll) {
        invalidate_list();
        return;
    }
    // After the last match, stepping wraps to the first; do_single then replaces the previous
    // insertion through minfo.
    if (!stepmenu(1))
        return;
    do_single(minfo.group->matches[minfo.cur]);
}

// Returns 1 when no menu is active or nothing can be stepped to, 0 after inserting the previous
// match.
int reverse_menu()
{
    if (!compreq.menucmp)
        return 1;
    if (minfo.pos + minfo.len > tarnll) {
        invalidate_list();
        return 1;
    }
    if (!stepmenu(-1))
        return 1;
    do_single(minfo.group->matches[minfo.cur]);
    return 0;
}

void accept_last()
{
    // menuacc counts accepted matches. calclist keys its cache on it, so the list is laid out
    // again after each acceptance.
    if (!compreq.menuacc)
        compreq.menuacc = 1;
    else
        compreq.menuacc++;
    // The match stays; the next one goes after it, a space between.
    tarncs = minfo.pos + minfo.len;
    if (tarncs > tarnll)
        tarncs = tarnll;
    // When the last insertion ended in a suffix and the character before the cursor is a space,
    // that space is deleted first, so one space separates the matches.
    if (minfo.insc && tarncs >= minfo.insc) {
        // A removable suffix goes; an accepted match gets a space.
        bool wasspace = line[tarncs - 1] == ' ';
        if (!wasspace)
            ;
        else {
            backdel(1);
        }
    }
    // pos and len restart as an empty region at the cursor, so the next do_single inserts there
    // and deletes nothing.
    fixsuffix();
    inststrlen(" ", 1, 1);
    minfo.pos = tarncs;
    minfo.len = 0;
    minfo.insc = 0;
}

void do_allmatches(int)
{
    // With menucmp forced on and minfo valid, do_single keeps minfo.pos, so each match goes after
    // the previous one rather than replacing the word.
    Menuinfo save = minfo;
    int omenucmp = compreq.menucmp;
    compreq.menucmp = 1;
    minfo.valid = 1;
    // Without an earlier valid state, the first region to replace is the current word.
    if (!save.valid) {
        minfo.pos = compreq.wb;
        minfo.len = compreq.we - compreq.wb;
        minfo.end = compreq.we;
    }
    bool first = true;
    for (Cmgroup *g = compstate.pmatches; g; g = g->next)
        for (int i = 0; i < g->mcount; i++) {
            Cmatch *m = g->matches[i];
            // The all-matches entry itself, dummies and MULT entries are left out; accept_last
            // between matches adds the space and moves minfo on.
            if (m->flags & (MF_ALL | MF_DUMMY | MF_MULT))
                continue;
            if (!first)
                accept_last();
            first = false;
            minfo.group = g;
            minfo.cur = i;
            do_single(m);
        }
    compreq.menucmp = omenucmp;
    // Outside a menu, the cursor ends after the last match and the old minfo comes back marked
    // invalid, so the next completion starts fresh.
    if (!compreq.menucmp) {
        tarncs = minfo.pos + minfo.len;
        if (tarncs > tarnll)
            tarncs = tarnll;
        minfo = save;
        minfo.valid = 0;
    }
}

// ---- layout ----

namespace {

// Cache key and results for the current layout. calclist lays out again only when onlyexpl,
// showall, the screen size or menuacc change, or when invalidate_list clears valid. nlist is the
// entry count and nlines the screen lines.
struct ListState {
    bool valid;
    int nlist, nlines;
    int onlyexpl, showall, cols, lines, menuacc;
} listdat;

std::vector<GroupLayout> &layout = listlayout;

void laygroups(int showall)
{
    layout.clear();
    int cols = columns();
    int maxw = 0;
    // kinds counts non-empty groups; explanations marked ifmany are shown only when there are at
    // least two.
    int kinds = 0;
    for (Cmgroup *g = compstate.pmatches; g; g = g->next)
        if (g->mcount)
            kinds++;
    for (Cmgroup *g = compstate.pmatches; g; g = g->next) {
        GroupLayout gl;
        gl.g = g;
        gl.rowsfirst = isset(LISTROWSFIRST) || (g->flags & GF_ROWS);
        bool packed = isset(LISTPACKED) || (g->flags & GF_PACKED);
        for (int i = 0; i < g->ecount; i++) {
            Cexpl *e = g->expls[i];
            // An explanation shows when it has matches or is always shown. Under onlyexpl, only
            // the selected kinds show: EXPL ones with matches, MESSAGES ones shown always.
            bool show = (e->count || e->always) && (!e->ifmany || kinds > 1) &&
                        (!compstate.onlyexpl || ((compstate.onlyexpl & ONLYEXPL_EXPL) && e->count) ||
                         ((compstate.onlyexpl & ONLYEXPL_MESSAGES) && e->always));
            if (show)
                gl.expls.push_back(e);
        }
        // With onlyexpl a group keeps only its explanations and lists no entries.
        if (compstate.onlyexpl) {
            layout.push_back(gl);
            continue;
        }
        // ylist strings go one per line when there is only one, or when any is at least as wide as
        // the screen or holds a newline. Otherwise all of them fill columns.
        if (g->ylist) {
            bool oneline = arrlen(g->ylist) == 1;
            for (char **p = g->ylist; *p; p++) {
                Shown s = shown(*p);
                if (s.width >= cols || strchr(*p, '\n'))
                    oneline = true;
            }
            for (char **p = g->ylist; *p; p++)
                (oneline ? gl.linestrs : gl.entries).push_back(ListEntry{shown(*p), nullptr});
        } else {
            for (int i = 0; i < g->mcount; i++) {
                Cmatch *m = g->matches[i];
                // Dummy, NOLIST and HIDE matches are never listed, and MULT ones only with
                // showall.
                if (m->flags & (MF_DUMMY | MF_NOLIST))
                    continue;
                if ((m->flags & MF_MULT) && !showall)
                    continue;
                if (m->flags & MF_HIDE)
                    continue;
                Shown s = matchshown(m);
                // The all-matches entry shows the other matches' texts joined by spaces, cut to
                // columns-5 bytes plus " ..."; with 80 columns, at most 75. Its width is taken as
                // its byte length.
                if ((m->flags & MF_ALL)) {
                    std::string all;
                    for (int k = 0; k < g->mcount; k++)
                        if (!(g->matches[k]->flags & (MF_ALL | MF_DUMMY))) {
                            if (!all.empty())
                                all += ' ';
                            all += shown(g->matches[k]->str).text;
                        }
                    int lim = cols - 5 > 0 ? cols - 5 : 0;
                    if (int(all.size()) > lim)
                        all = all.substr(0, size_t(lim)) + " ...";
                    s = Shown{all, int(all.size())};
                }
                // Display strings flagged DISPLINE get a line of their own.
                if (m->disp && (m->flags & MF_DISPLINE))
                    gl.linestrs.push_back(ListEntry{s, m});
                else
                    gl.entries.push_back(ListEntry{s, m});
            }
        }
        int n = int(gl.entries.size());
        if (n) {
            int longest = 0;
            for (const ListEntry &e : gl.entries)
                longest = std::max(longest, e.s.width);
            // Column width is the widest entry plus a two-space gap, and columns are
            // (cols+2)/width because the last column needs no gap. Widest 8 on 80 columns gives
            // width 10 and 8 columns, so 20 entries take 3 rows.
            gl.width = longest + 2;
            gl.cols = std::max(1, std::min(n, (cols + 2) / gl.width));
            if (gl.width > cols)
                gl.cols = 1;
            gl.rows = (n + gl.cols - 1) / gl.cols;
            // Packed mode tries larger column counts, from what the narrowest entry allows
            // downward, each column sized to its widest entry. The first count that fits without
            // the last gap ends the search, and it is kept only if it needs fewer rows.
            if (packed && gl.cols < n) {
                int shortest = cols;
                for (const ListEntry &e : gl.entries)
                    shortest = std::min(shortest, e.s.width);
                for (int c = std::min(n, cols / (shortest + 2)); c > gl.cols; c--) {
                    int rows = (n + c - 1) / c;
                    std::vector<int> w(size_t(c), 0);
                    for (int k = 0; k < n; k++) {
                        int col = gl.rowsfirst ? k % c : k / rows;
                        if (col >= c)
                            col = c - 1;
                        w[size_t(col)] = std::max(w[size_t(col)], gl.entries[size_t(k)].s.width + 2);
                    }
                    int total = 0;
                    for (int x : w)
                        total += x;
                    if (total - 2 < cols) {
                        if (rows < gl.rows) {
                            gl.cols = c;
                            gl.rows = rows;
                            gl.widths = w;
                        }
                        break;
                    }
                }
            }
            // maxw is the widest multi-column group of uniform width. The other such groups then
            // widen their columns evenly toward it: maxw 78 and 3 columns of 20 (58 wide) add 6 to
            // each.
            if (gl.widths.empty() && gl.cols > 1)
                maxw = std::max(maxw, gl.cols * gl.width - 2);
        }
        layout.push_back(gl);
    }
    // Groups with several columns line up.
    for (GroupLayout &gl : layout)
        if (gl.widths.empty() && gl.cols > 1 && maxw > gl.cols * gl.width - 2)
            gl.width += (maxw - (gl.width * gl.cols - 2)) / gl.cols;
}

// One line per explanation plus one per full screen width of it; 170 columns wide on 80 gives 3.
// Each line string takes ceil(width/cols) lines, at least one, and entries take their rows.
int countlines()
{
    int cols = columns();
    int n = 0;
    for (GroupLayout &gl : layout) {
        n += int(gl.expls.size());
        for (Cexpl *e : gl.expls)
            n += shown(e->str).width / cols;
        for (const ListEntry &e : gl.linestrs)
            n += 1 + (e.s.width > 0 ? (e.s.width - 1) / cols : 0);
        n += gl.rows;
    }
    return n;
}

}  // namespace

// Returns 0 when the cached layout still holds, 1 after laying it out again.
int calclist(int showall)
{
    if (listdat.valid && listdat.onlyexpl == compstate.onlyexpl && listdat.showall == showall &&
        listdat.cols == columns() && listdat.lines == lines() && listdat.menuacc == compreq.menuacc)
        return 0;
    laygroups(showall);
    listdat.valid = true;
    listdat.onlyexpl = compstate.onlyexpl;
    listdat.showall = showall;
    listdat.cols = columns();
    listdat.lines = lines();
    listdat.menuacc = compreq.menuacc;
    int nl = 0;
    // nlist counts entries and line strings, not explanations; listask reports it as the number of
    // possibilities.
    for (GroupLayout &gl : layout)
        nl += int(gl.entries.size() + gl.linestrs.size());
    listdat.nlist = nl;
    listdat.nlines = countlines();
    return 1;
}

int listentrycount() { return listdat.nlist; }
int listlinecount() { return listdat.nlines; }

// Lines the list would take with showall off, or 0 when there are no matches.
int list_lines()
{
    if (!compstate.pmatches)
        return 0;
    calclist(0);
    return listdat.nlines;
}

namespace {

}  // namespace

// Whether the cursor may move back up over the list afterwards. It needs the editor active on a
// usable terminal; ALWAYSLASTPROMPT decides, and a numeric argument other than one inverts it.
bool listclearflag()
{
    bool one = !(qmod.flags & MOD_MULT) || qmod.count == 1;
    return isset(KED) && !(termflags & (TERM_BAD | TERM_UNKNOWN)) &&
           ((isset(ALWAYSLASTPROMPT) && one) || (!isset(ALWAYSLASTPROMPT) && !one));
}

namespace {
bool computeclearflag() { return listclearflag(); }
}  // namespace

// Ask whether to show a long list; 0 show it, 1 refused.
int listask(int entries, int nlines, bool forstrings)
{
    // LISTMAX comes from the parameter for plain string lists, else from compstate. Positive: ask
    // when entries reach it (for strings, exceed it). Negative: ask when lines exceed its
    // magnitude, e.g. -10 with 12 lines. Zero: ask when the list fills the screen.
    int64_t lm = forstrings ? getiparam("LISTMAX") : compstate.list_max;
    int32_t listmax = int32_t(lm);
    bool ask;
    if (listmax > 0)
        ask = entries >= listmax;
    else if (listmax < 0)
        ask = nlines > -listmax;
    else
        ask = nlines >= lines();
    if (forstrings && listmax > 0)
        ask = entries > listmax;
    if (!ask)
        return 0;
    char buf[160];
    if (entries)
        snprintf(buf, sizeof buf, "tarn: do you wish to see all %d possibilities (%d lines)? ", entries, nlines);
    else
        snprintf(buf, sizeof buf, "tarn: do you wish to see all %d lines? ", nlines);
    kedputs(buf, int(strlen(buf)));
    kedflush();
    // The answer is read with the terminal as the editor has it.
    qsetterm();
    int c = kedgetquery(nullptr, 1);
    // qlines is the number of extra screen lines the question wrapped onto, e.g. 1 for a
    // 100-character question on 80 columns, so the clear moves up over all of it.
    int qlines = int(strlen(buf)) / columns();
    // With clearflag the question is erased, and on a refusal the cursor also goes up over the
    // prompt lines (nlnct); without it the answer line stays.
    if (clearflag) {
        kedputs("\r", 1);
        tcmultout(TCUP, TCMULTUP, qlines);
        tcout(TCCLEAREOD);
        if (c != 'y')
            tcmultout(TCUP, TCMULTUP, nlnct);
    } else {
        kedputs("\n", 1);
    }
    kedflush();
    // asked 2 records a refusal, which asklist honours for the rest of this menu; 1 records that
    // the list was accepted.
    if (c != 'y') {
        minfo.asked = 2;
        return 1;
    }
    minfo.asked = 1;
    return 0;
}

// After printing: back up to the prompt when the list leaves room.
void listafter(int printed)
{
    // up is the distance back to the prompt's first line: printed lines plus prompt lines minus
    // one, e.g. 10 and 2 give 11. If that does not fit on the screen, clearflag is dropped and the
    // cursor moves to a new line below.
    if (clearflag) {
        int up = printed + nlnct - 1;
        if (up < lines()) {
            tcmultout(TCUP, TCMULTUP, up);
            kedputs("\r", 1);
            showinglist = SHOWLIST_PRINTED;
            lastlistlen = printed;
            listshown = 1;
        } else {
            clearflag = 0;
            lastlistlen = 0;
            listshown = 0;
            kedputs("\n", 1);
        }
    } else {
        lastlistlen = 0;
        listshown = 0;
        kedputs("\n", 1);
    }
    kedflush();
}

namespace {

// Pads by display width, not bytes. The last entry of a row gets no padding, so lines carry no
// trailing blanks.
void putpadded(const Shown &s, int width, bool last)
{
    kedputs(s.text.data(), int(s.text.size()));
    if (!last)
        for (int i = s.width; i < width; i++)
            kedputs(" ", 1);
}

}  // namespace

// After a refusal in the current menu, the cursor goes up over the prompt lines and 1 is returned
// without asking. Once the question has been answered, it is not asked again.
int asklist()
{
    trashked();
    clearflag = computeclearflag();
    if (minfo.asked == 2 && compreq.menucmp) {
        tcmultout(TCUP, TCMULTUP, nlnct);
        return 1;
    }
    if (minfo.asked)
        return 0;
    return listask(listdat.nlist, listdat.nlines, false);
}

// ---- formats: explanations and the prompts ----


namespace {

void fmtcap(int cap);

// Attributes turned on so far. The terminal has one all-off code, so ending one attribute switches
// all off and reassert turns the rest back on.
struct Attrs {
    bool bold = false, standout = false, underline = false;
};

void reassert(const Attrs &a)
{
    if (a.bold)
        fmtcap(TCBOLDFACEBEG);
    if (a.standout)
        fmtcap(TCSTANDOUTBEG);
    if (a.underline)
        fmtcap(TCUNDERLINEBEG);
}

}  // namespace

namespace {

void fmtout(const char *s, int len) { kedputs(s, len); }

void fmtcap(int cap) { tcout(cap); }

}  // namespace

// Print a format; the columns it takes.  count is %n for explanations;
// pd (may be null) gives the prompt escapes.
int putformat(const char *fmt, int count, const PromptData *pd, int maxwidth)
{
    std::string f = unmeta(fmt);
    Attrs a;
    int width = 0;
    std::string text;
    // flush prints the plain text collected so far through shownchars, so control bytes show as
    // ^X. It stops at maxwidth when that is positive; width counts only this text, not %{...%} or
    // attributes.
    auto flush = [&] {
        if (text.empty())
            return;
        std::vector<Shown> v;
        shownchars(metafy(const_cast<char *>(text.c_str()), int(text.size()), META_HEAPDUP), v);
        std::string out;
        for (const Shown &c : v) {
            if (maxwidth > 0 && width + c.width > maxwidth)
                break;
            out += c.text;
            width += c.width;
        }
        fmtout(out.data(), int(out.size()));
        text.clear();
    };
    char buf[40];
    for (size_t i = 0; i < f.size(); i++) {
        // A % at the very end is kept as literal text.
        if (f[i] != '%' || i + 1 >= f.size()) {
            text += f[i];
            continue;
        }
        char c = f[++i];
        switch (c) {
        case '%': text += '%'; continue;
        // %n inserts the count: "found %n" with count 3 prints "found 3".
        case 'n': text += std::to_string(count); continue;
        // Text between %{ and %} is printed raw and not counted in the width; without a closing
        // %}, the rest of the format is.
        case '{': {
            flush();
            size_t e = f.find("%}", i + 1);
            std::string raw = f.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
            fmtout(raw.data(), int(raw.size()));
            i = e == std::string::npos ? f.size() : e + 1;
            continue;
        }
        // Uppercase starts bold, standout or underline; lowercase ends one by switching all off
        // and reasserting the rest.
        case 'B': case 'b': case 'S': case 's': case 'U': case 'u':
            flush();
            if (c == 'B') {
                a.bold = true;
                fmtcap(TCBOLDFACEBEG);
            } else if (c == 'S') {
                a.standout = true;
                fmtcap(TCSTANDOUTBEG);
            } else if (c == 'U') {
                a.underline = true;
                fmtcap(TCUNDERLINEBEG);
            } else {
                if (c == 'b')
                    a.bold = false;
                else if (c == 's')
                    a.standout = false;
                else
                    a.underline = false;
                fmtcap(TCALLATTRSOFF);
                reassert(a);
            }
            continue;
        }
        // Without prompt data, other escapes stay literal: %m prints as %m.
        if (!pd) {
            text += '%';
            text += c;
            continue;
        }
        switch (c) {
        // %l and %m give shown/total counts and %p a position (Top, Bottom or a percentage). The
        // uppercase forms pad to a fixed width, %L and %M to nine characters ("3/40" plus five
        // spaces), so the prompt does not shift.
        case 'l': case 'L':
            snprintf(buf, sizeof buf, "%d/%d", pd->lshown, pd->ltotal);
            break;
        case 'm': case 'M':
            snprintf(buf, sizeof buf, "%d/%d", pd->mnum, pd->mtotal);
            break;
        case 'p': case 'P':
            if (pd->pos == -1)
                snprintf(buf, sizeof buf, "%s", c == 'P' ? "Top   " : "Top");
            else if (pd->pos == -2)
                snprintf(buf, sizeof buf, "Bottom");
            else
                snprintf(buf, sizeof buf, c == 'P' ? "%2d%%   " : "%d%%", pd->pos);
            break;
        default:
            // An unknown escape is printed back as typed.
            snprintf(buf, sizeof buf, "%%%c", c);
        }
        if (c == 'L' || c == 'M') {
            char pad[48];
            snprintf(pad, sizeof pad, "%-9s", buf);
            text += pad;
        } else {
            text += buf;
        }
    }
    flush();
    // Any attribute still on is switched off at the end, so it does not spill onto later output.
    if (a.bold || a.standout || a.underline)
        fmtcap(TCALLATTRSOFF);
    return width;
}

void printlist(int, int showall)
{
    (void)showall;
    int printed = 0;
    bool firstline = true;
    // nl starts every screen line but the first and counts each one in printed, which listafter
    // uses to move back up.
    auto nl = [&] {
        if (!firstline)
            kedputs("\n", 1);
        firstline = false;
        printed++;
    };
    int cols = columns();
    for (GroupLayout &gl : layout) {
        for (Cexpl *e : gl.expls) {
            nl();
            int w = putformat(e->str, e->count, nullptr);
            // A long explanation adds its extra wrapped lines: 170 columns wide on 80 adds 2.
            printed += w > 0 ? (w - 1) / cols : 0;
        }
        for (const ListEntry &e : gl.linestrs) {
            nl();
            kedputs(e.s.text.data(), int(e.s.text.size()));
            printed += e.s.width > 0 ? (e.s.width - 1) / cols : 0;
        }
        int n = int(gl.entries.size());
        for (int r = 0; r < gl.rows; r++) {
            nl();
            for (int c = 0; c < gl.cols; c++) {
                // Rows-first, k is r*cols+c; columns-first, c*rows+r. With 7 entries in 3 columns
                // columns-first (3 rows), row 1 column 2 gives 7, past the end, so the row stops.
                int k = gl.rowsfirst ? r * gl.cols + c : c * gl.rows + r;
                if (k >= n)
                    break;
                int next = gl.rowsfirst ? k + 1 : k + gl.rows;
                // last is set when no entry follows on this row, so that entry gets no padding.
                bool last = c == gl.cols - 1 || next >= n || (gl.rowsfirst && (r * gl.cols + c + 1) >= n);
                // Packed layouts use per-column widths, the others the group's common width.
                int w = gl.widths.empty() ? gl.width : gl.widths[size_t(c)];
                putpadded(gl.entries[size_t(k)].s, w, last);
            }
        }
    }
    listafter(printed);
}

// Returns 1 when nothing is printed (nothing to list, no lines, or the question refused), 0 after
// printing.
int ilistmatches()
{
    if (!compstate.pmatches && !compstate.nmessages)
        return 1;
    calclist(0);
    if (!listdat.nlines)
        return 1;
    if (asklist())
        return 1;
    printlist(0, 0);
    return 0;
}

int listlist_impl(LinkList *l)
{
    std::vector<std::string> strs;
    for (LinkNode *n = firstnode(l); n; n = nextnode(n))
        strs.push_back(static_cast<char *>(getdata(n)));
    if (strs.empty())
        return 1;
    // Compares unsigned bytes and skips a backslash that precedes another character, so "a\b"
    // sorts as "ab"; stable_sort keeps equal strings in input order.
    std::stable_sort(strs.begin(), strs.end(), [](const std::string &a, const std::string &b) {
        const char *x = a.c_str(), *y = b.c_str();
        for (;;) {
            if (*x == '\\' && x[1])
                x++;
            if (*y == '\\' && y[1])
                y++;
            if (!*x || !*y || *x != *y)
                break;
            x++;
            y++;
        }
        return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y);
    });
    std::vector<Shown> sh;
    std::vector<int> widths;
    for (const std::string &s : strs) {
        sh.push_back(shown(s.c_str()));
        widths.push_back(sh.back().width);
    }
    int cols = columns();
    int n = int(sh.size());
    bool rowsfirst = isset(LISTROWSFIRST);
    StrLayout lay = strlayout(widths, cols, rowsfirst, isset(LISTPACKED));
    trashked();
    clearflag = computeclearflag();
    if (listask(n, lay.lines, true))
        return 1;
    int printed = 0;
    for (int r = 0; r < lay.nrows; r++) {
        if (r)
            kedputs("\n", 1);
        for (int c = 0; c < lay.ncols; c++) {
            // strlayoutat gives -1 past the last entry, which ends the row; next < 0 marks the
            // row's last entry, which gets no padding.
            int k = strlayoutat(lay, n, r, c, rowsfirst);
            if (k < 0)
                break;
            int w = lay.colwidths.empty() ? lay.widest : lay.colwidths[size_t(c)];
            int next = c + 1 < lay.ncols ? strlayoutat(lay, n, r, c + 1, rowsfirst) : -1;
            putpadded(sh[size_t(k)], w, next < 0);
            // One entry a row: it may wrap over several screen lines.
            if (lay.ncols == 1)
                printed += strentrylines(sh[size_t(k)].width, cols) - 1;
        }
        // Each row adds one line; wrapped single-column entries added their extra lines above.
        printed++;
    }
    listafter(printed);
    return 0;
}

// widest and colwidths include the two-space gap. Widths 3, 5 and 4 on 20 columns give widest 7
// and (20+2)/7 = 3 columns in one row. An empty list yields all zeros.
StrLayout strlayout(const std::vector<int> &widths, int cols, bool rowsfirst, bool packed)
{
    StrLayout lay{0, 0, 0, 0, {}};
    int n = int(widths.size());
    if (!n)
        return lay;
    cols = std::max(cols, 1);
    int narrowest = INT_MAX;
    for (int w : widths) {
        lay.widest = std::max(lay.widest, w + 2);
        narrowest = std::min(narrowest, w + 2);
    }
    lay.ncols = std::min(n, (cols + 2) / lay.widest);
    if (lay.ncols < 1) {
        // An entry wider than the screen: one a row, each taking as many
        // screen lines as it wraps over.
        lay.ncols = 1;
        lay.nrows = n;
        for (int w : widths)
            lay.lines += strentrylines(w, cols);
        return lay;
    }
    lay.nrows = (n + lay.ncols - 1) / lay.ncols;
    if (packed) {
        // More columns of their own widths, when that takes fewer rows.
        for (int c = std::min(n, cols / narrowest); c > lay.ncols; c--) {
            int rows = (n + c - 1) / c;
            std::vector<int> w(size_t(c), 0);
            for (int k = 0; k < n; k++) {
                int col = rowsfirst ? k % c : k / rows;
                w[size_t(col)] = std::max(w[size_t(col)], widths[size_t(k)] + 2);
            }
            int total = 0;
            for (int x : w)
                total += x;
            if (total < cols && rows < lay.nrows) {
                lay.ncols = c;
                lay.nrows = rows;
                lay.colwidths = w;
                break;
            }
        }
    }
    lay.lines = lay.nrows;
    return lay;
}

// Entry index at row r, column c, or -1 outside the grid or beyond the last entry of a short final
// row or column.
int strlayoutat(const StrLayout &lay, int n, int r, int c, bool rowsfirst)
{
    if (r < 0 || r >= lay.nrows || c < 0 || c >= lay.ncols)
        return -1;
    int k = rowsfirst ? r * lay.ncols + c : c * lay.nrows + r;
    return k < n ? k : -1;
}

// Drops the menu state (fixsuffix runs first), clears the asked answer and marks the cached layout
// stale, so calclist lays out again; a list that was only asked for is cancelled.
void invalidate_list()
{
    if (compreq.menucmp) {
        compreq.menucmp = 0;
        minfo.cur = -1;
        minfo.group = nullptr;
        fixsuffix();
    }
    minfo.valid = 0;
    minfo.asked = 0;
    compstate.validlist = 0;
    compstate.hasoldlist = 0;
    listdat.valid = false;
    compreq.lastambig = LASTAMBIG_NONE;
    if (showinglist == SHOWLIST_ASKED)
        showinglist = SHOWLIST_NONE;
}

// onlyexpl is set when the value contains "expl"; a null value clears both the list and onlyexpl.
void comp_list(const char *v)
{
    qsfree(compstate.list);
    compstate.list = v ? qtrdup(v) : nullptr;
    compstate.onlyexpl = v && strstr(v, "expl") ? ONLYEXPL_EXPL : 0;
}

// Returns 1 when there is nothing to list, otherwise whatever the list-matches hook returns.
int list_matches_hook(Hookdef *, void *)
{
    if (!compstate.validlist && !compstate.pmatches)
        return 1;
    return runcomphook(COMPLISTMATCHESHOOK, nullptr);
}

int invalidate_list_hook(Hookdef *, void *)
{
    invalidate_list();
    return 0;
}

int reverse_menu_hook(Hookdef *, void *) { return reverse_menu(); }

// Accepting the current match always reports success to the hook caller.
int accept_completion_hook(Hookdef *, void *)
{
    accept_last();
    return 0;
}
