// Set-up of the tests of the program's side of separation: a clean list of
// Zels and track store, the job file in the test's folder, a fake worker
// launcher, an injected clock and free space, and builders of waves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/synthetic_audio.h"
#include "document/document.h"
#include "separation/separation.h"
#include "test_support.h"

// Workers as the fake launcher sees them.
struct FakeWorkers {
    int32_t running = 0;
    int32_t started = 0;
    bool startsFail = false;
};
inline FakeWorkers gFakeWorkers;
inline bool fakeWorkerStart(std::u16string* reasonOut) {
    if (gFakeWorkers.startsFail) {
        *reasonOut = u"No such file or directory";
        return false;
    }
    ++gFakeWorkers.started;
    return true;   // a started fake does not count as running unless a test says so
}
inline int32_t fakeWorkerCount() { return gFakeWorkers.running; }
inline const WorkerLauncher kFakeWorkerLauncher = {fakeWorkerStart, fakeWorkerCount};

// The clock the tests move by hand (milliseconds since start).
inline std::atomic<int64_t> gFakeClockMs{1000};
inline uint64_t gFakeFreeBytes = 100ull << 30;
inline bool fakeFreeDiskBytes(uint64_t* bytes) {
    *bytes = gFakeFreeBytes;
    return true;
}
inline void noJobFileSleep(int32_t) {}

class ProgramSideTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        resetTrackStore();
        initNoteGroups();   // the selection heads the group list, as at start-up
        resetLayerTypes();
        resetDocumentHooks();
        resetSettings();
        resetZelListState();
        resetZelListHooks();
        installZelListHooks();
        clearZelsFolder();
        clearOpenQueue();
        resetSeparationJobs();
        jobFile = dir.wideFile("ZellerFiles.dat");
        setJobFilePath(jobFile.c_str());
        setJobFileSleep(noJobFileSleep);
        resetWorkerProcesses();
        gFakeWorkers = FakeWorkers{};
        setWorkerLauncher(&kFakeWorkerLauncher);
        resetSeparationProgramState();
        installSeparationHooks();
        gFakeFreeBytes = 100ull << 30;
        gSeparationHooks.freeDiskBytes = fakeFreeDiskBytes;
        gFakeClockMs = 1000;
        setSteadyClockSource([] { return gFakeClockMs.load(); });
        savedCores = gProcessorCoreCount;
        savedLogical = gLogicalProcessorCount;
        savedMhz = gProcessorMhz;
        savedRam = gTotalRamMb;
        gProcessorCoreCount = 8;
        gLogicalProcessorCount = 16;
        gProcessorMhz = 2500;
        gTotalRamMb = 16384;
        gStatusValues.gpuNoticeValue = 0;
        // The tip of the first dialog is shown once per settings; tests ask other things.
        gSeparationOptions.shownHqMessage = true;
    }
    void TearDown() override {
        clearOpenQueue();
        resetSeparationProgramState();
        resetNoteGroups();
        setSteadyClockSource(nullptr);
        setWorkerLauncher(nullptr);
        resetWorkerProcesses();
        setJobFileSleep(nullptr);
        setJobFilePath(nullptr);
        resetSeparationJobs();
        resetZelListState();
        resetZelListHooks();
        clearZelsFolder();
        resetTrackStore();
        resetLayerTypes();
        resetSettings();
        gProcessorCoreCount = savedCores;
        gLogicalProcessorCount = savedLogical;
        gProcessorMhz = savedMhz;
        gTotalRamMb = savedRam;
    }

    static void clearZelsFolder() {
        for (bool (*builder)(char16_t*, const char16_t*) : {zelsFolderPath, zelWavesPath, zelListsPath}) {
            char16_t folder[kMaxPath];
            char16_t pattern[kMaxPath];
            if (builder(folder, nullptr)) {
                formatWide(pattern, kMaxPath, u"%s/*", folder);
                deleteFolderTree(pattern);
            }
        }
    }

    // A mono 16-bit wave of one tone (or silence at 0 Hz) in the test folder.
    std::u16string wave(const std::string& name, double seconds, double hz = 440.0) {
        std::vector<synthetic_audio::Tone> tones;
        if (hz > 0.0) {
            tones.push_back({0.0, seconds, hz, 0.5});
        }
        writeFileBytes(dir.file(name),
                       synthetic_audio::waveBytes({synthetic_audio::render(tones, seconds)}, synthetic_audio::kRate, 16));
        return dir.wideFile(name);
    }

    static void queue(const std::u16string& path, int32_t kind = -1, int16_t flags = 0) {
        ASSERT_TRUE(queueFileToOpen(path.c_str(), nullptr, -1, nullptr, kind, flags));
    }

    static std::vector<SeparationJob> jobsInFile() {
        std::vector<SeparationJob> jobs;
        if (readJobFile()) {
            jobs.assign(gSeparationJobs, gSeparationJobs + gSeparationJobCount);
        }
        return jobs;
    }

    // Writes the state of the file's job whose output is the row's document.
    static void setJobState(int32_t row, uint8_t state, uint32_t addFlags = 0) {
        RawFile held = kNoRawFile;
        ASSERT_TRUE(readJobFile(&held));
        for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
            if (compareNoCase(gSeparationJobs[j].outputPath, gZelList[row].path) == 0) {
                gSeparationJobs[j].state = state;
                gSeparationJobs[j].flags |= addFlags;
            }
        }
        ASSERT_TRUE(writeJobFile(held));
    }

    // One tick a second later than the last.
    static void tickAfterSecond() {
        gFakeClockMs += 1000;
        separationServiceTick();
    }

    std::vector<std::u16string> boxTexts() const {
        std::vector<std::u16string> texts;
        for (const HeadlessUiHost::Call& call : host->boxes()) {
            texts.push_back(call.text);
        }
        return texts;
    }

    HeadlessUiHost* host = nullptr;
    TempDir dir;
    std::u16string jobFile;
    int32_t savedCores = 1;
    int32_t savedLogical = 1;
    int32_t savedMhz = 2500;
    int32_t savedRam = 0;
};

