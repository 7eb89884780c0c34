// Pointer input on a note's Level handle: listing then editing, Ctrl-press
// removal at the release, strokes, the Shift level drag, the pitch bands,
// region edges and the neutral effect dropped at the drag's end.
#include <gtest/gtest.h>

#include <cmath>

#include "document/document_file.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "editing/effect_edit_fixture.h"
#include "editing/pointer_drags.h"
#include "view/editor_input.h"
#include "view/effect_handles_internal.h"
#include "test_support.h"

namespace {

// Plays pointer gestures on a handle without a window. A hover stores the pointer position in
// globals and picks the hot handle, a press or drag step then calls onEffectHandleMouse, and
// release() runs the end of the gesture in its required order. The modifier keys are read through
// two functions that return flags of this file. A handle has to be listed by a first press before
// a second one edits it, which is why most tests press twice.
const EffectKey kLevel{kEffectTypeLevel, 0, 0};
// File-level flags, so that the key readers installed in SetUp can be plain lambdas without
// captures.
bool gCtrlHeld = false;
bool gShiftHeld = false;

class EffectHandleInput : public EffectEditTest {
protected:
    void SetUp() override {
        EffectEditTest::SetUp();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
        gCurrentEffect.effect = kLevel;
        gCtrlHeld = false;
        gShiftHeld = false;
        setEffectHandleModifiers([] { return gCtrlHeld; }, [] { return gShiftHeld; });
        gTracks[track].framePeriod = 0.01;
        // View and document have the same pitch range, so nothing is scrolled. 73 pitches over 700
        // px make about 9.6 px for one pitch.
        gViewLowPitch = 24.0f;
        gViewHighPitch = 97.0f;
        gDocLowPitch = 24.0f;
        gDocHighPitch = 97.0f;
        gViewRect = RenderRect{0, 0, 1000, 700};
    }
    void TearDown() override {
        // Takes the readers of this file's flags out again, so a later test does not depend on
        // them.
        setEffectHandleModifiers(nullptr, nullptr);
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        // dragTo() leaves the drag state set when a test ends without release().
        gInteractionState = 0;
        EffectEditTest::TearDown();
    }
    // A selected note over [1, 3) s with a Level between pitches 60 and 72.
    uint32_t levelNote(float value = -6.0f) {
        const uint32_t n = tone(1.0f, 3.0f);
        addOwn(n, kEffectTypeLevel, value);
        EffectInstance& e = bodyOf(n).effects[0];
        e.handlePosition1 = viewPitchToStored(60.0f);
        e.handlePosition2 = viewPitchToStored(72.0f);
        select(n);
        return n;
    }
    // The pointer at time and pitch: hover, then a press or a drag step.
    static bool hover(float time, float pitch) {
        // onEffectHandleMouse is given a flag and no position, so the pointer reaches it through
        // these two globals.
        gPointerTime = time;
        gPointerPitch = pitch;
        TrackDataLock lock;
        // The last two arguments are a pixel position far outside the view, so just the time and
        // pitch decide the hit.
        return hitTestEffectHandles(time, pitch, -1000, -1000);
    }
    static void press(float time, float pitch) {
        // The hover has to come first, because it sets the hot handle that the press acts on.
        ASSERT_TRUE(hover(time, pitch));
        EXPECT_TRUE(onEffectHandleMouse(false));
    }
    static void dragTo(float time, float pitch) {
        // There is no new hit test during a drag: the handle hot at the press stays the target,
        // even when the pointer leaves its box.
        gPointerTime = time;
        gPointerPitch = pitch;
        gInteractionState = kDragEffectHandle;
        EXPECT_TRUE(onEffectHandleMouse(true));
    }
    // The release: a handle drag ends first.
    static void release() {
        if (gInteractionState == kDragEffectHandle) {
            // Runs only after a real drag. A press that just lists or marks a handle must not
            // remove a neutral effect.
            dropNeutralHandleEffect(false);
        }
        gInteractionState = 0;
        // Comes last, so a handle marked by a Ctrl-press is still in the list while the drag is
        // ended.
        removePendingEffectHandle();
    }
    const ParameterEnvelope* envelopeOf(uint32_t n) { return bodyOf(n).effects[0].parameters[0].envelope; }
    TestCatalogue catalogue;
};

TEST_F(EffectHandleInput, FirstPressListsSecondEdits) {
    const uint32_t n = levelNote();
    press(2.0f, 63.0f);
    EXPECT_EQ(gEffectHandleCount, 1u);
    EXPECT_EQ(envelopeOf(n), nullptr);
    // The second press at the same spot finds the handle listed and now sets a point.
    press(2.0f, 63.0f);
    ASSERT_NE(envelopeOf(n), nullptr);
    ASSERT_EQ(envelopeOf(n)->pointCount, 1u);
    // Envelope times count from the note's start: a press at 2.0 s on a note starting at 1.0 s
    // gives 1.0.
    EXPECT_NEAR(envelopeOf(n)->points[0].time, 1.0f, 0.02f);
    // A quarter up the box is below the base value.
    EXPECT_LT(envelopeOf(n)->points[0].value, 0.0f);
}

TEST_F(EffectHandleInput, CtrlPressRemovesTheListedHandleOnlyAtTheRelease) {
    levelNote();
    press(2.0f, 66.0f);
    ASSERT_EQ(gEffectHandleCount, 1u);
    gCtrlHeld = true;
    // The press merely marks the handle, so the count stays at 1 until the pending removal runs.
    press(2.0f, 66.0f);
    EXPECT_EQ(gEffectHandleCount, 1u);
    removePendingEffectHandle();
    EXPECT_EQ(gEffectHandleCount, 0u);
}

TEST_F(EffectHandleInput, FastStrokeLeavesNoStalePoints) {
    const uint32_t n = levelNote();
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.4f, -3.0f}, {0.5f, -3.0f}, {0.6f, -3.0f}});
    press(2.0f, 66.0f);   // lists
    press(1.2f, 62.0f);   // a point at 0.2 s
    dragTo(1.9f, 62.0f);  // one step over the points between
    release();
    const ParameterEnvelope* e = envelopeOf(n);
    ASSERT_NE(e, nullptr);
    // The stroke goes from 0.2 to 0.9 s in note time, so the old points at 0.4, 0.5 and 0.6 are
    // dropped and its two ends remain.
    ASSERT_EQ(e->pointCount, 2u);
    EXPECT_NEAR(e->points[0].time, 0.2f, 0.02f);
    EXPECT_NEAR(e->points[1].time, 0.9f, 0.02f);
}

