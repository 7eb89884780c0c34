// The Zel list's lock for a scope. It comes before the track data: an edit
// that writes the list while it holds the data (an undo point, the Zel's
// tempo and duration) takes it first.
#pragma once

// gZelListMutex for a scope (recursive; nothing when the mutexes do not exist).
class ZelListLock {
public:
    ZelListLock();
    ~ZelListLock();
    ZelListLock(const ZelListLock&) = delete;
    ZelListLock& operator=(const ZelListLock&) = delete;
};
