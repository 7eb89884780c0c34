// The value texts of effect parameters: every row of the table with the
// edge cases, note values in 4/4 and 3/4, and the neutral position's silence.
#include <gtest/gtest.h>

#include <string>

#include "document/track_store.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "view/current_effect.h"
#include "view/view.h"

namespace {

// Formats one value and returns its text. The buffer starts uninitialised, so the formatter has to
// terminate it even when it returns false. The font kind goes in as 2 and must still be 2
// afterwards, which holds for every case that passes through here.
std::u16string text(uint16_t type, int32_t index, float x, bool always = true, bool* result = nullptr) {
    char16_t out[kEffectValueTextLength];
    int32_t fontKind = 2;
    const bool ok = formatEffectValue(type, index, x, out, &fontKind, always);
    if (result != nullptr) {
        *result = ok;
    }
    EXPECT_EQ(fontKind, 2);
    return out;
}

class EffectValueText : public ::testing::Test {
protected:
    void SetUp() override {
        // Both values are program globals, saved here and restored in TearDown so that other tests
        // see them unchanged. With no track current, the note values are expected to follow the
        // numerator of track 0, hence the fixed 4.
        savedTrack = gCurrentTrack.load();
        savedBeats = gTracks[0].timeSigNumerator;
        gCurrentTrack = -1;
        gTracks[0].timeSigNumerator = 4;
    }
    void TearDown() override {
        gTracks[0].timeSigNumerator = savedBeats;
        gCurrentTrack = savedTrack;
    }
    int32_t savedTrack = -1;
    uint16_t savedBeats = 4;
};

TEST_F(EffectValueText, EveryRowOfTheTable) {
    struct Case {
        uint16_t type;
        int32_t index;
        float x;
        const char16_t* expected;
    };
    // Many rows have their neutral point at 0.5 and are checked on both sides of it: type 6 spans
    // 100 dB, so 0.44 lies 0.06 below and gives -6 dB. Type 12 reads x as a reduced fraction,
    // 0.1875 being 3/16. Type 17 halves the note value with each sixth, so 4/6 is two halvings
    // below 1/4, or 1/16. Parameter 1 of type 28 fits 1 + 20x, giving 4.0 at 0.15, but its top end
    // shows infinity.
    const Case cases[] = {
        {0, 0, 0.0f, u"-2 octv"}, {0, 0, 0.2f, u"-octv"}, {0, 0, 0.4f, u""}, {0, 0, 0.6f, u"+3rd"},
        {0, 0, 0.8f, u"+octv"}, {0, 0, 1.0f, u"+2 octv"}, {0, 1, 0.75f, u"+15 dB"}, {0, 1, 0.25f, u"-15 dB"},
        {0, 2, 0.5f, u""}, {8, 2, 0.5f, u""}, {6, 2, 0.75f, u"+25 dB"},
        {1, 0, 0.5f, u"2.0 st"}, {1, 1, 0.5f, u"8 Hz"}, {20, 1, 0.5f, u"2 Hz"},
        {5, 0, 0.75f, u"+4 st/s"}, {5, 0, 0.25f, u"-4 st/s"},
        {6, 0, 0.75f, u"+25 dB"}, {6, 0, 0.25f, u"-25 dB"}, {6, 0, 0.5f, u"+0 dB"}, {6, 0, 0.44f, u"-6 dB"},
        {7, 0, 0.0f, u"200% L"}, {7, 0, 0.5f, u"0% R"}, {7, 0, 1.0f, u"200% R"},
        {33, 0, 0.0f, u"100% L"}, {33, 0, 0.75f, u"50% R"},
        {8, 0, 0.25f, u"0.07 s"}, {8, 1, 0.5f, u"x4"},
        {9, 0, 0.75f, u"+12 st"}, {15, 0, 0.25f, u"-12 st"}, {15, 1, 0.75f, u"+25 ct"},
        {12, 0, 1.0f, u"1/1"}, {12, 0, 0.5f, u"1/2"}, {12, 0, 0.75f, u"3/4"}, {12, 0, 0.375f, u"3/8"},
        {12, 0, 0.1875f, u"3/16"}, {12, 0, 0.0f, u""}, {12, 1, 0.5f, u"x4"},
        {16, 0, 0.2f, u"-41 dB"},
        {17, 0, 1.0f, u"1/4"}, {17, 0, 4.0f / 6.0f, u"1/16"}, {17, 0, 0.0f, u""}, {17, 1, 0.5f, u"50%"},
        {18, 0, 0.75f, u"x3.0"}, {18, 0, 0.25f, u"x0.3"},
        {19, 0, 0.7f, u"#2"}, {19, 0, 0.3f, u"#-2"},
        {21, 0, 0.25f, u"x2"}, {23, 0, 0.5f, u"1.00 s"}, {24, 1, 0.5f, u"x4"},
        {25, 0, 0.75f, u"+0.50 bt"}, {25, 0, 0.25f, u"-0.50 bt"},
        {27, 0, 0.5f, u"-30 dB"}, {27, 1, 0.5f, u"0.50 s"},
        {28, 0, 0.5f, u"-30 dB"}, {28, 1, 1.0f, u"\u221E:1"}, {28, 1, 0.15f, u"4.0:1"}, {28, 1, 0.125f, u"3.5:1"},
        {32, 0, 0.25f, u"4"}, {32, 0, 0.0f, u""},
        {34, 0, 0.5f, u"1.0\u03C0"},
        {48, 0, 0.5f, u"-55 dB"}, {49, 0, 0.5f, u"-55 dB"}, {50, 0, 1.0f, u"0.50 s"}, {51, 0, 0.5f, u"250 Hz"},
        {52, 0, 0.75f, u"+15 dB"}, {53, 0, 0.25f, u"-50%"},
        {2, 0, 0.5f, u"50%"}, {13, 0, 1.0f, u"100%"}, {kEffectTypeSound, 0, 0.3f, u"30%"},
        {kEffectTypeCombo, 0, 1.0f, u"100%"},
        {10, 0, 0.0f, u"\u221E Hz"}, {11, 0, 0.0f, u"0.0 Hz"},
    };
    for (const Case& c : cases) {
        // The expectation does not stop the loop, so one run reports every wrong row; type,
        // parameter and x are streamed because the texts alone would not tell which row failed.
        EXPECT_EQ(text(c.type, c.index, c.x), std::u16string(c.expected)) << "type " << c.type << " p" << c.index
                                                                          << " x " << c.x;
    }
}

TEST_F(EffectValueText, NeutralGivesNoTextUnlessAlways) {
    // Starts as true so that the first check passes only if the call itself reports false.
    bool result = true;
    EXPECT_EQ(text(6, 0, 0.5f, false, &result), u"");
    EXPECT_FALSE(result);
    EXPECT_EQ(text(6, 0, 0.5f, true, &result), u"+0 dB");
    EXPECT_TRUE(result);
    EXPECT_EQ(text(0, 0, 0.4f, true, &result), u"");   // the empty interval even with always
    EXPECT_TRUE(result);
    // Type 200 yields no text and a false result even with always, unlike the empty interval
    // above, which still counts as a success.
    EXPECT_EQ(text(200, 0, 0.7f, true, &result), u"");
    EXPECT_FALSE(result);
}

TEST_F(EffectValueText, NoteValuesFollowTheBar) {
    gTracks[0].timeSigNumerator = 3;
    // The top position is one beat as a share of the bar: 1/3 with three beats, 1/4 with four.
    EXPECT_EQ(text(17, 0, 1.0f), u"1/3");
    EXPECT_EQ(text(19, 1, 1.0f), u"1/3");
    gTracks[0].timeSigNumerator = 4;
    // One sixth below the top halves 1/4 to 1/8.
    EXPECT_EQ(text(19, 1, 5.0f / 6.0f), u"1/8");
}

TEST_F(EffectValueText, CutoffsAndNoteNames) {
    // Only the unit is checked here, not the number in front of it.
    for (float x : {0.1f, 0.5f, 0.9f}) {
        const std::u16string t = text(10, 0, x);
        EXPECT_NE(t.find(u"Hz"), std::u16string::npos) << x;
    }
    char16_t name[8] = {};
    // The expected name comes from noteName itself, so the test fixes the pitch and not its
    // spelling: 60/69 of a 69-semitone range is 60, and the range starts at 26, giving 86.
    noteName(60 + 26, 0, name, true, gNoteNameTable);
    EXPECT_EQ(text(22, 0, 60.0f / 69.0f), std::u16string(name));
}

}  // namespace

