// Sound sources of a note: the sounds acting on it, each resolved to the
// sample notes of its palette cut nearest the note's pitch, measured, and
// given its share of the layers of each harmonic.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_engine.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "editing/note_effects.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Rounds to the nearest frame for times that are not negative: 0.126 s at 0.01 s per frame gives
// 13. A period of 0 or less gives 0 instead of a division by zero.
int32_t roundFrame(float seconds, float period) {
    return period > 0.0f ? static_cast<int32_t>(seconds / period + 0.5f) : 0;
}

// A sound's id is spread over two key fields, so both have to match along with the type. The
// result points into the catalogue itself and must not be freed.
const CatalogueEntry* soundEntry(EffectKey key) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& e = gCatalogue[i];
        if (e.key.type == kEffectTypeSound && e.key.id == key.id &&
            e.key.soundIdHigh == key.soundIdHigh) {
            return &e;
        }
    }
    return nullptr;
}

// The cut of a palette row whose sound id is id, -1 none.
int32_t cutWithSoundId(int32_t row, uint64_t id) {
    // An id of 0 counts as no id; it would otherwise match any cut whose cutValue is 0.
    if (row < 0 || row >= gZelCount || id == 0) {
        return -1;
    }
    const ZelEntry& zel = gZelList[row];
    for (int32_t c = 0; c < zel.cutCount; ++c) {
        if (zel.cuts[c].cutValue == id) {
            return c;
        }
    }
    return -1;
}

// Does not check the slot; callers must have made sure that it lies in [0, gTrackCount).
const NoteList& notesOf(int32_t slot) { return gTracks[slot].noteLists[0]; }

// The note's audio group: the cached pointer, else searched (and cached on
// the main thread only). nullptr for no group; *stale for a missing id.
AudioGroup* groupOfNote(int32_t slot, NoteRecord& note, bool mayWrite, bool* stale) {
    *stale = false;
    if (note.audioGroupId == 0) {
        return nullptr;
    }
    // The cached pointer is used only while its id still equals the note's; after a change of
    // group the list is searched again.
    if (note.audioGroup != nullptr && note.audioGroup->id == note.audioGroupId) {
        return note.audioGroup;
    }
    for (AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
        if (g->id == note.audioGroupId) {
            if (mayWrite) {
                note.audioGroup = g;
            }
            return g;
        }
    }
    *stale = true;
    // Drops the dead id so that later calls return at once with no group. Without permission to
    // write the note keeps it, and each call reports it as stale again.
    if (mayWrite) {
        note.audioGroupId = 0;
        note.audioGroup = nullptr;
    }
    return nullptr;
}

// Checks the note index only; the slot must already be valid.
bool validNote(int32_t slot, uint32_t index) { return index < notesOf(slot).count; }

}  // namespace

// Either flag is enough. A null body gives false, so code that takes the opposite as pitched has
// to check for null itself.
bool isUnpitchedBody(const NoteBody* body) {
    return body != nullptr && (body->flagsNow() & (kBodyFlagSingleValue | kBodyFlagExpanded)) != 0;
}

