// An analysis run: startAnalysisRun checks the source (making a 16-bit copy
// when it has another width), fixes the track's format and time base, resets
// the run state and starts the wave-data thread, which reads the audio,
// hands its blocks to the pool and, after the last one, runs the
// post-processing chain over the new notes. Owns the run state.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_pool.h"

std::atomic<int32_t> gAnalysisStage{kAnalysisStageIdle};
std::atomic<uint8_t> gAnalysisPercent{0};
std::atomic<bool> gAnalysisAbort{false};
char16_t gAnalysisSourcePath[kMaxPath] = {};
char16_t gAnalysisWavePath[kMaxPath] = {};
WaveFormatRecord gRunWaveFormatStore = {};
uint32_t gRunWaveFormatLength = 0;
// Both start functions set this to 1 for a mono source or when gMonoAnalysis is on, and to 3
// otherwise. The pan rule in analysis_records.h gives 0 with fewer than three passes, so a
// one-pass run yields no pan.
uint32_t gChannelPassCount = 1;
std::atomic<WorkerThread*> gWaveDataThread{nullptr};
BinarySemaphore* gWaveDataGate = nullptr;
float gSourceSeconds = 0.0f;
std::atomic<int32_t> gStreamStartSample{0};
std::atomic<int32_t> gStreamSamplePos{0};
// -1 means no stop is pending. A value of 0 or more ends the thread's wait for its gate and makes
// it call callStopRecordingNow once the stream has been read.
std::atomic<int32_t> gRecordingStopRequest{-1};
std::atomic<int32_t> gAnalysisTrack{-1};
std::atomic<int32_t> gRunStartFrame{0};

float gAnalysisRangeStart = -1.0f;
float gAnalysisRangeEnd = -1.0f;
bool gMonoAnalysis = false;
std::atomic<int32_t> gFirstNewNote{-1};
uint16_t gRunLayerType = kNoLayerType;
bool gRhythmAfterAnalysis = false;

namespace {

// The built-in default header: PCM, every other field 0.
const WaveFormatRecord kDefaultRunFormat = {kWaveFormatPcm, 0, 0, 0, 0, 0, 0};

}  // namespace

// Points at the built-in default, at gRunWaveFormatStore for a file run, or straight at the
// caller's record for a stream. In the stream case nothing is copied, so the caller's record has
// to outlive the run.
const WaveFormatRecord* gRunWaveFormat = &kDefaultRunFormat;

