// Audio recording: admission of a new source, the capture-device table, the
// capture's start, its service on the capture event, its orderly end (which
// keeps the take, also when the device is lost, the disk fills or the data
// chunk reaches the RIFF limit), its abort, and the work wave files.
#include "audio/audio_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/analysis.h"
#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/note_cleanup.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/note_groups.h"
#include "document/zel_list.h"

// Moves sound from a capture device into a work wave file while an analysis on the wave-data
// thread reads behind it. Starting opens the stream, sizes the ring and scratch buffers and
// creates the work files before the device and the analysis run. Each capture event then drains
// the ring, measures the level, mixes down where needed, appends to the file and signals the
// analysis. An orderly end sets gFinishing and gPendingInputIndex and lets the analysis read to
// the end; once that has cleared gRecording, the next service pass releases the device.
std::vector<CaptureDeviceEntry> gCaptureDevices;
// Index into gCaptureDevices. With -1, or an index outside the list, selectedDevice hands out a
// default CaptureDeviceInfo.
int32_t gSelectedCaptureDevice = -1;
// Format of the take as the track stores it. It can have fewer channels than gStreamFormat, which
// is what the device delivers.
WaveFormatRecord gCaptureFormat{};
// Data bytes in the work file so far, and so also the offset at which the next append writes.
std::atomic<int64_t> gRecordedBytes{0};
std::atomic<float> gRecordedSeconds{0.0f};
// Indexed by the format index that waveFormatFromIndex takes. The probe stops at its first
// success, so at most one entry is 1 after it.
uint8_t gSupportedCaptureFormats[20] = {};
bool gStereoAnalysis = false;
std::atomic<float> gInputLevel{0.0f};
// Document time at which the capture started, before the input latency is taken off.
double gCaptureStartSeconds = 0.0;
uint32_t gLastTakeOverruns = 0;
double gLastTakeDroppedSeconds = 0.0;
// Each hook may be null: it is tested before the call, and the code then falls back to its own way
// or goes on without it.
RecordingHooks gRecordingHooks;

