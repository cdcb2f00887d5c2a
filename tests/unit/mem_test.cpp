// Arenas and linked lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"

namespace {

// Counts the arenas by following heap_list through each next link. The tests compare this count
// before and after a call to see when a call starts a new arena or drops one.
int countheaps()
{
    int n = 0;
    for (Heap *h = heap_list; h; h = h->next)
        n++;
    return n;
}

// Each test starts from an empty chain so arena counts are exact.
struct ArenaTest : testing::Test {
    void SetUp() override { old = new_heaps(); }
    void TearDown() override { old_heaps(old); }
    // Holds what new_heaps returned in SetUp until TearDown passes it back to old_heaps, so
    // nothing a test does to the chain outlives the test.
    Heap *old = nullptr;
};

// True only when p lies in the half-open range from heaparea(h) to HEAP_AREA bytes past it. Both
// sides are compared as char pointers, so the bounds are counted in bytes.
bool inarea(const void *p, Heap *h)
{
    const char *c = static_cast<const char *>(p);
    return c >= heaparea(h) && c < heaparea(h) + HEAP_AREA;
}

// Blocks of any size are aligned for what the shell stores in them and
// hold their bytes without touching their neighbours; an empty request
// takes no room.
TEST_F(ArenaTest, BlocksAreAlignedAndApart)
{
    std::vector<std::pair<char *, size_t>> blocks;
    // The sizes include two zero requests and several that are not multiples of 8. If sizes were
    // rounded down, a later block would overlap an earlier one and the byte check below would
    // fail.
    for (size_t n : {1, 9, 0, 7, 8, 100, 3, 0, 16}) {
        char *p = static_cast<char *>(qhalloc(n));
        ASSERT_NE(p, nullptr);
        for (size_t a : {alignof(void *), alignof(int64_t), alignof(double)})
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u) << n;
        // Block i is filled with the value i + 1, so neighbouring blocks hold different bytes. For
        // example, block 3 (size 7) is filled with 4s, and the zero-size blocks write nothing.
        memset(p, int(blocks.size() + 1), n);
        blocks.push_back({p, n});
    }
    // The fills are checked only after every block has been allocated and written, so any later
    // block that overlaps an earlier one shows up as a wrong byte.
    for (size_t i = 0; i < blocks.size(); i++)
        for (size_t j = 0; j < blocks[i].second; j++)
            ASSERT_EQ(blocks[i].first[j], char(i + 1)) << "block " << i << " byte " << j;
    // The head arena's used count is read just before an empty request and compared just after it.
    uint32_t used = heap_list->used;
    qhalloc(0);
    EXPECT_EQ(heap_list->used, used) << "an empty request takes no room";
}

TEST_F(ArenaTest, FullAreaFitsOneStandardArena)
{
    // A request of exactly HEAP_AREA bytes takes the whole area of one arena: it starts at
    // heaparea and sets used to HEAP_AREA. Even 8 more bytes then need a second arena.
    void *p = qhalloc(HEAP_AREA);
    ASSERT_EQ(countheaps(), 1);
    EXPECT_EQ(p, heaparea(heap_list));
    EXPECT_EQ(heap_list->used, HEAP_AREA);
    qhalloc(8);
    EXPECT_EQ(countheaps(), 2);
}

TEST_F(ArenaTest, OversizedRequestGetsItsOwnFullBlock)
{
    char *first = static_cast<char *>(qhalloc(100));
    // One byte more than the area holds lands in a second arena, which is heap_list->next. Its
    // size must cover the request plus the HEAP_HDR header.
    char *big = static_cast<char *>(qhalloc(HEAP_AREA + 1));
    ASSERT_EQ(countheaps(), 2);
    Heap *h = heap_list->next;
    EXPECT_EQ(big, heaparea(h));
    EXPECT_GE(h->size, HEAP_AREA + 1 + HEAP_HDR);
    // Every byte of the large block is written here, and the last one is checked after the small
    // request below.
    memset(big, 'b', HEAP_AREA + 1);
    // Full from the start: the next small request goes to the first arena,
    // after what it holds.
    char *small = static_cast<char *>(qhalloc(8));
    EXPECT_TRUE(inarea(small, heap_list));
    EXPECT_GE(small, first + 100);
    EXPECT_EQ(countheaps(), 2);
    EXPECT_EQ(big[HEAP_AREA], 'b');
}

