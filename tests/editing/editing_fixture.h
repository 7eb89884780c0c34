// Shared set-up of the editing tests: a current Zel (so that undo points
// can be saved) with a layer and bars, the effect engine installed, notes
// whose bodies are steady harmonic tones, effect lists that free themselves,
// and a test effects catalogue with the built-in effects and the combos the
// engine's rules are checked with.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "document/zel_list_fixture.h"

// An effect list of its own (a note's, a group's or a region list's shape).
class EffectList {
public:
    EffectList() = default;
    EffectList(const EffectList&) = delete;
    EffectList& operator=(const EffectList&) = delete;
    ~EffectList() { freeEffectInstanceList(&list, &layers, &count, &capacity); }

    // Appends an instance (values as given, no step) and returns it; the
    // reference holds until the next add (the list may move).
    EffectInstance& add(uint16_t type, float v0, float v1 = kUnsetParameterValue,
                        float start = -1.0f, float end = -1.0f, int32_t id = 0) {
        const float values[3] = {v0, v1, kUnsetParameterValue};
        const int32_t index = createEffectInstance(EffectKey{type, 0, id}, &list, &layers, &count,
                                                   &capacity, values, -1.0f, start, end, true);
        EXPECT_GE(index, 0);
        return list[index];
    }
    // Gives parameter p an envelope of the points (time, offset).
    static void envelope(EffectInstance& instance, int32_t p,
                         std::initializer_list<EnvelopePoint> points) {
        ASSERT_TRUE(reserveParameterEnvelope(&instance.parameters[p],
                                             static_cast<uint32_t>(points.size())));
        ParameterEnvelope& e = *instance.parameters[p].envelope;
        for (const EnvelopePoint& point : points) {
            e.points[e.pointCount++] = point;
        }
    }

    EffectInstance* list = nullptr;
    LayerIdList* layers = nullptr;
    uint16_t count = 0;
    uint16_t capacity = 0;
};

// A catalogue of the built-in effects (id 0 of each type the engine knows)
// and of combos made by the test; installed as gCatalogue while it lives.
class TestCatalogue {
public:
    // A combo member with its set values (parameter units).
    struct Member {
        uint16_t type;
        float v0;
        float v1 = 0.0f;
        int32_t id = 0;   // a combo member names its combo's id
    };

    TestCatalogue() {
        mEntries.reserve(kCapacity);
        for (uint16_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 21,
                              22, 23, 24, 25, 27, 28, 32, 33, 34, 48, 49, 50, 51, 52, 53, 54}) {
            CatalogueEntry entry{};
            entry.key = EffectKey{type, 0, 0};
            entry.descriptors = descriptors(type, &entry.descriptorCount);
            mEntries.push_back(entry);
        }
        install();
    }
    ~TestCatalogue() {
        gCatalogue = nullptr;
        gCatalogueCount = 0;
        gCatalogueCapacity = 0;
    }
    TestCatalogue(const TestCatalogue&) = delete;
    TestCatalogue& operator=(const TestCatalogue&) = delete;

    // A combo of the members in order; its key.
    EffectKey combo(int32_t id, std::initializer_list<Member> members) {
        CatalogueEntry entry{};
        entry.key = EffectKey{kEffectTypeCombo, 0, id};
        entry.descriptors = descriptors(kEffectTypeCombo, &entry.descriptorCount);
        std::vector<ComboMember>& list = mMembers.emplace_back();
        for (const Member& m : members) {
            ComboMember member{};
            member.key = EffectKey{m.type, static_cast<uint16_t>(list.size()), m.id};
            member.descriptors = descriptors(m.type, &member.descriptorCount);
            const float values[2] = {m.v0, m.v1};
            for (int32_t p = 0; p < member.descriptorCount; ++p) {
                member.descriptors[p].position = position(m.type, p, values[p]);
            }
            list.push_back(member);
        }
        entry.members = list.data();
        entry.memberCount = static_cast<uint16_t>(list.size());
        entry.memberCapacity = entry.memberCount;
        mEntries.push_back(entry);
        install();
        return entry.key;
    }

    // A sound (type 224) of a palette: the key of its sound id.
    EffectKey sound(uint64_t id, int32_t paletteId, const char16_t* name, uint32_t panel = 7) {
        CatalogueEntry entry{};
        entry.key = EffectKey{kEffectTypeSound, static_cast<uint16_t>(id >> 32),
                              static_cast<int32_t>(static_cast<uint32_t>(id))};
        wideCopy(entry.name, kNameLength, name);
        entry.descriptors = descriptors(kEffectTypeSound, &entry.descriptorCount);
        entry.panel = panel;
        entry.paletteId = static_cast<uint32_t>(paletteId);
        mEntries.push_back(entry);
        install();
        return entry.key;
    }

    // The slider position of a value (the catalogue's inverse conversion).
    static float position(uint16_t type, int32_t p, float value) {
        const float range = effectParameterLimit(type, p);
        if (type == kEffectTypeHarmony && p == 0) {
            return value / range;
        }
        if (defaultNeutralPosition(type, p) == 0.5f) {
            return value * 0.5f / range + 0.5f;
        }
        return value / range;
    }

