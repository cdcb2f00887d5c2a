// Lexer and input stack: tokens and their words, the options that change
// lexing, aliases, string re-lexing, word splitting, and reading lines
// from the shell's input.
#include "lang_util.h"

#include <unistd.h>

namespace {

struct Tok {
    int tok;
    std::string raw;  // the word as the lexer left it, tokens included
    int fd;
};

// Metafies the text onto the heap, pushes it as input and lexes until end of input or an error
// (the error token is kept). The guard's scope brackets the lexing, and errflag is cleared so the
// next test starts clean.
std::vector<Tok> lexall(const std::string &text)
{
    std::vector<Tok> v;
    LexGuard lg;
    char *s = metafy(const_cast<char *>(text.c_str()), int(text.size()), META_HEAPDUP);
    inpush(s, 0, nullptr);
    strinbeg(0);
    for (;;) {
        ctxtlex();
        if (lexstate.tok == LX_EOF)
            break;
        v.push_back({lexstate.tok, lexstate.tokstr ? lexstate.tokstr : "", lexstate.tokfd});
        if (lexstate.tok == LX_ERROR)
            break;
    }
    strinend();
    inpop();
    errflag = 0;
    return v;
}

// Builds the expected words byte by byte from token constants and plain characters.
std::string tk(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

class Lex : public testing::Test {
protected:
    // dupstring memory is released at popheap; emulating again in TearDown keeps one test's option
    // changes from reaching the next.
    void SetUp() override
    {
        langsetup();
        pushheap();
        emulate("tarn", 1);
        errflag = 0;
    }
    void TearDown() override
    {
        popheap();
        emulate("tarn", 1);
        errflag = 0;
    }
};

TEST_F(Lex, RedirectionsWithDescriptors)
{
    // Ten tokens: the redirections, each followed by its word; fd -1 means no number came before
    // the operator.
    auto v = lexall("2>&1 2&>x 3<<<y <&- 9>>|z");
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0].tok, LX_GTAMP);
    EXPECT_EQ(v[0].fd, 2);
    EXPECT_EQ(v[1].raw, "1");
    EXPECT_EQ(v[2].tok, LX_AMPGT);
    EXPECT_EQ(v[2].fd, 2);
    EXPECT_EQ(v[4].tok, LX_TLT);
    EXPECT_EQ(v[4].fd, 3);
    EXPECT_EQ(v[6].tok, LX_LTAMP);
    EXPECT_EQ(v[6].fd, -1);
    EXPECT_EQ(v[8].tok, LX_DGTBAR);
    EXPECT_EQ(v[8].fd, 9);
    // A digit not before a redirection is a word.
    v = lexall("echo 2 x2>y");
    EXPECT_EQ(v[1].tok, LX_WORD);
    EXPECT_EQ(v[2].raw, "x2");
    EXPECT_EQ(v[3].tok, LX_GT);
}

TEST_F(Lex, OperatorSpellings)
{
    struct {
        const char *text;
        int tok;
    } ops[] = {{";;", LX_DSEMI}, {";&", LX_SEMIAMP}, {"&&", LX_ANDAND}, {"&!", LX_AMPBAR}, {"&|", LX_AMPBAR},
               {"||", LX_OROR}, {"|&", LX_BARAMP}, {">|", LX_GTBAR}, {">!", LX_GTBAR}, {">>!", LX_DGTBAR},
               {"&>|", LX_GTAMPBAR}, {">&!", LX_GTAMPBAR}, {">>&", LX_DGTAMP}, {"&>>", LX_DGTAMP},
               {"&>>!", LX_DGTAMPBAR}, {">>&|", LX_DGTAMPBAR}, {"<>", LX_LTGT}, {"<<-", LX_DLTDASH}};
    for (auto &o : ops) {
        // Each operator stands between two words, so v[1] is the operator's token.
        auto v = lexall(std::string("a ") + o.text + " b");
        ASSERT_GE(v.size(), 2u) << o.text;
        EXPECT_EQ(v[1].tok, o.tok) << o.text;
    }
}