TEST_F(ArenaTest, PopRestoresUsedAndUnmapsNewArenas)
{
    // This block is allocated before the mark, so popheap must leave both its bytes and its place
    // in the arena alone.
    char *kept = static_cast<char *>(qhalloc(1000));
    memset(kept, 'k', 1000);
    uint32_t used = heap_list->used;
    pushheap();
    // This is the first address after the mark. Once popheap runs, the next request of 8 bytes
    // must get this same address back.
    void *after = qhalloc(5000);
    qhalloc(16000);  // forces a second arena
    qhalloc(20000);  // and a big one
    // The three arenas are the original one, the one started by 16000 bytes and the one made for
    // 20000 bytes.
    EXPECT_EQ(countheaps(), 3);
    popheap();
    ASSERT_EQ(countheaps(), 1);
    EXPECT_EQ(heap_list->used, used);
    // After the only mark is popped, no saved top is left.
    EXPECT_EQ(heap_list->save_top, nullptr);
    EXPECT_EQ(kept[999], 'k');
    // The freed space is reused.
    EXPECT_EQ(qhalloc(8), after);
}

TEST_F(ArenaTest, FreeheapKeepsTheMarkForRepeatedUse)
{
    // The 64 bytes below the mark are the level that every freeheap returns to.
    qhalloc(64);
    pushheap();
    // Three rounds in a row show that freeheap keeps the mark. Each round frees back to 64 bytes
    // and then grows past one arena again.
    for (int i = 0; i < 3; i++) {
        freeheap();
        EXPECT_EQ(heap_list->used, 64u);
        qhalloc(30000);
        qhalloc(100);
        EXPECT_GE(countheaps(), 2);
    }
    // The last freeheap drops the extra arenas but keeps the mark, so popheap still finds it.
    freeheap();
    EXPECT_EQ(countheaps(), 1);
    popheap();
    EXPECT_EQ(heap_list->used, 64u);
}

TEST_F(ArenaTest, FreeheapWithoutPushUnmapsEverything)
{
    // With no pushheap, freeheap releases every arena and leaves both heap_list and heap_with_room
    // null. TearDown then puts back the saved chain.
    qhalloc(10);
    qhalloc(20000);
    freeheap();
    EXPECT_EQ(heap_list, nullptr);
    EXPECT_EQ(heap_with_room, nullptr);
}

// Each popheap returns used to the value it had just before the matching pushheap. The inner
// level's 16000 bytes start a second arena, and the inner popheap takes it away again.
TEST_F(ArenaTest, NestedPushesRestoreEachLevel)
{
    qhalloc(8);
    uint32_t outer = heap_list->used;
    pushheap();
    qhalloc(16);
    uint32_t inner = heap_list->used;
    pushheap();
    qhalloc(16000);
    popheap();
    EXPECT_EQ(heap_list->used, inner);
    EXPECT_EQ(countheaps(), 1);
    popheap();
    EXPECT_EQ(heap_list->used, outer);
}

