// The line's colours: each line of highlight_corpus.txt gets from the
// highlighter the classes written under it, one letter a byte; the file
// system is asked (with time to answer) about paths and commands in a
// scratch directory of known files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "ked/ked.h"
#include "lang/lang.h"

namespace {

// One letter for each class, in class order.
constexpr char letters[HL_COUNT + 1] = "_rbfacpuosdqvxymg>#!h=E";
// The table is indexed by class value, so its length is tied to HL_COUNT; adding a class without a
// letter stops the build.
static_assert(sizeof letters == HL_COUNT + 1);

// line is the corpus line of the case's first input line; paths holds one mark string per input
// line, empty when no '^' line follows it.
struct Case {
    int line;
    std::vector<std::string> input, expect, paths;
};

// Each corpus line starts with its kind and its text begins at column 2: ':' input, '=' expected
// classes, '^' path marks for the input line just above. Blank and '#' lines close a case, and '='
// or '^' lines outside an open case are ignored.
std::vector<Case> loadcorpus()
{
    std::ifstream in(std::string(CORPUS_DIR) + "/highlight_corpus.txt");
    EXPECT_TRUE(in.good()) << "cannot read the corpus";
    std::vector<Case> cases;
    std::string l;
    bool open = false;
    int n = 0;
    while (std::getline(in, l)) {
        n++;
        if (l.empty() || l[0] == '#') {
            open = false;
            continue;
        }
        // A line of only the kind character, or the kind and one character, has empty text.
        std::string body = l.size() > 2 ? l.substr(2) : std::string();
        if (l[0] == ':') {
            if (!open)
                cases.push_back({n, {}, {}, {}});
            open = true;
            // A further line continues the same buffer.
            cases.back().input.push_back(body);
            // A new marks slot for each input line, so a '^' line belongs to the input line read
            // just before it.
            cases.back().paths.emplace_back();
        } else if (l[0] == '=' && open) {
            cases.back().expect.push_back(body);
        } else if (l[0] == '^' && open) {
            cases.back().paths.back() = body;
        }
    }
    return cases;
}

// The lines of a case as one buffer; "." and " " for the newlines.
std::string joined(const std::vector<std::string> &v, const char *sep, const std::vector<std::string> *pad = nullptr)
{
    std::string r;
    for (size_t i = 0; i < v.size(); i++) {
        if (i)
            r += sep;
        std::string piece = v[i];
        // Every line but the last is padded with blanks to its input line's length, so marks on
        // later lines line up with byte offsets; e.g. input "ls" with no marks gives "  " before
        // the separator.
        if (pad && i + 1 < v.size() && piece.size() < (*pad)[i].size())
            piece.resize((*pad)[i].size(), ' ');
        r += piece;
    }
    return r;
}

class Highlight : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The static flag makes the setup run once per process, however many suites call it.
        static bool done;
        if (done)
            return;
        done = true;
        init_eprog();
        initlextabs();
        createreswdtable();
        createaliastable();
        createshfunctable();
        createbuiltintable();
        createcmdnamtable();
        createparamtable();
        // mkdtemp rewrites the X's in place, so dir then holds the directory's real name.
        char dir[] = "/tmp/hltest.XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        scratch = dir;
        // Working in the scratch directory lets the corpus name adir, afile and the executable
        // runme as relative paths.
        ASSERT_EQ(chdir(dir), 0);
        mkdir("adir", 0755);
        close(open("afile", O_CREAT | O_WRONLY, 0644));
        close(open("runme", O_CREAT | O_WRONLY, 0755));
        qsfree(pwd);
        pwd = qtrdup(dir);
        setsparam("PATH", qtrdup("/usr/bin:/bin"));
        setsparam("HOME", qtrdup(dir));
        aliastab->addnode(aliastab, qtrdup("ll"), createaliasnode(qtrdup("ls -l"), 0));
        ShellFunc *f = newshfunc();
        shfunctab->addnode(shfunctab, qtrdup("myfn"), f);
        opts[BANGHIST] = 1;
        opts[INTERACTIVECOMMENTS] = 1;
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf " + scratch;
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << scratch;
    }
    static std::string scratch;

    // The classes as letters, and the bytes named as existing files.
    static void classes(const std::string &s, std::string *cls, std::string *paths)
    {
        // highlightclasses writes one class byte per input byte; the HL_PATH bit marks a byte of
        // an existing file and is read apart from the class, which indexes letters. Trailing
        // blanks are dropped from the marks so they compare with the trimmed expectation.
        std::vector<unsigned char> c(s.size());
        EXPECT_TRUE(highlightclasses(reinterpret_cast<const unsigned char *>(s.data()), int(s.size()), c.data(),
                                     HLC_PATHS | HLC_COMMANDS, 5000));
        cls->clear();
        paths->clear();
        for (unsigned char x : c) {
            *cls += letters[x & ~HL_PATH];
            *paths += (x & HL_PATH) ? '^' : ' ';
        }
        while (!paths->empty() && paths->back() == ' ')
            paths->pop_back();
    }
};
std::string Highlight::scratch;

