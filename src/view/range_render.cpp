// Range rendering to a wave file, MIDI export and the modified marks of the
// document shown in a slot. Owns nothing. Main thread.

#include <algorithm>

#include "audio/audio.h"
#include "document/document_file.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/selection_ranges.h"
#include "view/view.h"

bool gExportSelectionOnly = false;

namespace {

constexpr const char16_t* kRenderFileName = u"TEMP.fw";
char16_t gMidiExportPath[kMaxPath] = {};
char16_t gMidiExportTitle[kMaxPath] = {};

// Time range and notes of a group: its range (start not below 0) and its
// notes when it has any; without a group the whole document (-1, -1).
const NoteGroupNode* rangeOf(const NoteGroupNode* group, float* start, float* end) {
    if (group == nullptr) {
        *start = -1.0f;
        *end = -1.0f;
        return nullptr;
    }
    *start = std::max(group->startTime, 0.0f);
    *end = group->endTime;
    return group->noteCount > 0 ? group : nullptr;
}

// Exporting only the selection of the current document without a group:
// the selected time range (start not below 0), unless it is missing or
// shorter than half a frame period.
bool selectionExportRange(int32_t t, const NoteGroupNode* group, float* start, float* end) {
    if (group != nullptr || !gExportSelectionOnly || t != gCurrentTrack) {
        return false;
    }
    float s = -1.0f;
    float e = -1.0f;
    (void)selectedTimeRange(&s, &e, false, nullptr);
    if (e < 0.0f || e - s < static_cast<float>(gTracks[t].framePeriod) * 0.5f) {
        return false;
    }
    *start = std::max(s, 0.0f);
    *end = e;
    return true;
}

bool writeMidi(const char16_t* path, int32_t track, const NoteGroupNode* group, bool bodyTiming) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || path == nullptr) {
        return false;
    }
    float start = 0.0f;
    float end = 0.0f;
    const NoteGroupNode* notes = rangeOf(group, &start, &end);
    if (selectionExportRange(t, group, &start, &end)) {
        // Only the selected notes over the selected time range.
        notes = gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0 ? gCurrentSelection : nullptr;
    }
    const bool written = gViewHooks.writeMidiFile != nullptr
                             ? gViewHooks.writeMidiFile(path, t, start, end, notes, bodyTiming)
                             : writeMidiFile(path, bodyTiming, start, end, notes, t);
    if (written) {
        wideCopy(gMidiExportPath, kMaxPath, path);
        copyFileTitle(gMidiExportTitle, path);
        if (gDocumentFileHooks.addRecentFile != nullptr) {
            gDocumentFileHooks.addRecentFile(path);
        }
    }
    return written;
}

}  // namespace

bool renderToWaveFile(const char16_t* path, int32_t sampleRate, uint16_t channels,
                      uint16_t bitsPerSample, int32_t track, const NoteGroupNode* group) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    char16_t destination[kMaxPath];
    if (path != nullptr) {
        formatWide(destination, kMaxPath, u"%s", path);
    } else if (!sharedDataPath(destination, kRenderFileName)) {
        return false;
    }
    // The render replaces an existing destination only with a complete file.
    float start = 0.0f;
    float end = 0.0f;
    const NoteGroupNode* notes = rangeOf(group, &start, &end);
    // The exports' selection rule: the work file holds exactly those frames.
    (void)selectionExportRange(t, group, &start, &end);
    if (gViewHooks.renderRange != nullptr) {
        return gViewHooks.renderRange(start, end, notes, destination, sampleRate, channels, bitsPerSample, t);
    }
    return renderRangeToWaveFile(start, end, notes, destination, false, false, sampleRate, channels,
                                 bitsPerSample, t);
}

bool exportMidiFile(const char16_t* path, int32_t track, const NoteGroupNode* group) {
    return writeMidi(path, track, group, true);
}

bool exportMidiFileForScript(const char16_t* path, int32_t track, const NoteGroupNode* group) {
    return writeMidi(path, track, group, false);
}

const char16_t* lastMidiExportPath() { return gMidiExportPath; }
const char16_t* lastMidiExportTitle() { return gMidiExportTitle; }

void markDocumentModified(bool clean, int32_t track) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    if (gAudioCaptureBusy.load() || t < 0 || t >= gTrackCount) {
        return;
    }
    if (t == gCurrentTrack) {
        updateMainWindowTitle(nullptr);
    }
    markTrackZelModified(t, !clean);
}
