// The play state and output globals the renderer reads (idle until playback
// drives them), the playback format, the service hooks of later issues, the
// note order by start, layer audibility and the plan an offline render fixes
// before its threads start.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "audio/audio_internal.h"
#include "document/document.h"

// Holds shared output state as globals and turns a document's notes into the data a render works
// from. setPlaybackFormat fills gPlaybackFormat and gOutputSampleRate together, and
// noteFrameSamples reads the rate back through outputRate. buildRenderPlan picks the documents,
// then stores for each the note order from noteOrderByStart and the flags from isNoteAudible;
// these are copies, so later note, layer or solo changes need a new plan. gPlaybackFormat,
// gOutputBandLevels and the hooks are not atomic: a write must not overlap a use on another
// thread.
WaveFormatRecord gPlaybackFormat{kWaveFormatPcm, 2, 48000, 192000, 4, 16, 0};
std::atomic<bool> gPlaybackLooping{false};
std::atomic<bool> gLoopRegionOn{false};
std::atomic<int32_t> gPlayingSlot{-1};
std::atomic<bool> gMultiDocumentPlay{false};
std::atomic<float> gPlayStartBase{0.0f};
std::atomic<float> gPlayLeadIn{0.0f};
std::atomic<float> gOutputPlayTime{2147483648.0f};
std::atomic<bool> gOutputPlaying{false};
float gOutputLatency = 0.0f;
std::atomic<bool> gFirstFill{false};
std::atomic<bool> gFillReachesEnd{false};
std::atomic<bool> gRenderOverloaded{false};
std::atomic<int32_t> gRenderOverloadClock{0};
float gOutputBandLevels[kOutputBandCount];
AudioServiceHooks gAudioServiceHooks;


namespace {

constexpr int32_t kDefaultRate = 48000;
constexpr int32_t kDefaultChannels = 2;
constexpr int32_t kDefaultBits = 16;
constexpr int32_t kFloatBits = 32;
// Loop regions shorter than this, or ending this close to the play start, are ignored.
constexpr float kLoopMinimum = 0.001f;

}  // namespace

// A zero argument picks that field's default independently. blockAlign must be set before the byte
// rate derived from it: (0, 0, 0) gives 2 * 16 / 8 = 4 bytes per frame and 48000 * 4 = 192000
// bytes per second.
void setPlaybackFormat(int32_t rate, int32_t channels, int32_t bits) {
    rate = rate == 0 ? kDefaultRate : rate;
    channels = channels == 0 ? kDefaultChannels : channels;
    bits = bits == 0 ? kDefaultBits : bits;
    gPlaybackFormat.channels = static_cast<uint16_t>(channels);
    gPlaybackFormat.samplesPerSecond = static_cast<uint32_t>(rate);
    gPlaybackFormat.bitsPerSample = static_cast<uint16_t>(bits);
    gPlaybackFormat.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    gPlaybackFormat.averageBytesPerSecond = static_cast<uint32_t>(rate) * gPlaybackFormat.blockAlign;
    gPlaybackFormat.formatTag = bits >= kFloatBits ? kWaveFormatFloat : kWaveFormatPcm;
    gPlaybackFormat.extraSize = 0;
    gOutputSampleRate = rate;
}

int32_t outputRate() {
    const int32_t rate = static_cast<int32_t>(gPlaybackFormat.samplesPerSecond);
    return rate > 0 ? rate : kDefaultRate;
}

float playStartSeconds() { return gPlayStartBase + gPlayLeadIn; }

// Writes both bounds even when it returns false, so callers must test the result. With a play
// start of 2.0, a region ending at 2.0005 is ignored, since 2.0005 - 0.001 is not above 2.0.
bool activeLoopRegion(float* start, float* end) {
    float ls = -1.0f;
    float le = -1.0f;
    currentLoopRegion(&ls, &le);
    *start = ls;
    *end = le;
    return gLoopRegionOn.load() && !gPlaybackLooping.load() && le - kLoopMinimum > playStartSeconds() &&
           le >= 0.0f && le > ls + kLoopMinimum;
}

void resetAudioState() {
    clearVoiceCache();
    releaseRenderState();
    resetTakes();
    gAudioServiceHooks = AudioServiceHooks{};
    // Zeros select the defaults, which also puts gOutputSampleRate back to 48000.
    setPlaybackFormat(0, 0, 0);
    gPlaybackLooping = false;
    gLoopRegionOn = false;
    gPlayingSlot = -1;
    gMultiDocumentPlay = false;
    gPlayStartBase = 0.0f;
    gPlayLeadIn = 0.0f;
    gOutputPlayTime = 2147483648.0f;
    gOutputPlaying = false;
    gOutputLatency = 0.0f;
    gFirstFill = false;
    gFillReachesEnd = false;
    gRenderOverloaded = false;
    gRenderOverloadClock = 0;
    std::fill(std::begin(gOutputBandLevels), std::end(gOutputBandLevels), 0.0f);
}

// ---------------------------------------------------------------------------
// Note order and audibility
// ---------------------------------------------------------------------------

