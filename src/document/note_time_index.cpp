// The index of effective note times used by the whole-track searches of
// joined notes.
#include "document/note_time_index.h"

#include <algorithm>
#include <cmath>

#include "document/note_groups.h"
#include "document/track_store.h"

// Finds the notes of a track's list 0 that start or end near a time by binary search instead of a
// scan. The constructor takes a snapshot of the effective times, sorted by time, and a sorted copy
// of the group's members. noteMoved adds later times beside that snapshot without removing the old
// ones, and collect reads both, so a moved note can turn up under its old time as well as its new
// one. A move must be reported after its new times are written, because noteMoved reads them from
// the record.
NoteTimeIndex::NoteTimeIndex(int32_t track, const NoteGroupNode* group)
    : mTrack(track), mGroup(group) {
    const NoteList& list = gTracks[track].noteLists[0];
    mStarts.reserve(list.count);
    mEnds.reserve(list.count);
    // A time that is not a number joins nothing and cannot be sorted.
    for (uint32_t i = 0; i < list.count; ++i) {
        if (!std::isnan(list.notes[i].effectiveStart)) {
            mStarts.push_back({list.notes[i].effectiveStart, i});
        }
        if (!std::isnan(list.notes[i].effectiveEnd)) {
            mEnds.push_back({list.notes[i].effectiveEnd, i});
        }
    }
    const auto byTime = [](const Entry& a, const Entry& b) { return a.time < b.time; };
    // Lists are kept in start order, so the starts are mostly sorted already.
    if (!std::is_sorted(mStarts.begin(), mStarts.end(), byTime)) {
        std::sort(mStarts.begin(), mStarts.end(), byTime);
    }
    if (!std::is_sorted(mEnds.begin(), mEnds.end(), byTime)) {
        std::sort(mEnds.begin(), mEnds.end(), byTime);
    }
    if (group != nullptr) {
        mMembers.assign(group->noteIndices, group->noteIndices + group->noteCount);
        std::sort(mMembers.begin(), mMembers.end());
    }
}

bool NoteTimeIndex::isMember(uint32_t note) const {
    // The binary search relies on the sort in the constructor. Without a group the list is empty
    // and the answer is false.
    return std::binary_search(mMembers.begin(), mMembers.end(), note);
}

void NoteTimeIndex::noteMoved(uint32_t note) {
    // The index is not checked here, so it must be below the list's count.
    const NoteRecord& record = gTracks[mTrack].noteLists[0].notes[note];
    if (!std::isnan(record.effectiveStart)) {
        mMovedStarts.emplace(record.effectiveStart, note);
    }
    if (!std::isnan(record.effectiveEnd)) {
        mMovedEnds.emplace(record.effectiveEnd, note);
    }
}

std::vector<uint32_t> NoteTimeIndex::startsNear(float time, float reach) const {
    std::vector<uint32_t> out;
    collect(mStarts, mMovedStarts, time, reach, &out);
    return out;
}

std::vector<uint32_t> NoteTimeIndex::endsNear(float time, float reach) const {
    std::vector<uint32_t> out;
    collect(mEnds, mMovedEnds, time, reach, &out);
    return out;
}

void NoteTimeIndex::collect(const std::vector<Entry>& sorted,
                            const std::multimap<float, uint32_t>& moved, float time, float reach,
                            std::vector<uint32_t>* out) {
    const float low = time - reach;
    const float high = time + reach;
    // Both bounds are inclusive: time 2.0 with reach 0.5 takes times from 1.5 to 2.5.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), low,
                               [](const Entry& e, float t) { return e.time < t; });
    for (; it != sorted.end() && it->time <= high; ++it) {
        out->push_back(it->note);
    }
    for (auto m = moved.lower_bound(low); m != moved.end() && m->first <= high; ++m) {
        out->push_back(m->second);
    }
    // Sorting by index puts the repeats from the snapshot and the moved times side by side, which
    // unique needs to drop them.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}
