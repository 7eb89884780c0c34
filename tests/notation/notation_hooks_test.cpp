// The notation behind the document's hooks: the program's installer, the
// bar queries of the document's bar helpers, the bar build, the notes made
// from stored values, and the builder's release when every document goes.
#include "analysis/analysis.h"
#include "notation_fixture.h"

namespace {

using NotationHooks = NotationTest;

TEST_F(NotationHooks, TheInstallerReachesTheDocumentAndTheAnalysis) {
    resetDocumentHooks();
    gAnalysisHooks = AnalysisHooks{};
    std::memset(gSlotTables, 0, sizeof gSlotTables);
    installNotationHooks();
    EXPECT_NE(gDocumentNotationHooks.rebuildBars, nullptr);
    EXPECT_NE(gDocumentNotationHooks.barCount, nullptr);
    EXPECT_NE(gDocumentNotationHooks.barEntry, nullptr);
    EXPECT_NE(gDocumentNotationHooks.buildBar, nullptr);
    EXPECT_NE(gDocumentNotationHooks.addNotationNote, nullptr);
    EXPECT_NE(gDocumentNotationHooks.noteSubVoice, nullptr);
    EXPECT_NE(gDocumentNotationHooks.buildBarlineEvents, nullptr);
    EXPECT_NE(gDocumentNotationHooks.freeBuilder, nullptr);
    EXPECT_EQ(gSlotTables[kSlotFamilyTwoStavesAlternative + 6].rowCount, kSlotTableRows);
    // The end of an analysis run rebuilds the bar objects.
    trackOfBars(5);
    ASSERT_NE(gAnalysisHooks.rebuildNotationBars, nullptr);
    gAnalysisHooks.rebuildNotationBars();
    EXPECT_EQ(getNotationBuilder()->barCount(), 5);
    gAnalysisHooks = AnalysisHooks{};
}

TEST_F(NotationHooks, BarQueriesOfTheDocumentReadTheBars) {
    const int32_t t = trackOfBars(3);
    gTracks[t].noteListCount = 2;
    placeNote(t, 0.0f, 1.0f);          // staff 0: a note, then a closing rest in bar 0
    placeNote(t, 2.0f, 4.0f);          // bar 1 ends with a note
    placeNote(t, 4.5f, 5.0f, 1, 0);    // staff 1 is silent until bar 2
    notateAll();
    struct Case {
        int32_t bar;
        int32_t staff;
        bool notesOnly;
        int32_t kind;
    };
    const Case kCases[] = {
        {0, 0, false, 0},   // the last entry is the rest before bar 1's note
        {0, 0, true, 1},
        {1, 0, false, 1},
        {0, 1, false, 0},   // a bar rest
        {0, 1, true, 0},
        {2, 0, false, -1},
        {7, 0, false, -1},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(gDocumentNotationHooks.barEntry(c.bar, c.staff, 0, c.notesOnly), c.kind)
            << "bar " << c.bar << " staff " << c.staff << (c.notesOnly ? " notes" : "");
    }
    EXPECT_EQ(gDocumentNotationHooks.barCount(), 3);
    const int32_t counts[2] = {1, 1};
    EXPECT_FALSE(notationBarIsSettled(0, false, counts));
    EXPECT_FALSE(notationBarIsSettled(1, false, counts));   // staff 1 rests there
    EXPECT_TRUE(notationBarIsSettled(2, false, counts));    // the last bar
    int32_t cursor = 0;
    advanceToSettledBar(&cursor);
    EXPECT_EQ(cursor, 2);
}

TEST_F(NotationHooks, TheDocumentsBarBuildNotatesABar) {
    const int32_t t = trackOfBars(2);
    placeNote(t, 2.0f, 3.0f);
    getNotationBuilder()->rebuildBars();
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    buildNotationBar(1, tree.get());
    EXPECT_TRUE(getNotationBuilder()->bar(1)->hasNoteEntry(0, 0));
    getNotationBuilder()->rebuildBars();
    buildNotationBar(1, nullptr);   // the current signature's tree
    EXPECT_TRUE(getNotationBuilder()->bar(1)->hasNoteEntry(0, 0));
    EXPECT_EQ(gDocumentNotationHooks.noteSubVoice(note(t, 0)), 0);
    note(t, 0).setMarks[kVoiceMark] = 3;
    EXPECT_EQ(gDocumentNotationHooks.noteSubVoice(note(t, 0)), 3);
}

TEST_F(NotationHooks, StoredValuesAreCollectedAsNotes) {
    const int32_t t = trackOfBars(2);
    placeNote(t, 0.0f, 0.25f);
    placeNote(t, 0.25f, 0.5f);
    placeNote(t, 3.0f, 4.0f);
    notateAll();
    // Key 1: values that start a beam.
    NotationNoteList beamStarts;
    collectNotationNotes(kBeamStart, &beamStarts, t);
    ASSERT_EQ(beamStarts.size(), 1u);
    EXPECT_TRUE(beamStarts[0]->joined());
    EXPECT_EQ(beamStarts[0]->values()[0].code, kCodeEighth);
    int32_t index = -1;
    beamStarts[0]->noteIndex(&index);
    EXPECT_EQ(index, 0);
    // Key 0: unbeamed values and plain rests (the rests before note 2).
    NotationNoteList plain;
    collectNotationNotes(kBeamNone, &plain, t);
    EXPECT_EQ(plain.size(), 4u);
    collectNotationNotes(kBeamNone, nullptr, t);   // no list: nothing made
}

TEST_F(NotationHooks, ResettingEveryDocumentFreesTheBuilder) {
    trackOfBars(4);
    getNotationBuilder()->rebuildBars();
    ASSERT_EQ(getNotationBuilder()->barCount(), 4);
    releaseAllTracks(true, false);
    EXPECT_EQ(getNotationBuilder()->barCount(), 0);
    EXPECT_TRUE(getRhythmGrid()->dirty());
}

}  // namespace
