// Recording from inputs: count-in, beat lengths, metronome clicks, practice
// clips and their cut and markers, auto-stop, the record command during a
// practice recording, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

#include "analysis/analysis.h"
#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "audio/midi_input.h"
#include "audio/midi_input_internal.h"
#include "audio_fixture.h"
#include "document/markers.h"
#include "editing/live_effects.h"
#include "midi_input_fixture.h"

#include <SDL2/SDL.h>

namespace {

constexpr uint16_t kPianoType = 5;

int32_t gHeldNotes = 0;
int32_t gReleases = 0;

class InputRecording : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        host = &freshUiHost();
        resetInputRecording();
        resetRecordingState();
        gHeldNotes = 0;
        gReleases = 0;
        addNamedLayer(track, kPianoType, u"Piano");
        gInputRecordingHooks.isActiveApplication = [] { return true; };
        gInputRecordingHooks.deviceLayerType = [](int32_t, int32_t) { return kPianoType; };
        gInputRecordingHooks.heldLiveNoteCount = [] { return gHeldNotes; };
        gInputRecordingHooks.releaseAllLiveNotes = [](int32_t) {
            ++gReleases;
            gHeldNotes = 0;
        };
    }
    void TearDown() override {
        // A practice without playback started one: its thread ends first.
        releaseWavePlayback();
        resetInputRecording();
        resetRecordingState();
        AudioTest::TearDown();
    }

    void setBars(float length, int32_t count, int32_t numerator = 4) {
        TrackRecord& t = gTracks[track];
        t.firstBarStart = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            t.barEnds[i] = length * static_cast<float>(i + 1);
        }
        t.barCount = count;
        t.timeSigNumerator = static_cast<uint16_t>(numerator);
    }

    // The practice cut of the current Zel and its track, -1 none.
    int32_t practiceCut(int32_t* slot) {
        const ZelEntry& zel = gZelList[row];
        for (int32_t c = 0; c < zel.cutCount; ++c) {
            if ((zel.cuts[c].flags & kCutFlagPractice) != 0) {
                *slot = zel.cuts[c].slot;
                return c;
            }
        }
        return -1;
    }

    HeadlessUiHost* host = nullptr;
};

TEST_F(InputRecording, ACountInIsAboutTwoSecondsOfWholeBars) {
    struct Case {
        float bar;
        int32_t numerator;
        float expected;
        float beat;
    };
    const Case cases[] = {
        {2.4f, 4, 2.4f, 0.6f},   // 1 bar
        {1.0f, 4, 2.0f, 0.25f},  // 2 bars
        {0.4f, 4, 1.6f, 0.1f},   // 4 bars (5 would be nearer 2 s)
        {3.0f, 6, 3.0f, 1.5f},   // 6/8: two beats of three
    };
    for (const Case& c : cases) {
        setBars(c.bar, 40, c.numerator);
        EXPECT_NEAR(countInLength(c.bar * 3 + 0.1f), c.expected, 1e-4) << c.bar;
        EXPECT_NEAR(gCountInBeat, c.beat, 1e-5) << c.bar;
        EXPECT_NEAR(gCountInQuarterBeat, c.beat / 4, 1e-5);
    }
    // Inside an active loop region there is none; without bars none either.
    setBars(1.0f, 10);
    gLoopRegionOn = true;
    gZelList[row].loopStart = 2.0f;
    gZelList[row].loopEnd = 4.0f;
    EXPECT_EQ(countInLength(3.0f), 0.0f);
    gLoopRegionOn = false;
    gTracks[track].barCount = 0;
    EXPECT_EQ(countInLength(3.0f), 0.0f);
}

TEST_F(InputRecording, BeatLengthsFollowTheBarAndItsMeter) {
    setBars(2.0f, 4, 4);
    gTracks[track].barEnds[2] = 7.0f;   // bar 2 is 3 s long
    gTracks[track].barEnds[3] = 9.0f;
    EXPECT_NEAR(beatLengthAt(0.5f, track), 0.5f, 1e-6);
    EXPECT_NEAR(beatLengthAt(5.0f, track), 0.75f, 1e-6);
    EXPECT_NEAR(beatLengthAt(30.0f, track), 0.5f, 1e-6);   // beyond the bars: the last
    gTracks[track].timeSigNumerator = 6;
    EXPECT_NEAR(beatLengthAt(0.5f, track), 1.0f, 1e-6);
    EXPECT_NEAR(lastBarLength(track), 2.0f, 1e-6);
    gTracks[track].barCount = 0;
    EXPECT_EQ(lastBarLength(track), 2.0f);
}

