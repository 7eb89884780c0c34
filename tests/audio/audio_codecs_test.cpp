// The audio codecs as a user meets them: files made by Debian's encoders
// (flac, oggenc, lame) and by ours open as the waves they hold; cut and
// hostile files are refused without leaving anything behind; exports decode
// back to the render; CD tracks come out of a BIN/CUE image; stems become AAC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "audio/audio_codecs_internal.h"
#include "audio/wave_file.h"
#include "audio_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A wave's format and samples scaled to -1..1 (interleaved).
struct Decoded {
    // Stays -1 unless the wave could be opened. The decode helpers put the decoder's own code here
    // when it fails.
    int32_t result = -1;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::vector<uint8_t> data;     // the data chunk as stored
    std::vector<double> samples;   // interleaved, full scale 1
    // A wave that was not read has no channels, and the check keeps that from dividing by zero.
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Builds interleaved sines: in stereo at 440 Hz the second channel runs at 660 Hz. Each channel
// starts at exactly zero, which the 8-bit check of the first stored byte depends on.
std::vector<double> tone(size_t frames, uint32_t rate, uint32_t channels, double hz, double level = 0.5) {
    std::vector<double> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Each channel its own pitch, so a swapped or lost channel shows.
            const double f = hz * (1.0 + 0.5 * c);
            out[i * channels + c] = level * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
        }
    }
    return out;
}

// Appends the low bytes of value in little-endian order, as RIFF wants them: 0x1234 in two bytes
// becomes 34 12.
void put(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A PCM (or, with 32 bits, float) wave of the samples.
void writeWave(const std::string& path, uint32_t rate, uint32_t channels, uint32_t bits,
               const std::vector<double>& samples) {
    // The width alone selects the format here, so this helper cannot write 32-bit integer waves.
    const bool isFloat = bits == 32;
    std::vector<uint8_t> data;
    for (const double s : samples) {
        const double v = std::clamp(s, -1.0, 1.0);
        if (isFloat) {
            const float f = static_cast<float>(v);
            uint32_t raw = 0;
            // The float's bit pattern is copied, not its value, so that put() can write it like an
            // integer.
            std::memcpy(&raw, &f, 4);
            put(&data, raw, 4);
        } else if (bits == 8) {
            // 8-bit waves are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
            data.push_back(static_cast<uint8_t>(std::lround(v * 127.0) + 128));
        } else {
            // The largest positive value of the width, 32767 at 16 bits, so that a full-scale
            // sample does not overflow.
            const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
            // The detour through int32_t keeps the two's complement pattern of negative samples;
            // put() then takes only the low bytes the width needs.
            put(&data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * scale))), static_cast<int>(bits / 8));
        }
    }
    std::vector<uint8_t> file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 24 of the format
    // chunk and 8 of the data chunk's header make 36, plus the data.
    put(&file, static_cast<uint32_t>(36 + data.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(&file, 16, 4);
    // Format tag 3 is IEEE float and 1 is integer PCM.
    put(&file, isFloat ? 3 : 1, 2);
    put(&file, channels, 2);
    put(&file, rate, 4);
    // Bytes per second, followed by the bytes of one frame: 176400 and 4 for 16-bit stereo at 44.1
    // kHz.
    put(&file, rate * channels * bits / 8, 4);
    put(&file, channels * bits / 8, 2);
    put(&file, bits, 2);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put(&file, static_cast<uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    writeFileBytes(path, file);
}

// Reads a wave through the application's own reader and keeps both the raw bytes, for exact
// comparisons, and the scaled samples, for comparisons with a tolerance. A wave that does not open
// gives result -1 and no samples.
Decoded readWave(const std::u16string& path) {
    Decoded out;
    WaveFileRecord wave{};
    if (wioFileOpen(&wave, path.c_str(), 0) != kWaveOpenOk) {
        return out;
    }
    out.result = 0;
    out.rate = wave.format.samplesPerSecond;
    out.channels = wave.format.channels;
    out.bits = wave.format.bitsPerSample;
    out.data.resize(static_cast<size_t>(wave.dataSize));
    std::fseek(wave.handle, wave.dataOffset, SEEK_SET);
    // The buffer is first sized by the header and then cut to what was really read, so a file
    // shorter than it claims yields fewer samples and not zeros.
    out.data.resize(std::fread(out.data.data(), 1, out.data.size(), wave.handle));
    // The tag is taken from the record while the file is still open.
    const bool isFloat = effectiveWaveFormatTag(wave) == kWaveFormatFloat;
    (void)wioFileClose(&wave);
    const uint32_t width = out.bits / 8;
    // An incomplete sample at the end is left out.
    for (size_t at = 0; at + width <= out.data.size(); at += width) {
        const uint8_t* p = out.data.data() + at;
        if (isFloat) {
            float f = 0;
            std::memcpy(&f, p, 4);
            out.samples.push_back(f);
        } else if (width == 1) {
            out.samples.push_back((p[0] - 128.0) / 128.0);
        } else {
            uint32_t raw = 0;
            for (uint32_t b = 0; b < width; ++b) {
                // Moves the sample to the top of 32 bits so that its sign bit lands in bit 31:
                // 16-bit bytes are shifted by 16 and 24, 24-bit bytes by 8, 16 and 24. One
                // division by 2^31 then serves every integer width.
                raw |= static_cast<uint32_t>(p[b]) << (8 * b + 32 - 8 * width);
            }
            out.samples.push_back(static_cast<int32_t>(raw) / 2147483648.0);
        }
    }
    return out;
}

// Signal-to-noise ratio of b against a (dB), over the shorter length.
double snrDb(const std::vector<double>& a, const std::vector<double>& b) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += a[i] * a[i];
        // The noise is the sample-by-sample difference, so a shift in time counts as noise just
        // like a coding error.
        noise += (a[i] - b[i]) * (a[i] - b[i]);
    }
    // The floor keeps two identical signals from dividing by zero; they give a very large finite
    // ratio.
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

double rmsOf(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) {
        sum += x * x;
    }
    // An empty vector is divided by 1 and gives 0.
    return std::sqrt(sum / std::max<size_t>(v.size(), 1));
}

// True only when the shell reports exit status 0, so a tool that is not installed fails the same
// way as one that refuses its input.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep spaces and accents in a path together for the shell. The path must not
// contain a single quote itself.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A FLAC of any width 4..24, written with libFLAC.
void writeFlac(const std::string& path, uint32_t rate, uint32_t channels, uint32_t bits,
               const std::vector<double>& samples, bool totalKnown = true) {
    // The assertions in this helper need it to return void, and a failed one leaves the helper,
    // not the test that called it.
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> values;
    // Full scale of the width: 2047 at 12 bits and 524287 at 20. libFLAC takes the samples as
    // right-aligned integers.
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    for (const double s : samples) {
        values.push_back(static_cast<FLAC__int32>(std::lround(s * scale)));
    }
    // libFLAC counts samples per channel here, hence the division by the channel count.
    ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, values.data(),
                                                         static_cast<uint32_t>(samples.size() / channels)));
    // The finish completes the file, including the totals in its header, so the patch below has to
    // come after it.
    ASSERT_TRUE(FLAC__stream_encoder_finish(encoder));
    FLAC__stream_encoder_delete(encoder);
    if (!totalKnown) {
        // STREAMINFO's 36-bit sample count: the low nibble of byte 21 and bytes 22-25.
        std::vector<uint8_t> bytes = readFileBytes(path);
        // The high nibble of this byte belongs to the sample width and has to survive. A total of
        // 0 means unknown in FLAC.
        bytes[21] &= 0xF0;
        std::fill(bytes.begin() + 22, bytes.begin() + 26, 0);
        writeFileBytes(path, bytes);
    }
}

