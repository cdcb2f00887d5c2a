// The escape-sequence decoder (getkeystring), one function in the modes
// of its users: print, echo and printf, $'...', key strings and removable
// suffixes in the editor, and the p expansion flag.
#include "core/core.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

static int hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encode a code point in the locale's character set; false when that
// cannot be done.
static bool encodeucs(unsigned long cp, char *out, size_t *outlen)
{
    // nl_langinfo reports the loaded locale, so the locale is loaded first.
    ensurelocale();
    const char *cs = nl_langinfo(CODESET);
    // UTF-8 is encoded directly. U+00E9 is below 0x800, giving 0xc0|3 = 0xc3 and 0x80|0x29 = 0xa9.
    if (cs && !strcmp(cs, "UTF-8")) {
        unsigned char *o = reinterpret_cast<unsigned char *>(out);
        if (cp < 0x80) {
            o[0] = static_cast<unsigned char>(cp);
            *outlen = 1;
        } else if (cp < 0x800) {
            o[0] = static_cast<unsigned char>(0xc0 | (cp >> 6));
            o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            *outlen = 2;
        } else if (cp < 0x10000) {
            o[0] = static_cast<unsigned char>(0xe0 | (cp >> 12));
            o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            *outlen = 3;
        } else if (cp < 0x110000) {
            o[0] = static_cast<unsigned char>(0xf0 | (cp >> 18));
            o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
            o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            *outlen = 4;
        } else {
            // Code points from 0x110000 up have no UTF-8 form here.
            return false;
        }
        return true;
    }
    // Other charsets go through iconv from 4-byte ISO-10646; with no codeset, ASCII is the target.
    iconv_t cd = iconv_open(cs ? cs : "ASCII", "ISO-10646");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // The code point as big-endian UCS-4, most significant byte first.
    char in[4] = {char(cp >> 24), char(cp >> 16), char(cp >> 8), char(cp)};
    char *ip = in, *op = out;
    // ol of 8 matches the 8-byte enc buffer of getkeystring.
    size_t il = 4, ol = 8;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == size_t(-1))
        return false;
    *outlen = size_t(op - out);
    return true;
}