namespace {

// Covers the whole life of a run, including the clean-up after gAnalysisRunning has dropped. The
// thread clears it as its last store, which is why waitForAnalysisRunEnd polls this flag and not
// gAnalysisRunning.
std::atomic<bool> gRunActive{false};

// The wave-data thread of a run started here waits on this latch until its
// record is published. A latch that lives for the whole process, because
// the thread frees its gate semaphore when it ends, possibly while a release
// of that semaphore would still be returning.
std::mutex gStartMutex;
std::condition_variable gStartSignal;
bool gStartPublished = false;          // under gStartMutex
// Tells the new thread which of its two gates to pass. startAnalysisRun sets it before starting
// the thread, and the thread takes it with an exchange, so it cannot leak into a later stream run.
std::atomic<bool> gStartedByRun{false};

// String-table entries of the source checks.
constexpr int32_t kUnsupportedFormatString = 25005;
constexpr int32_t kTooManyChannelsString = 25007;
constexpr int32_t kNotPcmString = 25008;
// Sample rates of waveFormatFromIndex, by index / 4.
constexpr uint32_t kIndexRates[] = {48000, 44100, 22050, 11025, 8000};
constexpr int32_t kFormatIndexCount = 20;
static_assert(std::size(kIndexRates) * 4 == kFormatIndexCount);
// Retry step of openWaveFileWithRetry.
constexpr int32_t kOpenRetryMilliseconds = 10;
// Default spectral band of defaultAnalysisBand.
constexpr int32_t kDefaultBandCount = 8;
constexpr float kDefaultBandFloor = 27.0f;
constexpr float kDefaultBandCeiling = 4300.0f;
// Stream mode: the thread waits on its gate in steps of this length.
constexpr int32_t kGateStepMilliseconds = 100;

// Narrower than checkWaveFileFormat, which also lets the float tag through. startAnalysisRun
// applies this after any 16-bit copy has been made, so a source of another width is judged by the
// tag of its copy.
bool acceptedTag(uint16_t tag) { return tag == kWaveFormatPcm || tag == kWaveFormatExtensible; }

WaveFormatRecord formatOf(const WaveFileRecord& file) {
    const WaveFormat& f = file.format;
    return {f.formatTag, f.channels, f.samplesPerSecond, f.averageBytesPerSecond, f.blockAlign, f.bitsPerSample,
            f.extraSize};
}

// The first "<title>.<n>.wav" in the separated-waves folder that does not
// exist yet; false when all 256 are taken (another Zel's copy is never replaced).
bool freeCopyPath(const char16_t* source, char16_t* out) {
    char16_t folder[kMaxPath];
    if (zelWavesPath(folder, nullptr)) {
        (void)createFolder(folder);
    }
    char16_t title[kMaxPath];
    copyFileTitle(title, source);
    // Numbers are tried upwards from 0: with "song.0.wav" and "song.1.wav" present, the result is
    // "song.2.wav". The name is only found here, not reserved; the file appears when the caller
    // writes the copy.
    for (int32_t n = 0; n < kMaxWave16CopyNumbers; ++n) {
        char16_t name[kMaxPath];
        if (formatWide(name, kMaxPath, u"%s.%d.wav", title, n) < 0 || !zelWavesPath(out, name)) {
            return false;
        }
        if (!fileExists(out)) {
            return true;
        }
    }
    return false;
}

// Undoes what startAnalysisRun published when no thread exists to do it. gRunActive goes last, so
// whoever waits for the end of the run finds the slice store released and the track unset.
void endRunWithoutThread() {
    gAnalysisRunning.store(false);
    gAnalysisStage.store(kAnalysisStageIdle);
    releaseSliceStore();
    gAnalysisTrack.store(-1);
    gRunActive.store(false);
}

void runPostProcessing(int32_t track) {
    // -1 means no first new note was recorded; it is raised to 0, and the chain then covers the
    // track's notes from the first one.
    const uint32_t first = static_cast<uint32_t>(std::max(gFirstNewNote.load(), 0));
    // The notes as the lines built them, before the split passes cut them.
    const std::vector<PitchedSpan> built = [&] {
        // The lock lives only inside this lambda. It is released before callPostProcessNotes runs
        // and taken again for the rest of the chain.
        const TrackDataLock lock;
        return pitchedSpans(track, first);
    }();
    // When this step fails the track's Zel is removed and the rest of the chain is skipped, so no
    // later pass meets half-processed notes.
    if (!callPostProcessNotes(first, track)) {
        callRemoveZelOfTrack(track);
        return;
    }
    gAnalysisStage.store(kAnalysisStagePostProcessing);
    // No edit runs during the chain: it holds the track data of the pinned track.
    const TrackDataLock lock;
    dropAnalysisFragments(track, first);
    dropCarriedAttackPartials(track, first, built);
    joinPitchedTails(track, first);
    // The passes that depend on several notes sounding together are left out in a mode that allows
    // one voice only.
    if (currentAnalysisMode().polyphony > 1) {
        splitHeldTonesAtRestrikes(track, first);
    }
    mendUnpitchedHits(track, first);
    dropHeldPartials(track, first);
    if (currentAnalysisMode().polyphony > 1) {
        dropSubOctavePhantoms(track, first);
    }
    if (currentAnalysisMode().polyphony > 1) {
        dateSwellsToChordChanges(track, first);
        splitHeldTonesAtChordChanges(track, first);
    }
    if (gRhythmAfterAnalysis) {
        lockTrackData();
        gTracks[track].firstBarStart = 0.0f;
        unlockTrackData();
        callDetectRhythmWithProgress(0, 0, track);
        callRebuildNotationBars();
    }
    // With a layer type set, the level reset here and the timbre classification and stem
    // assignment below are skipped, so the run leaves the layers as they are.
    if (gRunLayerType == kNoLayerType) {
        callResetLayerLevels(track);
    }
    callMarkTrackZelModified(track, true);
    if (gRunLayerType == kNoLayerType) {
        callClassifyNotesByTimbre(track);
        callAssignLayerStems(track);
    }
    callGroupNotesFromAnalysis(track, first, true);
    lockTrackData();
    // The render cache mutex is taken inside the track data lock and released before it. Code that
    // needs both must keep this order, because two threads taking them in opposite orders could
    // block each other for good.
    gRenderCacheMutex->lock();
    sortTrackNotes(track, 0, false);
    gRenderCacheMutex->unlock();
    unlockTrackData();
}

}  // namespace

