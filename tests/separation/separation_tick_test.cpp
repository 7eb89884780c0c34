// The separation tick: polling once a second, job states copied into the
// Zels, finished documents loaded and made current, workers restarted, and
// Zels that end without a document; then cancelling and start-up recovery.
#include <filesystem>
#include <string>
#include <vector>

#include "program_side_fixture.h"

namespace {

using SeparationTick = QueuedZelTest;

bool contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

TEST_F(SeparationTick, TheFirstTickOnlyNotesTheTimeAndTheNextPollComesASecondLater) {
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    // The job is already at 40 before the first tick, so a row that still shows Queued proves that
    // no poll has taken place.
    setJobState(row, 40);
    separationServiceTick();
    EXPECT_EQ(gZelList[row].state, kZelStateQueued);
    gFakeClockMs += 990;
    separationServiceTick();
    EXPECT_EQ(gZelList[row].state, kZelStateQueued);
    // Together with the 990 this makes exactly 1000 ms since the first tick, and a full second is
    // enough for a poll.
    gFakeClockMs += 10;
    separationServiceTick();
    EXPECT_EQ(gZelList[row].state, 40);
}

TEST_F(SeparationTick, AFinishedJobLoadsTheDocumentAndTheNextTickMakesItCurrent) {
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    // The first tick only notes the time. Without it, the tickAfterSecond in the loop would be
    // that first tick and would poll nothing.
    separationServiceTick();
    const uint8_t states[] = {40, kJobStateDone};
    for (uint8_t state : states) {
        if (state == kJobStateDone) {
            // The document has to be on disk before the job says done, because the poll that sees
            // the state loads it straight away.
            writeDocumentOf(row);
        }
        setJobState(row, state);
        tickAfterSecond();
        EXPECT_EQ(gZelList[row].state, state);
    }
    EXPECT_TRUE(jobsInFile().empty());   // the finished job left the file
    EXPECT_GE(gZelList[row].slot, 0);
    const std::u16string unedited = std::u16string(gZelList[row].path) + u".unedited";
    EXPECT_EQ(std::u16string(gZelList[row].uneditedCopyPath), unedited);
    // Loading also puts a copy beside the document, which is what a later revert goes back to.
    EXPECT_TRUE(fileExists(unedited.c_str()));
    EXPECT_EQ(gCurrentZelRow.load(), row);   // the same tick's activation step
    std::vector<std::u16string> rows;
    ZelPanelRowTable table{};
    uint64_t scrollKey = 0;
    ASSERT_TRUE(buildZelPanelRows(&table, &scrollKey));
    EXPECT_EQ(table.rows[0].state, kZelStateDone);
    // The table belongs to the caller once it is built and has to be handed back.
    freeZelPanelRows(&table);
}

TEST_F(SeparationTick, ARowShowsItsStateAndTheTimeLeftMeanwhile) {
    // Queued, the whole estimate is left; at 40 %, 60 % of it.
    const struct {
        int32_t jobState;   // -1: no poll yet
        uint8_t rowState;
        const char16_t* left;
    } cases[] = {{-1, kZelStateQueued, u"4 mins left"}, {40, 40, u"2 mins left"}};
    // The estimate is set to 200 seconds: the whole is 3.33 minutes and shows as 4, and 60 % of it
    // is 120 seconds and shows as exactly 2.
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    gZelList[row].separationEstimate = 200.0f;
    separationServiceTick();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobState);
        if (c.jobState >= 0) {
            setJobState(row, static_cast<uint8_t>(c.jobState));
            tickAfterSecond();
        }
        ZelPanelRowTable table{};
        uint64_t scrollKey = 0;
        ASSERT_TRUE(buildZelPanelRows(&table, &scrollKey));
        ASSERT_EQ(table.count, 1);
        EXPECT_EQ(table.rows[0].state, c.rowState);
        // The time left is the text of the row's last control.
        EXPECT_EQ(std::u16string(table.rows[0].controls[table.rows[0].controlCount - 1].text), c.left);
        freeZelPanelRows(&table);
    }
}

TEST_F(SeparationTick, AZelInProgressWithoutAWorkerStartsExactlyOne) {
    const std::vector<int32_t> rows = zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0)});
    // Both jobs claim to be under way while the fake reports no running worker, as after a worker
    // has died.
    for (int32_t row : rows) {
        setJobState(row, 40);
    }
    // Starting the Zels may have started workers already, so the count begins again here.
    gFakeWorkers.started = 0;
    gFakeWorkers.running = 0;
    separationServiceTick();
    tickAfterSecond();
    EXPECT_EQ(gFakeWorkers.started, 1);
    // A start does not raise the running count in the fake, so the test does it by hand. With a
    // worker running, the next poll must start no other.
    gFakeWorkers.running = 1;
    tickAfterSecond();
    EXPECT_EQ(gFakeWorkers.started, 1);
}

