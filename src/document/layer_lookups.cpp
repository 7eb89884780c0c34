// Layer look-ups with the layer type table as the fallback for every
// property, the gain and loudness factors of a layer level, random layer
// colours, stereo pan gains, layer selection (click, range, all, save and
// restore), the mute, solo and level resets, and the metronome record with
// its stored defaults.
// Owns gMetronomeDefaults, gMasterLayerDefaults, gLayerSelectionAnchor and
// gInputRecordingStartTime. Main thread; the factor tables are built once on
// first use and read by any thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "utils/utils.h"

using namespace zel_calls;

// Slot 0 takes the metronome record stored while no input recording runs, slot 1 the one stored
// during a recording. The effect list is kept in slot 0 for both cases, so slot 1 is stored with
// null effect pointers.
LayerEntry gMetronomeDefaults[2];
LayerEntry gMasterLayerDefaults;
std::atomic<double> gInputRecordingStartTime{0.0};
// A position in the layer list, not a layer id, from which a shift selection extends; -1 means no
// anchor yet. It is shared by all tracks, so it can lie beyond the last layer of the current one.
int16_t gLayerSelectionAnchor = -1;

namespace {

// Factor tables: -100 dB to +100 dB in quarter-dB steps.
constexpr int32_t kFactorSteps = 801;
constexpr float kLowestTableDb = -100.0f;
// A table index is (dB + 100) * 4, which puts 0 dB at entry 400 and +100 dB at entry 800, the last
// of the 801.
constexpr float kStepsPerDb = 4.0f;
// A level whose whole dB (level / 128, truncated) is this or lower is silent.
constexpr int32_t kSilentDb = -30;
// Levels are fixed-point decibels: 128 is 1 dB, 800 is 6.25 dB.
constexpr int32_t kLevelUnitsPerDb = 128;
// Neutral answers of the look-ups.
constexpr int32_t kDefaultLayerSize = 6;
// White, returned when there is no track or none of its layers is selected.
constexpr int32_t kNoSelectionColour = 0xFFFFFF;
// Random colours darker than this component sum are drawn again.
constexpr int32_t kDarkestColourSum = 256;
// These are the Windows virtual key codes for Shift and Control, as passed to isKeyDown.
constexpr int32_t kShiftKey = 0x10;
constexpr int32_t kControlKey = 0x11;

// Both arrays share one index scale, so factorOf can read either of them with the same arithmetic.
struct FactorTables {
    std::array<float, kFactorSteps> gain;
    std::array<float, kFactorSteps> loudness;
};

// The language runs the initialiser of a static local once even if several threads arrive
// together. The tables are const afterwards, so readers need no lock.
const FactorTables& factorTables() {
    static const FactorTables tables = [] {
        FactorTables built{};
        for (int32_t i = 0; i < kFactorSteps; ++i) {
            const double db = static_cast<double>(i) / kStepsPerDb + kLowestTableDb;
            // The amplitude rule: +20 dB gives 10, -20 dB gives 0.1.
            built.gain[static_cast<size_t>(i)] = static_cast<float>(std::pow(10.0, db / 20.0));
            // Perceived loudness doubles every 10 dB: +10 dB gives 2, -20 dB gives 0.25.
            built.loudness[static_cast<size_t>(i)] = static_cast<float>(std::pow(2.0, db / 10.0));
        }
        return built;
    }();
    return tables;
}

// Turns a level into a table entry. Level 800 is 6.25 dB, so the index is 106.25 * 4 = 425. Level
// 0 skips the table and gives exactly 1.
float factorOf(int32_t level, const std::array<float, kFactorSteps>& table) {
    if (level == 0) {
        return 1.0f;
    }
    // Integer division truncates towards zero, so -3839 counts as -29 dB and still reads the
    // table, while -3840 is -30 dB and gives 0.
    if (level / kLevelUnitsPerDb <= kSilentDb) {
        return 0.0f;
    }
    const float db = std::clamp(static_cast<float>(level) / kLevelUnitsPerDb, -100.0f, 100.0f);
    // Rounds to the nearest quarter dB, halves away from zero: level 16 is 0.125 dB, index 400.5,
    // and reads entry 401.
    const auto index = static_cast<int32_t>(std::lround((db - kLowestTableDb) * kStepsPerDb));
    return table[static_cast<size_t>(std::clamp(index, 0, kFactorSteps - 1))];
}

// An id of kNoLayerType falls back to type entry 0 instead of failing the range check in
// typeEntry.
uint16_t normalised(uint16_t id) { return id == kNoLayerType ? 0 : id; }

// The layer type entry a fallback may use, nullptr when the slot has no name.
const LayerTypeEntry* typeEntry(uint16_t id) {
    const uint16_t type = normalised(id);
    // The range test has to come first, because an id from a layer can be larger than the type
    // table and must not index it.
    if (type >= kMaxLayerTypes || gLayerTypes[type].name[0] == 0) {
        return nullptr;
    }
    return &gLayerTypes[type];
}

// Caps the stored count at kMaxLayersPerTrack. The layer loops and position checks here use this
// value rather than layerCount itself.
int32_t layerCountOf(const TrackRecord& track) {
    return std::min<int32_t>(track.layerCount, kMaxLayersPerTrack);
}

// Calls fn(LayerEntry&) for every layer of a track (the current one for -1),
// not the metronome; returns the track's slot, -1 (and calls nothing)
// without one.
template <typename Fn>
int32_t forEachLayerOf(int32_t track, Fn fn) {
    const int32_t t = resolveTrack(track);
    if (t >= 0) {
        TrackRecord& record = gTracks[t];
        for (int32_t i = 0; i < layerCountOf(record); ++i) {
            fn(record.layers[i]);
        }
    }
    return t;
}

// Track 0 is a valid recording track, so only a negative value means that no recording runs.
bool recordingUnderWay() { return gInputRecordingTrack >= 0; }

// After a selection change: inputs follow the layers, panels rebuild.
void refreshAfterLayerSelection(int32_t inputBinding, bool showInput) {
    callBindInputsToLayers();
    callResetLayerInputControllers(255);
    if (showInput) {
        callShowLayerInputRow(inputBinding);
    }
    callRequestInstrumentsPanelRebuild();
    callRequestEffectPanelsRebuild();
    callMarkDocumentModified(false, -1);
}

// Compacts the selection in place: kept never overtakes i, so no unread entry is overwritten. With
// notes 4, 7, 9 selected and 7 in the group, 4 and 9 remain and noteCount becomes 2.
void removeNotesFromSelection(const TrackRecord& track, const AudioGroup& group) {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t note = selection->noteIndices[i];
        bool member = false;
        for (uint32_t m = 0; m < group.memberCount && !member; ++m) {
            // A member with the nested bit set does not stand for a note index, so it must not be
            // compared with one.
            member = (group.members[m] & kAudioGroupNestedBit) == 0 && group.members[m] == note;
        }
        if (!member) {
            selection->noteIndices[kept++] = note;
        } else if (note < track.noteLists[0].count) {
            // The selected flag on the note mirrors the index list, so both are changed together.
            // The bounds test above keeps an index past the end of the list from being written
            // through.
            track.noteLists[0].notes[note].flags &= ~kNoteFlagSelected;
        }
    }
    selection->noteCount = kept;
}

