// A JACK client together with what its callbacks reach, kept apart from the
// object that opened it: libjack may call into the client until it is
// closed, which for a client whose server went away comes after that object
// has gone. The capture streams and the playback driver derive their links
// from it. Internal to platform/audio_out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <jack/jack.h>

class JackClientLink {
public:
    // openCount counts the links of a kind not yet freed.
    explicit JackClientLink(std::atomic<int32_t>& openCount) : mOpenCount(openCount) { mOpenCount.fetch_add(1); }
    virtual ~JackClientLink() { mOpenCount.fetch_sub(1); }
    JackClientLink(const JackClientLink&) = delete;
    JackClientLink& operator=(const JackClientLink&) = delete;

    jack_client_t* client = nullptr;
    // Set by the client's shutdown callback.
    std::atomic<bool> serverLost{false};

private:
    std::atomic<int32_t>& mOpenCount;
};

// Closes the link's client, then frees the link. A client whose server went
// away is closed on a thread of its own (closing it then can hang in
// libjack's own unwinding): its callbacks may still run until the close
// returns, and the link is freed only after that.
void closeJackClientLink(std::unique_ptr<JackClientLink> link);
