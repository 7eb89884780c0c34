// The transport: what plays (one document or the mix, the range, a repeated
// selection or the loop region), the start, stop, pause and soft end of
// playback, and the small predicates the editor, panels and scripts ask
// before they change anything. Owns the play-state globals the renderer and
// the output read. Main thread; the output's thread calls stopPlayback when
// its range has played out (with both flags false).
#include <algorithm>
#include <climits>
#include <cmath>

#include "audio/audio_internal.h"
#include "audio/playback_internal.h"
#include "document/document.h"
#include "document/track_locks.h"

// Times in these globals are whole centiseconds, so 2.5 seconds is stored as 250. startPlayback
// fills them in, stopPlayback may clamp the position to the end, and INT32_MAX in
// gLastStartPositionCs means that no start position is held.
std::atomic<int32_t> gPlayEndCs{0};
std::atomic<int32_t> gPlayPositionCs{0};
std::atomic<int32_t> gLastStartPositionCs{INT32_MAX};
std::atomic<int32_t> gPlayStartClockCs{0};
// True from a startPlayback call with deferStart until completeDeferredStart takes it, or until
// another start or a reset drops it. Meanwhile the output is open but its buffers are not
// prepared.
std::atomic<bool> gDeferredStart{false};
TransportHooks gTransportHooks;

namespace {

// A start found from selected notes begins this much before the first note.
constexpr float kNoteLeadSeconds = 0.015f;
// Times closer than this count as equal.
constexpr float kTimeEpsilon = 0.001f;
// The view counts as scrolled past this many seconds.
constexpr float kScrolledSeconds = 0.1f;
// Without a selection a scrolled view plays from this fraction of its width.
constexpr float kViewStartFraction = 12.0f;
// Bar lines closer than this after the reference are skipped by jumpToNextBar.
constexpr float kNextBarMinimum = 0.01f;
// The view mode in which a start needs permission, and the one that plays.
constexpr int32_t kRestrictedViewMode = 1;
constexpr int32_t kPlayingViewMode = 2;

bool validTrack(int32_t slot) { return slot >= 0 && slot < gTrackCount; }

bool recording() { return gTransportHooks.isRecording != nullptr && gTransportHooks.isRecording(); }

// The selection's range when it has one: a point (start = end) counts.
bool selectionRange(float* start, float* end) {
    // Without a selection the outputs stay untouched, so callers preset them to -1. With one they
    // are written even when the result is false.
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return false;
    }
    *start = selection->startTime;
    *end = selection->endTime;
    // A negative end marks a selection that holds no time range.
    return selection->endTime >= 0.0f;
}

// Earliest start and latest end of the selected notes; false without notes.
bool selectedNotesSpan(float* start, float* end) {
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t track = gCurrentTrack;
    if (selection == nullptr || selection->noteCount == 0 || !validTrack(track)) {
        return false;
    }
    // The indices refer to the first note list of the current track. An index at or beyond the
    // list's count is skipped rather than read.
    const NoteList& list = gTracks[track].noteLists[0];
    float first = INFINITY;
    float last = -INFINITY;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t n = selection->noteIndices[i];
        if (n < list.count) {
            first = std::min(first, list.notes[n].effectiveStart);
            last = std::max(last, list.notes[n].effectiveEnd);
        }
    }
    *start = first;
    *end = last;
    // If no index was usable, first is still +infinity and last -infinity, so this is false. The
    // outputs then hold those infinities, so the result must be tested before they are used.
    return first <= last;
}

// The document of a start: the node's own, the current one for a node
// without one, else the slot (-1 = current).
int32_t startDocument(const NoteGroupNode* node, int32_t slot) {
    // A node takes precedence over the slot. The result is not range checked here; startPlayback
    // does that before it indexes gTracks.
    if (node != nullptr) {
        return node->groupKey != 0 ? noteGroupTrack(node) : gCurrentTrack.load();
    }
    return slot < 0 ? gCurrentTrack.load() : slot;
}

