// Per-Zel view state: how each Zel and cut was last looked at (scroll
// position, zoom, vertical range, loop region, selection and time range,
// tempo and length), stored when it stops being current and restored when it
// becomes current again; the loop region commands; the list's text read-outs
// (tempo, duration, time left); the Zels panel's rebuild and redraw requests.
// Owns gViewState, gSelectedBars, gSelectionFlags, gRecordedLength and
// gPlaybackLoopEnd, which the view and audio areas write once they exist.
// Main thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

// Keeps the look of each Zel and cut in its own list record and moves it between there, the view's
// globals and the track records. Nearly every function first turns a row and cut number into a
// ViewFields, a set of pointers into gZelList, and then reads or writes through it; -1, -1 stands
// for the current Zel and its current cut. Storing a selection or loop region copies the group key
// out of the track record after the group is stored, and restoring puts the key back before the
// group is looked up. Changes that concern the panels only raise atomic flags and ask for an
// update.
std::atomic<float> gTimeZoom{4.0f};
std::atomic<float> gScrollX{0.0f};
int32_t gScrollXMax = 2480;
// The further track indexes and the hover item start at -1, because 0 is a valid index.
ZelViewState gViewState{{0, 0}, {0, 0}, {-1, -1}, 0, 0, -1};
SelectedBarsRecord gSelectedBars;
uint8_t gSelectionFlags[4];
uint32_t gRecordedLength = 0;
std::atomic<double> gPlaybackLoopEnd{0.0};
std::atomic<bool> gZelPanelRebuildRequested{false};
std::atomic<bool> gZelPanelRedrawRequested{false};

