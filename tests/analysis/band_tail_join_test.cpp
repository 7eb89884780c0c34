// Band groups that go on the note of a group of their band: one that begins
// right after an ended group, or beside a sounding one, unless it rises like
// an onset; a group whose last frame is empty ended at the level of the frame
// before it; the quieter share of a sound that still sounds goes on its note,
// a new hit does not.
#include <map>
#include <vector>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

class BandTailJoin : public ContextFixture {
protected:
    // Two bins of one band group with the given level per frame.
    void addBandGroup(int32_t start, const std::vector<float>& levels, int32_t groupId, uint8_t kind, float band) {
        for (uint8_t bin = 1; bin <= 2; ++bin) {
            HarmonicLine* line = newHarmonicLine(context);
            line->frames = allocFrameBlock(context, static_cast<int32_t>(levels.size()));
            line->startFrame = static_cast<int16_t>(start);
            line->frameCount = static_cast<uint16_t>(levels.size());
            line->groupId = groupId;
            line->kind = kind;
            line->harmonicNumber = bin;
            line->firstF0 = band;
            for (size_t i = 0; i < levels.size(); ++i) {
                line->frames[i] = {};
                line->frames[i].f0 = band;
                line->frames[i].componentCount = 1;
                line->frames[i].components[0].levelLeft = line->frames[i].components[0].levelRight = levels[i] / 2.0f;
            }
        }
    }
    int32_t noteOf(int32_t groupId) const {
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& line = context->lines[s];
            if (line.groupId == groupId) {
                return line.noteId != 0 ? line.noteId : line.groupId;
            }
        }
        return 0;
    }
};

