// Options read from manual pages: the parser on fixture pages of each
// shape, the manual path and the page look-up, reading plain, compressed
// and redirected pages, and the cache (its file format, where it lives,
// when it is used, refreshed, rewritten or left alone).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "complete/complete.h"

namespace {

using std::string;

// Directory of the fixture manual pages, set at build time through MANPAGE_DIR; tests read pages
// straight from it or copy the whole tree with manual() before changing anything.
const string fixtures = MANPAGE_DIR;

// Returns the whole file as bytes, or an empty string when it cannot be opened, so a missing
// fixture shows up as empty text that parsefile reports; reads 4096-byte pieces until fread
// returns zero.
string slurp(const string &path)
{
    string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Writes text to path, replacing whatever file is there; an ASSERT in a void helper returns only
// from the helper, so the calling test goes on after a failed open.
void spit(const string &path, const string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Writes text gzip-compressed through zlib, so pages ending in .gz can be made from plain sources
// at run time; gzwrite takes an unsigned length, hence the cast.
void gzspit(const string &path, const string &text)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr) << path;
    gzwrite(gz, text.data(), unsigned(text.size()));
    gzclose(gz);
}

// Reads a page under fixtures and parses it; the EXPECT flags an empty read so a missing fixture
// is not taken for a page that has no options.
std::vector<ManOpt> parsefile(const string &name)
{
    string t = slurp(fixtures + "/" + name);
    EXPECT_FALSE(t.empty()) << name;
    return manparse(t.data(), t.size());
}

// One spelling as a completion function sees it: "name hint|description".
struct Seen {
    // hint is what manhint gives for this spelling, such as " dir" or "=dir"; desc is the
    // description the option's spellings share; found tells an absent spelling from one whose
    // texts are empty.
    string hint, desc;
    bool found = false;
};
// Scans every option and each of its spellings. A spelling met twice fails the test, because a
// completion list must offer each name once; s then holds the later match, but the duplicate is
// already reported.
Seen lookup(const std::vector<ManOpt> &opts, const string &name)
{
    Seen s;
    for (const ManOpt &o : opts)
        for (const ManName &n : o.names)
            if (n.name == name) {
                EXPECT_FALSE(s.found) << name << " listed twice";
                s.hint = manhint(o, n);
                s.desc = o.desc;
                s.found = true;
            }
    return s;
}

// Checks that a spelling exists with exactly this hint and description; do/while(0) makes the
// macro one statement after an if, and each message carries the name so a failure says which
// spelling broke.
#define EXPECT_OPT(opts, name, hint_, desc_)                                                                       \
    do {                                                                                                           \
        Seen s_ = lookup(opts, name);                                                                              \
        EXPECT_TRUE(s_.found) << (name);                                                                           \
        EXPECT_EQ(s_.hint, hint_) << (name);                                                                       \
        EXPECT_EQ(s_.desc, desc_) << (name);                                                                       \
    } while (0)
#define EXPECT_NOOPT(opts, name) EXPECT_FALSE(lookup(opts, name).found) << (name)

// A scratch directory, removed afterwards.
class Scratch : public testing::Test {
protected:
    // Absolute path of the directory mkdtemp made for this test; every path a Scratch test builds
    // lies under it.
    string dir;
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place and creates the directory with owner-only
        // permissions, so the template must be a writable array rather than a string literal.
        char t[] = "/tmp/manpage_test.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override
    {
        // Owner permissions are put back first so rm -rf can enter and empty any directory under
        // dir that lost them; a cleanup that fails fails the test.
        string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Makes dir/rel together with any missing parents and returns its full path; mkdir -p also
    // succeeds when the directory is already there.
    string mk(const string &rel)
    {
        string p = dir + "/" + rel;
        string cmd = "mkdir -p '" + p + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return p;
    }
    // A manual directory holding the fixture pages, with zipped.1.gz made
    // from its source.
    string manual()
    {
        // cp -R copies the fixture tree to dir/man because the tests add pages and change times
        // there; the compressed page is built from zipped.src so read tests can compare its
        // decompressed text with that source.
        string m = dir + "/man";
        string cmd = "cp -R '" + fixtures + "' '" + m + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        gzspit(m + "/man1/zipped.1.gz", slurp(fixtures + "/zipped.src"));
        return m;
    }
};

// ---- the parser ----

TEST(ManParse, HelpGeneratedShape)
{
    // Pages written by a help-to-manual generator: the tag line holds the short and long spellings
    // and the argument, and the description follows on the next line.
    std::vector<ManOpt> o = parsefile("man1/helpgen.1");
    EXPECT_OPT(o, "-a", "", "do not ignore entries starting with .");
    EXPECT_OPT(o, "--all", "", "do not ignore entries starting with .");
    EXPECT_OPT(o, "--block-size", "=SIZE",
               "with -l, scale sizes by SIZE when printing them; e.g., '--block-size=M'; see SIZE format below");
    EXPECT_OPT(o, "--color", "[=WHEN]", "color the output WHEN; more info below");
    // Each spelling keeps its own way of taking the argument.
    EXPECT_OPT(o, "-C", " dir", "Change to directory dir before doing anything");
    EXPECT_OPT(o, "--directory", "=dir", "Change to directory dir before doing anything");
    // An optional argument of the long spelling is not the short one's.
    EXPECT_OPT(o, "-F", "", "append indicator (one of */=>@|) to entries WHEN");
    EXPECT_OPT(o, "--classify", "[=WHEN]", "append indicator (one of */=>@|) to entries WHEN");
    EXPECT_OPT(o, "--sort", "", "sort the entries, e.g. by name");
    EXPECT_OPT(o, "--no-sort", "", "sort the entries, e.g. by name");
    // A required argument is shared by the spelling that does not show it.
    EXPECT_OPT(o, "-I", " PATTERN", "do not list implied entries matching shell PATTERN");
    EXPECT_OPT(o, "--ignore", "=PATTERN", "do not list implied entries matching shell PATTERN");
    EXPECT_OPT(o, "--help", "", "display this help and exit");
    // A word without a leading dash never becomes an option; NamesAndTextStayPrintable requires
    // every name to start with '-'.
    EXPECT_NOOPT(o, "ls");
    ASSERT_FALSE(o.empty());
    // Options keep page order: the first option found is -a, and its first spelling is the short
    // one.
    EXPECT_EQ(o[0].names[0].name, "-a");
}

TEST(ManParse, OtherManShapes)
{
    // Hand-written man pages: .TP, .IP, .TQ, stacked tags, subsections named by an option,
    // angle-bracket arguments, troff conditions and preformatted listings, all in one fixture.
    std::vector<ManOpt> o = parsefile("man1/shapes.1");
    EXPECT_OPT(o, "-i", "", "Ask before each step");
    EXPECT_OPT(o, "--interactive", "", "Ask before each step");
    EXPECT_OPT(o, "--quiet", "", "Say nothing");
    EXPECT_OPT(o, "-V", "", "Print the version and exit");
    EXPECT_OPT(o, "-e", " PATTERN", "Use PATTERN for matching");
    EXPECT_OPT(o, "--regexp", "=PATTERN", "Use PATTERN for matching");
    // .TQ, and tags stacked over one description with strings and
    // conditions for a terminal.
    EXPECT_OPT(o, "-x", "", "Leave things out");
    EXPECT_OPT(o, "--exclude", "", "Leave things out");
    EXPECT_OPT(o, "-b", "", "Print \"brief\" output");
    EXPECT_OPT(o, "--brief", "", "Print \"brief\" output");
    // A paragraph opening with options, indented text after it.
    EXPECT_OPT(o, "--long-only", " FILE", "A tag and indented text after it");
    EXPECT_OPT(o, "-y", "", "Answer yes");
    EXPECT_OPT(o, "--yes", "", "Answer yes");
    EXPECT_OPT(o, "--paragraph", "", "Starts a paragraph of its own");
    EXPECT_NOOPT(o, "--this");
    EXPECT_OPT(o, "--subsection", "", "Named by the subsection");
    EXPECT_OPT(o, "-s", "", "Named by the subsection");
    EXPECT_OPT(o, "--curl-style", " <file name>", "An argument in angle brackets");
    EXPECT_OPT(o, "--terminal-only", "", "Only on a terminal");
    // Text in a condition for typesetters is skipped, while the terminal branch gave
    // --terminal-only above.
    EXPECT_NOOPT(o, "--troff-only");
    // A lone dash is not an option name; names need at least two characters, as
    // NamesAndTextStayPrintable checks.
    EXPECT_NOOPT(o, "-");
    // A preformatted listing; an example is not one.
    EXPECT_OPT(o, "-k", "", "keep the input files");
    EXPECT_OPT(o, "--keep", "", "keep the input files");
    EXPECT_OPT(o, "--level", "=N", "compression level");
    // Options are found elsewhere in this page, so the synopsis is not read and
    // --fake-synopsis-option must stay out.
    EXPECT_NOOPT(o, "--all");
    EXPECT_NOOPT(o, "--fake-synopsis-option");
}

TEST(ManParse, MdocShapes)
{
    // An mdoc page: options come from flag macros, with the argument as the hint after a space, or
    // after '=' for a long flag.
    std::vector<ManOpt> o = parsefile("man1/mdocpage.1");
    EXPECT_OPT(o, "-4", "", "Forces mdocpage to use IPv4 addresses only");
    EXPECT_OPT(o, "-B", " bind_interface", "Bind to the address of bind_interface before connecting");
    EXPECT_OPT(o, "--color", "[=when]", "Colour the output");
    EXPECT_OPT(o, "--long", "=value", "A long option spelt with two flags");
    // The whole argument, brackets and colons included, is kept as the hint after a space.
    EXPECT_OPT(o, "-L", " [bind_address:]port:host:hostport", "Forward a port");
    EXPECT_OPT(o, "-v", "", "Verbose mode, see ssh_config(5)");
    EXPECT_OPT(o, "--verbose", "", "Verbose mode, see ssh_config(5)");
    EXPECT_NOOPT(o, "subcommand");
    // The synopsis is read only when nothing else is found.
    EXPECT_NOOPT(o, "-b");
    EXPECT_NOOPT(o, "-46v");
}

TEST(ManParse, SynopsisWhenNothingElse)
{
    // A page whose only options are in the synopsis: they come with empty descriptions, and
    // exactly three are found, among them the single-dash long name -display with a separate
    // argument.
    std::vector<ManOpt> o = parsefile("man1/synonly.1");
    EXPECT_OPT(o, "-display", " displayname", "");
    EXPECT_OPT(o, "-queryExtensions", "", "");
    EXPECT_OPT(o, "--width", "=N", "");
    EXPECT_EQ(o.size(), 3u);
    // A page with no options anywhere gives an empty list, not an error.
    EXPECT_TRUE(parsefile("man1/noopts.1").empty());
}

TEST(ManParse, NamesAndTextStayPrintable)
{
    // Whatever the input, a name is a dash and printable characters, and
    // no text holds a control character (the cache's lines and the
    // terminal rely on it).
    string junk = ".TP\n\\fB\\-\\-a\tb\\fR\x01\x1b[31m\n\x7f desc\ttab\r\n.IP \"\\-z\\c\x02\" 4\n"
                  "\\-\\-x=\x1b]0;t\x07\n.TP\n\\-\\-\\(em\\[u2014]\\N'7'\\C'em'\n\\*(unknown\\*[x]\n";
    // The junk text and four fixture pages all go through manparse; the checks below must hold for
    // every option of every one of them.
    std::vector<string> texts = {junk};
    for (const char *f : {"man1/helpgen.1", "man1/shapes.1", "man1/mdocpage.1", "man1/synonly.1"})
        texts.push_back(slurp(fixtures + "/" + f));
    for (const string &t : texts)
        for (const ManOpt &o : manparse(t.data(), t.size())) {
            for (const ManName &n : o.names) {
                // At least a dash and one more character, each byte between 0x21 and 0x7e, so no
                // blank, control byte, DEL or high byte.
                ASSERT_GE(n.name.size(), 2u);
                EXPECT_EQ(n.name[0], '-');
                for (unsigned char c : n.name)
                    EXPECT_TRUE(c > 0x20 && c < 0x7f) << n.name;
            }
            // Descriptions and argument names may hold spaces but no byte below 0x20 and no DEL;
            // the cache's tab-separated lines and the terminal both depend on this.
            for (const string *s : {&o.desc, &o.argname})
                for (unsigned char c : *s)
                    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << *s;
        }
}

TEST(ManParse, LargePageIsFast)
{
    // The parser runs on a key press: a page of 5000 options takes
    // milliseconds, not seconds.
    string page = ".TH BIG 1\n.SH OPTIONS\n";
    // 5000 .TP entries, each a bold --optN with an italic ARG after '='; the check on --opt4999
    // shows only the first sentence of "Description number N. More text." is kept.
    for (int i = 0; i < 5000; i++)
        page += ".TP\n\\fB\\-\\-opt" + std::to_string(i) + "\\fR=\\fIARG\\fR\nDescription number " +
                std::to_string(i) + ". More text.\n";
    // steady_clock measures elapsed time without jumps from changes to the wall clock.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<ManOpt> o = manparse(page.data(), page.size());
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(o.size(), 5000u);
    EXPECT_OPT(o, "--opt4999", "=ARG", "Description number 4999");
    EXPECT_LT(ms, 500.0);
}

TEST(ManParse, HostileDefinitionsStayCheap)
{
    // Strings naming strings two hundred times at each of five levels,
    // and conditions nested a hundred thousand deep on one line.
    string page;
    // Strings a to d each expand to 200 references to the next letter, and e is "x", so expanding
    // \*a in full would give 200^4 = 1,600,000,000 copies of x.
    for (char c : string("abcd")) {
        page += ".ds ";
        page += c;
        page += ' ';
        for (int i = 0; i < 200; i++)
            page += string("\\*") + char(c + 1);
        page += '\n';
    }
    // --opt's description is \*a, so the parser meets that expansion; the option must still be
    // found and the whole parse finish under a second.
    page += ".ds e x\n.SH OPTIONS\n.TP\n\\fB\\-\\-opt\\fR\n\\*a\n";
    // 100000 ".if n " prefixes on a single line, before a .TP for --deep.
    for (int i = 0; i < 100000; i++)
        page += ".if n ";
    page += ".TP\n\\-\\-deep\ndeep\n";
    auto t0 = std::chrono::steady_clock::now();
    std::vector<ManOpt> o = manparse(page.data(), page.size());
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000.0);
    EXPECT_TRUE(lookup(o, "--opt").found);
    // What lies that deep is not read.
    EXPECT_FALSE(lookup(o, "--deep").found);
}

// ---- --help output ----

TEST(HelpParse, UsualShapes)
{
    // A --help text with the usual row shapes, continuation lines, separate-word arguments,
    // terminal sequences and control bytes, a duplicate -a row, and a Notes part whose lines begin
    // with dashes without being options.
    const string text = "Usage: demo [OPTION]... FILE\n"
                        "Do things -- and more.\n"
                        "\n"
                        "  -a, --all                  do not ignore entries. More here\n"
                        "      --block-size=SIZE      scale sizes by SIZE when printing them;\n"
                        "                               e.g., '--block-size=M'. Not this\n"
                        "      --color[=WHEN]         color the output WHEN\n"
                        "  -I, --ignore=PATTERN       skip PATTERN\n"
                        "  -x, --exclude <glob>       leave out\n"
                        "  --shell SHELL\n"
                        "  --failures FAILURES  write the failures to this file\n"
                        "  -name string\n"
                        "    \tthe name to use\n"
                        "  --count INTEGER\tNumber of greetings.\r\n"
                        "  -k, --keep  \x1b[1mkeep\x1b[0m the \x07" "files\n"
                        "  -a                         a second -a is not another option\n"
                        "\n"
                        "Notes:\n"
                        "  - a list item, not an option\n"
                        "  -- the end of options\n"
                        "  -1 is a number in prose, not in a table\n"
                        "See --help-all for more.\n";
    std::vector<ManOpt> o = helpparse(text.data(), text.size());
    // Only one -a may be reported, since lookup fails on a second, so the later "-a a second -a"
    // row is dropped; the description ends at the first sentence, leaving out ". More here".
    EXPECT_OPT(o, "-a", "", "do not ignore entries");
    EXPECT_OPT(o, "--all", "", "do not ignore entries");
    // A description goes on on the lines indented further.
    EXPECT_OPT(o, "--block-size", "=SIZE", "scale sizes by SIZE when printing them; e.g., '--block-size=M'");
    EXPECT_OPT(o, "--color", "[=WHEN]", "color the output WHEN");
    EXPECT_OPT(o, "-I", " PATTERN", "skip PATTERN");
    EXPECT_OPT(o, "--ignore", "=PATTERN", "skip PATTERN");
    EXPECT_OPT(o, "--exclude", " <glob>", "leave out");
    // Arguments as separate words, descriptions on the line below or none.
    EXPECT_OPT(o, "--shell", " SHELL", "");
    EXPECT_OPT(o, "--failures", " FAILURES", "write the failures to this file");
    // A single-dash long name with its argument; the description comes from the next line,
    // indented with spaces and a tab.
    EXPECT_OPT(o, "-name", " string", "the name to use");
    // The tab before the description, the carriage return and the final period are all left out of
    // the text.
    EXPECT_OPT(o, "--count", " INTEGER", "Number of greetings");
    // No terminal sequence or control character is kept.
    EXPECT_OPT(o, "--keep", "", "keep the files");
    // None of these are options: a list item "-", the end marker "--", "-1" in prose, "--help-all"
    // mentioned in a sentence, and "--block-size=M'" quoted inside a description.
    EXPECT_NOOPT(o, "-");
    EXPECT_NOOPT(o, "--");
    EXPECT_NOOPT(o, "-1");
    EXPECT_NOOPT(o, "--help-all");
    EXPECT_NOOPT(o, "--block-size=M'");
}

TEST(HelpParse, NothingInProseOrBinary)
{
    // Dashes appear only inside sentences here, so nothing is read as an option.
    const string prose = "demo: no options here\nUse it -- wisely.\n";
    EXPECT_TRUE(helpparse(prose.data(), prose.size()).empty());
    // 16 bytes holding a NUL, control bytes, a high byte and a terminal sequence; the explicit
    // length keeps the NUL inside the string.
    const string junk("\x00-\x01\xff\n  -\x1b[31m\n\n", 16);
    EXPECT_TRUE(helpparse(junk.data(), junk.size()).empty());
}

// ---- the manual path and the look-up ----

TEST_F(Scratch, DefaultPathFromPath)
{
    // Layouts for the lookup below: a/bin has ../share/man, b/bin has ../man, c/bin has none, and
    // j/bin has all four of ../man, man, ../share/man and share/man.
    mk("a/bin");
    mk("a/share/man");
    mk("b/bin");
    mk("b/man");
    mk("c/bin");
    mk("j/bin/man");
    mk("j/bin/share/man");
    mk("j/man");
    mk("j/share/man");
    mk("mapped");
    mk("mandatory");
    ManConfig cf;
    // Both maps are for /x/bin; only the one whose target exists is kept.
    cf.map = {{"/x/bin", dir + "/mapped"}, {"/x/bin", dir + "/missing"}};
    cf.mandatory = {dir + "/mandatory", dir + "/absent", dir + "/a/share/man"};
    // PATH with a bin dir that has no manual (c), an empty element, a relative one, the mapped
    // /x/bin, j/bin, and a/bin a second time.
    string path = dir + "/a/bin:" + dir + "/b/bin:" + dir + "/c/bin::relative/bin:/x/bin:" + dir + "/j/bin:" + dir +
                  "/a/bin";
    // a/bin gives a/share/man, b/bin b/man, c/bin nothing; the empty and relative elements give
    // nothing; /x/bin gives mapped; j/bin gives ../man, man, ../share/man, share/man in that
    // order; the repeated a/bin adds nothing; of the mandatory dirs only mandatory is new and
    // existing.
    std::vector<string> want = {dir + "/a/share/man", dir + "/b/man",          dir + "/mapped",
                                dir + "/j/man",       dir + "/j/bin/man",      dir + "/j/share/man",
                                dir + "/j/bin/share/man", dir + "/mandatory"};
    EXPECT_EQ(mandefaultpath(path.c_str(), cf), want);
}

TEST_F(Scratch, ManpathEmptyElementsStandForTheDefault)
{
    mk("d/bin");
    mk("d/man");
    ManConfig cf;
    string path = dir + "/d/bin";
    string def = dir + "/d/man";
    using V = std::vector<string>;
    // An unset or empty MANPATH is the default computed from PATH alone.
    EXPECT_EQ(manpathlist(nullptr, path.c_str(), cf), V{def});
    EXPECT_EQ(manpathlist("", path.c_str(), cf), V{def});
    EXPECT_EQ(manpathlist("/x:/y", path.c_str(), cf), (V{"/x", "/y"}));
    // An empty element, between colons or at either end, is replaced in place by the default.
    EXPECT_EQ(manpathlist("/x::/y", path.c_str(), cf), (V{"/x", def, "/y"}));
    EXPECT_EQ(manpathlist(":/y", path.c_str(), cf), (V{def, "/y"}));
    EXPECT_EQ(manpathlist("/x:", path.c_str(), cf), (V{"/x", def}));
}

TEST(ManConfigParse, MapAndMandatory)
{
    // Only MANDATORY_MANPATH and complete MANPATH_MAP lines count: whole-line and trailing
    // comments go, runs of tabs or spaces separate fields, MANDB_MAP and SECTION lines are
    // ignored, and a MANPATH_MAP with one field is skipped.
    string t = "# comment\nMANDATORY_MANPATH\t\t\t/usr/share/man # trailing\nMANPATH_MAP /bin /usr/share/man\n"
               "MANDB_MAP /usr/man /var/cache/man\nSECTION 1 n l 8\nMANPATH_MAP\tonly-one\n";
    ManConfig cf = manconfigparse(t.data(), t.size());
    EXPECT_EQ(cf.mandatory, std::vector<string>{"/usr/share/man"});
    ASSERT_EQ(cf.map.size(), 1u);
    EXPECT_EQ(cf.map[0].first, "/bin");
    EXPECT_EQ(cf.map[0].second, "/usr/share/man");
}

TEST_F(Scratch, FindBySectionThenDirectory)
{
    string a = mk("A"), b = mk("B");
    mk("A/man8");
    mk("B/man1");
    mk("A/man1");
    // foo.8 in A and foo.1 in B: section order comes before directory order, so B's section 1 page
    // wins below.
    spit(a + "/man8/foo.8", ".TH FOO 8\n");
    spit(b + "/man1/foo.1", ".TH FOO 1\n");
    // Section 1 anywhere before section 8.
    EXPECT_EQ(manfind("foo", {a, b}), b + "/man1/foo.1");
    // bar.1 in B and bar.1.gz in A are both section 1, so the order of the directories decides,
    // and a compressed name counts as a page.
    spit(b + "/man1/bar.1", "");
    gzspit(a + "/man1/bar.1.gz", "");
    // The first directory that has the page.
    EXPECT_EQ(manfind("bar", {a, b}), a + "/man1/bar.1.gz");
    EXPECT_EQ(manfind("bar", {b, a}), b + "/man1/bar.1");
    // A directory named like a page is not a page.
    mk("A/man1/dir.1");
    EXPECT_EQ(manfind("dir", {a}), "");
    EXPECT_EQ(manfind("nosuch", {a, b}), "");
    // A name with a slash, an empty name and ".." give no result, even where a matching path such
    // as man1/bar.1 exists.
    EXPECT_EQ(manfind("man1/bar", {a, b}), "");
    EXPECT_EQ(manfind("", {a, b}), "");
    EXPECT_EQ(manfind("..", {a, b}), "");
}

TEST_F(Scratch, FindNamesWithMoreAfterTheSection)
{
    string m = manual();
    // The section digit may be followed by more text, as in .1x; admin is found in man8.
    EXPECT_EQ(manfind("extname", {m}), m + "/man1/extname.1x");
    EXPECT_EQ(manfind("admin", {m}), m + "/man8/admin.8");
    // A page added later is found: the directory's index is made again.
    string cache = dir + "/cache/tarn";
    EXPECT_EQ(manfind("later", {m}, cache), "");
    spit(m + "/man1/later.1posix", "");
    // man1's modification time is set to 1000000000 seconds with the access time left alone, so it
    // differs from the time it had when the index was built.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (m + "/man1").c_str(), ts, 0), 0);
    EXPECT_EQ(manfind("later", {m}, cache), m + "/man1/later.1posix");
}

// ---- reading ----

TEST_F(Scratch, ReadPlainCompressedAndRedirected)
{
    string m = manual();
    string text;
    std::vector<ManFile> files;
    // text gets the decompressed page; files gets one record per file read, and for a compressed
    // page its size and seconds are those stat gives for the .gz file itself.
    ASSERT_TRUE(manread(m + "/man1/zipped.1.gz", text, files));
    EXPECT_EQ(text, slurp(fixtures + "/zipped.src"));
    ASSERT_EQ(files.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat((m + "/man1/zipped.1.gz").c_str(), &st), 0);
    EXPECT_EQ(files[0].size, st.st_size);
    EXPECT_EQ(files[0].sec, st.st_mtim.tv_sec);

    // alias.1 redirects with .so: text is the target's, and files lists the redirecting page and
    // then the target, which lets the cache notice a change to either.
    ASSERT_TRUE(manread(m + "/man1/alias.1", text, files));
    EXPECT_EQ(text, slurp(fixtures + "/man1/helpgen.1"));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, m + "/man1/alias.1");
    EXPECT_EQ(files[1].path, m + "/man1/helpgen.1");

