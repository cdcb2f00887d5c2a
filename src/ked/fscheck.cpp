// File-system checks for the line's colours and suggestions, made by a
// thread of their own so that no key waits on a slow disk, a hung network
// mount or a stalled FUSE daemon: the editor asks, waits at most what is
// left of a few milliseconds per redisplay, and draws without the answers
// that are not in yet.  Answers are kept for a second; a path on a network
// or FUSE file system is never looked at.  The thread makes only system
// calls on buffers of its own, and a forked child forgets it.
#include "ked/ked.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr int NJOBS = 32;
constexpr size_t ARGSZ = 4096;
constexpr long FRESH_MS = 1000;

enum : int { JOB_FREE, JOB_QUEUED, JOB_RUNNING, JOB_DONE };

// One question and, once answered, its answer.  Owned by the thread while
// running, by the editor otherwise; the state changes under the lock.
struct FsJob {
    int state;
    int kind;
    size_t arglen;
    char arg[ARGSZ];
    int answer;
    dev_t dev;
    ino_t ino;
    char name[256];
    long started;  // when the thread took it (ms), while running
};

// A byte comes through the pipe note for each answer, so that the key
// reader can wake for answers that came too late for a redisplay.
struct FsWorker {
    pthread_mutex_t lock;
    pthread_cond_t wake, done;
    bool running;
    int note[2];
    FsJob jobs[NJOBS];
};
FsWorker fw = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, false, {-1, -1}, {}};

struct Cached {
    FsAnswer a;
    long when;
    bool pending;
};
std::unordered_map<std::string, Cached> fscache;
long deadline;      // of the current redisplay's waits (ms)
int askedpending;   // questions of this redisplay not answered yet

long nowms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// File systems a look might hang on: network ones and FUSE daemons.
bool remotefs(const char *path)
{
    char dir[ARGSZ];
    snprintf(dir, sizeof dir, "%s", path);
    struct statfs sf;
    // A path that does not exist is judged by the nearest directory that does.
    while (statfs(dir, &sf) != 0) {
        char *slash = strrchr(dir, '/');
        if (!slash || slash == dir)
            return false;
        *slash = '\0';
    }
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x0BD00BD0:  // Lustre
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
        return true;
    default:
        return false;
    }
}

void statpath(FsJob *j, const char *path)
{
    struct stat st;
    if (remotefs(path)) {
        j->answer = FSA_UNKNOWN;
        return;
    }
    if (stat(path, &st) != 0) {
        j->answer = FSA_MISSING;
        return;
    }
    j->dev = st.st_dev;
    j->ino = st.st_ino;
    j->answer = S_ISDIR(st.st_mode) ? FSA_DIR : S_ISREG(st.st_mode) && !access(path, X_OK) ? FSA_EXEC : FSA_FILE;
}

// FS_COMMAND: the name, then each directory, separated by NUL bytes.
void findcommand(FsJob *j)
{
    const char *name = j->arg;
    size_t nl = strlen(name);
    bool skipped = false;
    for (const char *d = name + nl + 1; d < j->arg + j->arglen; d += strlen(d) + 1) {
        char path[ARGSZ];
        if (snprintf(path, sizeof path, "%s/%s", d, name) >= int(sizeof path))
            continue;
        if (remotefs(d)) {
            skipped = true;
            continue;
        }
        struct stat st;
        if (!access(path, X_OK) && !stat(path, &st) && S_ISREG(st.st_mode)) {
            j->answer = FSA_EXEC;
            return;
        }
    }
    j->answer = skipped ? FSA_UNKNOWN : FSA_MISSING;
}

// FS_UNIQUE: the directory, then the prefix.  A directory too large to
// read in the time is left unanswered.
void uniquename(FsJob *j)
{
    const char *dirname = j->arg;
    const char *prefix = dirname + strlen(dirname) + 1;
    size_t pl = strlen(prefix);
    j->answer = FSA_UNKNOWN;
    if (remotefs(dirname))
        return;
    DIR *d = opendir(dirname);
    if (!d) {
        j->answer = FSA_MISSING;
        return;
    }
    int found = 0, seen = 0;
    while (struct dirent *de = readdir(d)) {
        if (++seen > 20000) {
            closedir(d);
            return;
        }
        const char *n = de->d_name;
        if (!strcmp(n, ".") || !strcmp(n, "..") || (n[0] == '.' && prefix[0] != '.'))
            continue;
        if (strncmp(n, prefix, pl) || strlen(n) >= sizeof j->name)
            continue;
        if (++found > 1)
            break;
        strcpy(j->name, n);
    }
    closedir(d);
    if (found != 1) {
        j->answer = FSA_MISSING;
        return;
    }
    char path[ARGSZ];
    snprintf(path, sizeof path, "%s/%s", dirname, j->name);
    statpath(j, path);
    if (j->answer == FSA_MISSING)
        j->answer = FSA_UNKNOWN;
}

