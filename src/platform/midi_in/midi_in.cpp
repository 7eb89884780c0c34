// The MIDI input backends over RtMidi, and the fake. RtMidi calls our
// trampoline on its own thread (the ALSA reader or the JACK process thread);
// the trampoline stamps the device time from the steady clock, which never
// waits, and passes the bytes on while the port is started.
#include "platform/midi_in/midi_in.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace midiin {

// Turns messages from RtMidi's thread into timed callbacks for one open port, and offers a fake
// with the same interface. makeMidiInPort picks the maker; the default one tries ALSA, then JACK.
// A port goes through open and start, after which trampoline hands messages on until stop or
// close; outside that span they are dropped. The driving thread and the backend's thread meet in
// two atomics, and RtMidi's errors reach the caller through an ErrorSink that is cleared before a
// listing or an open. The fakes share their port list and results through function statics.
MidiInFactory gMidiInFactory = nullptr;

// Taking an int keeps RtMidi's types out of the header. Types without a case here,
// NO_DEVICES_FOUND among them, become kError.
int32_t codeOfRtMidiError(int type) {
    switch (type) {
        case RtMidiError::INVALID_DEVICE: return kBadDeviceId;
        case RtMidiError::MEMORY_ERROR: return kNoMemory;
        case RtMidiError::INVALID_PARAMETER: return kInvalidParam;
        case RtMidiError::INVALID_USE: return kInvalidHandle;
        case RtMidiError::DRIVER_ERROR: return kAllocated;
        default: return kError;
    }
}

// "Synth:MIDI 1 24:0" has its last space at 12 and the tail "24:0", so "Synth:MIDI 1" comes back.
// That result passes through unchanged a second time, since its tail "1" has no colon.
std::string stripAlsaPortNumbers(const std::string& name) {
    // "Client:Port 24:0": the last word is digits, a colon and digits.
    const size_t space = name.rfind(' ');
    if (space == std::string::npos || space == 0) {
        return name;
    }
    const std::string tail = name.substr(space + 1);
    const size_t colon = tail.find(':');
    // Digits are needed on both sides of the colon: names ending in " :0" or " 24:" are left
    // alone. A second colon, as in "1:2:3", fails the digit check below.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= tail.size()) {
        return name;
    }
    for (size_t i = 0; i < tail.size(); ++i) {
        if (i != colon && (tail[i] < '0' || tail[i] > '9')) {
            return name;
        }
    }
    return name.substr(0, space);
}

namespace {

// Without a JACK server every listing opens a libjack client that fails (a
// thread, the metadata database, a socket): a server found missing is looked
// for again after this long.
constexpr int64_t kJackServerRetryMilliseconds = 5000;

// RtMidi reports errors through this callback instead of throwing; warnings
// are counted and dropped.
struct ErrorSink {
    int32_t code = kOk;
    int32_t warnings = 0;
};

void keepError(RtMidiError::Type type, const std::string&, void* user) {
    auto* sink = static_cast<ErrorSink*>(user);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) {
        sink->code = codeOfRtMidiError(type);
    } else {
        ++sink->warnings;
    }
}

class RtMidiPort final : public MidiInPort {
public:
    // Until setErrorCallback has run, RtMidi throws its errors, hence the try; afterwards they
    // land in mError. Either way ok() shows the failure, and the create functions then discard the
    // port.
    RtMidiPort(RtMidi::Api api, const std::string& clientName, Backend kind) : mKind(kind) {
        try {
            mIn = std::make_unique<RtMidiIn>(api, clientName);
            mIn->setErrorCallback(&keepError, &mError);
            mIn->ignoreTypes(true, true, true);   // system exclusive, timing, active sensing
        } catch (const RtMidiError& e) {
            mIn.reset();
            mError.code = codeOfRtMidiError(e.getType());
        }
    }
    // RtMidi holds a pointer to mError, which is declared after mIn and so would be destroyed
    // first. close() resets mIn while mError still lives.
    ~RtMidiPort() override { close(); }
    bool ok() const { return mIn != nullptr && mError.code == kOk; }
    Backend kind() const override { return mKind; }

