// Bars and tempo of a track: the bar grid, tempo, time signature and time texts.
#include <string>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

class Bars : public DocumentTest {};

TEST_F(Bars, TimesOnBarLinesBelongToTheBarEndingOrStartingThere) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    EXPECT_EQ(barIndexBeforeTime(4.0f, t), 1);
    EXPECT_EQ(barIndexAtTime(4.0f, t), 2);
    EXPECT_EQ(barIndexBeforeTime(-1.0f, t), -1);
    EXPECT_EQ(barIndexAtTime(20.0f, t), 2);   // beyond every bar: the last
    // The whole part is the bar index and the fraction the share of that bar already passed: 5 s
    // is halfway through bar 2, which runs from 4 to 6. Outside the bars there is no fraction,
    // only the bar count after them and -1 before them.
    EXPECT_FLOAT_EQ(timeToBarPosition(5.0f, t), 2.5f);
    EXPECT_FLOAT_EQ(timeToBarPosition(7.0f, t), 3.0f);
    EXPECT_FLOAT_EQ(timeToBarPosition(-0.5f, t), -1.0f);
    EXPECT_EQ(barIndexAfterFrame(3.99f, t), 2u);   // 3.99 + one frame passes the line at 4
    EXPECT_EQ(barIndexAfterFrame(3.98f, t), 1u);

    float start = 0.0f;
    float end = 0.0f;
    struct Case {
        float time;
        float start;
        float end;
    };
    // Past the last bar the grid goes on in steps of its length, 2 s, so 9 s falls in 8 to 10. A
    // time on a line gives the bar ending there, and a time before bar 0 gives bar 0.
    const Case kCases[] = {{9.0f, 8.0f, 10.0f}, {6.5f, 6.0f, 8.0f}, {3.0f, 2.0f, 4.0f},
                           {4.0f, 2.0f, 4.0f}, {-3.0f, 0.0f, 2.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.time);
        ASSERT_TRUE(barSpanAtTime(c.time, &start, &end, t));
        EXPECT_FLOAT_EQ(start, c.start);
        EXPECT_FLOAT_EQ(end, c.end);
    }
}

TEST_F(Bars, ExtendingToATimeAddsWholeBarsOfTheLastLength) {
    struct Case {
        float time;
        std::vector<float> ends;
    };
    const Case kCases[] = {
        {6.0005f, {2, 4, 6}},       // within the tolerance: nothing
        {9.0f, {2, 4, 6, 8, 10}},
        {8.5f, {2, 4, 6, 8, 10}},
        {10.0f, {2, 4, 6, 8, 10}},
        {3.0f, {2, 4, 6}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.time);
        // Bars are only ever added here, so each case needs a new track or it would start from the
        // bars of the case before.
        resetDocumentState();
        const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
        EXPECT_EQ(extendBarsToTime(c.time, static_cast<uint16_t>(t)), 0);
        EXPECT_EQ(barEnds(t), c.ends);
    }
}

TEST_F(Bars, ExtendingFollowsTheNotesAndStopsAtTheLimit) {
    const int32_t t = trackWithBars({2.0f, 4.0f});
    appendNote(t, 1.0f, 5.5f);
    extendBarsToNotes();
    EXPECT_EQ(barEnds(t), (std::vector<float>{2, 4, 6}));
    // The frame count follows the new last line at 6 s, not the note's end at 5.5 s. The 0.0005 s
    // keeps a quotient just below a whole number from losing a frame when it is truncated.
    EXPECT_EQ(gTracks[t].frameCount, static_cast<int32_t>((6.0 + 0.0005) / gTracks[t].framePeriod));

    // More bars than a track holds: nothing changes.
    extendBarsToTime(2.0f * kMaxBarsPerTrack + 10.0f, static_cast<uint16_t>(t));
    // The time asks for five 2 s bars more than the maximum. The request is dropped as a whole
    // rather than filled up to the limit.
    EXPECT_EQ(gTracks[t].barCount, 3);
    // An index beyond the store does nothing.
    EXPECT_EQ(extendBarsToTime(9.0f, 40), 0);

    // Without bars: one bar of at least a bar at the track's tempo (4/4 at 120 = 2 s).
    resetDocumentState();
    const int32_t u = trackWithBars({});
    extendBarsToTime(0.5f, static_cast<uint16_t>(u));
    EXPECT_EQ(barEnds(u), (std::vector<float>{2.0f}));
    resetDocumentState();
    const int32_t w = trackWithBars({});
    // 3.5 s is longer than the 2 s bar of the tempo, so the single bar is stretched to the time
    // instead of two bars being added.
    extendBarsToTime(3.5f, static_cast<uint16_t>(w));
    EXPECT_EQ(barEnds(w), (std::vector<float>{3.5f}));
}

