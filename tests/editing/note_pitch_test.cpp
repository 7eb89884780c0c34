// Semitone shifts of notes: range limits, glides into legato neighbours and
// the Up / Down transpose of the selection with its undo point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "document/layers.h"
#include "document/note_phases.h"
#include "document/status_file.h"
#include "document/time_base.h"
#include "editing/note_pitch.h"
#include "editing/scale_map.h"
#include "note_edits_fixture.h"

namespace {

// Checks pitch shifts at three levels: raw frame ranges of a body, a single note with its limits
// and glides, and the current selection with its undo points. The tests build notes on a fresh
// track, shift them and read the pitch back from the body's frames, in places beside the note's
// own stored pitch. The fixture changes globals that outlive a test, so it saves them first and
// puts them back afterwards. Two parameterized fixtures derive from it and compare a shift with a
// second route to the same result on a twin note or track.
class NotePitch : public NoteEditsTest {
public:
    void SetUp() override {
        // The base set-up runs first, so the values saved are those it leaves. TearDown restores
        // them before the base tears down, in reverse order.
        NoteEditsTest::SetUp();
        savedLow = gDocLowPitch;
        savedHigh = gDocHighPitch;
        savedFlags = gLayerTypes[1].flags;
        gLayerTypes[1].flags |= 0x20;   // Voice glides
    }
    void TearDown() override {
        gDocLowPitch = savedLow;
        gDocHighPitch = savedHigh;
        gLayerTypes[1].flags = savedFlags;
        NoteEditsTest::TearDown();
    }

    // A tone of a gliding layer type (Voice).
    uint32_t voice(int32_t t, float start, float end, float hz) {
        const uint32_t n = tone(t, start, end, hz);
        // A join glides only between matching layer types, so both notes of a gliding pair need
        // this type in slot 0.
        note(t, n).body->layerTypeSlots[0].type = 1;
        return n;
    }

    static float pitchAt(const NoteBody* body, int32_t frame) {
        // Converting the stored frequency lets the tests compare in semitones: 440 Hz reads as 69
        // and each doubling adds 12.
        return pitchOfFrequency(body->frequencyAtFrame(frame));
    }

