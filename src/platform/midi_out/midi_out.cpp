// The MIDI output backends: RtMidi sends, the backend's own library answers
// whether a port is recorded from.
#include "platform/midi_out/midi_out.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace midiout {

// Sends MIDI to one output through RtMidi and tells, through a second connection to ALSA or JACK,
// whether anything reads from a given source. RtMidiBackend does the sending: outputNames,
// openOutput and send clear mError, call RtMidi and return what keepError left there. JackBackend
// and AlsaBackend add the query connection, which they own and close, and the list mSources, which
// inputNames fills and isRecorded indexes. createMidiOutBackend tries ALSA first, then JACK. Error
// types without a case here become kError.
int32_t codeOfRtMidiError(int type) {
    switch (type) {
        case RtMidiError::NO_DEVICES_FOUND: return kNoDevice;
        case RtMidiError::INVALID_DEVICE: return kBadDeviceId;
        case RtMidiError::MEMORY_ERROR: return kNoMemory;
        case RtMidiError::INVALID_PARAMETER: return kInvalidParam;
        case RtMidiError::INVALID_USE: return kInvalidHandle;
        default: return kError;
    }
}

namespace {

// Errors become codes: RtMidi reports them through this callback instead of
// throwing, and warnings are dropped.
void keepError(RtMidiError::Type type, const std::string&, void* user) {
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) {
        *static_cast<int32_t*>(user) = codeOfRtMidiError(type);
    }
}

class RtMidiBackend : public MidiOutBackend {
public:
    // RtMidi throws until the error callback is set, so a failed construction is caught here and
    // kept in mError. The create functions check ok() before they hand a backend out.
    RtMidiBackend(RtMidi::Api api, const std::string& clientName) {
        try {
            mOut = std::make_unique<RtMidiOut>(api, clientName);
            mOut->setErrorCallback(&keepError, &mError);
        } catch (const RtMidiError& e) {
            mOut.reset();
            mError = codeOfRtMidiError(e.getType());
        }
    }
    bool ok() const { return mOut != nullptr && mError == kOk; }

    int32_t outputNames(std::vector<std::string>* names) override {
        names->clear();
        mError = kOk;
        const unsigned count = mOut->getPortCount();
        // An index in names is RtMidi's port number, the one openOutput takes. The first error
        // ends the loop, so names may then hold only part of the ports.
        for (unsigned i = 0; i < count && mError == kOk; ++i) {
            names->push_back(deviceName(mOut->getPortName(i)));
        }
        return mError;
    }
    int32_t openOutput(uint32_t index) override {
        // An output that is already open stays as it is, whatever the index: changing the
        // destination takes closeOutput() first.
        if (mOpen) {
            return kOk;
        }
        mError = kOk;
        mOut->openPort(index, "out");
        // openPort returns nothing, so success is read from two signs: no error came through the
        // callback, and RtMidi says the port is open. If only the second fails, the caller gets
        // kError.
        mOpen = mError == kOk && mOut->isPortOpen();
        return mOpen ? kOk : (mError != kOk ? mError : kError);
    }
    bool outputOpen() const override { return mOpen; }
    int32_t send(const uint8_t* bytes, size_t count) override {
        if (!mOpen) {
            return kInvalidHandle;
        }
        mError = kOk;
        mOut->sendMessage(bytes, count);
        return mError;
    }
    // Keeps the RtMidiOut object, so openOutput() can follow. A second call does nothing.
    void closeOutput() override {
        if (mOpen) {
            mOut->closePort();
            mOpen = false;
        }
    }

protected:
    virtual std::string deviceName(const std::string& portName) const = 0;
    std::unique_ptr<RtMidiOut> mOut;
    int32_t mError = kOk;
    bool mOpen = false;
};

// ---------------------------------------------------------------------------
// JACK: a device is a client; recording is a connection of its output port.
// ---------------------------------------------------------------------------

