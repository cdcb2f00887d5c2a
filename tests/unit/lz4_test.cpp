// LZ4 frames as the package manager writes its lists: every frame and
// block shape decodes to the text it was made from, and damaged input is
// refused without reading past it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "complete/complete.h"

namespace {

std::string slurp(const std::string &name)
{
    std::ifstream f(std::string(LZ4_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string decode(const std::string &in, size_t limit = 1 << 24)
{
    std::string out;
    return lz4decode(in.data(), in.size(), out, limit) ? out : "<refused>";
}

TEST(Lz4, EveryFrameShapeGivesItsText)
{
    std::string text = slurp("text"), small = slurp("small");
    EXPECT_EQ(decode(slurp("dependent.lz4")), text);    // blocks that refer back
    EXPECT_EQ(decode(slurp("checksummed.lz4")), text);  // content size, checksums
    EXPECT_EQ(decode(slurp("small.lz4")), small);
    EXPECT_EQ(decode(slurp("twoframes.lz4")), small + text);
    EXPECT_EQ(decode(slurp("skippable.lz4")), small);
    std::string out;
    ASSERT_TRUE(lz4readfile((std::string(LZ4_DIR) + "/dependent.lz4").c_str(), out, 1 << 24));
    EXPECT_EQ(out, text);
}

TEST(Lz4, DamagedInputIsRefused)
{
    EXPECT_EQ(decode(slurp("truncated.lz4")), "<refused>");
    EXPECT_EQ(decode("not lz4 at all"), "<refused>");
    EXPECT_EQ(decode(slurp("dependent.lz4"), 1000), "<refused>");  // over the limit
    // A back-reference before the start of the output.
    std::string frame("\x04\x22\x4d\x18\x40\x40\xc0", 7);
    std::string block("\x14" "a" "\x09\x00", 4);  // one literal, then offset 9
    std::string bad = frame + std::string("\x04\x00\x00\x00", 4) + block + std::string(4, '\0');
    EXPECT_EQ(decode(bad), "<refused>");
    // The same with offset 1 repeats the literal: a run made by overlap.
    block[2] = 1;
    std::string good = frame + std::string("\x04\x00\x00\x00", 4) + block + std::string(4, '\0');
    EXPECT_EQ(decode(good), std::string(9, 'a'));
}

}  // namespace
