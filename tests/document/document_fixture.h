// Shared set-up of the document tests: a clean store before and after each
// test, and small builders for tracks, notes, bodies and note groups.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "test_support.h"
#include "utils/utils.h"

inline void resetDocumentState() {
    failDocumentAllocationsAfter(-1);
    gCurrentSelection = nullptr;
    gPlaybackGroup = nullptr;
    resetTrackStore();
    resetLayerTypes();
    resetDocumentHooks();
    resetTimeBaseGlobals();
    gAnalysisRunning = false;
    gRecording = false;
    gPendingInputIndex = -1;
    gDawLinkModes[0] = 0;
    gDawLinkModes[1] = 0;
    gDefaultTempo = 120.0f;
    gDefaultTimeSignature[0] = 4;
    gDefaultTimeSignature[1] = 4;
    gSelectionChanged = false;
    gCurrentSoloActive = false;
    gSingleAudibleLayer = false;
    resetSettings();
    gToolMode = 4;
    wideCopy(gDefaultInstrumentName, kMaxInstrumentName, u"Piano");
}

// Note groups made by a test; freed with it. Where the selection or the
// playback group is one of them then, the one found at the start is put back,
// so the groups the fixture made stay reachable and are freed by it.
class GroupSet {
public:
    GroupSet() : mFoundSelection(gCurrentSelection), mFoundPlayback(gPlaybackGroup) {}
    GroupSet(const GroupSet&) = delete;
    GroupSet& operator=(const GroupSet&) = delete;
    ~GroupSet() {
        if (owns(gCurrentSelection)) {
            gCurrentSelection = mFoundSelection;
        }
        if (owns(gPlaybackGroup)) {
            gPlaybackGroup = mFoundPlayback;
        }
        for (NoteGroupNode* group : mGroups) {
            std::free(group->noteIndices);
            delete group;
        }
    }

    // A group of indices; zelId 0 follows the current track.
    NoteGroupNode* make(std::initializer_list<uint32_t> indices, int32_t zelId = 0,
                        int16_t trackIndex = -1) {
        auto* group = new NoteGroupNode{};
        group->noteCapacity = static_cast<uint32_t>(indices.size()) + 4;
        group->noteIndices = static_cast<uint32_t*>(std::malloc(group->noteCapacity * sizeof(uint32_t)));
        for (uint32_t index : indices) {
            group->noteIndices[group->noteCount++] = index;
        }
        group->startTime = -1.0f;
        group->endTime = -1.0f;
        group->zelId = zelId;
        group->trackIndex = trackIndex;
        mGroups.push_back(group);
        return group;
    }

    // Links groups into the global list in the order given; the first is the selection.
    void link(std::initializer_list<NoteGroupNode*> groups) {
        NoteGroupNode* previous = nullptr;
        for (NoteGroupNode* group : groups) {
            group->next = nullptr;
            if (previous == nullptr) {
                gCurrentSelection = group;
            } else {
                previous->next = group;
            }
            previous = group;
        }
    }

private:
    bool owns(const NoteGroupNode* group) const {
        return std::find(mGroups.begin(), mGroups.end(), group) != mGroups.end();
    }

    NoteGroupNode* mFoundSelection;
    NoteGroupNode* mFoundPlayback;
    std::vector<NoteGroupNode*> mGroups;
};

// Note groups of the current track made by a test and not linked in the
// group list (the selection stays as it is); freed with the test.
class LooseGroups {
public:
    LooseGroups() = default;
    LooseGroups(const LooseGroups&) = delete;
    LooseGroups& operator=(const LooseGroups&) = delete;
    ~LooseGroups() {
        for (NoteGroupNode* group : mGroups) {
            freeNoteGroup(group);
        }
    }
    NoteGroupNode* make(std::initializer_list<uint32_t> indices) {
        NoteGroupNode* group = newNoteGroup(-1, static_cast<uint32_t>(indices.size()) + 4, false);
        for (uint32_t index : indices) {
            group->noteIndices[group->noteCount++] = index;
        }
        mGroups.push_back(group);
        return group;
    }

private:
    std::vector<NoteGroupNode*> mGroups;
};

inline std::vector<uint32_t> indicesOf(const NoteGroupNode* group) {
    return std::vector<uint32_t>(group->noteIndices, group->noteIndices + group->noteCount);
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        resetDocumentState();
    }
    void TearDown() override { resetDocumentState(); }

    // Appends a slot at 44.1 kHz (unless told otherwise) and makes it current.
    int32_t addTrack(uint32_t rate = 44100) {
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        EXPECT_GE(slot, 0);
        TrackRecord& track = gTracks[slot];
        track.waveFormat = WaveFormatRecord{1, 1, rate, rate * 2, 2, 16, 0};
        gCurrentTrack = slot;
        setupTrackTimeBase(slot, true, 0);
        return slot;
    }

    // Appends a note without body; returns its index.
    uint32_t appendNote(int32_t track, float start, float end, float frequency = 440.0f) {
        EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
        note.frequency = frequency;
        note.level = 1000;
        return list.count++;
    }

    // Appends a note with a fresh body (48 harmonics, one layer each).
    uint32_t appendNoteWithBody(int32_t track, float start, float end, float frequency = 440.0f,
                                int32_t level = 1000) {
        const uint32_t index = appendNote(track, start, end, frequency);
        NoteRecord& note = gTracks[track].noteLists[0].notes[index];
        note.level = level;
        EXPECT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        return index;
    }

    NoteRecord& note(int32_t track, uint32_t index) {
        return gTracks[track].noteLists[0].notes[index];
    }

    // The current track with bars ending at the given times (bar 0 from 0).
    int32_t trackWithBars(std::initializer_list<float> ends, uint16_t numerator = 4,
                          uint16_t denominator = 4) {
        const int32_t t = addTrack();
        int32_t i = 0;
        for (float end : ends) {
            gTracks[t].barEnds[i++] = end;
        }
        gTracks[t].barCount = i;
        gTracks[t].timeSigNumerator = numerator;
        gTracks[t].timeSigDenominator = denominator;
        return t;
    }

    std::vector<float> barEnds(int32_t t) {
        return std::vector<float>(gTracks[t].barEnds, gTracks[t].barEnds + gTracks[t].barCount);
    }

    // Adds a named layer type and a layer of it to the track.
    void addNamedLayer(int32_t track, uint16_t type, const char16_t* name) {
        wideCopy(gLayerTypes[type].name, kNameLength, name);
        gLayerTypes[type].size = 6;
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, false));
    }
};