namespace {

// Pixels of one second at zoom 1.
constexpr float kPixelsPerSecondAtZoom1 = 32.0f;
// Replaces a zoom of zero, both when a zoom is stored and when pixels are converted to seconds.
constexpr float kNewZoom = 4.0f;
// Tool mode of the unpitched-edit tool: it has its own vertical range.
constexpr int32_t kUnpitchedTool = 64;
// A loop region never reaches past this, seconds (100 hours).
constexpr float kLongestLoopEnd = 360000.0f;
// A selection shorter than this gives no loop region, seconds.
constexpr float kShortestLoopSelection = 0.001f;
// Read-out buffers, terminator included.
constexpr int32_t kReadoutLength = 64;

// The view fields of a Zel (cut number 0) or one of its cuts.
struct ViewFields {
    ZelEntry* entry = nullptr;
    // storeZelTempoAndDuration tests this to tell a Zel from a cut.
    ZelCutEntry* cut = nullptr;   // nullptr for the Zel itself
    // The resolved row, so no longer -1 once viewFieldsOf has succeeded.
    int32_t row = -1;
    int32_t cutIndex = -1;        // -1 for the Zel itself
    float* scrollTime = nullptr;
    float* zoom = nullptr;
    int32_t* viewLowHz = nullptr;
    int32_t* viewHighHz = nullptr;
    int32_t* unpitchedLowHz = nullptr;
    int32_t* unpitchedHighHz = nullptr;
    float* loopStart = nullptr;
    float* loopEnd = nullptr;
    int32_t* savedSelectionKey = nullptr;
    int32_t* savedRangeKey = nullptr;
    float* tempo = nullptr;
    float* length = nullptr;
    // Can be negative or out of date, so it goes through validTrack before it indexes gTracks.
    int32_t slot = -1;
};

// Fills out with pointers into the list itself, so a write through them changes the stored record,
// and they are good only while the list and its cuts stay in place. A negative cutNumber takes the
// entry's current cut, 0 the Zel itself and n the cut at index n - 1. On failure it returns false
// and leaves out untouched, its pointers still null, so callers must test the result first.
bool viewFieldsOf(int32_t row, int32_t cutNumber, ViewFields* out) {
    const int32_t r = resolveZelRow(row);
    if (r < 0) {
        return false;
    }
    ZelEntry& entry = gZelList[r];
    const int32_t number = cutNumber < 0 ? entry.currentCut : cutNumber;
    // Cut numbers count from 1, so cutCount itself is valid: with 3 cuts, number 3 reads cuts[2]
    // and number 4 is refused.
    if (number > entry.cutCount) {
        return false;
    }
    out->entry = &entry;
    out->row = r;
    // This branch does not reset cut and cutIndex; it relies on the caller passing a newly made
    // ViewFields.
    if (number == 0) {
        out->scrollTime = &entry.scrollTime;
        out->zoom = &entry.zoom;
        out->viewLowHz = &entry.viewLowHz;
        out->viewHighHz = &entry.viewHighHz;
        out->unpitchedLowHz = &entry.unpitchedLowHz;
        out->unpitchedHighHz = &entry.unpitchedHighHz;
        out->loopStart = &entry.loopStart;
        out->loopEnd = &entry.loopEnd;
        out->savedSelectionKey = &entry.savedSelectionKey;
        out->savedRangeKey = &entry.savedRangeKey;
        out->tempo = &entry.tempo;
        out->length = &entry.length;
        out->slot = entry.slot;
        return true;
    }
    ZelCutEntry& cut = entry.cuts[number - 1];
    out->cut = &cut;
    out->cutIndex = number - 1;
    out->scrollTime = &cut.scrollTime;
    out->zoom = &cut.zoom;
    out->viewLowHz = &cut.viewLowHz;
    out->viewHighHz = &cut.viewHighHz;
    out->unpitchedLowHz = &cut.unpitchedLowHz;
    out->unpitchedHighHz = &cut.unpitchedHighHz;
    out->loopStart = &cut.loopStart;
    out->loopEnd = &cut.loopEnd;
    out->savedSelectionKey = &cut.savedSelectionKey;
    out->savedRangeKey = &cut.savedRangeKey;
    out->tempo = &cut.tempo;
    out->length = &cut.length;
    out->slot = cut.slot;
    return true;
}

float pixelsPerSecond() {
    // storeZelScrollTime divides by the result, so a zoom of zero counts as kNewZoom. At zoom 4 a
    // second takes 4 x 32 = 128 pixels.
    const float zoom = gTimeZoom != 0.0f ? gTimeZoom.load() : kNewZoom;
    return zoom * kPixelsPerSecondAtZoom1;
}

// Any thread: the flags are atomic and the panels' request only sets flags,
// so nothing here waits for the panels' mutex.
void requestPanels(bool rebuild) {
    // The rebuild flag goes up before the redraw flag, so that whoever notices the redraw request
    // can already see that the rows must be built anew.
    if (rebuild) {
        gZelPanelRebuildRequested = true;
    }
    gZelPanelRedrawRequested = true;
    callUpdateSidePanels();
}

// Whether the slot being played belongs to the current Zel or one of its cuts.
bool currentZelPlays() {
    const int32_t playing = callPlayingDocumentSlot();
    return playing >= 0 && zelOwnsTrack(-1, playing);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scroll position and zoom
// ---------------------------------------------------------------------------

float scrollTimeToPixels(float seconds) {
    // 2.5 seconds at zoom 4 come to 2.5 x 4 x 32 = 320 pixels.
    return seconds * gTimeZoom * kPixelsPerSecondAtZoom1;
}

// The position is kept in seconds, so it still names the same place after the zoom has changed: an
// offset of 1280 pixels at zoom 4 is stored as 10 seconds.
void storeZelScrollTime(float scrollPixels) {
    ViewFields fields;
    if (viewFieldsOf(-1, -1, &fields)) {
        *fields.scrollTime = scrollPixels / pixelsPerSecond();
    }
}

// Changes only the stored position; gScrollX is left as it is.
void setZelScrollTime(int32_t row, int32_t cutNumber, float seconds) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields)) {
        return;
    }
    *fields.scrollTime = seconds;
    // Only a Zel or cut whose slot is the current track concerns what is on screen.
    if (fields.slot >= 0 && fields.slot == gCurrentTrack) {
        callEmptyCatalogueHook();
    }
}

// Returns -1 when the row or cut does not exist.
float zelScrollTime(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    return viewFieldsOf(row, cutNumber, &fields) ? *fields.scrollTime : -1.0f;
}

// Changes only the stored zoom, not gTimeZoom; a zero is stored as kNewZoom.
void storeZelZoom(int32_t row, int32_t cutNumber, float zoom) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields)) {
        return;
    }
    *fields.zoom = zoom == 0.0f ? kNewZoom : zoom;
    if (fields.slot >= 0 && fields.slot == gCurrentTrack) {
        callEmptyCatalogueHook();
    }
}

float zelZoom(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    return viewFieldsOf(row, cutNumber, &fields) ? *fields.zoom : -1.0f;
}

