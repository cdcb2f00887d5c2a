// Text attributes on the editor's line: a cell's flags and colours packed
// into one number, read from words such as "bold,fg=red,bg=#303030", and
// written to the terminal by the display with the terminal's own
// capabilities.
#include "ked/ked.h"
#include "expand/expand.h"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <cstring>
#include <string>

namespace {

struct AttrWord {
    const char *name;
    TextAttr flag;
};
constexpr AttrWord attrwords[] = {
    {"bold", TA_BOLD},           {"dim", TA_DIM},           {"faint", TA_DIM},
    {"italic", TA_ITALIC},       {"underline", TA_UNDERLINE}, {"standout", TA_STANDOUT},
    {"reverse", TA_STANDOUT},
};

// Capabilities the shell's table lacks, looked up once per terminal:
// dim and italic.  Empty when the terminal has none.
struct ExtraCaps {
    std::string dim, italic;
    int colours;
    // The sequences of the palette's colours, foreground and background,
    // made when first wanted: a redraw writes many.
    std::string palette[2][256];
    bool made[2][256];
};
ExtraCaps extra;

std::string colourof(long c, bool back)
{
    if (c < 0 || c > 255)
        return colourseq(c, back);
    if (!extra.made[back][c]) {
        extra.palette[back][c] = colourseq(c, back);
        extra.made[back][c] = true;
    }
    return extra.palette[back][c];
}

std::string tistr(const char *name)
{
    char *v = tigetstr(const_cast<char *>(name));
    return v && v != reinterpret_cast<char *>(-1) ? std::string(v) : std::string();
}

void capout(const char *s, int (*put)(int))
{
    if (s && *s)
        tputs(s, 1, put);
}

void strout(const std::string &s, int (*put)(int))
{
    for (char c : s)
        put(static_cast<unsigned char>(c));
}

}  // namespace

void textattrload()
{
    if (termflags & TERM_ANSI) {
        extra.dim = "\033[2m";
        extra.italic = "\033[3m";
    } else if (termflags & (TERM_BAD | TERM_UNKNOWN)) {
        extra.dim.clear();
        extra.italic.clear();
    } else {
        extra.dim = tistr("dim");
        extra.italic = tistr("sitm");
    }
    extra.colours = termcolours();
    for (auto &m : extra.made)
        for (bool &b : m)
            b = false;
}

bool parsetextattr(const char *spec, TextAttr *ap)
{
    TextAttr a = 0;
    std::string word;
    for (const char *p = spec;; p++) {
        if (*p && *p != ',' && *p != ' ' && *p != '\t') {
            word += *p;
            continue;
        }
        if (!word.empty()) {
            bool known = false;
            for (const AttrWord &w : attrwords)
                if (word == w.name) {
                    a |= w.flag;
                    known = true;
                }
            if (word == "none")
                known = true;
            bool fg = !word.compare(0, 3, "fg="), bg = !word.compare(0, 3, "bg=");
            long c;
            if ((fg || bg) && colourcode(word.c_str() + 3, &c)) {
                TextAttr v = c < 0 ? 0 : TextAttr(c + 1);
                a = fg ? (a & ~TA_FGMASK) | v << TA_FGSHIFT : (a & ~TA_BGMASK) | v << TA_BGSHIFT;
                known = true;
            }
            if (!known)
                return false;
            word.clear();
        }
        if (!*p)
            break;
    }
    *ap = a;
    return true;
}

TextAttr overlayattr(TextAttr under, TextAttr over)
{
    TextAttr r = (under | over) & TA_FLAGS;
    r |= (over & TA_FGMASK) ? over & TA_FGMASK : under & TA_FGMASK;
    r |= (over & TA_BGMASK) ? over & TA_BGMASK : under & TA_BGMASK;
    return r;
}

void textattrout(TextAttr from, TextAttr to, int (*put)(int))
{
    if (from == to)
        return;
    // Everything off, then the new set on: terminals have no common way
    // to switch single attributes off.
    if (from)
        capout(termcaps.str[TCALLATTRSOFF], put);
    if (!to)
        return;
    long fg = tafg(to), bg = tabg(to);
    // Grey (8) on a terminal of eight colours would come out as white:
    // the dim attribute is what it was meant to look like.
    bool dim = (to & TA_DIM) || (fg == 8 && extra.colours < 16);
    if (fg == 8 && extra.colours < 16)
        fg = -1;
    if (to & TA_BOLD)
        capout(termcaps.str[TCBOLDFACEBEG], put);
    if (dim)
        strout(extra.dim, put);
    if (to & TA_ITALIC)
        strout(extra.italic, put);
    if (to & TA_UNDERLINE)
        capout(termcaps.str[TCUNDERLINEBEG], put);
    if (to & TA_STANDOUT)
        capout(termcaps.str[TCSTANDOUTBEG], put);
    if (fg >= 0)
        strout(colourof(fg, false), put);
    if (bg >= 0)
        strout(colourof(bg, true), put);
}

namespace {

std::string *shown;
int keep(int c)
{
    *shown += char(c);
    return c;
}

}  // namespace

bool textattrshows(TextAttr a)
{
    if (!a)
        return false;
    std::string out;
    SaveGuard sv(shown, &out);
    textattrout(0, a, keep);
    return !out.empty();
}
