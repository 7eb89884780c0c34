// Random documents (notes with bodies and effects, layers, bars, scale maps,
// audio groups, markers, regions, notation) save and read back equal, field
// by field.
#include <random>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_file.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/markers.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "document_file_fixture.h"

namespace {

// Layer types the random layers use; named so that the reader maps them to themselves.
constexpr uint16_t kFirstRandomType = 20;
// Four types from 20 on give ids 20 to 23. The count bounds the layers of a track, the type given
// to a body and the names set at the start of the test, so the three stay in step when it changes.
constexpr int32_t kRandomTypes = 4;

// Fills tracks of the global store with values drawn from one seeded engine. A seed repeats the
// same document with the same standard library, but the distributions may give other values with
// another library. Both tracks of a test draw from the same engine, so one draw added or removed
// in any fill method changes everything generated after it. The fill methods use fatal assertions,
// which leave only the method they stand in; the caller goes on after a failure.
class RandomDocument {
public:
    explicit RandomDocument(uint32_t seed) : mRandom(seed) {}

    // Both ends are included, so upTo(3) gives 0, 1, 2 or 3. Code that picks from a table has to
    // pass the size less one, and n must not be negative.
    int32_t upTo(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n)(mRandom); }
    float real(float low, float high) { return std::uniform_real_distribution<float>(low, high)(mRandom); }
    // upTo(99) has 100 equally likely results, so chance(30) is true for 0 to 29, which is 30
    // percent.
    bool chance(int32_t percent) { return upTo(99) < percent; }

    // Takes the address of the envelope pointer, because the reserve call supplies the envelope
    // that is then filled through the slot. There are one to six points and never zero, since
    // expectSameEnvelope treats an envelope without points as no envelope at all. The times rise
    // in steps of 0.1, from 0 to at most 0.5.
    void fillEnvelope(ParameterEnvelope** slot) {
        const uint32_t points = static_cast<uint32_t>(upTo(5)) + 1;
        ASSERT_TRUE(reserveEnvelopePoints(slot, points));
        ParameterEnvelope& e = **slot;
        for (uint32_t p = 0; p < points; ++p) {
            e.points[p] = EnvelopePoint{0.1f * static_cast<float>(p), real(-1, 1)};
        }
        e.pointCount = points;
        e.level = real(0.5f, 2.0f);
        // Half of the envelopes get one to four items. The rest keep whatever item state the
        // reserve call left, and the comparison counts a null item pointer as zero items.
        if (chance(50)) {
            e.itemCount = static_cast<uint16_t>(upTo(3) + 1);
            e.items = static_cast<uint16_t*>(std::malloc(e.itemCount * sizeof(uint16_t)));
            for (uint16_t i = 0; i < e.itemCount; ++i) {
                e.items[i] = static_cast<uint16_t>(upTo(60000));
            }
        }
    }

    // Appends up to "most" effects to a list that belongs to a body, layer, group, metronome layer
    // or track. The parallel array of layer id lists is passed only for effect regions, the one
    // caller that also sets "regions". If zero is drawn, the list, count and capacity stay as they
    // were.
    void fillEffects(EffectInstance** list, LayerIdList** parallel, uint16_t* count, uint16_t* capacity,
                     int32_t most, bool regions) {
        const int32_t n = upTo(most);
        if (n == 0) {
            return;
        }
        // Room for all n entries is obtained before the loop. Nothing grows the list inside it, so
        // the reference to the current entry stays valid while its parameters and envelopes are
        // being filled.
        ASSERT_TRUE(growEffectInstanceList(list, parallel, *count, capacity, static_cast<uint16_t>(n)));
        // The table has nine entries and is indexed with upTo(8) below; a type added here is drawn
        // only if that bound is raised too.
        static constexpr uint16_t kTypes[] = {0, 1, 6, 7, 8, 15, 19, 240, 224};
        for (int32_t i = 0; i < n; ++i) {
            EffectInstance& e = (*list)[*count];
            e.key = EffectKey{kTypes[upTo(8)], static_cast<uint16_t>(upTo(3)), upTo(100000) - 50};
            // The key has to be set first, because its type decides how many parameters are
            // allocated. The ids in the key run from -50 to 99950, so negative ones are covered as
            // well.
            ASSERT_TRUE(allocEffectParameters(&e, effectParameterCount(e.key.type)));
            for (int32_t j = 0; j < e.parameterCount; ++j) {
                e.parameters[j].value = real(-10, 10);
                // The saved value is made equal to the current one because expectSameEffects
                // checks the saved value read back against the original's current value.
                e.savedParameters[j].value = e.parameters[j].value;
                if (chance(30)) {
                    fillEnvelope(&e.parameters[j].envelope);
                }
            }
            // Only regions have a time range, at least 0.1 long. Other effects get -1 at both
            // ends, and expectSameEffects leaves those two fields out for them.
            e.start = regions ? real(0, 5) : -1.0f;
            e.end = regions ? e.start + real(0.1f, 3) : -1.0f;
            e.handlePosition1 = static_cast<uint16_t>(upTo(65535));
            e.handlePosition2 = static_cast<uint16_t>(upTo(65535));
            // About 60 percent of the regions get a list of zero to three layer ids. The extra
            // element in the allocation keeps the size above zero, since malloc(0) may return
            // null. That matters because the comparison tells an empty list from a missing one.
            if (regions && chance(60)) {
                LayerIdList& ids = (*parallel)[*count];
                ids.count = static_cast<uint16_t>(upTo(3));
                ids.ids = static_cast<uint16_t*>(std::malloc((ids.count + 1u) * sizeof(uint16_t)));
                for (uint16_t k = 0; k < ids.count; ++k) {
                    ids.ids[k] = static_cast<uint16_t>(upTo(1023));
                }
            }
            // The count goes up only once the entry is complete. Until then it is the index of the
            // entry in both the effect list and the parallel list, which keeps the two aligned.
            ++*count;
        }
    }

