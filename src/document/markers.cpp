// Markers: named, coloured labels on bar lines of a track, kept in ascending
// order of position with one marker per position. The display thread draws
// them, so every change of the array is made under gDisplayMutex; the undo
// point is saved before the mutex is taken. Main thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/markers.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Edits a track's marker array and moves the view between its markers. Adding either relabels the
// marker at the same position or inserts a new one in order, and jumping relies on that order to
// find its neighbours. Each edit resolves the track, saves the undo point, changes the array
// inside a DisplayLock scope and marks the document modified after the lock is released. The
// prompts run before the undo point and the lock, so a cancelled prompt changes nothing and the
// display thread isn't held up by an open dialog.
constexpr const char16_t* kMarkerPrompt = u"Enter name for marker:";
constexpr const char16_t* kNewMarkerName = u"New Marker";
constexpr const char16_t* kBadMarkerName =
    u"Please enter a marker name between 1 and 64 characters long";
// A jump skips markers closer than this to the play position, pixels.
constexpr float kJumpSkipPixels = 8.0f;
// Width of one second at zoom 1; the width grows in proportion to the zoom.
constexpr float kPixelsPerZoomSecond = 32.0f;

// Holds the display mutex for a scope, so the early returns in addMarker release it too. Without a
// mutex it does nothing. The pointer is read again on release and must not change while a lock is
// alive.
class DisplayLock {
public:
    DisplayLock() {
        if (gDisplayMutex != nullptr) {
            gDisplayMutex->lock();
        }
    }
    ~DisplayLock() {
        if (gDisplayMutex != nullptr) {
            gDisplayMutex->unlock();
        }
    }
    // A copy would unlock the mutex a second time.
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;
};

// Copies at most kMaxMarkerNameLength units; the rest of the field is zero.
void storeName(Marker& marker, const char16_t* name) {
    // Removes the tail of a longer old name. It also means that name must not point into this
    // marker's own field, which would be empty before it is copied.
    std::memset(marker.name, 0, sizeof(marker.name));
    if (name == nullptr) {
        return;
    }
    for (int32_t i = 0; i < kMaxMarkerNameLength && name[i] != 0; ++i) {
        marker.name[i] = name[i];
    }
}

// Counts UTF-16 units, so a character outside the basic plane takes two of the 64. Only the prompt
// applies this check; names passed straight to addMarker are cut by storeName instead.
bool validName(const std::u16string& name) {
    return !name.empty() && name.size() <= static_cast<size_t>(kMaxMarkerNameLength);
}

}  // namespace

// A marker already at this position gets the new name and colour, and the array doesn't grow.
// Returns false for an unresolved track, a full array or failed memory.
bool addMarker(float position, const char16_t* name, int32_t colour, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    (void)callSaveUndoPoint();
    TrackRecord& record = gTracks[t];
    {
        // Covers the search, the reallocation and the shift, because the array may move in memory
        // while the display thread would be reading it.
        DisplayLock lock;
        const uint16_t count = record.markers != nullptr ? record.markerCount : 0;
        bool relabelled = false;
        for (uint16_t i = 0; i < count && !relabelled; ++i) {
            // The comparison is exact: 4.0 and 4.01 are two markers.
            if (record.markers[i].position == position) {
                storeName(record.markers[i], name);
                record.markers[i].colour = colour;
                relabelled = true;
            }
        }
        if (!relabelled) {
            if (count == UINT16_MAX) {
                return false;   // the count is stored in 16 bits
            }
            auto* grown = static_cast<Marker*>(
                documentRealloc(record.markers, (static_cast<size_t>(count) + 1) * sizeof(Marker)));
            // The record keeps its pointer and count until the new block is known to exist.
            if (grown == nullptr) {
                return false;
            }
            record.markers = grown;
            uint16_t at = 0;
            // Finds the first marker not before the new one. With markers at 0, 4 and 8, position
            // 6 gives index 2, and one entry moves up to make room.
            while (at < count && grown[at].position < position) {
                ++at;
            }
            std::memmove(static_cast<void*>(grown + at + 1), grown + at,
                         static_cast<size_t>(count - at) * sizeof(Marker));
            Marker& marker = grown[at];
            marker.position = position;
            marker.colour = colour;
            storeName(marker, name);
            record.markerCount = static_cast<uint16_t>(count + 1);
        }
    }
    // A relabelled marker is a change to save as much as a new one.
    callMarkDocumentModified(false, t);
    return true;
}

