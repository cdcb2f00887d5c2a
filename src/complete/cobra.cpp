// Reading a self-completing program's reply.  The text is the program's:
// it is taken as bytes, any of which may be hostile; nothing here prints
// it, and a line is split at its first tab only.
#include "complete/complete.h"

#include <cstring>
#include <string_view>

namespace {

using std::string_view;

// ":N", N a number of at most nine digits.
bool directive(string_view l, int &bits)
{
    if (l.size() < 2 || l.size() > 10 || l[0] != ':')
        return false;
    int v = 0;
    for (char c : l.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    bits = v & COBRA_ALL;
    return true;
}

// A line without the carriage returns a program may end it with.
string_view chomp(string_view l)
{
    while (!l.empty() && l.back() == '\r')
        l.remove_suffix(1);
    return l;
}

}  // namespace

bool parsecobra(const char *text, size_t len, CobraReply &out)
{
    out.items.clear();
    out.directive = 0;
    string_view all(text, len);
    // The directive is the last line that is not empty.
    size_t end = all.size();
    string_view last;
    while (end > 0) {
        size_t nl = all.rfind('\n', end - 1);
        size_t start = nl == string_view::npos ? 0 : nl + 1;
        last = chomp(all.substr(start, end - start));
        if (!last.empty()) {
            end = start;
            break;
        }
        if (nl == string_view::npos) {
            end = 0;
            break;
        }
        end = nl;
    }
    if (last.empty() || !directive(last, out.directive))
        return false;
    string_view body = all.substr(0, end);
    while (!body.empty()) {
        size_t nl = body.find('\n');
        string_view l = chomp(body.substr(0, nl));
        body.remove_prefix(nl == string_view::npos ? body.size() : nl + 1);
        size_t tab = l.find('\t');
        string_view value = chomp(l.substr(0, tab));
        // A line without a value offers nothing.
        if (value.empty())
            continue;
        CobraItem it;
        it.value = std::string(value);
        if (tab != string_view::npos)
            it.desc = std::string(l.substr(tab + 1));
        out.items.push_back(std::move(it));
    }
    return true;
}
