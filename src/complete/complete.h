// Completion: collecting matches for the word the editor found (compadd,
// compset and the special parameters), the matchers (-M rules) and the
// matching under them, inserting the result and listing the matches, menu selection
// and coloured lists.  Only completion's own files and the editor include
// this header; the core reaches completion through the editor's hooks.
#pragma once

#include "core/core.h"
#include "expand/expand.h"
#include "ked/ked.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A permanent string field set to a copy of v (null stays null), the old
// value freed.
void compsetstr(char **var, const char *v);

// ---- the request's own arena ----

// What compadd builds lives until the request ends, but a completion
// function runs on a heap of its own that goes when it returns: compadd
// allocates on this separate chain, which the request frees at its end.
extern Heap *matchheaps;

// Makes the match chain current for the length of a compadd.
struct [[nodiscard]] MatchHeapUse {
    Heap *saved;
    MatchHeapUse() : saved(switch_heaps(matchheaps)) {}
    ~MatchHeapUse() { matchheaps = switch_heaps(saved); }
    MatchHeapUse(const MatchHeapUse &) = delete;
    MatchHeapUse &operator=(const MatchHeapUse &) = delete;
};

// Gives a request a fresh match chain and frees it when the request ends;
// a request inside another keeps the outer one's chain apart.
struct [[nodiscard]] MatchHeapScope {
    Heap *outer;
    MatchHeapScope() : outer(matchheaps) { matchheaps = nullptr; }
    ~MatchHeapScope()
    {
        Heap *cur = switch_heaps(matchheaps);
        old_heaps(cur);
        matchheaps = outer;
    }
    MatchHeapScope(const MatchHeapScope &) = delete;
    MatchHeapScope &operator=(const MatchHeapScope &) = delete;
};

// ---- matchers and matching under them (matcher.cpp) ----

// One element of a pattern in a matcher rule.  For a character or a
// class, tab[c] is 1 for each member; for "?" every entry is 1.  For an
// equivalence class "{...}" tab[c] is the member's position counting
// from 1 and equiv is set: two classes correspond position by position.
struct Cpattern {
    Cpattern *next;
    unsigned char tab[256];
    int equiv;
};

enum : int {
    CMF_LINE = 1,   // upper-case forms: the line may hold what the match lacks
    CMF_LEFT = 2,   // left anchor
    CMF_RIGHT = 4,  // right anchor
    CMF_INTER = 8,  // b/e forms: interior match at the word's start or end
};

// One matcher rule (m:, r:, l:, b:, e: and their upper-case forms).  A
// parsed list is arena memory with refc 0 in every record; cpcmatcher
// copies it into one permanent block, whose first record counts the
// references to the whole list (the others hold -1).
// b/e forms (CMF_INTER) use CMF_LEFT/CMF_RIGHT for "at the start"/"at
// the end" and have no anchors; "l:A||B" has CMF_LEFT and a right anchor.
struct Cmatcher {
    int refc;
    Cmatcher *next;
    int flags;
    Cpattern *line;
    int llen;
    Cpattern *word;
    int wlen;  // -1 for "*", -2 for "**"
    Cpattern *left;
    int lalen;
    Cpattern *right;
    int ralen;
};

// A stack of matcher lists in effect: each list is tried in turn.
struct Cmlist {
    Cmlist *next;
    Cmatcher *matcher;
    char *str;  // the text it was parsed from
};

enum : int {
    CLF_MISS = 1,      // some match has nothing here
    CLF_DIFF = 2,      // the matches differ here
    CLF_SUF = 4,       // matched by the suffix (the part after the cursor)
    CLF_MID = 8,       // the text between what the prefix and the suffix matched
    CLF_NEW = 16,
    CLF_LINE = 32,     // matched by a line-side form: the line's text is kept
    CLF_JOIN = 64,     // made by join_clines
    CLF_MATCHED = 128, // matched through a matcher rule, not directly
    CLF_SKIP = 256,    // text a "*" skipped up to a right anchor: a common
                       // beginning of it may be typed before the anchor
};

