// MIDI input: the live ports and their event rings, the per-device controller
// (14-bit pairs, registered parameters, MPE zones), the input devices with
// their assignment groups, controller mapping and MPE, the MIDI event
// handlers, learn mode, the input panel's state and the device files.
// Owns gMidiInputControl, the port list (gMidiPortNames ...), the learn state
// (gLearnMode ...), gPendingBarCommand's hook, the per-type range defaults and
// gInputHooks. The device table gInputDevices, InputDeviceKey, LiveNote and
// gLiveNotes live in document/status_file.h.
// Threads: everything runs on the main thread (the 10 ms drain, panels, files)
// except the port callbacks, which only fill their port's ring. The main thread
// changes assignment groups under gInputDevicesMutex; the display thread reads
// them under a zero-wait try of it.
// Uses: editing, document, utils, platform (midi_in).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "audio/midi_file.h"
#include "document/effect_instances.h"
#include "document/status_file.h"
#include "editing/effect_types.h"
#include "platform/midi_in/midi_in.h"

struct LayerEntry;
union SDL_Event;

// ===========================================================================
// Limits
// ===========================================================================

// Ports listed at most (the table of names and indices).
constexpr int32_t kMaxMidiPorts = 256;
constexpr int32_t kMidiPortNameLength = 256;   // units with the terminator
// Events one port's ring holds between two drains (10 ms): 4,096 is 400,000
// events a second, more than a MIDI cable carries by a hundred times.
constexpr uint32_t kMidiRingCapacity = 4096;
static_assert((kMidiRingCapacity & (kMidiRingCapacity - 1)) == 0, "the ring masks its indices");
// The drain timer's period while events can come (a port is open) or a
// recording runs; otherwise it ticks for the port poll alone.
constexpr uint32_t kMidiDrainMilliseconds = 10;
// The port list is compared with the last one this often (the device-change poll).
constexpr int32_t kMidiPortPollMilliseconds = 1000;
// Live notes grow by this many records.
constexpr int32_t kLiveNoteStep = 512;
// Entries of one assignment list, as the files count them.
constexpr int32_t kMaxAssignmentEntries = 65535;
// Longest description text (units, without the terminator).
constexpr int32_t kDescriptionLength = 128;
// Bar command codes a controller can leave (255 rewind ... 262 time signature).
constexpr int32_t kFirstBarCommand = 255;
constexpr int32_t kLastBarCommand = 262;
// The MIDI start clock before any input started.
constexpr int32_t kMidiStartUnset = -1;
// Output position while nothing plays (2^31 seconds).
constexpr float kNoOutputPosition = 2147483648.0f;
// A time at or above this cannot be placed (about 124 days).
constexpr float kUnplaceableTime = 10737418.0f;

// ===========================================================================
// Ports and event queue (midi_live_port.cpp)
// ===========================================================================

// The exception of the MIDI input classes; the message begins with the class
// and method that failed.
class MIDILiveError {
public:
    MIDILiveError(std::string message, int32_t code) : mMessage(std::move(message)), mCode(code) {}
    const std::string& message() const { return mMessage; }
    int32_t code() const { return mCode; }

private:
    std::string mMessage;
    int32_t mCode;
};

// One event as the callback stores it: the id of its port, its arrival number
// (order across ports), device and document seconds, and the message bytes.
struct MidiInputEvent {
    uint32_t portId;          // MIDILivePort::portId of the port that received it
    uint64_t sequence;        // arrival order across all ports
    float deviceTime;         // seconds since the port started
    float documentTime;       // MIDILivePort::eventDocumentTime of deviceTime
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};
static_assert(std::is_trivially_copyable_v<MidiInputEvent>);

class MIDILivePortCntrl;

// One input port of a controller: the backend port, its ring and its clock.
class MIDILivePort {
public:
    explicit MIDILivePort(MIDILivePortCntrl* owner);
    ~MIDILivePort();   // deactivates (errors swallowed) and closes
    MIDILivePort(const MIDILivePort&) = delete;
    MIDILivePort& operator=(const MIDILivePort&) = delete;

