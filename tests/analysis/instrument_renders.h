// Short pieces played on real instrument sounds, for tests that judge the
// analysis as a listener would: a piece is composed in code, written by us as
// a Standard MIDI File and rendered by Debian's fluidsynth with the FluidR3 GM
// soundfont (packages fluidsynth, fluid-soundfont-gm) to a 44.1 kHz 16-bit
// stereo wave; what was played comes beside it. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace instrument_renders {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int32_t kSampleRate = 44100;
// MIDI channel 10, the General MIDI drum kit.
constexpr uint8_t kDrumChannel = 9;
// Ticks per quarter note of the files written.
constexpr int32_t kTicksPerBeat = 480;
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
        struct Event {
            uint32_t tick;
            int32_t order;   // at one tick: note-offs, then set-up, then note-ons
            std::vector<uint8_t> bytes;
        };
        std::vector<Event> events;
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
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        const auto tail = static_cast<uint32_t>(kTailSeconds * beatsPerMinute_ / 60.0 * kTicksPerBeat + 0.5);
        events.push_back({last + tail, 3, {0xFF, 0x2F, 0x00}});

        std::vector<uint8_t> track;
        uint32_t now = 0;
        for (const Event& e : events) {
            putVariable(track, e.tick - now);
            now = e.tick;
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
        std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                     static_cast<uint8_t>(kTicksPerBeat >> 8), static_cast<uint8_t>(kTicksPerBeat & 0xFF),
                                     'M', 'T', 'r', 'k'};
        putBigEndian32(file, static_cast<uint32_t>(track.size()));
        file.insert(file.end(), track.begin(), track.end());
        return file;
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
    static void putVariable(std::vector<uint8_t>& out, uint32_t value) {
        uint8_t bytes[5];
        int32_t count = 0;
        do {
            bytes[count++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (count > 1) {
            out.push_back(static_cast<uint8_t>(bytes[--count] | 0x80));
        }
        out.push_back(bytes[0]);
    }
    static void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
        for (int32_t shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }

    double beatsPerMinute_;
    std::vector<std::pair<uint8_t, uint8_t>> programs_;
    std::vector<Note> notes_;
};

// Why a render cannot be made here, or "" when it can.
inline std::string renderUnavailable() {
    if (!std::filesystem::exists(kSoundFont)) {
        return std::string("the soundfont ") + kSoundFont + " is missing (fluid-soundfont-gm)";
    }
    return "";
}

// Renders the piece to a wave at wavePath (its MIDI file beside it); false
// when fluidsynth could not be run or failed.
inline bool renderPiece(const Piece& piece, const std::string& wavePath) {
    const std::string midiPath = wavePath + ".mid";
    const std::vector<uint8_t> midi = piece.midiFile();
    std::ofstream(midiPath, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()),
                                                     static_cast<std::streamsize>(midi.size()));
    const std::string rate = std::to_string(kSampleRate);
    const char* const argv[] = {"fluidsynth", "-ni", "-q", "-F", wavePath.c_str(), "-r", rate.c_str(), "-O", "s16",
                                "-T", "wav", "-g", kRenderGain, kSoundFont, midiPath.c_str(), nullptr};
    // Its chatter stays out of the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "fluidsynth", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::filesystem::exists(wavePath);
}

}  // namespace instrument_renders
