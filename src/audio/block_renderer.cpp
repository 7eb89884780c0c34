// The block renderer and mixer: every sample played or exported is the sum
// of the resynthesised notes of the chosen documents. Real time works to a
// deadline with the loudest voices first, wraps at the loop end and
// crossfades block seams; offline walks the notes in start order once per
// harmonic layer, shows progress and can be cancelled.
// Owns the overlap tails and the voice list. Offline calls read a plan fixed
// before they start and write no document; the real-time renderer writes its
// marks and voice lists only under gRenderMutex.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_internal.h"
#include "audio/input_recording.h"
#include "document/document.h"
#include "editing/editing.h"

namespace {

// Samples rendered past the end of the last real-time block, one buffer for each of the first two
// channels. Each holds gOverlapTailLength floats from calloc, or is null when there is no overlap
// or the allocation failed. Buffers and length must change together.
float* gOverlapTails[2] = {nullptr, nullptr};
int32_t gOverlapTailLength = 0;
// Scratch list for the voices of one pass, allocated on first use and refilled by each
// collectVoices call, so its entries are valid only until the next pass.
VoiceEntry* gVoiceList = nullptr;

constexpr int32_t kOverloadHoldMs = 2000;
constexpr int32_t kPrimingBudgetMs = 500;
constexpr int32_t kMaxOverloadIndex = 256;
constexpr int32_t kEscapeKey = 0x1B;
constexpr int32_t kProgressTextLength = 256;
constexpr uint16_t kStringExporting = 11915;
// In the offline walk these effects add extra voices, each rebuilt and rendered next to the note's
// own voice.
constexpr uint16_t kVoiceEffectTypes[4] = {kEffectTypeHarmony, kEffectTypeChord, kEffectTypeReverb,
                                           kEffectTypeDelay};
// Blocks longer than these (seconds) show the progress line without a job.
constexpr double kProgressAllDocuments = 1.0;
constexpr double kProgressSingleDocument = 5.0;

// Timing and range of one real-time block. renderBlock fills it while holding gRenderMutex, and
// all documents of the block read the same values.
struct RealTimeBlock {
    int32_t rate;
    int32_t blockLength;        // L
    int32_t overlap;
    int32_t firstFrame;
    int32_t endFrame;
    int32_t requestClock;
    int32_t deadline;           // clockMilliseconds
    // Counted from the request to the deadline, so time spent waiting for the mutex is already
    // part of it.
    int32_t budget;             // B, ms
    bool loop;
    float loopStart;            // Ls, Le seconds
    float loopEnd;
    int64_t loopStartFrame;     // LsF
    int64_t loopEndFrame;       // LeF
};

bool ensureVoiceList() {
    if (gVoiceList == nullptr) {
        gVoiceList = static_cast<VoiceEntry*>(std::calloc(kMaxVoiceEntries, sizeof(VoiceEntry)));
    }
    return gVoiceList != nullptr;
}

void noteOverload(int32_t now) {
    gRenderOverloaded = true;
    gRenderOverloadClock = now;
}

// Drops the flag once more than kOverloadHoldMs have passed since the last overload. Each new
// overload moves the clock and so restarts the hold.
void clearStaleOverload(int32_t now) {
    if (gRenderOverloaded.load() && now - gRenderOverloadClock.load() > kOverloadHoldMs) {
        gRenderOverloaded = false;
    }
}

// The passes of one document in a real-time block.
void renderRealTimeDocument(const RealTimeBlock& b, int32_t doc, float* const* channels,
                            int32_t channelCount, const NoteGroupNode* playNode) {
    int32_t count = 0;
    // The order is taken by effective start at every block: notes moved by
    // time effects since the last block are in their new places.
    gTimeEffectsChanged.store(false);
    // The returned array belongs to this function and is released with delete[] after the last
    // pass. The change flag is cleared before the order is taken, so a flag raised meanwhile stays
    // set.
    int32_t* order = noteOrderByStart(doc, false, true, &count);
    // A recording's track without notes yet still plays its clicks.
    if (order == nullptr && doc != gInputRecordingTrack.load()) {
        return;
    }
    if (order == nullptr) {
        count = 0;
    }
    int64_t passStart = b.firstFrame;
    int32_t done = 0;
    // u is the length of the current pass, overlap included. With a loop of frames 0 to 1000, a
    // block of frames 900 to 1100 and an overlap of 20, the first pass has min(220, 20 + 1000 -
    // 900) = 120 frames. It wraps to frame 0 with done = 100, the second pass again has 120
    // frames, and then only the 20 overlap frames remain, which ends the loop.
    int64_t u = b.blockLength;
    if (b.loop && b.endFrame > b.loopEndFrame) {
        u = std::min<int64_t>(b.blockLength, b.overlap + b.loopEndFrame - std::max<int64_t>(b.loopStartFrame, b.firstFrame));
    }
    while (u > b.overlap) {
        const int64_t passEnd = passStart + u;
        // Each pass gets the share of the budget that matches its length, so the part before the
        // loop end cannot use up the time of the part after it. With a budget of 40 ms, 120 of 220
        // frames get 22 ms, of which collectVoices is given 20.
        const int32_t passBudget = static_cast<int32_t>(
            b.budget * std::min(1.0, static_cast<double>(u) / b.blockLength) + 0.5);
        const int32_t passClock = clockMilliseconds();
        int32_t n = 0;
        collectVoices(doc, order, count, static_cast<int32_t>(passStart), static_cast<int32_t>(passEnd),
                      playNode, gVoiceList, &n, static_cast<int32_t>(0.9 * passBudget + 0.5));
        for (int32_t k = 0; k < n; ++k) {
            const VoiceEntry& entry = gVoiceList[k];
            synthesizeVoice(entry, doc, channels, channelCount, b.blockLength, done,
                                 static_cast<int32_t>(u), static_cast<int32_t>(passStart),
                                 noteSeed(*entry.note, entry.voice));
            // The clock is read after a voice is rendered, so even a pass that starts late gets
            // its first voice. Either limit ends the pass: its own share of the budget or the
            // deadline of the whole block.
            const int32_t now = clockMilliseconds();
            if (now - passClock >= passBudget || now - b.deadline >= 0) {
                // A stop counts as an overload only when voices are left and it falls in the first
                // quarter of the list, capped at 256 entries. With 40 voices, a stop at k = 9 sets
                // the flag and one at k = 10 does not; with fewer than four voices n / 4 is 0 and
                // nothing is flagged.
                if (k + 1 < n && k < std::min(n / 4, kMaxOverloadIndex)) {
                    noteOverload(now);
                }
                break;
            }
        }
        // Mixed after the voice loop, so the clicks are there even when the time ran out or no
        // voice was collected.
        if (doc == gInputRecordingTrack.load()) {
            mixMetronomeClicks(channels, channelCount, done, static_cast<int32_t>(u), passStart, b.rate, 32767.0f);
        }
        // The overlap frames from p onwards take the same output positions as the start of the
        // next pass, which is why done advances by u - overlap only.
        const int64_t p = passEnd - b.overlap;
        if (b.loop && p >= b.loopEndFrame) {
            // The wrap work runs between passes: the next pass collects its voices only after the
            // takes are stored and both optional hooks have run. A block that ends exactly on the
            // loop end comes here too, although no second pass follows.
            storeLoopTakes(doc, b.loopStart, b.loopEnd);
            if (gAudioServiceHooks.rebuildLayerEffectTable) {
                gAudioServiceHooks.rebuildLayerEffectTable(playNode);
            }
            if (gAudioServiceHooks.randomizeScaleMap) {
                gAudioServiceHooks.randomizeScaleMap(-1);
            }
            passStart = b.loopStartFrame;
        } else {
            passStart = p;
        }
        done += static_cast<int32_t>(u - b.overlap);
        u = std::min<int64_t>(b.blockLength - done,
                              b.overlap + b.loopEndFrame - std::max<int64_t>(b.loopStartFrame, passStart));
    }
    delete[] order;
    expireCachedVoices(static_cast<float>(b.endFrame) / b.rate, b.loop ? b.loopEnd : -1.0f);
}

// Crossfades the block's start with the previous block's tail and keeps this one's.
void joinBlockSeam(float* const* channels, int32_t channelCount, int32_t blockFrames, int32_t overlap) {
    // On the first fill, or when the overlap changes, the old tails do not fit this block. They
    // are replaced by zeroed buffers and the block's start is left as rendered.
    if (gFirstFill.load() || gOverlapTailLength != overlap) {
        for (float*& tail : gOverlapTails) {
            std::free(tail);
            tail = overlap > 0 ? static_cast<float*>(std::calloc(static_cast<size_t>(overlap), sizeof(float)))
                               : nullptr;
        }
        gOverlapTailLength = overlap;
    } else {
        for (int32_t c = 0; c < std::min(channelCount, 2); ++c) {
            if (gOverlapTails[c] == nullptr) {
                continue;
            }
            for (int32_t i = 0; i < overlap; ++i) {
                // w rises from 0 to just under 1: with an overlap of 4 it is 0, 0.25, 0.5, 0.75.
                // The first frame is therefore the old tail alone, which continues the previous
                // block without a step.
                const float w = static_cast<float>(i) / overlap;
                channels[c][i] = (1.0f - w) * gOverlapTails[c][i] + w * channels[c][i];
            }
        }
    }
    for (int32_t c = 0; c < std::min(channelCount, 2); ++c) {
        if (gOverlapTails[c] != nullptr) {
            // The channels must hold blockFrames + overlap frames. renderBlock keeps the overlap
            // no longer than the block, so the part saved here is not touched by the crossfade
            // above.
            std::memcpy(gOverlapTails[c], channels[c] + blockFrames, sizeof(float) * static_cast<size_t>(overlap));
        }
    }
}

// The job's failed mark is read under gAnalysisJobMutex. Without a job only the Escape key can
// stop the walk.
bool cancelled(const RenderJob* job) {
    if (job != nullptr) {
        ScopedProgramMutex lock(gAnalysisJobMutex);
        if (job->failed) {
            return true;
        }
    }
    return uiHost().isKeyDown(kEscapeKey);
}

void endOfflineFeedback() {
    uiHost().setCursor(UiCursor::Arrow);
    endProgress();
}

// Offline walk of one document: harmonic layer by layer, notes in start order.
bool renderOfflineDocument(const DocumentRenderPlan& plan, int32_t documentIndex, int32_t documentCount,
                           bool allDocuments, float* const* channels, int32_t channelCount,
                           int32_t firstFrame, int32_t endFrame, const NoteGroupNode* playNode,
                           const RenderJob* job, bool showProgress) {
    const int32_t doc = plan.slot;
    const int32_t rate = outputRate();
    const int32_t length = endFrame - firstFrame;
    NoteRecord* notes = gTracks[doc].noteLists[0].notes;
    const int32_t count = static_cast<int32_t>(plan.order.size());
    // Chooses between the two membership tests below: a playback group must also belong to this
    // document's track.
    const bool playGroup = playNode != nullptr && isPlaybackGroup(playNode);
    // Per order position: layers of the fullest voice (-1 not yet built), and tail seconds.
    std::vector<int16_t> voiceLayers(static_cast<size_t>(count), -1);
    // Both vectors are indexed by order position, while plan.audible is indexed by note number.
    // The tail is kept across layers so that it need not be computed again on each one.
    std::vector<float> tails(static_cast<size_t>(count), -1.0f);
    for (int32_t h = 0; h < kMaxHarmonicPasses; ++h) {
        bool more = false;
        int32_t groupPosition = 0;
        for (int32_t pos = 0; pos < count; ++pos) {
            const int32_t index = plan.order[static_cast<size_t>(pos)];
            NoteRecord& note = notes[index];
            NoteBody* body = note.body;
            if (body == nullptr || body->frameCount() <= 0) {
                continue;
            }
            const int32_t frameSamples = noteFrameSamples(body, note);
            const float half = voiceHalfFrame(body, note, doc);
            // With a period of 0.01 s at 44,100 Hz and frames of 512 samples, the grain is 441
            // samples and halfGrain is 220, which gives a slack of 512 + 220 + 1 = 733.
            const int32_t halfGrain =
                std::min(static_cast<int32_t>(rate * static_cast<double>(bodyFramePeriod(body, doc)) + 0.5), frameSamples) / 2;
            // Grains reach half a grain beyond their frame: one frame of slack each side.
            const int64_t slack = static_cast<int64_t>(frameSamples) + halfGrain + 1;
            const int64_t startFrame = noteGrainStartFrame(note, rate);
            if (startFrame - slack >= endFrame) {
                // The notes come in start order, so the walk of this layer ends here.
                break;
            }
            if (tails[static_cast<size_t>(pos)] < 0.0f) {
                tails[static_cast<size_t>(pos)] = noteEffectTail(note, doc);
            }
            const int64_t noteEnd = static_cast<int64_t>(
                (note.effectiveEnd + tails[static_cast<size_t>(pos)] + half) * rate + 0.5) + slack;
            // A note that ended earlier is skipped, not a reason to stop: the order says nothing
            // about ends, and a later note can still reach into the range.
            if (noteEnd <= firstFrame) {
                continue;
            }
            // Cancelling and progress are handled at every second position, and only for notes
            // that touch the range.
            if (pos % 2 == 0) {
                if (cancelled(job)) {
                    return false;
                }
                if (showProgress) {
                    // A start before the range counts as 0. With all documents chosen, each gets
                    // an equal part of the bar: for the second of four, halfway through 1000
                    // frames, this gives 500 * 100 / 4 / 1000 = 12 plus 25, so 37 percent.
                    const int64_t at = std::clamp<int64_t>(static_cast<int64_t>(note.effectiveStart * rate + 0.5) - firstFrame, 0, length);
                    // An empty range (a document without frames) has nothing to show.
                    const int64_t percent = length <= 0 ? 0
                        : allDocuments
                        ? at * 100 / documentCount / length + documentIndex * 100 / documentCount
                        : at * 100 / length;
                    setProgress(static_cast<int32_t>(percent), nullptr);
                }
            }
            if (playNode != nullptr) {
                const bool member = playGroup
                    ? noteGroupTrack(playNode) == doc &&
                          isNoteInGroup(playNode, static_cast<uint32_t>(index), static_cast<int16_t>(doc), nullptr, 0)
                    : isNoteInGroup(playNode, static_cast<uint32_t>(index), static_cast<int16_t>(doc), &groupPosition, 1);
                if (!member) {
                    continue;
                }
            }
            if (plan.audible[static_cast<size_t>(index)] == 0 || layerGainAt(body, doc, 0.0f) == 0.0f) {
                continue;
            }
            // A note whose fullest voice has three layers is rendered for h = 0, 1 and 2 and
            // skipped from h = 3 on. The initial -1 lets a note through until it has been built
            // once.
            if (voiceLayers[static_cast<size_t>(pos)] >= 0 && voiceLayers[static_cast<size_t>(pos)] <= h) {
                continue;
            }
            NoteBody* voice = nullptr;
            if (!rebuildNoteAfterEdit(body, &voice, &note, doc, kRebuildRender, false, nullptr, 0.0f, 0,
                                      -1.0f, -1.0f) ||
                voice == nullptr) {
                // The body is released even when the rebuild reports failure. The layer count
                // stays at -1, so the note is tried again if another layer follows.
                deleteNoteBody(voice);
                continue;
            }
            int32_t layers = 0;
            // Renders layer h of one voice and raises the note's layer count to that voice's
            // highest. The count spans the note's own voice and its effect voices, so the note
            // stays in the walk until the fullest of them is done.
            auto render = [&](const NoteBody* v) {
                for (int32_t m = 0; m < v->harmonicCount; ++m) {
                    layers = std::max<int32_t>(layers, v->layerCounts[m]);
                }
                if (v->frameCount() > 0 &&
                    synthesizeNoteHarmonic(v, doc, h, channels, channelCount, length, startFrame - firstFrame,
                                           halfGrain, frameSamples, noteSeed(note, v))) {
                    more = true;
                }
            };
            render(voice);
            VoiceEffectSlot slots[kMaxVoiceEffects];
            int32_t slotCount = 0;
            collectNoteEffectsOfTypes(voice, note, kVoiceEffectTypes, slots, &slotCount, doc);
            // Every voice of every collected effect is a separate rebuild of the same note, made
            // with the effect's instance, the voice's value and its index. The slots are freed
            // only after this loop because the rebuilds use their instances.
            for (int32_t e = 0; e < slotCount; ++e) {
                for (int32_t d = 0; d < slots[e].voiceCount; ++d) {
                    NoteBody* effectVoice = nullptr;
                    if (rebuildNoteAfterEdit(body, &effectVoice, &note, doc, kRebuildRender, false,
                                             slots[e].instance, slots[e].voiceValues[d],
                                             static_cast<uint8_t>(d), -1.0f, -1.0f) &&
                        effectVoice != nullptr) {
                        render(effectVoice);
                    }
                    deleteNoteBody(effectVoice);
                }
            }
            freeCollectedNoteEffects(slots, &slotCount);
            deleteNoteBody(voice);
            voiceLayers[static_cast<size_t>(pos)] = static_cast<int16_t>(layers);
        }
        // A layer in which no voice reported a result ends the walk before kMaxHarmonicPasses is
        // reached.
        if (!more) {
            break;
        }
    }
    return true;
}

// A group with a zelId gives its own track, a group without one the current track. Without a
// group, a negative slot means the playing document. Only an explicit slot sets singleDocument; in
// the other cases the caller's value stands.
int32_t resolveDocument(const NoteGroupNode* playNode, int32_t documentSlot, bool* singleDocument) {
    if (playNode != nullptr) {
        return playNode->zelId != 0 ? noteGroupTrack(playNode) : gCurrentTrack.load();
    }
    if (documentSlot < 0) {
        return gPlayingSlot.load();
    }
    *singleDocument = true;
    return documentSlot;
}

}  // namespace

