// The parser: recursive descent over the lexer's tokens, writing wordcode
// straight into a growing buffer.  Constructs whose size is known only at
// their end reserve a word and fill it in afterwards.
#include "lang/lang.h"
#include "history/history.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

// Parses shell input into a flat array of words (wordcode) held in ec, growing it as it goes and
// patching header words once the size of what they head is known. Each par_ function consumes
// tokens from the lexer state, appends its construct's words and recurses for nested parts; on
// error it sets the token to LX_ERROR, and YYERROR also drops the words emitted since a saved
// count. Strings go through ecstrcode: up to three bytes fit inside the word, while longer ones
// are recorded once per function body and given an offset into a string region, with ecnodes
// remembering which word carries which string. bld_eprog appends the final end word and copies
// pattern slots, code and strings into one Eprog allocation, optionally laying the string regions
// out again by content. The parse_ entry points reset the state through init_parse, run one
// top-level rule and return that Eprog or null.
TARN_HOT EcState ec;
// Nesting depth counted by NestGuard in par_cmd and in parenthesized conditions; init_parse resets
// it to zero.
TARN_HOT int parsedepth;
// Token reader for the condition parser: par_cond_2 and par_cond_chain advance only through this
// pointer, so pointing it elsewhere changes where condition tokens come from.
void (*condlex)() = yylex;
// Read by par_cond_2 only together with condtesting: a null testargs[0] makes the current word a
// lone string test, and an operator in testargs[0] with testargs[1] present makes three words.
char **testargs;
// Nonzero selects test-style conditions: < and > as words are string comparisons, =~ is not a
// regex match, a lone -t means -t 1, and a token that is not a word is tested as a string.
int condtesting;

// A long string of the current parse: where it lives in the string region.
struct EcStrNode {
    EcStrNode *hnext;  // chain of its hash bucket
    EcStrNode *next;   // every string in order, for copying out
    // The node keeps this pointer, not a copy, so the text must stay readable until bld_eprog or
    // relayregion copies it into the string table.
    const char *str;
    // Full 32-bit hash; the bucket is its low bits, so ecrehash can place the node again without
    // reading the string.
    unsigned hash;
    // The word handed out for this string: its offset from the function body's region start
    // shifted left two, with bit 0 set when the string holds tokens; bit 1 is clear, unlike every
    // inline code.
    wordcode offs;
    // Offset from the start of the whole string region, used by bld_eprog when the strings are not
    // laid out again.
    int aoffs;
    // Value of ec.ecnfunc when encoded; a later identical string is shared only if this matches.
    int nfunc;
};

namespace {

// Initial capacity, in words, of ecbuf and ecnodes after init_parse.
constexpr int EC_INIT_SIZE = 256;
// Below this capacity ecgrow doubles the buffers; from it on it adds half.
constexpr int EC_DOUBLE_THRESHOLD = 32768;

// Set while par_time parses the timed pipeline, so a time keyword met inside it is parsed as an
// ordinary command word.
TARN_HOT int inpartime;

// Grows both parallel arrays by the same amount so an index is valid in each; for example eclen
// 256 gains 256, eclen 65536 gains 32768, and a gain smaller than n is raised to n.
[[gnu::noinline]] void ecgrow(int n)
{
    // Doubling while small, then half again: growth stays geometric so a
    // huge list costs linear copying wherever realloc cannot move pages.
    int a = ec.eclen < EC_DOUBLE_THRESHOLD ? ec.eclen : ec.eclen / 2;
    if (a < n)
        a = n;
    ec.ecbuf = static_cast<wordcode *>(qrealloc(ec.ecbuf, size_t(ec.eclen + a) * sizeof(wordcode)));
    ec.ecnodes = static_cast<EcStrNode **>(qrealloc(ec.ecnodes, size_t(ec.eclen + a) * sizeof(EcStrNode *)));
    ec.eclen += a;
}

// Here-document records hold the index of their redirection word; each insertion or deletion at or
// before that index shifts it by d, keeping it on the same redirection.
void ecadjusthere(int p, int d)
{
    for (HereDoc *h = lexstate.hdocs; h; h = h->next)
        if (h->pc >= p)
            h->pc += d;
}

// Called for nearly every word of code: inline, with the count read once
// (a store through ecbuf could otherwise be taken to change it).
[[gnu::always_inline]] inline int ecadd(wordcode c)
{
    int n = ec.ecused;
    if (n == ec.eclen) [[unlikely]]
        ecgrow(1);
    ec.ecbuf[n] = c;
    // A fresh word carries no string node; only ecsetstr and setfuncdef give one, so relayregion
    // passes over it.
    ec.ecnodes[n] = nullptr;
    ec.ecused = n + 1;
    return n;
}

// Opens n zeroed words at p, moving the words from p onward, with their nodes, up by n; indices
// stored elsewhere are not updated, except here-document records.
void ecispace(int p, int n)
{
    if (ec.eclen - ec.ecused < n)
        ecgrow(n);
    int m = ec.ecused - p;
    if (m > 0) {
        memmove(ec.ecbuf + p + n, ec.ecbuf + p, size_t(m) * sizeof(wordcode));
        memmove(ec.ecnodes + p + n, ec.ecnodes + p, size_t(m) * sizeof(EcStrNode *));
    }
    for (int i = 0; i < n; i++) {
        ec.ecbuf[p + i] = 0;
        ec.ecnodes[p + i] = nullptr;
    }
    ec.ecused += n;
    ecadjusthere(p, n);
}

// Removes the word at p, pulling later words, nodes and here-document indices down by one;
// set_list_code uses it to drop a sublist word.
void ecdel(int p)
{
    int n = ec.ecused - p - 1;
    if (n > 0) {
        memmove(ec.ecbuf + p, ec.ecbuf + p + 1, size_t(n) * sizeof(wordcode));
        memmove(ec.ecnodes + p, ec.ecnodes + p + 1, size_t(n) * sizeof(EcStrNode *));
    }
    ec.ecused--;
    ecadjusthere(p, -1);
}

// Doubles the bucket array (64 buckets the first time) and threads every recorded string into it
// again from the ecstrs list, so the bucket count stays a power of two for the mask.
void ecrehash()
{
    int nsz = ec.echashsz ? ec.echashsz * 2 : 64;
    ec.echash = hcnew<EcStrNode *>(size_t(nsz));
    ec.echashsz = nsz;
    for (EcStrNode *n = ec.ecstrs; n; n = n->next) {
        EcStrNode **slot = &ec.echash[n->hash & unsigned(nsz - 1)];
        n->hnext = *slot;
        *slot = n;
    }
}

// The string word for s: inline for short strings, else an offset in the
// string region, shared with an identical string of the same function body.
TARN_HOT EcStrNode *lastecnode;  // the node of the last long string encoded

// Returns the code word for s and sets lastecnode to the string's node, or to null when the string
// fits in the word.
wordcode ecstrcode(const char *s)
{
    // Length and token bit: plain text is passed over a word at a time,
    // and only bytes with the top bit set can be tokens.
    int t = 0;
    const char *e = skipplain(s);
    for (; *e; e++)
        t |= itok(static_cast<unsigned char>(*e));
    lastecnode = nullptr;
    // l counts the terminating NUL, so a string of three bytes gives l = 4 and is still stored
    // inline.
    size_t l = size_t(e - s) + 1;
    // Inline form: low bits 2, or 3 with tokens, then the bytes at bits 3, 11 and 19; for "ab" the
    // word is 2 | 'a' << 3 | 'b' << 11.
    if (l <= 4) {
        wordcode c = t ? 3 : 2;
        switch (l) {
        case 4:
            c |= wordcode(static_cast<unsigned char>(s[2])) << 19;
            [[fallthrough]];
        case 3:
            c |= wordcode(static_cast<unsigned char>(s[1])) << 11;
            [[fallthrough]];
        case 2:
            c |= wordcode(static_cast<unsigned char>(s[0])) << 3;
            break;
        // l == 1, the empty string: a code of its own, 6 or 7 by the token bit, with no bytes.
        default:
            c = t ? 7 : 6;
            break;
        }
        return c;
    }
    // The hash, eight bytes at a time.
    uint64_t hw = uint64_t(ec.ecnfunc) * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= l - 1; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        hw = (hw ^ w) * 0x100000001B3ull;
        hw ^= hw >> 29;
    }
    for (; i < l - 1; i++)
        hw = (hw ^ static_cast<unsigned char>(s[i])) * 0x100000001B3ull;
    unsigned h = unsigned(hw ^ (hw >> 32));
    // The table is created on the first long string and doubles whenever the number of strings
    // reaches the number of buckets.
    if (ec.ecstrct >= ec.echashsz)
        ecrehash();
    EcStrNode **slot = &ec.echash[h & unsigned(ec.echashsz - 1)];
    // A match needs equal hash, the same function body and equal text; the earlier offset is
    // reused, so the region holds the text once.
    for (EcStrNode *n = *slot; n; n = n->hnext)
        if (n->hash == h && n->nfunc == ec.ecnfunc && !strcmp(n->str, s)) {
            lastecnode = n;
            return n->offs;
        }
    // A new string takes the next bytes of the region; with ecssub 100 and ecsoffs 120, "hello"
    // without tokens gets offs (120 - 100) << 2 = 80 and aoffs 120, and ecsoffs moves to 126.
    EcStrNode *n = qhnew<EcStrNode>();
    *n = EcStrNode{*slot, nullptr, s, h, wordcode((ec.ecsoffs - ec.ecssub) << 2) | (t ? 1 : 0), ec.ecsoffs,
                   ec.ecnfunc};
    *slot = n;
    // ecstrs keeps the strings in encoding order, which bld_eprog and ecrehash walk.
    if (ec.ecstrlast)
        ec.ecstrlast->next = n;
    else
        ec.ecstrs = n;
    ec.ecstrlast = n;
    ec.ecstrct++;
    ec.ecsoffs += int(l);
    lastecnode = n;
    return n->offs;
}

// Stores the code of s at pos and records its node there, null for inline strings, so relayregion
// knows which words to rewrite.
void ecsetstr(int pos, const char *s)
{
    ec.ecbuf[pos] = ecstrcode(s);
    ec.ecnodes[pos] = lastecnode;
}

void ecstr(const char *s)
{
    int pos = ecadd(0);
    ecsetstr(pos, s);
}

