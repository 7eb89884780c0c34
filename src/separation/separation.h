// separation: the separation job file shared with the worker processes and
// the workers themselves (how many may run, starting them, counting them).
// The program and the zeller worker both link this area, so the file protocol
// is defined in one place.
// Owns gSeparationJobs / gSeparationJobCount (a working copy of the job file
// for one operation), gMultiProcessMode, gPendingWorkerStart and
// gAnalysisProcessFactor. The program uses them on its main thread; a worker
// process on its own single thread.
// Uses: utils, platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/utils.h"

// ===========================================================================
// Job records
// ===========================================================================

// Units of the cut name, terminator included.
constexpr int kMaxCutName = 128;

// One job of the job file. Texts are terminated UTF-16 within their arrays.
struct SeparationJob {
    char16_t inputPath[kMaxPath];    // wave file to separate, <= 259 units
    char16_t outputPath[kMaxPath];   // ".zel" document the worker writes
    char16_t cutName[kMaxCutName];   // ZelCut a stem job fills; empty for a whole Zel
    uint8_t state;                   // kJobState* below, or 0..99 percent done
    uint32_t flags;                  // kJobFlag* below
    float startSeconds;              // start of the range to separate, -1 = from the beginning
    float endSeconds;                // end of the range, -1 = to the end
    char16_t videoPath[kMaxPath];    // handed to the worker; the program writes it empty
    int32_t workerValue;             // 0 at creation; a worker keeps its process id here
    int32_t stemOffsets[3];          // stem jobs: position in the stem list x 0x100000
    int32_t engineParameter;         // 10 for "Other" material (30 with guitar or piano), else 0
    int64_t programValue;            // the program's own value, set at creation, carried unchanged
    uint8_t lowestNote;              // sample series: lowest MIDI note 1..127, else 0
    uint8_t highestNote;             // sample series: highest MIDI note 1..127, else 0
    uint8_t noteStep;                // sample series: step between notes 1..127, else 0
    uint16_t noteLength;             // sample series: length value of each note 1..65535, else 0
};
static_assert(std::is_trivially_copyable_v<SeparationJob>);

// Job states beside 0..99 percent. 100 and 101 both count as finished.
constexpr uint8_t kJobStateDone = 100;    // the document is complete
constexpr uint8_t kJobStateEnded = 101;   // the job ended without completing
constexpr uint8_t kJobStateQueued = 255;  // written by the program when it creates the job
constexpr bool isJobFinished(uint8_t state) {
    return state == kJobStateDone || state == kJobStateEnded;
}

constexpr uint32_t kJobFlagMono = 0x1;             // downmix to mono before separating
constexpr uint32_t kJobFlagFinishNow = 0x2;        // finish the job with what is done
constexpr uint32_t kJobFlagMultiProcess = 0x4;     // several workers may run at once
constexpr uint32_t kJobKindMask = 0x70;            // index 0..7 into the instrument-kind table ...
constexpr int kJobKindShift = 4;                   // ... shifted left by this
constexpr uint32_t kJobFlagReduceThreads = 0x100;  // use fewer analysis threads
constexpr uint32_t kJobFlagStemJob = 0x200;        // the job fills a ZelCut of a stem
// Our workers count in the high flag bits how often a job was taken; readers
// that know only the bits above ignore them. A job whose worker died that
// often is ended (state 101) with kJobFlagWorkerDied instead of being taken
// again, so that one job which kills its worker cannot kill every worker.
constexpr uint32_t kJobAttemptMask = 0x07000000;
constexpr int kJobAttemptShift = 24;
constexpr uint32_t kJobFlagWorkerDied = 0x08000000;
constexpr uint32_t kMaxJobAttempts = 3;
constexpr uint32_t jobAttempts(uint32_t flags) { return (flags & kJobAttemptMask) >> kJobAttemptShift; }

// The working copy of the job file: an array of exactly gSeparationJobCount
// records (nullptr when 0). Valid only between readJobFile and writeJobFile.
extern SeparationJob* gSeparationJobs;
extern uint32_t gSeparationJobCount;

// Reallocates gSeparationJobs to gSeparationJobCount records; records beyond
// the old size are zeroed; a count of 0 frees the array. False when the
// memory cannot be had (the old array stays).
[[nodiscard]] bool growJobArray();
// Frees the array and sets the count to 0 (tests, exit).
void resetSeparationJobs();

// ===========================================================================
// Unbuffered exclusive files
// ===========================================================================
// The job file's own small file layer: every open holds an exclusive flock on
// the file, so a second open (from this or another process) fails until the
// holder closes. Reads past the end give 0.

using RawFile = int;                 // a file descriptor
constexpr RawFile kNoRawFile = -1;