    // .so to a page that is compressed, after a comment.
    ASSERT_TRUE(manread(m + "/man1/aliasgz.1", text, files));
    // The last file read is the compressed target, and its options parse from the text.
    EXPECT_EQ(files.back().path, m + "/man1/zipped.1.gz");
    EXPECT_OPT(manparse(text.data(), text.size()), "--zipped", "", "read from a compressed page");

    // A page redirecting to itself ends; so does one that is not there.
    EXPECT_FALSE(manread(m + "/man1/loop.1", text, files));
    EXPECT_FALSE(manread(m + "/man1/nosuch.1", text, files));
}

TEST_F(Scratch, ReadRefusesWhatIsNotAPage)
{
    string text;
    std::vector<ManFile> files;
    // A corrupt compressed page.
    static const char badgz[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage garbage";
    string bad(badgz, sizeof badgz - 1);
    spit(dir + "/bad.1.gz", bad);
    EXPECT_FALSE(manread(dir + "/bad.1.gz", text, files));
    // A directory given as a page is refused too.
    EXPECT_FALSE(manread(dir, text, files));
    // A named pipe is not opened for reading: that would wait for a writer.
    ASSERT_EQ(mkfifo((dir + "/fifo.1").c_str(), 0600), 0);
    EXPECT_FALSE(manread(dir + "/fifo.1", text, files));
}

// ---- the cache ----

TEST(ManCacheFormat, RoundTripAndRejects)
{
    string t = slurp(fixtures + "/man1/helpgen.1");
    std::vector<ManOpt> opts = manparse(t.data(), t.size());
    // A tab and a newline in the first description would break the cache's line format; after the
    // round trip each must have become a space.
    opts[0].desc = "a\ttab and a\nnewline";
    // The second record's negative seconds and zero fields must come back unchanged.
    std::vector<ManFile> files = {{"/p/a.1.gz", 1700000000, 123456789, 4242}, {"/p/b.1", -5, 0, 0}};
    string f = mancacheformat(files, opts);
    std::vector<ManFile> f2;
    std::vector<ManOpt> o2;
    ASSERT_TRUE(mancacheparse(f.data(), f.size(), f2, o2));
    ASSERT_EQ(f2.size(), 2u);
    EXPECT_EQ(f2[0].path, "/p/a.1.gz");
    EXPECT_EQ(f2[0].nsec, 123456789);
    EXPECT_EQ(f2[1].sec, -5);
    ASSERT_EQ(o2.size(), opts.size());
    EXPECT_EQ(o2[0].desc, "a tab and a newline");
    // Option 0 is skipped because its description was changed above; for the rest the hint is
    // compared through manhint rather than field by field.
    for (size_t i = 1; i < opts.size(); i++) {
        EXPECT_EQ(o2[i].desc, opts[i].desc);
        EXPECT_EQ(o2[i].argname, opts[i].argname);
        ASSERT_EQ(o2[i].names.size(), opts[i].names.size());
        for (size_t j = 0; j < opts[i].names.size(); j++) {
            EXPECT_EQ(o2[i].names[j].name, opts[i].names[j].name);
            EXPECT_EQ(manhint(o2[i], o2[i].names[j]), manhint(opts[i], opts[i].names[j]));
        }
    }
    // Anything but a whole file of this version is refused.
    auto refused = [&](const string &s) { return !mancacheparse(s.data(), s.size(), f2, o2); };
    EXPECT_TRUE(refused(""));
    // One byte short, the final newline gone.
    EXPECT_TRUE(refused(f.substr(0, f.size() - 1)));
    // Cut just before the closing "end" line.
    EXPECT_TRUE(refused(f.substr(0, f.rfind("end"))));
    // An option line after the closing line.
    EXPECT_TRUE(refused(f + "o\t\t\tn-x\n"));
    string v2 = f;
    // The first '1' in the text lies in the header's version number; a header with version 2 is
    // refused.
    v2[v2.find('1')] = '2';
    EXPECT_TRUE(refused(v2));
    // A closing line whose count does not match the lines before it.
    string badcount = f.substr(0, f.rfind("end")) + "end\t1\n";
    EXPECT_TRUE(refused(badcount));
    string badcode = f;
    // Option lines carry a code after a tab, such as "n-"; the unknown code "q-" refuses the file.
    badcode.replace(badcode.find("\tn-"), 3, "\tq-");
    EXPECT_TRUE(refused(badcode));
    string head = f.substr(0, f.find('\n') + 1);
    // A file line after an option line under a valid header, closed with a count of 1, is refused.
    EXPECT_TRUE(refused(head + "o\t\t\tn-x\nf\t1\t2\t3\t/p\nend\t1\n"));
}

TEST(ManCacheDir, WhereItLives)
{
    // An absolute cache base is used as given; a relative or missing one falls back to
    // home/.cache; with no absolute home and no absolute base there is no cache dir, shown as an
    // empty string.
    EXPECT_EQ(mancachedir("/xdg", "/home/u"), "/xdg/tarn");
    EXPECT_EQ(mancachedir("relative", "/home/u"), "/home/u/.cache/tarn");
    EXPECT_EQ(mancachedir(nullptr, "/home/u"), "/home/u/.cache/tarn");
    EXPECT_EQ(mancachedir("", "/"), "/.cache/tarn");
    EXPECT_EQ(mancachedir(nullptr, nullptr), "");
    EXPECT_EQ(mancachedir("", "relative"), "");
}

class ManCache : public Scratch {
protected:
    string m, xdg, cachefile;
    mode_t oldmask;
    void SetUp() override
    {
        Scratch::SetUp();
        // umask 022 lets through group and other bits, so the private modes checked below come
        // from the cache code and not from the tester's umask.
        oldmask = umask(022);
        // Each test gets its own copy of the manual, and the cache base lies under the scratch
        // directory.
        m = manual();
        xdg = dir + "/xdg";
    }
    void TearDown() override
    {
        umask(oldmask);
        Scratch::TearDown();
    }
    ManStatus run(const char *cmd, std::vector<ManOpt> &o, const char *xdgdir = nullptr)
    {
        // The home given does not exist, so the cache can only go under the XDG base, which is xdg
        // unless the test passes another.
        ManQuery q{m.c_str(), "/usr/bin", xdgdir ? xdgdir : xdg.c_str(), "/nonexistent"};
        return manoptions(cmd, q, o, nullptr);
    }
    // The one page cache file there is.
    string onlyfile()
    {
        // Names starting with "dir-" are left out of the listing; exactly one other entry must
        // remain, and its full path is returned.
        string cmd = "ls '" + xdg + "/tarn/manopts' | grep -v '^dir-' > '" + dir + "/list'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        string l = slurp(dir + "/list");
        EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 1) << l;
        return xdg + "/tarn/manopts/" + l.substr(0, l.find('\n'));
    }
};

