// A dbus-daemon of the test's own, on a socket in a temporary folder: the
// session bus (DBUS_SESSION_BUS_ADDRESS) while it lives, the earlier address
// given back at its end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

#include "test_support.h"

// Runs a private message bus for tests and answers calls on it. PrivateBus spawns the daemon,
// reads the address it prints through a pipe and exports it, so session bus connections opened
// afterwards go there. BusCallServer pumps a connection given by its caller on a second thread,
// which must have ended before stop() closes that connection.
extern char** environ;

class PrivateBus {
public:
    PrivateBus() {
        int output[2];
        if (::pipe(output) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string listen = "--address=unix:dir=" + mFolder.path();
        // --nofork keeps the daemon in the spawned process, so mPid is the one to signal and reap;
        // --print-address=1 writes to descriptor 1, which the file actions turned into the pipe.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                        const_cast<char*>(listen.c_str()), nullptr};
        if (posix_spawnp(&mPid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        char line[512] = {};
        size_t used = 0;
        // Stops at the newline, at end of file or after 511 characters. With the parent's write
        // end closed above, a daemon that never started gives end of file, so the address stays
        // empty and ready() is false.
        while (used + 1 < sizeof line && ::read(output[0], line + used, 1) == 1 && line[used] != '\n') {
            ++used;
        }
        line[used] = 0;
        ::close(output[0]);
        mAddress = line;
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            mHadAddress = true;
            mOldAddress = old;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", mAddress.c_str(), 1);
    }
    ~PrivateBus() {
        if (mHadAddress) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", mOldAddress.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !mAddress.empty(); }
    const std::string& address() const { return mAddress; }

private:
    // Declared first, so destroyed last: the socket's folder outlives the daemon, which the
    // destructor's body waits for.
    TempDir mFolder;
    pid_t mPid = -1;
    std::string mAddress;
    bool mHadAddress = false;
    std::string mOldAddress;
};

// Answers the calls to a bus connection's objects on a thread of its own
// from start(); stop() (or the end) ends the thread and closes the connection.
class BusCallServer {
public:
    explicit BusCallServer(sd_bus*& bus) : mBus(bus) {}
    ~BusCallServer() { stop(); }
    BusCallServer(const BusCallServer&) = delete;
    BusCallServer& operator=(const BusCallServer&) = delete;

    void start() {
        mThread = std::thread([this] {
            while (!mStop) {
                if (sd_bus_process(mBus, nullptr) > 0) {
                    continue;
                }
                // Waits at most 20000 microseconds, so mStop is looked at again about every 20 ms
                // even when no call arrives.
                sd_bus_wait(mBus, 20000);
            }
        });
    }
    void stop() {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        // mBus refers to the caller's pointer, which becomes null here; a second stop(), as from
        // the destructor, then finds no thread to join and a null bus.
        mBus = sd_bus_flush_close_unref(mBus);
    }

private:
    sd_bus*& mBus;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};
