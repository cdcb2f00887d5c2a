// The core runtime: start-up, the main loop, the control globals and the
// message channel.  Includes the rest of the core so one include suffices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <ctime>
#include <type_traits>
#include <utility>
#include <dirent.h>
#include <sys/time.h>

#include "core/hashtable.h"
#include "core/cmdlookup.h"
#include "core/nametables.h"
#include "core/mem.h"
#include "core/meta.h"
#include "core/sigqueue.h"
#include "params/options.h"

constexpr const char TARN_VERSION[] = "4.1.1";
constexpr const char MACHTYPE_STR[] = "x86_64";
constexpr const char VENDOR_STR[] = "pc";
constexpr const char OSTYPE_STR[] = "linux-gnu";

// ---- control globals ----
// errflag: an error occurred and everything unwinds.  Set by qerr and by
//   SIGINT; tested at every level of the executor, parser and expansion;
//   cleared by the main loop, source and the handlers of nested execution.
extern volatile int errflag;
// The kinds of errflag: an error proper, or an interrupt (SIGINT, a job
// killed by it, a trap that failed), which ends the command line but not a
// script.
enum : int { ERRFLAG_ERROR = 1, ERRFLAG_INT = 2 };
// Who reports an error and then forgets it (a failed arithmetic command, a
// bad redirection, a test that did not parse) keeps an interrupt that came
// meanwhile: it must still end the whole command line.  The handler may set
// ERRFLAG_INT between a read of errflag and a store, so these change only
// their own bit, in one step.
inline void seterror() { __atomic_fetch_or(&errflag, ERRFLAG_ERROR, __ATOMIC_RELAXED); }
inline void setinterrupt() { __atomic_fetch_or(&errflag, ERRFLAG_INT, __ATOMIC_RELAXED); }
inline void clearerror() { __atomic_fetch_and(&errflag, ~ERRFLAG_ERROR, __ATOMIC_RELAXED); }
// The interrupt taken by who it was meant for (a completion it ended).
inline void clearinterrupt() { __atomic_fetch_and(&errflag, ~ERRFLAG_INT, __ATOMIC_RELAXED); }
// Put back the error state saved before a step that may fail on its own;
// an interrupt that came during the step stays.
inline void restoreerror(int saved)
{
    __atomic_fetch_and(&errflag, ERRFLAG_INT, __ATOMIC_RELAXED);
    __atomic_fetch_or(&errflag, saved, __ATOMIC_RELAXED);
}
// retflag: a return is in progress.  Set by return; cleared by the function
//   call or source that it returns from.
extern int retflag;
// breaks/contflag/loops: break and continue levels and the loop depth.
//   break/continue set them; loops clear them as they unwind.
extern int breaks, contflag, loops;
// loopsbase: the loop depth a subshell began at; set when a process is
//   forked for one.  Its break and continue reach only the loops inside.
extern int loopsbase;
// exit_pending: exit was called inside a function; the outermost function
//   return performs it.
extern int exit_pending;
// noerrs: message suppression: 1 silent, 2 silent and errflag not set.
extern int noerrs;
// The locale the parameters name is loaded when something first depends
// on it (collation, character classes, messages, dates, the editor): a
// script that never asks pays nothing for it.  Owned by the locale
// parameters (params/specials.cpp).
extern bool localepending;
void loadlocale();
inline void ensurelocale()
{
    if (localepending) [[unlikely]]
        loadlocale();
}
// noerrexit: errexit suppressed (-1 during start-up files, 1 in conditions).
extern int noerrexit;
// stopmsg: stopped-jobs warning state, decremented before each command.
extern int stopmsg;
// locallevel: function nesting; sourcelevel: source nesting.
extern int locallevel, sourcelevel;
// forklevel: locallevel when this process forked off as a subshell; the
//   functions below it belong to the parent, so exit leaves at once.
extern int forklevel;
// lineno: the line being executed (for messages and LINENO).
extern long lineno;
// subsh: this process is a forked subshell.
extern int subsh;
// lastval: the status of the last command.
extern int64_t lastval;
// trapreturn: the status a trap's return asked for.
extern int trapreturn;
// nohistsave: leaving the shell does not save the history (start-up).
extern int nohistsave;

