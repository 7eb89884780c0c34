// The slice store, where the analysis meets the document: one slice per
// analysis frame of the window a merge fills, holding the frame's harmonic
// groups. Note building follows each group through consecutive slices by its
// group id, turns every such chain into a NoteBody and either continues an
// earlier note with it or adds it to the run's track as a new note; during a
// recording it folds later loop passes back onto the loop.
// Owns gSliceStore and the level peaks and merge results other areas read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "analysis/analysis_pool.h"
#include "analysis/note_onsets.h"

AnalysisSlice* gSliceStore = nullptr;
int32_t gSliceCount = 0;
std::atomic<int32_t> gComponentsPerHarmonic{2};
std::atomic<float> gPitchedLevelPeak{0.0f};
std::atomic<float> gUnpitchedLevelPeak{0.0f};
std::atomic<float> gLastMergeEnd{0.0f};
std::atomic<bool> gNotesMergedFlag{false};

namespace {

// Notes are longer than a chain at most by joins of later merges.
constexpr double kChainSeconds = 30.0;
// Stream mode: notes sit this much earlier than the audio of their frames
// (the input latency the recorder compensates; set as a stream starts).
std::atomic<double> gStreamLatencySeconds{kAssumedInputLatencySeconds};
// A chain that starts before the note it continues must reach this far
// beyond the note's start.
constexpr double kJoinOverhangSeconds = 0.03;
// Loop folding: the loop must be longer than this, and a fold within an
// eighth of a beat of the loop end counts as the next pass.
constexpr double kLoopEpsilon = 0.001;
constexpr double kLoopEndBeatShare = 0.125;

double trackFramePeriod(int32_t track) { return track >= 0 ? gTracks[track].framePeriod : 0.0; }

int32_t frameOfTime(double seconds, double framePeriod) {
    return framePeriod > 0.0 ? static_cast<int32_t>((seconds + 0.0005) / framePeriod) : 0;
}

double pitchOf(double hz) { return hz > 0.0 ? 12.0 * std::log2(hz / 440.0) + 69.0 : -1000.0; }

void raisePeak(std::atomic<float>& peak, float value) {
    if (value > peak.load()) {
        peak.store(value);
    }
}

bool unpitched(const SliceHarmonicGroup& group) { return (group.flags & kSliceGroupUnpitched) != 0; }

// Beat length of the bar holding a time, on the track the inputs record into
// (or the run's): the bar over its counted beats.
double beatLengthAt(double seconds) {
    int32_t track = callRecordingInputTrack();
    if (track < 0) {
        track = analysisTrack();
    }
    if (track < 0) {
        return 0.0;
    }
    float start = 0.0f;
    float end = 0.0f;
    if (!barSpanAtTime(static_cast<float>(seconds), &start, &end, track)) {
        return 0.0;
    }
    int32_t beats = gTracks[track].timeSigNumerator;
    if (beats >= 6 && beats % 3 == 0) {
        beats /= 3;
    }
    return beats > 0 ? (end - start) / beats : 0.0;
}

struct Fold {
    bool folds;       // the loop conditions hold for this time
    double offset;    // w: seconds the note moves back
};

// Stream mode only: where a note recorded in a later loop pass belongs.
Fold loopFold(double v, double framePeriod) {
    Fold fold{false, 0.0};
    if (!gRecording.load()) {
        return fold;
    }
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    callLoopRegion(gRecordingStopRequest.load() >= 0, &loopStart, &loopEnd);
    double folded = v;
    if (loopEnd >= 0.0f && loopEnd > loopStart + kLoopEpsilon &&
        loopEnd - kLoopEpsilon > callPlaybackStartTime(false) && v >= loopEnd) {
        const double length = loopEnd - loopStart;
        folded = v - std::trunc((v - loopStart) / length) * length;
        fold.folds = true;
    }
    fold.offset = v - folded;
    if (fold.offset > 0.0) {
        const double beat = beatLengthAt(folded + framePeriod + 0.001);
        float currentStart = -1.0f;
        float currentEnd = -1.0f;
        callLoopRegion(false, &currentStart, &currentEnd);
        if (folded > currentEnd - beat * kLoopEndBeatShare) {
            fold.offset += currentEnd - currentStart;
        }
    }
    return fold;
}

// One step of a 16-bit sample, in the amplitudes of note bodies.
constexpr float kOneSampleStep = 1.0f;

// Fills a zeroed body from a chain of n groups (absolute frames from first).
bool fillBody(NoteBody* body, SliceHarmonicGroup** chain, int32_t n, int32_t firstFrame, double framePeriod) {
    const bool noPitch = unpitched(*chain[0]);
    const int32_t components = noPitch ? 1 : gComponentsPerHarmonic.load() + kExtraComponents;
    body->flags = noPitch ? kBodyFlagSingleValue : 0;
    if (noPitch && (chain[0]->flags & kSliceGroupTagged) != 0) {
        body->flags |= kBodyFlagUnpitchedMark;
    }
    uint8_t layers[kMaxHarmonics];
    std::fill(std::begin(layers), std::end(layers), static_cast<uint8_t>(components));
    body->firstFrame = 0;
    body->endFrame = n;
    if (!body->allocateArrays(n, kMaxHarmonics, layers)) {
        return false;
    }
    body->harmonicCount = kMaxHarmonics;
    body->firstFrame = firstFrame;
    body->endFrame = firstFrame + n;
    body->framePeriod = static_cast<float>(framePeriod);
    for (LayerTypeSlot& slot : body->layerTypeSlots) {
        slot.type = kNoLayerType;
    }
    if (noPitch) {
        body->layerTypeSlots[0].type = callUnpitchedKindLayerType(chain[0]->kind);
    }
    body->analysisClass = chain[0]->groupId;
    body->eventId = chain[0]->tag;
    body->setId = -1;

    double weightedB = 0.0;
    double weights = 0.0;
    const int32_t values = body->valueCount();
    float previousF0 = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        SliceHarmonicGroup* group = chain[i];
        const float f0 = group != nullptr ? group->f0 : previousF0;
        previousF0 = f0;
        if (i < values) {
            body->pitchTrack[i] = f0;
            if (body->formantTrack != nullptr) {
                body->formantTrack[i] = f0;
            }
        }
        if (group == nullptr) {
            continue;
        }
        for (SliceHarmonic& harmonic : group->harmonics) {
            for (int32_t c = harmonic.componentCount; c < kComponentsPerLineFrame; ++c) {
                harmonic.components[c] = {};
            }
        }
        if (!noPitch) {
            double weight = 0.0;
            for (const SliceHarmonic& harmonic : group->harmonics) {
                weight += harmonic.components[0].amplitude;
            }
            weightedB += weight * group->b;
            weights += weight;
        }
    }
    body->inharmonicity = weights > 0.0 ? static_cast<float>(weightedB / weights) : 0.0f;

