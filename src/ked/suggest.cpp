// Suggestions while typing: the rest of the newest history entry that
// begins with the buffer, drawn after the cursor and taken whole or a word
// at a time.  Entries whose command is gone, or that change to a directory
// that is not there, are passed over; with none left, a unique file or
// command name completing the last word may stand in.  The suggestion is
// looked for only when the display is about to be drawn, so a paste costs
// one search, and typing along it costs none.  Nothing waits on the file
// system: what it has not answered yet counts as good, and the search is
// made again when the answers come.
#include "ked/ked.h"
#include "builtins/builtins.h"
#include "expand/expand.h"

#include <time.h>

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Suggestion {
    std::string buf;   // the buffer it was looked for with (unmetafied)
    std::string text;  // what the buffer becomes when it is taken whole
    std::string hist;  // the history entry's text (metafied), empty for a completion
    bool have;
    bool looked;       // a search was made for buf
    bool fold;         // found ignoring case
    bool cleared;      // suggest-clear: none until the buffer changes
    bool tentative;    // it rests on answers the file system has not given
    // A buffer no entry fits: nothing that begins with it is looked for
    // in the history again.
    std::string nomatch;
};
constinit Suggestion sug{};
// The frame drawn only to echo a key (echoframe in linestyle.cpp).
bool echoing;

// The search gives up after this long, or after lexing this many entries.
constexpr long SEARCH_MS = 6;
constexpr int MAX_LEXED = 500;

long nowms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string bufferstring() { return std::string(reinterpret_cast<char *>(line), size_t(tarnll)); }

// The cursor is where a suggestion continues the buffer: at its end, or
// in vi command mode on its last character.
bool atend()
{
    if (tarncs == tarnll)
        return true;
    return curkeymapname && !strcmp(curkeymapname, "vicmd") && tarnll && tarncs == prevcharpos(tarnll);
}

bool startsfolded(const std::string &text, const std::string &pfx)
{
    if (text.size() < pfx.size())
        return false;
    for (size_t i = 0; i < pfx.size(); i++) {
        unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(pfx[i]);
        if (a != b && !(a < 128 && b < 128 && tolower(a) == tolower(b)))
            return false;
    }
    return true;
}

bool plainchar(unsigned char c) { return isalnum(c) || (c && strchr("_.+-/,:@%", c)); }

// The words an entry's validity depends on, when they can be read without
// the lexer: a first word of plain characters, and for cd and pushd the
// second; false when the lexer must read the entry.  Entries of a long
// history mostly begin the same few ways: each way is judged once.
bool quickkey(const char *t, std::string *k)
{
    const char *p = t;
    while (*p == ' ' || *p == '\t')
        p++;
    const char *w = p;
    while (plainchar(static_cast<unsigned char>(*p)))
        p++;
    if (p == w || (*p && *p != ' ' && *p != '\t'))
        return false;
    k->assign(w, size_t(p - w));
    if (builtintab) {
        // After a precommand modifier the command is the next word.
        HashNode *bn = builtintab->getnode(builtintab, k->c_str());
        if (bn && (bn->flags & BI_PRECMD))
            return false;
    }
    if (*k == "cd" || *k == "pushd") {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *a = p;
        while (plainchar(static_cast<unsigned char>(*p)))
            p++;
        if (*p && *p != ' ' && *p != '\t' && *p != ';')
            return false;
        *k += '\0';
        k->append(a, size_t(p - a));
    }
    return true;
}

// Whether an entry may be suggested: its command still resolves, and a
// change of directory still leads somewhere else.  What cannot be told in
// time counts as good.
// Judgements: not to be suggested, good, good until the file system says
// otherwise.
enum : int { J_BAD, J_GOOD, J_UNSURE };

struct Validity {
    // Judgements of command names and of cd targets, and by quickkey.
    std::unordered_map<std::string, int> memo;
    std::unordered_map<std::string, int> quick;
    // First words already found not to run: entries that begin so are
    // passed over by a comparison.
    std::vector<std::string> dead;
    int lexed = 0;
    bool tentative = false;  // the last judgement rests on an unknown answer