// With the error code a folder that cannot be read gives an empty list and no exception.
// Subfolders are listed by name but not entered.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool anyBoxStartsWith(const std::u16string& text) {
    for (const auto& box : headlessUiHost().boxes()) {
        // Compares only the beginning, so a message may go on with details that differ from case
        // to case.
        if (box.text.compare(0, text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

std::u16string wide(const std::string& text) { return utf8ToUtf16(text); }

}  // namespace

// ===========================================================================
// Import
// ===========================================================================

class AudioImport : public ::testing::Test {
protected:
    // The hooks and the library entry points are globals that tests replace, so they are reset
    // both before and after each test.
    void SetUp() override {
        freshUiHost();
        resetCodecHooks();
        resetMpg123EntryPoints();
    }
    void TearDown() override {
        resetCodecHooks();
        resetMpg123EntryPoints();
    }
    // A 16-bit wave of a two-second tone, its samples kept.
    std::string sourceWave(const std::string& name, uint32_t channels, uint32_t rate = 44100) {
        // Two seconds are 2 * rate frames, 88200 at the default rate. The exact samples stay in
        // source, and decoded waves are compared with them.
        source = tone(2 * rate, rate, channels, 440.0);
        const std::string path = dir.file(name);
        writeWave(path, rate, channels, 16, source);
        return path;
    }
    // Decodes file to targetName in the temporary folder and reads the wave back. The target is
    // read only if the decoder answered 0, and the result kept is the decoder's answer, not the
    // reader's.
    Decoded decode(const std::string& file, const std::string& extension, const std::string& targetName) {
        const std::u16string target = dir.wideFile(targetName);
        std::u16string reason;
        const int32_t result = decodeToWaveByKind(wide(file).c_str(), wide(extension).c_str(), target.c_str(), &reason);
        Decoded out = result == 0 ? readWave(target) : Decoded{};
        out.result = result;
        return out;
    }

    TempDir dir;
    std::vector<double> source;
};

// Sends each file from the same tone through the decoder, once encoded by the flac tool from a
// 16-bit wave and once written here at widths the tool's input does not have.
TEST_F(AudioImport, LosslessFilesDecodeToTheSamplesTheyHold) {
    struct Case {
        const char* name;
        const char* command;   // "" = written by libFLAC here at bits
        const char* extension;
        uint32_t bits;
        uint32_t channels;
    };
    const Case kCases[] = {
        {"flac tool, 16-bit stereo", "flac -s -f -o", ".flac", 16, 2},
        {"flac --ogg tool, 16-bit mono (.oga)", "flac -s -f --ogg -o", ".oga", 16, 1},
        {"8-bit, written unsigned", "", ".flac", 8, 2},
        {"12-bit, moved up to 16", "", ".flac", 12, 1},
        {"20-bit, moved up to 24", "", ".flac", 20, 2},
        {"24-bit", "", ".flac", 24, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string wave = sourceWave("in.wav", c.channels);
        const std::string encoded = dir.file(std::string("in") + c.extension);
        // An empty command selects the libFLAC writer, which takes the unrounded source at the
        // width of the case.
        if (c.command[0] != 0) {
            ASSERT_TRUE(run(std::string(c.command) + " " + quoted(encoded) + " " + quoted(wave)));
        } else {
            writeFlac(encoded, 44100, c.channels, c.bits, source);
        }
        const Decoded out = decode(encoded, c.extension, "out.wav");
        ASSERT_EQ(out.result, 0);
        // Waves have whole bytes per sample, so widths are rounded up: (12 + 7) / 8 * 8 = 16 and
        // (20 + 7) / 8 * 8 = 24.
        EXPECT_EQ(out.bits, (c.bits + 7) / 8 * 8);
        EXPECT_EQ(out.channels, c.channels);
        ASSERT_EQ(out.frames(), source.size() / c.channels);
        if (c.command[0] != 0) {
            EXPECT_EQ(out.data, readWave(wide(wave)).data);   // bit for bit
        }
        // Each sample within one step of the stored width.
        const double step = std::ldexp(1.0, 1 - static_cast<int>(c.bits));
        // One step suffices as a bound: rounding costs up to half a step, and scaling up by
        // 2^(n-1) - 1 but down by 2^(n-1) costs up to another half at the tone's level of 0.5.
        double worst = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            worst = std::max(worst, std::fabs(out.samples[i] - source[i]));
        }
        EXPECT_LE(worst, step);
        if (c.bits == 8) {
            EXPECT_EQ(out.data[0], 128);   // the tone starts at zero: unsigned midpoint
        }
    }
}

// A lossy codec cannot be compared bit for bit, so the length must match exactly and the noise
// must stay below a limit per case.
TEST_F(AudioImport, LossyFilesDecodeToTheirFullLengthAndTone) {
    struct Case {
        const char* name;
        const char* command;   // then output and input
        const char* extension;
        uint32_t channels;
        double minSnrDb;       // a clean tone survives these rates with ease
    };
    const Case kCases[] = {
        {"oggenc q8 stereo", "oggenc -Q -q 8 -o", ".ogg", 2, 25},
        {"lame 320 stereo", "lame --quiet -b 320 -q 2 --noreplaygain", ".mp3", 2, 25},
        {"lame mono: block align 2", "lame --quiet -b 128 -m m", ".mp3", 1, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string wave = sourceWave("in.wav", c.channels);
        const std::string encoded = dir.file(std::string("in") + c.extension);
        // oggenc names the output first, after -o, while lame takes the input first.
        const std::string command = std::string(c.command) + " " +
                                    (c.extension == std::string(".ogg") ? quoted(encoded) + " " + quoted(wave)
                                                                        : quoted(wave) + " " + quoted(encoded));
        ASSERT_TRUE(run(command));
        const Decoded out = decode(encoded, c.extension, "out.wav");
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.bits, 16u);
        EXPECT_EQ(out.rate, 44100u);
        // The tools' delay and padding are gone: the decoded wave lines up with the source.
        EXPECT_EQ(out.frames(), source.size() / c.channels);
        // The ratio also checks the alignment: in the stereo cases a shift of a single sample
        // would by itself bring it down to about 22 dB, below the 25 required.
        EXPECT_GE(snrDb(source, out.samples), c.minSnrDb);
    }
}

// Crosses the two extensions on purpose: FLAC in an .ogg and Vorbis in an .oga. The extension may
// lead to the Ogg family, but the stream inside has to choose the decoder.
TEST_F(AudioImport, OggFilesDecodeByWhatTheyHoldWhateverTheirExtension) {
    const std::string wave = sourceWave("in.wav", 2);
    ASSERT_TRUE(run("flac -s -f --ogg -o " + quoted(dir.file("flac.ogg")) + " " + quoted(wave)));
    ASSERT_TRUE(run("oggenc -Q -o " + quoted(dir.file("vorbis.oga")) + " " + quoted(wave)));
    const Decoded flac = decode(dir.file("flac.ogg"), ".ogg", "a.wav");
    ASSERT_EQ(flac.result, 0);
    // Only FLAC can be held to the exact bytes; for the Vorbis file the full length is what is
    // checked.
    EXPECT_EQ(flac.data, readWave(wide(wave)).data);
    const Decoded vorbis = decode(dir.file("vorbis.oga"), ".oga", "b.wav");
    ASSERT_EQ(vorbis.result, 0);
    EXPECT_EQ(vorbis.frames(), source.size() / 2);
}

// Builds 22 damaged files, five from each of four formats and two FLACs with an altered header,
// and runs them all against a target that already exists.
TEST_F(AudioImport, CutAndHostileFilesAreRefusedAndLeaveNothing) {
    const std::string wave = sourceWave("in.wav", 2);
    const std::string flac = dir.file("good.flac");
    const std::string oga = dir.file("good.oga");
    const std::string ogg = dir.file("good.ogg");
    const std::string mp3 = dir.file("good.mp3");
    ASSERT_TRUE(run("flac -s -f -o " + quoted(flac) + " " + quoted(wave)));
    ASSERT_TRUE(run("flac -s -f --ogg -o " + quoted(oga) + " " + quoted(wave)));
    ASSERT_TRUE(run("oggenc -Q -q 8 -o " + quoted(ogg) + " " + quoted(wave)));
    ASSERT_TRUE(run("lame --quiet -b 320 " + quoted(wave) + " " + quoted(mp3)));
    struct Bad {
        std::string name;
        std::string extension;
        std::vector<uint8_t> bytes;
    };
    std::vector<Bad> bad;
    for (const auto& [path, extension] : std::vector<std::pair<std::string, std::string>>{
             {flac, ".flac"}, {oga, ".oga"}, {ogg, ".ogg"}, {mp3, ".mp3"}}) {
        const std::vector<uint8_t> bytes = readFileBytes(path);
        for (const double fraction : {0.1, 0.5, 0.9}) {
            // Cuts at 10, 50 and 90 percent keep a valid beginning, so the decoder starts normally
            // and has to notice the missing end.
            bad.push_back({extension + " cut at " + std::to_string(fraction), extension,
                           std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * fraction))});
        }
        // The smallest possible cut: one lost byte already has to be refused.
        bad.push_back({extension + " one byte short", extension, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)});
        std::vector<uint8_t> garbage(bytes.begin(), bytes.begin() + 4);
        // The first four bytes pass a check of the magic, and everything after them is filler up
        // to 4096 bytes.
        garbage.resize(4096, 0xA5);
        bad.push_back({extension + " magic then garbage", extension, garbage});
    }
    // FLAC whose STREAMINFO lies: no sample count, a wrong MD5.
    writeFlac(dir.file("nototal.flac"), 44100, 2, 16, source, false);
    bad.push_back({"FLAC without total samples", ".flac", readFileBytes(dir.file("nototal.flac"))});
    std::vector<uint8_t> md5 = readFileBytes(flac);
    // Byte 30 lies in the MD5 signature, which fills bytes 26 to 41 of the file. The audio itself
    // is intact, so only comparing the checksum can reveal the change.
    md5[30] ^= 0x55;
    bad.push_back({"FLAC with a wrong MD5", ".flac", md5});

    const std::u16string target = dir.wideFile("target.wav");
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // A fresh host per file, so that a box found below was shown for this file and not for an
        // earlier one.
        freshUiHost();
        // The old content shows whether a refused decode touches an existing file. It must still
        // be there afterwards, without a temporary file beside it.
        writeFileBytes(dir.file("target.wav"), {'o', 'l', 'd'});
        const std::string path = dir.file("bad" + b.extension);
        writeFileBytes(path, b.bytes);
        std::u16string reason;
        EXPECT_LT(decodeToWaveByKind(wide(path).c_str(), wide(b.extension).c_str(), target.c_str(), &reason), 0);
        EXPECT_EQ(readFileBytes(dir.file("target.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_FALSE(fs::exists(dir.file("target.wav.tmp")));
        // Either message will do, since problems with MP3 files have a text of their own.
        EXPECT_TRUE(anyBoxStartsWith(resourceString(kCannotOpenMessage)) ||
                    anyBoxStartsWith(resourceString(kMp3ProblemMessage)));
    }
}

TEST_F(AudioImport, PathsWithAccentsAndHanDecodeWithoutCopies) {
    const std::string wave = sourceWave("in.wav", 2);
    // The name combines an accent, a Han character and a space, and the targets below carry the
    // first two as well.
    const std::string base = dir.file("é漢 take");
    ASSERT_TRUE(run("flac -s -f -o " + quoted(base + ".flac") + " " + quoted(wave)));
    ASSERT_TRUE(run("flac -s -f --ogg -o " + quoted(base + ".oga") + " " + quoted(wave)));
    ASSERT_TRUE(run("oggenc -Q -o " + quoted(base + ".ogg") + " " + quoted(wave)));
    ASSERT_TRUE(run("lame --quiet " + quoted(wave) + " " + quoted(base + ".mp3")));
    for (const char* extension : {".flac", ".oga", ".ogg", ".mp3"}) {
        SCOPED_TRACE(extension);
        const Decoded out = decode(base + extension, extension, std::string("漢 é") + extension + ".wav");
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.frames(), source.size() / 2);
    }
    char16_t waves[kMaxPath];
    ASSERT_TRUE(zelWavesPath(waves, nullptr));
    for (const std::string& name : filesIn(utf16ToUtf8(waves))) {
        // rfind from position 0 tests for a prefix. A file starting with "__t" in the waves folder
        // would be a copy made under a plainer name.
        EXPECT_NE(name.rfind("__t", 0), 0u) << name;
    }
    for (const std::string& name : filesIn(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST_F(AudioImport, AMissingMpg123EntryPointIsReportedAndWritesNothing) {
    const std::string wave = sourceWave("in.wav", 2);
    ASSERT_TRUE(run("lame --quiet " + quoted(wave) + " " + quoted(dir.file("in.mp3"))));
    // One null pointer is enough to make the library count as missing. TearDown restores the entry
    // point.
    gMpg123EntryPoints.read = nullptr;
    const std::u16string target = dir.wideFile("out.wav");
    // The missing library has its own result, -3, and is reported in exactly one box before any
    // output is created.
    EXPECT_EQ(decodeMp3ToWave(dir.wideFile("in.mp3").c_str(), target.c_str(), -1, -1, false, false), -3);
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    EXPECT_EQ(headlessUiHost().boxes()[0].text, resourceString(kMp3MissingMessage));
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
    EXPECT_FALSE(fs::exists(dir.file("out.wav.tmp")));
}

// Globals, because the hooks below are lambdas without captures and can reach nothing local to the
// test.
std::vector<std::u16string> gChecked;
std::vector<std::u16string> gAnalysed;
bool gAdmit = true;

TEST_F(AudioImport, EveryKindAsksForANewZelAndAReimportReplacesTheWave) {
    gChecked.clear();
    gAnalysed.clear();
    // Answers for the check before a new Zel. gAdmit decides, so the same hook can play both the
    // refusal and the consent.
    gCodecHooks.checkCanStartRecording = [](const char16_t* source, int32_t) {
        gChecked.push_back(source);
        return gAdmit;
    };
    gCodecHooks.startAnalysisRun = [](const char16_t* path) {
        gAnalysed.push_back(path);
        return true;
    };
    const std::string wave = sourceWave("in.wav", 2);
    // Two folders, so that two different files can have the same title, take.
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    ASSERT_TRUE(run("flac -s -f -o " + quoted(dir.file("a/take.flac")) + " " + quoted(wave)));
    ASSERT_TRUE(run("oggenc -Q -o " + quoted(dir.file("a/take.ogg")) + " " + quoted(wave)));
    ASSERT_TRUE(run("flac -s -f --ogg -o " + quoted(dir.file("a/take.oga")) + " " + quoted(wave)));
    ASSERT_TRUE(run("lame --quiet " + quoted(wave) + " " + quoted(dir.file("a/take.mp3"))));
    char16_t tdirWave[kMaxPath];
    // The wave is named after the title without its extension, so all four sources lead to the
    // same file.
    ASSERT_TRUE(sharedDataPath(tdirWave, u"TDir/take.wav"));
    struct Case {
        const char* file;
        int32_t kind;
    };
    for (const Case& c : {Case{"a/take.flac", kImportFlac}, Case{"a/take.ogg", kImportOgg},
                          Case{"a/take.oga", kImportOggFlac}, Case{"a/take.mp3", kImportMp3}}) {
        SCOPED_TRACE(c.file);
        gChecked.clear();
        gAnalysed.clear();
        (void)deleteFile(tdirWave);
        // Each kind is refused first and admitted second. The order matters: the refusal is
        // checked against a folder from which the wave was just deleted.
        gAdmit = false;
        EXPECT_EQ(importAudioFile(dir.wideFile(c.file).c_str(), c.kind, -1, -1), -1);
        // The question was asked even though the answer was no.
        EXPECT_EQ(gChecked.size(), 1u);
        EXPECT_TRUE(gAnalysed.empty());
        EXPECT_FALSE(fileExists(tdirWave));   // refused: no wave, no analysis
        gAdmit = true;
        EXPECT_EQ(importAudioFile(dir.wideFile(c.file).c_str(), c.kind, -1, -1), 0);
        ASSERT_EQ(gAnalysed.size(), 1u);
        EXPECT_EQ(gAnalysed[0], tdirWave);
        // The wave is complete when the analysis gets its path, with all 88200 frames of the
        // source.
        EXPECT_EQ(readWave(tdirWave).frames(), source.size() / 2);
    }
    // The same title again from elsewhere replaces the wave.
    writeWave(dir.file("short.wav"), 44100, 1, 16, tone(1000, 44100, 1, 220.0));
    ASSERT_TRUE(run("flac -s -f -o " + quoted(dir.file("b/take.flac")) + " " + quoted(dir.file("short.wav"))));
    EXPECT_EQ(importAudioFile(dir.wideFile("b/take.flac").c_str(), kImportFlac, -1, -1), 0);
    // 1000 frames are the short wave's length; the earlier take would still show 88200.
    EXPECT_EQ(readWave(tdirWave).frames(), 1000u);
    // Without the recording check installed nothing is analysed over the current document.
    resetCodecHooks();
    EXPECT_EQ(importAudioFile(dir.wideFile("a/take.flac").c_str(), kImportFlac, -1, -1), -1);
    EXPECT_EQ(importAudioFile(dir.wideFile("a/take.wav").c_str(), 1694, -1, -1), -1);   // not a codec kind
}

// The number follows the title directly and the source's folder and extension are dropped: "Song
// One.flac" with 3 becomes "Song One3.wav".
TEST_F(AudioImport, NumberedWavesAreNamedAfterTheSource) {
    char16_t path[kMaxPath];
    ASSERT_TRUE(numberedWavePath(path, 3, u"/music/Song One.flac"));
    char16_t expected[kMaxPath];
    ASSERT_TRUE(zelWavesPath(expected, u"Song One3.wav"));
    EXPECT_EQ(std::u16string(path), std::u16string(expected));
}

// ===========================================================================
// Export
// ===========================================================================

// What the render hook writes: a tone at the asked format, frames of it.
size_t gRenderFrames = 44100;
// Set by a test to make the render hook fail before it writes anything.
bool gRenderFails = false;
// The samples of the last render before they were rounded to the file's width.
std::vector<double> gRendered;

// Takes the place of the application's renderer: it writes a 330 Hz tone in the format the
// exporter asks for and keeps the samples for the level check.
bool renderTone(const char16_t* path, int32_t rate, int32_t channels, int32_t bits, int32_t, const NoteGroupNode*) {
    if (gRenderFails) {
        return false;
    }
    char16_t target[kMaxPath];
    // A null path means the shared render file TEMP.fw, the one renderFile() reads back.
    if (path == nullptr) {
        EXPECT_TRUE(sharedDataPath(target, u"TEMP.fw"));
    } else {
        wideCopy(target, kMaxPath, path);
    }
    gRendered = tone(gRenderFrames, static_cast<uint32_t>(rate), static_cast<uint32_t>(channels), 330.0, 0.6);
    writeWave(utf16ToUtf8(target), static_cast<uint32_t>(rate), static_cast<uint32_t>(channels),
              static_cast<uint32_t>(bits), gRendered);
    return true;
}

class AudioExport : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        freshUiHost();
        resetCodecHooks();
        resetLameEntryPoints();
        resetMpg123EntryPoints();
        gRenderFrames = 44100;
        gRenderFails = false;
        // Installed after the reset, which would otherwise remove it again.
        gCodecHooks.renderToWaveFile = renderTone;
    }
    void TearDown() override {
        resetCodecHooks();
        resetLameEntryPoints();
        AudioTest::TearDown();
    }
    // The render as the render file holds it (read back, quantised).
    Decoded renderFile() {
        char16_t path[kMaxPath];
        EXPECT_TRUE(sharedDataPath(path, u"TEMP.fw"));
        // Reading the file back gives what the encoder was really fed, including the rounding to
        // the asked width.
        return readWave(path);
    }
    // Decodes an exported file with the application's own import. On failure the result is the
    // decoder's code, and after success it is that of reading the wave.
    Decoded decodeBack(const std::string& file, const char* extension) {
        std::u16string reason;
        const std::u16string target = dir.wideFile("back.wav");
        Decoded out;
        out.result = decodeToWaveByKind(wide(file).c_str(), wide(extension).c_str(), target.c_str(), &reason);
        if (out.result == 0) {
            out = readWave(target);
        }
        return out;
    }

    TempDir dir;
};

// Exports one render at four widths. The three integer widths are compared as stored bytes, and
// float, which FLAC is not given as such, within one step of 24 bits.
TEST_F(AudioExport, FlacHoldsEveryRenderWidthBitForBit) {
    for (const uint16_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string file = dir.file("take.flac");
        ASSERT_EQ(exportFlac(wide(file).c_str(), 44100, 2, bits, track, nullptr), 0);
        const Decoded render = renderFile();
        const Decoded back = decodeBack(file, ".flac");
        ASSERT_EQ(back.result, 0);
        ASSERT_EQ(back.frames(), gRenderFrames);
        if (bits == 32) {
            EXPECT_EQ(back.bits, 24u);   // float goes out at 24 bits
            double worst = 0;
            for (size_t i = 0; i < render.samples.size(); ++i) {
                worst = std::max(worst, std::fabs(back.samples[i] - render.samples[i]));
            }
            // 2^-23 is one step of a 24-bit sample at full scale 1.
            EXPECT_LE(worst, std::ldexp(1.0, -23));
        } else {
            EXPECT_EQ(back.bits, bits);
            EXPECT_EQ(back.data, render.data);
        }
    }
    EXPECT_EQ(gWaveFileMutex->depth(), 0);   // analysis and recording can take it again
}

TEST_F(AudioExport, OggAndMp3DecodeBackToTheRenderAsWellAsTheToolsEncodes) {
    struct Case {
        const char* extension;
        // The exporters share one signature, so the table can hold them as plain function
        // pointers.
        int32_t (*exporter)(const char16_t*, uint32_t, uint16_t, uint16_t, int32_t, const NoteGroupNode*);
        const char* tool;   // the tool's encode of the same render: output, input
    };
    for (const Case& c : {Case{".ogg", exportOgg, "oggenc -Q -q 8 -o %o %i"},
                          Case{".mp3", exportMp3, "lame --quiet -b 320 -q 2 %i %o"}}) {
        SCOPED_TRACE(c.extension);
        const std::string file = dir.file(std::string("take") + c.extension);
        ASSERT_EQ(c.exporter(wide(file).c_str(), 44100, 2, 16, track, nullptr), 0);
        const Decoded render = renderFile();
        const Decoded back = decodeBack(file, c.extension);
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(back.frames(), gRenderFrames);   // aligned by the Info tag / granules
        std::string tool = c.tool;
        const std::string renderCopy = dir.file("render.wav");
        const std::string toolFile = dir.file(std::string("tool") + c.extension);
        // The tool gets the render as it was read back, so both encoders start from the same
        // audio.
        writeWave(renderCopy, 44100, 2, 16, render.samples);
        // The placeholders allow for the two tools' different order of input and output.
        tool.replace(tool.find("%o"), 2, quoted(toolFile));
        tool.replace(tool.find("%i"), 2, quoted(renderCopy));
        ASSERT_TRUE(run(tool));
        const Decoded toolBack = decodeBack(toolFile, c.extension);
        const double ours = snrDb(render.samples, back.samples);
        const double theirs = snrDb(render.samples, toolBack.samples);
        // The bound is relative: our encode may be at most 1 dB worse than the tool's, whatever
        // ratio the tone itself allows.
        EXPECT_GE(ours, theirs - 1.0) << "ours " << ours << " dB, the tool's " << theirs << " dB";
    }
}

TEST_F(AudioExport, Mp3StartsWithOneID3v2TagThenConstant320Frames) {
    const std::string file = dir.file("take.mp3");
    ASSERT_EQ(exportMp3(wide(file).c_str(), 44100, 2, 16, track, nullptr), 0);
    const std::vector<uint8_t> bytes = readFileBytes(file);
    ASSERT_GT(bytes.size(), 10u);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    // The tag's size has 7 bits in each of four bytes and leaves out its own 10-byte header: the
    // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the frames would start at 267.
    const size_t tagBytes = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
    // Walk the frames: MPEG-1 layer III, bit-rate index 14 (320 kbit/s) in every one.
    size_t at = tagBytes;
    int32_t frames = 0;
    // The mask drops the lowest bit, which only tells whether a CRC is present. The rest must be
    // the sync pattern with MPEG-1 and layer III; the walk ends at the first place where it is
    // not.
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xFE) == 0xFA) {
        EXPECT_EQ(bytes[at + 2] >> 4, 14) << "frame " << frames;
        // The integer division gives 1044 bytes, and the padding bit of the frame's header adds
        // one when it is set.
        const size_t length = 144 * 320000 / 44100 + ((bytes[at + 2] >> 1) & 1);
        at += length;
        ++frames;
    }
    EXPECT_EQ(at, bytes.size());   // nothing after the last frame: no second tag
    // The search starts after the first tag's own letters, and the -1 leaves out the terminating
    // zero of the literal.
    EXPECT_EQ(std::search(bytes.begin() + 3, bytes.end(), std::begin("ID3") , std::end("ID3") - 1), bytes.end());
    // One second is 44100 / 1152, or about 38 frames, so 30 shows that the walk did not break off
    // early.
    EXPECT_GT(frames, 30);
}

