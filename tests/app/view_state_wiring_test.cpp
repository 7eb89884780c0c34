// What the view and the document read of the program as the shell wires it:
// a marker jump starts from the play cursor, the note drawing follows the
// editor's drag, playback and a repeating range, a sparkling note's sparks
// land where the note glows, and a Zel saved under a new name keeps it.
#include <cmath>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "audio/audio.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/markers.h"
#include "document/status_file.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"

namespace {

// Times passed to the scroll hook, in call order; the hook set in SetUp appends to it.
std::vector<float> gScrolledTo;

// Clears the hook tables, lets the shell install its wiring, then replaces the few hooks whose
// effects the tests record or do not want. The tests mostly call the installed hooks directly and
// compare the answers with the globals they have set.
class ViewStateWiring : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Emptied before the wiring is installed, so that a hook a test finds here does not stem
        // from an earlier test.
        gDocumentGroupHooks = DocumentGroupHooks{};
        gNoteDrawingHooks = NoteDrawingHooks{};
        gRenderViewHooks = RenderViewHooks{};
        gEditorInputHooks = EditorInputHooks{};
        installViewStateWiring();
        // Tests add a track, so the count and the current track are kept for TearDown.
        mTrackCount = gTrackCount;
        mCurrentTrack = gCurrentTrack.load();
        gScrolledTo.clear();
        // Set after installViewStateWiring, so that the recorder is the one in place when a jump
        // scrolls.
        gDocumentGroupHooks.scrollTimeIntoView = [](bool, float seconds) { gScrolledTo.push_back(seconds); };
        // Answers true without storing anything, so adding markers can go ahead with no undo
        // history behind it.
        gDocumentStoreHooks.saveUndoPoint = [] { return true; };
        gDocumentViewHooks.markDocumentModified = [](bool, int32_t) {};
    }
    void TearDown() override {
        // The playback, drag and status values are plain globals shared with other tests, so they
        // go back to their idle values here.
        gOutputPlaying = false;
        gPlaybackLooping = false;
        gPlayStartBase = 0.0f;
        gPlayLeadIn = 0.0f;
        gInteractionState = 0;
        gStatusValues.barlines = 0;
        gStatusValues.beatMarkers = 0;
        // A single member is cleared, as the rest of this table is not this fixture's to reset.
        gAppFrameHooks.beatGridShown = nullptr;
        gDocumentGroupHooks = DocumentGroupHooks{};
        gDocumentStoreHooks = DocumentStoreHooks{};
        gDocumentFileHooks = DocumentFileHooks{};
        gDocumentViewHooks = DocumentViewHooks{};
        gNoteDrawingHooks = NoteDrawingHooks{};
        gRenderViewHooks = RenderViewHooks{};
        gEditorInputHooks = EditorInputHooks{};
        freeParticles();
        gTrackCount = mTrackCount;
        gCurrentTrack = mCurrentTrack;
        ShellTest::TearDown();
    }
    int32_t mTrackCount = 0;
    int32_t mCurrentTrack = -1;

    // The current track with bars ending at 2, 4, 6 and 8 s and markers on
    // the lines at 2, 4 and 6 s.
    void trackWithMarkers() {
        const int32_t t = addFourBarDocument(0.0);
        // An assertion that fails in this helper ends the helper, not the test that called it.
        ASSERT_GE(t, 0);
        // Bar numbers 1, 2 and 3 put the markers at 2, 4 and 6 s.
        for (float bar : {1.0f, 2.0f, 3.0f}) {
            ASSERT_TRUE(addMarker(bar, u"m", 0, t));
        }
    }
};

}  // namespace

