// The completion and expansion widgets: each decides whether the word at
// the cursor is completed, expanded, listed or corrected, finds the word,
// expands it through the shell's own expansion when that is the answer,
// and otherwise hands it to the completion module through the "complete"
// hook.  expand-cmd-path and end-of-list live here too.
#include "expand/expand.h"
#include "ked/ked.h"
#include "lang/lang.h"

#include <cstring>
#include <string>
#include <vector>

// listlist hands its list to this when it is set; when it is unset, listing fails with 1.
int (*listlistptr)(LinkList *l);
int lastlistlines;

// Lexes raw as a single shell word and returns a heap copy of its token string, or null when raw
// is not exactly one word or assignment.
char *lexoneword(const char *raw)
{
    size_t n = strlen(raw);
    char *copy = static_cast<char *>(qhalloc(n + 2));
    memcpy(copy, raw, n);
    // The trailing space gives the lexer a separator after the word, so the second yylex below can
    // see the end.
    copy[n] = ' ';
    copy[n + 1] = '\0';
    // The guards hold lexer state, error output and errflag for the length of this call; aliases
    // and comments are off so the word is read as it is written.
    LexGuard lg;
    NoErrsGuard ng(1);
    SaveGuard err(errflag);
    lexstate.noaliases = 1;
    inpush(copy, 0, nullptr);
    strinbeg(0);
    lexstate.incmdpos = 0;
    lexstate.nocomments = 1;
    yylex();
    char *w = nullptr;
    if ((lexstate.tok == LX_WORD || lexstate.tok == LX_ASSIGN) && lexstate.tokstr)
        w = dupstring(lexstate.tokstr);
    // Any second token other than an end or separator means raw held more than one word, so null
    // is returned.
    yylex();
    if (lexstate.tok != LX_EOF && lexstate.tok != LX_SEPER && lexstate.tok != LX_NEWLINE)
        w = nullptr;
    strinend();
    inpop();
    return w;
}

