// Notated notes and rests, the voice grids and lists they are made in, and
// how they store themselves into the notes. 4/4 at 120 beats per minute;
// the grid at 16 ticks a whole note unless a test deepens it.
#include <cstdlib>
#include <cstring>

#include "notation/notation_internal.h"
#include "notation_fixture.h"

namespace {

// Each test gets four empty bars of 4/4 and a grid of 16 ticks a bar, so a tick is a 16th and a
// quarter takes 4. The spans in the tests are counted in these ticks, except within a triplet
// group, which has a count of its own.
class NotationObjects : public NotationTest {
protected:
    void SetUp() override {
        NotationTest::SetUp();
        track = trackOfBars(4);
        // This has to follow the base set-up, which frees the grid along with the builder.
        getRhythmGrid()->ensure(TimeSignature{4, 4}, kInitialGridDepth);
    }

    static std::vector<std::unique_ptr<INotation>> flush(VoiceNotationList& list) {
        std::vector<std::unique_ptr<INotation>> out;
        list.flushTo(&out);
        return out;
    }

    // A plain note from start to end ticks of bar 0, at 16 ticks a bar.
    std::unique_ptr<INote> plainNote(uint32_t note, GridSpan span, bool tiedIn = false,
                                     bool tiedOut = false) {
        // The event times can stay 0 because the values are worked out from the span. The start
        // event carries the tie from before and the end event the tie onward.
        const VoiceGrid grid = VoiceGrid::init(0);
        return INote::construct(
            NotationEvent::make(0.0f, true, 0, static_cast<int32_t>(note), span, grid, tiedIn),
            NotationEvent::make(0.0f, false, 0, static_cast<int32_t>(note), span, grid, tiedOut));
    }

