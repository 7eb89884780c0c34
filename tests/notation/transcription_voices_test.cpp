// Chords, voice costs, pattern choice, staff and voice assignment, and the
// greedy voice slots (4/4 at 120 beats per minute, 2 s bars).
#include "transcription_fixture.h"

namespace {

using TranscriptionVoices = TranscriptionTest;

// Turns a collection into plain pitch lists, highest first within a chord and from the highest
// chord down, so that the expected values do not depend on the order in which the chords were
// made.
std::vector<std::vector<int32_t>> pitchesOf(const ChordCollection& chords) {
    std::vector<std::vector<int32_t>> out;
    for (const Chord* chord : chords.items()) {
        std::vector<int32_t> pitches;
        for (uint32_t m : chord->members) {
            pitches.push_back(transcriptionPitch(noteOf(static_cast<int32_t>(m))));
        }
        std::sort(pitches.rbegin(), pitches.rend());
        out.push_back(pitches);
    }
    std::sort(out.rbegin(), out.rend());
    return out;
}

TEST_F(TranscriptionVoices, ChordsSplitIntoPairsWithinAnOctave) {
    struct Case {
        std::vector<float> pitches;
        std::vector<std::vector<int32_t>> chords;
    };
    // Pairs are taken from the top. 72 lies 17 above 55, more than an octave, and stays alone; 55
    // and 52 pair up, and 48 is left over because a chord holds at most two notes here. In the
    // same way 64 and 62 leave 60.
    const Case kCases[] = {
        {{48, 52, 55, 72}, {{72}, {55, 52}, {48}}},
        {{60, 62, 64}, {{64, 62}, {60}}},
    };
    for (const Case& c : kCases) {
        restart();
        const int32_t t = trackOfBars(1);
        for (float p : c.pitches) {
            const uint32_t i = pitched(t, 0.0f, 1.0f, p);
            note(t, i).notationValue = 0.0f;   // linked to the first note
        }
        NoteOrder order;
        for (uint32_t i = 0; i < c.pitches.size(); ++i) {
            order.add(static_cast<int32_t>(i));
        }
        order.sort();
        TranscriptionRun run;
        run.resize(currentNoteCount());
        TranscriptionSettings settings;
        settings.splitMode = 2;
        ChordCollection chords;
        prepareChordNotes(run, order, 0, order.size(), settings, chords);
        EXPECT_EQ(pitchesOf(chords), c.chords);
        // Each chord's lowest index heads it; the others are members.
        for (const Chord* chord : chords.items()) {
            const int32_t head = chordHeadIndex(*chord);
            EXPECT_EQ(noteOf(head).notationExtraCount, 0);
            for (uint32_t m : chord->members) {
                EXPECT_EQ(chordHeadOf(noteOf(static_cast<int32_t>(m))), head);
                if (static_cast<int32_t>(m) != head) {
                    EXPECT_EQ(noteOf(static_cast<int32_t>(m)).notationExtraCount, kChordMemberRestCount);
                }
            }
        }
    }
}

TEST_F(TranscriptionVoices, LinksOnlyJoinWhileNotesOverlapAndTheStaffSwitchAllows) {
    const int32_t t = trackOfBars(1);
    pitched(t, 0.0f, 1.0f, 60.0f);
    pitched(t, 0.0f, 1.0f, 64.0f);
    pitched(t, 1.0f, 1.5f, 67.0f);   // linked, but after the head ended
    note(t, 1).notationValue = 0.0f;
    note(t, 2).notationValue = 0.0f;
    NoteOrder order;
    ChordCollection chords;
    chordsOf({0, 1, 2}, chords, order);
    // The third note starts at 1.0 s, just when the head ends. Touching is not overlapping, so its
    // link is ignored and it becomes a chord of its own.
    EXPECT_EQ(pitchesOf(chords), (std::vector<std::vector<int32_t>>{{67}, {64, 60}}));
    restart();
    const int32_t u = trackOfBars(1);
    pitched(u, 0.0f, 1.0f, 60.0f);
    pitched(u, 0.0f, 1.0f, 64.0f);
    note(u, 1).notationValue = 0.0f;
    gTracks[u].noteLists[0].listTag = 1;   // staff 0 links no chords
    NoteOrder order2;
    ChordCollection chords2;
    chordsOf({0, 1}, chords2, order2);
    EXPECT_EQ(chords2.size(), 2u);
}

TEST_F(TranscriptionVoices, CostsOfContinuingAVoice) {
    const int32_t t = trackOfBars(6);
    gTracks[t].framePeriod = 0.0;   // times compare exactly
    const uint32_t far = pitched(t, 0.0f, 1.0f, 60.0f);
    // A beat is 0.5 s. This note ends at 7.5 s, one beat before the chord at 8.0 s, and the one at
    // 9.0 s starts one beat after the chord's end at 8.5 s, so both gaps sit exactly on the limit.
    const uint32_t before = pitched(t, 7.0f, 7.5f, 62.0f);
    const uint32_t chordNote = pitched(t, 8.0f, 8.5f, 64.0f);
    const uint32_t after = pitched(t, 9.0f, 9.5f, 64.0f);
    note(t, far).setMarks[kVoiceMark] = 4;
    note(t, before).setMarks[kVoiceMark] = 0;
    note(t, after).setMarks[kVoiceMark] = 0;
    NoteOrder byStart;
    NoteOrder byEnd(true);
    for (uint32_t i : {far, before, chordNote, after}) {
        byStart.add(static_cast<int32_t>(i));
        byEnd.add(static_cast<int32_t>(i));
    }
    byStart.sort();
    byEnd.sort();
    ChordCollection chords;
    Chord* chord = chords.make();
    addToOrderedNoteSet(*chord, chordNote);
    const TranscriptionSettings settings;
    // The note of voice 0 ends 0.5 s (a beat) before: not near going back;
    // the one after starts a beat after the end: near going forward.
    EXPECT_EQ(voiceCostBefore(*chord, 0, 2.0f, byEnd, settings, false), kCostImpossible);
    EXPECT_FLOAT_EQ(voiceCostAfter(*chord, 0, 2.0f, byStart, settings, false, false), 0.0f);
    // One possible side is enough: the cost before is impossible, yet the combined cost is that of
    // the side after.
    EXPECT_FLOAT_EQ(combinedVoiceCost(*chord, 0, 2.0f, byStart, byEnd, settings, false), 0.0f);
    // A lower-staff note 7 s before is never found (the search stops at 5 s).
    EXPECT_EQ(voiceCostBefore(*chord, 255, 2.0f, byEnd, settings, false), kCostImpossible);
    // The gap is now 8.0 - 7.9 = 0.1 s, well under a beat. The end is the sort key of byEnd, so
    // that order has to be sorted again before the next search. Asked for 255, the search accepts
    // this note of voice 5.
    note(t, far).sortedEnd = 7.9f;
    note(t, far).setMarks[kVoiceMark] = 5;
    byEnd.sort();
    EXPECT_EQ(voiceCostBefore(*chord, 255, 2.0f, byEnd, settings, false), 0.0f);
    // The gap costs of single notes: the same equality rule.
    EXPECT_EQ(gapCostAfter(static_cast<int32_t>(before), *chord, 2.0f), kCostImpossible);
    EXPECT_FLOAT_EQ(gapCostBefore(*chord, static_cast<int32_t>(after), 2.0f), 0.0f);
    Chord* next = chords.make();
    addToOrderedNoteSet(*next, after);
    EXPECT_FALSE(chordsContinue(*chord, *next, 2.0f));   // a beat apart
    EXPECT_TRUE(chordsContinue(*chord, *next, 4.0f));    // half a beat of a longer bar
    // Half an octave costs (6 / 12) squared = 0.25, but two octaves cost 2 and not 4, so the cost
    // is not a plain square for wide leaps.
    EXPECT_FLOAT_EQ(octaveCost(6.0f), 0.25f);
    EXPECT_FLOAT_EQ(octaveCost(24.0f), 2.0f);
}

TEST_F(TranscriptionVoices, AChordWiderThanAHandNeedsSplitting) {
    struct Case {
        int32_t instrument;
        int32_t splitMode;
        bool split;
    };
    // The chord spans 62 - 48 = 14 semitones, more than an octave. That calls for a split with
    // instrument 0 and split mode 0, while instrument 47, or split mode 1 or 3, keeps the chord
    // whole.
    const Case kCases[] = {{0, 0, true}, {47, 0, false}, {0, 1, false}, {0, 3, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.instrument << " " << c.splitMode);
        restart();
        const int32_t t = trackOfBars(1);
        pitched(t, 0.0f, 1.0f, 48.0f);
        pitched(t, 0.0f, 1.0f, 62.0f);
        note(t, 1).notationValue = 0.0f;
        NoteOrder order;
        ChordCollection chords;
        chordsOf({0, 1}, chords, order);
        ASSERT_EQ(chords.size(), 1u);
        TranscriptionSettings settings;
        settings.instrument = c.instrument;
        settings.splitMode = c.splitMode;
        EXPECT_EQ(needsSplit(chords, *chords.items().begin(), 2.0f, 62, 48, settings, false), c.split);
    }
}

// ---------------------------------------------------------------------------
// Pattern choice
// ---------------------------------------------------------------------------

class PatternChoice : public TranscriptionTest {
protected:
    // A window of chords of one note each, highest first; voices fixed where not 255.
    ChordWindow window(const std::vector<float>& pitches, const std::vector<uint8_t>& voices = {}) {
        // All notes sound from 0 to 1 s, so the chords need their voices at the same moment.
        // Chords past the end of voices keep the mark that pitched gave them.
        const int32_t t = trackOfBars(1);
        ChordWindow out;
        for (size_t k = 0; k < pitches.size(); ++k) {
            const uint32_t i = pitched(t, 0.0f, 1.0f, pitches[k]);
            if (k < voices.size()) {
                note(t, i).setMarks[kVoiceMark] = voices[k];
            }
            // The window holds bare pointers, so the chords are made in the fixture's collection,
            // which lives as long as the test.
            Chord* chord = chords_.make();
            addToOrderedNoteSet(*chord, i);
            out.push_back(chord);
        }
        return out;
    }
    std::vector<int32_t> choose(const ChordWindow& w, int32_t* family, TranscriptionSettings settings = {},
                                bool preferSplit = false) {
        // Both orders stay empty in these tests, so there are no neighbours before or after to
        // weigh: the result rests on the window, its fixed voices and the arguments. family goes
        // in as the table to start from and comes back as the one used.
        return choosePattern(w, 2.0f, byStart_, byEnd_, family, settings, 0, preferSplit);
    }

