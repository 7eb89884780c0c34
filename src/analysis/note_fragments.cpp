// Fragments the analysis window cannot have measured, dropped after a run
// before rhythm detection sees them. The window of a frame spans several
// frames (the FFT length over the frame's samples):
// - a pitched note no longer than one window never had a frame whose window
//   lay within it: its partials were read from windows holding the edges of
//   other sounds;
// - a hit's attack already shows in the few frames whose windows only touch
//   it with their tapered edge; those frames can become a short, faint
//   unpitched note just before the hit, which reads as a second hit;
// - a tone let go or damped falls within a few frames, and the windows that
//   see the fall spread it over the frequencies beside it: a faint note
//   there for that while is the fall's skirt.
// Then the tails the lines lost for a moment go back on their notes: a
// struck note's ring that begins again, far quieter, where the note ended.
// A chord's common tone played anew is split where it was struck again.
// Owns no globals.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"
#include "document/frame_edits.h"
#include "document/time_base.h"

namespace {

// A lead lies this far below the hit it runs into: the window edge that sees
// the attack early carries a small part of the window's weight (20 dB).
constexpr float kLeadBelowHit = 0.1f;

// A falling tone's skirt: an exponential fall at rate a (per second) has the
// Lorentzian line shape, a / sqrt(a^2 + (2 pi df)^2) of its amplitude at df
// Hz away; the margin (3 dB) is the side-lobe test's, for the window's own
// leakage adding to it.
constexpr double kSkirtMargin = 1.4125;

// A tail lies this far below the note it continues (-6 dB): a new attack on
// the same pitch is about as loud as the note it interrupts, while the ring
// of a struck bar or string that the lines lost for a moment is far quieter.
constexpr float kTailBelowNote = 0.5f;
// A tail keeps its note's pitch (semitones).
constexpr float kTailPitchReach = 0.5f;

// A restrike: the whole tone 6 dB down and back, each strong harmonic 3 dB,
// on levels averaged over a few frames (the partials of a chord beat with
// one another from frame to frame).
constexpr float kTroughShare = 0.5f;
constexpr float kHarmonicTroughShare = 0.70710678f;
constexpr int32_t kSmoothFrames = 2;  // on either side
constexpr float kFallStartShare = 0.70710678f;
constexpr float kDeepestTroughShare = 0.1f;
constexpr float kShallowTroughShare = 0.25f;  // -12 dB
constexpr float kStrongHarmonicShare = 0.25f;
// Before the fall the tone held within 6 dB: a tremolo's or vibrato's swings
// recur and leave no steady stretch.
constexpr float kSteadyShare = 0.5f;
constexpr double kTroughReachSeconds = 0.2;
// A restrike over the old stroke's ring: the strongest harmonic 15 dB down
// and 6 dB back, another risen 12 dB within a few frames.
constexpr float kToneChangeNotchShare = 0.17782794f;
constexpr float kToneChangeBackShare = 2.0f;
constexpr float kToneChangeRise = 4.0f;
constexpr int32_t kToneChangeRiseFrames = 3;
constexpr double kSteadySeconds = 0.3;
constexpr int32_t kRestrikeHarmonics = 8;
// A new stroke while the old one still sounds (a pitch repeated within a
// quarter second), on the whole tone's first harmonics averaged over three
// frames. The old stroke (the loudest within the reach) has fallen 6 dB
// (a bar's ring fades, a reed is tongued off) when an attack lifts the tone
// 8 dB within three frames, back to within 3 dB of the old stroke and of the
// loudest the tone held, and it holds within 6 dB of the old stroke after
// the attack. A tremolo of 12 dB climbs slower than that.
// - A restruck tone's own fundamental rises with it, 3 dB over its level
//   before, and the new stroke repeats the old one's spectrum: the
//   fundamental's share of the tone stays within 3 dB (within 6 dB at the
//   trough, where the old and the new stroke meet). A partial that another
//   note's attack lifts in the tone's slots changes that share.
// - The old stroke held within 6 dB of its level for four frames: a shorter
//   burst is an attack's leakage through the window's edge.
// - The window spreads a fade or a damping over its frames: a fall steeper
//   than an attack's climb (8 dB a frame) is the lines losing the tone for a
//   while, under another note's partial, and its return no stroke.
// - A vibrato swings the partials through the formants and the level with
//   them: the old stroke's pitch held within 40 cents (a sung or bowed
//   vibrato swings wider), and a restruck tone comes back to the pitch it
//   held, the new stroke's within 20 cents of the old one's range. A short
//   old stroke, a release's tail, holds too little of its vibrato's swing
//   to show it; the swing shows as the level comes back off that pitch.
constexpr double kQuickReachSeconds = 0.25;
constexpr float kQuickFallShare = 0.5f;
constexpr float kQuickAttackRise = 2.5f;
constexpr int32_t kQuickAttackFrames = 3;
constexpr float kQuickBackShare = 0.70710678f;
constexpr float kQuickFundamentalRise = 1.41421356f;
constexpr float kQuickSpectrumShare = 0.70710678f;
constexpr int32_t kQuickStrokeFrames = 4;
constexpr float kQuickVibratoCents = 40.0f;
constexpr float kQuickReturnCents = 20.0f;
// Far under any audible level: a silent frame's fall is measured against it.
constexpr float kQuickLevelFloor = 1e-3f;
// Another note begins this near the trough: a slow attack is found up to a
// quarter second after it starts.
constexpr double kOtherStartBeforeSeconds = 0.05;
constexpr double kOtherStartAfterSeconds = 0.25;

// A chord change: two or more other notes begin within 0.04 s of one another,
// one of them held as long as the tone is looked at after the change, and
// another note ends from 0.15 s before to 0.05 s after them. A common
// tone released and struck again there dips for less than the measurement
// window, which sees the gap with part of its weight: 4.5 dB under its level
// on both sides, coming back within 3 dB of where it was, after a steady
// stretch (within 6 dB). A dip of 20 dB is a tone that ended.
constexpr double kChordStartSpreadSeconds = 0.04;
constexpr int32_t kChordStarts = 2;
constexpr double kChordEndBeforeSeconds = 0.15;
constexpr double kChordEndAfterSeconds = 0.05;
constexpr double kChordSkipSeconds = 0.25;   // a note's own attack
constexpr double kChordTailSeconds = 0.15;   // its release
constexpr double kChordDipSeconds = 0.1;
constexpr double kChordBeforeSeconds = 0.3;
constexpr double kChordAfterFromSeconds = 0.05;
constexpr double kChordAfterSeconds = 0.35;
constexpr float kChordDipShare = 0.59566214f;   // -4.5 dB
constexpr float kChordLevelShare = 0.70710678f; // 3 dB
constexpr double kChordApartSeconds = 0.3;

// A slow attack (a pad's) climbs out of the old chord's release well after
// its key, so its note is found late, while other notes of the chord are
// found at the key: it began with them. It swells in when it climbs from its
// first frame on, still rising 0.1 s in, to twice (6 dB) its first level; it
// is dated to the earliest start of another pitch held with it from 0.05 to
// 0.25 s before it (a slow attack is found up to a quarter second late),
// where a note of the old chord ends.
constexpr double kSwellAfterChordFromSeconds = 0.05;
constexpr double kSwellAfterChordSeconds = 0.25;
constexpr double kSwellClimbFromSeconds = 0.1;
constexpr double kSwellClimbSeconds = 0.3;
constexpr float kSwellHeadShare = 0.5f;
constexpr float kSamePitchReach = 0.5f;

bool isUnpitchedNote(const NoteRecord& note) {
    return note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
}

// A tone's first harmonics frame after frame (perFrame values a frame), with
// the span measures the restrike finders take of one harmonic.
struct HarmonicFrames {
    const std::vector<float>& values;
    int32_t perFrame;