TEST_F(SeparationTick, WorkersThatCannotStartEndTheWaitingZels) {
    // Set before the Zels are made, so no start succeeds at any point of the test.
    gFakeWorkers.startsFail = true;
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    ASSERT_GE(row, 0);
    // Drops what was shown while the Zels were being started, leaving only the boxes of the ticks.
    host->clear();
    separationServiceTick();
    tickAfterSecond();
    EXPECT_EQ(gZelCount, 0);
    EXPECT_TRUE(jobsInFile().empty());
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(contains(texts.back(), u"\"song.wav\": the separation worker could not be started"));
}

TEST_F(SeparationTick, AJobThatEndedWithoutADocumentTakesItsZelAway) {
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    // Copied now, because the row is gone after the tick and its path with it.
    const std::u16string document = gZelList[row].path;
    writeFileBytes(utf16ToUtf8(document), {1, 2, 3});   // a half-written document
    separationServiceTick();
    setJobState(row, kJobStateEnded);
    tickAfterSecond();
    EXPECT_EQ(gZelCount, 0);
    EXPECT_FALSE(fileExists(document.c_str()));
    EXPECT_TRUE(jobsInFile().empty());
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], u"\"song.wav\": the recording could not be separated"));
}

// A job its workers died on three times comes back ended by the next worker:
// one message names the recording, the Zel leaves, the wave stays.
TEST_F(SeparationTick, AJobThatKilledItsWorkersIsReportedOnceAndItsWaveKept) {
    const int32_t row = zelsOf({wave("poison.wav", 1.0)})[0];
    separationServiceTick();
    ASSERT_TRUE(readJobFile());
    ASSERT_EQ(gSeparationJobCount, 1u);
    // Copied before the tick, as the job leaves the file and the shared job array is filled anew
    // by the next read.
    const std::u16string input = gSeparationJobs[0].inputPath;
    ASSERT_TRUE(fileExists(input.c_str()));
    // The shift binds tighter than the |, so this sets the died flag and an attempt count of 3.
    // The flag is what leads to a message of its own instead of the general "could not be
    // separated".
    setJobState(row, kJobStateEnded, kJobFlagWorkerDied | 3u << kJobAttemptShift);
    tickAfterSecond();
    // The second poll shows that the message is not repeated once the Zel is gone.
    tickAfterSecond();
    EXPECT_EQ(gZelCount, 0);
    EXPECT_TRUE(jobsInFile().empty());
    EXPECT_TRUE(fileExists(input.c_str()));
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], u"\"poison.wav\": its separation stopped the separation worker three times"));
}

TEST_F(SeparationTick, AZelWhoseJobVanishedLeavesAndTheUserIsToldWhy) {
    const std::vector<int32_t> rows = zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0)});
    separationServiceTick();
    // A damaged file with no good copy kept: the read empties it.
    writeFileBytes(utf16ToUtf8(jobFile), {0, 0, 0, 0, 7, 0});
    // With the backup still there, the read could restore the jobs from it and the Zels would
    // stay.
    std::filesystem::remove(utf16ToUtf8(jobFile) + ".bak");
    (void)takeJobFileRepair();
    // Both jobs vanish in the same poll, so the two recordings share a single message instead of
    // showing one box each.
    tickAfterSecond();
    EXPECT_EQ(gZelCount, 0);
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], u"\"a.wav\": its separation job was lost when the damaged job file had to be emptied"));
    EXPECT_TRUE(contains(texts[0], u"\"b.wav\""));
    (void)rows;
}

TEST_F(SeparationTick, AnEstimateOfNothingShowsNinetyNine) {
    ++gZelCount;
    ASSERT_TRUE(resizeZelList());
    initZelEntry(0);
    gZelList[0].state = 10;
    // Set up so that there is no estimate to measure progress against. The state goes to 99, which
    // stays below the 100 of a finished separation.
    gZelList[0].options = static_cast<int32_t>(kOptionStemsOnly);
    updateZelProgress(0);
    EXPECT_EQ(gZelList[0].state, 99);
}

int32_t gSleeps = 0;
// Takes the place of the fixture's silent sleep, so that waiting for the file would be counted.
void countingSleep(int32_t) { ++gSleeps; }

TEST_F(SeparationTick, AHeldJobFileWaitsForTheNextPollWithoutSleeping) {
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    separationServiceTick();
    setJobState(row, 40);
    // Put in only after setJobState has done its own reading and writing, so that the count covers
    // the poll alone.
    setJobFileSleep(countingSleep);
    gSleeps = 0;
    const RawFile holder = rawOpenFile(jobFile.c_str(), false);
    ASSERT_NE(holder, kNoRawFile);
    gFakeClockMs += 1000;
    // Polling runs inside the tick, so it must not wait for a held file: it gives up at once,
    // leaves the rows unchanged and reports false.
    EXPECT_FALSE(pollZelling());
    EXPECT_EQ(gSleeps, 0);
    EXPECT_EQ(gZelList[row].state, kZelStateQueued);
    // Released before the next poll, which then picks up the state of 40 that the first one
    // missed.
    rawCloseFile(holder);
    gFakeClockMs += 1000;
    EXPECT_TRUE(pollZelling());
    EXPECT_EQ(gZelList[row].state, 40);
}