TEST_F(EffectHandleInput, ShiftDragScalesTheEnvelopeAndNeverBelowAHundredth) {
    const uint32_t n = levelNote();
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.5f, -2.0f}});
    press(2.0f, 66.0f);
    gShiftHeld = true;
    press(2.0f, 66.0f);   // Shift on a listed handle edits only once the drag begins
    // A first step without movement begins the drag, and the scaling is measured from this pitch.
    dragTo(2.0f, 66.0f);
    dragTo(2.0f, 76.0f);
    // Ten pitches up add 1.0 to the level, taking it from 1 to 2. The stored points are scaled
    // along with it, from -2 to -4.
    EXPECT_FLOAT_EQ(envelopeOf(n)->level, 2.0f);
    EXPECT_FLOAT_EQ(envelopeOf(n)->points[0].value, -4.0f);
    dragTo(2.0f, -400.0f);
    // 466 pitches below the starting point would give 1 - 46.6 = -45.6, so the level stops at
    // 0.01. As it never reaches zero, it can still be divided out of the points in a later step.
    EXPECT_FLOAT_EQ(envelopeOf(n)->level, 0.01f);
}

TEST_F(EffectHandleInput, ScaleFromAFileThatIsNotFiniteIsClampedBeforeDividing) {
    const uint32_t n = levelNote();
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.5f, -2.0f}});
    bodyOf(n).effects[0].parameters[0].envelope->level = std::nanf("");
    press(2.0f, 66.0f);
    gShiftHeld = true;
    press(2.0f, 66.0f);
    dragTo(2.0f, 66.0f);
    dragTo(2.0f, 76.0f);
    EXPECT_TRUE(std::isfinite(envelopeOf(n)->points[0].value));
    // The NaN is first replaced by the lower limit 0.01, then ten pitches up add 1.0. Without
    // that, dividing by the old level would spread the NaN to the points.
    EXPECT_NEAR(envelopeOf(n)->level, 1.01f, 1e-4f);
}