namespace {

// The fade presets' envelope points: appended while below the file's point
// limit, refused (nothing dropped later) at it.
TEST(MemberEnvelopePoints, AppendStopsBelowTheFilesPointLimit) {
    // The catalogue is global, so it is emptied before the built-in effects are registered and
    // again at the end.
    resetCatalogue();
    ASSERT_TRUE(registerBuiltinEffects());
    CatalogueEntry* combo = addCatalogueEntry(u"c", 0, 0, EffectKey{kEffectTypeCombo, 0, nextComboId()}, 0, 1, 0,
                                              EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    ASSERT_NE(combo, nullptr);
    ComboMember* member = addComboMember(combo, u"Level", 1, 0, EffectKey{kEffectTypeLevel, 0, 0}, 0, -1);
    ASSERT_NE(member, nullptr);
    EXPECT_FALSE(appendMemberEnvelopePoint(member, 1, 0.0f, -50.0f));   // Level has one parameter
    // The first accepted point also brings the envelope into being, with a level of 1.
    ASSERT_TRUE(appendMemberEnvelopePoint(member, 0, 0.0f, -50.0f));
    ParameterEnvelope* envelope = member->descriptors[0].envelope;
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->level, 1.0f);
    ASSERT_TRUE(reserveEnvelopePoints(&member->descriptors[0].envelope, kMaxEnvelopePoints - 3));
    // The reserve call takes the address of the pointer and may replace the envelope, so the
    // earlier copy must not be used after it.
    envelope = member->descriptors[0].envelope;
    // Setting the count by hand reaches the limit without thousands of appends. One more point
    // brings it to kMaxEnvelopePoints - 1, the highest count allowed; the next is refused and
    // leaves the count as it was.
    envelope->pointCount = kMaxEnvelopePoints - 2;
    EXPECT_TRUE(appendMemberEnvelopePoint(member, 0, 1.0f, 0.0f));
    EXPECT_FALSE(appendMemberEnvelopePoint(member, 0, 2.0f, 0.0f));
    EXPECT_EQ(member->descriptors[0].envelope->pointCount, kMaxEnvelopePoints - 1);
    resetCatalogue();
}

}  // namespace
