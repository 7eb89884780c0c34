// AAC stem export: a document's four stems (drums, bass, other, vocals) and
// its full mix, or four stem waves and their sum, each encoded as AAC
// (libavcodec's "aac", 192,000 bit/s) in an MPEG-4 ".m4a" file, then packed
// by callSaveStems. Work files live in "__stemfiles__" in the ZelWaves folder.
// Owns no globals. Main thread; each render takes its own locks.
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "analysis/layer_types.h"
#include "audio/audio_codecs_internal.h"
#include "audio/wave_file.h"
#include "document/layers.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "platform/shared_library.h"
#include "utils/utils.h"

namespace {

constexpr int64_t kAacBitRate = 192000;   // 24,000 bytes per second
// Block length in frames, shared by the transcoder's read loop and the summing of the full mix.
constexpr int32_t kReadFrames = 4096;
constexpr const char16_t* kWorkFolder = u"__stemfiles__";
// Reserved for the mix: exportStems renames a stem that would take this file name.
constexpr const char16_t* kFullMixName = u"__fullmix__";
constexpr const char16_t* kNoAacFormat = u"Could not find a suitable AAC conversion format.";
// Saved layer states while the export solos layers of its own.
constexpr int32_t kLayerFlagWasOff = 0x20;
constexpr int32_t kLayerFlagWasSolo = 0x40;
// Stem kinds in export order: drums, bass, other, vocals.
constexpr int32_t kStemOrder[] = {3, 1, 2, 0};
constexpr int32_t kStemCount = 4;
// The index is the stem kind, the same numbering as in kStemOrder, whose first entry 3 therefore
// means drums.
constexpr const char16_t* kFixedNames[kStemCount] = {u"vocals", u"bass", u"other", u"drums"};

// libav is opened on the first transcode, not at program start: its four
// libraries pull in some ninety more, a tenth of a second of every start.
#define LIBAV_FUNCTIONS(X) X(av_log_set_level) X(av_channel_layout_default) X(av_channel_layout_uninit) \
    X(av_channel_layout_copy) X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_read) \
    X(av_audio_fifo_size) X(av_audio_fifo_write) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) \
    X(av_frame_unref) X(avcodec_find_encoder_by_name) X(avcodec_alloc_context3) X(avcodec_free_context) \
    X(avcodec_open2) X(avcodec_parameters_from_context) X(avcodec_receive_packet) X(avcodec_send_frame) \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(avformat_alloc_output_context2) \
    X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header) X(av_interleaved_write_frame) \
    X(av_write_trailer) X(avio_open) X(avio_closep) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) \
    X(swr_get_out_samples) X(swr_free)

// The fields and the name table in libavLoaded expand from the same list, so the nth name belongs
// to the nth field. Add a function to the list and both follow.
struct LibavFunctions {
    LIBAV_FUNCTIONS(LIBRARY_FUNCTION_FIELD)
};

LibavFunctions gLibav{};

