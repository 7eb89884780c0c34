// Editing hooks: the calls through gEditingHooks with their defaults, and the
// effect engine handed to the document area at start-up.
#include <cstdlib>

#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/note_rebuild.h"
#include "document/track_store.h"
#include "editing/document_slots.h"
#include "editing/editing_hooks.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "editing/effect_creation.h"
#include "editing/effect_rendering.h"
#include "editing/effect_retiming.h"
#include "editing/harmonic_snapshots.h"
#include "editing/instrument_sounds.h"
#include "editing/note_effects.h"
#include "editing/note_pitch.h"
#include "editing/random_effects.h"
#include "editing/selection_ranges.h"
#include "editing/track_audio.h"
#include "editing/scale_hooks.h"

// Connects the effect engine with its surroundings in both directions. installEditingHooks places
// the local adapters in the document area's hook tables, so a note rebuild or an effect copy
// started there reaches the engine; the adapters screen out null arguments where needed and fix
// the options the document does not choose. In the other direction, the editing functions forward
// to gEditingHooks and fall back to a neutral result, or to doing nothing, while a hook is not
// set. Editing code can therefore call them without testing the hooks itself.
EditingHooks gEditingHooks;

namespace {

// The note rebuild's effect step: the gathered region and group effects, or
// the body's own list, over frames [first, end), realigning the phases when
// the pitch moved.
void applyNoteEffectsHook(NoteBody* body, const NoteRecord* note, int32_t track, bool region,
                          int32_t first, int32_t end, int32_t mode, void* plan) {
    // A rebuild without a body or note is skipped quietly, since the hook has no result through
    // which to report it.
    if (body == nullptr || note == nullptr) {
        return;
    }
    if (region && ownEffectsOnly()) {
        return;   // rendering into notes: region and group effects keep acting
    }
    NoteEffectPass pass;
    pass.rephase = true;
    pass.renderMode = mode;
    pass.firstFrame = first;
    pass.endFrame = end;
    // The note's sounds play in the pass of the list they came from.
    if (soundPlanForPass(plan, region, &pass.sources, &pass.sourceCount, &pass.ownCounts)) {
        // Set only when the plan supplies sounds for this pass; otherwise keepFormant and the
        // source fields keep the defaults of NoteEffectPass.
        pass.keepFormant = true;
    }
    if (!region) {
        // A rendering's own copy follows the note's random effects.
        if (mode == kRebuildRender && body != note->body) {
            applyRandomStateToList(body, *note);
        }
        applyNoteEffectList(body, *note, track, body->effects, body->effectCount, pass);
        return;
    }
    EffectInstance* gathered = nullptr;
    // The collector hands over an array that this call must release after the pass. gathered
    // starts as null, so the std::free below is harmless when nothing was allocated.
    const int32_t count = collectRegionEffectsForNote(body, *note, track, &gathered, false, true);
    applyNoteEffectList(body, *note, track, gathered, count, pass);
    std::free(gathered);
}

// The frame-warping effects of the note's regions and groups (region) or of
// the body's own list over the body's frame durations.
void applyStructuralEffectsHook(NoteBody* body, const NoteRecord* note, int32_t track, bool region,
                                bool keepCopy) {
    if (body == nullptr || note == nullptr) {
        return;
    }
    // The body's own list is handled before ownEffectsOnly is asked, so that mode suppresses only
    // the region and group effects and the note's own frame warping still runs.
    if (!region) {
        applyFrameWarpEffects(body, *note, body->effects, body->effectCount, keepCopy, track);
        return;
    }
    if (ownEffectsOnly()) {
        return;
    }
    EffectInstance* gathered = nullptr;
    // The closing flags are true, false here and false, true in applyNoteEffectsHook. They keep
    // the gathering for the frame-warping step distinct from that for the ordinary effect pass, so
    // do not align the two calls.
    const int32_t count = collectRegionEffectsForNote(body, *note, track, &gathered, true, false);
    applyFrameWarpEffects(body, *note, gathered, count, keepCopy, track);
    std::free(gathered);
}

void addVoiceEffectHook(NoteBody* body, uint16_t type, const EffectInstance* voiceEffect,
                        float value, uint8_t voiceIndex) {
    // Without a voice effect there is nothing to derive from, and the body stays as it is.
    if (voiceEffect != nullptr) {
        deriveVoiceEffect(type, body, *voiceEffect, value, voiceIndex);
    }
}

float effectValueAtNoteHook(const EffectInstance* effect, const NoteRecord* note) {
    // A missing effect reads as 0, so the caller needs no separate test.
    return effect != nullptr ? effectValueAtNote(note, *effect) : 0.0f;
}

bool noteHasActivePitchEffectHook(const NoteRecord* note, int32_t track) {
    // The null test must stay on the left, because the call dereferences note twice.
    return note != nullptr && hasActivePitchCurveEffect(note->body, *note, false, track);
}

// The hook's signature carries the store as void**, so the compiler cannot check it. A caller that
// passes a store must give the address of a pointer to LayerIdList, or the cast reads the wrong
// type.
void freeEffectListHook(EffectInstance** list, void** store, uint16_t* count, uint16_t* capacity) {
    // The store of a region list is its parallel array of layer lists.
    freeEffectInstanceList(list, reinterpret_cast<LayerIdList**>(store), count, capacity);
}

bool copyNoteEffectsHook(const NoteBody* source, NoteBody* target, float from, float to) {
    // The mode is fixed to kAddEffectsReplace; the document side chooses only the span from and
    // to.
    return copyNoteEffects(source, target, kAddEffectsReplace, false, from, to);
}

bool copyLayerEffectsHook(const EffectInstance* source, uint16_t count,
                          EffectInstance** destination, uint16_t* destinationCount,
                          uint16_t* destinationCapacity) {
    // A layer's list has no parallel store of layer lists, hence the nullptr. Unlike
    // copyNoteEffectsHook, this one offers no span to its caller and passes -1 for both ends.
    return addEffectInstances(source, count, destination, nullptr, destinationCount,
                              destinationCapacity, kAddEffectsReplace, false, -1.0f, -1.0f);
}

bool effectListContainsTypeHook(const EffectInstance* list, uint16_t count, uint16_t type) {
    return effectListContainsType(list, count, type);
}

}  // namespace