    ChordCollection chords_;
    NoteOrder byStart_;
    NoteOrder byEnd_{true};
};

TEST_F(PatternChoice, TablesAndFixedVoices) {
    struct Case {
        const char* name;
        std::vector<float> pitches;
        std::vector<uint8_t> voices;
        int32_t family;
        bool preferSplit;
        // One voice per chord, from the top down; 0 to 3 belong to the upper staff and 4 to 7 to
        // the lower one. Empty when no pattern fits the fixed voices.
        std::vector<int32_t> pattern;
        int32_t familyAfter;
    };
    // With voice 2 fixed on the top chord the plain table of one staff has no match, so the
    // alternative one gives (2 0 1). For a single chord that second search is not made and the
    // answer is empty.
    const Case kCases[] = {
        {"one staff, three chords", {72, 67, 60}, {}, kSlotFamilyOneStaff, false, {0, 2, 1}, kSlotFamilyOneStaff},
        {"two staves prefer the split", {72, 65}, {}, kSlotFamilyTwoStaves, true, {0, 4}, kSlotFamilyTwoStaves},
        {"two staves without preference", {72, 65}, {}, kSlotFamilyTwoStaves, false, {0, 1}, kSlotFamilyTwoStaves},
        {"a fixed voice 2 needs the crossing table", {72, 67, 60}, {2}, kSlotFamilyOneStaff, false, {2, 0, 1},
         kSlotFamilyOneStaffAlternative},
        {"a single chord searches no crossing table", {72}, {2}, kSlotFamilyTwoStaves, false, {}, -1},
        {"(0 2 1 5) only with 0 and 5 fixed", {72, 67, 62, 60}, {0, 2, 1, 5}, kSlotFamilyTwoStaves, false,
         {0, 2, 1, 5}, kSlotFamilyTwoStaves},
        {"(0 2 1 5) is refused without the top fixed", {72, 67, 62, 60}, {255, 2, 1, 5}, kSlotFamilyTwoStaves,
         false, {}, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const ChordWindow w = window(c.pitches, c.voices);
        int32_t family = c.family;
        EXPECT_EQ(choose(w, &family, {}, c.preferSplit), c.pattern);
        if (c.familyAfter >= 0) {
            EXPECT_EQ(family, c.familyAfter);
        }
    }
}

TEST_F(PatternChoice, TheMiddleOfAnOddWindowGoesWithTheNearerChords) {
    struct Case {
        std::vector<float> pitches;
        std::vector<int32_t> pattern;
    };
    // P: top to middle, Q: middle to bottom.
    const Case kCases[] = {{{72, 70, 60}, {0, 1, 4}}, {{72, 62, 60}, {0, 4, 5}}};
    for (const Case& c : kCases) {
        restart();
        const ChordWindow w = window(c.pitches);
        int32_t family = kSlotFamilyTwoStaves;
        // 72 to 70 is 2 and 70 to 60 is 10, so the middle chord joins the top one as voice 1. With
        // 62 in the middle the distances are 10 and 2, and it becomes voice 4 above the bottom
        // chord's 5.
        EXPECT_EQ(choose(w, &family), c.pattern);
    }
}

TEST_F(PatternChoice, LoneBottomVoicesMoveToTheTopAndAssignedChordsArePruned) {
    const ChordWindow w = window({72, 60});
    // Voice 1 without a 0, and 5 without a 4, would be the second voice of a staff that has no
    // first, so each becomes the first voice of its staff.
    std::vector<int32_t> voices{1, 5};
    fixLoneVoices(w, voices);
    EXPECT_EQ(voices, (std::vector<int32_t>{0, 4}));
    restart();
    const ChordWindow fixed = window({72, 67, 60}, {1, 255, 255});
    // 4 and 5 both occur, so neither is alone, and 1 stays because it is fixed in the mark of
    // chord 0 and not just chosen.
    std::vector<int32_t> kept{1, 4, 5};
    fixLoneVoices(fixed, kept);
    EXPECT_EQ(kept, (std::vector<int32_t>{1, 4, 5}));   // chord 0 had voice 1
    restart();
    // The result is false as long as chords without a voice are left to place. The copy in
    // original keeps the full window of four while pruned shrinks.
    ChordWindow pruned = window({72, 67, 60, 55}, {3, 255, 0, 255});
    ChordWindow original;
    EXPECT_FALSE(pruneAssignedChords(pruned, false, TranscriptionSettings{}, &original));
    EXPECT_EQ(original.size(), 4u);
    EXPECT_EQ(pruned.size(), 3u);   // voice 3 does not fit a window of three
    restart();
    ChordWindow all = window({72, 60}, {0, 1});
    EXPECT_TRUE(pruneAssignedChords(all, false, TranscriptionSettings{}, nullptr));
}

// ---------------------------------------------------------------------------
// Staff and voice assignment
// ---------------------------------------------------------------------------

// Runs the assignment passes as the transcription does.
void assignAll(TranscriptionSettings settings) {
    // The steps build on each other: the chords come from the collected notes, the staff count
    // from how many chords sound at once, and the voices from both. settings is a copy because
    // decideStaffCount writes the resolved staffMode into it, which assignVoices is then given.
    NoteOrder order;
    collectNotesInBars(order);
    TranscriptionRun run;
    run.resize(currentNoteCount());
    ChordCollection chords;
    prepareChordNotes(run, order, 0, order.size(), settings, chords);
    decideStaffCount(mostChordsAtOnce(chords), settings);
    assignVoices(0, order, 0, order.size(), chords, settings, 1);
}

TEST_F(TranscriptionVoices, MelodyAboveAndBassBelowTakeTheirStaves) {
    struct Case {
        const char* name;
        float pitch;
        uint8_t staff;
        uint8_t staves;
    };
    // The bass cases expect two staves although one line is played: staff 0 gets none of the
    // notes, and they take voice 0 of staff 1. Each line alternates between two pitches a semitone
    // apart, such as 51 and 52.
    const Case kCases[] = {{"melody at 70", 70, 0, 1}, {"melody at 76", 76, 0, 1}, {"bass at 51", 51, 1, 2},
                           {"bass at 43", 43, 1, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const int32_t t = trackOfBars(2);
        for (int32_t k = 0; k < 6; ++k) {
            pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 1), c.pitch + static_cast<float>(k % 2));
        }
        assignAll(TranscriptionSettings{});
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(note(t, i).setMarks[kStaffMark], c.staff) << i;
            EXPECT_EQ(note(t, i).setMarks[kVoiceMark], 0) << i;
        }
        EXPECT_EQ(gTracks[t].noteListCount, c.staves);
    }
}

