// The metafied encoding, the character class table, tokenizing and
// untokenizing, and the printable forms of strings for listings.
#include "core/core.h"

#include <bit>
#include <cctype>
#include <cstring>

const char qtokens[] = "#$^*()$=|{}[]`<>?~`,'\"\\";
// One character for each token before TK_EMPTY, then the NUL.
static_assert(sizeof qtokens == TK_EMPTY - TK_HASH + 1);

uint16_t typtab[256];
char *ifs;
char *wordchars;
unsigned char bangchar = '!', hashchar = '#', hatchar = '^';

// Marks as needing an escape (CT_META) the NUL byte, METACHAR, TK_MARKER and every token byte from
// TK_HASH to TK_EMPTY; the token bytes also get CT_TOKEN. The bits are ORed in, so the classes
// inittyptab set before calling it are kept.
void initmetabytes()
{
    typtab[0] |= CT_META;
    typtab[METACHAR] |= CT_META;
    typtab[TK_MARKER] |= CT_META;
    for (int t = TK_HASH; t <= TK_EMPTY; t++)
        typtab[t] |= CT_TOKEN | CT_META;
}

// Builds the table from nothing each time: clear it, set the fixed classes, add the escape bits,
// then OR in the separators and word characters. The result depends on ifs, wordchars, bangchar
// and the options as they are now, so a later change to any of them has no effect until this runs
// again.
void inittyptab()
{
    memset(typtab, 0, sizeof(typtab));
    // Both 0-31 and 128-159 are control bytes; 127 is set on its own below.
    for (int c = 0; c < 32; c++)
        typtab[c] = typtab[c + 128] = CT_CNTRL;
    typtab[127] = CT_CNTRL;
    for (int c = '0'; c <= '9'; c++)
        typtab[c] = CT_DIGIT | CT_ALNUM | CT_WORD | CT_IDENT | CT_USER;
    for (int c = 0; c < 26; c++)
        typtab['a' + c] = typtab['A' + c] = CT_ALPHA | CT_ALNUM | CT_IDENT | CT_USER | CT_WORD;
    // Every byte from 0xa0 upward is classed as a letter.
    for (int c = 0xa0; c < 256; c++)
        typtab[c] = CT_ALPHA | CT_ALNUM | CT_IDENT | CT_USER | CT_WORD;
    // Assigned rather than ORed: '_' is an identifier character but not a word character unless
    // wordchars names it.
    typtab['_'] = CT_IDENT | CT_USER;
    typtab['-'] = CT_USER;
    typtab[' '] |= CT_BLANK | CT_NLBLANK;
    typtab['\t'] |= CT_BLANK | CT_NLBLANK;
    typtab['\n'] |= CT_NLBLANK;
    initmetabytes();

    const char *s = ifs ? ifs : DEFAULT_IFS;
    // Each metachar call decodes one character, escaped or not, and moves s past it. With IFS "
    // \t\n", all three bytes become CT_WSEP and CT_SEP. With two spaces, the pair is consumed as
    // one step and space gets CT_SEP only.
    while (*s) {
        unsigned char c = metachar(s);
        const char *after = s;
        if (inblank(c)) {
            if (*after && metachar(after) == c)
                s++;  // a doubled white-space character is not white space
            else
                typtab[c] |= CT_WSEP;
        }
        typtab[c] |= CT_SEP;
    }
    for (s = wordchars ? wordchars : DEFAULT_WORDCHARS; *s;)
        typtab[metachar(s)] |= CT_WORD;
    for (s = "#$^*()=|{}[]`<>?~;&\n\t \\'\""; *s; s++)
        typtab[static_cast<unsigned char>(*s)] |= CT_SPECIAL;
    // The history character counts as special only in an interactive shell reading commands from
    // standard input.
    if (isset(BANGHIST) && bangchar && isset(INTERACTIVE) && isset(SHINSTDIN))
        typtab[bangchar] |= CT_SPECIAL;
    mbsync();
}

