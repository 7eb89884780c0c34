// Shared by the shell's tests.
#include "app_test_support.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "document/note_groups.h"

extern char** environ;

// The list is a function-local static, so it exists from the first call on, whichever source file
// makes it. SetUp empties it, so names recorded by one test do not reach the next.
std::vector<std::string>& shellEvents() {
    static std::vector<std::string> events;
    return events;
}

void recordShellEvent(const std::string& name) { shellEvents().push_back(name); }

// The environment names this test's own folders before the platform folders are reset and
// initFolders runs; the other way round, the set-up would still work with the previous home. The
// runtime folder gets mode 0700 because the XDG rules give its owner sole access.
void ShellTest::SetUp() {
    shellEvents().clear();
    freshUiHost();
    resetAppHooks();
    resetShellState();
    clearOpenQueue();
    gOpeningSeveralFiles = false;
    setSteadyClockSource(nullptr);
    ::chmod(mRuntime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", mRuntime.path().c_str(), 1);
    ::setenv("VANTREL_HOME", mHome.path().c_str(), 1);
    resetPlatformFolders();
    resetRegistry();
    resetSettings();
    initFolders();
    createDataFolders(false);
    resetZelListState();
    resetDocumentHooks();
    resetZelListHooks();
    // The selection and time range start-up makes before any Zel: stored
    // selections are linked after them.
    initNoteGroups();
}

// Undoes the test's state and then rebuilds folders, registry and settings on the common test
// home, so that tests without this fixture do not go on using this test's temporary home.
void ShellTest::TearDown() {
    releaseInstance();
    clearOpenQueue();
    resetAppHooks();
    resetShellState();
    resetZelListState();
    resetNoteGroups();
    resetDocumentHooks();
    resetZelListHooks();
    setSteadyClockSource(nullptr);
    freshUiHost();
    // A start-up and shutdown closed them; the other tests expect them.
    createProgramMutexes();
    ::setenv("VANTREL_HOME", testHome().c_str(), 1);
    resetPlatformFolders();
    resetRegistry();
    resetSettings();
    initFolders();
}

std::string ShellTest::sharedFile(const std::string& name) const {
    return home() + "/share/Vantrelix/Vantrelix Shared/" + name;
}

// A constructor cannot use gtest's ASSERT macros, which return from the function, so a failure is
// recorded and the test body still runs. The event types are registered only once the video has
// started.
SdlSession::SdlSession() {
    std::string problem;
    if (!startSdlVideo(&problem) || !registerAppEvents()) {
        ADD_FAILURE() << "SDL could not start: " << problem;
    }
}

// The window goes before the video subsystem it belongs to.
SdlSession::~SdlSession() {
    destroyMainWindow();
    discardPendingEvents();
    stopSdlVideo();
}

int32_t addFourBarDocument(double seconds) {
    const int32_t t = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    if (t < 0) {
        return -1;
    }
    // 16-bit mono PCM: 44100 samples of 2 bytes make 88200 bytes a second.
    gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    if (seconds > 0.0) {
        // framePeriod is read after setupTrackTimeBase has run. The cast drops a part frame, so
        // the document can be up to one frame shorter than asked.
        gTracks[t].frameCount = static_cast<uint32_t>(seconds / gTracks[t].framePeriod);
    }
    const float ends[] = {2, 4, 6, 8};
    for (int32_t i = 0; i < 4; ++i) {
        gTracks[t].barEnds[i] = ends[i];
    }
    gTracks[t].barCount = 4;
    gTracks[t].timeSigNumerator = 4;
    gTracks[t].timeSigDenominator = 4;
    return t;
}

std::string writeFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/" + name;
    writeFileBytes(path, bytes);
    return path;
}

// The argument and environment strings live in the two stores, while argv and envp hold pointers
// into them. Each store is therefore complete before its pointers are taken, since growing it
// could move the strings. The child inherits nothing from the test's environment beyond the
// entries passed in.
int startZelt(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::string& stderrPath) {
    const std::string program = platformProgramFolder() + "zelt";
    std::vector<std::string> argumentStore = {program};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStore) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentStore = environment;
    std::vector<char*> envp;
    for (std::string& entry : environmentStore) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno; 0 means the child was started.
    return result == 0 ? pid : -1;
}

// Polls every 10 ms; WNOHANG makes waitpid return 0 while the child still runs. Exit codes lie in
// 0 to 255, so -1 cannot be mistaken for one. A timeout of 0 still checks once.
int waitForExit(int pid, int timeoutMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // After the kill, the blocking waitpid collects the child so that it does not stay behind
        // as a zombie.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> childEnvironment(const std::string& home, const std::string& runtime) {
    std::vector<std::string> environment = {"VANTREL_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                                            "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    // Under a sanitizer the child checks with the test's options and draws as it does.
    for (const char* name : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                             "TSAN_OPTIONS", "SDL_RENDER_DRIVER"}) {
        // A variable the test itself does not have is left out, not passed on as empty.
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}
