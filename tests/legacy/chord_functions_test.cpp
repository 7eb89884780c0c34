// Chord classification, roots, neighbour inheritance, contexts, tonic
// guesses, foreign chords and progressions.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document_fixture.h"
#include "document/note_body.h"
#include "legacy/chord_functions.h"
#include "legacy/chord_symbols.h"
#include "chord_codes.h"

namespace {

class ChordFunctions : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        gChordCandidates.clear();
        track = addTrack();
    }
    void TearDown() override {
        gChordCandidates.clear();
        DocumentTest::TearDown();
    }

    // A candidate over new notes of the given pitches.
    int32_t chordOf(std::initializer_list<float> pitches, float start = 0.0f, float end = 1.0f) {
        ChordCandidate c{};
        for (float pitch : pitches) {
            const uint32_t n = appendNote(track, start, end);
            note(track, n).pitch = pitch;
            c.notes[c.noteCount++] = static_cast<int32_t>(n);
        }
        c.start = start;
        c.end = end;
        c.root = kNoPitchClass;
        EXPECT_TRUE(appendChordCandidate(c));
        return static_cast<int32_t>(gChordCandidates.size()) - 1;
    }

    // A classified candidate with a root and quality given directly.
    int32_t chordWith(uint8_t root, uint8_t quality, float start, uint16_t set = 0) {
        ChordCandidate c{};
        c.start = start;
        c.end = start + 2.0f;
        c.root = root;
        c.quality = quality;
        c.pitchClasses = set;
        c.keyMode = 1;
        EXPECT_TRUE(appendChordCandidate(c));
        return static_cast<int32_t>(gChordCandidates.size()) - 1;
    }

    // Context, degrees against the tonic and the progression of every chord.
    void analyse(uint8_t tonic, uint8_t keyMode) {
        const std::vector<int32_t> order = orderChordsByStart();
        for (size_t x = 0; x < order.size(); ++x) {
            ChordCandidate& c = gChordCandidates[order[x]];
            c.keyMode = keyMode;
            buildChordContext(order, static_cast<int32_t>(x));
            int32_t major = 0, minor = 0;
            bool ownMajor = false, ownMinor = false;
            countForeignChords(c.context, c.ownSlot, tonic, &major, &minor, &ownMajor, &ownMinor);
            if (keyMode == 1 ? ownMajor : ownMinor) {
                c.functionFlags |= 0x1;
            }
        }
        for (int32_t index : order) {
            detectProgression(index);
        }
    }

    int32_t track = -1;
};

}  // namespace

TEST_F(ChordFunctions, ClassifiesSetsAndFindsRoots) {
    struct Case {
        std::initializer_list<float> pitches;
        uint8_t quality;
        uint8_t root;
    };
    const Case cases[] = {
        {{60, 64, 67}, 0x2, 0},           // C E G
        {{40, 60, 79}, 0x2, 0},           // C E G in other octaves
        {{57, 60, 64}, 0x4, 9},           // A C E
        {{59, 62, 65, 70}, 0, 255},       // B D F A#: no quality
        {{67, 71, 74, 77}, 0x3, 7},       // G7
        {{60, 64, 67, 71}, 0xB, 0},       // Cmaj7
        {{60, 63, 66}, 0x10, 0},          // diminished: the lowest member
        {{60, 62}, 0, 255},               // two pitch classes
        {{-3.0f, 64, 67}, 0x2, 0},        // a pitch below 0 counts as C (clamped), not as C# (wrapped)
    };
    for (const Case& c : cases) {
        chordOf(c.pitches);
    }
    classifyChords();
    assignChordRoots();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(gChordCandidates[i].quality, cases[i].quality) << i;
        EXPECT_EQ(gChordCandidates[i].root, cases[i].root) << i;
    }
    EXPECT_EQ(pitchClassOfPitch(-3.0f), 0);
    EXPECT_EQ(pitchClassOfPitch(200.0f), 7);
}

TEST_F(ChordFunctions, UnclearChordTakesItsNeighbours) {
    // C E G B D: five classes, no quality; its neighbour is C major.
    const int32_t unclear = chordWith(255, 0, 1.0f, (1 << 0) | (1 << 4) | (1 << 7) | (1 << 9));
    chordWith(0, 0x2, 3.0f, (1 << 0) | (1 << 4) | (1 << 7));
    const std::vector<int32_t> order = orderChordsByStart();
    inheritNeighbourChords(order);
    EXPECT_EQ(gChordCandidates[unclear].quality, 0x2);
    EXPECT_EQ(gChordCandidates[unclear].pitchClasses, (1 << 0) | (1 << 4) | (1 << 7));
}

TEST_F(ChordFunctions, ProgressionOfTheCadenceInMajor) {
    // C Am F G7 C.
    chordWith(0, 0x2, 0.0f);
    chordWith(9, 0x4, 2.0f);
    chordWith(5, 0x2, 4.0f);
    chordWith(7, 0x3, 6.0f);
    chordWith(0, 0x2, 8.0f);
    analyse(0, 1);
    for (size_t i = 0; i < gChordCandidates.size(); ++i) {
        EXPECT_NE(gChordCandidates[i].progressionFlags & 0x1, 0) << i;
        EXPECT_EQ(gChordCandidates[i].functionFlags & 0x1, 0) << i;
    }
    // The closing G7 C.
    EXPECT_NE(gChordCandidates[4].progressionFlags & 0x4, 0);
}