// Opens path for reading and writing, creating it when missing, and takes the
// exclusive lock without waiting. createAlways empties the file once the lock
// is held. kNoRawFile when it cannot be opened or another holder has it.
[[nodiscard]] RawFile rawOpenFile(const char16_t* path, bool createAlways);
// Syncs the file's data to disk and closes it (which releases the lock).
void rawCloseFile(RawFile file);
// Closes a file this holder only read, without the sync.
void rawCloseUnwritten(RawFile file);
uint32_t rawFileSize(RawFile file);
[[nodiscard]] bool rawSeek(RawFile file, uint32_t offset);
uint32_t rawTell(RawFile file);
uint8_t rawReadU8(RawFile file);
uint16_t rawReadU16(RawFile file);
uint32_t rawReadU32(RawFile file);
uint64_t rawReadU64(RawFile file);
float rawReadF32(RawFile file);
// Little-endian writes; false when not every byte was written.
bool rawWriteU8(RawFile file, uint8_t value);
bool rawWriteU16(RawFile file, uint16_t value);
bool rawWriteU32(RawFile file, uint32_t value);
bool rawWriteU64(RawFile file, uint64_t value);
bool rawWriteF32(RawFile file, float value);
// Reads a text ended by 0x000D 0x000A (or by 0x0000 or the end of the file)
// into buffer of count units (count > 0): keeps at most count - 1 units,
// always terminates, and always consumes the text through its end mark so
// the next read starts at the next field.
void rawReadLine(RawFile file, char16_t* buffer, int32_t count);
// Writes text as UTF-16LE followed by 0x000D 0x000A.
bool rawWriteLine(RawFile file, const char16_t* text);
// Writes a narrow text's bytes followed by the bytes 0D 0A.
bool rawWriteNarrowLine(RawFile file, const char* text);

// ===========================================================================
// The job file
// ===========================================================================
// "ZellerFiles.dat" in the shared data folder, the only channel between the
// program and the workers. Every change is a read-modify-write under the
// exclusive open; every complete write ends by setting the commit marker at
// offset 0. After each complete write the same content is kept in
// "<job file>.bak", so that a write cut short (a crash, a full disk) can be
// undone by the next reader instead of losing every job.

constexpr uint32_t kJobFileCommitMarker = 0x01234567;
constexpr uint16_t kJobFileVersion = 7;
// Opening with retries: this many attempts, each failure followed by a sleep
// of kJobFileRetryMinMs + (random mod kJobFileRetrySpreadMs) ms (100..199 ms).
constexpr int kJobFileOpenAttempts = 50;
constexpr int32_t kJobFileRetryMinMs = 100;
constexpr int32_t kJobFileRetrySpreadMs = 100;

// The job file's path; built on first use from the shared data folder unless
// setJobFilePath chose another.
const char16_t* jobFilePath();
// Points the job file elsewhere (tests); nullptr returns to the default.
void setJobFilePath(const char16_t* path);
// One open attempt of the job file (see rawOpenFile).
[[nodiscard]] RawFile openJobFile(bool createAlways);

// The sleep between open attempts (milliseconds); nullptr restores the real
// one. Tests install a fast one.
using JobFileSleep = void (*)(int32_t milliseconds);
void setJobFileSleep(JobFileSleep sleep);

// Reads the whole job file into gSeparationJobs / gSeparationJobCount. Files
// of versions 1..6 get the defaults of the fields they lack; later versions
// are read with the version-7 layout. With heldOut the file stays open and
// locked and *heldOut receives it: the caller must end with writeJobFile(held)
// or rawCloseFile(held) before returning. A file that is missing its commit
// marker or is malformed is repaired under the lock (see JobFileRepair) and
// read as repaired. False when the file could not be opened within the
// attempts (no message) or the array could not be allocated ("Could not
// allocate memory for Zeller Entries"; count 0). attempts 1 never sleeps
// (the main loop's poll: a held file waits for the next poll).
[[nodiscard]] bool readJobFile(RawFile* heldOut = nullptr, int32_t attempts = kJobFileOpenAttempts);
// Writes the whole array as a version-7 file from offset 0 and closes the
// file. With kNoRawFile it opens the file itself with the retries. Bytes
// after the last record are left as they were and never read. The marker is
// set only when every byte was written; false when the file could not be
// opened or written (the next reader then restores the last good content) or
// the list is longer than the 16-bit count allows.
[[nodiscard]] bool writeJobFile(RawFile held = kNoRawFile);

// What a read found wrong with the job file and did about it.
enum class JobFileRepair : uint8_t {
    None,       // nothing wrong
    Restored,   // damaged; the last good content was put back (jobs may be one write old)
    Emptied,    // damaged with no good content kept; now holds no jobs
};
// The worst repair since the last call, then None until the next repair:
// callers that would drop work for vanished jobs ask this first.
JobFileRepair takeJobFileRepair();

// ===========================================================================
// Worker processes
// ===========================================================================
// The worker is the executable "zeller" in the program's folder, started
// without arguments in a session of its own; the program never stops it. It
// ends when the job file holds no job for it.

// Several workers may run at once; set at start-up when an unfinished job has
// kJobFlagMultiProcess, cleared when separations are started. Main thread.
extern uint8_t gMultiProcessMode;
// Workers asked for off the main thread; the next separation tick starts them.
extern std::atomic<int32_t> gPendingWorkerStart;
// Thread budget multiplier of the in-process analysis: 2 in multi-process
// mode, else 1. Written by startZellerProcesses, read by the analysis.
extern std::atomic<int32_t> gAnalysisProcessFactor;

