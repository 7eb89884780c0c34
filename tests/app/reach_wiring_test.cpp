// What the shell wires from the window to the operations below it, from the
// user's side: a wave opened through the open queue is analysed into a new
// Zel (or refused with the recording gate's message), stopping playback
// brings the cursor back into view, and the window's focus events set the
// arrow pointer.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <systemd/sd-bus.h>

#include "analysis/analysis.h"
#include "app/app_internal.h"
#include "app_test_support.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "audio/midi_input.h"
#include "document/document_hooks.h"
#include "document/document_file.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "notation/notation.h"
#include "private_bus.h"
#include "render/frame.h"
#include "ui/panels.h"

namespace {

// A mono 16-bit wave of a 440 Hz tone; formatTag 1 is PCM, others are refused.
std::vector<uint8_t> toneWave(int32_t seconds, uint16_t formatTag = 1) {
    constexpr uint32_t kRate = 44100;
    const uint32_t frames = kRate * static_cast<uint32_t>(seconds);
    // Two bytes a frame, as the wave is mono with 16 bits: one second is 44100 frames or 88200
    // bytes.
    const uint32_t dataBytes = frames * 2;
    // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the head
    // of the data chunk.
    std::vector<uint8_t> bytes(44 + dataBytes);
    // Copies the number in the byte order of the machine. RIFF numbers are little-endian, so the
    // header comes out right on a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
    std::memcpy(&bytes[0], "RIFF", 4);
    // The RIFF size leaves out its own first eight bytes, hence 44 + dataBytes - 8.
    put32(4, 36 + dataBytes);
    std::memcpy(&bytes[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, formatTag);
    put16(22, 1);
    put32(24, kRate);
    put32(28, kRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&bytes[36], "data", 4);
    put32(40, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // The product is formed from left to right in double, so i is not divided by kRate as an
        // integer. The amplitude of 8000 stays well inside the 16-bit range.
        const auto s = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / kRate));
        std::memcpy(&bytes[44 + 2 * i], &s, 2);
    }
    return bytes;
}

// Runs the tests with the wiring installed. A test may leave an analysis running; TearDown stops
// it before the shell is taken down.
class ReachWiring : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        installReachWiring();
        // Separation takes none of the files: they go to their loaders.
        gAppSeparationHooks.startZelling = [] {};
    }
    void TearDown() override {
        // The abort flag is set before the wait, so that a run still going ends early. It may be
        // cleared only after the wait, and has to be, or it would still be set when the next test
        // starts a run.
        gAnalysisAbort = true;
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        gAnalysisAbort = false;
        gRecording = false;
        gTransportHooks = TransportHooks{};
        ShellTest::TearDown();
    }
    TempDir mFolder;
};

}  // namespace

TEST_F(ReachWiring, AWaveFromTheOpenQueueIsAnalysedIntoANewZelOrRefused) {
    struct Case {
        const char* name;
        bool recording;          // an audio capture runs
        uint16_t formatTag;      // of the wave
        const char16_t* message; // the box shown, nullptr none
        bool zelMade;
    };
    // The two refusals come at different points. While recording, the wave is turned away before a
    // Zel is made; the unsupported format is noticed only afterwards, so its case shows a message
    // and still expects one Zel.
    const Case kCases[] = {
        {"while recording", true, 1, u"Please press Esc to stop recording first.\n\nIt will take a few moments to finish up.",
         false},
        {"not PCM", false, 0x55, u"Sorry - this wave file contains audio in an unsupported format.", true},
        {"a PCM tone", false, 1, nullptr, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The Zel and the boxes of the case before would otherwise be counted again.
        resetZelListState();
        headlessUiHost().clear();
        gRecording = c.recording;
        const std::string path = writeFile(mFolder.path(), "take.wav", toneWave(1, c.formatTag));
        ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, 0, 0));
        processOpenQueue(false);
        const auto boxes = headlessUiHost().boxes();
        if (c.message != nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(gZelCount, c.zelMade ? 1 : 0);
        if (c.zelMade) {
            // The name is the file name without its folder and extension.
            EXPECT_EQ(std::u16string(gZelList[0].name), u"take");
        }
        // Waits in every case. Where the recording gate refused the wave no run was started, and
        // the wait has to report success there too.
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        if (c.zelMade && c.message == nullptr) {
            // The run read the second of the wave into the Zel's document.
            const int32_t slot = gZelList[0].slot;
            // The slot is used as an index into gTracks below, so a negative one must stop the
            // test here.
            ASSERT_GE(slot, 0);
            // Frames times the frame period gives the analysed length in seconds. The limit lies
            // just under one second to allow for a missing end of the last frame.
            EXPECT_GE(trackFrameCount(slot) * gTracks[slot].framePeriod, 0.99);
            // The end of the run marks the new Zel modified.
            EXPECT_NE(gZelList[0].flags & kZelFlagModified, 0);
        }
        // Cleared for the next case, which must not meet the recording gate.
        gRecording = false;
    }
}

