// Markers: adding in order, relabelling, deleting, the name prompts and the
// jumps between markers.
#include <string>

#include "document/document_hooks.h"
#include "document/markers.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Drives the marker functions with the document's hooks replaced by counters and recorders.
// Markers hold positions in bars, while the play position and the scroll targets are in seconds:
// with bar lines at 2, 4 and 6 s, position 1 lies at 2 s. The hooks report through the globals
// below, which SetUp clears before each test; a test that checks one step alone resets a counter
// again in between.
int32_t gUndoPoints = 0;
int32_t gModified = 0;
// The play position in seconds that the hook returns; a test sets it before a jump.
float gPlayAt = 0.0f;
// One entry for each scroll request: the direction flag, true for a jump forward, and the time in
// seconds.
std::vector<std::pair<bool, float>> gScrolls;

class Markers : public GroupsTest {
protected:
    void SetUp() override {
        GroupsTest::SetUp();
        gUndoPoints = 0;
        gModified = 0;
        gPlayAt = 0.0f;
        gScrolls.clear();
        // Counting first makes the result positive, so the hook reports success and the edit goes
        // ahead.
        gDocumentStoreHooks.saveUndoPoint = [] { return ++gUndoPoints > 0; };
        gDocumentViewHooks.markDocumentModified = [](bool, int32_t) { ++gModified; };
        gDocumentGroupHooks.playPosition = [] { return gPlayAt; };
        gDocumentGroupHooks.scrollTimeIntoView = [](bool right, float seconds) {
            gScrolls.emplace_back(right, seconds);
        };
    }

    std::vector<float> positions(int32_t t) {
        std::vector<float> out;
        for (uint16_t i = 0; i < gTracks[t].markerCount; ++i) {
            out.push_back(gTracks[t].markers[i].position);
        }
        return out;
    }

    std::u16string nameOf(int32_t t, int32_t i) { return gTracks[t].markers[i].name; }
};

TEST_F(Markers, MarkersStayInOrderOfPosition) {
    const int32_t t = trackWithBars({2, 4, 6, 8});
    EXPECT_TRUE(addMarker(4.0f, u"Chorus 1", 0xFFC0FF, t));
    // Track -1 stands for the current track, here the one just made, so this marker lands before
    // the one at 4.
    EXPECT_TRUE(addMarker(1.0f, u"Intro", 0xFFFFFF, -1));
    EXPECT_TRUE(addMarker(2.0f, u"Verse 1", 0xC0FFFF, t));
    EXPECT_EQ(positions(t), (std::vector<float>{1, 2, 4}));
    EXPECT_EQ(nameOf(t, 2), u"Chorus 1");
    EXPECT_EQ(gTracks[t].markers[1].colour, 0xC0FFFF);
    EXPECT_EQ(gUndoPoints, 3);
    EXPECT_EQ(gModified, 3);
    // No track 700 exists, so nothing is added and the call reports failure.
    EXPECT_FALSE(addMarker(1.0f, u"x", 0, 700));
}

// A relabelled marker is an edit like any other: unmarked, closing the Zel
// would drop it without asking to save.
TEST_F(Markers, AddingAtATakenPositionRelabelsAndMarksModified) {
    const int32_t t = trackWithBars({2, 4});
    ASSERT_TRUE(addMarker(1.0f, u"Intro", 0xFFFFFF, t));
    // The first addition has counted already; cleared, the counter shows the relabelling alone.
    gModified = 0;
    EXPECT_TRUE(addMarker(1.0f, u"Bridge 1", 0xFFFFC0, t));
    EXPECT_EQ(gTracks[t].markerCount, 1);
    EXPECT_EQ(nameOf(t, 0), u"Bridge 1");
    EXPECT_EQ(gTracks[t].markers[0].colour, 0xFFFFC0);
    EXPECT_EQ(gModified, 1);
}

TEST_F(Markers, ShortMemoryLeavesTheMarkersAsTheyWere) {
    const int32_t t = trackWithBars({2, 4});
    ASSERT_TRUE(addMarker(1.0f, u"Intro", 0xFFFFFF, t));
    // 0 makes the very next allocation fail and -1 lifts the limit again. A failed addition must
    // leave the old list readable.
    failDocumentAllocationsAfter(0);
    EXPECT_FALSE(addMarker(2.0f, u"Verse 1", 0xC0FFFF, t));
    failDocumentAllocationsAfter(-1);
    EXPECT_EQ(positions(t), (std::vector<float>{1}));
}