TEST_F(InputRecording, ClicksFallOnBarLinesBeatsAndSubdivisionsWithTheirPitches) {
    setBars(2.0f, 10);
    gInputRecordingTrack = track;
    gClickFlag = true;
    gPlayStartBase = 0.0f;
    gPlayLeadIn = 0.0f;
    buildMetronomeClicks(0.0f, 2.1f);
    int32_t count = 0;
    const MetronomeClick* clicks = metronomeClicks(&count);
    // From 0.25 s before the pass (the bars before the start count too) to 2.0.
    ASSERT_EQ(count, 10);
    const float pitches[] = {72, 96, 72, 84, 72, 84, 72, 84, 72, 96};
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NEAR(clicks[i].start, 0.25f * (i - 1), 1e-5) << i;
        EXPECT_NEAR(clicks[i].end - clicks[i].start, 0.25f, 1e-6);
        EXPECT_EQ(clicks[i].pitch, pitches[i]) << i;
    }
    // The next pass adds only new lines and lets the past ones go.
    buildMetronomeClicks(1.9f, 2.6f);
    clicks = metronomeClicks(&count);
    ASSERT_EQ(count, 4);   // 1.75 (ends after 1.9), 2.0, 2.25, 2.5
    EXPECT_NEAR(clicks[0].start, 1.75f, 1e-5);
    EXPECT_NEAR(clicks[3].start, 2.5f, 1e-5);
    // Without the click flag nothing is built.
    gClickFlag = false;
    clearMetronomeClicks();
    buildMetronomeClicks(3.0f, 4.0f);
    EXPECT_EQ(metronomeClicks(&count), nullptr);
}

// The playback thread builds the clicks holding gRenderMutex; a thread inside
// lockTrackData holds gTrackDataMutex and waits for gRenderMutex. The build
// must not wait for gTrackDataMutex then (the program hung so at exit).
TEST_F(InputRecording, ClicksBuiltUnderTheRenderLockDoNotWaitForTheTrackData) {
    setBars(2.0f, 10);
    gInputRecordingTrack = track;
    gClickFlag = true;
    gPlayStartBase = 0.0f;
    gPlayLeadIn = 0.0f;
    std::promise<void> held;
    std::promise<void> release;
    std::thread editor([&] {
        gTrackDataMutex->lock();
        held.set_value();
        release.get_future().wait();
        gTrackDataMutex->unlock();
    });
    held.get_future().wait();
    auto built = std::async(std::launch::async, [] {
        gRenderMutex->lock();
        buildMetronomeClicks(0.0f, 2.1f);
        gRenderMutex->unlock();
    });
    // A bound against a hang, not a speed check.
    const bool done = built.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    editor.join();
    built.wait();
    EXPECT_TRUE(done) << "the click build waited for the track data";
    int32_t count = 0;
    (void)metronomeClicks(&count);
    EXPECT_EQ(count, 10);
}

TEST_F(InputRecording, AKeyPlayedInTheBackgroundStartsNothing) {
    gInputRecordingHooks.isActiveApplication = [] { return false; };
    const int32_t cuts = gZelList[row].cutCount;
    EXPECT_EQ(startPracticeRecording(0), -1.0f);
    EXPECT_EQ(gInputRecordingTrack.load(), -1);
    EXPECT_EQ(gZelList[row].cutCount, cuts);
}

TEST_F(InputRecording, TwoPracticeClipsLandInOneCutEachAfterANewBarWithItsMarker) {
    setBars(2.0f, 4);
    const float first = startPracticeRecording(0);
    EXPECT_EQ(first, 0.0f);
    int32_t slot = -1;
    const int32_t cut = practiceCut(&slot);
    ASSERT_GE(cut, 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::u16string(gZelList[row].cuts[cut].name), u"Practice Clips");
    EXPECT_NE(gZelList[row].flags & kZelFlagCutsShown, 0);
    EXPECT_EQ(gInputRecordingTrack.load(), slot);
    EXPECT_TRUE(practiceRecording());
    EXPECT_NEAR(gAutoStopTime.load(), 1.5f * beatLengthAt(0.0f, slot), 1e-5);
    // A key's note, then the practice ends by itself 1.5 beats after it. The
    // note goes in under the track-data lock as a key's note does: the
    // practice's playback renders the document meanwhile.
    const float barLength = lastBarLength(slot);
    {
        const TrackDataLock lock;
        (void)appendNote(slot, 0.1f, 0.4f, 261.63f);
    }
    gPlayPositionCs = static_cast<int32_t>(std::ceil(gAutoStopTime.load() * 100.0f));
    inputRecordingUpkeep();
    inputRecordingUpkeep();
    EXPECT_EQ(gInputRecordingTrack.load(), -1);
    EXPECT_EQ(gTracks[slot].noteLists[0].count, 1u);

    const int32_t barsBefore = gTracks[slot].barCount;
    const float second = startPracticeRecording(0);
    int32_t again = -1;
    EXPECT_EQ(practiceCut(&again), cut);
    EXPECT_EQ(again, slot);
    EXPECT_EQ(gTracks[slot].barCount, barsBefore + 1);
    EXPECT_NEAR(second, gTracks[slot].barEnds[gTracks[slot].barCount - 1], 1e-5);
    EXPECT_GT(second, barLength - 1e-4f);
    finishInputRecording();

    ASSERT_EQ(gTracks[slot].markerCount, 2);
    const std::regex stamp("\\d\\d:\\d\\d:\\d\\d - [A-Z][a-z][a-z] \\d\\d");
    for (int32_t m = 0; m < 2; ++m) {
        const Marker& marker = gTracks[slot].markers[m];
        EXPECT_TRUE(std::regex_match(utf16ToUtf8(marker.name), stamp)) << utf16ToUtf8(marker.name);
        EXPECT_EQ(marker.colour, kPracticeMarkerColour);
    }
    EXPECT_EQ(gTracks[slot].markers[0].position, 0.0f);
    EXPECT_EQ(gTracks[slot].markers[1].position, static_cast<float>(barIndexAtTime(second, slot) + 1));
}

