// The progress line seam: the app area installs the real progress line; until
// then every call does nothing. Owns gProgressValue.
#include "utils/utils.h"

#include <mutex>

std::atomic<int32_t> gProgressValue{-1};

namespace {

std::mutex gHooksMutex;
ProgressLineHooks gHooks;

ProgressLineHooks installedHooks() {
    std::lock_guard guard(gHooksMutex);
    return gHooks;
}

}  // namespace

void setProgressLineHooks(const ProgressLineHooks& hooks) {
    std::lock_guard guard(gHooksMutex);
    gHooks = hooks;
}

void beginProgress(const char16_t* text) {
    const ProgressLineHooks hooks = installedHooks();
    if (hooks.begin != nullptr) {
        hooks.begin(text);
    }
}

void setProgress(int32_t percent, const char16_t* text) {
    const ProgressLineHooks hooks = installedHooks();
    if (percent > 100) {
        percent %= 100;
    }
    if (hooks.set != nullptr) {
        hooks.set(percent, text);
    }
}

void endProgress() {
    const ProgressLineHooks hooks = installedHooks();
    if (hooks.end != nullptr) {
        hooks.end();
    }
}