// False when the libraries or a function are missing: no AAC encoder then.
bool libavLoaded() {
    // The static initialiser runs once, even with several threads calling. A failure is remembered
    // as well, so the libraries are not tried again until the program restarts.
    static const bool loaded = [] {
        static constexpr const char* kNames[] = {LIBAV_FUNCTIONS(LIBRARY_FUNCTION_NAME)};
        // The major versions come from the headers used for the build. The code reads and writes
        // libav structs directly, and their layout is tied to the major version.
        return resolveLibraryTable({"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                                    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)},
                                   kNames, &gLibav);
    }();
    return loaded;
}

// Ties the end of the progress display to scope, so an early return in exportStems still closes
// it.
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

bool workFolder(std::u16string* out) {
    char16_t folder[kMaxPath];
    if (!zelWavesPath(folder, kWorkFolder) || (!fileExists(folder) && createFolder(folder) != 0)) {
        return false;
    }
    *out = folder;
    return true;
}

// The lowest byte is printed first: 0x332211 becomes "#112233". That is seven characters and the
// terminator, which fills the buffer exactly.
std::u16string colourText(int32_t colour) {
    char16_t text[8];
    formatWide(text, 8, u"#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

// The encoder side of one transcode; everything is freed when it goes away.
struct AacWriter {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t pts = 0;
    // libav's free functions for packet, frame, resampler and codec context accept a null pointer,
    // so a set-up that stopped halfway can be torn down here. The output file is still open at
    // this point only if transcodeWavToAac did not reach its own close, and freeing the format
    // context would not close it.
    ~AacWriter() {
        gLibav.av_packet_free(&packet);
        gLibav.av_frame_free(&frame);
        if (fifo != nullptr) {
            gLibav.av_audio_fifo_free(fifo);
        }
        gLibav.swr_free(&resampler);
        gLibav.avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) {
                gLibav.avio_closep(&format->pb);
            }
            gLibav.avformat_free_context(format);
        }
    }
    // Sends a frame (nullptr: the end) and writes every packet it gives.
    bool encode(AVFrame* input) {
        if (gLibav.avcodec_send_frame(codec, input) < 0) {
            return false;
        }
        // One frame in may give no packet or several, so the loop runs until the encoder asks for
        // more input (EAGAIN) or, after a null frame, reports its end.
        while (true) {
            const int status = gLibav.avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return true;
            }
            if (status < 0) {
                return false;
            }
            // Packets are timed in ticks of 1 / sample rate, but the muxer may have chosen another
            // time base for the stream when it wrote the header.
            gLibav.av_packet_rescale_ts(packet, codec->time_base, format->streams[0]->time_base);
            packet->stream_index = 0;
            // This call takes over the packet's data and leaves the packet blank, so the same one
            // can be filled again without an unref.
            if (gLibav.av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
    }
    // Encodes whole frames from the FIFO (with flush, the rest too).
    bool drain(bool flush) {
        // The encoder wants frames of exactly this size, except for the last. With a size of 1,024
        // and 2,500 samples waiting, two frames go out and 452 stay for the next call, or leave as
        // a short final frame when flush is set.
        const int size = codec->frame_size;
        while (gLibav.av_audio_fifo_size(fifo) >= size || (flush && gLibav.av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(size, gLibav.av_audio_fifo_size(fifo));
            // The encoder may still hold a reference to the previous buffer, so the frame lets go
            // of it and gets a new one. Sample count, format and layout have to be set before
            // av_frame_get_buffer, which sizes the buffer from them.
            gLibav.av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            if (gLibav.av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 ||
                gLibav.av_frame_get_buffer(frame, 0) < 0 ||
                gLibav.av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n) {
                return false;
            }
            // Timestamps count samples, matching the codec's time base of 1 / sample rate.
            frame->pts = pts;
            pts += n;
            if (!encode(frame)) {
                return false;
            }
        }
        return true;
    }
};

// One wave's samples as interleaved floats, block by block.
bool readFloatFrames(WaveFileRecord* wave, int32_t count, std::vector<float>* out, int32_t* got) {
    const uint32_t width = wave->format.bitsPerSample / 8;
    const uint32_t channels = wave->format.channels;
    const bool isFloat = effectiveWaveFormatTag(*wave) == kWaveFormatFloat;
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * channels * width);
    // A short read is not an error here; it yields fewer frames, and an incomplete frame at the
    // end is dropped. For 16-bit stereo, 4,098 bytes give 1,024 frames. The division relies on
    // isReadableWave having ruled out zero channels and widths below a byte.
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), wave->handle);
    *got = static_cast<int32_t>(read / (channels * width));
    out->resize(static_cast<size_t>(*got) * channels);
    const uint8_t* p = bytes.data();
    for (float& value : *out) {
        if (isFloat) {
            std::memcpy(&value, p, sizeof value);
        } else if (width == 2) {
            value = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
        } else if (width == 3) {
            // The three bytes go into the top of a 32-bit word so that the sample's sign bit
            // becomes the word's sign bit: 0x800000 turns into 0x80000000 and then -1.0.
            const auto x = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                                (static_cast<uint32_t>(p[2]) << 24));
            value = static_cast<float>(x / 2147483648.0);
        } else {
            value = (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        }
        p += width;
    }
    return true;
}

