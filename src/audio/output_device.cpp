// The output of one playback start (CWavePlayback) through the default
// output: a ring of four segments of whole render blocks, filled on the
// playback thread as the device consumes segments, and the services that act
// on the running output (its end, a soft end, document changes, a removal
// that waits for playback). The playback thread only tries
// gOutputRenderMutex (busy: the segment stays silent) and renders into
// buffers made once per start; the device callback only copies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "analysis/analysis.h"
#include "audio/audio_internal.h"
#include "audio/playback_internal.h"
#include "document/document.h"

// Plays one time range of a document through a looping device buffer. A start calls open(), which
// fixes the range in render blocks and creates the stream, then prepareBuffers(), which sizes the
// ring and does the first fill, then play(), which starts the stream and the thread. The thread
// keeps calling fillDirectSoundBuffer() until that clears rendering at the end block, lets the
// ring drain, and leaves through finishThread(). stop() and close() clear rendering and playing
// under gOutputDeviceMutex, which is how other threads end the loop. With a driver name set, the
// same calls branch to the driver output instead.
CWavePlayback* gWavePlayback = nullptr;
std::atomic<int32_t> gRenderBlockFrames{kRenderBlockFrames};
std::atomic<int32_t> gPlayStartBlock{0};
std::atomic<int32_t> gPlayEndBlock{0};
std::atomic<const NoteGroupNode*> gOutputPlayNode{nullptr};
std::atomic<int32_t> gOutputFillClock{0};
std::atomic<int32_t> gDeferredRemovalSlot{-1};
bool gDeferredRemovalOption = false;
// An alias of the settings array, not a copy: writing through it changes the stored device name,
// and open() picks the driver output when its first character is not 0.
char16_t* const gAsioDriverName = gAudioSettings.outputDeviceName;
std::atomic<bool> gUseAsio{false};
std::atomic<bool> gAsioReady{false};
std::atomic<bool> gAsioResetRequested{false};

namespace {

// Segments last rate / 12 bytes with four or more cores, rate / 6 otherwise,
// and at least this many bytes.
constexpr int32_t kMinimumSegmentBytes = 1024;
constexpr int32_t kManyCores = 4;
// The quotient counts bytes, not frames: at 48000 Hz, 48000 / 12 = 4000 bytes, which is 1000
// stereo 16-bit frames or about 21 ms before rounding down to whole blocks.
constexpr int32_t kShortSegmentDivisor = 12;
constexpr int32_t kLongSegmentDivisor = 6;
// The thread waits this long for a segment notification.
constexpr int32_t kNotificationWaitMs = 50;
// Silent segments played after the last audio: the whole ring plays out.
constexpr int32_t kDrainSegments = kOutputSegmentCount;
// The device must report playing within 4 x 20 ms.
constexpr int32_t kPlayChecks = 4;
constexpr int32_t kPlayCheckMs = 20;
// stop waits this long for the display lock, then goes on without it.
constexpr int32_t kStopDisplayWaitMs = 250;
// close hands back the program mutexes in steps of this while the thread ends.
constexpr int32_t kCloseWaitStepMs = 50;
// A soft end plays this much more.
constexpr float kSoftEndSeconds = 0.025f;

// Null means that open() creates the SDL stream.
OutputStreamFactory gStreamFactory = nullptr;

}  // namespace

// Takes effect at the next open(); an output that already has its stream keeps it.
void setOutputStreamFactory(OutputStreamFactory factory) { gStreamFactory = factory; }