// One piece of a matched string.  The pieces of one match cover the line
// (the quoted word as typed: prefix, then suffix) from left to right,
// each standing for llen bytes of it, and the quoted match, each holding
// wlen bytes of it; a piece with llen 0 is text of the match where
// nothing was typed.  line, word and orig point into strings owned by
// the caller (the line and the string comp_match returned), all metafied
// arena memory of the request.  For a piece where matches differ, word
// and wlen hold the beginning all of them share and orig and olen the
// end they share; min and max are the shortest and longest text of a
// match there.  Otherwise orig is word.  The records come from a free
// list (free_cline gives them back); prefix and suffix are sub-lists for
// callers that group pieces, which the matcher leaves null.
struct Cline {
    Cline *next;
    int flags;
    char *line;
    int llen;
    char *word;
    int wlen;
    char *orig;
    int olen;
    int slen;
    Cline *prefix, *suffix;
    int min, max;
};

// Returned by parse_cmatcher when the text does not parse (the warning
// has been printed with the command name).
extern Cmatcher *const pcm_err;
// The list of matcher rules in a text (metafied), on the arena; null for an
// empty text or one of blanks.
Cmatcher *parse_cmatcher(const char *name, const char *s);
// A list to keep: an arena list is copied to permanent memory, a
// permanent one gains a reference.  Null and pcm_err are returned as is.
Cmatcher *cpcmatcher(Cmatcher *m);
// Drop a reference to a permanent list (freed at zero); arena lists and
// the records inside a permanent list are left alone.
void freecmatcher(Cmatcher *m);

// The matcher rules in effect for the current compadd call, newest
// first; null when only direct matching applies.
extern Cmlist *mstack;

// Whether the characters of s (metafied) match the elements of p one by
// one (s may go on).  With wp and ws, ws must match wp the same way, and
// where elements of p and wp at the same index are both equivalence
// classes, the two characters must hold the same position in them.
bool pattern_match(Cpattern *p, const char *s, Cpattern *wp, const char *ws);

// How many bytes of the line string l match the start (sfx 0) or the end
// (sfx 1) of the word w under mstack; both quoted and metafied, l taken
// as the whole word.  -1 when l is not consumed entirely (w is no match),
// or when the work allowed for one candidate ran out; with part, the most
// of l any way of matching consumed instead.  *wused (may be null) gets
// the bytes of w used.  Unless test, *clp gets the pieces (left to right)
// of what was matched; the caller frees them with free_cline.
int match_str(const char *l, const char *w, int sfx, int test, int part, Cline **clp, int *wused);

// Match one candidate w (raw text, metafied) against the line prefix pfx
// and suffix sfx (quoted as compqstack says, metafied; the match must
// hold the prefix at its start and the suffix at its end).  With cp,
// pattern matching: raw w must match it as a whole.  qu: 0 quote w with
// the quoting in effect, 1 no quoting, 2 the same as 0 but a leading
// tilde stays unquoted.  Returns w as it is to be inserted (arena), or
// null; *clp (may be null) gets its pieces: those of the prefix, one
// CLF_MID piece, those of the suffix (with cp one piece for the whole
// line); *exact whether w equals prefix plus suffix.
char *comp_match(const char *pfx, const char *sfx, const char *w, Patprog *cp, Cline **clp, int qu,
                 int *exact);

// What o and n have in common, marking where they differ; consumes both
// (either may be null: the other is returned).  Every list joined must
// cover the same line.
Cline *join_clines(Cline *o, Cline *n);
// The unambiguous string of a joined list (arena, quoted, metafied): the
// text all matches share, with the line's own text where they differ.
// *cp the cursor in it, at the first place where matches differ or at
// the end; *pp the positions where matches differ; *ip the positions
// where text the line did not have begins.  Positions count characters
// from 1, lists are "2:5" (arena, empty for none; pp and ip may be null).
// With no list: "", cursor 1.  The list is left as it was.
char *unambig_data(Cline *l, int *cp, char **pp, char **ip);

