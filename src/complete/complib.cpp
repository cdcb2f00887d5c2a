// The completion library's door: which function serves the word being
// completed.  A function named `comp.NAME` serves the command NAME, and
// `comp.-CONTEXT-` a context that is not a command's argument (the value of
// an assignment, a redirection, $param, ~user, a subscript, [[ ]], math).
// Such functions are found as files on fpath, listed once at the first Tab
// and again when fpath or one of its directories changes, so start-up
// reads nothing of the library; a function of that name the user defined
// serves first, and `qcompfor` attaches any function to names and patterns.
#include "complete/complete.h"
#include "exec/exec.h"
#include "lang/lang.h"
#include "params/params.h"

#include "jobs/jobs.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// ---- the functions on fpath ----

struct LibDir {
    std::string path;
    struct timespec mtime;
};

// What the last scan of fpath found: the directories as they were then and
// the library's function names in them.
struct LibIndex {
    std::vector<LibDir> dirs;
    std::unordered_set<std::string> names;
    bool scanned;
};
LibIndex libindex;

// The function itself, made an autoload stub when it is only a file.
ShellFunc *libfunction(const std::string &name)
{
    if (ShellFunc *shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, name.c_str())))
        return shf;
    ShellFunc *shf = newshfunc();
    // Loaded as written, whatever aliases the user has defined.
    shf->flags = PM_UNDEFINED | PM_UNALIASED;
    shfunctab->addnode(shfunctab, qtrdup(name.c_str()), shf);
    shf->funcdef = mkautofn(shf);
    return shf;
}

bool samedirs(const std::vector<LibDir> &dirs)
{
    size_t n = 0;
    for (char **d = fpath; d && *d; d++, n++) {
        if (n >= dirs.size() || dirs[n].path != *d)
            return false;
        struct stat st;
        struct timespec m = {0, 0};
        if (!stat(unmeta(*d), &st))
            m = st.st_mtim;
        if (m.tv_sec != dirs[n].mtime.tv_sec || m.tv_nsec != dirs[n].mtime.tv_nsec)
            return false;
    }
    return n == dirs.size();
}

void scanfpath()
{
    if (libindex.scanned && samedirs(libindex.dirs))
        return;
    libindex.dirs.clear();
    libindex.names.clear();
    libindex.scanned = true;
    for (char **d = fpath; d && *d; d++) {
        LibDir ld{*d, {0, 0}};
        struct stat st;
        if (!stat(unmeta(*d), &st))
            ld.mtime = st.st_mtim;
        libindex.dirs.push_back(ld);
        DIR *dd = opendir(unmeta(*d));
        if (!dd)
            continue;
        while (struct dirent *de = readdir(dd)) {
            const char *n = de->d_name;
            size_t len = strlen(n);
            // Editor backups and compiled files are not functions.
            if ((strncmp(n, "comp.", 5) && strncmp(n, "comp+", 5)) || len < 6 || n[len - 1] == '~' ||
                (len > 4 && !strcmp(n + len - 4, ".qwc")))
                continue;
            // Each becomes a function to load when first called, so library
            // functions can call each other and their helpers (comp+NAME).
            char *mn = metafy(const_cast<char *>(n), -1, META_HEAPDUP);
            if (n[4] == '.')
                libindex.names.insert(mn);
            if (!shfunctab->getnode(shfunctab, mn))
                libfunction(mn);
        }
        closedir(dd);
    }
}

// ---- names attached by qcompfor ----

struct Attached {
    std::string name;  // a command name, or a pattern
    std::string func;
    bool pattern;
};
std::vector<Attached> attached;

// The function serving a name: attached by name, then comp.NAME defined or
// on fpath, then attached by pattern.
std::string functionfor(const char *cmd)
{
    for (const Attached &a : attached)
        if (!a.pattern && a.name == cmd)
            return a.func;
    std::string fn = std::string("comp.") + cmd;
    if (shfunctab->getnode(shfunctab, fn.c_str()))
        return fn;
    scanfpath();
    if (libindex.names.count(fn))
        return fn;
    for (const Attached &a : attached) {
        if (!a.pattern)
            continue;
        HeapGuard hg;
        char *pat = dupstring(a.name.c_str());
        tokenize(pat);
        Patprog *pp = patcompile(pat, 0, nullptr);
        if (pp && pattry(pp, cmd))
            return a.func;
    }
    return "";
}

// A function for the command word as typed: its name, or the last part of
// a path.
std::string functionforcommand(const char *cmd)
{
    if (!cmd || !*cmd)
        return "";
    std::string fn = functionfor(cmd);
    if (fn.empty())
        if (const char *slash = strrchr(cmd, '/'); slash && slash[1])
            fn = functionfor(slash + 1);
    return fn;
}

