// The separation worker: claiming jobs, progress and cancellation through the
// job file, and whole runs of the zeller executable on synthesised waves whose
// notes are known.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/drum_and_bass.h"
#include "analysis/synthetic_audio.h"
#include "audible_notes.h"
#include "document/document.h"
#include "separation/separation.h"
#include "test_support.h"

// Handed to posix_spawn so that a worker sees this process's variables, including those a test has
// set with setenv.
extern char** environ;

namespace {

// Tolerances of the notes found: pitch in semitones, onset in seconds.
constexpr double kPitchTolerance = 0.1;
constexpr double kOnsetTolerance = 0.025;
constexpr uint32_t kRate = synthetic_audio::kRate;
// Bounds of every wait on a worker process (they end far sooner; an
// instrumented worker under a sanitizer takes minutes).
constexpr int32_t kWorkerExitMs = 600000;
// One minute, against the ten that kWorkerExitMs allows for a whole run.
constexpr int32_t kJobStateWaitMs = 60000;
// Kind indexes of the instrument-kind table.
constexpr uint32_t kKindVoice = 1;
constexpr uint32_t kKindOther = 5;

// A mono 16-bit wave of tones sounding together from 0 to seconds, with
// short fades so that no click adds an unpitched note.
std::vector<uint8_t> toneWave(const std::vector<std::pair<double, double>>& hzAndAmplitude, double seconds) {
    std::vector<synthetic_audio::Tone> tones;
    // An empty list adds no tone and leaves silence of the given length; shortWave relies on this.
    for (const auto& [hz, amplitude] : hzAndAmplitude) {
        tones.push_back({0.0, seconds, hz, amplitude});
    }
    // The outer braces hold one rendered channel, which makes the wave mono.
    return synthetic_audio::waveBytes({synthetic_audio::render(tones, seconds)}, kRate, 16);
}

double pitchOf(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

// The worker is looked for beside the running test program, so the working directory does not
// matter.
std::string zellerExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/zeller";
}

// The worker gets no arguments; it finds its work through the job file. A failed start gives -1,
// which the callers catch with ASSERT_GT(worker, 0). Each started worker must be passed to
// waitForExit, which also reaps it.
pid_t startZeller() {
    const std::string path = zellerExecutable();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    return pid;
}

// The worker's exit status, or -1 when it did not end in time (it is then killed).
int waitForExit(pid_t pid, int32_t milliseconds) {
    // The steady clock keeps the bound right when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, so the loop can watch the
        // time as well.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A worker ended by a signal also gives -1, not just one that ran out of time. The
            // tests with killed workers depend on this.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads the file into the shared job array and returns a copy, which later reads do not change. A
// failed read also gives an empty list, so tests that expect jobs check the size first.
std::vector<SeparationJob> jobsInFile() {
    std::vector<SeparationJob> jobs;
    if (readJobFile()) {
        jobs.assign(gSeparationJobs, gSeparationJobs + gSeparationJobCount);
    }
    return jobs;
}

// Waits until the file's job with this output path satisfies the test; false after the bound.
template <typename Test>
bool waitForJob(const std::u16string& output, Test&& test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJobStateWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        // The file is read afresh each round, because the worker changes it from another process.
        // A job that is no longer listed satisfies nothing, so the wait then runs to its bound.
        for (const SeparationJob& job : jobsInFile()) {
            if (output == job.outputPath && test(job)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Changes the file's job with this output path (under the file's lock); remove drops it.
template <typename Change>
void changeJob(const std::u16string& output, Change&& change, bool remove = false) {
    RawFile held = kNoRawFile;
    // The read and the write share one held handle. With two separate accesses a worker could
    // store its progress in between, and the write would undo it.
    ASSERT_TRUE(readJobFile(&held));
    // If no job has this output path, the list is written back as it was and nothing fails.
    for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
        if (output == gSeparationJobs[i].outputPath) {
            if (remove) {
                // The entries behind the removed one move down by one place. With 3 jobs and i = 1
                // a single entry moves; for the last job the size is 0. The ranges can overlap,
                // hence memmove.
                std::memmove(gSeparationJobs + i, gSeparationJobs + i + 1,
                             sizeof(SeparationJob) * (gSeparationJobCount - i - 1));
                --gSeparationJobCount;
                ASSERT_TRUE(growJobArray());
            } else {
                // Runs only when the job stays, so callers that remove a job pass an empty
                // function.
                change(gSeparationJobs[i]);
            }
            break;
        }
    }
    ASSERT_TRUE(writeJobFile(held));
}


// The tests work in two ways: some call the claim, progress and run functions in this process, the
// others start the executable and follow it through the job file. Tracks, analysis state and jobs
// are globals, so they are reset both before and after each test.
class ZellerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        resetTrackStore();
        resetAnalysisState();
        resetSeparationJobs();
        setJobFileSleep(nullptr);
        // The worker processes find the file in the shared data folder.
        setJobFilePath(nullptr);
        // Jobs left by an earlier test would be claimed along with the new ones and upset the job
        // counts the tests expect.
        std::filesystem::remove(utf16ToUtf8(jobFilePath()));
        std::filesystem::remove(utf16ToUtf8(jobFilePath()) + ".bak");
    }
    void TearDown() override {
        setWorkerAliveTest(nullptr);
        resetLayerTypes();
        resetSeparationJobs();
        resetAnalysisState();
        resetTrackStore();
    }

    // Appends a queued job for a wave written into the test folder.
    std::u16string queueJob(const std::string& name, const std::vector<uint8_t>& wave, uint32_t kind,
                            uint32_t flags = 0) {
        // Writes name.wav and queues it with name.zel as its output. The returned output path is
        // the key by which changeJob and waitForJob find the job again.
        writeFileBytes(dir.file(name + ".wav"), wave);
        SeparationJob job{};
        wideCopy(job.inputPath, kMaxPath, dir.wideFile(name + ".wav").c_str());
        wideCopy(job.outputPath, kMaxPath, dir.wideFile(name + ".zel").c_str());
        job.state = kJobStateQueued;
        // The shift binds tighter than the or, so this is flags | (kind << kJobKindShift): the
        // kind shares one word with the flag bits and the attempt count.
        job.flags = flags | kind << kJobKindShift;
        // With -1 for both start and end a run covers the whole wave; the drum and bass test
        // expects bars almost to the end of its loop.
        job.startSeconds = -1.0f;
        job.endSeconds = -1.0f;
        RawFile held = kNoRawFile;
        EXPECT_TRUE(readJobFile(&held));
        // The count is raised first, so that growJobArray provides room for the new last entry
        // before it is written.
        ++gSeparationJobCount;
        EXPECT_TRUE(growJobArray());
        gSeparationJobs[gSeparationJobCount - 1] = job;
        EXPECT_TRUE(writeJobFile(held));
        return job.outputPath;
    }

    // Reads a document as the program does, with the built-in layer types the
    // worker uses named in the type table.
    int32_t openDocument(const std::u16string& path) {
        // The store is emptied before each open, so the document takes slot 0, which the tests
        // then read directly. Opening a second document therefore drops the first.
        resetTrackStore();
        resetLayerTypes();
        const std::pair<uint16_t, const char16_t*> builtins[] = {{0, u"Other"}, {1, u"Voice"}};
        for (const auto& [id, name] : builtins) {
            wideCopy(gLayerTypes[id].name, kNameLength, name);
        }
        return openDocumentFile(path.c_str(), -1, false, true, false, false, -1, -1, false, false, false, false);
    }

    // The audible pitched notes of a document by pitch (the unpitched residue
    // of onsets and ends, single-value bodies, is not counted).
    std::vector<FoundNote> notesOfDocument(const std::u16string& path) {
        const int32_t slot = openDocument(path);
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and an empty list returned.
        EXPECT_GE(slot, 0);
        if (slot < 0) {
            return {};
        }
        std::vector<FoundNote> notes = audibleNotesOfSlot(slot);
        // Sorting by pitch lets the result be compared index by index with a list in rising order.
        // Notes that sound together have almost the same start, so time would give no firm order.
        std::sort(notes.begin(), notes.end(), [](const FoundNote& a, const FoundNote& b) { return a.pitch < b.pitch; });
        return notes;
    }

    std::vector<uint16_t> layerTypesOfSlot(int32_t slot) {
        std::vector<uint16_t> types;
        for (uint16_t i = 0; i < gTracks[slot].layerCount; ++i) {
            types.push_back(gTracks[slot].layers[i].id);
        }
        return types;
    }

    HeadlessUiHost* host = nullptr;
    TempDir dir;
};

// A short silent wave: enough for the claim and progress tests, which never analyse it.
std::vector<uint8_t> shortWave() { return toneWave({}, 0.1); }

// The answer does not depend on the id, so the tests can use made-up worker ids such as 2001
// without a process behind them.
bool nobodyAlive(int32_t) { return false; }
bool everybodyAlive(int32_t) { return true; }

// ---------------------------------------------------------------------------
// Claims and progress (in this process)
// ---------------------------------------------------------------------------

TEST_F(ZellerTest, ClaimsTakeQueuedJobsInFileOrderOneWorkerEach) {
    // With every worker alive, a job claimed once stays with its worker, so the second claim must
    // go on to the next job.
    setWorkerAliveTest(everybodyAlive);
    const std::u16string first = queueJob("first", shortWave(), kKindVoice);
    const std::u16string second = queueJob("second", shortWave(), kKindOther);

    SeparationJob claimed{};
    ASSERT_EQ(claimSeparationJob(1001, &claimed), JobClaim::Claimed);
    EXPECT_EQ(first, claimed.outputPath);
    ASSERT_EQ(claimSeparationJob(1002, &claimed), JobClaim::Claimed);
    EXPECT_EQ(second, claimed.outputPath);
    EXPECT_EQ(claimSeparationJob(1003, &claimed), JobClaim::NoJob);

    const auto jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);
    // State 0 is the start of progress; a claim replaces the queued state with it and records the
    // worker's id.
    EXPECT_EQ(jobs[0].state, 0);
    EXPECT_EQ(jobs[0].workerValue, 1001);
    EXPECT_EQ(jobs[1].workerValue, 1002);
}