TEST_F(ChordFunctions, MinorPatternOnlyInMinor) {
    // Am Gm7 Fdim E7 (degrees 0 10 8 7 over A; a major chord on 10 or 8 is
    // foreign to the minor key, and each quality differs from the last).
    for (uint8_t mode : {uint8_t{1}, uint8_t{0}}) {
        gChordCandidates.clear();
        chordWith(9, 0x4, 0.0f);
        chordWith(7, 0x5, 2.0f);
        chordWith(5, 0x10, 4.0f);
        chordWith(4, 0x3, 6.0f);
        analyse(9, mode);
        EXPECT_EQ((gChordCandidates[0].progressionFlags & 0x1) != 0, mode == 0) << int(mode);
    }
}

TEST_F(ChordFunctions, ContextPassesOverARepeatedQuality) {
    const std::vector<int32_t> expected = {0, 2};
    chordWith(0, 0x2, 0.0f);
    chordWith(5, 0x2, 2.0f);   // major after major: passed over
    chordWith(7, 0x3, 4.0f);
    const std::vector<int32_t> order = orderChordsByStart();
    buildChordContext(order, 0);
    const ChordCandidate& c = gChordCandidates[0];
    std::vector<int32_t> placed;
    for (const ChordContextSlot& slot : c.context) {
        if (slot.chord >= 0) {
            placed.push_back(slot.chord);
        }
    }
    EXPECT_EQ(placed, expected);
    // The forward direction ran out of chords: the context moved towards slot 8.
    EXPECT_EQ(c.context[8].chord, 2);
    EXPECT_EQ(c.ownSlot, 7);
}

TEST_F(ChordFunctions, TonicAndForeignChords) {
    ChordContextSlot context[kChordContextSlots];
    chordWith(0, 0x2, 0.0f);
    chordWith(5, 0x2, 2.0f);
    chordWith(7, 0x3, 4.0f);
    chordWith(1, 0x2, 6.0f);   // Db: foreign to C major
    for (int32_t i = 0; i < 4; ++i) {
        context[i + 2].root = static_cast<int8_t>(gChordCandidates[i].root);
        context[i + 2].chord = i;
    }
    EXPECT_EQ(contextTonic(context), 0);
    int32_t major = 0, minor = 0;
    bool ownMajor = false, ownMinor = false;
    countForeignChords(context, 5, 0, &major, &minor, &ownMajor, &ownMinor);
    EXPECT_EQ(major, 1);
    EXPECT_TRUE(ownMajor);
    EXPECT_EQ(context[3].degree, 5);
    EXPECT_EQ(context[0].degree, 255);
    ChordContextSlot empty[kChordContextSlots];
    EXPECT_EQ(contextTonic(empty), kNoPitchClass);
}

TEST_F(ChordFunctions, ListStopsAtItsCap) {
    gChordCandidates.resize(kMaxChordCandidates);
    ChordCandidate c{};
    EXPECT_FALSE(appendChordCandidate(c));
    EXPECT_EQ(gChordCandidates.size(), kMaxChordCandidates);
}


TEST_F(ChordFunctions, ChainNamesACadence) {
    addNamedLayer(track, 0, u"Piano");
    // C, Am, F, G7, C in close position around middle C, a 4/4 bar each at 90 bpm.
    const std::vector<std::vector<float>> bars = {
        {60, 64, 67}, {57, 60, 64}, {60, 65, 69}, {59, 62, 65, 67}, {60, 64, 67}};
    const float bar = 4.0f * 60.0f / 90.0f;
    for (size_t b = 0; b < bars.size(); ++b) {
        for (float pitch : bars[b]) {
            const float hz = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
            const uint32_t n = appendNoteWithBody(track, static_cast<float>(b) * bar,
                                                  static_cast<float>(b + 1) * bar - 0.05f, hz);
            note(track, n).pitch = pitch;
        }
    }
    gChordCandidates.clear();
    buildChordCandidates(orderNotesByDuration());
    classifyChords();
    const std::vector<int32_t> order = orderChordsByStart();
    inheritNeighbourChords(order);
    assignChordRoots();
    analyseChordFunctions(order);
    const std::vector<std::u16string> expected = {u"C", u"Am", u"F", u"G7", u"C"};
    for (size_t b = 0; b < bars.size(); ++b) {
        const float middle = (static_cast<float>(b) + 0.5f) * bar;
        std::map<std::u16string, int32_t> votes;
        bool progression = false;
        for (const ChordCandidate& c : gChordCandidates) {
            if (c.quality != 0 && c.start <= middle && c.end > middle) {
                const int32_t root = chord_codes::rootCode(c.root);
                ++votes[chordName(root, chord_codes::qualityCode(c.quality), root)];
                progression = progression || (c.progressionFlags & 0x1) != 0;
            }
        }
        ASSERT_FALSE(votes.empty()) << b;
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b2) { return a.second < b2.second; });
        EXPECT_EQ(best->first, expected[b]) << b;
        EXPECT_TRUE(progression) << b;
        uint8_t tonic = 255;
        for (size_t i = 0; i < gChordCandidates.size(); ++i) {
            if (gChordCandidates[i].quality != 0) {
                tonic = chordKey(static_cast<int32_t>(i));
                EXPECT_EQ(gChordCandidates[i].keyMode, 1);
                break;
            }
        }
        EXPECT_EQ(tonic, 0);
    }
}

