// Copy, Paste and Delete on the listed handles, and envelopes that follow the
// level of chosen layers. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/note_clipboard.h"
#include "editing/note_effects.h"
#include "editing/selection_ranges.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"

// Copies, pastes and deletes the envelopes of the listed handles, and builds envelopes from the
// level of layers dropped on the hot handle. A command resolves a handle to its effect and then to
// the parameter its reference names. Changes run between the begin and end of a note or range
// edit, which have to be of the same kind, and renders are invalidated along the way. Edits to a
// combo member are followed by a combo refresh. One copied note can serve as a source too, rebuilt
// with its effects and read frame by frame.
EffectParameter gEnvelopeClipboard{0.0f, nullptr};

namespace {

// An itemCount with this value means the envelope follows no layers; it must not be read as a
// length.
constexpr uint16_t kNoLayerList = 0xFFFF;

// Takes the result of a failed resolve as well, so callers can chain the two calls and test one
// pointer.
EffectParameter* parameterOf(EffectInstance* e, const CurrentEffectRef* ref) {
    if (e == nullptr || ref == nullptr || ref->parameter >= e->parameterCount || e->parameters == nullptr) {
        return nullptr;
    }
    return &e->parameters[ref->parameter];
}

bool namesMember(const EffectHandle& h) { return h.reference != nullptr && h.reference->member.type != 0xFFFD; }

void refreshCombo(const EffectHandle& h) {
    if (namesMember(h) && gEffectHandleUiHooks.refreshComboEffect != nullptr) {
        (void)gEffectHandleUiHooks.refreshComboEffect(h.reference->effect);
    }
}

// An edit of the selection with its undo point: its notes, or its range.
bool beginHandleEdit() {
    // Cleared before the edit begins, so that a value left by an earlier command does not apply to
    // this one.
    gCutAtRangeEdges = false;
    return selectionHoldsNotes() ? beginNoteEdit(0, false, false, true, nullptr) : beginRangeEdit(true, false);
}

// The caller passes the kind it read before the edit began. Asking the selection again here could
// end the wrong kind of edit if the command had changed it.
void endHandleEdit(bool notes) {
    if (notes) {
        endNoteEdit(false, nullptr, false);
    } else {
        endRangeEdit(true);
    }
}

// What a frame of a copied note gives an envelope of an effect type.
enum class NoteCurve { Pitch, Level, Panning };

// Types not named here, vibrato among them, read the note's pitch.
NoteCurve curveForType(uint16_t type) {
    switch (type) {
        case kEffectTypeLevel: return NoteCurve::Level;
        case kEffectTypeStereoPanning:
        case kEffectTypeStereoPass: return NoteCurve::Panning;
        default: return NoteCurve::Pitch;
    }
}

// Whether a pitch curve is read against the note's mean pitch (else against
// its lowest pitch).
bool pitchAgainstMean(uint16_t type, int32_t parameter) {
    switch (type) {
        case kEffectTypeSlidePitch:
        case kEffectTypeLevel:
        case kEffectTypeStereoPanning:
        case kEffectTypeShiftFormant:
        case kEffectTypeShiftPitch:
        case kEffectTypeWarpTime:
        case kEffectTypeShiftTime:
        case kEffectTypeStereoPass:
        case kEffectTypeOvertoneLevel:
        case kEffectTypeFundamentalLevel: return true;
        case kEffectTypeChord: return parameter == 0;
        case kEffectTypeHarmony: return parameter == 1 || effectParameterLimit(type, 0) == 4.0f;
        default: return false;
    }
}

// Gives 69 for 440 Hz and 81 for 880 Hz. Callers pass frequencies above zero, since the logarithm
// has no finite value at zero.
float midiPitch(float hz) { return 12.0f * std::log10(hz * 32.0f / 440.0f) / std::log10(2.0f) + 9.0f; }

// The first harmonic's frequency at frame i (0 without one).
float firstHarmonicHz(const NoteBody& body, int32_t i) {
    if (body.harmonicCount == 0 || body.harmonics[0] == nullptr || body.harmonics[0]->frequencies == nullptr) {
        return 0.0f;
    }
    // A single-value body holds one frequency that stands for all its frames, so index 0 is read
    // whatever the frame.
    return body.harmonics[0]->frequencies[body.isSingleValue() ? 0 : i];
}

// The value a frame of the sounding body gives the envelope.
float frameValue(const NoteBody& body, int32_t i, NoteCurve curve, float reference, float factor, bool pitched) {
    const int32_t n = body.frameCount();
    if (curve == NoteCurve::Pitch) {
        const float hz = firstHarmonicHz(body, i);
        // A frame without a frequency gives 0, which places it on the reference pitch.
        return pitched && hz > 0.0f ? (midiPitch(hz) - reference) * factor : 0.0f;
    }
    double amplitude = 0.0;
    double panned = 0.0;
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        const HarmonicArrays* arrays = body.harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
            // Amplitudes are stored one layer after another with n frames in each. With 100
            // frames, frame 5 of layer 2 is at 205.
            const double a = arrays->amplitudes[static_cast<size_t>(k) * n + i];
            amplitude += a;
            if (arrays->pannings != nullptr) {
                // Pannings are weighted by amplitude, so loud parts decide the position.
                // Amplitudes 3 and 1 at pannings 1 and -1 give (3 - 1) / 4, or 0.5.
                panned += a * arrays->pannings[static_cast<size_t>(k) * n + i];
            }
        }
    }
    if (curve == NoteCurve::Level) {
        // Decibels against a full scale of 32767: a summed amplitude of 3276.7 gives -20. Silence
        // has no logarithm and gets the fixed floor of -193.
        return amplitude > 0.0 ? static_cast<float>(20.0 * std::log10(amplitude / 32767.0)) * factor : -193.0f;
    }
    return amplitude > 0.0 ? static_cast<float>(panned / amplitude) * factor : 0.0f;
}

