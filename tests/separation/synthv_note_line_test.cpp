// The note line of a layer: onsets, take-over, pitch and loudness points,
// instant mode and the lyric words.
#include <algorithm>
#include <string>
#include <vector>

#include "synthv_fixture.h"

namespace {

// Turns the notes of one layer into a single line and checks the three arrays that come out:
// notes, pitch points and loudness points. The line helper hands every note of the track to
// buildNoteLine, which picks those of the layer and settles gaps and overlaps. The lyric tests
// work without it: they set a text, may choose a starting line and then draw words one by one.
// Text and reading place are shared state, so the order of these calls matters.
struct Line {
    SvpJson notes = SvpJson::array();
    // Points lie flat as position, value, position, value; the values, in hundredths of a
    // semitone, have the odd indices. The loudness list has the same layout.
    SvpJson pitch = SvpJson::array();
    SvpJson loudness = SvpJson::array();
    // Starts as true because buildNoteLine reports a line unfit for instant mode by clearing it.
    bool instant = true;
};

constexpr int64_t kSecond120 = 2 * kBlicksPerQuarter;   // one second at 120 bpm

class SynthVNoteLine : public SynthVTest {
protected:
    // The group takes in notes of all layers on purpose, so leaving out the other layers is the
    // work of buildNoteLine and not of this helper.
    Line line(int32_t t, uint16_t type) {
        Line out;
        NoteGroupNode* all = loose.make({});
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            all->noteIndices[all->noteCount++] = i;
        }
        buildNoteLine(t, type, all, out.notes, out.pitch, out.loudness, &out.instant);
        return out;
    }
    LooseGroups loose;
};

// Positions need 64 bits: one second at 120 bpm is 1,411,200,000 blicks, so two seconds no longer
// fit a signed 32-bit integer.
int64_t onset(const SvpJson& n) { return n["onset"].get<int64_t>(); }
int64_t endOf(const SvpJson& n) { return onset(n) + n["duration"].get<int64_t>(); }

}  // namespace

TEST_F(SynthVNoteLine, BlicksFollowTheBars) {
    const int32_t t = trackOfBars(4, 2.0f);
    EXPECT_EQ(secondsToBlicks(0.0f, t), 0);
    EXPECT_EQ(secondsToBlicks(1.0f, t), kSecond120);
    EXPECT_EQ(secondsToBlicks(2.0f, t), kBlicksPerWhole);
    // Times before the start are held at 0, so no position is negative.
    EXPECT_EQ(secondsToBlicks(-3.0f, t), 0);
    EXPECT_FLOAT_EQ(frequencyToMidiPitch(440.0, 440.0), 69.0f);
    // 261.6256 Hz lies nine semitones below the reference of 440 Hz, and 69 - 9 = 60.
    EXPECT_NEAR(frequencyToMidiPitch(261.6256, 440.0), 60.0f, 1e-4);
}