TEST_F(ZellerTest, AnUnfinishedJobIsTakenAgainOnlyWhenItsWorkerIsGone) {
    struct Case {
        const char* name;
        uint8_t state;
        int32_t worker;
        WorkerAliveTest alive;
        bool taken;
    };
    // An unfinished job is taken if its worker is dead, if none is recorded, or if it carries the
    // claimant's own id. The last holds even when everybody is alive: process ids are used again,
    // so the entry can stem from an earlier process. Done and ended jobs stay as they are even
    // with a dead worker.
    const Case cases[] = {
        {"running worker", 40, 2001, everybodyAlive, false},
        {"dead worker", 40, 2001, nobodyAlive, true},
        {"no worker recorded", 40, 0, everybodyAlive, true},
        {"left with our own id", 40, 3000, everybodyAlive, true},
        {"done", kJobStateDone, 2001, nobodyAlive, false},
        {"ended", kJobStateEnded, 2001, nobodyAlive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSeparationJobs();
        // The reset clears the jobs in memory; writing the empty list clears the file too, so the
        // previous case's job is gone from both.
        ASSERT_TRUE(writeJobFile());
        const std::u16string output = queueJob("job", shortWave(), kKindVoice);
        changeJob(output, [&c](SeparationJob& job) {
            job.state = c.state;
            job.workerValue = c.worker;
        });
        setWorkerAliveTest(c.alive);
        SeparationJob claimed{};
        EXPECT_EQ(claimSeparationJob(3000, &claimed), c.taken ? JobClaim::Claimed : JobClaim::NoJob);
        const auto jobs = jobsInFile();
        ASSERT_EQ(jobs.size(), 1u);
        // A job that is taken again starts over at 0 under the new id; one that is refused keeps
        // its worker and its 40.
        EXPECT_EQ(jobs[0].workerValue, c.taken ? 3000 : c.worker);
        EXPECT_EQ(jobs[0].state, c.taken ? 0 : c.state);
    }
}

// Each claim raises the attempt count kept in the job's flags. A job left with a count of 2 is
// claimed once more and then holds 3; one left with 3 is marked as ended with the worker-died
// flag. NoJob is the result there because the file has no other job to offer.
TEST_F(ZellerTest, AJobLeftByThreeDeadWorkersIsEndedInsteadOfTakenAgain) {
    struct Case {
        const char* name;
        uint8_t state;
        uint32_t attempts;
        JobClaim claim;
        uint8_t stateAfter;
        uint32_t attemptsAfter;
        bool workerDied;
    };
    const Case cases[] = {
        {"queued", kJobStateQueued, 0, JobClaim::Claimed, 0, 1, false},
        {"left once", 40, 1, JobClaim::Claimed, 0, 2, false},
        {"left twice", 40, 2, JobClaim::Claimed, 0, 3, false},
        {"left three times", 40, 3, JobClaim::NoJob, kJobStateEnded, 3, true},
        // A job written by a program that does not count is taken as a first attempt.
        {"left, never counted", 40, 0, JobClaim::Claimed, 0, 1, false},
    };
    // Every worker counts as dead, so the attempt count alone decides whether a left job is taken.
    setWorkerAliveTest(nobodyAlive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSeparationJobs();
        ASSERT_TRUE(writeJobFile());
        const std::u16string output = queueJob("job", shortWave(), kKindVoice, kJobFlagMono);
        changeJob(output, [&c](SeparationJob& job) {
            job.state = c.state;
            job.workerValue = c.state == kJobStateQueued ? 0 : 2001;
            // queueJob leaves the attempt bits at 0, so the count can be or-ed in without clearing
            // them first.
            job.flags |= c.attempts << kJobAttemptShift;
        });
        SeparationJob claimed{};
        EXPECT_EQ(claimSeparationJob(3000, &claimed), c.claim);
        const auto jobs = jobsInFile();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].state, c.stateAfter);
        EXPECT_EQ(jobAttempts(jobs[0].flags), c.attemptsAfter);
        EXPECT_EQ((jobs[0].flags & kJobFlagWorkerDied) != 0, c.workerDied);
        // The other flags are kept.
        EXPECT_EQ(jobs[0].flags & ~(kJobAttemptMask | kJobFlagWorkerDied), kJobFlagMono | kKindVoice << kJobKindShift);
    }
}