// How many workers may run for wanted jobs on logicalProcessors: single mode
// at most 1; multi-process mode at most logicalProcessors / 2; never more than
// logicalProcessors - 1 nor fewer than 1 (and 0 for 0 wanted).
int32_t allowedWorkerCount(int32_t wanted, int32_t logicalProcessors, bool multiProcess);

// Makes sure that enough workers run for wanted jobs: starts the missing ones
// (allowedWorkerCount with gLogicalProcessorCount, less the running ones).
// Off the main thread it only stores wanted in gPendingWorkerStart. A worker
// that cannot be started is reported in a box once; no further box until a
// start succeeds again. Returns true.
bool startZellerProcesses(int32_t wanted);
// Running workers: processes whose executable is workerExecutablePath().
int32_t countZellerProcesses();
// Running processes of this user whose executable is path (an executable
// replaced on disk while it runs still counts); with a data home, only those
// whose environment gives that data home (the workers of one job file).
int32_t countProcessesOfExecutable(const std::string& path, const std::string& dataHome = {});
// True while the last attempt to start a worker failed (until one starts).
// With no worker running, the separation tick ends the Zels that would
// otherwise wait for ever.
bool workerStartFailed();

// The worker's executable, UTF-8: platformProgramFolder() + "zeller" unless
// setWorkerExecutablePath chose another (tests; "" returns to the default).
std::string workerExecutablePath();
void setWorkerExecutablePath(const std::string& path);

// How workers are started and counted; tests install their own.
struct WorkerLauncher {
    // Starts one worker; false with a reason (the system's text) when it could not.
    bool (*start)(std::u16string* reasonOut);
    int32_t (*count)();
};
// nullptr restores the real launcher (posix_spawn and the /proc census).
void setWorkerLauncher(const WorkerLauncher* launcher);
// Clears the multi-process mode, the pending start, the factor and the
// failure report (tests).
void resetWorkerProcesses();

// ===========================================================================
// The worker (zeller.cpp)
// ===========================================================================
// What the zeller executable does, as functions of its own main thread. A
// worker is known in the job file by its id (its process id), kept in the
// job's workerValue; a job is found again by its output path, cut name and
// that id. Every job-file access is one short read-modify-write.

// Whether the worker with that id still runs. The default asks /proc whether
// the process runs workerExecutablePath(); tests install their own (nullptr
// restores the default).
using WorkerAliveTest = bool (*)(int32_t workerId);
void setWorkerAliveTest(WorkerAliveTest test);
bool isWorkerAlive(int32_t workerId);

enum class JobClaim : uint8_t {
    Claimed,       // *claimedOut holds the job as written back (state 0, our id)
    NoJob,         // nothing waits and nothing was left by a dead worker
    Unavailable,   // the job file could not be opened within its retries
};
// Takes the first job in file order that is queued (state 255) or that a
// worker left unfinished (state 0..99 with an id that is not a running
// worker, or our own id) and marks it ours: state 0, workerValue = workerId,
// one more attempt counted. A left job already taken kMaxJobAttempts times
// is ended instead (state 101, kJobFlagWorkerDied) and the search goes on.
[[nodiscard]] JobClaim claimSeparationJob(int32_t workerId, SeparationJob* claimedOut);

enum class JobProgress : uint8_t {
    Continue,      // written; go on
    FinishNow,     // written; the job has kJobFlagFinishNow: end it with what is done
    Gone,          // the job is no longer ours (cancelled): stop and publish nothing
    Unavailable,   // the job file could not be opened; nothing was written
};
// Writes state (0..99 progress, or kJobStateDone / kJobStateEnded) into our
// job, unless the job is gone. A finished job is written once and then left.
[[nodiscard]] JobProgress writeJobProgress(const SeparationJob& claimed, int32_t workerId,
                                           uint8_t state);

enum class JobOutcome : uint8_t {
    Done,        // the document was written, state 100
    Ended,       // the job could not be finished, state 101, no document
    Cancelled,   // the job left the file while it ran; no document, no state
};
// Runs a claimed job: analyses the input wave into a track slot of this
// process with the kind's analysis mode and layer type, the mono flag, the
// time range and the thread budget of the flags, writing progress as it
// goes; then writes the output document through "<output>.tmp" and a
// rename, and the final state. Main thread; no analysis run may be active.
JobOutcome runSeparationJob(const SeparationJob& claimed, int32_t workerId);

// The whole worker program: start-up, then claims and runs jobs until none
// is left for it. Returns the exit status (0).
int runZellerWorker();

// ===========================================================================
// The program's side: from a recording to a Zel
// ===========================================================================
// What zelt does with separation: the instrument-kind table it shares with the
// worker, the options and their dialog, the time estimate, the GPU check,
// turning queued recordings into jobs and Zels (startZelling), the tick that
// polls the job file once a second and loads finished documents, and the
// cancelling and start-up recovery. All of it runs on the main thread.

// ---------------------------------------------------------------------------
// Instrument kinds and sample series (instrument_kinds.cpp)
// ---------------------------------------------------------------------------

