// The byte layout of the document file: header, track header and body,
// trailer, note, layer, notation, span and data-block records, and the checks
// a reader makes on them.
#include <cmath>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/markers.h"
#include "document/record_families.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document_file_fixture.h"

namespace {

class DocumentFileFormat : public DocumentFileTest {};

// Writes the fields one at a time, 18 bytes in all, so that padding in the struct cannot get into
// the expected bytes.
void appendWave(ZelBytes& z, const WaveFormatRecord& w) {
    z.u16(w.formatTag).u16(w.channels).u32(w.samplesPerSecond).u32(w.averageBytesPerSecond);
    z.u16(w.blockAlign).u16(w.bitsPerSample).u16(w.extraSize);
}

// The bytes a one-track document without notes, bars, layers, groups or
// markers must have, from the format's tables and the track's values.
std::vector<uint8_t> emptyDocumentBytes(int32_t t) {
    // The track and the global settings are read at the moment of the call, so this must run while
    // they are still as they were when the file was saved.
    const TrackRecord& track = gTracks[t];
    ZelBytes z;
    // The header is two zero-terminated texts of 11 and 10 bytes and the version byte 117,
    // together 22 bytes; the backup test relies on that offset.
    z.cstr("ZQWProject").cstr("Vantrelix").u8(117);
    z.u16(0).u32(1).u32(740);
    z.f32(static_cast<float>(trackEndTime(t))).u32(0).u32(0).u32(0);
    z.f32(trackTempo(t)).f32(trackTempo(t)).text(u"").text(track.instrumentName);
    z.u8(1).u32(0).i32(track.noteLists[0].listTag);
    z.u16(0).u8(2).text(u"").text(u"").u32(0).u32(0);
    z.u32(0).f32(track.firstBarStart).u16(0);
    // The loop covers the whole array, including what follows the terminator, because the file
    // holds the full fixed buffer and not just the name.
    for (char16_t unit : track.instrumentName) {
        z.u16(unit);
    }
    z.u8(static_cast<uint8_t>(track.pitchAxisSetting)).u16(track.timeSigNumerator);
    z.u16(track.timeSigDenominator).u8(track.timeSigType).u16(static_cast<uint16_t>(track.persistedTag));
    z.zeros(20).f32(track.sourceValue).f64(track.framePeriod).i32(track.samplesPerFrame).f32(0);
    z.i32(track.frameCount).f32(track.spectrumBinWidth).f32(track.blockBinWidth);
    z.f32(track.lowFrequencyLimit).f32(track.highFrequencyLimit).i32(track.savedSamplesPerFrame);
    z.u32(0);
    appendWave(z, track.waveFormat);
    z.zeros(2).u8(track.trackFlags).u8(0xFF).u8(0xFF).u32(0);
    z.u16(0);   // stems
    // Levels, gains and pans are signed. The cast to uint16_t keeps their bit pattern, so negative
    // values come out as the file stores them.
    z.u16(static_cast<uint16_t>(track.masterLevel));
    for (int16_t band : track.masterBands) {
        z.u16(static_cast<uint16_t>(band));
    }
    z.u16(static_cast<uint16_t>(track.masterPan));
    const LayerEntry& m = track.metronomeLayer;
    z.u16(static_cast<uint16_t>(m.level)).u16(static_cast<uint16_t>(m.lowGain));
    z.u16(static_cast<uint16_t>(m.midGain)).u16(static_cast<uint16_t>(m.highGain));
    z.u16(static_cast<uint16_t>(m.pan)).u8(0).u8(0);
    z.u16(0).u32(0).u32(0).u8(0).u16(0);   // layers, groups, image, regions, markers
    // Trailer.
    z.u32(0).u32(0).zeros(6 * 4).zeros(3 * 4).f32(0.0f).zeros(4 * 4).f32(gCurrentTempo);
    z.text(u"").text(u"").text(u"").u32(1);
    // These come from global state, not from the track, and the tool mode is loaded from an
    // atomic.
    z.i32(gViewSettings.viewMode).i32(gViewSettings.displayFlags).i32(gToolMode.load());
    z.u32(0).u32(0).f32(4.0f).u32(0).u32(0).f32(100.0f).u32(32).u32(0).u8(1).u8(1);
    return z.bytes;
}

TEST_F(DocumentFileFormat, EmptyOneTrackDocumentHasTheBytesOfTheFormatAndReadsBack) {
    const int32_t t = addTrack();
    gTracks[t].firstBarStart = 0.25f;
    gTracks[t].timeSigNumerator = 6;
    gTracks[t].timeSigDenominator = 8;
    ASSERT_TRUE(save("empty.zel", -1));
    const std::vector<uint8_t> bytes = bytesOf("empty.zel");
    const std::vector<uint8_t> expected = emptyDocumentBytes(t);
    // The sizes are compared first, so a missing or extra field is reported as two numbers before
    // the contents are compared.
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_EQ(bytes, expected);

    const int32_t r = readAsNew("empty.zel");
    ASSERT_GE(r, 0);
    // The saved track still occupies its slot, so the file has to land in another one. Otherwise
    // the checks below would compare a track with itself.
    ASSERT_NE(r, t);
    EXPECT_EQ(gTracks[r].noteLists[0].count, 0u);
    EXPECT_EQ(gTracks[r].firstBarStart, 0.25f);
    EXPECT_EQ(gTracks[r].timeSigNumerator, 6);
    EXPECT_EQ(gTracks[r].timeSigDenominator, 8);
    EXPECT_EQ(gTracks[r].framePeriod, gTracks[t].framePeriod);
    EXPECT_EQ(gTracks[r].samplesPerFrame, gTracks[t].samplesPerFrame);
    EXPECT_EQ(gTracks[r].waveFormat.samplesPerSecond, 44100u);
    EXPECT_EQ(std::u16string(gTracks[r].instrumentName), std::u16string(gTracks[t].instrumentName));
    // The side file slot is the slot the track was read into, not the one it was saved from.
    EXPECT_EQ(gTracks[r].sideFileSlot, r);
}

TEST_F(DocumentFileFormat, BackupFormHasItsBodyAtOffset31AndAZeroFirstFillerByte) {
    addTrack();
    ASSERT_TRUE(save("normal.zel", -1, false));
    ASSERT_TRUE(save("backup.zel", -1, true));
    const std::vector<uint8_t> normal = bytesOf("normal.zel");
    const std::vector<uint8_t> backup = bytesOf("backup.zel");
    ASSERT_GT(backup.size(), 31u);
    // Building a string from a pointer stops at the first zero byte. "Backup" and its zero take 7
    // bytes, the second text 10 more, so the version is at 17; 13 filler bytes from 18 to 30 then
    // put the body at 31.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup.data())), "Backup");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup.data() + 7)), "Vantrelix");
    EXPECT_EQ(backup[17], 117);
    EXPECT_EQ(backup[18], 0);
    // The bodies are the same bytes after the two headers.
    EXPECT_EQ(std::vector<uint8_t>(backup.begin() + 31, backup.end()),
              std::vector<uint8_t>(normal.begin() + 22, normal.end()));
    // A reader that expects a backup refuses the normal form and takes the backup form.
    EXPECT_EQ(openDocumentFile(path("normal.zel").c_str(), -1, true, true, false, true, -1, -1,
                               false, false, false, false),
              -1);
    // The third argument asks for the backup form. readAsNew passes false there, which is why
    // these calls spell out the whole argument list.
    EXPECT_GE(openDocumentFile(path("backup.zel").c_str(), -1, true, true, false, true, -1, -1,
                               false, false, false, false),
              0);
}

TEST_F(DocumentFileFormat, ClosingBytesAreTheLastTwoBytesOfTheFile) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.5f);
    ASSERT_TRUE(save("doc.zel", -1));
    const std::vector<uint8_t> bytes = bytesOf("doc.zel");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 1);
    EXPECT_EQ(bytes[bytes.size() - 1], 1);
    // Bytes after them are never looked at.
    std::vector<uint8_t> longer = bytes;
    // Reading is driven by the records and ends with the closing bytes, so a longer file is no
    // error.
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    writeBytesTo("longer.zel", longer);
    EXPECT_GE(readAsNew("longer.zel"), 0);
}

