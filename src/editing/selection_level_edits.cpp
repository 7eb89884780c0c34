// Effect values and levels on the selection.
#include "editing/selection_level_edits.h"

#include <algorithm>
#include <cmath>

#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/effect_application.h"
#include "editing/effect_creation.h"
#include "editing/effect_types.h"
#include "utils/utils.h"

namespace {

// Upper bound for both the stored level and each scaled amplitude. It also keeps the cast to
// uint16_t in setNoteLevel within range.
constexpr float kMaxLevel = 32767.0f;

bool isPitched(const NoteBody* body) { return body != nullptr && !body->isSingleValue(); }

void markForRerender(NoteBody* body) {
    if (body != nullptr && body->voices != nullptr) {
        markBodyEdited(body);
    }
}

// The group an edit works on: the selection with notes, else the notes of
// its time range gathered into a temporary group (*temporaryKey, to be
// deleted), else nullptr. With allNotes the selection itself (the frame
// takes every note).
NoteGroupNode* editGroup(int32_t t, bool allNotes, int32_t* temporaryKey) {
    *temporaryKey = -1;
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return nullptr;
    }
    // With allNotes the group's own indices are not read by editNotes, so an empty selection is
    // accepted, but a selection object must still exist: a null gCurrentSelection ends the edit
    // even for all notes.
    if (selection->noteCount > 0 || allNotes) {
        return selection;
    }
    // An unset range (-1) and a range of no length are refused here, before a temporary group is
    // made, so *temporaryKey stays -1 and nothing has to be deleted.
    if (selection->endTime < 0.0f || selection->endTime <= selection->startTime) {
        return nullptr;
    }
    *temporaryKey = collectNotesInRange(static_cast<uint16_t>(t), selection->startTime, selection->endTime,
                                        false, false, 0, false, false, false);
    // The key is handed back even when the group is empty and nullptr is returned, so the caller
    // must decide about deletion by the key and not by the group pointer.
    NoteGroupNode* group = *temporaryKey >= 0 ? findNoteGroup(*temporaryKey) : nullptr;
    return group != nullptr && group->noteCount > 0 ? group : nullptr;
}

// Runs edit on each note of the group (every note with allNotes) inside one
// note frame; true when an edit reported a change.
template <typename Edit>
bool editNotes(bool allNotes, Edit edit) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    int32_t temporaryKey = -1;
    NoteGroupNode* group = editGroup(t, allNotes, &temporaryKey);
    bool changed = false;
    // endNoteEdit is called only if beginNoteEdit succeeded, so the two stay paired. A null group
    // skips the frame but still reaches the cleanup below.
    if (group != nullptr && beginNoteEdit(0, allNotes, false, true, group)) {
        NoteList& list = gTracks[t].noteLists[0];
        const uint32_t count = allNotes ? list.count : group->noteCount;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = allNotes ? i : group->noteIndices[i];
            // Group indices may point past the present note list; those are passed over instead of
            // being read out of bounds.
            if (n < list.count) {
                // The edit call stands left of ||, so it runs for each note. With the operands
                // swapped, the first change would short-circuit the rest and leave the later notes
                // unedited.
                changed = edit(list.notes[n]) || changed;
            }
        }
        endNoteEdit(false, group, group != gCurrentSelection);
    }
    // Deleted only after endNoteEdit, which still receives the group pointer. Testing the key also
    // covers a temporary group that turned out empty.
    if (temporaryKey >= 0) {
        deleteNoteGroup(temporaryKey);
    }
    return changed;
}

}  // namespace

