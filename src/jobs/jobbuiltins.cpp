// The job-control builtins: fg, bg, jobs, wait, disown, kill, suspend,
// times and ttyctl, and the statuses of background processes that wait
// may still ask for after their jobs are gone.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "jobs/jobs.h"
#include "params/params.h"

#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

// Statuses of background processes whose jobs are gone, so that a later
// `wait PID` still gets them.
namespace {
// One remembered ended process: its pid and the status as statval gives it.
struct DoneProc {
    pid_t pid;
    int status;
};
// Capacity of the doneprocs ring; it also caps how many unwaited pipelines are kept.
constexpr int DONE_KEEP = 1024;
// A ring of statuses: donenext is the slot written next, donecount how many slots hold records (at
// most DONE_KEEP), so once full each new record overwrites the oldest.
DoneProc doneprocs[DONE_KEEP];
int donenext, donecount;
}  // namespace

// Records every process of the job that is no longer running. There is no check for a pid already
// present: recording the same job twice stores its pids twice, and donestatus, searching newest
// first, returns the newer copy.
void recorddoneprocs(Job *jn)
{
    for (Process *pn = jn->procs; pn; pn = pn->next) {
        if (isrunning(pn))
            continue;
        // The index wraps: with donenext 1023 the record goes there and donenext becomes 0.
        doneprocs[donenext] = {pn->pid, statval(pn->status)};
        donenext = (donenext + 1) % DONE_KEEP;
        if (donecount < DONE_KEEP)
            donecount++;
    }
}

// The last processes of background jobs not yet waited for, oldest
// first: wait -n answers for one that ended before it was called.
// Each with the first process of its job: a later element of the same
// pipeline takes its place.
struct Unwaited {
    pid_t pid, first;
};
// Oldest at the front; noteasyncjob appends, while forgetasyncjob, takeendedasync and a bare wait
// remove.
static constinit Deferred<std::deque<Unwaited>> unwaited;

// first is the pid of the first process of thisjob when there is one, else the pid itself. For `a
// | b &`, noting a (pid 100) and then b (pid 101) leaves a single element {101, 100}, so each
// pipeline counts once, by its last process.
void noteasyncjob(pid_t pid)
{
    Job *jn = thisjob != -1 ? jobtab + thisjob : nullptr;
    pid_t first = jn && jn->procs ? jn->procs->pid : pid;
    if (!unwaited->empty() && unwaited->back().first == first) {
        unwaited->back().pid = pid;
        return;
    }
    unwaited->push_back({pid, first});
    // Past DONE_KEEP pipelines the oldest is dropped without being reported.
    if (unwaited->size() > size_t(DONE_KEEP))
        unwaited->pop_front();
}

// Removes only the first element whose last pid matches; it does nothing when the pid is absent.
void forgetasyncjob(pid_t pid)
{
    for (auto it = unwaited->begin(); it != unwaited->end(); ++it)
        if (it->pid == pid) {
            unwaited->erase(it);
            return;
        }
}

// Scans oldest first and takes the first element whose pid findproc no longer finds in the job
// table but whose status the ring still holds, erasing it and filling *status. A pid whose job is
// still in the table is passed over even if it has finished.
bool takeendedasync(int *status)
{
    for (auto it = unwaited->begin(); it != unwaited->end(); ++it) {
        Job *jn;
        Process *pn;
        if (!findproc(it->pid, &jn, &pn, 0) && donestatus(it->pid, status)) {
            unwaited->erase(it);
            return true;
        }
    }
    return false;
}

// Searches newest first, so among duplicates the latest status wins; adding DONE_KEEP keeps the
// index non-negative (donenext 0, i 0 gives 1023). Only donecount slots are read, and *status is
// left alone when the pid is not found.
bool donestatus(pid_t pid, int *status)
{
    for (int i = 0; i < donecount; i++) {
        int k = (donenext - 1 - i + DONE_KEEP) % DONE_KEEP;
        if (doneprocs[k].pid == pid) {
            *status = doneprocs[k].status;
            return true;
        }
    }
    return false;
}

