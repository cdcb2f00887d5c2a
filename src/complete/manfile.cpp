// Finding a command's manual page, reading it, and the per-user cache of
// the options parsed from it.  The look-up follows what the manual's own
// `-w` shows: MANPATH, whose empty elements stand for the default path;
// the default path made from PATH and the manual's configuration file;
// sections 1 then 8, each over every directory in turn.
#include "complete/complete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

using std::string;
using std::string_view;

// Follows symbolic links, so a link to a directory counts; a path that does not exist or cannot be
// checked is false.
bool isdir(const string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isreg(const string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps first-seen order, so in a search path the earlier of two equal directories wins; the scan
// is linear, which the short manual path lists allow.
void addonce(std::vector<string> &v, const string &s)
{
    if (std::find(v.begin(), v.end(), s) == v.end())
        v.push_back(s);
}

// The elements of a colon-separated list, empty ones included.
template <class Fn> void eachelement(const char *list, Fn fn)
{
    // Each colon ends one element, and the text after the last colon is one more: "a::b" yields
    // "a", "", "b", and an empty list yields a single empty element, which MANPATH handling reads
    // as the default path.
    const char *p = list;
    while (true) {
        const char *c = strchr(p, ':');
        fn(string_view(p, c ? size_t(c - p) : strlen(p)));
        if (!c)
            return;
        p = c + 1;
    }
}

constexpr const char *sections[] = {"1", "8"};

// Pages whose file name has more after the section ("openssl.1ssl.gz"),
// by command name, for one manual section directory.  Only asked when no
// directory has the plain name, yet that is every command without a page;
// and a section directory may hold twenty thousand pages, whose listing
// takes tens of milliseconds: so the index is kept in memory and in the
// cache, and made again only when the directory changes.
struct ExtIndex {
    // The section directory's modification time when the index was made; -1 means none yet, so the
    // first look always builds one.
    int64_t sec = -1, nsec = -1;
    std::unordered_map<string, string> pages;
};
// Keyed by section directory path; extindex hands out references into it, which stay valid as
// other directories are added because an unordered_map never moves its elements.
std::unordered_map<string, ExtIndex> extindexes;

constexpr char INDEXHEAD[] = "tarn manual directory index 1\n";

string hexhash(const string &s)
{
    // A byte-wise xor-then-multiply hash; snprintf pads it to exactly 16 lowercase hex digits, so
    // every cache name has a fixed length whatever the path holds.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

void fields(string_view l, std::vector<string_view> &out);
bool parsenum(string_view s, int64_t &v);
bool readcache(const string &fn, string &text);
bool cachewrite(const string &cachedir, const string &fn, const string &text);

string indexfile(const string &cachedir, const string &mandir)
{
    return cachedir + "/manopts/dir-" + hexhash(mandir);
}

// The file holds a header line, one "d" line with the directory's mtime and path, "p" lines
// mapping a command to a file name, and an "end" line with the page count; anything else, or a
// missing end, rejects the whole file.
bool loadindex(const string &cachedir, const string &mandir, ExtIndex &ix)
{
    string text;
    if (cachedir.empty() || !readcache(indexfile(cachedir, mandir), text))
        return false;
    string_view all(text);
    size_t hl = sizeof INDEXHEAD - 1;
    if (all.substr(0, hl) != INDEXHEAD)
        return false;
    all.remove_prefix(hl);
    std::vector<string_view> fl;
    bool head = false;
    while (!all.empty()) {
        size_t e = all.find('\n');
        if (e == string_view::npos)
            return false;
        fields(all.substr(0, e), fl);
        all.remove_prefix(e + 1);
        int64_t a, b;
        // ix.sec and ix.nsec already hold the directory's current mtime, set by extindex before
        // this call, so an index written for an older listing is refused here.
        if (!head && fl[0] == "d" && fl.size() == 4 && parsenum(fl[1], a) && parsenum(fl[2], b) && fl[3] == mandir) {
            if (a != ix.sec || b != ix.nsec)
                return false;
            head = true;
        } else if (head && fl[0] == "p" && fl.size() == 3 && !fl[1].empty() && !fl[2].empty()) {
            ix.pages[string(fl[1])] = string(fl[2]);
        } else if (head && fl[0] == "end" && fl.size() == 2 && parsenum(fl[1], a)) {
            // The end line must be the last one and its count must match: a file cut short by
            // another writer, or with extra lines, is not used.
            return all.empty() && a == int64_t(ix.pages.size());
        } else {
            return false;
        }
    }
    return false;
}

void saveindex(const string &cachedir, const string &mandir, const ExtIndex &ix)
{
    // Such a character would break the tab and newline framing; rather than write an index
    // loadindex would reject, none is written.
    if (cachedir.empty() || mandir.find_first_of("\t\n\r") != string::npos)
        return;
    string s = INDEXHEAD;
    char num[64];
    snprintf(num, sizeof num, "d\t%lld\t%lld\t", static_cast<long long>(ix.sec), static_cast<long long>(ix.nsec));
    s += num;
    s += mandir;
    s += '\n';
    size_t n = 0;
    for (const auto &p : ix.pages) {
        // Skipped pages are left out of n as well, so the end count still matches the lines
        // loadindex will read.
        if (p.first.find_first_of("\t\n\r") != string::npos || p.second.find_first_of("\t\n\r") != string::npos)
            continue;
        s += "p\t" + p.first + "\t" + p.second + "\n";
        n++;
    }
    snprintf(num, sizeof num, "end\t%zu\n", n);
    s += num;
    cachewrite(cachedir, indexfile(cachedir, mandir), s);
}

const ExtIndex &extindex(const string &mandir, const char *sect, const string &cachedir)
{
    ExtIndex &ix = extindexes[mandir];
    struct stat st;
    // A vanished directory drops its pages and resets the time to -1, so if it appears again its
    // first look rebuilds the index.
    if (stat(mandir.c_str(), &st) != 0) {
        ix.pages.clear();
        ix.sec = ix.nsec = -1;
        return ix;
    }
    if (ix.sec == st.st_mtim.tv_sec && ix.nsec == st.st_mtim.tv_nsec)
        return ix;
    ix.sec = st.st_mtim.tv_sec;
    ix.nsec = st.st_mtim.tv_nsec;
    ix.pages.clear();
    // A failed load may have filled some pages before it stopped, so they are cleared again before
    // the directory is listed.
    if (loadindex(cachedir, mandir, ix))
        return ix;
    ix.pages.clear();
    DIR *d = opendir(mandir.c_str());
    if (!d)
        return ix;
    size_t sl = strlen(sect);
    while (dirent *de = readdir(d)) {
        string_view f(de->d_name);
        // Example with section "1": "openssl.1ssl.gz" becomes "openssl.1ssl", whose extension
        // "1ssl" is longer than "1" and starts with it, giving the name "openssl"; "ls.1" is
        // skipped because its extension is the bare section, which manfind's first pass already
        // covers.
        if (f.size() > 3 && f.substr(f.size() - 3) == ".gz")
            f.remove_suffix(3);
        size_t dot = f.rfind('.');
        // A leading dot would give an empty command name.
        if (dot == string_view::npos || dot == 0)
            continue;
        // Compressions this reader cannot undo are left out here.
        string_view ext = f.substr(dot + 1);
        if (ext.size() <= sl || ext.compare(0, sl, sect) != 0)
            continue;
        string name(f.substr(0, dot));
        auto it = ix.pages.find(name);
        // When several files share a command name, the one whose file name sorts first is kept, so
        // the choice does not depend on readdir order.
        if (it == ix.pages.end() || it->second > de->d_name)
            ix.pages[name] = de->d_name;
    }
    closedir(d);
    saveindex(cachedir, mandir, ix);
    return ix;
}

// A cache file's name: a hash of the page's path (the file holds the
// path itself, so a collision is only a miss).
string cachefile(const string &cachedir, const string &page) { return cachedir + "/manopts/" + hexhash(page); }

// The first line of a cache file: its format and what the parser makes
// of a page.  Raise the number when either changes, and every file an
// older shell wrote is read as stale.
constexpr char CACHEHEAD[] = "tarn manual page options 1\n";
// A cache file larger than this is not one of ours.
constexpr off_t MAXCACHE = 4 << 20;
// Nor is a page larger than this, decompressed.
constexpr size_t MAXPAGE = 16 << 20;

// Exceeding max fails the read instead of truncating it, so callers never parse part of a file;
// EINTR is retried.
bool readall(int fd, string &out, size_t max)
{
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.size() + size_t(n) > max)
            return false;
        out.append(buf, size_t(n));
    }
}

bool writeall(int fd, const string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is treated as failure so the loop cannot spin forever.
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

// One file of a page, plain or gzip-compressed.  Opened without blocking
// and read only when it is a regular file: a manual directory may hold
// anything.
bool readpage(const string &path, string &text, ManFile &f)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The recorded size and mtime are those of the file on disk, compressed or not; mancacheload
    // compares them against stat of the same path later.
    f.path = path;
    f.sec = st.st_mtim.tv_sec;
    f.nsec = st.st_mtim.tv_nsec;
    f.size = st.st_size;
    // zlib's gzread passes data that is not gzip through unchanged, so one path reads both plain
    // and .gz pages; gzclose also closes fd.
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) {
        close(fd);
        return false;
    }
    gzbuffer(gz, 65536);
    text.clear();
    char buf[65536];
    bool ok = true;
    while (true) {
        int n = gzread(gz, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (text.size() + size_t(n) > MAXPAGE) {
            ok = false;
            break;
        }
        text.append(buf, size_t(n));
    }
    gzclose(gz);
    return ok;
}

// The target of a page that is only a .so request, or "".
string sotarget(const string &text)
{
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == string::npos)
            e = text.size();
        string_view l(text.data() + p, e - p);
        p = e + 1;
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r'))
            l.remove_suffix(1);
        // Blank lines and roff comment lines may come before the request; the first other line
        // decides, and anything but .so means the page has real content.
        if (l.empty() || l.substr(0, 3) == ".\\\"" || l.substr(0, 3) == "'\\\"")
            continue;
        if (l.substr(0, 4) != ".so " && l.substr(0, 4) != ".so\t")
            return {};
        l.remove_prefix(4);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        return string(l);
    }
    return {};
}

