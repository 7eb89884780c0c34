// Instrument notes: notes whose body only carries their level (flag 0x800,
// one placeholder layer at 4000) and whose sound comes from their sound
// effects; made for keys, clicks and dropped samples. Also the built-in
// sounds of layers played from an input.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/frame_edits.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "utils/utils.h"

namespace {

// Inside the allowed pitch range of the documents (24..97 at start, wider
// once a Zel is activated or the tool mode changes), one semitone in.
float clampPitch(float p) {
    // With the starting range 24..97 the result stays within 25..96. The upper bound is raised to
    // the lower one when the range is too narrow, because std::clamp needs its bounds in order.
    const float low = std::round(gDocLowPitch) + 1.0f;
    const float high = std::round(gDocHighPitch) - 1.0f;
    return std::clamp(p, low, std::max(low, high));
}

// Folds the letters A to Z alone; accented and other characters compare exactly as stored.
char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Pitch counts in semitones with 69 at 440 Hz: (69 - 9) / 12 is 5, and 13.75 x 2^5 is 440.
float noteFrequencyOfPitch(float p) { return 13.75f * std::exp2((p - 9.0f) / 12.0f); }

// The high part of the sound id is compared on its own as well, so two sounds that differ just
// there count as different. A null list holds nothing, whatever its count says.
bool listHasKey(const EffectInstance* list, int32_t count, EffectKey key) {
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        if (sameEffectKey(list[i].key, key) && list[i].key.soundIdHigh == key.soundIdHigh) {
            return true;
        }
    }
    return false;
}

// Calls fn on each instance of the first list that the second lacks, then
// on each of the second.
template <typename Fn>
void forEachListed(const EffectInstance* first, int32_t firstCount, const EffectInstance* second,
                   int32_t secondCount, Fn fn) {
    // A key in both lists is visited once, with the second list's instance, so that list overrides
    // the first. When fn returns false only the current loop ends: a stop in the first list still
    // lets the second one run.
    for (int32_t i = 0; first != nullptr && i < firstCount; ++i) {
        if (!listHasKey(second, secondCount, first[i].key)) {
            if (!fn(first[i])) {
                break;
            }
        }
    }
    for (int32_t i = 0; second != nullptr && i < secondCount; ++i) {
        if (!fn(second[i])) {
            break;
        }
    }
}

// Counts no further than stopAt; callers pass 2, which is enough to tell none, one and several
// apart. A note without a body is not counted.
int32_t pitchedNotes(int32_t slot, int32_t stopAt) {
    const NoteList& list = gTracks[slot].noteLists[0];
    int32_t count = 0;
    for (uint32_t i = 0; i < list.count && count < stopAt; ++i) {
        if (list.notes[i].body != nullptr && !isUnpitchedBody(list.notes[i].body)) {
            ++count;
        }
    }
    return count;
}

// Moves every frequency of the body to the new fundamental r.
void retuneBody(NoteBody* body, float r) {
    const int32_t frames = body->frameCount();
    // A single-value body stores one value per layer instead of one per frame. This count is also
    // the stride of the frequency arrays below, so both uses must stay in step.
    const int32_t values = body->isSingleValue() ? std::min(frames, 1) : frames;
    // Bodies with this flag are moved by a difference, the others by a ratio. From 220 to 440 Hz
    // the first kind adds 220 to each frequency, the second doubles it.
    const bool offsets = (body->flagsNow() & kBodyFlagExpanded) != 0;
    for (int32_t f = 0; f < values; ++f) {
        // The old fundamental is read before the track is overwritten, since the change is
        // measured from it. Without a pitch track it is 0 and the frequencies stay as they are.
        const float old = body->pitchTrack != nullptr ? body->pitchTrack[f] : 0.0f;
        if (body->pitchTrack != nullptr) {
            body->pitchTrack[f] = r;
        }
        // Written as negated comparisons so that NaN is skipped along with zero and negative
        // values; the ratio below would otherwise divide by zero.
        if (!(old > 0.0f) || !(r > 0.0f)) {
            continue;
        }
        const float change = offsets ? r - old : r / old;
        if ((offsets && change == 0.0f) || (!offsets && change == 1.0f)) {
            continue;
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* a = body->harmonics[h];
            if (a == nullptr || a->frequencies == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                // Layers lie one after another, each with one entry per value: with 10 values,
                // layer 2 at frame 3 is entry 23.
                float& value = a->frequencies[static_cast<int64_t>(k) * values + f];
                value = offsets ? value + change : value * change;
            }
        }
    }
}

