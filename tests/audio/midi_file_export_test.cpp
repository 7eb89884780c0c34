// Standard MIDI File export: the layout byte for byte, the conductor's
// tempo and signature, ticks counted in bars, layers on channels with the
// percussion track in channel 10's place, waiting keys, velocities (a
// grouped drum hit's from its loudest note), the performance form's pressure
// and bend, Escape, and a round trip through the import.
#include <cmath>

#include <gtest/gtest.h>

#include "document/document.h"
#include "midi_file_fixture.h"

using namespace midi_test;

namespace {

// Each test puts steady tones on named layers of the fixture's Zel, exports it and checks the
// resulting file. Apart from the byte comparison and the Escape test, the checks go through the
// program's own MIDI reader, so the byte comparison is what pins the layout independently. A
// quarter note has 256 ticks and the fixture's bars last 2 s, so in 4/4 a second is 512 ticks and
// expected ticks are written as seconds times 512. Note times fall on frames of 512 samples,
// nearly 6 ticks apart, which is why several checks allow a tick or two.
class MidiExportTest : public MidiFileTest {
protected:
    // Note-ons of a track as (tick, key, velocity).
    struct On {
        uint64_t tick;
        int32_t key;
        int32_t velocity;
        bool operator==(const On&) const = default;
    };
    // Track 0 of the file is the conductor, so layers begin at track 1. The channel is ignored.
    static std::vector<On> noteOns(const ReadBack& r, int32_t track) {
        std::vector<On> out;
        for (const MidiEvent& e : r.of(track, 0x90)) {
            out.push_back({e.tick, e.data1, e.data2});
        }
        return out;
    }
    // Counts only true note-off messages; a note-on of velocity 0 would not appear.
    static std::vector<uint64_t> noteOffTicks(const ReadBack& r, int32_t track) {
        std::vector<uint64_t> out;
        for (const MidiEvent& e : r.of(track, 0x80)) {
            out.push_back(e.tick);
        }
        return out;
    }
};

TEST_F(MidiExportTest, SmallDocumentByteForByte) {
    const uint16_t flute = layer(u"Flute");
    toneOn(flute, 0.5f, 1.0f, 69.0);
    const std::vector<uint8_t> bytes = exported(false);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> conductor = {0x00, 0xFF, 0x02, 17};
    for (char c : std::string("Created with Zelt")) {
        conductor.push_back(static_cast<uint8_t>(c));
    }
    for (int32_t bar = 0; bar < 10; ++bar) {   // bars of 2 s in 4/4: 120 bpm, 1,024 ticks
        // 88 00 is 1,024 as a variable-length number: 8 × 128 + 0.
        conductor.insert(conductor.end(), bar == 0 ? std::initializer_list<uint8_t>{0x00}
                                                   : std::initializer_list<uint8_t>{0x88, 0x00});
        // 07 A1 20 is 500,000 microseconds a quarter note. Each bar gets its tempo event even
        // though the tempo stays the same.
        conductor.insert(conductor.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    }
    // Delta 0 puts the end at the start of the tenth bar, tick 9,216, not at that bar's end.
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The note's frames 43 to 86 of 512 samples: ticks 256 and 511.
    const uint8_t velocity = bytes.size() > 20 ? bytes[bytes.size() - 10] : 0;
    // After the name come pan, both bank select bytes, the program and a key signature, all at
    // tick 0. The note-on's delta 82 00 is 256, the note-off's 81 7F is 255, which reaches tick
    // 511, and the track ends one tick later. The velocity is taken from the file itself, tenth
    // byte from the end, so a wrong one fails its own check and not the layout's.
    std::vector<uint8_t> notes = {0x00, 0xFF, 0x03, 0x05, 'F', 'l', 'u', 't', 'e',
                                  0x00, 0xB0, 0x0A, 0x3D, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xB0, 0x20, 0x00,
                                  0x00, 0xC0, 73,   0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,
                                  0x82, 0x00, 0x90, 69, velocity,
                                  0x81, 0x7F, 0x80, 69, 0x00,
                                  0x01, 0xFF, 0x2F, 0x00};
    // Header length 6, format 1, two tracks, and 01 00 for 256 ticks a quarter note.
    std::vector<uint8_t> expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0x00};
    for (const auto* track : {&conductor, &notes}) {
        expected.insert(expected.end(), {'M', 'T', 'r', 'k'});
        // The length covers the events alone, without the eight bytes of tag and length.
        appendBigEndian(expected, static_cast<uint32_t>(track->size()), 4);
        expected.insert(expected.end(), track->begin(), track->end());
    }
    EXPECT_EQ(firstDifference(bytes, expected), -1);
    // A steady 8,000 of 32,767: velocity 54.
    EXPECT_EQ(velocity, 54);
}

TEST_F(MidiExportTest, CompoundMeterWritesItsSignatureAndBarsOf512Ticks) {
    gTracks[track].timeSigNumerator = 6;
    gTracks[track].timeSigDenominator = 8;
    toneOn(layer(u"Oboe"), 2.0f, 3.0f, 72.0);
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    std::vector<std::vector<uint8_t>> signatures;
    std::vector<uint64_t> tempoTicks;
    // Walked by index because a meta event's body sits at the same index in bodies.
    for (size_t i = 0; i < r.events.size(); ++i) {
        if (r.events[i].track == 0 && r.events[i].metaType == 0x58) {
            signatures.push_back(r.bodies[i]);
        }
        if (r.events[i].track == 0 && r.events[i].metaType == 0x51) {
            tempoTicks.push_back(r.events[i].tick);
            // 0F 42 40 is 1,000,000 microseconds. The dotted beat takes the 256 ticks, so a 2 s
            // bar has two beats and 512 ticks.
            EXPECT_EQ(r.bodies[i], (std::vector<uint8_t>{0x0F, 0x42, 0x40}));   // 60 dotted beats a minute
        }
    }
    ASSERT_EQ(signatures.size(), 1u);
    // Six over 2 to the power 3, a metronome click every 36 MIDI clocks (a dotted quarter), and
    // eight 32nds to the quarter.
    EXPECT_EQ(signatures[0], (std::vector<uint8_t>{6, 3, 36, 8}));
    ASSERT_EQ(tempoTicks.size(), 10u);
    EXPECT_EQ(tempoTicks[1], 512u);
    EXPECT_EQ(tempoTicks[9], 9u * 512u);
    EXPECT_NEAR(static_cast<double>(noteOns(r, 1).at(0).tick), 512.0, 1.0);   // on the frame grid
}

TEST_F(MidiExportTest, RangeFromMidBarCountsFromTheBarStart) {
    const uint16_t piano = layer(u"Piano");
    toneOn(piano, 1.0f, 2.0f, 60.0);   // before the range: left out
    toneOn(piano, 7.5f, 8.5f, 64.0);
    const ReadBack r = readBack(exported(false, 7.0f, 10.0f));
    ASSERT_EQ(r.result, kMidiReadOk);
    const auto ons = noteOns(r, 1);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_NEAR(static_cast<double>(ons[0].tick), 1.5 * 512.0, 1.0);   // bar 3 starts at 6 s
    // Bars count from 0 here: bar 3 starts at 6 s and bar 4 at 8 s. The bar starting at 10 s, the
    // end of the range, gets no tempo.
    EXPECT_EQ(r.of(0, 0xFF).size(), 1u + 2u + 1u);   // notice, bars 3 and 4, end
}

TEST_F(MidiExportTest, LayersGetChannelsAroundThePercussionTrack) {
    std::vector<uint16_t> pitched;
    for (int32_t k = 0; k < 16; ++k) {
        const std::u16string name = u"Flute " + utf8ToUtf16(std::to_string(k));
        pitched.push_back(layer(name.c_str()));
        toneOn(pitched.back(), 0.1f * static_cast<float>(k), 3.0f, 60.0 + k);
        if (k == 4) {
            // Added between pitched layers, so its place as track 10 cannot come from the order of
            // creation.
            toneOn(layer(u"Snare", kLayerFlagPercussion), 0.5f, 0.6f, 40.0, 8000, true);
        }
    }
    HeadlessUiHost& host = freshUiHost();
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    // The conductor, 15 pitched layers and percussion: 16 channels less the one for percussion
    // leave room for 15.
    EXPECT_EQ(r.header.trackCount, 1 + 15 + 1);
    // Tracks 1-9: channels 0-8; track 10: percussion on channel 9; then channels 10-15.
    for (int32_t track = 1; track <= 16; ++track) {
        const auto programs = r.of(track, 0xC0);
        ASSERT_EQ(programs.size(), 1u) << track;
        const int32_t channel = programs[0].status & 0x0F;
        EXPECT_EQ(channel, track <= 9 ? track - 1 : track == 10 ? 9 : track - 1) << track;
    }
    EXPECT_EQ(r.metaText(10, 0x03), "Percussion");
    ASSERT_EQ(noteOns(r, 10).size(), 1u);
    // The key is General MIDI's acoustic snare, not the 40 the tone was made with.
    EXPECT_EQ(noteOns(r, 10)[0].key, 38);
    // Flutes 0 to 8 fill tracks 1 to 9 and flutes 9 to 14 tracks 11 to 16, so Flute 15 is the one
    // left out.
    EXPECT_EQ(r.metaText(16, 0x03), "Flute 14");
    // The 16th pitched layer is named afterwards.
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"Flute 15"), std::u16string::npos);
    // Every track ends with 01 FF 2F 00.
    for (int32_t track = 1; track <= 16; ++track) {
        const auto metas = r.of(track, 0xFF);
        ASSERT_FALSE(metas.empty());
        EXPECT_EQ(metas.back().metaType, 0x2F);
    }
}

