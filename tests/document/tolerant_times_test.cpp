// Tolerant times and the bars of a track: comparisons, bar queries, walks
// past the last bar, the completion test, re-detection and the notation
// builder's per-bar queries.
#include <cstdlib>
#include <stdexcept>
#include <tuple>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Tests comparisons with a tolerance and the functions that read, extend or cut a track's bar
// list, with fake hooks in place of the scripts, the rhythm detector and the notation builder. The
// fakes capture nothing, so those that record their calls write to file-level or static variables,
// which are emptied before use. A typical test lays out bars by their end times, sets a note's
// sort times with placeNote and then queries by time, note or bar index. Many queries take no
// track and work on the current one, so a test adds its track first.
std::vector<std::pair<int32_t, int32_t>> gBarShifts;
std::vector<int32_t> gContinuedFrom;

class TolerantTimes : public GroupsTest {
protected:
    void SetUp() override {
        GroupsTest::SetUp();
        gBarShifts.clear();
        gContinuedFrom.clear();
        // Keeps the starting bar and the delta of each call in call order, so a test can compare
        // the whole sequence.
        gDocumentScriptingHooks.shiftScriptBarNumbers = [](int32_t, int32_t from, int32_t delta) {
            gBarShifts.emplace_back(from, delta);
        };
    }

    // Sets a note's sort-time pair (the times bars and notation read).
    void placeNote(int32_t t, uint32_t i, float start, float end) {
        note(t, i).sortedStart = start;
        note(t, i).sortedEnd = end;
    }
};

TEST_F(TolerantTimes, ComparisonsAllowATenThousandthOfASecond) {
    const TolerantFloat a = TolerantFloat::make(1.0f);
    EXPECT_EQ(a.tolerance, 0.0001f);
    EXPECT_EQ(TolerantFloat{}.value, 0.0f);
    EXPECT_EQ(TolerantFloat{}.tolerance, 0.0001f);
    // The flags are seen from a, which is 1.0: b = 0.999 sets greater, because a exceeds it by
    // more than the tolerance.
    struct Case {
        float b;
        bool equal;
        bool greater;
        bool less;
    };
    const Case kCases[] = {
        {1.0f, true, false, false},
        {1.00005f, true, false, false},
        {0.99995f, true, false, false},
        {1.001f, false, false, true},
        {0.999f, false, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.b);
        EXPECT_EQ(a.equals(c.b), c.equal);
        EXPECT_EQ(a == TolerantFloat::fromFloat(c.b), c.equal);
        EXPECT_EQ(a != TolerantFloat::fromFloat(c.b), !c.equal);
        EXPECT_EQ(a.greaterThan(c.b), c.greater);
        EXPECT_EQ(a.greaterThanValue(c.b), c.greater);
        EXPECT_EQ(a.lessThan(c.b), c.less);
        // One flag is set in each row, so the inclusive comparisons must equal the strict one or
        // equality.
        EXPECT_EQ(a.lessOrEqual(c.b), c.less || c.equal);
        EXPECT_EQ(a.greaterOrEqual(c.b), c.greater || c.equal);
    }
    TolerantFloat b = TolerantFloat::make(3.0f);
    // subtract changes b itself, 3 - 1 = 2, while difference returns its result, 2 - 0.5 = 1.5.
    b.subtract(1.0f);
    EXPECT_EQ(b.value, 2.0f);
    EXPECT_EQ(b.difference(0.5f).value, 1.5f);
    b.assign(7.0f);
    b.clear();
    EXPECT_EQ(b.value, 0.0f);
}

