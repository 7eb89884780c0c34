// Voice collection and the voice cache: the notes sounding in a real-time
// pass become voices (the note's own body and the bodies its Harmony, Chord,
// Reverb and Delay effects add), built once and cached across blocks, and
// listed harmonic by harmonic loudest first so that a short budget drops the
// quietest partials. Owns gVoiceCache and the band levels.
// Everything here runs on the playback thread under gRenderMutex, or takes it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_internal.h"
#include "audio/input_recording.h"
#include "document/document.h"
#include "editing/editing.h"
#include "platform/platform.h"

namespace {

// One entry per built voice. The same pointer also sits in the owner's voices list, so whoever
// frees a voice has to clear both places.
struct CachedVoice {
    NoteBody* owner;
    NoteBody* voice;
    // Pass time at which expireCachedVoices may free the voice, set once when the entry is
    // appended.
    float expiry;   // seconds
};

CachedVoice gVoiceCache[kMaxCachedVoices];
int32_t gVoiceCacheCount = 0;
// The entries are indexes into order, not into the notes, so a note is reached as
// notes[order[gSelected[s]]].
std::vector<int32_t> gSelected;   // order positions selected by the scan (reused)
std::vector<uint8_t> gSelectedEdited;   // per selected note: its edited mark was taken this pass

// Slack around a pass when testing which notes sound in it, seconds.
constexpr float kPassSlack = 0.02f;
// The scan stops at a note that ended before the look-back and started this much earlier.
constexpr float kScanStopSeconds = 30.0f;
constexpr int32_t kScanSkip = 1024;
constexpr int32_t kClockCheckNotes = 256;
// Selected-note spans beyond which older notes are shed.
constexpr int32_t kSpanDropUnpitched = 192;
constexpr int32_t kSpanDropOld = 768;
constexpr float kEndedSlack = 0.01f;
constexpr int32_t kAdjacentSortLimit = 256;
constexpr float kMaxThreshold = 32.0f;
constexpr uint16_t kVoiceFlagRebuild = kBodyFlagEdited;   // a voice copies its owner's edited mark
constexpr uint16_t kBodyFlagFirstValueHigh = 0x80;
constexpr float kFirstValueHigh = 1000.0f;
constexpr uint16_t kVoiceFlagHiddenGroup = 0x2000;
constexpr uint16_t kVoiceFlagGroupedGroup = 0x4000;
constexpr float kBandEdges[kOutputBandCount + 1] = {
    20, 40, 60, 80, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000,
    4000, 5000, 6000, 7000, 8000, 9000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000, 24000};
constexpr float kBandLevelExponent = 0.6020599913f;
constexpr int32_t kToolModeUnpitched = 64;   // the tool for editing unpitched sound
constexpr uint16_t kVoiceEffectTypes[4] = {kEffectTypeHarmony, kEffectTypeChord, kEffectTypeReverb,
                                           kEffectTypeDelay};

// Maps a frequency to the band whose lower edge it has reached. Everything below 60 goes to band 0
// and everything from 22000 up to band 28, so the result always indexes bandSums. For 450 the loop
// stops at j = 7, because 450 is at least kBandEdges[7] = 400 and below kBandEdges[8] = 500.
int32_t bandOf(float frequency) {
    if (frequency < kBandEdges[2]) {
        return 0;
    }
    if (frequency >= kBandEdges[28]) {
        return 28;
    }
    int32_t j = 1;
    while (j < 28 && frequency >= kBandEdges[j + 1]) {
        ++j;
    }
    return j;
}

// A full cache refuses the entry. The voice then still hangs on its owner's list, and
// releaseBodyVoices can free it from there.
bool appendToCache(NoteBody* owner, NoteBody* voice, float expiry) {
    if (gVoiceCacheCount >= kMaxCachedVoices) {
        return false;
    }
    gVoiceCache[gVoiceCacheCount++] = {owner, voice, expiry};
    return true;
}

// Bodies that isTakeBody recognises are not freed here. For them only the references in the
// owner's list and in the cache go away.
void deleteVoice(NoteBody* voice) {
    if (!isTakeBody(voice)) {
        deleteNoteBody(voice);
    }
}

// Drops the cache entries whose voice is gone (voice nullptr), keeping the order.
void compactCache() {
    int32_t kept = 0;
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        // An entry also goes when its owner has no voice list left. The owner is read here, so a
        // body's voices must be released before the body itself is freed.
        if (gVoiceCache[i].voice != nullptr && gVoiceCache[i].owner->voices != nullptr) {
            gVoiceCache[kept++] = gVoiceCache[i];
        }
    }
    gVoiceCacheCount = kept;
}