bool isAnalysisRunActive() { return gRunActive.load(); }

// The flag is tested before the deadline, so a wait of 0 ms still returns true when no run is
// active. The steady clock keeps the limit unaffected by changes to the system time, and the 2 ms
// sleep can overshoot it slightly.
bool waitForAnalysisRunEnd(int32_t milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (gRunActive.load()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// index / 4 picks the rate and index % 4 the layout: 0 mono 8 bit, 1 mono 16 bit, 2 stereo 8 bit,
// 3 stereo 16 bit. Index 7 gives 44100 Hz, stereo, 16 bit, so blockAlign is 2 x 16 / 8 = 4 and the
// byte rate 176400. An index outside 0..19 is clamped, so 25 acts as 19: 8000 Hz, stereo, 16 bit.
void waveFormatFromIndex(int32_t index, WaveFormatRecord* out) {
    const int32_t i = std::clamp(index, 0, kFormatIndexCount - 1);
    const int32_t layout = i % 4;
    *out = {};
    out->formatTag = kWaveFormatPcm;
    out->samplesPerSecond = kIndexRates[i / 4];
    out->channels = layout >= 2 ? 2 : 1;
    out->bitsPerSample = (layout % 2) == 1 ? 16 : 8;
    out->blockAlign = static_cast<uint16_t>(out->channels * out->bitsPerSample / 8);
    out->averageBytesPerSecond = out->samplesPerSecond * out->blockAlign;
}

// The hook is optional; without one installed the call does nothing.
void setKeepAwake(bool on) {
    if (gAnalysisHooks.setKeepAwake != nullptr) {
        gAnalysisHooks.setKeepAwake(on);
    }
}

bool checkWaveFileFormat(const char16_t* path, bool report) {
    WaveFileRecord file{};
    // Holds the string-table entry of the first check that fails, and 0 while there is none. The
    // file is closed only on the branch where it was opened, and the message waits until after
    // that.
    int32_t problem = 0;
    if (wioFileOpen(&file, path, 0) != kWaveOpenOk) {
        problem = kUnsupportedFormatString;
    } else {
        const WaveFormat& f = file.format;
        if (f.bitsPerSample == 0) {
            problem = kUnsupportedFormatString;
        } else if (f.channels > kMaxSourceChannels) {
            problem = kTooManyChannelsString;
        } else if (f.formatTag != kWaveFormatPcm && f.formatTag != kWaveFormatFloat && f.formatTag != kWaveFormatExtensible) {
            problem = kNotPcmString;
        }
        wioFileClose(&file);
    }
    if (problem != 0 && report) {
        showMessageBoxRes(0, problem);
    }
    return problem == 0;
}

float waveFileSeconds(const char16_t* path) {
    WaveFileRecord file{};
    if (wioFileOpen(&file, path, 0) != kWaveOpenOk) {
        return 0.0f;
    }
    // The division is done in double, since an integer division would drop the fraction: 66150
    // frames at 44100 Hz give 1.5 s. A header with rate 0 gives 0, the same result as a file that
    // cannot be opened.
    const float seconds = file.format.samplesPerSecond > 0
                              ? static_cast<float>(static_cast<double>(file.frames) / file.format.samplesPerSecond)
                              : 0.0f;
    wioFileClose(&file);
    return seconds;
}

// The deadline is tested after each attempt, so even seconds = 0 opens once. With 0.05 s the
// attempts start at least 10 ms apart, which makes six at most. The result of the last attempt is
// returned, and the calling thread sleeps in between.
int32_t openWaveFileWithRetry(WaveFileRecord* file, const char16_t* path, int32_t tag, float seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0f));
    for (;;) {
        const int32_t result = wioFileOpen(file, path, tag);
        if (result == kWaveOpenOk || std::chrono::steady_clock::now() >= until) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMilliseconds));
    }
}

