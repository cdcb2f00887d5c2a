// The job table: processes of each pipeline, their status, reports,
// waiting in the foreground and handing the terminal between groups.
#include "jobs/jobs.h"
#include "exec/exec.h"
#include "params/params.h"

#include <sys/ioctl.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Keeps the table of jobs, each the processes of one pipeline held in a slot reached through
// jobtab, and follows each job from creation to removal. initjob takes a free slot and addproc
// appends processes to it; spawnjob then either locks the job for tracking or deletes it if it
// started no process. reapchildren collects ended or stopped children and passes them through
// update_process and update_job, which set the job's flags and give the terminal back to the
// shell. The wait functions sleep on SIGCHLD inside a ChildWait bracket, and printjob reports
// changes and deletes finished jobs. curjob, prevjob and thisjob are slot indices that all of
// these read and move.
static Job firstjobs[JOBBLOCK];
static Job *firstblocks[] = {firstjobs};
JobTable jobtab{firstblocks, 1};
int maxjob = JOBBLOCK;
// Every slot from 1 up to this one is in use: a new job is looked for from
// here, so that commands nested a thousand deep (each holding a slot) do
// not each walk all the slots below them.
static int jobfree = 1;

// Turns a Job pointer into its slot number by finding the block that holds it; for example, the
// third slot of the second block gives JOBBLOCK + 2. A pointer outside every block gives -1.
int operator-(const Job *jn, const JobTable &t)
{
    for (int b = 0; b < t.nblocks; b++)
        if (jn >= t.blocks[b] && jn < t.blocks[b] + JOBBLOCK)
            return b * JOBBLOCK + int(jn - t.blocks[b]);
    return -1;
}

// One more block of slots, as many jobs as the process limit allows.
static void growjobtab()
{
    // Signals stay held while the block array is swapped, so a handler never sees the count and
    // the array out of step.
    SignalGuard sg;
    // The new array has one more entry than the old. The existing block pointers are copied over,
    // so Job pointers taken earlier stay valid, because the blocks themselves never move.
    Job **nb = qnew<Job *>(size_t(jobtab.nblocks) + 1);
    memcpy(nb, jobtab.blocks, sizeof(Job *) * size_t(jobtab.nblocks));
    nb[jobtab.nblocks] = qcnew<Job>(JOBBLOCK);
    // The first array is static storage and must never be passed to qfree.
    if (jobtab.blocks != firstblocks)
        qfree(jobtab.blocks);
    jobtab.blocks = nb;
    jobtab.nblocks++;
    maxjob = jobtab.nblocks * JOBBLOCK;
}
// thisjob is the job being built or run in the foreground; curjob and prevjob are the jobs that %+
// and %- name. Each is -1 when there is none.
int thisjob = -1, curjob = -1, prevjob = -1;
pid_t mypgrp;
TARN_HOT int64_t lastpid;
TARN_HOT int lastval2;
int pipestats[MAX_PIPESTATS];
TARN_HOT int numpipestats;
int coprocin = -1, coprocout = -1;
TARN_HOT int list_pipe, simple_pline;
TARN_HOT int errbrk_saved, prev_breaks, prev_errflag;
ttyinfo shttyinfo;
// ttyctl -f: the settings a command leaves are not taken as the shell's.
int ttyfrozen;

// update_process charges each reaped child with the difference between now and this snapshot.
TARN_HOT static struct tms shtms;           // process times at the last reaping
static struct timeval shell_start;  // for `time` without a command
// argvspace_start and argvspace_len give the start and length of the contiguous argv bytes that
// setprocname may overwrite.
static char *argvspace_start;
static size_t argvspace_len;

// ---- terminal ----

void gettyinfo(ttyinfo *ti)
{
    // Without a terminal (SHTTY of -1), ti is left as it was.
    if (SHTTY != -1)
        tcgetattr(SHTTY, &ti->tio);
}

void settyinfo(ttyinfo *ti)
{
    if (SHTTY == -1)
        return;
    // A tcsetattr call interrupted by a signal is retried until it succeeds or fails for another
    // reason.
    while (tcsetattr(SHTTY, TCSADRAIN, &ti->tio) == -1 && errno == EINTR) {
    }
    ttyusermode();
}

pid_t gettygrp()
{
    // Gives -1 when the shell has no terminal, so callers comparing it with a group never see a
    // match.
    return SHTTY == -1 ? -1 : tcgetpgrp(SHTTY);
}

void attachtty(pid_t pgrp)
{
    // ep is set after the first failure. From then on MONITOR is off, and this function no longer
    // tries to set the group or warn.
    static int ep;
    if (!isset(MONITOR) || SHTTY == -1 || pgrp <= 0)
        return;
    // SIGTTOU is held because tcsetpgrp called from a background group would otherwise stop the
    // shell.
    sigset_t old = signal_block(signal_mask(SIGTTOU));
    if (tcsetpgrp(SHTTY, pgrp) == -1 && !ep) {
        // If the target group no longer exists, the terminal goes back to the shell's own group
        // instead. Because the recursive call has mypgrp as its target, it cannot recurse again.
        if (pgrp != mypgrp && kill(-pgrp, 0) == -1) {
            attachtty(mypgrp);
        } else if (errno != ENOTTY) {
            qwarn("can't set tty pgrp: %e", nullptr, errno);
            fflush(stderr);
        }
        opts[MONITOR] = 0;
        ep = 1;
    }
    signal_setmask(old);
}

void fprintdir(const char *s, FILE *f)
{
    const char *home = getsparam("HOME");
    size_t hl = home ? strlen(home) : 0;
    // HOME is abbreviated only when it is longer than one character and ends at a path boundary.
    // With HOME=/home/al, the path /home/al/x prints as ~/x, but /home/alice is left whole.
    if (home && hl > 1 && !strncmp(s, home, hl) && (s[hl] == '/' || !s[hl])) {
        putc('~', f);
        s += hl;
    } else if (NamedDir *nd = nameddirtab ? finddir(s) : nullptr) {
        putc('~', f);
        niceqputs(nd->nam, f);
        // Only the named directory's part of the path is skipped; the rest of s is printed after
        // the name.
        s += strlen(nd->dir);
    }
    niceqputs(s, f);
}

// ---- start-up ----

void init_jobvals()
{
    thisjob = curjob = prevjob = -1;
    coprocin = coprocout = -1;
    // The first time the table is as the program was loaded, all zeros;
    // writing them again would only fault its pages in.
    static bool made;
    if (made)
        for (int b = 0; b < jobtab.nblocks; b++)
            memset(static_cast<void *>(jobtab.blocks[b]), 0, sizeof(Job) * JOBBLOCK);
    made = true;
    jobfree = 1;
    gettimeofday(&shell_start, nullptr);
}