// Only blanks the matching entries; the caller has to run compactCache afterwards to close the
// gaps.
void dropFromCache(const NoteBody* voice) {
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        if (gVoiceCache[i].voice == voice) {
            gVoiceCache[i].voice = nullptr;
        }
    }
}

// Frees every voice of a body and its list; the caller holds gRenderMutex.
void releaseBodyVoices(NoteBody* body) {
    for (int32_t i = 0; i < body->voiceCount; ++i) {
        auto* voice = static_cast<NoteBody*>(body->voices[i]);
        // The cache reference goes first, so that no entry is left pointing at freed memory.
        dropFromCache(voice);
        if (voice != nullptr) {
            deleteVoice(voice);
        }
    }
    std::free(body->voices);
    // A null list with both counts at zero is the state of a body without voices, from which
    // reserveVoiceList can allocate again.
    body->voices = nullptr;
    body->voiceCount = 0;
    body->voiceCapacity = 0;
    compactCache();
}

void setGroupFlags(NoteBody* voice, const NoteRecord& note, int32_t track) {
    // Both bits are cleared first, so a voice whose note has no group, or whose track does not
    // resolve, carries neither.
    voice->flags = static_cast<uint16_t>(voice->flags & ~(kVoiceFlagHiddenGroup | kVoiceFlagGroupedGroup));
    const int32_t t = resolveTrack(track);
    const AudioGroup* group = t >= 0 && note.audioGroupId != 0 ? findAudioGroup(gTracks[t], note.audioGroupId) : nullptr;
    if (group != nullptr) {
        if ((group->flags & kAudioGroupFlagBoxed) != 0) {
            voice->flags |= kVoiceFlagHiddenGroup;
        }
        if ((group->flags & kAudioGroupFlagHidden) != 0) {
            voice->flags |= kVoiceFlagGroupedGroup;
        }
    }
}

// Peak of layer k of harmonic m: the first min(h, 4) frames, then every f-th.
float peakEstimate(const NoteBody* voice, int32_t m, int32_t k) {
    const int32_t h = voice->frameCount();
    // The layers of a harmonic lie one after another, h frames each, so layer k begins at k * h.
    const uint16_t* amplitudes = voice->harmonics[m]->amplitudes + static_cast<int64_t>(k) * h;
    // The stride keeps the cost low at the price of possibly missing a short peak between two
    // samples. With h = 64 the stride is 4, so frames 0 to 3 and then 4, 8, up to 60 are read, 19
    // values instead of 64. Above 255 frames it stays at 16.
    const int32_t step = h > 255 ? 16 : std::max(h / 16, 2);
    uint16_t peak = 0;
    for (int32_t i = 0; i < std::min(h, 4); ++i) {
        peak = std::max(peak, amplitudes[i]);
    }
    for (int32_t i = 4; i < h; i += step) {
        peak = std::max(peak, amplitudes[i]);
    }
    return peak;
}

// State of one collectVoices pass, handed to buildVoice and listVoice. The full mark is set when
// the list has no room left, and it ends both build phases.
struct Collection {
    int32_t track;
    const NoteGroupNode* playNode;
    int32_t rate;
    float passStartSeconds;
    float passEndSeconds;
    VoiceEntry* list;
    int32_t count;
    float threshold;
    // Summed in the base phase only, so effect voices do not add to the displayed bands.
    float bandSums[kOutputBandCount];
    bool full;
};

