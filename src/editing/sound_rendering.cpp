// Rendering sounds into a note: per frame the own layers are scaled by the
// share the sounds leave, the sample layers of each source are placed after
// them at the note's loudness, pitch and panning, and the note's own level
// contour takes over from the samples' between 0.1 s and 0.3 s.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"

namespace {

// Converts cycles to radians where the phase drift between two frame periods is computed.
constexpr double kTwoPi = 6.283185307179586;

// Rounds to the nearest whole amplitude by adding 0.5 and truncating, so 99.6 becomes 100. Only
// the upper end is bounded, at 32767; callers must pass values that are not negative, because the
// cast to an unsigned type does not handle them.
uint16_t clampAmplitude(float value) {
    return static_cast<uint16_t>(std::min(value + 0.5f, 32767.0f));
}

// Adds two phase halves in 0.0001 rad units, wrapped, in the stored encoding.
uint16_t phaseHalf(double radians) {
    // The adding is left to the callers, which pass a sum of radians. Adding 0.5001 before the
    // truncation rounds to the nearest unit: a wrapped phase of 1.5 rad is stored as 15000. A full
    // turn is about 62832 units, so it fits into 16 bits.
    return static_cast<uint16_t>(static_cast<uint32_t>(wrapPhase(radians) * 10000.0 + 0.5001));
}

// The reverse of phaseHalf for one side of a stored pair: half 0 is the low 16 bits, any other
// value the high 16 bits. A pair of 0x27104E20 gives 2.0 rad for half 0 and 1.0 rad for half 1.
double halfRadians(uint32_t pair, int32_t half) {
    return static_cast<double>(half == 0 ? (pair & 0xFFFFu) : (pair >> 16)) / 10000.0;
}

// Strength of a sound in percent at a given time. Without an envelope on parameter 0 the plain
// parameter value holds for the whole note; with one, the envelope is evaluated and only its first
// output is used. An instance without parameters has strength 0.
float amountAt(const EffectInstance& e, float time, int32_t track) {
    if (e.parameters == nullptr || e.parameterCount == 0) {
        return 0.0f;
    }
    if (effectEnvelope(e, 0) == nullptr) {
        return e.parameters[0].value;
    }
    float values[4] = {};
    evaluateEffectEnvelope(time, e, values, 0, false, 1.0f, track);
    return values[0];
}

// A single-value body keeps its pitch at index 0, whatever the frame. For other bodies the frame
// is used as an index without a check, so it must lie inside the body. 0 stands for no pitch
// track.
float bodyFundamental(const NoteBody* body, int32_t frame) {
    if (body->pitchTrack == nullptr) {
        return 0.0f;
    }
    return body->pitchTrack[body->isSingleValue() ? 0 : frame];
}

// Limits the recorded count to the layers the body has, so the loops never index past its arrays.
// With no ownCounts at all the body counts as having no own layers, and its own sum is then 0.
int32_t ownLayers(const NoteBody* body, const uint8_t* ownCounts, int32_t h) {
    return std::min<int32_t>(ownCounts != nullptr ? ownCounts[h] : 0, body->layerCounts[h]);
}

}  // namespace

// The own sound is given up when the body is an instrument or when one source stands at a constant
// 100 or more. A source with an envelope does not count, since its strength may drop during the
// note. allocateSourceLayers applies the same test when it reserves layers; both must agree, or
// samples would be placed over own layers or behind room that was not reserved.
bool keepsOwnSound(const SoundSource* sources, int32_t count, const NoteBody* body) {
    if (body == nullptr || (body->flagsNow() & kBodyFlagInstrument) != 0) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const EffectInstance& e = sources[i].instance;
        if (e.parameters != nullptr && e.parameterCount > 0 && e.parameters[0].value >= 100.0f &&
            effectEnvelope(e, 0) == nullptr) {
            return false;
        }
    }
    return true;
}