    for (int32_t k = 0; k < kMaxHarmonics; ++k) {
        HarmonicArrays* arrays = body->harmonics[k];
        if (arrays == nullptr) {
            continue;
        }
        arrays->harmonicNumber = noPitch ? 0 : static_cast<uint8_t>(k + 1);
        for (int32_t c = 0; c < components; ++c) {
            SliceComponent previous{};
            for (int32_t i = 0; i < n; ++i) {
                const SliceHarmonicGroup* group = chain[i];
                const SliceHarmonic* harmonic = group != nullptr ? &group->harmonics[k] : nullptr;
                // An absent harmonic is one zero component (count 1); a
                // harmonic measured silent (count 0) is present and silent,
                // not a repeat of the frame before.
                const bool present = harmonic != nullptr &&
                                     (harmonic->componentCount != 1 || harmonic->components[0].frequency != 0.0f ||
                                      harmonic->components[0].amplitude != 0.0f);
                const SliceComponent value =
                    present && c < kComponentsPerLineFrame ? harmonic->components[c] : previous;
                previous = value;
                const ptrdiff_t at = static_cast<ptrdiff_t>(c) * n + i;
                arrays->amplitudes[at] = static_cast<uint16_t>(std::clamp(value.amplitude + 0.5f, 0.0f, 65535.0f));
                arrays->phasePairs[at] = value.packedPhases;
                arrays->pannings[at] = value.pan;
                if (i < values) {
                    arrays->frequencies[static_cast<ptrdiff_t>(c) * values + i] = value.frequency;
                }
            }
        }
    }

    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kMaxHarmonics; ++k) {
            const HarmonicArrays* arrays = body->harmonics[k];
            for (int32_t c = 0; arrays != nullptr && c < components; ++c) {
                sum += arrays->amplitudes[static_cast<ptrdiff_t>(c) * n + i];
            }
        }
        peak = std::max(peak, sum);
    }
    // Amplitudes are in steps of the 16-bit source the analysis reads: a note
    // whose loudest frame stays within one step is the source's rounding
    // noise (dither in a silent lead-in or tail), not a sound.
    if (!(peak > kOneSampleStep)) {
        return false;
    }
    raisePeak(noPitch ? gUnpitchedLevelPeak : gPitchedLevelPeak, peak);
    return true;
}

void setEndFields(NoteRecord& note, double framePeriod, double placedShift) {
    const float end = static_cast<float>(note.body->endFrame * framePeriod + note.start);
    note.end = end;
    note.effectiveEnd = end;
    note.sortedEnd = end;
    note.baseEnd = static_cast<float>(end + placedShift);
}

