// Musical scales and keys: the tables, names and masks, snapping pitches to a
// mask, transposing key signatures, key detection and the Chord effect's
// diatonic voices.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "document/bars.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "editing/scale_tables.h"
#include "editing/scales.h"

namespace {

// Names musical scales, turns them into masks of pitch classes, snaps pitches to those masks and
// works out the key of a stretch of notes. For the key, addDocumentWeights sums how strongly each
// pitch class sounds, and detectMusicalScale looks for keys that contain the strongest classes and
// ranks them by score. The opening signature, the signature of a range and the candidate bytes for
// the document file all come from that one detection with different time ranges. Inside it a key
// is an index f on the circle of fifths, with its major tonic at 7 * f modulo 12.
constexpr int32_t kClasses = 12;

// The second remainder is there because C++ gives negative remainders for negative numbers: -1
// becomes 11.
int32_t pitchClass(int32_t pitch) { return ((pitch % kClasses) + kClasses) % kClasses; }

bool inMask(const PitchClassMask& mask, int32_t pitch) { return mask.inScale[pitchClass(pitch)] != 0; }

// Gives start itself when it is on the scale. The search ends at 0 whether or not the mask holds
// it, so an empty mask cannot loop forever.
int32_t lowerScalePitch(const PitchClassMask& mask, int32_t start) {
    int32_t below = start;
    while (below >= 1 && !inMask(mask, below)) {
        --below;
    }
    return below;
}

// The same search upwards, ending at kHighestPitch even when that is off the scale.
int32_t upperScalePitch(const PitchClassMask& mask, int32_t start) {
    int32_t above = start;
    while (above < kHighestPitch && !inMask(mask, above)) {
        ++above;
    }
    return above;
}

// Signature of the major key with fifths index f.
int32_t fifthsSignature(int32_t f) { return f <= 5 ? f : f - 12; }

// The duration factor of the per-frame weighting.
float durationFactor(float d) {
    // Short notes count less towards the key: 0.1 s gives a factor of 0.1, and a quarter of a
    // second or more gives full weight.
    if (d < 0.0625f) {
        return 0.05f;
    }
    if (d < 0.125f) {
        return 0.1f;
    }
    if (d < 0.1875f) {
        return 0.5f;
    }
    return d < 0.25f ? 0.75f : 1.0f;
}

// The twelve pitch-class weights of one document's notes.
void addDocumentWeights(int32_t t, float start, float end, double weights[kClasses]) {
    TrackRecord& track = gTracks[t];
    NoteList& list = track.noteLists[0];
    // With no end time only the first kUnboundedDetectionNotes notes are read, which bounds the
    // work.
    const uint32_t count = end < 0.0f ? std::min<uint32_t>(list.count, kUnboundedDetectionNotes) : list.count;
    const bool perFrame = (track.trackFlags & kTrackFlagAdded) != 0;
    const bool unitWeights = (track.trackFlags & kTrackFlagPitchRounding) != 0;
    const double period = track.framePeriod;
    // The averaging window reaches about 0.05 s to each side and at least one frame: frames of
    // 0.01 s give 5, so 11 frames in all.
    const int32_t reach = period > 0.0 ? std::max(1, static_cast<int32_t>(0.05 / period + 0.5)) : 1;
    std::vector<double> prefix;
    for (uint32_t i = 0; i < count && list.notes != nullptr; ++i) {
        NoteRecord& note = list.notes[i];
        // Leaving the loop here relies on the notes being ordered by effectiveStart.
        if (end >= 0.0f && note.effectiveStart > end) {
            break;
        }
        const NoteBody* body = note.body;
        if ((start >= 0.0f && note.effectiveEnd < start) || body == nullptr ||
            (body->flagsNow() & (kBodyFlagSingleValue | kBodyFlagExpanded)) != 0 ||
            !note.isNoteActive(t, true, false)) {
            continue;
        }
        // A body without a layer type is treated as belonging to layer 0.
        const uint16_t id = body->layerTypeSlots[0].type == kNoLayerType ? 0 : body->layerTypeSlots[0].type;
        if (isLayerExcludedBySelection(id, t)) {
            continue;
        }
        const float d = note.effectiveEnd - note.effectiveStart;
        if (!perFrame) {
            const int32_t pc = pitchClass(static_cast<int32_t>(std::floor(note.pitch + 0.5f)));
            const float level = note.level > 1 ? static_cast<float>(note.level) : 1.0f;
            // Length stops counting at half a second, so a long held note does not drown the
            // others: level 80 weighs 40 for 0.5 s and for 2 s alike.
            weights[pc] += unitWeights ? 1.0 : static_cast<double>(level * std::min(d, 0.5f));
            continue;
        }
        const int32_t n = body->frameCount();
        if (n <= 0 || body->pitchTrack == nullptr) {
            continue;
        }
        // Running sums of the frequencies give each frame's mean over its window.
        prefix.assign(static_cast<size_t>(n) + 1, 0.0);
        for (int32_t k = 0; k < n; ++k) {
            prefix[static_cast<size_t>(k) + 1] =
                prefix[static_cast<size_t>(k)] + body->frequencyAtFrame(body->firstFrame + k);
        }
        const float factor = durationFactor(d);
        for (int32_t k = 0; k < n; ++k) {
            // At the edges of the note the window is cut short, and the mean divides by the frames
            // it really holds.
            const int32_t from = std::max(k - reach, 0);
            const int32_t to = std::min(k + reach, n - 1);
            const double mean = (prefix[static_cast<size_t>(to) + 1] - prefix[static_cast<size_t>(from)]) /
                                static_cast<double>(to - from + 1);
            // The logarithm below needs a positive frequency.
            if (mean <= 0.0) {
                continue;
            }
            const double p = 69.0 + 12.0 * std::log2(mean / 440.0);
            const double r = std::floor(p + 0.5);
            // A frame counts by how near it lies to a whole semitone: pitch 60.1 gives 0.8, while
            // 60.5 lies halfway, gives 0 and drops out.
            const double closeness = std::max(0.0, 1.0 - 2.0 * std::fabs(p - r));
            if (closeness <= 0.0) {
                continue;
            }
            const float a = body->amplitudeAtFrame(body->firstFrame + k, -1, 0, 0, nullptr);
            weights[pitchClass(static_cast<int32_t>(r))] += closeness * a * factor;
        }
    }
}

// Whether the class belongs to the seven-note set moved up to tonic t.
bool inSet(int32_t pc, int32_t t, const int32_t* intervals) {
    for (int32_t k = 0; k < 7; ++k) {
        if (pc == (t + intervals[k]) % kClasses) {
            return true;
        }
    }
    return false;
}

constexpr int32_t kMajorSet[7] = {0, 2, 4, 5, 7, 9, 11};
// Offsets count from the tonic of the relative major, so one index f serves both keys. For C they
// give A, B, C, D, E, F and G sharp, the harmonic minor on A.
constexpr int32_t kRelativeMinorSet[7] = {9, 11, 0, 2, 4, 5, 8};
// Score factors by semitones above the root: the root counts most, then the fifth and the seventh
// just below the octave. Classes outside the scale add nothing.
constexpr int32_t kMajorFactors[12] = {4, 0, 2, 0, 2, 1, 0, 3, 0, 1, 0, 3};
constexpr int32_t kMinorFactors[12] = {4, 0, 2, 2, 0, 1, 0, 3, 1, 0, 0, 3};

}  // namespace