// Rounds to the nearest frame, then down to the block holding it; negative times give block 0. At
// 48000 Hz with blocks of 1024 frames, 1.0 s is frame 48000 and block 46, since 46 x 1024 = 47104.
// The block size must not be 0.
int32_t blockOfTime(double seconds, int32_t rate, int32_t block) {
    const int64_t frame = static_cast<int64_t>(static_cast<double>(rate) * seconds + 0.5);
    return static_cast<int32_t>(std::max<int64_t>(frame, 0) / block);
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void postPlaybackMessage(const char16_t* text) { postAnalysisMessage(text); }

// The first matching case picks the advice, so the hook's answer goes before the test of the
// current row. A hook that is not set counts as not running.
std::u16string playbackFailureText(const std::u16string& reason) {
    const bool proTools = gTransportHooks.isProToolsRunning != nullptr && gTransportHooks.isProToolsRunning();
    std::u16string text = reason + u"\n\n";
    if (proTools) {
        text += u"Please close Pro Tools and select an alternative playback device (not used by Pro Tools) "
                u"from File>Preferences…. Then restart Pro Tools and try again.";
    } else if (gCurrentZelRow >= 0 && isFromZelLink(gCurrentZelRow)) {
        text += u"Please check your DAW is set to release the audio device when in background, or try "
                u"selecting an alternative playback device from File>Preferences….";
    } else {
        text += u"Please try selecting an alternative playback device from File>Preferences….";
    }
    return text;
}

// Runs on the playback thread, from finishThread(), so the text is posted; play() shows its own
// failure box directly.
void reportDeviceLost() {
    postPlaybackMessage(playbackFailureText(u"Playback stopped: the audio device is no longer available.").c_str());
}

// ---------------------------------------------------------------------------
// CWavePlayback
// ---------------------------------------------------------------------------

CWavePlayback::CWavePlayback() = default;

// A std::thread that is still joinable when destroyed terminates the program, and a thread cannot
// join itself, hence the two ways out. Nothing here clears playing, so the join lasts until the
// thread ends by itself unless stop() or close() came first.
CWavePlayback::~CWavePlayback() {
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    // After the join, because the thread's loop uses the stream.
    if (stream) {
        stream->close();
    }
}

// A node decides the slot when there is one: its group's track, or the current track when its key
// is 0. Without a node the playing slot counts. The result is checked against the published track
// count, so callers need to test for -1 only.
int32_t CWavePlayback::documentSlot() const {
    int32_t slot = gPlayingSlot.load();
    if (playNode != nullptr) {
        slot = playNode->groupKey != 0 ? noteGroupTrack(playNode) : gCurrentTrack.load();
    }
    return slot >= 0 && slot < publishedTrackCount() ? slot : -1;
}

// stop() and close() call this with gOutputDeviceMutex held. The thread tests playing again after
// it takes that mutex, so it does not fill a stream that has just been stopped.
void CWavePlayback::clearOutputState() {
    rendering = 0;
    playing = 0;
    gOutputPlayTime = kNoPlayTime;
    gOutputPlaying = false;
    gOutputPlayNode = nullptr;
}

// Must come before the first fill, which returns at once while rendering is 0. gOutputPlaying is
// set last, after the node, start time and clock that belong to it.
void CWavePlayback::markOutputPlaying() {
    ScopedProgramMutex device(gOutputDeviceMutex);
    rendering = 1;
    playing = 1;
    gOutputPlayNode = playNode;
    gOutputPlayTime = startTime;
    gOutputFillClock = clockMilliseconds();
    gOutputPlaying = true;
}

// Shifts the position by the same amount, so the time already played is kept: start 2 and position
// 5 moved to start 3 give position 6. The old start has to be read before it is overwritten.
void CWavePlayback::moveStartTime(float seconds) {
    positionSeconds += seconds - startTime;
    startTime = seconds;
}

// Does nothing without an output; the caller holds gOutputDeviceMutex, as moveStartTime()
// requires.
void setOutputStartTime(float seconds) {
    if (gWavePlayback != nullptr) {
        gWavePlayback->moveStartTime(seconds);
    }
}

bool CWavePlayback::open(WindowHandle /*window*/, WaveFormatRecord* outputFormat, float startSeconds,
                         float endSeconds, float offset, const NoteGroupNode* node, bool single) {
    {
        // The display thread reads the node of the published output under the lock.
        ScopedProgramMutex playback(gPlaybackMutex);
        playNode = node;
    }
    singleDocument = single ? 1 : 0;
    gRenderBlockFrames = kRenderBlockFrames;
    // Needs playNode and is therefore read after it is stored. Without a valid slot the start
    // fails here, before the range or a stream is set up.
    const int32_t slot = documentSlot();
    if (slot < 0) {
        return false;
    }
    const int32_t rate = static_cast<int32_t>(outputFormat->samplesPerSecond);
    const int32_t block = kRenderBlockFrames;
    float start = 0.0f;
    // A negative start means the document's beginning. Otherwise the lead-in is taken off: start 5
    // with offset 2 plays from 3, start 1 with offset 2 from 0.
    if (startSeconds >= 0.0f) {
        // A lead-in longer than the start plays from the document's start.
        start = std::max(startSeconds - offset, 0.0f);
    }
    startTime = positionSeconds = start;
    startBlock = blockOfTime(start, rate, block);
    // An explicit end wins. Otherwise a running input recording leaves the range open, because its
    // end is not known yet, and in the remaining case the track's own end applies.
    if (endSeconds >= 0.0f) {
        endTime = endSeconds;
        endBlock = blockOfTime(endSeconds, rate, block);
    } else if (gInputRecordingTrack.load() >= 0) {
        endTime = 100000000.0f;
        endBlock = kOpenEndBlock;
    } else {
        endTime = static_cast<float>(trackEndTime(slot));
        endBlock = blockOfTime(endTime, rate, block);
    }
    // The frames of the start past its block boundary, so that startBlock x block + startOffset is
    // the exact start frame. Frame 48000 with blocks of 1024 gives 48000 - 47104 = 896; the fills
    // add this to each block position.
    startOffset = static_cast<int32_t>(static_cast<int64_t>(rate * static_cast<double>(start) + 0.5) % block);
    stopAtLoopEnd = stopsAtLoopEnd() ? 1 : 0;
    gPlayStartBlock = startBlock;
    gPlayEndBlock = endBlock;
    gUseAsio = gAsioDriverName[0] != 0;
    if (gUseAsio) {
        return openAsio(outputFormat);
    }
    // 16-bit frames always: the device side converts to what it plays.
    format = *outputFormat;
    // The block alignment and byte rate follow from the sample size and are recomputed with it;
    // the ring arithmetic divides by blockAlign.
    format.formatTag = kWaveFormatPcm;
    format.bitsPerSample = 16;
    format.extraSize = 0;
    format.blockAlign = static_cast<uint16_t>(format.channels * 2);
    format.averageBytesPerSecond = format.samplesPerSecond * format.blockAlign;
    framesWritten = 0;
    stream = gStreamFactory != nullptr ? gStreamFactory() : createSdlOutputStream();
    return stream != nullptr;
}

bool CWavePlayback::prepareBuffers() { return gUseAsio ? prepareAsio() : prepareDirectSound(); }

// Sizes the ring in whole render blocks, opens the stream, makes the render buffer and fills for
// the first time. Failure of that fill, for example because nothing could be locked, fails the
// start.
bool CWavePlayback::prepareDirectSound() {
    if (!stream) {
        return false;
    }
    const int32_t rate = static_cast<int32_t>(format.samplesPerSecond);
    const int32_t align = format.blockAlign;
    const int32_t block = gRenderBlockFrames.load();
    const int32_t divisor = gProcessorCoreCount >= kManyCores ? kShortSegmentDivisor : kLongSegmentDivisor;
    const int32_t wanted = std::max(rate / divisor, kMinimumSegmentBytes);
    // Rounds down to whole blocks, so that framesWritten stays a multiple of the block size. At
    // 48000 Hz stereo with blocks of 256 frames, 4000 bytes are 1000 frames, so 3 blocks, 768
    // frames and 3072 bytes. The next line raises a result of 0 to one block.
    int32_t segment = align * block * ((wanted / align) / block);
    segment = std::max(segment, align * block);
    segmentBytes = static_cast<uint32_t>(segment);
    bufferBytes = segmentBytes * kOutputSegmentCount;
    // Seconds of one segment of audio: frames over the rate.
    gOutputLatency = static_cast<float>(segment / align) / static_cast<float>(rate);
    std::string problem;
    if (!stream->open(rate, format.channels, segmentBytes, &problem)) {
        showMessageBox(0, playbackFailureText(u"Device could not begin playback.").c_str());
        return false;
    }
    nextWriteOffset = 0;
    framesWritten = 0;
    extraFrames = static_cast<int32_t>(rate * kSeamSeconds + 0.5);
    // Room for a fill of the whole ring, plus one block. The seam frames come on top in each
    // channel's run and are not copied to the device.
    renderFrames = static_cast<int32_t>(bufferBytes / align) + block;
    renderBuffer.assign(static_cast<size_t>(format.channels) * (renderFrames + extraFrames), 0.0f);
    markOutputPlaying();
    return fillDirectSoundBuffer(false, true);
}

// Renders or silences the whole segments between nextWriteOffset and the device's write cursor,
// then advances the counters. A drain writes silence; the first fill leaves the position at the
// start. Also returns true when there is no stream or rendering has ended.
bool CWavePlayback::fillDirectSoundBuffer(bool drain, bool first) {
    const int32_t requestClock = clockMilliseconds();
    if (!stream || stream->ring().bufferBytes() == 0 || (rendering == 0 && !drain)) {
        return true;
    }
    OutputRing& ring = stream->ring();
    int64_t distance = static_cast<int64_t>(ring.writeCursor()) - nextWriteOffset;
    // The cursor has wrapped past the end of the ring: cursor 1000 and offset 9000 in a ring of
    // 12288 bytes give -8000 + 12288 = 4288 free bytes, of which one segment of 3072 is used.
    if (distance < 0) {
        distance += bufferBytes;
    } else if (distance == 0) {
        // The cursors meet: the whole ring only when everything written has
        // been played (a rewound or starved ring), else nothing is free.
        distance = ring.freeBytes() == bufferBytes ? bufferBytes : 0;
    }
    const uint32_t length = static_cast<uint32_t>(distance / segmentBytes * segmentBytes);
    if (length == 0) {
        return false;
    }
    uint8_t* regions[2];
    uint32_t regionBytes[2];
    if (!ring.lock(nextWriteOffset, length, &regions[0], &regionBytes[0], &regions[1], &regionBytes[1])) {
        return false;
    }
    const int32_t channels = format.channels;
    const int32_t frames = static_cast<int32_t>(length / format.blockAlign);
    const int32_t block = gRenderBlockFrames.load();
    // The half-open block range of this fill. With startBlock 46, blocks of 256, 1536 frames
    // written and 768 to write, b0 is 52 and b1 is 55. An endBlock of 54 cuts b1 to 54: 512 frames
    // are rendered and the last 256 stay silent. An end already passed gives b1 == b0, a silent
    // fill.
    const int32_t b0 = startBlock + std::max(framesWritten / block, 0);
    int32_t b1 = startBlock + (framesWritten + frames) / block;
    if (stopAtLoopEnd == 0) {
        b1 = std::max(b0, std::min(b1, endBlock));
    }
    gFirstFill = b0 == startBlock;
    gFillReachesEnd = stopAtLoopEnd == 0 && b1 == endBlock;
    // The locked range may wrap round the end of the ring, so a sample past the first region
    // continues in the second.
    auto out16 = [&](int32_t sample) -> uint8_t* {
        const uint32_t at = static_cast<uint32_t>(sample) * 2;
        return at < regionBytes[0] ? regions[0] + at : regions[1] + (at - regionBytes[0]);
    };
    if (drain || b1 <= b0) {
        std::memset(regions[0], 0, regionBytes[0]);
        if (regions[1] != nullptr) {
            std::memset(regions[1], 0, regionBytes[1]);
        }
    } else {
        const int32_t rendered = std::min((b1 - b0) * block, renderFrames);
        const int32_t run = renderFrames + extraFrames;
        // Cleared before the lock is tried, because the copy below runs either way. When the lock
        // is busy, the zeros go out and the counters still advance, so that stretch is skipped and
        // later audio stays on time.
        std::fill(renderBuffer.begin(), renderBuffer.end(), 0.0f);
        float* runs[2] = {renderBuffer.data(), renderBuffer.data() + (channels > 1 ? run : 0)};
        if (gOutputRenderMutex->tryLockFor(0)) {
            (void)renderBlock(runs, startOffset + b0 * block, startOffset + b0 * block + rendered, channels,
                              playNode, true, singleDocument != 0, documentSlot(), nullptr, first,
                              extraFrames, requestClock);
            gOutputRenderMutex->unlock();
        }
        for (int32_t i = 0; i < frames; ++i) {
            for (int32_t k = 0; k < channels; ++k) {
                float value = 0.0f;
                if (i < rendered) {
                    value = std::clamp(runs[k][i], -32768.0f, 32767.0f);
                }
                int16_t sample = static_cast<int16_t>(value);
                std::memcpy(out16(i * channels + k), &sample, sizeof sample);
            }
        }
    }
    // The first fill is queued before the device plays, so the position stays at the start. Later
    // fills add what was consumed since, which keeps the position behind the written frames and
    // near what is heard.
    if (!first) {
        positionSeconds += static_cast<float>(frames) / static_cast<float>(format.samplesPerSecond);
    }
    gOutputPlayTime = positionSeconds;
    gPlayPositionCs = static_cast<int32_t>(positionSeconds * 100.0f);
    gOutputFillClock = clockMilliseconds();
    framesWritten += frames;
    nextWriteOffset = (nextWriteOffset + length) % bufferBytes;
    ring.unlock(length);
    // The end block has been written, so the thread may go over to draining. While stopAtLoopEnd
    // is set, the end block does not end the rendering here.
    if (!drain && (frames == 0 || (b1 >= endBlock && stopAtLoopEnd == 0))) {
        rendering = 0;
    }
    return true;
}

// Waits for the device to consume a segment, refills, and after the last audio writes silent
// segments until the countdown ends. The mutex is held through the wait, so stop(), close() and
// position() on other threads can be delayed by it.
void CWavePlayback::directSoundPlaybackThread() {
    if (gProcessorCoreCount > 1) {
        requestPriority(PriorityRequest::PlaybackThreadAbove);
    }
    // A short range may fit into the first fill, which has then cleared rendering already; the
    // drain starts at once, or the loop would leave before the audio was heard.
    int32_t countdown = rendering != 0 ? 0 : kDrainSegments;
    bool lost = false;
    while (playing != 0) {
        if (rendering == 0 && countdown <= 0) {
            break;
        }
        gOutputDeviceMutex->lock();
        // stop() or close() may have cleared playing while this thread waited for the mutex.
        if (playing == 0) {
            gOutputDeviceMutex->unlock();
            break;
        }
        bool leave = false;
        if (stream->ring().waitForNotification(kNotificationWaitMs)) {
            (void)fillDirectSoundBuffer(countdown > 0, false);
            // The fill that ends the rendering sets the countdown to 4; each later silent fill
            // takes one off, and the fourth leaves the loop.
            if (rendering == 0) {
                if (countdown == 0) {
                    countdown = kDrainSegments;
                } else if (--countdown == 0) {
                    leave = true;
                }
            }
        }
        if (!leave && !stream->isPlaying()) {
            // Stopped by itself: the device was removed or failed.
            lost = playing != 0;
            leave = true;
        }
        gOutputDeviceMutex->unlock();
        if (leave) {
            break;
        }
    }
    finishThread(lost);
}

// Runs with gOutputDeviceMutex released, as stop() takes it. threadRunning is cleared last,
// because close() waits on it before joining.
void CWavePlayback::finishThread(bool lost) {
    stop();
    requestPriority(PriorityRequest::DisplayThreadNormal);
    requestPriority(PriorityRequest::ProcessNormal);
    if (lost && !deviceLost.exchange(true)) {
        reportDeviceLost();
    }
    threadRunning = false;
}

bool CWavePlayback::startThread(bool asio) {
    // Set before the thread exists: a very short playback could otherwise clear it first, and
    // close() would wait forever on a flag set afterwards.
    threadRunning = true;
    requestPriority(PriorityRequest::ProcessHigh);
    if (gProcessorCoreCount <= 1) {
        requestPriority(PriorityRequest::DisplayThreadBelow);
    }
    try {
        thread = std::thread([this, asio] {
            if (asio) {
                asioPlaybackThread();
            } else {
                directSoundPlaybackThread();
            }
        });
    } catch (const std::system_error&) {
        threadRunning = false;
        requestPriority(PriorityRequest::DisplayThreadNormal);
        requestPriority(PriorityRequest::ProcessNormal);
        return false;
    }
    return true;
}

// Needs a successful prepareBuffers(), so that the ring holds audio when the device starts. A
// stream that does not report playing within the checks is stopped and closed, which also ends the
// thread, before the message is shown.
bool CWavePlayback::play(bool start) {
    if (!start) {
        if (gUseAsio || stream) {
            return stop();
        }
        return false;
    }
    if (gUseAsio) {
        return startAsio();
    }
    if (!stream) {
        return false;
    }
    bool started = stream->play() && startThread(false);
    for (int32_t check = 0; started && check < kPlayChecks; ++check) {
        if (stream->isPlaying()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPlayCheckMs));
    }
    stop();
    close();
    showMessageBox(0, playbackFailureText(u"Device could not begin playback.").c_str());
    return false;
}

