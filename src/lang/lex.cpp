// The lexer: characters from the history layer become tokens for the
// parser.  Words come out in token form, with the text of nested
// substitutions kept inside them, balanced but not parsed.  Also the
// splitting of text into shell words for the z flag, the editor and
// completion.
#include "lang/lang.h"
#include "history/history.h"

#include <cstring>

// Turns input characters into tokens for the parser. gettok skips blanks and recognizes comments,
// descriptor numbers and operators through lexact1; anything else goes to gettokstr, which builds
// the word in lexbuf, storing pattern and expansion characters as token bytes chosen by lexact2
// and lextok2. yylex calls gettok, lets exalias replace words by aliases or reserved words, and
// reads pending here-document bodies at a newline; ctxtlex then sets the command-position flags
// the parser relies on. Quoted text, arithmetic and substitutions are read by dquote_parse,
// cmd_or_math and skipcomm, which keep the context stack (cmdpush/cmdpop) in step. lexsave and
// lexrestore stack the lexer, history and code-buffer state, so relex, parse_subst_string and
// bufferwords can lex a string inside another parse.
TARN_HOT constinit LexState lexstate{};
// While kedparse is set, exalias compares inseg.total with lexcursor to find the word at the
// cursor; gettok stores in wordbeg the count of characters still unread where each token starts.
TARN_HOT int kedparse, wordbeg, lexcursor;
// Nesting of dquote_parse calls, raised and lowered by DepthGuard; past MAX_PARSE_DEPTH the read
// fails with an error.
TARN_HOT int lexdepth;

// Printable text of each LexToken, indexed by its value: LX_SEMI is 3 and gives ";". The null
// entries (LX_NULL and LX_WORD to LX_ERROR) have no fixed text, so exalias gives them an empty
// yytext and bufferwords skips them.
const char *const tokstrings[] = {
    nullptr, ";", "\\n", ";", ";;", "&", "(", ")", "||", "&&", ">", ">|", ">>", ">>|", "<", "<>", "<<",
    "<<-", "<&", ">&", "&>", "&>|", ">>&", ">>&|", "<<<", "|", "|&", "()", "((", "))", "&|", ";&", "]]",
    nullptr, nullptr, nullptr, nullptr, nullptr, "!", "[[", "{", "}", "case", "coproc", "do", "done",
    "elif", "else", "end", "esac", "fi", "for", "foreach", "function", "if", "nocorrect", "repeat",
    "select", "then", "time", "until", "while",
};
// Adding a token without adding its text here fails this check at compile time.
static_assert(sizeof tokstrings / sizeof *tokstrings == LX_WHILE + 1);

// Names for %_, one per CmdContext and in the same order: CS_ELIFTHEN, which is 26, gives
// "elif-then".
const char *const cmdnames[] = {
    "for", "while", "repeat", "select", "until", "if", "then", "else", "elif", "math", "cond",
    "cmdor", "cmdand", "pipe", "errpipe", "foreach", "case", "function", "subsh", "cursh", "array",
    "quote", "dquote", "bquote", "cmdsubst", "mathsubst", "elif-then", "heredoc", "heredocd",
    "brace", "braceparam",
};
static_assert(sizeof cmdnames / sizeof *cmdnames == CS_COUNT);