namespace {

// Formats the probe tries, in order: 44.1 kHz mono, 22.05 kHz mono, 44.1 kHz
// stereo, 22.05 kHz stereo, all 16-bit.
constexpr int32_t kProbeIndices[] = {5, 9, 7, 11};
constexpr float kMonoMixRatio = 0.31622776f;   // -10 dB
constexpr int32_t kMonoMixFloor = 32;

const char16_t* const kWorkFileOpenFailure = u"Input Wave file could not be opened by TLRecordCapturedDataThread (1)";
const char16_t* const kDeviceLostMessage =
    u"The recording device stopped delivering sound. The audio recorded until then has been kept.";
const char16_t* const kRiffLimitMessage =
    u"The recording has reached the largest size a wave file can hold, so it has stopped. The audio recorded "
    u"until then has been kept.";
const char16_t* const kCaptureBufferError = u"Error with DirectSoundCapture buffer.";

// The running capture (main thread only).
std::unique_ptr<CaptureStream> gStream;
// The stream's stereo frames (what the device delivers) and the scratch the
// service reads into (the ring's size, made at start).
WaveFormatRecord gStreamFormat{};
std::unique_ptr<uint8_t[]> gScratch;
// Half the ring's size plus two spare bytes, as a mixdown halves the byte count.
std::unique_ptr<uint8_t[]> gMonoScratch;
uint32_t gScratchBytes = 0;
uint16_t gAnalysisMode = 0;
int32_t gRecordingSlot = -1;
char16_t gWorkPath[kMaxPath] = {};
// Where the work file's data and size fields lie, read from its header on
// the take's first append (the header does not move during a take).
struct WorkFileLayout {
    bool known = false;
    int64_t dataOffset = 0;
    int64_t sizeField = 0;
    // A negative offset means there is no fact field to keep up to date.
    int64_t factOffset = -1;
};
WorkFileLayout gWorkLayout;
// The take is ending in order (its final service ran): no more appends.
bool gFinishing = false;
// The message that ended a take early, shown once after it.
const char16_t* gEndMessage = nullptr;
int32_t gEndMessageId = 0;

// Returns false when the folder or its free space cannot be found out. Both callers then skip
// their disk check and carry on.
bool freeBytes(uint64_t* bytes) {
    if (gRecordingHooks.freeDiskBytes != nullptr) {
        return gRecordingHooks.freeDiskBytes(bytes);
    }
    char16_t folder[kMaxPath];
    return sharedDataPath(folder, u"") && freeDiskBytes(folder, bytes);
}

// Called by the stream when it has news, and by this code itself when it needs another service
// pass.
void notifyCapture(void* /*user*/) {
    if (gRecordingHooks.signalCaptureEvent != nullptr) {
        gRecordingHooks.signalCaptureEvent();
    }
}

void setLevel(float level) {
    gInputLevel.store(level);
    if (gRecordingHooks.updateInputLevelMeter != nullptr) {
        gRecordingHooks.updateInputLevelMeter(level);
    }
}

bool backgroundMode() { return gRecordingHooks.backgroundInputMode != nullptr && gRecordingHooks.backgroundInputMode(); }

// Derives the dependent fields: 44100 Hz, 2 channels and 16 bits give a blockAlign of 4 and 176400
// bytes per second.
WaveFormatRecord pcmFormat(int32_t rate, int32_t channels, int32_t bits) {
    WaveFormatRecord format{};
    format.formatTag = kWaveFormatPcm;
    format.channels = static_cast<uint16_t>(channels);
    format.samplesPerSecond = static_cast<uint32_t>(rate);
    format.bitsPerSample = static_cast<uint16_t>(bits);
    format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.averageBytesPerSecond = format.samplesPerSecond * format.blockAlign;
    return format;
}

// Channels of the work file: the capture's two only for a stereo analysis
// of a stereo capture format from a stereo device.
int32_t writtenChannels() {
    return gStereoAnalysis && gCaptureFormat.channels == 2 && gStreamFormat.channels == 2 ? 2 : 1;
}

CaptureFormat captureFormatOf(const WaveFormatRecord& format) {
    return {static_cast<int32_t>(format.samplesPerSecond), format.channels, format.bitsPerSample};
}

std::unique_ptr<CaptureStream> openStream(const CaptureDeviceInfo& info) {
    if (gRecordingHooks.openCaptureStream != nullptr) {
        return gRecordingHooks.openCaptureStream(info);
    }
    return createCaptureStream(info);
}

CaptureDeviceInfo selectedDevice() {
    if (gSelectedCaptureDevice >= 0 && gSelectedCaptureDevice < static_cast<int32_t>(gCaptureDevices.size())) {
        return gCaptureDevices[static_cast<size_t>(gSelectedCaptureDevice)].info;
    }
    return {};
}

// Level of 16-bit or 8-bit samples: RMS over sqrt(1/2), then the meter's curve.
float measureLevel(const uint8_t* data, uint32_t bytes, int32_t bits) {
    double sum = 0.0;
    uint32_t count = 0;
    if (bits == 8) {
        for (uint32_t i = 0; i < bytes; ++i, ++count) {
            // 8-bit wave samples are unsigned and rest at 128, so the midpoint is taken off before
            // squaring.
            const double v = static_cast<int32_t>(data[i]) - 128;
            sum += v * v;
        }
    } else {
        // The bound i + 1 < bytes leaves out an odd last byte, which is no whole sample.
        for (uint32_t i = 0; i + 1 < bytes; i += 2, ++count) {
            const double v = static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
            sum += v * v;
        }
    }
    if (count == 0) {
        return 0.0f;
    }
    // A full-scale 16-bit sine has an RMS of 0.7071 * 32767, so u / 32767 is 1 and the level 1.0.
    // A tenth of that amplitude gives 0.1^0.602, about 0.25. A square wave can go above 1.
    const double u = std::sqrt(sum / count) / 0.7071067812;
    return u <= 0.0 ? 0.0f : static_cast<float>(std::pow(u / 32767.0, 0.6020599913));
}

// Appends bytes to the work file and completes its header. Under gWaveFileMutex.
bool appendToWorkFile(const uint8_t* data, uint32_t bytes) {
    ScopedProgramMutex lock(gWaveFileMutex);
    if (!gWorkLayout.known) {
        WaveFileRecord file{};
        // The file is opened as a wave only to learn where its header fields lie; the writing
        // below goes through a plain descriptor.
        if (wioFileOpen(&file, gWorkPath, 0) != kWaveOpenOk) {
            showMessageBox(0, kWorkFileOpenFailure);
            return false;
        }
        gWorkLayout = {true, file.dataOffset, file.dataSizeFieldOffset, file.factOffset};
        (void)wioFileClose(&file);
    }
    const int64_t dataOffset = gWorkLayout.dataOffset;
    const int64_t sizeField = gWorkLayout.sizeField;
    const int64_t factOffset = gWorkLayout.factOffset;
    // Without O_CREAT or O_TRUNC the file must already exist, and its header and earlier data stay
    // as they are.
    const int fd = ::open(utf16ToUtf8(gWorkPath).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        showMessageBox(0, kWorkFileOpenFailure);
        return false;
    }
    // Written in place, without stdio's buffer: one write per piece.
    auto put = [fd](const uint8_t* from, size_t count, int64_t at) {
        // pwrite may take less than it was given, so the loop goes on from where it stopped. An
        // interrupted call is repeated; a zero result or another error fails the append.
        while (count > 0) {
            const ssize_t done = ::pwrite(fd, from, count, at);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return false;
            }
            from += done;
            count -= static_cast<size_t>(done);
            at += done;
        }
        return true;
    };
    const int64_t recorded = gRecordedBytes.load();
    // The sum is narrowed to the 32-bit size field; serviceCaptureOnce has already cut bytes to
    // the room left under kMaxWaveDataBytes.
    const auto newSize = static_cast<uint32_t>(recorded + bytes);
    auto putField = [&](int64_t at, uint32_t value) {
        // RIFF fields are little-endian, so the bytes are laid out by hand whatever the host's
        // order: 0x0001F400 becomes 00 F4 01 00.
        const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return put(b, 4, at);
    };
    // The samples go in before the sizes. If this write fails, the && chain skips the size fields
    // and the header still describes the earlier data.
    bool ok = put(data, bytes, dataOffset + recorded);
    ok = ok && putField(sizeField, newSize);
    if (factOffset >= 0) {
        // 8ull widens the product to 64 bits, since newSize * 8 would overflow 32 bits from 512
        // MiB on. The lower bound of 8 keeps a zero bit depth from dividing by zero.
        ok = ok && putField(factOffset, static_cast<uint32_t>(newSize * 8ull / std::max<uint16_t>(gCaptureFormat.bitsPerSample, 8)));
    }
    // The RIFF size at offset 4 counts what follows its own first 8 bytes: with data at offset 44
    // and 8192 bytes of it, 8228.
    ok = ok && putField(4, static_cast<uint32_t>(newSize + dataOffset - 8));
    // close stands first in the expression so that the descriptor is released after a failed write
    // too. A failing close counts as a failed append.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        showMessageBox(0, kWorkFileOpenFailure);
        return false;
    }
    // Advanced only after data and header are written, because the analysis reads this count
    // through capturedByteCount and must not be told of bytes that are not there yet.
    gRecordedBytes.store(recorded + bytes);
    // Matches the channel count writtenChannels gave the file, so 88200 bytes of 16-bit mono at
    // 44100 Hz make 1.0 s.
    const double channels = gStereoAnalysis ? gCaptureFormat.channels : 1;
    gRecordedSeconds.store(static_cast<float>(
        static_cast<double>(gRecordedBytes.load()) * 8.0 / std::max<uint16_t>(gCaptureFormat.bitsPerSample, 8) /
        channels / std::max<uint32_t>(gCaptureFormat.samplesPerSecond, 1)));
    return true;
}

