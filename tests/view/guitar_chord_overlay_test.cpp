// The guitar-chord overlay: which layers show chords, the chord blocks of
// each bar (as many as 80-pixel diagrams fit, beats of compound metres in
// threes), and the capo stepped by right clicks on a label.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/layers.h"
#include "document/status_file.h"
#include "editing/guitar_chords.h"
#include "note_view_fixture.h"
#include "view/guitar_chord_overlay.h"
#include "view/note_drawing.h"

namespace {

// C, F, G and Am at the nut, as the dictionary holds them.
const char* kShapes =
    R"([{"key":"C","suffix":"major","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60,64]},)"
    R"({"key":"F","suffix":"major","frets":[1,3,3,2,1,1],"fingers":[1,3,4,2,1,1],"midi":[41,48,53,57,60,65]},)"
    R"({"key":"G","suffix":"major","frets":[3,2,0,0,0,3],"fingers":[2,1,0,0,0,3],"midi":[43,47,50,55,59,67]},)"
    R"({"key":"A","suffix":"minor","frets":[-1,0,2,2,1,0],"fingers":[0,0,2,3,1,0],"midi":[45,52,57,60,64]}])";
const int32_t kChordNotes[4][6] = {{48, 52, 55, 60, 64, 0}, {41, 48, 53, 57, 60, 65}, {43, 47, 50, 55, 59, 67},
                                   {45, 52, 57, 60, 64, 0}};

class GuitarChordOverlay : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        resetGuitarChordOverlay();
        gStatusValues.guitarChords = 1;
        ASSERT_TRUE(readGuitarChordsJson(kShapes, std::strlen(kShapes)));
    }
    void TearDown() override {
        freeGuitarChords();
        resetGuitarChordOverlay();
        gStatusValues.guitarChords = 0;
        EditingTest::TearDown();
    }
    void selectOnly(int32_t index) {
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            gTracks[track].layers[i].flags &= ~kLayerFlagSelected;
        }
        if (index >= 0) {
            gTracks[track].layers[index].flags |= kLayerFlagSelected;
        }
    }
    int32_t layerIndexOf(uint16_t type) const {
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            if (gTracks[track].layers[i].id == type) {
                return i;
            }
        }
        return -1;
    }
    // Bar 1 (2..4 s) strums C, F, G and Am, a beat each.
    void strumBar() {
        for (int32_t beat = 0; beat < 4; ++beat) {
            for (const int32_t pitch : kChordNotes[beat]) {
                if (pitch != 0) {
                    const float start = 2.0f + 0.5f * static_cast<float>(beat);
                    const uint32_t n = tone(start, start + 0.5f, 440.0f * std::exp2((pitch - 69.0f) / 12.0f), 2);
                    note(track, n).pitch = static_cast<float>(pitch);
                }
            }
        }
        sortTrackNotes(track, 0, false);
    }
    std::vector<std::string> names(float pixelsPerSecond) {
        computeGuitarChordBlocks(2.0f, 3.99f, pixelsPerSecond, 0.0f, 50, -100000, 100000);
        std::vector<std::string> out;
        for (const ChordBlock& b : guitarChordBlocks()) {
            const GuitarChord& chord = gGuitarChords[b.chord];
            out.push_back(std::string(1, chord.rootLetter) + chord.suffix);
        }
        return out;
    }
};

}  // namespace

TEST_F(GuitarChordOverlay, GuitarLayersByNameOrTypeAndOnlyOne) {
    struct Case {
        uint16_t type;
        const char16_t* name;
        bool shown;
    };
    for (const Case& c : {Case{7, u"Rhythm Gtr", true}, Case{8, u"Bass Guitar", false}, Case{5, u"Strings", true},
                          Case{9, u"Lead GITAR", true}, Case{10, u"Piano", false}}) {
        addNamedLayer(track, c.type, c.name);
        selectOnly(layerIndexOf(c.type));
        EXPECT_EQ(guitarChordOverlayShown(), c.shown) << utf16ToUtf8(c.name);
    }
    // Two layers selected: nothing.
    selectOnly(layerIndexOf(7));
    gTracks[track].layers[layerIndexOf(5)].flags |= kLayerFlagSelected;
    EXPECT_FALSE(guitarChordOverlayShown());
    selectOnly(layerIndexOf(7));
    gStatusValues.guitarChords = 0;
    EXPECT_FALSE(guitarChordOverlayShown());
}

