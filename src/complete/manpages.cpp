// The names of the manual's pages and the sections they are in, from the
// file names in the section directories (man1, man3 ...) of each
// directory of the manual path, found as the page look-up finds it.
// Only directories are listed, no page is opened, and a directory only
// when it changed since the last time.
#include "complete/complete.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using std::string;
using std::string_view;

constexpr const char *compressions[] = {".gz", ".bz2", ".xz", ".lzma", ".zst", ".lz", ".Z", ".z"};

string_view uncompressed(string_view f)
{
    for (const char *c : compressions) {
        string_view cs(c);
        if (f.size() > cs.size() && f.substr(f.size() - cs.size()) == cs)
            return f.substr(0, f.size() - cs.size());
    }
    return f;
}

struct PageIndex {
    std::vector<string> names;
    std::vector<std::vector<string>> sections;
    std::unordered_map<string, size_t> at;
    void add(string_view name, string_view sect)
    {
        auto [it, fresh] = at.emplace(name, names.size());
        if (fresh) {
            names.emplace_back(name);
            sections.emplace_back();
        }
        std::vector<string> &s = sections[it->second];
        if (std::find(s.begin(), s.end(), sect) == s.end())
            s.emplace_back(sect);
    }
};

// What a directory held when it was last listed: the section directories
// of a manual directory, or the pages (name, section) of a section
// directory.  Listing a section directory of twenty thousand pages takes
// tens of milliseconds, a stat of it microseconds: each is listed again
// only when it changes.
struct Listing {
    int64_t sec = -1, nsec = -1;
    bool exists = false;
    std::vector<std::pair<string, string>> entries;
};
std::unordered_map<string, Listing> listings;

// The listing of dir as it is now; fill makes it from an open directory.
template <class Fill> const Listing &listing(const string &dir, Fill fill)
{
    Listing &l = listings[dir];
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        l = Listing{};
        return l;
    }
    if (l.exists && l.sec == st.st_mtim.tv_sec && l.nsec == st.st_mtim.tv_nsec)
        return l;
    l = Listing{};
    l.sec = st.st_mtim.tv_sec;
    l.nsec = st.st_mtim.tv_nsec;
    if (DIR *d = opendir(dir.c_str())) {
        l.exists = true;
        while (struct dirent *de = readdir(d))
            fill(l, de);
        closedir(d);
    }
    return l;
}

// The section directories of a manual directory, in order, so the first
// holding a page gives its first section.
const Listing &sectiondirs(const string &top)
{
    return listing(top, [](Listing &l, struct dirent *de) {
        string_view n = de->d_name;
        if (n.size() < 4 || n.substr(0, 3) != "man")
            return;
        if (de->d_type != DT_DIR && de->d_type != DT_LNK && de->d_type != DT_UNKNOWN)
            return;
        auto at = std::lower_bound(l.entries.begin(), l.entries.end(), n,
                                   [](const auto &e, string_view v) { return e.first < v; });
        l.entries.emplace(at, string(n), string(n.substr(3)));
    });
}

// The pages of a section directory.  A file belongs to the directory's
// section when its extension begins with the directory's letter: printf.3
// and printf.3posix in man3, not a stray README.
const Listing &sectionpages(const string &dir, char letter)
{
    return listing(dir, [letter](Listing &l, struct dirent *de) {
        string_view f = uncompressed(de->d_name);
        size_t dot = f.rfind('.');
        if (dot == string_view::npos || dot == 0 || dot + 1 == f.size() || f[dot + 1] != letter)
            return;
        l.entries.emplace_back(f.substr(0, dot), f.substr(dot + 1));
    });
}

string plain(const char *m)
{
    int len;
    char *u = unmetafy(dupstring(m), &len);
    return string(u, size_t(len));
}

}  // namespace

// manpages [-M PATH] [SECTION]: PATH as the line spells it.
int compmanpages(Cadata *dat, const std::string &mpfx, char **args)
{
    string manpath, path;
    bool hasmp = plainparam("MANPATH", manpath), haspath = plainparam("PATH", path);
    if (args && args[0] && !strcmp(args[0], "-M") && args[1]) {
        string w;
        hasmp = expandword(args[1], w);
        manpath = plain(w.c_str());
        args += 2;
    }
    string sect = args && args[0] ? plain(args[0]) : "";
    std::vector<string> dirs =
        manpathlist(hasmp ? manpath.c_str() : nullptr, haspath ? path.c_str() : nullptr, mansysconfig());
    string pfx = plain(mpfx.c_str());
    PageIndex ix;
    for (const string &top : dirs)
        for (const auto &[sub, letters] : sectiondirs(top).entries) {
            if (!sect.empty() && letters[0] != sect[0])
                continue;
            for (const auto &[name, ext] : sectionpages(top + "/" + sub, letters[0]).entries)
                if (!name.compare(0, pfx.size(), pfx) && !ext.compare(0, sect.size(), sect))
                    ix.add(name, ext);
        }
    std::vector<string> names, descs;
    for (size_t i = 0; i < ix.names.size(); i++) {
        names.push_back(metafy(ix.names[i].data(), int(ix.names[i].size()), META_HEAPDUP));
        string d;
        for (const string &s : ix.sections[i])
            d += (d.empty() ? "" : " ") + s;
        descs.push_back(metafy(d.data(), int(d.size()), META_HEAPDUP));
    }
    return adddescribed(dat, names, descs);
}