TEST_F(InputRecording, HeldNotesKeepAPracticeGoingUntilFourSecondsPastItsEnd) {
    setBars(2.0f, 4);
    ASSERT_EQ(startPracticeRecording(0), 0.0f);
    gHeldNotes = 1;
    gReleases = 0;
    const float stopAt = gAutoStopTime.load();
    gPlayPositionCs = static_cast<int32_t>((stopAt + 1.0f) * 100.0f);
    inputRecordingUpkeep();
    EXPECT_TRUE(practiceRecording());
    EXPECT_EQ(gReleases, 0);
    gPlayPositionCs = static_cast<int32_t>((stopAt + 4.0f) * 100.0f) + 1;
    inputRecordingUpkeep();
    EXPECT_EQ(gReleases, 1);
    inputRecordingUpkeep();
    EXPECT_FALSE(inputRecordingRuns());
}

TEST_F(InputRecording, APracticeOverPlaybackLeavesTheDocumentAsItWas) {
    (void)appendNote(track, 0.0f, 1.0f, 261.63f);
    gInputRecordingTrack = track;
    gAutoStopTime = 3.0f;
    gPracticeOverPlayback = true;
    gRecordStartNoteCount = 1;
    (void)appendNote(track, 1.0f, 1.5f, 293.66f);
    (void)appendNote(track, 1.5f, 2.0f, 329.63f);
    finishInputRecording();
    ASSERT_EQ(gTracks[track].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[track].noteLists[0].notes[0].frequency, 261.63f);
    EXPECT_EQ(gInputRecordingTrack.load(), -1);
}

TEST_F(InputRecording, RecordDuringAPracticeEndsItAndStartsARecordingOfItsOwn) {
    setBars(2.0f, 4);
    ASSERT_EQ(startPracticeRecording(0), 0.0f);
    int32_t slot = -1;
    ASSERT_GE(practiceCut(&slot), 0);
    toggleRecording();
    EXPECT_TRUE(inputRecordingRuns());
    EXPECT_FALSE(practiceRecording());
    EXPECT_EQ(gInputRecordingTrack.load(), resolveTrack(-1));
    EXPECT_TRUE(isRecordingActive(false, true));
    EXPECT_TRUE(gClickFlag.load());
    // R again stops it; the next upkeep finishes it.
    toggleRecording();
    inputRecordingUpkeep();
    EXPECT_FALSE(inputRecordingRuns());
    EXPECT_FALSE(isRecordingActive(true, false));
}

// The MIDI drain rests at the port poll's pace while no port is open; both
// ways of starting a recording bring it to its full pace at once.
TEST_F(InputRecording, StartingARecordingDrainsTheInputsAtTheFullPace) {
    struct Case {
        const char* name;
        bool practice;
    };
    const Case kCases[] = {{"a practice", true}, {"the record command", false}};
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
    midiin::gMidiInFactory = &midi_in_test::makeFake;
    setBars(2.0f, 4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetMidiInput();
        ASSERT_EQ(startMidiInput(), 0);
        ASSERT_EQ(midiDrainTimerPeriod(), static_cast<uint32_t>(kMidiPortPollMilliseconds));
        if (c.practice) {
            ASSERT_EQ(startPracticeRecording(0), 0.0f);
        } else {
            toggleRecording();
        }
        ASSERT_TRUE(inputRecordingRuns());
        EXPECT_EQ(midiDrainTimerPeriod(), kMidiDrainMilliseconds);
        (void)stopInputRecording(true, false, false);
        inputRecordingUpkeep();
        ASSERT_FALSE(inputRecordingRuns());
    }
    resetMidiInput();
    midiin::gMidiInFactory = nullptr;
    SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
}