    int32_t listPorts(std::vector<std::string>* names) override {
        names->clear();
        const int64_t now = steadyMillisecondsSinceStart();
        // With a server found missing at 12000 ms, a listing at 15000 ms returns an empty list
        // without touching RtMidi, and one at 17000 ms looks again. An ALSA port keeps -1 and is
        // never held back.
        if (mServerMissingAt >= 0 && now - mServerMissingAt < kJackServerRetryMilliseconds) {
            return kOk;   // no server: no ports
        }
        // Clears the warning count too, so that the test below sees only warnings raised by this
        // listing.
        mError = ErrorSink{};
        const unsigned count = mIn->getPortCount();
        // RtMidi's JACK backend warns when it cannot reach the server.
        mServerMissingAt = mKind == Backend::Jack && count == 0 && mError.warnings > 0 ? now : -1;
        for (unsigned i = 0; i < count && mError.code == kOk; ++i) {
            const std::string name = mIn->getPortName(i);
            names->push_back(mKind == Backend::Alsa ? stripAlsaPortNumbers(name) : name);
        }
        return mError.code;
    }
    int32_t open(uint32_t index, MessageCallback callback, void* user) override {
        if (mIn == nullptr) {
            return kNoMemory;
        }
        if (mIn->isPortOpen()) {
            return kAllocated;
        }
        if (index >= mIn->getPortCount()) {
            return kBadDeviceId;
        }
        mCallback = callback;
        mUser = user;
        mError = ErrorSink{};
        // Set before openPort, because messages can arrive as soon as the port is connected. Those
        // that come before start() are dropped in trampoline, as mStarted is still false.
        mIn->setCallback(&RtMidiPort::trampoline, this);
        mIn->openPort(index, "in");
        if (mError.code != kOk || !mIn->isPortOpen()) {
            // Takes the callback out again so that a later open can set it afresh.
            mIn->cancelCallback();
            return mError.code != kOk ? mError.code : kError;
        }
        return kOk;
    }
    int32_t start() override {
        if (mIn == nullptr || !mIn->isPortOpen()) {
            return kInvalidHandle;
        }
        // The time goes in before the flag: a trampoline that sees mStarted true then also sees
        // this start time, which is why its own load of the time can be relaxed. A second start()
        // without a stop() sets the time base anew.
        mStartNanoseconds.store(nowNanoseconds());
        mStarted.store(true);
        return kOk;
    }
    int32_t stop() override {
        if (mIn == nullptr || !mIn->isPortOpen()) {
            return kInvalidHandle;
        }
        mStarted.store(false);
        return kOk;
    }
    // Also drops the RtMidi object, so a closed port can't be opened again: open() then answers
    // kNoMemory, and start() and stop() answer kInvalidHandle.
    void close() override {
        mStarted.store(false);
        if (mIn != nullptr && mIn->isPortOpen()) {
            mIn->closePort();
        }
        // Destroying RtMidi's object ends its thread (ALSA) or its client
        // (JACK): no callback runs after this.
        mIn.reset();
    }
    bool isOpen() const override { return mIn != nullptr && mIn->isPortOpen(); }

private:
    static int64_t nowNanoseconds() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Runs on the backend's thread. The unnamed double is RtMidi's time since the previous
    // message; it is ignored, as callers get the time since start().
    static void trampoline(double, std::vector<unsigned char>* message, void* self) {
        auto* port = static_cast<RtMidiPort*>(self);
        if (!port->mStarted.load(std::memory_order_acquire) || message == nullptr || message->empty() ||
            port->mCallback == nullptr) {
            return;
        }
        // Started at 5000000000 ns and now at 5250000000 ns gives 0.25 s.
        const double seconds =
            static_cast<double>(nowNanoseconds() - port->mStartNanoseconds.load(std::memory_order_relaxed)) / 1e9;
        // The bytes lie in RtMidi's vector, so a callback that keeps them has to copy them.
        port->mCallback(port->mUser, message->data(), message->size(), seconds);
    }

    Backend mKind;
    std::unique_ptr<RtMidiIn> mIn;
    ErrorSink mError;
    // When a listing last found no JACK server (steady ms), -1 when it did.
    int64_t mServerMissingAt = -1;
    MessageCallback mCallback = nullptr;
    void* mUser = nullptr;
    std::atomic<bool> mStarted{false};
    std::atomic<int64_t> mStartNanoseconds{0};
};

}  // namespace

const char* gAlsaSequencerPath = "/dev/snd/seq";