TEST_F(TranscriptionVoices, EveryVoiceModePlacesEveryNote) {
    for (int32_t voiceMode = 0; voiceMode < 3; ++voiceMode) {
        SCOPED_TRACE(voiceMode);
        restart();
        const int32_t t = trackOfBars(2);
        for (int32_t k = 0; k < 8; ++k) {
            pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 1), 74.0f + static_cast<float>(k % 3));
            if (k % 2 == 0) {
                pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 2), 60.0f - static_cast<float>(k));
            }
        }
        TranscriptionSettings settings;
        settings.voiceMode = voiceMode;
        assignAll(settings);
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            EXPECT_LT(note(t, i).setMarks[kVoiceMark], kVoicesPerStaff) << i;
            EXPECT_LT(note(t, i).setMarks[kStaffMark], kMaxStaves) << i;
        }
        // The upper line keeps one voice.
        const uint8_t top = note(t, 0).setMarks[kVoiceMark];
        for (int32_t k = 0; k < 8; ++k) {
            // Low notes are mixed into the list, so k is not the index of the melody note. It is
            // looked up by start and pitch, as a low note can share its start.
            const NoteRecord& n = note(t, static_cast<uint32_t>(noteNear(t, 0.5f * static_cast<float>(k), 74.0f + static_cast<float>(k % 3))));
            EXPECT_EQ(n.setMarks[kVoiceMark], top) << k;
            EXPECT_EQ(n.setMarks[kStaffMark], 0) << k;
        }
    }
}

