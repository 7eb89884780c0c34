// Audio file export: a document (or a group's time range) rendered into the
// render file "TEMP.fw" and encoded as MP3 (LAME, CBR 320 kbit/s, quality 2,
// ID3v2 tag first and LAME's Info frame), FLAC (level 5, verified) or Ogg
// Vorbis (quality 0.8). Owns no globals. Main thread; holds gWaveFileMutex
// while the render file is read.
//
// Every width of the render reaches the encoders through one converter:
// samples become 32-bit integers with the sample in the top bits (8-bit
// unsigned samples shifted to signed, float scaled and clamped); MP3 takes
// them as they are, FLAC shifts them down to the file's width (float as 24
// bits) and Ogg divides them by 2^31.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include "audio/audio.h"
#include "audio/audio_codecs_internal.h"
#include "audio/wave_file.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Turns a rendered document into an encoded file by the same road in the three exports: the slot
// is checked, the installed hook renders it to the shared render file, and RenderedAudio hands
// that file out in blocks of top-aligned 32-bit samples. The encoder's bytes go to a temporary
// file, which commit() renames over the target once the encoder has been finished and the render
// file released. render() must succeed before read() or the format accessors mean anything,
// because the encoders are set up from the format found in the file and not from the one asked
// for.
constexpr const char16_t* kRenderFileName = u"TEMP.fw";
// LAME works in MPEG-1 layer III granules of 1,152 frames.
constexpr int32_t kMp3BlockFrames = 1152;
// LAME's worst case for one block is 1.25 x frames + 7,200 bytes; this holds plenty.
constexpr int32_t kMp3OutputBytes = 147456;
constexpr int32_t kMp3BitRate = 320;
constexpr int32_t kMp3Quality = 2;
// MP3 has no rates above 48 kHz; renders below 44.1 kHz go out at 44.1 kHz.
constexpr uint32_t kMp3LowestOutRate = 44100;
constexpr uint32_t kMp3HighestOutRate = 48000;
// Sizes the read buffer and the progress steps only; libFLAC gathers samples into blocks of its
// own size.
constexpr int32_t kFlacBlockFrames = 1024;
constexpr uint32_t kFlacCompressionLevel = 5;
constexpr int32_t kOggBlockFrames = 1024;
constexpr float kOggQuality = 0.8f;