int32_t* noteOrderByStart(int32_t track, bool /*force*/, bool upToRecordingStart, int32_t* count) {
    *count = 0;
    // The caller owns the returned array and frees it with delete[]. On nullptr the count stays 0.
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return nullptr;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const int32_t n = static_cast<int32_t>(list.count);
    // At least one element is allocated, so an empty list still returns an array and nullptr is
    // left to mean failure.
    auto* order = new (std::nothrow) int32_t[std::max(n, 1)];
    if (order == nullptr) {
        return nullptr;
    }
    std::iota(order, order + n, 0);
    // Notes recorded by a running input recording would keep their stored
    // order; the recording service is not built, so every note is sorted.
    (void)upToRecordingStart;
    const int32_t windowEnd = n;
    const NoteRecord* notes = list.notes;
    const bool sorted = std::is_sorted(order, order + windowEnd, [notes](int32_t a, int32_t b) {
        return notes[a].effectiveStart < notes[b].effectiveStart;
    });
    if (!sorted) {
        // Stable, so notes with equal starts keep their list order and the result is the same on
        // each call.
        std::stable_sort(order, order + windowEnd, [notes](int32_t a, int32_t b) {
            return notes[a].effectiveStart < notes[b].effectiveStart;
        });
    }
    *count = n;
    return order;
}

bool layerLetsNoteSound(const NoteRecord& note, int32_t track, bool* layerMissing) {
    *layerMissing = false;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    // A note without a body, or with kNoLayerType, is looked up as layer 0.
    uint16_t id = note.body != nullptr ? note.body->layerTypeSlots[0].type : 0;
    id = id == kNoLayerType ? 0 : id;
    const LayerEntry* layer = findLayerEntry(id, t);
    if (layer == nullptr) {
        *layerMissing = true;
        // While analysis runs, a missing layer silences the note; otherwise layer 0 decides in its
        // place. If that is missing too, the note sounds without any solo test. layerMissing stays
        // true in all these cases.
        if (note.body == nullptr || gAnalysisRunning.load()) {
            return false;
        }
        layer = findLayerEntry(0, t);
        if (layer == nullptr) {
            return true;
        }
    }
    // Tested before solo, so a layer that is both off and solo stays silent.
    if ((layer->flags & kLayerFlagOff) != 0) {
        return false;
    }
    const bool soloActive = t == gCurrentTrack ? gCurrentSoloActive : trackHasSoloLayer(t);
    return !soloActive || (layer->flags & kLayerFlagSolo) != 0;
}

bool isNoteAudible(const NoteRecord& note, int32_t track) {
    bool missing = false;
    return layerLetsNoteSound(note, track, &missing);
}

// Built only from the start, body id and renderFactor, so an unchanged note gets the same seed on
// every render. The floats enter as raw bits, and the unsigned products wrap by definition.
uint32_t noteSeed(const NoteRecord& note, const NoteBody* voice) {
    uint32_t startBits = 0;
    uint32_t offsetBits = 0;
    std::memcpy(&startBits, &note.effectiveStart, sizeof startBits);
    std::memcpy(&offsetBits, &voice->renderFactor, sizeof offsetBits);
    return startBits * 2654435761u ^ static_cast<uint32_t>(voice->bodyId) * 40503u ^ offsetBits;
}

float bodyFramePeriod(const NoteBody* body, int32_t track) {
    if (body->framePeriod > 0.0f) {
        return body->framePeriod;
    }
    const int32_t t = resolveTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

float voiceHalfFrame(const NoteBody* body, const NoteRecord& note, int32_t track) {
    float half = bodyFramePeriod(body, track) / 2.0f;
    // The frame count test also guards the division below. With a 0.01 s period, a 0.06 s note of
    // 10 frames has 0.006 s frames, so the half drops from 0.005 to 0.003.
    if (body->isSingleValue() && body->frameCount() > 0) {
        const float noteFramePeriod = (note.baseEnd - note.baseStart) / body->frameCount();
        half = std::min(half, noteFramePeriod / 2.0f);
    }
    return half;
}

int64_t noteGrainStartFrame(const NoteRecord& note, int32_t rate) {
    // Widened to double first, because a float product loses single frames late in a long
    // document. Adding 0.5 before truncation rounds to the nearest frame: 1.44 becomes 1.
    return static_cast<int64_t>(static_cast<double>(note.effectiveStart) * rate + 0.5);
}

int32_t noteFrameSamples(const NoteBody* body, const NoteRecord& note) {
    const int32_t frames = body->frameCount();
    if (frames <= 0) {
        return 0;
    }
    // At 48000 Hz, a 0.5 s note of 50 frames gives 480 samples per frame.
    return static_cast<int32_t>(outputRate() * static_cast<double>(note.baseEnd - note.baseStart) / frames + 0.5);
}

void buildRenderPlan(RenderPlan* plan, int32_t slot, bool singleDocument,
                     const NoteGroupNode* playNode) {
    plan->documents.clear();
    plan->allDocuments = false;
    std::vector<int32_t> slots;
    // A play node with a nonzero group key wins over both slot and singleDocument.
    if (playNode != nullptr && playNode->groupKey != 0) {
        slots.push_back(noteGroupTrack(playNode));
    } else if (singleDocument) {
        slots.push_back(slot);
    } else {
        plan->allDocuments = true;
        for (int32_t s = 0; s < gTrackCount; ++s) {
            slots.push_back(s);
        }
    }
    for (int32_t s : slots) {
        // Skipped slots leave no entry, so find a document by its slot field, not by its position
        // in the plan.
        if (resolveTrack(s) < 0) {
            continue;
        }
        DocumentRenderPlan& document = plan->documents.emplace_back();
        document.slot = s;
        int32_t count = 0;
        int32_t* order = noteOrderByStart(s, false, true, &count);
        // If no order could be built, it stays empty while the audible flags are still filled.
        if (order != nullptr) {
            document.order.assign(order, order + count);
            delete[] order;
        }
        const NoteList& list = gTracks[s].noteLists[0];
        // Indexed by note, not by place in the order: the k-th note to play is looked up as
        // audible[order[k]].
        document.audible.resize(list.count);
        for (uint32_t i = 0; i < list.count; ++i) {
            document.audible[i] = isNoteAudible(list.notes[i], s) ? 1 : 0;
        }
    }
}