namespace {

// Set by RequestGuard while docomplete runs, so a completion started from inside another can be
// caught.
bool inrequest;

// A completion module answers the "complete" hook.
bool havecompmodule() { return kedhooks[COMPLETEHOOK].funcs && firstnode(kedhooks[COMPLETEHOOK].funcs); }

// Do the characters between the start of the line and the cursor leave a
// TAB to be inserted as text?
bool usetab()
{
    // Only a lone TAB key, typed with nothing but blanks between the line start and the cursor, is
    // inserted as text; when a completion function is set, wouldinstab records this instead and
    // completion goes ahead.
    if (!keybuf || keybuf[0] != '\t' || keybuf[1])
        return false;
    for (int i = findbol(); i < tarncs; i++)
        if (line[i] != ' ' && line[i] != '\t')
            return false;
    if (compreq.compfunc) {
        compreq.wouldinstab = 1;
        return false;
    }
    return true;
}

int settab()
{
    // Resets the per-call menu and glob choices from options; every widget calls this first, and
    // some then override usemenu or useglob.
    compreq.usemenu = isset(MENUCOMPLETE) ? USEMENU_MENU : USEMENU_NONE;
    compreq.useglob = isset(GLOBCOMPLETE);
    compreq.wouldinstab = 0;
    return 0;
}

// Wildcards that make expand-or-complete expand the word.
bool haswildcards(const std::string &w)
{
    if (w == "[" || w == "]")
        return false;
    size_t i = 0;
    if (w.compare(0, 2, "%?") == 0)
        i = 2;
    bool sq = false, dq = false;
    for (; i < w.size(); i++) {
        char c = w[i];
        // A backslash skips the next character, and quotes hide everything until they close, so
        // only unquoted, unescaped characters can count.
        if (c == '\\') {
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
        if (sq || dq)
            continue;
        if (c == '$') {
            // Nothing inside a $ expression counts.
            if (i + 1 < w.size() && (w[i + 1] == '{' || w[i + 1] == '(' || w[i + 1] == '[')) {
                char open = w[i + 1], close = open == '{' ? '}' : open == '(' ? ')' : ']';
                int depth = 0;
                // Skips to the matching closing bracket, counting nesting. Example: in "${a[*]}x*"
                // the * inside the braces is skipped and the trailing * returns true.
                for (i++; i < w.size(); i++) {
                    if (w[i] == open)
                        depth++;
                    else if (w[i] == close && !--depth)
                        break;
                }
            }
            continue;
        }
        switch (c) {
        // *, | and ? always count; # and ^ only with EXTENDEDGLOB; [ needs a later ]; < needs a
        // later > with only digits and dashes between, as in <1-5>; { needs a later } unless
        // IGNOREBRACES; ( counts only when followed by : with a later ).
        case '*':
        case '|':
        case '?':
            return true;
        case '#':
        case '^':
            if (isset(EXTENDEDGLOB))
                return true;
            break;
        case '[':
            if (w.find(']', i + 1) != std::string::npos)
                return true;
            break;
        case '<': {
            size_t e = w.find('>', i + 1);
            if (e != std::string::npos) {
                bool num = true;
                for (size_t k = i + 1; k < e; k++)
                    if (!idigit(static_cast<unsigned char>(w[k])) && w[k] != '-')
                        num = false;
                if (num)
                    return true;
            }
            break;
        }
        case '{':
            if (!isset(IGNOREBRACES) && w.find('}', i + 1) != std::string::npos)
                return true;
            break;
        case '(':
            if (i + 1 < w.size() && w[i + 1] == ':' && w.find(')', i) != std::string::npos)
                return true;
            break;
        }
    }
    return false;
}

// A parameter name that expand-or-complete expands rather than completes.
bool worthexpanding(const std::string &name)
{
    if (name.empty())
        return false;
    // Names that start with a digit or one of the special characters are always expanded.
    if (idigit(static_cast<unsigned char>(name[0])) || strchr("?*$-!@#", name[0]))
        return true;
    int count = 0;
    bool exact = false;
    Param *only = nullptr;
    // Counts the set parameters whose names start with name; further buckets are skipped once the
    // count reaches 3, as only whether it is 1 or more matters below.
    for (int i = 0; i < paramtab->hsize && count < 3; i++)
        for (HashNode *hn = paramtab->nodes[i]; hn; hn = hn->next) {
            Param *pm = static_cast<Param *>(hn);
            if ((pm->flags & PF_UNSET) || strncmp(pm->nam, name.c_str(), name.size()))
                continue;
            count++;
            only = pm;
            if (!strcmp(pm->nam, name.c_str()))
                exact = true;
        }
    // A single match is expanded only when its value is nonempty. Several matches are expanded
    // only when one matches exactly, no menu is active, and either no completion module answers or
    // RECEXACT is set.
    if (count == 1) {
        char *v = getsparam(only->nam);
        return v && *v;
    }
    return count > 1 && exact && !compreq.menucmp && (!havecompmodule() || isset(RECEXACT));
}

// Does expand-or-complete expand this word?
bool wantexpansion(const std::string &w, int offs)
{
    // =name expands when name is a known command: always without a completion module or with
    // RECEXACT, otherwise only when exactly one hashed command name starts with name.
    if (w.size() > 1 && w[0] == '=') {
        std::string name = w.substr(1);
        bool known = cmdnamtab->getnode(cmdnamtab, name.c_str()) != nullptr ||
                     findcmd(dupstring(name.c_str()), 0) != nullptr;
        if (known) {
            if (!havecompmodule() || isset(RECEXACT))
                return true;
            int n = 0;
            for (int i = 0; i < cmdnamtab->hsize; i++)
                for (HashNode *hn = cmdnamtab->nodes[i]; hn; hn = hn->next)
                    if (!strncmp(hn->nam, name.c_str(), name.size()))
                        n++;
            return n == 1;
        }
    }
    bool anydollar = false;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i] == '\\') {
            i++;
            continue;
        }
        if (w[i] == '\'' ) {
            size_t e = w.find('\'', i + 1);
            if (e == std::string::npos)
                break;
            i = e;
            continue;
        }
        if (w[i] != '$')
            continue;
        anydollar = true;
        // $[ and $(( end the scan, so the checks after the loop decide.
        if (i + 1 < w.size() && (w[i + 1] == '[' || (w[i + 1] == '(' && i + 2 < w.size() && w[i + 2] == '(')))
            break;
        if (i + 1 < w.size() && w[i + 1] == '(')
            return true;  // a command substitution is expanded
        if (i + 1 < w.size() && w[i + 1] == '{') {
            int depth = 0;
            size_t k = i + 1;
            for (; k < w.size(); k++) {
                if (w[k] == '{')
                    depth++;
                else if (w[k] == '}' && !--depth)
                    break;
            }
            // ${...} expands only when its closing brace lies just before offs. Example: "${HOME}"
            // with offs 7 finds the brace at 6 and returns true.
            if (k < w.size() && int(k) + 1 == offs)
                return true;
            i = k;
            continue;
        }
        // For a plain $name, the flag characters ^=~ and one # or + are skipped, then digits, one
        // special character or an identifier are taken; if that name ends at offs, worthexpanding
        // decides. Example: "$HO" with offs 3 asks about HO.
        size_t p = i + 1;
        while (p < w.size() && strchr("^=~", w[p]))
            p++;
        if (p < w.size() && (w[p] == '#' || w[p] == '+'))
            p++;
        size_t ns = p;
        if (p < w.size() && idigit(static_cast<unsigned char>(w[p]))) {
            while (p < w.size() && idigit(static_cast<unsigned char>(w[p])))
                p++;
        } else if (p < w.size() && strchr("?*$-!@", w[p])) {
            p++;
        } else {
            while (p < w.size() && (isalnum(static_cast<unsigned char>(w[p])) || w[p] == '_'))
                p++;
        }
        if (int(p) == offs && p > ns)
            return worthexpanding(w.substr(ns, p - ns));
        i = p - 1;
    }
    // Otherwise backquotes in a word without $, or $( without $((, expand; failing those,
    // wildcards decide unless useglob (from GLOBCOMPLETE) is set.
    if (!anydollar && w.find('`') != std::string::npos)
        return true;
    if (anydollar && w.find("$(") != std::string::npos && w.find("$((") == std::string::npos)
        return true;
    return !compreq.useglob && haswildcards(w);
}