// Ties the progress display to a scope, so an early return out of an export still ends it.
class Progress {
public:
    explicit Progress(int32_t slot) {
        char16_t text[kMaxPath];
        formatExportProgressText(text, kMaxPath, slot);
        beginProgress(text);
    }
    ~Progress() { endProgress(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
};

// The render file, open for reading under gWaveFileMutex until it goes away.
class RenderedAudio {
public:
    // Exports that return early after render() rely on this to release the mutex; after an
    // explicit close() it does nothing.
    ~RenderedAudio() { close(); }
    // Renders and opens the render file; false when either failed.
    bool render(uint32_t rate, uint16_t channels, uint16_t bits, int32_t slot, const NoteGroupNode* group) {
        // The hook runs before gWaveFileMutex is taken here; the lock covers opening and reading
        // the result. Without an installed renderer the export fails at this point.
        if (gCodecHooks.renderToWaveFile == nullptr ||
            !gCodecHooks.renderToWaveFile(nullptr, static_cast<int32_t>(rate), channels, bits, slot, group)) {
            return false;
        }
        char16_t path[kMaxPath];
        if (!sharedDataPath(path, kRenderFileName)) {
            return false;
        }
        gWaveFileMutex->lock();
        // Set before the open is tried, so that close() unlocks when the open fails; open_ is
        // still false then and the record is not closed.
        locked_ = true;
        if (wioFileOpen(&wave_, path, 0) != kWaveOpenOk) {
            close();
            return false;
        }
        open_ = true;
        const uint16_t tag = effectiveWaveFormatTag(wave_);
        const uint16_t width = wave_.format.bitsPerSample;
        // The widths topAligned() can convert. Its last case takes four bytes as an integer
        // sample, so any other format has to be turned away here.
        const bool supported = (tag == kWaveFormatPcm && (width == 8 || width == 16 || width == 24 || width == 32)) ||
                               (tag == kWaveFormatFloat && (width == 32 || width == 64));
        // The seek puts the handle on the first sample, where read() carries on without seeking
        // again.
        if (!supported || wave_.format.channels == 0 || wave_.format.samplesPerSecond == 0 ||
            std::fseek(wave_.handle, wave_.dataOffset, SEEK_SET) != 0) {
            close();
            return false;
        }
        isFloat_ = tag == kWaveFormatFloat;
        return true;
    }
    // May be called repeatedly, since each flag is cleared once its resource is given back. The
    // file is closed before the mutex is released, so another holder never finds it still open
    // here.
    void close() {
        if (open_) {
            (void)wioFileClose(&wave_);
            open_ = false;
        }
        if (locked_) {
            gWaveFileMutex->unlock();
            locked_ = false;
        }
    }
    uint32_t rate() const { return wave_.format.samplesPerSecond; }
    uint32_t channels() const { return wave_.format.channels; }
    uint32_t bits() const { return wave_.format.bitsPerSample; }
    bool isFloat() const { return isFloat_; }
    int64_t frames() const { return wave_.frames; }
    // Up to count frames as top-aligned 32-bit samples (interleaved) into
    // out; the frames read, 0 at the end, -1 on a short read.
    int32_t read(int32_t count, int32_t* out) {
        // The frame count of the wave record sets the end, not the end of the file, so chunks
        // after the sample data are never taken for audio. A render of 2,500 frames read 1,152 at
        // a time gives 1,152, 1,152, 196 and then 0.
        const int64_t left = wave_.frames - done_;
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, left));
        if (n <= 0) {
            return 0;
        }
        const uint32_t width = bits() / 8;
        const size_t samples = static_cast<size_t>(n) * channels();
        bytes_.resize(samples * width);
        // Fewer bytes than the frame count promises means a cut-off render; the export then fails
        // instead of producing a shorter file.
        if (std::fread(bytes_.data(), 1, bytes_.size(), wave_.handle) != bytes_.size()) {
            return -1;
        }
        const uint8_t* p = bytes_.data();
        if (!isFloat_ && width == 2) {
            // The usual width: whole little-endian 16-bit samples.
            static_assert(std::endian::native == std::endian::little);
            for (size_t i = 0; i < samples; ++i, p += 2) {
                int16_t value = 0;
                std::memcpy(&value, p, 2);
                // The shift is done unsigned so that negative samples move up bit for bit: -1
                // becomes 0xFFFF0000, and -32768 becomes 0x80000000, the lowest 32-bit value.
                out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) << 16);
            }
        } else {
            for (size_t i = 0; i < samples; ++i, p += width) {
                out[i] = topAligned(p);
            }
        }
        done_ += n;
        return n;
    }

private:
    // Converts one sample of any width but 16-bit PCM, which read() handles itself. Full scale
    // ends up the same for all widths, so the encoders need not know what the render held.
    int32_t topAligned(const uint8_t* p) const {
        if (isFloat_) {
            double value = 0;
            if (bits() == 32) {
                float single = 0;
                std::memcpy(&single, p, sizeof single);
                value = single;
            } else {
                std::memcpy(&value, p, sizeof value);
            }
            // Only NaN differs from itself. It has to go before the clamp, which would let it
            // through to lround(), where the result is unspecified.
            if (!(value == value)) {
                value = 0;   // NaN
            }
            // Scaling by 2^31 - 1 and not 2^31 keeps +1.0 inside int32_t. So 1.0 gives 2147483647,
            // -1.0 gives -2147483647 and 0.5 gives 1073741824 after rounding.
            return static_cast<int32_t>(std::lround(std::clamp(value, -1.0, 1.0) * 2147483647.0));
        }
        switch (bits()) {
            // 8-bit waves are unsigned with silence at 128: 128 gives 0, 255 gives 127 << 24, and
            // 0 wraps to 0xFFFFFF80, whose shift leaves 0x80000000.
            case 8: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) - 128u) << 24);
            case 16: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 24));
            case 24:
                // The three little-endian bytes fill bits 8 to 31, which puts the sample's sign
                // bit at bit 31 without a separate sign extension. FF FF FF becomes 0xFFFFFF00, or
                // -256, and FLAC's later shift by 8 brings back -1.
                return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                            (static_cast<uint32_t>(p[2]) << 24));
            default: {
                int32_t value = 0;
                std::memcpy(&value, p, sizeof value);
                return value;
            }
        }
    }

    WaveFileRecord wave_{};
    bool open_ = false;
    bool locked_ = false;
    bool isFloat_ = false;
    // Frames already handed out by read(); it only grows, so one object serves one pass over the
    // render.
    int64_t done_ = 0;
    // Raw bytes of the current block, kept between reads so that the storage is reused.
    std::vector<uint8_t> bytes_;
};