    // Throws MIDILiveError with the message of the port layer's result.
    int32_t openPort(uint32_t deviceIndex);
    void activate(float position);
    void deactivate();
    void restartClock(float position);
    float eventDocumentTime(float deviceTime) const;   // any thread
    bool isOpen() const { return mPort != nullptr && mPort->isOpen(); }
    bool isActive() const { return mActive != 0; }
    uint32_t portId() const { return mPortId; }
    uint32_t deviceIndex() const { return mDeviceIndex; }
    MIDILivePortCntrl* owner() const { return mOwner; }
    // Calls the owner's event method of the status byte; *result receives the
    // note index NoteOn and NoteOff give. Main thread.
    void dispatchMessage(float documentTime, float deviceTime, uint8_t status, uint8_t data1, uint8_t data2,
                         int32_t* result);

    // The ring: the callback writes, the drain reads. Any thread / main thread.
    bool pushEventRt(const uint8_t* bytes, size_t count, double deviceSeconds);   // audio thread (backend)
    uint64_t ringWriteIndex() const { return mWrite.load(std::memory_order_acquire); }
    uint64_t ringReadIndex() const { return mRead.load(std::memory_order_relaxed); }
    const MidiInputEvent& ringAt(uint64_t index) const { return mRing[index & (kMidiRingCapacity - 1)]; }
    void ringAdvance(uint64_t to) { mRead.store(to, std::memory_order_release); }
    uint64_t droppedEvents() const { return mDropped.load(std::memory_order_relaxed); }

private:
    static void onMessageRt(void* self, const uint8_t* bytes, size_t count, double deviceSeconds);

    int32_t mErrorNumber = 0;
    MIDILivePortCntrl* mOwner;
    std::unique_ptr<midiin::MidiInPort> mPort;
    float mActivationTime = 0.0f;
    std::atomic<float> mClockOffset{0.0f};
    std::atomic<float> mPositionAtRestart{0.0f};
    uint32_t mDeviceIndex = 0;
    int32_t mActive = 0;
    uint32_t mPortId;
    std::unique_ptr<MidiInputEvent[]> mRing;
    std::atomic<uint64_t> mWrite{0};
    std::atomic<uint64_t> mRead{0};
    std::atomic<uint64_t> mDropped{0};
};

// Whether a message is a whole short message: a status byte, as many data
// bytes as it needs, none of them 0x80 or more. Sysex is never whole.
bool isWholeMidiMessage(const uint8_t* bytes, size_t count);

// The port list gMidiInputControl fills.
extern char16_t gMidiPortNames[kMaxMidiPorts][kMidiPortNameLength];
extern uint32_t gMidiPortIndices[kMaxMidiPorts];
extern int32_t gMidiPortCount;
// clockCentiseconds at the first MIDI input start, kMidiStartUnset before.
extern int32_t gMidiStartClock;
// Events the rings dropped because they were full (all ports, all runs).
extern std::atomic<uint64_t> gMidiDroppedEvents;

// 0 when gMidiInputControl is ready afterwards, 1 when its port could not be
// made. Lists the ports, registers them as devices and starts the drain timer.
int32_t startMidiInput();
// Lists the ports again and connects or disconnects the devices (device change).
void refreshMidiInputPorts();
// Stops every port and frees the controllers (shutdown).
void releaseMidiInput();
// Takes the events queued when it began, in arrival order, and dispatches
// them; then the upkeep. A call while one runs does nothing. Main thread.
void drainMidiInputQueue();
// gMidiInputControl's held keys of its file-input note builder.
void queryPlayingNotes(uint8_t* out128);
// The drain timer: an SDL timer posts a tick to the main loop every
// wantedMidiDrainPeriod; serviceMidiInputEvent runs the drain for it (true
// when the event was ours). updateMidiDrainPace restarts a running timer
// whose period is no longer the wanted one (main thread).
void startMidiDrainTimer();
void stopMidiDrainTimer();
uint32_t wantedMidiDrainPeriod();
void updateMidiDrainPace();
bool serviceMidiInputEvent(const SDL_Event& event);
// Compares the port list with the last one (at most once a second); a change
// runs refreshMidiInputPorts and the capture devices' refresh hook.
void pollMidiPortChanges();