// Continues the newest fitting earlier note with the body: the note's index
// when it took the body, -1 when no note fits, -2 when the body was dropped
// because the note could not grow.
int32_t joinEarlierNote(int32_t track, NoteBody* body, const Fold& fold, double framePeriod) {
    TrackRecord& t = gTracks[track];
    NoteList& list = t.noteLists[0];
    const bool stream = gRecording.load();
    const double latency = stream ? gStreamLatencySeconds.load() : 0.0;
    const bool noPitch = (body->flags & kBodyFlagSingleValue) != 0;
    const int32_t lowest = std::max(gFirstNewNote.load(), 0);
    for (int32_t i = static_cast<int32_t>(list.count) - 1; i >= lowest; --i) {
        NoteRecord& note = list.notes[i];
        NoteBody* earlier = note.body;
        if (earlier == nullptr || (earlier->flags & kBodyFlagInstrument) != 0) {
            continue;
        }
        if (gRecordingStopRequest.load() >= 0 && gFirstNewNote.load() < 0 && (earlier->flags & kBodyFlagNew) == 0) {
            return -1;
        }
        const int32_t noteStart = frameOfTime(latency + note.start, framePeriod);
        const int32_t noteEnd = frameOfTime(latency + note.end, framePeriod);
        const int32_t move = fold.folds ? frameOfTime(note.baseStart - note.start, framePeriod) : 0;
        const int32_t from = body->firstFrame - move;
        const int32_t to = body->endFrame - move;
        if (from - noteEnd > 1 || ((earlier->flags & kBodyFlagSingleValue) != 0) != noPitch ||
            earlier->analysisClass != body->analysisClass) {
            continue;
        }
        const double p1 = pitchOf(earlier->frequencyAtFrame(noteEnd - 1 - frameOfTime(note.start, framePeriod)));
        const int32_t at = noPitch ? 0 : std::clamp(std::max(from, noteEnd - 1) - from, 0, body->frameCount() - 1);
        const double p2 = pitchOf(body->pitchTrack[at]);
        if (std::fabs(p1 - p2) > kNoteJoinTolerance || noteStart > to) {
            continue;
        }
        int32_t first = from;
        if (from < noteStart) {
            const int32_t overhang = std::max(1, static_cast<int32_t>(kJoinOverhangSeconds / framePeriod + 0.5));
            if (!(noteStart + overhang < to)) {
                continue;
            }
            // Frames before the note's start are dropped.
            body->removeFrames(body->firstFrame, noteStart - from);
            first = noteStart;
        }
        body->firstFrame = first - noteStart;
        body->endFrame = to - noteStart;
        if (!mergeNoteBodies(earlier, body)) {
            deleteNoteBody(body);
            return -2;
        }
        deleteNoteBody(body);
        const double placedShift = fold.folds ? note.baseStart - note.start : 0.0;
        setEndFields(note, framePeriod, placedShift);
        callSetBodyEffectsEnd(earlier, note.end);
        note.updatePitchFields(0, track);
        noteAdvanceMark(i);
        callRefreshNoteRender(static_cast<uint32_t>(i));
        return i;
    }
    return -1;
}

// A new note starts at the frame nearest to where its tone begins in the
// block's samples: faint head frames before it, which hear the tone only
// through the leading edge of their window or not at all, are dropped. The
// harmonics are weighted as the first frames hold them.
constexpr int32_t kOnsetHarmonics = 8;
constexpr int32_t kOnsetHeadFrames = 3;
// Without an onset found in the samples, at most this many head frames go.
constexpr int32_t kMostDroppedHeadFrames = 2;
// The onset is searched up to this many frames after the head.
constexpr int32_t kOnsetSearchFrames = kMostDroppedHeadFrames + 2;
constexpr int32_t kFewestFramesLeft = 2;
// A head frame under half the level of the loudest early frame has its
// window's centre before the tone.
constexpr float kFaintHeadShare = 0.5f;
// A tone that starts at once is within 3 dB of its full level within the
// half window after its faint head frames; a slow attack is not, and keeps
// them.
constexpr float kSettledShare = 0.70710678f;
constexpr int32_t kHalfWindowFrames = 2;
// A head frame 18 dB under the loudest of the first frames does not hear the
// tone at all.
constexpr float kSilentHeadShare = 0.125f;

// The leading frames (up to most) that hear the tone faintly: below half the
// level of the loudest of the first frames. A head as loud as the frames
// after it goes on with a tone already sounding. They count only when the
// tone starts at once, silent ones always: a slow attack's (a swell's) faint
// frames are the tone itself, wherever its rise in the samples crosses a
// fifth of the way.
int32_t faintHeadFrames(SliceHarmonicGroup* const* chain, int32_t n, int32_t most) {
    constexpr int32_t kLevels = kOnsetSearchFrames + kHalfWindowFrames;
    float levels[kLevels] = {};
    most = std::clamp(most, 0, kOnsetSearchFrames);
    const int32_t measured = std::min(n, kLevels);
    for (int32_t i = 0; i < measured; ++i) {
        if (chain[i] != nullptr) {
            for (int32_t h = 0; h < kOnsetHarmonics; ++h) {
                levels[i] += chain[i]->harmonics[h].components[0].amplitude;
            }
        }
    }
    const float loudest = *std::max_element(levels, levels + std::min(measured, most + 2));
    int32_t faint = 0;
    while (faint < most && levels[faint] < kFaintHeadShare * loudest) {
        ++faint;
    }
    if (faint > 0) {
        const float full = *std::max_element(levels, levels + measured);
        const float reached = *std::max_element(levels + faint, levels + std::min(measured, faint + kHalfWindowFrames));
        if (reached < kSettledShare * full) {
            int32_t silent = 0;
            while (silent < faint && levels[silent] < kSilentHeadShare * full) {
                ++silent;
            }
            return silent;
        }
    }
    return faint;
}

// Whether the head frame hears the tone fully: under half the level of the
// loudest of the first frames its window's centre lies before the tone, and
// the chain started early enough already (often on a partial leaking from
// another note, whose rise is not the tone's).
bool headHearsTone(SliceHarmonicGroup* const* chain, int32_t n) {
    float levels[kOnsetSearchFrames + kHalfWindowFrames] = {};
    const int32_t measured = std::min<int32_t>(n, std::size(levels));
    for (int32_t i = 0; i < measured; ++i) {
        for (int32_t h = 0; chain[i] != nullptr && h < kOnsetHarmonics; ++h) {
            levels[i] += chain[i]->harmonics[h].components[0].amplitude;
        }
    }
    return levels[0] >= kFaintHeadShare * *std::max_element(levels, levels + measured);
}

