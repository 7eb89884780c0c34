// The open queue's store: a fixed array of kOpenQueueSize entries filled by
// every way of opening a file and emptied by the app area's queue run.
// Owns gOpenQueue, gOpenQueueCount and gOpeningSeveralFiles.
#include "utils/utils.h"

#include <cstring>

// Entries in use fill slots 0 to gOpenQueueCount - 1 without gaps, and both insertion and removal
// shift the tail to keep it so. A queued object is retained through gHooks on insertion and
// released on removal, so the hooks must be set before the first object is queued. Clearing goes
// through the same removal.
OpenQueueEntry gOpenQueue[kOpenQueueSize];
int32_t gOpenQueueCount = 0;
bool gOpeningSeveralFiles = false;

namespace {

OpenQueueHooks gHooks;

void releaseEntryObject(OpenQueueEntry& entry) {
    if (entry.object != nullptr && gHooks.releaseObject != nullptr) {
        gHooks.releaseObject(entry.object);
    }
    entry.object = nullptr;
}

}  // namespace

void setOpenQueueHooks(const OpenQueueHooks& hooks) { gHooks = hooks; }

bool queueFileToOpen(const char16_t* path, const char16_t* extensionHint, int32_t position,
                     void* object, int32_t kind, int16_t flags) {
    if (gOpenQueueCount >= kOpenQueueSize || path == nullptr || path[0] == 0) {
        return false;
    }
    // An out-of-range position, such as -1, appends.
    if (position < 0 || position > gOpenQueueCount) {
        position = gOpenQueueCount;
    }
    // With 3 entries and position 1, entries 1 and 2 move to slots 2 and 3.
    std::memmove(&gOpenQueue[position + 1], &gOpenQueue[position],
                 sizeof(OpenQueueEntry) * static_cast<size_t>(gOpenQueueCount - position));
    OpenQueueEntry& entry = gOpenQueue[position];
    entry = OpenQueueEntry{};
    wideCopy(entry.path, kMaxPath, path);
    if (extensionHint != nullptr) {
        wideCopy(entry.extensionHint, kMaxPath, extensionHint);
    }
    entry.object = object;
    if (object != nullptr && gHooks.retainObject != nullptr) {
        gHooks.retainObject(object);
    }
    entry.kind = kind;
    entry.flags = flags;
    ++gOpenQueueCount;
    return true;
}

void removeOpenQueueEntry(int32_t index) {
    if (index < 0 || index >= gOpenQueueCount) {
        return;
    }
    // Must precede the shift, which overwrites this entry's object pointer.
    releaseEntryObject(gOpenQueue[index]);
    std::memmove(&gOpenQueue[index], &gOpenQueue[index + 1],
                 sizeof(OpenQueueEntry) * static_cast<size_t>(gOpenQueueCount - index - 1));
    --gOpenQueueCount;
    // The vacated slot still holds a copy of the last entry and its object pointer.
    gOpenQueue[gOpenQueueCount] = OpenQueueEntry{};
}

void clearOpenQueue() {
    // Removing from the end leaves no tail to shift.
    while (gOpenQueueCount > 0) {
        removeOpenQueueEntry(gOpenQueueCount - 1);
    }
}
