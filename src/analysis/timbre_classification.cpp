// Timbre classification of one note: its body is cut into 25 ms windows,
// each described by the levels and relative phases of its harmonics and
// matched against the taught timbres; the per-type scores are averaged, then
// lowered where the note breaks a type's plausibility limits (attack,
// vibrato, pitch steadiness, timbre change, duration, inharmonicity), and
// the best types become the body's eight candidates. Also the note measures
// those limits are judged by. Owns no globals; one body per call, the store
// read only, so the classification threads call it in parallel.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/analysis_records.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Window lengths: classification 25 ms, at least two frames.
constexpr double kWindowSeconds = 0.025;
// At long frame periods 25 ms can round to one frame or none, so classification widens its window
// to two frames and drops to single frames only when no window of that size could be described.
constexpr int32_t kMinClassifyWindow = 2;
// Loudness bounds of a window's frames: mean - 0.5 and + 1.4 deviations.
constexpr double kBoundBelow = 0.5;
constexpr double kBoundAbove = 1.4;
// Attack and wobble measures look at 0.3 s.
constexpr double kMeasureSeconds = 0.3;
constexpr float kMaxAttack = 4.0f;
// Vibrato: a swing ends a run beyond mean / 5.77 (about 3 semitones); swings
// pair within 0.2 s and more than 1/173 of their value (about 0.1 semitone).
constexpr double kVibratoRunLimit = 5.7723846;
constexpr double kSwingSeconds = 0.2;
constexpr double kSwingMinimum = 173.17154;
// Bounds the memory of one long run in vibratoDepth. Past this size only the newest swings stay in
// the vector and the largest of the others lives on in a single number.
constexpr size_t kMaxSwingPairs = 1024;
// Also the number of swings kept when a run overflows, so a trimmed run still qualifies.
constexpr size_t kMinSwingPairs = 3;
// Expected inharmonicity: none below 90 Hz, (f - 90)^2 x 4e-6 above.
constexpr float kInharmonicFloorHz = 90.0f;
constexpr float kInharmonicSlope = 0.000004f;
// Candidates: unpitched notes keep their type at full score and level.
constexpr uint8_t kUnpitchedLevel = 5;
constexpr float kUnpitchedScore = 1.0f;
// Profile penalties (see classifyTimbre).
constexpr float kWobbleAllowance = 0.3f;
// Each Cut limit is the largest share of a score that its penalty can take away: 0.4 leaves at
// least 60 percent. The penalties multiply, so several together can take more.
constexpr float kMaxWobbleCut = 0.4f;
constexpr float kAttackScale = 3.0f;
constexpr float kMaxAttackCut = 0.4f;
constexpr float kVibratoScale = 0.2f;
constexpr float kMaxVibratoCut = 0.5f;
constexpr float kVibratoNeededAfter = 0.2f;
constexpr float kVibratoNeeded = 0.1f;
constexpr float kMissingVibratoCut = 0.1f;
constexpr float kSpreadScale = 0.25f;
constexpr float kMaxSpreadCut = 0.1f;
constexpr float kSteadySpread = 0.4f;
constexpr float kChangeScale = 0.5f;
constexpr float kMaxChangeCut = 0.15f;
constexpr float kSteadyChange = 0.05f;
constexpr float kSteadyChangeScale = 4.0f;
constexpr float kMaxSteadyChangeCut = 0.2f;
constexpr float kMaxShortCut = 0.4f;
constexpr float kSpreadRateScale = 1.5f;
constexpr float kMaxSpreadRateCut = 0.4f;
constexpr float kInharmonicScale = 16.0f;
constexpr float kMaxInharmonicCut = 0.2f;
// Folding: the guitars count as "Guitar", the double bass as "Bass"; piano
// scores count 1.75 times.
constexpr int32_t kVoice = 1;
// These numbers index scoreSum and gInstrumentTimbreTypes and are compared with slot types, so all
// three must keep the same numbering.
constexpr int32_t kFemaleVoice = 2;
constexpr int32_t kPiano = 3;
constexpr int32_t kGuitar = 4;
constexpr int32_t kElectricGuitar = 5;
constexpr int32_t kDistortedGuitar = 6;
constexpr int32_t kBass = 7;
constexpr int32_t kDoubleBass = 8;
constexpr float kPianoBoost = 1.75f;
constexpr float kVoiceTie = 0.1f;

