// The two readers of an analysis run. The whole-file reader cuts a finished
// file into sections and reads the blocks the pool asks for, each with its
// overlap frames on both sides; the stream reader follows the recorder's
// growing work file and hands a block on as soon as its audio has arrived,
// keeping the last two analysis blocks in front of the new samples. Both read
// every block in the run's channel passes (mix, first channel, second channel).
// Owns the pass buffers and the reading state of a run.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/analysis_pool.h"

int32_t gSamplesToRead = 0;
int32_t gStreamBytePos = 0;
int32_t gStreamBytesRead = 0;
std::atomic<int32_t> gStreamTotals[5] = {};
std::atomic<float> gAnalysisLoad{0.0f};
int32_t gStreamBlockCounter = 0;
bool gRestartBlockCounter = false;
int32_t gLoadClockMarks[2] = {-1, -1};
uint8_t* gPassSamples8[kMaxChannelPasses] = {};
int16_t* gPassSamples16[kMaxChannelPasses] = {};
int64_t gPassCapacity[kMaxChannelPasses] = {};

namespace {

// The interleaved samples of the last read of pass 0, reused by passes 1 and 2.
std::vector<uint8_t> gSharedReadBuffer;
int32_t gSharedReadFrames = 0;

// The stream's block is this part of the read block: its notes reach the
// document sooner; the overlaps on both sides stay those of the file reader.
constexpr int32_t kStreamBlockDivisor = 6;
// The editor redraws the notes found so far at most this often.
constexpr int32_t kRedrawMilliseconds = 2000;
// Silence of unsigned 8-bit samples.
constexpr uint8_t kSilence8 = 128;

const WaveFormatRecord& runFormat() {
    static const WaveFormatRecord none{};
    return gRunWaveFormat != nullptr ? *gRunWaveFormat : none;
}

int32_t bytesPerSample() { return std::max<int32_t>(runFormat().bitsPerSample / 8, 1); }

int32_t samplesPerFrame() {
    const int32_t track = analysisTrack();
    return track >= 0 ? std::max(gTracks[track].samplesPerFrame, 1) : 1;
}

// Per-channel bytes of a block's core (read block) and of one overlap
// (analysis block) in the run format.
int32_t readBlockBytes() { return samplesPerFrame() * runFormat().bitsPerSample * gBlockFrames / 8; }
int32_t analysisBlockBytes() { return samplesPerFrame() * runFormat().bitsPerSample * gOverlapFrames / 8; }

bool isEightBit() { return runFormat().bitsPerSample == 8; }

// Makes every pass buffer hold at least samples samples; false when short of memory.
bool growPassBuffers(int64_t samples) {
    for (uint32_t p = 0; p < gChannelPassCount && p < kMaxChannelPasses; ++p) {
        if (gPassCapacity[p] >= samples && (isEightBit() ? gPassSamples8[p] : reinterpret_cast<uint8_t*>(gPassSamples16[p])) != nullptr) {
            continue;
        }
        if (isEightBit()) {
            auto* grown = static_cast<uint8_t*>(std::realloc(gPassSamples8[p], static_cast<size_t>(samples)));
            if (grown == nullptr) return false;
            gPassSamples8[p] = grown;
        } else {
            auto* grown = static_cast<int16_t*>(std::realloc(gPassSamples16[p], sizeof(int16_t) * static_cast<size_t>(samples)));
            if (grown == nullptr) return false;
            gPassSamples16[p] = grown;
        }
        gPassCapacity[p] = samples;
    }
    return true;
}

void fillSilence(uint32_t pass, int64_t from, int64_t count) {
    if (count <= 0) {
        return;
    }
    if (isEightBit()) {
        std::memset(gPassSamples8[pass] + from, kSilence8, static_cast<size_t>(count));
    } else {
        std::memset(gPassSamples16[pass] + from, 0, sizeof(int16_t) * static_cast<size_t>(count));
    }
}

void* passSampleAt(uint32_t pass, int64_t sample) {
    return isEightBit() ? static_cast<void*>(gPassSamples8[pass] + sample) : static_cast<void*>(gPassSamples16[pass] + sample);
}

void reportOpenFailure(const char16_t* text) { postAnalysisMessage(text); }

}  // namespace