// Replace buffer bytes [from, to) by the metafied string s.
void replaceword(int from, int to, const char *s)
{
    // The replacement goes in unmetafied through inststrlen, and the cursor ends after it.
    tarncs = from;
    foredel(to - from);
    inststrlen(s, 1, -1);
}

// Expand the word; 0 when the line changed, else 1.
int doexpansion(const char *word, int type, int origtype)
{
    // The word is lexed again into tokens; a failure or an empty token string means no expansion.
    char *tw = lexoneword(word);
    if (!tw || !*tw)
        return 1;
    LinkList *l = newlinklist();
    addlinknode(l, tw);
    {
        NoErrsGuard ng(1);
        // prefork does the substitutions; only the expand types also glob, with NULLGLOB on so a
        // pattern that matches nothing gives no words. An error from either step is cleared and
        // reported as no change.
        prefork(l, 0);
        if (errflag) {
            errflag = 0;
            return 1;
        }
        if (type == COMP_EXPAND || type == COMP_LIST_EXPAND) {
            {
                OptionGuard ng(NULLGLOB, 1);
                globlist(l, 0);
            }
            if (errflag) {
                errflag = 0;
                return 1;
            }
        }
    }
    std::vector<std::string> res;
    for (LinkNode *n = firstnode(l); n; n = nextnode(n)) {
        char *s = static_cast<char *>(getdata(n));
        untokenize(s);
        res.push_back(s);
    }
    // No result, one empty result, or one result equal to the unquoted word all count as no
    // expansion.
    if (res.empty() || (res.size() == 1 && res[0].empty()))
        return 1;
    char *plain = unquoteword(word, 0);
    if (res.size() == 1 && plain && res[0] == plain)
        return 1;
    // Under expand-or-complete a lone ~name with no / or $ is not expanded, so it goes on to
    // completion.
    if (origtype == COMP_EXPAND_COMPLETE && res.size() == 1 && word[0] == '~' && !strchr(word, '/') &&
        !strchr(word, '$'))
        return 1;
    if (type == COMP_LIST_EXPAND) {
        LinkList *ll = newlinklist();
        for (const std::string &s : res)
            addlinknode(ll, dupstring(s.c_str()));
        return listlist(ll);
    }
    std::string out;
    // Each result is quoted for the context the word began in, and several results get a trailing
    // space. Example: results a and b give "a b ".
    for (size_t i = 0; i < res.size(); i++) {
        if (i)
            out += ' ';
        out += quoteforword(res[i].c_str());
    }
    if (res.size() > 1)
        out += ' ';
    replaceword(compreq.wb, compreq.we, out.c_str());
    return 0;
}

