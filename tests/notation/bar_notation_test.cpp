// Notating bars on small tracks in 4/4 at 120 beats per minute (a quarter is
// 0.5 s, a bar 2 s and 32 ticks): note values, ties across bars, tuplets,
// beams, rests, staves, chords, renotation and bad input.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "notation/notation_internal.h"
#include "notation_fixture.h"

namespace {

using BarNotation = NotationTest;

TEST_F(BarNotation, ALoneQuarterAfterAQuarterRest) {
    const int32_t t = trackOfBars(1);
    // At 62.5 ms a tick, 0.5 s is tick 8 and 1.0 s is tick 16. The silence in ticks 0..8 becomes
    // the quarter rest that storedText puts before the note.
    placeNote(t, 0.5f, 1.0f);
    notateAll();
    // No later note: the bar has no closing rest.
    EXPECT_EQ(storedText(t), "qr q");
    const NoteValue& value = note(t, 0).notation->items[0];
    EXPECT_EQ(value.bar, 0);
    // One in the time of one stands for a plain value outside any tuplet.
    EXPECT_EQ(value.tupletNormal, 1);
    EXPECT_EQ(value.tupletActual, 1);
    EXPECT_EQ(value.beam, kBeamNone);
    EXPECT_EQ(value.defaultWord, kNoteValueDefaultWord);
    EXPECT_TRUE(getNotationBuilder()->failedBars().empty());
}

TEST_F(BarNotation, ANoteOverTheBarLineIsTiedAndJoinedIntoItsFirstBar) {
    const int32_t t = trackOfBars(2);
    // The note covers ticks 24..40 and the bar line lies at tick 32, so each side gets 8 ticks, a
    // quarter. The silent ticks 0..24 before it split into a half and a quarter rest.
    placeNote(t, 1.5f, 2.5f);
    notateAll();
    // The text shows the tied quarter under bar 1 although that bar's entries are empty:
    // storedText goes by the bar number kept in each stored value, not by the builder's bar that
    // held the entry.
    EXPECT_EQ(storedText(t), "hr qr q~ | q");
    NotationBuilder& builder = *getNotationBuilder();
    // The continuation went into bar 0's note; bar 1 holds nothing of it.
    const INote* joined = builder.bar(0)->lastNoteEntry(0, 0);
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->joined());
    EXPECT_TRUE(joined->isComplete());
    EXPECT_EQ(joined->values().count(), 2);
    EXPECT_TRUE(builder.bar(1)->entries().empty());
}

TEST_F(BarNotation, TripletEighthsThenAQuarter) {
    const int32_t t = trackOfBars(1);
    // A third of a quarter is about 0.167 s or 2.67 ticks, which is off the tick grid. The tuplet
    // flag on each note marks it as part of a group, here three eighths in the time of two.
    const float third = kQuarterSeconds / 3;
    for (int32_t k = 0; k < 3; ++k) {
        placeNote(t, k * third, (k + 1) * third, 0, 0, kNotationFlagTupletMember);
    }
    placeNote(t, 0.5f, 1.0f);
    placeNote(t, 1.0f, 2.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "e/3 e/3 e/3 q h");
    const int32_t kPositions[] = {kGroupOpens, kGroupInside, kGroupCloses};
    const int32_t kBeams[] = {kBeamStart, kBeamBoth, kBeamEnd};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const NoteValue& value = note(t, k).notation->items[0];
        EXPECT_EQ(value.tupletNormal, 2);
        EXPECT_EQ(value.tupletActual, 3);
        EXPECT_EQ(value.groupPosition, kPositions[k]);
        EXPECT_EQ(value.tupletBaseCode, kCodeEighth);
        EXPECT_EQ(value.beam, kBeams[k]);
    }
    // Note 3 is the quarter after the group. The beam ends with the triplet, and a value without a
    // beam still reports one entry, kBeamNone.
    EXPECT_EQ(beamsOf(t, 3), std::vector<int32_t>{kBeamNone});
}

