// Shared set-up of the MIDI file tests: small Standard MIDI Files written by
// hand, the events of a file as read back, and a Zel with named layers and
// steady-tone notes to export.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/layer_types.h"
#include "audio/audio.h"
#include "document/document_hooks.h"
#include "audio_fixture.h"
#include "document/zel_list.h"
#include "test_support.h"

namespace midi_test {

// Bytes of a track chunk's events, written by the test.
struct TrackWriter {
    std::vector<uint8_t> bytes;
    void delta(uint32_t value) { writeMidiVlq(bytes, value); }
    void event(uint32_t d, std::initializer_list<uint8_t> data) {
        delta(d);
        bytes.insert(bytes.end(), data);
    }
    void meta(uint32_t d, uint8_t type, std::vector<uint8_t> body) {
        delta(d);
        bytes.push_back(0xFF);
        bytes.push_back(type);
        writeMidiVlq(bytes, static_cast<uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    void tempo(uint32_t d, uint32_t microseconds) {
        meta(d, 0x51, {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
                       static_cast<uint8_t>(microseconds)});
    }
    void end(uint32_t d = 0) { meta(d, 0x2F, {}); }
};

inline void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int32_t bytes) {
    for (int32_t i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A format 1 file of the tracks; division as its two bytes.
inline std::vector<uint8_t> midiFile(const std::vector<TrackWriter>& tracks, uint16_t division = 480,
                                     int32_t format = 1, int32_t declaredTracks = -1) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    appendBigEndian(out, 6, 4);
    appendBigEndian(out, static_cast<uint32_t>(format), 2);
    appendBigEndian(out, static_cast<uint32_t>(declaredTracks < 0 ? tracks.size() : declaredTracks), 2);
    appendBigEndian(out, division, 2);
    for (const TrackWriter& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        appendBigEndian(out, static_cast<uint32_t>(t.bytes.size()), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

// The events of a file as read, with the result.
struct ReadBack {
    int32_t result = 0;
    MidiHeader header{};
    std::vector<MidiEvent> events;
    std::vector<std::vector<uint8_t>> bodies;   // meta bodies, one per event

    std::vector<MidiEvent> of(int32_t track, uint8_t kind) const {
        std::vector<MidiEvent> out;
        for (const MidiEvent& e : events) {
            if (e.track == track && (kind == 0xFF ? e.status == 0xFF : (e.status & 0xF0) == kind)) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::string metaText(int32_t track, uint8_t type) const {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].track == track && events[i].status == 0xFF && events[i].metaType == type) {
                return std::string(bodies[i].begin(), bodies[i].end());
            }
        }
        return {};
    }
};

inline ReadBack readBack(const std::vector<uint8_t>& bytes) {
    ReadBack r;
    r.result = readMidiFile(bytes.data(), bytes.size(), &r.header, [&](const MidiEvent& e) {
        r.events.push_back(e);
        r.bodies.emplace_back(e.body, e.body + e.length);
        r.events.back().body = nullptr;
        return true;
    });
    return r;
}

}  // namespace midi_test

class MidiFileTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        freshUiHost();
        gMidiFileHooks = MidiFileHooks{};
        mTempo = gDefaultTempo;
        setGeneralMidiFile(std::u16string(u"" ZELT_RESOURCE_DIR "/GeneralMIDI.txt"));
        gTracks[track].framePeriod = 512.0 / 44100.0;
        // Instrument names become layer types as in the program.
        gDocumentAnalysisHooks.findOrAddLayerType = [](const char16_t* name, int32_t colour, int32_t size,
                                                       int32_t options, int32_t t, uint16_t oldId, int32_t flags) {
            return findOrAddLayerType(name, colour, size, options, t, oldId, static_cast<uint16_t>(flags));
        };
    }
    void TearDown() override {
        gDefaultTempo = mTempo;
        setGeneralMidiFile(u"");
        gMidiFileHooks = MidiFileHooks{};
        gDocumentAnalysisHooks.findOrAddLayerType = nullptr;
        AudioTest::TearDown();
    }

    // A layer of a named type (id from 50 on) on the fixture's Zel.
    uint16_t layer(const char16_t* name, int32_t flags = 0) {
        const auto id = static_cast<uint16_t>(50 + mLayers++);
        addNamedLayer(track, id, name);
        layerSlotById(id, track)->flags |= flags;
        return id;
    }
    // A steady tone of a layer at a MIDI pitch; the amplitude of its one harmonic.
    uint32_t toneOn(uint16_t layerId, float start, float end, double pitch, uint16_t amplitude = 8000,
                    bool unpitched = false) {
        const uint32_t n = tone(start, end, static_cast<float>(440.0 * std::pow(2.0, (pitch - 69.0) / 12.0)), 1, 1,
                                amplitude);
        note(track, n).body->layerTypeSlots[0].type = layerId;
        if (unpitched) {
            note(track, n).body->flags |= kBodyFlagSingleValue | kBodyFlagExpanded;
        }
        return n;
    }
    // The fixture's Zel exported; the file's bytes (empty when not written).
    std::vector<uint8_t> exported(bool performance, float start = -1.0f, float end = -1.0f) {
        const std::string path = mDir.file("out.mid");
        std::remove(path.c_str());
        if (!writeMidiFile(utf8ToUtf16(path).c_str(), performance, start, end, nullptr, track)) {
            return {};
        }
        return readFileBytes(path);
    }
    // Writes bytes as a file of the temporary folder; its wide path.
    std::u16string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFileBytes(mDir.file(name), bytes);
        return mDir.wideFile(name);
    }

    TempDir mDir;
    float mTempo = 120.0f;
    int32_t mLayers = 0;
};
