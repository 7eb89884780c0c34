// Short pieces played on real instrument sounds, for tests that judge the
// analysis as a listener would: a piece is composed in code, written by us as
// a Standard MIDI File and rendered by Debian's fluidsynth with the FluidR3 GM
// soundfont (packages fluidsynth, fluid-soundfont-gm) to a 44.1 kHz 16-bit
// stereo wave; what was played comes beside it. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/fluidsynth_render.h"

namespace instrument_renders {

constexpr uint32_t kSampleRate = 44100;
// MIDI channel 10, the General MIDI drum kit.
constexpr uint8_t kDrumChannel = 9;
// Ticks per quarter note of the files written.
constexpr uint16_t kTicksPerBeat = 480;
// Silence before the first beat and after the last note-off, so that no
// attack is cut and release tails fade out.
constexpr double kLeadInSeconds = 0.5;
constexpr double kTailSeconds = 0.5;
// Master gain of the render: loud, with no clipping of a few voices.
constexpr const char* kRenderGain = "0.9";

// One note as played: MIDI times in seconds of the rendered wave. fluidsynth
// starts a note about 2 ms after its MIDI time; far inside the 50 ms an onset
// is judged by, so not corrected.
struct PlayedNote {
    double onsetSeconds;
    double offsetSeconds;
    int32_t pitch;   // MIDI note number
    bool drum;       // a hit of the drum kit
};

class Piece {
public:
    explicit Piece(double beatsPerMinute) : beatsPerMinute_(beatsPerMinute) {}

    // A General MIDI program (0-based) for a melodic channel.
    void program(uint8_t channel, uint8_t number) { programs_.push_back({channel, number}); }
    // A note of `beats` beats from `startBeat` (beat 0 is the first downbeat).
    void note(uint8_t channel, int32_t pitch, double startBeat, double beats, int32_t velocity) {
        notes_.push_back({channel, pitch, startBeat, beats, velocity});
    }

    std::vector<PlayedNote> played() const {
        std::vector<PlayedNote> out;
        for (const Note& n : notes_) {
            out.push_back({seconds(n.startBeat), seconds(n.startBeat + n.beats), n.pitch, n.channel == kDrumChannel});
        }
        std::sort(out.begin(), out.end(),
                  [](const PlayedNote& a, const PlayedNote& b) { return a.onsetSeconds < b.onsetSeconds; });
        return out;
    }

    // A format-0 Standard MIDI File: tempo, programs, then the notes.
    std::vector<uint8_t> midiFile() const {
        // At one tick: note-offs, then set-up, then note-ons, then the end.
        std::vector<fluidsynth_render::MidiEvent> events;
        const uint32_t microsecondsPerBeat = static_cast<uint32_t>(60000000.0 / beatsPerMinute_ + 0.5);
        events.push_back({0, 1,
                          {0xFF, 0x51, 0x03, static_cast<uint8_t>(microsecondsPerBeat >> 16),
                           static_cast<uint8_t>(microsecondsPerBeat >> 8), static_cast<uint8_t>(microsecondsPerBeat)}});
        for (const auto& [channel, number] : programs_) {
            events.push_back({0, 1, {static_cast<uint8_t>(0xC0 | channel), number}});
        }
        uint32_t last = 0;
        for (const Note& n : notes_) {
            const uint32_t on = tick(n.startBeat);
            const uint32_t off = tick(n.startBeat + n.beats);
            const auto pitch = static_cast<uint8_t>(n.pitch);
            events.push_back({on, 2, {static_cast<uint8_t>(0x90 | n.channel), pitch, static_cast<uint8_t>(n.velocity)}});
            events.push_back({off, 0, {static_cast<uint8_t>(0x80 | n.channel), pitch, 0}});
            last = std::max(last, off);
        }
        const auto tail = static_cast<uint32_t>(kTailSeconds * beatsPerMinute_ / 60.0 * kTicksPerBeat + 0.5);
        events.push_back({last + tail, 3, {0xFF, 0x2F, 0x00}});
        const std::vector<uint8_t> track = fluidsynth_render::trackOfEvents(std::move(events));
        return fluidsynth_render::formatZeroFile(kTicksPerBeat, track);
    }

private:
    struct Note {
        uint8_t channel;
        int32_t pitch;
        double startBeat;
        double beats;
        int32_t velocity;
    };

    double leadInBeats() const { return kLeadInSeconds * beatsPerMinute_ / 60.0; }
    uint32_t tick(double beat) const {
        return static_cast<uint32_t>((beat + leadInBeats()) * kTicksPerBeat + 0.5);
    }
    // The time of a beat as the file plays it (whole ticks).
    double seconds(double beat) const {
        return static_cast<double>(tick(beat)) / kTicksPerBeat * 60.0 / beatsPerMinute_;
    }

    double beatsPerMinute_;
    std::vector<std::pair<uint8_t, uint8_t>> programs_;
    std::vector<Note> notes_;
};

using fluidsynth_render::renderUnavailable;

// Renders the piece to a wave at wavePath (its MIDI file beside it), dry
// (reverb and chorus off) when asked; false when fluidsynth could not be run
// or failed.
inline bool renderPiece(const Piece& piece, const std::string& wavePath, bool dry = false) {
    const std::string midiPath = wavePath + ".mid";
    return fluidsynth_render::writeFile(midiPath, piece.midiFile()) &&
           fluidsynth_render::renderMidiFile(midiPath, wavePath, {kSampleRate, kRenderGain, dry});
}

}  // namespace instrument_renders