// A pitched line of the frame before the head that ends by the head's frame,
// with a harmonic within a quarter tone of the note's fundamental and at
// least half its level: the note goes on from that tone (a glide into it, a
// legato join, its octave left in a release) and has no head of its own. A
// line that sounds on past the head (another instrument's harmonic) does not
// count.
constexpr float kContinuedRatio = 1.0293022f;   // 50 cents

// Whether hz lies within kContinuedRatio of the fundamental.
bool nearFundamental(float hz, float fundamental) {
    return hz < fundamental * kContinuedRatio && hz * kContinuedRatio > fundamental;
}

bool lineGoesOn(const AnalysisSlice* after, int32_t groupId) {
    if (after == nullptr) {
        return false;
    }
    for (int32_t g = 0; g < after->groupCount; ++g) {
        if (after->groups[g].groupId == groupId) {
            return true;
        }
    }
    return false;
}

bool continuesSoundingTone(const AnalysisSlice& before, const AnalysisSlice* after, SliceHarmonicGroup* const* chain,
                           int32_t n, float fundamental) {
    float level = 0.0f;
    for (int32_t i = 0; i < std::min(n, kOnsetHeadFrames); ++i) {
        if (chain[i] != nullptr) {
            level = std::max(level, chain[i]->harmonics[0].components[0].amplitude);
        }
    }
    for (int32_t g = 0; g < before.groupCount; ++g) {
        const SliceHarmonicGroup& group = before.groups[g];
        if (unpitched(group) || lineGoesOn(after, group.groupId)) {
            continue;
        }
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            const SliceComponent& c = group.harmonics[h].components[0];
            if (c.frequency > 0.0f && c.amplitude >= kFaintHeadShare * level &&
                nearFundamental(c.frequency, fundamental)) {
                return true;
            }
        }
    }
    return false;
}

// The onset is also searched up to this many frames before the head: a line
// often starts a few frames after its tone does, while its partials are
// still under another tone's release or below the candidates' threshold.
constexpr int32_t kMostAddedHeadFrames = 6;
// A swell's rise is traced back up to this long (s), and is looked at for
// this long after its head (s).
constexpr double kSwellReachSeconds = 0.4;
constexpr double kSwellLookSeconds = 0.3;

bool nearPitch(const SliceHarmonicGroup& group, float fundamental) {
    return !unpitched(group) && nearFundamental(group.f0, fundamental);
}

// A pitched group of slice `at` within a quarter tone of the fundamental that
// is not a line gliding in from another pitch: the same pitch sounding before
// the head, which a note may not run back into. A line that held another
// pitch in slice `from` (before the tone's onset) and reaches this one has
// taken the new tone's first frames (an old tone's release running into it).
bool holdsPitch(const AnalysisSlice* slices, int32_t at, int32_t from, float fundamental) {
    const AnalysisSlice& slice = slices[at];
    for (int32_t g = 0; g < slice.groupCount; ++g) {
        const SliceHarmonicGroup& group = slice.groups[g];
        if (!nearPitch(group, fundamental)) {
            continue;
        }
        bool glides = false;
        for (int32_t e = 0; from >= 0 && e < slices[from].groupCount; ++e) {
            const SliceHarmonicGroup& earlier = slices[from].groups[e];
            if (earlier.groupId == group.groupId && !unpitched(earlier) && !nearPitch(earlier, fundamental)) {
                glides = true;
            }
        }
        if (!glides) {
            return true;
        }
    }
    return false;
}

// Whether a pitched note the run built from earlier windows sounds at
// document frame `frame` within a quarter tone of the fundamental.
bool builtNoteHoldsPitch(int32_t track, int32_t frame, double framePeriod, float fundamental) {
    const NoteList& list = gTracks[track].noteLists[0];
    for (int32_t i = std::max(gFirstNewNote.load(), 0); i < static_cast<int32_t>(list.count); ++i) {
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        if (body == nullptr || (body->flags & (kBodyFlagSingleValue | kBodyFlagInstrument)) != 0) {
            continue;
        }
        const int32_t start = frameOfTime(note.start, framePeriod);
        if (frame >= start && frame < start + body->frameCount() &&
            nearFundamental(body->frequencyAtFrame(body->firstFrame + frame - start), fundamental)) {
            return true;
        }
    }
    return false;
}

// The frames before the merged window, where the slices are gone but the
// notes built from them are on the track.
struct EarlierFrames {
    int32_t track = -1;  // track of the built notes, -1: nothing is reached before the window
    int32_t windowFirst = 0;  // document frame of slice 0
    double framePeriod = 0.0;  // seconds a frame
};

// Frames added before the head (slice d) back to the tone's frame, at most
// most of them, stopping before a slice (or, before the window, a built
// note) that holds the pitch.
int32_t framesBackTo(int32_t toneFrame, int32_t head, int32_t most, const AnalysisSlice* slices, int32_t d,
                     float fundamental, const EarlierFrames& earlier = {}) {
    most = std::min(head - toneFrame, most);
    int32_t added = 0;
    while (added < most) {
        const int32_t s = d - added - 1;
        const bool held = s >= 0 ? holdsPitch(slices, s, d - most - 1, fundamental)
                                 : earlier.track < 0 || builtNoteHoldsPitch(earlier.track, earlier.windowFirst + s,
                                                                            earlier.framePeriod, fundamental);
        if (held) {
            break;
        }
        ++added;
    }
    return added;
}

// Whether a lower pitched group of the slice has a harmonic (the second up
// to the eighth) within a quarter tone of the fundamental: an organ's octave
// and twelfth ranks begin with their note and rise with it, and are dated by
// it, not as tones of their own.
constexpr int32_t kHighestSharedHarmonic = 8;

