// Separation worker processes: how many may run, starting the missing ones
// with posix_spawn and counting the running ones from /proc. Owns
// gMultiProcessMode, gPendingWorkerStart and gAnalysisProcessFactor.
#include "separation/separation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

uint8_t gMultiProcessMode = 0;
std::atomic<int32_t> gPendingWorkerStart{0};
std::atomic<int32_t> gAnalysisProcessFactor{1};

namespace {

// Multi-process mode halves the workers per processor (each one runs its own
// analysis threads, doubled by gAnalysisProcessFactor).
constexpr int32_t kMultiProcessDivisor = 2;
// The kernel marks the executable link of a process whose file was replaced.
constexpr const char* kDeletedSuffix = " (deleted)";

std::string gWorkerExecutableOverride;
const WorkerLauncher* gLauncher = nullptr;
// A failed start was reported and no start has succeeded since.
bool gStartFailureReported = false;

bool spawnWorker(std::u16string* reasonOut) {
    const std::string path = workerExecutablePath();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawnattr_t attributes;
    int result = posix_spawnattr_init(&attributes);
    if (result == 0) {
        // A session of its own: the worker outlives the program and its terminal.
        result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t child = 0;
        if (result == 0) {
            result = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
        }
        posix_spawnattr_destroy(&attributes);
        if (result == 0) {
            // Reap it when it ends so that no zombie is left behind.
            std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
            return true;
        }
    }
    if (reasonOut != nullptr) {
        *reasonOut = utf8ToUtf16(std::strerror(result));
    }
    return false;
}

// Only the workers of this program's data home share its job file: other
// homes' and other users' workers do not count.
int32_t countWorkers() { return countProcessesOfExecutable(workerExecutablePath(), platformDataHome()); }

const WorkerLauncher kSystemLauncher = {spawnWorker, countWorkers};

const WorkerLauncher& launcher() { return gLauncher != nullptr ? *gLauncher : kSystemLauncher; }

void reportStartFailure(const std::u16string& reason) {
    if (gStartFailureReported) {
        return;
    }
    gStartFailureReported = true;
    const std::u16string text = u"The separation worker \"" + utf8ToUtf16(workerExecutablePath()) +
                                u"\" could not be started (" + reason + u").";
    showMessageBox(0, text.c_str());
}

bool isDigits(const char* text) {
    if (*text == 0) {
        return false;
    }
    for (; *text != 0; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t allowedWorkerCount(int32_t wanted, int32_t logicalProcessors, bool multiProcess) {
    const int32_t allowed =
        multiProcess
            ? std::max(std::min(logicalProcessors / kMultiProcessDivisor, logicalProcessors - 1), 1)
            : 1;
    return std::clamp(wanted, 0, allowed);
}

bool startZellerProcesses(int32_t wanted) {
    if (!isMainThread()) {
        gPendingWorkerStart = wanted;
        return true;
    }
    gPendingWorkerStart = 0;
    const bool multiProcess = gMultiProcessMode != 0;
    gAnalysisProcessFactor = multiProcess ? kMultiProcessDivisor : 1;
    const int32_t allowed = allowedWorkerCount(wanted, gLogicalProcessorCount, multiProcess);
    if (allowed <= 0) {
        return true;
    }
    const WorkerLauncher& active = launcher();
    for (int32_t running = active.count(); running < allowed; ++running) {
        std::u16string reason;
        if (!active.start(&reason)) {
            reportStartFailure(reason);
            break;
        }
        gStartFailureReported = false;
    }
    return true;
}

int32_t countZellerProcesses() { return launcher().count(); }

int32_t countProcessesOfExecutable(const std::string& path, const std::string& dataHome) {
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) {
        return 0;
    }
    const std::string deleted = path + kDeletedSuffix;
    std::vector<char> target(path.size() + deleted.size() + 2);
    int32_t count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isDigits(entry->d_name)) {
            continue;
        }
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // Processes of other users, zombies and kernel threads cannot be read: not ours.
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            continue;
        }
        const std::string_view name(target.data(), static_cast<size_t>(length));
        if ((name == path || name == deleted) &&
            (dataHome.empty() || dataHomeOfProcess(std::atoi(entry->d_name)) == dataHome)) {
            ++count;
        }
    }
    ::closedir(folder);
    return count;
}

bool workerStartFailed() { return gStartFailureReported; }

std::string workerExecutablePath() {
    return gWorkerExecutableOverride.empty() ? platformProgramFolder() + "zeller"
                                             : gWorkerExecutableOverride;
}

void setWorkerExecutablePath(const std::string& path) { gWorkerExecutableOverride = path; }

void setWorkerLauncher(const WorkerLauncher* launcher) { gLauncher = launcher; }

void resetWorkerProcesses() {
    gMultiProcessMode = 0;
    gPendingWorkerStart = 0;
    gAnalysisProcessFactor = 1;
    gStartFailureReported = false;
}
