// The notation builder and its bar objects: rebuilding, inserting and
// replacing bars, bar rests by staff, and the queries on the bars.
#include "notation_fixture.h"

namespace {

using NotationBuilderTest = NotationTest;

TEST_F(NotationBuilderTest, ATrackWithoutBarsHasNoBarObjects) {
    trackOfBars(0);
    EXPECT_EQ(getNotationBuilder()->rebuildBars(), 0);
    EXPECT_EQ(getNotationBuilder()->barCount(), 0);
    EXPECT_DOUBLE_EQ(getNotationBuilder()->firstBarStart(), 0.0);
}

TEST_F(NotationBuilderTest, WithoutStavesTheBarsHoldNothing) {
    const int32_t t = trackOfBars(2);
    // No note lists means no staves: the note is still stored in the track, but the bars are made
    // without entries for it.
    gTracks[t].noteListCount = 0;
    placeNote(t, 0.5f, 1.0f);
    NotationBuilder& builder = *getNotationBuilder();
    ASSERT_EQ(builder.rebuildBars(), 2);
    EXPECT_TRUE(builder.bar(0)->entries().empty());
    EXPECT_TRUE(builder.bar(1)->entries().empty());
}

TEST_F(NotationBuilderTest, RebuiltBarsCarryTheGridOfTheTrack) {
    // The grid of a 4/4 track does not leak into a 3/4 one.
    trackOfBars(1, 4, 4);
    getNotationBuilder()->rebuildBars();
    EXPECT_EQ(getNotationBuilder()->bar(0)->ticksPerBar(), 32);
    // restart() frees the builder, so it is fetched anew below rather than kept across the call.
    restart();
    const int32_t t = trackOfBars(2, 3, 4, 1.5f);
    // The note starts at 1.5 s, exactly where bar 1 begins, so bar 0 is silent and gets a bar
    // rest: 24 ticks long, yet written as a whole rest although three quarters fill the bar.
    placeNote(t, 1.5f, 3.0f);
    NotationBuilder& builder = *getNotationBuilder();
    ASSERT_EQ(builder.rebuildBars(), 2);
    const NotationBar& bar = *builder.bar(0);
    EXPECT_EQ(bar.ticksPerBar(), 24);
    EXPECT_EQ(bar.ticksPerWhole(), 32);
    EXPECT_DOUBLE_EQ(bar.start(), 0.0);
    EXPECT_DOUBLE_EQ(bar.end(), 1.5);
    const auto* rest = dynamic_cast<const IRest*>(bar.firstEntry(0, 0));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->span().length, 24u);
    ASSERT_EQ(rest->values().count(), 1);
    EXPECT_EQ(rest->values()[0].code, kCodeWhole);
    EXPECT_EQ(rest->values()[0].bar, 0);
}

TEST_F(NotationBuilderTest, ChordMembersAreNeverBarRestReferences) {
    const int32_t t = trackOfBars(2);
    // All three notes start together, and the one that qualifies comes last, so taking the first
    // match without looking at the chord mark or the voice would give a wrong reference.
    const uint32_t member = placeNote(t, 2.0f, 3.0f);
    note(t, member).notationExtraCount = kChordMemberRestCount;
    placeNote(t, 2.0f, 3.0f, 0, 1);   // another voice
    const uint32_t head = placeNote(t, 2.0f, 3.0f);
    NotationBuilder& builder = *getNotationBuilder();
    builder.rebuildBars();
    const auto* rest = dynamic_cast<const IRest*>(builder.bar(0)->firstEntry(0, 0));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->referenceNote(), static_cast<int32_t>(head));
}