TEST_F(ReachWiring, StoppingPlaybackBringsAnOutOfSightCursorIntoView) {
    constexpr int32_t kTrack = 0;
    gTrackCount = 1;
    gCurrentTrack = kTrack;
    gTracks[kTrack].framePeriod = 0.01f;
    gTracks[kTrack].frameCount = 10000;   // 100 s
    struct Case {
        const char* name;
        float position;   // where playback stops, seconds
        bool looping;
        bool scrolls;
    };
    // The shown range is 0 to 10 seconds. A stop at 5 s is already in view, a stop at 40 s is not,
    // and the same stop in a loop must not scroll.
    const Case kCases[] = {
        {"inside the shown range", 5.0f, false, false},
        {"past the shown range", 40.0f, false, true},
        {"a loop keeps the view", 40.0f, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A transition left running by the case before would look like a scroll of this one.
        resetScrollTransition();
        setShownTimeRange(0.0f, 10.0f);
        // Without a selection to begin with, a start time equal to the stop position can only come
        // from stopPlayback.
        gCurrentSelection->startTime = gCurrentSelection->endTime = -1.0f;
        gPlayingSlot = kTrack;
        gPlaybackLooping = c.looping;
        // The play position counts hundredths of a second, so 40 s is stored as 4000.
        gPlayPositionCs = static_cast<int32_t>(c.position * 100.0f);
        gPlayEndCs = kOpenEndCs;
        stopPlayback(true, false);
        EXPECT_EQ(isScrollTransitionRunning(), c.scrolls);
        if (c.scrolls) {
            EXPECT_FLOAT_EQ(gCurrentSelection->startTime, c.position);
            // The scroll target is seconds times zoom times 32, so 40 s at a zoom of 1 gives 1280.
            EXPECT_FLOAT_EQ(gScrollTransition.to, c.position * currentTimeZoom() * 32.0f);
        }
    }
    gPlaybackLooping = false;
    gPlayingSlot = -1;
    resetScrollTransition();
    gTrackCount = 0;
}

TEST_F(ReachWiring, TheWindowsFocusEventsSetTheArrowPointer) {
    for (const uint8_t kind : {SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_FOCUS_LOST}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Cleared for each event, so that the arrow set on gaining the focus cannot pass for the
        // one expected on losing it.
        headlessUiHost().clear();
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = kind;
        mainWindowEvent(event);
        bool arrow = false;
        for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
            // Other calls may come before or after; one arrow among them is enough.
            arrow = arrow || (call.kind == HeadlessUiHost::Call::Cursor && call.cursor == UiCursor::Arrow);
        }
        EXPECT_TRUE(arrow);
    }
}

TEST_F(ReachWiring, CtrlAndTheWheelZoomAboutThePointer) {
    gTrackCount = 1;
    gCurrentTrack = 0;
    gTracks[0].framePeriod = 0.01f;
    // The long document leaves room for the scroll to grow with the zoom.
    gTracks[0].frameCount = 100000;   // 1,000 s
    resetItemEffectState();
    gTimeZoom = 4.0f;
    // At 1.1 times the zoom the left edge alone would move from 1000 to 1100, which is above the
    // 1050 asked for below.
    gScrollX = 1000.0f;
    handleMouseWheel(-120, kModifierCtrl);   // one notch towards the user: in
    // One notch multiplies the zoom by 1.1: from 4.0 to 4.4.
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 4.4f);
    // The start time of -1 means no transition is running: the wheel sets the new zoom at once.
    EXPECT_EQ(gZoomTransition.startTime, -1);
    // The time under the pointer stays: the scroll grows with the zoom.
    EXPECT_GT(gScrollX, 1050.0f);
    resetItemEffectState();
    gScrollX = 0.0f;
    gTrackCount = 0;
}

