/*
 * Checks the in-memory tree by building small trees, changing them through the node's own calls
 * and reading the values back as text, numbers, points or rectangles. Children are made with new
 * and handed to a parent that owns them from then on; a test deletes a child itself only after
 * releaseChildren. Later tests cover list merging, the text form of short arrays and a pool of
 * fixed-size cells, and the last one builds trees on two threads at once.
 */
#include "utils/treenode.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

String s(const char16_t* text) { return String(text); }

TEST(TreeNode, BoolTextsReadAsTheConventionSays) {
    struct Case {
        const char16_t* text;
        bool expected;
    };
    // Letter case is ignored for "true", but the text is not trimmed: " 1" reads as false although
    // "1" reads as true.
    const Case cases[] = {{u"True", true}, {u"TRUE", true}, {u"true", true}, {u"1", true},
                          {u"yes", false}, {u" 1", false}, {u"False", false}, {u"", false}};
    for (const Case& c : cases) {
        TreeNode node(s(u"b"), s(c.text));
        EXPECT_EQ(node.asBool(), c.expected);
    }
    TreeNode node(s(u"b"));
    // Being nonzero is not enough: 2 is stored as "False" while 1 is stored as "True".
    node.setBool(2);
    EXPECT_EQ(node.text(), u"False");
    node.setBool(1);
    EXPECT_EQ(node.text(), u"True");
}

TEST(TreeNode, NumbersAreWrittenAndReadAsText) {
    TreeNode root;
    root.addChild(new TreeNode(s(u"a"), s(u"12abc")));
    root.addChild(new TreeNode(s(u"b"), s(u"abc")));
    root.addChild(new TreeNode(s(u"f"), s(u"0.1")));
    // The default 7 is returned only when the child is missing. A child whose text has no leading
    // number reads as 0, and "12abc" gives the 12 it starts with.
    EXPECT_EQ(root.getInt(s(u"missing"), 7), 7);
    EXPECT_EQ(root.getInt(s(u"a"), 7), 12);
    EXPECT_EQ(root.getInt(s(u"b"), 7), 0);
    EXPECT_EQ(root.getFloat(s(u"f"), 0.0f), 0.1f);
    TreeNode f(s(u"f"), 1.5f);
    EXPECT_EQ(f.text(), u"1.500000");
    TreeNode l(s(u"l"), TreeLong{-42});
    EXPECT_EQ(l.text(), u"-42");
    EXPECT_EQ(root.getLong(s(u"a"), 0), 12);
}

TEST(TreeNode, PointsAndRectanglesLiveInChildren) {
    TreeNode root;
    auto* p = new TreeNode(s(u"p"));
    p->addChild(new TreeNode(s(u"X"), s(u"5")));
    root.addChild(p);
    // The default is used whole or not at all: p exists without a Y, so Y becomes 0 and not the 9
    // of the default.
    EXPECT_EQ(root.getPoint(s(u"p"), TreePoint{9, 9}), (TreePoint{5, 0}));
    EXPECT_EQ(root.getPoint(s(u"none"), TreePoint{9, 9}), (TreePoint{9, 9}));

    TreeNode r(s(u"r"));
    r.setRect(TreeRect{1, 2, 3, 4});
    ASSERT_EQ(r.childCount(), 2u);
    EXPECT_EQ(r.childAt(0)->label(), u"TopLeft");
    EXPECT_EQ(r.childAt(1)->label(), u"BottomRight");
    // Kept to show that a second setRect rewrites the existing corner nodes; pointers to them must
    // stay valid.
    const TreeNode* topLeft = r.childAt(0);
    r.setRect(TreeRect{5, 6, 7, 8});
    EXPECT_EQ(r.childCount(), 2u);
    EXPECT_EQ(r.childAt(0), topLeft);
    EXPECT_EQ(topLeft->childCount(), 2u);
    EXPECT_EQ(r.asRect(), (TreeRect{5, 6, 7, 8}));
    TreeNode viaConstructor(s(u"r"), TreeRect{1, 2, 3, 4});
    EXPECT_EQ(viaConstructor.childAt(1)->childTextAt(1), u"4");
}