// Chooses the document with the most bars and returns its frame count times its frame period in
// seconds: 1000 frames of 0.005 give 5. The strict comparison keeps the current document on a tie,
// and without documents the result is 0.
float longestDocumentLength() {
    int32_t best = validTrack(gCurrentTrack) ? gCurrentTrack.load() : -1;
    for (int32_t t = 0; t < gTrackCount; ++t) {
        if (best < 0 || gTracks[t].barCount > gTracks[best].barCount) {
            best = t;
        }
    }
    return best < 0 ? 0.0f : static_cast<float>(gTracks[best].frameCount * gTracks[best].framePeriod);
}

void visibleRange(float* start, float* end) {
    *start = 0.0f;
    *end = 0.0f;
    // Without the hook both ends stay 0, which callers see as a view that is not scrolled.
    if (gTransportHooks.visibleTimeRange != nullptr) {
        gTransportHooks.visibleTimeRange(start, end);
    }
}

// Deletes under the playback mutex, so code that reads gWavePlayback under the same mutex finds
// either a live object or null. The global is cleared only while it still points to this output.
void deleteOutput(CWavePlayback* output) {
    ScopedProgramMutex playback(gPlaybackMutex);
    if (gWavePlayback == output) {
        gWavePlayback = nullptr;
    }
    delete output;
}

