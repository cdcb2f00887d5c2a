// tarn/rlimits: limit, unlimit and ulimit over the limits the shell gives
// its commands (limits) and its own (current_limits).
#include "exec/exec.h"
#include "modules/extra/extra.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Chooses how limitvalue reads a value's suffix and how showlimit prints it: time as
// hours:minutes:seconds, memory in kB or MB, a count as a plain number.
enum LimitKind { LK_TIME, LK_MEMORY, LK_NUMBER };

// One row per resource; name is matched by prefix in limit and unlimit, letter picks the resource
// in ulimit, and label is the padded column text of ulimit -a.
struct Resource {
    const char *name;
    LimitKind kind;
    char letter;     // for ulimit
    // The factor between a ulimit value and the raw limit: ulimit -f 10 sets 10 * 512 = 5120
    // bytes, and a raw data size of 8388608 shows as 8388608 / 1024 = 8192.
    uint64_t unit;   // ulimit's unit in bytes, seconds or a count
    const char *label;
};
// A row's position is the resource number that also indexes limits, current_limits and limitres,
// so rows line up with those arrays by index.
constexpr Resource restab[RLIM_NLIMITS_SHELL] = {
    {"cputime", LK_TIME, 't', 1, "cpu time (seconds)         "},
    {"filesize", LK_MEMORY, 'f', 512, "file size (blocks)         "},
    {"datasize", LK_MEMORY, 'd', 1024, "data seg size (kbytes)     "},
    {"stacksize", LK_MEMORY, 's', 1024, "stack size (kbytes)        "},
    {"coredumpsize", LK_MEMORY, 'c', 512, "core file size (blocks)    "},
    {"descriptors", LK_NUMBER, 'n', 1, "file descriptors           "},
    {"vmemorysize", LK_MEMORY, 'v', 1024, "virtual memory size (kb)   "},
};
// Index of the filesize row, which ulimit works on when no resource letter is given.
constexpr int FILESIZE = 1;

bool superuser() { return geteuid() == 0; }

// The resource an argument names by a prefix; -1 after a message.
int findresource(const char *nam, const char *arg)
{
    // An argument matches every row whose name begins with it, and a second match refuses it: "c"
    // (cputime, coredumpsize) is ambiguous, "cp" picks cputime, and an empty argument matches
    // every row.
    int found = -1;
    size_t len = strlen(arg);
    for (int i = 0; i < RLIM_NLIMITS_SHELL; i++) {
        if (strncmp(restab[i].name, arg, len))
            continue;
        if (found >= 0) {
            qwarnnam(nam, "ambiguous resource specification: %s", arg, 0);
            return -1;
        }
        found = i;
    }
    if (found < 0)
        qwarnnam(nam, "no such resource: %s", arg, 0);
    return found;
}

// value * scale, refused when it passes the range of a limit: wrapped,
// it would be a small limit nobody asked for.
bool scaled(const char *nam, const char *arg, uint64_t value, uint64_t scale, uint64_t add, rlim_t *out)
{
    // The first test catches value * scale + add wrapping past 64 bits before it is computed; the
    // second keeps the result below RLIM_INFINITY, which would read as unlimited.
    if (value > (UINT64_MAX - add) / scale || value * scale + add >= uint64_t(RLIM_INFINITY)) {
        qwarnnam(nam, "limit value too large: %s", arg, 0);
        return false;
    }
    *out = rlim_t(value * scale + add);
    return true;
}

// The leading digits of s as a number; false (after a message) when
// there are none or they overflow.
bool leadingnumber(const char *nam, const char *arg, const char **s, uint64_t *out)
{
    // A value must start with a digit, so "" and "-5" are refused here rather than read by
    // strtoull.
    if (!idigit(static_cast<unsigned char>(**s))) {
        qwarnnam(nam, "limit must be a number", nullptr, 0);
        return false;
    }
    // errno is cleared so that an ERANGE seen next comes from this strtoull; on success *s is left
    // after the digits for the caller to read a suffix.
    errno = 0;
    char *end;
    unsigned long long v = strtoull(*s, &end, 10);
    if (errno == ERANGE) {
        qwarnnam(nam, "limit value too large: %s", arg, 0);
        return false;
    }
    *s = end;
    *out = v;
    return true;
}

