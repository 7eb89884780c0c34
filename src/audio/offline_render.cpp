// The offline render: a range of one or all documents rendered into a buffer
// on the calling thread or split over worker threads of at least 2 s each,
// written into the render file and moved to its destination. The note order
// and layer audibility are fixed before any worker starts; workers only read
// the documents and write their own slice of the buffer. The destination is
// replaced only by a complete file: an older one survives any failure.
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/audio_internal.h"
#include "document/document.h"
#include "editing/editing.h"

// Each worker is started through this pointer. A replacement must return false when no thread was
// started, and leave the thread in the record otherwise, since the render joins only records that
// hold one.
RenderThreadStarter gRenderThreadStarter = startRenderThread;

namespace {

constexpr double kMinimumSliceSeconds = 2.0;
constexpr int32_t kWaitStepMs = 10;
// Set only by a threaded render; a single-threaded one leaves the previous values in place.
RenderSplit gLastSplit{0, 0};

const char16_t* const kCreateMessage =
    u"The audio rendering file could not be created.\n\nPlease save your work, restart the computer and try again.";
const char16_t* const kTooLongMessage =
    u"Sorry, a WAV file cannot be created for the selected duration, sample-rate and bit-depth.\n\n"
    u"Please choose a lower sample-rate or bit-depth, or export a shorter selection.";
const char16_t* const kMemoryMessage =
    u"Memory could not be allocated to store wave data - TLPhaseVocoder_AdjustFrequencies (3)";
const char16_t* const kThreadMessage =
    u"A rendering thread could not be started, so the audio was not rendered.\n\nPlease try again.";

// Renders one slice without holding the mutex, then reports under it. The failure is set in the
// same locked step as done, so the waiting thread cannot see a finished job without its result.
uint32_t renderJobThread(void* parameter) {
    auto* job = static_cast<RenderJob*>(parameter);
    const bool ok = renderBlock(job->channels, job->firstFrame, job->endFrame, job->channelCount,
                                job->playNode, false, job->singleDocument, job->document, job, false, 0, 0);
    ScopedProgramMutex lock(gAnalysisJobMutex);
    if (!ok) {
        job->failed = true;
    }
    job->done = true;
    return 0;
}

// A node takes precedence over the slot: its own track, or the current one when its zelId is 0.
// The result can be negative, which both callers test for.
int32_t documentOf(const NoteGroupNode* node, int32_t slot) {
    if (node != nullptr) {
        return node->zelId != 0 ? noteGroupTrack(node) : gCurrentTrack.load();
    }
    return resolveTrack(slot);
}

// Moves the finished render file to the destination; the old destination
// stays until a complete copy replaces it.
bool moveToDestination(const char16_t* renderPath, const char16_t* destination) {
    // A null status means success, here and for the copy below.
    if (replaceFileAtomically(renderPath, destination) == nullptr) {
        return true;
    }
    // Another file system: copy beside the destination, then replace it.
    char16_t temporary[kMaxPath];
    // Placed beside the destination so that the last step is a replacement within one directory,
    // and a copy that breaks off never touches the old file.
    formatWide(temporary, kMaxPath, u"%s.tmp", destination);
    FileStatus status = copyFile(renderPath, temporary);
    if (status == nullptr) {
        status = replaceFileAtomically(temporary, destination);
    }
    // Removed whether or not the copy succeeded; after a failure the audio has to be rendered
    // again.
    deleteFile(renderPath);
    if (status != nullptr) {
        deleteFile(temporary);
        char16_t text[kMaxPath + 160];
        formatWide(text, std::size(text), u"The rendered audio could not be written to \"%s\" (%s).",
                   destination, status);
        showMessageBox(0, text);
        return false;
    }
    return true;
}

}  // namespace

bool startRenderThread(WorkerThread& record, ThreadProc proc, void* parameter) {
    startWorkerThread(record, proc, parameter, nullptr, false, kThreadPriorityNormal);
    // The record's thread is the only sign of success used here.
    return record.thread != nullptr;
}

RenderSplit lastRenderSplit() { return gLastSplit; }