    bool command(const std::string &cmd)
    {
        auto it = memo.find(cmd);
        int j;
        if (it != memo.end()) {
            j = it->second;
        } else {
            int r = commandlookup(cmd);
            j = r == FSA_MISSING ? J_BAD : r == FSA_UNKNOWN ? J_UNSURE : J_GOOD;
            memo[cmd] = j;
        }
        tentative = tentative || j == J_UNSURE;
        return j != J_BAD;
    }

    bool directory(int fc, const std::string &arg)
    {
        if (fc == FC_OTHERARG || (fc == FC_ARG && arg[0] == '-'))
            return true;
        std::string target = fc == FC_NOARG ? std::string(getsparam("HOME") ? unmeta(getsparam("HOME")) : "") : arg;
        if (target.empty())
            return true;
        std::string key = std::string("\1") + target;
        auto it = memo.find(key);
        int j;
        if (it != memo.end()) {
            j = it->second;
        } else {
            FsAnswer t, here;
            int r = fsask(FS_PATH, abspath(target), &t);
            j = r == FSA_MISSING || r == FSA_FILE || r == FSA_EXEC ? J_BAD : r == FSA_DIR ? J_GOOD : J_UNSURE;
            if (r == FSA_DIR) {
                // Where the shell is already is no change of directory.
                int h = fsask(FS_PATH, abspath("."), &here);
                if (h == FSA_DIR && here.dev == t.dev && here.ino == t.ino)
                    j = J_BAD;
                else if (h == FSA_UNKNOWN)
                    j = J_UNSURE;
            }
            memo[key] = j;
        }
        tentative = tentative || j == J_UNSURE;
        return j != J_BAD;
    }

    bool ok(const char *text)
    {
        tentative = false;
        for (const std::string &d : dead)
            if (!strncmp(text, d.data(), d.size()) && (text[d.size()] == ' ' || !text[d.size()]))
                return false;
        std::string qk;
        if (!quickkey(text, &qk))
            qk.clear();
        if (!qk.empty()) {
            auto it = quick.find(qk);
            if (it != quick.end()) {
                tentative = it->second == J_UNSURE;
                return it->second != J_BAD;
            }
        }
        lexed++;
        tentative = false;
        bool r = judge(text);
        if (!qk.empty()) {
            quick[qk] = !r ? J_BAD : tentative ? J_UNSURE : J_GOOD;
            if (!r && qk.find('\0') == std::string::npos && dead.size() < 8)
                dead.push_back(qk);
        }
        return r;
    }

    bool judge(const char *text)
    {
        std::string cmd, arg;
        int fc = firstcommand(text, &cmd, &arg);
        if (fc == FC_NONE)
            return true;
        if (!command(cmd))
            return false;
        if (cmd == "cd" || cmd == "pushd")
            return directory(fc, arg);
        return true;
    }
};

// The newest entry that fits; *whole when the history was searched to its
// end with every answer known (none fits, for certain).
bool fromhistory(const std::string &cur, bool *whole)
{
    char *pfx = metafy(const_cast<char *>(cur.data()), int(cur.size()), META_HEAPDUP);
    size_t plen = strlen(pfx);
    Validity v;
    long deadline = nowms() + SEARCH_MS;
    int seen = 0;
    bool unsure = false;
    *whole = false;
    // One pass over the history, ignoring case: an exact match that may
    // be suggested ends it; the newest such match in other case is kept
    // for when none does.
    HistEntry *other = nullptr;
    bool othertentative = false;
    size_t from = SIZE_MAX;
    while (HistEntry *he = histprefixsearch(pfx, plen, true, &from)) {
        bool exact = !strncmp(he->nam, pfx, plen);
        if (!exact && other)
            continue;
        if (v.lexed > MAX_LEXED || ((++seen & 63) == 0 && nowms() > deadline))
            return false;
        if (!v.ok(he->nam)) {
            unsure = unsure || v.tentative;
            continue;
        }
        other = he;
        othertentative = v.tentative;
        if (exact)
            break;
    }
    if (!other) {
        *whole = !unsure;
        return false;
    }
    sug.hist = other->nam;
    char *u = dupstring(other->nam);
    int len;
    unmetafy(u, &len);
    sug.text.assign(u, size_t(len));
    sug.fold = strncmp(other->nam, pfx, plen) != 0;
    sug.tentative = othertentative;
    return true;
}