// A value for limit in the resource's own terms; false after a message.
bool limitvalue(const char *nam, int res, const char *arg, rlim_t *out)
{
    if (!strcmp(arg, "unlimited")) {
        *out = RLIM_INFINITY;
        return true;
    }
    const char *s = arg;
    uint64_t v;
    if (!leadingnumber(nam, arg, &s, &v))
        return false;
    switch (restab[res].kind) {
    // A count takes no suffix: "256" is accepted, "256k" refused.
    case LK_NUMBER:
        if (*s) {
            qwarnnam(nam, "limit must be a number", nullptr, 0);
            return false;
        }
        return scaled(nam, arg, v, 1, 0, out);
    // Time is seconds when bare, hours with h, minutes with m, or minutes:seconds: "2h" gives
    // 7200, "5m" 300, "1:30" 1 * 60 + 30 = 90.
    case LK_TIME:
        if (!*s)
            return scaled(nam, arg, v, 1, 0, out);
        if ((*s == 'h' || *s == 'H') && !s[1])
            return scaled(nam, arg, v, 3600, 0, out);
        if ((*s == 'm' || *s == 'M') && !s[1])
            return scaled(nam, arg, v, 60, 0, out);
        if (*s == ':' && idigit(static_cast<unsigned char>(s[1]))) {
            const char *t = s + 1;
            uint64_t secs;
            if (!leadingnumber(nam, arg, &t, &secs))
                return false;
            if (!*t)
                return scaled(nam, arg, v, 60, secs, out);
        }
        // An unknown suffix reaches the message below, which shows only the unread tail: for "5x",
        // "x".
        break;
    // Memory is kilobytes when bare or with k, megabytes with m: "64" and "64k" both give 65536
    // bytes, "8m" gives 8388608.
    case LK_MEMORY:
        if (!*s || ((*s == 'k' || *s == 'K') && !s[1]))
            return scaled(nam, arg, v, 1024, 0, out);
        if ((*s == 'm' || *s == 'M') && !s[1])
            return scaled(nam, arg, v, 1024 * 1024, 0, out);
        break;
    }
    qwarnnam(nam, "unknown scaling factor: %s", s, 0);
    return false;
}

// Make the shell's own limit what the table says; 1 after a message,
// with the table put back.
int applylimit(const char *nam, int res)
{
    // limits[res] is the request and current_limits[res] what the shell last applied to itself; on
    // failure the request is dropped so the two agree again.
    if (setrlimit(limitres[res], &limits[res]) < 0) {
        qwarnnam(nam, "setrlimit failed: %e", nullptr, errno);
        limits[res] = current_limits[res];
        return 1;
    }
    current_limits[res] = limits[res];
    return 0;
}

// Prints the table entry, not the shell's own limit: 3725 seconds shows as 1:02:05, 2097152 bytes
// as 2MB, 4096 as 4kB.
void showlimit(int res, bool hard)
{
    rlim_t v = hard ? limits[res].rlim_max : limits[res].rlim_cur;
    printf("%-16s", restab[res].name);
    if (v == RLIM_INFINITY) {
        puts("unlimited");
        return;
    }
    uint64_t u = v;
    switch (restab[res].kind) {
    case LK_TIME:
        printf("%" PRIu64 ":%02d:%02d\n", u / 3600, int(u / 60 % 60), int(u % 60));
        break;
    case LK_NUMBER:
        printf("%" PRIu64 "\n", u);
        break;
    case LK_MEMORY:
        if (u >= 1024 * 1024)
            printf("%" PRIu64 "MB\n", u / (1024 * 1024));
        else
            printf("%" PRIu64 "kB\n", u / 1024);
        break;
    }
}

// Changes only the table entry; 1 after a message when refused. Raising the hard limit past the
// shell's own needs the superuser, and a lower hard limit pulls the soft one down to it.
int setlimit(const char *nam, int res, rlim_t val, bool hard)
{
    struct rlimit &l = limits[res];
    if (hard) {
        if (val > current_limits[res].rlim_max && !superuser()) {
            qwarnnam(nam, "can't raise hard limits", nullptr, 0);
            return 1;
        }
        l.rlim_max = val;
        if (val < l.rlim_cur)
            l.rlim_cur = val;
    } else {
        // A soft limit may not pass the table's hard limit: with hard 1024, limit descriptors 2048
        // is refused.
        if (val > l.rlim_max) {
            qwarnnam(nam, "limit exceeds hard limit", nullptr, 0);
            return 1;
        }
        l.rlim_cur = val;
    }
    return 0;
}