TEST(TreeNode, SetChildReplacesInPlace) {
    TreeNode root;
    root.addChild(new TreeNode(s(u"a"), s(u"1")));
    auto* b = new TreeNode(s(u"b"), s(u"old"));
    b->addChild(new TreeNode(s(u"gone")));
    root.addChild(b);
    root.addChild(new TreeNode(s(u"c")));
    auto* replacement = new TreeNode(s(u"b"), s(u"new"));
    replacement->addChild(new TreeNode(s(u"kept"), s(u"k")));
    // The child with the same label is found and takes over the new contents while staying the
    // same object at index 1. Its text turns from "old" to "new" and its child "gone" gives way to
    // "kept".
    root.setChild(replacement);
    ASSERT_EQ(root.childCount(), 3u);
    EXPECT_EQ(root.childAt(1), b);
    EXPECT_EQ(b->text(), u"new");
    ASSERT_EQ(b->childCount(), 1u);
    EXPECT_EQ(b->childAt(0)->label(), u"kept");
    // No child has the label d, so this one is appended at index 3.
    root.setChild(new TreeNode(s(u"d")));
    EXPECT_EQ(root.childAt(3)->label(), u"d");
}

TEST(TreeNode, ChildOperationsGuardAgainstForeignNodes) {
    TreeNode root;
    // A node added to itself would make a cycle, so the call is ignored, as it is for null.
    root.addChild(&root);
    root.addChild(nullptr);
    EXPECT_EQ(root.childCount(), 0u);
    root.addChild(new TreeNode(s(u"a")));
    root.prependChild(new TreeNode(s(u"first")));
    EXPECT_EQ(root.childAt(0)->label(), u"first");
    // Shares its label with a real child, so removal by label would take the wrong node. It also
    // lives on the stack and must not be deleted.
    TreeNode stranger(s(u"a"));
    root.removeChild(&stranger);   // not a child: nothing changes, nothing deleted
    EXPECT_EQ(root.childCount(), 2u);
    EXPECT_EQ(stranger.label(), u"a");
    root.removeChild(root.childAt(0));
    EXPECT_EQ(root.childCount(), 1u);
    EXPECT_EQ(root.childAt(0)->label(), u"a");
    EXPECT_EQ(root.childAt(5), nullptr);
    EXPECT_TRUE(root.childTextAt(5).isEmpty());
}

TEST(TreeNode, DeepCopiesAndIteration) {
    TreeNode root(s(u"r"), s(u"t"));
    auto* a = new TreeNode(s(u"a"));
    a->addChild(new TreeNode(s(u"x"), s(u"1")));
    root.addChild(a);
    TreeNode copy(root);
    EXPECT_NE(copy.childAt(0), a);
    EXPECT_EQ(copy.childAt(0)->childTextAt(0), u"1");
    TreeNode& same = copy;
    // The child must survive self-assignment, which it would not if the old children were dropped
    // before being copied.
    copy = same;
    EXPECT_EQ(copy.childCount(), 1u);
    // Assigning a node from its own subtree works on a copy.
    copy = *copy.childAt(0);
    EXPECT_EQ(copy.label(), u"a");
    EXPECT_EQ(copy.childTextAt(0), u"1");

    ChildIterator it(root);
    EXPECT_EQ(it.next(), a);
    EXPECT_EQ(it.next(), nullptr);
    it.reset();
    EXPECT_EQ(it.next(), a);

    TreeNode held;
    held.addChild(new TreeNode(s(u"h")));
    TreeNode* child = held.childAt(0);
    // Empties the parent without deleting, so the pointer taken before stays valid and the test
    // has to delete it.
    held.releaseChildren();
    EXPECT_EQ(held.childCount(), 0u);
    delete child;
}

TEST(TreeNodeList, MergeAppendsFirstOfEachNewLabel) {
    TreeNodeList mine;
    mine.append(new TreeNode(s(u"B")));
    TreeNodeList other;
    other.append(new TreeNode(s(u"A"), s(u"1")));
    other.append(new TreeNode(s(u"A"), s(u"2")));
    other.append(new TreeNode(s(u"B"), s(u"3")));
    // B is already present and skipped, and of the two A nodes only the first, with text "1", is
    // taken: the count goes from 1 to 2.
    mine.merge(other);
    ASSERT_EQ(mine.count(), 2u);
    EXPECT_EQ(mine.at(1)->text(), u"1");
    EXPECT_EQ(mine.findWithText(s(u"A"), s(u"1")), mine.at(1));
}

