// Best-effort priorities of playback. Nothing here takes a privilege the
// user could not give back: the playback thread gets real-time scheduling
// only within RLIMIT_RTPRIO (a thread can always return to normal), the
// process a lower nice value only within RLIMIT_NICE (restored afterwards),
// and the display thread is never slowed by the system, because a raised
// nice value cannot be lowered again without privileges. Every request is
// recorded for the tests.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/audio_out/audio_out.h"

namespace {

// Real-time priority asked for the playback thread (JACK clients use 10 and more).
constexpr int kPlaybackRealtimePriority = 5;
// The nice value of a raised process: the "high" class of other systems.
constexpr int kHighProcessNice = -5;
// RLIMIT_NICE's ceiling is 20 - rlim_cur.
constexpr int kNiceLimitBase = 20;

std::mutex gPriorityMutex;
std::vector<PriorityRequest> gRequests;
bool gProcessRaised = false;
int gSavedNice = 0;

void raisePlaybackThread() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return;
    }
    sched_param parameter{};
    parameter.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kPlaybackRealtimePriority));
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
}

void raiseProcess() {
    rlimit limit{};
    if (gProcessRaised || getrlimit(RLIMIT_NICE, &limit) != 0) {
        return;
    }
    const int lowest = kNiceLimitBase - static_cast<int>(limit.rlim_cur);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || lowest > kHighProcessNice || current <= kHighProcessNice) {
        return;
    }
    if (setpriority(PRIO_PROCESS, 0, kHighProcessNice) == 0) {
        gProcessRaised = true;
        gSavedNice = current;
    }
}

void restoreProcess() {
    if (gProcessRaised) {
        setpriority(PRIO_PROCESS, 0, gSavedNice);
        gProcessRaised = false;
    }
}

}  // namespace

void requestPriority(PriorityRequest request) {
    std::lock_guard guard(gPriorityMutex);
    gRequests.push_back(request);
    switch (request) {
        case PriorityRequest::ProcessHigh: raiseProcess(); break;
        case PriorityRequest::ProcessNormal: restoreProcess(); break;
        case PriorityRequest::PlaybackThreadAbove: raisePlaybackThread(); break;
        case PriorityRequest::DisplayThreadBelow:
        case PriorityRequest::DisplayThreadNormal: break;
    }
}

std::vector<PriorityRequest> priorityRequests() {
    std::lock_guard guard(gPriorityMutex);
    return gRequests;
}

void clearPriorityRequests() {
    std::lock_guard guard(gPriorityMutex);
    gRequests.clear();
}
