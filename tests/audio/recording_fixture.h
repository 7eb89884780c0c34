// Shared by the recording tests: one empty current track with the real
// analysis, the recorder installed with a fake capture device (or a real
// one), plenty of disk, and a main loop of the test's own that serves the
// capture event when the device's waiter signals it.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <vector>

#include "analysis_test_support.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "document/document.h"
#include "document/note_groups.h"

namespace recording_test {

inline std::mutex gSignalMutex;
inline std::condition_variable gSignalled;
inline uint64_t gSignals = 0;
inline FakeCaptureStream* gFake = nullptr;
inline std::vector<int32_t> gFakeGrants;
inline int32_t gFakeNativeChannels = 0;
inline double gFakeLatencySeconds = -1.0;
inline uint64_t gFreeDisk = 1ull << 40;

inline void onCaptureSignal() {
    {
        std::lock_guard lock(gSignalMutex);
        ++gSignals;
    }
    gSignalled.notify_all();
}

inline std::unique_ptr<CaptureStream> openFake(const CaptureDeviceInfo&) {
    auto fake = std::make_unique<FakeCaptureStream>();
    fake->grants = gFakeGrants;
    fake->nativeChannels = gFakeNativeChannels;
    fake->latencySeconds = gFakeLatencySeconds;
    gFake = fake.get();
    return fake;
}

inline bool freeDisk(uint64_t* bytes) {
    *bytes = gFreeDisk;
    return true;
}

// Interleaved 16-bit stereo: seconds of a sine at hz (0: silence), both channels.
inline std::vector<int16_t> stereoTone(double seconds, double hz, double amplitude, int32_t rate,
                                       double* phase = nullptr) {
    double local = 0.0;
    double& p = phase != nullptr ? *phase : local;
    const auto frames = static_cast<size_t>(seconds * rate + 0.5);
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(hz > 0.0 ? amplitude * 32767.0 * std::sin(p) : 0.0));
        out[2 * i] = v;
        out[2 * i + 1] = v;
        p += 2.0 * std::numbers::pi * hz / rate;
    }
    return out;
}

class RecordingTest : public analysis_test::AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        resetRecordingState();
        newTrack();
        gFake = nullptr;
        gFakeGrants.clear();
        gFakeNativeChannels = 0;
        gFakeLatencySeconds = -1.0;
        gFreeDisk = 1ull << 40;
        gRecordingHooks.openCaptureStream = openFake;
        gRecordingHooks.freeDiskBytes = freeDisk;
        gRecordingHooks.signalCaptureEvent = onCaptureSignal;
    }
    void TearDown() override {
        resetRecordingState();
        gFake = nullptr;
        resetNoteGroups();   // the ones a test made
        AnalysisFixture::TearDown();
    }

    // A fresh empty current track with the real analysis and the recorder's
    // hooks (the analysis reset drops them).
    void newTrack() {
        track = freshAnalysisTrack();
        gAnalysisHooks.analysisThreadCount = analysis_test::workerCount;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        installRecordingHooks();
    }

    // The main loop: serves the capture event until done() holds or the
    // bound (against a hang, not a speed check) runs out.
    bool serveUntil(const std::function<bool()>& done, int32_t boundMs = 120000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        uint64_t seen = 0;
        while (!done()) {
            {
                std::unique_lock lock(gSignalMutex);
                if (!gSignalled.wait_until(lock, end, [&] { return gSignals != seen; })) {
                    return done();
                }
                seen = gSignals;
            }
            (void)serviceCaptureEvent();
        }
        return true;
    }

    // Waits for the take's analysis to end, serving events meanwhile.
    bool finishTake() {
        // The capture closes once the analysis has read the take: as slow as
        // that analysis in a loaded or sanitizer build.
        const bool served = serveUntil([] { return !isCaptureOpen(); }, 600000);
        return served && waitForAnalysisRunEnd(600000);
    }

    std::u16string workPath() {
        char16_t path[kMaxPath];
        EXPECT_TRUE(workWavePath(path, track, 0));
        return path;
    }
};

// The work file as it stands: its frames and whether its sizes agree with its length.
struct WorkFile {
    int32_t frames = -1;
    int32_t channels = 0;
    int32_t rate = 0;
    bool sizesAgree = false;
    std::vector<int16_t> samples;
};

inline WorkFile readWorkFile(const std::u16string& path) {
    WorkFile out;
    WaveFileRecord file{};
    if (wioFileOpen(&file, path.c_str(), 0) != kWaveOpenOk) {
        return out;
    }
    out.frames = file.frames;
    out.channels = file.format.channels;
    out.rate = static_cast<int32_t>(file.format.samplesPerSecond);
    out.samples.resize(static_cast<size_t>(file.dataSize / 2));
    (void)fseeko(file.handle, file.dataOffset, SEEK_SET);
    const size_t got = std::fread(out.samples.data(), 2, out.samples.size(), file.handle);
    (void)fseeko(file.handle, 0, SEEK_END);
    const int64_t length = ftello(file.handle);
    (void)fseeko(file.handle, 4, SEEK_SET);
    uint8_t riff[4] = {};
    (void)std::fread(riff, 1, 4, file.handle);
    const uint32_t riffSize = riff[0] | (riff[1] << 8) | (riff[2] << 16) | (static_cast<uint32_t>(riff[3]) << 24);
    out.sizesAgree = got == out.samples.size() && riffSize + 8 == length &&
                     file.dataOffset + file.dataSize == length;
    (void)wioFileClose(&file);
    return out;
}

}  // namespace recording_test