// Each byte that imeta marks becomes two bytes: METACHAR, then the byte XOR 32. For example, len 5
// with 2 such bytes needs 7 bytes plus the NUL. The mode chooses where the result goes. In modes
// that return buf itself, buf must have room for the terminator at len.
char *metafy(char *buf, int len, int mode)
{
    // The result is shared by every META_STATIC call, so each one overwrites the last.
    static char mbuf[2049];
    if (len == -1)
        len = int(strlen(buf));
    int extra = 0;
    for (int i = 0; i < len; i++)
        if (imeta(static_cast<unsigned char>(buf[i])))
            extra++;
    char *out;
    // Only the two DUP modes always copy; in every other mode an unchanged buffer is terminated
    // and returned as it is.
    if (!extra && mode != META_DUP && mode != META_HEAPDUP) {
        buf[len] = '\0';
        return buf;
    }
    switch (mode) {
    case META_REALLOC:
        out = static_cast<char *>(qrealloc(buf, size_t(len + extra + 1)));
        break;
    case META_USEHEAP:
    case META_HEAPDUP:
        out = static_cast<char *>(qhalloc(size_t(len + extra + 1)));
        memcpy(out, buf, size_t(len));
        break;
    case META_STATIC:
        // Too long for the static buffer: an arena copy lives long enough.
        out = len + extra < int(sizeof(mbuf)) ? mbuf : static_cast<char *>(qhalloc(size_t(len + extra + 1)));
        memcpy(out, buf, size_t(len));
        break;
    case META_DUP:
    case META_ALLOC:
        out = static_cast<char *>(qalloc(size_t(len + extra + 1)));
        memcpy(out, buf, size_t(len));
        break;
    case META_HREALLOC:
        // The old size is given as len, so the block grows in place only when it is the newest in
        // its arena.
        out = static_cast<char *>(hrealloc(buf, size_t(len), size_t(len + extra + 1)));
        break;
    // Writes straight into buf, which must already hold len + extra + 1 bytes.
    case META_NOALLOC:
    default:
        out = buf;
        break;
    }
    if (!extra) {
        out[len] = '\0';
        return out;
    }
    // Escapes are inserted from the end so the buffer can be shared.
    char *t = out + len + extra;
    *t = '\0';
    // Working backwards, t stays at least one byte past i, so each source byte is read before its
    // slot can be overwritten.
    for (int i = len - 1; i >= 0; i--) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (imeta(c)) {
            *--t = char(c ^ 32);
            *--t = char(METACHAR);
        } else {
            *--t = char(c);
        }
    }
    return out;
}

// Decodes in place. Bytes before the first METACHAR are skipped without copying. A METACHAR at the
// very end is kept as it is. *len receives the decoded byte count, which is needed when the result
// contains NULs.
char *unmetafy(char *s, int *len)
{
    char *p = s, *t = s;
    while (*p && static_cast<unsigned char>(*p) != METACHAR)
        p++;
    t = p;
    while (*p) {
        if (static_cast<unsigned char>(*p) == METACHAR && p[1]) {
            p++;
            *t++ = char(static_cast<unsigned char>(*p++) ^ 32);
        } else {
            *t++ = *p++;
        }
    }
    *t = '\0';
    if (len)
        *len = int(t - s);
    return s;
}

// Returns s itself when it has no escape. Otherwise the decoded copy goes into a static buffer
// that the next call overwrites. Results longer than 4095 bytes give nullptr.
char *unmeta(const char *s)
{
    static char buf[4096];
    if (!s)
        return nullptr;
    const char *p;
    for (p = s; *p; p++)
        if (static_cast<unsigned char>(*p) == METACHAR)
            break;
    if (!*p)
        return const_cast<char *>(s);
    char *t = buf;
    for (p = s; *p;) {
        if (t == buf + sizeof(buf) - 1)
            return nullptr;
        *t++ = char(metachar(p));
    }
    *t = '\0';
    return buf;
}

// Gives the byte length of the first n characters, counting an escape pair as one. For example,
// with a, METACHAR, x, b and n 2, the result is 3.
int metalen(const char *s, int n)
{
    const char *p = s;
    while (n-- > 0 && *p) {
        if (static_cast<unsigned char>(*p) == METACHAR && p[1])
            p++;
        p++;
    }
    return int(p - s);
}

int qtrlen(const char *s)
{
    int n = 0;
    while (*s) {
        if (static_cast<unsigned char>(*s) == METACHAR && s[1])
            s++;
        s++;
        n++;
    }
    return n;
}

// Counts the characters from s up to t. A pair that straddles t counts as one.
int qtrsub(const char *t, const char *s)
{
    int n = 0;
    while (s < t) {
        if (static_cast<unsigned char>(*s) == METACHAR && s + 1 < t)
            s++;
        s++;
        n++;
    }
    return n;
}

