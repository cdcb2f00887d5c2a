// The generic hash table: replacement, growth, scans, disabling.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "lang/lang.h"

namespace {

// Counts the nodes passed to countfree; tests set it to 0 before an operation and then compare it
// with how many nodes that operation released.
int freed;
// Installed as every test table's freenode, so each replaced, removed or emptied node passes here:
// it frees the name, then the node.
void countfree(HashNode *hn)
{
    freed++;
    qsfree(hn->nam);
    qfree(hn);
}

// Builds a table wired to the generic hasher and node functions, with strcmp as the comparison.
// The size is only the starting bucket count, so small sizes force the table to grow.
HashTable *maketab(int size)
{
    HashTable *ht = newhashtable(size, "test", nullptr);
    ht->hash = hasher;
    ht->emptytable = emptyhashtable;
    ht->cmpnodes = strcmp;
    ht->addnode = addhashnode;
    ht->getnode = gethashnode;
    ht->getnode2 = gethashnode2;
    ht->removenode = removehashnode;
    ht->disablenode = disablehashnode;
    ht->enablenode = enablehashnode;
    ht->freenode = countfree;
    return ht;
}

// Joins a prefix and a number, e.g. ("cmd", 7) gives "cmd7"; 32 bytes hold the short prefixes used
// here plus any int.
std::string numbered(const char *prefix, int i)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

HashNode *node() { return qcnew<HashNode>(); }

// The name goes in as a fresh qtrdup copy because countfree later frees hn->nam of every node the
// table lets go.
void add(HashTable *ht, const std::string &name) { ht->addnode(ht, qtrdup(name.c_str()), node()); }

// Walks each bucket's chain through next and keeps the longest count, which is the most entries
// any one look-up has to compare.
int longestchain(HashTable *ht)
{
    int longest = 0;
    for (int b = 0; b < ht->hsize; b++) {
        int n = 0;
        for (HashNode *p = ht->nodes[b]; p; p = p->next)
            n++;
        longest = std::max(longest, n);
    }
    return longest;
}

// Names as the tables meet them (numbered, short, long paths differing at
// the end) spread over the buckets: a look-up walks a few entries at most,
// however large the table has grown.
TEST(HashTable, ChainsStayShortAsItGrows)
{
    // The 1000 numbered names come first, then 676 two-letter names.
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(numbered("cmd", i));
    for (char a = 'a'; a <= 'z'; a++)
        for (char b = 'a'; b <= 'z'; b++)
            names.push_back({a, b});
    // Path names made of one repeated letter: i 0 gives "/usr/bin/a", i 26 gives "/usr/bin/aa", i
    // 27 gives "/usr/bin/bb"; 2176 names in all.
    for (int i = 0; i < 500; i++)
        names.push_back("/usr/bin/" + std::string(size_t(1 + i / 26), char('a' + i % 26)));
    // Starting at 7 buckets means the table has to grow many times during the loop.
    HashTable *ht = maketab(7);
    for (size_t i = 0; i < names.size(); i++) {
        add(ht, names[i]);
        // Checked after every hundredth add (i 99 is the 100th entry): at most two entries per
        // bucket on average, and no chain longer than 8.
        if (i % 100 == 99) {
            EXPECT_LE(ht->ct, 2 * ht->hsize) << "after " << i + 1;
            EXPECT_LE(longestchain(ht), 8) << "after " << i + 1;
        }
    }
    EXPECT_EQ(ht->ct, int(names.size()));
    for (const std::string &n : names)
        EXPECT_NE(ht->getnode(ht, n.c_str()), nullptr) << n;
    // A name with bytes above 127 is found as well.
    add(ht, "caf\xc3\xa9");
    EXPECT_NE(ht->getnode(ht, "caf\xc3\xa9"), nullptr);
    // A name holding only the first of those two high bytes is a strict prefix of the stored one,
    // so a hit here would mean a partial match.
    EXPECT_EQ(ht->getnode(ht, "caf\xc3"), nullptr);
    deletehashtable(ht);
}

TEST(HashTable, ReplaceKeepsPositionAndCount)
{
    HashTable *ht = maketab(100);
    // Every name hashes to 0, so all three share bucket 0, which lets the test read the chain
    // order straight from nodes[0].
    ht->hash = [](const char *) { return 0u; };  // one chain
    add(ht, "x");
    add(ht, "y");
    add(ht, "z");
    // Chain is z y x.  Replacing y keeps it in the middle.
    freed = 0;
    HashNode *ny = node();
    // Adding a name that is already present replaces the old node: the old one is released (freed
    // becomes 1), the count stays 3, and the new node takes the old one's place second in the
    // chain.
    ht->addnode(ht, qtrdup("y"), ny);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(ht->ct, 3);
    EXPECT_EQ(ht->nodes[0]->next, ny);
    deletehashtable(ht);
}

// Growing moves every entry: each is found, replaced and removed as
// before, disabled ones stay disabled, and the count stays right.
TEST(HashTable, EntriesSurviveGrowth)
{
    // Three buckets and 400 adds make the table grow, so every check below runs on entries that
    // were moved.
    HashTable *ht = maketab(3);
    add(ht, "off");
    // Disabled before the growth, to show the flag travels with the entry when it is rehashed.
    ht->disablenode(ht->getnode(ht, "off"));
    int before = ht->hsize;
    for (int i = 0; i < 400; i++)
        add(ht, numbered("cmd", i));
    ASSERT_GT(ht->hsize, before) << "the table has grown";
    EXPECT_EQ(ht->ct, 401);
    for (int i = 0; i < 400; i++)
        EXPECT_NE(ht->getnode(ht, numbered("cmd", i).c_str()), nullptr) << i;
    EXPECT_EQ(ht->getnode(ht, "off"), nullptr);
    // getnode skips disabled entries while getnode2 still finds them.
    EXPECT_NE(ht->getnode2(ht, "off"), nullptr);
    freed = 0;
    // Re-adding an existing name after growth still replaces it: one node freed, count unchanged
    // at 401.
    add(ht, "cmd7");
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(ht->ct, 401);
    // removenode only unlinks and returns the node; the caller frees it, and the count drops to
    // 400.
    ht->freenode(ht->removenode(ht, "cmd8"));
    EXPECT_EQ(ht->getnode(ht, "cmd8"), nullptr);
    EXPECT_EQ(ht->ct, 400);
    deletehashtable(ht);
}

// A table filled with addnewnode (the start-up tables, hashes taken by
// the compiler) holds its entries exactly as one filled by name would:
// the same chains in the same order, grown at the same count.
TEST(HashTable, NewNodesGoWhereAddingByNamePutsThem)
{
    // Both tables start at 13 buckets, so any difference in growth or placement shows up below.
    HashTable *byname = maketab(13), *bynode = maketab(13);
    for (int i = 0; i < 60; i++) {
        std::string n = numbered("b", i);
        add(byname, n);
        HashNode *hn = node();
        hn->nam = qtrdup(n.c_str());
        // addnewnode takes the hash value from the caller instead of hashing the name; it is
        // computed here with the same hasher so the results should match.
        addnewnode(bynode, hn, hasher(hn->nam));
    }
    // An ASSERT, because the loop below indexes both tables' buckets by byname->hsize.
    ASSERT_EQ(bynode->hsize, byname->hsize);
    EXPECT_GT(bynode->hsize, 13) << "both have grown";
    EXPECT_EQ(bynode->ct, 60);
    // Compares the order inside each bucket, not just which names are present.
    for (int b = 0; b < byname->hsize; b++) {
        std::vector<std::string> x, y;
        for (HashNode *p = byname->nodes[b]; p; p = p->next)
            x.push_back(p->nam);
        for (HashNode *p = bynode->nodes[b]; p; p = p->next)
            y.push_back(p->nam);
        EXPECT_EQ(x, y) << "bucket " << b;
    }
    EXPECT_NE(bynode->getnode(bynode, "b59"), nullptr);
    deletehashtable(byname);
    deletehashtable(bynode);
}

// The scan callbacks receive only a node and an int, so the table they change and what they record
// reach them through these globals.
HashTable *scantab;
std::vector<std::string> seen;
std::string victim;

// Removes and frees the very node being visited; the scan has to keep going from where it was.
void removeself(HashNode *hn, int)
{
    seen.push_back(hn->nam);
    if (HashNode *r = scantab->removenode(scantab, hn->nam))
        scantab->freenode(r);
}

// On the first visit only, picks the first other node in bucket order (victim.empty() keeps that
// first match) and removes and frees it before the scan can reach it.
void removeother(HashNode *hn, int)
{
    seen.push_back(hn->nam);
    if (seen.size() == 1) {
        // Remove some other entry that has not been visited yet.
        for (int i = 0; i < scantab->hsize; i++)
            for (HashNode *p = scantab->nodes[i]; p; p = p->next)
                if (p != hn && victim.empty())
                    victim = p->nam;
        scantab->freenode(scantab->removenode(scantab, victim.c_str()));
    }
}

// Adds 50 new names for each entry visited, so the table passes its growth point while the scan is
// running.
void addmany(HashNode *hn, int)
{
    seen.push_back(hn->nam);
    for (int i = 0; i < 50; i++)
        add(scantab, std::string(hn->nam) + "+" + std::to_string(i));
}

TEST(HashTable, ScansSurviveRemovalOfCurrentAndNext)
{
    // Runs once with an unsorted scan and once with a sorted one, chosen by the second argument.
    for (int sorted = 0; sorted < 2; sorted++) {
        scantab = maketab(3);
        for (int i = 0; i < 5; i++)
            add(scantab, numbered("n", i));
        seen.clear();
        scanhashtable(scantab, sorted, 0, 0, removeself, 0);
        EXPECT_EQ(seen.size(), 5u);
        // As many distinct names as visits means no entry was visited twice.
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 5u);
        EXPECT_EQ(scantab->ct, 0);
        if (sorted) {
            // A sorted scan visits in name order.
            EXPECT_EQ(seen, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
        }

        for (int i = 0; i < 5; i++)
            add(scantab, numbered("m", i));
        seen.clear();
        victim.clear();
        scanhashtable(scantab, sorted, 0, 0, removeother, 0);
        // Five entries minus the one removed before its turn leaves four visits.
        EXPECT_EQ(seen.size(), 4u) << "the removed entry is never visited";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), victim), 0);
        deletehashtable(scantab);
    }
}