TEST_F(MidiExportTest, BassBecomesBassGuitarAndOthersKeepTheirNames) {
    toneOn(layer(u"bass"), 0.0f, 1.0f, 40.0);
    toneOn(layer(u"Bass 2"), 0.0f, 1.0f, 43.0);
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    EXPECT_EQ(r.metaText(1, 0x03), "Bass guitar");
    // Programs count from 0 in the file. Only the plain name is replaced; one that merely begins
    // with it stays, as the next check shows.
    EXPECT_EQ(r.of(1, 0xC0).at(0).data1, 33);
    EXPECT_EQ(r.metaText(2, 0x03), "Bass 2");
}

TEST_F(MidiExportTest, OverlappingNotesOnOneKeyWaitAndVelocitiesSpanTheRange) {
    const uint16_t organ = layer(u"Organ");
    toneOn(organ, 0.5f, 1.5f, 60.0, 32767);
    // Due at 1.0 s while the key is still held until 1.5 s. One channel cannot hold a key twice,
    // as the first note-off would end both.
    toneOn(organ, 1.0f, 2.0f, 60.0, 1);
    toneOn(organ, 1.2f, 1.4f, 60.0, 1000);   // its span ends while it waits: never written
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    const auto ons = noteOns(r, 1);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].velocity, 127);
    // The velocity law gives about 0.2 for amplitude 1. It is raised to 1, since a note-on of
    // velocity 0 means note-off.
    EXPECT_EQ(ons[1].velocity, 1);
    const auto offs = noteOffTicks(r, 1);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(ons[1].tick, offs[0]);   // the second starts when the first ends
    EXPECT_NEAR(static_cast<double>(offs[0]), 1.5 * 512.0, 1.0);
}