    // Creates an empty body, gives it its shape with resize, and only then writes the arrays,
    // whose lengths follow from that shape. Zero frames and zero harmonics are both possible, so
    // bodies with no cells are covered too. Each harmonic in use has one to three layers.
    void fillBody(NoteRecord& note, int32_t track) {
        ASSERT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        NoteBody& b = *note.body;
        const int32_t frames = upTo(30);
        const int32_t harmonics = upTo(6);
        uint8_t counts[kMaxHarmonics] = {};
        for (int32_t h = 0; h < harmonics; ++h) {
            counts[h] = static_cast<uint8_t>(upTo(2) + 1);
        }
        ASSERT_TRUE(b.resize(frames, harmonics, counts, 0.0f, chance(25) ? 1 : 0));
        b.endFrame = b.firstFrame + frames;
        // Pitch, formant and frequency arrays are filled by valueCount(), while amplitudes, phases
        // and pannings are filled by frame count. The value is read after resize, which has been
        // told in a quarter of the cases to make the other kind of body.
        const int32_t v = b.valueCount();
        for (int32_t i = 0; i < v; ++i) {
            b.pitchTrack[i] = real(50, 2000);
            b.formantTrack[i] = real(50, 4000);
        }
        for (int32_t h = 0; h < harmonics; ++h) {
            HarmonicArrays& a = *b.harmonics[h];
            a.harmonicNumber = static_cast<uint8_t>(upTo(60) + 1);
            const int32_t cells = b.layerCounts[h] * frames;
            // Pannings hold their value from cell to cell and change with a chance of 30 percent,
            // so the data has both stretches of equal values and jumps. The range is -32767 to
            // 32767; -32768 is not produced.
            int16_t run = static_cast<int16_t>(upTo(65534) - 32767);
            for (int32_t c = 0; c < cells; ++c) {
                a.amplitudes[c] = static_cast<uint16_t>(upTo(65535));
                // Multiplying by 65537 puts the same number in both 16-bit halves: 1000 becomes
                // 65537000, which is 0x03E803E8. The largest product, 62831 * 65537 = 4117755247,
                // still fits in 32 bits.
                a.phasePairs[c] = static_cast<uint32_t>(upTo(62831)) * 65537u;
                if (chance(30)) {
                    run = static_cast<int16_t>(upTo(65534) - 32767);
                }
                a.pannings[c] = run;
            }
            for (int32_t c = 0; c < b.layerCounts[h] * v; ++c) {
                a.frequencies[c] = real(20, 20000);
            }
        }
        // The single-value bit is kept as it stands after resize, because the arrays already have
        // the shape that goes with it. The other bits are replaced by a number from 0 to 3 shifted
        // to bits 4 and 5, giving 0x00, 0x10, 0x20 or 0x30.
        b.flags = static_cast<uint16_t>((b.flags & kBodyFlagSingleValue) | (upTo(3) << 4));
        b.inharmonicity = real(0, 0.001f);
        b.analysisClass = upTo(9);
        b.eventId = upTo(500);
        b.setId = upTo(3) - 1;
        b.framePeriod = real(0.005f, 0.02f);
        b.layerTypeSlots[0].type = static_cast<uint16_t>(kFirstRandomType + upTo(kRandomTypes - 1));
        fillEffects(&b.effects, nullptr, &b.effectCount, &b.effectCapacity, 3, false);
    }

    // The record is zeroed on allocation, so entries that get no data or spans keep null pointers
    // and zero sizes. The extra count runs from -1 to 2; at -1 and 0 the second loop does nothing,
    // yet the two remain different values that must survive the file.
    void fillNotation(NoteRecord& note) {
        note.notation = static_cast<NoteNotationRecord*>(std::calloc(1, sizeof(NoteNotationRecord)));
        note.notationItemCount = upTo(3);
        note.notationExtraCount = upTo(3) - 1;
        // Data of one to eight bytes and one to three spans are drawn independently, so an entry
        // can have both, either or neither.
        const auto fill = [&](NotationEntryRecord& e) {
            e.code = static_cast<uint8_t>(upTo(255));
            e.finalFlag = static_cast<uint8_t>(upTo(255));
            e.beam = upTo(1000) - 500;
            e.groupPosition = upTo(99);
            if (chance(50)) {
                e.dataSize = static_cast<uint32_t>(upTo(7) + 1);
                e.data = static_cast<uint8_t*>(std::malloc(e.dataSize));
                for (uint32_t k = 0; k < e.dataSize; ++k) {
                    e.data[k] = static_cast<uint8_t>(upTo(255));
                }
            }
            if (chance(50)) {
                e.spanCount = static_cast<uint32_t>(upTo(2) + 1);
                e.spans = static_cast<NotationSpanRecord*>(std::malloc(e.spanCount * sizeof(NotationSpanRecord)));
                for (uint32_t k = 0; k < e.spanCount; ++k) {
                    for (int32_t& value : e.spans[k].values) {
                        value = upTo(2000) - 1000;
                    }
                }
            }
        };
        for (int32_t i = 0; i < note.notationItemCount; ++i) {
            fill(note.notation->items[i]);
        }
        for (int32_t i = 0; i < note.notationExtraCount; ++i) {
            fill(note.notation->extras[i]);
        }
    }