bool onHarmonicOfLowerTone(const AnalysisSlice& slice, float fundamental) {
    for (int32_t g = 0; g < slice.groupCount; ++g) {
        const SliceHarmonicGroup& group = slice.groups[g];
        if (unpitched(group) || !(group.f0 > 0.0f) || nearPitch(group, fundamental)) {
            continue;
        }
        for (int32_t k = 2; k <= kHighestSharedHarmonic; ++k) {
            if (nearFundamental(group.f0 * static_cast<float>(k), fundamental)) {
                return true;
            }
        }
    }
    return false;
}

// A chain may begin on the fading tail of a tone an octave above it, whose
// partials are its even harmonics while its own fundamental holds no energy:
// the tone's line ends within an analysis window (four frames) before the
// chain's head, whose window still holds it. A fundamental 20 dB (a tenth as
// amplitude) under its level where the note sounds is not heard, masked by
// the partials above it: leading frames on such a tail are the higher
// tone's, and the note starts where its fundamental comes up. A chain whose
// fundamental never comes within 20 dB of the higher tone's own is all that
// tone's tail.
constexpr int32_t kTailReachFrames = 2 * kHalfWindowFrames;
constexpr float kAbsentFundamentalShare = 0.1f;

float fundamentalLevel(const SliceHarmonicGroup* group) {
    return group == nullptr ? 0.0f : group->harmonics[0].components[0].amplitude;
}

const SliceHarmonicGroup* groupOfLine(const AnalysisSlice& slice, int32_t groupId) {
    for (int32_t g = 0; g < slice.groupCount; ++g) {
        if (slice.groups[g].groupId == groupId) {
            return &slice.groups[g];
        }
    }
    return nullptr;
}

// The loudest fundamental, over the slices from 0 on, of a pitched line an
// octave above the fundamental whose last frame lies within
// kTailReachFrames before slice d; 0 without one.
float octaveLineEndingBefore(const AnalysisSlice* slices, int32_t d, float fundamental) {
    for (int32_t s = d - 1; s >= std::max(0, d - kTailReachFrames); --s) {
        for (int32_t g = 0; g < slices[s].groupCount; ++g) {
            const SliceHarmonicGroup& group = slices[s].groups[g];
            if (unpitched(group) || !nearFundamental(group.f0, 2.0f * fundamental) ||
                groupOfLine(slices[s + 1], group.groupId) != nullptr) {
                continue;
            }
            float loudest = 0.0f;
            for (int32_t t = s; t >= 0; --t) {
                const SliceHarmonicGroup* same = groupOfLine(slices[t], group.groupId);
                if (same == nullptr) {
                    break;
                }
                loudest = std::max(loudest, fundamentalLevel(same));
            }
            return loudest;
        }
    }
    return 0.0f;
}

// Leading frames of the chain (slice d on) that are a higher tone's tail: 0
// when the chain begins on none, n when all of it is that tail.
int32_t higherToneTailFrames(SliceHarmonicGroup* const* chain, int32_t n, bool goesOn, const AnalysisSlice* slices,
                             int32_t d) {
    if (d <= 0 || n < 2 || chain[1] == nullptr || !(chain[1]->f0 > 0.0f)) {
        return 0;
    }
    const float higher = octaveLineEndingBefore(slices, d, chain[1]->f0);
    if (!(higher > 0.0f)) {
        return 0;
    }
    float own = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        own = std::max(own, fundamentalLevel(chain[i]));
    }
    // A chain that goes on may find its fundamental in the next block.
    if (!goesOn && own < kAbsentFundamentalShare * higher) {
        return n;
    }
    int32_t lead = 0;
    while (lead < n && fundamentalLevel(chain[lead]) < kAbsentFundamentalShare * own) {
        ++lead;
    }
    return n - lead < (goesOn ? 1 : kFewestFramesLeft) ? n : lead;
}

