// The LZ4 reader behind the package lists: frames made by the reference
// tool (blocks that copy from earlier blocks, checksums, content size),
// several frames and skippable frames in a row, and damaged data, which
// must fail without reading outside the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "complete/complete.h"

namespace {

using std::string;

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

// The text the fixtures were made from.
string fixturetext()
{
    string out;
    char line[160];
    for (int n = 0; n < 1200; n++) {
        snprintf(line, sizeof line, "Package: pkg%d\nVersion: %d.%d\nDescription: package number %d\n\n", n, n % 7,
                 n % 13, n * 7919 % 10007);
        out += line;
    }
    return out;
}

string unpacked(const string &data, bool *ok = nullptr)
{
    string out;
    bool r = lz4unpack(data.data(), data.size(), out);
    if (ok)
        *ok = r;
    return out;
}

const string dir = LZ4_DIR;

TEST(Lz4, LinkedBlocksWithChecksumsAndContentSize)
{
    string data = slurp(dir + "/linked.lz4");
    ASSERT_FALSE(data.empty());
    bool ok = false;
    EXPECT_EQ(unpacked(data, &ok), fixturetext());
    EXPECT_TRUE(ok);
}

TEST(Lz4, IndependentBlocks)
{
    string data = slurp(dir + "/independent.lz4");
    ASSERT_FALSE(data.empty());
    bool ok = false;
    EXPECT_EQ(unpacked(data, &ok), fixturetext());
    EXPECT_TRUE(ok);
}

TEST(Lz4, FramesInARowAndSkippableFrames)
{
    string a = slurp(dir + "/linked.lz4"), b = slurp(dir + "/independent.lz4");
    string skip("\x50\x2a\x4d\x18\x03\x00\x00\x00xyz", 11);
    bool ok = false;
    EXPECT_EQ(unpacked(a + skip + b, &ok), fixturetext() + fixturetext());
    EXPECT_TRUE(ok);
}

// A frame of one stored block and one compressed block whose match
// overlaps what it writes (a run).
TEST(Lz4, StoredBlockAndOverlappingMatch)
{
    string frame("\x04\x22\x4d\x18\x60\x40\x00", 7);
    frame += string("\x03\x00\x00\x80", 4) + "ab\n";
    // Literal "x", then 9 more bytes copied from 1 back, then literal "\n".
    string block("\x15x\x01\x00\x10\n", 6);
    frame += string(1, char(block.size())) + string("\x00\x00\x00", 3) + block;
    frame += string(4, '\0');
    bool ok = false;
    EXPECT_EQ(unpacked(frame, &ok), "ab\nxxxxxxxxxx\n");
    EXPECT_TRUE(ok);
}

TEST(Lz4, DamagedDataFailsCleanly)
{
    string good = slurp(dir + "/linked.lz4");
    ASSERT_GT(good.size(), 100u);
    bool ok = true;
    // Not LZ4 at all, and empty.
    unpacked("Package: plain\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(unpacked("", &ok), "");
    EXPECT_TRUE(ok);
    // Cut short anywhere: whatever comes out is a beginning of the text.
    string text = fixturetext();
    for (size_t cut : {size_t(3), size_t(7), size_t(20), good.size() / 2, good.size() - 1}) {
        string out = unpacked(good.substr(0, cut), &ok);
        EXPECT_FALSE(ok) << cut;
        EXPECT_EQ(out, text.substr(0, out.size())) << cut;
    }
    // A match reaching before the start of the output.
    string frame("\x04\x22\x4d\x18\x60\x40\x00", 7);
    string block("\x10x\x05\x00", 4);
    frame += string(1, char(block.size())) + string("\x00\x00\x00", 3) + block + string(4, '\0');
    unpacked(frame, &ok);
    EXPECT_FALSE(ok);
    // A block claiming more than the frame's block size, and a bad version.
    string big("\x04\x22\x4d\x18\x60\x40\x00\xff\xff\x01\x00", 11);
    big += string(0x1ffff, 'a');
    unpacked(big, &ok);
    EXPECT_FALSE(ok);
    string version("\x04\x22\x4d\x18\xa0\x40\x00\x00\x00\x00\x00", 11);
    unpacked(version, &ok);
    EXPECT_FALSE(ok);
    // Every byte flipped in turn: no crash, no read outside (under the
    // sanitizers), whatever the result.
    for (size_t i = 0; i < 400 && i < good.size(); i++) {
        string bad = good;
        bad[i] = char(bad[i] ^ 0x5a);
        unpacked(bad, &ok);
    }
}

}  // namespace
