// Metafication, tokens and the character class table.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"

namespace {

std::string bytes(const char *s, size_t n) { return std::string(s, n); }

TEST(Metafy, EscapesNulMetaAndTokenBytes)
{
    HeapGuard hg;
    // Only 3 bytes are passed, so the trailing 0 is not part of the input. The NUL in the middle
    // becomes the 0x83 marker followed by 0x20, which is 0 with 0x20 flipped.
    char buf[] = {'a', 0, 'b', 0};
    char *m = metafy(buf, 3, META_HEAPDUP);
    EXPECT_EQ(std::string(m), bytes("a\x83\x20" "b", 4));
    char t[] = "\x85";
    // With a length of -1, metafy stops at the terminator. The single byte 0x85 becomes 0x83
    // followed by 0xa5, the same flip of 0x20.
    char *m2 = metafy(t, -1, META_HEAPDUP);
    EXPECT_EQ(std::string(m2), "\x83\xa5");
    EXPECT_EQ(has_token(m2), 0) << "an escaped token byte is data";
    // Four of the five bytes are escaped, each as the marker plus the byte with 0x20 flipped. The
    // fifth, 0x9d, is copied unchanged.
    char all[] = {char(0x83), char(0x84), char(0x9b), char(0x9c), char(0x9d), 0};
    char *m3 = metafy(all, 5, META_USEHEAP);
    EXPECT_EQ(std::string(m3), "\x83\xa3\x83\xa4\x83\xbb\x83\xbc\x9d");
    int len;
    // unmetafy decodes in place and stores the decoded length, 5, which brings back the original
    // bytes.
    unmetafy(m3, &len);
    EXPECT_EQ(bytes(m3, size_t(len)), bytes(all, 5));
}

TEST(Metafy, ModesWithoutEscapesReturnTheBuffer)
{
    HeapGuard hg;
    char plain[] = "plain";
    // A string with nothing to escape comes back as the same buffer in USEHEAP and STATIC modes.
    // HEAPDUP and DUP return copies, and the DUP copy is released with qsfree.
    EXPECT_EQ(metafy(plain, -1, META_USEHEAP), plain);
    EXPECT_EQ(metafy(plain, -1, META_STATIC), plain);
    EXPECT_NE(metafy(plain, -1, META_HEAPDUP), plain) << "duplicating modes always copy";
    char *d = metafy(plain, -1, META_DUP);
    EXPECT_NE(d, plain);
    qsfree(d);
    // NOALLOC writes the escaped form into the caller's buffer. Here x, NUL, y grows from 3 bytes
    // to 4, so the buffer has to have room for that.
    char room[16] = {'x', 0, 'y'};
    EXPECT_EQ(metafy(room, 3, META_NOALLOC), room);
    EXPECT_EQ(std::string(room), "x\x83 y");
    // A 3-byte qalloc block holds 0x83, z and the terminator. REALLOC returns a buffer big enough
    // for the four escaped bytes, and that buffer is what qsfree releases.
    char *r = static_cast<char *>(qalloc(3));
    memcpy(r, "\x83z", 3);
    r = metafy(r, 2, META_REALLOC);
    EXPECT_EQ(std::string(r), "\x83\xa3z");
    qsfree(r);
}

TEST(Metafy, LengthsAndComparison)
{
    const char *s = "a\x83\x20" "bc";  // a NUL b c
    // Each escape pair counts as one character. So qtrlen gives 4; metalen of the first 2
    // characters gives 3 bytes (a plus the pair); and s + 3, which sits just past the pair, is 2
    // characters after s.
    EXPECT_EQ(qtrlen(s), 4);
    EXPECT_EQ(metalen(s, 2), 3);
    EXPECT_EQ(qtrsub(s + 3, s), 2);
    // The comparison works on decoded bytes, so the escaped NUL (value 0) sorts before 0x01.
    EXPECT_LT(qtrcmp("a\x83\x20", "a\x01"), 0) << "NUL sorts before 0x01";
    EXPECT_GT(qtrcmp("ab", "a"), 0);
    EXPECT_EQ(qtrcmp("x\x83\xa3", "x\x83\xa3"), 0);
}

TEST(Unmeta, StaticBufferAndLimit)
{
    const char *plain = "/tmp/x";
    // A string with nothing to decode comes back as the same pointer. Otherwise the result is a
    // decoded copy.
    EXPECT_EQ(unmeta(plain), plain);
    EXPECT_EQ(std::string(unmeta("a\x83\xa3")), "a\x83");
    // 4095 decoded bytes fit; 4096 do not.
    std::string ok(4094, 'p');
    ok += "\x83\xa3";
    ASSERT_NE(unmeta(ok.c_str()), nullptr);
    EXPECT_EQ(strlen(unmeta(ok.c_str())), 4095u);
    std::string tooLong = "x" + ok;
    EXPECT_EQ(unmeta(tooLong.c_str()), nullptr);
    std::string path(4096, 'q');  // no escapes: returned as it is
    EXPECT_EQ(unmeta(path.c_str()), path.c_str());
}

// A marker with nothing after it (a string cut in the middle of a pair)
// stands for itself; nothing reads past the terminator.
TEST(Unmeta, DanglingMarkerStopsAtTheEnd)
{
    // The marker is followed by the terminator, and a byte after the terminator serves as a guard.
    char buf[4] = {'a', '\x83', '\0', 'z'};
    const char *p = buf + 1;
    // metachar returns the marker byte itself and moves p forward by one byte only, onto the
    // terminator.
    EXPECT_EQ(metachar(p), 0x83);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(std::string(unmeta(buf)), "a\x83");
    int len;
    // unmetafy stops at the terminator with a length of 2, a plus the marker, and leaves the guard
    // byte alone.
    unmetafy(buf, &len);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(buf[3], 'z');
}

// The input is tokenized in place inside a std::string. The expected strings in the tests below
// show each character swapped for one byte, so the length never changes.
std::string tok(const char *in)
{
    std::string s(in);
    tokenize(s.data());
    return s;
}

TEST(Tokenize, BackslashesAndRanges)
{
    // The backslash is replaced by a byte rather than removed, and the star after it stays a plain
    // character.
    EXPECT_EQ(tok("\\*"), "\x9a*") << "escaped star stays literal";
    EXPECT_EQ(tok("*?"), "\x87\x94");
    EXPECT_EQ(tok("<1-5>"), "\x92" "1-5\x93");
    EXPECT_EQ(tok("<->"), "\x92-\x93");
    // "<a>" is not a numeric range, so its < stays plain, yet its > is still replaced.
    EXPECT_EQ(tok("<a>"), "<a\x93");
    EXPECT_EQ(tok("\\<1-2>"), "\x9a<1-2\x93");
    EXPECT_EQ(tok("\\\\*"), "\x9a\\\x87") << "a doubled backslash does not escape";
    EXPECT_EQ(tok("a(b|c)~d^e#"), "a\x88" "b\x8c" "c\x89\x95" "d\x86" "e\x84");
    EXPECT_EQ(tok("x=[y]"), "x\x8b\x8fy\x90");
}

TEST(Tokenize, ShglobLeavesGroupsAlone)
{
    // With SHGLOB set, shtokenize leaves the group characters and the < of a range untouched, but
    // still replaces > and *. The option is cleared again before the check.
    std::string s = "(a|b)<1-2>*";
    opts[SHGLOB] = 1;
    shtokenize(s.data());
    opts[SHGLOB] = 0;
    EXPECT_EQ(s, "(a|b)<1-2\x93\x87");
}

TEST(Tokens, UntokenizeAndRemnulargs)
{
    std::string s = "\x87" "a\x9b\x98" "b";
    untokenize(s.data());
    // The result is read up to its first NUL, because untokenize shortens the text in place while
    // the std::string keeps its original size.
    EXPECT_EQ(std::string(s.c_str()), "*a'b") << "TK_EMPTY vanishes, markers become quotes";
    std::string q = "\x99\x99";
    remnulargs(q.data());
    EXPECT_EQ(std::string(q.c_str()), "\x9b");
    std::string r = "a\x98" "b\x9a";
    remnulargs(r.data());
    EXPECT_EQ(std::string(r.c_str()), "ab");
    // e holds a single zero byte, so remnulargs gets an empty string that has a terminator.
    std::string e;
    e.resize(1);
    remnulargs(e.data());
    EXPECT_EQ(std::string(e.c_str()), "") << "no marker: stays empty";
    // qtokens is indexed by a token's offset from TK_HASH.
    EXPECT_EQ(qtokens[TK_QBACKTICK - TK_HASH], '`');
    EXPECT_TRUE(inull(TK_EMPTY));
    EXPECT_FALSE(inull(TK_COMMA));
}

TEST(Nice, PrintableForms)
{
    // A high byte is shown as \M- followed by the form of its low 7 bits: 0x8a has low bits 0x0a,
    // giving \M-\n, and 0xe1 has 0x61, giving \M-a. Control bytes show as ^ and a letter, and 0x7f
    // as ^?.
    EXPECT_STREQ(nicechar(0x8a), "\\M-\\n");
    EXPECT_STREQ(nicechar(1), "^A");
    EXPECT_STREQ(nicechar(0x7f), "^?");
    EXPECT_STREQ(nicechar('\t'), "\\t");
    EXPECT_STREQ(nicechar(0xe1), "\\M-a");
    // With PRINTEIGHTBIT on, 0xe1 is printed as it is. The option is turned off again at once.
    opts[PRINTEIGHTBIT] = 1;
    EXPECT_STREQ(nicechar(0xe1), "\xe1");
    opts[PRINTEIGHTBIT] = 0;
    HeapGuard hg;
    // The escaped NUL (0x83 0x20) is shown as ^@. niceqtrlen counts printed characters, so 0x01 as
    // ^A plus x gives 3.
    EXPECT_STREQ(nicedupstring("a\x87\x98\x83\x20"), "a*^@");
    EXPECT_EQ(niceqtrlen("\x01x"), 3);
}

TEST(Typtab, ClassesAndIfs)
{
    // inittyptab rebuilds the class table from the current ifs, so it has to run again after ifs
    // changes.
    inittyptab();
    EXPECT_TRUE(idigit('7'));
    EXPECT_TRUE(iident('_'));
    EXPECT_FALSE(ialnum('_'));
    EXPECT_TRUE(iuser('-'));
    EXPECT_FALSE(iident('-'));
    EXPECT_TRUE(ialpha(0xe9));
    EXPECT_TRUE(icntrl(0x85));
    EXPECT_TRUE(itok(0x85) && imeta(0x85) && imeta(0x9c) && imeta(0));
    EXPECT_TRUE(isep(' ') && iwsep(' ') && iwsep('\n') && isep(0));
    EXPECT_TRUE(iword('/') && !iword(','));
    EXPECT_TRUE(ispecial('$') && ispecial('\n') && !ispecial('!'));
    // Two spaces then a colon: space separates but is not white space.
    char custom[] = "  :";
    // ifs points at a local array, so before the function returns it is reset to null and the
    // table rebuilt. That way later tests see the default classes.
    ifs = custom;
    inittyptab();
    EXPECT_TRUE(isep(' '));
    EXPECT_FALSE(iwsep(' '));
    EXPECT_TRUE(isep(':') && !iwsep(':'));
    EXPECT_FALSE(isep('\t'));
    ifs = nullptr;
    inittyptab();
}

}  // namespace

// The first NUL or high byte, wherever it falls in the words read: at each
// offset from an aligned start, with plain bytes or a NUL after it (a
// borrow from a zero byte marks the byte above it too).
TEST(Skipplain, FindsTheFirstNulOrHighByte)
{
    // The buffer is 48 bytes aligned to 8. Starts 0 to 7 cover each offset within a word, and the
    // stop byte moves from the start up to byte 39.
    alignas(8) char buf[48];
    for (int start = 0; start < 8; start++)
        for (int at = start; at < 40; at++)
            for (int stop : {0x00, 0x80, 0x83, 0xff}) {
                memset(buf, 'a', sizeof buf);
                // The final byte is always a terminator, so no scan can run past the buffer.
                buf[sizeof buf - 1] = '\0';
                buf[at] = char(stop);
                // The byte after the stop is NUL when at is odd and 0x01 when at is even. The
                // guard keeps this write off the final terminator.
                if (at + 1 < 47)
                    buf[at + 1] = at % 2 ? '\0' : '\x01';
                EXPECT_EQ(skipplain(buf + start), buf + at) << start << " " << at << " " << stop;
            }
    // On an empty string the scan returns the pointer to the terminator.
    EXPECT_EQ(*skipplain(""), '\0');
}