TEST_F(EffectHandleInput, TopBandKeepsTheHeightBottomBandStaysFiveBelowTheTop) {
    const uint32_t n = levelNote();
    press(2.0f, 66.0f);
    // Just under the top edge plus its margin: the top band.
    const HandleMargins m = computeHandleMargins(false);
    const float top = 72.0f + m.upper - m.upperBand / 2.0f;
    press(2.0f, top);
    ASSERT_EQ(gHotHandle.part, kHandleTopBand);
    // Five up takes the box from 60..72 to 65..77: the top band moves both edges.
    dragTo(2.0f, top + 5.0f);
    release();
    const EffectInstance& e = bodyOf(n).effects[0];
    EXPECT_NEAR(storedToViewPitch(e.handlePosition2), 77.0f, 0.05f);
    EXPECT_NEAR(storedToViewPitch(e.handlePosition2) - storedToViewPitch(e.handlePosition1), 12.0f, 0.05f);
    // The middle of the lower band, which lies in the margin below the box's lower edge.
    const float bottom = storedToViewPitch(e.handlePosition1) - m.lower + m.lowerBand / 2.0f;
    press(2.0f, bottom);
    ASSERT_EQ(gHotHandle.part, kHandleBottomBand);
    // Forty up would put the lower edge at 105, above the top at 77; it is held at 72, five below.
    dragTo(2.0f, bottom + 40.0f);
    EXPECT_NEAR(storedToViewPitch(e.handlePosition2) - storedToViewPitch(e.handlePosition1), 5.0f, 0.05f);
    // The bounds kept for new effects follow the drag and end up with the same distance of five.
    EXPECT_NEAR(gNewEffectHighPitch - gNewEffectLowPitch, 5.0f, 0.05f);
}

TEST_F(EffectHandleInput, NeutralBodyReleaseRemovesTheEffect) {
    const uint32_t n = levelNote();
    // With a value of 0 dB and no envelope the Level changes nothing and counts as neutral.
    bodyOf(n).effects[0].parameters[0].value = 0.0f;
    press(2.0f, 66.0f);
    gCtrlHeld = true;
    press(2.0f, 66.0f);   // marks for removal from the list, no edit
    gCtrlHeld = false;
    // No drag was begun, so this release unlists the handle and leaves the neutral effect on the
    // note. The next press can therefore list it again.
    release();
    press(2.0f, 66.0f);
    // The point at 1.0 s lies under the pointer, which is still at 2.0 s on a note that starts at
    // 1.0 s.
    EffectList::envelope(bodyOf(n).effects[0], 0, {{1.0f, -2.0f}});
    gCtrlHeld = true;
    // Set by hand to make the next call a drag step at the unchanged pointer position.
    gInteractionState = kDragEffectHandle;
    EXPECT_TRUE(onEffectHandleMouse(true));   // Ctrl on the body deletes the point
    gCtrlHeld = false;
    release();
    // With its last point gone the effect is neutral again, and because this gesture was a drag
    // the release drops it together with its handle.
    EXPECT_EQ(bodyOf(n).effectCount, 0u);
    EXPECT_EQ(gEffectHandleCount, 0u);
}

TEST_F(EffectHandleInput, WholeDocumentRegionHasNoEdgeBands) {
    region(kEffectTypeLevel, -3.0f, 0.0f, 999999.0f);
    region(kEffectTypeLevel, -3.0f, 2.0f, 4.0f);
    EffectInstance& whole = gTracks[track].effectRegions[0];
    whole.handlePosition1 = viewPitchToStored(60.0f);
    whole.handlePosition2 = viewPitchToStored(72.0f);
    gCurrentSelection->startTime = -1.0f;
    gCurrentSelection->endTime = -1.0f;
    setCurrentEffect(&whole, -1, 0, 0);
    ASSERT_EQ(gEffectHandleCount, 1u);
    // Time 0 is exactly the region's start, where a shorter region has its edge band; here the
    // body is hit.
    ASSERT_TRUE(hover(0.0f, 66.0f));
    EXPECT_EQ(gHotHandle.part, kHandleBody);
    EffectInstance& part = gTracks[track].effectRegions[1];
    part.handlePosition1 = whole.handlePosition1;
    part.handlePosition2 = whole.handlePosition2;
    gCurrentSelection->startTime = 2.0f;
    gCurrentSelection->endTime = 4.0f;
    setCurrentEffect(&part, -1, 0, 1);
    const HandleMargins m = computeHandleMargins(true);
    // The middle of the start band: the region's start, less the margin, plus half the band's
    // width.
    ASSERT_TRUE(hover(2.0f - m.start + m.startBand / 2.0f, 66.0f));
    EXPECT_EQ(gHotHandle.part, kHandleStartBand);
}

