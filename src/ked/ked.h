// The line editor ked: the edit buffer and its state, keymaps, widgets and
// thingies, the display.  Only the editor's own files (and completion's)
// include this header; the core reaches the editor through the hook
// pointers the module installs when it boots.
#pragma once

#include "core/core.h"
#include "history/history.h"
#include "modules/module.h"
#include "params/params.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Thingy;
struct Keymap;

// ---- widgets and thingies (thingy.cpp) ----

using KedFunc = int (*)(char **args);

enum : int {
    W_INTERNAL = 1,
    W_COMPLETION = 2,
    W_MENU_KEEP = 4,
    W_YANK = 8,
    W_LINE_MOTION = 16,
    W_KEEP_COLUMN = 32,
    W_KILL = 64,
    W_KEEP_SUFFIX = 128,
    W_NOT_COMMAND = 256,
    W_COMPLETION_MODEL = 512,
};
// Thingy flags, in the hash node's flags.
enum : int { TH_DISABLED = 1, TH_IMMORTAL = 2 };

struct Widget {
    int flags;
    Thingy *first;    // one of the names, in a circular list
    KedFunc fn;       // internal widgets; a completion widget's behaviour
    char *fnnam;      // user widgets: the shell function; completion: it too
    char *compmodel;  // completion widgets: the widget modelled on
};

struct Thingy : HashNode {
    int rc;
    Widget *widget;     // null when disabled
    Thingy *samew;      // next name of the same widget (circular)
};

#define W(id, name, fn, flags) int fn(char **args);
#include "ked/widgets.inc"
#undef W
int pendingwidget(char **args);

enum BuiltinWidget : int {
#define W(id, name, fn, flags) id,
#include "ked/widgets.inc"
#undef W
    WIDGET_COUNT
};

extern HashTable *thingytab;
// The built-in thingies: the plain names, then the immortal "." names.
Thingy *builtinthingy(int index);
void init_thingies();
void free_thingies();
Thingy *refthingy(Thingy *t);
void unrefthingy(Thingy *t);
// A referenced thingy of that name, made (disabled) when there is none.
Thingy *rthingy(const char *name);
// The thingy of that name if it exists (disabled ones too), unreferenced.
Thingy *findthingy(const char *name);
Widget *addkedfunction(const char *name, KedFunc fn, int flags);
void deletekedfunction(Widget *w);
int bin_ked(char *nam, char **args, BuiltinOptions *ops, int func);

// ---- the buffer and the command loop (kedmain.cpp) ----

// The edit buffer, unmetafied while editing: linesz bytes allocated,
// tarnll used, the cursor at tarncs and the mark.
extern unsigned char *line;
extern int linesz, tarnll, tarncs, mark;

// The editor's session: the state of reading a line, of the widget being
// run and of what is shown around the buffer.
struct KedSession {
    int kedactive;     // kedcore is running
    int kedreadflags;  // KEDREAD_ flags kedread was given
    int done;          // a widget accepted the line: kedcore ends
    int eof_seen;      // it ended because end-of-file was typed
    int insmode;       // insert, not overwrite
    int eofchar;       // the terminal's end-of-file character
    int lastchar;      // the last key byte the key-sequence reader read
    Thingy *bindk;     // the thingy being run (WIDGET)
    Thingy *lbindk;    // the last one run (LASTWIDGET), referenced
    int lastcmd;       // widget flags of the last command, W_NOT_COMMAND aside
    int prefixflag;    // the command just run was a prefix (an argument)
    int resetneeded;   // the display is redrawn from scratch next time
    int histline;      // the history line the buffer belongs to
    int undoing;       // changes are recorded for undo
    int lastcol;       // the column vertical motion keeps, -1 none
    // The cursor and history line pushed with a buffer (-1 none).
    int stackcs = -1, stackhist = -1;
    char *varedarg;    // the parameter vared edits, or null
    char *statusline;  // shown under the buffer, or null
    int statusll;
    int kedhasterm;    // the editor's terminal stream is open
    int visual;        // a vi selection from the mark to the cursor (VISUAL_)
};
// No selection, one of characters, one of whole lines.
enum : int { VISUAL_NONE, VISUAL_CHAR, VISUAL_LINE };
extern KedSession ked;

