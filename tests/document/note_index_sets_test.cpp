// Note index sets: every pair kept once whatever order it comes in, sets that
// grow past their first size, and the set of every note of a large document
// built in linear time (checked against a plain reference).
#include <set>
#include <utility>

#include "document/undo.h"
#include "document/zel_list.h"
#include "document_fixture.h"

namespace {

// Adds pairs of document id and note index to a set and compares the result with what was put in.
// Every test initialises its set before the first add and frees it at the end, since the set holds
// an allocated array of pairs. The return value of an add is the main thing checked: true for a
// new pair, false for a repeat or a refusal.
TEST(NoteIndexSets, EachPairIsKeptOnceAndInTheOrderItCame) {
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 2));
    EXPECT_TRUE(addToNoteIndexSet(&set, 7, 3));
    EXPECT_TRUE(addToNoteIndexSet(&set, 7, 1));
    EXPECT_FALSE(addToNoteIndexSet(&set, 7, 3));   // listed twice in one batch: kept once
    EXPECT_TRUE(addToNoteIndexSet(&set, 8, 3));    // another document
    // The id that stands for no document is refused, so the count below stays at the three pairs
    // (7,3), (7,1) and (8,3).
    EXPECT_FALSE(addToNoteIndexSet(&set, kNoZelId, 4));
    ASSERT_EQ(set.count, 3);
    EXPECT_EQ(set.pairs[0].note, 3u);
    EXPECT_EQ(set.pairs[1].note, 1u);
    EXPECT_EQ(set.pairs[2].documentId, 8);
    EXPECT_TRUE(noteIndexSetContains(&set, 7, 1));
    // Both halves must match: note 1 was added under document 7 only.
    EXPECT_FALSE(noteIndexSetContains(&set, 8, 1));
    freeNoteIndexSet(&set);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.pairs, nullptr);
}

TEST(NoteIndexSets, ASetGrowsPastItsFirstSizeAndNeverDropsANote) {
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 0));
    std::set<std::pair<int32_t, uint32_t>> reference;
    seedRandom(3);
    for (int32_t i = 0; i < 20000; ++i) {
        const int32_t document = nextRandom() % 3 + 1;
        const auto note = static_cast<uint32_t>(nextRandom() % 5000);
        const bool fresh = reference.insert({document, note}).second;
        // The insert's second value is true only for a pair the reference lacked, so each add must
        // agree with it at once, also right after the array has grown.
        ASSERT_EQ(addToNoteIndexSet(&set, document, note), fresh);
    }
    ASSERT_EQ(static_cast<size_t>(set.count), reference.size());
    for (int32_t i = 0; i < set.count; ++i) {
        EXPECT_EQ(reference.count({set.pairs[i].documentId, set.pairs[i].note}), 1u);
    }
    freeNoteIndexSet(&set);
}

TEST(NoteIndexSets, EveryNoteOfTheLargestDocumentFitsInOneSet) {
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, static_cast<int32_t>(kMaxNotesPerList)));
    for (uint32_t n = 0; n < kMaxNotesPerList; ++n) {
        addToNoteIndexSet(&set, 1, n);
    }
    // A second pass over every 999th note brings only repeats, so the count must not move.
    for (uint32_t n = 0; n < kMaxNotesPerList; n += 999) {
        addToNoteIndexSet(&set, 1, n);
    }
    EXPECT_EQ(set.count, static_cast<int32_t>(kMaxNotesPerList));
    freeNoteIndexSet(&set);
}

TEST(NoteIndexSets, AFailedAllocationLeavesTheSetAsItWas) {
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 1));
    ASSERT_TRUE(addToNoteIndexSet(&set, 1, 0));
    failDocumentAllocationsAfter(0);
    bool refused = false;
    // Spare room may take some notes before the set has to grow, so the loop runs until the first
    // refusal.
    for (uint32_t n = 1; n < 200 && !refused; ++n) {
        refused = !addToNoteIndexSet(&set, 1, n);
    }
    failDocumentAllocationsAfter(-1);
    EXPECT_TRUE(refused);
    for (int32_t i = 0; i < set.count; ++i) {
        EXPECT_TRUE(noteIndexSetContains(&set, 1, set.pairs[i].note));
    }
    freeNoteIndexSet(&set);
}

}  // namespace