// Renders the frames from first up to but not including end, then hands them to updateWaveFile().
// An empty range is allowed. The call blocks until each started worker has ended, because they use
// the buffer, the jobs and the plan owned here.
bool renderRangeToBuffer(int64_t first, int64_t end, const NoteGroupNode* node, bool singleThread,
                         bool singleDocument, int32_t slot) {
    const int32_t doc = documentOf(node, slot);
    // The jobs and renderBlock() take 32-bit frame numbers, so a larger end is refused before the
    // casts below.
    if (doc < 0 || end < first || end > INT32_MAX) {
        return false;
    }
    // Done on the calling thread before any worker exists, as workers may only read the document.
    if (gAudioServiceHooks.loadDocumentSounds != nullptr) {
        gAudioServiceHooks.loadDocumentSounds(doc);
    }
    const int32_t rate = outputRate();
    const int32_t channelCount = std::min<int32_t>(gPlaybackFormat.channels, 2);
    const int64_t frames = end - first;
    uiHost().setCursor(UiCursor::Wait);
    // At least one frame is requested, because calloc may return null for a size of zero and an
    // empty range would then look like a lack of memory. The buffer starts as silence.
    auto* buffer = static_cast<float*>(std::calloc(static_cast<size_t>(channelCount * std::max<int64_t>(frames, 1)),
                                                   sizeof(float)));
    if (buffer == nullptr) {
        uiHost().setCursor(UiCursor::Arrow);
        showMessageBox(0, kMemoryMessage);
        return false;
    }
    // The channels lie one after the other, not interleaved: the second starts after all frames of
    // the first. In mono both pointers name the same samples.
    float* channels[2] = {buffer, channelCount > 1 ? buffer + frames : buffer};
    bool ok = true;
    if (singleThread) {
        ok = renderBlock(channels, static_cast<int32_t>(first), static_cast<int32_t>(end), channelCount, node,
                         false, singleDocument, doc, nullptr, false, 0, 0);
    } else {
        // The documents renderBlock itself would render: without a node the
        // given document alone; the plan must not widen that to every open one.
        singleDocument = singleDocument || node == nullptr;
        RenderPlan plan;
        buildRenderPlan(&plan, doc, singleDocument, node);
        int64_t n = std::min(gLogicalProcessorCount, kMaxRenderThreads);
        // A processor count of zero would otherwise divide by zero on the next line.
        n = std::max<int64_t>(n, 1);
        int64_t slice = frames / n;
        // Short ranges use fewer threads. 10 s at 44100 Hz on 8 processors would give slices of
        // 1.25 s, so n becomes 10 / 2 + 0.5 cut to 5, with 88200 frames each. The count is rounded
        // to nearest, so 3 s gives two slices of 1.5 s.
        if (static_cast<double>(slice) / rate < kMinimumSliceSeconds) {
            n = std::max<int64_t>(1, static_cast<int64_t>(frames / (2.0 * rate) + 0.5));
            slice = frames / n;
        }
        gLastSplit = {static_cast<int32_t>(n), slice};
        // Sized once and never grown: each thread holds the address of its job.
        std::vector<RenderJob> jobs(static_cast<size_t>(n));
        bool startFailed = false;
        {
            // Held until all starts have been tried, so a worker that finishes early waits to
            // report and cannot mix its flags with those set here.
            ScopedProgramMutex lock(gAnalysisJobMutex);
            for (int64_t i = 0; i < n; ++i) {
                RenderJob& job = jobs[static_cast<size_t>(i)];
                job.firstFrame = static_cast<int32_t>(first + i * slice);
                // The last slice takes the remainder of the division: 100003 frames over 4 threads
                // give three slices of 25000 and one of 25003.
                job.endFrame = static_cast<int32_t>(i + 1 == n ? end : first + (i + 1) * slice);
                // Each job's pointers begin at its own slice, so the workers write to separate
                // parts of the buffer and need no lock for it.
                job.channels[0] = channels[0] + (job.firstFrame - first);
                job.channels[1] = channels[1] + (job.firstFrame - first);
                job.channelCount = channelCount;
                job.document = doc;
                job.singleDocument = singleDocument;
                job.playNode = node;
                job.index = static_cast<int32_t>(i);
                job.plan = &plan;
                job.done = false;
                job.failed = false;
            }
            for (RenderJob& job : jobs) {
                // After the first failure no further thread is started. The jobs left over are
                // marked done, or the wait below would never end.
                if (startFailed || !gRenderThreadStarter(job.thread, renderJobThread, &job)) {
                    // Never counted as done by itself: the render fails.
                    startFailed = true;
                    job.done = true;
                    job.failed = true;
                }
            }
            if (startFailed) {
                // Workers already running are marked failed too, but not done: the loop below must
                // still wait for them.
                for (RenderJob& job : jobs) {
                    job.failed = true;
                }
            }
        }
        for (;;) {
            bool allDone = true;
            {
                ScopedProgramMutex lock(gAnalysisJobMutex);
                bool anyFailed = false;
                for (const RenderJob& job : jobs) {
                    anyFailed = anyFailed || job.failed;
                    allDone = allDone && job.done;
                }
                if (anyFailed) {
                    ok = false;
                    // One failure is passed on to all jobs, yet the loop goes on until each is
                    // done, because running workers still write to the buffer.
                    for (RenderJob& job : jobs) {
                        job.failed = true;
                    }
                }
            }
            if (allDone) {
                break;
            }
            // The mutex is free during the sleep, so workers can report.
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        }
        // A worker sets done shortly before it returns, so the threads are joined as well before
        // the jobs and the plan go out of scope.
        for (RenderJob& job : jobs) {
            if (job.thread.thread != nullptr) {
                waitWorkerThread(job.thread, kWaitForever);
                closeWorkerThread(job.thread);
            }
        }
        if (startFailed) {
            showMessageBox(0, kThreadMessage);
        }
    }
    if (ok) {
        // Reached with ok still true only when the whole range was rendered, so a failed slice
        // never gets into the file.
        ok = updateWaveFile(buffer, 0, frames, frames, true, nullptr, doc);
    }
    std::free(buffer);
    uiHost().setCursor(UiCursor::Arrow);
    endProgress();
    return ok;
}