TEST_F(ViewStateWiring, MarkerJumpsStartFromThePlayCursor) {
    trackWithMarkers();
    gTimeZoom = 4.0f;
    struct Case {
        const char* name;
        float start;
        float leadIn;
        int32_t direction;
        float target;
    };
    // The cursor is the start base plus the lead-in. From 3 s, between the markers at 2 and 4,
    // forward gives 4; from 4.5 + 0.5 = 5 s forward gives 6, and back from 5 s gives 4.
    const Case kCases[] = {
        {"forward from between the first two", 3.0f, 0.0f, 1, 4.0f},
        {"forward counts the lead-in", 4.5f, 0.5f, 1, 6.0f},
        {"back from after the second", 5.0f, 0.0f, -1, 4.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the size check below counts the scrolls of one jump.
        gScrolledTo.clear();
        gPlayStartBase = c.start;
        gPlayLeadIn = c.leadIn;
        jumpToMarker(c.direction);
        // Stops the test before the first element is read from an empty list.
        ASSERT_EQ(gScrolledTo.size(), 1u);
        EXPECT_FLOAT_EQ(gScrolledTo[0], c.target);
    }
}

// The hook answers true when a document is current, it has bars, and either bar lines or beat
// markers are switched on. The steps change one of these conditions at a time.
TEST_F(ViewStateWiring, BarLinesAreOfferedInTheBottomStripOnlyWhenShown) {
    gStatusValues.barlines = 1;
    EXPECT_FALSE(gAppFrameHooks.beatGridShown());   // no document
    trackWithMarkers();
    EXPECT_TRUE(gAppFrameHooks.beatGridShown());
    gStatusValues.barlines = 0;
    EXPECT_FALSE(gAppFrameHooks.beatGridShown());
    // Beat markers are enough while bar lines are still off.
    gStatusValues.beatMarkers = 1;
    EXPECT_TRUE(gAppFrameHooks.beatGridShown());
    // With the switch still on, a track without bars has nothing to offer.
    gTracks[gCurrentTrack].barCount = 0;
    EXPECT_FALSE(gAppFrameHooks.beatGridShown());
}

TEST_F(ViewStateWiring, TheNoteDrawingFollowsDragsPlaybackAndTheRepeatingRange) {
    gInteractionState = kDragMoveNotes;
    EXPECT_EQ(gNoteDrawingHooks.interactionState(), kDragMoveNotes);

    // Starts at a value no playback time would have, so the 12.5 read later must have come from
    // the hook.
    float cursor = -1.0f;
    EXPECT_FALSE(gNoteDrawingHooks.cursorShown(&cursor));   // stopped: no overview cursor
    gPlaybackLooping = true;
    EXPECT_FALSE(gEditorInputHooks.isLooping());             // a loop set up but not playing
    gOutputPlaying = true;
    gOutputPlayTime = 12.5f;
    ASSERT_TRUE(gNoteDrawingHooks.cursorShown(&cursor));
    EXPECT_FLOAT_EQ(cursor, 12.5f);
    // Looping needs both flags: the loop alone was refused above, and playback alone is refused
    // below.
    EXPECT_TRUE(gEditorInputHooks.isLooping());
    gPlaybackLooping = false;
    EXPECT_FALSE(gEditorInputHooks.isLooping());
}

TEST_F(ViewStateWiring, SparksStartAtTheGlowingColumnAndStayThereAtAnyZoom) {
    // The particle array has to exist before sparks are spawned and read; TearDown frees it.
    ASSERT_TRUE(createParticleBuffers());
    gMainClientRect = RenderRect{0, 0, 1000, 720};
    gTimeZoom = 2.0f;   // 64 pixels a second
    gScrollX = 128.0f;
    gRenderViewHooks.horizontalScroll = [] { return gScrollX.load(); };   // the view's own scroll
    // Column 192 plus the scroll of 128 is 320 pixels, which at 64 pixels a second is 5 s. A spark
    // keeps that time as its x, so a later zoom moves it along with its note.
    gNoteDrawingHooks.spawnSparkles(192.0f, 300.0f, 4.0f, 0xFFFFC040);
    int32_t live = 0;
    for (int32_t i = 0; i < kMaxParticles; ++i) {
        const ParticleRecord& p = gParticles[i];
        // A birth of -1 marks a free slot.
        if (p.birth == -1) {
            continue;
        }
        ++live;
        // Back on the screen the spark starts at the column it left.
        EXPECT_NEAR(64.0f * p.x - gScrollX, 192.0f, 0.01f);
        EXPECT_NEAR(720.0f - 40.0f - p.y, 300.0f, 0.01f);
    }
    // Without a live spark the loop above would have checked nothing.
    EXPECT_GT(live, 0);
    gScrollX = 0.0f;
}

TEST_F(ViewStateWiring, ASavedZelTakesItsNewPathUnlessAnotherLoadedZelHasIt) {
    struct Case {
        const char* name;
        const char16_t* saveTo;
        int32_t row;
        bool firstLoaded;
        const char16_t* first;    // the paths afterwards
        const char16_t* second;
    };
    // Row -1 stands for the current row, which is 1 here. A path counts as taken when another row
    // with a slot holds it, compared without regard to case; a row's own path does not block it.
    const Case kCases[] = {
        {"the current Zel takes a free path", u"/z/new.zel", -1, true, u"/z/a.zel", u"/z/new.zel"},
        {"a row given takes it", u"/z/new.zel", 0, true, u"/z/new.zel", u"/z/b.zel"},
        {"another loaded Zel's path, case ignored", u"/z/A.ZEL", -1, true, u"/z/a.zel", u"/z/b.zel"},
        {"the path of a Zel not loaded", u"/z/A.ZEL", -1, false, u"/z/a.zel", u"/z/A.ZEL"},
        {"its own path again", u"/z/b.zel", -1, true, u"/z/a.zel", u"/z/b.zel"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freeZelList();   // the entries of the case before
        // Set first, because resizeZelList takes no argument and works from this count.
        gZelCount = 2;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        initZelEntry(1);
        // A slot of -1 makes the first entry one that is listed but not loaded, so its path is
        // free to take.
        gZelList[0].slot = c.firstLoaded ? 0 : -1;
        gZelList[1].slot = 1;
        wideCopy(gZelList[0].path, kMaxPath, u"/z/a.zel");
        wideCopy(gZelList[1].path, kMaxPath, u"/z/b.zel");
        gCurrentZelRow = 1;
        gDocumentFileHooks.setZelPathUnlessTaken(c.saveTo, c.row);
        EXPECT_EQ(std::u16string(gZelList[0].path), c.first);
        EXPECT_EQ(std::u16string(gZelList[1].path), c.second);
    }
    freeZelList();
}