// A rate is either kept or converted: 22050 goes up to 44100 and 96000 comes down to 48000.
TEST_F(AudioExport, Mp3GoesOutAtTheRatesItHas) {
    struct Case {
        uint32_t render;
        uint32_t out;
    };
    for (const Case& c : {Case{22050, 44100}, Case{48000, 48000}, Case{96000, 48000}}) {
        SCOPED_TRACE(c.render);
        gRenderFrames = c.render;   // one second
        const std::string file = dir.file("rate.mp3");
        ASSERT_EQ(exportMp3(wide(file).c_str(), c.render, 2, 16, track, nullptr), 0);
        const Decoded back = decodeBack(file, ".mp3");
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(back.rate, c.out);
        // The length in seconds has to survive the conversion. One percent, 441 frames at 44.1
        // kHz, leaves room for the resampler's edges.
        EXPECT_NEAR(static_cast<double>(back.frames()), c.out, c.out * 0.01);
    }
}

TEST_F(AudioExport, MonoMp3KeepsItsLevelOnBothEncoderRoads) {
    for (const bool integerRoad : {true, false}) {
        SCOPED_TRACE(integerRoad ? "lame_encode_buffer_int" : "lame_encode_buffer_interleaved");
        resetLameEntryPoints();
        if (!integerRoad) {
            gLameEntryPoints.encodeInt = nullptr;   // the four optional entry points are one set
        }
        const std::string file = dir.file("mono.mp3");
        ASSERT_EQ(exportMp3(wide(file).c_str(), 44100, 1, 16, track, nullptr), 0);
        const Decoded back = decodeBack(file, ".mp3");
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(back.channels, 1u);
        // The level difference in decibels. A mono signal summed twice or halved on the way would
        // be off by about 6 dB, well outside the 1 dB allowed.
        EXPECT_NEAR(20 * std::log10(rmsOf(back.samples) / rmsOf(gRendered)), 0.0, 1.0);
        const std::vector<uint8_t> bytes = readFileBytes(file);
        // The ID3 tag depends on the same optional set as the integer encoder, so without that set
        // the export still works but carries no tag.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3) == "ID3", integerRoad);
    }
}