// A key released before the recording's start (during the count-in) loses
// its note; a release stamped a little before its own note's start, as the
// clocks' rounding or a stalled output position give under load, keeps it.
TEST_F(InputRecording, AKeyReleasedBeforeItsOwnStartKeepsItsNoteOnlyCountInKeysAreDropped) {
    setBars(2.0f, 4);
    struct Case {
        float recordingStart;
        float noteStart;
        float released;
        bool kept;
    };
    const Case cases[] = {
        {0.0f, 0.0f, -0.0005f, true},   // pressed at the start, release stamped 0.5 ms early
        {1.0f, 1.0f, 0.99f, true},      // the same after a count-in
        {1.0f, 0.5f, 0.8f, false},      // pressed and released during the count-in
        {0.0f, 0.5f, 1.0f, true},       // an ordinary key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.released);
        gTracks[track].noteLists[0].count = 0;
        const uint32_t n = appendNote(track, c.noteStart, c.noteStart + 1.0f);
        gPlayStartBase = c.recordingStart;
        gPlayLeadIn = 0.0f;
        ASSERT_TRUE(reserveLiveNotes(0));
        gLiveNotes[0] = LiveNote{static_cast<int32_t>(n), track, kPianoType, InputDeviceKey{kInputKindAny, 0, 0, 0},
                                 69, 0, 0, 8192, 0, 64, 0, 0, 0, nullptr};
        gLiveNoteCount = 1;
        EXPECT_EQ(finishLiveNote(c.released, 0, true, track), c.kept);
        ASSERT_EQ(gTracks[track].noteLists[0].count, c.kept ? 1u : 0u);
        if (c.kept) {
            const NoteRecord& note = gTracks[track].noteLists[0].notes[0];
            EXPECT_GT(note.effectiveEnd, note.effectiveStart);
            EXPECT_LT(note.effectiveEnd, c.noteStart + 1.0f) << "the release shortened it";
        }
    }
    std::free(gLiveNotes);
    gLiveNotes = nullptr;
    gLiveNoteCount = 0;
    gLiveNoteCapacity = 0;
}

TEST_F(InputRecording, RefusalsNameWhatIsBusy) {
    struct Case {
        void (*arrange)(int32_t track);
        bool checkRecording;
        const char16_t* text;   // nullptr: no refusal
    };
    const Case cases[] = {
        {[](int32_t) {}, true, nullptr},
        {[](int32_t t) { gInputRecordingTrack = t; }, true, u"Please stop recording first"},
        {[](int32_t t) {
             gInputRecordingTrack = t;
             gAutoStopTime = 2.0f;
         },
         true, u"Please wait for practice session to finish recording, or cancel it by clicking Stop"},
        {[](int32_t t) {
             gInputRecordingTrack = t;
             gPendingInputIndex = 1;
         },
         true, u"Please wait for recorded audio to be processed, or cancel it by clicking Stop"},
        {[](int32_t) { gRecording = true; }, false, u"Please stop recording first"},
        {[](int32_t) { gPendingInputIndex = 1; }, false,
         u"Please wait for recorded audio to be processed, or cancel it by clicking Stop"},
        {[](int32_t) { gAnalysisRunning = true; }, false, u"Please wait for audio to be loaded"},
    };
    for (const Case& c : cases) {
        c.arrange(track);
        EXPECT_EQ(refuseWhileBusy(c.checkRecording, -1), c.text != nullptr);
        int32_t age = 0;
        const char16_t* shown = transientInputMessage(&age);
        if (c.text != nullptr) {
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(std::u16string(shown), c.text);
        }
        resetInputRecording();
        gRecording = false;
        gPendingInputIndex = -1;
        gAnalysisRunning = false;
    }
}

TEST_F(InputRecording, SelectALayerFirstNamesTheLayersPanel) {
    showSelectLayerFirst(u"recording");
    int32_t age = 0;
    EXPECT_EQ(std::u16string(transientInputMessage(&age)), u"Select a layer from the Layers panel before recording");
    gTracks[track].layerCount = 0;
    showSelectLayerFirst(u"recording");
    EXPECT_EQ(std::u16string(transientInputMessage(&age)), u"Add a layer using the Layers panel before recording");
}

}  // namespace