TEST_F(NotationBuilderTest, InsertingBelowTheCountReplacesAndAtOrBeyondItAppends) {
    trackOfBars(3);
    NotationBuilder& builder = *getNotationBuilder();
    builder.rebuildBars();
    // This pointer is only compared, since the bar behind it is given up on replacement. The new
    // bar exists before insertBar() runs, so the two cannot share an address.
    const NotationBar* old = builder.bar(1);
    BarExtent extent = BarExtent::of(1, -1);
    builder.insertBar(NotationBar::createEmpty(extent), 1);
    EXPECT_EQ(builder.barCount(), 3);
    EXPECT_NE(builder.bar(1), old);
    EXPECT_EQ(builder.bar(1)->barIndex(), 1u);
    // Index 7 leaves no gap: with three bars present the new one becomes the fourth.
    builder.insertBar(NotationBar::createEmpty(BarExtent::of(2, -1)), 7);
    EXPECT_EQ(builder.barCount(), 4);
    builder.truncate(2);
    EXPECT_EQ(builder.barCount(), 2);
    builder.truncate(5);
    EXPECT_EQ(builder.barCount(), 2);
    builder.release();
    EXPECT_EQ(builder.barCount(), 0);
}

TEST_F(NotationBuilderTest, QueriesOnTheBars) {
    const int32_t t = trackOfBars(3);
    placeNote(t, 0.0f, 1.0f);
    // This note crosses the bar line at 2 s with a quarter on each side. In bar 0 it begins at 1.5
    // / 2 * 32 = tick 24 and lasts 8 ticks, the <24,8> of the text below.
    placeNote(t, 1.5f, 2.5f);
    placeNote(t, 4.5f, 5.0f);
    notateAll();
    NotationBuilder& builder = *getNotationBuilder();
    const NotationBar& first = *builder.bar(0);
    EXPECT_TRUE(first.hasAnyNote());
    EXPECT_TRUE(first.endsWithTiedNote(0, 0));
    EXPECT_TRUE(first.lastNoteComplete(0, 0));   // joined
    EXPECT_FALSE(first.beginsWithTiedNote(0, 0));
    EXPECT_FALSE(first.hasEntry(1, 0));
    bool isNote = false;
    // Bar 0 holds notes 0 and 1: false asks for the upper bound, 1, and true for the lower, 0. The
    // flag pointer may be null.
    EXPECT_EQ(first.noteIndexBound(false, &isNote), 1u);
    EXPECT_TRUE(isNote);
    EXPECT_EQ(first.noteIndexBound(true, nullptr), 0u);
    // Bar 1 gave its tied entry to bar 0 and holds the rest that closes it.
    EXPECT_EQ(builder.previousBarWith(2, 0, 0), 1);
    EXPECT_EQ(builder.previousBarWith(0, 0, 0), -1);
    // Bar 2: a rest before note 2, which is the last note of the track.
    EXPECT_EQ(builder.lastNoteIndexOfBar(2, true), 2);
    EXPECT_EQ(builder.lastNoteIndexOfBar(2, false), 2);
    EXPECT_EQ(builder.lastNoteIndexOfBar(1, false), 1);   // a rest before note 2
    EXPECT_EQ(builder.bar(5), nullptr);
    EXPECT_DOUBLE_EQ(builder.firstBarStart(), 0.0);
    const std::string text = builder.debugText();
    EXPECT_NE(text.find("004   ^ <24,8>"), std::string::npos) << text;   // the tied quarter
    EXPECT_NE(text.find("%004%"), std::string::npos) << text;       // a quarter rest
}

TEST_F(NotationBuilderTest, FreeingWithoutABuilderStillFreesTheCheckAndTheGrid) {
    freeNotationBuilder();
    ASSERT_NE(barCompletionCheck(), nullptr);
    barCompletionCheck()->complete = 1;
    getRhythmGrid()->ensure(TimeSignature{3, 4}, 4);
    // Nothing since the first free has asked for the builder, so this call finds none and must
    // still drop the check and the grid.
    freeNotationBuilder();
    EXPECT_EQ(barCompletionCheck()->complete, 0);   // made afresh
    EXPECT_TRUE(getRhythmGrid()->dirty());
    freeRhythmGrid();
}

}  // namespace
