// analysis: turns a wave file into the notes of a track. One run has a
// wave-data thread that reads the file (whole, in sections, or following the
// recorder's growing work file) and a pool of worker threads that analyse its
// blocks; the workers merge their results strictly in block order into the
// slice store, from which notes with bodies are built into the run's track.
// Owns the run state, the worker pool, the block geometry and band table, the
// analysis mode settings, the pitch-guide curve and the queue of messages
// raised on analysis threads.
// Uses: document, audio_wave (wave files), utils, platform. Later areas reach
// in through the hooks at the end of this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "audio/wave_file.h"
#include "document/document.h"
#include "utils/utils.h"

// Bars, layer types, stems and timbre have topic headers of their own.
#include "analysis/layer_types.h"
#include "analysis/rhythm.h"
#include "analysis/timbre_analysis.h"

// ===========================================================================
// Limits
// ===========================================================================

// Sections of a whole-file run, and so workers that can analyse at once.
constexpr int32_t kMaxAnalysisSections = 128;
// Channel passes of a block: the mix, the first channel, the second channel.
constexpr int32_t kMaxChannelPasses = 3;
// Entries of the band table, the zero entry after the last band included.
constexpr int32_t kMaxBandTableEntries = 12;
// Memory one worker's context and caches need, and what the rest of the
// program keeps for itself (megabytes).
constexpr int32_t kAnalysisMemoryPerWorkerMb = 460;
constexpr int32_t kReservedProgramMemoryMb = 2048;
// Channels a source may have.
constexpr int32_t kMaxSourceChannels = 16;
// Numbers tried for the name of a 16-bit copy ("<title>.<n>.wav").
constexpr int32_t kMaxWave16CopyNumbers = 256;
// Frames of a pitch-guide curve when the track has none yet: 24 hours at the
// shortest frame period the time base gives (2 samples at 192 kHz would be far
// shorter, but no source of the program has that many frames).
constexpr uint32_t kMaxPitchGuideFrames = 24u * 3600u * 64u;

// ===========================================================================
// Run state (analysis_run.cpp)
// ===========================================================================
// gAnalysisRunning and gRecording live in the document area (it reads them).
// The run writes these; the recorder, the shell and the view read them.

// 0 no run, 1 reading and analysing, 10 post-processing.
constexpr int32_t kAnalysisStageIdle = 0;
constexpr int32_t kAnalysisStageReading = 1;
constexpr int32_t kAnalysisStagePostProcessing = 10;
extern std::atomic<int32_t> gAnalysisStage;
// Percentage of the post-processing stages (rhythm, timbre advance it).
extern std::atomic<uint8_t> gAnalysisPercent;
// Cancel request for the wave-data thread and the workers; set by the
// recorder and the shell, cleared when a run starts. Every wait of a run ends
// within one poll (30 ms) once it is set.
extern std::atomic<bool> gAnalysisAbort;
// The last source given to startAnalysisRun, and the file the thread reads
// (the source, its 16-bit copy, or the recorder's work file). Main thread
// writes before the thread starts.
extern char16_t gAnalysisSourcePath[kMaxPath];
extern char16_t gAnalysisWavePath[kMaxPath];
// Format of the file being read: the built-in PCM default (all zero but the
// tag) until a source is accepted; the recorder points it at its capture
// format. nullptr means no run format.
extern const WaveFormatRecord* gRunWaveFormat;
extern WaveFormatRecord gRunWaveFormatStore;   // what startAnalysisRun accepted
extern uint32_t gRunWaveFormatLength;          // 16 for PCM, float and extensible
// Channel passes per block: 1 (mono source or gMonoAnalysis) or 3.
extern uint32_t gChannelPassCount;
// The wave-data thread (nullptr when none runs) and its gate, released by the
// recorder as audio arrives.
extern std::atomic<WorkerThread*> gWaveDataThread;
extern BinarySemaphore* gWaveDataGate;
// Length of the source in seconds.
extern float gSourceSeconds;
// Stream mode: the sample reading began at and the sample of the next block.
extern std::atomic<int32_t> gStreamStartSample;
extern std::atomic<int32_t> gStreamSamplePos;
// Set to 0 or more by the recorder when the capture is to stop; -1 otherwise.
extern std::atomic<int32_t> gRecordingStopRequest;
// The track the run works on, fixed when it starts: merging, post-processing
// and removal act on this slot, never on whatever is current later. -1 none.
extern std::atomic<int32_t> gAnalysisTrack;
// Document frame of block 0 of the run.
extern std::atomic<int32_t> gRunStartFrame;