// A piece from the free list (min and max set to wl).
Cline *get_cline(const char *l, int ll, const char *w, int wl, const char *o, int ol, int fl);
// Give a list (and its sub-lists) back to the free list.
void free_cline(Cline *l);
// A copy of the list; with deep, of the sub-lists too, else the copy has none.
Cline *cp_cline(Cline *l, int deep);
Cline *revert_cline(Cline *p);
// Set min and max of each piece to its word length (with both, in the
// sub-lists too).
void cline_setlens(Cline *l, int both);
// Mark every piece, sub-lists included, as matched.
void cline_matched(Cline *p);
// The bytes of match text the list stands for, sub-lists included.
int cline_sublen(Cline *l);

// The quoting the word is in, innermost first: '\\' none, '\'' single,
// '"' double quotes.  Matching and insertion quote with its first entry;
// null is taken as none.
extern char *compqstack;

// ---- matches and groups (compcore.cpp, compadd.cpp) ----

enum : int {
    MF_FILE = 1,        // a file name (-f)
    MF_REMOVE = 2,      // the suffix goes again automatically
    MF_ISPAR = 4,       // a parameter name (-e)
    MF_PARBR = 8,       // ... in braces
    MF_PARNEST = 16,    // ... nested
    MF_NOLIST = 32,     // not listed (-n)
    MF_DISPLINE = 64,   // its display string on a line of its own (-l)
    MF_HIDE = 128,      // hidden
    MF_NOSPACE = 256,   // no space after it
    MF_PACKED = 512,
    MF_ROWS = 1024,
    MF_MULT = 2048,     // same text as an earlier match: shown once
    MF_FMULT = 4096,    // the first of such a run
    MF_ALL = 8192,      // stands for all matches ("<all>")
    MF_DUMMY = 16384,   // an empty match
};

struct Cmatch {
    char *str;    // the match, quoted for insertion
    char *orig;   // as the caller gave it
    char *ipre;   // ignored prefix to put back (quoted)
    char *ripre;  // the same unquoted
    char *isuf;
    char *ppre, *psuf;  // path prefix and suffix
    char *prpre;        // path prefix used to test the file
    char *pre, *suf;    // -P and -S
    char *disp;         // display string
    char *autoq;        // quote to close after it
    int flags;
    char *rems, *remf;  // characters and function that remove the suffix
    int qipl, qisl;
    int rnum, gnum;  // number within the group and in the whole list, from 1
    mode_t mode, fmode;
    char modec, fmodec;
};

enum : int {
    GF_NOSORT = 1,
    GF_LINES = 2,
    GF_HASDL = 4,
    GF_UNIQCON = 8,
    GF_UNIQALL = 16,
    GF_PACKED = 32,
    GF_ROWS = 64,
};

struct Cexpl {
    int always;
    char *str;
    int count, fcount;
    int ifmany;  // a heading of the library's: shown only above one of several kinds
};

struct Cmgroup {
    char *name;
    Cmgroup *prev, *next;
    int flags;
    int mcount;
    Cmatch **matches;
    int lcount;   // matches to list
    int llcount;  // listed one per line
    char **ylist;  // strings listed instead of matches
    int ecount;
    Cexpl **expls;
    LinkList *lexpls, *lmatches, *lfmatches;
    int num;
    int isnew;
    // Filled in by the lister.
    int dcount, cols, lins, width;
    int *widths;
    int totl, shortest;
};

// What the matches of one kind have in common so far.
struct Aminfo {
    Cmatch *firstm;
    int exact;
    Cmatch *exactm;
    int count;
    Cline *line;
};

// The word as the special parameters of a completion function show it:
// PREFIX, SUFFIX, IPREFIX, ISUFFIX, QIPREFIX, QISUFFIX, CURRENT and words
// (permanent strings).  A function called from the completion function
// gets it back as it was when it returns (compstate[restore]=auto).
struct CompWordParams {
    char *prefix, *suffix, *iprefix, *isuffix, *qiprefix, *qisuffix;
    int64_t current;
    char **words;
};
extern CompWordParams wordparams;