TEST_F(MidiExportTest, AGroupedDrumHitTakesItsVelocityFromTheLoudestNoteOfItsGroup) {
    // A soft attack leads the group; the loud body after it sets the hit's velocity.
    const uint16_t snare = layer(u"Snare", kLayerFlagPercussion);
    const uint32_t lead = toneOn(snare, 0.5f, 0.6f, 40.0, 1000, true);
    const uint32_t loud = toneOn(snare, 0.6f, 0.8f, 40.0, 30000, true);
    {
        TrackDataLock lock;
        NoteGroupNode* node = appendNoteGroup(static_cast<int16_t>(track), 2, false);
        // The node stores note indices, so both notes must exist before the group is made.
        node->noteIndices[node->noteCount++] = lead;
        node->noteIndices[node->noteCount++] = loud;
        ASSERT_NE(groupNotes(node, 0, 0), nullptr);
    }
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    const auto ons = noteOns(r, 1);
    ASSERT_EQ(ons.size(), 1u);
    // The hit starts with the lead at 0.5 s, frame 43, which rounds to tick 256.
    EXPECT_EQ(ons[0].tick, 256u);
    // About 120 from the loud note; the lead's 1,000 would give about 16.
    EXPECT_NEAR(ons[0].velocity, 127.0 * std::pow(30000.0 / 32767.0, 0.6020599913), 1.0);
}

TEST_F(MidiExportTest, PerformanceFormWritesPressureAndBend) {
    toneOn(layer(u"Violin"), 0.5f, 1.5f, 69.3, 20000);   // 30 cents above A4
    const ReadBack r = readBack(exported(true));
    ASSERT_EQ(r.result, kMidiReadOk);
    const auto bends = r.of(1, 0xE0);
    ASSERT_FALSE(bends.empty());
    // A bend is 14 bits, low seven first, with 8,192 as its centre. At 40 units a cent, 30 cents
    // above the key give 9,392.
    const int32_t value = bends[0].data1 + bends[0].data2 * 128;
    EXPECT_NEAR(value - 8192, 30 * 40, 8);
    EXPECT_FALSE(r.of(1, 0xA0).empty());
    ASSERT_EQ(noteOns(r, 1).size(), 1u);
    EXPECT_EQ(noteOns(r, 1)[0].key, 69);
    // The notes-only form writes neither.
    const ReadBack plain = readBack(exported(false));
    EXPECT_TRUE(plain.of(1, 0xE0).empty());
    EXPECT_TRUE(plain.of(1, 0xA0).empty());
}