void musicalScaleName(char16_t* buffer, size_t capacity, int32_t scale, int32_t key) {
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    if (scale < 0 || scale >= kMusicalScaleCount) {
        buffer[0] = 0;
        return;
    }
    const int32_t k = pitchClass(key);
    const char16_t* name = kMusicalScales[scale].name;
    if (scale == 0) {
        formatWide(buffer, capacity, u"%s", name);
    } else if (scale == 1) {
        // Spelling depends on the kind of scale: key 3 reads Eb Major here, but D#/Eb Natural
        // Minor in the next branch.
        formatWide(buffer, capacity, u"%s %s", kMajorKeyNames[k], name);
    } else if (scale <= 4) {
        formatWide(buffer, capacity, u"%s %s", kMinorKeyNames[k], name);
    } else if (scale == 15 || scale == 16) {
        formatWide(buffer, capacity, u"%s %s", kKeyNames[k], name);
    } else {
        // The remaining scales put the tonic last: scale 9 with key 2 reads Dorian Mode on D.
        formatWide(buffer, capacity, u"%s on %s", name, kKeyNames[k]);
    }
}

void scaleMaskForKey(PitchClassMask* mask, int32_t scale, int32_t key) {
    // Cleared before the range check, so an unknown scale number leaves an empty mask.
    std::fill(std::begin(mask->inScale), std::end(mask->inScale), uint8_t{0});
    if (scale < 0 || scale >= kMusicalScaleCount) {
        return;
    }
    for (const uint8_t interval : kMusicalScales[scale].intervals) {
        if (interval != 255) {
            // Intervals wrap past the octave: Major on key 2 sets 2, 4, 6, 7, 9, 11 and, from 13,
            // 1.
            mask->inScale[pitchClass(key + interval)] = 1;
        }
    }
}