// The envelope of a parameter made from the one copied note: a point per
// frame of its sounding body, its pitch, level or panning by the effect type.
bool envelopeFromCopiedNote(const NoteRecord& copied, uint16_t type, int32_t parameter, EffectParameter* p,
                            int32_t track) {
    NoteBody* analysed = copied.body;
    if (analysed == nullptr || analysed->frameCount() <= 0) {
        return false;
    }
    const int32_t n = analysed->frameCount();
    // Room for the points is reserved before the costly rebuild, so a failed allocation ends the
    // work early.
    if (!reserveParameterEnvelope(p, static_cast<uint32_t>(n))) {
        return false;
    }
    // The rebuild receives a copy of the record, which keeps its changes to the record out of the
    // clipboard.
    NoteRecord note = copied;
    // The effects must span the copied note before the rebuild, because their stored times may
    // come from elsewhere.
    for (uint16_t e = 0; e < analysed->effectCount; ++e) {
        analysed->effects[e].start = copied.start;
        analysed->effects[e].end = copied.end;
    }
    NoteBody* sounding = nullptr;
    if (!rebuildNoteAfterEdit(analysed, &sounding, &note, track, kRebuildNoSynthesis, false, nullptr, 0.0f, 0, -1.0f,
                              -1.0f) ||
        sounding == nullptr) {
        deleteNoteBody(sounding);
        return false;
    }
    const NoteCurve curve = curveForType(type);
    const bool shiftPitch = type == kEffectTypeVibrato || type == kEffectTypeShiftPitch;
    float factor = 1.0f;
    if (curve == NoteCurve::Pitch && !shiftPitch) {
        const float limit = effectParameterLimit(kEffectTypeShiftPitch, 0);
        // Other pitch-driven types have another range than a pitch shift, so the curve is scaled
        // by the ratio of the limits. With limits of 6 and 12 the factor is 0.5, and a rise of 2
        // semitones becomes 1.
        factor = limit != 0.0f ? effectParameterLimit(type, parameter) / limit : 0.0f;
    }
    const bool pitched = !sounding->isSingleValue();
    float reference = 0.0f;
    if (curve == NoteCurve::Pitch && pitched) {
        if (pitchAgainstMean(type, parameter)) {
            reference = sounding->meanPitch(1, -1, -1, false, track);
        } else {
            float lowest = 0.0f;
            // The lowest sounding frequency becomes the zero line, so pitched frames give values
            // of zero or more before scaling. Frames without a frequency are skipped, as they
            // would pull the minimum to zero.
            for (int32_t i = 0; i < n; ++i) {
                const float hz = firstHarmonicHz(*sounding, i);
                if (hz > 0.0f && (lowest == 0.0f || hz < lowest)) {
                    lowest = hz;
                }
            }
            reference = lowest > 0.0f ? midiPitch(lowest) : 0.0f;
        }
    }
    // The body's own frame period is preferred, with the track's as a substitute when the body has
    // none.
    const float period = sounding->framePeriod > 0.0f ? sounding->framePeriod
                                                       : static_cast<float>(gTracks[track].framePeriod);
    ParameterEnvelope* envelope = p->envelope;
    double time = 0.0;
    // Each point sits at the start of its frame, counted from the first frame: with a period of
    // 0.01 the times run 0, 0.01, 0.02. The sum is kept in double so that rounding does not build
    // up over long notes.
    for (int32_t i = 0; i < n; ++i) {
        envelope->points[i].time = static_cast<float>(time);
        envelope->points[i].value = frameValue(*sounding, i, curve, reference, factor, pitched);
        time += sounding->frameDurations != nullptr ? sounding->frameDurations[i] : period;
    }
    // The count is set after the points are filled, so the envelope does not announce points that
    // have no values yet.
    envelope->pointCount = static_cast<uint32_t>(n);
    deleteNoteBody(sounding);
    return true;
}

}  // namespace