void record_shtimes()
{
    times(&shtms);
}

void record_argv_space(char **argv)
{
    // Without arguments nothing is recorded, and setprocname then does nothing.
    if (!argv || !*argv)
        return;
    argvspace_start = argv[0];
    char *end = argv[0] + strlen(argv[0]);
    // The space grows only while each argument starts one byte past the end of the previous one.
    // For "sh" at offset 0 and "-c" at offset 3, end moves from 2 to 5 and the length becomes 5.
    for (char **p = argv + 1; *p; p++)
        if (*p == end + 1)
            end = *p + strlen(*p);
    argvspace_len = size_t(end - argvspace_start);
}

void setprocname(const char *text)
{
    if (!argvspace_start || !argvspace_len)
        return;
    HeapGuard hg;
    char *t = unmeta(text);
    if (!t)
        t = const_cast<char *>("");
    size_t n = strlen(t);
    // Longer text is cut to fit the recorded space.
    if (n > argvspace_len)
        n = argvspace_len;
    memcpy(argvspace_start, t, n);
    // Zeroes the rest of the space plus the byte at its end, so no trace of the old arguments
    // remains after the new text.
    memset(argvspace_start + n, 0, argvspace_len - n + 1);
}

void acquire_pgrp()
{
    mypgrp = getpgrp();
    // Without a valid process group, job control is switched off.
    if (mypgrp <= 0) {
        opts[MONITOR] = 0;
        return;
    }
    // Terminal stop signals are held so that the shell is not stopped while it checks who owns the
    // terminal. They are released only around the read that is meant to stop it.
    sigset_t blockset = signal_mask(SIGTTIN);
    sigaddset(&blockset, SIGTTOU);
    sigaddset(&blockset, SIGTSTP);
    sigset_t old = signal_block(blockset);
    pid_t ttpgrp;
    while ((ttpgrp = gettygrp()) != -1 && ttpgrp != mypgrp) {
        mypgrp = getpgrp();
        // A shell that already leads its group tries to take the terminal. It stops looping as
        // soon as the terminal's group matches.
        if (mypgrp == mypid) {
            signal_setmask(old);
            attachtty(mypgrp);
            signal_block(blockset);
            if (gettygrp() == mypgrp)
                break;
        }
        signal_setmask(old);
        // A read of nothing stops us until we are in the foreground.
        char c;
        if (read(0, &c, 0) < 0) {
        }
        signal_block(blockset);
        mypgrp = getpgrp();
    }
    // If the shell is not a group leader yet, it starts its own group and takes the terminal. If
    // it cannot, job control is switched off.
    if (mypgrp != mypid) {
        if (setpgid(0, 0) == 0) {
            mypgrp = mypid;
            attachtty(mypgrp);
        } else {
            opts[MONITOR] = 0;
        }
    }
    signal_setmask(old);
}

void release_pgrp()
{
    // Gives the terminal and the process's group back to origpgrp, but only when acquire_pgrp
    // changed them.
    if (origpgrp != mypgrp) {
        attachtty(origpgrp);
        setpgid(0, origpgrp);
        mypgrp = origpgrp;
    }
}

// ---- building jobs ----

int initjob()
{
    for (;;) {
        // Slots below jobfree are all in use, so the search starts there.
        for (int i = jobfree; i < maxjob; i++)
            if (!jobtab[i].stat) {
                // The slot is marked in use before its old pwd and leader are cleared, so a later
                // initjob cannot pick it as well.
                jobtab[i].stat = JOB_INUSE;
                qsfree(jobtab[i].pwd);
                jobtab[i].pwd = nullptr;
                jobtab[i].gleader = 0;
                jobfree = i + 1;
                return i;
            }
        // The next search after a grow starts in the new block.
        jobfree = maxjob;
        // The table grows for jobs that run processes, as many as the
        // process limit allows; a table full of jobs without any is
        // commands nested in the shell (eval within eval): a runaway
        // recursion, stopped before the stack runs out.
        int inshell = 0;
        for (int i = 1; i < maxjob; i++)
            if (!jobtab[i].procs && !jobtab[i].auxprocs)
                inshell++;
        // Only the count of process-less jobs decides when to stop. Jobs with processes may keep
        // the table growing.
        if (inshell >= MAX_SHELL_NESTING)
            break;
        growjobtab();
    }
    qerr("job table full or recursion limit exceeded", nullptr, 0);
    return -1;
}

void setjobpwd()
{
    // Each in-use job without a directory gets the current PWD; an unset PWD is stored as an empty
    // string.
    for (int i = 1; i < maxjob; i++)
        if (jobtab[i].stat && !jobtab[i].pwd) {
            const char *pwd = getsparam("PWD");
            jobtab[i].pwd = qtrdup(pwd ? pwd : "");
        }
}

void addproc(pid_t pid, const char *text, int aux, struct timeval *bgtime)
{
    // Precondition: thisjob must be a valid slot, because the process is always added to that job.
    Job *jn = jobtab + thisjob;
    Process *pn = qcnew<Process>();
    pn->pid = pid;
    if (text) {
        // The command text is truncated to the fixed field and always terminated.
        strncpy(pn->text, text, sizeof pn->text - 1);
        pn->text[sizeof pn->text - 1] = '\0';
    }
    // A status of -1 is the same mark that makerunning gives a resumed process.
    pn->status = -1;
    Process **tail;
    // Auxiliary processes get no start time and never become the group leader.
    if (aux) {
        tail = &jn->auxprocs;
    } else {
        if (bgtime)
            pn->bgtime = *bgtime;
        else
            gettimeofday(&pn->bgtime, nullptr);
        // The first ordinary process added becomes the group leader.
        if (!jn->gleader)
            jn->gleader = pid;
        tail = &jn->procs;
    }
    while (*tail)
        tail = &(*tail)->next;
    *tail = pn;
    // A new process means the job can no longer be treated as finished.
    jn->stat &= ~JOB_DONE;
}

int hasprocs(int job)
{
    Job *jn = jobtab + job;
    return jn->procs || jn->auxprocs;
}

int havefiles()
{
    for (int i = 1; i < maxjob; i++)
        if (jobtab[i].stat && jobtab[i].filelist && nonempty(jobtab[i].filelist))
            return 1;
    return 0;
}

static void pickprevjob()
{
    int i;
    // Prefers the stopped job with the highest slot number. Sub-jobs, the current job and the one
    // being built are never picked.
    for (i = maxjob - 1; i; i--)
        if ((jobtab[i].stat & JOB_INUSE) && (jobtab[i].stat & JOB_STOPPED) && !(jobtab[i].stat & JOB_SUBJOB) &&
            i != curjob && i != thisjob) {
            prevjob = i;
            return;
        }
    // Without a stopped job, falls back to any other job in use.
    for (i = maxjob - 1; i; i--)
        if ((jobtab[i].stat & JOB_INUSE) && !(jobtab[i].stat & JOB_SUBJOB) && i != curjob && i != thisjob) {
            prevjob = i;
            return;
        }
    prevjob = -1;
}