// ===========================================================================
// The controller of one device (midi_live_controller.cpp)
// ===========================================================================

class MIDILivePortCntrl {
public:
    MIDILivePortCntrl();
    ~MIDILivePortCntrl();
    MIDILivePortCntrl(const MIDILivePortCntrl&) = delete;
    MIDILivePortCntrl& operator=(const MIDILivePortCntrl&) = delete;

    // Guarded: 1 on success, 0 with the last error set.
    int32_t ActivatePort();
    int32_t EnumerateMIDIRecordingDevices(int32_t* count, uint32_t* indices,
                                          char16_t (*names)[kMidiPortNameLength], int32_t capacity);
    int32_t SelectMIDIRecordingDevice(uint32_t deviceIndex);
    int32_t StartFileInput();
    int32_t StartReceiving();
    int32_t StopCapturing();
    int32_t QueryPlayingNotes(uint8_t* out) const;
    // Plain.
    void RestartTiming(float position);
    int32_t LastErrorCode() const { return mLastErrorCode; }
    const std::string& LastErrorText() const { return mLastErrorText; }
    void SetInstrumentName(const char16_t* text);
    bool inFileInput() const { return mFileInputA != 0 || mFileInputB != 0; }
    MIDILivePort* port() const { return mPort.get(); }
    // Frees the port (its backend closed first: no callback runs after).
    void releasePort();
    MidiNoteBuilder& builder() { return mBuilder; }

    // Event methods (main thread); -1 outside file-input mode.
    int32_t NoteOn(double time, int32_t channel, int32_t key, int32_t velocity);
    int32_t NoteOff(double time, int32_t channel, int32_t key);
    int32_t PolyPressure(double time, int32_t channel, int32_t key, int32_t pressure);
    void ControlChange(double time, int32_t channel, int32_t controller, int32_t value);
    void ProgramChange(double time, int32_t channel, int32_t program);
    void ChannelPressure(double time, int32_t channel, int32_t pressure);
    int32_t PitchBend(double time, int32_t channel, int32_t value);
    void UpdateTime(float documentTime, float deviceTime);

    // MPE zones: 1 lower, 2 upper, 0 none; roles 0 none, 1 manager, 2 member.
    int32_t ChannelZone(int32_t channel) const;
    int32_t ChannelRole(int32_t channel) const;
    uint8_t lowerZoneMembers() const { return mLowerMembers; }
    uint8_t upperZoneMembers() const { return mUpperMembers; }
    // The 14-bit pair table of a channel (MSBs 0-31, LSBs 32-63).
    uint8_t pairValue(int32_t channel, int32_t controller) const { return mPairs[channel & 15][controller & 63]; }

private:
    void flushZone(int32_t zone, int32_t manager, int32_t firstMember, int32_t lastMember);
    void setError(int32_t code, const std::string& text);

    int32_t mFileInputA = 0;
    int32_t mFileInputB = 0;
    MidiNoteBuilder mBuilder;
    int32_t mLastErrorCode = 0;
    std::string mLastErrorText = "No error recorded.";
    uint8_t mLowerMembers = 15;
    uint8_t mUpperMembers = 0;
    // Kept per channel: one table for all channels would let controller 7 on
    // one channel change the value controller 39 gives on another.
    uint8_t mPairs[kMidiChannelCount][64] = {};
    uint8_t mRpnMsb[kMidiChannelCount] = {};
    uint8_t mRpnLsb[kMidiChannelCount] = {};
    float mLastDocumentTime = -1.0f;
    float mLastDeviceTime = -1.0f;
    int32_t mPendingBend[kMidiChannelCount];
    int32_t mPendingPressure[kMidiChannelCount];
    int32_t mPendingTimbre[kMidiChannelCount];
    std::unique_ptr<MIDILivePort> mPort;
};
// The program-wide controller: lists the ports and serves the MIDI file
// import in file-input mode. Lives for the whole run.
extern MIDILivePortCntrl gMidiInputControl;

// ===========================================================================
// Input devices and assignment store (input_devices.cpp)
// ===========================================================================