TEST_F(SeparationTick, SeveralInstrumentsWithoutTheInterpreterLeaveWithAMessage) {
    // Chosen before zelsOf, which accepts the dialog with the options as they stand.
    gSeparationOptions.engineChoice = 1;
    const int32_t row = zelsOf({wave("mix.wav", 1.0)})[0];
    ASSERT_GE(row, 0);
    host->clear();
    separationServiceTick();
    tickAfterSecond();   // the poll schedules the pre-separation ...
    tickAfterSecond();   // ... which starts once its time has passed
    EXPECT_EQ(gZelCount, 0);
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], u"\"mix.wav\": the stem separator is not available"));
}

// ---------------------------------------------------------------------------
// Cancelling and recovery
// ---------------------------------------------------------------------------

using SeparationCancel = QueuedZelTest;

TEST_F(SeparationCancel, CancellingAllWithOnlyFinishedZelsAsksNothingAndEmptiesTheFile) {
    const int32_t row = zelsOf({wave("song.wav", 1.0)})[0];
    // Only the Zel is marked done; its job is still in the file. The row's state decides whether
    // to ask, and the file is emptied in either case while the finished Zel stays.
    gZelList[row].state = kZelStateDone;
    host->clear();
    EXPECT_TRUE(cancelAllZelling());
    EXPECT_TRUE(host->boxes().empty());
    EXPECT_EQ(gZelCount, 1);
    EXPECT_TRUE(jobsInFile().empty());
}

TEST_F(SeparationCancel, DecliningKeepsEverything) {
    zelsOf({wave("song.wav", 1.0)});
    host->clear();
    // A No must leave both the Zel and its job, so that the same call answered Yes still has
    // something to cancel.
    host->queueAnswer(kAnswerNo);
    EXPECT_FALSE(cancelAllZelling());
    EXPECT_EQ(gZelCount, 1);
    EXPECT_EQ(jobsInFile().size(), 1u);
    host->queueAnswer(kAnswerYes);
    EXPECT_TRUE(cancelAllZelling());
    EXPECT_EQ(gZelCount, 0);
    EXPECT_TRUE(jobsInFile().empty());
}

TEST_F(SeparationCancel, OneZelsCancelTakesOnlyItsJob) {
    const std::vector<int32_t> rows = zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0)});
    // A Zel that has already ended has no job to cancel, so the call returns false. The state is
    // then put back for the real cancel.
    gZelList[rows[0]].state = kZelStateEnded;
    EXPECT_FALSE(cancelZelJobs(rows[0]));
    gZelList[rows[0]].state = kZelStateQueued;
    // Taken before the cancel, because removing a row can move the others and rows[1] may no
    // longer point at this Zel.
    const std::u16string kept = gZelList[rows[1]].path;
    cancelZelling(rows[0], false);   // removeZel cancels through the installed hook
    EXPECT_EQ(gZelCount, 1);
    const std::vector<SeparationJob> jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(std::u16string(jobs[0].outputPath), kept);
}

TEST_F(SeparationCancel, FinishingAllAsksTheWorkersToFinishNow) {
    zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0)});
    host->queueAnswer(kAnswerYes);
    EXPECT_TRUE(finishAllZelling());
    // The jobs stay in the file and are only flagged, since the request reaches the workers
    // through the job file.
    for (const SeparationJob& job : jobsInFile()) {
        EXPECT_NE(job.flags & kJobFlagFinishNow, 0u);
    }
}

TEST_F(SeparationCancel, StartUpDropsUnfinishedZelsEmptiesTheFileAndStartsNoWorker) {
    const std::vector<int32_t> rows = zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0), wave("c.wav", 1.0)});
    // One Zel is under way and the other two still wait; start-up must drop both sorts.
    setJobState(rows[1], 40);
    gFakeWorkers.started = 0;
    EXPECT_TRUE(dropUnfinishedZels());
    // Comes after the drop on purpose: the jobs have left the file by then, so there is nothing to
    // start a worker for.
    restartUnfinishedJobs();
    EXPECT_EQ(gZelCount, 0);
    EXPECT_TRUE(jobsInFile().empty());
    EXPECT_EQ(gFakeWorkers.started, 0);
}

TEST_F(SeparationCancel, JobsLeftInTheFileAreRestartedWithTheirMode) {
    zelsOf({wave("a.wav", 1.0), wave("b.wav", 1.0)});
    RawFile held = kNoRawFile;
    // The handle keeps the file held from the read to the write, so nothing can change it in
    // between. writeJobFile takes the same handle.
    ASSERT_TRUE(readJobFile(&held));
    // One flagged job is enough to bring back multi-process mode, and each of the two jobs then
    // gets a worker.
    gSeparationJobs[0].flags |= kJobFlagMultiProcess;
    ASSERT_TRUE(writeJobFile(held));
    gFakeWorkers.started = 0;
    restartUnfinishedJobs();
    EXPECT_EQ(gMultiProcessMode, 1);
    EXPECT_EQ(gFakeWorkers.started, 2);
}

}  // namespace