// The completion module's side of a request: the keys of compstate as the
// completion function leaves them (permanent strings), the matches
// collected, and what is inserted and listed.
struct CompState {
    char *context, *parameter, *redirect, *quote, *quoting, *restore, *list, *insert, *exact, *exact_string,
        *pattern_match, *pattern_insert, *last_prompt, *to_end, *old_list, *old_insert, *vared;
    int64_t list_max;
    char **redirections;  // the special parameter of that name
    // The groups being built (newest first), the permanent ones of this
    // completion and of the last, and the group receiving matches.
    Cmgroup *amatches, *pmatches, *lastpmatches, *mgroup;
    int nmatches, smatches, diffmatches, nmessages, hasallmatch;
    int permmnum, permgnum, validlist, hasoldlist, lastpermmnum, lastpermgnum;
    Aminfo *ainfo, *fainfo;
    Cmatch **amatchlist;  // all permanent matches in order
    // What compstate says is inserted and listed: USELINE_, an exact match
    // is accepted, USELIST_, the list is forced, ONLYEXPL_ bits, auto-menu
    // starts, TOEND_, a space follows a numbered match, a menu was active.
    int useline, useexact, uselist, forcelist, onlyexpl, startauto, movetoend, insspace, menuwasactive;
    int complistlines, compignored;
    // "insert" named a match: its number (negative from the end), 0 none.
    int menuselected;
    // Completion functions running (compadd and compset may be used).
    int incompfunc_level;
    // The user's options while a library function runs with the native
    // ones (null otherwise), for the kinds that show the user's state.
    const signed char *useropts;
    // The word as the line spells it, up to the cursor (permanent), and
    // how forgivingly the library's retry matches (FORGIVE_).
    char *rawword;
    int forgive;
};
extern CompState compstate;
// What goes into the line: a tab instead; nothing (a list only); the
// unambiguous part, a match or a menu; all the matches.
enum : int { USELINE_TAB = -1, USELINE_NONE, USELINE_INSERT, USELINE_ALL };
// The list: none; always; after an ambiguous try (autolist); only when
// nothing could be inserted (listambiguous).
enum : int { USELIST_NONE, USELIST_LIST, USELIST_AUTO, USELIST_AMBIGUOUS };
// The cursor goes to the end of the word: never; after a single match
// (not in a menu); after any match; also after the unambiguous part.
enum : int { TOEND_NEVER, TOEND_SINGLE, TOEND_MATCH, TOEND_ALWAYS };
// Only explanations are listed: of groups with matches; messages.
enum : int { ONLYEXPL_EXPL = 1, ONLYEXPL_MESSAGES = 2 };
// The unambiguous data of the list, computed when asked for.
char *unambig_string(int *cp, char **pp, char **ip);

// compadd's options, as addmatches takes them.
struct Cadata {
    char *ipre, *isuf, *ppre, *psuf, *prpre, *pre, *suf;
    char *group, *rems, *remf, *ign, *exp, *apar, *opar, *dpar, *disp, *mesg;
    char *dummies_s;
    char *heading;  // an explanation shown only when several groups are listed
    char **dispv;  // display strings given directly, for the shell's own callers
    int flags;     // MF_ bits
    int aflags;    // CAF_ bits
    int dummies;
    Cmatcher *match;
};
enum : int {
    CAF_QUOTE = 1,    // -Q: do not quote
    CAF_NOSORT = 2,   // -V
    CAF_MATCH = 4,    // match the words (off with -U)
    CAF_UNIQCON = 8,  // -1
    CAF_UNIQALL = 16, // -2
    CAF_ARRAYS = 32,  // -a
    CAF_KEYS = 64,    // -k
    CAF_ALL = 128,    // -C
};
// How forgivingly words are matched when nothing matched as typed: the
// library's retry sets compstate.forgive for the length of one run.
enum : int { FORGIVE_NONE, FORGIVE_CASE, FORGIVE_SUBSTR, FORGIVE_LETTERS };
// Whether word w matches what was typed at the forgiving level in effect:
// ignoring case, then anywhere in w, then the typed letters in order.
bool forgives(const char *typed, const char *w);
// Add words (metafied, raw) as matches; 0 when at least one was added.
int addmatches(Cadata *dat, char **argv);
void begcmgroup(const char *name, int flags);
void endcmgroup(char **ylist);
void addexpl(int always);
void permmatches(int last);
void freematches(Cmgroup *g);
int bin_compadd(char *nam, char **args, BuiltinOptions *ops, int func);
int bin_compset(char *nam, char **args, BuiltinOptions *ops, int func);
int cond_psfix(char **a, int id);
int cond_range(char **a, int id);
// The quoting of the word the special parameters describe, undone.
char *comp_unquote(const char *s);
// s quoted for the line with the quoting of the word.
char *comp_quote(const char *s, int ign);
// Set the compstate "nmatches" and friends after matches were added.