// Lists the harmonics of a voice whose peak reaches the threshold.
void listVoice(Collection& c, NoteBody* voice, NoteRecord* note, bool basePhase) {
    const float period = bodyFramePeriod(voice, c.track);
    const int32_t samplesPerFrame = noteFrameSamples(voice, *note);
    const float middle = (note->effectiveStart + note->effectiveEnd) * 0.5f;
    const float barLength = barLengthAt(middle, c.track);
    const auto startFrame = static_cast<int32_t>(noteGrainStartFrame(*note, c.rate));
    float threshold = c.threshold;
    // Such a voice is listed from half the usual peak, for example from 4 when the pass threshold
    // is 8. The flag is tested together with the first pitch value, and the null check must come
    // before that read.
    if ((voice->flags & kBodyFlagFirstValueHigh) != 0 && voice->pitchTrack != nullptr &&
        voice->pitchTrack[0] > kFirstValueHigh) {
        threshold *= 0.5f;
    }
    const int32_t values = voice->valueCount();
    // Editing unpitched sound in a frequency band: only that band (widened by
    // half a frequency step) plays.
    const bool band = gToolMode.load() == kToolModeUnpitched && c.playNode != nullptr &&
                      c.playNode->highFrequency > c.playNode->lowFrequency;
    // With a bin width of 10 and a node from 400 to 500, partials from 395 to 505 pass the band
    // test.
    const float halfStep = 0.5f * gTracks[c.track].spectrumBinWidth;
    for (int32_t m = 0; m < voice->harmonicCount && !c.full; ++m) {
        const HarmonicArrays* arrays = voice->harmonics[m];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < voice->layerCounts[m]; ++k) {
            if (band && arrays->frequencies != nullptr && values > 0) {
                // The first frequency value stands for the whole layer; later movement of the
                // partial is not looked at.
                const float frequency = arrays->frequencies[static_cast<int64_t>(k) * values];
                if (frequency < c.playNode->lowFrequency - halfStep ||
                    frequency > c.playNode->highFrequency + halfStep) {
                    break;
                }
            }
            const float peak = peakEstimate(voice, m, k);
            if (peak < threshold) {
                continue;
            }
            // The band sum is taken before the room check, so the partial that finds the list full
            // still counts in its band.
            if (basePhase && arrays->frequencies != nullptr && values > 0) {
                const float frequency = arrays->frequencies[static_cast<int64_t>(k) * values];
                c.bandSums[bandOf(frequency)] += peak * layerGainAt(voice, c.track, frequency);
            }
            // The count never passes kMaxVoiceEntries, so the caller's list must have room for
            // that many entries.
            if (c.count >= kMaxVoiceEntries) {
                c.full = true;
                break;
            }
            // The entry keeps bare pointers to the voice and the note, so the list can only be
            // used until one of them is freed.
            c.list[c.count++] = VoiceEntry{voice, static_cast<uint8_t>(m), static_cast<uint8_t>(k), period,
                                           note, samplesPerFrame, startFrame, peak, barLength};
        }
    }
}

// Builds (or refreshes) voice index of a note; nullptr when it fails.
NoteBody* buildVoice(Collection& c, NoteRecord* note, int32_t index, const EffectInstance* instance,
                     float value, uint8_t voiceIndex) {
    NoteBody* body = note->body;
    // Room is made before building, so that a finished voice can always be stored.
    if (!reserveVoiceList(body, index + 1)) {
        return nullptr;
    }
    // An existing voice is handed to the rebuild for refreshing; a null one asks for a new voice.
    NoteBody* voice = index < body->voiceCount ? static_cast<NoteBody*>(body->voices[index]) : nullptr;
    const bool fresh = voice == nullptr;
    if (!rebuildNoteAfterEdit(body, &voice, note, c.track, kRebuildRender, false, instance, value,
                              voiceIndex, c.passStartSeconds, c.passEndSeconds) ||
        voice == nullptr) {
        return nullptr;
    }
    if (fresh) {
        // Voices are stored without gaps, so a new one is accepted only directly behind the last.
        // If index 1 failed and voiceCount is still 1, a new voice for index 2 is deleted again
        // instead of landing in the wrong slot.
        if (index != body->voiceCount) {
            deleteVoice(voice);
            return nullptr;
        }
        body->voices[body->voiceCount++] = voice;
        setGroupFlags(voice, *note, c.track);
        // The voice is already on the list, so its own delay counts in the expiry. A note ending
        // at 10 s whose longest delay is 0.5 s gives 10.5 s.
        appendToCache(body, voice, note->effectiveEnd + maxVoiceDelay(body));
    }
    return voice;
}

}  // namespace

