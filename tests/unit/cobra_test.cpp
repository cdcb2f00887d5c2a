// The reply of a program that completes its own arguments: values with
// and without descriptions, every directive bit, and the replies that are
// not the protocol at all.
#include <gtest/gtest.h>

#include <string>

#include "complete/complete.h"

namespace {

using std::string;

CobraReply parse(const string &s, bool ok = true)
{
    CobraReply r;
    EXPECT_EQ(parsecobra(s.data(), s.size(), r), ok) << s;
    return r;
}

TEST(Cobra, ValuesWithAndWithoutDescriptions)
{
    CobraReply r = parse("pods\tList pods\nnodes\nsvc\tServices\twith a tab\n:4\n");
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].value, "pods");
    EXPECT_EQ(r.items[0].desc, "List pods");
    EXPECT_EQ(r.items[1].value, "nodes");
    EXPECT_EQ(r.items[1].desc, "");
    // Split at the first tab only.
    EXPECT_EQ(r.items[2].desc, "Services\twith a tab");
    EXPECT_EQ(r.directive, COBRA_NOFILE);
}

TEST(Cobra, EveryDirectiveBit)
{
    for (int bit : {COBRA_ERROR, COBRA_NOSPACE, COBRA_NOFILE, COBRA_FILTEREXT, COBRA_FILTERDIRS, COBRA_KEEPORDER}) {
        CobraReply r = parse("a\n:" + std::to_string(bit) + "\n");
        EXPECT_EQ(r.directive, bit);
    }
    EXPECT_EQ(parse(":63").directive, COBRA_ALL);
    EXPECT_EQ(parse(":0\n").directive, 0);
    // Bits this reader does not know are dropped.
    EXPECT_EQ(parse(":66\n").directive, COBRA_NOSPACE);
    // Extensions and a directory are values like any other.
    CobraReply r = parse("yaml\nyml\n:8\n");
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[1].value, "yml");
    r = parse("charts\n:16\n");
    EXPECT_EQ(r.items[0].value, "charts");
    EXPECT_EQ(r.directive, COBRA_FILTERDIRS);
}

TEST(Cobra, LineEndsAndEmptyLines)
{
    CobraReply r = parse("a\tone\r\n\n\tno value\nb\r\r\n:2\r\n\n\n");
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].desc, "one");
    EXPECT_EQ(r.items[1].value, "b");
    EXPECT_EQ(r.directive, COBRA_NOSPACE);
    // A value that looks like a directive but is not the last line.
    r = parse(":8080\n:0\n");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].value, ":8080");
}

TEST(Cobra, NotTheProtocol)
{
    // No directive at the end: a program that printed something else.
    parse("", false);
    parse("\n\n", false);
    parse("usage: prog [options]\n", false);
    parse(":4\nmore after the directive\n", false);
    parse("a\n:\n", false);
    parse("a\n:x4\n", false);
    parse("a\n:4 \n", false);
    parse("a\n:-1\n", false);
    parse("a\n:1234567890\n", false);
    CobraReply r;
    r.items.push_back({"stale", ""});
    r.directive = 5;
    string s = "junk";
    EXPECT_FALSE(parsecobra(s.data(), s.size(), r));
    EXPECT_TRUE(r.items.empty());
}

TEST(Cobra, HostileBytesKeptAsTheyAre)
{
    // The reader neither cleans nor prints: escapes and NULs reach the
    // caller, which shows them escaped and inserts them quoted.
    string s("a\x1b[2J\tdesc\x07\nb\0c\n:0\n", 19);
    CobraReply r = parse(s);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].value, "a\x1b[2J");
    EXPECT_EQ(r.items[0].desc, "desc\x07");
    EXPECT_EQ(r.items[1].value, string("b\0c", 3));
}

}  // namespace
