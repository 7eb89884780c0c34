// MIDI input ports and their events: the port around one backend port with
// its clock, the lock-free ring each port's callback fills, the drain that
// takes what was queued when it began in arrival order and dispatches it on
// the main thread, the program-wide start, refresh and release, the drain
// timer (10 ms while a port is open or a recording runs, else once a second)
// and the once-a-second poll of the port list.
//
// The callback never waits and never allocates: each port owns a ring of
// kMidiRingCapacity events written by its backend thread alone and read by
// the main thread alone. An event carries its port's id, not a pointer to a
// controller, so the callback reads no device table; the drain finds the port
// by its id and drops events of a port that has gone. A full ring drops new
// events and counts them. A port's backend is closed (its thread ended)
// before the port and its ring are freed.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "utils/utils.h"

char16_t gMidiPortNames[kMaxMidiPorts][kMidiPortNameLength];
uint32_t gMidiPortIndices[kMaxMidiPorts];
int32_t gMidiPortCount = 0;
int32_t gMidiStartClock = kMidiStartUnset;
std::atomic<uint64_t> gMidiDroppedEvents{0};

namespace {

std::atomic<uint32_t> gNextPortId{1};
std::atomic<uint64_t> gNextSequence{1};
// The ports that exist (main thread: made and freed there, read by the drain).
// Never destroyed: the program-wide controller's port may outlive the other
// statics at exit.
std::vector<MIDILivePort*>& gLivePorts = *new std::vector<MIDILivePort*>();
bool gDrainRunning = false;
bool gMidiInputStarted = false;
std::unique_ptr<midiin::MidiInPort> gLister;
// The drain's working copy, kept between drains (grown on the main thread).
std::vector<MidiInputEvent> gDrainBuffer;

// The drain timer: ticks posted by an SDL timer, at most one waiting; each
// queued tick wakes the main loop's wait (gInputHooks.wakeMainLoop).
uint32_t gDrainEventType = 0;
SDL_TimerID gDrainTimer = 0;
uint32_t gDrainPeriod = 0;   // of the running timer
std::atomic<bool> gDrainTickPending{false};
int32_t gLastPollTime = 0;
// SDL_RemoveTimer returns while a tick may still be running on SDL's timer
// thread. A tick runs whole under this lock and only while the timer is live,
// so once stopMidiDrainTimer has returned no tick reads the event type or the
// hook, pushes into SDL's queue or wakes the loop any more: the main thread
// may change them, and quit SDL.
std::mutex gDrainTickMutex;
bool gDrainTickLive = false;   // under gDrainTickMutex

uint32_t postDrainTick(uint32_t interval, void*) {
    std::lock_guard guard(gDrainTickMutex);
    if (!gDrainTickLive) {
        return interval;
    }
    const uint32_t type = gDrainEventType;
    void (*wake)() = gInputHooks.wakeMainLoop;
    if (type != 0 && !gDrainTickPending.exchange(true)) {
        SDL_Event event{};
        event.type = type;
        if (SDL_PushEvent(&event) != 1) {
            gDrainTickPending = false;
        } else if (wake != nullptr) {
            wake();
        }
    }
    return interval;
}

// Data bytes a status byte needs; -1 for sysex and its end, which never pass.
int32_t dataBytesOf(uint8_t status) {
    if (status < 0xF0) {
        const uint8_t high = status & 0xF0;
        return (high == 0xC0 || high == 0xD0) ? 1 : 2;
    }
    switch (status) {
        case 0xF0:
        case 0xF7: return -1;
        case 0xF1:
        case 0xF3: return 1;
        case 0xF2: return 2;
        default: return 0;
    }
}

const char* openMessage(int32_t code) {
    switch (code) {
        case midiin::kBadDeviceId: return "MIDILivePort::openPort() The specified device identifier is out of range.";
        case midiin::kAllocated: return "MIDILivePort::openPort() The specified resource is already allocated.";
        case midiin::kNoMemory: return "MIDILivePort::openPort() The system is unable to allocate or lock memory.";
        case midiin::kInvalidFlag: return "MIDILivePort::openPort() The flags specified by dwFlags are invalid.";
        case midiin::kInvalidParam: return "MIDILivePort::openPort() The specified pointer or structure is invalid.";
        default: return "MIDILivePort::openPort() An unknown error was returned.";
    }
}

// " [Emulated]" at the end of a name, in any case, on a name longer than it.
void stripEmulatedSuffix(char16_t* name) {
    static const char16_t kSuffix[] = u" [emulated]";
    const size_t suffixLength = std::size(kSuffix) - 1;
    const size_t length = std::char_traits<char16_t>::length(name);
    if (length <= suffixLength) {
        return;
    }
    for (size_t i = 0; i < suffixLength; ++i) {
        char16_t c = name[length - suffixLength + i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != kSuffix[i]) {
            return;
        }
    }
    name[length - suffixLength] = 0;
}

void listPorts() {
    gMidiPortCount = 0;
    if (gMidiInputControl.EnumerateMIDIRecordingDevices(&gMidiPortCount, gMidiPortIndices, gMidiPortNames,
                                                        kMaxMidiPorts) == 0) {
        gMidiPortCount = 0;
    }
    for (int32_t i = 0; i < gMidiPortCount; ++i) {
        stripEmulatedSuffix(gMidiPortNames[i]);
    }
}

}  // namespace