class JackBackend final : public RtMidiBackend {
public:
    JackBackend(const std::string& clientName, jack_client_t* query)
        : RtMidiBackend(RtMidi::UNIX_JACK, clientName), mQuery(query) {}
    // RtMidi's client goes first, then the query client. Closing the latter ends the process
    // callback, which writes to mCycles, before the members are destroyed.
    ~JackBackend() override {
        closeOutput();
        mOut.reset();
        jack_client_close(mQuery);
    }
    Backend kind() const override { return Backend::Jack; }
    // RtMidi connects its port to the destination; a message sent before the
    // server's process cycles run with that connection would be lost, so the
    // open waits until the connection shows and two cycles have run since
    // (ten seconds at most).
    int32_t openOutput(uint32_t index) override {
        // Noted before the base call, which answers kOk both for a fresh open and for one already
        // open. Only a fresh one has a connection to wait for.
        const bool wasOpen = mOpen;
        const int32_t result = RtMidiBackend::openOutput(index);
        if (result != kOk || wasOpen) {
            return result;
        }
        // Looks up the name behind the index: RtMidi numbers its JACK destinations from the same
        // query for MIDI input ports. The port it has just opened is an output and so doesn't
        // shift the list.
        const char** ports = jack_get_ports(mQuery, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        std::string destination;
        for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
            if (i == index) {
                destination = ports[i];
            }
        }
        jack_free(ports);
        // With no port found at the index, port is null, both waits are skipped and the open still
        // returns kOk.
        jack_port_t* port = jack_port_by_name(mQuery, destination.c_str());
        // One deadline for both waits: if the connection takes 4 s to show, 6 s are left for the
        // cycles.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool connected = false;
        while (port != nullptr && !connected && std::chrono::steady_clock::now() < deadline) {
            // Asks about a port of another client, which jack_port_get_connections can't do. The
            // array is null when there are no connections, and the caller must free it.
            const char** connections = jack_port_get_all_connections(mQuery, port);
            connected = connections != nullptr && connections[0] != nullptr;
            jack_free(connections);
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (connected && watchCycles()) {
            const uint64_t from = mCycles.load();
            // With mCycles at 10 on entry, the wait ends once it reaches 12. The first cycle
            // counted may have begun before the connection showed; the second began after it.
            while (mCycles.load() < from + 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // A wait that ran out is no error: the port is open by then.
        return kOk;
    }
    int32_t inputNames(std::vector<std::string>* names) override {
        names->clear();
        mSources.clear();
        const char** ports = jack_get_ports(mQuery, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
            // Grows in step with names, so that one index serves both. Two ports of one client
            // give the same device name twice, and both entries stay.
            mSources.emplace_back(ports[i]);
            names->push_back(deviceName(ports[i]));
        }
        jack_free(ports);
        return kOk;
    }
    int32_t isRecorded(uint32_t inputIndex, bool* recorded) override {
        *recorded = false;
        // Lets a caller ask without listing first. Otherwise the index refers to the last
        // inputNames(), and ports added since then are unknown until the next one.
        if (mSources.empty()) {
            std::vector<std::string> ignored;
            inputNames(&ignored);
        }
        if (inputIndex >= mSources.size()) {
            return kBadDeviceId;
        }
        jack_port_t* port = jack_port_by_name(mQuery, mSources[inputIndex].c_str());
        // The port was there at the last listing but has gone since.
        if (port == nullptr) {
            return kNoDevice;
        }
        const char** connections = jack_port_get_all_connections(mQuery, port);
        *recorded = connections != nullptr && connections[0] != nullptr;
        jack_free(connections);
        return kOk;
    }

private:
    std::string deviceName(const std::string& portName) const override {
        // "synth:out_1" becomes "synth". Without a colon, find gives npos and the whole name is
        // kept.
        return portName.substr(0, portName.find(':'));
    }
    // The query client counts the server's cycles once activated.
    bool watchCycles() {
        if (!mWatching) {
            jack_set_process_callback(
                mQuery,
                [](jack_nframes_t, void* self) {
                    // Runs on JACK's process thread, where waiting is not allowed, so it does no
                    // more than add to an atomic.
                    static_cast<JackBackend*>(self)->mCycles.fetch_add(1);
                    return 0;
                },
                this);
            // The callback has to be set before this, as JACK doesn't take one on an active
            // client. If activation fails, mWatching stays false and the next fresh open tries
            // again.
            mWatching = jack_activate(mQuery) == 0;
        }
        return mWatching;
    }

    jack_client_t* mQuery;
    std::vector<std::string> mSources;
    std::atomic<uint64_t> mCycles{0};
    bool mWatching = false;
};

// ---------------------------------------------------------------------------
// ALSA: a device is a port; recording is a read subscription of it.
// ---------------------------------------------------------------------------

class AlsaBackend final : public RtMidiBackend {
public:
    AlsaBackend(const std::string& clientName, snd_seq_t* seq)
        : RtMidiBackend(RtMidi::LINUX_ALSA, clientName), mSeq(seq) {}
    ~AlsaBackend() override {
        closeOutput();
        mOut.reset();
        snd_seq_close(mSeq);
    }
    Backend kind() const override { return Backend::Alsa; }
    int32_t inputNames(std::vector<std::string>* names) override {
        names->clear();
        mSources.clear();
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        // Both records live on the stack and vanish when the method returns, so no pointer to them
        // may be kept.
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        // The queries look for the next number above the one in the record, so -1 starts before
        // client 0. The port number is set back to -1 below for each client for the same reason.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(mSeq, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            // Leaves out the query connection itself.
            if (id == snd_seq_client_id(mSeq)) {
                continue;
            }
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(mSeq, port) >= 0) {
                // Both bits must be set: the port can be read, and other clients may subscribe to
                // it. A test for a nonzero result would let through ports with only one of them.
                if ((snd_seq_port_info_get_capability(port) & readable) == readable) {
                    // The address is copied, because the next query overwrites the record it lies
                    // in.
                    mSources.push_back(*snd_seq_port_info_get_addr(port));
                    names->emplace_back(snd_seq_port_info_get_name(port));
                }
            }
        }
        return kOk;
    }
    int32_t isRecorded(uint32_t inputIndex, bool* recorded) override {
        *recorded = false;
        if (mSources.empty()) {
            std::vector<std::string> ignored;
            inputNames(&ignored);
        }
        if (inputIndex >= mSources.size()) {
            return kBadDeviceId;
        }
        snd_seq_query_subscribe_t* query;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_query_subscribe_set_root(query, &mSources[inputIndex]);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
        // Asks for the first subscriber that reads from the source. The query succeeds if there is
        // one and fails if there is none, so its result is the answer. A port that has gone also
        // counts as not recorded.
        snd_seq_query_subscribe_set_index(query, 0);
        *recorded = snd_seq_query_port_subscribers(mSeq, query) >= 0;
        return kOk;
    }

private:
    // RtMidi names an ALSA port "client:port client-id:port-id".
    std::string deviceName(const std::string& portName) const override {
        // "Synth:MIDI 1 24:0" is cut at its last space to "Synth:MIDI 1", then after the first
        // colon to "MIDI 1". That is the bare port name, the same form inputNames() gives.
        std::string name = portName.substr(0, portName.rfind(' '));
        const size_t colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }
    snd_seq_t* mSeq;
    std::vector<snd_seq_addr_t> mSources;
};

}  // namespace