int32_t cachedVoiceCount() { return gVoiceCacheCount; }

// Grows the list to exactly the capacity asked for and never shrinks it. The capacity field has 16
// bits, hence the upper limit. When realloc fails the old list stays valid and unchanged, so the
// caller can go on with the voices it has.
bool reserveVoiceList(NoteBody* body, int32_t capacity) {
    if (capacity <= body->voiceCapacity) {
        return true;
    }
    if (capacity > UINT16_MAX) {
        return false;
    }
    void** grown = static_cast<void**>(std::realloc(body->voices, sizeof(void*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        return false;
    }
    body->voices = grown;
    body->voiceCapacity = static_cast<uint16_t>(capacity);
    return true;
}

// Takes the voice off the list without freeing it and without touching the cache; the caller does
// both. The rest keep their order. When the last voice goes the list is freed too, because a null
// list is what compactCache reads as an owner without voices.
void removeVoiceFromOwner(NoteBody* owner, NoteBody* voice) {
    if (owner == nullptr || owner->voices == nullptr) {
        return;
    }
    for (int32_t i = 0; i < owner->voiceCount; ++i) {
        if (owner->voices[i] == voice) {
            // Removing i = 1 from four voices moves 4 - 1 - 1 = 2 pointers down.
            std::memmove(&owner->voices[i], &owner->voices[i + 1],
                         sizeof(void*) * static_cast<size_t>(owner->voiceCount - i - 1));
            --owner->voiceCount;
            break;
        }
    }
    if (owner->voiceCount == 0) {
        std::free(owner->voices);
        owner->voices = nullptr;
        owner->voiceCapacity = 0;
    }
}

// Reads each voice's renderFactor as its delay in seconds and returns the largest, or 0 for a body
// without voices. collectVoices adds it to the note's end, so that a note stays selected while its
// latest voice can still sound.
float maxVoiceDelay(const NoteBody* body) {
    float delay = 0.0f;
    for (int32_t i = 0; i < body->voiceCount; ++i) {
        if (const auto* voice = static_cast<const NoteBody*>(body->voices[i])) {
            delay = std::max(delay, voice->renderFactor);
        }
    }
    return delay;
}

void sortVoicesByLoudness(VoiceEntry* entries, int32_t count) {
    // Quicksort with an explicit stack of ranges, descending by peak.
    struct Range {
        int32_t low;
        int32_t high;
    };
    // A count of 0 pushes the range 0 to -1, which is dropped at once. Equal peaks may change
    // places.
    std::vector<Range> stack;
    stack.push_back({0, count - 1});
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        if (r.low >= r.high) {
            continue;
        }
        const float pivot = entries[(r.low + r.high) / 2].peak;
        int32_t i = r.low;
        int32_t j = r.high;
        while (i <= j) {
            // The strict comparisons stop both scans at an entry equal to the pivot, which keeps
            // them inside the range.
            while (entries[i].peak > pivot) {
                ++i;
            }
            while (entries[j].peak < pivot) {
                --j;
            }
            if (i <= j) {
                std::swap(entries[i], entries[j]);
                ++i;
                --j;
            }
        }
        stack.push_back({r.low, j});
        stack.push_back({i, r.high});
    }
}

// The bars are contiguous, each starting where the one before ended. With a first start of 0 and
// ends at 2, 4 and 7, the longest bar is 3 and the result 6. A track that does not resolve, or has
// no bars, gives 0.
float longestBarTwice(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0f;
    }
    const TrackRecord& record = gTracks[t];
    float longest = 0.0f;
    float previous = record.firstBarStart;
    for (int32_t b = 0; b < record.barCount; ++b) {
        longest = std::max(longest, record.barEnds[b] - previous);
        previous = record.barEnds[b];
    }
    return 2.0f * longest;
}

