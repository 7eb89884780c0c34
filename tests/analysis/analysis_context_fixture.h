// A worker context for the stage tests: one track at 44.1 kHz with its time
// base, the block geometry of a run, and a loaded job of block 0 (or any
// block) whose frame groups, lines and band grid a test fills by hand.
#pragma once

#include <cmath>
#include <cstdlib>

#include "analysis_test_support.h"

namespace analysis_test {

class ContextFixture : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        gTracks[track].waveFormat.channels = 1;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
        gChannelPassCount = 1;
        gAnalysisPolyphony = 12;
        setAnalysisMode(12, false);
        computeBlockGeometry();
        buildBandTable();
        computeSharedFrameCounts();
        for (AnalysisContext*& c : contexts) {
            c = newTestContext();
        }
        context = contexts[0];
        load(context, 0, 0, 0);
    }
    void TearDown() override {
        dropPredecessorNodes(nullptr);
        for (AnalysisContext* c : contexts) {
            releaseTestContext(c);
        }
        AnalysisFixture::TearDown();
    }
    void load(AnalysisContext* c, int32_t block, int32_t section, int32_t sectionFirst) {
        AnalysisJobSlot slot = jobSlot(block, section, sectionFirst);
        ASSERT_EQ(loadJobIntoContext(c, &slot), 1);
    }
    // A pitched frame group: harmonics 1..harmonics at level / k, the
    // others present at level 0 (as the candidate stage leaves them).
    static FrameGroup group(float f0, float level, int32_t harmonics, uint8_t origin = 2, int16_t pan = 0) {
        FrameGroup g{};
        g.fundamental = f0;
        g.kind = kLineKindPitched;
        g.pan = pan;
        g.origin = origin;
        g.totalLevel = level;
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            SpectralPeak& p = g.harmonics[k - 1].peak;
            p.frequency = static_cast<float>(k) * f0;
            p.pitch = static_cast<float>(69.0 + 12.0 * std::log2(k * f0 / 440.0));
            p.level = k <= harmonics ? level / static_cast<float>(k) : 0.0f;
            p.pan = pan;
        }
        return g;
    }
    void addGroup(AnalysisContext* c, int32_t frame, const FrameGroup& g) {
        const int32_t row = frame - c->firstFrame;
        c->frameGroups[static_cast<ptrdiff_t>(row) * kMaxFrameGroupsPerFrame + c->frameGroupCounts[row]++] = g;
    }
    // The live lines of the context of a group id (by harmonic order of the table).
    std::vector<HarmonicLine*> linesOf(AnalysisContext* c, int32_t groupId) {
        std::vector<HarmonicLine*> out;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if ((l.flags & kLineEnded) == 0 && l.frames != nullptr && l.groupId == groupId) {
                out.push_back(&l);
            }
        }
        return out;
    }
    std::vector<int32_t> groupIds(AnalysisContext* c) {
        std::vector<int32_t> out;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            if ((l.flags & kLineEnded) == 0 && l.frames != nullptr &&
                std::find(out.begin(), out.end(), l.groupId) == out.end()) {
                out.push_back(l.groupId);
            }
        }
        return out;
    }
    HarmonicLine* harmonic(AnalysisContext* c, int32_t groupId, int32_t k) {
        for (HarmonicLine* l : linesOf(c, groupId)) {
            if (l->harmonicNumber == k) {
                return l;
            }
        }
        return nullptr;
    }

    AnalysisContext* contexts[2] = {};
    AnalysisContext* context = nullptr;
};

}  // namespace analysis_test