// The numeric argument and vi buffer state.
enum : int { MOD_MULT = 1, MOD_TMULT = 2, MOD_VIBUF = 4, MOD_VIAPP = 8, MOD_NEG = 16 };
struct Modifier {
    int flags;
    int count;
    int pending_count;
    int cut_buffer_index;
};
extern Modifier qmod;
inline void resetmodifier() { qmod = Modifier{0, 1, 1, 0}; }
// Numeric arguments are clamped here: a repeated widget must never be
// asked to run without bound.
constexpr int MAX_COUNT = 1000000;

// Run one widget; 0 success, non-zero beeps.
int execkedfunc(Thingy *func, char **args);
void kedcore();
int getfullchar(int dotimeout);
int getkey(int dotimeout);
void ungetkey(int c);
void ungetkeys(const char *s, int len);
extern int kungetct;
// The last getkey gave -1 because a signal cut the wait short with an
// error, break or return pending (an interrupt), not for a time-out.
extern int keyintr;
// The rest of a key sequence or character already begun: an interrupt
// instead abandons the line, as it does at the first key.
int getkeyrest(int dotimeout);
void qsetterm();
// Bytes waiting to be read from the terminal.
int pendingbytes();
void trashked();
void showmsg(const char *msg);
void handlefeep();
// Text of a status message in printable form.
char *printablestr(const char *s, int len);
// The key sequences that watched descriptors and the timeout use.
extern int key_timeout;
void watchfd_add(int fd, const char *func);
int watchfd_remove(int fd);
void watchfd_list(const char *cmd, int fd);
int watchfd_count();
bool watchfd_has(int fd);

// ---- keymaps (keymap.cpp) ----

struct KeyEntry : HashNode {
    Thingy *bind;  // null for a send-string binding
    char *str;     // the string to send, metafied
    int prefixct;
};

struct Keymap {
    Thingy *first[256];
    HashTable *multi;
    int flags;  // KM_IMMUTABLE
    int rc;
    // Holders that are not names (the selected keymap, a nested reader).
    int holders;
};
// KM_OVERLAY: a local keymap laid over the selected one (a vi selection's
// keys, an operator's text objects): a sequence that begins one of its
// bindings is read to its end, and one it binds may still go on into a
// binding of the keymap under it.
enum : int { KM_IMMUTABLE = 2, KM_OVERLAY = 4 };

extern HashTable *keymapnamtab;
extern Keymap *curkeymap, *localkeymap;
extern char *curkeymapname;
extern char *keybuf;
extern int keyseq_length;
extern Thingy *last_named_command;

void init_keymaps();
void free_keymaps();
// A copy of a keymap, or (from null) one with every key undefined; no
// name refers to it yet.
Keymap *newkeymap(Keymap *from);
Keymap *openkeymap(const char *name);
int linkkeymap(Keymap *km, const char *name, int protect);
int unlinkkeymap(const char *name, int ignore);
int selectkeymap(const char *name, int fallback);
void selectlocalmap(Keymap *km);
void reselectkeymap();
int bindkey(Keymap *km, const char *seq, Thingy *bind, const char *str);
Thingy *keybind(Keymap *km, const char *seq, char **strp);
char *getkeymapcmd(Keymap *km, Thingy **funcp, char **strp);
Thingy *getkeycmd();
void ungetkeycmd();
void kedsetkeymap(const char *mode);
// The overlays of vi command mode: the keys of a selection, and the text
// objects an operator's motion may be.
enum : int { OVERLAY_VISUAL, OVERLAY_OBJECTS };
Keymap *vioverlay(int which);
// Every binding of a keymap; sorted gives the listing order.
using KeyScanFunc = void (*)(const char *seq, Thingy *bind, const char *str, void *data);
void scankeymap(Keymap *km, int sorted, KeyScanFunc fn, void *data);
// The printable key notation of a metafied sequence.
char *keyprintable(const char *seq);
int bin_bindkey(char *nam, char **args, BuiltinOptions *ops, int func);

// ---- the display (refresh.cpp) ----

