// The word completion works on: the shell's own lexer is run over the
// line with the editor's cursor marked, so the word and its command are
// split exactly as the shell would split them when the line runs; then
// the context around the cursor (command position, redirection,
// assignment, arithmetic, condition, quoting, a command substitution,
// brace pieces) is worked out from the text.
#include "ked/ked.h"
#include "lang/lang.h"

#include <cstring>
#include <string>
#include <vector>

// Finds the word under the editor cursor and fills the shared compreq record that the rest of
// completion reads, then returns that word. extract_word resets compreq, scans quoting up to the
// cursor, narrows the line to the innermost command substitution holding the cursor, and may
// insert a placeholder. It then runs lexforword over the narrowed text and refines the word for
// arithmetic, subscripts, assignments, a leading quote and brace pieces. All work is done on the
// metafied line, and the bounds are converted back to raw offsets only at the end. parambeg and
// extract_command are separate helpers for locating a parameter expansion and the command word
// before the cursor.
constinit CompRequest compreq{};

namespace {

// Offsets in a metafied string against offsets in the raw line.
int rawoffset(const char *m, int mpos)
{
    // A METACHAR and the byte after it count as one raw character; e.g. with m = "a", METACHAR, X,
    // "b", metafied offset 3 gives raw offset 2, where "b" is.
    int r = 0;
    for (int i = 0; i < mpos && m[i]; i++, r++)
        if (m[i] == char(METACHAR))
            i++;
    return r;
}

// Inverse of rawoffset: each raw character advances 2 bytes if it starts with METACHAR, else 1;
// with the example above, raw 2 gives metafied 3.
int metaoffset(const char *m, int rpos)
{
    int i = 0;
    for (int r = 0; r < rpos && m[i]; r++)
        i += m[i] == char(METACHAR) ? 2 : 1;
    return i;
}

// Bytes of 0x80 and above count as identifier characters, so metafied and multibyte names are not
// split.
bool isidentchar(unsigned char c) { return c == '_' || isalnum(c) || c >= 0x80; }

// Result of lexforword; got stays false when no token reached the cursor, and then the other
// fields keep their defaults.
struct Found {
    bool got = false;
    // Offsets are counted from the start of the text passed in, placeholder included.
    int wb = 0, we = 0;  // offsets in the lexed text
    // cmd: the word was in command position; redir: it follows a redirection operator; arr: it is
    // inside an array assignment's parentheses; cond: it is inside [[ ]].
    int cmd = 0, redir = 0, arr = 0, cond = 0;
    // Position of the word in words, or -1 when the word is a redirection target and went to
    // redirs instead.
    int index = -1;
    // The redirection operator (with its fd) that the word is the target of.
    std::string rd;
};

// Lex text (metafied, with the cursor at metafied offset cs) and find the
// token that reaches the cursor; the words of its command go to words.
Found lexforword(const char *text, int cs, std::vector<std::string> &words, std::vector<std::string> &redirs)
{
    Found f;
    int len = int(strlen(text));
    // A trailing blank is appended so the last word is ended by a separator; total counts it, and
    // the lexer's remaining-input counts are subtracted from total to get offsets.
    char *copy = static_cast<char *>(qhalloc(size_t(len) + 2));
    memcpy(copy, text, size_t(len));
    copy[len] = ' ';
    copy[len + 1] = '\0';
    int total = len + 1;
    // The guards restore the lexer state, the error suppression and errflag when the function
    // returns.
    LexGuard lg;
    NoErrsGuard ng(1);
    SaveGuard err(errflag);
    lexstate.noaliases = isset(COMPLETEALIASES);
    inpush(copy, 0, nullptr);
    strinbeg(0);
    lexstate.nocomments = 1;
    kedparse = 1;
    // The cursor is given to the lexer as a count from the end, like wordbeg and inseg.total;
    // kedparse becomes 0 during ctxtlex once the token reaching it is read, which is what the
    // check further down relies on.
    lexcursor = total - cs;
    const int &tok = lexstate.tok;
    std::string pendingrd;
    bool afterredir = false;
    int arrdepth = 0;
    words.clear();
    redirs.clear();
    do {
        // Inside [[ ]], incond is 1 right after [[, (, ||, && or ! (where a new test starts) and 2
        // after any other token.
        if (lexstate.incond)
            lexstate.incond = 1 + (tok != LX_DLBRACK && tok != LX_LPAREN && tok != LX_OROR &&
                                   tok != LX_ANDAND && tok != LX_BANG);
        // A word counts as in command position only outside a condition or at the start of a test
        // in one.
        int wascmd = lexstate.incmdpos && (!lexstate.incond || lexstate.incond == 1);
        int wascond = lexstate.incond;
        ctxtlex();
        if (tok == LX_EOF)
            break;
        bool isword = tok == LX_WORD || tok == LX_ASSIGN || tok == LX_ARRAYASSIGN ||
                      (tok == LX_ERROR && lexstate.tokstr && *lexstate.tokstr);
        // Inside [[ ]], || and && are kept as words of the condition instead of ending the
        // command.
        if (wascond && (tok == LX_OROR || tok == LX_ANDAND)) {
            isword = true;
        } else if (!isword && (tok == LX_SEPER || tok == LX_AMP || tok == LX_BAR || tok == LX_BARAMP ||
                               tok == LX_OROR || tok == LX_ANDAND || tok == LX_DSEMI || tok == LX_SEMIAMP ||
                               tok == LX_AMPBAR || tok == LX_LPAREN || tok == LX_LBRACE || tok == LX_DO ||
                               tok == LX_THEN || tok == LX_ELSE || tok == LX_ELIF || tok == LX_BANG ||
                               tok == LX_TIME || tok == LX_NOCORRECT || tok == LX_IF || tok == LX_WHILE ||
                               tok == LX_UNTIL || tok == LX_DLBRACK || tok == LX_DRBRACK)) {
            // A separator or a keyword that starts a new command drops the words gathered so far,
            // so words ends up holding only the cursor's command.
            if (!(tok == LX_RPAREN && arrdepth)) {
                words.clear();
                redirs.clear();
            }
        }
        if (tok == LX_RPAREN && arrdepth)
            arrdepth = 0;
        // For a redirection operator, its text, e.g. "2>" when tokfd is 2, is kept for the word
        // that follows; once the cursor's word has been found, a redirection ends the scan.
        if (tok >= LX_GT && tok <= LX_TLT) {
            char b[64];
            if (lexstate.tokfd >= 0)
                snprintf(b, sizeof b, "%d%s", lexstate.tokfd, tokstrings[tok]);
            else
                snprintf(b, sizeof b, "%s", tokstrings[tok]);
            pendingrd = b;
            afterredir = true;
            if (!kedparse)
                break;
            continue;
        }
        bool thisredir = afterredir;
        afterredir = false;
        if (!isword) {
            if (!kedparse)
                break;
            // An error token that is not a word ends the scan, since the lexer cannot go on past
            // it.
            if (tok == LX_ERROR)
                break;
            continue;
        }
        std::string w;
        if (tok == LX_OROR || tok == LX_ANDAND)
            w = tokstrings[tok];
        else {
            char *u = dupstring(lexstate.tokstr ? lexstate.tokstr : "");
            untokenize(u);
            w = u;
        }
        // Redirection targets are stored as "op:word", e.g. "2>:file", and do not take a place in
        // words.
        if (thisredir)
            redirs.push_back(pendingrd + ":" + w);
        else
            words.push_back(w);
        if (tok == LX_ARRAYASSIGN)
            arrdepth = 1;
        // First pass here with kedparse cleared: this token reached the cursor, so its bounds and
        // context are recorded once.
        if (!kedparse && !f.got) {
            f.got = true;
            // wordbeg counts what was left to read after the word's first
            // character; inbufct what is left after the word.
            f.wb = total - wordbeg - 1;
            f.we = total - inseg.total;
            // we is clamped to len so the appended blank is never part of the word.
            if (f.we > len)
                f.we = len;
            if (f.wb < 0)
                f.wb = 0;
            f.cmd = wascmd && !thisredir;
            f.redir = thisredir;
            f.arr = arrdepth && tok != LX_ARRAYASSIGN;
            f.cond = wascond;
            f.rd = thisredir ? pendingrd : "";
            f.index = thisredir ? -1 : int(words.size()) - 1;
            if (tok == LX_ERROR)
                break;
            // Go on to the end of the command for the words after it.
            kedparse = 0;
        }
        if (tok == LX_ERROR)
            break;
    } while (tok != LX_EOF && tok != LX_ERROR &&
             !(f.got && (tok == LX_SEPER || tok == LX_BAR || tok == LX_AMP)));
    // Undo inpush and strinbeg in reverse order; kedparse is cleared so later lexing is
    // unaffected.
    strinend();
    inpop();
    kedparse = 0;
    return f;
}

// Is the cursor (offset cs of s) inside arithmetic: $((, $[ or (( not
// closed before it?
bool inmath(const char *s, int cs)
{
    // mathdepth is the bracket depth just outside the open arithmetic, or -1 when none is open;
    // only the outermost arithmetic is tracked.
    int depth = 0, mathdepth = -1;
    bool sq = false, dq = false;
    for (int i = 0; i < cs; i++) {
        char c = s[i];
        // Backslash skips the next character and single quotes hide everything; double quotes only
        // toggle and do not hide brackets.
        if (c == '\\' && !sq) {
            i++;
            continue;
        }
        if (c == '\'' && !dq) {
            sq = !sq;
            continue;
        }
        if (c == '"' && !sq) {
            dq = !dq;
            continue;
        }
        if (sq)
            continue;
        // (( opens arithmetic only at the line start or after a blank, ;, &, |, newline or (, so a
        // subshell inside a subshell is not taken for it; e.g. "echo $((a+" with the cursor at the
        // end returns true.
        if (mathdepth < 0 && ((c == '$' && s[i + 1] == '(' && s[i + 2] == '(') ||
                              (c == '(' && s[i + 1] == '(' && (i == 0 || strchr(" \t;&|\n(", s[i - 1]))))) {
            mathdepth = depth;
            depth += 2;
            i += c == '$' ? 2 : 1;
            continue;
        }
        if (mathdepth < 0 && c == '$' && s[i + 1] == '[') {
            mathdepth = depth;
            depth++;
            i++;
            continue;
        }
        if (c == '(' || c == '[')
            depth++;
        else if ((c == ')' || c == ']') && depth > 0) {
            depth--;
            // A close that brings depth back to mathdepth ends the arithmetic; for "$((1))" the
            // second ) does this, and a following ) would be consumed as well.
            if (mathdepth >= 0 && depth <= mathdepth) {
                if (c == ')' && s[i + 1] == ')')
                    i++;
                depth = mathdepth;
                mathdepth = -1;
            }
        }
    }
    return mathdepth >= 0;
}

// The start of an unclosed command substitution before offset cs of s:
// the offset of its text, or -1.  Its end goes to *endp (the end of s
// when it is not closed).
int cmdsubststart(const char *s, int cs, int *endp)
{
    // Each open substitution keeps the offset of its text and whether it was opened by a
    // backquote.
    struct Open {
        int start;
        bool bq;
    };
    std::vector<Open> st;
    bool sq = false, dq = false;
    int n = int(strlen(s));
    int found = -1;
    for (int i = 0; i < n; i++) {
        // found is the innermost substitution still open when the scan reaches the cursor.
        if (i == cs && !st.empty() && found < 0)
            found = st.back().start;
        char c = s[i];
        if (c == '\\' && !sq) {
            i++;
            continue;
        }
        if (c == '\'' && !dq) {
            sq = !sq;
            continue;
        }
        if (sq)
            continue;
        if (c == '"') {
            dq = !dq;
            continue;
        }
        int closed = -1;
        // "$((" is arithmetic and is not pushed; for "$(" the text starts after the parenthesis.
        if (c == '$' && s[i + 1] == '(' && s[i + 2] != '(') {
            st.push_back({i + 2, false});
            i++;
        } else if (c == '`') {
            // A backquote closes an open backquote substitution on top of the stack, otherwise it
            // opens one.
            if (!st.empty() && st.back().bq) {
                closed = st.back().start;
                st.pop_back();
            } else {
                st.push_back({i + 1, true});
            }
        } else if (c == ')' && !st.empty() && !st.back().bq) {
            closed = st.back().start;
            st.pop_back();
        }
        // Only the close of the substitution holding the cursor ends the search, and its closing
        // character is the end.
        if (closed >= 0 && closed == found) {
            *endp = i;
            return found;
        }
    }
    // With the cursor at or past the end, the innermost open one is used; e.g. "echo $(ls -" with
    // cs 11 gives 7 and *endp 11.
    if (found < 0 && cs >= n && !st.empty())
        found = st.back().start;
    if (found < 0)
        return -1;
    *endp = n;
    return found;
}

}  // namespace

