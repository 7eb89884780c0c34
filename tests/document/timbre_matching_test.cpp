// Timbre matching: the similarity of two window descriptions and the search
// of a store by quality level, with the pitch and layer rules that admit a
// taught timbre.
#include <cmath>
#include <vector>

#include "document/timbre.h"
#include "document_fixture.h"

namespace {

TimbreDescription describe(std::vector<float> levels, uint8_t pitch, std::vector<float> phases = {}) {
    TimbreDescription d{};
    d.harmonicCount = static_cast<uint8_t>(levels.size());
    for (size_t h = 0; h < levels.size(); ++h) {
        d.level[h] = levels[h];
        d.phase[h] = h < phases.size() ? phases[h] : 0.0f;
    }
    d.pitch = pitch;
    return d;
}

// A private store the tests fill: groups and descriptions they own.
class TimbreMatching : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
        loadInstrumentTimbres(dir.wideFile("none").c_str());
        store = {groups, &groupCount, kMaxTimbreGroups, descriptions, &descriptionCount, kMaxTimbreDescriptions};
    }
    void TearDown() override {
        for (uint32_t i = 0; i < groupCount; ++i) {
            delete groups[i];
        }
        for (uint32_t i = 0; i < descriptionCount; ++i) {
            delete descriptions[i];
        }
        releaseTimbreData();
        DocumentTest::TearDown();
    }
    // A taught group of one description.
    void teach(int32_t layerType, uint8_t pitch, uint8_t level, const TimbreDescription& description) {
        auto* group = new TimbreGroup{};
        group->pitch = pitch;
        group->layerType = layerType;
        group->qualityLevel = level;
        groups[groupCount] = group;
        auto* stored = new TimbreDescription(description);
        stored->groupIndex = groupCount++;
        descriptions[descriptionCount++] = stored;
    }
    float match(const TimbreDescription& note, int32_t excludeGroup = -1, bool relaxed = true, bool preferLevels = false,
                float* scores = nullptr) {
        int32_t best = -1;
        return matchTimbre(note, &best, -1, scores, nullptr, nullptr, preferLevels, &store, excludeGroup, relaxed, track);
    }

    TempDir dir;
    int32_t track = -1;
    TimbreGroup* groups[kMaxTimbreGroups] = {};
    TimbreDescription* descriptions[kMaxTimbreDescriptions] = {};
    uint32_t groupCount = 0;
    uint32_t descriptionCount = 0;
    TimbreStore store{};
};

const std::vector<float> kLevels = {1000.0f, 600.0f, 300.0f, 150.0f};
const std::vector<float> kPhases = {0.0f, 0.3f, -0.2f, 0.1f};

TEST_F(TimbreMatching, IdenticalDescriptionsAtThePitchScoreExactlyOne) {
    const TimbreDescription a = describe(kLevels, 60, kPhases);
    EXPECT_FLOAT_EQ(timbreSimilarity(a, a, timbreLevelTotal(a)), 1.0f);
    // The levels matter, not their scale.
    TimbreDescription louder = a;
    for (float& level : louder.level) {
        level *= 3.0f;
    }
    EXPECT_FLOAT_EQ(timbreSimilarity(a, louder, timbreLevelTotal(a)), 1.0f);
    EXPECT_LT(timbreSimilarity(a, describe({1000.0f, 50.0f, 900.0f, 10.0f}, 60, kPhases), timbreLevelTotal(a)), 0.5f);
}

TEST_F(TimbreMatching, NothingToCompareIsNoMatch) {
    // No harmonic among the first six in both, or a silent window: 0, never above 1.
    const TimbreDescription low = describe({1000.0f, 0.0f, 0.0f}, 60);
    const TimbreDescription high = describe({0.0f, 500.0f, 200.0f}, 60);
    EXPECT_EQ(timbreSimilarity(low, high, timbreLevelTotal(low)), 0.0f);
    const TimbreDescription silent = describe({0.0f, 0.0f}, 60);
    EXPECT_EQ(timbreSimilarity(silent, low, 0.0f), 0.0f);
}

