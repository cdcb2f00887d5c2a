// The message channel: error and warning reports on standard error.
#include "core/core.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

// Where messages come from: "tarn" for commands read from standard input
// outside functions, else the script name or $0; the nam variants add the
// command name.
static void msgprefix(const char *cmd)
{
    bool fromstdin = isset(SHINSTDIN) && !locallevel;
    if (!fromstdin || !cmd)
        niceqputs(fromstdin ? "tarn" : (scriptname ? scriptname : argzero ? argzero : "tarn"), stderr);
    if (!fromstdin || !cmd)
        fputc(':', stderr);
    if (cmd) {
        niceqputs(cmd, stderr);
        fputc(':', stderr);
    }
    if (!fromstdin && lineno)
        fprintf(stderr, "%ld: ", lineno);
    else
        fputc(' ', stderr);
}

static void msgbody(const char *fmt, const char *str, long num)
{
    for (const char *f = fmt; *f; f++) {
        if (*f != '%' || !f[1]) {
            fputc(*f, stderr);
            continue;
        }
        switch (*++f) {
        case 's':
            niceqputs(str ? str : "", stderr);
            break;
        case 'l': {
            HeapGuard hg;
            int n = str ? metalen(str, int(num)) : 0;
            niceqputs(dupstrpfx(str ? str : "", size_t(n)), stderr);
            break;
        }
        case 'd':
            fprintf(stderr, "%ld", num);
            break;
        case 'c':
            fputs(nicechar(int(num)), stderr);
            break;
        case 'e':
            if (num == EINTR) {
                fputs("interrupt", stderr);
                seterror();
            } else {
                ensurelocale();
                const char *e = strerror(int(num));
                fputc(tolower(static_cast<unsigned char>(*e)), stderr);
                fputs(e + 1, stderr);
            }
            break;
        case '%':
            fputc('%', stderr);
            break;
        default:
            fputc('%', stderr);
            fputc(*f, stderr);
            break;
        }
    }
    fputc('\n', stderr);
    fflush(stderr);
}

static void report(const char *cmd, const char *fmt, const char *str, long num)
{
    if (edithooks.trashkedptr)
        edithooks.trashkedptr();
    msgprefix(cmd);
    msgbody(fmt, str, num);
}

void qerr(const char *fmt, const char *str, long num)
{
    if (errflag || noerrs) {
        if (noerrs < 2)
            seterror();
        return;
    }
    report(nullptr, fmt, str, num);
    seterror();
}

void qerrnam(const char *cmd, const char *fmt, const char *str, long num)
{
    if (errflag || noerrs) {
        if (noerrs < 2)
            seterror();
        return;
    }
    report(cmd, fmt, str, num);
    seterror();
}

void qwarn(const char *fmt, const char *str, long num)
{
    if (errflag || noerrs)
        return;
    report(nullptr, fmt, str, num);
}

void qwarnnam(const char *cmd, const char *fmt, const char *str, long num)
{
    if (errflag || noerrs)
        return;
    report(cmd, fmt, str, num);
}

// The message text alone, without prefix (for callers that word their own).
void qerrmsg(const char *fmt, const char *str, long num)
{
    msgbody(fmt, str, num);
}

// The report can take no memory: the message is put together in a fixed
// buffer from the bytes of the names (metafied ones decoded on the way),
// and nothing reached from here may come back.
void outofmemory(bool arena)
{
    static bool dying;
    if (dying)
        _exit(1);
    dying = true;
    char buf[512];
    size_t n = 0;
    auto put = [&](const char *s) {
        for (; s && *s && n < sizeof buf - 64; s++)
            buf[n++] = *s == char(METACHAR) && s[1] ? char(*++s ^ 32) : *s;
    };
    bool fromstdin = isset(SHINSTDIN) && !locallevel;
    put(fromstdin ? "tarn" : scriptname ? scriptname : argzero ? argzero : "tarn");
    put(":");
    if (!fromstdin && lineno) {
        char num[24];
        snprintf(num, sizeof num, "%ld: ", lineno);
        put(num);
    } else {
        put(" ");
    }
    n += size_t(snprintf(buf + n, sizeof buf - n, "fatal error: out of %smemory\n", arena ? "heap " : ""));
    // What the shell had written before goes out first.
    fflush(stdout);
    if (write(2, buf, n) < 0) {
        // Nothing more can be said.
    }
    _exit(1);
}
