// The history list and file, and history expansion.  The lexer reads its
// characters through hgetc/hungetc, which record words and expand bangs;
// complete events enter a ring of entries saved to a shared history file.
#pragma once

#include "lang/lang.h"

#include <cstdint>
#include <ctime>

// ---- the history list ----

// One event.  The text is the hash node's name; words holds a start and
// an end offset into the text for each word.
struct HistEntry : HashNode {
    HistEntry *older, *newer;  // ring links (wrapping)
    char *edittext;            // the editor's changed copy, or null
    time_t start, finish;      // entered, ended (0 unknown)
    uint32_t *words;
    int nwords;  // -1: not split yet (histnwords)
    long number;
    unsigned hashval;  // of the text, as the duplicate table hashes it
    uint32_t pxslot;   // its place in the prefix column (HistIndex)
    const char *text() const { return nam; }
};

enum : int {
    HE_UNIQUE = 1,
    HE_SAVED = 2,
    HE_READ = 4,
    HE_DUP = 8,
    HE_FOREIGN = 16,
    HE_TEMP = 32,
};

// hist_ring: the newest entry; its newer link is the oldest.  curline is
// the line being entered, numbered curhist + 1, in the ring only while
// an interactive line is read.
extern HistEntry *hist_ring;
extern HistEntry curline;
extern int histlinect;
extern long curhist;
// The index of entry texts for finding duplicates.
struct HistSlot {
    unsigned hash;
    HistEntry *e;
};
// The prefix column beside it: every entry of the ring but the line being
// read, oldest first, with the first eight bytes of its text as a number,
// so that a search for the start of a text reads one compact array; a
// removed entry leaves a hole until the column is packed again.
struct HistIndex {
    HistSlot *slots;
    size_t cap, ct;
    uint64_t *pxkey;
    HistEntry **pxent;
    size_t pxlen, pxcap, pxdead;
};
extern HistIndex *histtab;
extern int hist_ignore_all_dups, hist_skip_flags;

// Event texts compared as the duplicate table compares them: blanks at
// either end ignored, inner runs of blanks as one.
int histstrcmp(const char *a, const char *b);
// Walking the ring: null past the oldest or the newest.
HistEntry *olderhistent(HistEntry *he);
HistEntry *newerhistent(HistEntry *he);
// The entry numbered n; when there is none, null (dir 0), the next newer
// (dir 1) or the next older (dir -1).
HistEntry *gethistent(long n, int dir);
// Step n entries (negative: older), not counting entries with skip flags.
HistEntry *movehistent(HistEntry *he, long n, int skip);
long addhistnum(long n, long delta, int skip);
HistEntry *prepnexthistent();
void addhistnode(HistEntry *he);
void freehistnode(HistEntry *he);
void resizehistents();
void histremovedups();
void histreduceblanks();
// Make an entry of text (metafied, without newline) with word offsets.
HistEntry *addhistentry(const char *text, const uint32_t *words, int nwords, time_t start,
                        time_t finish, int flags);
// Split text into words at blanks: a permanent array of offsets.
int splitwords(const char *text, uint32_t **wordsp);
// The number of words of an entry, split from its text if need be.
int histnwords(HistEntry *he);
// The text of words from..to (inclusive) of an entry, or null.
char *getargs(HistEntry *he, int from, int to);
bool curlinelinked();
void linkcurline();
void unlinkcurline();

// ---- finding entries by the start of their text (histprefix.cpp) ----

// The newest entry below column position *from (SIZE_MAX: the newest of
// all) whose text begins with prefix (metafied, len bytes) and goes on
// beyond it, exactly or with ASCII letters in either case (fold); *from
// then names it, so that the search goes on from there.  Duplicates
// shadowed by a newer copy and lines kept only until the next are not
// found.
HistEntry *histprefixsearch(const char *prefix, size_t len, bool fold, size_t *from);
// Remove every copy of an event's text from the list (other events keep
// their numbers) and from the history file at its next save; the count.
int histforget(const char *text);
// Texts forgotten since the file was last written whole.
bool histforgetpending();
bool histforgotten(const char *text);
void histforgetdone();
// The ring's own upkeep of the column.
void pxinsert(HistEntry *he);
void pxremove(HistEntry *he);
void pxsettext(HistEntry *he);
void pxfree(HistIndex *x);

// ---- recording the line being read ----

// Begin a history event (dohist: record it), and end it with the program
// that was parsed; hend says whether the program is to be run.
void hbegin(int dohist);
int hend(Eprog *prog);
enum : int { HA_ACTIVE = 1, HA_NOSTORE = 2, HA_NOINC = 4 };
enum : int { HISTDONE_ECHO = 1, HISTDONE_NOEXEC = 2, HISTDONE_PUSH = 4, HISTDONE_RESTORE_TTY = 8 };