TEST_F(ZellerTest, ProgressReachesOnlyOurJobAndReportsFinishNowAndCancellation) {
    setWorkerAliveTest(everybodyAlive);
    const std::u16string output = queueJob("job", shortWave(), kKindVoice);
    SeparationJob claimed{};
    ASSERT_EQ(claimSeparationJob(4000, &claimed), JobClaim::Claimed);

    EXPECT_EQ(writeJobProgress(claimed, 4000, 30), JobProgress::Continue);
    // Read back from the file, because that is where other processes see the progress.
    EXPECT_EQ(jobsInFile()[0].state, 30);
    // Another worker's id does not find the job.
    EXPECT_EQ(writeJobProgress(claimed, 4001, 50), JobProgress::Gone);
    EXPECT_EQ(jobsInFile()[0].state, 30);

    // The request reaches the worker as the return value of its next progress write. The progress
    // itself is still stored, so the state becomes 40.
    changeJob(output, [](SeparationJob& job) { job.flags |= kJobFlagFinishNow; });
    EXPECT_EQ(writeJobProgress(claimed, 4000, 40), JobProgress::FinishNow);
    EXPECT_EQ(jobsInFile()[0].state, 40);

    // A job is cancelled by removing it from the file. The next progress write finds no entry,
    // returns Gone and must not add the job again.
    changeJob(output, [](SeparationJob&) {}, true);
    EXPECT_EQ(writeJobProgress(claimed, 4000, 50), JobProgress::Gone);
    EXPECT_TRUE(jobsInFile().empty());
}