// ---- start-up state ----
extern char *tarn_name;
extern char *argzero;
extern char **pparams;
// True while argzero and pparams are the arena copies a function call made
// for itself (cheaper than heap copies on every call): not to be freed.
// What replaces them uses setargzero() or setpparams() (arena: the new
// value is such a copy, as the caller's put back after a call may be);
// what changes pparams in place calls ownpparams() first.
extern bool argzeroarena, pparamsarena;
void setargzero(char *s, bool arena = false);
void setpparams(char **a, bool arena = false);
void ownpparams();
extern char *scriptname;
extern int SHIN;
extern FILE *bshin;
extern int SHTTY;
extern FILE *shout;
extern char *ttystrname;
extern FILE *xtrerr;
extern unsigned char *fdtable;
extern int fdtable_size, max_tarn_fd;
extern int noexitct;
extern pid_t mypid;
extern pid_t origpgrp;
extern LinkList *prepromptfns;
extern char *cmdstring;  // the string given with -c, metafied

// ---- the editor and completion, through the hooks they install ----

struct BuiltinOptions;
// How the core reaches the line editor and completion: the modules set
// these when they boot and put the fallbacks back when they go.  A null
// pointer is an entry point the core does without.
struct EditorHooks {
    // Read a line with the left and right prompts (KEDREAD_ flags):
    // newly allocated, metafied, ending in a newline; null at end of file.
    char *(*kedreadptr)(char **lp, char **rp, int flags);
    // The emacs or vi option was set: link "emacs" or "viins" as "main".
    void (*kedsetkeymapptr)(const char *name);
    // Take the editor's display off the screen before other output.
    void (*trashkedptr)();
    // Redraw the editor's line after output that took it away (a trap,
    // a job report).
    void (*refreshptr)();
    // Open space at the editor's cursor.  Installed by the editor as the
    // other entry points are, but the core has no caller for it: history
    // expansion in the edit line works on the recorded line
    // (expand-history), not through the cursor.
    void (*spaceinlineptr)(int ct);
    // Read a key through the editor; set only while it reads a line.
    int (*getkeyptr)(int timeout);
    // read -c and -l: the words or the line being completed.
    int (*compctlreadptr)(const char *name, char **args, BuiltinOptions *ops, char *reply);
    // COLUMNS or LINES was assigned: the editor takes the new size.
    void (*winsizechangedptr)();
};
extern EditorHooks edithooks;
// The flags of kedreadptr: the line goes into the history (vared -h; the
// shell's own reading), the terminal is left in the shell's modes at the
// end rather than reset, and end-of-file is refused (ignoreeof).
enum : int { KEDREAD_HISTORY = 1, KEDREAD_KEEPTTY = 2, KEDREAD_IGNOREEOF = 4 };
// The first entry points: the editor loaded on first use, the plain line
// reader when it cannot be, and read -c refused outside completion.
char *autoload_kedread(char **lp, char **rp, int flags);
char *fallback_kedread(char **lp, char **rp, int flags);
int fallback_compctlread(const char *name, char **args, BuiltinOptions *ops, char *reply);