    float at(int32_t frame, int32_t h) const { return values[static_cast<size_t>(frame * perFrame + h)]; }
    float peak(int32_t h, int32_t from, int32_t to) const {
        float v = 0.0f;
        for (int32_t k = from; k < to; ++k) {
            v = std::max(v, at(k, h));
        }
        return v;
    }
    float low(int32_t h, int32_t from, int32_t to) const {
        float v = std::numeric_limits<float>::max();
        for (int32_t k = from; k < to; ++k) {
            v = std::min(v, at(k, h));
        }
        return v;
    }
};

// The first harmonics' levels of a body, frame after frame.
std::vector<float> restrikeHarmonics(const NoteBody& body) {
    const int32_t n = body.frameCount();
    std::vector<float> harmonics(static_cast<size_t>(std::max(n, 0)) * kRestrikeHarmonics);
    for (int32_t f = 0; f < n; ++f) {
        for (int32_t h = 0; h < kRestrikeHarmonics; ++h) {
            harmonics[static_cast<size_t>(f * kRestrikeHarmonics + h)] =
                body.amplitudeAtFrame(body.firstFrame + f, 0, h, h + 1, nullptr);
        }
    }
    return harmonics;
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

std::vector<uint32_t> findFallSkirts(const std::vector<SoundingTone>& tones, int32_t harmonicsPerFrame,
                                     double framePeriod, float resolutionHz, int32_t windowFrames) {
    std::vector<uint32_t> skirts;
    if (harmonicsPerFrame < 1 || !(framePeriod > 0.0) || !(resolutionHz > 0.0f)) {
        return skirts;
    }
    const auto framesOf = [harmonicsPerFrame](const SoundingTone& t) {
        return static_cast<int32_t>(t.harmonics.size()) / harmonicsPerFrame;
    };
    for (const SoundingTone& skirt : tones) {
        const int32_t end = skirt.start + framesOf(skirt);
        float peak = 0.0f;
        for (int32_t f = 0; f < framesOf(skirt); ++f) {
            float sum = 0.0f;
            for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
                sum += skirt.harmonics[static_cast<size_t>(f * harmonicsPerFrame + h)];
            }
            peak = std::max(peak, sum);
        }
        for (const SoundingTone& tone : tones) {
            const int32_t frames = framesOf(tone);
            if (&tone == &skirt || tone.start >= skirt.start || tone.start + frames <= skirt.start ||
                !(tone.fundamental > 0.0f)) {
                continue;
            }
            const auto h = static_cast<int32_t>(std::lround(skirt.fundamental / tone.fundamental));
            const double distance = std::fabs(skirt.fundamental - h * tone.fundamental);
            if (h < 1 || h > harmonicsPerFrame || distance < resolutionHz) {
                continue;
            }
            // Amplitudes of one step or less are the source's rounding.
            const auto at = [&](int32_t frame) {
                return std::max(tone.harmonics[static_cast<size_t>((frame - tone.start) * harmonicsPerFrame + h - 1)],
                                1.0f);
            };
            const int32_t from = std::max(tone.start, skirt.start - windowFrames);
            const int32_t to = std::min(tone.start + frames, end + windowFrames);
            int32_t steepest = -1;
            float fall = 1.0f;
            for (int32_t f = from + 1; f < to; ++f) {
                if (at(f - 1) / at(f) > fall) {
                    fall = at(f - 1) / at(f);
                    steepest = f;
                }
            }
            if (steepest < 0 || skirt.start < steepest - windowFrames - 1 || end > steepest + windowFrames + 1) {
                continue;
            }
            float before = 0.0f;
            for (int32_t f = from; f < steepest; ++f) {
                before = std::max(before, at(f));
            }
            const double rate = std::log(fall) / framePeriod;
            const double share = rate / std::hypot(rate, 2.0 * std::numbers::pi * distance);
            if (peak <= kSkirtMargin * share * before) {
                skirts.push_back(skirt.index);
                break;
            }
        }
    }
    std::sort(skirts.begin(), skirts.end());
    return skirts;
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

std::vector<uint32_t> findCarriedAttackPartials(const std::vector<PitchedPiece>& pieces,
                                                const std::vector<PitchedSpan>& built, int32_t windowFrames) {
    std::vector<uint32_t> carried;
    // A tone's partials lie above its fundamental; an attack's own lie off
    // its harmonics.
    const auto offHarmonics = [](float pitch, float fundamentalPitch) {
        const double ratio = std::exp2((pitch - fundamentalPitch) / 12.0);
        return ratio > 1.0 && std::fabs(12.0 * std::log2(ratio / std::round(ratio))) >= kTailPitchReach;
    };
    for (const PitchedPiece& piece : pieces) {
        // The ending note and the note were one note of the lines.
        const auto oneBuiltNote = [&](const PitchedPiece& ended) {
            return std::any_of(built.begin(), built.end(), [&](const PitchedSpan& span) {
                return std::abs(span.start - ended.start) <= 1 && std::abs(span.end - piece.end) <= 1;
            });
        };
        const bool goesOnFromEnded = std::any_of(pieces.begin(), pieces.end(), [&](const PitchedPiece& ended) {
            return ended.start < piece.start && std::abs(ended.end - piece.start) <= 1 &&
                   std::fabs(ended.pitch - piece.pitch) >= kTailPitchReach && oneBuiltNote(ended);
        });
        if (!goesOnFromEnded) {
            continue;
        }
        const bool inAttack = std::any_of(pieces.begin(), pieces.end(), [&](const PitchedPiece& struck) {
            return struck.start >= piece.start - 1 && struck.start <= piece.start + windowFrames &&
                   struck.end > piece.end + windowFrames && piece.level < kTailBelowNote * struck.level &&
                   offHarmonics(piece.pitch, struck.pitch);
        });
        if (inAttack) {
            carried.push_back(piece.index);
        }
    }
    std::sort(carried.begin(), carried.end());
    return carried;
}

std::vector<PitchedPiece> pitchedPieces(const NoteList& list, uint32_t first, double period) {
    const auto frameOf = [period](double seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    std::vector<PitchedPiece> pieces;
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body != nullptr && !isUnpitchedNote(note)) {
            pieces.push_back({i, frameOf(note.start), frameOf(note.end), note.pitch, noteAverageLevel(note, -1, -1, nullptr)});
        }
    }
    return pieces;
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

namespace {

// The frame period of an analysed track; 0 for no track or no frames.
double analysedFramePeriod(int32_t track) {
    if (track < 0 || track >= gTrackCount) {
        return 0.0;
    }
    const double period = gTracks[track].framePeriod;
    return period > 0.0 ? period : 0.0;
}

}  // namespace

void joinPitchedTails(int32_t track, uint32_t first) {
    const double period = analysedFramePeriod(track);
    if (period <= 0.0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    std::vector<uint32_t> dropped;
    for (const auto& [kept, tail] : findPitchedTails(pitchedPieces(list, first, period))) {
        if (mergeTailIntoNote(track, kept, tail)) {
            dropped.push_back(tail);
        }
    }
    std::sort(dropped.begin(), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
}

std::vector<PitchedSpan> pitchedSpans(int32_t track, uint32_t first) {
    std::vector<PitchedSpan> spans;
    const double period = analysedFramePeriod(track);
    if (period <= 0.0) {
        return spans;
    }
    for (const PitchedPiece& piece : pitchedPieces(gTracks[track].noteLists[0], first, period)) {
        spans.push_back({piece.index, piece.start, piece.end});
    }
    return spans;
}

void dropCarriedAttackPartials(int32_t track, uint32_t first, const std::vector<PitchedSpan>& built) {
    const double period = analysedFramePeriod(track);
    if (period <= 0.0 || gFftSize <= 0 || gTracks[track].samplesPerFrame <= 0) {
        return;
    }
    const int32_t windowFrames = std::max(1, gFftSize / gTracks[track].samplesPerFrame);
    const std::vector<uint32_t> carried =
        findCarriedAttackPartials(pitchedPieces(gTracks[track].noteLists[0], first, period), built, windowFrames);
    for (auto it = carried.rbegin(); it != carried.rend(); ++it) {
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
    std::vector<SoundingTone> tones;
    for (const PitchedSpan& span : pitched) {
        const NoteRecord& note = list.notes[span.index];
        if (!std::binary_search(brief.begin(), brief.end(), span.index)) {
            tones.push_back({span.index, span.start, frequencyOfPitch(note.pitch), restrikeHarmonics(*note.body)});
        }
    }
    const std::vector<uint32_t> skirts =
        findFallSkirts(tones, kRestrikeHarmonics, record.framePeriod,
                       static_cast<float>(record.waveFormat.samplesPerSecond) / static_cast<float>(gFftSize),
                       windowFrames);
    dropped.insert(dropped.end(), skirts.begin(), skirts.end());
    std::sort(dropped.begin(), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
}

std::vector<int32_t> findRestrikeTroughs(const std::vector<float>& harmonics, int32_t harmonicsPerFrame, int32_t reach,
                                         int32_t steady) {
    std::vector<int32_t> troughs;
    if (harmonicsPerFrame < 1 || reach < 1 || steady < 1) {
        return troughs;
    }
    const auto n = static_cast<int32_t>(harmonics.size()) / harmonicsPerFrame;
    std::vector<float> smoothed(harmonics.size(), 0.0f);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = std::max(0, i - kSmoothFrames);
        const int32_t to = std::min(n, i + kSmoothFrames + 1);
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            float sum = 0.0f;
            for (int32_t k = from; k < to; ++k) {
                sum += harmonics[static_cast<size_t>(k * harmonicsPerFrame + h)];
            }
            smoothed[static_cast<size_t>(i * harmonicsPerFrame + h)] = sum / static_cast<float>(to - from);
        }
    }
    auto at = [&](int32_t frame, int32_t h) { return smoothed[static_cast<size_t>(frame * harmonicsPerFrame + h)]; };
    std::vector<float> levels(static_cast<size_t>(n), 0.0f);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            levels[static_cast<size_t>(i)] += at(i, h);
        }
    }
    auto peakOver = [&](int32_t from, int32_t to) { return *std::max_element(levels.begin() + from, levels.begin() + to); };
    auto lowOver = [&](int32_t from, int32_t to) { return *std::min_element(levels.begin() + from, levels.begin() + to); };
    for (int32_t i = reach + steady; i + reach < n; ++i) {
        const float trough = levels[static_cast<size_t>(i)];
        if (!(trough <= kTroughShare * peakOver(i - reach, i)) || !(trough <= kTroughShare * peakOver(i + 1, i + reach + 1)) ||
            lowOver(i - reach, i + reach + 1) < trough || (!troughs.empty() && i - troughs.back() <= 2 * reach)) {
            continue;
        }
        // The old stroke's release overlaps the new one: a tone that fades
        // 20 dB or more has ended, and what rises in its place is another
        // note's partial;
        // and a new stroke comes back to the level of the old one (within
        // 3 dB), where a partial of another note rising in the slots is weaker.
        if (trough < kDeepestTroughShare * peakOver(i - reach, i) ||
            peakOver(i + 1, i + reach + 1) < kFallStartShare * peakOver(i - reach, i)) {
            continue;
        }
        const int32_t held = i - reach;
        if (lowOver(held - steady, held) < kSteadyShare * peakOver(held - steady, held)) {
            continue;
        }
        std::vector<float> before(static_cast<size_t>(harmonicsPerFrame), 0.0f);
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            for (int32_t k = i - reach; k < i; ++k) {
                before[static_cast<size_t>(h)] = std::max(before[static_cast<size_t>(h)], at(k, h));
            }
        }
        const float strongest = *std::max_element(before.begin(), before.end());
        bool together = true;
        for (int32_t h = 0; h < harmonicsPerFrame && together; ++h) {
            if (before[static_cast<size_t>(h)] < kStrongHarmonicShare * strongest) {
                continue;
            }
            float after = 0.0f;
            for (int32_t k = i + 1; k <= i + reach; ++k) {
                after = std::max(after, at(k, h));
            }
            const float low = at(i, h);
            together = low <= kHarmonicTroughShare * before[static_cast<size_t>(h)] && low <= kHarmonicTroughShare * after;
        }
        if (together) {
            // Through a shallow trough the old stroke sounds on as the new
            // one begins where it starts to fall away (the last frame within
            // 3 dB of the level before). Into a deep one it has died away,
            // and the new stroke begins where the level rises halfway (in
            // dB) back out of it, less the averaging's reach.
            const float before = peakOver(i - reach, i);
            int32_t at = i;
            if (trough >= kShallowTroughShare * before) {
                while (at > i - reach && levels[static_cast<size_t>(at)] < kFallStartShare * before) {
                    --at;
                }
            } else {
                const float halfway = std::sqrt(trough * peakOver(i + 1, i + reach + 1));
                while (at < i + reach && levels[static_cast<size_t>(at)] < halfway) {
                    ++at;
                }
                at = std::max(i, at - kSmoothFrames);
            }
            troughs.push_back(at);
        }
    }
    return troughs;
}

std::vector<int32_t> findToneChangeRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                             int32_t reach, int32_t steady) {
    std::vector<int32_t> strikes;
    if (harmonicsPerFrame < 2 || reach < 1 || steady < 2) {
        return strikes;
    }
    const auto n = static_cast<int32_t>(harmonics.size()) / harmonicsPerFrame;
    const HarmonicFrames tone{harmonics, harmonicsPerFrame};
    const auto mean = [&](int32_t h, int32_t from, int32_t to) {
        float v = 0.0f;
        for (int32_t k = from; k < to; ++k) {
            v += tone.at(k, h);
        }
        return v / static_cast<float>(to - from);
    };
    // The new stroke's partials and the old one's ring meet in and out of
    // phase: the held tone's strongest harmonic all but cancels for a
    // moment while the new attack lifts another, so the whole tone need
    // not fall. A beating or swelling tone dips no harmonic that deep while
    // another rises that fast, and a struck one fades before.
    const int32_t gap = kToneChangeRiseFrames;
    for (int32_t i = steady + gap; i + reach < n; ++i) {
        const int32_t from = i - steady;
        const int32_t to = i - gap;
        int32_t strongest = 0;
        for (int32_t h = 1; h < harmonicsPerFrame; ++h) {
            if (tone.peak(h, from, to) > tone.peak(strongest, from, to)) {
                strongest = h;
            }
        }
        const float before = tone.peak(strongest, from, to);
        const int32_t half = (to - from) / 2;
        const float notch = tone.at(i, strongest);
        if (!(before > 0.0f) || tone.low(strongest, from, to) < kSteadyShare * before ||
            mean(strongest, from + half, to) < kFallStartShare * mean(strongest, from, from + half) ||
            !(notch <= kToneChangeNotchShare * before) || notch > tone.low(strongest, i - gap, i + gap + 1) ||
            tone.peak(strongest, i + 1, i + reach + 1) < kToneChangeBackShare * notch ||
            (!strikes.empty() && i - strikes.back() <= 2 * reach)) {
            continue;
        }
        int32_t rise = -1;
        for (int32_t h = 0; h < harmonicsPerFrame && rise < 0; ++h) {
            const float lifted = tone.peak(h, i - kSmoothFrames, i + kSmoothFrames + 1);
            const float under = tone.low(h, i - gap - kToneChangeRiseFrames, i - kSmoothFrames);
            if (h != strongest && lifted >= kToneChangeRise * under && lifted >= kSteadyShare * before) {
                // The rise begins at the last frame within 3 dB of its low.
                rise = i;
                while (rise > i - gap - kToneChangeRiseFrames && tone.at(rise, h) > under / kFallStartShare) {
                    --rise;
                }
            }
        }
        if (rise >= 0) {
            strikes.push_back(rise);
        }
    }
    return strikes;
}

