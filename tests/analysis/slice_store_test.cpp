// Note building from the slice store: chains of groups become note bodies,
// continue earlier notes or start new ones; and the joins at section
// boundaries.
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/note_onsets.h"
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

class SliceStore : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
        computeBlockGeometry();
        ASSERT_TRUE(allocateSliceStore());
        gAnalysisRunning.store(true);
        period = gTracks[track].framePeriod;
    }
    void TearDown() override {
        gAnalysisRunning.store(false);
        AnalysisFixture::TearDown();
    }
    // Starts a merge window at a document frame with slices cleared.
    void window(int32_t firstFrame, int32_t slices) {
        for (int32_t s = 0; s < gSliceCount; ++s) {
            gSliceStore[s].groupCount = 0;
        }
        gTracks[track].sliceFirstFrame = firstFrame;
        gTracks[track].sliceEndFrame = firstFrame + slices;
    }
    // Adds a group to slices [from, to) of the window.
    void group(int32_t from, int32_t to, int32_t id, float hz, uint16_t flags = 0, uint8_t kind = 1,
               int32_t tag = 0) {
        for (int32_t s = from; s < to; ++s) {
            AnalysisSlice& slice = gSliceStore[s];
            SliceHarmonicGroup& g = slice.groups[slice.groupCount++];
            g = {};
            g.f0 = hz;
            g.groupId = id;
            g.flags = flags;
            g.kind = kind;
            g.tag = tag;
            g.b = 0.001f;
            for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
                g.harmonics[h].componentCount = 1;
                g.harmonics[h].harmonicNumber = static_cast<uint8_t>(h + 1);
            }
            g.harmonics[0].components[0] = {hz, 0x00010002u, 1000.4f + s, -5};
            if (s % 2 == 0) {   // harmonic 2 only on even slices
                g.harmonics[1].components[0] = {2 * hz, 0, 500.0f, 0};
            }
        }
    }
    const NoteList& notes() const { return gTracks[track].noteLists[0]; }
    // Starts over with an empty analysis track at 44.1 kHz.
    void freshTrack() {
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
    }
    // The block of samples whose sample 0 lies at the start of firstFrame.
    // 40 frames of a sine at hz, silent before sample `from`.
    std::vector<float> sineFrom(float hz, size_t from) const {
        std::vector<float> samples(static_cast<size_t>(40 * gTracks[track].samplesPerFrame));
        for (size_t i = from; i < samples.size(); ++i) {
            samples[i] = 8000.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
        }
        return samples;
    }
    BlockSamples blockOf(const std::vector<float>& samples, int32_t firstFrame) const {
        BlockSamples block;
        block.samples = samples.data();
        block.count = static_cast<int32_t>(samples.size());
        block.firstFrame = firstFrame;
        block.hop = gTracks[track].samplesPerFrame;
        block.rate = 44100.0;
        return block;
    }
    double period = 0;
};

