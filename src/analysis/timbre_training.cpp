// Teaching the timbre store from notes: each taught note becomes a group and
// its windows descriptions (only those the store does not match at 0.93 or
// more yet), with an undo list of teaching steps; assigning the selection to
// an instrument, marking the notes that sound like a selection, and
// imposing a stored timbre on notes. Owns the training undo marks and the
// current instrument. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis/analysis_records.h"
#include "document/track_locks.h"
#include "document/zel_list_lock.h"

namespace {

// Teaching windows: from 50 ms down by halving to 20 ms.
constexpr double kLongestTeachingWindow = 0.05;
// Halving from 50 ms tries about 50 and 25 ms; the next step, 12.5 ms, falls below this limit.
// With 5 ms frames that means 10 and then 5 frames, as 2 is under the shortest length of 4.
constexpr double kShortestTeachingWindow = 0.02;
// A window the store already matches this well adds nothing.
constexpr float kKnownTimbreScore = 0.93f;
// markNotesMatchingSelection marks notes whose windows match this well.
constexpr float kMatchingNoteScore = 0.7f;
// Windows of applyStoredTimbre.
constexpr double kImposeWindowSeconds = 0.025;
// Component rows an imposed timbre is spread over.
constexpr int32_t kImposedRows = 3;
// Progress text of a reclassification: "Instrument Fingerprinting".
constexpr int32_t kFingerprintingString = 50443;
// Instrument kind while fingerprinting: every type may keep its layer.
constexpr uint16_t kFingerprintingKind = 1024;

// Sizes of the global store before a teaching step. Entries are appended, so everything at or
// beyond these counts belongs to later steps and can be dropped from the tail.
struct TrainingUndoMark {
    uint32_t groupCount;
    uint32_t descriptionCount;
};
std::vector<TrainingUndoMark> gTrainingMarks;   // reserved on first use
// Tells "nothing taught yet" from "all steps undone": undoTraining returns silently in the first
// case and beeps in the second.
bool gTrainingMarksAllocated = false;
// kNoLayerType means that no instrument has been chosen yet.
uint16_t gCurrentInstrument = kNoLayerType;

// The body's own frame period wins over the track's. A result of 0 means neither is known, and
// windowFrames then falls back to one frame.
float framePeriodFor(const NoteBody* body, int32_t track) {
    if (body->framePeriod > 0.0f) {
        return body->framePeriod;
    }
    const int32_t t = resolveTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

// At least 1 is returned, because the callers advance by this length and a step of 0 would loop
// forever. For example, 0.05 s at 0.01 s per frame gives 5.
int32_t windowFrames(double seconds, float fp) {
    return fp > 0.0f ? std::max(1, static_cast<int32_t>(std::lround(seconds / fp))) : 1;
}

bool isPitchedBody(const NoteBody* body) { return body != nullptr && (body->flags & kBodyFlagSingleValue) == 0; }

// A plain copy of a body with its own type kept; nullptr when short of memory.
NoteBody* plainCopy(const NoteBody* body, int32_t track) {
    NoteBody* copy = nullptr;
    // The const_cast only serves the parameter type. The caller owns the resulting copy and has to
    // release it.
    if (!rebuildNoteAfterEdit(const_cast<NoteBody*>(body), &copy, nullptr, track, kRebuildCopy, false, nullptr,
                              0.0f, 0, -1.0f, -1.0f)) {
        return nullptr;
    }
    // The type is carried over by hand, since teachTimbre reads the instrument from the copy.
    copy->layerTypeSlots[0].type = body->layerTypeSlots[0].type;
    return copy;
}

// Pitch, start time and name together identify a taught note. The time is compared exactly, which
// works because teachTimbre stores the value it was given without any arithmetic.
TimbreGroup* findTaughtGroup(const TimbreStore& store, uint8_t pitch, float sourceTime, const char16_t* name) {
    const uint32_t count = std::min(*store.groupCount, store.groupCapacity);
    for (uint32_t g = 0; g < count; ++g) {
        TimbreGroup* group = store.groups[g];
        if (group != nullptr && group->pitch == pitch && group->sourceTime == sourceTime &&
            std::u16string_view(group->name) == std::u16string_view(name)) {
            return group;
        }
    }
    return nullptr;
}

void dropCachedDrawings() {
    if (gDocumentViewHooks.clearCachedBitmaps != nullptr) {
        gDocumentViewHooks.clearCachedBitmaps();
    }
}

void markModified() {
    if (gDocumentViewHooks.markDocumentModified != nullptr) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    }
}

// Saves an undo point holding the selected notes of the current document.
void saveSelectionUndoPoint() {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gCurrentSelection == nullptr) {
        return;
    }
    NoteIndexSet set{};
    // An empty selection still asks for room for one index, so the set is not created with a
    // capacity of 0.
    if (initNoteIndexSet(&set, static_cast<int32_t>(std::max<uint32_t>(gCurrentSelection->noteCount, 1)))) {
        const int32_t zel = zelIdOfTrack(t);
        for (uint32_t i = 0; i < gCurrentSelection->noteCount; ++i) {
            (void)addToNoteIndexSet(&set, zel, gCurrentSelection->noteIndices[i]);
        }
    }
    (void)saveUndoPoint(&set, false, t, false, false);
}

}  // namespace

