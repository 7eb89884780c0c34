// MIDI output ports and players behind the port controller: the variant
// comes from the backend (ALSA: the DirectMusic role, JACK: the winmm role).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "legacy/legacy.h"
#include "platform/midi_out/midi_out.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Sends three-byte MIDI messages to an output port and tells whether the matching input is being
// recorded, through one of two port and player pairs that share a backend. PortCntrl makes the
// backend once, chooses the pair by its kind, and ActivatePort must succeed before IsRecording or
// SendMidiMsg reach a port. The ports and players borrow the backend pointer, so they have to be
// destroyed before it. The DirectMusic pair reports port trouble by throwing MidiError, the winmm
// pair by return values; the controller catches what is thrown and keeps the last code and text.
constexpr const char* kVirtualPortDescription = "Pellacort ToneLedger";

// The static lives inside the function, so it is constructed on first use and does not depend on
// the initialisation order between source files. The reference lets the setter and makeBackend
// share one object.
std::function<std::unique_ptr<midiout::MidiOutBackend>()>& midiOutFactory() {
    static std::function<std::unique_ptr<midiout::MidiOutBackend>()> factory;
    return factory;
}

std::unique_ptr<midiout::MidiOutBackend> makeBackend() {
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (midiOutFactory()) {
        return midiOutFactory()();
    }
    return midiout::createMidiOutBackend("Zelt", utf16ToUtf8(std::u16string(gAsioDriverName)));
}

}  // namespace

// Affects controllers constructed afterwards, since PortCntrl asks for its backend once, in its
// constructor. Passing an empty function restores the built-in backend.
void setMidiOutFactory(std::function<std::unique_ptr<midiout::MidiOutBackend>()> factory) {
    midiOutFactory() = std::move(factory);
}

// ---------------------------------------------------------------------------
// The DirectMusic role: the port described "Pellacort ToneLedger"
// ---------------------------------------------------------------------------

DMusPort::DMusPort(midiout::MidiOutBackend* backend) : mBackend(backend) {
    // A throw from this constructor means the destructor does not run, so nothing is closed for a
    // port that was not fully built.
    if (backend == nullptr) {
        throw MidiError("DMusPort::DMusPort Invalid argument passed", 0);
    }
    std::vector<std::string> outputs, inputs;
    if (const int32_t r = backend->outputNames(&outputs); r != midiout::kOk) {
        throw MidiError("DMusPort::openPort CreatePort()", r);
    }
    if (const int32_t r = backend->inputNames(&inputs); r != midiout::kOk) {
        throw MidiError("DMusPort::accessPort QueryInterface()", r);
    }
    bool output = false, input = false;
    // Stops at the first match, unlike MidiPort::openPort, where the last match wins.
    for (uint32_t i = 0; i < outputs.size() && !output; ++i) {
        if (outputs[i] == kVirtualPortDescription) {
            mOutput = i;
            output = true;
        }
    }
    for (uint32_t i = 0; i < inputs.size() && !input; ++i) {
        if (inputs[i] == kVirtualPortDescription) {
            mInput = i;
            input = true;
        }
    }
    // Both directions are required: the output carries the messages, and the input is what
    // isRecorded is asked about. A missing one is not an exception here; InitDirectX::Initialise
    // turns it into a false return.
    mFound = output && input;
}

DMusPort::~DMusPort() {
    if (mFound) {
        mBackend->closeOutput();
    }
}

// Returns true or throws; it does not return false. An absent device goes down the same path as a
// failed open, with kNoDevice as the code.
bool DMusPort::openPort() {
    mLastResult = mFound ? mBackend->openOutput(mOutput) : midiout::kNoDevice;
    if (mLastResult != midiout::kOk) {
        throw MidiError("DMusPort::openPort Activate() failed", mLastResult);
    }
    return true;
}

// Answers 1 while the input is recorded and 0 when it is not or when the port was not found. A
// failed query leaves through the exception of the overload below.
uint32_t DMusPort::accessPort() {
    uint8_t value = 0;
    if (!mFound) {
        return 0;
    }
    accessPort(mItem, value);
    return value;
}

bool DMusPort::accessPort(int16_t item, uint8_t& value) {
    bool recorded = false;
    // The conditional operator binds last, so this reads as (item == 1 && mFound) ? query :
    // kInvalidParam. An item other than 1 therefore throws without touching the backend, and value
    // is written on success only.
    mLastResult = item == 1 && mFound ? mBackend->isRecorded(mInput, &recorded) : midiout::kInvalidParam;
    if (mLastResult != midiout::kOk) {
        throw MidiError("DMusPort::accessPort(short,unsigned char&) KsProperty()", mLastResult);
    }
    value = recorded ? 1 : 0;
    return true;
}

