// The sound palettes in the panels: a loop dropped into the editor becomes a
// note fitted to its bars (a new document taking its tempo), the title
// buttons start the sample scripts, and a palette row assigns its sounds to
// consecutive learned keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/midi_input.h"
#include "catalogue_panel_fixture.h"
#include "document/bars.h"
#include "editing/instrument_sounds.h"
#include "ui/menu.h"
#include "ui/sound_palette_ui.h"

namespace {

// Drops loops on the editor, presses the palette's title buttons and clicks a palette row, then
// checks the notes, scripts and key assignments that result. The fixture adds a second zel as the
// palette beside the document that CatalogueTest provides. loop() fills that palette and registers
// a catalogue entry, drop() carries the entry's key through a panel drag, and fitBars() reads the
// outcome from the new note. Scripts and key assignments are caught by hooks that write to global
// vectors. TearDown clears the hooks, since they would outlive the test.
std::vector<std::u16string> gScriptsRun;

class SoundPaletteUi : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // Kept from the base fixture, because the palette made below is a zel too and the tests
        // need the document's row as the current one.
        documentRow = row;
        gScriptsRun.clear();
        gMenuHooks.runScriptByName = [](const char16_t* name) {
            gScriptsRun.emplace_back(name);
            return true;
        };
        palette = newZel();
        wideCopy(gZelList[palette].name, kNameLength, u"]Test Loops[");
        gCurrentZelRow = documentRow;
        gCurrentTrack = track;
    }
    void TearDown() override {
        gMenuHooks.runScriptByName = nullptr;
        // A value outside the keys 0 to 127, so no key learned in one test is left for the next.
        gLearnedKey = 255;
        gEditingHooks.midiLearnState = nullptr;
        gEditingHooks.learnInputSlot = nullptr;
        gEditingHooks.learnInputDevice = nullptr;
        gEditingHooks.setAssignmentEffectValues = nullptr;
        // The base goes last, after the hooks set by this class are gone.
        CatalogueTest::TearDown();
    }

    // A loop of the palette: a cut with one two-second note, its sound entry.
    EffectKey loop(const char16_t* name, float length = 2.0f) {
        int32_t index = -1;
        addZelCut(palette, name, false, &index, false, false);
        ZelCutEntry& cut = gZelList[palette].cuts[index];
        const int32_t slot = cut.slot;
        const uint32_t n = appendNote(slot, 0.0f, length, 220.0f);
        EXPECT_TRUE(note(slot, n).createBody(0, nullptr, slot, nullptr, 0.01f));
        cut.length = length;
        // The index is mixed in so that loops with the same note still get different ids: the
        // first three are combined with 1, 2 and 3. Without it, equal contents could end up under
        // one sound key.
        cut.cutValue = soundContentId(slot) ^ static_cast<uint64_t>(index + 1);
        CatalogueEntry* entry = addCatalogueEntry(name, 0, 0, soundKeyOfId(cut.cutValue), 0, 1, kPanelLoops,
                                                  EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
        EXPECT_NE(entry, nullptr);
        // Ties the entry to the palette by the zel's id, not by its row in gZelList;
        // clickPaletteRow is given the same id later.
        entry->paletteId = static_cast<uint32_t>(gZelList[palette].id);
        entry->flags |= kCatalogueFlagLoopSound;
        return entry->key;
    }
    // A drag of the sound's row from the Loops panel let go over the editor.
    bool drop(EffectKey key, int32_t x) {
        SidePanel* loops = firstPanelOfType(kPanelLoops);
        EXPECT_NE(loops, nullptr);
        // The drag has to exist before the drop, because dropSampleAt receives just a position and
        // takes the sound from the drag.
        EXPECT_TRUE(beginPanelDrag(kPanelDragRow, 0, 0, 0.0f, loops->id, catalogueRowKey(key), kNoRowKey, nullptr,
                                   PanelStripTarget{}));
        return dropSampleAt(x, 300);
    }
    // The Fit To Bars value of the note's own list; -1 none.
    static float fitBars(const NoteRecord& record) {
        for (uint16_t i = 0; i < record.body->effectCount; ++i) {
            if (record.body->effects[i].key.type == kEffectTypeFitToBars) {
                return record.body->effects[i].parameters[0].value;
            }
        }
        // Kept apart from 0, which is a real result: a loop without a tempo carries the effect
        // with 0 bars.
        return -1.0f;
    }

    int32_t documentRow = -1;
    int32_t palette = -1;
};

