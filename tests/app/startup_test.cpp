// Start-up and shutdown as a whole run of the program on the offscreen
// driver: the steps in their order, what the shutdown writes, the keys and
// the free space read at start, the low-core notice, and a close that the
// user abandons.
#include <algorithm>
#include <filesystem>

#include "app_test_support.h"

namespace {

namespace fs = std::filesystem;

// The hooks put their names into one event list, which the tests compare with the order they
// expect. startProgram runs the start, the loop and the shutdown before it returns, so the loop
// must be told to close from within: the updateTkRoot hook does that here, and a test that
// replaces it has to ask for the close itself.
class Startup : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // A machine with enough cores: no notice unless a test asks for one.
        gAppSystemHooks.countProcessors = [] {
            // The two globals are set along with the returned count, so that code reading either
            // sees the same eight cores.
            gProcessorCoreCount = 8;
            gLogicalProcessorCount = 8;
            return 8;
        };
        // The first idle pass of the loop closes the program.
        gAppScriptingHooks.updateTkRoot = [] {
            // Recorded before the close is requested, so that the name stands ahead of the events
            // the close brings about.
            recordShellEvent("updateTkRoot");
            (void)requestClose();
        };
    }
};

// Replaces the hooks of the start, the first pass of the loop and the shutdown with recorders of
// their names. The form with an answer also fixes what the hook returns, for steps whose result
// the program looks at.
void installStartRecorders() {
    RECORD_HOOK(gAppAnalysisHooks.checkWorkerMemoryBudget, "checkWorkerMemoryBudget");
    RECORD_HOOK(gAppAudioHooks.resetRecordingState, "resetRecordingState");
    RECORD_HOOK(gAppSeparationHooks.remoteSeparationStartup, "remoteSeparationStartup");
    RECORD_HOOK(gAppViewHooks.clearViewTexts, "clearViewTexts");
    RECORD_HOOK(gAppAnalysisHooks.loadLayerTypes, "loadLayerTypes");
    RECORD_HOOK(gAppAnalysisHooks.readInstrumentsFile, "readInstrumentsFile");
    RECORD_HOOK(gAppEditingHooks.loadGuitarChords, "loadGuitarChords");
    RECORD_HOOK_ANSWER(gAppRenderHooks.createRenderer, "createRenderer", true);
    RECORD_HOOK_ANSWER(gAppRenderHooks.createMenuWindow, "createMenuWindow", true);
    RECORD_HOOK(gAppViewHooks.applySavedViewModes, "applySavedViewModes");
    RECORD_HOOK(gAppViewHooks.updateMainWindowTitle, "updateMainWindowTitle");
    RECORD_HOOK_ANSWER(gAppScriptingHooks.startScripting, "startScripting", true);
    RECORD_HOOK(gAppPanelHooks.registerBuiltinEffects, "registerBuiltinEffects");
    gAppPanelHooks.buildSidePanels = [] {
        recordShellEvent("buildSidePanels");
        readStatusFile(true);
    };
    RECORD_HOOK(gAppRenderHooks.restoreWindowState, "restoreWindowState");
    RECORD_HOOK(gAppPanelHooks.loadInteractiveHelp, "loadInteractiveHelp");
    RECORD_HOOK(gAppSeparationHooks.dropUnfinishedZels, "dropUnfinishedZels");
    RECORD_HOOK(gAppSeparationHooks.restartUnfinishedJobs, "restartUnfinishedJobs");
    // The display thread is reported as not started. The start goes on all the same:
    // checkCudaForSeparation is expected right after it.
    RECORD_HOOK_ANSWER(gAppRenderHooks.startDisplayThread, "startDisplayThread", false);
    RECORD_HOOK(gAppSeparationHooks.checkCudaForSeparation, "checkCudaForSeparation");
    RECORD_HOOK(gAppPanelHooks.startDeviceInputs, "startDeviceInputs");
    // The loop's first pass, the close and the shutdown.
    RECORD_HOOK(gAppSeparationHooks.separationServiceTick, "separationServiceTick");
    RECORD_HOOK(gAppAudioHooks.stopPlayback, "stopPlayback");
    RECORD_HOOK(gAppScriptingHooks.stopAllScripts, "stopAllScripts");
    RECORD_HOOK(gAppScriptingHooks.stopScripting, "stopScripting");
    RECORD_HOOK(gAppRenderHooks.releaseRenderer, "releaseRenderer");
    RECORD_HOOK(gAppScriptingHooks.closeScriptEditor, "closeScriptEditor");
    RECORD_HOOK(gAppAudioHooks.saveInputDeviceFiles, "saveInputDeviceFiles");
    RECORD_HOOK(gAppPanelHooks.freeSidePanels, "freeSidePanels");
    RECORD_HOOK(gAppAudioHooks.releaseMidiInput, "releaseMidiInput");
    RECORD_HOOK(gAppAnalysisHooks.writeInstrumentsFile, "writeInstrumentsFile");
    RECORD_HOOK(gAppSeparationHooks.remoteSeparationShutdown, "remoteSeparationShutdown");
}

