// The capture back ends: SDL2 capture devices and JACK input ports, and the
// list of capture devices the program offers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <SDL.h>
#include <jack/jack.h>

#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/capture.h"

namespace {

// ---------------------------------------------------------------------------
// SDL2
// ---------------------------------------------------------------------------

SDL_AudioFormat sdlFormatOf(int32_t bits) { return bits == 8 ? AUDIO_U8 : AUDIO_S16LSB; }

class SdlCaptureStream : public CaptureStream {
public:
    explicit SdlCaptureStream(std::string name) : mName(std::move(name)) {}
    ~SdlCaptureStream() override { close(); }

protected:
    bool openDevice(const CaptureFormat& wanted, CaptureFormat* granted, std::string* problem) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *problem = std::string("SDL audio could not start (") + SDL_GetError() + ")";
            return false;
        }
        // A mono device records mono: SDL would only copy its one channel into two.
        const int32_t channels = nativeChannels() == 1 ? 1 : wanted.channels;
        SDL_AudioSpec want{};
        want.freq = wanted.rate;
        want.format = sdlFormatOf(wanted.bits);
        want.channels = static_cast<Uint8>(channels);
        want.samples = 1024;
        want.callback = &SdlCaptureStream::callbackRt;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts what the device records to this format.
        mDevice = SDL_OpenAudioDevice(mName.empty() ? nullptr : mName.c_str(), 1, &want, &have, 0);
        if (mDevice == 0) {
            *problem = std::string("The capture device could not be opened (") + SDL_GetError() + ")";
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        *granted = wanted;
        granted->channels = channels;
        return true;
    }

    bool startDevice() override {
        SDL_PauseAudioDevice(mDevice, 0);
        return SDL_GetAudioDeviceStatus(mDevice) == SDL_AUDIO_PLAYING;
    }

    void stopDevice() override {
        if (mDevice != 0) {
            SDL_PauseAudioDevice(mDevice, 1);
        }
    }

    void closeDevice() override {
        if (mDevice != 0) {
            SDL_CloseAudioDevice(mDevice);   // waits for a running callback
            mDevice = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    // A removed device is reported stopped by SDL.
    bool pumpOnWaiter() override {
        return !started() || SDL_GetAudioDeviceStatus(mDevice) != SDL_AUDIO_STOPPED;
    }

private:
    // The channels the device itself records, 0 when SDL does not say.
    int32_t nativeChannels() const {
        SDL_AudioSpec format{};
        if (mName.empty()) {
            char* name = nullptr;
            if (SDL_GetDefaultAudioInfo(&name, &format, 1) != 0) {
                return 0;
            }
            SDL_free(name);
            return format.channels;
        }
        const int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            if (name != nullptr && mName == name && SDL_GetAudioDeviceSpec(i, 1, &format) == 0) {
                return format.channels;
            }
        }
        return 0;
    }

    // audio thread
    static void SDLCALL callbackRt(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlCaptureStream*>(user);
        self->mRing.writeRt(stream, static_cast<uint32_t>(length));
        self->wakeRt();
    }

    std::string mName;
    SDL_AudioDeviceID mDevice = 0;
};

// ---------------------------------------------------------------------------
// JACK
// ---------------------------------------------------------------------------

constexpr int32_t kJackPorts = 2;
// Frames converted per process call piece (the scratch size).
constexpr uint32_t kJackChunkFrames = 1024;

void dropJackMessage(const char* /*message*/) {}

std::atomic<int32_t> gJackCaptureClients{0};

class JackCaptureStream;

// What the client's callbacks reach, kept apart from the stream: it goes
// only once libjack has let go of the client, which may be after the stream.
struct JackCaptureLink {
    JackCaptureLink() { gJackCaptureClients.fetch_add(1); }
    ~JackCaptureLink() { gJackCaptureClients.fetch_sub(1); }
    JackCaptureLink(const JackCaptureLink&) = delete;
    JackCaptureLink& operator=(const JackCaptureLink&) = delete;