TEST_F(DocumentFileFormat, NoteWithoutBodyHasBodyIdMinusOneAndTheEmptyBodyRecord) {
    const int32_t t = addTrack();
    appendNote(t, 1.0f, 2.0f, 330.0f);
    note(t, 0).flags = 0x4000;
    note(t, 0).notationExtraCount = -1;   // not built
    FileOutput out(path("note.bin"));
    writeDocumentNote(out.file(), note(t, 0), false, kDocumentFormatFlags);
    // Buffered output need not be in the file before it is closed, so the close has to come before
    // the bytes are read.
    out.close();
    const std::vector<uint8_t> bytes = bytesOf("note.bin");
    ZelBytes z;
    // The start and end times are stored four times over, and in a note made by appendNote the
    // four pairs are equal.
    z.f32(1.0f).f32(2.0f).f32(1.0f).f32(2.0f).f32(1.0f).f32(2.0f).f32(1.0f).f32(2.0f);
    z.f32(330.0f).f32(note(t, 0).pitch).i32(1000).i32(-1).u32(0);   // no effects or layer
    z.u32(0).u32(0).u32(0xFFFFFFFFu).f32(note(t, 0).notationValue).zeros(4).i32(0x4000).zeros(2);
    z.text(u"");
    EXPECT_EQ(bytes, z.bytes);

    FileInput in(path("note.bin"));
    // Zeroed first, so a pointer or count the reader does not set is null or 0 and not a leftover
    // value.
    NoteRecord read{};
    ASSERT_TRUE(readDocumentNote(in.input(), read, 117, false, kDocumentFormatFlags, t, false));
    EXPECT_EQ(read.body, nullptr);
    EXPECT_EQ(read.frequency, 330.0f);
    EXPECT_EQ(read.flags, 0x4000);
    EXPECT_EQ(read.notationExtraCount, -1);
    // Records follow each other without separators. A reader that takes one byte too few or too
    // many would shift everything after it, so the record must be used up exactly.
    EXPECT_EQ(in.input().bytesLeft, 0u);
}

