// Setting notes to a musical scale: the candidate steps of every scale type
// and the command over a document with its clash rule.
#include <vector>

#include "audio_fixture.h"

namespace {

// Checks scale snapping on two levels: the bare choice of steps for a pitch class, and the command
// that applies it to the notes of a track. The command gets its key and mode from a detection
// hook, replaced here by one that reports gKey and gMajor, so a test sets these before it calls
// snapNotesToScale() and reads the pitch afterwards. Key 0 is C, and the mode decides which
// classes some scale types move.
uint8_t gKey = 0;
bool gMajor = true;

class ScaleSnap : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        gKey = 0;
        gMajor = true;
        // The hook goes in after the base set-up, which therefore cannot replace it. The lambda
        // captures nothing and reads the file's globals, so a test can change the answer without
        // installing it again.
        gAudioServiceHooks.detectMusicalScale = [](int32_t, float, float, uint8_t* key, bool* major) {
            *key = gKey;
            *major = gMajor;
        };
    }
    // A note of one harmonic at a MIDI pitch.
    uint32_t at(float start, float end, float midi) {
        // Equal temperament around A = 69: MIDI 60 lies nine semitones lower, 440 * 2^(-9/12), or
        // about 261.6 Hz.
        return tone(start, end, 440.0f * std::exp2((midi - 69.0f) / 12.0f), 1);
    }
    float pitchOf(uint32_t n) { return note(track, n).pitch; }
};

TEST_F(ScaleSnap, EveryTypeGivesTheNearestStepAndTheOneOnTheOtherSide) {
    struct Case {
        const char* name;
        int32_t type;
        bool major;
        int32_t pc;
        int32_t first, second;
    };
    // Steps are signed semitones, the nearest first. Pentatonic class 0 has scale notes at class 1
    // and, across the octave, at class 10, hence 1 and -2. Equal distances put the upward step
    // first. A pair of zeros means the note stays, either because it is on the scale or because
    // the type does not move that class.
    const Case kCases[] = {
        {"Pentatonic C goes up", 0, true, 0, 1, -2},
        {"Pentatonic on a step stays", 0, true, 3, 0, 0},
        {"Major, minor third in minor: tie goes up", 1, false, 3, 1, -1},
        {"Major, class 1 not admitted", 1, true, 1, 0, 0},
        {"Minor, class 4 in major", 2, true, 4, 1, -1},
        {"Arabic class 2", 5, true, 2, -1, 2},
        {"Arabic class 10", 5, true, 10, 1, -2},
        {"Whole Tone class 11", 8, true, 11, -1, 1},
        {"Whole Tone class 1 tie goes up", 8, true, 1, 1, -1},
        {"type 9 class 0 below the lowest", 9, true, 0, 1, -1},
        {"Phrygian keeps the key note", 16, true, 0, 0, 0},
        {"Locrian keeps the key note", 19, true, 0, 0, 0},
        {"Phrygian class 2", 16, true, 2, 1, -1},
        {"Locrian class 7", 19, true, 7, 1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 99 is no possible step, so an output the function failed to write cannot pass for a
        // zero.
        int32_t first = 99;
        int32_t second = 99;
        nearestScaleSteps(c.type, c.major, c.pc, &first, &second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(ScaleSnap, TheCommandMovesNotesOntoTheScale) {
    struct Case {
        const char* name;
        int32_t type;
        uint8_t key;
        bool major;
        float midi;
        float expected;
    };
    // The class is counted from the key: with key 9, MIDI 72 is class 3, the minor third, and +1
    // makes it 73. Arabic class 10 has the plain step +1 in the table above, yet the command lands
    // at 71.5, so it adds a further half semitone and pitches must stay fractional.
    const Case kCases[] = {
        {"Major on a major document moves nothing", 1, 0, true, 64.0f, 64.0f},
        {"Major on a minor document lifts the minor third", 1, 9, false, 72.0f, 73.0f},
        {"Pentatonic ignores the key: C up to C sharp", 0, 5, true, 60.0f, 61.0f},
        {"Arabic class 2 moves down", 5, 0, true, 62.0f, 61.0f},
        {"Arabic class 10 moves up a semitone and a half", 5, 0, true, 70.0f, 71.5f},
        {"Whole Tone class 11 moves down", 8, 0, true, 71.0f, 70.0f},
        {"Phrygian leaves the key note", 16, 4, true, 64.0f, 64.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Emptying the list drops the previous case's note, which would otherwise overlap the new
        // one and could affect the choice through the clash rule.
        gTracks[track].noteLists[0].count = 0;
        gKey = c.key;
        gMajor = c.major;
        const uint32_t n = at(0.0f, 0.5f, c.midi);
        // Sets the exact pitch, so the result does not depend on how closely the tone's own pitch
        // was derived.
        note(track, n).pitch = c.midi;
        snapNotesToScale(c.type);
        EXPECT_NEAR(pitchOf(n), c.expected, 1e-3f);
    }
}

TEST_F(ScaleSnap, ANoteWhoseNearestStepWouldClashForMostOfItsLengthTakesTheOtherStep) {
    // Whole Tone: B (class 11) has candidates -1 (B flat) and +1 (C). A held
    // C (on the scale) under 90 % of its 0.5 s makes B flat a whole-tone clash
    // while C forms none, so B takes +1; without the C it takes -1.
    struct Case {
        const char* name;
        float heldEnd;   // 0: no held note
        float expected;
    };
    // Overlap is measured against the moving note's 0.5 s: 0.45 s is 90 % and turns B up to 60,
    // while 0.2 s is 40 % and leaves the nearest step, 58, in place.
    for (const Case& c : {Case{"clash for 90 %", 0.45f, 60.0f}, Case{"clash for 40 %", 0.2f, 58.0f},
                          Case{"no neighbour", 0.0f, 58.0f}}) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        if (c.heldEnd > 0.0f) {
            note(track, at(0.0f, c.heldEnd, 60.0f)).pitch = 60.0f;
        }
        const uint32_t b = at(0.0f, 0.5f, 59.0f);
        note(track, b).pitch = 59.0f;
        snapNotesToScale(8);
        EXPECT_NEAR(pitchOf(b), c.expected, 1e-3f);
    }
}

TEST_F(ScaleSnap, SilentLayersAndUnpitchedNotesAreNotMoved) {
    const uint32_t a = at(0.0f, 0.5f, 61.0f);
    note(track, a).pitch = 61.0f;
    findLayerEntry(0, track)->flags |= kLayerFlagOff;
    snapNotesToScale(1);
    EXPECT_NEAR(pitchOf(a), 61.0f, 1e-3f);
    // The layer is switched on again first, so the second call meets an audible layer and a note
    // marked only by its body flag.
    findLayerEntry(0, track)->flags &= ~kLayerFlagOff;
    note(track, a).body->flags |= kBodyFlagSingleValue;
    snapNotesToScale(0);
    EXPECT_NEAR(pitchOf(a), 61.0f, 1e-3f);
}

}  // namespace