TEST_F(BarNotation, ATripletWithASilentMiddleHasARestInTheGroup) {
    const int32_t t = trackOfBars(1);
    const float third = kQuarterSeconds / 3;
    placeNote(t, 0.0f, third, 0, 0, kNotationFlagTupletMember);
    // The second third of the beat, about 0.167 to 0.333 s, is left empty. The silence has to
    // become an eighth rest counted in the triplet, since no plain value fills 2.67 ticks.
    placeNote(t, 2 * third, 3 * third, 0, 0, kNotationFlagTupletMember);
    placeNote(t, 0.5f, 2.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "e/3 e/3r e/3 h.");
}

TEST_F(BarNotation, ATupletNoteStillSoundingAtTheBarEndIsTiedOver) {
    // The last note of the triplet rings into bar 1: it opens a group of its
    // own that crosses the bar line, and is still sounding when bar 0 closes.
    const int32_t t = trackOfBars(2);
    const float third = kQuarterSeconds / 3;
    // The fourth beat starts at 1.5 s, so the third triplet note begins at about 1.833 s and is
    // held until 2.5 s, a quarter past the bar line at 2 s.
    const float beat4 = 3 * kQuarterSeconds;
    placeNote(t, beat4, beat4 + third, 0, 0, kNotationFlagTupletMember);
    placeNote(t, beat4 + third, beat4 + 2 * third, 0, 0, kNotationFlagTupletMember);
    const uint32_t held = placeNote(t, beat4 + 2 * third, 2.5f, 0, 0, kNotationFlagTupletMember);
    const uint32_t next = placeNote(t, 2.5f, 4.0f);
    notateAll();
    // The held note starts in bar 0's notation, tied into bar 1.
    const NoteRecord& h = note(t, held);
    // Two values are the least that can lie on both sides of the bar line. How many the tied part
    // is split into is left open, so only the first and the last are checked.
    ASSERT_GE(h.notationItemCount, 2);
    EXPECT_EQ(h.notation->items[0].bar, 0);
    EXPECT_EQ(h.notation->items[0].tupletActual, 3);
    EXPECT_EQ(h.notation->items[h.notationItemCount - 1].bar, 1);
    // Nothing of bar 0 goes to the next note.
    const NoteRecord& n = note(t, next);
    for (int32_t v = 0; v < n.notationItemCount; ++v) {
        EXPECT_EQ(n.notation->items[v].bar, 1);
    }
}

TEST_F(BarNotation, ADupletInSixEight) {
    // 6/8 with a dotted quarter of 0.75 s: two duplet eighths share a beat.
    const int32_t t = trackOfBars(1, 6, 8, 1.5f);
    placeNote(t, 0.0f, 0.375f, 0, 0, kNotationFlagTupletMember);
    placeNote(t, 0.375f, 0.75f, 0, 0, kNotationFlagTupletMember);
    placeNote(t, 0.75f, 1.5f);
    notateAll();
    EXPECT_EQ(storedText(t), "e/2 e/2 q.");
    const NoteValue& value = note(t, 0).notation->items[0];
    // The beat holds three plain eighths of 0.25 s, and two notes of 0.375 s take their place: two
    // in the time of three, the reverse of a triplet.
    EXPECT_EQ(value.tupletNormal, 3);
    EXPECT_EQ(value.tupletActual, 2);
    EXPECT_EQ(beamsOf(t, 0), std::vector<int32_t>{kBeamStart});
    EXPECT_EQ(beamsOf(t, 1), std::vector<int32_t>{kBeamEnd});
}

TEST_F(BarNotation, EighthsAreBeamedWithinABeatNotAcrossIt) {
    const int32_t t = trackOfBars(1);
    for (int32_t k = 0; k < 4; ++k) {
        placeNote(t, k * 0.25f, (k + 1) * 0.25f);
    }
    placeNote(t, 1.0f, 2.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "e e e e h");
    // Each eighth is 4 ticks and a beat is 8, so notes 0 and 1 share the first beat and notes 2
    // and 3 the second. The beam closes at 0.5 s and a new one starts there, though the notes
    // follow without a gap.
    const int32_t kBeams[] = {kBeamStart, kBeamEnd, kBeamStart, kBeamEnd};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(beamsOf(t, k), std::vector<int32_t>{kBeams[k]}) << k;
    }
    // Notes that meet leave no rest between them, not even an empty one.
    EXPECT_EQ(getNotationBuilder()->bar(0)->entries().size(), 5u);
}

