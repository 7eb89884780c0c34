// Where a new note's tone begins in the block's samples. A frame's window
// is two frames long, so the frame before the one that holds a tone's first
// sample often hears it already and a note built from the frames starts up
// to a frame and a half early. The envelope of the note's harmonics, each
// measured over whole periods of the fundamental (so that the note's other
// harmonics cancel), is taken where it first rises a fifth of the way, in
// decibels, from its floor to its local peak: a reed's or a flute's attack
// climbs steadily in decibels for 20-40 ms and is heard from its start,
// while a fifth of its amplitude comes only 10-15 ms in. For a steady tone
// that starts at once the crossing lies a known part of the measuring length
// before its first sample, which is added back. A tone that swells in under
// another's release is traced back from where it was found to where it rose
// out of what sounded at its harmonics before, or, when its slow climb began
// under that, to where the line of its amplitude meets zero.
// Owns no globals.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "analysis/note_onsets.h"

namespace {

// The envelope is measured over at least this long (seconds) and at least
// the caller's number of periods of the fundamental.
constexpr double kShortestMeasure = 0.002;
// Harmonics above this share of the Nyquist frequency are not measured.
constexpr double kHighestShareOfNyquist = 0.9;
// A rise counts when the envelope before it falls to this share of the peak
// it rises to (18 dB): a tone already sounding at the harmonics (the same
// pitch ringing on, a note an octave below, a near neighbour leaking into the
// short measure) leaves no clear onset.
constexpr double kRiseFloorShare = 0.125;
constexpr double kOnsetShare = 0.2;
// A silent floor counts as 40 dB under the peak, so that the crossing stays
// clear of the measure's first sliver of the tone.
constexpr double kQuietestFloorShare = 0.01;
// A swell's envelope peaks at least this long (s) after its head beyond the
// measure's own length, at least this share above its level at the head and
// in the first measure that lies wholly after it.
constexpr double kLeastSwellSeconds = 0.04;
constexpr double kSwellRise = 1.25;
// A swell's rise is followed along its line from its head up to this share
// of the level it reaches; the line counts when the tone's own level rises
// to twice the floor (6 dB) and the line from zero to that share spans at
// least this many measuring lengths (a step seen through the measure spans
// one, a bow's or a voice's attack a few).
constexpr double kLineShare = 0.6;
constexpr double kLineRise = 2.0;
constexpr double kLineMeasures = 4.0;
// Along a line from zero the tone's median level is half its level at the
// head; a tone that already sounded there holds above it.
constexpr double kLineHeldShare = 0.5;

// The envelope of the tone's harmonics (weighted) for centres [from, to),
// each measured over at least fewestPeriods periods and kShortestMeasure;
// from and to are narrowed to the centres the samples allow. False when
// nothing can be measured.
bool measureEnvelope(const float* samples, int32_t count, int32_t& from, int32_t& to, float fundamental,
                     const float* weights, int32_t harmonics, double rate, int32_t fewestPeriods,
                     std::vector<double>& envelope, int32_t& length) {
    if (samples == nullptr || count <= 0 || !(fundamental > 0.0f) || !(rate > 0.0) || harmonics <= 0) {
        return false;
    }
    const double period = rate / fundamental;
    const auto periods = std::max<double>(fewestPeriods, std::ceil(kShortestMeasure * fundamental));
    length = std::max<int32_t>(2, static_cast<int32_t>(periods * period + 0.5));
    const int32_t half = length / 2;
    from = std::max(from, half);
    to = std::min(to, count - (length - half));
    if (to - from < 2) {
        return false;
    }
    // Running sums of the demodulated signal over [from - half, to + length - half).
    const int32_t first = from - half;
    const int32_t span = to - from + length;
    envelope.assign(static_cast<size_t>(to - from), 0.0);
    std::vector<std::complex<double>> sums(static_cast<size_t>(span) + 1);
    bool measured = false;
    for (int32_t h = 0; h < harmonics; ++h) {
        const double hz = fundamental * (h + 1.0);
        if (!(weights[h] > 0.0f) || hz > kHighestShareOfNyquist * rate / 2.0) {
            continue;
        }
        measured = true;
        const double step = -2.0 * std::numbers::pi * hz / rate;
        sums[0] = 0.0;
        for (int32_t i = 0; i < span; ++i) {
            const double angle = step * (first + i);
            sums[static_cast<size_t>(i) + 1] =
                sums[static_cast<size_t>(i)] + static_cast<double>(samples[first + i]) * std::polar(1.0, angle);
        }
        for (int32_t c = 0; c < to - from; ++c) {
            envelope[static_cast<size_t>(c)] +=
                weights[h] * std::abs(sums[static_cast<size_t>(c + length)] - sums[static_cast<size_t>(c)]);
        }
    }
    return measured;
}

// The level a fifth of the way, in decibels, from the floor to the peak.
double onsetLevel(double floor, double peak) {
    const double base = std::max(floor, kQuietestFloorShare * peak);
    return base * std::pow(peak / base, kOnsetShare);
}

// Walking back from centre c (at the level it rose to), the sample where the
// rise crossed a fifth of the way from floor to peak; -1 when it never lay
// below. Centre i of the envelope is sample from + i, measured over length.
double riseOnset(const std::vector<double>& envelope, ptrdiff_t c, double floor, double peak, int32_t from,
                 int32_t length) {
    const double level = onsetLevel(floor, peak);
    while (c > 0 && envelope[static_cast<size_t>(c) - 1] >= level) {
        --c;
    }
    if (c == 0) {
        return -1.0;
    }
    // Between the last centre below the level and the first at or above it.
    // A step's envelope rises linearly while the measure slides over it, from
    // the centre length - half before the step to the centre half after it.
    const int32_t half = length / 2;
    const double below = envelope[static_cast<size_t>(c) - 1];
    const double above = envelope[static_cast<size_t>(c)];
    const double share = above > below ? (level - below) / (above - below) : 1.0;
    const double stepShare = (level - floor) / (peak - floor);
    return from + static_cast<double>(c) - 1.0 + share + (length - half) - stepShare * length;
}

// A slow attack's amplitude grows along a straight line from where the tone
// began, at first under what sounded at its harmonics before (floor, taken
// off as power): the tone's own level, from centre c to where it first
// reaches kLineShare of its peak after c, is followed back along that line to
// zero. -1 when it does not outweigh the floor or does not rise from c.
double lineOnset(const std::vector<double>& envelope, ptrdiff_t c, double floor, int32_t from, int32_t length) {
    const auto own = [&](ptrdiff_t i) {
        const double e = envelope[static_cast<size_t>(i)];
        return std::sqrt(std::max(e * e - floor * floor, 0.0));
    };
    const auto end = std::ssize(envelope);
    double peak = 0.0;
    for (ptrdiff_t i = c; i < end; ++i) {
        peak = std::max(peak, own(i));
    }
    if (!(peak > kLineRise * floor)) {
        return -1.0;
    }
    ptrdiff_t k = c;
    while (own(k) < kLineShare * peak) {
        ++k;
    }
    const double start = own(c);
    if (k == c || !(own(k) > start)) {
        return -1.0;
    }
    // A rise within a few measuring lengths is the measure sliding onto a
    // quick attack, whose line meets zero half a measure before it.
    const double back = start * static_cast<double>(k - c) / (own(k) - start);
    if (back + static_cast<double>(k - c) < kLineMeasures * length || !(back < static_cast<double>(c))) {
        return -1.0;
    }
    // A tone that already sounded along the way (found late) did not rise.
    std::vector<double> along;
    for (auto i = static_cast<ptrdiff_t>(static_cast<double>(c) - back); i < c; ++i) {
        along.push_back(own(i));
    }
    std::nth_element(along.begin(), along.begin() + std::ssize(along) / 2, along.end());
    if (along.empty() || along[along.size() / 2] > kLineHeldShare * start) {
        return -1.0;
    }
    return from + static_cast<double>(c) - back;
}

}  // namespace