    float savedLow = 0.0f;
    float savedHigh = 0.0f;
    decltype(gLayerTypes[1].flags) savedFlags{};
};

// A shift that would cross a limit is cut to the whole semitones that still fit. From 95.5 there
// is 1.5 of room below 97, so +3 becomes +1 and gives 96.5; from 24.4 only 0.4 is left above 24,
// so -1 becomes 0. A shift as small as 0.005 is dropped even with room to spare.
TEST_F(NotePitch, TheAllowedRangeClampsToWholeSemitones) {
    struct Case {
        float pitch;
        float shift;
        float expected;
    };
    const Case cases[] = {{95.5f, 3.0f, 96.5f}, {24.4f, -1.0f, 24.4f}, {60.0f, -12.0f, 48.0f},
                          {96.5f, 1.0f, 96.5f}, {60.0f, 0.005f, 60.0f}};
    const int32_t t = zel();
    gDocLowPitch = 24.0f;
    gDocHighPitch = 97.0f;
    for (const Case& c : cases) {
        const uint32_t n = tone(t, 1.0f, 1.5f, frequencyOfPitch(c.pitch));
        shiftNotePitch(t, n, c.shift, PitchShiftFlags{});
        EXPECT_NEAR(note(t, n).pitch, c.expected, 1e-3) << c.pitch << " " << c.shift;
        // The note's stored pitch and its body's frequencies are separate data, and a shift has to
        // keep them in agreement.
        EXPECT_NEAR(pitchAt(note(t, n).body, 10), c.expected, 1e-3) << c.pitch << " " << c.shift;
    }
}

// Both glide flags are set, but only the start of the second note has a neighbour to glide from.
// The two notes touch at 1.5 s and share a type and a pitch, as the halves of a split note do.
TEST_F(NotePitch, ASplitToneGlidesFromItsFirstHalf) {
    const int32_t t = zel();
    const uint32_t a = voice(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = voice(t, 1.5f, 2.0f, 440.0f);
    PitchShiftFlags flags;
    flags.glideAtStart = true;
    flags.glideAtEnd = true;
    shiftNotePitch(t, b, 2.0f, flags);
    const NoteBody* body = note(t, b).body;
    const float base = pitchOfFrequency(440.0f);
    // The first 0.1 s climbs from the first half's pitch to the new one.
    EXPECT_GT(pitchAt(body, 0), base);
    EXPECT_LT(pitchAt(body, 0), base + 0.5f);
    // With 50 frames to 0.5 s, the 0.1 s glide takes up frames 0 to 9, so frame 10 is expected at
    // the full shift.
    EXPECT_NEAR(pitchAt(body, 10), base + 2.0f, 1e-3);
    for (int32_t f = 1; f < body->frameCount(); ++f) {
        // An even climb of 2 semitones over 10 frames steps by 0.2, so 0.25 leaves a little room
        // and still catches a jump.
        EXPECT_LE(std::abs(pitchAt(body, f) - pitchAt(body, f - 1)), 0.25f) << f;
    }
    // The harmonics follow the fundamental.
    EXPECT_NEAR(body->harmonics[1]->frequencies[0], 2.0f * body->frequencyAtFrame(0), 0.01f);
    // Nothing follows the second half: its end is left at the new pitch.
    EXPECT_NEAR(pitchAt(body, body->frameCount() - 1), base + 2.0f, 1e-3);
    // The glide lies wholly inside the shifted note; the last frame of the neighbour keeps its old
    // pitch.
    EXPECT_NEAR(pitchAt(note(t, a).body, 49), base, 1e-3);
}

// Each case breaks one condition of a glide and leaves the others met. The last one shifts 69 to
// 69.3, which still rounds to the neighbour's 69, and skipSamePitch then leaves the glide out.
TEST_F(NotePitch, NoGlideWhereTheJoinDoesNotQualify) {
    struct Case {
        const char* name;
        float length;        // of the shifted note
        uint16_t otherType;  // the neighbour's layer type
        uint16_t ownType;
        bool skipSamePitch;
        float shift;
    };
    const Case cases[] = {
        {"0.05 s note", 0.05f, 1, 1, false, 2.0f},
        {"other layer type", 0.5f, 4, 1, false, 2.0f},
        {"a type without glides", 0.5f, 0, 0, false, 2.0f},
        {"same rounded pitch", 0.5f, 1, 1, true, 0.3f},
    };
    for (const Case& c : cases) {
        // A new track for each case keeps the notes of the previous case from becoming neighbours
        // at the same join.
        const int32_t t = zel();
        const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
        note(t, a).body->layerTypeSlots[0].type = c.otherType;
        const uint32_t b = tone(t, 1.5f, 1.5f + c.length, 440.0f);
        note(t, b).body->layerTypeSlots[0].type = c.ownType;
        PitchShiftFlags flags;
        flags.glideAtStart = true;
        flags.skipSamePitch = c.skipSamePitch;
        shiftNotePitch(t, b, c.shift, flags);
        // Frame 0 shows whether a glide was made: with one it would still be near the neighbour's
        // pitch. The shift itself must apply in full in every case, also where skipSamePitch is
        // set.
        EXPECT_NEAR(pitchAt(note(t, b).body, 0), pitchOfFrequency(440.0f) + c.shift, 1e-3) << c.name;
    }
}

TEST_F(NotePitch, FrameRangesStayInsideTheBody) {
    const int32_t t = zel();
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    NoteBody* body = note(t, n).body;
    // The range is half open and clipped to the body: -20 to 10 changes frames 0 to 9, and 45 to
    // 1000 changes frames 45 to 49. Frame 20 lies in neither and stays at 440 Hz.
    transposeNoteFrames(body, -20, 10, 12.0f);
    transposeNoteFrames(body, 45, 1000, 12.0f);
    EXPECT_NEAR(body->frequencyAtFrame(0), 880.0f, 0.01f);
    EXPECT_NEAR(body->frequencyAtFrame(20), 440.0f, 0.01f);
    EXPECT_NEAR(body->frequencyAtFrame(49), 880.0f, 0.01f);
    // A partial range recomputes the note's pitch from the whole body.
    shiftNotePitch(t, n, 12.0f, PitchShiftFlags{}, 10, 45);
    // The two calls above were given only the body. Raising the middle as well brings the whole
    // body to about 880 Hz, a pitch near 81, so the bound of 80 catches a note pitch left at 69.
    EXPECT_GT(note(t, n).pitch, pitchOfFrequency(440.0f) + 11.0f);
}

TEST_F(NotePitch, TransposeShiftsTheSelectionInOneUndoPoint) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
    select({a, b});
    // The bytes are saved after the selection is made and before the first shift, so the two files
    // compared differ only by what the undos fail to put back.
    const std::vector<uint8_t> before = savedBytes(t, "before.zel");
    ASSERT_TRUE(transposeSelectedNotes(1.0f, true));
    // The tolerance is about 0.00028 Hz, some nine steps of a float at this size, so the factor
    // 2^(1/12) has to be applied with nearly full float precision.
    EXPECT_NEAR(note(t, a).body->frequencyAtFrame(20), 466.1638f, 0.466f * 0.0006f);
    EXPECT_NEAR(note(t, b).body->frequencyAtFrame(20), 330.0f * std::exp2(1.0f / 12.0f), 0.01f);
    ASSERT_TRUE(transposeSelectedNotes(12.0f, true));
    EXPECT_NEAR(note(t, a).body->frequencyAtFrame(20), 932.3276f, 0.05f);
    // Two undos answer two transposes, although each transpose moved two notes. With one point per
    // note, two undos would bring back only the second transpose and the bytes would differ.
    undoLastEdit(false);
    undoLastEdit(false);
    const std::vector<uint8_t> after = savedBytes(t, "after.zel");
    // The sizes are compared first so that the loop can't read past the shorter buffer.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i], before[i]) << i;
    }
}