void freePassBuffers() {
    for (int32_t p = 0; p < kMaxChannelPasses; ++p) {
        std::free(gPassSamples8[p]);
        std::free(gPassSamples16[p]);
        gPassSamples8[p] = nullptr;
        gPassSamples16[p] = nullptr;
        gPassCapacity[p] = 0;
    }
}

void releaseSharedReadBuffer() {
    std::vector<uint8_t>().swap(gSharedReadBuffer);
    gSharedReadFrames = 0;
}

int32_t readChannelPassSamples(WaveFileRecord* file, void* destination, int32_t byteCount, int32_t pass) {
    const WaveFormatRecord& format = runFormat();
    const int32_t channels = format.channels;
    if (channels <= 0 || channels > kMaxSourceChannels || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
        byteCount <= 0) {
        return 0;
    }
    const int32_t width = format.bitsPerSample / 8;
    const int32_t samples = byteCount * 8 / format.bitsPerSample;
    int32_t result = 0;
    if (pass == 0) {
        // Allocated anew for every read, as wide as this read.
        gSharedReadBuffer.assign(static_cast<size_t>(samples) * channels * width, 0);
        const uint64_t missing = readBytes(file->handle, gSharedReadBuffer.data(), gSharedReadBuffer.size());
        const uint64_t got = gSharedReadBuffer.size() - std::min<uint64_t>(missing, gSharedReadBuffer.size());
        gSharedReadFrames = samples;
        result = static_cast<int32_t>(got / static_cast<uint64_t>(channels * width)) * width;
    }
    const int32_t frames = std::min(samples, gSharedReadFrames);
    const uint8_t* in = gSharedReadBuffer.data();
    const int32_t channel = pass == 1 ? 0 : (channels < 3 ? channels - 1 : 1);
    for (int32_t i = 0; i < frames; ++i) {
        const uint8_t* frame = in + static_cast<size_t>(i) * channels * width;
        if (width == 1) {
            uint8_t value;
            if (pass == 0) {
                int32_t sum = 0;
                for (int32_t c = 0; c < channels; ++c) sum += frame[c];
                value = static_cast<uint8_t>(sum / channels);
            } else {
                value = frame[channel];
            }
            static_cast<uint8_t*>(destination)[i] = value;
        } else {
            auto sampleAt = [&](int32_t c) {
                return static_cast<int16_t>(static_cast<uint16_t>(frame[2 * c] | (frame[2 * c + 1] << 8)));
            };
            int16_t value;
            if (pass == 0) {
                int32_t sum = 0;
                for (int32_t c = 0; c < channels; ++c) sum += sampleAt(c);
                // Two channels: halving rounds half away from zero.
                if (channels == 2 && sum != 0) sum += sum > 0 ? 1 : -1;
                value = static_cast<int16_t>(sum / channels);
            } else {
                value = sampleAt(channel);
            }
            static_cast<int16_t*>(destination)[i] = value;
        }
    }
    return result;
}

bool continueReading(bool anythingRead, int32_t blockClock) {
    (void)anythingRead;
    if (gAnalysisAbort.load()) {
        return false;
    }
    if (!gRecording.load()) {
        return true;
    }
    if (gRecordingStopRequest.load() >= 0 && gSamplesToRead != 0) {
        const int64_t left = int64_t{samplesPerFrame()} * gBlockFrames - gStreamSamplePos.load() +
                             gStreamStartSample.load() + gSamplesToRead;
        if (left <= 0) {
            return false;
        }
    }
    const int32_t now = clockCentiseconds();
    if (gLoadClockMarks[0] >= 0 && gLoadClockMarks[1] >= 0 && now != gLoadClockMarks[1]) {
        gAnalysisLoad.store(std::min(static_cast<float>(now - blockClock) / static_cast<float>(now - gLoadClockMarks[1]), 1.0f));
    }
    gLoadClockMarks[0] = blockClock;
    gLoadClockMarks[1] = now;
    return true;
}