// Goes from the key to the catalogue entry, from there to the palette row, then to the cut with
// the sound's id and so to the track slot. Every failed step returns -1, and the row is reported
// only on success. With mayLoad false, or in any mode but the ordinary one, a palette that is not
// loaded counts as a failure.
int32_t resolveSoundTrack(const EffectInstance& instance, bool mayLoad, int32_t mode,
                          int32_t* paletteRow) {
    if (paletteRow != nullptr) {
        *paletteRow = -1;
    }
    const CatalogueEntry* entry = soundEntry(instance.key);
    if (entry == nullptr) {
        return -1;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(entry->paletteId), &row, &cut);
    // The entry has to name a palette as a whole; a result that points at a single cut is refused,
    // because the cut is looked up by sound id below.
    if (row < 0 || cut >= 0) {
        return -1;
    }
    const uint64_t id = soundIdOfKey(instance.key);
    int32_t c = cutWithSoundId(row, id);
    if (c < 0) {
        return -1;
    }
    int32_t slot = gZelList[row].cuts[c].slot;
    if (slot < 0 || slot >= gTrackCount) {
        // Only the main thread loads palettes: never the drawing or rendering.
        if (!mayLoad || mode != kSoundModeOrdinary) {
            return -1;
        }
        // Held until the end of this block, so loading, the second lookup and the preparation of
        // the track happen under one lock.
        PaletteLoadLock hold;
        if (trackOfZelId(gZelList[row].id, true) < 0) {
            return -1;
        }
        // The slot read before the load was out of range, so cut and slot are looked up again and
        // checked once more before the track is prepared.
        c = cutWithSoundId(row, id);
        slot = c >= 0 ? gZelList[row].cuts[c].slot : -1;
        if (slot < 0 || slot >= gTrackCount) {
            return -1;
        }
        prepareSoundTrack(slot);
    } else if (mode == kSoundModeDrawing) {
        // Drawing never waits for a palette being loaded.
        if (gInstrumentSoundMutex != nullptr) {
            // A mere probe: the mutex is released at once, and if another thread holds it this
            // sound is left out of the current drawing.
            if (!gInstrumentSoundMutex->tryLockFor(0)) {
                return -1;
            }
            gInstrumentSoundMutex->unlock();
        }
    } else if (mode == kSoundModeRender && gInstrumentSoundMutex != nullptr) {
        // Rendering waits for a palette being loaded.
        gInstrumentSoundMutex->lock();
        gInstrumentSoundMutex->unlock();
    }
    if (mode == kSoundModeOrdinary) {
        // Only ordinary use refreshes the time stamp; drawing and rendering leave the shared list
        // unchanged.
        gZelList[row].lastUsed = static_cast<uint32_t>(clockCentiseconds());
    }
    if (paletteRow != nullptr) {
        *paletteRow = row;
    }
    return slot;
}

// Keeps the nearest pitched and the nearest unpitched note apart. A pitched one wins however far
// away it is, unless drum is set, when only unpitched ones are considered: for pitch 60, pitched
// notes at 55 and 72 and an unpitched one at 60, the result is 55. Returns -1 when nothing fits.
int32_t nearestSampleNote(int32_t slot, float pitch, bool drum) {
    if (slot < 0 || slot >= gTrackCount) {
        return -1;
    }
    const NoteList& list = notesOf(slot);
    int32_t bestPitched = -1;
    int32_t bestUnpitched = -1;
    float pitchedDistance = 0.0f;
    float unpitchedDistance = 0.0f;
    // Skips bad indices and notes without a body. The comparison is strict, so of two equally
    // distant notes the first one considered stays.
    const auto consider = [&](uint32_t index) {
        if (index >= list.count || list.notes[index].body == nullptr) {
            return;
        }
        const NoteRecord& n = list.notes[index];
        const float distance = std::fabs(n.pitch - pitch);
        if (isUnpitchedBody(n.body)) {
            if (bestUnpitched < 0 || distance < unpitchedDistance) {
                bestUnpitched = static_cast<int32_t>(index);
                unpitchedDistance = distance;
            }
        } else if (!drum && (bestPitched < 0 || distance < pitchedDistance)) {
            bestPitched = static_cast<int32_t>(index);
            pitchedDistance = distance;
        }
    };
    // In a track with audio groups the first member stands for its whole group, and notes outside
    // the groups are not considered. buildSoundSource later adds the other members of the chosen
    // group.
    if (gTracks[slot].audioGroups != nullptr) {
        for (const AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
            if (g->memberCount > 0 && !isNestedGroupEntry(g->members[0])) {
                consider(g->members[0]);
            }
        }
    } else {
        for (uint32_t i = 0; i < list.count; ++i) {
            consider(i);
        }
    }
    if (bestPitched >= 0 && !drum) {
        return bestPitched;
    }
    return bestUnpitched;
}

