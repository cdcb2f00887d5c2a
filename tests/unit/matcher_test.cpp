// Matchers (the -M rules): the parser and its messages, matching the word
// on the line against candidates under a stack of matcher rules, and the
// unambiguous string, cursor and positions built from the matches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "complete/complete.h"

namespace {

class Matcher : public testing::Test {
protected:
    // A new guard for each test; parsed matcher lists live in its arena (refc 0) and go when
    // TearDown deletes it.
    HeapGuard *hg = nullptr;
    Cmlist top{};
    // The quoting context installed as compqstack; DirectAndQuoted sets its first character to a
    // backslash, single quote or double quote to change how candidates are quoted.
    char qstack[2] = "\\";

    void SetUp() override
    {
        hg = new HeapGuard;
        compqstack = qstack;
        // No matcher rules until a test calls use().
        mstack = nullptr;
    }
    void TearDown() override
    {
        // The globals are cleared before the guard is deleted, so none keeps pointing into this
        // fixture or into freed memory.
        mstack = nullptr;
        compqstack = nullptr;
        delete hg;
    }

    // Parse with the warning captured; msg gets what followed "compadd:".
    Cmatcher *parse(const char *text, std::string *msg = nullptr)
    {
        // parse_cmatcher reports errors on stderr; capturing it lets tests compare the message
        // text.
        testing::internal::CaptureStderr();
        Cmatcher *m = parse_cmatcher("compadd", text);
        std::string err = testing::internal::GetCapturedStderr();
        size_t at = err.find("compadd:");
        // at + 8 skips the "compadd:" itself; the trailing newlines and leading blanks are then
        // trimmed.
        std::string body = at == std::string::npos ? err : err.substr(at + 8);
        while (!body.empty() && (body.back() == '\n'))
            body.pop_back();
        while (!body.empty() && body.front() == ' ')
            body.erase(0, 1);
        if (msg)
            *msg = body;
        return m;
    }

    // Make the matcher rules of text the ones in effect.
    void use(const char *text)
    {
        // pcm_err marks a parse error; nullptr comes from empty or blank text and leaves no rules
        // in effect.
        Cmatcher *m = parse(text);
        ASSERT_NE(m, pcm_err) << text;
        top.matcher = m;
        top.str = nullptr;
        mstack = m ? &top : nullptr;
    }

    static std::string cm(const char *pfx, const char *sfx, const char *w, int qu = 0, int *exact = nullptr)
    {
        char *r = comp_match(pfx, sfx, w, nullptr, nullptr, qu, exact);
        return r ? r : "<none>";
    }
    static bool ok(const char *pfx, const char *w) { return comp_match(pfx, "", w, nullptr, nullptr, 0, nullptr); }

