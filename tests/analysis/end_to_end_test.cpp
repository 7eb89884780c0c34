// Whole runs of the real analysis on synthesised recordings: the notes a
// musician hears come out with their pitch, timing, panning and kind. Notes
// more than 30 dB below the loudest count as inaudible residue.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_test_support.h"
#include "synthetic_audio.h"

using namespace analysis_test;
using namespace synthetic_audio;

namespace {

// Tolerances: pitch in semitones, onset and offset in seconds.
constexpr double kPitchTolerance = 0.1;
constexpr double kOnsetTolerance = 0.025;
constexpr double kOffsetTolerance = 0.04;
// Notes quieter than this share of the loudest (-30 dB) are not counted.
constexpr float kAudibleShare = 0.031622777f;

struct Note {
    double start;
    double end;
    double pitch;
    int32_t pan;
    uint16_t layerType;
    float level;   // mean summed amplitude of the body's frames
};

uint16_t layerTypeOfKind(uint8_t kind) {
    switch (kind) {
    case 16:
        return 31;   // "Kick Drum"
    case 17:
        return 32;   // "Drums"
    case 18:
    case 126:
        return 33;   // "Percussion"
    default:
        return 0;
    }
}

class EndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
    }
    // Analyses the channels in a mode and returns the audible notes in time order.
    std::vector<Note> run(const std::vector<std::vector<double>>& channels, uint16_t mode) {
        gAnalysisPolyphony = mode;
        EXPECT_TRUE(analyse(waveBytes(channels, kRate, 16)));
        return audibleNotes();
    }
    std::vector<Note> audibleNotes() {
        std::vector<Note> all;
        const NoteList& list = gTracks[track].noteLists[0];
        float loudest = 0.0f;
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            const float level = noteAverageLevel(n, -1, -1, nullptr);
            loudest = std::max(loudest, level);
            all.push_back({n.start, n.end, n.pitch, n.body != nullptr ? n.body->meanPanning(-1, -1) : 0,
                           n.body != nullptr ? n.body->layerTypeSlots[0].type : kNoLayerType, level});
        }
        std::vector<Note> out;
        for (const Note& n : all) {
            if (n.level >= loudest * kAudibleShare) {
                out.push_back(n);
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
        return out;
    }
};

TEST_F(EndToEnd, ASineAtA4IsOneNoteAtPitch69) {
    const auto notes = run({render({{0.0, 2.0, 440.0, 0.5}}, 2.0)}, 12);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].pitch, 69.0, kPitchTolerance);
    EXPECT_NEAR(notes[0].start, 0.0, kOnsetTolerance);
    EXPECT_NEAR(notes[0].end, 2.0, kOffsetTolerance);
}

