// Incremental search through the history: each key typed extends the
// search string and the buffer shows the nearest line that holds it;
// backspace goes back one step, and any key that is not part of the
// search ends it and then does its usual work.
#include "ked/ked.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// One step of a search, pushed before each key that extends or repeats it, so that backspace can
// return to exactly that step.
struct SearchState {
    // The history number of the entry the match is in.
    long hist;
    int pos;  // where the match begins in the entry's text
    // The cursor after the match: the match's start going back, its end going forward.
    int cs;
    // The length of the search string when this step was pushed; backspace truncates the string
    // back to it.
    size_t slen;
    int dir;
    bool failing;
};

// The entry's text, its edited text when it has one, unmetafied and kept with its length so
// embedded nul bytes survive.
std::string textof(HistEntry *he)
{
    const char *t = he->edittext ? he->edittext : he->nam ? he->nam : "";
    char *u = dupstring(t);
    int len;
    unmetafy(u, &len);
    return std::string(u, size_t(len));
}

// Does the search string match text at i?  Lower-case letters of the
// string also match upper case unless asked to be exact.
bool matchat(const std::string &text, size_t i, const std::string &str, bool exact)
{
    size_t off = 0;
    // A leading '^' anchors the match at offset 0 and is not itself compared.
    if (!str.empty() && str[0] == '^') {
        if (i)
            return false;
        off = 1;
    }
    // Bounds check without the '^': for text "ls -l" and "^ls" at i=0, 0+3-1=2 fits in 5.
    if (i + str.size() - off > text.size())
        return false;
    for (size_t k = off; k < str.size(); k++) {
        char a = str[k], b = text[i + k - off];
        if (a == b)
            continue;
        // Only a lower-case search letter folds; an upper-case one must match exactly.
        if (!exact && a >= 'a' && a <= 'z' && b == a - 'a' + 'A')
            continue;
        return false;
    }
    return true;
}

// The match in text nearest from start in direction dir (start itself
// allowed when from is true), or -1.
int findin(const std::string &text, int start, int dir, const std::string &str, bool exact, bool from)
{
    int n = int(text.size());
    if (dir < 0) {
        // i may start beyond the text, so i <= n guards the match call.
        for (int i = from ? start : start - 1; i >= 0; i--)
            if (i <= n && matchat(text, size_t(i), str, exact))
                return i;
    } else {
        // i runs up to n itself, where only a string with nothing left to compare can match.
        for (int i = from ? start : start + 1; i <= n; i++)
            if (matchat(text, size_t(i), str, exact))
                return i;
    }
    return -1;
}

void setstatus(const std::string &str, int dir, bool failing)
{
    // The status reads e.g. "failing bck-i-search: ls_", the "_" marking where the next key goes.
    std::string st = failing ? "failing " : "";
    st += dir < 0 ? "bck-i-search: " : "fwd-i-search: ";
    st += str;
    st += "_";
    qsfree(ked.statusline);
    ked.statusline = qtrduppfx(st.data(), st.size());
    ked.statusll = int(st.size());
}

// The longest search string; keys past it only beep.
constexpr size_t MAX_SEARCH = 1024;

}  // namespace

