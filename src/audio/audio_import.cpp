// Audio file import: MP3 (mpg123), FLAC and Ogg FLAC (libFLAC) and Ogg Vorbis
// (vorbisfile) decoded to PCM RIFF WAVE files with the 46-byte header of
// codec_support.cpp. Owns no globals. Main thread.
//
// Every decoder writes "<target>.tmp" and renames it to target only after the
// whole stream was decoded and matched what the file declares (FLAC's sample
// count and MD5, the Ogg stream's total and its end-of-stream page, the MP3
// Info tag's length), so a cut or hostile file leaves nothing behind.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include "analysis/analysis.h"
#include "audio/audio_codecs_internal.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kDecodingMp3 = 50442;      // "Decoding MP3"
constexpr int32_t kDecodingFlac = 62011;     // "Decoding FLAC"
constexpr int32_t kDecodingOgg = 62012;      // "Decoding Ogg Vorbis"
// Streaming buffers: no decoder holds a whole file.
constexpr size_t kMp3InputBytes = 16384;
// One input chunk can decode to far more than this. 16384 bytes at 128 kbit/s are about one
// second, some 180 KB of 44100 Hz stereo, so decodeMp3ToWave empties the decoder in an inner loop
// after feeding it.
constexpr size_t kMp3OutputBytes = 32768;
constexpr int kOggReadBytes = 4096;
// The longest Ogg page: 27 header bytes, 255 lacing values of 255 bytes.
constexpr long kMaxOggPageBytes = 27 + 255 + 255 * 255;
constexpr uint8_t kOggEndOfStream = 0x04;
// A wave's channel count is a 16-bit field; the decoders take what a wave
// reader of the program can use.
constexpr uint32_t kMaxDecodedChannels = 8;

// Ties the progress display to a scope, so an early return still closes it. Copying is deleted
// because a second destructor would call endProgress twice for one beginProgress.
class Progress {
public:
    explicit Progress(int32_t textId) { beginProgress(resourceString(textId)); }
    ~Progress() { endProgress(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
};

// A short write counts as a failure. Zero bytes succeed without touching the file, which the MP3
// loop relies on when a decode call yields no samples. Success means the C library took the bytes;
// buffered data can still fail at a later flush.
bool writeAll(FILE* file, const void* data, size_t bytes) {
    return bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
}

// ---------------------------------------------------------------------------
// Ogg: the last page of the file must be whole and end the stream.
// ---------------------------------------------------------------------------
bool oggEndsWithEndOfStream(const char16_t* path) {
    FILE* file = openForReading(path);
    if (file == nullptr) {
        return false;
    }
    bool ends = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        // ftell returns -1 on failure, and the clamp below then gives an empty buffer instead of a
        // huge size; the size > 0 test keeps it from being read.
        const long tail = std::min(size, kMaxOggPageBytes);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max(tail, 0L)));
        if (size > 0 && std::fseek(file, size - tail, SEEK_SET) == 0 &&
            std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
            // Starts 27 bytes before the end, the last place a whole page header fits, so page[26]
            // is within the buffer. With fewer than 27 bytes p starts negative and the loop does
            // not run.
            for (long p = tail - 27; p >= 0 && !ends; --p) {
                const uint8_t* page = bytes.data() + p;
                if (std::memcmp(page, "OggS", 4) != 0) {
                    continue;
                }
                const long segments = page[26];
                // The lacing table would run past the buffer, so this match is either chance bytes
                // inside a packet or a cut page. The test must come before the table is summed.
                if (p + 27 + segments > tail) {
                    continue;
                }
                // Page size is the header, the lacing table and the sum of the lacing values. With
                // 2 segments of 255 and 10 the page takes 27 + 2 + 265 = 294 bytes.
                long length = 27 + segments;
                for (long s = 0; s < segments; ++s) {
                    length += page[27 + s];
                }
                // "OggS" may also occur by chance inside packet data, so a match counts when its
                // computed length ends exactly at the end of the file. That page decides the
                // result through the flag in byte 5, and the search stops whether or not the flag
                // is set.
                if (p + length == tail) {
                    ends = (page[5] & kOggEndOfStream) != 0;
                    break;
                }
            }
        }
    }
    std::fclose(file);
    return ends;
}

