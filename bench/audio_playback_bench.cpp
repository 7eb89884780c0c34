// Playback as users hear it. The playback thread's work per 512-frame block
// with 64 notes sounding (eight harmonics each), on the fake device, with the
// renderer's deadline out of the way so that the whole cost shows; reported
// as a share of the block's duration (goal: under 25 % on one core). And the
// latency through a JACK server on its dummy driver (48 kHz, periods of 256)
// from the play command to the first frame of the range at a recording
// client's port, beside the steady latency of the design (half + period +
// port latency).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio/jack_server.h"
#include "audio/playback_internal.h"
#include "bench_support.h"
#include "document/document.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kNoteCount = 64;
constexpr int32_t kHarmonics = 8;
constexpr float kSeconds = 30.0f;

FakeOutputStream* gStream = nullptr;
std::unique_ptr<OutputStream> makeStream() {
    auto stream = std::make_unique<FakeOutputStream>();
    gStream = stream.get();
    return stream;
}

// A steady tone of eight equal harmonics over [start, end).
void addTone(int32_t track, float start, float end, float hz) {
    (void)reserveNotes(static_cast<uint32_t>(track), 0, 1);
    NoteList& list = gTracks[track].noteLists[0];
    NoteRecord& note = list.notes[list.count];
    note.reset(1);
    note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
    note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
    note.frequency = hz;
    note.level = 1000;
    NoteBody layout{};
    layout.harmonicCount = kHarmonics;
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        layout.layerCounts[h] = static_cast<uint8_t>(h < kHarmonics ? 1 : 0);
    }
    if (!note.createBody(0, &layout, track, nullptr, 0.0f)) {
        std::abort();
    }
    ++list.count;
    NoteBody& body = *note.body;
    body.flags |= kBodyFlagEdited;
    const int32_t frames = body.frameCount();
    for (int32_t i = 0; i < frames; ++i) {
        body.pitchTrack[i] = hz;
        body.formantTrack[i] = hz;
    }
    for (int32_t h = 0; h < kHarmonics; ++h) {
        HarmonicArrays& arrays = *body.harmonics[h];
        for (int32_t i = 0; i < frames; ++i) {
            arrays.amplitudes[i] = 300;
            arrays.pannings[i] = 0;
            arrays.frequencies[i] = hz * static_cast<float>(h + 1);
            const double phase = std::fmod(2.0 * std::numbers::pi * hz * (h + 1) * i * body.framePeriod,
                                           2.0 * std::numbers::pi);
            arrays.phasePairs[i] = packPhasePair(phase, phase);
        }
    }
}