// The scales listed all hold interval 3 in kMusicalScales. Chromatic holds it too but does not
// count as minor.
bool scaleIsMinor(int32_t scale) {
    switch (scale) {
        case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 10: case 13: case 14: case 16:
            return true;
        default:
            return false;
    }
}

KeySignature scaleKeySignature(int32_t scale, int32_t key) {
    // A minor key takes the signature of the major three semitones up: key 9 leads to tonic 0 and
    // signature 0. Modes follow the same split, so Dorian on 2 gets -1, like D minor.
    const int32_t tonic = pitchClass(scaleIsMinor(scale) ? key + 3 : key);
    return static_cast<KeySignature>(kMajorKeySignatures[tonic] - 7);
}

int32_t nearestScalePitch(const PitchClassMask& mask, double pitch) {
    const auto whole = static_cast<int32_t>(pitch);
    const int32_t below = lowerScalePitch(mask, whole);
    const int32_t above = upperScalePitch(mask, whole + 1);
    // In C major 61.3 lies 1.3 from 60 and 0.7 from 62 and goes up; an exact tie such as 61.0 goes
    // down.
    return std::fabs(pitch - below) > std::fabs(pitch - above) ? above : below;
}

void scalePitchNeighbours(const PitchClassMask& mask, double pitch, int32_t* lower,
                          int32_t* upper) {
    // The upper search starts above the whole part, so a pitch on the scale is its own lower
    // neighbour: 60 in C major gives 60 and 62.
    const auto whole = static_cast<int32_t>(pitch);
    int32_t below = whole;
    while (below > 0 && !inMask(mask, below)) {
        --below;
    }
    *lower = below;
    *upper = upperScalePitch(mask, whole + 1);
}

// Lengthens the step in its own direction until it lands on the scale: from 60 in C major, 1
// becomes 2 and -2 becomes -3. A step of 0 searches down.
int32_t scaleStepFromPitch(const PitchClassMask& mask, int32_t pitch, int32_t step) {
    int32_t n = pitch + step;
    if (step <= 0) {
        while (n > 0 && !inMask(mask, n)) {
            --n;
        }
    } else if (n < kHighestPitch) {
        // The bound ends the climb at 127 at the latest, even with an empty mask.
        while (!inMask(mask, n) && n <= 126) {
            ++n;
        }
    }
    return n - pitch;
}

KeySignature transposeKeySignature(KeySignature signature, int32_t semitones, bool reverse) {
    const int32_t e = reverse ? -semitones : semitones;
    // Downward shifts become upward ones: -1 gives 11. Whole octaves down give 12, which the
    // switch leaves unchanged, as it does 0.
    const int32_t h = e >= 0 ? e % 12 : 12 - (-e % 12);
    const int32_t s = signature;
    int32_t r = s;
    switch (h) {
        // A semitone up is seven fifths up or five fifths down. Each case takes the way that
        // brings signatures of -7..7 into -6..5: 3 moved up a semitone gives -2.
        case 1: r = s < -1 ? s + 7 : s - 5; break;
        case 2: r = s < 4 ? s + 2 : s - 10; break;
        case 3: r = s < -3 ? s + 9 : s - 3; break;
        case 4: r = s < 2 ? s + 4 : s - 8; break;
        case 5: r = s < -5 ? s + 11 : s > 6 ? s - 13 : s - 1; break;
        case 6: r = s < 0 ? s + 6 : s - 6; break;
        case 7: r = s < 5 ? s + 1 : s - 11; break;
        case 8: r = s < -2 ? s + 8 : s - 4; break;
        case 9: r = s < 3 ? s + 3 : s - 9; break;
        case 10: r = s < -4 ? s + 10 : s - 2; break;
        case 11: r = s > 0 ? s - 7 : s + 5; break;
        default: break;
    }
    if (semitones > 0) {
        // The spelling follows the direction: 0 moved up 6 semitones stays -6, and moved down 6 it
        // becomes 6.
        r = r == 6 ? -6 : r == 7 ? -5 : r;
    } else if (semitones < 0) {
        r = r == -6 ? 6 : r == -5 ? 7 : r;
    }
    return static_cast<KeySignature>(r);
}