// On a continuation line the lines of the command entered so far go
// before the buffer for a while, so that its words are those of the whole
// command; the raw length put there.
int insertearlier()
{
    // On the first line, or with no earlier text in history, nothing is inserted and the length is
    // 0.
    if (lexstate.isfirstln || !histin.chline || histin.hptr <= histin.chline)
        return 0;
    // The history line is not terminated where its text ends.
    int len;
    size_t n = size_t(histin.hptr - histin.chline);
    char *pre = static_cast<char *>(qhalloc(n + 1));
    memcpy(pre, histin.chline, n);
    pre[n] = '\0';
    unmetafy(pre, &len);
    // The earlier text goes in at position 0 and the cursor shifts by its length to stay on the
    // same character.
    int ocs = tarncs;
    tarncs = 0;
    spaceinline(len);
    memcpy(line, pre, size_t(len));
    tarncs = ocs + len;
    return len;
}

// Take the earlier lines out again; a word that begins in them cannot be
// completed here, and the line is left as it was.
bool dropearlier(int plen)
{
    // Removes the plen bytes from the front and puts the cursor back; the word bounds shift back
    // by plen. Example: plen 10 and wb 14 give wb 4.
    int ocs = tarncs - plen;
    tarncs = 0;
    foredel(plen);
    tarncs = ocs;
    if (compreq.wb < plen)
        return false;
    compreq.wb -= plen;
    compreq.we -= plen;
    return true;
}

// Sets inrequest for the life of one docomplete call and clears it on every way out.
struct RequestGuard {
    RequestGuard() { inrequest = true; }
    ~RequestGuard() { inrequest = false; }
};

}  // namespace

char *quoteforword(const char *s)
{
    // The quoting style follows where the word began: inside single quotes, inside double quotes,
    // or otherwise with backslashes.
    int mode = compreq.instring == INSTRING_SINGLE   ? QT_SINGLE
               : compreq.instring == INSTRING_DOUBLE ? QT_DOUBLE
                                                     : QT_BACKSLASH;
    return bslashquote(s, nullptr, mode);
}

int inststrlen(const char *s, int move, int len)
{
    // A null string inserts nothing, and a negative len means the whole string. The text is
    // unmetafied before it goes in, so the returned byte count rl can be smaller than len.
    if (!s)
        return 0;
    if (len < 0)
        len = int(strlen(s));
    char *c = static_cast<char *>(qhalloc(size_t(len) + 1));
    memcpy(c, s, size_t(len));
    c[len] = '\0';
    int rl;
    char *u = unmetafy(c, &rl);
    spaceinline(rl);
    memcpy(line + tarncs, u, size_t(rl));
    if (move)
        tarncs += rl;
    return rl;
}

