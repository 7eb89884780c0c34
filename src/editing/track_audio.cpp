// A document's audio format and wave work file.
#include "editing/track_audio.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/document_hooks.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Resets a slot's audio and cuts time ranges out of the current document's wave work file. For a
// cut, readLayout finds the data chunk, the range is turned into whole sample frames, and the
// bytes before and after it are copied to a temporary file. The two size fields are then patched
// there, and the temporary file replaces the original only when every step has succeeded. Outside
// conditions such as a running import come in through gTrackAudioHooks, where a null hook counts
// as no.
TrackAudioHooks gTrackAudioHooks;

namespace {

uint32_t readLe32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a
    // signed int. The bytes 80 BB 00 00 give 48000.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Where the chunks of a RIFF WAVE file lie.
struct WaveLayout {
    uint32_t dataSizeOffset = 0;   // of the data chunk's size field
    uint32_t dataStart = 0;
    uint32_t dataSize = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
};

bool readLayout(FILE* file, uint32_t size, WaveLayout* layout) {
    uint8_t header[12];
    if (size < 12 || readBytes(file, header, 12) != 0 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return false;
    }
    uint32_t at = 12;
    bool format = false;
    // Each chunk is an 8-byte header and its content, padded to an even length. After a 16-byte
    // format chunk at 12, the next header is at 36, so a data chunk there has its size field at 40
    // and its samples at 44.
    while (at + 8 <= size) {
        uint8_t chunk[8];
        if (seekFile(file, static_cast<int32_t>(at)) != nullptr || readBytes(file, chunk, 8) != 0) {
            return false;
        }
        const uint32_t length = readLe32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            uint8_t fmt[16];
            if (readBytes(file, fmt, 16) != 0) {
                return false;
            }
            layout->rate = readLe32(fmt + 4);
            layout->blockAlign = static_cast<uint16_t>(fmt[12] | fmt[13] << 8);
            format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            layout->dataSizeOffset = at + 4;
            layout->dataStart = at + 8;
            // A stated length beyond the end of the file is cut to the bytes present; the loop
            // condition keeps the subtraction from going below zero.
            layout->dataSize = std::min<uint32_t>(length, size - layout->dataStart);
            // The walk ends at the data chunk, so a format chunk has to come before it.
            return format && layout->rate > 0 && layout->blockAlign > 0;
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

// Copies count bytes from source's position to target.
bool copyBytes(FILE* target, FILE* source, uint64_t count) {
    std::vector<uint8_t> buffer(1 << 16);
    while (count > 0) {
        const auto part = static_cast<uint32_t>(std::min<uint64_t>(count, buffer.size()));
        // The two helpers report success differently: readBytes with 0, writeBytes with nullptr. A
        // source that ends early fails the whole copy.
        if (readBytes(source, buffer.data(), part) != 0 || writeBytes(target, buffer.data(), part) != nullptr) {
            return false;
        }
        count -= part;
    }
    return true;
}

}  // namespace

bool resetTrackAudio(int32_t slot, bool freeBuffers, bool keepFiles) {
    if (slot < 0 || slot >= kMaxTracks) {
        return false;
    }
    const bool importing = gTrackAudioHooks.importRunning != nullptr && gTrackAudioHooks.importRunning();
    // Only the current document can be in use by these tasks, so other slots are reset at any
    // time. The test comes before the first write, so a refusal leaves the slot as it was.
    if (slot == gCurrentTrack && (gAnalysisRunning || gRecording || importing)) {
        return false;
    }
    TrackRecord& track = gTracks[slot];
    track.frameCount = 0;
    track.sliceFirstFrame = 0;
    track.sliceEndFrame = 0;
    if (!keepFiles) {
        deleteSideFiles(static_cast<uint32_t>(slot));
    }
    if (freeBuffers) {
        if (gTrackAudioHooks.freeAudioBuffers != nullptr) {
            gTrackAudioHooks.freeAudioBuffers();
        }
        const bool stereo = gTrackAudioHooks.stereoAudio != nullptr && gTrackAudioHooks.stereoAudio();
        const uint16_t channels = stereo ? 2 : 1;
        constexpr uint32_t kRate = 48000;
        // Two bytes per sample: stereo gives 4 bytes per frame and 192000 per second, mono 2 and
        // 96000.
        const auto blockAlign = static_cast<uint16_t>(channels * 2);
        track.waveFormat = WaveFormatRecord{1, channels, kRate, kRate * blockAlign, blockAlign, 16, 0};
        setupTrackTimeBase(slot, true, -1);
    }
    return true;
}

bool removeAudioRange(float start, float length) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || !std::isfinite(start) || !std::isfinite(length) || start < 0.0f || length <= 0.0f) {
        return false;
    }
    const TrackRecord& track = gTracks[t];
    if (track.sideFileSlot != t || (track.trackFlags & kTrackFlagKeepWaveFile) != 0) {
        return false;
    }
    char16_t path[kMaxPath];
    const std::u16string name = sideFileName(static_cast<uint32_t>(t), u"fw", 0);
    if (!sharedDataPath(path, name.c_str())) {
        return false;
    }
    const std::u16string temporary = std::u16string(path) + u".tmp";
    FILE* source = openFile(path, kOpenRead, false, 0);
    if (source == nullptr) {
        return false;
    }
    const uint32_t size = fileSize(source);
    WaveLayout layout;
    bool ok = size != 0xFFFFFFFFu && readLayout(source, size, &layout);
    uint64_t cutFrom = 0;
    uint64_t cutBytes = 0;
    if (ok) {
        const uint64_t frames = layout.dataSize / layout.blockAlign;
        // Both borders are rounded to whole frames and held within the data, so the channels stay
        // in step. At 48000 Hz with 4-byte frames and data at 44, start 1 and length 0.5 give
        // frames 48000 to 72000: cutFrom is 192044 and cutBytes 96000. A range past the end gives
        // 0 bytes and the call fails.
        const auto first = std::min<uint64_t>(frames, static_cast<uint64_t>(std::llround(start * layout.rate)));
        const auto last = std::min<uint64_t>(
            frames, static_cast<uint64_t>(std::llround((static_cast<double>(start) + length) * layout.rate)));
        cutFrom = layout.dataStart + first * layout.blockAlign;
        cutBytes = (last - first) * layout.blockAlign;
        ok = cutBytes > 0;
    }
    FILE* target = ok ? openFile(temporary.c_str(), kOpenWrite, false, 0) : nullptr;
    if (target != nullptr) {
        uint8_t header[12];
        // The first copy takes the headers along with the samples before the cut; the second also
        // takes chunks that follow the data.
        ok = seekFile(source, 0) == nullptr && copyBytes(target, source, cutFrom) &&
             seekFile(source, static_cast<int32_t>(cutFrom + cutBytes)) == nullptr &&
             copyBytes(target, source, size - cutFrom - cutBytes);
        // The RIFF and data sizes count what is left.
        uint8_t field[4];
        FILE* patch = nullptr;
        // The close comes first in the condition so that the file is closed even after a failed
        // copy. Its own failure counts too, as buffered bytes may be written only then.
        ok = closeFile(target) == nullptr && ok;
        if (ok) {
            patch = openFile(temporary.c_str(), kOpenUpdate, false, 0);
            ok = patch != nullptr && readBytes(patch, header, 12) == 0;
        }
        if (ok) {
            writeLe32(field, readLe32(header + 4) - static_cast<uint32_t>(cutBytes));
            // The seek is needed even apart from the position: a C stream opened for update must
            // be repositioned between a read and a write.
            ok = seekFile(patch, 4) == nullptr && writeBytes(patch, field, 4) == nullptr;
            writeLe32(field, layout.dataSize - static_cast<uint32_t>(cutBytes));
            ok = ok && seekFile(patch, static_cast<int32_t>(layout.dataSizeOffset)) == nullptr &&
                 writeBytes(patch, field, 4) == nullptr;
        }
        if (patch != nullptr) {
            ok = closeFile(patch) == nullptr && ok;
        }
    } else {
        ok = false;
    }
    (void)closeFile(source);
    // Source, target and patch are closed by now, and until this replacement the work file has
    // only been read.
    if (ok) {
        ok = replaceFileAtomically(temporary.c_str(), path) == nullptr;
    }
    if (!ok) {
        (void)deleteFile(temporary.c_str());
    }
    return ok;
}

void installTrackAudioHooks() {
    gDocumentEditingHooks.resetTrackWaveState = [](uint32_t slot, bool resetAudio, bool keepWorkFiles) {
        return resetTrackAudio(static_cast<int32_t>(slot), resetAudio, keepWorkFiles);
    };
}