TEST_F(Markers, DeletingKeepsTheOthersInOrder) {
    const int32_t t = trackWithBars({2, 4, 6});
    for (float p : {0.0f, 1.0f, 2.0f}) {
        ASSERT_TRUE(addMarker(p, u"m", 0, t));
    }
    // Valid indexes are 0 to 2; one past the end and -1 are refused.
    EXPECT_FALSE(deleteMarker(3, t));
    EXPECT_FALSE(deleteMarker(-1, t));
    EXPECT_TRUE(deleteMarker(0, t));
    EXPECT_EQ(positions(t), (std::vector<float>{1, 2}));
}

TEST_F(Markers, NamesOfOneToSixtyFourCharactersAreTakenAsTyped) {
    const int32_t t = trackWithBars({2, 4, 6});
    const std::u16string longest(64, u'x');
    struct Case {
        const char* name;
        std::vector<std::u16string> typed;   // answers in order; the last is valid
        int32_t messages;
    };
    // An empty or too long answer brings one message and another prompt. The text "100% %s" must
    // come back unchanged, which it would not if it were used as a format string.
    const Case kCases[] = {
        {"exactly 64", {longest}, 0},
        {"percent", {u"100% %s"}, 0},
        {"empty then valid", {u"", u"Verse"}, 1},
        {"65 then valid", {longest + u"y", u"Chorus"}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        for (const std::u16string& text : c.typed) {
            host.queuePrompt(text);
        }
        // 2.5 s lies between the lines at 2 and 4 s and goes down to position 1. From the second
        // case on, a marker is there already and gets relabelled, so index 0 stays the right one.
        promptNewMarker(2.5f);   // inside bar 1
        ASSERT_GE(gTracks[t].markerCount, 1);
        EXPECT_EQ(nameOf(t, 0), c.typed.back());
        EXPECT_EQ(gTracks[t].markers[0].position, 1.0f);
        EXPECT_EQ(gTracks[t].markers[0].colour, kMarkerColourPrompted);
        EXPECT_EQ(static_cast<int32_t>(host.boxes().size()), c.messages);
        if (c.messages > 0) {
            EXPECT_EQ(host.boxes()[0].text,
                      u"Please enter a marker name between 1 and 64 characters long");
        }
    }
}

TEST_F(Markers, CancellingAPromptChangesNothing) {
    const int32_t t = trackWithBars({2, 4});
    ASSERT_TRUE(addMarker(0.0f, u"Intro", 0, t));
    // Adding the marker saved an undo point itself; only those of the rename count from here.
    gUndoPoints = 0;
    // An answer without a value stands for Cancel, as opposed to an empty text, which would be
    // asked again.
    freshUiHost().queuePrompt(std::nullopt);
    renameMarker(0);
    EXPECT_EQ(nameOf(t, 0), u"Intro");
    EXPECT_EQ(gUndoPoints, 0);
    freshUiHost().queuePrompt(u"Outro");
    renameMarker(0);
    EXPECT_EQ(nameOf(t, 0), u"Outro");
    EXPECT_EQ(gUndoPoints, 1);
    const auto calls = headlessUiHost().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().caption, u"Enter name for marker:");
}

TEST_F(Markers, JumpsSkipMarkersWithinEightPixelsAndStopAtTheEnds) {
    const int32_t t = trackWithBars({2, 4, 6, 8});
    for (float p : {1.0f, 2.0f, 3.0f}) {   // lines at 2, 4 and 6 s
        ASSERT_TRUE(addMarker(p, u"m", 0, t));
    }
    // Zoom 4: a second is 128 pixels, so 8 pixels are 0.0625 s.
    struct Case {
        const char* name;
        float play;
        int32_t direction;
        bool scrolls;
        float target;
    };
    // From 3.95 s the line at 4 s is 0.05 s or 6.4 pixels away and is skipped for 6 s. Past the
    // last marker a forward jump still goes to the last one, but before the first a backward jump
    // does not scroll.
    const Case kCases[] = {
        {"forward from a marker line", 2.0f, 1, true, 4.0f},
        {"forward within 8 pixels before the next", 3.95f, 1, true, 6.0f},
        {"forward past the last", 7.0f, 1, true, 6.0f},
        {"back from between", 5.0f, -1, true, 4.0f},
        {"back from a marker line", 4.0f, -1, true, 2.0f},
        {"back before every marker", 1.0f, -1, false, 0.0f},
        {"back after every marker", 9.0f, -1, true, 6.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gScrolls.clear();
        gPlayAt = c.play;
        jumpToMarker(c.direction);
        ASSERT_EQ(gScrolls.size(), c.scrolls ? 1u : 0u);
        if (c.scrolls) {
            EXPECT_EQ(gScrolls[0].first, c.direction > 0);
            EXPECT_EQ(gScrolls[0].second, c.target);
        }
    }
}

}  // namespace