void resetBlockCounters(int32_t* counters7, int32_t* blockFramesOut) {
    // The caller's array must hold at least seven values.
    std::fill(counters7, counters7 + 7, 0);
    *blockFramesOut = gBlockFrames;
}

// Without a current track both resolutions and the eighth come out as 0, so callers must not
// divide by them unchecked. The lowest frequency is half the mode's lowest fundamental but at
// least 27 Hz: a fundamental of 80 gives 40, one of 50 gives 27 because 25 is below the floor.
void defaultAnalysisBand(double* blockResolution, double* eighth, double* frameResolution, int32_t* count,
                         float* lowest, float* ceiling) {
    const int32_t track = resolveTrack(-1);
    *blockResolution = track >= 0 ? gTracks[track].blockBinWidth : 0.0;
    *eighth = *blockResolution / 8.0;
    *frameResolution = track >= 0 ? gTracks[track].spectrumBinWidth : 0.0;
    *count = kDefaultBandCount;
    *lowest = std::max(0.5f * currentAnalysisMode().lowestFundamental, kDefaultBandFloor);
    *ceiling = kDefaultBandCeiling;
}

// The track keeps the source's rate and channel count, while its byte sizes describe a single
// 16-bit channel: 44100 Hz gives blockAlign 2 and 88200 bytes per second. The result is true even
// when there was no track or format to copy, so it does not tell whether anything was stored.
bool copyRunFormatToTrack() {
    const int32_t track = analysisTrack();
    if (track < 0 || gRunWaveFormat == nullptr) {
        return true;
    }
    WaveFormatRecord format = *gRunWaveFormat;
    format.blockAlign = 2;
    format.bitsPerSample = 16;
    format.averageBytesPerSecond = 2 * format.samplesPerSecond;
    lockTrackData();
    gTracks[track].waveFormat = format;
    unlockTrackData();
    return true;
}