// ---- inserting and listing (compresult.cpp) ----

struct Menuinfo {
    Cmgroup *group;
    int cur;     // index in group->matches, -1 none
    int pos, len, end, we, insc, asked;
    int valid;
};
extern Menuinfo minfo;
extern int lastend;  // whether the last insertion left the cursor at the end of the unambiguous part

int do_ambiguous();
void do_single(Cmatch *m);
void do_allmatches(int end);
void do_menucmp(int lst);
int reverse_menu();
void accept_last();
void do_ambig_menu();
int calclist(int showall);
int asklist();
void printlist(int over, int showall);
int ilistmatches();
void invalidate_list();
int listentrycount();  // of the summary calclist made
int listlinecount();
int list_lines();
void comp_list(const char *v);
int listlist_impl(LinkList *l);
// How listlist lays out strings taking the given numbers of screen
// columns on a terminal cols wide: rows of entries, and the screen lines
// they take, which is more when entries wider than the screen wrap.
struct StrLayout {
    int ncols, nrows, lines;
    int widest;               // each column's field, unless packed
    std::vector<int> colwidths;  // packed: each column's own field
};
StrLayout strlayout(const std::vector<int> &widths, int cols, bool rowsfirst, bool packed);
// The entry shown at row r, column c; -1 where there is none.
int strlayoutat(const StrLayout &lay, int n, int r, int c, bool rowsfirst);
// Screen lines one entry takes.
inline int strentrylines(int width, int cols) { return width > cols ? (width + cols - 1) / cols : 1; }
// The match at a position of the whole list, counting from 0.
Cmatch *matchat(int n, Cmgroup **gp);

// ---- the list as calclist laid it out, for the printers ----

// Text as the terminal shows it, and the columns it takes.
struct Shown {
    std::string text;
    int width;
};
// Each character of a metafied string made printable (escapes, control
// bytes, invalid bytes and newlines never go out raw); and all of them.
void shownchars(const char *ms, std::vector<Shown> &out);
Shown shownstr(const char *ms);

// Values for the escapes of LISTPROMPT and MENUPROMPT.
struct PromptData {
    int lshown, ltotal;  // lines shown so far, of the list
    int mnum, mtotal;    // the match reached, of the matches
    int pos;             // percent, -1 top, -2 bottom
};
// Print an explanation or a prompt: %B/%b, %S/%s, %U/%u turn attributes
// on and off (what is still on is asserted again after each off), %n is
// count, %{...%} is sent as it is and takes no room; pd (may be null)
// gives the prompt escapes.  The columns it takes; with maxwidth, no more
// than that (the rest is cut off).
int putformat(const char *fmt, int count, const PromptData *pd, int maxwidth = 0);
// The string a match is listed by (display string or name), and its
// printable form with the file-type mark.
const char *matchtext(Cmatch *m);
Shown matchshown(Cmatch *m);
struct ListEntry {
    Shown s;
    Cmatch *m;  // null for strings listed instead of matches
};
struct GroupLayout {
    Cmgroup *g = nullptr;
    std::vector<ListEntry> entries;   // listed in columns
    std::vector<ListEntry> linestrs;  // listed one per line
    std::vector<Cexpl *> expls;
    std::vector<int> widths;          // packed column widths
    int cols = 1, rows = 0, width = 0;
    bool rowsfirst = false;
};
extern std::vector<GroupLayout> listlayout;
int listcolumns();
int listlines();
// Whether the prompt is drawn again above the list (clearflag).
bool listclearflag();
// The question before a long list; 0 show it, 1 refused.
int listask(int entries, int nlines, bool forstrings);
// After printing: back up to the prompt when the list leaves room.
void listafter(int printed);

