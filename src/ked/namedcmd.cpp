// Reading a widget's name on the status line, with completion of the
// name, for execute-named-cmd and where-is.
#include "ked/ked.h"

#include <cstring>
#include <string>
#include <vector>

Thingy *executenamedcommand(const char *prompt)
{
    std::string name;
    char *okeymap = qtrdup(curkeymapname);
    int olistshown = listshown, olastlistlen = lastlistlen;
    clearlist = 1;
    selectkeymap("main", 1);
    auto setstatus = [&](const char *cursor) {
        std::string st = std::string(prompt) + name + cursor;
        qsfree(ked.statusline);
        ked.statusline = qtrdup(st.c_str());
        ked.statusll = int(st.size());
    };
    Thingy *result = nullptr;
    bool failed = false;
    for (;;) {
        setstatus("_");
        if (failed)
            handlefeep();
        failed = false;
        qrefresh();
        Thingy *cmd = getkeycmd();
        if (!cmd || cmd == builtinthingy(T_SENDBREAK))
            break;
        Widget *w = cmd->widget;
        KedFunc f = w && (w->flags & W_INTERNAL) ? w->fn : nullptr;
        if (f == clearscreen || f == redisplay) {
            f(nullptr);
            continue;
        }
        if (f == quotedinsert || (w && builtinthingy(T_VIQUOTEDINSERT)->widget == w)) {
            setstatus("^");
            qrefresh();
            int k = getfullchar(0);
            if (k <= 0 || name.size() >= 60)
                failed = true;
            else
                name += char(k);
            continue;
        }
        if (f == backwarddeletechar || (w && builtinthingy(T_VIBACKWARDDELETECHAR)->widget == w)) {
            if (!name.empty())
                name.pop_back();
            continue;
        }
        if (f == killregion || f == backwardkillword || (w && builtinthingy(T_VIBACKWARDKILLWORD)->widget == w)) {
            // forward-wo becomes forward; forward- loses only the "-".
            if (!name.empty()) {
                if (name.back() == '-') {
                    name.pop_back();
                } else {
                    size_t dash = name.rfind('-');
                    name.erase(dash == std::string::npos ? 0 : dash);
                }
            }
            continue;
        }
        if (f == killwholeline || f == backwardkillline || (w && builtinthingy(T_VIKILLLINE)->widget == w)) {
            name.clear();
            continue;
        }
        bool accept = f == acceptline || (w && builtinthingy(T_VICMDMODE)->widget == w);
        if (accept) {
            Thingy *t = rthingy(name.c_str());
            if (!(t->flags & TH_DISABLED)) {
                result = t;
                break;
            }
            unrefthingy(t);
        }
        int key = ked.lastchar;
        if (f == selfinsertunmeta) {
            key &= 0x7f;
            if (key == '\r')
                key = '\n';
            f = selfinsert;
        }
        bool complete = accept || f == deletecharorlist || (w && (w->flags & W_COMPLETION_MODEL)) ||
                        (f != selfinsert && (key == ' ' || key == '\t')) ||
                        (f == selfinsert && (key == ' ' || key == '\t'));
        if (complete) {
            // Complete the name from the enabled thingies.
            std::vector<std::string> cands;
            for (int i = 0; i < thingytab->hsize; i++)
                for (HashNode *hn = thingytab->nodes[i]; hn; hn = hn->next)
                    if (!(hn->flags & TH_DISABLED) && !strncmp(hn->nam, name.c_str(), name.size()))
                        cands.emplace_back(hn->nam);
            if (cands.empty()) {
                failed = true;
                continue;
            }
            std::string pfx = cands[0];
            for (const std::string &cnd : cands) {
                size_t k = 0;
                while (k < pfx.size() && k < cnd.size() && pfx[k] == cnd[k])
                    k++;
                pfx.resize(k);
            }
            if (cands.size() == 1) {
                name = cands[0];
                if (accept) {
                    result = rthingy(name.c_str());
                    break;
                }
            } else if (pfx.size() > name.size()) {
                name = pfx;
            } else {
                failed = isset(LISTBEEP) != 0;
            }
            continue;
        }
        if (f == selfinsert && !icntrl(static_cast<unsigned char>(key)) && name.size() < 60) {
            name += char(key);
            continue;
        }
        failed = true;
    }
    qsfree(ked.statusline);
    ked.statusline = nullptr;
    ked.statusll = 0;
    selectkeymap(okeymap, 1);
    qsfree(okeymap);
    if (olistshown) {
        showinglist = SHOWLIST_ASKED;
        lastlistlen = olastlistlen;
    }
    return result;
}