extern int nlnct, showinglist, listshown, clearlist, clearflag, lastlistlen, trashedked, winchanged;
// showinglist: no list; a list was just printed below the text, drawn
// again above it (the next refresh notes the text's height); a list is
// asked for at the next refresh.  A positive value: a list is on the
// screen below a text of that many lines.
enum : int { SHOWLIST_NONE = 0, SHOWLIST_PRINTED = -1, SHOWLIST_ASKED = -2 };
extern int cost;
extern char *lpromptbuf, *rpromptbuf;
// Text shown before and after the buffer (unmetafied, with lengths).
extern char *predisplay, *postdisplay;
extern int predisplaylen, postdisplaylen;
void qrefresh();
void resetvideo();
void freevideo();
void moveto(int ln, int col);
int tcout(int cap);
// The terminal leaves the cursor at the margin after the last column,
// wrapping only with the next character.
bool termwaitsatmargin();
int tcmultout(int single, int multi, int count);
// Write bytes to the terminal, counting them; the cursor is then unknown
// to the display until the next full redraw unless the caller knows.
void kedputs(const char *s, int len);
void kedflush();
// Where the display ends (the line below the text), for output below it.
void movetobelow();
// The screen column of byte offset pos of the buffer on its line.
int bufcolumn(int pos);
// The terminal's cursor back in its own shape, if the editor changed it.
void resetcursorshape();

// ---- text attributes (textattr.cpp) ----

// How a character is drawn: flags and two colours in one number, 0 plain.
// A colour field is 0 when unset, else one more than the colour as
// colourcode gives it (0-255, or COLOUR_RGB with red, green and blue).
using TextAttr = uint64_t;
enum : TextAttr { TA_BOLD = 1, TA_DIM = 2, TA_ITALIC = 4, TA_UNDERLINE = 8, TA_STANDOUT = 16, TA_FLAGS = 0xff };
constexpr int TA_FGSHIFT = 8, TA_BGSHIFT = 34;
constexpr TextAttr TA_FGMASK = TextAttr(0x3ffffff) << TA_FGSHIFT, TA_BGMASK = TextAttr(0x3ffffff) << TA_BGSHIFT;
inline long tafg(TextAttr a) { return long(a >> TA_FGSHIFT & 0x3ffffff) - 1; }
inline long tabg(TextAttr a) { return long(a >> TA_BGSHIFT & 0x3ffffff) - 1; }
// Attribute words (bold, dim, italic, underline, standout, fg=COLOUR,
// bg=COLOUR, none) separated by commas or blanks; false at a word that is
// none of them.
bool parsetextattr(const char *spec, TextAttr *a);
// over drawn on under: its flags added, its colours where it has them.
TextAttr overlayattr(TextAttr under, TextAttr over);
// Write what takes the terminal from one attribute to the other.
void textattrout(TextAttr from, TextAttr to, int (*put)(int));
// The terminal's capabilities for them, looked up again.
void textattrload();
// Whether the terminal shows the attribute at all.
bool textattrshows(TextAttr a);

// ---- the line's colours (highlight.cpp, linestyle.cpp) ----

// The classes of the buffer's text, from the shell's own lexer.
enum HlClass : unsigned char {
    HL_NONE, HL_RESERVED, HL_BUILTIN, HL_FUNCTION, HL_ALIAS, HL_COMMAND, HL_PRECOMMAND, HL_UNKNOWN,
    HL_OPTION, HL_SINGLE, HL_DOUBLE, HL_DOLLAR, HL_PARAM, HL_SUBST, HL_PROCSUBST, HL_ARITH,
    HL_GLOB, HL_REDIR, HL_COMMENT, HL_HISTORY, HL_HEREDOC, HL_ASSIGN, HL_ERROR, HL_COUNT
};
// Added to a class: the word names a file that exists.
constexpr unsigned char HL_PATH = 0x80;
// What the file system is asked about: words as files, command names.
enum : int { HLC_PATHS = 1, HLC_COMMANDS = 2 };
// The classes of the bytes of a line (unmetafied).  The checks asked for
// are answered within budgetms; false when some were not.  The word that
// ends at offset cursor is not asked about (*deferred says whether there
// was a question for it, which does not count as unanswered): it is
// still being typed.
bool highlightclasses(const unsigned char *s, int len, unsigned char *cls, int checks, int budgetms,
                      int cursor = -1, bool *deferred = nullptr);