// Walks a private copy of the note in windows and appends those that are new to the store, all
// under one group. Returns the number of descriptions added, so 0 can also mean that the note was
// already known or only had its group updated.
int32_t teachTimbre(const NoteBody* body, uint8_t level, float sourceTime, TimbreStore* store,
                    const char16_t* name, int32_t track) {
    if (body == nullptr) {
        return 0;
    }
    TimbreStore global = newGlobalTimbreStore();
    TimbreStore& s = store != nullptr ? *store : global;
    // Undo marks count entries of the global store, so a caller's own store gets none. The mark
    // has to be taken before anything is appended.
    if (store == nullptr) {
        pushTrainingUndoMark();
    }
    const int32_t t = resolveTrack(track);
    // A name from the caller comes first, then the track's instrument name, then an empty one when
    // there is no track.
    const char16_t* documentName = name != nullptr ? name : (t >= 0 ? gTracks[t].instrumentName : u"");
    NoteBody* copy = plainCopy(body, t);
    if (copy == nullptr) {
        return 0;
    }
    clearTimbreGroupMarks();
    double lower = 0.0;
    double upper = 0.0;
    // The bounds are taken once over the whole note, so that all its windows are described on the
    // same scale.
    loudnessBounds(copy, &lower, &upper);
    const float fp = framePeriodFor(copy, t);
    const int32_t shortest = windowFrames(kShortestTeachingWindow, fp);
    int32_t added = 0;
    int32_t groupIndex = -1;
    bool first = true;
    bool stop = false;
    for (int32_t window = windowFrames(kLongestTeachingWindow, fp); window >= shortest && !stop; window /= 2) {
        bool described = false;
        int32_t start = copy->firstFrame;
        while (!stop && start + window <= copy->endFrame) {
            TimbreDescription d;
            int32_t at = start;
            if (!describeNoteTimbre(&d, copy, &at, window, lower, upper)) {
                // The failed call may have moved the position ahead. Taking the larger value and
                // adding 1 guarantees progress even when it did not move.
                start = std::max(at, start) + 1;
                continue;
            }
            start += window;
            // Set before the store is consulted: a window that is already known still counts as
            // described, so the note is not tried again with shorter windows.
            described = true;
            if (first) {
                first = false;
                // A note taught before keeps its descriptions; only the instrument and quality
                // level of its group change. Only the first described window is checked, and its
                // pitch is the one compared.
                if (TimbreGroup* group = findTaughtGroup(s, d.pitch, sourceTime, documentName)) {
                    group->layerType = d.layerType;
                    group->qualityLevel = level;
                    stop = true;
                    break;
                }
            }
            // The store passed here already contains the windows just added from this note, so a
            // steady tone does not fill it with near copies of itself.
            if (matchTimbre(d, nullptr, -1, nullptr, nullptr, nullptr, false, &s, -1, true, t) >= kKnownTimbreScore) {
                continue;
            }
            // The group is made only when the first new window turns up, so a note whose windows
            // are all known leaves no empty group behind.
            if (groupIndex < 0) {
                if (*s.groupCount >= s.groupCapacity) {
                    showMessageBox(0, u"Out of space to store new timbre group descriptions");
                    stop = true;
                    break;
                }
                // Zeroed memory leaves the body pointer null for level 0. The group must come from
                // the C allocator, because undoTraining and markNotesMatchingSelection release it
                // with std::free.
                auto* group = static_cast<TimbreGroup*>(std::calloc(1, sizeof(TimbreGroup)));
                if (group == nullptr) {
                    stop = true;
                    break;
                }
                group->pitch = d.pitch;
                group->layerType = d.layerType;
                group->qualityLevel = level;
                wideCopy(group->name, kTimbreNameLength, documentName);
                group->sourceTime = sourceTime;
                // A nonzero level also keeps a separate copy of the note. It belongs to the group
                // and is released through releaseTimbreGroupBody before the group itself is freed.
                if (level != 0) {
                    group->body = plainCopy(copy, t);
                }
                groupIndex = static_cast<int32_t>(*s.groupCount);
                s.groups[groupIndex] = group;
                ++*s.groupCount;
            }
            if (*s.descriptionCount >= s.descriptionCapacity) {
                showMessageBox(0, u"Out of space to store new timbre descriptions");
                stop = true;
                break;
            }
            // Each description is its own allocation, since the places that drop them free them
            // one by one.
            auto* stored = static_cast<TimbreDescription*>(std::malloc(sizeof(TimbreDescription)));
            if (stored == nullptr) {
                stop = true;
                break;
            }
            *stored = d;
            // The link is a position in this store's group array, so groups must not be moved.
            // Undo cuts only the tail and leaves the remaining links valid.
            stored->groupIndex = static_cast<uint32_t>(groupIndex);
            s.descriptions[*s.descriptionCount] = stored;
            ++*s.descriptionCount;
            ++added;
        }
        // Shorter windows serve only notes that gave nothing at the longer length. With 5 ms
        // frames, a note of 8 frames cannot hold a 10-frame window but can hold one of 5.
        if (described) {
            break;
        }
        if (window == 1) {
            break;
        }
    }
    // Only the working copy goes here; a group's stored body was copied separately.
    deleteNoteBody(copy);
    return added;
}