void *worker(void *)
{
    pthread_mutex_lock(&fw.lock);
    for (;;) {
        FsJob *j = nullptr;
        for (FsJob &c : fw.jobs)
            if (c.state == JOB_QUEUED && (!j || c.started < j->started))
                j = &c;
        if (!j) {
            pthread_cond_wait(&fw.wake, &fw.lock);
            continue;
        }
        j->state = JOB_RUNNING;
        j->started = nowms();
        pthread_mutex_unlock(&fw.lock);
        j->answer = FSA_UNKNOWN;
        j->name[0] = '\0';
        switch (j->kind) {
        case FS_PATH: statpath(j, j->arg); break;
        case FS_COMMAND: findcommand(j); break;
        case FS_UNIQUE: uniquename(j); break;
        }
        pthread_mutex_lock(&fw.lock);
        j->state = JOB_DONE;
        pthread_cond_broadcast(&fw.done);
        // One note for the answers of a batch: the reader wakes once.
        bool more = false;
        for (FsJob &c : fw.jobs)
            more = more || c.state == JOB_QUEUED;
        char b = 0;
        if (!more && write(fw.note[1], &b, 1) < 0) {
            // Full: the reader has notes enough to wake.
        }
    }
    return nullptr;
}

// A child of a fork has the editor's thread only: it starts afresh.
void forgetworker()
{
    pthread_mutex_t l = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    fw.lock = l;
    fw.wake = c;
    fw.done = c;
    fw.running = false;
    for (FsJob &j : fw.jobs)
        j.state = JOB_FREE;
    fscache.clear();
    for (int &fd : fw.note)
        if (fd >= 0) {
            closefd(fd);
            fd = -1;
        }
}

bool startworker()
{
    static bool atforkset;
    if (!atforkset) {
        pthread_atfork(nullptr, nullptr, forgetworker);
        atforkset = true;
    }
    if (fw.note[0] < 0) {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        fw.note[0] = movefd(p[0]);
        fw.note[1] = movefd(p[1]);
    }
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&fw.done, &ca);
    pthread_condattr_destroy(&ca);
    // The thread takes no signals: they are the editor's to handle.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    fw.running = pthread_create(&t, &attr, worker, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return fw.running;
}

// Answers the thread has finished go into the cache; their jobs are free.
void harvest()
{
    for (FsJob &j : fw.jobs) {
        if (j.state != JOB_DONE)
            continue;
        std::string key(1, char('0' + j.kind));
        key.append(j.arg, j.arglen);
        Cached &c = fscache[key];
        c.a.answer = j.answer;
        c.a.dev = j.dev;
        c.a.ino = j.ino;
        c.a.name = j.name;
        c.when = nowms();
        c.pending = false;
        j.state = JOB_FREE;
    }
}

// The thread is stuck on a question taken longer ago than a wait is long.
bool stuck(long now)
{
    for (FsJob &j : fw.jobs)
        if (j.state == JOB_RUNNING && now - j.started > 20)
            return true;
    return false;
}

}  // namespace

int fsnotifyfd() { return fw.running ? fw.note[0] : -1; }

bool fsnotified()
{
    char buf[64];
    bool any = false;
    while (read(fw.note[0], buf, sizeof buf) > 0)
        any = true;
    pthread_mutex_lock(&fw.lock);
    harvest();
    pthread_mutex_unlock(&fw.lock);
    return any;
}

void fsforget()
{
    if (fw.running) {
        pthread_mutex_lock(&fw.lock);
        harvest();
        pthread_mutex_unlock(&fw.lock);
    }
    // Answers still coming are kept: they are not asked again meanwhile.
    for (auto it = fscache.begin(); it != fscache.end();)
        it = it->second.pending ? ++it : fscache.erase(it);
}

void fsbegin(int budgetms)
{
    deadline = nowms() + budgetms;
    askedpending = 0;
    if (fscache.size() > 4096)
        fscache.clear();
}

int fsask(int kind, const std::string &arg, FsAnswer *a)
{
    *a = FsAnswer{};
    if (arg.size() >= ARGSZ)
        return FSA_UNKNOWN;
    std::string key(1, char('0' + kind));
    key += arg;
    long now = nowms();
    if (fw.running) {
        pthread_mutex_lock(&fw.lock);
        harvest();
        pthread_mutex_unlock(&fw.lock);
    }
    auto it = fscache.find(key);
    if (it != fscache.end()) {
        *a = it->second.a;
        if (it->second.pending || now - it->second.when <= FRESH_MS)
            return a->answer;
    }
    // Not known, or known too long ago: asked again, the old answer
    // standing meanwhile.
    if (!fw.running && !startworker())
        return a->answer;
    pthread_mutex_lock(&fw.lock);
    FsJob *j = nullptr;
    for (FsJob &c : fw.jobs)
        if (c.state == JOB_FREE) {
            j = &c;
            break;
        }
    if (j) {
        j->kind = kind;
        j->arglen = arg.size();
        memcpy(j->arg, arg.data(), arg.size());
        j->arg[arg.size()] = '\0';
        j->started = now;
        j->state = JOB_QUEUED;
        Cached &c = fscache[key];
        c.pending = true;
        c.a = *a;
        askedpending++;
        pthread_cond_signal(&fw.wake);
    }
    pthread_mutex_unlock(&fw.lock);
    return a->answer;
}

void fswait()
{
    if (!fw.running || !askedpending)
        return;
    pthread_mutex_lock(&fw.lock);
    for (;;) {
        bool waiting = false;
        for (FsJob &j : fw.jobs)
            if (j.state == JOB_QUEUED || j.state == JOB_RUNNING)
                waiting = true;
        long now = nowms();
        if (!waiting || now >= deadline || stuck(now))
            break;
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        long left = deadline - now;
        ts.tv_sec += left / 1000;
        ts.tv_nsec += (left % 1000) * 1000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&fw.done, &fw.lock, &ts);
    }
    harvest();
    pthread_mutex_unlock(&fw.lock);
    askedpending = 0;
}