// The take ends in order, keeping what was appended: the device stops, the
// analysis reads the final length and finishes.
void endTakeKeepingIt() {
    // Set first, so that a service pass from here on appends nothing more. The stream is stopped
    // but stays open; completeTake closes it after the analysis is through.
    gFinishing = true;
    gPendingInputIndex.store(1);
    if (gStream) {
        gStream->stop();
    }
    setLevel(0.0f);
    // The flags are in place before the signal, so that the thread it wakes finds them.
    gRecordingStopRequest.store(0);
    signalWaveDataThread();
}

void closeStream() {
    if (gStream) {
        // Taken over before the stream is destroyed, as reportTakeEnd needs them later. Without a
        // stream the figures stay, so a second call does not wipe them.
        gLastTakeOverruns = gStream->overruns();
        gLastTakeDroppedSeconds = gStream->droppedSeconds();
        gStream->close();
        gStream.reset();
    }
    gScratch.reset();
    gMonoScratch.reset();
    gScratchBytes = 0;
}

// After the take: what ended it early, and overruns, each said once.
void reportTakeEnd() {
    // One message at most is shown for the early end, and the resource id wins over the text.
    if (gEndMessageId != 0) {
        showMessageBoxRes(0, gEndMessageId);
    } else if (gEndMessage != nullptr) {
        showMessageBox(0, gEndMessage);
    }
    gEndMessage = nullptr;
    gEndMessageId = 0;
    if (gLastTakeOverruns > 0) {
        showMessageBox(0, formatWideString(u"The recording fell behind the input %d times; %.1f s of audio were "
                                           u"lost there.",
                                           static_cast<int32_t>(gLastTakeOverruns), gLastTakeDroppedSeconds)
                              .c_str());
    }
}

// The wave-data thread has finished the take (or never ran): release the
// device and tell what happened. Main thread.
void completeTake() {
    std::fprintf(stderr, "zelt: recording finished, %.3f s of audio\n", gRecordedSeconds.load());
    // Must come before reportTakeEnd, which reads the overrun figures this stores. It also empties
    // gStream, so a capture event served while a message box is up finds nothing to do.
    closeStream();
    gFinishing = false;
    gPendingInputIndex.store(-1);
    gRecordingSlot = -1;
    reportTakeEnd();
    // Called last, when the recorder's state is idle again.
    if (gRecordingHooks.takeFinished != nullptr) {
        gRecordingHooks.takeFinished();
    }
}

// Declared ahead because serviceCaptureEvent calls it from between the two anonymous namespaces.
int32_t serviceCaptureOnce();

// Analysis hooks of the recorder.
int64_t capturedByteCount() { return gRecordedBytes.load(); }