// Folds a whole effect list into one length and one flag. The measuring call stands before the ||,
// so a flag that is already set cannot short-circuit it and lose a longer sample.
void sampleLengthOfList(const EffectInstance* list, int32_t count, float* length, bool* multi) {
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        *multi = soundSampleLength(list[i], length) || *multi;
    }
}

}  // namespace

// The length is only ever raised, so the caller has to initialise it and can run several sounds
// through the same variable. An effect that is neither a sound nor a combo leaves it untouched and
// gives false.
bool soundSampleLength(const EffectInstance& instance, float* length) {
    if (instance.key.type != kEffectTypeSound && instance.key.type != kEffectTypeCombo) {
        return false;
    }
    SoundSource sources[kMaxSoundSources];
    int32_t count = 0;
    // The sources are built only to learn which tracks the sound uses, so pitch and duration are
    // passed as 0. They can own memory and must reach freeSoundSources below.
    buildSoundSource(instance, 0.0f, false, sources, &count, false, false, 0.0f, nullptr,
                     kSoundModeOrdinary, -1);
    bool multi = false;
    for (int32_t i = 0; i < count; ++i) {
        // The longest sample of the track: a group's span, or an ungrouped
        // note's (the samples of a sound lie one after another in its track).
        const int32_t slot = sources[i].track;
        const NoteList& list = gTracks[slot].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            // Grouped notes are left to the loop over the audio groups, where the group counts as
            // a whole.
            if (list.notes[n].audioGroupId == 0) {
                *length = std::max(*length, list.notes[n].end - list.notes[n].start);
            }
        }
        for (const AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
            // A group spans from its earliest start to its latest end: members at 1.0 to 1.5 and
            // 1.2 to 2.0 give 1.0 second. The first usable member seeds both bounds, because a
            // start of 0 would win every minimum.
            float start = 0.0f;
            float end = 0.0f;
            bool any = false;
            for (uint32_t m = 0; m < g->memberCount; ++m) {
                // Members can be nested group entries instead of note indices, or lie past the end
                // of the list; either would read a wrong record.
                if (isNestedGroupEntry(g->members[m]) || g->members[m] >= list.count) {
                    continue;
                }
                const NoteRecord& member = list.notes[g->members[m]];
                start = any ? std::min(start, member.start) : member.start;
                end = any ? std::max(end, member.end) : member.end;
                any = true;
            }
            if (any) {
                *length = std::max(*length, end - start);
            }
        }
        multi = multi || pitchedNotes(slot, 2) > 1;
    }
    freeSoundSources(sources, &count);
    return multi;
}

// Adds the effects of the layer whose id the body carries. True means that the track and the body
// were there, even if no layer matched.
bool applyDefaultsToInstrumentNote(NoteRecord& note, int32_t listIndex, int32_t slot) {
    const int32_t t = resolveTrack(slot);
    if (t < 0 || note.body == nullptr) {
        return false;
    }
    // Index 1 chooses the layer's input effects; 0 and 2 both read its ordinary ones.
    const int32_t list = listIndex == 2 ? 0 : listIndex;
    TrackRecord& record = gTracks[t];
    const uint16_t stored = note.body->layerTypeSlots[0].type;
    // A body without a layer type takes the defaults of layer id 0.
    const uint16_t id = stored == kNoLayerType ? 0 : stored;
    const auto add = [&](const LayerEntry& layer) {
        const EffectInstance* effects = list == 1 ? layer.inputEffects : layer.effects;
        const uint16_t count = list == 1 ? layer.inputEffectCount : layer.effectCount;
        if (count > 0) {
            (void)addEffectsToNote(effects, count, note.body, 0, false, note.start, note.end);
        }
    };
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        if (record.layers[i].id == id) {
            add(record.layers[i]);
        }
    }
    // The metronome layer is held outside the layers array, so the loop above cannot find it.
    if (record.metronomeLayer.id == id) {
        add(record.metronomeLayer);
    }
    return true;
}