void saveProblem() { showMessageBox(0, resourceString(kSaveProblemMessage)); }

// Takes frames and shows whole percent: 1,152 of 4,608 frames is 25. The product is formed in 64
// bits, and a total of 0 is skipped to avoid the division.
void setFrameProgress(int64_t done, int64_t total) {
    if (total > 0) {
        setProgress(static_cast<int32_t>(done * 100 / total), nullptr);
    }
}

// ---------------------------------------------------------------------------
// MP3
// ---------------------------------------------------------------------------
struct Mp3Encoder {
    lame_global_flags* lame;   // the LAME handle, nullptr none
    int64_t totalFrames;       // frames of the render, > 0
    bool optionalApi;          // the four optional entry points are there
};

// LAME resamples when this differs from the render's rate: 96,000 goes out at 48,000 and 22,050 at
// 44,100, while 44,100 and 48,000 pass unchanged.
uint32_t mp3OutRate(uint32_t rate) {
    return rate > kMp3HighestOutRate ? kMp3HighestOutRate : std::max(rate, kMp3LowestOutRate);
}

// Can fail after the handle has been made; the handle then stays in encoder->lame and the caller
// closes it.
int32_t setupMp3Encoder(Mp3Encoder* encoder, uint32_t rate, uint32_t channels, int64_t frames) {
    const LameEntryPoints& e = gLameEntryPoints;
    // LAME takes the length as an unsigned long, which has 32 bits on some platforms, so longer
    // renders are refused. An empty render is refused too, which keeps totalFrames above 0.
    if (frames < 1 || frames > UINT32_MAX) {
        return -1;
    }
    encoder->lame = e.init();
    if (encoder->lame == nullptr) {
        return -1;
    }
    encoder->totalFrames = frames;
    (void)e.setNumSamples(encoder->lame, static_cast<unsigned long>(frames));
    (void)e.setInSampleRate(encoder->lame, static_cast<int>(rate));
    (void)e.setNumChannels(encoder->lame, static_cast<int>(channels));
    (void)e.setOutSampleRate(encoder->lame, static_cast<int>(mp3OutRate(rate)));
    if (encoder->optionalApi) {
        // One ID3v2 tag, written by us at the start; none from LAME's own stream writer.
        (void)e.setWriteId3tagAutomatic(encoder->lame, 0);
        // Clears the tag's fields and flags, so it has to come before the call that asks for
        // version 2, or that request would be lost.
        id3tag_init(encoder->lame);
        (void)e.id3tagAddV2(encoder->lame);
    }
    (void)e.setBitRate(encoder->lame, kMp3BitRate);
    (void)e.setQuality(encoder->lame, kMp3Quality);
    // Fixes the settings made above and derives the encoder's state from them, so it has to stay
    // last.
    return e.initParams(encoder->lame) < 0 ? -1 : 0;
}

