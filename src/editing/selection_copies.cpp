// Copies of the selection in time.
#include "editing/selection_copies.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/edit_hooks.h"
#include "document/group_moves.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_edits.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list_lock.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"

// Copies the selection either onto itself or to the next matching place on the beat grid. Both
// paths have moveNoteGroupTo build a temporary group, then move gCurrentSelection onto it. The
// grid path first turns times into line numbers through GridLines and settles the destination and
// the bars it needs, and only then saves the undo point and edits. Both work under the track data
// lock and finish in the same order: drop the temporary group, sort the notes, invalidate the note
// renders.
int32_t (*gBeatGridHook)(double* fractions, int32_t capacity) = nullptr;

namespace {

// Tolerance in seconds: a range must be longer than this, and times are compared with it so that
// float rounding does not push a copy one cell or one bar further.
constexpr float kRangeSlack = 0.001f;
constexpr float kDefaultBarSeconds = 2.0f;

// The bars of a track as lines of a grid that goes on past both ends.
class GridLines {
public:
    explicit GridLines(int32_t t) : mRecord(gTracks[t]) {
        double fractions[kMaxGridFractions];
        int32_t count = 0;
        if (gBeatGridHook != nullptr) {
            count = std::clamp(gBeatGridHook(fractions, kMaxGridFractions), 0, kMaxGridFractions);
        } else {
            const int32_t beats = std::clamp<int32_t>(mRecord.timeSigNumerator, 1, 64);
            for (int32_t b = 1; b < beats; ++b) {
                fractions[count++] = static_cast<double>(b) / beats;
            }
        }
        mFractions.push_back(0.0);
        for (int32_t i = 0; i < count; ++i) {
            // Keeps the fractions strictly ascending and inside the bar whatever the hook
            // delivers, so entry 0 is the bar start and no cell is empty. Four beats give 0, 0.25,
            // 0.5 and 0.75.
            if (fractions[i] > mFractions.back() && fractions[i] < 1.0) {
                mFractions.push_back(fractions[i]);
            }
        }
    }
    int32_t perBar() const { return static_cast<int32_t>(mFractions.size()); }
    int32_t barCount() const { return std::clamp(mRecord.barCount, 0, kMaxBarsPerTrack); }
    double barLength(int32_t b) const {
        const int32_t n = barCount();
        if (n == 0) {
            return kDefaultBarSeconds;
        }
        // Bars before the first take its length and bars past the end take the last one's, which
        // is how the grid continues outside the track.
        const int32_t i = std::clamp(b, 0, n - 1);
        const double length = mRecord.barEnds[i] - (i == 0 ? mRecord.firstBarStart : mRecord.barEnds[i - 1]);
        // The result is above zero even for a collapsed bar, so closing can divide by it.
        return length > 0.0 ? length : kDefaultBarSeconds;
    }
    double barStart(int32_t b) const {
        const int32_t n = barCount();
        if (b <= 0 || n == 0) {
            // A negative b steps back from the first bar start by whole lengths of bar 0; without
            // bars, the default length is used in both directions.
            return mRecord.firstBarStart + (b < 0 || n == 0 ? b * barLength(0) : 0.0);
        }
        if (b <= n) {
            return mRecord.barEnds[b - 1];
        }
        return mRecord.barEnds[n - 1] + (b - n) * barLength(n - 1);
    }
    // Line L: bar floor(L / perBar), line L mod perBar of it.
    double line(int64_t l) const {
        const int32_t p = perBar();
        // Division in C++ rounds toward zero, so negative lines need their own floor. With p = 4,
        // line -1 gives bar -1 and j = 3, and line -4 gives bar -1 and j = 0.
        auto b = static_cast<int32_t>(l >= 0 ? l / p : -((-l + p - 1) / p));
        const auto j = static_cast<int32_t>(l - static_cast<int64_t>(b) * p);
        return barStart(b) + mFractions[static_cast<size_t>(j)] * barLength(b);
    }
    int32_t barOf(double time) const {
        int32_t b = -1;
        if (time < barStart(0)) {
            while (b > -100000 && time < barStart(b)) {
                --b;
            }
            return b;
        }
        b = 0;
        // The bar start belongs to its bar and the end to the next one. The limit on b ends the
        // walk for times far outside the track.
        while (b < 1000000 && time >= barStart(b + 1)) {
            ++b;
        }
        return b;
    }
    // The line closing the cell of a time.
    int64_t closing(double time) const {
        const int32_t b = barOf(time);
        const double x = (time - barStart(b)) / barLength(b);
        const int32_t p = perBar();
        int32_t j = 1;
        // A time on a line, or up to 0.001 of a bar before it, counts in the cell that the line
        // opens. With four beats, x = 0.25 gives j = 2. If no fraction is larger, j ends at p, the
        // start of the next bar.
        while (j < p && !(mFractions[static_cast<size_t>(j)] > x + 0.001)) {
            ++j;
        }
        return static_cast<int64_t>(b) * p + j;
    }

private:
    const TrackRecord& mRecord;
    std::vector<double> mFractions;
};

// The selection takes the group's notes and range.
bool selectionTakes(const NoteGroupNode* copy) {
    NoteGroupNode* selection = gCurrentSelection;
    if (copy->noteCount > selection->noteCapacity &&
        !growNoteGroup(selection, copy->noteCount + kNoteGroupGrowth)) {
        return false;
    }
    std::copy(copy->noteIndices, copy->noteIndices + copy->noteCount, selection->noteIndices);
    selection->noteCount = copy->noteCount;
    selection->startTime = copy->startTime;
    selection->endTime = copy->endTime;
    return true;
}

bool hasValidRange(const NoteGroupNode* selection) {
    return selection != nullptr && selection->endTime >= 0.0f &&
           selection->endTime > selection->startTime + kRangeSlack;
}

}  // namespace

