// Command look-up: the table of command names (`cmdnamtab`), filled from
// the directories of path as commands are looked for or `hash` asks, and
// the search of path itself.
#include "core/core.h"
#include "expand/expand.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// Maps each command name to a CmdEntry. It is filled lazily from the directories of path and
// refilled from the start after it is emptied.
HashTable *cmdnamtab;
// The next element of path not yet read whole into cmdnamtab. fillcmdnamtable and hashcmd move it
// forward; creating or emptying the table sets it back to the start of path.
char **pathchecked;
char **path;

// fullpath is freed only with CMD_HASHED. Otherwise name points at a slot of path, which this node
// does not free.
static void freecmdnamnode(HashNode *hn)
{
    CmdEntry *cn = static_cast<CmdEntry *>(hn);
    qsfree(cn->nam);
    if (cn->flags & CMD_HASHED)
        qsfree(cn->fullpath);
    qfree(cn);
}

// printflags are tested in order: the whence word form, then csh or simple, then verbose, then the
// default name=path line, which gets a "hash " prefix with SHOW_LIST. For example, ls found in the
// /bin slot without CMD_HASHED prints "ls=/bin/ls".
static void printcmdnamnode(HashNode *hn, int printflags)
{
    CmdEntry *cn = static_cast<CmdEntry *>(hn);
    auto putpath = [&](FILE *f, int (*put)(const char *, FILE *)) {
        if (cn->flags & CMD_HASHED) {
            put(cn->fullpath, f);
        } else {
            put(*cn->name, f);
            putc('/', f);
            put(cn->nam, f);
        }
    };
    if (printflags & SHOW_WHENCE_WORD) {
        niceqputs(cn->nam, stdout);
        printf(": %s\n", cn->flags & CMD_HASHED ? "hashed" : "command");
        return;
    }
    if (printflags & (SHOW_WHENCE_CSH | SHOW_WHENCE_SIMPLE)) {
        putpath(stdout, niceqputs);
        putchar('\n');
        return;
    }
    if (printflags & SHOW_WHENCE_VERBOSE) {
        niceqputs(cn->nam, stdout);
        if (cn->flags & CMD_HASHED) {
            fputs(" is hashed to ", stdout);
            niceqputs(cn->fullpath, stdout);
        } else {
            fputs(" is ", stdout);
            niceqputs(*cn->name, stdout);
            putchar('/');
            niceqputs(cn->nam, stdout);
        }
        putchar('\n');
        return;
    }
    if (printflags & SHOW_LIST) {
        fputs("hash ", stdout);
        // The "--" keeps a name starting with '-' from being read as an option when the listed
        // line is run again.
        if (cn->nam[0] == '-')
            fputs("-- ", stdout);
    }
    quotedqputs(cn->nam, stdout);
    putchar('=');
    if (cn->flags & CMD_HASHED) {
        quotedqputs(cn->fullpath, stdout);
    } else {
        HeapGuard hg;
        // An unhashed entry has no stored path, so it is joined from the directory slot and the
        // name each time it is printed.
        quotedqputs(qhtricat(*cn->name, "/", cn->nam), stdout);
    }
    putchar('\n');
}

void createcmdnamtable()
{
    cmdnamtab = newnametable(201);
    cmdnamtab->getnode = gethashnode2;
    cmdnamtab->emptytable = emptycmdnamtable;
    cmdnamtab->filltable = fillcmdnamtable;
    cmdnamtab->freenode = freecmdnamnode;
    cmdnamtab->printnode = printcmdnamnode;
    // pathchecked at the start of path makes the first fill read every directory. It may be null
    // while path is.
    pathchecked = path;
}

void emptycmdnamtable(HashTable *ht)
{
    emptyhashtable(ht);
    // The whole of path has to be read again after the table is emptied.
    pathchecked = path;
}

void fillcmdnamtable(HashTable *)
{
    if (!pathchecked)
        return;
    // pathchecked is left on the terminating null, so a later fill does nothing until the table is
    // emptied.
    for (; *pathchecked; pathchecked++)
        hashdir(pathchecked);
}

// Returns 1 for a path not starting with '/' or one with a "." or ".." component. For
// "/usr/./bin", t lands on '/' and it returns 1; for "/a/.." t reaches the end and it returns 1;
// "/usr/.local" returns 0.
int isrelative(const char *s)
{
    if (*s != '/')
        return 1;
    for (; *s; s++)
        if (s[0] == '/' && s[1] == '.') {
            const char *t = s + 2;
            if (*t == '.')
                t++;
            if (*t == '/' || !*t)
                return 1;
        }
    return 0;
}