// A controller's binding: a panel control or a bar command.
struct ControllerAssignment {
    int32_t kind;            // 0 panel control, 1 bar command
    int32_t panelId;         // the side panel holding the control
    int64_t itemId;          // the panel item (effects panel: the EffectKey); kind 1: the command code
    int64_t subItemId;       // -1 when the control sits on the item itself
    uint8_t controlIndex;    // which control of the row (effect: the parameter index)
};
static_assert(std::is_trivially_copyable_v<ControllerAssignment>);

// Reach of pitch bend (semitones, up to 96), pressure and timbre (percent).
struct PerformanceRangeEntry {
    float value;
    uint8_t enabled;
};
struct PerformanceRanges {
    PerformanceRangeEntry entries[3];   // 0 pitch bend, 1 pressure, 2 timbre
};
static_assert(std::is_trivially_copyable_v<PerformanceRanges>);
constexpr float kRangeMaximum[3] = {96.0f, 100.0f, 100.0f};

// The bindings of one device for one layer type (0: the master group).
struct AssignmentGroup {
    uint16_t layerType;
    EffectInstance* keyLists[128];                 // malloc'd, per key
    uint16_t keyCounts[128];
    uint16_t keyCapacities[128];
    ControllerAssignment* controllerLists[kControllerCount];   // malloc'd, per controller
    uint16_t controllerCounts[kControllerCount];
    uint16_t controllerCapacities[kControllerCount];
    PerformanceRanges* standardRanges;             // nullptr while unset
    PerformanceRanges* mpeRanges;
    int32_t* analysisSetting;                      // audio inputs; nullptr while unset
};
static_assert(std::is_trivially_copyable_v<AssignmentGroup>);

// Wide names of the 128 controllers.
extern const char16_t* const kControllerNames[kControllerCount];
// Learn state and the program-wide input state.
extern std::atomic<int32_t> gLearnMode;          // 0 off, 1 waiting, 2 learned
extern std::atomic<uint8_t> gLearnedController;  // 255 none
extern std::atomic<uint8_t> gLearnedKey;         // 255 none
extern InputDeviceKey gLearningDeviceKey;        // valid while gLearningDeviceSet
extern bool gLearningDeviceSet;
extern int32_t gLearnAssignmentCount;            // bindings since the last learn
extern int32_t gLearnStartTime;                  // clockMilliseconds when switched on
extern InputDeviceKey gSelectedAudioInput;       // kind 2 when none
extern uint16_t gSelectedAudioInputLayerType;
// Range defaults of each layer type (standard, MPE), nullptr unset.
extern PerformanceRanges* gLayerTypeRanges[1024][2];

inline uint32_t nextInputDeviceId() { return newInputDeviceId(); }
InputDeviceKey inputDeviceKeyOf(const InputDevice& device);
bool sameInputDevice(const InputDeviceKey* a, const InputDeviceKey* b);
InputDevice* findInputDevice(const InputDeviceKey* key);
InputDevice* findInputDeviceById(int32_t id);
InputDevice* inputDeviceAt(int32_t index);
InputDevice* deviceOfPortController(const MIDILivePortCntrl* controller);
InputDevice* deviceOfPortId(uint32_t portId);
int32_t inputDeviceIndex(const InputDevice* device);
AssignmentGroup* findOrAddAssignmentGroup(InputDevice* device, uint16_t layerType, bool create);
uint16_t* controllerPosition(InputDevice* device, int32_t controller, int32_t channel);
uint16_t defaultControllerPosition(int32_t controller);
void toggleControllerAssignment(InputDevice* device, uint16_t layerType, int32_t controller, int32_t kind,
                                int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex);
void setControllerAssignment(InputDevice* device, uint16_t layerType, int32_t controller, EffectKey key,
                             uint8_t controlIndex);
int32_t rangeIndexOfController(int32_t controller);
void addMidiInputDevices();
void addAudioInputDevices(const char16_t (*names)[256], const uint64_t* ids, int32_t count);
void markConnectedAudioInputs();
void connectMidiInputs();
void stopDeviceMidiInputs();
LayerEntry* findDeviceLayer(const InputDevice* device);
uint16_t deviceLayerType(const InputDeviceKey* audioKey, int32_t track);
bool reserveLiveNotes(int32_t n);
int32_t findLiveNote(uint16_t layerType, const InputDeviceKey* device, int32_t key, int32_t channel, int32_t zone,
                     int32_t track);
