// Recordings synthesised with a known answer for the whole-analysis tests
// and the speed benchmark: harmonic tones (optionally stretched, with
// vibrato), a kick drum, filtered noise bursts, and the mixes made of them.
// Samples are in -1..1 at 44.1 kHz; waveBytes makes a RIFF WAVE file of
// them. Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace synthetic_audio {

constexpr uint32_t kRate = 44100;
constexpr double kTurn = 2.0 * std::numbers::pi;
// Fade at each end of a tone, so that no click starts an unpitched sound.
constexpr double kFadeSeconds = 0.005;

// A harmonic tone: partial k (firstPartial..partials) at k x hz x
// sqrt(1 + b (k^2 - 1)) with amplitude amplitude / k^tilt.
struct Tone {
    double start;
    double seconds;
    double hz;
    double amplitude;
    int32_t partials = 1;
    double tilt = 1.0;
    int32_t firstPartial = 1;
    double inharmonicity = 0.0;
    double vibratoSemitones = 0.0;
    double vibratoHz = 0.0;
};

inline void addTone(std::vector<double>& out, const Tone& t) {
    const size_t from = static_cast<size_t>(t.start * kRate + 0.5);
    const size_t count = static_cast<size_t>(t.seconds * kRate + 0.5);
    const size_t fade = static_cast<size_t>(kFadeSeconds * kRate);
    for (int32_t k = t.firstPartial; k <= t.partials; ++k) {
        const double ratio = k * std::sqrt(1.0 + t.inharmonicity * (k * k - 1.0));
        if (ratio * t.hz * std::pow(2.0, t.vibratoSemitones / 12.0) >= kRate / 2.0) {
            break;
        }
        const double a = t.amplitude / std::pow(k, t.tilt);
        double phase = 0.0;
        for (size_t i = 0; i < count && from + i < out.size(); ++i) {
            const double time = static_cast<double>(i) / kRate;
            const double bend = std::pow(2.0, t.vibratoSemitones * std::sin(kTurn * t.vibratoHz * time) / 12.0);
            const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - i) / fade});
            out[from + i] += a * edge * std::sin(phase);
            phase += kTurn * ratio * t.hz * bend / kRate;
        }
    }
}

inline std::vector<double> render(const std::vector<Tone>& tones, double seconds) {
    std::vector<double> out(static_cast<size_t>(seconds * kRate + 0.5), 0.0);
    for (const Tone& t : tones) {
        addTone(out, t);
    }
    return out;
}

// A kick drum: a sine sweeping from 150 to 50 Hz under an 80 ms decay.
inline void addKick(std::vector<double>& out, double at, double amplitude) {
    const size_t from = static_cast<size_t>(at * kRate);
    double phase = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(0.3 * kRate) && from + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[from + i] += amplitude * std::exp(-t / 0.08) * std::sin(phase);
        phase += kTurn * (50.0 + 100.0 * std::exp(-t / 0.04)) / kRate;
    }
}

// White noise through a one-pole low-pass at high and a one-pole high-pass
// at low Hz, under an exponential decay (seconds).
inline void addNoiseBurst(std::vector<double>& out, double at, double seconds, double decay, double amplitude,
                          double low, double high, uint32_t seed) {
    const size_t from = static_cast<size_t>(at * kRate);
    const double aLow = std::exp(-kTurn * high / kRate);
    const double aHigh = std::exp(-kTurn * low / kRate);
    double lowPassed = 0.0;
    double highPassed = 0.0;
    double previous = 0.0;
    uint32_t state = seed;
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate) && from + i < out.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double white = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        lowPassed = (1.0 - aLow) * white + aLow * lowPassed;
        highPassed = aHigh * (highPassed + lowPassed - previous);
        previous = lowPassed;
        out[from + i] += amplitude * std::exp(-(static_cast<double>(i) / kRate) / decay) * highPassed * 3.0;
    }
}

// A snare: a 190 Hz body under a 50 ms decay and a noise burst.
inline void addSnare(std::vector<double>& out, double at, double amplitude, uint32_t seed) {
    addNoiseBurst(out, at, 0.3, 0.06, amplitude, 150.0, 8000.0, seed);
    const size_t from = static_cast<size_t>(at * kRate);
    for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate) && from + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[from + i] += 0.75 * amplitude * std::exp(-t / 0.05) * std::sin(kTurn * 190.0 * t);
    }
}