    // Fills the track in an order that later steps depend on: the notes exist before the groups
    // refer to them by index, and the bars are extended last, when the note times and the random
    // bars are both in place. The index must be that of a track already added to the store.
    void fillTrack(int32_t t) {
        TrackRecord& track = gTracks[t];
        // Two to fourteen notes. Two is the least that works, because group 1 takes the notes at
        // index 0 and 1.
        const int32_t notes = upTo(12) + 2;
        ASSERT_TRUE(TLSetNumNotes(static_cast<uint32_t>(t), 0, static_cast<uint32_t>(notes)));
        for (int32_t n = 0; n < notes; ++n) {
            NoteRecord& note = track.noteLists[0].notes[n];
            note.reset(1);
            // The starts are random and the list is not sorted afterwards, so notes are usually
            // out of time order. expectSameNote pairs notes by index, so the file has to keep the
            // order of the list.
            note.start = note.sortedStart = real(0, 5);
            note.end = note.sortedEnd = note.start + real(0.05f, 1);
            note.effectiveStart = note.start + real(0, 0.1f);
            note.effectiveEnd = note.end + real(0, 0.1f);
            note.baseStart = note.start - 0.01f;
            note.baseEnd = note.end + 0.01f;
            note.frequency = real(30, 3000);
            note.pitch = real(20, 100);
            note.level = upTo(5000);
            // The flags are compared as a whole after reading. The selected bit is masked out
            // here, so no note enters the comparison with it set.
            note.flags = upTo(0xFFFF) & ~kNoteFlagSelected;
            note.passMarks[upTo(3)] = static_cast<uint8_t>(upTo(255));
            note.setMarks[upTo(1)] = static_cast<uint8_t>(upTo(255));
            note.notationValue = real(0, 200);
            if (chance(75)) {
                fillBody(note, t);
            }
            // About 30 percent of the notes get a notation record. Half of the others, 35 percent
            // of all, get an extra count of -1 without a record, and the rest keep the state that
            // reset left. So -1 occurs both with and without a record.
            if (chance(30)) {
                fillNotation(note);
            } else if (chance(50)) {
                note.notationExtraCount = -1;
            }
        }
        track.noteLists[0].listTag = upTo(100);
        // Zero to five bars end at 1.5, 3.0 and so on up to 7.5, rising strictly. Notes can end
        // just short of 6, so with few bars some lie past the last one until the bars are extended
        // at the end.
        track.barCount = upTo(5);
        for (int32_t b = 0; b < track.barCount; ++b) {
            track.barEnds[b] = 1.5f * static_cast<float>(b + 1);
            track.barValues[b] = real(0, 100);
        }
        track.firstBarStart = real(0, 0.5f);
        track.scaleMapCount = static_cast<uint16_t>(upTo(2));
        for (uint16_t i = 0; i < track.scaleMapCount; ++i) {
            ScaleMapEntry& e = track.scaleMap[i];
            // Bars run from -1 to 2, so the value before the first bar index is covered. The spare
            // element in the layer id allocation below avoids a request for zero bytes when the
            // entry has no layers.
            e.bar = static_cast<int16_t>(upTo(3) - 1);
            e.scale = static_cast<uint16_t>(upTo(17));
            e.key = static_cast<uint8_t>(upTo(11));
            e.secondScale = static_cast<uint16_t>(upTo(17));
            e.secondKey = static_cast<uint8_t>(upTo(11));
            e.entryFlags = static_cast<uint8_t>(upTo(1));
            e.layerCount = static_cast<uint16_t>(upTo(3));
            e.layerIds = static_cast<uint16_t*>(std::malloc((e.layerCount + 1u) * sizeof(uint16_t)));
            for (uint16_t k = 0; k < e.layerCount; ++k) {
                e.layerIds[k] = static_cast<uint16_t>(upTo(1023));
            }
        }
        track.persistedEntryCount = static_cast<uint16_t>(upTo(3));
        for (uint16_t i = 0; i < track.persistedEntryCount; ++i) {
            track.persistedEntries[i] = PersistedEntry{static_cast<uint32_t>(upTo(1 << 30)), real(-5, 5),
                                                       static_cast<uint8_t>(upTo(255)),
                                                       static_cast<uint8_t>(upTo(255))};
        }
        wideCopy(track.extraTexts[0], kExtraTextLength, u"extra one");
        // The second text is empty half of the time, and the instrument name may contain a
        // character above 0xFF. Both bytes of a UTF-16 unit must therefore survive, as must a text
        // of length zero.
        wideCopy(track.extraTexts[1], kExtraTextLength, chance(50) ? u"" : u"two");
        wideCopy(track.instrumentName, kNameLength, chance(50) ? u"Random" : u"R\u00e9sum\u00e9 \u6f22");
        track.pitchAxisSetting = static_cast<int8_t>(upTo(200) - 100);
        track.timeSigNumerator = static_cast<uint16_t>(upTo(12) + 1);
        track.timeSigDenominator = static_cast<uint16_t>(1 << upTo(3));
        track.timeSigType = static_cast<uint8_t>(upTo(3));
        track.persistedTag = static_cast<int16_t>(upTo(1000));
        track.sourceValue = real(0, 1);
        track.spectrumBinWidth = real(1, 50);
        track.blockBinWidth = real(1, 50);
        track.lowFrequencyLimit = real(10, 100);
        track.highFrequencyLimit = real(1000, 10000);
        track.trackFlags = static_cast<uint8_t>(kTrackFlagAdded | kTrackFlagHoldsDocument |
                                                (chance(50) ? kTrackFlagAutoPitchToScale : 0) |
                                                (chance(50) ? kTrackFlagKeepWaveFile : 0));
        track.stemCount = static_cast<uint16_t>(upTo(kMaxStems));
        for (uint16_t s = 0; s < track.stemCount; ++s) {
            wideCopy(track.stemNames[s].name, kNameLength, s % 2 == 0 ? u"Stem A" : u"Stem B");
            track.stemNames[s].colour = upTo(0xFFFFFF);
        }
        track.masterLevel = static_cast<int16_t>(upTo(7680) - 3840);
        for (int16_t& band : track.masterBands) {
            band = static_cast<int16_t>(upTo(7680) - 3840);
        }
        track.masterPan = static_cast<int16_t>(upTo(65534) - 32767);
        // The metronome layer is stored apart from the track's layer array and is filled on its
        // own. Only its level, pan and effects are drawn, and these are what expectSameTrack
        // compares.
        LayerEntry& m = track.metronomeLayer;
        m.level = static_cast<int16_t>(upTo(7680) - 3840);
        m.pan = static_cast<int16_t>(upTo(200));
        fillEffects(&m.effects, nullptr, &m.effectCount, &m.effectCapacity, 2, false);
        track.layerCount = static_cast<uint16_t>(upTo(kRandomTypes));
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            LayerEntry& layer = track.layers[i];
            // Clears the entry before filling it. fillEffects appends at the current count, so a
            // leftover count or list pointer would put the new effects in the wrong place.
            layer = LayerEntry{};
            layer.id = static_cast<uint16_t>(kFirstRandomType + i);
            wideCopy(layer.name, kNameLength, gLayerTypes[layer.id].name);
            // With 128 units to a decibel, as in -640 for -5 dB, the range of -3840 to 3840 is -30
            // dB to +30 dB.
            layer.level = static_cast<int16_t>(upTo(7680) - 3840);
            layer.lowGain = static_cast<int16_t>(upTo(7680) - 3840);
            layer.midGain = static_cast<int16_t>(upTo(7680) - 3840);
            layer.highGain = static_cast<int16_t>(upTo(7680) - 3840);
            layer.pan = static_cast<int16_t>(upTo(65534) - 32767);
            layer.flags = upTo(0xFFFF);
            layer.colour = upTo(0xFFFFFF);
            layer.size = upTo(99) + 1;
            layer.options = upTo(7);
            layer.stem = static_cast<uint16_t>(upTo(3));
            layer.input = upTo(9);
            fillEffects(&layer.effects, nullptr, &layer.effectCount, &layer.effectCapacity, 2, false);
            fillEffects(&layer.inputEffects, nullptr, &layer.inputEffectCount, &layer.inputEffectCapacity, 1,
                        false);
        }
        // Groups: 1 holds the first notes, 2 nests 1 and holds a later note.
        AudioGroup** tail = &track.audioGroups;
        // Builds the linked list in id order through a pointer to the place where the next group
        // belongs. The first pass sets track.audioGroups, the second sets the next pointer of
        // group 1. The zeroed allocation leaves the last next pointer null, which ends the list.
        for (int32_t id = 1; id <= 2; ++id) {
            auto* g = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
            g->id = id;
            g->memberCount = id == 1 ? 2 : 2;
            g->members = static_cast<uint32_t*>(std::malloc(2 * sizeof(uint32_t)));
            // A member is either a note index or, with the nested bit set, the id of another
            // group. Group 1 has members 0 and 1; group 2 has the nested group 1 and the last
            // note. The parent field states the same nesting from below: 2 for group 1, and 0 for
            // the outermost group.
            g->members[0] = id == 1 ? 0 : kAudioGroupNestedBit | 1;
            g->members[1] = id == 1 ? 1 : static_cast<uint32_t>(notes - 1);
            g->parent = id == 1 ? 2 : 0;
            g->flags = id == 1 ? kAudioGroupFlagBoxed : kAudioGroupFlagHidden;
            fillEffects(&g->effects, nullptr, &g->effectCount, &g->effectCapacity, 2, false);
            *tail = g;
            tail = &g->next;
        }
        // Membership is recorded on both sides, in the group's member array and in the note's
        // group id, so the two have to be set together.
        track.noteLists[0].notes[0].audioGroupId = 1;
        track.noteLists[0].notes[1].audioGroupId = 1;
        track.noteLists[0].notes[notes - 1].audioGroupId = 2;
        // The track's region store is used as an array of LayerIdList that runs parallel to
        // effectRegions. Its address is passed so that both arrays can grow together, and
        // expectSameTrack views the store as the same type.
        auto** lists = reinterpret_cast<LayerIdList**>(&track.effectRegionStore);
        fillEffects(&track.effectRegions, lists, &track.effectRegionCount, &track.effectRegionCapacity, 2, true);
        const int32_t markers = upTo(3);
        // Zero to three markers are added at 0.5, 1.5 and 2.5, already in rising order, so the
        // comparison can pair them by index.
        for (int32_t k = 0; k < markers; ++k) {
            ASSERT_TRUE(addMarker(static_cast<float>(k) + 0.5f, k == 0 ? u"Intro" : u"Verse", upTo(0xFFFFFF), t));
        }
        if (chance(50)) {
            track.backgroundImageSize = upTo(100) + 1;
            track.backgroundImage = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(track.backgroundImageSize)));
            for (int32_t k = 0; k < track.backgroundImageSize; ++k) {
                track.backgroundImage[k] = static_cast<uint8_t>(upTo(255));
            }
        }
        // The reader lets the bars reach the notes and sets the frame count from them.
        extendBarsToNotesOfTrack(static_cast<uint32_t>(t));
    }

