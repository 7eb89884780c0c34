// The capture ring, the stream's waiter thread and the fake device.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/audio_out/capture.h"

namespace {

// The waiter also looks at the device this often without a wake-up.
constexpr long kWaiterPollNanoseconds = 50'000'000;

}  // namespace

// Cuts the size to whole frames, so 1000 bytes with 6-byte frames give 996 and no frame straddles
// the wrap. After a failure the capacity stays 0, and read() and writeRt() do nothing.
bool CaptureRing::allocate(uint32_t bytes, uint32_t frameBytes) {
    release();
    mFrameBytes = std::max<uint32_t>(frameBytes, 1);
    bytes -= bytes % mFrameBytes;
    if (bytes == 0) {
        return false;
    }
    mData.reset(new (std::nothrow) uint8_t[bytes]());
    if (!mData) {
        return false;
    }
    mCapacity = bytes;
    return true;
}

// Takes no lock: the device and the waiter must have finished with the ring first.
void CaptureRing::release() {
    mData.reset();
    mCapacity = 0;
    mWritten.store(0);
    mRead.store(0);
    mOverruns.store(0);
    mDropped.store(0);
}

// Both positions only grow and are wrapped just for indexing, so a full ring differs from an empty
// one.
uint32_t CaptureRing::available() const {
    return static_cast<uint32_t>(mWritten.load(std::memory_order_acquire) - mRead.load(std::memory_order_acquire));
}

uint32_t CaptureRing::read(uint8_t* out, uint32_t bytes) {
    if (mCapacity == 0) {
        return 0;
    }
    const uint64_t readPos = mRead.load(std::memory_order_relaxed);
    const uint32_t take = std::min(bytes, available());
    const uint32_t at = static_cast<uint32_t>(readPos % mCapacity);
    // Copies in two pieces at the wrap: capacity 100, position 190 and 30 bytes give 10 from
    // offset 90, then 20 from the start.
    const uint32_t first = std::min(take, mCapacity - at);
    std::memcpy(out, mData.get() + at, first);
    std::memcpy(out + first, mData.get(), take - first);
    mRead.store(readPos + take, std::memory_order_release);
    return take;
}

void CaptureRing::writeRt(const uint8_t* data, uint32_t bytes) {
    if (mCapacity == 0 || bytes == 0) {
        return;
    }
    const uint64_t writePos = mWritten.load(std::memory_order_relaxed);
    const uint32_t room = mCapacity - static_cast<uint32_t>(writePos - mRead.load(std::memory_order_acquire));
    // Keeps unread data and drops the end of the new block: with 10 bytes free, 4-byte frames and
    // 12 offered, 8 go in and 4 count as dropped.
    uint32_t take = std::min(bytes, room);
    take -= take % mFrameBytes;
    if (take < bytes) {
        mOverruns.fetch_add(1, std::memory_order_acq_rel);
        mDropped.fetch_add(bytes - take, std::memory_order_acq_rel);
    }
    const uint32_t at = static_cast<uint32_t>(writePos % mCapacity);
    const uint32_t first = std::min(take, mCapacity - at);
    std::memcpy(mData.get() + at, data, first);
    std::memcpy(mData.get(), data + first, take - first);
    // Published after the copies, so a reader that sees the position also sees its bytes.
    mWritten.store(writePos + take, std::memory_order_release);
}

CaptureStream::~CaptureStream() {
    // The derived device is gone by now; close() of the derived class ran in
    // its own destructor. Only the waiter can remain.
    mQuit.store(true);
    if (mWaiter.joinable()) {
        wakeRt();
        mWaiter.join();
    }
}

bool CaptureStream::open(const CaptureFormat& wanted, CaptureFormat* granted, uint32_t ringBytes,
                         std::string* problem) {
    close();
    mLost.store(false);
    if (!openDevice(wanted, &mGranted, problem)) {
        return false;
    }
    if (!mRing.allocate(ringBytes, static_cast<uint32_t>(std::max(mGranted.frameBytes(), 1)))) {
        // mOpen is still false here, so close() would not close the device.
        closeDevice();
        *problem = "no memory for the capture ring";
        return false;
    }
    mOpen = true;
    *granted = mGranted;
    mQuit.store(false);
    // Started last, since it uses the device and the ring at once.
    mWaiter = std::thread([this] { waiterLoop(); });
    return true;
}

bool CaptureStream::start() {
    if (!mOpen || lost()) {
        return false;
    }
    if (!startDevice()) {
        return false;
    }
    mStarted.store(true, std::memory_order_release);
    return true;
}

void CaptureStream::stop() {
    // The exchange lets stopDevice() run once per successful start, however often stop() is
    // called.
    if (mStarted.exchange(false)) {
        stopDevice();
    }
}

// The waiter is joined before the device closes because it may be inside pumpOnWaiter(), and the
// ring goes last because the device's callback writes to it. Calling this from mNotify would make
// the waiter join itself.
void CaptureStream::close() {
    stop();
    if (mWaiter.joinable()) {
        mQuit.store(true);
        wakeRt();
        mWaiter.join();
    }
    if (mOpen) {
        closeDevice();
        mOpen = false;
    }
    mRing.release();
}

double CaptureStream::droppedSeconds() const {
    const double bytesPerSecond = static_cast<double>(mGranted.rate) * std::max(mGranted.frameBytes(), 1);
    return (bytesPerSecond > 0.0 ? static_cast<double>(mRing.droppedBytes()) / bytesPerSecond : 0.0) +
           backEndDroppedSeconds();
}

void CaptureStream::wakeRt() {
    // Counting before waking loses no wake: a waiter about to sleep on the old value is turned
    // back by the kernel.
    mWakes.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mWakes), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void CaptureStream::waiterLoop() {
    uint32_t seen = mWakes.load(std::memory_order_acquire);
    bool lostReported = false;
    while (!mQuit.load(std::memory_order_acquire)) {
        const uint32_t now = mWakes.load(std::memory_order_acquire);
        if (now == seen) {
            timespec wait{0, kWaiterPollNanoseconds};
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mWakes), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
        }
        if (mQuit.load(std::memory_order_acquire)) {
            break;
        }
        // Wakes that arrive after this read differ from seen and skip the next sleep; several
        // before it give one notification.
        const uint32_t after = mWakes.load(std::memory_order_acquire);
        const bool woken = after != seen;
        seen = after;
        const uint32_t before = mRing.available();
        if (!lost() && !pumpOnWaiter()) {
            mLost.store(true, std::memory_order_release);
        }
        // A loss set by the pump or by a device callback is reported once.
        const bool newLoss = lost() && !lostReported;
        lostReported = lostReported || lost();
        if ((woken || newLoss || mRing.available() != before) && mNotify != nullptr) {
            mNotify(mNotifyUser);
        }
    }
}

void FakeCaptureStream::feed(const uint8_t* data, uint32_t bytes) {
    if (!started() || lost()) {
        return;
    }
    mRing.writeRt(data, bytes);
    wakeRt();
}

bool FakeCaptureStream::openDevice(const CaptureFormat& wanted, CaptureFormat* granted, std::string* problem) {
    // Packs the format to match grants: 48000 Hz, 2 channels and 16 bits give 4800022. Empty
    // grants accept any format.
    const int32_t code = wanted.rate * 100 + wanted.channels * 10 + wanted.bits / 8;
    if (openFails || (!grants.empty() && std::find(grants.begin(), grants.end(), code) == grants.end())) {
        *problem = "the fake capture device refuses this format";
        return false;
    }
    *granted = wanted;
    if (nativeChannels == 1) {
        granted->channels = 1;
    }
    return true;
}