// A closed hi-hat: noise from 6 to 16 kHz under a 40 ms decay.
inline void addHiHat(std::vector<double>& out, double at, double amplitude, uint32_t seed) {
    addNoiseBurst(out, at, 0.2, 0.04, amplitude, 6000.0, 16000.0, seed);
}

// A drum loop at 120 beats per minute: kick on the beats, snare on 2 and 4,
// hi-hat on the eighths.
inline void addDrumLoop(std::vector<double>& out, double from, double to, double amplitude) {
    uint32_t seed = 1;
    for (double beat = from; beat + 0.25 < to; beat += 0.5) {
        const int32_t index = static_cast<int32_t>((beat - from) / 0.5 + 0.5);
        if (index % 2 == 0) {
            addKick(out, beat, amplitude);
        } else {
            addSnare(out, beat, amplitude * 0.8, seed++);
        }
        addHiHat(out, beat, amplitude * 0.3, seed++);
        addHiHat(out, beat + 0.25, amplitude * 0.25, seed++);
    }
}

// A mix: a melody over chords and a bass line, with a drum loop.
inline std::vector<double> mix(double seconds) {
    const double melody[] = {523.25, 587.33, 659.26, 698.46, 783.99, 698.46, 659.26, 587.33};
    const double chords[][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                                {196.0, 246.94, 293.66}};
    const double bass[] = {65.41, 55.0, 43.65, 49.0};
    std::vector<Tone> tones;
    for (double t = 0.0; t + 2.0 <= seconds; t += 2.0) {
        const int32_t bar = static_cast<int32_t>(t / 2.0) % 4;
        for (double hz : chords[bar]) {
            tones.push_back({t, 2.0, hz, 0.05, 8});
        }
        tones.push_back({t, 1.9, bass[bar], 0.15, 6, 1.5});
        for (int32_t n = 0; n < 8; ++n) {
            tones.push_back({t + n * 0.25, 0.22, melody[(n + bar) % 8], 0.08, 6});
        }
    }
    std::vector<double> out = render(tones, seconds);
    addDrumLoop(out, 0.0, seconds, 0.3);
    return out;
}

inline void putU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putU32(std::vector<uint8_t>& b, uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}

// A canonical RIFF WAVE file (16-byte "fmt " chunk, then "data") of channels
// interleaved from per-channel samples in -1..1. Tag 1 writes PCM of bits
// 8/16/24/32, tag 3 writes 32-bit float.
inline std::vector<uint8_t> waveBytes(const std::vector<std::vector<double>>& channels, uint32_t rate,
                                      uint16_t bits, uint16_t tag = 1) {
    const uint16_t count = static_cast<uint16_t>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const uint16_t align = static_cast<uint16_t>(count * bits / 8);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            const double raw = i < channel.size() ? channel[i] : 0.0;
            // PCM saturates as a converter does; float keeps what it is given.
            const double x = tag == 3 ? raw : std::clamp(raw, -1.0, 1.0);
            if (tag == 3) {
                float f = static_cast<float>(x);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putU32(data, u);
            } else if (bits == 8) {
                data.push_back(static_cast<uint8_t>(std::lround(x * 127.0) + 128));
            } else if (bits == 16) {
                putU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0))));
            } else if (bits == 24) {
                const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
                data.push_back(static_cast<uint8_t>(v));
                data.push_back(static_cast<uint8_t>(v >> 8));
                data.push_back(static_cast<uint8_t>(v >> 16));
            } else {
                putU32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(x * 2147483647.0))));
            }
        }
    }
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    putU32(b, static_cast<uint32_t>(36 + data.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(b, 16);
    putU16(b, tag);
    putU16(b, count);
    putU32(b, rate);
    putU32(b, rate * align);
    putU16(b, align);
    putU16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putU32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Writes a mono 16-bit wave of the samples at kRate; returns the path.
inline std::string saveMonoWave(const std::string& path, const std::vector<double>& samples) {
    const std::vector<uint8_t> bytes = waveBytes({samples}, kRate, 16);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace synthetic_audio
