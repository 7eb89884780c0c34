// The Zel list's lock taken ahead of the track data by the edits that write
// the list while they hold the data (an undo point, the Zel's tempo and
// duration). Main thread. Defined with the track-data locks.
#pragma once

// gZelListMutex for a scope: the list's lock comes before the track data.
// Recursive; taking it while holding the track data without it is the
// inversion it avoids.
class ZelListFirst {
public:
    ZelListFirst();
    ~ZelListFirst();
    ZelListFirst(const ZelListFirst&) = delete;
    ZelListFirst& operator=(const ZelListFirst&) = delete;
};