// Can run on the playback thread itself, so it does not wait for that thread. The display lock is
// taken before the device lock and both are released before stopPlayback().
bool CWavePlayback::stop() {
    const bool display = lockDisplayMutex(kStopDisplayWaitMs) == 0;
    {
        ScopedProgramMutex device(gOutputDeviceMutex);
        clearOutputState();
        if (gUseAsio) {
            stopAsio(false);
        } else if (stream) {
            stream->stop();
        }
    }
    if (display) {
        unlockDisplayMutex();
    }
    stopPlayback(false, false);
    return true;
}

// Unlike stop(), waits for the display lock without limit and also waits for the thread to end.
bool CWavePlayback::close() {
    const bool display = lockDisplayMutex(kWaitForever) == 0;
    {
        ScopedProgramMutex device(gOutputDeviceMutex);
        clearOutputState();
        if (gUseAsio) {
            stopAsio(true);
        } else if (stream) {
            stream->close();
        }
    }
    if (display) {
        unlockDisplayMutex();
    }
    // On the playback thread itself the wait below would never finish; the destructor detaches in
    // that case.
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
        return true;
    }
    // The ending thread needs the device mutex and tries the display lock in stop(), so the
    // caller's program mutexes are released during each sleep. The join afterwards covers the
    // short time between the flag and the thread's return.
    while (threadRunning) {
        releaseProgramMutexes();
        std::this_thread::sleep_for(std::chrono::milliseconds(kCloseWaitStepMs));
        retakeProgramMutexes();
    }
    if (thread.joinable()) {
        thread.join();
    }
    return true;
}