// Must run before the step's entries are added, as it records the current sizes. The list is
// reserved once and then bounded by kMaxTrainingUndoMarks.
void pushTrainingUndoMark() {
    if (!gTrainingMarksAllocated) {
        gTrainingMarks.reserve(kMaxTrainingUndoMarks);
        gTrainingMarksAllocated = true;
    }
    if (gTrainingMarks.size() >= static_cast<size_t>(kMaxTrainingUndoMarks)) {
        showMessageBox(0, u"Instrument training undo buffer full. Please save and restart Zelt.");
        return;
    }
    gTrainingMarks.push_back({gTimbreGroupCount, gTimbreDescriptionCount});
}

int32_t trainingUndoMarkCount() { return static_cast<int32_t>(gTrainingMarks.size()); }

// Takes back the latest teaching step by cutting the store to the sizes in the last mark, then
// classifies the notes again, since their types may rest on entries that are now gone.
void undoTraining(TimbreStore* store) {
    if (!gTrainingMarksAllocated) {
        return;
    }
    if (gTrainingMarks.empty()) {
        uiHost().beep();
        return;
    }
    TimbreStore global = newGlobalTimbreStore();
    TimbreStore& s = store != nullptr ? *store : global;
    const TrainingUndoMark mark = gTrainingMarks.back();
    gTrainingMarks.pop_back();
    // With a mark of 3 groups and 10 descriptions and a store now at 4 and 16, descriptions 10 to
    // 15 are freed here and group 3 below. The counts are lowered only after both loops, which use
    // them as limits.
    for (uint32_t i = mark.descriptionCount; i < *s.descriptionCount && i < s.descriptionCapacity; ++i) {
        std::free(s.descriptions[i]);
        s.descriptions[i] = nullptr;
    }
    for (uint32_t g = mark.groupCount; g < *s.groupCount && g < s.groupCapacity; ++g) {
        // The body hangs off the group, so it has to be released while the group still exists.
        releaseTimbreGroupBody(s.groups[g]);
        std::free(s.groups[g]);
        s.groups[g] = nullptr;
    }
    *s.descriptionCount = std::min(*s.descriptionCount, mark.descriptionCount);
    *s.groupCount = std::min(*s.groupCount, mark.groupCount);
    reclassifyWithProgress(false);
    dropCachedDrawings();
}

void reclassifyWithProgress(bool setUpLayers) {
    beginProgress(resourceString(kFingerprintingString));
    // The mode flags and the instrument kind are globals set ahead of the classification, and they
    // keep these values after this function returns.
    gAnalysisModeFlags = modeFlagsOf(currentAnalysisMode());
    gAnalysisInstrumentKind = kFingerprintingKind;
    classifyNotesByTimbre(setUpLayers, setUpLayers);
    resetLayerLevels(-1);
    endProgress();
}