// A length of 0 counts as written, because LAME returns no bytes while it is still gathering a
// frame. Negative lengths are error codes that the callers sort out first.
bool writeBytes(FILE* file, const unsigned char* data, int length) {
    return length <= 0 || std::fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

// The integer loop: left and right in separate arrays (right zero for mono).
bool encodeIntBlocks(Mp3Encoder* encoder, RenderedAudio* audio, FILE* file, unsigned char* output) {
    const uint32_t channels = audio->channels();
    std::vector<int32_t> samples(static_cast<size_t>(kMp3BlockFrames) * channels);
    std::vector<int> left(kMp3BlockFrames);
    std::vector<int> right(kMp3BlockFrames);
    int64_t done = 0;
    while (true) {
        const int32_t n = audio->read(kMp3BlockFrames, samples.data());
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        for (int32_t i = 0; i < n; ++i) {
            // LAME's int entry point expects the full 32-bit range, so the top-aligned samples go
            // in unshifted and a 24-bit render keeps all its bits.
            left[static_cast<size_t>(i)] = samples[static_cast<size_t>(i) * channels];
            right[static_cast<size_t>(i)] = channels > 1 ? samples[static_cast<size_t>(i) * channels + 1] : 0;
        }
        const int length = gLameEntryPoints.encodeInt(encoder->lame, left.data(), right.data(), n, output,
                                                      kMp3OutputBytes);
        if (length < 0 || !writeBytes(file, output, length)) {
            return false;
        }
        done += n;
        setFrameProgress(done, encoder->totalFrames);
    }
}

// The 16-bit interleaved loop, for a LAME without the optional entry points.
// Mono goes into every other slot: the entry point reads two slots a frame
// and a mono encoder takes the first.
bool encodeInterleaved16(Mp3Encoder* encoder, RenderedAudio* audio, FILE* file, unsigned char* output) {
    const uint32_t channels = audio->channels();
    std::vector<int32_t> samples(static_cast<size_t>(kMp3BlockFrames) * channels);
    std::vector<short> pcm(static_cast<size_t>(kMp3BlockFrames) * 2);
    int64_t done = 0;
    while (true) {
        const int32_t n = audio->read(kMp3BlockFrames, samples.data());
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(i) * channels;
            // Keeps the top 16 bits and drops the rest without rounding: 0x12345600 becomes
            // 0x1234. Wider renders lose precision on this road.
            pcm[static_cast<size_t>(i) * 2] = static_cast<short>(samples[at] >> 16);
            pcm[static_cast<size_t>(i) * 2 + 1] = channels > 1 ? static_cast<short>(samples[at + 1] >> 16) : 0;
        }
        const int length =
            gLameEntryPoints.encodeInterleaved(encoder->lame, pcm.data(), n, output, kMp3OutputBytes);
        if (length < 0 || !writeBytes(file, output, length)) {
            return false;
        }
        done += n;
        setFrameProgress(done, encoder->totalFrames);
    }
}

// ---------------------------------------------------------------------------
// Ogg
// ---------------------------------------------------------------------------
bool writePage(FILE* file, const ogg_page& page) {
    // libogg keeps a page's header and body in separate buffers; they must follow each other in
    // the file with nothing between.
    return std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), file) ==
               static_cast<size_t>(page.header_len) &&
           std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), file) == static_cast<size_t>(page.body_len);
}

}  // namespace

// A null name and an empty one both fall back. The name is passed as an argument and not built
// into the format, so a percent sign in it is plain text.
void formatExportProgressText(char16_t* buffer, int32_t count, int32_t slot) {
    const char16_t* name = zelNameById(zelIdOfTrack(slot));
    formatWide(buffer, static_cast<size_t>(count), resourceString(kExportingMessage),
               name != nullptr && name[0] != 0 ? name : u"Zel");
}