KeySignature detectMusicalScale(KeyCandidateMasks* masks, int32_t document, float start, float end,
                                uint8_t* tonic, bool* major) {
    double weights[kClasses] = {};
    // A negative number here means all documents together, not the current one.
    if (document < 0) {
        for (int32_t t = 0; t < gTrackCount; ++t) {
            if (resolveTrack(t) == t) {
                addDocumentWeights(t, start, end, weights);
            }
        }
    } else if (resolveTrack(document) == document) {
        addDocumentWeights(document, start, end, weights);
    }
    // Ranking: heaviest first, equal weights in pitch-class order.
    std::array<int32_t, kClasses> order{};
    double total = 0.0;
    for (int32_t k = 0; k < kClasses; ++k) {
        order[static_cast<size_t>(k)] = k;
        total += weights[k];
    }
    // A stable sort keeps equal weights in class order, so the same notes always give the same
    // ranking.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return weights[a] > weights[b]; });
    int32_t kept = 0;
    // Keeps at most seven classes, the size of a major scale, each with more than 3 % of the
    // total. Without notes the total is 0 and none passes.
    while (kept < 7 && kept < kClasses && weights[order[static_cast<size_t>(kept)]] > 0.03 * total) {
        ++kept;
    }
    KeyCandidateMasks found{0, 0};
    if (kept == 0) {
        if (masks != nullptr) {
            *masks = found;
        }
        if (tonic != nullptr) {
            *tonic = 0;
        }
        if (major != nullptr) {
            *major = true;
        }
        return 0;
    }
    // Candidates: keys whose scales hold the n strongest classes.
    std::vector<int32_t> majors;
    std::vector<int32_t> minors;
    int32_t n = kept;
    // Drops the weakest class and tries again until some key holds all that remain. A single class
    // fits some major scale, so candidates are found by n = 1 at the latest.
    for (; n >= 1; --n) {
        for (int32_t f = 0; f < kClasses; ++f) {
            // Steps through the tonics in fifths: f = 1 gives 7 and f = 11 gives 5.
            const int32_t t = 7 * f % kClasses;
            bool isMajor = true;
            bool isMinor = true;
            for (int32_t k = 0; k < n; ++k) {
                isMajor = isMajor && inSet(order[static_cast<size_t>(k)], t, kMajorSet);
                isMinor = isMinor && inSet(order[static_cast<size_t>(k)], t, kRelativeMinorSet);
            }
            if (isMajor) {
                majors.push_back(f);
            }
            if (isMinor) {
                minors.push_back(f);
            }
        }
        if (!majors.empty() || !minors.empty()) {
            break;
        }
    }
    const int32_t majorCount = majors.empty() ? 0 : n;
    int32_t minorCount = minors.empty() ? 0 : n;
    auto weightAmongStrongest = [&](int32_t pc, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            if (order[static_cast<size_t>(k)] == pc) {
                return weights[pc];
            }
        }
        return 0.0;
    };
    // Relative minors that outweigh their major's tonic.
    for (const int32_t f : majors) {
        const int32_t t = 7 * f % kClasses;
        const double i = weightAmongStrongest(t, n);
        const double q = weightAmongStrongest((t + 9) % kClasses, n);
        if (q == 0.0) {
            break;
        }
        // A minor tune with an unraised seventh fits its relative major but not kRelativeMinorSet.
        // When the notes fit C major and A outweighs C, this can still bring in A minor.
        if (q > i && std::find(minors.begin(), minors.end(), f) == minors.end()) {
            minors.push_back(f);
            // If no minor had fitted, minorCount is still 0 and the added key would score nothing.
            minorCount = std::max(minorCount, majorCount);
        }
    }
    auto score = [&](int32_t root, int32_t count, const int32_t* factors) {
        double sum = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t pc = order[static_cast<size_t>(k)];
            // Each class counts by its interval above the root, so keys that share the same notes
            // still score differently.
            sum += weights[pc] * factors[pitchClass(pc - root)];
        }
        return sum;
    };
    // Scores summed in different orders tie when they differ only by rounding.
    auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); };
    auto greater = [&](double a, double b) { return a > b && !same(a, b); };
    std::vector<double> majorScores;
    std::vector<double> minorScores;
    double best = 0.0;
    int32_t signature = 0;
    bool isMajor = true;
    for (const int32_t f : majors) {
        const double s = score(7 * f % kClasses, majorCount, kMajorFactors);
        majorScores.push_back(s);
        const int32_t sig = fifthsSignature(f);
        // Ties go to the signature with fewer accidentals, then to the sharp side: 5 is preferred
        // to -5.
        if (greater(s, best) || (same(s, best) && std::abs(sig) < std::abs(signature)) ||
            (same(s, best) && std::abs(sig) == std::abs(signature) && sig >= 0)) {
            best = s;
            signature = sig;
        }
    }
    for (const int32_t f : minors) {
        const double s = score((7 * f + 9) % kClasses, minorCount, kMinorFactors);
        minorScores.push_back(s);
        const int32_t sig = fifthsSignature(f);
        // On equal scores a minor key does not replace a major with the same signature, so the
        // major wins that tie.
        if (greater(s, best) || (same(s, best) && std::abs(sig) < std::abs(signature)) ||
            (same(s, best) && std::abs(sig) == std::abs(signature) && sig >= 0 && signature < 0)) {
            best = s;
            signature = sig;
            isMajor = false;
        }
    }
    // Keys above two thirds of the best score are recorded as candidates, major and minor measured
    // against the same best.
    const double threshold = 0.6667 * best;
    for (size_t k = 0; k < majors.size(); ++k) {
        if (majorScores[k] > threshold) {
            // The bit number is the signature plus 6: -6 is bit 0, C major bit 6 and 5 bit 11.
            found.major = static_cast<uint16_t>(found.major | (1u << (fifthsSignature(majors[k]) + 6)));
        }
    }
    for (size_t k = 0; k < minors.size(); ++k) {
        if (minorScores[k] > threshold) {
            found.minor = static_cast<uint16_t>(found.minor | (1u << (fifthsSignature(minors[k]) + 6)));
        }
    }
    if (masks != nullptr) {
        *masks = found;
    }
    // 60 and 57 are a C and an A, high enough to keep the sum positive down to signature -6.
    // Signature -1 gives tonic 5 as major and 2 as minor.
    if (tonic != nullptr) {
        *tonic = static_cast<uint8_t>((7 * signature + (isMajor ? 60 : 57)) % kClasses);
    }
    if (major != nullptr) {
        *major = isMajor;
    }
    // A minor key returns the signature it shares with its relative major; only the major flag
    // tells them apart.
    return static_cast<KeySignature>(signature);
}