// Returns the frequency at frame 0 of the unpitched layer with the largest amplitude sum over all
// given notes. The renderer shifts unpitched samples relative to it. If the notes are all pitched
// or invalid, the result is 0.
float sampleReferenceFrequency(int32_t slot, const uint32_t* notes, int32_t count) {
    if (slot < 0 || slot >= gTrackCount) {
        return 0.0f;
    }
    // Whole-number sums: exact, so the first of equal sums wins as it should.
    int64_t best = -1;
    float frequency = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        if (!validNote(slot, notes[k])) {
            continue;
        }
        const NoteBody* b = notesOf(slot).notes[notes[k]].body;
        // Pitched notes do not take part; the renderer scales them by their own frequency instead.
        // A missing body is skipped here as well.
        if (!isUnpitchedBody(b)) {
            continue;
        }
        const int32_t frames = b->frameCount();
        for (int32_t h = 0; h < b->harmonicCount; ++h) {
            const HarmonicArrays* a = b->harmonics[h];
            if (a == nullptr || a->amplitudes == nullptr) {
                continue;
            }
            for (int32_t j = 0; j < b->layerCounts[h]; ++j) {
                const uint16_t* amps = a->amplitudes + static_cast<int64_t>(j) * frames;
                uint64_t sum = 0;
                for (int32_t f = 0; f < frames; ++f) {
                    sum += amps[f];
                }
                // best starts at -1, so even a completely silent layer supplies a frequency if
                // nothing louder follows.
                if (static_cast<int64_t>(sum) > best) {
                    best = sum;
                    frequency = harmonicFrequency(b, h, 0, j);
                }
            }
        }
    }
    return frequency;
}

// Reference for a whole track, taken from its first note and the group that note belongs to. At
// most 16 members are used, which is the size of the fixed array.
float trackReferenceFrequency(int32_t slot) {
    if (slot < 0 || slot >= gTrackCount || notesOf(slot).count == 0) {
        return 0.0f;
    }
    uint32_t set[16];
    int32_t count = 0;
    NoteRecord& first = notesOf(slot).notes[0];
    bool stale = false;
    // Called without permission to write, so the note stays untouched. A stale group id is treated
    // like no group, and note 0 is then measured alone.
    const AudioGroup* g = groupOfNote(slot, first, false, &stale);
    if (g != nullptr) {
        for (uint32_t m = 0; m < g->memberCount && count < 16; ++m) {
            if (!isNestedGroupEntry(g->members[m])) {
                set[count++] = g->members[m];
            }
        }
    } else {
        set[count++] = 0;
    }
    return sampleReferenceFrequency(slot, set, count);
}

// Adds up the layers of all sample notes frame by frame on a common time line, then returns the
// highest average over a window of about 0.15 s. track, sampleNotes, framePeriod and the span must
// be set beforehand, and framePeriod must be above 0 because it is a divisor here. An empty span
// or a failed allocation gives 0, which makes the renderer skip the source.
float sourceLoudness(const SoundSource& source) {
    if (source.sampleNoteCount == 0 || source.endFrame <= source.firstFrame) {
        return 0.0f;
    }
    const int32_t span = source.endFrame - source.firstFrame;
    // Whole-number sums per frame (exact, and the loop below vectorises).
    auto* sums = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(span), sizeof(uint64_t)));
    if (sums == nullptr) {
        return 0.0f;
    }
    for (int32_t k = 0; k < source.sampleNoteCount; ++k) {
        if (!validNote(source.track, source.sampleNotes[k])) {
            continue;
        }
        const NoteRecord& n = notesOf(source.track).notes[source.sampleNotes[k]];
        const NoteBody* b = n.body;
        if (b == nullptr) {
            continue;
        }
        const int32_t frames = b->frameCount();
        const int32_t from = roundFrame(n.start, source.framePeriod);
        // A note ends at its recorded end or where its body runs out of frames, whichever comes
        // first, so amplitudes are not read past their array.
        const int32_t to = std::min(roundFrame(n.end, source.framePeriod), from + frames);
        // The frames of the note that land inside the source's span.
        const int32_t first = std::max(from, source.firstFrame);
        const int32_t last = std::min(to, source.endFrame);
        if (first >= last) {
            continue;
        }
        // Two offsets are involved: the output is counted from the start of the span, the
        // amplitudes from the start of the note. For a span from frame 100 and a note from frame
        // 120, the note's first value lands in sums[20].
        uint64_t* out = sums + (first - source.firstFrame);
        const int32_t length = last - first;
        for (int32_t h = 0; h < b->harmonicCount; ++h) {
            const HarmonicArrays* a = b->harmonics[h];
            if (a == nullptr || a->amplitudes == nullptr) {
                continue;
            }
            for (int32_t j = 0; j < b->layerCounts[h]; ++j) {
                const uint16_t* amps = a->amplitudes + static_cast<int64_t>(j) * frames + (first - from);
                for (int32_t f = 0; f < length; ++f) {
                    out[f] += amps[f];
                }
            }
        }
    }
    // At 0.005 s per frame this is 30 frames. The lower limit of 1 keeps the loop below advancing
    // when a frame is longer than the window.
    const int32_t window =
        std::max(static_cast<int32_t>(0.15f / source.framePeriod + 0.5f), int32_t{1});
    float best = 0.0f;
    for (int32_t w = 0; w < span; w += window) {
        const int32_t end = std::min(w + window, span);
        uint64_t sum = 0;
        for (int32_t f = w; f < end; ++f) {
            sum += sums[f];
        }
        // Divided in double so that large sums keep their precision, and by the real length of the
        // window, as the last one may be shorter.
        best = std::max(best, static_cast<float>(static_cast<double>(sum) / static_cast<double>(end - w)));
    }
    std::free(sums);
    return best;
}