// Bars are beats divided by four. The first name gives 4 bars although 2.0 is passed as its
// length, so the table's length wins over the loop's own. 90_Own_Loop is not in the table: 90 x 8
// / 60 = 12 beats, which is 3 bars. The 3.999 beats of the second name are rounded to one full
// bar.
TEST_F(SoundPaletteUi, ALoopsNameGivesItsTempoAndWholeBars) {
    struct Case {
        const char16_t* name;
        float ownLength;
        int32_t tempo;
        int32_t bars;
    };
    // 60 x 16 / 60 = 16 beats; 175 x 1.371 / 60 = 3.999 beats; no tempo
    // before a letter or after four digits; a loop not in the table uses its own length.
    for (const Case& c : {Case{u"60_Beat_08_80_SP", 2.0f, 60, 4}, Case{u"175_RollersBeats_SP_60_34", 2.0f, 175, 1},
                          Case{u"F#m_Thin_Rice_332_SP", 2.0f, 0, 0}, Case{u"1200_Fast_Loop", 2.0f, 0, 0},
                          Case{u"90_Own_Loop", 8.0f, 90, 3}, Case{u"0_Zero", 8.0f, 0, 0}}) {
        // Starts at -1, so that the expected 0 for a name without a tempo must have been written
        // by loopBars.
        int32_t tempo = -1;
        EXPECT_EQ(loopBars(c.name, c.ownLength, &tempo), c.bars) << std::string(c.name, c.name + wideLength(c.name));
        EXPECT_EQ(tempo, c.tempo);
    }
}

TEST_F(SoundPaletteUi, ALoopDroppedIntoAnEmptyEditorMakesADocumentAtItsTempo) {
    const EffectKey beat = loop(u"60_Beat_08_80_SP", 16.0f);
    // No current row and no current track is what makes the editor empty. This comes after loop(),
    // which works on the palette and does not need them.
    gCurrentZelRow = -1;
    gCurrentTrack = -1;
    const int32_t zels = gZelCount;
    ASSERT_TRUE(drop(beat, 2));
    ASSERT_EQ(gZelCount, zels + 1);
    const int32_t t = resolveTrack(-1);
    ASSERT_GE(t, 0);
    // The track must belong to the new document, not to the one from the fixture, which is still
    // loaded.
    ASSERT_NE(t, track);
    EXPECT_EQ(gTracks[t].timeSigNumerator, 4);
    EXPECT_EQ(gTracks[t].timeSigDenominator, 4);
    EXPECT_NEAR(trackTempo(t), 60.0f, 0.01f);
    // The tempo of 60 goes to the new document alone; the default for others stays at 120.
    EXPECT_EQ(gDefaultTempo, 120.0f);
    ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
    const NoteRecord& record = gTracks[t].noteLists[0].notes[0];
    // Dropped at 0.02 s: the note starts at 0.
    EXPECT_EQ(record.start, 0.0f);
    EXPECT_NE(record.body->flags & kBodyFlagInstrument, 0);
    EXPECT_EQ(fitBars(record), 4.0f);
    // A whole number is required here, as the pitch comes from the height of the drop and must
    // land on a key.
    EXPECT_EQ(record.pitch, std::round(record.pitch));
    EXPECT_EQ(gPanelDrag, nullptr);
}

