// How the line is drawn: each highlighting class in its style (a default
// theme, and HIGHLIGHT_STYLES over it), the regions widgets add through
// $highlights on top, then the editor's own marks (the incremental search's
// match); the suggestion after the buffer.  The display asks for the text
// with an attribute for each byte once per redisplay.
#include "ked/ked.h"

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

constinit SearchMatch isearchmatch{-1, -1};

namespace {

// The styles, by class and then the extra ones; names are the keys of
// HIGHLIGHT_STYLES.  Readable on dark and light backgrounds alike: the
// eight basic colours and attributes only.
enum : int { ST_PATH = HL_COUNT, ST_SUGGESTION, ST_ISEARCH, ST_COUNT };
struct StyleName {
    const char *name;
    const char *def;
};
constexpr StyleName stylenames[ST_COUNT] = {
    {"default", ""},
    {"reserved", "fg=magenta,bold"},
    {"builtin", "fg=green"},
    {"function", "fg=green"},
    {"alias", "fg=green"},
    {"command", "fg=green"},
    {"precommand", "fg=green,underline"},
    {"unknown", "fg=red"},
    {"option", "fg=cyan"},
    {"single", "fg=yellow"},
    {"double", "fg=yellow"},
    {"dollar", "fg=yellow"},
    {"parameter", "fg=magenta"},
    {"substitution", "bold"},
    {"process", "bold"},
    {"arithmetic", "fg=magenta"},
    {"glob", "fg=cyan,bold"},
    {"redirection", "bold"},
    {"comment", "fg=8"},
    {"history", "fg=blue,bold"},
    {"heredoc", ""},
    {"assign", ""},
    {"error", "fg=red"},
    {"path", "underline"},
    {"suggestion", "fg=8"},
    {"isearch", "standout"},
};
static_assert(sizeof stylenames / sizeof *stylenames == ST_COUNT);

struct Styles {
    TextAttr attr[ST_COUNT];
    bool none[ST_COUNT];  // set to none: also no file-system checks
};

void loadstyles(Styles &st)
{
    for (int i = 0; i < ST_COUNT; i++) {
        parsetextattr(stylenames[i].def, &st.attr[i]);
        st.none[i] = false;
    }
    char **keys = gethkparam("HIGHLIGHT_STYLES");
    char **vals = gethparam("HIGHLIGHT_STYLES");
    for (; keys && vals && *keys && *vals; keys++, vals++)
        for (int i = 0; i < ST_COUNT; i++)
            if (!strcmp(*keys, stylenames[i].name)) {
                TextAttr a;
                // A value that does not read keeps the default.
                if (parsetextattr(unmeta(*vals), &a)) {
                    st.attr[i] = a;
                    st.none[i] = !a;
                }
            }
}

Styles styles;
bool stylesloaded;

// The regions widgets asked for: "START END ATTRIBUTES", in characters.
constinit std::vector<std::string> regions;

// The classes of the last line highlighted, kept while the line is the
// same, every check was answered and they are fresh.
struct LastLine {
    std::string text;
    std::vector<unsigned char> cls;
    int checks;
    long when;
    bool waiting;   // drawn without some answers
    bool deferred;  // the word at the cursor was not asked about
    bool paused;    // typing paused on this text: it is asked about
};
constinit LastLine last{};

long nowms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What the display waits for the file system's answers: none, since the
// line is drawn again when they come (decorrefresh).
constexpr int CHECK_BUDGET_MS = 0;

// The frame that only echoes a key: the line's classes as they were, the
// bytes typed since in none.
bool echoing;

const std::vector<unsigned char> &lineclasses(int checks)
{
    std::string cur(reinterpret_cast<char *>(line), size_t(tarnll));
    if (echoing) {
        last.cls.resize(cur.size(), HL_NONE);
        return last.cls;
    }
    long now = nowms();
    if (last.when && last.text == cur && last.checks == checks && now - last.when < 1000)
        return last.cls;
    if (last.text != cur)
        last.paused = false;
    last.text = cur;
    last.checks = checks;
    last.cls.assign(size_t(tarnll), HL_NONE);
    bool deferred = false;
    bool complete = highlightclasses(line, tarnll, last.cls.data(), checks, CHECK_BUDGET_MS,
                                     last.paused ? -1 : tarncs, &deferred);
    last.when = complete && !deferred ? now : 0;
    last.deferred = deferred;
    last.waiting = !complete;
    return last.cls;
}

// The byte offset of character n of the buffer.
int charoffset(long n)
{
    int pos = 0;
    while (n-- > 0 && pos < tarnll)
        pos = nextcharpos(pos);
    return pos;
}

}  // namespace