private:
    static constexpr size_t kCapacity = 128;

    ParamDescriptor* descriptors(uint16_t type, uint8_t* count) {
        std::vector<ParamDescriptor>& list = mDescriptors.emplace_back(2);
        *count = static_cast<uint8_t>(defaultParamDescriptors(type, list.data()));
        for (int32_t p = 0; p < *count; ++p) {
            list[p].position = list[p].neutralPosition;
        }
        return list.data();
    }
    void install() {
        ASSERT_LE(mEntries.size(), kCapacity);
        gCatalogue = mEntries.data();
        gCatalogueCount = static_cast<int32_t>(mEntries.size());
        gCatalogueCapacity = static_cast<int32_t>(mEntries.capacity());
    }

    std::vector<CatalogueEntry> mEntries;
    std::deque<std::vector<ComboMember>> mMembers;
    std::deque<std::vector<ParamDescriptor>> mDescriptors;
};

class EditingTest : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        resetEditingHooks();
        installEditingHooks();
        resetEffectWorkBuffers();
        gCutAtRangeEdges = true;
        gChordOverlayStale = false;
        gNoteEffectHooks = NoteEffectHooks{};
        installEditingHooks();
        row = newZel();
        track = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = track;
        addNamedLayer(track, 0, u"Other");
        // Bars of 2 s up to 20 s: envelopes are capped at the document end.
        for (int32_t i = 0; i < 10; ++i) {
            gTracks[track].barEnds[i] = 2.0f * static_cast<float>(i + 1);
        }
        gTracks[track].barCount = 10;
        gTracks[track].timeSigNumerator = 4;
        gTracks[track].timeSigDenominator = 4;
    }
    void TearDown() override {
        gNoteEffectHooks = NoteEffectHooks{};
        resetEditingHooks();
        resetEffectWorkBuffers();
        gEditInProgress = false;
        ZelListTest::TearDown();
    }

    // A note whose body is a steady tone: harmonic h (1-based) at h x hz with
    // the given amplitude in each of its layers, panning 0, phases advancing
    // with the frequency. Marked for re-rendering, as a sounding body is.
    uint32_t tone(float start, float end, float hz = 440.0f, int32_t harmonics = 8,
                  int32_t layers = 1, uint16_t amplitude = 1000, float period = 0.0f) {
        NoteBody layout{};
        layout.harmonicCount = static_cast<uint8_t>(harmonics);
        for (int32_t h = 0; h < kMaxHarmonics; ++h) {
            layout.layerCounts[h] = static_cast<uint8_t>(h < harmonics ? layers : 0);
        }
        const uint32_t n = appendNote(track, start, end, hz);
        NoteRecord& record = note(track, n);
        EXPECT_TRUE(record.createBody(0, &layout, track, nullptr, period));
        fillTone(*record.body, hz, amplitude);
        record.pitch = 69.0f + 12.0f * std::log2(hz / 440.0f);
        return n;
    }

    static void fillTone(NoteBody& body, float hz, uint16_t amplitude) {
        const int32_t frames = body.frameCount();
        body.flags |= kBodyFlagEdited;
        for (int32_t i = 0; i < frames; ++i) {
            body.pitchTrack[i] = hz;
            body.formantTrack[i] = hz;
        }
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            HarmonicArrays& arrays = *body.harmonics[h];
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                for (int32_t i = 0; i < frames; ++i) {
                    const int64_t at = static_cast<int64_t>(k) * frames + i;
                    arrays.amplitudes[at] = amplitude;
                    arrays.pannings[at] = 0;
                    arrays.frequencies[at] = hz * static_cast<float>(h + 1);
                    const double phase = std::fmod(2.0 * std::numbers::pi * hz * (h + 1) * i * body.framePeriod,
                                                   2.0 * std::numbers::pi);
                    arrays.phasePairs[at] = packPhasePair(phase, phase);
                }
            }
        }
    }

    NoteBody& bodyOf(uint32_t n) { return *note(track, n).body; }

    // Appends an instance to note n's own list (not placed, values clamped).
    void addOwn(uint32_t n, uint16_t type, float v0, float v1 = kUnsetParameterValue,
                int32_t id = 0) {
        NoteBody& body = bodyOf(n);
        const float values[3] = {v0, v1, kUnsetParameterValue};
        ASSERT_GE(createEffectInstance(EffectKey{type, 0, id}, &body.effects, nullptr,
                                       &body.effectCount, &body.effectCapacity, values, -1.0f,
                                       -1.0f, -1.0f, true),
                  0);
    }
    // Appends an effect region over [start, end) for the layers given (none: all).
    void region(uint16_t type, float value, float start, float end,
                std::initializer_list<uint16_t> layers = {}) {
        TrackRecord& record = gTracks[track];
        auto** lists = reinterpret_cast<LayerIdList**>(&record.effectRegionStore);
        const float values[3] = {value, kUnsetParameterValue, kUnsetParameterValue};
        const int32_t index =
            createEffectInstance(EffectKey{type, 0, 0}, &record.effectRegions, lists,
                                 &record.effectRegionCount, &record.effectRegionCapacity, values,
                                 -1.0f, start, end, true);
        ASSERT_GE(index, 0);
        if (layers.size() > 0) {
            LayerIdList& entry = (*lists)[index];
            entry.ids = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * layers.size()));
            for (uint16_t id : layers) {
                entry.ids[entry.count++] = id;
            }
        }
    }

    static uint16_t amplitudeAt(const NoteBody& body, int32_t harmonic, int32_t frame,
                                int32_t layer = 0) {
        return body.harmonics[harmonic]->amplitudes[static_cast<int64_t>(layer) * body.frameCount() + frame];
    }
    static uint16_t& amplitudeRef(NoteBody& body, int32_t harmonic, int32_t frame, int32_t layer = 0) {
        return body.harmonics[harmonic]->amplitudes[static_cast<int64_t>(layer) * body.frameCount() + frame];
    }
    static int16_t& panRef(NoteBody& body, int32_t harmonic, int32_t frame, int32_t layer = 0) {
        return body.harmonics[harmonic]->pannings[static_cast<int64_t>(layer) * body.frameCount() + frame];
    }
    static float& frequencyRef(NoteBody& body, int32_t harmonic, int32_t frame, int32_t layer = 0) {
        return body.harmonics[harmonic]->frequencies[static_cast<int64_t>(layer) * body.frameCount() + frame];
    }

    // A dispatch over the whole body of note n in the first pass.
    EffectDispatch dispatchFor(uint32_t n, EffectResultFlags* flags) {
        EffectDispatch d;
        d.noteStart = note(track, n).start;
        d.track = track;
        d.flags = flags;
        d.firstFrame = 0;
        d.endFrame = bodyOf(n).frameCount();
        return d;
    }
    // Applies one instance to note n's body in the first pass.
    void apply(uint32_t n, const EffectInstance& instance) {
        EffectResultFlags flags;
        applyEffectToNote(&bodyOf(n), instance, dispatchFor(n, &flags), 0);
    }

    int32_t row = -1;
    int32_t track = -1;
};
