// zelt: the program entry. It runs the start-up steps that exist so far in
// their fixed order (system facts, folders, crash marker, settings, free disk
// space, program mutexes, status file and list of Zels), reports what it did,
// and shuts down cleanly: the status file, the list and the settings are
// written back and the crash marker is deleted.
#include <cstdio>
#include <string>

#include "analysis/analysis.h"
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
    installZelListHooks();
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
    // The data files: the taught timbres ("idat") with the built-in timbre
    // types, then the layer type table (Instruments.dat), before any document.
    installAnalysisDocumentHooks();
    loadInstrumentTimbres(nullptr);
    readInstrumentsFile();
    // Empties the undo folders of an earlier run and loads the list of Zels.
    readStatusFile(true);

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
    report("list of Zels:", narrow(gZelListPath) + " (" + std::to_string(gZelCount) + " Zels)");
    report("taught timbres:", std::to_string(gTimbreGroupCount) + " notes, " +
                                  std::to_string(gTimbreDescriptionCount) + " descriptions");

    // Shutdown: status, list and settings are written back; the run ended
    // cleanly, so the marker goes.
    const bool statusSaved = writeStatusFile() != 0;
    const bool listSaved = zelListSaveBlocked() || saveZelList(gZelListPath, 0, false) != 0;
    const bool settingsSaved = writeAllSettings();
    // The layer types (their names released) and, in a training build, the taught timbres.
    const bool instrumentsSaved = writeInstrumentsFile(true);
    (void)writeTimbreFiles(nullptr);
    releaseTimbreData();
    report("instruments written:", instrumentsSaved ? "yes" : "no (see the message above)");
    report("status file written:", statusSaved ? "yes" : "no");
    report("list of Zels written:", listSaved ? "yes" : "no (see the message above)");
    report("settings written:", settingsSaved ? "yes" : "no (see the message above)");
    (void)deleteCrashMarker();
    closeProgramMutexes();
    return statusSaved && listSaved && settingsSaved ? 0 : 1;
}