struct Setup {
    bench_support::BenchHome home;
    int32_t track = -1;
    Setup() {
        initNoteGroups();
        installAudioHooks();
        const int32_t row = createZel(nullptr, false, true, false);
        track = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = track;
        TrackRecord& record = gTracks[track];
        record.framePeriod = 1024.0 / kRate;
        record.waveFormat.samplesPerSecond = kRate;
        record.waveFormat.bitsPerSample = 16;
        record.waveFormat.channels = 2;
        record.barEnds[0] = kSeconds;
        record.barCount = 1;
        for (int32_t n = 0; n < kNoteCount; ++n) {
            addTone(track, 0.0f, kSeconds, 110.0f * std::pow(2.0f, static_cast<float>(n) / 24.0f));
        }
        gViewSettings.viewMode = 2;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The fill of one free segment (one 512-frame block at four cores), as the
// playback thread makes it after each notification.
void BM_PlaybackBlockWith64Notes(benchmark::State& state) {
    Setup& s = setup();
    gProcessorCoreCount = 4;
    setOutputStreamFactory(makeStream);
    // A frozen clock: the deadline never cuts the block short.
    setSteadyClockSource([] { return int64_t{100000}; });
    gPlayingSlot = s.track;
    setPlaybackFormat(kRate, 2, 16);
    CWavePlayback output;
    if (!output.open(0, &gPlaybackFormat, 0.0f, kSeconds, 0.0f, nullptr, true) || !output.prepareBuffers() ||
        !gStream->play()) {
        state.SkipWithError("the fake output did not open");
        return;
    }
    int64_t blocks = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        gStream->consume(output.segmentBytes);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(output.fillDirectSoundBuffer(false, false));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ++blocks;
    }
    const double blockSeconds = 512.0 / kRate;
    state.counters["block_ms"] = blockSeconds * 1000.0;
    state.counters["voices"] = kNoteCount * kHarmonics;
    state.counters["render_ms"] = seconds / static_cast<double>(blocks) * 1000.0;
    state.counters["share_percent"] = 100.0 * seconds / static_cast<double>(blocks) / blockSeconds;
    output.close();
    setSteadyClockSource(nullptr);
    setOutputStreamFactory(nullptr);
    clearVoiceCache();
}
BENCHMARK(BM_PlaybackBlockWith64Notes)->Unit(benchmark::kMillisecond)->Iterations(400);

// ---------------------------------------------------------------------------
// Latency through JACK
// ---------------------------------------------------------------------------

struct FirstSound {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<jack_nframes_t> firstFrame{0};
    std::atomic<bool> heard{false};
    static int process(jack_nframes_t n, void* user) {
        auto* self = static_cast<FirstSound*>(user);
        if (self->heard.load()) {
            return 0;
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (std::fabs(in[i]) > 0.0f) {
                self->firstFrame = jack_last_frame_time(self->client) + i;
                self->heard = true;
                break;
            }
        }
        return 0;
    }
};

void BM_JackLatencyFromPlayCommand(benchmark::State& state) {
    Setup& s = setup();
    gProcessorCoreCount = 4;
    const std::string server = "zelt_bench_" + std::to_string(getpid());
    JackServer jack;
    std::string problem;
    if (!jack.start(server, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const std::u16string name = utf8ToUtf16(server);
    std::copy(name.begin(), name.end(), gAsioDriverName);
    gAsioDriverName[name.size()] = 0;
    double commandToFirstFrame = 0.0;
    double steady = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        FirstSound listener;
        listener.client = openJackClient(server, "listener");
        listener.port = jack_port_register(listener.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(listener.client, &FirstSound::process, &listener);
        jack_activate(listener.client);
        // Our client exists after a first start; connect before timing.
        (void)startPlayback(0.0f, 1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, s.track);
        stopPlayback(false, false);
        jack_connect(listener.client, "Zelt:out_1", "listener:in");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const jack_nframes_t command = jack_frame_time(listener.client);
        (void)startPlayback(0.0f, 1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, s.track);
        // Where the first sound lies in the range: the first half, rendered
        // by the start, stays untouched until the driver has played it.
        const std::vector<float>& first = gAsioOutput.halves[0];
        const int32_t half = gAsioOutput.halfLength.load();
        int32_t offset = 0;
        while (offset < half && first[static_cast<size_t>(offset)] == 0.0f) {
            ++offset;
        }
        for (int32_t waited = 0; !listener.heard.load() && waited < 3000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        commandToFirstFrame += static_cast<double>(listener.firstFrame.load() - command) - offset;
        steady += gAsioOutput.halfLength.load() + gAsioOutput.bufferSize.load() + gAsioOutput.outputLatency;
        ++runs;
        stopPlayback(false, false);
        jack_deactivate(listener.client);
        jack_client_close(listener.client);
    }
    state.counters["command_to_port_frames"] = commandToFirstFrame / static_cast<double>(runs);
    state.counters["command_to_port_ms"] = commandToFirstFrame / static_cast<double>(runs) / 48.0;
    state.counters["steady_frames"] = steady / static_cast<double>(runs);
    state.counters["steady_ms"] = steady / static_cast<double>(runs) / 48.0;
    releaseWavePlayback();
    releaseAsioDriver();
    gAsioDriverName[0] = 0;
}
BENCHMARK(BM_JackLatencyFromPlayCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