// Where a new note starts, relative to its first frame: the frame nearest to
// where its tone begins in the block's samples. Positive: faint head frames
// that hear the tone only through the leading edge of their window (or not at
// all) are dropped, as are leading frames on the tail of a tone an octave
// above (n: the chain is all that tail, and no note); negative: frames
// before the head, back to the tone's onset, are added, within the kept frames (slices from d back, and before
// them where earlier holds the notes built there) and not over the same
// pitch sounding there. A chain that reaches the end of the kept frames goes on in
// the next block: one frame of it is enough to start the note, and when its
// tone begins after all of them the note starts there instead (n: the chain
// is left to the next block). before and
// after are the frames before and after the head, nullptr outside the kept
// frames.
int32_t headFramesToTone(const NoteBody* body, SliceHarmonicGroup* const* chain, int32_t n, bool goesOn,
                         const AnalysisSlice* before, const AnalysisSlice* after, const AnalysisSlice* slices,
                         int32_t d, const BlockSamples& block, const EarlierFrames& earlier) {
    const int32_t fewest = goesOn ? 1 : kFewestFramesLeft;
    if ((body->flags & kBodyFlagSingleValue) != 0 || block.samples == nullptr || block.hop <= 0 || n < fewest + 1) {
        return 0;
    }
    const int32_t higher = higherToneTailFrames(chain, n, goesOn, slices, d);
    if (higher > 0) {
        return higher;
    }
    float weights[kOnsetHarmonics] = {};
    float fundamental = 0.0f;
    for (int32_t i = 0; i < std::min(n, kOnsetHeadFrames); ++i) {
        const SliceHarmonicGroup* group = chain[i];
        if (group == nullptr) {
            continue;
        }
        // The frame after the head holds the settled pitch.
        if (fundamental == 0.0f || i == 1) {
            fundamental = group->f0;
        }
        for (int32_t h = 0; h < kOnsetHarmonics; ++h) {
            weights[h] = std::max(weights[h], group->harmonics[h].components[0].amplitude);
        }
    }
    const int32_t head = body->firstFrame;
    const int32_t at = (head - block.firstFrame) * block.hop;
    double onset = findToneOnset(block.samples, block.count, at - 2 * block.hop,
                                 at + kOnsetSearchFrames * block.hop, fundamental, weights, kOnsetHarmonics,
                                 block.rate);
    // Without a clear rise in the samples (another tone sounding at the
    // harmonics), the faint head frames alone are dropped, unless the note
    // goes on from a tone already sounding at its fundamental.
    const bool continues = before != nullptr && continuesSoundingTone(*before, after, chain, n, fundamental);
    // A legato step's new tone climbs under the release of the old one a
    // tone or two away, which the short measure hears at the new harmonics:
    // its rise is measured again over enough periods to part the two. The
    // faint head frames alone would go, though a reed's climb fills them.
    if (onset < 0.0 && !continues) {
        onset = findToneOnset(block.samples, block.count, at - 2 * block.hop, at + kOnsetSearchFrames * block.hop,
                              fundamental, weights, kOnsetHarmonics, block.rate, kNeighbourOnsetMeasurePeriods);
    }
    // A chain in the first frame of a window that begins at a section
    // boundary goes on from the section before unless its tone rises there:
    // its head stays on the boundary, where the boundary join finds it.
    if (onset < 0.0 && (continues || (d == 0 && block.cutAtStart))) {
        return 0;
    }
    // The frame nearest to a sample of the block (the head without one).
    const auto frameOf = [&](double sample) {
        return sample < 0.0 ? head : static_cast<int32_t>(std::floor(sample / block.hop + 0.5)) + block.firstFrame;
    };
    const int32_t toneFrame = frameOf(onset);
    // Frames before the head the searches may add: the window's, and with
    // the notes built before it at hand, those before the window that the
    // block's samples still hold.
    const int32_t reachable = earlier.track >= 0 ? head - block.firstFrame : d;
    // A tone that does not begin after the head may have begun well before
    // it, when the head frame hears it fully: its onset is searched further
    // back. A chain briefer than the frames searched is a flicker (often a
    // partial of another note), whose rise is not its own.
    if (toneFrame <= head && !continues && d > 0 && n >= kMostAddedHeadFrames + kOnsetSearchFrames &&
        headHearsTone(chain, n)) {
        const double early = findToneOnset(block.samples, block.count, at - kMostAddedHeadFrames * block.hop,
                                           at + kOnsetSearchFrames * block.hop, fundamental, weights,
                                           kOnsetHarmonics, block.rate);
        const int32_t added = framesBackTo(frameOf(early), head, reachable, slices, d, fundamental, earlier);
        if (added > 0) {
            return -added;
        }
    }
    // A tone that swells in under another tone's release is found only once
    // it outweighs that release, well after it began: its rise is traced
    // back further, over enough periods to part it from its neighbours. A
    // struck key's tone never swells in; one voice's legato steps are dated
    // as they are found.
    const AnalysisModeSettings mode = currentAnalysisMode();
    if (toneFrame <= head && !continues && d > 0 && !mode.mode253 && mode.polyphony != 1 &&
        !onHarmonicOfLowerTone(slices[d], fundamental)) {
        const int32_t reach = std::min(reachable, static_cast<int32_t>(kSwellReachSeconds * block.rate / block.hop));
        const bool swells =
            toneSwellsIn(block.samples, block.count, at, static_cast<int32_t>(kSwellLookSeconds * block.rate),
                         fundamental, weights, kOnsetHarmonics, block.rate);
        const double swell = swells ? findSwellOnset(block.samples, block.count, at, reach * block.hop,
                                                     kOnsetSearchFrames * block.hop, fundamental, weights,
                                                     kOnsetHarmonics, block.rate,
                                                     static_cast<int32_t>(kSwellLookSeconds * block.rate))
                                    : -1.0;
        const int32_t added = framesBackTo(frameOf(swell), head, reach, slices, d, fundamental, earlier);
        if (added > 0) {
            return -added;
        }
    }
    // The tone begins after the chain's frames in this block: its note
    // starts in the next block, which goes on with the chain.
    if (goesOn && onset >= 0.0 && toneFrame >= head + n) {
        return n;
    }
    const int32_t drop = faintHeadFrames(chain, n, onset < 0.0 ? kMostDroppedHeadFrames : toneFrame - head);
    return drop > 0 && n - drop >= fewest ? drop : 0;
}

