// The characters of the buffer: under a multibyte locale a character is
// several bytes, and a combining mark belongs to the one before it; their
// widths on the screen, and which of them make up words.
#include "ked/ked.h"

#include <cwchar>
#include <cwctype>

#include <cstdlib>
#include <cstring>
#include <string>

int kedmultibyte;

void kedsetlocale() { kedmultibyte = MB_CUR_MAX > 1; }

namespace {

constexpr uint32_t INVALID_BYTE = 0x80000000u;

uint32_t decodeat(const unsigned char *s, int len, int *lenp)
{
    if (!kedmultibyte || *s < 0x80 || len <= 0) {
        *lenp = 1;
        return len > 0 ? *s : 0;
    }
    mbstate_t st{};
    wchar_t wc;
    size_t n = mbrtowc(&wc, reinterpret_cast<const char *>(s), size_t(len), &st);
    if (n == size_t(-1) || n == size_t(-2) || n == 0) {
        *lenp = 1;
        return INVALID_BYTE | *s;
    }
    *lenp = int(n);
    return uint32_t(wc);
}

bool iscombining(uint32_t ch) { return !(ch & INVALID_BYTE) && ch >= 0x300 && wcwidth(wchar_t(ch)) == 0; }

}  // namespace

uint32_t charat(int pos, int *lenp)
{
    if (pos >= tarnll) {
        *lenp = 0;
        return 0;
    }
    return decodeat(line + pos, tarnll - pos, lenp);
}

int charwidth(uint32_t ch, bool valid)
{
    if (!valid || (ch & INVALID_BYTE))
        return 4;  // shown as <XX>
    if (ch < 0x20 || ch == 0x7f)
        return 2;  // ^X
    if (ch < 0x80 || !kedmultibyte)
        return 1;
    int w = wcwidth(wchar_t(ch));
    return w < 0 ? 4 : w;
}

int nextcharpos(int pos)
{
    if (pos >= tarnll)
        return tarnll;
    int len;
    decodeat(line + pos, tarnll - pos, &len);
    pos += len;
    // A combining mark belongs to the character before it.
    while (kedmultibyte && pos < tarnll && line[pos] >= 0x80) {
        uint32_t ch = decodeat(line + pos, tarnll - pos, &len);
        if (!iscombining(ch))
            break;
        pos += len;
    }
    return pos;
}

int prevcharpos(int pos)
{
    if (pos <= 0)
        return 0;
    if (!kedmultibyte)
        return pos - 1;
    for (;;) {
        int start = pos - 1;
        // Continuation bytes of UTF-8 lead back to the first byte.
        while (start > 0 && pos - start < 4 && (line[start] & 0xc0) == 0x80)
            start--;
        int len;
        uint32_t ch = decodeat(line + start, tarnll - start, &len);
        if (start + len != pos) {
            start = pos - 1;
            ch = INVALID_BYTE | line[start];
        }
        if (!iscombining(ch) || start == 0)
            return start;
        pos = start;
    }
}

bool iswordat(int pos)
{
    int len;
    uint32_t ch = charat(pos, &len);
    if (!len)
        return false;
    if (ch < 0x80 || (ch & INVALID_BYTE) || !kedmultibyte)
        return iword(static_cast<unsigned char>(ch & 0xff));
    if (iswalnum(wint_t(ch)))
        return true;
    // A letter beyond ASCII listed in WORDCHARS counts too.
    const char *w = wordchars ? unmeta(wordchars) : nullptr;
    std::string ch8(reinterpret_cast<char *>(line + pos), size_t(len));
    return w && strstr(w, ch8.c_str());
}
