// Rendering effects into notes, the effects of voices and the tails of
// echoes.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/note_sort.h"
#include "document/track_store.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_engine.h"
#include "editing/effect_rendering.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

constexpr uint16_t kRenderingTextId = 10767;
// Body flags a rendered body no longer carries.
constexpr uint16_t kBodyFlagsDroppedByRendering = 0x0200 | kBodyFlagInstrument;
// Stands in for the end of the range when there is no usable time range, so that collecting notes
// from 0 up to here takes in the whole track.
constexpr float kWholeDocumentEnd = 999999.0f;
constexpr int32_t kEscapeKey = 0x1B;

// Per thread, so switching it on during a render leaves rebuilds on other threads unaffected.
thread_local bool tOwnEffectsOnly = false;

// Sets the own-effects switch for a scope.
class OwnEffectsOnly {
public:
    OwnEffectsOnly() { tOwnEffectsOnly = true; }
    // Sets the switch to false and does not bring back an earlier value, so keep one instance per
    // thread at a time: an inner scope would switch it off for the outer one too.
    ~OwnEffectsOnly() { tOwnEffectsOnly = false; }
    // Copying is barred because the copy's destructor would clear the switch while the first
    // object is still in scope.
    OwnEffectsOnly(const OwnEffectsOnly&) = delete;
    OwnEffectsOnly& operator=(const OwnEffectsOnly&) = delete;
};

float valueOf(const EffectInstance& instance, int32_t p) { return effectValue(instance, p); }

// The document whose note list holds the record, else the current one.
int32_t trackOfNote(const NoteRecord* note) {
    // Finds the owner by address: the record must lie inside a track's allocated note array. The
    // test runs to capacity rather than count, so a slot past the last used note still matches. A
    // record held elsewhere, such as a local copy, falls through to the current track.
    for (int32_t t = 0; t < gTrackCount; ++t) {
        const NoteList& list = gTracks[t].noteLists[0];
        if (list.notes != nullptr && note >= list.notes && note < list.notes + list.capacity) {
            return t;
        }
    }
    return resolveTrack(-1);
}

}  // namespace

// True only while an OwnEffectsOnly object lives on the calling thread.
bool ownEffectsOnly() { return tOwnEffectsOnly; }

// One unit is a quarter of a beat. With a bar of 2.0 and 4 beats, a beat is 0.5 and a unit 0.125,
// so 3 units give 0.375.
float delayUnitLength(float units, float barLength, int32_t track) {
    const int32_t t = resolveTrack(track);
    // A missing track or a zero numerator counts as 4, which keeps the beat count usable as a
    // divisor.
    const int32_t numerator = t >= 0 && gTracks[t].timeSigNumerator != 0 ? gTracks[t].timeSigNumerator : 4;
    const float beats = static_cast<float>(beatsPerBar(numerator));
    // Whole units only, and at least one: 2.7 becomes 2, 0.4 becomes 1, and NaN or infinity
    // becomes 1.
    const float whole = std::isfinite(units) ? std::max(std::floor(units), 1.0f) : 1.0f;
    return whole * (barLength / beats) * 0.25f;
}

// Gives the first parameter with its envelope applied at the note's start. For a delay that value
// is a number of units, so it is turned into a length; without a note the plain stored value comes
// back, even for a delay.
float effectValueAtNote(const NoteRecord* note, const EffectInstance& instance) {
    if (note == nullptr) {
        return valueOf(instance, 0);
    }
    const int32_t t = trackOfNote(note);
    float values[2] = {valueOf(instance, 0), valueOf(instance, 1)};
    evaluateEffectEnvelope(note->start, instance, values, kAllEffectParameters, true, 1.0f, t);
    if (instance.key.type != kEffectTypeDelay) {
        return values[0];
    }
    // The bar is looked up at the middle of the note's effective span, so a note that begins just
    // before a bar line takes the length of the bar holding its middle.
    const float middle = (note->effectiveStart + note->effectiveEnd) * 0.5f;
    return delayUnitLength(std::round(values[0]), barLengthAt(middle, t), t);
}