std::vector<int32_t> findChordRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                        const std::vector<std::pair<int32_t, int32_t>>& others, double framePeriod) {
    std::vector<int32_t> strikes;
    if (harmonicsPerFrame < 1 || !(framePeriod > 0.0)) {
        return strikes;
    }
    const auto n = static_cast<int32_t>(harmonics.size()) / harmonicsPerFrame;
    if (n == 0) {
        return strikes;
    }
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / framePeriod)); };
    std::vector<float> smoothedHarmonics(static_cast<size_t>(n) * static_cast<size_t>(harmonicsPerFrame), 0.0f);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = std::max(0, i - kSmoothFrames);
        const int32_t to = std::min(n, i + kSmoothFrames + 1);
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            float sum = 0.0f;
            for (int32_t k = from; k < to; ++k) {
                sum += harmonics[static_cast<size_t>(k * harmonicsPerFrame + h)];
            }
            smoothedHarmonics[static_cast<size_t>(i * harmonicsPerFrame + h)] = sum / static_cast<float>(to - from);
        }
    }
    const HarmonicFrames smoothedTone{smoothedHarmonics, harmonicsPerFrame};
    const auto harmonicSteady = [&](int32_t h, int32_t from, int32_t to) {
        return smoothedTone.low(h, from, to) >= kSteadyShare * smoothedTone.peak(h, from, to);
    };
    // The tone's level from the chosen harmonics, frame after frame.
    std::vector<float> smoothed(static_cast<size_t>(n), 0.0f);
    std::vector<bool> chosen;
    const auto sumChosen = [&]() {
        for (int32_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
                sum += chosen[static_cast<size_t>(h)] ? smoothedTone.at(i, h) : 0.0f;
            }
            smoothed[static_cast<size_t>(i)] = sum;
        }
    };
    const auto peakOver = [&](int32_t from, int32_t to) {
        return *std::max_element(smoothed.begin() + from, smoothed.begin() + to);
    };
    const auto lowOver = [&](int32_t from, int32_t to) {
        return *std::min_element(smoothed.begin() + from, smoothed.begin() + to);
    };
    std::vector<int32_t> otherEnds;
    for (const auto& [from, to] : others) {
        otherEnds.push_back(to);
    }
    std::sort(otherEnds.begin(), otherEnds.end());
    const int32_t spread = frames(kChordStartSpreadSeconds);
    const int32_t holding = frames(kChordAfterSeconds);
    int32_t last = std::numeric_limits<int32_t>::min() / 2;
    for (const auto& other : others) {
        const int32_t at = other.first;
        if (at <= frames(kChordSkipSeconds) || at >= n - frames(kChordTailSeconds) || at - last < frames(kChordApartSeconds)) {
            continue;
        }
        int32_t together = 0;
        int32_t change = at;
        bool holds = false;
        for (const auto& [from, to] : others) {
            if (std::abs(from - at) <= spread) {
                ++together;
                change = std::min(change, from);
                holds = holds || to - from >= holding;
            }
        }
        if (together < kChordStarts || !holds) {
            continue;
        }
        const auto ending = std::lower_bound(otherEnds.begin(), otherEnds.end(), change - frames(kChordEndBeforeSeconds));
        if (ending == otherEnds.end() || *ending > change + frames(kChordEndAfterSeconds)) {
            continue;
        }
        const int32_t steadyEnd = change - frames(kChordBeforeSeconds);
        const int32_t beforeEnd = change - frames(kChordDipSeconds);
        const int32_t dipFrom = std::max(0, change - frames(kChordDipSeconds));
        const int32_t dipTo = std::min(n, change + frames(kChordDipSeconds) + 1);
        const int32_t afterFrom = std::min(n, change + frames(kChordAfterFromSeconds));
        const int32_t afterTo = std::min(n, change + frames(kChordAfterSeconds));
        const int32_t steadyFrom = steadyEnd - frames(kSteadySeconds);
        if (steadyFrom < 0 || beforeEnd <= steadyEnd || afterTo <= afterFrom) {
            continue;
        }
        // The whole tone's first harmonics tell a restrike unless some of
        // them beat against another pipe of the tone or a partial of another
        // note, or are shared with a note that ends or begins at the change:
        // those swing by more than 6 dB on one side. Then the tone's own
        // partials tell it, the strong ones (a quarter of the strongest
        // before) that hold within 6 dB on both sides.
        float strongest = 0.0f;
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            strongest = std::max(strongest, smoothedTone.peak(h, steadyFrom, beforeEnd));
        }
        std::vector<std::vector<bool>> measures(1, std::vector<bool>(static_cast<size_t>(harmonicsPerFrame), true));
        std::vector<bool> own(static_cast<size_t>(harmonicsPerFrame), false);
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            own[static_cast<size_t>(h)] = smoothedTone.peak(h, steadyFrom, beforeEnd) >= kStrongHarmonicShare * strongest &&
                                          harmonicSteady(h, steadyFrom, beforeEnd) && harmonicSteady(h, afterFrom, afterTo);
        }
        if (std::find(own.begin(), own.end(), true) != own.end() && own != measures[0]) {
            measures.push_back(own);
        }
        bool struckAgain = false;
        for (size_t m = 0; m < measures.size() && !struckAgain; ++m) {
            chosen = measures[m];
            sumChosen();
            const float before = peakOver(steadyEnd, beforeEnd);
            const float trough = lowOver(dipFrom, dipTo);
            const float after = peakOver(afterFrom, afterTo);
            struckAgain = trough <= kChordDipShare * before && trough <= kChordDipShare * after &&
                          trough >= kDeepestTroughShare * before && after >= kChordLevelShare * before &&
                          before >= kChordLevelShare * after &&
                          lowOver(steadyFrom, steadyEnd) >= kSteadyShare * peakOver(steadyFrom, steadyEnd);
        }
        if (!struckAgain) {
            continue;
        }
        strikes.push_back(change);
        last = change;
    }
    return strikes;
}