// With keepSelection the saved selection and loop groups stay as they were and only the scroll
// position is stored. The zoom is not stored here.
void storeZelViewState(bool keepSelection) {
    // The mutex may not exist, in which case the work is done without it. It is held over all the
    // stores, so the selection, range and scroll position belong to the same moment.
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->lock();
    }
    if (!keepSelection) {
        storeZelSelection(-1, -1);
        storeZelTimeRange(-1, -1);
    }
    storeZelScrollTime(gScrollX);
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
}

// ---------------------------------------------------------------------------
// Vertical range
// ---------------------------------------------------------------------------

void setZelFrequencyRange(float lowHz, float highHz, int32_t row, int32_t cutNumber) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields)) {
        return;
    }
    // The tool mode at the time of the call picks the pair, so the unpitched tool's range and the
    // normal one do not overwrite each other. Fractions are cut off: 439.9 Hz is kept as 439.
    if (gToolMode == kUnpitchedTool) {
        *fields.unpitchedLowHz = static_cast<int32_t>(lowHz);
        *fields.unpitchedHighHz = static_cast<int32_t>(highHz);
    } else {
        *fields.viewLowHz = static_cast<int32_t>(lowHz);
        *fields.viewHighHz = static_cast<int32_t>(highHz);
    }
    callClearCachedBitmaps();
}

// Both outputs are set to the whole pitch axis first, so the caller gets a usable range even when
// the row or cut does not exist.
void zelFrequencyRange(float* lowHz, float* highHz, int32_t row, int32_t cutNumber) {
    *lowHz = gPitchAxisLowFrequency;
    *highHz = gPitchAxisHighFrequency;
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields)) {
        return;
    }
    const bool unpitched = gToolMode == kUnpitchedTool;
    const int32_t low = unpitched ? *fields.unpitchedLowHz : *fields.viewLowHz;
    const int32_t high = unpitched ? *fields.unpitchedHighHz : *fields.viewHighHz;
    // A zero at either end counts as no stored range, and the whole axis stands. A low end of 0.8
    // Hz, cut to 0 when it was stored, therefore reads back as the axis range.
    if (low != 0 && high != 0) {
        *lowHz = static_cast<float>(low);
        *highHz = static_cast<float>(high);
    }
}

// ---------------------------------------------------------------------------
// Selection and time range
// ---------------------------------------------------------------------------

void storeZelSelection(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields) || validTrack(fields.slot) < 0) {
        return;
    }
    // The key is copied only after a successful store; otherwise the previously saved key stays.
    if (storeSelection(fields.slot)) {
        *fields.savedSelectionKey = gTracks[fields.slot].selectionGroupKey;
    }
}

void restoreZelSelection(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields) || validTrack(fields.slot) < 0) {
        return;
    }
    // restoreSelection is given only the slot, so the saved key has to be in the track record
    // before the call.
    gTracks[fields.slot].selectionGroupKey = *fields.savedSelectionKey;
    restoreSelection(fields.slot);
}

void storeZelTimeRange(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields) || validTrack(fields.slot) < 0) {
        return;
    }
    // The loop bounds live in the Zel or cut, not in the track record, so they are handed over
    // with the slot.
    if (storeLoopRegion(fields.slot, *fields.loopStart, *fields.loopEnd)) {
        *fields.savedRangeKey = gTracks[fields.slot].loopGroupKey;
    }
}

void restoreZelTimeRange(int32_t row, int32_t cutNumber) {
    ViewFields fields;
    if (!viewFieldsOf(row, cutNumber, &fields) || validTrack(fields.slot) < 0) {
        return;
    }
    gTracks[fields.slot].loopGroupKey = *fields.savedRangeKey;
    // Working on copies leaves the stored bounds unchanged when the group cannot be restored.
    float start = *fields.loopStart;
    float end = *fields.loopEnd;
    if (restoreLoopRegion(fields.slot, &start, &end)) {
        *fields.loopStart = start;
        *fields.loopEnd = end;
    }
}

namespace {
// Clears the saved key even when no group was deleted, so it cannot point to a group that is gone.
// With an invalid slot the key is left alone.
bool deleteSavedGroup(ViewFields& fields, bool selection) {
    if (validTrack(fields.slot) < 0) {
        return false;
    }
    const bool deleted = selection ? deleteStoredSelectionGroup(fields.slot)
                                   : deleteStoredLoopGroup(fields.slot);
    *(selection ? fields.savedSelectionKey : fields.savedRangeKey) = 0;
    return deleted;
}
}  // namespace

bool deleteZelSelectionGroup(int32_t row) {
    ViewFields fields;
    return viewFieldsOf(row, 0, &fields) && deleteSavedGroup(fields, true);
}

