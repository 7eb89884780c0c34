// Note end quantisation per voice (4/4, 2 s bars at 120 beats per minute
// unless said): ends snapped to the next chord of the voice, rounded by the
// grid of the start, and even runs of short notes.
#include "transcription_fixture.h"

namespace {

using TranscriptionEnds = TranscriptionTest;

struct EndNote {
    int32_t start;   // ticks
    int32_t end;
    uint8_t voice;
};
struct EndCase {
    const char* name;
    float barSeconds;
    std::vector<EndNote> notes;
    std::vector<int32_t> ends;   // ticks after the pass
};

TEST_F(TranscriptionEnds, EndsAreSnappedAndRounded) {
    const EndCase kCases[] = {
        {"3 ticks before the next note at 120: snapped", 2.0f, {{0, 5, 0}, {8, 16, 0}}, {8, 16}},
        {"3 ticks before the next note below 120: an eighth", 2.4f, {{0, 5, 0}, {8, 16, 0}}, {4, 16}},
        {"2 ticks before the next note below 120: snapped", 2.4f, {{0, 6, 0}, {8, 16, 0}}, {8, 16}},
        {"5 ticks on a beat: an eighth", 2.0f, {{0, 5, 0}}, {4}},
        {"an off-beat eighth ending at 15: 16", 2.0f, {{4, 15, 0}}, {16}},
        {"a whole beat stays", 2.0f, {{8, 16, 0}}, {16}},
        // An off-beat start rounds a longer end by the beat: 20 to 24.
        {"never into the next chord of the voice", 2.0f, {{0, 14, 0}, {12, 20, 0}}, {12, 24}},
        {"another voice does not limit it", 2.0f, {{0, 14, 0}, {12, 20, 1}}, {16, 24}},
        // The first three reach the next note; the last is rounded by its start's grid.
        {"an even run of short notes", 2.0f, {{0, 1, 0}, {2, 4, 0}, {4, 6, 0}, {6, 9, 0}}, {2, 4, 6, 8}},
    };
    for (const EndCase& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const int32_t t = trackOfBars(2, 4, 4, c.barSeconds);
        const float tick = c.barSeconds / 32;
        for (const EndNote& n : c.notes) {
            const uint32_t i = pitched(t, tick * static_cast<float>(n.start), tick * static_cast<float>(n.end),
                                       60.0f + static_cast<float>(n.voice));
            note(t, i).setMarks[kVoiceMark] = n.voice;
        }
        quantiseNoteEnds(0, 1);
        for (size_t k = 0; k < c.ends.size(); ++k) {
            EXPECT_NEAR(note(t, static_cast<uint32_t>(k)).sortedEnd / tick, static_cast<float>(c.ends[k]), 1e-3)
                << k;
        }
    }
}

TEST_F(TranscriptionEnds, ChordMembersTakeTheirHeadsEnd) {
    const int32_t t = trackOfBars(1);
    const float tick = kBarSeconds / 32;
    pitched(t, 0.0f, 5 * tick, 60.0f);
    pitched(t, 0.0f, 7 * tick, 64.0f);
    note(t, 1).notationValue = 0.0f;
    note(t, 0).notationValue = 0.0f;
    for (uint32_t i = 0; i < 2; ++i) {
        note(t, i).setMarks[kVoiceMark] = 0;
    }
    quantiseNoteEnds(0, 0);
    EXPECT_FLOAT_EQ(note(t, 0).sortedEnd, 4 * tick);
    EXPECT_FLOAT_EQ(note(t, 1).sortedEnd, 4 * tick);
}

}  // namespace
