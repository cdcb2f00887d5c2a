// The history list's internals: the ring and its numbering, duplicates
// under the blank-squeezing comparison, recycling, and the file line
// format's prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "history/history.h"
#include "params/params.h"

namespace {

class History : public testing::Test {
protected:
    // Initialises the history once, then empties the ring and resets sizes and duplicate options
    // so each test starts from an empty list.
    void SetUp() override
    {
        if (!histtab)
            init_history();
        clear();
        histsiz = 100;
        savehistsiz = 100;
        hist_ignore_all_dups = 0;
        opts[HISTEXPIREDUPSFIRST] = 0;
    }
    void TearDown() override { clear(); }
    static void clear()
    {
        // hist_ring is the newest entry; freeing it repeatedly empties the ring until it is null.
        while (hist_ring)
            freehistnode(hist_ring);
        curhist = 0;
    }
    static HistEntry *add(const char *text, int flags = 0)
    {
        return addhistentry(text, nullptr, 0, 1, 1, flags);
    }
    static std::vector<std::string> all()
    {
        // The newest entry's newer link wraps to the oldest, so this walk goes oldest to newest
        // and stops after the newest.
        std::vector<std::string> v;
        if (hist_ring)
            for (HistEntry *he = hist_ring->newer;; he = he->newer) {
                v.emplace_back(he->nam);
                if (he == hist_ring)
                    break;
            }
        return v;
    }
};

TEST_F(History, WalkingStopsAtBothEndsAndNumbersAreFound)
{
    for (int i = 1; i <= 5; i++)
        add(("cmd " + std::to_string(i)).c_str());
    HistEntry *oldest = hist_ring->newer;
    EXPECT_EQ(oldest->number, 1);
    // Stepping past either end gives null rather than wrapping round the ring.
    EXPECT_EQ(olderhistent(oldest), nullptr);
    EXPECT_EQ(newerhistent(hist_ring), nullptr);
    EXPECT_STREQ(gethistent(3, 0)->nam, "cmd 3");
    // The second argument picks what a missing number gives: 0 gives null, -1 the nearest older
    // entry (9 gives the newest, 5), 1 the nearest newer one (0 gives the oldest).
    EXPECT_EQ(gethistent(9, 0), nullptr);
    EXPECT_EQ(gethistent(9, -1), hist_ring);
    EXPECT_EQ(gethistent(0, 1), oldest);
    // Two steps back from number 5 reach 3; nine steps pass the oldest and give null.
    EXPECT_EQ(movehistent(hist_ring, -2, 0)->number, 3);
    EXPECT_EQ(movehistent(hist_ring, -9, 0), nullptr);
    EXPECT_EQ(addhistnum(5, -1, 0), 4);
}

TEST_F(History, MissingNumbersAreSteppedOver)
{
    for (int i = 1; i <= 5; i++)
        add(("cmd " + std::to_string(i)).c_str());
    freehistnode(gethistent(3, 0));
    EXPECT_EQ(gethistent(3, 0), nullptr);
    EXPECT_EQ(gethistent(3, 1)->number, 4);
    EXPECT_EQ(gethistent(3, -1)->number, 2);
    // One step back from 4 passes the freed number 3 and lands on 2.
    EXPECT_EQ(addhistnum(4, -1, 0), 2);
}

TEST_F(History, SkippedFlagsAreNotCounted)
{
    add("a");
    add("b", HE_FOREIGN);
    add("c", HE_FOREIGN);
    add("d");
    // Entries 2 and 3 carry the skipped flag, so one step back from 4 lands on 1.
    EXPECT_EQ(movehistent(hist_ring, -1, HE_FOREIGN)->number, 1);
    EXPECT_EQ(addhistnum(4, -1, HE_FOREIGN), 1);
}

TEST_F(History, EqualTextsIgnoreBlankRunsAndEnds)
{
    // The first two texts compare equal because blank runs collapse and leading and trailing
    // blanks are ignored; the older copy gets HE_DUP. "echo ab" differs, as a blank between words
    // does not vanish.
    HistEntry *a = add("echo  a\tb ");
    HistEntry *b = add(" echo a b");
    EXPECT_TRUE(a->flags & HE_DUP);
    EXPECT_FALSE(b->flags & HE_DUP);
    HistEntry *c = add("echo ab");
    EXPECT_FALSE(c->flags & HE_DUP);
    EXPECT_FALSE(b->flags & HE_DUP);
}

TEST_F(History, AUniqueNewEntryLosesToTheOldOne)
{
    HistEntry *a = add("same");
    // With HE_UNIQUE the new entry is the one marked HE_DUP, and it loses HE_UNIQUE.
    HistEntry *b = add("same", HE_UNIQUE);
    EXPECT_FALSE(a->flags & HE_DUP);
    EXPECT_TRUE(b->flags & HE_DUP);
    EXPECT_FALSE(b->flags & HE_UNIQUE);
}

TEST_F(History, IgnoreAllDupsRemovesTheOlderCopy)
{
    hist_ignore_all_dups = 1;
    add("x");
    add("y");
    add("x");
    EXPECT_EQ(all(), (std::vector<std::string>{"y", "x"}));
}

TEST_F(History, AFullRingRecyclesTheOldestOrAnOlderDuplicate)
{
    // A ring of three: adding d recycles the oldest, a.
    histsiz = 3;
    add("a");
    add("b");
    add("c");
    add("d");
    EXPECT_EQ(all(), (std::vector<std::string>{"b", "c", "d"}));
    // With HISTEXPIREDUPSFIRST an older duplicate is recycled before the oldest entry, so the new
    // c and e leave d, c, e; numbers keep counting through recycling, so e is 6.
    opts[HISTEXPIREDUPSFIRST] = 1;
    add("c");
    add("e");
    EXPECT_EQ(all(), (std::vector<std::string>{"d", "c", "e"}));
    EXPECT_EQ(hist_ring->number, 6);
}

TEST_F(History, ManyEntriesStayFindableThroughGrowthAndRemoval)
{
    // 20000 lines cycling through 7000 texts in a ring of 5000.
    histsiz = 5000;
    for (int i = 0; i < 20000; i++)
        add(("line " + std::to_string(i % 7000)).c_str());
    int dups = 0;
    for (HistEntry *he = hist_ring; he; he = olderhistent(he))
        dups += (he->flags & HE_DUP) != 0;
    // The last 5000 lines are lines 1000..5999 of the cycle: none repeats
    // another within the ring.
    EXPECT_EQ(histlinect, 5000);
    EXPECT_EQ(dups, 0);
    HistEntry *again = add("line 19999");
    EXPECT_FALSE(again->flags & HE_DUP);
    HistEntry *old = add("line 3999");
    EXPECT_FALSE(old->flags & HE_DUP);
    int marked = 0;
    for (HistEntry *he = hist_ring; he; he = olderhistent(he))
        marked += (he->flags & HE_DUP) != 0;
    EXPECT_EQ(marked, 1);
}

TEST_F(History, WordsOfReadLinesAreSplitWhenAskedFor)
{
    // Words are found on request: three of them, and getargs returns words 1 to 2 with the blank
    // between them as typed; past the last word it gives null, and the text is unchanged.
    HistEntry *he = add("  ls   -l\tfoo ");
    EXPECT_EQ(histnwords(he), 3);
    EXPECT_STREQ(getargs(he, 1, 2), "-l\tfoo");
    EXPECT_EQ(getargs(he, 2, 3), nullptr);
    EXPECT_STREQ(he->nam, "  ls   -l\tfoo ");
}

// Every entry a prefix search finds, newest first, going on after each.
std::vector<std::string> prefixed(const char *pfx, bool fold)
{
    std::vector<std::string> v;
    // SIZE_MAX starts the search at the newest entry; each call moves from past the entry it
    // returned.
    size_t from = SIZE_MAX;
    while (HistEntry *he = histprefixsearch(pfx, strlen(pfx), fold, &from))
        v.emplace_back(he->nam);
    return v;
}

// The same by walking the ring.
std::vector<std::string> walked(const std::string &pfx, bool fold)
{
    std::vector<std::string> v;
    for (HistEntry *he = hist_ring; he; he = olderhistent(he)) {
        std::string t = he->nam;
        // The search's rule written out: duplicates and temporary entries are skipped, as is any
        // text no longer than the prefix; folding matches case for letters only.
        if ((he->flags & (HE_DUP | HE_TEMP)) || t.size() <= pfx.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < pfx.size() && same; i++)
            same = t[i] == pfx[i] || (fold && tolower(t[i]) == tolower(pfx[i]) && isalpha(t[i]));
        if (same)
            v.push_back(t);
    }
    return v;
}

TEST_F(History, PrefixSearchGoesNewestFirstAndSkipsShadowedCopies)
{
    add("git status");
    add("git commit -m first");
    add("ls");
    add("Git log --oneline");
    add("git status");  // the older copy is now a duplicate
    // "git" alone is no longer than the prefix, so it is never returned.
    add("git");
    EXPECT_EQ(prefixed("git", false), (std::vector<std::string>{"git status", "git commit -m first"}));
    EXPECT_EQ(prefixed("git", true),
              (std::vector<std::string>{"git status", "Git log --oneline", "git commit -m first"}));
    EXPECT_EQ(prefixed("git commit -m", false), (std::vector<std::string>{"git commit -m first"}));
    EXPECT_EQ(prefixed("GIT COMMIT -M", true), (std::vector<std::string>{"git commit -m first"}));
    EXPECT_TRUE(prefixed("gitx", true).empty());
    EXPECT_TRUE(prefixed("ls", false).empty());
}

TEST_F(History, PrefixColumnFollowsTheRingThroughRecyclingAndRemoval)
{
    histsiz = 40;
    // A fixed seed makes a failing round replay the same way.
    std::mt19937 rng(7);
    const char *words[] = {"ls", "LS", "git", "gi", "make", "cd", "echo"};
    for (int round = 0; round < 600; round++) {
        std::string t = words[rng() % 7];
        for (int k = rng() % 3; k > 0; k--)
            t += std::string(" ") + words[rng() % 7];
        HistEntry *he = add(t.c_str());
        // Now and then frees the entry just older than the new one; he is not the oldest, so that
        // entry exists.
        if (rng() % 9 == 0 && hist_ring && he != hist_ring->newer)
            freehistnode(olderhistent(he));
        // Every 50 rounds, the search must agree with a plain walk of the ring.
        if (round % 50 == 49) {
            for (const char *p : {"g", "gi", "git", "git gi", "ls ", "LS", "make make", "e"}) {
                EXPECT_EQ(prefixed(p, false), walked(p, false)) << p << " at round " << round;
                EXPECT_EQ(prefixed(p, true), walked(p, true)) << p << " at round " << round;
            }
        }
    }
}

TEST_F(History, ForgettingRemovesEveryCopyAndKeepsTheNumbers)
{
    hist_ignore_all_dups = 0;
    add("make test");
    add("make  test");
    add("make");
    add("make test");
    long newest = hist_ring->number;
    // The three texts equal under blank squeezing are removed; the rest keep their numbers ("make"
    // stays 3) and curhist does not move back.
    EXPECT_EQ(histforget("make test"), 3);
    EXPECT_EQ(all(), (std::vector<std::string>{"make"}));
    EXPECT_EQ(hist_ring->number, 3);
    EXPECT_EQ(curhist, newest);
    // The forgotten text stays pending and matches blank-squeezed copies until histforgetdone
    // clears it.
    EXPECT_TRUE(histforgetpending());
    EXPECT_TRUE(histforgotten("make   test"));
    EXPECT_FALSE(histforgotten("make"));
    histforgetdone();
    EXPECT_FALSE(histforgetpending());
    EXPECT_TRUE(prefixed("make", false).empty());
}

TEST(HistoryLine, ExtendedPrefixIsParsedOnlyWhenWhole)
{
    time_t s, e;
    // ": start:elapsed;text" gives the text and both times; without the ';' or with a non-number
    // start the line is kept whole and s is 0.
    EXPECT_STREQ(parsehistline(": 1000:5;echo hi", &s, &e), "echo hi");
    EXPECT_EQ(s, 1000);
    EXPECT_EQ(e, 5);
    EXPECT_STREQ(parsehistline(": 1000:5echo", &s, &e), ": 1000:5echo");
    EXPECT_EQ(s, 0);
    EXPECT_STREQ(parsehistline(": x:5;y", &s, &e), ": x:5;y");
    // A backslash before the colon keeps a real colon line from being read as a prefix.
    EXPECT_STREQ(parsehistline("\\: colon", &s, &e), ": colon");
    EXPECT_STREQ(parsehistline(": 1:0;", &s, &e), "");
    EXPECT_STREQ(parsehistline(": 99999999999999999999999:1;big", &s, &e), "big");
    EXPECT_GT(s, 0);
}

}  // namespace