// Frees the list of sample notes, and the instance only if this source owns it; a borrowed one is
// merely forgotten. Everything released is also zeroed, so a second call finds nothing left to
// free.
void freeSoundSource(SoundSource* source) {
    std::free(source->sampleNotes);
    source->sampleNotes = nullptr;
    source->sampleNoteCount = 0;
    if (source->ownsInstance != 0) {
        freeEffectInstance(&source->instance);
    }
    std::memset(static_cast<void*>(&source->instance), 0, sizeof(EffectInstance));
    source->ownsInstance = 0;
    source->instanceCopied = 0;
}

void freeSoundSources(SoundSource* sources, int32_t* count) {
    if (sources == nullptr || count == nullptr) {
        return;
    }
    // Works through the sources one by one because each carries its own list and its own answer to
    // who owns the instance. The array itself stays with the caller.
    for (int32_t i = 0; i < *count; ++i) {
        freeSoundSource(&sources[i]);
    }
    *count = 0;
}

// Appends one source for a sound, or goes through a combo's members recursively. True means that a
// source was added and, with ownsInstance, that it now owns the instance. On false the caller
// keeps it and has to free it. A combo always returns false, even when its members added sources,
// since the combo's own instance is stored nowhere.
bool buildSoundSource(const EffectInstance& instance, float pitch, bool drum,
                      SoundSource* sources, int32_t* count, bool ownsInstance, bool copy,
                      float duration, const EffectKey* voiceKey, int32_t mode, int32_t track) {
    (void)duration;
    if (*count >= kMaxSoundSources) {
        return false;
    }
    if (instance.key.type == kEffectTypeCombo) {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        if (entry == nullptr) {
            return false;
        }
        for (int32_t m = 0; m < entry->memberCount && *count < kMaxSoundSources; ++m) {
            const uint16_t type = entry->members[m].key.type;
            // Members behind one of these effects belong to the voice it creates. For a combo of
            // sound A, chord and sound B, a call without voiceKey stops at the chord and takes
            // only A; a call for the chord's voice takes A and B.
            if (type == kEffectTypeHarmony || type == kEffectTypeReverb ||
                type == kEffectTypeDelay || type == kEffectTypeChord) {
                if (voiceKey == nullptr || voiceKey->type != type) {
                    break;
                }
            }
            if (type != kEffectTypeSound && type != kEffectTypeCombo) {
                continue;
            }
            EffectInstance member;
            instantiateComboMember(&member, instance, *entry, m, -1.0f, false, track);
            // The member was made for this call, so it is passed on as owned. If no source took
            // it, it is freed here; this also covers a nested combo.
            if (!buildSoundSource(member, pitch, drum, sources, count, true, false, duration,
                                  voiceKey, mode, track)) {
                freeEffectInstance(&member);
            }
        }
        return false;
    }
    if (instance.key.type != kEffectTypeSound) {
        return false;
    }
    const float amount = instance.parameters != nullptr && instance.parameterCount > 0
                             ? instance.parameters[0].value
                             : 0.0f;
    // A constant strength of 0 would never be heard and should not use up one of the limited
    // sources. With an envelope the strength may still rise, so the source is built.
    if (amount == 0.0f && effectEnvelope(instance, 0) == nullptr) {
        return false;
    }
    // Filled in place behind the valid sources and counted only at the very end; a failure on the
    // way leaves the list as it was.
    SoundSource& s = sources[*count];
    std::memset(static_cast<void*>(&s), 0, sizeof(SoundSource));
    // Set after the clearing because 0 is a valid row number.
    s.paletteRow = -1;
    // Never loads a palette from here: a sound whose palette is not loaded yet yields no source.
    const int32_t slot = resolveSoundTrack(instance, false, mode, &s.paletteRow);
    if (slot < 0) {
        return false;
    }
    const NoteList& list = notesOf(slot);
    int32_t chosen = nearestSampleNote(slot, pitch, drum);
    // A drum note falls back on the first note of the track when no unpitched sample exists. With
    // an empty track chosen stays -1, and the source goes on without sample notes. Other notes
    // need a chosen note with a body.
    if (drum && chosen < 0 && list.count > 0) {
        chosen = 0;
    }
    if (!drum && (chosen < 0 || list.notes[chosen].body == nullptr)) {
        return false;
    }
    s.track = slot;
    AudioGroup* group = nullptr;
    if (chosen >= 0) {
        bool stale = false;
        // The group pointer may be cached in the note only in ordinary mode. A note whose group
        // has vanished gives no source.
        group = groupOfNote(slot, list.notes[chosen], mode == kSoundModeOrdinary, &stale);
        if (stale) {
            return false;
        }
        const uint32_t capacity = group != nullptr ? group->memberCount : 1;
        // Sized for all members although nested entries are skipped below, so the list cannot
        // overflow. The minimum of 1 avoids a request for zero bytes.
        s.sampleNotes = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * std::max(capacity, 1u)));
        if (s.sampleNotes == nullptr) {
            return false;
        }
        if (group != nullptr) {
            for (uint32_t m = 0; m < group->memberCount; ++m) {
                if (!isNestedGroupEntry(group->members[m])) {
                    s.sampleNotes[s.sampleNoteCount++] = group->members[m];
                }
            }
        } else {
            s.sampleNotes[s.sampleNoteCount++] = static_cast<uint32_t>(chosen);
        }
        if (s.sampleNoteCount == 0) {
            // Reached when a group holds nothing but nested entries. The source does not own the
            // instance yet, so only the list is freed and the instance stays with the caller.
            freeSoundSource(&s);
            return false;
        }
    }
    // Frame period and span of the sample notes.
    const NoteRecord* lead =
        s.sampleNoteCount > 0 && validNote(slot, s.sampleNotes[0]) ? &list.notes[s.sampleNotes[0]] : nullptr;
    // Period of the first sample note's body, else that of its track, else 0.01 s. The result is
    // always above 0, which the frame conversions and sourceLoudness rely on.
    s.framePeriod = lead != nullptr && lead->body != nullptr && lead->body->framePeriod > 0.0f
                        ? lead->body->framePeriod
                        : static_cast<float>(gTracks[slot].framePeriod);
    if (s.framePeriod <= 0.0f) {
        s.framePeriod = 0.01f;
    }
    // The span covers all sample notes together: notes at frames 100 to 150 and 120 to 180 give
    // 100 to 180. The first valid note sets the limits, because starting from the zeroed fields
    // would pull the beginning to 0.
    bool firstSet = false;
    for (int32_t k = 0; k < s.sampleNoteCount; ++k) {
        if (!validNote(slot, s.sampleNotes[k])) {
            continue;
        }
        const NoteRecord& n = list.notes[s.sampleNotes[k]];
        const int32_t a = roundFrame(n.start, s.framePeriod);
        const int32_t b = roundFrame(n.end, s.framePeriod);
        if (!firstSet) {
            s.firstFrame = a;
            s.endFrame = b;
            s.sampleStart = n.start;
            s.sampleEnd = n.end;
            firstSet = true;
        } else {
            s.firstFrame = std::min(s.firstFrame, a);
            s.endFrame = std::max(s.endFrame, b);
            s.sampleStart = std::min(s.sampleStart, n.start);
            s.sampleEnd = std::max(s.sampleEnd, n.end);
        }
    }
    // A group remembers its measurements; a loudness of 0 means not measured yet. Such a group is
    // measured again on each call until an ordinary call stores a value other than 0.
    if (group != nullptr && group->soundLoudness != 0.0f) {
        s.loudness = group->soundLoudness;
        s.referenceFrequency = group->soundReference;
    } else {
        s.referenceFrequency = sampleReferenceFrequency(slot, s.sampleNotes, s.sampleNoteCount);
        // Has to come after the period and span are set, as it reads them from s. It also runs
        // before the list is cut down for drawing, so the loudness covers every sample note.
        s.loudness = sourceLoudness(s);
        if (group != nullptr && mode == kSoundModeOrdinary) {
            group->soundLoudness = s.loudness;
            group->soundReference = s.referenceFrequency;
        }
    }
    s.instance = instance;
    // Ownership is recorded only now that nothing can fail any more; freeSoundSource goes by this
    // flag.
    s.ownsInstance = ownsInstance ? 1 : 0;
    s.instanceCopied = copy ? 1 : 0;
    // Drawing uses only the first sample note. The allocated list keeps its full size and is freed
    // as usual.
    if (mode == kSoundModeDrawing && s.sampleNoteCount > 1) {
        s.sampleNoteCount = 1;
    }
    ++*count;
    return true;
}

