// The queue of messages raised on analysis threads. Boxes appear only on the
// main thread, so the wave-data thread and the workers leave their messages
// here and the main loop shows them in the order they came.
#include <deque>
#include <mutex>
#include <string>

#include "analysis/analysis_records.h"

namespace {

std::mutex gMessageMutex;
std::deque<std::u16string> gMessages;   // under gMessageMutex

}  // namespace

void postAnalysisMessage(const char16_t* text) {
    if (text == nullptr) {
        return;
    }
    if (isMainThread()) {
        showMessageBox(0, text);
        return;
    }
    std::lock_guard guard(gMessageMutex);
    gMessages.emplace_back(text);
}

int32_t showQueuedAnalysisMessages() {
    int32_t shown = 0;
    for (;;) {
        std::u16string text;
        {
            std::lock_guard guard(gMessageMutex);
            if (gMessages.empty()) {
                break;
            }
            text = std::move(gMessages.front());
            gMessages.pop_front();
        }
        // Shown outside the lock: a box may take as long as the user likes.
        showMessageBox(0, text.c_str());
        ++shown;
    }
    return shown;
}

int32_t queuedAnalysisMessageCount() {
    std::lock_guard guard(gMessageMutex);
    return static_cast<int32_t>(gMessages.size());
}

void clearAnalysisMessages() {
    std::lock_guard guard(gMessageMutex);
    gMessages.clear();
}