std::vector<int32_t> findQuickRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                       const std::vector<float>& pitches, int32_t reach) {
    std::vector<int32_t> strikes;
    if (harmonicsPerFrame < 1 || reach < kQuickStrokeFrames + 2) {
        return strikes;
    }
    const auto n = static_cast<int32_t>(harmonics.size()) / harmonicsPerFrame;
    if (static_cast<int32_t>(pitches.size()) < n) {
        return strikes;
    }
    const HarmonicFrames tone{harmonics, harmonicsPerFrame};
    // The pitch's cents over frames [from, to) that hold one, sorted.
    const auto centsOver = [&](int32_t from, int32_t to) {
        std::vector<float> cents;
        for (int32_t k = from; k < to; ++k) {
            if (pitches[static_cast<size_t>(k)] > 0.0f) {
                cents.push_back(1200.0f * std::log2(pitches[static_cast<size_t>(k)]));
            }
        }
        std::sort(cents.begin(), cents.end());
        return cents;
    };
    std::vector<float> level(static_cast<size_t>(n), 0.0f);
    for (int32_t f = 0; f < n; ++f) {
        for (int32_t h = 0; h < harmonicsPerFrame; ++h) {
            level[static_cast<size_t>(f)] += tone.at(f, h);
        }
    }
    const auto averaged = [n](const auto& value, int32_t f) {
        const int32_t from = std::max(0, f - 1);
        const int32_t to = std::min(n, f + 2);
        float sum = 0.0f;
        for (int32_t k = from; k < to; ++k) {
            sum += value(k);
        }
        return sum / static_cast<float>(to - from);
    };
    std::vector<float> smoothed(static_cast<size_t>(n), 0.0f);
    std::vector<float> fundamental(static_cast<size_t>(n), 0.0f);
    for (int32_t f = 0; f < n; ++f) {
        smoothed[static_cast<size_t>(f)] = averaged([&](int32_t k) { return level[static_cast<size_t>(k)]; }, f);
        fundamental[static_cast<size_t>(f)] = averaged([&](int32_t k) { return tone.at(k, 0); }, f);
    }
    const auto loudest = [](const std::vector<float>& v, int32_t from, int32_t to) {
        return static_cast<int32_t>(std::max_element(v.begin() + from, v.begin() + to) - v.begin());
    };
    const int32_t window = kQuickAttackFrames + 1;
    for (int32_t c = 3; c + window + kQuickAttackFrames - 1 <= n;) {
        const float before = std::max(level[static_cast<size_t>(c - 2)], level[static_cast<size_t>(c - 1)]);
        const float attack = level[static_cast<size_t>(loudest(level, c, c + kQuickAttackFrames))];
        if (!(attack >= kQuickAttackRise * before)) {
            ++c;
            continue;
        }
        const int32_t from = std::max(0, c - reach);
        const int32_t old = loudest(smoothed, from, c - 2);
        const int32_t top = loudest(smoothed, 0, c - 2);
        const int32_t back = loudest(smoothed, c, c + window);
        const float oldLevel = smoothed[static_cast<size_t>(old)];
        const float backLevel = smoothed[static_cast<size_t>(back)];
        const int32_t held = static_cast<int32_t>(std::count_if(smoothed.begin() + from, smoothed.begin() + c - 2,
                                                                [&](float v) { return v >= kQuickFallShare * oldLevel; }));
        const auto lowest = std::min_element(smoothed.begin() + c - 3, smoothed.begin() + c);
        const float low = *lowest;
        const auto trough = static_cast<size_t>(lowest - smoothed.begin());
        const float holding = *std::min_element(smoothed.begin() + c + kQuickAttackFrames,
                                                smoothed.begin() + c + window + kQuickAttackFrames - 1);
        float fundamentalBefore = 0.0f;
        float fundamentalAfter = 0.0f;
        for (int32_t k = c - 3; k < c; ++k) {
            fundamentalBefore = std::max(fundamentalBefore, tone.at(k, 0));
        }
        for (int32_t k = c; k < c + window; ++k) {
            fundamentalAfter = std::max(fundamentalAfter, tone.at(k, 0));
        }
        const float oldShare = fundamental[static_cast<size_t>(old)] * backLevel;
        const float backShare = fundamental[static_cast<size_t>(back)] * oldLevel;
        const float oldTroughShare = fundamental[static_cast<size_t>(old)] * low;
        const float troughShare = fundamental[trough] * oldLevel;
        float steepest = 0.0f;
        for (int32_t k = old + 1; k < c; ++k) {
            steepest = std::max(steepest, smoothed[static_cast<size_t>(k - 1)] /
                                              std::max(smoothed[static_cast<size_t>(k)], kQuickLevelFloor));
        }
        const std::vector<float> oldCents = centsOver(old, c - 3);
        const std::vector<float> backCents = centsOver(c, c + window);
        const bool pitchHeld = oldCents.empty() || backCents.empty() ||
                               (oldCents.back() - oldCents.front() <= kQuickVibratoCents &&
                                backCents[backCents.size() / 2] >= oldCents.front() - kQuickReturnCents &&
                                backCents[backCents.size() / 2] <= oldCents.back() + kQuickReturnCents);
        if (held < kQuickStrokeFrames || !(low <= kQuickFallShare * oldLevel) || !(backLevel >= kQuickBackShare * oldLevel) ||
            !(backLevel >= kQuickBackShare * smoothed[static_cast<size_t>(top)]) || !(fundamentalAfter > 0.0f) ||
            !(fundamentalAfter >= kQuickFundamentalRise * fundamentalBefore) || !(backShare >= kQuickSpectrumShare * oldShare) ||
            !(oldShare >= kQuickSpectrumShare * backShare) || !(troughShare >= kQuickFallShare * oldTroughShare) ||
            !(oldTroughShare >= kQuickFallShare * troughShare) || !(holding >= kQuickFallShare * oldLevel) ||
            !(steepest <= kQuickAttackRise) || !pitchHeld) {
            ++c;
            continue;
        }
        // The stroke begins before the steepest step of the attack.
        int32_t step = c;
        for (int32_t k = c + 1; k < c + kQuickAttackFrames; ++k) {
            if (level[static_cast<size_t>(k)] * level[static_cast<size_t>(step - 1)] >
                level[static_cast<size_t>(step)] * level[static_cast<size_t>(k - 1)]) {
                step = k;
            }
        }
        strikes.push_back(step - 1);
        c += 2 * kQuickAttackFrames;
    }
    return strikes;
}