// Takes no lock, so no real-time block may be running. Rendering can start again afterwards: the
// voice list and the tails are allocated anew when a block needs them.
void releaseRenderState() {
    for (float*& tail : gOverlapTails) {
        std::free(tail);
        tail = nullptr;
    }
    gOverlapTailLength = 0;
    std::free(gVoiceList);
    gVoiceList = nullptr;
}

// Returns false for a document out of range or a cancelled offline render. A real-time block that
// is given up for lack of time or memory returns true with nothing mixed, so true does not mean
// that there is sound. The channels are not cleared here. Past the locking step, each way out of
// the real-time part must unlock gRenderMutex.
bool renderBlock(float* const* channels, int32_t firstFrame, int32_t endFrame,
                 int32_t channelCount, const NoteGroupNode* playNode, bool realTime,
                 bool singleDocument, int32_t documentSlot, RenderJob* job, bool primingFill,
                 int32_t overlapFrames, int32_t requestClock) {
    const int32_t rate = outputRate();
    const int32_t blockFrames = endFrame - firstFrame;
    const int32_t overlap = std::clamp(overlapFrames, 0, std::max(blockFrames, 0));
    const int32_t length = blockFrames + overlap;
    const double duration = static_cast<double>(length) / rate;

    RealTimeBlock b{};
    if (realTime) {
        // The share of the block's duration that rendering may use grows with the output latency.
        // The least time worth starting with follows from it: 7, 6 or 4 ms.
        const double share = gOutputLatency > 0.12f ? 0.7 : gOutputLatency > 0.08f ? 0.6 : 0.4;
        const auto least = static_cast<int32_t>(share * 10.0 + 0.5);
        int32_t now = clockMilliseconds();
        clearStaleOverload(now);
        // Priming outside a loop waits for the mutex without limit and takes its deadline from the
        // moment it has the lock, so the wait does not shorten it.
        if (primingFill && !gPlaybackLooping.load()) {
            gRenderMutex->lock();
            now = clockMilliseconds();
            b.deadline = now + kPrimingBudgetMs;
        } else {
            // The wait for the mutex ends a tenth of the duration before the deadline. For a block
            // of 100 ms with a share of 0.4, asked for 10 ms ago, the wait is about 20 ms and the
            // deadline lies 40 ms after the request. If 4 ms or less are left once the lock is
            // held, the block is given up.
            const auto wait = static_cast<int32_t>((share - 0.1) * duration * 1000.0 - (now - requestClock));
            if (wait <= least || !gRenderMutex->tryLockFor(wait)) {
                return true;
            }
            now = clockMilliseconds();
            b.deadline = requestClock + static_cast<int32_t>(duration * 1000.0 * share);
            if (b.deadline - now <= least) {
                gRenderMutex->unlock();
                return true;
            }
        }
        b.budget = b.deadline - requestClock;
        b.rate = rate;
        b.blockLength = length;
        b.overlap = overlap;
        b.requestClock = requestClock;
        b.firstFrame = firstFrame;
        b.endFrame = endFrame;
        float ls = -1.0f;
        float le = -1.0f;
        b.loop = activeLoopRegion(&ls, &le);
        b.loopStart = ls;
        b.loopEnd = le;
        // Without a loop the end is put past the block, so the pass length is not cut short by it.
        b.loopEndFrame = static_cast<int64_t>(endFrame) + overlap;
        if (b.loop) {
            b.loopStartFrame = static_cast<int64_t>(rate * static_cast<double>(ls) + 0.5);
            b.loopEndFrame = static_cast<int64_t>(rate * static_cast<double>(le) + 0.5);
            // Folds a block that starts at or past the loop end back into the loop. With a loop of
            // 1000 to 5000, frame 9500 becomes 1000 + (9500 - 5000) % 4000 = 1500.
            if (b.firstFrame >= b.loopEndFrame) {
                const int64_t span = b.loopEndFrame - b.loopStartFrame;
                b.firstFrame = static_cast<int32_t>(b.loopStartFrame + (b.firstFrame - b.loopEndFrame) % span);
                b.endFrame = b.firstFrame + blockFrames;
            }
            // Storing the takes at the wrap happens outside the voice loop's time checks, so the
            // deadline moves forward by a tenth of the duration: from 40 to 30 ms after the
            // request in the example above.
            if (gTakesArmed.load() && gLoopPassChanged.load() && b.endFrame >= b.loopEndFrame && !primingFill) {
                const int32_t shorter = requestClock + static_cast<int32_t>(duration * 1000.0 * (share - 0.1));
                if (shorter - clockMilliseconds() <= least) {
                    gRenderMutex->unlock();
                    return true;
                }
                b.deadline = shorter;
                b.budget = shorter - requestClock;
            }
        }
    }

    const int32_t doc = resolveDocument(playNode, documentSlot, &singleDocument);
    if (doc < 0 || doc >= gTrackCount) {
        if (realTime) {
            gRenderMutex->unlock();
        }
        return false;
    }

    if (realTime) {
        if (!ensureVoiceList()) {
            gRenderMutex->unlock();
            return true;
        }
        std::vector<int32_t> documents;
        if (playNode != nullptr && playNode->groupKey != 0) {
            documents.push_back(noteGroupTrack(playNode));
        } else if (singleDocument) {
            documents.push_back(doc);
        } else {
            for (int32_t s = 0; s < gTrackCount; ++s) {
                if (gTrackSlotByte[s] != 0) {   // the marked documents, or all
                    documents.push_back(s);
                }
            }
            if (documents.empty()) {
                for (int32_t s = 0; s < gTrackCount; ++s) {
                    documents.push_back(s);
                }
            }
        }
        // All documents share one deadline and are summed into the same channels. Once it has
        // passed, a later document still gets one voice per pass.
        for (int32_t s : documents) {
            if (resolveTrack(s) >= 0) {
                renderRealTimeDocument(b, s, channels, channelCount, playNode);
            }
        }
        clearStaleOverload(clockMilliseconds());
        // Done once, after all documents are mixed, because the tails hold the sum. It must come
        // before the unlock, since the tails are shared between blocks.
        joinBlockSeam(channels, channelCount, blockFrames, overlap);
        gRenderMutex->unlock();
        return true;
    }

    // Offline.
    RenderPlan localPlan;
    // A job brings its own plan; otherwise one is built here and lives until the return.
    const RenderPlan* plan = job != nullptr ? job->plan : nullptr;
    if (plan == nullptr) {
        buildRenderPlan(&localPlan, doc, singleDocument, playNode);
        plan = &localPlan;
    }
    // Of several jobs only the one with index 0 touches the cursor and the progress line.
    const bool leader = job == nullptr || job->index == 0;
    bool showProgress = false;
    if (leader) {
        uiHost().setCursor(UiCursor::Wait);
        char16_t text[kProgressTextLength];
        const char16_t* name = zelNameById(zelIdOfTrack(doc));
        const char16_t* format = resourceString(kStringExporting);
        formatWide(text, kProgressTextLength, format != nullptr ? format : u"Exporting '%s'",
                   name != nullptr ? name : u"Zel");
        const double seconds = static_cast<double>(blockFrames) / rate;
        showProgress = job != nullptr ||
                       (!singleDocument && seconds > kProgressAllDocuments) ||
                       (singleDocument && seconds > kProgressSingleDocument);
        if (showProgress) {
            beginProgress(text);
            setProgress(0, nullptr);
        }
    }
    const int32_t documentCount = static_cast<int32_t>(plan->documents.size());
    for (int32_t i = 0; i < documentCount; ++i) {
        if (!renderOfflineDocument(plan->documents[static_cast<size_t>(i)], i, documentCount,
                                   plan->allDocuments, channels, channelCount, firstFrame, endFrame,
                                   playNode, job, showProgress)) {
            // With a job, the cursor and progress line are left as they are, both here and at the
            // normal end. Whatever was mixed before the cancel stays in the channels.
            if (job == nullptr) {
                endOfflineFeedback();
            }
            return false;
        }
    }
    if (job != nullptr && job->index == 0) {
        setProgress(100, nullptr);
    } else if (job == nullptr) {
        endOfflineFeedback();
    }
    return true;
}
