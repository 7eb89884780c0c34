// Gathering the effects that act on a note and running a list of them over
// the note's body in the order of passes rendering needs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/editing_internal.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "editing/scales.h"
#include "utils/utils.h"

namespace {

bool snapsToScale(int32_t track) {
    return (gTracks[track].trackFlags & kTrackFlagAutoPitchToScale) != 0;
}

// An empty list holds no layer, so a region whose ids are set but whose count is 0 reaches no
// note; a region meant for every layer has null ids, which walkRegions tests before it calls this.
bool layerListHolds(const LayerIdList& layers, uint16_t layer) {
    for (uint16_t i = 0; i < layers.count; ++i) {
        if (layers.ids[i] == layer) {
            return true;
        }
    }
    return false;
}

// The note's audio group, or nullptr; a stale id is cleared where the
// document may be written (the main thread holding the lock).
const AudioGroup* noteGroup(const NoteRecord& note, TrackRecord& track) {
    if (note.audioGroupId == 0) {
        return nullptr;
    }
    const AudioGroup* group = findAudioGroup(track, note.audioGroupId);
    // Off the main thread, or without the lock, the stale id stays in the record and the note is
    // merely treated as having no group for this call.
    if (group == nullptr && isMainThread() && holdsTrackData()) {
        auto& writable = const_cast<NoteRecord&>(note);
        writable.audioGroupId = 0;
        writable.audioGroup = nullptr;
    }
    return group;
}

// One region pass of the gathering: counts (out nullptr) or copies.
int32_t walkRegions(const TrackRecord& record, float noteStart, float noteEnd, uint16_t layer,
                    bool timeWarps, bool others, EffectInstance* out) {
    // The layer lists run parallel to the regions: list i belongs to region i.
    const auto* layers = static_cast<const LayerIdList*>(record.effectRegionStore);
    int32_t count = 0;
    for (uint16_t i = 0; i < record.effectRegionCount && record.effectRegions != nullptr; ++i) {
        const EffectInstance& region = record.effectRegions[i];
        // Both ends negative marks a region without a place in time. It skips the overlap test and
        // is gathered with its negative ends, which placed() later replaces with the note's own
        // span.
        const bool unset = region.start < 0.0f && region.end < 0.0f;
        if (!unset) {
            // Touching is not overlapping. For a note from 2.0 to 3.0 s, a region from 1.0 to 2.0
            // is passed over and one from 3.0 to 4.0 ends the walk.
            if (noteStart >= region.end) {
                continue;
            }
            // Stopping here relies on the placed regions being ordered by start; a region out of
            // order behind this one would be missed.
            if (region.start >= noteEnd) {
                break;
            }
        }
        const bool warp = region.key.type == kEffectTypeWarpTime ||
                          region.key.type == kEffectTypeFitToBars;
        if ((warp && !timeWarps) || (!warp && !others)) {
            continue;
        }
        if (layers != nullptr && layers[i].ids != nullptr && !layerListHolds(layers[i], layer)) {
            continue;
        }
        // out has no bound of its own: it must have room for the count a walk with the same
        // arguments and a null out returned.
        if (out != nullptr) {
            out[count] = region;
        }
        ++count;
    }
    return count;
}

// Which instances take part in a pass, looked up once per call.
struct PassPlan {
    // Parallel to the instances of the call: classes[i] describes instances[i].
    std::vector<EffectClasses> classes;
    bool anyProfile = false;
};

// Each flag that is set narrows the choice, so an instance must satisfy all of them together; with
// no flag set and a pitched body everything passes.
bool passesFilters(const EffectClasses& c, const NoteEffectPass& pass, bool unpitched) {
    return (!pass.pitchOnly || c.pitchCurve) && (!pass.amplitudeOnly || c.amplitude) &&
           (!pass.timeOnly || c.timeEffect) && (!unpitched || c.unpitched);
}

// An instance not yet placed acts over the whole note.
EffectInstance placed(const EffectInstance& instance, float start, float end) {
    // Works on a copy, so the caller's list keeps its unplaced mark and the same instance can
    // serve notes with other spans. An instance with only one negative end is left as it is.
    EffectInstance copy = instance;
    if (copy.start < 0.0f && copy.end < 0.0f) {
        copy.start = start;
        copy.end = end;
    }
    return copy;
}

bool listHas(const EffectInstance* instances, int32_t count, bool (*test)(const EffectInstance&)) {
    for (int32_t i = 0; i < count && instances != nullptr; ++i) {
        if (test(instances[i])) {
            return true;
        }
    }
    return false;
}

// Gathered regions and groups (time warps as asked) or the own list hold one
// instance that passes test.
bool noteEffectsHave(const NoteBody* body, const NoteRecord& note, int32_t track, bool timeWarps,
                     bool (*test)(const EffectInstance&)) {
    // When gathering fails, n is 0 and gathered null, so the answer rests on the note's own list
    // alone. That list is searched whole: timeWarps limits only the regions. The body is read
    // without a check, so callers rule out null first.
    EffectInstance* gathered = nullptr;
    const int32_t n = collectRegionEffectsForNote(body, note, track, &gathered, timeWarps, true);
    const bool found = listHas(gathered, n, test) || listHas(body->effects, body->effectCount, test);
    std::free(gathered);
    return found;
}

}  // namespace

