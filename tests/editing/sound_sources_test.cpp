// The sound sources of a note: which sounds act on it, the sample chosen
// for its pitch, the layers each source may fill, and loading rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "document/document_file.h"
#include "editing/instrument_sounds.h"
#include "instrument_sounds_fixture.h"
#include "platform/platform.h"

namespace {

class SoundSources : public SoundsTest {};

TEST_F(SoundSources, ANotesOwnSoundBeatsARegionSoundOverIt) {
    const int32_t own = cut(u"Own");
    sample(own, 0.0f, 1.0f, 440.0f);
    const int32_t other = cut(u"Other");
    sample(other, 0.0f, 1.0f, 220.0f);
    const EffectKey ownKey = sound(own, u"Own");
    const EffectKey regionKey = sound(other, u"Other");
    const uint32_t n = tone(1.0f, 2.0f, 440.0f);
    addSound(n, ownKey, 100.0f);
    region(kEffectTypeSound, 100.0f, 0.0f, 5.0f);
    gTracks[track].effectRegions[0].key = regionKey;

    SoundSource sources[kMaxSoundSources];
    int32_t count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr, 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(sources[0].track, own);
    EXPECT_EQ(sources[0].instanceCopied, 0);
    freeSoundSources(sources, &count);

    // Without its own sound the note takes the region's, as a copy.
    NoteBody& body = bodyOf(n);
    freeEffectInstanceList(&body.effects, nullptr, &body.effectCount, &body.effectCapacity);
    count = gatherSoundSources(&body, note(track, n), sources, track, nullptr, 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(sources[0].track, other);
    EXPECT_EQ(sources[0].instanceCopied, 1);
    freeSoundSources(sources, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(SoundSources, OnlyEachGroupsLeadCompetesAndTheChosenGroupFormsTheSource) {
    const int32_t slot = cut(u"Piano");
    // Group 1 led by 220 Hz with a quieter 880 Hz member; group 2 led by 440 Hz.
    const uint32_t lead1 = sample(slot, 0.0f, 1.0f, 220.0f);
    const uint32_t member1 = sample(slot, 0.0f, 1.0f, 880.0f, 500);
    const uint32_t lead2 = sample(slot, 2.0f, 3.0f, 440.0f);
    const uint32_t member2 = sample(slot, 2.0f, 3.5f, 1320.0f, 300);
    makeAudioGroup(slot, 1, {lead1, member1});
    makeAudioGroup(slot, 2, {lead2, member2});
    const EffectKey key = sound(slot, u"Piano");

    struct Case {
        float hz;
        uint32_t lead;
        uint32_t member;
    };
    // 880 Hz is nearest the 880 Hz member, but members do not compete.
    for (const Case& c : {Case{230.0f, lead1, member1}, Case{880.0f, lead2, member2},
                          Case{300.0f, lead1, member1}}) {
        SCOPED_TRACE(c.hz);
        const uint32_t n = tone(4.0f, 5.0f, c.hz);
        addSound(n, key, 100.0f);
        SoundSource sources[kMaxSoundSources];
        int32_t count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr, 0);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(sources[0].sampleNoteCount, 2);
        EXPECT_EQ(sources[0].sampleNotes[0], c.lead);
        EXPECT_EQ(sources[0].sampleNotes[1], c.member);
        // The span of the group, in frames of 10 ms.
        const float start = note(slot, c.lead).start;
        const float end = std::max(note(slot, c.lead).end, note(slot, c.member).end);
        EXPECT_EQ(sources[0].firstFrame, static_cast<int32_t>(start / 0.01f + 0.5f));
        EXPECT_EQ(sources[0].endFrame, static_cast<int32_t>(end / 0.01f + 0.5f));
        EXPECT_GT(sources[0].loudness, 0.0f);
        freeSoundSources(sources, &count);
    }
}

TEST_F(SoundSources, ADrumNotePicksTheNearestUnpitchedSampleElseTheFirstNote) {
    const int32_t kit = cut(u"Kit");
    sample(kit, 0.0f, 0.5f, 440.0f);                               // pitched, nearest
    sample(kit, 1.0f, 1.5f, 100.0f, 1000, 4, 1, true);             // unpitched, far
    const uint32_t nearDrum = sample(kit, 2.0f, 2.5f, 300.0f, 1000, 4, 1, true);
    const int32_t tonal = cut(u"Tonal");
    sample(tonal, 0.0f, 0.5f, 440.0f);
    sample(tonal, 1.0f, 1.5f, 880.0f);

    const float pitch = 69.0f;
    EXPECT_EQ(nearestSampleNote(kit, pitch, true), static_cast<int32_t>(nearDrum));
    EXPECT_EQ(nearestSampleNote(kit, pitch, false), 0);
    EXPECT_EQ(nearestSampleNote(tonal, pitch, true), -1);

    // Built as a source, a drum note on a kit without unpitched notes plays the first note.
    const EffectKey key = sound(tonal, u"Tonal");
    EffectParameter amount{};
    amount.value = 100.0f;
    EffectInstance instance{};
    instance.key = key;
    instance.parameters = &amount;
    instance.parameterCount = 1;
    SoundSource sources[kMaxSoundSources];
    int32_t count = 0;
    ASSERT_TRUE(buildSoundSource(instance, 80.0f, true, sources, &count, false, false, 1.0f,
                                 nullptr, 0, track));
    ASSERT_EQ(sources[0].sampleNoteCount, 1);
    EXPECT_EQ(sources[0].sampleNotes[0], 0u);
    freeSoundSources(sources, &count);
}

TEST_F(SoundSources, LayersAreSharedBetweenSourcesByMode) {
    // Sample notes of 60 layers in each harmonic: every allowance is used up.
    const int32_t loopSlot = cut(u"Loop");
    sample(loopSlot, 0.0f, 0.3f, 440.0f, 1000, 2, 60);
    const int32_t otherSlot = cut(u"Other");
    sample(otherSlot, 0.0f, 0.3f, 440.0f, 1000, 2, 60);
    const EffectKey loopKey = sound(loopSlot, u"Loop", 8);
    const EffectKey otherKey = sound(otherSlot, u"Other");
    const int32_t loops = newZel();
    wideCopy(gZelList[loops].name, kNameLength, u"]Test Loops[");

    struct Case {
        int32_t sounds;      // 1: the loop alone, 3: the loop and two others, 0: three others
        int32_t mode;
        uint8_t loopShare;
        uint8_t otherShare;
        uint8_t total;       // layers of harmonic 1 in all
    };
    for (const Case& c : {Case{3, 0, 48, 12, 72}, Case{1, 0, 48, 0, 48}, Case{0, 0, 0, 8, 24},
                          Case{0, 9, 0, 84, 180}, Case{0, 1, 0, 2, 6}}) {
        SCOPED_TRACE(testing::Message() << c.sounds << " sounds, mode " << c.mode);
        const uint32_t n = tone(1.0f, 1.3f, 440.0f, 2, 1);
        SoundSource sources[kMaxSoundSources];
        int32_t count = 0;
        EffectParameter amount{};
        amount.value = 100.0f;
        const auto build = [&](EffectKey key) {
            EffectInstance instance{};
            instance.key = key;
            instance.parameters = &amount;
            instance.parameterCount = 1;
            ASSERT_TRUE(buildSoundSource(instance, 69.0f, false, sources, &count, false, false, 0.3f,
                                         nullptr, 0, track));
        };
        if (c.sounds > 0) {
            build(loopKey);
            // The loop palette: the row of the sound's palette named as one.
            sources[0].paletteRow = loops;
        }
        const int32_t others = c.sounds == 1 ? 0 : (c.sounds == 3 ? 2 : 3);
        for (int32_t i = 0; i < others; ++i) {
            build(otherKey);
        }
        uint8_t counts[kMaxHarmonics];
        uint8_t own[kMaxHarmonics];
        const int32_t highest = allocateSourceLayers(&bodyOf(n), sources, count, counts, own, c.mode);
        EXPECT_EQ(highest, 2);
        if (c.sounds > 0) {
            EXPECT_EQ(sources[0].allowance, c.loopShare);
        }
        if (others > 0) {
            EXPECT_EQ(sources[count - 1].allowance, c.otherShare);
        }
        // Full amount: the own layer gives way.
        EXPECT_EQ(own[0], 1);
        EXPECT_EQ(counts[0], c.total);
        EXPECT_EQ(counts[2], 0);
        freeSoundSources(sources, &count);
    }
}

TEST_F(SoundSources, AtPartAmountTheOwnLayersStayFirst) {
    const int32_t slot = cut(u"Soft");
    sample(slot, 0.0f, 0.3f, 440.0f, 1000, 2, 3);
    const EffectKey key = sound(slot, u"Soft");
    const uint32_t n = tone(1.0f, 1.3f, 440.0f, 4, 2);
    addSound(n, key, 50.0f);
    SoundSource sources[kMaxSoundSources];
    int32_t count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr, 0);
    ASSERT_EQ(count, 1);
    uint8_t counts[kMaxHarmonics];
    uint8_t own[kMaxHarmonics];
    EXPECT_EQ(allocateSourceLayers(&bodyOf(n), sources, count, counts, own, 0), 4);
    EXPECT_EQ(counts[0], 5);   // 2 own + 3 of the sample
    EXPECT_EQ(counts[2], 2);   // own only: the sample has two harmonics
    freeSoundSources(sources, &count);
}

TEST_F(SoundSources, DrawingSkipsASoundWhilePalettesLoadAndRenderingWaits) {
    const int32_t slot = cut(u"Busy");
    sample(slot, 0.0f, 0.5f, 440.0f);
    const EffectKey key = sound(slot, u"Busy");
    const uint32_t n = tone(1.0f, 1.5f, 440.0f);
    addSound(n, key, 100.0f);
    ASSERT_NE(gInstrumentSoundMutex, nullptr);

    // Another thread loads a palette: drawing does not wait.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread loader([&] {
        gInstrumentSoundMutex->lock();
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        gInstrumentSoundMutex->unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    SoundSource sources[kMaxSoundSources];
    int32_t count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr,
                                       kSoundModeDrawing);
    EXPECT_EQ(count, 0);
    // Rendering waits until the load is done.
    std::thread render([&] {
        count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr,
                                   kSoundModeRender);
    });
    release = true;
    render.join();
    loader.join();
    EXPECT_EQ(count, 1);
    freeSoundSources(sources, &count);
    // Free again, a drawing has its source.
    count = gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr, kSoundModeDrawing);
    EXPECT_EQ(count, 1);
    freeSoundSources(sources, &count);
}

