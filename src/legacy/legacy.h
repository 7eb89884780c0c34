// The older MIDI modules: the error classes and result names of the MIDI
// output and MIDI-to-wave code, the MIDI-to-wave rendering with its
// destination wave file, and the software synthesizer with its port list.
// Owns gSynth and the port list globals (synthesizer_ports.cpp). Nothing
// else in the program calls these modules. Main thread unless said.
// Uses: audio (the MIDI file reader, the wave writer), platform_synth, utils.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/midi_file.h"
#include "audio/wave_file_stream.h"
#include "platform/synth/synth.h"

// ===========================================================================
// Errors and result names (midi_errors.cpp)
// ===========================================================================

// Result codes by their published values.
constexpr int32_t kS_OK = 0;
constexpr int32_t kS_FALSE = 1;
constexpr int32_t kE_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kE_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t kDMUS_S_PARTIALDOWNLOAD = 0x08781092;
constexpr int32_t kDMUS_E_UNSUPPORTED_STREAM = static_cast<int32_t>(0x88781150u);
constexpr int32_t kDMUS_E_LOADER_FAILEDOPEN = static_cast<int32_t>(0x88781182u);
constexpr int32_t kDMUS_E_INVALIDFILE = static_cast<int32_t>(0x88781200u);
constexpr int32_t kDMUS_E_NOT_LOADED = static_cast<int32_t>(0x88781211u);
constexpr int32_t kDMUS_E_CANNOT_OPEN_PORT = static_cast<int32_t>(0x88781206u);

// The exception of the MIDI output classes, thrown by value.
class MidiError {
public:
    MidiError(std::string text, int32_t code) : mMessage(std::move(text)), mCode(code) {}
    int32_t code() const { return mCode; }
    std::string text() const { return mMessage; }

private:
    std::string mMessage;
    int32_t mCode;
};

// The exception of the MIDI-to-wave classes, thrown by value.
class M2WError {
public:
    M2WError(int32_t code, std::string message, std::string detail)
        : mCode(code), mMessage(std::move(message)), mDetail(std::move(detail)) {}
    int32_t code() const { return mCode; }
    std::string message() const { return mMessage; }
    std::string detail() const { return mDetail; }
    // Appends "Error: <code unsigned>", the message and the detail to
    // "CaptureMidiErrorLog.txt" in the shared data folder; silent on failure.
    void writeLog() const;

private:
    int32_t mCode;
    std::string mMessage;
    std::string mDetail;
};

// Symbolic name of a DirectMusic or COM result; "" outside the table.
const char* dmusResultName(int32_t code);
// Number of rows of that table.
int32_t dmusResultCount();
// Symbolic name of a MIDI result; "ERROR_UNDEFINED" outside the table.
std::string midiResultName(uint32_t code);
void midiResultName(uint32_t code, std::string& out);

// Numbers and short texts as narrow text.
class ShortText {
public:
    explicit ShortText(const std::u16string& text);   // 1..30 units, else empty
    explicit ShortText(float value);                   // "%f"
    explicit ShortText(uint32_t value);                // "%u"
    const std::string& str() const { return mText; }

private:
    std::string mText;
};

// ===========================================================================
// MIDI-to-wave rendering (midi_to_wave.cpp, wave_destination.cpp)
// ===========================================================================

