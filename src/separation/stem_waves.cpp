// Whole-wave helpers of the stem pre-separation: reading a wave's samples,
// writing and appending them (through the wave reader's offsets), the peak
// gate that keeps separated stems from adding noise where the mix is silent,
// and the sections of long inputs. Main thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/wave_file.h"
#include "separation/separation.h"
#include "separation/separation_internal.h"

namespace {

// Moves 16-bit samples between memory and wave files as flat, channel-interleaved vectors, with an
// empty vector standing for a failed read. A new wave is built under a temporary name and then
// renamed, while an append patches the existing wave in place; both end in writeAfterData, which
// needs the offsets of a record the wave reader has filled. For the gate, peakEnvelope measures
// the mix first and gateStemFile then rewrites a stem against that envelope. For long inputs the
// order is cutWaveIntoSections, renameSectionStem once a section's stem exists, and
// joinSectionStems at the end.
std::u16string joinPath(const char16_t* folder, const char16_t* name) {
    // Without a folder the name is taken as a complete path, which is how peakEnvelope and
    // cutWaveIntoSections pass theirs.
    if (folder == nullptr || folder[0] == 0) {
        return name;
    }
    std::u16string path(folder);
    if (path.back() != u'/') {
        path += u'/';
    }
    return path + name;
}

FILE* openNarrow(const std::u16string& path, const char* mode) { return std::fopen(toNarrowBuffer(path.c_str(), 0, kCodePageUtf8), mode); }

// Stores the value low byte first, as RIFF sizes are laid out, whatever the byte order of the
// host.
void putU32(FILE* file, long offset, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (std::fseek(file, offset, SEEK_SET) == 0) {
        (void)std::fwrite(bytes, 1, 4, file);
    }
}

// Writes the samples at the data offset of a wave that holds dataBytes
// already, and the sizes that follow from it. False on a short write.
bool writeAfterData(const std::u16string& path, const WaveFileRecord& wave, const int16_t* samples,
                    uint32_t sampleCount) {
    // At least 8, so the fact count below cannot divide by zero when the header gives no bit
    // depth.
    const uint32_t bits = std::max<uint32_t>(8, wave.format.bitsPerSample);
    const uint32_t bytes = sampleCount * 2;
    const uint32_t dataSize = static_cast<uint32_t>(wave.dataSize) + bytes;
    // "r+b" keeps the header and samples already there; a "w" mode would empty the file.
    FILE* file = openNarrow(path, "r+b");
    if (file == nullptr) {
        return false;
    }
    // Samples go in before the size fields, so a short write leaves the header describing the old
    // length.
    bool ok = std::fseek(file, wave.dataOffset + wave.dataSize, SEEK_SET) == 0 &&
              (bytes == 0 || std::fwrite(samples, 1, bytes, file) == bytes);
    if (ok) {
        putU32(file, wave.dataSizeFieldOffset, dataSize);
        // A negative offset means the wave has no fact field. The count is in frames: 400 data
        // bytes at 16 bits in 2 channels give 400 * 8 / 16 / 2 = 100.
        if (wave.factOffset >= 0) {
            putU32(file, wave.factOffset, dataSize * 8 / bits / std::max<uint32_t>(1, wave.format.channels));
        }
        // The RIFF size leaves out its own first 8 bytes: data at offset 44 with 400 bytes gives
        // 436.
        putU32(file, 4, static_cast<uint32_t>(wave.dataOffset) + dataSize - 8);
        ok = std::fflush(file) == 0;
    }
    // fclose stands first in the condition so that the file is closed even when an earlier step
    // failed.
    ok = std::fclose(file) == 0 && ok;
    if (ok) {
        // Cuts off whatever followed the old data, because the new RIFF size ends at the last
        // sample. It runs after the close, when no buffered write is left to lengthen the file
        // again.
        truncateFile(path.c_str(), static_cast<uint64_t>(wave.dataOffset) + dataSize);
    }
    return ok;
}

}  // namespace