TEST_F(SoundSources, ASoundWhosePaletteIsNotLoadedGivesNoSourceInAnyMode) {
    const int32_t slot = cut(u"Away");
    sample(slot, 0.0f, 0.5f, 440.0f);
    const EffectKey key = sound(slot, u"Away");
    const uint32_t n = tone(1.0f, 1.5f, 440.0f);
    addSound(n, key, 100.0f);
    // The cut's document is not loaded (as in a palette known from the list only).
    gZelList[palette].cuts[cuts[0]].slot = -1;
    for (int32_t mode : {0, 1, 9}) {
        SoundSource sources[kMaxSoundSources];
        EXPECT_EQ(gatherSoundSources(&bodyOf(n), note(track, n), sources, track, nullptr, mode), 0);
    }
    gZelList[palette].cuts[cuts[0]].slot = slot;
}

TEST_F(SoundSources, ARebuildPlaysTheSampleInsteadOfTheNotesOwnSound) {
    const int32_t slot = cut(u"Organ");
    sample(slot, 0.0f, 1.0f, 440.0f, 2000, 3, 2);
    const EffectKey key = sound(slot, u"Organ");
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 1000);
    addSound(n, key, 100.0f);
    NoteRecord& record = note(track, n);
    NoteBody* sounding = nullptr;
    ASSERT_TRUE(rebuildNoteAfterEdit(record.body, &sounding, &record, track, kRebuildFull, false,
                                     nullptr, 0.0f, 0, -1.0f, -1.0f));
    ASSERT_NE(sounding, nullptr);
    // The sample's three harmonics of two layers; harmonics above it fall silent.
    EXPECT_EQ(sounding->layerCounts[0], 2);
    EXPECT_GT(amplitudeAt(*sounding, 0, 10, 1), 0);
    EXPECT_EQ(amplitudeAt(*sounding, 5, 10), 0);
    EXPECT_FLOAT_EQ(sounding->harmonics[1]->frequencies[1 * sounding->frameCount() + 10], 880.0f);
    // Level matched to the note's own: from 0.3 s the frame sums are the note's.
    EXPECT_NEAR(frameSum(*sounding, 50), 8000.0f, 8.0f);
    deleteNoteBody(sounding);
}