// A gap of 0.005 s is below the 128th, so the second note moves back to the end of the first; one
// of 0.1 s stays. The same limit pulls a first note at 0.01 s to 0.
TEST_F(SynthVNoteLine, OnsetsKeepTheirPlaceOrJoinTheLastEnd) {
    struct Case {
        const char* what;
        float firstStart;
        float gap;        // seconds between the first note's end and the second's start
        bool firstAtZero;
        bool secondJoins;
    };
    // A 128th note at 120 bpm lasts 0.015625 s.
    const Case kCases[] = {
        {"apart", 0.5f, 0.1f, false, false},
        {"closer than a 128th", 0.5f, 0.005f, false, true},
        {"first near 0", 0.01f, 0.1f, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        freshDocument();
        const int32_t t = trackOfBars(4, 2.0f);
        sungNote(t, c.firstStart, 1.0f, 60.0f, 8000.0f, 1);
        sungNote(t, 1.0f + c.gap, 1.6f, 62.0f, 8000.0f, 1);
        const Line out = line(t, 1);
        ASSERT_EQ(out.notes.size(), 2u);
        EXPECT_EQ(onset(out.notes[0]), c.firstAtZero ? 0 : secondsToBlicks(c.firstStart, t));
        EXPECT_EQ(onset(out.notes[1]) == endOf(out.notes[0]), c.secondJoins);
        if (!c.secondJoins) {
            EXPECT_EQ(onset(out.notes[1]), secondsToBlicks(1.0f + c.gap, t));
        }
        EXPECT_EQ(out.notes[0]["pitch"], 60);
        EXPECT_EQ(out.notes[1]["pitch"], 62);
        // Holds in every case: notes of a line may touch but not overlap.
        EXPECT_LE(endOf(out.notes[0]), onset(out.notes[1]));
    }
}

TEST_F(SynthVNoteLine, ALouderNoteTakesOverOnlyAbove3dB) {
    struct Case {
        float decibels;
        bool takesOver;
    };
    // Decibels become an amplitude ratio by 10^(dB/20): 2.9 dB gives about 5585 against 4000 and
    // 3.1 dB about 5715, one on each side of the limit.
    for (const Case& c : {Case{2.9f, false}, Case{3.1f, true}}) {
        SCOPED_TRACE(c.decibels);
        freshDocument();
        const int32_t t = trackOfBars(4, 2.0f);
        sungNote(t, 0.2f, 1.0f, 60.0f, 4000.0f, 1);
        sungNote(t, 0.5f, 1.5f, 64.0f, 4000.0f * std::pow(10.0f, c.decibels / 20.0f), 1);
        // Stands apart from the overlap, so losing it would show that the walk stopped at the
        // take-over.
        sungNote(t, 2.0f, 2.5f, 67.0f, 4000.0f, 1);
        const Line out = line(t, 1);
        ASSERT_EQ(out.notes.size(), 3u);
        const SvpJson& first = out.notes[0];
        const SvpJson& second = out.notes[1];
        EXPECT_EQ(second["pitch"], 64);
        // The second starts where the first ends, in both cases.
        EXPECT_EQ(onset(second), endOf(first));
        // Dividing by the blicks of one second gives seconds again, which holds because these bars
        // run at 120 bpm.
        const double firstEnd = static_cast<double>(endOf(first)) / kSecond120;
        if (c.takesOver) {
            // The louder note cuts the first off at its own start, 0.5 s; a quieter one has to
            // wait until the first ends at 1.0 s.
            EXPECT_NEAR(firstEnd, 0.5, 0.025);
        } else {
            EXPECT_NEAR(firstEnd, 1.0, 0.025);
        }
        EXPECT_NEAR(static_cast<double>(endOf(second)) / kSecond120, 1.5, 0.025);
        // The walk goes on after the note that took over.
        EXPECT_EQ(onset(out.notes[2]), secondsToBlicks(2.0f, t));
        EXPECT_EQ(out.notes[2]["pitch"], 67);
    }
}

TEST_F(SynthVNoteLine, PitchDeltaAndInstantMode) {
    const int32_t t = trackOfBars(2, 2.0f);
    const uint32_t index = sungNote(t, 0.5f, 1.0f, 60.3f, 8000.0f, 1);
    Line out = line(t, 1);
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(out.notes[0]["pitch"], 60);
    ASSERT_GT(out.pitch.size(), 4u);
    // 60.3 rounds to the note 60 and leaves 0.3 semitone, so every value is 30.
    for (size_t i = 1; i < out.pitch.size(); i += 2) {
        EXPECT_NEAR(out.pitch[i].get<float>(), 30.0f, 0.05f);
    }
    EXPECT_TRUE(out.instant);
    // One frame 0.01 semitone off clears it.
    NoteBody* body = note(t, index).body;
    // Only this frame moves, to 0.012 semitone above the note's steady 60.3, so one frame is
    // enough to rule out instant mode.
    body->pitchTrack[3] = 440.0f * std::pow(2.0f, (60.312f - 69.0f) / 12.0f);
    out = line(t, 1);
    EXPECT_FALSE(out.instant);
}

TEST_F(SynthVNoteLine, SilenceIsMinus188AndFullScalePlus5) {
    const int32_t t = trackOfBars(2, 2.0f);
    const uint32_t index = sungNote(t, 0.5f, 1.0f, 60.0f, 32767.0f, 1);
    NoteBody* body = note(t, index).body;
    // Silences the third frame of the fundamental. Its value is at index 2 * 2 + 1 = 5, which the
    // -188 below relies on; a zero amplitude has no logarithm, so silence needs a fixed value.
    body->harmonics[0]->amplitudes[2] = 0;
    const Line out = line(t, 1);
    ASSERT_GT(out.loudness.size(), 6u);
    EXPECT_FLOAT_EQ(out.loudness[1].get<float>(), 5.0f);
    EXPECT_FLOAT_EQ(out.loudness[5].get<float>(), -188.0f);
    // Positions never go back.
    for (size_t i = 2; i < out.loudness.size(); i += 2) {
        EXPECT_GE(out.loudness[i].get<int64_t>(), out.loudness[i - 2].get<int64_t>());
    }
}

TEST_F(SynthVNoteLine, OtherLayersAndUnpitchedNotesAreLeftOut) {
    const int32_t t = trackOfBars(2, 2.0f);
    sungNote(t, 0.2f, 0.6f, 60.0f, 8000.0f, 1);
    sungNote(t, 0.8f, 1.2f, 62.0f, 8000.0f, 3);
    const uint32_t unpitched = sungNote(t, 1.4f, 1.8f, 64.0f, 8000.0f, 1);
    // This note is on the right layer, so only the flag can keep it out.
    note(t, unpitched).body->flags |= kBodyFlagSingleValue;
    const Line out = line(t, 1);
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(out.notes[0]["pitch"], 60);
}

TEST_F(SynthVNoteLine, LyricWordsComeInOrderFromALineStartAndWrap) {
    const std::string text = "one two\nthree four\n";
    // Several seeds are tried because the starting line is random; a start at "two" or "four"
    // would be inside a line and fail.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        seedLyricsRandom(seed);
        setLyricsText(text.data(), text.size());
        startLyricsAtRandomLine();
        std::vector<std::string> words;
        // Five words from a text of four force the reading to wrap to the beginning.
        for (int i = 0; i < 5; ++i) {
            words.push_back(nextLyricWord(1));
        }
        const std::vector<std::string> fromOne = {"one", "two", "three", "four", "one"};
        const std::vector<std::string> fromThree = {"three", "four", "one", "two", "three"};
        EXPECT_TRUE(words == fromOne || words == fromThree) << words[0];
    }
}