int listlist(LinkList *l)
{
    if (listlistptr)
        return listlistptr(l);
    return 1;
}

int docomplete(int type)
{
    // A nested request fails with a warning unless comprecursive allows it, and comprecursive is
    // cleared for each request.
    if (inrequest && !compreq.comprecursive) {
        qwarn("completion cannot be used recursively (yet)", nullptr, 0);
        return 1;
    }
    RequestGuard rg;
    compreq.comprecursive = 0;
    int origtype = type;
    if (!module_loaded("tarn/compctl")) {
        // Completion works without any set-up: the default answers come
        // with this module, whatever other completion modules a startup
        // file loaded first (tarn/complete asks it whenever no completion
        // function is involved).
        NoErrsGuard ng(1);
        load_module("tarn/compctl", nullptr, 1);
    }
    int lst = type;
    // A nonzero result from the before-complete hook ends the request with 0.
    if (runkedhook(BEFORECOMPLETEHOOK, &lst))
        return 0;
    // History references on the line are expanded first.
    if (bangchar && tarnll && memchr(line, bangchar, size_t(tarnll))) {
        std::string before(reinterpret_cast<char *>(line), size_t(tarnll));
        int ocs = tarncs;
        // If history expansion succeeds and changed the line, that change is the whole result;
        // otherwise the cursor is put back and completion goes on.
        if (!expandhistory(nullptr)) {
            if (std::string(reinterpret_cast<char *>(line), size_t(tarnll)) != before)
                return 0;
        }
        tarncs = ocs;
    }
    HeapGuard hg;
    // The original line, cursor and length are kept so the expansion branch can put the line back.
    compreq.origline = metafiedline();
    compreq.origcs = tarncs;
    compreq.origll = tarnll;
    char *s;
    {
        int plen = insertearlier();
        NoErrsGuard ng(1);
        // The word is taken while the earlier lines are present and errflag is cleared after it; a
        // word that begins in those lines ends the request with 1.
        s = extract_word(0);
        errflag = 0;
        if (plen && !dropearlier(plen))
            return 1;
    }
    if (compreq.inwhat == IN_ENV)
        compreq.lincmd = 0;
    if (!s)
        return 1;
    int ret = 1;
    if (type == COMP_EXPAND_COMPLETE) {
        // expand-or-complete settles here on either expansion or completion for this word.
        type = wantexpansion(s, compreq.offs) ? COMP_EXPAND : COMP_COMPLETE;
    }
    if (compreq.lincmd && compreq.inwhat == IN_NOTHING)
        compreq.inwhat = IN_CMD;
    if (type == COMP_SPELL) {
        // The nearest spelling, taken without asking.
        char *tw = lexoneword(s);
        // The word is replaced only when spckword gave a different word once both are untokenized.
        ret = 1;
        if (tw) {
            char *w = dupstring(tw);
            spckword(&w, 0, compreq.lincmd, 0);
            untokenize(w);
            char *old = dupstring(tw);
            untokenize(old);
            if (strcmp(w, old)) {
                replaceword(compreq.wb, compreq.we, w);
                ret = 0;
            }
        }
    } else if (type == COMP_COMPLETE || type == COMP_LIST_COMPLETE) {
        CompldatA d{s, compreq.lincmd, type};
        // Completion goes through the complete hook and fails when no module answers it.
        ret = havecompmodule() ? runkedhook(COMPLETEHOOK, &d) : 1;
    } else {
        compreq.lastambig = LASTAMBIG_NONE;
        std::string before(reinterpret_cast<char *>(line), size_t(tarnll));
        {
            NoErrsGuard ng(1);
            ret = doexpansion(s, type, origtype);
            errflag = 0;
        }
        // For expand-or-complete, a line the expansion left unchanged is restored and completion
        // is tried instead, unless a completion function is running. Other expand types restore an
        // unchanged line and set clearlist when they fail.
        bool changed = std::string(reinterpret_cast<char *>(line), size_t(tarnll)) != before;
        if (origtype != COMP_EXPAND_COMPLETE || changed) {
            if (ret)
                clearlist = 1;
            if (!changed) {
                setline(compreq.origline);
                tarncs = compreq.origcs;
            }
        } else {
            setline(compreq.origline);
            tarncs = compreq.origcs;
            if (!compreq.compfunc) {
                CompldatA d{s, compreq.lincmd, COMP_COMPLETE};
                ret = havecompmodule() ? runkedhook(COMPLETEHOOK, &d) : 1;
            }
        }
    }
    if (tarncs > tarnll)
        tarncs = tarnll;
    // An interrupt ends the completion (a slow or looping function), not
    // the line being edited.
    if (errflag & ERRFLAG_INT) {
        clearinterrupt();
        ret = 1;
    }
    // The after-complete hook receives the resolved type and the result.
    int ad[2] = {type, ret};
    runkedhook(AFTERCOMPLETEHOOK, ad);
    return ret;
}