char *getkeystring(char *s, int *len, int how, int *misc)
{
    size_t slen = strlen(s);
    // The decoded bytes go into an arena buffer, returned in every mode but 4.
    char *buf = static_cast<char *>(qhalloc(slen * 2 + 16));
    char *t = buf;
    const char *p = s;
    const char *rest = nullptr;  // mode 4: text after the closing quote
    if (how == GETKEY_DOLLAR_QUOTE) {
        // In mode 4, s starts with the two bytes that open $'...', which are skipped.
        p = s + 2;
    }
    bool control = false, meta = false;
    // In mode 6, *misc is written only when a result is known.
    if (misc && how != GETKEY_SINGLE_CHAR)
        *misc = 0;

    // A pending control or meta prefix applies to the next byte only. Control maps 'a' (0x61) to
    // 0x61 & 0x9f = 1 and '?' to 127; meta maps 'a' to 0xe1.
    auto emit = [&](int c) {
        if (control) {
            c = c == '?' ? 127 : (c & 0x9f);
            control = false;
        }
        if (meta) {
            c |= 0x80;
            meta = false;
        }
        *t++ = char(c);
    };

    while (*p) {
        // The TK_SQUOTE token closes $'...'; what follows it is kept for the copy back into s.
        if (how == GETKEY_DOLLAR_QUOTE && static_cast<unsigned char>(*p) == TK_SQUOTE) {
            rest = p + 1;
            break;
        }
        if (how == GETKEY_SINGLE_CHAR && t > buf)
            break;
        unsigned char c = static_cast<unsigned char>(*p);
        bool caretok = how == GETKEY_BINDKEY || how == GETKEY_SUFFIX || how == GETKEY_SINGLE_CHAR;
        // In key modes, ^A makes a control prefix; a '^' at the end of s stays literal.
        if (c == '^' && caretok && !control && p[1]) {
            control = true;
            p++;
            continue;
        }
        // A plain byte, or a backslash ending s, is copied as is. metachar advances p, which moves
        // the loop on.
        if (c != '\\' || !p[1]) {
            emit(metachar(p));
            continue;
        }
        p++;
        const char *esc = p;
        c = metachar(p);
        switch (c) {
        case 'a': emit(7); continue;
        case 'b': emit(8); continue;
        case 'e': emit(27); continue;
        case 'f': emit(12); continue;
        case 'n': emit(10); continue;
        case 'r': emit(13); continue;
        case 't': emit(9); continue;
        case 'v': emit(11); continue;
        case '\\': emit('\\'); continue;
        default: break;
        }
        // \E means escape, except in print mode.
        if (c == 'E' && how != GETKEY_PRINT) {
            emit(27);
            continue;
        }
        if (c == 'x') {
            int v = 0, n = 0, h;
            // At most two digits: "\x41" gives 65, and "\x4g" gives 4 and leaves "g" to be read.
            while (n < 2 && (h = hexval(static_cast<unsigned char>(*p))) >= 0) {
                v = v * 16 + h;
                p++;
                n++;
            }
            // With no hexadecimal digit the number is 0: a NUL byte.
            emit(v);
            continue;
        }
        // In print mode only \0 starts octal, followed by up to three digits ("\0101" is 65).
        // Elsewhere the first digit counts, three in all ("\101" is 65). "\777" is 511, cut to
        // 255.
        if ((c >= '0' && c <= '7' && how != GETKEY_PRINT) || (c == '0' && how == GETKEY_PRINT)) {
            int v = how == GETKEY_PRINT ? 0 : c - '0', n = how == GETKEY_PRINT ? 0 : 1;
            while (n < 3 && *p >= '0' && *p <= '7') {
                v = v * 8 + (*p - '0');
                p++;
                n++;
            }
            emit(v & 0xff);
            continue;
        }
        if (c == 'u' || c == 'U') {
            int maxd = c == 'u' ? 4 : 8, n = 0, h;
            unsigned long cp = 0;
            while (n < maxd && (h = hexval(static_cast<unsigned char>(*p))) >= 0) {
                cp = cp * 16 + unsigned(h);
                p++;
                n++;
            }
            // In mode 6 the code point itself is the answer, in *misc, with no bytes.
            if (how == GETKEY_SINGLE_CHAR) {
                if (misc)
                    *misc = int(cp);
                *len = 0;
                return buf;
            }
            char enc[8];
            size_t el;
            if (!encodeucs(cp, enc, &el)) {
                // The error stops decoding; the bytes decoded so far are still returned.
                qerr("cannot do charset conversion", nullptr, 0);
                break;
            }
            for (size_t i = 0; i < el; i++)
                *t++ = enc[i];
            continue;
        }
        // \C-x and \M-x set a prefix for the next character, and a bare \Cx does too.
        if (how != GETKEY_PRINT && (c == 'C' || c == 'M') && *p == '-') {
            p++;
            if (c == 'C')
                control = true;
            else
                meta = true;
            continue;
        }
        if (how != GETKEY_PRINT && c == 'C') {
            control = true;
            continue;
        }
        // \c ends all output here; *misc = 1 tells the caller.
        if (c == 'c' && (how == GETKEY_PRINT || how == GETKEY_PFLAG || how == GETKEY_PRINTF)) {
            if (misc)
                *misc = 1;
            break;
        }
        // \- in suffix mode only sets the flag and emits nothing.
        if (c == '-' && how == GETKEY_SUFFIX) {
            if (misc)
                *misc = 1;
            continue;
        }
        // An unknown escape keeps its backslash for print and printf; other modes drop it. p is
        // rewound so the character is read again through metachar.
        if (how == GETKEY_PRINT || how == GETKEY_PRINTF)
            emit('\\');
        p = esc;
        emit(metachar(p));
    }
    if (how == GETKEY_SINGLE_CHAR) {
        if (misc)
            *misc = t > buf ? static_cast<unsigned char>(buf[0]) : 0;
        *len = t > buf ? 1 : 0;
        return buf;
    }
    *t = '\0';
    *len = int(t - buf);
    if (how == GETKEY_DOLLAR_QUOTE) {
        // Back into s: the decoded bytes metafied, then the rest unchanged.
        char *m = metafy(buf, *len, META_HEAPDUP);
        size_t ml = strlen(m);
        const char *r = rest ? rest : "";
        size_t rl = strlen(r);
        // rest is moved first with memmove because its new place can overlap it; copying m in
        // first could overwrite rest before it moves. *len then counts the metafied bytes.
        memmove(s + ml, r, rl + 1);
        memcpy(s, m, ml);
        *len = int(ml);
        return s;
    }
    return buf;
}