bool planSectionsOfWaveFile(const char16_t* path, int32_t* firstSample, int32_t* endSample) {
    gWaveFileMutex->lock();
    WaveFileRecord file{};
    if (wioFileOpen(&file, path, 0) != kWaveOpenOk) {
        gWaveFileMutex->unlock();
        reportOpenFailure(u"Input Wave file could not be opened by TLOpenFullWaveFileInConcurrentSections (1)");
        return false;
    }
    const int32_t frames = file.frames;
    const uint32_t rate = file.format.samplesPerSecond;
    wioFileClose(&file);
    gWaveFileMutex->unlock();
    int32_t first = 0;
    if (gAnalysisRangeStart > 0.0f) {
        first = static_cast<int32_t>(std::min<double>(rate * static_cast<double>(gAnalysisRangeStart) + 0.5, frames));
    }
    int32_t end = frames;
    if (gAnalysisRangeEnd >= 0.0f) {
        end = static_cast<int32_t>(std::min<double>(rate * static_cast<double>(gAnalysisRangeEnd) + 0.5, frames));
    }
    // A range that ends before it starts is empty.
    end = std::max(end, first);
    *firstSample = first;
    *endSample = end;
    gSamplesToRead = end - first;
    if (frames == 0) {
        return false;
    }
    planSections(gSamplesToRead, rate);
    return true;
}

bool TLOpenFullWaveFileInConcurrentSections() {
    int32_t first = 0;
    int32_t end = 0;
    gWaveFileMutex->lock();
    WaveFileRecord file{};
    const int32_t opened = wioFileOpen(&file, gAnalysisWavePath, 0);
    const int32_t frames = opened == kWaveOpenOk ? file.frames : 0;
    if (opened == kWaveOpenOk) {
        wioFileClose(&file);
    }
    gWaveFileMutex->unlock();
    if (opened != kWaveOpenOk) {
        reportOpenFailure(u"Input Wave file could not be opened by TLOpenFullWaveFileInConcurrentSections (1)");
        return false;
    }
    if (frames == 0) {
        return false;
    }
    if (!planSectionsOfWaveFile(gAnalysisWavePath, &first, &end)) {
        return false;
    }
    (void)startAnalysisPool(true, false);
    if (!growPassBuffers(gBlockSamples)) {
        stopAnalysisPool();
        postAnalysisMessage(u"The analysis could not allocate its sample buffers.");
        return false;
    }
    const int64_t spf = samplesPerFrame();
    const uint32_t passes = std::min<uint32_t>(gChannelPassCount, kMaxChannelPasses);
    int32_t lastRedraw = clockMilliseconds();
    int32_t block = 0;
    for (int32_t section = nextSectionBlock(&block); section >= 0; section = nextSectionBlock(&block)) {
        gWaveFileMutex->lock();
        WaveFileRecord wave{};
        if (wioFileOpen(&wave, gAnalysisWavePath, 0) != kWaveOpenOk) {
            gWaveFileMutex->unlock();
            reportOpenFailure(u"Input Wave file could not be opened by TLOpenFullWaveFileInConcurrentSections (2)");
            stopAnalysisPool();
            return false;
        }
        const int64_t start = (int64_t{block} * gBlockFrames - gOverlapFrames) * spf + first;
        const int64_t stop = (int64_t{block + 1} * gBlockFrames + gOverlapFrames) * spf + first;
        if (start >= wave.frames) {
            wioFileClose(&wave);
            gWaveFileMutex->unlock();
            break;
        }
        const int64_t from = std::max<int64_t>(start, 0);
        const int64_t to = std::min<int64_t>(stop, end);
        const int32_t frameBytes = wave.format.channels * bytesPerSample();
        for (uint32_t p = 0; p < passes; ++p) {
            (void)seekFile(wave.handle, static_cast<int32_t>(wave.dataOffset + int64_t{frameBytes} * from));
            const int64_t placedFrom = from - start;
            const int64_t placedCount = std::max<int64_t>(to - from, 0);
            fillSilence(p, 0, std::min<int64_t>(placedFrom, gBlockSamples));
            fillSilence(p, placedFrom + placedCount, gBlockSamples - (placedFrom + placedCount));
            if (placedCount > 0) {
                readChannelPassSamples(&wave, passSampleAt(p, placedFrom),
                                       static_cast<int32_t>(placedCount * bytesPerSample()), static_cast<int32_t>(p));
            }
        }
        wioFileClose(&wave);
        gWaveFileMutex->unlock();
        if (!dispatchSectionBlock(section, block)) {
            postAnalysisMessage(u"The analysis could not allocate a block's samples.");
            stopAnalysisPool();
            return false;
        }
        if (clockMilliseconds() - lastRedraw >= kRedrawMilliseconds) {
            callInvalidateNoteRenders(-1, false);
            lastRedraw = clockMilliseconds();
        }
        if (!continueReading(true, 0)) {
            break;
        }
    }
    // Every block must be merged before the boundaries are joined.
    stopAnalysisPool();
    joinSectionBoundaries();
    return true;
}