void splitHeldTonesAtRestrikes(int32_t track, uint32_t first) {
    const double period = analysedFramePeriod(track);
    if (period <= 0.0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    const int32_t reach = std::max(2, frames(kTroughReachSeconds));
    const int32_t steady = std::max(2, frames(kSteadySeconds));
    const int32_t quickReach = frames(kQuickReachSeconds);
    const bool struck = currentAnalysisMode().mode253;
    std::vector<std::pair<int32_t, uint32_t>> starts;
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body != nullptr && !isUnpitchedNote(note)) {
            starts.emplace_back(frames(note.effectiveStart), i);
        }
    }
    std::sort(starts.begin(), starts.end());
    // Later notes first: a split inserts the second piece after its note.
    for (uint32_t i = list.count; i-- > first;) {
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        if (body == nullptr || isUnpitchedNote(note)) {
            continue;
        }
        const std::vector<float> harmonics = restrikeHarmonics(*body);
        std::vector<float> pitches(static_cast<size_t>(std::max(body->frameCount(), 0)), 0.0f);
        for (int32_t f = 0; f < body->frameCount(); ++f) {
            pitches[static_cast<size_t>(f)] = body->frequencyAtFrame(body->firstFrame + f);
        }
        const int32_t start = frames(note.effectiveStart);
        // A trough soon after a change of tone is the new stroke's own beat.
        // A struck keyboard's new stroke lifts the whole tone, which the
        // troughs find; under its other keys' strokes a held string's
        // harmonics dip and rise without its being struck again.
        std::vector<int32_t> strikes;
        if (!struck) {
            strikes = findToneChangeRestrikes(harmonics, kRestrikeHarmonics, reach, steady);
        }
        const size_t changes = strikes.size();
        for (const int32_t trough : findRestrikeTroughs(harmonics, kRestrikeHarmonics, reach, steady)) {
            const auto change = std::find_if(strikes.begin(), strikes.begin() + static_cast<std::ptrdiff_t>(changes),
                                             [&](int32_t c) { return trough >= c && trough - c <= 2 * reach; });
            if (change == strikes.begin() + static_cast<std::ptrdiff_t>(changes)) {
                strikes.push_back(trough);
            }
        }
        std::sort(strikes.begin(), strikes.end());
        std::vector<float> times;
        for (const int32_t trough : strikes) {
            const int32_t from = start + trough - frames(kOtherStartBeforeSeconds);
            const int32_t to = start + trough + frames(kOtherStartAfterSeconds);
            auto other = std::lower_bound(starts.begin(), starts.end(), std::make_pair(from, 0u));
            bool begins = false;
            for (; other != starts.end() && other->first <= to && !begins; ++other) {
                begins = other->second != i;
            }
            if (begins) {
                times.push_back(static_cast<float>(note.effectiveStart + trough * period));
            }
        }
        // A quick restrike tells itself by its own attack, wherever the
        // other notes begin; a trough's stroke near it is dated by that
        // attack, not by where the old stroke began to fall.
        std::vector<bool> byAttack(times.size(), false);
        for (const int32_t strike : findQuickRestrikes(harmonics, kRestrikeHarmonics, pitches, quickReach)) {
            const auto time = static_cast<float>(note.effectiveStart + strike * period);
            const auto near = static_cast<size_t>(
                std::find_if(times.begin(), times.end(), [&](float t) { return std::fabs(t - time) <= kQuickReachSeconds; }) -
                times.begin());
            if (near == times.size()) {
                times.push_back(time);
                byAttack.push_back(true);
            } else if (!byAttack[near]) {
                times[near] = time;
                byAttack[near] = true;
            }
        }
        std::sort(times.begin(), times.end());
        for (auto t = times.rbegin(); t != times.rend(); ++t) {
            (void)splitNote(2, *t, static_cast<int32_t>(i), false, track, false, true, 0);
        }
    }
}