// One kind a single-instrument separation can take; a job's flags hold its
// index (kJobKindMask). The worker maps the same index to its analysis mode.
struct InstrumentKindRecord {
    uint16_t code;                // kind code (analysis mode value)
    uint16_t nameString;          // string-table id of its name
    uint16_t descriptionString;   // string-table id of its description
};
static_assert(std::is_trivially_copyable_v<InstrumentKindRecord>);
inline constexpr InstrumentKindRecord kInstrumentKindTable[] = {
    {0xFF06, 11920, 11930},   // "Single Notes" (the SFX choice)
    {0xFF00, 11924, 11934},   // "Voice / SFX"
    {0xFF01, 11925, 11935},   // "Guitar"
    {0xFF02, 11926, 11936},   // "Bass"
    {0xFF03, 11927, 11937},   // "Piano"
    {0xFF05, 11928, 11938},   // "Other"
    {0x0001, 11920, 11930},   // "Single Notes"
    {0x0000, 11923, 11933},   // "Unpitched / Percussion"
};
constexpr int32_t kInstrumentKindCount = static_cast<int32_t>(std::size(kInstrumentKindTable));
static_assert(kInstrumentKindCount == static_cast<int32_t>((kJobKindMask >> kJobKindShift) + 1));
// Single-instrument choices the dialog offers (indexes into the table).
constexpr uint8_t kChoiceSfx = 0;
constexpr uint8_t kChoiceVoice = 1;
constexpr uint8_t kChoiceBass = 3;
constexpr uint8_t kChoiceOther = 5;
constexpr uint8_t kChoiceDrums = 7;

// Index of a kind code in the table; 0 when absent.
int32_t instrumentKindIndex(uint16_t code);
// The single-instrument choice a file name ends in ("Song (Vocals).wav" 1,
// "Song_Strings.wav" 5), -1 when it names no stem.
int32_t instrumentChoiceFromFileName(const char16_t* path);
// The options' stem bit of a kind code: 0x0000 drums 0x200, 0xFF02 bass
// 0x400, 0xFF05 other 0x4000, 0xFF06 single notes 0x2000, else voice 0x800.
uint32_t stemOptionOfKind(uint16_t code);

// A sample series named by a file: "palette.instrument.low.high.step.length.kind"
// (seven parts; notes 1..127, length 1..65535, kind code in hexadecimal).
struct SampleSeriesName {
    uint8_t lowestNote;
    uint8_t highestNote;
    uint8_t noteStep;
    uint16_t noteLength;
    uint16_t kindCode;
};
static_assert(std::is_trivially_copyable_v<SampleSeriesName>);
bool hasSampleSeriesName(const char16_t* path);
// False when a part is missing or out of range.
bool parseSampleSeriesName(const char16_t* path, SampleSeriesName* out);

// ---------------------------------------------------------------------------
// The Zel's separation options word
// ---------------------------------------------------------------------------
constexpr uint32_t kOptionSixStemMode = 0x2;           // guitar and piano (6-stem run)
constexpr uint32_t kOptionMultiple = 0x4;              // several instruments (4-stem run)
constexpr uint32_t kOptionSixStemToMake = 0x10;
constexpr uint32_t kOptionFourStemToMake = 0x20;
constexpr uint32_t kOptionSixStemRunning = 0x80;
constexpr uint32_t kOptionFourStemRunning = 0x100;
constexpr uint32_t kOptionPreseparationQueued = 0x1C0;   // a pre-separation queued or running
constexpr uint32_t kOptionPreseparationPending = 0x1F8;  // one to make or running
constexpr uint32_t kOptionDrums = 0x200;
constexpr uint32_t kOptionBass = 0x400;
constexpr uint32_t kOptionVoice = 0x800;
constexpr uint32_t kOptionPiano = 0x1000;
constexpr uint32_t kOptionSingleNotes = 0x2000;
constexpr uint32_t kOptionOther = 0x4000;
constexpr uint32_t kOptionMono = 0x8000;
constexpr uint32_t kOptionReduceThreads = 0x10000;
constexpr uint32_t kOptionMultiProcess = 0x20000;
constexpr uint32_t kOptionStemsOnly = 0x80000;
constexpr int kOptionQualityShift = 20;                // bits 20..22
constexpr uint32_t kOptionQualityMask = 0x700000;
constexpr uint32_t kOptionUseGpu = 0x800000;
constexpr uint32_t kOptionSectionMask = 0x1F000000;    // section index, bits 24..28
constexpr int kOptionSectionShift = 24;
constexpr uint32_t kOptionSections = 0x20000000;
constexpr uint32_t kOptionGuitar = 0x40000000;

// ---------------------------------------------------------------------------
// GPU check (gpu_check.cpp)
// ---------------------------------------------------------------------------

// GPU memory (MB) when separation may use the GPU, else 0; compute
// capability of the best device. Written by checkCudaForSeparation.
extern uint64_t gGpuMemoryMB;
extern int32_t gCudaComputeMajor;
extern int32_t gCudaComputeMinor;
// The GPU is used only with at least this much memory.
constexpr uint64_t kGpuMinimumMB = 8192;
// Decides once per run whether the GPU may be used and may offer the CUDA
// 11.0 toolkit (the answers count in gStatusValues.gpuNoticeValue: 9999 after
// Yes, else the No answers). Main thread, start-up.
void checkCudaForSeparation();
// The CUDA census (queryCuda of utils unless a test installs its own; nullptr
// restores it).
using CudaQuery = bool (*)(uint64_t* memoryMb, int32_t* major, int32_t* minor,
                           int32_t* runtimeVersion, const char16_t* environmentName);