// With a document open, neither loop may change its tempo, not even the one whose name says 175.
// The loop without a tempo still gets the Fit To Bars effect, with the value 0, and the other gets
// 1 bar.
TEST_F(SoundPaletteUi, ALoopWithoutTempoIsFittedToNoBarsInTheCurrentDocument) {
    const EffectKey rice = loop(u"F#m_Thin_Rice_332_SP");
    const EffectKey rollers = loop(u"175_RollersBeats_SP_60_34");
    const float tempoBefore = trackTempo(track);
    const uint32_t before = gTracks[track].noteLists[0].count;
    ASSERT_TRUE(drop(rice, 2));
    ASSERT_TRUE(drop(rollers, 300));
    ASSERT_EQ(gTracks[track].noteLists[0].count, before + 2);
    EXPECT_NEAR(trackTempo(track), tempoBefore, 0.01f);
    std::vector<float> bars;
    for (uint32_t i = before; i < before + 2; ++i) {
        bars.push_back(fitBars(note(track, i)));
    }
    // Sorted, so that the check does not depend on how the two new notes are ordered in the list.
    std::sort(bars.begin(), bars.end());
    EXPECT_EQ(bars, (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(SoundPaletteUi, TheTitleButtonsRunTheirScriptsOnALeftPressOnly) {
    struct Case {
        uint32_t button;
        bool right;
        bool release;
        const char16_t* script;   // nullptr: none
    };
    for (const Case& c : {Case{31, false, false, u"Add Sample"}, Case{32, false, false, u"Import Samples"},
                          Case{33, false, false, u"Import VST Instrument"}, Case{31, true, false, nullptr},
                          Case{32, false, true, nullptr}, Case{30, false, false, nullptr}}) {
        gScriptsRun.clear();
        // True in all six cases: the event is taken even when no script starts, as for button 30,
        // a right press or a release.
        EXPECT_TRUE(onSoundPaletteButton(c.button, c.right, c.release));
        if (c.script == nullptr) {
            EXPECT_TRUE(gScriptsRun.empty()) << c.button;
        } else {
            EXPECT_EQ(gScriptsRun, std::vector<std::u16string>{c.script}) << c.button;
        }
    }
}

std::vector<int32_t> gAssignedKeys;

// Three sounds starting at key 126 would need 126, 127 and 128. The last is past the end of the
// keyboard, so two are assigned and the third is left out.
TEST_F(SoundPaletteUi, APaletteRowAssignsItsSoundsToKeysUpTo127) {
    loop(u"One");
    loop(u"Two");
    loop(u"Three");
    rebuild();
    gLearnedKey = 126;
    gAssignedKeys.clear();
    gEditingHooks.midiLearnState = [] { return 2; };
    // Reads gLearnedKey at the time of the call, so a key that moves on during the click shows in
    // the recorded slots.
    gEditingHooks.learnInputSlot = [] { return static_cast<int32_t>(gLearnedKey.load()); };
    gEditingHooks.learnInputDevice = [] { return 1; };
    gEditingHooks.setAssignmentEffectValues = [](int32_t, int32_t, int32_t slot, EffectKey key, const float*, bool) {
        EXPECT_EQ(key.type, kEffectTypeSound);
        gAssignedKeys.push_back(slot);
        return true;
    };
    SidePanel* loops = firstPanelOfType(kPanelLoops);
    ASSERT_NE(loops, nullptr);
    EXPECT_TRUE(clickPaletteRow(true, false, false, loops->id, gZelList[palette].id));
    EXPECT_EQ(gAssignedKeys, (std::vector<int32_t>{126, 127}));
    // The learned key is back where it began, so a second click would start from 126 again.
    EXPECT_EQ(gLearnedKey.load(), 126);
    // A row that is not in the panel does nothing.
    gAssignedKeys.clear();
    EXPECT_TRUE(clickPaletteRow(true, false, false, loops->id, 987654));
    EXPECT_TRUE(gAssignedKeys.empty());
}

}  // namespace
