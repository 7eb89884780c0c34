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
            if (name == mLoaded && mClient != nullptr && !mLost.load()) {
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
        mClient = openClient(name, kClientName);
        if (mClient == nullptr) {
            return false;
        }
        mLoaded = name;
        mLost.store(false);
        jack_set_process_callback(mClient, &JackDriverHost::processRt, this);
        jack_on_shutdown(mClient, &JackDriverHost::shutdown, this);
        return true;
    }

    std::string loadedName() const override { return mLoaded; }

    bool init(std::string* errorText) override {
        if (mClient == nullptr || mLost.load()) {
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
        const char** ports = jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE,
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
        const auto size = static_cast<int32_t>(jack_get_buffer_size(mClient));
        *minimum = *maximum = *preferred = size;
        *granularity = 0;
        return size > 0;
    }

    bool sampleRate(double* rate) override {
        if (!usable()) {
            return false;
        }
        *rate = jack_get_sample_rate(mClient);
        return true;
    }

    // The server's rate is the only one.
    int32_t canSampleRate(double rate) override {
        if (!usable()) {
            return kDriverNotPresent;
        }
        return rate == jack_get_sample_rate(mClient) ? kDriverOk : kDriverNoClock;
    }
    int32_t setSampleRate(double rate) override { return canSampleRate(rate); }
    int32_t outputReady() override { return kDriverNotPresent; }

    bool createBuffers(int32_t outputs, int32_t size, const DriverCallbacks& callbacks) override {
        disposeBuffers();
        if (!usable() || outputs < 1 || outputs > kMaxOutputs || size <= 0) {
            return false;
        }
        for (int32_t k = 0; k < outputs; ++k) {
            const std::string portName = "out_" + std::to_string(k + 1);
            mPorts[k] = jack_port_register(mClient, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
            for (int32_t half = 0; half < 2; ++half) {
                mHalves[k][half].reset(new (std::nothrow) float[size]());
            }
            if (mPorts[k] == nullptr || !mHalves[k][0] || !mHalves[k][1]) {
                disposeBuffers();
                return false;
            }
        }
        mCallbacks = callbacks;
        mSize = size;
        mHalf.store(0);
        mOutputs.store(outputs, std::memory_order_release);
        return true;
    }

    void disposeBuffers() override {
        stop();
        // The process callback must be done with the halves before they go.
        if (mActive && mClient != nullptr && !mLost.load()) {
            jack_deactivate(mClient);
        }
        mActive = false;
        mOutputs.store(0);
        // A process call that began before the outputs went to 0 may still
        // read them (a lost server's last call, or one the deactivation let
        // finish): wait until none is under way.
        while (mInProcess.load() != 0) {
            std::this_thread::yield();
        }
        for (int32_t k = 0; k < kMaxOutputs; ++k) {
            if (mPorts[k] != nullptr && mClient != nullptr && !mLost.load()) {
                jack_port_unregister(mClient, mPorts[k]);
            }
            mPorts[k] = nullptr;
            mHalves[k][0].reset();
            mHalves[k][1].reset();
        }
        mSize = 0;
    }

    void* buffer(int32_t output, int32_t half) override {
        if (output < 0 || output >= mOutputs.load() || half < 0 || half > 1) {
            return nullptr;
        }
        return mHalves[output][half].get();
    }

    int32_t sampleType(int32_t /*output*/) override { return kSampleTypeFloat32Lsb; }

    // The playback latency of the first port: its range's maximum.
    bool latencies(int32_t* input, int32_t* output) override {
        *input = 0;
        *output = 0;
        if (!usable() || mPorts[0] == nullptr) {
            return false;
        }
        jack_latency_range_t range{};
        jack_port_get_latency_range(mPorts[0], JackPlaybackLatency, &range);
        *output = static_cast<int32_t>(range.max);
        return true;
    }

    bool start() override {
        if (!usable() || mOutputs.load() == 0) {
            return false;
        }
        if (!mActive) {
            if (jack_activate(mClient) != 0) {
                return false;
            }
            mActive = true;
            connectToPlayback();
        }
        mPosition.store(0);
        mStarted.store(true, std::memory_order_release);
        return true;
    }

    // The client stays active (its ports keep their connections) and plays
    // silence until the next start.
    bool stop() override {
        mStarted.store(false, std::memory_order_release);
        return true;
    }

    bool samplePosition(uint64_t* frames) override {
        if (!usable()) {
            return false;
        }
        *frames = mPosition.load(std::memory_order_acquire);
        return true;
    }

    std::string panelText() override {
        if (!usable()) {
            return "The JACK server '" + mLoaded + "' does not answer.";
        }
        const double rate = jack_get_sample_rate(mClient);
        const auto size = static_cast<int32_t>(jack_get_buffer_size(mClient));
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
        // A client whose server went away is left to libjack, not closed:
        // libjack's own threads are still unwinding it, and closing it then
        // can cancel one of them while it holds the client's request lock,
        // which hangs the close (and the playback thread with it). A later
        // client, on this server restarted or on another, opens as usual.
        if (mClient != nullptr && !mLost.load()) {
            jack_client_close(mClient);
        }
        mClient = nullptr;
        mLoaded.clear();
    }

private:
    bool usable() const { return mClient != nullptr && !mLost.load(); }

    void connectToPlayback() {
        const char** ports = jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsInput);
        if (ports == nullptr) {
            return;
        }
        for (int32_t k = 0; k < mOutputs.load() && ports[k] != nullptr; ++k) {
            jack_connect(mClient, jack_port_name(mPorts[k]), ports[k]);
        }
        jack_free(ports);
    }

    // audio thread
    static int processRt(jack_nframes_t frames, void* user) {
        auto* self = static_cast<JackDriverHost*>(user);
        self->mInProcess.fetch_add(1);
        const int32_t outputs = self->mOutputs.load();
        const bool started = self->mStarted.load(std::memory_order_acquire);
        const int32_t half = self->mHalf.load(std::memory_order_relaxed);
        const bool fits = static_cast<int32_t>(frames) == self->mSize;
        if (started && fits && self->mCallbacks.bufferSwitch != nullptr) {
            self->mCallbacks.bufferSwitch(half, true);
        }
        for (int32_t k = 0; k < outputs; ++k) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->mPorts[k], frames));
            if (started && fits) {
                std::memcpy(out, self->mHalves[k][half].get(), sizeof(float) * frames);
            } else {
                std::memset(out, 0, sizeof(float) * frames);
            }
        }
        if (started && fits) {
            self->mHalf.store(1 - half, std::memory_order_relaxed);
            self->mPosition.fetch_add(frames, std::memory_order_release);
        }
        self->mInProcess.fetch_sub(1);
        return 0;
    }

    // JACK's notification thread: the server is gone.
    static void shutdown(void* user) {
        auto* self = static_cast<JackDriverHost*>(user);
        self->mLost.store(true);
        self->mStarted.store(false);
        if (self->mCallbacks.message != nullptr) {
            self->mCallbacks.message(kDriverResetRequest, 0);
        }
    }

    jack_client_t* mClient = nullptr;
    std::string mLoaded;
    jack_port_t* mPorts[kMaxOutputs] = {nullptr, nullptr};
    std::unique_ptr<float[]> mHalves[kMaxOutputs][2];
    DriverCallbacks mCallbacks;
    int32_t mSize = 0;
    bool mActive = false;
    std::atomic<int32_t> mOutputs{0};
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mLost{false};
    std::atomic<int32_t> mHalf{0};
    std::atomic<uint64_t> mPosition{0};
    std::atomic<int32_t> mInProcess{0};   // process calls under way
};

}  // namespace

std::unique_ptr<DriverHost> createJackDriverHost() { return std::make_unique<JackDriverHost>(); }