private:
    std::mt19937 mRandom;
};

// Compares an original envelope with the one read back. A null envelope and one without points
// count as the same, in either direction, so the reader is free to return either.
void expectSameEnvelope(const ParameterEnvelope* a, const ParameterEnvelope* b) {
    if (a == nullptr || a->pointCount == 0) {
        EXPECT_TRUE(b == nullptr || b->pointCount == 0);
        return;
    }
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->pointCount, a->pointCount);
    for (uint32_t p = 0; p < a->pointCount; ++p) {
        EXPECT_EQ(b->points[p].time, a->points[p].time);
        EXPECT_EQ(b->points[p].value, a->points[p].value);
    }
    EXPECT_EQ(b->level, a->level);
    // The original's item count matters only when it has an item array; with a null array, the
    // reader must give zero. The loop can then run on the count read back, which has just been
    // shown equal.
    ASSERT_EQ(b->itemCount, a->items != nullptr ? a->itemCount : 0);
    for (uint16_t i = 0; i < b->itemCount; ++i) {
        EXPECT_EQ(b->items[i], a->items[i]);
    }
}

// As in the other comparisons, the first argument is the original and the second the copy read
// back. The layer lists are given only for regions, and their presence also turns on the check of
// start and end. Counts are asserted before any element is touched, so a short list ends the
// comparison instead of being read past its end.
void expectSameEffects(const EffectInstance* a, uint16_t countA, const EffectInstance* b, uint16_t countB,
                       const LayerIdList* listsA = nullptr, const LayerIdList* listsB = nullptr) {
    ASSERT_EQ(countB, countA);
    for (uint16_t i = 0; i < countA; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].key.type, a[i].key.type);
        EXPECT_EQ(b[i].key.soundIdHigh, a[i].key.soundIdHigh);
        EXPECT_EQ(b[i].key.id, a[i].key.id);
        ASSERT_EQ(b[i].parameterCount, a[i].parameterCount);
        for (int32_t j = 0; j < a[i].parameterCount; ++j) {
            EXPECT_EQ(b[i].parameters[j].value, a[i].parameters[j].value);
            EXPECT_EQ(b[i].savedParameters[j].value, a[i].parameters[j].value);
            expectSameEnvelope(a[i].parameters[j].envelope, b[i].parameters[j].envelope);
        }
        EXPECT_EQ(b[i].handlePosition1, a[i].handlePosition1);
        EXPECT_EQ(b[i].handlePosition2, a[i].handlePosition2);
        if (listsA != nullptr) {
            EXPECT_EQ(b[i].start, a[i].start);
            EXPECT_EQ(b[i].end, a[i].end);
            ASSERT_NE(listsB, nullptr);
            // A missing list and an empty one are different results here: first the presence of
            // the array must agree, then the count, then the ids.
            EXPECT_EQ(listsB[i].ids != nullptr, listsA[i].ids != nullptr);
            ASSERT_EQ(listsB[i].count, listsA[i].ids != nullptr ? listsA[i].count : 0);
            for (uint16_t k = 0; k < listsB[i].count; ++k) {
                EXPECT_EQ(listsB[i].ids[k], listsA[i].ids[k]);
            }
        }
    }
}