TEST_F(SynthVNoteLine, LongWordsAreCutAt63Letters) {
    const std::string text(70, 'a');
    setLyricsText(text.data(), text.size());
    EXPECT_EQ(nextLyricWord(1).size(), 63u);
    // The 7 letters beyond the 63 are not dropped; they come out as the next word.
    EXPECT_EQ(nextLyricWord(1), "aaaaaaa");
}

TEST_F(SynthVNoteLine, FallbackSyllables) {
    struct Case {
        uint16_t type;
        const char* word;
    };
    // Types 2 and 200 share "Ba", the syllable for types without one of their own.
    const Case kCases[] = {{1, "La"}, {3, "De"}, {4, "Wow"}, {7, "Bow"}, {45, "Oo"}, {2, "Ba"}, {200, "Ba"}};
    setLyricsText(nullptr, 0);
    for (const Case& c : kCases) {
        EXPECT_EQ(nextLyricWord(c.type), c.word);
    }
    // A text without a letter never gives a word of its own.
    const std::string digits = "12 34\n,.;\n";
    setLyricsText(digits.data(), digits.size());
    startLyricsAtRandomLine();
    EXPECT_EQ(nextLyricWord(1), "La");
    // An empty text behaves like no text: the syllable of the layer type is used.
    setLyricsText("", 0);
    EXPECT_EQ(nextLyricWord(7), "Bow");
}

TEST_F(SynthVNoteLine, TheShippedLyricsAreWords) {
    char16_t path[kMaxPath];
    ASSERT_TRUE(wideCopy(path, kMaxPath, utf8ToUtf16(ZELT_SOURCE_DIR "/resources/Lyrics.txt").c_str()));
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(path));
    // Without this check a missing or empty file would pass, since the fallback "La" also consists
    // of letters.
    ASSERT_GT(bytes.size(), 100u);
    const std::string text(bytes.begin(), bytes.end());
    setLyricsText(text.data(), text.size());
    startLyricsAtRandomLine();
    for (int i = 0; i < 200; ++i) {
        const std::string word = nextLyricWord(1);
        ASSERT_FALSE(word.empty());
        // The cast is needed because isalpha is undefined for negative values, which a plain char
        // can hold for bytes outside ASCII.
        EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
    }
}
