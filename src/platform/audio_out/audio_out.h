// platform audio_out: the two seams through which playback reaches a sound
// device. OutputStream is the default output: a ring of four segments of
// 16-bit interleaved frames, filled by the playback thread through a
// two-region lock at a write cursor and consumed by the device, which posts
// one notification per consumed segment (SDL2 audio, or a fake the tests
// drive). DriverHost is the low-latency driver interface: a driver list, the
// driver's buffer sizes, rate and channels, double buffers filled by a
// buffer-switch callback and messages such as a reset request (JACK, or a
// fake). Also the best-effort thread priorities of playback.
// Owns no globals but the priority log. Device callbacks (audio thread) never
// allocate and never wait on a lock.
// Uses: platform, SDL2 audio, libjack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ===========================================================================
// Output stream (the default output)
// ===========================================================================

// Segments of the ring; the device notifies at the end of each.
constexpr int32_t kOutputSegmentCount = 4;

// The ring shared by the playback thread (writer) and the device (reader).
// Byte positions count from the last rewind; the write cursor is the consumed
// position modulo the ring: everything before it has been handed to the device.
class OutputRing {
public:
    // Makes the ring of four segments (zeroed) and rewinds it. False when
    // short of memory or for a size of 0. Not while the device reads.
    [[nodiscard]] bool allocate(uint32_t segmentBytes, uint32_t frameBytes);
    void release();
    uint32_t bufferBytes() const { return mBufferBytes; }
    uint32_t segmentBytes() const { return mSegmentBytes; }
    // Byte offset in the ring up to which the device has consumed.
    uint32_t writeCursor() const;
    // Bytes that may be written now (the ring less what waits to be played).
    uint32_t freeBytes() const;
    // Two regions covering bytes at offset (wrapping); false when the range
    // is larger than the free space. unlock publishes them to the device.
    [[nodiscard]] bool lock(uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                            uint8_t** second, uint32_t* secondBytes);
    void unlock(uint32_t bytesWritten);
    // Positions back to 0, nothing waiting (the device must not read).
    void rewind();
    // Waits up to milliseconds for a segment notification (auto-reset: the
    // ones posted meanwhile are taken with it).
    [[nodiscard]] bool waitForNotification(int32_t milliseconds);

    // audio thread: copies bytes to out from what waits, silence for the
    // rest when data is not ready or the ring is paused; one notification per
    // segment end passed.
    void readRt(uint8_t* out, uint32_t bytes);
    void setRunningRt(bool running) { mRunning.store(running, std::memory_order_release); }

    uint64_t consumedBytes() const { return mConsumed.load(std::memory_order_acquire); }
    uint64_t writtenBytes() const { return mWritten.load(std::memory_order_acquire); }

private:
    std::unique_ptr<uint8_t[]> mData;
    uint32_t mBufferBytes = 0;
    uint32_t mSegmentBytes = 0;
    uint32_t mFrameBytes = 4;
    std::atomic<uint64_t> mWritten{0};
    std::atomic<uint64_t> mConsumed{0};
    std::atomic<bool> mRunning{false};
    // Notifications: the device adds to the count and wakes the waiter
    // through a futex (a system call, no lock); the waiter keeps what it took.
    std::atomic<uint32_t> mNotifications{0};
    uint32_t mNotificationsTaken = 0;
    void postNotificationsRt(uint32_t count);
};

// A device playing an OutputRing.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Opens the default device for 16-bit frames at rate and channels with a
    // ring of four segments. False with *problem (a sentence) on failure.
    [[nodiscard]] virtual bool open(int32_t rate, int32_t channels, uint32_t segmentBytes,
                                    std::string* problem) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool play() = 0;
    virtual void stop() = 0;
    // The device plays (false once stopped, closed or lost).
    virtual bool isPlaying() = 0;
    OutputRing& ring() { return mRing; }

protected:
    OutputRing mRing;
};