TEST_F(Highlight, CorpusLinesGetTheirClasses)
{
    std::vector<Case> cases = loadcorpus();
    ASSERT_GE(cases.size(), 100u);
    for (const Case &c : cases) {
        // Newlines in the input show up as '.' in the expectation, and a '.' accepts any class.
        std::string input = joined(c.input, "\n"), expect = joined(c.expect, ".");
        std::string got, paths;
        classes(input, &got, &paths);
        bool same = got.size() == expect.size();
        for (size_t i = 0; same && i < got.size(); i++)
            same = expect[i] == '.' || expect[i] == got[i];
        EXPECT_TRUE(same) << "line " << c.line << ":\n  " << input << "\nexpected\n  " << expect << "\ngot\n  " << got;
        std::string wantpaths = joined(c.paths, " ", &c.input);
        while (!wantpaths.empty() && wantpaths.back() == ' ')
            wantpaths.pop_back();
        EXPECT_EQ(paths, wantpaths) << "paths of line " << c.line << ": " << input;
    }
}

TEST_F(Highlight, ClassesFollowTheShellsTables)
{
    std::string got, paths;
    // hlcmd is unknown at first ('u'), an alias once one is added ('a'), a function once that is
    // added ('f'), and unknown again after removal: the classes follow the tables at the moment of
    // the call.
    classes("hlcmd x", &got, &paths);
    EXPECT_EQ(got, "uuuuu__");
    aliastab->addnode(aliastab, qtrdup("hlcmd"), createaliasnode(qtrdup("ls"), 0));
    classes("hlcmd x", &got, &paths);
    EXPECT_EQ(got, "aaaaa__");
    aliastab->freenode(aliastab->removenode(aliastab, "hlcmd"));
    shfunctab->addnode(shfunctab, qtrdup("hlcmd"), newshfunc());
    classes("hlcmd x", &got, &paths);
    EXPECT_EQ(got, "fffff__");
    shfunctab->freenode(shfunctab->removenode(shfunctab, "hlcmd"));
    classes("hlcmd x", &got, &paths);
    EXPECT_EQ(got, "uuuuu__");
}

TEST_F(Highlight, OptionsChangeWhatIsSpecial)
{
    std::string got, paths;
    // Without INTERACTIVECOMMENTS, '#' does not start a comment.
    opts[INTERACTIVECOMMENTS] = 0;
    classes("echo #x", &got, &paths);
    EXPECT_EQ(got, "bbbb___");
    opts[INTERACTIVECOMMENTS] = 1;
    classes("echo #x", &got, &paths);
    EXPECT_EQ(got, "bbbb_##");
    // Without BANGHIST, "!!" is plain text.
    opts[BANGHIST] = 0;
    classes("echo !!", &got, &paths);
    EXPECT_EQ(got, "bbbb___");
    opts[BANGHIST] = 1;
    // With EXTENDEDGLOB, '^' and '#' take the glob class 'g'.
    opts[EXTENDEDGLOB] = 1;
    classes("ls ^a#", &got, &paths);
    EXPECT_EQ(got, "cc_g_g");
    opts[EXTENDEDGLOB] = 0;
}

TEST_F(Highlight, WithoutChecksNothingIsAskedOfTheFileSystem)
{
    std::string s = "nosuchcmd afile < nofile";
    std::vector<unsigned char> c(s.size());
    // Flags of 0 ask for neither path nor command checks, so no byte may get any class but none or
    // redirection; even nosuchcmd is not called unknown.
    EXPECT_TRUE(highlightclasses(reinterpret_cast<const unsigned char *>(s.data()), int(s.size()), c.data(), 0, 5));
    for (unsigned char x : c)
        EXPECT_TRUE(x == HL_NONE || x == HL_REDIR) << int(x);
}

TEST_F(Highlight, FirstCommandOfAnEntry)
{
    std::string cmd, arg;
    // The assignment and the noglob precommand are skipped; ~ in the argument is expanded with
    // HOME, which is the scratch directory.
    EXPECT_EQ(firstcommand("A=1 noglob cd ~/x y", &cmd, &arg), FC_ARG);
    EXPECT_EQ(cmd, "cd");
    EXPECT_EQ(arg, scratch + "/x");
    EXPECT_EQ(firstcommand("command -p ls", &cmd, &arg), FC_NOARG);
    EXPECT_EQ(cmd, "ls");
    // A quoted parameter as the argument counts as some other argument.
    EXPECT_EQ(firstcommand("cd \"$d\"", &cmd, &arg), FC_OTHERARG);
    // A complex command, a subshell and a parameter in command position give no first command.
    EXPECT_EQ(firstcommand("if true; then :; fi", &cmd, &arg), FC_NONE);
    EXPECT_EQ(firstcommand("(cd /)", &cmd, &arg), FC_NONE);
    EXPECT_EQ(firstcommand("$EDITOR f", &cmd, &arg), FC_NONE);
}

}  // namespace
