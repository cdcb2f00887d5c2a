// History expansion: !-references to earlier events, their words and
// modifiers, and the quick ^old^new substitution, read character by
// character from the line being entered and pushed back as input.
#include "history/history.h"
#include "expand/expand.h"

#include <cstring>
#include <string>

// Expands !-references and the quick ^old^new substitution while the lexer reads input.
// histexpandchar hands each character to expandref, which, on the bang or hat character, reads an
// event designator, optional word designators and : modifiers straight from the input, builds the
// resulting text and makes it the next input the lexer sees. defev holds the last event referred
// to and is used when a reference names no event; searchev and searchword keep the result of the
// last ?string? search. The substitution strings hsubl and hsubr are shared by :s, :& and ^.
// Errors go through histerror, which also consumes the rest of the waiting input.
long defev;

namespace {

// The last ?string? search: its event and the word where the match began.
long searchev = -1;
// -1 means no search has matched yet, which wordnumber reports as an error for %.
int searchword = -1;

// Stop after an error: the rest of the waiting input belongs to the
// failed event and must not run as a command of its own.
int histerror(const char *fmt, const char *str, long num)
{
    qerr(fmt, str, num);
    // Each ingetc consumes one character, so this reads until the input ends, no segment input is
    // left, or strin is set.
    while (!lexstate.lexstop && inseg.total && !strin)
        ingetc();
    // Returns -1 so that expandref can hand the result of histerror straight back as its
    // character.
    return -1;
}

// lexstop is tested first because c means nothing once the input has ended.
inline bool endsref(int c) { return lexstate.lexstop || c == '\n'; }

// The next character of the reference being read; a newline or the end of
// the input ends every part of a reference.
int refgetc() { return ingetc(); }

// A substitution string up to the delimiter or a newline (given back); a
// backslash makes the next character literal.  In a right-hand side an
// unquoted & stands for the left-hand side (TK_MARKER).
bool readsubstr(int del, bool rhs, std::string &out)
{
    for (;;) {
        int c = refgetc();
        if (lexstate.lexstop)
            return false;
        // The newline is given back so that the line still ends for the lexer; an unterminated
        // string returns false but keeps what was read.
        if (c == '\n') {
            inungetc(c);
            return false;
        }
        if (c == del)
            return true;
        // With '/' as the delimiter, "a\/b" reads as "a/b"; an escaped & is stored as a plain '&',
        // not as the marker.
        if (c == '\\') {
            int d = refgetc();
            if (lexstate.lexstop)
                return false;
            if (d == '\n') {
                inungetc(d);
                return false;
            }
            out += char(d);
            continue;
        }
        out += rhs && c == '&' ? char(TK_MARKER) : char(c);
    }
}

// Read the delimiter and the two strings of s/l/r/ (or ^l^r^).
bool getsubsargs()
{
    // Any character can serve as the delimiter: the one right after s, or the hat itself for
    // ^l^r^.
    int del = refgetc();
    if (endsref(del)) {
        if (del == '\n')
            inungetc(del);
        return false;
    }
    std::string l, r;
    // r is read only when l ended at the delimiter, so "s/x" followed by a newline leaves r empty.
    if (readsubstr(del, false, l))
        readsubstr(del, true, r);
    // An empty left side keeps the previous hsubl, so s//new/ reuses the last left side or search
    // string; hsubr is always replaced, even by an empty string.
    if (!l.empty()) {
        qfree(hsubl);
        hsubl = qtrdup(l.c_str());
    }
    qfree(hsubr);
    hsubr = qtrdup(r.c_str());
    return true;
}

// One substitution on text; false when the left side does not occur.
bool substtext(char **text, bool global)
{
    // The presence check is made only when hsubl is non-empty.
    if (hsubl && *hsubl && !strstr(*text, hsubl))
        return false;
    *text = histsubst(*text, global);
    return true;
}

// :q and :x: single-quote the text so that the words stay apart; :x also
// splits at blanks inside quotes.
char *quotetext(const char *s, bool allblanks)
{
    // Each ' in the text becomes '\'' (close, literal quote, reopen), and inq flips so that blanks
    // inside quotes of the source text stay joined unless allblanks is set.
    std::string out = "'";
    bool inq = false;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A METACHAR and the byte after it are copied as a pair so that the second byte is never
        // taken for a quote or a blank.
        if (c == METACHAR && p[1]) {
            out += *p++;
            out += *p;
        } else if (c == '\'') {
            out += "'\\''";
            inq = !inq;
        } else if ((c == ' ' || c == '\t' || c == '\n') && (allblanks || !inq) &&
                   !(p > s && p[-1] == '\\')) {
            out += '\'';
            out += char(c);
            out += '\'';
        } else {
            out += char(c);
        }
    }
    out += '\'';
    return dupstring(out.c_str());
}