TEST_F(ArenaTest, HreallocGrowsLastBlockInPlace)
{
    // Ten bytes hold the nine letters plus the terminator.
    char *p = static_cast<char *>(qhalloc(10));
    memcpy(p, "abcdefghi", 10);
    // p is the last block in its arena, so growing it from 10 to 100 bytes keeps the same address.
    char *q = static_cast<char *>(hrealloc(p, 10, 100));
    EXPECT_EQ(p, q);
    EXPECT_STREQ(q, "abcdefghi");
    // The grown block is claimed: the next one comes after all of it.
    char *r = static_cast<char *>(qhalloc(8));
    EXPECT_GE(r, q + 100);
    // Not the last block any more: growing copies.
    char *s = static_cast<char *>(hrealloc(q, 100, 200));
    EXPECT_NE(s, q);
    EXPECT_STREQ(s, "abcdefghi");
    // Shrinking a block that is not last returns it unchanged.
    EXPECT_EQ(hrealloc(q, 100, 50), q);
}

TEST_F(ArenaTest, HreallocToZeroDropsAnArenaItStarts)
{
    // After 16000 bytes, the first arena cannot take 1000 more, so the next block starts a second
    // arena.
    qhalloc(16000);
    char *p = static_cast<char *>(qhalloc(1000));  // starts a second arena
    ASSERT_EQ(countheaps(), 2);
    // Shrinking to zero the only block in that second arena returns null, and the arena count
    // drops back to 1.
    EXPECT_EQ(hrealloc(p, 1000, 0), nullptr);
    EXPECT_EQ(countheaps(), 1);
}

TEST_F(ArenaTest, HreallocPastTheAreaMoves)
{
    char *p = static_cast<char *>(qhalloc(16000));
    p[0] = 'x';
    // As the test above shows, 16000 + 1000 bytes do not fit in one area. Growing to 17000
    // therefore cannot stay in place; the block moves and keeps its first byte.
    char *q = static_cast<char *>(hrealloc(p, 16000, 17000));
    EXPECT_NE(p, q);
    EXPECT_EQ(q[0], 'x');
}

TEST(StringCopies, BothPools)
{
    // The results of dupstrpfx, dyncat and qhtricat are never freed here. The results of
    // tricat/appstr and of qarrdup/mkarray are released with qsfree and freearray.
    HeapGuard hg;
    EXPECT_STREQ(dupstrpfx("abcdef", 3), "abc");
    EXPECT_STREQ(dyncat("ab", "cd"), "abcd");
    EXPECT_STREQ(qhtricat("a", "b", "c"), "abc");
    char *t = tricat("x", "", "z");
    // t takes appstr's return value, and that value is what qsfree releases.
    t = appstr(t, "!!");
    EXPECT_STREQ(t, "xz!!");
    qsfree(t);
    // On an empty string strend returns the string itself. On "abc" it points at the last
    // character, not at the terminator.
    char e[] = "";
    EXPECT_EQ(strend(e), e);
    char s[] = "abc";
    EXPECT_EQ(*strend(s), 'c');
    EXPECT_EQ(dupstring(nullptr), nullptr);
    char *arr[] = {const_cast<char *>("a"), const_cast<char *>("bb"), nullptr};
    char **d = qarrdup(arr);
    EXPECT_EQ(arrlen(d), 2);
    EXPECT_STREQ(d[1], "bb");
    freearray(d);
    // mkarray(nullptr) still returns an array, of length 0, which is then passed to freearray.
    char **m = mkarray(nullptr);
    EXPECT_EQ(arrlen(m), 0);
    freearray(m);
}

// Walks the list from firstnode through nextnode and turns each datum back into an integer. This
// pairs with D, which stores small integers as data rather than real pointers.
std::vector<intptr_t> contents(LinkList *l)
{
    std::vector<intptr_t> v;
    for (LinkNode *n = firstnode(l); n; n = nextnode(n))
        v.push_back(reinterpret_cast<intptr_t>(getdata(n)));
    return v;
}

void *D(intptr_t i) { return reinterpret_cast<void *>(i); }