// Returns the offset of the $ of a parameter expansion whose name spans offs, or -1; only the
// nearest unescaped $ before offs is tried, e.g. "a$foo" with offs 5 gives 1, and "${#ar" with
// offs 5 gives 0.
int parambeg(const char *s, int offs)
{
    int n = int(strlen(s));
    if (offs > n)
        offs = n;
    for (int d = offs - 1; d >= 0; d--) {
        if (s[d] != '$' || (d > 0 && s[d - 1] == '\\'))
            continue;
        int p = d + 1;
        bool brace = false;
        if (s[p] == '{') {
            brace = true;
            p++;
            int depth = 1;
            // A braced expansion that closes before offs means the cursor is past it.
            for (int q = p; q < n && depth; q++) {
                if (s[q] == '{')
                    depth++;
                else if (s[q] == '}' && !--depth && q < offs)
                    return -1;
            }
            // Flags in parentheses right after ${ are skipped.
            if (s[p] == '(') {
                while (p < n && s[p] != ')')
                    p++;
                if (p < n)
                    p++;
            }
        }
        // Modifier characters ^, = and ~ may stand before the name, and # or + as well inside
        // braces.
        while (p < n && strchr("^=~", s[p]))
            p++;
        if (p < n && (s[p] == '#' || s[p] == '+') && brace)
            p++;
        int ns = p;
        // The name is a run of digits, one special character not followed by an identifier
        // character, or an identifier.
        if (p < n && (idigit(static_cast<unsigned char>(s[p])))) {
            while (p < n && idigit(static_cast<unsigned char>(s[p])))
                p++;
        } else if (p < n && strchr("?*$-!@#", s[p]) && !isidentchar(static_cast<unsigned char>(s[p + 1]))) {
            p++;
        } else {
            while (p < n && isidentchar(static_cast<unsigned char>(s[p])))
                p++;
        }
        if (offs >= ns && offs <= p)
            return d;
        return -1;
    }
    return -1;
}