void keySignatureOfRange(KeySignature* out, int32_t document, float start, float end) {
    KeyCandidateMasks masks{};
    *out = transposeKeySignature(detectMusicalScale(&masks, document, start, end, nullptr, nullptr), 0, false);
}

KeySignature trackOpeningKeySignature(int32_t document) {
    // A negative number is not taken as the current document here: a number that does not resolve
    // to itself gives 0.
    if (resolveTrack(document) != document || gTracks[document].barCount <= 0) {
        return 0;
    }
    const TrackRecord& track = gTracks[document];
    const float length = track.barEnds[0] - track.firstBarStart;
    // The length of the first bar sets how far to listen: 2 s bars from time 0 reach barEnds[6],
    // which is 14 s, or the last bar if that comes sooner.
    const int32_t bars = length < 1.5f ? 8 : length < 2.25f ? 6 : 4;
    const float end = track.barEnds[std::min(bars, track.barCount - 1)];
    KeyCandidateMasks masks{};
    return detectMusicalScale(&masks, document, std::max(track.firstBarStart, 0.0f), end, nullptr, nullptr);
}

void documentKeyCandidates(int32_t document, uint8_t first[4], uint8_t second[4]) {
    std::fill(first, first + 4, uint8_t{0});
    std::fill(second, second + 4, uint8_t{0});
    const int32_t t = resolveTrack(document);
    if (t < 0) {
        return;
    }
    const TrackRecord& track = gTracks[t];
    const auto length =
        track.barCount > 0 ? track.barEnds[track.barCount - 1] : static_cast<float>(trackEndTime(t));
    auto detect = [t](float start, float end, uint8_t out[4]) {
        KeyCandidateMasks masks{};
        (void)detectMusicalScale(&masks, t, start, end, nullptr, nullptr);
        // Each mask is written low byte first, major before minor: C major alone is 0x0040 and
        // gives the bytes 0x40, 0, 0, 0.
        out[0] = static_cast<uint8_t>(masks.major & 0xFF);
        out[1] = static_cast<uint8_t>(masks.major >> 8);
        out[2] = static_cast<uint8_t>(masks.minor & 0xFF);
        out[3] = static_cast<uint8_t>(masks.minor >> 8);
    };
    // A short document has no room for two separate windows, so both records cover its middle
    // third: 24 s gives about 8 to 16 s.
    if (length <= 30.0f) {
        detect(0.333f * length, 0.667f * length, first);
        detect(0.333f * length, 0.667f * length, second);
        return;
    }
    // The first and last 10 s are left out, and the minimum of 20 s keeps each range at least 10 s
    // long. A document of 120 s is read from 10 to 30 s and from 90 to 110 s.
    const float window = std::max(0.25f * length, 20.0f);
    detect(10.0f, window, first);
    detect(length - window, length - 10.0f, second);
}