// Hook functions the module installs.
int list_matches_hook(Hookdef *, void *);
int invalidate_list_hook(Hookdef *, void *);
int reverse_menu_hook(Hookdef *, void *);
int accept_completion_hook(Hookdef *, void *);
// The hooks the module defines.
extern Hookdef comphooks[];
int ilistmatches_hookdef(Hookdef *, void *);
enum : int { INSERTMATCHHOOK, MENUSTARTHOOK, COMPCTLMAKEHOOK, COMPCTLCLEANUPHOOK, COMPLISTMATCHESHOOK };
inline int runcomphook(int h, void *d) { return runhookdef(&comphooks[h], d); }

// ---- the defaults without a completion function (compctl.cpp) ----
int compctl_make_hook(Hookdef *, void *);

// ---- options read from manual pages ----

// Options of a command read from its manual page: the page found on the
// manual path as the manual's own look-up finds it, read plain or
// gzip-compressed (following .so), its option lines parsed, and the result
// kept per page in the user's cache.  Plain C++ on unmetafied strings;
// qmanopts is the shell's door to it.

enum ManArg : unsigned char { MANARG_NONE, MANARG_REQUIRED, MANARG_OPTIONAL };

// One spelling of an option: the argument it takes and how the page joins
// that to it: '=' (--color=WHEN), ' ' (a word of its own) or 0 (attached:
// -u[mode]).
struct ManName {
    std::string name;
    ManArg arg;
    char sep;
};

// One option as the page describes it: its spellings, the name of its
// argument where a spelling takes one, and the first sentence of its
// description (may be empty).
struct ManOpt {
    std::vector<ManName> names;
    std::string argname;
    std::string desc;
};

// The options of a page's text (man or mdoc macros), each name once, in
// the page's order.  Text in NAME and SYNOPSIS is not read.
std::vector<ManOpt> manparse(const char *text, size_t len);

// Pieces of that parser for other texts: the option a line of options
// and argument names spells ("-C, --directory=DIR"), and the first
// sentence of a description.
bool manoptiontag(std::string_view tag, ManOpt &o);
std::string mansentence(const std::string &body);

// The options a command's --help output lists: lines that begin, after
// blanks, with options (as a tag above), the description after two
// blanks or a tab, or on the lines below indented further.
std::vector<ManOpt> helpparse(const char *text, size_t len);

// The argument hint of one spelling as a completion function reads it:
// "" none, "=WHEN" or " FILE" required, "[=WHEN]" or "[WHEN]" optional.
std::string manhint(const ManOpt &o, const ManName &n);

// ---- finding the page ----

// What the manual's configuration file says about the default path.
struct ManConfig {
    std::vector<std::string> mandatory;                          // always searched, last
    std::vector<std::pair<std::string, std::string>> map;       // PATH directory, manual directory
};
ManConfig manconfigparse(const char *text, size_t len);
// The configuration file's, or the usual one when there is none (read once).
const ManConfig &mansysconfig();
// The default manual path for a PATH value: for each directory the manual
// directories the map gives it, or else the ones beside it (../man, man,
// ../share/man, share/man) that exist, then the mandatory ones; each once.
std::vector<std::string> mandefaultpath(const char *path, const ManConfig &cf);
// The manual path: MANPATH (null or empty: the default path) with each
// empty element standing for the default path.
std::vector<std::string> manpathlist(const char *manpath, const char *path, const ManConfig &cf);
// The page of a command in section 1, else 8, in the first directory that
// has one; "" when there is none.  Plain and .gz pages; a page whose name
// has more after the section (ls.1posix) is taken when no directory has
// the plain name; the index of such names is kept in cachedir (if not "").
std::string manfind(const char *cmd, const std::vector<std::string> &dirs, const std::string &cachedir = {});

// ---- reading ----

// A file a result was read from, as it was then.
struct ManFile {
    std::string path;
    int64_t sec, nsec;
    int64_t size;
};
// The text of the page at path, plain or gzip-compressed, following .so
// requests (a page that is only a .so line) a few levels deep; files gets
// each file read, the page first.  False when it cannot be read.
[[nodiscard]] bool manread(const std::string &path, std::string &text, std::vector<ManFile> &files);