TEST_F(ReachWiring, APressOnAZelNotYetReadIsTakenWithoutEffect) {
    // resizeZelList takes no size, so the count is set before it, and the row is initialised only
    // once the list has room for it.
    gZelCount = 1;
    ASSERT_TRUE(resizeZelList());
    initZelEntry(0);
    gCurrentZelRow = 0;
    // The same press is tried on a Zel without a document (-1) and on one with slot 0, so only the
    // slot can make the difference.
    for (const int32_t slot : {-1, 0}) {
        SCOPED_TRACE(slot);
        gZelList[0].slot = slot;
        // Handled (nothing else happens) only while the Zel has no document.
        EXPECT_EQ(onMainWindowButton(300, 300, false, false, 3), slot < 0);
    }
    freeZelList();
}

TEST_F(ReachWiring, ADocumentReadAsTheCurrentOneEndsTheDragResetsTheRecordedLengthAndRedrawsThePanels) {
    const std::string path = writeFile(mFolder.path(), "take.wav", toneWave(1));
    ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, 0, 0));
    processOpenQueue(false);
    // The document is saved below, so the run that fills it must have ended first.
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    ASSERT_EQ(gZelCount, 1);
    const std::u16string document = utf8ToUtf16(mFolder.file("take.zel"));
    ASSERT_TRUE(saveDocumentFile(document.c_str(), 0, true, false, false, gZelList[0].slot, false));
    // Set to something other than zero, and the flag below to false, so that the checks after the
    // open show what the open itself did.
    gRecordedBytes = 4096;
    gPanelsRebuildPending = false;
    // A tool drag still running and playback end before a document is read
    // into the current slot.
    RECORD_HOOK(gAppViewHooks.endToolDrag, "endToolDrag");
    RECORD_HOOK(gAppAudioHooks.stopPlayback, "stopPlayback");
    // The log is emptied once and not between the two opens, so the entries checked at the end are
    // the first two events of both together.
    shellEvents().clear();
    // The result is the slot, so zero is a success too.
    ASSERT_GE(openDocumentFile(document.c_str(), -1, false, false, false, false, -1, -1, false, false, false, false),
              0);
    EXPECT_EQ(gRecordedBytes.load(), 0);
    EXPECT_TRUE(gPanelsRebuildPending.load());
    // Read into the current slot itself (its work files kept): the slots are reset first.
    ASSERT_GE(openDocumentFile(document.c_str(), -1, false, true, false, false, -1, -1, false, false, false, false),
              0);
    // Asserted before the log is indexed, since a shorter log would be read past its end.
    ASSERT_GE(shellEvents().size(), 2u);
    // The order counts as well: the drag is ended before playback is stopped.
    EXPECT_EQ(shellEvents()[0], "endToolDrag");
    EXPECT_EQ(shellEvents()[1], "stopPlayback");
}

TEST_F(ReachWiring, ARemovalPutOffWhilePlayingRemovesTheZelOnceFinished) {
    const std::string path = writeFile(mFolder.path(), "take.wav", toneWave(1));
    ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, 0, 0));
    processOpenQueue(false);
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    ASSERT_EQ(gZelCount, 1);
    // Stands in for a removal asked for during playback: the slot is noted here, and
    // finishDeferredRemoval carries it out.
    gDeferredRemovalSlot = gZelList[0].slot;
    gDeferredRemovalOption = false;
    finishDeferredRemoval(true);
    EXPECT_EQ(gZelCount, 0);
    // Back to -1, so that no removal is pending and a later call does not take the same slot
    // again.
    EXPECT_EQ(gDeferredRemovalSlot.load(), -1);
}

TEST_F(ReachWiring, ADocumentResetLeavesNoBarsInTheNotation) {
    const std::string path = writeFile(mFolder.path(), "take.wav", toneWave(2));
    ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, 0, 0));
    processOpenQueue(false);
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    NotationBuilder* builder = getNotationBuilder();
    ASSERT_NE(builder, nullptr);
    // There must be bars before the reset, or the zero at the end would prove nothing.
    ASSERT_GT(builder->rebuildBars(), 0);
    resetDocuments(false, false, false, -1);
    // Asked through the pointer fetched before the reset, so the builder itself has to outlive it.
    EXPECT_EQ(builder->barCount(), 0);
}