// The line being entered, as an event, for !#.
HistEntry *currentline(HistEntry *tmp)
{
    *tmp = HistEntry{};
    // used is the count of characters of the line read so far, from chline up to hptr.
    size_t used = histin.chline ? size_t(histin.hptr - histin.chline) : 0;
    tmp->nam = histin.chline ? dupstrpfx(histin.chline, used) : dupstring("");
    int n = histin.chwordpos;
    uint32_t *w = static_cast<uint32_t *>(qhalloc(sizeof(uint32_t) * (size_t(n) + 2)));
    int k = 0;
    // chwords holds start and end offsets in pairs; offsets beyond used are clamped because that
    // part of the line has not been read yet.
    for (int i = 0; i < n; i++)
        w[k++] = histin.chwords[i] > used ? uint32_t(used) : histin.chwords[i];
    // An odd count means the last word has a start but no end yet, so it is closed at used.
    if (k % 2)
        w[k++] = uint32_t(used);
    // Words left empty by the clamp are no words.
    int m = 0;
    // With used 5 and words [0,3,4,9,10,12], clamping gives [0,3,4,5,5,5]; the pair [5,5] is
    // dropped, leaving two words.
    for (int i = 0; i + 1 < k; i += 2)
        if (w[i + 1] > w[i]) {
            w[m++] = w[i];
            w[m++] = w[i + 1];
        }
    tmp->words = w;
    tmp->nwords = m / 2;
    // The line being entered is numbered one past the newest event.
    tmp->number = curhist + 1;
    return tmp;
}

// A word number: a digit run, ^ (1), $ (last) or % (the search's word).
// -2 for an error already reported, -1 when c starts no number.
int wordnumber(int *c, HistEntry *he, bool evset)
{
    // last is -1 for an event with no words.
    int last = histnwords(he) - 1;
    if (idigit(static_cast<unsigned char>(*c))) {
        long n = 0;
        while (idigit(static_cast<unsigned char>(*c))) {
            // Digits beyond the cap are still consumed but no longer added, so a long digit run
            // stays bounded instead of overflowing.
            if (n < 100000000)
                n = n * 10 + (*c - '0');
            *c = refgetc();
        }
        return int(n);
    }
    int ch = *c;
    if (ch == '^' || ch == '$' || ch == '%') {
        *c = refgetc();
        if (ch == '^')
            return 1;
        // $ on an event with no words gives word 0.
        if (ch == '$')
            return last < 0 ? 0 : last;
        // % refers to a word of the search event, so it is refused when the reference names an
        // event explicitly.
        if (evset) {
            histerror("Ambiguous history reference", nullptr, 0);
            return -2;
        }
        if (searchword < 0) {
            histerror("%% with no previous word matched", nullptr, 0);
            return -2;
        }
        return searchword;
    }
    return -1;
}

inline bool worddesig(int c) { return c == '^' || c == '$' || c == '*' || c == '%' || c == '-'; }

