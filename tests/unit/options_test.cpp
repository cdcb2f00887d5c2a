// Option names, letters, emulation defaults, dosetopt's refusals and side
// effects, and the setopt/unsetopt/emulate builtins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "core/core.h"

namespace {

// Checks the option machinery against its own table. The Row table is built by expanding
// params/options.inc through OPT, so every test compares live results with that table's defaults,
// letters and kinds. The Options fixture does several things before each test: it resets to full
// tarn emulation, clears the start-up options by hand, turns on shinstdin, and routes keymap
// changes into keymaps. run drives bin_setopt and returns its status, with stdout and stderr
// captured; captured collects what a printing function writes. The tests cover emulation defaults,
// both letter tables, the dash string, name lookup, setopt parsing and errors, listings, dosetopt
// refusals and hooks, and the emulate builtin with snapshots.
struct Row {
    const char *name;
    int optno;
    bool on[4];  // csh ksh sh tarn
    int kind;
    int letter, shletter;
};
// One Row per OPT entry. A negative letter or shletter means that letter turns the option off, so
// it looks up to the negated option number.
const Row rows[] = {
#define OPT(name, en, c, k, s, t, kind, l, sl) {#name, en, {c, k, s, t}, kind, l, sl},
#include "params/options.inc"
#undef OPT
};

// Listings align states in a column 22 wide, e.g. "noaliases" is 9 characters, and pad(13) fills
// the other 13.
std::string pad(int n) { return std::string(size_t(n), ' '); }
std::vector<std::string> keymaps;
// Installed as the keymap hook in SetUp; records each keymap name in call order so the VI/EMACS
// steps can be checked as a sequence.
void recordkeymap(const char *name) { keymaps.push_back(name); }

class Options : public testing::Test {
protected:
    void SetUp() override
    {
        // A full emulation resets every option except the OPT_SPECIAL ones, which is why the
        // listed options are cleared directly afterwards.
        emulate("tarn", 1);
        for (int o : {INTERACTIVE, LOGIN, MONITOR, PRIVILEGED, RESTRICTED, SINGLECOMMAND, KED})
            opts[o] = 0;
        opts[SHINSTDIN] = 1;  // messages read "name: text"
        errflag = 0;
        edithooks.kedsetkeymapptr = recordkeymap;
        keymaps.clear();
    }
    // Written directly because dosetopt refuses to clear RESTRICTED once it is on, even when
    // forced.
    void TearDown() override { opts[RESTRICTED] = 0; }