// Frames added before the head are filled with the head frame's values;
// their phases run back from it along each harmonic's frequency.
void shapeAddedHead(NoteBody* body, int32_t added, double hopSeconds) {
    const int32_t n = body->frameCount();
    const int32_t values = body->valueCount();
    for (int32_t k = 0; k < kMaxHarmonics; ++k) {
        HarmonicArrays* arrays = body->harmonics[k];
        if (arrays == nullptr) {
            continue;
        }
        for (int32_t c = 0; c < body->layerCounts[k]; ++c) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(c) * n;
            const double hz = values > added ? arrays->frequencies[static_cast<ptrdiff_t>(c) * values + added] : 0.0;
            const uint32_t pair = arrays->phasePairs[row + added];
            const double left = static_cast<double>(pair & 0xFFFFu) / 10000.0;
            const double right = static_cast<double>(pair >> 16) / 10000.0;
            for (int32_t i = added - 1; i >= 0; --i) {
                const double back = 2.0 * std::numbers::pi * hz * hopSeconds * (added - i);
                arrays->phasePairs[row + i] = packPhasePair(wrapPhase(left - back), wrapPhase(right - back));
            }
        }
    }
}

// With one voice, a note that took frames back to its tone's onset ends the
// earlier pitched notes there: their tails over those frames were the old
// tone's release running into the new one.
void endEarlierNotesAt(int32_t track, int32_t frame, double framePeriod) {
    NoteList& list = gTracks[track].noteLists[0];
    for (int32_t i = std::max(gFirstNewNote.load(), 0); i < static_cast<int32_t>(list.count); ++i) {
        NoteRecord& note = list.notes[i];
        NoteBody* body = note.body;
        if (body == nullptr || (body->flags & (kBodyFlagSingleValue | kBodyFlagInstrument)) != 0) {
            continue;
        }
        const int32_t start = frameOfTime(note.start, framePeriod);
        const int32_t length = body->frameCount();
        const int32_t over = start + length - frame;
        if (over <= 0 || start >= frame) {
            continue;
        }
        body->removeFrames(body->firstFrame + length - over, over);
        body->firstFrame = 0;
        body->endFrame = length - over;
        setEndFields(note, framePeriod, note.baseStart - note.start);
        callRefreshNoteRender(static_cast<uint32_t>(i));
    }
}

}  // namespace

void setStreamInputLatency(double seconds) { gStreamLatencySeconds.store(seconds); }

bool allocateSliceStore() {
    releaseSliceStore();
    gSliceCount = gBlockFrames + gOverlapFrames;
    gSliceStore = static_cast<AnalysisSlice*>(std::calloc(static_cast<size_t>(std::max(gSliceCount, 1)), sizeof(AnalysisSlice)));
    gRestartBlockCounter = true;
    if (gSliceStore == nullptr) {
        gSliceCount = 0;
        return false;
    }
    return true;
}

void releaseSliceStore() {
    std::free(gSliceStore);
    gSliceStore = nullptr;
    const int32_t track = analysisTrack();
    if (track >= 0) {
        lockTrackData();
        gTracks[track].sliceFirstFrame = 0;
        gTracks[track].sliceEndFrame = 0;
        unlockTrackData();
    }
}

void clearSliceGroupFlags(uint16_t mask, int32_t firstSlice, int32_t endSlice) {
    const int32_t track = analysisTrack();
    if (gSliceStore == nullptr || track < 0) {
        return;
    }
    const int32_t length = gTracks[track].sliceEndFrame - gTracks[track].sliceFirstFrame;
    const int32_t end = std::min(endSlice == 0 ? length : endSlice, gSliceCount);
    for (int32_t s = std::max(firstSlice, 0); s < end; ++s) {
        AnalysisSlice& slice = gSliceStore[s];
        for (int32_t g = 0; g < slice.groupCount; ++g) {
            slice.groups[g].flags &= static_cast<uint16_t>(~mask);
        }
    }
}

int32_t collectLinkedGroups(SliceHarmonicGroup** chain, int32_t* length, int32_t most, int32_t* searchStart) {
    *length = 0;
    const int32_t track = analysisTrack();
    if (gSliceStore == nullptr || track < 0) {
        return -1;
    }
    const TrackRecord& t = gTracks[track];
    const int32_t window = std::min(t.sliceEndFrame - t.sliceFirstFrame, gSliceCount);
    const double period = t.framePeriod;
    const int32_t playbackSlice =
        period > 0.0 ? static_cast<int32_t>(callPlaybackStartTime(true) / period) - t.sliceFirstFrame : 0;
    for (int32_t s = std::max({*searchStart, playbackSlice, 0}); s < window; ++s) {
        AnalysisSlice& slice = gSliceStore[s];
        for (int32_t g = 0; g < slice.groupCount; ++g) {
            SliceHarmonicGroup& start = slice.groups[g];
            if ((start.flags & kSliceGroupTaken) != 0 || start.groupId == -1) {
                continue;
            }
            start.flags |= kSliceGroupTaken;
            chain[0] = &start;
            *length = 1;
            for (int32_t next = s + 1; next < window && *length < most; ++next) {
                AnalysisSlice& following = gSliceStore[next];
                SliceHarmonicGroup* found = nullptr;
                for (int32_t h = 0; h < following.groupCount; ++h) {
                    SliceHarmonicGroup& candidate = following.groups[h];
                    if ((candidate.flags & kSliceGroupTaken) == 0 && candidate.groupId == start.groupId &&
                        unpitched(candidate) == unpitched(start)) {
                        found = &candidate;
                        break;
                    }
                }
                if (found == nullptr) {
                    break;
                }
                found->flags |= kSliceGroupTaken;
                chain[(*length)++] = found;
            }
            *searchStart = s;
            return s;
        }
    }
    *searchStart = window;
    return -1;
}