// Settings the callers set before a run (read by the run).
extern float gAnalysisRangeStart;       // seconds into the file; -1 = from the start
extern float gAnalysisRangeEnd;         // seconds; -1 = to the end
extern bool gMonoAnalysis;              // analyse the mix only
extern std::atomic<int32_t> gFirstNewNote;  // first note the run adds; <= -1 means 0
extern uint16_t gRunLayerType;          // layer type of every new note; 0xFFFF none
extern bool gRhythmAfterAnalysis;       // run rhythm detection after the run

// Starts an analysis run of the wave file at path (nullptr = the last source)
// into the current track, whose audio begins at startSeconds of document time.
// Main thread. Refuses (false, no message) while a run or a recording is in
// progress. A source that cannot be opened or read, has more than 16
// channels or is not PCM, float or extensible is reported with strings 25005,
// 25007 or 25008 and false is returned with no run started. True once the
// wave-data thread runs.
[[nodiscard]] bool startAnalysisRun(const char16_t* path, double startSeconds, bool saveUndoPoint);
// The wave-data thread's procedure (the recorder starts it itself in stream
// mode, with gRecording set). Returns 0.
uint32_t TLOpenWaveFileDataThread(void* parameter);
// True from the start of a run until its wave-data thread has finished and
// released everything (pool, slice store, thread record).
bool isAnalysisRunActive();
// Starts the wave-data thread following the recorder's growing work file at
// path (format: what the file holds, one channel or two) into track, whose
// audio begins at startSeconds of document time. The recorder has set
// gRecording; it releases gWaveDataGate once per append and sets
// gRecordingStopRequest to 0 when the file is final. Main thread. False
// (no message) while a run is active or when the thread cannot start.
// inputLatencySeconds: how late the device delivers its sound, which moves
// the take's notes that much earlier; negative when the device does not say
// (then kAssumedInputLatencySeconds). The notes lie where the audio does,
// startSeconds on, less that latency.
[[nodiscard]] bool startStreamAnalysis(int32_t track, const WaveFormatRecord* format, const char16_t* path,
                                       double startSeconds, double inputLatencySeconds = -1.0);
// The input latency assumed for a device that does not report its own.
inline constexpr double kAssumedInputLatencySeconds = 0.035;
// Releases the wave-data thread's gate once when the thread runs (the
// recorder, after each append and when it stops). Any thread.
void signalWaveDataThread();
// Stores the run format into the run's track as a run stores it (block align
// 2, 16 bits). Returns true. Used by the recorder.
bool copyRunFormatToTrack();
// A PCM format from an index 0..19: rate by index / 4 (48,000, 44,100,
// 22,050, 11,025, 8,000 Hz), then mono 8, mono 16, stereo 8, stereo 16 bits.
void waveFormatFromIndex(int32_t index, WaveFormatRecord* out);
// Keeps the system from sleeping while a run lasts (through the hook).
void setKeepAwake(bool on);
// Whether a wave file can be analysed: bits non-zero, at most 16 channels,
// tag PCM, float or extensible; with report, strings 25005 / 25007 / 25008.
bool checkWaveFileFormat(const char16_t* path, bool report);
// Sample frames / rate of a wave file; 0 when it cannot be opened.
float waveFileSeconds(const char16_t* path);
// Repeats wioFileOpen every 10 ms until it succeeds or seconds have passed;
// the last result.
int32_t openWaveFileWithRetry(WaveFileRecord* file, const char16_t* path, int32_t tag,
                              float seconds);
// Sets the seven counters to 0 and the eighth to gBlockFrames.
void resetBlockCounters(int32_t* counters7, int32_t* blockFramesOut);
// Spectral defaults of the current track's time base: block resolution (and
// an eighth of it), frame resolution, count 8, lowest frequency
// max(half the mode's lowest fundamental, 27 Hz) and the 4,300 Hz ceiling.
void defaultAnalysisBand(double* blockResolution, double* eighth, double* frameResolution,
                         int32_t* count, float* lowest, float* ceiling);