    // setopt (or unsetopt) on words; stdout to *out, stderr to *err.
    int run(int isunset, std::vector<const char *> words, std::string *out = nullptr, std::string *err = nullptr)
    {
        std::vector<char *> argv;
        for (const char *w : words)
            argv.push_back(dupstring(w));
        // bin_setopt walks argv until this null entry.
        argv.push_back(nullptr);
        BuiltinOptions ops{};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // isunset picks both the direction and the name that prefixes error messages, e.g.
        // "unsetopt: ...".
        int r = bin_setopt(dupstring(isunset ? "unsetopt" : "setopt"), argv.data(), &ops, isunset);
        // Flushed so buffered stdio output lands in the capture before it is read.
        fflush(stdout);
        std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
        if (out)
            *out = o;
        if (err)
            *err = e;
        return r;
    }
    static std::string captured(void (*fn)(int), int arg)
    {
        testing::internal::CaptureStdout();
        fn(arg);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Options, EmulationsSetTheirDefaults)
{
    struct {
        const char *invoked;
        int emulation, col;
    } emuls[] = {{"csh", EMULATE_CSH, 0}, {"ksh", EMULATE_KSH, 1},  {"sh", EMULATE_SH, 2},
                 {"bash", EMULATE_SH, 2}, {"rksh", EMULATE_KSH, 1}, {"tarn", EMULATE_TARN, 3},
                 {"other", EMULATE_TARN, 3}};
    // bash maps to the sh column, rksh to ksh, and an unknown name falls back to tarn.
    for (auto &e : emuls) {
        for (int fully = 0; fully < 2; fully++) {
            // From the opposite of every default, so nothing passes by luck.
            for (const Row &r : rows)
                opts[r.optno] = !r.on[e.col];
            emulate(e.invoked, fully);
            EXPECT_EQ(emulation, e.emulation) << e.invoked;
            for (const Row &r : rows) {
                // A partial emulation resets only OPT_EMUL options; a full one also resets every
                // option not marked OPT_SPECIAL; the rest keep their flipped value.
                bool reset = (r.kind & OPT_EMUL) || (fully && !(r.kind & OPT_SPECIAL));
                EXPECT_EQ(isset(r.optno), reset ? r.on[e.col] : !r.on[e.col]) << e.invoked << fully << r.name;
            }
        }
    }
}

TEST_F(Options, EveryLetterOfBothTables)
{
    for (int shl = 0; shl < 2; shl++) {
        // '0' to 'y' spans digits, capitals and lower case; each table is checked for every code
        // in it.
        for (int c = '0'; c <= 'y'; c++) {
            opts[SHOPTIONLETTERS] = static_cast<signed char>(shl);
            int want = 0;
            for (const Row &r : rows) {
                int l = shl ? r.shletter : r.letter;
                // A later matching row overrides an earlier one. E.g. in the own table 'C' matches
                // a negative letter, so want is -CLOBBER: "-C" clears clobber, "+C" and "unsetopt
                // -C" set it.
                want = l == c ? r.optno : l == -c ? -r.optno : want;
            }
            ASSERT_EQ(optlookupc(char(c)), want) << char(c) << shl;
            int o = want < 0 ? -want : want;
            // The fixed options refuse; "m" is setopt's pattern switch.
            if (!want || o == INTERACTIVE || o == SHINSTDIN || o == SINGLECOMMAND || o == RESTRICTED || o == KED ||
                o == PRIVILEGED || o == SHOPTIONLETTERS || c == 'm')
                continue;
            char on[3] = {'-', char(c), 0}, off[3] = {'+', char(c), 0};
            run(0, {on});
            EXPECT_EQ(isset(o), want > 0) << on;
            run(0, {off});
            EXPECT_EQ(isset(o), want < 0) << off;
            run(1, {on});
            EXPECT_EQ(isset(o), want < 0) << "unsetopt " << on;
            // Restored in case the letter just tested turned EXEC off, so the next round starts
            // with it on.
            opts[EXEC] = 1;
        }
    }
    // Both lie just outside the scanned range and name no option.
    EXPECT_EQ(optlookupc('/'), 0);
    EXPECT_EQ(optlookupc('z'), 0);
}

TEST_F(Options, DashStringFollowsTheLetterTable)
{
    opts[XTRACE] = 1;
    opts[CLOBBER] = 0;
    opts[GLOB] = 0;
    // Both strings are taken up front; the loop then rebuilds each expected string by scanning
    // letters in code order and keeping those whose option state matches the letter's sense.
    std::string own = dashgetfn();
    opts[SHOPTIONLETTERS] = 1;
    std::string sh = dashgetfn();
    for (auto [s, shl] : {std::pair{own, 0}, std::pair{sh, 1}}) {
        opts[SHOPTIONLETTERS] = static_cast<signed char>(shl);
        std::string want;
        for (int c = '0'; c <= 'y'; c++)
            if (int o = optlookupc(char(c)); o && (o > 0 ? isset(o) : unset(-o)))
                want += char(c);
        EXPECT_EQ(s, want);
    }
    for (char c : {'C', 'F', 'x'})
        EXPECT_NE(own.find(c), std::string::npos) << c;
    // GLOB off shows as F in the own table but as f in the sh table.
    EXPECT_EQ(sh.find('F'), std::string::npos);
    EXPECT_NE(sh.find('f'), std::string::npos);
}

TEST_F(Options, NamesAreNormalisedAndNoNegates)
{
    struct {
        const char *name;
        int optno;
    } cases[] = {{"NO_GLOB", -GLOB},       {"noGlob", -GLOB},          {"no_g_l_o_b", -GLOB},
                 {"nonomatch", -NOMATCH},  {"nomatch", NOMATCH},       {"notify", NOTIFY},
                 {"NoNotify", -NOTIFY},    {"braceexpand", -IGNOREBRACES}, {"no_brace_expand", IGNOREBRACES},
                 {"log", -HISTNOFUNCTIONS}, {"TRACKALL", HASHCMDS},    {"nosuch", 0},
                 {"", 0},                  {"no", 0}};
    for (auto &c : cases)
        EXPECT_EQ(optlookup(c.name), c.optno) << c.name;
}

TEST_F(Options, SetoptAndUnsetopt)
{
    struct {
        int isunset;
        std::vector<const char *> words;
        int optno;
        bool value;
        // Starting from the opposite value makes every change visible.
        int before;  // -1: the opposite of value
        // Only a missing string after -o returns 1; the other errors print a message and still
        // return 0.
        int status;
        const char *err;
    } cases[] = {
        {0, {"NO_GLOB"}, GLOB, false, -1, 0, ""},
        {1, {"glob"}, GLOB, false, -1, 0, ""},
        {0, {"nonomatch"}, NOMATCH, false, -1, 0, ""},
        {0, {"notify"}, NOTIFY, true, -1, 0, ""},
        {1, {"braceexpand"}, IGNOREBRACES, true, -1, 0, ""},
        {0, {"-o", "extendedglob"}, EXTENDEDGLOB, true, -1, 0, ""},
        {0, {"+oextendedglob"}, EXTENDEDGLOB, false, -1, 0, ""},
        {0, {"-vono_notify"}, NOTIFY, false, -1, 0, ""},  // -o takes the rest of the word
        {0, {"-x", "-v"}, VERBOSE, true, -1, 0, ""},
        {0, {"nosuch", "extendedglob"}, EXTENDEDGLOB, true, -1, 0, "setopt: no such option: nosuch\n"},
        {0, {"interactive", "xtrace"}, XTRACE, true, -1, 0, "setopt: can't change option: interactive\n"},
        {0, {"-z"}, 0, false, -1, 0, "setopt: bad option: -z\n"},
        {0, {"-i"}, 0, false, -1, 0, "setopt: can't change option: -i\n"},
        {0, {"-o"}, 0, false, -1, 1, "setopt: string expected after -o\n"},
        {0, {"-o", "nosuch"}, 0, false, -1, 0, "setopt: no such option: nosuch\n"},
        {0, {"--", "-x"}, 0, false, -1, 0, "setopt: no such option: -x\n"},
        {0, {"-m", "HIST_*"}, HISTBEEP, true, -1, 0, ""},
        {1, {"-m", "hist*"}, HISTBEEP, false, -1, 0, ""},
        {1, {"-m", "*"}, INTERACTIVE, true, 1, 0, ""},  // refusals stay quiet
    };
    for (auto &c : cases) {
        // Called per case because the fixture runs SetUp only once per test.
        SetUp();
        if (c.optno)
            opts[c.optno] = static_cast<signed char>(c.before < 0 ? !c.value : c.before);
        std::string err;
        EXPECT_EQ(run(c.isunset, c.words, nullptr, &err), c.status) << c.words[0];
        EXPECT_EQ(err, c.err) << c.words[0];
        EXPECT_TRUE(!c.optno || isset(c.optno) == c.value) << c.words[0];
    }
    SetUp();
    run(0, {"-m", "hist*"});
    for (const Row &r : rows) {
        // What stays on: options named "hist...", everything tarn turns on by default, and
        // shinstdin from SetUp.
        EXPECT_EQ(isset(r.optno), !strncmp(r.name, "hist", 4) || r.on[3] || r.optno == SHINSTDIN) << r.name;
    }
}

TEST_F(Options, Listings)
{
    std::string out;
    opts[EXTENDEDGLOB] = 1;
    opts[BEEP] = 0;
    // With no words, setopt lists only options that differ from tarn defaults; one that is on by
    // default but now off shows with "no", as beep does.
    run(0, {}, &out);
    EXPECT_EQ(out, "nobeep\nextendedglob\nshinstdin\n");  // shinstdin is on here
    run(1, {}, &out);
    EXPECT_EQ(out.find("noaliases\nallexport\nnoalwayslastprompt\n"), 0u);
    // The first "beep\n" is the tail of "histbeep\n", so no bare beep line comes before it.
    EXPECT_EQ(out.find("beep\n"), out.find("histbeep\n") + 4);  // histbeep only
    EXPECT_EQ(out.find("braceexpand"), std::string::npos);   // no aliases
    // With KSHOPTIONPRINT every option is listed with on or off, the name padded to 22 columns:
    // "bsdecho" 7 + 15, "nobeep" 6 + 16.
    opts[KSHOPTIONPRINT] = 1;
    opts[BSDECHO] = 1;
    run(0, {}, &out);
    EXPECT_EQ(out.find("noaliases" + pad(13) + "off\n"), 0u);
    EXPECT_NE(out.find("bsdecho" + pad(15) + "on\n"), std::string::npos);
    EXPECT_NE(out.find("nobeep" + pad(16) + "on\n"), std::string::npos);
    opts[KSHOPTIONPRINT] = 0;
    opts[SHINSTDIN] = 0;
    opts[XTRACE] = 1;
    out = captured(printoptionstates, 0);
    EXPECT_EQ(out.find("noaliases" + pad(13) + "off\n"), 0u);
    EXPECT_NE(out.find("xtrace" + pad(16) + "on\n"), std::string::npos);
    // With 1, only options differing from defaults are printed, as set -o commands in listing
    // order.
    EXPECT_EQ(captured(printoptionstates, 1), "set -o nobeep\nset -o bsdecho\nset -o extendedglob\nset -o xtrace\n");
    // Adapts printoptionlist to the void(int) shape that captured takes.
    out = captured([](int) { printoptionlist(); }, 0);
    EXPECT_EQ(out.find("\nNamed options:\n  --aliases\n"), 0u);
    EXPECT_NE(out.find("\nOption aliases:\n  --braceexpand" + pad(12) + "equivalent to --noignorebraces\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nOption letters:\n  -0    equivalent to --correct\n"), std::string::npos);
    EXPECT_NE(out.find("  -C    equivalent to --noclobber\n"), std::string::npos);
}

// Global because restrictparamsptr takes a captureless lambda.
int restrictcalls;

TEST_F(Options, RefusalsAndSideEffects)
{
    // Option number 0 is rejected. SINGLECOMMAND can change only when forced, but asking for its
    // current value (off, via the negated number) succeeds.
    EXPECT_EQ(dosetopt(0, 1, 0), -1);
    EXPECT_EQ(dosetopt(SINGLECOMMAND, 1, 0), -1);
    EXPECT_EQ(dosetopt(-SINGLECOMMAND, 1, 0), 0);  // its current value
    EXPECT_EQ(dosetopt(SINGLECOMMAND, 1, 1), 0);
    // Start-up stores 2 for an interactive terminal: still "on".
    opts[INTERACTIVE] = 2;
    EXPECT_EQ(dosetopt(INTERACTIVE, 1, 0), 0);
    // While interactive, EXEC can be cleared only when forced; with interactive off it clears
    // normally.
    EXPECT_EQ(dosetopt(EXEC, 0, 0), -1);
    EXPECT_EQ(dosetopt(EXEC, 0, 1), 0);
    opts[INTERACTIVE] = 0;
    EXPECT_EQ(dosetopt(EXEC, 0, 0), 0);
    EXPECT_EQ(dosetopt(KED, 1, 0), -1);  // no terminal
    EXPECT_EQ(dosetopt(KED, 1, 1), 0);

    restrictparamsptr = [] { restrictcalls++; };
    // The hook runs only on the first change into restricted mode; setting it again changes
    // nothing, and clearing is refused even when forced.
    EXPECT_EQ(dosetopt(RESTRICTED, 1, 0), 0);
    EXPECT_EQ(dosetopt(RESTRICTED, 1, 0), 0);
    EXPECT_EQ(dosetopt(RESTRICTED, 0, 1), -1);
    EXPECT_TRUE(isset(RESTRICTED));
    EXPECT_EQ(restrictcalls, 1);
    restrictparamsptr = nullptr;
    // What a restricted shell protects: its own file, its history and the
    // loader's variables that would run other code.
    std::vector<std::string> protectedparams;
    for (const char *const *np = restrictedparams; *np; np++)
        protectedparams.push_back(*np);
    for (const char *name : {"SHELL", "HISTFILE", "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_AOUT_PRELOAD"})
        EXPECT_NE(std::find(protectedparams.begin(), protectedparams.end(), name), protectedparams.end()) << name;

    // VI and EMACS exclude each other: setting EMACS clears VI. Each set reports a keymap, while
    // turning EMACS off reports none, so only two names are recorded.
    EXPECT_EQ(dosetopt(VI, 1, 0), 0);
    EXPECT_EQ(dosetopt(EMACS, 1, 0), 0);
    EXPECT_FALSE(isset(VI));
    EXPECT_EQ(dosetopt(EMACS, 0, 0), 0);
    EXPECT_EQ(keymaps, (std::vector<std::string>{"viins", "emacs"}));

    opts[PRIVILEGED] = 1;
    // PRIVILEGED may be turned off without forcing.
    EXPECT_EQ(dosetopt(PRIVILEGED, 0, 0), 0);
}

TEST_F(Options, EmulateBuiltinAndSnapshots)
{
    auto emul = [](const char *letters, const char *name) {
        BuiltinOptions ops{};
        for (const char *p = letters; *p; p++)
            ops.ind[static_cast<unsigned char>(*p)] = 1;
        char *argv[] = {dupstring(name), nullptr};
        return bin_emulate(dupstring("emulate"), argv, &ops, 0);
    };
    EXPECT_EQ(emul("", "sh"), 0);
    EXPECT_TRUE(isset(SHWORDSPLIT) && !isset(EQUALS) && isset(BANGHIST));
    opts[LOGIN] = opts[MONITOR] = 1;
    EXPECT_EQ(emul("R", "ksh"), 0);
    EXPECT_TRUE(isset(PROMPTSUBST) && !isset(BANGHIST));
    // After -R ksh, login, monitor and shinstdin keep their values.
    EXPECT_TRUE(isset(LOGIN) && isset(MONITOR) && isset(SHINSTDIN));
    EXPECT_EQ(emul("L", "csh"), 0);
    EXPECT_TRUE(isset(LOCALOPTIONS) && isset(LOCALTRAPS));
    EXPECT_EQ(emulation, EMULATE_CSH);

    OptionSet saved = saveoptions();
    opts[XTRACE] = 1;
    opts[PRIVILEGED] = 1;
    dosetopt(RESTRICTED, 1, 0);
    dosetopt(VI, 1, 0);
    // XTRACE and VI come back from the snapshot, but PRIVILEGED and RESTRICTED keep the values set
    // after it.
    restoreoptions(saved);
    EXPECT_TRUE(!isset(XTRACE) && !isset(VI));
    EXPECT_TRUE(isset(PRIVILEGED) && isset(RESTRICTED));
}

}  // namespace