// Frame and harmonic counts are fatal checks because the lengths taken from the original are used
// below to index the arrays of the copy. The body id is not compared.
void expectSameBody(const NoteBody& a, const NoteBody& b) {
    ASSERT_EQ(b.frameCount(), a.frameCount());
    ASSERT_EQ(b.harmonicCount, a.harmonicCount);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.framePeriod, a.framePeriod);
    EXPECT_EQ(b.inharmonicity, a.inharmonicity);
    EXPECT_EQ(b.analysisClass, a.analysisClass);
    EXPECT_EQ(b.eventId, a.eventId);
    EXPECT_EQ(b.setId, a.setId);
    EXPECT_EQ(b.layerTypeSlots[0].type, a.layerTypeSlots[0].type);
    const int32_t n = a.frameCount();
    const int32_t v = a.valueCount();
    for (int32_t i = 0; i < v; ++i) {
        EXPECT_EQ(b.pitchTrack[i], a.pitchTrack[i]);
        EXPECT_EQ(b.formantTrack[i], a.formantTrack[i]);
    }
    for (int32_t h = 0; h < a.harmonicCount; ++h) {
        const HarmonicArrays& x = *a.harmonics[h];
        const HarmonicArrays& y = *b.harmonics[h];
        ASSERT_EQ(b.layerCounts[h], a.layerCounts[h]);
        // With zero frames the copy's harmonics are expected to be numbered by position instead of
        // keeping the original number. For example, the third harmonic, h = 2, with original
        // number 45 must come back as 3.
        EXPECT_EQ(y.harmonicNumber, n > 0 ? x.harmonicNumber : h + 1);
        const int32_t cells = a.layerCounts[h] * n;
        // Copying the cells into vectors compares a whole array at once and lets a failure print
        // its contents. Without frames both ranges are empty and nothing is read.
        EXPECT_EQ(std::vector<uint16_t>(y.amplitudes, y.amplitudes + cells),
                  std::vector<uint16_t>(x.amplitudes, x.amplitudes + cells));
        EXPECT_EQ(std::vector<uint32_t>(y.phasePairs, y.phasePairs + cells),
                  std::vector<uint32_t>(x.phasePairs, x.phasePairs + cells));
        EXPECT_EQ(std::vector<int16_t>(y.pannings, y.pannings + cells),
                  std::vector<int16_t>(x.pannings, x.pannings + cells));
        EXPECT_EQ(std::vector<float>(y.frequencies, y.frequencies + a.layerCounts[h] * v),
                  std::vector<float>(x.frequencies, x.frequencies + a.layerCounts[h] * v));
    }
    expectSameEffects(a.effects, a.effectCount, b.effects, b.effectCount);
}

