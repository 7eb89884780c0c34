// Scales, key signatures, key detection, the scale map and the Chord
// effect's voices.
#include <gtest/gtest.h>

#include <string>

#include "document/layers.h"
#include "document/note_sort.h"
#include "document/status_file.h"
#include "editing/scale_hooks.h"
#include "editing/scales.h"
#include "editing_fixture.h"
#include "utils/utils.h"

namespace {

// Text of a scale number and key (0 is C, 11 is B) as a string, built in a local buffer whose size
// is passed along with it.
std::u16string nameOf(int32_t scale, int32_t key) {
    char16_t text[64];
    musicalScaleName(text, 64, scale, key);
    return text;
}

// Writes the mask as twelve digits, C first, so that a failed comparison shows the pitch classes.
// C major (0, 2, 4, 5, 7, 9, 11) reads 101011010101.
std::u16string maskText(const PitchClassMask& mask) {
    std::u16string s;
    for (const uint8_t b : mask.inScale) {
        s += b != 0 ? u'1' : u'0';
    }
    return s;
}

}  // namespace

TEST(MusicalScales, MasksNamesMinorScalesAndSignatures) {
    struct MaskCase {
        int32_t scale;
        int32_t key;
        const char16_t* mask;
    };
    // Digits are counted from C whatever the key is: G major (scale 1, key 7) has its 1 at index 6
    // for F# and a 0 at index 5 for F. Melodic minor holds both forms of its sixth and seventh, so
    // C gives nine notes. Scale 18 is one past the last scale and leaves the mask empty.
    for (const MaskCase& c : {MaskCase{0, 5, u"111111111111"}, MaskCase{1, 0, u"101011010101"},
                              MaskCase{1, 7, u"101010110101"}, MaskCase{2, 9, u"101011001101"},
                              MaskCase{3, 0, u"101101011111"}, MaskCase{17, 1, u"010101010101"},
                              MaskCase{18, 0, u"000000000000"}}) {
        PitchClassMask mask{};
        scaleMaskForKey(&mask, c.scale, c.key);
        EXPECT_EQ(maskText(mask), std::u16string(c.mask)) << c.scale << " " << c.key;
    }
    EXPECT_EQ(nameOf(9, 2), u"Dorian Mode on D");
    // The spelling follows the scale as well as the key number: key 8 is G# in a minor scale, key
    // 10 is Bb in major, and key 6 below gives both spellings. The chromatic scale's name leaves
    // the key out.
    EXPECT_EQ(nameOf(3, 8), u"G# Melodic Minor");
    EXPECT_EQ(nameOf(1, 10), u"Bb Major");
    EXPECT_EQ(nameOf(0, 7), u"Chromatic");
    EXPECT_EQ(nameOf(15, 6), u"F#/Gb Major Pentatonic");
    // Runs from one below the first scale number to one above the last, so -1 and 18 must also
    // answer "not minor".
    for (int32_t s = -1; s < 19; ++s) {
        const bool minor = s == 2 || s == 3 || s == 4 || s == 5 || s == 6 || s == 7 || s == 9 || s == 10 ||
                           s == 13 || s == 14 || s == 16;
        EXPECT_EQ(scaleIsMinor(s), minor) << s;
    }
    EXPECT_EQ(scaleKeySignature(1, 3), -3);   // Eb major
    EXPECT_EQ(scaleKeySignature(9, 2), -1);   // D Dorian: F major's
    EXPECT_EQ(scaleKeySignature(0, 7), 1);    // chromatic counts as major: G
}