TEST_F(ZellerTest, AJobThatCannotBeFinishedEndsWithoutADocument) {
    struct Case {
        const char* name;
        bool removeInput;
        const char* outputName;
    };
    const Case cases[] = {
        {"missing input wave", true, "job.zel"},
        {"output that is not a document", false, "job.txt"},
    };
    setWorkerAliveTest(everybodyAlive);
    // runSeparationJob does the work in this process and not in the executable, so the document
    // hooks are installed here.
    installAnalysisDocumentHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSeparationJobs();
        ASSERT_TRUE(writeJobFile());
        const std::u16string queued = queueJob("job", shortWave(), kKindVoice);
        const std::u16string output = dir.wideFile(c.outputName);
        // queueJob names the output job.zel; this puts the case's own name in its place before the
        // job is claimed.
        changeJob(queued, [&output](SeparationJob& job) { wideCopy(job.outputPath, kMaxPath, output.c_str()); });
        if (c.removeInput) {
            // queueJob has just written the wave, so the missing input is made by deleting it
            // afterwards.
            std::filesystem::remove(dir.file("job.wav"));
        }
        SeparationJob claimed{};
        ASSERT_EQ(claimSeparationJob(5000, &claimed), JobClaim::Claimed);
        // The number of host calls before the run; it must rise, which shows that the failure was
        // reported.
        const size_t boxes = host->calls().size();
        EXPECT_EQ(runSeparationJob(claimed, 5000), JobOutcome::Ended);
        EXPECT_GT(host->calls().size(), boxes);
        // The failed job stays in the list as ended; it is neither removed nor put back in the
        // queue.
        EXPECT_EQ(jobsInFile()[0].state, kJobStateEnded);
        EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(output)));
    }
}

