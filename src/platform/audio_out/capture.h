// platform capture: the input side beside the output seams. A CaptureStream
// opens one capture device (or the default) with a wanted format, grants the
// format it will deliver, and copies what the device records into a
// preallocated ring. The device callback never locks or allocates: it copies,
// counts an overrun when the ring is full, and wakes the stream's waiter
// thread through a futex; the waiter calls the notify function the owner set
// (the program signals its capture event there). Back ends: SDL2 capture
// devices (SDL converts to the wanted format), JACK input ports (a client with
// two input ports on a server that answers; float turned to 16 bits and the
// server's rate converted), and a fake the tests drive. A mono device (one
// channel in SDL's device format, one physical JACK capture port) grants one channel.
// Owns no globals.
// Uses: platform, SDL2 audio, libjack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What a capture delivers: interleaved little-endian PCM.
struct CaptureFormat {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;   // 8 (unsigned) or 16 (signed)
    int32_t frameBytes() const { return channels * bits / 8; }
};

enum class CaptureDeviceKind : int32_t {
    Default = 0,   // the system's default capture device (SDL's default)
    Sdl = 1,       // one of SDL's capture devices, by name
    Jack = 2,      // the input ports of a client on a JACK server, by server name
    Fake = 3,      // the tests' device
};

struct CaptureDeviceInfo {
    CaptureDeviceKind kind = CaptureDeviceKind::Default;
    std::string name;          // SDL device name or JACK server name (empty for the default)
    std::string description;   // what the user sees
};

// The default device, SDL's capture devices and one entry per JACK server
// that answers, in that order.
std::vector<CaptureDeviceInfo> listCaptureDevices();

// A single-producer, single-consumer byte ring. The device side writes whole
// frames; the reader takes what is there.
class CaptureRing {
public:
    // Makes the ring (bytes rounded down to whole frames). False for 0 or short of memory.
    [[nodiscard]] bool allocate(uint32_t bytes, uint32_t frameBytes);
    void release();
    uint32_t capacity() const { return mCapacity; }
    // Reader side.
    uint32_t available() const;
    // Copies up to bytes into out and consumes them; the count copied.
    uint32_t read(uint8_t* out, uint32_t bytes);
    // Overruns counted since allocate: writes that found no room (their data dropped).
    uint32_t overruns() const { return mOverruns.load(std::memory_order_acquire); }
    uint64_t droppedBytes() const { return mDropped.load(std::memory_order_acquire); }
    // Writer side (the device's thread): copies what fits, counts the rest as
    // an overrun. Never locks, never allocates.
    void writeRt(const uint8_t* data, uint32_t bytes);

private:
    std::unique_ptr<uint8_t[]> mData;
    uint32_t mCapacity = 0;
    uint32_t mFrameBytes = 1;
    std::atomic<uint64_t> mWritten{0};
    std::atomic<uint64_t> mRead{0};
    std::atomic<uint32_t> mOverruns{0};
    std::atomic<uint64_t> mDropped{0};
};

// One open capture device.
class CaptureStream {
public:
    virtual ~CaptureStream();
    // Opens the device for wanted; granted receives what it delivers (the
    // back ends convert, so normally the wanted format). ringBytes is the
    // ring's size. False with *problem (a sentence) when it cannot open.
    [[nodiscard]] bool open(const CaptureFormat& wanted, CaptureFormat* granted, uint32_t ringBytes,
                            std::string* problem);
    [[nodiscard]] bool start();
    void stop();
    void close();
    // The device went away (removed, server gone, a failed read). Sticky until close.
    bool lost() const { return mLost.load(std::memory_order_acquire); }
    bool started() const { return mStarted.load(std::memory_order_acquire); }
    // Called on the waiter thread after each wake-up (new data or loss).
    // Set before open; the function must be safe to call from any thread.
    void setNotify(void (*notify)(void*), void* user) {
        mNotify = notify;
        mNotifyUser = user;
    }
    CaptureRing& ring() { return mRing; }
    const CaptureFormat& format() const { return mGranted; }
    // Overruns of the ring and of any buffer the back end keeps before it,
    // and the seconds of audio they dropped.
    uint32_t overruns() const { return mRing.overruns() + backEndOverruns(); }
    double droppedSeconds() const;
    // How long the device's sound takes to reach the ring, as the device
    // reports it (seconds); negative when it does not say. After open.
    virtual double reportedLatencySeconds() const { return -1.0; }

protected:
    virtual uint32_t backEndOverruns() const { return 0; }
    virtual double backEndDroppedSeconds() const { return 0.0; }
    // Back-end steps. openDevice fills *granted.
    virtual bool openDevice(const CaptureFormat& wanted, CaptureFormat* granted, std::string* problem) = 0;
    virtual bool startDevice() = 0;
    virtual void stopDevice() = 0;
    virtual void closeDevice() = 0;
    // Waiter thread, after each wake-up and at least every 50 ms: moves data
    // a back end keeps aside into the ring (rate conversion) and checks the
    // device; returns false when the device is gone.
    virtual bool pumpOnWaiter() { return true; }

    // Device thread: new data is in the ring (or the device is gone).
    void wakeRt();
    void markLostRt() {
        mLost.store(true, std::memory_order_release);
        wakeRt();
    }

    CaptureRing mRing;
    CaptureFormat mGranted;

private:
    void waiterLoop();

    void (*mNotify)(void*) = nullptr;
    void* mNotifyUser = nullptr;
    std::thread mWaiter;
    std::atomic<uint32_t> mWakes{0};
    std::atomic<bool> mQuit{false};
    std::atomic<bool> mLost{false};
    std::atomic<bool> mStarted{false};
    bool mOpen = false;
};

// Opens the device of info's kind (Fake is not made here: the tests make it).
std::unique_ptr<CaptureStream> createCaptureStream(const CaptureDeviceInfo& info);
// JACK capture clients not yet closed: one whose server went away is closed
// on a thread of its own after its stream has gone.
int32_t jackCaptureClientsOpen();

// A capture device the tests drive.
class FakeCaptureStream : public CaptureStream {
public:
    ~FakeCaptureStream() override { close(); }
    // Device side: records frames (interleaved, in the granted format).
    void feed(const uint8_t* data, uint32_t bytes);
    void feed16(const std::vector<int16_t>& samples) {
        feed(reinterpret_cast<const uint8_t*>(samples.data()), static_cast<uint32_t>(samples.size() * 2));
    }
    // Device side: the device goes away.
    void remove() { markLostRt(); }

    bool openFails = false;
    // 1: a mono device, which grants one channel whatever is wanted.
    int32_t nativeChannels = 0;
    // Formats it grants, as rate * 100 + channels * 10 + bits / 8; empty = any.
    std::vector<int32_t> grants;
    // The latency it reports (negative: none).
    double latencySeconds = -1.0;
    double reportedLatencySeconds() const override { return latencySeconds; }

protected:
    bool openDevice(const CaptureFormat& wanted, CaptureFormat* granted, std::string* problem) override;
    bool startDevice() override { return !lost(); }
    void stopDevice() override {}
    void closeDevice() override {}
};