// When curjob is -1 or names a slot not in use (and not thisjob), prevjob is promoted and a new
// prevjob chosen: the highest-numbered job in use that is not a subjob, curjob or thisjob, slot 0
// never considered. A second round covers a promoted prevjob that was itself unusable.
static void fixcurjob()
{
    auto unusable = [](int j) { return j == -1 || (!(jobtab[j].stat & JOB_INUSE) && j != thisjob); };
    for (int tries = 0; tries < 2 && unusable(curjob); tries++) {
        curjob = prevjob;
        prevjob = -1;
        for (int i = maxjob - 1; i; i--)
            if ((jobtab[i].stat & JOB_INUSE) && !(jobtab[i].stat & JOB_SUBJOB) && i != curjob && i != thisjob) {
                prevjob = i;
                break;
            }
    }
}

// Serves fg, bg, jobs, wait and disown, chosen by func. Signals stay queued here except around
// each wait, which unqueue_signals and queue_signals bracket so that children's changes can be
// handled while waiting.
int bin_fg(char *name, char **argv, BuiltinOptions *ops, int func)
{
    if (opt_isset(ops, 'Z')) {
        if (isset(RESTRICTED)) {
            qwarnnam(name, "-Z is restricted", nullptr, 0);
            return 1;
        }
        if (!argv[0] || argv[1]) {
            qwarnnam(name, "-Z requires one argument", nullptr, 0);
            return 1;
        }
        setprocname(*argv);
        return 0;
    }
    // -l wins over -p; bit 4 adds -d. The result goes to printjob as its format.
    int lng = opt_isset(ops, 'l') ? 1 : opt_isset(ops, 'p') ? 2 : 0;
    if (opt_isset(ops, 'd'))
        lng |= 4;
    if ((func == BIN_FG || func == BIN_BG) && unset(MONITOR)) {
        qwarnnam(name, "no job control in this shell.", nullptr, 0);
        return 1;
    }
    SignalGuard sg;
    if (unset(NOTIFY))
        scanjobs();
    fixcurjob();
    if (func == BIN_JOBS)
        stopmsg = 2;
    int retval = 0;
    // wait -n accepts no job argument and returns whatever waitanyjob gives.
    if (func == BIN_WAIT && *argv && !strcmp(*argv, "-n")) {
        if (argv[1]) {
            qwarnnam(name, "-n takes no job", nullptr, 0);
            return 1;
        }
        unqueue_signals();
        retval = waitanyjob(SIGINT);
        queue_signals();
        return retval;
    }
    if (!*argv) {
        // With no argument, fg, bg and disown need a current job that is printable, then fall
        // through to the loop below with "%N" naming it.
        if (func == BIN_FG || func == BIN_BG || func == BIN_DISOWN) {
            if (curjob == -1 || (jobtab[curjob].stat & JOB_NOPRINT)) {
                qwarnnam(name, "no current job", nullptr, 0);
                return 1;
            }
        } else if (func == BIN_JOBS) {
            bool r = opt_isset(ops, 'r'), s = opt_isset(ops, 's');
            for (int i = 1; i < maxjob; i++) {
                if (!(jobtab[i].stat & JOB_INUSE) || i == thisjob || (jobtab[i].stat & JOB_NOPRINT))
                    continue;
                bool stopped = jobtab[i].stat & JOB_STOPPED;
                // -r or -s alone filters: -r skips stopped jobs, -s running ones; both or neither
                // list every printable job.
                if (r != s && ((r && stopped) || (s && !stopped)))
                    continue;
                printjob(jobtab + i, lng, 2);
            }
            return 0;
        } else {
            // wait for everything
            unwaited->clear();
            for (int i = 1; i < maxjob; i++)
                if ((jobtab[i].stat & JOB_INUSE) && i != thisjob) {
                    unqueue_signals();
                    waitjob(i, SIGINT);
                    queue_signals();
                }
            return 0;
        }
    }
    const char *defarg = nullptr;
    char numbuf[16];
    if (!*argv) {
        // With curjob 3 this is "%3", parsed by getjob like an argument; the loop then runs once,
        // since arg becomes null after it.
        snprintf(numbuf, sizeof numbuf, "%%%d", curjob);
        defarg = numbuf;
    }
    for (const char *arg = defarg ? defarg : *argv; arg; arg = defarg ? nullptr : *++argv) {
        // A wait argument starting with a digit is a pid, taken off unwaited first so that wait -n
        // will not report it again.
        if (func == BIN_WAIT && idigit(static_cast<unsigned char>(*arg))) {
            pid_t pid = pid_t(atol(arg));
            forgetasyncjob(pid);
            Job *jn;
            Process *pn;
            if (findproc(pid, &jn, &pn, 0)) {
                unqueue_signals();
                waitforpid(pid, 1);
                queue_signals();
                // The job may be gone once its last process ended.
                int st = 0;
                // After waiting, the status comes from the process if it is still in the table and
                // done, else from the ring; if neither has it, retval keeps its earlier value.
                if (findproc(pid, &jn, &pn, 0) && !isrunning(pn))
                    retval = statval(pn->status);
                else if (donestatus(pid, &st))
                    retval = st;
                lastval2 = retval;
            } else {
                // Not in the job table: a status kept in the ring is returned, otherwise 127 with
                // a warning.
                int st;
                // A child that finished and was reported already still
                // has its status.
                if (donestatus(pid, &st)) {
                    retval = st;
                } else {
                    qwarnnam(name, "pid %d is not a child of this shell", nullptr, long(pid));
                    retval = 127;
                }
            }
            continue;
        }
        int job = getjob(arg, name);
        // An unparsable job stops the remaining arguments; a job not in use or marked NOPRINT only
        // sets 1 and goes on.
        if (job == -1) {
            retval = 1;
            break;
        }
        Job *jn = jobtab + job;
        if (!(jn->stat & JOB_INUSE) || (jn->stat & JOB_NOPRINT)) {
            qwarnnam(name, "no such job: %d", nullptr, job);
            retval = 1;
            continue;
        }
        switch (func) {
        case BIN_JOBS:
            printjob(jn, lng, 2);
            break;
        case BIN_DISOWN:
            // A stopped job is continued with AUTOCONTINUE, otherwise only warned about; it is
            // removed from the table in either case.
            if (jn->stat & JOB_STOPPED) {
                if (isset(AUTOCONTINUE)) {
                    makerunning(jn);
                    killjb(jn, SIGCONT);
                } else {
                    char buf[64];
                    snprintf(buf, sizeof buf, " -%ld", long(jn->gleader));
                    qwarnnam(name, "warning: job is suspended, use `kill -CONT%s' to resume", buf, 0);
                }
            }
            deletejob(jn);
            break;
        case BIN_FG:
        case BIN_BG:
        case BIN_WAIT: {
            bool stopped = jn->stat & JOB_STOPPED;
            if (func == BIN_BG) {
                // bg marks the job JOB_NOSTTY even before refusing one that is already running.
                jn->stat |= JOB_NOSTTY;
                if (!stopped) {
                    qwarnnam(name, "job already in background", nullptr, 0);
                    retval = 1;
                    break;
                }
            }
            if (stopped)
                makerunning(jn);
            // Example: curjob 2, prevjob 1. bg %2 gives curjob 1, prevjob -1; wait %2 gives curjob
            // 1, prevjob 1; fg %2 leaves both as they were.
            if (job == curjob) {
                curjob = func == BIN_FG ? job : prevjob;
                prevjob = func == BIN_BG ? -1 : prevjob;
            }
            // A script with job control hears of the job on its output.
            if (func != BIN_WAIT)
                printjob(jn, stopped ? -1 : 0, isset(INTERACTIVE) ? 1 : 2);
            if (func == BIN_FG) {
                // The terminal goes to the job's group leader before SIGCONT is sent, so the
                // continued job reads and writes in the foreground.
                thisjob = job;
                attachtty(jn->gleader);
            }
            if (stopped) {
                // fg and wait restore the job's saved terminal settings, if any; bg never does.
                if (func != BIN_BG && jn->ty)
                    settyinfo(jn->ty);
                killjb(jn, SIGCONT);
            }
            if (func != BIN_BG) {
                unqueue_signals();
                // wait drops each of the job's pids from unwaited and waits for that job only; fg
                // waits through waitjobs. Both return lastval2.
                if (func == BIN_WAIT) {
                    for (Process *pn = jn->procs; pn; pn = pn->next)
                        forgetasyncjob(pn->pid);
                    waitjob(job, SIGINT);
                }
                else
                    waitjobs();
                queue_signals();
                retval = lastval2;
            }
            break;
        }
        default:
            break;
        }
    }
    return retval;
}