// The one name among the shell's own tables that begins with word.
bool uniquecommand(const std::string &word, std::string *found)
{
    int n = 0;
    HashTable *tabs[] = {builtintab, shfunctab, aliastab, reswdtab, cmdnamtab};
    for (HashTable *ht : tabs) {
        if (!ht)
            continue;
        for (int i = 0; i < ht->hsize; i++)
            for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next) {
                if ((hn->flags & NODE_DISABLED) || strncmp(hn->nam, word.c_str(), word.size()))
                    continue;
                if (n && *found == hn->nam)
                    continue;
                if (++n > 1)
                    return false;
                *found = hn->nam;
            }
    }
    return n == 1 && found->size() > word.size();
}

// With no entry to suggest: the last word completed to the one file or
// command name it can be, by the shell's plain default completion.
bool fromcompletion(const std::string &cur)
{
    size_t ws = cur.find_last_of(" \t\n;|&(<>");
    std::string word = ws == std::string::npos ? cur : cur.substr(ws + 1);
    if (word.empty() || word.find_first_of("'\"\\$`*?[]{}!#=") != std::string::npos)
        return false;
    std::string before = ws == std::string::npos ? std::string() : cur.substr(0, ws + 1);
    size_t lastc = before.find_last_not_of(" \t");
    bool cmdpos = lastc == std::string::npos || strchr(";|&(\n", before[lastc]);
    std::string rest;
    if (cmdpos && word.find('/') == std::string::npos) {
        std::string name;
        char *mw = metafy(const_cast<char *>(word.data()), int(word.size()), META_HEAPDUP);
        if (!uniquecommand(mw, &name))
            return false;
        rest = unmeta(name.c_str()) + word.size();
    } else {
        size_t slash = word.rfind('/');
        std::string dir = slash == std::string::npos ? "." : word.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? word : word.substr(slash + 1);
        if (dir[0] == '~') {
            if (dir.size() > 1 && dir[1] != '/')
                return false;
            const char *home = getsparam("HOME");
            if (!home)
                return false;
            dir = unmeta(home) + dir.substr(1);
        }
        std::string arg = abspath(dir);
        arg += '\0';
        arg += base;
        FsAnswer a;
        int r = fsask(FS_UNIQUE, arg, &a);
        if (r == FSA_UNKNOWN)
            sug.tentative = true;
        if (r == FSA_UNKNOWN || r == FSA_MISSING || a.name.size() <= base.size())
            return false;
        char *q = bslashquote(metafy(const_cast<char *>(a.name.c_str()) + base.size(), -1, META_HEAPDUP), nullptr,
                              QT_BACKSLASH);
        rest = unmeta(q);
        if (r == FSA_DIR)
            rest += '/';
    }
    sug.hist.clear();
    sug.text = cur + rest;
    sug.fold = false;
    return true;
}

void lookfor(const std::string &cur)
{
    HeapGuard hg;
    sug.buf = cur;
    sug.looked = true;
    sug.have = false;
    sug.tentative = false;
    bool whole = false;
    // Longer than a buffer nothing fitted, nothing fits either.
    bool none = !sug.nomatch.empty() && !cur.compare(0, sug.nomatch.size(), sug.nomatch);
    if (!none && fromhistory(cur, &whole)) {
        sug.have = true;
        return;
    }
    if (whole)
        sug.nomatch = cur;
    sug.have = fromcompletion(cur);
}

}  // namespace

void suggestreset()
{
    sug = Suggestion{};
}

bool suggestwaiting() { return sug.tentative && sug.looked; }

void suggestecho(bool on) { echoing = on; }

