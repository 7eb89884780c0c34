// The two-thread check of the program's lock order (see test_support.h).
// Apart from test_support.cpp, so that a test program that never asks for it
// does not need the platform's mutexes.
#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

bool otherThreadGetsItWhileWorkWaits(ProgramMutex* held, ProgramMutex* wanted, const std::function<void()>& work) {
    std::atomic<bool> taken{false};
    std::atomic<bool> gotWanted{false};
    std::thread other([&] {
        held->lock();
        taken = true;
        // Long enough for the work to be waiting for held meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Long enough to show a wait on each other, never reached otherwise.
        gotWanted = wanted->tryLockFor(5000);
        if (gotWanted) {
            wanted->unlock();
        }
        held->unlock();
    });
    while (!taken) {
        std::this_thread::yield();
    }
    work();
    other.join();
    return gotWanted;
}