TEST_F(EndToEnd, AScaleOfEightTonesIsEightNotes) {
    const double hz[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    const double pitches[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<Tone> tones;
    for (int32_t i = 0; i < 8; ++i) {
        tones.push_back({0.1 + 0.25 * i, 0.25, hz[i], 0.3, 8});
    }
    const auto notes = run({render(tones, 2.3)}, 12);
    ASSERT_EQ(notes.size(), 8u);
    for (int32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(notes[i].pitch, pitches[i], kPitchTolerance);
        EXPECT_NEAR(notes[i].start, 0.1 + 0.25 * i, kOnsetTolerance);
        EXPECT_NEAR(notes[i].end, 0.35 + 0.25 * i, kOffsetTolerance);
    }
}

TEST_F(EndToEnd, ATriadIsItsThreeNotesWithoutGhosts) {
    const auto notes = run({render({{0.0, 2.0, 261.63, 0.2, 10}, {0.0, 2.0, 329.63, 0.2, 10}, {0.0, 2.0, 392.0, 0.2, 10}},
                                   2.0)},
                           12);
    std::vector<double> found;
    for (const Note& n : notes) {
        if (n.end - n.start > 0.1) {
            found.push_back(std::round(n.pitch));
        }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<double>{60, 64, 67}));
}

TEST_F(EndToEnd, AMissingFundamentalAndAStretchedToneAreOneNoteEach) {
    struct Case {
        const char* name;
        Tone tone;
        double pitch;
    };
    const Case cases[] = {
        {"harmonics 2..10 of 200 Hz", {0.0, 2.0, 200.0, 0.3, 10, 1.0, 2}, 12.0 * std::log2(200.0 / 440.0) + 69.0},
        {"piano-like 110 Hz, B = 4e-4", {0.0, 2.0, 110.0, 0.3, 20, 1.0, 1, 4e-4}, 45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        const auto notes = run({render({c.tone}, 2.0)}, 12);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NEAR(notes[0].pitch, c.pitch, kPitchTolerance);
    }
}

TEST_F(EndToEnd, AToneWithVibratoIsOneNote) {
    Tone tone{0.0, 2.0, 440.0, 0.4, 4};
    tone.vibratoSemitones = 0.5;
    tone.vibratoHz = 5.5;
    const auto notes = run({render({tone}, 2.0)}, 12);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.25);
    EXPECT_NEAR(notes[0].end - notes[0].start, 2.0, kOnsetTolerance + kOffsetTolerance);
}

// Each tone is heard in one channel only, so nothing of it may be rendered
// on the other side: the left tone's leakage into the right tone's
// measurement (33 dB down) must not become a share of the right tone.
TEST_F(EndToEnd, TonesInTheLeftAndRightChannelsArePannedHard) {
    const auto notes = run({render({{0.0, 2.0, 440.0, 0.4}}, 2.0), render({{0.0, 2.0, 660.0, 0.4}}, 2.0)}, 12);
    ASSERT_EQ(notes.size(), 2u);
    const Note& left = notes[0].pitch < notes[1].pitch ? notes[0] : notes[1];
    const Note& right = notes[0].pitch < notes[1].pitch ? notes[1] : notes[0];
    EXPECT_NEAR(left.pitch, 69.0, kPitchTolerance);
    EXPECT_NEAR(right.pitch, 69.0 + 12.0 * std::log2(1.5), kPitchTolerance);
    EXPECT_EQ(left.pan, -kOneSidedPan);
    EXPECT_EQ(right.pan, kOneSidedPan);
}

TEST_F(EndToEnd, TheSamePitchTwiceWithARestIsTwoNotes) {
    const auto notes = run({render({{0.1, 0.6, 440.0, 0.4, 4}, {0.85, 0.6, 440.0, 0.4, 4}}, 1.6)}, 12);
    ASSERT_EQ(notes.size(), 2u);
    const double starts[] = {0.1, 0.85};
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(notes[i].pitch, 69.0, kPitchTolerance);
        EXPECT_NEAR(notes[i].start, starts[i], kOnsetTolerance);
        EXPECT_NEAR(notes[i].end, starts[i] + 0.6, kOffsetTolerance);
    }
}

// A frame's window is two frames long: the frame before the one holding a
// tone's first sample hears it already. Wherever in a frame the tone begins,
// its note starts at the frame nearest to the tone's fade-in's half-level
// point (half of 5 ms in).
TEST_F(EndToEnd, ANoteStartsAtTheFrameNearestToWhereItsToneBegins) {
    const double period = 512.0 / kRate;
    for (const double within : {0.0008, 0.0038, 0.0068, 0.0098}) {
        SCOPED_TRACE(within);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        const double start = 40 * period + within;
        const auto notes = run({render({{start, 0.8, 440.0, 0.4, 4}}, 1.5)}, 12);
        ASSERT_EQ(notes.size(), 1u);
        ASSERT_NEAR(gTracks[track].framePeriod, period, 1e-6);
        const double heard = start + kFadeSeconds / 2.0;
        EXPECT_NEAR(notes[0].start, heard, period / 2.0 + 0.001);
    }
}

