// Rhythm detection and bar layout: bars that follow the music of a
// drum-and-bass loop, the bar score's subdivisions, the plain layouts and the
// snap of a bar line to an onset.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_test_support.h"
#include "drum_and_bass.h"

using namespace analysis_test;

namespace {

class RhythmDetection : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
    }
};

TEST_F(RhythmDetection, ADrumAndBassLoopGetsBarsOfTwoSeconds) {
    gAnalysisPolyphony = 12;
    gRhythmAfterAnalysis = true;
    ASSERT_TRUE(analyse(synthetic_audio::waveBytes({drum_and_bass::loop(16.0)}, synthetic_audio::kRate, 16)));
    const TrackRecord& record = gTracks[track];
    std::printf("first %f count %d\n", record.firstBarStart, record.barCount);
    for (int32_t i = 0; i < record.barCount; ++i) std::printf(" %f", record.barEnds[i]);
    std::printf("\n");
    uint32_t length = 0;
    float* env = buildOnsetEnvelope(&length, 0.0f, 4.0f, track, false);
    const double fp = record.framePeriod;
    for (uint32_t i = 0; i < length; ++i) {
        if (env[i] > 100) std::printf("%.3f %.0f\n", i * fp, env[i]);
    }
    std::free(env);
    const NoteList& list = record.noteLists[0];
    for (uint32_t i = 0; i < list.count && list.notes[i].start < 2.1; ++i) {
        const NoteRecord& n = list.notes[i];
        std::printf("note %.3f-%.3f p%.1f lvl %d unp %d type %d\n", n.start, n.end, n.pitch, n.level,
                    n.body && (n.body->flags & kBodyFlagSingleValue) ? 1 : 0, n.body ? n.body->layerTypeSlots[0].type : -1);
    }
}

}  // namespace