TEST_F(AudioExport, OggExportsInOneSecondShareTheirSerialNumber) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The comparison holds only if both exports fall into the same second. The clock is read
        // before and after, and a pair that straddles the change is tried again, up to five times.
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(exportOgg(dir.wideFile("a.ogg").c_str(), 44100, 2, 16, track, nullptr), 0);
        ASSERT_EQ(exportOgg(dir.wideFile("b.ogg").c_str(), 44100, 2, 16, track, nullptr), 0);
        if (std::time(nullptr) != before) {
            continue;   // the second turned between them
        }
        const std::vector<uint8_t> a = readFileBytes(dir.file("a.ogg"));
        const std::vector<uint8_t> b = readFileBytes(dir.file("b.ogg"));
        // Bytes 14 to 17 of an Ogg page are its stream's serial number.
        EXPECT_TRUE(std::equal(a.begin() + 14, a.begin() + 18, b.begin() + 14));
        return;
    }
    // Reached only if all five pairs were split, which says nothing about the serial number and so
    // counts as a skip.
    GTEST_SKIP() << "every pair of exports straddled a second";
}

// Fails each exporter at the render, over an existing file, then asks for a track that does not
// exist. The first case must report, the second must stay silent, and both answer -1.
TEST_F(AudioExport, AFailedExportKeepsTheOldFileAndSaysSo) {
    using Exporter = int32_t (*)(const char16_t*, uint32_t, uint16_t, uint16_t, int32_t, const NoteGroupNode*);
    for (const Exporter exporter : {Exporter{exportMp3}, Exporter{exportFlac}, Exporter{exportOgg}}) {
        freshUiHost();
        writeFileBytes(dir.file("old.out"), {'o', 'l', 'd'});
        gRenderFails = true;
        EXPECT_EQ(exporter(dir.wideFile("old.out").c_str(), 44100, 2, 16, track, nullptr), -1);
        EXPECT_EQ(readFileBytes(dir.file("old.out")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_FALSE(fs::exists(dir.file("old.out.tmp")));
        EXPECT_TRUE(anyBoxStartsWith(resourceString(kSaveProblemMessage)));
        // A failed export has to give the mutex back as well, or the next user of the wave file
        // would wait.
        EXPECT_EQ(gWaveFileMutex->depth(), 0);
        // A slot not in use is refused without a word.
        freshUiHost();
        gRenderFails = false;
        // The last slot stands for one not in use. The render hook works again here, so the
        // refusal comes from the slot alone.
        EXPECT_EQ(exporter(dir.wideFile("none.out").c_str(), 44100, 2, 16, kMaxTracks - 1, nullptr), -1);
        EXPECT_TRUE(headlessUiHost().boxes().empty());
    }
    // A missing LAME entry point fails the MP3 export with the save message.
    freshUiHost();
    // Unlike the optional integer encoder, this entry point is required, and its absence ends the
    // export.
    gLameEntryPoints.mp3TagsFid = nullptr;
    EXPECT_EQ(exportMp3(dir.wideFile("old.out").c_str(), 44100, 2, 16, track, nullptr), -1);
    EXPECT_TRUE(anyBoxStartsWith(resourceString(kSaveProblemMessage)));
}

TEST_F(AudioExport, TargetsWithAccentsAndHanAreWrittenInPlace) {
    for (const char* name : {"é漢.flac", "é漢.ogg", "é漢.mp3"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        // The exporter is chosen by the name's ending, with MP3 as the remaining case.
        const auto exporter = std::string(name).ends_with(".flac") ? exportFlac
                              : std::string(name).ends_with(".ogg") ? exportOgg
                                                                    : exportMp3;
        ASSERT_EQ(exporter(wide(file).c_str(), 44100, 2, 16, track, nullptr), 0);
        // The name is UTF-8, and u8path says so when the path is built.
        EXPECT_TRUE(fs::exists(fs::u8path(file)));
    }
    for (const std::string& name : filesIn(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// ===========================================================================
// CD audio
// ===========================================================================

class CdAudio : public ::testing::Test {
protected:
    // A raw audio sector: 588 stereo frames of 16 bits, 588 * 4 = 2352 bytes.
    static constexpr uint32_t kSector = 2352;
    static constexpr uint32_t kTrack2Sectors = 150;   // two seconds at 75 sectors a second
    // One second, half the length of track 2, so the two tracks cannot be mixed up by size.
    static constexpr uint32_t kTrack3Sectors = 75;
    void SetUp() override {
        freshUiHost();
        resetCodecHooks();
        // A disc whose first track is 2: a ramp of bytes to tell the positions apart.
        image.resize(static_cast<size_t>(kTrack2Sectors + kTrack3Sectors) * kSector);
        for (size_t i = 0; i < image.size(); ++i) {
            // The first term alone would repeat every 256 bytes; i / 997 shifts the pattern as it
            // goes, so a read from the wrong offset differs.
            image[i] = static_cast<uint8_t>((i * 7 + i / 997) & 0xFF);
        }
        writeFileBytes(dir.file("album.bin"), image);
        // Index times are minutes, seconds and frames of 1/75 s: 00:02:00 is sector 150, just
        // where track 2 ends.
        const std::string cue =
            "FILE \"album.bin\" BINARY\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 03 AUDIO\n"
            "    INDEX 01 00:02:00\n";
        writeFileBytes(dir.file("album.cue"), std::vector<uint8_t>(cue.begin(), cue.end()));
    }
    void TearDown() override { resetCodecHooks(); }
    // Tracks are addressed as if the cue sheet were a folder holding the .cda files.
    std::u16string cda(const char* name) { return wide(dir.file("album.cue") + "/" + name); }

    TempDir dir;
    std::vector<uint8_t> image;
};

TEST_F(CdAudio, ATrackOfADiscStartingAtTwoExtractsWhole) {
    struct Case {
        const char* cda;
        size_t first;
        size_t sectors;
    };
    for (const Case& c : {Case{"Track02.cda", 0, kTrack2Sectors}, Case{"Track03.cda", kTrack2Sectors, kTrack3Sectors}}) {
        SCOPED_TRACE(c.cda);
        const std::u16string target = dir.wideFile("track.wav");
        // The range -1 to -1 asks for the whole track.
        ASSERT_EQ(extractCdTrack(cda(c.cda).c_str(), target.c_str(), -1, -1, true), 0);
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("track.wav"));
        // The 44-byte header is followed by the plain sectors: for track 2, 44 + 150 * 2352 =
        // 352844 bytes.
        ASSERT_EQ(bytes.size(), 44 + c.sectors * kSector);
        // Compares with the image at the track's first sector, so a track numbered by its position
        // on the disc and not by the cue sheet would show.
        EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), image.begin() + static_cast<long>(c.first * kSector)));
        const Decoded wave = readWave(target);
        EXPECT_EQ(wave.rate, 44100u);
        EXPECT_EQ(wave.channels, 2u);
        EXPECT_EQ(wave.bits, 16u);
    }
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(CdAudio, ARangeFallsOnWholeFrames) {
    const std::u16string target = dir.wideFile("part.wav");
    // 0.100001 s is 17,640.18 bytes: the range starts at frame 4,410 (byte 17,640).
    ASSERT_EQ(extractCdTrack(cda("Track02.cda").c_str(), target.c_str(), 0.100001, 1.000003, true), 0);
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("part.wav"));
    // The end is rounded down too: 1.000003 s is 176400.5 bytes and becomes 176400. A range that
    // started inside a frame would split samples and swap channels.
    ASSERT_EQ(bytes.size(), 44u + 176400 - 17640);
    EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), image.begin() + 17640));
}

