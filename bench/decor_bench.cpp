// The line's decorations inside the shell, without a terminal: the
// suggestion looked for after each key typed, on a history of 100 000 and
// of 1 000 000 entries (the 50th and 95th percentiles of the keys of many
// command lines, among them prefixes no entry has, which search the whole
// history), and the classes of a 500-character line of nested
// substitutions.  Build with -DTARN_BENCH=ON and run build/bench/decor_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "ked/ked.h"
#include "lang/lang.h"

static double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void report(const char *what, std::vector<double> &t)
{
    std::sort(t.begin(), t.end());
    printf("%-44s p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms  (%zu)\n", what, t[t.size() / 2] * 1e3,
           t[t.size() * 95 / 100] * 1e3, t.back() * 1e3, t.size());
}

// A history like a user's: a few hundred commands, each run many times
// with varying arguments.
static void fillhistory(long n)
{
    std::mt19937 rng(1);
    const char *words[] = {"ls", "cd", "git", "make", "grep", "vi", "cat", "echo", "ssh", "find", "sed", "awk"};
    const char *args[] = {"-la", "src", "build", "status", "commit -m fix", "-rn TODO .", "README.md",
                          "/etc/hosts", "host1", ". -name '*.c'", "s/a/b/g file", "'{print $1}' log"};
    histsiz = n + 10;
    histtabreserve(n);
    for (long i = 0; i < n; i++) {
        std::string t = std::string(words[rng() % 12]) + " " + args[rng() % 12] + " " + std::to_string(i);
        addhistentry(t.c_str(), nullptr, 0, 0, 0, 0);
    }
}

static void typing(long n)
{
    const char *lines[] = {"git status", "ls -la src", "make test", "grep -rn TODO .", "cat README.md",
                           "find . -name x", "echo hello world", "zqxwvu", "sed s/a/b/g file 12",
                           "awk '{print $1}' log 99999"};
    std::vector<double> t;
    for (int round = 0; round < 20; round++)
        for (const char *l : lines) {
            suggestreset();
            for (size_t k = 1; l[k - 1]; k++) {
                setlinebytes(reinterpret_cast<const unsigned char *>(l), int(k));
                double t0 = now();
                suggestupdate();
                t.push_back(now() - t0);
            }
        }
    char what[80];
    snprintf(what, sizeof what, "suggestion after each key, %ld entries", n);
    report(what, t);
    // The worst case: a prefix no entry has, each key a new search.
    std::vector<double> w;
    for (int round = 0; round < 50; round++) {
        suggestreset();
        std::string l = "zq" + std::to_string(round);
        setlinebytes(reinterpret_cast<const unsigned char *>(l.data()), int(l.size()));
        double t0 = now();
        suggestupdate();
        w.push_back(now() - t0);
    }
    snprintf(what, sizeof what, "suggestion for a prefix none has, %ld entries", n);
    report(what, w);
}

int main()
{
    emulate("tarn", 1);
    inittyptab();
    init_eprog();
    initlextabs();
    createreswdtable();
    createaliastable();
    createshfunctable();
    createbuiltintable();
    createcmdnamtable();
    createparamtable();
    init_history();
    setsparam("PATH", qtrdup("/usr/bin:/bin"));
    opts[SUGGEST] = 1;
    opts[BANGHIST] = 1;
    sizeline(256);
    pushheap();

    std::string longline =
        "echo \"$(ls \"$(dirname \"$(readlink -f \"${HOME:-/tmp}\")\")\" | grep -v \"$(printf %s x)\")\" "
        "$((1 + $(wc -l < /etc/hosts) * 2)) <(sort /etc/hosts) 'quoted text' ${PATH//:/ } ";
    while (longline.size() < 500)
        longline += longline;
    longline.resize(500);
    std::vector<unsigned char> cls(longline.size());
    std::vector<double> t;
    // (The last line's classes are kept: each round lexes afresh.)
    for (int i = 0; i < 2000; i++) {
        highlightreset();
        double t0 = now();
        highlightclasses(reinterpret_cast<const unsigned char *>(longline.data()), int(longline.size()), cls.data(),
                         0, 0);
        t.push_back(now() - t0);
    }
    report("classes of a 500-character line", t);
    t.clear();
    for (int i = 0; i < 2000; i++) {
        highlightreset();
        double t0 = now();
        highlightclasses(reinterpret_cast<const unsigned char *>("git commit -m \"fix the build\""), 29, cls.data(),
                         0, 0);
        t.push_back(now() - t0);
    }
    report("classes of a 29-character line", t);

    fillhistory(100000);
    typing(100000);
    fillhistory(900000);
    typing(1000000);
    return 0;
}