bool copyHandleEnvelope() {
    // With several handles listed there is no single envelope to copy, so the command is declined.
    if (gEffectHandleCount != 1) {
        return false;
    }
    TrackDataLock lock;
    // Resolving writes comboInstance into the handle, so a copy is used and the listed handle
    // stays unchanged.
    EffectHandle h = gEffectHandles[0];
    EffectParameter* p = parameterOf(resolveHandleEffect(&h, 2), h.reference);
    if (p == nullptr) {
        return false;
    }
    clearEnvelope(&gEnvelopeClipboard, false);
    if (!copyEffectParameters(p, &gEnvelopeClipboard, 1, false)) {
        // The clipboard was already emptied, so its kind is reset as well; a later paste then
        // finds nothing to take.
        gClipboardKind = 0;
        return false;
    }
    return true;
}

bool pasteHandleEnvelopes() {
    if (gEffectHandleCount == 0) {
        return false;
    }
    // A note clipboard would give each envelope the copied note's pitch,
    // level or panning; only a copied envelope is pasted here.
    const bool fromNote = gClipboardKind == 2 && gNoteClipboard.notes.count == 1;
    if (gClipboardKind != kRangeKindEnvelope && !fromNote) {
        // The command counts as taken although nothing is pasted, so the caller does not go on to
        // paste something else.
        return true;
    }
    const int32_t t = resolveTrack(-1);
    const bool notes = selectionHoldsNotes();
    if (t < 0 || !beginHandleEdit()) {
        return true;
    }
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        EffectHandle& h = gEffectHandles[i];
        // Regions may have moved since the handle was listed. The listed handle itself is updated,
        // so later commands start from the new index.
        refreshRegionHandleIndex(&h, true);
        EffectInstance* effect = resolveHandleEffect(&h, 2);
        EffectParameter* p = parameterOf(effect, h.reference);
        if (p == nullptr) {
            // Leaving the loop keeps the envelopes pasted so far, and the code after it still ends
            // the edit.
            break;
        }
        clearEnvelope(p, !namesMember(h));
        if (fromNote) {
            if (!envelopeFromCopiedNote(gNoteClipboard.notes.notes[0], effect->key.type, h.reference->parameter, p,
                                        t)) {
                break;
            }
        } else if (!copyEffectParameters(&gEnvelopeClipboard, p, 1, true)) {
            break;
        }
        // The pasted points are to stand on their own. Dropping the followed layers makes
        // buildEnvelopeFromLayerLevel refuse this envelope, which would otherwise replace the
        // points with a level curve.
        if (p->envelope != nullptr) {
            std::free(p->envelope->items);
            p->envelope->items = nullptr;
            p->envelope->itemCount = kNoLayerList;
        }
        refreshCombo(h);
        if (h.noteIndex >= 0 && static_cast<uint32_t>(h.noteIndex) < gTracks[t].noteLists[0].count) {
            NoteBody* body = gTracks[t].noteLists[0].notes[h.noteIndex].body;
            if (body != nullptr) {
                markNoteEffectsChanged(body);
            }
        }
    }
    // Runs after an early break too, since handles before it may have changed.
    markNotesForRerender(t);
    invalidateNoteRenders(-1, true);
    endHandleEdit(notes);
    return true;
}