TEST_F(Lex, WordsInTokenForm)
{
    // Braces, globs, tildes and '$' become token bytes; inside double quotes '$' becomes
    // TK_QDOLLAR instead.
    auto v = lexall("echo {a,b} *.c ~x $y \"q $z\" 'l' \\e");
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[1].raw, tk({TK_LBRACE, 'a', TK_COMMA, 'b', TK_RBRACE}));
    EXPECT_EQ(v[2].raw, tk({TK_STAR, '.', 'c'}));
    EXPECT_EQ(v[3].raw, tk({TK_TILDE, 'x'}));
    EXPECT_EQ(v[4].raw, tk({TK_DOLLAR, 'y'}));
    EXPECT_EQ(v[5].raw, tk({TK_DQUOTE, 'q', ' ', TK_QDOLLAR, 'z', TK_DQUOTE}));
    EXPECT_EQ(v[6].raw, tk({TK_SQUOTE, 'l', TK_SQUOTE}));
    EXPECT_EQ(v[7].raw, tk({TK_BSLASH, 'e'}));
    // In command position braces are tokens of their own even with no blank after them.
    v = lexall("{echo}");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].tok, LX_LBRACE);
    EXPECT_EQ(v[1].raw, "echo");
    EXPECT_EQ(v[2].tok, LX_RBRACE);
    // Substitutions stay whole inside their word.
    v = lexall("x$(a (b) ')') `c` $((1+(2))) ${d:-}e");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].raw, tk({'x', TK_DOLLAR, TK_LPAREN, 'a', ' ', '(', 'b', ')', ' ', '\'', ')', '\'', TK_RPAREN}));
    EXPECT_EQ(v[2].raw, tk({TK_DOLLAR, TK_LPAREN, '(', '1', '+', '(', '2', ')', ')', TK_RPAREN}));
    EXPECT_EQ(v[3].raw, tk({TK_DOLLAR, TK_LBRACE, 'd', ':', '-', TK_RBRACE, 'e'}));
}

TEST_F(Lex, AssignmentsInCommandPosition)
{
    // An array assignment's word is only the name; b+=(1) keeps the '+' on it.
    auto v = lexall("a=(x y)");
    EXPECT_EQ(v[0].tok, LX_ARRAYASSIGN);
    EXPECT_EQ(v[0].raw, "a");
    EXPECT_EQ(lexall("a[1]=x")[0].tok, LX_ASSIGN);
    EXPECT_EQ(lexall("1=x")[0].tok, LX_ASSIGN);
    EXPECT_EQ(lexall("a+=x")[0].tok, LX_ASSIGN);
    EXPECT_EQ(lexall("b+=(1)")[0].raw, "b+");
    // A leading '=' is tokenised; "a-b" is not a valid name, so that word is not an assignment;
    // after the command name "d=e" is a word with a tokenised '='.
    v = lexall("=x a-b=c echo d=e");
    EXPECT_EQ(v[0].raw, tk({TK_EQUALS, 'x'}));
    EXPECT_EQ(v[1].tok, LX_WORD);
    EXPECT_EQ(v[2].tok, LX_WORD);
    EXPECT_EQ(v[3].raw, tk({'d', TK_EQUALS, 'e'}));
}

TEST_F(Lex, ArithmeticAndReservedWords)
{
    auto v = lexall("((x=1))");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].tok, LX_DLPAREN);
    EXPECT_EQ(v[0].raw, "x=1");
    // "if" is reserved only in command position; after echo it is a word.
    v = lexall("if echo if; then");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].tok, LX_IF);
    EXPECT_EQ(v[2].tok, LX_WORD);
    EXPECT_EQ(v[4].tok, LX_THEN);
    v = lexall("[[ ! a ]] !");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].tok, LX_DLBRACK);
    EXPECT_EQ(v[1].tok, LX_BANG);
    EXPECT_EQ(v[3].tok, LX_DRBRACK);
    EXPECT_EQ(v[4].tok, LX_BANG);
    // "<1-5>" is a numeric range, but "<1-x" is not, so its '<' is a redirection.
    v = lexall("<1-5> <1-x");
    EXPECT_EQ(v[0].raw, tk({TK_LANGLE, '1', '-', '5', TK_RANGLE}));
    EXPECT_EQ(v[1].tok, LX_LT);
    // The comment runs to the newline and swallows the ')'.
    v = lexall("echo a # comment )\nb");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[2].tok, LX_SEPER);
}

