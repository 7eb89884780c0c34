// The render file "TEMP.fw" and the work wave files, and the conversion of
// rendered float samples (16-bit units, full scale 32,767.0) into the file's
// sample width. The render file is an ordinary RIFF WAVE file:
//  offset  size  field
//     0      4   "RIFF"
//     4      4   RIFF size = data offset + data size - 8
//     8      4   "WAVE", then "fmt " (gPlaybackFormat), "fact" (frame count)
//     D-8    4   "data", D-4: data size; D: interleaved frames, channel 0 first
// Sizes are worked out in 64 bits and refused beyond what a RIFF field holds.
// Every write, seek, flush and sync is checked; a failed update removes the
// render file so that no partial render can be taken for a finished one.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "audio/audio_internal.h"
#include "audio/audio_recording.h"
#include "document/document.h"

namespace {

constexpr int32_t kRiffSizeOffset = 4;
// The RIFF size field leaves out its own eight bytes of id and size. With samples starting at byte
// 58 and 400 bytes of data, the field holds 58 + 400 - 8 = 450.
constexpr int32_t kRiffHeaderBytes = 8;

const char16_t* const kUpdateMessage = u"The audio rendering file could not be updated.\n\nPlease try again.";

const char16_t* memoryMessage(int32_t bits) {
    switch (bits) {
    case 8: return u"Memory could not be allocated to store 8-bit PCM wave data - updateWaveFile (1)";
    case 32: return u"Memory could not be allocated to store 32-bit FP wave data - updateWaveFile (1d)";
    default: return u"Memory could not be allocated to store 16-bit PCM wave data - updateWaveFile (1b)";
    }
}

// Shifting byte by byte fixes the order in the file whatever the host's byte order: 0x01020304 is
// stored as 04 03 02 01.
void putU32(uint8_t* out, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Writes a little-endian uint32 at an offset; false on any failure.
bool writeFieldAt(FILE* file, int64_t offset, uint32_t value) {
    uint8_t bytes[4];
    putU32(bytes, value);
    return fseeko(file, offset, SEEK_SET) == 0 && fwrite(bytes, 1, 4, file) == 4;
}

// Tells the user why the render file could not be written.
void reportWriteFailure(const char16_t* path, int error) {
    char16_t text[kMaxPath + 160];
    formatWide(text, std::size(text), u"The audio rendering file \"%s\" could not be written (%S).", path,
               std::strerror(error));
    showMessageBox(0, text);
}

}  // namespace

bool renderFilePath(char16_t* out) { return sharedDataPath(out, u"TEMP.fw"); }

// Returns 0 on success and 1 on failure. A render creates one file in gPlaybackFormat; otherwise
// the track in the slot gets its side files, variants 0 to 2. An explicit path replaces the
// derived name.
int32_t createWorkWaveFiles(int32_t slot, bool render, int32_t channelCount, const char16_t* path) {
    ScopedProgramMutex lock(gWaveFileMutex);
    // The format comes in by value, so gPlaybackFormat and the track's record keep their own
    // channel counts. The dependent fields are worked out again here: 2 channels of 16 bits at
    // 48,000 Hz give a block of 4 bytes and 192,000 bytes per second.
    auto create = [&](const char16_t* target, WaveFormatRecord format) {
        format.channels = static_cast<uint16_t>(std::max(channelCount, 1));
        format.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
        format.averageBytesPerSecond = format.samplesPerSecond * format.blockAlign;
        format.extraSize = 0;
        return createEmptyWaveFile(target, format);
    };
    if (render) {
        char16_t target[kMaxPath];
        if (path != nullptr) {
            wideCopy(target, kMaxPath, path);
        } else if (!renderFilePath(target)) {
            return 1;
        }
        return create(target, gPlaybackFormat) ? 0 : 1;
    }
    const int32_t t = resolveTrack(slot);
    if (t < 0) {
        return 1;
    }
    WaveFormatRecord format = gTracks[t].waveFormat;
    format.formatTag = kWaveFormatPcm;
    // A recording's side files hold what the capture delivers.
    format.bitsPerSample = gRecording.load() && gCaptureFormat.bitsPerSample == 8 ? 8 : 16;
    // A track without a rate yet would give a header with zero bytes per second.
    if (format.samplesPerSecond == 0) {
        format.samplesPerSecond = 48000;
    }
    for (uint8_t variant = 0; variant < 3; ++variant) {
        char16_t target[kMaxPath];
        if (path != nullptr) {
            wideCopy(target, kMaxPath, path);
        } else {
            const std::u16string name = sideFileName(gTracks[t].sideFileSlot, u"fw", variant);
            if (!sharedDataPath(target, name.c_str())) {
                return 1;
            }
        }
        if (!create(target, format)) {
            return 1;
        }
    }
    return 0;
}

// Takes one sample in 16-bit units and fills bits / 8 bytes at out, low byte first for the integer
// widths.
void convertSample(float value, int32_t bits, uint8_t* out) {
    switch (bits) {
    case 8:
        // Eight-bit wave data is unsigned with silence at 128. The extra 0.5 rounds, since the
        // cast truncates: 0 becomes 128, while 32,767 gives about 256.5 and is held at 255.
        out[0] = static_cast<uint8_t>(std::clamp(value / 256.0f + 128.5f, 0.0f, 255.0f));
        break;
    case 24: {
        // The sample is scaled to 32 bits and its top 24 bits are kept. Half scale, 16,383.5,
        // becomes 0x40000000, then 0x400000, and is stored as 00 00 40.
        const double unit = std::clamp(static_cast<double>(value) / kRenderFullScale, -1.0, 1.0);
        const double scaled = std::round(unit * 2147483647.0);
        const auto x = static_cast<int32_t>(std::clamp(scaled, -2147483647.0, 2147483647.0));
        const int32_t upper = x >> 8;
        for (int32_t i = 0; i < 3; ++i) {
            out[i] = static_cast<uint8_t>(upper >> (8 * i));
        }
        break;
    }
    case 32: {
        // Float output is not clamped, so peaks above full scale survive as values beyond 1.0. The
        // copy goes through memcpy because out need not be aligned for a float.
        const float unit = value / kRenderFullScale;
        std::memcpy(out, &unit, sizeof unit);
        break;
    }
    default: {
        const auto v = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        break;
    }
    }
}

// Writes n frames at frame position first and makes them the end of the file. The samples are
// planar: channel c starts at samples[c * n]. The header is read through the wave reader to learn
// the offsets and format, then the file is reopened for patching in place.
bool updateWaveFile(const float* samples, int64_t first, int64_t n, int64_t /*nAgain*/, bool /*render*/,
                    const char16_t* path, int32_t /*document*/) {
    ScopedProgramMutex lock(gWaveFileMutex);
    char16_t target[kMaxPath];
    if (path != nullptr) {
        wideCopy(target, kMaxPath, path);
    } else if (!renderFilePath(target)) {
        return false;
    }
    WaveFileRecord record{};
    if (wioFileOpen(&record, target, 0) != kWaveOpenOk) {
        showMessageBox(0, kUpdateMessage);
        return false;
    }
    const int64_t dataOffset = record.dataOffset;
    const int64_t sizeField = record.dataSizeFieldOffset;
    const int64_t factOffset = record.factOffset;
    const int32_t channels = record.format.channels;
    const int32_t bits = record.format.bitsPerSample;
    wioFileClose(&record);
    const int32_t bytesPerSample = bits / 8;
    const int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
    const int64_t dataSize = (first + n) * blockAlign;
    if (n < 0 || first < 0 || bytesPerSample <= 0 ||
        static_cast<uint64_t>(dataOffset + dataSize) > kMaxWaveDataBytes) {
        deleteFile(target);
        showMessageBox(0, kUpdateMessage);
        return false;
    }
    const size_t byteCount = static_cast<size_t>(n * blockAlign);
    // malloc(0) may return null, which would look like a lack of memory when n is 0.
    auto* buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(byteCount, 1)));
    if (buffer == nullptr) {
        showMessageBox(0, memoryMessage(bits));
        return false;
    }
    for (int64_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            // Planar input becomes interleaved output. With n = 100 and 16-bit stereo, frame 5 of
            // channel 1 is read from samples[105] and lands at byte (5 * 2 + 1) * 2 = 22.
            convertSample(samples[c * n + i], bits, buffer + (i * channels + c) * bytesPerSample);
        }
    }
    const std::string narrow = utf16ToUtf8(target);
    FILE* file = std::fopen(narrow.c_str(), "rb+");
    int error = 0;
    bool ok = file != nullptr;
    if (!ok) {
        error = errno;
    }
    // Keeps the first error and ignores later ones. The argument is evaluated before the call, so
    // the operations below still run after a failure, and the file is closed on that path too. EIO
    // stands in when a failed call set no errno.
    auto step = [&](bool done) {
        if (ok && !done) {
            ok = false;
            error = errno != 0 ? errno : EIO;
        }
    };
    if (ok) {
        errno = 0;
        step(fseeko(file, dataOffset + first * blockAlign, SEEK_SET) == 0);
        step(byteCount == 0 || std::fwrite(buffer, 1, byteCount, file) == byteCount);
        step(std::fflush(file) == 0);
        step(writeFieldAt(file, sizeField, static_cast<uint32_t>(dataSize)));
        if (factOffset >= 0) {
            step(writeFieldAt(file, factOffset, static_cast<uint32_t>(first + n)));
        }
        step(writeFieldAt(file, kRiffSizeOffset, static_cast<uint32_t>(dataOffset + dataSize - kRiffHeaderBytes)));
        step(std::fflush(file) == 0);
        // Cuts off the tail of a longer earlier render. It works on the descriptor, beneath the
        // stdio buffer, so the flush above has to come first.
        step(ftruncate(fileno(file), static_cast<off_t>(dataOffset + dataSize)) == 0);
        step(fsync(fileno(file)) == 0);
        const bool closed = std::fclose(file) == 0;
        step(closed);
    }
    std::free(buffer);
    if (!ok) {
        deleteFile(target);
        reportWriteFailure(target, error);
        return false;
    }
    return true;
}