// ---- the cache ----

// "$XDG_CACHE_HOME/tarn", else "$HOME/.cache/tarn"; "" when neither is an
// absolute path.
std::string mancachedir(const char *xdgcache, const char *home);
// A file of the user's cache: read only when it is a regular file of the
// user's, of a sane size; written whole (a new file renamed into place),
// making the cache's directories (0700) as needed.
[[nodiscard]] bool usercacheread(const std::string &fn, std::string &text);
bool usercachewrite(const std::string &cachedir, const std::string &fn, const std::string &text);
// A cache file's text, and back (false for anything but a whole file of
// this version).
std::string mancacheformat(const std::vector<ManFile> &files, const std::vector<ManOpt> &opts);
[[nodiscard]] bool mancacheparse(const char *text, size_t len, std::vector<ManFile> &files,
                                 std::vector<ManOpt> &opts);
// The cached options of a page, when the cache has them and every file
// they were read from is unchanged.
[[nodiscard]] bool mancacheload(const std::string &cachedir, const std::string &page, std::vector<ManOpt> &opts);
// Keep a result, creating the directories (0700) as needed; false when the
// cache cannot be written (it is then simply not used).
bool mancachesave(const std::string &cachedir, const std::vector<ManFile> &files, const std::vector<ManOpt> &opts);

// ---- everything together ----

// The values of the shell's parameters that steer the look-up (null when unset).
struct ManQuery {
    const char *manpath, *path, *xdgcache, *home;
};
enum ManStatus { MAN_NOPAGE, MAN_NOOPTS, MAN_OPTS };
// A command's options: from the cache when it is current, else parsed and
// cached.  *page (may be null) gets the page's path.
ManStatus manoptions(const char *cmd, const ManQuery &q, std::vector<ManOpt> &opts, std::string *page);

int bin_qmanopts(char *nam, char **args, BuiltinOptions *ops, int func);
// The kind "manopts [-H] CMD": CMD's options as matches with their
// descriptions; -H: from its --help output when its page gives none.
// pfx: what the word begins with, for the width of the listing.
int manoptmatches(Cadata *base, const std::string &pfx, char **args);

// ---- programs that complete their own arguments ----

// The reply of a program that completes its own arguments when asked with
// `PROG __complete ARGS... PARTIAL`: lines of "value<TAB>description",
// then ":N", a mask of directives for the shell.  Only the reading of the
// text is here; running the program is the completion library's, under
// its time limit.

enum : int {
    COBRA_ERROR = 1,        // the program failed: offer nothing
    COBRA_NOSPACE = 2,      // no blank after the completed word
    COBRA_NOFILE = 4,       // no file names when nothing else is offered
    COBRA_FILTEREXT = 8,    // the values are file extensions to offer files by
    COBRA_FILTERDIRS = 16,  // directories only (under the one value, if any)
    COBRA_KEEPORDER = 32,   // offer the values in the order given
    COBRA_ALL = 63,
};

struct CobraItem {
    std::string value, desc;
};

struct CobraReply {
    std::vector<CobraItem> items;
    int directive = 0;  // COBRA_ bits; unknown bits are dropped
};

// Read a reply.  False when its last line is not a directive: the program
// does not speak the protocol, and its output is not to be offered.
[[nodiscard]] bool parsecobra(const char *text, size_t len, CobraReply &out);

// ---- programs run while completing (comprun.cpp) ----

// The library's time limit in seconds (the style "timeout"); 0 for none.
double libtimelimit();
// The options of a program's --help output (the program named as a path,
// or found on PATH), run as the library runs programs; kept while the
// program's file is unchanged.  False when it lists none.
bool helpoptions(const char *prog, std::vector<ManOpt> &opts);
int bin_qcompprog(char *nam, char **args, BuiltinOptions *ops, int func);

// ---- the library of completion functions (complib.cpp, compvals.cpp) ----