// A legato line: each tone rings on into the next one's attack, so the new
// tone's harmonics never rise from silence; its note still starts at the
// frame nearest to the tone's fade-in's half-level point, wherever the block
// boundaries fall.
TEST_F(EndToEnd, EachNoteOfALegatoLineStartsAtTheFrameNearestToItsTone) {
    const double period = 512.0 / kRate;
    const double hz[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    for (const double overlap : {0.0, 0.03}) {
        SCOPED_TRACE(overlap);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        std::vector<Tone> line;
        for (int32_t i = 0; i < 8; ++i) {
            line.push_back({0.1 + 0.25 * i, 0.25 + overlap, hz[i], 0.3, 8});
        }
        const auto notes = run({render(line, 2.4)}, 12);
        ASSERT_EQ(notes.size(), line.size());
        ASSERT_NEAR(gTracks[track].framePeriod, period, 1e-6);
        for (size_t i = 0; i < line.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(notes[i].pitch, 69.0 + 12.0 * std::log2(line[i].hz / 440.0), kPitchTolerance);
            EXPECT_NEAR(notes[i].start, line[i].start + kFadeSeconds / 2.0, period / 2.0 + 0.001);
        }
    }
}

TEST_F(EndToEnd, ALongToneIsTheSameNoteInOneSectionAndInTwo) {
    // 4 s keeps the test short; two workers cut it into two sections.
    const auto wave = waveBytes({render({{0.2, 3.6, 330.0, 0.4, 6}}, 4.0)}, kRate, 16);
    gAnalysisPolyphony = 12;
    gWorkers = 1;
    ASSERT_TRUE(analyse(wave));
    ASSERT_EQ(gSectionCount, 1);
    const auto one = audibleNotes();
    resetTrackStore();
    track = TLAddTrack(0, 1, false, false, false, false, false);
    gCurrentTrack = track;
    gWorkers = 2;
    ASSERT_TRUE(analyse(wave));
    ASSERT_EQ(gSectionCount, 2);
    const auto two = audibleNotes();
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NEAR(two[0].start, one[0].start, 1e-4);
    EXPECT_NEAR(two[0].end, one[0].end, 1e-4);
    EXPECT_NEAR(two[0].pitch, one[0].pitch, 0.01);
}

TEST_F(EndToEnd, EightKicksAreEightKickDrumHitsOnTheirBeats) {
    std::vector<double> samples(static_cast<size_t>(4.2 * kRate), 0.0);
    for (int32_t i = 0; i < 8; ++i) {
        addKick(samples, 0.1 + 0.5 * i, 0.8);
    }
    const auto notes = run({samples}, 0);
    // Notes of one hit in several bands start together: count the onsets.
    std::vector<double> onsets;
    for (const Note& n : notes) {
        if (n.layerType == 31 && (onsets.empty() || n.start - onsets.back() > 0.1)) {
            onsets.push_back(n.start);
        }
    }
    ASSERT_EQ(onsets.size(), 8u);
    // Within one frame: the note starts in the kick's frame or the one before.
    const double period = gTracks[track].framePeriod;
    for (int32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto kickFrame = static_cast<int32_t>((0.1 + 0.5 * i) / period);
        const auto noteFrame = static_cast<int32_t>(std::lround(onsets[i] / period));
        EXPECT_LE(std::abs(noteFrame - kickFrame), 1);
    }
}

TEST_F(EndToEnd, ASnareAndAHiHatAreDrumsAndPercussion) {
    struct Case {
        const char* name;
        bool snare;
        uint16_t type;
    };
    const Case cases[] = {{"snare", true, 32}, {"loud hi-hat", false, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        std::vector<double> samples(static_cast<size_t>(1.0 * kRate), 0.0);
        if (c.snare) {
            addSnare(samples, 0.2, 0.8, 7);
        } else {
            addHiHat(samples, 0.2, 0.9, 11);
        }
        const auto notes = run({samples}, 0);
        ASSERT_FALSE(notes.empty());
        const Note& loudest =
            *std::max_element(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.level < b.level; });
        EXPECT_EQ(loudest.layerType, c.type);
        EXPECT_NEAR(loudest.start, 0.2, kOnsetTolerance);
    }
}

}  // namespace
