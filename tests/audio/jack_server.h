// A private JACK server for the playback tests and benchmark: jackd on its
// dummy driver (48 kHz, periods of 256) under a unique name, waited for at
// most 5 s, and clients opened on it without ever starting a server.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline jack_client_t* openJackClient(const std::string& server, const char* name) {
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

class JackServer {
public:
    ~JackServer() { stop(SIGTERM); }

    // Starts the server and waits until a client can open on it; false with
    // the reason otherwise.
    // driverOptions go after the dummy driver's own (e.g. "-C", "1": one capture port).
    bool start(const std::string& name, std::string* problem, const std::vector<std::string>& driverOptions = {}) {
        mName = name;
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // A long client timeout: on a loaded machine the default 500 ms fails
        // client opens and activations now and then. Sync mode: each cycle
        // waits for every client, so a client that runs late on a loaded
        // machine still sees the events other clients sent it that cycle.
        std::vector<std::string> args = {"jackd", "-n", name, "-r", "-S", "-t", "5000",
                                         "-d", "dummy", "-r", "48000", "-p", "256"};
        args.insert(args.end(), driverOptions.begin(), driverOptions.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&mPid, "jackd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            mPid = 0;
            *problem = std::string("jackd could not be started: ") + std::strerror(spawned);
            return false;
        }
        for (int waited = 0; waited < 5000; waited += 50) {
            if (jack_client_t* probe = openJackClient(name, "probe")) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop(SIGTERM);
        *problem = "jackd -n " + name + " did not answer within 5 s";
        return false;
    }
    // A server that has not ended 10 s after the signal (seen once on a loaded
    // machine: the whole test hung in waitpid) is killed.
    void stop(int signal) {
        if (mPid <= 0) {
            return;
        }
        kill(mPid, signal);
        int status = 0;
        for (int waited = 0; waited < 10000 && waitpid(mPid, &status, WNOHANG) == 0; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(mPid, &status, WNOHANG) == 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
        }
        mPid = 0;
    }
    const std::string& name() const { return mName; }

private:
    std::string mName;
    pid_t mPid = 0;
};