// What a command word says of the words after it: 2 for one of the
// typeset family (name=(...) is an array literal), 1 for builtin or
// command (the family's name may follow), else 0.  The first letter is
// compared before the whole word.
int typesetword(const char *w)
{
    static constexpr const char *family[] = {"typeset", "declare", "local",  "export",
                                             "readonly", "integer", "float"};
    // A 1 makes par_simple test the next word too, so in "builtin local a=(x)" local is still
    // found and intypeset is set for the words after it.
    if ((*w == 'b' && !strcmp(w, "builtin")) || (*w == 'c' && !strcmp(w, "command")))
        return 1;
    for (const char *f : family)
        if (*f == *w && !strcmp(w, f))
            return 2;
    return 0;
}

// Marks a function-definition word in ecnodes; no real node has address 1, and relayregion uses
// the mark to find the nested body's region.
EcStrNode *const FUNCMARK = reinterpret_cast<EcStrNode *>(1);

// Writes the definition word at p with the distance to the current last word, so it must run after
// the body and its end word are in place.
void setfuncdef(int p)
{
    ec.ecbuf[p] = code_build(CODE_FUNCDEF, wordcode(ec.ecused - 1 - p));
    ec.ecnodes[p] = FUNCMARK;
}

// Frees buffers left by a parse that did not reach bld_eprog, which frees them itself and sets
// them to null, then starts over with 256 words.
void init_parse()
{
    if (ec.ecbuf)
        qfree(ec.ecbuf);
    if (ec.ecnodes)
        qfree(ec.ecnodes);
    // Value-initializing resets every field of ec, the hash table, string list and counters
    // included, before the new arrays are set.
    ec = EcState{};
    ec.eclen = EC_INIT_SIZE;
    ec.ecbuf = qnew<wordcode>(EC_INIT_SIZE);
    ec.ecnodes = qnew<EcStrNode *>(EC_INIT_SIZE);
    inpartime = 0;
    parsedepth = 0;
}

// Lay out the strings of the code in [a, b) as one region starting at the
// present end of out, function bodies nested in order.
struct StrOut {
    // Growable byte buffer of laid-out strings: len bytes used of cap allocated; bld_eprog frees
    // buf.
    char *buf;
    size_t len, cap;
};

// Rewrites every string word in [a, b) to an offset from base, the length out had on entry,
// copying each distinct text once per region; a definition's names join this region, while its
// body gets a region of its own, placed where out has reached, by recursion.
void relayregion(int a, int b, StrOut &out)
{
    size_t base = out.len;
    // Keyed by content and local to this call: identical text in a nested body is copied again
    // into that body's region, so each region stands alone.
    std::unordered_map<std::string_view, size_t> seen;
    auto place = [&](int i) {
        EcStrNode *n = ec.ecnodes[i];
        std::string_view sv(n->str);
        auto it = seen.find(sv);
        size_t off;
        if (it != seen.end()) {
            off = it->second;
        } else {
            if (out.len + sv.size() + 1 > out.cap) {
                out.cap = (out.len + sv.size() + 1) * 2;
                out.buf = static_cast<char *>(qrealloc(out.buf, out.cap));
            }
            off = out.len;
            memcpy(out.buf + out.len, n->str, sv.size() + 1);
            out.len += sv.size() + 1;
            seen.emplace(sv, off);
        }
        // Keeps bit 0, the token flag set by ecstrcode, under the new offset, in the same layout
        // as ecstrcode's long form.
        ec.ecbuf[i] = wordcode((off - base) << 2) | (ec.ecbuf[i] & 1);
    };
    for (int i = a; i < b; i++) {
        EcStrNode *n = ec.ecnodes[i];
        if (!n)
            continue;
        if (n != FUNCMARK) {
            place(i);
            continue;
        }
        // Definition layout: i the definition word, i+1 the name count, the names, then at q the
        // three region words, then the body up to end; one name gives q = i + 3 and a body
        // starting at i + 6.
        int names = int(ec.ecbuf[i + 1]);
        for (int j = i + 2; j < i + 2 + names; j++)
            if (ec.ecnodes[j])
                place(j);
        int q = i + 2 + names;
        // funcdef_skip gives the distance setfuncdef stored, so end is one past the body's last
        // word.
        int end = i + 1 + int(funcdef_skip(ec.ecbuf[i]));
        size_t so = out.len;
        relayregion(q + 3, end, out);
        // The body's offset is made relative to the enclosing region and its byte length stored
        // next, as endfuncbody does; the pattern count at q + 2 is kept.
        ec.ecbuf[q] = wordcode(so - base);
        ec.ecbuf[q + 1] = wordcode(out.len - so);
        // Continue after the body, whose words the recursive call handled.
        i = end - 1;
    }
}

// Turns the parse into an Eprog: one heap block holds ecnpats pattern slots, then the code words,
// then the strings; ec's arrays are freed, so init_parse must run before the next parse.
Eprog *bld_eprog()
{
    ecadd(code_build(CODE_END, 0));
    StrOut out{nullptr, 0, 0};
    // With relayout the string table is rebuilt by content, and its size replaces ecsoffs as the
    // string byte count used below.
    if (ec.relayout) {
        relayregion(0, ec.ecused, out);
        ec.ecsoffs = int(out.len);
    }
    Eprog *ret = qhnew<Eprog>();
    // For example 2 patterns, 10 words and 30 string bytes give 2 * sizeof(Patprog *) + 10 *
    // sizeof(wordcode) + 30.
    ret->len = int(size_t(ec.ecnpats) * sizeof(Patprog *) + size_t(ec.ecused) * sizeof(wordcode) + size_t(ec.ecsoffs));
    ret->pattern_count = ec.ecnpats;
    ret->ref_count = -1;
    ret->pattern_slots = static_cast<Patprog **>(qhalloc(size_t(ret->len)));
    ret->prog = reinterpret_cast<wordcode *>(ret->pattern_slots + ec.ecnpats);
    ret->string_table = reinterpret_cast<char *>(ret->prog + ec.ecused);
    ret->function_link = nullptr;
    ret->flags = EF_HEAP;
    ret->dump_link = nullptr;
    // Every pattern slot starts as dummy_patprog1.
    for (int i = 0; i < ec.ecnpats; i++)
        ret->pattern_slots[i] = dummy_patprog1;
    memcpy(ret->prog, ec.ecbuf, size_t(ec.ecused) * sizeof(wordcode));
    if (ec.relayout) {
        if (out.len)
            memcpy(ret->string_table, out.buf, out.len);
        qfree(out.buf);
    } else {
        // Without relayout each string goes to its absolute offset; a shared string has one node,
        // so its text is written once.
        for (EcStrNode *n = ec.ecstrs; n; n = n->next)
            strcpy(ret->string_table + n->aoffs, n->str);
    }
    // The null pointers keep init_parse from freeing these again.
    qfree(ec.ecbuf);
    qfree(ec.ecnodes);
    ec.ecbuf = nullptr;
    ec.ecnodes = nullptr;
    return ret;
}

// Frees the pending here-document records; run on the failure paths of par_event and the parse_
// functions, where the code they index is discarded.
void clear_hdocs()
{
    while (lexstate.hdocs) {
        HereDoc *n = lexstate.hdocs->next;
        qfree(lexstate.hdocs);
        lexstate.hdocs = n;
    }
}

// Relies on the redirection tokens being consecutive from LX_GT to LX_TLT, the range redirtab is
// indexed by.
bool isredirop(int t) { return t >= LX_GT && t <= LX_TLT; }