// Counts first, allocates exactly that many and then fills, so regions and group must not change
// between the two rounds. Regions come before group effects in the result. timeWarps and others
// filter the regions only. The caller releases *out with std::free; it is null whenever 0 is
// returned early.
int32_t collectRegionEffectsForNote(const NoteBody* body, const NoteRecord& note, int32_t track,
                                    EffectInstance** out, bool timeWarps, bool others) {
    *out = nullptr;
    const int32_t t = resolveTrack(track);
    if (t < 0 || body == nullptr) {
        return 0;
    }
    TrackRecord& record = gTracks[t];
    const float noteStart = note.start;
    // The span follows from the body, not the record: 200 frames of 0.005 s starting at 2.0 give
    // an end of 3.0.
    const float noteEnd = noteStart + static_cast<float>(body->frameCount()) * body->framePeriod;
    const uint16_t layer = bodyLayerId(*body);
    const AudioGroup* group = noteGroup(note, record);
    int32_t groupCount = 0;
    if (group != nullptr) {
        collectGroupEffects(record, group->id, nullptr, &groupCount, false, group);
    }
    const int32_t regionCount =
        walkRegions(record, noteStart, noteEnd, layer, timeWarps, others, nullptr);
    const int32_t total = regionCount + groupCount;
    if (total == 0) {
        return 0;
    }
    auto* gathered =
        static_cast<EffectInstance*>(std::malloc(sizeof(EffectInstance) * static_cast<size_t>(total)));
    if (gathered == nullptr) {
        return 0;
    }
    walkRegions(record, noteStart, noteEnd, layer, timeWarps, others, gathered);
    // Starts at the region count rather than 0, so that the group's effects go behind the regions
    // already written.
    int32_t count = regionCount;
    if (group != nullptr) {
        collectGroupEffects(record, group->id, gathered, &count, true, group);
    }
    *out = gathered;
    return count;
}