// Expand one reference; *empty when it expanded to nothing, so that the
// caller takes the next character of the input as it stands.
int expandref(int c, bool *empty)
{
    *empty = false;
    char *text;
    // The hat counts only as the first character of a line and when hatchar is non-zero; it is
    // given back so that getsubsargs reads it as the delimiter, which parses ^l^r^ like s^l^r^
    // applied to event defev.
    if (lexstate.isfirstch && hatchar && c == hatchar) {
        lexstate.isfirstch = 0;
        inungetc(c);
        HistEntry *he = gethistent(defev, 0);
        if (!he)
            return histerror("no such event: %d", nullptr, defev);
        // The text is all words of the event, or its raw line when it has no words.
        text = histnwords(he) ? getargs(he, 0, he->nwords - 1) : dupstring(he->nam);
        if (!text)
            text = dupstring(he->nam);
        getsubsargs();
        if (!hsubl)
            return histerror("no previous substitution", nullptr, 0);
        if (!substtext(&text, false))
            return histerror("substitution failed", nullptr, 0);
    } else {
        if (c != ' ')
            lexstate.isfirstch = 0;
        // \! yields a literal bang and sets qbang; any other backslash sequence passes through
        // with the second character given back.
        if (c == '\\') {
            int g = ingetc();
            if (lexstate.lexstop || g != bangchar) {
                inungetc(g);
                return c;
            }
            histin.qbang = 1;
            return bangchar;
        }
        if (!bangchar || c != bangchar)
            return c;

        c = refgetc();
        bool brace = false;
        if (c == '{' && !lexstate.lexstop) {
            brace = true;
            c = refgetc();
        }
        // !" turns off expansion for the rest of the line via STOPHIST_NOEXPAND and consumes the
        // quote.
        if (c == '"' && !lexstate.lexstop && !brace) {
            histin.stophist = STOPHIST_NOEXPAND;
            return ingetc();
        }
        // An unbraced bang followed by a blank, =, ( or the end of input stays literal, as in
        // "!=".
        if (!brace && (lexstate.lexstop || inblank(static_cast<unsigned char>(c)) || c == '=' || c == '(')) {
            inungetc(c);
            return bangchar;
        }

        long ev;
        bool evset = true;
        HistEntry tmp, *he;
        bool thisline = false;
        {
            SignalGuard sg;
            if (c == '?') {
                std::string s;
                for (;;) {
                    c = refgetc();
                    if (endsref(c) || c == '?')
                        break;
                    s += char(c);
                }
                if (c == '?')
                    c = refgetc();
                if (s.empty() && hsubl)
                    s = hsubl;
                HistEntry *found = nullptr;
                size_t at = 0;
                for (HistEntry *e = gethistent(curhist, -1); e; e = olderhistent(e)) {
                    // The line being entered and foreign entries are skipped; the search runs from
                    // newest to oldest.
                    if (e == &curline || (e->flags & HE_FOREIGN))
                        continue;
                    if (const char *p = strstr(e->nam, s.c_str())) {
                        found = e;
                        at = size_t(p - e->nam);
                        break;
                    }
                }
                if (!found || s.empty())
                    return histerror("no such event: %s", s.c_str(), 0);
                searchev = found->number;
                searchword = 0;
                // searchword is the last word starting at or before the match: with words starting
                // at 0, 4 and 9 and a match at 6, it is word 1.
                for (int i = 0, n = histnwords(found); i < n; i++)
                    if (found->words[i * 2] <= at)
                        searchword = i;
                // The search string becomes hsubl, so a later :& or s//r/ replaces what was
                // searched for.
                qfree(hsubl);
                hsubl = qtrdup(s.c_str());
                ev = searchev;
                evset = false;
            } else {
                std::string buf;
                for (;;) {
                    if (endsref(c) || inblank(static_cast<unsigned char>(c)) || c == ';' || c == ':' ||
                        c == '^' || c == '$' || c == '*' || c == '%' || c == '}' || c == '\'' || c == '"' ||
                        c == '`')
                        break;
                    // Once buf has content, '-' ends it, and a number ends at its first non-digit,
                    // so "!12x" reads event 12; a leading '-' allows relative numbers like "!-2".
                    if (!buf.empty()) {
                        if (c == '-')
                            break;
                        if ((idigit(static_cast<unsigned char>(buf[0])) || buf[0] == '-') &&
                            !idigit(static_cast<unsigned char>(c)))
                            break;
                    }
                    buf += char(c);
                    // # and the bang are one-character event names; the next character is read so
                    // that "!!:1" goes on to its designator.
                    if (c == '#' || c == bangchar) {
                        c = refgetc();
                        break;
                    }
                    c = refgetc();
                }
                // A lone "-" is not a number and is matched as a prefix.
                bool number = !buf.empty() && (idigit(static_cast<unsigned char>(buf[0])) ||
                                               (buf[0] == '-' && buf.size() > 1));
                if (buf.empty()) {
                    evset = false;
                    // No event named, as in "!$": % picks the search event if any, else defev, or
                    // curhist under CSHJUNKIEHISTORY.
                    if (c == '%')
                        ev = searchev >= 0 ? searchev : defev;
                    else
                        ev = isset(CSHJUNKIEHISTORY) ? curhist : defev;
                } else if (number) {
                    long n = atol(buf.c_str());
                    // With curhist 100, !-1 gives 100 and !-2 gives 99.
                    ev = n >= 0 ? n : curhist + 1 + n;
                } else if (buf.size() == 1 && static_cast<unsigned char>(buf[0]) == bangchar) {
                    ev = curhist;
                } else if (buf == "#") {
                    ev = curhist + 1;
                    thisline = true;
                } else {
                    HistEntry *e;
                    // The first entry, newest first, whose line starts with buf is chosen.
                    for (e = gethistent(curhist, -1); e; e = olderhistent(e))
                        if (e != &curline && !strncmp(e->nam, buf.c_str(), buf.size()))
                            break;
                    if (!e)
                        return histerror("event not found: %s", buf.c_str(), 0);
                    ev = e->number;
                }
            }
            he = thisline ? currentline(&tmp) : gethistent(ev, 0);
            // The placeholder entry for the current line is rejected as an event.
            if (he == &curline)
                he = nullptr;
            if (!he)
                return histerror("no such event: %d", nullptr, ev);
            // !# does not become the default event for later references.
            if (!thisline)
                defev = ev;
        }

        // Word designators.
        int last = histnwords(he) - 1, from = 0, to = last;
        bool anyword = false, allowempty = false;
        if (c == ':') {
            int d = refgetc();
            if (!lexstate.lexstop && (idigit(static_cast<unsigned char>(d)) || worddesig(d))) {
                c = d;
                anyword = true;
                // When the event came from no explicit name, :% switches to the search event so
                // that the word number belongs to the matched line.
                if (c == '%' && !evset && searchev >= 0 && ev != searchev) {
                    ev = searchev;
                    if (!(he = gethistent(ev, 0)))
                        return histerror("no such event: %d", nullptr, ev);
                    last = histnwords(he) - 1;
                    defev = ev;
                }
            } else {
                // A colon not followed by a designator is given back with lexstop cleared, leaving
                // c as ':' for the modifier loop.
                inungetc(d);
                lexstate.lexstop = 0;
            }
        } else if (worddesig(c)) {
            anyword = true;
        }
        if (anyword) {
            // * covers words 1 to last; allowempty lets an event with only a command word expand
            // to nothing.
            if (c == '*') {
                from = 1;
                to = last;
                allowempty = true;
                c = refgetc();
            } else {
                // A leading '-' starts at word 0, so "!:-3" covers words 0 to 3.
                if (c == '-') {
                    from = 0;
                } else {
                    from = wordnumber(&c, he, evset);
                    if (from == -2)
                        return -1;
                }
                if (c == '*') {
                    to = last;
                    allowempty = true;
                    c = refgetc();
                } else if (c == '-') {
                    c = refgetc();
                    int n = wordnumber(&c, he, evset);
                    if (n == -2)
                        return -1;
                    // A range with no end number stops one short of the last word: "!:2-" on a
                    // five-word event gives words 2 to 3.
                    to = n >= 0 ? n : last - 1;
                } else {
                    to = from;
                }
            }
        }
        // "!*" on a one-word event has from 1 past last 0, giving empty text.
        if (anyword && allowempty && from > last)
            text = dupstring("");
        else if (!anyword && he->nwords == 0)
            text = dupstring(he->nam);
        else if (!(text = getargs(he, from, to)))
            return histerror("no such word in event", nullptr, 0);

        // Modifiers.
        while (c == ':' && !lexstate.lexstop) {
            c = refgetc();
            bool global = false;
            if (c == 'g' && !lexstate.lexstop) {
                global = true;
                c = refgetc();
            }
            // Input ending right after : or :g leaves no modifier to apply.
            if (lexstate.lexstop)
                return histerror("illegal modifier: %c", nullptr, ' ');
            switch (c) {
            case 'p':
                // :p sets the echo and no-execute flags.
                histin.histdone |= HISTDONE_ECHO | HISTDONE_NOEXEC;
                break;
            case 'h':
            case 't':
            case 'r':
            case 'e': {
                bool failed;
                char *r = pathmodifier(text, c, &failed);
                if (failed)
                    return histerror("modifier failed: %c", nullptr, c);
                text = r;
                break;
            }
            case 's':
                // After reading new arguments, or reusing an existing hsubl, control falls into &
                // to apply the substitution.
                if (!getsubsargs() && !hsubl)
                    return histerror("no previous substitution", nullptr, 0);
                [[fallthrough]];
            case '&':
                if (!hsubl || !hsubr)
                    return histerror("no previous substitution", nullptr, 0);
                if (!substtext(&text, global))
                    return histerror("substitution failed", nullptr, 0);
                break;
            case 'q':
                text = quotetext(text, false);
                break;
            case 'x':
                text = quotetext(text, true);
                break;
            case 'Q':
                text = unquoteword(text, 0);
                break;
            case 'l':
                text = casemodify(text, CASMOD_LOWER);
                break;
            case 'u':
                text = casemodify(text, CASMOD_UPPER);
                break;
            default:
                return histerror("illegal modifier: %c", nullptr, c);
            }
            // The character after a modifier decides whether the loop goes on with another ':'.
            c = refgetc();
        }
        // A braced reference must end at '}'; otherwise the character read ahead is given back and
        // lexstop cleared so that peeking past the end is not taken as the real end.
        if (brace) {
            if (c != '}')
                return histerror("'}' expected", nullptr, 0);
        } else {
            inungetc(c);
            lexstate.lexstop = 0;
        }
    }

    histin.histdone |= HISTDONE_ECHO;
    // Under HISTVERIFY the expanded line is flagged for pushing back instead of running.
    if (isset(HISTVERIFY))
        histin.histdone |= HISTDONE_NOEXEC | HISTDONE_PUSH;
    // Nothing is pushed for empty text; the caller then reads on from the input as it stands.
    if (!*text) {
        *empty = true;
        return 0;
    }
    // The text is pushed as a history segment and its first character returned in place of the
    // reference.
    inpush(qtrdup(text), SEG_HISTORY | SEG_FREE, nullptr);
    return ingetc();
}

}  // namespace

int histexpandchar(int c)
{
    // Repeats while references expand to nothing, because the next character may start another
    // reference; the end of input yields a space.
    for (;;) {
        bool empty;
        int r = expandref(c, &empty);
        if (!empty)
            return r;
        c = ingetc();
        if (lexstate.lexstop)
            return ' ';
    }
}