string parentdir(const string &p)
{
    size_t s = p.rfind('/');
    if (s == string::npos)
        return ".";
    // Example: "/usr/share/man/man1/ls.1" gives "/usr/share/man/man1"; "/x" gives "/", and a name
    // with no slash gives ".".
    return s ? p.substr(0, s) : "/";
}

bool parsenum(string_view s, int64_t &v)
{
    bool neg = !s.empty() && s[0] == '-';
    if (neg)
        s.remove_prefix(1);
    // At most 18 digits keeps v below 10^18, so the loop cannot overflow int64; a lone "-" or an
    // empty field fails.
    if (s.empty() || s.size() > 18)
        return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (neg)
        v = -v;
    return true;
}

// The fields of a line split at tabs.
void fields(string_view l, std::vector<string_view> &out)
{
    // Always yields at least one field, so callers may read out[0] without checking; an empty line
    // gives one empty field.
    out.clear();
    while (true) {
        size_t t = l.find('\t');
        out.push_back(l.substr(0, t));
        if (t == string_view::npos)
            return;
        l.remove_prefix(t + 1);
    }
}

void putclean(string &out, const string &s)
{
    // Tabs and newlines would split fields or lines in the cache format, so both become blanks.
    for (char c : s)
        out += c == '\t' || c == '\n' ? ' ' : c;
}