// ---- the widgets ----

namespace {

int bashfirst(int type)
{
    // With BASHAUTOLIST and an ambiguous previous attempt, outside any menu, this call lists the
    // choices and marks lastambig as listed, so the next call completes.
    if (compreq.lastambig == LASTAMBIG_YES && isset(BASHAUTOLIST) && !compreq.usemenu && !compreq.menucmp) {
        compreq.bashlistfirst = 1;
        compreq.lastambig = LASTAMBIG_LISTED;
        int r = docomplete(COMP_LIST_COMPLETE);
        compreq.bashlistfirst = 0;
        return r;
    }
    return docomplete(type);
}

int tabinsert()
{
    // Inserts a TAB through self-insert by setting the key it reads.
    ked.lastchar = '\t';
    return selfinsert(nullptr);
}

}  // namespace

int completeword(char **)
{
    settab();
    if (usetab())
        return tabinsert();
    return bashfirst(COMP_COMPLETE);
}

int menucomplete(char **)
{
    settab();
    compreq.usemenu = USEMENU_MENU;
    if (usetab())
        return tabinsert();
    return docomplete(COMP_COMPLETE);
}

int listchoices(char **)
{
    settab();
    return docomplete(COMP_LIST_COMPLETE);
}

int spellword(char **)
{
    settab();
    compreq.useglob = 0;
    return docomplete(COMP_SPELL);
}

int deletecharorlist(char **args)
{
    settab();
    // Before the end of the line this deletes a character; at the end it lists the choices.
    if (tarncs != tarnll) {
        fixsuffix();
        runkedhook(INVALIDATELISTHOOK, nullptr);
        return deletechar(args);
    }
    return docomplete(COMP_LIST_COMPLETE);
}

int expandword(char **)
{
    settab();
    compreq.useglob = 0;
    if (usetab())
        return tabinsert();
    return docomplete(COMP_EXPAND);
}

int expandorcomplete(char **)
{
    settab();
    if (usetab())
        return tabinsert();
    return bashfirst(COMP_EXPAND_COMPLETE);
}

int menuexpandorcomplete(char **)
{
    settab();
    compreq.usemenu = USEMENU_MENU;
    if (usetab())
        return tabinsert();
    return docomplete(COMP_EXPAND_COMPLETE);
}

int listexpand(char **)
{
    settab();
    return docomplete(COMP_LIST_EXPAND);
}

int reversemenucomplete(char **args)
{
    settab();
    // During menu completion the reverse-menu hook handles the step and 0 is returned either way;
    // otherwise menu completion starts.
    if (compreq.menucmp && !runkedhook(REVERSEMENUHOOK, nullptr))
        return 0;
    if (compreq.menucmp)
        return 0;
    return menucomplete(args);
}