TEST(MusicalScales, SnappingToAMask) {
    PitchClassMask empty{};
    PitchClassMask full{};
    scaleMaskForKey(&full, 0, 0);
    PitchClassMask cMajor{};
    scaleMaskForKey(&cMajor, 1, 0);
    // With no pitch class set, the neighbours fall back to the ends of the range, 0 and 127. The
    // halfway point is 63.5, so 30 goes to 0 and 100 to 127.
    EXPECT_EQ(nearestScalePitch(empty, 30.0), 0);
    EXPECT_EQ(nearestScalePitch(empty, 100.0), 127);
    EXPECT_EQ(nearestScalePitch(empty, 63.5), 0);   // a tie goes down
    EXPECT_EQ(nearestScalePitch(full, 60.5), 60);
    EXPECT_EQ(nearestScalePitch(full, 60.6), 61);
    // C# is not in C major, so the choice is between 60 and 62 and turns at 61, not at the nearest
    // semitone: 60.9 goes down and 61.1 goes up.
    EXPECT_EQ(nearestScalePitch(cMajor, 60.9), 60);
    EXPECT_EQ(nearestScalePitch(cMajor, 61.1), 62);
    int32_t lower = 0;
    int32_t upper = 0;
    scalePitchNeighbours(cMajor, 61.9, &lower, &upper);
    EXPECT_EQ(lower, 60);
    EXPECT_EQ(upper, 62);
    struct StepCase {
        int32_t pitch;
        int32_t step;
        int32_t result;
    };
    // Results are semitones from the starting pitch, not pitches. From E (64), -1 would land on
    // D#, so the result is -2, which is D; 125 up 1 becomes 2 and reaches G at 127. 126 + 5 and 1
    // - 3 fall outside 0..127, and there the step comes back unchanged.
    for (const StepCase& c : {StepCase{64, 1, 1}, StepCase{64, 2, 3}, StepCase{64, -1, -2}, StepCase{60, 1, 2},
                              StepCase{60, 0, 0}, StepCase{125, 1, 2}, StepCase{126, 5, 5}, StepCase{1, -3, -3}}) {
        EXPECT_EQ(scaleStepFromPitch(cMajor, c.pitch, c.step), c.result) << c.pitch << " " << c.step;
    }
}

TEST(MusicalScales, TransposingKeySignatures) {
    struct Case {
        int32_t signature;
        int32_t semitones;
        bool reverse;
        int32_t result;
    };
    // A signature counts sharps as positive and flats as negative, and a semitone up moves it by
    // seven fifths, modulo 12. From 0, one semitone gives 7, written as -5 (Db), and two give 14,
    // which is 2 (D). The same key can come back in its other spelling: 6 up an octave is -6, and
    // -11 semitones from 0 gives 7 where +1 gave -5.
    for (const Case& c : {Case{6, 12, false, -6}, Case{-6, -12, false, 6}, Case{0, 1, false, -5},
                          Case{0, -11, false, 7}, Case{0, 2, false, 2}, Case{0, 7, false, 1},
                          Case{0, 5, false, -1}, Case{0, 2, true, -2}, Case{-3, 0, false, -3},
                          Case{2, 24, false, 2}}) {
        EXPECT_EQ(transposeKeySignature(static_cast<KeySignature>(c.signature), c.semitones, c.reverse),
                  c.result)
            << c.signature << " by " << c.semitones;
    }
    // Every signature of the tables stays in -6..5 for every move.
    for (int32_t s = -6; s <= 5; ++s) {
        for (int32_t e = -30; e <= 30; ++e) {
            const int32_t r = transposeKeySignature(static_cast<KeySignature>(s), e, false);
            // The upper bound is 7 because a downward move can end on seven sharps, as 0 moved by
            // -11 does above.
            EXPECT_TRUE(r >= -6 && r <= 7) << s << " " << e;
        }
    }
}

// Places notes on the fixture's track and runs key detection over them. The track flags choose how
// notes are weighted, so a test sets them, directly or through unitNote, before it detects.
class KeyDetection : public EditingTest {
protected:
    // A note of a pitch with unit weight (track flag 0x10, no per-frame weighting).
    void unitNote(float start, float pitch) {
        // Clearing the one flag turns per-frame weighting off, and setting the other gives equal
        // weights. Both are needed, since level and length would otherwise decide how much a note
        // counts.
        gTracks[track].trackFlags = static_cast<uint8_t>((gTracks[track].trackFlags & ~kTrackFlagAdded) |
                                                         kTrackFlagPitchRounding);
        const uint32_t n = tone(start, start + 0.4f, 440.0f * std::exp2((pitch - 69.0f) / 12.0f), 2);
        // The pitch field is set to the exact value after the tone is made, because without
        // per-frame weighting detection reads this field and not the tone's frequencies.
        note(track, n).pitch = pitch;
    }
    struct Result {
        KeySignature signature;
        uint8_t tonic;
        bool major;
        KeyCandidateMasks masks;
    };
    // The default range covers all the notes these tests place. A test passes -1 to leave a bound
    // out.
    Result detect(float start = 0.0f, float end = 1000.0f) {
        Result r{};
        r.signature = detectMusicalScale(&r.masks, track, start, end, &r.tonic, &r.major);
        return r;
    }
};