[[noreturn]] void tarn_main(int argc, char **argv);
// End the shell process: flush output and leave without running the
// destructors of static tables.
[[noreturn]] void shellexit(int status);
void loop(int toplevel, int justonce);
int source(const char *path);
void sourcehome(const char *name);
// The per-user startup files of the native emulation, in the order read.
inline constexpr const char *startupfiles[] = {".tarnenv", ".qprofile", ".tarnrc", ".qlogin", ".qlogout"};
void run_init_scripts();
void init_misc();
void init_io();
void init_shout();
void setupvals();
void init_signals();
void parseargs(char **argv);
// Terminal capabilities (init_term loads them); termflags: TERM_ bits.
enum TermCap : int {
    TCCLEARSCREEN, TCLEFT, TCMULTLEFT, TCRIGHT, TCMULTRIGHT, TCUP, TCMULTUP, TCDOWN, TCMULTDOWN,
    TCDEL, TCMULTDEL, TCINS, TCMULTINS, TCCLEAREOD, TCCLEAREOL, TCINSLINE, TCDELLINE, TCNEXTTAB,
    TCBOLDFACEBEG, TCSTANDOUTBEG, TCUNDERLINEBEG, TCALLATTRSOFF, TCSTANDOUTEND, TCUNDERLINEEND,
    TCHORIZPOS, TCUPCURSOR, TCDOWNCURSOR, TCLEFTCURSOR, TCRIGHTCURSOR, TCCOUNT
};
struct TermCaps {
    char *str[TCCOUNT];
    int len[TCCOUNT];
    bool am;
    int li, co;
};
extern TermCaps termcaps;
// TERM_ANSI: the database has no entry for TERM; the editor and prompts
// use the ANSI sequences, and the capability builtins report the entry
// missing.
enum : int { TERM_BAD = 1, TERM_UNKNOWN = 2, TERM_NOUP = 4, TERM_ANSI = 8 };
extern int termflags;
int init_term();
// The terminal in the editor's mode.  ttyeditmode says the editor has put
// fd in its mode, user being the settings to give back; settyinfo ends it.
// Meanwhile the settings found on the terminal are not the user's (never
// saved for commands), and a signal that kills the shell at its default
// action gives the user's settings back before it does.
struct termios;
void ttyeditmode(int fd, const struct termios *user);
void ttyusermode();
bool ttyineditmode();
// Give sig its default action; where that kills the shell the terminal is
// given back first.  False when sig is not such a signal here.
bool ttydefaultaction(int sig);
void qexit(int64_t status, int how);
int movefd(int fd);
// Write all of buf, going on after signals; false (errno set) on failure.
// While set, what writefull sends to descriptor 1 is kept here instead: a
// command substitution run without a process (expand/expand.cpp).
extern std::string *outcapture;
bool writefull(int fd, const char *buf, size_t len);
void redup(int x, int y);
void closefd(int fd);

// Lines the read builtin took in one block from a regular file beyond the
// line it returned, so that a loop reading a file makes no system call per
// line.  The file's offset is then past what the shell has used:
// syncreadahead() gives the bytes back before anything else could see the
// offset (another process, a change of descriptors, the shell's own input,
// a command that may read or seek, the shell's exit).  gen counts the
// syncs, so that read can tell a loop in which nothing else happens
// between its lines, the only kind it reads ahead for.
struct ReadAhead {
    int fd = -1;  // the descriptor read ahead, -1 when nothing is held
    char *buf = nullptr;
    size_t cap = 0, pos = 0, len = 0;
    unsigned gen = 0;
};
extern ReadAhead heldinput;
void givebackreadahead();
inline void syncreadahead()
{
    heldinput.gen++;
    if (heldinput.fd >= 0)
        givebackreadahead();
}
// Before the descriptor fd is closed or replaced.
inline void syncreadaheadfd(int fd)
{
    if (fd == heldinput.fd)
        syncreadahead();
}
void setblock_stdin();
// Terminal size as last read; the editor parameters expose them.
extern int tclines, tccolumns;
void init_winsize();
// Work done before each interactive prompt.
void preprompt();
// When mail was last checked (start-up counts as a check).
extern time_t lastmailcheck;

// ---- questions on the terminal and spelling correction ----
// One byte read from SHTTY, or -1 at end of file, on an error or after an
// interrupt.
int read1char();
// Characters waiting on the terminal, discarded when purge is set.
int noquery(int purge);
// Ask for one key: with valid, one of its characters (a newline answers
// its first); without, any key.  Keys typed ahead, or a failed read,
// answer 'n'.
int getquery(const char *valid, int purge);
// Confirm deleting every file in dir: 1 to go ahead.
int checkrmall(const char *dir);
// The distance from the typed word t to the candidate s: 0 equal, 1 case
// only or a transposition, 2 a letter missing, extra or a neighbouring
// key, summed along the word; 200 too far.
int typodist(const char *s, const char *t, int limit);
// Offer the nearest spelling of *word (arena, token form): hist puts the
// correction into the history line too, cmd treats it as a command word,
// ask asks on the terminal (else the correction is taken).
void spckword(char **word, int hist, int cmd, int ask);

// Read the next directory entry's name, metafied; dot entries skipped when
// ignoredots is set.  Null at the end.
char *qreaddir(DIR *dir, int ignoredots);