TEST_F(BarNotation, NotesOverlappingInOneVoiceLeaveNoRestBetweenThem) {
    const int32_t t = trackOfBars(1);
    placeNote(t, 0.0f, 0.55f);   // rings 50 ms into the next note
    placeNote(t, 0.5f, 1.0f);
    placeNote(t, 1.0f, 2.0f);
    notateAll();
    // An end at 0.55 s is 8.8 ticks and goes to tick 9, a quarter tied to a thirty-second. The
    // second note still starts at tick 8 with its full quarter, so the values of this bar add up
    // to 33 ticks.
    EXPECT_EQ(storedText(t), "q~ t q h");
}

TEST_F(BarNotation, ANoteOffTheBeatSplitsIntoTiedValuesAtTheBeat) {
    // Ticks 12..20 of 32: two tied eighths around the half bar, not beamed
    // to each other.
    const int32_t t = trackOfBars(1);
    placeNote(t, 0.0f, 0.75f);
    placeNote(t, 0.75f, 1.25f);
    placeNote(t, 1.25f, 2.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "q. e~ e q.");
    EXPECT_EQ(beamsOf(t, 1), (std::vector<int32_t>{kBeamNone, kBeamNone}));
}

TEST_F(BarNotation, RestsCloseABarBeforeTheVoicesNextNote) {
    const int32_t t = trackOfBars(2);
    placeNote(t, 0.0f, 0.5f);
    // The silence runs from 0.5 to 2.5 s and is split at the bar line: 24 ticks in bar 0, as a
    // quarter and a half rest, and 8 ticks in bar 1. That makes the three rests counted below.
    placeNote(t, 2.5f, 3.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "q qr hr | qr q");
    // The closing rest is stored with the next note, before its own rest.
    const NoteRecord& next = note(t, 1);
    ASSERT_EQ(next.notationExtraCount, 3);
    EXPECT_EQ(next.notation->extras[0].bar, 0);
    EXPECT_EQ(next.notation->extras[2].bar, 1);
}

TEST_F(BarNotation, AClosingRestLeadsToTheNextNoteThatIsNotated) {
    const int32_t t = trackOfBars(2);
    addNamedLayer(t, 5, u"Muted");
    gTracks[t].layers[1].flags |= kLayerFlagOff;
    placeNote(t, 0.0f, 0.5f);
    const uint32_t muted = appendNoteWithBody(t, 1.0f, 1.5f);
    // Puts the note in the layer of type 5, which was switched off above. It lies between the two
    // sounding notes, so it would receive the closing rest if rests simply went to the next record
    // in the list.
    note(t, muted).body->layerTypeSlots[0].type = 5;
    placeNote(t, 2.5f, 3.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "q qr hr | qr q");
    EXPECT_EQ(note(t, muted).notationExtraCount, 0);
    EXPECT_TRUE(getNotationBuilder()->failedBars().empty());
}