// The options the library is written for, whatever the user set, for the
// length of one of its functions: the native emulation's resettable
// options, with tracing and the like off.  What the user chose for
// completion's presentation stays.  Code the functions parse as they run
// (command substitutions, eval) sees none of the user's aliases either.
struct [[nodiscard]] NativeOptions {
    signed char saved[OPT_SIZE];
    int savedemul;
    int savednoaliases;
    bool outermost;
    NativeOptions()
    {
        memcpy(saved, opts, sizeof saved);
        savedemul = emulation;
        savednoaliases = lexstate.noaliases;
        lexstate.noaliases = 1;
        outermost = !compstate.useropts;
        if (outermost)
            compstate.useropts = saved;
        emulate("tarn", 0);
        for (int o : {XTRACE, VERBOSE, MARKDIRS, PRINTEXITVALUE})
            opts[o] = 0;
        // What the user's words mean stays: hidden files are offered under
        // globdots, +N and -N count the stack as cd will.
        for (int o : {GLOBDOTS, PUSHDMINUS, CDABLEVARS, AUTOCD})
            opts[o] = saved[o];
        opts[EXEC] = 1;
    }
    ~NativeOptions()
    {
        // What the function set for itself goes with it; the user's own
        // options are as they were.
        memcpy(opts, saved, sizeof saved);
        emulation = savedemul;
        lexstate.noaliases = savednoaliases;
        if (outermost)
            compstate.useropts = nullptr;
    }
    NativeOptions(const NativeOptions &) = delete;
    NativeOptions &operator=(const NativeOptions &) = delete;
};

// The context a word is in when it is not simply an argument of a command.
const char *specialcontext(const char *word, int incmd)
{
    if (compreq.instring != INSTRING_SINGLE && parambeg(word, compreq.offs) >= 0 && compreq.inwhat != IN_MATH)
        return word[parambeg(word, compreq.offs) + 1] == '{' ? "-brace-parameter-" : "-parameter-";
    if (compreq.inwhat == IN_MATH)
        return compreq.insubscr ? "-subscript-" : "-math-";
    if (word[0] == '~' && !strchr(word, '/'))
        return "-tilde-";
    if (compreq.inwhat == IN_ENV)
        return compreq.linarr ? "-array-value-" : "-value-";
    if (compreq.linredir)
        return "-redirect-";
    if (compreq.inwhat == IN_COND)
        return "-condition-";
    if (incmd || compreq.inwhat == IN_CMD)
        return "-command-";
    return nullptr;
}

}  // namespace

std::string complibfunction(const char *word, int incmd)
{
    if (!shfunctab)
        return "";
    if (const char *ctx = specialcontext(word, incmd))
        return functionfor(ctx);
    std::string fn = functionforcommand(compreq.cmdstr);
    return fn.empty() ? functionfor("-default-") : fn;
}

namespace {

// ---- the time limit ----

// The signal of the library's deadline timer: a real-time signal the shell
// itself does not use.
int deadlinesig() { return SIGRTMIN + 3; }
volatile sig_atomic_t libtimedout;

// The deadline passed: stop the function as an interrupt would, and the
// program it waits for, which no terminal interrupt reaches.
void ondeadline(int)
{
    libtimedout = 1;
    setinterrupt();
    if (cmdoutpid > 0)
        kill(cmdoutpid, SIGKILL);
    if (thisjob > 0 && thisjob < maxjob) {
        Job *jn = jobtab + thisjob;
        jn->stat |= JOB_NOPRINT;  // no "killed" notice for what the shell ended
        for (Process *pn = jn->procs; pn; pn = pn->next)
            if (pn->pid > 0 && pn->status == -1)
                kill(pn->pid, SIGKILL);
    }
}

// Arms the deadline for the length of a library run.
struct [[nodiscard]] Deadline {
    timer_t timer;
    struct sigaction old;
    bool armed = false;
    explicit Deadline(double secs)
    {
        libtimedout = 0;
        if (secs <= 0)
            return;
        struct sigaction sa{};
        sa.sa_handler = ondeadline;
        sigemptyset(&sa.sa_mask);
        struct sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = deadlinesig();
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer))
            return;
        sigaction(deadlinesig(), &sa, &old);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, deadlinesig());
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        struct itimerspec its{};
        its.it_value.tv_sec = time_t(secs);
        its.it_value.tv_nsec = long((secs - double(time_t(secs))) * 1e9);
        timer_settime(timer, 0, &its, nullptr);
        armed = true;
    }
    ~Deadline()
    {
        if (!armed)
            return;
        timer_delete(timer);
        sigaction(deadlinesig(), &old, nullptr);
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
};

