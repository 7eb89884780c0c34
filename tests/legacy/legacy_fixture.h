// Small Standard MIDI Files for the legacy tests, and a reader of the wave
// files the rendering writes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/midi_file.h"

namespace legacy_test {

// Builds format 1 MIDI files in memory and takes rendered 16-bit stereo waves apart. A Track
// gathers event bytes, each event led by its delta time, and midiFile wraps the finished tracks in
// big-endian chunks written by put. scaleFile is built on both and can report the onsets to
// expect. parseWave goes the other way with little-endian reads at fixed offsets.
inline void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

struct Track {
    std::vector<uint8_t> bytes;
    void event(uint32_t delta, std::initializer_list<uint8_t> data) {
        writeMidiVlq(bytes, delta);
        bytes.insert(bytes.end(), data);
    }
    void tempo(uint32_t delta, uint32_t us) {
        // The tempo is three bytes, high byte first, in microseconds per quarter note: 500000 goes
        // out as 07 A1 20. Bits above the 24th are lost.
        event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                      static_cast<uint8_t>(us)});
    }
    void end(uint32_t delta = 0) { event(delta, {0xFF, 0x2F, 0x00}); }
};

inline std::vector<uint8_t> midiFile(const std::vector<Track>& tracks, uint16_t division = 480) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put(out, 6, 4);
    // Format 1 plays the tracks together, so the conductor's tempo governs the notes in the other
    // track.
    put(out, 1, 2);
    put(out, static_cast<uint32_t>(tracks.size()), 2);
    put(out, division, 2);
    for (const Track& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length is taken here, so a track needs its end event before it comes in.
        put(out, static_cast<uint32_t>(t.bytes.size()), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

// The C major scale from middle C, half notes at 120 bpm (1 s apart, each
// held 0.75 s), on a program (General MIDI's Flute is 73, 0-based).
inline std::vector<uint8_t> scaleFile(uint8_t program = 73, double* onsets = nullptr) {
    static const uint8_t keys[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    Track conductor;
    conductor.tempo(0, 500000);
    conductor.end();
    Track notes;
    notes.event(0, {0xC0, program});
    for (int i = 0; i < 8; ++i) {
        // 240 ticks of rest and 720 of sound make 960, two quarters at division 480, or 1 s.
        notes.event(i == 0 ? 0 : 240, {0x90, keys[i], 100});
        notes.event(720, {0x80, keys[i], 0});
        if (onsets != nullptr) {
            onsets[i] = 1.0 * i;
        }
    }
    notes.end();
    return midiFile({conductor, notes});
}

struct Wave {
    uint32_t riffSize = 0, dataSize = 0, fmtSize = 0, rate = 0;
    uint16_t channels = 0, bits = 0, cbSize = 0;
    std::vector<float> left;   // the left channel, -1..1
};

// The top byte is widened before its shift, as an int would overflow into the sign bit from 0x80
// on.
inline uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline Wave parseWave(const std::vector<uint8_t>& b) {
    Wave w;
    // 46 bytes are the RIFF header (12), a format chunk of 18 with its head (26) and the data head
    // (8). Shorter input gives an all-zero Wave.
    if (b.size() < 46) {
        return w;
    }
    w.riffSize = le32(&b[4]);
    w.fmtSize = le32(&b[16]);
    w.channels = le16(&b[22]);
    w.rate = le32(&b[24]);
    w.bits = le16(&b[34]);
    w.cbSize = le16(&b[36]);
    w.dataSize = le32(&b[42]);
    // A step of 4 bytes is one stereo frame, of which the first two are the left sample. Both the
    // buffer and the stated data size end the loop.
    for (size_t i = 46; i + 3 < b.size() && i < 46 + w.dataSize; i += 4) {
        w.left.push_back(static_cast<int16_t>(le16(&b[i])) / 32768.0f);
    }
    return w;
}

}  // namespace legacy_test