// The output position: gOutputPlayTime while the output plays, else 2^31.
float outputPosition();
// Frees every group of a device.
void freeAssignmentGroups(InputDevice* device);
// Tests: frees every device's groups and controller, the live notes, the learn
// state and the port list; the device table is emptied.
void resetMidiInput();

// ===========================================================================
// Controller mapping and MPE (controller_mapping.cpp)
// ===========================================================================

bool applyControllerToAssignments(const InputDeviceKey* key, float time, int32_t liveIndex, int32_t controller,
                                  int32_t channel, int32_t perNoteValue, bool applyToLayers, bool noCommand);
void decideMpeMode(InputDevice* device, int32_t channel, int32_t zone);
void setMidiDefaults(InputDevice* device);
void applyLayerTypeRanges(const InputDeviceKey* key, uint16_t layerType);
void reapplyControllers(InputDevice* device, uint16_t layerType, int32_t channel, bool noCommand);
void resetLayerInputControllers(int32_t channel, bool noCommand);
PerformanceRangeEntry* findRangeEntry(InputDevice* device, uint16_t layerType, int32_t rangeIndex);
// The effect value a normalised controller position gives (Level, Shift Pitch, others).
float controllerEffectValue(EffectKey key, int32_t controlIndex, float normalised);
// An effects-panel item id and the effect key it names (the key's 64 bits).
int64_t itemIdOfEffectKey(EffectKey key);
EffectKey effectKeyOfItemId(int64_t itemId);
// The catalogue key of the built-in effect of a type ({type, 0, 0} when missing).
EffectKey builtinEffectKey(uint16_t type);


// ===========================================================================
// MIDI event handling (midi_events.cpp)
// ===========================================================================

bool onMidiNoteOn(const InputDeviceKey* key, float time, int32_t note, int32_t velocity, int32_t channel,
                  int32_t zone);
bool onMidiNoteOff(const InputDeviceKey* key, float time, int32_t note, int32_t channel, int32_t zone);
bool onMidiController(const InputDeviceKey* key, float time, int32_t controller, int32_t value,
                      int32_t managerValue, int32_t bits, int32_t channel, int32_t zone, int32_t role);
bool onMidiDataEntry(const InputDeviceKey* key, float time, int32_t controller, int32_t parameter, int32_t value,
                     int32_t channel, int32_t zone, int32_t role);
bool onMidiChannelEvent(const InputDeviceKey* key, float time, int32_t kind, int32_t value, int32_t managerValue,
                        int32_t note, int32_t channel, int32_t zone, int32_t role);
// The handlers the controllers call (the ones above; tests put recorders in).
struct MidiEventHandlers {
    bool (*noteOn)(const InputDeviceKey*, float, int32_t, int32_t, int32_t, int32_t) = onMidiNoteOn;
    bool (*noteOff)(const InputDeviceKey*, float, int32_t, int32_t, int32_t) = onMidiNoteOff;
    bool (*controller)(const InputDeviceKey*, float, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t) = onMidiController;
    bool (*dataEntry)(const InputDeviceKey*, float, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t) = onMidiDataEntry;
    bool (*channelEvent)(const InputDeviceKey*, float, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t) = onMidiChannelEvent;
};
extern MidiEventHandlers gMidiEventHandlers;
void releaseAllLiveNotes(int32_t track);
bool finishLiveNote(float time, int32_t liveIndex, bool recording, int32_t track);
void processQueuedMidiEvents();
// The event time placed on the output's axis; false when it cannot be placed.
bool clampEventTime(float* time);

// ===========================================================================
// MIDI learn (midi_learn.cpp)
// ===========================================================================

void toggleMidiLearn();
void learnController(const InputDeviceKey* key, int32_t controller, bool forced);
void learnKey(const InputDeviceKey* key, int32_t note);
void assignLearnedController(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex);
bool isAssignedToLearnedController(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId,
                                   uint8_t controlIndex);
