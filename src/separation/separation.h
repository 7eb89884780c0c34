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
#include <string>
#include <type_traits>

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
// retries (no message) or the array could not be allocated ("Could not
// allocate memory for Zeller Entries"; count 0).
[[nodiscard]] bool readJobFile(RawFile* heldOut = nullptr);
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
// replaced on disk while it runs still counts).
int32_t countProcessesOfExecutable(const std::string& path);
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
// worker, or our own id) and marks it ours: state 0, workerValue = workerId.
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