// Adds to a voice's body the one effect of the given type that the source effect implies for it.
// Returns false, with nothing added, for a null voice, a type not handled here, or a level or
// pitch shift asked of a source that has none to give.
bool deriveVoiceEffect(uint16_t type, NoteBody* voice, const EffectInstance& source,
                       float interval, uint8_t voiceIndex) {
    if (voice == nullptr) {
        return false;
    }
    const uint16_t from = source.key.type;
    float values[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
    switch (type) {
    case kEffectTypeLevel:
        if (from == kEffectTypeHarmony) {
            values[0] = valueOf(source, 1);
        } else if (from == kEffectTypeReverb || from == kEffectTypeDelay) {
            // Each further echo is 5 lower than the one before: voice 0 gets -5, voice 1 gets -10,
            // voice 2 gets -15.
            values[0] = static_cast<float>(voiceIndex + 1) * -5.0f;
        } else {
            return false;
        }
        break;
    case kEffectTypeShiftPitch:
        if (from == kEffectTypeHarmony) {
            // The harmony's parameter is an interval that must be converted, while a chord's
            // interval already arrives in semitones from the caller.
            values[0] = harmonyIntervalSemitones(valueOf(source, 0));
        } else if (from == kEffectTypeChord) {
            values[0] = interval;
        } else {
            return false;
        }
        values[1] = 0.0f;
        break;
    case kEffectTypeDelayedStart:
        // Takes over the source's second parameter and adds the voice's number counted from 1, so
        // the first voice is already delayed by one step.
        values[0] = valueOf(source, 1);
        values[1] = static_cast<float>(voiceIndex + 1);
        break;
    case kEffectTypeScaleSnap:
        values[0] = 100.0f;
        break;
    default:
        return false;
    }
    // The new effect spans the same start and end as its source. The array, count and capacity go
    // in by address because creation may grow the array.
    const int32_t index =
        createEffectInstance(EffectKey{type, 0, 0}, &voice->effects, nullptr, &voice->effectCount,
                             &voice->effectCapacity, values, -1.0f, source.start, source.end, false);
    if (index < 0) {
        return false;
    }
    // Only a pitch shift inherits movement over time, and only from the source's first parameter.
    // If the envelope can't be reserved the effect stays at its constant value and the result is
    // still true.
    const ParameterEnvelope* envelope = effectEnvelope(source, 0);
    if (type == kEffectTypeShiftPitch && envelope != nullptr && envelope->points != nullptr) {
        // Fetched by index only after creation, since the effects array may have moved.
        EffectInstance& made = voice->effects[index];
        if (made.parameterCount > 0 && reserveParameterEnvelope(&made.parameters[0], envelope->pointCount)) {
            ParameterEnvelope& out = *made.parameters[0].envelope;
            // Points are stored as offsets from this value, so it is read back from the created
            // effect rather than from the input.
            const float base = made.parameters[0].value;
            for (uint32_t k = 0; k < envelope->pointCount; ++k) {
                const EnvelopePoint point = envelope->points[k];
                // For a harmony, the point's offset is added to the interval before converting,
                // because equal interval steps need not be equal in semitones. If the base
                // converts to 4 and the shifted interval to 7, the stored offset is 3. For a chord
                // with interval 4 and a point of 0.5, the sum is 4.5 and the offset 0.5.
                const float semitones = from == kEffectTypeHarmony
                                            ? harmonyIntervalSemitones(point.value + valueOf(source, 0))
                                            : interval + point.value;
                out.points[out.pointCount++] = EnvelopePoint{point.time, semitones - base};
            }
        }
    }
    return true;
}

// Raises the two running tails to cover this effect and never lowers them, so the caller sets both
// to a start value and can call this for one effect after another. Types without a tail change
// nothing. The maximum switch matters only for combos, where it swaps the current settings for
// upper bounds.
void effectTailLength(const NoteBody* body, int32_t track, const EffectInstance& instance,
                      float* reverbTail, float* delayTail, float barLength, bool skipEnvelopes,
                      bool maximum) {
    switch (instance.key.type) {
    case kEffectTypeReverb: {
        // The second parameter is rounded to a whole number and multiplied by the first: 3.4 and
        // 0.5 give 3 * 0.5 = 1.5. A result that isn't finite is ignored, leaving the running tail
        // as it was.
        const float tail = std::round(valueOf(instance, 1)) * valueOf(instance, 0);
        if (std::isfinite(tail)) {
            *reverbTail = std::max(*reverbTail, tail);
        }
        return;
    }
    case kEffectTypeDelay: {
        // Length of one delay step times the whole number of repeats. With a step of 0.25 and a
        // second parameter of 3.9, the count is cut to 3 and the tail is 0.75.
        const float tail = delayUnitLength(std::round(valueOf(instance, 0)), barLength, track) *
                           std::trunc(valueOf(instance, 1));
        if (std::isfinite(tail)) {
            *delayTail = std::max(*delayTail, tail);
        }
        return;
    }
    case kEffectTypeCombo: {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        if (entry == nullptr || entry->members == nullptr) {
            return;
        }
        for (int32_t i = 0; i < entry->memberCount; ++i) {
            // Filtered by type first, so members that can't leave a tail are never instantiated.
            const uint16_t type = entry->members[i].key.type;
            if (type != kEffectTypeReverb && type != kEffectTypeDelay && type != kEffectTypeCombo) {
                continue;
            }
            // The upper bound needs no member instance: it comes from the reverb's parameter
            // limits and the track's longest bar. A nested combo could hold either kind, so it
            // raises both tails.
            if (maximum) {
                const int32_t t = resolveTrack(track);
                float longest = 0.0f;
                float previous = t >= 0 ? gTracks[t].firstBarStart : 0.0f;
                // Bars are stored by their ends, so each length is the difference from the
                // previous end, beginning at the first bar's start. A start of 0 with ends 2, 4
                // and 7 gives lengths 2, 2 and 3, and longest is 3. Without a track it stays 0.
                for (int32_t b = 0; t >= 0 && b < gTracks[t].barCount; ++b) {
                    longest = std::max(longest, gTracks[t].barEnds[b] - previous);
                    previous = gTracks[t].barEnds[b];
                }
                const float reverbMost = effectParameterLimit(kEffectTypeReverb, 0) *
                                         effectParameterLimit(kEffectTypeReverb, 1);
                if (type != kEffectTypeDelay) {
                    *reverbTail = std::max(*reverbTail, reverbMost);
                }
                if (type != kEffectTypeReverb) {
                    *delayTail = std::max(*delayTail, 2.0f * longest);
                }
                continue;
            }
            // A temporary instance built from the combo's settings, measured by recursion and then
            // freed here. The recursive call skips envelopes at deeper levels.
            EffectInstance member;
            instantiateComboMember(&member, instance, *entry, i, -1.0f, skipEnvelopes, track);
            effectTailLength(body, track, member, reverbTail, delayTail, barLength, true, maximum);
            freeEffectInstance(&member);
        }
        return;
    }
    default:
        return;
    }
}

// Covers both the region effects that reach the note and the ones on its body. The result is the
// longer of the reverb and delay tails, not their sum; a note without a body has none.
float noteEffectTail(const NoteRecord& note, int32_t track) {
    if (note.body == nullptr) {
        return 0.0f;
    }
    const float bar = barLengthAt((note.effectiveStart + note.effectiveEnd) * 0.5f, track);
    float reverb = 0.0f;
    float delay = 0.0f;
    EffectInstance* gathered = nullptr;
    const int32_t count = collectRegionEffectsForNote(note.body, note, track, &gathered, false, true);
    for (int32_t k = 0; k < count; ++k) {
        effectTailLength(note.body, track, gathered[k], &reverb, &delay, bar, false, false);
    }
    std::free(gathered);
    for (uint16_t k = 0; k < note.body->effectCount && note.body->effects != nullptr; ++k) {
        effectTailLength(note.body, track, note.body->effects[k], &reverb, &delay, bar, false, false);
    }
    return std::max(reverb, delay);
}

// Run on a body whose sound already contains its effects, so they aren't applied a second time.
// Time warps stay in the list.
void dropRenderedEffects(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    // Walks backwards so that closing the gap only moves entries already visited.
    for (int32_t k = body->effectCount - 1; k >= 0 && body->effects != nullptr; --k) {
        EffectInstance& instance = body->effects[k];
        if (effectIsNotTimeWarp(instance.key)) {
            // Removed directly: a dropped random effect restores nothing here.
            freeEffectInstance(&instance);
            std::memmove(static_cast<void*>(&body->effects[k]), &body->effects[k + 1],
                         sizeof(EffectInstance) * static_cast<size_t>(body->effectCount - k - 1));
            --body->effectCount;
            continue;
        }
        // For a kept time warp the current values become the saved ones, so the two no longer
        // differ after rendering.
        for (int32_t p = 0; p < instance.parameterCount && instance.savedParameters != nullptr; ++p) {
            instance.savedParameters[p].value = instance.parameters[p].value;
        }
    }
    std::free(body->frameDurations);
    body->frameDurations = nullptr;
}

// Replaces each chosen note's body with its rendered sound and turns its harmony, chord, reverb
// and delay voices into separate notes. Main thread only. Uses the selected notes, or else
// collects those in the selected time range or the whole track into a temporary group.
void renderEffectsIntoNotes() {
    assert(isMainThread());
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    NoteGroupNode* selection = gCurrentSelection;
    int32_t groupKey = -1;
    NoteGroupNode* group = nullptr;
    if (selection == nullptr || selection->noteCount == 0 || hasTimeRangeOnly()) {
        float start = selection != nullptr ? selection->startTime : -1.0f;
        float end = selection != nullptr ? selection->endTime : -1.0f;
        // An empty or reversed range, or the -1 that stands for no selection, widens to the whole
        // track.
        if (end < 0.0f || end <= start) {
            start = 0.0f;
            end = kWholeDocumentEnd;
        }
        groupKey = collectNotesInRange(static_cast<uint16_t>(t), start, end, false, false, 0, false,
                                       false, false);
        group = groupKey >= 0 ? findNoteGroup(groupKey) : nullptr;
        if (group == nullptr) {
            return;
        }
    }
    gCutAtRangeEdges = false;
    if (beginNoteEdit(kRenderingTextId, false, false, true, group)) {
        const NoteGroupNode* notes = group != nullptr ? group : gCurrentSelection;
        // Indices, not records: duplicating a note may move the list.
        std::vector<uint32_t> indices;
        if (notes != nullptr) {
            indices.assign(notes->noteIndices, notes->noteIndices + notes->noteCount);
        }
        static constexpr uint16_t kVoiceTypes[4] = {kEffectTypeHarmony, kEffectTypeChord,
                                                    kEffectTypeReverb, kEffectTypeDelay};
        uint32_t lowest = UINT32_MAX;
        for (size_t k = 0; k < indices.size(); ++k) {
            const uint32_t index = indices[k];
            NoteList& list = gTracks[t].noteLists[0];
            // Skips an index that no longer points at a note in use.
            if (index >= list.count) {
                continue;
            }
            NoteRecord* note = &list.notes[index];
            NoteBody* analysed = note->body;
            if (analysed == nullptr || !noteHasLastingChanges(analysed, *note, t)) {
                continue;
            }
            // Holds for this note's own rebuild and for all its voice rebuilds, and ends with the
            // loop pass, including on continue or break.
            OwnEffectsOnly ownOnly;
            NoteBody* sounding = nullptr;
            if (!rebuildNoteAfterEdit(analysed, &sounding, note, t, kRebuildFull, false, nullptr,
                                      0.0f, 0, -1.0f, -1.0f) ||
                sounding == nullptr) {
                deleteNoteBody(sounding);
                continue;
            }
            // The note's own voice-adding effects, each voice a new note.
            VoiceEffectSlot slots[kMaxVoiceEffects];
            int32_t slotCount = 0;
            for (uint16_t e = 0; e < analysed->effectCount && slotCount < kMaxVoiceEffects; ++e) {
                collectVoiceEffects(analysed, note, analysed->effects[e], kVoiceTypes, slots,
                                    &slotCount, false, false, t);
            }
            for (int32_t s = 0; s < slotCount; ++s) {
                for (uint16_t v = 0; v < slots[s].voiceCount; ++v) {
                    // Fetched again for every voice, because the previous duplication may have
                    // moved the list.
                    note = &gTracks[t].noteLists[0].notes[index];
                    NoteBody* voice = nullptr;
                    // Each voice is rebuilt from the note's original body, which therefore has to
                    // stay in place until all voices are done.
                    if (!rebuildNoteAfterEdit(analysed, &voice, note, t, kRebuildFull, false,
                                              slots[s].instance, slots[s].voiceValues[v],
                                              static_cast<uint8_t>(v), -1.0f, -1.0f) ||
                        voice == nullptr) {
                        deleteNoteBody(voice);
                        continue;
                    }
                    NoteRecord* copy = duplicateNote(static_cast<int32_t>(index), t, true, false);
                    if (copy == nullptr) {
                        clearNoteBody(voice);
                        deleteNoteBody(voice);
                        continue;
                    }
                    // The rebuilt voice carries its time offset in renderFactor. All six times
                    // move by it, so the copy keeps its length; the field is zeroed below once the
                    // offset is in the note's times.
                    const float shift = std::isfinite(voice->renderFactor) ? voice->renderFactor : 0.0f;
                    copy->start += shift;
                    copy->end += shift;
                    copy->effectiveStart += shift;
                    copy->effectiveEnd += shift;
                    copy->sortedStart += shift;
                    copy->sortedEnd += shift;
                    dropRenderedEffects(voice);
                    voice->flags = static_cast<uint16_t>(voice->flags & ~kBodyFlagsDroppedByRendering);
                    voice->renderFactor = 0.0f;
                    copy->body = voice;
                    copy->updatePitchFields(0, t);
                }
            }
            freeCollectedNoteEffects(slots, &slotCount);
            lowest = std::min(lowest, index);
            // Only now may the original body go, as no voice needs it any more. The record is
            // looked up again because duplicating may have moved it.
            note = &gTracks[t].noteLists[0].notes[index];
            dropRenderedEffects(sounding);
            clearNoteBody(note->body);
            deleteNoteBody(note->body);
            sounding->flags = static_cast<uint16_t>(sounding->flags & ~kBodyFlagsDroppedByRendering);
            sounding->renderFactor = 0.0f;
            note->body = sounding;
            // Whole percent: with 3 notes the steps are 33, 66 and 100. Skipped notes don't reach
            // this line or the key check below.
            setProgress(static_cast<int32_t>(100 * (k + 1) / indices.size()), nullptr);
            // Escape stops between notes. The notes finished so far stay rendered, and the sort
            // and the end of the edit still run.
            if (uiHost().isKeyDown(kEscapeKey)) {
                break;
            }
        }
        // Sorting waits until the loop is over, since reordering earlier would make the remaining
        // indices point at other notes. It begins at the lowest changed index, and is skipped when
        // nothing was rendered.
        if (lowest != UINT32_MAX) {
            sortTrackNotes(t, static_cast<int32_t>(lowest), false);
            extendBarsToTime(-1.0f, static_cast<uint16_t>(t));
        }
        endNoteEdit(false, group, false);
    }
    // The temporary group is deleted only after endNoteEdit, which still receives it. A selection
    // made by the user leaves groupKey at -1 and is kept.
    if (groupKey >= 0) {
        deleteNoteGroup(groupKey);
    }
    if (gDocumentPanelHooks.requestEffectPanelsRebuild != nullptr) {
        gDocumentPanelHooks.requestEffectPanelsRebuild();
    }
    editingRefreshHarmonicEditor();
    editingInvalidateNoteRenders(-1, false);
}