namespace {

// The next character for the lexer.  Ordinary characters of the current
// segment are taken here directly; anything else (end of a segment, a
// newline to count, a recording history reader) goes the long way.
[[gnu::always_inline]] inline int lexgetc()
{
    // The fast path is only taken while the history layer reads straight from ingetc, because a
    // recording reader must see every character. Newlines and token bytes are left to ingetc,
    // which counts lines and drops token bytes.
    if (histin.hgetc == ingetc && inseg.left > 0 && !lexstate.lexstop) {
        unsigned char c = static_cast<unsigned char>(*inseg.pos);
        if (c != '\n' && !itok(c)) {
            // The three counters move together, as they do in ingetc, so left and total stay in
            // step with pos.
            inseg.pos++;
            inseg.left--;
            inseg.total--;
            return c;
        }
    }
    // At the end of a segment, on a newline or token byte, on stopped input or with another
    // reader, the history layer's own getter does the work.
    return histin.hgetc();
}

// Giving back a character read by lexgetc, the same way round.
inline void lexungetc(int c)
{
    // A direct step back is only taken when it undoes exactly one fast read: the byte before pos
    // equals c and is not a newline, whose line count inungetc must take back. The segment must
    // also not be one where an alias expansion ended, because giving back there has to re-enter
    // the expansion.
    if (histin.hungetc == inungetc && !lexstate.lexstop && inseg.pos && inseg.pos > inseg.text && c != '\n' &&
        !(inseg.flags & SEG_EXPANDED_ABOVE) && static_cast<unsigned char>(inseg.pos[-1]) == c) {
        inseg.pos--;
        inseg.left++;
        inseg.total++;
        return;
    }
    // Every other case goes through the history layer's own ungetter.
    histin.hungetc(c);
}

// A name looked up in one of the shell's tables, with its hash computed
// once for both the alias and the reserved-word look-up.
HashNode *lookupname(HashTable *ht, const char *nam, unsigned h)
{
    // Tables with their own hash or look-up function go through getnode; only tables using hasher
    // and gethashnode can use the precomputed h, which has to equal hasher(nam).
    if (ht->hash != hasher || ht->getnode != gethashnode)
        return ht->getnode(ht, nam);
    // The first node whose name compares equal decides, and if it is disabled the name counts as
    // not found.
    for (HashNode *hp = ht->nodes[h % unsigned(ht->hsize)]; hp; hp = hp->next)
        if (!ht->cmpnodes(hp->nam, nam))
            return hp->flags & NODE_DISABLED ? nullptr : hp;
    return nullptr;
}

// First-character and in-word classes of the word scanner.
enum : unsigned char {
    // Classes of a token's first character, looked up in lexact1. Each value is the character's
    // position in the string lx1 of initlextabs, so the order here and the order there must match.
    LX1_BKSLASH = 0, LX1_COMMENT = 1, LX1_NEWLIN = 2, LX1_SEMI = 3, LX1_BANG = 4, LX1_AMPER = 5,
    LX1_BAR = 6, LX1_INPAR = 7, LX1_OUTPAR = 8, LX1_INBRACE = 9, LX1_OUTBRACE = 10, LX1_INBRACK = 11,
    LX1_OUTBRACK = 12, LX1_INANG = 13, LX1_OUTANG = 14, LX1_OTHER = 15,
};
// Classes of characters inside a word, looked up in lexact2. LX2_BREAK to LX2_COMMA are positions
// in lx2 of initlextabs; LX2_OTHER and LX2_META are assigned apart from it.
enum : unsigned char {
    LX2_BREAK = 0, LX2_OUTPAR = 1, LX2_BAR = 2, LX2_STRING = 3, LX2_INBRACK = 4, LX2_OUTBRACK = 5,
    LX2_TILDE = 6, LX2_INPAR = 7, LX2_INBRACE = 8, LX2_OUTBRACE = 9, LX2_OUTANG = 10, LX2_INANG = 11,
    LX2_EQUALS = 12, LX2_BKSLASH = 13, LX2_QUOTE = 14, LX2_DQUOTE = 15, LX2_BQUOTE = 16,
    LX2_COMMA = 17, LX2_OTHER = 18, LX2_META = 19,
};

// Filled once by initlextabs: lexact1 and lexact2 give each byte its action, and lextok2 gives the
// byte to store for it, either itself or a token such as TK_STAR for '*'.
unsigned char lexact1[256], lexact2[256], lextok2[256];
// Bytes a word takes as they are, with no action and no token: runs of
// them are copied in one piece.
bool lexplain[256];
// Set once the tables are built, so that lexinit builds them only once.
bool lextabsdone;

// Starts a fresh 32-byte word in arena memory, with tokstr and ptr both at its start; the previous
// word's buffer is left as it was.
void lexbufinit()
{
    lexstate.lexbuf.siz = 32;
    lexstate.tokstr = lexstate.lexbuf.ptr = static_cast<char *>(qhalloc(size_t(lexstate.lexbuf.siz)));
    lexstate.lexbuf.len = 0;
}

// Doubles the size until len + need + 1 fits. With siz 32, len 31 and need 40, the size goes to 64
// and then to 128. The +1 keeps room for the NUL that callers store at ptr, and noinline keeps
// this rare step out of add's inlined path.
[[gnu::noinline]] void addgrow(size_t need)
{
    size_t newsiz = size_t(lexstate.lexbuf.siz) * 2;
    while (newsiz < size_t(lexstate.lexbuf.len) + need + 1)
        newsiz *= 2;
    // hrealloc is given the old size. tokstr may move, so ptr is recomputed from it.
    lexstate.tokstr = static_cast<char *>(hrealloc(lexstate.tokstr, size_t(lexstate.lexbuf.siz), newsiz));
    lexstate.lexbuf.ptr = lexstate.tokstr + lexstate.lexbuf.len;
    lexstate.lexbuf.siz = int(newsiz);
}

// The buffer's fields are read before the byte is stored: a byte stored
// through a char pointer could be taken to change them.
[[gnu::always_inline]] inline void add(int c)
{
    char *p = lexstate.lexbuf.ptr;
    int len = lexstate.lexbuf.len + 1, siz = lexstate.lexbuf.siz;
    lexstate.lexbuf.ptr = p + 1;
    lexstate.lexbuf.len = len;
    *p = char(c);
    // The buffer grows as soon as the byte just stored fills it, so len stays below siz and a free
    // byte for a NUL is always at ptr: with siz 32, the 32nd add grows it.
    if (siz == len) [[unlikely]]
        addgrow(1);
}

// Forward declarations: gettok and cmd_or_math_sub, defined earlier, call these.
int gettokstr(int c, int sub);
int skipcomm();

// Whether the characters after a `<' form a numeric range `n-m>'; all
// characters read are given back.
bool isnumglob()
{
    // ec is the non-digit the scan expects next: first '-', then '>'. "<1-5>" reads 1, '-', 5, '>'
    // and succeeds, while "<1x" stops at 'x'. Digits may be missing on either side, so "<->"
    // succeeds as well.
    int ec = '-';
    bool ret = false;
    size_t tbs = 256, n = 0;
    // Every character read is kept, so that all of them can be given back.
    char *tbuf = static_cast<char *>(qalloc(tbs));
    for (;;) {
        int c = lexgetc();
        // End of input ends the scan without a match. lexstop is cleared first because nothing can
        // be given back while it is set.
        if (lexstate.lexstop) {
            lexstate.lexstop = 0;
            break;
        }
        tbuf[n++] = char(c);
        if (!idigit(static_cast<unsigned char>(c))) {
            if (c != ec)
                break;
            if (ec == '>') {
                ret = true;
                break;
            }
            ec = '>';
        }
        if (n == tbs) {
            tbs *= 2;
            tbuf = static_cast<char *>(qrealloc(tbuf, tbs));
        }
    }
    // The characters go back last first, so the input reads them again in their first order.
    while (n--)
        lexungetc(static_cast<unsigned char>(tbuf[n]));
    qfree(tbuf);
    return ret;
}

// Arithmetic or command substitution after "(": returns 1 for arithmetic
// (the body read into the word), 2 on an error, 0 when the characters were
// given back to be read as a command.
int cmd_or_math(int cs_type)
{
    // oldlen marks where the body starts, so a failed arithmetic read can be taken back to that
    // point.
    int oldlen = lexstate.lexbuf.len;
    cmdpush(cs_type);
    // dquote_parse returns 0 when it stopped at a ')' with its own parentheses balanced.
    int c = dquote_parse(')', 0);
    cmdpop();
    *lexstate.lexbuf.ptr = '\0';
    // Arithmetic needs "))". For "((a) | b)", the body "a" ends at a ')' followed by a space, so
    // everything is given back and gettok returns LX_LPAREN for a nested subshell.
    if (!c) {
        c = lexgetc();
        if (c == ')')
            return 1;
        lexungetc(c);
        lexstate.lexstop = 0;
        // The ')' that ended the body goes back too, behind the body's characters.
        c = ')';
    } else if (lexstate.lexstop || errflag) {
        return 2;
    }
    lexungetc(c);
    lexstate.lexstop = 0;
    // The body goes back from its last byte to its first. Token bytes go back as the characters
    // they stand for, because the text will be lexed again as commands.
    while (lexstate.lexbuf.len > oldlen && !errflag) {
        lexstate.lexbuf.ptr--;
        lexstate.lexbuf.len--;
        unsigned char b = static_cast<unsigned char>(*lexstate.lexbuf.ptr);
        lexungetc(itok(b) ? static_cast<unsigned char>(tokchar(b)) : b);
    }
    if (errflag)
        return 2;
    // The inner '(' goes back last, so reading resumes at it.
    lexungetc('(');
    return 0;
}

// After "$(": arithmetic "$((...))" or a command substitution.
int cmd_or_math_sub()
{
    // The caller has read "$(" and added TK_DOLLAR. A second '(' is tried as arithmetic, with
    // TK_LPAREN and '(' put into the word first so that the result reads $((...)).
    int c = lexgetc();
    if (c == '(') {
        add(TK_LPAREN);
        add('(');
        int ret = cmd_or_math(CS_MATHSUBST);
        if (ret == 1) {
            add(')');
            return 0;
        }
        if (ret == 2)
            return 1;
        // Not arithmetic: the two bytes added above are dropped. cmd_or_math has already given
        // back the '(' and the body, so skipcomm reads them as a command substitution; for "$((a)
        // | b)" its text is "(a) | b".
        lexstate.lexbuf.ptr -= 2;
        lexstate.lexbuf.len -= 2;
    } else {
        lexungetc(c);
        lexstate.lexstop = 0;
    }
    // Returns 0 on success and 1 on an error, as gettokstr and dquote_parse test it.
    return skipcomm();
}

// The raw text of a command substitution up to its closing parenthesis,
// skipping quotes, comments and nested parentheses; 1 on an error.  The
// words "case", "in" and "esac" are followed so that the ")" ending a case
// pattern does not close the substitution.
int skipcomm()
{
    // States of a case statement met in the text. "case" is followed by the subject word, then
    // "in", then patterns, whose ')' closes no parenthesis, then a body that ";;" or ";&" turns
    // back into patterns; "esac" ends the statement.
    enum { CASE_SUBJECT = 1, CASE_IN, CASE_PATTERN, CASE_BODY };
    // pct counts open parentheses, starting at 1 for the one that began the substitution, and the
    // loop ends when it reaches 0. word collects a short alphanumeric word, and wl -1 marks a word
    // that cannot be a keyword.
    int pct = 1, c;
    bool wordstart = true;
    char word[8];
    int wl = 0;
    // Case statements open inside the text, innermost last.
    int casest[64], ncase = 0, casedeep = 0;
    // Called at each separator for the word just ended. A word over four characters, or with other
    // characters in it, cannot be "case", "in" or "esac", and only resets wl.
    auto endword = [&]() {
        if (wl < 0 || wl > 4) {
            wl = 0;
            return;
        }
        word[wl] = '\0';
        int top = ncase ? casest[ncase - 1] : 0;
        // "case" as a pattern or as a subject is an ordinary word. Past 64 nested statements, only
        // casedeep counts them.
        if (!strcmp(word, "case") && top != CASE_PATTERN && top != CASE_SUBJECT) {
            if (ncase < 64)
                casest[ncase++] = CASE_SUBJECT;
            else
                casedeep++;
        } else if (top == CASE_SUBJECT) {
            // Any word after "case" is its subject. The next word must be "in", or the statement's
            // state is dropped.
            casest[ncase - 1] = CASE_IN;
        } else if (top == CASE_IN) {
            casest[ncase - 1] = !strcmp(word, "in") ? CASE_PATTERN : 0;
            if (!casest[ncase - 1])
                ncase--;
        } else if (!strcmp(word, "esac") && (top == CASE_PATTERN || top == CASE_BODY)) {
            // "esac" first closes statements counted in casedeep, then the innermost one on the
            // stack.
            if (casedeep)
                casedeep--;
            else
                ncase--;
        }
        wl = 0;
    };
    // Copies a quoted run up to its closing quote; where esc holds, a
    // backslash carries the next character with it.
    auto quoted = [&](int end, bool esc) {
        // The opening quote is stored here. The closing quote stays in c, and the main loop's add
        // at its next pass stores it; if the input ends first, the loop ends on lexstop.
        add(c);
        while ((c = lexgetc()) != end && !lexstate.lexstop) {
            if (c == '\\' && esc) {
                add(c);
                c = lexgetc();
                if (lexstate.lexstop)
                    break;
            }
            add(c);
        }
    };
    // The substitution's own context is on the stack while its text is read. The word starts with
    // TK_LPAREN, which the first pass of the loop adds.
    cmdpush(CS_CMDSUBST);
    c = TK_LPAREN;
    do {
        add(c);
        c = lexgetc();
        if (lexstate.lexstop)
            break;
        // These characters end a word for keyword tracking; any other alphanumeric character
        // extends it.
        bool sep = inblank(static_cast<unsigned char>(c)) || c == ';' || c == '&' || c == '|' || c == '(' ||
                   c == ')' || c == '\n' || c == '<' || c == '>';
        if (sep)
            endword();
        else if (wl >= 0 && wl < 6 && (ialnum(static_cast<unsigned char>(c))))
            word[wl++] = char(c);
        else
            wl = -1;
        int top = ncase ? casest[ncase - 1] : 0;
        switch (c) {
        case '(':
            // A '(' at the start of a case pattern, as in "(a) cmd", is not counted, since the
            // pattern's ')' does not decrement either.
            if (!(top == CASE_PATTERN && wordstart))
                pct++;
            break;
        case ')':
            // In a pattern, ')' ends the pattern and starts the body; otherwise it closes a
            // parenthesis. For $(case x in a) echo;; esac), pct stays at 1 through "a)" and falls
            // to 0 only at the last ')'.
            if (top == CASE_PATTERN && !casedeep)
                casest[ncase - 1] = CASE_BODY;
            else
                pct--;
            break;
        case ';':
            if (top == CASE_BODY) {
                // Peeks one character: ";;" or ";&" after a body returns to patterns. The peeked
                // character is given back and read again by the loop.
                int d = lexgetc();
                if (!lexstate.lexstop) {
                    lexungetc(d);
                    if (d == ';' || d == '&')
                        casest[ncase - 1] = CASE_PATTERN;
                }
                lexstate.lexstop = 0;
            }
            break;
        case '\\':
            // A backslash and the character after it are copied together, so an escaped
            // parenthesis or quote is not counted. The escaped character is stored at the top of
            // the next pass.
            add(c);
            c = lexgetc();
            wl = -1;
            break;
        case '\'': {
            // $'...' is the only single-quoted form a backslash escapes in.
            bool strquote = lexstate.lexbuf.len && lexstate.lexbuf.ptr[-1] == '$';
            // The guard covers only the single-quoted run read by quoted.
            StopHistGuard sh;
            quoted('\'', strquote);
            break;
        }
        case '"':
            quoted('"', true);
            break;
        case '`':
            quoted('`', true);
            break;
        default:
            // hashchar starts a comment only at a word start and under the options gettok also
            // checks. Its text runs to the newline, which stays in c and is stored on the next
            // pass.
            if (c == hashchar && wordstart && (isset(INTERACTIVECOMMENTS) || !isset(INTERACTIVE) || strin)) {
                // A comment may hold any parenthesis; keep it as text.
                add(c);
                while ((c = lexgetc()) != '\n' && !lexstate.lexstop)
                    add(c);
                wl = 0;
            }
            break;
        }
        // Sets wordstart for the next character. It is true only right after a separator, which is
        // what lets a '#' or a pattern's '(' be recognized.
        wordstart = sep;
    } while (pct && !lexstate.lexstop);
    cmdpop();
    // Returns 1 when the input ended before the closing ')', with the text read so far left in the
    // word.
    return lexstate.lexstop ? 1 : 0;
}

// Alias expansions since the last token that was not one.
TARN_HOT static int aliasrun;
// exalias allows at most this many expansions in a row without a token that is not an alias; the
// 1001st is read as a plain word.
constexpr int MAX_ALIAS_RUN = 1000;

// Raises lexdepth for the guard's lifetime. ok is false past MAX_PARSE_DEPTH, and the destructor
// lowers the count in either case, so callers only have to return when ok is false.
struct DepthGuard {
    bool ok;
    DepthGuard()
    {
        ok = ++lexdepth <= MAX_PARSE_DEPTH;
        if (!ok)
            qerr("parse error: nesting too deep", nullptr, 0);
    }
    ~DepthGuard() { lexdepth--; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// The characters of a redirection operator after its first one.
int gettok()
{
    // Reads one token. Blanks are skipped; then come, in order, arithmetic inside (( )), a
    // descriptor number before a redirection, a comment, and an operator chosen by lexact1.
    // Anything else is a word read by gettokstr.
    int c, d;
    // peekfd holds the descriptor number read before a redirection, -1 when there is none; it
    // reaches tokfd only when a redirection operator follows.
    int peekfd = -1, peek;

// A backslash-newline between tokens restarts the scan here.
beginning:
    lexstate.tokstr = nullptr;
    lexstate.tokfd = -1;
    // Runs of blanks in the current segment are passed over directly.
    if (histin.hgetc == ingetc)
        while (inseg.left > 0 && (*inseg.pos == ' ' || *inseg.pos == '\t')) {
            inseg.pos++;
            inseg.left--;
            inseg.total--;
        }
    // The skip above only covers spaces and tabs in the current segment; other blanks, and blanks
    // in later segments, go through lexgetc.
    while (iblank(static_cast<unsigned char>(c = lexgetc())) && !lexstate.lexstop) {
    }
    if (lexstate.lexstop)
        return errflag ? LX_ERROR : LX_EOF;
    lexstate.isfirstln = 0;
    // wordbeg is the number of characters still unread at the token's start, the same measure
    // exalias compares with lexcursor.
    wordbeg = inseg.total;
    histin.hwbegin(-1);
    // Inside "for ((a;b;c))" each part is read as arithmetic into tokstr. The parts ending at ';'
    // give LX_DLPAREN while infor counts down from 2, and the last part must end with "))" to give
    // LX_DRPAREN.
    if (lexstate.in_dparens) {
        lexbufinit();
        // The first character is given back, so dquote_parse reads the whole part.
        lexungetc(c);
        cmdpush(CS_MATH);
        c = dquote_parse(lexstate.infor ? ';' : ')', 0);
        cmdpop();
        *lexstate.lexbuf.ptr = '\0';
        if (!c && lexstate.infor) {
            lexstate.infor--;
            return LX_DLPAREN;
        }
        // dquote_parse ended at one ')', so a second ')' must follow.
        if (c || (c = lexgetc()) != ')') {
            lexungetc(c);
            return LX_ERROR;
        }
        lexstate.in_dparens = 0;
        return LX_DRPAREN;
    } else if (lexstate.inregex && (c == '<' || c == '>' || idigit(static_cast<unsigned char>(c)))) {
        // No redirection can stand in a condition: a regular expression
        // may start with these.
        return gettokstr(c, 0);
    } else if (idigit(static_cast<unsigned char>(c))) {
        // A run of digits directly before a redirection operator names the
        // descriptor it applies to (`2>`, `99>&-`); anything else gives the
        // digits back to be read as a word.
        char digs[9];
        // Up to nine digits are collected, and fdnum is their value: "12>" gives 12.
        int ndig = 0, fdnum = 0;
        d = c;
        do {
            digs[ndig++] = char(d);
            fdnum = fdnum * 10 + (d - '0');
            d = lexgetc();
        } while (ndig < int(sizeof digs) && !lexstate.lexstop && idigit(static_cast<unsigned char>(d)));
        bool isfd = false;
        // Digits followed by "&>" apply the descriptor to &>. The '>' is given back and c becomes
        // '&', so the LX1_AMPER case reads the rest. Digits followed by '&' and anything else give
        // both characters back.
        if (d == '&' && !lexstate.lexstop) {
            d = lexgetc();
            if (d == '>' && !lexstate.lexstop) {
                isfd = true;
                lexungetc('>');
                c = '&';
            } else {
                lexungetc(d);
                lexstate.lexstop = 0;
                lexungetc('&');
            }
        } else if ((d == '>' || d == '<') && !lexstate.lexstop) {
            // Digits before '<' or '>': c becomes the operator's first character, and the switch
            // below reads the rest of it.
            isfd = true;
            c = d;
        } else {
            lexungetc(d);
            lexstate.lexstop = 0;
        }
        if (isfd) {
            peekfd = fdnum;
        } else {
            // Not a descriptor: every digit but the first is given back, last first, and c still
            // holds the first digit for gettokstr.
            while (ndig > 1)
                lexungetc(digs[--ndig]);
        }
    }

    // Comments are allowed with interactivecomments. Without it, they are allowed when not
    // splitting for the editor and not reading commands from an interactive shell's standard
    // input, unless reading a string. nocomments turns them off, as bufferwords does.
    if (c == hashchar && !lexstate.nocomments &&
        (isset(INTERACTIVECOMMENTS) ||
         (!kedparse && (!isset(INTERACTIVE) || unset(SHINSTDIN) || strin)))) {
        // The comment's text goes to the history word and line but into no token. The newline ends
        // it, and the token returned is LX_NEWLINE.
        while ((c = ingetc()) != '\n' && !lexstate.lexstop) {
            histin.hwaddc(c);
            histin.addtoline(c);
        }
        if (errflag)
            return LX_ERROR;
        // The comment closes the current history word, and the newline starts a new one.
        histin.hwend();
        histin.hwbegin(0);
        histin.hwaddc('\n');
        histin.addtoline('\n');
        return LX_NEWLINE;
    }

    // !( at the start of a command negates a subshell: no pattern can
    // stand there.
    if (c == '!' && lexstate.incmdpos && !lexstate.incond && !kedparse) {
        // A one-character peek; the character is given back either way.
        d = lexgetc();
        lexungetc(d);
        if (d == '(' && !lexstate.lexstop)
            return LX_BANG;
        lexstate.lexstop = 0;
    }

    // Characters with no case here, and cases that end in break, begin a word.
    switch (lexact1[static_cast<unsigned char>(c)]) {
    case LX1_BKSLASH:
        // A backslash followed by a newline joins lines and is skipped between tokens; any other
        // backslash begins a word.
        d = lexgetc();
        if (d == '\n')
            goto beginning;
        lexungetc(d);
        lexstate.lexstop = 0;
        break;
    case LX1_NEWLIN:
        return LX_NEWLINE;
    case LX1_SEMI:
        d = lexgetc();
        // The same step recurs below: a peeked character that is no part of the operator goes
        // back, and lexstop is cleared so that end of input right after ';' still gives LX_SEMI.
        if (d == ';')
            return LX_DSEMI;
        if (d == '&')
            return LX_SEMIAMP;
        lexungetc(d);
        lexstate.lexstop = 0;
        return LX_SEMI;
    case LX1_AMPER:
        d = lexgetc();
        if (d == '&')
            return LX_ANDAND;
        // "&!" and "&|" both give LX_AMPBAR.
        if (d == '!' || d == '|')
            return LX_AMPBAR;
        // &>, &>|, &>> and &>>| are redirections and carry peekfd in tokfd.
        if (d == '>') {
            lexstate.tokfd = peekfd;
            d = lexgetc();
            if (d == '!' || d == '|')
                return LX_GTAMPBAR;
            if (d == '>') {
                d = lexgetc();
                if (d == '!' || d == '|')
                    return LX_DGTAMPBAR;
                lexungetc(d);
                lexstate.lexstop = 0;
                return LX_DGTAMP;
            }
            lexungetc(d);
            lexstate.lexstop = 0;
            return LX_AMPGT;
        }
        lexungetc(d);
        lexstate.lexstop = 0;
        return LX_AMP;
    case LX1_BAR:
        d = lexgetc();
        if (d == '|')
            return LX_OROR;
        if (d == '&')
            return LX_BARAMP;
        lexungetc(d);
        lexstate.lexstop = 0;
        return LX_BAR;
    case LX1_INPAR:
        d = lexgetc();
        // "((" starts arithmetic. In a for header it opens the three-part form. In command
        // position it is tried as arithmetic, and if that fails cmd_or_math has given the rest
        // back, so a subshell '(' is returned.
        if (d == '(') {
            if (lexstate.infor) {
                lexstate.in_dparens = 1;
                return LX_DLPAREN;
            }
            if (lexstate.incmdpos) {
                lexbufinit();
                switch (cmd_or_math(CS_MATH)) {
                case 1:
                    return LX_DLPAREN;
                case 0:
                    // The word buffer holds no text of this token, so tokstr is cleared.
                    lexstate.tokstr = nullptr;
                    return LX_LPAREN;
                default:
                    return LX_ERROR;
                }
            }
        } else if (d == ')') {
            return LX_EMPTYPARENS;
        }
        lexungetc(d);
        lexstate.lexstop = 0;
        // A lone '(' is a token only in command position or at the start of a condition (incond
        // 1); anywhere else it begins a word, such as a glob pattern.
        if (!(lexstate.incond == 1 || lexstate.incmdpos))
            break;
        return LX_LPAREN;
    case LX1_OUTPAR:
        return LX_RPAREN;
    case LX1_INANG:
        d = lexgetc();
        // "<(" after a command word is a process substitution and is read as a word. With a
        // descriptor before it, as in "2<(x)", the operator character is given back and c becomes
        // the digit, so the whole text is scanned as one word.
        if (!lexstate.incmdpos && d == '(') {
            lexungetc(d);
            lexstate.lexstop = 0;
        unpeekfd:
            if (peekfd != -1) {
                lexungetc(c);
                c = '0' + peekfd;
            }
            break;
        }
        if (d == '>') {
            peek = LX_LTGT;
        } else if (d == '<') {
            int e = lexgetc();
            // "<<(" is '<' followed by the substitution "<(": both characters go back, and only
            // LX_LT is returned.
            if (e == '(') {
                lexungetc(e);
                lexungetc(d);
                peek = LX_LT;
            } else if (e == '<') {
                peek = LX_TLT;
            } else if (e == '-') {
                peek = LX_DLTDASH;
            } else {
                lexungetc(e);
                lexstate.lexstop = 0;
                peek = LX_DLT;
            }
        } else if (d == '&') {
            peek = LX_LTAMP;
        } else {
            lexungetc(d);
            lexstate.lexstop = 0;
            // "<n-m>" after '<' is a numeric glob, not a redirection, and is read as a word.
            if (isnumglob())
                goto unpeekfd;
            peek = LX_LT;
        }
        lexstate.tokfd = peekfd;
        return peek;
    case LX1_OUTANG:
        d = lexgetc();
        // ">(" is an output process substitution, read as a word like "<(" above.
        if (d == '(') {
            lexungetc(d);
            goto unpeekfd;
        } else if (d == '&') {
            d = lexgetc();
            if (d == '!' || d == '|') {
                peek = LX_GTAMPBAR;
            } else {
                lexungetc(d);
                lexstate.lexstop = 0;
                peek = LX_GTAMP;
            }
        } else if (d == '!' || d == '|') {
            peek = LX_GTBAR;
        } else if (d == '>') {
            d = lexgetc();
            if (d == '&') {
                d = lexgetc();
                if (d == '!' || d == '|') {
                    peek = LX_DGTAMPBAR;
                } else {
                    lexungetc(d);
                    lexstate.lexstop = 0;
                    peek = LX_DGTAMP;
                }
            } else if (d == '!' || d == '|') {
                peek = LX_DGTBAR;
            } else if (d == '(') {
                lexungetc(d);
                lexungetc('>');
                peek = LX_GT;
            } else {
                lexungetc(d);
                lexstate.lexstop = 0;
                peek = LX_DGT;
                // A '|' is added to the history word, so that with histallowclobber the stored
                // line holds ">>|" for a plain ">>".
                if (isset(HISTALLOWCLOBBER))
                    histin.hwaddc('|');
            }
        } else {
            lexungetc(d);
            lexstate.lexstop = 0;
            peek = LX_GT;
            // The same for a plain '>', but not inside [[ ]], where '>' compares strings.
            if (!lexstate.incond && isset(HISTALLOWCLOBBER))
                histin.hwaddc('|');
        }
        lexstate.tokfd = peekfd;
        return peek;
    default:
        break;
    }
    // Whatever was not returned as an operator starts a word.
    return gettokstr(c, 0);
}

// The word scanner, called with the word's first character.
int gettokstr(int c, int sub)
{
    // bct, pct and brct count the open braces, parentheses and brackets in the word.
    // in_brace_param is the brace depth at which the outermost ${ began, and 0 outside one.
    int bct = 0, pct = 0, brct = 0;
    // Set under shglob by a '(' followed by a blank at the start of a word; if only blanks come
    // before ')', the word is "( )".
    bool fdpar = false;
    // intpos is non-zero while the current character is at the word's start, for the <( >( =(
    // forms. An assignment sets it to 2 so that these forms also work right after "name=".
    int intpos = 1, in_brace_param = 0;
    int peek = LX_WORD, e;
    // The quote character that was never closed, for the error message.
    int unmatched = 0;
    // The context depth on entry; whatever the word pushes is popped back to it at the end, errors
    // included.
    int ocmdsp = lexstate.cmdsp;

    // With sub set, the caller has already started the buffer.
    if (!sub)
        lexbufinit();
    for (;;) {
        int act;
        bool inbl = inblank(static_cast<unsigned char>(c));

        if (fdpar && !inbl && c != ')')
            fdpar = false;
        // Blanks end the word unless they are inside ${...} or parentheses, so "(a b)" in a glob
        // stays one word.
        if (inbl && !in_brace_param && !pct) {
            act = LX2_BREAK;
        } else {
            // act is the character's class, and c becomes the byte to store, a token byte for
            // pattern characters.
            act = lexact2[static_cast<unsigned char>(c)];
            c = lextok2[static_cast<unsigned char>(c)];
        }
        switch (act) {
        case LX2_BREAK:
            // With sub set, a break character is kept as text; only a word read for the parser
            // ends there.
            if (!in_brace_param && !sub)
                goto brk;
            break;
        case LX2_META:
            // METACHAR comes with the byte after it: the METACHAR is stored here and that byte by
            // the common add below.
            c = lexgetc();
            if (lexstate.lexstop)
                goto brk;
            add(METACHAR);
            break;
        case LX2_OUTPAR:
            if (fdpar) {
                // A word "(  )" under shglob: the empty parentheses.
                add(c);
                *lexstate.lexbuf.ptr = '\0';
                return LX_EMPTYPARENS;
            }
            // Under shglob, a ')' inside ${...} or in a re-lexed string is plain text.
            if ((sub || in_brace_param) && isset(SHGLOB))
                break;
            // A ')' with no '(' open in the word ends the word, to be read as a token of its own.
            // In a re-lexed string it stays text, and pct is reset from -1 to 0.
            if (!in_brace_param && !pct--) {
                if (sub) {
                    pct = 0;
                    break;
                }
                goto brk;
            }
            c = TK_RPAREN;
            break;
        case LX2_BAR:
            // A '|' outside parentheses and ${ } ends the word, as a pipe. Inside them it is
            // stored as TK_BAR, unless shglob keeps it as text within ${ } or a string.
            if (!pct && !in_brace_param && !lexstate.inregex) {
                if (sub)
                    break;
                goto brk;
            }
            if (unset(SHGLOB) || (!sub && !in_brace_param))
                c = TK_BAR;
            break;
        case LX2_STRING:
            // After '$', "[" starts $[ arithmetic, "(" a substitution or arithmetic, and "{" a
            // parameter. Any other character leaves the '$' stored as TK_DOLLAR.
            e = lexgetc();
            if (e == '[') {
                cmdpush(CS_MATHSUBST);
                add(TK_DOLLAR);
                add(TK_LBRACK);
                c = dquote_parse(']', sub);
                cmdpop();
                if (c) {
                    peek = LX_ERROR;
                    goto brk;
                }
                // dquote_parse stopped at ']' without storing it; the closing token is stored by
                // the common add below.
                c = TK_RBRACK;
            } else if (e == '(') {
                add(TK_DOLLAR);
                c = cmd_or_math_sub();
                if (c) {
                    peek = LX_ERROR;
                    goto brk;
                }
                c = TK_RPAREN;
            } else if (e == '{') {
                add(c);
                c = TK_LBRACE;
                ++bct;
                cmdpush(CS_BRACEPAR);
                // Only the outermost ${ sets in_brace_param, to the brace depth it opened (1 for
                // ${a${b}}), and only its matching '}' clears it.
                if (!in_brace_param)
                    in_brace_param = bct;
            } else {
                lexungetc(e);
                lexstate.lexstop = 0;
            }
            break;
        case LX2_INBRACK:
            // Brackets inside ${ } are left to the parameter code and are not counted.
            if (!in_brace_param)
                brct++;
            c = TK_LBRACK;
            break;
        case LX2_OUTBRACK:
            if (!in_brace_param)
                brct--;
            // An unmatched ']' leaves brct at 0 rather than below it.
            if (brct < 0)
                brct = 0;
            c = TK_RBRACK;
            break;
        case LX2_INPAR:
            // Under shglob, parentheses inside ${ } or a string are text, and a '(' that opens a
            // case pattern is a token of its own.
            if (isset(SHGLOB)) {
                if (sub || in_brace_param)
                    break;
                if (lexstate.incasepat && !lexstate.lexbuf.len)
                    return LX_LPAREN;
            }
            if (!in_brace_param) {
                if (!sub) {
                    // A peek: "()" ends the word before the '(', so for "f()" the word is "f" and
                    // the next gettok returns LX_EMPTYPARENS.
                    e = lexgetc();
                    lexungetc(e);
                    lexstate.lexstop = 0;
                    if (e == ')' || (isset(SHGLOB) && inblank(static_cast<unsigned char>(e)) && !bct && !brct &&
                                     !intpos && lexstate.incmdpos))
                        goto brk;
                    // fdpar marks "( " at the very start of a word under shglob.
                    if (isset(SHGLOB) && !lexstate.lexbuf.len && !pct && !bct && !brct &&
                        inblank(static_cast<unsigned char>(e)))
                        fdpar = true;
                }
                pct++;
            }
            c = TK_LPAREN;
            break;
        case LX2_INBRACE:
            if (isset(IGNOREBRACES) || sub) {
                c = '{';
            } else {
                // A '{' alone at the start of a word in command position is returned at once as
                // the word "{", which the reserved-word look-up can then turn into a token.
                if (!lexstate.lexbuf.len && lexstate.incmdpos) {
                    add('{');
                    *lexstate.lexbuf.ptr = '\0';
                    return LX_WORD;
                }
                // Inside ${ }, a nested brace gets a context of its own.
                if (in_brace_param)
                    cmdpush(CS_BRACE);
                bct++;
            }
            break;
        case LX2_OUTBRACE:
            // Where braces are plain text, a '}' outside ${ } stays text, and so does a '}' with
            // no brace open.
            if ((isset(IGNOREBRACES) || sub) && !in_brace_param)
                break;
            if (!bct)
                break;
            if (in_brace_param)
                cmdpop();
            // Closing the brace that set in_brace_param ends the parameter.
            if (bct-- == in_brace_param)
                in_brace_param = 0;
            c = TK_RBRACE;
            break;
        case LX2_COMMA:
            // A comma is a token only inside braces opened after any ${: in {a,b} but not in
            // ${a,b}, where bct equals in_brace_param.
            if (unset(IGNOREBRACES) && !sub && bct > in_brace_param)
                c = TK_COMMA;
            break;
        case LX2_OUTANG:
            if (lexstate.inregex)
                break;
            // A '>' inside a word ends it, leaving a redirection to follow. At the word's start,
            // only ">(" stays in the word, as a process substitution.
            if (!intpos) {
                if (in_brace_param || sub)
                    break;
                goto brk;
            }
            e = lexgetc();
            if (e != '(') {
                lexungetc(e);
                lexstate.lexstop = 0;
                goto brk;
            }
            // skipcomm stores TK_LPAREN and the body; the closing TK_RPAREN is stored by the
            // common add below.
            add(TK_RANGLE);
            if (skipcomm()) {
                peek = LX_ERROR;
                goto brk;
            }
            c = TK_RPAREN;
            break;
        case LX2_INANG:
            // Under shglob in a string, and in a regular expression, '<' is text.
            if ((isset(SHGLOB) && sub) || lexstate.inregex)
                break;
            e = lexgetc();
            if (e == '(' && intpos) {
                add(TK_LANGLE);
                if (skipcomm()) {
                    peek = LX_ERROR;
                    goto brk;
                }
                c = TK_RPAREN;
                break;
            }
            lexungetc(e);
            lexstate.lexstop = 0;
            // "<n-m>" is a numeric glob, stored as its digits and '-' between TK_LANGLE and
            // TK_RANGLE.
            if (isnumglob()) {
                add(TK_LANGLE);
                while ((c = lexgetc()) != '>' && !lexstate.lexstop)
                    add(c);
                c = TK_RANGLE;
                break;
            }
            lexstate.lexstop = 0;
            if (in_brace_param || sub)
                break;
            goto brk;
        case LX2_EQUALS:
            // "=(" at the word's start is a substitution read by skipcomm; any other '=' there is
            // stored as TK_EQUALS.
            if (intpos) {
                e = lexgetc();
                if (e != '(') {
                    lexungetc(e);
                    lexstate.lexstop = 0;
                    c = TK_EQUALS;
                } else {
                    add(TK_EQUALS);
                    if (skipcomm()) {
                        peek = LX_ERROR;
                        goto brk;
                    }
                    c = TK_RPAREN;
                }
            } else if (!sub && peek != LX_ASSIGN && (lexstate.incmdpos || lexstate.intypeset) && !bct && !brct) {
                // In command position, or in typeset arguments, a word before '=' that is a name,
                // a name with a bracketed subscript, or digits, optionally ending in '+', makes an
                // assignment. For "a[1]+=", t passes the name, then the bracketed part, then the
                // '+', and so stops at ptr.
                char *t = lexstate.tokstr;
                *lexstate.lexbuf.ptr = '\0';
                // A word of digits only, such as "1=", qualifies as well.
                if (idigit(static_cast<unsigned char>(*t))) {
                    while (++t < lexstate.lexbuf.ptr && idigit(static_cast<unsigned char>(*t))) {
                    }
                } else {
                    while (t < lexstate.lexbuf.ptr && iident(static_cast<unsigned char>(*t)))
                        t++;
                    if (t < lexstate.lexbuf.ptr && t > lexstate.tokstr)
                        skipparens(char(TK_LBRACK), char(TK_RBRACK), &t);
                }
                if (t < lexstate.lexbuf.ptr && *t == '+')
                    t++;
                if (t == lexstate.lexbuf.ptr && t > lexstate.tokstr) {
                    // "name=(" starts an array assignment: the word holds the name without '=',
                    // and the '(' is consumed.
                    e = lexgetc();
                    if (e == '(') {
                        *lexstate.lexbuf.ptr = '\0';
                        return LX_ARRAYASSIGN;
                    }
                    lexungetc(e);
                    lexstate.lexstop = 0;
                    // Only the first '=' decides, since peek LX_ASSIGN excludes later ones. intpos
                    // 2 lets a <( >( =( form start right after the '='.
                    if (lexstate.incmdpos) {
                        peek = LX_ASSIGN;
                        intpos = 2;
                    } else {
                        // An argument of typeset: name=value stays a word.
                        c = TK_EQUALS;
                    }
                } else {
                    c = TK_EQUALS;
                }
            } else {
                c = TK_EQUALS;
            }
            break;
        case LX2_BKSLASH:
            // A backslash-newline vanishes from the word; any other backslash is stored as
            // TK_BSLASH before the character it quotes.
            c = lexgetc();
            if (c == '\n') {
                c = lexgetc();
                // continue skips the add, so the character after the newline goes through the
                // class switch as a new one.
                if (!lexstate.lexstop)
                    continue;
            } else {
                add(TK_BSLASH);
            }
            if (lexstate.lexstop)
                goto brk;
            break;
        case LX2_QUOTE: {
            // In $'...' a backslash escapes the next character, a quote included; in plain '...'
            // nothing is escaped.
            bool strquote = lexstate.lexbuf.len && static_cast<unsigned char>(lexstate.lexbuf.ptr[-1]) == TK_DOLLAR;
            add(TK_SQUOTE);
            cmdpush(CS_QUOTE);
            for (;;) {
                {
                    StopHistGuard sh;
                    while ((c = lexgetc()) != '\'' && !lexstate.lexstop) {
                        if (strquote && c == '\\') {
                            add(c);
                            c = lexgetc();
                            if (lexstate.lexstop)
                                break;
                        } else if (!sub && isset(CSHJUNKIEQUOTES) && c == '\n') {
                            if (lexstate.lexbuf.len && lexstate.lexbuf.ptr[-1] == '\\') {
                                lexstate.lexbuf.ptr--;
                                lexstate.lexbuf.len--;
                            } else {
                                break;
                            }
                        }
                        add(c);
                    }
                }
                if (c != '\'') {
                    unmatched = '\'';
                    peek = LX_ERROR;
                    cmdpop();
                    goto brk;
                }
                // With rcquotes, '' inside single quotes stands for one quote, so 'it''s' reads as
                // it's. Otherwise the character after the closing quote is given back.
                e = lexgetc();
                if (e != '\'' || unset(RCQUOTES) || strquote)
                    break;
                add(c);
            }
            cmdpop();
            lexungetc(e);
            lexstate.lexstop = 0;
            c = TK_SQUOTE;
            break;
        }
        case LX2_DQUOTE:
            add(TK_DQUOTE);
            cmdpush(CS_DQUOTE);
            // dquote_parse reads the double-quoted text and stops at the closing quote without
            // storing it; a non-zero result means the quote was never closed or the text inside is
            // malformed.
            c = dquote_parse('"', sub);
            cmdpop();
            if (c) {
                unmatched = '"';
                peek = LX_ERROR;
                goto brk;
            }
            c = TK_DQUOTE;
            break;
        case LX2_BQUOTE: {
            add(TK_BACKTICK);
            cmdpush(CS_BQUOTE);
            // inquote follows single quotes inside the backquotes, raising histin.stophist within
            // them and lowering it again even if the backquotes end inside one.
            bool inquote = false;
            while ((c = lexgetc()) != '`' && !lexstate.lexstop) {
                if (c == '\\') {
                    c = lexgetc();
                    if (lexstate.lexstop)
                        break;
                    if (c != '\n') {
                        add(c == '`' || c == '\\' || c == '$' ? int(TK_BSLASH) : int('\\'));
                        add(c);
                    } else if (!sub && isset(CSHJUNKIEQUOTES)) {
                        add(c);
                    }
                } else {
                    // With cshjunkiequotes, a bare newline leaves the backquotes unmatched.
                    if (!sub && isset(CSHJUNKIEQUOTES) && c == '\n')
                        break;
                    add(c);
                    if (c == '\'') {
                        inquote = !inquote;
                        histin.stophist += inquote ? STOPHIST_QUOTED : -STOPHIST_QUOTED;
                    }
                }
            }
            if (inquote)
                histin.stophist -= STOPHIST_QUOTED;
            cmdpop();
            if (c != '`') {
                unmatched = '`';
                peek = LX_ERROR;
                goto brk;
            }
            c = TK_BACKTICK;
            break;
        }
        default:
            break;
        }
        add(c);
        // After an ordinary character, the run of lexplain bytes that follows in the current
        // segment is copied with one memcpy, skipping the per-character switch. This is only
        // possible while reads come straight from ingetc.
        if (act == LX2_OTHER && histin.hgetc == ingetc) {
            // A run of ordinary characters is copied straight from the
            // current segment.
            int k = 0;
            while (k < inseg.left) {
                unsigned char d = static_cast<unsigned char>(inseg.pos[k]);
                if (!lexplain[d])
                    break;
                k++;
            }
            if (k) {
                // The buffer grows so that the run and a NUL fit, which keeps len below siz as add
                // does.
                if (lexstate.lexbuf.len + k + 1 >= lexstate.lexbuf.siz)
                    addgrow(size_t(k) + 1);
                memcpy(lexstate.lexbuf.ptr, inseg.pos, size_t(k));
                lexstate.lexbuf.ptr += k;
                lexstate.lexbuf.len += k;
                inseg.pos += k;
                inseg.left -= k;
                inseg.total -= k;
            }
            // intpos counts characters, so the k bytes copied lower it too.
            intpos = intpos > k ? intpos - k : 0;
        }
        c = lexgetc();
        if (intpos)
            intpos--;
        if (lexstate.lexstop)
            break;
    }
// Every exit gives back the character that ended the word, to be read as the next token.
brk:
    lexungetc(c);
    if (unmatched)
        qerr("unmatched %c", nullptr, unmatched);
    // The input ended inside a parenthesised group of the word: no word
    // can end there.
    if (pct > 0 && lexstate.lexstop && !sub && !unmatched && !in_brace_param)
        peek = LX_ERROR;
    // An unclosed ${: the contexts it pushed are popped, and the word is an error.
    if (in_brace_param) {
        while (bct-- >= in_brace_param)
            cmdpop();
        qerr("closing brace expected", nullptr, 0);
        peek = LX_ERROR;
    } else if (unset(IGNOREBRACES) && !sub && lexstate.lexbuf.len > 1 && peek == LX_WORD &&
               lexstate.lexbuf.ptr[-1] == '}' && static_cast<unsigned char>(lexstate.lexbuf.ptr[-2]) != TK_BSLASH) {
        // "{cmd}" without blanks: the closing brace is a token of its own.
        lexstate.lexbuf.ptr--;
        lexstate.lexbuf.len--;
        // lexstop is cleared so the given-back '}' is read even at the end of input. A '}' after
        // TK_BSLASH is escaped and stays in the word.
        lexstate.lexstop = 0;
        lexungetc('}');
    }
    *lexstate.lexbuf.ptr = '\0';
    // Contexts left open by an error inside the word are popped here, leaving cmdstack as deep as
    // it was on entry.
    while (lexstate.cmdsp > ocmdsp)
        cmdpop();
    return peek;
}

}  // namespace

// Moves *s past the group that starts at it, counting nested open characters, and stops at the NUL
// if the group is never closed. For "[a[b]]x" it stops at 'x'.
void skipparens(char open, char close, char **s)
{
    int level;
    if (**s != open)
        return;
    for (level = 1; *++*s && level;) {
        if (**s == open)
            level++;
        else if (**s == close)
            level--;
    }
}

// The stack is allocated on first use. Once it is full, further pushes are only counted in
// cmdoverflow, and while any are counted nothing more is stored, so pushes and pops stay paired.
void cmdpush(int cmdtok)
{
    if (!lexstate.cmdstack)
        lexstate.cmdstack = static_cast<char *>(qalloc(CMDSTACKSZ));
    if (lexstate.cmdsp >= 0 && lexstate.cmdsp < CMDSTACKSZ && !lexstate.cmdoverflow)
        lexstate.cmdstack[lexstate.cmdsp++] = char(cmdtok);
    else
        lexstate.cmdoverflow++;
}

// Overflowed pushes are taken back first, the reverse of the order they were made in; popping an
// empty stack does nothing.
void cmdpop()
{
    if (lexstate.cmdoverflow)
        lexstate.cmdoverflow--;
    else if (lexstate.cmdsp > 0)
        lexstate.cmdsp--;
}

// Double-quoted text, and the arithmetic bodies that are read the same
// way; returns 0, or non-zero when the text is unfinished or malformed.
int dquote_parse(char endchar, int sub)
{
    // pct, brct and bct count open parentheses, brackets and ${ braces. intick is 1 inside
    // backquotes and 2 inside a single-quoted run within them.
    int pct = 0, brct = 0, bct = 0, intick = 0, err = 0;
    int c;
    // math marks an arithmetic body, ended by ')' or ']'; there the end character only counts once
    // the parentheses and brackets opened in it are closed.
    bool math = endchar == ')' || endchar == ']';
    DepthGuard dg;
    // Too deep: the read fails with 1 before anything is read.
    if (!dg.ok)
        return 1;

    // The end character ends the loop only outside ${ }, outside backquotes and, in arithmetic,
    // with nothing open; it is read but not stored. With endchar '\0', the text runs to the end of
    // input.
    while (((c = lexgetc()) != endchar || bct || (math && (pct > 0 || brct > 0)) || intick) && !lexstate.lexstop) {
    cont:
        switch (c) {
        case '\\':
            c = lexgetc();
            if (c != '\n') {
                // Escapes that stay escapes become TK_BSLASH: \$, \\, \`, the end character, and
                // \} inside ${ }; in $[...] also brackets, parentheses, braces and, with sub, a
                // quote. Any other backslash is stored as '\\', and the next character goes
                // through the switch itself.
                if (c == '$' || c == '\\' || (c == '}' && !intick && bct) || c == endchar || c == '`' ||
                    (endchar == ']' &&
                     (c == '[' || c == ']' || c == '(' || c == ')' || c == '{' || c == '}' || (c == '"' && sub)))) {
                    add(TK_BSLASH);
                } else {
                    add('\\');
                    if (lexstate.lexstop)
                        goto done;
                    goto cont;
                }
            } else if (sub || unset(CSHJUNKIEQUOTES) || endchar != '"') {
                continue;
            }
            break;
        case '\n':
            // With cshjunkiequotes, a bare newline inside "..." is an error.
            err = !sub && isset(CSHJUNKIEQUOTES) && endchar == '"';
            break;
        // Substitutions nest: $( and $[ are read by their own readers between tokens, and ${ opens
        // a brace counted in bct.
        case '$':
            if (intick)
                break;
            c = lexgetc();
            if (c == '(') {
                add(TK_QDOLLAR);
                err = cmd_or_math_sub();
                c = TK_RPAREN;
            } else if (c == '[') {
                add(TK_DOLLAR);
                add(TK_LBRACK);
                cmdpush(CS_MATHSUBST);
                err = dquote_parse(']', sub);
                cmdpop();
                c = TK_RBRACK;
            } else if (c == '{') {
                add(TK_QDOLLAR);
                c = TK_LBRACE;
                cmdpush(CS_BRACEPAR);
                bct++;
            } else if (c == '$') {
                add(TK_QDOLLAR);
            } else {
                // A '$' before any other character is stored as TK_QDOLLAR, and that character is
                // read again normally.
                lexungetc(c);
                lexstate.lexstop = 0;
                c = TK_QDOLLAR;
            }
            break;
        case '}':
            // A '}' closes a ${ only when one is open and the brace is not inside backquotes.
            if (intick || !bct)
                break;
            c = TK_RBRACE;
            bct--;
            cmdpop();
            break;
        case '`':
            c = TK_QBACKTICK;
            if (intick == 2)
                histin.stophist -= STOPHIST_QUOTED;
            // Backquotes toggle intick. Leaving them while inside a single-quoted run also
            // releases that run's history hold.
            if ((intick = !intick))
                cmdpush(CS_BQUOTE);
            else
                cmdpop();
            break;
        case '\'':
            if (!intick)
                break;
            // Single quotes matter only inside backquotes, where they hold off history expansion.
            if (intick == 1) {
                intick = 2;
                histin.stophist += STOPHIST_QUOTED;
            } else {
                intick = 1;
                histin.stophist -= STOPHIST_QUOTED;
            }
            break;
        case '(':
            // In arithmetic, brackets and parentheses inside ${ } are not counted, and a ')' or
            // ']' with none open is an error. Outside arithmetic they are only counted.
            if (!math || !bct)
                pct++;
            break;
        case ')':
            if (!math || !bct)
                err = (!pct-- && math);
            break;
        case '[':
            if (!math || !bct)
                brct++;
            break;
        case ']':
            if (!math || !bct)
                err = (!brct-- && math);
            break;
        case '"':
            // A '"' inside ${ } starts a nested quoted string. In $[ ] and in whole strings
            // (endchar 0) it is plain text, and anywhere else it is an error.
            if (intick || ((endchar == ']' || !endchar) && !bct))
                break;
            if (bct) {
                add(TK_DQUOTE);
                cmdpush(CS_DQUOTE);
                err = dquote_parse('"', sub);
                cmdpop();
                c = TK_DQUOTE;
            } else {
                err = 1;
            }
            break;
        default:
            break;
        }
        // On an error the character is not stored.
        if (err || lexstate.lexstop)
            break;
        add(c);
    }
done:
    if (intick == 2)
        histin.stophist -= STOPHIST_QUOTED;
    if (intick)
        cmdpop();
    while (bct--)
        cmdpop();
    // End of input is an error unless there was no end character and nothing was open; for whole
    // strings, running out is the normal end.
    if (lexstate.lexstop)
        err = intick || endchar || err;
    else if (err == 1)
        err = c;
    return err;
}

// A character's position in lx1 or lx2 is its action code: '(' at position 7 of lx1 gives
// LX1_INPAR, and '=' at position 12 of lx2 gives LX2_EQUALS.
void initlextabs()
{
    static const char lx1[] = "\\q\n;!&|(){}[]<>";
    static const char lx2[] = ";)|$[]~({}><=\\'\"`,";
    for (int t0 = 0; t0 != 256; t0++) {
        lexact1[t0] = LX1_OTHER;
        lexact2[t0] = LX2_OTHER;
        lextok2[t0] = static_cast<unsigned char>(t0);
    }
    for (int t0 = 0; lx1[t0]; t0++)
        lexact1[static_cast<unsigned char>(lx1[t0])] = static_cast<unsigned char>(t0);
    for (int t0 = 0; lx2[t0]; t0++)
        lexact2[static_cast<unsigned char>(lx2[t0])] = static_cast<unsigned char>(t0);
    // '&' ends a word just as ';' does, and METACHAR gets a class of its own.
    lexact2['&'] = LX2_BREAK;
    lexact2[METACHAR] = LX2_META;
    // Pattern and expansion characters are stored as tokens; all other bytes are stored as
    // themselves.
    lextok2['*'] = TK_STAR;
    lextok2['?'] = TK_QUEST;
    lextok2['{'] = TK_LBRACE;
    lextok2['['] = TK_LBRACK;
    lextok2['$'] = TK_DOLLAR;
    lextok2['~'] = TK_TILDE;
    lextok2['#'] = TK_HASH;
    lextok2['^'] = TK_CARET;
    for (int t0 = 0; t0 != 256; t0++) {
        auto d = static_cast<unsigned char>(t0);
        // A byte is plain when it has no action, is stored as itself and is neither blank nor a
        // token; only such bytes may be copied in bulk by gettokstr.
        lexplain[t0] = lexact2[t0] == LX2_OTHER && lextok2[t0] == t0 && !inblank(d) && !itok(d);
    }
    lextabsdone = true;
}

void init_lexer_tables() { initlextabs(); }

// Clears the context flags for a new event and puts the lexer in command position. Setting tok to
// LX_EOF stops an earlier LX_ERROR from blocking yylex.
void lexinit()
{
    if (!lextabsdone)
        initlextabs();
    lexstate.lexstop = lexstate.in_dparens = lexstate.infor = lexstate.nocorrect = lexstate.incasepat =
        lexstate.incond = lexstate.inregex = 0;
    lexstate.incmdpos = 1;
    lexstate.tok = LX_EOF;
}

// Read a here-document body up to its terminator.
static char *gethere(char *str, int typ)
{
    // qt records whether the terminator word holds any inull byte, in which case the body is not
    // re-lexed. strip is set for <<-, which drops leading tabs.
    bool qt = false, strip = false;
    for (char *s = str; *s; s++)
        if (inull(static_cast<unsigned char>(*s))) {
            qt = true;
            break;
        }
    {
        // The terminator is compared without its quoting.
        char *t = str;
        for (char *s = str; *s; s++)
            if (!inull(static_cast<unsigned char>(*s)))
                *t++ = *s;
        *t = '\0';
    }
    // The terminator is compared as plain text.
    untokenize(str);
    if (typ == RT_HEREDOC_TABS) {
        strip = true;
        while (*str == '\t')
            str++;
    }
    size_t bsiz = 256, used = 0;
    char *buf = static_cast<char *>(qalloc(bsiz));
    size_t linestart;
    for (;;) {
        linestart = used;
        int c;
        // For <<-, each line's leading tabs are dropped before the line is stored.
        while ((c = lexgetc()) == '\t' && strip) {
        }
        for (;;) {
            // Room is kept for the character and for the NUL or newline that follows it.
            if (used + 2 >= bsiz) {
                bsiz *= 2;
                buf = static_cast<char *>(qrealloc(buf, bsiz));
            }
            if (lexstate.lexstop || c == '\n')
                break;
            buf[used++] = char(c);
            c = lexgetc();
        }
        buf[used] = '\0';
        // A line equal to the terminator ends the body and is cut off below.
        if (!strcmp(buf + linestart, str))
            break;
        // If the input ends first, the body keeps its last partial line.
        if (lexstate.lexstop) {
            linestart = used;
            break;
        }
        buf[used++] = '\n';
    }
    // The newline before the terminator line goes as well: "a\nEOF" gives "a".
    if (linestart > 0 && buf[linestart - 1] == '\n')
        linestart--;
    buf[linestart] = '\0';
    char *s = dupstring(buf);
    qfree(buf);
    // An unquoted body is lexed as double-quoted text. An error from that is kept; otherwise
    // errflag is put back to its earlier value.
    if (!qt) {
        int ef = errflag;
        parsestr(&s);
        if (!errflag)
            errflag = ef;
    }
    return s;
}

void yylex()
{
    // Once the token is LX_ERROR, calls do nothing until lexinit resets tok.
    if (lexstate.tok == LX_ERROR)
        return;
    // Each alias expansion pushes its text and makes gettok read again, until a token is not
    // expanded.
    do
        lexstate.tok = gettok();
    while (lexstate.tok != LX_EOF && exalias());
    // At the end of a line, each pending here-document's body is read from the lines that follow
    // and stored at its code position as a here-string.
    if (lexstate.tok == LX_NEWLINE || lexstate.tok == LX_EOF) {
        while (lexstate.hdocs) {
            HereDoc *next = lexstate.hdocs->next;
            histin.hwbegin(0);
            cmdpush(lexstate.hdocs->type == RT_HEREDOC ? CS_HEREDOC : CS_HEREDOCD);
            char *name;
            {
                StopHistGuard sh;
                name = gethere(lexstate.hdocs->str, lexstate.hdocs->type);
            }
            cmdpop();
            histin.hwend();
            // A body that arrives after a different function body was begun makes the string
            // regions be laid out again when the program is built.
            if (lexstate.hdocs->nfunc != ec.ecnfunc)
                ec.relayout = 1;
            setheredoc(lexstate.hdocs->pc, RT_HERESTRING, name);
            qfree(lexstate.hdocs);
            lexstate.hdocs = next;
        }
    }
    // isnewlin is 1 for a newline with nothing more waiting, and -1 when input remains after it.
    if (lexstate.tok != LX_NEWLINE)
        lexstate.isnewlin = 0;
    else
        lexstate.isnewlin = inseg.total ? -1 : 1;
    // The parser sees ';' and newline alike, as LX_SEPER.
    if (lexstate.tok == LX_SEMI || lexstate.tok == LX_NEWLINE)
        lexstate.tok = LX_SEPER;
}

void ctxtlex()
{
    // incmdpos as it was before a redirection or for/foreach/select, put back one token later.
    static int oldpos;
    // After each token, incmdpos says whether the next word can be a command: separators, openers
    // and keywords that come before a command set it, while a word, ')', "case" and "[[" clear it.
    yylex();
    switch (lexstate.tok) {
    case LX_SEPER:
    case LX_NEWLINE:
    case LX_SEMI:
    case LX_DSEMI:
    case LX_SEMIAMP:
    case LX_AMP:
    case LX_AMPBAR:
    case LX_LPAREN:
    case LX_LBRACE:
    case LX_OROR:
    case LX_ANDAND:
    case LX_BAR:
    case LX_BARAMP:
    case LX_EMPTYPARENS:
    case LX_DO:
    case LX_THEN:
    case LX_ELIF:
    case LX_ELSE:
    case LX_DRBRACK:
        lexstate.incmdpos = 1;
        break;
    case LX_WORD:
    case LX_ARRAYASSIGN:
    case LX_RPAREN:
    case LX_CASE:
    case LX_DLBRACK:
        lexstate.incmdpos = 0;
        break;
    default:
        break;
    }
    // infor is 2 right after "for", so a following "((" takes the arithmetic form; LX_DLPAREN
    // keeps the count, which gettok lowers for each part.
    if (lexstate.tok != LX_DLPAREN)
        lexstate.infor = lexstate.tok == LX_FOR ? 2 : 0;
    // After a redirection operator, or after for, foreach or select, the next word is a file or
    // variable name and never a command; incmdpos is saved and given back after that one token.
    if ((lexstate.tok >= LX_GT && lexstate.tok <= LX_TLT) || lexstate.tok == LX_FOR || lexstate.tok == LX_FOREACH ||
        lexstate.tok == LX_SELECT) {
        lexstate.inredir = 1;
        oldpos = lexstate.incmdpos;
        lexstate.incmdpos = 0;
    } else if (lexstate.inredir) {
        lexstate.incmdpos = oldpos;
        lexstate.inredir = 0;
    }
}

int exalias()
{
    // Closes the history word of the token just read. Spelling correction may then rewrite tokstr,
    // for words typed at an interactive prompt only.
    histin.hwend();
    // Words typed at the prompt, not those of strings, alias text or a
    // case pattern, and never while completion splits the line.
    if ((isset(CORRECT) || isset(CORRECTALL)) && lexstate.tok == LX_WORD && lexstate.tokstr && isset(INTERACTIVE) &&
        isset(SHINSTDIN) && !strin && !lexstate.incasepat && !lexstate.nocorrect && !kedparse &&
        !(inseg.flags & SEG_EXPANSION) && (isset(CORRECTALL) || lexstate.incmdpos))
        spckword(&lexstate.tokstr, 1, lexstate.incmdpos, 1);
    // Operators take their fixed text from tokstrings and are never aliases.
    if (!lexstate.tokstr) {
        lexstate.yytext = const_cast<char *>(
            lexstate.tok >= 0 && lexstate.tok <= LX_WHILE && tokstrings[lexstate.tok] ? tokstrings[lexstate.tok] : "");
        return 0;
    }
    // The printable text of a word with tokens goes into a buffer reused
    // for every word (lexsave keeps a copy across nested parses).  Most
    // words have no tokens and are used as they stand.
    size_t wordlen;
    {
        static char *ytbuf;
        static size_t ytsz;
        // If skipplain reaches the end, the word has no bytes to translate and is used where it
        // is.
        const char *p = skipplain(lexstate.tokstr);
        if (!*p) {
            lexstate.yytext = lexstate.tokstr;
            wordlen = size_t(p - lexstate.tokstr);
        } else {
            size_t l = strlen(p) + size_t(p - lexstate.tokstr) + 1;
            if (l > ytsz) {
                ytsz = l * 2;
                ytbuf = static_cast<char *>(qrealloc(ytbuf, ytsz));
            }
            memcpy(ytbuf, lexstate.tokstr, size_t(p - lexstate.tokstr));
            char *out = ytbuf + (p - lexstate.tokstr);
            // Token bytes are turned back into their characters; TK_EMPTY stands for nothing and
            // is dropped.
            for (; *p; p++) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (itok(c)) {
                    if (c == TK_EMPTY)
                        continue;
                    c = static_cast<unsigned char>(tokchar(c));
                }
                *out++ = char(c);
            }
            *out = '\0';
            lexstate.yytext = ytbuf;
            wordlen = size_t(out - ytbuf);
        }
    }
    // The table hash of the word, taken once for both look-ups.
    unsigned h = 0;
    bool hashed = false;
    // The hash is computed only when a look-up needs it, and at most once.
    auto wordhash = [&] {
        if (!hashed) {
            h = hasher(lexstate.yytext);
            hashed = true;
        }
        return h;
    };
    if (kedparse && !(inseg.flags & SEG_EXPANSION)) {
        // Splitting words for the editor: the word that reaches the
        // cursor is the one being worked on.
        if (inseg.total <= lexcursor) {
            kedparse = 0;
            return 0;
        }
    }
    if (lexstate.tok == LX_WORD) {
        if (!lexstate.noaliases && isset(ALIASES) && aliastab && mayalias(lexstate.yytext)) {
            AliasEntry *an = static_cast<AliasEntry *>(lookupname(aliastab, lexstate.yytext, wordhash()));
            // An alias whose text ends the input is popped before its
            // word is looked up again, so its in-use mark cannot stop a
            // self-reference there; a bound on expansions between two
            // tokens does.
            if (an && !an->inuse && ((an->flags & ALIASF_GLOBAL) || lexstate.incmdpos || lexstate.inalmore) &&
                ++aliasrun <= MAX_ALIAS_RUN) {
                // The alias text is pushed as a new input segment, and returning 1 makes yylex
                // read the token again, from that text.
                inpush(an->text, SEG_EXPANSION, an);
                if (an->text[0] == ' ')
                    lexstate.aliasspaceflag = 1;
                lexstate.lexstop = 0;
                return 1;
            }
        }
        ReservedWord *rw = nullptr;
        // Reserved words count only in command position. The exception is a lone "}", which may
        // close a brace group anywhere unless braces are ignored.
        if ((lexstate.incmdpos || (unset(IGNOREBRACES) && lexstate.yytext[0] == '}' && !lexstate.yytext[1])) &&
            reswdtab)
            rw = findreswd(lexstate.yytext, wordlen);
        if (rw) {
            lexstate.tok = rw->token;
            // "[[" raises incond. While in a condition, "]]" and a lone "!" at its start are
            // recognized.
            if (lexstate.tok == LX_DLBRACK)
                lexstate.incond++;
        } else if (lexstate.incond && !strcmp(lexstate.yytext, "]]")) {
            lexstate.tok = LX_DRBRACK;
            lexstate.incond = 0;
        } else if (lexstate.incond == 1 && lexstate.yytext[0] == '!' && !lexstate.yytext[1]) {
            lexstate.tok = LX_BANG;
        }
    }
    // A token that is not an alias ends the run: inalmore and the expansion count are reset.
    lexstate.inalmore = 0;
    aliasrun = 0;
    return 0;
}

// ---- saving the lexer around nested parses ----

namespace {

// One suspended parse: the lexer state, the history reader's state, the parser's code buffer and
// the parse depth, linked newest first from lstack.
struct LexStack {
    LexStack *next;
    LexState lex;
    HistInput hist;
    EcState ec;
    int parsedepth;
};
TARN_HOT LexStack *lstack;

}  // namespace

void lexsave()
{
    // Saves everything the nested parse will overwrite. lexrestore pops it, so the two calls must
    // be paired, as LexGuard pairs them.
    LexStack *ls = qnew<LexStack>();
    ls->lex = lexstate;
    ls->hist = histsave();
    ls->ec = ec;
    ls->parsedepth = parsedepth;
    ls->next = lstack;
    lstack = ls;

    // The nested parse starts with a context of its own.  yytext is not
    // copied: between commands it still points at the last token of a
    // program whose memory may be gone, and only the parse being suspended
    // can need it again, while its text is alive.
    lexstate.intypeset = 0;
    lexstate.inregex = 0;
    lexstate.yytext = nullptr;
    // The nested parse gets its own context stack, which lexrestore frees; the saved copy still
    // points at the outer one.
    lexstate.cmdstack = static_cast<char *>(qalloc(CMDSTACKSZ));
    lexstate.cmdsp = 0;
    lexstate.cmdoverflow = 0;
    lexstate.inredir = 0;
    lexstate.hdocs = nullptr;
    lexstate.nocomments = 0;
    // The nested parse starts with an empty code buffer; the outer one is kept in ls->ec.
    ec = EcState{};
}

void lexrestore()
{
    LexStack *ls = lstack;
    // With nothing saved there is nothing to restore.
    if (!ls)
        return;
    lstack = ls->next;
    // Here-documents still pending in the nested parse are abandoned.
    while (lexstate.hdocs) {
        HereDoc *n = lexstate.hdocs->next;
        qfree(lexstate.hdocs);
        lexstate.hdocs = n;
    }
    // What the nested parse allocated is freed before the outer state is copied back over it.
    qfree(lexstate.cmdstack);
    if (ec.ecbuf)
        qfree(ec.ecbuf);
    if (ec.ecnodes)
        qfree(ec.ecnodes);
    lexstate = ls->lex;
    histrestore(ls->hist);
    ec = ls->ec;
    parsedepth = ls->parsedepth;
    qfree(ls);
}

// ---- re-lexing strings ----

namespace {

// Lex s as double-quoted text up to endchar; the result replaces *s.
int relex(char **s, char endchar, int sub, char **endp)
{
    // Lexes an untokenized copy of *s as an input of its own. The copy is pushed as a segment and
    // read as a string, so its end is the end of input. The result is left in the new lexbuf, and
    // *s is pointed at it.
    LexGuard lg;
    char *copy = dupstring(*s);
    untokenize(copy);
    inpush(copy, 0, nullptr);
    strinbeg(0);
    lexbufinit();
    int err = dquote_parse(endchar, sub);
    *lexstate.lexbuf.ptr = '\0';
    // endp gets the end of the tokenized text, for callers that copy it back.
    if (endp)
        *endp = lexstate.lexbuf.ptr;
    *s = lexstate.tokstr;
    strinend();
    inpop();
    return err;
}

}  // namespace

// Re-lexes the whole string, to its end, and returns non-zero on an error without printing
// anything.
int parsestrnoerr(char **s) { return relex(s, '\0', 1, nullptr); }

// On failure, *s is set back to the original text, untokenized again, and the error is reported,
// naming the offending character when it is printable (33 to 126).
int parsestr(char **s)
{
    char *orig = *s;
    int err = parsestrnoerr(s);
    if (err) {
        *s = orig;
        untokenize(orig);
        if (err > 32 && err < 127)
            qerr("parse error near `%c'", nullptr, err);
        else
            qerr("parse error", nullptr, 0);
    }
    return err;
}

// Lexes a subscript up to ']' in place and returns where it ends in s, or null for an empty
// subscript or on an error.
char *parse_subscript(char *s, int sub)
{
    if (!*s || *s == ']')
        return nullptr;
    char *res = s, *end = nullptr;
    int err = relex(&res, ']', sub, &end);
    if (err) {
        untokenize(s);
        return nullptr;
    }
    // The tokenized text is never longer than the original: write it back.
    size_t n = size_t(end - res);
    memmove(s, res, n);
    size_t olen = strlen(s);
    if (n < olen) {
        // Removed line continuations: keep the rest after the bracket.
        memmove(s + n, s + olen - (olen - n) + (olen - n), 0);
    }
    return s + n;
}

int parse_subst_string(char *s)
{
    // A null string, or one that is only TK_EMPTY, has nothing to lex.
    if (!*s || (static_cast<unsigned char>(s[0]) == TK_EMPTY && !s[1]))
        return 0;
    int c, err;
    {
        LexGuard lg;
        untokenize(s);
        inpush(dupstring(s), 0, nullptr);
        strinbeg(0);
        lexbufinit();
        c = lexgetc();
        // With sub 1, gettokstr lexes the whole string as one word. The result is copied back into
        // s only when it is no longer than s.
        c = gettokstr(c, 1);
        err = errflag;
        size_t n = size_t(lexstate.lexbuf.len);
        size_t olen = strlen(s);
        if (c != LX_ERROR && n <= olen) {
            memcpy(s, lexstate.tokstr, n);
            s[n] = '\0';
        }
        strinend();
        inpop();
    }
    // The error state seen in the nested lex is passed to restoreerror once LexGuard has put the
    // outer lexer back.
    restoreerror(err);
    // On an error, s is left untokenized and 1 is returned.
    if (c == LX_ERROR) {
        untokenize(s);
        return 1;
    }
    return 0;
}

// Splits text into shell words as the lexer reads them, adding each to list; index gets the
// position of the word at the cursor.
LinkList *bufferwords(LinkList *list, char *text, int *index)
{
    // num counts the words added, cur is the index of the word at the cursor, and got says whether
    // that word has been found.
    int num = 0, cur = -1, got = 0;
    char *p = nullptr;
    if (!list)
        list = newlinklist();
    if (!text)
        return list;  // the editor's line arrives once the editor does
    LexGuard lg;
    SaveGuard kp(kedparse, 1);
    SaveGuard lc(lexcursor);
    NoErrsGuard ng(1);
    // Aliases are off for the split; lexrestore brings back the saved setting.
    lexstate.noaliases = 1;
    p = static_cast<char *>(qhalloc(strlen(text) + 2));
    // An added space makes the last word end at a blank rather than at the end of input.
    strcpy(p, text);
    strcat(p, " ");
    inpush(p, 0, nullptr);
    // The cursor sits at the end of the text, before the added space.
    lexcursor = 1;
    lexstate.nocomments = 1;
    strinbeg(0);
    do {
        // incond is 1 right after "[[", '(', "||", "&&" or '!', where a lone '!' or '(' is an
        // operator, and 2 everywhere else in the condition.
        if (lexstate.incond)
            lexstate.incond = 1 + (lexstate.tok != LX_DLBRACK && lexstate.tok != LX_LPAREN && lexstate.tok != LX_OROR &&
                                   lexstate.tok != LX_ANDAND && lexstate.tok != LX_BANG);
        ctxtlex();
        if (lexstate.tok == LX_EOF || lexstate.tok == LX_ERROR)
            break;
        // Words are kept untokenized. A redirection with a descriptor is written with its number,
        // such as "2>", and other operators with their text.
        if (lexstate.tokstr && *lexstate.tokstr) {
            char *w = dupstring(lexstate.tokstr);
            untokenize(w);
            addlinknode(list, w);
            num++;
        } else if (lexstate.tok >= LX_GT && lexstate.tok <= LX_TLT && lexstate.tokfd >= 0) {
            char b[64];
            snprintf(b, sizeof b, "%d%s", lexstate.tokfd, tokstrings[lexstate.tok]);
            addlinknode(list, dupstring(b));
            num++;
        } else if (lexstate.tok > LX_NULL && lexstate.tok <= LX_WHILE && tokstrings[lexstate.tok]) {
            addlinknode(list, dupstring(tokstrings[lexstate.tok]));
            num++;
        }
        // The first token read after exalias cleared kedparse marks the cursor: cur is the index
        // of the last word added by then.
        if (!got && !kedparse) {
            got = 1;
            cur = num - 1;
        }
    } while (lexstate.tok != LX_EOF && lexstate.tok != LX_ERROR);
    // An unfinished word, such as one with an open quote, is still handed back. Its trailing added
    // space is dropped unless it is the second byte of a metafied character.
    if (lexstate.tok == LX_ERROR && lexstate.tokstr && *lexstate.tokstr) {
        char *w = dupstring(lexstate.tokstr);
        untokenize(w);
        size_t l = strlen(w);
        if (l && w[l - 1] == ' ' && (l < 2 || static_cast<unsigned char>(w[l - 2]) != METACHAR))
            w[l - 1] = '\0';
        addlinknode(list, w);
        num++;
    }
    strinend();
    inpop();
    clearerror();
    // The word at the cursor; if none was found, the last word, or -1 when there are no words.
    if (index)
        *index = got ? cur : (num ? num - 1 : -1);
    return list;
}