namespace {

// The record command with an audio input selected: R starts the capture with
// the recording, the audio becomes notes of the current document, R again
// stops both and the take is finished.
class RecordCommandAudio : public InputRecording {};

TEST_F(RecordCommandAudio, RRecordsTheSelectedAudioInputIntoTheCurrentDocument) {
    static FakeCaptureStream* fake = nullptr;
    gRecordingHooks.openCaptureStream = [](const CaptureDeviceInfo&) -> std::unique_ptr<CaptureStream> {
        auto stream = std::make_unique<FakeCaptureStream>();
        fake = stream.get();
        return stream;
    };
    gRecordingHooks.freeDiskBytes = [](uint64_t* bytes) {
        *bytes = 1ull << 40;
        return true;
    };
    installRecordingHooks();
    gInputRecordingHooks.audioInputSelected = [] { return true; };
    gTracks[track].frameCount = 0;
    toggleRecording();
    ASSERT_TRUE(inputRecordingRuns());
    ASSERT_TRUE(isCaptureOpen());
    ASSERT_NE(fake, nullptr);
    std::vector<int16_t> tone(44100 * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<int16_t>(std::lround(0.4 * 32767.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0)));
    }
    fake->feed16(tone);
    ASSERT_EQ(serviceCaptureEvent(), 0);
    EXPECT_TRUE(refuseWhileBusy(true, -1));   // other work waits meanwhile
    toggleRecording();
    inputRecordingUpkeep();
    EXPECT_FALSE(inputRecordingRuns());
    // The main loop serves the capture until the analysis has the take.
    for (int32_t i = 0; i < 60000 && isCaptureOpen(); ++i) {
        (void)serviceCaptureEvent();
        (void)waitForAnalysisRunEnd(10);
    }
    ASSERT_FALSE(isCaptureOpen());
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    bool found = false;
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t n = 0; n < list.count; ++n) {
        found = found || std::fabs(list.notes[n].pitch - 69.0f) < 0.05f;
    }
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

// The prompt over the editor while the record command waits for input: what
// it says follows the first selected layer's binding and the inputs' state.
class RecordPrompt : public InputRecording {
protected:
    void SetUp() override {
        InputRecording::SetUp();
        resetMidiInput();
        installInputWiring();
        gInputRecordingHooks.isActiveApplication = [] { return true; };
        addNamedLayer(track, 7, u"Bass");
    }
    void TearDown() override {
        resetMidiInput();
        gInputHooks = InputHooks{};
        resetLiveEffects();   // the wiring's live-effect hooks too
        InputRecording::TearDown();
    }
    static InputDevice& addDevice(int32_t kind, const char16_t* name, uint32_t flags) {
        InputDevice& device = gInputDevices[gInputDeviceCount++];
        std::memset(static_cast<void*>(&device), 0, sizeof(device));
        device.kind = static_cast<uint8_t>(kind);
        device.id = newInputDeviceId();
        std::u16string(name).copy(device.name, kInputDeviceNameLength - 1);
        device.flags = flags;
        return device;
    }
};

TEST_F(RecordPrompt, ThePromptNamesTheLayerAndWhatItsInputLacks) {
    const int32_t keys = addDevice(kInputKindMidi, u"Keys", 0).id;
    const int32_t pads = addDevice(kInputKindMidi, u"Pads", kInputDeviceConnected).id;
    struct Case {
        int32_t pianoInput;   // -1: not selected
        int32_t bassInput;    // -1: not selected
        const char16_t* text;
    };
    const Case cases[] = {
        {keys, -1, u"'Keys' for Piano does not appear to be connected/switched on"},
        {9999, 0, u"The recording device for Piano does not appear to be connected/switched on"},
        {pads, 0, u""},   // connected: the user just plays
        {0, -1, u"Start playing MIDI device, or select an audio device for Piano from the Input panel"},
        {0, pads, u"Start playing MIDI device, or select an audio device for Piano from the Input panel"},
        {0, 0,
         u"Start playing MIDI device to record to the selected layers\n \nOr, individually select each layer from "
         u"the Layers panel, and then an input from the Input panel"},
        {-1, -1, u"Select layer to record from the Layers panel"},
    };
    gInputRecordingTrack = track;
    for (const Case& c : cases) {
        LayerEntry* piano = layerSlotById(kPianoType, track);
        LayerEntry* bass = layerSlotById(7, track);
        piano->flags = c.pianoInput < 0 ? piano->flags & ~kLayerFlagSelected : piano->flags | kLayerFlagSelected;
        bass->flags = c.bassInput < 0 ? bass->flags & ~kLayerFlagSelected : bass->flags | kLayerFlagSelected;
        piano->input = std::max(c.pianoInput, 0);
        bass->input = std::max(c.bassInput, 0);
        uint32_t box = 0;
        EXPECT_EQ(std::u16string(inputPromptText(&box)), c.text) << c.pianoInput << " " << c.bassInput;
    }
    // Once input arrived the prompt goes.
    gInputPromptAnswered = true;
    uint32_t box = 0;
    EXPECT_EQ(std::u16string(inputPromptText(&box)), u"");
}