bool startAnalysisRun(const char16_t* path, double startSeconds, bool saveUndoPoint) {
    // One run at a time, and never beside a recording.
    if (gRunActive.load() || gAnalysisRunning.load() || gRecording.load()) {
        return false;
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return false;
    }
    callCancelEditInteraction();
    callResetUndoCounter();
    callResetLayerLevels(track);
    // A null path analyses the source of the previous run again, since gAnalysisSourcePath keeps
    // its value between runs.
    if (path != nullptr) {
        wideCopy(gAnalysisSourcePath, kMaxPath, path);
    }
    gRunWaveFormat = &kDefaultRunFormat;

    WaveFileRecord file{};
    if (wioFileOpen(&file, gAnalysisSourcePath, 0) != kWaveOpenOk) {
        showMessageBoxRes(0, kUnsupportedFormatString);
        return false;
    }
    // Decided from the original source, before a copy replaces it in `file`.
    gChannelPassCount = (file.format.channels == 1 || gMonoAnalysis) ? 1 : 3;
    freePassBuffers();
    if (file.format.bitsPerSample == 0) {
        wioFileClose(&file);
        showMessageBoxRes(0, kUnsupportedFormatString);
        return false;
    }
    char16_t copyPath[kMaxPath] = {};
    // From here on a source of another width is replaced by its copy: `file` is closed and
    // reopened on copyPath, so the format, length, channel and tag checks below see the copy.
    const bool copied = file.format.bitsPerSample != 16;
    if (copied) {
        if (!freeCopyPath(gAnalysisSourcePath, copyPath)) {
            wioFileClose(&file);
            showMessageBox(0, formatWideString(u"There is no free name for a 16-bit copy of \"%s\" in the "
                                               u"separated-waves folder (all 256 are in use).",
                                               gAnalysisSourcePath)
                                  .c_str());
            return false;
        }
        const int32_t written = writeWave16Copy(&file, copyPath);
        wioFileClose(&file);
        if (written != 0 || wioFileOpen(&file, copyPath, 0) != kWaveOpenOk) {
            showMessageBoxRes(0, kUnsupportedFormatString);
            return false;
        }
        if (file.format.bitsPerSample != 16) {
            wioFileClose(&file);
            showMessageBoxRes(0, kUnsupportedFormatString);
            return false;
        }
    }
    gRunWaveFormatStore = formatOf(file);
    gRunWaveFormat = &gRunWaveFormatStore;
    gRunWaveFormatLength = (gRunWaveFormatStore.formatTag == kWaveFormatPcm ||
                            gRunWaveFormatStore.formatTag == kWaveFormatFloat ||
                            gRunWaveFormatStore.formatTag == kWaveFormatExtensible)
                               ? kWaveFormatPcmBytes
                               : kWaveFormatBytes;
    gSourceSeconds = file.format.samplesPerSecond > 0
                         ? static_cast<float>(static_cast<double>(file.frames) / file.format.samplesPerSecond)
                         : 0.0f;
    if (file.format.channels > kMaxSourceChannels) {
        wioFileClose(&file);
        showMessageBoxRes(0, kTooManyChannelsString);
        return false;
    }
    if (!acceptedTag(file.format.formatTag)) {
        wioFileClose(&file);
        showMessageBoxRes(0, kNotPcmString);
        return false;
    }
    wioFileClose(&file);

    // Set only once the source has passed its checks. Earlier exits therefore need no run
    // clean-up, while a failure after this point has to go through endRunWithoutThread.
    gAnalysisTrack.store(track);
    lockTrackData();
    WaveFormatRecord& format = gTracks[track].waveFormat;
    format = gRunWaveFormatStore;
    format.blockAlign = 2;
    format.bitsPerSample = 16;
    format.averageBytesPerSecond = 2 * format.samplesPerSecond;
    unlockTrackData();
    // Follows the storing of the new format and must come before framePeriod is read for the start
    // frame below.
    setupTrackTimeBase(track, true, -1);

    gAnalysisStage.store(kAnalysisStageIdle);
    gLoadClockMarks[0] = clockCentiseconds();
    gLoadClockMarks[1] = -1;
    gAnalysisLoad.store(0.0f);
    gRecordingStopRequest.store(-1);
    gAnalysisAbort.store(false);
    (void)markAnalysisStart(false, true);
    // The level peaks start afresh only on an empty track. A run added to existing frames goes on
    // with the peaks reached so far.
    if (gTracks[track].frameCount == 0) {
        gPitchedLevelPeak.store(0.0f);
        gUnpitchedLevelPeak.store(0.0f);
    }
    computeBlockGeometry();
    (void)allocateSliceStore();

    const double period = gTracks[track].framePeriod;
    // The half millisecond offsets rounding before the cast truncates. With a period of 0.005 s, a
    // start of 0.9998 s gives 1.0003 / 0.005 = 200.06 and so frame 200, where the bare quotient
    // 199.96 would give 199. A period of 0 gives frame 0.
    const int32_t startFrame = period > 0.0 ? static_cast<int32_t>((startSeconds + 0.0005) / period) : 0;
    lockTrackData();
    // First and end frame are equal, which makes the slice range empty at the start of the run.
    gTracks[track].sliceFirstFrame = startFrame;
    gTracks[track].sliceEndFrame = startFrame;
    unlockTrackData();
    gRunStartFrame.store(startFrame);
    const int32_t streamStart = static_cast<int32_t>(frameToSample(static_cast<uint32_t>(trackFrameCount(track)), track));
    gStreamStartSample.store(streamStart);
    gStreamSamplePos.store(streamStart);
    // This is the file to be read, the copy if one was made; gAnalysisSourcePath goes on naming
    // the user's source.
    wideCopy(gAnalysisWavePath, kMaxPath, copied ? copyPath : gAnalysisSourcePath);
    gStreamBytePos = 0;

    // The run flags are raised before the thread starts. Raised afterwards, they could overwrite
    // the values a quickly finished thread had already cleared, and the run would seem to go on
    // for ever.
    gRunActive.store(true);
    gAnalysisRunning.store(true);
    gAnalysisStage.store(kAnalysisStageReading);
    gAnalysisPercent.store(0);
    callPrepareTrackForAnalysis(saveUndoPoint);

    // Held until the record is published, so that the thread never sees a
    // half-made record, even when it ends at once.
    {
        std::lock_guard guard(gStartMutex);
        // Still true from the previous run, which would let the new thread through the latch at
        // once.
        gStartPublished = false;
    }
    gStartedByRun.store(true);
    auto* record = new (std::nothrow) WorkerThread();
    if (record != nullptr) {
        gWaveDataThread.store(record);
        startWorkerThread(*record, TLOpenWaveFileDataThread, nullptr, &gWaveDataGate, true, kThreadPriorityNormal);
    }
    // Either the record could not be allocated or the thread did not start. In both cases no
    // thread will take gStartedByRun or free the record, so this branch does both.
    if (record == nullptr || record->thread == nullptr) {
        gStartedByRun.store(false);
        gWaveDataThread.store(nullptr);
        if (record != nullptr) {
            closeWorkerThread(*record);
            delete record;
        }
        endRunWithoutThread();
        showMessageBox(0, u"The analysis thread could not be started.");
        return false;
    }
    {
        std::lock_guard guard(gStartMutex);
        // Set under the mutex the thread waits with, so the change cannot fall between the
        // thread's test of the flag and its going to sleep, where the notification would be lost.
        gStartPublished = true;
    }
    gStartSignal.notify_all();
    return true;
}