// Only a probe: the descriptor is closed at once, and any failure to open for reading and writing,
// a missing node or a lack of permission alike, counts as no ALSA.
bool alsaSequencerAvailable() {
    const int fd = ::open(gAlsaSequencerPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<MidiInPort> createAlsaMidiIn(const std::string& clientName) {
    if (!alsaSequencerAvailable()) {
        return nullptr;
    }
    auto port = std::make_unique<RtMidiPort>(RtMidi::LINUX_ALSA, clientName, Backend::Alsa);
    return port->ok() ? std::move(port) : nullptr;
}

std::unique_ptr<MidiInPort> createJackMidiIn(const std::string& clientName, const std::string& jackServer) {
    // The variable holds for the whole process and outlasts this port. An empty name leaves it as
    // it is.
    if (!jackServer.empty()) {
        ::setenv("JACK_DEFAULT_SERVER", jackServer.c_str(), 1);   // RtMidi opens the default server
    }
    auto port = std::make_unique<RtMidiPort>(RtMidi::UNIX_JACK, clientName, Backend::Jack);
    return port->ok() ? std::move(port) : nullptr;
}

std::unique_ptr<MidiInPort> createMidiInPort(const std::string& clientName, const std::string& jackServer) {
    if (auto alsa = createAlsaMidiIn(clientName)) {
        return alsa;
    }
    return createJackMidiIn(clientName, jackServer);
}

std::unique_ptr<MidiInPort> makeMidiInPort() {
    return gMidiInFactory != nullptr ? gMidiInFactory() : createMidiInPort("Zelt");
}

// ---------------------------------------------------------------------------
// Fake
// ---------------------------------------------------------------------------

std::vector<std::string>& FakeMidiIn::ports() {
    static std::vector<std::string> names;
    return names;
}
// Returns a reference so that a test can assign the result: openResult() = kNoMemory makes the
// next open of a closed fake with a valid index fail with that code.
int32_t& FakeMidiIn::openResult() {
    static int32_t result = kOk;
    return result;
}
int32_t& FakeMidiIn::startResult() {
    static int32_t result = kOk;
    return result;
}
int32_t& FakeMidiIn::stopResult() {
    static int32_t result = kOk;
    return result;
}
// Plain pointers that own nothing. open() adds a fake and close() takes it out; the destructor
// calls close(), so no destroyed fake stays listed.
std::vector<FakeMidiIn*>& FakeMidiIn::openFakes() {
    static std::vector<FakeMidiIn*> fakes;
    return fakes;
}
// Leaves openFakes() alone, since the fakes in it are still open.
void FakeMidiIn::resetAll() {
    ports().clear();
    openResult() = kOk;
    startResult() = kOk;
    stopResult() = kOk;
}

FakeMidiIn::~FakeMidiIn() { close(); }

int32_t FakeMidiIn::listPorts(std::vector<std::string>* names) {
    *names = ports();
    return kOk;
}

int32_t FakeMidiIn::open(uint32_t index, MessageCallback callback, void* user) {
    if (mOpen) {
        return kAllocated;
    }
    if (index >= ports().size()) {
        return kBadDeviceId;
    }
    // The set result is looked at last, after the checks for an open port and a bad index, and a
    // failure leaves the fake closed and unlisted.
    if (openResult() != kOk) {
        return openResult();
    }
    mCallback = callback;
    mUser = user;
    mIndex = index;
    mOpen = true;
    openFakes().push_back(this);
    return kOk;
}

int32_t FakeMidiIn::start() {
    if (!mOpen) {
        return kInvalidHandle;
    }
    if (startResult() != kOk) {
        return startResult();
    }
    mStarted = true;
    return kOk;
}

int32_t FakeMidiIn::stop() {
    if (!mOpen) {
        return kInvalidHandle;
    }
    mStarted = false;
    // The fake is stopped even when the set result is an error, unlike start(), which leaves
    // mStarted as it was on failure.
    return stopResult();
}

void FakeMidiIn::close() {
    if (!mOpen) {
        return;
    }
    mOpen = false;
    mStarted = false;
    auto& fakes = openFakes();
    for (size_t i = 0; i < fakes.size(); ++i) {
        if (fakes[i] == this) {
            fakes.erase(fakes.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

// Calls back on the caller's own thread before returning, with the given time passed through
// unchanged.
bool FakeMidiIn::deliver(const std::vector<uint8_t>& bytes, double deviceSeconds) {
    if (!mOpen || !mStarted || mCallback == nullptr) {
        return false;
    }
    mCallback(mUser, bytes.data(), bytes.size(), deviceSeconds);
    return true;
}

}  // namespace midiin
