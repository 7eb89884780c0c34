// Notes of General MIDI programs as the timbre training and its tests use
// them: a Standard MIDI File of single notes written here, rendered by
// Debian's fluidsynth with the FluidR3 General MIDI sound font, analysed by
// our analysis, and each rendered note found again among the analysed notes.
// Header-only; links the analysis.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../fluidsynth_render.h"
#include "analysis/analysis.h"

namespace gm_notes {

constexpr uint32_t kRenderRate = 44100;
// Each note sounds this long and is followed by this much silence.
constexpr double kNoteSeconds = 1.0;
constexpr double kGapSeconds = 0.5;
// fluidsynth starts a note a few milliseconds late; an analysed note counts
// as the rendered one within this much of its onset and pitch.
constexpr double kOnsetWindow = 0.1;
constexpr double kPitchWindow = 0.6;

struct Note {
    double start;   // seconds
    int32_t pitch;  // MIDI
    int32_t velocity;
};

inline bool soundFontAvailable() { return fluidsynth_render::renderUnavailable().empty(); }

// One note after another at the given pitches and velocities.
inline std::vector<Note> noteSeries(const std::vector<int32_t>& pitches, const std::vector<int32_t>& velocities) {
    std::vector<Note> notes;
    double at = kGapSeconds;
    for (int32_t pitch : pitches) {
        for (int32_t velocity : velocities) {
            notes.push_back({at, pitch, velocity});
            at += kNoteSeconds + kGapSeconds;
        }
    }
    return notes;
}

// A format-0 Standard MIDI File: 120 beats per minute, 480 ticks a beat, the
// program on channel 0 and the notes on it.
inline bool writeMidiFile(const std::string& path, int32_t program, const std::vector<Note>& notes) {
    constexpr uint16_t kTicksPerBeat = 480;
    constexpr double kTicksPerSecond = kTicksPerBeat * 2.0;
    // At one tick: note-offs, then set-up, then note-ons, then the end.
    std::vector<fluidsynth_render::MidiEvent> events = {
        {0, 1, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},   // tempo 500,000 us a beat
        {0, 1, {0xC0, static_cast<uint8_t>(program)}},
    };
    uint32_t last = 0;
    for (const Note& n : notes) {
        const auto on = static_cast<uint32_t>(std::lround(n.start * kTicksPerSecond));
        const auto off = static_cast<uint32_t>(std::lround((n.start + kNoteSeconds) * kTicksPerSecond));
        events.push_back({on, 2, {0x90, static_cast<uint8_t>(n.pitch), static_cast<uint8_t>(n.velocity)}});
        events.push_back({off, 0, {0x80, static_cast<uint8_t>(n.pitch), 0}});
        last = std::max(last, off);
    }
    events.push_back({last, 3, {0xFF, 0x2F, 0x00}});
    const std::vector<uint8_t> track = fluidsynth_render::trackOfEvents(std::move(events));
    return fluidsynth_render::writeFile(path, fluidsynth_render::formatZeroFile(kTicksPerBeat, track));
}

// Renders a MIDI file dry (no reverb, no chorus) to a 16-bit wave; false when
// fluidsynth could not be run or failed.
inline bool renderMidiFile(const std::string& midi, const std::string& wave) {
    return fluidsynth_render::renderMidiFile(midi, wave, {kRenderRate, "0.6", true});
}

// The analysed pitched note of track that is the rendered note: the loudest
// within the onset and pitch windows; -1 when the analysis missed it.
inline int32_t findAnalysedNote(int32_t track, const Note& rendered) {
    const NoteList& list = gTracks[track].noteLists[0];
    int32_t best = -1;
    float loudest = 0.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        if (n.body == nullptr || (n.body->flags & kBodyFlagSingleValue) != 0 ||
            std::fabs(n.start - rendered.start) > kOnsetWindow || std::fabs(n.pitch - rendered.pitch) > kPitchWindow) {
            continue;
        }
        const float level = noteAverageLevel(n, -1, -1, nullptr);
        if (level > loudest) {
            loudest = level;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

}  // namespace gm_notes