int iscom(const char *s)
{
    struct stat st;
    const char *us = unmeta(s);
    // A command must pass access with X_OK and stat as a regular file. A failed unmeta gives 0.
    return us && !access(us, X_OK) && !stat(us, &st) && S_ISREG(st.st_mode);
}

int isreallycom(CmdEntry *cn)
{
    if (cn->flags & CMD_HASHED)
        return iscom(cn->fullpath);
    if (!cn->name)
        return 0;
    HeapGuard hg;
    return iscom(qhtricat(*cn->name, "/", cn->nam));
}

static CmdEntry *newcmdentry(char **slot)
{
    CmdEntry *cn = qcnew<CmdEntry>();
    // The entry keeps the slot of path, not a copy of the directory, so joins read whatever string
    // is in that slot now.
    cn->name = slot;
    return cn;
}

// Tries the absolute elements of pp in order. The first directory where dir/arg0 passes iscom gets
// the entry; null when pp is null or nothing matches.
CmdEntry *hashcmd(char *arg0, char **pp)
{
    if (!pp)
        return nullptr;
    char buf[1024];
    for (; *pp; pp++) {
        if (**pp != '/')
            continue;
        size_t ld = strlen(*pp), ln = strlen(arg0);
        // A joined path that does not fit skips that directory: a 1000-byte directory with a
        // 30-byte name needs 1031 ≥ 1024.
        if (ld + 1 + ln >= sizeof(buf))
            continue;
        memcpy(buf, *pp, ld);
        buf[ld] = '/';
        memcpy(buf + ld + 1, arg0, ln + 1);
        if (!iscom(buf))
            continue;
        CmdEntry *cn = newcmdentry(pp);
        cmdnamtab->addnode(cmdnamtab, qtrdup(arg0), cn);
        // With HASHDIRS, every directory up to and including the one found is read whole. arg0 is
        // already added, so hashdir keeps this entry. The <= comparison assumes pp lies in the
        // same array as pathchecked.
        if (isset(HASHDIRS) && pathchecked) {
            for (; pathchecked <= pp && *pathchecked; pathchecked++)
                hashdir(pathchecked);
        }
        return cn;
    }
    return nullptr;
}

void hashdir(char **dirp)
{
    // Relative directories are never read into the table.
    if (isrelative(*dirp))
        return;
    const char *ud = unmeta(*dirp);
    DIR *dir = ud ? opendir(ud) : nullptr;
    if (!dir)
        return;
    while (const char *fn = qreaddir(dir, 1)) {
        // A name already present is kept, so when directories are read in path order the earliest
        // one wins. Entries are added without an executable check; findcmd tests with iscom before
        // using one.
        if (!cmdnamtab->getnode(cmdnamtab, fn))
            cmdnamtab->addnode(cmdnamtab, qtrdup(fn), newcmdentry(dirp));
    }
    closedir(dir);
}

// The full path of a command found by searching path, or null.
char *findcmd(char *arg0, int docopy)
{
    // A name containing '/' is not looked up; docopy returns an arena copy of it.
    if (strchr(arg0, '/'))
        return docopy ? dupstring(arg0) : arg0;
    CmdEntry *cn = static_cast<CmdEntry *>(cmdnamtab->getnode(cmdnamtab, arg0));
    if (!cn && isset(HASHCMDS))
        cn = hashcmd(arg0, path);
    if (cn && !(cn->flags & CMD_HASHED)) {
        // Relative elements are never hashed: one before the directory
        // found comes first, as when the command runs.
        for (char **pp = path; pp && *pp && pp != cn->name; pp++) {
            if (**pp == '/')
                continue;
            // An empty element stands for the current directory, so arg0 alone is tested.
            char *s = **pp ? qhtricat(*pp, "/", arg0) : dupstring(arg0);
            if (iscom(s))
                return s;
        }
    }
    if (cn) {
        char *s = cn->flags & CMD_HASHED ? dupstring(cn->fullpath) : qhtricat(*cn->name, "/", arg0);
        if (iscom(s))
            return s;
        // The entry no longer names a command, so it is removed and freed before the plain search
        // below.
        cmdnamtab->freenode(cmdnamtab->removenode(cmdnamtab, arg0));
    }
    // As a last resort, every element of path is searched, relative ones too, without adding
    // anything to the table.
    for (char **pp = path; pp && *pp; pp++) {
        char *s = **pp ? qhtricat(*pp, "/", arg0) : dupstring(arg0);
        if (iscom(s))
            return s;
    }
    return nullptr;
}
