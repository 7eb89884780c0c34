// Recording as users meet it: 60 s of a piano-like melody (struck tones of
// decaying harmonics) played by a client of our own on a private JACK server
// (dummy driver, 48 kHz) into the recorder's input ports, served as the main
// loop serves the capture event, analysed while it arrives. Reported: the
// service's time per read block as a share of the block's duration (goal
// under 2 %), the lag from a block's arrival to its notes in the document
// (goal: median under 0.5 s, not growing over the take: the medians of the
// first and last thirds), and stop to finished Zel (goal under 1 s). The
// argument: the frames the document has before the take.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "../tests/audio/jack_server.h"
#include "analysis/analysis.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "../tests/analysis/fresh_analysis_track.h"
#include "bench_support.h"
#include "document/document.h"
#include "document/time_base.h"

namespace {

constexpr double kTakeSeconds = 60.0;

std::mutex gMutex;
std::condition_variable gWake;
uint64_t gSignals = 0;

void onSignal() {
    {
        std::lock_guard lock(gMutex);
        ++gSignals;
    }
    gWake.notify_all();
}

// A melody of struck notes, two per second, each of eight harmonics that
// decay, as a piano's do.
struct Player {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double rate = 48000.0;
    int64_t frame = 0;
    std::atomic<int64_t> played{0};

    static int process(jack_nframes_t frames, void* self) {
        auto* p = static_cast<Player*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(p->port, frames));
        const bool live = jack_port_connected(p->port) > 0;
        static const int32_t kMelody[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
        for (jack_nframes_t i = 0; i < frames; ++i) {
            double v = 0.0;
            if (live) {
                const double t = static_cast<double>(p->frame) / p->rate;
                const auto index = static_cast<int64_t>(t * 2.0);
                const double since = t - static_cast<double>(index) / 2.0;
                const double hz = 440.0 * std::pow(2.0, (kMelody[index % 14] - 69) / 12.0);
                for (int32_t h = 1; h <= 8; ++h) {
                    v += 0.3 / h * std::exp(-since * (2.0 + h)) * std::sin(2.0 * std::numbers::pi * hz * h * since);
                }
                ++p->frame;
            }
            out[i] = static_cast<float>(v);
        }
        if (live) {
            p->played.fetch_add(frames);
        }
        return 0;
    }
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_RecordingThroughJack(benchmark::State& state) {
    JackServer server;
    std::string problem;
    const std::string name = "zelt_rec_bench_" + std::to_string(getpid());
    if (!server.start(name, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    bench_support::BenchHome home;
    initFolders();
    createDataFolders(false);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    (void)freshAnalysisTrack();
    gAnalysisHooks.analysisThreadCount = [](bool, bool, bool) { return 2; };
    installAnalysisDocumentHooks();
    installRecordingHooks();
    gRecordingHooks.signalCaptureEvent = onSignal;
    gRecordingHooks.freeDiskBytes = [](uint64_t* bytes) {
        *bytes = 1ull << 40;
        return true;
    };
    enumerateCaptureDevices();
    for (size_t i = 0; i < gCaptureDevices.size(); ++i) {
        if (gCaptureDevices[i].info.kind == CaptureDeviceKind::Jack && gCaptureDevices[i].info.name == name) {
            gSelectedCaptureDevice = static_cast<int32_t>(i);
        }
    }
    for (auto _ : state) {
        // The document's frames before the take: none, or the 2 s of a new
        // Zel's first bar.
        gTracks[resolveTrack(-1)].frameCount = static_cast<int32_t>(state.range(0));
        if (startRecording(0, false) != 0) {
            state.SkipWithError("the recording did not start");
            return;
        }
        Player player;
        player.client = openJackClient(name, "piano player");
        player.rate = jack_get_sample_rate(player.client);
        player.port = jack_port_register(player.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(player.client, &Player::process, &player);
        jack_activate(player.client);
        jack_connect(player.client, jack_port_name(player.port), "Zelt capture:in_1");
        jack_connect(player.client, jack_port_name(player.port), "Zelt capture:in_2");

        const int32_t track = resolveTrack(-1);
        double serviceSeconds = 0.0;
        int64_t servedBytes = 0;
        // Arrivals: (audio seconds the file reached, clock when served).
        std::vector<std::pair<double, double>> arrivals;
        std::vector<double> lags;
        size_t nextArrival = 0;
        const auto origin = std::chrono::steady_clock::now();
        auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count(); };
        uint64_t seen = 0;
        while (static_cast<double>(player.played.load()) / player.rate < kTakeSeconds) {
            {
                std::unique_lock lock(gMutex);
                gWake.wait_for(lock, std::chrono::milliseconds(200), [&] { return gSignals != seen; });
                seen = gSignals;
            }
            const int64_t before = gRecordedBytes.load();
            const double t0 = now();
            (void)serviceCaptureEvent();
            const double t1 = now();
            if (gRecordedBytes.load() > before) {
                serviceSeconds += t1 - t0;
                servedBytes += gRecordedBytes.load() - before;
                arrivals.emplace_back(gRecordedSeconds.load(), t1);
            }
            // Notes in the document up to the analysed frames.
            const double analysed = static_cast<double>(gTracks[track].sliceEndFrame) * gTracks[track].framePeriod;
            while (nextArrival < arrivals.size() && arrivals[nextArrival].first <= analysed) {
                lags.push_back(t1 - arrivals[nextArrival].second);
                ++nextArrival;
            }
        }
        const double stopAt = now();
        stopRecording(false);
        while (isCaptureOpen() || !waitForAnalysisRunEnd(0)) {
            std::unique_lock lock(gMutex);
            gWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return gSignals != seen; });
            seen = gSignals;
            lock.unlock();
            (void)serviceCaptureEvent();
        }
        const double finished = now() - stopAt;
        jack_deactivate(player.client);
        jack_client_close(player.client);

        const double blockBytes = static_cast<double>(bytesPerReadBlock());
        const double blocks = static_cast<double>(servedBytes) / std::max(blockBytes, 1.0);
        const double blockSeconds = blockBytes / 2.0 / gCaptureFormat.samplesPerSecond;
        const size_t third = lags.size() / 3;
        state.counters["service_share_of_block_pct"] =
            blocks > 0 ? 100.0 * serviceSeconds / blocks / blockSeconds : 0.0;
        state.counters["lag_median_s"] = median(lags);
        state.counters["lag_first_third_median_s"] =
            median(std::vector<double>(lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(third)));
        state.counters["lag_last_third_median_s"] =
            median(std::vector<double>(lags.end() - static_cast<std::ptrdiff_t>(third), lags.end()));
        state.counters["stop_to_finished_s"] = finished;
        state.counters["notes"] = static_cast<double>(gTracks[track].noteLists[0].count);
        state.counters["overruns"] = gLastTakeOverruns;
    }
    resetRecordingState();
}
BENCHMARK(BM_RecordingThroughJack)->Arg(0)->Arg(172)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