// ===========================================================================
// Messages raised on analysis threads (analysis_messages.cpp)
// ===========================================================================
// Boxes appear only on the main thread, so the wave-data thread and the
// workers queue their messages; the main loop shows them. None is lost.

// Any thread: on the main thread the box is shown at once, elsewhere queued.
void postAnalysisMessage(const char16_t* text);
// Main thread: shows every queued message in order (showMessageBox); returns
// how many were shown.
int32_t showQueuedAnalysisMessages();
// Messages waiting to be shown.
int32_t queuedAnalysisMessageCount();
// Drops every queued message (tests, reset).
void clearAnalysisMessages();

// ===========================================================================
// Worker pool, block geometry and sections (worker_pool.cpp, section_plan.cpp)
// ===========================================================================
// Geometry and the band table are written by startAnalysisPool (run start)
// and read without a lock while a pool runs.

extern int32_t gBlockFrames;        // frames of a block's core
extern int32_t gOverlapFrames;      // frames read before and after the core
extern int32_t gBlockSamples;       // samples of one pass buffer of a block
extern int32_t gFftSize;            // N: power of two <= rate / 15, 2..32768
extern float gFftBinWidth;          // rate / 2N, Hz
extern int32_t gFftBinsToTop;       // bins up to the highest analysed frequency
extern float gFrameBinWidth;        // rate / (2 x samples per frame), Hz
extern int32_t gFramesPerSpectrum;  // frames sharing one cached spectrum
extern int32_t gBlockHops;          // entries of the spectrum cache

// One band of the band table.
struct BandTableEntry {
    int8_t code;          // -64 for the first band, then -63, ...; 0 in the end entry
    float lowerEdge;      // Hz
    float upperEdge;      // Hz
    float binCount;       // bins of gFrameBinWidth in the band, 1..48
};
static_assert(std::is_trivially_copyable_v<BandTableEntry>);
// Bands of gFrameBinWidth bins; the entry after the last is all zero.
extern BandTableEntry gBandTable[kMaxBandTableEntries];
extern int32_t gBandTableCount;     // bands in use, 0..kMaxBandTableEntries - 1
// A kind byte of 192 or more names a band of the table (the code as unsigned).
constexpr uint8_t kFirstBandKind = 192;
bool isBandKind(uint8_t kind);

// Thread-count settings (written by the separation settings) and the cap the
// memory check sets (128 at start).
extern bool gAnalysisThreadsCapped;      // at most two workers
extern bool gAnalysisThreadsSpareCores;  // leave physical cores free
extern int32_t gMaxSections;

// Computes the geometry and the band table from the run track's time base;
// unless tablesOnly, starts the workers (one job slot each). False when the
// pool could not be set up (then no slot exists and blocks are dropped).
// Also used with tablesOnly by the note-effect engine.
[[nodiscard]] bool startAnalysisPool(bool wholeFile, bool tablesOnly);
// Waits until no block is assigned or running (skipped on abort), stops every
// worker and waits until each has ended, then frees the slots and the block
// cache. Ends within a poll of the abort flag.
void stopAnalysisPool();
// Share of the planned blocks read so far, 0..1; 0 without blocks.
float sectionProgress();
// Joins the notes cut at the section boundaries of the last whole-file run
// (more than one section only).
void joinSectionBoundaries();
// Start-up check of the installed memory against the workers' need; may cap
// gMaxSections and, when show is set, tell the user (string 11624).
void checkAnalysisMemoryBudget(bool show);
// True once every worker slot has ended (or there are none); false after
// timeoutMs. Any thread.
bool waitForAnalysisWorkers(uint32_t timeoutMs);
// Number of analysis workers for the thread-count settings (the hook, else
// the logical processors; capped: at most 2; spare cores: physical cores less
// one or two, at least 2).
int32_t analysisThreadCount(bool capped, bool spareCores, bool more);