TEST_F(TranscriptionVoices, ALineStopsAtAJumpOfMoreThanAFifth) {
    struct Case {
        float last;
        uint8_t voice;
    };
    // After a window of two chords the lower line goes on; a jump of more
    // than 7 above its highest note ends it (then placed by pitch, voice 0).
    const Case kCases[] = {{69.0f, 1}, {70.0f, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.last);
        restart();
        const int32_t t = trackOfBars(1);
        pitched(t, 0.0f, 0.5f, 72.0f);
        pitched(t, 0.0f, 0.5f, 60.0f);
        pitched(t, 0.5f, 1.0f, 61.0f);
        pitched(t, 1.0f, 1.5f, 62.0f);
        const uint32_t last = pitched(t, 1.5f, 2.0f, c.last);
        TranscriptionSettings settings;
        settings.patternMode = 1;
        settings.staffMode = 3;   // one staff: the window is (0 1)
        assignAll(settings);
        // The window at 0 s gives the 60 voice 1, and the single notes 61 and 62 carry it on
        // though nothing sounds above them. From 62 up to 69 is 7 and the line still goes on; 70
        // is 8 away and breaks it.
        EXPECT_EQ(note(t, 1).setMarks[kVoiceMark], 1);
        EXPECT_EQ(note(t, 2).setMarks[kVoiceMark], 1);
        EXPECT_EQ(note(t, 3).setMarks[kVoiceMark], 1);
        EXPECT_EQ(note(t, last).setMarks[kVoiceMark], c.voice);
    }
}