// Boxed audio groups that hold a note of a layer the layer selection leaves
// out lose their box, and their notes leave the selection.
void releaseGroupsOutsideLayerSelection(int32_t t) {
    TrackRecord& track = gTracks[t];
    for (AudioGroup* group = track.audioGroups; group != nullptr; group = group->next) {
        if ((group->flags & kAudioGroupFlagBoxed) == 0) {
            continue;
        }
        bool excluded = false;
        // One note on an excluded layer is enough to release the whole group, so the scan stops at
        // the first one found.
        for (uint32_t m = 0; m < group->memberCount && !excluded; ++m) {
            const uint32_t member = group->members[m];
            if ((member & kAudioGroupNestedBit) == 0 && member < track.noteLists[0].count) {
                excluded = isLayerExcludedBySelection(noteLayerId(track.noteLists[0].notes[member]), t);
            }
        }
        if (excluded) {
            group->flags &= static_cast<uint16_t>(~kAudioGroupFlagBoxed);
            removeNotesFromSelection(track, *group);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

int32_t layerColour(uint16_t id) {
    // The layer's own colour wins over the colour of its type. With neither a layer nor a named
    // type the answer is 0, which is black.
    if (const LayerEntry* layer = layerSlotById(id, -1)) {
        return layer->colour;
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->colour : 0;
}

// Returns a pointer into the track record or the type table, not a copy, so it is good only while
// that record stays in place. When nothing matches the result is an empty string, never null.
const char16_t* layerName(uint16_t id, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t >= 0) {
        TrackRecord& record = gTracks[t];
        if (id == kMetronomeLayerId) {
            return record.metronomeLayer.name;
        }
        for (int32_t i = 0; i < layerCountOf(record); ++i) {
            if (record.layers[i].id == id) {
                return record.layers[i].name;
            }
        }
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->name : u"";
}

int32_t layerFlags(uint16_t id, int32_t track) {
    // The current track is loaded once here, so the same slot serves the check and the look-up
    // even if it changes meanwhile. Without a valid track the flags of the type answer.
    const int32_t t = validTrack(track == -1 ? gCurrentTrack.load() : track);
    if (t >= 0) {
        if (const LayerEntry* layer = layerSlotById(id, t)) {
            return layer->flags;
        }
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->flags : 0;
}

int32_t layerSize(uint16_t id) {
    if (const LayerEntry* layer = layerSlotById(id, -1)) {
        return layer->size;
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->size : kDefaultLayerSize;
}

int32_t layerVisuals(uint16_t id) {
    if (const LayerEntry* layer = layerSlotById(id, -1)) {
        return layer->options;
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->options : 0;
}

int32_t layerTypeColourAt(int32_t position, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || position < 0 || position >= layerCountOf(gTracks[t])) {
        return 0;
    }
    // This reads the colour of the layer's type even where the layer has its own colour, unlike
    // layerColour.
    const LayerTypeEntry* type = typeEntry(gTracks[t].layers[position].id);
    return type != nullptr ? type->colour : 0;
}

const char16_t* layerNameAt(int32_t position, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || position < 0 || position >= layerCountOf(gTracks[t])) {
        return u"";
    }
    const TrackRecord& record = gTracks[t];
    const uint16_t id = record.layers[position].id;
    // The first layer carrying the id supplies the name. If positions 1 and 4 share an id, asking
    // for 4 returns the name of the layer at 1.
    for (int32_t i = 0; i <= position; ++i) {
        if (record.layers[i].id == id) {
            return record.layers[i].name;
        }
    }
    const LayerTypeEntry* type = typeEntry(id);
    return type != nullptr ? type->name : u"";
}

// Selection has no fallback to the type table: an id without a layer counts as not selected.
bool isLayerSelected(uint16_t id, int32_t track) {
    const LayerEntry* layer = layerSlotById(id, track);
    return layer != nullptr && (layer->flags & kLayerFlagSelected) != 0;
}

int32_t selectedLayerCount(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    int32_t count = 0;
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        count += (record.layers[i].flags & kLayerFlagSelected) != 0 ? 1 : 0;
    }
    // The metronome counts as a selected layer only while an input recording runs.
    // firstSelectedLayer applies the same rule, so the two agree.
    if ((record.metronomeLayer.flags & kLayerFlagSelected) != 0 && recordingUnderWay()) {
        ++count;
    }
    return count;
}

// The track's own layers take precedence over the metronome. The result points into gTracks and is
// not owned by the caller; it is null when nothing is selected.
LayerEntry* firstSelectedLayer(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return nullptr;
    }
    TrackRecord& record = gTracks[t];
    const int32_t index = firstSelectedLayerIndex(t);
    if (index >= 0) {
        return &record.layers[index];
    }
    if ((record.metronomeLayer.flags & kLayerFlagSelected) != 0 && recordingUnderWay()) {
        return &record.metronomeLayer;
    }
    return nullptr;
}

// Averages each colour channel separately, with red in the low byte. Layers of 0x0000FF and
// 0x00FF00 give 255 / 2 = 127 in red and green, so 0x007F7F. The metronome is not included.
int32_t selectedLayersColour(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return kNoSelectionColour;
    }
    const TrackRecord& record = gTracks[t];
    int64_t red = 0;
    int64_t green = 0;
    int64_t blue = 0;
    int64_t count = 0;
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if ((record.layers[i].flags & kLayerFlagSelected) == 0) {
            continue;
        }
        const int32_t colour = record.layers[i].colour;
        red += colour & 0xFF;
        green += (colour >> 8) & 0xFF;
        blue += (colour >> 16) & 0xFF;
        ++count;
    }
    if (count == 0) {
        return kNoSelectionColour;
    }
    return static_cast<int32_t>((red / count) | ((green / count) << 8) | ((blue / count) << 16));
}

// ---------------------------------------------------------------------------
// Factors and colours
// ---------------------------------------------------------------------------

float layerGainFactor(int32_t level) { return factorOf(level, factorTables().gain); }

// Level 1280 is 10 dB and gives 2.0 here, while layerGainFactor gives about 3.16 for the same
// level.
float layerLoudnessFactor(int32_t level) { return factorOf(level, factorTables().loudness); }

int32_t randomLayerColour() {
    for (;;) {
        const auto component = [] {
            // Scales the random number to 0 to 255; adding 0.5 before the truncating cast rounds
            // to the nearest value.
            return static_cast<int32_t>(nextRandom() * 255.0 / kRandomMax + 0.5);
        };
        const int32_t red = component();
        const int32_t green = component();
        const int32_t blue = component();
        // Components 100, 80 and 60 add up to 240 and are drawn again; 100, 80 and 76 reach 256
        // and are accepted.
        if (red + green + blue >= kDarkestColourSum) {
            return red | (green << 8) | (blue << 16);
        }
    }
}

// Linear panning whose two gains add up to 2: pan 0 gives 1 and 1, 32767 gives right 2 and left 0,
// -32767 the reverse.
void stereoPanGains(float* left, float* right, int16_t pan, int32_t channels) {
    // For one channel only left is written; right keeps whatever value the caller gave it.
    if (channels == 1) {
        *left = 1.0f;
        return;
    }
    *right = static_cast<float>((static_cast<double>(pan) + 32767.0) * 2.0 / 65534.0);
    *left = 2.0f - *right;
}

// ---------------------------------------------------------------------------
// Mute, solo and levels
// ---------------------------------------------------------------------------

void clearLayerMuteAndSolo() {
    const int32_t t = resolveTrack(-1);
    if (t >= 0) {
        TrackRecord& record = gTracks[t];
        for (int32_t i = 0; i < layerCountOf(record); ++i) {
            // Both flags go together, and the metronome's flags are left alone.
            record.layers[i].flags &= ~(kLayerFlagOff | kLayerFlagSolo);
        }
    }
    callInvalidateNoteRenders(-1);
    callRequestInstrumentsPanelRebuild();
    callMarkDocumentModified(false, -1);
    updateAudibleLayerState();
}

// Level 0 is 0 dB, a factor of exactly 1. The metronome keeps its level, and the document is
// marked with the resolved slot, since track itself may be -1.
void resetLayerLevels(int32_t track) {
    const int32_t t = forEachLayerOf(track, [](LayerEntry& layer) { layer.level = 0; });
    if (t >= 0) {
        callMarkDocumentModified(false, t);
    }
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

void selectLayer(uint16_t id, bool extendRange, bool clickMode) {
    // The display thread reads the layers' flags under the data lock as it
    // draws the notes of the shown layers.
    TrackDataLock lock;
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    LayerEntry* layer = layerSlotById(id, t);
    const bool ctrl = uiHost().isKeyDown(kControlKey);
    const bool shift = uiHost().isKeyDown(kShiftKey);
    // In click mode either key keeps the other layers selected. Otherwise only Control does, so
    // Shift alone still clears them.
    const bool keepOthers = clickMode ? (ctrl || shift) : !ctrl;
    if (!keepOthers) {
        for (int32_t i = 0; i < layerCountOf(record); ++i) {
            record.layers[i].flags &= ~kLayerFlagSelected;
        }
        record.metronomeLayer.flags &= ~kLayerFlagSelected;
    }
    // The clearing above has already happened for an id without a layer; everything below needs a
    // real one.
    if (layer == nullptr) {
        return;
    }
    if (extendRange) {
        const uint16_t position = layerIndexById(id, t);
        if (position != kNoLayerType) {
            const auto p = static_cast<int16_t>(position);
            // A plain click moves the anchor, as does a selection with nothing left to extend
            // from. Click position 2, then Shift-click 5: the anchor stays at 2 and layers 2 to 5
            // are selected.
            if ((!ctrl && !shift) || gLayerSelectionAnchor < 0 ||
                firstSelectedLayerIndex(t) < 0) {
                gLayerSelectionAnchor = p;
            }
            if (shift) {
                const int32_t low = std::min<int32_t>(p, gLayerSelectionAnchor);
                const int32_t high = std::max<int32_t>(p, gLayerSelectionAnchor);
                // The second bound is needed because the anchor may have been set on a track with
                // more layers than this one.
                for (int32_t i = low; i <= high && i < layerCountOf(record); ++i) {
                    record.layers[i].flags |= kLayerFlagSelected;
                }
            }
        }
    }
    // Flags are only added here, so a Control click on a selected layer leaves it selected.
    layer->flags |= kLayerFlagSelected;
    // This reads the layers' selected flags, so it has to follow the last change to them.
    dropSelectionOutsideSelectedLayers();
    refreshAfterLayerSelection(layer->input, true);
}

void dropSelectionOutsideSelectedLayers() {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t >= 0 && selection != nullptr) {
        TrackRecord& record = gTracks[t];
        const NoteList& list = record.noteLists[0];
        // Each pass removes the notes of one unselected layer. Entries whose index lies past the
        // note list, or whose id matches no unselected layer, stay in the selection.
        for (int32_t i = 0; i < layerCountOf(record); ++i) {
            if ((record.layers[i].flags & kLayerFlagSelected) != 0) {
                continue;
            }
            const uint16_t id = record.layers[i].id;
            const bool hadNotes = selection->noteCount > 0;
            uint32_t kept = 0;
            for (uint32_t n = 0; n < selection->noteCount; ++n) {
                const uint32_t index = selection->noteIndices[n];
                if (index < list.count && noteLayerId(list.notes[index]) == id) {
                    list.notes[index].flags &= ~kNoteFlagSelected;
                    continue;
                }
                selection->noteIndices[kept++] = index;
            }
            selection->noteCount = kept;
            // The time range is reset only by the pass that removes the last note; a selection
            // that was already empty keeps its times.
            if (hadNotes && kept == 0) {
                selection->startTime = -1.0f;
                selection->endTime = -1.0f;
            }
        }
        releaseGroupsOutsideLayerSelection(t);
    }
    // Groups holding a note of a layer left out can no longer be picked.
    if (t >= 0) {
        deselectLockedAudioGroups(t);
    }
    callRequestEffectPanelsRebuild();
}

namespace {
// Every layer of a track (the metronome too) takes flag to where it had flag
// from, and loses from: the selection is saved to or restored from its copy.
template <typename Flag>
void moveLayerSelectionFlag(int32_t track, Flag from, Flag to) {
    // A layer with neither flag loses a stale target flag too, so afterwards the target marks
    // exactly the layers that had the source flag.
    const auto move = [from, to](LayerEntry& layer) {
        if ((layer.flags & from) != 0) {
            layer.flags = (layer.flags & ~from) | to;
        } else {
            layer.flags &= ~to;
        }
    };
    const int32_t t = forEachLayerOf(track, move);
    if (t < 0) {
        return;
    }
    // forEachLayerOf leaves out the metronome, so it is moved separately.
    move(gTracks[t].metronomeLayer);
    refreshAfterLayerSelection(0, false);
}
}  // namespace

// This moves the flag rather than copying it: no layer is selected after a save until something
// selects one or restoreLayerSelection runs.
void saveLayerSelection(int32_t track) {
    moveLayerSelectionFlag(track, kLayerFlagSelected, kLayerFlagSavedSelection);
}

// Replaces the current selection and uses up the saved one. A second restore without a save in
// between therefore deselects everything.
void restoreLayerSelection(int32_t track) {
    moveLayerSelectionFlag(track, kLayerFlagSavedSelection, kLayerFlagSelected);
}

void selectAllLayers(int32_t track) {
    // The metronome, the range anchor and the note selection are not touched.
    if (forEachLayerOf(track, [](LayerEntry& layer) { layer.flags |= kLayerFlagSelected; }) >= 0) {
        refreshAfterLayerSelection(0, false);
    }
}

// id is both input and output. It changes only when it names an unselected layer while another is
// selected, and then becomes the first selected layer's id. Ids without a layer are left as they
// are.
void keepSelectedLayerId(uint16_t* id, int32_t track) {
    const int32_t t = resolveTrack(track);
    // Without a track, first stays -1 and the early return keeps gTracks from being indexed with
    // -1.
    const int32_t first = t >= 0 ? firstSelectedLayerIndex(t) : -1;
    if (first < 0) {
        return;
    }
    const LayerEntry* layer = layerSlotById(*id, t);
    if (layer != nullptr && (layer->flags & kLayerFlagSelected) == 0) {
        *id = gTracks[t].layers[first].id;
    }
}

void setLayerMark(int32_t position) {
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && position >= 0 && position < layerCountOf(gTracks[t])) {
        gTracks[t].layers[position].flags |= kLayerFlagPanelMark;
    }
}