    int32_t track = -1;
};

TEST_F(NotationObjects, APlainNoteIsSplitWhereNotationNeeds) {
    const uint32_t n = placeNote(track, 0.0f, 1.0f);
    // Ticks 6 to 10 cross the middle of the bar at 8, so the note is written as two eighths. Ticks
    // 2 to 6 below only cross beat 2 at tick 4, which one quarter may do.
    auto offBeat = plainNote(n, GridSpan{6, 4});
    ASSERT_EQ(offBeat->values().count(), 2);
    EXPECT_EQ(offBeat->values()[0].code, kCodeEighth);
    EXPECT_EQ(offBeat->values()[1].code, kCodeEighth);
    EXPECT_TRUE(offBeat->valueSpans()[0].equals(GridSpan{6, 2}));
    EXPECT_TRUE(offBeat->valueSpans()[1].equals(GridSpan{8, 2}));
    offBeat->beamValues();
    EXPECT_EQ(offBeat->values()[0].beam, kBeamNone);   // they meet on beat 3
    auto syncopated = plainNote(n, GridSpan{2, 4});
    ASSERT_EQ(syncopated->values().count(), 1);
    EXPECT_EQ(syncopated->values()[0].code, kCodeQuarter);
}

TEST_F(NotationObjects, TiesDecideTheNoteAndWhetherItIsComplete) {
    const uint32_t first = placeNote(track, 0.0f, 1.0f);
    const uint32_t second = placeNote(track, 1.0f, 2.0f);
    const VoiceGrid grid = VoiceGrid::init(0);
    auto tied = INote::construct(NotationEvent::make(0.0f, true, 0, first, GridSpan{0, 4}, grid, true),
                                 NotationEvent::make(0.0f, false, 0, second, GridSpan{0, 4}, grid, false));
    int32_t index = -1;
    tied->noteIndex(&index);
    EXPECT_EQ(index, static_cast<int32_t>(second));   // tied from before: the end's note
    EXPECT_TRUE(tied->tiedIn());
    EXPECT_FALSE(tied->isComplete());
    tied->markJoined();
    EXPECT_TRUE(tied->isComplete());
    EXPECT_TRUE(plainNote(first, GridSpan{0, 4})->isComplete());
    EXPECT_EQ(tied->debugText(), "004    <0,4>  ");
    EXPECT_EQ(plainNote(first, GridSpan{0, 4}, false, true)->debugText(), "004    <0,4>  ^");
}

TEST_F(NotationObjects, StoringKeepsTheValuesUpToTheRangesLastBar) {
    const uint32_t n = placeNote(track, 0.0f, 6.0f);
    auto notated = plainNote(n, GridSpan{0, 16});
    NoteValueList whole;
    ASSERT_TRUE(whole.pushForPowerOfTwo(1));
    notated->appendValuesForBar(whole, GridSpan{0, 16}, 1);
    notated->appendValuesForBar(whole, GridSpan{0, 16}, 2);
    // The range ends at bar 1, so the value of bar 2 is dropped, from the notation itself as well
    // as from the store. The call still succeeds: a value cut off by the range does not count as
    // lost.
    EXPECT_TRUE(notated->storeIntoNote(BarRange{0, 1}));
    EXPECT_EQ(notated->values().count(), 2);
    ASSERT_EQ(note(track, n).notationItemCount, 2);
    EXPECT_EQ(note(track, n).notation->items[1].bar, 1);
    // A note beyond the track stores nothing.
    auto stray = plainNote(99, GridSpan{0, 4});
    EXPECT_FALSE(stray->storeIntoNote(BarRange{0, 3}));
}

TEST_F(NotationObjects, ValuesGoBeforeTheFirstStoredValueOfALaterBar) {
    const uint32_t n = placeNote(track, 0.0f, 6.0f);
    auto later = plainNote(n, GridSpan{0, 16});
    // Moved by hand to bar 2 and stored first, this value ends up second: the half note of bar 0
    // goes in front of it. Values are kept in order of bars, not of storing.
    later->values()[0].bar = 2;
    ASSERT_TRUE(later->storeIntoNote(BarRange{0, 3}));
    auto earlier = plainNote(n, GridSpan{0, 8});
    ASSERT_TRUE(earlier->storeIntoNote(BarRange{0, 3}));
    const NoteRecord& stored = note(track, n);
    ASSERT_EQ(stored.notationItemCount, 2);
    EXPECT_EQ(stored.notation->items[0].code, kCodeHalf);
    EXPECT_EQ(stored.notation->items[1].code, kCodeWhole);
}

TEST_F(NotationObjects, RestsAreStoredOnlyWithTheirReferenceNote) {
    const uint32_t n = placeNote(track, 1.0f, 2.0f);
    const uint32_t member = placeNote(track, 1.0f, 2.0f);
    note(track, member).notationExtraCount = kChordMemberRestCount;
    struct Case {
        const char* name;
        float time;
        int32_t reference;
        bool stored;
    };
    // A rest is stored with the note it comes before, so its time may not lie after the note's
    // start at 1 s. Being 0.05 ms late still passes, 10 ms does not.
    const Case kCases[] = {
        {"before its note", 1.0f, static_cast<int32_t>(n), true},
        {"within the tolerance", 1.00005f, static_cast<int32_t>(n), true},
        {"after its note", 1.01f, static_cast<int32_t>(n), false},
        {"a chord member", 1.0f, static_cast<int32_t>(member), false},
        {"no such note", 1.0f, 42, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto rest = IRest::constructSpan(GridSpan{0, 8}, c.time, 0, c.reference, false);
        ASSERT_EQ(rest->values().count(), 1);
        EXPECT_EQ(rest->storeIntoNote(BarRange{0, 0}), c.stored);
    }
    EXPECT_EQ(note(track, n).notationExtraCount, 2);
    EXPECT_EQ(IRest::constructSpan(GridSpan{0, 8}, 1.0f, 0, n, false)->debugText(), "%002% <0,8>  ");
}

TEST_F(NotationObjects, ConsecutiveBarRestsOfANoteBecomeOne) {
    const uint32_t n = placeNote(track, 6.0f, 8.0f);
    for (int32_t bar = 0; bar < 3; ++bar) {
        // Each rest has the end of its bar as its time, 2, 4 and 6 s, none later than the note's
        // start at 6 s. The last argument marks a bar rest, which lets the stored one grow instead
        // of adding a new one.
        auto rest = IRest::constructSpan(GridSpan{0, 16}, 2.0f * (bar + 1), bar, n, true);
        EXPECT_TRUE(rest->storeIntoNote(BarRange{0, 3}));
    }
    const NoteRecord& stored = note(track, n);
    ASSERT_EQ(stored.notationExtraCount, 1);
    EXPECT_EQ(stored.notation->extras[0].bar, 0);
    // For a bar rest the beam field counts the bars it covers, here bars 0 to 2.
    EXPECT_EQ(stored.notation->extras[0].beam, 3);
    EXPECT_EQ(stored.notation->extras[0].code, kCodeWhole);
}

TEST_F(NotationObjects, StoredValuesReadFromAFileKeepTheirBlocksWhenCopied) {
    // A head with an attached block in its stored value, and a member.
    const uint32_t head = placeNote(track, 0.0f, 1.0f);
    const uint32_t member = placeNote(track, 0.0f, 1.0f);
    // Both notes carry the head's index as notationValue, which links the member to its head; the
    // rest count marks the second as a member.
    note(track, head).notationValue = static_cast<float>(head);
    note(track, member).notationValue = static_cast<float>(head);
    note(track, member).notationExtraCount = kChordMemberRestCount;
    NoteValue value{};
    value.code = kCodeHalf;
    value.bar = 1;
    value.dataSize = 4;
    value.data = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(value.data, "zelt", 4);
    ASSERT_EQ(insertStoredValues(note(track, head), 0, &value, 1), 1);
    // insertStoredValues() copied the block, so this one is still ours to release.
    releaseNoteValueBlocks(value);
    // Reading the stored value back and storing it again gives two owners
    // their own copies.
    NoteSegmentRef segment;
    ASSERT_TRUE(NoteSegmentRef::fromStoredValue(static_cast<int32_t>(head), 0, &segment));
    EXPECT_EQ(segment.kind, 1);
    EXPECT_EQ(segment.bar, 1);
    EXPECT_FALSE(segment.start.tied);
    EXPECT_FALSE(segment.end.tied);
    auto again = INote::constructFromSegment(segment);
    EXPECT_TRUE(again->joined());
    ASSERT_EQ(again->values().count(), 1);
    EXPECT_NE(again->values()[0].data, note(track, head).notation->items[0].data);
    EXPECT_TRUE(again->storeIntoNote(BarRange{0, 3}));
    // Only the head was stored into, yet the member holds two values as well, each with a block of
    // its own. A block shared between the notes would be freed twice.
    const NoteRecord& copy = note(track, member);
    ASSERT_EQ(copy.notationItemCount, 2);
    for (int32_t v = 0; v < 2; ++v) {
        EXPECT_NE(copy.notation->items[v].data, note(track, head).notation->items[v].data);
        EXPECT_EQ(std::memcmp(copy.notation->items[v].data, "zelt", 4), 0);
    }
    // Dropping them frees each block once (ASan reports a double free or a leak).
    dropStoredNotation(*getNotationBuilder(), 0, 1, BarRange{0, 3}, true);
    EXPECT_EQ(note(track, head).notationItemCount, 0);
    // The count here is the mark of a chord member, not a number of rests, so it has to survive
    // the drop.
    EXPECT_EQ(note(track, member).notationExtraCount, kChordMemberRestCount);
    freeNoteNotation(note(track, member));
}

TEST_F(NotationObjects, ANoteThatLostValuesFailsToStoreButWritesNothingPastTheList) {
    const uint32_t n = placeNote(track, 0.0f, 8.0f);
    auto notated = plainNote(n, GridSpan{0, 16});
    NoteValueList whole;
    ASSERT_TRUE(whole.pushForPowerOfTwo(1));
    // One value is there already and 69 more are offered, more than the list takes. They all go to
    // bar 1, within the stored range, so none is left out for its bar and only the limit counts.
    for (int32_t bar = 1; bar < 70; ++bar) {
        notated->appendValuesForBar(whole, GridSpan{0, 16}, 1);
    }
    EXPECT_EQ(notated->values().count(), kMaxNoteValues);
    EXPECT_TRUE(notated->values().lostValues());
    EXPECT_FALSE(notated->storeIntoNote(BarRange{0, 3}));
    EXPECT_EQ(note(track, n).notationItemCount, kMaxNoteValues);
    // A second store of the same note finds the stored list full.
    auto more = plainNote(n, GridSpan{0, 4});
    EXPECT_FALSE(more->storeIntoNote(BarRange{0, 3}));
    EXPECT_EQ(note(track, n).notationItemCount, kMaxNoteValues);
}

TEST_F(NotationObjects, BeamStatesJoinByTheTable) {
    struct Case {
        int32_t before;
        int32_t right;
        int32_t left;
    };
    // Each row gives the state before, then the state after joining to the right and after joining
    // to the left. A value that starts a beam and joins to the left lies inside it, as does one
    // that ends a beam and joins to the right.
    const Case kCases[] = {{kBeamNone, kBeamStart, kBeamEnd},
                           {kBeamStart, kBeamStart, kBeamBoth},
                           {kBeamBoth, kBeamBoth, kBeamEnd},
                           {kBeamEnd, kBeamBoth, kBeamEnd}};
    for (const Case& c : kCases) {
        EXPECT_EQ(joinBeamState(c.before, true), c.right) << c.before;
        EXPECT_EQ(joinBeamState(c.before, false), c.left) << c.before;
    }
    NoteValue eighth{};
    eighth.code = kCodeEighth;
    eighth.tupletNormal = eighth.tupletActual = 1;
    NoteValue triplet = eighth;
    triplet.tupletNormal = 2;
    triplet.tupletActual = 3;
    NoteValue quarter = eighth;
    quarter.code = kCodeQuarter;
    EXPECT_TRUE(valuesMayBeam(eighth, eighth));
    EXPECT_TRUE(valuesMayBeam(triplet, triplet));
    EXPECT_FALSE(valuesMayBeam(eighth, triplet));
    EXPECT_FALSE(valuesMayBeam(eighth, quarter));
}

// ---------------------------------------------------------------------------
// Voice grids
// ---------------------------------------------------------------------------

TEST_F(NotationObjects, NotesOfATripletGroupAndTheGapsBetweenThem) {
    const float third = kQuarterSeconds / 3;
    const uint32_t first = placeNote(track, 0.0f, third);
    const uint32_t last = placeNote(track, 2 * third, 3 * third);
    // The group stands on the 4 plain ticks of the first beat, 0 to 0.5 s, and counts 6 ticks of
    // its own, so each third takes 2. Its parts are written as eighths, three in the time of two.
    VoiceGrid grid = VoiceGrid::initTuplet(0, 2, 3, GridSpan{0, 4}, 0.0, 0.5, 4, 6);
    EXPECT_EQ(grid.tupletBaseCode, kCodeEighth);
    EXPECT_EQ(grid.closed, 0);
    grid.addEvent(static_cast<int32_t>(first), true);
    EXPECT_TRUE(grid.currentSpan.equals(GridSpan{0, 2}));
    grid.addEvent(static_cast<int32_t>(first), false);
    grid.addEvent(static_cast<int32_t>(last), true);
    grid.addEvent(static_cast<int32_t>(last), false);
    EXPECT_EQ(grid.closed, 1);
    auto out = flush(grid.list());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0]->isNote());
    ASSERT_FALSE(out[1]->isNote());   // the silent middle third
    const auto& rest = static_cast<const IRest&>(*out[1]);
    EXPECT_TRUE(rest.span().equals(GridSpan{2, 2}));
    ASSERT_EQ(rest.values().count(), 1);
    EXPECT_EQ(rest.values()[0].code, kCodeEighth);
    EXPECT_EQ(rest.values()[0].groupPosition, kGroupInside);
    EXPECT_EQ(rest.referenceNote(), static_cast<int32_t>(last));
    EXPECT_EQ(static_cast<const INote&>(*out[2]).values()[0].groupPosition, kGroupCloses);
}