// ---------------------------------------------------------------------------
// The zeller executable
// ---------------------------------------------------------------------------

TEST_F(ZellerTest, TwoQueuedWavesBecomeTwoDocumentsOfTheirNotes) {
    const std::u16string a4 = queueJob("a4", toneWave({{440.0, 0.5}}, 1.5), kKindVoice);
    const std::u16string pair =
        queueJob("pair", toneWave({{261.63, 0.3}, {329.63, 0.3}}, 1.5), kKindOther);

    // One worker handles both jobs and exits with 0 when none is left, so both entries carry its
    // process id.
    const pid_t worker = startZeller();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(waitForExit(worker, kWorkerExitMs), 0);

    const auto jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);
    for (const SeparationJob& job : jobs) {
        EXPECT_EQ(job.state, kJobStateDone);
        EXPECT_EQ(job.workerValue, worker);
        EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(job.outputPath) + ".tmp"));
    }

    struct Expected {
        const char* name;
        std::u16string path;
        std::vector<double> pitches;
        bool oneLayer;   // a single-instrument kind: every note on the voice layer
    };
    // The pitches are in rising order, as notesOfDocument returns them: about 69 for the single
    // tone, and 60 and 64 for the pair.
    const Expected expected[] = {
        {"A4 sine as voice", a4, {pitchOf(440.0)}, true},
        {"C4 and E4 as other", pair, {pitchOf(261.63), pitchOf(329.63)}, false},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const auto notes = notesOfDocument(e.path);
        // A fatal check, since the loop uses the same index for both lists.
        ASSERT_EQ(notes.size(), e.pitches.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NEAR(notes[i].pitch, e.pitches[i], kPitchTolerance);
            EXPECT_NEAR(notes[i].start, 0.0, kOnsetTolerance);
        }
        // Layers by timbre: a voice job has the one voice layer; otherwise
        // every note the classification typed has its layer (the document
        // keeps no layer for notes nothing matched, which read as layer 0).
        // Bars cover the notes and stems are named.
        const std::vector<uint16_t> layers = layerTypesOfSlot(0);
        if (e.oneLayer) {
            EXPECT_EQ(layers, std::vector<uint16_t>{1});
        }
        const NoteList& list = gTracks[0].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            ASSERT_NE(list.notes[i].body, nullptr);
            const LayerTypeSlot& top = list.notes[i].body->layerTypeSlots[0];
            if (e.oneLayer) {
                EXPECT_EQ(top.type, 1);
            } else if (top.type != 0 && top.type != kNoLayerType) {
                EXPECT_NE(std::find(layers.begin(), layers.end(), top.type), layers.end()) << top.type;
            }
            EXPECT_EQ(list.notes[i].body->flags & kBodyFlagNew, 0);
        }
        EXPECT_GT(gTracks[0].barCount, 0);
        // The wave lasts 1.5 seconds; the last bar has to reach almost to its end.
        EXPECT_GE(gTracks[0].barEnds[gTracks[0].barCount - 1], 1.4f);
        EXPECT_EQ(gTracks[0].stemCount, 4);
    }
}