TEST_F(Lex, OptionsThatChangeLexing)
{
    // With RCQUOTES, '' inside single quotes is one literal quote.
    opts[RCQUOTES] = 1;
    EXPECT_EQ(lexall("'it''s'")[0].raw, tk({TK_SQUOTE, 'i', 't', '\'', 's', TK_SQUOTE}));
    opts[RCQUOTES] = 0;
    EXPECT_EQ(lexall("'it''s'")[0].raw, tk({TK_SQUOTE, 'i', 't', TK_SQUOTE, TK_SQUOTE, 's', TK_SQUOTE}));

    // With IGNOREBRACES braces are ordinary characters, so "{echo}" is one word.
    opts[IGNOREBRACES] = 1;
    auto v = lexall("echo {a,b} {x}");
    EXPECT_EQ(v[1].raw, "{a,b}");
    EXPECT_EQ(v[2].raw, "{x}");
    v = lexall("{echo}");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].raw, "{echo}");
    opts[IGNOREBRACES] = 0;

    // With CSHJUNKIEQUOTES a newline inside quotes is an error unless a backslash comes before it.
    opts[CSHJUNKIEQUOTES] = 1;
    EXPECT_EQ(lexall("echo 'a\nb'").back().tok, LX_ERROR);
    EXPECT_EQ(lexall("echo \"a\nb\"").back().tok, LX_ERROR);
    v = lexall("echo 'a\\\nb'");
    EXPECT_EQ(v[1].raw, tk({TK_SQUOTE, 'a', '\n', 'b', TK_SQUOTE}));
    opts[CSHJUNKIEQUOTES] = 0;
    v = lexall("echo 'a\nb'");
    EXPECT_EQ(v[1].raw, tk({TK_SQUOTE, 'a', '\n', 'b', TK_SQUOTE}));

    // With SHGLOB, "( )" with a blank inside is still empty parentheses.
    opts[SHGLOB] = 1;
    v = lexall("f ( ) x");
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[1].tok, LX_EMPTYPARENS);
    opts[SHGLOB] = 0;
}

// ---- aliases ----

class Alias : public Lex {
protected:
    // Each name is recorded so TearDown can remove it before the next test.
    void add(const char *name, const char *text, int flags = 0)
    {
        aliastab->addnode(aliastab, qtrdup(name), createaliasnode(qtrdup(text), flags));
        added.push_back(name);
    }
    void TearDown() override
    {
        for (auto &n : added)
            aliastab->freenode(aliastab->removenode(aliastab, n.c_str()));
        Lex::TearDown();
    }
    // Parses the string and prints the program's canonical text, or "error" when parsing fails.
    std::string text(const char *s)
    {
        Eprog *p = parsestring(s);
        return p ? permtext(p) : "error";
    }
    std::vector<std::string> added;
};

TEST_F(Alias, ExpansionByContext)
{
    add("ll", "ls -l");
    add("G", "| wc", ALIASF_GLOBAL);
    add("sudo", "sudo ");
    add("ls", "ls -F");
    // Expansion is recursive: ll gives "ls -l", and that ls is an alias for "ls -F".
    EXPECT_EQ(text("ll x"), "ls -F -l x");
    // Ordinary aliases expand only in command position; global ones anywhere.
    EXPECT_EQ(text("echo ll"), "echo ll");
    EXPECT_EQ(text("echo x G"), "echo x | wc");
    // An alias ending in a blank makes the following word eligible for expansion too.
    EXPECT_EQ(text("sudo ll"), "sudo ls -F -l");
    EXPECT_EQ(text("echo a; ll"), "echo a\nls -F -l");
    // A backslash before the name prevents expansion.
    EXPECT_EQ(text("\\ll"), "\\ll");
    for (HashNode *n : {aliastab->getnode(aliastab, "ll"), aliastab->getnode(aliastab, "ls")})
        EXPECT_EQ(static_cast<AliasEntry *>(n)->inuse, 0);
    opts[ALIASES] = 0;
    EXPECT_EQ(text("ll x"), "ll x");
}