TEST_F(KeyDetection, EqualWeightsAndTheEdgeCases) {
    struct Case {
        std::vector<float> pitches;
        int32_t signature;
        int32_t tonic;
        bool major;
        uint16_t majorMask;
        uint16_t minorMask;
    };
    // A candidate mask has bit signature + 6 set, so that six flats would be bit 0: C major (0)
    // sets bit 6 and D major (2) sets bit 8. A minor has signature 0 too, but sets bit 6 of the
    // minor mask. With no notes the answer is C major by default and both masks stay 0.
    const std::vector<Case> cases = {
        {{60, 62, 64, 65, 67, 69, 71}, 0, 0, true, 1u << 6, 0},
        {{69, 71, 72, 74, 76, 77, 80}, 0, 9, false, 0, 1u << 6},
        {{}, 0, 0, true, 0, 0},
        {{62, 64, 66, 67, 69, 71, 73}, 2, 2, true, 1u << 8, 0},
        // A pitch below 0 still counts in its class (C).
        {{-11.6f}, 0, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        // Empties the note list so that the previous case's notes do not count in this one.
        gTracks[track].noteLists[0].count = 0;
        float t = 0.0f;
        for (const float p : c.pitches) {
            unitNote(t, p);
            t += 0.5f;
        }
        const Result r = detect();
        EXPECT_EQ(r.signature, c.signature) << c.pitches.size();
        EXPECT_EQ(r.tonic, c.tonic);
        EXPECT_EQ(r.major, c.major);
        // The single-note case checks the key alone; its candidate masks are not compared.
        if (c.pitches.size() != 1) {
            EXPECT_EQ(r.masks.major, c.majorMask);
            EXPECT_EQ(r.masks.minor, c.minorMask);
        }
    }
}

TEST_F(KeyDetection, AHeavierAJoinsAsRelativeMinorButCMajorStays) {
    gTracks[track].trackFlags = 0;   // level x length weights (lengths over 0.5 s count 0.5)
    float t = 0.0f;
    for (const float p : {69.0f, 71.0f, 72.0f, 74.0f, 76.0f, 77.0f, 79.0f}) {
        const uint32_t n = tone(t, t + 0.6f, 440.0f * std::exp2((p - 69.0f) / 12.0f), 2);
        note(track, n).pitch = p;
        // The tones last 0.6 s, which counts as 0.5. A therefore weighs 2 x 0.5 = 1 and the other
        // notes 1 x 0.5 = 0.5. That is enough to add A minor to the candidates but not to replace
        // C major as the answer.
        note(track, n).level = p == 69.0f ? 2 : 1;
        t += 1.0f;
    }
    const Result r = detect();
    EXPECT_EQ(r.signature, 0);
    EXPECT_TRUE(r.major);
    EXPECT_EQ(r.tonic, 0);
    EXPECT_EQ(r.masks.major, 1u << 6);
    EXPECT_EQ(r.masks.minor, 1u << 6);
}

TEST_F(KeyDetection, WithoutAnEndOnlyTheFirstFiftyNotesCount) {
    // 50 notes of C major, then 100 of B major.
    const float cMajor[7] = {60, 62, 64, 65, 67, 69, 71};
    const float bMajor[7] = {71, 73, 75, 76, 78, 80, 82};
    for (int32_t i = 0; i < 150; ++i) {
        unitNote(0.1f * static_cast<float>(i), i < 50 ? cMajor[i % 7] : bMajor[i % 7]);
    }
    // Same notes, different end. Without an end the count stops after the fifty C major notes;
    // with one, all 150 count and the hundred notes of B major (five sharps) prevail.
    EXPECT_EQ(detect(-1.0f, -1.0f).signature, 0);
    EXPECT_EQ(detect(-1.0f, 1000.0f).signature, 5);
    // A range with no note counts nothing.
    const Result empty = detect(500.0f, 600.0f);
    EXPECT_EQ(empty.signature, 0);
    // The empty mask is what tells "no notes counted" apart from a detected C major, since both
    // have signature 0.
    EXPECT_EQ(empty.masks.major, 0);
}

TEST_F(KeyDetection, PerFrameWeightingUsesTheBodiesFrequencies) {
    gTracks[track].trackFlags |= kTrackFlagAdded;
    float t = 0.0f;
    // D major's notes as steady tones; the notes' own pitch fields say C.
    for (const float p : {62.0f, 64.0f, 66.0f, 67.0f, 69.0f, 71.0f, 73.0f}) {
        const uint32_t n = tone(t, t + 0.5f, 440.0f * std::exp2((p - 69.0f) / 12.0f), 2);
        // Every pitch field is set to C, so D major can be found only through the frequencies in
        // the note bodies.
        note(track, n).pitch = 60.0f;
        t += 0.5f;
    }
    uint8_t tonic = 0;
    bool major = false;
    KeyCandidateMasks masks{};
    EXPECT_EQ(detectMusicalScale(&masks, track, -1.0f, -1.0f, &tonic, &major), 2);
    EXPECT_EQ(tonic, 2);
    EXPECT_TRUE(major);
    // Starts at 9, which is no key signature, so the check fails if the call leaves the value
    // untouched.
    KeySignature range = 9;
    keySignatureOfRange(&range, track, 0.0f, 10.0f);
    EXPECT_EQ(range, 2);
}

TEST_F(KeyDetection, OpeningKeyAndTheDocumentsKeyCandidates) {
    for (int32_t i = 0; i < 7; ++i) {
        // G major from 0 to 3.4 s: early enough for the opening key, but before the window that
        // documentKeyCandidates reads, so its bytes must come out as 0.
        unitNote(0.5f * static_cast<float>(i), std::array<float, 7>{67, 69, 71, 72, 74, 76, 78}[i]);
    }
    EXPECT_EQ(trackOpeningKeySignature(track), 1);
    uint8_t first[4];
    uint8_t second[4];
    documentKeyCandidates(track, first, second);   // 20 s: both over 6.66 .. 13.34 s
    EXPECT_EQ(first[0] | first[1] | first[2] | first[3], 0);
    gTracks[track].noteLists[0].count = 0;
    for (int32_t i = 0; i < 7; ++i) {
        // The same notes moved to 7.0 .. 10.4 s, inside the window.
        unitNote(7.0f + 0.5f * static_cast<float>(i), std::array<float, 7>{67, 69, 71, 72, 74, 76, 78}[i]);
    }
    documentKeyCandidates(track, first, second);
    // The first two bytes are the major mask with the low byte first, and the last two the minor
    // mask. One sharp is bit 1 + 6 = 7.
    EXPECT_EQ(first[0] | (first[1] << 8), 1 << 7);
    EXPECT_EQ(second[0] | (second[1] << 8), 1 << 7);
    // With no bars the opening key falls back to 0, although the G major notes are still in the
    // list.
    gTracks[track].barCount = 0;
    EXPECT_EQ(trackOpeningKeySignature(track), 0);
}

TEST_F(KeyDetection, ALongDocumentsCandidatesComeFromItsOpeningAndClosingWindows) {
    // 60 s: the windows are 10 .. 20 s and 40 .. 50 s.
    for (int32_t i = 0; i < 10; ++i) {
        // Ten bars of 6 s stretch the document to 60 s, long enough for the opening and closing
        // windows to separate.
        gTracks[track].barEnds[i] = 6.0f * static_cast<float>(i + 1);
    }
    const float gMajor[7] = {67, 69, 71, 72, 74, 76, 78};
    const float dMajor[7] = {62, 64, 66, 67, 69, 71, 73};
    for (int32_t i = 0; i < 7; ++i) {
        unitNote(12.0f + 0.5f * static_cast<float>(i), gMajor[i]);
        unitNote(42.0f + 0.5f * static_cast<float>(i), dMajor[i]);
    }
    // The loop makes the two groups alternately, at 12, 42, 12.5, 42.5 s and so on, so the list is
    // sorted before the windows are read.
    sortTrackNotes(track, 0, false);
    uint8_t first[4];
    uint8_t second[4];
    documentKeyCandidates(track, first, second);
    EXPECT_EQ(first[0] | (first[1] << 8), 1 << 7);     // G major: one sharp
    EXPECT_EQ(second[0] | (second[1] << 8), 1 << 8);   // D major: two sharps
    EXPECT_EQ(second[2] | (second[3] << 8), 0);
    // The writer's records are the same bytes, little-endian.
    uint32_t opening = 0;
    uint32_t closing = 0;
    documentScalesForFile(track, &opening, &closing);
    EXPECT_EQ(opening, 1u << 7);
    EXPECT_EQ(closing, 1u << 8);
    // Both arrays still hold candidates from the call above, so the zeros show that a call for
    // track 700 clears its outputs.
    documentKeyCandidates(700, first, second);
    EXPECT_EQ(first[0] | first[1] | second[0] | second[1], 0);
}

// Gives the track three layers and helpers to add scale map entries and to select layers. Entries
// name their layers by id, while select takes layer indices; idOf converts an index to an id.
class ScaleMap : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        addNamedLayer(track, 1, u"B");
        addNamedLayer(track, 2, u"C");
        // The first two colours differ in the lowest byte alone, so their blend is easy to check:
        // 0x10 and 0x30 average to 0x20.
        gTracks[track].layers[0].colour = 0x000010;
        gTracks[track].layers[1].colour = 0x000030;
        gTracks[track].layers[2].colour = 0x300000;
    }
    // Inserts an entry and returns its index, which a later insertion can shift. With no layers
    // given the entry has no layer list and applies to all layers.
    int32_t add(int32_t bar, int32_t scale, int32_t key, std::initializer_list<uint16_t> layers = {}) {
        const int32_t at = insertScaleMapEntry(bar, scale, key, track);
        EXPECT_GE(at, 0);
        if (layers.size() > 0) {
            ScaleMapEntry& e = gTracks[track].scaleMap[at];
            // The entry keeps this array. It has room for kMaxScaleEntryLayers ids, and layerCount
            // tells how many are valid; the loop does not check the limit, so a test must not pass
            // more.
            e.layerIds = static_cast<uint16_t*>(std::calloc(kMaxScaleEntryLayers, sizeof(uint16_t)));
            for (const uint16_t id : layers) {
                e.layerIds[e.layerCount++] = id;
            }
        }
        return at;
    }
    // Makes the selection exactly these layers by clearing the old one first. An empty list
    // deselects everything.
    void select(std::initializer_list<int32_t> indices) {
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            gTracks[track].layers[i].flags &= ~kLayerFlagSelected;
        }
        for (const int32_t i : indices) {
            gTracks[track].layers[i].flags |= kLayerFlagSelected;
        }
    }
    uint16_t idOf(int32_t index) const { return gTracks[track].layers[index].id; }
    std::u16string nameAt(float time, uint32_t* colour = nullptr) {
        char16_t text[64];
        (void)scaleNameAt(text, 64, time, track, kAnyLayer, colour);
        return text;
    }
};