// The result can be 0 when neither the body nor a resolved track has a period, so callers must not
// divide by it unchecked.
float framePeriodOf(const NoteBody* body, int32_t track) {
    if (body->framePeriod > 0.0f) {
        return body->framePeriod;
    }
    const int32_t t = resolveTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

// The body's own frame period, else the current track's.
float bodyFramePeriod(const NoteBody* body) { return framePeriodOf(body, -1); }

// Rounds to the nearest frame: 0.025 s at a period of 0.005 s gives 5. A period of 0 gives 1,
// while a period more than twice as long as the time gives 0, which is why callers apply their own
// minimum.
int32_t framesOf(double seconds, float fp) {
    return fp > 0.0f ? static_cast<int32_t>(std::lround(seconds / fp)) : 1;
}

// The bounds of loudnessBounds are compared with single frames in describeNoteTimbre, so both must
// read the level through this one function.
float level(const NoteBody* body, int32_t frame) { return body->amplitudeAtFrame(frame, -1, 0, 0, nullptr); }

// Wraps an angle to above -pi and up to pi. The remainder already lies within one turn of 0, so a
// single correction is enough: 3.5 becomes -2.783.
double wrapSigned(double x) {
    x = std::fmod(x, kTwoPi);
    if (x <= -std::numbers::pi) {
        x += kTwoPi;
    } else if (x > std::numbers::pi) {
        x -= kTwoPi;
    }
    return x;
}

double wrapPositive(double x) {
    x = std::fmod(x, kTwoPi);
    return x < 0.0 ? x + kTwoPi : x;
}

// Phase of a harmonic slot at a body frame: the stored pair's left half where
// the slot pans left, else its right half.
double slotPhase(const NoteBody* body, int32_t slot, int32_t frame) {
    const HarmonicArrays* arrays = body->harmonics[slot];
    if (arrays->phasePairs == nullptr) {
        return 0.0;
    }
    // The arrays count from the body's first frame, so the frame passed in must lie inside the
    // body.
    const int32_t index = frame - body->firstFrame;
    const uint32_t pair = arrays->phasePairs[index];
    const bool left = arrays->pannings != nullptr && arrays->pannings[index] < 0;
    constexpr double kPhaseUnit = 10000.0;
    // Each half holds a phase in units of 1/10000 radian: 31416 is 3.1416. A full turn is about
    // 62832 and so fits into 16 bits.
    return static_cast<double>(left ? (pair & 0xFFFFu) : (pair >> 16)) / kPhaseUnit;
}

// A numbered slot of a pitched body follows the body's pitch, other slots use their own frequency.
// The number counts from 0, hence the + 1.
double slotFrequency(const NoteBody* body, int32_t slot, int32_t number, int32_t frame) {
    const bool pitched = (body->flags & kBodyFlagSingleValue) == 0;
    if (pitched && body->harmonics[slot]->harmonicNumber != 0) {
        const double m = number + 1;
        double f = m * body->frequencyAtFrame(frame);
        if (body->inharmonicity > 0.0f) {
            // Stretches the partials upwards and leaves the fundamental alone, as the factor is 1
            // for m = 1. With a pitch of 220 Hz, m = 3 and an inharmonicity of 0.0005 the result
            // is 660 x 1.004 = 662.64 Hz.
            f *= 1.0 + body->inharmonicity * (m * m - 1.0);
        }
        return f;
    }
    return harmonicFrequency(body, slot, frame, 0);
}

// The described windows of a body, walked as classification walks them.
template <typename Visit>
int32_t walkWindows(const NoteBody* body, int32_t window, double lower, double upper, Visit visit) {
    int32_t count = 0;
    int32_t start = body->firstFrame;
    // Only whole windows are described, so a shorter rest at the end of the body is left out.
    while (start + window <= body->endFrame) {
        TimbreDescription d;
        int32_t at = start;
        if (describeNoteTimbre(&d, body, &at, window, lower, upper)) {
            visit(d);
            ++count;
            start += window;
        } else {
            // A refused window resumes just behind the frame that broke the bounds. With 12
            // frames, a window of 5 and frame 3 too loud, the next window covers 4 to 8 and the
            // walk then ends with a count of 1. A silent window leaves the start as it was, so the
            // + 1 is what keeps the loop moving.
            start = std::max(at, start) + 1;
        }
    }
    return count;
}

}  // namespace

float expectedInharmonicity(float hz) {
    if (hz < kInharmonicFloorHz) {
        return 0.0f;
    }
    // For 440 Hz this is 350 squared x 0.000004 = 0.49.
    const float above = hz - kInharmonicFloorHz;
    return above * above * kInharmonicSlope;
}

float inharmonicityRatio(float inharmonicity, float hz) {
    const float expected = expectedInharmonicity(hz);
    // The expected value is 0 up to and including 90 Hz, so the test also prevents a division by
    // zero.
    return expected > 0.0f ? inharmonicity / expected : 0.0f;
}

