// Set-up of the Synthesizer V tests: a document with bars and notes whose
// bodies hold a steady pitch and level, and the project read back as JSON.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "document/document_fixture.h"
#include "document/note_body.h"
#include "separation/synthv.h"

class SynthVTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        initNoteGroups();   // the selection heads the group list, as at start-up
        resetSynthVState();
        setLyricsText("", 0);
        setLyricsText(nullptr, 0);
        seedLyricsRandom(7);
    }
    void TearDown() override {
        discardWorkingBodies();
        resetSynthVState();
        resetNoteGroups();
        DocumentTest::TearDown();
    }

    // A fresh document within a test: the group list of the last one is freed
    // and a new selection heads it, as at start-up.
    static void freshDocument() {
        resetNoteGroups();
        resetDocumentState();
        initNoteGroups();
    }

    // A track of count bars of length seconds each in numerator/denominator.
    int32_t trackOfBars(int32_t count, float length, uint16_t numerator = 4, uint16_t denominator = 4) {
        const int32_t t = addTrack();
        for (int32_t i = 0; i < count; ++i) {
            gTracks[t].barEnds[i] = length * static_cast<float>(i + 1);
        }
        gTracks[t].barCount = count;
        gTracks[t].timeSigNumerator = numerator;
        gTracks[t].timeSigDenominator = denominator;
        return t;
    }

    // A note of a steady MIDI pitch whose fundamental carries amplitude (the
    // other harmonics silent), on layer type.
    uint32_t sungNote(int32_t t, float start, float end, float pitch, float amplitude, uint16_t type) {
        const float hz = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
        const uint32_t index = appendNoteWithBody(t, start, end, hz);
        NoteRecord& n = note(t, index);
        n.pitch = pitch;
        NoteBody* body = n.body;
        const int32_t frames = body->frameCount();
        for (int32_t f = 0; f < frames; ++f) {
            body->pitchTrack[f] = hz;
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                for (int32_t f = 0; f < frames; ++f) {
                    arrays->amplitudes[k * frames + f] = h == 0 && k == 0 ? static_cast<uint16_t>(amplitude) : 0;
                }
            }
        }
        body->layerTypeSlots[0].type = type;
        return index;
    }

    // Adds a layer of type named name to the track (colour 0x00BBGGRR).
    void layer(int32_t t, uint16_t type, const char16_t* name, int32_t colour = 0x00112233) {
        addNamedLayer(t, type, name);
        TrackRecord& record = gTracks[t];
        for (int32_t i = 0; i < record.layerCount; ++i) {
            if (record.layers[i].id == type) {
                wideCopy(record.layers[i].name, kNameLength, name);
                record.layers[i].colour = colour;
            }
        }
    }

    nlohmann::ordered_json project(int32_t t) {
        return nlohmann::ordered_json::parse(synthVProjectText(buildSynthVProject(t)));
    }
};