// The SDL2 back end: the default device at AUDIO_S16SYS; the callback reads
// the ring. SDL_AUDIODRIVER chooses the driver (dummy and disk in tests).
std::unique_ptr<OutputStream> createSdlOutputStream();

// A device the tests drive: consume() plays bytes as the device would;
// remove() loses the device; openFails makes open fail.
class FakeOutputStream : public OutputStream {
public:
    bool open(int32_t rate, int32_t channels, uint32_t segmentBytes, std::string* problem) override;
    void close() override;
    bool play() override;
    void stop() override;
    bool isPlaying() override;
    // Device side: reads bytes as the device would (into captured when kept).
    void consume(uint32_t bytes);
    void remove() { mRemoved.store(true); }

    bool openFails = false;
    bool playFails = false;
    bool keepCaptured = false;
    std::vector<int16_t> captured;   // device side only
    int32_t rate = 0;
    int32_t channels = 0;

private:
    std::atomic<bool> mPlaying{false};
    std::atomic<bool> mRemoved{false};
};

// ===========================================================================
// Driver host (the low-latency driver interface)
// ===========================================================================

// Result codes of the driver calls, as the driver interface numbers them.
constexpr int32_t kDriverOk = 0;
constexpr int32_t kDriverNoClock = -995;
constexpr int32_t kDriverNotPresent = -1000;
// Sample type of 32-bit little-endian float, the one JACK ports carry.
constexpr int32_t kSampleTypeFloat32Lsb = 19;
// Message selectors a driver sends.
constexpr int32_t kDriverSelectorSupported = 1;
constexpr int32_t kDriverEngineVersion = 2;
constexpr int32_t kDriverResetRequest = 3;
constexpr int32_t kDriverBufferSizeChange = 4;
constexpr int32_t kDriverResyncRequest = 5;
constexpr int32_t kDriverLatenciesChanged = 6;
constexpr int32_t kDriverSupportsTimeInfo = 7;

struct DriverCallbacks {
    // audio thread: fill half index of every output buffer.
    void (*bufferSwitch)(int32_t halfIndex, bool directProcess) = nullptr;
    void (*sampleRateChanged)(double rate) = nullptr;
    // Any thread (the driver's notification thread for a lost server).
    int32_t (*message)(int32_t selector, int32_t value) = nullptr;
};

class DriverHost {
public:
    virtual ~DriverHost() = default;
    // Names of the drivers that answer, in a stable order.
    virtual std::vector<std::string> listDrivers() = 0;
    // Loads a driver by name (unloading the current one first); no start of a
    // server. False when it does not answer.
    [[nodiscard]] virtual bool load(const std::string& name) = 0;
    virtual std::string loadedName() const = 0;
    // Initialises the loaded driver; false with the driver's error text.
    [[nodiscard]] virtual bool init(std::string* errorText) = 0;
    [[nodiscard]] virtual bool channels(int32_t* inputs, int32_t* outputs) = 0;
    [[nodiscard]] virtual bool bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                          int32_t* granularity) = 0;
    [[nodiscard]] virtual bool sampleRate(double* rate) = 0;
    virtual int32_t canSampleRate(double rate) = 0;
    virtual int32_t setSampleRate(double rate) = 0;
    // kDriverOk when the driver wants outputReady after each buffer switch.
    virtual int32_t outputReady() = 0;
    // Creates outputs x 2 half-buffers of size frames and connects the callbacks.
    [[nodiscard]] virtual bool createBuffers(int32_t outputs, int32_t size,
                                             const DriverCallbacks& callbacks) = 0;
    virtual void disposeBuffers() = 0;
    // The half buffer of an output; nullptr when there is none.
    virtual void* buffer(int32_t output, int32_t half) = 0;
    virtual int32_t sampleType(int32_t output) = 0;
    [[nodiscard]] virtual bool latencies(int32_t* input, int32_t* output) = 0;
    [[nodiscard]] virtual bool start() = 0;
    virtual bool stop() = 0;
    // Frames played since start; false when unknown.
    [[nodiscard]] virtual bool samplePosition(uint64_t* frames) = 0;
    // The information the driver's panel shows (rate, buffer size, latency).
    virtual std::string panelText() = 0;
    // Unloads the driver (stops and disposes first).
    virtual void exit() = 0;
};

