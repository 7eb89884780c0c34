// Tests of the worker-process rules: how many workers may run, which are
// started, the report of a worker that cannot start, and the /proc census.
#include "separation/separation.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "test_support.h"

extern char** environ;

namespace {

// gRunning is what the census reports and gStarted counts launches. They are separate because a
// case may begin with workers it did not start.
int32_t gRunning = 0;
int32_t gStarted = 0;
bool gStartsFail = false;

// A failure fills in the reason and leaves both counters alone. A success raises both, so a later
// fakeCount already includes the new worker.
bool fakeStart(std::u16string* reasonOut) {
    if (gStartsFail) {
        *reasonOut = u"No such file or directory";
        return false;
    }
    ++gStarted;
    ++gRunning;
    return true;
}
int32_t fakeCount() { return gRunning; }
// Passed to setWorkerLauncher by address, so it lives at namespace scope and outlasts each test.
const WorkerLauncher kFakeLauncher = {fakeStart, fakeCount};

// Each test begins with the fake launcher, which starts no process; the tests of real processes
// switch it off by setting a null launcher.
class WorkerProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests overwrite this global, so its value is saved here and put back in TearDown.
        savedProcessors = gLogicalProcessorCount;
        resetWorkerProcesses();
        setWorkerLauncher(&kFakeLauncher);
        gRunning = 0;
        gStarted = 0;
        gStartsFail = false;
        freshUiHost();
    }
    void TearDown() override {
        gLogicalProcessorCount = savedProcessors;
        setWorkerLauncher(nullptr);
        setWorkerExecutablePath("");
        resetWorkerProcesses();
    }

    int32_t savedProcessors = 1;
    TempDir dir;
};

TEST_F(WorkerProcessesTest, AllowedCountFollowsTheModeAndTheProcessors) {
    struct Case {
        const char* name;
        bool multiProcess;
        int32_t processors;
        int32_t wanted;
        int32_t expected;
    };
    // The results fit this rule: single mode allows one worker, multi-process mode half the
    // processors, rounded down but at least one, and neither more than wanted. So 8 processors
    // allow 4 of 5 wanted, 3 allow 1, and 16 allow 8 of 12.
    const Case cases[] = {
        {"single mode, 8 processors", false, 8, 5, 1},
        {"single mode, 1 processor", false, 1, 5, 1},
        {"multi-process, 8 processors", true, 8, 5, 4},
        {"multi-process, 8 processors, fewer jobs", true, 8, 3, 3},
        {"multi-process, 3 processors", true, 3, 5, 1},
        {"multi-process, 2 processors", true, 2, 5, 1},
        {"multi-process, 1 processor", true, 1, 5, 1},
        {"multi-process, 16 processors", true, 16, 12, 8},
        {"nothing wanted", true, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allowedWorkerCount(c.wanted, c.processors, c.multiProcess), c.expected);
    }
}