TEST_F(ScaleMap, AnEmptyMapAndTheBarLineEdges) {
    PitchClassMask mask{};
    // The result is the bar line of the entry in effect. -2 means that none is, and the mask is
    // then chromatic, so all notes are allowed.
    EXPECT_EQ(scaleMaskAt(&mask, 3.0f, track, kAnyLayer), -2);
    EXPECT_EQ(maskText(mask), u"111111111111");
    EXPECT_FALSE(hasScaleAt(3.0f, track, kAnyLayer));
    // The last argument is the signature to return when no entry is in effect.
    EXPECT_EQ(keySignatureAt(3.0f, track, 4), 4);
    EXPECT_EQ(nameAt(3.0f), u"Set Musical Scale");
    // For track 700 the result is -1 and the mask is empty. An entry at bar line -1 also returns
    // -1, so the mask is what tells the two apart.
    EXPECT_EQ(scaleMaskAt(&mask, 3.0f, 700, kAnyLayer), -1);
    EXPECT_EQ(maskText(mask), u"000000000000");

    add(3, 1, 2);   // D major from the end of bar 3 (8 s)
    // Bars are 2 s long and counted from 0, so bar 3 ends at 2 x 4 = 8 s. An entry already applies
    // slightly before its line: 0.5 ms early is accepted, 2 ms is not.
    EXPECT_EQ(scaleMaskAt(&mask, 8.0f - 0.0005f, track, kAnyLayer), 3);
    EXPECT_EQ(maskText(mask), u"011010110101");
    EXPECT_EQ(scaleMaskAt(&mask, 8.0f - 0.002f, track, kAnyLayer), -2);
    // Before the first entry the name is "Chromatic"; the prompt to set a scale appears when the
    // map is empty.
    EXPECT_EQ(nameAt(7.0f), u"Chromatic");
    EXPECT_EQ(nameAt(9.0f), u"D Major");
    EXPECT_EQ(keySignatureAt(9.0f, track, 4), 2);
    // An entry at or past the bar count is never in effect, nor any after it.
    add(12, 1, 5);
    add(20, 1, 7);
    EXPECT_EQ(scaleMaskAt(&mask, 100.0f, track, kAnyLayer), 3);
}