// The JACK back end: the list holds the JACK servers that answer; load opens
// a client without starting a server; one buffer size (minimum = maximum =
// preferred, granularity 0) and one rate; two output ports whose process
// callback runs the buffer switch; start activates and connects to the
// physical playback ports; a server that goes away sends a reset request.
std::unique_ptr<DriverHost> createJackDriverHost();

// A driver the tests drive: sizes, rate, outputs, sample type as set; the
// test calls runBufferSwitch() as the driver's thread would.
class FakeDriverHost : public DriverHost {
public:
    std::vector<std::string> listDrivers() override { return names; }
    bool load(const std::string& name) override;
    std::string loadedName() const override { return mLoaded; }
    bool init(std::string* errorText) override;
    bool channels(int32_t* inputs, int32_t* outputs) override;
    bool bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                    int32_t* granularity) override;
    bool sampleRate(double* rate) override;
    int32_t canSampleRate(double rate) override;
    int32_t setSampleRate(double rate) override;
    int32_t outputReady() override { return kDriverOk; }
    bool createBuffers(int32_t outputs, int32_t size, const DriverCallbacks& callbacks) override;
    void disposeBuffers() override;
    void* buffer(int32_t output, int32_t half) override;
    int32_t sampleType(int32_t output) override { (void)output; return type; }
    bool latencies(int32_t* input, int32_t* output) override;
    bool start() override;
    bool stop() override;
    bool samplePosition(uint64_t* frames) override;
    std::string panelText() override { return "fake driver"; }
    void exit() override;

    // Driver side: one buffer switch of the running driver (plays the half
    // the host filled last into played, when kept).
    void runBufferSwitch();
    // Driver side: a message such as a reset request.
    int32_t sendMessage(int32_t selector, int32_t value);

    std::vector<std::string> names{"Fake Driver"};
    int32_t minimum = 64, maximum = 2048, preferred = 512, granularity = -1;
    double rate = 48000.0;
    int32_t outputs = 2;
    int32_t type = kSampleTypeFloat32Lsb;
    bool initFails = false;
    bool loadFails = false;
    bool keepPlayed = false;
    std::vector<float> played;       // output 0 as float32 (type 19 only)
    int32_t createCount = 0;         // createBuffers calls that made buffers
    int32_t exitCount = 0;
    std::atomic<bool> running{false};

private:
    // The driver side and buffer changes take turns, as a driver's own
    // thread and its buffer calls do.
    std::recursive_mutex mDriverMutex;
    std::string mLoaded;
    bool mInitialised = false;
    int32_t mSize = 0;
    int32_t mOutputs = 0;
    std::vector<std::vector<uint8_t>> mBuffers;   // outputs x 2
    DriverCallbacks mCallbacks;
    int32_t mHalf = 0;
    std::atomic<uint64_t> mPosition{0};
};

// ===========================================================================
// Thread priorities of playback (best effort, recorded)
// ===========================================================================

enum class PriorityRequest {
    ProcessHigh,           // the process while a playback thread runs
    ProcessNormal,
    PlaybackThreadAbove,   // the playback thread, more than one core
    DisplayThreadBelow,    // the display thread, one core
    DisplayThreadNormal,
};
// Applies a request where the system allows it without privileges the user
// could not give back: real-time scheduling for the playback thread where
// RLIMIT_RTPRIO allows it; a lower nice value for the process where
// RLIMIT_NICE allows it, restored by ProcessNormal; the display thread is
// never made slower by the system (a raised nice cannot be lowered again),
// only recorded. Calls of PlaybackThreadAbove act on the calling thread.
void requestPriority(PriorityRequest request);
// The requests made since the last clear (tests).
std::vector<PriorityRequest> priorityRequests();
void clearPriorityRequests();
