// Shared by the analysis tests: wave files synthesised with a known answer,
// and a fixture with one empty track, the tone analyser and a chosen number
// of workers.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_internal.h"
#include "fresh_analysis_track.h"
#include "synthetic_audio.h"
#include "test_support.h"
#include "tone_block_analyser.h"

namespace analysis_test {

// A parameterised case's description (its `what`) as a test name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// One stretch of a synthesised channel: a sine (hz 0 = silence).
struct ToneSegment {
    double seconds;
    double hz;
    double amplitude;   // of full scale, 0..1
};

inline std::vector<double> synthesise(const std::vector<ToneSegment>& segments, uint32_t rate) {
    std::vector<double> out;
    double phase = 0.0;
    for (const ToneSegment& s : segments) {
        const auto frames = static_cast<size_t>(s.seconds * rate + 0.5);
        for (size_t i = 0; i < frames; ++i) {
            out.push_back(s.hz > 0.0 ? s.amplitude * std::sin(phase) : 0.0);
            phase += 2.0 * std::numbers::pi * s.hz / rate;
        }
    }
    return out;
}

using synthetic_audio::putU16;
using synthetic_audio::putU32;
using synthetic_audio::waveBytes;

// Raw 16-bit samples as they are stored (for tests of exact values).
inline std::vector<uint8_t> waveBytes16(const std::vector<std::vector<int16_t>>& channels, uint32_t rate) {
    std::vector<std::vector<double>> scaled;
    for (const auto& channel : channels) {
        std::vector<double> c;
        for (int16_t v : channel) c.push_back(v / 32767.0);
        scaled.push_back(c);
    }
    return waveBytes(scaled, rate, 16);
}

// The summary of a note that a run's result is compared by (ids ignored).
struct NoteSummary {
    float start;
    float end;
    float pitch;
    int32_t frames;
    bool operator==(const NoteSummary&) const = default;
};

inline std::vector<NoteSummary> notesOf(int32_t track) {
    std::vector<NoteSummary> out;
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        out.push_back({n.start, n.end, n.pitch, n.body != nullptr ? n.body->frameCount() : 0});
    }
    return out;
}

inline void PrintTo(const NoteSummary& n, std::ostream* os) {
    *os << "{" << n.start << ".." << n.end << " p" << n.pitch << " f" << n.frames << "}";
}

// A worker context set up for the current block geometry, as a worker makes
// its own; released with releaseTestContext.
inline AnalysisContext* newTestContext() {
    auto* context = static_cast<AnalysisContext*>(std::calloc(1, sizeof(AnalysisContext)));
    EXPECT_TRUE(initAnalysisContext(context));
    return context;
}
inline void releaseTestContext(AnalysisContext* context) {
    releaseAnalysisContext(context);
    std::free(context);
}

// The job of block b of a section, its core after the leading overlap, as
// the pool hands it to a worker.
inline AnalysisJobSlot jobSlot(int32_t block, int32_t section, int32_t sectionFirst, bool last = false) {
    AnalysisJobSlot slot{};
    slot.coreFirstFrame = gOverlapFrames;
    slot.coreEndFrame = gOverlapFrames + gBlockFrames;
    slot.blockIndex = block;
    slot.section = section;
    slot.sectionFirstBlock = sectionFirst;
    slot.lastBlock = last;
    return slot;
}

inline int32_t gWorkers = 1;
inline int32_t workerCount(bool, bool, bool) { return gWorkers; }

// One empty current track, the tone analyser, gWorkers workers.
class AnalysisFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        track = freshAnalysisTrack();
        gWorkers = 1;
        gAnalysisHooks.analysisThreadCount = workerCount;
        setBlockAnalyser(tone_analyser::analyse);
    }
    void TearDown() override {
        gAnalysisAbort.store(true);
        EXPECT_TRUE(waitForAnalysisRunEnd(20000));
        resetAnalysisState();
        resetTrackStore();
    }

    // Writes a wave file and runs an analysis of it to its end.
    bool analyse(const std::vector<uint8_t>& wave, double startSeconds = 0.0) {
        writeFileBytes(dir.file("source.wav"), wave);
        if (!startAnalysisRun(dir.wideFile("source.wav").c_str(), startSeconds, false)) {
            return false;
        }
        // A bound against a hang, not a speed check: loaded and sanitizer
        // builds run far slower.
        return waitForAnalysisRunEnd(600000);
    }

    HeadlessUiHost* host = nullptr;
    TempDir dir;
    int32_t track = -1;
};

}  // namespace analysis_test