bool describeNoteTimbre(TimbreDescription* d, const NoteBody* body, int32_t* start, int32_t frameCount,
                        double lower, double upper) {
    *d = TimbreDescription{};
    const int32_t first = std::max(*start, body->firstFrame);
    const int32_t end = std::min(first + frameCount, body->endFrame);
    if (frameCount <= 0 || first >= end) {
        return false;
    }
    // One negative bound turns off both checks. This also applies when loudnessBounds returns a
    // negative lower bound, which happens once the deviation exceeds twice the mean.
    const bool bounded = lower >= 0.0 && upper >= 0.0;
    double weightedHz = 0.0;
    double levelSum = 0.0;
    for (int32_t f = first; f < end; ++f) {
        const double o = level(body, f);
        // Hands the offending frame back so that walkWindows can skip past it instead of trying
        // each start before it.
        if (bounded && (o < lower || o > upper)) {
            *start = f;
            return false;
        }
        // Weighting by level lets the loud frames decide the window's pitch, so faint frames with
        // an unsteady pitch count little.
        weightedHz += body->frequencyAtFrame(f) * o;
        levelSum += o;
    }
    if (levelSum == 0.0) {
        return false;
    }
    const int32_t count = end - first;
    const float fp = bodyFramePeriod(body);
    const float f0 = body->frequencyAtFrame(first);
    // These arrays are indexed by harmonic, whereas numbers maps a slot to its harmonic or to -1
    // for a slot without usable data. Keep the two indices apart in the loops below.
    double drift[kMaxHarmonics] = {};
    double firstPhase[kMaxHarmonics] = {};
    double firstHz[kMaxHarmonics] = {};
    int32_t numbers[kMaxHarmonics];
    int32_t slotCount = 0;
    int32_t harmonicCount = 0;
    const int32_t n = body->frameCount();
    for (int32_t i = 0; i < body->harmonicCount; ++i) {
        const HarmonicArrays* arrays = body->harmonics[i];
        numbers[i] = -1;
        slotCount = i + 1;
        if (arrays == nullptr || body->layerCounts[i] == 0 || arrays->amplitudes == nullptr) {
            continue;
        }
        // Stored harmonic numbers count from 1, and 0 means that none is set, in which case the
        // slot's position stands in.
        const int32_t number = arrays->harmonicNumber != 0 ? arrays->harmonicNumber - 1 : i;
        if (number >= kMaxHarmonics) {
            continue;
        }
        numbers[i] = number;
        harmonicCount = std::max(harmonicCount, number + 1);
        firstPhase[number] = slotPhase(body, i, first);
        firstHz[number] = slotFrequency(body, i, number, first);
        double wound = 0.0;   // 2 pi fp x the frequencies of the earlier frames
        for (int32_t f = first; f < end; ++f) {
            double amplitude = 0.0;
            for (int32_t k = 0; k < body->layerCounts[i]; ++k) {
                // The layers of a slot lie one after the other, each as long as the body: in a
                // body of 100 frames, layer 2 at the eighth frame is element 207.
                amplitude += arrays->amplitudes[static_cast<int64_t>(k) * n + (f - body->firstFrame)];
            }
            // Adds up to the mean amplitude over the window. The += lets several slots with the
            // same harmonic number share one level.
            d->level[number] += static_cast<float>(amplitude / count);
            // Takes away the phase the harmonic should have gained since the first frame. A
            // partial that keeps to its tracked frequency gives 0 throughout, so what remains is
            // its deviation from the start phase.
            const double phase = wrapSigned(slotPhase(body, i, f) - wound - firstPhase[number]);
            drift[number] += phase * amplitude / count;
            // Must come after the phase is used: the first frame has gained nothing yet, and each
            // later frame needs the sum over the frames before it.
            wound += kTwoPi * fp * slotFrequency(body, i, number, f);
        }
    }
    double scaled[kMaxHarmonics] = {};
    for (int32_t i = 0; i < slotCount; ++i) {
        const int32_t m = numbers[i];
        if (m < 0 || d->level[m] == 0.0f) {
            continue;
        }
        // The drift was summed with amplitude weights, so dividing by the level gives its weighted
        // mean. Added to the start phase, this is a steadier estimate than the first frame alone.
        const double phase0 = wrapPositive(drift[m] / d->level[m] + firstPhase[m]);
        // Converts the phase into the fundamental's phase over the same time, which makes
        // harmonics comparable: a phase of 3.0 at 600 Hz over a fundamental of 200 Hz becomes 1.0.
        scaled[m] = firstHz[m] > 0.0 ? phase0 * f0 / firstHz[m] : 0.0;
    }
    // Each slot is compared with the slots before it, so the first slot has no reference and its
    // phase stays 0. The result depends on slot order.
    for (int32_t i = 1; i < slotCount; ++i) {
        const int32_t m = numbers[i];
        if (m < 0 || d->level[m] == 0.0f) {
            continue;
        }
        // Harmonic m + 1 repeats that many times in one cycle of the fundamental, so its offset is
        // only meaningful within this shorter period.
        const double period = kTwoPi / (m + 1);
        double sum = 0.0;
        double weights = 0.0;
        for (int32_t j = 0; j < i; ++j) {
            const int32_t k = numbers[j];
            if (k < 0 || d->level[k] == 0.0f) {
                continue;
            }
            double folded = std::fmod(scaled[k], period);
            if (folded < 0.0) {
                folded += period;
            }
            // Keeps the folded value below the full period, which is the same position as 0.
            folded = std::min(folded, period - 0.0000001);
            double difference = scaled[m] - folded;
            // Takes the shorter way round. For the second harmonic the period is 3.1416, so 0.2
            // against 3.0 gives -2.8, which becomes 0.342.
            if (difference > period / 2) {
                difference -= period;
            } else if (difference < -period / 2) {
                difference += period;
            }
            sum += d->level[k] * difference;
            weights += d->level[k];
        }
        d->phase[m] = weights != 0.0 ? static_cast<float>(sum / weights) : 0.0f;
    }
    harmonicCount = std::min(harmonicCount, kMaxHarmonics);
    float loudest = 0.0f;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        loudest = std::max(loudest, d->level[h]);
    }
    constexpr float kTopHarmonicShare = 1.0f / 64.0f;
    // Only the upper end is trimmed: a weak harmonic below a stronger one keeps its place. With a
    // loudest level of 64, a top harmonic of exactly 1 is dropped.
    while (harmonicCount > 0 && d->level[harmonicCount - 1] <= loudest * kTopHarmonicShare) {
        --harmonicCount;
    }
    d->harmonicCount = static_cast<uint8_t>(harmonicCount);
    const double mean = weightedHz / levelSum;
    // The MIDI note number of the mean frequency: 440 Hz gives 69 and 261.63 Hz gives 60. Clamping
    // comes before the cast because a value outside the byte's range would wrap.
    d->pitch = mean > 0.0 ? static_cast<uint8_t>(std::clamp(std::lround(12.0 * std::log2(mean / 440.0) + 69.0), 0L, 127L)) : 0;
    const uint16_t type = body->layerTypeSlots[0].type;
    d->layerType = type == kNoLayerType ? 0 : type;
    d->inharmonicityRatio = inharmonicityRatio(body->inharmonicity, static_cast<float>(mean));
    return true;
}