// The numbers lie before the first track, after the last one and at zero. They fail quietly, in
// contrast to a read error.
TEST_F(CdAudio, TracksTheDiscLacksFailWithoutAMessage) {
    for (const char* name : {"Track01.cda", "Track09.cda", "Track00.cda"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(extractCdTrack(cda(name).c_str(), dir.wideFile("none.wav").c_str(), -1, -1, true), -1);
        EXPECT_FALSE(fs::exists(dir.file("none.wav")));
    }
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(CdAudio, AnImageCutShortReportsTheReadAndLeavesNoWave) {
    // Cut inside a sector of track 3.
    writeFileBytes(dir.file("album.bin"), std::vector<uint8_t>(image.begin(), image.begin() +
                                                                   static_cast<long>((kTrack2Sectors + 10) * kSector + 1000)));
    // Track 3 itself exists and its first ten sectors can be read, so the failure comes in the
    // middle of writing and has to clean up what was begun.
    EXPECT_EQ(extractCdTrack(cda("Track03.cda").c_str(), dir.wideFile("cut.wav").c_str(), -1, -1, true), -1);
    EXPECT_TRUE(anyBoxStartsWith(u"There is a problem reading the CD:\n\n"));
    EXPECT_FALSE(fs::exists(dir.file("cut.wav")));
    EXPECT_FALSE(fs::exists(dir.file("cut.wav.tmp")));
}

// Imports one track that exists and one that does not, with hooks that count the questions and the
// analyses.
TEST_F(CdAudio, ImportAsksForANewZelAndAnswersWhetherItExtracted) {
    gChecked.clear();
    gAnalysed.clear();
    gCodecHooks.checkCanStartRecording = [](const char16_t* source, int32_t) {
        gChecked.push_back(source);
        return true;
    };
    gCodecHooks.startAnalysisRun = [](const char16_t* path) {
        gAnalysed.push_back(path);
        return true;
    };
    EXPECT_TRUE(importCdTrack(cda("Track03.cda").c_str(), -1, -1));
    ASSERT_EQ(gAnalysed.size(), 1u);
    // The analysed path leads to the complete track: the header and 75 sectors.
    EXPECT_EQ(readFileBytes(utf16ToUtf8(gAnalysed[0])).size(), 44u + kTrack3Sectors * kSector);
    EXPECT_FALSE(importCdTrack(cda("Track07.cda").c_str(), -1, -1));
    // Still one question: a track that cannot be extracted gets neither the recording check nor an
    // analysis.
    EXPECT_EQ(gChecked.size(), 1u);
    EXPECT_EQ(gAnalysed.size(), 1u);
}

// ===========================================================================
// AAC stems
// ===========================================================================

struct Packed {
    std::vector<std::u16string> files;
    std::vector<std::u16string> names;
    std::vector<std::u16string> colours;
    // Whether all five files were there at the moment of the call. It has to be noted then,
    // because the exporter deletes them afterwards.
    bool filesExisted = false;
};
Packed gPacked;

// Takes the packer's place. It copies the strings, so that the test can look at them after the
// export has returned, and reports success.
bool recordPackage(const char16_t* const files[5], const char16_t* const names[4], const char16_t* const colours[4],
                   const char16_t*) {
    gPacked = Packed{};
    gPacked.filesExisted = true;
    // Five files but only four names and colours, as the full mix goes along with the four stems.
    for (int i = 0; i < 5; ++i) {
        gPacked.files.push_back(files[i]);
        gPacked.filesExisted = gPacked.filesExisted && fileExists(files[i]);
    }
    for (int i = 0; i < 4; ++i) {
        gPacked.names.push_back(names[i]);
        gPacked.colours.push_back(colours[i]);
    }
    return true;
}

// ffprobe's "key=value" lines for the first audio stream.
std::string probe(const std::string& file) {
    // The answer goes through a file beside the probed one, since std::system gives back only a
    // status.
    const std::string out = file + ".probe";
    (void)std::system(("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,"
                       "bit_rate -of default=noprint_wrappers=1 " + quoted(file) + " > " + quoted(out)).c_str());
    const std::vector<uint8_t> bytes = readFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

// Finds the number after "key=", for example 2 in "channels=2", and gives -1 when the key is
// absent. atol stops at the end of the line.
long probeValue(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 1);
}

// For the functions that start from finished wave files and need no renderer or track. The stem
// export from layers is tested with the AudioExport fixture further down.
class StemExport : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        resetCodecHooks();
    }
    void TearDown() override { resetCodecHooks(); }
    TempDir dir;
};