// ===========================================================================
// Analysis modes and the pitch-guide curve (analysis_modes.cpp, pitch_guide.cpp)
// ===========================================================================
// Written by setAnalysisMode under the mode lock (callers set gAnalysisPolyphony
// and gPolyphonyCap only between runs). A worker reads its own copy, taken
// when it loads a job, never these; other threads read them with
// currentAnalysisMode().

extern uint16_t gAnalysisPolyphony;               // requested mode before a run; effective polyphony after
extern uint16_t gPolyphonyCap;                    // 12 at start
extern int16_t gPendingAnalysisMode;              // -1 none
extern int32_t gGroupSearchBudget;                // 24 at start
extern float gLowestFundamental;                  // Hz
extern float gHighestFundamental;                 // Hz
extern float gHighestFundamentalAlt;              // Hz
extern bool gModePresetActive;
extern bool gModeLowRange;
extern bool gMode255;
extern bool gMode254;
extern bool gMode253;
extern bool gMode251;
extern bool gMode250;
extern bool gMode512;
extern bool gModeReducedPolyphony;

// The settings above as one record: what a worker copies when it loads a job.
struct AnalysisModeSettings {
    uint16_t polyphony;          // pitched groups a frame may hold, 0 = no pitched analysis
    int32_t groupSearchBudget;   // iteration budget of the per-frame group search
    float lowestFundamental;     // Hz
    float highestFundamental;    // Hz
    float highestFundamentalAlt; // Hz
    bool presetActive;
    bool lowRange;
    bool mode255;
    bool mode254;
    bool mode253;
    bool mode251;
    bool mode250;
    bool mode512;
    bool reducedPolyphony;
};
static_assert(std::is_trivially_copyable_v<AnalysisModeSettings>);

// With deferOnly, leaves mode pending for the next job; otherwise applies it
// (plain polyphony or a preset code -512, -256 .. -250) and clears the
// pending mode. Any thread.
void setAnalysisMode(uint16_t mode, bool deferOnly);
// A consistent copy of the current settings. Any thread.
AnalysisModeSettings currentAnalysisMode();
// Applies a pending mode (if any) and returns the settings then in force, in
// one step under the mode lock: what each job load takes.
AnalysisModeSettings takeAnalysisModeForJob();

// Expected fundamental per analysis frame (Hz, 0 = no guide); gPitchGuideFrames
// entries. Written by loadFrameCurveFile (main thread, between runs).
extern float* gPitchGuideCurve;
extern uint32_t gPitchGuideFrames;
// Discards the curve; when path names an existing file reads "time,Hz" lines
// into a new one (at most the current track's frame count, when it has
// frames). A file that exists but cannot be opened is reported.
void loadFrameCurveFile(const char16_t* path);
// The fitted level profile of one harmonic group (count levels, fundamental Hz).
void fitHarmonicProfile(const float* levels, float* out, float fundamental, int32_t count);
// The larger of the harmonic tracker's two look-back frame counts.
int32_t trackerLookBackFrames();

// ===========================================================================
// Slice store results read by other areas (slice_store.cpp)
// ===========================================================================
// Written under gAnalysisMergeMutex, read without a lock.

extern std::atomic<float> gPitchedLevelPeak;    // largest summed frame amplitude of a pitched body
extern std::atomic<float> gUnpitchedLevelPeak;  // the same for unpitched bodies
extern std::atomic<float> gLastMergeEnd;        // latest note end of the last merge, seconds
extern std::atomic<bool> gNotesMergedFlag;      // set after every merge
// Largest pitch difference, in semitones, for continuing an earlier note.
constexpr double kNoteJoinTolerance = 1.0;

// Stream mode bookkeeping the document writer stores: bytes kept in the pass
// buffers, samples kept, total bytes and total samples consumed, and a
// counter cleared per block.
extern std::atomic<int32_t> gStreamTotals[5];
extern std::atomic<float> gAnalysisLoad;        // share of real time the last block took, <= 1

// ===========================================================================
// Hooks installed by later areas
// ===========================================================================
// Each field is nullptr until its area installs it at start-up (main thread,
// before any run); a null hook does the harmless default named beside it.

