// Recording from inputs: the record command (with a count-in when playback
// has to start), practice recordings that a key played while nothing records
// starts by itself (kept in the "Practice Clips" cut, or dropped again over a
// running playback) and that end 1.5 beats after the last event, the audio
// capture the record command starts and stops, the metronome clicks, the
// refusals of other work meanwhile and the prompts over the main window.
// Owns the recording state (gAutoStopTime, the flags, the clicks, the count-in
// beat, the transient message) and gInputRecordingHooks; gInputRecordingTrack
// lives in the document area. Main thread, except the clicks, which the voice
// collection builds under gTrackDataMutex.
// Uses: audio recording, transport, document.
#pragma once

#include <atomic>
#include <cstdint>

struct NoteRecord;

constexpr float kClickSeconds = 0.25f;
// Pitches of a bar line, a beat and a subdivision click.
constexpr float kClickPitches[3] = {96.0f, 84.0f, 72.0f};
// Cut flag of the practice cut; the Zel shows its cuts.
constexpr uint16_t kCutFlagPractice = 0x0080;
// Value of a practice marker.
constexpr int32_t kPracticeMarkerColour = 0xD0F1FF;
// The play position is unknown.
constexpr float kNoPosition = 2147483648.0f;

extern std::atomic<float> gAutoStopTime;      // 0: by the record command; else the practice's end
extern bool gPracticeOverPlayback;
extern bool gInputPromptAnswered;             // an input event arrived (prompts go)
extern bool gInputStopRequest;
extern bool gInputMode;
extern bool gInputModeKeep;
extern std::atomic<bool> gClickFlag;          // the recording plays metronome clicks
extern int32_t gRecordStartNoteCount;
extern float gCountInBeat;                    // seconds, 0 no count-in
extern float gCountInQuarterBeat;
extern uint8_t gClickBeatPercent;
extern uint8_t gClickGridLevel;

// One metronome click: a note of the metronome layer.
struct MetronomeClick {
    float start;
    float end;
    float pitch;
    uint8_t level;   // 0 bar line, 1 beat, 2 subdivision
};
// The clicks of the running recording (nullptr none) and their count.
const MetronomeClick* metronomeClicks(int32_t* count);
// Adds the clicks sounding in [firstFrame, firstFrame + frames) of the output
// to channels from offset on, full scale fullScale: short decaying tones at the
// clicks' pitches. Render thread, right after the voices were collected.
void mixMetronomeClicks(float* const* channels, int32_t channelCount, int32_t offset, int32_t frames,
                        int64_t firstFrame, int32_t rate, float fullScale);

// What the recording asks of the inputs, the layers and the panels (the MIDI
// input and the panels install them; the defaults are harmless).
struct InputRecordingHooks {
    // Live notes (MIDI keys held). Defaults: true, nothing, 0.
    bool (*reserveLiveNotes)(int32_t count) = nullptr;
    void (*releaseAllLiveNotes)(int32_t track) = nullptr;
    int32_t (*heldLiveNoteCount)() = nullptr;
    // Every input device loses flag 0x40. Default: nothing.
    void (*clearDeviceRecordFlags)() = nullptr;
    // A MIDI input is connected. Default false.
    bool (*midiInputConnected)() = nullptr;
    // Binds the inputs to the selected layers, prepares their sounds and
    // ranges, and says whether any selected layer is bound. Default false.
    bool (*prepareSelectedLayers)(int32_t track) = nullptr;
    // The layer type of a device's layer in a track (0 none). Default 0.
    uint16_t (*deviceLayerType)(int32_t device, int32_t track) = nullptr;
    // The device index of the first active input, -1 none. Default -1.
    int32_t (*firstActiveInput)() = nullptr;
    // Binds a layer of a track to a device. Default: nothing.
    void (*bindLayerToDevice)(int32_t track, int32_t layer, int32_t device) = nullptr;
    // The MIDI controllers restart their timing at the output position. Default: nothing.
    void (*restartTiming)(int32_t device, float time) = nullptr;
    // An audio input is selected; its analysis mode code. Defaults false, 0.
    bool (*audioInputSelected)() = nullptr;
    uint16_t (*selectedAudioInputMode)() = nullptr;
    // Learn mode off; panels refreshed; the input panel opened. Defaults: nothing.
    void (*endLearnMode)() = nullptr;
    void (*refreshPanels)() = nullptr;
    void (*openInputPanel)() = nullptr;
    // The main window has input focus. Default false.
    bool (*isActiveApplication)() = nullptr;
    // The default layer of a document without layers. Default: addLayerOfType(1).
    int32_t (*addDefaultLayer)(int32_t track) = nullptr;
    // The input a layer is bound to (its device id): kLayerInputMissing, or
    // kLayerInputOff / kLayerInputConnected with its name in name. Default: connected.
    int32_t (*inputOfLayer)(int32_t deviceId, char16_t* name, int32_t count) = nullptr;
    // The Input panel's row of the device shows the level (0..1); false when
    // the panel has no row for it. Default true.
    bool (*showInputLevel)(int32_t deviceIndex, float level) = nullptr;
    // The selected audio input's device index, -1 when none or it is gone. Default -1.
    int32_t (*selectedAudioInputIndex)() = nullptr;
    // Forgets the selected audio input. Default: nothing.
    void (*clearSelectedAudioInput)() = nullptr;
};
constexpr int32_t kLayerInputMissing = -1;
constexpr int32_t kLayerInputOff = 0;
constexpr int32_t kLayerInputConnected = 1;
extern InputRecordingHooks gInputRecordingHooks;

// The record command (R, bar command 260, the menus).
void toggleRecording();
bool prepareInputRecording();
bool startInputRecording();
// A key played while nothing records: the start time, -1 when none started.
float startPracticeRecording(int32_t device);
bool stopInputRecording(bool stopPlayback, bool stopCapture, bool moveCursor);
void stopPracticeSession();
void finishInputRecording();
bool startAudioInputCapture();
void setInputMode(bool on, bool keep);
bool isRecordingActive(bool countPendingAudio, bool onlyRecordCommand);
bool inputRecordingRuns();
bool practiceRecording();
// True when the caller must not go on (the message was shown).
bool refuseWhileBusy(bool checkRecording, int32_t track);
void showInputMessage(const char16_t* text);
const char16_t* transientInputMessage(int32_t* ageMs);
void showSelectLayerFirst(const char16_t* action);
void extendAutoStop(float time);
// The upkeep: auto-stop and the finish of a requested stop. Main thread.
void inputRecordingUpkeep();
float lastBarLength(int32_t track);
float countInLength(float cursor);
float inputPlaybackStartTime(bool lessQuarterBeat);
void buildMetronomeClicks(float from, float to);
void clearMetronomeClicks();
void updateInputLevelMeter(float level);
// The prompt drawn over the main window (empty when none) and its box colour.
const char16_t* inputPromptText(uint32_t* boxColour);
// Tests: back to no recording.
void resetInputRecording();
// Joins the MIDI and audio inputs, this recording and the instrument notes
// (input_wiring.cpp; once at start-up, after the MIDI input's own hooks).
void installInputWiring();