// Gives the samples in full or an empty vector: a wave that does not open, is not 16-bit, holds no
// data or reads short yields nothing. The format is filled as soon as the wave opens, so it can be
// set although the result is empty.
std::vector<int16_t> readWaveSamples(const char16_t* folder, const char16_t* name, WaveFormat* formatOut) {
    const std::u16string path = joinPath(folder, name);
    WaveFileRecord wave{};
    if (wioFileOpen(&wave, path.c_str(), 0) != kWaveOpenOk) {
        return {};
    }
    if (formatOut != nullptr) {
        *formatOut = wave.format;
    }
    std::vector<int16_t> samples;
    if (wave.format.bitsPerSample == 16 && wave.dataSize > 0) {
        samples.resize(static_cast<size_t>(wave.dataSize) / 2);
        if (std::fseek(wave.handle, wave.dataOffset, SEEK_SET) != 0 ||
            std::fread(samples.data(), 2, samples.size(), wave.handle) != samples.size()) {
            samples.clear();
        }
    }
    (void)wioFileClose(&wave);
    return samples;
}

bool writeWaveSamples(const int16_t* samples, size_t count, const char16_t* folder, const char16_t* name,
                      const WaveFormat& format, std::u16string* pathOut) {
    if (samples == nullptr && count != 0) {
        return false;
    }
    const std::u16string path = joinPath(folder, name);
    // The temporary sits in the target's folder, so the rename does not have to cross file
    // systems.
    const std::u16string temporary = path + u".tmp";
    WaveFormat pcm = format;
    pcm.bitsPerSample = 16;
    if (!createEmptyWaveFile(temporary.c_str(), pcm)) {
        return false;
    }
    WaveFileRecord wave{};
    // Opened just to learn the offsets of the new header; writeAfterData uses a handle of its own.
    bool ok = wioFileOpen(&wave, temporary.c_str(), 0) == kWaveOpenOk;
    WaveFileRecord empty = wave;
    if (ok) {
        (void)wioFileClose(&wave);
        // With a data size of zero the samples start right at the data offset.
        empty.dataSize = 0;
        ok = writeAfterData(temporary, empty, samples, static_cast<uint32_t>(count));
    }
    if (ok) {
        // The old wave is removed only after the new one is complete, so a failed write leaves it
        // in place.
        if (fileExists(path.c_str())) {
            (void)deleteFile(path.c_str());
        }
        ok = renameFile(temporary.c_str(), path.c_str()) == nullptr && fileExists(path.c_str());
    }
    if (!ok) {
        (void)deleteFile(temporary.c_str());
        return false;
    }
    if (pathOut != nullptr) {
        *pathOut = path;
    }
    return true;
}

bool appendWaveSamples(const int16_t* samples, size_t count, const char16_t* folder, const char16_t* name) {
    const std::u16string path = joinPath(folder, name);
    WaveFileRecord wave{};
    if (wioFileOpen(&wave, path.c_str(), 0) != kWaveOpenOk) {
        return false;
    }
    // The copy keeps the offsets and format past the close.
    const WaveFileRecord record = wave;
    (void)wioFileClose(&wave);
    return record.format.bitsPerSample == 16 && writeAfterData(path, record, samples, static_cast<uint32_t>(count));
}

// Each entry is the largest magnitude among the sample and its three neighbours on either side,
// which in interleaved stereo takes in both channels. A mix that is not 44.1 kHz 16-bit stereo
// gives an empty envelope, and gating with that changes nothing.
std::vector<int16_t> peakEnvelope(const char16_t* wavePath) {
    WaveFormat format{};
    const std::vector<int16_t> mix = readWaveSamples(nullptr, wavePath, &format);
    if (mix.empty() || format.channels != 2 || format.samplesPerSecond != 44100 || format.bitsPerSample != 16) {
        return {};
    }
    const size_t n = mix.size();
    std::vector<int16_t> envelope(n);
    constexpr size_t kReach = 3;
    for (size_t j = 0; j < n; ++j) {
        // Clamped at 0 because j - 3 would wrap around for the first three samples.
        const size_t first = j >= kReach ? j - kReach : 0;
        const size_t last = std::min(j + kReach, n - 1);
        int32_t peak = 0;
        for (size_t k = first; k <= last; ++k) {
            // Widened before abs, since 32768 does not fit 16 bits; the peak of a -32768 sample is
            // stored as 32767.
            peak = std::max(peak, std::abs(static_cast<int32_t>(mix[k])));
        }
        envelope[j] = static_cast<int16_t>(std::min(peak, 32767));
    }
    return envelope;
}