TEST_F(NotePitch, TransposeWithOnlyARangeTakesItsNotes) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = tone(t, 3.0f, 3.5f, 440.0f);
    // No note is selected here, so the range decides: it holds the note from 1.0 to 1.5 s and
    // leaves out the one that starts at 3.0 s.
    selectRange(0.8f, 1.7f);
    ASSERT_TRUE(transposeSelectedNotes(-12.0f, false));
    EXPECT_NEAR(note(t, a).body->frequencyAtFrame(5), 220.0f, 0.01f);
    EXPECT_NEAR(note(t, b).body->frequencyAtFrame(5), 440.0f, 0.01f);
    // An empty range away from both notes leaves nothing to shift, which the call reports by
    // returning false.
    selectRange(5.0f, 5.0f);
    EXPECT_FALSE(transposeSelectedNotes(1.0f, false));
}

}  // namespace

TEST_F(NotePitch, TransposeStepsToTheScalesNextDegreeWhileSnapping) {
    const int32_t t = zel();
    ASSERT_GE(insertScaleMapEntry(-1, 1, 0, t), 0);   // C major
    const uint32_t e = tone(t, 1.0f, 1.5f, 329.6276f);
    select({e});
    // The fixture's TearDown doesn't cover these two settings, so the test keeps their values and
    // puts them back itself.
    const uint8_t guides = gStatusValues.semitoneGuides;
    const bool snap = gViewSettings.snapToSemitoneGuides;
    gStatusValues.semitoneGuides = 1;
    gViewSettings.snapToSemitoneGuides = true;
    ASSERT_TRUE(transposeSelectedNotes(1.0f, true));   // E to F
    EXPECT_NEAR(note(t, e).pitch, 65.0f, 0.01f);
    ASSERT_TRUE(transposeSelectedNotes(1.0f, true));   // F to G, past F sharp
    // While snapping, a shift of 1 means one scale degree: F is 65 and the next degree of C major
    // is G at 67, two semitones up.
    EXPECT_NEAR(note(t, e).pitch, 67.0f, 0.01f);
    ASSERT_TRUE(transposeSelectedNotes(12.0f, true));   // an octave stays an octave
    EXPECT_NEAR(note(t, e).pitch, 79.0f, 0.01f);
    gViewSettings.snapToSemitoneGuides = false;
    ASSERT_TRUE(transposeSelectedNotes(-1.0f, true));   // not snapping: a semitone
    // From G at 79 a plain semitone down gives F sharp at 78, which is outside C major; a scale
    // step would have gone to F at 77.
    EXPECT_NEAR(note(t, e).pitch, 78.0f, 0.01f);
    gStatusValues.semitoneGuides = guides;
    gViewSettings.snapToSemitoneGuides = snap;
}

