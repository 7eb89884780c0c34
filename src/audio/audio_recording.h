// Audio recording: sound from a capture device is appended to side file 0
// of the current document while the analysis turns the growing file into
// notes. The device copies into its ring on its own thread and wakes the
// program's capture event; serviceCaptureEvent (main thread) takes whole
// analysis frames from the ring, measures the level, reduces them to mono,
// appends them and completes the header, then wakes the wave-data thread.
// Also the admission check every new audio source passes, the capture-device
// table and the work wave files.
// Owns the capture state (the stream, gCaptureFormat, gRecordedBytes, the
// device and format tables) and gRecordingHooks; gRecording and
// gPendingInputIndex live in the document area (it reads them).
// Uses: analysis (stream mode), document, platform capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_file.h"
#include "platform/audio_out/capture.h"

// Entries of the capture-device table, characters of a description.
constexpr int32_t kMaxCaptureDevices = 256;
constexpr int32_t kCaptureDescriptionChars = 256;
// Free bytes a new source needs above this; the guard during a take.
constexpr uint64_t kRecordingStartDiskBytes = 104857599;
constexpr uint64_t kRecordingDiskGuardBytes = 20971520;
// The ring holds at least this much audio.
constexpr double kCaptureRingSeconds = 2.0;
// How long stopRecording at once waits for the wave-data thread to answer.
constexpr int32_t kStopWaitMilliseconds = 10000;

struct CaptureDeviceEntry {
    CaptureDeviceInfo info;
    char16_t description[kCaptureDescriptionChars];
};

extern std::vector<CaptureDeviceEntry> gCaptureDevices;   // main thread
extern int32_t gSelectedCaptureDevice;                     // table index; -1 the default
extern WaveFormatRecord gCaptureFormat;                    // what the work file holds
extern std::atomic<int64_t> gRecordedBytes;                // bytes appended to the work file
extern std::atomic<float> gRecordedSeconds;
extern uint8_t gSupportedCaptureFormats[20];
extern bool gStereoAnalysis;                               // keep both channels (off: mono mix)
extern std::atomic<float> gInputLevel;                     // last level measured, 0..1
// The take's start in document seconds and its first document frame.
extern double gCaptureStartSeconds;
// Overruns of the last take (ring full), and the audio they dropped.
extern uint32_t gLastTakeOverruns;
extern double gLastTakeDroppedSeconds;

struct RecordingHooks {
    // Opens a capture stream for a device (tests give a fake). Default: createCaptureStream.
    std::unique_ptr<CaptureStream> (*openCaptureStream)(const CaptureDeviceInfo& info) = nullptr;
    // Called on the capture's waiter thread when data arrived. Default: nothing.
    void (*signalCaptureEvent)() = nullptr;
    // Free bytes of the shared data folder; false unknown. Default: freeDiskBytes.
    bool (*freeDiskBytes)(uint64_t* bytes) = nullptr;
    // The separation options dialog for a new source. Default: confirmed.
    bool (*confirmSeparationOptions)() = nullptr;
    // The capture-device table changed. Default: nothing.
    void (*addAudioInputDevices)() = nullptr;
    // The input level (0..1). Default: gInputLevel only.
    void (*updateInputLevelMeter)(float level) = nullptr;
    // The capture runs in the background input mode. Default false.
    bool (*backgroundInputMode)() = nullptr;
    // The main window's refresh after a stop. Default: nothing.
    void (*refreshMainWindow)() = nullptr;
    // The take ended and its analysis finished (main thread). Default: nothing.
    void (*takeFinished)() = nullptr;
};
extern RecordingHooks gRecordingHooks;

// Admission of a new audio source (path may be nullptr: a recording); the
// second argument is not used. True when it may go on and its Zel was made.
bool checkCanStartRecording(const char16_t* source, int32_t unused);
// Refills the capture-device table (default, SDL devices, JACK servers).
void enumerateCaptureDevices();
// 0 started, 1 not. mode: the analysis mode code of the input.
int32_t startRecording(uint16_t mode, bool fromPlayback);
// Chooses and checks the capture format; false after its message.
bool prepareCaptureFormat(CaptureStream* probe, const CaptureDeviceInfo& device);
// 0 data appended, 1 nothing to do or failure. Main thread, on the capture event.
int32_t serviceCaptureEvent();
bool stopRecording(bool atOnce);
int32_t finishCapture();
int32_t abortCapture();
void releaseCaptureBuffers(bool allSlots, bool keepWorkFiles, bool keepViewState);
bool lacksRiffSignature(const char16_t* path);
void resetRecordedLength();
// A capture is open (started, finishing or waiting for its analysis).
bool isCaptureOpen();
void prepareAnalysisStart(bool undoPoint);
// Side file 0 of the current document (false when it does not fit).
bool workWavePath(char16_t* out, int32_t slot, uint8_t variant);
// The chosen wave format index for a set of supported indices (tests):
// -1 when none fits.
int32_t chooseCaptureFormatIndex(const uint8_t* supported, bool background);
// Reduces interleaved stereo frames to mono by the peak rule: a channel
// 10 dB below the other (and the lower of that and 32) is left out.
// bytes: the stereo bytes; out gets half. bits 8 or 16.
void mixCaptureToMono(const uint8_t* stereo, uint32_t bytes, int32_t bits, uint8_t* out);
// Installs the recorder's analysis hooks (start-up).
void installRecordingHooks();
// Ends any capture and resets the state and hooks (tests).
void resetRecordingState();
