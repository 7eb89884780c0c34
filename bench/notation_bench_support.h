// Shared by the notation benchmarks: a fresh current track in 4/4 with its
// bars laid out and one layer. Header-only.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "document/document.h"

namespace bench_support {

// Empties the track store and makes the current track: bars bars of
// barLength seconds in 4/4, noteLists note lists (0: as a new track has
// them) and one layer "Other". Returns its slot; aborts when the layer
// cannot be made.
inline int32_t fourFourTrack(int32_t bars, float barLength, int32_t noteLists) {
    resetTrackStore();
    const int32_t t = TLAddTrack(0, 1, false, true, false, false, false);
    TrackRecord& track = gTracks[t];
    track.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    if (noteLists > 0) {
        track.noteListCount = static_cast<decltype(track.noteListCount)>(noteLists);
    }
    track.timeSigNumerator = 4;
    track.timeSigDenominator = 4;
    track.barCount = bars;
    for (int32_t b = 0; b < bars; ++b) {
        track.barEnds[b] = barLength * static_cast<float>(b + 1);
    }
    wideCopy(gLayerTypes[0].name, kNameLength, u"Other");
    if (!addLayerOfType(0, false, t, -1, false)) {
        std::abort();
    }
    return t;
}

}  // namespace bench_support