TEST_F(ReachWiring, TheTimeSignatureCommandSetsTheCurrentDocumentsMeter) {
    gTrackCount = 1;
    gCurrentTrack = 0;
    gTracks[0].timeSigNumerator = 4;
    gTracks[0].timeSigDenominator = 4;
    struct Case {
        const char* name;
        std::vector<DialogAction> script;
        uint16_t numerator;
        uint16_t denominator;
    };
    // The cases share one document and depend on their order: the cancelled dialog expects the 9/8
    // left by the case before. In the lists item 4 stands for the numerator 9 and item 2 for the
    // denominator 8.
    const Case kCases[] = {
        {"3/4", {DialogAction{DialogAction::Click, kTimeSignature34, u"", -1},
                 DialogAction{DialogAction::Click, kTimeSignatureOk, u"", -1}}, 3, 4},
        {"9/8 through Other", {DialogAction{DialogAction::Click, kTimeSignatureOther, u"", -1},
                               DialogAction{DialogAction::SelectItem, kTimeSignatureNumerator, u"", 4},
                               DialogAction{DialogAction::SelectItem, kTimeSignatureDenominator, u"", 2},
                               DialogAction{DialogAction::Click, kTimeSignatureOk, u"", -1}}, 9, 8},
        {"cancel keeps it", {DialogAction{DialogAction::Click, kDialogCancel, u"", -1}}, 9, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The script is queued before the dialog opens, because the meter is already checked on
        // the line after showTimeSignatureDialog returns.
        headlessUiHost().queueDialog(c.script);
        showTimeSignatureDialog();
        EXPECT_EQ(gTracks[0].timeSigNumerator, c.numerator);
        EXPECT_EQ(gTracks[0].timeSigDenominator, c.denominator);
    }
    gTrackCount = 0;
}

TEST_F(ReachWiring, NotesOfARecordingTakeTheLayerOfTheRecordingInput) {
    gTrackCount = 1;
    gCurrentTrack = 0;
    // The selected input and its layer are global, so they are kept here and put back at the end.
    const InputDeviceKey before = gSelectedAudioInput;
    const uint16_t beforeType = gSelectedAudioInputLayerType;
    struct Case {
        const char* name;
        int32_t kind;       // of the selected audio input
        uint16_t expected;
    };
    const Case kCases[] = {
        {"an audio input chosen for layer 21", kInputKindAudio, 21},
        {"no audio input", 2, kNoLayerType},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gSelectedAudioInput = InputDeviceKey{c.kind, 0, 7, 0};
        // The layer stays 21 in both cases, so kNoLayerType in the second can only come from the
        // kind of the input.
        gSelectedAudioInputLayerType = 21;
        // The hook is called directly on the next line, so a missing one must stop the test here.
        ASSERT_NE(gAnalysisHooks.inputLayerType, nullptr);
        EXPECT_EQ(gAnalysisHooks.inputLayerType(), c.expected);
    }
    gSelectedAudioInput = before;
    gSelectedAudioInputLayerType = beforeType;
    gTrackCount = 0;
}

TEST_F(ReachWiring, AnAnalysisRunIntoAnEmptyZelNamesItTakesAnUndoPointAndRestoresThePointer) {
    // Static, so that the lambda below can count without capturing; it is set to zero again
    // because a static keeps its value when the test is repeated.
    static int32_t undoPoints = 0;
    undoPoints = 0;
    // The comma expression counts the call and then returns true.
    gDocumentStoreHooks.saveUndoPoint = [] { return ++undoPoints, true; };
    resetZelListState();
    gZelCount = 1;
    ASSERT_TRUE(resizeZelList());
    initZelEntry(0);
    gCurrentZelRow = 0;
    gTrackCount = 1;
    gCurrentTrack = 0;
    gZelList[0].slot = 0;
    // No frames make the Zel empty although it already has slot 0, so the run fills this Zel
    // instead of a new one.
    gTracks[0].frameCount = 0;
    headlessUiHost().clear();
    const std::string path = writeFile(mFolder.path(), "Morning Take.wav", toneWave(1));
    ASSERT_TRUE(startAnalysisRun(utf8ToUtf16(path).c_str(), 0.0, true));
    EXPECT_TRUE(waitForAnalysisRunEnd(600000));
    // Removed only after the run has ended, as the run calls it; left in place it would go on
    // counting in later tests.
    gDocumentStoreHooks.saveUndoPoint = nullptr;
    // The space and the capitals of the file name are kept.
    EXPECT_EQ(std::u16string(gZelList[0].name), u"Morning Take");
    EXPECT_EQ(undoPoints, 1);
    bool arrow = false;
    for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
        arrow = arrow || (call.kind == HeadlessUiHost::Call::Cursor && call.cursor == UiCursor::Arrow);
    }
    EXPECT_TRUE(arrow);
    resetZelListState();
    gTrackCount = 0;
}

