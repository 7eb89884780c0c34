// The output object of one playback start and the state of the low-latency
// driver, shared by the output device, the driver output and the transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "platform/platform.h"

// Extra frames each block renders for the seam into the next: 10 ms.
constexpr double kSeamSeconds = 0.01;

class CWavePlayback {
public:
    CWavePlayback();
    virtual ~CWavePlayback();
    CWavePlayback(const CWavePlayback&) = delete;
    CWavePlayback& operator=(const CWavePlayback&) = delete;

    bool open(WindowHandle window, WaveFormatRecord* format, float startTime, float endTime,
              float offset, const NoteGroupNode* node, bool singleDocument);
    bool prepareBuffers();
    bool play(bool start);
    bool stop();
    bool close();
    float position();
    void setEndTime(float t);

    // The default output's fill of the free segments (playback thread, or
    // the main thread for the first fill); caller holds gOutputDeviceMutex
    // once the thread runs. False when nothing was free.
    bool fillDirectSoundBuffer(bool drain, bool first);
    // The driver output's render of one half; true when the range is exhausted.
    bool renderAsioHalf(int32_t index, bool first);

    // The document slot the fills render, -1 when not valid.
    int32_t documentSlot() const;
    // Moves the start time (caller holds gOutputDeviceMutex).
    void moveStartTime(float seconds);

    // --- the default output ---
    std::unique_ptr<OutputStream> stream;
    WaveFormatRecord format{};
    uint32_t bufferBytes = 0;
    uint32_t nextWriteOffset = 0;
    uint32_t segmentBytes = 0;      // the driver output: half frames
    std::atomic<int32_t> rendering{0};
    std::atomic<int32_t> playing{0};
    int32_t framesWritten = 0;
    const NoteGroupNode* playNode = nullptr;
    int32_t singleDocument = 0;
    int32_t startBlock = 0;
    int32_t endBlock = 0;
    int32_t startOffset = 0;
    float startTime = 0.0f;
    float endTime = 0.0f;
    float positionSeconds = 0.0f;
    int32_t stopAtLoopEnd = 0;
    std::thread thread;
    std::atomic<bool> threadRunning{false};
    // The device stopped by itself (removed, server gone): one message.
    std::atomic<bool> deviceLost{false};
    // Render buffers made once per start: planar channels x (frames + extra).
    std::vector<float> renderBuffer;
    int32_t renderFrames = 0;       // frames per channel run
    int32_t extraFrames = 0;

private:
    void directSoundPlaybackThread();
    void asioPlaybackThread();
    bool openDirectSound();
    bool openAsio(WaveFormatRecord* format);
    bool prepareDirectSound();
    bool prepareAsio();
    bool startAsio();
    // The driver output's stop and close: silence; a full release after a reset request.
    void stopAsio(bool closing);
    float asioPosition();
    bool startThread(bool asio);
    // Stops the output, restores the priorities and reports a lost device once.
    void finishThread(bool lost);
    void clearOutputState();
    // Prepared: rendering and playing, and the output globals say so.
    void markOutputPlaying();
};

// One global record of the driver output.
struct AsioOutputState {
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
    int32_t minimumSize = 0;
    int32_t maximumSize = 0;
    int32_t preferredSize = 0;
    int32_t granularity = 0;
    double sampleRate = 0.0;
    bool postOutput = false;
    std::atomic<int32_t> outputBufferCount{0};
    std::atomic<int32_t> sampleTypes[2] = {0, 0};
    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    std::atomic<bool> outputDone{true};
    std::vector<float> halves[2];            // each (half + extra) x outputs, channel k at k x (half + extra)
    std::atomic<int32_t> driverHalf{0};      // half the buffer switch reads
    std::atomic<int32_t> filledHalf{0};      // half the playback thread filled last
    std::atomic<int32_t> renderingHalf{-1};  // half the playback thread writes now, -1 none
    std::atomic<int32_t> readOffset{0};      // frames of the driver half already converted
    int32_t framesRendered = 0;
    std::atomic<int32_t> halfLength{0};
    int32_t extraFrames = 0;
    const NoteGroupNode* playNode = nullptr;
    int32_t singleDocument = 0;
    std::atomic<int32_t> stopAtLoopEnd{0};
    std::atomic<int32_t> startBlock{0};
    std::atomic<int32_t> endBlock{0};
    std::atomic<int32_t> blockFrames{kRenderBlockFrames};
    std::atomic<int32_t> bufferSize{0};
    // Buffer switches under way (prepare waits for none before it reallocates).
    std::atomic<int32_t> callbacksRunning{0};
    int32_t createdBufferSize = 0;
    int32_t createdChannelCount = 0;
    std::atomic<int32_t> documentSlot{-1};
};
extern AsioOutputState gAsioOutput;

// The driver callbacks.
void asioBufferSwitch(int32_t halfIndex, bool directProcess);   // audio thread
void asioSampleRateDidChange(double rate);
int32_t asioMessage(int32_t selector, int32_t value);
// Loads and initialises the chosen driver when needed; false after its message.
bool loadChosenAsioDriver(bool report);

// Whether a playback may be shown a box now: false while one was posted for
// this start already.
void reportDeviceLost();

// The render-block position of a time at the output rate.
int32_t blockOfTime(double seconds, int32_t rate, int32_t block);