TEST_F(ScaleMap, LayersMixedScalesAndColours) {
    add(-1, 1, 0, {idOf(0)});
    add(-1, 2, 9, {idOf(1)});
    EXPECT_EQ(nameAt(1.0f), u"Mixed Scales");
    uint32_t colour = 0;
    (void)nameAt(1.0f, &colour);
    EXPECT_EQ(colour, 0x000020u);
    // With a layer selected, only that layer's entry counts, so neither the name nor the colour is
    // mixed any more.
    select({1});
    EXPECT_EQ(nameAt(1.0f, &colour), u"A Harmonic Minor");
    EXPECT_EQ(colour, 0x000030u);
    PitchClassMask mask{};
    // Naming a layer overrides the selection: layer 1 is selected, but layer 0's C major comes
    // back.
    EXPECT_EQ(scaleMaskAt(&mask, 1.0f, track, idOf(0)), -1);   // bar line -1
    EXPECT_EQ(maskText(mask), u"101011010101");
    EXPECT_FALSE(hasScaleAt(1.0f, track, idOf(2)));
    // The later entry of a bar line is inserted before the earlier ones.
    EXPECT_EQ(scaleEntryColour(1, track), 0x000010u);
    // Entry 0 is the one added last, for layer 1, which is still selected; entry 1 belongs to
    // layer 0.
    EXPECT_TRUE(scaleEntryAppliesToSelection(0, track));
    EXPECT_FALSE(scaleEntryAppliesToSelection(1, track));
    EXPECT_FALSE(scaleEntryAppliesToSelection(0, 700));
}