// ---- time ----
// strftime with %K (hour 0-23), %l (hour 1-12) and %f (day of month)
// without padding; returns the length of the whole result, which is cut
// to fit when that is bufsize or more.
size_t qtrftime(char *buf, size_t bufsize, const char *fmt, const struct tm *tm);
// When the shell started (the SECONDS clock), and seconds since then.
extern struct timeval shtimer;
double shellseconds();

// ---- escape sequences ----
enum GetKeyMode : int {
    GETKEY_PRINT = 0,         // print and echo: unknown escapes keep the backslash
    GETKEY_PFLAG = 1,         // the p expansion flag
    GETKEY_BINDKEY = 2,       // print -b, key strings: caret notation too
    GETKEY_SUBSCRIPT = 3,     // subscript flag arguments
    GETKEY_DOLLAR_QUOTE = 4,  // $'...', decoded in place and metafied
    GETKEY_SUFFIX = 5,        // removable suffixes: \- reported in misc
    GETKEY_SINGLE_CHAR = 6,   // one character into misc
    GETKEY_PRINTF = 7,        // printf formats: as p, but unknown escapes keep the backslash
};
// Decode escapes in s; the bytes (arena, unmetafied except in mode 4)
// and their count in *len.  misc: \c seen, \- seen, or the character.
char *getkeystring(char *s, int *len, int how, int *misc);

// ---- messages ----
// qerr/qerrnam report an error and set errflag; qwarn/qwarnnam only print.
// Format: %s readable string, %l first num chars of str, %d num, %c num as
// a character, %e the system error text for num, %% a percent sign.
void qerr(const char *fmt, const char *str, long num);
void qerrnam(const char *cmd, const char *fmt, const char *str, long num);
void qwarn(const char *fmt, const char *str, long num);
void qwarnnam(const char *cmd, const char *fmt, const char *str, long num);
void qerrmsg(const char *fmt, const char *str, long num);
// Memory is exhausted: "fatal error: out of heap memory" (arena) or "...
// out of memory" (permanent, and the C++ runtime's allocations), with the
// usual prefix, written without allocating; the shell exits with status 1.
[[noreturn]] void outofmemory(bool arena);

// A variable changed for a while: its value is put back at the end of the
// scope, on every path.  SaveGuard g(var) keeps the value; g(var, v) also
// sets var to v.  Several of them are put back in the reverse order.
template <class T>
struct [[nodiscard]] SaveGuard {
    T &var;
    std::remove_cv_t<T> saved;
    explicit SaveGuard(T &v) : var(v), saved(v) {}
    template <class U>
    SaveGuard(T &v, U &&nv) : var(v), saved(v)
    {
        var = std::forward<U>(nv);
    }
    ~SaveGuard() { var = saved; }
    SaveGuard(const SaveGuard &) = delete;
    SaveGuard &operator=(const SaveGuard &) = delete;
};

// An option changed for a while; its value is restored on every path.
struct [[nodiscard]] OptionGuard {
    int optno;
    signed char saved;
    explicit OptionGuard(int o) : optno(o), saved(opts[o]) {}
    OptionGuard(int o, int v) : optno(o), saved(opts[o]) { opts[o] = static_cast<signed char>(v); }
    ~OptionGuard() { opts[optno] = saved; }
    OptionGuard(const OptionGuard &) = delete;
    OptionGuard &operator=(const OptionGuard &) = delete;
};

// Holds the free descriptors below 10 while something that may open files
// of its own and keep them (the user database's name services) runs, so
// that what it keeps lands where no redirection of the user's wants it.
struct [[nodiscard]] LowFdGuard {
    int fds[10];
    int n = 0;
    LowFdGuard();
    ~LowFdGuard();
    LowFdGuard(const LowFdGuard &) = delete;
    LowFdGuard &operator=(const LowFdGuard &) = delete;
};

// Temporarily silence messages; restored on every path.
struct [[nodiscard]] NoErrsGuard {
    int saved;
    explicit NoErrsGuard(int level) : saved(noerrs) { noerrs = level; }
    ~NoErrsGuard() { noerrs = saved; }
    NoErrsGuard(const NoErrsGuard &) = delete;
    NoErrsGuard &operator=(const NoErrsGuard &) = delete;
};