// Appends to the string without clearing it, so several descriptions can be gathered in one text.
void DMusPort::printCaps(const MidiPortCaps& caps, std::string& out) {
    struct Flag { uint32_t bits; const char* name; };
    static const Flag flags[] = {
        {0x400, "DMUS_PC_AUDIOPATH\n"}, {0x80, "DMUS_PC_DIRECTSOUND\n"}, {0x201, "DMUS_PC_DLS/2\n"},
        {0x2, "DMUS_PC_EXTERNAL\n"}, {0x10, "DMUS_PC_GMINHARDWARE\n"}, {0x20, "DMUS_PC_GSINHARDWARE\n"},
        {0x8, "DMUS_PC_MEMORYSIZEFIXED\n"}, {0x100, "DMUS_PC_SHAREABLE\n"}, {0x4, "DMUS_PC_SOFTWARESYNTH\n"},
        {0x800, "DMUS_PC_WAVE\n"}, {0x40, "DMUS_PC_XGINHARDWARE\n"},
    };
    out += "dwFlags:\t\t";
    const char* flagName = "UNKNOWN FLAG\n";
    // The first row that matches wins and a single name is printed, so the order of the table
    // matters: flags 0x82 print DMUS_PC_DIRECTSOUND, because that row precedes DMUS_PC_EXTERNAL.
    // Any shared bit counts, so 0x201 matches on either of its two bits.
    for (const Flag& f : flags) {
        if ((caps.flags & f.bits) != 0) {
            flagName = f.name;
            break;
        }
    }
    out += flagName;
    char line[160];
    const uint8_t* g = caps.guid.bytes;
    // The first three GUID fields are stored little-endian, so their bytes are printed in reverse,
    // while the last eight go in storage order. Bytes 00 to 0F print as
    // {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    std::snprintf(line, sizeof line,
                  "guidPort:\t\t{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    out += line;
    out += "dwClass:\t\t";
    if (caps.portClass == 0) {
        out += "DMUS_PC_INPUTCLASS\n";
    } else if (caps.portClass == 1) {
        out += "DMUS_PC_OUTPUTCLASS\n";
    } else {
        out += "UNKNOWN " + std::to_string(caps.portClass) + "\n";
    }
    // With ten-digit values the five lines take 140 characters, so they fit the 160-byte buffer; a
    // further line here needs a larger one.
    std::snprintf(line, sizeof line,
                  "dwMemorySize:\t\t%u\ndwMaxChannelGroups:\t%u\ndwMaxVoices:\t\t%u\ndwMaxAudioChannels:\t%u\n"
                  "dwEffectFlags:\t\t%u\n",
                  caps.memorySize, caps.maxChannelGroups, caps.maxVoices, caps.maxAudioChannels, caps.effectFlags);
    out += line;
    out += "wszDescription:\t\t" + utf16ToUtf8(caps.description) + "\n";
}

DMusPlayer::DMusPlayer(midiout::MidiOutBackend* performance, DMusPort* port)
    : mPerformance(performance), mPort(port) {
    if (performance == nullptr || port == nullptr) {
        throw MidiError("DMusPlayer::DMusPlayer Invalid parameter", 0);
    }
}

void DMusPlayer::fillMsg(DMusMidiMsg* record, uint8_t status, uint8_t byte1, uint8_t byte2) {
    // Clears the fields that are not assigned below, so the record carries no leftover stack
    // bytes.
    std::memset(record, 0, sizeof *record);
    // Nanoseconds of the steady clock, which is useful for intervals but is not a time of day.
    record->referenceTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    record->flags = 1;
    record->group = 0xFFFFFFFFu;
    record->status = status;
    record->byte1 = byte1;
    record->byte2 = byte2;
}

// Reads three bytes whatever the status is, so the caller must supply three even for a message
// that needs fewer. A failed send gives false, not an exception.
bool DMusPlayer::sendMsg(const uint8_t* message) {
    DMusMidiMsg record;
    fillMsg(&record, message[0], message[1], message[2]);
    const uint8_t bytes[3] = {record.status, record.byte1, record.byte2};
    mLastResult = mPerformance->send(bytes, 3);
    return mLastResult == midiout::kOk;
}