static void setcurjob()
{
    // Runs only when curjob names the job being built or a slot no longer in use. prevjob is then
    // promoted and a new one picked. If that choice is also unusable, curjob becomes -1 and the
    // previous job is picked again.
    if (curjob == thisjob || (curjob != -1 && !(jobtab[curjob].stat & JOB_INUSE))) {
        curjob = prevjob;
        pickprevjob();
        if (curjob == thisjob || (curjob != -1 && !(jobtab[curjob].stat & JOB_INUSE))) {
            curjob = -1;
            pickprevjob();
        }
    }
}

void spawnjob()
{
    Job *jn = jobtab + thisjob;
    // A subshell leaves curjob and prevjob alone and prints no job notice.
    if (!subsh) {
        // A stopped current job keeps its place; the new job then takes prevjob, unless prevjob is
        // stopped too.
        if (curjob == -1 || !(jobtab[curjob].stat & JOB_STOPPED)) {
            curjob = thisjob;
            pickprevjob();
        } else if (prevjob == -1 || !(jobtab[prevjob].stat & JOB_STOPPED)) {
            prevjob = thisjob;
        }
        if (isset(INTERACTIVE) && isset(MONITOR) && jn->procs) {
            fprintf(stderr, "[%d]", thisjob);
            for (Process *pn = jn->procs; pn; pn = pn->next)
                fprintf(stderr, " %ld", long(pn->pid));
            fputc('\n', stderr);
            fflush(stderr);
        }
    }
    // A job that started no process is deleted at once. Any other job is locked, which marks it
    // for tracking and for reports.
    if (!hasprocs(thisjob))
        deletejob(jn);
    else
        jn->stat |= JOB_LOCKED;
    // After this the job is no longer the one being built; spawnjob must run after all of its
    // addproc calls.
    thisjob = -1;
}

// ---- status changes ----

void update_process(Process *pn, int status)
{
    struct tms now;
    times(&now);
    // The child times added since the last snapshot are charged to this process alone. Because
    // shtms is updated straight away, the next reaped process gets only its own share.
    pn->ut = long(now.tms_cutime - shtms.tms_cutime);
    pn->st = long(now.tms_cstime - shtms.tms_cstime);
    shtms = now;
    pn->status = status;
    gettimeofday(&pn->endtime, nullptr);
}

static int settlesuperjob(Job *jn, int fg);

void update_job(Job *jn)
{
    // Nothing changes while any process of the job, auxiliary or not, still runs.
    for (Process *pn = jn->auxprocs; pn; pn = pn->next)
        if (isrunning(pn))
            return;
    bool somestopped = false;
    int val = 0, status = 0;
    for (Process *pn = jn->procs; pn; pn = pn->next) {
        if (isrunning(pn))
            return;
        if (WIFSTOPPED(pn->status))
            somestopped = true;
        // The job's value comes from the last process and its signal status from the group leader.
        if (!pn->next)
            val = statval(pn->status);
        if (pn->pid == jn->gleader)
            status = pn->status;
    }
    int job = int(jn - jobtab);
    if (somestopped) {
        // A stopped job that ran with an stty assignment keeps its own terminal settings, saved
        // once.
        if (jn->stty_in_env && !jn->ty) {
            jn->ty = qnew<ttyinfo>();
            gettyinfo(jn->ty);
        }
        // A job already marked stopped only passes SIGTSTP on to the groups of the superjobs that
        // own it.
        if (jn->stat & JOB_STOPPED) {
            if (jn->stat & JOB_SUBJOB) {
                for (int i = 1; i < maxjob; i++)
                    if ((jobtab[i].stat & JOB_SUPERJOB) && jobtab[i].other == job && jobtab[i].gleader)
                        killpg(jobtab[i].gleader, SIGTSTP);
            }
            return;
        }
    }
    lastval2 = val;
    int inforeground = 0;
    // inforeground is 1 for a job run in the shell itself and 2 for the foreground job. Only the
    // foreground job sets lastval.
    if (jn->stat & JOB_CURSH)
        inforeground = 1;
    else if (job == thisjob) {
        lastval = val;
        inforeground = 2;
    }
    // A command run from a widget or a completion function finds the
    // editor's mode on the terminal: that is not the user's to keep.
    if (shout && !ttyfrozen && job == thisjob && !somestopped && !(jn->stat & JOB_NOSTTY) && !jn->stty_in_env &&
        !ttyineditmode())
        gettyinfo(&shttyinfo);

    if (isset(MONITOR)) {
        pid_t pgrp = gettygrp();
        // The terminal is taken back only when it belongs to this job's leader, or to a group that
        // no longer exists.
        if (mypgrp != pgrp && inforeground && (jn->gleader == pgrp || (pgrp > 1 && kill(-pgrp, 0) == -1))) {
            if (list_pipe) {
                // If a loop or list is still running the pipeline, the terminal is taken back only
                // when the job stopped or its group is gone. Otherwise JOB_ATTACH makes deletejob
                // take it back later.
                if (somestopped || (pgrp > 1 && kill(-pgrp, 0) == -1)) {
                    attachtty(mypgrp);
                    init_winsize();
                } else {
                    jn->stat |= JOB_ATTACH;
                }
                // When the value has its 0x80 bit set in a job run in the shell, enclosing loops
                // are broken and an interrupt is raised. The old breaks and errflag are saved only
                // once.
                if ((val & 0x80) && inforeground == 1) {
                    if (!errbrk_saved) {
                        errbrk_saved = 1;
                        prev_breaks = breaks;
                        prev_errflag = errflag;
                    }
                    breaks = loops;
                    setinterrupt();
                }
            } else {
                attachtty(mypgrp);
                init_winsize();
            }
        }
    } else if (list_pipe && (val & 0x80) && inforeground == 1) {
        if (!errbrk_saved) {
            errbrk_saved = 1;
            prev_breaks = breaks;
            prev_errflag = errflag;
        }
        breaks = loops;
        setinterrupt();
    }
    // A stopped superjob is not flagged here; settlesuperjob decides its state when it is waited
    // for.
    if (somestopped && (jn->stat & JOB_SUPERJOB))
        return;
    jn->stat |= somestopped ? JOB_CHANGED | JOB_STOPPED : JOB_CHANGED | JOB_DONE;
    if (job == thisjob && (!somestopped || (jn->stat & JOB_DONE))) {
        int i = 0;
        // Records one status per process, up to MAX_PIPESTATS. For example, a three-process
        // pipeline in the shell itself gets a fourth entry, lastval.
        for (Process *pn = jn->procs; pn && i < MAX_PIPESTATS; pn = pn->next)
            pipestats[i++] = statval(pn->status);
        if ((jn->stat & JOB_CURSH) && i < MAX_PIPESTATS)
            pipestats[i++] = int(lastval);
        numpipestats = i;
    }
    // When a sub-job finishes in the background, the one superjob that owns it is settled right
    // away.
    if ((jn->stat & JOB_DONE) && (jn->stat & JOB_SUBJOB) && !inforeground) {
        for (int i = 1; i < maxjob; i++)
            if ((jobtab[i].stat & JOB_SUPERJOB) && jobtab[i].other == job) {
                settlesuperjob(jobtab + i, 0);
                break;
            }
    }
    // A job that has just stopped becomes current, and the old current job becomes previous.
    if (somestopped && !(jn->stat & JOB_DONE)) {
        if (curjob != job) {
            prevjob = curjob;
            curjob = job;
        }
    }
    // Only locked jobs are reported: always for the foreground job, and for others only under
    // NOTIFY.
    if ((isset(NOTIFY) || job == thisjob) && (jn->stat & JOB_LOCKED))
        printjob(jn, !!isset(LONGLISTJOBS), 0);
    if (job != thisjob && sigtrapset(SIGCHLD))
        defertrap(SIGCHLD);
    // A shell with nobody to report to forgets a finished background job
    // at once; wait still finds its statuses.
    if (!isset(INTERACTIVE) && job != thisjob && (jn->stat & JOB_DONE) && (jn->stat & JOB_LOCKED) &&
        !(jn->stat & (JOB_SUBJOB | JOB_SUPERJOB)) && !inforeground) {
        deletejob(jn);
        return;
    }
    // When the foreground child was killed by SIGINT or SIGQUIT under job control, the shell acts
    // on that signal as well. A trap set for it runs later; without a trap, loops are broken and
    // an interrupt is raised.
    if (inforeground == 2 && isset(MONITOR) && WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGINT || sig == SIGQUIT) {
            if (sigtrapset(sig)) {
                defertrap(sig);
            } else {
                breaks = loops;
                setinterrupt();
            }
        }
    }
}