// Compares decoded bytes as unsigned values. A string that is a prefix of the other sorts first.
int qtrcmp(const char *a, const char *b)
{
    while (*a && *b) {
        unsigned char ca = metachar(a), cb = metachar(b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (*a)
        return 1;
    if (*b)
        return -1;
    return 0;
}

// strlen(p) bytes from p+1 cover the rest of the string and its NUL, so the byte at p is removed.
char *chuck(char *p)
{
    memmove(p, p + 1, strlen(p));
    return p;
}

int tulower(int c)
{
    // The value is masked to one byte, and the locale is set up before ctype is consulted.
    c &= 0xff;
    ensurelocale();
    return isupper(c) ? tolower(c) : c;
}

int tuupper(int c)
{
    c &= 0xff;
    ensurelocale();
    return islower(c) ? toupper(c) : c;
}

// Rewrites pattern characters as token bytes in place. bslash means the previous byte was a
// backslash that is still pending. Before a special character, that backslash byte becomes
// TK_BSLASH and the character itself stays plain.
static void tokenize_(char *s, bool sh)
{
    // Bytes that can matter here; runs of others are jumped over (a long
    // value inserted under globsubst is mostly plain text).
    static const char interesting[] = {'\\', char(TK_BSLASH), '<', '#', '(', ')', '*', '=',
                                       '>', '?', '[', ']', '^', '|', '~', '\0'};
    bool bslash = false;
    for (unsigned char *p = reinterpret_cast<unsigned char *>(s); *p; p++) {
        if (!bslash) {
            // After a backslash, the next byte must be examined even if it is plain, so that
            // bslash is cleared.
            p += strcspn(reinterpret_cast<char *>(p), interesting);
            if (!*p)
                break;
        }
        unsigned char c = *p;
        if (c == '\\' || c == TK_BSLASH) {
            // Of two backslashes, the first becomes TK_BSLASH and the second stays a literal byte.
            if (bslash) {
                p[-1] = TK_BSLASH;
                bslash = false;
            } else {
                bslash = true;
            }
            continue;
        }
        // Matches a numeric range: both digit runs are optional, so "<1-5>" and "<->" both turn
        // into TK_LANGLE and TK_RANGLE. With sh and SHGLOB set, '<' is left alone.
        if (c == '<' && !(sh && isset(SHGLOB))) {
            if (bslash) {
                p[-1] = TK_BSLASH;
                bslash = false;
                continue;
            }
            unsigned char *q = p + 1;
            while (*q >= '0' && *q <= '9')
                q++;
            if (*q == '-') {
                q++;
                while (*q >= '0' && *q <= '9')
                    q++;
                if (*q == '>') {
                    *p = TK_LANGLE;
                    *q = TK_RANGLE;
                    p = q;
                    continue;
                }
            }
            // Resume at the byte that broke the shape.
            p = q - 1;
            continue;
        }
        const char *k = strchr("#()*=>?[]^|~", c);
        if (c && k) {
            // Under sh with SHGLOB, '(', ')' and '|' stay literal, and a backslash before them is
            // left as it is.
            if (sh && isset(SHGLOB) && (c == '(' || c == ')' || c == '|')) {
                bslash = false;
                continue;
            }
            if (bslash) {
                p[-1] = TK_BSLASH;
            } else {
                *p = static_cast<unsigned char>(TK_HASH + (strchr(qtokens, c) - qtokens));
            }
            bslash = false;
            continue;
        }
        bslash = false;
    }
}

void tokenize(char *s) { tokenize_(s, false); }
void shtokenize(char *s) { tokenize_(s, true); }

// Aligned word reads never cross into another page, so reading past the
// terminating NUL inside the last word is harmless; the address sanitizer
// is told so.
__attribute__((no_sanitize_address)) char *skipplain(const char *s)
{
    // Steps one byte at a time to an 8-byte boundary, stopping early at a NUL or a byte with its
    // top bit set.
    while (reinterpret_cast<uintptr_t>(s) & 7) {
        if (!*s || (*s & 0x80))
            return const_cast<char *>(s);
        s++;
    }
    for (;;) {
        uint64_t v;
        memcpy(&v, s, sizeof v);
        // A byte that is zero or has its top bit set sets its top bit here.
        // A borrow can mark a byte above a zero one, never one below the
        // first such byte: the lowest mark is the place.
        uint64_t m = ((v - 0x0101010101010101ull) | v) & 0x8080808080808080ull;
        if (m) {
            // On little-endian machines the lowest mark, divided by 8, is the byte offset.
            // Otherwise the bytes are scanned from the start of the word.
            if constexpr (std::endian::native == std::endian::little)
                return const_cast<char *>(s + (__builtin_ctzll(m) >> 3));
            break;
        }
        s += 8;
    }
    while (*s && !(*s & 0x80))
        s++;
    return const_cast<char *>(s);
}

void untokenize(char *s)
{
    // The bytes before the first NUL or top-bit byte are not rewritten.
    s = skipplain(s);
    char *t = s;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        // Each token byte becomes its character, and TK_EMPTY is dropped.
        if (itok(c)) {
            if (c != TK_EMPTY)
                *t++ = tokchar(c);
        } else {
            *t++ = *s;
        }
    }
    *t = '\0';
}

// Deletes the bytes inull marks. When that empties the whole string, a lone TK_EMPTY is left in
// its place.
void remnulargs(char *s)
{
    char *start = s;
    s = skipplain(s);
    if (!*s)
        return;
    char *t = s;
    bool had = false;
    for (char *p = s; *p; p++) {
        if (inull(static_cast<unsigned char>(*p)))
            had = true;
        else
            *t++ = *p;
    }
    *t = '\0';
    if (had && t == start) {
        start[0] = char(TK_EMPTY);
        start[1] = '\0';
    }
}

int has_token(const char *s)
{
    for (s = skipplain(s); *s; s++)
        if (itok(static_cast<unsigned char>(*s)))
            return 1;
    return 0;
}

// The result lives in a static buffer. The longest form is five bytes: for example, 0x81 gives
// "\M-^A", since 1 + 0x40 is 'A'.
char *nicechar(int c)
{
    static char buf[8];
    char *s = buf;
    c &= 0xff;
    ensurelocale();
    if (isprint(c))
        goto done;
    if (c & 0x80) {
        if (isset(PRINTEIGHTBIT))
            goto done;
        *s++ = '\\';
        *s++ = 'M';
        *s++ = '-';
        c &= 0x7f;
        if (isprint(c))
            goto done;
    }
    if (c == 0x7f) {
        *s++ = '^';
        c = '?';
    } else if (c == '\n') {
        *s++ = '\\';
        c = 'n';
    } else if (c == '\t') {
        *s++ = '\\';
        c = 't';
    } else if (c < 0x20) {
        *s++ = '^';
        c += 0x40;
    }
done:
    *s++ = char(c);
    *s = '\0';
    return buf;
}

// The printable form: escapes decoded, tokens shown as their characters,
// quote markers dropped, every byte through nicechar.  Built in the arena.
static char *nicebuild(const char *s)
{
    // One input byte yields at most five output bytes, so this bound is enough.
    size_t cap = strlen(s) * 5 + 1, n = 0;
    char *out = static_cast<char *>(qhalloc(cap));
    while (*s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c != METACHAR && itok(c)) {
            s++;
            // Tokens up to TK_COMMA print as their characters, and later ones print nothing.
            if (c <= TK_COMMA)
                out[n++] = tokchar(c);
            continue;
        }
        c = metachar(s);
        for (const char *p = nicechar(c); *p; p++)
            out[n++] = *p;
    }
    out[n] = '\0';
    return out;
}

char *nicedupstring(const char *s)
{
    char *r = nicebuild(s);
    // The printable text is metafied again, because bytes printed as they are may need escaping.
    return metafy(r, -1, META_HEAPDUP);
}

char *niceqtrdup(const char *s)
{
    HeapGuard hg;
    return metafy(nicebuild(s), -1, META_DUP);
}

int niceqputs(const char *s, FILE *stream)
{
    HeapGuard hg;
    return fputs(nicebuild(s), stream) == EOF ? -1 : 0;
}

int niceqtrlen(const char *s)
{
    HeapGuard hg;
    return int(strlen(nicebuild(s)));
}

// Unlike nicebuild, this drops every token byte and writes the other bytes decoded, with no
// translation.
int qputs(const char *s, FILE *stream)
{
    while (*s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c != METACHAR && itok(c)) {
            s++;
            continue;
        }
        if (putc(metachar(s), stream) == EOF)
            return -1;
    }
    return 0;
}