void splitHeldTonesAtChordChanges(int32_t track, uint32_t first) {
    const double period = analysedFramePeriod(track);
    if (period <= 0.0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    // Every pitched note's start and end frames by index, before any split.
    std::vector<std::pair<int32_t, uint32_t>> starts;
    std::vector<int32_t> endOf(list.count, 0);
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body != nullptr && !isUnpitchedNote(note)) {
            starts.emplace_back(frames(note.effectiveStart), i);
            endOf[i] = frames(note.end);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::vector<std::pair<int32_t, int32_t>> others;
    // Later notes first: a split inserts the second piece after its note.
    for (uint32_t i = list.count; i-- > first;) {
        const NoteRecord& note = list.notes[i];
        if (note.body == nullptr || isUnpitchedNote(note)) {
            continue;
        }
        const std::vector<float> harmonics = restrikeHarmonics(*note.body);
        const int32_t n = note.body->frameCount();
        // The other notes sounding within this one, from its first frame.
        const int32_t start = frames(note.effectiveStart);
        const int32_t end = start + n;
        others.clear();
        for (const auto& [from, index] : starts) {
            if (from >= end) {
                break;
            }
            if (index != i && endOf[index] >= start) {
                others.emplace_back(from - start, endOf[index] - start);
            }
        }
        const std::vector<int32_t> strikes = findChordRestrikes(harmonics, kRestrikeHarmonics, others, period);
        for (auto strike = strikes.rbegin(); strike != strikes.rend(); ++strike) {
            (void)splitNote(2, static_cast<float>(note.effectiveStart + *strike * period), static_cast<int32_t>(i), false,
                            track, false, true, 0);
        }
    }
}

bool swellsIn(const std::vector<float>& levels, double framePeriod) {
    if (!(framePeriod > 0.0)) {
        return false;
    }
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / framePeriod)); };
    const auto n = static_cast<int32_t>(levels.size());
    const int32_t from = frames(kSwellClimbFromSeconds);
    const int32_t to = frames(kSwellClimbSeconds) + 1;
    if (n < to || to <= from) {
        return false;
    }
    const auto smoothed = [&](int32_t i) {
        const int32_t a = std::max(0, i - kSmoothFrames);
        const int32_t b = std::min(n, i + kSmoothFrames + 1);
        float sum = 0.0f;
        for (int32_t k = a; k < b; ++k) {
            sum += levels[static_cast<size_t>(k)];
        }
        return sum / static_cast<float>(b - a);
    };
    const float head = smoothed(0);
    float early = 0.0f;    // before the climb is judged
    float reached = 0.0f;  // from then on
    for (int32_t i = 1; i < to; ++i) {
        const float level = smoothed(i);
        if (level < head) {
            return false;
        }
        float& most = i < from ? early : reached;
        most = std::max(most, level);
    }
    return head <= kSwellHeadShare * reached && early < reached;
}