// The length is tested first, so a file shorter than four bytes gives false instead of a read past
// its end.
bool startsWithCommitMarker(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return bytes.size() >= 4 && bytes[0] == 0x67 && bytes[1] == 0x45 && bytes[2] == 0x23 && bytes[3] == 0x01;
}

std::vector<std::u16string> boxTexts() {
    std::vector<std::u16string> texts;
    for (const HeadlessUiHost::Call& box : headlessUiHost().boxes()) {
        texts.push_back(box.text);
    }
    return texts;
}

// Looks for a part of the text, so a test need not repeat a message in full. The list from
// boxTexts() is a temporary, but the loop keeps it alive until it ends.
bool anyBoxContains(const std::u16string& part) {
    for (const std::u16string& text : boxTexts()) {
        if (text.find(part) != std::u16string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The whole list is compared, so a step that is missing, added, repeated or moved fails the test,
// not just one in the wrong place.
TEST_F(Startup, StepsRunInTheirOrderAndTheShutdownReleasesInItsOwn) {
    installStartRecorders();
    ASSERT_EQ(startProgram({}), 0);
    // A name stands once for each call: three menu windows are made, the title is updated in the
    // start and again in stage 2, and stopAllScripts runs in both stage 2 and stage 3.
    const std::vector<std::string> expected = {
        "checkWorkerMemoryBudget", "resetRecordingState", "remoteSeparationStartup", "clearViewTexts",
        "loadLayerTypes", "readInstrumentsFile", "loadGuitarChords", "createRenderer",
        "applySavedViewModes", "updateMainWindowTitle", "registerBuiltinEffects", "buildSidePanels",
        "restoreWindowState", "loadInteractiveHelp", "dropUnfinishedZels", "restartUnfinishedJobs",
        "startDisplayThread", "checkCudaForSeparation",
        // the first pass of the loop, after the first frame: the devices,
        // the popup windows and the interpreter, then the jobs; it asks to close
        "startDeviceInputs", "createMenuWindow", "createMenuWindow", "createMenuWindow", "startScripting",
        "separationServiceTick", "updateTkRoot",
        // stage 2
        "stopPlayback", "stopAllScripts", "updateMainWindowTitle", "stopScripting", "releaseRenderer",
        // stage 3
        "closeScriptEditor", "saveInputDeviceFiles", "freeSidePanels", "releaseMidiInput",
        "stopAllScripts", "writeInstrumentsFile", "remoteSeparationShutdown"};
    EXPECT_EQ(shellEvents(), expected);
    EXPECT_TRUE(gStartupDone);
    // The window has to be gone in both views of it, SDL's pointer and the program's own handle.
    EXPECT_EQ(mainSdlWindow(), nullptr);
    EXPECT_EQ(gMainWindow, 0u);
}

// The devices, the popup windows and the interpreter wait for the first
// frame, unless input comes first: it is served only once they are there. A
// program that ends before either never makes them.
TEST_F(Startup, TheRestOfTheStartFollowsTheFirstFrameOrPrecedesTheFirstInput) {
    struct Case {
        const char* name;
        bool framePresented;
        bool keyBeforeTheLoop;
        // Only the events after the "loop" mark, which the last step before the loop leaves in the
        // list.
        std::vector<std::string> afterTheLoopStarts;
    };
    const std::vector<std::string> made = {"createMenuWindow", "createMenuWindow", "createMenuWindow",
                                           "startScripting"};
    // With a frame or a key, the devices, windows and interpreter come first, and the key reaches
    // handleScriptShortcut only after startScripting. With neither, updateTkRoot closes the
    // program in the first pass and none of them is made, yet stopScripting is still called.
    const Case kCases[] = {
        {"first frame", true, false, {"startDeviceInputs", "createMenuWindow", "createMenuWindow", "createMenuWindow",
                                      "startScripting", "startAfterFirstFrame", "updateTkRoot", "stopScripting"}},
        {"key first", false, true, {"startDeviceInputs", "createMenuWindow", "createMenuWindow", "createMenuWindow",
                                    "startScripting", "handleScriptShortcut", "updateTkRoot", "stopScripting"}},
        {"closed first", false, false, {"updateTkRoot", "stopScripting"}},
    };
    // A still clock: the wait for a frame that never comes does not run out.
    setSteadyClockSource([] { return int64_t{5000}; });
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        shellEvents().clear();
        RECORD_HOOK_ANSWER(gAppRenderHooks.createMenuWindow, "createMenuWindow", true);
        RECORD_HOOK_ANSWER(gAppScriptingHooks.startScripting, "startScripting", true);
        RECORD_HOOK(gAppScriptingHooks.startAfterFirstFrame, "startAfterFirstFrame");
        RECORD_HOOK(gAppPanelHooks.startDeviceInputs, "startDeviceInputs");
        RECORD_HOOK(gAppScriptingHooks.stopScripting, "stopScripting");
        RECORD_HOOK_ANSWER(gAppScriptingHooks.handleScriptShortcut, "handleScriptShortcut", true);
        // Static because the hook's lambda captures nothing and can reach only such a variable. It
        // is assigned on a line of its own since a static's initialiser would run for the first
        // case only.
        static bool framePresented;
        framePresented = c.framePresented;
        gAppRenderHooks.firstFramePresented = [] { return framePresented; };
        if (c.keyBeforeTheLoop) {
            // The last step before the loop queues a key press for the window.
            gAppSeparationHooks.checkCudaForSeparation = [] {
                // This lambda takes the recorder's place, so it must leave the "loop" mark itself;
                // the search below depends on it in every case.
                recordShellEvent("loop");
                SDL_Event key{};
                key.type = SDL_KEYDOWN;
                // The event carries the main window's id, as a real key press there would, so that
                // it can be matched to that window.
                key.key.windowID = SDL_GetWindowID(mainSdlWindow());
                key.key.state = SDL_PRESSED;
                key.key.keysym.sym = SDLK_a;
                // SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and
                // a negative number on failure, so only 1 will do.
                ASSERT_EQ(SDL_PushEvent(&key), 1);
            };
        } else {
            RECORD_HOOK(gAppSeparationHooks.checkCudaForSeparation, "loop");
        }
        ASSERT_EQ(startProgram({}), 0);
        // A reference to the live list, not a copy, so the comparison has to come before the state
        // is reset and before the next case clears the list.
        const std::vector<std::string>& events = shellEvents();
        const auto loop = std::find(events.begin(), events.end(), "loop");
        // Without the mark, loop + 1 below would step past the end of the list.
        ASSERT_NE(loop, events.end());
        EXPECT_EQ(std::vector<std::string>(loop + 1, events.end()), c.afterTheLoopStarts);
        // startProgram is run several times in one process, so each further run begins from reset
        // shell state with the program's mutexes created again, in this order.
        resetShellState();
        createProgramMutexes();
    }
    // Null brings back the real clock, which later tests in the same process rely on.
    setSteadyClockSource(nullptr);
}

// Runs without the step recorders. The status file and the Zel list must begin with the commit
// marker, while the registry is only checked for being there.
TEST_F(Startup, ShutdownWritesStatusListAndSettingsAndDeletesTheCrashMarker) {
    ASSERT_EQ(startProgram({}), 0);
    EXPECT_TRUE(startsWithCommitMarker(sharedFile("VanTrel.status")));
    EXPECT_TRUE(startsWithCommitMarker(home() + "/Documents/Zelt/ZelLists/ZelList.zellist"));
    EXPECT_TRUE(fs::exists(home() + "/config/VanTrel/registry.json"));
    EXPECT_FALSE(fs::exists(sharedFile("crash_check.log")));
    // The lock is free again: the next start is a first instance.
    EXPECT_EQ(claimFirstInstance().role, InstanceRole::First);
}

// Both keys must be down: either one alone leaves the data as it was. The keys are read during the
// start, so they are set on the host before startProgram.
TEST_F(Startup, CtrlAndShiftAtStartDeleteTheInstrumentsAndTheStatusFile) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        bool deleted;
    };
    const Case kCases[] = {{"Ctrl and Shift", {17, 16}, true}, {"Ctrl alone", {17}, false}, {"Shift alone", {16}, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Known content, so that a file left alone can be told from one that was deleted and
        // written anew.
        const std::vector<uint8_t> old = {'o', 'l', 'd', '!'};
        writeFileBytes(sharedFile("Instruments.dat"), old);
        writeFileBytes(sharedFile("VanTrel.status"), old);
        headlessUiHost().keysDown = c.keys;
        ASSERT_EQ(startProgram({}), 0);
        EXPECT_EQ(gDeleteDataFilesAtStart, c.deleted);
        // Only the instruments file is checked for absence. The shutdown writes the status file
        // again, so its presence afterwards would not show whether the start had deleted it.
        EXPECT_EQ(fs::exists(sharedFile("Instruments.dat")), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(readFileBytes(sharedFile("Instruments.dat")), old);
        }
        resetShellState();
        createProgramMutexes();
    }
}

TEST_F(Startup, LowFreeSpaceWarnsOrEndsTheStart) {
    struct Case {
        const char* name;
        uint64_t freeBytes;
        const char16_t* message;
        bool runs;
    };
    // 2 MB lies between the two limits, so it warns and runs on; 524288 bytes is half a megabyte,
    // under the lower limit, so the start ends; 2^34 bytes, 16 GB, brings up no box at all.
    const Case kCases[] = {
        {"2 MB", 2 * 1048576, u"less than 4 MB", true},
        {"0.5 MB", 524288, u"less than 1 MB", false},
        {"plenty", uint64_t{1} << 34, nullptr, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Static so that the lambda, which captures nothing, can read it; the next line sets it
        // anew for each case.
        static uint64_t freeBytes;
        freeBytes = c.freeBytes;
        gAppSystemHooks.freeDiskBytes = [](uint64_t* bytes) {
            *bytes = freeBytes;
            return true;
        };
        shellEvents().clear();
        // A new host has no boxes from the case before, which the check for an empty list in the
        // last case needs.
        freshUiHost();
        RECORD_HOOK_ANSWER(gAppScriptingHooks.startScripting, "startScripting", true);
        // Ending for want of space still returns 0, unlike a start without a display, which
        // returns 1.
        EXPECT_EQ(startProgram({}), 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(anyBoxContains(c.message));
        } else {
            EXPECT_TRUE(boxTexts().empty());
        }
        // A recorded startScripting as the first event stands for a start that got through. The
        // emptiness test comes first because a refused start may leave nothing to index.
        EXPECT_EQ(!shellEvents().empty() && shellEvents()[0] == "startScripting", c.runs);
        EXPECT_EQ(claimFirstInstance().role, InstanceRole::First);   // released either way
        // The claim above takes the instance lock for the test itself, so it must be given back
        // before the next case starts the program.
        releaseInstance();
        resetShellState();
        createProgramMutexes();
    }
}

// The program runs twice with one core. The settings and registry held by the process are reset in
// between, so what keeps the second run quiet must be something the first run left that outlives
// those resets.
TEST_F(Startup, TheLowCoreNoticeIsShownOncePerUser) {
    gAppSystemHooks.countProcessors = [] {
        gProcessorCoreCount = 1;
        gLogicalProcessorCount = 1;
        return 1;
    };
    ASSERT_EQ(startProgram({}), 0);
    EXPECT_TRUE(anyBoxContains(u"less than 2 cores"));
    freshUiHost();
    resetShellState();
    createProgramMutexes();
    resetSettings();
    resetRegistry();
    ASSERT_EQ(startProgram({}), 0);
    // Looks for the bare word, so the notice would be caught even in another wording.
    EXPECT_FALSE(anyBoxContains(u"cores"));
}

// The first pass asks to close, the cancel hook answers false and requestClose must give false
// with window and Zel still there. The second pass asks again, the hook answers true and the
// program ends.
TEST_F(Startup, DecliningToCancelSeparationKeepsTheProgramAndItsDocuments) {
    RECORD_HOOK_ANSWER(gAppSeparationHooks.isZellingRunning, "isZellingRunning", true);
    RECORD_HOOK(gAppScriptingHooks.stopScripting, "stopScripting");
    static int closes;
    // Set apart from the declaration so that the count also starts at zero when the test is
    // repeated in one process.
    closes = 0;
    gAppSeparationHooks.cancelAllZelling = [] {
        recordShellEvent("cancelAllZelling");
        // updateTkRoot raises the count before it requests the close, so the hook sees 1 on the
        // first request and refuses, then 2 on the second and agrees.
        return closes > 1;   // the user declines the first time
    };
    gAppScriptingHooks.updateTkRoot = [] {
        ++closes;
        if (closes == 1) {
            ASSERT_GE(createZel(u"Song", false, true, false), 0);
            EXPECT_FALSE(requestClose());
            // The state is recorded as an event, which fixes its place in the sequence: after the
            // refused cancel and before the second request.
            recordShellEvent(gZelCount == 1 && mainSdlWindow() != nullptr ? "still open" : "closed");
        } else if (closes == 2) {
            EXPECT_TRUE(requestClose());
        }
    };
    ASSERT_EQ(startProgram({}), 0);
    // updateTkRoot is absent because this test's own hook does not record its name. stopScripting
    // appears once, at the end, so the refused close did not begin the shutdown.
    const std::vector<std::string> expected = {"isZellingRunning", "cancelAllZelling", "still open",
                                               "isZellingRunning", "cancelAllZelling", "stopScripting"};
    EXPECT_EQ(shellEvents(), expected);
}

TEST_F(Startup, WithoutADisplayTheProgramSaysSoAndEndsWithAnError) {
    // X11 asked for, and nothing asked for: SDL would then fall back to a
    // driver without a screen, whose window nobody could see.
    for (const char* driver : {"x11", ""}) {
        SCOPED_TRACE(driver);
        if (*driver != '\0') {
            ::setenv("SDL_VIDEODRIVER", driver, 1);
        } else {
            ::unsetenv("SDL_VIDEODRIVER");
        }
        const char* display = std::getenv("DISPLAY");
        // The values are copied because changing the environment may invalidate what getenv
        // returned. After that the pointers serve only to tell a variable that was unset from one
        // that was empty.
        const std::string saved = display != nullptr ? display : "";
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const std::string savedWayland = wayland != nullptr ? wayland : "";
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::testing::internal::CaptureStderr();
        // The result and the captured text are kept until the environment is back as it was, so a
        // failing check cannot leave later tests without their display or driver.
        const int32_t result = startProgram({});
        const std::string said = ::testing::internal::GetCapturedStderr();
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (display != nullptr) {
            ::setenv("DISPLAY", saved.c_str(), 1);
        }
        if (wayland != nullptr) {
            ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
        }
        EXPECT_EQ(result, 1);
        EXPECT_NE(said.find("no display could be opened"), std::string::npos) << said;
        // A start that fails must give up the instance lock too, or the next start would not be
        // the first instance.
        EXPECT_EQ(claimFirstInstance().role, InstanceRole::First);
        releaseInstance();
    }
}

// Resetting one slot empties it in place: slot 1 loses its 7 frames, slot 0 keeps its 5 and the
// count stays 2. Closing the document for an open is what brings the count down to 0.
TEST_F(Startup, ResettingOneSlotLeavesTheOthersAndAllEmptiesTheStore) {
    {
        // The braces end the lock once the two tracks are set up, before resetDocuments is called.
        TrackDataLock lock;
        ASSERT_EQ(TLAddTrack(0, 1, false, false, false, false, false), 0);
        ASSERT_EQ(TLAddTrack(1, 1, false, false, false, false, false), 1);
        gTracks[0].frameCount = 5;
        gTracks[1].frameCount = 7;
    }
    resetDocuments(false, true, false, 1);
    EXPECT_EQ(gTracks[0].frameCount, 5);
    EXPECT_EQ(gTracks[1].frameCount, 0);
    EXPECT_EQ(gTrackCount, 2);
    // The recorders go in only now, so the list below holds just what closeDocumentForOpen calls.
    RECORD_HOOK(gAppViewHooks.endToolDrag, "endToolDrag");
    RECORD_HOOK(gAppAudioHooks.stopPlayback, "stopPlayback");
    RECORD_HOOK(gAppScriptingHooks.stopAllScripts, "stopAllScripts");
    EXPECT_TRUE(closeDocumentForOpen(true));
    EXPECT_EQ(gTrackCount, 0);
    EXPECT_EQ(gCurrentTrack, 0);
    // stopAllScripts is recorded as well but must not appear: this close ends the tool drag, then
    // stops playback, and leaves running scripts alone.
    EXPECT_EQ(shellEvents(), (std::vector<std::string>{"endToolDrag", "stopPlayback"}));
}
