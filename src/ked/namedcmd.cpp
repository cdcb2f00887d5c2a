// Reading a widget's name on the status line, with completion of the
// name and a list of the candidates below the line, for execute-named-cmd
// and where-is.
#include "ked/ked.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t NAMEMAX = 60;

struct NameReader {
    const char *prompt;
    std::string name;
    bool failed = false;
    bool listed = false;   // a list of names was shown during this reading
    bool current = false;  // the list on the screen is of the current text
    bool drawn = false;    // a list was just printed, not yet redrawn over
    std::vector<std::string> cands;
};

void setstatus(const NameReader &r, const char *cursor)
{
    std::string st = std::string(r.prompt) + r.name + cursor;
    qsfree(ked.statusline);
    ked.statusline = qtrdup(st.c_str());
    ked.statusll = int(st.size());
}

bool iswidget(const Widget *w, int builtin) { return w && builtinthingy(builtin)->widget == w; }

// The names of the enabled widgets that begin with the text, sorted.
void namecands(NameReader &r)
{
    r.cands.clear();
    for (int i = 0; i < thingytab->hsize; i++)
        for (HashNode *hn = thingytab->nodes[i]; hn; hn = hn->next)
            if (!(hn->flags & TH_DISABLED) && !strncmp(hn->nam, r.name.c_str(), r.name.size()))
                r.cands.emplace_back(hn->nam);
    std::sort(r.cands.begin(), r.cands.end());
}

// The candidates below the line as a completion list is drawn there; the
// numeric argument is the reader's, not a request for another layout.
void listnames(NameReader &r)
{
    LinkList *l = newlinklist();
    for (const std::string &c : r.cands)
        addlinknode(l, dupstring(c.c_str()));
    SaveGuard<Modifier> mg(qmod);
    qmod.count = 1;
    if (!listlist(l))
        r.drawn = true;
    r.listed = r.current = true;
}

// The list of names goes at the next refresh.
void clearnames(const NameReader &r)
{
    if (r.listed) {
        listshown = 1;
        clearlist = 1;
    }
}

enum CompleteWhy { CW_LIST, CW_ACCEPT, CW_COMPLETE };

// Complete the name; under accept-line a single candidate is the result.
Thingy *completename(NameReader &r, CompleteWhy why)
{
    namecands(r);
    const std::vector<std::string> &cands = r.cands;
    if (cands.empty()) {
        r.failed = true;
        clearnames(r);
        r.current = false;
        return nullptr;
    }
    if (why == CW_LIST) {
        listnames(r);
        return nullptr;
    }
    if (cands.size() == 1) {
        r.name = cands[0];
        if (why == CW_ACCEPT)
            return rthingy(r.name.c_str());
        return nullptr;
    }
    std::string pfx = cands[0];
    for (const std::string &c : cands) {
        size_t k = 0;
        while (k < pfx.size() && k < c.size() && pfx[k] == c[k])
            k++;
        pfx.resize(k);
    }
    bool grew = pfx.size() > r.name.size();
    if (grew) {
        r.name = pfx;
        r.current = false;
    }
    if (isset(AUTOLIST) && !(isset(LISTAMBIGUOUS) && grew)) {
        listnames(r);
        if (isset(LISTBEEP))
            r.failed = true;
    }
    return nullptr;
}

void appendname(NameReader &r, int c)
{
    r.name += char(c);
    r.current = false;
}

// One key command of the reader; the thingy named once it is chosen.
Thingy *namestep(NameReader &r, Thingy *cmd)
{
    Widget *w = cmd->widget;
    KedFunc f = w && (w->flags & W_INTERNAL) ? w->fn : nullptr;
    if (f == clearscreen || f == redisplay) {
        f(nullptr);
        if (r.current) {
            namecands(r);
            listnames(r);
        }
        return nullptr;
    }
    if (f == quotedinsert || iswidget(w, T_VIQUOTEDINSERT)) {
        setstatus(r, "^");
        qrefresh();
        int k = getfullchar(0);
        if (k <= 0 || r.name.size() >= NAMEMAX)
            r.failed = true;
        else
            appendname(r, k);
        return nullptr;
    }
    if (f == backwarddeletechar || iswidget(w, T_VIBACKWARDDELETECHAR)) {
        if (!r.name.empty())
            r.name.pop_back();
        r.current = false;
        return nullptr;
    }
    if (f == killregion || f == backwardkillword || iswidget(w, T_VIBACKWARDKILLWORD)) {
        // forward-wo becomes forward; forward- loses only the "-".
        if (!r.name.empty()) {
            if (r.name.back() == '-') {
                r.name.pop_back();
            } else {
                size_t dash = r.name.rfind('-');
                r.name.erase(dash == std::string::npos ? 0 : dash);
            }
            r.current = false;
        }
        return nullptr;
    }
    if (f == killwholeline || f == backwardkillline || iswidget(w, T_VIKILLLINE)) {
        r.name.clear();
        clearnames(r);
        r.current = false;
        return nullptr;
    }
    bool accept = f == acceptline || iswidget(w, T_VICMDMODE);
    if (accept) {
        Thingy *t = rthingy(r.name.c_str());
        if (!(t->flags & TH_DISABLED))
            return t;
        unrefthingy(t);
    }
    int key = ked.lastchar;
    if (f == selfinsertunmeta) {
        key &= 0x7f;
        if (key == '\r')
            key = '\n';
        f = selfinsert;
    }
    if (f == listchoices || f == deletecharorlist)
        return completename(r, CW_LIST);
    if (accept || f == expandorcomplete || f == completeword || f == expandorcompleteprefix || key == ' ' ||
        key == '\t')
        return completename(r, accept ? CW_ACCEPT : CW_COMPLETE);
    if (f == selfinsert && !icntrl(static_cast<unsigned char>(key)) && r.name.size() < NAMEMAX) {
        appendname(r, key);
        return nullptr;
    }
    r.failed = true;
    return nullptr;
}

}  // namespace

Thingy *executenamedcommand(const char *prompt)
{
    NameReader r;
    r.prompt = prompt;
    char *okeymap = qtrdup(curkeymapname);
    int olistshown = listshown, olastlistlen = lastlistlen;
    clearlist = 1;
    selectkeymap("main", 1);
    Thingy *result = nullptr;
    for (;;) {
        setstatus(r, "_");
        if (r.failed)
            handlefeep();
        r.failed = false;
        qrefresh();
        if (r.drawn) {
            // The names stay below the line; no completion list is drawn
            // again in their place.
            r.drawn = false;
            showinglist = SHOWLIST_NONE;
        }
        Thingy *cmd = getkeycmd();
        if (!cmd || cmd == builtinthingy(T_SENDBREAK))
            break;
        if ((result = namestep(r, cmd)))
            break;
    }
    qsfree(ked.statusline);
    ked.statusline = nullptr;
    ked.statusll = 0;
    selectkeymap(okeymap, 1);
    qsfree(okeymap);
    if (olistshown) {
        showinglist = SHOWLIST_ASKED;
        lastlistlen = olastlistlen;
    } else {
        clearnames(r);
    }
    return result;
}