TEST_F(TimbreMatching, PitchDistanceWeighsTheScore) {
    struct Case {
        float semitones;
        float weight;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 0.99f}, {3.0f, 0.99f - 2.0f / 22.0f}, {4.0f, 0.9f - 1.0f / 12.0f},
                          {4.5f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        EXPECT_NEAR(pitchDistanceWeight(c.semitones), c.weight, 1e-6f);
    }
}

TEST_F(TimbreMatching, TheGuitarIsNeverMatchedAboveItsCeilingAndScoresHalfAboveItsRange) {
    const TimbreDescription timbre = describe(kLevels, 89, kPhases);
    teach(4, 89, 5, timbre);
    TimbreDescription note = timbre;
    note.pitch = 100;   // ceiling 90
    EXPECT_EQ(match(note), 0.0f);
    note.pitch = 89;    // above the normal range (88)
    EXPECT_FLOAT_EQ(match(note), 0.5f);
    note.pitch = 88;    // a semitone from the taught pitch
    EXPECT_FLOAT_EQ(match(note), 0.99f);
}

TEST_F(TimbreMatching, AnExcludedGroupRefusesCandidatesMoreThanTwoAndAHalfSemitonesAway) {
    teach(3, 63, 5, describe(kLevels, 63, kPhases));
    teach(3, 60, 5, describe(kLevels, 60, kPhases));   // the excluded one
    const TimbreDescription note = describe(kLevels, 60, kPhases);
    EXPECT_EQ(match(note, 1), 0.0f);
    EXPECT_NEAR(match(note, -1), 1.0f, 1e-6f);   // its own group without exclusion
    // Without an excluded group the candidate 3 semitones away is scored.
    addNamedLayer(track, 3, u"Piano");
    groups[1]->mark = kTimbreGroupMark;
    EXPECT_NEAR(match(note, -1, false), 0.99f - 2.0f / 22.0f, 1e-6f);
}

TEST_F(TimbreMatching, ASearchEndsAtTheLevelWhoseThresholdTheBestScoreReaches) {
    // A level-5 timbre scoring 0.85 does not end the search, so a level-4
    // timbre that scores 1.0 is still found; a level-4 score of 0.85 (mode 1,
    // unweighted) ends it before level 3.
    const TimbreDescription note = describe(kLevels, 60, kPhases);
    TimbreDescription close = note;
    close.level[3] = 150.0f + 0.15f * 1.2f * timbreLevelTotal(note);
    const float closeScore = timbreSimilarity(note, close, timbreLevelTotal(note));
    ASSERT_NEAR(closeScore, 0.85f, 0.01f);
    teach(3, 60, 5, close);
    teach(41, 60, 4, note);
    float scores[kMaxTimbreTypes];
    EXPECT_NEAR(match(note, -1, true, false, scores), 0.9f, 1e-6f);   // level 4: 1.0 x 0.9
    EXPECT_NEAR(scores[41], 0.9f, 1e-6f);

    descriptionCount = 0;
    groupCount = 0;
    teach(3, 60, 4, close);
    teach(41, 60, 3, note);
    EXPECT_NEAR(match(note, -1, true, true, scores), closeScore, 1e-6f);
    EXPECT_EQ(scores[41], 0.0f);   // level 3 never searched
}

TEST_F(TimbreMatching, WithoutRelaxingOnlyUnmarkedGroupsOfTheDocumentsLayersTakePart) {
    const TimbreDescription note = describe(kLevels, 60, kPhases);
    teach(3, 60, 5, note);
    EXPECT_EQ(match(note, -1, false), 0.0f);   // no "Piano" layer
    addNamedLayer(track, 3, u"Piano");
    EXPECT_FLOAT_EQ(match(note, -1, false), 1.0f);
    groups[0]->mark = kTimbreGroupMark;
    EXPECT_EQ(match(note, -1, false), 0.0f);
    EXPECT_FLOAT_EQ(match(note, -1, true), 1.0f);
}

TEST_F(TimbreMatching, AGroupOfATypeWithoutABuiltInTypeIsPassedOver) {
    const TimbreDescription note = describe(kLevels, 60, kPhases);
    teach(35, 60, 5, note);
    teach(200, 60, 5, note);
    EXPECT_EQ(match(note), 0.0f);
}

}  // namespace