bool dispatchStreamBlock(bool last, int32_t frame) {
    const int32_t number = gRestartBlockCounter ? 0 : gStreamBlockCounter + 1;
    gRestartBlockCounter = false;
    gStreamBlockCounter = number;
    return dispatchBlock(frame, 0, number, last, -1);
}

namespace {

// Returns true when reading ends: the block was the last, or the pool could
// not take it.
bool accountBlock(int32_t bytesRead) {
    const int64_t spf = samplesPerFrame();
    const int32_t bits = std::max<int32_t>(runFormat().bitsPerSample, 8);
    gStreamBytesRead = bytesRead;
    const int32_t old = gStreamSamplePos.load();
    gStreamSamplePos.store(static_cast<int32_t>(old + spf * gBlockFrames));
    const int32_t pos = gStreamSamplePos.load();
    const bool last = gRecording.load() && gSamplesToRead != 0 && pos >= gStreamStartSample.load() + gSamplesToRead;
    // The block that reaches the end of a stopped recording is flagged last, so
    // that its closing frames become notes instead of waiting for a successor.
    if (!dispatchStreamBlock(last || gAnalysisAbort.load(),
                             sampleToFrame(static_cast<uint32_t>(old), analysisTrack()))) {
        return true;
    }
    const bool firstBlock = old == gStreamStartSample.load();
    const int64_t leading = firstBlock ? analysisBlockBytes() : 0;
    const int64_t excess = leading - gStreamBytesRead - int64_t{bits} * old / 8 + int64_t{bits} * pos / 8;
    if (excess < 0) {
        postAnalysisMessage(u"excessBytes is negative in toneLedgerWaveformData() - data may be corrupted.");
    }
    const int64_t consumed = gStreamBytesRead - leading;
    if (consumed * 8 / bits < 0) {
        postAnalysisMessage(u"Negative sample number");
    }
    gStreamTotals[2].fetch_add(static_cast<int32_t>(consumed));
    gStreamTotals[3].fetch_add(static_cast<int32_t>(consumed * 8 / bits));
    return last;
}

}  // namespace

bool accountStreamBlock() { return accountBlock(gStreamBytesRead); }

int32_t streamBlockFrames(int32_t readBlockFrames, int32_t framesPerSpectrum) {
    const int32_t step = std::max(framesPerSpectrum, 1);
    const int32_t frames = readBlockFrames / kStreamBlockDivisor / step * step;
    return std::clamp(frames, std::min(step, readBlockFrames), readBlockFrames);
}

