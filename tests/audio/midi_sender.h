// A JACK client of the tests with one MIDI output port: messages queued by
// the test leave in its next process cycles, as many as the port's buffer
// takes each cycle; a flood mode writes a controller message into every free
// byte of every cycle. Counts what it wrote.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.h"

class MidiSender {
public:
    ~MidiSender() { close(); }
    bool open(const std::string& server, const char* name) {
        mClient = openJackClient(server, name);
        if (mClient == nullptr) {
            return false;
        }
        mPort = jack_port_register(mClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(mClient, &MidiSender::process, this);
        jack_set_xrun_callback(
            mClient,
            [](void* self) {
                static_cast<MidiSender*>(self)->mXruns.fetch_add(1);
                return 0;
            },
            this);
        return mPort != nullptr && jack_activate(mClient) == 0;
    }
    void close() {
        if (mClient != nullptr) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    std::string portName() const { return mPort != nullptr ? jack_port_name(mPort) : ""; }
    // Waits (10 s at most) until something records from the port.
    bool waitConnected() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jack_port_connected(mPort) > 0) {
                // Two cycles more, so that the connection carries events.
                const uint64_t from = mCycles.load();
                while (mCycles.load() < from + 2 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void send(std::vector<uint8_t> message) {
        std::lock_guard<std::mutex> lock(mMutex);
        mPending.push_back(std::move(message));
    }
    // Messages sent that no cycle has taken yet.
    bool pending() {
        std::lock_guard<std::mutex> lock(mMutex);
        return !mPending.empty();
    }
    void flood(bool on) { mFlood = on; }
    uint64_t written() const { return mWritten.load(); }
    uint64_t cycles() const { return mCycles.load(); }
    // Cycles the server ran late (a client too slow: its events of the cycle may be lost).
    uint64_t xruns() const { return mXruns.load(); }
    jack_client_t* client() const { return mClient; }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<MidiSender*>(self);
        void* buffer = jack_port_get_buffer(sender->mPort, frames);
        jack_midi_clear_buffer(buffer);
        std::vector<std::vector<uint8_t>> taken;
        if (sender->mMutex.try_lock()) {   // a test client: a busy queue waits a cycle
            taken.swap(sender->mPending);
            sender->mMutex.unlock();
        }
        uint64_t written = 0;
        for (const auto& message : taken) {
            written += jack_midi_event_write(buffer, 0, message.data(), message.size()) == 0 ? 1 : 0;
        }
        if (sender->mFlood.load()) {
            const uint8_t message[3] = {0xB0, 1, static_cast<uint8_t>(sender->mCycles.load() & 0x7F)};
            for (jack_nframes_t f = 0; f < frames; ++f) {
                for (int32_t i = 0; i < 32; ++i) {
                    if (jack_midi_event_write(buffer, f, message, 3) != 0) {
                        f = frames;
                        break;
                    }
                    ++written;
                }
            }
        }
        sender->mWritten.fetch_add(written);
        sender->mCycles.fetch_add(1);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::mutex mMutex;
    std::vector<std::vector<uint8_t>> mPending;
    std::atomic<bool> mFlood{false};
    std::atomic<uint64_t> mWritten{0};
    std::atomic<uint64_t> mCycles{0};
    std::atomic<uint64_t> mXruns{0};
};