float CWavePlayback::position() {
    ScopedProgramMutex device(gOutputDeviceMutex);
    if (gUseAsio) {
        return asioPosition();
    }
    return stream && stream->ring().bufferBytes() > 0 ? positionSeconds : kNoPlayTime;
}

// Moves the end of the running output; a negative time means the open end while recording, else
// the track's end. Both outputs get the block. stopAtLoopEnd can be cleared here but not set, so a
// new end takes effect once looping no longer decides it.
void CWavePlayback::setEndTime(float t) {
    ScopedProgramMutex device(gOutputDeviceMutex);
    const int32_t slot = documentSlot();
    if (slot < 0) {
        return;
    }
    const int32_t rate = outputRate();
    const int32_t block = gRenderBlockFrames.load();
    if (t >= 0.0f) {
        endBlock = blockOfTime(t, rate, block);
    } else if (gInputRecordingTrack.load() >= 0) {
        endBlock = kOpenEndBlock;
    } else {
        endBlock = blockOfTime(trackEndTime(slot), rate, block);
    }
    gPlayEndBlock = endBlock;
    gAsioOutput.endBlock = endBlock;
    if (!stopsAtLoopEnd()) {
        stopAtLoopEnd = 0;
        gAsioOutput.stopAtLoopEnd = 0;
    }
}

