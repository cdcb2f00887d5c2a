// Programs run while completing: those that complete their own arguments
// (asked `PROG __complete ARGS... PARTIAL`, or given COMP_LINE and
// COMP_POINT in their environment) and, where a style allows it, a
// command's --help.  Only a program the library's configuration names is
// run; it reads nothing, its errors go nowhere, its output is read up to
// a limit, and it is killed when the library's time limit passes or the
// user interrupts.  What it prints is offered as text, never evaluated.
#include "builtins/builtins.h"
#include "complete/complete.h"
#include "core/sigqueue.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

extern char **environ;

namespace {

using std::string;

// More than any list of candidates: a program printing more is not
// answering.
constexpr size_t OUTPUTMAX = 1 << 20;

// A metafied shell string as bytes.
string plain(const char *s)
{
    if (!s)
        return {};
    int len;
    char *u = unmetafy(dupstring(s), &len);
    return string(u, size_t(len));
}

char *metastr(const string &s) { return metafy(const_cast<char *>(s.c_str()), int(s.size()), META_HEAPDUP); }

bool isexec(const string &p)
{
    struct stat st;
    return !stat(p.c_str(), &st) && S_ISREG(st.st_mode) && !access(p.c_str(), X_OK);
}

// The program a name stands for: itself when it has a slash, else the
// first executable file of that name on PATH; "" when none.
string findprogram(const string &prog)
{
    if (prog.empty())
        return {};
    if (prog.find('/') != string::npos)
        return isexec(prog) ? prog : string();
    string path = plain(getsparam("PATH"));
    size_t p = 0;
    for (;;) {
        size_t c = path.find(':', p);
        string dir = path.substr(p, c == string::npos ? string::npos : c - p);
        string f = (dir.empty() ? string(".") : dir) + "/" + prog;
        if (isexec(f))
            return f;
        if (c == string::npos)
            return {};
        p = c + 1;
    }
}

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The user pressed the interrupt key, or the library's deadline passed
// (which interrupts as the key does).  The key's signal waits in the
// queue while completion runs; replayed after it, it would end the line
// being edited rather than the completion.
bool interrupted()
{
    if (errflag & ERRFLAG_INT)
        return true;
    for (int i = sigq.front; i != sigq.rear;) {
        i = (i + 1) % MAX_QUEUE_SIZE;
        if (sigq.sigs[i] == SIGINT && !sigtrapset(SIGINT)) {
            drop_queued(SIGINT);
            setinterrupt();
            return true;
        }
    }
    return false;
}

// The environment with each NAME=VALUE of extra in place of NAME's own.
std::vector<string> environment(const std::vector<string> &extra)
{
    settleenviron();
    std::vector<string> env;
    for (char **e = environ; e && *e; e++) {
        bool replaced = false;
        for (const string &x : extra) {
            size_t eq = x.find('=');
            replaced |= !strncmp(*e, x.c_str(), eq + 1);
        }
        if (!replaced)
            env.push_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

[[noreturn]] void child(const string &path, char **argv, char **envp, int out, int nul)
{
    // A process group of its own: the terminal's keys do not reach it,
    // and killing the group ends what it started too.
    setpgid(0, 0);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP)
            sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(nul, 0);
    dup2(out, 1);
    dup2(nul, 2);
    // Nothing of the shell's stays open in it (the terminal, history).
    if (close_range(3, ~0U, 0))
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
    execve(path.c_str(), argv, envp);
    _exit(127);
}

// Kill what is left of the run and collect the child.
void endchild(pid_t pid, bool kill_)
{
    if (kill_) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
        ;
}

// Run path with argv (argv[0] first) and the environment env; out gets
// what it printed.  False when it could not be run, was stopped (time
// limit, interrupt) or printed too much.
bool runwith(const string &path, const std::vector<string> &args, const std::vector<string> &env, string &out)
{
    out.clear();
    std::vector<char *> argv, envp;
    for (const string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    double limit = libtimelimit();
    double end = limit > 0 ? now() + limit : 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC))
        return false;
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    // The child is this function's to collect: the shell's reaping of its
    // jobs waits until it is.
    sigset_t old = signal_block(signal_mask(SIGCHLD));
    pid_t pid = fork();
    if (pid == 0)
        child(path, argv.data(), envp.data(), fds[1], nul);
    close(fds[1]);
    close(nul);
    if (pid < 0) {
        close(fds[0]);
        signal_setmask(old);
        return false;
    }
    setpgid(pid, pid);
    bool stop = false;
    char buf[8192];
    for (;;) {
        if (interrupted()) {
            stop = true;
            break;
        }
        int ms = -1;
        if (end > 0) {
            double left = end - now();
            if (left <= 0) {
                stop = true;
                break;
            }
            ms = int(left * 1000) + 1;
        }
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int r = poll(&pfd, 1, ms);
        if (r < 0 && errno != EINTR) {
            stop = true;
            break;
        }
        if (r <= 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
        if (out.size() > OUTPUTMAX) {
            stop = true;
            break;
        }
    }
    close(fds[0]);
    // Its output ended: it is given the rest of the time to exit.
    while (!stop) {
        int st;
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            signal_setmask(old);
            return true;
        }
        if (interrupted() || (end > 0 && now() >= end))
            stop = true;
        else {
            struct timespec ts = {0, 2000000};
            nanosleep(&ts, nullptr);
        }
    }
    endchild(pid, true);
    signal_setmask(old);
    out.clear();
    return false;
}

// The last run's output, for the forgiving runs of the same request,
// which ask the same again.
struct LastRun {
    string key, out;
};
LastRun lastrun;

bool runprogram(const string &path, const std::vector<string> &args, const std::vector<string> &extraenv,
                string &out)
{
    string key = path;
    for (const std::vector<string> *v : {&args, &extraenv})
        for (const string &s : *v)
            key += '\0' + s;
    if (compstate.forgive != FORGIVE_NONE && lastrun.key == key) {
        out = lastrun.out;
        return true;
    }
    lastrun.key.clear();
    if (!runwith(path, args, environment(extraenv), out))
        return false;
    lastrun = {key, out};
    return true;
}

// ---- the programs' replies ----

// Words as they go to compadd: matched, with descriptions when any.
int addwords(Cadata *dat, const std::vector<string> &words, const std::vector<string> &descs)
{
    bool described = false;
    for (const string &d : descs)
        described |= !d.empty();
    if (described)
        return adddescribed(dat, words, descs);
    std::vector<char *> argv;
    for (const string &w : words)
        argv.push_back(dupstring(w.c_str()));
    argv.push_back(nullptr);
    Cadata d = *dat;
    d.aflags |= CAF_MATCH;
    return addmatches(&d, argv.data());
}

// A file name pattern matching names that end in .ext, every character of
// ext taken literally.
string extpattern(const string &ext)
{
    string e = ext;
    if (!e.compare(0, 2, "*."))
        e.erase(0, 2);
    else if (!e.compare(0, 1, "."))
        e.erase(0, 1);
    string pat = "*.";
    for (char c : e) {
        if (strchr("\\#()*=>?[]^|~<", c))
            pat += '\\';
        pat += c;
    }
    return pat;
}

void setprefixes(const string &ipre, const string &pre)
{
    string ip = string(wordparams.iprefix ? wordparams.iprefix : "") + ipre;
    qsfree(wordparams.iprefix);
    wordparams.iprefix = qtrdup(ip.c_str());
    qsfree(wordparams.prefix);
    wordparams.prefix = qtrdup(pre.c_str());
}

// qcompprog -c: the program's own completion of the words up to the
// cursor.  0 answered (perhaps with nothing, as it directed), 1 the
// default answers, 2 no answer at all.
int selfcomplete(const string &path)
{
    char **w = wordparams.words;
    int cur = int(wordparams.current);
    std::vector<string> args{path, "__complete"};
    for (int i = 1; i < cur - 1 && w && w[i]; i++) {
        char *u = unquoteword(w[i], 0);
        args.push_back(plain(u ? u : w[i]));
    }
    // A forgiving run asks for everything, which it then matches itself.
    args.push_back(compstate.forgive == FORGIVE_NONE ? plain(wordparams.prefix) : string());
    string out;
    CobraReply rep;
    if (!runprogram(path, args, {}, out) || !parsecobra(out.data(), out.size(), rep))
        return 2;
    int d = rep.directive;
    if (d & COBRA_ERROR)
        return 0;
    MatchHeapUse mh;
    Cadata dat{};
    if (d & COBRA_KEEPORDER)
        dat.aflags |= CAF_NOSORT;
    if (d & COBRA_NOSPACE)
        dat.flags |= MF_NOSPACE;
    std::vector<string> words, descs;
    for (const CobraItem &it : rep.items) {
        // Hints for the user, not values.
        if (!it.value.compare(0, 12, "_activeHelp_"))
            continue;
        words.push_back(metastr(it.value));
        descs.push_back(metastr(it.desc));
    }
    if (d & COBRA_FILTEREXT) {
        std::vector<char *> globs;
        for (const string &x : words)
            globs.push_back(dupstring(extpattern(x).c_str()));
        globs.push_back(nullptr);
        compfiles(&dat, rawprefix(), ANYFILE, words.empty() ? nullptr : globs.data());
        return 0;
    }
    if (d & COBRA_FILTERDIRS) {
        compfiles(&dat, rawprefix(), DIRSONLY, nullptr, words.size() == 1 ? words[0].c_str() : nullptr);
        return 0;
    }
    if (words.empty())
        return (d & COBRA_NOFILE) ? 0 : 1;
    // "--flag=" answered with the values alone: they go after the "=".
    string pre = wordparams.prefix ? wordparams.prefix : "";
    if (size_t eq = pre.find('='); pre.size() > 1 && pre[0] == '-' && eq != string::npos) {
        string head = pre.substr(0, eq + 1);
        bool whole = false;
        for (const string &x : words)
            whole |= !x.compare(0, head.size(), head);
        if (!whole)
            setprefixes(head, pre.substr(eq + 1));
    }
    addwords(&dat, words, descs);
    return 0;
}

// qcompprog -l: a program reading the line from COMP_LINE and COMP_POINT,
// given the command, the word and the word before as its arguments.
int lineprogram(const string &path, char **extra)
{
    char **w = wordparams.words;
    int cur = int(wordparams.current);
    if (!w || cur < 1)
        return 2;
    // The command's words as typed, one blank apart.
    string line, word = plain(compstate.rawword ? compstate.rawword : "");
    size_t point = 0;
    for (int i = 0; w[i]; i++) {
        if (i)
            line += ' ';
        string wi = plain(w[i]);
        if (i == cur - 1) {
            point = line.size() + word.size();
            // What follows the cursor in the word stays on the line.
            line += !wi.compare(0, word.size(), word) ? wi : word;
        } else {
            line += wi;
        }
    }
    if (cur - 1 >= arrlen(w)) {
        line += ' ';
        point = line.size();
    }
    std::vector<string> args{path};
    for (char **a = extra; a && *a; a++)
        args.push_back(plain(*a));
    args.push_back(plain(w[0]));
    args.push_back(word);
    args.push_back(cur >= 2 ? plain(w[cur - 2]) : string());
    string out;
    if (!runprogram(path, args, {"COMP_LINE=" + line, "COMP_POINT=" + std::to_string(point)}, out))
        return 2;
    std::vector<string> words;
    size_t p = 0;
    while (p < out.size()) {
        size_t nl = out.find('\n', p);
        string l = out.substr(p, nl == string::npos ? string::npos : nl - p);
        p = nl == string::npos ? out.size() : nl + 1;
        while (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!l.empty())
            words.push_back(metastr(l));
    }
    if (words.empty())
        return 1;
    MatchHeapUse mh;
    Cadata dat{};
    addwords(&dat, words, {});
    return 0;
}

// Options read from --help, per program file as it was then.
struct HelpEntry {
    struct timespec mtime;
    off_t size;
    std::vector<ManOpt> opts;
};
std::unordered_map<string, HelpEntry> helpcache;

}  // namespace