char **highlightsget()
{
    char **a = static_cast<char **>(qhalloc(sizeof(char *) * (regions.size() + 1)));
    for (size_t i = 0; i < regions.size(); i++)
        a[i] = dupstring(regions[i].c_str());
    a[regions.size()] = nullptr;
    return a;
}

void highlightsset(char **a)
{
    regions.clear();
    for (char **p = a; p && *p; p++)
        regions.emplace_back(*p);
}

bool decorwaiting() { return last.waiting || suggestwaiting(); }

// A word is judged once typing stops on it this long.
constexpr int PAUSE_MS = 150;

int decorpause() { return last.deferred && !last.paused ? PAUSE_MS : -1; }

void decorpaused()
{
    last.paused = true;
    last.when = 0;
    if (ked.kedactive && !trashedked)
        qrefresh();
}

bool echoframe()
{
    if (!isset(HIGHLIGHT) && !isset(SUGGEST))
        return false;
    // Only for a key typed or taken back at the end: anything else would
    // draw the line in colours it never had.
    size_t n = size_t(tarnll), o = last.text.size();
    if (isset(HIGHLIGHT) && (n > o + 1 || o > n + 1 || memcmp(last.text.data(), line, n < o ? n : o)))
        return false;
    echoing = true;
    suggestecho(true);
    return true;
}

void echoframedone()
{
    echoing = false;
    suggestecho(false);
}

void decorrefresh()
{
    last.waiting = false;
    if (!ked.kedactive || trashedked)
        return;
    suggestagain();
    qrefresh();
}

void linestylereset()
{
    regions.clear();
    isearchmatch = {-1, -1};
    last.when = 0;
    last.waiting = last.deferred = last.paused = false;
    textattrload();
    fsforget();
    highlightreset();
}

void displaytext(std::string &text, std::vector<TextAttr> &attrs)
{
    // Many redraws make one line: nothing of theirs stays in the arena.
    HeapGuard hg;
    text.assign(predisplay ? predisplay : "", size_t(predisplaylen));
    size_t bufat = text.size();
    text.append(reinterpret_cast<char *>(line), size_t(tarnll));
    std::string sugg;
    bool showsugg = false;
    if (postdisplaylen)
        text.append(postdisplay ? postdisplay : "", size_t(postdisplaylen));
    else
        showsugg = suggestiontext(&sugg);
    attrs.clear();
    bool hl = isset(HIGHLIGHT) && tarnll;
    if (!hl && !showsugg && regions.empty())
        return;
    // The echo frame draws with the styles of the frame before.
    Styles &st = styles;
    if (!echoing || !stylesloaded)
        loadstyles(st);
    stylesloaded = true;
    // A suggestion the terminal cannot draw apart from the text typed is
    // not drawn at all.
    if (showsugg && !textattrshows(st.attr[ST_SUGGESTION]))
        showsugg = false;
    size_t suggat = text.size();
    if (showsugg)
        text += sugg;
    attrs.assign(text.size(), 0);
    if (hl) {
        int checks = (st.none[ST_PATH] ? 0 : HLC_PATHS) | (st.none[HL_UNKNOWN] ? 0 : HLC_COMMANDS);
        const std::vector<unsigned char> &cls = lineclasses(checks);
        for (int i = 0; i < tarnll; i++) {
            TextAttr a = st.attr[cls[size_t(i)] & ~HL_PATH];
            if (cls[size_t(i)] & HL_PATH)
                a = overlayattr(a, st.attr[ST_PATH]);
            attrs[bufat + size_t(i)] = a;
        }
    }
    for (const std::string &r : regions) {
        char *end;
        long b = strtol(r.c_str(), &end, 10);
        long e = strtol(end, &end, 10);
        TextAttr a;
        if (b < 0 || e <= b || !parsetextattr(unmeta(end), &a))
            continue;
        int bb = charoffset(b), be = charoffset(e);
        for (int i = bb; i < be; i++)
            attrs[bufat + size_t(i)] = overlayattr(attrs[bufat + size_t(i)], a);
    }
    if (hl && isearchmatch.b >= 0 && isearchmatch.e <= tarnll)
        for (int i = isearchmatch.b; i < isearchmatch.e; i++)
            attrs[bufat + size_t(i)] = overlayattr(attrs[bufat + size_t(i)], st.attr[ST_ISEARCH]);
    for (size_t i = suggat; i < text.size(); i++)
        attrs[i] = st.attr[ST_SUGGESTION];
}