TEST_F(TranscriptionVoices, MoreThanFourChordsAtOnceOnOneStaffAreCleared) {
    const int32_t t = trackOfBars(1);
    for (float p : {60.0f, 64.0f, 67.0f, 71.0f, 74.0f}) {
        pitched(t, 0.0f, 1.0f, p);
    }
    TranscriptionSettings settings;
    settings.staffMode = 3;
    assignAll(settings);
    // One staff has four voices. With five chords at once none of them is given one: all five are
    // cleared, not just the fifth.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(note(t, i).setMarks[kVoiceMark], kVoiceCleared) << i;
    }
}

TEST_F(TranscriptionVoices, TwoVoicesOfOneStaffAndAThirdBelow) {
    const int32_t t = trackOfBars(1);
    // A held lower line under a moving upper one, and a bass.
    for (int32_t k = 0; k < 4; ++k) {
        pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 1), 72.0f + static_cast<float>(k));
    }
    pitched(t, 0.0f, 2.0f, 65.0f);
    pitched(t, 0.0f, 2.0f, 40.0f);
    assignAll(TranscriptionSettings{});
    EXPECT_EQ(gTracks[t].noteListCount, 2);
    const NoteRecord& held = note(t, static_cast<uint32_t>(noteNear(t, 0.0f, 65.0f)));
    const NoteRecord& bass = note(t, static_cast<uint32_t>(noteNear(t, 0.0f, 40.0f)));
    EXPECT_EQ(bass.setMarks[kStaffMark], 1);
    for (int32_t k = 0; k < 4; ++k) {
        const NoteRecord& top = note(t, static_cast<uint32_t>(noteNear(t, 0.5f * static_cast<float>(k), 72.0f + static_cast<float>(k))));
        EXPECT_EQ(top.setMarks[kStaffMark], 0) << k;
        EXPECT_EQ(top.setMarks[kVoiceMark], 0) << k;
    }
    // The held note may take any place except voice 0 of staff 0, which the moving line occupies:
    // a further voice of the upper staff will do, and so will the lower staff.
    EXPECT_FALSE(held.setMarks[kStaffMark] == 0 && held.setMarks[kVoiceMark] == 0);
}

