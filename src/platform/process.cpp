// Starting other programs with an argument vector; no shell is ever involved.
#include "platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

bool spawnDetached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // A session of its own, so the child outlives us and gets no terminal signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int result = posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return false;
    }
    // Reap the child when it ends so that it leaves no zombie behind.
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
}