// On the wave-data thread when it has read the whole take (or was stopped).
void stopRecordingNow() {
    // The stream belongs to the main thread, so it is not closed here. Clearing the flag and then
    // raising the capture event makes the next service pass call completeTake.
    gRecording.store(false);
    notifyCapture(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------

bool checkCanStartRecording(const char16_t* source, int32_t /*unused*/) {
    // gRecording alone is not enough: between the analysis's end and completeTake it is already
    // false while the stream is still open.
    if (gRecording.load() || gStream || gPendingInputIndex.load() >= 0) {
        showMessageBoxRes(0, 10334);
        return false;
    }
    if (gAnalysisRunning.load()) {
        showMessageBoxRes(0, 10335);
        return false;
    }
    uint64_t bytes = 0;
    // Applies only when the free space could be read. Exactly kRecordingStartDiskBytes is still
    // refused.
    if (freeBytes(&bytes) && bytes <= kRecordingStartDiskBytes) {
        showMessageBoxRes(0, 10333);
        return false;
    }
    if (gRecordingHooks.confirmSeparationOptions != nullptr && !gRecordingHooks.confirmSeparationOptions()) {
        return false;
    }
    // The document is created only after the checks above, so that a refused start leaves no new
    // document behind.
    if (source == nullptr || source[0] == 0) {
        return createZel(nullptr, true, false, false) >= 0;
    }
    char16_t title[kMaxPath];
    copyFileTitle(title, source);
    char16_t file[kMaxPath];
    // An empty title gives "Recording.zel".
    formatWide(file, kMaxPath, u"%s.zel", title[0] != 0 ? title : u"Recording");
    char16_t zelPath[kMaxPath];
    if (!zelsFolderPath(zelPath, file)) {
        return false;
    }
    return createZel(zelPath, true, false, false) >= 0;
}

void enumerateCaptureDevices() {
    gCaptureDevices.clear();
    for (const CaptureDeviceInfo& info : listCaptureDevices()) {
        if (static_cast<int32_t>(gCaptureDevices.size()) >= kMaxCaptureDevices) {
            break;
        }
        CaptureDeviceEntry entry{};
        entry.info = info;
        const std::u16string wide = utf8ToUtf16(info.description);
        wideCopy(entry.description, kCaptureDescriptionChars, wide.c_str());
        gCaptureDevices.push_back(entry);
    }
    // The selection is kept as an index, not tied to a device: with three devices listed, 2 stays
    // and 3 becomes -1.
    if (gSelectedCaptureDevice >= static_cast<int32_t>(gCaptureDevices.size())) {
        gSelectedCaptureDevice = -1;
    }
    if (gRecordingHooks.addAudioInputDevices != nullptr) {
        gRecordingHooks.addAudioInputDevices();
    }
}

// The foreground prefers 5, then 9, then 8, then 1; background input mode takes 9 or else 5. The
// last choice of each chain is not yet known to be supported, so it is checked on return and gives
// -1 if it is not. With only entry 9 set, both modes return 9.
int32_t chooseCaptureFormatIndex(const uint8_t* supported, bool background) {
    int32_t chosen = 0;
    if (background) {
        chosen = supported[9] ? 9 : 5;
    } else {
        chosen = supported[5] ? 5 : supported[9] ? 9 : supported[8] ? 8 : 1;
    }
    return supported[chosen] ? chosen : -1;
}

bool prepareCaptureFormat(CaptureStream* probe, const CaptureDeviceInfo& device) {
    (void)device;
    const int32_t track = resolveTrack(-1);
    // A track that already has frames keeps its rate and bit depth, so that the new take fits what
    // is there, and the device is not probed.
    if (track >= 0 && gTracks[track].frameCount > 0 && gTracks[track].waveFormat.samplesPerSecond > 0) {
        const WaveFormatRecord& own = gTracks[track].waveFormat;
        gCaptureFormat = pcmFormat(static_cast<int32_t>(own.samplesPerSecond), gStereoAnalysis ? 2 : 1,
                                   own.bitsPerSample == 8 ? 8 : 16);
    } else {
        std::memset(gSupportedCaptureFormats, 0, sizeof gSupportedCaptureFormats);
        if (probe != nullptr) {
            for (const int32_t index : kProbeIndices) {
                WaveFormatRecord format{};
                waveFormatFromIndex(index, &format);
                CaptureFormat granted;
                std::string problem;
                if (probe->open(captureFormatOf(format), &granted, 4096, &problem)) {
                    // Closed at once, because startRecording opens the same stream again with its
                    // final format and ring size.
                    probe->close();
                    gSupportedCaptureFormats[index] = 1;
                    // The formats are listed in order of preference, so the first one that opens
                    // settles it.
                    break;
                }
            }
        }
        const bool background = backgroundMode();
        const int32_t chosen = chooseCaptureFormatIndex(gSupportedCaptureFormats, background);
        if (chosen < 0) {
            showMessageBoxRes(0, background ? 10687 : 10345);
            return false;
        }
        waveFormatFromIndex(chosen, &gCaptureFormat);
    }
    if (track >= 0) {
        lockTrackData();
        gTracks[track].waveFormat = gCaptureFormat;
        unlockTrackData();
    }
    return true;
}

// Returns 0 when the take is running and 1 when it was refused or failed. A failing step undoes
// what the earlier ones set up: the recording flag, the slot, the scratch buffers and the stream.
int32_t startRecording(uint16_t mode, bool fromPlayback) {
    if (gWaveDataThread.load() != nullptr || gStream || isAnalysisRunActive()) {
        return 1;
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return 1;
    }
    const CaptureDeviceInfo device = selectedDevice();
    std::unique_ptr<CaptureStream> stream = openStream(device);
    if (!stream) {
        return 1;
    }
    if (!prepareCaptureFormat(stream.get(), device)) {
        return 1;
    }
    gAnalysisMode = mode;
    gRecordedSeconds.store(0.0f);
    {
        // The display thread lays out the scroll bars from the time base under the lock.
        TrackDataLock lock;
        setupTrackTimeBase(track, false, mode);
    }
    // The device records stereo and a mono format is mixed down here, unless
    // the device itself is mono: then it records its one channel.
    gStreamFormat = pcmFormat(static_cast<int32_t>(gCaptureFormat.samplesPerSecond), 2, gCaptureFormat.bitsPerSample);
    const uint32_t readBlock = std::max<uint32_t>(bytesPerReadBlock(), 1) * 2;
    const auto twoSeconds = static_cast<uint32_t>(kCaptureRingSeconds * gStreamFormat.averageBytesPerSecond);
    // The ring holds 32 read blocks or kCaptureRingSeconds of sound, whichever is more, cut to
    // whole frames: with 4-byte frames 352402 becomes 352400.
    uint32_t ringBytes = std::max(32 * readBlock, twoSeconds);
    ringBytes -= ringBytes % gStreamFormat.blockAlign;
    stream->setNotify(notifyCapture, nullptr);
    CaptureFormat granted;
    std::string problem;
    // A successful open is not enough, as nothing here converts rate or bit depth: both must be
    // granted exactly. Only the channel count may come back as 1.
    if (!stream->open(captureFormatOf(gStreamFormat), &granted, ringBytes, &problem) ||
        granted.rate != static_cast<int32_t>(gStreamFormat.samplesPerSecond) ||
        (granted.channels != 2 && granted.channels != 1) || granted.bits != gStreamFormat.bitsPerSample) {
        std::fprintf(stderr, "zelt: the capture device did not open: %s\n",
                     problem.empty() ? "it granted another format" : problem.c_str());
        showMessageBox(0, kCaptureBufferError);
        return 1;
    }
    // A mono device makes the stream format mono. A stereo take format has to follow, in the track
    // as well, so that writtenChannels and the computed length agree with the data.
    if (granted.channels == 1) {
        gStreamFormat = pcmFormat(granted.rate, 1, granted.bits);
        if (gCaptureFormat.channels != 1) {
            gCaptureFormat = pcmFormat(granted.rate, 1, granted.bits);
            lockTrackData();
            gTracks[track].waveFormat = gCaptureFormat;
            unlockTrackData();
        }
    }
    // With nothrow a failed allocation gives null, which is handled below as an ordinary failed
    // start.
    gScratch.reset(new (std::nothrow) uint8_t[ringBytes]);
    gMonoScratch.reset(new (std::nothrow) uint8_t[ringBytes / 2 + 2]);
    if (!gScratch || !gMonoScratch) {
        stream->close();
        gScratch.reset();
        gMonoScratch.reset();
        return 1;
    }
    gScratchBytes = ringBytes;
    // Back to "no end asked". A leftover value of 0 or more would make the service take partial
    // analysis frames and make finishCapture abort.
    gPendingInputIndex.store(-1);
    gRecordingStopRequest.store(-1);
    gFinishing = false;
    gEndMessage = nullptr;
    gEndMessageId = 0;
    gLastTakeOverruns = 0;
    gLastTakeDroppedSeconds = 0.0;
    // From here, with gRecordingSlot set, releaseCaptureBuffers leaves this slot's work files
    // alone; so both are set before the files are created.
    gRecording.store(true);
    gRecordingSlot = track;
    // Comes after the device's grant, because writtenChannels depends on the channels the stream
    // really has.
    if (createWorkWaveFiles(track, false, writtenChannels(), nullptr) != 0 || !workWavePath(gWorkPath, track, 0)) {
        gRecording.store(false);
        stream->close();
        gScratch.reset();
        gMonoScratch.reset();
        gRecordingSlot = -1;
        return 1;
    }
    // The new file's header has not been read yet; clearing this makes the first append look it
    // up.
    gWorkLayout = {};
    gRecordedBytes.store(0);
    gRecordedSeconds.store(0.0f);
    // The document time of the first captured sample: the output's position,
    // the start of a playback still getting under way, else the cursor (the
    // unknown position 2^31 would put the take's notes 68 years on).
    double start = 0.0;
    if (fromPlayback && gOutputPlaying.load() && gOutputPlayTime.load() < 2147483648.0f) {
        start = gOutputPlayTime.load();
    } else if (fromPlayback && isPlaybackActive(true, nullptr, nullptr)) {
        start = gPlayStartBase.load();
    } else if (gCurrentSelection != nullptr && gCurrentSelection->startTime >= 0.0f) {
        start = gCurrentSelection->startTime;
    }
    gCaptureStartSeconds = start;
    // Until here an early return destroyed the local stream. Now gStream owns it, and later
    // failures release it through closeStream.
    gStream = std::move(stream);
    if (!gStream->start()) {
        showMessageBox(0, kCaptureBufferError);
        gRecording.store(false);
        closeStream();
        gRecordingSlot = -1;
        return 1;
    }
    // The device delivers its sound late by the latency it reports (an
    // assumed one when it does not say): the take, audio and notes, lies
    // that much before the position the capture started at.
    const double latency = gStream->reportedLatencySeconds();
    if (!startStreamAnalysis(track, &gCaptureFormat, gWorkPath, start, latency)) {
        gRecording.store(false);
        closeStream();
        gRecordingSlot = -1;
        return 1;
    }
    // A negative latency means the device reports none. This value is only for the log, as the
    // analysis got the raw one: a start of 10.0 s with 0.02 s latency is logged as 9.98 s.
    const double delivered = latency >= 0.0 ? latency : kAssumedInputLatencySeconds;
    std::fprintf(stderr, "zelt: recording from %.6f s of the document, input latency %.6f s%s\n", start - delivered,
                 delivered, latency >= 0.0 ? "" : " (assumed)");
    return 0;
}

// Chooses per block whether to average the channels or copy one. A channel is left out when its
// peak is below both 32 and -10 dB of the other, so that a dead input does not halve the live one.
// Peaks of 10 and 10000 give a threshold of 32, and the right channel is copied alone; peaks of 20
// and 50 give 15, and both are averaged. The !left term makes sure one channel remains.
void mixCaptureToMono(const uint8_t* stereo, uint32_t bytes, int32_t bits, uint8_t* out) {
    if (bits == 8) {
        int32_t peakL = 0;
        int32_t peakR = 0;
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            // Scaled to the 16-bit range so that the floor of 32 fits. One 8-bit step is already
            // 256, so any channel that leaves 128 counts.
            peakL = std::max(peakL, std::abs((static_cast<int32_t>(stereo[i]) - 128) * 256));
            peakR = std::max(peakR, std::abs((static_cast<int32_t>(stereo[i + 1]) - 128) * 256));
        }
        const bool left = peakL >= std::min(static_cast<int32_t>(peakR * kMonoMixRatio), kMonoMixFloor);
        const bool right = !left || peakR >= std::min(static_cast<int32_t>(peakL * kMonoMixRatio), kMonoMixFloor);
        for (uint32_t i = 0, o = 0; i + 1 < bytes; i += 2, ++o) {
            out[o] = left && right ? static_cast<uint8_t>((stereo[i] + stereo[i + 1]) / 2)
                                   : (left ? stereo[i] : stereo[i + 1]);
        }
        return;
    }
    // Widened to 32 bits, so that the absolute value of -32768 and the sum of two samples fit.
    auto sample = [&](uint32_t at) {
        return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(stereo[at] | (stereo[at + 1] << 8))));
    };
    int32_t peakL = 0;
    int32_t peakR = 0;
    for (uint32_t i = 0; i + 3 < bytes; i += 4) {
        peakL = std::max(peakL, std::abs(sample(i)));
        peakR = std::max(peakR, std::abs(sample(i + 2)));
    }
    const bool left = peakL >= std::min(static_cast<int32_t>(peakR * kMonoMixRatio), kMonoMixFloor);
    const bool right = !left || peakR >= std::min(static_cast<int32_t>(peakL * kMonoMixRatio), kMonoMixFloor);
    for (uint32_t i = 0, o = 0; i + 3 < bytes; i += 4, o += 2) {
        const int32_t l = sample(i);
        const int32_t r = sample(i + 2);
        const int32_t v = left && right ? (l + r) / 2 : (left ? l : r);
        out[o] = static_cast<uint8_t>(v & 0xFF);
        out[o + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
}

// Returns 0 after an ordinary pass and 1 when there was nothing to serve or the take has ended;
// finishCapture stops its flush on a 1.
int32_t serviceCaptureEvent() {
    // A message box of the service runs a modal loop that serves the capture
    // event again: that call does nothing.
    static bool serving = false;
    if (!gStream || serving) {
        return 1;
    }
    serving = true;
    const int32_t result = serviceCaptureOnce();
    serving = false;
    return result;
}

namespace {

int32_t serviceCaptureOnce() {
    if (!gRecording.load()) {
        // The analysis has read the whole take (its notes may still be
        // post-processed): the device goes.
        completeTake();
        return 1;
    }
    // The orderly end has run but the analysis is still reading: nothing is taken from the ring
    // until gRecording is cleared.
    if (gFinishing) {
        return 1;
    }
    const bool lost = gStream->lost();
    const uint32_t frameBytes = gStreamFormat.blockAlign;
    const int32_t track = gRecordingSlot;
    const uint32_t spf = track >= 0 ? std::max<uint32_t>(samplesPerFrameForRate(gCaptureFormat.samplesPerSecond), 1) : 1;
    uint32_t frames = gStream->ring().available() / frameBytes;
    frames = std::min(frames, gScratchBytes / frameBytes);
    // Whole analysis frames while the take goes on; all of it at its end.
    const bool final = lost || gPendingInputIndex.load() >= 0;
    if (!final) {
        // With 256 samples per analysis frame and 1000 ready, 768 are taken and 232 wait in the
        // ring for the next pass.
        frames -= frames % spf;
    }
    if (frames == 0) {
        if (lost) {
            gEndMessage = kDeviceLostMessage;
            endTakeKeepingIt();
        }
        return 0;
    }
    const uint32_t take = gStream->ring().read(gScratch.get(), frames * frameBytes);
    // While the take is ending the meter has already been set to zero, and the last flush must not
    // raise it again.
    if (gPendingInputIndex.load() < 0) {
        setLevel(measureLevel(gScratch.get(), take, gStreamFormat.bitsPerSample));
    }
    uint64_t free = 0;
    // Checked before the append, against the larger of this read and the guard. When space runs
    // short the take ends with what earlier passes wrote.
    if (freeBytes(&free) && free < std::max<uint64_t>(take, kRecordingDiskGuardBytes)) {
        gEndMessageId = 25011;
        endTakeKeepingIt();
        return 1;
    }
    const uint8_t* data = gScratch.get();
    uint32_t bytes = take;
    // A mono stream, or a stereo one whose file has two channels, is appended unchanged.
    if (gStreamFormat.channels == 2 && writtenChannels() == 1) {
        mixCaptureToMono(gScratch.get(), take, gStreamFormat.bitsPerSample, gMonoScratch.get());
        data = gMonoScratch.get();
        bytes = take / 2;
    }
    bool full = false;
    const int64_t room = static_cast<int64_t>(kMaxWaveDataBytes) - gRecordedBytes.load();
    // Exactly filling the room ends the take as well. With 1000 bytes of room, 4096 offered and a
    // blockAlign of 2, 1000 are written and the rest is dropped.
    if (static_cast<int64_t>(bytes) >= room) {
        bytes = static_cast<uint32_t>(std::max<int64_t>(room, 0));
        bytes -= bytes % std::max<uint16_t>(gCaptureFormat.blockAlign, 1);
        full = true;
    }
    // At the limit bytes can be 0, and then the append is skipped. A failed append has already
    // shown its message, so the take is simply aborted.
    if (bytes > 0 && !appendToWorkFile(data, bytes)) {
        abortCapture();
        return 1;
    }
    // Signalled after the append, when gRecordedBytes already covers the new data.
    signalWaveDataThread();
    if (full) {
        gEndMessage = kRiffLimitMessage;
        endTakeKeepingIt();
    } else if (lost) {
        // What the ring held is in; a device gone with more to come is told once.
        if (gStream->ring().available() < frameBytes) {
            gEndMessage = kDeviceLostMessage;
            endTakeKeepingIt();
        } else {
            // Asks for another pass itself rather than rely on a lost device to signal again.
            notifyCapture(nullptr);
        }
    }
    return 0;
}

}  // namespace

// Marks the end as pending, so that the service passes run here also take a partial last analysis
// frame, then drains the ring and ends the take. The stream is still open on return; completeTake
// closes it later. A second call while the end is pending aborts instead.
int32_t finishCapture() {
    if (!gStream) {
        return 1;
    }
    setLevel(0.0f);
    if (gPendingInputIndex.load() >= 0) {
        return abortCapture();
    }
    gPendingInputIndex.store(1);
    // The last flush takes everything the device delivered.
    while (!gFinishing && gRecording.load() && gStream->ring().available() >= gStreamFormat.blockAlign) {
        // The loop has to stop on a 1: after an abort gStream is empty, and the loop condition
        // would read through it.
        if (serviceCaptureEvent() != 0) {
            break;
        }
    }
    if (!gFinishing) {
        endTakeKeepingIt();
    }
    return 0;
}

// Ends the take without flushing the ring or reporting; the work file is not deleted here. It also
// drops the device selection, so the next start uses the default device info unless one is chosen
// again.
int32_t abortCapture() {
    if (gStream) {
        gStream->stop();
    }
    gRecordingStopRequest.store(0);
    gRecording.store(false);
    signalWaveDataThread();
    // Nothing is done under these two mutexes: taking each one waits until its holder has let go,
    // before the stream and buffers are released. The flags and the signal come first, so that the
    // thread can end.
    gWaveDataThreadMutex->lock();
    gWaveDataThreadMutex->unlock();
    gWaveFileMutex->lock();
    gWaveFileMutex->unlock();
    gPendingInputIndex.store(-1);
    closeStream();
    gFinishing = false;
    gRecordingSlot = -1;
    if (backgroundMode()) {
        // The background input mode keeps no documents.
    }
    gSelectedCaptureDevice = -1;
    return 0;
}

// With atOnce it asks the wave-data thread to stop and waits for it; otherwise it starts the
// orderly end and returns while the analysis may still be reading. It returns true in every case,
// also when nothing is recorded.
bool stopRecording(bool atOnce) {
    if (atOnce) {
        gRecordingStopRequest.store(0);
        signalWaveDataThread();
        // The wave-data thread answers within one poll of its gate; wait for
        // it (bounded) instead of assuming it did.
        (void)waitForAnalysisRunEnd(kStopWaitMilliseconds);
        // If the wait ran out, gRecording is still set and the stream stays; a later service pass
        // completes the take.
        if (gStream && !gRecording.load()) {
            completeTake();
        }
        return true;
    }
    // The first stop finishes the take, and one that comes while the end is pending but not yet
    // carried out aborts it. A take already finishing is left to run out.
    if (gStream) {
        if (gPendingInputIndex.load() < 0) {
            (void)finishCapture();
        } else if (!gFinishing) {
            (void)abortCapture();
        }
    }
    if (gRecordingHooks.refreshMainWindow != nullptr) {
        gRecordingHooks.refreshMainWindow();
    }
    return true;
}

// Stays true after gRecording is cleared, until the stream has been released.
bool isCaptureOpen() { return static_cast<bool>(gStream); }

// The buffer must hold kMaxPath characters. The name comes from the track's sideFileSlot, not from
// its slot number. The capture appends to variant 0.
bool workWavePath(char16_t* out, int32_t slot, uint8_t variant) {
    const int32_t t = resolveTrack(slot);
    if (t < 0) {
        return false;
    }
    const std::u16string name = sideFileName(gTracks[t].sideFileSlot, u"fw", variant);
    return sharedDataPath(out, name.c_str());
}

// Closes a stream left over from a finished take but leaves a running one alone. Unless
// keepWorkFiles is set, it then deletes the work files of the current track or of all tracks.
void releaseCaptureBuffers(bool allSlots, bool keepWorkFiles, bool keepViewState) {
    (void)keepViewState;
    if (gStream && !gRecording.load()) {
        closeStream();
    }
    if (keepWorkFiles) {
        return;
    }
    ScopedProgramMutex lock(gWaveFileMutex);
    const int32_t first = allSlots ? 0 : resolveTrack(-1);
    const int32_t last = allSlots ? gTrackCount - 1 : first;
    // When no track resolves, first is -1 and the first >= 0 test keeps the loop from running,
    // although the start index is raised to 0.
    for (int32_t t = std::max(first, 0); first >= 0 && t <= last; ++t) {
        if (gRecording.load() && t == gRecordingSlot) {
            continue;
        }
        for (uint8_t variant = 0; variant < 3; ++variant) {
            char16_t path[kMaxPath];
            if (workWavePath(path, t, variant) && fileExists(path)) {
                (void)deleteFile(path);
            }
        }
    }
}

// Also true when the file cannot be opened or has fewer than 4 bytes. False says only that it
// begins with "RIFF"; the rest of the header is not looked at.
bool lacksRiffSignature(const char16_t* path) {
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "rb");
    if (file == nullptr) {
        return true;
    }
    char head[4] = {};
    const size_t got = std::fread(head, 1, 4, file);
    std::fclose(file);
    return got != 4 || std::memcmp(head, "RIFF", 4) != 0;
}