namespace {

// The shift aligns the phases against the body's frequencies before it;
// aligning against a whole copy of the body taken before the shift must
// store the same phases and frequencies in the note and the legato notes
// around it.
struct AlignCase {
    float shift;
    bool glides;
};

class NotePitchAlignment : public NotePitch, public ::testing::WithParamInterface<AlignCase> {};

// Two tracks get the same three touching notes, and the middle one is shifted on both. The first
// track aligns within the shift; the second copies the body, shifts without aligning, then aligns
// against the copy by hand.
TEST_P(NotePitchAlignment, PhasesMatchAnAlignmentAgainstACopyOfTheBodyBefore) {
    const AlignCase c = GetParam();
    int32_t tracks[2] = {};
    for (int32_t& t : tracks) {
        t = zel();
        (void)voice(t, 1.0f, 1.5f, 440.0f);
        (void)voice(t, 1.5f, 2.1f, 452.0f);
        (void)voice(t, 2.1f, 2.6f, 461.0f);
    }
    PitchShiftFlags flags;
    flags.glideAtStart = c.glides;
    flags.glideAtEnd = c.glides;

    makeCurrent(tracks[0]);
    PitchShiftFlags aligned = flags;
    aligned.alignPhases = true;
    shiftNotePitch(tracks[0], 1, c.shift, aligned);

    const int32_t t = tracks[1];
    makeCurrent(t);
    NoteRecord& record = note(t, 1);
    NoteBody* before = nullptr;
    // The copy has to be taken before the shift, since the shift overwrites the frequencies that
    // the alignment needs as its reference.
    ASSERT_TRUE(duplicateNoteBody(record.body, &before, false, false, true, 0, nullptr, false, -1.0f, -1.0f, true));
    // Moves the copy's frame numbers to the document's count. At 0.01 s a frame, a start of 1.5 s
    // gives frame 150; the added 0.0005 s keeps a quotient just under 150 from being cut to 149.
    const auto offset = static_cast<int32_t>((record.effectiveStart + 0.0005) / gTracks[t].framePeriod);
    before->firstFrame += offset;
    before->endFrame += offset;
    shiftNotePitch(t, 1, c.shift, flags);
    alignNotePhases(1, false, before, true, t, false, nullptr, -1, nullptr);
    // The test owns the copy and frees it once the alignment has read it.
    deleteNoteBody(before);

    for (uint32_t n = 0; n < 3; ++n) {
        const NoteBody& ours = *note(tracks[0], n).body;
        const NoteBody& theirs = *note(t, n).body;
        ASSERT_EQ(ours.frameCount(), theirs.frameCount());
        for (int32_t h = 0; h < ours.harmonicCount; ++h) {
            for (int32_t i = 0; i < ours.frameCount(); ++i) {
                const uint32_t a = ours.harmonics[h]->phasePairs[i];
                const uint32_t b = theirs.harmonics[h]->phasePairs[i];
                // Each 32-bit value packs two 16-bit phases, compared separately with one unit of
                // rounding allowed. The casts to signed keep a negative difference from wrapping.
                ASSERT_LE(std::abs(static_cast<int32_t>(a & 0xFFFFu) - static_cast<int32_t>(b & 0xFFFFu)), 1)
                    << n << " " << h << " " << i;
                ASSERT_LE(std::abs(static_cast<int32_t>(a >> 16) - static_cast<int32_t>(b >> 16)), 1)
                    << n << " " << h << " " << i;
                ASSERT_EQ(ours.harmonics[h]->frequencies[i], theirs.harmonics[h]->frequencies[i]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, NotePitchAlignment,
                         ::testing::Values(AlignCase{1.0f, false}, AlignCase{-12.0f, false}, AlignCase{2.0f, true},
                                           AlignCase{-1.0f, true}));

}  // namespace

namespace {

// Transposing a frame range changes each frame's fundamental and every
// harmonic layer's frequency there exactly as scaling the frames one by one.
struct FramesCase {
    const char* name;
    float semitones;
    // Frames run from first up to but not including end. Either may lie outside the body.
    int32_t first;
    int32_t end;
    bool expanded;
    int32_t silentFrame;   // -1: none
    float hz;
};

class NotePitchFrames : public NotePitch, public ::testing::WithParamInterface<FramesCase> {};

TEST_P(NotePitchFrames, MatchScalingEachFrameOnItsOwn) {
    const FramesCase& c = GetParam();
    const int32_t t = zel();
    const uint32_t ours = tone(t, 1.0f, 1.5f, c.hz);
    const uint32_t theirs = tone(t, 2.0f, 2.5f, c.hz);
    for (uint32_t n : {ours, theirs}) {
        NoteBody& body = *note(t, n).body;
        for (int32_t i = 0; i < body.frameCount(); ++i) {
            const auto wobble = static_cast<float>(1.0 + 0.01 * std::sin(0.4 * i));
            // A different frequency in each frame shows up a transpose that reads one frame and
            // applies it to others.
            body.pitchTrack[i] = i == c.silentFrame ? 0.0f : c.hz * wobble;
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                // The factor 1.001 puts the harmonics slightly off exact multiples, so rebuilding
                // them from the fundamental instead of scaling them would be noticed.
                body.harmonics[h]->frequencies[i] = c.hz * wobble * static_cast<float>(h + 1) * 1.001f;
            }
        }
        if (c.expanded) {
            body.flags |= kBodyFlagExpanded;
        }
    }
    transposeNoteFrames(note(t, ours).body, c.first, c.end, c.semitones);
    NoteBody& reference = *note(t, theirs).body;
    // The results are compared for exact equality, so the factor is worked out in double and
    // rounded to float once: 12 semitones give 2, -12 give 0.5.
    const auto factor = static_cast<float>(std::exp2(static_cast<double>(c.semitones) / 12.0));
    // The reference clips the range itself, so -5 to 20 becomes 0 to 20, and an end of 1000
    // becomes the frame count.
    for (int32_t f = std::max(c.first, 0); f < std::min(c.end, reference.frameCount()); ++f) {
        (void)scaleBodyFrequencyAtFrame(&reference, f, factor);
    }
    const NoteBody& body = *note(t, ours).body;
    bool changed = false;
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        ASSERT_EQ(body.pitchTrack[i], reference.pitchTrack[i]) << i;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            ASSERT_EQ(body.harmonics[h]->frequencies[i], reference.harmonics[h]->frequencies[i]) << h << " " << i;
        }
        changed = changed || body.pitchTrack[i] != c.hz * static_cast<float>(1.0 + 0.01 * std::sin(0.4 * i));
    }
    EXPECT_TRUE(changed);
}

// The last argument names each instance after its case, so the names must be unique and made of
// letters and digits, as the test framework requires.
INSTANTIATE_TEST_SUITE_P(
    Ranges, NotePitchFrames,
    ::testing::Values(FramesCase{"Whole", 1.0f, 0, 1000, false, -1, 220.0f},
                      FramesCase{"OctaveDownInside", -12.0f, 10, 30, false, -1, 440.0f},
                      FramesCase{"ExpandedWithASilentFrame", 7.0f, 0, 50, true, 12, 330.0f},
                      FramesCase{"PastTheTopOfTheAxis", 24.0f, 5, 1000, false, -1, 9000.0f},
                      FramesCase{"StartBeforeTheBody", -2.0f, -5, 20, false, 3, 500.0f}),
    [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

}  // namespace
