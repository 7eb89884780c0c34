// Notes of General MIDI programs as the timbre training and its tests use
// them: a Standard MIDI File of single notes written here, rendered by
// Debian's fluidsynth with the FluidR3 General MIDI sound font, analysed by
// our analysis, and each rendered note found again among the analysed notes.
// Header-only; links the analysis.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/analysis.h"

extern char** environ;

namespace gm_notes {

// The sound font the corpus renders with as well.
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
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

inline bool soundFontAvailable() { return ::access(kSoundFont, R_OK) == 0 && ::access("/usr/bin/fluidsynth", X_OK) == 0; }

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

inline void putVariable(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    int32_t count = 0;
    do {
        bytes[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        out.push_back(static_cast<uint8_t>(bytes[count] | (count > 0 ? 0x80 : 0)));
    }
}

// A format-0 Standard MIDI File: 120 beats per minute, 480 ticks a beat, the
// program on channel 0 and the notes on it.
inline bool writeMidiFile(const std::string& path, int32_t program, const std::vector<Note>& notes) {
    constexpr uint32_t kTicksPerBeat = 480;
    constexpr double kTicksPerSecond = kTicksPerBeat * 2.0;
    struct Event {
        uint32_t tick;
        uint8_t status;
        uint8_t a;
        uint8_t b;
    };
    std::vector<Event> events;
    for (const Note& n : notes) {
        events.push_back({static_cast<uint32_t>(std::lround(n.start * kTicksPerSecond)), 0x90,
                          static_cast<uint8_t>(n.pitch), static_cast<uint8_t>(n.velocity)});
        events.push_back({static_cast<uint32_t>(std::lround((n.start + kNoteSeconds) * kTicksPerSecond)), 0x80,
                          static_cast<uint8_t>(n.pitch), 0});
    }
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // tempo 500,000 us a beat
                                  0x00, 0xC0, static_cast<uint8_t>(program)};
    uint32_t last = 0;
    for (const Event& e : events) {
        putVariable(track, e.tick - last);
        last = e.tick;
        track.insert(track.end(), {e.status, e.a, e.b});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    file.insert(file.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    file.insert(file.end(), track.begin(), track.end());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

// Renders a MIDI file dry (no reverb, no chorus) to a 16-bit wave; false when
// fluidsynth could not be run or failed.
inline bool renderMidiFile(const std::string& midi, const std::string& wave) {
    const std::string rate = std::to_string(kRenderRate);
    const char* argv[] = {"/usr/bin/fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", rate.c_str(),
                          "-O", "s16", "-T", "wav", "-F", wave.c_str(), kSoundFont, midi.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