void setCudaQuery(CudaQuery query);

// ---------------------------------------------------------------------------
// Time estimate (separation_estimate.cpp)
// ---------------------------------------------------------------------------

constexpr int32_t kEstimateComponentCount = 11;
// Seconds the separation of options (0 = separationOptionsWord) takes for
// minutes of audio (0 = per minute); components out (may be nullptr) gets
// c0..c10: 4-stem set-up and work, 6-stem set-up and work, bass, drums,
// other, guitar, piano, single notes, voice.
float estimateSeparationTime(uint32_t options, float* components, float minutes);
// Seconds left of a Zel's separation: 0 when finished, the whole estimate
// while queued, else the part still to do.
double remainingSeparationSeconds(int32_t row);
// "Fast Separation", "Good Vocals", "Highest Quality", "Ultra (Takes time)"
// for the quality 0..3 (a static buffer of 256 units; another value keeps the
// earlier text).
const char16_t* separationQualityLabel();
// Sections a long multi-instrument input is cut into, 1..32.
int32_t sectionCount(uint32_t options, float minutes);
// 4 with a GPU of at least 8 GB or 16 cores, else 3.
uint16_t defaultMlEngineVersion();
// Minutes of the queued recordings inside the chosen time range.
float queuedAudioMinutes();
// "Zelling Time Estimate: " with "< 1 min" or "%d mins" (at least 2) of seconds.
std::u16string estimateLineText(float seconds);

// ---------------------------------------------------------------------------
// Options and the options dialog (options_dialog.cpp)
// ---------------------------------------------------------------------------

// The dialog is open; startZelling and openSeparationOptions wait meanwhile.
extern bool gOptionsDialogOpen;
// The "Multiple Instruments" choice is hidden.
extern bool gSingleInstrumentOnly;
// The engine choice in use: the normal, the link one or a private preset.
extern int32_t* gEngineChoice;
// Time range of a single-instrument separation, seconds; -1 unset.
extern float gSeparationStart;
extern float gSeparationEnd;

constexpr int32_t kSeparationOptionsDialog = 1302;
// Control ids of dialog 1302.
constexpr int32_t kOptionsSingleRadio = 1357;
constexpr int32_t kOptionsMultipleRadio = 1358;
constexpr int32_t kOptionsVoiceRadio = 1359;
constexpr int32_t kOptionsBassRadio = 1360;
constexpr int32_t kOptionsSfxRadio = 1361;
constexpr int32_t kOptionsDrumsRadio = 1362;
constexpr int32_t kOptionsOtherRadio = 1363;
constexpr int32_t kOptionsStartMinutes = 1027;
constexpr int32_t kOptionsStartSeconds = 1028;
constexpr int32_t kOptionsEndMinutes = 1029;
constexpr int32_t kOptionsEndSeconds = 1030;
constexpr int32_t kOptionsSingleEstimate = 1354;
constexpr int32_t kOptionsVoiceCheck = 1365;
constexpr int32_t kOptionsBassCheck = 1367;
constexpr int32_t kOptionsDrumsCheck = 1368;
constexpr int32_t kOptionsOtherCheck = 1369;
constexpr int32_t kOptionsGuitarPianoCheck = 1380;
constexpr int32_t kOptionsHighestQualityCheck = 1381;
constexpr int32_t kOptionsStemsOnlyCheck = 1372;
constexpr int32_t kOptionsGpuCheck = 1373;
constexpr int32_t kOptionsQualityTrackbar = 1370;
constexpr int32_t kOptionsQualityName = 1353;
constexpr int32_t kOptionsMultipleEstimate = 1348;
constexpr int32_t kOptionsCancel = 1349;
constexpr int32_t kOptionsZel = 1345;

// The options word of a new Zel from the settings.
uint32_t separationOptionsWord();
// Runs dialog 1302 through the UiHost; true when accepted ("&Zel").
bool runSeparationOptionsDialog();
// The dialog as a model (tests drive it through the headless host).
class SeparationOptionsDialog : public DialogModel {
public:
    SeparationOptionsDialog();
    void initialise() override;
    void command(int32_t id) override;
    // A move of the (hidden) quality trackbar to position.
    void moveQuality(int32_t position);
    void showPage(bool multiple);
    void updateEstimate();
    [[nodiscard]] bool readTimeRange(bool check);
    void applyModeRadio();
    // Without a drawn dialog: the single page's five kinds, no time range.
};
// Presets of the other callers (fixed results).
uint32_t defaultFourStemOptions(bool saveStems);
uint16_t singleInstrumentPresetA();
uint16_t singleInstrumentPresetB();
// The Traktor case; false when the disk question was answered Cancel.
bool traktorSeparationPreset(bool* sendBackOut);
// The 15 GB question before several instruments, once per run per flag; false
// when answered Cancel (free space, main thread and the flag decide whether
// it is asked at all).
bool askDiskSpaceForMultiple(bool* askedFlag);
// Resets the run's flags and the option globals (tests).
void resetSeparationOptionsState();