bool readRecordingStream() {
    if (gRunWaveFormat == nullptr || !startAnalysisPool(false, false)) {
        return true;
    }
    const uint32_t passes = std::min<uint32_t>(gChannelPassCount, kMaxChannelPasses);
    const int32_t width = bytesPerSample();
    const int32_t bits = std::max<int32_t>(runFormat().bitsPerSample, 8);
    const int32_t channels = std::max<int32_t>(runFormat().channels, 1);
    int64_t held = 0;   // samples of the previous content in each pass buffer
    // Once the recorder asked to stop, the work file's length is final: it
    // tells which block ends the recording.
    const auto learnFinalLength = [] {
        if (gRecordingStopRequest.load() < 0) {
            return true;
        }
        gWaveFileMutex->lock();
        WaveFileRecord file{};
        if (wioFileOpen(&file, gAnalysisWavePath, 0) != kWaveOpenOk) {
            gWaveFileMutex->unlock();
            reportOpenFailure(u"Input Wave file could not be opened by TLOpenWaveFileDataThread (1)");
            return false;
        }
        gSamplesToRead = file.frames;
        wioFileClose(&file);
        gWaveFileMutex->unlock();
        return true;
    };
    for (;;) {
        const int32_t blockClock = clockCentiseconds();
        if (!learnFinalLength()) {
            stopAnalysisPool();
            return false;
        }
        const bool firstBlock = gStreamSamplePos.load() == gStreamStartSample.load();
        const int32_t wanted = readBlockBytes() + (firstBlock ? analysisBlockBytes() : 0);
        int32_t take = 0;
        for (;;) {
            const bool stopping = gRecordingStopRequest.load() >= 0;
            gWaveFileMutex->lock();
            // The captured count covers every channel; the reader counts the
            // bytes of one. The work file begins with the take, while the
            // stream position counts on from the frames the document already
            // had: what was read is the position less its start. After the
            // first block the file is read one analysis block (the
            // look-ahead) beyond the stream position.
            const int64_t readSamples = int64_t{gStreamSamplePos.load()} - gStreamStartSample.load();
            int64_t available = callCapturedByteCount() / channels - int64_t{bits} * readSamples / 8;
            if (!stopping && !firstBlock) {
                available -= analysisBlockBytes();
            }
            gWaveFileMutex->unlock();
            take = static_cast<int32_t>(std::clamp<int64_t>(available, 0, wanted));
            if (stopping && gSamplesToRead == 0 && !learnFinalLength()) {
                stopAnalysisPool();
                return false;
            }
            if (take >= wanted || stopping || !gRecording.load() || gAnalysisAbort.load()) {
                break;
            }
            // The recorder releases the gate as audio arrives and when it stops.
            if (gWaveDataGate != nullptr) {
                (void)gWaveDataGate->tryAcquireFor(100);
            }
        }
        if (!gRecording.load() || take == 0 || gAnalysisAbort.load()) {
            stopAnalysisPool();
            return true;
        }
        gWaveDataThreadMutex->lock();
        gWaveFileMutex->lock();
        WaveFileRecord file{};
        if (wioFileOpen(&file, gAnalysisWavePath, 0) != kWaveOpenOk) {
            gWaveFileMutex->unlock();
            gWaveDataThreadMutex->unlock();
            reportOpenFailure(u"Input Wave file could not be opened by TLOpenWaveFileDataThread (2)");
            stopAnalysisPool();
            return false;
        }
        (void)seekFile(file.handle, file.dataOffset + gStreamBytePos);
        const int64_t historySamples = int64_t{2} * analysisBlockBytes() / width;
        const int64_t wantedSamples = wanted / width;
        const int64_t leadSamples = firstBlock ? int64_t{analysisBlockBytes()} / width : historySamples;
        const int64_t length = leadSamples + wantedSamples;
        if (!growPassBuffers(std::max<int64_t>(length, gBlockSamples))) {
            wioFileClose(&file);
            gWaveFileMutex->unlock();
            gWaveDataThreadMutex->unlock();
            stopAnalysisPool();
            return false;
        }
        int32_t bytesRead = 0;
        int32_t position0 = -1;
        for (uint32_t p = 0; p < passes; ++p) {
            if (firstBlock) {
                fillSilence(p, 0, leadSamples);
            } else {
                // The last two analysis blocks of the previous content move to the front.
                const int64_t keep = std::min(held, historySamples);
                const int64_t source = held - keep;
                std::memmove(passSampleAt(p, historySamples - keep), passSampleAt(p, source),
                             static_cast<size_t>(keep * width));
                fillSilence(p, 0, historySamples - keep);
            }
            const int32_t got = readChannelPassSamples(&file, passSampleAt(p, leadSamples), take, static_cast<int32_t>(p));
            if (p == 0) {
                bytesRead = got;
                position0 = tellFile(file.handle);
            } else if (width == 1 && tellFile(file.handle) != position0) {
                postAnalysisMessage(u"Channel read files out of sync");
            }
            const int64_t placed = leadSamples + (p == 0 ? got : bytesRead) / width;
            fillSilence(p, placed, std::max<int64_t>(gBlockSamples, length) - placed);
        }
        held = length;
        gStreamBytePos += channels * bytesRead;
        gStreamTotals[0].store(static_cast<int32_t>(length * width));
        gStreamTotals[1].store(static_cast<int32_t>(length));
        wioFileClose(&file);
        gWaveFileMutex->unlock();
        if (take > 0 && accountBlock(take)) {
            gWaveDataThreadMutex->unlock();
            stopAnalysisPool();
            return true;
        }
        gWaveDataThreadMutex->unlock();
        if (!continueReading(take > 0, blockClock)) {
            stopAnalysisPool();
            return true;
        }
    }
}