// Limits the stem to the mix's local peak where that peak is below 20. With an envelope of 5, -12
// becomes -5 and 3 stays; with 20 or more the sample is left alone. Samples beyond the shorter of
// the two lengths are untouched.
void gateStemSamples(int16_t* samples, size_t count, const std::vector<int16_t>& envelope) {
    constexpr int32_t kQuiet = 20;
    const size_t n = std::min(count, envelope.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t e = envelope[i];
        const int32_t s = samples[i];
        if (e < kQuiet && std::abs(s) > e) {
            // The stem keeps its sign: a negative sample clamped to +e would
            // turn quiet noise into a one-sided offset.
            samples[i] = static_cast<int16_t>(s < 0 ? -e : e);
        }
    }
}

bool gateStemFile(const char16_t* folder, const char16_t* name, const std::vector<int16_t>& envelope) {
    WaveFormat format{};
    std::vector<int16_t> stem = readWaveSamples(folder, name, &format);
    if (stem.empty() || format.bitsPerSample != 16) {
        return false;
    }
    gateStemSamples(stem.data(), stem.size(), envelope);
    return writeWaveSamples(stem.data(), stem.size(), folder, name, format, nullptr);
}

// Writes section.wav.0.wav, section.wav.1.wav and so on, and returns the common base path, which
// is not itself written here. On failure the result is empty, and failedOut names the input or the
// section that could not be written.
std::u16string cutWaveIntoSections(const char16_t* wavePath, int32_t sections, std::u16string* failedOut) {
    char16_t folder[kMaxPath];
    if (!zelWavesPath(folder, u"__sections__")) {
        return {};
    }
    if (!fileExists(folder)) {
        (void)createFolder(folder);
    }
    WaveFormat format{};
    const std::vector<int16_t> samples = readWaveSamples(nullptr, wavePath, &format);
    const std::u16string base = std::u16string(folder) + u"/section.wav";
    if (samples.empty() || sections < 1) {
        if (failedOut != nullptr) {
            *failedOut = wavePath;
        }
        return {};
    }
    // Sections end on frame boundaries, so no section starts mid-frame.
    const size_t channels = std::max<size_t>(1, format.channels);
    const size_t frames = samples.size() / channels;
    const size_t perSection = frames / static_cast<size_t>(sections);
    size_t start = 0;
    for (int32_t i = 0; i < sections; ++i) {
        // The last section takes the remainder: 10 frames in 3 sections become 3, 3 and 4.
        const size_t frameCount = i + 1 < sections ? perSection : frames - perSection * static_cast<size_t>(i);
        const std::u16string name = formatWideString(u"section.wav.%d.wav", i);
        if (!writeWaveSamples(samples.data() + start * channels, frameCount * channels, folder, name.c_str(), format,
                              nullptr)) {
            if (failedOut != nullptr) {
                *failedOut = std::u16string(folder) + u"/" + name;
            }
            return {};
        }
        start += frameCount;
    }
    return base;
}

// Refuses to overwrite: an existing numbered stem, like a missing source, gives false and changes
// nothing.
bool renameSectionStem(const char16_t* folder, const char16_t* stem, int32_t section) {
    const std::u16string from = joinPath(folder, (std::u16string(stem) + u".wav").c_str());
    const std::u16string to = joinPath(folder, formatWideString(u"%s_%d.wav", stem, section).c_str());
    if (!fileExists(from.c_str()) || fileExists(to.c_str())) {
        return false;
    }
    return renameFile(from.c_str(), to.c_str()) == nullptr;
}

bool joinSectionStems(const char16_t* folder, const char16_t* stem, int32_t sections) {
    bool ok = true;
    const std::u16string whole = std::u16string(stem) + u".wav";
    for (int32_t i = 0; i < sections; ++i) {
        const std::u16string part = formatWideString(u"%s_%d.wav", stem, i);
        WaveFormat format{};
        const std::vector<int16_t> samples = readWaveSamples(folder, part.c_str(), &format);
        if (samples.empty()) {
            ok = false;
            continue;
        }
        // Section 0 creates the whole wave and sets its format; the later ones are appended in
        // order.
        const bool written = i == 0 ? writeWaveSamples(samples.data(), samples.size(), folder, whole.c_str(), format,
                                                       nullptr)
                                    : appendWaveSamples(samples.data(), samples.size(), folder, whole.c_str());
        ok = ok && written;
        (void)deleteFile(joinPath(folder, part.c_str()).c_str());
    }
    return ok;
}
