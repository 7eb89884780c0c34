// Set-up of the edit tests: the group fixture with notes whose bodies have a
// chosen frame period, a steady pitch with harmonics and phases that follow
// it, and readers of the note times.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "document/edit_hooks.h"
#include "document/group_edits.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/phase_integration.h"
#include "document/track_store.h"
#include "groups_fixture.h"

class EditsTest : public GroupsTest {
protected:
    void TearDown() override {
        resetNoteEditSession();
        resetPlaybackGroup();
        resetDocumentEditHooks();
        GroupsTest::TearDown();
    }
    // A current track with layer 0 and bars ending at the given times.
    int32_t editTrack(std::initializer_list<float> bars = {}) {
        const int32_t t = bars.size() > 0 ? trackWithBars(bars) : addTrack();
        addNamedLayer(t, 0, u"Other");
        return t;
    }
    // A note of [start, end) with a body of frames of `period` seconds, pitch
    // hz and 4 sounding harmonics whose phases advance with their frequency.
    uint32_t addNote(int32_t t, float start, float end, float period = 0.01f, float hz = 200.0f) {
        const uint32_t index = appendNote(t, start, end, hz);
        NoteRecord& n = note(t, index);
        EXPECT_TRUE(n.createBody(0, nullptr, t, nullptr, period));
        NoteBody* body = n.body;
        const int32_t frames = body->frameCount();
        for (int32_t i = 0; i < frames; ++i) {
            body->pitchTrack[i] = hz;
            if (body->formantTrack != nullptr) {
                body->formantTrack[i] = hz;
            }
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                body->harmonics[h]->frequencies[i] = hz * static_cast<float>(h + 1);
                body->harmonics[h]->amplitudes[i] = h < 4 ? static_cast<uint16_t>(4000 / (h + 1)) : 0;
            }
        }
        rebuildBodyPhases(body, period, t, false);
        n.updatePitchFields(0, t);
        return index;
    }
    std::vector<std::pair<float, float>> spans(int32_t t) {
        std::vector<std::pair<float, float>> out;
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            out.emplace_back(list.notes[i].start, list.notes[i].end);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A linked group of the track over [start, end) holding the indices.
    NoteGroupNode* groupOf(int32_t t, std::initializer_list<uint32_t> indices, float start,
                           float end) {
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        for (uint32_t index : indices) {
            group->noteIndices[group->noteCount++] = index;
        }
        group->startTime = start;
        group->endTime = end;
        return group;
    }
    static int32_t keyOf(const NoteGroupNode* group) { return static_cast<int32_t>(group->groupKey); }
};

// Seconds two float times of the tests may differ (float sums of tenths).
constexpr float kTimeSlack = 1e-4f;