bool deleteZelCutSelectionGroup(int32_t row, int32_t cutIndex) {
    ViewFields fields;
    // The index counts from 0 and viewFieldsOf from 1. Without the check for negatives, -1 would
    // become 0 and delete the Zel's own group, and -2 would reach the current cut's.
    return cutIndex >= 0 && viewFieldsOf(row, cutIndex + 1, &fields) &&
           deleteSavedGroup(fields, true);
}

bool deleteZelRangeGroup(int32_t row) {
    ViewFields fields;
    return viewFieldsOf(row, 0, &fields) && deleteSavedGroup(fields, false);
}

bool deleteZelCutRangeGroup(int32_t row, int32_t cutIndex) {
    ViewFields fields;
    // The same shift from index to cut number as for the selection group, with the same need to
    // refuse negatives.
    return cutIndex >= 0 && viewFieldsOf(row, cutIndex + 1, &fields) &&
           deleteSavedGroup(fields, false);
}

namespace {
// Copies the keys now in the track records back into the list, the opposite direction to
// restoring. Entries without a valid track keep their saved key.
void refreshKeys(bool selection) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        ZelEntry& entry = gZelList[row];
        // Number 0 is the Zel and 1 to cutCount are its cuts, hence the <=.
        for (int32_t number = 0; number <= entry.cutCount; ++number) {
            ViewFields fields;
            if (viewFieldsOf(row, number, &fields) && validTrack(fields.slot) >= 0) {
                const TrackRecord& track = gTracks[fields.slot];
                if (selection) {
                    *fields.savedSelectionKey = track.selectionGroupKey;
                } else {
                    *fields.savedRangeKey = track.loopGroupKey;
                }
            }
        }
    }
}
}  // namespace

void refreshZelSelectionKeys() { refreshKeys(true); }
void refreshZelRangeKeys() { refreshKeys(false); }

// ---------------------------------------------------------------------------
// Loop region
// ---------------------------------------------------------------------------

void currentLoopRegion(float* start, float* end) {
    ViewFields fields;
    if (!viewFieldsOf(-1, -1, &fields)) {
        *start = -1.0f;
        *end = -1.0f;
        return;
    }
    *start = *fields.loopStart;
    *end = *fields.loopEnd;
}

// Stores the region in the current Zel or cut and brings the selection, the track's loop group and
// a running playback into line with it. A negative end means no region.
void setCurrentLoopRegion(float start, float end, int32_t) {
    ViewFields fields;
    if (!viewFieldsOf(-1, -1, &fields)) {
        return;
    }
    // Read before the fields are overwritten, because the selection's edges are compared with the
    // old region below.
    const float oldStart = *fields.loopStart;
    const float oldEnd = *fields.loopEnd;
    const bool oldSet = oldEnd >= 0.0f;
    NoteGroupNode* selection = gCurrentSelection;
    // Clearing the region with -1, -1 skips this and leaves the selection alone.
    if (end > 0.0f && selection != nullptr) {
        const bool bare = selection->noteCount == 0;
        const bool empty = selection->startTime == selection->endTime;
        const bool outside = start < selection->startTime || end > selection->endTime;
        // A selection that holds notes, has no length or does not contain the new region is
        // replaced by a bare time selection over the region. For example, a bare selection of 2 to
        // 6 with a region of 3 to 7 becomes 3 to 7.
        if (!bare || empty || outside) {
            callClearSelection();
            // Read again, because clearing may have changed which node is current.
            selection = gCurrentSelection;
            if (selection != nullptr) {
                selection->noteCount = 0;
                selection->startTime = start;
                selection->endTime = end;
            }
        } else {
            // Here the region lies inside the selection, and only an edge that sat on the old
            // region's edge follows it. With an old region of 2 to 6, a selection of 2 to 8 and a
            // new region of 3 to 5, the start moves to 3 and the end stays at 8.
            if ((oldSet && selection->startTime == oldStart) || selection->startTime > start) {
                selection->startTime = start;
            }
            if (oldSet && selection->endTime == oldEnd) {
                selection->endTime = end;
            } else {
                selection->endTime = std::max(selection->endTime, end);
            }
        }
        callRefreshSelectionReadout();
    }
    *fields.loopStart = start;
    *fields.loopEnd = end;
    if (NoteGroupNode* node = loopRegionGroupOfTrack(-1)) {
        node->startTime = start;
        node->endTime = end;
    }
    // The loop end belongs to whatever is playing, so it is changed only when that is the current
    // Zel or one of its cuts.
    if (currentZelPlays()) {
        const int32_t t = resolveTrack(-1);
        if (end >= 0.0f) {
            // Cut to whole hundredths: 12.345 seconds become 1234.
            gPlaybackLoopEnd = std::trunc(static_cast<double>(end) * 100.0);
        } else if (t >= 0) {
            // Without a region, playback runs to the end of the track.
            gPlaybackLoopEnd = static_cast<double>(gTracks[t].frameCount) *
                               gTracks[t].framePeriod * 100.0;
        }
    }
}

