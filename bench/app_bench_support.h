// Shared by the shell's benchmarks: a private X server (Xvfb) for the run, a
// private runtime folder for the single-instance socket, and zelt started as
// a process of its own and closed again. Header-only.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace app_bench {

// Xvfb on a display it picks itself; DISPLAY points at it until destruction.
class XServer {
public:
    XServer() {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            std::abort();
        }
        const std::string fd = std::to_string(pipe[1]);
        // -br: a black root window, so that a drawn window stands out.
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-br"), const_cast<char*>("-displayfd"),
                        const_cast<char*>(fd.c_str()),
                        const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1600x1000x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        if (posix_spawnp(&mPid, "Xvfb", &actions, nullptr, argv, environ) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        ::close(pipe[0]);
        if (number.empty()) {
            std::abort();
        }
        const char* oldDisplay = std::getenv("DISPLAY");
        mOldDisplay = oldDisplay != nullptr ? oldDisplay : "";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("SDL_VIDEODRIVER");
    }
    // DISPLAY goes back to what it was, so the next case finds no dead server.
    ~XServer() {
        ::kill(mPid, SIGTERM);
        ::waitpid(mPid, nullptr, 0);
        if (mOldDisplay.empty()) {
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("DISPLAY", mOldDisplay.c_str(), 1);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

private:
    pid_t mPid = -1;
    std::string mOldDisplay;
};

// XDG_RUNTIME_DIR in a private folder (0700), removed at destruction.
class RuntimeFolder {
public:
    RuntimeFolder() {
        mPath = std::filesystem::temp_directory_path().string() + "/zelt-run-XXXXXX";
        if (::mkdtemp(mPath.data()) == nullptr) {
            std::abort();
        }
        ::chmod(mPath.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", mPath.c_str(), 1);
    }
    ~RuntimeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::string mPath;
};

// What /proc tells of a running process so far; zeros when it is gone.
struct ProcessUsage {
    double milliseconds = 0.0;  // user and system time
    unsigned long minorFaults = 0;
};

inline ProcessUsage processUsage(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) {
        return {};
    }
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* fields = std::strrchr(text, ')');
    if (length == 0 || fields == nullptr) {
        return {};
    }
    // After the command: state is field 3; minflt is field 10, utime and
    // stime are fields 14 and 15.
    unsigned long faults = 0;
    unsigned long user = 0;
    unsigned long system = 0;
    if (std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %*u %*u %lu %lu", &faults, &user, &system) != 3) {
        return {};
    }
    return {1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)), faults};
}

// User and system time a process has used so far, in milliseconds; 0 when gone.
inline double processMilliseconds(pid_t pid) { return processUsage(pid).milliseconds; }

// zelt beside the benchmark, started with the benchmark's environment and,
// when given, one file to open.
inline pid_t startZelt(const std::string& file = std::string()) {
    const std::string program = platformProgramFolder() + "zelt";
    char* argv[] = {const_cast<char*>(program.c_str()), file.empty() ? nullptr : const_cast<char*>(file.c_str()),
                    nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// Waits until the running zelt answers on its socket.
inline bool waitUntilServing() {
    const InstanceMessage probe{InstanceMessage::Activate, {"Application"}};
    for (int i = 0; i < 400; ++i) {
        if (sendToFirstInstance(probe, nullptr) == kInstanceAck) {
            return true;
        }
        ::usleep(25000);
    }
    return false;
}

// Closes it through the normal close and waits for it.
inline void closeZelt(pid_t pid) {
    (void)sendToFirstInstance({InstanceMessage::Activate, {"ImmediateExit"}}, nullptr);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace app_bench