namespace {

// Held while the wave-data thread lets go of its record and gate, and while
// the recorder releases the gate: the gate is never released after it went.
std::mutex gWaveDataRecordMutex;

// Called by the wave-data thread itself on its way out. The exchange takes the pointer away before
// the record is closed and deleted, so signalWaveDataThread, under the same mutex, finds either a
// live record or none.
void dropWaveDataRecord() {
    std::lock_guard guard(gWaveDataRecordMutex);
    WorkerThread* record = gWaveDataThread.exchange(nullptr);
    if (record != nullptr) {
        closeWorkerThread(*record);
        delete record;
    }
}

}  // namespace

void signalWaveDataThread() {
    std::lock_guard guard(gWaveDataRecordMutex);
    if (WorkerThread* record = gWaveDataThread.load()) {
        signalWorkerThread(*record);
    }
}

// Starts the same thread for a recording. Unlike startAnalysisRun it does not set the track's
// format or time base, so framePeriod must already be valid for the start frame and the latency
// offset to come out right.
bool startStreamAnalysis(int32_t track, const WaveFormatRecord* format, const char16_t* path, double startSeconds,
                         double inputLatencySeconds) {
    if (gRunActive.load() || gAnalysisRunning.load() || track < 0 || format == nullptr ||
        gWaveDataThread.load() != nullptr) {
        return false;
    }
    wideCopy(gAnalysisWavePath, kMaxPath, path);
    // Only the pointer is kept; the caller's format must stay in place while the run uses it.
    gRunWaveFormat = format;
    gRunWaveFormatLength = kWaveFormatPcmBytes;
    gChannelPassCount = format->channels == 1 || gMonoAnalysis ? 1 : 3;
    freePassBuffers();
    gSourceSeconds = 0.0f;
    gAnalysisTrack.store(track);
    gAnalysisStage.store(kAnalysisStageIdle);
    gLoadClockMarks[0] = clockCentiseconds();
    gLoadClockMarks[1] = -1;
    gAnalysisLoad.store(0.0f);
    gRecordingStopRequest.store(-1);
    gAnalysisAbort.store(false);
    gSamplesToRead = 0;
    (void)markAnalysisStart(false, true);
    if (gTracks[track].frameCount == 0) {
        gPitchedLevelPeak.store(0.0f);
        gUnpitchedLevelPeak.store(0.0f);
    }
    computeBlockGeometry();
    (void)allocateSliceStore();
    const double period = gTracks[track].framePeriod;
    // The take's audio lies one input latency before startSeconds; its frames
    // count from the frame holding that time (never before the document's
    // start), and its notes move by where the audio lies from that frame.
    const double placed = startSeconds - (inputLatencySeconds >= 0.0 ? inputLatencySeconds : kAssumedInputLatencySeconds);
    const int32_t startFrame = period > 0.0 ? static_cast<int32_t>((std::max(placed, 0.0) + 0.0005) / period) : 0;
    // The offset is the start of the chosen frame minus the time where the audio lies. With a
    // start of 2.0 s, a latency of 0.013 s and a period of 0.005 s, placed is 1.987, the frame is
    // 397 (1.985 s) and the offset -0.002 s. A take placed at -0.02 s is held at frame 0 and gets
    // +0.02 s.
    setStreamInputLatency(startFrame * period - placed);
    lockTrackData();
    gTracks[track].sliceFirstFrame = startFrame;
    gTracks[track].sliceEndFrame = startFrame;
    unlockTrackData();
    gRunStartFrame.store(startFrame);
    const int32_t streamStart =
        static_cast<int32_t>(frameToSample(static_cast<uint32_t>(trackFrameCount(track)), track));
    gStreamStartSample.store(streamStart);
    gStreamSamplePos.store(streamStart);
    gStreamBytePos = 0;
    gAnalysisRunning.store(true);
    gAnalysisStage.store(kAnalysisStageReading);
    gAnalysisPercent.store(0);
    auto* record = new (std::nothrow) WorkerThread();
    if (record == nullptr) {
        gAnalysisRunning.store(false);
        gAnalysisStage.store(kAnalysisStageIdle);
        releaseSliceStore();
        gAnalysisTrack.store(-1);
        return false;
    }
    // Raised only after the allocation has succeeded, so the failure branch above need not clear
    // it, but still before the thread can start and finish.
    gRunActive.store(true);
    gWaveDataThread.store(record);
    // gStartedByRun is left false here, which sends the thread to gWaveDataGate and not to the
    // latch of a file run.
    startWorkerThread(*record, TLOpenWaveFileDataThread, nullptr, &gWaveDataGate, false, kThreadPriorityNormal);
    if (record->thread == nullptr) {
        gWaveDataThread.store(nullptr);
        closeWorkerThread(*record);
        delete record;
        gAnalysisRunning.store(false);
        gAnalysisStage.store(kAnalysisStageIdle);
        releaseSliceStore();
        gAnalysisTrack.store(-1);
        gRunActive.store(false);
        return false;
    }
    return true;
}