// Moves the cursor (the selection point) to a time and clears the range flag;
// the view follows when asked.
void placeCursor(float seconds, bool scroll = true) {
    if (gCurrentSelection == nullptr) {
        return;
    }
    {
        // The display thread reads the selection block under the data lock.
        TrackDataLock lock;
        gCurrentSelection->startTime = seconds;
        gCurrentSelection->endTime = seconds;
    }
    // Start and end are now equal, so what remains is a point and no range is left to show.
    gTimeSelectionShown = 0;
    if (scroll && gTransportHooks.scrollTimeIntoView != nullptr) {
        gTransportHooks.scrollTimeIntoView(seconds, false);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------

int32_t startPlayback(float start, float end, bool loop, NoteGroupNode* node, bool prepareOnly,
                      bool singleDocument, bool allowInViewMode1, bool /*rangeFileMode*/, bool deferStart,
                      bool closeMenus, float leadIn, int32_t slot) {
    // A pending deferred start is dropped even if this call is refused further down.
    gDeferredStart = false;
    const int32_t document = startDocument(node, slot);
    if (!validTrack(document)) {
        return 0;
    }
    if (gAudioServiceHooks.loadDocumentSounds != nullptr) {
        gAudioServiceHooks.loadDocumentSounds(document);
    }
    if (closeMenus && gTransportHooks.closeMenus != nullptr) {
        gTransportHooks.closeMenus();
    }
    // Must come before gPlaybackLooping changes: stopPlayback reads that flag and leaves position
    // and cursor alone for a loop. A loop request over a running loop is not stopped here but by
    // the gOutputPlaying test below, which then returns 0.
    if (!loop && isLoopPlaying()) {
        stopPlayback(false, false);
    }
    gPlaybackLooping = loop;
    const TrackRecord& track = gTracks[document];
    // A choice of 0 means the document's own sample rate.
    const int32_t choice = gAudioSettings.playbackSampleRateChoice;
    setPlaybackFormat(choice != 0 ? choice : static_cast<int32_t>(track.waveFormat.samplesPerSecond), 2,
                      track.waveFormat.bitsPerSample);
    if (singleDocument) {
        const float framePeriod = static_cast<float>(track.framePeriod);
        // A node with its own document overrides the start and end passed in. A node from -0.5 to
        // 2.0 plays from 0 to 2.0; an empty range, or a loop longer than the limit, is refused.
        if (node != nullptr && node->groupKey != 0) {
            start = std::max(node->startTime, 0.0f);
            end = node->endTime;
            if (start >= end || end <= 0.0f || (loop && end - start > kMaxLoopedRangeSeconds)) {
                return 0;
            }
        } else {
            float selStart = -1.0f;
            float selEnd = -1.0f;
            const bool hasRange = selectionRange(&selStart, &selEnd);
            const bool noNotes = gCurrentSelection == nullptr || gCurrentSelection->noteCount == 0;
            float noteStart = 0.0f;
            float noteEnd = 0.0f;
            const bool hasNotes = selectedNotesSpan(&noteStart, &noteEnd);
            // A start of 0 or more from the caller wins; only a negative one is looked up. The
            // time selection counts only when no notes are selected, and here a mere point is
            // enough.
            if (start < 0.0f) {
                bool found = false;
                if (noNotes && hasRange) {
                    start = std::max(selStart, 0.0f);
                    found = true;
                } else if (hasNotes) {
                    start = std::max(noteStart - kNoteLeadSeconds, 0.0f);
                    found = true;
                }
                if (found) {
                    // Backs up one more frame period. With a period of 0.005, a first note at
                    // 2.000 gives 1.985 after the lead and 1.980 here.
                    start = std::max(start - framePeriod, 0.0f);
                }
            }
            const bool practice = gTransportHooks.practiceRecording != nullptr && gTransportHooks.practiceRecording();
            // While practiceRecording answers true, a negative end stays open, so the selection
            // neither limits nor loops the playback.
            if (end < 0.0f && !practice) {
                bool found = false;
                // Unlike the start, the end needs a real range; a point leaves it open.
                if (noNotes && hasRange && selEnd > selStart) {
                    end = selEnd;
                    found = true;
                } else if (hasNotes) {
                    end = noteEnd;
                    found = true;
                }
                if (found) {
                    // An end taken from the selection makes the playback a loop even when the
                    // caller passed loop as false. Code below therefore reads gPlaybackLooping and
                    // not the parameter.
                    gPlaybackLooping = true;
                    end += framePeriod;
                }
            }
            // Checked again here because looping may have been switched on just above.
            if (gPlaybackLooping.load() && end - start > kMaxLoopedRangeSeconds) {
                return 0;
            }
        }
        // Runs after the selection has had its chance to supply a start; one that is still
        // negative leaves the view where it is.
        if (!loop && document == gCurrentTrack && start >= 0.0f && gTransportHooks.scrollTimeIntoView != nullptr) {
            gTransportHooks.scrollTimeIntoView(start, !gPlaybackLooping.load());
        }
    }
    gPlayingSlot = document;
    gMultiDocumentPlay = !singleDocument;
    gLastStartPositionCs = INT32_MAX;
    gRenderOverloaded = false;
    // A start of 2.0 with a lead-in of 0.5 gives a base of 1.5. An open start begins at 0 and
    // drops the lead-in.
    if (start >= 0.0f) {
        gPlayStartBase = start - leadIn;
        gPlayLeadIn = leadIn;
    } else {
        gPlayStartBase = 0.0f;
        gPlayLeadIn = 0.0f;
    }
    if (end >= 0.0f) {
        // The cast cuts off fractions: an end of 1.239 seconds becomes 123.
        gPlayEndCs = static_cast<int32_t>(end * 100.0f);
    } else {
        // While input is being recorded the end stays open; otherwise the document chosen by
        // longestDocumentLength sets it.
        gPlayEndCs = gInputRecordingTrack.load() >= 0 ? kOpenEndCs
                                                      : static_cast<int32_t>(longestDocumentLength() * 100.0f);
    }
    // With prepareOnly the slot, range and position are still published and the result is 1, but
    // no output is created and the checks in this block do not apply.
    if (!prepareOnly) {
        if (gViewSettings.viewMode == kRestrictedViewMode && !allowInViewMode1 &&
            (track.trackFlags & kTrackFlagAdded) == 0) {
            return 0;
        }
        // A start request during playback acts as a stop and reports 0.
        if (gOutputPlaying.load()) {
            stopPlayback(false, false);
            return 0;
        }
        // Refuses an empty range. An open start counts as 0 here, so an end of 0 is refused too.
        if (end >= 0.0f && end <= std::max(start, 0.0f)) {
            return 0;
        }
        // An output may still be there without playing, for instance from a deferred start that
        // was never completed. It has to be released before the pointer is replaced, or it would
        // leak.
        releaseWavePlayback();
        if (gAudioServiceHooks.rebuildLayerEffectTable != nullptr) {
            gAudioServiceHooks.rebuildLayerEffectTable(node);
        }
        if (!gPlaybackLooping.load() && gAudioServiceHooks.randomizeScaleMap != nullptr) {
            gAudioServiceHooks.randomizeScaleMap(-1);
        }
        armLoopTakes(gCurrentTrack);
        auto* output = new CWavePlayback();
        {
            // The mutex covers only the pointer swap, not the opening. From here on each failure
            // path must go through deleteOutput, so that the global does not keep a dead pointer.
            ScopedProgramMutex playback(gPlaybackMutex);
            gWavePlayback = output;
        }
        if (!output->open(0, &gPlaybackFormat, start, end, leadIn, node, singleDocument)) {
            deleteOutput(output);
            return 0;
        }
        // The output stays open and idle; completeDeferredStart prepares its buffers and plays it.
        if (deferStart) {
            gDeferredStart = true;
        } else {
            if (!output->prepareBuffers()) {
                deleteOutput(output);
                return 0;
            }
            (void)output->play(true);
        }
    }
    // Rounds to the nearest centisecond, unlike the end above: a base of 1.996 becomes 200, not
    // 199.
    gPlayPositionCs = static_cast<int32_t>(gPlayStartBase * 100.0f + 0.5f);
    gPlayStartClockCs = clockCentiseconds();
    gLastStartPositionCs = gPlayPositionCs.load();
    requestZelPanelRedraw();
    return 1;
}

void togglePlayback(float start, float end, bool loop, NoteGroupNode* node) {
    // Recording without a playing output blocks the toggle; recording alongside playback does not.
    if ((recording() && !gOutputPlaying.load()) || !validTrack(gCurrentTrack)) {
        return;
    }
    // Only single-document playback is stopped here. A playing mix passes on, and startPlayback
    // stops it if the call gets that far.
    if (isPlaybackActive(true, nullptr, nullptr) && !gMultiDocumentPlay.load()) {
        stopPlayback(true, true);
        return;
    }
    gPlaybackLooping = loop;
    float selStart = -1.0f;
    float selEnd = -1.0f;
    const bool hasRange = selectionRange(&selStart, &selEnd);
    if (hasRange && selEnd > selStart) {
        node = gCurrentSelection;
    }
    if (gViewSettings.viewMode != kPlayingViewMode) {
        return;
    }
    const TrackRecord& track = gTracks[gCurrentTrack];
    const float documentEnd = static_cast<float>(trackEndTime(gCurrentTrack));
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    // An open start is chosen in a fixed order: loop region, then selection, then visible part of
    // the document. Each branch sets the end as well.
    if (!loop && start < 0.0f) {
        if (loopStart >= 0.0f) {
            // With a region from 4 to 8, a cursor at 6 plays 6 to 8, and a cursor at 9 plays from
            // 9 to the document's end, as the region's end lies behind it. A selection from 3 to 5
            // contains the region's start, so playback begins at 4.
            const bool inside = hasRange && loopStart >= selStart && loopStart <= std::max(selEnd, selStart);
            start = inside || !hasRange ? loopStart : std::max(selStart, 0.0f);
            const bool loopEndUsable = (loopEnd - kTimeEpsilon > start && loopEnd > loopStart + kTimeEpsilon) ||
                                       loopEnd > documentEnd;
            end = loopEndUsable ? loopEnd : documentEnd;
        } else if (hasRange) {
            float viewStart = 0.0f;
            float viewEnd = 0.0f;
            visibleRange(&viewStart, &viewEnd);
            start = std::max(selStart, 0.0f);
            // Skips the part of the selection scrolled off to the left. For a selection from 2 to
            // 10, a view starting at 5 plays from 5.1, but a view starting at 12 is past the
            // selection and playback begins at 2.
            if (viewStart + kScrolledSeconds <= selEnd) {
                start = std::max({viewStart + kScrolledSeconds, selStart, 0.0f});
            }
            end = selEnd > selStart + kTimeEpsilon ? selEnd : documentEnd;
        } else {
            float viewStart = 0.0f;
            float viewEnd = 0.0f;
            visibleRange(&viewStart, &viewEnd);
            start = track.firstBarStart;
            if (viewStart > kScrolledSeconds) {
                // Both edges are clipped to the document's end. A view from 10 to 34 in a document
                // that ends at 22 has a width of 12, so playback starts at 11.
                const float width = std::min(viewEnd, documentEnd) - std::min(viewStart, documentEnd);
                start = std::max(track.firstBarStart, viewStart + width / kViewStartFraction);
            }
            end = documentEnd;
        }
    }
    // startPlayback replaces the passed range with the node's own when the node has a groupKey.
    // Dropping the node keeps the range worked out above.
    if (loopEnd >= 0.0f || (node != nullptr && node->noteCount == 0 && node->groupKey != 0)) {
        node = nullptr;
    }
    float noteStart = 0.0f;
    float noteEnd = 0.0f;
    const bool hasNotes = selectedNotesSpan(&noteStart, &noteEnd);
    // Calls with loop set skip the block above, so their open start is filled in here: selection
    // without notes first, then the first selected note, then 0.
    if (start < 0.0f) {
        start = hasRange && (gCurrentSelection->noteCount == 0) ? selStart : hasNotes ? noteStart : 0.0f;
    }
    if (end < 0.0f && hasRange && selEnd > selStart) {
        end = gCurrentSelection->noteCount == 0 || !hasNotes ? selEnd : noteEnd;
    }
    (void)startPlayback(start, end, false, node, false, true, false, false, false, true, 0.0f, -1);
}

bool completeDeferredStart() {
    if (!gDeferredStart.load()) {
        return false;
    }
    CWavePlayback* output = nullptr;
    {
        // Only the pointer is read under the mutex; preparing and playing happen with it released.
        ScopedProgramMutex playback(gPlaybackMutex);
        output = gWavePlayback;
    }
    if (output == nullptr) {
        return false;
    }
    // Cleared before the attempt, so a failed start is not tried again; its output is deleted
    // below.
    gDeferredStart = false;
    if (!output->prepareBuffers() || !output->play(true)) {
        deleteOutput(output);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stopping
// ---------------------------------------------------------------------------

void stopPlayback(bool moveCursor, bool endSoftly) {
    // Playback may have run past its end: position 1230 with end 1200 becomes 1200. Loops and
    // playback of other documents keep their position.
    if (!gPlaybackLooping.load() && gPlayingSlot.load() == gCurrentTrack) {
        const int32_t position = std::min(gPlayPositionCs.load(), gPlayEndCs.load());
        gPlayPositionCs = position;
    }
    // The cursor moves only on the main thread's request (the output's
    // thread stops with moveCursor false and never reads the selection).
    if (moveCursor && !gPlaybackLooping.load() && gPlayingSlot.load() == gCurrentTrack) {
        const int32_t position = gPlayPositionCs.load();
        float selStart = -1.0f;
        float selEnd = -1.0f;
        const bool hasRange = selectionRange(&selStart, &selEnd);
        const bool pointOrEmpty = !hasRange || selStart == selEnd;
        const float seconds = static_cast<float>(position) / 100.0f;
        // Only a point or an absent range is replaced, so a real range selection survives the
        // stop. A position before the start, as during a lead-in, does not move the cursor.
        if (position <= gPlayEndCs.load() && pointOrEmpty && seconds >= playStartSeconds()) {
            placeCursor(seconds, false);
        }
        // A cursor (a point) out of sight comes into view.
        const NoteGroupNode* selection = gCurrentSelection;
        if (selection != nullptr && selection->endTime >= 0.0f && selection->startTime == selection->endTime &&
            gTransportHooks.scrollToSelection != nullptr) {
            gTransportHooks.scrollToSelection(true);
        }
    }
    // A soft end returns with the output and the playback group still in place. When playback is
    // bound to stop at the loop region's end, the full stop below runs instead.
    if (endSoftly && !stopsAtLoopEnd()) {
        endPlaybackSoon();
        return;
    }
    if (gOutputPlaying.load()) {
        releaseWavePlayback();
    }
    {
        // Freed after the output has been released, and set to null so that a repeated stop does
        // not free it twice.
        ScopedProgramMutex group(gPlaybackGroupMutex);
        if (gPlaybackGroup != nullptr) {
            freeNoteGroup(gPlaybackGroup);
            gPlaybackGroup = nullptr;
        }
    }
    clearVoiceCache();
    storeLoopTakes(-1, -1.0f, -1.0f);
    requestZelPanelRedraw();
    // Input recording does not outlive a full stop, but a soft end returns before this point.
    if (gInputRecordingTrack.load() >= 0 && gTransportHooks.stopInputRecording != nullptr) {
        gTransportHooks.stopInputRecording(false, true, false);
    }
    afterPlaybackStopHook();
}

bool stopPlaybackForEdit(bool force, bool endSoftly) {
    // Without force only looped playback is ended; one-pass playback goes on and the result is
    // false.
    if ((!force && !gPlaybackLooping.load()) || !gOutputPlaying.load()) {
        return false;
    }
    if (endSoftly && !stopsAtLoopEnd()) {
        endPlaybackSoon();
    } else {
        stopPlayback(false, false);
    }
    // True means that a stop was asked for. After a soft end the output may still be playing.
    return true;
}

void pauseAtCurrentPosition() {
    if (!gOutputPlaying.load() || gPlaybackLooping.load()) {
        return;
    }
    // A mix can be paused only when its sole document carries the added flag.
    const bool onlyDocument = gTrackCount == 1 && (gTracks[0].trackFlags & kTrackFlagAdded) != 0;
    if (gMultiDocumentPlay.load() && !onlyDocument) {
        return;
    }
    if (gPlayPositionCs.load() >= gPlayEndCs.load()) {
        return;
    }
    // The mix flag is carried across the stop so that it still describes the playback that was
    // paused. gPlayPositionCs keeps the place, and the cursor stays where it was.
    const bool multi = gMultiDocumentPlay.load();
    stopPlayback(false, false);
    gMultiDocumentPlay = multi;
}

void releaseWavePlayback() {
    gPlaybackMutex->lock();
    CWavePlayback* output = gWavePlayback;
    if (output != nullptr) {
        // The playback mutex is released before closing and waiting. Holding it while waiting for
        // the device mutex could deadlock with a thread that holds the device mutex and wants this
        // one.
        gPlaybackMutex->unlock();
        output->close();
        // Waits for a fill in progress.
        gOutputDeviceMutex->lock();
        gOutputDeviceMutex->unlock();
        gPlaybackMutex->lock();
        // The pointer may have changed while the mutex was free, so it is compared again before it
        // is cleared.
        if (gWavePlayback == output) {
            gWavePlayback = nullptr;
        }
        delete output;
    }
    gPlaybackMutex->unlock();
    gLastStartPositionCs = INT32_MAX;
}

void resetPlayback() {
    // The output goes first, so the ASIO driver is not released under an open output.
    releaseWavePlayback();
    releaseAsioDriver();
    gDeferredStart = false;
    gPlayEndCs = 0;
    gPlayPositionCs = 0;
    gPlayStartClockCs = 0;
    gLastStartPositionCs = INT32_MAX;
    gDeferredRemovalSlot = -1;
    gDeferredRemovalOption = false;
    // All hooks become null, so view, recording and MIDI callbacks stay silent until they are set
    // again. gPlaybackLooping, gPlayingSlot and gMultiDocumentPlay are not reset here.
    gTransportHooks = TransportHooks{};
    gUseAsio = false;
    gAsioResetRequested = false;
    gRenderBlockFrames = kRenderBlockFrames;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool isPlaybackActive(bool includePending, uint8_t* currentDocumentPlays, const NoteGroupNode** node) {
    // MIDI playback counts as well, so the result can be true while gOutputPlaying is false and no
    // output exists.
    const bool playing = gOutputPlaying.load() ||
                         (gTransportHooks.midiPlaybackActive != nullptr && gTransportHooks.midiPlaybackActive(includePending));
    const NoteGroupNode* playNode = nullptr;
    bool current = gCurrentTrack == gPlayingSlot.load();
    {
        ScopedProgramMutex playback(gPlaybackMutex);
        if (gWavePlayback != nullptr) {
            playNode = gWavePlayback->playNode;
        }
    }
    // A node with its own document can make the current document count as playing even when
    // gPlayingSlot names another one.
    if (playNode != nullptr && playNode->groupKey != 0) {
        current = current || noteGroupTrack(playNode) == gCurrentTrack;
    }
    if (currentDocumentPlays != nullptr) {
        *currentDocumentPlays = playing && current ? 1 : 0;
    }
    if (node != nullptr) {
        *node = playing ? playNode : nullptr;
    }
    return playing;
}

bool isPlaying(bool includePending, uint8_t* currentDocumentPlays, uint8_t* looping, const NoteGroupNode** node) {
    const bool playing = isPlaybackActive(includePending, currentDocumentPlays, node);
    // gPlaybackLooping can stay set after a stop, so it means something only together with
    // playing. The same holds for the two predicates below.
    if (looping != nullptr) {
        *looping = playing && gPlaybackLooping.load() ? 1 : 0;
    }
    return playing;
}

bool isLoopPlaying() { return gOutputPlaying.load() && gPlaybackLooping.load(); }
bool isPlayingWithoutLoop() { return gOutputPlaying.load() && !gPlaybackLooping.load(); }

// True when one-pass playback will meet the end of an active loop region. With a region from 4 to
// 8, a start at 6 qualifies and a start at 9 does not; a region no longer than the epsilon never
// does.
bool stopsAtLoopEnd() {
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    return gLoopRegionOn.load() && !gPlaybackLooping.load() && loopEnd - kTimeEpsilon > playStartSeconds() &&
           loopEnd >= 0.0f && loopEnd > loopStart + kTimeEpsilon;
}

int32_t playingDocumentSlot() {
    if (!gOutputPlaying.load()) {
        return -1;
    }
    // The output may vanish between the test above and this lock, so its pointer is checked again;
    // without a node the slot stored by startPlayback answers.
    ScopedProgramMutex playback(gPlaybackMutex);
    const NoteGroupNode* node = gWavePlayback != nullptr ? gWavePlayback->playNode : nullptr;
    if (node != nullptr) {
        return node->groupKey != 0 ? noteGroupTrack(node) : gCurrentTrack.load();
    }
    return gPlayingSlot.load();
}

double playbackStartTime(bool subtractLead) {
    // The base is the requested start minus the lead-in, as startPlayback stored it.
    return subtractLead ? gPlayStartBase.load() : playStartSeconds();
}

// ---------------------------------------------------------------------------
// Cursor moves
// ---------------------------------------------------------------------------

void rewindToLoopStart() {
    // A running loop does not count, so it plays on and only the cursor moves.
    const bool wasPlaying = isPlayingWithoutLoop();
    if (wasPlaying) {
        // The stop has to come first: togglePlayback at the end would otherwise find playback
        // active and end it instead of restarting.
        stopPlayback(false, false);
    }
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    float target = loopStart;
    if (loopStart < 0.0f && validTrack(gCurrentTrack)) {
        target = std::max(gTracks[gCurrentTrack].firstBarStart, 0.0f);
    }
    // The clamp turns the -1 that is left without a loop region or a valid track into 0.
    placeCursor(std::max(target, 0.0f));
    if (wasPlaying) {
        togglePlayback(-1.0f, -1.0f, false, nullptr);
    }
}

void jumpToNextBar() {
    const bool wasPlaying = isPlayingWithoutLoop();
    float reference = 0.0f;
    if (wasPlaying) {
        // Read before the stop, which may clamp the position.
        reference = static_cast<float>(gPlayPositionCs.load()) / 100.0f;
        stopPlayback(false, false);
    } else if (gCurrentSelection != nullptr) {
        reference = std::max(gCurrentSelection->endTime, 0.0f);
    }
    if (validTrack(gCurrentTrack)) {
        const TrackRecord& track = gTracks[gCurrentTrack];
        for (int32_t i = 0; i < track.barCount; ++i) {
            // Takes the first match, so barEnds must ascend. With bar ends at 2, 4 and 6 and a
            // reference of 3.995, the bar at 4 is too close and the cursor goes to 6. Past the
            // last bar the cursor stays put.
            if (track.barEnds[i] > reference + kNextBarMinimum) {
                placeCursor(track.barEnds[i]);
                break;
            }
        }
    }
    if (wasPlaying) {
        // Open times let togglePlayback choose the start again, so an active loop region can take
        // precedence over the new cursor.
        togglePlayback(-1.0f, -1.0f, false, nullptr);
    }
}

// Called as the last step of a full stop, not after a soft end.
void afterPlaybackStopHook() {}
bool afterDocumentChangeHook() { return false; }
