// The seams of instrument sounds: the sound plan of a note rebuild (sources
// gathered, layers allocated, freed), loading a sound's palette when it is
// applied, and the hooks the document and editing areas call.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "document/document_file.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "editing/editing_hooks.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_engine.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "editing/note_effects.h"

namespace {

// The sounds of one rebuild.
struct SoundPlan {
    // Only the first count entries are filled. They are released through freeSoundSources, not by
    // the struct's own destruction.
    SoundSource sources[kMaxSoundSources];
    int32_t count = 0;
    int32_t mode = 0;
    // One flag for the whole plan, taken from its first source; soundPlanForPass uses it to pick
    // the rendering pass.
    bool fromOwnList = true;
    // Borrowed from the rebuild and read again in soundPlanLayout, so the body must stay alive at
    // least until then.
    const NoteBody* body = nullptr;
    // Both count arrays are zero until soundPlanLayout has run, so the layout step must come
    // before the pass that reads ownCounts.
    uint8_t counts[kMaxHarmonics] = {};
    uint8_t ownCounts[kMaxHarmonics] = {};
};

int32_t soundMode(int32_t rebuildMode) {
    switch (rebuildMode) {
        case kRebuildFull:
            return kSoundModeOrdinary;
        case kRebuildNoSynthesis:
            return kSoundModeDrawing;
        case kRebuildRender:
            return kSoundModeRender;
        // Any rebuild mode not named above is treated as a transfer, including one added later.
        default:
            return kSoundModeTransfer;
    }
}

int32_t collectSoundPlan(const NoteBody* body, const NoteRecord* note, int32_t track, int32_t mode,
                         void** out) {
    *out = nullptr;
    // With an empty catalogue no sources are gathered and the rebuild goes on without a plan; *out
    // is already nullptr.
    if (body == nullptr || note == nullptr || gCatalogueCount == 0) {
        return 0;
    }
    auto* plan = new (std::nothrow) SoundPlan;
    if (plan == nullptr) {
        return 0;
    }
    plan->mode = soundMode(mode);
    plan->body = body;
    plan->count = gatherSoundSources(body, *note, plan->sources, track, nullptr, plan->mode);
    // An empty plan is deleted here and *out stays nullptr, so a return of 0 leaves the caller
    // nothing to release. With any other count the caller owns the plan and must pass it to
    // releaseSoundPlan.
    if (plan->count == 0) {
        delete plan;
        return 0;
    }
    plan->fromOwnList = plan->sources[0].instanceCopied == 0;
    *out = plan;
    return plan->count;
}

void soundPlanLayout(void* opaque, uint8_t* harmonicCount, uint8_t* layerCounts) {
    auto* plan = static_cast<SoundPlan*>(opaque);
    const int32_t highest = allocateSourceLayers(plan->body, plan->sources, plan->count, plan->counts,
                                                 plan->ownCounts, plan->mode);
    *harmonicCount = static_cast<uint8_t>(highest);
    // Copies the full array, so the caller's layerCounts needs room for kMaxHarmonics entries
    // whatever harmonicCount says.
    std::memcpy(layerCounts, plan->counts, kMaxHarmonics);
}

void releaseSoundPlan(void* opaque) {
    auto* plan = static_cast<SoundPlan*>(opaque);
    // The sources have to be freed while the plan still exists, since the array and its count live
    // inside it.
    freeSoundSources(plan->sources, &plan->count);
    delete plan;
}

bool soundPlanAllowsResynthesis(const NoteBody* body, void* opaque) {
    const auto* plan = static_cast<const SoundPlan*>(opaque);
    return keepsOwnSound(plan->sources, plan->count, body);
}

void renderSoundsHook(NoteBody* body, const NoteRecord& note, int32_t track,
                      const SoundSource* sources, int32_t count, uint8_t* ownCounts,
                      const float* formantBefore, bool amplitudeOnly, int32_t mode, int32_t first,
                      int32_t end, int32_t step) {
    // Adapts the hook's arguments: the note contributes only its start, the copy from before the
    // effects comes from the body, and the rebuild mode is translated to a sound mode.
    renderInstrumentSounds(body, note.start, sources, count, ownCounts, formantBefore,
                           amplitudeOnly, body->preEffectCopy, soundMode(mode), first, end, step,
                           track);
}

void ensureSoundLoadedHook(const EffectInstance* instance) {
    if (instance != nullptr) {
        ensureSoundLoaded(*instance);
    }
}

void loadUsedSoundsHook() { loadUsedSounds(); }
void loadSoundPalettesHook() { loadSoundPalettes(); }

uint64_t contentDigestHook(int32_t slot) { return soundContentId(slot); }

}  // namespace