TEST_F(Alias, RecursionStopsAtAnAliasInUse)
{
    add("a1", "b1 x");
    add("b1", "a1 y");
    // a1 gives "b1 x", b1 gives "a1 y", and a1 is then in use, so it stays as it is.
    EXPECT_EQ(text("a1"), "a1 y x");
    add("sp", " echo");
    EXPECT_EQ(text("sp z"), "echo z");
    // Seen by the history after the event: the main loop's parse is not
    // bracketed by lexsave.
    inpush(dupstring("sp z"), 0, nullptr);
    strinbeg(0);
    Eprog *p = parse_list();
    strinend();
    inpop();
    ASSERT_TRUE(p);
    // The alias text starting with a blank sets aliasspaceflag, which the parse leaves set; the
    // test clears it.
    EXPECT_EQ(lexstate.aliasspaceflag, 1);
    lexstate.aliasspaceflag = 0;
}

TEST_F(Alias, ReservedWordFromAnAlias)
{
    add("when", "if");
    EXPECT_EQ(text("when true; then :; fi"), "if true\nthen\n\t:\nfi");
}

// ---- re-lexing strings ----

TEST_F(Lex, ParseStrFamily)
{
    char *s = dupstring("a $b \"c\" \\$d `e`");
    // The string is re-lexed in place: '$' becomes TK_QDOLLAR, double quotes stay literal, and
    // backslash and backticks are tokenised.
    EXPECT_EQ(parsestr(&s), 0);
    EXPECT_EQ(std::string(s), tk({'a', ' ', TK_QDOLLAR, 'b', ' ', '"', 'c', '"', ' ', TK_BSLASH, '$', 'd', ' ',
                                  TK_QBACKTICK, 'e', TK_QBACKTICK}));
    char *bad = dupstring("x $(y");
    // On a parse error the message is printed and the string is left as it was.
    std::string err = stderrof([&] { EXPECT_NE(parsestr(&bad), 0); });
    EXPECT_EQ(err, "tarn:1: parse error\n");
    EXPECT_STREQ(bad, "x $(y");
    errflag = 0;
    char *q = dupstring("$((1+2)");
    EXPECT_NE(parsestrnoerr(&q), 0);

    char sub[] = "i+1]rest";
    // Returns a pointer to the closing ']': in "i+1]rest" that is 3 bytes in; an empty subscript
    // or one with no ']' gives null.
    char *end = parse_subscript(sub, 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(end - sub, 3);
    EXPECT_EQ(*end, ']');
    EXPECT_EQ(parse_subscript(dupstring("]"), 0), nullptr);
    EXPECT_EQ(parse_subscript(dupstring("abc"), 0), nullptr);

    char word[] = "a b'c d'$x";
    // Quotes and '$' are tokenised in place; an unclosed quote returns 1 and leaves the string
    // untouched.
    EXPECT_EQ(parse_subst_string(word), 0);
    EXPECT_EQ(std::string(word), tk({'a', ' ', 'b', TK_SQUOTE, 'c', ' ', 'd', TK_SQUOTE, TK_DOLLAR, 'x'}));
    char badw[] = "a'b";
    EXPECT_EQ(parse_subst_string(badw), 1);
    EXPECT_STREQ(badw, "a'b");
    errflag = 0;
}

TEST_F(Lex, BufferWords)
{
    // The line is split into the words the lexer sees, kept as typed; separators become ";" words.
    LinkList *l = bufferwords(nullptr, dupstring("echo 2>&1 'a b';x\n# not a comment \"c"), nullptr);
    std::vector<std::string> w;
    for (LinkNode *n = firstnode(l); n; incnode(n))
        w.push_back(static_cast<char *>(getdata(n)));
    EXPECT_EQ(w, (std::vector<std::string>{"echo", "2>&", "1", "'a b'", ";", "x", ";", "#", "not", "a", "comment",
                                           "\"c"}));
    // The index out-parameter is set on each call: 2 for the three-word line and -1 for an empty
    // one.
    int idx = -2;
    bufferwords(nullptr, dupstring("a b c"), &idx);
    EXPECT_EQ(idx, 2);
    bufferwords(nullptr, dupstring(""), &idx);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(errflag, 0);
}

TEST_F(Lex, LexSaveRestoresEverything)
{
    // An outer lexer state and one pushed context, which must come back after the inner parse.
    lexstate.tok = LX_WORD;
    lexstate.tokstr = dupstring("outer");
    lexstate.incmdpos = 0;
    lexstate.incond = 2;
    cmdpush(CS_IF);
    int sp = lexstate.cmdsp;
    {
        LexGuard lg;
        // Inside the guard the context stack starts empty.
        EXPECT_EQ(lexstate.cmdsp, 0);
        Eprog *p = parsestring("if a; then b; fi");
        EXPECT_TRUE(p);
    }
    EXPECT_EQ(lexstate.tok, LX_WORD);
    EXPECT_STREQ(lexstate.tokstr, "outer");
    EXPECT_EQ(lexstate.incmdpos, 0);
    EXPECT_EQ(lexstate.incond, 2);
    EXPECT_EQ(lexstate.cmdsp, sp);
    EXPECT_EQ(lexstate.cmdstack[lexstate.cmdsp - 1], CS_IF);
    cmdpop();
    lexstate.incond = 0;
    lexstate.incmdpos = 1;
}

TEST_F(Lex, ContextStackOverflowIsBalanced)
{
    int sp = lexstate.cmdsp;
    // Pushes past CMDSTACKSZ stop raising cmdsp, yet each one needs its pop: after as many pops,
    // cmdsp is back where it started.
    for (int i = 0; i < CMDSTACKSZ + 50; i++)
        cmdpush(CS_BRACE);
    EXPECT_EQ(lexstate.cmdsp, CMDSTACKSZ);
    for (int i = 0; i < CMDSTACKSZ + 50; i++)
        cmdpop();
    EXPECT_EQ(lexstate.cmdsp, sp);
    EXPECT_STREQ(cmdnames[CS_BRACEPAR], "braceparam");
    EXPECT_STREQ(tokstrings[LX_DGTAMPBAR], ">>&|");
}

// ---- the input stack ----

TEST_F(Lex, GivingBackAtTheStartOfASegment)
{
    strin++;
    inpush(dupstring("bc"), 0, nullptr);
    EXPECT_EQ(ingetc(), 'b');
    inungetc('b');
    // Giving back a character that was never read puts it in front of the segment, so reading goes
    // on "abc".
    inungetc('a');  // before the start: a one-character segment
    std::string got;
    for (int i = 0; i < 3; i++)
        got += char(ingetc());
    EXPECT_EQ(got, "abc");
    // Past the end of input the reader returns a blank and sets lexstop.
    EXPECT_EQ(ingetc(), ' ');
    EXPECT_EQ(lexstate.lexstop, 1);
    lexstate.lexstop = 0;
    inpop();
    strin--;
}

TEST_F(Lex, AliasEndingInBlankAllowsTheNextWord)
{
    AliasEntry *a = createaliasnode(qtrdup("x "), 0);
    strin++;
    inpush(dupstring("rest"), 0, nullptr);
    // Pushing alias text as an expansion segment marks the alias in use.
    inpush(a->text, SEG_EXPANSION, a);
    EXPECT_EQ(a->inuse, 1);
    lexstate.inalmore = 0;
    EXPECT_EQ(ingetc(), 'x');
    EXPECT_EQ(ingetc(), ' ');
    // Reading past the alias's end pops its segment: inuse drops to 0, and because the text ended
    // in a blank, inalmore is set.
    EXPECT_EQ(ingetc(), 'r');
    EXPECT_EQ(a->inuse, 0);
    EXPECT_EQ(lexstate.inalmore, 1);
    // Giving back up to the end of the expansion re-enters it.
    inungetc('r');
    EXPECT_EQ(a->inuse, 1);
    EXPECT_EQ(ingetc(), 'r');
    EXPECT_EQ(a->inuse, 0);
    lexstate.inalmore = 0;
    inpop();
    strin--;
    lexstate.lexstop = 0;
    // The alias was never put in a table, so it is freed by hand.
    qfree(a->text);
    qfree(a);
}

class ShellInput : public Lex {
protected:
    // Writes the content to a temporary file named by the process id and reads the shell's input
    // from it, non-interactive; the old stream is kept for TearDown.
    void use(const std::string &content)
    {
        snprintf(path, sizeof path, "/tmp/tarn-lex-%d", int(getpid()));
        FILE *f = fopen(path, "w");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        old = bshin;
        bshin = fopen(path, "r");
        opts[INTERACTIVE] = 0;
        opts[SHINSTDIN] = 0;
        dropline();
    }
    // Start from an exhausted bottom segment.
    void dropline()
    {
        // Only text the segment owns, as marked by SEG_FREE, is freed.
        if ((inseg.flags & SEG_FREE) && inseg.text)
            qfree(inseg.text);
        inseg.text = inseg.pos = nullptr;
        inseg.left = inseg.total = 0;
        inseg.flags = 0;
        lexstate.lexstop = 0;
    }
    void TearDown() override
    {
        dropline();
        fclose(bshin);
        bshin = old;
        unlink(path);
        opts[VERBOSE] = 0;
        Lex::TearDown();
    }
    Eprog *event()
    {
        // Each parse is bracketed as one history event.
        hbegin(1);
        lexinit();
        Eprog *p = parse_event();
        hend(p);
        return p;
    }
    char path[64];
    FILE *old = nullptr;
};

TEST_F(ShellInput, LongLinesAndMetafiedBytes)
{
    std::string line(5000, 'y');
    // A high byte and a NUL in the middle of the line must survive metafying and come back through
    // unmetafy.
    line[1500] = '\x83';
    line[3000] = '\0';
    use(line + "\nz");
    char *l = shingetline();
    ASSERT_TRUE(l);
    int len;
    unmetafy(l, &len);
    // The line comes back with its newline; the last line "z" has none, and after it the input
    // gives null.
    EXPECT_EQ(std::string(l, size_t(len)), line + "\n");
    qfree(l);
    l = shingetline();
    EXPECT_STREQ(l, "z");
    qfree(l);
    EXPECT_EQ(shingetline(), nullptr);
}

TEST_F(ShellInput, EventsLineByLine)
{
    use("a; b\nc |\n d\necho ) x\necho ok\nif x\nthen y\nfi\n");
    Eprog *p = event();
    ASSERT_TRUE(p);
    EXPECT_EQ(permtext(p), "a\nb");
    p = event();
    ASSERT_TRUE(p);
    EXPECT_EQ(permtext(p), "c | d");
    std::string err = stderrof([&] { p = event(); });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(err, "tarn:4: parse error near `)'\n");
    errflag = 0;
    p = event();  // the rest of the bad line was dropped
    ASSERT_TRUE(p);
    EXPECT_EQ(permtext(p), "echo ok");
    p = event();
    ASSERT_TRUE(p);
    EXPECT_EQ(permtext(p), "if x\nthen\n\ty\nfi");
    p = event();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(lexstate.tok, LX_EOF);
}

TEST_F(ShellInput, VerboseEchoesEachLineOnce)
{
    use("echo a\necho b\n");
    opts[VERBOSE] = 1;
    std::string err = stderrof([&] {
        EXPECT_TRUE(event());
        EXPECT_TRUE(event());
        EXPECT_FALSE(event());
    });
    // With VERBOSE each line read goes to stderr once, even across several events.
    EXPECT_EQ(err, "echo a\necho b\n");
}

TEST_F(ShellInput, PipeAtEndOfInputIsAnError)
{
    // A pipe with nothing after it before end of input is a parse error.
    use("a |\n");
    Eprog *p;
    std::string err = stderrof([&] { p = event(); });
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(err.find("parse error"), std::string::npos);
}

}  // namespace