// Forget the last line lexed (the shell's tables may have changed).
void highlightreset();
// The first command of a text (metafied), past assignments and
// precommand modifiers, and its first argument when that is plain text.
enum : int { FC_NONE, FC_NOARG, FC_ARG, FC_OTHERARG };
int firstcommand(const char *text, std::string *cmd, std::string *arg);
// What a command name is, as an FSA_ answer: FSA_EXEC for anything that
// runs, FSA_UNKNOWN while the file system has not said.
int commandlookup(const std::string &name);
// A path made absolute from the current directory.
std::string abspath(const std::string &p);
// The text the display draws, PREDISPLAY, the buffer, then POSTDISPLAY
// or the suggestion, with an attribute for each byte (none when all are
// plain).
void displaytext(std::string &text, std::vector<TextAttr> &attrs);
// At the start of each line read.
void linestylereset();
// The line was drawn before all its checks were answered; draw it again
// when they are.
bool decorwaiting();
void decorrefresh();
// The word at the cursor was left unchecked: after this many milliseconds
// without a key it is checked (decorpaused); -1 when nothing waits.
int decorpause();
void decorpaused();
// Before the line's decorations are worked out again after a key, a frame
// that only echoes it in the colours the line had, when that is all that
// can have changed; true when it is to be drawn (then echoframedone).
bool echoframe();
void echoframedone();
// The highlights parameter: regions widgets draw over the line.
char **highlightsget();
void highlightsset(char **a);
// The incremental search's match in the buffer ([b, e), -1 none).
struct SearchMatch {
    int b, e;
};
extern SearchMatch isearchmatch;

// ---- file-system checks off the editor's thread (fscheck.cpp) ----

// Does a path exist and what is it; is a name an executable in one of
// some directories ("name\0dir\0dir..."); the one entry of a directory
// that begins with a prefix ("dir\0prefix").
enum : int { FS_PATH, FS_COMMAND, FS_UNIQUE };
// Unknown until answered, and for what lies on a network or FUSE file
// system; an executable file is FSA_EXEC.
enum : int { FSA_UNKNOWN, FSA_MISSING, FSA_FILE, FSA_DIR, FSA_EXEC };
struct FsAnswer {
    int answer;
    dev_t dev;
    ino_t ino;
    std::string name;
};
// Begin a redisplay's checks: what waits for them waits budgetms at most.
void fsbegin(int budgetms);
// The answer known now (answers are kept a second); an unknown one is
// asked for.
int fsask(int kind, const std::string &arg, FsAnswer *a);
// Wait within the budget for what was asked since fsbegin.
void fswait();
// Forget the answers: commands run since may have changed the files.
void fsforget();
// Readable when answers came after their redisplay (-1: no checks yet);
// taking them in, true when there were any.
int fsnotifyfd();
bool fsnotified();

// ---- suggestions (suggest.cpp) ----

void suggestreset();
// Before a redisplay after a widget: the suggestion for the buffer now.
void suggestupdate();
// It rests on answers still to come; look again now they came.
bool suggestwaiting();
void suggestagain();
void suggestecho(bool on);
// The rest of the suggestion to draw after the buffer now (unmetafied);
// false when none is shown.
bool suggestiontext(std::string *rest);
// The widget a key runs: the suggestion's when it stands for accepting it.
Thingy *suggestkey(Thingy *t);

// ---- characters (chars.cpp) ----

// Multibyte characters under a UTF-8 (or other multibyte) locale.
extern int kedmultibyte;
void kedsetlocale();
// The offset of the next character after pos, and of the one before pos.
int nextcharpos(int pos);
int prevcharpos(int pos);
// The character at pos: its code (a byte when not multibyte or invalid)
// and its length in bytes.
uint32_t charat(int pos, int *lenp);
// Is the character at pos a word character?
bool iswordat(int pos);
// Columns a character takes on the screen.
int charwidth(uint32_t ch, bool valid);

// ---- the buffer's bytes (linebuf.cpp) ----

void sizeline(int sz);
void spaceinline(int ct);
void shiftchars(int to, int cnt);
void foredel(int ct);
void backdel(int ct);
void forekill(int ct, int dir);
void backkill(int ct, int dir);
void setline(const char *s);
void setlinebytes(const unsigned char *s, int len);
int findbol();
int findeol();
int findline(int *a, int *b);
// A copy of the line, metafied, in the arena.
char *metafiedline();

// ---- the cut buffer and the kill ring (cutbuffer.cpp) ----