    jack_client_t* client = nullptr;
    jack_port_t* ports[kJackPorts] = {nullptr, nullptr};
    int32_t portCount = kJackPorts;
    CaptureRing raw;
    std::unique_ptr<int16_t[]> scratch;
    std::atomic<bool> running{false};
    std::atomic<bool> serverLost{false};
    // The stream to wake, nullptr once it has let go.
    std::mutex ownerMutex;
    JackCaptureStream* owner = nullptr;
};

// Closes the client, then frees the link. A client whose server went away
// is closed on a thread of its own (closing it then can hang in libjack's
// own unwinding): its callbacks may still run until the close returns.
void closeJackCaptureLink(std::unique_ptr<JackCaptureLink> link) {
    if (link->client == nullptr) {
        return;
    }
    if (!link->serverLost.load()) {
        jack_deactivate(link->client);
        jack_client_close(link->client);
        return;
    }
    std::thread([link = link.release()] {
        jack_client_close(link->client);
        delete link;
    }).detach();
}

class JackCaptureStream : public CaptureStream {
public:
    explicit JackCaptureStream(std::string server) : mServer(std::move(server)) {}
    ~JackCaptureStream() override { close(); }

protected:
    bool openDevice(const CaptureFormat& wanted, CaptureFormat* granted, std::string* problem) override {
        jack_set_error_function(dropJackMessage);
        jack_set_info_function(dropJackMessage);
        jack_status_t status{};
        jack_client_t* client = jack_client_open("Zelt capture",
                                                 static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                 &status, mServer.c_str());
        if (client == nullptr) {
            *problem = "The JACK server '" + mServer + "' does not answer.";
            return false;
        }
        mLink = std::make_unique<JackCaptureLink>();
        JackCaptureLink& link = *mLink;
        link.client = client;
        link.owner = this;
        // A server with one physical capture port records mono.
        link.portCount = physicalCapturePorts() == 1 ? 1 : kJackPorts;
        const int32_t channels = link.portCount == 1 ? 1 : wanted.channels;
        for (int32_t k = 0; k < link.portCount; ++k) {
            const std::string name = "in_" + std::to_string(k + 1);
            link.ports[k] = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (link.ports[k] == nullptr) {
                *problem = "The JACK input ports could not be made.";
                closeDevice();
                return false;
            }
        }
        const auto serverRate = static_cast<int32_t>(jack_get_sample_rate(client));
        mServerRate = serverRate;
        // The raw ring holds 2 s of the server's 16-bit samples.
        const auto rawFrameBytes = static_cast<uint32_t>(2 * link.portCount);
        if (!link.raw.allocate(static_cast<uint32_t>(serverRate) * rawFrameBytes * 2u, rawFrameBytes) ||
            !(link.scratch = std::unique_ptr<int16_t[]>(new (std::nothrow) int16_t[kJackChunkFrames * 2]))) {
            *problem = "no memory for the JACK capture";
            closeDevice();
            return false;
        }
        mConvert = SDL_NewAudioStream(AUDIO_S16LSB, static_cast<Uint8>(link.portCount), serverRate,
                                      sdlFormatOf(wanted.bits), static_cast<Uint8>(channels), wanted.rate);
        mPumpBuffer.reset(new (std::nothrow) uint8_t[kPumpBytes]);
        if (mConvert == nullptr || !mPumpBuffer) {
            *problem = "The JACK capture cannot convert to the wanted format.";
            closeDevice();
            return false;
        }
        jack_set_process_callback(client, &JackCaptureStream::processRt, &link);
        jack_on_shutdown(client, &JackCaptureStream::shutdown, &link);
        if (jack_activate(client) != 0) {
            *problem = "The JACK capture client could not be activated.";
            closeDevice();
            return false;
        }
        connectToCapture();
        *granted = wanted;
        granted->channels = channels;
        return true;
    }

    bool startDevice() override {
        if (mLink == nullptr || mLink->serverLost.load()) {
            return false;
        }
        mLink->running.store(true, std::memory_order_release);
        return true;
    }

    void stopDevice() override {
        if (mLink != nullptr) {
            mLink->running.store(false, std::memory_order_release);
        }
    }

    void closeDevice() override {
        if (mLink != nullptr) {
            mLink->running.store(false);
            {
                const std::lock_guard<std::mutex> lock(mLink->ownerMutex);
                mLink->owner = nullptr;
            }
            closeJackCaptureLink(std::move(mLink));
        }
        if (mConvert != nullptr) {
            SDL_FreeAudioStream(mConvert);
            mConvert = nullptr;
        }
        mPumpBuffer.reset();
    }

    // Converts what the process callback left in the raw ring into the ring.
    bool pumpOnWaiter() override {
        if (mLink == nullptr || mLink->serverLost.load()) {
            return false;
        }
        for (;;) {
            const uint32_t got = mLink->raw.read(mPumpBuffer.get(), kPumpBytes);
            if (got == 0) {
                break;
            }
            if (SDL_AudioStreamPut(mConvert, mPumpBuffer.get(), static_cast<int>(got)) != 0) {
                return false;
            }
            int out = 0;
            while ((out = SDL_AudioStreamGet(mConvert, mPumpBuffer.get(), static_cast<int>(kPumpBytes))) > 0) {
                mRing.writeRt(mPumpBuffer.get(), static_cast<uint32_t>(out));
            }
            if (out < 0) {
                return false;
            }
        }
        return true;
    }

    // The capture latency JACK reports for the ports: the most of what
    // reaches them (a physical input's converter and period; 0 from a client
    // of the server, whose output arrives in the same cycle). Read from the
    // ports joined to ours as well: our ports carry their figures only once
    // the server has passed the latencies of new connections on.
    double reportedLatencySeconds() const override {
        if (mLink == nullptr || mLink->serverLost.load() || mServerRate <= 0) {
            return -1.0;
        }
        jack_client_t* client = mLink->client;
        (void)jack_recompute_total_latencies(client);
        jack_nframes_t frames = 0;
        const auto take = [&frames](jack_port_t* port) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, JackCaptureLatency, &range);
            frames = std::max(frames, range.max);
        };
        for (int32_t k = 0; k < mLink->portCount; ++k) {
            take(mLink->ports[k]);
            const char** joined = jack_port_get_all_connections(client, mLink->ports[k]);
            for (int32_t i = 0; joined != nullptr && joined[i] != nullptr; ++i) {
                if (jack_port_t* port = jack_port_by_name(client, joined[i])) {
                    take(port);
                }
            }
            if (joined != nullptr) {
                jack_free(joined);
            }
        }
        return static_cast<double>(frames) / mServerRate;
    }

    uint32_t backEndOverruns() const override { return mLink != nullptr ? mLink->raw.overruns() : 0; }
    double backEndDroppedSeconds() const override {
        return mLink != nullptr && mServerRate > 0
                   ? static_cast<double>(mLink->raw.droppedBytes()) / (2.0 * mLink->portCount * mServerRate)
                   : 0.0;
    }