// ---------------------------------------------------------------------------
// FLAC
// ---------------------------------------------------------------------------
struct FlacDecodeTarget {
    FILE* file;                 // the open temporary target
    uint64_t totalSamples;      // frames STREAMINFO declares, 0 unknown
    uint32_t sampleRate;        // Hz
    uint32_t channels;          // 1 or 2 accepted
    uint32_t bitsPerSample;     // 4..32 as stored
    uint32_t outputBits;        // bits rounded up to whole bytes
    uint64_t writtenSamples;    // frames written so far
    bool headerWritten;
    // libFLAC can resynchronise after an error and go on to report success, so the error is
    // remembered here and refuses the file at the end.
    bool streamErrors;          // the error callback was called
    // Kept between frames so that resize can reuse the storage instead of allocating for each
    // block.
    std::vector<uint8_t> frameBytes;   // one frame's interleaved output
};

// Converts one decoded block from libFLAC's separate channel buffers to interleaved little-endian
// samples and appends it to the wave. ABORT makes the decoder's processing call fail, and
// decodeFlacToWave then discards the output. The format checks come first because the sizes, the
// shift and the progress division below depend on them.
FLAC__StreamDecoderWriteStatus flacWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* clientData) {
    auto* target = static_cast<FlacDecodeTarget*>(clientData);
    const uint32_t channels = target->channels;
    // The header is written before the samples and is not patched later, so the count must be
    // known now. It is also the divisor of the progress value.
    if (target->totalSamples == 0) {
        debugOutput(u"FLAC error: FLAC file does not have a total_samples count in STREAMINFO\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (channels != 1 && channels != 2) {
        debugOutput(u"FLAC error: stream must be stereo or mono\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (frame->header.channels != channels) {
        char16_t text[128];
        formatWide(text, 128, u"FLAC error: This frame contains %d channels (should be %d))\n",
                   static_cast<int>(frame->header.channels), static_cast<int>(channels));
        debugOutput(text);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (buffer[0] == nullptr) {
        debugOutput(u"FLAC error: buffer [0] is NULL\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (channels == 2 && buffer[1] == nullptr) {
        debugOutput(u"FLAC error: buffer [1] is NULL\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Every frame continues the last one at the stream's width and rate, and
    // none runs past the count the header was written with.
    const uint32_t blockSize = frame->header.blocksize;
    if (frame->header.bits_per_sample != target->bitsPerSample || frame->header.sample_rate != target->sampleRate ||
        target->writtenSamples + blockSize > target->totalSamples) {
        debugOutput(u"FLAC error: a frame does not match the stream information\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t bytesPerSample = target->outputBits / 8;
    // Written with the first accepted frame, when STREAMINFO has been read and checked. A stream
    // without frames therefore leaves headerWritten false and is refused. For 44100 mono samples
    // of 24 bits the data size is 44100 * 1 * 3 = 132300 bytes.
    if (!target->headerWritten) {
        const uint64_t dataBytes = target->totalSamples * channels * bytesPerSample;
        if (dataBytes > kMaxWaveDataBytes46 ||
            !writeWaveHeader46(target->file, static_cast<uint16_t>(channels), target->sampleRate,
                               static_cast<uint16_t>(target->outputBits), static_cast<uint32_t>(dataBytes))) {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        target->headerWritten = true;
    }
    // 12- and 20-bit samples move up to 16 and 24 bits; 8-bit waves are unsigned.
    const uint32_t shift = target->outputBits - target->bitsPerSample;
    target->frameBytes.resize(static_cast<size_t>(blockSize) * channels * bytesPerSample);
    uint8_t* out = target->frameBytes.data();
    if (bytesPerSample == 2) {
        // The usual width: whole 16-bit samples in the host's (little-endian) order.
        static_assert(std::endian::native == std::endian::little);
        for (uint32_t i = 0; i < blockSize; ++i) {
            for (uint32_t c = 0; c < channels; ++c, out += 2) {
                // The shift is done on an unsigned value so that negative samples are well
                // defined. A 12-bit -1 shifted by 4 becomes 0xFFF0, which is -16 at 16 bits.
                const auto value = static_cast<uint16_t>(static_cast<uint32_t>(buffer[c][i]) << shift);
                std::memcpy(out, &value, 2);
            }
        }
    } else {
        for (uint32_t i = 0; i < blockSize; ++i) {
            for (uint32_t c = 0; c < channels; ++c) {
                const auto value = static_cast<uint32_t>(buffer[c][i]) << shift;
                // Adding 128 turns the signed range into the unsigned one: -128 becomes 0, 0
                // becomes 128 and 127 becomes 255.
                if (bytesPerSample == 1) {
                    *out++ = static_cast<uint8_t>(value + 128u);
                    continue;
                }
                // Low byte first, as a wave stores it: 0x123456 at 24 bits is written as 56 34 12.
                for (uint32_t b = 0; b < bytesPerSample; ++b) {
                    *out++ = static_cast<uint8_t>(value >> (8 * b));
                }
            }
        }
    }
    if (!writeAll(target->file, target->frameBytes.data(), target->frameBytes.size())) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Counted after the write succeeded, so the final comparison with totalSamples covers samples
    // that were handed to the file.
    target->writtenSamples += blockSize;
    setProgress(static_cast<int32_t>(target->writtenSamples * 100 / target->totalSamples), nullptr);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// STREAMINFO is the first metadata block of a FLAC stream, so these fields are set before the
// write callback sees a frame. Other block types are ignored.
void flacMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    auto* target = static_cast<FlacDecodeTarget*>(clientData);
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    target->totalSamples = info.total_samples;
    target->sampleRate = info.sample_rate;
    target->channels = info.channels;
    target->bitsPerSample = info.bits_per_sample;
    // Rounds up to whole bytes: 12 bits give 19 / 8 * 8 = 16, 20 give 24, and 16 stays 16. The
    // difference from bitsPerSample is the shift the write callback applies.
    target->outputBits = (info.bits_per_sample + 7u) / 8u * 8u;
}

// Records the error and lets decoding go on; the refusal comes once the decoder has finished.
void flacErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* clientData) {
    static_cast<FlacDecodeTarget*>(clientData)->streamErrors = true;
    char16_t text[160];
    formatWide(text, 160, u"FLAC error callback: %S\n", FLAC__StreamDecoderErrorStatusString[status]);
    debugOutput(text);
}

std::u16string fileTitle(const char16_t* path) {
    char16_t title[kMaxPath];
    copyFileTitle(title, path);
    return title;
}

// "<title>.wav" in the shared data folder's "TDir" (created when missing).
bool importTargetPath(const char16_t* source, char16_t* out) {
    char16_t folder[kMaxPath];
    if (!sharedDataPath(folder, u"TDir") || (!fileExists(folder) && createFolder(folder) != 0)) {
        return false;
    }
    const std::u16string path = std::u16string(folder) + u"/" + fileTitle(source) + u".wav";
    if (path.size() >= static_cast<size_t>(kMaxPath)) {
        return false;
    }
    wideCopy(out, kMaxPath, path.c_str());
    return true;
}

// Whether an Ogg file's first stream is FLAC ("\x7FFLAC" opens its first
// packet) rather than Vorbis: ".ogg" and ".oga" are used for both.
bool oggHoldsFlac(const char16_t* path) {
    FILE* file = openForReading(path);
    if (file == nullptr) {
        return false;
    }
    uint8_t head[64] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // 28 bytes are the page header and its first lacing value, so head[26] below was really read.
    if (got < 28 || std::memcmp(head, "OggS", 4) != 0) {
        return false;
    }
    // With one lacing value the packet starts at 27 + 1 = 28 and the signature takes bytes 28 to
    // 32. A table too long for the 64 bytes read fails the bounds test and counts as not FLAC. The
    // literal is split because a hex escape would otherwise take the following F as another digit.
    const size_t packet = 27 + head[26];   // after the lacing values
    return packet + 5 <= got && std::memcmp(head + packet, "\x7F" "FLAC", 5) == 0;
}

// A missing hook counts as a refusal.
bool admitRecording(const char16_t* source) {
    return gCodecHooks.checkCanStartRecording != nullptr && gCodecHooks.checkCanStartRecording(source, 1);
}

}  // namespace

// Loads nothing itself: it checks that the entry points listed here are set and returns 0, or -1
// if one is missing. decodeMp3ToWave calls through the table without further null checks, so a
// newly used entry point belongs in this list.
int32_t loadMpg123() {
    const Mpg123EntryPoints& e = gMpg123EntryPoints;
    const void* const required[] = {
        reinterpret_cast<const void*>(e.init),        reinterpret_cast<const void*>(e.create),
        reinterpret_cast<const void*>(e.open),        reinterpret_cast<const void*>(e.seekFrame),
        reinterpret_cast<const void*>(e.decodeFrame), reinterpret_cast<const void*>(e.getFormat),
        reinterpret_cast<const void*>(e.info),        reinterpret_cast<const void*>(e.length),
        reinterpret_cast<const void*>(e.close),       reinterpret_cast<const void*>(e.openFeed),
        reinterpret_cast<const void*>(e.decode),      reinterpret_cast<const void*>(e.remove),
        reinterpret_cast<const void*>(e.exit),        reinterpret_cast<const void*>(e.errcode),
        reinterpret_cast<const void*>(e.plainStrerror), reinterpret_cast<const void*>(e.formatNone),
        reinterpret_cast<const void*>(e.format),      reinterpret_cast<const void*>(e.getState),
        reinterpret_cast<const void*>(e.outblock),    reinterpret_cast<const void*>(e.read),
    };
    return std::all_of(std::begin(required), std::end(required), [](const void* p) { return p != nullptr; }) ? 0
                                                                                                             : -1;
}

// Shows a message for -3 (library not usable) and -2 (decoding problem) and ignores other codes;
// decodeMp3ToWave shows its own message for -1. For -2 the handle supplies the detailed reason, so
// it must not have been removed yet. Without a handle the general mpg123 error text is used.
void reportMp3Error(void* handle, int32_t code) {
    if (code == -3) {
        showMessageBox(0, resourceString(kMp3MissingMessage));
        return;
    }
    if (code != -2) {
        return;
    }
    const char* reason = "";
    const Mpg123EntryPoints& e = gMpg123EntryPoints;
    if (e.plainStrerror != nullptr) {
        const int error = handle != nullptr && e.errcode != nullptr
                              ? e.errcode(static_cast<mpg123_handle*>(handle))
                              : MPG123_ERR;
        reason = e.plainStrerror(error);
    }
    const std::u16string text = std::u16string(resourceString(kMp3ProblemMessage)) + utf8ToUtf16(reason);
    showMessageBox(0, text.c_str());
}

// Decodes in two passes over one handle: a probe by path for rate, channels and length, then a
// feed of the chosen byte range. Start and end are seconds, and values of 0 or below leave that
// side open. Returns 0, -1 for a file, write or admission failure, -2 for a decoder failure or too
// much data, -3 without a usable library, and -5 when the script fails. The script route converts
// the whole file and skips the range and withCheck.
int32_t decodeMp3ToWave(const char16_t* source, const char16_t* target, double startSeconds, double endSeconds,
                        bool viaScript, bool withCheck) {
    if (viaScript && gCodecHooks.convertMp3ViaScript != nullptr) {
        WaitPointer wait;
        return gCodecHooks.convertMp3ViaScript(source, target) ? 0 : -5;
    }
    const std::string sourceUtf8 = utf16ToUtf8(source);
    const Mpg123EntryPoints& e = gMpg123EntryPoints;
    // loadMpg123 must come first: the short circuit keeps init from being called through a null
    // pointer.
    if (loadMpg123() != 0 || e.init() != MPG123_OK) {
        reportMp3Error(nullptr, -3);
        return -3;
    }
    int32_t result = 0;
    mpg123_handle* handle = e.create(nullptr, nullptr);
    FILE* input = nullptr;
    long rate = 0;
    int channels = 0;
    off_t lengthFrames = -1;   // exact only with an Info tag
    bool exactLength = false;
    TemporaryTarget output(target);
    // Held by pointer so that both can start after the admission check and be ended before the
    // closing message box.
    std::unique_ptr<Progress> progress;
    std::unique_ptr<WaitPointer> wait;
    if (handle == nullptr) {
        reportMp3Error(nullptr, -2);
        e.exit();
        return -2;
    }
    // Probe: the first frame gives rate and channels, the Info tag the length.
    if (e.open(handle, sourceUtf8.c_str()) != MPG123_OK) {
        result = -1;
    } else {
        (void)e.seekFrame(handle, 0, SEEK_SET);
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        // NEW_FORMAT is what mpg123 reports once it has found the first frame's format. With
        // another status rate stays 0 and the file is refused below.
        if (e.decodeFrame(handle, &number, &audio, &bytes) == MPG123_NEW_FORMAT) {
            int encoding = 0;
            (void)e.getFormat(handle, &rate, &channels, &encoding);
            mpg123_frameinfo info{};
            (void)e.info(handle, &info);
            long delay = -1;
            // Without the encoder delay from the tag, the length may be an estimate. It still
            // serves to place the range, but is not used to call a file incomplete.
            exactLength = e.getState(handle, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK && delay >= 0;
            lengthFrames = rate != 0 ? e.length(handle) : -1;
        }
        (void)e.close(handle);
        if (rate <= 0 || (channels != 1 && channels != 2)) {
            result = -1;   // no MPEG audio frame the probe could read
        }
    }
    int64_t size = 0;
    if (result == 0) {
        input = openForReading(source);
        if (input == nullptr || std::fseek(input, 0, SEEK_END) != 0 || (size = std::ftell(input)) <= 0) {
            result = -1;
        }
    }
    // Asked before the output is opened or progress is shown, so a refusal leaves the target
    // untouched. This early return has to release the input, the handle and the library itself.
    if (result == 0 && withCheck && !admitRecording(source)) {
        if (input != nullptr) {
            std::fclose(input);
        }
        e.remove(handle);
        e.exit();
        return -1;
    }
    // The range as proportional byte offsets (constant bit rate assumed).
    int64_t first = 0;
    int64_t last = size;
    // Whole seconds, rounded down. For 441000 frames at 44100 Hz this is 10, so in a 160000-byte
    // file a start of 2.5 gives offset 40000 and an end of 5 gives 80000. An unknown length gives
    // 0 and both limits are ignored; a start at or past the length is ignored too.
    const int64_t lengthSeconds = lengthFrames > 0 && rate > 0 ? lengthFrames / rate : 0;
    if (startSeconds > 0 && lengthSeconds > startSeconds) {
        first = static_cast<int64_t>(static_cast<double>(size) * startSeconds / static_cast<double>(lengthSeconds));
    }
    if (endSeconds > 0 && lengthSeconds > 0) {
        last = std::min(size, static_cast<int64_t>(static_cast<double>(size) * endSeconds /
                                                   static_cast<double>(lengthSeconds)));
    }
    const bool whole = first == 0 && last == size;
    uint64_t dataBytes = 0;
    if (result == 0) {
        wait = std::make_unique<WaitPointer>();
        progress = std::make_unique<Progress>(kDecodingMp3);
        FILE* file = output.open();
        // Reserves the header's 46 bytes so that the samples land at their final place. The real
        // header needs the data size, which is known after decoding.
        const uint8_t placeholder[kWaveHeader46Bytes] = {};
        if (file == nullptr || !writeAll(file, placeholder, sizeof placeholder)) {
            result = -1;
        }
    }
    // formatNone clears the accepted formats and must come before format, which then admits a
    // single one. The wave header is written for that format, so the decoder must not choose
    // another.
    if (result == 0) {
        // Signed 16 bits at the probed rate and channels, whatever the build's default.
        if (e.openFeed(handle) != MPG123_OK || e.formatNone(handle) != MPG123_OK ||
            e.format(handle, rate, channels == 2 ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_SIGNED_16) !=
                MPG123_OK) {
            result = -2;
        }
    }
    if (result == 0 && std::fseek(input, static_cast<long>(first), SEEK_SET) != 0) {
        result = -1;
    }
    if (result == 0) {
        std::vector<unsigned char> in(kMp3InputBytes);
        std::vector<unsigned char> out(kMp3OutputBytes);
        // At least 1, because it divides the progress value even when the range is empty.
        const int64_t rangeBytes = std::max<int64_t>(last - first, 1);
        int64_t consumed = 0;
        while (result == 0 && consumed < rangeBytes) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kMp3InputBytes, rangeBytes - consumed));
            const size_t got = std::fread(in.data(), 1, want, input);
            // An early end of input is not an error here. A missing part shows in the length check
            // after the loop when the whole file was read and its length is exact.
            if (got == 0) {
                break;
            }
            size_t done = 0;
            int status = e.decode(handle, in.data(), got, out.data(), out.size(), &done);
            while (true) {
                if (status == MPG123_ERR) {
                    result = -2;
                    break;
                }
                // Output is stored before the status is examined, since NEED_MORE can arrive
                // together with the last samples of this chunk. A format notice brings no bytes
                // and simply leads to another call.
                dataBytes += done;
                if (dataBytes > kMaxWaveDataBytes46 || !writeAll(output.file(), out.data(), done)) {
                    result = dataBytes > kMaxWaveDataBytes46 ? -2 : -1;
                    break;
                }
                if (status == MPG123_NEED_MORE) {
                    break;
                }
                // A call without input drains what the decoder still holds from the chunk, until
                // it asks for more.
                status = e.decode(handle, nullptr, 0, out.data(), out.size(), &done);
            }
            consumed += static_cast<int64_t>(got);
            setProgress(static_cast<int32_t>(consumed * 100 / rangeBytes), nullptr);
        }
    }
    // A whole file must hold what its Info tag declares, and some audio.
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
    if (result == 0 && (dataBytes == 0 ||
                        (whole && exactLength && lengthFrames > 0 &&
                         dataBytes / blockAlign < static_cast<uint64_t>(lengthFrames)))) {
        result = -1;
    }
    // The header replaces the placeholder, then commit puts the file in place. The order matters
    // because the target must not appear with a blank header.
    if (result == 0) {
        if (std::fseek(output.file(), 0, SEEK_SET) != 0 ||
            !writeWaveHeader46(output.file(), static_cast<uint16_t>(channels == 2 ? 2 : 1),
                               static_cast<uint32_t>(rate), 16, static_cast<uint32_t>(dataBytes)) ||
            !output.commit()) {
            result = -1;
        }
    }
    if (result != 0) {
        output.discard();
    }
    if (input != nullptr) {
        std::fclose(input);
    }
    // Before remove, because the error text is read from the handle.
    if (result == -2) {
        reportMp3Error(handle, -2);
    }
    (void)e.close(handle);
    e.remove(handle);
    e.exit();
    progress.reset();
    wait.reset();
    if (result == -1) {
        showMessageBox(0, resourceString(kCannotOpenMessage));
    }
    return result;
}

// Decodes native FLAC, or FLAC in Ogg when ogg is set, through the callbacks above. Returns 0, or
// -1 after discarding the output and showing a message. If the temporary file cannot be opened no
// decoder is made, and the same failure path is taken.
int32_t decodeFlacToWave(const char16_t* source, bool ogg, const char16_t* target) {
    WaitPointer wait;
    Progress progress(kDecodingFlac);
    TemporaryTarget output(target);
    FlacDecodeTarget client{};
    client.file = output.open();
    bool decoded = false;
    FLAC__StreamDecoder* decoder = client.file != nullptr ? FLAC__stream_decoder_new() : nullptr;
    // MD5 checking has to be switched on before the init call; libFLAC refuses the setting
    // afterwards.
    if (decoder != nullptr) {
        (void)FLAC__stream_decoder_set_md5_checking(decoder, true);
        const std::string path = utf16ToUtf8(source);
        const FLAC__StreamDecoderInitStatus status =
            ogg ? FLAC__stream_decoder_init_ogg_file(decoder, path.c_str(), flacWriteCallback, flacMetadataCallback,
                                                      flacErrorCallback, &client)
                : FLAC__stream_decoder_init_file(decoder, path.c_str(), flacWriteCallback, flacMetadataCallback,
                                                  flacErrorCallback, &client);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            char16_t text[160];
            formatWide(text, 160, u"ERROR: initializing FLAC decoder: %S\n",
                       FLAC__StreamDecoderInitStatusString[status]);
            debugOutput(text);
        } else {
            // Success here is not enough: libFLAC may have skipped damaged parts, and a cut file
            // can end early without a failure.
            decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
            char16_t text[160];
            formatWide(text, 160, u"FLAC decoder state: %S\n",
                       FLAC__stream_decoder_get_resolved_state_string(decoder));
            debugOutput(text);
            // finish() is where a wrong MD5 shows.
            decoded = FLAC__stream_decoder_finish(decoder) != 0 && decoded;
        }
        // After finish, which can still use the client data and flushes the decoder.
        FLAC__stream_decoder_delete(decoder);
    }
    // All the samples the stream declares, nothing the decoder had to skip.
    decoded = decoded && client.headerWritten && !client.streamErrors &&
              client.writtenSamples == client.totalSamples && (!ogg || oggEndsWithEndOfStream(source));
    if (!decoded || !output.commit()) {
        output.discard();
        showMessageBox(0, resourceString(kCannotOpenMessage));
        return -1;
    }
    return 0;
}

// Decodes to 16-bit samples with the header written up front from the stream's total, so the loop
// must produce exactly that many bytes. Returns 0 or a negative code, which may be vorbisfile's
// own.
int32_t decodeOggToWave(const char16_t* source, const char16_t* target) {
    Progress progress(kDecodingOgg);
    OggVorbis_File vorbis{};
    // A failed open leaves nothing to clear. Once it succeeds, the paths below run on to the
    // single ov_clear instead of returning early.
    const int opened = ov_fopen(utf16ToUtf8(source).c_str(), &vorbis);
    if (opened < 0) {
        showMessageBox(0, resourceString(kCannotOpenMessage));
        return opened;
    }
    int32_t result = 0;
    const vorbis_info* info = ov_info(&vorbis, -1);
    const ogg_int64_t total = ov_pcm_total(&vorbis, -1);
    const uint32_t channels = info != nullptr ? static_cast<uint32_t>(info->channels) : 0;
    const uint32_t rate = info != nullptr ? static_cast<uint32_t>(info->rate) : 0;
    // 44100 frames of stereo give 44100 * 2 * 2 = 176400 bytes. An unknown or failed total is
    // negative and gives 0, which the check below refuses before the value can divide the
    // progress.
    const uint64_t dataBytes = total > 0 ? static_cast<uint64_t>(total) * channels * 2 : 0;
    if (channels == 0 || channels > kMaxDecodedChannels || rate == 0 || total <= 0 ||
        dataBytes > kMaxWaveDataBytes46 || !oggEndsWithEndOfStream(source)) {
        result = -1;
    }
    TemporaryTarget output(target);
    if (result == 0 && (output.open() == nullptr ||
                        !writeWaveHeader46(output.file(), static_cast<uint16_t>(channels), rate, 16,
                                           static_cast<uint32_t>(dataBytes)))) {
        result = -1;
    }
    uint64_t written = 0;
    char buffer[kOggReadBytes];
    while (result == 0) {
        int link = 0;
        // The arguments ask for little-endian, 2-byte, signed samples, which is what a 16-bit wave
        // holds. A call may return less than the buffer, and 0 marks the end.
        const long got = ov_read(&vorbis, buffer, kOggReadBytes, 0, 2, 1, &link);
        if (got == 0) {
            break;
        }
        // Gaps in the data are reported as negative values too. They end the import rather than
        // being skipped, since the result would be shorter than its header says.
        if (got < 0) {
            result = static_cast<int32_t>(got);
            break;
        }
        // A chained stream must keep one format; the header counts it.
        const vorbis_info* now = ov_info(&vorbis, link);
        if (now == nullptr || static_cast<uint32_t>(now->channels) != channels ||
            static_cast<uint32_t>(now->rate) != rate || written + static_cast<uint64_t>(got) > dataBytes ||
            !writeAll(output.file(), buffer, static_cast<size_t>(got))) {
            result = -1;
            break;
        }
        written += static_cast<uint64_t>(got);
        setProgress(static_cast<int32_t>(written * 100 / dataBytes), nullptr);
    }
    // A stream that ended early would leave a header promising more data than the file holds.
    if (result == 0 && written != dataBytes) {
        result = -1;
    }
    ov_clear(&vorbis);
    if (result != 0 || !output.commit()) {
        output.discard();
        showMessageBox(0, resourceString(kCannotOpenMessage));
        return result != 0 ? result : -1;
    }
    return 0;
}

// The number follows the title directly: title "song" and n 3 give "song3.wav", which zelWavesPath
// turns into the full path.
bool numberedWavePath(char16_t* out, uint32_t n, const char16_t* source) {
    char16_t name[kMaxPath];
    formatWide(name, kMaxPath, u"%s%u.wav", fileTitle(source).c_str(), n);
    return zelWavesPath(out, name);
}

// Decodes beside the target, asks for admission, swaps the wave in and then starts the analysis on
// it. The range applies to MP3 alone. The decoders show their own messages, so a decoding failure
// returns without another one. The result of starting the analysis is not passed on: 0 means the
// wave is in place.
int32_t importAudioFile(const char16_t* path, int32_t kind, double startSeconds, double endSeconds) {
    if (kind != kImportMp3 && kind != kImportFlac && kind != kImportOgg && kind != kImportOggFlac) {
        return -1;
    }
    if (gCodecHooks.checkCanStartRecording == nullptr) {
        return -1;   // no way to a new Zel: nothing is decoded
    }
    char16_t target[kMaxPath];
    if (!importTargetPath(path, target)) {
        showMessageBox(0, resourceString(kCannotOpenMessage));
        return -1;
    }
    // The wave is decoded beside the old one and the Zel made only for a whole
    // wave, so a refused file leaves neither.
    char16_t decoded[kMaxPath];
    formatWide(decoded, kMaxPath, u"%s.new", target);
    int32_t result = 0;
    // The MP3 call passes withCheck as false because admission is asked below, once for every
    // kind.
    switch (kind) {
        case kImportMp3: result = decodeMp3ToWave(path, decoded, startSeconds, endSeconds, false, false); break;
        case kImportFlac: result = decodeFlacToWave(path, false, decoded); break;
        case kImportOgg: result = decodeOggToWave(path, decoded); break;
        default: result = decodeFlacToWave(path, true, decoded); break;
    }
    if (result != 0) {
        return result;
    }
    // A refusal comes after decoding, so the new wave has to be deleted here; the old target is
    // still unchanged.
    if (!admitRecording(path)) {
        (void)deleteFile(decoded);
        return -1;
    }
    // A non-null result means failure. The analysis below reads target, so it must not start
    // before the swap.
    if (replaceFileAtomically(decoded, target) != nullptr) {
        (void)deleteFile(decoded);
        showMessageBox(0, resourceString(kCannotOpenMessage));
        return -1;
    }
    if (gCodecHooks.startAnalysisRun != nullptr) {
        (void)gCodecHooks.startAnalysisRun(target);
    } else {
        (void)startAnalysisRun(target, 0, true);
    }
    return 0;
}

// Picks the decoder by extension, which includes the dot and is compared without regard to case,
// and converts the whole source. reasonOut may be null; it is written when the extension is
// unknown or the result is negative. An unknown extension returns -1 either way.
int32_t decodeToWaveByKind(const char16_t* source, const char16_t* extension, const char16_t* target,
                           std::u16string* reasonOut) {
    int32_t result = -1;
    if (compareNoCase(extension, u".mp3") == 0) {
        result = decodeMp3ToWave(source, target, -1, -1, gCodecHooks.convertMp3ViaScript != nullptr, false);
    } else if (compareNoCase(extension, u".flac") == 0) {
        result = decodeFlacToWave(source, false, target);
    } else if (compareNoCase(extension, u".oga") == 0 || compareNoCase(extension, u".ogg") == 0) {
        // The content decides here, not the extension. A file that cannot be opened counts as not
        // FLAC and goes to the Vorbis decoder, whose own open then reports the failure.
        result = oggHoldsFlac(source) ? decodeFlacToWave(source, true, target) : decodeOggToWave(source, target);
    } else if (compareNoCase(extension, u".cda") == 0) {
        result = extractCdTrack(source, target, -1, -1, true);
    } else if (reasonOut != nullptr) {
        *reasonOut = std::u16string(u"Zelt does not decode ") + extension + u" files";
        return -1;
    }
    if (result < 0 && reasonOut != nullptr) {
        *reasonOut = u"it could not be decoded";
    }
    return result;
}