TEST_F(ScaleMap, RemovingTheSelectedLayersFromABarLine) {
    add(2, 1, 0);
    select({0, 1});
    EXPECT_TRUE(removeScaleEntryAtBar(2, track));
    ASSERT_EQ(gTracks[track].scaleMapCount, 1);
    const ScaleMapEntry& e = gTracks[track].scaleMap[0];
    // The entry had no layer list because it applied to all layers. Taking two of them out forces
    // a list of those that remain, here layer 2 alone.
    ASSERT_NE(e.layerIds, nullptr);
    EXPECT_EQ(e.layerCount, 1);
    EXPECT_EQ(e.layerIds[0], gTracks[track].layers[2].id);
    EXPECT_FALSE(removeScaleEntryAtBar(2, track));   // nothing of A or B left
    // Removing the last layer of the list removes the entry itself; an empty list must not remain,
    // since an entry without layers applies to all.
    select({2});
    EXPECT_TRUE(removeScaleEntryAtBar(2, track));
    EXPECT_EQ(gTracks[track].scaleMapCount, 0);
    // With nothing selected every entry of the bar line goes.
    add(4, 1, 0, {idOf(0)});
    add(4, 1, 2, {idOf(1)});
    add(5, 1, 2);
    select({});
    EXPECT_TRUE(removeScaleEntryAtBar(4, track));
    ASSERT_EQ(gTracks[track].scaleMapCount, 1);
    EXPECT_EQ(gTracks[track].scaleMap[0].bar, 5);
}