// A negative level only labels the selected notes. A level of 0 or more also teaches each of them
// to the global store and then reclassifies by the enlarged store.
void assignSelectionToInstrument(uint16_t layerType, int32_t level) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gCurrentSelection == nullptr) {
        return;
    }
    NoteGroupNode& selection = *gCurrentSelection;
    // A selection that is only a time span is first turned into the notes inside it, so that the
    // undo point and the loop below have indices to work on.
    if (selection.noteCount == 0 && selection.endTime > selection.startTime) {
        selectNotesInTimeRange(selection.startTime, selection.endTime, false);
    }
    saveSelectionUndoPoint();
    {
        // A new layer's undo point writes the Zel list, whose lock comes first.
        const ZelListLock zelList;
        // Both locks end with this block, before the reclassification and the audio refresh.
        TrackDataLock lock;
        // The layer is created before any note takes the type, so no note points at an instrument
        // the track lacks.
        if (layerSlotById(layerType, t) == nullptr) {
            (void)addLayerOfType(layerType, true, t, -1, true);
        }
        NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < gCurrentSelection->noteCount; ++i) {
            const uint32_t index = gCurrentSelection->noteIndices[i];
            if (index >= list.count || list.notes[index].body == nullptr) {
                continue;
            }
            NoteRecord& note = list.notes[index];
            note.body->layerTypeSlots[0].type = layerType;
            // Replaced along with the type, so that a score from an earlier classification does
            // not stay attached to the new instrument.
            note.body->layerTypeSlots[0].score = 1.0f;
            // teachTimbre has no type parameter and learns the instrument from the body, so the
            // type must be set first. Every call pushes its own mark, so undoTraining takes back
            // one note at a time, not the whole selection.
            if (level >= 0) {
                (void)teachTimbre(note.body, static_cast<uint8_t>(level), note.start, nullptr, nullptr, t);
            }
        }
    }
    if (level >= 0) {
        reclassifyWithProgress(false);
    }
    refreshAudioGroups(t, true);
    dropCachedDrawings();
    // Clearing the instrument with type 0 leaves the current one as it was, ready for the next
    // assignment.
    if (layerType != 0 && layerType != kNoLayerType) {
        gCurrentInstrument = layerType;
    }
    markModified();
}

// Labels without teaching. Returns the type used, or kNoLayerType when none has been chosen and
// nothing was done.
uint16_t assignSelectionToCurrentInstrument() {
    if (gCurrentInstrument == kNoLayerType) {
        return kNoLayerType;
    }
    assignSelectionToInstrument(gCurrentInstrument, -1);
    return gCurrentInstrument;
}

void clearSelectionInstrument() { assignSelectionToInstrument(0, -1); }

bool hasCurrentInstrument() { return gCurrentInstrument != kNoLayerType; }

uint16_t currentInstrument() { return gCurrentInstrument; }