int bin_limit(char *nam, char **argv, BuiltinOptions *ops, int)
{
    bool hard = opt_isset(ops, 'h');
    // -s alone applies each entry that differs from the shell's own and returns the number that
    // failed; no arguments print every limit; otherwise arguments are name/value pairs.
    if (opt_isset(ops, 's') && !*argv) {
        int ret = 0;
        for (int i = 0; i < RLIM_NLIMITS_SHELL; i++)
            if (limits[i].rlim_cur != current_limits[i].rlim_cur || limits[i].rlim_max != current_limits[i].rlim_max)
                ret += applylimit(nam, i);
        return ret;
    }
    if (!*argv) {
        for (int i = 0; i < RLIM_NLIMITS_SHELL; i++)
            showlimit(i, hard);
        return 0;
    }
    int ret = 0;
    for (; *argv; argv++) {
        int res = findresource(nam, *argv);
        if (res < 0)
            return 1;
        // A name with no value prints that limit and ends the command.
        if (!argv[1]) {
            showlimit(res, hard);
            return 0;
        }
        rlim_t val;
        struct rlimit saved = limits[res];
        // The entry is put back when the value is bad or refused; pairs set earlier stay set.
        if (!limitvalue(nam, res, *++argv, &val) || setlimit(nam, res, val, hard)) {
            limits[res] = saved;
            return 1;
        }
        if (opt_isset(ops, 's'))
            ret += applylimit(nam, res);
    }
    return ret;
}

// Unlimit one resource; 1 when the hard limit may not be removed, 2 when
// applying it to the shell failed (reported).
int unlimitone(const char *nam, int res, bool hard, bool apply)
{
    if (hard) {
        if (current_limits[res].rlim_max != RLIM_INFINITY && !superuser())
            return 1;
        limits[res].rlim_max = RLIM_INFINITY;
    }
    // Without -h the soft limit rises to whatever the hard one is: with hard 4096 it becomes 4096,
    // not unlimited.
    limits[res].rlim_cur = limits[res].rlim_max;
    // 1 (refused) is left for the caller to report; 2 means applylimit failed and already reported
    // it.
    return apply && applylimit(nam, res) ? 2 : 0;
}

int bin_unlimit(char *nam, char **argv, BuiltinOptions *ops, int)
{
    bool hard = opt_isset(ops, 'h'), apply = opt_isset(ops, 's');
    int ret = 0;
    if (!*argv) {
        // The refusal message is given once however many resources were refused; any nonzero
        // result makes the status 1.
        bool refused = false;
        for (int res = 0; res < RLIM_NLIMITS_SHELL; res++) {
            int r = unlimitone(nam, res, hard, apply);
            refused |= r == 1;
            ret |= r;
        }
        if (refused)
            qwarnnam(nam, "can't remove hard limits", nullptr, 0);
        return ret ? 1 : 0;
    }
    for (; *argv; argv++) {
        // An unknown name stops with 1, leaving earlier names already unlimited.
        int res = findresource(nam, *argv);
        if (res < 0)
            return 1;
        int r = unlimitone(nam, res, hard, apply);
        if (r == 1)
            qwarnnam(nam, "can't remove hard limits", nullptr, 0);
        if (r)
            ret = 1;
    }
    return ret;
}

void showulimit(int res, bool hard, bool label)
{
    if (label)
        fputs(restab[res].label, stdout);
    rlim_t v = hard ? limits[res].rlim_max : limits[res].rlim_cur;
    if (v == RLIM_INFINITY)
        puts("unlimited");
    else
        printf("%" PRIu64 "\n", uint64_t(v) / restab[res].unit);
}

// One ulimit value for a resource: set, applied to the shell at once.
int setulimit(const char *nam, int res, const char *arg, bool hard, bool soft)
{
    // saved is needed only when a soft value over the hard limit is refused; the other refusals
    // return before anything changes.
    struct rlimit saved = limits[res];
    struct rlimit &l = limits[res];
    // With -H the hard limit is removed (superuser only, unless already unlimited); the soft limit
    // follows it unless only -H was given.
    if (!strcmp(arg, "unlimited")) {
        if (hard) {
            if (current_limits[res].rlim_max != RLIM_INFINITY && !superuser()) {
                qwarnnam(nam, "can't remove hard limits", nullptr, 0);
                return 1;
            }
            l.rlim_max = RLIM_INFINITY;
        }
        if (!hard || soft)
            l.rlim_cur = l.rlim_max;
        return applylimit(nam, res);
    }
    const char *s = arg;
    uint64_t v;
    rlim_t val;
    if (!leadingnumber(nam, arg, &s, &v))
        return 1;
    // Unlike limit, ulimit takes no suffix: the digits are multiplied by the row's unit.
    if (*s) {
        qwarnnam(nam, "limit must be a number", nullptr, 0);
        return 1;
    }
    if (!scaled(nam, arg, v, restab[res].unit, 0, &val))
        return 1;
    if (hard) {
        if (val > current_limits[res].rlim_max && !superuser()) {
            qwarnnam(nam, "can't raise hard limits", nullptr, 0);
            return 1;
        }
        l.rlim_max = val;
        if (val < l.rlim_cur)
            l.rlim_cur = val;
    }
    // Without -H, or with -S too, the soft limit is set; past the table's hard limit both rise
    // when the shell's own hard limit allows or the user is the superuser: table hard 1024, shell
    // hard 4096, ulimit -n 2048 sets both to 2048.
    if (!hard || soft) {
        if (val <= l.rlim_max) {
            l.rlim_cur = val;
        } else if (val <= current_limits[res].rlim_max || superuser()) {
            l.rlim_cur = l.rlim_max = val;
        } else {
            qwarnnam(nam, "value exceeds hard limit", nullptr, 0);
            l = saved;
            return 1;
        }
    }
    return applylimit(nam, res);
}