// The block isn't shrunk; the next addMarker sizes it from the count again.
bool deleteMarker(int32_t index, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || index < 0 || index >= gTracks[t].markerCount || gTracks[t].markers == nullptr) {
        return false;
    }
    (void)callSaveUndoPoint();
    TrackRecord& record = gTracks[t];
    {
        DisplayLock lock;
        // With 5 markers and index 1, the 3 behind it move down; for the last marker the length is
        // 0.
        std::memmove(static_cast<void*>(record.markers + index), record.markers + index + 1,
                     static_cast<size_t>(record.markerCount - index - 1) * sizeof(Marker));
        --record.markerCount;
    }
    callMarkDocumentModified(false, t);
    return true;
}

// Asks until the name is valid or the user cancels. On cancel it returns false and leaves *name
// untouched.
bool promptMarkerName(const char16_t* prompt, const char16_t* defaultText, std::u16string* name) {
    std::u16string text = defaultText != nullptr ? defaultText : u"";
    while (true) {
        std::optional<std::u16string> entered =
            uiHost().promptForText(prompt != nullptr ? prompt : u"", text);
        if (!entered) {
            return false;
        }
        if (validName(*entered)) {
            *name = std::move(*entered);
            return true;
        }
        showMessageBox(0, kBadMarkerName);
        // After a rejected entry the prompt opens empty, not with the default or the rejected
        // text.
        text.clear();
    }
}

// Changes only the name. The position stays, so the order of the array needs no repair.
void renameMarker(int32_t index) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || index < 0 || index >= gTracks[t].markerCount || gTracks[t].markers == nullptr) {
        return;
    }
    std::u16string name;
    // The name goes into a separate string, as storeName clears the marker's field before it
    // copies.
    if (!promptMarkerName(kMarkerPrompt, gTracks[t].markers[index].name, &name)) {
        return;
    }
    (void)callSaveUndoPoint();
    {
        DisplayLock lock;
        // The prompt is modal: check the marker is still there.
        if (index < gTracks[t].markerCount) {
            storeName(gTracks[t].markers[index], name.c_str());
        }
    }
    callMarkDocumentModified(false, t);
}

// The marker goes to the start of the bar that contains the time, so any time within bar 7 gives
// position 7.0. If that bar line has a marker, addMarker relabels it.
void promptNewMarker(float seconds) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const int32_t bar = barIndexAtTime(seconds, t);
    if (bar < 0) {
        return;
    }
    std::u16string name;
    if (promptMarkerName(kMarkerPrompt, kNewMarkerName, &name)) {
        addMarker(static_cast<float>(bar), name.c_str(), kMarkerColourPrompted, -1);
    }
}

void jumpToMarker(int32_t direction) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].markerCount == 0 || gTracks[t].markers == nullptr) {
        return;
    }
    const TrackRecord& record = gTracks[t];
    const float position = callPlayPosition();
    float scroll = 0.0f;
    float zoom = 0.0f;
    callHorizontalView(&scroll, &zoom);
    // Turns the pixel distance into time: at zoom 2 it is 8 / (2 * 32) = 0.125. A zoom of 0 would
    // divide by zero, so nothing is skipped then.
    const float skip = zoom > 0.0f ? kJumpSkipPixels / (zoom * kPixelsPerZoomSecond) : 0.0f;
    // Markers store bar positions while the play position is a time, so each one is converted
    // before it is compared.
    const auto timeOf = [&](int32_t i) { return barLineTime(t, record.markers[i].position); };
    const int32_t count = record.markerCount;
    // Used when neither loop finds a marker: forward from beyond the last one, and backward when
    // all lie before the position.
    float target = timeOf(count - 1);
    if (direction >= 0) {
        for (int32_t i = 0; i < count; ++i) {
            // The margin keeps a repeated jump from finding the marker it has just reached. With
            // markers at times 2, 5 and 9, position 5 and skip 0.125, the target is 9.
            if (timeOf(i) > position + skip) {
                target = timeOf(i);
                break;
            }
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            // Finds the first marker at or after the position and takes the one before it. With
            // markers at times 2, 5 and 9, both position 5 and position 4 lead to 2. No margin is
            // applied in this direction.
            if (timeOf(i) >= position) {
                if (i == 0) {
                    return;   // every marker lies at or after the position
                }
                target = timeOf(i - 1);
                break;
            }
        }
    }
    callScrollTimeIntoView(direction > 0, target);
}
