// The audio codecs beside Debian's tools on one 44.1 kHz stereo file of 1 and
// 4 minutes (chords of harmonic tones over quiet noise, so the encoders work
// as on music): encode to FLAC, MP3 (320 kbit/s), Ogg Vorbis (q 0.8) and AAC
// (192 kbit/s), decode FLAC, MP3 and Ogg, and a CD track out of a BIN/CUE
// image. The exports read a render file placed beforehand, so the times are
// the codecs' alone. Counters: "x_real_time" (seconds of audio per second)
// and "peak_rss_MiB" after the run (flat between 1 and 4 minutes means the
// codecs stream).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/audio_codecs.h"
#include "bench_support.h"
#include "zel_bench_support.h"
#include "document/document.h"
#include "utils/utils.h"

namespace {

// Doubles as the length of a synthesis block in frames, so that Files::wave writes exactly one
// second per block.
constexpr uint32_t kRate = 44100;

// What all the benchmarks here share: the private home, the current Zel and the input waves. home
// is declared first, so it is built before the other members and destroyed after them.
struct Files {
    bench_support::BenchHome home;
    std::string folder;
    int32_t track = -1;
    Files() {
        // The folder functions below depend on the home that the member home has already set up;
        // their order in this body matters for the same reason.
        folder = home.folder();
        initFolders();
        createDataFolders(false);
        initNoteGroups();
        installZelListHooks();
        (void)bench_support::makeCurrentZel();
        track = gCurrentTrack;
        gCodecHooks.renderToWaveFile = [](const char16_t*, int32_t, int32_t, int32_t, int32_t, const NoteGroupNode*) {
            return true;   // the render file is already in place
        };
    }
    // Returns the path of the stereo 16-bit wave of that many seconds, made on the first call for
    // each length and found on disk afterwards. The callers ask for it before their timed loops,
    // so the synthesis is not in the figures.
    std::string wave(int seconds) {
        const std::string path = folder + "/take" + std::to_string(seconds) + ".wav";
        if (std::filesystem::exists(path)) {
            return path;
        }
        // Written a second at a time, so the benchmark's own memory stays flat.
        const size_t frames = static_cast<size_t>(seconds) * kRate;
        FILE* file = std::fopen(path.c_str(), "wb");
        // Two channels of two bytes make 4 bytes a frame: 60 s are 2,646,000 frames or 10,584,000
        // bytes. The WAV size fields have 32 bits, which at this rate is enough for about 24,000
        // s.
        const uint32_t data = static_cast<uint32_t>(frames * 4);
        // The 44-byte WAV header as eleven little-endian words, so the host must be little-endian
        // too. Two words hold a pair of 16-bit fields, low half first: 0x00020001 is format 1
        // (PCM) with 2 channels, 0x00100004 is 4 bytes per frame with 16 bits per sample. The RIFF
        // size is 36 + data because it leaves out its own first 8 bytes.
        const uint32_t header[] = {0x46464952, 36 + data, 0x45564157, 0x20746d66, 16, 0x00020001, kRate, kRate * 4,
                                   0x00100004, 0x61746164, data};
        std::fwrite(header, 1, sizeof header, file);
        std::vector<int16_t> block(static_cast<size_t>(kRate) * 2);
        // State of a linear congruential generator that wraps at 32 bits. The fixed seed gives the
        // same samples in every run, so figures can be compared between runs.
        uint32_t noise = 1;
        const double chords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6},
                                     {196.0, 246.9, 293.7}};
        // frames is a whole multiple of kRate, so the last block is full as well and block never
        // needs a shorter write.
        for (size_t first = 0; first < frames; first += kRate) {
            for (size_t k = 0; k < kRate; ++k) {
                const size_t i = first + k;
                // Each chord lasts two seconds and the four repeat every eight: at 5 s, i is
                // 220,500, and 220,500 / 88,200 gives chord 2.
                const double* chord = chords[(i / (2 * kRate)) % 4];
                const double t = static_cast<double>(i) / kRate;
                double left = 0;
                for (int n = 0; n < 3; ++n) {
                    for (int h = 1; h <= 4; ++h) {
                        // The harmonics fall off as 1/h, so the sum stays below 3 x 0.05 x (1 +
                        // 1/2 + 1/3 + 1/4) = 0.3125. With the hiss added that is far from full
                        // scale, and the conversion to 16 bits cannot overflow.
                        left += 0.05 / h * std::sin(2 * std::numbers::pi * chord[n] * h * t);
                    }
                }
                noise = noise * 1664525u + 1013904223u;
                // The upper 24 bits become a value from 0 up to 1, then one within 0.005 of zero.
                // The low bits are dropped because they repeat after short periods in such a
                // generator.
                const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
                block[k * 2] = static_cast<int16_t>(std::lround((left + hiss) * 32767));
                // Quieter and with the hiss inverted, so the right channel is no mere scaled copy
                // of the left.
                block[k * 2 + 1] = static_cast<int16_t>(std::lround((left * 0.8 - hiss) * 32767));
            }
            std::fwrite(block.data(), sizeof(int16_t), block.size(), file);
        }
        std::fclose(file);
        return path;
    }
    // The wave as the render file the exports read.
    void placeRender(int seconds) {
        char16_t path[kMaxPath];
        (void)sharedDataPath(path, u"TEMP.fw");
        // Both lengths go to the same render file name, so the copy must overwrite; without the
        // option the second one would throw.
        std::filesystem::copy_file(wave(seconds), utf16ToUtf8(path), std::filesystem::copy_options::overwrite_existing);
    }
};