uint32_t TLOpenWaveFileDataThread(void*) {
    // Pass the gate once: a run's own start latch, or the gate the recorder
    // released when it started the thread.
    if (gStartedByRun.exchange(false)) {
        std::unique_lock lock(gStartMutex);
        gStartSignal.wait(lock, [] { return gStartPublished; });
    } else {
        gRunActive.store(true);
        if (gWaveDataGate != nullptr) {
            gWaveDataGate->acquire();
        }
    }
    // Read once, after the gate, and kept for the post-processing, so that the whole chain works
    // on one track.
    const int32_t track = analysisTrack();
    // A recording passes the gate a second time, to wait for its first audio. The wait runs in 100
    // ms steps because a stop request or an abort only sets a flag and need not release the gate.
    if (gRecording.load() && gWaveDataThread.load() != nullptr) {
        if (gWaveDataGate == nullptr) {
            postAnalysisMessage(u"TLOpenWaveFileDataThread cannot be suspended");
            callStopRecordingNow();
            releaseSliceStore();
            gAnalysisRunning.store(false);
            gAnalysisStage.store(kAnalysisStageIdle);
            dropWaveDataRecord();
            gRunActive.store(false);
            return 0;
        }
        for (;;) {
            // A stop before the first audio was announced still reads what
            // the work file holds; only a cancel drops it.
            if (gWaveDataGate->tryAcquireFor(kGateStepMilliseconds) || gRecordingStopRequest.load() >= 0) {
                break;
            }
            // Cancelled before anything was read: the recorder is stopped and the run taken down
            // without reading the work file or touching the notes.
            if (gAnalysisAbort.load()) {
                callStopRecordingNow();
                releaseSliceStore();
                gAnalysisRunning.store(false);
                gAnalysisStage.store(kAnalysisStageIdle);
                dropWaveDataRecord();
                gRunActive.store(false);
                return 0;
            }
        }
    }
    // The capture thread is let go only now, when this thread is about to read.
    if (gRecording.load() && callHasCaptureThread()) {
        callReleaseCaptureGate();
    }
    setKeepAwake(true);
    // Remembered once to choose the reader; gRecording can change while the audio is read, and the
    // tests further down load it afresh for that reason.
    const bool stream = gRecording.load();
    const bool read = stream ? readRecordingStream() : TLOpenFullWaveFileInConcurrentSections();
    releaseSharedReadBuffer();
    if (!read) {
        releaseSliceStore();
        // The recorder learns that its take can no longer be followed.
        if (gRecording.load()) {
            callStopRecordingNow();
        }
        gAnalysisRunning.store(false);
        gAnalysisStage.store(kAnalysisStageIdle);
        setKeepAwake(false);
    } else {
        // The slices are dropped before the post-processing, which therefore cannot rely on them.
        releaseSliceStore();
        if (callHasCaptureThread()) {
            gCaptureFlagsMutex->lock();
            callMarkCaptureAnalysed();
            gCaptureFlagsMutex->unlock();
        }
        if (gRecording.load() || gRecordingStopRequest.load() >= 0) {
            callStopRecordingNow();
        }
        callSetPendingNotePostPass();
        // Skipped when the run was ended meanwhile, when a recording still goes on, or when there
        // was no track after the gate.
        if (gAnalysisRunning.load() && !gRecording.load() && track >= 0) {
            runPostProcessing(track);
        }
        gAnalysisRunning.store(false);
        setKeepAwake(false);
        gRecordingStopRequest.store(-1);
        if (gRunLayerType != kNoLayerType) {
            // A run with a layer type uses up its first-new-note mark here; otherwise the mark
            // stays readable after the run.
            gFirstNewNote.store(-1);
            callSetAnalysisFinishedFlag();
        }
    }
    // The record goes before gRunActive is cleared. startStreamAnalysis refuses to start while a
    // record exists, and a caller woken by the cleared flag must find this run's record and track
    // gone.
    dropWaveDataRecord();
    gAnalysisTrack.store(-1);
    gRunActive.store(false);
    return 0;
}