private:
    static constexpr uint32_t kPumpBytes = 16384;

    int32_t physicalCapturePorts() const {
        const char** ports =
            jack_get_ports(mLink->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        int32_t count = 0;
        while (ports != nullptr && ports[count] != nullptr) {
            ++count;
        }
        if (ports != nullptr) {
            jack_free(ports);
        }
        return count;
    }

    void connectToCapture() {
        const char** ports =
            jack_get_ports(mLink->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        if (ports == nullptr) {
            return;
        }
        for (int32_t k = 0; k < mLink->portCount && ports[k] != nullptr; ++k) {
            jack_connect(mLink->client, ports[k], jack_port_name(mLink->ports[k]));
        }
        jack_free(ports);
    }

    // audio thread
    static int processRt(jack_nframes_t frames, void* user) {
        auto* link = static_cast<JackCaptureLink*>(user);
        if (!link->running.load(std::memory_order_acquire)) {
            return 0;
        }
        const int32_t count = link->portCount;
        const auto* left = static_cast<const float*>(jack_port_get_buffer(link->ports[0], frames));
        const auto* right =
            count > 1 ? static_cast<const float*>(jack_port_get_buffer(link->ports[1], frames)) : nullptr;
        int16_t* out = link->scratch.get();
        for (jack_nframes_t done = 0; done < frames;) {
            const uint32_t n = std::min<uint32_t>(frames - done, kJackChunkFrames);
            for (uint32_t i = 0; i < n; ++i) {
                if (right != nullptr) {
                    out[2 * i] = toSample16(left[done + i]);
                    out[2 * i + 1] = toSample16(right[done + i]);
                } else {
                    out[i] = toSample16(left[done + i]);
                }
            }
            link->raw.writeRt(reinterpret_cast<const uint8_t*>(out), n * 2u * static_cast<uint32_t>(count));
            done += n;
        }
        // Never waits: a wake missed while the stream lets go or the server
        // goes is made up by the waiter's own 50 ms round.
        if (link->ownerMutex.try_lock()) {
            if (link->owner != nullptr) {
                link->owner->wakeRt();
            }
            link->ownerMutex.unlock();
        }
        return 0;
    }

    static int16_t toSample16(float value) {
        const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
        return static_cast<int16_t>(scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f);
    }

    // JACK's notification thread: the server is gone.
    static void shutdown(void* user) {
        auto* link = static_cast<JackCaptureLink*>(user);
        link->serverLost.store(true);
        const std::lock_guard<std::mutex> lock(link->ownerMutex);
        if (link->owner != nullptr) {
            link->owner->markLostRt();
        }
    }

    std::string mServer;
    std::unique_ptr<JackCaptureLink> mLink;
    std::unique_ptr<uint8_t[]> mPumpBuffer;
    SDL_AudioStream* mConvert = nullptr;
    int32_t mServerRate = 0;
};

}  // namespace

std::vector<CaptureDeviceInfo> listCaptureDevices() {
    std::vector<CaptureDeviceInfo> devices;
    devices.push_back({CaptureDeviceKind::Default, "", "Default audio input"});
    // SDL's capture devices once SDL's audio runs (it then posts a device-added
    // event for each, which lists them again). Starting SDL's audio here only
    // for the list left the program's later JACK clients without process cycles.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
        const int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            if (const char* name = SDL_GetAudioDeviceName(i, 1)) {
                devices.push_back({CaptureDeviceKind::Sdl, name, name});
            }
        }
    }
    // The JACK servers the output side finds answering.
    std::unique_ptr<DriverHost> jack = createJackDriverHost();
    for (const std::string& server : jack->listDrivers()) {
        devices.push_back({CaptureDeviceKind::Jack, server, "JACK (" + server + ")"});
    }
    return devices;
}

int32_t jackCaptureClientsOpen() { return gJackCaptureClients.load(); }

std::unique_ptr<CaptureStream> createCaptureStream(const CaptureDeviceInfo& info) {
    switch (info.kind) {
    case CaptureDeviceKind::Default: return std::make_unique<SdlCaptureStream>("");
    case CaptureDeviceKind::Sdl: return std::make_unique<SdlCaptureStream>(info.name);
    case CaptureDeviceKind::Jack: return std::make_unique<JackCaptureStream>(info.name);
    case CaptureDeviceKind::Fake: break;
    }
    return nullptr;
}