void makerunning(Job *jn)
{
    jn->stat &= ~JOB_STOPPED;
    // Each stopped process goes back to the running mark of -1; a superjob passes the same change
    // to its sub-job.
    for (Process *pn = jn->procs; pn; pn = pn->next)
        if (WIFSTOPPED(pn->status))
            pn->status = -1;
    if (jn->stat & JOB_SUPERJOB)
        makerunning(jobtab + jn->other);
}

static int settlesuperjob(Job *jn, int fg)
{
    // jn->other holds the sub-job's slot; the sub-job's own other field is a pid, the one sent
    // SIGCONT below.
    Job *sj = jobtab + jn->other;
    if ((sj->stat & JOB_DONE) || !sj->procs) {
        int sig = 0;
        // The first sub-job process killed by a signal decides which signal is passed on.
        for (Process *p = sj->procs; p; p = p->next)
            if (WIFSIGNALED(p->status)) {
                sig = WTERMSIG(p->status);
                break;
            }
        if (sig) {
            // A pipeline's group gets the signal; a lone process gets it directly.
            if (jn->gleader && jn->procs && jn->procs->next)
                killpg(jn->gleader, sig);
            else if (jn->procs)
                kill(jn->procs->pid, sig);
            kill(sj->other, SIGCONT);
            kill(sj->other, sig);
        } else {
            // With no signal to pass on, the job stops being a superjob. JOB_WASSUPER makes
            // freejob free the sub-job along with it.
            jn->stat &= ~JOB_SUPERJOB;
            jn->stat |= JOB_WASSUPER;
            pid_t oldleader = jn->gleader;
            // If the first process has ended and the leader's group is gone, the last process
            // becomes the leader.
            if (jn->procs && !isrunning(jn->procs) && kill(-jn->gleader, 0) == -1) {
                Process *last = jn->procs;
                while (last->next)
                    last = last->next;
                jn->gleader = last->pid;
            }
            if ((fg || thisjob == int(jn - jobtab)) &&
                (!jn->procs || !jn->procs->next || oldleader != jn->gleader || jn->procs->pid != jn->gleader))
                attachtty(jn->gleader);
            kill(sj->other, SIGCONT);
        }
        // Either way the settled job becomes the current one.
        curjob = int(jn - jobtab);
    } else if (sj->stat & JOB_STOPPED) {
        jn->stat |= JOB_STOPPED;
        int first = sj->procs ? sj->procs->status : 0;
        for (Process *p = jn->procs; p; p = p->next)
            if (isrunning(p) || WIFSTOPPED(p->status))
                p->status = first;
        curjob = int(jn - jobtab);
        printjob(jn, !!isset(LONGLISTJOBS), 1);
        return 1;
    }
    return 0;
}

// ---- reaping ----

int findproc(pid_t pid, Job **jptr, Process **pptr, int aux)
{
    // Returns the first match in slot order. aux chooses between the auxiliary and the ordinary
    // process lists.
    for (int i = 1; i < maxjob; i++) {
        Job *jn = jobtab + i;
        for (Process *pn = aux ? jn->auxprocs : jn->procs; pn; pn = pn->next)
            if (pn->pid == pid) {
                *pptr = pn;
                *jptr = jn;
                return 1;
            }
    }
    return 0;
}

void reapchildren()
{
    // Signals that come meanwhile wait until the table is settled.
    SignalGuard sg;
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
        // A result of 0 means that no other child has changed state.
        if (!pid)
            break;
        if (pid == -1) {
            // ECHILD only means that there are no children left; every other failure is reported.
            if (errno != ECHILD)
                qerr("wait failed: %e", nullptr, errno);
            break;
        }
        // A child reaped for command output still moves the times snapshot, so its time is not
        // charged to the next process.
        if (cmdoutreaped(pid, status)) {
            record_shtimes();
            continue;
        }
        Job *jn;
        Process *pn;
        if (findproc(pid, &jn, &pn, 0)) {
            update_process(pn, status);
            update_job(jn);
        } else if (findproc(pid, &jn, &pn, 1)) {
            pn->status = status;
            update_job(jn);
        } else {
            // A pid found in no job updates the snapshot for the same reason.
            record_shtimes();
        }
    }
}

// ---- waiting ----