// Not for use during a take: gRecordedBytes is the append offset, so the next append would
// overwrite the data from its start.
void resetRecordedLength() {
    gRecordedBytes.store(0);
    gRecordedSeconds.store(0.0f);
}

void prepareAnalysisStart(bool undoPoint) {
    if (undoPoint) {
        (void)saveUndoPoint(nullptr, false, -1, false, false);
    }
}

// Has to run before a recording: stopRecordingNow is how the analysis clears gRecording at the end
// of a take, which is what leads to completeTake.
void installRecordingHooks() {
    gAnalysisHooks.capturedByteCount = capturedByteCount;
    gAnalysisHooks.stopRecordingNow = stopRecordingNow;
    gAnalysisHooks.recordingInputTrack = [] { return gInputRecordingTrack.load(); };
}

// Stops the take and waits, for a bounded time, for the analysis before clearing the state they
// share. The overrun figures are zeroed after closeStream, which writes them, and the hooks go
// last because abortCapture still uses them.
void resetRecordingState() {
    if (gStream) {
        (void)abortCapture();
    }
    (void)waitForAnalysisRunEnd(kStopWaitMilliseconds);
    closeStream();
    gRecording.store(false);
    gPendingInputIndex.store(-1);
    gRecordingStopRequest.store(-1);
    gCaptureDevices.clear();
    gSelectedCaptureDevice = -1;
    gCaptureFormat = {};
    gStreamFormat = {};
    gRecordedBytes.store(0);
    gRecordedSeconds.store(0.0f);
    std::memset(gSupportedCaptureFormats, 0, sizeof gSupportedCaptureFormats);
    gStereoAnalysis = false;
    gInputLevel.store(0.0f);
    gCaptureStartSeconds = 0.0;
    gLastTakeOverruns = 0;
    gLastTakeDroppedSeconds = 0.0;
    gFinishing = false;
    gEndMessage = nullptr;
    gEndMessageId = 0;
    gRecordingSlot = -1;
    gRecordingHooks = RecordingHooks{};
}