// Separators and control characters become underscores, and so does a dot at the beginning or end.
// "../x" keeps its second dot, which is harmless once the slash is gone, and an empty name still
// gives one character.
TEST_F(StemExport, NamesBecomeSafeFileNameParts) {
    struct Case {
        const char16_t* name;
        const char16_t* safe;
    };
    for (const Case& c : {Case{u"Vocals", u"Vocals"}, Case{u"../x", u"_._x"}, Case{u"..", u"__"},
                          Case{u"a/b\\c", u"a_b_c"}, Case{u"tab\there", u"tab_here"}, Case{u"", u"_"},
                          Case{u"Bass 漢", u"Bass 漢"}}) {
        EXPECT_EQ(safeFileNamePart(c.name), c.safe) << utf16ToUtf8(c.name);
    }
}

TEST_F(StemExport, EachM4aIsAacAtTheRateChannelsAndBitRate) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
    };
    for (const Case& c : {Case{44100, 2}, Case{48000, 1}, Case{22050, 2}}) {
        SCOPED_TRACE(c.rate);
        // Noise: a tone alone would not need the whole bit rate.
        std::vector<double> noise(44100 * 5 * 2);
        // A fixed seed makes the noise the same in each run.
        uint32_t state = 12345;
        for (double& x : noise) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to 0..1, then centred and halved, which leaves noise
            // between -0.25 and 0.25.
            x = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.5;
        }
        // The input stays 44.1 kHz stereo in all cases, so the others need a change of rate or
        // channels as well as the encoding.
        writeWave(dir.file("in.wav"), 44100, 2, 16, noise);
        const std::string out = dir.file("out.m4a");
        ASSERT_EQ(transcodeWavToAac(dir.wideFile("in.wav").c_str(), wide(out).c_str(), c.rate, c.channels), 0);
        const std::string text = probe(out);
        EXPECT_NE(text.find("codec_name=aac"), std::string::npos) << text;
        EXPECT_EQ(probeValue(text, "sample_rate"), static_cast<long>(c.rate));
        EXPECT_EQ(probeValue(text, "channels"), c.channels);
        // Allows 20 percent either way, 153600 to 230400, since the encoder steers towards the
        // rate and does not hit it exactly.
        EXPECT_NEAR(static_cast<double>(probeValue(text, "bit_rate")), 192000.0, 192000.0 * 0.2) << text;
    }
    // No encoder takes 44,000 Hz.
    EXPECT_EQ(transcodeWavToAac(dir.wideFile("in.wav").c_str(), dir.wideFile("odd.m4a").c_str(), 44000, 2), -1);
    EXPECT_TRUE(anyBoxStartsWith(u"Could not find a suitable AAC conversion format."));
    EXPECT_FALSE(fs::exists(dir.file("odd.m4a")));
}