// Works in a fixed order: measure the samples, settle the length, obtain a record, build its body,
// then add effects, which may change pitch and flags. A new note gives its index in the list; a
// reused one gives 0, which is not an index. An unresolved track or a failed reservation gives
// kNoInstrumentNote.
uint32_t createInstrumentNote(int32_t slot, float start, float minimumLength,
                              float requestedLength, float pitch, uint8_t* tookSoundPitch,
                              uint16_t layerId, const EffectInstance* firstList,
                              int32_t firstCount, const EffectInstance* secondList,
                              int32_t secondCount, int32_t layerListIndex, bool sortedInsert,
                              NoteRecord* existing, bool extendBars) {
    uint8_t unusedFlag = 0;
    // Binding to a local when the caller passes null lets the code below write the flag without
    // testing the pointer.
    uint8_t& took = tookSoundPitch != nullptr ? *tookSoundPitch : unusedFlag;
    took = 0;
    const int32_t t = resolveTrack(slot);
    if (t < 0) {
        return kNoInstrumentNote;
    }
    TrackRecord& record = gTracks[t];
    float sampleLength = 0.0f;
    bool multi = false;
    // This pass only measures. It must come before the record is made, as the length found here
    // sets the note's end and the size of its body.
    forEachListed(firstList, firstCount, secondList, secondCount, [&](const EffectInstance& e) {
        multi = soundSampleLength(e, &sampleLength) || multi;
        return true;
    });
    // List index 2 keeps the layer's own effects out of it, both for the length here and for the
    // defaults at the end.
    if (layerListIndex != 2) {
        for (uint16_t i = 0; i < record.layerCount; ++i) {
            const LayerEntry& layer = record.layers[i];
            if (layer.id == layerId) {
                sampleLengthOfList(layerListIndex == 1 ? layer.inputEffects : layer.effects,
                                   layerListIndex == 1 ? layer.inputEffectCount : layer.effectCount,
                                   &sampleLength, &multi);
            }
        }
        const LayerEntry& metronome = record.metronomeLayer;
        if (metronome.id == layerId) {
            sampleLengthOfList(layerListIndex == 1 ? metronome.inputEffects : metronome.effects,
                               layerListIndex == 1 ? metronome.inputEffectCount : metronome.effectCount,
                               &sampleLength, &multi);
        }
    }
    float length = minimumLength;
    if (sampleLength > 0.0f) {
        // With a 3 second sample, a minimum of 0.5 and a request of 2, the note lasts 2 seconds if
        // some track holds several pitched notes, otherwise 3. A request of 0 or less sets no
        // limit. Without any sample the minimum alone is used and the request is ignored.
        length = requestedLength > 0.0f && multi
                     ? std::min(std::max(sampleLength, minimumLength), requestedLength)
                     : std::max(sampleLength, minimumLength);
    }

    uint32_t index = 0;
    NoteRecord* note = existing;
    if (note == nullptr) {
        // Room for one more record is needed before anything else, because the code below touches
        // the slot just past the last used one.
        if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
            return kNoInstrumentNote;
        }
        NoteList& list = record.noteLists[0];
        index = list.count;
        // The new note goes before the first one that does not start earlier, so it precedes notes
        // with the same start: among starts 1, 2, 2, 3 a note at 2 gets index 1. Otherwise it is
        // appended.
        if (sortedInsert) {
            for (uint32_t i = 0; i < list.count; ++i) {
                if (!(list.notes[i].start < start)) {
                    index = i;
                    break;
                }
            }
        }
        // The slot past the end may still own a body from earlier use. It is deleted now, since
        // the move or the clearing below would overwrite the only pointer to it.
        NoteRecord& spare = list.notes[list.count];
        if (spare.body != nullptr) {
            deleteNoteBody(spare.body);
        }
        if (index < list.count) {
            std::memmove(static_cast<void*>(&list.notes[index + 1]), &list.notes[index],
                         sizeof(NoteRecord) * (list.count - index));
        }
        // After the raw move this slot still holds a bitwise copy of the note that went up by one,
        // including its body pointer. Clearing it keeps reset and createBody from touching a body
        // that belongs to the neighbour.
        std::memset(static_cast<void*>(&list.notes[index]), 0, sizeof(NoteRecord));
        ++list.count;
        // Indices stored elsewhere must follow the notes that moved up. The count has already
        // grown, so the test is false for an appended note, which moves nothing.
        if (index + 1 < list.count) {
            shiftNoteIndices(t, static_cast<int32_t>(index), 1);
        }
        note = &list.notes[index];
    } else {
        // A reused record keeps its place in the list; its old bodies are released before reset,
        // and createBody then gives it a fresh one.
        note->freeBodies(-1);
    }
    note->reset(1);
    const float p = clampPitch(pitch);
    // All four start fields and all four end fields begin equal.
    note->baseStart = note->start = note->effectiveStart = note->sortedStart = start;
    note->baseEnd = note->end = note->effectiveEnd = note->sortedEnd = start + length;
    note->pitch = p;
    note->frequency = noteFrequencyOfPitch(p);
    note->level = kInstrumentLevel;
    NoteBody layout{};
    layout.harmonicCount = 1;
    layout.layerCounts[0] = 1;
    if (!note->createBody(0, &layout, t, nullptr, static_cast<float>(record.framePeriod))) {
        return existing != nullptr ? 0 : index;
    }
    NoteBody* body = note->body;
    body->flags |= kBodyFlagInstrument;
    body->layerTypeSlots[0].type = layerId;
    // createBody rounds the end to whole frames.
    note->baseEnd = note->end;
    note->sortedEnd = note->end;

    // Uses the end that createBody has rounded, so the bars cover the whole note. A reused note
    // never extends them.
    if (existing == nullptr && extendBars) {
        extendBarsToTime(note->effectiveEnd, static_cast<uint16_t>(t));
    }
    bool soundAdded = false;
    const bool listsGiven = firstCount > 0 || secondCount > 0;
    forEachListed(firstList, firstCount, secondList, secondCount, [&](const EffectInstance& e) {
        // At most two values are handed on; the rest stay marked as unset. The first falls back to
        // 0 when the instance has no parameters.
        float values[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
        values[0] = e.parameters != nullptr && e.parameterCount > 0 ? e.parameters[0].value : 0.0f;
        if (effectParameterCount(e.key.type) >= 2 && e.parameters != nullptr && e.parameterCount > 1) {
            values[1] = e.parameters[1].value;
        }
        // A refused effect ends the walk through its own list.
        if (!setNoteEffectValue(note, e.key, false, values, false, true, -1.0f, -1.0f)) {
            return false;
        }
        if (e.key.type != kEffectTypeSound && e.key.type != kEffectTypeCombo) {
            return true;
        }
        soundAdded = true;
        SoundSource sources[kMaxSoundSources];
        int32_t count = 0;
        // The sources are chosen with the pitch the caller asked for, not the clamped one stored
        // in the note.
        buildSoundSource(e, pitch, false, sources, &count, false, false, length, nullptr,
                         kSoundModeOrdinary, t);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t sampleTrack = sources[i].track;
            const NoteList& samples = gTracks[sampleTrack].noteLists[0];
            // An empty track would also count zero pitched notes and be taken for an unpitched
            // sound below.
            if (samples.count == 0) {
                continue;
            }
            const int32_t pitched = pitchedNotes(sampleTrack, 2);
            // With exactly one pitched sample the note takes that sample's pitch and drops the
            // requested one. With several, neither branch runs and the note keeps its requested
            // pitch.
            if (pitched == 1) {
                took = 1;
                body->flags |= kBodyFlagInstrument | kBodyFlagInstrumentExtra;
                for (uint32_t n = 0; n < samples.count; ++n) {
                    if (samples.notes[n].body == nullptr || !isUnpitchedBody(samples.notes[n].body)) {
                        note->pitch = samples.notes[n].pitch;
                        note->frequency = noteFrequencyOfPitch(note->pitch);
                        retuneBody(body, note->frequency);
                        break;
                    }
                }
            } else if (pitched == 0) {
                // None of the samples is pitched, so the note's pitch comes from the track's
                // reference frequency instead.
                took = 1;
                body->flags |= kBodyFlagInstrument | kBodyFlagInstrumentExtra;
                const float r = trackReferenceFrequency(sampleTrack);
                // Zero means there is no reference, and its logarithm would be minus infinity; the
                // note then keeps its pitch. Otherwise 880 Hz, for example, gives 69 + 12 = 81
                // before clamping.
                if (r != 0.0f) {
                    note->pitch = clampPitch(69.0f + 12.0f * std::log2(r / 440.0f));
                    note->frequency = noteFrequencyOfPitch(note->pitch);
                    retuneBody(body, note->frequency);
                }
            }
        }
        // Each sound builds its own sources, so they are released before the next one.
        freeSoundSources(sources, &count);
        return true;
    });
    // The layer's defaults are added only if no sound or combo was applied. Lists that carry other
    // effects alone therefore still get the layer's sound.
    if (!soundAdded && layerListIndex != 2) {
        (void)listsGiven;
        applyDefaultsToInstrumentNote(*note, layerListIndex, t);
    }
    if (existing == nullptr) {
        // Only a new note is retimed; a reused one is returned without this step.
        int32_t cursor = -1;
        retimeNote(note, t, &cursor);
        return index;
    }
    return 0;
}