// The product of the upper limits of the first two Reverb parameters. Together with
// longestBarTwice it sets how far back collectVoices looks for ended notes.
float reverbTailLimit() {
    return effectParameterLimit(kEffectTypeReverb, 0) * effectParameterLimit(kEffectTypeReverb, 1);
}

// Selects the notes that can sound in the pass, then builds and lists their base voices, then
// their effect voices, and at last sorts the list. The order matters: the threshold and the span
// come from the complete selection, and effect voices are built from the base voice. The caller
// holds gRenderMutex, since voices are freed and created here.
void collectVoices(int32_t track, const int32_t* order, int32_t orderCount, int32_t passStart,
                   int32_t passEnd, const NoteGroupNode* playNode, VoiceEntry* list,
                   int32_t* count, int32_t budgetMs) {
    *count = 0;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    const int32_t clockStart = clockMilliseconds();
    Collection c{};
    c.track = t;
    c.playNode = playNode;
    c.rate = outputRate();
    c.passStartSeconds = static_cast<float>(passStart) / c.rate;
    c.passEndSeconds = static_cast<float>(passEnd) / c.rate;
    c.list = list;
    const float u = c.passStartSeconds;
    const float g = c.passEndSeconds;
    const float lookBack = std::max(longestBarTwice(t), reverbTailLimit());
    const float oldest = u - lookBack - kPassSlack;
    // Both limits count from clockStart. With a budget of 20 ms the scan may run until 6 ms and
    // the building until 12 ms.
    const int32_t scanBudget = static_cast<int32_t>(0.3f * budgetMs + 0.5f);
    const int32_t buildBudget = static_cast<int32_t>(0.6f * budgetMs + 0.5f);
    if (gInputRecordingTrack.load() >= 0) {
        buildMetronomeClicks(u, g);
    }
    NoteRecord* notes = gTracks[t].noteLists[0].notes;

    // Scan from the end of the start order, skipping blocks that start after the pass.
    gSelected.clear();
    int32_t end = orderCount;
    // The order is sorted by start, so if the note just before a block starts after the pass, the
    // whole block does too. With 5000 notes the first probe is position 3975, and a hit drops the
    // last 1024.
    while (end > kScanSkip && notes[order[end - kScanSkip - 1]].effectiveStart >= g + kPassSlack) {
        end -= kScanSkip;
    }
    double work = 0.0;
    for (int32_t i = end - 1, scanned = 0; i >= 0; --i, ++scanned) {
        // The clock is read once every 256 notes. The scan runs from late to early starts, so
        // running out of time loses the earliest notes.
        if (scanned % kClockCheckNotes == kClockCheckNotes - 1 && clockMilliseconds() - clockStart >= scanBudget) {
            break;
        }
        NoteRecord& note = notes[order[i]];
        // One ended note is not enough to stop, since a long note that started earlier may still
        // be sounding. The extra start distance bounds how far the scan goes on for such notes.
        if (note.effectiveEnd < oldest && note.effectiveStart < oldest - kScanStopSeconds) {
            break;
        }
        if (note.effectiveStart > g + kPassSlack || note.effectiveEnd < oldest || note.body == nullptr) {
            continue;
        }
        bool missing = false;
        if (!layerLetsNoteSound(note, t, &missing)) {
            continue;
        }
        if (missing) {
            note.body->layerTypeSlots[0].type = kNoLayerType;   // under gRenderMutex
        }
        const float half = voiceHalfFrame(note.body, note, t);
        const float delay = maxVoiceDelay(note.body);
        // The note is widened by half a frame on both sides, and its end also by the longest delay
        // of its voices, before it is compared with the pass in samples.
        if (!((note.effectiveEnd + half + delay) * c.rate + 0.5f > passStart) ||
            !((note.effectiveStart - half) * c.rate + 0.5f < passEnd) ||
            layerGainAt(note.body, t, 0.0f) == 0.0f ||
            (playNode != nullptr && !isNoteInGroup(playNode, static_cast<uint32_t>(order[i]),
                                                   static_cast<int16_t>(t), nullptr, 0))) {
            continue;
        }
        gSelected.push_back(i);
        // Louder notes and notes with more voices weigh more, which raises the peak threshold in
        // busy passages.
        work += static_cast<double>(note.level) * std::max<int32_t>(1, note.body->voiceCount);
    }
    // The scan ran downwards, so reversing gives ascending order, on which the span and the two
    // build phases rely.
    std::reverse(gSelected.begin(), gSelected.end());
    // A work of 131072 gives a threshold of 4. The lower bound of 1 keeps silent partials off the
    // list.
    c.threshold = std::clamp(static_cast<float>(work / 32768.0), 1.0f, kMaxThreshold);
    // Measures the distance in the start order, unselected notes included. A selection reaching
    // from position 100 to 400 has a span of 300 even if few notes between them were chosen.
    const int32_t span = gSelected.empty() ? 0 : gSelected.back() - gSelected.front();
    // The marks are taken before any voice is built: an edit that lands while
    // this pass runs keeps its mark, and the next pass rebuilds its voices.
    gSelectedEdited.resize(gSelected.size());
    for (size_t s = 0; s < gSelected.size(); ++s) {
        gSelectedEdited[s] = takeBodyEdited(notes[order[gSelected[s]]].body) ? 1 : 0;
    }

    // Sheds notes in crowded passages and rejects notes without frames. Both phases ask it, and
    // the effect phase is stricter with unpitched notes.
    auto skipped = [&](const NoteRecord& note, bool effectPhase) {
        const NoteBody* body = note.body;
        const bool unpitched = body->isSingleValue();
        if (span > kSpanDropUnpitched && unpitched && (effectPhase || note.effectiveEnd < u - kEndedSlack)) {
            return true;
        }
        if (span > kSpanDropOld) {
            // The wider the span, the shorter an ended note is kept, but at least 1 s. With a
            // look-back of 20 s and a span of 2304 the cap is 20 * 768 / 1536 = 10 s, and the
            // note's own longest delay can shorten that.
            const float keep = std::max(1.0f, std::min(maxVoiceDelay(body),
                                                       lookBack * kSpanDropOld / static_cast<float>(span - kSpanDropOld)));
            if (note.effectiveEnd < u - kEndedSlack - keep) {
                return true;
            }
        }
        return body->frameCount() <= 0 || noteFrameSamples(body, note) <= 0;
    };

    // Base phase, upwards.
    for (size_t s = 0; s < gSelected.size() && !c.full; ++s) {
        NoteRecord* note = &notes[order[gSelected[s]]];
        if (skipped(*note, false)) {
            continue;
        }
        // Voices of an edited note are thrown away and built anew rather than refreshed.
        if (gSelectedEdited[s] != 0 && note->body->voices != nullptr) {
            releaseBodyVoices(note->body);
        }
        // Clearing the entry records that the edit was dealt with; entries still set after the
        // phases get their mark back.
        gSelectedEdited[s] = 0;
        // The hook is optional. When it returns true, the existing voices no longer fit and are
        // released as after an edit.
        if (gAudioServiceHooks.applyLayerEffectChoice &&
            gAudioServiceHooks.applyLayerEffectChoice(note, t, g - u) && note->body->voices != nullptr) {
            releaseBodyVoices(note->body);
        }
        NoteBody* voice = buildVoice(c, note, 0, nullptr, 0.0f, 0);
        // The base voice is built even when it has ended and is not listed, because the effect
        // phase needs it as voices[0].
        if (voice != nullptr && (note->effectiveEnd + voiceHalfFrame(voice, *note, t)) * c.rate > passStart) {
            listVoice(c, voice, note, true);
        }
        // Checked after a note is finished, so a voice is never left half built.
        if (clockMilliseconds() - clockStart >= buildBudget) {
            break;
        }
    }
    // Effect phase, downwards.
    for (size_t s = gSelected.size(); s-- > 0 && !c.full;) {
        NoteRecord* note = &notes[order[gSelected[s]]];
        if (skipped(*note, true) || note->body->voiceCount == 0) {
            continue;
        }
        auto* base = static_cast<NoteBody*>(note->body->voices[0]);
        VoiceEffectSlot slots[kMaxVoiceEffects];
        int32_t slotCount = 0;
        collectNoteEffectsOfTypes(base, *note, kVoiceEffectTypes, slots, &slotCount, t);
        // Index 0 is the base voice, and the effect voices are numbered through all slots. Slots
        // with 3 and 2 voices get the indexes 1 to 3 and 4 to 5, so each keeps its place from pass
        // to pass.
        int32_t index = 1;
        for (int32_t e = 0; e < slotCount && !c.full; ++e) {
            for (int32_t d = 0; d < slots[e].voiceCount && !c.full; ++d, ++index) {
                if (NoteBody* voice = buildVoice(c, note, index, slots[e].instance, slots[e].voiceValues[d],
                                                 static_cast<uint8_t>(d))) {
                    listVoice(c, voice, note, false);
                }
            }
        }
        // The loops above end without leaving the body, so the slots are released even when the
        // list is full.
        freeCollectedNoteEffects(slots, &slotCount);
        if (clockMilliseconds() - clockStart >= buildBudget) {
            break;
        }
    }

    // A note this pass skipped or did not reach within its budget keeps its
    // voices as they were: its mark goes back, so a later pass rebuilds them.
    for (size_t s = 0; s < gSelected.size(); ++s) {
        if (gSelectedEdited[s] != 0) {
            markBodyEdited(notes[order[gSelected[s]]].body);
        }
    }
    for (int32_t s : gSelected) {
        NoteBody* body = notes[order[s]].body;
        for (int32_t v = 0; v < body->voiceCount; ++v) {
            auto* voice = static_cast<NoteBody*>(body->voices[v]);
            voice->flags = static_cast<uint16_t>(voice->flags & ~kVoiceFlagRebuild);
        }
    }
    for (int32_t j = 0; j < kOutputBandCount; ++j) {
        // The sum is scaled by 1/√2 and related to full scale before the power is applied. A
        // scaled value of 0.01 gives 0.0625 and 0.1 gives 0.25. An empty band is set to 0
        // directly.
        gOutputBandLevels[j] = c.bandSums[j] > 0.0f
            ? std::pow(c.bandSums[j] * 0.7071067812f / kRenderFullScale, kBandLevelExponent)
            : 0.0f;
    }
    // Short lists are sorted by exchanging neighbours, which keeps equal peaks in their listed
    // order; longer ones go to the quicksort.
    if (c.count <= kAdjacentSortLimit) {
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (int32_t i = 0; i + 1 < c.count; ++i) {
                if (list[i].peak < list[i + 1].peak) {
                    std::swap(list[i], list[i + 1]);
                    swapped = true;
                }
            }
        }
    } else {
        sortVoicesByLoudness(list, c.count);
    }
    *count = c.count;
}