TEST_F(TolerantTimes, SettingABarEndDropsTheLaterBars) {
    const int32_t t = trackWithBars({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Bar 5 ended at 6.0 and now ends at 5.5. Bars 6 to 9 would no longer follow on from it, so
    // the count falls from 10 to 5 + 1 = 6. Its start is the end of bar 4 and stays at 5.0.
    EXPECT_TRUE(setBarEndTime(5, 5.5f, t));
    EXPECT_EQ(gTracks[t].barCount, 6);
    EXPECT_EQ(barEndTime(5, t), 5.5f);
    EXPECT_EQ(barStartTime(5, t), 5.0f);
    // The limit itself is already one past the last usable bar index. A track index that names no
    // track is refused in the same way.
    EXPECT_FALSE(setBarEndTime(kMaxBarsPerTrack, 1.0f, t));
    EXPECT_FALSE(setBarEndTime(0, 1.0f, 700));
    setBarValue(2, 0.25, t);
    EXPECT_EQ(gTracks[t].barValues[2], 0.25);
}

TEST_F(TolerantTimes, TheBarOfATimeTakesTheBarEndingThere) {
    const int32_t t = trackWithBars({2, 4, 6});
    struct Case {
        float time;
        int32_t bar;
    };
    // A time on a bar line belongs to the bar that ends there, and the tolerance widens this:
    // 2.00005 is still bar 0, while 2.001 is bar 1. Times past the last end, such as 50, stay in
    // the last bar.
    const Case kCases[] = {{0.5f, 0}, {2.0f, 0}, {2.00005f, 0}, {2.001f, 1}, {6.0f, 2}, {50.0f, 2}};
    for (const Case& c : kCases) {
        EXPECT_EQ(barIndexOfTime(c.time), c.bar) << c.time;
    }
    appendNote(t, 4.0f, 5.0f);
    placeNote(t, 0, 4.0f, 5.0f);
    // The note starts on the line between bars 1 and 2, so the same rule puts it in bar 1.
    EXPECT_EQ(barIndexOfNote(0), 1);
    // Without bars the answer is 0 too, so a result of 0 does not prove that the track has a bar.
    gTracks[t].barCount = 0;
    EXPECT_EQ(barIndexOfTime(3.0f), 0);
}

TEST_F(TolerantTimes, ABarLineInsideARangeAndTheLastNotesTimes) {
    const int32_t t = trackWithBars({2, 4, 6});
    float time = 0.0f;
    const TolerantFloat range[2] = {TolerantFloat::make(2.0f), TolerantFloat::make(6.0f)};
    EXPECT_TRUE(firstBarLineInRange(range, &time));
    EXPECT_EQ(time, 4.0f);   // 2 and 6 lie on the range's edges
    const TolerantFloat narrow[2] = {TolerantFloat::make(4.5f), TolerantFloat::make(5.5f)};
    EXPECT_FALSE(firstBarLineInRange(narrow, &time));

    EXPECT_FALSE(touchesLastNote(1.0f, 2.0f));   // no notes
    appendNote(t, 1.0f, 3.0f);
    placeNote(t, 0, 1.0f, 3.0f);
    // One matching edge is enough: here the start agrees within the tolerance although the end is
    // far off, and in the next call only the end agrees.
    EXPECT_TRUE(touchesLastNote(1.00005f, 9.0f));
    EXPECT_TRUE(touchesLastNote(0.0f, 3.0f));
    // This span overlaps the note, but neither edge matches, and overlap does not count.
    EXPECT_FALSE(touchesLastNote(1.1f, 3.1f));
}

TEST_F(TolerantTimes, AThirtySecondFollowsTheMeterOfTheBar) {
    struct Case {
        const char* name;
        uint16_t numerator;
        uint16_t denominator;
        float time;
        double want;
    };
    // The bar's length is divided by the thirty-seconds it holds: 4 * 32 / 4 = 32 in 4/4 and 6 *
    // 32 / 8 = 24 in 6/8. A time past the last bar uses the last bar's length, here 5 - 2 = 3 s.
    const Case kCases[] = {
        {"4/4, 2 s bars", 4, 4, 1.0f, 2.0 / 32},
        {"6/8, 2 s bars", 6, 8, 1.0f, 2.0 / 24},
        {"second bar of 3 s", 4, 4, 3.0f, 3.0 / 32},
        {"past the last bar", 4, 4, 30.0f, 3.0 / 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        trackWithBars({2, 5}, c.numerator, c.denominator);
        EXPECT_DOUBLE_EQ(thirtySecondAtTime(c.time), c.want);
    }
    // With no bar there is no length to divide, and the result is 0, so a caller must not divide
    // by it unchecked.
    trackWithBars({});
    EXPECT_EQ(thirtySecondAtTime(1.0f), 0.0);
}

TEST_F(TolerantTimes, ANoteAfterTheLastBarWalksVirtualBars) {
    struct Case {
        const char* name;
        std::vector<float> ends;
        float noteStart;
        int32_t wantBar;
        float wantStart;
        float wantLength;
    };
    // Past the last bar, its length is repeated: after ends 2 and 3 the virtual bars are 3 to 4, 4
    // to 5 and 5 to 6, so a note at 5.5 falls in bar 4. Without bars the step is 2 s, and a note
    // at 5 falls in bar 2, which starts at 4.
    const Case kCases[] = {
        {"no bars: 2 s bars", {}, 5.0f, 2, 4.0f, 2.0f},
        {"one bar of 3 s", {3}, 7.0f, 2, 6.0f, 3.0f},
        {"last bar of 1 s", {2, 3}, 5.5f, 4, 5.0f, 1.0f},
        {"inside the bars", {2, 3, 5}, 4.0f, 2, 3.0f, 2.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = addTrack();
        for (size_t i = 0; i < c.ends.size(); ++i) {
            gTracks[t].barEnds[i] = c.ends[i];
        }
        gTracks[t].barCount = static_cast<int32_t>(c.ends.size());
        appendNote(t, c.noteStart, c.noteStart + 0.1f);
        placeNote(t, 0, c.noteStart, c.noteStart + 0.1f);
        int32_t startBar = 0;
        // No row expects -1, so an output that was left unwritten fails the comparison.
        float startBarStart = -1.0f;
        float startLength = 0.0f;
        // Outputs that are not wanted are passed as null; the index, start and length of the
        // starting bar are read.
        barSpanOfNote(0, &startBarStart, nullptr, &startBar, nullptr, &startLength, nullptr);
        EXPECT_EQ(startBar, c.wantBar);
        EXPECT_FLOAT_EQ(startBarStart, c.wantStart);
        EXPECT_FLOAT_EQ(startLength, c.wantLength);
    }
}

TEST_F(TolerantTimes, RemainderToTheNextMultiple) {
    // A value that is already a multiple gives a whole step, not 0.
    EXPECT_FLOAT_EQ(remainderToNextMultiple(3.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(remainderToNextMultiple(2.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(remainderToNextMultiple(0.25f, 0.5f), 0.25f);
}

TEST_F(TolerantTimes, BarsAreCompleteWhenTheyReachPastTheLastNotes) {
    // The check is one shared object that keeps its last result between calls; the end of the test
    // confirms that the same pointer comes back.
    BarCompletionCheck* check = barCompletionCheck();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->minimumBarCount, -1);
    const int32_t t = trackWithBars({});
    EXPECT_FALSE(check->isComplete(t));   // no bars, even without notes
    EXPECT_EQ(check->lastOpenBarIndex(), -1);
    gTracks[t].barEnds[0] = 4.0f;
    gTracks[t].barCount = 1;
    // The earlier false is still stored, although the new bar without notes would now pass.
    // lastOpenBarIndex goes by this stored flag, so it names bar 0 until isComplete runs again.
    EXPECT_EQ(check->complete, 0);
    EXPECT_EQ(check->lastOpenBarIndex(), 0);
    EXPECT_TRUE(check->isComplete(t));    // bars and no notes
    EXPECT_EQ(check->complete, 1);
    EXPECT_EQ(check->lastOpenBarIndex(), -1);
    appendNote(t, 3.0f, 4.0f);
    // The note ends 0.00005 s after the bar, within the tolerance; at 4.001 below, it sticks out
    // and the bars are incomplete.
    placeNote(t, 0, 3.0f, 4.00005f);
    EXPECT_TRUE(check->isComplete(t));
    placeNote(t, 0, 3.0f, 4.001f);
    EXPECT_FALSE(check->isComplete(t));
    EXPECT_EQ(barCompletionCheck(), check);
}

TEST_F(TolerantTimes, RebarringKeepsTheMovedBarAndDetectsTheRest) {
    const int32_t t = trackWithBars({2, 4, 6, 8});
    appendNote(t, 0.0f, 9.0f);
    placeNote(t, 0, 0.0f, 9.0f);
    // Stands in for the continuation by adding one bar of 2 s after the last, which makes an end
    // of 10 follow the 8.
    gDocumentGroupHooks.continueBarsAtLastLength = [](int32_t from) {
        gContinuedFrom.push_back(from);
        const int32_t c = resolveTrack(-1);
        gTracks[c].barEnds[gTracks[c].barCount] = gTracks[c].barEnds[gTracks[c].barCount - 1] + 2;
        ++gTracks[c].barCount;
    };
    // This flag leaves the bars as they are and tells the scripts nothing.
    EXPECT_EQ(rebarFrom(0, kRebarNothing, nullptr, false), -1);
    EXPECT_EQ(gTracks[t].barCount, 4);
    EXPECT_TRUE(gBarShifts.empty());

    // The last-bar flag overrides the 0 passed in, so work starts at bar 3. The scripts first hear
    // that one bar is gone from 3 on, then that two are there: the kept bar 3 and the added bar 4.
    EXPECT_EQ(rebarFrom(0, kRebarFromLastBar | kRebarContinueLastLength, nullptr, true), -1);
    EXPECT_EQ(barEnds(t), (std::vector<float>{2, 4, 6, 8, 10}));
    EXPECT_EQ(gContinuedFrom, (std::vector<int32_t>{4}));
    EXPECT_EQ(gBarShifts, (std::vector<std::pair<int32_t, int32_t>>{{3, -1}, {3, 2}}));

    gBarShifts.clear();
    int32_t detectedFrom = -1;
    static int32_t* detected = nullptr;
    // Assigned apart from the declaration, because a static initialiser runs once and a repeated
    // run of the test needs the address of its own local.
    detected = &detectedFrom;
    gDocumentGroupHooks.detectRhythm = [](int32_t from, int32_t, int32_t, bool, int32_t) {
        *detected = from;
    };
    // Of five bars, 0 and 1 are kept and detection is asked to start at 2. The scripts see bars 1
    // to 4 leave and bar 1 return, 5 - 4 + 1 = 2; the fake detector adds none.
    EXPECT_EQ(rebarFrom(1, 0, nullptr, false), -1);
    EXPECT_EQ(gTracks[t].barCount, 2);   // the moved bar stays, the rest is re-detected
    EXPECT_EQ(detectedFrom, 2);
    EXPECT_EQ(gBarShifts, (std::vector<std::pair<int32_t, int32_t>>{{1, -4}, {1, 1}}));
    EXPECT_EQ(rebarFrom(9, 0, nullptr, false), -1);   // no such bar
    EXPECT_EQ(gTracks[t].barCount, 2);
}

// A fake builder: bar b holds, for (voice, sub-voice), kNote, kRest or nothing.
constexpr int32_t kNothing = -1;
constexpr int32_t kRest = 0;
constexpr int32_t kNote = 1;
// Indexed by bar, voice and sub-voice, with room for bars 0 to 3. The rows for bars 4 and 9
// therefore count on the index being rejected before the fake is asked.
int32_t gEntries[4][2][2];

TEST_F(TolerantTimes, ABarIsSettledWhenEveryVoiceHasANote) {
    const int32_t t = trackWithBars({1, 2, 3, 4});
    appendNote(t, 0.5f, 1.0f);   // sub-voice 0 of list 0 is in use
    gDocumentNotationHooks.barEntry = [](int32_t bar, int32_t voice, int32_t subVoice, bool notesOnly) {
        const int32_t entry = gEntries[bar][voice][subVoice];
        // When only notes are asked for, a rest counts as nothing there.
        return notesOnly && entry == kRest ? kNothing : entry;
    };
    for (auto& bar : gEntries) {
        for (auto& voice : bar) {
            voice[0] = kNote;
            voice[1] = kNote;
        }
    }
    // Voice 0 has two sub-voices to check and voice 1 has none, so the gaps below are made in
    // voice 0.
    const int32_t counts[2] = {2, 0};
    gEntries[2][0][1] = kRest;
    gEntries[1][0][1] = kNothing;
    struct Case {
        int32_t bar;
        // Strict also asks about the bar before, so being the last bar or holding all its notes is
        // not enough.
        bool strict;
        bool want;
    };
    const Case kCases[] = {
        {0, true, true},     // the first bar always
        {3, false, true},    // the last bar always
        {4, false, false},   // no such bar
        {2, false, false},   // a rest
        {1, false, false},   // nothing for sub-voice 1
        {3, true, false},    // the bar before holds a rest
        {2, true, false},
        {9, true, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(notationBarIsSettled(c.bar, c.strict, counts), c.want)
            << c.bar << (c.strict ? " strict" : "");
    }
    gEntries[2][0][1] = kNote;
    EXPECT_FALSE(notationBarIsSettled(2, true, counts));   // bar 1 before it is not
    gEntries[1][0][1] = kNote;
    EXPECT_TRUE(notationBarIsSettled(2, true, counts));

    // The rest in bar 0 sends the cursor on to bar 1, which has a note in the one sub-voice in
    // use.
    gEntries[0][0][0] = kRest;
    int32_t cursor = 0;
    advanceToSettledBar(&cursor);
    EXPECT_EQ(cursor, 1);
}

TEST_F(TolerantTimes, VoicesInUseAreCountedPerStaffByte) {
    const int32_t t = trackWithBars({1, 2, 3});
    gTracks[t].noteListCount = 2;
    appendNote(t, 0.5f, 1.0f);   // staff 0, voice 0
    appendNote(t, 0.5f, 1.0f);
    note(t, 1).setMarks[0] = 1;   // staff 1, voice 1
    note(t, 1).setMarks[1] = 1;
    // The voice of a note comes from this hook, so the test chooses it through the second mark;
    // the first mark is the staff.
    gDocumentNotationHooks.noteSubVoice = [](const NoteRecord& n) { return n.setMarks[1]; };
    static std::vector<std::tuple<int32_t, int32_t, int32_t>> asked;
    asked.clear();
    // Bar 0 lacks staff 1's voice 1; bar 1 has every voice.
    gDocumentNotationHooks.barEntry = [](int32_t bar, int32_t staff, int32_t voice, bool) {
        asked.emplace_back(bar, staff, voice);
        return bar == 0 && staff == 1 && voice == 1 ? kNothing : kNote;
    };
    int32_t cursor = 0;
    advanceToSettledBar(&cursor);
    EXPECT_EQ(cursor, 1);
    // Staff 1 has a note in voice 1 alone, yet voice 0 is asked as well: the voices run from 0 to
    // the highest in use. That makes one question for staff 0 and two for staff 1 in each bar.
    EXPECT_EQ(asked, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{
                         {0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}));
}

TEST_F(TolerantTimes, BarlineEventsOfEitherFormSurviveAFailingBuilder) {
    const int32_t t = trackWithNotes({0.0f, 1.0f});
    // An exception that left buildBarlineEventsForBar would fail the test, so the call has to end
    // it there and report 0.
    gDocumentNotationHooks.buildBarlineEvents = [](int32_t) {
        throw std::runtime_error("no region holds the time");
    };
    for (bool serialised : {false, true}) {
        EXPECT_EQ(buildBarlineEventsForBar(0, serialised), 0);
    }
    EXPECT_EQ(note(t, 0).sortedStart, 0.0f);
}

TEST_F(TolerantTimes, NotationNotesAreCollectedByKeyFromAudibleNotes) {
    const int32_t t = trackWithNotes({0.0f, 1.0f});
    for (uint32_t i = 0; i < 2; ++i) {
        NoteRecord& n = note(t, i);
        // Zeroed memory gives the other entries a beam of 0, so they cannot match key 7.
        n.notation = static_cast<NoteNotationRecord*>(std::calloc(1, sizeof(NoteNotationRecord)));
        n.notationItemCount = 2;
        n.notationExtraCount = 1;
        n.notation->items[1].beam = 7;
        n.notation->extras[0].beam = 7;
    }
    static std::vector<std::tuple<int32_t, int32_t, bool>> found;
    found.clear();
    gDocumentNotationHooks.addNotationNote = [](void*, int32_t noteIndex, int32_t entry, bool longList) {
        found.emplace_back(noteIndex, entry, longList);
    };
    collectNotationNotes(7, nullptr, t);
    // The flag tells the two lists apart: false goes with extras[0] and true with items[1]. For
    // each note the extras are reported first.
    EXPECT_EQ(found, (std::vector<std::tuple<int32_t, int32_t, bool>>{
                         {0, 0, false}, {0, 1, true}, {1, 0, false}, {1, 1, true}}));
    found.clear();
    // Notes on a layer that is switched off are not audible, so they are skipped although their
    // beams still match.
    gTracks[t].layers[0].flags |= kLayerFlagOff;
    collectNotationNotes(7, nullptr, t);
    EXPECT_TRUE(found.empty());
}

}  // namespace