TEST_F(EffectHandleInput, EachPressDragIsOneUndoPoint) {
    const uint32_t n = levelNote();
    press(2.0f, 66.0f);
    press(1.2f, 62.0f);
    dragTo(1.5f, 62.0f);
    dragTo(1.8f, 62.0f);
    release();
    ASSERT_NE(envelopeOf(n), nullptr);
    press(2.5f, 70.0f);
    release();
    // Three points from the stroke, at 0.2, 0.5 and 0.8 s, and one from the last press at 1.5 s.
    ASSERT_EQ(envelopeOf(n)->pointCount, 4u);
    // One undo takes back the last press; the next the whole stroke before it.
    undoLastEdit(true);
    ASSERT_NE(envelopeOf(n), nullptr);
    EXPECT_EQ(envelopeOf(n)->pointCount, 3u);
    undoLastEdit(true);
    // Two undos lead back to a note without an envelope, so the first press, which just listed the
    // handle, made no undo point of its own.
    EXPECT_EQ(envelopeOf(n), nullptr);
}

// Each edit on a handle, then Ctrl+Z: the Zel saves the bytes it saved
// before the edit.
TEST_F(EffectHandleInput, UndoGivesTheZelsBytesBack) {
    const uint32_t n = levelNote();
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.3f, -2.0f}, {1.2f, -8.0f}});
    press(2.0f, 66.0f);   // lists the handle
    release();
    TempDir dir;
    const auto saved = [&](const std::string& name) {
        // An EXPECT, because the lambda returns the bytes and an ASSERT cannot leave a function
        // that returns a value.
        EXPECT_TRUE(saveDocumentFile(dir.wideFile(name).c_str(), row, true, false, false, track, true));
        return readFileBytes(dir.file(name));
    };
    // Worked out once for the whole table. This holds because the undo after an edit puts the box
    // back to 60..72 before the next one uses top.
    const HandleMargins m = computeHandleMargins(false);
    const float top = 72.0f + m.upper - m.upperBand / 2.0f;
    struct Edit {
        const char* name;
        bool ctrl;
        bool shift;
        std::vector<std::pair<float, float>> path;   // the press, then drag steps
    };
    const Edit edits[] = {
        {"a stroke", false, false, {{1.2f, 62.0f}, {1.6f, 70.0f}, {2.4f, 64.0f}}},
        {"a point removed", true, false, {{1.6f, 66.0f}, {1.6f, 66.0f}}},
        {"the level scaled", false, true, {{2.0f, 66.0f}, {2.0f, 66.0f}, {2.0f, 71.0f}}},
        {"the top band moved", false, false, {{2.0f, top}, {2.0f, top - 3.0f}}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::vector<uint8_t> before = saved("before.zel");
        gCtrlHeld = edit.ctrl;
        gShiftHeld = edit.shift;
        press(edit.path[0].first, edit.path[0].second);
        for (size_t i = 1; i < edit.path.size(); ++i) {
            dragTo(edit.path[i].first, edit.path[i].second);
        }
        // The keys are released before the gesture ends, so release() runs without modifiers.
        gCtrlHeld = false;
        gShiftHeld = false;
        release();
        // Makes sure that the edit changed the saved bytes; otherwise an edit without effect would
        // pass the undo check below.
        ASSERT_NE(saved("edited.zel"), before);
        undoLastEdit(true);
        const std::vector<uint8_t> undone = saved("undone.zel");
        // -1 means that no differing byte was found.
        EXPECT_EQ(firstDifference(undone, before), -1);
    }
}

}  // namespace
