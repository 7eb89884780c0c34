// Reset Selection: the selected notes of a Zel return to their state in the
// Zel's just-separated copy. The copy is read into a workspace cut; each
// selected note whose harmonic set is found there takes that note's sound
// and durations, keeping its own start and body id. Main thread.
#include <algorithm>
#include <cfloat>

#include "app/app_internal.h"
#include "document/audio_groups.h"
#include "document/document.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "separation/separation.h"
#include "view/note_drawing.h"

namespace {

const NoteRecord* findSetInWorkspace(int32_t workspace, int32_t setId) {
    const NoteList& list = gTracks[workspace].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body != nullptr && note.body->setId == setId) {
            return &note;
        }
    }
    return nullptr;
}

bool hasLayerOfType(int32_t track, uint16_t type) {
    const TrackRecord& record = gTracks[track];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        if (record.layers[i].id == type) {
            return true;
        }
    }
    return false;
}

// The selected note takes the workspace note's sound from its own start.
void resetNote(int32_t track, int32_t workspace, uint32_t index, const NoteRecord& source) {
    NoteRecord& note = gTracks[track].noteLists[0].notes[index];
    NoteBody* copy = nullptr;
    if (!duplicateNoteBody(source.body, &copy, false, true, true, 0, nullptr, false, -1.0f, -1.0f, true) ||
        copy == nullptr) {
        return;
    }
    removeNoteFromAudioGroup(track, index);
    const int32_t keptBodyId = note.body->bodyId;
    const float keptStart = note.start;
    const float shift = keptStart - source.start;
    note.freeBodies(-1);
    copy->bodyId = keptBodyId;
    note.body = copy;
    note.start = keptStart;
    note.end = keptStart + (source.end - source.start);
    note.baseStart = source.baseStart + shift;
    note.baseEnd = source.baseEnd + shift;
    note.effectiveStart = source.effectiveStart + shift;
    note.effectiveEnd = source.effectiveEnd + shift;
    note.frequency = source.frequency;
    note.pitch = source.pitch;
    note.level = source.level;
    for (const LayerTypeSlot& slot : copy->layerTypeSlots) {
        if (slot.type != 0xFFFF && !hasLayerOfType(track, slot.type)) {
            (void)addLayerOfType(slot.type, false, track, workspace, true);
        }
    }
}

}  // namespace

bool resetSelectionFromCopy(int32_t row, const char16_t* uneditedPath) {
    if (row < 0 || row >= gZelCount || gZelList[row].slot < 0) {
        return false;
    }
    const int32_t track = gZelList[row].slot;
    NoteIndexSet set{};
    captureSelection(&set, false, nullptr);
    (void)saveUndoPoint(&set, false, track, false, false);
    int32_t cutIndex = -1;
    const int32_t workspace = addZelCut(row, u"<Reset Selection Workspace>", false, &cutIndex, false, true);
    if (workspace < 0 || cutIndex < 0) {
        return false;
    }
    const bool read = openDocumentFile(uneditedPath, -1, false, false, false, false, -1, workspace, false, false,
                                       false, false) >= 0;
    if (read) {
        TrackDataLock lock;
        beginProgress(u"Resetting Selection");
        NoteGroupNode* selection = gCurrentSelection;
        const uint32_t count = selection != nullptr ? selection->noteCount : 0;
        float earliest = FLT_MAX;
        float latest = -FLT_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            setProgress(static_cast<int32_t>(i * 100 / count), nullptr);
            const uint32_t index = selection->noteIndices[i];
            if (index >= gTracks[track].noteLists[0].count) {
                continue;
            }
            const NoteRecord& note = gTracks[track].noteLists[0].notes[index];
            if (note.body != nullptr && note.body->setId != -1) {
                const NoteRecord* source = findSetInWorkspace(workspace, note.body->setId);
                if (source != nullptr && source->body != nullptr) {
                    resetNote(track, workspace, index, *source);
                }
            }
            const NoteRecord& after = gTracks[track].noteLists[0].notes[index];
            earliest = std::min(earliest, after.start);
            latest = std::max(latest, after.end);
        }
        if (selection != nullptr && count > 0) {
            selection->startTime = earliest;
            selection->endTime = latest;
        }
        endProgress();
        (void)sortTrackNotes(track, 0, false);
        invalidateNoteRenders(-1, false);
    }
    setZelModified(row, true, -1);
    removeZelCut(row, cutIndex, true);
    redrawRegion(false, false, 0);
    return read;
}
