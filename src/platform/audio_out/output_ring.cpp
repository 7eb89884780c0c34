// The ring of the default output: four segments written by the playback
// thread and read by the device callback, and the fake device the tests use.
// The two sides share only atomics: the writer publishes a byte count with
// release order, the reader takes it with acquire order, and the regions
// they touch never overlap (the writer is held to the free space).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/audio_out/audio_out.h"

// Keeps audio bytes in a ring addressed by two running totals, written and consumed, which become
// positions only modulo the ring size. The writer calls lock, fills the regions and calls unlock;
// readRt copies out what waits, advances the consumed total and posts a notification for each
// segment boundary it passes, which ends waitForNotification. allocate and release replace the
// memory without a guard, so no readRt may be running then. FakeOutputStream runs the same ring
// from its caller's thread.
bool OutputRing::allocate(uint32_t segmentBytes, uint32_t frameBytes) {
    release();
    if (segmentBytes == 0 || frameBytes == 0) {
        return false;
    }
    const uint64_t total = static_cast<uint64_t>(segmentBytes) * kOutputSegmentCount;
    if (total > UINT32_MAX) {
        return false;
    }
    mData.reset(new (std::nothrow) uint8_t[total]());
    if (!mData) {
        return false;
    }
    mBufferBytes = static_cast<uint32_t>(total);
    mSegmentBytes = segmentBytes;
    mFrameBytes = frameBytes;
    rewind();
    return true;
}

void OutputRing::release() {
    mData.reset();
    mBufferBytes = 0;
    mSegmentBytes = 0;
    rewind();
}

// Derived from the consumed total, so it is the offset the reader takes from next: 10000 bytes
// consumed from a ring of 4096 give 1808. An unallocated ring gives 0 rather than a division by
// zero.
uint32_t OutputRing::writeCursor() const {
    return mBufferBytes == 0 ? 0 : static_cast<uint32_t>(consumedBytes() % mBufferBytes);
}

uint32_t OutputRing::freeBytes() const {
    const uint64_t waiting = writtenBytes() - consumedBytes();
    return mBufferBytes - static_cast<uint32_t>(std::min<uint64_t>(waiting, mBufferBytes));
}

bool OutputRing::lock(uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                      uint8_t** second, uint32_t* secondBytes) {
    *first = nullptr;
    *second = nullptr;
    *firstBytes = 0;
    *secondBytes = 0;
    // The offset is not compared with the written total; the caller must pass that total modulo
    // the ring size, since the reader takes bytes in that order.
    if (!mData || offset >= mBufferBytes || bytes > freeBytes()) {
        return false;
    }
    *first = mData.get() + offset;
    *firstBytes = std::min(bytes, mBufferBytes - offset);
    // A region running past the end continues at the start: offset 3584 and 1024 bytes in a ring
    // of 4096 give 512 and 512.
    if (*firstBytes < bytes) {
        *second = mData.get();
        *secondBytes = bytes - *firstBytes;
    }
    return true;
}

void OutputRing::unlock(uint32_t bytesWritten) {
    mWritten.fetch_add(bytesWritten, std::memory_order_release);
}

void OutputRing::rewind() {
    mWritten.store(0, std::memory_order_release);
    mConsumed.store(0, std::memory_order_release);
    // The notification count is not reset; taking it as seen keeps older notifications from ending
    // the next wait.
    mNotificationsTaken = mNotifications.load();
}

bool OutputRing::waitForNotification(int32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        const uint32_t now = mNotifications.load(std::memory_order_acquire);
        // Several notifications since the last call end one wait together. The count is checked
        // before the clock, so a wait of 0 ms still reports one already posted.
        if (now != mNotificationsTaken) {
            mNotificationsTaken = now;
            return true;
        }
        // The futex takes a relative timeout, so the rest is worked out anew each round; early
        // wake-ups do not lengthen the wait.
        timespec left{};
        clock_gettime(CLOCK_MONOTONIC, &left);
        left.tv_sec = deadline.tv_sec - left.tv_sec;
        left.tv_nsec = deadline.tv_nsec - left.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) {
            return false;
        }
        // Sleeps only while the count is still the one read above.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mNotifications), FUTEX_WAIT_PRIVATE, now, &left,
                nullptr, 0);
    }
}

void OutputRing::postNotificationsRt(uint32_t count) {
    // The count has to change before the wake, or a woken waiter would find the old value and
    // sleep again.
    mNotifications.fetch_add(count, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mNotifications), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void OutputRing::readRt(uint8_t* out, uint32_t bytes) {
    uint32_t done = 0;
    if (mRunning.load(std::memory_order_acquire) && mBufferBytes > 0) {
        const uint64_t consumed = mConsumed.load(std::memory_order_relaxed);
        const uint64_t available = mWritten.load(std::memory_order_acquire) - consumed;
        // Whole frames only, so that a late fill never shifts the channels.
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(available, bytes));
        take -= take % mFrameBytes;
        while (done < take) {
            const uint32_t at = static_cast<uint32_t>((consumed + done) % mBufferBytes);
            const uint32_t run = std::min(take - done, mBufferBytes - at);
            std::memcpy(out + done, mData.get() + at, run);
            done += run;
        }
        const uint64_t after = consumed + done;
        // Stored after the copy, so that the writer is not offered room still being read.
        mConsumed.store(after, std::memory_order_release);
        // With segments of 1024, going from 1000 to 2100 passes 1024 and 2048: 2 - 0 = 2
        // notifications.
        const uint64_t segmentsPassed = after / mSegmentBytes - consumed / mSegmentBytes;
        if (segmentsPassed > 0) {
            postNotificationsRt(static_cast<uint32_t>(segmentsPassed));
        }
    }
    // Silence fills whatever the ring could not give, all of it when stopped, and does not count
    // as consumed.
    if (done < bytes) {
        std::memset(out + done, 0, bytes - done);
    }
}

// ---------------------------------------------------------------------------
// Fake device
// ---------------------------------------------------------------------------

bool FakeOutputStream::open(int32_t openRate, int32_t openChannels, uint32_t segmentBytes,
                            std::string* problem) {
    if (openFails || mRemoved.load()) {
        *problem = "the fake device refuses to open";
        return false;
    }
    rate = openRate;
    channels = openChannels;
    if (!mRing.allocate(segmentBytes, static_cast<uint32_t>(2 * openChannels))) {
        *problem = "no memory for the output ring";
        return false;
    }
    return true;
}

void FakeOutputStream::close() {
    stop();
    mRing.release();
}

bool FakeOutputStream::play() {
    if (playFails || mRemoved.load()) {
        return false;
    }
    mRing.setRunningRt(true);
    mPlaying.store(true);
    return true;
}

void FakeOutputStream::stop() {
    mPlaying.store(false);
    mRing.setRunningRt(false);
}

bool FakeOutputStream::isPlaying() { return mPlaying.load() && !mRemoved.load(); }

// Plays the part of the device callback: ring time advances only through these calls. Silence is
// captured too, and an odd last byte is dropped.
void FakeOutputStream::consume(uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    mRing.readRt(out.data(), bytes);
    if (keepCaptured) {
        const size_t at = captured.size();
        captured.resize(at + bytes / 2);
        std::memcpy(captured.data() + at, out.data(), bytes / 2 * 2);
    }
}