// Which pass of the rebuild renders the plan's sounds: the own list's when
// they came from it, else the regions'.
bool soundPlanForPass(void* opaque, bool region, const SoundSource** sources, int32_t* count,
                      uint8_t** ownCounts) {
    auto* plan = static_cast<SoundPlan*>(opaque);
    // The plan is used when exactly one of fromOwnList and region is true, so of the two passes
    // just one renders it. On false the outputs are untouched; on true they point into the plan
    // and are valid only until it is released.
    if (plan == nullptr || plan->count == 0 || plan->fromOwnList == region) {
        return false;
    }
    *sources = plan->sources;
    *count = plan->count;
    *ownCounts = plan->ownCounts;
    return true;
}

bool ensureSoundLoaded(const EffectInstance& instance) {
    if (instance.key.type == kEffectTypeCombo) {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        for (int32_t m = 0; entry != nullptr && m < entry->memberCount; ++m) {
            const uint16_t type = entry->members[m].key.type;
            // Nested combos are followed as well, since a sound may sit several levels down.
            if (type != kEffectTypeSound && type != kEffectTypeCombo) {
                continue;
            }
            EffectInstance member;
            instantiateComboMember(&member, instance, *entry, m, -1.0f, false, -1);
            // The member's result is ignored and a combo returns false even when its sounds were
            // loaded, so false does not mean failure here.
            ensureSoundLoaded(member);
            freeEffectInstance(&member);
        }
        return false;
    }
    if (instance.key.type != kEffectTypeSound) {
        return false;
    }
    const float amount =
        instance.parameters != nullptr && instance.parameterCount > 0 ? instance.parameters[0].value : 0.0f;
    // A sound at amount 0 is inaudible and not worth loading, unless an envelope on that parameter
    // may raise it over time.
    if (amount == 0.0f && effectEnvelope(instance, 0) == nullptr) {
        return false;
    }
    const CatalogueEntry* entry = nullptr;
    for (int32_t i = 0; i < gCatalogueCount && entry == nullptr; ++i) {
        const CatalogueEntry& e = gCatalogue[i];
        if (e.key.type == kEffectTypeSound && e.key.id == instance.key.id &&
            e.key.soundIdHigh == instance.key.soundIdHigh) {
            entry = &e;
        }
    }
    if (entry == nullptr) {
        return false;
    }
    const auto zelId = static_cast<int32_t>(entry->paletteId);
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    // The id must name a palette row itself; an id found as a cut of another row is refused.
    if (row < 0 || cut >= 0) {
        return false;
    }
    const uint64_t id = soundIdOfKey(instance.key);
    // Gives the slot of the cut whose cutValue is this sound, or -2 when the row has no such cut,
    // which is distinct from a cut present without a loaded slot. It captures row by reference, so
    // a later call follows the row looked up again after loading.
    const auto cutSlot = [&]() {
        for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
            if (gZelList[row].cuts[c].cutValue == id) {
                return gZelList[row].cuts[c].slot;
            }
        }
        return -2;
    };
    int32_t slot = cutSlot();
    if (slot >= 0) {
        return true;
    }
    // The palette is already loaded and still has no cut for this sound, so loading it again would
    // not help.
    if (slot == -2 && gZelList[row].slot >= 0) {
        return false;
    }
    {
        // Held to the end of this block, covering the load, the new lookup and the preparation of
        // the cuts.
        PaletteLoadLock hold;
        if (trackOfZelId(zelId, true) < 0) {
            return false;
        }
        // Loading can change the list, so the row found earlier may no longer be right and is
        // looked up afresh before it is indexed.
        findZelById(zelId, &row, &cut);
        if (row < 0) {
            return false;
        }
        // Prepares every cut of the palette, not just the requested one, so other sounds from it
        // are then found by the early return above.
        for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
            prepareSoundTrack(gZelList[row].cuts[c].slot);
        }
        slot = cutSlot();
    }
    return slot >= 0;
}

void installInstrumentSoundHooks() {
    // The four plan hooks belong together: the opaque pointer the first hands out is a SoundPlan,
    // which the other three cast back. Replacing only one of them would break that agreement.
    gNoteEffectHooks.collectHarmonicEffects = collectSoundPlan;
    gNoteEffectHooks.harmonicLayoutForEffects = soundPlanLayout;
    gNoteEffectHooks.releaseHarmonicEffects = releaseSoundPlan;
    gNoteEffectHooks.harmonicEffectsAllowResynthesis = soundPlanAllowsResynthesis;
    gEditingHooks.renderInstrumentSounds = renderSoundsHook;
    gEditingHooks.ensureSoundLoaded = ensureSoundLoadedHook;
    gZelEditingHooks.loadSoundPalettes = loadSoundPalettesHook;
    gZelEditingHooks.loadPalettesUsedByDocument = loadUsedSoundsHook;
    gDocumentFileHooks.trackContentDigest = contentDigestHook;
}