double findToneOnset(const float* samples, int32_t count, int32_t from, int32_t to, float fundamental,
                     const float* weights, int32_t harmonics, double rate, int32_t fewestPeriods) {
    std::vector<double> envelope;
    int32_t length = 0;
    if (!measureEnvelope(samples, count, from, to, fundamental, weights, harmonics, rate, fewestPeriods, envelope,
                         length)) {
        return -1.0;
    }
    const auto peakAt = std::max_element(envelope.begin(), envelope.end());
    const double peak = *peakAt;
    if (!(peak > 0.0)) {
        return -1.0;
    }
    const double floor = *std::min_element(envelope.begin(), peakAt + 1);
    if (floor > kRiseFloorShare * peak) {
        return -1.0;
    }
    return riseOnset(envelope, peakAt - envelope.begin(), floor, peak, from, length);
}

bool toneSwellsIn(const float* samples, int32_t count, int32_t head, int32_t look, float fundamental,
                  const float* weights, int32_t harmonics, double rate) {
    int32_t from = head;
    int32_t to = head + look;
    std::vector<double> envelope;
    int32_t length = 0;
    if (!measureEnvelope(samples, count, from, to, fundamental, weights, harmonics, rate,
                         kNeighbourOnsetMeasurePeriods, envelope, length) ||
        from != head) {
        return false;
    }
    // A struck or plucked tone's envelope peaks once the measure has slid
    // onto its attack, a swell's well after; and a tone that starts at once
    // holds its level from the first measure that lies wholly after the head,
    // while a swell climbs on well above it.
    const auto first = static_cast<size_t>(length - length / 2);
    const auto later = static_cast<size_t>(length + kLeastSwellSeconds * rate);
    if (later >= envelope.size()) {
        return false;
    }
    const auto peakAt = std::max_element(envelope.begin(), envelope.end());
    return peakAt - envelope.begin() >= static_cast<ptrdiff_t>(later) && *peakAt > kSwellRise * envelope.front() &&
           *peakAt > kSwellRise * envelope[first];
}