TEST_F(Bars, SettingTheBarCountTellsTheScripts) {
    // The lambda below captures nothing, so the list it fills has to be static. A static list
    // outlives the test, and clearing it keeps a repeated run from seeing old entries.
    static std::vector<std::pair<int32_t, int32_t>> told;
    told.clear();
    gDocumentScriptingHooks.shiftScriptBarNumbers = [](int32_t, int32_t from, int32_t delta) {
        told.emplace_back(from, delta);
    };
    const int32_t t = trackWithBars({});
    EXPECT_TRUE(setBarCount(t, 2, 0.0f));          // one bar at the tempo each
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_TRUE(setBarCount(t, 4, 99.0f));         // the last bar's length wins
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f}));
    EXPECT_TRUE(setBarCount(t, 1, 0.0f));
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f}));
    EXPECT_FALSE(setBarCount(t, kMaxBarsPerTrack + 1, 1.0f));
    EXPECT_FALSE(setBarCount(t + 1, 1, 1.0f));
    // Each pair holds the bar count before the change and the difference: going from 4 bars to 1
    // reports {4, -3}. The two refused calls report nothing.
    EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {2, 2}, {4, -3}}));
}

TEST_F(Bars, TempoComesFromBarLengthsAndBeats) {
    // 6/8: two beats a bar; bars 1..7 of 1.5 s give 80, whatever bar 0 is.
    const int32_t t = trackWithBars({0.7f, 2.2f, 3.7f, 5.2f, 6.7f, 8.2f, 9.7f, 11.2f, 20.0f}, 6, 8);
    // Two beats in 1.5 s make 2 * 60 / 1.5 = 80. Neither the short bar 0 nor the 8.8 s bar at the
    // end shifts the result.
    EXPECT_NEAR(trackTempo(t), 80.0f, 0.01f);
    EXPECT_NEAR(barTempo(t, 2), 80.0f, 0.01f);
    EXPECT_NEAR(barTempo(t, 99), 2.0f * 60.0f / 8.8f, 0.01f);   // lowered to the last bar
    // This counts quarters instead of beats: six eighths in 1.5 s are 240 eighths a minute, which
    // is 120 quarters.
    EXPECT_NEAR(barTempoQuarter(t, 2), 6.0f * 60.0f / 1.5f * 4.0f / 8.0f, 0.01f);
    EXPECT_EQ(trackTempo(-1), 120.0f);   // a negative track: the default tempo
    gDefaultTempo = 90.0f;
    const int32_t u = trackWithBars({});
    EXPECT_EQ(trackTempo(u), 90.0f);
    EXPECT_EQ(barTempo(u, 0), 90.0f);

    struct Case {
        int32_t numerator;
        int32_t beats;
    };
    // Numerators 6, 9, 12 and 15 are counted in groups of three, so 12 gives 4 beats. 3 is not
    // grouped and keeps its three beats.
    const Case kCases[] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 2}, {7, 7}, {9, 3}, {12, 4}, {15, 5}};
    for (const Case& c : kCases) {
        EXPECT_EQ(beatsPerBar(c.numerator), c.beats) << c.numerator;
    }
}

TEST_F(Bars, AverageBarLengthSpansTheBarsOfTheRange) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 7.0f, 10.0f});
    // Zeroed first, so that the tempo found afterwards can only have been set by averageBarLength,
    // which stores the track's tempo as a side effect.
    gCurrentTempo = 0.0f;
    // Bars 1 (from 2 s) to 3 (to 10 s): 8 s over three bars.
    EXPECT_FLOAT_EQ(averageBarLength(2.5f, 5.0f), 8.0f / 3.0f);
    EXPECT_FLOAT_EQ(gCurrentTempo, trackTempo(t));
    // A start before bar 0 counts from bar 0.
    gTracks[t].firstBarStart = 1.0f;
    EXPECT_FLOAT_EQ(averageBarLength(0.0f, 1.5f), 1.0f);
    resetDocumentState();
    trackWithBars({});
    EXPECT_FLOAT_EQ(averageBarLength(0.0f, 1.0f), 2.0f);   // 4 beats at 120
}

TEST_F(Bars, DroppingBarsKeepsTheBarHoldingTheLastNote) {
    struct Case {
        float lastNoteEnd;
        int32_t floor;
        int32_t barsAfter;
    };
    // The bar in which the last note ends is the last one kept: 4.5 s lies in bar 2, so three bars
    // stay. An end 0.5 ms past the line at 4 still keeps bar 2.
    const Case kCases[] = {
        {4.5f, 0, 3},
        {10.0f, 0, 5},
        {0.5f, 0, 1},
        {0.5f, 4, 3},   // the floor keeps bars: max(floor - 2, 0) + 1
        {4.0005f, 0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lastNoteEnd);
        resetDocumentState();
        const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f, 8.0f, 10.0f});
        appendNote(t, 0.0f, c.lastNoteEnd);
        dropBarsAfterLastNote(t, c.floor);
        EXPECT_EQ(gTracks[t].barCount, c.barsAfter);
    }
}