TEST_F(GuitarChordOverlay, BlocksPerBarFollowTheMetreAndTheWidth) {
    strumBar();
    // Four 80-pixel diagrams fit at 200 pixels a second: a chord a beat.
    EXPECT_EQ(names(200.0f), (std::vector<std::string>{"C", "F", "G", "Am"}));
    // Two fit at 100: four slots halve to two, each with the chord that scores best.
    EXPECT_EQ(names(100.0f).size(), 2u);
    // None fits at 30: no block.
    EXPECT_TRUE(names(30.0f).empty());
    // 6/8 counts its beats in threes: two slots at most.
    gTracks[track].timeSigNumerator = 6;
    gTracks[track].timeSigDenominator = 8;
    EXPECT_EQ(names(200.0f).size(), 2u);
    // The blocks' rectangles.
    const ChordBlock& first = guitarChordBlocks()[0];
    EXPECT_EQ(first.startX, 400);
    EXPECT_EQ(first.labelRight, 480);
    EXPECT_EQ(first.labelBottom, 70);
    EXPECT_EQ(first.diagramLeft, 410);
    EXPECT_EQ(first.diagramBottom, 50 + 176);
    EXPECT_EQ(guitarChordName(gGuitarChords[3]), u"Am");
}

TEST_F(GuitarChordOverlay, RightClicksStepTheCapoAndOtherPressesOnlyTakeTheEvent) {
    // The notes' own layer, named as a guitar.
    wideCopy(gLayerTypes[0].name, kNameLength, u"Guitar");
    wideCopy(gTracks[track].layers[layerIndexOf(0)].name, kNameLength, u"Guitar");
    selectOnly(layerIndexOf(0));
    ASSERT_TRUE(guitarChordOverlayShown());
    strumBar();
    (void)names(200.0f);
    ASSERT_FALSE(guitarChordBlocks().empty());
    const ChordBlock block = guitarChordBlocks()[0];
    EXPECT_FALSE(clickGuitarChords(false, true, false));   // nothing hovered
    ASSERT_TRUE(hitTestGuitarChords(block.labelLeft + 5, block.labelTop + 5));
    EXPECT_FALSE(hitTestGuitarChords(block.labelLeft + 5, block.labelBottom + 5));
    ASSERT_TRUE(hitTestGuitarChords(block.labelLeft + 5, block.labelTop + 5));
    gNotesRestyled = false;
    EXPECT_TRUE(clickGuitarChords(false, false, false));   // a left press
    EXPECT_TRUE(clickGuitarChords(true, false, false));    // a double click
    EXPECT_TRUE(clickGuitarChords(false, true, true));     // a right press that starts a drag
    EXPECT_EQ(gGuitarCapo, 0);
    EXPECT_FALSE(gNotesRestyled.load());
    for (int32_t i = 1; i <= 6; ++i) {
        EXPECT_TRUE(clickGuitarChords(false, true, false));
        EXPECT_EQ(gGuitarCapo, i % 6);
    }
    EXPECT_TRUE(gNotesRestyled.load());
}

namespace {

int32_t gFakeClock = 1000;
int32_t fakeClock() { return gFakeClock; }

class GuitarChordOverlayDrawing : public NoteViewTest {
protected:
    void SetUp() override {
        NoteViewTest::SetUp();
        resetGuitarChordOverlay();
        gStatusValues.guitarChords = 1;
        ASSERT_TRUE(readGuitarChordsJson(kShapes, std::strlen(kShapes)));
        TrackRecord& record = gTracks[track];
        wideCopy(gLayerTypes[record.layers[0].id].name, kNameLength, u"Guitar");
        wideCopy(record.layers[0].name, kNameLength, u"Guitar");
        record.layers[0].flags |= kLayerFlagSelected;
        for (int32_t beat = 0; beat < 4; ++beat) {
            for (const int32_t pitch : kChordNotes[beat]) {
                if (pitch != 0) {
                    const float start = 0.5f * static_cast<float>(beat);
                    const uint32_t n = tone(start, start + 0.5f, 440.0f * std::exp2((pitch - 69.0f) / 12.0f), 2);
                    note(track, n).pitch = static_cast<float>(pitch);
                }
            }
        }
        sortTrackNotes(track, 0, false);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
        gFakeClock = 1000;
        setNoteDrawingClock(fakeClock);
    }
    void TearDown() override {
        setNoteDrawingClock(nullptr);
        freeGuitarChords();
        resetGuitarChordOverlay();
        gStatusValues.guitarChords = 0;
        NoteViewTest::TearDown();
    }
    void draw() {
        uint32_t count = 0;
        drawGuitarChords(&count, 1);
    }
};

}  // namespace

TEST_F(GuitarChordOverlayDrawing, ARestyleWithinTheirPauseWaitsForAFrameItAsksFor) {
    draw();
    ASSERT_FALSE(guitarChordBlocks().empty());
    const size_t blocks = guitarChordBlocks().size();
    // Restyled 5 centiseconds later: put off, and a frame is asked for.
    gGuitarCapo = 2;   // the capo moves every chord: a recomputation would find others
    gNotesRestyled = true;
    gFakeClock += 5;
    draw();
    EXPECT_TRUE(gNotesRestyled.load());
    EXPECT_TRUE(guitarChordWakeScheduled());
    EXPECT_EQ(guitarChordBlocks().size(), blocks);
    // Once the pause has passed the next frame recomputes and clears the flags.
    gFakeClock += 20;
    gChordOverlayStale = true;
    draw();
    EXPECT_FALSE(gNotesRestyled.load());
    EXPECT_FALSE(gChordOverlayStale.load());
}