bool isAssignedToLearnedKey(EffectKey key);
// What a control is bound to ("" outside learn mode); the text lives in a
// buffer the next call overwrites.
const char16_t* describeInputAssignments(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId,
                                         int32_t firstControl, int32_t controlCount);
// Appends name to text (at most kDescriptionLength - 1 units) with the
// separator; false once the text is full ("…" appended when room is left).
bool appendDescription(char16_t* text, const char16_t* separator, const char16_t* name);
// The catalogue names of the sounds a key places for the selected layers
// bound to inputs (else the active inputs' master groups), ", " between them;
// the same buffer as describeInputAssignments.
const char16_t* describeKeyAssignments(int32_t key);
// The learn prompt's text and title (empty outside learn mode).
void learnPromptText(char16_t* text, int32_t textCount, char16_t* title, int32_t titleCount);
// The learn slot the effect catalogue assigns to (the learned key, -1 none)
// and the learning device's id (0 none).
int32_t learnInputSlot();
int32_t learnInputDevice();
// Keyboard marks of learn mode: per key {red, green, blue, count} sums.
void addLearnKeyColours(float (*sums)[4]);

// The effect catalogue's learned key (key_assignments.cpp): sets (adds) or
// removes an instance in a key's list of a device's group for a layer type
// (0 master). False for an unknown device, key or a list that cannot grow.
bool setKeyAssignmentValues(int32_t deviceId, int32_t layerType, int32_t key, EffectKey effect, const float* values,
                            bool absolute);
bool removeKeyAssignment(int32_t deviceId, int32_t layerType, int32_t key, EffectKey effect);

// ===========================================================================
// Input panel state (input_panel_state.cpp)
// ===========================================================================

struct InputPanelSlider {
    float value;               // 0..1
    char16_t valueText[32];
};
void selectInputDevice(const InputDeviceKey* key, bool clearOthers);
void activateInputDevice(InputDevice* device, bool clearOthers);
void toggleInputDeviceOff(int32_t deviceIndex);
void bindInputsToLayers();
void cycleInputMode(InputDevice* device);
void setRangeFromSlider(InputDevice* device, int32_t subRow, float value);
uint16_t analysisModeForInput(const InputDevice* device);
void setAudioDefaults(InputDevice* device);
void rangeValueText(const PerformanceRanges* ranges, int32_t index, char16_t* out, int32_t count);
// Clicking an input's name: binds or unbinds the selected layers.
void toggleInputBinding(InputDevice* device);
// An audio input's analysis setting (0..5) for the selected layers' types, or its master group.
void setAudioInputSetting(InputDevice* device, int32_t setting);
// The sub-row label of an analysis setting ("" outside 0..5).
const char16_t* analysisSettingLabel(int32_t setting);

// ===========================================================================
// Device configuration files (device_configs.cpp)
// ===========================================================================

constexpr int32_t kDeviceConfigVersion = 1;
// The device's file name without the folder and ".ini".
std::u16string deviceFileName(const InputDevice& device);
// The text of a device's file.
std::u16string deviceConfigText(InputDevice* device);
// Writes every device's file; false when any write failed (the old file stays).
bool saveDeviceConfigs();
bool loadDeviceConfigs(int32_t kind);
// Reads a device file's text into the device; false when it is unreadable.
bool readDeviceConfigText(InputDevice* device, const char16_t* text, size_t length, bool* tooNew);
void resetDeviceConfig(int32_t deviceIndex, bool silent);
bool importDeviceConfig(const char16_t* path);

// ===========================================================================
// Hooks into the areas above and beside (harmless defaults until installed)
// ===========================================================================

