// MIDI input costs. The drain's cost for 1,000 queued controller messages
// through a fake port into the controller, the handlers and the mapping
// (goal: under 1 ms). And a note-on from a sender client on a private JACK
// server (dummy driver, 48 kHz, 256 frames) to the note-on handler on the
// main thread with the drain ticking every 10 ms, over 200 notes; the
// p50 and p99 counters are milliseconds (the sound from the handler on is the
// instrument notes' and playback's part, measured in their benchmarks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../tests/audio/jack_server.h"
#include "../tests/audio/midi_sender.h"
#include "audio/audio.h"

namespace {

std::unique_ptr<midiin::MidiInPort> makeFake() { return std::make_unique<midiin::FakeMidiIn>(); }

void BM_DrainThousandControllerMessages(benchmark::State& state) {
    resetMidiInput();
    midiin::gMidiInFactory = &makeFake;
    midiin::FakeMidiIn::ports() = {"Bench keys"};
    if (startMidiInput() != 0 || midiin::FakeMidiIn::openFakes().empty()) {
        state.SkipWithError("no fake port");
        return;
    }
    midiin::FakeMidiIn* port = midiin::FakeMidiIn::openFakes()[0];
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t i = 0; i < 1000; ++i) {
            seconds += 0.0001;
            port->deliver({0xB0, 7, static_cast<uint8_t>(i & 0x7F)}, seconds);
        }
        state.ResumeTiming();
        drainMidiInputQueue();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    resetMidiInput();
    midiin::FakeMidiIn::resetAll();
    midiin::gMidiInFactory = nullptr;
}
BENCHMARK(BM_DrainThousandControllerMessages)->Unit(benchmark::kMicrosecond);

std::string gServer;
std::unique_ptr<midiin::MidiInPort> makeJack() { return midiin::createJackMidiIn("Zelt", gServer); }

std::atomic<bool> gSeen{false};

void BM_NoteOnFromJackSenderToHandler(benchmark::State& state) {
    gServer = "zelt-midi-bench-" + std::to_string(::getpid());
    JackServer server;
    std::string problem;
    if (!server.start(gServer, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    resetMidiInput();
    midiin::gMidiInFactory = &makeJack;
    MidiSender sender;
    if (!sender.open(gServer, "sender") || startMidiInput() != 0 || !sender.waitConnected()) {
        state.SkipWithError("the sender's port did not connect");
        resetMidiInput();
        return;
    }
    gMidiStartClock -= 1000;
    gMidiEventHandlers.noteOn = [](const InputDeviceKey*, float, int32_t, int32_t, int32_t, int32_t) {
        gSeen = true;
        return true;
    };
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int32_t n = 0; n < 200; ++n) {
            gSeen = false;
            const auto sent = std::chrono::steady_clock::now();
            sender.send({0x90, static_cast<uint8_t>(40 + n % 40), 100});
            // The drain's 10 ms timer, started at a point the note does not know.
            std::this_thread::sleep_for(std::chrono::microseconds((n * 379) % 10000));
            while (!gSeen) {
                drainMidiInputQueue();
                if (!gSeen) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kMidiDrainMilliseconds));
                }
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
            sender.send({0x80, static_cast<uint8_t>(40 + n % 40), 0});
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    resetMidiInput();
    sender.close();
    midiin::gMidiInFactory = nullptr;
}
BENCHMARK(BM_NoteOnFromJackSenderToHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