// ---------------------------------------------------------------------------
// Starting separation (start_separation.cpp)
// ---------------------------------------------------------------------------

// Takes the recordings out of the open queue and makes them Zels and jobs;
// false when it stopped early. Main thread.
bool startZelling();
// The options dialog before a recording; true when accepted.
bool openSeparationOptions(bool linkMode, WindowHandle owner, bool singleInstrument);
// Presets for the analysis of one vocal line (pitch-curve file or nullptr).
bool prepareVocalLineAnalysis(const char16_t* pitchCurvePath);
// The ZelWaves file a source of another format is converted to: its name and
// a tag of its full path, so that two sources of the same name never share it.
void convertedWavePath(const char16_t* sourcePath, char16_t* out);

// Per-entry data of a Zel the separation keeps in its entry: the script
// handler (separationWork), its script id (separationWorkValue) and the
// handler-call flag (separationWorkByte); the separation wave is stemsPath.

// ---------------------------------------------------------------------------
// Tick and polling (separation_tick.cpp)
// ---------------------------------------------------------------------------

// Row of a Zel just finished that the tick may make current; -1 none.
extern int32_t gPendingActivationRow;
// Pre-separated Zel whose cuts are all finished, waiting for its merge; INT32_MAX none.
extern int32_t gMergeZelId;
// The pre-separation state this road uses (the interpreter's run sets it).
extern int32_t gPreseparationRunning;   // the interpreter's handle of the run, 0 none
extern int32_t gPreseparationZelId;
extern int32_t gPendingFourStemZelId;
extern int32_t gPendingSixStemZelId;
extern int32_t gPreseparationNotBefore;          // clockCentiseconds, 0 = at once
extern char16_t gPreseparationInput[kMaxPath];
extern int32_t gPreseparationStartTime;          // clockCentiseconds
// The poll runs at most once per this many centiseconds.
constexpr int32_t kPollIntervalCentiseconds = 100;

// The main loop's idle step. Main thread.
void separationServiceTick();
// The poll; true when it read the job file (written back when it took jobs out).
bool pollZelling();
// The Zel's state from the progress of its parts (at most 99).
void updateZelProgress(int32_t row);
void setPendingActivationRow(int32_t row);
// A Zel whose job ended: loads its document, keeps the unedited copy, flags
// its script handler; false for a sample series (cut into its notes).
bool finishSeparatedZel(int32_t row);
// The ".zel" path of the Zel (cut -1) or of one of its cuts, into out (kMaxPath).
void zelOrCutFilePath(int32_t row, int32_t cutIndex, char16_t* out);
// Forgets when the last poll ran (tests, a new run).
void resetSeparationTick();

// ---------------------------------------------------------------------------
// Cancelling and recovery (separation_cancel.cpp)
// ---------------------------------------------------------------------------

// Removes the jobs of a Zel and its cuts (installed as
// gZelSeparationHooks.cancelZelSeparation); false when finished or the job
// file could not be read.
bool cancelZelJobs(int32_t row);
bool cancelAllZelling();
void cancelZelling(int32_t row, bool ask);
bool finishAllZelling();
// Start-up: drops the Zels an earlier run left unfinished and empties the job file.
bool dropUnfinishedZels();
void restartUnfinishedJobs();
// Any Zel queued or in progress, or any worker running.
bool isZellingRunning();
// Saves the Zel of row under target's folder and name (with ".zel") and
// lists the file as a new Zel after the current one, with its own unedited
// copy and the old Zel's view, source and cuts. False when the Zel has no
// document or the file cannot be written.
bool saveZelAsNewEntry(const char16_t* target, int32_t row);