// Teaches the selected pitched notes to a temporary store, then scores every audible note against
// it and marks those that reach 0.7. Older marks are cleared first, and the global store and its
// undo list stay untouched.
void markNotesMatchingSelection() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    clearTimbreMatchMarks();
    // The vectors own only the pointer slots. The groups and descriptions behind them are
    // allocated by teachTimbre and must be freed by hand at the end.
    std::vector<TimbreGroup*> groups(kTemporaryTimbreGroups, nullptr);
    std::vector<TimbreDescription*> descriptions(kTemporaryTimbreDescriptions, nullptr);
    uint32_t groupCount = 0;
    uint32_t descriptionCount = 0;
    TimbreStore temporary = {groups.data(), &groupCount, kTemporaryTimbreGroups,
                             descriptions.data(), &descriptionCount, kTemporaryTimbreDescriptions};
    for (uint32_t i = 0; gCurrentSelection != nullptr && i < gCurrentSelection->noteCount; ++i) {
        const uint32_t index = gCurrentSelection->noteIndices[i];
        if (index < list.count && isPitchedBody(list.notes[index].body)) {
            (void)teachTimbre(list.notes[index].body, kBestTimbreLevel, list.notes[index].start, &temporary, nullptr, t);
        }
    }
    const bool soloActive = trackHasSoloLayer(t);
    // Without a single description there is nothing to compare with, so the whole pass is skipped.
    for (uint32_t i = 0; descriptionCount > 0 && i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.body == nullptr) {
            continue;
        }
        const uint16_t type = note.body->layerTypeSlots[0].type == kNoLayerType ? 0 : note.body->layerTypeSlots[0].type;
        const LayerEntry* layer = findLayerEntry(type, t);
        // Notes on a layer that is switched off are passed over, and so are those outside the solo
        // layers while any solo is active.
        if (layer != nullptr && (((layer->flags & kLayerFlagOff) != 0) || (soloActive && (layer->flags & kLayerFlagSolo) == 0))) {
            continue;
        }
        NoteBody* copy = plainCopy(note.body, t);
        if (copy == nullptr) {
            continue;
        }
        // The type is cleared on the copy, so the note's present instrument does not enter its
        // description; the note itself keeps it.
        copy->layerTypeSlots[0].type = 0;
        double lower = 0.0;
        double upper = 0.0;
        loudnessBounds(copy, &lower, &upper);
        const float fp = framePeriodFor(copy, t);
        const int32_t shortest = windowFrames(kShortestTeachingWindow, fp);
        for (int32_t window = windowFrames(kLongestTeachingWindow, fp); window >= shortest; window /= 2) {
            double weighted = 0.0;
            double levels = 0.0;
            for (int32_t start = copy->firstFrame; start + window <= copy->endFrame;) {
                TimbreDescription d;
                int32_t at = start;
                if (!describeNoteTimbre(&d, copy, &at, window, lower, upper)) {
                    start = std::max(at, start) + 1;
                    continue;
                }
                // Louder windows weigh more. Scores of 0.9 at level 300 and 0.5 at level 100 give
                // (270 + 50) / 400 = 0.8, enough for a mark.
                const double firstLevel = copy->amplitudeAtFrame(start, -1, 0, 0, nullptr);
                weighted += matchTimbre(d, nullptr, -1, nullptr, nullptr, nullptr, false, &temporary, -1, true, t) * firstLevel;
                levels += firstLevel;
                start += window;
            }
            // Testing the level sum first avoids a division by zero for silent notes. Unlike
            // teaching, a poor result at one length leads on to the shorter one, and a single
            // length that passes is enough.
            if (levels > 0.0 && weighted / levels >= kMatchingNoteScore) {
                note.passMarks[kTimbreMatchMarkByte] |= kTimbreMatchMark;
                break;
            }
            if (window == 1) {
                break;
            }
        }
        deleteNoteBody(copy);
    }
    // Bodies first, then groups, then descriptions; the loops run by the counts teachTimbre
    // raised, so unused slots are not visited.
    for (uint32_t g = 0; g < groupCount; ++g) {
        releaseTimbreGroupBody(groups[g]);
        std::free(groups[g]);
    }
    for (uint32_t d = 0; d < descriptionCount; ++d) {
        std::free(descriptions[d]);
    }
}

void clearTimbreMatchMarks() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        // Only the one bit is cleared, as the other bits of this byte may carry other marks.
        list.notes[i].passMarks[kTimbreMatchMarkByte] &= static_cast<uint8_t>(~kTimbreMatchMark);
    }
}

// Works on the marks left by the last markNotesMatchingSelection, which therefore has to run
// before it.
void selectTimbreMatchedNotes() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if ((list.notes[i].passMarks[kTimbreMatchMarkByte] & kTimbreMatchMark) != 0) {
            (void)selectNote(i, nullptr, nullptr, false, false, false, false, false);
        }
    }
}

