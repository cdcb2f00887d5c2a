// Debian package names for completion, read straight from the package
// manager's files: the installed database (var/lib/dpkg/status) and the
// package lists the last update fetched (var/lib/apt/lists/*_Packages,
// plain, LZ4 or gzip), both under TARN_DPKG_ROOT when that is set.  The
// lists are large (tens of megabytes unpacked), so the names are kept
// in memory and read again only when a file's stamp changes.
#include "complete/complete.h"
#include "params/params.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- text read in pieces, handed on in runs of whole lines ----

struct LineReader {
    std::vector<char> buf;
    size_t len = 0;      // bytes held
    size_t scanned = 0;  // bytes already handed on
    void (*take)(const char *s, const char *e, void *ctx) = nullptr;
    void *ctx = nullptr;

    char *room(size_t n)
    {
        if (len + n > buf.size() && scanned) {
            // Drop what was handed on.
            memmove(buf.data(), buf.data() + scanned, len - scanned);
            len -= scanned;
            scanned = 0;
        }
        if (len + n > buf.size())
            buf.resize(len + n + (len + n) / 2);
        return buf.data() + len;
    }
    void grew(size_t n)
    {
        len += n;
        const char *b = buf.data();
        const void *nl = memrchr(b + scanned, '\n', len - scanned);
        if (!nl)
            return;
        size_t upto = size_t(static_cast<const char *>(nl) - b) + 1;
        take(b + scanned, b + upto, ctx);
        scanned = upto;
    }
    // The last line may lack its newline.
    void finish()
    {
        if (scanned < len) {
            room(1)[0] = '\n';
            grew(1);
        }
    }
};

// ---- reading a file of any of the three forms ----

enum ListForm { FORM_PLAIN, FORM_LZ4, FORM_GZIP };

bool readplain(int fd, LineReader &r)
{
    for (;;) {
        ssize_t got = read(fd, r.room(1 << 16), 1 << 16);
        if (got < 0)
            return false;
        if (!got)
            return true;
        r.grew(size_t(got));
    }
}

bool readgzip(int fd, LineReader &r)
{
    gzFile gz = gzdopen(fd, "rb");
    if (!gz)
        return false;
    gzbuffer(gz, 1 << 16);
    bool ok = true;
    for (;;) {
        int got = gzread(gz, r.room(1 << 16), 1 << 16);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        r.grew(size_t(got));
    }
    gzclose(gz);
    return ok;
}

// The unpacked text is handed on whole; a list cut short gives the names
// before the cut.
bool readlz4(int fd, LineReader &r)
{
    struct stat st;
    if (fstat(fd, &st) || !S_ISREG(st.st_mode))
        return false;
    if (!st.st_size)
        return true;
    void *map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return false;
    std::string text;
    bool ok = lz4decode(static_cast<const char *>(map), size_t(st.st_size), text, size_t(1) << 30);
    munmap(map, size_t(st.st_size));
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    if (!text.empty())
        r.take(text.data(), text.data() + text.size(), r.ctx);
    return ok;
}

// The file's lines handed to r in runs; what was read before a fault is
// handed on too.
bool readlines(const std::string &path, ListForm form, LineReader &r)
{
    // Not blocking on a FIFO someone left in place of a list.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    bool ok;
    switch (form) {
    case FORM_GZIP:
        ok = readgzip(fd, r);  // closes fd
        break;
    case FORM_LZ4:
        ok = readlz4(fd, r);
        close(fd);
        break;
    default:
        ok = readplain(fd, r);
        close(fd);
        break;
    }
    r.finish();
    return ok;
}

// ---- package names ----

// Debian's rule for a package name: lower-case letters, digits and + - .,
// starting with a letter or digit, at least two long.  Anything else in a
// file is not offered.
bool goodname(const char *s, size_t n)
{
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (n < 2 || n > 200 || !alnum(*s))
        return false;
    return std::all_of(s, s + n, [&](char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; });
}

