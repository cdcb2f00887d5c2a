// The hosts a user reaches with the secure shell client, read from its
// files: the Host lines of the user's and the system's configuration
// (following Include), the known-hosts files and /etc/hosts.  Read in C++
// on each Tab: a known-hosts file of thousands of lines is read in well
// under a millisecond, so nothing is cached.
#include "complete/complete.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using std::string;
using std::string_view;

// Includes nested deeper than this are a loop.
constexpr int MAXDEPTH = 16;
// A file larger than this is not a configuration or a host list.
constexpr size_t MAXFILE = 32 << 20;

struct HostList {
    std::vector<string> names;
    std::unordered_set<string> seen;
    string pfx;
    void add(string_view h)
    {
        // Patterns, negations and names with blanks or control bytes are
        // nothing to type.
        if (h.empty() || h.find_first_of("*?!") != string_view::npos)
            return;
        for (unsigned char c : h)
            if (c <= ' ' || c == 0x7f)
                return;
        if (h.substr(0, pfx.size()) != pfx)
            return;
        auto [it, fresh] = seen.emplace(h);
        if (fresh)
            names.push_back(*it);
    }
};


// Each line of a text, without its end.
template <class Fn> void eachline(string_view text, Fn fn)
{
    while (!text.empty()) {
        size_t e = text.find('\n');
        string_view l = text.substr(0, e);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        fn(l);
        if (e == string_view::npos)
            break;
        text.remove_prefix(e + 1);
    }
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of l (taken off it); quotes group blanks.
string_view nextword(string_view &l)
{
    while (!l.empty() && blank(l.front()))
        l.remove_prefix(1);
    if (!l.empty() && l.front() == '"') {
        size_t q = l.find('"', 1);
        string_view w = l.substr(1, q == string_view::npos ? string_view::npos : q - 1);
        l.remove_prefix(q == string_view::npos ? l.size() : q + 1);
        return w;
    }
    size_t e = 0;
    while (e < l.size() && !blank(l[e]))
        e++;
    string_view w = l.substr(0, e);
    l.remove_prefix(e);
    return w;
}

bool samekeyword(string_view a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && !b[i];
}

// A path of an Include line: ~/ is the home directory, a relative path is
// under the directory of the configuration that started the reading.
string includepath(string_view w, const string &home, const string &base)
{
    if (w.substr(0, 2) == "~/")
        return home + string(w.substr(1));
    if (!w.empty() && w.front() == '/')
        return string(w);
    return base + "/" + string(w);
}

void readconfig(const string &path, const string &home, const string &base, int depth, HostList &out);

void readinclude(string_view w, const string &home, const string &base, int depth, HostList &out)
{
    string pat = includepath(w, home, base);
    glob_t g;
    if (glob(pat.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++)
            readconfig(g.gl_pathv[i], home, base, depth + 1, out);
    globfree(&g);
}

void readconfig(const string &path, const string &home, const string &base, int depth, HostList &out)
{
    if (depth > MAXDEPTH)
        return;
    string text = readsmallfile(path.c_str(), MAXFILE);
    eachline(text, [&](string_view l) {
        while (!l.empty() && blank(l.front()))
            l.remove_prefix(1);
        // The keyword, then blanks and perhaps one "=".
        size_t k = 0;
        while (k < l.size() && !blank(l[k]) && l[k] != '=')
            k++;
        string_view key = l.substr(0, k);
        l.remove_prefix(k);
        while (!l.empty() && blank(l.front()))
            l.remove_prefix(1);
        if (!l.empty() && l.front() == '=')
            l.remove_prefix(1);
        bool host = samekeyword(key, "host"), include = samekeyword(key, "include");
        if (!host && !include)
            return;
        for (string_view w = nextword(l); !w.empty() && w.front() != '#'; w = nextword(l)) {
            if (host)
                out.add(w);
            else
                readinclude(w, home, base, depth, out);
        }
    });
}

// Lines of "[@marker] host,host... keytype key": names in clear (hashed
// ones cannot be read back), [host]:port as host.
void readknown(const string &path, HostList &out)
{
    string text = readsmallfile(path.c_str(), MAXFILE);
    eachline(text, [&](string_view l) {
        string_view f = nextword(l);
        if (f.empty() || f.front() == '#')
            return;
        if (f.front() == '@') {
            if (f == "@revoked")
                return;
            f = nextword(l);
        }
        while (!f.empty()) {
            size_t c = f.find(',');
            string_view h = f.substr(0, c);
            f.remove_prefix(c == string_view::npos ? f.size() : c + 1);
            if (h.substr(0, 1) == "|")
                continue;
            if (h.substr(0, 1) == "[") {
                size_t e = h.find(']');
                if (e == string_view::npos)
                    continue;
                h = h.substr(1, e - 1);
            }
            out.add(h);
        }
    });
}

// The names after each address of /etc/hosts.
void readetchosts(HostList &out)
{
    string text = readsmallfile("/etc/hosts", MAXFILE);
    eachline(text, [&](string_view l) {
        l = l.substr(0, l.find('#'));
        nextword(l);
        for (string_view w = nextword(l); !w.empty(); w = nextword(l))
            out.add(w);
    });
}

// A list of the names that begin with the word typed (metafied).
HostList hostsfor(const std::string &pfx)
{
    HostList hl;
    int len;
    char *u = unmetafy(dupstring(pfx.c_str()), &len);
    hl.pfx.assign(u, size_t(len));
    return hl;
}

int addhosts(Cadata *dat, const HostList &hl)
{
    std::vector<string> out;
    out.reserve(hl.names.size());
    for (const string &n : hl.names)
        out.push_back(metafy(const_cast<char *>(n.data()), int(n.size()), META_HEAPDUP));
    return addall(dat, out);
}

}  // namespace

int competchosts(Cadata *dat, const std::string &pfx, char **)
{
    HostList hl = hostsfor(pfx);
    readetchosts(hl);
    return addhosts(dat, hl);
}

// sshhosts [-F CONFIG]: with -F (as the line spells it) that file instead
// of the user's and the system's configuration, as ssh reads it.
int compsshhosts(Cadata *dat, const std::string &pfx, char **args)
{
    HostList hl = hostsfor(pfx);
    string home, config;
    plainparam("HOME", home);
    string dot = home + "/.ssh";
    bool other = args && args[0] && !strcmp(args[0], "-F") && args[1];
    if (other && expandword(args[1], config)) {
        int len;
        char *u = unmetafy(dupstring(config.c_str()), &len);
        readconfig(string(u, size_t(len)), home, dot, 0, hl);
    }
    if (!home.empty()) {
        if (!other)
            readconfig(dot + "/config", home, dot, 0, hl);
        readknown(dot + "/known_hosts", hl);
        readknown(dot + "/known_hosts2", hl);
    }
    if (!other)
        readconfig("/etc/ssh/ssh_config", home, "/etc/ssh", 0, hl);
    readknown("/etc/ssh/ssh_known_hosts", hl);
    readknown("/etc/ssh/ssh_known_hosts2", hl);
    readetchosts(hl);
    return addhosts(dat, hl);
}