struct Cutbuffer {
    char *buf;
    int len;
    int flags;  // CUTBUFFER_LINE
};
enum : int { CUTBUFFER_LINE = 1 };
extern Cutbuffer cutbuf;
extern Cutbuffer *kring;
extern int kringsize, kringnum;
extern Cutbuffer vibuf[36];
void cut(int i, int ct, int dir);
void cuttext(const unsigned char *s, int len, int dir);
void freecutbuffers();
// The ring as the killring parameter sees it, and a new one from it.
char **killringarray();
void setkillring(char **a);

// ---- undo (undo.cpp) ----

void initundo();
void freeundo();
void handleundo();
void setlastline();
void mkundoent();
// Note bytes changed in place, from start to end.
void markchanged(int start, int end);

// ---- the removable suffix (suffix.cpp) ----

void makesuffix(int n);
void makeparamsuffix(int br, int n);
void makesuffixstr(char *f, char *s, int n);
// Remove the suffix as key c says (SUFFIX_NOKEY: not a key, a widget that
// does not keep it was run).
void iremovesuffix(int c, int keep);
void fixsuffix();
// For each key, and for anything else, how much of the suffix goes.
constexpr int SUFFIX_NOKEY = 256;
extern int suffixlen[SUFFIX_NOKEY + 1];

// ---- questions under the line (keyquery.cpp, namedcmd.cpp) ----

// One key answering a question: y or n (yesno), or one of valid.
int kedgetquery(const char *valid, int yesno);
// A widget's name read on the status line, or null.
Thingy *executenamedcommand(const char *prompt);

// Moving through the history (histwidgets.cpp).
int ked_goto_hist(long num, long offset, int skipdups);
void remember_edits();
void forget_edits();
void ked_setline(const char *s);
extern HistEntry *histent_for(long num);
// The string the last history search looked for, or null.
extern char *previous_search;

// ---- vi mode (vi.cpp, vimotion.cpp) ----

// A change is being recorded for repeating; the motion makes a line-wise
// range; a motion is being read for an operator; the operator is a change,
// whose word motion stops at the word's end.
extern int vichgflag, vilinerange, virangeflag, wordflag;
// The keys of the change being recorded: one more, the last n dropped,
// and one read again from the push-back buffer.
void vichgadd(int c);
void vichgdrop(int n);
void vichgreread(int c);
// Vi mode's state at the start of each line, and its release.
void vinewline();
void vifreechange();
// The key for a command that takes a character (-1: cancelled); the same
// with "^" shown at the cursor meanwhile; a whole character (false: none).
int vigetkey();
int vigetkeycaret();
bool vigetchar(std::string &out);
void vifirstnonblank();
void viresetmarks();
// vi-put: the span it put in, for a yank-pop after it (basic.cpp).
void noteyank(int b, int e);
// The class of the character at pos for the word motions: 0 blank, 1 a
// word character (with big, any non-blank), 2 another character.
int viclass(int pos, bool big);
// A text object found while an operator reads its motion: the operator
// takes [start, end).
void vitextobject(int start, int end);

// ---- vi selections (vivisual.cpp) ----

// The bytes a selection covers, [start, end): from the mark's character
// to the cursor's, or the whole lines between them (the last newline not
// included).  False when there is no selection.
bool visualspan(int *start, int *end);
// Start a selection of the kind at the cursor, or end it.
void visualstart(int kind);
void visualend();
// After each widget: the selection ends when command mode was left, the
// line was changed in length or another history line fetched.
void visualcheck();
// The overlay keymap of the selection, when there is one.
Keymap *visualkeymap();

// The editor's special parameters in a widget's scope (widgetparams.cpp).
void makekedparams(int ro);

// Whole characters of the buffer, and the count loop.
inline int countsign() { return qmod.count < 0 ? -1 : 1; }
// A widget that runs the opposite widget for a negative count.
int runopposite(KedFunc f, char **args);

// ---- completion entry: the word and its context (compword.cpp) ----

enum : int { IN_NOTHING, IN_CMD, IN_MATH, IN_COND, IN_ENV, IN_PAR };