namespace {

// A note of a pitch with a body on a layer, at a level.
uint32_t bodyNote(int32_t track, float start, float end, float pitch, uint16_t layer, int32_t level) {
    const uint32_t n = gTracks[track].noteLists[0].count;
    EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
    NoteRecord& record = gTracks[track].noteLists[0].notes[n];
    record.reset(1);
    record.start = record.baseStart = record.effectiveStart = record.sortedStart = start;
    record.end = record.baseEnd = record.effectiveEnd = record.sortedEnd = end;
    record.frequency = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
    record.pitch = pitch;
    record.level = level;
    ++gTracks[track].noteLists[0].count;
    EXPECT_TRUE(record.createBody(0, nullptr, track, nullptr, 0.0f));
    record.body->layerTypeSlots[0].type = layer;
    return n;
}

}  // namespace

// The segment rounds of a seed note: a note of 1 s is cut into halves and
// quarters (and the halves' midpoints), never eighths; a note under 0.2 s
// into nothing. The whole-note round follows with one candidate a note.
TEST_F(ChordFunctions, SegmentRoundsOfASeedNote) {
    struct Case {
        const char* name;
        float seedEnd;              // the C seed from 0 s
        float othersStart;          // E and G over othersStart..seedEnd
        std::vector<float> starts;  // the segment candidates' starts
    };
    const Case kCases[] = {
        {"E and G the whole second", 1.0f, 0.0f, {0.0f, 0.0f, 0.0f}},   // a candidate a seed
        {"E and G in the last quarter", 1.0f, 0.75f, {0.75f}},
        {"E and G in the last eighth", 1.0f, 0.875f, {}},
        {"a seed of 0.19 s", 0.19f, 0.0f, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        gChordCandidates.clear();
        (void)bodyNote(track, 0.0f, c.seedEnd, 60.0f, 1, 1000);
        (void)bodyNote(track, c.othersStart, c.seedEnd, 64.0f, 1, 1000);
        (void)bodyNote(track, c.othersStart, c.seedEnd, 67.0f, 1, 1000);
        buildChordCandidates(orderNotesByDuration());
        ASSERT_GE(gChordCandidates.size(), 3u);   // the whole-note round: one a note
        std::vector<float> starts;
        for (size_t i = 0; i + 3 < gChordCandidates.size(); ++i) {
            EXPECT_EQ(gChordCandidates[i].noteCount, 3);
            starts.push_back(gChordCandidates[i].start);
        }
        ASSERT_EQ(starts.size(), c.starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            EXPECT_NEAR(starts[i], c.starts[i], 0.01f);   // the body's frame grid
        }
    }
}

// Notes on other layers never join a candidate, nor does a note the seed is
// more than 4 times louder than.
TEST_F(ChordFunctions, LayersAndLoudnessKeepNotesApart) {
    struct Case {
        const char* name;
        uint16_t layerOfE;
        int32_t levelOfC;
        bool segmentCandidateOfC;   // C E G together, seeded by C
    };
    const Case kCases[] = {
        {"one layer, equal levels", 1, 1000, true},
        {"E on another layer", 2, 1000, false},
        {"C 4 times louder", 1, 4000, true},
        {"C 4.5 times louder", 1, 4500, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        gChordCandidates.clear();
        // C lasts longest, so its segments come first.
        const uint32_t cNote = bodyNote(track, 0.0f, 1.2f, 60.0f, 1, c.levelOfC);
        const uint32_t eNote = bodyNote(track, 0.0f, 1.0f, 64.0f, c.layerOfE, 1000);
        (void)bodyNote(track, 0.0f, 1.0f, 67.0f, 1, 1000);
        buildChordCandidates(orderNotesByDuration());
        bool segment = false;
        bool cTookE = false;
        for (const ChordCandidate& candidate : gChordCandidates) {
            if (candidate.notes[0] != static_cast<int32_t>(cNote)) {
                continue;
            }
            segment = segment || candidate.noteCount == 3;
            for (int32_t i = 1; i < candidate.noteCount; ++i) {
                cTookE = cTookE || candidate.notes[i] == static_cast<int32_t>(eNote);
            }
        }
        EXPECT_EQ(segment, c.segmentCandidateOfC);
        EXPECT_EQ(cTookE, c.segmentCandidateOfC);
    }
}