TEST_F(TranscriptionVoices, FinishingVoicesAndDecidingStaves) {
    const int32_t t = trackOfBars(1);
    // These voices are numbered across both staves. Finishing turns them into a staff and a voice
    // within it: 5 becomes staff 1, voice 5 - 4 = 1. 253 is treated alike and ends as 249.
    const uint8_t kVoices[] = {0, 3, 4, 5, 6, 7, 253};
    NoteOrder order;
    for (uint8_t v : kVoices) {
        const uint32_t i = pitched(t, 0.0f, 1.0f, 60.0f);
        note(t, i).setMarks[kVoiceMark] = v;
        order.add(static_cast<int32_t>(i));
    }
    order.sort();
    finishStaffVoices(order, 0, order.size());
    const uint8_t kStaves[] = {0, 0, 1, 1, 1, 1, 1};
    const uint8_t kAfter[] = {0, 3, 0, 1, 2, 3, 249};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(note(t, i).setMarks[kStaffMark], kStaves[i]) << i;
        EXPECT_EQ(note(t, i).setMarks[kVoiceMark], kAfter[i]) << i;
    }
    EXPECT_EQ(gTracks[t].noteListCount, 2);
    // Notes 0 and 1 are on staff 0 already. With the rest set to voice 1 no voice reaches 4, so
    // the next call brings the count back to one staff.
    for (uint32_t i = 2; i < 7; ++i) {
        note(t, i).setMarks[kVoiceMark] = 1;
    }
    finishStaffVoices(order, 0, order.size());
    EXPECT_EQ(gTracks[t].noteListCount, 1);
    // staffMode 1 with two chords at once: one staff, every note on it.
    note(t, 3).setMarks[kStaffMark] = 1;
    TranscriptionSettings settings;
    settings.staffMode = 1;
    // Mode 1 decides by the number of chords at once: two fit on one staff, three need two. The
    // decision is written back as 3 or 2, so the mode has to be set again before the next call.
    EXPECT_EQ(decideStaffCount(2, settings), 1);
    EXPECT_EQ(settings.staffMode, 3);
    EXPECT_EQ(note(t, 3).setMarks[kStaffMark], 0);
    settings.staffMode = 1;
    EXPECT_EQ(decideStaffCount(3, settings), 2);
    EXPECT_EQ(settings.staffMode, 2);
    settings.staffMode = 0;
    gTracks[t].noteListCount = 1;
    EXPECT_EQ(decideStaffCount(1, settings), 1);
    EXPECT_EQ(gTracks[t].noteListCount, 1);
}

