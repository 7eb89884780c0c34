// Fragments the analysis window cannot have measured, dropped after a run
// before rhythm detection sees them. The window of a frame spans several
// frames (the FFT length over the frame's samples):
// - a pitched note no longer than one window never had a frame whose window
//   lay within it: its partials were read from windows holding the edges of
//   other sounds;
// - a hit's attack already shows in the few frames whose windows only touch
//   it with their tapered edge; those frames can become a short, faint
//   unpitched note just before the hit, which reads as a second hit.
// Then the tails the lines lost for a moment go back on their notes: a
// struck note's ring that begins again, far quieter, where the note ended.
// Owns no globals.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

// A lead lies this far below the hit it runs into: the window edge that sees
// the attack early carries a small part of the window's weight (20 dB).
constexpr float kLeadBelowHit = 0.1f;

// A tail lies this far below the note it continues (-6 dB): a new attack on
// the same pitch is about as loud as the note it interrupts, while the ring
// of a struck bar or string that the lines lost for a moment is far quieter.
constexpr float kTailBelowNote = 0.5f;
// A tail keeps its note's pitch (semitones).
constexpr float kTailPitchReach = 0.5f;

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

std::vector<std::pair<uint32_t, uint32_t>> findPitchedTails(std::vector<PitchedPiece> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const PitchedPiece& a, const PitchedPiece& b) { return a.start < b.start; });
    std::vector<std::pair<uint32_t, uint32_t>> joins;
    // The notes not joined onto another, by the frame they end at.
    std::unordered_map<int32_t, std::vector<size_t>> endingAt;
    for (size_t j = 0; j < pieces.size(); ++j) {
        const PitchedPiece& tail = pieces[j];
        size_t owner = pieces.size();
        float nearest = kTailPitchReach;
        for (int32_t end = tail.start - 1; end <= tail.start + 1; ++end) {
            const auto it = endingAt.find(end);
            if (it == endingAt.end()) {
                continue;
            }
            for (const size_t i : it->second) {
                const PitchedPiece& note = pieces[i];
                const float distance = std::fabs(note.pitch - tail.pitch);
                if (note.start < tail.start && tail.level < kTailBelowNote * note.level && distance < nearest) {
                    owner = i;
                    nearest = distance;
                }
            }
        }
        if (owner == pieces.size()) {
            endingAt[tail.end].push_back(j);
            continue;
        }
        PitchedPiece& note = pieces[owner];
        if (tail.end > note.end) {
            std::vector<size_t>& before = endingAt[note.end];
            before.erase(std::find(before.begin(), before.end(), owner));
            note.end = tail.end;
            endingAt[note.end].push_back(owner);
        }
        joins.emplace_back(note.index, tail.index);
    }
    return joins;
}

bool mergeTailIntoNote(int32_t track, uint32_t kept, uint32_t tail) {
    const double period = gTracks[track].framePeriod;
    NoteList& list = gTracks[track].noteLists[0];
    NoteRecord& note = list.notes[kept];
    NoteRecord& other = list.notes[tail];
    NoteBody* body = other.body;
    const int32_t shift = static_cast<int32_t>(std::lround((other.start - note.start) / period)) - body->firstFrame;
    body->firstFrame += shift;
    body->endFrame += shift;
    if (!mergeNoteBodies(note.body, body)) {
        body->firstFrame -= shift;
        body->endFrame -= shift;
        return false;
    }
    other.body = nullptr;
    other.partCount = 0;
    deleteNoteBody(body);
    const float end = static_cast<float>(note.body->endFrame * period + note.start);
    note.end = end;
    note.effectiveEnd = end;
    note.sortedEnd = end;
    note.baseEnd = end;
    note.updatePitchFields(0, track);
    return true;
}

void joinPitchedTails(int32_t track, uint32_t first) {
    if (track < 0 || track >= gTrackCount) {
        return;
    }
    const double period = gTracks[track].framePeriod;
    if (!(period > 0.0)) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    auto frameOf = [&](float seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    std::vector<PitchedPiece> pieces;
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body == nullptr || isUnpitchedNote(note)) {
            continue;
        }
        pieces.push_back({i, frameOf(note.start), frameOf(note.end), note.pitch, noteAverageLevel(note, -1, -1, nullptr)});
    }
    std::vector<uint32_t> dropped;
    for (const auto& [kept, tail] : findPitchedTails(std::move(pieces))) {
        if (mergeTailIntoNote(track, kept, tail)) {
            dropped.push_back(tail);
        }
    }
    std::sort(dropped.begin(), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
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
