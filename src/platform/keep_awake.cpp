// Sleep inhibition over sd-bus. logind's inhibitor lives as long as the file
// descriptor it hands out; the screen saver's as long as our connection, or
// until UnInhibit with its cookie. Owns that descriptor or connection.
#include "platform/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <systemd/sd-bus.h>

namespace {

// A service that does not answer in this time is taken as absent.
constexpr uint64_t kCallTimeoutMicroseconds = 2000000;
constexpr const char* kWho = "Zelt";
constexpr const char* kWhy = "Analysing audio";

struct Inhibitor {
    std::mutex mutex;
    int logindDescriptor = -1;
    sd_bus* sessionBus = nullptr;   // kept open while the screen saver inhibition holds
    uint32_t cookie = 0;
};

Inhibitor& inhibitor() {
    static Inhibitor state;
    return state;
}

int callLogind() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return -1;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int descriptor = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle", kWho,
                           kWhy, "block") >= 0) {
        int received = -1;
        if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0) {
            // The reply owns its descriptor: keep a copy of our own.
            descriptor = fcntl(received, F_DUPFD_CLOEXEC, 3);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return descriptor;
}

bool callScreenSaver(Inhibitor& state) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t cookie = 0;
    const bool held = sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                         "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", kWho,
                                         kWhy) >= 0 &&
                      sd_bus_message_read(reply, "u", &cookie) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (!held) {
        sd_bus_flush_close_unref(bus);
        return false;
    }
    state.sessionBus = bus;
    state.cookie = cookie;
    return true;
}

void releaseScreenSaver(Inhibitor& state) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    (void)sd_bus_call_method(state.sessionBus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", state.cookie);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(state.sessionBus);
    state.sessionBus = nullptr;
    state.cookie = 0;
}

bool held(const Inhibitor& state) { return state.logindDescriptor >= 0 || state.sessionBus != nullptr; }

}  // namespace

bool keepSystemAwake(bool on) {
    Inhibitor& state = inhibitor();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!on) {
        if (state.logindDescriptor >= 0) {
            ::close(state.logindDescriptor);
            state.logindDescriptor = -1;
        }
        if (state.sessionBus != nullptr) {
            releaseScreenSaver(state);
        }
        return true;
    }
    if (held(state)) {
        return true;
    }
    state.logindDescriptor = callLogind();
    return state.logindDescriptor >= 0 || callScreenSaver(state);
}