// ---------------------------------------------------------------------------
// Hooks into the areas above separation (separation_hooks.cpp)
// ---------------------------------------------------------------------------
// Each is nullptr until its area installs it; nullptr does the default beside it.
struct SeparationHooks {
    // Converts a recording of another format to a wave at target; negative on
    // failure (reason out). The program installs the audio codecs; default
    // (the worker and tests): -1, "Zelt has no decoder for <kind> files".
    int32_t (*decodeToWave)(const char16_t* source, const char16_t* kind, const char16_t* target,
                            std::u16string* reasonOut) = nullptr;
    // Starts the stem pre-separation of a Zel (stems 4 or 6); false when it
    // could not. Default: startPreseparation.
    bool (*startPreseparation)(const char16_t* input, int32_t zelId, int32_t stems) = nullptr;
    void (*cancelPreseparation)() = nullptr;           // nothing
    // The running pre-separation's percent (the interpreter reports it). Default 0.
    int32_t (*preseparationProgress)() = nullptr;
    // Takes a failure the pre-separation reported: clears the failed and done
    // flags and the cancelled flag, telling whether it was cancelled. Default false.
    bool (*takePreseparationFailure)(bool* cancelled) = nullptr;
    bool (*collectPreseparationStems)() = nullptr;     // collectPreseparationStems
    void (*mergeSeparatedStems)() = nullptr;           // mergeSeparatedStems
    void (*sendStemsToFiles)() = nullptr;              // sendStemsToFiles
    int32_t (*pendingStemFileCount)() = nullptr;       // gStemFileCount
    void (*readZellinkLog)(int32_t row) = nullptr;     // readZellinkLog
    void (*readTraktorData)(int32_t row) = nullptr;    // readTraktorData
    void (*bringDawToFront)(int32_t row) = nullptr;    // bringDawToFront
    void (*writeTraktorProgress)(int32_t row, int32_t state) = nullptr;   // writeTraktorProgress of its source
    void (*continueSynthVImport)() = nullptr;          // nothing
    void (*clearSynthVImportValues)() = nullptr;       // nothing
    void (*keepPendingZelple)() = nullptr;             // nothing
    // Hands the argument list of a pre-separation to the interpreter's
    // _separate_start; the run's handle, 0 when it did not start. Default 0.
    int32_t (*startPreSeparationCall)(const std::vector<std::u16string>& arguments) = nullptr;
    // The interpreter reported the end of a run without failure: clears the
    // done flag and answers true. Default false.
    bool (*takePreseparationDone)() = nullptr;
    // Clears the done, failed and cancelled flags and the progress. Default nothing.
    void (*clearPreseparationFlags)() = nullptr;
    // ffmpeg's conversion of a stem (codec, rate); false when it failed. Default false.
    bool (*convertSampleRate)(const char16_t* source, const char16_t* target, const char16_t* codec,
                              uint32_t sampleRate) = nullptr;
    // X windows of other programs: whether an id names one now, raising and
    // focusing one, the first top-level window of a WM_CLASS. Defaults: none.
    bool (*windowExists)(uint64_t window) = nullptr;
    bool (*raiseWindow)(uint64_t window) = nullptr;
    uint64_t (*findWindowOfClass)(const char* className) = nullptr;
    // Stops playback (forEdit: a looping playback before an edit). Default nothing.
    void (*stopPlayback)(bool forEdit) = nullptr;
    // Writes the document of slot as kSendBack* to target; true when written.
    // channels 0: as many as the document's sound needs. Default false.
    bool (*exportDocument)(int32_t kind, const char16_t* target, uint32_t rate, uint16_t channels, uint16_t bits,
                           int32_t slot) = nullptr;
    // Returns the selected notes of the Zel of row to their state in the
    // unedited copy; the refresh's result. Default false.
    bool (*resetSelectionFromCopy)(int32_t row, const char16_t* uneditedPath) = nullptr;
    // A Traktor stem file from four stem waves; 0 when written. Default -1.
    int32_t (*exportStemsFixedNames)(const char16_t* target, const char16_t* const waves[4]) = nullptr;

    // Calls a finished Zel's script handler. Default: nothing.
    void (*runZelHandler)(int32_t scriptId, void* handler, int32_t zelId) = nullptr;
    bool (*applySampleSeries)(int32_t row) = nullptr;  // false
    bool (*isDragInProgress)() = nullptr;              // false
    void (*noteUserActivity)(bool weak) = nullptr;     // nothing
    // The analysis of the next run (kind code; the vocal-line values). Defaults: nothing.
    void (*setAnalysisInstrumentCode)(uint16_t code) = nullptr;
    void (*prepareVocalLineValues)() = nullptr;
    // Free bytes on the shared data folder's drive; false unknown. Default: freeDiskBytes.
    bool (*freeDiskBytes)(uint64_t* bytes) = nullptr;
};
extern SeparationHooks gSeparationHooks;
// Installs the program's side into the document's hook (removeZel cancels
// jobs through cancelZelJobs). Main thread, start-up.
void installSeparationHooks();
// Every hook to its default, and every global of the program's side to its
// start value (tests).
void resetSeparationProgramState();

// ---------------------------------------------------------------------------
// Stem pre-separation (stem_preseparation.cpp, stem_waves.cpp, stem_jobs.cpp)
// ---------------------------------------------------------------------------
// A multi-instrument Zel is split into stem waves by the interpreter's
// separator (4 stems, or 6 with guitar and piano), then each wanted stem
// becomes a ZelCut that a worker separates; the finished cuts are merged
// into the Zel's document, or with "save stems only" the stems become files.

// Output folders of the runs, and the collected stems.
extern char16_t gFourStemFolder[kMaxPath];
extern char16_t gSixStemFolder[kMaxPath];
constexpr int32_t kMaxCollectedStems = 6;
extern char16_t gStemPaths[kMaxCollectedStems][kMaxPath];
extern int32_t gStemFileZelId;     // Zel whose stems wait for sendStemsToFiles, INT32_MAX none
extern int32_t gStemFileCount;
extern bool gStemsFolderShown;

// Cut stem flags (kept in the cut's flags beside its own bits).
constexpr uint16_t kCutStemDrums = 0x200;
constexpr uint16_t kCutStemBass = 0x400;
constexpr uint16_t kCutStemVocals = 0x800;
constexpr uint16_t kCutStemPiano = 0x1000;
constexpr uint16_t kCutStemOther = 0x2000;
constexpr uint16_t kCutStemGuitar = 0x4000;