// Tries the effects on the body first and turns to those gathered for the note from its region
// only if the first yield no source. Returns the number of valid entries in sources, which must
// have room for kMaxSoundSources; the caller releases them with freeSoundSources.
int32_t gatherSoundSources(const NoteBody* body, const NoteRecord& note, SoundSource* sources,
                           int32_t track, const EffectKey* voiceKey, int32_t mode) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || t < 0 || t >= gTrackCount) {
        return 0;
    }
    float pitch = 0.0f;
    const float f0 = body->pitchTrack != nullptr && body->valueCount() > 0 ? body->pitchTrack[0] : 0.0f;
    if (f0 > 0.0f) {
        // Semitone scale with 440 Hz at 69, so 220 Hz gives 57. Only the first pitch value counts,
        // and a body without pitch searches with 0.
        pitch = 69.0f + 12.0f * std::log2(f0 / 440.0f);
    }
    const float duration = static_cast<float>(body->frameCount()) * body->framePeriod;
    const bool drum = isUnpitchedBody(body);
    int32_t count = 0;
    for (uint16_t i = 0; i < body->effectCount && count < kMaxSoundSources; ++i) {
        // The instances belong to the body, so they are passed as not owned and the sources must
        // not outlive their parameters.
        buildSoundSource(body->effects[i], pitch, drum, sources, &count, false, false, duration,
                         voiceKey, mode, t);
    }
    if (count == 0) {
        EffectInstance* gathered = nullptr;
        const int32_t n = collectRegionEffectsForNote(body, note, t, &gathered, false, true);
        for (int32_t i = 0; i < n && count < kMaxSoundSources; ++i) {
            buildSoundSource(gathered[i], pitch, drum, sources, &count, false, true, duration,
                             voiceKey, mode, t);
        }
        // Frees just the array. The sources hold their own copies of the instance structures, and
        // what those refer to is not released here.
        std::free(gathered);
    }
    // Sources whose sample notes fell outside their span are dropped.
    for (int32_t i = 0; i < count;) {
        SoundSource& s = sources[i];
        bool keep = s.sampleNotes != nullptr || s.sampleNoteCount == 0;
        keep = keep && notesOf(s.track).count > 0;
        for (int32_t k = 0; keep && k < s.sampleNoteCount; ++k) {
            if (!validNote(s.track, s.sampleNotes[k])) {
                keep = false;
                break;
            }
            const NoteRecord& n = notesOf(s.track).notes[s.sampleNotes[k]];
            const int32_t a = roundFrame(n.start, s.framePeriod);
            const int32_t b = roundFrame(n.end, s.framePeriod);
            // Sample notes are compared again with the span recorded when the source was built, so
            // a note that has been moved or lengthened beyond it since drops the source.
            keep = a >= s.firstFrame && b <= s.endFrame;
        }
        if (keep) {
            ++i;
            continue;
        }
        // Must precede the move, which overwrites this entry and would lose its list. The leftover
        // copy behind the last entry is no longer counted and so is not freed twice.
        freeSoundSource(&s);
        std::memmove(static_cast<void*>(&sources[i]), &sources[i + 1],
                     sizeof(SoundSource) * static_cast<size_t>(count - i - 1));
        --count;
    }
    return count;
}

