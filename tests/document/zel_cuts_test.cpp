// ZelCuts: naming, the cut limit, placeholders, removing and moving cuts,
// rebinding cut records to the cut tracks, tags.
#include <vector>

#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

// Runs the cut operations against the real list and track globals and reads the results back from
// gZelList, gTracks and gCurrentTrack. Two numberings meet here: cuts[] and the index handed back
// by addZelCut count from 0, while currentCut counts from 1 and keeps 0 for the Zel itself, so
// index i is cut number i + 1. The functions for tags and for a cut from the selection take no
// row, so their tests set gCurrentZelRow before calling them. Hooks replace the editing code only
// where a selection is copied.
class ZelCuts : public ZelListTest {};

TEST_F(ZelCuts, NamesTakeTheFirstFreeCandidateIgnoringCase) {
    struct Case {
        const char* name;
        std::vector<const char16_t*> existing;
        const char16_t* requested;
        std::u16string expected;
    };
    // Numbering differs by origin: a cut without a requested name starts at ZelCut 1, while a
    // requested name is tried bare first and then continues with 2. With take and TAKE 2 present,
    // Take and Take 2 are both taken when case is ignored, which leaves Take 3.
    const Case cases[] = {
        {"the gap between ZelCut 1 and 3", {u"ZelCut 1", u"ZelCut 3"}, nullptr, u"ZelCut 2"},
        {"a second Take", {u"Take"}, u"Take", u"Take 2"},
        {"case is ignored", {u"take", u"TAKE 2"}, u"Take", u"Take 3"},
        {"a free name is kept", {u"Verse"}, u"Chorus", u"Chorus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t row = newZel();
        for (const char16_t* name : c.existing) {
            int32_t index = -1;
            // The cut is added under a default name and then renamed by index, so the list ends up
            // with exactly the names of the case, gaps and odd case included.
            addZelCut(row, nullptr, false, &index, false, false);
            nameZelCut(row, index, name, true);
        }
        int32_t index = -1;
        const int32_t slot = addZelCut(row, c.requested, false, &index, false, false);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(cutName(row, index), c.expected);
        EXPECT_EQ(std::u16string(gTracks[slot].instrumentName), c.expected);
        // The cut's track belongs to the Zel.
        EXPECT_EQ(gTracks[slot].sideFileSlot, gTracks[gZelList[row].slot].sideFileSlot);
    }
}

TEST_F(ZelCuts, AZelHoldsAtMost255Cuts) {
    const int32_t row = newZel();
    for (int32_t i = 0; i < kMaxZelCuts; ++i) {
        int32_t index = -1;
        addZelCut(row, u"Queued", false, &index, true, false);
        ASSERT_EQ(index, i);
    }
    // Starts at 99 so that the -1 below proves the refused call wrote the index, rather than
    // leaving it untouched.
    int32_t index = 99;
    EXPECT_EQ(addZelCut(row, nullptr, false, &index, false, false), -1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(gZelList[row].cutCount, kMaxZelCuts);
}

TEST_F(ZelCuts, APlaceholderHasNoSlotAndIsNotCheckedForDuplicates) {
    const int32_t row = newZel();
    int32_t first = -1;
    int32_t second = -1;
    // The returned slot is -1 even on success, because a placeholder has no track. Only the index
    // tells success from refusal: 0 and 1 here, but -1 for the refused cut further down.
    EXPECT_EQ(addZelCut(row, u"Stem", false, &first, true, false), -1);
    EXPECT_EQ(addZelCut(row, u"Stem", false, &second, true, false), -1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(gZelList[row].cuts[1].state, kZelStateQueued);
    EXPECT_EQ(cutName(row, 1), u"Stem");
    // An unloaded Zel takes only placeholders.
    const int32_t far = unloadedZel(u"Far", u"/nowhere/Far.zel");
    EXPECT_EQ(addZelCut(far, nullptr, false, &first, false, false), -1);
    EXPECT_EQ(first, -1);
}

TEST_F(ZelCuts, RemovingACutKeepsTheCurrentCutOnItsRecord) {
    struct Case {
        const char* name;
        int32_t current;     // cut number
        int32_t removed;     // cut index
        int32_t currentAfter;
    };
    const Case cases[] = {
        {"the current cut: the Zel itself becomes current", 2, 1, 0},
        {"a cut before the current one", 3, 0, 2},
        {"a cut after the current one", 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetZelListState();
        const int32_t row = newZel();
        addCuts(row, {u"a", u"b", u"c"});
        gCurrentZelRow = row;
        gZelList[row].currentCut = static_cast<uint8_t>(c.current);
        // currentCut is set before this line, so the row already names its current cut when the
        // slot is looked up.
        gCurrentTrack = zelTrackSlot(row, -1);
        // Taken before the removal, since the indexes shift. With cut number 3 current and index 0
        // removed, c moves from index 2 to 1 and must be found as number 2.
        const std::u16string currentName = c.current > 0 ? cutName(row, c.current - 1) : u"";
        removeZelCut(row, c.removed, false);
        EXPECT_EQ(gZelList[row].cutCount, 2);
        EXPECT_EQ(gZelList[row].currentCut, c.currentAfter);
        if (c.currentAfter > 0) {
            EXPECT_EQ(cutName(row, c.currentAfter - 1), currentName);
        } else {
            EXPECT_EQ(gCurrentZelRow.load(), row);
            EXPECT_EQ(gCurrentTrack, gZelList[row].slot);
        }
        EXPECT_TRUE(isZelModified(row));
    }
}

TEST_F(ZelCuts, RemovingTheOnlyCutOfASoundPaletteRemovesThePalette) {
    const int32_t other = newZel();
    const int32_t palette = newZel();
    wideCopy(gZelList[palette].name, kNameLength, u"#Strings#");
    addCuts(palette, {u"Violin"});
    // The palette is told from the other Zel by id, because rows are positions in the list and may
    // change when an entry goes.
    const int32_t keptId = gZelList[other].id;
    removeZelCut(palette, 0, true);
    ASSERT_EQ(gZelCount, 1);
    EXPECT_EQ(gZelList[0].id, keptId);
}

TEST_F(ZelCuts, MovingACutCarriesTheCurrentCutNumberWithIt) {
    const int32_t row = newZel();
    addCuts(row, {u"a", u"b", u"c", u"d"});
    struct Case {
        int32_t current;
        int32_t from;
        int32_t to;
        int32_t currentAfter;
        std::u16string order;
    };
    // The cases build on each other: the order one leaves is the start of the next, so they can't
    // be reordered or run alone. From abcd the moves give bcad, dbca, dabc and dacb. In the last,
    // target 9 is clamped to index 3, so b goes from index 2 to the end while d stays current as
    // number 1.
    const Case cases[] = {
        {1, 0, 2, 3, u"bcad"},   // the current cut moves from index 0 to 2
        {3, 3, 0, 4, u"dbca"},   // a cut jumps in front of the current one
        {4, -1, 1, 2, u"dabc"},  // -1 moves the current cut
        {1, 2, 9, 1, u"dacb"},   // the target is clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.size());
        gZelList[row].currentCut = static_cast<uint8_t>(c.current);
        moveZelCut(0, row, c.to, c.from, false);
        EXPECT_EQ(gZelList[row].currentCut, c.currentAfter);
        std::u16string order;
        for (int32_t i = 0; i < gZelList[row].cutCount; ++i) {
            order += cutName(row, i);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(ZelCuts, RebuildingBindsTheTracksTheDocumentBrought) {
    const int32_t row = newZel();
    const int32_t zelSlot = gZelList[row].slot;
    // Two cut tracks of the Zel and an unrelated track, as a reader leaves them.
    const int32_t a = addTrack();
    const int32_t unrelated = addTrack();
    const int32_t b = addTrack();
    // A shared sideFileSlot is what marks a track as belonging to the Zel. The track between the
    // two is left out of this loop and must not become a cut.
    for (int32_t slot : {a, b}) {
        gTracks[slot].sideFileSlot = gTracks[zelSlot].sideFileSlot;
    }
    wideCopy(gTracks[a].instrumentName, kNameLength, u"First");
    wideCopy(gTracks[b].instrumentName, kNameLength, u"Second");
    rebuildZelCuts(row);
    ASSERT_EQ(gZelList[row].cutCount, 2);
    EXPECT_EQ(gZelList[row].cuts[0].slot, a);
    EXPECT_EQ(gZelList[row].cuts[1].slot, b);
    EXPECT_EQ(cutName(row, 1), u"Second");
    // With the same count, the records stay and only their slots are bound.
    nameZelCut(row, 0, u"Kept", true);
    // Breaks the binding on purpose. Two records still face two tracks, so the rebuild must
    // restore the slot without making the records anew, which would lose the name Kept.
    gZelList[row].cuts[0].slot = -1;
    rebuildZelCuts(row);
    EXPECT_EQ(cutName(row, 0), u"Kept");
    EXPECT_EQ(gZelList[row].cuts[0].slot, a);
    EXPECT_NE(unrelated, a);
}

TEST_F(ZelCuts, TagsActOnTheCurrentCutOnly) {
    const int32_t row = newZel();
    addCuts(row, {u"a"});
    gCurrentZelRow = row;
    setCurrentCutTags(0x3, true);
    EXPECT_EQ(currentCutTags(), 0);   // the Zel itself is current
    gZelList[row].currentCut = 1;
    setCurrentCutTags(0x5, true);
    setCurrentCutTags(0x2, false);
    // The tags are 0x5 here, as clearing 0x2 changed nothing. The mask is switched as a group: 0x4
    // was on, so both bits of 0x6 end up off and 0x1 remains. Flipping bit by bit would give 0x3.
    toggleCurrentCutTags(0x6);
    EXPECT_EQ(currentCutTags(), 0x1);
    EXPECT_NE(gZelList[row].cuts[0].flags & kCutFlagModified, 0);
    EXPECT_EQ(currentCutSlot(), gZelList[row].cuts[0].slot);
}

TEST_F(ZelCuts, ACutFromTheSelectionTakesTheWholeBarsItCovers) {
    const int32_t row = newZel();
    const int32_t slot = gZelList[row].slot;
    gCurrentZelRow = row;
    gCurrentTrack = slot;
    TrackRecord& zel = gTracks[slot];
    zel.firstBarStart = 0.0f;
    const float ends[] = {2.0f, 4.0f, 6.0f, 8.0f};
    std::copy(std::begin(ends), std::end(ends), zel.barEnds);
    zel.barCount = 4;
    gCurrentSelection->startTime = 2.5f;
    gCurrentSelection->endTime = 5.5f;
    float copiedOffset = -1.0f;
    // The hook lambda captures nothing, so it reaches the local result through a static pointer,
    // set again on each run.
    static float* offsetOut = nullptr;
    offsetOut = &copiedOffset;
    gZelEditingHooks.copySelectionToTrack = [](int32_t, float offset) { *offsetOut = offset; };
    // Bars 1 and 2 cover 2.5 .. 5.5 s.
    gZelEditingHooks.selectionBarExtent = [](int32_t* first, int32_t* count) {
        *first = 1;
        *count = 2;
        return true;
    };
    // Bars 1 and 2 run from 2.0 to 6.0 s, wider than the selection. The copy therefore starts at
    // 2.0, the end of bar 0, and the bar ends 4.0 and 6.0 become 2.0 and 4.0 counted from the
    // start of the cut.
    addZelCutFromSelection();
    ASSERT_EQ(gZelList[row].cutCount, 1);
    const TrackRecord& cut = gTracks[gZelList[row].cuts[0].slot];
    EXPECT_EQ(copiedOffset, 2.0f);
    ASSERT_EQ(cut.barCount, 2);
    EXPECT_EQ(cut.barEnds[0], 2.0f);
    EXPECT_EQ(cut.barEnds[1], 4.0f);
    EXPECT_EQ(cutName(row, 0), u"ZelCut 1");
    EXPECT_NE(gZelList[row].flags & kZelFlagCutsShown, 0);
}

}  // namespace