TEST(ShortArray, TextFormsAndBadCounts) {
    struct Case {
        const char16_t* text;
        std::vector<int16_t> expected;
    };
    // The count in parentheses decides the size: "(2) [5]" is padded with 0 and "(1) [1 2 3]"
    // loses its extras. Padding has a bound, as 100 for a single value leaves the array empty.
    const Case cases[] = {{u"(2) [5]", {5, 0}},
                          {u"(3) [1 -2 3]", {1, -2, 3}},
                          {u"(1) [1 2 3]", {1}},
                          {u"no close", {}},
                          {u")(2) [1]", {}},
                          {u"(0) []", {}},
                          {u"(4000000000) [1]", {}},
                          {u"(100) [1]", {}}};
    for (const Case& c : cases) {
        ShortArray array;
        array.fromText(s(c.text));
        // Stops the test on a wrong count, because the loop below would otherwise index past the
        // expected values.
        ASSERT_EQ(array.count(), c.expected.size());
        for (uint32_t i = 0; i < array.count(); ++i) {
            EXPECT_EQ(array[i], c.expected[i]);
        }
    }
    ShortArray array;
    const int16_t values[] = {1, 9, -3, 9};
    // Takes two values at a step of two, indexes 0 and 2, which skips both nines.
    array.assign(2, values, 2);
    EXPECT_EQ(array.toText(), u"(2) [1 -3]");
    ShortArray empty;
    EXPECT_EQ(empty.toText(), u"(0) []");
    TreeNode node(s(u"v"), array);
    ShortArray back;
    node.asShortArray(back);
    EXPECT_EQ(back.toText(), u"(2) [1 -3]");
}

TEST(NodePool, SizeClassesAndBlockMoves) {
    NodePool pool;
    EXPECT_EQ(pool.allocate(100), nullptr);
    EXPECT_EQ(pool.allocate(0), nullptr);
    void* one = pool.allocate(1);
    void* four = pool.allocate(4);
    // Sizes 1 and 4 fall in the same class and share a block. Size 8 belongs to another, so
    // freeing with it is refused and the cell stays allocated.
    EXPECT_EQ(pool.blockOf(one), pool.blockOf(four));
    EXPECT_EQ(pool.availableBlocks(1), 1);
    EXPECT_FALSE(pool.free(one, 8));   // another class
    int plain = 0;
    EXPECT_FALSE(pool.free(&plain, 4));
    EXPECT_TRUE(pool.free(nullptr, 4));
    EXPECT_TRUE(pool.free(one, 4));
    EXPECT_TRUE(pool.free(four, 4));
    EXPECT_EQ(pool.availableBlocks(4), 0);   // last cell released: block freed

    // Fill a block of 96-byte cells, then one more.
    std::vector<void*> cells;
    while (pool.fullBlocks(96) == 0) {
        cells.push_back(pool.allocate(96));
    }
    // The division gives 341 whole cells, so 339 to 341 are accepted, leaving room for some
    // bookkeeping in the block.
    EXPECT_LT(cells.size(), (32768u - 20u) / 96u + 1);
    EXPECT_GT(cells.size(), (32768u - 20u) / 96u - 3);
    void* second = pool.allocate(96);
    EXPECT_EQ(pool.availableBlocks(96), 1);
    const void* fullBlock = pool.blockOf(cells[0]);
    EXPECT_TRUE(pool.free(cells[0], 96));
    // Freeing one cell of a full block puts that block at the front of the available ones, ahead
    // of the block holding the second cell.
    EXPECT_EQ(pool.firstAvailableBlock(96), fullBlock);
    EXPECT_EQ(pool.fullBlocks(96), 0);
    EXPECT_EQ(pool.availableBlocks(96), 2);
    pool.free(second, 96);
    // The other cells are still held here; their pointers must not be used after this call.
    pool.releaseAll();
    EXPECT_EQ(pool.availableBlocks(96), 0);
}

TEST(NodePool, TreesOnTwoThreadsShareThePool) {
    auto work = [] {
        for (int round = 0; round < 50; ++round) {
            TreeNode root;
            for (int i = 0; i < 200; ++i) {
                root.addChild(new TreeNode(String(u"n"), i));
            }
            // All 200 children share the label n and the lookup returns the first, whose value is
            // 0.
            EXPECT_EQ(root.getInt(String(u"n"), -1), 0);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
}

}   // namespace