// ---------------------------------------------------------------------------
// The metronome record
// ---------------------------------------------------------------------------

void freeLayerEffectLists(LayerEntry* layer) {
    if (layer->effects != nullptr) {
        callFreeEffectInstanceList(&layer->effects, nullptr, &layer->effectCount,
                                   &layer->effectCapacity);
    }
    if (layer->inputEffects != nullptr) {
        callFreeEffectInstanceList(&layer->inputEffects, nullptr, &layer->inputEffectCount,
                                   &layer->inputEffectCapacity);
    }
    // Clearing pointers and counts lets the record be freed again or refilled without a list being
    // released twice.
    layer->effects = nullptr;
    layer->inputEffects = nullptr;
    layer->effectCount = 0;
    layer->inputEffectCount = 0;
    layer->effectCapacity = 0;
    layer->inputEffectCapacity = 0;
}

// Overwrites layer with defaults, but takes the effects from gMetronomeDefaults[0] whichever
// defaults are passed. The two arguments must be different records, since memcpy does not allow
// overlap.
void initMetronomeLayer(LayerEntry* layer, const LayerEntry* defaults) {
    // The old lists must go before the copy below overwrites the only pointers to them held in
    // this record.
    freeLayerEffectLists(layer);
    std::memcpy(static_cast<void*>(layer), defaults, sizeof(LayerEntry));
    layer->colour = 0xFFFFFF;
    wideCopy(layer->name, kNameLength, u"Metronome");
    layer->id = kMetronomeLayerId;
    // The raw copy brought along the defaults' list pointers. They are dropped so that two records
    // never own, and later free, the same list.
    layer->effects = nullptr;
    layer->inputEffects = nullptr;
    layer->effectCount = 0;
    layer->inputEffectCount = 0;
    layer->effectCapacity = 0;
    layer->inputEffectCapacity = 0;
    const LayerEntry& sound = gMetronomeDefaults[0];
    if (sound.effectCount > 0) {
        callCopyLayerEffects(sound.effects, sound.effectCount, &layer->effects,
                             &layer->effectCount, &layer->effectCapacity);
    }
}