void suggestagain()
{
    if (!sug.tentative)
        return;
    // The entries newer than the one shown were found not to be suggested
    // for certain: only the one shown is judged again.
    if (sug.have && !sug.hist.empty()) {
        HeapGuard hg;
        Validity v;
        if (v.ok(sug.hist.c_str())) {
            sug.tentative = v.tentative;
            return;
        }
    }
    sug.looked = sug.have = false;
    sug.buf.clear();
    suggestupdate();
}

void suggestupdate()
{
    if (!isset(SUGGEST) || ked.varedarg || !tarnll || !atend())
        return;
    // A line that continues a command: its start is not what the history
    // entries begin with.
    if (histin.chline && histin.hptr > histin.chline)
        return;
    std::string cur = bufferstring();
    if (sug.buf == cur && (sug.looked || sug.cleared))
        return;
    sug.cleared = false;
    // Typing along the suggestion: it is still the newest that fits.
    if (sug.have && cur.size() > sug.buf.size() &&
        (sug.fold ? startsfolded(sug.text, cur) : !sug.text.compare(0, cur.size(), cur)) && sug.text.size() > cur.size()) {
        sug.buf = cur;
        return;
    }
    lookfor(cur);
}

bool suggestiontext(std::string *rest)
{
    if (!isset(SUGGEST) || !sug.have || !ked.kedactive || ked.done || errflag || ked.varedarg || ked.statusline ||
        showinglist || listshown || compreq.menucmp || !atend())
        return false;
    // In the frame that only echoes a key, a key typed along the
    // suggestion leaves the rest of it standing.
    size_t len = size_t(tarnll);
    bool along = echoing && len > sug.buf.size() && len < sug.text.size() &&
                 !memcmp(sug.buf.data(), line, sug.buf.size()) &&
                 (sug.fold ? startsfolded(sug.text, bufferstring()) : !memcmp(sug.text.data(), line, len));
    if (!along && (sug.buf.size() != len || memcmp(sug.buf.data(), line, len) || sug.text.size() <= len))
        return false;
    rest->assign(sug.text, len, std::string::npos);
    return true;
}

Thingy *suggestkey(Thingy *t)
{
    if (!t || !t->widget || !(t->widget->flags & W_INTERNAL))
        return t;
    KedFunc f = t->widget->fn;
    bool whole = f == forwardchar || f == viforwardchar || f == endofline || f == viendofline;
    bool word = f == forwardword || f == emacsforwardword || f == viforwardword;
    std::string rest;
    if ((!whole && !word) || !suggestiontext(&rest))
        return t;
    return builtinthingy(whole ? T_SUGGESTACCEPT : T_SUGGESTACCEPTWORD);
}

int suggestaccept(char **)
{
    std::string rest;
    if (!suggestiontext(&rest))
        return 1;
    setlinebytes(reinterpret_cast<const unsigned char *>(sug.text.data()), int(sug.text.size()));
    return 0;
}

int suggestacceptword(char **)
{
    std::string rest;
    if (!suggestiontext(&rest))
        return 1;
    int from = tarnll;
    setlinebytes(reinterpret_cast<const unsigned char *>(sug.text.data()), int(sug.text.size()));
    tarncs = from;
    while (tarncs < tarnll && !iswordat(tarncs))
        tarncs = nextcharpos(tarncs);
    while (tarncs < tarnll && iswordat(tarncs))
        tarncs = nextcharpos(tarncs);
    // What is left of the suggestion stays, with no search for it.
    int to = tarncs;
    sug.buf = sug.text.substr(0, size_t(to));
    setlinebytes(reinterpret_cast<const unsigned char *>(sug.buf.data()), to);
    return 0;
}

int suggestclear(char **)
{
    std::string rest;
    bool shown = suggestiontext(&rest);
    sug.have = false;
    sug.cleared = true;
    sug.buf = bufferstring();
    return shown ? 0 : 1;
}

int suggestforget(char **)
{
    std::string rest;
    if (!suggestiontext(&rest) || sug.hist.empty())
        return 1;
    histforget(sug.hist.c_str());
    // Another entry may fit the buffer now.
    sug.have = sug.looked = false;
    sug.buf.clear();
    return 0;
}