// Built at the first call, then shared, so each wave is made once per program run. Its destruction
// at exit removes the home folder.
Files& files() {
    static Files f;
    return f;
}

// Sets the counters once the loop is over. The rate divides the audio processed by the time
// measured: five iterations of 60 s in 2 s give 150. ru_maxrss is in kilobytes on Linux and is the
// high-water mark of this process since it started, so it never falls from one benchmark to the
// next, and the tools, being child processes, are not in it.
void finish(benchmark::State& state, int seconds) {
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Times a shell command by the wall clock, including the start of the shell and the tool. It
// reports through SetIterationTime, so its benchmarks must be registered with UseManualTime
// (TOOL_BENCH).
void timeCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

using Exporter = int32_t (*)(const char16_t*, uint32_t, uint16_t, uint16_t, int32_t, const NoteGroupNode*);

// The exporter gets no source path: its input is the render file, so placeRender must come first.
// Rate, channels and bits match the header that Files::wave writes.
void encodeOurs(benchmark::State& state, Exporter exporter, const char* extension) {
    const int seconds = static_cast<int>(state.range(0));
    Files& f = files();
    f.placeRender(seconds);
    const std::u16string target = utf8ToUtf16(f.folder + "/ours" + extension);
    for (auto _ : state) {
        if (exporter(target.c_str(), kRate, 2, 16, f.track, nullptr) != 0) {
            state.SkipWithError("export failed");
            return;
        }
    }
    finish(state, seconds);
}

void BM_EncodeFlac(benchmark::State& state) { encodeOurs(state, exportFlac, ".flac"); }
void BM_EncodeMp3(benchmark::State& state) { encodeOurs(state, exportMp3, ".mp3"); }
void BM_EncodeOgg(benchmark::State& state) { encodeOurs(state, exportOgg, ".ogg"); }

// Takes the wave by its path, so unlike the three exporters above it needs no placeRender.
void BM_EncodeAac(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const std::u16string source = utf8ToUtf16(files().wave(seconds));
    const std::u16string target = utf8ToUtf16(files().folder + "/ours.m4a");
    for (auto _ : state) {
        if (transcodeWavToAac(source.c_str(), target.c_str(), kRate, 2) != 0) {
            state.SkipWithError("transcode failed");
            return;
        }
    }
    finish(state, seconds);
}

// The tools' encodes of the same file.
void toolEncode(benchmark::State& state, const std::string& pattern) {
    // The pattern must contain %i, since replace throws when find has no match. The quotes keep a
    // path with spaces one argument.
    const int seconds = static_cast<int>(state.range(0));
    std::string command = pattern;
    const std::string in = "'" + files().wave(seconds) + "'";
    command.replace(command.find("%i"), 2, in);
    timeCommand(state, command);
    finish(state, seconds);
}

void BM_ToolEncodeFlac(benchmark::State& state) {
    // Every iteration writes the same output, hence -f. With -V flac also decodes and checks its
    // result while encoding, which counts in its time.
    toolEncode(state, "flac -s -f -5 -V -o '" + files().folder + "/tool.flac' %i");
}
void BM_ToolEncodeMp3(benchmark::State& state) {
    toolEncode(state, "lame --quiet -b 320 -q 2 %i '" + files().folder + "/tool.mp3'");
}
void BM_ToolEncodeOgg(benchmark::State& state) {
    toolEncode(state, "oggenc -Q -q 8 -o '" + files().folder + "/tool.ogg' %i");
}
void BM_ToolEncodeAac(benchmark::State& state) {
    toolEncode(state, "ffmpeg -y -v quiet -i %i -c:a aac -b:a 192k '" + files().folder + "/tool.m4a'");
}

// Decodes of the tools' files: ours, then the tool's own decoder.
void decode(benchmark::State& state, const char* extension, const std::string& tool) {
    // An empty tool selects our decoder. Both ways read the same input file, made once per length
    // and kind, so their times compare directly.
    const int seconds = static_cast<int>(state.range(0));
    Files& f = files();
    const std::string in = f.folder + "/dec" + std::to_string(seconds) + extension;
    const std::string wave = "'" + f.wave(seconds) + "'";
    const std::string make = std::string(extension) == ".flac" ? "flac -s -f -o '" + in + "' " + wave
                             : std::string(extension) == ".mp3" ? "lame --quiet -b 320 " + wave + " '" + in + "'"
                                                                : "oggenc -Q -q 8 -o '" + in + "' " + wave;
    // The encoder runs only when the input is not there yet, and before any timing.
    if (!std::filesystem::exists(in) && std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("the tool could not make the input");
        return;
    }
    if (!tool.empty()) {
        std::string command = tool;
        command.replace(command.find("%i"), 2, "'" + in + "'");
        command.replace(command.find("%o"), 2, "'" + f.folder + "/tool_out.wav'");
        timeCommand(state, command);
        finish(state, seconds);
        return;
    }
    const std::u16string source = utf8ToUtf16(in);
    const std::u16string target = utf8ToUtf16(f.folder + "/ours_out.wav");
    std::u16string reason;
    for (auto _ : state) {
        if (decodeToWaveByKind(source.c_str(), utf8ToUtf16(extension).c_str(), target.c_str(), &reason) != 0) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    finish(state, seconds);
}

void BM_DecodeFlac(benchmark::State& state) { decode(state, ".flac", ""); }
void BM_DecodeMp3(benchmark::State& state) { decode(state, ".mp3", ""); }
void BM_DecodeOgg(benchmark::State& state) { decode(state, ".ogg", ""); }
void BM_ToolDecodeFlac(benchmark::State& state) { decode(state, ".flac", "flac -s -f -d -o %o %i"); }
void BM_ToolDecodeMp3(benchmark::State& state) { decode(state, ".mp3", "mpg123 -q -w %o %i"); }
void BM_ToolDecodeOgg(benchmark::State& state) { decode(state, ".ogg", "oggdec -Q -o %o %i"); }

void BM_ExtractCdTrack(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    Files& f = files();
    const std::string bin = f.folder + "/disc" + std::to_string(seconds) + ".bin";
    const std::string cue = f.folder + "/disc" + std::to_string(seconds) + ".cue";
    if (!std::filesystem::exists(bin)) {
        // The wave's samples as one audio track, padded to whole sectors.
        std::filesystem::copy_file(f.wave(seconds), bin);
        // Rounds up to the next CD sector of 2,352 bytes, filling with zeros. The wave of 60 s has
        // 10,584,044 bytes with its header, that is 4,500 sectors and 44 bytes, so the image gets
        // 4,501. The header stays in front and plays as 11 frames of sound.
        std::filesystem::resize_file(bin, (std::filesystem::file_size(bin) / 2352 + 1) * 2352);
        FILE* file = std::fopen(cue.c_str(), "w");
        // Names the image without its folder, so the two files must stay side by side.
        std::fprintf(file, "FILE \"%s\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                     std::filesystem::path(bin).filename().c_str());
        std::fclose(file);
    }
    // The track is addressed as if it were a file below the cue sheet; no such file exists on
    // disk.
    const std::u16string cda = utf8ToUtf16(cue + "/Track01.cda");
    const std::u16string target = utf8ToUtf16(f.folder + "/track.wav");
    for (auto _ : state) {
        if (extractCdTrack(cda.c_str(), target.c_str(), -1, -1, true) != 0) {
            state.SkipWithError("extraction failed");
            return;
        }
    }
    finish(state, seconds);
}

}  // namespace

#define SIZES(name) BENCHMARK(name)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond)
// Wall-clock time instead of the main thread's processor time, to match how the tools are timed.
#define CODEC_BENCH(name) SIZES(name)->UseRealTime()
#define TOOL_BENCH(name) SIZES(name)->UseManualTime()
CODEC_BENCH(BM_EncodeFlac);
TOOL_BENCH(BM_ToolEncodeFlac);
CODEC_BENCH(BM_EncodeMp3);
TOOL_BENCH(BM_ToolEncodeMp3);
CODEC_BENCH(BM_EncodeOgg);
TOOL_BENCH(BM_ToolEncodeOgg);
CODEC_BENCH(BM_EncodeAac);
TOOL_BENCH(BM_ToolEncodeAac);
CODEC_BENCH(BM_DecodeFlac);
TOOL_BENCH(BM_ToolDecodeFlac);
CODEC_BENCH(BM_DecodeMp3);
TOOL_BENCH(BM_ToolDecodeMp3);
CODEC_BENCH(BM_DecodeOgg);
TOOL_BENCH(BM_ToolDecodeOgg);
CODEC_BENCH(BM_ExtractCdTrack);