// The value of a field whose text starts at s, to the line's end (e ends
// a line), without trailing blanks.
size_t fieldlen(const char *s, const char *e)
{
    const char *nl = static_cast<const char *>(memchr(s, '\n', size_t(e - s)));
    size_t n = size_t((nl ? nl : e) - s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r'))
        n--;
    return n;
}

// The "Package:" lines of a run of whole lines of a list.
void takepackages(const char *s, const char *e, void *ctx)
{
    auto *out = static_cast<std::vector<std::string> *>(ctx);
    static constexpr char key[] = "\nPackage: ";
    constexpr size_t klen = sizeof key - 1;
    auto one = [&](const char *v) {
        size_t n = fieldlen(v, e);
        if (goodname(v, n))
            out->emplace_back(v, n);
    };
    if (size_t(e - s) > klen - 1 && !memcmp(s, key + 1, klen - 1))
        one(s + klen - 1);
    const char *p = s;
    while (const void *q = memmem(p, size_t(e - p), key, klen)) {
        p = static_cast<const char *>(q) + klen;
        one(p);
    }
}

void sortunique(std::vector<std::string> &v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A file as it was when it was read.
struct Stamp {
    std::string path;
    int64_t sec, nsec, size, ino;
    bool operator==(const Stamp &) const = default;
};

bool stampof(const std::string &path, Stamp &st)
{
    struct stat sb;
    if (stat(path.c_str(), &sb))
        return false;
    st = {path, sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec, sb.st_size, int64_t(sb.st_ino)};
    return true;
}

// ---- the package lists ----

struct ListFile {
    std::string path;
    ListForm form;
};

bool endswith(const std::string &s, const char *suf)
{
    size_t n = strlen(suf);
    return s.size() >= n && !s.compare(s.size() - n, n, suf);
}

// The binary package lists of the lists directory, in the forms this
// reader knows (others, such as xz, are passed over).
std::vector<ListFile> listfiles(const std::string &dir)
{
    std::vector<ListFile> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *de = readdir(d)) {
        std::string n = de->d_name;
        if (n[0] == '.')
            continue;
        ListForm form;
        if (endswith(n, "_Packages"))
            form = FORM_PLAIN;
        else if (endswith(n, "_Packages.lz4"))
            form = FORM_LZ4;
        else if (endswith(n, "_Packages.gz"))
            form = FORM_GZIP;
        else
            continue;
        out.push_back({dir + "/" + n, form});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const ListFile &a, const ListFile &b) { return a.path < b.path; });
    return out;
}

struct ListCache {
    std::vector<Stamp> files;  // as read, in path order
    std::vector<std::string> names;
    bool valid;
};

// The names as the user's cache keeps them between shells: a header, the
// stamps of the lists they were read from, then one name a line.
constexpr const char NAMESHEAD[] = "tarn package names 1\n";

std::string namesfile(const std::string &root)
{
    std::string xdg, home;
    bool hx = plainparam("XDG_CACHE_HOME", xdg), hh = plainparam("HOME", home);
    std::string dir = mancachedir(hx ? xdg.c_str() : nullptr, hh ? home.c_str() : nullptr);
    if (dir.empty())
        return "";
    char tag[24];
    snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(root));
    return dir + "/packages-" + tag;
}

bool loadnames(const std::string &fn, const std::vector<Stamp> &stamps, std::vector<std::string> &names)
{
    std::string text;
    if (fn.empty() || !usercacheread(fn, text) || text.compare(0, strlen(NAMESHEAD), NAMESHEAD))
        return false;
    size_t p = strlen(NAMESHEAD);
    std::vector<Stamp> had;
    while (p < text.size() && text[p] == 'F') {
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            return false;
        Stamp st;
        char path[4096];
        long long sec, nsec, size, ino;
        std::string line = text.substr(p, e - p);
        if (sscanf(line.c_str(), "F\t%4095[^\t]\t%lld\t%lld\t%lld\t%lld", path, &sec, &nsec, &size, &ino) != 5)
            return false;
        st = {path, sec, nsec, size, ino};
        had.push_back(st);
        p = e + 1;
    }
    if (had != stamps)
        return false;
    names.clear();
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        if (e > p)
            names.emplace_back(text, p, e - p);
        p = e + 1;
    }
    return true;
}

void savenames(const std::string &fn, const std::vector<Stamp> &stamps, const std::vector<std::string> &names)
{
    if (fn.empty())
        return;
    std::string text = NAMESHEAD;
    for (const Stamp &st : stamps) {
        if (st.path.find_first_of("\t\n") != std::string::npos)
            return;
        char nums[96];
        snprintf(nums, sizeof nums, "\t%lld\t%lld\t%lld\t%lld\n", (long long)st.sec, (long long)st.nsec,
                 (long long)st.size, (long long)st.ino);
        text += "F\t" + st.path + nums;
    }
    for (const std::string &n : names)
        text += n + "\n";
    (void)usercachewrite(fn.substr(0, fn.rfind('/')), fn, text);
}