namespace m2w {

// The 18-byte wave format.
struct WaveFormatEx {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};

// The destination: "<path>.tmp" while it is written, renamed at Close. An
// object destroyed before Close removes its unfinished file.
class WaveFile {
public:
    explicit WaveFile(const char16_t* path);
    ~WaveFile();
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;
    void SetChunkInfo(const WaveFormatEx& format);
    bool Close();
    WaveStreamWriter* handle() { return mWriter.file != nullptr ? &mWriter : nullptr; }
    const std::string& message() const { return mMessage; }

private:
    WaveStreamWriter mWriter;
    const char16_t* mPath;
    WaveFormatEx mFormat{};
    int32_t mLastResult = 0;
    std::string mMessage;
};

// The built-in stream-to-file effect: every block that passes through the
// buffer is appended to the wave file it was given.
class StreamToFileDMO {
public:
    StreamToFileDMO() = default;
    void setTarget(WaveStreamWriter* target) { mTarget = target; }
    // Throws when the block cannot be written.
    void process(const int16_t* interleaved, int32_t frames);
    bool connected() const { return mTarget != nullptr; }

private:
    WaveStreamWriter* mTarget = nullptr;
};

// The synthesizer's parameters and the wave format derived from them.
class PortFormat {
public:
    explicit PortFormat(uint32_t rate);
    WaveFormatEx waveFormat() const { return mFormat; }
    uint32_t rate() const { return mRate; }

private:
    WaveFormatEx mFormat{};
    uint32_t mRate;
};

// The synthesizer's sound font: the default one, else the first other
// installed sound font that loads.
class Port {
public:
    explicit Port(synth::SynthEngine* engine);
    const PortFormat* format() const { return mFormat.get(); }
    const std::string& soundFont() const { return mSoundFont; }
    int32_t tries() const { return mTries; }
    void SetDirectSound(synth::SynthEngine* engine, void* buffer);
    void Activate(bool on);

private:
    bool tryCreate(const std::string& path);
    synth::SynthEngine* mEngine;
    std::unique_ptr<PortFormat> mFormat;
    std::string mSoundFont;
    int32_t mTries = 0;
    int32_t mLastResult = 0;
};

// The block buffer the synthesizer renders into, with its effect.
class CaptureBuffer {
public:
    CaptureBuffer(synth::SynthEngine* engine, const PortFormat* format);
    bool AddDMO(StreamToFileDMO* effect, WaveStreamWriter* handle);
    // Renders one block and passes it through the effect.
    void renderBlock(int32_t frames);
    void* buffer() { return mBlock.data(); }

private:
    synth::SynthEngine* mEngine;
    StreamToFileDMO* mEffect = nullptr;
    std::vector<int16_t> mBlock;
    int32_t mLastResult = 0;
};

class CaptureControl {
public:
    CaptureControl(const char16_t* destination);
    ~CaptureControl();
    bool createBuffer(const PortFormat* format);
    bool AddDMOToBuffer(const PortFormat* format);
    bool closeFile();
    synth::SynthEngine* directSound() { return mEngine.get(); }
    CaptureBuffer* buffer() { return mBuffer.get(); }

private:
    std::unique_ptr<synth::SynthEngine> mEngine;
    std::unique_ptr<CaptureBuffer> mBuffer;
    std::unique_ptr<StreamToFileDMO> mEffect;
    std::unique_ptr<WaveFile> mWaveFile;
    int32_t mLastResult = 0;
};

class AudioControl {
public:
    AudioControl(const char16_t* source, synth::SynthEngine* engine, uintptr_t window);
    ~AudioControl();
    bool InitAudio(CaptureControl* capture);
    int32_t addPort(CaptureBuffer* buffer);
    bool CaptureMidi(CaptureControl* capture);
    int32_t loadMidiFile();
    int32_t beginCapture(CaptureControl* capture);
    const PortFormat* createPort();
    void setMasterVolume();
    // What the last load found: the file's length and the presets it selects.
    double lengthSeconds() const { return mLengthSeconds; }
    const std::string& progressText() const { return mProgressText; }
    const Port* port() const { return mPort.get(); }

private:
    uintptr_t mWindow;
    synth::SynthEngine* mEngine;
    std::u16string mSource;
    std::unique_ptr<Port> mPort;
    int32_t mLastResult = 0;
    double mLengthSeconds = 0.0;
    std::string mProgressText;
};

class MidiToWave {
public:
    MidiToWave(const char16_t* source, const char16_t* destination, uintptr_t window);
    ~MidiToWave();
    bool InitAudio();
    bool render();
    AudioControl* audioControl() { return mAudio.get(); }

private:
    const char16_t* mSource;
    const char16_t* mDestination;
    uintptr_t mWindow;
    std::unique_ptr<CaptureControl> mCapture;
    std::unique_ptr<AudioControl> mAudio;
};

// Where the synthesizer comes from and which sound fonts it tries (tests
// replace them; empty arguments restore the defaults).
void setSynthFactory(std::function<std::unique_ptr<synth::SynthEngine>()> factory);
void setSoundFonts(const std::string& defaultFont, const std::string& folder);
// Frames rendered per block.
constexpr int32_t kRenderBlockFrames = 1024;

}  // namespace m2w