// Loads nothing, it only checks the table. The optional entries count as one feature: with a
// single one missing the flag is false and the 16-bit loop is used without our tag. The flag is
// set even when the result is -1, and the pointer must not be null.
int32_t loadLame(bool* optionalApi) {
    const LameEntryPoints& e = gLameEntryPoints;
    const void* const required[] = {
        reinterpret_cast<const void*>(e.init),            reinterpret_cast<const void*>(e.close),
        reinterpret_cast<const void*>(e.initParams),      reinterpret_cast<const void*>(e.setNumChannels),
        reinterpret_cast<const void*>(e.setInSampleRate), reinterpret_cast<const void*>(e.setOutSampleRate),
        reinterpret_cast<const void*>(e.setNumSamples),   reinterpret_cast<const void*>(e.setBitRate),
        reinterpret_cast<const void*>(e.setQuality),      reinterpret_cast<const void*>(e.getNumChannels),
        reinterpret_cast<const void*>(e.encodeFlush),     reinterpret_cast<const void*>(e.encodeInterleaved),
        reinterpret_cast<const void*>(e.mp3TagsFid),
    };
    const auto present = [](const void* p) { return p != nullptr; };
    *optionalApi = e.encodeInt != nullptr && e.setWriteId3tagAutomatic != nullptr && e.id3tagAddV2 != nullptr &&
                   e.getId3v2Tag != nullptr;
    return std::all_of(std::begin(required), std::end(required), present) ? 0 : -1;
}

// Checks LAME before the slot, so a missing entry point is reported even for a slot that could not
// be exported. After the render, failures run down through the written flag to one clean-up at the
// end instead of returning early.
int32_t exportMp3(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                  const NoteGroupNode* group) {
    // Zeroed so that lame stays nullptr until setup makes a handle, which the clean-up below
    // tests.
    Mp3Encoder encoder{};
    if (loadLame(&encoder.optionalApi) != 0) {
        saveProblem();
        return -1;
    }
    const int32_t t = exportableSlot(slot);
    if (t < 0) {
        return -1;
    }
    TemporaryTarget output(target);
    FILE* file = output.open();
    if (file == nullptr) {
        saveProblem();
        return -1;
    }
    RenderedAudio audio;
    if (!audio.render(sampleRate, channels, bits, t, group)) {
        output.discard();
        saveProblem();
        return -1;
    }
    // One buffer serves the tag, the blocks and the final flush in turn. A block needs at most
    // 1.25 x 1,152 + 7,200 = 8,640 bytes.
    std::vector<unsigned char> buffer(kMp3OutputBytes);
    // Both encoding loops feed at most two channels, so a wider render fails here rather than
    // losing channels.
    bool written = setupMp3Encoder(&encoder, audio.rate(), audio.channels(), audio.frames()) == 0 &&
                   audio.channels() <= 2;
    if (written && encoder.optionalApi) {
        // Has to be written before any audio, as an ID3v2 tag stands at the head of the file. When
        // the buffer is too small LAME returns the size it needs and writes nothing; the export
        // then goes on without a tag.
        const size_t length = gLameEntryPoints.getId3v2Tag(encoder.lame, buffer.data(), buffer.size());
        written = length > buffer.size() || writeBytes(file, buffer.data(), static_cast<int>(length));
    }
    if (written) {
        Progress progress(t);
        written = encoder.optionalApi ? encodeIntBlocks(&encoder, &audio, file, buffer.data())
                                      : encodeInterleaved16(&encoder, &audio, file, buffer.data());
        if (written) {
            // Gets out the frames LAME still holds, the last one padded; without it the end of the
            // music would be missing.
            const int length = gLameEntryPoints.encodeFlush(encoder.lame, buffer.data(), kMp3OutputBytes);
            // Flushing the stream here brings out a write error, such as a full disk, before LAME
            // seeks back in the file.
            written = length >= 0 && writeBytes(file, buffer.data(), length) && std::fflush(file) == 0;
        }
        // The Info frame LAME left blank at the start: length, delay and padding.
        if (written) {
            // Has to follow encodeFlush, when the totals are final, and needs the handle still
            // open. LAME finds the place by reading past the ID3v2 tag, which is why the temporary
            // file must be readable.
            gLameEntryPoints.mp3TagsFid(encoder.lame, file);
            // The call above returns nothing, so the stream's error flag is the only sign of a
            // failed write.
            written = std::ferror(file) == 0;
        }
    }
    // Releases the mutex before the commit, which no longer needs the render file.
    audio.close();
    if (encoder.lame != nullptr) {
        (void)gLameEntryPoints.close(encoder.lame);
    }
    if (!written || !output.commit()) {
        output.discard();
        saveProblem();
        return -1;
    }
    return 0;
}