namespace {

// A screen saver on the test's own session bus that counts inhibitions held.
class FakeScreenSaver {
public:
    // The steps are chained, so the first failure skips the rest and leaves mReady false, which
    // the test asserts. Calls are served only once the object is registered and the name is owned.
    FakeScreenSaver() {
        if (sd_bus_open_user(&mBus) < 0 ||
            sd_bus_add_object_vtable(mBus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                     kTable, this) < 0 ||
            sd_bus_request_name(mBus, "org.freedesktop.ScreenSaver", 0) < 0) {
            return;
        }
        mReady = true;
        mServer.start();
    }
    ~FakeScreenSaver() {
        // Stopped before the members go, since the handlers write to the counters through the
        // pointer to this object.
        mServer.stop();
    }
    bool ready() const { return mReady; }
    // Counts the Inhibit calls over the life of the object. A release does not lower it but adds
    // to the other counter.
    int32_t inhibited() const { return mInhibited; }
    int32_t released() const { return mReleased; }

private:
    static int onInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        // The data pointer is the this given to sd_bus_add_object_vtable.
        ++static_cast<FakeScreenSaver*>(data)->mInhibited;
        // The caller gets the cookie 5 for its later release; the release handler does not read
        // it.
        return sd_bus_reply_method_return(m, "u", 5u);
    }
    static int onUnInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        ++static_cast<FakeScreenSaver*>(data)->mReleased;
        return sd_bus_reply_method_return(m, "");
    }
    // Static, because sd-bus keeps the pointer to the table instead of copying it, so the table
    // must live as long as the registration.
    static inline const sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", onUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* mBus = nullptr;
    // Members are initialised in the order they are declared, so mBus has to stand above the
    // server built from it.
    BusCallServer mServer{mBus};
    bool mReady = false;
    // Atomic, so that the counters can be read while calls are being served.
    std::atomic<int32_t> mInhibited{0};
    std::atomic<int32_t> mReleased{0};
};

}  // namespace

// The machine does not go to sleep while an opened wave is analysed, and may
// again once the analysis has ended.
TEST_F(ReachWiring, AnAnalysedWaveKeepsTheMachineAwakeUntilItsRunEnds) {
    // Created before the screen saver, which connects to the session bus this provides.
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    const char* oldSystem = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because the pointer from getenv may no longer hold after setenv. From here on
    // oldSystem only tells whether the variable was set at all.
    const std::string savedSystem = oldSystem != nullptr ? oldSystem : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + mFolder.path() + "/no-system-bus").c_str(), 1);
    {
        // The inner block ends the screen saver while the private bus is still there.
        FakeScreenSaver saver;
        ASSERT_TRUE(saver.ready());
        resetZelListState();
        const std::string path = writeFile(mFolder.path(), "awake.wav", toneWave(1));
        ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, 0, 0));
        processOpenQueue(false);
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        // The counters are read after the wait, so the release must already have arrived when the
        // run is reported as ended. One call of each kind shows that the hold is neither repeated
        // nor left standing.
        EXPECT_EQ(saver.inhibited(), 1);
        EXPECT_EQ(saver.released(), 1);
    }
    // A variable that was not set is removed again, since an empty address is not the same as
    // none.
    if (oldSystem != nullptr) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystem.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}