// The bracket of a wait for a child.  The handler must run inside the
// suspend, even within a bracket, and SIGCHLD is taken at once there;
// outside the suspends it is blocked.  Whatever became of the children
// before the wait is collected on entry, so the suspend waits only for
// what is still to come, and a deferred SIGCHLD has nothing to add.
struct [[nodiscard]] ChildWait {
    // savedq restores the queue's enabled flag when the bracket ends.
    int savedq = sigq.enabled;
    sigset_t chld = signal_mask(SIGCHLD);
    sigset_t old;
    ChildWait()
    {
        // Queued signals are turned off and the bracket is counted in chldwaits before SIGCHLD is
        // blocked.
        sigq.enabled = 0;
        sigq.chldwaits = sigq.chldwaits + 1;
        old = signal_block(chld);
        // Drops any queued SIGCHLD, since the reap that follows collects everything it would have
        // reported.
        drop_queued(SIGCHLD);
        run_queued_signals();
        reapchildren();
    }
    ~ChildWait()
    {
        signal_setmask(old);
        sigq.chldwaits = sigq.chldwaits - 1;
        sigq.enabled = savedq;
    }
    ChildWait(const ChildWait &) = delete;
    ChildWait &operator=(const ChildWait &) = delete;
};

void waitjob(int job, int sig)
{
    Job *jn = jobtab + job;
    ChildWait cw;
    if (jn->procs || jn->auxprocs) {
        // The job is locked so that it is tracked and reported.
        if (job == thisjob || !(jn->stat & JOB_LOCKED)) {
            jn->stat |= JOB_LOCKED;
        }
        if (jn->stat & JOB_CHANGED)
            printjob(jn, !!isset(LONGLISTJOBS), 1);
        // wait gives up at an interrupt.  A job in the foreground is
        // waited for through one: it had the interrupt too, or gets it
        // (runcmd), and a job left behind would keep the terminal and be
        // reported later as a job nobody started.
        int stopon = sig ? ERRFLAG_ERROR | ERRFLAG_INT : ERRFLAG_ERROR;
        while (!(errflag & stopon) && (jn->stat & JOB_INUSE) && !(jn->stat & JOB_DONE) &&
               !(isset(INTERACTIVE) && (jn->stat & JOB_STOPPED))) {
            // Sleeps with SIGCHLD open. A non-zero sig also lets that signal end the suspend.
            signal_suspend(SIGCHLD, sig);
            // The handler ran inside the suspend; the traps it asked for
            // run now, still waiting.
            runtrapsnow();
            // In a subshell, a job that stops is continued at once, because there is nobody to
            // resume it.
            if (subsh) {
                killjb(jn, SIGCONT);
                jn->stat &= ~JOB_STOPPED;
            }
            // A superjob can stop being waited for before it finishes: settlesuperjob returns 1
            // when its sub-job stopped.
            if ((jn->stat & JOB_SUPERJOB) && settlesuperjob(jn, 1))
                break;
            // SIGCHLD is blocked again before the loop tests the job's state.
            signal_block(cw.chld);
        }
    } else {
        // A job with no processes ran entirely in the shell, so its only status is lastval.
        deletejob(jn);
        pipestats[0] = int(lastval);
        numpipestats = 1;
    }
}

// wait -n: the status of the next background job to end, or of one that
// ended and was not yet waited for; 127 when none is left.  A job that
// ends while we wait may be gone from the table at once: its last
// process's status is then found among those of the children that ended.
int waitanyjob(int sig)
{
    ChildWait cw;
    std::vector<std::pair<Job *, pid_t>> watched;
    for (;;) {
        // Pointers stay valid across the suspend because blocks never move. A slot that was freed
        // meanwhile is matched by the last pid recorded for it.
        for (auto [jn, pid] : watched) {
            int st;
            if (!(jn->stat & JOB_INUSE) && donestatus(pid, &st)) {
                forgetasyncjob(pid);
                return st;
            }
        }
        watched.clear();
        // One that ended before, whose job is gone already.
        if (int st; takeendedasync(&st))
            return st;
        for (int i = 1; i < maxjob; i++) {
            Job *jn = jobtab + i;
            // Skips free slots, the job being built and jobs with no processes.
            if (!(jn->stat & JOB_INUSE) || i == thisjob || !jn->procs)
                continue;
            Process *pn = jn->procs;
            while (pn->next)
                pn = pn->next;
            // A job already finished is returned at once and deleted, and its pid is dropped from
            // the ended list.
            if (jn->stat & JOB_DONE) {
                int st = statval(pn->status);
                forgetasyncjob(pn->pid);
                deletejob(jn);
                return st;
            }
            // Stopped jobs are not waited for. If only stopped jobs or no jobs are left, the
            // result is 127.
            if (!(jn->stat & JOB_STOPPED))
                watched.emplace_back(jn, pn->pid);
        }
        if (watched.empty() || errflag)
            return 127;
        signal_suspend(SIGCHLD, sig);
        runtrapsnow();
        signal_block(cw.chld);
    }
}

void waitjobs()
{
    // Precondition: thisjob is a valid slot. Afterwards it is always -1.
    Job *jn = jobtab + thisjob;
    if (jn->procs || jn->auxprocs) {
        waitjob(thisjob, 0);
    } else {
        deletejob(jn);
        pipestats[0] = int(lastval);
        numpipestats = 1;
    }
    thisjob = -1;
}

void waitforpid(pid_t pid, int wait_cmd)
{
    ChildWait cw;
    int first = 1;
    // Loops while the pid still exists or kill fails for a reason other than ESRCH, and stops on
    // any error flag.
    while (!errflag && (kill(pid, 0) >= 0 || errno != ESRCH)) {
        // Every pass after the first sends SIGCONT when this is not the wait command, so a stopped
        // child cannot hold the wait forever.
        if (first)
            first = 0;
        else if (!wait_cmd)
            kill(pid, SIGCONT);
        // Only the wait command lets SIGINT end the suspend.
        if (wait_cmd)
            signal_suspend(SIGCHLD, SIGINT);
        else
            signal_suspend(SIGCHLD, 0);
        runtrapsnow();
        signal_block(cw.chld);
        // A reaped child no longer exists for kill(0) only once waited;
        // stop when the job table says it ended.
        Job *jn;
        Process *pn;
        if (findproc(pid, &jn, &pn, 0) && !isrunning(pn) && !WIFSTOPPED(pn->status))
            break;
    }
}

// ---- reports ----

static int sigmsglen(int sig) { return int(strlen(signalmsg(sig))); }