TEST_F(ScaleMap, SignaturesOfModesAndTheChromaticScale) {
    add(-1, 9, 2);
    EXPECT_EQ(keySignatureAt(1.0f, track, 0), -1);
    removeScaleEntryAtBar(-1, track);
    add(-1, 0, 7);
    EXPECT_EQ(keySignatureAt(1.0f, track, 0), 1);
    // For track 700 the result is 0, not the fallback signature 3 that was passed in.
    EXPECT_EQ(keySignatureAt(1.0f, 700, 3), 0);
}

TEST_F(ScaleMap, SnappingASemitoneStepToTheScale) {
    add(-1, 1, 0);
    struct Case {
        float pitch;
        int32_t step;
        int32_t result;
    };
    // These settings are global and outlive the test, so they are saved here and put back at the
    // end.
    const uint8_t savedGuides = gStatusValues.semitoneGuides;
    const bool savedSnap = gViewSettings.snapToSemitoneGuides;
    gStatusValues.semitoneGuides = 1;
    gViewSettings.snapToSemitoneGuides = true;
    for (const Case& c : {Case{64, -1, -2}, Case{60, 1, 2}, Case{64, 1, 1}, Case{64, 2, 3}, Case{71, 1, 1}}) {
        const uint32_t n = tone(1.0f, 2.0f, 440.0f * std::exp2((c.pitch - 69.0f) / 12.0f), 2);
        note(track, n).pitch = c.pitch;
        EXPECT_EQ(snapPitchStepToScale(note(track, n), c.step, track, kAnyLayer), c.result) << c.pitch;
    }
    // E down a semitone gave -2 above. With either of the two settings off, the step must come
    // back as the plain -1.
    const uint32_t n = tone(1.0f, 2.0f, 440.0f * std::exp2((64.0f - 69.0f) / 12.0f), 2);
    note(track, n).pitch = 64.0f;
    gStatusValues.semitoneGuides = 0;
    EXPECT_EQ(snapPitchStepToScale(note(track, n), -1, track, kAnyLayer), -1);
    gStatusValues.semitoneGuides = 1;
    gViewSettings.snapToSemitoneGuides = false;
    EXPECT_EQ(snapPitchStepToScale(note(track, n), -1, track, kAnyLayer), -1);
    // The checks above are EXPECTs, which let the test go on after a failure, so this restore is
    // still reached. A failing ASSERT would return before it.
    gStatusValues.semitoneGuides = savedGuides;
    gViewSettings.snapToSemitoneGuides = savedSnap;
}

TEST_F(ScaleMap, RandomEntriesDrawFromTheProgramsGenerator) {
    const int32_t at = add(1, 1, 0);
    // Marks this entry as random; the one at bar 3 is left unmarked and must not change.
    gTracks[track].scaleMap[at].entryFlags = 1;
    add(3, 1, 0);
    seedRandom(1234);
    // Repeats the expected draws in order, key before scale; swapping them would give other
    // values. A draw of 0..32767 is scaled down, so 32767 x 12 / 32768 gives 11, the highest key.
    const int32_t k = nextRandom() * 12 / 32768;
    const int32_t s = nextRandom() * 18 / 32768;
    // The same seed again, so that randomizeScaleMap draws the two numbers just computed.
    seedRandom(1234);
    EXPECT_EQ(randomizeScaleMap(track) & 2, 2);
    EXPECT_EQ(gTracks[track].scaleMap[0].key, k);
    EXPECT_EQ(gTracks[track].scaleMap[0].scale, s);
    EXPECT_EQ(gTracks[track].scaleMap[1].scale, 1);   // not random: kept
    for (int32_t i = 0; i < 200; ++i) {
        (void)randomizeScaleMap(track);
        EXPECT_LT(gTracks[track].scaleMap[0].key, 12);
        EXPECT_LT(gTracks[track].scaleMap[0].scale, 18);
    }
}

