// The output through the low-latency driver interface (JACK here): the
// driver's choice and keeping, its buffer-size choice, two float halves
// rendered one ahead on the playback thread, and the buffer switch, which
// only converts the half the driver plays into its sample type. The buffer
// switch takes no lock and allocates nothing: the half index and the read
// offset are atomics.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "audio/audio_internal.h"
#include "audio/playback_internal.h"
#include "document/document.h"

// Plays the program's sound through the driver, with gAsioOutput as the state shared by the
// opening calls, the playback thread and the driver's callback. The calls build on each other:
// openAsio loads the driver and settles the rate, prepareAsio picks the sizes, renders half 0 and
// creates the driver's buffers, and startAsio starts the driver and the thread. From then on
// asioBufferSwitch reads one half and flips driverHalf at its end, and asioPlaybackThread answers
// the flip by rendering the other half. Once outputDone is set the callback writes silence and the
// thread finishes.
AsioOutputState gAsioOutput;

namespace {

// Halves last rate / 24 with four or more cores (rate / 12 otherwise) and at
// least this many frames before rounding to whole blocks.
constexpr double kMinimumHalfFrames = 1024.0;
constexpr int32_t kManyCores = 4;
constexpr int32_t kShortHalfDivisor = 12;
constexpr int32_t kLongHalfDivisor = 6;
// Rates a driver may report before it is set to 44,100 Hz.
constexpr double kHighestRate = 96000.0;
constexpr double kFallbackRate = 44100.0;
// renderAsioHalf passes the renderer an array of two channel pointers, so raising this limit means
// changing that array too.
constexpr int32_t kMaxOutputChannels = 2;
// The playback thread's poll.
constexpr int32_t kPollMs = 5;

// Owned here and created on first use; gHost is only borrowed, so whoever passed it to
// setDriverHost must keep it alive while it is set.
std::unique_ptr<DriverHost> gOwnHost;
DriverHost* gHost = nullptr;

std::string narrowName() { return utf16ToUtf8(std::u16string_view(gAsioDriverName)); }

// Shows the text at once on the main thread; from another thread it is queued for the main loop.
void showAsioMessage(const std::u16string& text) {
    if (isMainThread()) {
        showMessageBox(0, text.c_str());
    } else {
        postPlaybackMessage(text.c_str());
    }
}

// Writes the low bytes of value, highest first, and drops the rest: 0x123456 in 3 bytes becomes 12
// 34 56.
void writeBigEndian(uint64_t value, int32_t bytes, uint8_t* out) {
    for (int32_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

void writeLittleEndian(uint64_t value, int32_t bytes, uint8_t* out) {
    for (int32_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// h x scale rounded away from zero, clamped to +-scale.
int64_t scaledSample(double h, double scale) {
    // The cast below truncates toward zero, so the half added here, with the sign of h, makes it
    // round: 0.5 at scale 32767 gives 16384.0 and -0.5 gives -16384. Full scale would give
    // 32767.5, which the clamp brings back to 32767; -32768 is not produced.
    const double v = h >= 0.0 ? h * scale + 0.5 : h * scale - 0.5;
    return static_cast<int64_t>(std::clamp(v, -scale, scale));
}

}  // namespace

void setDriverHost(DriverHost* host) { gHost = host; }

// A host set through setDriverHost wins over the JACK one, which is created only when it is first
// needed and then kept.
DriverHost& driverHost() {
    if (gHost != nullptr) {
        return *gHost;
    }
    if (!gOwnHost) {
        gOwnHost = createJackDriverHost();
    }
    return *gOwnHost;
}

// ---------------------------------------------------------------------------
// Pure parts: buffer size and sample types
// ---------------------------------------------------------------------------

bool chooseAsioBufferSize(double rate, int32_t coreCount, int32_t minimum, int32_t maximum,
                          int32_t preferred, int32_t granularity, AsioBufferChoice* out) {
    // Looks for a driver size that divides a half evenly, so that the buffer switch reaches the
    // end of a half exactly at the end of a buffer. The first attempt rounds the half to 512-frame
    // blocks; if no size fits, the second rounds it to blocks built from the driver's own size.
    int32_t block = kRenderBlockFrames;
    int32_t half = 0;
    int32_t size = 0;
    const int32_t divisor = coreCount >= kManyCores ? kShortHalfDivisor : kLongHalfDivisor;
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        // At 48,000 Hz with four cores this is 48000 / 12 * 0.5 = 2000 frames, which the next line
        // rounds down to 1536 for blocks of 512. A block longer than the result is taken as the
        // half itself, so the half is never 0.
        half = static_cast<int32_t>(std::max(kMinimumHalfFrames, rate / divisor * 0.5));
        half = std::max(half / block * block, block);
        size = maximum;
        // Walks down from the largest size to the first divisor of the half: with a maximum of
        // 1024 and granularity 0, 1536 % 1024 is not 0, so 512 is tried and fits. Granularity 0 or
        // below means halving instead of subtracting a step.
        while (size >= 1 && half % size != 0) {
            size = granularity > 0 ? size - granularity : size / 2;
            // Stopping at the minimum keeps the walk finite. The minimum itself has not been
            // tested for divisibility at this point; the check after the loop does that.
            if (size < 1 || size <= minimum) {
                break;
            }
        }
        if (size > 0 && half % size == 0 && size >= minimum) {
            break;
        }
        // The walk fell below the minimum, so the driver's preferred size becomes the base of the
        // next attempt.
        if (size <= 0 || size < minimum) {
            size = preferred;
        }
        if (size <= 0) {
            return false;
        }
        // The block becomes the smallest multiple of size with at least 512 frames. A driver fixed
        // at 480 frames gets a block of 960; at 48,000 Hz with four cores the second attempt then
        // makes the half 2000 / 960 * 960 = 1920, which 480 divides.
        block = size;
        while (block < kRenderBlockFrames) {
            block += size;
        }
    }
    if (size <= 0 || half % size != 0) {
        return false;
    }
    out->half = half;
    out->size = size;
    // A driver buffer longer than the block becomes the block itself, and the half remains a
    // multiple of it because size divides the half.
    out->block = std::max(block, size);
    return true;
}

// Types from 16 on repeat the layouts of 0 to 15 with the bytes in the opposite order, so both
// have the same length. The buffer switch skips a channel whose type gives 0.
int32_t asioSampleBytes(int32_t type) {
    switch (type) {
        case 0: case 16: return 2;
        case 1: case 17: return 3;
        case 2: case 3: case 8: case 9: case 10: case 11:
        case 18: case 19: case 24: case 25: case 26: case 27: return 4;
        case 4: case 20: return 8;
        default: return 0;
    }
}

void writeAsioSampleRt(double h, int32_t type, uint8_t* out) {
    // Types below 16 are written high byte first, the others low byte first; base then selects the
    // same conversion for both.
    const bool big = type < 16;
    const int32_t base = big ? type : type - 16;
    auto put = [&](uint64_t value, int32_t bytes) {
        big ? writeBigEndian(value, bytes, out) : writeLittleEndian(value, bytes, out);
    };
    switch (base) {
        case 0: put(static_cast<uint16_t>(scaledSample(h, 32767.0)), 2); break;
        // Scales to 32 bits and keeps the upper 24: 0.5 becomes 1073741824, and shifted by 8 it is
        // 4194304. The shift is done on the signed value, so negative samples keep their sign.
        case 1: put(static_cast<uint32_t>(static_cast<int32_t>(scaledSample(h, 2147483647.0)) >> 8), 3); break;
        case 2: put(static_cast<uint32_t>(scaledSample(h, 2147483647.0)), 4); break;
        case 3: {
            const float f = static_cast<float>(h);
            uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            put(bits, 4);
            break;
        }
        case 4: {
            uint64_t bits = 0;
            std::memcpy(&bits, &h, sizeof bits);
            put(bits, 8);
            break;
        }
        // These four types hold 16, 18, 20 or 24 significant bits in a 4-byte word. The value sits
        // at the low end of the word and its sign fills the upper bits.
        case 8: put(static_cast<uint32_t>(scaledSample(h, 32767.0)), 4); break;
        case 9: put(static_cast<uint32_t>(scaledSample(h, 131071.0)), 4); break;
        case 10: put(static_cast<uint32_t>(scaledSample(h, 524287.0)), 4); break;
        case 11: put(static_cast<uint32_t>(scaledSample(h, 8388607.0)), 4); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// Choosing and keeping the driver
// ---------------------------------------------------------------------------

std::vector<std::u16string> listAsioDrivers() {
    std::vector<std::u16string> names;
    for (const std::string& name : driverHost().listDrivers()) {
        names.push_back(utf8ToUtf16(name));
    }
    return names;
}

// Stops the driver before its buffers are disposed of and leaves it last. Clearing the created
// size and count makes the next prepareAsio create buffers again, and clearing gAsioReady makes
// the next selection or load initialise the driver again.
void releaseAsioDriver() {
    DriverHost& host = driverHost();
    host.stop();
    if (gAsioOutput.createdBufferSize != 0) {
        host.disposeBuffers();
        gAsioOutput.createdBufferSize = 0;
        gAsioOutput.createdChannelCount = 0;
    }
    host.exit();
    gAsioReady = false;
}

namespace {

// Keeps the chosen driver loaded: the loaded one stays when it has the
// chosen name, else it is released and the chosen one loaded.
bool keepChosenDriverLoaded() {
    DriverHost& host = driverHost();
    const std::string name = narrowName();
    // With the name unchanged, the driver's buffers and its initialised state are left as they
    // are.
    if (host.loadedName() == name) {
        return true;
    }
    releaseAsioDriver();
    return host.load(name);
}

}  // namespace

void selectAsioDriver() {
    // An empty name means the default output; a driver that is already loaded is not released
    // here.
    gUseAsio = gAsioDriverName[0] != 0;
    if (!gUseAsio || !keepChosenDriverLoaded()) {
        return;
    }
    if (!gAsioReady) {
        // The error text is dropped: choosing a driver shows no message, and loadChosenAsioDriver
        // tries again and can report when playback opens.
        std::string error;
        gAsioReady = driverHost().init(&error);
    }
}

void showAsioControlPanel() {
    // The panel needs the driver loaded but not initialised, so gAsioReady is not checked.
    if (gAsioDriverName[0] == 0 || !keepChosenDriverLoaded()) {
        return;
    }
    const std::u16string text = utf8ToUtf16(driverHost().panelText());
    uiHost().showBox(UiBoxKind::Information, std::u16string(gAsioDriverName), text, 0);
}

// Leaves the driver loaded and initialised, or released when either step fails. report only
// decides whether the user sees a message; the result is the same without it.
bool loadChosenAsioDriver(bool report) {
    DriverHost& host = driverHost();
    if (!keepChosenDriverLoaded()) {
        if (report) {
            showAsioMessage(u"ASIO driver '" + std::u16string(gAsioDriverName) + u"' could not be loaded.");
        }
        releaseAsioDriver();
        return false;
    }
    if (!gAsioReady) {
        std::string error;
        if (!host.init(&error)) {
            if (report) {
                showAsioMessage(playbackFailureText(utf8ToUtf16(error)));
            }
            releaseAsioDriver();
            return false;
        }
        gAsioReady = true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The driver halves of CWavePlayback
// ---------------------------------------------------------------------------

bool CWavePlayback::openAsio(WaveFormatRecord* outputFormat) {
    // The callback is a plain function without access to this object, so what it needs is copied
    // into the shared state. prepareAsio copies the blocks again once they are recomputed for the
    // driver's block length.
    AsioOutputState& state = gAsioOutput;
    state.playNode = playNode;
    state.singleDocument = singleDocument;
    state.startBlock = startBlock;
    state.endBlock = endBlock;
    if (!loadChosenAsioDriver(true)) {
        return false;
    }
    DriverHost& host = driverHost();
    if (outputFormat != nullptr) {
        const int32_t answer = host.canSampleRate(outputFormat->samplesPerSecond);
        // Other answers still lead to an attempt to set the rate. Whether it took effect is
        // decided by reading the rate back below, not by the result of the call.
        if (answer != kDriverNoClock && answer != kDriverNotPresent) {
            (void)host.setSampleRate(outputFormat->samplesPerSecond);
        }
    }
    double rate = 0.0;
    bool ok = host.channels(&state.inputChannels, &state.outputChannels) &&
              host.bufferSize(&state.minimumSize, &state.maximumSize, &state.preferredSize, &state.granularity) &&
              host.sampleRate(&rate);
    // A rate of 0 or less, or above the limit, is replaced by the fallback and read again, because
    // the driver's answer is what counts, not the value asked for.
    if (ok && (rate <= 0.0 || rate > kHighestRate)) {
        (void)host.setSampleRate(kFallbackRate);
        ok = host.sampleRate(&rate);
    }
    if (!ok) {
        showAsioMessage(u"The driver '" + std::u16string(gAsioDriverName) + u"' did not answer.");
        releaseAsioDriver();
        return false;
    }
    state.sampleRate = rate;
    state.outputChannels = std::min(state.outputChannels, kMaxOutputChannels);
    // This first call only finds out whether the driver accepts the notice; the buffer switch then
    // sends it after each filled buffer if so.
    state.postOutput = host.outputReady() == kDriverOk;
    if (outputFormat == &gPlaybackFormat) {
        // The renderer and the document follow the driver's rate.
        setPlaybackFormat(static_cast<int32_t>(rate), state.outputChannels, gPlaybackFormat.bitsPerSample);
    } else if (outputFormat != nullptr) {
        // A caller's own format is made to match the driver. The sizes are derived from the new
        // values: 2 channels of 16 bits give a blockAlign of 4, and at 44,100 Hz 176,400 bytes per
        // second.
        outputFormat->samplesPerSecond = static_cast<uint32_t>(rate);
        outputFormat->channels = static_cast<uint16_t>(state.outputChannels);
        outputFormat->blockAlign = static_cast<uint16_t>(outputFormat->channels * outputFormat->bitsPerSample / 8);
        outputFormat->averageBytesPerSecond = outputFormat->samplesPerSecond * outputFormat->blockAlign;
    }
    if (outputFormat != nullptr) {
        format = *outputFormat;
    }
    return true;
}

bool CWavePlayback::prepareAsio() {
    AsioOutputState& state = gAsioOutput;
    DriverHost& host = driverHost();
    if (!gAsioReady) {
        return false;
    }
    AsioBufferChoice choice{};
    if (!chooseAsioBufferSize(state.sampleRate, gProcessorCoreCount, state.minimumSize, state.maximumSize,
                              state.preferredSize, state.granularity, &choice)) {
        showAsioMessage(u"Could not find compatible ASIO buffer size.\n\nPlease report the make and model of "
                        u"your audio device to our support, and try the default output meanwhile.");
        return false;
    }
    const auto rate = static_cast<int32_t>(state.sampleRate);
    // The latency is one half: 1536 frames at 48,000 Hz are 0.032 seconds.
    gOutputLatency = static_cast<float>(choice.half) / static_cast<float>(rate);
    gRenderBlockFrames = choice.block;
    // Nothing of the halves may be in use while they are remade.
    state.outputDone = true;
    // The buffer switch counts itself in before it reads outputDone. One that missed the flag is
    // therefore waited for here, and one that enters later sees it and leaves the halves alone.
    while (state.callbacksRunning.load() != 0) {
        std::this_thread::yield();
    }
    state.blockFrames = choice.block;
    state.bufferSize = choice.size;
    state.driverHalf = 0;
    state.filledHalf = 0;
    state.readOffset = 0;
    state.framesRendered = 0;
    state.halfLength = choice.half;
    // Counted in frames here, not in bytes.
    segmentBytes = static_cast<uint32_t>(choice.half);
    startBlock = blockOfTime(startTime, rate, choice.block);
    if (endBlock != kOpenEndBlock) {
        endBlock = blockOfTime(endTime, rate, choice.block);
    }
    // The start in frames rarely falls on a block boundary; the remainder is kept and added to
    // each rendered range. At 48,000 Hz a start of 1 second with blocks of 512 leaves 48000 % 512
    // = 384.
    startOffset = static_cast<int32_t>(static_cast<int64_t>(rate * static_cast<double>(startTime) + 0.5) % choice.block);
    state.startBlock = startBlock;
    state.endBlock = endBlock;
    gPlayStartBlock = startBlock;
    gPlayEndBlock = endBlock;
    stopAtLoopEnd = stopsAtLoopEnd() ? 1 : 0;
    state.stopAtLoopEnd = stopAtLoopEnd;
    state.playNode = playNode;
    state.singleDocument = singleDocument;
    state.documentSlot = documentSlot();
    // Each half is rendered this many frames past its end. The buffer switch doesn't play them,
    // but it must count them when it steps from one channel to the next.
    state.extraFrames = static_cast<int32_t>(state.sampleRate * kSeamSeconds + 0.5);
    extraFrames = state.extraFrames;
    const size_t length = static_cast<size_t>(choice.half + state.extraFrames) * state.outputChannels;
    for (std::vector<float>& half : state.halves) {
        half.assign(length, 0.0f);
    }
    (void)renderAsioHalf(0, true);
    std::fill(state.halves[1].begin(), state.halves[1].end(), 0.0f);
    // Buffers of an earlier playback are used again when size and channel count are the same. On
    // failure both are set to 0, so that later code does not take the buffers for existing ones.
    if (state.createdBufferSize != choice.size || state.createdChannelCount != state.outputChannels) {
        if (state.createdBufferSize != 0) {
            host.disposeBuffers();
        }
        DriverCallbacks callbacks;
        callbacks.bufferSwitch = asioBufferSwitch;
        callbacks.sampleRateChanged = asioSampleRateDidChange;
        callbacks.message = asioMessage;
        if (!host.createBuffers(state.outputChannels, choice.size, callbacks)) {
            state.createdBufferSize = 0;
            state.createdChannelCount = 0;
            return false;
        }
        for (int32_t k = 0; k < state.outputChannels; ++k) {
            state.sampleTypes[k] = host.sampleType(k);
        }
        (void)host.latencies(&state.inputLatency, &state.outputLatency);
        state.createdBufferSize = choice.size;
        state.createdChannelCount = state.outputChannels;
    }
    state.outputBufferCount = state.outputChannels;
    markOutputPlaying();
    // Cleared last: from here on a buffer switch reads the halves, the offsets and the sample
    // types set above.
    state.outputDone = false;
    return true;
}

// Renders the next stretch of the range into one half and returns true when there is nothing
// further to render. Called by prepareAsio for the first half and by the playback thread for the
// later ones.
bool CWavePlayback::renderAsioHalf(int32_t index, bool first) {
    AsioOutputState& state = gAsioOutput;
    const int32_t slot = documentSlot();
    if (slot < 0) {
        return true;
    }
    const int32_t requestClock = clockMilliseconds();
    const int32_t block = state.blockFrames.load();
    const int32_t half = state.halfLength.load();
    // With blocks of 512 and halves of 1536, the first call covers blocks 0 to 3 after startBlock,
    // the second 3 to 6. The end is exclusive.
    const int32_t b0 = startBlock + std::max(state.framesRendered / block, 0);
    int32_t b1 = startBlock + (half + state.framesRendered) / block;
    const int32_t end = state.endBlock.load();
    const bool stopAtEnd = state.stopAtLoopEnd.load() != 0;
    // A nonzero stopAtLoopEnd leaves the end block out of account, here and in the buffer switch;
    // otherwise the stretch is cut at the end and the rest of the half stays silent.
    if (!stopAtEnd) {
        b1 = std::max(b0, std::min(b1, end));
    }
    gFirstFill = b0 == startBlock;
    gFillReachesEnd = !stopAtEnd && b1 == end;
    // The buffer switch plays silence from a half being written; one that
    // already reads it (a late render) is let finish first.
    state.renderingHalf.store(index);
    while (state.driverHalf.load() == index && state.callbacksRunning.load() != 0) {
        std::this_thread::yield();
    }
    std::vector<float>& buffer = state.halves[index];
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    const int32_t run = half + state.extraFrames;
    // The channels lie one after the other, each with its extra frames. In mono both pointers lead
    // to the same samples.
    float* runs[2] = {buffer.data(), buffer.data() + (state.outputChannels > 1 ? run : 0)};
    // The lock is tried without waiting. If it is taken, this half stays silent, and the position
    // still advances below so that playback keeps its time.
    if (b1 > b0 && gOutputRenderMutex->tryLockFor(0)) {
        (void)renderBlock(runs, startOffset + b0 * block, startOffset + b1 * block, state.outputChannels, playNode,
                          true, singleDocument != 0, slot, nullptr, first, state.extraFrames, requestClock);
        gOutputRenderMutex->unlock();
    }
    if (!first) {
        positionSeconds += static_cast<float>(half) / static_cast<float>(state.sampleRate);
    }
    gOutputPlayTime = positionSeconds;
    gPlayPositionCs = static_cast<int32_t>(positionSeconds * 100.0f);
    gOutputFillClock = clockMilliseconds();
    // The half is released only after its samples are written; before that the buffer switch would
    // play silence from it.
    state.renderingHalf.store(-1);
    state.framesRendered += half;
    state.filledHalf = index;
    return (!stopAtEnd && b1 >= end) || b1 <= b0;
}

void CWavePlayback::asioPlaybackThread() {
    AsioOutputState& state = gAsioOutput;
    if (gProcessorCoreCount > 1) {
        requestPriority(PriorityRequest::PlaybackThreadAbove);
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        if (state.outputDone.load() || playing == 0) {
            break;
        }
        // Equal indices mean the driver has moved on to the half filled last, so the other one is
        // free. This also holds right after prepareAsio, where both are 0, and the thread's first
        // work is half 1. A half of 1536 frames at 48,000 Hz lasts 32 ms, several polls long.
        if (state.driverHalf.load() == state.filledHalf.load()) {
            if (renderAsioHalf(1 - state.filledHalf.load(), false)) {
                break;
            }
        }
    }
    // Rendering is finished but the last halves are still to be heard, so the thread waits until
    // the buffer switch reaches the end block or playback is stopped.
    while (!state.outputDone.load() && playing != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const bool lost = gAsioResetRequested.load() && playing != 0;
    finishThread(lost);
}

bool CWavePlayback::startAsio() {
    DriverHost& host = driverHost();
    // stopAsio leaves the driver running, so it is stopped before it is started again.
    host.stop();
    bool started = host.start();
    if (!started) {
        // One retry with fresh buffers: with the created size at 0, prepareAsio must create them
        // again, and it also renders the first half anew.
        host.disposeBuffers();
        gAsioOutput.createdBufferSize = 0;
        gAsioOutput.createdChannelCount = 0;
        started = prepareAsio() && host.start();
    }
    if (!started || !startThread(true)) {
        close();
        return false;
    }
    return true;
}

void CWavePlayback::stopAsio(bool /*closing*/) {
    // The driver is not stopped; its buffer switch writes silence from now on and the buffers stay
    // for the next playback. Only a requested reset releases the driver, and exchange makes sure a
    // request is handled once.
    gAsioOutput.outputDone = true;
    if (gAsioResetRequested.exchange(false)) {
        releaseAsioDriver();
    }
}

float CWavePlayback::asioPosition() {
    uint64_t frames = 0;
    // Without a position or a rate the answer is the value that stands for nothing playing.
    // Otherwise 96000 frames at 48,000 Hz and a start of 1.5 seconds give 3.5.
    if (!driverHost().samplePosition(&frames) || gAsioOutput.sampleRate <= 0.0) {
        return kNoPlayTime;
    }
    return static_cast<float>(static_cast<double>(frames) / gAsioOutput.sampleRate) + startTime;
}

// ---------------------------------------------------------------------------
// Driver callbacks
// ---------------------------------------------------------------------------

void asioBufferSwitch(int32_t halfIndex, bool /*directProcess*/) {
    AsioOutputState& state = gAsioOutput;
    // Must come before outputDone is read, since prepareAsio relies on this order, and each way
    // out must count down again or prepareAsio would wait forever.
    state.callbacksRunning.fetch_add(1);
    DriverHost& host = driverHost();
    const int32_t n = state.bufferSize.load();
    const int32_t outputs = state.outputBufferCount.load();
    if (state.outputDone.load()) {
        for (int32_t k = 0; k < outputs; ++k) {
            if (void* out = host.buffer(k, halfIndex)) {
                std::memset(out, 0, static_cast<size_t>(n) * asioSampleBytes(state.sampleTypes[k]));
            }
        }
        state.callbacksRunning.fetch_sub(1);
        return;
    }
    if (state.documentSlot.load() < 0) {
        state.callbacksRunning.fetch_sub(1);
        return;
    }
    // Two different halves are in play: driverHalf is the rendered half being read, halfIndex the
    // driver's own buffer being filled. A rendered half usually feeds several driver buffers.
    const int32_t driverHalf = state.driverHalf.load();
    const int32_t offset = state.readOffset.load();
    const int32_t half = state.halfLength.load();
    const int32_t run = half + state.extraFrames;
    const bool ready = state.renderingHalf.load() != driverHalf;
    const float* source = state.halves[driverHalf].data();
    for (int32_t k = 0; k < outputs; ++k) {
        auto* out = static_cast<uint8_t*>(host.buffer(k, halfIndex));
        const int32_t type = state.sampleTypes[k];
        const int32_t bytes = asioSampleBytes(type);
        if (out == nullptr || bytes == 0) {
            continue;
        }
        for (int32_t j = 0; j < n; ++j) {
            double h = 0.0;
            if (ready && offset + j < half) {
                // The renderer's full scale is 32767, so dividing brings samples to -1..1; louder
                // ones are clipped.
                h = std::clamp(source[k * run + offset + j] / 32767.0, -1.0, 1.0);
            }
            writeAsioSampleRt(h, type, out + static_cast<size_t>(j) * bytes);
        }
    }
    // With halves of 1536 and buffers of 512 the offset goes 0, 512, 1024 and then back to 0 with
    // a flip. The flip is the playback thread's signal to render the half just played.
    if (offset + n >= half) {
        state.readOffset = 0;
        state.driverHalf = 1 - driverHalf;
    } else {
        state.readOffset = offset + n;
    }
    if (state.stopAtLoopEnd.load() == 0) {
        uint64_t position = 0;
        if (host.samplePosition(&position)) {
            // Finds the block at the end of this buffer. With blocks and buffers of 512, start
            // block 10 and end block 13, position 1024 gives 1536 / 512 + 10 = 13: this buffer is
            // the last one with sound, and the following ones are silent.
            const int64_t block = (static_cast<int64_t>(position) + n) / state.blockFrames.load() + state.startBlock.load();
            if (block >= state.endBlock.load()) {
                state.outputDone = true;
            }
        }
    }
    if (state.postOutput) {
        host.outputReady();
    }
    state.callbacksRunning.fetch_sub(1);
}

// A change of rate is ignored; the playback keeps the rate read in openAsio.
void asioSampleRateDidChange(double /*rate*/) {}

int32_t asioMessage(int32_t selector, int32_t value) {
    switch (selector) {
        case kDriverSelectorSupported:
            return value == kDriverEngineVersion || value == kDriverResetRequest ||
                           value == kDriverResyncRequest || value == kDriverLatenciesChanged
                       ? 1
                       : 0;
        case kDriverEngineVersion: return 2;
        // Only flags are set here, inside the driver's callback; the driver itself is released
        // later by stopAsio.
        case kDriverResetRequest:
            gAsioOutput.outputDone = true;
            gAsioResetRequested = true;
            return 1;
        case kDriverResyncRequest:
        case kDriverLatenciesChanged:
        case kDriverSupportsTimeInfo: return 1;
        default: return 0;
    }
}