TEST_F(ZellerTest, ADrumAndBassJobGetsBarsOfTwoSeconds) {
    const std::u16string loop =
        queueJob("loop", synthetic_audio::waveBytes({drum_and_bass::loop(16.0)}, kRate, 16), kKindOther);
    const pid_t worker = startZeller();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(waitForExit(worker, kWorkerExitMs), 0);
    ASSERT_GE(openDocument(loop), 0);
    const TrackRecord& record = gTracks[0];
    // Eight bars of two seconds fill the 16 seconds of the loop. The check is fatal because the
    // code below reads the last bar's end.
    ASSERT_GE(record.barCount, 8);
    // Bar lines lie on frames: each bar within 1% and a frame, the mean within 1%.
    const double frame = record.framePeriod;
    // Only the ends of bars are stored, so the first bar is measured from firstBarStart and each
    // later one from the end before it.
    float previous = record.firstBarStart;
    for (int32_t i = 0; i < record.barCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(record.barEnds[i] - previous, drum_and_bass::kBarSeconds, 0.02 + frame);
        previous = record.barEnds[i];
    }
    // The single lengths add up to last end less first start, so rounding to frames does not build
    // up: 8 bars over 16 seconds give 2.0. A steady error in tempo that the wider bound per bar
    // lets through shows here.
    const double mean = (record.barEnds[record.barCount - 1] - record.firstBarStart) / record.barCount;
    EXPECT_NEAR(mean, drum_and_bass::kBarSeconds, 0.02);
    EXPECT_GE(record.barEnds[record.barCount - 1], 15.5f);
}

TEST_F(ZellerTest, ACancelledJobStopsTheWorkerWithoutADocument) {
    // Six seconds of sound keep the worker busy long enough for the job to be changed while it
    // runs.
    const std::u16string output = queueJob("long", toneWave({{440.0, 0.5}}, 6.0), kKindVoice);
    const pid_t worker = startZeller();
    ASSERT_GT(worker, 0);
    // Waits until this very worker has claimed the job. Removing it earlier would test an empty
    // queue and not a cancellation.
    ASSERT_TRUE(waitForJob(output, [worker](const SeparationJob& job) {
        return job.workerValue == worker && job.state < kJobStateDone;
    }));
    changeJob(output, [](SeparationJob&) {}, true);

    // A cancelled job is no failure of the worker, so it still exits with 0.
    EXPECT_EQ(waitForExit(worker, kWorkerExitMs), 0);
    EXPECT_TRUE(jobsInFile().empty());
    EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(output)));
    EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(output) + ".tmp"));
}

TEST_F(ZellerTest, FinishNowEndsTheJobWithWhatIsDone) {
    const std::u16string output = queueJob("long", toneWave({{440.0, 0.5}}, 6.0), kKindVoice);
    const pid_t worker = startZeller();
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(waitForJob(output, [worker](const SeparationJob& job) {
        return job.workerValue == worker && job.state < kJobStateDone;
    }));
    // Unlike a cancellation this keeps the entry, so the worker can still write its document and
    // mark the job as done.
    changeJob(output, [](SeparationJob& job) { job.flags |= kJobFlagFinishNow; });

    EXPECT_EQ(waitForExit(worker, kWorkerExitMs), 0);
    const auto jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, kJobStateDone);
    // Whatever was analysed is a valid document; the tone is cut short or whole.
    const auto notes = notesOfDocument(output);
    // No number of notes is expected, because the worker may stop before it has found one; the
    // loop may then run zero times. That the document opens is checked in notesOfDocument.
    for (const FoundNote& n : notes) {
        EXPECT_NEAR(n.pitch, pitchOf(440.0), kPitchTolerance);
    }
}