// ---------------------------------------------------------------------------
// Services of the running output
// ---------------------------------------------------------------------------

void endPlaybackSoon() {
    ScopedProgramMutex playback(gPlaybackMutex);
    if (gWavePlayback == nullptr) {
        return;
    }
    // Position 10.0 becomes 10.025, frame 481200 at 48000 Hz, and with blocks of 256 that is block
    // 1879. Fills already past it turn silent and the ring drains.
    gWavePlayback->setEndTime(gWavePlayback->position() + kSoftEndSeconds);
}

// Returns 1 when the playback was ended or is about to end, 0 when it goes on or none was active.
// Without looping, a playback goes on if it has no node or its node is still longer than 1 ms; one
// from 1.0 to 1.0005 s counts as gone.
uint8_t refreshPlaybackAfterChange(bool keepPlaying) {
    const NoteGroupNode* node = nullptr;
    uint8_t current = 0;
    if (!isPlaybackActive(true, &current, &node)) {
        return 0;
    }
    if (!gPlaybackLooping.load()) {
        const bool validNode = node == nullptr || (node->endTime >= 0.0f && node->endTime > node->startTime + 0.001f);
        if (validNode) {
            return 0;
        }
    }
    if (!keepPlaying || stopsAtLoopEnd()) {
        releaseWavePlayback();
        clearVoiceCache();
        storeLoopTakes(-1, -1.0f, -1.0f);
        requestZelPanelRedraw();
    } else {
        endPlaybackSoon();
    }
    return 1;
}

// Carries out the pending removal once no playback is active, or at once when forced. A slot of -1
// means nothing is pending. The hook gets the slot and option before they are reset, and without a
// hook the request is simply dropped.
void finishDeferredRemoval(bool force) {
    const int32_t slot = gDeferredRemovalSlot.load();
    if (slot < 0 || (!force && isPlaybackActive(true, nullptr, nullptr))) {
        return;
    }
    if (slot < gTrackCount) {
        if (gTransportHooks.removeZelOfSlot != nullptr) {
            gTransportHooks.removeZelOfSlot(slot, gDeferredRemovalOption);
        }
        gDeferredRemovalSlot = -1;
        gDeferredRemovalOption = false;
        return;
    }
    // The slot lies past the current tracks, so there is nothing to remove and the request is just
    // cleared, with the display lock taken before the list lock.
    const bool display = lockDisplayMutex(kWaitForever) == 0;
    {
        ScopedProgramMutex list(gZelListMutex);
        gDeferredRemovalSlot = -1;
        gDeferredRemovalOption = false;
    }
    if (display) {
        unlockDisplayMutex();
    }
}
