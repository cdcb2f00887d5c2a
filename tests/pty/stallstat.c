/* A file system that hangs, for the highlighting test: loaded into the
 * shell with LD_PRELOAD, stat and its relatives sleep STALL_SECONDS before
 * answering about any path under STALL_DIR, as a stalled network mount
 * or FUSE daemon would. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void stall(int dirfd, const char *path)
{
    const char *dir = getenv("STALL_DIR");
    const char *secs = getenv("STALL_SECONDS");
    char full[8192];
    if (!dir || !*dir || !path)
        return;
    if (path[0] == '/' || dirfd != AT_FDCWD) {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return;
        snprintf(full, sizeof full, "%s/%s", cwd, path);
    }
    if (!strncmp(full, dir, strlen(dir)))
        sleep(secs ? (unsigned)atoi(secs) : 5);
}

#define REAL(name) static __typeof__(name) *real; if (!real) real = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

int stat(const char *path, struct stat *st)
{
    REAL(stat);
    stall(AT_FDCWD, path);
    return real(path, st);
}

int lstat(const char *path, struct stat *st)
{
    REAL(lstat);
    stall(AT_FDCWD, path);
    return real(path, st);
}

int fstatat(int fd, const char *path, struct stat *st, int flags)
{
    REAL(fstatat);
    stall(fd, path);
    return real(fd, path, st, flags);
}

int access(const char *path, int mode)
{
    REAL(access);
    stall(AT_FDCWD, path);
    return real(path, mode);
}

int faccessat(int fd, const char *path, int mode, int flags)
{
    REAL(faccessat);
    stall(fd, path);
    return real(fd, path, mode, flags);
}

DIR *opendir(const char *path)
{
    REAL(opendir);
    stall(AT_FDCWD, path);
    return real(path);
}