// The display thread asks the prompt each frame while the main thread lists
// new audio inputs: the table grows under it, and the prompt still names the
// layer's own device.
TEST_F(RecordPrompt, ThePromptIsAskedWhileInputsAreListed) {
    const int32_t keys = addDevice(kInputKindMidi, u"Keys", 0).id;
    LayerEntry* piano = layerSlotById(kPianoType, track);
    LayerEntry* bass = layerSlotById(7, track);
    piano->flags |= kLayerFlagSelected;
    bass->flags &= ~kLayerFlagSelected;
    piano->input = keys;
    gInputRecordingTrack = track;
    const std::u16string expected = u"'Keys' for Piano does not appear to be connected/switched on";
    std::atomic<bool> stop{false};
    std::atomic<int32_t> asked{0};
    std::thread display([&] {
        while (!stop.load()) {
            uint32_t box = 0;
            (void)inputPromptText(&box);
            ++asked;
        }
    });
    constexpr int32_t kInputs = 24;
    static char16_t names[kInputs][256];
    uint64_t ids[kInputs] = {};
    for (int32_t n = 0; n < kInputs; ++n) {
        formatWide(names[n], 256, u"Capture %d", n);
        ids[n] = static_cast<uint64_t>(n + 1);
        addAudioInputDevices(names, ids, n + 1);
    }
    while (asked.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    ASSERT_EQ(gInputDeviceCount, kInputs + 1);
    uint32_t box = 0;
    EXPECT_EQ(std::u16string(inputPromptText(&box)), expected);
}

TEST_F(RecordPrompt, TheLevelMeterShowsOnTheSelectedAudioInputsRowAndForgetsAGoneInput) {
    addDevice(kInputKindMidi, u"Keys", kInputDeviceConnected);
    InputDevice& line = addDevice(kInputKindAudio, u"Line In", kInputDeviceConnected);
    static int32_t shownIndex = -1;
    static float shownLevel = -1.0f;
    static bool rowThere = true;
    gInputRecordingHooks.showInputLevel = [](int32_t index, float level) {
        shownIndex = index;
        shownLevel = level;
        return rowThere;
    };
    gSelectedAudioInput = inputDeviceKeyOf(line);
    updateInputLevelMeter(0.25f);
    EXPECT_EQ(shownIndex, 1);
    EXPECT_FLOAT_EQ(shownLevel, 0.25f);
    EXPECT_FLOAT_EQ(gInputLevel.load(), 0.25f);
    EXPECT_EQ(gSelectedAudioInput.kind, kInputKindAudio);
    // The panel has no row for it any more: the selection is forgotten.
    rowThere = false;
    updateInputLevelMeter(0.5f);
    EXPECT_EQ(gSelectedAudioInput.kind, kInputKindAny);
    // The device itself is gone.
    rowThere = true;
    gSelectedAudioInput = inputDeviceKeyOf(line);
    gSelectedAudioInput.id = 4242;
    gSelectedAudioInput.captureDevice = 77;
    shownIndex = -1;
    updateInputLevelMeter(0.5f);
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(gSelectedAudioInput.kind, kInputKindAny);
}

}  // namespace

namespace {

// Audio inputs chosen in the Input panel: the name clicked with a layer
// selected binds it and R records from it; one chosen while the record
// command runs starts its capture; another chosen while that capture runs is
// refused with its message and stays off.
class AudioInputChoice : public RecordPrompt {
protected:
    void SetUp() override {
        RecordPrompt::SetUp();
        gRecordingHooks.openCaptureStream = [](const CaptureDeviceInfo& info) -> std::unique_ptr<CaptureStream> {
            opened.push_back(info.name);
            return std::make_unique<FakeCaptureStream>();
        };
        gRecordingHooks.freeDiskBytes = [](uint64_t* bytes) {
            *bytes = 1ull << 40;
            return true;
        };
        installRecordingHooks();
        installInputWiring();
        gInputRecordingHooks.isActiveApplication = [] { return true; };
        opened.clear();
        gCaptureDevices.clear();
        for (const char* name : {"Line In", "Mic"}) {
            CaptureDeviceEntry entry{};
            entry.info = CaptureDeviceInfo{CaptureDeviceKind::Fake, name, name};
            std::u16string(utf8ToUtf16(name)).copy(entry.description, kCaptureDescriptionChars - 1);
            gCaptureDevices.push_back(entry);
        }
        gRecordingHooks.addAudioInputDevices();
        gTracks[track].frameCount = 0;
    }
    void TearDown() override {
        if (isCaptureOpen()) {
            (void)abortCapture();
        }
        gCaptureDevices.clear();
        gSelectedCaptureDevice = -1;
        RecordPrompt::TearDown();
    }
    static InputDevice* audioInput(const char16_t* name) {
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if (gInputDevices[d].kind == kInputKindAudio && std::u16string(gInputDevices[d].name) == name) {
                return &gInputDevices[d];
            }
        }
        return nullptr;
    }
    static inline std::vector<std::string> opened;
};