bool setSelectionEffectValue(uint16_t type, float x, int32_t vibratoMode, bool allNotes) {
    int32_t parameter = 0;
    switch (type) {
        case kEffectTypeQuantizePitch:
        case kEffectTypePitchToScale:
        case kEffectTypeFlattenPitch:
        case kEffectTypeSlidePitch: parameter = 0; break;
        // Any mode other than kVibratoSecondParameter falls back to the first parameter; an
        // unknown mode is not refused.
        case kEffectTypeVibrato: parameter = vibratoMode == kVibratoSecondParameter ? 1 : 0; break;
        default: return false;
    }
    // Refused before editNotes, so a NaN or infinity opens no edit frame and makes no temporary
    // group.
    if (!std::isfinite(x)) {
        return false;
    }
    // Slots left at kUnsetParameterValue mark the parameters this call does not supply. Setting
    // the second Vibrato parameter to 3 gives {unset, 3, unset}.
    float values[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
    values[parameter] = x;
    return editNotes(allNotes, [&](NoteRecord& note) {
        if (!isPitched(note.body)) {
            return false;
        }
        const bool set = setNoteEffectValue(&note, EffectKey{type, 0, 0}, false, values, true, true,
                                            -1.0f, -1.0f);
        markForRerender(note.body);
        return set;
    });
}

bool setSelectionLevelEffect(float db, bool allNotes) {
    if (!std::isfinite(db)) {
        return false;
    }
    const float values[3] = {db, kUnsetParameterValue, kUnsetParameterValue};
    return editNotes(allNotes, [&](NoteRecord& note) {
        // Only a body is required here, so single-value bodies take the Level effect too, unlike
        // in setSelectionEffectValue, which filters with isPitched.
        if (note.body == nullptr) {
            return false;
        }
        const bool set = setNoteEffectValue(&note, EffectKey{kEffectTypeLevel, 0, 0}, false, values, true,
                                            true, -1.0f, -1.0f);
        markForRerender(note.body);
        return set;
    });
}

void setNoteLevel(uint32_t note, float level) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note >= gTracks[t].noteLists[0].count || !std::isfinite(level)) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    (void)copyNoteBodiesToScratch(&record);
    const float target = std::clamp(level, 0.0f, kMaxLevel);
    // The body is read after the scratch copy call, not before it. The test for a level above 0
    // guards the division below; a note at level 0 only gets its new number, and its amplitudes
    // stay as they are.
    if (NoteBody* body = record.body; body != nullptr && record.level > 0) {
        const double ratio = static_cast<double>(target) / static_cast<double>(record.level);
        const int32_t frames = std::max(body->frameCount(), 0);
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* harmonic = body->harmonics[h];
            if (harmonic == nullptr || harmonic->amplitudes == nullptr) {
                continue;
            }
            // Layers times frames is computed in 64 bits so that the product cannot overflow 32
            // bits. A frame count below 0 was already raised to 0, which gives an empty loop.
            const int64_t cells = static_cast<int64_t>(body->layerCounts[h]) * frames;
            for (int64_t i = 0; i < cells; ++i) {
                // Going from level 10000 to 5000 gives a ratio of 0.5, so an amplitude of 301
                // becomes 150.5 and rounds to 151. Going from 100 to 32767 would turn 200 into
                // 65534, which the next line caps at 32767.
                const double scaled = std::round(harmonic->amplitudes[i] * ratio);
                harmonic->amplitudes[i] = static_cast<uint16_t>(std::min<double>(scaled, kMaxLevel));
            }
        }
        markForRerender(body);
    }
    // The stored level drops the fraction, while the ratio above used the unrounded target: 5000.9
    // is stored as 5000.
    record.level = static_cast<int32_t>(target);
}

bool setSelectedNoteLevels(float level) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr || selection->noteCount == 0 || !std::isfinite(level)) {
        return false;
    }
    if (!beginNoteEdit(0, false, false, true, selection)) {
        return false;
    }
    const uint32_t count = selection->noteCount;
    if (count > 1) {
        beginProgress(u"Adjusting volume");
    }
    for (uint32_t i = 0; i < count; ++i) {
        setNoteLevel(selection->noteIndices[i], level);
        if (count > 1) {
            // Counts the note just finished, so four notes report 25, 50, 75 and 100. The 64-bit
            // factor keeps i * 100 from overflowing.
            setProgress(static_cast<int32_t>((int64_t{i} * 100 + 100) / count), nullptr);
        }
    }
    endNoteEdit(false, selection, false);
    return true;
}