// "htdemucs_6s" for 6 stems; else "htdemucs" with engine version above 3,
// else "mdx_extra_1".
std::u16string demucsModelName(int32_t stems);
// The separator's command line; empty when it cannot be made.
std::vector<std::u16string> buildDemucsArguments(const char16_t* input, bool extraQuantized, int32_t shifts,
                                                 bool useGpu, int32_t stems);
// Starts a 4- or 6-stem run on input for the Zel; true when a run is (or
// already was) in progress. A Zel whose run cannot start leaves the list
// with a message.
bool startPreseparation(const char16_t* input, int32_t zelId, int32_t stems);
// The output folder of a run: <ZelWaves>/<model>/<input name without
// extension, trailing blanks and full stops removed>; empty when too long.
std::u16string preseparationOutputFolder(const char16_t* input, int32_t stems);
// Handles a finished run: gate, sections, the six-stem hand-over, then the
// stems become jobs or wait for sendStemsToFiles. True when a run was handled.
bool collectPreseparationStems();
void sendStemsToFiles();
// A name taken from a Zel as one file-name component: separators, ".." and
// control characters replaced; never empty.
std::u16string safeNameComponent(const char16_t* name);
// Root and Zel folder of the stem files.
void stemFolderForZel(std::u16string* root, std::u16string* zelFolder, const char16_t* zelName);
// The cut of a stem kind code (4 bass, 5 drums, 6 other, 7 guitar, 8 piano,
// 10 vocals); -1 none.
int32_t findCutOfStemKind(int32_t row, int32_t kindCode);
// Clears the pre-separation's globals (tests).
void resetPreseparationState();

// Wave helpers (16-bit samples, interleaved).
std::vector<int16_t> readWaveSamples(const char16_t* folder, const char16_t* name, WaveFormatRecord* formatOut);
bool writeWaveSamples(const int16_t* samples, size_t count, const char16_t* folder, const char16_t* name,
                      const WaveFormatRecord& format, std::u16string* pathOut);
bool appendWaveSamples(const int16_t* samples, size_t count, const char16_t* folder, const char16_t* name);
// Largest |x| within 3 samples of each sample of a 16-bit stereo 44,100 Hz
// wave; empty for other formats.
std::vector<int16_t> peakEnvelope(const char16_t* wavePath);
// Where the mix is quieter than 20, a louder stem sample is limited to the
// mix's peak with its own sign.
void gateStemSamples(int16_t* samples, size_t count, const std::vector<int16_t>& envelope);
bool gateStemFile(const char16_t* folder, const char16_t* name, const std::vector<int16_t>& envelope);
// Cuts a wave into sections "section.wav.<i>.wav" of the ZelWaves
// "__sections__" folder, on frame boundaries; the base path ".../section.wav",
// empty when a section could not be written (failedOut names it).
std::u16string cutWaveIntoSections(const char16_t* wavePath, int32_t sections, std::u16string* failedOut);
bool renameSectionStem(const char16_t* folder, const char16_t* stem, int32_t section);
bool joinSectionStems(const char16_t* folder, const char16_t* stem, int32_t sections);

// Stem jobs: one job and one placeholder cut per wanted stem.
bool queueStemJobs(const char16_t (*stems)[kMaxPath], int32_t count, int32_t row);
// Merges the cuts of gMergeZelId into its document; false when none waited.
bool mergeSeparatedStems();
// Deletes converted waves and model output no unfinished job needs.
void cleanModelOutputFolders(bool files, bool models, bool vocalRemover);

// ---------------------------------------------------------------------------
// Round trip with other audio programs (round_trip.cpp)
// ---------------------------------------------------------------------------
constexpr int32_t kSendBackWave = 0;
constexpr int32_t kSendBackMp3 = 1;
constexpr int32_t kSendBackFlac = 2;
constexpr int32_t kSendBackOgg = 3;
constexpr int32_t kSendBackStems = 4;

enum class LinkLogResult : uint8_t { Ok, TooNew, Malformed };
// The link plug-in's log: version (at most 1), the DAW's window, its name
// (at most 259 units kept). A file cut short is Malformed.
LinkLogResult parseZellinkLog(const uint8_t* bytes, size_t size, uint64_t* window, std::u16string* name);
// Traktor's data file: "I:<number>" (decimal, 0x hexadecimal, 0 octal) and
// "N:<name>" lines; false for a NUL byte, a line over 4,096 bytes, a number
// that does not parse or a name that is not UTF-8.
bool parseTraktorData(const uint8_t* bytes, size_t size, uint64_t* window, std::u16string* name, bool* hasWindow,
                      bool* hasName);
bool isProToolsRunning();
bool readZellinkLog(int32_t row);
bool readTraktorData(int32_t row);
// "<source>.progress" holding the percent and CR LF, replaced in one step;
// after 50 failures in a row one message per run.
void writeTraktorProgress(const char16_t* sourcePath, int32_t percent);
bool bringDawToFront(int32_t row);
// "Update Source": the edited document back to its source.
bool updateSourceInDaw(int32_t row);
bool hasUneditedCopy();
bool revertToUnedited();
bool resetSelectionWorkspace();
void resetRoundTripState();