TEST_F(NotationObjects, ANoteFromBeforeAGroupEntersItTied) {
    const uint32_t n = placeNote(track, 0.25f, 0.5f + kQuarterSeconds / 3);
    VoiceGrid grid = VoiceGrid::initTuplet(0, 2, 3, GridSpan{4, 4}, 0.5, 1.0, 4, 6);
    // The start at 0.25 s lies before the group, so only the end arrives. The group then supplies
    // the start itself at its first tick, tied; the span counts from the group's start, not from
    // tick 4 of the bar.
    grid.addEvent(static_cast<int32_t>(n), false);
    auto out = flush(grid.list());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0]->tiedIn());
    EXPECT_TRUE(out[0]->span().equals(GridSpan{0, 2}));
}

TEST_F(NotationObjects, ClosingAnOpenGroup) {
    const float third = kQuarterSeconds / 3;
    const uint32_t ended = placeNote(track, 0.0f, third);
    const uint32_t next = placeNote(track, 1.0f, 1.5f);
    VoiceGrid grid = VoiceGrid::initTuplet(0, 2, 3, GridSpan{0, 4}, 0.0, 0.5, 4, 6);
    grid.addEvent(static_cast<int32_t>(ended), true);
    grid.addEvent(static_cast<int32_t>(ended), false);
    // Here true says that the last event was an end, so nothing sounds and the 4 ticks left, 2 to
    // 6, become a rest ahead of the next note.
    grid.close(true, 1.0f, static_cast<int32_t>(next));
    auto out = flush(grid.list());
    ASSERT_EQ(out.size(), 2u);
    ASSERT_FALSE(out[1]->isNote());   // the rest of the group before the next note
    EXPECT_TRUE(out[1]->span().equals(GridSpan{2, 4}));
    EXPECT_EQ(grid.closed, 1);

    const uint32_t sounding = placeNote(track, 2.0f, 3.0f);
    VoiceGrid open = VoiceGrid::initTuplet(1, 2, 3, GridSpan{0, 4}, 2.0, 2.5, 4, 6);
    open.addEvent(static_cast<int32_t>(sounding), true);
    // Here false says that a note is still sounding: it is ended at the group's end, 2.5 s,
    // although it lasts to 3 s.
    open.close(false, 2.5f, static_cast<int32_t>(sounding));
    out = flush(open.list());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0]->isNote());
    EXPECT_TRUE(out[0]->tiedOut());   // ends at the group's end, tied onward
}