// ---------------------------------------------------------------------------
// Voice slots and stacked chords
// ---------------------------------------------------------------------------

int32_t slotsFor(TranscriptionSettings settings, ChordCollection& chords) {
    NoteOrder order;
    collectNotesInBars(order);
    TranscriptionRun run;
    run.resize(currentNoteCount());
    // The return value is the number of voice slots used: 1 for a plain melody, 2 once a chord is
    // split.
    return assignVoiceSlots(run, order, 0, order.size(), settings, chords);
}

TEST_F(TranscriptionVoices, VoiceSlots) {
    {
        SCOPED_TRACE("a melody of single notes");
        const int32_t t = trackOfBars(1);
        for (int32_t k = 0; k < 4; ++k) {
            pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k) + 0.45f, 60.0f + static_cast<float>(2 * k));
        }
        ChordCollection chords;
        EXPECT_EQ(slotsFor(TranscriptionSettings{}, chords), 1);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(note(t, i).setMarks[kVoiceMark], 0) << i;
        }
    }
    {
        SCOPED_TRACE("a third alone is split");
        restart();
        const int32_t t = trackOfBars(1);
        pitched(t, 0.0f, 1.0f, 60.0f);
        pitched(t, 0.0f, 1.0f, 64.0f);
        note(t, 1).notationValue = 0.0f;
        ChordCollection chords;
        EXPECT_EQ(slotsFor(TranscriptionSettings{}, chords), 2);
        EXPECT_EQ(note(t, 1).setMarks[kVoiceMark], 0);
        EXPECT_EQ(note(t, 0).setMarks[kVoiceMark], 1);
    }
    {
        SCOPED_TRACE("a long low close chord stays whole");
        restart();
        const int32_t t = trackOfBars(1);
        for (float p : {43.0f, 45.0f, 47.0f, 48.0f}) {
            pitched(t, 0.0f, 1.5f, p);
        }
        for (uint32_t i = 1; i < 4; ++i) {
            note(t, i).notationValue = 0.0f;
        }
        ChordCollection chords;
        // The chord spans 48 - 43 = 5 semitones and lasts 1.5 s of a 2 s bar.
        slotsFor(TranscriptionSettings{}, chords);
        for (uint32_t i = 1; i < 4; ++i) {
            EXPECT_EQ(note(t, i).setMarks[kVoiceMark], note(t, 0).setMarks[kVoiceMark]) << i;
        }
    }
}

TEST_F(TranscriptionVoices, StackedChordsMergeIntoOneVoice) {
    const int32_t t = trackOfBars(1);
    for (int32_t k = 0; k < 3; ++k) {
        const float start = 0.5f * static_cast<float>(k);
        pitched(t, start, start + 0.5f, 72.0f);
        pitched(t, start, start + 0.5f, 64.0f);
    }
    NoteOrder order;
    ChordCollection chords;
    chordsOf({0, 1, 2, 3, 4, 5}, chords, order);
    for (Chord* chord : chords.items()) {
        // Puts the 72s in voice 0 and the 64s in voice 1, two voices with equal starts and ends
        // throughout. Each such pair can be written as one chord, and the merged chord takes the
        // upper voice.
        markChord(*chord, chord->meanPitch > 70 ? 0 : 1);
    }
    mergeStackedChords(chords);
    EXPECT_EQ(chords.size(), 3u);
    for (const Chord* chord : chords.items()) {
        EXPECT_EQ(chord->members.size(), 2u);
        EXPECT_EQ(chordHeadVoice(*chord), 0);
    }
    // The mark must change in every note of a merged chord, not just in its head: the 64s had
    // voice 1 before.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(note(t, i).setMarks[kVoiceMark], 0) << i;
    }
}

}  // namespace