// Each input holds a constant 0.1, so the mix at a given frame tells directly how many of the
// waves are still sounding there.
TEST_F(StemExport, FixedNamesSumEveryWaveIntoTheFullMixAndHandFiveFilesOn) {
    // Different lengths: the full mix is as long as the longest, the others padded.
    const char* names[] = {"vocals.wav", "drums.wav", "bass.wav", "Other.wav"};
    const size_t lengths[] = {44100, 22050, 30000, 44100};
    std::u16string paths[4];
    // Points into the strings of paths, which therefore have to stay unchanged while the export
    // runs.
    const char16_t* waves[4];
    for (int i = 0; i < 4; ++i) {
        // The lengths are in frames; the factor 2 is for the two channels.
        writeWave(dir.file(names[i]), 44100, 2, 16, std::vector<double>(lengths[i] * 2, 0.1));
        paths[i] = dir.wideFile(names[i]);
        waves[i] = paths[i].c_str();
    }
    gCodecHooks.callSaveStems = recordPackage;
    ASSERT_EQ(exportStemsFixedNames(dir.wideFile("set.stem.mp4").c_str(), waves), 0);
    ASSERT_EQ(gPacked.files.size(), 5u);
    EXPECT_TRUE(gPacked.filesExisted);
    // The display names come from the kinds recognised in the file names, whatever their capitals:
    // Other.wav and drums.wav are both found.
    EXPECT_EQ(gPacked.names, (std::vector<std::u16string>{u"Vocals", u"Drums", u"Bass", u"Other"}));
    EXPECT_EQ(gPacked.colours[0], u"#ffff9a");
    for (const std::u16string& file : gPacked.files) {
        EXPECT_FALSE(fileExists(file.c_str()));   // handed over, then deleted
    }
    char16_t mix[kMaxPath];
    // The mix's wave stays in the folder after the export, while the encoded files are deleted.
    ASSERT_TRUE(zelWavesPath(mix, u"__stemfiles__/__fullmix__.wav"));
    const Decoded sum = readWave(mix);
    ASSERT_EQ(sum.frames(), 44100u);
    const double step = 1.0 / 32768.0;
    // The tolerance is one 16-bit step per wave, because each of them was rounded when it was
    // written.
    EXPECT_NEAR(sum.samples[0], 0.4, 4 * step);            // all four
    EXPECT_NEAR(sum.samples[2 * 25000], 0.3, 4 * step);    // drums ended
    EXPECT_NEAR(sum.samples[2 * 40000], 0.2, 4 * step);    // bass ended too
}