// Runs the given list in up to two passes around the instrument rendering. Effects see their
// surroundings through one EffectDispatch and report back through one EffectResultFlags, which
// then decides the scale snap and the phase alignment. The body's own effect list is not run here;
// it is only consulted for whether phases need aligning.
void applyNoteEffectList(NoteBody* body, const NoteRecord& note, int32_t track,
                         const EffectInstance* instances, int32_t count,
                         const NoteEffectPass& pass) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || t < 0) {
        return;
    }
    if (instances == nullptr) {
        count = 0;
    }
    const bool unpitched = body->isSingleValue();
    const bool snapping = snapsToScale(t);
    // An empty list still leaves work for a pitched body on a track that snaps to the scale.
    if (count == 0 && (unpitched || !snapping)) {
        return;
    }
    const int32_t frames = body->frameCount();
    const int32_t first = pass.firstFrame < 0 ? 0 : pass.firstFrame;
    // Negative bounds mean the whole note, and an end past the body is cut back: 500 asked of 300
    // frames gives 300.
    const int32_t end = pass.endFrame < 0 ? frames : std::min(pass.endFrame, frames);
    const float noteStart = note.start;
    const float noteEnd = noteStart + static_cast<float>(frames) * body->framePeriod;

    // Rephase only when an effect may move the pitch curve.
    bool rephase = pass.rephase && !pass.pitchOnly && !pass.amplitudeOnly && !pass.timeOnly &&
                   !unpitched;
    // A snapping track moves the pitch by itself, so there the lists need not be searched.
    if (rephase && !snapping) {
        const auto movesPitch = [](const EffectInstance& e) {
            return effectInstanceIsActive(e) && effectActsOnPitchCurve(e.key, true);
        };
        rephase = listHas(instances, count, movesPitch) ||
                  listHas(body->effects, body->effectCount, movesPitch);
    }
    // The alignment compares against the body as it was, so the copy has to exist before the first
    // effect runs; one already present is kept. If it cannot be made, the effects still run and
    // only the alignment is dropped.
    if (rephase && body->preEffectCopy == nullptr &&
        !duplicateNoteBody(body, &body->preEffectCopy, false, false, false, 0, nullptr, false, -1.0f,
                           -1.0f, false)) {
        rephase = false;
    }

    const bool instrument = pass.sources != nullptr && pass.sourceCount > 0 && !pass.timeOnly;
    float* formantBefore = nullptr;
    // Taken before pass A, while the formant track is still untouched by this call's effects. If
    // the allocation fails, the renderer receives null, as it does when keepFormant is off.
    if (pass.keepFormant && instrument && body->formantTrack != nullptr && body->valueCount() > 0) {
        const auto values = static_cast<size_t>(body->valueCount());
        formantBefore = static_cast<float*>(std::malloc(sizeof(float) * values));
        if (formantBefore != nullptr) {
            std::memcpy(formantBefore, body->formantTrack, sizeof(float) * values);
        }
    }

    PassPlan plan;
    plan.classes.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        plan.classes.push_back(classifyEffect(instances[i].key));
        plan.anyProfile = plan.anyProfile || plan.classes.back().profile;
    }

    EffectResultFlags flags;
    EffectDispatch dispatch;
    dispatch.noteStart = noteStart;
    dispatch.track = t;
    dispatch.pitchOnly = pass.pitchOnly;
    dispatch.amplitudeOnly = pass.amplitudeOnly;
    dispatch.timeOnly = pass.timeOnly;
    dispatch.instrumentPresent = instrument;
    dispatch.flags = &flags;
    dispatch.voiceKey = pass.voiceKey;
    dispatch.voiceLevel = pass.voiceLevel;
    dispatch.voiceIndex = pass.voiceIndex;
    dispatch.pitchMode = pass.renderMode;
    dispatch.firstFrame = first;
    dispatch.endFrame = end;
    // A step of 0 or less becomes 1, which also lets the profile effects run.
    dispatch.frameStep = std::max(pass.frameStep, 1);

    // The two values of profiles split the list into disjoint halves, each run in list order. One
    // instance may still run twice, once in pass A and once in pass B, told apart by
    // afterInstrumentPass.
    const auto dispatchAll = [&](bool profiles) {
        for (int32_t i = 0; i < count; ++i) {
            const EffectClasses& c = plan.classes[i];
            if (c.profile != profiles || !passesFilters(c, pass, unpitched)) {
                continue;
            }
            dispatch.comboEntry = c.combo;
            applyEffectToNote(body, placed(instances[i], noteStart, noteEnd), dispatch, 0);
        }
        dispatch.comboEntry = nullptr;
    };
    const auto profileSubPass = [&]() {
        // Profile effects run only at full frame resolution; with a step of 2, for instance, they
        // are left out altogether.
        if (dispatch.frameStep != 1 || pass.timeOnly || !plan.anyProfile) {
            return;
        }
        float* before = nullptr;
        // One buffer serves the whole sub-pass: it is filled once, handed to each profile effect
        // through the dispatch and committed once after the last, so their results build on each
        // other before reaching the body.
        float* profile = acquireEffectWorkBuffer(body, &before);
        if (profile != nullptr) {
            fillEffectWorkBuffer(*body, profile, before);
        }
        dispatch.profilePass = true;
        dispatch.workProfile = profile;
        dispatch.workBefore = before;
        dispatchAll(true);
        dispatch.profilePass = false;
        dispatch.workProfile = nullptr;
        dispatch.workBefore = nullptr;
        commitEffectWorkBuffer(body, profile);
    };

    // Pass A.
    dispatch.afterInstrumentPass = false;
    dispatchAll(false);
    // The track's own snap comes after the list so that scaleDone can tell whether an effect
    // already did it; otherwise the pitch would be snapped twice. The scale is looked up at the
    // note's start.
    if (!pass.amplitudeOnly && !pass.timeOnly && !isUnpitchedOrOffsets(*body) && snapping &&
        flags.scaleDone == 0 && hasScaleAt(noteStart, t, bodyLayerId(*body))) {
        if (applyTemporaryPitchEffect(kEffectTypePitchToScale, body, noteStart, t, 100.0f, nullptr,
                                      1.0f, nullptr, pass.renderMode, first, end)) {
            flags.changed = 1;
            flags.scaleDone = 1;
            flags.wholeNote = 1;
        }
        flags.loudness = 1;
    }
    // The profile effects come last in either case: directly after pass A without an instrument,
    // otherwise held back until the instrument is rendered and pass B is through.
    if (!instrument) {
        profileSubPass();
    } else {
        if (gEditingHooks.renderInstrumentSounds) {
            gEditingHooks.renderInstrumentSounds(body, note, t, pass.sources, pass.sourceCount,
                                                 pass.ownCounts, formantBefore, pass.amplitudeOnly,
                                                 pass.renderMode, first, end, dispatch.frameStep);
        }
        // Set whether or not an effect reported a change, so that a wanted phase alignment still
        // happens after an instrument.
        flags.changed = 1;
    }
    // Pass B. Without an instrument every gate of the second pass is closed,
    // so it is skipped.
    if (!pass.timeOnly && instrument) {
        dispatch.afterInstrumentPass = true;
        dispatchAll(false);
        profileSubPass();
    }

    // Nothing returns between the allocation and this point; an early return added in between
    // would have to free the copy too.
    std::free(formantBefore);
    if (rephase && flags.changed != 0) {
        const bool whole = flags.wholeNote != 0;
        // An effect that reached beyond the frame window asks for the whole note, passed as -1 for
        // both bounds; otherwise only first to end is aligned.
        body->alignPhases(flags.loudness != 0, body->preEffectCopy, nullptr, t, whole ? -1 : first,
                          whole ? -1 : end);
        // Only ever set to true here, so the caller must clear it beforehand.
        if (pass.rephased != nullptr) {
            *pass.rephased = true;
        }
    }
}