TEST_F(BarNotation, EachStaffGetsBarRestsThroughSilentBars) {
    const int32_t t = trackOfBars(3);
    gTracks[t].noteListCount = 2;
    placeNote(t, 4.0f, 6.0f, 0, 0);
    placeNote(t, 4.0f, 6.0f, 1, 0);
    NotationBuilder& builder = *getNotationBuilder();
    // Only rebuilt so far: the bars hold placeholder bar rests, not yet the notes. The loop checks
    // this state before notateAll replaces it.
    ASSERT_EQ(builder.rebuildBars(), 3);
    for (int32_t b = 0; b < 3; ++b) {
        // Every rebuilt bar holds one bar rest per staff, referring to its note.
        const NotationBar& bar = *builder.bar(b);
        ASSERT_EQ(bar.entries().size(), 2u) << b;
        for (int32_t staff = 0; staff < 2; ++staff) {
            const auto* rest = dynamic_cast<const IRest*>(bar.firstEntry(staff, 0));
            ASSERT_NE(rest, nullptr);
            EXPECT_TRUE(rest->barRest());
            // The notes were placed staff by staff, so the note on staff 0 has index 0 and the one
            // on staff 1 has index 1. Hence the staff number doubles as the expected note index.
            EXPECT_EQ(rest->referenceNote(), staff);
            EXPECT_EQ(rest->span().length, 32u);
            EXPECT_EQ(rest->values().count(), 1);
        }
    }
    notateAll();
    for (int32_t staff = 0; staff < 2; ++staff) {
        EXPECT_EQ(storedText(t, staff), "wr | wr | w") << staff;
        const NoteRecord& n = note(t, static_cast<uint32_t>(staff));
        ASSERT_EQ(n.notationExtraCount, 1);   // one bar rest of two bars
        // In a stored bar rest the beam field holds the number of bars it spans. Bars 0 and 1
        // share one record of 2, which storedText spells out as two separate bar rests.
        EXPECT_EQ(n.notation->extras[0].beam, 2);
    }
}

TEST_F(BarNotation, AChordHeadCarriesTheNotationOfItsMembers) {
    const int32_t t = trackOfBars(1);
    const uint32_t head = placeNote(t, 0.0f, 1.0f);
    const uint32_t member = placeNote(t, 0.0f, 1.0f);
    const uint32_t other = placeNote(t, 0.0f, 0.5f, 0, 1);   // voice 1, names the head as older files do
    placeNote(t, 1.0f, 2.0f);
    const uint32_t late = placeNote(t, 1.0f, 2.0f, 0, 1);
    // The link to a chord head is the head's note index, kept as a float in notationValue; the
    // head names itself. What makes a note a member is kChordMemberRestCount in its rest count,
    // which is why the note called other is no member despite its link.
    note(t, head).notationValue = static_cast<float>(head);
    note(t, member).notationValue = static_cast<float>(head);
    note(t, member).notationExtraCount = kChordMemberRestCount;
    note(t, other).notationValue = static_cast<float>(head);
    note(t, late).notationValue = static_cast<float>(head);
    note(t, late).notationExtraCount = kChordMemberRestCount;
    notateAll();
    EXPECT_EQ(storedText(t), "h h");
    ASSERT_EQ(note(t, member).notationItemCount, 1);
    EXPECT_EQ(note(t, member).notation->items[0].code, kCodeHalf);
    // Each member owns a separate copy of the head's values, so changing or releasing the notation
    // of one note must not reach the other.
    EXPECT_NE(note(t, member).notation, note(t, head).notation);
    // A note that only names the head keeps its own values.
    EXPECT_EQ(storedText(t, 0, 1), "q");
    // A member after the first note past the head's end gets nothing.
    EXPECT_EQ(note(t, late).notationItemCount, 0);
}

TEST_F(BarNotation, RenotatingToTheEndCutsBarRestsThatBeganEarlier) {
    const int32_t t = trackOfBars(4);
    placeNote(t, 0.0f, 2.0f);
    const uint32_t late = placeNote(t, 6.0f, 8.0f);
    notateAll();
    EXPECT_EQ(storedText(t), "w | wr | wr | w");
    ASSERT_EQ(note(t, late).notationExtraCount, 1);
    EXPECT_EQ(note(t, late).notation->extras[0].beam, 2);
    // The late note moves into bar 2: bars 2 and 3 are notated again.
    note(t, late).sortedStart = 4.0f;
    note(t, late).sortedEnd = 6.0f;
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    notateBarOfTree(2, *tree);
    notateBarOfTree(3, *tree);
    getNotationBuilder()->renotateFrom(BarRange{2, 3}, true);
    // Bar 1 keeps its rest, now one bar long. Bar 3 reads empty because no later note exists to
    // carry a rest for it.
    EXPECT_EQ(storedText(t), "w | wr | w | ");
    ASSERT_EQ(note(t, late).notationExtraCount, 1);
    EXPECT_EQ(note(t, late).notation->extras[0].bar, 1);
    EXPECT_EQ(note(t, late).notation->extras[0].beam, 1);
}