void loudnessBounds(const NoteBody* body, double* lower, double* upper) {
    const int32_t n = body->frameCount();
    double sum = 0.0;
    double squares = 0.0;
    for (int32_t f = body->firstFrame; f < body->endFrame; ++f) {
        const double o = level(body, f);
        sum += o;
        squares += o * o;
    }
    const double mean = n > 0 ? sum / n : 0.0;
    // Rounding can push the variance of an even note slightly below 0, and the square root would
    // then give NaN. With a mean of 10 and a deviation of 2 the bounds are 9 and 12.8.
    const double deviation = n > 0 ? std::sqrt(std::max(0.0, squares / n - mean * mean)) : 0.0;
    *lower = mean - kBoundBelow * deviation;
    *upper = mean + kBoundAbove * deviation;
}

float attackRatio(const NoteBody* body) {
    const int32_t first = body->firstFrame;
    const int32_t end = body->endFrame;
    const int32_t a = std::max(1, framesOf(kMeasureSeconds, bodyFramePeriod(body)));
    auto mean3 = [body](int32_t i) { return (level(body, i - 1) + level(body, i) + level(body, i + 1)) / 3.0f; };
    // The peak must lie within the first 0.3 s or the first third of the body, whichever is
    // shorter. Stopping before end - 1 keeps the following frame of the three-frame mean inside
    // the body.
    const int32_t limit = std::min(first + std::min(a, body->frameCount() / 3), end - 1);
    float peak = 0.0f;
    int32_t centre = first;
    for (int32_t i = first + 1; i < limit; ++i) {
        const float m = mean3(i);
        if (m > peak) {
            peak = m;
            centre = i;
        }
    }
    // Reached by silent openings and by bodies too short to have a centre frame. Both count as
    // having no attack.
    if (peak == 0.0f) {
        return 0.0f;
    }
    float later = 0.0f;
    // The later part starts halfway from the peak to the end, or 0.3 s after the peak if that is
    // earlier, so the peak's own decay counts little.
    for (int32_t i = std::min((centre + end) / 2, centre + a); i <= end - 2; ++i) {
        later = std::max(later, mean3(i));
    }
    // The floor of 1 keeps a nearly silent tail from inflating the ratio or dividing by zero. A
    // peak of 30 over a later 10 gives 3, over 5 it is cut from 6 to 4.
    return std::min(peak / std::max(later, 1.0f), kMaxAttack);
}