// A completion request as the editor makes it: the word at the cursor and
// its context, found by compword.cpp and read by the completion modules;
// the modes of this request and the last one; the completion widget being
// run.
struct CompRequest {
    // The word: its start and end in the buffer (byte offsets of the
    // unmetafied line) and the cursor's offset within it.
    int wb, we, offs;
    // Command position, after a redirection, inside name=( ), and the
    // IN_ kind of word.
    int lincmd, linredir, linarr, inwhat;
    // 1 in a subscript, 2 in an association's subscript (its keys).
    int insubscr;
    // The word's quotes (INSTRING_), and whether it is in backquotes.
    int instring, inbackt;
    // 1 or 2 when an "x" (and a blank) was put at the cursor to lex.
    int addedx;
    // The parameter named, the quotes kept around the word, the quote to
    // close after it: metafied arena strings, null when not set.
    char *varname, *qipre, *qisuf, *autoq;
    // The words of the current command (metafied, untokenized), their
    // number and the index of the current word (-1 when none).
    char **clwords;
    int clwnum, clwpos;
    // The command word; the redirection before the word and all those of
    // the command ("op:target").
    char *cmdstr, *rdstr;
    LinkList *rdstrs;
    // The line and cursor before completion began (metafied line).
    char *origline;
    int origcs, origll;
    // Where a brace expansion piece starts in the word (-1 when none): the
    // word completed is the part after it.
    int brpiecebeg = -1;
    // Modes of the current request and of the previous one: USEMENU_,
    // patterns matched, a tab would have been inserted, LASTAMBIG_, the
    // bash-style first listing, a menu is active and its steps taken.
    int usemenu, useglob, wouldinstab, lastambig, bashlistfirst, menucmp, menuacc;
    // The last insertion left the cursor at the end of the match (1),
    // with automenu set (2).
    int fromcomp;
    // The completion widget being run, its function, arguments and status.
    Widget *compwidget;
    char *compfunc;
    char **cfargs;
    int cfret;
    // The completion module allows a request inside this one; a
    // completion function is running.
    int comprecursive, incompfunc;
};
extern CompRequest compreq;
enum : int { INSTRING_NONE, INSTRING_SINGLE, INSTRING_DOUBLE };
// How matches go in: no menu; menu completion; auto-menu (started by the
// next ambiguous try); a menu at the match compstate[insert] numbered.
enum : int { USEMENU_NONE, USEMENU_MENU, USEMENU_AUTO, USEMENU_NUMBERED };
// The last completion left the word ambiguous; and its bash-style first
// listing has been shown.
enum : int { LASTAMBIG_NONE, LASTAMBIG_YES, LASTAMBIG_LISTED };
// The request types passed through the hooks.
enum : int { COMP_COMPLETE, COMP_LIST_COMPLETE, COMP_SPELL, COMP_EXPAND, COMP_EXPAND_COMPLETE, COMP_LIST_EXPAND };
// Data of the "complete" hook.
struct CompldatA {
    char *s;
    int incmd;
    int lst;
};
// Find the word at the cursor and its context; null when there is none.
// prefix: the word ends at the cursor (expand-or-complete-prefix).
char *extract_word(int prefix);
// The offset of the $ expression in s that holds offset offs, or -1.
int parambeg(const char *s, int offs);
// The command word before the cursor for which-command and run-help:
// its start and end in the buffer; false when there is none.
bool extract_command(int *startp, int *endp);
// Insert a metafied string at the cursor (len -1: all of it), moving
// the cursor behind it when move is set; the bytes inserted.
int inststrlen(const char *s, int move, int len);
// The completion widgets' shared entry.
int docomplete(int type);
// The text as the shell reads one word (arena, tokenized), or null when it
// is not one word.
char *lexoneword(const char *raw);
// A completion widget made with ked -C: its function runs through its model.
int completecall(char **args);
// Show a list of plain strings (metafied) below the line; 1 when the user
// refused to see it.
int listlist(LinkList *l);
// Set once the completion module answers the listing hooks.
extern int (*listlistptr)(LinkList *l);
// Quote s for insertion in the quoting of the word (instring).
char *quoteforword(const char *s);
// Last list on the screen that end-of-list may leave there.
extern int lastlistlines;

extern Hookdef kedhooks[];
enum : int {
    LISTMATCHESHOOK,
    COMPLETEHOOK,
    BEFORECOMPLETEHOOK,
    AFTERCOMPLETEHOOK,
    ACCEPTCOMPHOOK,
    REVERSEMENUHOOK,
    INVALIDATELISTHOOK,
};
inline int runkedhook(int h, void *data) { return runhookdef(&kedhooks[h], data); }