TEST_F(AudioInputChoice, TheNameClickedBindsTheSelectedLayerAndRRecordsFromThatInput) {
    InputDevice* mic = audioInput(u"Mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(mic->flags & kInputDeviceConnected, 0u);
    LayerEntry* piano = layerSlotById(kPianoType, track);
    piano->flags |= kLayerFlagSelected;
    toggleInputBinding(mic);
    EXPECT_EQ(piano->input, static_cast<int32_t>(mic->id));
    toggleRecording();
    ASSERT_TRUE(inputRecordingRuns());
    EXPECT_TRUE(gRecording.load()) << "the capture runs with the recording";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "Mic");
    toggleRecording();
    inputRecordingUpkeep();
    EXPECT_FALSE(inputRecordingRuns());
}

// The last take's analysis still ending (its notes post-processed after the
// device closed): an input chosen meanwhile waits up to 1 s for it. One that
// stays busy refuses the input; one that ends within the wait lets it record.
TEST_F(AudioInputChoice, AnInputChosenWhileTheLastTakesAnalysisEndsWaitsForIt) {
    static std::atomic<bool> entered;
    static std::atomic<bool> release;
    entered = false;
    release = false;
    gAnalysisHooks.postProcessNotes = [](uint32_t, int32_t) {
        entered = true;
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    layerSlotById(kPianoType, track)->flags |= kLayerFlagSelected;
    toggleRecording();
    ASSERT_TRUE(inputRecordingRuns());
    InputDevice* line = audioInput(u"Line In");
    activateInputDevice(line, true);
    ASSERT_TRUE(gRecording.load());
    // The take ends; the device goes while the analysis post-processes.
    (void)finishCapture();
    // Bounds against a hang, not speed checks.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((isCaptureOpen() || !entered.load()) && std::chrono::steady_clock::now() < bound) {
        (void)serviceCaptureEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(isCaptureOpen());
    ASSERT_TRUE(entered.load());
    ASSERT_TRUE(isAnalysisRunActive());
    host->clear();
    InputDevice* mic = audioInput(u"Mic");
    activateInputDevice(mic, true);
    EXPECT_EQ(mic->flags & kInputDeviceActive, 0u) << "refused while the analysis stays busy";
    EXPECT_FALSE(gRecording.load());
    int32_t age = 0;
    const char16_t* shown = transientInputMessage(&age);
    const std::u16string boxes = host->boxes().empty() ? u"" : host->boxes().back().text;
    EXPECT_EQ(shown != nullptr ? std::u16string(shown) : boxes,
              u"Please try selecting the audio input again in a moment.\n \nZelt is currently processing earlier "
              u"audio.");
    // Released now, the run ends within the wait and the input records.
    release = true;
    activateInputDevice(mic, true);
    EXPECT_NE(mic->flags & kInputDeviceActive, 0u);
    EXPECT_TRUE(gRecording.load());
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "Mic");
    gAnalysisHooks.postProcessNotes = nullptr;
    toggleRecording();
    inputRecordingUpkeep();
}

TEST_F(AudioInputChoice, AnInputChosenDuringTheRecordCommandRecordsAndAnotherWaitsForIt) {
    layerSlotById(kPianoType, track)->flags |= kLayerFlagSelected;
    toggleRecording();
    ASSERT_TRUE(inputRecordingRuns());
    ASSERT_FALSE(gRecording.load()) << "nothing bound: no capture yet";
    InputDevice* line = audioInput(u"Line In");
    activateInputDevice(line, true);
    EXPECT_TRUE(gRecording.load());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "Line In");
    const InputDeviceKey lineKey = inputDeviceKeyOf(*line);
    EXPECT_TRUE(sameInputDevice(&gSelectedAudioInput, &lineKey));
    host->clear();
    InputDevice* mic = audioInput(u"Mic");
    activateInputDevice(mic, true);
    EXPECT_EQ(mic->flags & kInputDeviceActive, 0u) << "refused while another input records";
    int32_t age = 0;
    const char16_t* shown = transientInputMessage(&age);
    const std::u16string boxes = host->boxes().empty() ? u"" : host->boxes().back().text;
    EXPECT_EQ(shown != nullptr ? std::u16string(shown) : boxes,
              u"Please try selecting the audio input again in a moment.\n \nZelt is currently processing audio from "
              u"another input.");
    EXPECT_EQ(opened.size(), 1u);
    toggleRecording();
    inputRecordingUpkeep();
}

}  // namespace