TEST_F(ZellerTest, AKilledWorkersJobIsFinishedByTheNext) {
    const std::u16string output = queueJob("long", toneWave({{440.0, 0.5}}, 4.0), kKindVoice);
    const pid_t first = startZeller();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForJob(output, [first](const SeparationJob& job) {
        return job.workerValue == first && job.state < kJobStateDone;
    }));
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The -1 stands for the end by signal. The wait also reaps the process; until then its id
    // stays in the process table and could pass for a living worker.
    EXPECT_EQ(waitForExit(first, kWorkerExitMs), -1);

    const pid_t second = startZeller();
    ASSERT_GT(second, 0);
    ASSERT_EQ(waitForExit(second, kWorkerExitMs), 0);
    const auto jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, kJobStateDone);
    EXPECT_EQ(jobs[0].workerValue, second);
    // The first worker's claim counted as 1 and the second's as 2, still below the limit of three.
    EXPECT_EQ(jobAttempts(jobs[0].flags), 2u);
    const auto notes = notesOfDocument(output);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].pitch, pitchOf(440.0), kPitchTolerance);
    EXPECT_NEAR(notes[0].start, 0.0, kOnsetTolerance);
}

// A worker that dies on one job (the test hook kills it as it takes the job)
// is replaced three times; the fourth worker ends that job and goes on with
// the next one.
TEST_F(ZellerTest, AJobThatKillsEveryWorkerIsEndedAfterThreeAttempts) {
    // The poison job is queued first, so every worker meets it before the healthy one.
    const std::u16string poison = queueJob("poison", shortWave(), kKindVoice);
    const std::u16string healthy = queueJob("healthy", toneWave({{440.0, 0.5}}, 1.0), kKindVoice);
    // The workers inherit the variable through environ, so it must be set before the first one
    // starts.
    ASSERT_EQ(::setenv("ZELLER_TEST_CRASH_ON_INPUT", "poison.wav", 1), 0);
    for (int32_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const pid_t worker = startZeller();
        ASSERT_GT(worker, 0);
        EXPECT_EQ(waitForExit(worker, kWorkerExitMs), -1);   // killed
        const auto jobs = jobsInFile();
        ASSERT_EQ(jobs.size(), 2u);
        // The claim was written to the file before the worker died, so its id and the raised count
        // remain for the next worker to judge.
        EXPECT_EQ(jobs[0].state, 0);
        EXPECT_EQ(jobs[0].workerValue, worker);
        EXPECT_EQ(jobAttempts(jobs[0].flags), static_cast<uint32_t>(attempt));
        // The healthy job is still queued, since each worker died before it got that far.
        EXPECT_EQ(jobs[1].state, kJobStateQueued);
    }
    // The count is now 3, so this worker ends the poison job without taking it. The variable is
    // still set but does not stop it, and it goes on to the healthy job.
    const pid_t last = startZeller();
    ASSERT_GT(last, 0);
    // The status is kept and checked after the variable is cleared, so that workers of later tests
    // do not inherit it.
    const int exitStatus = waitForExit(last, kWorkerExitMs);
    ::unsetenv("ZELLER_TEST_CRASH_ON_INPUT");
    EXPECT_EQ(exitStatus, 0);
    const auto jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].outputPath, poison);
    EXPECT_EQ(jobs[0].state, kJobStateEnded);
    // The flag tells a job given up after dead workers from one that ended for another reason.
    EXPECT_NE(jobs[0].flags & kJobFlagWorkerDied, 0u);
    EXPECT_FALSE(fileExists(poison.c_str()));
    EXPECT_EQ(jobs[1].state, kJobStateDone);
    EXPECT_EQ(jobs[1].workerValue, last);
    EXPECT_EQ(notesOfDocument(healthy).size(), 1u);
}

}  // namespace