void expectSameNotation(const NotationEntryRecord& a, const NotationEntryRecord& b) {
    EXPECT_EQ(b.code, a.code);
    EXPECT_EQ(b.finalFlag, a.finalFlag);
    EXPECT_EQ(b.beam, a.beam);
    EXPECT_EQ(b.groupPosition, a.groupPosition);
    ASSERT_EQ(b.dataSize, a.data != nullptr ? a.dataSize : 0);
    for (uint32_t k = 0; k < b.dataSize; ++k) {
        EXPECT_EQ(b.data[k], a.data[k]);
    }
    ASSERT_EQ(b.spanCount, a.spans != nullptr ? a.spanCount : 0);
    for (uint32_t k = 0; k < b.spanCount; ++k) {
        for (int32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(b.spans[k].values[i], a.spans[k].values[i]);
        }
    }
}

// Times, frequency and pitch are compared with exact equality, so the file has to carry the floats
// bit for bit; even a rounding in the last place would fail.
void expectSameNote(const NoteRecord& a, const NoteRecord& b) {
    EXPECT_EQ(b.sortedStart, a.sortedStart);
    EXPECT_EQ(b.sortedEnd, a.sortedEnd);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.effectiveStart, a.effectiveStart);
    EXPECT_EQ(b.effectiveEnd, a.effectiveEnd);
    EXPECT_EQ(b.baseStart, a.baseStart);
    EXPECT_EQ(b.baseEnd, a.baseEnd);
    EXPECT_EQ(b.frequency, a.frequency);
    EXPECT_EQ(b.pitch, a.pitch);
    EXPECT_EQ(b.level, a.level);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.audioGroupId, a.audioGroupId);
    EXPECT_EQ(b.notationValue, a.notationValue);
    EXPECT_EQ(std::vector<uint8_t>(b.passMarks, b.passMarks + 4), std::vector<uint8_t>(a.passMarks, a.passMarks + 4));
    EXPECT_EQ(b.setMarks[0], a.setMarks[0]);
    EXPECT_EQ(b.setMarks[1], a.setMarks[1]);
    // A negative item count is expected back as zero, while the extra count must return unchanged,
    // -1 included. Negative extra counts simply skip the second loop below.
    EXPECT_EQ(b.notationItemCount, std::max(a.notationItemCount, 0));
    EXPECT_EQ(b.notationExtraCount, a.notationExtraCount);
    for (int32_t i = 0; i < b.notationItemCount; ++i) {
        expectSameNotation(a.notation->items[i], b.notation->items[i]);
    }
    for (int32_t i = 0; i < b.notationExtraCount; ++i) {
        expectSameNotation(a.notation->extras[i], b.notation->extras[i]);
    }
    ASSERT_EQ(b.body != nullptr, a.body != nullptr);
    if (a.body != nullptr) {
        expectSameBody(*a.body, *b.body);
    }
}

void expectSameLayer(const LayerEntry& a, const LayerEntry& b) {
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(std::u16string(b.name), std::u16string(a.name));
    EXPECT_EQ(b.level, a.level);
    EXPECT_EQ(b.lowGain, a.lowGain);
    EXPECT_EQ(b.midGain, a.midGain);
    EXPECT_EQ(b.highGain, a.highGain);
    EXPECT_EQ(b.pan, a.pan);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.colour, a.colour);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.options, a.options);
    EXPECT_EQ(b.stem, a.stem);
    EXPECT_EQ(b.input, a.input);
    expectSameEffects(a.effects, a.effectCount, b.effects, b.effectCount);
    expectSameEffects(a.inputEffects, a.inputEffectCount, b.inputEffects, b.inputEffectCount);
}