void storeMetronomeDefaults() {
    const bool recording = gInputRecordingTrack >= 0;
    // During a recording the metronome comes from the track being recorded, which need not be the
    // current one.
    const int32_t t = recording ? validTrack(gInputRecordingTrack) : resolveTrack(-1);
    if (t < 0) {
        return;
    }
    LayerEntry& stored = gMetronomeDefaults[recording ? 1 : 0];
    const LayerEntry& metronome = gTracks[t].metronomeLayer;
    freeLayerEffectLists(&stored);
    std::memcpy(static_cast<void*>(&stored), &metronome, sizeof(LayerEntry));
    // These pointers still belong to the track's metronome after the raw copy. Keeping them would
    // make the next freeLayerEffectLists on this slot release the track's lists.
    stored.effects = nullptr;
    stored.inputEffects = nullptr;
    stored.effectCount = 0;
    stored.inputEffectCount = 0;
    stored.effectCapacity = 0;
    stored.inputEffectCapacity = 0;
    // The stored sound is replaced in both cases, so it never grows by a
    // recording's copy of itself.
    LayerEntry& sound = gMetronomeDefaults[0];
    // Outside a recording, stored is this same slot and its list is already gone. During one, this
    // frees the effects left from an earlier store.
    if (sound.effects != nullptr) {
        callFreeEffectInstanceList(&sound.effects, nullptr, &sound.effectCount,
                                   &sound.effectCapacity);
    }
    if (metronome.effectCount > 0) {
        callCopyLayerEffects(metronome.effects, metronome.effectCount, &sound.effects,
                             &sound.effectCount, &sound.effectCapacity);
    }
}

void resetLayerDefaults() {
    for (LayerEntry& stored : gMetronomeDefaults) {
        // Lists are released before the memset, which would otherwise wipe the pointers and leak
        // them. The zeroed records then have no effects.
        freeLayerEffectLists(&stored);
        std::memset(static_cast<void*>(&stored), 0, sizeof(LayerEntry));
    }
    freeLayerEffectLists(&gMasterLayerDefaults);
    std::memset(static_cast<void*>(&gMasterLayerDefaults), 0, sizeof(LayerEntry));
    gLayerSelectionAnchor = -1;
    gInputRecordingStartTime = 0.0;
}