int printjob(Job *jn, int lng, int synch)
{
    int job = int(jn - jobtab);
    // A negative form only says "continued"; it asks for no pids.
    bool continued = lng < 0;
    if (continued)
        lng = 0;
    // A job marked not to print is never reported. If it has finished, it is deleted and curjob
    // and prevjob move on, as at the end.
    if (jn->stat & JOB_NOPRINT) {
        if (jn->stat & JOB_DONE) {
            deletejob(jn);
            if (job == curjob) {
                curjob = prevjob;
                prevjob = job;
            }
            if (job == prevjob)
                setcurjob();
        }
        return 0;
    }
    // len starts at 9, the length of "continued", so the padding counts below are never negative.
    // It then grows to the longest signal message.
    int len = 9, doputnl = 0, sflag = 0;
    bool superrunning = (jn->stat & JOB_SUPERJOB) && jn->procs && isrunning(jn->procs);
    for (Process *pn = jn->procs; pn; pn = pn->next) {
        bool running = isrunning(pn) || (superrunning && !pn->next);
        if (running)
            continue;
        int l = 0;
        if (WIFSIGNALED(pn->status)) {
            int sig = WTERMSIG(pn->status);
            l = sigmsglen(sig);
            // 14 is the length of " (core dumped)".
            if (WCOREDUMP(pn->status))
                l += 14;
            // Any death other than SIGINT or SIGPIPE, or a non-zero exit under PRINTEXITVALUE on
            // standard input, makes the job worth reporting.
            if (sig != SIGINT && sig != SIGPIPE)
                sflag = 1;
            // doputnl asks for a newline after ^C or ^Z in the foreground job.
            if (job == thisjob && sig == SIGINT)
                doputnl = 1;
        } else if (WIFSTOPPED(pn->status)) {
            int sig = WSTOPSIG(pn->status);
            l = sigmsglen(sig);
            if (job == thisjob && sig == SIGTSTP)
                doputnl = 1;
        } else if (isset(PRINTEXITVALUE) && isset(SHINSTDIN) && WEXITSTATUS(pn->status)) {
            sflag = 1;
        }
        if (l > len)
            len = l;
    }
    // synch 2 writes to stdout; everything else goes to shout, or to stderr without it.
    FILE *fout = synch == 2 ? stdout : (shout ? shout : stderr);
    // Notices are for a user at a terminal; what jobs, fg and bg were
    // asked to say (synch 2) is said in a script too.
    if ((synch == 2 || (isset(INTERACTIVE) && isset(MONITOR))) &&
        ((jn->stat & JOB_STOPPED) || sflag || job != thisjob)) {
        if (!synch && edithooks.trashkedptr)
            edithooks.trashkedptr();
        if (doputnl && !synch)
            putc('\n', fout);
        int cols = tccolumns > 0 ? tccolumns : 80;
        for (Process *pn = jn->procs; pn;) {
            // Group processes with the same status that fit on one line.
            int width = job == thisjob ? 5 + len : 10 + len;
            Process *qn = pn, *last = pn;
            int count = 0;
            for (; qn; qn = qn->next) {
                if (qn->status != pn->status && !(superrunning && !qn->next))
                    break;
                int w = int(strlen(qn->text)) + 2 + (qn->next ? 3 : 0);
                // A process always stays on a line it starts. With lng bits 1 or 2, each process
                // gets its own line.
                if (count && (width + w > cols || (lng & 3)))
                    break;
                width += w;
                last = qn;
                count++;
            }
            if (job != thisjob) {
                if (pn == jn->procs)
                    fprintf(fout, "[%d]  %c ", job, job == curjob ? '+' : job == prevjob ? '-' : ' ');
                else
                    fprintf(fout, job > 9 ? "        " : "       ");
            } else {
                fprintf(fout, "tarn: ");
            }
            if (lng & 1)
                fprintf(fout, "%ld ", long(pn->pid));
            else if (lng & 2) {
                if (pn == jn->procs)
                    fprintf(fout, "%ld ", long(jn->gleader));
                else
                    fprintf(fout, "%*s", int(snprintf(nullptr, 0, "%ld ", long(jn->gleader))), "");
            }
            int st = pn->status;
            bool running = isrunning(pn) || (superrunning && !pn->next);
            if (running) {
                if (continued)
                    fprintf(fout, "continued%*s", len - 9 + 2, "");
                else
                    fprintf(fout, "running%*s", len - 7 + 2, "");
            } else if (WIFEXITED(st)) {
                if (WEXITSTATUS(st))
                    fprintf(fout, "exit %-4d%*s", WEXITSTATUS(st), len - 9 + 2, "");
                else
                    fprintf(fout, "done%*s", len - 4 + 2, "");
            } else if (WIFSTOPPED(st)) {
                fprintf(fout, "%-*s", len + 2, signalmsg(WSTOPSIG(st)));
            } else if (WCOREDUMP(st)) {
                fprintf(fout, "%s (core dumped)%*s", signalmsg(WTERMSIG(st)),
                        len - sigmsglen(WTERMSIG(st)) - 14 + 2, "");
            } else {
                fprintf(fout, "%-*s", len + 2, signalmsg(WTERMSIG(st)));
            }
            for (Process *r = pn;; r = r->next) {
                fputs(r->text, fout);
                if (r == last)
                    break;
                fputs(" | ", fout);
            }
            putc('\n', fout);
            pn = last->next;
        }
        fflush(fout);
    } else if (doputnl && isset(INTERACTIVE) && !synch) {
        // Under the editor's mode no ^C was echoed: the line being edited
        // is what is left, and it goes (the cursor below it) to be drawn
        // again with its prompt.
        if (ttyineditmode() && edithooks.trashkedptr) {
            edithooks.trashkedptr();
        } else {
            putc('\n', fout);
            fflush(fout);
        }
    }
    const char *pwd = getsparam("PWD");
    if ((lng & 4) || (isset(INTERACTIVE) && job == thisjob && jn->pwd && pwd && strcmp(jn->pwd, pwd))) {
        FILE *t = shout ? shout : stderr;
        fprintf(t, "(pwd %s: ", (lng & 4) ? "" : "now");
        fprintdir(((lng & 4) && jn->pwd) ? jn->pwd : (pwd ? pwd : ""), t);
        fprintf(t, ")\n");
        fflush(t);
    }
    if (jn->stat & JOB_DONE) {
        if (jn->procs) {
            Process *pn = jn->procs;
            double reporttime = -1;
            if (const char *rt = getsparam("REPORTTIME"))
                reporttime = atof(rt);
            long ticks = sysconf(_SC_CLK_TCK);
            // Times are reported for a timed job, or when the first process's CPU time reaches
            // REPORTTIME. For example, with 100 ticks a second, ut+st of 250 is 2.5 seconds, which
            // a REPORTTIME of 2 reports.
            if ((jn->stat & JOB_TIMED) ||
                (reporttime >= 0 && ticks > 0 && double(pn->ut + pn->st) / double(ticks) >= reporttime)) {
                for (Process *p = jn->procs; p; p = p->next) {
                    double el = double(p->endtime.tv_sec - p->bgtime.tv_sec) +
                                double(p->endtime.tv_usec - p->bgtime.tv_usec) / 1e6;
                    reporttimes(p->text, p, p->ut, p->st, el);
                }
            }
        }
        // A finished job is deleted after its report. If it was current, curjob and prevjob swap,
        // and setcurjob then replaces the deleted index.
        deletejob(jn);
        if (job == curjob) {
            curjob = prevjob;
            prevjob = job;
        }
        if (job == prevjob)
            setcurjob();
    } else {
        // A job not yet finished keeps its slot; only the flag saying its change is unreported is
        // cleared.
        jn->stat &= ~JOB_CHANGED;
    }
    return 0;
}

