// The low-latency driver interface over JACK. Each JACK server that answers
// is a driver; loading one opens a client on it (never starting a server).
// JACK has one buffer per period, so the two halves of the driver interface
// are ours: the process callback runs the buffer switch for the half due and
// copies it to the ports. A server that shuts down sends a reset request.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <jack/jack.h>

#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/jack_client_link.h"

namespace {

constexpr const char* kClientName = "Zelt";
// Probes go by another name: a probe must never hold our client's name on a
// server where another instance is opening it.
constexpr const char* kProbeClientName = "Zelt probe";
// JACK servers put their sockets here: jack_<server>_<uid>_<n>.
constexpr const char* kServerSocketFolder = "/dev/shm";
constexpr int32_t kMaxOutputs = 2;

// libjack prints to stderr about servers that do not answer; probing
// servers is expected to meet such ones, and failures reach the user as
// our own messages.
void dropJackMessage(const char* /*message*/) {}

// Opens a client on a named server, never starting one.
jack_client_t* openClient(const std::string& server, const char* clientName) {
    static const bool quiet = [] {
        jack_set_error_function(dropJackMessage);
        jack_set_info_function(dropJackMessage);
        return true;
    }();
    (void)quiet;
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    return jack_client_open(clientName, options, &status, server.c_str());
}

std::string socketPath(const std::string& name) {
    return std::string(kServerSocketFolder) + "/jack_" + name + "_" + std::to_string(getuid()) + "_0";
}

bool fileExists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// Whether a server of that name answers, told without libjack: its request
// socket accepts a connection, and the name is a server's (clients listen on
// sockets named the same way; only a server has a freewheel semaphore).
// libjack keeps one server's engine and graph per process, so opening a
// probe client on another server would switch them under a client of ours
// running there (its process thread then crashes); connecting to a client's
// listening socket would steal the connection its server is about to make.
// nullopt when the name has no socket (a server reached some other way).
std::optional<bool> serverSocketAnswers(const std::string& name) {
    const std::string path = socketPath(name);
    if (!fileExists(path)) {
        return std::nullopt;
    }
    const std::string semaphore =
        std::string(kServerSocketFolder) + "/jack_sem." + std::to_string(getuid()) + "_" + name + "_freewheel";
    if (!fileExists(semaphore)) {
        return false;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The server names whose sockets exist for this user.
std::vector<std::string> socketServerNames() {
    std::vector<std::string> names;
    const std::string suffixStart = "_" + std::to_string(getuid()) + "_";
    DIR* folder = opendir(kServerSocketFolder);
    if (folder == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("jack_", 0) != 0 || name.rfind("jack_sem.", 0) == 0) {
            continue;
        }
        const size_t at = name.rfind(suffixStart);
        if (at == std::string::npos || at <= 5) {
            continue;
        }
        names.push_back(name.substr(5, at - 5));
    }
    closedir(folder);
    return names;
}

std::atomic<int32_t> gJackPlaybackClients{0};

// What the client's callbacks reach: it goes only once libjack has let go
// of the client, which may be after the driver.
struct JackPlaybackLink : JackClientLink {
    JackPlaybackLink() : JackClientLink(gJackPlaybackClients) {}

    jack_port_t* ports[kMaxOutputs] = {nullptr, nullptr};
    std::unique_ptr<float[]> halves[kMaxOutputs][2];
    DriverCallbacks callbacks;
    int32_t size = 0;
    std::atomic<int32_t> outputs{0};
    std::atomic<bool> started{false};
    std::atomic<int32_t> half{0};
    std::atomic<uint64_t> position{0};
    std::atomic<int32_t> inProcess{0};   // process calls under way
};

class JackDriverHost : public DriverHost {
public:
    ~JackDriverHost() override { exit(); }

    std::vector<std::string> listDrivers() override {
        std::vector<std::string> candidates;
        if (const char* named = std::getenv("JACK_DEFAULT_SERVER"); named != nullptr && *named != 0) {
            candidates.emplace_back(named);
        }
        candidates.emplace_back("default");
        std::vector<std::string> found = socketServerNames();
        std::sort(found.begin(), found.end());
        candidates.insert(candidates.end(), found.begin(), found.end());
        std::vector<std::string> answering;
        for (const std::string& name : candidates) {
            if (std::find(answering.begin(), answering.end(), name) != answering.end()) {
                continue;
            }
            if (name == mLoaded && usable()) {
                answering.push_back(name);
                continue;
            }
            if (const std::optional<bool> answers = serverSocketAnswers(name)) {
                if (*answers) {
                    answering.push_back(name);
                }
            } else if (jack_client_t* probe = openClient(name, kProbeClientName)) {
                jack_client_close(probe);
                answering.push_back(name);
            }
        }
        return answering;
    }

    bool load(const std::string& name) override {
        exit();
        jack_client_t* client = openClient(name, kClientName);
        if (client == nullptr) {
            return false;
        }
        mLink = std::make_unique<JackPlaybackLink>();
        mLink->client = client;
        mLoaded = name;
        jack_set_process_callback(client, &JackDriverHost::processRt, mLink.get());
        jack_on_shutdown(client, &JackDriverHost::shutdown, mLink.get());
        return true;
    }

    std::string loadedName() const override { return mLoaded; }

    bool init(std::string* errorText) override {
        if (!usable()) {
            *errorText = "The JACK server '" + mLoaded + "' does not answer.";
            return false;
        }
        return true;
    }

    bool channels(int32_t* inputs, int32_t* outputs) override {
        if (!usable()) {
            return false;
        }
        *inputs = 0;
        const char** ports = jack_get_ports(mLink->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsInput);
        int32_t count = 0;
        while (ports != nullptr && ports[count] != nullptr) {
            ++count;
        }
        if (ports != nullptr) {
            jack_free(ports);
        }
        // Without physical playback ports the client still offers two outputs.
        *outputs = count > 0 ? count : kMaxOutputs;
        return true;
    }

    bool bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                    int32_t* granularity) override {
        if (!usable()) {
            return false;
        }
        const auto size = static_cast<int32_t>(jack_get_buffer_size(mLink->client));
        *minimum = *maximum = *preferred = size;
        *granularity = 0;
        return size > 0;
    }

    bool sampleRate(double* rate) override {
        if (!usable()) {
            return false;
        }
        *rate = jack_get_sample_rate(mLink->client);
        return true;
    }

    // The server's rate is the only one.
    int32_t canSampleRate(double rate) override {
        if (!usable()) {
            return kDriverNotPresent;
        }
        return rate == jack_get_sample_rate(mLink->client) ? kDriverOk : kDriverNoClock;
    }
    int32_t setSampleRate(double rate) override { return canSampleRate(rate); }
    int32_t outputReady() override { return kDriverNotPresent; }

    bool createBuffers(int32_t outputs, int32_t size, const DriverCallbacks& callbacks) override {
        disposeBuffers();
        if (!usable() || outputs < 1 || outputs > kMaxOutputs || size <= 0) {
            return false;
        }
        JackPlaybackLink& link = *mLink;
        for (int32_t k = 0; k < outputs; ++k) {
            const std::string portName = "out_" + std::to_string(k + 1);
            link.ports[k] = jack_port_register(link.client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0);
            for (int32_t half = 0; half < 2; ++half) {
                link.halves[k][half].reset(new (std::nothrow) float[size]());
            }
            if (link.ports[k] == nullptr || !link.halves[k][0] || !link.halves[k][1]) {
                disposeBuffers();
                return false;
            }
        }
        link.callbacks = callbacks;
        link.size = size;
        link.half.store(0);
        link.outputs.store(outputs, std::memory_order_release);
        return true;
    }

    void disposeBuffers() override {
        if (mLink == nullptr) {
            return;
        }
        JackPlaybackLink& link = *mLink;
        stop();
        // The process callback must be done with the halves before they go.
        if (mActive && usable()) {
            jack_deactivate(link.client);
        }
        mActive = false;
        link.outputs.store(0);
        // A process call that began before the outputs went to 0 may still
        // read them (a lost server's last call, or one the deactivation let
        // finish): wait until none is under way.
        while (link.inProcess.load() != 0) {
            std::this_thread::yield();
        }
        for (int32_t k = 0; k < kMaxOutputs; ++k) {
            if (link.ports[k] != nullptr && usable()) {
                jack_port_unregister(link.client, link.ports[k]);
            }
            link.ports[k] = nullptr;
            link.halves[k][0].reset();
            link.halves[k][1].reset();
        }
        link.size = 0;
    }

    void* buffer(int32_t output, int32_t half) override {
        if (mLink == nullptr || output < 0 || output >= mLink->outputs.load() || half < 0 || half > 1) {
            return nullptr;
        }
        return mLink->halves[output][half].get();
    }

    int32_t sampleType(int32_t /*output*/) override { return kSampleTypeFloat32Lsb; }

    // The playback latency of the first port: its range's maximum.
    bool latencies(int32_t* input, int32_t* output) override {
        *input = 0;
        *output = 0;
        if (!usable() || mLink->ports[0] == nullptr) {
            return false;
        }
        jack_latency_range_t range{};
        jack_port_get_latency_range(mLink->ports[0], JackPlaybackLatency, &range);
        *output = static_cast<int32_t>(range.max);
        return true;
    }

    bool start() override {
        if (!usable() || mLink->outputs.load() == 0) {
            return false;
        }
        if (!mActive) {
            if (jack_activate(mLink->client) != 0) {
                return false;
            }
            mActive = true;
            connectToPlayback();
        }
        mLink->position.store(0);
        mLink->started.store(true, std::memory_order_release);
        return true;
    }

    // The client stays active (its ports keep their connections) and plays
    // silence until the next start.
    bool stop() override {
        if (mLink != nullptr) {
            mLink->started.store(false, std::memory_order_release);
        }
        return true;
    }

    bool samplePosition(uint64_t* frames) override {
        if (!usable()) {
            return false;
        }
        *frames = mLink->position.load(std::memory_order_acquire);
        return true;
    }

    std::string panelText() override {
        if (!usable()) {
            return "The JACK server '" + mLoaded + "' does not answer.";
        }
        const double rate = jack_get_sample_rate(mLink->client);
        const auto size = static_cast<int32_t>(jack_get_buffer_size(mLink->client));
        int32_t input = 0;
        int32_t output = 0;
        (void)latencies(&input, &output);
        const double latencyMs = rate > 0.0 ? 1000.0 * (output > 0 ? output : size) / rate : 0.0;
        char text[256];
        std::snprintf(text, sizeof text,
                      "JACK server '%s'\n\nSample rate: %.0f Hz\nBuffer size: %d frames\nPlayback latency: %.1f ms",
                      mLoaded.c_str(), rate, size, latencyMs);
        return text;
    }

    void exit() override {
        disposeBuffers();
        closeJackClientLink(std::move(mLink));
        mLoaded.clear();
    }

private:
    bool usable() const { return mLink != nullptr && !mLink->serverLost.load(); }

    void connectToPlayback() {
        const char** ports = jack_get_ports(mLink->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsInput);
        if (ports == nullptr) {
            return;
        }
        for (int32_t k = 0; k < mLink->outputs.load() && ports[k] != nullptr; ++k) {
            jack_connect(mLink->client, jack_port_name(mLink->ports[k]), ports[k]);
        }
        jack_free(ports);
    }

    // audio thread
    static int processRt(jack_nframes_t frames, void* user) {
        auto* link = static_cast<JackPlaybackLink*>(user);
        link->inProcess.fetch_add(1);
        const int32_t outputs = link->outputs.load();
        const bool started = link->started.load(std::memory_order_acquire);
        const int32_t half = link->half.load(std::memory_order_relaxed);
        const bool fits = static_cast<int32_t>(frames) == link->size;
        if (started && fits && link->callbacks.bufferSwitch != nullptr) {
            link->callbacks.bufferSwitch(half, true);
        }
        for (int32_t k = 0; k < outputs; ++k) {
            auto* out = static_cast<float*>(jack_port_get_buffer(link->ports[k], frames));
            if (started && fits) {
                std::memcpy(out, link->halves[k][half].get(), sizeof(float) * frames);
            } else {
                std::memset(out, 0, sizeof(float) * frames);
            }
        }
        if (started && fits) {
            link->half.store(1 - half, std::memory_order_relaxed);
            link->position.fetch_add(frames, std::memory_order_release);
        }
        link->inProcess.fetch_sub(1);
        return 0;
    }

    // JACK's notification thread: the server is gone.
    static void shutdown(void* user) {
        auto* link = static_cast<JackPlaybackLink*>(user);
        link->serverLost.store(true);
        link->started.store(false);
        if (link->callbacks.message != nullptr) {
            link->callbacks.message(kDriverResetRequest, 0);
        }
    }

    std::unique_ptr<JackPlaybackLink> mLink;
    std::string mLoaded;
    bool mActive = false;
};

}  // namespace

std::unique_ptr<DriverHost> createJackDriverHost() { return std::make_unique<JackDriverHost>(); }

int32_t jackPlaybackClientsOpen() { return gJackPlaybackClients.load(); }