struct AnalysisHooks {
    // Editor and undo state at the start of a run (view, panels). Default: nothing.
    void (*cancelEditInteraction)() = nullptr;
    void (*resetUndoCounter)() = nullptr;
    // Layer levels of a track back to their defaults (layers). Default: nothing.
    void (*resetLayerLevels)(int32_t track) = nullptr;
    // Undo point, pointer and document name before a run (audio). Default:
    // the undo hook of the document when saveUndoPoint is set.
    void (*prepareTrackForAnalysis)(bool saveUndoPoint) = nullptr;
    // Recorder (audio). Defaults: nothing / 0 bytes / false.
    void (*stopRecordingNow)() = nullptr;
    int64_t (*capturedByteCount)() = nullptr;      // read under gWaveFileMutex
    bool (*hasCaptureThread)() = nullptr;
    void (*releaseCaptureGate)() = nullptr;
    void (*markCaptureAnalysed)() = nullptr;       // bit 0x10000 of the capture flags
    void (*setPendingNotePostPass)() = nullptr;
    // Stream mode note building (audio). Defaults: 0 s, no loop (-1, -1),
    // layer type 0xFFFF, nothing.
    double (*playbackStartTime)(bool subtractLead) = nullptr;
    void (*loopRegion)(bool atStopRequest, float* start, float* end) = nullptr;
    int32_t (*recordingInputTrack)() = nullptr;    // default -1: the run's track
    uint16_t (*inputLayerType)() = nullptr;
    void (*applyLayerDefaults)(uint32_t note, int32_t track) = nullptr;
    // Sets the end time of every effect instance of a body (editing) when a
    // note grows. Default: nothing (analysed bodies carry no effects unless
    // applyLayerDefaults gave them some).
    void (*setBodyEffectsEnd)(NoteBody* body, float endSeconds) = nullptr;
    // Editor drawing (view). Defaults: nothing.
    void (*invalidateNoteRenders)(int32_t noteId, bool deferred) = nullptr;
    void (*refreshNoteRender)(uint32_t note) = nullptr;
    // Post-processing chain. Defaults: the document's postProcessNotes,
    // detectRhythmWithProgress, classifyTrackNotesByTimbre with the layers
    // set up and refined, assignLayerStems, the others nothing. The chain
    // works on the run's pinned track under lockTrackData.
    bool (*postProcessNotes)(uint32_t firstNote, int32_t track) = nullptr;
    void (*detectRhythmWithProgress)(int32_t a, int32_t b, int32_t track) = nullptr;
    void (*rebuildNotationBars)() = nullptr;
    void (*classifyNotesByTimbre)(int32_t track) = nullptr;
    void (*assignLayerStems)(int32_t track) = nullptr;
    void (*groupNotesFromAnalysis)(int32_t track, uint32_t firstNote, bool flag) = nullptr;
    void (*markTrackZelModified)(int32_t track, bool modified) = nullptr;
    void (*removeZelOfTrack)(int32_t track) = nullptr;
    void (*setAnalysisFinishedFlag)() = nullptr;
    // Layer type of an unpitched chain's kind. Default unpitchedKindLayerType.
    uint16_t (*unpitchedKindLayerType)(uint8_t kind) = nullptr;
    // Worker count for the settings (shell). Default: see analysisThreadCount.
    int32_t (*analysisThreadCount)(bool capped, bool spareCores, bool more) = nullptr;
    // Keep the system awake (platform shell). Default: nothing.
    void (*setKeepAwake)(bool on) = nullptr;
};
extern AnalysisHooks gAnalysisHooks;

// ===========================================================================
// Phases of partials (analysis_shared.cpp)
// ===========================================================================
// Used by the note edits that fold or join harmonics. Any thread.


// ===========================================================================
// Tests
// ===========================================================================

// Waits (up to ms) until no run is active; true when none is.
bool waitForAnalysisRunEnd(int32_t milliseconds);
// Back to the start values: run state, settings, modes, curve, message queue,
// hooks. A run still active is aborted first and waited for.
void resetAnalysisState();
// Start-up (main thread): installs the analysis side of the document's hooks
// (the clean-up passes' smoothing window and first new note, the merge of
// grouped unpitched notes after a document is read, the layer types, the
// timbre classification of one note and the bar layouts).
void installAnalysisDocumentHooks();