bool isWholeMidiMessage(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr || count == 0 || bytes[0] < 0x80) {
        return false;
    }
    const int32_t needed = dataBytesOf(bytes[0]);
    if (needed < 0 || count < static_cast<size_t>(needed) + 1) {
        return false;
    }
    for (int32_t i = 1; i <= needed; ++i) {
        if (bytes[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// MIDILivePort
// ---------------------------------------------------------------------------

MIDILivePort::MIDILivePort(MIDILivePortCntrl* owner)
    : mOwner(owner), mPortId(gNextPortId.fetch_add(1)), mRing(new MidiInputEvent[kMidiRingCapacity]) {
    gLivePorts.push_back(this);
}

MIDILivePort::~MIDILivePort() {
    if (mPort != nullptr) {
        try {
            deactivate();
        } catch (const MIDILiveError&) {
        }
        mPort->close();
        mPort.reset();
    }
    gLivePorts.erase(std::remove(gLivePorts.begin(), gLivePorts.end(), this), gLivePorts.end());
}

int32_t MIDILivePort::openPort(uint32_t deviceIndex) {
    if (mPort != nullptr) {
        try {
            deactivate();
        } catch (const MIDILiveError&) {
        }
        mPort->close();
        mPort.reset();
    }
    mDeviceIndex = deviceIndex;
    mPort = midiin::makeMidiInPort();
    if (mPort == nullptr) {
        throw MIDILiveError(openMessage(midiin::kError), mErrorNumber);
    }
    const int32_t result = mPort->open(deviceIndex, &MIDILivePort::onMessageRt, this);
    if (result != midiin::kOk) {
        mPort.reset();
        throw MIDILiveError(openMessage(result), mErrorNumber);
    }
    return 0;
}

void MIDILivePort::activate(float position) {
    if (mActive == 0) {
        const int32_t result = mPort != nullptr ? mPort->start() : midiin::kInvalidHandle;
        if (result == midiin::kInvalidHandle) {
            throw MIDILiveError("MIDILivePort::activate() invalid handle", mErrorNumber);
        }
        mActive = 1;
    }
    mActivationTime = static_cast<float>(clockMilliseconds()) / 1000.0f;
    mPositionAtRestart.store(position);
}

void MIDILivePort::deactivate() {
    if (mActive != 0) {
        const int32_t result = mPort != nullptr ? mPort->stop() : midiin::kInvalidHandle;
        if (result == midiin::kInvalidHandle) {
            throw MIDILiveError("MIDILivePort::deactivate() invalid handle", mErrorNumber);
        }
        mActive = 0;
    }
}

void MIDILivePort::restartClock(float position) {
    mPositionAtRestart.store(position);
    mClockOffset.store(static_cast<float>(clockMilliseconds()) / 1000.0f - mActivationTime);
}

float MIDILivePort::eventDocumentTime(float deviceTime) const {
    return deviceTime - mClockOffset.load(std::memory_order_relaxed) +
           mPositionAtRestart.load(std::memory_order_relaxed);
}

void MIDILivePort::onMessageRt(void* self, const uint8_t* bytes, size_t count, double deviceSeconds) {
    (void)static_cast<MIDILivePort*>(self)->pushEventRt(bytes, count, deviceSeconds);
}

bool MIDILivePort::pushEventRt(const uint8_t* bytes, size_t count, double deviceSeconds) {
    if (!isWholeMidiMessage(bytes, count)) {
        return false;
    }
    const uint64_t write = mWrite.load(std::memory_order_relaxed);
    if (write - mRead.load(std::memory_order_acquire) >= kMidiRingCapacity) {
        mDropped.fetch_add(1, std::memory_order_relaxed);
        gMidiDroppedEvents.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    MidiInputEvent& event = mRing[write & (kMidiRingCapacity - 1)];
    event.portId = mPortId;
    event.sequence = gNextSequence.fetch_add(1, std::memory_order_relaxed);
    event.deviceTime = static_cast<float>(deviceSeconds);
    event.documentTime = eventDocumentTime(event.deviceTime);
    event.status = bytes[0];
    event.data1 = count > 1 ? bytes[1] : 0;
    event.data2 = count > 2 ? bytes[2] : 0;
    mWrite.store(write + 1, std::memory_order_release);
    return true;
}

void MIDILivePort::dispatchMessage(float documentTime, float deviceTime, uint8_t status, uint8_t data1,
                                   uint8_t data2, int32_t* result) {
    MIDILivePortCntrl* owner = mOwner;
    if (owner == nullptr) {
        return;
    }
    if (status == 0xF0) {
        return;
    }
    owner->UpdateTime(documentTime, deviceTime);
    const int32_t channel = status & 0x0F;
    int32_t index = -1;
    switch (status & 0xF0) {
        case 0x80: index = owner->NoteOff(documentTime, channel, data1); break;
        case 0x90:
            index = data2 > 0 ? owner->NoteOn(documentTime, channel, data1, data2)
                              : owner->NoteOff(documentTime, channel, data1);
            break;
        case 0xA0: (void)owner->PolyPressure(documentTime, channel, data1, data2); break;
        case 0xB0: owner->ControlChange(documentTime, channel, data1, data2); break;
        case 0xC0: owner->ProgramChange(documentTime, channel, data1); break;
        case 0xD0: owner->ChannelPressure(documentTime, channel, data1); break;
        case 0xE0: (void)owner->PitchBend(documentTime, channel, data2 * 128 + data1); break;
        default: return;
    }
    if (result != nullptr && ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90)) {
        *result = index;
    }
}

// ---------------------------------------------------------------------------
// Program-wide
// ---------------------------------------------------------------------------

midiin::MidiInPort* midiPortLister() {
    if (gLister == nullptr) {
        gLister = midiin::makeMidiInPort();
    }
    return gLister.get();
}

void releaseMidiPortLister() { gLister.reset(); }

MIDILivePort* findLivePort(uint32_t portId) {
    for (MIDILivePort* port : gLivePorts) {
        if (port->portId() == portId) {
            return port;
        }
    }
    return nullptr;
}

int32_t startMidiInput() {
    if (gMidiInputStarted) {
        return 0;
    }
    if (gMidiInputControl.ActivatePort() == 0) {
        return 1;
    }
    gMidiInputStarted = true;
    if (gMidiStartClock == kMidiStartUnset) {
        gMidiStartClock = clockCentiseconds();
    }
    listPorts();
    addMidiInputDevices();
    startMidiDrainTimer();
    gLastPollTime = clockMilliseconds();
    return 0;
}

void refreshMidiInputPorts() {
    if (gMidiInputStarted) {
        listPorts();
    } else {
        gMidiPortCount = 0;
    }
    addMidiInputDevices();
}

void releaseMidiInput() {
    gMidiInputControl.releasePort();
    gMidiInputStarted = false;
    stopDeviceMidiInputs();
    releaseMidiPortLister();
}

void drainMidiInputQueue() {
    if (gDrainRunning) {
        return;
    }
    gDrainRunning = true;
    // What each ring holds now; later events wait for the next tick, so a
    // flood cannot hold the main thread.
    gDrainBuffer.clear();
    for (MIDILivePort* port : gLivePorts) {
        const uint64_t end = port->ringWriteIndex();
        for (uint64_t i = port->ringReadIndex(); i < end; ++i) {
            gDrainBuffer.push_back(port->ringAt(i));
        }
        port->ringAdvance(end);
    }
    if (gDrainBuffer.empty()) {
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if (gInputDevices[d].controller != nullptr) {
                gInputDevices[d].controller->UpdateTime(-1.0f, -1.0f);
            }
        }
    } else {
        std::stable_sort(gDrainBuffer.begin(), gDrainBuffer.end(),
                         [](const MidiInputEvent& a, const MidiInputEvent& b) { return a.sequence < b.sequence; });
        MIDILivePort* last = nullptr;
        for (const MidiInputEvent& event : gDrainBuffer) {
            // A handler may free ports: look each one up again.
            MIDILivePort* port = (last != nullptr && last->portId() == event.portId && findLivePort(event.portId) == last)
                                     ? last
                                     : findLivePort(event.portId);
            last = port;
            if (port == nullptr) {
                continue;
            }
            int32_t result = -1;
            port->dispatchMessage(event.documentTime, event.deviceTime, event.status, event.data1, event.data2,
                                  &result);
        }
    }
    processQueuedMidiEvents();
    gDrainRunning = false;
}

void queryPlayingNotes(uint8_t* out128) { (void)gMidiInputControl.QueryPlayingNotes(out128); }

void startMidiDrainTimer() {
    if (gDrainEventType == 0 && SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        const uint32_t type = SDL_RegisterEvents(1);
        gDrainEventType = type != static_cast<uint32_t>(-1) ? type : 0;
    }
    if (gDrainTimer == 0 && gDrainEventType != 0 && SDL_WasInit(SDL_INIT_TIMER) != 0) {
        gDrainPeriod = wantedMidiDrainPeriod();
        {
            std::lock_guard guard(gDrainTickMutex);
            gDrainTickLive = true;
        }
        gDrainTimer = SDL_AddTimer(gDrainPeriod, &postDrainTick, nullptr);
    }
}

void stopMidiDrainTimer() {
    if (gDrainTimer != 0) {
        SDL_RemoveTimer(gDrainTimer);
        gDrainTimer = 0;
    }
    // Waits for a tick still running; a later one finds the timer stopped.
    {
        std::lock_guard guard(gDrainTickMutex);
        gDrainTickLive = false;
    }
    gDrainPeriod = 0;
}

uint32_t wantedMidiDrainPeriod() {
    if (gInputRecordingTrack.load() >= 0) {
        return kMidiDrainMilliseconds;
    }
    for (const MIDILivePort* port : gLivePorts) {
        if (port->isOpen()) {
            return kMidiDrainMilliseconds;
        }
    }
    return static_cast<uint32_t>(kMidiPortPollMilliseconds);
}

void updateMidiDrainPace() {
    if (gDrainTimer != 0 && wantedMidiDrainPeriod() != gDrainPeriod) {
        stopMidiDrainTimer();
        startMidiDrainTimer();
    }
}

uint32_t midiDrainTimerPeriod() { return gDrainTimer != 0 ? gDrainPeriod : 0; }

bool serviceMidiInputEvent(const SDL_Event& event) {
    if (gDrainEventType == 0 || event.type != gDrainEventType) {
        return false;
    }
    gDrainTickPending = false;
    drainMidiInputQueue();
    pollMidiPortChanges();
    updateMidiDrainPace();
    return true;
}

void pollMidiPortChanges() {
    if (!gMidiInputStarted) {
        return;
    }
    const int32_t now = clockMilliseconds();
    if (now - gLastPollTime < kMidiPortPollMilliseconds) {
        return;
    }
    gLastPollTime = now;
    midiin::MidiInPort* lister = midiPortLister();
    std::vector<std::string> names;
    if (lister == nullptr || lister->listPorts(&names) != midiin::kOk) {
        return;
    }
    bool changed = static_cast<int32_t>(std::min<size_t>(names.size(), kMaxMidiPorts)) != gMidiPortCount;
    for (int32_t i = 0; !changed && i < gMidiPortCount; ++i) {
        std::u16string wide = utf8ToUtf16(names[static_cast<size_t>(i)]);
        wide.resize(std::min<size_t>(wide.size(), kMidiPortNameLength - 1));
        char16_t name[kMidiPortNameLength] = {};
        std::memcpy(name, wide.data(), wide.size() * sizeof(char16_t));
        stripEmulatedSuffix(name);
        changed = std::u16string_view(name) != std::u16string_view(gMidiPortNames[i]);
    }
    if (changed) {
        refreshMidiInputPorts();
        if (gInputHooks.refreshCaptureDevices != nullptr) {
            gInputHooks.refreshCaptureDevices();
        }
    }
}

void resetMidiPortState() {
    stopMidiDrainTimer();
    gDrainTickPending = false;   // a tick left in a queue that went away
    gMidiInputControl.releasePort();
    gMidiInputStarted = false;
    gMidiPortCount = 0;
    gMidiStartClock = kMidiStartUnset;
    gDrainRunning = false;
    gDrainBuffer.clear();
    releaseMidiPortLister();
}
