// zelt: the program entry. It runs the start-up steps that exist so far in
// their fixed order (system facts, folders, crash marker, settings, free disk
// space, program mutexes), reports what it did, and shuts down cleanly: the
// crash marker is deleted and the settings are written back.
#include <cstdio>
#include <string>

#include "document/document.h"
#include "utils/utils.h"

namespace {

// Free-space limits of the shared data folder's drive at start-up.
constexpr uint64_t kExitBelowFreeBytes = 1048576;   // 1 MiB: cannot work
constexpr uint64_t kWarnBelowFreeBytes = 4194304;   // 4 MiB: warn, go on

std::string narrow(const char16_t* text) { return utf16ToUtf8(text != nullptr ? text : u""); }

void report(const char* what, const std::string& detail) {
    std::printf("  %-22s %s\n", what, detail.c_str());
}

}  // namespace

int main() {
    // Boxes go to the terminal until the program has a window.
    headlessUiHost().echoToStderr = true;
    headlessUiHost().defaultAnswer = kAnswerNo;

    (void)isMainThread();
    countProcessors();
    totalRamMegabytes();
    hasAvx();

    initFolders();
    createDataFolders(false);
    checkCrashMarker();
    installDocumentSettingHooks();
    readAllSettings();

    char16_t shared[kMaxPath];
    (void)sharedDataPath(shared, nullptr);
    uint64_t freeBytes = 0;
    const bool measured = freeDiskBytes(nullptr, &freeBytes);
    if (measured && freeBytes < kExitBelowFreeBytes) {
        showMessageBoxRes(0, 10015);
        return 0;
    }
    if (measured && freeBytes < kWarnBelowFreeBytes) {
        showMessageBoxRes(0, 10017);
    }

    createProgramMutexes();
    buildLoudnessTables();

    char16_t documents[kMaxPath];
    (void)documentsPath(documents, nullptr);
    std::printf("zelt: start-up steps done (no window yet)\n");
    report("processors:", std::to_string(gProcessorCoreCount) + " cores, " +
                              std::to_string(gLogicalProcessorCount) + " logical, " +
                              (gHasAvx ? "AVX" : "no AVX"));
    report("memory:", std::to_string(gTotalRamMb) + " MiB");
    report("program folder:", narrow(gProgramFolder));
    report("shared data folder:", narrow(shared));
    report("documents folder:", narrow(documents));
    report("last run:", gPreviousRunCrashed ? "did not end cleanly (crash marker found)"
                                            : "ended cleanly");
    report("free disk space:", measured ? std::to_string(freeBytes / 1048576) + " MiB"
                                        : "could not be measured");
    report("settings:", "read from " + registryFilePath(RegistryHive::CurrentUser));
    report("program mutexes:", std::to_string(kProgramMutexCount) + " created");

    // Shutdown: the run ended cleanly, so the marker goes; settings are written back.
    (void)deleteCrashMarker();
    const bool saved = writeAllSettings();
    report("settings written:", saved ? "yes" : "no (see the message above)");
    closeProgramMutexes();
    return saved ? 0 : 1;
}
