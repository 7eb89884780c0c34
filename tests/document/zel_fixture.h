// Builds .zel documents byte by byte from the layout tables of the format, for
// any version from 40 to 117, without the program's writer: the readers are
// tested against files made this way. ZelBytes is the little-endian byte
// builder; buildZel writes a FixtureDocument in the layout of its version.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Turns plain structs with usable defaults into the bytes of a document. buildZel writes the
// signature, a head for each track, then the track bodies and a closing block; writeTrackBody
// calls writeNote and writeLayer, and writeNote calls writeBody. They all append to one ZelBytes
// and nothing is patched afterwards, so the order of the calls is the layout. The version v and
// the format flags f decide which fields exist, and a field the version lacks is dropped silently,
// so a test can't expect it back.
class ZelBytes {
public:
    std::vector<uint8_t> bytes;

    ZelBytes& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Each step keeps only the low byte, so the high bits left by the shift fall away: 0x1234
    // gives 34 12.
    ZelBytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    ZelBytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    ZelBytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ZelBytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    ZelBytes& f32(float v) {
        uint32_t bits;
        // Copies the bit pattern, not the value, and lets u32 set the byte order, so the result
        // doesn't depend on the host: 1.0f is 0x3F800000 and gives 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    ZelBytes& f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u64(bits);
    }
    ZelBytes& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // A narrow text with its 0 byte.
    ZelBytes& cstr(const char* text) {
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
    // S(n): UTF-16LE units, then 0x000D 0x000A.
    ZelBytes& text(const std::u16string& t) {
        // Units go out as they are, so a character beyond the basic plane takes two. No length is
        // written: a 0x000D 0x000A pair inside the text would look like its end. An empty text
        // takes 4 bytes.
        for (char16_t c : t) {
            u16(c);
        }
        return u16(0x0D).u16(0x0A);
    }
    // Adds no length; where the layout needs one, the caller writes it first.
    ZelBytes& raw(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    size_t size() const { return bytes.size(); }
};

// --- The model a fixture document is made of ----------------------------------

struct FixtureBody {
    int32_t frames = 4;                 // N
    // Written as one byte, so at most 255.
    int32_t harmonics = 2;              // M, one layer each
    float pitch = 220.0f;               // every frame
    uint16_t amplitudeBase = 1000;      // amplitude of harmonic h frame i: base + 10 h + i
    uint16_t layerType = 0xFFFF;        // slot-0 layer type
    int16_t panning = 0;                // body-wide (old) or per harmonic
    uint16_t flags = 0;                 // body flags
    int32_t analysisClass = 3;
    float inharmonicity = 0.0f;
};

struct FixtureNote {
    float start = 0.0f;
    float end = 1.0f;
    float frequency = 220.0f;
    // Below version 67 only the whole part is written, as one byte: 57.5 becomes 57. The whole
    // part must fit 0 to 255, since converting a float outside that range is undefined.
    float pitch = 57.0f;
    int32_t level = 500;
    bool hasBody = true;
    FixtureBody body;
    uint32_t groupId = 0;
    int32_t flags = 0;
};

struct FixtureLayer {
    std::u16string name;
    uint16_t id = 0xFFFF;
    int16_t level = 0;        // 1/128 dB (version 72 on)
    uint8_t gain = 255;       // linear gain below version 72
    int32_t colour = 0x123456;
    uint32_t flags = 0;
};

struct FixtureGroup {
    // Must not be 0: the group list has no count and ends at an id of 0.
    uint32_t id = 1;
    std::vector<uint32_t> members;
    uint32_t parent = 0;
    uint8_t flags = 0;
};

struct FixtureMarker {
    float position = 0.0f;
    std::u16string name;
    int32_t colour = 0;
};

struct FixtureTrack {
    std::u16string name = u"Fixture";
    float length = 10.0f;
    float tempo = 100.0f;
    std::vector<FixtureNote> notes;
    std::vector<float> bars;            // end times
    float firstBarStart = 0.5f;
    uint16_t numerator = 3;
    uint16_t denominator = 4;
    double framePeriod = 512.0 / 44100.0;
    uint32_t samplesPerFrame = 512;
    uint32_t frameCount = 860;
    uint32_t sampleRate = 44100;
    uint8_t trackFlags = 0x24;
    int16_t masterLevel = 256;
    std::vector<FixtureLayer> layers;
    std::vector<FixtureGroup> groups;
    std::vector<FixtureMarker> markers;
    std::vector<std::u16string> stems;  // version 97 on; empty = none stored
    uint32_t endCheck = 0;
    uint32_t checkWord = 0;
    // Side data embedded by older writers: the side-file byte with an "fw"
    // section, and an "ssk" section (8-bit samples with format flag 0x100).
    uint8_t sideByte = 0xFF;
    std::vector<uint8_t> fw;
    bool embedded = false;
    std::vector<uint8_t> sskHead;
    std::vector<uint8_t> sskSamples;
    uint32_t sskScale = 0;
};

struct FixtureDocument {
    int32_t version = 117;
    bool backup = false;
    // 740 is 0x2E4, so of the bits tested below 0x04, 0x20, 0x40 and 0x80 are set and 0x02 and
    // 0x100 are clear. The first four leave optional parts out when set; the clear 0x02 keeps the
    // second pitch row, and the clear 0x100 means sskSamples and sskScale are not written.
    uint32_t formatFlags = 740;
    std::vector<FixtureTrack> tracks;
    float tempo = 96.0f;
    float analysisValue = 55.0f;
    uint32_t trackCheck = 0;
};

namespace zel_fixture {

// Gives each value a place that can be recognised: with base 1000, harmonic 1 at frame 3 is 1013.
// Beyond 10 frames the harmonics overlap, as harmonic 0 at frame 10 and harmonic 1 at frame 0 are
// both 1010. Sums above 65535 wrap.
inline uint16_t amplitudeOf(const FixtureBody& b, int32_t h, int32_t i) {
    return static_cast<uint16_t>(b.amplitudeBase + 10 * h + i);
}

// The note-body record of the fixture's version (one layer per harmonic).
inline void writeBody(ZelBytes& z, const FixtureBody& b, int32_t v, uint32_t f) {
    const int32_t n = b.frames;
    z.u32(672).i32(0).i32(n);
    // The two layouts hold the counts the other way round. Two harmonics give 02 01 01 from
    // version 61 on, and 01 02 before.
    if (v >= 61) {
        z.u8(b.harmonics);
        for (int32_t h = 0; h < b.harmonics; ++h) {
            z.u8(1);
        }
    } else {
        z.u8(1).u8(b.harmonics);
    }
    // The body flags are written once in either layout: here from version 62 on, otherwise after
    // the layer slots.
    if (v >= 62) {
        z.u16(b.flags);
    }
    if (v >= 108) {
        z.f32(0.01f);
    }
    if (v >= 58) {
        z.u8(1);
    }
    for (int32_t i = 0; i < n; ++i) {
        z.f32(b.pitch);
    }
    // Doubled so that it can't be mistaken for the first row: 440 against 220.
    if ((f & 0x02) == 0) {
        for (int32_t i = 0; i < n; ++i) {
            z.f32(b.pitch * 2.0f);
        }
    }
    // One row for the whole body; from version 76 on the panning is written inside the harmonic
    // loop instead. The single byte below version 66 is the value divided by 256, rounded towards
    // zero, so -300 becomes -1.
    if (v < 76) {
        for (int32_t i = 0; i < n; ++i) {
            if (v < 66) {
                z.u8(static_cast<uint8_t>(b.panning / 256));
            } else {
                z.u16(static_cast<uint16_t>(b.panning));
            }
        }
    }
    // Eight slots of 8 bytes, with only slot 0 in use. From version 101 on they are gone and
    // writeNote puts the layer type after the body.
    if (v <= 100) {
        for (int32_t s = 0; s < 8; ++s) {
            z.u16(s == 0 ? b.layerType : 0xFFFF).u8(s == 0 ? 5 : 0).u8(0).f32(s == 0 ? 1.0f : 0.0f);
        }
    }
    z.u8(0);
    if (v < 62) {
        z.u16(b.flags);
    }
    z.i32(b.analysisClass);
    if (v >= 86) {
        z.i32(0);
    }
    if (v >= 77) {
        z.u8(0);
    }
    if ((f & 0x20) == 0) {
        z.zeros(96 * 4).u32(0);
    }
    if (v < 74) {
        z.f32(0.0f);
    }
    for (int32_t h = 0; h < b.harmonics; ++h) {
        if (v < 61) {
            z.u8(0);
        }
        z.u32(static_cast<uint32_t>(n));
        if ((f & 0x40) == 0) {
            z.u8(0);
        }
        z.u8(h + 1);
        for (int32_t i = 0; i < n; ++i) {
            z.u16(amplitudeOf(b, h, i));
        }
        if ((f & 0x04) == 0) {
            z.zeros(static_cast<size_t>(n) * 4);
        }
        z.u8(0);   // no phases
        if (v >= 76) {
            z.u8(1);
            for (int32_t i = 0; i < n; ++i) {
                z.u16(static_cast<uint16_t>(b.panning));   // no runs: values differ
            }
        }
        // From version 53 on each harmonic has its own pitch row, a multiple of the body's: 220,
        // 440 and so on. Older layouts have a single float in its place.
        if (v >= 53) {
            z.u8(1);
            for (int32_t i = 0; i < n; ++i) {
                z.f32(b.pitch * static_cast<float>(h + 1));
            }
        } else {
            z.f32(0.0f);
        }
        if (v == 54 || v == 55) {
            z.u8(0);
        }
    }
    z.f32(b.inharmonicity);
    if (v <= 100) {
        z.u8(0);   // empty effect list
    }
    if (v >= 87) {
        z.i32(-1);
    }
}

// Writes three start and end pairs, four from version 109 on, all with the same times, so a reader
// that swaps the pairs goes unnoticed. The four blocks below version 90 add 12, 72, 12 and 1
// bytes, 97 in all.
inline void writeNote(ZelBytes& z, const FixtureNote& note, int32_t v, uint32_t f) {
    z.f32(note.start).f32(note.end).f32(note.start).f32(note.end);
    if (v >= 109) {
        z.f32(note.start).f32(note.end);
    }
    z.f32(note.start).f32(note.end);
    if (v < 90) {
        z.f32(0).f32(0).u8(1).zeros(3);
    }
    z.f32(note.frequency);
    if (v >= 67) {
        z.f32(note.pitch);
    } else {
        z.u8(static_cast<uint8_t>(note.pitch)).zeros(3);
    }
    z.i32(note.level);
    if (v >= 68) {
        z.i32(note.hasBody ? 7 : -1);
    }
    if (note.hasBody) {
        writeBody(z, note.body, v, f);
        if (v >= 101) {
            z.u8(0).u16(note.body.layerType);
        }
    } else {
        // This 0 stands where a body would begin with 672, so a reader can tell the two apart from
        // the first word.
        z.u32(0);
    }
    if (v < 90) {
        z.zeros(16 * 4).zeros(8);
    }
    if (v >= 69) {
        // Not checked against the groups of the track; a test that links notes to groups must keep
        // both sides in step.
        z.u32(note.groupId);
    }
    z.u32(0).u32(0xFFFFFFFFu);
    if (v < 90) {
        z.zeros(12);
    }
    z.f32(100.0f).zeros(4);
    if (v >= 52) {
        z.i32(note.flags);
    } else {
        z.u8(0);
    }
    z.zeros(2);
    if (v < 90) {
        z.u8(0);
    }
    if (v >= 82) {
        z.text(u"");
    }
}

// Either level or gain is written, with no conversion between them, so a test sets the one its
// version uses. Colour and name exist from version 70 on, the id from 75.
inline void writeLayer(ZelBytes& z, const FixtureLayer& layer, int32_t v) {
    if (v >= 72) {
        z.u16(static_cast<uint16_t>(layer.level));
    } else {
        z.u8(layer.gain);
    }
    if (v >= 93) {
        z.u16(0).u16(0).u16(0).u16(0);
    }
    z.u32(layer.flags);
    if (v >= 70) {
        z.i32(layer.colour).text(layer.name);
    }
    if (v >= 75) {
        z.u16(layer.id);
    }
    if (v >= 73) {
        z.u32(0).u32(0);
    }
    if (v >= 97) {
        z.u16(2);
    }
    if (v >= 105) {
        z.u8(0);
    }
    if (v >= 106) {
        z.u8(0);
    }
    if (v >= 107) {
        z.u32(0);
    }
}

inline void writeTrackBody(ZelBytes& z, const FixtureTrack& t, const FixtureDocument& d) {
    const int32_t v = d.version;
    if (v >= 42) {
        z.u8(1);
    }
    z.u32(static_cast<uint32_t>(t.notes.size()));
    for (const FixtureNote& note : t.notes) {
        writeNote(z, note, v, d.formatFlags);
    }
    if (v >= 42) {
        z.u32(5);   // list tag
    }
    if (v >= 64) {
        z.u16(1).u32(77).f32(1.5f).u8(4).u8(3);
        z.u8(2).text(u"first").text(u"second");
    }
    if (v >= 41) {
        z.u32(t.checkWord);
    }
    if (v >= 44) {
        z.u32(0);
    }
    z.u32(static_cast<uint32_t>(t.bars.size()));
    for (size_t b = 0; b < t.bars.size(); ++b) {
        // The second value is 0.25, 1.25 and so on, exact in binary, so a test can compare it for
        // equality.
        z.f32(t.bars[b]).f64(static_cast<double>(b) + 0.25);
    }
    z.f32(t.firstBarStart);
    if (v >= 79) {
        z.u16(1).u16(static_cast<uint16_t>(-1)).u16(3).u8(2);
        if (v >= 96) {
            z.u16(4).u8(5).u8(1);
        }
        if (v >= 99) {
            z.u16(2).u16(10).u16(11);
        }
    }
    // A fixed field of 128 units, 256 bytes. A shorter name is filled up with zeros, a longer one
    // is cut, and one of 128 or more leaves no 0 at the end.
    for (int32_t i = 0; i < 128; ++i) {
        z.u16(i < static_cast<int32_t>(t.name.size()) ? t.name[static_cast<size_t>(i)] : 0);
    }
    z.u8(2).u16(t.numerator).u16(t.denominator).u8(1).u16(9).zeros(20);
    z.f32(0.75f).f64(t.framePeriod).u32(t.samplesPerFrame).f32(0).u32(t.frameCount);
    z.f32(43.0f).f32(86.0f).f32(30.0f).f32(5000.0f).u32(t.samplesPerFrame).u32(0);
    z.u16(1).u16(1).u32(t.sampleRate).u32(t.sampleRate * 2).u16(2).u16(16).u16(0).zeros(2);
    z.u8(t.trackFlags).u8(t.sideByte);
    // The side byte written just before doesn't follow from fw; a test that fills fw has to set
    // sideByte too. An empty fw writes no size at all.
    if (!t.fw.empty()) {
        z.u32(static_cast<uint32_t>(t.fw.size())).raw(t.fw);
    }
    z.u8(t.embedded ? 0 : 0xFF);
    if (t.embedded) {
        if ((d.formatFlags & 0x80) == 0) {
            z.u32(0);   // no "sk" section
        }
        z.u32(static_cast<uint32_t>(t.sskHead.size()));
        // With the flag, both sizes come before the head, and the scale stands between the head
        // and the samples. Without it only the head is written, so it has to carry everything the
        // section needs.
        if ((d.formatFlags & 0x100) != 0) {
            z.u32(static_cast<uint32_t>(t.sskSamples.size())).raw(t.sskHead).u32(t.sskScale).raw(t.sskSamples);
        } else {
            z.raw(t.sskHead);
        }
    }
    z.u32(t.endCheck);
    // Below version 42 the 1 and the 5 that newer layouts put around the notes come here, the 1
    // filled up to four bytes.
    if (v < 42) {
        z.u8(1).zeros(3).u32(5).u32(0);
    }
    if (v >= 97) {
        z.u16(static_cast<uint32_t>(t.stems.size()));
        for (const std::u16string& stem : t.stems) {
            z.text(stem).i32(0x445566);
        }
    }
    if (v >= 84) {
        z.u16(static_cast<uint16_t>(t.masterLevel));
    }
    if (v >= 93) {
        z.u16(0).u16(0).u16(0).u16(0);
    }
    if (v >= 114) {
        z.u16(0).u16(0).u16(0).u16(0).u16(0).u8(0).u8(0);
    }
    z.u16(static_cast<uint32_t>(t.layers.size()));
    for (const FixtureLayer& layer : t.layers) {
        writeLayer(z, layer, v);
    }
    // Present only from version 78 to 82, so a reader needs both bounds.
    if (v >= 78 && v <= 82) {
        z.u16(0);
    }
    if (v >= 69) {
        for (const FixtureGroup& g : t.groups) {
            z.u32(g.id).u32(static_cast<uint32_t>(g.members.size()));
            for (uint32_t m : g.members) {
                z.u32(m);
            }
            z.u32(g.parent);
            if (v >= 110) {
                z.u8(0);
            }
            if (v >= 91) {
                z.u8(g.flags);
            }
        }
        z.u32(0);
    }
    if (v >= 98) {
        z.u32(0);
    }
    if (v >= 105) {
        z.u8(0);
    }
    if (v >= 117) {
        z.u16(static_cast<uint32_t>(t.markers.size()));
        for (const FixtureMarker& m : t.markers) {
            z.f32(m.position).text(m.name).i32(m.colour);
        }
    }
}

}  // namespace zel_fixture

// The whole document in the layout of d.version.
inline std::vector<uint8_t> buildZel(const FixtureDocument& d) {
    using namespace zel_fixture;
    ZelBytes z;
    const int32_t v = d.version;
    // The version is a single byte after two texts that end in 0, so values above 255 would wrap.
    z.cstr(d.backup ? "Backup" : "ZQWProject").cstr("Vantrelix").u8(static_cast<uint32_t>(v));
    if (d.backup) {
        z.zeros(13);
    }
    if (v >= 113) {
        z.u16(0);
    }
    z.u32(static_cast<uint32_t>(d.tracks.size())).u32(d.formatFlags);
    // All heads come before the first body, hence two loops over the tracks. Below version 59 a
    // head is empty, as no field in it is older.
    for (size_t j = 0; j < d.tracks.size(); ++j) {
        const FixtureTrack& t = d.tracks[j];
        if (v >= 59) {
            z.f32(t.length).u16(1).u16(2).u16(3).u16(4);
        }
        if (v >= 63) {
            z.u32(0);
        }
        if (v >= 80) {
            z.f32(t.tempo).f32(t.tempo);
        }
        if (v >= 81) {
            z.text(u"");
        }
        // The first track has no such field, so three tracks add 16 bytes, not 24.
        if (v >= 115 && j > 0) {
            z.u64(0);
        }
        if (v >= 59) {
            z.text(t.name);
        }
    }
    for (const FixtureTrack& t : d.tracks) {
        writeTrackBody(z, t, d);
    }
    z.u32(1).u32(0);
    // Writes 1 to 6, and 11 to 14 follow below; as neighbours differ, a reader that is one field
    // off gets a wrong number.
    for (int32_t i = 0; i < 6; ++i) {
        z.u32(static_cast<uint32_t>(i + 1));
    }
    z.zeros(12).f32(66.0f);
    z.u32(11).u32(12).u32(13).u32(14);
    if (v >= 85) {
        z.f32(d.tempo);
    } else {
        // Older versions store whole numbers, so the fraction is lost: 96.5 becomes 96.
        z.u32(static_cast<uint32_t>(d.tempo));
    }
    if (v >= 45) {
        z.text(u"").text(u"").text(u"");
    }
    z.u32(1).u32(2).u32(32).u32(4);
    z.u32(0).u32(0).f32(4.0f);
    // One word for each track with no count of its own; the reader has to use the track count from
    // the start of the document.
    for (size_t j = 0; j < d.tracks.size(); ++j) {
        z.u32(d.trackCheck);
    }
    z.u32(0).f32(d.analysisValue).u32(32);
    if (v >= 49) {
        z.u32(3).u8(9).u8(9).u8(9);
    }
    if (v >= 50) {
        z.u8(1).u8(1);
    }
    return z.bytes;
}