TEST(HashTable, NoGrowthDuringScan)
{
    // Two buckets holding one entry; the 50 adds made during the scan would normally make it grow.
    scantab = maketab(2);
    add(scantab, "a");
    seen.clear();
    scanhashtable(scantab, 0, 0, 0, addmany, 0);
    EXPECT_EQ(scantab->hsize, 2) << "growth waits until the scan is over";
    // 51 is "a" plus the 50 names added by the callback.
    EXPECT_EQ(scantab->ct, 51);
    // The first add after the scan carries out the growth that was held back.
    add(scantab, "trigger");
    EXPECT_GT(scantab->hsize, 2);
    EXPECT_NE(scantab->getnode(scantab, "a+49"), nullptr);
    deletehashtable(scantab);
}

TEST(HashTable, DisabledEntriesAndFlagFilters)
{
    HashTable *ht = maketab(7);
    add(ht, "on");
    add(ht, "off");
    ht->disablenode(ht->getnode(ht, "off"));
    EXPECT_EQ(gethashnode(ht, "off"), nullptr);
    EXPECT_NE(gethashnode2(ht, "off"), nullptr);
    seen.clear();
    // The fourth argument leaves out entries carrying NODE_DISABLED, so only "on" is visited.
    scanhashtable(ht, 1, 0, NODE_DISABLED, [](HashNode *hn, int) { seen.push_back(hn->nam); }, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"on"});
    seen.clear();
    // The third argument asks for entries that carry the flag, so only the disabled "off" is
    // visited.
    scanhashtable(ht, 1, NODE_DISABLED, 0, [](HashNode *hn, int) { seen.push_back(hn->nam); }, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"off"});
    freed = 0;
    // Emptying passes every entry to freenode, the disabled one included, so freed becomes 2.
    emptyhashtable(ht);
    EXPECT_EQ(freed, 2);
    // Emptied, the table is as new: nothing is found, not even disabled,
    // and it takes entries again.
    EXPECT_EQ(ht->ct, 0);
    EXPECT_EQ(gethashnode2(ht, "on"), nullptr);
    EXPECT_EQ(gethashnode2(ht, "off"), nullptr);
    // A name that was disabled before the table was emptied comes back enabled, so plain
    // gethashnode finds it.
    add(ht, "off");
    EXPECT_NE(gethashnode(ht, "off"), nullptr);
    deletehashtable(ht);
}

