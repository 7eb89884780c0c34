// Shared by the timbre and layer type tests: a clean store with the built-in
// timbre and layer types, one current track at 44.1 kHz, and note bodies of
// synthetic tones whose harmonics, envelope, vibrato and inharmonicity the
// test chooses. Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_internal.h"
#include "fresh_analysis_track.h"
#include "test_support.h"

namespace timbre_test {

// A synthetic tone as a note body: harmonic h (1-based) at h x hz x sqrt-free
// stretch 1 + B (h^2 - 1), level levels[h - 1] under the envelope.
struct Tone {
    double start = 0.0;
    double seconds = 1.0;
    double hz = 440.0;
    std::vector<float> levels = {8000.0f, 4000.0f, 2000.0f, 1000.0f};
    double attackSeconds = 0.01;   // linear rise
    double decayPerSecond = 0.0;   // exponential fall after the attack (1/s)
    float inharmonicity = 0.0f;
    double vibratoSemitones = 0.0; // depth (half the swing)
    double vibratoHz = 0.0;
};

class TimbreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        track = freshAnalysisTrack();
        resetLayerTypes();
        resetTimbreRunSettings();
        resetTimbreTraining();
        TrackRecord& record = gTracks[track];
        record.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(track, true, 0);
        loadInstrumentTimbres(dir.wideFile("none").c_str());
        readInstrumentsFile();
    }
    void TearDown() override {
        releaseAllTracks(true, false);
        releaseTimbreData();
        resetLayerTypes();
        resetTimbreRunSettings();
        resetTimbreTraining();
        resetAnalysisState();
        resetTrackStore();
    }

    double framePeriod() const { return gTracks[track].framePeriod; }

    // Appends a note of the tone (in start order) and returns its index.
    uint32_t toneNote(const Tone& tone) {
        EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = static_cast<float>(tone.start);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = static_cast<float>(tone.start + tone.seconds);
        note.frequency = static_cast<float>(tone.hz);
        note.pitch = pitchOfFrequency(note.frequency);
        note.level = static_cast<int32_t>(tone.levels[0]);
        const uint32_t index = list.count++;
        EXPECT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        NoteBody& body = *note.body;
        body.inharmonicity = tone.inharmonicity;
        const int32_t n = body.frameCount();
        const double fp = body.framePeriod;
        for (int32_t f = 0; f < n; ++f) {
            const double t = f * fp;
            const double bend = std::pow(2.0, tone.vibratoSemitones * std::sin(2.0 * std::numbers::pi * tone.vibratoHz * t) / 12.0);
            body.pitchTrack[f] = static_cast<float>(tone.hz * bend);
            const double rise = tone.attackSeconds > 0.0 ? std::min(1.0, (t + fp) / tone.attackSeconds) : 1.0;
            const double fall = t > tone.attackSeconds ? std::exp(-tone.decayPerSecond * (t - tone.attackSeconds)) : 1.0;
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                HarmonicArrays* arrays = body.harmonics[h];
                const float level = h < static_cast<int32_t>(tone.levels.size()) ? tone.levels[h] : 0.0f;
                arrays->amplitudes[f] = static_cast<uint16_t>(std::clamp(level * rise * fall, 0.0, 65535.0));
                const double m = h + 1;
                arrays->frequencies[f] = static_cast<float>(m * body.pitchTrack[f] * (1.0 + tone.inharmonicity * (m * m - 1.0)));
            }
        }
        note.updatePitchFields(0, track);
        return index;
    }
    NoteRecord& note(uint32_t index) { return gTracks[track].noteLists[0].notes[index]; }
    NoteBody& body(uint32_t index) { return *note(index).body; }

    HeadlessUiHost* host = nullptr;
    TempDir dir;
    int32_t track = -1;
};

}  // namespace timbre_test