bool helpoptions(const char *prog, std::vector<ManOpt> &opts)
{
    opts.clear();
    string path = findprogram(prog);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st))
        return false;
    if (auto it = helpcache.find(path); it != helpcache.end() && it->second.size == st.st_size &&
                                        it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
                                        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
        opts = it->second.opts;
        return !opts.empty();
    }
    string out;
    if (!runprogram(path, {path, "--help"}, {}, out))
        return false;
    opts = helpparse(out.data(), out.size());
    helpcache[path] = {st.st_mtim, st.st_size, opts};
    return !opts.empty();
}

// qcompprog -c PROG | -l PROG [ARG...]: the words completed by PROG itself,
// which reads the words as arguments after __complete (-c), or the line
// from COMP_LINE and COMP_POINT (-l).  0 answered, 1 the default answers
// are wanted, 2 the program is not there or gave no answer.
int bin_qcompprog(char *nam, char **args, BuiltinOptions *ops, int)
{
    if (!compreq.incompfunc) {
        qwarnnam(nam, "can only be called from completion function", nullptr, 0);
        return 2;
    }
    bool self = opt_isset(ops, 'c'), byline = opt_isset(ops, 'l');
    if (self == byline || (self && args[1])) {
        qwarnnam(nam, "usage: qcompprog -c PROG | -l PROG [ARG...]", nullptr, 0);
        return 2;
    }
    string path = findprogram(plain(args[0]));
    if (path.empty())
        return 2;
    return self ? selfcomplete(path) : lineprogram(path, args + 1);
}