// Finds the loudest stretch of about 0.15 s: the own layers are summed per sampled frame, averaged
// window by window, and the highest average is returned. sourceLoudness measures samples in the
// same way, which makes the quotient of the two a usable gain.
float ownSoundLoudness(const NoteBody* body, const uint8_t* counts, int32_t step) {
    const int32_t frames = body->frameCount();
    step = std::max(step, 1);
    if (frames <= 0) {
        return 0.0f;
    }
    // Rounds up so that the last partial step is still sampled: 10 frames with step 4 give 3
    // samples, at frames 0, 4 and 8. The highest index, (samples - 1) * step, therefore stays
    // below frames.
    const int32_t samples = (frames + step - 1) / step;
    std::vector<float> sums(static_cast<size_t>(samples), 0.0f);
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* a = body->harmonics[h];
        if (a == nullptr || a->amplitudes == nullptr) {
            continue;
        }
        for (int32_t j = 0; j < ownLayers(body, counts, h); ++j) {
            for (int32_t k = 0; k < samples; ++k) {
                // Amplitudes lie layer after layer, each layer taking one value per frame, hence
                // layer * frames + frame. The 64-bit product keeps long notes with many layers
                // from overflowing.
                sums[k] += a->amplitudes[static_cast<int64_t>(j) * frames + k * step];
            }
        }
    }
    // Window length counted in samples, not frames. With a period of 0.01 s and step 4, 15 frames
    // become 15 / 4 = 3 samples. The inner maximum covers a step longer than the window, which
    // gives 1.
    const int32_t window =
        std::max(std::max(static_cast<int32_t>(0.15f / body->framePeriod + 0.5f), step) / step, 1);
    float best = 0.0f;
    for (int32_t w = 0; w < samples; w += window) {
        const int32_t end = std::min(w + window, samples);
        float sum = 0.0f;
        for (int32_t k = w; k < end; ++k) {
            sum += sums[k];
        }
        // The last window can be shorter than the others, so it is divided by its own length;
        // otherwise a short loud ending would be rated too low.
        best = std::max(best, sum / static_cast<float>(end - w));
    }
    return best;
}

// Moves the spectral envelope of the layers in [before, after) for one frame by reading the old
// levels at harmonic numbers multiplied by numerator / denominator. Returns the net change of the
// stored amplitudes so that the caller can correct its running sum. Bad or nearly equal inputs
// change nothing and return 0.
float resampleLayersAcrossHarmonics(NoteBody* body, int32_t frame, float numerator, float denominator,
                                    const int32_t* before, const int32_t* after) {
    if (body == nullptr || !(numerator > 0.0f) || !(denominator > 0.0f)) {
        return 0.0f;
    }
    const double ratio = static_cast<double>(numerator) / denominator;
    // Ratios within a thousandth of 1 are left alone, which avoids needless rounding of every
    // layer. The finite check also catches an overflowing quotient.
    if (!std::isfinite(ratio) || (ratio >= 0.999 && ratio <= 1.001)) {
        return 0.0f;
    }
    const int32_t frames = body->frameCount();
    const int32_t count = body->harmonicCount;
    if (frame < 0 || frame >= frames || count <= 0) {
        return 0.0f;
    }
    // All old levels are collected before anything is written, because the layers are changed in
    // place and a harmonic's new level can depend on its neighbours' old ones.
    double old[kMaxHarmonics] = {};
    for (int32_t m = 0; m < count; ++m) {
        const HarmonicArrays* a = body->harmonics[m];
        if (a == nullptr || a->amplitudes == nullptr) {
            continue;
        }
        const int32_t to = std::min<int32_t>(after[m], body->layerCounts[m]);
        for (int32_t j = std::max(before[m], 0); j < to; ++j) {
            const uint16_t v = a->amplitudes[static_cast<int64_t>(j) * frames + frame];
            // Values below 4 are treated as silence here and again when the shares are computed
            // below, so the shares of one harmonic add up to its new level.
            if (v >= 4) {
                old[m] += v;
            }
        }
    }
    // Harmonic number k = m + 1 occupies [k - 1/2, k + 1/2] of the old
    // spectrum; the new one looks at [(k - 1/2) r, (k + 1/2) r].
    double changed = 0.0;
    for (int32_t m = 0; m < count; ++m) {
        HarmonicArrays* a = body->harmonics[m];
        const int32_t from = std::max(before[m], 0);
        const int32_t to = std::min<int32_t>(after[m], body->layerCounts[m]);
        if (a == nullptr || a->amplitudes == nullptr || from >= to) {
            continue;
        }
        const double k = m + 1.0;
        const double low = (k - 0.5) * ratio;
        const double high = (k + 0.5) * ratio;
        double value = 0.0;
        // A range slightly wider than needed; the overlap test discards harmonics that do not
        // touch the band. Harmonics beyond count add nothing, so a band reaching past the top of
        // the spectrum fades out.
        const auto first = std::max<int32_t>(static_cast<int32_t>(std::floor(low - 0.5)), 0);
        const auto last = std::min<int32_t>(static_cast<int32_t>(std::ceil(high + 0.5)), count + 1);
        for (int32_t j = std::max(first, 1); j <= last && j <= count; ++j) {
            const double overlap = std::min(high, j + 0.5) - std::max(low, j - 0.5);
            if (overlap > 0.0) {
                value += old[j - 1] * overlap;
            }
        }
        // Dividing by the band's width turns the sum into an average level. With ratio 2, harmonic
        // 1 looks at [1, 3] and gets (0.5 * old1 + old2 + 0.5 * old3) / 2.
        value /= ratio;
        // True when the band begins below 1/2, where the old spectrum has no data. Such a harmonic
        // would come out too weak and so keeps at least its old level. With ratio 0.5, harmonic 1
        // looks at [0.25, 0.75], would get half its level, and is put back to the full one.
        if (k < 0.5 / ratio + 0.5) {
            value = std::max(value, old[m]);
        }
        // The layers keep their shares of the harmonic; a silent harmonic
        // takes the new level in its first layer.
        for (int32_t j = from; j < to; ++j) {
            uint16_t& v = a->amplitudes[static_cast<int64_t>(j) * frames + frame];
            double next = 0.0;
            if (old[m] > 0.0) {
                next = v >= 4 ? v * value / old[m] : 0.0;
            } else if (j == from) {
                next = value;
            }
            const uint16_t stored = clampAmplitude(static_cast<float>(next));
            // Counted from the stored integers, so rounding and the cap at 32767 are part of the
            // returned change.
            changed += static_cast<double>(stored) - v;
            v = stored;
        }
    }
    return static_cast<float>(changed);
}