TEST_F(DocumentFileFormat, NotationListsKeepTheirEntriesAndTheirUnbuiltState) {
    const int32_t t = addTrack();
    appendNote(t, 0.0f, 1.0f);
    NoteRecord& n = note(t, 0);
    // The zeroed memory makes entry 0 an empty one without data or spans, so only entry 1 has to
    // be filled in.
    n.notation = static_cast<NoteNotationRecord*>(std::calloc(1, sizeof(NoteNotationRecord)));
    n.notationItemCount = 2;
    n.notationExtraCount = -1;
    NotationEntryRecord& e = n.notation->items[1];
    e.code = 1;
    e.finalFlag = 6;
    e.defaultWord = -7;
    e.groupPosition = 44;
    e.dataSize = 3;
    e.data = static_cast<uint8_t*>(std::malloc(3));
    e.data[0] = 9;
    e.data[1] = 8;
    e.data[2] = 7;
    e.spanCount = 1;
    e.spans = static_cast<NotationSpanRecord*>(std::malloc(sizeof(NotationSpanRecord)));
    // The values run from -5 to 13, so signs are covered too; the last one, 6 * 3 - 5 = 13, is
    // checked after reading.
    for (int32_t k = 0; k < 7; ++k) {
        e.spans[0].values[k] = k * 3 - 5;
    }
    {
        // The inner block ends the life of the output, whose destructor closes the file before it
        // is opened for reading.
        FileOutput out(path("built.bin"));
        writeDocumentNote(out.file(), n, false, kDocumentFormatFlags);
    }
    n.notationItemCount = -1;   // unbuilt items are written as 0 entries
    n.notationExtraCount = 0;
    {
        FileOutput out(path("unbuilt.bin"));
        writeDocumentNote(out.file(), n, false, kDocumentFormatFlags);
    }
    // The count again matches the entries the note still holds. Code that walks them by count
    // would otherwise miss the buffers of entry 1.
    n.notationItemCount = 2;

    FileInput built(path("built.bin"));
    NoteRecord read{};
    ASSERT_TRUE(readDocumentNote(built.input(), read, 117, false, kDocumentFormatFlags, t, false));
    ASSERT_EQ(read.notationItemCount, 2);
    EXPECT_EQ(read.notationExtraCount, -1);
    const NotationEntryRecord& r = read.notation->items[1];
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.finalFlag, 6);
    EXPECT_EQ(r.defaultWord, -7);
    EXPECT_EQ(r.groupPosition, 44);
    ASSERT_EQ(r.dataSize, 3u);
    EXPECT_EQ(r.data[2], 7);
    ASSERT_EQ(r.spanCount, 1u);
    EXPECT_EQ(r.spans[0].values[6], 13);
    // The reader allocated this notation for a record that lies outside the store, so the test has
    // to free it.
    freeNoteNotation(read);

    FileInput unbuilt(path("unbuilt.bin"));
    NoteRecord other{};
    ASSERT_TRUE(readDocumentNote(unbuilt.input(), other, 117, false, kDocumentFormatFlags, t, false));
    // Unlike the extra count, which comes back as -1 above, the item count loses its unbuilt state
    // and reads as 0.
    EXPECT_EQ(other.notationItemCount, 0);
    EXPECT_EQ(other.notationExtraCount, 0);
    freeNoteNotation(other);
}