bool renderRangeToWaveFile(float start, float end, const NoteGroupNode* node,
                           const char16_t* destination, bool singleThread, bool singleDocument,
                           int32_t rate, int32_t channels, int32_t bits, int32_t slot) {
    const int32_t doc = documentOf(node, slot);
    if (doc < 0) {
        return false;
    }
    // The renderer produces one or two channels.
    setPlaybackFormat(rate, std::clamp(channels == 0 ? 2 : channels, 1, 2), bits);
    double from = start;
    double to = end;
    // A negative end stands for the whole document, and start is then ignored.
    if (end < 0.0f) {
        from = 0.0;
        to = trackEndTime(doc);
    } else {
        from = std::max(from, 0.0);
    }
    char16_t renderPath[kMaxPath];
    if (!renderFilePath(renderPath)) {
        showMessageBox(0, kCreateMessage);
        return false;
    }
    // A render file left from an earlier run is removed before the new one is created.
    if (fileExists(renderPath)) {
        deleteFile(renderPath);
    }
    if (createWorkWaveFiles(doc, true, gPlaybackFormat.channels, nullptr) != 0) {
        showMessageBox(0, kCreateMessage);
        return false;
    }
    const int32_t outRate = outputRate();
    // Seconds are rounded to the nearest frame: 1.00001 s at 44100 Hz is 44100.441 and gives
    // 44100.
    const auto endFrame = static_cast<int64_t>(to * outRate + 0.5);
    // Checked before the costly render. The product is 64-bit, and a negative frame counts as
    // zero, since it would turn into a huge unsigned number. At 44100 Hz and 4 bytes a frame, one
    // minute takes 10584000 bytes.
    if (static_cast<uint64_t>(std::max<int64_t>(endFrame, 0)) * gPlaybackFormat.blockAlign >= kMaxWaveDataBytes ||
        endFrame > INT32_MAX) {
        deleteFile(renderPath);
        showMessageBox(0, kTooLongMessage);
        return false;
    }
    if (!renderRangeToBuffer(static_cast<int64_t>(from * outRate + 0.5), endFrame, node, singleThread,
                             singleDocument, doc)) {
        deleteFile(renderPath);
        return false;
    }
    // Without a destination, or with one that equals the render path apart from case, the file
    // stays where it was rendered; moving it onto itself is avoided.
    if (destination != nullptr && compareNoCase(destination, renderPath) != 0) {
        return moveToDestination(renderPath, destination);
    }
    return true;
}

// Tells whether the document needs stereo: 2 as soon as one audible note has a panning effect or a
// panning value other than zero, otherwise 1, and 0 without a document.
int32_t documentChannelCount(int32_t slot) {
    const int32_t t = resolveTrack(slot);
    if (t < 0) {
        return 0;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        // A note that will not be heard must not make the result stereo.
        if (body == nullptr || !isNoteAudible(note, t)) {
            continue;
        }
        // The effect's presence is enough, whatever its settings, and testing it first saves the
        // scan of the panning values.
        if (effectListContainsType(body->effects, body->effectCount, kEffectTypeStereoPanning)) {
            return 2;
        }
        const int32_t n = body->frameCount();
        for (int32_t m = 0; m < body->harmonicCount; ++m) {
            const HarmonicArrays* arrays = body->harmonics[m];
            if (arrays == nullptr || arrays->pannings == nullptr) {
                continue;
            }
            // Covers all layers in one run, since they are stored one after another with n values
            // each; the product is 64-bit so that long notes do not overflow.
            const int64_t values = static_cast<int64_t>(body->layerCounts[m]) * n;
            for (int64_t v = 0; v < values; ++v) {
                if (arrays->pannings[v] != 0) {
                    return 2;
                }
            }
        }
    }
    return 1;
}