TEST_F(BarNotation, DroppingStoredNotationKeepsBarsOutsideTheRange) {
    // One stored bar rest per case, starting at restBar and lasting restBars bars, from which a
    // range is cut. With toEnd the cut runs on past the range to the last bar.
    struct Case {
        int32_t restBar;
        int32_t restBars;
        BarRange range;
        bool toEnd;
        std::vector<std::pair<int32_t, int32_t>> kept;   // (bar, bars) of the bar rests left
    };
    // In the second case the rest covers bars 1 to 4; cutting bar 2 leaves bar 1 alone and a new
    // rest of two bars from bar 3. In the last case 9 bars from bar 1 are first clipped to bars 1
    // to 5, and cutting 2 and 3 leaves bar 1 and bars 4 to 5.
    const Case kCases[] = {
        {1, 2, {2, 2}, true, {{1, 1}}},
        {1, 4, {2, 2}, false, {{1, 1}, {3, 2}}},
        {1, 2, {0, 5}, false, {}},
        {3, 2, {0, 1}, false, {{3, 2}}},
        {1, 9, {2, 3}, false, {{1, 1}, {4, 2}}},   // clipped at the last bar
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.restBar) + "+" + std::to_string(c.restBars));
        restart();
        const int32_t t = trackOfBars(6);
        const uint32_t i = placeNote(t, 10.0f, 12.0f);
        NoteValue rest{};
        rest.code = kCodeWhole;
        rest.bar = c.restBar;
        rest.beam = c.restBars;
        NoteValue value{};
        value.code = kCodeWhole;
        value.bar = 5;
        ASSERT_EQ(insertStoredRests(note(t, i), 0, &rest, 1), 1);
        ASSERT_EQ(insertStoredValues(note(t, i), 0, &value, 1), 1);
        dropStoredNotation(*getNotationBuilder(), 0, 0, c.range, c.toEnd);
        const NoteRecord& n = note(t, i);
        std::vector<std::pair<int32_t, int32_t>> kept;
        for (int32_t r = 0; r < n.notationExtraCount; ++r) {
            kept.emplace_back(n.notation->extras[r].bar, n.notation->extras[r].beam);
        }
        EXPECT_EQ(kept, c.kept);
        // The value sits in bar 5, the last one, so it survives only when the range stops earlier
        // and the cut does not run to the end.
        const bool valueKept = c.range.last < 5 && !c.toEnd;
        EXPECT_EQ(n.notationItemCount, valueKept ? 1 : 0);
    }
}

TEST_F(BarNotation, ANoteTiedOverSeventyBarsKeepsWhatItsListHolds) {
    const int32_t t = trackOfBars(72);
    // From 1 s to 141 s the note needs 71 values: a half in bar 0, a whole in each of bars 1 to 69
    // and a half in bar 70. The list holds fewer, so the values at the end are lost.
    placeNote(t, 1.0f, 141.0f);
    notateAll();
    const NoteRecord& n = note(t, 0);
    EXPECT_EQ(n.notationItemCount, kMaxNoteValues);
    // Starts at 1 because value 0 is the half note of bar 0. Value v lying in bar v shows that the
    // front of the chain was kept without gaps.
    for (int32_t v = 1; v < n.notationItemCount; ++v) {
        EXPECT_EQ(n.notation->items[v].code, kCodeWhole);
        EXPECT_EQ(n.notation->items[v].bar, v);
    }
    // The note lost values: its bar is done again by the next renotation.
    const std::vector<uint32_t>& failed = getNotationBuilder()->failedBars();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], 0u);
}

TEST_F(BarNotation, NotesWithUndefinedTimesArePassedOver) {
    const int32_t t = trackOfBars(1);
    placeNote(t, 0.0f, 1.0f);
    placeNote(t, std::numeric_limits<float>::quiet_NaN(), 1.5f);
    placeNote(t, 1.0f, std::numeric_limits<float>::infinity());
    placeNote(t, 1.0f, 2.0f);
    notateAll();
    // The two good notes meet at 1.0 s as if the records between them did not exist: no rest, no
    // tie and no shortened value.
    EXPECT_EQ(storedText(t), "h h");
    EXPECT_EQ(note(t, 1).notationItemCount, 0);
    EXPECT_EQ(note(t, 2).notationItemCount, 0);
}

