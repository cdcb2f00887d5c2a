// Python distributions installed in site directories, for completing the
// package installer's arguments without running it: each *.dist-info or
// *.egg-info entry's metadata gives the name and a summary.
#include "complete/complete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The metadata's header, which ends at the first blank line; the long
// description after it is not read.
std::string metaheader(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return text;
    struct stat st;
    if (!fstat(fd, &st) && S_ISREG(st.st_mode)) {
        char buf[16384];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.assign(buf, size_t(n));
    }
    close(fd);
    if (size_t e = text.find("\n\n"); e != std::string::npos)
        text.resize(e + 1);
    return text;
}

std::string field(const std::string &hdr, const char *key)
{
    size_t klen = strlen(key);
    for (size_t p = 0; p < hdr.size();) {
        size_t e = hdr.find('\n', p);
        if (e == std::string::npos)
            e = hdr.size();
        if (e - p > klen && !hdr.compare(p, klen, key)) {
            std::string v = hdr.substr(p + klen, e - p - klen);
            size_t b = v.find_first_not_of(" \t");
            v = b == std::string::npos ? "" : v.substr(b);
            while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
                v.pop_back();
            return v;
        }
        p = e + 1;
    }
    return "";
}

// The name as the installer compares names: lower case, runs of - _ .
// as one -.
std::string normalized(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (out.empty() || out.back() != '-')
                out += '-';
        } else {
            out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
    }
    return out;
}

bool endswith(const std::string &s, const char *suf)
{
    size_t n = strlen(suf);
    return s.size() >= n && !s.compare(s.size() - n, n, suf);
}

// A name the installer could have written: letters, digits, - _ . only.
bool goodname(const std::string &n)
{
    auto ok = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    };
    return !n.empty() && n.size() < 200 && std::all_of(n.begin(), n.end(), ok);
}

struct Dist {
    std::string name, key, desc;
};

void scandir(const std::string &dir, std::vector<Dist> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *de = readdir(d)) {
        std::string n = de->d_name;
        bool dist = endswith(n, ".dist-info"), egg = endswith(n, ".egg-info");
        if (n[0] == '.' || (!dist && !egg))
            continue;
        std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st))
            continue;
        // An egg's metadata may be the entry itself.
        std::string meta = S_ISDIR(st.st_mode) ? path + (dist ? "/METADATA" : "/PKG-INFO") : path;
        std::string hdr = metaheader(meta);
        std::string name = field(hdr, "Name:");
        if (!goodname(name))
            name = n.substr(0, n.find('-') < n.rfind('.') ? n.find('-') : n.rfind('.'));
        if (!goodname(name))
            continue;
        std::string version = field(hdr, "Version:"), summary = field(hdr, "Summary:");
        if (summary == "UNKNOWN")
            summary.clear();
        std::string desc = version;
        if (!summary.empty())
            desc += (desc.empty() ? "" : "  ") + summary;
        out.push_back({name, normalized(name), desc});
    }
    closedir(d);
}

}  // namespace

// pydists DIR...: the distributions installed in the site directories, the
// first directory's winning where a name is in several.
int comppydists(Cadata *dat, const std::string &pfx, char **args)
{
    std::vector<Dist> all;
    for (char **a = args; a && *a; a++)
        scandir(unmeta(*a), all);
    std::vector<std::string> words, descs, seen;
    for (const Dist &d : all) {
        if (d.name.compare(0, pfx.size(), pfx) || std::find(seen.begin(), seen.end(), d.key) != seen.end())
            continue;
        seen.push_back(d.key);
        words.push_back(d.name);
        descs.push_back(metafy(const_cast<char *>(d.desc.c_str()), -1, META_HEAPDUP));
    }
    return adddescribed(dat, words, descs);
}
