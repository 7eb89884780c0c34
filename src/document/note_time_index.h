// An index of the effective starts and ends of a track's notes, for the
// whole-track searches of joined notes (alignNotePhases) during an edit that
// moves many notes: a search reads the few notes near a time instead of the
// whole list. Built once per edit; the edit reports every note it moves.
// The index answers with a superset: the caller tests each note it gives as
// the plain search would, so a note that moved away is simply not taken.
// Owns no globals. Built and used under lockTrackData; note indices must not
// change while it lives.
// Uses: note_groups.h, track_store.h.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct NoteGroupNode;

class NoteTimeIndex {
public:
    // Indexes note list 0 of track (valid) and the members of group (may be
    // nullptr) for member tests.
    NoteTimeIndex(int32_t track, const NoteGroupNode* group);

    int32_t track() const { return mTrack; }
    const NoteGroupNode* group() const { return mGroup; }
    // Whether note is a member of the group the index was built with.
    bool isMember(uint32_t note) const;
    // Records the note's current effective start and end (after a move).
    void noteMoved(uint32_t note);
    // Notes whose effective start (end) may lie within reach seconds of time,
    // each once, in ascending index order.
    std::vector<uint32_t> startsNear(float time, float reach) const;
    std::vector<uint32_t> endsNear(float time, float reach) const;

private:
    struct Entry {
        float time;
        uint32_t note;
    };
    static void collect(const std::vector<Entry>& sorted, const std::multimap<float, uint32_t>& moved,
                        float time, float reach, std::vector<uint32_t>* out);

    int32_t mTrack;
    const NoteGroupNode* mGroup;
    std::vector<Entry> mStarts;            // by time at the build
    std::vector<Entry> mEnds;
    std::multimap<float, uint32_t> mMovedStarts;   // times of notes moved since
    std::multimap<float, uint32_t> mMovedEnds;
    std::vector<uint32_t> mMembers;        // sorted
};
