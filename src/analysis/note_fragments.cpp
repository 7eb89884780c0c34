// Fragments the analysis window cannot have measured, dropped after a run
// before rhythm detection sees them. The window of a frame spans several
// frames (the FFT length over the frame's samples):
// - a pitched note no longer than one window never had a frame whose window
//   lay within it: its partials were read from windows holding the edges of
//   other sounds;
// - a hit's attack already shows in the few frames whose windows only touch
//   it with their tapered edge; those frames can become a short, faint
//   unpitched note just before the hit, which reads as a second hit.
// Owns no globals.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

// A lead lies this far below the hit it runs into: the window edge that sees
// the attack early carries a small part of the window's weight (20 dB).
constexpr float kLeadBelowHit = 0.1f;

bool isUnpitchedNote(const NoteRecord& note) {
    return note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
}

}  // namespace

std::vector<uint32_t> findUnpitchedLeads(std::vector<UnpitchedHit> hits, int32_t windowFrames) {
    std::vector<uint32_t> leads;
    if (windowFrames < 1) {
        return leads;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const UnpitchedHit& a, const UnpitchedHit& b) { return a.start < b.start; });
    for (size_t i = 0; i < hits.size(); ++i) {
        const UnpitchedHit& lead = hits[i];
        for (size_t j = i + 1; j < hits.size() && hits[j].start - lead.start <= windowFrames; ++j) {
            const UnpitchedHit& hit = hits[j];
            // The lead stops where the attack enters the window's full weight:
            // at most one frame into the hit.
            if (hit.start > lead.start && lead.end <= hit.start + 1 && lead.level < kLeadBelowHit * hit.level) {
                leads.push_back(lead.index);
                break;
            }
        }
    }
    std::sort(leads.begin(), leads.end());
    return leads;
}

std::vector<uint32_t> findUnmeasuredPitchedNotes(const std::vector<PitchedSpan>& notes, int32_t windowFrames) {
    std::vector<uint32_t> brief;
    for (const PitchedSpan& note : notes) {
        if (note.end - note.start <= windowFrames) {
            brief.push_back(note.index);
        }
    }
    std::sort(brief.begin(), brief.end());
    return brief;
}

void dropAnalysisFragments(int32_t track, uint32_t first) {
    if (track < 0 || track >= gTrackCount || gFftSize <= 0) {
        return;
    }
    const TrackRecord& record = gTracks[track];
    if (record.samplesPerFrame <= 0 || !(record.framePeriod > 0.0)) {
        return;
    }
    const int32_t windowFrames = std::max(1, gFftSize / record.samplesPerFrame);
    NoteList& list = gTracks[track].noteLists[0];
    auto frameOf = [&](float seconds) { return static_cast<int32_t>(std::lround(seconds / record.framePeriod)); };
    std::vector<UnpitchedHit> hits;
    std::vector<PitchedSpan> pitched;
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body == nullptr) {
            continue;
        }
        if (isUnpitchedNote(note)) {
            hits.push_back({i, frameOf(note.start), frameOf(note.end), noteAverageLevel(note, -1, -1, nullptr)});
        } else {
            pitched.push_back({i, frameOf(note.start), frameOf(note.end)});
        }
    }
    std::vector<uint32_t> dropped = findUnpitchedLeads(std::move(hits), windowFrames);
    const std::vector<uint32_t> brief = findUnmeasuredPitchedNotes(pitched, windowFrames);
    dropped.insert(dropped.end(), brief.begin(), brief.end());
    std::sort(dropped.begin(), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
}