TEST_F(WorkerProcessesTest, StartLaunchesOnlyTheMissingWorkers) {
    struct Case {
        const char* name;
        bool multiProcess;
        int32_t processors;
        int32_t running;
        int32_t wanted;
        int32_t started;
        int32_t factor;
    };
    // The expected starts are the allowed count less those running: 8 processors allow 4, so with
    // 3 running one is started. The factor follows the mode alone, 2 for multi-process and 1 for
    // single, even when nothing is started.
    const Case cases[] = {
        {"single mode starts one", false, 8, 0, 5, 1, 1},
        {"single mode with one running starts none", false, 8, 1, 5, 0, 1},
        {"multi-process on 8 starts four", true, 8, 0, 5, 4, 2},
        {"multi-process on 8 with three running starts one", true, 8, 3, 5, 1, 2},
        {"multi-process on 2 starts one", true, 2, 0, 5, 1, 2},
        {"multi-process on 1 starts one", true, 1, 0, 5, 1, 2},
        {"zero wanted starts nothing", false, 8, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gMultiProcessMode = c.multiProcess ? 1 : 0;
        gLogicalProcessorCount = c.processors;
        gRunning = c.running;
        gStarted = 0;
        // Any value other than 0 would do. A call on the main thread must clear the pending count,
        // also when it has no worker to start.
        gPendingWorkerStart = 7;
        EXPECT_TRUE(startZellerProcesses(c.wanted));
        EXPECT_EQ(gStarted, c.started);
        EXPECT_EQ(gAnalysisProcessFactor.load(), c.factor);
        EXPECT_EQ(gPendingWorkerStart.load(), 0);
    }
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(WorkerProcessesTest, OffTheMainThreadTheStartIsLeftForTheTick) {
    gLogicalProcessorCount = 8;
    std::thread other([] { EXPECT_TRUE(startZellerProcesses(3)); });
    // The join comes before the checks because gStarted is a plain integer; only after it may this
    // thread read what the other could have written.
    other.join();
    EXPECT_EQ(gStarted, 0);
    // The wanted count is kept as it was passed, and the call still returned true although nothing
    // was started.
    EXPECT_EQ(gPendingWorkerStart.load(), 3);
}

TEST_F(WorkerProcessesTest, AWorkerThatCannotStartIsReportedOnce) {
    gLogicalProcessorCount = 8;
    gStartsFail = true;
    // Each poll fails to start a worker and still returns true, but the three together may show
    // only one box.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_TRUE(startZellerProcesses(1));
    }
    auto boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(utf8ToUtf16(workerExecutablePath())), std::u16string::npos);
    EXPECT_NE(boxes[0].text.find(u"No such file or directory"), std::u16string::npos);
    EXPECT_TRUE(workerStartFailed());

    // A successful start clears the failed state, so the next failure counts as new and gets its
    // own box.
    gStartsFail = false;
    EXPECT_TRUE(startZellerProcesses(1));
    EXPECT_FALSE(workerStartFailed());
    // The worker just started would otherwise count as running. With one wanted and one running
    // nothing is missing, no start would be tried, and the failure could not occur.
    gRunning = 0;
    gStartsFail = true;
    EXPECT_TRUE(startZellerProcesses(1));
    EXPECT_EQ(headlessUiHost().boxes().size(), 2u);   // a new failure after a success
}

TEST_F(WorkerProcessesTest, RealLauncherReportsAMissingExecutableAndStartsAPresentOne) {
    setWorkerLauncher(nullptr);
    gLogicalProcessorCount = 8;
    // Only the path is chosen here; no file exists there until the copy below, so the first start
    // fails.
    const std::string worker = dir.file("zeller");
    setWorkerExecutablePath(worker);

    EXPECT_TRUE(startZellerProcesses(1));
    auto boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(utf8ToUtf16(worker)), std::u16string::npos);
    EXPECT_TRUE(workerStartFailed());

    // A worker that ends at once: the start itself succeeds.
    std::filesystem::copy_file("/bin/true", worker);
    EXPECT_TRUE(startZellerProcesses(1));
    EXPECT_FALSE(workerStartFailed());
    // Still the box of the first failure: a success adds none.
    EXPECT_EQ(headlessUiHost().boxes().size(), 1u);
}

TEST_F(WorkerProcessesTest, CensusCountsProcessesByTheirExecutablePath) {
    setWorkerLauncher(nullptr);
    const std::string worker = dir.file("zeller");
    // A copy of sleep under the worker's path gives a process that does nothing but stay alive for
    // the census.
    std::filesystem::copy_file("/bin/sleep", worker);
    setWorkerExecutablePath(worker);

    std::vector<pid_t> children;
    const auto spawn = [&children](const std::string& program) {
        // Every child gets the same argv[0], so only the executable path and the environment tell
        // them apart.
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(child);
    };
    spawn(worker);
    spawn(worker);
    spawn("/bin/sleep");   // another executable: not a worker
    {
        // A worker of another home (another instance's job file): not ours.
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        char home[] = "VANTREL_HOME=/nonexistent/other-home";
        char* const otherEnvironment[] = {home, nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, worker.c_str(), nullptr, nullptr, argv, otherEnvironment), 0);
        children.push_back(child);
    }

    // By path alone three processes match: the two spawned first and the one with the other home.
    // countZellerProcesses leaves out the last and gives 2.
    EXPECT_EQ(countProcessesOfExecutable(worker), 3);
    EXPECT_EQ(countZellerProcesses(), 2);
    // A worker whose file was replaced while it runs still counts.
    std::filesystem::remove(worker);
    // Linux adds " (deleted)" to the /proc link of a running program whose file is gone, so a
    // plain comparison of paths would miss these workers.
    EXPECT_EQ(countZellerProcesses(), 2);

    // A killed child stays in /proc as a zombie until it is waited for, so each one is reaped
    // before the final count.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(countZellerProcesses(), 0);
}

}  // namespace