// Admits just the formats readFloatFrames can decode, and has to be asked before it: its last
// branch takes whatever is left over as unsigned 8-bit.
bool isReadableWave(const WaveFileRecord& wave) {
    const uint16_t tag = effectiveWaveFormatTag(wave);
    const uint16_t bits = wave.format.bitsPerSample;
    return wave.format.channels > 0 && wave.format.samplesPerSecond > 0 &&
           ((tag == kWaveFormatPcm && (bits == 8 || bits == 16 || bits == 24)) ||
            (tag == kWaveFormatFloat && bits == 32));
}

bool sameNameUsed(const std::u16string& name, const std::vector<std::u16string>& used) {
    return std::any_of(used.begin(), used.end(),
                       [&name](const std::u16string& other) { return compareNoCase(other.c_str(), name.c_str()) == 0; });
}

// Deletes what the export made; keep leaves the ".m4a" files for the user.
void deleteFiles(const std::vector<std::u16string>& files) {
    for (const std::u16string& file : files) {
        (void)deleteFile(file.c_str());
    }
}

}  // namespace

// Turns a user's stem name into one path component. Separators and control characters become
// underscores, and a null or empty name becomes "_".
std::u16string safeFileNamePart(const char16_t* name) {
    std::u16string safe;
    for (const char16_t* p = name; p != nullptr && *p != 0; ++p) {
        const char16_t unit = *p;
        safe.push_back(unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\' ? u'_' : unit);
    }
    // No "." or ".." parts: a name of dots becomes underscores.
    if (std::all_of(safe.begin(), safe.end(), [](char16_t unit) { return unit == u'.'; })) {
        std::replace(safe.begin(), safe.end(), u'.', u'_');
    }
    // Each pass replaces one dot, so the loop ends: "a...b" becomes "a_..b" and then "a__.b".
    while (safe.find(u"..") != std::u16string::npos) {
        safe.replace(safe.find(u".."), 2, u"_.");
    }
    if (safe.empty()) {
        safe = u"_";
    }
    return safe;
}

// Returns 0 on success and -1 on failure. Samples pass from the wave through the resampler, which
// also changes channel count and layout, into a FIFO that recuts them to the encoder's frame size,
// and from there to the muxer. Output goes to a temporary file that takes the target's name only
// after everything, the close included, has succeeded.
int32_t transcodeWavToAac(const char16_t* source, const char16_t* target, uint32_t sampleRate, uint16_t channels) {
    WaveFileRecord wave{};
    if (wioFileOpen(&wave, source, 0) != kWaveOpenOk) {
        return -1;
    }
    const AVCodec* codec = nullptr;
    if (libavLoaded()) {
        // FFmpeg's notices go nowhere; failures come back as results.
        gLibav.av_log_set_level(AV_LOG_QUIET);
        codec = gLibav.avcodec_find_encoder_by_name("aac");
    }
    bool rateTaken = false;
    // The rate must be in the encoder's own list; no nearest rate is chosen. Without a codec the
    // loop is skipped and rateTaken stays false.
    for (const int* rate = codec != nullptr ? codec->supported_samplerates : nullptr; rate != nullptr && *rate != 0;
         ++rate) {
        rateTaken = rateTaken || static_cast<uint32_t>(*rate) == sampleRate;
    }
    if (!isReadableWave(wave) || codec == nullptr || !rateTaken || channels == 0 || channels > 8) {
        (void)wioFileClose(&wave);
        // The message is about the requested output format. A source wave that cannot be decoded
        // returns -1 without a message from here.
        if (codec == nullptr || !rateTaken || channels == 0 || channels > 8) {
            showMessageBox(0, kNoAacFormat);
        }
        return -1;
    }
    TemporaryTarget output(target);
    const std::string path = output.temporaryUtf8();
    AacWriter writer;
    // "ipod" is FFmpeg's name for its muxer of the M4A flavour of MPEG-4.
    bool ok = gLibav.avformat_alloc_output_context2(&writer.format, nullptr, "ipod", path.c_str()) >= 0 &&
              (writer.codec = gLibav.avcodec_alloc_context3(codec)) != nullptr;
    if (ok) {
        writer.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        writer.codec->sample_rate = static_cast<int>(sampleRate);
        gLibav.av_channel_layout_default(&writer.codec->ch_layout, channels);
        writer.codec->bit_rate = kAacBitRate;
        writer.codec->time_base = AVRational{1, static_cast<int>(sampleRate)};
        // MPEG-4 keeps the codec configuration in the file header, not in the packets. The encoder
        // must know this before it is opened.
        if ((writer.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            writer.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        ok = gLibav.avcodec_open2(writer.codec, codec, nullptr) >= 0;
    }
    AVStream* stream = ok ? gLibav.avformat_new_stream(writer.format, nullptr) : nullptr;
    // The parameters can be copied only after avcodec_open2, which fills in the configuration data
    // the header needs.
    ok = stream != nullptr && gLibav.avcodec_parameters_from_context(stream->codecpar, writer.codec) >= 0;
    if (ok) {
        stream->time_base = writer.codec->time_base;
        ok = gLibav.avio_open(&writer.format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             gLibav.avformat_write_header(writer.format, nullptr) >= 0;
    }
    AVChannelLayout inLayout{};
    gLibav.av_channel_layout_default(&inLayout, wave.format.channels);
    ok = ok && gLibav.swr_alloc_set_opts2(&writer.resampler, &writer.codec->ch_layout, AV_SAMPLE_FMT_FLTP,
                                   static_cast<int>(sampleRate), &inLayout, AV_SAMPLE_FMT_FLT,
                                   static_cast<int>(wave.format.samplesPerSecond), 0, nullptr) >= 0 &&
         gLibav.swr_init(writer.resampler) >= 0;
    // The resampler has its own copy of the layout by now, so this one can be released whether or
    // not the set-up worked.
    gLibav.av_channel_layout_uninit(&inLayout);
    // The capacity of four frames is a starting size; av_audio_fifo_write enlarges the FIFO when
    // more arrives. The frame size is known because the encoder is already open.
    ok = ok && (writer.fifo = gLibav.av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, writer.codec->frame_size * 4)) != nullptr &&
         (writer.frame = gLibav.av_frame_alloc()) != nullptr && (writer.packet = gLibav.av_packet_alloc()) != nullptr;
    ok = ok && std::fseek(wave.handle, wave.dataOffset, SEEK_SET) == 0;

    std::vector<float> input;
    const int outCapacity = static_cast<int>(gLibav.swr_get_out_samples(writer.resampler, kReadFrames)) + 64;
    std::vector<std::vector<float>> planes(channels, std::vector<float>(static_cast<size_t>(std::max(outCapacity, 64))));
    // Planar audio is handed to the resampler and the FIFO as an array with one pointer per
    // channel.
    std::vector<uint8_t*> planePointers(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        planePointers[c] = reinterpret_cast<uint8_t*>(planes[c].data());
    }
    int64_t left = wave.frames;
    bool ended = false;
    while (ok && !ended) {
        int32_t got = 0;
        // Once the frames are used up, want is 0 and nothing is read, which leads to one last pass
        // with got at 0. A wave that is shorter than its header says ends the same way.
        const auto want = static_cast<int32_t>(std::min<int64_t>(kReadFrames, left));
        if (want > 0) {
            ok = readFloatFrames(&wave, want, &input, &got);
            left -= got;
        }
        ended = got == 0;
        const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
        // A null input tells the resampler to give up the samples it still holds. The same pass
        // calls drain with flush set, so the incomplete last frame is encoded too.
        const int made = gLibav.swr_convert(writer.resampler, planePointers.data(), static_cast<int>(planes[0].size()),
                                     ended ? nullptr : &in, got);
        ok = ok && made >= 0 &&
             gLibav.av_audio_fifo_write(writer.fifo, reinterpret_cast<void**>(planePointers.data()), made) == made &&
             writer.drain(ended);
    }
    // The null frame makes the encoder release its delayed packets. They must be written before
    // the trailer, which completes the file's index.
    ok = ok && writer.encode(nullptr) && gLibav.av_write_trailer(writer.format) >= 0;
    if (writer.format != nullptr && writer.format->pb != nullptr) {
        // Closed here instead of in the destructor because a failed final write shows up in this
        // result, and before commit so that the finished file is complete. The close comes first
        // in the expression so that it also happens after an earlier failure.
        ok = gLibav.avio_closep(&writer.format->pb) >= 0 && ok;
    }
    (void)wioFileClose(&wave);
    if (!ok || !output.commit()) {
        output.discard();
        return -1;
    }
    return 0;
}

// Renders and encodes four stems and the full mix, then packs them into target; returns 0 or -1.
// Stems are separated by changing the solo flags of the track's own layers, so these are saved
// first and restored before packing.
int32_t exportStems(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                    const NoteGroupNode* group) {
    const int32_t t = resolveTrack(slot);
    std::u16string folder;
    if (t < 0) {
        return -1;
    }
    Progress progress(t);
    TrackRecord& track = gTracks[t];
    // Must be asked before the loop below clears the solo flags.
    const bool anySolo = trackHasSoloLayer(t);
    for (uint16_t i = 0; i < track.layerCount; ++i) {
        LayerEntry& layer = track.layers[i];
        // Marks left by an earlier export are dropped before the present state is recorded. A
        // muted layer ends up with just the WasOff mark, a soloed one with just WasSolo.
        layer.flags &= ~(kLayerFlagWasOff | kLayerFlagWasSolo);
        layer.flags |= (layer.flags & kLayerFlagOff) != 0 ? kLayerFlagWasOff : 0;
        layer.flags |= (layer.flags & kLayerFlagSolo) != 0 ? kLayerFlagWasSolo : 0;
        layer.flags &= ~(kLayerFlagOff | kLayerFlagSolo);
    }
    const bool soloBefore = gCurrentSoloActive;
    gCurrentSoloActive = true;
    bool ok = workFolder(&folder);
    std::vector<std::u16string> files;
    std::u16string names[kStemCount];
    std::u16string colours[kStemCount];
    std::vector<std::u16string> usedNames;
    // The pass after the last stem is the full mix, which ignores the stem kind. The first failure
    // ends the loop.
    for (int32_t pass = 0; ok && pass <= kStemCount; ++pass) {
        const bool fullMix = pass == kStemCount;
        const int32_t kind = fullMix ? -1 : kStemOrder[pass];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            LayerEntry& layer = track.layers[i];
            // Repeats what the user was hearing: with a solo anywhere, the soloed layers count,
            // otherwise those not switched off. A muted drum layer therefore stays out of both the
            // drum stem and the mix.
            const bool audible = anySolo ? (layer.flags & kLayerFlagWasSolo) != 0 : (layer.flags & kLayerFlagWasOff) == 0;
            layer.flags &= ~kLayerFlagSolo;
            if ((fullMix || layer.stem == kind) && audible) {
                layer.flags |= kLayerFlagSolo;
            }
        }
        std::u16string name = kFullMixName;
        if (!fullMix) {
            // An unnamed stem, or a kind beyond the track's stem count, falls back to the built-in
            // name and colour.
            const bool named = kind < track.stemCount && track.stemNames[kind].name[0] != 0;
            names[pass] = named ? track.stemNames[kind].name : stemName(kind);
            colours[pass] = colourText(named ? track.stemNames[kind].colour : stemColour(kind));
            // Only the file name is altered. The package receives the name as the user wrote it,
            // through names[pass].
            name = safeFileNamePart(names[pass].c_str());
            // Two stems of one name still get files of their own.
            while (sameNameUsed(name, usedNames) || compareNoCase(name.c_str(), kFullMixName) == 0) {
                // Two stems called "Bass" become "Bass" and "Bass_". The comparison ignores case,
                // so "bass" would be changed as well.
                name += u"_";
            }
            usedNames.push_back(name);
        }
        const std::u16string wave = folder + u"/" + name + u".wav";
        const std::u16string aac = folder + u"/" + name + u".m4a";
        ok = gCodecHooks.renderToWaveFile != nullptr &&
             gCodecHooks.renderToWaveFile(wave.c_str(), static_cast<int32_t>(sampleRate), channels, bits, t, group) &&
             transcodeWavToAac(wave.c_str(), aac.c_str(), sampleRate, channels) == 0;
        (void)deleteFile(wave.c_str());
        if (ok) {
            files.push_back(aac);
        }
    }
    // Reached after success and failure alike, because the passes end the loop instead of
    // returning. A return added between the saving loop and here would leave the user's layers
    // with the export's flags.
    for (uint16_t i = 0; i < track.layerCount; ++i) {
        LayerEntry& layer = track.layers[i];
        layer.flags &= ~(kLayerFlagOff | kLayerFlagSolo);
        layer.flags |= (layer.flags & kLayerFlagWasOff) != 0 ? kLayerFlagOff : 0;
        layer.flags |= (layer.flags & kLayerFlagWasSolo) != 0 ? kLayerFlagSolo : 0;
        layer.flags &= ~(kLayerFlagWasOff | kLayerFlagWasSolo);
    }
    gCurrentSoloActive = soloBefore;
    // ok means that five passes each added a file, so indexes 0 to 4 exist. The lists borrow
    // pointers from the strings, which must stay unchanged until callSaveStems returns.
    if (ok) {
        // The package lists the stems in the order the stem format reads them.
        const char16_t* fileList[kStemCount + 1] = {files[0].c_str(), files[1].c_str(), files[2].c_str(),
                                                    files[3].c_str(), files[4].c_str()};
        const char16_t* nameList[kStemCount] = {names[0].c_str(), names[1].c_str(), names[2].c_str(),
                                                names[3].c_str()};
        const char16_t* colourList[kStemCount] = {colours[0].c_str(), colours[1].c_str(), colours[2].c_str(),
                                                  colours[3].c_str()};
        ok = gCodecHooks.callSaveStems != nullptr && gCodecHooks.callSaveStems(fileList, nameList, colourList, target);
        // The encoded files are removed once the package exists; if packing fails they stay in the
        // work folder.
        if (ok) {
            deleteFiles(files);
        }
    }
    if (!ok) {
        showMessageBox(0, resourceString(kSaveProblemMessage));
        return -1;
    }
    return 0;
}

// Builds the same package from four finished waves, whose file titles decide the stem kind.
// Returns 0 or -1.
int32_t exportStemsFixedNames(const char16_t* target, const char16_t* const waves[4]) {
    std::u16string folder;
    if (!workFolder(&folder)) {
        showMessageBox(0, resourceString(kSaveProblemMessage));
        return -1;
    }
    bool ok = true;
    bool kindTaken[kStemCount] = {};
    std::vector<std::u16string> files;
    std::u16string names[kStemCount];
    std::u16string colours[kStemCount];
    for (int32_t i = 0; ok && i < kStemCount; ++i) {
        char16_t title[kMaxPath];
        copyFileTitle(title, waves[i]);
        int32_t kind = 0;   // any other name counts as vocals
        for (int32_t k = 0; k < kStemCount; ++k) {
            if (compareNoCase(title, kFixedNames[k]) == 0) {
                kind = k;
            }
        }
        // Two inputs of one kind would write one file twice.
        ok = !kindTaken[kind];
        // One wave with an unknown title is accepted as vocals, but a second one, or one next to a
        // wave titled "vocals", stops the export.
        kindTaken[kind] = true;
        const std::u16string aac = folder + u"/" + stemName(kind) + u".m4a";
        // The output is fixed at 44,100 Hz stereo; the transcoder resamples waves of another rate
        // or channel count.
        ok = ok && transcodeWavToAac(waves[i], aac.c_str(), 44100, 2) == 0;
        if (ok) {
            files.push_back(aac);
            // File, name and colour follow the caller's order of waves, so the three lists agree
            // index by index.
            names[i] = stemName(kind);
            colours[i] = colourText(stemColour(kind));
        }
    }
    // The full mix: every wave summed with saturation, shorter ones padded with silence.
    const std::u16string mixWave = folder + u"/" + kFullMixName + u".wav";
    const std::u16string mixAac = folder + u"/" + kFullMixName + u".m4a";
    if (ok) {
        WaveFileRecord inputs[kStemCount] = {};
        int32_t opened = 0;
        // After a failed open, the break leaves that wave out of opened. A wave that opens but
        // does not match is still counted, because the increment runs before ok is tested, and so
        // it is closed below.
        for (; opened < kStemCount && ok; ++opened) {
            ok = wioFileOpen(&inputs[opened], waves[opened], 0) == kWaveOpenOk;
            if (!ok) {
                break;
            }
            // The samples are added one to one without conversion, so the waves must be 16-bit PCM
            // and share the first one's channel count and rate.
            ok = effectiveWaveFormatTag(inputs[opened]) == kWaveFormatPcm && inputs[opened].format.bitsPerSample == 16 &&
                 inputs[opened].format.channels == inputs[0].format.channels &&
                 inputs[opened].format.samplesPerSecond == inputs[0].format.samplesPerSecond &&
                 std::fseek(inputs[opened].handle, inputs[opened].dataOffset, SEEK_SET) == 0;
        }
        int64_t longest = 0;
        for (int32_t i = 0; i < opened; ++i) {
            longest = std::max<int64_t>(longest, inputs[i].frames);
        }
        const uint32_t channels = ok ? inputs[0].format.channels : 0;
        const uint64_t dataBytes = static_cast<uint64_t>(longest) * channels * 2;
        TemporaryTarget mix(mixWave.c_str());
        FILE* file = ok ? mix.open() : nullptr;
        // The size is tested before the header is written, since the header stores it in 32 bits.
        // Ten seconds of stereo at 44,100 Hz make 441,000 * 2 * 2 = 1,764,000 bytes.
        ok = ok && file != nullptr && dataBytes <= kMaxWaveDataBytes46 &&
             writeWaveHeader44(file, static_cast<uint16_t>(channels), inputs[0].format.samplesPerSecond, 16,
                               static_cast<uint32_t>(dataBytes));
        // Sums are kept in 32 bits: four 16-bit samples reach at most 131,072 in magnitude, so
        // clamping can wait until the end.
        std::vector<int32_t> sum;
        std::vector<int16_t> block;
        for (int64_t done = 0; ok && done < longest; done += kReadFrames) {
            const auto n = static_cast<size_t>(std::min<int64_t>(kReadFrames, longest - done));
            sum.assign(n * channels, 0);
            block.resize(n * channels);
            for (int32_t i = 0; i < kStemCount; ++i) {
                // A wave of 5,000 frames gives 4,096 to the first block, 904 to the second and
                // none after that; the zeroed sum supplies its silence.
                const int64_t available = std::clamp<int64_t>(inputs[i].frames - done, 0, static_cast<int64_t>(n));
                const size_t count = static_cast<size_t>(available) * channels;
                if (count > 0 && std::fread(block.data(), 2, count, inputs[i].handle) != count) {
                    ok = false;
                }
                for (size_t s = 0; s < count; ++s) {
                    sum[s] += block[s];
                }
            }
            for (size_t s = 0; s < sum.size(); ++s) {
                // The inputs have been added by now, so block can serve as the output buffer.
                // 30,000 + 10,000 is held at 32,767 instead of wrapping to a negative value.
                block[s] = static_cast<int16_t>(std::clamp(sum[s], -32768, 32767));
            }
            ok = ok && std::fwrite(block.data(), 2, sum.size(), file) == sum.size();
        }
        for (int32_t i = 0; i < opened && i < kStemCount; ++i) {
            if (inputs[i].handle != nullptr) {
                (void)wioFileClose(&inputs[i]);
            }
        }
        // The mix has to be committed first, because the transcoder opens it by its final name.
        ok = ok && mix.commit() && transcodeWavToAac(mixWave.c_str(), mixAac.c_str(), 44100, 2) == 0;
        if (ok) {
            files.push_back(mixAac);
        }
    }
    // As in exportStems, ok guarantees five files: the four stems in the caller's order, then the
    // mix.
    if (ok) {
        const char16_t* fileList[kStemCount + 1] = {files[0].c_str(), files[1].c_str(), files[2].c_str(),
                                                    files[3].c_str(), files[4].c_str()};
        const char16_t* nameList[kStemCount] = {names[0].c_str(), names[1].c_str(), names[2].c_str(),
                                                names[3].c_str()};
        const char16_t* colourList[kStemCount] = {colours[0].c_str(), colours[1].c_str(), colours[2].c_str(),
                                                  colours[3].c_str()};
        ok = gCodecHooks.callSaveStems != nullptr && gCodecHooks.callSaveStems(fileList, nameList, colourList, target);
        if (ok) {
            deleteFiles(files);
        }
    }
    if (!ok) {
        showMessageBox(0, resourceString(kSaveProblemMessage));
        return -1;
    }
    return 0;
}