// libFLAC opens and closes the file itself, so TemporaryTarget supplies only the name and the
// final rename, and its open() is not called.
int32_t exportFlac(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                   const NoteGroupNode* group) {
    const int32_t t = exportableSlot(slot);
    if (t < 0) {
        return -1;
    }
    TemporaryTarget output(target);
    RenderedAudio audio;
    if (!audio.render(sampleRate, channels, bits, t, group)) {
        saveProblem();
        return -1;
    }
    // Begins after the render, so the percentage counts encoded frames only.
    Progress progress(t);
    // FLAC holds integers: float renders go out at 24 bits.
    const uint32_t width = audio.isFloat() ? 24 : audio.bits();
    // Distance from top-aligned to right-aligned samples: 16 for a 16-bit render, 8 for 24 bits or
    // float, 0 for 32 bits.
    const uint32_t shift = 32 - width;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr) {
        saveProblem();
        return -1;
    }
    // With verify on, libFLAC decodes its own output and compares it with the input; a mismatch
    // makes a later process or finish call fail.
    bool ok = FLAC__stream_encoder_set_verify(encoder, true) != 0;
    // The setter stands before "&& ok" so that it runs whatever came before. Values libFLAC cannot
    // encode are not refused by these setters but by the initialisation below.
    ok = FLAC__stream_encoder_set_compression_level(encoder, kFlacCompressionLevel) != 0 && ok;
    ok = FLAC__stream_encoder_set_channels(encoder, audio.channels()) != 0 && ok;
    ok = FLAC__stream_encoder_set_bits_per_sample(encoder, width) != 0 && ok;
    ok = FLAC__stream_encoder_set_sample_rate(encoder, audio.rate()) != 0 && ok;
    ok = FLAC__stream_encoder_set_total_samples_estimate(encoder, static_cast<FLAC__uint64>(audio.frames())) != 0 &&
         ok;
    bool initialised = false;
    if (ok) {
        const FLAC__StreamEncoderInitStatus status =
            FLAC__stream_encoder_init_file(encoder, output.temporaryUtf8().c_str(), nullptr, nullptr);
        initialised = status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        if (!initialised) {
            char16_t text[256];
            formatWide(text, 256, u"ERROR: initializing encoder: %S\n", FLAC__StreamEncoderInitStatusString[status]);
            showMessageBox(0, text);
        }
    }
    bool written = initialised;
    std::vector<int32_t> samples(static_cast<size_t>(kFlacBlockFrames) * audio.channels());
    int64_t done = 0;
    while (written) {
        const int32_t n = audio.read(kFlacBlockFrames, samples.data());
        if (n <= 0) {
            // 0 is the regular end of the render and -1 a short read, which must not pass as a
            // complete file.
            written = n == 0;
            break;
        }
        for (size_t i = 0; i < static_cast<size_t>(n) * audio.channels(); ++i) {
            // libFLAC wants right-aligned, sign-extended integers. Shifting in place is fine
            // because the next read fills the buffer afresh.
            samples[i] >>= shift;
        }
        written = FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<uint32_t>(n)) != 0;
        done += n;
        setFrameProgress(done, audio.frames());
    }
    if (initialised) {
        // Due after any successful initialisation, even when the loop failed: it writes the last
        // block, updates the stream header and closes the file. It stands first in the condition
        // so that a false written cannot skip it.
        written = FLAC__stream_encoder_finish(encoder) != 0 && written;
    }
    FLAC__stream_encoder_delete(encoder);
    audio.close();
    if (!written || !output.commit()) {
        output.discard();
        // A refused initialisation has already shown its own message, so the general one is left
        // out.
        if (initialised) {
            saveProblem();
        }
        return -1;
    }
    return 0;
}