// Follows the pitch frame by frame and notes a turning point wherever its direction reverses.
// Neighbouring turning points form swings, unbroken swings form a run, and the deepest swing of a
// long enough run is the result.
float vibratoDepth(const NoteBody* body) {
    const double fp = bodyFramePeriod(body);
    double depth = 0.0;
    struct Extreme {
        int32_t frame;
        double hz;
    };
    std::vector<double> pairs;   // half of each swing, semitones
    double dropped = 0.0;        // the largest half swing an overflow let go
    bool active = false;
    bool haveExtreme = false;
    Extreme previous{};
    double sumWeights = 0.0;
    double sumHz = 0.0;
    int32_t direction = 0;
    double lastHz = 0.0;
    auto endRun = [&] {
        if (pairs.size() >= kMinSwingPairs) {
            depth = std::max({depth, dropped, *std::max_element(pairs.begin(), pairs.end())});
        }
        active = false;
    };
    auto startRun = [&](double hz, double w) {
        active = true;
        haveExtreme = false;
        pairs.clear();
        dropped = 0.0;
        sumWeights = w;
        sumHz = w * hz;
        direction = 0;
        lastHz = hz;
    };
    for (int32_t f = body->firstFrame; f < body->endFrame; ++f) {
        const double hz = body->frequencyAtFrame(f);
        // A weight of at least 1 keeps the weighted mean defined over silent frames.
        const double w = std::max(1.0f, level(body, f));
        if (!active) {
            startRun(hz, w);
            continue;
        }
        const double mean = sumHz / sumWeights;
        // Written as a negated comparison so that a NaN pitch also ends the run.
        if (!(std::fabs(hz - mean) <= mean / kVibratoRunLimit)) {
            endRun();
            startRun(hz, w);
            continue;
        }
        // Equal pitches give no step and leave the direction alone, so a flat top does not hide or
        // double a turning point.
        const int32_t step = hz > lastHz ? 1 : (hz < lastHz ? -1 : 0);
        if (direction != 0 && step != 0 && step != direction) {
            // The turn shows one frame late: the extreme is the previous frame, the last before
            // the reversal.
            const Extreme extreme{f - 1, lastHz};
            if (!haveExtreme) {
                previous = extreme;
                // A swing has to be quick and large enough. Near 440 Hz the turning points must
                // differ by more than 440 / 173.17 = 2.54 Hz.
                haveExtreme = true;
            } else if ((extreme.frame - previous.frame) * fp <= kSwingSeconds &&
                       std::fabs(extreme.hz - previous.hz) > extreme.hz / kSwingMinimum && extreme.hz > 0.0 &&
                       previous.hz > 0.0) {
                // Depth is measured from the middle, so it is half the distance between the
                // turning points: 435 to 445 Hz spans 0.393 semitones and counts as 0.197.
                pairs.push_back(std::fabs(12.0 * std::log2(extreme.hz / previous.hz)) / 2.0);
                if (pairs.size() > kMaxSwingPairs) {
                    // The maximum of the swings about to be erased must be taken first, or a run's
                    // deepest swing could be lost with them.
                    dropped = std::max(dropped, *std::max_element(pairs.begin(), pairs.end() - kMinSwingPairs));
                    pairs.erase(pairs.begin(), pairs.end() - kMinSwingPairs);
                }
                previous = extreme;
                // The mean restarts at each accepted swing, so a vibrato on a slowly gliding pitch
                // is not ended by the run limit. The current frame is added below, before the mean
                // is next divided.
                sumWeights = 0.0;
                sumHz = 0.0;
            } else {
                endRun();
                startRun(hz, w);
                continue;
            }
        }
        if (step != 0) {
            direction = step;
        }
        sumWeights += w;
        sumHz += w * hz;
        lastHz = hz;
    }
    // A vibrato that lasts to the note's end counts as one that ended: a
    // note sung with vibrato throughout has its depth.
    if (active) {
        endRun();
    }
    return static_cast<float>(depth);
}