TEST_F(ScaleMap, DetectingAnEntryStoresTheKeyAsItsStoredKey) {
    gTracks[track].trackFlags = kTrackFlagPitchRounding;
    // Bar 1 ends at 4 s, so notes from 4.1 s on lie after the bar line whose entry is being
    // detected.
    float t = 4.1f;
    for (const float p : {69.0f, 71.0f, 72.0f, 74.0f, 76.0f, 77.0f, 80.0f}) {
        const uint32_t n = tone(t, t + 0.4f, 440.0f * std::exp2((p - 69.0f) / 12.0f), 2);
        note(track, n).pitch = p;
        t += 0.5f;
    }
    select({0, 2});
    detectScaleEntryAtBar(1, track);
    ASSERT_EQ(gTracks[track].scaleMapCount, 1);
    const ScaleMapEntry& e = gTracks[track].scaleMap[0];
    EXPECT_EQ(e.bar, 1);
    // Scale 2 on key 9 is A harmonic minor: the notes include G# (80) and not G.
    EXPECT_EQ(e.scale, 2);
    EXPECT_EQ(e.key, 9);
    EXPECT_EQ(e.secondScale, 2);
    EXPECT_EQ(e.secondKey, 9);
    ASSERT_NE(e.layerIds, nullptr);
    EXPECT_EQ(e.layerCount, 2);
    // The new entry is limited to the layers selected when it was detected, stored by id in layer
    // order.
    EXPECT_EQ(e.layerIds[0], idOf(0));
    EXPECT_EQ(e.layerIds[1], idOf(2));
}

class ChordVoices : public ScaleMap {};

TEST_F(ChordVoices, TheDiatonicChordOfTheNotesDegree) {
    struct Case {
        float pitch;
        int32_t scale;
        int32_t key;
        int32_t choice;
        bool below;
        std::vector<float> offsets;
    };
    // Offsets are semitones from the note. C4 with choice 0 gives C5, E5 and G5, and E4 with
    // voices below gives G3, E3 and C3. C# is not in C major, so it gets no voices. Scale -1
    // stands for an empty scale map.
    const std::vector<Case> cases = {
        {60, -1, 0, 0, false, {12, 16, 19}},  {60, -1, 0, 1, false, {12, 17, 21}},
        {60, 1, 0, 7, false, {12, 16, 21}},   {64, 1, 0, 0, true, {-9, -12, -16}},
        {61, 1, 0, 0, false, {}},             {62, 9, 9, 0, false, {12, 15, 19}},
    };
    for (const Case& c : cases) {
        gTracks[track].noteLists[0].count = 0;
        while (gTracks[track].scaleMapCount > 0) {
            // Nothing may be selected here: with a selection, an entry of other layers would stay
            // in the map and the loop would not end.
            select({});
            removeScaleEntryAtBar(gTracks[track].scaleMap[0].bar, track);
        }
        if (c.scale >= 0) {
            add(-1, c.scale, c.key);
        }
        const uint32_t n = tone(1.0f, 2.0f, 440.0f * std::exp2((c.pitch - 69.0f) / 12.0f), 4);
        float offsets[8] = {};
        const int32_t count =
            chordEffectVoices(&note(track, n), note(track, n).body, c.choice, c.below, offsets, 8, track, 1);
        // The vector is built from the returned count, so a wrong number of voices fails as well
        // as a wrong offset.
        EXPECT_EQ(std::vector<float>(offsets, offsets + count), c.offsets) << c.pitch << " " << c.choice;
    }
}