const std::vector<std::string> &listnames(const std::string &root)
{
    std::vector<ListFile> lf = listfiles(root + "/var/lib/apt/lists");
    std::vector<Stamp> stamps;
    for (const ListFile &f : lf) {
        Stamp st;
        if (stampof(f.path, st))
            stamps.push_back(st);
    }
    // Made at the first use, so a shell that never asks costs nothing.
    static ListCache listcache;
    if (listcache.valid && stamps == listcache.files)
        return listcache.names;
    // Unpacking the lists takes a few hundred milliseconds: a new shell
    // takes the names another one kept, while the lists are unchanged.
    std::string fn = namesfile(root);
    std::vector<std::string> names;
    if (!loadnames(fn, stamps, names)) {
        names.reserve(1 << 16);
        for (const ListFile &f : lf) {
            LineReader r;
            r.take = takepackages;
            r.ctx = &names;
            (void)readlines(f.path, f.form, r);
        }
        sortunique(names);
        savenames(fn, stamps, names);
    }
    names.shrink_to_fit();
    listcache = {std::move(stamps), std::move(names), true};
    return listcache.names;
}

// ---- the installed database ----

struct StatusCache {
    Stamp file;
    std::vector<std::string> installed;  // unpacked or further
    std::vector<std::string> known;      // also those with only configuration files left
    bool valid;
};

struct StatusReading {
    std::string name, state;
    std::vector<std::string> *installed, *known;
};

void endstanza(StatusReading &st)
{
    if (!st.name.empty() && !st.state.empty() && st.state != "not-installed") {
        st.known->push_back(st.name);
        if (st.state != "config-files")
            st.installed->push_back(st.name);
    }
    st.name.clear();
    st.state.clear();
}

// Stanzas of "Package:" and "Status: WANT FLAG STATE" lines.
void takestatus(const char *s, const char *e, void *ctx)
{
    auto *st = static_cast<StatusReading *>(ctx);
    while (s < e) {
        const char *nl = static_cast<const char *>(memchr(s, '\n', size_t(e - s)));
        const char *le = nl ? nl : e;
        size_t n = size_t(le - s);
        if (!n || (n == 1 && *s == '\r')) {
            endstanza(*st);
        } else if (n > 9 && !memcmp(s, "Package: ", 9)) {
            size_t vn = fieldlen(s + 9, le);
            st->name = goodname(s + 9, vn) ? std::string(s + 9, vn) : "";
        } else if (n > 8 && !memcmp(s, "Status: ", 8)) {
            std::string v(s + 8, fieldlen(s + 8, le));
            size_t sp = v.rfind(' ');
            st->state = sp == std::string::npos ? "" : v.substr(sp + 1);
        }
        s = le + 1;
    }
}

const StatusCache &statusnames(const std::string &root)
{
    std::string path = root + "/var/lib/dpkg/status";
    Stamp stamp;
    if (!stampof(path, stamp))
        stamp = {path, -1, -1, -1, -1};
    static StatusCache statuscache;
    if (statuscache.valid && stamp == statuscache.file)
        return statuscache;
    StatusCache c{stamp, {}, {}, true};
    StatusReading st{{}, {}, &c.installed, &c.known};
    LineReader r;
    r.take = takestatus;
    r.ctx = &st;
    (void)readlines(path, FORM_PLAIN, r);
    endstanza(st);
    sortunique(c.installed);
    sortunique(c.known);
    statuscache = std::move(c);
    return statuscache;
}

// The names of a sorted list that begin with pfx.
std::pair<const std::string *, const std::string *> withprefix(const std::vector<std::string> &from,
                                                               const std::string &pfx)
{
    const std::string *b = from.data(), *e = b + from.size();
    b = std::lower_bound(b, e, pfx);
    const std::string *end = b;
    while (end != e && !end->compare(0, pfx.size(), pfx))
        end++;
    return {b, end};
}

}  // namespace

// debpackages [installed|known|all]: installed (unpacked or configured),
// known to the database (also those with configuration files left), or
// every package of the lists and the database (the default).
int compdebpackages(Cadata *dat, const std::string &pfx, char **args)
{
    const char *which = args && *args ? *args : "all";
    const char *r = getsparam("TARN_DPKG_ROOT");
    std::string root = r ? unmeta(r) : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    const StatusCache &sc = statusnames(root);
    auto [a, ae] = withprefix(!strcmp(which, "installed") ? sc.installed : sc.known, pfx);
    std::pair<const std::string *, const std::string *> lists{nullptr, nullptr};
    if (strcmp(which, "installed") && strcmp(which, "known"))
        lists = withprefix(listnames(root), pfx);
    auto [b, be] = lists;
    // Both are sorted: merged, each name once (packages installed from
    // elsewhere are in no list).
    std::vector<char *> argv;
    argv.reserve(size_t(ae - a) + size_t(be - b) + 1);
    while (a != ae || b != be) {
        const std::string *n;
        if (b == be || (a != ae && *a < *b))
            n = a++;
        else if (a == ae || *b < *a)
            n = b++;
        else
            n = (b++, a++);
        argv.push_back(dupstring(n->c_str()));
    }
    argv.push_back(nullptr);
    Cadata d = *dat;
    d.aflags |= CAF_MATCH;
    return addmatches(&d, argv.data());
}