// Works in two stages. If one or more listed envelopes have points, those are cleared and the
// effects stay; a second call finds no points and removes the effects themselves.
bool deleteHandleEffects() {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gMidiLearnActive != 0 || gEffectHandleCount == 0) {
        return false;
    }
    const bool notes = selectionHoldsNotes();
    if (!beginHandleEdit()) {
        // The command is reported as used even when the edit cannot begin, so the caller does not
        // delete something else.
        return true;
    }
    bool cleared = false;
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        EffectHandle h = gEffectHandles[i];
        EffectParameter* p = parameterOf(resolveHandleEffect(&h, 2), h.reference);
        if (p != nullptr && p->envelope != nullptr && p->envelope->pointCount > 0) {
            clearEnvelope(p, !namesMember(h));
            refreshCombo(h);
            cleared = true;
        }
    }
    if (!cleared) {
        TrackRecord& track = gTracks[t];
        for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
            EffectHandle& h = gEffectHandles[i];
            if (namesMember(h)) {
                CatalogueEntry* entry = nullptr;
                for (int32_t c = 0; c < gCatalogueCount; ++c) {
                    if (effectKeysEqual(gCatalogue[c].key, h.reference->effect)) {
                        entry = &gCatalogue[c];
                    }
                }
                ComboMember* member = entry != nullptr ? findEffectInList(entry, h.reference->member) : nullptr;
                if (member != nullptr && h.reference->parameter < member->descriptorCount) {
                    ParamDescriptor& d = member->descriptors[h.reference->parameter];
                    // A member is part of the combo's definition and is not removed. Its parameter
                    // goes back to the neutral position, and the refresh below follows.
                    d.position = d.neutralPosition;
                }
                refreshCombo(h);
                continue;
            }
            bool removed = false;
            if (h.noteIndex >= 0) {
                if (static_cast<uint32_t>(h.noteIndex) < track.noteLists[0].count) {
                    NoteBody* body = track.noteLists[0].notes[h.noteIndex].body;
                    if (body != nullptr && h.effectIndex < body->effectCount) {
                        // The bounds were checked just above, because the handle may be older than
                        // the body's present effect list.
                        removeEffectInstance(body->effects, nullptr, &body->effectCount,
                                             static_cast<int32_t>(h.effectIndex));
                        markNoteEffectsChanged(body);
                        removed = true;
                    }
                }
            } else if (h.groupId != 0) {
                AudioGroup* group = findAudioGroup(track, h.groupId);
                if (group != nullptr && h.effectIndex < group->effectCount) {
                    removeEffectInstance(group->effects, nullptr, &group->effectCount,
                                         static_cast<int32_t>(h.effectIndex));
                    removed = true;
                }
            } else if (h.effectIndex < track.effectRegionCount) {
                // The layer lists run parallel to the regions, so both arrays are passed and lose
                // the same entry.
                removeEffectInstance(track.effectRegions, static_cast<LayerIdList*>(track.effectRegionStore),
                                     &track.effectRegionCount, static_cast<int32_t>(h.effectIndex));
                removed = true;
            }
            // The later handles of the same owner follow the removal.
            for (uint32_t k = i + 1; removed && k < gEffectHandleCount; ++k) {
                EffectHandle& later = gEffectHandles[k];
                if (later.zelId == h.zelId && later.noteIndex == h.noteIndex && later.groupId == h.groupId &&
                    later.effectIndex > h.effectIndex) {
                    // With handles on effects 1 and 3 of one note, removing 1 moves the other
                    // effect to place 2, and its handle must say so before its turn comes.
                    --later.effectIndex;
                }
            }
        }
        // The effects behind the handles are gone or reset, so the hot handle and the list are
        // both emptied.
        gHotHandle.zelId = kNoHotHandle;
        (void)clearEffectHandles(false);
    }
    markNotesForRerender(t);
    invalidateNoteRenders(-1, true);
    if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
        gEffectHandleUiHooks.requestEffectPanelsRebuild();
    }
    endHandleEdit(notes);
    return true;
}