// Plans how many layers each harmonic needs. counts receives the totals, ownCounts the body's own
// layers, and each source its allowance; the return value is the number of harmonics needed. Both
// arrays must hold kMaxHarmonics entries. The renderer later places layers under the same
// allowances, in the same order of sources and notes.
int32_t allocateSourceLayers(const NoteBody* body, SoundSource* sources, int32_t count,
                             uint8_t* counts, uint8_t* ownCounts, int32_t mode) {
    // Same rule as keepsOwnSound in the renderer; a change to one has to be made in the other.
    bool keepOwn = (body->flagsNow() & kBodyFlagInstrument) == 0;
    for (int32_t i = 0; i < count && keepOwn; ++i) {
        const EffectInstance& e = sources[i].instance;
        if (e.parameters != nullptr && e.parameterCount > 0 && e.parameters[0].value >= 100.0f &&
            effectEnvelope(e, 0) == nullptr) {
            keepOwn = false;
        }
    }
    for (int32_t m = 0; m < kMaxHarmonics; ++m) {
        ownCounts[m] = m < body->harmonicCount ? body->layerCounts[m] : 0;
        // If the own sound is replaced, counting starts at 0 and the samples share its room.
        // ownCounts is filled all the same, because the renderer still measures the own level from
        // those layers.
        counts[m] = keepOwn ? ownCounts[m] : 0;
    }
    int32_t highest = keepOwn ? body->harmonicCount : 0;
    // Upper limit of layers per harmonic, own ones included. 8 remains in force for drawing;
    // ordinary use allows 24, or 48 to 72 with a loop palette, and rendering 254, which still fits
    // the 8-bit counts.
    int32_t cap = 8;
    int32_t loopSource = -1;
    if (mode == kSoundModeOrdinary) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t row = sources[i].paletteRow;
            if (row >= 0 && row < gZelCount && isLoopPaletteZelName(gZelList[row].name)) {
                loopSource = i;
                break;
            }
        }
        if (loopSource >= 0) {
            cap = count > 1 ? 72 : 48;
        } else {
            cap = 24;
        }
    } else if (mode == kSoundModeRender) {
        cap = 254;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t share = 0;
        if (loopSource >= 0) {
            // The loop source gets 48 layers and the others divide the remaining 24: with four
            // sources each of the other three gets 8. Without a loop source all shares are equal,
            // so three sources under a cap of 24 get 8 each.
            share = i == loopSource ? 48 : (count > 1 ? (72 - 48) / (count - 1) : 0);
        } else {
            share = count > 0 ? cap / count : 0;
        }
        sources[i].allowance = static_cast<uint8_t>(std::min(share, 254));
    }
    for (int32_t i = 0; i < count; ++i) {
        SoundSource& s = sources[i];
        int32_t counter[kMaxHarmonics] = {};
        for (int32_t k = 0; k < s.sampleNoteCount; ++k) {
            if (!validNote(s.track, s.sampleNotes[k])) {
                continue;
            }
            const NoteBody* b = notesOf(s.track).notes[s.sampleNotes[k]].body;
            if (b == nullptr) {
                continue;
            }
            for (int32_t m = 0; m < b->harmonicCount; ++m) {
                // Takes the smallest of three limits: the note's layers, what is left of the
                // allowance, and the room under the cap. With 6 layers, allowance 8 of which 4 are
                // used, and 14 of 24 places taken, 4 are added. The lower limit of 0 matters when
                // the own layers alone already exceed the cap.
                const int32_t v = std::max(
                    0, std::min({static_cast<int32_t>(b->layerCounts[m]), s.allowance - counter[m],
                                 cap - static_cast<int32_t>(counts[m])}));
                counts[m] = static_cast<uint8_t>(counts[m] + v);
                counter[m] += v;
            }
            // A sample with more harmonics than the note raises the result, so the caller can make
            // room for them.
            highest = std::max(highest, static_cast<int32_t>(b->harmonicCount));
        }
    }
    return highest;
}