void toggleLoopFromSelection() {
    float start = -1.0f;
    float end = -1.0f;
    currentLoopRegion(&start, &end);
    if (end >= 0.0f) {
        setCurrentLoopRegion(-1.0f, -1.0f, 0);
    } else if (const NoteGroupNode* selection = gCurrentSelection;
               selection != nullptr &&
               selection->endTime - selection->startTime > kShortestLoopSelection) {
        const float trackEnd = static_cast<float>(trackEndTime(-1));
        // The end is held to the track's end and the longest loop: selecting 5 to 90 in a track of
        // 80 seconds gives a region of 5 to 80.
        setCurrentLoopRegion(selection->startTime,
                             std::min({selection->endTime, trackEnd, kLongestLoopEnd}), 0);
    }
    // Reached in every case, even when there was neither a region to clear nor a selection long
    // enough to use.
    callStopPlayback();
}

// ---------------------------------------------------------------------------
// Tempo, duration and read-outs
// ---------------------------------------------------------------------------

void storeZelTempoAndDuration() {
    // Taken before the fields are looked up, since they point into the list.
    ZelListLock lock;
    ViewFields fields;
    const int32_t t = resolveTrack(-1);
    if (!viewFieldsOf(-1, -1, &fields) || t < 0) {
        return;
    }
    const float tempo = trackTempo(t);
    *fields.tempo = tempo;
    // Only the Zel itself has a second tempo field; a cut leaves it unchanged.
    if (fields.cut == nullptr) {
        fields.entry->tempo2 = tempo;
    }
    *fields.length = static_cast<float>(trackEndTime(t));
    gCurrentTempo = tempo;
}

const char16_t* formatBpm(float tempo) {
    // Each call on the same thread overwrites the previous text, so copy it to keep it.
    thread_local char16_t buffer[kReadoutLength];
    buffer[0] = 0;
    if (tempo > 0.0f) {
        // Adding a half rounds to the nearest whole: 119.5 shows as 120. A tempo of zero or less
        // gives an empty text.
        formatWide(buffer, kReadoutLength, u"%d BPM", static_cast<int>(tempo + 0.5f));
    }
    return buffer;
}

const char16_t* formatDuration(float seconds) {
    thread_local char16_t buffer[kReadoutLength];
    buffer[0] = 0;
    if (seconds > 0.0f) {
        formatTimeText(buffer, seconds, 0, false);
    }
    return buffer;
}

const char16_t* formatTimeLeft(float seconds) {
    thread_local char16_t buffer[kReadoutLength];
    buffer[0] = 0;
    if (seconds <= 0.0f) {
        return buffer;
    }
    if (seconds < 60.0f) {
        wideCopy(buffer, kReadoutLength, u"< 1 min left");
        return buffer;
    }
    // A minute and a quarter is rounded up, and it is never "1 mins".
    const int minutes = std::max(2, static_cast<int>(seconds / 60.0f + 0.75f));
    // 135 seconds give 2.25 + 0.75 = 3 minutes and 134 still give 2; 60 seconds come to 1 and are
    // raised to 2.
    formatWide(buffer, kReadoutLength, u"%d mins left", minutes);
    return buffer;
}

// ---------------------------------------------------------------------------
// Panel requests
// ---------------------------------------------------------------------------

void revealZelInPanel(int32_t row, int32_t cutNumber) {
    ZelEntry* entry = zelAt(row);
    if (entry != nullptr) {
        // A cut number outside 1 to cutCount marks the Zel's own row instead.
        if (cutNumber <= 0 || cutNumber > entry->cutCount) {
            entry->flags |= kZelFlagReveal;
        } else {
            entry->cuts[cutNumber - 1].flags |= kCutFlagReveal;
        }
    }
    // Asked for even when the row does not exist. The reveal flags are set beforehand, so the
    // rebuild can find them.
    requestPanels(true);
}

// Asks for a rebuild too, not just a redraw of the rows already built.
void requestZelPanelRedraw() { requestPanels(true); }