// A signal named as kill takes it: either case, with or without SIG, or
// "0".  up receives the name as shown in messages; -1 when unknown.
static int killsignal(const char *name, char *up, size_t upsize)
{
    // Name forms: "int", "SIGINT" and "sigint" all yield up "INT", truncated to upsize - 1
    // characters. "0" is signal 0, which kill(2) uses to test for a process without sending
    // anything.
    if (!strncasecmp(name, "SIG", 3))
        name += 3;
    size_t k = 0;
    for (; name[k] && k < upsize - 1; k++)
        up[k] = char(toupper(static_cast<unsigned char>(name[k])));
    up[k] = '\0';
    return !strcmp(up, "0") ? 0 : getsignum(up);
}

int bin_kill(char *nam, char **argv, BuiltinOptions *, int)
{
    int sig = SIGTERM, returnval = 0;
    if (*argv && **argv == '-') {
        char *a = *argv + 1;
        if (idigit(static_cast<unsigned char>(*a))) {
            sig = atoi(a);
            // Numbers 0 through SIGNAL_COUNT are accepted; 0 sends nothing.
            if (sig < 0 || sig > SIGNAL_COUNT) {
                qwarnnam(nam, "invalid signal number", nullptr, 0);
                return 1;
            }
            argv++;
        } else if (!strcmp(a, "l")) {
            argv++;
            if (!*argv) {
                for (int i = 1; i <= SIGNAL_COUNT; i++)
                    printf(i < SIGNAL_COUNT ? "%s " : "%s\n", signame(i));
                return 0;
            }
            for (; *argv; argv++) {
                if (idigit(static_cast<unsigned char>(**argv))) {
                    int n = atoi(*argv);
                    // Numbers above 128 are read as exit statuses of killed processes: 130 prints
                    // the name of signal 2, and anything outside 1..SIGNAL_COUNT prints as a
                    // number.
                    if (n > 128)
                        n -= 128;
                    if (n >= 1 && n <= SIGNAL_COUNT)
                        printf("%s\n", signame(n));
                    else
                        printf("%d\n", n);
                } else {
                    char up[32];
                    int s = killsignal(*argv, up, sizeof up);
                    if (s < 1 || s > SIGNAL_COUNT) {
                        qwarnnam(nam, "unknown signal: SIG%s", up, 0);
                        returnval = 1;
                    } else {
                        printf("%d\n", s);
                    }
                }
            }
            return returnval;
        } else {
            char *name = a;
            // -n takes its number with atoi and no range check, jumping past the name lookup; -s
            // takes a name, handled like -NAME.
            if (!strcmp(a, "n") || !strcmp(a, "s")) {
                bool isn = *a == 'n';
                argv++;
                if (!*argv) {
                    qwarnnam(nam, isn ? "-n: argument expected" : "-s: argument expected", nullptr, 0);
                    return 1;
                }
                name = *argv;
                if (isn) {
                    sig = atoi(name);
                    goto gotsig;
                }
            }
            {
                char up[32];
                sig = killsignal(name, up, sizeof up);
                if (sig < 0 || sig > SIGNAL_COUNT) {
                    qwarnnam(nam, "unknown signal: SIG%s", up, 0);
                    qwarnnam(nam, "type kill -l for a List of signals", nullptr, 0);
                    return 1;
                }
            }
        gotsig:
            // Steps past the argument that named the signal: the value after -n or -s, or the
            // -NAME or -N option itself.
            argv++;
        }
    }
    if (!*argv) {
        qwarnnam(nam, "not enough arguments", nullptr, 0);
        return 1;
    }
    SignalGuard sg;
    for (; *argv; argv++) {
        if (**argv == '%') {
            int job = getjob(*argv, "kill");
            if (job == -1) {
                returnval++;
                continue;
            }
            Job *jn = jobtab + job;
            if (killjb(jn, sig) == -1) {
                qwarnnam("kill", "kill %s failed: %e", *argv, errno);
                returnval++;
                continue;
            }
            // A stopped job that gets SIGCONT is marked running; any other signal except kill and
            // the stop signals is followed by SIGCONT, so the job wakes to act on it.
            if (jn->stat & JOB_STOPPED) {
                if (sig == SIGCONT)
                    jn->stat &= ~JOB_STOPPED;
                else if (sig != SIGKILL && sig != SIGSTOP && sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU)
                    killjb(jn, SIGCONT);
            }
            continue;
        }
        char *end;
        long pid = strtol(*argv, &end, 10);
        // A pid must be all decimal digits: "" and "12x" are rejected.
        if (*end || end == *argv) {
            qwarnnam(nam, "illegal pid: %s", *argv, 0);
            returnval++;
        } else if (kill(pid_t(pid), sig) == -1) {
            qwarnnam("kill", "kill %s failed: %e", *argv, errno);
            returnval++;
        }
    }
    // returnval counts failures (three failed targets return 3); a count of 126 or more is
    // reported as 1.
    return returnval < 126 ? returnval : 1;
}

