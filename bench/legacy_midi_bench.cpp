// MIDI-to-wave as a user waits for it: a General MIDI piece of 16 channels
// (drums, about 6,000 notes in 3 minutes, pitch bends) that the benchmark
// writes, rendered to a wave file by MidiToWave with the FluidR3 sound font.
// Reports the sound font's load apart from the render, the render's speed
// as a multiple of real time, and the peak memory the render adds beyond
// the loaded sound font, for 3 and 30 minutes.
// Goals: at least 50x real time on one core; the added peak flat from 3 to
// 30 minutes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/midi_file.h"
#include "bench_support.h"
#include "legacy/legacy.h"

namespace {

void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A 120 bpm piece of the given minutes at 480 ticks a quarter: drums in
// eighths on channel 10, fifteen pitched channels of their own programs
// playing phrases of quarter and half notes, two of them bending.
std::vector<uint8_t> piece(int minutes) {
    const uint32_t quarters = static_cast<uint32_t>(minutes) * 120;
    std::vector<std::vector<uint8_t>> tracks;
    static const uint8_t programs[15] = {0, 4, 24, 32, 40, 48, 56, 60, 65, 68, 71, 73, 80, 88, 11};
    for (int channel = 0; channel < 16; ++channel) {
        std::vector<uint8_t> t;
        struct Event { uint32_t tick; std::vector<uint8_t> bytes; };
        std::vector<Event> events;
        const uint8_t ch = static_cast<uint8_t>(channel);
        if (channel == 9) {
            for (uint32_t eighth = 0; eighth < quarters * 2; ++eighth) {
                const uint32_t tick = eighth * 240;
                const uint8_t key = eighth % 4 == 0 ? 36 : eighth % 4 == 2 ? 38 : 42;
                events.push_back({tick, {static_cast<uint8_t>(0x99), key, 100}});
                events.push_back({tick + 120, {static_cast<uint8_t>(0x89), key, 0}});
            }
        } else {
            const int slot = channel < 9 ? channel : channel - 1;
            events.push_back({0, {static_cast<uint8_t>(0xC0 | ch), programs[slot]}});
            const uint32_t step = slot % 3 == 0 ? 480 : 960;   // quarters or halves
            uint32_t seed = 12345u + static_cast<uint32_t>(slot);
            for (uint32_t tick = 0; tick < quarters * 480; tick += step) {
                seed = seed * 1103515245u + 12345u;
                const uint8_t key = static_cast<uint8_t>(48 + slot + (seed >> 16) % 24);
                events.push_back({tick, {static_cast<uint8_t>(0x90 | ch), key, 80}});
                events.push_back({tick + step - 40, {static_cast<uint8_t>(0x80 | ch), key, 0}});
                if (slot < 2) {
                    for (uint32_t b = 0; b < 4; ++b) {
                        const uint32_t value = 8192 + b * 512;
                        events.push_back({tick + b * step / 4, {static_cast<uint8_t>(0xE0 | ch),
                                                                static_cast<uint8_t>(value & 0x7F),
                                                                static_cast<uint8_t>(value >> 7)}});
                    }
                }
            }
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
        uint32_t last = 0;
        if (channel == 0) {
            writeMidiVlq(t, 0);
            t.insert(t.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        }
        for (const Event& e : events) {
            writeMidiVlq(t, e.tick - last);
            last = e.tick;
            t.insert(t.end(), e.bytes.begin(), e.bytes.end());
        }
        writeMidiVlq(t, 0);
        t.insert(t.end(), {0xFF, 0x2F, 0x00});
        tracks.push_back(std::move(t));
    }
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put(out, 6, 4);
    put(out, 1, 2);
    put(out, static_cast<uint32_t>(tracks.size()), 2);
    put(out, 480, 2);
    for (const auto& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put(out, static_cast<uint32_t>(t.size()), 4);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

void BM_MidiToWave(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    bench_support::BenchHome home;
    const std::string source = home.folder() + "/piece.mid";
    const std::string target = home.folder() + "/piece.wav";
    {
        const std::vector<uint8_t> bytes = piece(minutes);
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
        MidiFileFacts facts;
        loadMidiFile(bytes.data(), bytes.size(), &facts);
        state.counters["file_seconds"] = facts.seconds;
    }
    const std::u16string wideSource = utf8ToUtf16(source), wideTarget = utf8ToUtf16(target);
    double loadSeconds = 0.0, renderSeconds = 0.0, audioSeconds = 0.0;
    int64_t addedKb = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        m2w::MidiToWave job(wideSource.c_str(), wideTarget.c_str(), 1);
        job.InitAudio();   // the sound font's load
        const auto t1 = std::chrono::steady_clock::now();
        std::ofstream("/proc/self/clear_refs") << "5";   // the peak from here on
        const int64_t before = bench_support::statusKilobytes("VmRSS:");
        job.render();
        const auto t2 = std::chrono::steady_clock::now();
        addedKb = bench_support::statusKilobytes("VmHWM:") - before;
        loadSeconds = std::chrono::duration<double>(t1 - t0).count();
        renderSeconds = std::chrono::duration<double>(t2 - t1).count();
        audioSeconds = static_cast<double>(std::filesystem::file_size(target) - 46) / (44100.0 * 4.0);
    }
    state.counters["soundfont_load_s"] = loadSeconds;
    state.counters["render_s"] = renderSeconds;
    state.counters["audio_s"] = audioSeconds;
    state.counters["x_real_time"] = audioSeconds / renderSeconds;
    state.counters["added_peak_MiB"] = static_cast<double>(addedKb) / 1024.0;
}
BENCHMARK(BM_MidiToWave)->Arg(3)->Arg(30)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
