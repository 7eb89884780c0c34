// The separation worker: claims jobs from the job file, analyses each input
// wave into a track slot of its own process and writes the job's ".zel"
// document and states. Owns the worker-liveness test; everything else it
// touches (the track store, the analysis settings) is process-wide state of
// the worker process, which runs one job at a time on its main thread.
#include "separation/separation.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "analysis/analysis.h"
#include "document/document.h"

namespace {

// ---------------------------------------------------------------------------
// Instrument kinds
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Job look-ups
// ---------------------------------------------------------------------------

// Progress: the reading share of the run, then post-processing up to
// kPostProcessedPercent; 99 is written once the notes are complete.
constexpr int32_t kReadingPercent = 90;
constexpr int32_t kPostProcessedPercent = 98;
constexpr uint8_t kCompletePercent = 99;
// A progress write follows this many percent of progress, or this much time
// without one, so that a cancel is noticed within about a second.
constexpr int32_t kProgressStepPercent = 3;
constexpr int32_t kProgressIntervalMs = 1000;
// The wait between looks at a running analysis.
constexpr int32_t kRunPollMs = 50;

WorkerAliveTest gWorkerAliveTest = nullptr;
// Test hook: a worker dies at once when it takes a job whose input path holds
// this text (ZELLER_TEST_CRASH_ON_INPUT), as a worker crashing on a job would.
const char16_t* gCrashOnInput = nullptr;

bool sameText(const char16_t* a, const char16_t* b) {
    return std::u16string_view(a) == std::u16string_view(b);
}

// Index of our job in the working copy, -1 when it is gone.
int32_t findOurJob(const SeparationJob& claimed, int32_t workerId) {
    for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
        const SeparationJob& job = gSeparationJobs[i];
        if (job.workerValue == workerId && sameText(job.outputPath, claimed.outputPath) &&
            sameText(job.cutName, claimed.cutName)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool isClaimable(const SeparationJob& job, int32_t workerId) {
    if (job.state == kJobStateQueued) {
        return true;
    }
    if (isJobFinished(job.state) || job.state > kJobStateEnded) {
        return false;
    }
    // In progress: ours only when its worker is gone (a job that still
    // carries our own id was left by an earlier process with that id).
    return job.workerValue <= 0 || job.workerValue == workerId || !isWorkerAlive(job.workerValue);
}

bool isLiveWorkerProcess(int32_t workerId) {
    const std::string link = "/proc/" + std::to_string(workerId) + "/exe";
    const std::string expected = workerExecutablePath();
    std::string target(expected.size() + 16, '\0');
    // A process that ended (also one not yet reaped) has no readable link.
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return false;
    }
    target.resize(static_cast<size_t>(length));
    return target == expected || target == expected + " (deleted)";
}

// ---------------------------------------------------------------------------
// Running a job
// ---------------------------------------------------------------------------

int32_t runPercent() {
    if (gAnalysisStage.load() == kAnalysisStagePostProcessing) {
        const int32_t post = std::min<int32_t>(gAnalysisPercent.load(), 100);
        return kReadingPercent + post * (kPostProcessedPercent - kReadingPercent) / 100;
    }
    const float share = std::clamp(sectionProgress(), 0.0f, 1.0f);
    return static_cast<int32_t>(share * static_cast<float>(kReadingPercent));
}

void sleepMs(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool hasZelExtension(const char16_t* path) {
    const size_t length = wideLength(path);
    constexpr size_t kExtensionLength = 4;
    return length > kExtensionLength && compareNoCase(path + length - kExtensionLength, u".zel") == 0;
}

// Sets the analysis up for a job's flags and range in a fresh slot; -1 when
// no slot could be had.
int32_t prepareJobTrack(const SeparationJob& job, uint16_t mode) {
    // Work files carry slot numbers of the program's own documents in the
    // shared folder: a worker never deletes them.
    releaseAllTracks(true, false);
    const int32_t slot = TLAddTrack(0, 1, false, true, false, false, false);
    if (slot < 0) {
        return -1;
    }
    gCurrentTrack = slot;
    copyFileTitle(gTracks[slot].instrumentName, job.outputPath);

    gAnalysisPolyphony = mode;
    // The run classifies its notes by timbre and lays out bars from their rhythm.
    gRunLayerType = kNoLayerType;
    gRhythmAfterAnalysis = true;
    gMonoAnalysis = (job.flags & kJobFlagMono) != 0;
    gAnalysisRangeStart = job.startSeconds;
    gAnalysisRangeEnd = job.endSeconds;
    // Several workers share the machine in multi-process mode: at most two
    // threads each. Reduce threads leaves physical cores to the user.
    gAnalysisThreadsCapped = (job.flags & kJobFlagMultiProcess) != 0;
    gAnalysisThreadsSpareCores = (job.flags & kJobFlagReduceThreads) != 0;
    gMaxSections = kMaxAnalysisSections;
    checkAnalysisMemoryBudget(false);
    loadFrameCurveFile(nullptr);
    return slot;
}

// Ends a job that could not be finished: state 101, nothing published.
JobOutcome endJob(const SeparationJob& claimed, int32_t workerId) {
    releaseAllTracks(true, false);
    return writeJobProgress(claimed, workerId, kJobStateEnded) == JobProgress::Gone
               ? JobOutcome::Cancelled
               : JobOutcome::Ended;
}

JobOutcome cancelJob() {
    gAnalysisAbort.store(true);
    while (isAnalysisRunActive()) {
        sleepMs(kRunPollMs);
    }
    (void)showQueuedAnalysisMessages();
    releaseAllTracks(true, false);
    return JobOutcome::Cancelled;
}

}  // namespace

// ---------------------------------------------------------------------------
// Claims and progress
// ---------------------------------------------------------------------------

void setWorkerAliveTest(WorkerAliveTest test) { gWorkerAliveTest = test; }

bool isWorkerAlive(int32_t workerId) {
    if (workerId <= 0) {
        return false;
    }
    return gWorkerAliveTest != nullptr ? gWorkerAliveTest(workerId) : isLiveWorkerProcess(workerId);
}

JobClaim claimSeparationJob(int32_t workerId, SeparationJob* claimedOut) {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return JobClaim::Unavailable;
    }
    bool failedOne = false;
    for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
        SeparationJob& job = gSeparationJobs[i];
        if (!isClaimable(job, workerId)) {
            continue;
        }
        const uint32_t attempts = jobAttempts(job.flags);
        if (job.state != kJobStateQueued && attempts >= kMaxJobAttempts) {
            // Every worker that took this job died with it: end it for the
            // program to report, rather than die with it once more.
            job.state = kJobStateEnded;
            job.flags |= kJobFlagWorkerDied;
            failedOne = true;
            continue;
        }
        const uint32_t counted = std::min<uint32_t>(attempts + 1, kJobAttemptMask >> kJobAttemptShift);
        job.flags = (job.flags & ~kJobAttemptMask) | counted << kJobAttemptShift;
        job.state = 0;
        job.workerValue = workerId;
        *claimedOut = job;
        if (gCrashOnInput != nullptr && std::u16string_view(job.inputPath).find(gCrashOnInput) != std::u16string_view::npos) {
            (void)writeJobFile(held);
            ::kill(::getpid(), SIGKILL);
        }
        return writeJobFile(held) ? JobClaim::Claimed : JobClaim::Unavailable;
    }
    if (failedOne) {
        return writeJobFile(held) ? JobClaim::NoJob : JobClaim::Unavailable;
    }
    rawCloseFile(held);
    return JobClaim::NoJob;
}