// Taking the smallest span means one steady stretch is enough for a low value, even if the note
// slides elsewhere.
float pitchWobble(const NoteBody* body) {
    const int32_t first = body->firstFrame;
    const int32_t end = body->endFrame;
    const int32_t a = std::clamp(framesOf(kMeasureSeconds, bodyFramePeriod(body)), 1, std::max(body->frameCount(), 1));
    auto mean3 = [body](int32_t i) {
        return (body->frequencyAtFrame(i - 1) + body->frequencyAtFrame(i) + body->frequencyAtFrame(i + 1)) / 3.0;
    };
    double smallest = -1.0;
    // The limits keep both neighbours of every centre inside the body. Windows of fewer than three
    // frames hold no centre, and the result is then 0.
    for (int32_t c = first + 1; c + a - 2 <= end - 1; c += 2) {
        double high = 0.0;
        double low = 0.0;
        bool any = false;
        for (int32_t centre = c; centre < c + a - 2; centre += 2) {
            const double m = mean3(centre);
            high = any ? std::max(high, m) : m;
            low = any ? std::min(low, m) : m;
            any = true;
        }
        // Windows that touch a pitch of 0 are skipped, as the ratio below needs a positive lowest
        // value.
        if (!any || !(low > 0.0)) {
            continue;
        }
        const double span = 12.0 * std::log2(high / low);
        // The negative start value marks that no window has been measured yet. It becomes 0 on
        // return.
        smallest = smallest < 0.0 ? span : std::min(smallest, span);
    }
    return static_cast<float>(std::max(smallest, 0.0));
}

float timbreChange(const NoteBody* body) {
    double lower = 0.0;
    double upper = 0.0;
    loudnessBounds(body, &lower, &upper);
    double sum = 0.0;
    bool havePrevious = false;
    TimbreDescription previous{};
    auto visit = [&](const TimbreDescription& d) {
        if (havePrevious) {
            sum += timbreSimilarity(d, previous, timbreLevelTotal(d));
        }
        previous = d;
        havePrevious = true;
    };
    int32_t count = walkWindows(body, std::max(1, framesOf(kWindowSeconds, bodyFramePeriod(body))), lower, upper, visit);
    // No window was visited in this case, so sum and havePrevious are still at their start values
    // and the visitor can be used again with single frames.
    if (count == 0) {
        count = walkWindows(body, 1, lower, upper, visit);
    }
    // There is one comparison fewer than there are windows: three windows with similarities 0.9
    // and 0.8 give 1 - 1.7 / 2 = 0.15.
    return count >= 2 ? static_cast<float>(1.0 - sum / (count - 1)) : 0.0f;
}

// Without this call, classifyTimbre with a null groupTotals adds to the scores of earlier runs.
void clearTimbreGroupTotals() {
    for (uint32_t g = 0; g < gTimbreGroupCount && g < kMaxTimbreGroups; ++g) {
        gTimbreGroups[g]->totalScore = 0.0f;
    }
}