// Returns false when there is no parameter, no followed layer or no track. An effect too short for
// a point, or a failed allocation, returns true with the envelope left empty.
bool buildEnvelopeFromLayerLevel(EffectInstance* effect, int32_t p) {
    if (effect == nullptr || p < 0 || p >= effect->parameterCount || effect->parameters == nullptr) {
        return false;
    }
    EffectParameter& param = effect->parameters[p];
    ParameterEnvelope* envelope = param.envelope;
    if (envelope == nullptr || envelope->items == nullptr || envelope->itemCount == 0 ||
        envelope->itemCount == kNoLayerList) {
        return false;
    }
    envelope->pointCount = 0;
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const double period = gTracks[t].framePeriod > 0.0 ? gTracks[t].framePeriod : 0.01;
    // A region that runs to the end of the document carries a very large end time; the track's end
    // keeps the number of points sensible.
    const double end = std::min(static_cast<double>(effect->end), trackEndTime(t));
    const double length = end - effect->start;
    // Written as a negation so that a length that is not a number is turned away together with
    // zero and negative ones.
    if (!(length > 0.0)) {
        return true;
    }
    // A file holds fewer than kMaxEnvelopePoints: a longer effect gets its
    // points farther apart over its whole span.
    double step = period;
    // Rounded to whole points: 1 second at a period of 0.01 gives 100, while a span below half a
    // period gives none.
    double count = std::trunc(length / period + 0.5);
    const double most = static_cast<double>(kMaxEnvelopePoints - 1);
    if (count > most) {
        count = most;
        step = length / most;
    }
    const auto n = static_cast<uint32_t>(count);
    if (n == 0 || !reserveParameterEnvelope(&param, n)) {
        return true;
    }
    // Read again because reserving may have replaced the envelope.
    envelope = param.envelope;
    // The notes are measured with the envelope empty: what it is being built
    // from must not depend on the part of it built so far (the note order).
    std::vector<float> values(n, 0.0f);
    const float gain = effectParameterLimit(effect->key.type, p) * envelope->level * 0.1f;
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t k = 0; k < list.count; ++k) {
        const NoteRecord& note = list.notes[k];
        // Notes wholly before or after the effect add nothing; one that just touches an edge is
        // still examined.
        if (note.body == nullptr || note.effectiveEnd < effect->start || note.effectiveStart > effect->end) {
            continue;
        }
        const uint16_t layer = note.body->layerTypeSlots[0].type;
        bool followed = false;
        for (uint16_t i = 0; i < envelope->itemCount && !followed; ++i) {
            // The search stops at the first match, so a layer listed twice does not count twice.
            followed = envelope->items[i] == layer;
        }
        if (!followed) {
            continue;
        }
        EffectAmplitudeView view;
        const NoteBody* withEffects = noteAmplitudesWithEffects(note, 1, t, &view);
        // The reading with effects applied is preferred, with the note's own body when there is
        // none. The view is declared outside the call so that it outlives this reference.
        const NoteBody& body = withEffects != nullptr ? *withEffects : *note.body;
        double time = note.effectiveStart;
        int64_t filled = -1;
        const float bodyPeriod = body.framePeriod > 0.0f ? body.framePeriod : static_cast<float>(period);
        for (int32_t f = body.firstFrame; f < body.endFrame; ++f) {
            // The clock advances before the skips below, so frames ahead of the effect still move
            // the time along.
            const double frameTime = time;
            time += body.frameDurations != nullptr ? body.frameDurations[f - body.firstFrame] : bodyPeriod;
            if (frameTime < effect->start) {
                continue;
            }
            // The nearest point to the frame, held within the last one. A frame 0.034 seconds into
            // the effect at a step of 0.01 lands on point 3.
            const auto b = std::min<int64_t>(std::llround((frameTime - effect->start) / step), n - 1);
            // A point this note has already filled is passed over, so several frames falling on it
            // do not add the note's level repeatedly.
            if (b <= filled) {
                continue;
            }
            const float a = body.amplitudeAtFrame(f, -1, 0, 0, nullptr);
            // The exponent is twice the decimal logarithm of 2, so a drop of 10 dB halves the
            // value. An amplitude of 3276.7, 20 dB below full scale, gives a quarter of the gain.
            const float w = a > 0.0f ? std::pow(a / 32767.0f, 0.6020599913f) * gain : 0.0f;
            // Fills the gap when frames lie farther apart than points: after point 3, a frame on
            // point 6 writes 4, 5 and 6. The note's first frame fills just its own point, leaving
            // earlier ones to other notes.
            for (int64_t i = filled < 0 ? b : filled + 1; i <= b; ++i) {
                values[i] += w;
            }
            filled = b;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Point times count from the start of the effect, not from the start of the track.
        envelope->points[i] = EnvelopePoint{static_cast<float>(static_cast<double>(i) * step), values[i]};
    }
    envelope->pointCount = n;
    return true;
}