// Eight render threads rebuild notes playing one palette's sound, and a
// sound of a second palette not loaded yet, while the main thread loads that
// palette (as applying its sound does). Run under ThreadSanitizer too.
TEST_F(SoundSources, RenderThreadsPlaySoundsWhileAPaletteLoads) {
    const int32_t slot = cut(u"Near");
    sample(slot, 0.0f, 0.6f, 440.0f, 1000, 4, 2);
    const EffectKey near = sound(slot, u"Near");
    // The second palette: written to its file and known from the list only.
    const int32_t other = newZel();
    wideCopy(gZelList[other].name, kNameLength, u"#Far#");
    int32_t farCut = -1;
    addZelCut(other, u"Far", false, &farCut, false, false);
    sample(gZelList[other].cuts[farCut].slot, 0.0f, 0.6f, 330.0f, 1000, 4, 2);
    const std::u16string path = zelsFile(u"#Far#.zel");
    ASSERT_TRUE(saveDocumentFile(path.c_str(), other, true, false, false, gZelList[other].slot, false));
    const uint64_t farId = gZelList[other].cuts[farCut].cutValue;
    ASSERT_NE(farId, 0u);
    // The list also names the file as a palette not loaded yet.
    wideCopy(gZelList[other].name, kNameLength, u"#Far Written#");
    const int32_t listed = unloadedZel(u"#Far#", path.c_str());
    const EffectKey far = catalogue->sound(farId, gZelList[listed].id, u"Far");
    gCurrentZelRow = row;
    gCurrentTrack = track;

    std::vector<uint32_t> notes;
    for (int32_t i = 0; i < 16; ++i) {
        const uint32_t n = tone(1.0f + 0.7f * static_cast<float>(i), 1.6f + 0.7f * static_cast<float>(i), 440.0f, 4, 1);
        addSound(n, i % 2 == 0 ? near : far, 100.0f);
        notes.push_back(n);
    }
    ASSERT_NE(gRenderMutex, nullptr);
    std::atomic<int32_t> started{0};
    std::atomic<bool> loaded{false};
    std::atomic<int32_t> failures{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int32_t pass = 0; pass < 6 || !loaded; ++pass) {
                const uint32_t n = notes[static_cast<size_t>((t + pass) % notes.size())];
                gRenderMutex->lock();
                NoteRecord& record = note(track, n);
                NoteBody* sounding = nullptr;
                if (!rebuildNoteAfterEdit(record.body, &sounding, &record, track, kRebuildRender, false, nullptr,
                                          0.0f, 0, -1.0f, -1.0f)) {
                    ++failures;
                }
                gRenderMutex->unlock();
                deleteNoteBody(sounding);
            }
        });
    }
    while (started < 8) {
        std::this_thread::yield();
    }
    EffectParameter amount{};
    amount.value = 100.0f;
    EffectInstance probe{};
    probe.key = far;
    probe.parameters = &amount;
    probe.parameterCount = 1;
    EXPECT_TRUE(ensureSoundLoaded(probe));
    loaded = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    // Loaded, the second sound has its source in a render.
    SoundSource sources[kMaxSoundSources];
    int32_t count = gatherSoundSources(&bodyOf(notes[1]), note(track, notes[1]), sources, track, nullptr,
                                       kSoundModeRender);
    EXPECT_EQ(count, 1);
    freeSoundSources(sources, &count);
}

}  // namespace