void resetAnalysisState() {
    // A run still going reads and writes all of this: it is stopped, and the
    // reset waits until its thread has let go of everything.
    if (gRunActive.load()) {
        requestAnalysisAbort();
        // There is no overall time limit, so this must not be called on the wave-data thread,
        // which would wait for its own end.
        while (!waitForAnalysisRunEnd(1000)) {
        }
    }
    gAnalysisStage.store(kAnalysisStageIdle);
    gAnalysisPercent.store(0);
    // Cleared only after the wait; clearing it sooner could hide the abort from a thread that had
    // not looked at it yet.
    gAnalysisAbort.store(false);
    gAnalysisSourcePath[0] = 0;
    gAnalysisWavePath[0] = 0;
    gRunWaveFormat = &kDefaultRunFormat;
    gRunWaveFormatStore = {};
    gRunWaveFormatLength = 0;
    gChannelPassCount = 1;
    gSourceSeconds = 0.0f;
    gStreamStartSample.store(0);
    gStreamSamplePos.store(0);
    gRecordingStopRequest.store(-1);
    gAnalysisTrack.store(-1);
    gRunStartFrame.store(0);
    gAnalysisRangeStart = -1.0f;
    gAnalysisRangeEnd = -1.0f;
    gMonoAnalysis = false;
    gFirstNewNote.store(-1);
    gRunLayerType = kNoLayerType;
    gRhythmAfterAnalysis = false;
    gAnalysisThreadsCapped = false;
    gAnalysisThreadsSpareCores = false;
    gMaxSections = kMaxAnalysisSections;
    gPitchedLevelPeak.store(0.0f);
    gUnpitchedLevelPeak.store(0.0f);
    gLastMergeEnd.store(0.0f);
    gNotesMergedFlag.store(false);
    // The hooks may go only now that no run is left, since a finishing thread still calls
    // setKeepAwake(false) through them.
    gAnalysisHooks = AnalysisHooks{};
    setBlockAnalyser(nullptr);
    setBlockAnalysisPreparer(nullptr);
    resetAnalysisModes();
    loadFrameCurveFile(nullptr);
    clearAnalysisMessages();
    freePassBuffers();
    releaseSliceStore();
    resetGroupIds();
    failContextAllocationsAfter(-1);
}