// True for a non-empty run of digits, such as "12", or a non-empty run of identifier characters; a
// word starting with a digit must be all digits, so "1a" is false.
bool isident(const char *s)
{
    if (!*s)
        return false;
    if (idigit(static_cast<unsigned char>(*s))) {
        for (; *s; s++)
            if (!idigit(static_cast<unsigned char>(*s)))
                return false;
        return true;
    }
    for (; *s; s++)
        if (!iident(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Warns with the untokenized current token text, cut at its first newline and at 20 characters;
// noerr, or noerrs equal to 2, keeps seterror from being called.
void yyerror(int noerr)
{
    char *t = lexstate.yytext ? dupstring(lexstate.yytext) : nullptr;
    if (t)
        untokenize(t);
    // t0 stops at the text's end, a newline, or 20, which adds "..."; a null or empty text gives
    // the bare message.
    int t0;
    for (t0 = 0; t0 != 20; t0++)
        if (!t || !t[t0] || t[t0] == '\n')
            break;
    if (t0 == 20)
        qwarn("parse error near `%l...'", t, 20);
    else if (t0)
        qwarn("parse error near `%l'", t, t0);
    else
        qwarn("parse error", nullptr, 0);
    if (!noerr && noerrs != 2)
        seterror();
}

// Depth of nested constructs; past the bound the input is refused rather
// than letting the recursion exhaust the stack.
struct [[nodiscard]] NestGuard {
    // False once the depth bound is passed; callers return at once, and the destructor still
    // undoes the increment.
    bool ok;
    NestGuard()
    {
        ok = ++parsedepth <= MAX_PARSE_DEPTH;
        if (!ok) {
            // Only the first refusal warns; after it the token is already LX_ERROR.
            if (lexstate.tok != LX_ERROR)
                qerr("parse error: nesting too deep", nullptr, 0);
            lexstate.tok = LX_ERROR;
        }
    }
    ~NestGuard() { parsedepth--; }
    NestGuard(const NestGuard &) = delete;
    NestGuard &operator=(const NestGuard &) = delete;
};

// A synchronous, non-complex list whose only sublist has no && or || loses the sublist word and is
// flagged Z_SIMPLE with a skip to the end; otherwise the list word gets its type and skip 0.
void set_list_code(int p, int type, int complex)
{
    if (!complex && (type == Z_SYNC || type == (Z_SYNC | Z_END)) &&
        sublist_type(ec.ecbuf[p + 1]) == SUBLIST_END) {
        bool ispipe = !(sublist_flags(ec.ecbuf[p + 1]) & SUBLIST_SIMPLE);
        // The skip is taken before ecdel removes a word: with ecused 10 and p 2 it is 6, the
        // distance from p to the last word afterwards.
        ec.ecbuf[p] = build_list(wordcode(type | Z_SIMPLE), wordcode(ec.ecused - 2 - p));
        ecdel(p + 1);
        // A sublist flagged simple already had its pipe word reduced by set_sublist_code;
        // otherwise it is done here, so the word after a simple list is always a line word.
        if (ispipe)
            ec.ecbuf[p + 1] = pipe_lineno(ec.ecbuf[p + 1]);
    } else {
        ec.ecbuf[p] = build_list(wordcode(type), 0);
    }
}

// A non-complex sublist gets SUBLIST_SIMPLE and its pipe word at p + 1 is reduced by pipe_lineno,
// so that pipe word must already be in place.
void set_sublist_code(int p, int type, int flags, int skip, int complex)
{
    if (complex) {
        ec.ecbuf[p] = build_sublist(wordcode(type), wordcode(flags), wordcode(skip));
    } else {
        ec.ecbuf[p] = build_sublist(wordcode(type), wordcode(flags | SUBLIST_SIMPLE), wordcode(skip));
        ec.ecbuf[p + 1] = pipe_lineno(ec.ecbuf[p + 1]);
    }
}

// Error exits for int and void parsers: the token becomes LX_ERROR and the buffer is cut back to
// o, dropping the construct's partial words; passing ec.ecused keeps them.
#define YYERROR(o)               \
    do {                         \
        lexstate.tok = LX_ERROR; \
        ec.ecused = (o);         \
        return 0;                \
    } while (0)
#define YYERRORV(o)              \
    do {                         \
        lexstate.tok = LX_ERROR; \
        ec.ecused = (o);         \
        return;                  \
    } while (0)

int par_list(int *complex);
int par_sublist(int *complex);
int par_sublist2(int *complex);
int par_pline(int *complex);
int par_cmd(int *complex);
int par_simple(int *complex, int nr);
void par_redir(int *rp);
int par_cond();

// An empty list still leaves one end word, so a body is never zero words long.
void par_save_list(int *complex)
{
    int eu = ec.ecused;
    par_list(complex);
    if (eu == ec.ecused)
        ecadd(code_build(CODE_END, 0));
}

// Parses exactly one sublist as a complete list, for the short forms; on failure the reserved list
// word is taken back.
bool par_list1(int *complex)
{
    int p = ecadd(0), c = 0;
    if (par_sublist(&c)) {
        set_list_code(p, Z_SYNC | Z_END, c);
        *complex |= c;
        return true;
    }
    ec.ecused--;
    return false;
}

// The one-command body of the short forms; there must be a command.
bool par_save_list1(int *complex)
{
    if (!par_list1(complex)) {
        lexstate.tok = LX_ERROR;
        return false;
    }
    return true;
}

// The lists of one event.
int par_event()
{
    // first is only recorded; last receives Z_END once the event's lists are done.
    int first = -1, last = -1;
    for (;;) {
        // Semicolons before a list are skipped, but a newline ends the event without being
        // consumed.
        while (lexstate.tok == LX_SEPER) {
            if (lexstate.isnewlin > 0)
                goto done;
            yylex();
        }
        if (lexstate.tok == LX_EOF)
            goto done;
        int p = ecadd(0), c = 0;
        bool ok = false;
        if (par_sublist(&c)) {
            // A list must be followed by end of input, a separator, & or &|; anything else is a
            // parse error.
            if (lexstate.tok == LX_EOF) {
                set_list_code(p, Z_SYNC, c);
                ok = true;
            } else if (lexstate.tok == LX_SEPER) {
                set_list_code(p, Z_SYNC, c);
                // A newline stays the current token, so the check below ends the event on it.
                if (lexstate.isnewlin <= 0)
                    yylex();
                ok = true;
            } else if (lexstate.tok == LX_AMP) {
                set_list_code(p, Z_ASYNC, c);
                yylex();
                ok = true;
            } else if (lexstate.tok == LX_AMPBAR) {
                set_list_code(p, Z_ASYNC | Z_DISOWN, c);
                yylex();
                ok = true;
            }
        }
        // With an error already flagged, yyerror sets it again; otherwise the message is printed
        // with noerr, history errors are flushed and the error set unless noerrs is 2.
        if (!ok) {
            lexstate.tok = LX_ERROR;
            if (errflag) {
                yyerror(0);
            } else {
                yyerror(1);
                herrflush();
                if (noerrs != 2)
                    seterror();
            }
            // The failed list's words and every pending here-document are discarded.
            ec.ecused = p;
            clear_hdocs();
            return 0;
        }
        if (first < 0)
            first = p;
        last = p;
        if (lexstate.tok == LX_SEPER && lexstate.isnewlin > 0)
            break;
    }
done:
    if (last < 0)
        return 0;
    // The last list parsed is the event's end.
    ec.ecbuf[last] |= wordcode(Z_END) << CODE_BITS;
    return 1;
}

// Parses lists separated by ;, newline, & or &|, each list word placed before its sublist; the
// final list gets Z_END directly, or the previous one gets it when no sublist follows a separator.
int par_list(int *complex)
{
    int lp = -1;
    for (;;) {
        while (lexstate.tok == LX_SEPER)
            yylex();
        int p = ecadd(0), c = 0;
        if (par_sublist(&c)) {
            *complex |= c;
            if (lexstate.tok == LX_SEPER || lexstate.tok == LX_AMP || lexstate.tok == LX_AMPBAR) {
                if (lexstate.tok != LX_SEPER)
                    *complex = 1;
                int t = lexstate.tok;
                set_list_code(p, t == LX_SEPER ? Z_SYNC : t == LX_AMP ? Z_ASYNC : (Z_ASYNC | Z_DISOWN), c);
                // The words after a separator start a new command, so incmdpos is raised before
                // they are read.
                lexstate.incmdpos = 1;
                do
                    yylex();
                while (lexstate.tok == LX_SEPER);
                lp = p;
                continue;
            }
            set_list_code(p, Z_SYNC | Z_END, c);
            return 1;
        }
        // No sublist: the reserved list word is dropped, and input that ended after a separator
        // still gets Z_END on the previous list.
        ec.ecused--;
        if (lp >= 0) {
            ec.ecbuf[lp] |= wordcode(Z_END) << CODE_BITS;
            return 1;
        }
        return 0;
    }
}

// A chain of sublists joined by && and ||.  A chain that ends after the
// operator is an error: there is nothing to run in its place.
int par_sublist(int *complex)
{
    // The prev variables hold the last sublist whose word still waits for its type: it is written
    // only once the operator's right side parses, as OR or AND, or as END with an error when
    // nothing follows.
    int pushes = 0, prevp = -1, prevf = 0, preve = 0, prevc = 0, prevtok = 0;
    int ret = 1;
    for (;;) {
        int p = ecadd(0), c = 0;
        int f = par_sublist2(&c);
        if (f == -1) {
            ec.ecused--;
            if (prevp < 0) {
                ret = 0;
            } else {
                // For "a &&" with nothing after it, a's word becomes SUBLIST_END and the token
                // LX_ERROR.
                set_sublist_code(prevp, SUBLIST_END, prevf, preve - 1 - prevp, prevc);
                lexstate.tok = LX_ERROR;
            }
            break;
        }
        *complex |= c;
        // Each sublist's skip covers only its own pipeline, e being the count right after it, so
        // in "a && b" a's word skips to b's sublist word.
        if (prevp >= 0)
            set_sublist_code(prevp, prevtok == LX_OROR ? SUBLIST_OR : SUBLIST_AND, prevf, preve - 1 - prevp, prevc);
        int e = ec.ecused;
        if (lexstate.tok == LX_OROR || lexstate.tok == LX_ANDAND) {
            prevtok = lexstate.tok;
            cmdpush(lexstate.tok == LX_OROR ? CS_CMDOR : CS_CMDAND);
            pushes++;
            yylex();
            while (lexstate.tok == LX_SEPER)
                yylex();
            prevp = p;
            prevf = f;
            preve = e;
            prevc = c;
            continue;
        }
        set_sublist_code(p, SUBLIST_END, f, e - 1 - p, c);
        break;
    }
    // One cmdpush was made per operator; all are popped together after the chain.
    while (pushes--)
        cmdpop();
    return ret;
}

// Returns the prefix flags, 0 for none, or -1 when there is neither prefix nor pipeline; only one
// of coproc and ! is taken.
int par_sublist2(int *complex)
{
    int f = 0;
    if (lexstate.tok == LX_COPROC) {
        *complex = 1;
        f |= SUBLIST_COPROC;
        yylex();
    } else if (lexstate.tok == LX_BANG) {
        *complex = 1;
        f |= SUBLIST_NOT;
        yylex();
    }
    if (!par_pline(complex)) {
        if (!f)
            return -1;
        // A prefix alone applies to an empty command: the code always has
        // a pipeline after the sublist word, so nothing that follows can
        // be taken for one.
        if (lexstate.tok != LX_ERROR) {
            // Line words store lineno + 1, so 0 means no line is known; lineno 4 is stored as 5.
            ecadd(build_pipe(PIPE_END, lineno >= 0 ? wordcode(lineno + 1) : 0));
            ecadd(code_build(CODE_SIMPLE, 0));
        }
    }
    return f;
}

// Parses commands joined by | or |&; each command gets a pipe word, and a middle one is followed
// by a word telling how far on the next pipe word lies.
int par_pline(int *complex)
{
    int pushes = 0;
    bool first = true;
    for (;;) {
        long line = lineno;
        int p = ecadd(0);
        if (!par_cmd(complex)) {
            ec.ecused--;
            if (first)
                return 0;
            // Nothing after the bar.
            lexstate.tok = LX_ERROR;
            break;
        }
        first = false;
        wordcode lw = line >= 0 ? wordcode(line + 1) : 0;
        if (lexstate.tok == LX_BAR || lexstate.tok == LX_BARAMP) {
            if (lexstate.tok == LX_BARAMP) {
                int r;
                // Finds the end of the redirections par_cmd placed right after the pipe word,
                // three words each, and inserts a redirection of fd 2 to 1 after them in the code.
                for (r = p + 1; code_type(ec.ecbuf[r]) == CODE_REDIR; r += 3) {
                }
                ecispace(r, 3);
                ec.ecbuf[r] = code_build(CODE_REDIR, RT_DUP_OUT);
                ec.ecbuf[r + 1] = 2;
                ecsetstr(r + 2, "1");
            }
            *complex = 1;
            cmdpush(lexstate.tok == LX_BAR ? CS_PIPE : CS_ERRPIPE);
            pushes++;
            yylex();
            while (lexstate.tok == LX_SEPER)
                yylex();
            ec.ecbuf[p] = build_pipe(PIPE_MID, lw);
            ecispace(p + 1, 1);
            // After the insertion at p + 1, p + 1 + this value equals ecused, where the next
            // command's pipe word will go.
            ec.ecbuf[p + 1] = wordcode(ec.ecused - 1 - p);
            continue;
        }
        ec.ecbuf[p] = build_pipe(PIPE_END, lw);
        break;
    }
    while (pushes--)
        cmdpop();
    return 1;
}

// Emits each word as a string and returns how many; the caller stores the count in a word reserved
// before them.
int par_wordlist()
{
    int num = 0;
    while (lexstate.tok == LX_WORD) {
        ecstr(lexstate.tokstr);
        num++;
        yylex();
    }
    return num;
}

// Like par_wordlist, but newlines before, between and after the words are skipped.
int par_nl_wordlist()
{
    int num = 0;
    while (lexstate.tok == LX_SEPER && lexstate.isnewlin)
        yylex();
    while (lexstate.tok == LX_WORD) {
        ecstr(lexstate.tokstr);
        num++;
        yylex();
        while (lexstate.tok == LX_SEPER && lexstate.isnewlin)
            yylex();
    }
    return num;
}

// The body of a loop: do ... done, { ... }, ... end, or one command.
void par_loopbody(int *complex, int oecused, bool cshend, bool shortok)
{
    if (lexstate.tok == LX_DO) {
        yylex();
        par_save_list(complex);
        if (lexstate.tok != LX_DONE)
            YYERRORV(oecused);
        yylex();
    } else if (lexstate.tok == LX_LBRACE) {
        yylex();
        par_save_list(complex);
        if (lexstate.tok != LX_RBRACE)
            YYERRORV(oecused);
        yylex();
    } else if (cshend || isset(CSHJUNKIELOOPS)) {
        // A csh-style body, or any body when CSHJUNKIELOOPS is set, ends with end.
        par_save_list(complex);
        if (lexstate.tok != LX_END)
            YYERRORV(oecused);
        yylex();
    } else if (!shortok || unset(SHORTLOOPS)) {
        // The single-command body needs the caller to allow it and SHORTLOOPS to be set.
        YYERRORV(oecused);
    } else if (!par_save_list1(complex)) {
        YYERRORV(oecused);
    }
}

// Emits a head word, patched last with type and skip; then three expression strings for the
// arithmetic form, or a name count (not for select), the names and, for a list form, a word count
// and the words; the body follows.
void par_for(int *complex)
{
    int oecused = ec.ecused, p, np;
    bool csh = lexstate.tok == LX_FOREACH, sel = lexstate.tok == LX_SELECT;
    wordcode type;

    p = ecadd(0);
    // infor is 2 only for the for keyword and is cleared once the expressions or names are
    // reached.
    lexstate.infor = lexstate.tok == LX_FOR ? 2 : 0;
    yylex();
    // The arithmetic form arrives as two LX_DLPAREN tokens and an LX_DRPAREN, each carrying one
    // expression text; select never takes it.
    if (lexstate.tok == LX_DLPAREN && !sel) {
        yylex();
        if (lexstate.tok != LX_DLPAREN)
            YYERRORV(oecused);
        ecstr(lexstate.tokstr);
        yylex();
        if (lexstate.tok != LX_DLPAREN)
            YYERRORV(oecused);
        ecstr(lexstate.tokstr);
        yylex();
        if (lexstate.tok != LX_DRPAREN)
            YYERRORV(oecused);
        ecstr(lexstate.tokstr);
        lexstate.infor = 0;
        lexstate.incmdpos = 1;
        yylex();
        type = FOR_COND;
    } else {
        int n = 0, ona = lexstate.noaliases, onc = lexstate.nocorrect;
        lexstate.infor = 0;
        if (lexstate.tok != LX_WORD || !isident(lexstate.tokstr))
            YYERRORV(oecused);
        np = sel ? -1 : ecadd(0);
        lexstate.incmdpos = 1;
        lexstate.noaliases = lexstate.nocorrect = 1;
        for (;;) {
            n++;
            ecstr(lexstate.tokstr);
            yylex();
            // The names end at a non-word or at in; select stops after its one name.
            if (lexstate.tok != LX_WORD || !strcmp(lexstate.tokstr, "in") || sel)
                break;
            if (!isident(lexstate.tokstr) || errflag) {
                lexstate.noaliases = ona;
                lexstate.nocorrect = onc;
                YYERRORV(oecused);
            }
        }
        lexstate.noaliases = ona;
        lexstate.nocorrect = onc;
        if (!sel)
            ec.ecbuf[np] = wordcode(n);
        // Whether a newline came right after the names: if so the parenthesized list is refused,
        // leaving only in or nothing.
        int posix_in = lexstate.isnewlin;
        while (lexstate.tok == LX_SEPER && lexstate.isnewlin)
            yylex();
        if (lexstate.tok == LX_WORD && !strcmp(lexstate.tokstr, "in")) {
            lexstate.incmdpos = 0;
            yylex();
            np = ecadd(0);
            n = par_wordlist();
            if (lexstate.tok != LX_SEPER)
                YYERRORV(oecused);
            ec.ecbuf[np] = wordcode(n);
            type = sel ? wordcode(SELECT_LIST) : wordcode(FOR_LIST);
        } else if (!posix_in && lexstate.tok == LX_LPAREN) {
            lexstate.incmdpos = 0;
            yylex();
            np = ecadd(0);
            n = par_nl_wordlist();
            if (lexstate.tok != LX_RPAREN)
                YYERRORV(oecused);
            ec.ecbuf[np] = wordcode(n);
            lexstate.incmdpos = 1;
            yylex();
            type = sel ? wordcode(SELECT_LIST) : wordcode(FOR_LIST);
        } else {
            // No list: the loop takes the positional parameters.
            type = sel ? wordcode(SELECT_PPARAM) : wordcode(FOR_PPARAM);
        }
    }
    lexstate.incmdpos = 1;
    while (lexstate.tok == LX_SEPER)
        yylex();
    par_loopbody(complex, oecused, csh, true);
    if (lexstate.tok == LX_ERROR)
        return;
    // p + skip + 1 is the first word after the loop.
    wordcode skip = wordcode(ec.ecused - 1 - p);
    ec.ecbuf[p] = sel ? build_select(type, skip) : build_for(type, skip);
}

// Emits the head word, patched last with the total skip, then the subject string, then per branch
// a branch word, its pattern string, its pattern slot number and its body; braces may replace in
// and esac.
void par_case(int *complex)
{
    int oecused = ec.ecused, p, pp;
    bool brflag;

    p = ecadd(0);
    lexstate.incmdpos = 0;
    yylex();
    if (lexstate.tok != LX_WORD)
        YYERRORV(oecused);
    ecstr(lexstate.tokstr);
    // The subject is followed by "in" or by a brace in command position.
    lexstate.incmdpos = 1;
    yylex();
    while (lexstate.tok == LX_SEPER)
        yylex();
    // Newlines may stand between the subject and in or the brace.
    if (!(lexstate.tok == LX_WORD && !strcmp(lexstate.tokstr, "in")) && lexstate.tok != LX_LBRACE)
        YYERRORV(oecused);
    brflag = lexstate.tok == LX_LBRACE;
    lexstate.incasepat = 1;
    lexstate.incmdpos = 0;
    yylex();

    for (;;) {
        while (lexstate.tok == LX_SEPER)
            yylex();
        if (lexstate.tok == LX_RBRACE && brflag)
            break;
        if (lexstate.tok == LX_ESAC && !brflag)
            break;
        // An opening parenthesis before a pattern is optional and dropped.
        if (lexstate.tok == LX_LPAREN)
            yylex();
        if (lexstate.tok != LX_WORD)
            YYERRORV(oecused);
        // Without braces, a pattern word esac also ends the case.
        if (!brflag && !strcmp(lexstate.tokstr, "esac"))
            break;
        char *str = dupstring(lexstate.tokstr);
        lexstate.incasepat = 0;
        lexstate.incmdpos = 1;
        wordcode type = CASE_OR;
        // Alternatives are joined into one string: after |, a bar token is appended and the next
        // word is added after it, so "a | b" becomes a, the bar token, b.
        for (;;) {
            yylex();
            if (lexstate.tok == LX_RPAREN) {
                lexstate.incasepat = 0;
                lexstate.incmdpos = 1;
                yylex();
                break;
            } else if (lexstate.tok == LX_BAR) {
                size_t sl = strlen(str);
                lexstate.incasepat = 1;
                lexstate.incmdpos = 0;
                char *str2 = static_cast<char *>(hcalloc(sl + 2));
                strcpy(str2, str);
                str2[sl] = char(TK_BAR);
                str = str2;
            } else {
                size_t sl = strlen(str);
                // A word not ending in a bar was followed by neither ) nor |: it is accepted only
                // as one parenthesized pattern such as "(a|b)", and the current token then already
                // starts the body.
                if (!sl || static_cast<unsigned char>(str[sl - 1]) != TK_BAR) {
                    // A whole pattern in parentheses: "(a|b)".
                    int pct = 0;
                    char *s;
                    for (s = str; *s; s++) {
                        unsigned char ch = static_cast<unsigned char>(*s);
                        if (ch == TK_LPAREN)
                            pct++;
                        if (!pct)
                            break;
                        if (pct == 1) {
                            if (ch == TK_BAR || ch == TK_LPAREN)
                                while (iblank(static_cast<unsigned char>(s[1])))
                                    chuck(s + 1);
                            if (ch == TK_BAR || ch == TK_RPAREN)
                                while (s > str && iblank(static_cast<unsigned char>(s[-1])) &&
                                       (s < str + 2 || static_cast<unsigned char>(s[-2]) != METACHAR))
                                    chuck(--s);
                        }
                        if (static_cast<unsigned char>(*s) == TK_RPAREN)
                            pct--;
                    }
                    // The scan must reach the end with parentheses balanced and the word
                    // non-empty.
                    if (*s || pct || s == str)
                        YYERRORV(oecused);
                    sl = strlen(str);
                    if (static_cast<unsigned char>(*str) != TK_LPAREN ||
                        static_cast<unsigned char>(str[sl - 1]) != TK_RPAREN)
                        YYERRORV(oecused);
                    str[sl - 1] = '\0';
                    chuck(str);
                    break;
                }
                if (lexstate.tok != LX_WORD)
                    YYERRORV(oecused);
                size_t tl = strlen(lexstate.tokstr);
                char *str2 = static_cast<char *>(hcalloc(sl + tl + 1));
                strcpy(str2, str);
                strcpy(str2 + sl, lexstate.tokstr);
                str = str2;
            }
        }
        // Each branch reserves one pattern slot, numbered within the current function body.
        pp = ecadd(0);
        ecstr(str);
        ecadd(wordcode(ec.ecnpats++));
        par_save_list(complex);
        if (lexstate.tok == LX_ERROR)
            YYERRORV(oecused);
        // type becomes CASE_AND when the body ends with ;&, and otherwise stays CASE_OR.
        if (lexstate.tok == LX_SEMIAMP)
            type = CASE_AND;
        ec.ecbuf[pp] = build_case(type, wordcode(ec.ecused - 1 - pp));
        // The last branch may omit its terminator before esac or the closing brace.
        if ((lexstate.tok == LX_ESAC && !brflag) || (lexstate.tok == LX_RBRACE && brflag))
            break;
        if (lexstate.tok != LX_DSEMI && lexstate.tok != LX_SEMIAMP)
            YYERRORV(oecused);
        lexstate.incasepat = 1;
        lexstate.incmdpos = 0;
        yylex();
    }
    lexstate.incmdpos = 1;
    yylex();
    // After the final token is read, the head word gets the skip over all branches.
    ec.ecbuf[p] = build_case(CASE_HEAD, wordcode(ec.ecused - 1 - p));
}

// Emits a head word, then an IF_IF or IF_ELIF word with condition and body per arm, and an IF_ELSE
// word with its body; each arm word skips its own arm, the head the whole statement.
void par_if(int *complex)
{
    int oecused = ec.ecused, xtok, p, pp;
    bool usebrace = false;

    p = ecadd(0);
    for (;;) {
        // Each pass pushes one control state; a pass that loops pops it first, and every break
        // leaves exactly one, popped right after the loop.
        xtok = lexstate.tok;
        // Report the token that cannot continue the statement, not the
        // one after it.
        if (xtok != LX_IF && xtok != LX_ELIF && xtok != LX_ELSE && xtok != LX_FI)
            YYERRORV(oecused);
        cmdpush(xtok == LX_IF ? CS_IF : CS_ELIF);
        yylex();
        // else and fi end the arms.
        if (xtok == LX_FI || xtok == LX_ELSE)
            break;
        while (lexstate.tok == LX_SEPER)
            yylex();
        if (!(xtok == LX_IF || xtok == LX_ELIF)) {
            cmdpop();
            YYERRORV(oecused);
        }
        pp = ecadd(0);
        wordcode type = xtok == LX_IF ? IF_IF : IF_ELIF;
        par_save_list(complex);
        lexstate.incmdpos = 1;
        while (lexstate.tok == LX_SEPER)
            yylex();
        int nc = xtok == LX_IF ? CS_IFTHEN : CS_ELIFTHEN;
        // Reset so an arm that breaks out, as the brace and short forms may, leaves no else part
        // to parse.
        xtok = LX_FI;
        if (lexstate.tok == LX_THEN) {
            usebrace = false;
            cmdpop();
            cmdpush(nc);
            yylex();
            par_save_list(complex);
            ec.ecbuf[pp] = build_if(type, wordcode(ec.ecused - 1 - pp));
            lexstate.incmdpos = 1;
            cmdpop();
        } else if (lexstate.tok == LX_LBRACE) {
            usebrace = true;
            cmdpop();
            cmdpush(nc);
            yylex();
            par_save_list(complex);
            if (lexstate.tok != LX_RBRACE) {
                cmdpop();
                YYERRORV(oecused);
            }
            ec.ecbuf[pp] = build_if(type, wordcode(ec.ecused - 1 - pp));
            yylex();
            lexstate.incmdpos = 1;
            // With braces, a separator after } ends the whole statement; otherwise elif or else
            // may follow.
            if (lexstate.tok == LX_SEPER)
                break;
            cmdpop();
        } else if (unset(SHORTLOOPS)) {
            cmdpop();
            YYERRORV(oecused);
        } else {
            // Short form: one command as the arm's body, and the statement ends there.
            cmdpop();
            cmdpush(nc);
            if (!par_save_list1(complex)) {
                cmdpop();
                YYERRORV(oecused);
            }
            ec.ecbuf[pp] = build_if(type, wordcode(ec.ecused - 1 - pp));
            lexstate.incmdpos = 1;
            break;
        }
        if (lexstate.tok == LX_ERROR) {
            YYERRORV(oecused);
        }
    }
    cmdpop();
    if (lexstate.tok == LX_ERROR)
        YYERRORV(oecused);
    if (xtok == LX_ELSE) {
        pp = ecadd(0);
        cmdpush(CS_ELSE);
        while (lexstate.tok == LX_SEPER)
            yylex();
        // The else part takes braces only if the arm before it did; otherwise it must end with fi.
        if (lexstate.tok == LX_LBRACE && usebrace) {
            yylex();
            par_save_list(complex);
            if (lexstate.tok != LX_RBRACE) {
                cmdpop();
                YYERRORV(oecused);
            }
        } else {
            par_save_list(complex);
            if (lexstate.tok != LX_FI) {
                cmdpop();
                YYERRORV(oecused);
            }
        }
        ec.ecbuf[pp] = build_if(IF_ELSE, wordcode(ec.ecused - 1 - pp));
        yylex();
        cmdpop();
    }
    ec.ecbuf[p] = build_if(IF_HEAD, wordcode(ec.ecused - 1 - p));
}

// Head word, condition list, body, the head skipping both; the body takes do, braces, or end with
// CSHJUNKIELOOPS, never the one-command form.
void par_while(int *complex)
{
    int oecused = ec.ecused, p;
    wordcode type = lexstate.tok == LX_UNTIL ? WHILE_UNTIL : WHILE_WHILE;

    p = ecadd(0);
    yylex();
    par_save_list(complex);
    if (lexstate.tok == LX_ERROR)
        YYERRORV(oecused);
    lexstate.incmdpos = 1;
    while (lexstate.tok == LX_SEPER)
        yylex();
    par_loopbody(complex, oecused, false, false);
    if (lexstate.tok == LX_ERROR)
        return;
    ec.ecbuf[p] = build_while(type, wordcode(ec.ecused - 1 - p));
}

// Head word, count string, body; the one-command body is allowed here.
void par_repeat(int *complex)
{
    int oecused = ec.ecused, p;

    p = ecadd(0);
    lexstate.incmdpos = 0;
    yylex();
    if (lexstate.tok != LX_WORD)
        YYERRORV(oecused);
    ecstr(lexstate.tokstr);
    // The count is followed by the body in command position.
    lexstate.incmdpos = 1;
    yylex();
    while (lexstate.tok == LX_SEPER)
        yylex();
    par_loopbody(complex, oecused, false, true);
    if (lexstate.tok == LX_ERROR)
        return;
    ec.ecbuf[p] = code_build(CODE_REPEAT, wordcode(ec.ecused - 1 - p));
}

// Handles both ( list ) and { list }, choosing CODE_SUBSH or CODE_CURSH by the opening token; an
// end word always follows the list.
void par_subsh(int *complex)
{
    int oecused = ec.ecused, otok = lexstate.tok, p;

    p = ecadd(0);
    yylex();
    par_list(complex);
    ecadd(code_build(CODE_END, 0));
    if (lexstate.tok != (otok == LX_LPAREN ? LX_RPAREN : LX_RBRACE))
        YYERRORV(oecused);
    ec.ecbuf[p] = code_build(otok == LX_LPAREN ? CODE_SUBSH : CODE_CURSH, wordcode(ec.ecused - 1 - p));
    lexstate.incmdpos = 1;
    yylex();
}

// Redirections after a function's braced body belong to each call: the
// body, whose list starts at start, becomes { body } with them.
static void par_bodyredirs(int start)
{
    // Leaves the body as it is when no redirection follows.
    if (!isredirop(lexstate.tok))
        return;
    ecadd(code_build(CODE_END, 0));
    // Four words open at start: list, sublist, pipe, and the CURSH word at start + 3, which each
    // par_redir pushes forward by three as it inserts before it, so r ends on it.
    ecispace(start, 4);
    ec.ecbuf[start + 2] = build_pipe(PIPE_END, 0);
    int r = start + 3;
    while (isredirop(lexstate.tok))
        par_redir(&r);
    ec.ecbuf[r] = code_build(CODE_CURSH, wordcode(ec.ecused - 1 - r));
    // Both are given complex, so set_list_code keeps the sublist word and set_sublist_code keeps
    // the pipe word whole.
    set_sublist_code(start + 1, SUBLIST_END, 0, ec.ecused - 1 - (start + 1), 1);
    set_list_code(start, Z_SYNC | Z_END, 1);
}

// The string region and pattern slots of a function body being parsed.
struct FuncBody {
    // Outer state held while a body is parsed: the line count before the definition, the pattern
    // count, the offset where the body's region starts, and the enclosing region's start.
    long oldlineno;
    int onp, so, oecssub;
};

// Starts a new region: the counter bump stops string sharing with outside, ecssub makes the body's
// offsets start at 0, and its pattern slots are numbered from 0.
FuncBody startfuncbody()
{
    FuncBody fb{lineno, ec.ecnpats, ec.ecsoffs, ec.ecssub};
    ec.ecnfunc++;
    ec.ecssub = ec.ecsoffs;
    ec.ecnpats = 0;
    return fb;
}

// Restores the outer lines, patterns and region start; the counter and ecsoffs stay as the body
// left them.
void abortfuncbody(const FuncBody &fb)
{
    // The body was lexed with lineno starting at 0, so adding the saved value continues the outer
    // count past the body's lines.
    lineno += fb.oldlineno;
    ec.ecnpats = fb.onp;
    ec.ecssub = fb.oecssub;
}

// Fill in the region words at q (offset, length, pattern count).
void endfuncbody(const FuncBody &fb, int q)
{
    ecadd(code_build(CODE_END, 0));
    // An outer region starting at 0 with a body whose strings run from 40 to 70 gives 40 here and
    // 30 in the next word.
    ec.ecbuf[q] = wordcode(fb.so - fb.oecssub);
    ec.ecbuf[q + 1] = wordcode(ec.ecsoffs - fb.so);
    ec.ecbuf[q + 2] = wordcode(ec.ecnpats);
    lineno += fb.oldlineno;
    ec.ecnpats = fb.onp;
    ec.ecssub = fb.oecssub;
    // The counter only grows, so strings encoded after the body are never shared with those before
    // it or inside it.
    ec.ecnfunc++;
}

// The function keyword form: definition word, name count, names, three region words, then the body
// in braces or, with SHORTLOOPS, one list.
void par_funcdef()
{
    int oecused = ec.ecused, num = 0, p, c = 0;
    long oldlineno = lineno;

    lineno = 0;
    lexstate.nocorrect = 1;
    lexstate.incmdpos = 0;
    yylex();

    p = ecadd(0);
    ecadd(0);
    lexstate.incmdpos = 1;
    while (lexstate.tok == LX_WORD) {
        // A word made only of a brace token is taken as the body's opening brace.
        if (static_cast<unsigned char>(*lexstate.tokstr) == TK_LBRACE && !lexstate.tokstr[1]) {
            lexstate.tok = LX_LBRACE;
            break;
        }
        ecstr(lexstate.tokstr);
        num++;
        yylex();
    }
    // q holds the region offset, its length and the body's pattern count, written by endfuncbody.
    int q = ecadd(0);
    ecadd(0);
    ecadd(0);
    lexstate.nocorrect = 0;
    if (lexstate.tok == LX_EMPTYPARENS)
        yylex();
    while (lexstate.tok == LX_SEPER)
        yylex();
    FuncBody fb = startfuncbody();
    fb.oldlineno = oldlineno;
    // Where par_bodyredirs wraps the body if redirections follow the closing brace.
    int bodystart = ec.ecused;
    if (lexstate.tok == LX_LBRACE) {
        yylex();
        par_list(&c);
        if (lexstate.tok != LX_RBRACE) {
            abortfuncbody(fb);
            YYERRORV(oecused);
        }
        yylex();
        par_bodyredirs(bodystart);
    } else if (unset(SHORTLOOPS)) {
        abortfuncbody(fb);
        YYERRORV(oecused);
    } else {
        if (!par_list1(&c) || lexstate.tok == LX_ERROR) {
            abortfuncbody(fb);
            YYERRORV(oecused);
        }
    }
    endfuncbody(fb, q);
    ec.ecbuf[p + 1] = wordcode(num);
    setfuncdef(p);
}

// Emits a TIMED word and a sublist word for the timed pipeline; when nothing follows time the
// sublist word is dropped and the word says TIMED_EMPTY.
void par_time()
{
    int p, f, c = 0;
    yylex();
    p = ecadd(0);
    ecadd(0);
    if ((f = par_sublist2(&c)) < 0) {
        ec.ecused--;
        ec.ecbuf[p] = code_build(CODE_TIMED, TIMED_EMPTY);
    } else {
        // Timing needs a job, so the timed part always keeps its pipeline.
        ec.ecbuf[p] = code_build(CODE_TIMED, TIMED_PIPE);
        // The skip runs from the sublist word at p + 1 to the last word: ecused - 1 - (p + 1).
        set_sublist_code(p + 1, SUBLIST_END, f, ec.ecused - 2 - p, 1);
    }
}

// The condition is parsed with incond set and must be closed by ]].
void par_dinbrack()
{
    int oecused = ec.ecused;
    lexstate.incond = 1;
    lexstate.incmdpos = 0;
    yylex();
    par_cond();
    if (lexstate.tok != LX_DRBRACK)
        YYERRORV(oecused);
    lexstate.incond = 0;
    lexstate.incmdpos = 1;
    yylex();
}

// Parses one command with its redirections, returning 0 when none starts here or nesting is too
// deep; every redirection is inserted at r, ahead of the command's main word.
int par_cmd(int *complex)
{
    NestGuard ng;
    if (!ng.ok)
        return 0;
    // r starts at the current end and advances by three per redirection read here.
    int r = ec.ecused, nr = 0;

    if (isredirop(lexstate.tok)) {
        *complex = 1;
        while (isredirop(lexstate.tok)) {
            nr++;
            par_redir(&r);
        }
    }
    switch (lexstate.tok) {
    case LX_FOR:
        cmdpush(CS_FOR);
        par_for(complex);
        cmdpop();
        break;
    case LX_FOREACH:
        cmdpush(CS_FOREACH);
        par_for(complex);
        cmdpop();
        break;
    case LX_SELECT:
        *complex = 1;
        cmdpush(CS_SELECT);
        par_for(complex);
        cmdpop();
        break;
    case LX_CASE:
        cmdpush(CS_CASE);
        par_case(complex);
        cmdpop();
        break;
    case LX_IF:
        par_if(complex);
        break;
    case LX_WHILE:
        cmdpush(CS_WHILE);
        par_while(complex);
        cmdpop();
        break;
    case LX_UNTIL:
        cmdpush(CS_UNTIL);
        par_while(complex);
        cmdpop();
        break;
    case LX_REPEAT:
        cmdpush(CS_REPEAT);
        par_repeat(complex);
        cmdpop();
        break;
    case LX_LPAREN:
        *complex = 1;
        cmdpush(CS_SUBSH);
        par_subsh(complex);
        cmdpop();
        break;
    case LX_LBRACE:
        cmdpush(CS_CURSH);
        par_subsh(complex);
        cmdpop();
        break;
    case LX_FUNCTION:
        cmdpush(CS_FUNCDEF);
        par_funcdef();
        cmdpop();
        break;
    case LX_DLBRACK:
        cmdpush(CS_COND);
        par_dinbrack();
        cmdpop();
        break;
    case LX_DLPAREN:
        // (( ... )) is one token: an arithmetic word and the expression string.
        ecadd(code_build(CODE_ARITH, 0));
        ecstr(lexstate.tokstr);
        yylex();
        break;
    case LX_TIME:
        if (!inpartime) {
            *complex = 1;
            inpartime = 1;
            par_time();
            inpartime = 0;
            break;
        }
        // Inside a timed pipeline, time is parsed as an ordinary command word.
        lexstate.tok = LX_WORD;
        [[fallthrough]];
    default: {
        int sr = par_simple(complex, nr);
        // par_simple returns 0 when it found nothing, otherwise one more than the redirections it
        // read; leading redirections alone still make a command.
        if (!sr) {
            if (!nr)
                return 0;
        } else if (sr > 1) {
            *complex = 1;
            r += 3 * (sr - 1);  // three words per redirection read inside
        }
        break;
    }
    }
    if (lexstate.tok == LX_ERROR)
        return 1;
    // Redirections after a compound command also go at r, before its main word.
    if (isredirop(lexstate.tok)) {
        *complex = 1;
        while (isredirop(lexstate.tok))
            par_redir(&r);
    }
    // The next command starts in command position, with case-pattern and condition modes off.
    lexstate.incmdpos = 1;
    lexstate.incasepat = 0;
    lexstate.incond = 0;
    return 1;
}

// name=(...) among typeset's arguments, the current token being the name:
// the marked words (see TSM_OPEN), their number returned; tok is left on
// what ended the elements.
static int par_typesetarray()
{
    // For "local a=(x y)" the words are the open marker with a, then x and y, then the close
    // marker, and 4 is returned: the count includes both markers.
    size_t nl = strlen(lexstate.tokstr);
    char *w = static_cast<char *>(qhalloc(nl + 3));
    w[0] = char(METACHAR);
    w[1] = char(TSM_OPEN);
    memcpy(w + 2, lexstate.tokstr, nl + 1);
    ecstr(w);
    int n = 1;
    lexstate.intypeset = 0;
    cmdpush(CS_ARRAY);
    yylex();
    while (lexstate.tok == LX_SEPER && lexstate.isnewlin)
        yylex();
    while (lexstate.tok == LX_WORD) {
        char *t = lexstate.tokstr;
        // [key]=value: the brackets are plain text, not a pattern.
        if (static_cast<unsigned char>(*t) == TK_LBRACK || *t == '[') {
            // For "[k]=v" skipparens leaves e on the '=', e - t being 3, so after the two marker
            // bytes the copy gets a plain '[' at 2, ']' at 4 and '=' at 5.
            char *e = t;
            skipparens(*t, static_cast<unsigned char>(*t) == TK_LBRACK ? char(TK_RBRACK) : ']', &e);
            if (e > t + 1 && (*e == '=' || static_cast<unsigned char>(*e) == TK_EQUALS)) {
                size_t tl = strlen(t);
                char *k = static_cast<char *>(qhalloc(tl + 3));
                k[0] = char(METACHAR);
                k[1] = char(TSM_KEY);
                memcpy(k + 2, t, tl + 1);
                k[2] = '[';
                k[2 + (e - t) - 1] = ']';
                k[2 + (e - t)] = '=';
                t = k;
            }
        }
        ecstr(t);
        n++;
        yylex();
        while (lexstate.tok == LX_SEPER && lexstate.isnewlin)
            yylex();
    }
    cmdpop();
    lexstate.intypeset = 1;
    static const char close[] = {char(METACHAR), char(TSM_CLOSE), '\0'};
    ecstr(dupstring(close));
    return n + 1;
}

// Parses the assignment prefix, then the command words, with redirections among them; name ()
// turns the words read so far into function names and parses a body.
int par_simple(int *complex, int nr)
{
    int oecused = ec.ecused, isnull = 1, r, argc = 0, p, isfunc = 0, sr = 0;
    // c starts as the caller's flag and is raised by nocorrect and redirections; a function
    // definition sets complex back to it.
    int c = *complex;

    r = ec.ecused;
    for (;;) {
        if (lexstate.tok == LX_NOCORRECT) {
            *complex = c = 1;
            lexstate.nocorrect = 1;
        } else if (lexstate.tok == LX_ASSIGN) {
            char *name = lexstate.tokstr, *s = lexstate.tokstr, *str;
            int add = 0;
            // Finds where the name ends: at =, at +=, or at a subscript token that skipparens
            // steps over, so "a[i]+=x" splits into the name "a[i]" and the value "x" with the add
            // flag.
            while (*s && *s != '=' && static_cast<unsigned char>(*s) != TK_LBRACK && !(*s == '+' && s[1] == '='))
                s++;
            if (static_cast<unsigned char>(*s) == TK_LBRACK)
                skipparens(char(TK_LBRACK), char(TK_RBRACK), &s);
            if (*s == '+') {
                add = 1;
                *s++ = '\0';
            }
            if (*s == '=')
                *s++ = '\0';
            str = s;
            // A scalar assignment is three words: the assign word with the add flag, the name, the
            // value.
            ecadd(build_assign(ASSIGN_SCALAR, wordcode(add), 0));
            ecstr(name);
            ecstr(str);
            isnull = 0;
        } else if (lexstate.tok == LX_ARRAYASSIGN) {
            int oldcmdpos = lexstate.incmdpos, n, add = 0;
            size_t nl = strlen(lexstate.tokstr);
            // A trailing + in the token text marks name+=(...) and is cut off the name.
            if (nl && lexstate.tokstr[nl - 1] == '+') {
                lexstate.tokstr[nl - 1] = '\0';
                add = 1;
            }
            p = ecadd(0);
            lexstate.incmdpos = 0;
            ecstr(lexstate.tokstr);
            cmdpush(CS_ARRAY);
            yylex();
            n = par_nl_wordlist();
            // The element count is known only after the list, so the reserved word is filled now.
            ec.ecbuf[p] = build_assign(ASSIGN_ARRAY, wordcode(add), wordcode(n));
            cmdpop();
            if (lexstate.tok != LX_RPAREN)
                YYERROR(oecused);
            lexstate.incmdpos = oldcmdpos;
            isnull = 0;
        } else if (isredirop(lexstate.tok) && argc == 0 && !isnull) {
            // A redirection between assignments: the assignments go on
            // after it (the redirection reads its own word and the next).
            *complex = c = 1;
            par_redir(&r);
            if (lexstate.tok == LX_ERROR)
                return 0;
            sr++;
            continue;
        } else {
            break;
        }
        yylex();
    }
    // An & or &| where the command words would start is refused.
    if (lexstate.tok == LX_AMP || lexstate.tok == LX_AMPBAR)
        YYERROR(oecused);

    // Later redirections are inserted before this word and move it, so p is kept pointing at it.
    p = ecadd(code_build(CODE_SIMPLE, 0));
    // The typeset family takes name=(...) arguments as array literals;
    // builtin and command may come before its name.
    int otypeset = lexstate.intypeset, tsstate = 1;
    // intypeset is cleared for the command's own words and set only once a typeset-family name is
    // found; the outer value is put back at the end.
    lexstate.intypeset = 0;
    for (;;) {
        if (lexstate.tok == LX_WORD) {
            *complex = 1;
            lexstate.incmdpos = 0;
            ecstr(lexstate.tokstr);
            // tsstate 1 means still looking: builtin or command keep it at 1, any other word fixes
            // it at 0 or 2.
            if (tsstate == 1) {
                tsstate = typesetword(lexstate.tokstr);
                lexstate.intypeset = tsstate == 2;
            }
            argc++;
            yylex();
        } else if (lexstate.tok == LX_ARRAYASSIGN && lexstate.intypeset) {
            *complex = 1;
            // The array literal adds all its words, markers included, to argc.
            argc += par_typesetarray();
            if (lexstate.tok != LX_RPAREN) {
                lexstate.intypeset = otypeset;
                YYERROR(oecused);
            }
            yylex();
        } else if (isredirop(lexstate.tok)) {
            *complex = c = 1;
            par_redir(&r);
            if (lexstate.tok == LX_ERROR)
                return 0;
            // Each redirection inserts three words at r, before the command word.
            p += 3;
            sr++;
        } else if (lexstate.tok == LX_EMPTYPARENS) {
            *complex = c;
            long oldlineno = lineno;
            lineno = 0;
            lexstate.incmdpos = 1;
            cmdpush(CS_FUNCDEF);
            yylex();
            while (lexstate.tok == LX_SEPER)
                yylex();
            // The command word becomes the definition word: the name count goes in at p + 1, with
            // the names after it.
            ecispace(p + 1, 1);
            ec.ecbuf[p + 1] = wordcode(argc);
            // Region words as in par_funcdef, then the body.
            int q = ecadd(0);
            ecadd(0);
            ecadd(0);
            FuncBody fb = startfuncbody();
            fb.oldlineno = oldlineno;
            int bodystart = ec.ecused;
            if (lexstate.tok == LX_LBRACE) {
                int cc = 0;
                yylex();
                par_list(&cc);
                if (lexstate.tok != LX_RBRACE) {
                    cmdpop();
                    abortfuncbody(fb);
                    YYERROR(oecused);
                }
                yylex();
                par_bodyredirs(bodystart);
            } else {
                int cc = 0;
                // A body without braces is one command, so its list, sublist and pipe words are
                // built by hand around par_cmd's words.
                int ll = ecadd(0);
                int sl = ecadd(0);
                ecadd(build_pipe(PIPE_END, 0));
                if (!par_cmd(&cc) || lexstate.tok == LX_ERROR) {
                    cmdpop();
                    abortfuncbody(fb);
                    YYERROR(oecused);
                }
                set_sublist_code(sl, SUBLIST_END, 0, ec.ecused - 1 - sl, cc);
                set_list_code(ll, Z_SYNC | Z_END, cc);
            }
            cmdpop();
            endfuncbody(fb, q);
            setfuncdef(p);
            isfunc = 1;
            isnull = 0;
            break;
        } else {
            break;
        }
        isnull = 0;
    }
    lexstate.intypeset = otypeset;
    // Nothing parsed and no redirections anywhere: the simple word is dropped and the caller sees
    // no command.
    if (isnull && !(sr + nr)) {
        ec.ecused = p;
        return 0;
    }
    lexstate.incmdpos = 1;
    if (!isfunc)
        ec.ecbuf[p] = code_build(CODE_SIMPLE, wordcode(argc));
    // A definition keeps the word setfuncdef wrote; any other command records its word count.
    return sr + 1;
}

// Maps each redirection token, in order from LX_GT, to its redirection type; the assertion checks
// only the count.
constexpr int redirtab[] = {
    RT_WRITE,      RT_WRITE_FORCE,    RT_APPEND,       RT_APPEND_FORCE,    RT_READ,
    RT_READWRITE,  RT_HEREDOC,        RT_HEREDOC_TABS, RT_DUP_IN,          RT_DUP_OUT,
    RT_ERRWRITE,   RT_ERRWRITE_FORCE, RT_ERRAPPEND,    RT_ERRAPPEND_FORCE, RT_HERESTRING,
};
static_assert(sizeof(redirtab) / sizeof(redirtab[0]) == LX_TLT - LX_GT + 1);

// Reads one redirection and its target and inserts three words at *rp: type, descriptor, target
// string, leaving *rp past them; a here-document also gets a record so its text can be filled in
// later.
void par_redir(int *rp)
{
    int r = *rp, type, fd1, oldcmdpos, oldnc;
    char *name;

    oldcmdpos = lexstate.incmdpos;
    lexstate.incmdpos = 0;
    oldnc = lexstate.nocorrect;
    // nocorrect is raised for the target except after < and <>, and restored once the target is
    // read.
    if (lexstate.tok != LX_LT && lexstate.tok != LX_LTGT)
        lexstate.nocorrect = 1;
    type = redirtab[lexstate.tok - LX_GT];
    // With no explicit descriptor, reading types use 0 and all others 1.
    fd1 = lexstate.tokfd == -1 ? (rt_isread(type) ? 0 : 1) : lexstate.tokfd;
    yylex();
    // An LX_ASSIGN token is accepted as a target as well as a plain word.
    if (lexstate.tok != LX_WORD && lexstate.tok != LX_ASSIGN)
        YYERRORV(ec.ecused);
    lexstate.incmdpos = oldcmdpos;
    lexstate.nocorrect = oldnc;
    name = lexstate.tokstr;
    unsigned char t0 = static_cast<unsigned char>(name[0]), t1 = static_cast<unsigned char>(name[1]);
    switch (type) {
    case RT_HEREDOC:
    case RT_HEREDOC_TABS: {
        ecispace(r, 3);
        *rp = r + 3;
        ec.ecbuf[r] = code_build(CODE_REDIR, wordcode(type));
        ec.ecbuf[r + 1] = wordcode(fd1);
        ecsetstr(r + 2, "");
        HereDoc **hd;
        // Records are appended in source order, each holding its redirection word index, its
        // terminator word and the function counter.
        for (hd = &lexstate.hdocs; *hd; hd = &(*hd)->next) {
        }
        *hd = qnew<HereDoc>();
        (*hd)->next = nullptr;
        (*hd)->type = type;
        (*hd)->pc = r;
        (*hd)->str = lexstate.tokstr;
        (*hd)->nfunc = ec.ecnfunc;
        yylex();
        return;
    }
    case RT_WRITE:
    case RT_WRITE_FORCE:
        // A target starting with the token pair >( becomes a process substitution for output; <(
        // after > is refused.
        if (t0 == TK_RANGLE && t1 == TK_LPAREN)
            type = RT_PROC_OUT;
        else if (t0 == TK_LANGLE && t1 == TK_LPAREN)
            YYERRORV(ec.ecused);
        break;
    case RT_READ:
        if (t0 == TK_LANGLE && t1 == TK_LPAREN)
            type = RT_PROC_IN;
        else if (t0 == TK_RANGLE && t1 == TK_LPAREN)
            YYERRORV(ec.ecused);
        break;
    case RT_READWRITE:
        // <> takes either kind of process substitution.
        if ((t0 == TK_LANGLE || t0 == TK_RANGLE) && t1 == TK_LPAREN)
            type = t0 == TK_LANGLE ? RT_PROC_IN : RT_PROC_OUT;
        break;
    case RT_HERESTRING:
        // The here-string text is copied before it is changed in place.
        name = dupstring(name);
        // Quotes go, as in a here-document's body; the text of $'...'
        // needs them to be decoded, so it is decoded first.
        for (char *q = name; *q;) {
            if (static_cast<unsigned char>(*q) == TK_DOLLAR && static_cast<unsigned char>(q[1]) == TK_SQUOTE) {
                int len;
                getkeystring(q, &len, GETKEY_DOLLAR_QUOTE, nullptr);
                q += len;
            } else {
                q += static_cast<unsigned char>(*q) == METACHAR && q[1] ? 2 : 1;
            }
        }
        remnulargs(name);
        break;
    default:
        break;
    }
    yylex();
    ecispace(r, 3);
    *rp = r + 3;
    ec.ecbuf[r] = code_build(CODE_REDIR, wordcode(type));
    ec.ecbuf[r + 1] = wordcode(fd1);
    ecsetstr(r + 2, name);
}

// ---- conditions ----

int get_cond_num(const char *tst)
{
    // Index of a binary operator name without its dash; par_cond_triple adds it to COND_NT, so the
    // codes are taken in this list's order.
    static const char *const condstrs[] = {"nt", "ot", "ef", "eq", "ne", "lt", "gt", "le", "ge", nullptr};
    for (int t0 = 0; condstrs[t0]; t0++)
        if (!strcmp(condstrs[t0], tst))
            return t0;
    return -1;
}

// Reports a condition error, sets the error token and returns 0 so callers can return its result.
int conderror(const char *fmt, const char *s)
{
    qwarn(fmt, s, 0);
    herrflush();
    if (noerrs != 2)
        seterror();
    lexstate.tok = LX_ERROR;
    return 0;
}

// True only for exactly two characters: a dash and a letter listed in COND_UNARY_LETTERS.
bool isunarytest(const char *a)
{
    return a[0] == '-' && a[1] && !a[2] && strchr(COND_UNARY_LETTERS, a[1]);
}

// The operator word =~ as the lexer leaves it: either character may be a
// token.
bool isregexop(const char *b)
{
    // b[1] is read only when b[0] is non-zero, so an empty word is not read past; b[2] only once
    // the first two matched.
    unsigned char b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[0] ? b[1] : 0);
    return (b0 == TK_EQUALS || b0 == '=') && (b1 == TK_TILDE || b1 == '~') && !b[2];
}

// Two words: a unary test whose letter becomes the condition code, else a module condition with
// the operator and one argument; a first word without a leading dash is an error.
int par_cond_double(const char *a, const char *b)
{
    if (a[0] != '-' || !a[1])
        return conderror("parse error: condition expected: %s", a);
    if (isunarytest(a)) {
        ecadd(build_cond(wordcode(static_cast<unsigned char>(a[1])), 0));
        ecstr(b);
    } else {
        ecadd(build_cond(COND_MOD, 1));
        ecstr(a);
        ecstr(b);
    }
    return 1;
}

// Three words with the operator in the middle; = and != also take a pattern slot for their right
// side.
int par_cond_triple(const char *a, const char *b, const char *c)
{
    unsigned char b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    int t0;
    // = and == are the same test.
    if ((b0 == TK_EQUALS || b0 == '=') && (!b1 || ((b1 == TK_EQUALS || b1 == '=') && !b[2]))) {
        ecadd(build_cond(COND_STREQ, 0));
        ecstr(a);
        ecstr(c);
        ecadd(wordcode(ec.ecnpats++));
    } else if (!condtesting && isregexop(b)) {
        // =~ is a regex match only outside test mode.
        ecadd(build_cond(COND_REGEX, 0));
        ecstr(a);
        ecstr(c);
    } else if (condtesting && (b0 == '<' || b0 == '>') && !b1) {
        // test and [ get < and > as plain arguments.
        ecadd(build_cond(b0 == '<' ? COND_STRLT : COND_STRGTR, 0));
        ecstr(a);
        ecstr(c);
    } else if (b0 == '!' && (b1 == TK_EQUALS || b1 == '=') && !b[2]) {
        ecadd(build_cond(COND_STRNEQ, 0));
        ecstr(a);
        ecstr(c);
        ecadd(wordcode(ec.ecnpats++));
    } else if (b0 == '-') {
        if ((t0 = get_cond_num(b + 1)) > -1) {
            ecadd(build_cond(wordcode(t0 + COND_NT), 0));
            ecstr(a);
            ecstr(c);
        } else {
            // An unknown -op between operands becomes an infix module condition, the operator
            // written first.
            ecadd(build_cond(COND_MODI, 0));
            ecstr(b);
            ecstr(a);
            ecstr(c);
        }
    } else if (a[0] == '-' && a[1]) {
        // Otherwise a first word starting with a dash is a prefix module condition with two
        // arguments.
        ecadd(build_cond(COND_MOD, 2));
        ecstr(a);
        ecstr(b);
        ecstr(c);
    } else {
        return conderror("condition expected: %s", b);
    }
    return 1;
}

// Prefix module condition with the operator and every list word, their count in the condition
// word.
int par_cond_multi(const char *a, LinkList *l)
{
    if (a[0] != '-' || !a[1])
        return conderror("condition expected: %s", a);
    ecadd(build_cond(COND_MOD, wordcode(countlinknodes(l))));
    ecstr(a);
    for (LinkNode *n = firstnode(l); n; incnode(n))
        ecstr(static_cast<char *>(getdata(n)));
    return 1;
}

// Parses one term: test-mode shortcuts, ! prefixes, a parenthesized condition, or one, two, three
// or more words, with < and > tokens as string comparisons.
int par_cond_2()
{
    char *s1, *s2, *s3;
    bool dble = false;

    // In test mode an empty token, or a word with no argument after it, is tested as a non-empty
    // string; a binary operator as the next argument makes three words whatever they hold.
    if (condtesting && testargs) {
        if (lexstate.tok == LX_NULL)
            return par_cond_double("-n", "");
        if (!*testargs) {
            s1 = lexstate.tokstr;
            condlex();
            return par_cond_double("-n", s1);
        }
        if (testargs[1]) {
            if (!strcmp(*testargs, "=") || !strcmp(*testargs, "==") || !strcmp(*testargs, "!=") ||
                !strcmp(*testargs, "<") || !strcmp(*testargs, ">") ||
                (**testargs == '-' && get_cond_num(*testargs + 1) >= 0)) {
                s1 = lexstate.tokstr;
                condlex();
                s2 = lexstate.tokstr;
                condlex();
                s3 = lexstate.tokstr;
                condlex();
                return par_cond_triple(s1, s2, s3);
            }
        }
    }
    // Each ! adds a COND_NOT word before the term it negates.
    while (lexstate.tok == LX_BANG) {
        condlex();
        ecadd(build_cond(COND_NOT, 0));
    }
    if (lexstate.tok == LX_LPAREN) {
        // Parentheses recurse through par_cond, so they count toward the nesting bound like
        // commands.
        NestGuard ng;
        if (!ng.ok)
            return 0;
        condlex();
        while (lexstate.tok == LX_SEPER)
            condlex();
        int r = par_cond();
        while (lexstate.tok == LX_SEPER)
            condlex();
        if (lexstate.tok != LX_RPAREN)
            YYERROR(ec.ecused);
        condlex();
        return r;
    }
    if (lexstate.tok != LX_WORD) {
        if (lexstate.tok && lexstate.tok != LX_ERROR && condtesting) {
            s1 = lexstate.tokstr;
            condlex();
            return par_cond_double("-n", s1 ? s1 : "");
        }
        YYERROR(ec.ecused);
    }
    s1 = lexstate.tokstr;
    if (condtesting)
        dble = isunarytest(s1);
    condlex();
    // < and > arriving as redirection tokens are read as string comparisons.
    if (lexstate.tok == LX_LT || lexstate.tok == LX_GT) {
        int xtok = lexstate.tok;
        condlex();
        if (lexstate.tok != LX_WORD)
            YYERROR(ec.ecused);
        s3 = lexstate.tokstr;
        condlex();
        ecadd(build_cond(xtok == LX_LT ? COND_STRLT : COND_STRGTR, 0));
        ecstr(s1);
        ecstr(s3);
        return 1;
    }
    if (lexstate.tok != LX_WORD) {
        if (lexstate.tok == LX_ERROR)
            YYERROR(ec.ecused);
        // A lone word tests for a non-empty string.
        if (dble && !strcmp(s1, "-t"))
            return par_cond_double(s1, "1");
        return par_cond_double("-n", s1);
    }
    s2 = lexstate.tokstr;
    // The operator word is read with incond raised, and with inregex when it is =~, so the lexer
    // reads the right-hand word in that mode.
    lexstate.incond++;
    lexstate.inregex = !condtesting && isregexop(s2);
    condlex();
    lexstate.inregex = 0;
    lexstate.incond--;
    // A unary test in test mode takes only its operand, even when more words follow.
    if (lexstate.tok == LX_WORD && !dble) {
        s3 = lexstate.tokstr;
        condlex();
        if (lexstate.tok == LX_WORD) {
            LinkList *l = newlinklist();
            addlinknode(l, s2);
            addlinknode(l, s3);
            while (lexstate.tok == LX_WORD) {
                addlinknode(l, lexstate.tokstr);
                condlex();
            }
            return par_cond_multi(s1, l);
        }
        return par_cond_triple(s1, s2, s3);
    }
    return par_cond_double(s1, s2);
}

// A chain of terms joined by op ("&&" or "||"); each operator heads the
// rest of the chain with a cond of the given type.  The chain is walked in
// a loop so that long conditions do not deepen the parser's stack.
int par_cond_chain(int (*term)(), int op, int type)
{
    int r = 1;
    // The first 64 head indices stay on the stack; later ones go into a list.
    int heads[64], nheads = 0;
    LinkList *more = nullptr;
    for (;;) {
        int p = ec.ecused;
        r = term();
        if (lexstate.tok == LX_ERROR)
            return 0;
        while (lexstate.tok == LX_SEPER)
            condlex();
        if (lexstate.tok != op)
            break;
        condlex();
        while (lexstate.tok == LX_SEPER)
            condlex();
        // A head word goes in front of the term just parsed, and later terms lie past it, so
        // recorded indices stay valid; for "a && b && c" with two words per term, heads land at 0
        // and 3, skips are 7 and 4, nesting to the right.
        ecispace(p, 1);
        if (nheads < 64) {
            heads[nheads++] = p;
        } else {
            if (!more)
                more = newlinklist();
            // The index is stored in the list node's data pointer as an integer.
            addlinknode(more, reinterpret_cast<void *>(intptr_t(p)));
        }
        r = 1;
    }
    // Every head lies before the words that follow it, so the offsets are
    // final once the whole chain is in place.
    if (more)
        for (LinkNode *n = firstnode(more); n; n = nextnode(n)) {
            int p = int(reinterpret_cast<intptr_t>(getdata(n)));
            ec.ecbuf[p] = build_cond(type, wordcode(ec.ecused - 1 - p));
        }
    // Every head skips to the end of the chain, ecused being final now.
    while (nheads--)
        ec.ecbuf[heads[nheads]] = build_cond(type, wordcode(ec.ecused - 1 - heads[nheads]));
    return r;
}

// && chains of terms; par_cond joins these by ||, so && binds tighter.
int par_cond_1() { return par_cond_chain(par_cond_2, LX_ANDAND, COND_AND); }

int par_cond() { return par_cond_chain(par_cond_1, LX_OROR, COND_OR); }

}  // namespace

// Fills in a here-document once its text is known: rewrites the type at pc and the string at pc +
// 2, leaving the descriptor word alone.
void setheredoc(int pc, int type, char *str)
{
    ec.ecbuf[pc] = code_build(CODE_REDIR, wordcode(type));
    ecsetstr(pc + 2, str);
}

// Reads one event, the lists up to a newline; the first token is read before the state is reset.
Eprog *parse_event()
{
    lexstate.tok = LX_EOF;
    lexstate.incmdpos = 1;
    lexstate.aliasspaceflag = 0;
    yylex();
    init_parse();
    if (!par_event()) {
        clear_hdocs();
        return nullptr;
    }
    return bld_eprog();
}

// Parses the whole input as one list; any token left before end of input is a parse error.
Eprog *parse_list()
{
    int c = 0;
    lexstate.tok = LX_EOF;
    lexstate.incmdpos = 1;
    lexstate.aliasspaceflag = 0;
    yylex();
    init_parse();
    par_list(&c);
    if (lexstate.tok != LX_EOF) {
        clear_hdocs();
        lexstate.tok = LX_ERROR;
        yyerror(0);
        return nullptr;
    }
    return bld_eprog();
}

// Reads no first token itself: the current token must already start the condition.
Eprog *parse_cond()
{
    init_parse();
    if (!par_cond() || lexstate.tok == LX_ERROR) {
        clear_hdocs();
        return nullptr;
    }
    return bld_eprog();
}

// Parses s as a list; ln above 0 sets the starting line and counts lines, otherwise lineno is -1,
// which line words store as 0.
Eprog *parse_string(char *s, int ln)
{
    long oldlineno = lineno;
    LexGuard lg;
    inpush(s, ln > 0 ? SEG_COUNTLINES : 0, nullptr);
    strinbeg(0);
    lineno = ln > 0 ? ln : -1;
    Eprog *p = parse_list();
    lineno = oldlineno;
    // A parse error sets lastval to 1 if it was 0.
    if (lexstate.tok == LX_ERROR && !lastval)
        lastval = 1;
    strinend();
    inpop();
    return p;
}