// Checks a Standard MIDI File with the program's reader: its length in
// seconds, its length in ticks at 768 a quarter, and the (bank, program)
// pairs its channels select (a channel's notes select its program; channel 10
// bank 128). False when the reader refuses it.
struct MidiFileFacts {
    double seconds = 0.0;
    int64_t musicTime = 0;
    int32_t ticksPerQuarter = 0;
    std::vector<std::pair<int32_t, int32_t>> presets;
    uint64_t lastTick = 0;
    std::shared_ptr<MidiTempoMap> tempoMap;   // ticks to seconds
};
bool loadMidiFile(const uint8_t* data, size_t size, MidiFileFacts* facts);
// Reads a whole file of at most limit bytes; false when it cannot.
bool readWholeFile(const char16_t* path, std::vector<uint8_t>* out, size_t limit);

namespace midiout {
class MidiOutBackend;
}

// ===========================================================================
// The software synthesizer and the MIDI playback port list (dmus_synth.cpp)
// ===========================================================================

constexpr uint32_t kPortFlagExternal = 0x2;
constexpr uint32_t kPortFlagSoftwareSynth = 0x4;
constexpr uint32_t kPortClassOutput = 1;
constexpr int32_t kMaxSynthPorts = 256;
// Music time: ticks a quarter note.
constexpr int32_t kMusicTicksPerQuarter = 768;

struct PortGuid {
    uint8_t bytes[16];
    bool operator==(const PortGuid&) const = default;
};
// A port's identifier, made from its name.
PortGuid portGuidFromName(const std::string& name);

struct SynthPortInfo {
    char description[256];
    uint32_t flags, portClass, type, maxAudioChannels, maxVoices, maxChannelGroups, effectFlags;
    PortGuid guid;
    bool opened;
};

// The ports the synthesizer offers: index 0 the synthesizer itself, then the
// MIDI output ports. Tests replace the source; S_FALSE past the last.
using SynthPortSource = std::function<int32_t(int32_t index, SynthPortInfo* info)>;
void setSynthPortSource(SynthPortSource source);
// Names of the MIDI output ports the default source lists (the MIDI output
// layer installs it; default none).
void setMidiOutputNames(std::function<std::vector<std::string>()> names);
// Where live synthesizers come from (tests; nullptr restores fluidsynth).
void setLiveSynthFactory(std::function<std::unique_ptr<synth::SynthEngine>(const synth::SynthOptions&)> factory);
// The synthesizer's own port description.
constexpr const char* kSynthPortName = "FluidSynth General MIDI Synthesizer";

class DMusSynth {
public:
    DMusSynth();
    ~DMusSynth();
    DMusSynth(const DMusSynth&) = delete;
    DMusSynth& operator=(const DMusSynth&) = delete;