TEST_F(Bars, TrimmingZelsUsesTheirStoredFloors) {
    trackWithBars({2.0f, 4.0f, 6.0f, 8.0f});
    const int32_t second = trackWithBars({2.0f, 4.0f, 6.0f, 8.0f});
    appendNote(0, 0.0f, 1.0f);
    appendNote(second, 0.0f, 1.0f);
    // The hook fills in one entry per track and returns how many it wrote. The -1 given to
    // trimTrailingBarsOfZels reaches it unchanged.
    gDocumentStoreHooks.zelBarFloors = [](int32_t id, ZelBarFloor* out, int32_t capacity) {
        EXPECT_EQ(id, -1);
        EXPECT_GE(capacity, 2);
        out[0] = ZelBarFloor{0, 0};
        out[1] = ZelBarFloor{1, -1};   // no floor: left alone
        return 2;
    };
    trimTrailingBarsOfZels(-1);
    EXPECT_EQ(gTracks[0].barCount, 1);
    // Its note also ends at 1 s, so only the floor of -1 keeps the four bars.
    EXPECT_EQ(gTracks[second].barCount, 4);
}

TEST_F(Bars, TimeSignatureGoesToTheCurrentDocumentOrTheDefault) {
    const int32_t t = trackWithBars({});
    setTimeSignature(7, 8);
    EXPECT_EQ(gTracks[t].timeSigNumerator, 7);
    EXPECT_EQ(gTracks[t].timeSigDenominator, 8);
    // Without a current track the signature goes into the defaults.
    gCurrentTrack = -1;
    setTimeSignature(3, 2);
    EXPECT_EQ(gDefaultTimeSignature[0], 3);
    EXPECT_EQ(gDefaultTimeSignature[1], 2);
}

TEST_F(Bars, TheSettingsTimeSignatureAppliesToTheCurrentTrack) {
    const int32_t t = trackWithBars({});
    installDocumentSettingHooks();
    // The destructor of Restore puts these hooks back and resets the settings however the test is
    // left, so later tests do not inherit the installed hooks.
    TimeSignatureSettingHooks none;
    struct Restore {
        TimeSignatureSettingHooks hooks;
        ~Restore() {
            setTimeSignatureSettingHooks(hooks);
            resetSettings();
        }
    } restore{none};
    gTimeSignatureSetting = TimeSignatureSettingRecord{3, 4, 2};
    readAppGeneralSettings();
    // The comparison is with the record as it stands after the read, not with the numbers assigned
    // above. Writing, further down, goes the other way, from the track into the record.
    EXPECT_EQ(gTracks[t].timeSigNumerator, gTimeSignatureSetting.numerator);
    EXPECT_EQ(gTracks[t].timeSigDenominator, gTimeSignatureSetting.denominator);
    EXPECT_EQ(gTracks[t].timeSigType, gTimeSignatureSetting.type);
    gTracks[t].timeSigNumerator = 5;
    gTracks[t].timeSigDenominator = 8;
    writeAppGeneralSettings();
    EXPECT_EQ(gTimeSignatureSetting.numerator, 5);
    EXPECT_EQ(gTimeSignatureSetting.denominator, 8);
}

TEST_F(Bars, BarAccessorsCheckTheirIndex) {
    const int32_t t = trackWithBars({2.0f, 4.0f});
    gTracks[t].firstBarStart = 0.5f;
    // The start of bar 0 is a field of its own; any later bar starts where the bar before it ends.
    // An index or track out of range gives 0.
    EXPECT_EQ(barStartTime(0, t), 0.5f);
    EXPECT_EQ(barStartTime(1, t), 2.0f);
    EXPECT_EQ(barEndTime(1, t), 4.0f);
    EXPECT_EQ(barStartTime(2, t), 4.0f);   // where a following bar would start
    EXPECT_EQ(barStartTime(3, t), 0.0f);
    EXPECT_EQ(barEndTime(-1, t), 0.0f);
    EXPECT_EQ(barEndTime(0, t + 1), 0.0f);
}

TEST_F(Bars, TimeTextsInMinutesAndSeconds) {
    struct Case {
        float seconds;
        int32_t precision;
        bool minutesAndSeconds;
        const char16_t* expected;
    };
    // The clock form rounds to the precision, so 75.26 with one decimal gives 15.3. The form with
    // letters ignores the precision and cuts the fraction, so 59.9 stays 59s; it also leaves out
    // zero minutes. Minutes are not carried into hours, a negative time shows as zero, and a
    // precision of 4 leaves the buffer as it was.
    const Case kCases[] = {
        {75.25f, 2, false, u"1:15.25"}, {75.25f, 2, true, u"1m 15s"},
        {75.26f, 1, false, u"1:15.3"},  {75.26f, 3, false, u"1:15.260"},
        {3.0f, 0, false, u"0:03"},      {-5.0f, 0, false, u"0:00"},
        {59.9f, 0, true, u"59s"},       {3600.0f, 0, true, u"60m 0s"},
        {1.0f, 4, false, u"unchanged"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.expected));
        char16_t text[64];
        // The text put in beforehand makes it visible when the function writes nothing.
        wideCopy(text, 64, u"unchanged");
        formatTimeText(text, c.seconds, c.precision, c.minutesAndSeconds);
        EXPECT_EQ(std::u16string(text), std::u16string(c.expected));
    }
}

}  // namespace
