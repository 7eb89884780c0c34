// A tone source on JACK for the recording check under Xvfb: a client "tone"
// with one audio output port "out" on the server named first. It keeps the
// port connected to every input port of "Zelt capture" and prints "connected"
// the first time they all are. A line "tone <hz> <seconds> <delay>" on standard input
// sounds a sine at amplitude 0.4 for that long, beginning <delay> seconds of
// the server's frames after the cycle in which the port was first connected,
// and prints "toned <delay frames> xruns <n>" when it has ended, n the
// server's xruns since the tone began (cycles missed on a loaded machine break
// the tone). Prints "ready" once the port exists; ends when the input ends.
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

namespace {

jack_port_t* gPort = nullptr;
std::atomic<bool> gConnected{false};
std::atomic<int64_t> gFramesSinceConnect{-1};   // counted from the first connected cycle
std::atomic<double> gHz{0.0};
std::atomic<int64_t> gToneFrom{-1};             // in frames since the connection
std::atomic<int64_t> gToneTo{-1};
std::atomic<bool> gToneDone{false};
std::atomic<int32_t> gXruns{0};
double gPhase = 0.0;

int countXrun(void*) {
    gXruns.fetch_add(1);
    return 0;
}

int process(jack_nframes_t frames, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(gPort, frames));
    std::memset(out, 0, sizeof(float) * frames);
    int64_t counted = gFramesSinceConnect.load();
    if (counted < 0) {
        if (jack_port_connected(gPort) == 0) {
            return 0;
        }
        counted = 0;
    }
    const int64_t from = gToneFrom.load();
    const int64_t to = gToneTo.load();
    const double rate = jack_get_sample_rate(client);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const int64_t f = counted + i;
        if (from >= 0 && f >= from && f < to) {
            out[i] = static_cast<float>(0.4 * std::sin(gPhase));
            gPhase += 2.0 * std::numbers::pi * gHz.load() / rate;
        }
    }
    counted += frames;
    gFramesSinceConnect.store(counted);
    if (from >= 0 && counted >= to) {
        gToneDone.store(true);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: jack_tone_sender <jack server>\n";
        return 2;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tone", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, argv[1]);
    if (client == nullptr) {
        std::cerr << "no JACK server " << argv[1] << "\n";
        return 1;
    }
    gPort = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &process, client);
    jack_set_xrun_callback(client, &countXrun, nullptr);
    if (gPort == nullptr || jack_activate(client) != 0) {
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::atomic<bool> done{false};
    // Kept connected to "Zelt capture" for the sender's life: the capture
    // client that first shows may be a format probe that closes again, and a
    // loaded server can refuse a connection.
    std::thread connector([&] {
        while (!done) {
            if (const char** ports = jack_get_ports(client, "^Zelt capture:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
                bool all = ports[0] != nullptr;
                for (int i = 0; ports[i] != nullptr; ++i) {
                    if (!jack_port_connected_to(gPort, ports[i])) {
                        const int result = jack_connect(client, jack_port_name(gPort), ports[i]);
                        all = all && (result == 0 || result == EEXIST);
                    }
                }
                jack_free(ports);
                if (all && !gConnected) {
                    gConnected = true;
                    std::cout << "connected" << std::endl;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        double hz = 0.0;
        double seconds = 0.0;
        double delay = 0.0;
        if (!(in >> word >> hz >> seconds >> delay) || word != "tone") {
            continue;
        }
        const double rate = jack_get_sample_rate(client);
        gHz = hz;
        gToneDone = false;
        const auto from = static_cast<int64_t>(delay * rate);
        gToneTo = from + static_cast<int64_t>(seconds * rate);
        const int32_t xrunsBefore = gXruns.load();
        gToneFrom = from;
        while (!gToneDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::cout << "toned " << from << " xruns " << gXruns.load() - xrunsBefore << std::endl;
    }
    done = true;
    connector.join();
    jack_client_close(client);
    return 0;
}
