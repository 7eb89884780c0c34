// Shared by the shell's tests: a fresh home and runtime folder per test, the
// hooks and the shell's state reset, a recorder of hook calls, an SDL session
// on the offscreen driver and the zelt program as a child process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "test_support.h"

// The calls recorded by RECORD_HOOK, in order.
std::vector<std::string>& shellEvents();
void recordShellEvent(const std::string& name);
// Installs a recorder into a hook of any signature: it records the name and
// answers the value given (nothing for void hooks).
#define RECORD_HOOK(hook, name) hook = [](auto...) { recordShellEvent(name); }
#define RECORD_HOOK_ANSWER(hook, name, answer) \
    hook = [](auto...) {                       \
        recordShellEvent(name);                \
        return answer;                         \
    }

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fresh home (VANTREL_HOME) and its shared data folder's files.
    const std::string& home() const { return mHome.path(); }
    std::string sharedFile(const std::string& name) const;
    const std::string& runtimeFolder() const { return mRuntime.path(); }

private:
    TempDir mHome;
    TempDir mRuntime;
};

// SDL's video on the offscreen driver with the program's event types, for
// tests that run the loop or the windows without the whole start-up.
class SdlSession {
public:
    SdlSession();
    ~SdlSession();
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
};

// A new current document of 4/4 bars ending at 2, 4, 6 and 8 s holding
// frames for the given seconds (0: as made); its slot, or -1.
int32_t addFourBarDocument(double seconds);

// A file of the given bytes in a folder; returns its path.
std::string writeFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes = {1});

// The zelt program beside the test program, started with arguments and extra
// environment (NAME=value); its process id, or -1.
int startZelt(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::string& stderrPath = "/dev/null");
// Waits for a child's exit; its exit code, or -1 after timeoutMs (the child is
// then killed) or when it ended by a signal.
int waitForExit(int pid, int timeoutMilliseconds);
// The environment a child zelt of this test needs: its home, runtime folder
// and the offscreen driver; a sanitizer's options and the renderer named go along.
std::vector<std::string> childEnvironment(const std::string& home, const std::string& runtime);