// The function of the library (or the user's) that serves the word: by
// context, else by the command's name; "" when none does.
std::string complibfunction(const char *word, int incmd);
// Run it as a completion function; false when it left the word to the
// default answers.
bool runlibrary(const std::string &name, const char *word, int lst, int incmd);
void run_completion_function(const char *word, int lst, int incmd);
// Call a function from completion: its exit status ($? as it was).
int callcompfunc(const char *name, ShellFunc *shf, LinkList *args);
// Forget the matches collected so far in this request.
void resetmatches();

enum FileKind { ANYFILE, DIRSONLY, EXECUTABLES };
// The directory a word's leading part names, expanded as the shell would.
std::string expanddirpart(const std::string &rawdir);
// A whole word of the line (metafied) as the shell would expand it, without
// file name generation; false for a word with a command substitution, which
// is not run for a key press, or one that does not expand to one word.
bool expandword(const std::string &raw, std::string &out);
// Files (plain files filtered by the patterns globs, if any) in the
// directory raw names so far; raw is the word as the line spells it.  With
// indir, a relative word is taken under that directory (metafied).
int compfiles(Cadata *base, const std::string &raw, FileKind kind, char **globs, const char *indir = nullptr);
int compcommands(Cadata *base, const std::string &pfx);
// Words (metafied) as matches of the word.
int addall(Cadata *dat, const std::vector<std::string> &words);
// Matches listed one per line with their descriptions in a column.
// width: the least width of the words' column.
int adddescribed(Cadata *base, const std::vector<std::string> &words, const std::vector<std::string> &descs,
                 int width = 0);
// A file's text, at most limit bytes (more is cut); empty when it cannot
// be read.  A FIFO in a file's place does not block.
std::string readsmallfile(const char *path, size_t limit = 1 << 24);
// The functions' PREFIX as the line spells it.
std::string rawprefix();
// Matches of a kind of value (files, users, signals ...); 2 for a kind
// that does not exist.
int compvalues(const char *kind, char **args, Cadata *dat);
// A parameter's value as the file system sees it; false when unset.
bool plainparam(const char *name, std::string &out);

// Kinds of values with files of their own, as qcompvals calls them: the
// caller's Cadata, the prefix that narrows early ("" when it must not),
// the kind's arguments.
// hosts: the names of /etc/hosts (not the addresses).
int competchosts(Cadata *dat, const std::string &pfx, char **args);
// Hosts of the secure shell's configuration and known-hosts files and
// /etc/hosts: sshhosts [-F CONFIG], the file as the line spells it.
int compsshhosts(Cadata *dat, const std::string &pfx, char **args);
// Manual pages with their sections as descriptions: manpages [-M PATH]
// [SECTION], the path as the line spells it (MANPATH without it).
int compmanpages(Cadata *dat, const std::string &pfx, char **args);
// The targets of a makefile: maketargets [-C DIR]... [-f FILE]..., the
// words as the line spells them; with no -f, the makefile make would read.
int compmaketargets(Cadata *dat, const std::string &pfx, char **args);
int bin_qcompcmd(char *nam, char **args, BuiltinOptions *ops, int func);
int bin_qcompfor(char *nam, char **args, BuiltinOptions *ops, int func);
int bin_qcompvals(char *nam, char **args, BuiltinOptions *ops, int func);
int bin_qcompspec(char *nam, char **args, BuiltinOptions *ops, int func);

// ---- LZ4-framed files (lz4frame.cpp) ----

// The text of LZ4 frames (skippable frames skipped, checksums not
// verified); false when malformed or when it would pass limit bytes.
[[nodiscard]] bool lz4decode(const char *data, size_t len, std::string &out, size_t limit);
[[nodiscard]] bool lz4readfile(const char *path, std::string &out, size_t limit);

// ---- kinds of values read from other programs' files ----

// Debian package names (debpkgs.cpp): args[0] "installed", "known"
// (installed or with configuration files left) or "all" (the default, the
// package lists too); the files are found under $TARN_DPKG_ROOT.
int compdebpackages(Cadata *dat, const std::string &pfx, char **args);
// Python distributions installed in the site directories args (pydists.cpp).
int comppydists(Cadata *dat, const std::string &pfx, char **args);