// prefix asks for the word to end at the cursor: text after the cursor is split off with a blank.
char *extract_word(int prefix)
{
    char *m = metafiedline();
    int mcs = metaoffset(m, tarncs);
    int mlen = int(strlen(m));
    // Every field is reset, so nothing from an earlier completion leaks into this one.
    compreq.lincmd = compreq.linredir = compreq.linarr = compreq.insubscr = compreq.instring = compreq.inbackt =
        compreq.addedx = 0;
    compreq.inwhat = IN_NOTHING;
    compreq.varname = compreq.qipre = compreq.qisuf = compreq.autoq = nullptr;
    compreq.cmdstr = compreq.rdstr = nullptr;
    compreq.rdstrs = newlinklist();
    compreq.brpiecebeg = -1;
    compreq.clwords = nullptr;
    compreq.clwnum = 0;
    compreq.clwpos = -1;

    // Quoting up to the cursor.
    bool sq = false, dq = false, bq = false;
    // Backslash skips a character; double quotes are not toggled inside backquotes and single
    // quotes not inside double quotes.
    for (int i = 0; i < mcs; i++) {
        char c = m[i];
        if (c == '\\' && !sq) {
            i++;
        } else if (c == '`' && !sq) {
            bq = !bq;
        } else if (c == '"' && !sq && !bq) {
            dq = !dq;
        } else if (c == '\'' && !dq) {
            sq = !sq;
        }
    }
    compreq.inbackt = bq;

    // The command substitution the cursor is in, when there is one: its
    // text is the line the word is found in.
    int base = 0;
    std::string text(m);
    int cs = mcs;
    // Each pass narrows text to the command substitution holding the cursor and keeps base as its
    // offset in the whole line; at most 16 levels are followed.
    for (int depth = 0; depth < 16; depth++) {
        int end;
        int st = cmdsubststart(text.c_str(), cs, &end);
        if (st < 0 || st > cs)
            break;
        text = text.substr(size_t(st), size_t(end - st));
        cs -= st;
        base += st;
    }

    // The placeholder: a word the lexer can see where nothing is typed yet.
    std::string work = text;
    int tl = int(text.size());
    auto quoted = [&] { return sq || dq; };
    // A placeholder is needed where the cursor is not on a word character: at the end, a newline,
    // an unescaped blank, a closing or operator character, or a quote while quoted.
    bool wantx = cs >= tl || text[size_t(cs)] == '\n' ||
                 ((text[size_t(cs)] == ' ' || text[size_t(cs)] == '\t') && (cs == 0 || text[size_t(cs - 1)] != '\\')) ||
                 strchr(")`};|&><", text[size_t(cs)]) || (quoted() && strchr("'\"", text[size_t(cs)]));
    // E.g. "ab|cd" with the cursor at | becomes "abx cd", so the lexer ends the word at the
    // cursor; addedx 2.
    if (prefix && cs < tl && text[size_t(cs)] != ' ' && text[size_t(cs)] != '\t') {
        work = text.substr(0, size_t(cs)) + "x " + text.substr(size_t(cs));
        compreq.addedx = 2;
    } else if (wantx) {
        work = text.substr(0, size_t(cs)) + "x" + text.substr(size_t(cs));
        compreq.addedx = 1;
    }
    std::vector<std::string> words, redirs;
    // The cursor given to the lexer is moved past the inserted x.
    Found f = lexforword(work.c_str(), cs + (compreq.addedx ? 1 : 0), words, redirs);
    if (!f.got && compreq.addedx) {
        // Nothing was found with the placeholder: try once without.
        work = text;
        compreq.addedx = 0;
        f = lexforword(work.c_str(), cs, words, redirs);
    }
    int wbeg, wend;
    if (!f.got) {
        wbeg = wend = cs;
        // With no word at the cursor, the new word goes after all the gathered words, and is in
        // command position only when there are none.
        compreq.clwpos = int(words.size());
        compreq.lincmd = words.empty();
    } else {
        wbeg = f.wb;
        wend = f.we;
        // Take the placeholder out of the word's bounds.
        if (compreq.addedx) {
            // The x is taken out of the end: for "echo |" the lexed word spans 5..6 and becomes
            // the empty 5..5.
            if (wend > cs)
                wend -= compreq.addedx == 2 ? 1 : 1;
            if (wbeg > cs)
                wbeg -= 1;
        }
        if (wend > tl)
            wend = tl;
        if (wbeg > wend)
            wbeg = wend;
        compreq.lincmd = f.cmd;
        compreq.linredir = f.redir;
        compreq.linarr = f.arr;
        compreq.clwpos = f.index;
        if (f.redir)
            compreq.rdstr = dupstring(f.rd.c_str());
        if (f.cond)
            compreq.inwhat = IN_COND;
        // Inside an array assignment the word is a value, so command and redirection context is
        // cleared.
        if (f.arr) {
            compreq.inwhat = IN_ENV;
            compreq.lincmd = compreq.linredir = 0;
        }
        // The words as the command has them, with the current word's
        // placeholder removed.
        if (compreq.clwpos >= 0 && compreq.clwpos < int(words.size()))
            words[size_t(compreq.clwpos)] = text.substr(size_t(wbeg), size_t(wend - wbeg));
    }
    compreq.clwnum = int(words.size());
    // clwords is a null-terminated copy of the command's words, and cmdstr is its first word.
    compreq.clwords = static_cast<char **>(qhalloc(sizeof(char *) * size_t(compreq.clwnum + 1)));
    for (int i = 0; i < compreq.clwnum; i++)
        compreq.clwords[i] = dupstring(words[size_t(i)].c_str());
    compreq.clwords[compreq.clwnum] = nullptr;
    compreq.cmdstr = compreq.clwnum ? compreq.clwords[0] : nullptr;
    for (const std::string &r : redirs)
        addlinknode(compreq.rdstrs, dupstring(r.c_str()));

    std::string word = text.substr(size_t(wbeg), size_t(wend - wbeg));
    int woffs = cs - wbeg;
    if (woffs < 0)
        woffs = 0;
    if (woffs > int(word.size()))
        woffs = int(word.size());

    // Arithmetic: the word is the identifier around the cursor.
    if (inmath(text.c_str(), cs)) {
        compreq.inwhat = IN_MATH;
        int a = cs, b = cs;
        while (a > 0 && isidentchar(static_cast<unsigned char>(text[size_t(a - 1)])))
            a--;
        while (b < tl && isidentchar(static_cast<unsigned char>(text[size_t(b)])))
            b++;
        wbeg = a;
        wend = b;
        word = text.substr(size_t(a), size_t(b - a));
        woffs = cs - a;
        compreq.lincmd = 0;
    } else if (f.got) {
        // An assignment in command position: the value is the word.
        size_t eq = word.find('=');
        bool isname = eq != std::string::npos && eq > 0;
        size_t brk = word.find('[');
        // isname holds only when every character before = (and before any [) is an identifier
        // character.
        for (size_t i = 0; isname && i < eq && i < brk; i++)
            if (!isidentchar(static_cast<unsigned char>(word[i])))
                isname = false;
        // The cursor is after [ with no ] before it, and [ comes before any =, so the word is a
        // subscript.
        if (brk != std::string::npos && (eq == std::string::npos || brk < eq) &&
            int(brk) < woffs && word.find(']', brk) >= size_t(woffs)) {
            // A subscript: name[...
            bool ok = brk > 0;
            for (size_t i = 0; ok && i < brk; i++)
                if (!isidentchar(static_cast<unsigned char>(word[i])))
                    ok = false;
            if (ok) {
                compreq.varname = dupstring(word.substr(0, brk).c_str());
                Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, compreq.varname));
                compreq.insubscr = pm && PF_TYPE(pm->flags) == PF_HASHED ? 2 : 1;
                compreq.inwhat = IN_MATH;
                int a = int(brk) + 1;
                // For a hashed parameter, or when called from a completion function, the whole
                // subscript up to ] is the word, e.g. "arr[ke|y]" gives "key"; otherwise only the
                // identifier around the cursor.
                if (compreq.insubscr == 2 || compreq.incompfunc) {
                    word = word.substr(size_t(a), size_t(woffs - a)) +
                           word.substr(size_t(woffs), word.find(']', brk) == std::string::npos
                                                          ? std::string::npos
                                                          : word.find(']', brk) - size_t(woffs));
                } else {
                    int b = woffs;
                    int s2 = woffs;
                    while (s2 > a && isidentchar(static_cast<unsigned char>(word[size_t(s2 - 1)])))
                        s2--;
                    while (b < int(word.size()) && isidentchar(static_cast<unsigned char>(word[size_t(b)])))
                        b++;
                    a = s2;
                    word = word.substr(size_t(a), size_t(b - a));
                }
                wbeg += a;
                wend = wbeg + int(word.size());
                woffs = cs - wbeg;
                compreq.lincmd = 1;
            }
        } else if (isname && compreq.lincmd && int(eq) < woffs) {
            compreq.inwhat = IN_ENV;
            compreq.varname = dupstring(word.substr(0, eq).c_str());
            wbeg += int(eq) + 1;
            woffs -= int(eq) + 1;
            word = word.substr(eq + 1);
            compreq.lincmd = 0;
        }
    }

    // A leading quote with no other quoting in the word: it stays around
    // the word and is closed after an inserted match.
    if (!word.empty() && (word[0] == '\'' || word[0] == '"') && parambeg(word.c_str(), woffs) < 0) {
        char q = word[0];
        bool others = false;
        // Another quote counts unless it is the same quote as the last character.
        for (size_t i = 1; i < word.size(); i++)
            if ((word[i] == q && i + 1 != word.size()) || (q == '\'' && word[i] == '"') ||
                (q == '"' && word[i] == '\''))
                others = true;
        if (!others) {
            char qs[2] = {q, 0};
            compreq.qipre = dupstring(qs);
            compreq.instring = q == '\'' ? INSTRING_SINGLE : INSTRING_DOUBLE;
            compreq.autoq = dupstring(qs);
            // A word closed by its own quote, e.g. "'ab'", keeps the close in qisuf and needs no
            // automatic close; "'ab'" and "'ab" both give "ab".
            if (word.size() >= 2 && word.back() == q) {
                compreq.qisuf = dupstring(qs);
                word.pop_back();
                wend--;
                compreq.autoq = nullptr;
            }
            word.erase(0, 1);
            wbeg++;
            woffs--;
            if (woffs < 0)
                woffs = 0;
        }
    }

    // Brace expansion: the piece after the innermost unclosed { or the
    // last comma in it before the cursor is what is completed.
    if (isset(BRACECCL) || !isset(IGNOREBRACES)) {
        int open = -1, piece = -1;
        bool bsq = false, bdq = false;
        for (int i = 0; i < woffs; i++) {
            char c = word[size_t(i)];
            if (c == '\\' && !bsq) {
                i++;
                continue;
            }
            // Quoted braces and ${...} expansions are skipped so that only brace-expansion braces
            // count.
            if (c == '\'' && !bdq)
                bsq = !bsq;
            else if (c == '"' && !bsq)
                bdq = !bdq;
            else if (bsq || bdq)
                continue;
            else if (c == '$' && i + 1 < woffs && word[size_t(i + 1)] == '{') {
                i++;
                int depth = 1;
                while (++i < woffs && depth)
                    depth += word[size_t(i)] == '{' ? 1 : word[size_t(i)] == '}' ? -1 : 0;
                i--;
            } else if (c == '{') {
                open = i;
                piece = i + 1;
            } else if (c == ',' && open >= 0) {
                piece = i + 1;
            } else if (c == '}' && open >= 0) {
                open = piece = -1;
            }
        }
        // E.g. "a{b,c" with the cursor at the end: open 1, piece 2 then 4 after the comma, so the
        // word is "c" and brpiecebeg is wbeg plus 4.
        if (piece > 0) {
            int e = woffs;
            while (e < int(word.size()) && word[size_t(e)] != ',' && word[size_t(e)] != '}')
                e++;
            compreq.brpiecebeg = wbeg + piece;
            word = word.substr(size_t(piece), size_t(e - piece));
            wbeg += piece;
            woffs -= piece;
            wend = wbeg + int(word.size());
        }
    }

    if (wend > tl)
        wend = tl;
    // Back to the whole line and to raw offsets.
    wbeg += base;
    wend += base;
    compreq.wb = rawoffset(m, wbeg);
    compreq.we = rawoffset(m, wend);
    // offs is the cursor's place in the word, clamped to 0..word length.
    compreq.offs = tarncs - compreq.wb;
    if (compreq.offs < 0)
        compreq.offs = 0;
    if (compreq.offs > compreq.we - compreq.wb)
        compreq.offs = compreq.we - compreq.wb;
    (void)mlen;
    // An empty line position with nothing lexed and no words is taken as command position.
    if (!f.got && word.empty() && compreq.inwhat != IN_MATH && !compreq.lincmd && compreq.clwnum == 0)
        compreq.lincmd = 1;
    return dupstring(word.c_str());
}