int bin_suspend(char *name, char **, BuiltinOptions *ops, int)
{
    if (isset(LOGIN) && !opt_isset(ops, 'f')) {
        qwarnnam(name, "can't suspend login shell", nullptr, 0);
        return 1;
    }
    // With job control the default actions of the stop signals are restored and the process group
    // released, so that SIGTSTP sent to origpgrp stops the shell itself; on resuming the group is
    // taken back and the signals ignored again.
    if (isset(MONITOR)) {
        signal(SIGTTIN, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
        release_pgrp();
    }
    killpg(origpgrp, SIGTSTP);
    if (isset(MONITOR)) {
        acquire_pgrp();
        signal(SIGTTOU, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        signal(SIGTTIN, SIG_IGN);
    }
    return 0;
}

// Prints the shell's user and system time on one line, then its children's. With hz 100, 6150
// ticks print as 1m1.50s: 6150 / 6000 minutes, 61 % 60 seconds, 615000 / 100 % 100 hundredths.
int bin_times(char *, char **, BuiltinOptions *, int)
{
    struct tms buf;
    if (times(&buf) == clock_t(-1))
        return 1;
    // Ticks are converted at this system's rate, so the times are real
    // minutes and seconds.
    long hz = sysconf(_SC_CLK_TCK);
    // If sysconf gives no rate, 100 ticks a second is assumed.
    if (hz <= 0)
        hz = 100;
    auto pr = [hz](clock_t t, char end) {
        long ticks = long(t);
        printf("%ldm%ld.%02lds%c", ticks / (60 * hz), (ticks / hz) % 60, (ticks * 100 / hz) % 100, end);
    };
    pr(buf.tms_utime, ' ');
    pr(buf.tms_stime, '\n');
    pr(buf.tms_cutime, ' ');
    pr(buf.tms_cstime, '\n');
    return 0;
}

int bin_ttyctl(char *, char **, BuiltinOptions *ops, int)
{
    // -f takes precedence over -u; with neither, the state is only printed.
    if (opt_isset(ops, 'f'))
        ttyfrozen = 1;
    else if (opt_isset(ops, 'u'))
        ttyfrozen = 0;
    else
        printf("tty is %sfrozen\n", ttyfrozen ? "" : "not ");
    return 0;
}