bool buildNotesFromSlices(bool joinFlag) { return buildNotesFromSlices(joinFlag, nullptr); }

bool buildNotesFromSlices(bool joinFlag, const BlockSamples* block) {
    if (!gAnalysisRunning.load() && !gRecording.load()) {
        return true;
    }
    const int32_t track = analysisTrack();
    if (track < 0) {
        return true;
    }
    gAnalysisMergeMutex->lock();
    const double period = trackFramePeriod(track);
    const int32_t most = period > 0.0 ? std::max(1, static_cast<int32_t>(kChainSeconds / period)) : 1;
    auto** chain = static_cast<SliceHarmonicGroup**>(std::calloc(static_cast<size_t>(most), sizeof(SliceHarmonicGroup*)));
    if (chain == nullptr) {
        gAnalysisMergeMutex->unlock();
        return true;
    }
    clearSliceGroupFlags(kSliceGroupTaken, 0, 0);
    lockTrackData();
    gRenderCacheMutex->lock();
    TrackRecord& t = gTracks[track];
    const int32_t windowFirst = t.sliceFirstFrame;
    const int32_t window = t.sliceEndFrame - t.sliceFirstFrame;
    const bool stream = gRecording.load();
    float lastEnd = gLastMergeEnd.load();

    int32_t search = 0;
    int32_t n = 0;
    for (int32_t d = collectLinkedGroups(chain, &n, most, &search); d >= 0 && d < window;
         d = collectLinkedGroups(chain, &n, most, &search)) {
        n = std::min(n, window - d);
        while (n > 0 && chain[n - 1] == nullptr) {
            --n;
        }
        if (n == 0) {
            continue;
        }
        auto* body = static_cast<NoteBody*>(std::calloc(1, sizeof(NoteBody)));
        if (body == nullptr) {
            continue;
        }
        if (!fillBody(body, chain, n, windowFirst + d, period)) {
            deleteNoteBody(body);
            continue;
        }
        if (joinFlag && d == 0) {
            const Fold fold = loopFold(body->firstFrame * period, period);
            const int32_t joined = joinEarlierNote(track, body, fold, period);
            if (joined >= 0) {
                lastEnd = std::max(lastEnd, t.noteLists[0].notes[joined].end);
            }
            if (joined != -1) {
                continue;
            }
        }
        if (block != nullptr) {
            const int32_t shift =
                headFramesToTone(body, chain, n, d + n >= window, d > 0 ? &gSliceStore[d - 1] : nullptr,
                                 d + 1 < window ? &gSliceStore[d + 1] : nullptr, gSliceStore, d, *block,
                                 stream ? EarlierFrames{} : EarlierFrames{track, windowFirst, period});
            if (shift >= n) {
                deleteNoteBody(body);
                continue;
            }
            if (shift > 0) {
                body->removeFrames(body->firstFrame, shift);
            } else if (shift < 0 && n - shift <= most) {
                const int32_t added = -shift;
                std::copy_backward(chain, chain + n, chain + n + added);
                std::fill(chain, chain + added, chain[added]);
                auto* longer = static_cast<NoteBody*>(std::calloc(1, sizeof(NoteBody)));
                if (longer != nullptr && fillBody(longer, chain, n + added, windowFirst + d - added, period)) {
                    deleteNoteBody(body);
                    body = longer;
                    shapeAddedHead(body, added, period);
                    if (currentAnalysisMode().polyphony == 1) {
                        endEarlierNotesAt(track, body->firstFrame, period);
                    }
                } else if (longer != nullptr) {
                    deleteNoteBody(longer);
                }
            }
        }
        const Fold fold = loopFold(body->firstFrame * period, period);
        if (!reserveNotes(static_cast<uint32_t>(track), 0, 1)) {
            deleteNoteBody(body);
            break;
        }
        NoteList& list = t.noteLists[0];
        const uint32_t index = list.count++;
        NoteRecord& note = list.notes[index];
        note.reset(1);
        const int32_t shift = static_cast<int32_t>((fold.offset + 0.0005) / period);
        const int32_t length = body->frameCount();
        body->firstFrame -= shift;
        body->endFrame -= shift;
        note.start = static_cast<float>(body->firstFrame * period);
        note.end = static_cast<float>(body->endFrame * period);
        note.body = body;
        note.partCount = 1;
        body->bodyId = newNoteBodyId();
        body->setId = -1;
        body->firstFrame = 0;
        body->endFrame = length;
        note.updatePitchFields(0, track);
        body->flags |= kBodyFlagNew;
        if (stream) {
            const auto latency = static_cast<float>(gStreamLatencySeconds.load());
            note.start -= latency;
            note.end -= latency;
            body->layerTypeSlots[0].type = callInputLayerType();
        } else if (gRunLayerType != kNoLayerType) {
            body->layerTypeSlots[0].type = gRunLayerType;
        }
        note.effectiveStart = note.sortedStart = note.start;
        note.effectiveEnd = note.sortedEnd = note.end;
        note.baseStart = static_cast<float>(note.start + fold.offset);
        note.baseEnd = static_cast<float>(note.end + fold.offset);
        if (stream) {
            callApplyLayerDefaults(index, track);
        }
        lastEnd = std::max(lastEnd, note.end);
    }
    gLastMergeEnd.store(lastEnd);
    gNotesMergedFlag.store(true);
    gRenderCacheMutex->unlock();
    unlockTrackData();
    std::free(chain);
    gAnalysisMergeMutex->unlock();
    return true;
}
