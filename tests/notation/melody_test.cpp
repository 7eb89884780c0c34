// End to end: a known melody given like a MIDI file (pitch, start, length)
// at 120 beats per minute in 4/4 is notated bar by bar, stored into its
// notes and read back from them as text: the same on time and 30 ms early
// or late (less than half of the finest grid step of 62.5 ms), and after a
// save and read of the document.
#include "notation_fixture.h"

namespace {

struct MelodyNote {
    int32_t pitch;    // MIDI, 60 = middle C
    float start;      // beats from the first bar line
    float length;     // beats
};

// "Frère Jacques", in C.
const std::vector<MelodyNote> kFrereJacques = {
    {60, 0, 1},     {62, 1, 1},      {64, 2, 1},    {60, 3, 1},      // Frère Jacques,
    {60, 4, 1},     {62, 5, 1},      {64, 6, 1},    {60, 7, 1},      // frère Jacques,
    {64, 8, 1},     {65, 9, 1},      {67, 10, 2},                    // dormez-vous?
    {64, 12, 1},    {65, 13, 1},     {67, 14, 2},                    // dormez-vous?
    {67, 16, 0.5f}, {69, 16.5f, 0.5f}, {67, 17, 0.5f}, {65, 17.5f, 0.5f}, {64, 18, 1}, {60, 19, 1},
    {67, 20, 0.5f}, {69, 20.5f, 0.5f}, {67, 21, 0.5f}, {65, 21.5f, 0.5f}, {64, 22, 1}, {60, 23, 1},
    {60, 24, 1},    {55, 25, 1},     {60, 26, 2},                    // din, dan, don,
    {60, 28, 1},    {55, 29, 1},     {60, 30, 2},                    // din, dan, don.
};
constexpr const char* kFrereJacquesText =
    "q q q q | q q q q | q q h | q q h | e e e e q q | e e e e q q | q q h | q q h";

// A line with a rest, beamed eighths, a dotted rhythm and a tie over the bar.
const std::vector<MelodyNote> kTiedLine = {
    {67, 2, 1},      {69, 3, 1},
    {71, 4, 0.5f},   {72, 4.5f, 0.5f}, {74, 5, 0.5f}, {72, 5.5f, 0.5f}, {71, 6, 2},
    {69, 8, 1.5f},   {67, 9.5f, 0.5f}, {64, 10, 4},
    {62, 14, 2},
    {60, 16, 4},
};
constexpr const char* kTiedLineText = "hr q q | e e e e h | q. e h~ | h h | w";

class Melody : public NotationTest {
protected:
    int32_t trackOf(const std::vector<MelodyNote>& melody, float shiftSeconds) {
        float end = 0.0f;
        for (const MelodyNote& m : melody) {
            end = std::max(end, m.start + m.length);
        }
        const int32_t t = trackOfBars(static_cast<int32_t>(std::ceil(end / 4)));
        for (const MelodyNote& m : melody) {
            const uint32_t i = placeNote(t, m.start * kQuarterSeconds + shiftSeconds,
                                         (m.start + m.length) * kQuarterSeconds + shiftSeconds);
            note(t, i).pitch = static_cast<float>(m.pitch);
        }
        return t;
    }

    // The beams of the melody's notes, in order: "1 3" for a beamed pair.
    std::string beamText(int32_t t) {
        std::string text;
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            for (int32_t beam : beamsOf(t, i)) {
                text += std::to_string(beam);
            }
        }
        return text;
    }
};

TEST_F(Melody, ReadsAsWrittenOnTimeAndThirtyMillisecondsOff) {
    struct Case {
        const char* name;
        const std::vector<MelodyNote>* melody;
        const char* text;
        const char* beams;
    };
    const Case kCases[] = {
        {"Frere Jacques", &kFrereJacques, kFrereJacquesText,
         "00000000000000" "131300" "131300" "000000"},
        {"a tied line", &kTiedLine, kTiedLineText, "00" "13130" "0000" "0" "0"},
    };
    for (const Case& c : kCases) {
        for (float shift : {0.0f, -0.03f, 0.03f}) {
            SCOPED_TRACE(std::string(c.name) + " shifted " + std::to_string(shift));
            restart();
            const int32_t t = trackOf(*c.melody, shift);
            notateAll();
            EXPECT_EQ(storedText(t), c.text);
            EXPECT_EQ(beamText(t), c.beams);
            EXPECT_TRUE(getNotationBuilder()->failedBars().empty());
        }
    }
}

TEST_F(Melody, BarLinesSnapTheNotesThatMissThem) {
    for (float shift : {-0.03f, 0.03f}) {
        SCOPED_TRACE(shift);
        restart();
        const int32_t t = trackOf(kTiedLine, shift);
        for (int32_t bar = 0; bar < gTracks[t].barCount; ++bar) {
            buildBarlineEventsForBar(bar, true);
        }
        notateAll();
        EXPECT_EQ(storedText(t), kTiedLineText);
    }
}

TEST_F(Melody, TheNotationSurvivesASaveAndARead) {
    const int32_t t = trackOf(kTiedLine, 0.0f);
    notateAll();
    ASSERT_TRUE(save("melody.zel", t));
    const int32_t read = readAsNew("melody.zel");
    ASSERT_GE(read, 0);
    EXPECT_EQ(storedText(read), kTiedLineText);
    for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
        EXPECT_EQ(beamsOf(read, i), beamsOf(t, i)) << i;
    }
}

}  // namespace