// Renders the frames in [firstFrame, endFrame); a negative endFrame means up to the end of the
// note. Before any frame is changed the own loudness, sums and pans are measured, since the main
// loop overwrites the amplitudes they come from. Missing input returns false, while an empty range
// returns true as there is nothing to do. The layer counts must already include the room planned
// by allocateSourceLayers.
bool renderInstrumentSounds(NoteBody* body, float noteStart, const SoundSource* sources,
                            int32_t count, const uint8_t* ownCounts, const float* formantBefore,
                            bool amplitudesOnly, NoteBody* linkedCopy, int32_t mode,
                            int32_t firstFrame, int32_t endFrame, int32_t step, int32_t track) {
    if (body == nullptr || sources == nullptr || count <= 0) {
        return false;
    }
    const int32_t frames = body->frameCount();
    const int32_t first = std::max(firstFrame, 0);
    const int32_t end = endFrame < 0 ? frames : std::min(endFrame, frames);
    if (first >= end) {
        return true;
    }
    // Only thins out the loudness measurement; the frame loop below visits every frame.
    step = std::max(step, 1);
    const bool instrument = (body->flagsNow() & kBodyFlagInstrument) != 0;
    const bool offsets = (body->flagsNow() & kBodyFlagExpanded) != 0;
    const bool singleValue = body->isSingleValue();
    const bool keepOwn = keepsOwnSound(sources, count, body);
    // Must be taken before the main loop scales or clears the own layers. An instrument follows
    // its level frame by frame instead and does not use this value.
    const float ownLoudness = instrument ? 0.0f : ownSoundLoudness(body, ownCounts, step);
    // Governs frequencies as well as phases. In the remaining modes only amplitudes and pannings
    // are written.
    const bool writePhases = !amplitudesOnly && (mode == kSoundModeOrdinary || mode == kSoundModeRender);

    // Own sums and pans per rendered frame.
    std::vector<float> ownSum(static_cast<size_t>(end - first), 0.0f);
    std::vector<int16_t> ownPan(static_cast<size_t>(end - first), 0);
    for (int32_t f = first; f < end; ++f) {
        float sum = 0.0f;
        double panSum = 0.0;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            const HarmonicArrays* a = body->harmonics[h];
            if (a == nullptr || a->amplitudes == nullptr) {
                continue;
            }
            for (int32_t j = 0; j < ownLayers(body, ownCounts, h); ++j) {
                const int64_t at = static_cast<int64_t>(j) * frames + f;
                sum += a->amplitudes[at];
                if (a->pannings != nullptr) {
                    panSum += static_cast<double>(a->pannings[at]) * a->amplitudes[at];
                }
            }
        }
        ownSum[f - first] = sum;
        if (!amplitudesOnly) {
            // Mean panning weighted by amplitude: layers of 300 at 1000 and 100 at -1000 give
            // 200000 / 400 = 500. The floor of 0.1 avoids a division by zero in silent frames,
            // which get panning 0.
            const double p = std::round(panSum / std::max<double>(sum, 0.1));
            ownPan[f - first] = static_cast<int16_t>(std::clamp(p, -32767.0, 32767.0));
        }
    }

    float t = 0.0f;
    // Brings the elapsed time up to the first rendered frame, so that a render starting inside the
    // note meets the 0.1 s and 0.3 s limits at the same places as a full one.
    for (int32_t f = 0; f < first; ++f) {
        t += body->frameDurations != nullptr ? body->frameDurations[f] : body->framePeriod;
    }

    // Phase drift carried per harmonic and layer position, 0.0001 rad units.
    std::vector<double> drift(static_cast<size_t>(kMaxHarmonics) * kMaxLayersPerHarmonic, 0.0);
    std::vector<float> weights(static_cast<size_t>(count), 0.0f);
    // When rendering starts inside the note, the first rendered frame also fills in frequencies
    // and phases from renderedUntilFrame onwards. Amplitudes of those earlier frames are not
    // touched. The clamp keeps the range within [0, first].
    const int32_t fillFrom = first > 0 ? std::clamp(body->renderedUntilFrame, 0, first) : first;

    for (int32_t f = first; f < end; ++f) {
        const float S = ownSum[f - first];
        // Next free layer of each harmonic in this frame. It starts behind the own layers when
        // they are kept, or at 0 so that samples take over their places, and it grows as sample
        // notes are stacked.
        int32_t D[kMaxHarmonics];
        for (int32_t h = 0; h < kMaxHarmonics; ++h) {
            D[h] = keepOwn && ownCounts != nullptr ? ownCounts[h] : 0;
        }
        float m = 0.0f;
        float nonZero = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const SoundSource& s = sources[i];
            const float time = noteStart + static_cast<float>(f) * s.framePeriod;
            float w = 0.0f;
            // A source with an end above 0 acts only in [start, end); an end of 0 or less sets no
            // time limit. Outside its range the weight stays 0.
            if (!(s.instance.end > 0.0f && (time < s.instance.start || time >= s.instance.end))) {
                // Each source is limited to the range 0 to 1 by itself, but the sum over several
                // sources can still exceed 1.
                w = std::clamp(amountAt(s.instance, time, track) / 100.0f, 0.0f, 1.0f);
            }
            weights[i] = w;
            m += w;
            nonZero += w;
        }
        // Share left for the own sound: two sources at 30 and 50 percent leave 0.2. Once the
        // sources add up to 1 or more nothing is left, and w / m divides the frame among them.
        const float h = std::clamp(1.0f - m, 0.0f, 1.0f);

        // For a single-value body only the own layers are scaled or cleared here; no sample layers
        // are placed. The time has to be advanced before the early continue.
        if (singleValue) {
            const float keepShare = std::max(1.0f - nonZero, 0.0f);
            for (int32_t k = 0; k < body->harmonicCount; ++k) {
                HarmonicArrays* a = body->harmonics[k];
                if (a == nullptr || a->amplitudes == nullptr) {
                    continue;
                }
                for (int32_t j = 0; j < ownLayers(body, ownCounts, k); ++j) {
                    uint16_t& amp = a->amplitudes[static_cast<int64_t>(j) * frames + f];
                    if (!keepOwn) {
                        amp = 0;
                    } else if (keepShare < 1.0f) {
                        amp = clampAmplitude(amp * keepShare);
                    }
                }
            }
            t += body->frameDurations != nullptr ? body->frameDurations[f] : body->framePeriod;
            continue;
        }

        // Running total of the amplitudes this frame ends up with. The level contour at the end
        // divides by it, so every later change of the layers must be added here too.
        float o = 0.0f;
        for (int32_t k = 0; k < body->harmonicCount; ++k) {
            HarmonicArrays* a = body->harmonics[k];
            if (a == nullptr || a->amplitudes == nullptr) {
                continue;
            }
            for (int32_t j = 0; j < ownLayers(body, ownCounts, k); ++j) {
                uint16_t& amp = a->amplitudes[static_cast<int64_t>(j) * frames + f];
                if (keepOwn) {
                    amp = clampAmplitude(amp * h);
                    o += amp;
                } else {
                    // Cleared rather than skipped, because the samples may fill fewer layers than
                    // the own sound had and the rest would otherwise still be heard.
                    amp = 0;
                }
            }
        }

        if (h < 1.0f && m > 0.0f) {
            const float fundamental = bodyFundamental(body, f);
            for (int32_t i = 0; i < count; ++i) {
                const SoundSource& s = sources[i];
                const float w = weights[i];
                // A source of loudness 0 has to be passed over because the gain below divides by
                // it.
                if (w <= 0.0f || s.sampleNoteCount == 0 || s.loudness == 0.0f ||
                    s.track < 0 || s.track >= gTrackCount) {
                    continue;
                }
                const NoteList& list = gTracks[s.track].noteLists[0];
                // The first sample note decides for the whole source whether it is unpitched, so
                // its index must be valid before the list is read.
                if (s.sampleNotes[0] >= list.count) {
                    continue;
                }
                const bool unpitchedSample = isUnpitchedBody(list.notes[s.sampleNotes[0]].body);
                // An unpitched sample whose track holds at least two audio groups. For instruments
                // this switches off the full pitch shift further down.
                const bool drumKit = unpitchedSample && gTracks[s.track].audioGroups != nullptr &&
                                     gTracks[s.track].audioGroups->next != nullptr;
                // Counts the layers placed per harmonic by this source across all of its sample
                // notes, so the allowance holds for the source as a whole and not for each note.
                uint8_t counter[kMaxHarmonics] = {};
                for (int32_t n = 0; n < s.sampleNoteCount; ++n) {
                    if (s.sampleNotes[n] >= list.count) {
                        continue;
                    }
                    const NoteRecord& N = list.notes[s.sampleNotes[n]];
                    const NoteBody* B = N.body;
                    if (B == nullptr) {
                        continue;
                    }
                    const int32_t bFrames = B->frameCount();
                    // Frame inside the sample note that sounds at frame f. With firstFrame 200, f
                    // 5 and a note starting at frame 203 this is 2; for f below 3 it is negative,
                    // meaning this sample note has not begun yet.
                    const int32_t i0 = s.firstFrame + f -
                                       static_cast<int32_t>(N.start / s.framePeriod + 0.5f);
                    if (i0 < 0 || i0 >= bFrames) {
                        continue;
                    }
                    // An instrument's sample follows the own level of each frame relative to
                    // kInstrumentLevel. Otherwise the sample is brought to the note's loudness:
                    // with h 0.2, a single source, own loudness 1000 and sample loudness 4000 the
                    // gain is 0.8 * 1000 / 4000 = 0.2. The factor w / m is this source's part
                    // among all sources.
                    const float g = instrument ? (S / static_cast<float>(kInstrumentLevel)) * w / m
                                               : (1.0f - h) * ownLoudness / s.loudness * w / m;
                    // Tolerance of about a hundredth of a semitone, some 0.25 Hz at 440 Hz. Within
                    // it the sample's frequencies are taken over without scaling.
                    const bool samePitch =
                        std::fabs(fundamental - N.frequency) < N.frequency / 17.317154f / 100.0f;
                    const bool pitchedSample = !isUnpitchedBody(B);
                    // Remembers where this sample note's layers begin, so the formant resampling
                    // below touches only them and not the own layers or those of earlier samples.
                    int32_t before[kMaxHarmonics];
                    std::copy(D, D + kMaxHarmonics, before);
                    const int32_t harmonics = std::min(B->harmonicCount, body->harmonicCount);
                    for (int32_t k = 0; k < harmonics; ++k) {
                        const HarmonicArrays* src = B->harmonics[k];
                        HarmonicArrays* dst = body->harmonics[k];
                        if (src == nullptr || dst == nullptr || src->amplitudes == nullptr ||
                            dst->amplitudes == nullptr) {
                            continue;
                        }
                        int32_t placed = 0;
                        for (int32_t sl = 0; sl < B->layerCounts[k]; ++sl) {
                            // Layers of the sample beyond the source's allowance or the body's
                            // room are dropped, later layers first to go. Rendering never enlarges
                            // the body.
                            if (counter[k] >= s.allowance || D[k] + sl >= body->layerCounts[k]) {
                                break;
                            }
                            const int32_t pos = D[k] + sl;
                            const int64_t at = static_cast<int64_t>(pos) * frames + f;
                            const float value =
                                src->amplitudes[static_cast<int64_t>(sl) * bFrames + i0] * g;
                            dst->amplitudes[at] = clampAmplitude(value);
                            o += value;
                            ++counter[k];
                            ++placed;
                            if (amplitudesOnly) {
                                continue;
                            }
                            if (dst->pannings != nullptr) {
                                dst->pannings[at] = ownPan[f - first];
                            }
                            if (!writePhases) {
                                continue;
                            }
                            // Usually just the current frame; only the first rendered frame
                            // reaches back to fillFrom.
                            const int32_t from = f == first ? fillFrom : f;
                            for (int32_t l = from; l <= f; ++l) {
                                // Steps through the sample in parallel with the note; for l equal
                                // to f this is i0. Earlier frames that lie before the sample's
                                // beginning are skipped.
                                const int32_t ip = i0 + l - f;
                                if (ip < 0 || ip >= bFrames) {
                                    continue;
                                }
                                const int64_t bAt = static_cast<int64_t>(sl) * bFrames + ip;
                                const int64_t lAt = static_cast<int64_t>(pos) * frames + l;
                                // A single-value body stores one frequency per layer, others one
                                // per layer and frame.
                                const float raw = src->frequencies != nullptr
                                                      ? src->frequencies[B->isSingleValue() ? sl : bAt]
                                                      : 0.0f;
                                float J = raw;
                                const float fundamentalL = bodyFundamental(body, l);
                                // An unpitched sample is shifted by a fixed distance in Hz, which
                                // keeps the spacing of its components: reference 200, fundamental
                                // 250 and q 0.5 move 1000 Hz to 1025 Hz. A pitched sample is
                                // scaled instead, which keeps its harmonics in proportion: from
                                // 220 to 330 Hz, 660 becomes 990.
                                if (!pitchedSample) {
                                    const float q = instrument && !drumKit ? 1.0f : h;
                                    if (q > 0.0f) {
                                        J = std::clamp(J + (fundamentalL - s.referenceFrequency) * q,
                                                       5.0f, 24000.0f);
                                    }
                                } else if (!samePitch && N.frequency > 0.0f) {
                                    J = J * fundamentalL / N.frequency;
                                }
                                if (dst->frequencies != nullptr) {
                                    dst->frequencies[lAt] = J;
                                }
                                uint32_t L = src->phasePairs != nullptr ? src->phasePairs[bAt] : 0;
                                // The copy is used only where it has the same harmonic and layer
                                // and an equal frame count, because lAt is computed from this
                                // body's frame count.
                                HarmonicArrays* copyArrays =
                                    linkedCopy != nullptr && k < linkedCopy->harmonicCount &&
                                            pos < linkedCopy->layerCounts[k] &&
                                            linkedCopy->frameCount() == frames
                                        ? linkedCopy->harmonics[k]
                                        : nullptr;
                                if (copyArrays != nullptr && copyArrays->phasePairs != nullptr &&
                                    dst->phasePairs != nullptr) {
                                    const uint32_t M = copyArrays->phasePairs[lAt];
                                    const uint32_t Nb = dst->phasePairs[lAt];
                                    // Where the note's phase differs from its copy's, that
                                    // difference is added to the sample's phase, separately for
                                    // each side, so the offset survives the replacement.
                                    if (M != Nb) {
                                        const uint16_t left = phaseHalf(halfRadians(Nb, 0) +
                                                                        halfRadians(L, 0) -
                                                                        halfRadians(M, 0));
                                        const uint16_t right = phaseHalf(halfRadians(Nb, 1) +
                                                                         halfRadians(L, 1) -
                                                                         halfRadians(M, 1));
                                        L = left | (static_cast<uint32_t>(right) << 16);
                                    }
                                }
                                if (pitchedSample) {
                                    // Phase error that builds up because the sample's frames are
                                    // played at another period than they were made for. It belongs
                                    // to one layer position and is cleared at the first frame of
                                    // the sample or of the note.
                                    double& q = drift[static_cast<size_t>(k) * kMaxLayersPerHarmonic +
                                                      static_cast<size_t>(pos)];
                                    if (ip == 0 || l == 0) {
                                        q = 0.0;
                                    }
                                    const float copyPeriod =
                                        linkedCopy != nullptr
                                            ? (linkedCopy->frameDurations != nullptr &&
                                                       l < linkedCopy->frameCount()
                                                   ? linkedCopy->frameDurations[l]
                                                   : linkedCopy->framePeriod)
                                            : body->framePeriod;
                                    const double d = static_cast<double>(copyPeriod) - B->framePeriod;
                                    // The drift so far is applied before it is increased below, so
                                    // the increase takes effect from the next frame on.
                                    if (q != 0.0) {
                                        const uint16_t left = phaseHalf(halfRadians(L, 0) + q / 10000.0);
                                        const uint16_t right = phaseHalf(halfRadians(L, 1) + q / 10000.0);
                                        L = left | (static_cast<uint32_t>(right) << 16);
                                    }
                                    // Small differences leave the drift as it is, so
                                    // the placed phases stay continuous.
                                    if (std::fabs(d) > 0.0001 && l + 1 < frames) {
                                        // Each frame adds frequency * 2 pi * difference in period.
                                        // At 440 Hz, with periods of 0.011 and 0.010 s, that is
                                        // about 2.76 rad. Wrapping keeps the stored value within
                                        // one turn.
                                        q = std::round(wrapPhase(raw * kTwoPi * d + q / 10000.0) *
                                                           10000.0 +
                                                       0.5001);
                                    }
                                }
                                // The copy receives the sample's unshifted frequency, while the
                                // body received the shifted J above. It gets the same phase L that
                                // an expanded body stores.
                                if (copyArrays != nullptr) {
                                    if (copyArrays->phasePairs != nullptr) {
                                        copyArrays->phasePairs[lAt] = L;
                                    }
                                    if (copyArrays->frequencies != nullptr &&
                                        !linkedCopy->isSingleValue()) {
                                        copyArrays->frequencies[lAt] = raw;
                                    }
                                }
                                if (offsets && dst->phasePairs != nullptr) {
                                    dst->phasePairs[lAt] = L;
                                }
                            }
                        }
                        // Moved on only after the layer loop, since pos is computed from the old
                        // value for each layer. The next sample note or source then stacks behind
                        // these layers.
                        D[k] += placed;
                    }
                    // The sample's spectral envelope stays where it was when
                    // the note's pitch or formant moved away from it.
                    if (formantBefore != nullptr && pitchedSample && body->formantTrack != nullptr &&
                        formantBefore[f] > 0.0f && N.frequency > 0.0f) {
                        // The returned change keeps o equal to what the frame now holds; without
                        // it the contour below would be computed from a wrong total.
                        o += resampleLayersAcrossHarmonics(
                            body, f, fundamental, body->formantTrack[f] * N.frequency / formantBefore[f], before, D);
                    }
                }
            }
        }

        // Brings the frame's total back to the note's own level. Instruments already follow it
        // through their gain, expanded bodies are left out, and a silent frame is skipped because
        // W divides by o.
        if (!instrument && !offsets && o != 0.0f) {
            float v = 0.0f;
            // v is the part of the samples' own level that is kept: full at the start, falling
            // linearly from 0.1 s, and 0 from 0.3 s on. With h 0.5 and t 0.2 it is 0.5 * 0.1 / 0.2
            // = 0.25.
            if (t < 0.1f) {
                v = 1.0f - h;
            } else if (t < 0.3f) {
                v = (1.0f - h) * (0.3f - t) / 0.2f;
            }
            // Factor that turns the total o into a blend of S and o. With v 0.25, S 1000 and o
            // 2000 it is (750 + 500) / 2000 = 0.625; with v 0 the total becomes S.
            const float W = ((1.0f - v) * S + v * o) / o;
            if (W != 1.0f) {
                for (int32_t k = 0; k < body->harmonicCount; ++k) {
                    HarmonicArrays* a = body->harmonics[k];
                    if (a == nullptr || a->amplitudes == nullptr) {
                        continue;
                    }
                    // When the frame has to be raised, kept own layers stay as they are and only
                    // the sample layers grow; when it has to be lowered, all layers shrink
                    // together.
                    const int32_t from = W >= 1.0f && keepOwn ? ownLayers(body, ownCounts, k) : 0;
                    for (int32_t j = from; j < body->layerCounts[k]; ++j) {
                        uint16_t& amp = a->amplitudes[static_cast<int64_t>(j) * frames + f];
                        amp = clampAmplitude(amp * W);
                    }
                }
            }
        }
        t += body->frameDurations != nullptr ? body->frameDurations[f] : body->framePeriod;
    }
    return true;
}