TEST_F(SliceStore, AGapInAChainMakesTwoNotes) {
    window(100, 20);
    group(0, 10, 7, 440.0f);
    group(12, 20, 7, 440.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    ASSERT_EQ(notes().count, 2u);
    EXPECT_NEAR(notes().notes[0].start, 100 * period, 1e-4);
    EXPECT_NEAR(notes().notes[0].end, 110 * period, 1e-4);
    EXPECT_NEAR(notes().notes[1].start, 112 * period, 1e-4);
    EXPECT_EQ(notes().notes[1].body->frameCount(), 8);
    EXPECT_NEAR(notes().notes[0].pitch, 69.0, 1e-3);
}

TEST_F(SliceStore, ABodyCarriesTheChainsHarmonicsRelativeToItsNote) {
    gRunLayerType = 12;
    window(0, 4);
    group(0, 4, 7, 220.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    ASSERT_EQ(notes().count, 1u);
    const NoteRecord& note = notes().notes[0];
    const NoteBody& body = *note.body;
    EXPECT_EQ(body.firstFrame, 0);
    EXPECT_EQ(body.endFrame, 4);
    EXPECT_EQ(body.harmonicCount, kMaxHarmonics);
    EXPECT_EQ(body.layerCounts[0], 3);   // two measured components and one more
    EXPECT_NE(body.flags & kBodyFlagNew, 0);
    EXPECT_EQ(body.flags & kBodyFlagSingleValue, 0);
    EXPECT_EQ(body.layerTypeSlots[0].type, 12);
    EXPECT_EQ(body.layerTypeSlots[1].type, kNoLayerType);
    EXPECT_EQ(body.analysisClass, 7);
    EXPECT_EQ(body.setId, -1);
    EXPECT_FLOAT_EQ(body.inharmonicity, 0.001f);
    EXPECT_EQ(body.pitchTrack[3], 220.0f);
    const HarmonicArrays& h1 = *body.harmonics[0];
    EXPECT_EQ(h1.harmonicNumber, 1);
    EXPECT_EQ(h1.amplitudes[0], 1000);   // 1000.4 + 0.5, truncated
    EXPECT_EQ(h1.amplitudes[3], 1003);
    EXPECT_EQ(h1.phasePairs[0], 0x00010002u);
    EXPECT_EQ(h1.pannings[0], -5);
    // Harmonic 2 is missing on odd slices: the previous frame's values repeat.
    const HarmonicArrays& h2 = *body.harmonics[1];
    EXPECT_EQ(h2.amplitudes[1], 500);
    EXPECT_EQ(h2.frequencies[1], 440.0f);
    EXPECT_GE(gPitchedLevelPeak.load(), 1003.0f + 500.0f);
}

TEST_F(SliceStore, AHarmonicMeasuredSilentIsSilentNotARepeat) {
    window(0, 4);
    group(0, 4, 7, 220.0f);
    // Slices 2 and 3 measured harmonic 1 below the floor: no component.
    for (int32_t s = 2; s < 4; ++s) {
        gSliceStore[s].groups[0].harmonics[0] = {};
        gSliceStore[s].groups[0].harmonics[0].harmonicNumber = 1;
    }
    ASSERT_TRUE(buildNotesFromSlices(false));
    ASSERT_EQ(notes().count, 1u);
    const HarmonicArrays& h1 = *notes().notes[0].body->harmonics[0];
    EXPECT_EQ(h1.amplitudes[1], 1001);
    EXPECT_EQ(h1.amplitudes[2], 0);
    EXPECT_EQ(h1.amplitudes[3], 0);
}

TEST_F(SliceStore, AnUnpitchedChainKeepsOneValueAndItsKindsLayer) {
    gAnalysisHooks.unpitchedKindLayerType = [](uint8_t kind) -> uint16_t { return kind == 18 ? 33 : 0; };
    window(0, 5);
    group(0, 5, 9, 2000.0f, 0x8004, 18, 4);
    ASSERT_TRUE(buildNotesFromSlices(false));
    ASSERT_EQ(notes().count, 1u);
    const NoteBody& body = *notes().notes[0].body;
    EXPECT_EQ(body.flags & (kBodyFlagSingleValue | kBodyFlagUnpitchedMark),
              kBodyFlagSingleValue | kBodyFlagUnpitchedMark);
    EXPECT_EQ(body.valueCount(), 1);
    EXPECT_EQ(body.layerCounts[0], 1);
    EXPECT_EQ(body.layerTypeSlots[0].type, 33);
    EXPECT_EQ(body.eventId, 4);
    EXPECT_EQ(body.harmonics[0]->harmonicNumber, 0);
    EXPECT_GT(gUnpitchedLevelPeak.load(), 0.0f);
}

TEST_F(SliceStore, TwoGroupsOfOneIdInASliceMakeTwoChains) {
    window(0, 6);
    group(0, 6, 7, 440.0f);
    group(0, 6, 7, 660.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    ASSERT_EQ(notes().count, 2u);
    EXPECT_NEAR(notes().notes[0].frequency, 440.0f, 0.5);
    EXPECT_NEAR(notes().notes[1].frequency, 660.0f, 0.5);
    EXPECT_EQ(notes().notes[1].body->frameCount(), 6);
}

TEST_F(SliceStore, NothingIsBuiltOutsideARun) {
    gAnalysisRunning.store(false);
    window(0, 6);
    group(0, 6, 7, 440.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    EXPECT_EQ(notes().count, 0u);
}

struct JoinCase {
    const char* name;
    double semitones;      // pitch of the chain against the note
    int32_t id;            // group id of the chain (the note's is 7)
    bool joinFlag;
    int32_t gapFrames;     // frames between the note's end and the chain
    uint32_t notes;        // notes afterwards
};

TEST_F(SliceStore, AChainAtTheWindowStartContinuesTheLastNoteOfItsGroup) {
    const JoinCase cases[] = {
        {"0.999 semitones", 0.999, 7, true, 0, 1},
        {"1.2 semitones", 1.2, 7, true, 0, 2},
        {"other group", 0.0, 8, true, 0, 2},
        {"first merge of a run", 0.0, 7, false, 0, 2},
        {"one frame later", 0.0, 7, true, 1, 1},
        {"two frames later", 0.0, 7, true, 2, 2},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        window(0, 10);
        group(0, 10, 7, 440.0f);
        ASSERT_TRUE(buildNotesFromSlices(false));
        window(10 + c.gapFrames, 8);
        group(0, 8, c.id, static_cast<float>(440.0 * std::pow(2.0, c.semitones / 12.0)));
        ASSERT_TRUE(buildNotesFromSlices(c.joinFlag));
        ASSERT_EQ(notes().count, c.notes);
        if (c.notes == 1) {
            const NoteRecord& n = notes().notes[0];
            EXPECT_EQ(n.body->frameCount(), 18 + c.gapFrames);
            EXPECT_NEAR(n.end, (18 + c.gapFrames) * period, 1e-4);
            EXPECT_EQ(n.effectiveEnd, n.end);
        }
    }
}

// A new line over a tone that sounds on at its pitch (no rise in the
// samples) starts with a faint frame. Going on from a line that ends there
// with a harmonic at its fundamental (an octave left in a release, a glide),
// the note keeps that frame; after a line at another pitch (the release of a
// legato line's last tone), or beside one that sounds on (another
// instrument's harmonic), the faint frame goes.
TEST_F(SliceStore, ANoteGoingOnFromASoundingToneKeepsItsFaintHead) {
    const struct {
        const char* name;
        float earlierHz;     // the line sounding in frame 9
        int32_t earlierAt;   // its harmonic set to the new line's pitch (0: none)
        int32_t earlierEnd;  // the end of that line
        int32_t start;       // the new note's first frame
    } cases[] = {
        {"octave left in a release", 392.0f, 2, 10, 10},
        {"a glide 29 cents up", 771.0f, 0, 10, 10},
        {"a tone below", 698.5f, 0, 10, 11},
        {"an octave below sounding on", 392.0f, 2, 30, 11},
    };
    const float hz = 784.0f;
    // The tone sounds at the new line's pitch throughout the block.
    constexpr int32_t kBlockFirst = 96;
    const std::vector<float> samples = sineFrom(hz, 0);
    const BlockSamples block = blockOf(samples, kBlockFirst);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        window(100, 30);
        group(0, c.earlierEnd, 7, c.earlierHz);
        group(10, 30, 8, hz);
        SliceHarmonicGroup& last = gSliceStore[9].groups[0];
        if (c.earlierAt > 0) {
            last.harmonics[c.earlierAt - 1].components[0] = {hz, 0, 800.0f, 0};
        }
        SliceHarmonicGroup& head = gSliceStore[10].groups[c.earlierEnd > 10 ? 1 : 0];
        head.harmonics[0].components[0].amplitude = 300.0f;
        head.harmonics[1].components[0] = {};
        ASSERT_TRUE(buildNotesFromSlices(false, &block));
        ASSERT_EQ(notes().count, 2u);
        const NoteRecord& note = notes().notes[0].start < notes().notes[1].start ? notes().notes[1] : notes().notes[0];
        EXPECT_NEAR(note.start, (100 + c.start) * period, 1e-4);
        EXPECT_EQ(note.body->frameCount(), 30 - c.start);
    }
}

// A struck tone's faint head frame, which hears it only through the leading
// edge of its window, goes; a swell's quiet first frames are the tone itself
// and stay, though its rise in the samples crosses a fifth of the way later.
TEST_F(SliceStore, ASwellKeepsItsQuietFirstFramesAndAStrikeLosesItsFaintOne) {
    const struct {
        const char* name;
        double rampFrames;    // the tone's rise in the samples
        float levels[6];      // the chain's first frames
        int32_t start;        // the note's first frame
    } cases[] = {
        {"a strike", 0.0, {100.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f}, 11},
        {"a swell", 8.0, {200.0f, 300.0f, 500.0f, 700.0f, 900.0f, 1100.0f}, 10},
    };
    const float hz = 440.0f;
    const int32_t hop = gTracks[track].samplesPerFrame;
    constexpr int32_t kBlockFirst = 96;
    // The tone begins in the second half of frame 110.
    const double toneStart = (110 - kBlockFirst + 0.6) * hop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(static_cast<size_t>(40 * hop));
        for (size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) - toneStart;
            const double gain = t < 0.0 ? 0.0 : c.rampFrames > 0.0 ? std::min(1.0, t / (c.rampFrames * hop)) : 1.0;
            samples[i] = static_cast<float>(8000.0 * gain *
                                            std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
        }
        const BlockSamples block = blockOf(samples, kBlockFirst);
        freshTrack();
        window(100, 30);
        group(10, 30, 8, hz);
        for (int32_t f = 0; f < 6; ++f) {
            SliceHarmonicGroup& g = gSliceStore[10 + f].groups[0];
            g.harmonics[0].components[0].amplitude = c.levels[f];
            g.harmonics[1].components[0] = {};
        }
        ASSERT_TRUE(buildNotesFromSlices(false, &block));
        ASSERT_EQ(notes().count, 1u);
        EXPECT_NEAR(notes().notes[0].start, (100 + c.start) * period, 1e-4);
    }
}

// A chain in the first frame of a window that begins at a section boundary
// goes on from the section before: unless its tone rises there in the
// samples, its faint head frame stays, so that the note starts on the
// boundary where the boundary join finds it. Inside a section the same
// chain loses that frame, and a stroke on the boundary loses it either way.
TEST_F(SliceStore, AChainCutAtASectionBoundaryKeepsItsHeadOnTheBoundary) {
    const struct {
        const char* name;
        bool cutAtStart;
        bool struck;     // the tone begins in the window's first frame
        int32_t start;   // the note's first frame (document)
    } cases[] = {
        {"a held tone, window inside a section", false, false, 111},
        {"a held tone, window at a section boundary", true, false, 110},
        {"a stroke, window at a section boundary", true, true, 111},
    };
    const float hz = 440.0f;
    const int32_t hop = gTracks[track].samplesPerFrame;
    constexpr int32_t kBlockFirst = 96;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Struck in the second half of frame 110, the window's first frame.
        const double toneStart = c.struck ? (110 - kBlockFirst + 0.6) * hop : 0.0;
        std::vector<float> samples(static_cast<size_t>(40 * hop));
        for (size_t i = 0; i < samples.size(); ++i) {
            const double gain = static_cast<double>(i) < toneStart ? 0.0 : 1.0;
            samples[i] = static_cast<float>(8000.0 * gain *
                                            std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
        }
        BlockSamples block = blockOf(samples, kBlockFirst);
        block.cutAtStart = c.cutAtStart;
        freshTrack();
        window(110, 20);
        group(0, 20, 8, hz);
        const float levels[] = {100.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f};
        for (int32_t f = 0; f < 6; ++f) {
            SliceHarmonicGroup& g = gSliceStore[f].groups[0];
            g.harmonics[0].components[0].amplitude = levels[f];
            g.harmonics[1].components[0] = {};
        }
        ASSERT_TRUE(buildNotesFromSlices(false, &block));
        ASSERT_EQ(notes().count, 1u);
        EXPECT_NEAR(notes().notes[0].start, c.start * period, 1e-4);
    }
}

// A line that starts frames after its tone began in the samples (under an
// old tone's release, or below the candidates' threshold) takes the frames
// back to the tone's onset, unless the same pitch sounds there, the chain is
// a brief flicker, or its head frame is faint (it started early enough).
TEST_F(SliceStore, ALateLineTakesTheFramesBackToItsTonesOnset) {
    const struct {
        const char* name;
        int32_t chainEnd;   // the new line's end slice (from slice 10)
        float headLevel;    // its head frame's fundamental (0: as the others)
        int32_t earlier;    // 1: the same pitch in slices 3-8; 2: a line gliding
                            // in from 700 Hz that reaches the pitch in slices 8-9
        int32_t start;      // the note's first frame (document)
    } cases[] = {
        {"a late line", 30, 0.0f, 0, 107},
        {"the same pitch sounding before", 30, 0.0f, 1, 109},
        {"an old line gliding into it", 30, 0.0f, 2, 107},
        {"a brief flicker", 18, 0.0f, 0, 110},
        {"a faint head (dropped: the tone sounds through it)", 30, 300.0f, 0, 111},
    };
    const float hz = 440.0f;
    const int32_t hop = gTracks[track].samplesPerFrame;
    constexpr int32_t kBlockFirst = 96;
    // The tone begins at the start of frame 107.
    const std::vector<float> samples = sineFrom(hz, static_cast<size_t>((107 - kBlockFirst) * hop));
    const BlockSamples block = blockOf(samples, kBlockFirst);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        window(100, 30);
        if (c.earlier == 1) {
            group(3, 9, 7, hz);
        } else if (c.earlier == 2) {
            group(0, 10, 7, 700.0f);
            for (int32_t s = 8; s < 10; ++s) {
                SliceHarmonicGroup& g = gSliceStore[s].groups[0];
                g.f0 = 0.995f * hz;
                g.harmonics[0].components[0] = {g.f0, 0, 300.0f, 0};
                g.harmonics[1].components[0] = {};
            }
        }
        group(10, c.chainEnd, 8, hz);
        if (c.headLevel > 0.0f) {
            AnalysisSlice& head = gSliceStore[10];
            head.groups[head.groupCount - 1].harmonics[0].components[0].amplitude = c.headLevel;
            head.groups[head.groupCount - 1].harmonics[1].components[0] = {};
        }
        ASSERT_TRUE(buildNotesFromSlices(false, &block));
        const NoteRecord* note = nullptr;
        for (uint32_t i = 0; i < notes().count; ++i) {
            if (notes().notes[i].body->analysisClass == 8) {
                note = &notes().notes[i];
            }
        }
        ASSERT_NE(note, nullptr);
        EXPECT_NEAR(note->start, c.start * period, 1e-4);
        EXPECT_EQ(note->body->frameCount(), 100 + c.chainEnd - c.start);
        // The added frames carry the head frame's fundamental.
        EXPECT_NEAR(note->body->pitchTrack[0], hz, 1e-3);
    }
}

// A swell (a pad's 0.5 s climb from silence) begins at frame 92 and its line
// is found only at slice 3 of the window that starts at frame 100: the
// block's samples still hold the frames before the window, so the note
// reaches back over the window's start to where the tone rose, unless a note
// built from the earlier window holds the pitch there.
TEST_F(SliceStore, ASwellFoundEarlyInTheWindowReachesBackOverItsStart) {
    const struct {
        const char* name;
        int32_t builtEnd;  // end frame of a 440 Hz note built before (0: none)
        int32_t start;     // the note's first frame (document)
    } cases[] = {
        {"nothing built before", 0, 92},
        {"the same pitch built up to frame 96", 96, 96},
    };
    const float hz = 440.0f;
    const int32_t hop = gTracks[track].samplesPerFrame;
    constexpr int32_t kBlockFirst = 70;
    constexpr int32_t kToneFrame = 92;
    constexpr double kSwellSeconds = 0.5;
    std::vector<float> samples(static_cast<size_t>(70 * hop));
    for (size_t i = static_cast<size_t>((kToneFrame - kBlockFirst) * hop); i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 44100.0 - (kToneFrame - kBlockFirst) * period;
        samples[i] = static_cast<float>(8000.0 * std::min(t / kSwellSeconds, 1.0) *
                                        std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
    }
    const BlockSamples block = blockOf(samples, kBlockFirst);
    setAnalysisMode(4, false);  // a chord's voices: swells are traced back
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        if (c.builtEnd > 0) {
            window(c.builtEnd - 16, 16);
            group(0, 16, 7, hz);
            ASSERT_TRUE(buildNotesFromSlices(false));
        }
        window(100, 30);
        group(3, 30, 8, hz);
        ASSERT_TRUE(buildNotesFromSlices(false, &block));
        const NoteRecord* note = nullptr;
        for (uint32_t i = 0; i < notes().count; ++i) {
            if (notes().notes[i].body->analysisClass == 8) {
                note = &notes().notes[i];
            }
        }
        ASSERT_NE(note, nullptr);
        // The rise is dated within a frame of where the climb began.
        EXPECT_NEAR(note->start, c.start * period, 1.01 * period);
        EXPECT_GE(note->start, c.builtEnd * period - 1e-4);
    }
}

TEST_F(SliceStore, AChainStartingBeforeItsNoteMustReachWellPastItsStart) {
    // The note covers frames 10..20; the new chain starts at 5. With a frame
    // of 11.6 ms the chain must reach beyond frame 10 + 3.
    const struct {
        const char* name;
        int32_t end;
        uint32_t notes;
    } cases[] = {{"ends at 13", 13, 2}, {"ends at 25", 25, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        window(10, 10);
        group(0, 10, 7, 440.0f);
        ASSERT_TRUE(buildNotesFromSlices(false));
        window(5, c.end - 5);
        group(0, c.end - 5, 7, 440.0f);
        ASSERT_TRUE(buildNotesFromSlices(true));
        ASSERT_EQ(notes().count, c.notes);
        if (c.notes == 1) {
            EXPECT_NEAR(notes().notes[0].start, 10 * period, 1e-4);
            EXPECT_EQ(notes().notes[0].body->frameCount(), 15);
        }
    }
}

class BoundaryJoin : public SliceStore {
protected:
    // A note of its own body: frames [start, start + frames), one fundamental.
    void addNote(int32_t start, int32_t frames, float hz, bool unpitched = false, uint16_t layerType = 0,
                 int32_t tag = 0) {
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count++];
        note.reset(1);
        auto* body = static_cast<NoteBody*>(std::calloc(1, sizeof(NoteBody)));
        body->flags = unpitched ? kBodyFlagSingleValue : 0;
        ASSERT_TRUE(body->allocateArrays(frames, kMaxHarmonics, nullptr));
        body->harmonicCount = kMaxHarmonics;
        body->endFrame = frames;
        for (int32_t i = 0; i < body->valueCount(); ++i) body->pitchTrack[i] = hz;
        for (int32_t i = 0; i < frames; ++i) body->harmonics[0]->amplitudes[i] = 1000;
        body->layerTypeSlots[0].type = layerType;
        body->eventId = tag;
        note.body = body;
        note.partCount = 1;
        note.start = note.effectiveStart = note.baseStart = static_cast<float>(start * period);
        note.end = note.effectiveEnd = note.baseEnd = static_cast<float>((start + frames) * period);
    }
};

TEST_F(BoundaryJoin, NotesCutAtTheBoundaryJoinWithinAThirdOfASemitone) {
    const struct {
        const char* name;
        double semitones;
        uint32_t notes;
        int32_t firstFrames;   // frames of the first note afterwards
    } cases[] = {{"0.2 semitones", 0.2, 1, 10 + 20 - 1}, {"0.4 semitones", 0.4, 2, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
        addNote(91, 10, 440.0f);   // runs one frame past the boundary at 100
        addNote(100, 20, static_cast<float>(440.0 * std::pow(2.0, c.semitones / 12.0)));
        int32_t index = 0;
        joinNotesAtBoundary(100, &index);
        ASSERT_EQ(notes().count, c.notes);
        EXPECT_EQ(notes().notes[0].body->frameCount(), c.firstFrames);
        EXPECT_NEAR(notes().notes[0].end, (91 + c.firstFrames) * period, 1e-4);
        EXPECT_EQ(index, 0);
    }
}

TEST_F(BoundaryJoin, WithoutAPartnerANoteLosesTheBoundaryFrameOrGoes) {
    addNote(98, 3, 440.0f);    // frames 98..100: keeps 98 and 99
    addNote(99, 1, 300.0f);    // one frame whose times reach past the boundary
    NoteRecord& oneFrame = gTracks[track].noteLists[0].notes[1];
    oneFrame.end = static_cast<float>(101.0 * period);
    addNote(100, 6, 900.0f);   // at the boundary, far from both in pitch
    int32_t index = 0;
    joinNotesAtBoundary(100, &index);
    ASSERT_EQ(notes().count, 2u);
    EXPECT_EQ(notes().notes[0].body->frameCount(), 2);
    EXPECT_NEAR(notes().notes[0].end, 100 * period, 1e-4);
    EXPECT_EQ(notes().notes[1].body->frameCount(), 6);
    EXPECT_EQ(notes().notes[1].body->pitchTrack[0], 900.0f);
}

TEST_F(BoundaryJoin, TheWalkStartsAtTheGivenNoteAndStopsAtTheBoundary) {
    addNote(20, 90, 440.0f);   // before the given index: left alone
    addNote(95, 6, 440.0f);    // through the boundary frame 100
    addNote(100, 10, 440.0f);
    addNote(150, 60, 440.0f);  // after the boundary: never reached
    int32_t index = 1;
    joinNotesAtBoundary(100, &index);
    ASSERT_EQ(notes().count, 3u);
    EXPECT_EQ(notes().notes[0].body->frameCount(), 90);
    EXPECT_EQ(notes().notes[1].body->frameCount(), 6 - 1 + 10);
    EXPECT_EQ(notes().notes[2].body->frameCount(), 60);
    EXPECT_EQ(index, 1);
}

TEST_F(BoundaryJoin, AnUnpitchedJoinHandsItsTagToTheNotesOfThePartnersTag) {
    addNote(90, 11, 3000.0f, true, 5, 1);
    addNote(100, 10, 3000.0f, true, 5, 2);
    addNote(105, 10, 5000.0f, true, 5, 2);    // starts within a second of the partner's end
    addNote(500, 10, 5000.0f, true, 5, 2);    // too late
    int32_t index = 0;
    joinNotesAtBoundary(100, &index);
    ASSERT_EQ(notes().count, 3u);
    EXPECT_EQ(notes().notes[0].body->frameCount(), 20);
    EXPECT_EQ(notes().notes[1].body->eventId, 1);
    EXPECT_EQ(notes().notes[2].body->eventId, 2);
}

}  // namespace

namespace {

TEST_F(SliceStore, StreamedNotesSitEarlierAndLaterLoopPassesFoldBack) {
    static int32_t defaultsApplied;
    defaultsApplied = 0;
    gAnalysisRunning.store(false);
    gRecording.store(true);
    gAnalysisHooks.inputLayerType = [] { return uint16_t{21}; };
    gAnalysisHooks.applyLayerDefaults = [](uint32_t, int32_t) { ++defaultsApplied; };
    gAnalysisHooks.loopRegion = [](bool, float* start, float* end) {
        *start = 1.0f;
        *end = 3.0f;
    };
    // A chain before the loop end stays where it is, 0.035 s earlier.
    const int32_t early = static_cast<int32_t>(1.5 / period);
    window(early, 10);
    group(0, 10, 7, 440.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    // One recorded in the second pass (4.5 s) folds back by a loop length.
    const int32_t late = static_cast<int32_t>(4.5 / period);
    window(late, 10);
    group(0, 10, 8, 440.0f);
    ASSERT_TRUE(buildNotesFromSlices(false));
    gRecording.store(false);

    ASSERT_EQ(notes().count, 2u);
    const NoteRecord& first = notes().notes[0];
    EXPECT_NEAR(first.start, early * period - 0.035, 1e-4);
    EXPECT_NEAR(first.end, (early + 10) * period - 0.035, 1e-4);
    EXPECT_EQ(first.baseStart, first.start);
    EXPECT_EQ(first.body->layerTypeSlots[0].type, 21);
    const NoteRecord& second = notes().notes[1];
    const double loopLength = 2.0;
    EXPECT_NEAR(second.start, late * period - loopLength - 0.035, period);
    EXPECT_NEAR(second.baseStart - second.start, loopLength, 1e-4);
    EXPECT_EQ(defaultsApplied, 2);
}

}  // namespace