double findSwellOnset(const float* samples, int32_t count, int32_t head, int32_t reach, int32_t near,
                      float fundamental, const float* weights, int32_t harmonics, double rate, int32_t look) {
    int32_t from = head - reach;
    int32_t to = head + std::max(near, look);
    std::vector<double> envelope;
    int32_t length = 0;
    if (!measureEnvelope(samples, count, from, to, fundamental, weights, harmonics, rate,
                         kNeighbourOnsetMeasurePeriods, envelope, length) ||
        head - from <= length || head >= to) {
        return -1.0;
    }
    const auto at = envelope.begin() + (head - from);
    const auto nearEnd = envelope.begin() + std::min<ptrdiff_t>(head + near - from, std::ssize(envelope));
    const double peak = *std::max_element(at, nearEnd);
    // What sounded at the harmonics before: the median level over the reach,
    // which a deep cancellation in a neighbour's release does not pull down.
    std::vector<double> before(envelope.begin(), at);
    std::nth_element(before.begin(), before.begin() + static_cast<ptrdiff_t>(before.size() / 2), before.end());
    const double floor = before[before.size() / 2];
    if (peak > 0.0 && floor <= kRiseFloorShare * peak) {
        envelope.resize(static_cast<size_t>(nearEnd - envelope.begin()));
        return riseOnset(envelope, at - envelope.begin(), floor, peak, from, length);
    }
    // A swell that climbs on out of the floor later is dated by its rise to
    // the level it reaches; one that stays within 18 dB of the floor began
    // under it, where its line meets zero.
    const double swellPeak = *std::max_element(at, envelope.end());
    if (swellPeak > 0.0 && floor <= kRiseFloorShare * swellPeak) {
        return riseOnset(envelope, at - envelope.begin(), floor, swellPeak, from, length);
    }
    return lineOnset(envelope, head - from, floor, from, length);
}