TEST_F(BandTailJoin, AGroupAfterAnEmptyLastFrameIsJudgedAgainstTheSoundingFrameBeforeIt) {
    // Group 1 is the raw energy of a decaying hit; group 2 begins in the
    // frame after it ends. A decaying band's group often ends in an empty
    // frame: its window lies within the windows of its neighbours, so the
    // decay goes on unless group 2 rises like an onset above the last
    // sounding frame.
    struct Case {
        const char* name;
        std::vector<float> first;
        std::vector<float> second;
        bool sameNote;
    };
    const Case cases[] = {
        {"after an empty frame the decay goes on", {3000.0f, 2000.0f, 1500.0f, 1300.0f, 0.0f}, {1150.0f, 1000.0f, 900.0f},
         true},
        {"after an empty frame a rise is a new hit", {3000.0f, 2000.0f, 1500.0f, 1300.0f, 0.0f}, {2400.0f, 2000.0f, 1800.0f},
         false},
        {"after an empty frame a rise reached in two frames is a new hit",
         {3000.0f, 2000.0f, 1500.0f, 1300.0f, 0.0f}, {1400.0f, 2600.0f, 1800.0f}, false},
        {"without an empty frame the decay goes on", {3000.0f, 2000.0f, 1500.0f, 1300.0f}, {1150.0f, 1000.0f, 900.0f}, true},
        {"two empty frames end the sound", {3000.0f, 2000.0f, 1500.0f, 0.0f, 0.0f}, {1150.0f, 1000.0f, 900.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame + 10;
        addBandGroup(f, c.first, 1, 126, 1500.0f);
        addBandGroup(f + static_cast<int32_t>(c.first.size()), c.second, 2, 126, 1500.0f);
        joinBandTails(context);
        EXPECT_EQ(noteOf(2), c.sameNote ? 1 : 2);
        EXPECT_EQ(noteOf(1), 1);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(BandTailJoin, AGroupBesideASoundingOneOfItsBandGoesOnItsNoteUnlessItRisesLikeAnOnset) {
    // Group 1, a hit's segment (kind 18), sounds from f for 12 frames;
    // group 2 (raw band energy) begins `offset` frames later while it sounds.
    struct Case {
        const char* name;
        int32_t offset;
        std::vector<float> second;
        float band;
        bool sameNote;
    };
    const Case cases[] = {
        {"a quiet share of the hit goes on", 3, {300.0f, 250.0f, 200.0f, 150.0f}, 1500.0f, true},
        {"level with the sounding group goes on", 6, {1000.0f, 900.0f, 800.0f}, 1500.0f, true},
        {"twice the sounding group's level is a new hit", 6, {2400.0f, 1800.0f, 1500.0f}, 1500.0f, false},
        {"twice its level in the second frame is a new hit", 6, {900.0f, 2400.0f, 1500.0f}, 1500.0f, false},
        {"another band is another note", 3, {300.0f, 250.0f, 200.0f}, 3200.0f, false},
        {"a group starting with the hit is a note of its own", 0, {300.0f, 250.0f, 200.0f}, 1500.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame + 10;
        addBandGroup(f, {3000.0f, 2400.0f, 2000.0f, 1600.0f, 1400.0f, 1200.0f, 1000.0f, 900.0f, 800.0f, 700.0f, 600.0f,
                         500.0f},
                     1, 18, 1500.0f);
        addBandGroup(f + c.offset, c.second, 2, 126, c.band);
        joinBandTails(context);
        EXPECT_EQ(noteOf(2), c.sameNote ? 1 : 2);
        EXPECT_EQ(noteOf(1), 1);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(BandTailJoin, ASoundingGroupTakesEveryQuieterGroupOfItsBand) {
    // Unlike an ended group, which one group continues, a sounding one
    // takes each quieter share that appears beside it.
    load(context, 0, 0, 0);
    const int32_t f = context->firstFrame + 5;
    addBandGroup(f, std::vector<float>(20, 2000.0f), 1, 17, 1500.0f);
    addBandGroup(f + 2, {400.0f, 300.0f, 200.0f}, 2, 126, 1500.0f);
    addBandGroup(f + 6, {500.0f, 400.0f}, 3, 18, 1500.0f);
    joinBandTails(context);
    EXPECT_EQ(noteOf(2), 1);
    EXPECT_EQ(noteOf(3), 1);
}

TEST_F(BandTailJoin, ABandGroupRightAfterAnEndedOneGoesOnItsNoteUnlessItRisesLikeAnOnset) {
    // Group 1 (a hit's segment, kind 17) ends; group 2 begins in the frame
    // after it: a burst or raw band energy of the same hit decays on, a new
    // hit rises by more than 5 dB over one or two frames.
    struct Case {
        const char* name;
        std::vector<float> next;   // levels of group 2 from its first frame
        int32_t gap;               // frames between the two groups
        float band;                // band of group 2 (group 1: 1,500 Hz)
        bool sameNote;
    };
    const Case cases[] = {
        {"a decay goes on", {900.0f, 800.0f, 700.0f}, 0, 1500.0f, true},
        {"a small rise (+3 dB) goes on", {1400.0f, 1300.0f, 1200.0f}, 0, 1500.0f, true},
        {"+6 dB in the first frame is a new hit", {2000.0f, 1800.0f, 1500.0f}, 0, 1500.0f, false},
        {"+6 dB reached in the second frame is a new hit", {1100.0f, 2000.0f, 1500.0f}, 0, 1500.0f, false},
        {"another band is another note", {900.0f, 800.0f, 700.0f}, 0, 3200.0f, false},
        {"after a silent frame it is a note of its own", {900.0f, 800.0f, 700.0f}, 1, 1500.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame + 10;
        addBandGroup(f, {2000.0f, 1500.0f, 1200.0f, 1000.0f}, 1, 17, 1500.0f);
        addBandGroup(f + 4 + c.gap, c.next, 2, 126, c.band);
        joinBandTails(context);
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& line = context->lines[s];
            EXPECT_EQ(line.groupId == 1 ? 1 : 2, line.groupId) << "the lines keep their own groups";
            if (line.groupId == 2) {
                EXPECT_EQ(line.noteId, c.sameNote ? 1 : 0);
            } else {
                EXPECT_EQ(line.noteId, 0);
            }
        }
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(BandTailJoin, ADecayingHitStaysOneNoteThroughEveryTurnOfKind) {
    // Hit (17), then burst (18), then raw band energy (126): one note; a
    // second group starting beside the burst in the same frame stays a note
    // of its own.
    load(context, 0, 0, 0);
    const int32_t f = context->firstFrame + 5;
    addBandGroup(f, {3000.0f, 2000.0f}, 7, 17, 1500.0f);
    addBandGroup(f + 2, {1800.0f, 1500.0f, 1200.0f}, 8, 18, 1500.0f);
    addBandGroup(f + 2, {1000.0f, 900.0f, 800.0f}, 9, 126, 1500.0f);
    addBandGroup(f + 5, {1100.0f, 900.0f, 600.0f, 400.0f}, 10, 126, 1500.0f);
    joinBandTails(context);
    std::map<int32_t, int32_t> noteOf;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        const HarmonicLine& line = context->lines[s];
        noteOf[line.groupId] = line.noteId != 0 ? line.noteId : line.groupId;
    }
    EXPECT_EQ(noteOf[8], 7);
    EXPECT_EQ(noteOf[10], 7);
    EXPECT_EQ(noteOf[9], 9) << "one group goes on an ended one";
    dropPredecessorNodes(nullptr);
}

}  // namespace