// This is also where a controller without a backend ends up: the throw reaches
// PortCntrl::ActivatePort, which stores the E_FAIL code and text.
InitDirectX::InitDirectX(midiout::MidiOutBackend* backend) : mBackend(backend) {
    if (backend == nullptr) {
        throw MidiError("InitDirectX::InitDirectX Unable to obtain instance of DirectMusic.", kE_FAIL);
    }
}

// Owns both objects; PortCntrl only copies their pointers. Either may still be null when
// Initialise stopped early, and deleting null does nothing.
InitDirectX::~InitDirectX() {
    delete mPort;
    delete mPlayer;
}

bool InitDirectX::Initialise() {
    // Stored in the member before anything else can fail, so the destructor frees the port even
    // when openPort throws.
    mPort = new DMusPort(mBackend);
    if (!mPort->found()) {
        mLastResult = 1;
        return false;
    }
    mPort->openPort();
    mPlayer = new DMusPlayer(mBackend, mPort);
    mLastResult = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The winmm role: the device "KZRB Midi"
// ---------------------------------------------------------------------------

MidiPort::MidiPort(midiout::MidiOutBackend* backend) : mBackend(backend) {}

MidiPort::~MidiPort() {
    // Closes only an output that was opened, so a port whose device was missing leaves the backend
    // alone.
    if (mFound && mOutputOpen) {
        mBackend->closeOutput();
        mLastResult = midiout::kOk;
    }
}

bool MidiPort::openPort() {
    mFound = false;
    if (mBackend == nullptr) {
        mLastResult = midiout::kNoDevice;
        return false;
    }
    const std::string name = utf16ToUtf8(mName);
    std::vector<std::string> outputs, inputs;
    mLastResult = mBackend->outputNames(&outputs);
    bool output = false;
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i] == name) {
            mDevice = i;   // a later match overrides an earlier one
            output = true;
        }
    }
    if (!output) {
        return false;
    }
    mLastResult = mBackend->inputNames(&inputs);
    bool input = false;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == name) {
            mInput = i;
            input = true;
        }
    }
    // Must be set before openOut is called, because openOut refuses with kError while mFound is
    // false.
    mFound = input;
    // The output opens with the port, so the player sends at once.
    return mFound && openOut() == midiout::kOk;
}

uint32_t MidiPort::accessPort() {
    if (!mFound) {
        return 0;
    }
    if (!mOutputOpen) {
        return openOut() == midiout::kOk ? 1 : 0;
    }
    // openIn gives kOk only for an input that is not recorded. Both the held-input result and a
    // failed query therefore answer 1, where DMusPort would throw on the failed query.
    return openIn() == midiout::kOk ? 0 : 1;
}

int32_t MidiPort::openOut() {
    if (!mFound) {
        return midiout::kError;
    }
    mLastResult = mBackend->openOutput(mDevice);
    // Stays true once an open has succeeded, even if a later reopen fails, so the destructor still
    // closes the output.
    mOutputOpen = mOutputOpen || mLastResult == midiout::kOk;
    return mLastResult;
}

// Opens nothing despite its name: it asks the backend whether the input is recorded and translates
// the answer into a result code.
int32_t MidiPort::openIn() {
    if (!mFound) {
        return midiout::kError;
    }
    bool recorded = false;
    mLastResult = mBackend->isRecorded(mInput, &recorded);
    if (mLastResult != midiout::kOk) {
        return mLastResult;
    }
    return recorded ? 4 : midiout::kOk;   // MMSYSERR_ALLOCATED: another program holds the input
}

// Appends a device listing to a text file. A failed query still prints its count, followed by the
// result code, and the listing carries on with the outputs.
void MidiPort::dumpDevices() {
    char16_t path[kMaxPath];
    if (mBackend == nullptr || !sharedDataPath(path, u"MidiDriverInfo.txt")) {
        return;
    }
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "a");
    if (file == nullptr) {
        return;
    }
    std::vector<std::string> inputs, outputs;
    std::fprintf(file, "MidiPort::MidiPort(void)\n");
    mLastResult = mBackend->inputNames(&inputs);
    std::fprintf(file, "MidiIn Devices:\n%zu\n", inputs.size());
    if (mLastResult != midiout::kOk) {
        std::fprintf(file, "midiInGetDevCaps() %d\n", mLastResult);
    }
    for (const std::string& name : inputs) {
        std::fprintf(file, "%s\n", name.c_str());
    }
    mLastResult = mBackend->outputNames(&outputs);
    std::fprintf(file, "MidiOut Devices:\n%zu\n", outputs.size());
    if (mLastResult != midiout::kOk) {
        std::fprintf(file, "midiOutGetDevCaps() %d\n", mLastResult);
    }
    for (const std::string& name : outputs) {
        std::fprintf(file, "%s\n", name.c_str());
    }
    std::fclose(file);
}