// With a null groupTotals the scores go into the shared groups through plain additions, so calls
// running at the same time need an array each.
void classifyTimbre(NoteBody* body, int32_t excludeGroup, int32_t track, int64_t* groupTotals) {
    LayerTypeSlot* slots = body->layerTypeSlots;
    const LayerTypeSlot empty = {kNoLayerType, 0, 0, 0.0f};
    // An unpitched note keeps the type already in slot 0, since only its level and score are set.
    if ((body->flags & kBodyFlagSingleValue) != 0) {
        std::fill(slots + 1, slots + kLayerTypeSlotCount, empty);
        slots[0].value = kUnpitchedLevel;
        slots[0].score = kUnpitchedScore;
        return;
    }
    // describeNoteTimbre copies the type of slot 0, so the reset also keeps an earlier result out
    // of the windows described below. A note without any usable window ends with this state.
    slots[0] = {0, 0, 0, 0.0f};
    std::fill(slots + 1, slots + kLayerTypeSlotCount, empty);
    const float fp = framePeriodOf(body, track);
    double lower = 0.0;
    double upper = 0.0;
    loudnessBounds(body, &lower, &upper);
    const bool relaxed = excludeGroup >= 0;
    float scoreSum[kMaxTimbreTypes] = {};
    float levelSum[kMaxTimbreTypes] = {};
    double similaritySum = 0.0;
    bool havePrevious = false;
    TimbreDescription previous{};
    auto visit = [&](const TimbreDescription& d) {
        if (havePrevious) {
            similaritySum += timbreSimilarity(d, previous, timbreLevelTotal(d));
        }
        previous = d;
        havePrevious = true;
        float scores[kMaxTimbreTypes];
        int32_t groups[kMaxTimbreTypes];
        uint8_t levels[kMaxTimbreTypes];
        // Types without a matching group must read as -1, because the best type's group is used as
        // an index below.
        std::fill(std::begin(groups), std::end(groups), -1);
        (void)matchTimbre(d, nullptr, -1, scores, groups, levels, false, nullptr, excludeGroup, relaxed, track);
        int32_t best = 0;
        for (int32_t t = 0; t < kMaxTimbreTypes; ++t) {
            scoreSum[t] += scores[t];
            levelSum[t] += levels[t];
            if (scores[t] > scores[best]) {
                best = t;
            }
        }
        const int32_t group = groups[best];
        // Only the group behind the window's best type earns its score. On equal scores the lower
        // type number wins.
        if (scores[best] > 0.0f && group >= 0 && static_cast<uint32_t>(group) < gTimbreGroupCount) {
            if (groupTotals != nullptr) {
                // Integer sums do not depend on the order of adding, so totals from several
                // threads combine to the same result on each run, which float sums would not
                // guarantee.
                groupTotals[group] += std::llround(static_cast<double>(scores[best]) * kGroupTotalScale);
            } else {
                gTimbreGroups[group]->totalScore += scores[best];
            }
        }
    };
    const int32_t window = std::max(kMinClassifyWindow, framesOf(kWindowSeconds, fp));
    int32_t count = walkWindows(body, window, lower, upper, visit);
    if (count == 0) {
        count = walkWindows(body, 1, lower, upper, visit);
    }
    if (count == 0) {
        return;
    }
    // Averaging makes long and short notes comparable, and the limits below assume scores on that
    // scale.
    for (int32_t t = 0; t < kMaxTimbreTypes; ++t) {
        scoreSum[t] /= static_cast<float>(count);
        levelSum[t] /= static_cast<float>(count);
    }

    const float attack = attackRatio(body);
    const float vibrato = vibratoDepth(body);
    const float wobble = pitchWobble(body);
    // Uses the similarities gathered while matching, which spares a second walk through
    // timbreChange.
    const float change = count < 2 ? 0.0f : static_cast<float>(1.0 - similaritySum / (count - 1));
    const float duration = static_cast<float>(body->frameCount()) * fp;
    const float b = body->inharmonicity;
    const float expected = b > 0.0f && body->pitchTrack != nullptr ? expectedInharmonicity(body->pitchTrack[0]) : 0.0f;
    for (int32_t t = 0; t < kMaxTimbreTypes; ++t) {
        float u = scoreSum[t];
        const InstrumentTimbreType* type = gInstrumentTimbreTypes[t];
        // Skipped types keep their averaged score without any penalty.
        if (u == 0.0f || type == nullptr || (type->flags & kTimbreTypeUnpitched) != 0) {
            continue;
        }
        if ((type->flags & kTimbreTypeSpreadPenalty) != 0) {
            // Vibrato depth is half a swing, so twice the depth is the wobble that vibrato
            // explains and is not punished. A wobble of 1.0 with a vibrato of 0.2 leaves 0.7 - 0.4
            // = 0.3, and the score drops to 70 percent.
            u *= 1.0f - std::clamp(std::max(wobble - kWobbleAllowance, 0.0f) - 2.0f * vibrato, 0.0f, kMaxWobbleCut);
        }
        if (attack > type->maxAttackRatio) {
            u *= 1.0f - std::min((attack - type->maxAttackRatio) / kAttackScale, kMaxAttackCut);
        }
        if (vibrato > type->maxVibratoDepth) {
            u *= 1.0f - std::min((vibrato - type->maxVibratoDepth) / kVibratoScale, kMaxVibratoCut);
        }
        if ((type->flags & kTimbreTypeNeedsVibrato) != 0 && duration > kVibratoNeededAfter && vibrato < kVibratoNeeded) {
            // The cut shrinks as the vibrato nears 0.1: a depth of 0.04 gives 0.6 x 0.1, a loss of
            // 6 percent.
            u *= 1.0f - (1.0f - vibrato / kVibratoNeeded) * kMissingVibratoCut;
        }
        if (wobble > type->maxPitchSpread) {
            u *= 1.0f - std::min((wobble - type->maxPitchSpread) * kSpreadScale, kMaxSpreadCut);
        } else if ((type->flags & kTimbreTypeNeedsMovement) != 0) {
            // For types that need movement, a pitch that is too steady counts against them: a
            // wobble of 0.1 cuts 0.3.
            u *= 1.0f - std::clamp(kSteadySpread - wobble, 0.0f, kSteadySpread);
        }
        if (change > type->maxTimbreVariation) {
            u *= 1.0f - std::min((change - type->maxTimbreVariation) * kChangeScale, kMaxChangeCut);
        } else if ((type->flags & kTimbreTypeNeedsMovement) != 0) {
            // The same idea for timbre: a change of 0.02 is 0.03 short of the steady limit and
            // cuts 0.12.
            u *= 1.0f - std::min(std::max(kSteadyChange - change, 0.0f) * kSteadyChangeScale, kMaxSteadyChangeCut);
        }
        if (duration < type->minDuration) {
            // The cut equals the missing seconds: 0.35 s against a minimum of 0.5 s costs 15
            // percent.
            u *= 1.0f - std::min(type->minDuration - duration, kMaxShortCut);
        }
        if (duration > 0.0f && wobble / duration > type->maxPitchSpreadRate) {
            u *= 1.0f - std::min((wobble / duration - type->maxPitchSpreadRate) / kSpreadRateScale, kMaxSpreadRateCut);
        }
        if ((type->flags & kTimbreTypeInharmonic) == 0 && b > 0.0f) {
            // The cut reaches its limit once the inharmonicity is 1/80 of the expected value.
            // Where none is expected, any inharmonicity takes the full cut.
            u *= 1.0f - (expected > 0.0f ? std::min(b * kInharmonicScale / expected, kMaxInharmonicCut) : kMaxInharmonicCut);
        }
        scoreSum[t] = u;
    }
    // Folding comes after the penalties because each type is judged by its own limits first. The
    // folded types are then set to 0 so that they do not compete with their own sum.
    scoreSum[kGuitar] += scoreSum[kElectricGuitar] + scoreSum[kDistortedGuitar];
    scoreSum[kElectricGuitar] = scoreSum[kDistortedGuitar] = 0.0f;
    scoreSum[kBass] += scoreSum[kDoubleBass];
    scoreSum[kDoubleBass] = 0.0f;
    scoreSum[kPiano] *= kPianoBoost;
    rankLayerTypeSlots(slots, scoreSum, levelSum);

    applyVoiceTieBreak(slots);
}