    int32_t dmusicSynthInit(bool threeD);
    int32_t portInfo(int32_t index, SynthPortInfo* info);
    int32_t openPort(SynthPortInfo* info);
    int32_t loadSegmentFile(const char16_t* path, bool midi);
    int32_t loadSegmentResource(const char16_t* name, const char16_t* type, bool midi);
    int32_t play();
    int32_t pause();
    int32_t resume();
    int32_t isPlaying();
    int32_t setLooping(int32_t flag);
    int32_t stop();
    int32_t length(int64_t* musicTime);
    int32_t seekPosition(int64_t* musicTime);
    int32_t setStartPoint(int64_t musicTime);
    int32_t startTime(int64_t* referenceTime);
    int32_t setPosition(float, float, float) { return threeDAnswer(); }
    int32_t position(float*, float*, float*) { return threeDAnswer(); }
    int32_t setVelocity(float, float, float) { return threeDAnswer(); }
    int32_t setMode(uint32_t) { return threeDAnswer(); }
    int32_t setMaxDistance(float) { return threeDAnswer(); }
    int32_t setMinDistance(float) { return threeDAnswer(); }
    int32_t setConeOrientation(float, float, float) { return threeDAnswer(); }
    int32_t coneOrientation(float*, float*, float*) { return threeDAnswer(); }
    int32_t setConeAngles(uint32_t, uint32_t) { return threeDAnswer(); }
    int32_t coneAngles(uint32_t*, uint32_t*) { return threeDAnswer(); }
    int32_t setConeOutsideVolume(int32_t) { return threeDAnswer(); }
    int32_t coneOutsideVolume(int32_t*) { return threeDAnswer(); }
    int32_t setMasterVolume(int32_t hundredthsDb);
    int32_t setMasterTempo(float factor);
    int32_t setPortEffects(bool on, int32_t kind);
    // The value the last setPortEffects wrote (0 none, 1 reverb, 2 chorus, 3 both).
    uint32_t effectsValue() const { return mEffects; }
    synth::SynthEngine* engine() { return mEngine.get(); }

private:
    int32_t threeDAnswer() const { return kS_FALSE; }
    int32_t fileTicksOf(int64_t musicTime) const;
    int64_t musicTimeOf(int32_t fileTicks) const;

    std::unique_ptr<synth::SynthEngine> mEngine;
    bool mThreeD = false;
    bool mLoaded = false;
    bool mDriverStarted = false;
    int32_t mTicksPerQuarter = 0;
    int64_t mLength = 0;          // music time
    int32_t mStartTick = 0;       // the segment's start point, in file ticks
    int32_t mLastPlayStart = 0;
    uint32_t mEffects = 0;
    std::unique_ptr<midiout::MidiOutBackend> mMidiOut;   // the MIDI port the events go to
};

extern DMusSynth* gSynth;
extern int32_t gSynthPortCount;
extern char16_t gSynthPortNames[kMaxSynthPorts][256];
extern PortGuid gSynthPortGuids[kMaxSynthPorts];
extern int32_t gPlaybackSourceMode;
extern float gMidiPlayPosition;

bool listSynthPorts(bool open);
bool setUpSynth(DMusSynth** synthesizer, bool select);
void destroySynth(DMusSynth** synthesizer);
bool isMainWindowForeground();
bool falseQuery();
bool isMidiPlayPositionSet();
bool isMidiPlaybackActive(bool flag);
const char16_t* settingsKeyName();
// Lets the transport ask isMidiPlaybackActive (start-up).
void installLegacyHooks();

// ===========================================================================
// MIDI output ports and players (midi_output.cpp)
// ===========================================================================
// The ALSA backend plays the DirectMusic variant (the port described
// "Pellacort ToneLedger"; recording = its read subscriptions), the JACK
// backend the winmm one (the device "KZRB Midi"; recording = connections of
// its output port).

namespace midiout {
class MidiOutBackend;
}

// Where the controller's backend comes from (tests; nullptr restores ALSA,
// else JACK on the server "TL Output Audio Device" names).
void setMidiOutFactory(std::function<std::unique_ptr<midiout::MidiOutBackend>()> factory);

// A message as the DirectMusic player fills it.
struct DMusMidiMsg {
    int64_t referenceTime;   // nanoseconds of the steady clock
    int64_t musicTime;
    uint32_t flags;          // 1: the reference time is valid
    uint32_t pChannel;
    uint32_t virtualTrack;
    uint32_t type;           // 0: a MIDI message
    uint32_t voice;
    uint32_t group;
    uint8_t status, byte1, byte2;
};

// A port's capabilities, as printCaps lists them.
struct MidiPortCaps {
    uint32_t flags;
    PortGuid guid;
    uint32_t portClass;
    uint32_t memorySize, maxChannelGroups, maxVoices, maxAudioChannels, effectFlags;
    std::u16string description;
};