// A spelling's argument in a cache file: one letter before its name.
constexpr struct {
    char code;
    ManArg arg;
    char sep;
} namecodes[] = {
    {'n', MANARG_NONE, 0},       {'e', MANARG_REQUIRED, '='}, {'s', MANARG_REQUIRED, ' '},
    {'a', MANARG_REQUIRED, 0},   {'E', MANARG_OPTIONAL, '='}, {'S', MANARG_OPTIONAL, ' '},
    {'A', MANARG_OPTIONAL, 0},
};

char namecode(const ManName &n)
{
    // For an option without an argument the separator is not compared; an unlisted combination
    // falls back to 'n', so it is written as taking no argument.
    for (const auto &c : namecodes)
        if (c.arg == n.arg && (n.arg == MANARG_NONE || c.sep == n.sep))
            return c.code;
    return 'n';
}

bool codename(char code, ManName &n)
{
    for (const auto &c : namecodes)
        if (c.code == code) {
            n.arg = c.arg;
            n.sep = c.sep;
            return true;
        }
    return false;
}

bool makedir(const string &d)
{
    // An existing entry counts as success, so repeated saves do not fail on directories made
    // earlier.
    return mkdir(d.c_str(), 0700) == 0 || errno == EEXIST;
}

// A cache file's text.  Only a file of our own: another user's could say
// anything.
bool readcache(const string &fn, string &text)
{
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO in
    // that place from hanging the open; the fstat checks then decide.
    int fd = open(fn.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size <= MAXCACHE &&
              readall(fd, text, MAXCACHE);
    close(fd);
    return ok;
}

// Write a cache file, creating the directories (0700) as needed.  It is
// written whole under another name, then renamed over the old one: a shell
// reading it meanwhile sees the old file or the new, never half of one.
bool cachewrite(const string &cachedir, const string &fn, const string &text)
{
    // Only one level above cachedir is made: for "$HOME/.cache/tarn" that is ".cache", then
    // "tarn", then "manopts"; a deeper missing parent makes the save fail.
    if (!makedir(parentdir(cachedir)) || !makedir(cachedir) || !makedir(cachedir + "/manopts"))
        return false;
    string tmp = fn + ".XXXXXX";
    // The temporary name sits beside the target, so the rename stays within one filesystem and
    // replaces the file in one step.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeall(fd, text);
    // close is called even when the write failed, and an error from close also fails the save,
    // since data may not have reached the file.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), fn.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

}  // namespace

// ---- finding the page ----

ManConfig manconfigparse(const char *text, size_t len)
{
    ManConfig cf;
    string_view all(text, len);
    while (!all.empty()) {
        size_t e = all.find('\n');
        string_view l = all.substr(0, e);
        all.remove_prefix(e == string_view::npos ? all.size() : e + 1);
        // A '#' anywhere starts a comment; the rest of the line is then split at blanks, tabs and
        // carriage returns.
        size_t h = l.find('#');
        if (h != string_view::npos)
            l = l.substr(0, h);
        std::vector<string_view> w;
        while (true) {
            size_t s = l.find_first_not_of(" \t\r");
            if (s == string_view::npos)
                break;
            l.remove_prefix(s);
            size_t t = l.find_first_of(" \t\r");
            w.push_back(l.substr(0, t));
            if (t == string_view::npos)
                break;
            l.remove_prefix(t);
        }
        // Only these two directives are used, and only with exactly the expected number of words;
        // other lines are ignored.
        if (w.size() == 2 && w[0] == "MANDATORY_MANPATH")
            cf.mandatory.emplace_back(w[1]);
        else if (w.size() == 3 && w[0] == "MANPATH_MAP")
            cf.map.emplace_back(string(w[1]), string(w[2]));
    }
    return cf;
}

const ManConfig &mansysconfig()
{
    static ManConfig cf;
    static bool done;
    if (done)
        return cf;
    // Set before reading, so the file is read at most once per process; when it cannot be read,
    // the built-in defaults below stand in for the whole run.
    done = true;
    string text;
    int fd = open("/etc/manpath.config", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readall(fd, text, 1 << 20)) {
        cf = manconfigparse(text.data(), text.size());
    } else {
        cf.mandatory = {"/usr/man", "/usr/share/man", "/usr/local/share/man"};
        for (const char *b : {"/bin", "/usr/bin", "/sbin", "/usr/sbin"})
            cf.map.emplace_back(b, "/usr/share/man");
        for (const char *b : {"/usr/local/bin", "/usr/local/sbin"}) {
            cf.map.emplace_back(b, "/usr/local/man");
            cf.map.emplace_back(b, "/usr/local/share/man");
        }
    }
    if (fd >= 0)
        close(fd);
    return cf;
}

std::vector<std::string> mandefaultpath(const char *path, const ManConfig &cf)
{
    std::vector<string> dirs;
    if (path)
        eachelement(path, [&](string_view el) {
            // Relative PATH elements are ignored: the manual directories they would give change
            // with the working directory.
            if (el.empty() || el[0] != '/')
                return;
            string d(el);
            bool mapped = false;
            for (const auto &m : cf.map)
                if (m.first == d) {
                    mapped = true;
                    if (isdir(m.second))
                        addonce(dirs, m.second);
                }
            // A directory with a mapping uses only its mapped manual directories, even when none
            // of them exists.
            if (mapped)
                return;
            // Example: "/opt/x/bin" tries "/opt/x/man", "/opt/x/bin/man", "/opt/x/share/man" and
            // "/opt/x/bin/share/man"; for "/bin" the parent "/" is emptied, giving "/man" rather
            // than "//man".
            string up = parentdir(d);
            if (up == "/")
                up.clear();
            for (const string &c : {up + "/man", d + "/man", up + "/share/man", d + "/share/man"})
                if (isdir(c))
                    addonce(dirs, c);
        });
    // Mandatory directories come after everything found from PATH.
    for (const string &m : cf.mandatory)
        if (isdir(m))
            addonce(dirs, m);
    return dirs;
}

std::vector<std::string> manpathlist(const char *manpath, const char *path, const ManConfig &cf)
{
    if (!manpath || !*manpath)
        return mandefaultpath(path, cf);
    std::vector<string> dirs, def;
    bool havedef = false;
    eachelement(manpath, [&](string_view el) {
        // Example: MANPATH ":/opt/man" gives the default directories first, then "/opt/man"; the
        // default path is worked out at most once however many empty elements there are.
        if (!el.empty()) {
            addonce(dirs, string(el));
            return;
        }
        if (!havedef) {
            def = mandefaultpath(path, cf);
            havedef = true;
        }
        for (const string &d : def)
            addonce(dirs, d);
    });
    return dirs;
}

std::string manfind(const char *cmd, const std::vector<std::string> &dirs, const std::string &cachedir)
{
    // Rejecting names with a slash or a leading dot keeps the command from naming a path outside
    // the manual directories, such as "..".
    if (!*cmd || strchr(cmd, '/') || cmd[0] == '.')
        return {};
    // Sections are the outer loop, so a section 1 page in a later directory is found before a
    // section 8 page in an earlier one.
    for (const char *sect : sections)
        for (const string &d : dirs) {
            string p = d + "/man" + sect + "/" + cmd + "." + sect;
            if (isreg(p))
                return p;
            p += ".gz";
            if (isreg(p))
                return p;
        }
    // The indexed names are tried only after every plain name failed, since building an index
    // means listing a whole directory.
    for (const char *sect : sections)
        for (const string &d : dirs) {
            string md = d + "/man" + sect;
            const ExtIndex &ix = extindex(md, sect, cachedir);
            auto it = ix.pages.find(cmd);
            if (it != ix.pages.end()) {
                string p = md + "/" + it->second;
                if (isreg(p))
                    return p;
            }
        }
    return {};
}

// ---- reading ----

bool manread(const std::string &path, std::string &text, std::vector<ManFile> &files)
{
    files.clear();
    string cur = path;
    // A page's directory is man<section> under the manual directory, which
    // .so names are relative to.
    string root = parentdir(parentdir(path));
    // Each .so hop is recorded in files so the cache can check every file the options came from; a
    // chain longer than eight hops fails, which also stops a loop of pages naming each other.
    for (int depth = 0; depth < 8; depth++) {
        ManFile f;
        if (!readpage(cur, text, f))
            return false;
        files.push_back(std::move(f));
        string so = sotarget(text);
        if (so.empty())
            return true;
        // Relative targets resolve against the first page's manual directory, not against the
        // directory of the page that named them.
        string next = so[0] == '/' ? so : root + "/" + so;
        if (!isreg(next) && isreg(next + ".gz"))
            next += ".gz";
        cur = next;
    }
    return false;
}

// ---- the cache ----

std::string mancachedir(const char *xdgcache, const char *home)
{
    // Only absolute values are used; an empty result means no cache, and every cache function
    // checks for that first.
    if (xdgcache && xdgcache[0] == '/')
        return string(xdgcache) + "/tarn";
    // A home of "/" gives "/.cache/tarn" instead of "//.cache/tarn".
    if (home && home[0] == '/')
        return string(home) + (home[1] ? "/.cache/tarn" : ".cache/tarn");
    return {};
}

// Lines are "f sec nsec size path" for each page file in .so order, then "o argname desc" with one
// field per spelling (a code letter and the name), then "end" with the option count.
std::string mancacheformat(const std::vector<ManFile> &files, const std::vector<ManOpt> &opts)
{
    string s = CACHEHEAD;
    char num[80];
    for (const ManFile &f : files) {
        snprintf(num, sizeof num, "f\t%lld\t%lld\t%lld\t", static_cast<long long>(f.sec),
                 static_cast<long long>(f.nsec), static_cast<long long>(f.size));
        s += num;
        putclean(s, f.path);
        s += '\n';
    }
    for (const ManOpt &o : opts) {
        s += "o\t";
        putclean(s, o.argname);
        s += '\t';
        putclean(s, o.desc);
        for (const ManName &n : o.names) {
            s += '\t';
            s += namecode(n);
            putclean(s, n.name);
        }
        s += '\n';
    }
    snprintf(num, sizeof num, "end\t%zu\n", opts.size());
    s += num;
    return s;
}

bool mancacheparse(const char *text, size_t len, std::vector<ManFile> &files, std::vector<ManOpt> &opts)
{
    files.clear();
    opts.clear();
    string_view all(text, len);
    size_t hl = sizeof CACHEHEAD - 1;
    if (all.substr(0, hl) != CACHEHEAD)
        return false;
    all.remove_prefix(hl);
    std::vector<string_view> fl;
    while (!all.empty()) {
        size_t e = all.find('\n');
        if (e == string_view::npos)
            return false;
        string_view l = all.substr(0, e);
        all.remove_prefix(e + 1);
        fields(l, fl);
        // File lines must all come before option lines, and options need at least one file line
        // before them, so a parsed cache always has files[0].
        if (fl[0] == "f" && fl.size() == 5 && opts.empty()) {
            ManFile f;
            if (!parsenum(fl[1], f.sec) || !parsenum(fl[2], f.nsec) || !parsenum(fl[3], f.size) || fl[4].empty())
                return false;
            f.path = string(fl[4]);
            files.push_back(std::move(f));
        } else if (fl[0] == "o" && fl.size() >= 4 && !files.empty()) {
            ManOpt o;
            o.argname = string(fl[1]);
            o.desc = string(fl[2]);
            for (size_t i = 3; i < fl.size(); i++) {
                string_view n = fl[i];
                ManName mn;
                // A spelling needs its code letter and at least one character of name.
                if (n.size() < 2 || !codename(n[0], mn))
                    return false;
                mn.name = string(n.substr(1));
                o.names.push_back(std::move(mn));
            }
            opts.push_back(std::move(o));
        } else if (fl[0] == "end" && fl.size() == 2 && !files.empty()) {
            int64_t n;
            return all.empty() && parsenum(fl[1], n) && n == int64_t(opts.size());
        } else {
            return false;
        }
    }
    return false;
}

bool mancacheload(const std::string &cachedir, const std::string &page, std::vector<ManOpt> &opts)
{
    string text;
    std::vector<ManFile> files;
    if (cachedir.empty() || !readcache(cachefile(cachedir, page), text) ||
        !mancacheparse(text.data(), text.size(), files, opts) || files[0].path != page) {
        opts.clear();
        return false;
    }
    for (const ManFile &f : files) {
        struct stat st;
        // Any change in mtime or size of any file in the .so chain makes the whole entry stale.
        if (stat(f.path.c_str(), &st) != 0 || st.st_mtim.tv_sec != f.sec || st.st_mtim.tv_nsec != f.nsec ||
            st.st_size != f.size) {
            opts.clear();
            return false;
        }
    }
    return true;
}

bool mancachesave(const std::string &cachedir, const std::vector<ManFile> &files, const std::vector<ManOpt> &opts)
{
    if (cachedir.empty() || files.empty())
        return false;
    // A path with such a character could not be written back unchanged, so its cache entry would
    // never match; nothing is saved.
    for (const ManFile &f : files)
        if (f.path.find_first_of("\t\n\r") != string::npos)
            return false;
    return cachewrite(cachedir, cachefile(cachedir, files[0].path), mancacheformat(files, opts));
}

// ---- everything together ----

ManStatus manoptions(const char *cmd, const ManQuery &q, std::vector<ManOpt> &opts, std::string *page)
{
    opts.clear();
    // The manual path depends on PATH and MANPATH only (and on which
    // directories exist): made once for each pair of values.
    static string lastmanpath, lastpath;
    static std::vector<string> dirs;
    static bool havedirs;
    // A null variable is treated as empty, which also means the default manual path.
    const char *mp = q.manpath ? q.manpath : "";
    const char *pp = q.path ? q.path : "";
    if (!havedirs || lastmanpath != mp || lastpath != pp) {
        dirs = manpathlist(mp, pp, mansysconfig());
        lastmanpath = mp;
        lastpath = pp;
        havedirs = true;
    }
    string cachedir = mancachedir(q.xdgcache, q.home);
    string pg = manfind(cmd, dirs, cachedir);
    if (pg.empty())
        return MAN_NOPAGE;
    if (page)
        *page = pg;
    // An empty option list is cached too, so a page without options is not parsed again on every
    // lookup.
    if (mancacheload(cachedir, pg, opts))
        return opts.empty() ? MAN_NOOPTS : MAN_OPTS;
    string text;
    std::vector<ManFile> files;
    // A page that cannot be read is reported as having no options and is not cached, so it is
    // tried again next time.
    if (!manread(pg, text, files))
        return MAN_NOOPTS;
    opts = manparse(text.data(), text.size());
    mancachesave(cachedir, files, opts);
    return opts.empty() ? MAN_NOOPTS : MAN_OPTS;
}

bool usercacheread(const std::string &fn, std::string &text) { return readcache(fn, text); }

bool usercachewrite(const std::string &cachedir, const std::string &fn, const std::string &text)
{
    return cachewrite(cachedir, fn, text);
}
