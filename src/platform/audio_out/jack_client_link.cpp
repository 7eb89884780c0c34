/*
 * Closes a JACK client on the calling thread or, once its server is lost, on a detached thread
 * that then frees the link.
 */
#include "platform/audio_out/jack_client_link.h"

#include <thread>

void closeJackClientLink(std::unique_ptr<JackClientLink> link) {
    if (link == nullptr || link->client == nullptr) {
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