class Player {
public:
    virtual ~Player() = default;
    virtual bool sendMsg(const uint8_t* message) = 0;
};

class Port {
public:
    virtual ~Port() = default;
    virtual uint32_t accessPort() = 0;
    virtual bool openPort() = 0;

protected:
    int16_t mItem = 1;
};

class DMusPort : public Port {
public:
    explicit DMusPort(midiout::MidiOutBackend* backend);
    ~DMusPort() override;
    uint32_t accessPort() override;
    bool openPort() override;
    bool accessPort(int16_t item, uint8_t& value);
    bool found() const { return mFound; }
    midiout::MidiOutBackend* directMusicPort() { return mFound ? mBackend : nullptr; }
    static void printCaps(const MidiPortCaps& caps, std::string& out);

private:
    midiout::MidiOutBackend* mBackend;
    uint32_t mOutput = 0, mInput = 0;
    bool mFound = false;
    int32_t mLastResult = 0;
};

class DMusPlayer : public Player {
public:
    DMusPlayer(midiout::MidiOutBackend* performance, DMusPort* port);
    bool sendMsg(const uint8_t* message) override;
    static void fillMsg(DMusMidiMsg* record, uint8_t status, uint8_t byte1, uint8_t byte2);

private:
    midiout::MidiOutBackend* mPerformance;
    DMusPort* mPort;
    int32_t mLastResult = 0;
};

class MidiPort : public Port {
public:
    explicit MidiPort(midiout::MidiOutBackend* backend);
    ~MidiPort() override;
    uint32_t accessPort() override;
    bool openPort() override;
    int32_t openOut();
    int32_t openIn();
    midiout::MidiOutBackend* outputHandle() { return mFound ? mBackend : nullptr; }
    uint32_t deviceNumber() const { return mDevice; }
    // Appends the device listing to "MidiDriverInfo.txt" in the shared data folder.
    void dumpDevices();

private:
    midiout::MidiOutBackend* mBackend;
    std::u16string mName = u"KZRB Midi";
    uint32_t mDevice = 0;
    uint32_t mInput = 0;
    bool mFound = false;
    bool mOutputOpen = false;
    int32_t mLastResult = 0;
};

class MidiPlayer : public Player {
public:
    explicit MidiPlayer(midiout::MidiOutBackend* output) : mOutput(output) {}
    bool sendMsg(const uint8_t* message) override;
    uint32_t lastShortMessage() const { return mLastPacked; }

private:
    midiout::MidiOutBackend* mOutput;
    int32_t mLastResult = 0;
    uint32_t mLastPacked = 0;
};

class InitDirectX {
public:
    explicit InitDirectX(midiout::MidiOutBackend* backend);
    ~InitDirectX();
    bool Initialise();
    DMusPort* port() { return mPort; }
    DMusPlayer* player() { return mPlayer; }
    int32_t lastResult() const { return mLastResult; }

private:
    int32_t mLastResult = 0;
    midiout::MidiOutBackend* mBackend;
    DMusPort* mPort = nullptr;
    DMusPlayer* mPlayer = nullptr;
};

class PortCntrl {
public:
    PortCntrl();
    ~PortCntrl();
    PortCntrl(const PortCntrl&) = delete;
    PortCntrl& operator=(const PortCntrl&) = delete;
    bool ActivatePort();
    uint32_t IsRecording();
    bool SendMidiMsg(const uint8_t* message);
    int32_t lastErrorCode() const { return mLastErrorCode; }
    const char* lastErrorText() const { return mLastErrorText.c_str(); }
    bool usesWinmm() const { return mUseWinmm; }
    Port* port() { return mPort; }
    Player* player() { return mPlayer; }

private:
    void release();
    int32_t mLastErrorCode = 0;
    std::string mLastErrorText = "No error recorded.";
    bool mActivated = false;
    bool mUseWinmm = false;
    std::unique_ptr<midiout::MidiOutBackend> mBackend;
    InitDirectX* mInitDirectX = nullptr;
    Port* mPort = nullptr;
    Player* mPlayer = nullptr;
};