// States of stophist.  STOPHIST_QUOTED is added while quoted text or a
// here-document body is read (and set with banghist off): recorded, never
// expanded.  STOPHIST_PREPROMPT marks the main loop's preprompt: a history
// event begun inside it (a hook's command) replaces it.
enum : int { STOPHIST_NOEXPAND = 1, STOPHIST_NORECORD = 2, STOPHIST_PREPROMPT = 3, STOPHIST_QUOTED = 4 };

// The history layer's side of reading: the reader the lexer calls, the
// recording of the line around it, and the state of the event.  A nested
// parse keeps the whole record and records into a line of its own.
struct HistInput {
    // The reader the lexer uses, and the word recording around it; hbegin
    // points them at the recording or the plain versions.
    int (*hgetc)();
    void (*hungetc)(int c);
    void (*hwaddc)(int c);
    void (*hwbegin)(int offset);
    void (*hwend)();
    void (*addtoline)(int c);
    int stophist;  // 0 (record and expand) or a STOPHIST_ state
    int histactive;  // HA_ bits
    int histdone;    // HISTDONE_ bits
    int hwgetword;   // the word being replaced by an expansion, or -1
    // The line being recorded and its word offsets (even: starts, odd: ends).
    char *chline, *hptr;
    size_t chlinesz;
    uint32_t *chwords;
    int chwordpos, chwordlen;
    // A bang character quoted by a backslash (recorded with it).
    int qbang;
};
extern HistInput histin;

// The string-input bracket around every nested parse.
void strinbeg(int dohist);
void strinend();
// After a parse error: drop the rest of the waiting input.
void herrflush();
void ihwbegin(int offset);
void ihwend();
void histbackword();
void hwrep(char *text);
// Recording suspended around quoted text and here-document bodies.
struct [[nodiscard]] StopHistGuard {
    StopHistGuard() { histin.stophist += STOPHIST_QUOTED; }
    ~StopHistGuard() { histin.stophist -= STOPHIST_QUOTED; }
    StopHistGuard(const StopHistGuard &) = delete;
    StopHistGuard &operator=(const StopHistGuard &) = delete;
};
// Around a nested parse (lexsave): the record as it was, the nested parse
// starting a line of its own; and the record put back, that line dropped.
HistInput histsave();
void histrestore(const HistInput &saved);

void init_history();
// A table for entries, keyed by text with blanks squeezed.
HistIndex *newhisttable();
void deletehisttable(HistIndex *x);
// Make room in the table for n more entries at once.
void histtabreserve(long n);
// Enter words as an event (print -s), with offsets for each word.
void addwordshist(char **words);
// Enter a text as an event, its words split at blanks.
void addhisttext(const char *text);

// ---- history expansion ----

// The next character after history expansion of c, or -1 on error.
int histexpandchar(int c);
// The default event of the current line (the one before it).
extern long defev;

// ---- the history file ----

enum : int {
    HFILE_APPEND = 1,
    HFILE_SKIPOLD = 2,
    HFILE_SKIPDUPS = 4,
    HFILE_SKIPFOREIGN = 8,
    HFILE_FAST = 16,
    HFILE_NO_REWRITE = 32,
    HFILE_UNNUMBERED = 64,  // a read whose event numbers and line count go unused
    HFILE_USE_OPTIONS = 0x8000,
};
// How a failure to read or write the file is reported: not at all, as an
// error (a command that asked for the file fails), or as a warning given
// once until a save succeeds again (saves the shell makes by itself, which
// must never keep a command from running or the shell from leaving).
enum : int { HREPORT_NONE = 0, HREPORT_ERROR = 1, HREPORT_ONCE = 2 };
void readhistfile(const char *fn, int err, int readflags);
void savehistfile(const char *fn, int err, int writeflags);
// Lines recorded under incappendhistory or sharehistory that no save has
// written yet (the lock was busy, the write failed): written, waiting for
// the lock, when the shell leaves however it leaves.
extern bool histpending;
void savehistpending();
int lockhistfile(const char *fn, int keep_trying);
void unlockhistfile(const char *fn);
bool histfileIsLocked();
// Forget what is known of the history file (its size, last line, count).
void histfileforget();
// Parse one line of the file format (extended prefix, continuation done):
// the text, start and elapsed times.  Returns the text start.
const char *parsehistline(const char *line, time_t *start, time_t *elapsed);

// Trim or grow the history list to histsiz (HISTSIZE was assigned).
void resizehistents();