// Returns libvorbis's own code when it refuses the channels, rate and quality, and -1 for the
// other failures.
int32_t exportOgg(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                  const NoteGroupNode* group) {
    const int32_t t = exportableSlot(slot);
    if (t < 0) {
        return -1;
    }
    TemporaryTarget output(target);
    RenderedAudio audio;
    if (!audio.render(sampleRate, channels, bits, t, group)) {
        saveProblem();
        return -1;
    }
    Progress progress(t);
    FILE* file = output.open();
    if (file == nullptr) {
        saveProblem();
        return -1;
    }
    vorbis_info info;
    vorbis_info_init(&info);
    // Picks a variable-bit-rate mode by quality. It fails for combinations libvorbis has no mode
    // for, and the info must be cleared even then.
    const int setup = vorbis_encode_init_vbr(&info, static_cast<long>(audio.channels()),
                                             static_cast<long>(audio.rate()), kOggQuality);
    if (setup != 0) {
        vorbis_info_clear(&info);
        audio.close();
        output.discard();
        saveProblem();
        return setup;
    }
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    vorbis_comment_init(&comment);
    // The order matters: the analysis state keeps a pointer to info, and the block is tied to the
    // analysis state.
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    // The serial number comes from the time in seconds, so two exports in one
    // second share it (each file holds one stream, so they never clash).
    seedRandom(static_cast<uint32_t>(std::time(nullptr)));
    ogg_stream_init(&stream, nextRandom());

    bool written = true;
    ogg_packet header;
    ogg_packet headerComment;
    ogg_packet headerCode;
    // Vorbis needs all three header packets, including the comment packet, which carries no tags
    // of ours here.
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flushing, unlike pageout, also gives out partly filled pages. This empties the stream of
    // headers, so the audio starts on a fresh page as the format demands.
    while (written && ogg_stream_flush(&stream, &page) != 0) {
        written = writePage(file, page);
    }
    const uint32_t count = audio.channels();
    std::vector<int32_t> samples(static_cast<size_t>(kOggBlockFrames) * count);
    int64_t done = 0;
    bool endWritten = false;
    while (written && !endWritten) {
        const int32_t n = audio.read(kOggBlockFrames, samples.data());
        if (n < 0) {
            written = false;
            break;
        }
        if (n > 0) {
            // Asks for room for a full block; a shorter last block is fine, because the count
            // passed to vorbis_analysis_wrote() says how much is valid.
            float** buffer = vorbis_analysis_buffer(&dsp, kOggBlockFrames);
            for (int32_t i = 0; i < n; ++i) {
                for (uint32_t c = 0; c < count; ++c) {
                    // libvorbis takes one float array per channel, so the interleaved samples are
                    // spread out here. The lowest value gives -1.0 and 1073741824 gives 0.5.
                    buffer[c][i] = static_cast<float>(samples[static_cast<size_t>(i) * count + c] / 2147483648.0);
                }
            }
        }
        vorbis_analysis_wrote(&dsp, n);   // 0 marks the end of the stream
        // Blocks do not match reads: one read may complete none or several, so this drains
        // whatever is ready before more samples go in.
        while (written && vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            // Packets leave through the bitrate manager, so each analysed block is handed to it
            // and the finished packets are fetched below.
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                // Gives out pages as they fill up. After the last packet it can also yield the
                // closing page, whose end-of-stream mark stops the loops.
                while (written && !endWritten && ogg_stream_pageout(&stream, &page) != 0) {
                    written = writePage(file, page);
                    endWritten = ogg_page_eos(&page) != 0;
                }
            }
        }
        done += n;
        setFrameProgress(done, audio.frames());
        if (n == 0 && !endWritten) {
            // Everything analysed: what is left in the stream is its last page.
            while (written && !endWritten && ogg_stream_flush(&stream, &page) != 0) {
                written = writePage(file, page);
                endWritten = ogg_page_eos(&page) != 0;
            }
            // A file without a page marked as the end of the stream counts as failed.
            written = written && endWritten;
            break;
        }
    }
    // Taken down in reverse order of dependence: info goes last because the analysis state refers
    // to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    audio.close();
    if (!written || !output.commit()) {
        output.discard();
        saveProblem();
        return -1;
    }
    return 0;
}