// Affects only the calls going out through gEditingHooks. The adapters placed in the document
// area's tables by installEditingHooks stay connected.
void resetEditingHooks() { gEditingHooks = EditingHooks{}; }

void installEditingHooks() {
    gNoteEffectHooks.applyNoteEffects = applyNoteEffectsHook;
    gNoteEffectHooks.noteHasActivePitchEffect = noteHasActivePitchEffectHook;
    gNoteEffectHooks.applyStructuralEffects = applyStructuralEffectsHook;
    gNoteEffectHooks.addVoiceEffect = addVoiceEffectHook;
    gNoteEffectHooks.effectValueAtNote = effectValueAtNoteHook;
    // Assigned without an adapter because the signature of retimeNote already matches the hook, so
    // changing its parameters also means changing the document's hook type.
    gDocumentEditHooks.retimeNote = retimeNote;
    gDocumentEditingHooks.freeEffectInstanceList = freeEffectListHook;
    gDocumentEditingHooks.copyNoteEffects = copyNoteEffectsHook;
    gDocumentEditingHooks.copyLayerEffects = copyLayerEffectsHook;
    gDocumentEditingHooks.effectListContainsType = effectListContainsTypeHook;
    // The remaining topics fill in their own hooks. A new topic with hooks needs its installer
    // called here as well, or its hooks stay at their defaults.
    installSelectionRangeHooks();
    installTrackAudioHooks();
    installHarmonicSnapshotHooks();
    installNotePitchHooks();
    installDocumentSlotHooks();
    installScaleHooks();
    installTransferToolHooks();
    installHarmonicTransferHooks();
    installInstrumentSoundHooks();
}

// Without a hook the notice is dropped, but the edit frames still refuse the edit, as their return
// value does not depend on it.
void editingShowSelectLayerFirst(const char16_t* action) {
    if (gEditingHooks.showSelectLayerFirst) {
        gEditingHooks.showSelectLayerFirst(action);
    }
}

bool editingStopsAtLoopEnd() {
    return gEditingHooks.stopsAtLoopEnd ? gEditingHooks.stopsAtLoopEnd() : false;
}

int32_t editingMidiLearnState() {
    return gEditingHooks.midiLearnState ? gEditingHooks.midiLearnState() : 0;
}

bool editingInputRecording() {
    // An installed hook replaces the track test entirely; the two are not combined. In the
    // fallback, track 0 counts as recording and -1 does not.
    return gEditingHooks.inputRecording ? gEditingHooks.inputRecording()
                                        : gInputRecordingTrack.load() >= 0;
}

int32_t editingViewEditMode() {
    return gEditingHooks.viewEditMode ? gEditingHooks.viewEditMode() : 0;
}

// The edit frames pass -1 as bodyId to drop all drawings rather than those of one body.
void editingInvalidateNoteRenders(int32_t bodyId, bool deferred) {
    if (gEditingHooks.invalidateNoteRenders) {
        gEditingHooks.invalidateNoteRenders(bodyId, deferred);
    }
}

// endNoteEdit calls this with lock true after unlockTrackData, so a hook that takes the track-data
// lock does not nest inside the edit's own.
void editingRefreshSelectedNoteRenders(bool lock, const NoteGroupNode* group) {
    if (gEditingHooks.refreshSelectedNoteRenders) {
        gEditingHooks.refreshSelectedNoteRenders(lock, group);
    }
}

void editingRestoreCursor() {
    if (gEditingHooks.restoreCursor) {
        gEditingHooks.restoreCursor();
    }
}

void editingRefreshHarmonicEditor() {
    if (gEditingHooks.refreshHarmonicEditor) {
        gEditingHooks.refreshHarmonicEditor();
    }
}

bool isEffectPreviewActive() {
    return gEditingHooks.isEffectPreviewActive != nullptr && gEditingHooks.isEffectPreviewActive();
}

int32_t effectHandleDragState() {
    // Without a hook the state is 0, the same value callers get from the other state queries here.
    return gEditingHooks.effectHandleDragState != nullptr ? gEditingHooks.effectHandleDragState() : 0;
}