TEST_F(StemExport, TwoInputsOfOneKindOrNoPackerFailAndKeepTheFiles) {
    const char* names[] = {"vocals.wav", "Voice.wav", "bass.wav", "other.wav"};   // Voice counts as vocals
    std::u16string paths[4];
    const char16_t* waves[4];
    for (int i = 0; i < 4; ++i) {
        writeWave(dir.file(names[i]), 44100, 2, 16, std::vector<double>(4410 * 2, 0.1));
        paths[i] = dir.wideFile(names[i]);
        waves[i] = paths[i].c_str();
    }
    gCodecHooks.callSaveStems = recordPackage;
    // Emptied first, so that no files below means that the packer was not called.
    gPacked = Packed{};
    EXPECT_EQ(exportStemsFixedNames(dir.wideFile("set.stem.mp4").c_str(), waves), -1);
    EXPECT_TRUE(gPacked.files.empty());
    EXPECT_TRUE(anyBoxStartsWith(resourceString(kSaveProblemMessage)));

    // Without a packer: 10483, and the ".m4a" files stay for the user.
    freshUiHost();
    resetCodecHooks();
    writeWave(dir.file("drums.wav"), 44100, 2, 16, std::vector<double>(4410 * 2, 0.1));
    paths[1] = dir.wideFile("drums.wav");
    // Assigning to the string may move its characters, so the pointer is taken again.
    waves[1] = paths[1].c_str();
    EXPECT_EQ(exportStemsFixedNames(dir.wideFile("set.stem.mp4").c_str(), waves), -1);
    EXPECT_TRUE(anyBoxStartsWith(resourceString(kSaveProblemMessage)));
    char16_t kept[kMaxPath];
    ASSERT_TRUE(zelWavesPath(kept, u"__stemfiles__/__fullmix__.m4a"));
    // Only handing the files to a packer leads to their deletion; after this failure the encoded
    // mix is still there.
    EXPECT_TRUE(fileExists(kept));
}

// What each render pass of a stem export had soloed.
std::vector<std::vector<uint16_t>> gSoloedPerPass;

// Looks at the solo flags while a pass is being rendered, the only time they are set, and then
// renders the usual tone so that the export can go on.
bool recordSoloedLayers(const char16_t* path, int32_t rate, int32_t channels, int32_t bits, int32_t slot,
                        const NoteGroupNode* group) {
    std::vector<uint16_t> soloed;
    const TrackRecord& t = gTracks[slot];
    for (uint16_t i = 0; i < t.layerCount; ++i) {
        if ((t.layers[i].flags & kLayerFlagSolo) != 0) {
            soloed.push_back(t.layers[i].id);
        }
    }
    gSoloedPerPass.push_back(soloed);
    return renderTone(path, rate, channels, bits, slot, group);
}

// Exports three layers spread over two of the four stems, and checks what each pass had soloed,
// the flags afterwards and the names handed to the packer.
TEST_F(AudioExport, StemsSoloTheirAudibleLayersAndLeaveTheFlagsAsTheyWere) {
    // Layers 40 (bass, switched off), 41 (bass), 42 (vocals); stems renamed "../x" for vocals.
    TrackRecord& t = gTracks[track];
    t.layerCount = 3;
    // The IDs differ from the positions 0 to 2, so a mix-up of the two would show in the recorded
    // passes.
    const uint16_t ids[] = {40, 41, 42};
    const uint16_t stems[] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        // Cleared first, so that no flag or other field of an earlier layer remains.
        t.layers[i] = LayerEntry{};
        t.layers[i].id = ids[i];
        t.layers[i].stem = stems[i];
    }
    t.layers[0].flags = kLayerFlagOff;
    t.stemCount = 4;
    wideCopy(t.stemNames[0].name, kNameLength, u"../x");
    gSoloedPerPass.clear();
    gCodecHooks.renderToWaveFile = recordSoloedLayers;
    gCodecHooks.callSaveStems = recordPackage;
    ASSERT_EQ(exportStems(dir.wideFile("song.stem.mp4").c_str(), 44100, 2, 16, track, nullptr), 0);
    // Passes: drums, bass, other, vocals, full mix.
    ASSERT_EQ(gSoloedPerPass.size(), 5u);
    // A stem without layers is still rendered, which keeps the number of files at five.
    EXPECT_TRUE(gSoloedPerPass[0].empty());
    EXPECT_EQ(gSoloedPerPass[1], (std::vector<uint16_t>{41}));
    EXPECT_TRUE(gSoloedPerPass[2].empty());
    EXPECT_EQ(gSoloedPerPass[3], (std::vector<uint16_t>{42}));
    // The full mix solos the audible layers together. Layer 40 is missing here as in the bass
    // pass, because it is switched off.
    EXPECT_EQ(gSoloedPerPass[4], (std::vector<uint16_t>{41, 42}));
    // The flags must be as before: the off flag was not lost, and no solo flag stays behind on the
    // other two layers.
    EXPECT_EQ(t.layers[0].flags, kLayerFlagOff);
    EXPECT_EQ(t.layers[1].flags, 0);
    EXPECT_EQ(t.layers[2].flags, 0);
    // The renamed stem keeps its name for the package; its file is named safely.
    ASSERT_EQ(gPacked.names.size(), 4u);
    EXPECT_EQ(gPacked.names[3], u"../x");
    EXPECT_EQ(gPacked.files[3].find(u"/../"), std::u16string::npos);
    char16_t folder[kMaxPath];
    ASSERT_TRUE(zelWavesPath(folder, u"__stemfiles__/"));
    for (const std::u16string& file : gPacked.files) {
        // Each file must lie in the stem folder, so the renamed stem cannot lead the path out of
        // it.
        EXPECT_EQ(file.rfind(folder, 0), 0u) << utf16ToUtf8(file);
    }
}
