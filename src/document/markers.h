// Markers: named labels on the bar lines of a track, kept in
// TrackRecord::markers in ascending order of position.
// Owns no globals. Main thread; the marker array changes under gDisplayMutex.
// Uses: platform, utils; bars.h, track_store.h.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// Characters of a marker name (the record holds one more for the terminator).
constexpr int32_t kMaxMarkerNameLength = 64;

// A named label on a bar line. TrackRecord::markers is a malloc'd array in
// ascending order of position, no two at one position; changed under
// gDisplayMutex.
struct Marker {
    char16_t name[kMaxMarkerNameLength + 1];  // 1..64 characters, terminated
    int32_t colour;                           // 0x00BBGGRR
    float position;                           // bar-line number (0 = start of bar 0)
};
static_assert(std::is_trivially_copyable_v<Marker>);
constexpr int32_t kMarkerColourPrompted = 0xD0F1FF;

// Adds a marker or relabels the one at that position; false for an invalid
// track or short memory.
bool addMarker(float position, const char16_t* name, int32_t colour, int32_t track);
bool deleteMarker(int32_t index, int32_t track);
void renameMarker(int32_t index);
void promptNewMarker(float seconds);
// Asks until a name of 1..64 characters is given; false when cancelled.
bool promptMarkerName(const char16_t* prompt, const char16_t* defaultText, std::u16string* name);
void jumpToMarker(int32_t direction);