// Cuts each selected pitched note into 25 ms windows, finds the best stored description of the
// given type for each, and redistributes the note's level over the harmonics in the stored
// proportions. Windows without a match stay unchanged.
void applyStoredTimbre(uint16_t layerType, const TimbreStore* store) {
    const int32_t t = resolveTrack(-1);
    if (layerType == 0 || t < 0 || gCurrentSelection == nullptr || gCurrentSelection->noteCount == 0) {
        return;
    }
    // The notes change: an undo point first, so that the edit can be taken back.
    saveSelectionUndoPoint();
    const TrackDataLock lock;
    clearTimbreGroupMarks();
    const TimbreStore global = newGlobalTimbreStore();
    const TimbreStore& s = store != nullptr ? *store : global;
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < gCurrentSelection->noteCount; ++i) {
        const uint32_t index = gCurrentSelection->noteIndices[i];
        if (index >= list.count || !isPitchedBody(list.notes[index].body)) {
            continue;
        }
        NoteBody* body = list.notes[index].body;
        // Amplitudes are stored row after row with one column per frame, so row r of frame column
        // c lies at r * n + c.
        const int32_t n = body->frameCount();
        const int32_t window = windowFrames(kImposeWindowSeconds, framePeriodFor(body, t));
        for (int32_t start = body->firstFrame; start < body->endFrame; start += window) {
            TimbreDescription d;
            int32_t at = start;
            if (!describeNoteTimbre(&d, body, &at, window, -1.0, -1.0)) {
                continue;
            }
            int32_t best = -1;
            (void)matchTimbre(d, &best, layerType, nullptr, nullptr, nullptr, true, &s, -1, false, t);
            if (best < 0) {
                continue;
            }
            const TimbreDescription& stored = *s.descriptions[best];
            const float total = timbreLevelTotal(stored);
            // The total is the divisor below, so an empty description has to be skipped.
            if (total == 0.0f) {
                continue;
            }
            const int32_t harmonics = std::min<int32_t>(body->harmonicCount, stored.harmonicCount);
            // The last window may reach past the note and is cut at its end.
            const int32_t end = std::min(start + window, body->endFrame);
            for (int32_t f = start; f < end; ++f) {
                const int32_t column = f - body->firstFrame;
                for (int32_t row = 0; row < kImposedRows; ++row) {
                    // The row's level has to be summed over all harmonics before the first write,
                    // because the writes below overwrite the same column.
                    double rowLevel = 0.0;
                    for (int32_t h = 0; h < body->harmonicCount; ++h) {
                        if (body->harmonics[h] != nullptr && row < body->layerCounts[h]) {
                            rowLevel += body->harmonics[h]->amplitudes[static_cast<int64_t>(row) * n + column];
                        }
                    }
                    for (int32_t k = 0; k < harmonics; ++k) {
                        HarmonicArrays* arrays = body->harmonics[k];
                        if (arrays == nullptr || row >= body->layerCounts[k]) {
                            continue;
                        }
                        // For a row level of 1000 and a stored level of 30 out of 120 the value is
                        // 250.5, stored as 250. The added 0.5 turns the cast into rounding, and
                        // the clamp keeps the result within 16 bits.
                        const double value = rowLevel * stored.level[k] / total + 0.5;
                        arrays->amplitudes[static_cast<int64_t>(row) * n + column] =
                            static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
                        if (arrays->phasePairs != nullptr) {
                            arrays->phasePairs[static_cast<int64_t>(row) * n + column] = 0;
                        }
                    }
                }
            }
        }
        // Runs after the last window, so the type is judged on the finished amplitudes.
        classifyTimbre(body, -1, t, nullptr);
    }
}

// A pitch or level of 0 matches any value, while the layer type has to be equal in every case.
int32_t countTimbreGroups(int32_t layerType, int32_t pitch, int32_t level) {
    int32_t count = 0;
    for (uint32_t g = 0; g < gTimbreGroupCount && g < kMaxTimbreGroups; ++g) {
        const TimbreGroup* group = gTimbreGroups[g];
        if (group->layerType == layerType && (pitch == 0 || group->pitch == pitch) &&
            (level == 0 || group->qualityLevel == level)) {
            ++count;
        }
    }
    return count;
}

// Notes that are out of range, without a body or without an instrument all map to -1, so two such
// notes compare as equal.
bool sameTimbreType(int32_t noteA, int32_t noteB) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    auto typeOf = [&list](int32_t note) -> int32_t {
        if (note < 0 || static_cast<uint32_t>(note) >= list.count || list.notes[note].body == nullptr) {
            return -1;
        }
        const uint16_t type = list.notes[note].body->layerTypeSlots[0].type;
        return type == 0 || type == kNoLayerType ? -1 : type;
    };
    return typeOf(noteA) == typeOf(noteB);
}

// Forgets the undo steps and the current instrument but frees no groups or descriptions. With the
// flag lowered, undoTraining does nothing until the next mark is pushed.
void resetTimbreTraining() {
    gTrainingMarks.clear();
    gTrainingMarks.shrink_to_fit();
    gTrainingMarksAllocated = false;
    gCurrentInstrument = kNoLayerType;
    gTimbreTrainingPersistence = kTimbreTrainingBuild;
}
