// Standard MIDI Files written byte by byte and rendered to waves by Debian's
// fluidsynth with the FluidR3 General MIDI sound font (packages fluidsynth,
// fluid-soundfont-gm): the pieces of the analysis tests and of the timbre
// training are made this way. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fluidsynth_render {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kFluidsynth = "/usr/bin/fluidsynth";

// A MIDI variable-length quantity: seven bits a byte, most significant first.
inline void appendVariableLength(std::vector<uint8_t>& out, uint32_t value) {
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

// One event of a track: its tick, its place among the events of the same tick
// (lower first) and its bytes.
struct MidiEvent {
    uint32_t tick;
    int32_t order;
    std::vector<uint8_t> bytes;
};

// The events in time order (those of one tick by order, then as given), each
// after its delta time; the end-of-track event is the caller's.
inline std::vector<uint8_t> trackOfEvents(std::vector<MidiEvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<uint8_t> track;
    uint32_t now = 0;
    for (const MidiEvent& e : events) {
        appendVariableLength(track, e.tick - now);
        now = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    return track;
}

// A format-0 file around one track's events (end-of-track included by the caller).
inline std::vector<uint8_t> formatZeroFile(uint16_t ticksPerBeat, const std::vector<uint8_t>& track) {
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 static_cast<uint8_t>(ticksPerBeat >> 8), static_cast<uint8_t>(ticksPerBeat & 0xFF),
                                 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int32_t shift = 24; shift >= 0; shift -= 8) {
        file.push_back(static_cast<uint8_t>(size >> shift));
    }
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// Why a render cannot be made here, or "" when it can.
inline std::string renderUnavailable() {
    if (::access(kFluidsynth, X_OK) != 0) {
        return std::string(kFluidsynth) + " is missing (fluidsynth)";
    }
    if (::access(kSoundFont, R_OK) != 0) {
        return std::string("the soundfont ") + kSoundFont + " is missing (fluid-soundfont-gm)";
    }
    return "";
}

struct RenderOptions {
    uint32_t sampleRate = 44100;
    const char* gain = "0.2";
    bool dry = false;   // reverb and chorus off
};

// Renders a MIDI file to a 16-bit wave; false when fluidsynth could not be run,
// failed or wrote nothing. Its chatter stays out of the caller's output.
inline bool renderMidiFile(const std::string& midiPath, const std::string& wavePath, const RenderOptions& options) {
    const std::string rate = std::to_string(options.sampleRate);
    std::vector<const char*> argv = {kFluidsynth, "-ni", "-q"};
    if (options.dry) {
        argv.insert(argv.end(), {"-R", "0", "-C", "0"});
    }
    argv.insert(argv.end(), {"-g", options.gain, "-r", rate.c_str(), "-O", "s16", "-T", "wav", "-F", wavePath.c_str(),
                             kSoundFont, midiPath.c_str(), nullptr});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::filesystem::exists(wavePath);
}

}  // namespace fluidsynth_render