bool alsaSequencerAvailable() {
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<MidiOutBackend> createAlsaMidiOut(const std::string& clientName) {
    if (!alsaSequencerAvailable()) {
        return nullptr;
    }
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        return nullptr;
    }
    snd_seq_set_client_name(seq, (clientName + " query").c_str());
    // From here the backend owns seq: if ok() is false, its destructor closes the connection.
    auto backend = std::make_unique<AlsaBackend>(clientName, seq);
    return backend->ok() ? std::move(backend) : nullptr;
}

std::unique_ptr<MidiOutBackend> createJackMidiOut(const std::string& clientName, const std::string& jackServer) {
    if (!jackServer.empty()) {
        ::setenv("JACK_DEFAULT_SERVER", jackServer.c_str(), 1);   // RtMidi opens the default server
    }
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs, instead of launching one. The
    // variable above must be set first, as this client too goes to the default server.
    jack_client_t* query = jack_client_open((clientName + " query").c_str(), JackNoStartServer, &status);
    if (query == nullptr) {
        return nullptr;
    }
    auto backend = std::make_unique<JackBackend>(clientName, query);
    return backend->ok() ? std::move(backend) : nullptr;
}

std::unique_ptr<MidiOutBackend> createMidiOutBackend(const std::string& clientName, const std::string& jackServer) {
    if (auto alsa = createAlsaMidiOut(clientName)) {
        return alsa;
    }
    // jackServer matters only here; when ALSA is taken, the environment is not touched.
    return createJackMidiOut(clientName, jackServer);
}

}  // namespace midiout