// Compares two tracks of the same store, the original at ta and the copy at tb. Each array's count
// is asserted before its elements are compared, so a mismatch ends this function, and fields
// further down go unchecked in that run. Failures inside the helpers do not stop it.
void expectSameTrack(int32_t ta, int32_t tb) {
    const TrackRecord& a = gTracks[ta];
    const TrackRecord& b = gTracks[tb];
    ASSERT_EQ(b.noteLists[0].count, a.noteLists[0].count);
    for (uint32_t n = 0; n < a.noteLists[0].count; ++n) {
        SCOPED_TRACE(n);
        expectSameNote(a.noteLists[0].notes[n], b.noteLists[0].notes[n]);
    }
    EXPECT_EQ(b.noteLists[0].listTag, a.noteLists[0].listTag);
    ASSERT_EQ(b.persistedEntryCount, a.persistedEntryCount);
    for (uint16_t i = 0; i < a.persistedEntryCount; ++i) {
        EXPECT_EQ(b.persistedEntries[i].value1, a.persistedEntries[i].value1);
        EXPECT_EQ(b.persistedEntries[i].value2, a.persistedEntries[i].value2);
        EXPECT_EQ(b.persistedEntries[i].value3, a.persistedEntries[i].value3);
        EXPECT_EQ(b.persistedEntries[i].value4, a.persistedEntries[i].value4);
    }
    EXPECT_EQ(std::u16string(b.extraTexts[0]), std::u16string(a.extraTexts[0]));
    EXPECT_EQ(std::u16string(b.extraTexts[1]), std::u16string(a.extraTexts[1]));
    ASSERT_EQ(b.barCount, a.barCount);
    for (int32_t i = 0; i < a.barCount; ++i) {
        EXPECT_EQ(b.barEnds[i], a.barEnds[i]);
        EXPECT_EQ(b.barValues[i], a.barValues[i]);
    }
    EXPECT_EQ(b.firstBarStart, a.firstBarStart);
    ASSERT_EQ(b.scaleMapCount, a.scaleMapCount);
    for (uint16_t i = 0; i < a.scaleMapCount; ++i) {
        const ScaleMapEntry& x = a.scaleMap[i];
        const ScaleMapEntry& y = b.scaleMap[i];
        EXPECT_EQ(y.bar, x.bar);
        EXPECT_EQ(y.scale, x.scale);
        EXPECT_EQ(y.key, x.key);
        EXPECT_EQ(y.secondScale, x.secondScale);
        EXPECT_EQ(y.secondKey, x.secondKey);
        EXPECT_EQ(y.entryFlags, x.entryFlags);
        ASSERT_EQ(y.layerCount, x.layerCount);
        for (uint16_t k = 0; k < x.layerCount; ++k) {
            EXPECT_EQ(y.layerIds[k], x.layerIds[k]);
        }
    }
    EXPECT_EQ(std::u16string(b.instrumentName), std::u16string(a.instrumentName));
    EXPECT_EQ(b.pitchAxisSetting, a.pitchAxisSetting);
    EXPECT_EQ(b.timeSigNumerator, a.timeSigNumerator);
    EXPECT_EQ(b.timeSigDenominator, a.timeSigDenominator);
    EXPECT_EQ(b.timeSigType, a.timeSigType);
    EXPECT_EQ(b.persistedTag, a.persistedTag);
    EXPECT_EQ(b.sourceValue, a.sourceValue);
    // fillTrack sets none of framePeriod, samplesPerFrame and the wave format itself. The second
    // track is added with 48000, so it is not created with the same argument as the first. The
    // frame count follows from the bars once they reach the notes.
    EXPECT_EQ(b.framePeriod, a.framePeriod);
    EXPECT_EQ(b.samplesPerFrame, a.samplesPerFrame);
    EXPECT_EQ(b.frameCount, a.frameCount);
    EXPECT_EQ(b.spectrumBinWidth, a.spectrumBinWidth);
    EXPECT_EQ(b.blockBinWidth, a.blockBinWidth);
    EXPECT_EQ(b.lowFrequencyLimit, a.lowFrequencyLimit);
    EXPECT_EQ(b.highFrequencyLimit, a.highFrequencyLimit);
    EXPECT_EQ(b.savedSamplesPerFrame, a.savedSamplesPerFrame);
    EXPECT_EQ(b.waveFormat.formatTag, a.waveFormat.formatTag);
    EXPECT_EQ(b.waveFormat.channels, a.waveFormat.channels);
    EXPECT_EQ(b.waveFormat.samplesPerSecond, a.waveFormat.samplesPerSecond);
    EXPECT_EQ(b.waveFormat.averageBytesPerSecond, a.waveFormat.averageBytesPerSecond);
    EXPECT_EQ(b.waveFormat.blockAlign, a.waveFormat.blockAlign);
    EXPECT_EQ(b.waveFormat.bitsPerSample, a.waveFormat.bitsPerSample);
    EXPECT_EQ(b.waveFormat.extraSize, a.waveFormat.extraSize);
    EXPECT_EQ(b.trackFlags, a.trackFlags);
    ASSERT_EQ(b.stemCount, a.stemCount);
    for (uint16_t s = 0; s < a.stemCount; ++s) {
        EXPECT_EQ(std::u16string(b.stemNames[s].name), std::u16string(a.stemNames[s].name));
        EXPECT_EQ(b.stemNames[s].colour, a.stemNames[s].colour);
    }
    EXPECT_EQ(b.masterLevel, a.masterLevel);
    EXPECT_EQ(b.masterBands[2], a.masterBands[2]);
    EXPECT_EQ(b.masterPan, a.masterPan);
    EXPECT_EQ(b.metronomeLayer.level, a.metronomeLayer.level);
    EXPECT_EQ(b.metronomeLayer.pan, a.metronomeLayer.pan);
    expectSameEffects(a.metronomeLayer.effects, a.metronomeLayer.effectCount, b.metronomeLayer.effects,
                      b.metronomeLayer.effectCount);
    ASSERT_EQ(b.layerCount, a.layerCount);
    for (uint16_t i = 0; i < a.layerCount; ++i) {
        SCOPED_TRACE(i);
        expectSameLayer(a.layers[i], b.layers[i]);
    }
    const AudioGroup* x = a.audioGroups;
    const AudioGroup* y = b.audioGroups;
    // Walks both lists in step and stops at the end of the shorter one. The check after the loop
    // requires both to have ended, which catches a missing or surplus group.
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        EXPECT_EQ(y->id, x->id);
        EXPECT_EQ(y->parent, x->parent);
        EXPECT_EQ(y->flags, x->flags);
        EXPECT_EQ(std::vector<uint32_t>(y->members, y->members + y->memberCount),
                  std::vector<uint32_t>(x->members, x->members + x->memberCount));
        expectSameEffects(x->effects, x->effectCount, y->effects, y->effectCount);
    }
    EXPECT_TRUE(x == nullptr && y == nullptr);
    ASSERT_EQ(b.backgroundImageSize, a.backgroundImageSize);
    if (a.backgroundImageSize > 0) {
        EXPECT_EQ(std::memcmp(b.backgroundImage, a.backgroundImage, static_cast<size_t>(a.backgroundImageSize)), 0);
    }
    expectSameEffects(a.effectRegions, a.effectRegionCount, b.effectRegions, b.effectRegionCount,
                      static_cast<const LayerIdList*>(a.effectRegionStore),
                      static_cast<const LayerIdList*>(b.effectRegionStore));
    ASSERT_EQ(b.markerCount, a.markerCount);
    for (uint16_t k = 0; k < a.markerCount; ++k) {
        EXPECT_EQ(b.markers[k].position, a.markers[k].position);
        EXPECT_EQ(std::u16string(b.markers[k].name), std::u16string(a.markers[k].name));
        EXPECT_EQ(b.markers[k].colour, a.markers[k].colour);
    }
}