void deletefilelist(LinkList *file_list)
{
    if (!file_list)
        return;
    // Each file is removed under its unmetafied name and its string freed. The list itself is
    // freed last.
    while (char *s = static_cast<char *>(getlinknode(file_list))) {
        char *u = unmeta(s);
        if (u)
            unlink(u);
        qsfree(s);
    }
    qfree(file_list);
}

// The slot free again, once whatever the job owned is gone.
static void clearjob(Job *jn)
{
    jn->gleader = 0;
    jn->other = 0;
    jn->stty_in_env = 0;
    jn->stat = 0;
    jn->filelist = nullptr;
    int i = int(jn - jobtab);
    // Lowers jobfree when a slot below it becomes free, so that initjob finds it. Slot 0 is never
    // counted.
    if (i > 0 && i < jobfree)
        jobfree = i;
}

void freejob(Job *jn, int deep)
{
    // A SIGCHLD deferred until a bracket ends must not reap into the job
    // while its processes are being freed.
    SignalGuard sg;
    for (Process *pn = jn->procs, *nx; pn; pn = nx) {
        nx = pn->next;
        qfree(pn);
    }
    for (Process *pn = jn->auxprocs, *nx; pn; pn = nx) {
        nx = pn->next;
        qfree(pn);
    }
    jn->procs = jn->auxprocs = nullptr;
    qfree(jn->ty);
    jn->ty = nullptr;
    qsfree(jn->pwd);
    jn->pwd = nullptr;
    // A former superjob takes its sub-job with it. deep means the sub-job is fully deleted, with
    // its files removed; otherwise only its memory is freed.
    if (jn->stat & JOB_WASSUPER) {
        Job *sj = jobtab + jn->other;
        if (deep)
            deletejob(sj);
        else
            freejob(sj, 0);
    }
    clearjob(jn);
}

void deletejob(Job *jn)
{
    // The job of commands the shell ran itself owns nothing: no process
    // to record, file to remove or terminal to take back.
    if (!jn->procs && !jn->auxprocs && !jn->filelist && !jn->ty && !jn->pwd &&
        !(jn->stat & (JOB_ATTACH | JOB_WASSUPER))) {
        clearjob(jn);
        return;
    }
    SignalGuard sg;
    // Records the job's process statuses before they are freed; the file list is then removed.
    recorddoneprocs(jn);
    deletefilelist(jn->filelist);
    jn->filelist = nullptr;
    // The terminal goes back to the shell when update_job left that for deletion.
    if (jn->stat & JOB_ATTACH) {
        attachtty(mypgrp);
        init_winsize();
    }
    freejob(jn, 1);
}

int killjb(Job *jn, int sig)
{
    if (jn->stat & JOB_SUPERJOB) {
        Job *sj = jobtab + jn->other;
        // SIGCONT goes to each sub-job process's group, or to the process itself when that group
        // cannot be signalled.
        if (sig == SIGCONT) {
            for (Process *pn = sj->procs; pn; pn = pn->next)
                if (killpg(pn->pid, sig) == -1)
                    kill(pn->pid, sig);
            // The forked shell (the last process) waits for the sub-job,
            // unless there is none to wait for: then the whole group goes
            // on, children of the job's processes included.
            if (!sj->procs && jn->gleader > 0 && jn->gleader != mypgrp && killpg(jn->gleader, sig) == 0)
                return 0;
            // When the sub-job has processes, every superjob process except the last is continued;
            // otherwise all of them are.
            for (Process *pn = jn->procs; pn && (pn->next || !sj->procs); pn = pn->next)
                kill(pn->pid, sig);
            return 0;
        }
        // A group of 0 would be the shell's own: only real groups.
        if (sj->procs && sj->gleader > 0 && killpg(sj->gleader, sig) == -1 && errno != ESRCH)
            return -1;
        // The superjob's own group is signalled only when it is not the shell's group. ESRCH,
        // meaning the group is already gone, does not count as a failure.
        if (jn->gleader > 0 && jn->gleader != mypgrp && killpg(jn->gleader, sig) == -1 && errno != ESRCH)
            return -1;
        return 0;
    }
    // Under job control the whole group gets the signal. If that group no longer exists, each
    // process is signalled in turn.
    if (jn->gleader && isset(MONITOR) && jn->gleader != mypgrp) {
        int r = killpg(jn->gleader, sig);
        if (r == 0 || errno != ESRCH)
            return r;
    }
    int err = 0;
    for (Process *pn = jn->procs; pn; pn = pn->next)
        if (kill(pn->pid, sig) == -1 && errno != ESRCH)
            err = -1;
    return err;
}

void clearjobtab(int monitor)
{
    (void)monitor;
    // Only the slots in use are written: in a forked child every page
    // written is a page copied.  The parent's jobs are not ours to wait for.
    SignalGuard sg;
    static const Job unused{};
    for (int i = 0; i < maxjob; i++)
        if (memcmp(jobtab + i, &unused, sizeof unused)) {
            if (i)
                freejob(jobtab + i, 0);
            memset(static_cast<void *>(jobtab + i), 0, sizeof(Job));
        }
    jobfree = 1;
    thisjob = curjob = prevjob = -1;
}

void scanjobs()
{
    // Reports each job with an unreported change; printjob clears the flag or deletes the job.
    for (int i = 1; i < maxjob; i++)
        if (jobtab[i].stat & JOB_CHANGED)
            printjob(jobtab + i, 0, 1);
}

int countjobs()
{
    int n = 0;
    // Counts jobs in use that may be reported.
    for (int i = 1; i < maxjob; i++)
        if ((jobtab[i].stat & JOB_INUSE) && !(jobtab[i].stat & JOB_NOPRINT))
            n++;
    return n;
}

int findjobnam(const char *s)
{
    size_t l = strlen(s);
    // Matches the start of a job's first command, from the highest slot down. The same text as the
    // start of two jobs always finds the newer slot first.
    for (int i = maxjob - 1; i; i--)
        if ((jobtab[i].stat & JOB_INUSE) && !(jobtab[i].stat & (JOB_SUBJOB | JOB_NOPRINT)) && jobtab[i].procs &&
            i != thisjob && !strncmp(jobtab[i].procs->text, s, l))
            return i;
    return -1;
}

