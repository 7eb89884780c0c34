// Documents of older versions, made by the fixture builder from the format's
// tables, read into the current form with the defaults of the fields each
// version lacks.
#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/layers.h"
#include "document/markers.h"
#include "document/track_store.h"
#include "document_file_fixture.h"

namespace {

class DocumentFileVersions : public DocumentFileTest {};

// Builds the same content for any version: one track with three bars, a note with a body, a note
// without one, a layer, a group, a marker and two stems. Only the version number changes, so
// differences in what is read come from the version. Expected values that are not set here, such
// as 220 Hz or level 500, come from the fixture's own defaults.
FixtureDocument documentOfVersion(int32_t version) {
    FixtureDocument d;
    d.version = version;
    FixtureTrack t;
    t.name = u"Old Song";
    t.bars = {1.5f, 3.0f, 4.5f};
    FixtureNote withBody;
    withBody.start = 0.25f;
    withBody.end = 0.75f;
    withBody.body.layerType = 10;
    withBody.groupId = 1;
    withBody.flags = 0x4000;
    FixtureNote bodiless;
    bodiless.start = 1.0f;
    bodiless.end = 1.25f;
    bodiless.hasBody = false;
    bodiless.frequency = 330.0f;
    t.notes = {withBody, bodiless};
    FixtureLayer layer;
    layer.name = u"Strings";
    layer.id = 10;
    layer.level = -640;   // -5 dB
    layer.gain = 255;
    t.layers = {layer};
    // Group 1 holds note 0, the same link that the note states with its groupId.
    t.groups = {FixtureGroup{1, {0}, 0, 0x0C}};
    t.markers = {FixtureMarker{2.0f, u"Bridge", 0x00C0FF}};
    t.stems = {u"Voice", u"Low"};
    d.tracks = {t};
    return d;
}

// Reads the same document in ten versions. Each conditional expectation names the first version
// that carries a field; below it, the default must appear.
TEST_F(DocumentFileVersions, EveryVersionReadsIntoTheCurrentForm) {
    wideCopy(gLayerTypes[10].name, kNameLength, u"Strings");
    // The versions fall on both sides of the limits tested below. For example, 71 has layers but
    // not yet their level, and 92 has group flags but not the track flag that starts at 93.
    const int32_t versions[] = {40, 58, 62, 71, 76, 92, 101, 105, 113, 117};
    for (int32_t v : versions) {
        SCOPED_TRACE(v);
        resetTrackStore();
        writeBytesTo("old.zel", buildZel(documentOfVersion(v)));
        const int32_t r = readAsNew("old.zel");
        ASSERT_EQ(r, 0);
        const TrackRecord& track = gTracks[r];

        // Notes.
        ASSERT_EQ(track.noteLists[0].count, 2u);
        const NoteRecord& first = track.noteLists[0].notes[0];
        const NoteRecord& second = track.noteLists[0].notes[1];
        EXPECT_EQ(first.start, 0.25f);
        EXPECT_EQ(first.effectiveEnd, 0.75f);
        EXPECT_EQ(first.frequency, 220.0f);
        // Pitch 57 matches 220 Hz in MIDI numbering: 69 + 12 * log2(220 / 440) = 57.
        EXPECT_EQ(first.pitch, 57.0f);
        EXPECT_EQ(first.level, 500);
        EXPECT_EQ(first.flags, v >= 52 ? 0x4000 : 0);
        EXPECT_EQ(first.audioGroupId, v >= 69 ? 1 : 0);
        ASSERT_NE(first.body, nullptr);
        EXPECT_EQ(first.body->harmonicCount, 2);
        EXPECT_EQ(first.body->harmonics[1]->amplitudes[3], 1013);
        EXPECT_EQ(first.body->layerTypeSlots[0].type, 10);
        EXPECT_GT(first.body->bodyId, 0);
        EXPECT_GT(first.body->framePeriod, 0.0f);
        EXPECT_EQ(second.body, nullptr);
        EXPECT_EQ(second.frequency, 330.0f);
        EXPECT_EQ(track.noteLists[0].listTag, 5);

        // Track fields.
        EXPECT_EQ(std::u16string(track.instrumentName), u"Old Song");
        // At least three, because extending the bars may add more; the document's own three must
        // still come first.
        ASSERT_GE(track.barCount, 3);
        EXPECT_EQ(track.barEnds[2], 4.5f);
        EXPECT_EQ(track.barValues[1], 1.25);
        EXPECT_EQ(track.firstBarStart, 0.5f);
        EXPECT_EQ(track.timeSigNumerator, 3);
        EXPECT_EQ(track.timeSigDenominator, 4);
        EXPECT_EQ(track.samplesPerFrame, 512);
        if (v < 58) {
            EXPECT_EQ(track.frameCount, 860);   // from 58 on the bars reach the notes and set it
        }
        EXPECT_EQ(track.waveFormat.samplesPerSecond, 44100u);
        // Version 92 gives 0xE0, and version 101 gives 0xE4.
        EXPECT_EQ(track.trackFlags, 0xC0 | 0x20 | (v >= 93 ? 0x04 : 0));
        EXPECT_EQ(track.persistedEntryCount, v >= 64 ? 1 : 0);
        if (v >= 64) {
            EXPECT_EQ(track.persistedEntries[0].value3, 3);
            EXPECT_EQ(std::u16string(track.extraTexts[1]), u"second");
        }
        EXPECT_EQ(track.scaleMapCount, v >= 79 ? 1 : 0);
        if (v >= 79) {
            EXPECT_EQ(track.scaleMap[0].bar, -1);
            EXPECT_EQ(track.scaleMap[0].secondScale, v >= 96 ? 4 : 3);
            EXPECT_EQ(track.scaleMap[0].layerCount, v >= 99 ? 2 : 0);
        }
        // Before version 97 the track gets four default stems, the second called "Bass". From 97
        // on, the document's own two replace them.
        EXPECT_EQ(track.stemCount, v >= 97 ? 2 : 4);
        EXPECT_EQ(std::u16string(track.stemNames[1].name), v >= 97 ? u"Low" : u"Bass");
        EXPECT_EQ(track.masterLevel, v >= 84 ? 256 : 0);
        if (v >= 89) {
            EXPECT_EQ(track.sourceValue, 0.75f);
        }

        // Layers from version 70, groups from 69, markers from 117.
        ASSERT_EQ(track.layerCount, v >= 70 ? 1 : 0);
        if (v >= 70) {
            EXPECT_EQ(track.layers[0].id, 10);
            EXPECT_EQ(std::u16string(track.layers[0].name), u"Strings");
            // Version 71 has the layer but reads its level as 0; version 76 reads -640.
            EXPECT_EQ(track.layers[0].level, v >= 72 ? -640 : 0);
        }
        const AudioGroup* group = findAudioGroup(track, 1);
        // Below version 69 there must be no group at all. Versions 71 and 76 have the group with
        // flags 0, and from 92 on the list of versions gives 0x0C.
        EXPECT_EQ(group != nullptr, v >= 69);
        if (group != nullptr) {
            EXPECT_EQ(group->memberCount, 1u);
            EXPECT_EQ(group->flags, v >= 91 ? 0x0C : 0);
        }
        EXPECT_EQ(track.markerCount, v >= 117 ? 1 : 0);
        if (v >= 117) {
            EXPECT_EQ(std::u16string(track.markers[0].name), u"Bridge");
            EXPECT_EQ(track.markers[0].position, 2.0f);
        }
        EXPECT_EQ(gCurrentTempo, 96.0f);
    }
}

}  // namespace