bool fitInstrumentNoteFrames(NoteRecord& note, float framePeriod, int32_t slot) {
    return fitBodyFramesToDuration(note, framePeriod, slot);
}

// ---------------------------------------------------------------------------
// Built-in sounds of layers
// ---------------------------------------------------------------------------

const char16_t* builtInSoundName(uint16_t layerType) {
    // These names are search text, not keys: assignLayerKindSound takes the closest catalogue
    // entry, so a name without an exact match can still find a sound.
    switch (layerType) {
        case 1:
        case 39:
            return u"Mellotron Vox";
        case 3:
            return u"Piano";
        case 4:
            return u"LesPaul";
        case 7:
            return u"Bass";
        case 30:
            return u"AlienVoice";
        case 31:
            return u"TubeKick";
        case 32:
            return u"Tom";
        case 33:
            return u"Tubular Bells";
        case 36:
            return u"Tube808Snare";
        case 40:
            return u"Synthetic";
        case 41:
            return u"Cimbalom";
        case 42:
            return u"Tube808HiHat";
        case 43:
            return u"Tube808Cymbal";
        case 44:
            return u"TubeSubKick";
        case kMetronomeLayerId:
            return u"Hi Hat - Closed";
        default:
            return nullptr;
    }
}

// Finds the sound entry whose name best resembles the layer's, then loads it, sets it on the
// layer, or both. With apply off the answer is false even when a match was found and loaded.
bool assignLayerKindSound(LayerEntry* layer, bool apply, bool load) {
    if (layer == nullptr) {
        return false;
    }
    // One buffer serves every call, so two threads must not run this at the same time.
    static char16_t name[128];
    const char16_t* builtIn = builtInSoundName(layer->id);
    wideCopy(name, 128, builtIn != nullptr ? builtIn : layer->name);
    if (name[0] == 0) {
        wideCopy(name, 128, layer->name);
    }
    const auto nameLength = static_cast<int32_t>(wideLength(name));
    const CatalogueEntry* best = nullptr;
    int32_t bestScore = 0;
    // The first candidate is accepted whatever its score, so a catalogue with at least one sound
    // always yields a match.
    int32_t bestMisses = 99999;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        if (entry.key.type != kEffectTypeSound) {
            continue;
        }
        const auto e = static_cast<int32_t>(wideLength(entry.name));
        // The name is slid along the entry to find it inside longer names. An entry of 8
        // characters is tried at offsets 0 to 4, one of 4 or fewer at offset 0 only.
        for (int32_t o = 0; o < std::max(e - 3, 1); ++o) {
            int32_t score = 0;
            const int32_t span = std::min(nameLength, e - o);
            // Characters are compared position by position, with no allowance for gaps.
            for (int32_t d = 0; d < span; ++d) {
                if (foldCase(name[d]) == foldCase(entry.name[o + d])) {
                    ++score;
                }
            }
            // Counts the entry's characters left unmatched, to break ties in favour of shorter
            // names: "Tom" scores 3 against both "Tom" and "Tom Low", but with 0 misses against 4.
            // On a full tie the earlier entry stays.
            const int32_t misses = std::max(e - score, 0);
            if (best == nullptr || score > bestScore || (score == bestScore && misses < bestMisses)) {
                best = &entry;
                bestScore = score;
                bestMisses = misses;
            }
        }
    }
    if (best == nullptr) {
        return false;
    }
    const EffectKey key = best->key;
    if (load) {
        // A throwaway instance on the stack, as the loader takes an effect instance and not a bare
        // key.
        EffectParameter amount{};
        amount.value = 100.0f;
        EffectInstance probe{};
        probe.key = key;
        probe.parameters = &amount;
        probe.parameterCount = 1;
        ensureSoundLoaded(probe);
    }
    if (!apply) {
        return false;
    }
    return setLayerEffectValue3(layer, key, true, effectParameterLimit(kEffectTypeSound, 0),
                                kUnsetParameterValue, kUnsetParameterValue, true, load);
}

// More than a query: a layer without a sound effect is given its built-in one here, so calling
// this can change the layer.
bool layerHasInstrumentSound(LayerEntry* layer, bool load) {
    if (layer == nullptr) {
        return false;
    }
    bool has = false;
    for (uint16_t i = 0; i < layer->effectCount && !has; ++i) {
        has = effectContainsType(layer->effects[i].key, kEffectTypeSound);
    }
    if (!has) {
        // Loading is left off because the loop below loads every effect of the layer, including
        // the one just added.
        has = assignLayerKindSound(layer, true, false);
    }
    if (has && load) {
        for (uint16_t i = 0; i < layer->effectCount; ++i) {
            ensureSoundLoaded(layer->effects[i]);
        }
    }
    return has;
}