TEST_F(ManCache, CreatedPrivate)
{
    std::vector<ManOpt> o;
    // The first run parses the page and writes its cache file.
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    EXPECT_OPT(o, "--color", "[=WHEN]", "color the output WHEN; more info below");
    for (const string &d : {xdg, xdg + "/tarn", xdg + "/tarn/manopts"}) {
        struct stat st;
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        // The base, tarn and manopts directories are each exactly 0700, with no set-id or sticky
        // bit.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    string f = onlyfile();
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The cache file gives no permission to group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // A command without a page gives MAN_NOPAGE and leaves the list empty; a page with no options
    // gives MAN_NOOPTS.
    EXPECT_EQ(run("nosuchpage", o), MAN_NOPAGE);
    EXPECT_TRUE(o.empty());
    EXPECT_EQ(run("noopts", o), MAN_NOOPTS);
}

TEST_F(ManCache, ReusedWhileThePageIsUnchanged)
{
    std::vector<ManOpt> o;
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    string f = onlyfile();
    // The cache file is changed in place: "color" becomes "COLOR" in one description, keeping the
    // line length.
    string c = slurp(f);
    size_t at = c.find("color the output WHEN");
    ASSERT_NE(at, string::npos);
    c.replace(at, 5, "COLOR");
    spit(f, c);
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    // The page did not change, so the second run reads the edited cache instead of parsing the
    // page again.
    EXPECT_OPT(o, "--color", "[=WHEN]", "COLOR the output WHEN; more info below");
}

TEST_F(ManCache, RefreshedWhenThePageChanges)
{
    std::vector<ManOpt> o;
    ASSERT_EQ(run("alias", o), MAN_OPTS);
    EXPECT_OPT(o, "--all", "", "do not ignore entries starting with .");
    string f = onlyfile();
    // The page the redirection leads to changes: same size, other time.
    string p = m + "/man1/helpgen.1";
    string t = slurp(p);
    t.replace(t.find("do not ignore"), 13, "DO NOT IGNORE");
    spit(p, t);
    // Only the modification time is set to another value, so a change of time alone must make the
    // cache stale.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    ASSERT_EQ(run("alias", o), MAN_OPTS);
    EXPECT_OPT(o, "--all", "", "DO NOT IGNORE entries starting with .");
    // The refreshed options are written back to the same cache file.
    EXPECT_NE(slurp(f).find("DO NOT IGNORE"), string::npos);
}

TEST_F(ManCache, CorruptFileIgnoredAndRewritten)
{
    std::vector<ManOpt> o;
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    string f = onlyfile();
    string good = slurp(f);
    // A valid header followed by a malformed file line: the file is refused, the page parsed
    // again, and the cache rewritten byte for byte as the first run wrote it.
    spit(f, "tarn manual page options 1\nf\tgarbage\n");
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    EXPECT_OPT(o, "--all", "", "do not ignore entries starting with .");
    EXPECT_EQ(slurp(f), good);
}

TEST_F(ManCache, UnwritableCacheIsNotUsed)
{
    // The cache directory's place is a file: nothing can be made there.
    spit(dir + "/file", "");
    string xf = dir + "/file";
    std::vector<ManOpt> o;
    ASSERT_EQ(run("helpgen", o, xf.c_str()), MAN_OPTS);
    EXPECT_OPT(o, "--all", "", "do not ignore entries starting with .");
    // No home and no cache directory either.
    ManQuery q{m.c_str(), "/usr/bin", nullptr, nullptr};
    ASSERT_EQ(manoptions("mdocpage", q, o, nullptr), MAN_OPTS);
    EXPECT_OPT(o, "-4", "", "Forces mdocpage to use IPv4 addresses only");
}

TEST_F(ManCache, OnlyOurOwnPlainFilesAreRead)
{
    std::vector<ManOpt> o;
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    string f = onlyfile();
    string c = slurp(f);
    c.replace(c.find("color the output WHEN"), 5, "COLOR");
    // A symbolic link in its place is not followed.
    spit(dir + "/elsewhere", c);
    ASSERT_EQ(unlink(f.c_str()), 0);
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), f.c_str()), 0);
    ASSERT_EQ(run("helpgen", o), MAN_OPTS);
    // The original description shows the link was not read and the page was parsed instead.
    EXPECT_OPT(o, "--color", "[=WHEN]", "color the output WHEN; more info below");
    // Only root can give a file to another user, so this part runs only as root.
    if (geteuid() == 0) {
        // Nor is a file of another user's.
        spit(f, c);
        // The edited copy, now owned by another user, must be ignored just as the link was.
        ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
        ASSERT_EQ(run("helpgen", o), MAN_OPTS);
        EXPECT_OPT(o, "--color", "[=WHEN]", "color the output WHEN; more info below");
    }
}

}  // namespace