struct InputHooks {
    // Recording from inputs. Defaults: no practice recording (-1), nothing.
    float (*startPracticeRecording)(InputDevice* device) = nullptr;
    void (*extendAutoStop)(float time) = nullptr;
    void (*stopInputRecording)(bool stopPlayback, bool stopCapture, bool moveCursor) = nullptr;
    void (*finishInputRecording)() = nullptr;
    void (*setInputMode)(bool on, bool keep) = nullptr;
    bool (*inputRecordingByCommand)() = nullptr;                  // default false
    bool (*practiceOverPlayback)() = nullptr;                     // default false
    float (*beatLengthAt)(float time, int32_t track) = nullptr;   // default 0.5
    // Applies effect values from a controller (live note or layers). Default: nothing.
    void (*applyInputEffectValues)(const InputDeviceKey* key, EffectKey effect, const float* values,
                                   uint16_t layerType, int32_t liveIndex, float time, bool channelPressure) = nullptr;
    // Instrument sounds. Defaults: no note (-1), no sound (false), not added (false).
    int32_t (*createInstrumentNote)(int32_t track, float start, float length, int32_t pitch, uint16_t layerType,
                                    const EffectInstance* masterKeys, int32_t masterCount,
                                    const EffectInstance* layerKeys, int32_t layerCount, int32_t kind) = nullptr;
    bool (*layerHasInstrumentSound)(LayerEntry* layer, bool refresh) = nullptr;
    bool (*addKeyAssignment)(InputDevice* device, uint16_t layerType, int32_t key, EffectKey effect,
                             const float* values) = nullptr;
    // Layers: new layers of the type take this input. Default: nothing.
    void (*rememberLayerInput)(uint16_t layerType) = nullptr;
    // The panel framework (ui). Defaults: none, nothing.
    bool (*findEffectPanelRow)(EffectKey key, int32_t* panelId, int64_t* itemId) = nullptr;
    int32_t (*panelTypeOf)(int32_t panelId) = nullptr;            // default 0 (no panel)
    // Moves a slider control of panel (types 11, 13, 14) to value as if the user had.
    void (*runPanelControl)(int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex,
                            float value) = nullptr;
    bool (*isPanelRowKindSound)(int32_t panelId, int64_t itemId) = nullptr;   // row kind 5; default false
    void (*requestPanelRebuildByType)(int32_t type) = nullptr;
    void (*refreshPanels)() = nullptr;                            // side, instruments, effects
    void (*flashInputRow)(int32_t deviceIndex) = nullptr;
    // A bar command for the main loop (the menus' pending transport command).
    void (*leaveBarCommand)(int32_t code) = nullptr;
    // Whether the effects panels have their rows (device files name them). Default false.
    bool (*effectsPanelReady)() = nullptr;
    // The capture devices' refresh after a port change. Default: nothing.
    void (*refreshCaptureDevices)() = nullptr;
    // The note name with octave of a key ("C4"). Default: sharps, C4 = 60.
    void (*noteName)(int32_t key, char16_t* out, int32_t count) = nullptr;
    // Notes a MIDI note-on and user activity (redraws). Default: nothing.
    void (*noteUserActivity)() = nullptr;
    // The editor's drawings of live input: a live note's rebuilt (index < 0:
    // every live note's), and those of layers ending after a time dropped.
    // Defaults: nothing.
    void (*refreshLiveNoteRenders)(int32_t noteIndex) = nullptr;
    void (*dropLayerNoteRenders)(const uint16_t* layerIds, int32_t count, float time) = nullptr;
    // The audio capture of the recording: kAudioCaptureIdle, kAudioCapturePending
    // (recorded audio still being processed) or kAudioCaptureRunning; its start
    // for the selected audio input (false when it did not start) and its
    // orderly end. Defaults: idle, false, nothing.
    int32_t (*audioCaptureState)() = nullptr;
    bool (*startAudioInputCapture)() = nullptr;
    void (*finishAudioCapture)() = nullptr;
    // Shows a message (main thread). Default: showMessageBox.
    void (*showMessage)(const char16_t* text) = nullptr;
    // Asks yes/no. Default: askYesNo.
    bool (*askYesNo)(const char16_t* text) = nullptr;
    // Ends the main loop's wait for window input once a drain tick is queued
    // (SDL's timer thread). Default: nothing (the tick waits for the loop's
    // own wake-up).
    void (*wakeMainLoop)() = nullptr;
};
extern InputHooks gInputHooks;
constexpr int32_t kAudioCaptureIdle = 0;
constexpr int32_t kAudioCapturePending = 1;
constexpr int32_t kAudioCaptureRunning = 2;