// Frees the voices whose expiry has been reached, or all of them when playback without looping
// comes within 1 ms of the loop end. It takes no lock itself, so the caller holds gRenderMutex.
void expireCachedVoices(float time, float loopEnd) {
    const bool atLoopEnd = !gPlaybackLooping.load() && loopEnd > 0.0f && loopEnd > playStartSeconds() &&
                           time >= loopEnd - 0.001f;
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        CachedVoice& entry = gVoiceCache[i];
        if (entry.voice != nullptr && (entry.expiry <= time || atLoopEnd)) {
            removeVoiceFromOwner(entry.owner, entry.voice);
            deleteVoice(entry.voice);
            // Entries are only blanked inside the loop and closed up once afterwards, so the index
            // stays valid.
            entry.voice = nullptr;
        }
    }
    compactCache();
}

// Takes gRenderMutex itself. Each voice leaves its owner's list before it is freed, so no body
// keeps a dangling pointer, and the count can then simply be set to 0.
void clearVoiceCache() {
    ScopedProgramMutex lock(gRenderMutex);
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        CachedVoice& entry = gVoiceCache[i];
        if (entry.voice != nullptr) {
            removeVoiceFromOwner(entry.owner, entry.voice);
            deleteVoice(entry.voice);
        }
    }
    gVoiceCacheCount = 0;
}