bool followLayerLevel(uint16_t layerId) {
    if (gHotHandle.zelId == kNoHotHandle || layerId == 0) {
        return false;
    }
    // The owner is selected first because the edit begun below covers the current selection.
    if (!selectHandleOwner(&gHotHandle, nullptr, false)) {
        return true;
    }
    gCutAtRangeEdges = false;
    const bool noteHandle = gHotHandle.noteIndex >= 0;
    // The kind of edit follows the handle's owner, and the same flag picks the matching end below.
    const bool begun = noteHandle ? beginNoteEdit(0, false, false, true, nullptr) : beginRangeEdit(true, false);
    if (!begun) {
        return true;
    }
    (void)addEffectHandle(gHotHandle, true, true);
    EffectInstance* e = resolveHandleEffect(&gHotHandle, 2);
    EffectParameter* p = parameterOf(e, gHotHandle.reference);
    const int32_t t = resolveTrack(-1);
    if (e == nullptr) {
        // The handle no longer leads to an effect, so it is emptied. The edit already begun is
        // still ended further down.
        gHotHandle.zelId = kNoHotHandle;
    } else if (p != nullptr && reserveParameterEnvelope(p, 0)) {
        ParameterEnvelope* envelope = p->envelope;
        // Without Ctrl the new layer replaces the old ones. An envelope that followed none must
        // start from 0 in any case, since its marker value would otherwise be taken as the length
        // to extend.
        if (!editor_input::ctrlDown() || envelope->itemCount == kNoLayerList) {
            std::free(envelope->items);
            envelope->items = nullptr;
            envelope->itemCount = 0;
        }
        auto* grown = static_cast<uint16_t*>(
            std::realloc(envelope->items, sizeof(uint16_t) * (static_cast<size_t>(envelope->itemCount) + 1)));
        if (grown == nullptr) {
            // A failed realloc leaves the old block allocated, so it is freed here and the
            // envelope ends up following nothing.
            std::free(envelope->items);
            envelope->items = nullptr;
            envelope->itemCount = 0;
        } else {
            envelope->items = grown;
            // The new layer has to be in the list before the rebuild, which reads the list to
            // decide which notes count.
            envelope->items[envelope->itemCount++] = layerId;
            (void)buildEnvelopeFromLayerLevel(e, gHotHandle.reference->parameter);
        }
        refreshCombo(gHotHandle);
    }
    if (noteHandle) {
        // The index is checked again before use, as the track's notes are reached afresh here
        // after the edit's work.
        if (t >= 0 && static_cast<uint32_t>(gHotHandle.noteIndex) < gTracks[t].noteLists[0].count) {
            NoteBody* body = gTracks[t].noteLists[0].notes[gHotHandle.noteIndex].body;
            if (body != nullptr) {
                markNoteEffectsChanged(body);
            }
        }
        endNoteEdit(false, nullptr, false);
    } else {
        endRangeEdit(true);
        if (t >= 0) {
            markNotesForRerender(t);
            invalidateNoteRenders(-1, true);
        }
    }
    return true;
}
