// A MIDI keyboard on JACK for the end-to-end checks: a client "keyboard"
// with one MIDI output port "out" on the server named first; every line of
// standard input holds the hexadecimal bytes of one message ("b0 01 7f") and
// leaves in the next process cycle; "flood <n>" writes up to n controller
// messages over the next second, as many as each cycle's buffer takes. Prints
// "ready" once the port exists and "connected" once something records from
// it; ends when the input ends.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

jack_port_t* gPort = nullptr;
std::mutex gMutex;
std::vector<std::vector<uint8_t>> gPending;
std::atomic<int64_t> gFloodLeft{0};
std::atomic<int64_t> gFloodEndNs{0};
std::atomic<int64_t> gFloodWritten{0};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int process(jack_nframes_t frames, void*) {
    void* buffer = jack_port_get_buffer(gPort, frames);
    jack_midi_clear_buffer(buffer);
    std::vector<std::vector<uint8_t>> taken;
    if (gMutex.try_lock()) {
        taken.swap(gPending);
        gMutex.unlock();
    }
    for (const auto& message : taken) {
        (void)jack_midi_event_write(buffer, 0, message.data(), message.size());
    }
    if (gFloodLeft.load() > 0 && nowNs() < gFloodEndNs.load()) {
        const uint8_t message[3] = {0xB0, 7, 64};
        while (gFloodLeft.load() > 0 && jack_midi_event_write(buffer, frames - 1, message, 3) == 0) {
            gFloodLeft.fetch_sub(1);
            gFloodWritten.fetch_add(1);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: midi_keyboard_sender <jack server>\n";
        return 2;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open("keyboard", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, argv[1]);
    if (client == nullptr) {
        std::cerr << "no JACK server " << argv[1] << "\n";
        return 1;
    }
    gPort = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &process, nullptr);
    if (gPort == nullptr || jack_activate(client) != 0) {
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && jack_port_connected(gPort) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!done) {
            std::cout << "connected" << std::endl;
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("flood ", 0) == 0) {
            gFloodEndNs = nowNs() + 1000000000;
            gFloodLeft = std::stoll(line.substr(6));
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            std::cout << "flooded " << gFloodWritten.load() << std::endl;
            continue;
        }
        std::istringstream in(line);
        std::vector<uint8_t> message;
        unsigned value = 0;
        while (in >> std::hex >> value) {
            message.push_back(static_cast<uint8_t>(value));
        }
        if (!message.empty()) {
            std::lock_guard<std::mutex> lock(gMutex);
            gPending.push_back(message);
        }
    }
    done = true;
    watcher.join();
    jack_client_close(client);
    return 0;
}