int acceptandmenucomplete(char **args)
{
    // Works only while menu completion is active.
    if (!compreq.menucmp)
        return 1;
    runkedhook(ACCEPTCOMPHOOK, nullptr);
    return menucomplete(args);
}

int expandorcompleteprefix(char **)
{
    settab();
    if (usetab())
        return tabinsert();
    // The word ends at the cursor: what follows stays as it is.
    int ocs = tarncs;
    // The text after the cursor is saved and the line is cut at the cursor for completion; the
    // saved text is then put back after whatever completion left. Example: "ls fo|bar" completes
    // "ls fo" and then appends bar.
    std::string rest(reinterpret_cast<char *>(line) + tarncs, size_t(tarnll - tarncs));
    int oll = tarnll;
    tarnll = tarncs;
    int ret = docomplete(COMP_EXPAND_COMPLETE);
    int grown = tarnll;
    tarnll = grown;
    (void)oll;
    (void)ocs;
    sizeline(tarnll + int(rest.size()));
    memcpy(line + tarnll, rest.data(), rest.size());
    markchanged(tarnll, tarnll + int(rest.size()));
    tarnll += int(rest.size());
    // When completion ended in a space, a suffix string is set up.
    if (tarncs > 0 && line[tarncs - 1] == ' ')
        makesuffixstr(nullptr, const_cast<char *>("\\-"), 0);
    return ret;
}

int endoflist(char **)
{
    // Fails when nothing was listed; otherwise prints lastlistlen newlines so output continues
    // below the listing.
    if (lastlistlen <= 0)
        return 1;
    int n = lastlistlen;
    clearflag = 0;
    trashked();
    for (int i = 0; i < n; i++)
        kedputs("\n", 1);
    kedflush();
    showinglist = lastlistlen = 0;
    return 0;
}

int expandcmdpath(char **)
{
    int s, e;
    // Replaces the command word with the path findcmd finds, with aliases off. A cursor after the
    // word shifts by the change in length, one inside it keeps its offset but not before the
    // word's start, and one before it stays put. Example: "ls -l" with the cursor at 5 and /bin/ls
    // gives 10.
    if (!extract_command(&s, &e))
        return 1;
    std::string name(reinterpret_cast<char *>(line) + s, size_t(e - s));
    char *path;
    {
        SaveGuard na(lexstate.noaliases, 1);
        path = findcmd(metafy(const_cast<char *>(name.c_str()), -1, META_HEAPDUP), 1);
    }
    if (!path)
        return 1;
    int ocs = tarncs;
    int rl;
    char *u = unmetafy(dupstring(path), &rl);
    int delta = rl - (e - s);
    tarncs = s;
    foredel(e - s);
    spaceinline(rl);
    memcpy(line + tarncs, u, size_t(rl));
    if (ocs >= e)
        tarncs = ocs + delta;
    else if (ocs > s)
        tarncs = ocs + delta > s ? ocs + delta : s;
    else
        tarncs = ocs;
    if (tarncs > tarnll)
        tarncs = tarnll;
    if (tarncs < 0)
        tarncs = 0;
    return 0;
}

int completecall(char **args)
{
    // Runs the completion widget bound to the key with compfunc and compwidget set for the call;
    // cfret becomes 1 if the function fails without setting it.
    Widget *w = ked.bindk ? ked.bindk->widget : nullptr;
    if (!w || !(w->flags & W_COMPLETION))
        return 1;
    if (!w->fn)
        return 1;
    compreq.cfargs = args;
    compreq.cfret = 0;
    {
        SaveGuard func(compreq.compfunc, w->fnnam);
        SaveGuard widget(compreq.compwidget, w);
        if (w->fn(args) && !compreq.cfret)
            compreq.cfret = 1;
    }
    return compreq.cfret;
}
