// Shared by the files of the separation area's program side only.
#pragma once

#include <string>

#include "separation/separation.h"

// gZelListMutex for a scope (recursive; nothing before the mutexes exist).
class SeparationListLock {
public:
    SeparationListLock() {
        if (gZelListMutex != nullptr) {
            gZelListMutex->lock();
        }
    }
    ~SeparationListLock() {
        if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
    }
    SeparationListLock(const SeparationListLock&) = delete;
    SeparationListLock& operator=(const SeparationListLock&) = delete;
};

// Lines of one message: each names a file and what became of it.
class SeparationNotice {
public:
    explicit SeparationNotice(const char16_t* heading) : mHeading(heading) {}
    void add(const char16_t* path, const std::u16string& reason);
    bool empty() const { return mLines.empty(); }
    // One box naming every file (nothing when none); then empty again.
    void show();

private:
    const char16_t* mHeading;
    std::vector<std::u16string> mLines;
};

// The Zel or cut whose ".zel" file is path: its state, -1 when none.
int32_t separationStateOfDocument(const char16_t* path);
// Removes job index from gSeparationJobs (later ones move down).
void removeSeparationJob(uint32_t index);
void resetStartSeparationState();
// The file name without folder and extension.
std::u16string separationFileTitle(const char16_t* path);
// Points gEngineChoice at choice, set to one instrument, for the callers that
// skip the dialog: the quality at least 0, the engine version filled in, no
// time range, no downmix, no frame curve.
void presetSingleInstrument(int32_t* choice);