// Also gives back the memory of the scratch lists, which clear alone would keep reserved.
void resetVoiceCache() {
    clearVoiceCache();
    gSelected.clear();
    gSelected.shrink_to_fit();
    gSelectedEdited.clear();
    gSelectedEdited.shrink_to_fit();
}

// Releases one body's voices under the lock. The range belongs to the note being changed and only
// decides whether the current loop pass counts as changed.
void freeNoteVoices(NoteBody* body, float rangeStart, float rangeEnd) {
    if (body == nullptr || body->voices == nullptr) {
        return;
    }
    ScopedProgramMutex lock(gRenderMutex);
    float ls = 0.0f;
    float le = 0.0f;
    currentLoopRegion(&ls, &le);
    // The overlap test is strict on both sides: for a loop from 4 to 8, a range from 7 to 9 counts
    // and one from 8 to 9 does not. A range end of 0 never counts.
    if (rangeEnd > 0.0f && rangeEnd > ls && rangeStart < le && le > playStartSeconds() && gTakesArmed.load()) {
        gLoopPassChanged = true;
    }
    releaseBodyVoices(body);
}

// Frees nothing. It marks the owners that use one of the effects, and the next collectVoices that
// reaches them takes the mark and rebuilds their voices.
void markVoicesOfEffects(const int32_t* effectIds, int32_t count) {
    ScopedProgramMutex lock(gRenderMutex);
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        NoteBody* owner = gVoiceCache[i].owner;
        if (owner->voices == nullptr) {
            continue;
        }
        for (int32_t e = 0; e < owner->effectCount; ++e) {
            if (std::find(effectIds, effectIds + count, owner->effects[e].key.id) != effectIds + count) {
                markBodyEdited(owner);
            }
        }
    }
}

// Marks for rebuilding as markVoicesOfEffects does, but by layer, and leaves the locking to its
// caller.
void markVoicesOfLayers(const uint16_t* layerIds, int32_t count) {
    for (int32_t i = 0; i < gVoiceCacheCount; ++i) {
        NoteBody* owner = gVoiceCache[i].owner;
        // A body without a layer type is looked up as id 0, so passing 0 reaches those bodies.
        const uint16_t id = owner->layerTypeSlots[0].type == kNoLayerType ? 0 : owner->layerTypeSlots[0].type;
        if (std::find(layerIds, layerIds + count, id) != layerIds + count) {
            markBodyEdited(owner);
        }
    }
}

// Attaches a voice built elsewhere. The list is not grown here, so the caller must have made room
// with reserveVoiceList. On false nothing was attached and the voice is still the caller's.
bool addLiveVoice(NoteRecord* note, NoteBody* voice, float expiry, int32_t track) {
    NoteBody* body = note->body;
    if (body == nullptr || body->voiceCount >= body->voiceCapacity) {
        return false;
    }
    body->voices[body->voiceCount++] = voice;
    appendToCache(body, voice, expiry);
    setGroupFlags(voice, *note, track);
    return true;
}