JobProgress writeJobProgress(const SeparationJob& claimed, int32_t workerId, uint8_t state) {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return JobProgress::Unavailable;
    }
    const int32_t index = findOurJob(claimed, workerId);
    if (index < 0) {
        rawCloseFile(held);
        return JobProgress::Gone;
    }
    SeparationJob& job = gSeparationJobs[index];
    const bool finishNow = (job.flags & kJobFlagFinishNow) != 0;
    if (job.state == state || isJobFinished(job.state)) {
        rawCloseFile(held);
    } else {
        job.state = state;
        if (!writeJobFile(held)) {
            return JobProgress::Unavailable;
        }
    }
    return finishNow ? JobProgress::FinishNow : JobProgress::Continue;
}

// ---------------------------------------------------------------------------
// Running a job
// ---------------------------------------------------------------------------

JobOutcome runSeparationJob(const SeparationJob& claimed, int32_t workerId) {
    const uint32_t kindIndex = (claimed.flags & kJobKindMask) >> kJobKindShift;
    const uint16_t mode = kInstrumentKindTable[kindIndex].code;
    // The job file is outside input: the worker writes only ".zel" documents.
    if (!hasZelExtension(claimed.outputPath)) {
        showMessageBox(0, formatWideString(u"The separation job's output \"%s\" is not a .zel "
                                           u"document; the job was ended.",
                                           claimed.outputPath)
                              .c_str());
        return endJob(claimed, workerId);
    }
    const int32_t slot = prepareJobTrack(claimed, mode);
    if (slot < 0 || !startAnalysisRun(claimed.inputPath, 0.0, false)) {
        return endJob(claimed, workerId);
    }

    int32_t failures = 0;
    int32_t written = 0;
    int32_t lastWrite = clockMilliseconds();
    bool finishing = false;
    while (isAnalysisRunActive()) {
        sleepMs(kRunPollMs);
        failures += showQueuedAnalysisMessages();
        // Progress never goes back (a later stage can start its own count lower).
        const int32_t percent = std::max(runPercent(), written);
        if (percent < written + kProgressStepPercent &&
            clockMilliseconds() - lastWrite < kProgressIntervalMs) {
            continue;
        }
        const JobProgress progress = writeJobProgress(claimed, workerId, static_cast<uint8_t>(percent));
        if (progress == JobProgress::Gone) {
            return cancelJob();
        }
        if (progress == JobProgress::FinishNow && !finishing) {
            // The run stops at its next block and still post-processes what it has.
            finishing = true;
            gAnalysisAbort.store(true);
        }
        written = std::max(written, percent);
        lastWrite = clockMilliseconds();
    }
    failures += showQueuedAnalysisMessages();
    if (failures > 0) {
        return endJob(claimed, workerId);
    }

    if (writeJobProgress(claimed, workerId, kCompletePercent) == JobProgress::Gone) {
        return cancelJob();
    }
    if (!saveDocumentFile(claimed.outputPath, -1, true, false, false, slot, true)) {
        showMessageBox(0, formatWideString(u"The separated document \"%s\" could not be written.",
                                           claimed.outputPath)
                              .c_str());
        return endJob(claimed, workerId);
    }
    releaseAllTracks(true, false);
    if (writeJobProgress(claimed, workerId, kJobStateDone) == JobProgress::Gone) {
        // Cancelled between the last look and the save: the document is not ours to leave.
        (void)deleteFile(claimed.outputPath);
        return JobOutcome::Cancelled;
    }
    return JobOutcome::Done;
}

int runZellerWorker() {
    // The worker has no window: boxes go to stderr, questions are answered No.
    headlessUiHost().echoToStderr = true;
    headlessUiHost().defaultAnswer = kAnswerNo;
    (void)isMainThread();
    countProcessors();
    totalRamMegabytes();
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    buildLoudnessTables();
    installAnalysisDocumentHooks();
    // The layer types and taught timbres the program uses; the worker reads
    // Instruments.dat but never writes it (the program and other workers share it).
    gInstrumentsFileReadOnly = true;
    loadInstrumentTimbres(nullptr);
    readInstrumentsFile();

    std::u16string crashOnInput;
    if (const char* text = std::getenv("ZELLER_TEST_CRASH_ON_INPUT"); text != nullptr && text[0] != 0) {
        crashOnInput = utf8ToUtf16(text);
        gCrashOnInput = crashOnInput.c_str();
    }
    const int32_t workerId = static_cast<int32_t>(::getpid());
    SeparationJob job{};
    while (claimSeparationJob(workerId, &job) == JobClaim::Claimed) {
        (void)runSeparationJob(job, workerId);
    }
    gCrashOnInput = nullptr;
    resetSeparationJobs();
    releaseTimbreData();
    closeProgramMutexes();
    return 0;
}
