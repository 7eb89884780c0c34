// End to end: a melody given as (pitch, start, end) like a MIDI file is
// notated bar by bar, stored into its notes and read back as text.
#include "notation_fixture.h"

namespace {

struct MelodyNote {
    int32_t pitch;     // MIDI
    float start;       // beats from the first bar line
    float length;      // beats
};

class Melody : public NotationTest {
protected:
    int32_t trackOf(const std::vector<MelodyNote>& melody, int32_t bars, float shiftSeconds) {
        const int32_t t = trackOfBars(bars);
        for (const MelodyNote& m : melody) {
            const uint32_t i = placeNote(t, m.start * kQuarterSeconds + shiftSeconds,
                                         (m.start + m.length) * kQuarterSeconds + shiftSeconds);
            note(t, i).pitch = static_cast<float>(m.pitch);
        }
        return t;
    }
};

TEST_F(Melody, Smoke) {
    const std::vector<MelodyNote> melody = {
        {67, 2, 1}, {69, 3, 1},
        {71, 4, 0.5f}, {72, 4.5f, 0.5f}, {74, 5, 0.5f}, {72, 5.5f, 0.5f}, {71, 6, 2},
        {69, 8, 1.5f}, {67, 9.5f, 0.5f}, {64, 10, 4},
        {62, 14, 2},
        {60, 16, 4}};
    for (float shift : {0.0f, -0.03f, 0.03f}) {
        SCOPED_TRACE(shift);
        resetDocumentState();
        freeNotationBuilder();
        installNotationDocumentHooks();
        const int32_t t = trackOf(melody, 5, shift);
        notateAll();
        std::printf("%s\n", storedText(t).c_str());
        std::printf("%s\n", getNotationBuilder()->debugText().c_str());
    }
}

}  // namespace
