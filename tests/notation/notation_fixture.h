// Shared set-up of the notation tests: a clean document store and builder,
// tracks of bars at a tempo, notes placed on a staff and voice, and the
// stored notation of the notes read back as text a musician reads.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "document/document_file_fixture.h"
#include "notation/notation.h"

// Tempo and meter of most fixtures: 4/4 at 120 beats per minute, a bar of
// 2 s and, at the finest grid (a 32nd note), 32 ticks a bar.
constexpr float kQuarterSeconds = 0.5f;
constexpr float kBarSeconds = 4 * kQuarterSeconds;

class NotationTest : public DocumentFileTest {
protected:
    void SetUp() override {
        DocumentFileTest::SetUp();
        freeNotationBuilder();
        installNotationDocumentHooks();
    }
    void TearDown() override {
        freeNotationBuilder();
        DocumentFileTest::TearDown();
    }

    // A fresh store and builder within a test (a case of a table).
    void restart() {
        NotationTest::TearDown();
        NotationTest::SetUp();
    }

    // The current track with `bars` bars of barSeconds and layer 0, so that
    // notes without a body are active.
    int32_t trackOfBars(int32_t bars, uint16_t numerator = 4, uint16_t denominator = 4,
                        float barSeconds = kBarSeconds) {
        const int32_t t = addTrack();
        for (int32_t i = 0; i < bars; ++i) {
            gTracks[t].barEnds[i] = barSeconds * static_cast<float>(i + 1);
        }
        gTracks[t].barCount = bars;
        gTracks[t].timeSigNumerator = numerator;
        gTracks[t].timeSigDenominator = denominator;
        addNamedLayer(t, 0, u"Other");
        return t;
    }

    // A note from start to end seconds on a staff and voice.
    uint32_t placeNote(int32_t t, float start, float end, uint8_t staff = 0, uint8_t voice = 0,
                       uint8_t flags = 0) {
        const uint32_t i = appendNote(t, start, end);
        note(t, i).setMarks[kStaffMark] = staff;
        note(t, i).setMarks[kVoiceMark] = voice;
        note(t, i).notationFlags = flags;
        return i;
    }

    // Builds every bar of the current track and stores them all.
    void notateAll() {
        TimeSignature signature;
        ASSERT_TRUE(currentNotationSignature(&signature));
        NotationBuilder* builder = getNotationBuilder();
        ASSERT_NE(builder, nullptr);
        builder->rebuildBars();
        auto tree = MetricTree::create(signature, kNotationFinestValue);
        const int32_t bars = gTracks[gCurrentTrack].barCount;
        for (int32_t b = 0; b < bars; ++b) {
            notateBarOfTree(b, *tree);
        }
        builder->renotateFrom(BarRange{0, bars - 1}, true);
    }

    static std::string valueName(const NoteValue& value) {
        static const char* kNames[] = {"128th", "64th", "t", "s", "e", "q", "h", "w"};
        std::string name = value.code < kNoteValueCodeCount ? kNames[value.code] : "?";
        name += std::string(value.dots, '.');
        if (value.tupletNormal != value.tupletActual) {
            name += "/" + std::to_string(value.tupletActual);
        }
        return name;
    }

    // The stored notation of one staff and voice, bar by bar: "q. e h~ | h"
    // (r marks a rest, ~ a tie, /3 a triplet value).
    std::string storedText(int32_t t, int32_t staff = 0, int32_t voice = 0) {
        std::vector<std::vector<std::string>> bars(static_cast<size_t>(gTracks[t].barCount));
        const auto add = [&](int32_t bar, const std::string& token) {
            if (bar >= 0 && bar < static_cast<int32_t>(bars.size())) {
                bars[static_cast<size_t>(bar)].push_back(token);
            }
        };
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            if (n.setMarks[kStaffMark] != staff || n.setMarks[kVoiceMark] != voice ||
                n.notation == nullptr || n.notationExtraCount == kChordMemberRestCount) {
                continue;
            }
            for (int32_t r = 0; r < n.notationExtraCount; ++r) {
                const NoteValue& rest = n.notation->extras[r];
                for (int32_t b = 0; b < std::max(rest.beam, 1); ++b) {
                    add(rest.bar + b, valueName(rest) + "r");
                }
            }
            for (int32_t v = 0; v < n.notationItemCount; ++v) {
                const NoteValue& value = n.notation->items[v];
                add(value.bar, valueName(value) + (v + 1 < n.notationItemCount ? "~" : ""));
            }
        }
        std::string text;
        for (size_t b = 0; b < bars.size(); ++b) {
            text += b > 0 ? " | " : "";
            for (size_t k = 0; k < bars[b].size(); ++k) {
                text += (k > 0 ? " " : "") + bars[b][k];
            }
        }
        return text;
    }

    // The beam states of a note's stored values.
    std::vector<int32_t> beamsOf(int32_t t, uint32_t i) {
        std::vector<int32_t> beams;
        const NoteRecord& n = note(t, i);
        for (int32_t v = 0; v < n.notationItemCount; ++v) {
            beams.push_back(n.notation->items[v].beam);
        }
        return beams;
    }
};
