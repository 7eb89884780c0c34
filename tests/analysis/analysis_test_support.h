// Shared by the analysis tests: wave files synthesised with a known answer,
// and a fixture with one empty track, the tone analyser and a chosen number
// of workers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_internal.h"
#include "test_support.h"
#include "tone_block_analyser.h"

namespace analysis_test {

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

inline void putU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putU32(std::vector<uint8_t>& b, uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}

// A canonical RIFF WAVE file (16-byte "fmt " chunk, then "data") of channels
// interleaved from per-channel samples in -1..1. Tag 1 writes PCM of bits
// 8/16/24/32, tag 3 writes 32-bit float.
inline std::vector<uint8_t> waveBytes(const std::vector<std::vector<double>>& channels, uint32_t rate,
                                      uint16_t bits, uint16_t tag = 1) {
    const uint16_t count = static_cast<uint16_t>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const uint16_t align = static_cast<uint16_t>(count * bits / 8);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            const double x = i < channel.size() ? channel[i] : 0.0;
            if (tag == 3) {
                float f = static_cast<float>(x);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putU32(data, u);
            } else if (bits == 8) {
                data.push_back(static_cast<uint8_t>(std::lround(x * 127.0) + 128));
            } else if (bits == 16) {
                putU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0))));
            } else if (bits == 24) {
                const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
                data.push_back(static_cast<uint8_t>(v));
                data.push_back(static_cast<uint8_t>(v >> 8));
                data.push_back(static_cast<uint8_t>(v >> 16));
            } else {
                putU32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(x * 2147483647.0))));
            }
        }
    }
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    putU32(b, static_cast<uint32_t>(36 + data.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(b, 16);
    putU16(b, tag);
    putU16(b, count);
    putU32(b, rate);
    putU32(b, rate * align);
    putU16(b, align);
    putU16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putU32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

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

inline int32_t gWorkers = 1;
inline int32_t workerCount(bool, bool, bool) { return gWorkers; }

// One empty current track, the tone analyser, gWorkers workers.
class AnalysisFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        resetTrackStore();
        resetAnalysisState();
        resetTimeBaseGlobals();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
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
        return waitForAnalysisRunEnd(60000);
    }

    HeadlessUiHost* host = nullptr;
    TempDir dir;
    int32_t track = -1;
};

}  // namespace analysis_test
