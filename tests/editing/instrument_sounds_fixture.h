// Set-up of the instrument-sound tests: a palette Zel of the test whose cuts
// hold sample notes (steady tones, pitched or unpitched), each cut's sound id
// computed and entered in a test catalogue as a sound.
#pragma once

#include <cmath>
#include <memory>

#include "editing/instrument_sounds.h"
#include "editing_fixture.h"

class SoundsTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        catalogue = std::make_unique<TestCatalogue>();
        palette = newZel();
        wideCopy(gZelList[palette].name, kNameLength, u"#Test Sounds#");
        // The document of the test stays current.
        gCurrentZelRow = row;
        gCurrentTrack = track;
    }
    void TearDown() override {
        catalogue.reset();
        EditingTest::TearDown();
    }

    // A new cut of the palette; its slot.
    int32_t cut(const char16_t* name) {
        int32_t index = -1;
        addZelCut(palette, name, false, &index, false, false);
        EXPECT_GE(index, 0);
        cuts.push_back(index);
        return gZelList[palette].cuts[index].slot;
    }

    // A sample note in a cut: a steady tone of the harmonics and layers, or
    // an unpitched body (one value for all frames) whose layer k of harmonic
    // h sits at (h + 1) x hz + k x 10 Hz.
    uint32_t sample(int32_t slot, float start, float end, float hz, uint16_t amplitude = 1000,
                    int32_t harmonics = 4, int32_t layers = 1, bool unpitched = false) {
        NoteBody layout{};
        layout.harmonicCount = static_cast<uint8_t>(harmonics);
        for (int32_t h = 0; h < harmonics; ++h) {
            layout.layerCounts[h] = static_cast<uint8_t>(layers);
        }
        layout.flags = unpitched ? kBodyFlagSingleValue : 0;
        const uint32_t n = appendNote(slot, start, end, hz);
        NoteRecord& record = note(slot, n);
        EXPECT_TRUE(record.createBody(0, &layout, slot, nullptr, 0.01f));
        record.frequency = hz;
        record.pitch = 69.0f + 12.0f * std::log2(hz / 440.0f);
        record.level = amplitude;
        NoteBody& body = *record.body;
        if (!unpitched) {
            fillTone(body, hz, amplitude);
        } else {
            const int32_t frames = body.frameCount();
            body.pitchTrack[0] = hz;
            for (int32_t h = 0; h < harmonics; ++h) {
                for (int32_t k = 0; k < layers; ++k) {
                    body.harmonics[h]->frequencies[k] = hz * static_cast<float>(h + 1) + 10.0f * k;
                    for (int32_t i = 0; i < frames; ++i) {
                        body.harmonics[h]->amplitudes[static_cast<int64_t>(k) * frames + i] = amplitude;
                    }
                }
            }
        }
        return n;
    }

    // The sound of a cut: its id computed and entered in the catalogue.
    EffectKey sound(int32_t slot, const char16_t* name, uint32_t panel = 7) {
        int32_t cutIndex = -1;
        for (int32_t c = 0; c < gZelList[palette].cutCount; ++c) {
            if (gZelList[palette].cuts[c].slot == slot) {
                cutIndex = c;
            }
        }
        EXPECT_GE(cutIndex, 0);
        const uint64_t id = soundContentId(slot);
        gZelList[palette].cuts[cutIndex].cutValue = id;
        prepareSoundTrack(slot);
        return catalogue->sound(id, gZelList[palette].id, name, panel);
    }

    // An own sound effect of note n at the amount.
    void addSound(uint32_t n, EffectKey key, float amount) {
        NoteBody& body = bodyOf(n);
        const float values[3] = {amount, kUnsetParameterValue, kUnsetParameterValue};
        ASSERT_GE(createEffectInstance(key, &body.effects, nullptr, &body.effectCount,
                                       &body.effectCapacity, values, -1.0f, -1.0f, -1.0f, true),
                  0);
    }

    // Sum of every amplitude of the body at a frame.
    static float frameSum(const NoteBody& body, int32_t frame) {
        float sum = 0.0f;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                sum += body.harmonics[h]->amplitudes[static_cast<int64_t>(k) * body.frameCount() + frame];
            }
        }
        return sum;
    }

    std::unique_ptr<TestCatalogue> catalogue;
    int32_t palette = -1;
    std::vector<int32_t> cuts;
};