int bin_ulimit(char *nam, char **argv, BuiltinOptions *, int)
{
    // Declared outside the loop, so -H or -S stays in force for later groups: ulimit -H -t 10 -n
    // 100 sets two hard limits.
    bool hard = false, soft = false;
    // A null word (end of arguments) is not an option.
    auto isoption = [](const char *w) { return w && *w == '-' && !idigit(static_cast<unsigned char>(w[1])); };
    do {
        // The option words before a value (or the end) make one request:
        // the resource letter is the last one given, and a bad letter
        // anywhere in them means nothing is printed or set.
        int res = -1;
        bool all = false;
        for (const char *options; isoption(options = *argv);) {
            if (!options[1]) {
                qwarnnam(nam, "missing option letter", nullptr, 0);
                return 1;
            }
            argv++;
            for (const char *o = options + 1; *o; o++) {
                if (*o == 'H') {
                    hard = true;
                } else if (*o == 'S') {
                    soft = true;
                } else if (*o == 'a') {
                    // -a must be the last letter of the last word: ulimit -a -t and ulimit -at are
                    // refused.
                    if (o[1] || *argv) {
                        qwarnnam(nam, "no arguments required after -a", nullptr, 0);
                        return 1;
                    }
                    all = true;
                } else {
                    // Each resource letter replaces the earlier one, so ulimit -tn works on
                    // descriptors.
                    res = -1;
                    for (int i = 0; i < RLIM_NLIMITS_SHELL; i++)
                        if (restab[i].letter == *o)
                            res = i;
                    if (res < 0) {
                        qwarnnam(nam, "bad option: -%c", nullptr, static_cast<unsigned char>(*o));
                        return 1;
                    }
                }
            }
        }
        // Hard limits show only for -H without -S.
        if (all) {
            for (int i = 0; i < RLIM_NLIMITS_SHELL; i++)
                showulimit(i, hard && !soft, true);
            return 0;
        }
        // ulimit 100 thus sets the file size to 100 * 512 bytes.
        if (res < 0)
            res = FILESIZE;
        // A negative number is a value to refuse, not options.
        if (!*argv) {
            showulimit(res, hard && !soft, false);
            continue;
        }
        // The value word is consumed and the loop goes on with the next group; the first refused
        // value stops with 1.
        if (setulimit(nam, res, *argv++, hard, soft))
            return 1;
    } while (*argv);
    return 0;
}

// limit and unlimit get -s and -h through the option parser that opt_isset reads; ulimit reads its
// own words.
Builtin bintab[] = {
    mkbuiltin("limit", 0, bin_limit, 0, -1, 0, "sh", nullptr),
    mkbuiltin("ulimit", 0, bin_ulimit, 0, -1, 0, nullptr, nullptr),
    mkbuiltin("unlimit", 0, bin_unlimit, 0, -1, 0, "hs", nullptr),
};
constexpr int NBIN = sizeof(bintab) / sizeof(bintab[0]);

}  // namespace

int setup_tarnQsrlimits(Module *) { return 0; }
int boot_tarnQsrlimits(Module *m)
{
    // addbuiltins returns 0 only when every builtin clashed and none was added, and only that
    // makes boot fail.
    init_limits();
    return !addbuiltins(m->nam, bintab, NBIN);
}
int cleanup_tarnQsrlimits(Module *m)
{
    deletebuiltins(m->nam, bintab, NBIN);
    return 0;
}
int finish_tarnQsrlimits(Module *) { return 0; }