bool duplicateSelectionInPlace(int32_t* follow) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    const int32_t followed = follow != nullptr ? *follow : -1;
    if (follow != nullptr) {
        *follow = -1;
    }
    // The range check also rejects a null selection, so it has to come before the read of
    // noteCount.
    if (t < 0 || !hasValidRange(selection) || selection->noteCount == 0) {
        return false;
    }
    // The followed note is remembered by its place in the selection, because its copy gets a
    // different index in the note list.
    int32_t position = -1;
    for (uint32_t k = 0; followed >= 0 && k < selection->noteCount; ++k) {
        if (selection->noteIndices[k] == static_cast<uint32_t>(followed)) {
            position = static_cast<int32_t>(k);
            break;
        }
    }
    const uint32_t selected = selection->noteCount;
    TrackDataLock lock;
    // Key 0 stands for the selection; passing its own start time puts the copy exactly on top of
    // it.
    const int32_t key = moveNoteGroupTo(0, selection->startTime, -1, false, true, false);
    NoteGroupNode* copy = key >= 0 ? findNoteGroup(key) : nullptr;
    if (copy == nullptr) {
        return false;
    }
    // The followed note's copy carries a mark through the sort.
    constexpr int32_t kFollowMark = 0x40000000;
    NoteList& list = gTracks[t].noteLists[0];
    // The place in the selection identifies the copy only if the group has as many notes as were
    // selected; otherwise follow stays -1.
    const bool marked = position >= 0 && copy->noteCount == selected &&
                        copy->noteIndices[position] < list.count;
    if (marked) {
        list.notes[copy->noteIndices[position]].flags |= kFollowMark;
    }
    // Must run before the group is deleted, since it reads the group's indices.
    const bool taken = selectionTakes(copy);
    (void)deleteNoteGroup(key);
    (void)sortTrackNotes(t, 0, true);
    if (marked) {
        // Sorting moves whole records, so the flag finds the note at its new index. It is cleared
        // here so that it does not stay in the note data.
        for (uint32_t n = 0; n < list.count; ++n) {
            if ((list.notes[n].flags & kFollowMark) != 0) {
                list.notes[n].flags &= ~kFollowMark;
                *follow = static_cast<int32_t>(n);
            }
        }
    }
    editingInvalidateNoteRenders(-1, false);
    return taken;
}