bool MidiPlayer::sendMsg(const uint8_t* message) {
    // Packs the status into the low byte: 0x90, 0x3C, 0x64 become 0x00643C90. The value is only
    // remembered, even when there is no output; the backend is sent the separate bytes.
    mLastPacked = static_cast<uint32_t>(message[0]) | (static_cast<uint32_t>(message[1]) << 8) |
                  (static_cast<uint32_t>(message[2]) << 16);
    if (mOutput == nullptr) {
        mLastResult = midiout::kInvalidHandle;
        return false;
    }
    mLastResult = mOutput->send(message, 3);
    return mLastResult == midiout::kOk;
}

// ---------------------------------------------------------------------------
// The controller
// ---------------------------------------------------------------------------

PortCntrl::PortCntrl() {
    mBackend = makeBackend();
    // A null backend selects the DirectMusic branch, whose constructor check turns it into a
    // stored error.
    mUseWinmm = mBackend != nullptr && mBackend->kind() == midiout::Backend::Jack;
}

// The port destructors call closeOutput on the backend, so release must run before the reset.
PortCntrl::~PortCntrl() {
    release();
    mBackend.reset();
}

// Ownership has two shapes. With mInitDirectX set, mPort and mPlayer are aliases of objects it
// deletes; otherwise the controller owns them itself. Deleting them in both cases would free them
// twice.
void PortCntrl::release() {
    if (mInitDirectX != nullptr) {
        delete mInitDirectX;   // with its port and player
    } else {
        delete mPlayer;
        delete mPort;
    }
    mInitDirectX = nullptr;
    mPort = nullptr;
    mPlayer = nullptr;
}

// Each call starts over by releasing the previous port and player, so it also serves to reconnect.
// An attempt that fails without an exception, such as a device that is not found, leaves the
// stored error code and text from earlier.
bool PortCntrl::ActivatePort() {
    try {
        release();
        if (mUseWinmm) {
            auto* port = new MidiPort(mBackend.get());
            // Kept at once, so a port that fails to open is freed by the next release.
            mPort = port;
            mActivated = port->openPort();
            if (mActivated) {
                mPlayer = new MidiPlayer(port->outputHandle());
            }
        } else {
            mInitDirectX = new InitDirectX(mBackend.get());
            if (mInitDirectX->Initialise()) {
                mPort = mInitDirectX->port();
                mPlayer = mInitDirectX->player();
            }
        }
        // A port alone is not enough: after a failed winmm open mPort is set but mPlayer is null,
        // and the result is false.
        mActivated = mPort != nullptr && mPlayer != nullptr;
    } catch (const MidiError& e) {
        mLastErrorCode = e.code();
        mLastErrorText = e.text();
        mActivated = false;
    } catch (...) {
        mLastErrorCode = 1;
        mLastErrorText = "PortCntrl::ActivatePort Exception thrown!";
        mActivated = false;
    }
    return mActivated;
}

// Zero means not recording, not activated or failed; the stored error text is what separates the
// cases.
uint32_t PortCntrl::IsRecording() {
    if (!mActivated) {
        mLastErrorText = "Port has not been activated!";
        return 0;
    }
    try {
        return mPort->accessPort();
    } catch (const MidiError& e) {
        mLastErrorCode = e.code();
        mLastErrorText = e.text();
    } catch (...) {
        mLastErrorCode = 1;
        mLastErrorText = "PortCntrl::IsRecording Exception thrown!";
    }
    return 0;
}

// A false return after activation may come without a new error text, since the players report a
// failed send through their return value.
bool PortCntrl::SendMidiMsg(const uint8_t* message) {
    if (!mActivated) {
        mLastErrorText = "Port has not been activated!";
        return false;
    }
    try {
        return mPlayer->sendMsg(message);
    } catch (const MidiError& e) {
        mLastErrorCode = e.code();
        mLastErrorText = e.text();
    } catch (...) {
        mLastErrorCode = 1;
        mLastErrorText = "PortCntrl::SendMidiMsg Exception thrown!";
    }
    return false;
}