std::vector<std::pair<uint32_t, int32_t>> findChordSwellStarts(const std::vector<PitchedPiece>& pieces,
                                                               const std::vector<bool>& swells, double framePeriod) {
    std::vector<std::pair<uint32_t, int32_t>> starts;
    if (!(framePeriod > 0.0) || swells.size() != pieces.size()) {
        return starts;
    }
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / framePeriod)); };
    const int32_t nearest = frames(kSwellAfterChordFromSeconds);
    const int32_t farthest = frames(kSwellAfterChordSeconds);
    const int32_t endsBefore = frames(kChordEndBeforeSeconds);
    const int32_t holding = frames(kChordAfterSeconds);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!swells[i]) {
            continue;
        }
        const PitchedPiece& note = pieces[i];
        int32_t change = note.start;
        for (const PitchedPiece& other : pieces) {
            const int32_t before = note.start - other.start;
            if (before >= nearest && before <= farthest && std::abs(other.pitch - note.pitch) >= kSamePitchReach &&
                other.end - note.start >= holding) {
                change = std::min(change, other.start);
            }
        }
        if (change == note.start) {
            continue;
        }
        bool ends = false;
        bool held = false;
        for (const PitchedPiece& other : pieces) {
            if (&other == &note) {
                continue;
            }
            ends = ends || (other.start < change && other.end >= change - endsBefore && other.end <= note.start);
            held = held || (std::abs(other.pitch - note.pitch) < kSamePitchReach && other.start < note.start &&
                            other.end > change);
        }
        if (ends && !held) {
            starts.emplace_back(note.index, change);
        }
    }
    return starts;
}

void dateSwellsToChordChanges(int32_t track, uint32_t first) {
    const double period = analysedFramePeriod(track);
    if (period <= 0.0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const auto frames = [&](double seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    const std::vector<PitchedPiece> pieces = pitchedPieces(list, first, period);
    std::vector<bool> swells;
    std::vector<float> levels;
    for (const PitchedPiece& piece : pieces) {
        const NoteBody& body = *list.notes[piece.index].body;
        levels.assign(static_cast<size_t>(std::min(body.frameCount(), frames(kSwellClimbSeconds) + kSmoothFrames)), 0.0f);
        for (size_t f = 0; f < levels.size(); ++f) {
            levels[f] = body.amplitudeAtFrame(body.firstFrame + static_cast<int32_t>(f), 0, 0, kRestrikeHarmonics, nullptr);
        }
        swells.push_back(swellsIn(levels, period));
    }
    for (const auto& [index, start] : findChordSwellStarts(pieces, swells, period)) {
        NoteRecord& note = list.notes[index];
        const int32_t added = frames(note.start) - start;
        if (added > 0) {
            (void)insertFrames(note, 0.0f, static_cast<float>(added * period), true, track,
                               note.body->frequencyAtFrame(note.body->firstFrame));
        }
    }
}