TEST(NameTables, ReservedWordsAliasesAndRelativePaths)
{
    // Fills the global reswdtab; each entry carries the lexer token the word stands for.
    createreswdtable();
    auto *rw = static_cast<ReservedWord *>(reswdtab->getnode(reswdtab, "!"));
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(rw->token, LX_BANG);
    EXPECT_EQ(static_cast<ReservedWord *>(reswdtab->getnode(reswdtab, "while"))->token, LX_WHILE);
    // The language's reserved words, and no others.
    seen.clear();
    // A sorted scan of the whole table, so the expected list is in byte order: "!" and "[[" before
    // the letters, and the braces last; 24 words.
    scanhashtable(reswdtab, 1, 0, 0, [](HashNode *hn, int) { seen.push_back(hn->nam); }, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"!",    "[[",       "case",   "coproc",    "do",     "done",
                                              "elif", "else",     "end",    "esac",      "fi",     "for",
                                              "foreach", "function", "if",  "nocorrect", "repeat", "select",
                                              "then", "time",     "until",  "while",     "{",      "}"}));
    seen.clear();
    // The alias table starts out holding "run-help", whose text is "man".
    createaliastable();
    auto *a = static_cast<AliasEntry *>(aliastab->getnode(aliastab, "run-help"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->text, "man");
    aliastab->disablenode(a);
    EXPECT_EQ(aliastab->getnode(aliastab, "run-help"), nullptr);
    EXPECT_NE(aliastab->getnode2(aliastab, "run-help"), nullptr);

    // Relative means not starting with '/' or holding "." or ".." as a whole component; ".hidden"
    // and "..x" are ordinary names.
    EXPECT_TRUE(isrelative("."));
    EXPECT_TRUE(isrelative("bin"));
    EXPECT_TRUE(isrelative("/usr/./bin"));
    EXPECT_TRUE(isrelative("/usr/.."));
    EXPECT_TRUE(isrelative("/a/../b"));
    EXPECT_FALSE(isrelative("/usr/.hidden"));
    EXPECT_FALSE(isrelative("/usr/..x/bin"));
    EXPECT_FALSE(isrelative("/usr/bin"));
}