    struct Unambig {
        std::string str, pos, ins;
        int cursor;
    };
    // Each word is matched and its cline pieces are joined into one list, from which unambig_data
    // builds the common string, the 1-based cursor position and the pos and ins strings.
    static Unambig unambig(const char *pfx, const char *sfx, std::vector<const char *> words)
    {
        Cline *all = nullptr;
        for (const char *w : words) {
            Cline *cl = nullptr;
            EXPECT_TRUE(comp_match(pfx, sfx, w, nullptr, &cl, 0, nullptr)) << w;
            all = join_clines(all, cl);
        }
        Unambig u;
        char *pp, *ip;
        u.str = unambig_data(all, &u.cursor, &pp, &ip);
        u.pos = pp;
        u.ins = ip;
        free_cline(all);
        return u;
    }
};

// ---- parsing ----

TEST_F(Matcher, FormsAndFlags)
{
    // llen and wlen count the elements of the line and word patterns, with -1 for a * word and -2
    // for **; lalen and ralen count the left and right anchor patterns.
    struct {
        const char *text;
        int flags, llen, wlen, lalen, ralen;
    } cases[] = {
        {"m:a=b", 0, 1, 1, 0, 0},
        {"M:ab=c", CMF_LINE, 2, 1, 0, 0},
        {"l:x|a=b", CMF_LEFT, 1, 1, 1, 0},
        {"L:|a=*", CMF_LEFT | CMF_LINE, 1, -1, 0, 0},
        {"r:a|.=b", CMF_RIGHT, 1, 1, 0, 1},
        {"R:|[.-]=**", CMF_RIGHT | CMF_LINE, 0, -2, 0, 1},
        {"l:a||bc=*", CMF_LEFT, 0, -1, 1, 2},
        {"b:x=", CMF_INTER | CMF_LEFT, 1, 0, 0, 0},
        {"B:[nN][oO]=", CMF_INTER | CMF_LEFT | CMF_LINE, 2, 0, 0, 0},
        {"e:=y", CMF_INTER | CMF_RIGHT, 0, 1, 0, 0},
        {"E:s=", CMF_INTER | CMF_RIGHT | CMF_LINE, 1, 0, 0, 0},
        {"m:a=", 0, 1, 0, 0, 0},
        // Blanks end only the word pattern; an escaped one is a character.
        {"m:a b=c", 0, 3, 1, 0, 0},
        {"m:x=a\\ b", 0, 1, 3, 0, 0},
        {"m:\\==\\|", 0, 1, 1, 0, 0},
    };
    for (auto &c : cases) {
        std::string msg;
        Cmatcher *m = parse(c.text, &msg);
        ASSERT_TRUE(m && m != pcm_err) << c.text << ": " << msg;
        EXPECT_EQ(m->refc, 0) << "parsed lists are arena memory";
        EXPECT_EQ(m->flags, c.flags) << c.text;
        EXPECT_EQ(m->llen, c.llen) << c.text;
        EXPECT_EQ(m->wlen, c.wlen) << c.text;
        EXPECT_EQ(m->lalen, c.lalen) << c.text;
        EXPECT_EQ(m->ralen, c.ralen) << c.text;
        EXPECT_FALSE(m->next) << c.text;
        EXPECT_EQ(msg, "") << c.text;
    }
    // Empty or blank-only text gives no list and no error.
    EXPECT_EQ(parse(""), nullptr);
    EXPECT_EQ(parse(" \t "), nullptr);
    // Specifications separated by blanks or tabs are chained through next, three here.
    Cmatcher *m = parse("  m:a=b\tr:|.=*  l:|=* ");
    int n = 0;
    for (; m && m != pcm_err; m = m->next)
        n++;
    EXPECT_EQ(n, 3);
}

TEST_F(Matcher, PatternElements)
{
    // Line: a class with a range and '!', a literal x, ?, an escaped '[' and an equivalence class;
    // word: two negated classes and an equivalence class.
    Cmatcher *m = parse("m:[a-c!]x?\\[{a-c}=[!a-y][^z]{A-C}");
    ASSERT_TRUE(m && m != pcm_err);
    Cpattern *p = m->line;
    EXPECT_TRUE(p->tab['a'] && p->tab['b'] && p->tab['c'] && p->tab['!']);
    EXPECT_FALSE(p->tab['d'] || p->tab['-']);
    EXPECT_FALSE(p->equiv);
    p = p->next;
    EXPECT_TRUE(p->tab['x']);
    EXPECT_EQ(std::count(p->tab, p->tab + 256, 1), 1);
    p = p->next;
    EXPECT_EQ(std::count(p->tab, p->tab + 256, 1), 256) << "? takes any character";
    p = p->next;
    EXPECT_TRUE(p->tab['[']) << "a backslash takes the next character literally";
    p = p->next;
    EXPECT_TRUE(p->equiv);
    // In {a-c} the table holds each member's 1-based place, so a, b, c get 1, 2, 3 and match {A-C}
    // members with the same number.
    EXPECT_EQ(p->tab['a'], 1);
    EXPECT_EQ(p->tab['b'], 2);
    EXPECT_EQ(p->tab['c'], 3);
    EXPECT_EQ(p->tab['d'], 0);
    Cpattern *w = m->word;
    EXPECT_FALSE(w->tab['a'] || w->tab['m'] || w->tab['y']);
    EXPECT_TRUE(w->tab['z'] && w->tab['A']);
    EXPECT_TRUE(w->next->tab['y'] && !w->next->tab['z']) << "^ negates as ! does";
    EXPECT_EQ(w->next->next->tab['B'], 2);

    // A closing bracket first is a member.
    m = parse("m:[]a]=x");
    ASSERT_TRUE(m && m != pcm_err);
    EXPECT_TRUE(m->line->tab[']'] && m->line->tab['a']);
    EXPECT_FALSE(m->line->next);
}

TEST_F(Matcher, ParseErrors)
{
    struct {
        const char *text, *msg;
    } cases[] = {
        {"x:a=b", "unknown match specification character `x'"},
        {"m:a=b Q:a=b", "unknown match specification character `Q'"},
        {"m", "missing `:'"},
        {"ma=b", "missing `:'"},
        {"m:", "missing patterns"},
        {"r: m:a=b", "missing patterns"},
        {"l:abc", "missing line pattern"},
        {"r:a", "missing right anchor"},
        {"l:a||=*", "missing right anchor"},
        {"m:a", "missing word pattern"},
        {"r:a|b", "missing word pattern"},
        {"l:a|b", "missing word pattern"},
        {"m:a=*", "need anchor for `*'"},
        {"M:a=**", "need anchor for `*'"},
        {"b:a=*", "need anchor for `*'"},
        {"m:=", "need non-empty word or line pattern"},
        {"l:|=", "need non-empty word or line pattern"},
        {"r:|*=*", "invalid pattern character `*'"},
        {"m:(=x", "invalid pattern character `('"},
        {"m:a=)", "invalid pattern character `)'"},
        {"m:a=b=c", "invalid pattern character `='"},
        {"r:|.=*x", "invalid pattern character `*'"},
        {"m:[abc=x", "unterminated character class"},
        {"m:a={A-Z", "unterminated character class"},
    };
    for (auto &c : cases) {
        std::string msg;
        // Each bad specification gives pcm_err and exactly the message after "compadd:".
        EXPECT_EQ(parse(c.text, &msg), pcm_err) << c.text;
        EXPECT_EQ(msg, c.msg) << c.text;
    }
    // Silenced messages still fail.
    NoErrsGuard ng(1);
    EXPECT_EQ(parse("m:a"), pcm_err);
}

TEST_F(Matcher, KeptCopies)
{
    Cmatcher *kept;
    {
        // The inner guard's arena is freed when the block ends, so kept must stand on its own once
        // cpcmatcher has copied it.
        HeapGuard inner;
        Cmatcher *m = parse("m:{a-z}={A-Z} r:|.=*");
        kept = cpcmatcher(m);
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refc, 1);
    ASSERT_TRUE(kept->next);
    EXPECT_EQ(kept->next->refc, -1) << "only the head counts references";
    EXPECT_EQ(kept->line->tab['c'], 3);
    EXPECT_EQ(kept->word->tab['C'], 3);
    EXPECT_EQ(kept->next->flags, CMF_RIGHT);
    EXPECT_EQ(kept->next->wlen, -1);
    EXPECT_TRUE(kept->next->right->tab['.']);
    // Copying a kept list again gives the same pointer and one more reference.
    EXPECT_EQ(cpcmatcher(kept), kept);
    EXPECT_EQ(kept->refc, 2);
    // A kept list matches like the parsed one.
    top.matcher = kept;
    mstack = &top;
    EXPECT_EQ(cm("ab.c", "", "ABxy.Cd"), "ABxy.Cd");
    mstack = nullptr;
    freecmatcher(kept->next);  // not a list of its own: ignored
    freecmatcher(kept);
    // Each free drops one reference; the second frees the list.
    EXPECT_EQ(kept->refc, 1);
    freecmatcher(kept);
    // pcm_err and nullptr pass through both cpcmatcher and freecmatcher unchanged.
    EXPECT_EQ(cpcmatcher(pcm_err), pcm_err);
    EXPECT_EQ(cpcmatcher(nullptr), nullptr);
    freecmatcher(pcm_err);
}

TEST_F(Matcher, PatternMatch)
{
    Cmatcher *m = parse("m:{a-c}x=?{A-C}");
    ASSERT_TRUE(m && m != pcm_err);
    // The line pattern is {a-c} then x; the string may be longer than the pattern but not shorter.
    EXPECT_TRUE(pattern_match(m->line, "bx", nullptr, nullptr));
    EXPECT_TRUE(pattern_match(m->line, "cxtra", nullptr, nullptr)) << "the string may go on";
    EXPECT_FALSE(pattern_match(m->line, "dx", nullptr, nullptr));
    EXPECT_FALSE(pattern_match(m->line, "b", nullptr, nullptr));
    Cmatcher *e = parse("m:{a-c}={A-C}");
    EXPECT_TRUE(pattern_match(e->line, "b", e->word, "B"));
    EXPECT_FALSE(pattern_match(e->line, "b", e->word, "C")) << "positions in the classes must agree";
    EXPECT_FALSE(pattern_match(e->line, "b", e->word, "x"));
    // Only elements at the same index correspond.
    EXPECT_TRUE(pattern_match(m->line, "bx", m->word, "?C"));
}

// ---- matching ----

TEST_F(Matcher, DirectAndQuoted)
{
    EXPECT_EQ(cm("fo", "", "foobar"), "foobar");
    EXPECT_EQ(cm("fx", "", "foobar"), "<none>");
    EXPECT_EQ(cm("", "", "x"), "x");
    EXPECT_EQ(cm("foobar", "", "foo"), "<none>");
    // Candidates are quoted for the line; a backslash the line lacks is passed over.
    EXPECT_EQ(cm("a", "", "a b"), "a\\ b");
    EXPECT_EQ(cm("a\\ ", "", "a b"), "a\\ b");
    EXPECT_EQ(cm("a*", "", "a*b"), "a\\*b");
    qstack[0] = '\'';
    EXPECT_EQ(cm("a", "", "a b"), "a b");
    EXPECT_EQ(cm("it", "", "it's"), "it'\\''s");
    qstack[0] = '"';
    EXPECT_EQ(cm("a", "", "a$b c"), "a\\$b c");
    qstack[0] = '\\';
    EXPECT_EQ(cm("a", "", "a b", 1), "a b") << "no quoting";
    EXPECT_EQ(cm("~/", "", "~/a b", 2), "~/a\\ b") << "tilde form";
    EXPECT_EQ(cm("\\~", "", "~/a", 0), "\\~/a");
    // exact is 1 when the typed prefix and suffix together spell the whole candidate, and 0 when
    // more is left to add.
    int exact = -1;
    cm("foo", "", "foo", 0, &exact);
    EXPECT_EQ(exact, 1);
    cm("fo", "o", "foo", 0, &exact);
    EXPECT_EQ(exact, 1);
    cm("fo", "", "foo", 0, &exact);
    EXPECT_EQ(exact, 0);
    // Metafied characters are one character each.
    EXPECT_EQ(cm("a\x83\xa3", "", "a\x83\xa3z"), "a\x83\xa3z");
    EXPECT_EQ(cm("a\x83\xa4", "", "a\x83\xa3z"), "<none>");
}

TEST_F(Matcher, Suffix)
{
    EXPECT_EQ(cm("a", "z", "abcz"), "abcz");
    EXPECT_EQ(cm("a", "z", "az"), "az");
    EXPECT_EQ(cm("a", "z", "abc"), "<none>");
    // "z" would need its one character as both the prefix and the suffix.
    EXPECT_EQ(cm("a", "z", "z"), "<none>") << "prefix and suffix may not share characters";
    EXPECT_EQ(cm("", "bar", "foobar"), "foobar");
    // "ab" and "ba" need four characters, but "aba" has only three.
    EXPECT_EQ(cm("ab", "ba", "aba"), "<none>");
    use("m:{a-z}={A-Z}");
    // The rule applies to the suffix as well: typed z matches Z.
    EXPECT_EQ(cm("a", "z", "AbcZ"), "AbcZ");
    EXPECT_EQ(cm("a", "z", "Abcz"), "Abcz");
}

TEST_F(Matcher, CaseInsensitive)
{
    use("m:{a-z}={A-Z}");
    EXPECT_EQ(cm("abc", "", "ABCdef"), "ABCdef");
    EXPECT_EQ(cm("abc", "", "abcdef"), "abcdef");
    EXPECT_EQ(cm("abc", "", "aBcdef"), "aBcdef");
    EXPECT_EQ(cm("ABC", "", "abcdef"), "<none>") << "upper case typed matches only upper case";
    EXPECT_EQ(cm("b", "", "Axx"), "<none>") << "the classes correspond by position";
    int exact = -1;
    // A match that needed the case rule is not exact, though the lengths are equal.
    cm("abc", "", "ABC", 0, &exact);
    EXPECT_EQ(exact, 0);
}

TEST_F(Matcher, PartialWords)
{
    use("r:|.=*");
    EXPECT_EQ(cm("a.b", "", "alpha.beta"), "alpha.beta");
    EXPECT_EQ(cm("a.b", "", "alpha.gamma.beta"), "<none>") << "one * stops at the first anchor";
    EXPECT_EQ(cm(".b", "", "alpha.beta"), "alpha.beta") << "text may stand before the first anchor too";
    EXPECT_EQ(cm("a.b", "", "alpha-beta"), "<none>");
    use("r:|.=**");
    EXPECT_EQ(cm("a.b", "", "alpha.gamma.beta"), "alpha.gamma.beta");
    use("r:|[._-]=* r:|=*");
    EXPECT_EQ(cm("f.b", "", "foo.bar"), "foo.bar");
    EXPECT_EQ(cm("f-b_b", "", "foo-bar_baz"), "foo-bar_baz");
    EXPECT_EQ(cm("f.b", "", "fo-x.bar"), "<none>") << "one * stops at any of the anchors";
    EXPECT_EQ(cm("f.b", "", "foobar"), "<none>");
    // The empty right anchor is the end of the word: text may follow the suffix.
    EXPECT_EQ(cm("f", "b", "fooxbyy"), "fooxbyy");
    use("r:|.=*");
    EXPECT_EQ(cm("f", "b", "fooxbyy"), "<none>");
    // Anchors are text of the candidate: the line reaches them by other means.
    use("r:|[A-Z]=* m:{a-z}={A-Z}");
    EXPECT_EQ(cm("fb", "", "fooBar"), "fooBar");
    use("l:[a-z]||[A-Z]=*");
    EXPECT_EQ(cm("fB", "", "fooBar"), "fooBar");
    EXPECT_EQ(cm("fB", "", "f7Bar"), "f7Bar");
    // The left anchor [a-z] must stand before the upper-case letter: "7x" makes x the one before
    // B, and typed 7 cannot match x.
    EXPECT_EQ(cm("7B", "", "7xBar"), "<none>") << "the left anchor must precede";
}

TEST_F(Matcher, LeftAnchors)
{
    use("l:|=*");
    EXPECT_EQ(cm("bar", "", "foobar"), "foobar");
    EXPECT_EQ(cm("oob", "", "foobar"), "foobar");
    EXPECT_EQ(cm("fb", "", "fafb"), "fafb") << "tried again at the start after direct matching failed";
    EXPECT_EQ(cm("fob", "", "foxb"), "<none>") << "only at the start of the word";
    use("l:|=* r:|=*");
    EXPECT_EQ(cm("", "ob", "foobar"), "foobar");
    use("l:.|=*");
    EXPECT_EQ(cm("a.c", "", "a.bc"), "a.bc");
    EXPECT_EQ(cm("a.d", "", "a.b.d"), "<none>") << "one * does not skip another anchor";
    use("l:.|=**");
    EXPECT_EQ(cm("a.d", "", "a.b.d"), "a.b.d");
}

TEST_F(Matcher, BeginningAndEnd)
{
    use("B:[nN][oO]= M:_=");
    EXPECT_EQ(cm("nofoo", "", "foo"), "foo");
    EXPECT_EQ(cm("NO_f", "", "foo"), "foo");
    EXPECT_EQ(cm("fnoo", "", "foo"), "<none>") << "only at the beginning";
    use("e:s=");
    EXPECT_EQ(cm("foos", "", "foo"), "foo");
    EXPECT_EQ(cm("fos", "", "foo"), "<none>") << "only at the end of the word";
    EXPECT_EQ(cm("fsoo", "", "foo"), "<none>");
    EXPECT_EQ(cm("fo", "s", "foo"), "foo") << "the end of the suffix is the end";
    use("b:x=");
    EXPECT_EQ(cm("", "xab", "ab"), "ab") << "the start of a suffix the cursor begins";
    EXPECT_EQ(cm("a", "xb", "ab"), "<none>");
}

TEST_F(Matcher, MatchStr)
{
    int used = -1;
    // The return value counts characters of the first string matched and used counts characters of
    // the second: both 2 here.
    EXPECT_EQ(match_str("ab", "abc", 0, 1, 0, nullptr, &used), 2);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(match_str("bc", "abc", 1, 1, 0, nullptr, &used), 2);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(match_str("abx", "abc", 0, 1, 0, nullptr, nullptr), -1);
    // "abx" fails on "abc" unless the fifth argument is 1, when the two characters matched so far
    // are returned.
    EXPECT_EQ(match_str("abx", "abc", 0, 1, 1, nullptr, &used), 2) << "partial";
    EXPECT_EQ(used, 2);
    use("r:|.=*");
    Cline *cl = nullptr;
    // Three characters of "a.b" take seven of "alpha.beta": a matches a, * skips "lpha" with no
    // line text, and ".b" matches ".b"; the cline pieces show this.
    EXPECT_EQ(match_str("a.b", "alpha.beta", 0, 0, 0, &cl, &used), 3);
    EXPECT_EQ(used, 7);
    std::vector<std::string> pieces;
    for (Cline *c = cl; c; c = c->next)
        pieces.push_back(std::string(c->line, size_t(c->llen)) + "/" + std::string(c->word, size_t(c->wlen)));
    EXPECT_EQ(pieces, (std::vector<std::string>{"a/a", "/lpha", ".b/.b"}));
    EXPECT_EQ(cline_sublen(cl), 7);
    free_cline(cl);
    // A partial match that fails at the first character returns 0.
    EXPECT_EQ(match_str("x.b", "alpha.beta", 0, 1, 1, nullptr, nullptr), 0);
}

// ---- the unambiguous part ----

TEST_F(Matcher, UnambiguousPlain)
{
    // foobar and foobaz share "fooba"; the cursor is 1-based, so 6 stands just after those five
    // characters.
    Unambig u = unambig("fo", "", {"foobar", "foobaz"});
    EXPECT_EQ(u.str, "fooba");
    EXPECT_EQ(u.cursor, 6);
    EXPECT_EQ(u.pos, "6");
    EXPECT_EQ(u.ins, "3");
    u = unambig("fo", "", {"foobar"});
    // With one match the whole word is the string and the cursor lies one past its end: 7 for six
    // characters.
    EXPECT_EQ(u.str, "foobar");
    EXPECT_EQ(u.cursor, 7);
    EXPECT_EQ(u.pos, "");
    u = unambig("x", "", {"xay", "xby"});
    EXPECT_EQ(u.str, "x") << "a shared end is kept only before a suffix";
    EXPECT_EQ(u.cursor, 2);
    int cur = 0;
    char *pp, *ip;
    // No matches give an empty string, the cursor at 1 and empty position strings.
    EXPECT_STREQ(unambig_data(nullptr, &cur, &pp, &ip), "");
    EXPECT_EQ(cur, 1);
    EXPECT_STREQ(pp, "");
    EXPECT_STREQ(ip, "");
    u = unambig("", "", {"a\x83\xa3" "b", "a\x83\xa3" "c"});
    EXPECT_EQ(u.str, "a\x83\xa3");
    // The metafied pair counts as one character, so "a" plus it is two, and the cursor is at 3.
    EXPECT_EQ(u.cursor, 3) << "positions count characters";
    u = unambig("", "", {"\xc3\xa9t\xc3\xa9", "\xc3\xa8re"});
    EXPECT_EQ(u.str, "") << "a multibyte character is not cut";
}

TEST_F(Matcher, UnambiguousCase)
{
    use("m:{a-z}={A-Z}");
    Unambig u = unambig("ab", "", {"ABcd", "ABce"});
    EXPECT_EQ(u.str, "ABc");
    EXPECT_EQ(u.cursor, 4);
    // The three matches differ in the case of a and b, so the typed "ab" stays and the cursor goes
    // back to 1; c is shared by all.
    u = unambig("ab", "", {"ABcd", "abce", "Abcf"});
    EXPECT_EQ(u.str, "abc") << "where the matches differ the typed text stays";
    EXPECT_EQ(u.cursor, 1);
    EXPECT_EQ(u.pos, "1:2:4");
}

TEST_F(Matcher, UnambiguousPartialWords)
{
    use("r:|.=*");
    // alpha.beta and alpha.bravo share "alpha.b", and the cursor is at 8, just after it.
    Unambig u = unambig("a.b", "", {"alpha.beta", "alpha.bravo"});
    EXPECT_EQ(u.str, "alpha.b");
    EXPECT_EQ(u.cursor, 8);
    EXPECT_EQ(u.ins, "2");
    // alpha and axe part after the first letter, so the typed "a.b" is kept, with the cursor at 2,
    // after "a".
    u = unambig("a.b", "", {"alpha.beta", "axe.bravo"});
    EXPECT_EQ(u.str, "a.b");
    EXPECT_EQ(u.cursor, 2);
    EXPECT_EQ(u.pos, "2:4");
    u = unambig("a.b", "", {"alpha.beta", "alps.bravo"});
    EXPECT_EQ(u.str, "alp.b") << "skipped text before an anchor may be begun";
    EXPECT_EQ(u.cursor, 4);
    u = unambig("a.b", "", {"alpha.beta", "axe.beta"});
    // The part after the anchor is shared in full, but the cursor stays at 2, where the matches
    // differ.
    EXPECT_EQ(u.str, "a.beta");
    EXPECT_EQ(u.cursor, 2);
    // Skipped text after a left anchor cannot be begun: "fbar" would not match.
    use("l:|=*");
    u = unambig("bar", "", {"foobar", "fizbar"});
    EXPECT_EQ(u.str, "bar");
    EXPECT_EQ(u.cursor, 1);
    u = unambig("bar", "", {"foobar", "foobarx"});
    // foobar is a prefix of foobarx, so the skipped "foo" is shared text and is kept.
    EXPECT_EQ(u.str, "foobar");
    EXPECT_EQ(u.cursor, 7);
}

TEST_F(Matcher, UnambiguousSuffix)
{
    // abcz and abdz share "ab" and the suffix "z"; the cursor is at 3, between them, where c or d
    // would go.
    Unambig u = unambig("a", "z", {"abcz", "abdz"});
    EXPECT_EQ(u.str, "abz");
    EXPECT_EQ(u.cursor, 3);
    u = unambig("a", "z", {"abxcz", "abycz"});
    // The shared end "cz" is kept after the shared "ab", and the cursor lies where x or y would
    // go.
    EXPECT_EQ(u.str, "abcz");
    EXPECT_EQ(u.cursor, 3);
    u = unambig("a", "z", {"abz", "abbz"});
    // abz and abbz share "ab" at the start and "bz" at the end; these overlap in abz, so only
    // "abz" is offered.
    EXPECT_EQ(u.str, "abz") << "beginning and end shared must not overlap";
    EXPECT_EQ(u.cursor, 3);
}

TEST_F(Matcher, UnambiguousLineSide)
{
    use("M:_=");
    // The typed underscore is matched by the M:_= rule, not by the words, and stays in the string.
    Unambig u = unambig("a_b", "", {"abc", "abd"});
    EXPECT_EQ(u.str, "a_b") << "line-side text is kept";
    EXPECT_EQ(u.cursor, 4);
}

// Whatever the unambiguous string is, each match still matches it: it
// never holds text the matches do not share.
TEST_F(Matcher, UnambiguousStillMatches)
{
    struct {
        const char *matchers, *pfx;
        std::vector<const char *> words;
    } cases[] = {
        {"", "f", {"foo", "fob", "f"}},
        {"m:{a-z}={A-Z}", "ab", {"ABcd", "abce", "aBx", "Ab"}},
        {"r:|.=*", "a.b", {"alpha.beta", "alps.bravo", "a.b", "al.bx"}},
        {"r:|[._-]=* r:|=*", "f.b", {"foo.bar", "fox.bar", "f.b"}},
        {"l:|=*", "b", {"ab", "xab", "b", "bcd"}},
        {"l:|=* r:|=*", "o", {"foo", "bot", "zoo"}},
        {"B:[nN][oO]= M:_=", "no_f", {"foo", "fab", "f_x"}},
        {"m:{a-z}={A-Z} r:|[.]=** l:|=*", "x.y", {"aXe.gh.Yz", "X.y", "bx.YY.y"}},
    };
    for (auto &c : cases) {
        // For each rule set the unambiguous string must still match every word, with no suffix.
        use(c.matchers);
        Unambig u = unambig(c.pfx, "", c.words);
        for (const char *w : c.words)
            EXPECT_TRUE(ok(u.str.c_str(), w)) << c.matchers << ": \"" << u.str << "\" does not match " << w;
    }
}

// Retrying "*" anchors was exponential in the length of the line; the
// states that failed are remembered and the work is bounded.
TEST_F(Matcher, AnchorRetriesBounded)
{
    use("r:|.=* r:|-=* r:|.=** l:|=* m:{a-z}={A-Z}");
    std::string line, near;
    // line is "a." 110 times then "z", 221 characters; near is "a.a-" 150 times, 600 characters,
    // so each typed "a." has many anchors in the word to try.
    for (int i = 0; i < 110; i++)
        line += "a.";
    line += "z";  // 221 characters
    for (int i = 0; i < 150; i++)
        near += "a.a-";
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; i++) {
        // Neither word can match, because the typed z has nothing to match; twenty rounds of both
        // still must stay within the time limits.
        EXPECT_EQ(cm(line.c_str(), "", near.c_str()), "<none>");
        EXPECT_EQ(cm(line.c_str(), "", (near + "y").c_str()), "<none>");
    }
    // A match that needs the last anchor skipped to from far away: found
    // by going back over a long way, each state tried once.
    std::string farther = near + "a.z";
    // farther ends with "a.z", so the last anchor and the z can be reached only from far back
    // along the word.
    EXPECT_EQ(cm(line.c_str(), "", farther.c_str()), farther);
    // The same line without its last character matches at once.
    std::string shorter = line.substr(0, line.size() - 1);
    // Without the z, the 220 typed characters match near directly, and with suffix "a-" as well.
    EXPECT_EQ(cm(shorter.c_str(), "", near.c_str()), near);
    EXPECT_EQ(cm(shorter.c_str(), "a-", near.c_str()), near);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Unbounded retries take hours here; an unoptimised sanitizer build on
    // a busy machine takes some seconds for the bounded work.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
    EXPECT_LT(secs, 60.0);
#else
    EXPECT_LT(secs, 5.0);
#endif
}

}  // namespace