// A style's value under :completion:library:, or dflt when it is not set.
std::string stylevalue(const char *style, const char *dflt)
{
    HeapGuard hg;
    SaveGuard lv(lastval);
    NoErrsGuard ng(1);
    // REPLY is the scope's own, so the user's stays as it was.
    startparamscope();
    execstring(qhtricat("typeset REPLY; qstyle -s :completion:library: ", style, " REPLY 2>/dev/null"), 1, 0,
               "style");
    const char *v = lastval ? nullptr : getsparam("REPLY");
    std::string out = v ? v : dflt;
    endparamscope();
    return out;
}

// Whether a style's value says no.
bool styleno(const std::string &v) { return v == "false" || v == "no" || v == "off" || v == "0"; }

// One run of a library function, with options of its own each time.
// False when the function left the word to the default answers.
bool runonce(const std::string &name, const char *word, int lst, int incmd)
{
    libfunction(name);
    SaveGuard fn(compreq.compfunc, const_cast<char *>(name.c_str()));
    SaveGuard args(compreq.cfargs, static_cast<char **>(nullptr));
    NativeOptions native;
    run_completion_function(word, lst, incmd);
    return compreq.cfret == 0 || compstate.nmatches > 0;
}

}  // namespace

double libtimelimit() { return strtod(stylevalue("timeout", "1").c_str(), nullptr); }

// Run a library function; with no match, again matching more forgivingly
// (case, then substring, then the letters in order) unless the style
// "forgiving" says no.
bool runlibrary(const std::string &name, const char *word, int lst, int incmd)
{
    NativeOptions native;  // the styles too are read with no tracing
    Deadline dl(libtimelimit());
    bool answered = runonce(name, word, lst, incmd);
    if (libtimedout) {
        // What it found so far may be any part of the answer: offer none
        // of it, and say why.
        clearinterrupt();
        resetmatches();
        MatchHeapUse mh;
        Cadata dat{};
        std::string cmd = compreq.cmdstr ? compreq.cmdstr : name.c_str();
        dat.mesg = dupstring((cmd + ": completion stopped, it took too long").c_str());
        char *none[] = {nullptr};
        addmatches(&dat, none);
        return true;
    }
    if (compstate.nmatches || compstate.nmessages || errflag || styleno(stylevalue("forgiving", "yes")))
        return answered;
    for (int level = FORGIVE_CASE; level <= FORGIVE_LETTERS && !compstate.nmatches && !errflag; level++) {
        SaveGuard fg(compstate.forgive, level);
        runonce(name, word, lst, incmd);
    }
    return answered || compstate.nmatches > 0;
}

// qcompcmd: complete the words as a command line of their own (after a
// precommand word such as sudo shifted them with compset -n): the function
// of words[1], else the answers for any command's arguments.
int bin_qcompcmd(char *nam, char **, BuiltinOptions *, int)
{
    if (!compreq.incompfunc) {
        qwarnnam(nam, "can only be called from completion function", nullptr, 0);
        return 1;
    }
    char **w = wordparams.words;
    if (!w || !*w)
        return 1;
    MatchHeapUse mh;
    Cadata dat{};
    if (wordparams.current <= 1)
        return compcommands(&dat, wordparams.prefix ? wordparams.prefix : "");
    std::string fn = functionforcommand(w[0]);
    if (fn.empty())
        fn = functionfor("-default-");
    if (fn.empty())
        return compfiles(&dat, rawprefix(), ANYFILE, nullptr);
    ShellFunc *shf = libfunction(fn);
    LinkList *args = newlinklist();
    addlinknode(args, dupstring(fn.c_str()));
    NativeOptions native;
    return callcompfunc(fn.c_str(), shf, args);
}

// qcompfor [-p] FUNCTION NAME...: FUNCTION serves the commands NAME (with
// -p, the names matching each pattern); -d NAME... forgets names; with no
// arguments, the list.
int bin_qcompfor(char *nam, char **args, BuiltinOptions *ops, int)
{
    if (opt_isset(ops, 'd')) {
        for (; *args; args++)
            std::erase_if(attached, [&](const Attached &a) { return a.name == *args; });
        return 0;
    }
    if (!*args) {
        for (const Attached &a : attached)
            printf("%s%s %s\n", a.pattern ? "-p " : "", a.func.c_str(), a.name.c_str());
        return 0;
    }
    if (!args[1]) {
        qwarnnam(nam, "not enough arguments", nullptr, 0);
        return 1;
    }
    bool pat = opt_isset(ops, 'p');
    std::string func = *args++;
    for (; *args; args++) {
        std::erase_if(attached, [&](const Attached &a) { return a.name == *args; });
        attached.push_back({*args, func, pat});
    }
    return 0;
}