bool repeatSelectionOnGrid() {
    callStopPlaybackForEdit();
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (t < 0 || !hasValidRange(selection)) {
        return false;
    }
    const ZelListLock zelList;   // the undo point writes the list
    TrackDataLock lock;
    TrackRecord& record = gTracks[t];
    const bool withNotes = selection->noteCount > 0;
    double w = selection->startTime;
    double B = selection->endTime;
    // Narrows the span to what the selected notes cover, clipped to the range: a range of 0 to 4 s
    // with one note from 0.5 to 1.5 s becomes 0.5 to 1.5. If nothing overlaps, the range itself
    // stays.
    if (withNotes) {
        const NoteList& list = record.noteLists[0];
        double lo = B;
        double hi = w;
        for (uint32_t k = 0; k < selection->noteCount; ++k) {
            const uint32_t n = selection->noteIndices[k];
            if (n < list.count) {
                lo = std::min<double>(lo, std::max<double>(list.notes[n].effectiveStart, w));
                hi = std::max<double>(hi, std::min<double>(list.notes[n].effectiveEnd, B));
            }
        }
        if (hi > lo) {
            w = lo;
            B = hi;
        }
    }
    const GridLines grid(t);
    const int64_t cw = grid.closing(w);
    const int64_t cB = grid.closing(B);
    const double wCellStart = grid.line(cw - 1);
    // How far into its cell the source starts, from 0 to about 1; the copy starts at the same
    // fraction of its own cell. The floor of 1e-9 prevents division by zero.
    const double r = (w - wCellStart) / std::max(grid.line(cw) - wCellStart, 1e-9);
    int64_t cT = cB;
    double start = grid.line(cB - 1) + r * (grid.line(cB) - grid.line(cB - 1));
    // The cell holding the end is tried first, then the one after it. With 0.5 s cells and a
    // source from 0.1 to 0.8 s, r is 0.2; the first try, 0.6, falls before the end, so the copy
    // starts at 1.1. A source from 0 to 2.0 s repeats directly at 2.0.
    if (!(start > B - kRangeSlack)) {
        cT = cB + 1;
        start = grid.line(cB) + r * (grid.line(cB + 1) - grid.line(cB));
    }
    const double u = grid.line(cT - 1);
    const double A = grid.line(cT + (cB - cw));
    const double sourceSpan = grid.line(cB) - wCellStart;
    // Ratio of the destination cells to the same number of source cells. If 0.5 s cells are
    // followed by 0.6 s cells, it is 1.2, and a 0.7 s source becomes 0.84 s long.
    const double factor = sourceSpan > 0.0 ? (A - u) / sourceSpan : 1.0;
    // Bars the copy needs: none past the most a document holds.
    int32_t bars = grid.barCount();
    if (bars > 0 && A > record.barEnds[bars - 1]) {
        int32_t needed = bars;
        while (needed < kMaxBarsPerTrack + 1 && grid.barStart(needed) < A - kRangeSlack) {
            ++needed;
        }
        // Refusing here, before the undo point and any edit, leaves the document as it was.
        if (needed > kMaxBarsPerTrack) {
            return false;
        }
    }
    const float sourceLength = static_cast<float>(B - w);
    int32_t sourceKey = 0;
    int32_t temporarySource = kNoGroupKey;
    if (withNotes) {
        (void)saveUndoPoint(nullptr, false, -1, false, false);
    } else {
        // With only a time range selected, the copy replaces what is in the destination cells.
        // Those notes are gathered first so the undo point can include them before they are
        // deleted.
        const int32_t occupied = collectNotesInRange(static_cast<uint16_t>(t), static_cast<float>(u),
                                                     static_cast<float>(A), false, false, 0, false,
                                                     false, false);
        NoteIndexSet set{};
        if (occupied >= 0 && initNoteIndexSet(&set, t, -1)) {
            addGroupNotesToSet(&set, false, findNoteGroup(occupied));
        }
        (void)saveUndoPoint(&set, false, -1, false, false);
        freeNoteIndexSet(&set);
        if (occupied >= 0) {
            (void)deleteNoteGroupNotes(occupied, false, false);
            (void)deleteNoteGroup(occupied);
        }
        temporarySource = collectNotesInRange(static_cast<uint16_t>(t), selection->startTime,
                                              selection->endTime, false, false, 0, false, false, false);
        if (temporarySource < 0) {
            return false;
        }
        sourceKey = temporarySource;
    }
    if (bars > 0 && A > record.barEnds[bars - 1]) {
        const double length = grid.barLength(bars - 1);
        // Appends bars as long as the last one until the copy's closing line is covered; each new
        // end builds on the one before.
        while (record.barCount < kMaxBarsPerTrack && record.barEnds[record.barCount - 1] < A - kRangeSlack) {
            record.barEnds[record.barCount] = static_cast<float>(record.barEnds[record.barCount - 1] + length);
            ++record.barCount;
        }
    }
    NoteGroupNode* source = findNoteGroup(sourceKey);
    if (source != nullptr && !withNotes) {
        source->startTime = static_cast<float>(w);
        source->endTime = static_cast<float>(B);
    }
    const int32_t copyKey = moveNoteGroupTo(sourceKey, static_cast<float>(start), -1, false, true, false);
    NoteGroupNode* copy = copyKey >= 0 ? findNoteGroup(copyKey) : nullptr;
    if (copy == nullptr) {
        // A copy that failed leaves the selection as it was.
        if (temporarySource >= 0) {
            (void)deleteNoteGroup(temporarySource);
        }
        return false;
    }
    const float copyEnd = static_cast<float>(start + sourceLength * factor);
    // At an unchanged tempo the factor is 1 within rounding, and the notes keep their exact
    // lengths.
    if (std::fabs(factor - 1.0) > 1e-6) {
        (void)stretchNoteGroupEnd(copyKey, copyEnd, false, false, false, false);
    }
    // Looked up again by key, since the stretch worked on the group in between and the earlier
    // pointer is not relied on.
    copy = findNoteGroup(copyKey);
    if (copy != nullptr) {
        copy->startTime = static_cast<float>(start);
        copy->endTime = copyEnd;
        if (withNotes) {
            (void)selectionTakes(copy);
        } else {
            // A selection without notes stays one: only its range moves to the copy, and the
            // copied notes are cut to that range.
            selection->startTime = copy->startTime;
            selection->endTime = copy->endTime;
            (void)cutGroupNotesToRange(copy, true, true, true, true, nullptr, true);
        }
    }
    if (temporarySource >= 0) {
        (void)deleteNoteGroup(temporarySource);
    }
    (void)deleteNoteGroup(copyKey);
    (void)sortTrackNotes(t, 0, true);
    editingInvalidateNoteRenders(-1, false);
    return true;
}
