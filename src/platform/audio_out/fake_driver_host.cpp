// A driver for tests: its sizes, rate, outputs and sample type are fields;
// runBufferSwitch() plays the part of the driver's thread.
#include <cstring>

#include "platform/audio_out/audio_out.h"

namespace {

// Bytes of one sample of a driver sample type (0 for the undefined ones).
int32_t sampleBytes(int32_t type) {
    switch (type) {
        case 0: case 16: return 2;
        case 1: case 17: return 3;
        case 4: case 20: return 8;
        default: return 4;
    }
}

}  // namespace

// Any earlier driver is left first, so a failed load ends with none loaded.
bool FakeDriverHost::load(const std::string& name) {
    exit();
    if (loadFails) {
        return false;
    }
    mLoaded = name;
    return true;
}

bool FakeDriverHost::init(std::string* errorText) {
    if (initFails || mLoaded.empty()) {
        *errorText = "The fake driver failed to start.";
        return false;
    }
    mInitialised = true;
    return true;
}

bool FakeDriverHost::channels(int32_t* inputs, int32_t* outputs_) {
    *inputs = 0;
    *outputs_ = outputs;
    // The values are filled in even before init(); only the result tells whether they count.
    return mInitialised;
}

bool FakeDriverHost::bufferSize(int32_t* minimum_, int32_t* maximum_, int32_t* preferred_,
                                int32_t* granularity_) {
    *minimum_ = minimum;
    *maximum_ = maximum;
    *preferred_ = preferred;
    *granularity_ = granularity;
    return mInitialised;
}

bool FakeDriverHost::sampleRate(double* rate_) {
    *rate_ = rate;
    return mInitialised;
}

int32_t FakeDriverHost::canSampleRate(double rate_) { return rate_ == rate ? kDriverOk : kDriverNoClock; }

// Takes any rate, after which canSampleRate() accepts that one alone.
int32_t FakeDriverHost::setSampleRate(double rate_) {
    rate = rate_;
    return kDriverOk;
}

bool FakeDriverHost::createBuffers(int32_t outputCount, int32_t size, const DriverCallbacks& callbacks) {
    // disposeBuffers() takes this mutex again on the same thread, as buffer() does under
    // runBufferSwitch(), so it must stay recursive.
    std::lock_guard guard(mDriverMutex);
    disposeBuffers();
    if (!mInitialised || size <= 0 || outputCount <= 0) {
        return false;
    }
    // The halves of an output lie side by side: output 1 uses entries 2 and 3. A size of 512 at 3
    // bytes a sample makes 1536 bytes each.
    mBuffers.assign(static_cast<size_t>(outputCount) * 2,
                    std::vector<uint8_t>(static_cast<size_t>(size) * sampleBytes(type)));
    mSize = size;
    mOutputs = outputCount;
    mCallbacks = callbacks;
    mHalf = 0;
    ++createCount;
    return true;
}

void FakeDriverHost::disposeBuffers() {
    // Waits for a buffer switch under way on another thread, which holds the mutex throughout,
    // before freeing what it uses.
    std::lock_guard guard(mDriverMutex);
    running.store(false);
    mBuffers.clear();
    mSize = 0;
    mOutputs = 0;
}

void* FakeDriverHost::buffer(int32_t output, int32_t half) {
    std::lock_guard guard(mDriverMutex);
    if (output < 0 || output >= mOutputs || half < 0 || half > 1) {
        return nullptr;
    }
    return mBuffers[static_cast<size_t>(output) * 2 + half].data();
}

bool FakeDriverHost::latencies(int32_t* input, int32_t* output) {
    *input = 0;
    *output = mSize;
    return mSize > 0;
}

bool FakeDriverHost::start() {
    if (mSize == 0) {
        return false;
    }
    // mHalf is not reset, so a restart goes on with the half that was due.
    mPosition.store(0);
    running.store(true);
    return true;
}

bool FakeDriverHost::stop() {
    running.store(false);
    return true;
}

bool FakeDriverHost::samplePosition(uint64_t* frames) {
    *frames = mPosition.load();
    return mSize > 0;
}

void FakeDriverHost::exit() {
    disposeBuffers();
    // Counts only exits that leave a loaded driver, not repeated calls or the one in a first
    // load().
    if (!mLoaded.empty()) {
        ++exitCount;
    }
    mLoaded.clear();
    mInitialised = false;
}

void FakeDriverHost::runBufferSwitch() {
    std::lock_guard guard(mDriverMutex);
    if (!running.load() || mCallbacks.bufferSwitch == nullptr) {
        return;
    }
    mCallbacks.bufferSwitch(mHalf, true);
    // Read after the callback has filled the half and before mHalf flips; only output 0 is kept.
    if (keepPlayed && type == kSampleTypeFloat32Lsb) {
        const auto* out = static_cast<const float*>(buffer(0, mHalf));
        played.insert(played.end(), out, out + mSize);
    }
    mHalf = 1 - mHalf;
    // Three switches of 256 frames after start() bring the position to 768.
    mPosition.fetch_add(static_cast<uint64_t>(mSize));
}

// The callbacks survive disposeBuffers(), so messages still arrive without buffers.
int32_t FakeDriverHost::sendMessage(int32_t selector, int32_t value) {
    return mCallbacks.message != nullptr ? mCallbacks.message(selector, value) : 0;
}