class DocumentFileRoundTrip : public DocumentFileTest {};

// Makes two checks for each seed. First, two random tracks are saved and read in beside the
// originals, then compared field by field. Second, one track is saved, opened and saved again, and
// the two files must be identical, which also covers stored data that no comparison function looks
// at.
TEST_F(DocumentFileRoundTrip, RandomDocumentsSaveAndReadBackEqual) {
    // Names types 20 to 23 "Layer A" to "Layer D" before any document is built, because fillTrack
    // copies the layer names from this table.
    for (int32_t k = 0; k < kRandomTypes; ++k) {
        const std::u16string name = u"Layer " + std::u16string(1, static_cast<char16_t>(u'A' + k));
        wideCopy(gLayerTypes[kFirstRandomType + k].name, kNameLength, name.c_str());
    }
    const uint32_t seeds[] = {1, 2, 3, 4, 5};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        // An empty store for each seed makes the originals tracks 0 and 1, so the copies must
        // start at 2, as asserted after reading.
        resetTrackStore();
        RandomDocument random(seed);
        const int32_t a = addTrack();
        const int32_t b = addTrack(48000);
        random.fillTrack(a);
        random.fillTrack(b);
        // With -1 both tracks go into one file, whereas the later saves pass the index of a single
        // track.
        ASSERT_TRUE(save("random.zel", -1));
        const int32_t first = readAsNew("random.zel");
        ASSERT_EQ(first, 2);
        {
            SCOPED_TRACE("first track");
            expectSameTrack(a, first);
        }
        {
            SCOPED_TRACE("second track");
            expectSameTrack(b, first + 1);
        }
        // The second track of the copy must refer to the first track of the same copy, at its new
        // index 2, and not to the index it had when it was saved.
        EXPECT_EQ(gTracks[first + 1].sideFileSlot, first);
        // Saved again, the document gives the same bytes.
        ASSERT_TRUE(save("first.zel", a));
        // The body ids have to be kept on this read; newly assigned ids could make the second file
        // differ from the first although the content is the same.
        const int32_t again = openDocumentFile(path("first.zel").c_str(), -1, false, true, false, true, -1, -1,
                                               true, false, false, false);   // keeping the body ids
        ASSERT_GE(again, 0);
        ASSERT_TRUE(save("again.zel", again));
        EXPECT_EQ(bytesOf("again.zel"), bytesOf("first.zel"));
    }
}

}  // namespace