TEST(LinkList, HeaderActsAsNodeBeforeFirst)
{
    HeapGuard hg;
    LinkList *l = newlinklist();
    EXPECT_TRUE(empty(l));
    // In an empty list lastnode is the header itself. That is why inserting after listhead makes
    // the new node both the first and the last.
    EXPECT_EQ(lastnode(l), listhead(l));
    LinkNode *n = insertlinknode(l, listhead(l), D(1));
    EXPECT_EQ(firstnode(l), n);
    EXPECT_EQ(lastnode(l), n);
    addlinknode(l, D(2));
    pushnode(l, D(0));
    // addlinknode appends 2 and pushnode puts 0 in front of 1, which gives 0, 1, 2.
    EXPECT_EQ(contents(l), (std::vector<intptr_t>{0, 1, 2}));
    EXPECT_EQ(countlinknodes(l), 3);
    EXPECT_TRUE(listcontains(l, D(2)));
    EXPECT_EQ(linknodebydatum(l, D(7)), nullptr);
    // Each uremnode takes off the current last node, first 2 and then 1. ugetnode then removes the
    // first node and returns its datum, 0.
    uremnode(l, lastnode(l));
    uremnode(l, lastnode(l));
    EXPECT_EQ(ugetnode(l), D(0));
    EXPECT_TRUE(empty(l));
    EXPECT_EQ(lastnode(l), listhead(l)) << "removing the only node restores last";
}

TEST(LinkList, PermanentRemovalAndSplice)
{
    // The list and its nodes come from the permanent pool, and freelinklist releases them at the
    // end.
    LinkList *l = qnewlinklist();
    for (int i = 1; i <= 4; i++)
        qaddlinknode(l, D(i));
    // remnode returns the datum of the node it removes, which is 2. getlinknode then removes the
    // first node and returns 1.
    EXPECT_EQ(remnode(l, firstnode(l)->next), D(2));
    EXPECT_EQ(getlinknode(l), D(1));
    EXPECT_EQ(contents(l), (std::vector<intptr_t>{3, 4}));
    {
        HeapGuard hg;
        LinkList *src = newlinklist();
        addlinknode(src, D(8));
        addlinknode(src, D(9));
        // Splicing heap nodes into a permanent list is only for this check;
        // take them out again before the arena goes.
        insertlinklist(src, firstnode(l), l);
        EXPECT_EQ(contents(l), (std::vector<intptr_t>{3, 8, 9, 4}));
        EXPECT_EQ(lastnode(l)->dat, D(4));
        uremnode(l, firstnode(l)->next);
        uremnode(l, firstnode(l)->next);
    }
    insertlinklist(newlinklist(), listhead(l), l);  // empty source: nothing
    EXPECT_EQ(contents(l), (std::vector<intptr_t>{3, 4}));
    int calls = 0;
    // A lambda with no captures converts to a plain function pointer, so the counter is reached
    // through a static pointer instead of a capture.
    static int *pc;
    pc = &calls;
    // The free function runs once for each datum still in the list, which here means 3 and 4.
    freelinklist(l, [](void *) { (*pc)++; });
    EXPECT_EQ(calls, 2);
}

TEST(LinkList, RollAndSizedList)
{
    HeapGuard hg;
    // newsizedlist(4) makes four nodes, and the loop gives them data 0 to 3. i ends at the node
    // count.
    LinkList *l = newsizedlist(4);
    int i = 0;
    for (LinkNode *n = firstnode(l); n; n = nextnode(n))
        setdata(n, D(i++));
    EXPECT_EQ(i, 4);
    LinkNode *third = firstnode(l)->next->next;
    // Rolling on the third node makes it the first while keeping the order around the ring, so 0 1
    // 2 3 becomes 2 3 0 1. The ends are linked again: the first node points back to the header,
    // and the last node's next is null.
    rolllist(l, third);
    EXPECT_EQ(contents(l), (std::vector<intptr_t>{2, 3, 0, 1}));
    EXPECT_EQ(lastnode(l)->dat, D(1));
    EXPECT_EQ(firstnode(l)->prev, listhead(l));
    EXPECT_EQ(lastnode(l)->next, nullptr);
    EXPECT_TRUE(empty(newsizedlist(0)));
}

}  // namespace