TEST_F(DocumentFileFormat, NameBufferIsAlways256BytesAndA127UnitNameRoundTrips) {
    const int32_t t = addTrack();
    ASSERT_TRUE(save("short.zel", -1));
    // 127 units and a terminator fill the 128 units of the buffer. The different first and last
    // letters reveal a name that was shifted or cut.
    std::u16string longName(127, u'x');
    longName[0] = u'A';
    longName[126] = u'Z';
    wideCopy(gTracks[t].instrumentName, kNameLength, longName.c_str());
    ASSERT_TRUE(save("long.zel", -1));
    // The header's name text grows by 122 units; the buffer does not.
    EXPECT_EQ(bytesOf("long.zel").size(), bytesOf("short.zel").size() + 2 * (127 - 5));
    const int32_t r = readAsNew("long.zel");
    ASSERT_GE(r, 0);
    EXPECT_EQ(std::u16string(gTracks[r].instrumentName), longName);
}

TEST_F(DocumentFileFormat, PersistedEntryBytesComeBackInTheirOwnPlaces) {
    const int32_t t = addTrack();
    gTracks[t].persistedEntryCount = 1;
    // No two bytes of these values are alike, apart from the zeros of the float, so a swapped
    // field or byte order cannot go unnoticed.
    gTracks[t].persistedEntries[0] = PersistedEntry{0x01020304, 2.5f, 0x33, 0x44};
    ASSERT_TRUE(save("doc.zel", -1));
    const std::vector<uint8_t> bytes = bytesOf("doc.zel");
    // The entry follows the list count, the empty note list and its tag.
    const std::vector<uint8_t> entry = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x20, 0x40, 0x44, 0x33};
    // The number is stored low byte first and 2.5 is 0x40200000. The last two bytes are in
    // reverse: value4 (0x44) comes before value3 (0x33).
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end()), bytes.end());
    const int32_t r = readAsNew("doc.zel");
    ASSERT_GE(r, 0);
    ASSERT_EQ(gTracks[r].persistedEntryCount, 1);
    EXPECT_EQ(gTracks[r].persistedEntries[0].value1, 0x01020304u);
    EXPECT_EQ(gTracks[r].persistedEntries[0].value3, 0x33);
    EXPECT_EQ(gTracks[r].persistedEntries[0].value4, 0x44);
}

TEST_F(DocumentFileFormat, MarkerOf64CharactersRoundTripsInPositionNameColourOrder) {
    const int32_t t = addTrack();
    const std::u16string name(64, u'm');
    // The later marker is added first, so the order found after reading is that of the positions
    // and not of the calls.
    ASSERT_TRUE(addMarker(2.0f, name.c_str(), 0x102030, t));
    ASSERT_TRUE(addMarker(1.0f, u"Intro", 0xFFFFFF, t));
    ASSERT_TRUE(save("doc.zel", -1));
    const std::vector<uint8_t> bytes = bytesOf("doc.zel");
    ZelBytes marker;
    marker.f32(2.0f).text(name).i32(0x102030);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), marker.bytes.begin(), marker.bytes.end()),
              bytes.end());
    const int32_t r = readAsNew("doc.zel");
    ASSERT_GE(r, 0);
    ASSERT_EQ(gTracks[r].markerCount, 2);
    EXPECT_EQ(std::u16string(gTracks[r].markers[0].name), u"Intro");
    EXPECT_EQ(std::u16string(gTracks[r].markers[1].name), name);
    EXPECT_EQ(gTracks[r].markers[1].colour, 0x102030);
    EXPECT_EQ(gTracks[r].markers[1].position, 2.0f);
}