bool hasActivePitchCurveEffect(const NoteBody* body, const NoteRecord& note, bool withTimeWarps,
                               int32_t track) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || body->isSingleValue() || t < 0) {
        return false;
    }
    // The automatic snap counts as an active pitch effect even when no effect list holds one.
    if (snapsToScale(t)) {
        return true;
    }
    // Both branches gather time warps; they differ only in the flag given to
    // effectActsOnPitchCurve. The test is a plain function pointer, so its lambda cannot capture
    // withTimeWarps, and each value needs a lambda of its own.
    if (withTimeWarps) {
        return noteEffectsHave(body, note, t, true, [](const EffectInstance& e) {
            return effectInstanceIsActive(e) && effectActsOnPitchCurve(e.key, true);
        });
    }
    return noteEffectsHave(body, note, t, true, [](const EffectInstance& e) {
        return effectInstanceIsActive(e) && effectActsOnPitchCurve(e.key, false);
    });
}

// Automatic snapping does not count here, unlike in the neighbouring queries, and time warp
// regions are not gathered.
bool noteHasQuantizePitch(const NoteBody* body, const NoteRecord& note, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || body->isSingleValue() || t < 0) {
        return false;
    }
    return noteEffectsHave(body, note, t, false, [](const EffectInstance& e) {
        return effectContainsTypeWithValue(e, kEffectTypeQuantizePitch);
    });
}

// Single-value bodies are examined too, since a formant change can matter without a pitch curve.
bool noteHasPitchOrFormantEffect(const NoteBody* body, const NoteRecord& note, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || t < 0) {
        return false;
    }
    if (snapsToScale(t)) {
        return true;
    }
    return noteEffectsHave(body, note, t, false, [](const EffectInstance& e) {
        return effectInstanceIsActive(e) && effectChangesPitchOrFormant(e.key);
    });
}

// Looks at the key alone, so an inactive instance counts as well. A null list contains nothing,
// whatever count says.
bool effectListContainsType(const EffectInstance* instances, int32_t count, uint16_t type) {
    for (int32_t i = 0; i < count && instances != nullptr; ++i) {
        if (effectContainsType(instances[i].key, type)) {
            return true;
        }
    }
    return false;
}

// Only pointers are exchanged: no values are copied and the former arrays are not freed here.
// arrays needs harmonicCount entries, and they must outlive their use by the body; a null entry
// leaves that harmonic's amplitudes as they were.
void setHarmonicAmplitudeArrays(NoteBody* body, uint16_t* const* arrays) {
    if (body == nullptr || arrays == nullptr) {
        return;
    }
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        if (body->harmonics[h] != nullptr && arrays[h] != nullptr) {
            body->harmonics[h]->amplitudes = arrays[h];
        }
    }
}
