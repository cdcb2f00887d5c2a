// The options a command's --help output lists, for a command whose page
// has none and which a style allows to be asked.  The text is the
// program's: read as bytes, never shown or run; the option lines are
// recognised by the manual-page reader's own tag parser.
#include "complete/complete.h"

#include <string_view>
#include <unordered_set>

namespace {

using std::string;
using std::string_view;

bool blank(char c) { return c == ' '; }

// Where the options of a line end and their description begins: at two
// blanks outside brackets; npos when the line is only options.
size_t tagend(string_view t)
{
    int depth = 0;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (c == '[' || c == '<' || c == '{' || c == '(')
            depth++;
        else if ((c == ']' || c == '>' || c == '}' || c == ')') && depth > 0)
            depth--;
        else if (depth == 0 && c == ' ' && i + 1 < t.size() && t[i + 1] == ' ')
            return i;
    }
    return string_view::npos;
}

struct HelpReader {
    std::vector<ManOpt> out;
    std::unordered_set<string> seen;
    ManOpt cur;
    string body;
    size_t indent = 0;
    bool open = false;

    void flush()
    {
        if (!open)
            return;
        open = false;
        ManOpt keep;
        keep.argname = std::move(cur.argname);
        keep.desc = mansentence(body);
        for (ManName &n : cur.names)
            if (seen.insert(n.name).second)
                keep.names.push_back(std::move(n));
        if (!keep.names.empty())
            out.push_back(std::move(keep));
        cur = ManOpt();
        body.clear();
    }

    void line(string_view raw)
    {
        // Tabs as two blanks (they part columns), no other control
        // characters in what is kept.
        string clean;
        for (size_t i = 0; i < raw.size(); i++) {
            char c = raw[i];
            if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
                // A terminal sequence (bold, colour) goes whole.
                for (i += 2; i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e); i++)
                    ;
            } else if (c == '\t') {
                clean += "  ";
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                clean += c;
            }
        }
        string_view l = clean;
        size_t ind = 0;
        while (ind < l.size() && blank(l[ind]))
            ind++;
        string_view t = l.substr(ind);
        while (!t.empty() && blank(t.back()))
            t.remove_suffix(1);
        if (t.size() >= 2 && t[0] == '-' && t[1] != ' ') {
            size_t e = tagend(t);
            string_view tag = t.substr(0, e);
            ManOpt o;
            if (manoptiontag(tag, o)) {
                flush();
                cur = std::move(o);
                open = true;
                indent = ind;
                if (e != string_view::npos) {
                    string_view d = t.substr(e);
                    while (!d.empty() && blank(d.front()))
                        d.remove_prefix(1);
                    body = string(d);
                }
                return;
            }
        }
        // The description goes on on lines indented further; anything
        // else (a blank line, a heading, prose) ends it.
        if (open && !t.empty() && ind > indent) {
            // The first sentence is all that is kept.
            if (body.size() > 400)
                return;
            if (!body.empty())
                body += ' ';
            body += t;
            return;
        }
        flush();
    }
};

}  // namespace

std::vector<ManOpt> helpparse(const char *text, size_t len)
{
    HelpReader r;
    string_view all(text, len);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        string_view l = all.substr(0, nl);
        all.remove_prefix(nl == string_view::npos ? all.size() : nl + 1);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        r.line(l);
    }
    r.flush();
    return std::move(r.out);
}