TEST_F(DocumentFileFormat, NonZeroCheckWordsAndCheckTextsAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(FixtureDocument&);
    };
    const Case cases[] = {
        {"check word", [](FixtureDocument& d) { d.tracks[0].checkWord = 1; }},
        {"end check", [](FixtureDocument& d) { d.tracks[0].endCheck = 2; }},
        {"trailer track check", [](FixtureDocument& d) { d.trackCheck = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDocument d;
        d.tracks.emplace_back();
        d.tracks[0].notes.emplace_back();
        writeBytesTo("good.zel", buildZel(d));
        // Tracks read in earlier cases stay in the store, so the count is taken anew for each
        // case.
        const int32_t before = gTrackCount;
        // The unspoiled document must be accepted first. Only then does the refusal below come
        // from the one changed word and not from the fixture.
        ASSERT_GE(readAsNew("good.zel"), 0);
        EXPECT_EQ(gTrackCount, before + 1);
        // Boxes shown up to now are forgotten, so the one found below must come from the bad file.
        freshUiHost();
        c.spoil(d);
        writeBytesTo("bad.zel", buildZel(d));
        EXPECT_EQ(readAsNew("bad.zel"), -1);
        EXPECT_TRUE(boxShown(10484));
        EXPECT_EQ(gTrackCount, before + 1);   // nothing of the bad file stays
    }
}

TEST_F(DocumentFileFormat, NoteWithACheckTextIsRefusedAsCorrupted) {
    FixtureDocument d;
    d.tracks.emplace_back();
    d.tracks[0].notes.emplace_back();
    std::vector<uint8_t> bytes = buildZel(d);
    // The note's empty check text is the first 0D 00 0A 00 after the track headers' texts;
    // make it "X": insert the unit before the terminator.
    ZelBytes empty;
    empty.text(u"");
    // The search starts behind the 22-byte header, so the first match is the empty source path.
    const auto headerEnd = std::search(bytes.begin() + 30, bytes.end(), empty.bytes.begin(),
                                       empty.bytes.end());   // the source path
    // The step passes the empty path (4 bytes) and 16 bytes of the name: seven units and the first
    // unit of its terminator. The name's own terminator can therefore no longer match, and the
    // next match is the note's text.
    const auto noteText = std::search(headerEnd + 4 + 2 * 8, bytes.end(), empty.bytes.begin(),
                                      empty.bytes.end());   // past the name "Fixture"
    ASSERT_NE(noteText, bytes.end());
    // A unit is two bytes, low byte first, so this is a single X in front of the existing
    // terminator.
    bytes.insert(noteText, {'X', 0});
    writeBytesTo("corrupt.zel", bytes);
    EXPECT_EQ(readAsNew("corrupt.zel"), -1);
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind(u"The file may be corrupted.", 0), 0u);
}