// Sets *startp and *endp to the raw bounds of the last word in command position that starts at or
// before the cursor, and returns false if there is none.
bool extract_command(int *startp, int *endp)
{
    char *m = metafiedline();
    int mcs = metaoffset(m, tarncs);
    int len = int(strlen(m));
    char *copy = static_cast<char *>(qhalloc(size_t(len) + 2));
    memcpy(copy, m, size_t(len));
    copy[len] = ' ';
    copy[len + 1] = '\0';
    int total = len + 1;
    LexGuard lg;
    NoErrsGuard ng(1);
    SaveGuard err(errflag);
    // Aliases are not expanded here, so the command word is taken as it is typed.
    lexstate.noaliases = 1;
    inpush(copy, 0, nullptr);
    strinbeg(0);
    lexstate.nocomments = 1;
    int cb = -1, ce = -1;
    do {
        int wascmd = lexstate.incmdpos;
        ctxtlex();
        if (lexstate.tok == LX_EOF || lexstate.tok == LX_ERROR)
            break;
        int s = total - wordbeg - 1, e = total - inseg.total;
        // Tokens starting after the cursor end the search; the last command word before it wins.
        if (s > mcs)
            break;
        if (lexstate.tok == LX_WORD && wascmd) {
            cb = s;
            ce = e > len ? len : e;
        }
    } while (lexstate.tok != LX_EOF);
    strinend();
    inpop();
    if (cb < 0)
        return false;
    *startp = rawoffset(m, cb);
    *endp = rawoffset(m, ce);
    return true;
}