int getjob(const char *s, const char *prog)
{
    int job;
    if (*s != '%') {
        job = findjobnam(s);
        if (job == -1)
            qwarnnam(prog, "job not found: %s", s, 0);
        return job;
    }
    s++;
    // "%", "%%" and "%+" name the current job; a current job marked not to print counts as none.
    if (!*s || *s == '%' || *s == '+') {
        if (curjob == -1 || (jobtab[curjob].stat & JOB_NOPRINT)) {
            qwarnnam(prog, "no current job", nullptr, 0);
            return -1;
        }
        return curjob;
    }
    if (*s == '-') {
        if (prevjob == -1) {
            qwarnnam(prog, "no previous job", nullptr, 0);
            return -1;
        }
        return prevjob;
    }
    // "%N" must name a slot in use that is not a sub-job and not the one being built. For example,
    // %3 fails when slot 3 is free.
    if (idigit(static_cast<unsigned char>(*s))) {
        job = atoi(s);
        if (job > 0 && job < maxjob && jobtab[job].stat && !(jobtab[job].stat & JOB_SUBJOB) && job != thisjob)
            return job;
        qwarnnam(prog, "%%%s: no such job", s, 0);
        return -1;
    }
    // "%?text" finds the newest job where any process's command contains text.
    if (*s == '?') {
        for (job = maxjob - 1; job; job--)
            if ((jobtab[job].stat & JOB_INUSE) && !(jobtab[job].stat & JOB_SUBJOB) && job != thisjob)
                for (Process *pn = jobtab[job].procs; pn; pn = pn->next)
                    if (strstr(pn->text, s + 1))
                        return job;
        qwarnnam(prog, "job not found: %s", s, 0);
        return -1;
    }
    // Any other "%text", like a word without %, matches the start of a command.
    job = findjobnam(s);
    if (job == -1)
        qwarnnam(prog, "job not found: %s", s, 0);
    return job;
}

// ---- leaving ----

void checkjobs()
{
    int i;
    // The first locked, printable job decides the message. Under CHECKJOBS running jobs count;
    // otherwise only stopped ones do.
    for (i = 1; i < maxjob; i++)
        if (i != thisjob && (jobtab[i].stat & JOB_LOCKED) && !(jobtab[i].stat & JOB_NOPRINT) &&
            (isset(CHECKJOBS) || (jobtab[i].stat & JOB_STOPPED)))
            break;
    if (i < maxjob) {
        if (jobtab[i].stat & JOB_STOPPED)
            qerr("you have suspended jobs.", nullptr, 0);
        else
            qerr("you have running jobs.", nullptr, 0);
        // stopmsg records that the warning was given.
        stopmsg = 1;
    }
}

void killrunjobs(int from_signal)
{
    if (unset(HUP))
        return;
    int killed = 0;
    // Stopped jobs are skipped. The foreground job is included only when the hangup came from a
    // signal.
    for (int i = 1; i < maxjob; i++)
        if ((from_signal || i != thisjob) && (jobtab[i].stat & JOB_LOCKED) &&
            !(jobtab[i].stat & JOB_NOPRINT) && !(jobtab[i].stat & JOB_STOPPED)) {
            if (jobtab[i].gleader != getpid() && killpg(jobtab[i].gleader, SIGHUP) != -1)
                killed++;
        }
    if (killed)
        qwarn("warning: %d jobs SIGHUPed", nullptr, killed);
}

// ---- times ----

static void printtime(FILE *f, double secs, bool star)
{
    // Without a star, seconds are printed plainly.
    if (!star) {
        fprintf(f, "%4.2fs", secs);
        return;
    }
    // The starred form splits the time into hours and minutes. For example, 3725.5 seconds prints
    // as 1:02:05.50 and 75.25 prints as 1:15.25.
    if (secs >= 3600) {
        int h = int(secs / 3600);
        secs -= h * 3600;
        int m = int(secs / 60);
        fprintf(f, "%d:%02d:%05.2f", h, m, secs - m * 60);
    } else if (secs >= 60) {
        int m = int(secs / 60);
        fprintf(f, "%d:%05.2f", m, secs - m * 60);
    } else {
        fprintf(f, "%.3f", secs);
    }
}

void reporttimes(const char *desc, Process *, long ut, long st, double elapsed)
{
    long ticks = sysconf(_SC_CLK_TCK);
    // Falls back to 100 ticks a second when sysconf gives no usable value.
    if (ticks <= 0)
        ticks = 100;
    double u = double(ut) / double(ticks), s = double(st) / double(ticks);
    const char *fmt = getsparam("TIMEFMT");
    if (!fmt)
        fmt = "%J  %U user %S system %P cpu %*E total";
    FILE *f = stderr;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            putc(*p, f);
            continue;
        }
        p++;
        bool star = false;
        if (*p == '*') {
            star = true;
            p++;
        }
        switch (*p) {
        case 'E': printtime(f, elapsed, star); break;
        case 'U': printtime(f, u, star); break;
        case 'S': printtime(f, s, star); break;
        case 'P':
            // A star before P, J, % or an unknown letter prints "%*". Stepping back makes the
            // letter itself print as plain text, so "%*P" comes out as "%*P".
            if (star)
                fputs("%*", f), p--;
            else
                fprintf(f, "%d%%", elapsed > 0 ? int(100.0 * double(ut + st) / (double(ticks) * elapsed)) : 0);
            break;
        case 'J':
            if (star)
                fputs("%*", f), p--;
            else
                fputs(desc ? desc : "", f);
            break;
        case '%':
            if (star)
                fputs("%*", f), p--;
            else
                putc('%', f);
            break;
        // A format ending in "%" or "%*" prints it literally. Stepping back lets the loop see the
        // terminating byte and stop.
        case '\0':
            putc('%', f);
            if (star)
                putc('*', f);
            p--;
            break;
        default:
            if (star)
                fputs("%*", f), p--;
            else
                fprintf(f, "%%%c", *p);
            break;
        }
    }
    putc('\n', f);
    fflush(f);
}

void shelltime()
{
    struct tms buf;
    times(&buf);
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Elapsed time runs from init_jobvals. The shell's own times and its children's are each
    // reported as a separate line.
    double el = double(now.tv_sec - shell_start.tv_sec) + double(now.tv_usec - shell_start.tv_usec) / 1e6;
    reporttimes("shell", nullptr, long(buf.tms_utime), long(buf.tms_stime), el);
    reporttimes("children", nullptr, long(buf.tms_cutime), long(buf.tms_cstime), el);
}