TEST_F(NotationObjects, APlainVoiceFinishesItsOpenNoteAtTheBarEnd) {
    const uint32_t n = placeNote(track, 1.0f, 3.0f);
    PlainVoiceList plain(0, 16);
    VoiceGrid grid = VoiceGrid::initPlain(0, 0.0, 2.0, 16);
    // The grid has to take the event first, because this sets currentSpan, from which the event
    // for the list is made.
    grid.addEvent(static_cast<int32_t>(n), true);
    plain.list().addEvent(NotationEvent::make(1.0f, true, 0, n, grid.currentSpan, grid, false), grid);
    EXPECT_FALSE(plain.list().hasNoOpenStarts());
    plain.closeAtBarEnd(true, 2.0f, n);   // the last event was an end: nothing
    EXPECT_FALSE(plain.list().hasNoOpenStarts());
    plain.closeAtBarEnd(false, 2.0f, n);
    auto out = flush(plain.list());
    ASSERT_EQ(out.size(), 1u);
    // The note started at tick 8 and sounds to 3 s, a second past the bar, so it is cut at tick 16
    // and tied onward.
    EXPECT_TRUE(out[0]->tiedOut());
    EXPECT_EQ(out[0]->span().end(), 16u);
    // An end without its start in a plain grid is dropped.
    plain.list().addEvent(NotationEvent::make(3.0f, false, 0, n, GridSpan{0, 8}, grid, false), grid);
    EXPECT_TRUE(flush(plain.list()).empty());
}

}  // namespace