TEST(NameTables, CommandHashingSkipsRelativeDirs)
{
    createcmdnamtable();
    // Static, because the hashed entries keep pointers into the path array (cn->name is &p[1]
    // below), so the strings must outlive this test.
    static char dot[] = ".", bin[] = "/bin", usrbin[] = "/usr/bin";
    static char *p[] = {dot, bin, usrbin, nullptr};
    char **savedpath = path;
    path = p;
    // pathchecked at the start of path means no directory has been hashed yet.
    pathchecked = path;
    // Hashing the "." element adds nothing, since a relative directory is never hashed as a whole.
    hashdir(&p[0]);
    EXPECT_EQ(cmdnamtab->ct, 0) << "a relative path element is never hashed whole";
    char sh[] = "sh";
    // hashcmd searches the path for "sh" and records the element where it is found, here /bin;
    // this relies on /bin/sh existing.
    CmdEntry *cn = hashcmd(sh, path);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(cn->name, &p[1]);
    EXPECT_TRUE(isreallycom(cn));
    // Emptying the table puts pathchecked back at the start of path.
    cmdnamtab->emptytable(cmdnamtab);
    EXPECT_EQ(pathchecked, path);
    // Filling hashes every remaining path directory, leaving pathchecked on the array's null end;
    // more than 10 commands relies on what /bin and /usr/bin hold.
    cmdnamtab->filltable(cmdnamtab);
    EXPECT_GT(cmdnamtab->ct, 10);
    EXPECT_EQ(*pathchecked, nullptr);
    // Puts back the global path so later tests see the shell's own.
    path = savedpath;
}

}  // namespace