TEST_F(MidiExportTest, EscapeKeepsTheOlderFileAndLeavesNoTemporary) {
    toneOn(layer(u"Flute"), 0.5f, 1.0f, 69.0);
    const std::string path = mDir.file("kept.mid");
    writeFileBytes(path, {'o', 'l', 'd'});
    // The key is down before the export starts, so the export meets it the first time it looks.
    freshUiHost().keysDown = {0x1B};
    EXPECT_FALSE(writeMidiFile(utf8ToUtf16(path).c_str(), true, -1.0f, -1.0f, nullptr, track));
    freshUiHost().keysDown.clear();
    // The stopped export must leave the earlier file's bytes as they were, and no .tmp file beside
    // it.
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fileExists(utf8ToUtf16(path + ".tmp").c_str()));
}

TEST_F(MidiExportTest, TempoOfAVeryLongBarClampsTo24Bits) {
    gTracks[track].barEnds[0] = 1000.0f;   // 0.24 beats a minute
    // One bar only, as the fixture's later bar ends would lie before this bar's end at 1,000 s.
    gTracks[track].barCount = 1;
    toneOn(layer(u"Flute"), 1.0f, 2.0f, 69.0);
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    bool found = false;
    for (size_t i = 0; i < r.events.size(); ++i) {
        if (r.events[i].metaType == 0x51 && r.events[i].status == 0xFF) {
            // A quarter of 1,000 s is 250,000,000 microseconds, beyond the 16,777,215 that three
            // bytes hold.
            EXPECT_EQ(r.bodies[i], (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
            found = true;
        }
    }
    // Without this the test would pass on a file that has no tempo event at all.
    EXPECT_TRUE(found);
}

TEST_F(MidiExportTest, WithoutBarsTheDefaultTempoGridHolds) {
    gTracks[track].barCount = 0;
    // TearDown puts the previous default back.
    gDefaultTempo = 100.0f;
    toneOn(layer(u"Flute"), 1.2f, 1.8f, 69.0);
    const ReadBack r = readBack(exported(false));
    ASSERT_EQ(r.result, kMidiReadOk);
    EXPECT_EQ(r.of(0, 0xFF).size(), 3u);   // notice, one tempo, end
    const auto ons = noteOns(r, 1);
    ASSERT_EQ(ons.size(), 1u);
    // 1.2 s is 2 beats, tick 512. The note starts on frame 103, at 1.196 s, which gives tick 510,
    // hence the wider tolerance.
    EXPECT_NEAR(static_cast<double>(ons[0].tick), 1.2 * 100.0 / 60.0 * 256.0, 2.0);
}

TEST_F(MidiExportTest, ExportedAndImportedAgainKeepsPitchesAndStarts) {
    const uint16_t flute = layer(u"Flute");
    const uint16_t cello = layer(u"Cello");
    struct Source {
        uint16_t layer;
        float start;
        float end;
        double pitch;
    };
    // The starts are out of order and all different, so sorting by start pairs each source with
    // one imported note.
    const std::vector<Source> sources = {{flute, 0.5f, 1.0f, 72}, {flute, 1.25f, 2.0f, 74}, {cello, 0.0f, 3.5f, 48},
                                         {cello, 4.0f, 5.0f, 43},  {flute, 6.1f, 6.6f, 77}};
    for (const Source& s : sources) {
        toneOn(s.layer, s.start, s.end, s.pitch);
    }
    const std::vector<uint8_t> bytes = exported(true);
    ASSERT_FALSE(bytes.empty());
    const double period = gTracks[track].framePeriod;
    ASSERT_TRUE(openMidiFile(file("again.mid", bytes).c_str()));
    const int32_t t = gZelList[gCurrentZelRow].slot;
    ASSERT_NE(t, track);
    const NoteList& list = gTracks[t].noteLists[0];
    ASSERT_EQ(list.count, sources.size());
    std::vector<std::pair<float, float>> got;
    for (uint32_t i = 0; i < list.count; ++i) {
        got.emplace_back(list.notes[i].start, list.notes[i].pitch);
    }
    // Pairs sort by start first, so no order of the imported list is assumed.
    std::sort(got.begin(), got.end());
    std::vector<Source> want = sources;
    std::sort(want.begin(), want.end(), [](const Source& a, const Source& b) { return a.start < b.start; });
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].start, period) << i;
        // The pitches are whole keys, so they must come back exactly.
        EXPECT_FLOAT_EQ(got[i].second, static_cast<float>(want[i].pitch)) << i;
    }
    // The last note ends at 6.6 s, so four bars cover it; the source's ten bars are not carried
    // over.
    EXPECT_EQ(gTracks[t].barCount, 4);   // the notes end in bar 4 of 2 s
    EXPECT_NEAR(gTracks[t].barEnds[0], 2.0f, 1e-3);
}

}  // namespace