TEST_F(DocumentFileFormat, LayerRecordOfVersion71CarriesAByteGain) {
    struct Case {
        uint8_t gain;
        int16_t level;
    };
    // A gain byte g becomes 20 * log10(g / 255) decibels in steps of 1/128: 255 gives 0 and 128
    // gives about -5.99 dB, or -766. The logarithm of 0 has no finite value, so that case ends at
    // the lower limit, -30 * 128 = -3840.
    const Case cases[] = {{255, 0}, {0, -3840}, {128, static_cast<int16_t>(std::lround(20.0 * std::log10(128.0 / 255.0) * 128.0))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        ZelBytes z;
        z.u8(c.gain).u32(0x8).i32(0x00FF00).text(u"Bass");
        writeBytesTo("layer.bin", z.bytes);
        FileInput in(path("layer.bin"));
        LayerEntry layer{};
        uint16_t id = 0;
        ASSERT_TRUE(readLayerRecord(in.input(), layer, 71, &id));
        EXPECT_EQ(layer.level, c.level);
        EXPECT_EQ(layer.flags, 0x8);
        EXPECT_EQ(std::u16string(layer.name), u"Bass");
        // This version's record carries neither a size nor an id, so the reader fills in 6 and
        // kNoLayerType.
        EXPECT_EQ(layer.size, 6);
        EXPECT_EQ(id, kNoLayerType);
        EXPECT_EQ(layer.id, kNoLayerType);
        EXPECT_EQ(in.input().bytesLeft, 0u);
    }
}

TEST_F(DocumentFileFormat, LevelsAndBandGainsAreClampedToThirtyDecibels) {
    ZelBytes z;
    // Levels are in 1/128 dB: 40 dB is 5120 and is cut to 3840, and -50 dB is -6400 and becomes
    // -3840. Values within the limits, such as 100, pass unchanged.
    z.u16(40 * 128).u16(static_cast<uint16_t>(-50 * 128)).u16(100).u16(0).u16(12).u32(0);
    z.i32(0).text(u"Loud").u16(5).u32(0).u32(0).u16(1).u8(0).u8(0).u32(0);
    writeBytesTo("layer.bin", z.bytes);
    FileInput in(path("layer.bin"));
    LayerEntry layer{};
    ASSERT_TRUE(readLayerRecord(in.input(), layer, 117, nullptr));
    EXPECT_EQ(layer.level, 3840);
    EXPECT_EQ(layer.lowGain, -3840);
    EXPECT_EQ(layer.midGain, 100);
    EXPECT_EQ(layer.pan, 12);
    EXPECT_EQ(layer.size, 6);   // 0 reads as 6
}

TEST_F(DocumentFileFormat, OlderSpanRecordsFillTheirLastThreeValues) {
    ZelBytes z;
    // One record of four 32-bit values is followed directly by one of four 16-bit values. The
    // second comes out right only if the first reader takes exactly 16 bytes.
    z.i32(10).i32(-20).i32(30).i32(40);
    z.u16(static_cast<uint16_t>(-3)).u16(4).u16(5).u16(6);
    writeBytesTo("spans.bin", z.bytes);
    FileInput in(path("spans.bin"));
    NotationSpanRecord quad{};
    NotationSpanRecord shorter{};
    readSpanRecordQuad(in.input(), quad);
    readSpanRecordShort(in.input(), shorter);
    // The three values the older forms lack become -1, a copy of the first value, and 0. The
    // 16-bit form must also keep its sign, so -3 stays -3 and is copied as -3.
    EXPECT_EQ(std::vector<int32_t>(quad.values, quad.values + 7),
              (std::vector<int32_t>{10, -20, 30, 40, -1, 10, 0}));
    EXPECT_EQ(std::vector<int32_t>(shorter.values, shorter.values + 7),
              (std::vector<int32_t>{-3, 4, 5, 6, -1, -3, 0}));
}

TEST_F(DocumentFileFormat, DataBlockRecordRoundTripsAndRefusesASizePastTheFile) {
    uint8_t data[5] = {1, 2, 3, 4, 5};
    // The record points at a local array, so the writer may only read it and must not free it.
    DataBlockRecord record{data, 5, {7, 8}, {9, 10, 11, 12}};
    {
        FileOutput out(path("block.bin"));
        writeDataBlockRecord(out.file(), record);
    }
    FileInput in(path("block.bin"));
    DataBlockRecord read{};
    ASSERT_TRUE(readDataBlockRecord(in.input(), read));
    ASSERT_EQ(read.size, 5);
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + 5), std::vector<uint8_t>(data, data + 5));
    EXPECT_EQ(read.pair[1], 8);
    EXPECT_EQ(read.quad[3], 12);
    // The block read back was allocated by the reader and belongs to the caller, who releases it
    // with std::free.
    std::free(read.data);

    ZelBytes z;
    // The size announces 1000 bytes but only one follows. The reader has to fail with data still
    // null, so the caller has nothing to free.
    z.u32(1000).u8(1);
    writeBytesTo("short.bin", z.bytes);
    FileInput cut(path("short.bin"));
    DataBlockRecord none{};
    EXPECT_FALSE(readDataBlockRecord(cut.input(), none));
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