void applyVoiceTieBreak(LayerTypeSlot* slots) {
    // Types outside 1 to kMaxTimbreTypes - 1, such as an empty slot's, must not be used as an
    // index.
    const int32_t best = slots[0].type;
    const InstrumentTimbreType* bestType = best >= 1 && best < kMaxTimbreTypes ? gInstrumentTimbreTypes[best] : nullptr;
    if (bestType != nullptr && (bestType->flags & kTimbreTypeVoiceTieBreak) != 0) {
        // Only the highest ranked voice is considered. A best score of 0.62 against a voice at
        // 0.55 is close enough, so the voice rises to 0.65 and takes first place.
        for (int32_t k = 1; k < kLayerTypeSlotCount; ++k) {
            if (slots[k].type == kVoice || slots[k].type == kFemaleVoice) {
                if (slots[k].score > slots[0].score - kVoiceTie) {
                    slots[k].score += kVoiceTie;
                    std::swap(slots[0], slots[k]);
                }
                break;
            }
        }
    } else if (best == kVoice || best == kFemaleVoice) {
        const int32_t second = slots[1].type;
        const InstrumentTimbreType* runnerUp = second >= 1 && second < kMaxTimbreTypes ? gInstrumentTimbreTypes[second] : nullptr;
        if (runnerUp != nullptr && (runnerUp->flags & kTimbreTypeVoiceTieBreak) != 0) {
            // With a voice at 0.60 and a runner-up at 0.55 the voice falls to 0.50 and the two
            // change places. At 0.45 the voice stays first but keeps the lowered score.
            slots[0].score -= kVoiceTie;
            if (slots[1].score > slots[0].score) {
                std::swap(slots[0], slots[1]);
            }
        }
    }
}

AnalysisModeFlags modeFlagsOf(const AnalysisModeSettings& mode) {
    AnalysisModeFlags flags{};
    flags.singleInstrument = mode.presetActive;
    flags.voice = mode.lowRange;
    flags.sfx = mode.mode250;
    flags.bass = mode.mode254;
    flags.piano = mode.mode253;
    flags.guitar = mode.mode255;
    flags.wide = mode.mode251;
    return flags;
}

uint16_t unpitchedKindLayerType(uint8_t kind) {
    // The same kind can give different types from one analysis mode to another: with a polyphony
    // of 0, kinds 126 to 128 all become type 33.
    const bool pitched = currentAnalysisMode().polyphony != 0;
    switch (kind) {
    case 2:
    case 3:
        return 34;   // "Harmonics"
    case 16:
        return 31;   // "Kick Drum"
    case 17:
        return 32;   // "Drums"
    case 18:
        return 33;   // "Percussion"
    case 64:
        return 1;    // "Voice"
    case 126:
        return pitched ? 0 : 33;
    case 127:
        return pitched ? 20 : 33;   // "Unpitched (High)"
    case 128:
        return pitched ? 19 : 33;   // "Unpitched (Low)"
    default:
        return 0;
    }
}