// Zels made through the open queue with the dialog accepted as it stands.
class QueuedZelTest : public ProgramSideTest {
protected:
    void SetUp() override {
        ProgramSideTest::SetUp();
        gSeparationOptions.engineChoice = 0;
        gSeparationOptions.singleInstrumentChoice = kChoiceVoice;
    }

    // Queues the waves, accepts the dialog and starts; the rows of their Zels.
    std::vector<int32_t> zelsOf(const std::vector<std::u16string>& paths) {
        for (const std::u16string& path : paths) {
            queue(path);
        }
        host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
        EXPECT_TRUE(startZelling());
        std::vector<int32_t> rows;
        for (const std::u16string& path : paths) {
            rows.push_back(rowOfSource(path));
        }
        return rows;
    }

    static int32_t rowOfSource(const std::u16string& path) {
        for (int32_t row = 0; row < gZelCount; ++row) {
            if (path == gZelList[row].sourceFile) {
                return row;
            }
        }
        return -1;
    }

    // The job of a row's document, nullptr none (valid until the next read).
    static const SeparationJob* jobOf(int32_t row) {
        if (!readJobFile()) {
            return nullptr;
        }
        for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
            if (compareNoCase(gSeparationJobs[j].outputPath, gZelList[row].path) == 0) {
                return &gSeparationJobs[j];
            }
        }
        return nullptr;
    }

    // An empty document at the row's path, as a worker leaves one.
    static void writeDocumentOf(int32_t row) {
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        ASSERT_GE(slot, 0);
        gTracks[slot].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(slot, true, 0);
        ASSERT_TRUE(saveDocumentFile(gZelList[row].path, -1, true, false, false, slot, true));
        TLRemoveTrack(slot, false);
    }
};