namespace {

// Keys played into a running recording, as the drain timer sees them: the
// notes are steady tones of the piano layer (the instrument sounds aside).
class LiveNotes : public InputRecording {
protected:
    void SetUp() override {
        InputRecording::SetUp();
        gFixture = this;
        gRefreshed.clear();
        gDropped.clear();
        resetMidiInput();
        setBars(2.0f, 4);
        layerSlotById(kPianoType, track)->flags |= kLayerFlagSelected;
        gInputRecordingTrack = track;
        ASSERT_TRUE(reserveLiveNotes(0));
        gInputHooks.createInstrumentNote = [](int32_t, float start, float length, int32_t pitch, uint16_t layer,
                                              const EffectInstance*, int32_t, const EffectInstance*, int32_t,
                                              int32_t) {
            const float hz = 440.0f * std::pow(2.0f, static_cast<float>(pitch - 69) / 12.0f);
            const uint32_t n = gFixture->tone(start, start + length, hz, 2);
            gFixture->bodyOf(n).layerTypeSlots[0].type = layer;
            return static_cast<int32_t>(n);
        };
        gInputHooks.refreshLiveNoteRenders = [](int32_t index) { gRefreshed.push_back(index); };
        gInputHooks.dropLayerNoteRenders = [](const uint16_t* layers, int32_t count, float time) {
            for (int32_t i = 0; i < count; ++i) {
                gDropped.emplace_back(layers[i], time);
            }
        };
    }
    void TearDown() override {
        gInputRecordingTrack = -1;
        clearVoiceCache();
        resetMidiInput();
        gInputHooks = InputHooks{};
        resetLiveEffects();
        InputRecording::TearDown();
    }
    // A key pressed at time and the drain after it; the note it made.
    uint32_t press(float time, int32_t key = 69) {
        EXPECT_TRUE(onMidiNoteOn(nullptr, time, key, 100, 0, 0));
        processQueuedMidiEvents();
        return gTracks[track].noteLists[0].count - 1;
    }

    static inline LiveNotes* gFixture = nullptr;
    static inline std::vector<int32_t> gRefreshed;
    static inline std::vector<std::pair<uint16_t, float>> gDropped;
};

}  // namespace

TEST_F(LiveNotes, AKeysNoteHasItsVoiceReadyAfterTheNextDrain) {
    const uint32_t n = press(1.0f);
    ASSERT_EQ(gLiveNoteCount, 1);
    EXPECT_EQ(gLiveNotes[0].fresh, 0);
    EXPECT_EQ(gLiveNotes[0].pendingSound, nullptr);
    // The voice made by the drain is the note's and the cache's: the renderer
    // only refreshes it.
    const NoteBody& body = bodyOf(n);
    ASSERT_EQ(body.voiceCount, 1);
    EXPECT_EQ(cachedVoiceCount(), 1);
    EXPECT_NE(body.flags & kBodyFlagLiveMidi, 0);
    const Rendered out = renderOffline(static_cast<int32_t>(1.1f * kTestRate), static_cast<int32_t>(1.3f * kTestRate));
    EXPECT_NEAR(peakFrequency(out.left, 0, out.left.size(), kTestRate), 440.0, 440.0 * 0.03);
    EXPECT_EQ(bodyOf(n).voiceCount, 1);
}

TEST_F(LiveNotes, AReleasedKeysNoteIsDrawnAgainUnlessTheReleaseDeletedIt) {
    struct Case {
        const char* name;
        float recordingStart;   // the play start after the count-in
        bool kept;
    };
    const Case kCases[] = {
        {"released after its start: shortened and redrawn", 0.0f, true},
        {"pressed and released in the count-in: deleted", 2.0f, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        gRefreshed.clear();
        gPlayStartBase = c.recordingStart;
        gPlayLeadIn = 0.0f;
        const uint32_t n = press(1.0f);
        ASSERT_TRUE(onMidiNoteOff(nullptr, 1.5f, 69, 0, 0));
        EXPECT_EQ(gLiveNoteCount, 0);
        EXPECT_EQ(gRefreshed, c.kept ? std::vector<int32_t>{static_cast<int32_t>(n)} : std::vector<int32_t>{});
        ASSERT_EQ(gTracks[track].noteLists[0].count, c.kept ? 1u : 0u);
    }
    gPlayStartBase = 0.0f;
}

TEST_F(LiveNotes, ALayerLiveInputChangedLosesItsDrawingsFromTheChangeAndItsVoices) {
    const uint32_t n = press(1.0f);
    ASSERT_EQ(bodyOf(n).voiceCount, 1);
    bodyOf(n).flags &= static_cast<uint16_t>(~kBodyFlagEdited);
    // A controller moves the layer's level (no live note is lent to the
    // effects here: the change goes to the layer).
    const float values[3] = {-6.0f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_TRUE(applyInputEffectValues(nullptr, EffectKey{kEffectTypeLevel, 0, 0}, values, kPianoType, -1, 1.25f));
    processQueuedMidiEvents();
    ASSERT_EQ(gDropped.size(), 1u);
    EXPECT_EQ(gDropped[0].first, kPianoType);
    EXPECT_FLOAT_EQ(gDropped[0].second, 1.25f);
    EXPECT_NE(bodyOf(n).flags & kBodyFlagEdited, 0) << "its voices are rebuilt";
    EXPECT_EQ(layerSlotById(kPianoType, track)->flags & kLayerFlagMidiMark, 0);
    // Handled once.
    processQueuedMidiEvents();
    EXPECT_EQ(gDropped.size(), 1u);
}