TEST_F(BarNotation, SignaturesOfAFileAreReadSafely) {
    struct Case {
        uint16_t numerator;
        uint16_t denominator;
        const char* text;
    };
    const Case kCases[] = {
        {0, 0, "w"},         // reads as 4/4
        {4, 0, "w"},
        {5, 4, "w~ q"},      // five simple beats: a whole note tied to a quarter
        {7, 8, "h.."},
        {40, 4, ""},         // no notation
        {4, 64, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        restart();
        freeNotationBuilder();
        const int32_t t = trackOfBars(1, c.numerator, c.denominator);
        // The bar stays 2 s long whatever the signature says, so the note always fills it and the
        // text shows the bar's whole length: 28 ticks in 7/8 read as a double-dotted half.
        placeNote(t, 0.0f, 2.0f);
        NotationBuilder& builder = *getNotationBuilder();
        EXPECT_EQ(builder.rebuildBars(), 1);
        auto tree = MetricTree::create(TimeSignature{c.numerator, c.denominator}, kNotationFinestValue);
        notateBarOfTree(0, *tree);
        builder.renotateFrom(BarRange{0, 0}, true);
        EXPECT_EQ(storedText(t), c.text);
    }
}

TEST_F(BarNotation, RenotationClampsItsRangeToTheHeldBars) {
    const int32_t t = trackOfBars(3);
    placeNote(t, 0.0f, 2.0f);
    NotationBuilder& builder = *getNotationBuilder();
    builder.rebuildBars();
    builder.renotateFrom(BarRange{10, 12}, true);   // past the bars: nothing
    EXPECT_EQ(note(t, 0).notationItemCount, 0);
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    notateBarOfTree(0, *tree);
    notateBarOfTree(7, *tree);   // no such bar
    EXPECT_EQ(builder.barCount(), 3);
    // Both ends lie outside and are pulled in to bars 0 to 2. Bar 0 was notated above, so the
    // note's own value is stored along with the two bar rests.
    builder.renotateFrom(BarRange{-5, 99}, false);
    // Bars 1 and 2 were only rebuilt: their bar rests refer to the voice's note.
    EXPECT_EQ(storedText(t), "w | wr | wr");
}

TEST_F(BarNotation, RebuildingBarsOnTheWaveDataThreadDuringARenotation) {
    const int32_t t = trackOfBars(40);
    for (int32_t k = 0; k < 160; ++k) {
        // Every half second has an eighth and then an eighth of silence, four pairs to a bar, so
        // 160 notes fill the 40 bars.
        placeNote(t, k * 0.5f, k * 0.5f + 0.25f);
    }
    notateAll();
    std::atomic<bool> done{false};
    std::thread waveData([&] {
        while (!done) {
            gDocumentNotationHooks.rebuildBars();
        }
    });
    for (int32_t round = 0; round < 20; ++round) {
        NotationBuilder* builder = nullptr;
        {
            // Held from the rebuild to the end of the renotation. A rebuild in between would put
            // bar rests back in place of bars already notated, and those rests would then be
            // stored.
            TrackDataLock lock;
            builder = getNotationBuilder();
            auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
            builder->rebuildBars();
            for (int32_t b = 0; b < 40; ++b) {
                notateBarOfTree(b, *tree);
            }
            builder->renotateFrom(BarRange{0, 39}, true);
        }
    }
    // Has to come before the join, as the other thread loops until it sees the flag. The text is
    // read only after the join, when nothing rebuilds the bars any more.
    done = true;
    waveData.join();
    // The first 29 characters are the whole of bar 0 and the start of bar 1, enough to show a mix
    // of old and new bars at the front.
    EXPECT_EQ(storedText(t).substr(0, 29), "e er e er e er e er | e er e ");
}

}  // namespace