namespace {

// Runs one incremental search in direction dir (-1 back, 1 forward) from the buffer's history
// line; 1 when there is no entry for that line or the search is aborted, else 0.
int doisearch(int dir, char **args)
{
    HistEntry *start = histent_for(ked.histline);
    if (!start)
        return 1;
    // A key sequence given as argument is pushed back so it is read as typed search keys.
    if (args && *args) {
        int len;
        char *k = getkeystring(dupstring(*args), &len, GETKEY_BINDKEY, nullptr);
        ungetkeys(k, len);
    }
    // A numeric argument other than 1 makes the search case-exact.
    bool exact = qmod.count != 1;
    // A copy of the keymap name, restored when the search ends, since selecting "main" changes
    // curkeymapname.
    char *okm = qtrdup(curkeymapname ? curkeymapname : "main");
    selectkeymap("main", 1);
    // The history line, cursor and bytes before the search, for an abort.
    long ohist = ked.histline;
    int ocs = tarncs;
    std::string oline(reinterpret_cast<char *>(line), size_t(tarnll));
    std::string str;
    std::vector<SearchState> stack;
    SearchState cur{ked.histline, tarncs, tarncs, 0, dir, false};
    std::string lastmatch;
    int ret = 0;
    bool endsearch = false;
    auto load = [&](long num) {
        // Switches only to another entry, saving the current entry's edits first.
        if (num != ked.histline) {
            remember_edits();
            HistEntry *he = histent_for(num);
            ked.histline = num;
            ked_setline(he->edittext ? he->edittext : he->nam);
        }
    };
    // Look for str from the current state; again: not at the current match.
    auto search = [&](bool again) {
        // Nothing to look for: not failing, and "^" alone puts the cursor at the line's start.
        if (str.empty() || (str == "^")) {
            cur.failing = false;
            if (str == "^")
                tarncs = 0;
            return;
        }
        HistEntry *he = histent_for(cur.hist);
        std::string text = he ? textof(he) : std::string();
        int at = he ? findin(text, cur.pos, cur.dir, str, exact, !again) : -1;
        // Other entries are searched only when the line is read with history.
        while (at < 0 && he && (ked.kedreadflags & KEDREAD_HISTORY)) {
            he = cur.dir < 0 ? olderhistent(he) : newerhistent(he);
            // The line being edited is passed over going back.
            while (he && (he == &curline && cur.dir < 0))
                he = olderhistent(he);
            if (!he)
                break;
            // Skipped entries, and duplicates when HISTFINDNODUPS is set, are never matched.
            if ((he->flags & hist_skip_flags) || (isset(HISTFINDNODUPS) && (he->flags & HE_DUP)))
                continue;
            text = textof(he);
            // An entry with the same text as the last match is passed over so a repeat does not
            // stop on an identical line.
            if (!lastmatch.empty() && text == lastmatch)
                continue;
            // A new entry is searched from its end going back, its start going forward, that
            // offset allowed.
            at = findin(text, cur.dir < 0 ? int(text.size()) : 0, cur.dir, str, exact, true);
        }
        // On failure the buffer and the state's place stay as they were.
        if (at < 0) {
            cur.failing = true;
            return;
        }
        cur.failing = false;
        cur.hist = he->number;
        cur.pos = at;
        lastmatch = text;
        load(he->number);
        int matchlen = int(str.size()) - (str[0] == '^' ? 1 : 0);
        // With "^ls" matched at 0 going forward, matchlen is 2 and the cursor goes to 2.
        tarncs = cur.dir < 0 ? at : at + matchlen;
        if (tarncs > tarnll)
            tarncs = tarnll;
        cur.cs = tarncs;
    };
    for (;;) {
        setstatus(str, cur.dir, cur.failing);
        // The match is shown in its own style over the line's colours.
        int mlen = int(str.size()) - (!str.empty() && str[0] == '^' ? 1 : 0);
        isearchmatch = {-1, -1};
        // The match is highlighted only when it lies within the buffer.
        if (mlen > 0 && !cur.failing && cur.pos + mlen <= tarnll)
            isearchmatch = {cur.pos, cur.pos + mlen};
        qrefresh();
        Thingy *cmd = getkeycmd();
        if (!cmd || cmd == builtinthingy(T_SENDBREAK)) {
            // Abort: the line as it was before the search.
            load(ohist);
            // load leaves histline at ohist, so the exact bytes saved at the start go back into
            // the buffer.
            if (ohist == ked.histline) {
                setlinebytes(reinterpret_cast<const unsigned char *>(oline.data()), int(oline.size()));
            }
            tarncs = ocs;
            ret = 1;
            break;
        }
        Widget *w = cmd->widget;
        KedFunc f = w && (w->flags & W_INTERNAL) ? w->fn : nullptr;
        if (f == clearscreen || f == redisplay) {
            f(nullptr);
            continue;
        }
        // Toggles between the vicmd and main keymaps without leaving the search.
        if (w && w == builtinthingy(T_VICMDMODE)->widget) {
            selectkeymap(strcmp(curkeymapname, "vicmd") ? "vicmd" : "main", 1);
            continue;
        }
        // Backspace pops one step: string, entry and cursor as they were, the cursor clamped to
        // that line's length.
        if (f == backwarddeletechar || (w && w == builtinthingy(T_VIBACKWARDDELETECHAR)->widget)) {
            if (stack.empty()) {
                handlefeep();
                continue;
            }
            cur = stack.back();
            stack.pop_back();
            str.resize(cur.slen);
            load(cur.hist);
            tarncs = cur.cs > tarnll ? tarnll : cur.cs;
            continue;
        }
        // These accept widgets run here and end the search.
        if (f == acceptandhold || f == acceptandinfernexthistory || f == acceptlineanddownhistory) {
            f(nullptr);
            break;
        }
        // Accepting ends the line read with the buffer as the search left it.
        if (f == acceptline) {
            ked.done = 1;
            break;
        }
        // A search key repeats the search; vi's reverse repeat flips the current direction, its
        // repeat takes the starting one.
        int newdir = 0;
        if (f == historyincrementalsearchbackward)
            newdir = -1;
        else if (f == historyincrementalsearchforward)
            newdir = 1;
        else if (w && w == builtinthingy(T_VIREVREPEATSEARCH)->widget)
            newdir = -cur.dir;
        else if (w && w == builtinthingy(T_VIREPEATSEARCH)->widget)
            newdir = dir;
        if (newdir) {
            stack.push_back(cur);
            stack.back().slen = str.size();
            // Repeating with an empty string reuses the last search's string.
            if (str.empty() && previous_search)
                str = previous_search;
            cur.dir = newdir;
            search(true);
            continue;
        }
        int c = -1;
        if (f == quotedinsert || (w && w == builtinthingy(T_VIQUOTEDINSERT)->widget)) {
            c = getkey(0);
            if (c < 0)
                continue;
        } else if (f == selfinsert) {
            c = ked.lastchar;
        } else if (f == selfinsertunmeta) {
            // The high bit is stripped and a carriage return becomes a newline.
            c = ked.lastchar & 0x7f;
            if (c == '\r')
                c = '\n';
        } else if (f == magicspace) {
            c = ' ';
        }
        if (c < 0) {
            // Not a search key: it does its own work after the search.
            endsearch = true;
            // The command is pushed back so the editor runs it once the search is over.
            ungetkeycmd();
            break;
        }
        if (str.size() >= MAX_SEARCH) {
            handlefeep();
            continue;
        }
        // Pushed before extending, so backspace comes back to this step.
        stack.push_back(cur);
        stack.back().slen = str.size();
        str += char(c);
        SearchState before = cur;
        search(false);
        if (cur.failing) {
            // The last state that matched stays; the search is failing.
            long fh = before.hist;
            int fp = before.pos, fc = before.cs;
            cur.hist = fh;
            cur.pos = fp;
            cur.cs = fc;
            handlefeep();
        }
    }
    (void)endsearch;
    isearchmatch = {-1, -1};
    qsfree(previous_search);
    // The string is kept for the next repeat, aborted searches included.
    previous_search = qtrdup(str.c_str());
    qsfree(ked.statusline);
    ked.statusline = nullptr;
    ked.statusll = 0;
    // The keymap saved at the start is selected again before its copy is freed.
    selectkeymap(okm, 1);
    qsfree(okm);
    return ret;
}

}  // namespace

// The widgets' entries: back and forward.
int historyincrementalsearchbackward(char **args) { return doisearch(-1, args); }
int historyincrementalsearchforward(char **args) { return doisearch(1, args); }
