// Harmonic lines of a block: the frame groups of each frame are continued
// into the lines of a group that is already sounding, or start a new group
// of one line per harmonic; short and quiet groups are pruned as the walk
// goes on, and the block ends with every group's lines of equal length.
// Also rebuilds spectral peaks from the lines. Owns no globals; works on the
// context of the calling worker (group ids come from takeGroupId).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Cost of a frame made without a measurement, and of the first frame of a group.
constexpr float kFilledFrameCost = 100000000.0f;
constexpr float kNewGroupCost = -1.0f;
// Pan distance two frames of one line may have (0x7000), and the span the
// excess is divided by in the match cost.
constexpr int32_t kPanReach = 28672;
constexpr float kPanCostSpan = 36862.0f;
// No line is made for a harmonic above this frequency.
constexpr float kHarmonicCeilingHz = 16000.0f;
// A frame's group counts as sounding from this summed level on.
constexpr float kSoundingGroupLevel = 62.0f;
// Levels a gap allowance looks at: the recent level against the candidate's
// leading level (-3 dB), and the levels that make one more frame each.
constexpr float kRecentLevelRatio = 1.414214f;
constexpr float kRecentLevelOneMore = 128.0f;
constexpr float kRecentLevelTwoMore = 192.0f;
constexpr float kLoudCandidateLevel = 768.0f;
constexpr float kBandLevelInGap = 250.0f;
// Fundamentals that change the frequency window (Hz).
constexpr float kLowFundamentalHz = 85.0f;
constexpr float kWideWindowHz = 500.0f;
constexpr float kVeryLowFundamentalHz = 60.0f;
constexpr float kTrendFundamentalHz = 150.0f;
// Gap frames below this frequency may be masked by band energy (Hz).
constexpr float kMaskedGapHz = 250.0f;
// Loudness a short group needs at its start, or overall, to survive.
constexpr float kLoudStartLevel = 320.0f;
constexpr float kLoudPeakLevel = 384.0f;
constexpr float kLoudSumLevel = 4096.0f;
// One voice: how far back a legato onset may be dated (s), and how near its
// pitch the runner-up of those frames must lie (semitones).
constexpr double kLegatoAttackSeconds = 0.1;
constexpr float kRunnerUpReach = 0.75f;
// A group counts as lower than a line when the line's fundamental is at
// least this multiple of its own (as for the coinciding harmonics the
// excess energy moves to), and its harmonic covers the line's partial
// within a semitone and within a quarter of its harmonic spacing.
constexpr float kLowerGroupRatio = 1.4f;
constexpr float kSemitoneReachDivisor = 16.817154f;
constexpr float kHarmonicSpacingShare = 0.25f;
// Piano: a note held on under a lower one lies at least this multiple of
// its fundamental above it (from the sixth harmonic: a melody over a bass,
// not a chord's octave, twelfth or third); it was found for at least this
// long (s); a note begun above it ends it when it reaches this share of
// its level (a held note's quiet partial found as a note does not).
constexpr float kHeldOverRatio = 5.5f;
constexpr double kLeastHeldSeconds = 0.15;
constexpr float kNextNoteShare = 0.5f;
// A group begun an octave above a young group takes that group's frames
// when it began at most this long after it (s) and the young group's
// fundamental carried less than this share of its second harmonic's level
// (-20 dB as amplitude: a fundamental 30 dB down, absent to the ear, still
// reads as a fifth of its second harmonic over the lines' frames; a low
// string's weak fundamental carries more).
constexpr double kSubOctaveReachSeconds = 0.3;
constexpr float kSubOctaveFundamentalShare = 0.25f;
constexpr float kSubOctavePitchReach = 0.5f;
// The young group's level rose for at least this long (s): a swell.
constexpr double kLeastSwellSeconds = 0.04;
// A group that sounded before took an octave's attack when its second
// harmonic rose to this multiple of its level before (+10 dB as amplitude,
// twice as loud to the ear); a held note's vibrato or its strings' beating
// move a partial less.
constexpr float kOctaveAttackRise = 2.0f;
// Recent frames whose level is compared with a candidate's.
constexpr int32_t kRecentFrames = 4;
// A group that swells in was heard before it was found: its level, looked
// at over this long from its start (s), peaks at least two analysis windows
// (and 40 ms) later, at least this share above its first level. The peaks
// at its harmonics in the frames before, falling back in time, belong to it,
// down to this share of their level at its start (-20 dB as amplitude) and
// at most this far back (s). A partial's peak lies within this share of its
// frequency (a quarter of a semitone).
constexpr double kSwellLookSeconds = 0.3;
constexpr int32_t kSwellWindows = 2;
constexpr float kSwellRise = 1.25f;
constexpr float kSwellFloor = 0.25f;
constexpr double kSwellReachSeconds = 0.15;
constexpr float kSwellPeakReach = 0.015f;
// A legato step is dated from the new pitch's partials up to this one.
constexpr int32_t kOwnPartials = 8;
// The polyphonic kinds: a group begun while another sounds more than
// kRunnerUpReach and at most this many semitones from it is that voice's
// next note (a step of a bowed or sung line), dated from frames at most
// kStepSeconds before the other group's start.
constexpr float kStepReach = 2.5f;
constexpr double kStepSeconds = 0.1;
// A note struck an octave above one that stops (within a quarter tone of
// the octave) is found up to a quarter second late; from its attack on, its
// fundamental holds within 6 dB of its level at the group's start, and it
// rose there 6 dB over its level in the lower note's last frame.
constexpr double kOctaveHeirReachSeconds = 0.25;
constexpr float kOctaveHeirPitchReach = 0.5f;
constexpr float kOctaveHeirHoldShare = 0.5f;
constexpr float kOctaveHeirRise = 2.0f;
// A step within one group: the new pitch holds for this long (s), at more
// than kGlideShare of kRunnerUpReach from the old one; its glide begins
// where the pitch is more than kGlideStartShare of it away.
constexpr double kStepHoldSeconds = 0.05;
constexpr float kGlideShare = 0.66f;
constexpr float kGlideStartShare = 0.33f;

float pitchOf(float hz) { return static_cast<float>(69.0 + 12.0 * std::log2(static_cast<double>(hz) / 440.0)); }

bool hasFrameAt(const HarmonicLine& line, int32_t frame) {
    return frame >= line.startFrame && frame < line.startFrame + line.frameCount;
}

// Harmonic slots of a candidate: 48, or the bins of its band.
int32_t candidateHarmonicCount(uint8_t kind) {
    if (!isBandKind(kind)) {
        return kMaxHarmonicsPerGroup;
    }
    for (int32_t j = 0; j < gBandTableCount; ++j) {
        if (static_cast<uint8_t>(gBandTable[j].code) == kind) {
            return std::min(static_cast<int32_t>(gBandTable[j].binCount), kMaxHarmonicsPerGroup);
        }
    }
    return 0;
}

float candidateFrequency(const FrameGroup& candidate, int32_t k) {
    if (candidate.kind == kLineKindPitched) {
        return static_cast<float>(k) * candidate.fundamental;
    }
    return isBandKind(candidate.kind) ? candidate.fundamental : 0.0f;
}

bool candidateHas(const FrameGroup& candidate, int32_t n, int32_t k) {
    return k >= 1 && k <= n && candidate.harmonics[k - 1].peak.frequency != 0.0f;
}

struct Tracker {
    AnalysisContext* c;
    const AnalysisModeSettings& mode;
    uint32_t passes;
    int32_t firstFrame;
    int32_t endFrame;
    int32_t lookahead;
    int32_t largeCapacity;
    std::vector<float> scratch;   // per-frame sums of the pruning pass
    int32_t startedGroup = 0;     // id of the group startGroup made last
    // Groups that took the frames of their sub-octave, with its fundamental (Hz).
    std::vector<std::pair<int32_t, float>> absorbed;

    Tracker(AnalysisContext* context)
        : c(context), mode(context->mode), passes(context->passCount), firstFrame(context->firstFrame),
          endFrame(context->endFrame), lookahead(gLookaheadFrames), largeCapacity(context->largePool.blockFrames) {}

    HarmonicLine& line(int32_t index) { return c->lines[index]; }
    bool live(int32_t index) const { return lineLive(c->lines[index]); }

    // Unended lines of a group by harmonic number (index 0 unused).
    void groupLines(int32_t groupId, HarmonicLine** out) {
        std::fill(out, out + kMaxHarmonicsPerGroup + 1, nullptr);
        for (int32_t i = 0; i < c->lineCount; ++i) {
            HarmonicLine& l = c->lines[i];
            if (live(i) && l.groupId == groupId && l.harmonicNumber >= 1 && l.harmonicNumber <= kMaxHarmonicsPerGroup &&
                out[l.harmonicNumber] == nullptr) {
                out[l.harmonicNumber] = &l;
            }
        }
    }

    // Summed level of a group's unended lines at a frame, gap frames left out.
    float soundingLevel(int32_t groupId, int32_t frame) {
        float sum = 0.0f;
        for (int32_t i = 0; i < c->lineCount; ++i) {
            const HarmonicLine& l = c->lines[i];
            if (live(i) && l.groupId == groupId && hasFrameAt(l, frame)) {
                const LineFrame& f = l.frames[frame - l.startFrame];
                if ((f.flags & kLineFrameFilled) == 0) {
                    sum += lineFrameLevel(f, passes);
                }
            }
        }
        return sum;
    }

    int32_t panSideOf(int16_t pan) const {
        if (passes < 3) {
            return 0;
        }
        return pan < -kPanSideLimit ? 1 : pan > kPanSideLimit ? 2 : 0;
    }

    // The smaller of two minima of the band cells around a frequency (the
    // test that marks an interpolated low gap frame as masked).
    bool maskedByBands(int32_t frame, float frequency) {
        const int32_t row = frame - (firstFrame - gBandHistoryFrames);
        if (frame < firstFrame || row < 0 || row >= c->bandGridFrames) {
            return false;
        }
        const float width = gFrameBinWidth;
        const BandCell* cells = c->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
        const int32_t count = c->bandCellCounts[row];
        float below = -1.0f;
        float above = -1.0f;
        bool anyBelow = false;
        bool anyAbove = false;
        for (int32_t k = 0; k < count; ++k) {
            const float centre = cells[k].frequency;
            if (std::fabs(centre - frequency) > 1.5f * width) {
                continue;
            }
            const float level = cells[k].total;
            if (centre < frequency + 0.75f * width) {
                below = anyBelow ? std::min(below, level) : level;
                anyBelow = true;
            }
            if (centre > frequency - 0.75f * width) {
                above = anyAbove ? std::min(above, level) : level;
                anyAbove = true;
            }
        }
        return std::max(below, above) > 0.0f;
    }

    // True when through every frame of the gap the line's partial lies on a
    // harmonic of a lower group of that frame: a note an octave or twelfth
    // above another shares all its partials with it, and while it decays
    // the lower note takes their peaks, so the frames where the upper
    // note is not found say nothing of its end. The bridge is never longer
    // than the line has lasted, and never reaches an attack the instrument
    // presets take for an onset.
    bool heldUnderLowerGroups(const HarmonicLine& l, int32_t gap) {
        const LineFrame& end = l.frames[l.frameCount - 1];
        const float frequency = end.components[0].frequencyLeft;
        if (!(frequency > 0.0f) || !(end.f0 > 0.0f)) {
            return false;
        }
        for (int32_t j = l.startFrame + l.frameCount; j < l.startFrame + l.frameCount + gap; ++j) {
            if (!coveredByLowerGroup(frequency, end.f0, j)) {
                return false;
            }
        }
        return true;
    }

    // Whether at frame j a harmonic of a group lower than f0 covers the
    // partial at frequency; with alone, also that no group of that frame
    // lies within a semitone of f0 (the note itself found again).
    bool coveredByLowerGroup(float frequency, float f0, int32_t j, bool alone = false) {
        const int32_t row = j - firstFrame;
        if (row < 0 || row >= c->candidateFrames) {
            return false;
        }
        const float near = std::max(frequency / kSemitoneReachDivisor, harmonicTolerance(mode));
        const FrameGroup* groups = c->frameGroups + static_cast<ptrdiff_t>(row) * kMaxFrameGroupsPerFrame;
        bool covered = false;
        for (int32_t g = 0; g < c->frameGroupCounts[row]; ++g) {
            const FrameGroup& group = groups[g];
            if (alone && group.kind == kLineKindPitched && std::fabs(pitchOf(group.fundamental) - pitchOf(f0)) < 1.0f) {
                return false;
            }
            const float ratio = alone ? kHeldOverRatio : kLowerGroupRatio;
            if (covered || group.kind != kLineKindPitched || !(group.fundamental * ratio <= f0)) {
                continue;
            }
            // Within a quarter of the spacing the partial lies on one
            // harmonic, not between two of a low note's dense ones.
            const float reach = std::min(near, group.fundamental * kHarmonicSpacingShare);
            for (int32_t k = 0; k < kMaxHarmonicsPerGroup && !covered; ++k) {
                const SpectralPeak& peak = group.harmonics[k].peak;
                covered = peak.frequency != 0.0f && std::fabs(peak.frequency - frequency) <= reach;
            }
            if (covered && !alone) {
                return true;
            }
        }
        return covered;
    }

    // Gap frames a line may bridge to the candidate; -1 when the line is out.
    int32_t allowedGap(const HarmonicLine& l, int32_t gap, float leading, bool* onset) {
        const int32_t last = l.frameCount - 1;
        int32_t sounding = 0;
        const int32_t needed = framesFor(0.025);
        for (int32_t j = l.startFrame + last; j >= l.startFrame && sounding < needed; --j) {
            if (soundingLevel(l.groupId, j) >= kSoundingGroupLevel) {
                ++sounding;
            }
        }
        if (sounding < needed) {
            return -1;
        }
        // Gap frames that carry a line on at its end (a note held under a
        // lower one) hold no level: the recent level is the line's before them.
        int32_t measured = last;
        while (measured > 0 && (l.frames[measured].flags & kLineFrameFilled) != 0) {
            --measured;
        }
        float recent = 0.0f;
        for (int32_t j = std::max(0, measured - kRecentFrames + 1); j <= measured; ++j) {
            recent = std::max(recent, l.frames[j].components[0].levelLeft);
        }
        *onset = mode.presetActive && leading > 2.0f * recent;
        int32_t allowed = framesFor(0.05);
        if (mode.lowRange && !(!*onset && l.frames[last].f0 > kLowFundamentalHz)) {
            allowed = framesFor(0.025);
        }
        if (recent > leading / kRecentLevelRatio) {
            allowed += recent > kRecentLevelOneMore ? 1 : 0;
            allowed += recent > kRecentLevelTwoMore ? 1 : 0;
        }
        if (l.frameCount >= framesFor(0.05) && leading > kLoudCandidateLevel) {
            allowed = std::max(allowed, 2);
        }
        if (!*onset && heldUnderLowerGroups(l, gap)) {
            allowed = std::max(allowed, gap);
        }
        allowed = std::min<int32_t>(allowed, l.frameCount);
        if (mode.lowRange) {
            const LineFrame& end = l.frames[last];
            for (int32_t j = l.startFrame + l.frameCount; j < l.startFrame + l.frameCount + gap && allowed > 0; ++j) {
                if (bandLevelAt(c, j, end.components[0].frequencyLeft, panSideOf(end.pan), 255, 64) > kBandLevelInGap) {
                    --allowed;
                }
            }
        }
        if (*onset) {
            allowed = std::min(allowed, 2);
        }
        return gap > allowed ? -1 : allowed;
    }

    // Level of harmonic k of a group at a frame: its unended lines summed.
    void groupProfile(int32_t groupId, int32_t frame, float* levels) {
        std::fill(levels, levels + kMaxHarmonicsPerGroup, 0.0f);
        for (int32_t i = 0; i < c->lineCount; ++i) {
            const HarmonicLine& l = c->lines[i];
            if (live(i) && l.groupId == groupId && l.harmonicNumber >= 1 && l.harmonicNumber <= kMaxHarmonicsPerGroup &&
                hasFrameAt(l, frame)) {
                levels[l.harmonicNumber - 1] += lineFrameLevel(l.frames[frame - l.startFrame], passes);
            }
        }
    }

    // Whether f lies in the window of the frames before the attachment
    // frame. The instrument presets follow strings, reeds and voices that
    // hold their pitch, but in the frames of another note's attack the
    // group's fundamental is pulled a few tenths of a semitone either way;
    // measured against that one frame alone, the next frame's return to the
    // held pitch would fall outside and end the line there. The plain modes
    // assume no instrument and keep the attachment frame's window.
    bool withinRecentWindow(const HarmonicLine& l, int32_t offset, float f, float width, float minimum) const {
        for (int32_t j = offset - 1; j >= 0 && j > offset - kRecentFrames; --j) {
            const LineFrame& frame = l.frames[j];
            if ((frame.flags & kLineFrameFilled) != 0 || !(frame.f0 > 0.0f)) {
                continue;
            }
            float lo = 0.0f;
            float hi = 0.0f;
            semitoneTolerance(frame.f0, &lo, &hi, width, minimum);
            if (f >= frame.f0 - lo && f <= frame.f0 + hi) {
                return true;
            }
        }
        return false;
    }

    // The match of a candidate with one line; false when the line is out.
    bool matchCost(const HarmonicLine& l, const FrameGroup& cand, int32_t n, float leading, int32_t i, float* cost) {
        const int32_t offset = std::min<int32_t>(l.frameCount, i - l.startFrame) - 1;
        if (offset < 0) {
            return false;
        }
        const int32_t gap = std::max(0, i - (l.startFrame + l.frameCount));
        bool onset = false;
        int32_t allowed = 0;
        if (gap >= 1) {
            allowed = allowedGap(l, gap, leading, &onset);
            if (allowed < 0) {
                return false;
            }
        }
        const LineFrame& attach = l.frames[offset];
        const int32_t panDistance = std::abs(static_cast<int32_t>(attach.pan) - cand.pan);
        if ((attach.flags & kLineFrameFinal) == 0 && panDistance > kPanReach) {
            return false;
        }
        const float f0 = attach.f0;
        const float baseWidth = f0 > kWideWindowHz ? 0.75f : 0.6666667f;
        float width = baseWidth;
        if (gap <= 2 && !onset && f0 > kLowFundamentalHz) {
            if (mode.lowRange || mode.mode250) {
                width = 3.0f;
            } else if (mode.mode254) {
                width = 1.5f;
            } else if (mode.reducedPolyphony) {
                width = 3.0f;
            }
        }
        float minimum = 1.0f;
        if (f0 > kWideWindowHz) {
            minimum = 0.0f;
        } else if (f0 > kVeryLowFundamentalHz) {
            minimum = bandLevelAt(c, i, f0, panSideOf(cand.pan), 255, 0) != 0.0f ? 1.0f : 4.0f;
        }
        float lo = 0.0f;
        float hi = 0.0f;
        semitoneTolerance(f0, &lo, &hi, width, minimum);
        float lower = f0 - lo;
        float upper = f0 + hi;
        if (offset > 0 && f0 >= kTrendFundamentalHz && gap <= 1) {
            const float p = l.frames[offset - 1].f0;
            const float stretch = (f0 - p) * 5.0f * (gap == 1 ? 2.0f : 1.0f);
            if (f0 < p) {
                lower = std::max(lower + stretch, f0 - 2.5f * lo);
            } else {
                upper = std::min(upper + stretch, f0 + 2.5f * hi);
            }
        }
        if (!(cand.fundamental >= lower && cand.fundamental <= upper) &&
            !(mode.presetActive && withinRecentWindow(l, offset, cand.fundamental, width, minimum))) {
            return false;
        }
        const bool wideModes = mode.lowRange || mode.mode250;
        float total = static_cast<float>(std::max(panDistance - kPanReach, 0)) / kPanCostSpan;
        total += std::fabs(pitchOf(f0) - cand.harmonics[0].peak.pitch) / baseWidth * (wideModes ? 0.5f : 1.5f);
        total += static_cast<float>(i - (l.startFrame + offset) - 1) / static_cast<float>(std::max(allowed, 1)) *
                 (wideModes ? 1.0f : 1.5f);
        float group[kMaxHarmonicsPerGroup];
        groupProfile(l.groupId, l.startFrame + l.frameCount - 1, group);
        float groupTotal = 0.0f;
        float candTotal = 0.0f;
        float difference = 0.0f;
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            const float candLevel = candidateHas(cand, n, k) ? cand.harmonics[k - 1].peak.level : 0.0f;
            groupTotal += group[k - 1];
            candTotal += candLevel;
            difference += std::fabs(group[k - 1] - candLevel);
        }
        const float larger = std::max(groupTotal, candTotal);
        const float smaller = std::min(groupTotal, candTotal);
        if (larger > 0.0f) {
            total += 1.5f * difference / larger;
        }
        // A group or candidate without level would divide by zero: the ratio
        // is taken against a level of 1 instead.
        total += 1.5f * (larger / std::max(smaller, 1.0f));
        *cost = total;
        return true;
    }

    // Writes frame j of a line for harmonic k from the candidate.
    void writeFrame(HarmonicLine& l, int32_t j, int32_t k, const FrameGroup& cand, int32_t n, int32_t i, float cost,
                    int32_t oldEnd, const LineFrame* before) {
        const int32_t offset = j - l.startFrame;
        if (offset < 0 || offset >= frameBlockCapacity(c, l.frames)) {
            return;
        }
        LineFrame& f = l.frames[offset];
        std::memset(&f, 0, sizeof f);
        const LineFrame* atI = (j != i && hasFrameAt(l, i)) ? &l.frames[i - l.startFrame] : nullptr;
        const bool canInterpolate = j != i && before != nullptr && atI != nullptr &&
                                    before->components[0].frequencyLeft != 0.0f &&
                                    atI->components[0].frequencyLeft != 0.0f;
        const bool has = candidateHas(cand, n, k);
        const float frequency = candidateFrequency(cand, k);
        if (has && (j == i || !canInterpolate)) {
            const float level = cand.harmonics[k - 1].peak.level;
            f.components[0].levelLeft = f.components[0].levelRight = level;
            f.components[0].frequencyLeft = f.components[0].frequencyRight = frequency;
            f.f0 = cand.fundamental;
            f.flags = cand.origin < 2 ? kLineFrameWeak : 0;
            f.pan = cand.pan;
            f.cost = cost;
        } else {
            f.cost = kFilledFrameCost;
            f.flags = kLineFrameFilled;
            if (canInterpolate) {
                const float x = static_cast<float>(j - oldEnd + 1) / static_cast<float>(i - oldEnd + 1);
                const float freq = before->components[0].frequencyLeft +
                                   (atI->components[0].frequencyLeft - before->components[0].frequencyLeft) * x;
                f.components[0].frequencyLeft = f.components[0].frequencyRight = freq;
                f.f0 = before->f0 + (atI->f0 - before->f0) * x;
                const float pan = static_cast<float>(before->pan) + static_cast<float>(atI->pan - before->pan) * x;
                f.pan = static_cast<int16_t>(std::clamp(pan, -32767.0f, 32767.0f));
                if (freq < kMaskedGapHz && maskedByBands(j, freq)) {
                    f.flags |= kLineFrameMaskedGap;
                }
            } else {
                f.components[0].frequencyLeft = f.components[0].frequencyRight = frequency;
                f.f0 = cand.fundamental;
                f.pan = cand.pan;
            }
        }
        if (l.startFrame >= firstFrame && j == i) {
            const float level = lineFrameLevel(f, passes);
            l.bSum += level * cand.inharmonicity;
            l.levelSum += level;
        }
        l.frameCount = static_cast<uint16_t>(std::max<int32_t>(l.frameCount, offset + 1));
    }

    // One voice: the frames a group bridges from `from` on belong to it
    // alone. Every other pitched group is cut back to end before them (a
    // group begun in the gap goes), so that no two notes of the voice overlap.
    void endOtherVoices(int32_t groupId, int32_t from) {
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != kLineKindPitched || l.groupId == groupId ||
                l.startFrame + l.frameCount <= from) {
                continue;
            }
            if (l.startFrame >= from) {
                releaseHarmonicLine(c, &l);
            } else {
                l.frameCount = static_cast<uint16_t>(from - l.startFrame);
            }
        }
    }

    // Continues the group of a chosen line with the candidate at frame i.
    void continueGroup(const HarmonicLine& chosen, const FrameGroup& cand, int32_t n, int32_t i, float cost) {
        const int32_t attach = chosen.startFrame + std::min<int32_t>(chosen.frameCount, i - chosen.startFrame) - 1;
        if (mode.polyphony == 1) {
            endOtherVoices(chosen.groupId, attach + 1);
        }
        HarmonicLine* group[kMaxHarmonicsPerGroup + 1];
        groupLines(chosen.groupId, group);
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            HarmonicLine* l = group[k];
            if (l == nullptr) {
                continue;
            }
            l->frameCount = static_cast<uint16_t>(std::clamp<int32_t>(attach - l->startFrame + 1, 0, l->frameCount));
            const int32_t oldEnd = l->startFrame + l->frameCount;
            const LineFrame* before = l->frameCount > 0 ? &l->frames[l->frameCount - 1] : nullptr;
            writeFrame(*l, i, k, cand, n, i, cost, oldEnd, before);
            for (int32_t j = i - 1; j >= oldEnd; --j) {
                writeFrame(*l, j, k, cand, n, i, cost, oldEnd, before);
            }
        }
    }

    // A new group from the candidate; false when the table or the pool is short.
    bool startGroup(const FrameGroup& cand, int32_t n, int32_t i) {
        int32_t freeSlots = kMaxLinesPerBlock - c->lineCount;
        for (int32_t s = 0; s < c->lineCount && freeSlots < n; ++s) {
            freeSlots += (c->lines[s].flags & kLineEnded) != 0 ? 1 : 0;
        }
        if (freeSlots < n || !hasFreeLargeBlocks(c, n)) {
            return false;
        }
        const int32_t id = takeGroupId();
        startedGroup = id;
        for (int32_t k = 1; k <= n; ++k) {
            if (candidateFrequency(cand, k) > kHarmonicCeilingHz) {
                break;
            }
            HarmonicLine* l = newHarmonicLine(c);
            LineFrame* block = l != nullptr ? allocFrameBlock(c, largeCapacity) : nullptr;
            if (block == nullptr) {
                if (l != nullptr) {
                    l->flags |= kLineEnded;
                }
                break;
            }
            l->frames = block;
            l->frameCount = 0;
            l->startFrame = static_cast<int16_t>(i);
            l->flags = 0;
            l->groupId = id;
            l->firstF0 = cand.fundamental;
            l->kind = cand.kind;
            l->harmonicNumber = static_cast<uint8_t>(k);
            l->bSum = 0.0f;
            l->levelSum = 0.0f;
            writeFrame(*l, i, k, cand, n, i, kNewGroupCost, i, nullptr);
        }
        return true;
    }

    // One candidate of frame i; false when the frame's remaining candidates
    // are to be dropped (table or pool full).
    bool trackCandidate(const FrameGroup& cand, int32_t i) {
        const int32_t n = candidateHarmonicCount(cand.kind);
        int32_t leading = 0;
        for (int32_t k = 1; k <= n; ++k) {
            if (candidateHas(cand, n, k) && (leading == 0 || cand.harmonics[k - 1].peak.level >
                                                                  cand.harmonics[leading - 1].peak.level)) {
                leading = k;
            }
        }
        if (leading == 0) {
            return true;
        }
        const float leadingLevel = cand.harmonics[leading - 1].peak.level;
        int32_t chosen = -1;
        float chosenCost = 0.0f;
        bool chosenFinal = false;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != cand.kind || l.harmonicNumber != leading) {
                continue;
            }
            const bool finalAtI = hasFrameAt(l, i) && (l.frames[i - l.startFrame].flags & kLineFrameFinal) != 0;
            if (finalAtI) {
                float lo = 0.0f;
                float hi = 0.0f;
                const float f0 = l.frames[i - l.startFrame].f0;
                semitoneTolerance(f0, &lo, &hi, 0.5f, 6.0f);
                if (cand.fundamental >= f0 - lo && cand.fundamental <= f0 + hi) {
                    return true;
                }
            }
            if (l.startFrame >= i) {
                continue;
            }
            float cost = 0.0f;
            if (!matchCost(l, cand, n, leadingLevel, i, &cost)) {
                continue;
            }
            const int32_t attach = std::min<int32_t>(l.frameCount, i - l.startFrame) - 1;
            const bool acceptable = attach + 1 >= l.frameCount ||
                                    (l.frames[attach + 1].flags & kLineFrameFinal) != 0 ||
                                    l.frames[attach + 1].cost > cost;
            if (!acceptable) {
                continue;
            }
            if (chosen < 0 || cost < chosenCost || (finalAtI && !chosenFinal)) {
                chosen = s;
                chosenCost = cost;
                chosenFinal = finalAtI;
            }
        }
        if (chosen >= 0) {
            if (!chosenFinal) {
                const HarmonicLine& line = c->lines[chosen];
                const float oldF0 = line.frameCount > 0 ? line.frames[line.frameCount - 1].f0 : 0.0f;
                const float before = oldF0 > 0.0f ? pitchOf(oldF0) : 0.0f;
                const float pitch = pitchOf(cand.fundamental);
                continueGroup(line, cand, n, i, chosenCost);
                if (mode.polyphony == 1 && std::fabs(pitch - before) > kRunnerUpReach) {
                    backdatePitchChange(line.groupId, pitch, oldF0, cand.fundamental, i);
                }
            }
            return true;
        }
        if (mode.polyphony != 1 && subOctaveOfAbsorbingGroup(cand, n, i)) {
            return true;
        }
        if (!startGroup(cand, n, i)) {
            return false;
        }
        if (mode.polyphony == 1) {
            backdateNewGroup(startedGroup, pitchOf(cand.fundamental), i);
        } else {
            absorbSubOctaveGroup(startedGroup, cand, i);
        }
        return true;
    }

    // One voice: a note that begins while the previous one still sounds
    // (legato) wins the frame only once its partials outweigh the old
    // note's release, which for a bow or a breath comes 50 to 130 ms after
    // the attack began. The frames before, where its pitch was already the
    // strongest candidate beside the old note (frameRunnerUps), belong to
    // it. Returns the first of those frames (i when there are none); a
    // runner-up present over the whole reach was not rising there (a steady
    // neighbour of the old note) and dates nothing.
    int32_t legatoOnset(float pitch, int32_t i) {
        const int32_t reach = framesFor(kLegatoAttackSeconds);
        int32_t start = i;
        for (int32_t k = i - 1; k >= firstFrame && i - k <= reach + 1; --k) {
            const float f = c->frameRunnerUps[k - firstFrame];
            if (!(f > 0.0f) || std::fabs(pitchOf(f) - pitch) > kRunnerUpReach) {
                break;
            }
            start = k;
        }
        return i - start > reach ? i : start;
    }

    // Frame j of a line at the runner-up's fundamental of that frame: the
    // refinement measures its levels there.
    void moveToRunnerUp(LineFrame& f, const HarmonicLine& l, int32_t j) {
        const float f0 = c->frameRunnerUps[j - firstFrame];
        f.f0 = f0;
        f.components[0].frequencyLeft = f.components[0].frequencyRight = static_cast<float>(l.harmonicNumber) * f0;
    }

    // A new group begun right after another note of the voice: it starts
    // at its legato onset, and the old note ends there.
    void backdateNewGroup(int32_t groupId, float pitch, int32_t i) {
        bool legato = false;
        for (int32_t s = 0; s < c->lineCount && !legato; ++s) {
            const HarmonicLine& l = c->lines[s];
            legato = live(s) && l.kind == kLineKindPitched && l.groupId != groupId && hasFrameAt(l, i - 1) &&
                     (l.frames[i - 1 - l.startFrame].flags & kLineFrameFilled) == 0;
        }
        const int32_t start = legato ? legatoOnset(pitch, i) : i;
        const int32_t d = i - start;
        if (d == 0) {
            return;
        }
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if (!live(s) || l.groupId != groupId || l.frameCount == 0 ||
                l.frameCount + d > frameBlockCapacity(c, l.frames)) {
                continue;
            }
            std::memmove(l.frames + d, l.frames, sizeof(LineFrame) * l.frameCount);
            for (int32_t j = 0; j < d; ++j) {
                l.frames[j] = l.frames[d];
                moveToRunnerUp(l.frames[j], l, start + j);
            }
            l.startFrame = static_cast<int16_t>(start);
            l.frameCount = static_cast<uint16_t>(l.frameCount + d);
        }
        endOtherVoices(groupId, start);
    }

    // A group continued at a new pitch (the wide window of the one-voice
    // mode follows a legato step within one line, and the note is split
    // where its pitch changes): the frames of the legato onset take the new
    // pitch, so the change lies where the new note began.
    // Before that, the frames where the new pitch's own partials (those
    // that lie on no partial of the old pitch) already rose, as they do
    // under a bow change or a breath, take it as well: the change lies
    // where the new note became audible, not where it outweighed the old.
    void backdatePitchChange(int32_t groupId, float pitch, float oldF0, float f0, int32_t i) {
        const int32_t legato = legatoOnset(pitch, i);
        int32_t groupStart = i;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            if (live(s) && c->lines[s].groupId == groupId) {
                groupStart = std::min<int32_t>(groupStart, c->lines[s].startFrame);
            }
        }
        const int32_t start = audibleRiseStart(f0, oldF0, legato, groupStart + 1);
        if (start == i) {
            return;
        }
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if (!live(s) || l.groupId != groupId) {
                continue;
            }
            for (int32_t j = std::max<int32_t>(start, l.startFrame); j < i && hasFrameAt(l, j); ++j) {
                LineFrame& f = l.frames[j - l.startFrame];
                if (j < legato) {
                    f.f0 = f0;
                    f.components[0].frequencyLeft = f.components[0].frequencyRight =
                        static_cast<float>(l.harmonicNumber) * f0;
                } else {
                    moveToRunnerUp(f, l, j);
                }
            }
        }
    }

    // Summed level of the frame's spectral peaks at the partials of f0 up
    // to the eighth that lie on no partial of oldF0 (a quarter of a
    // semitone apart); -1 when there are none.
    float ownPartialLevel(float f0, float oldF0, int32_t frame) const {
        const int32_t row = frame - firstFrame;
        if (row < 0 || row >= c->candidateFrames || !(f0 > 0.0f) || !(oldF0 > 0.0f)) {
            return -1.0f;
        }
        float sum = 0.0f;
        bool any = false;
        for (int32_t k = 1; k <= kOwnPartials; ++k) {
            const float hz = static_cast<float>(k) * f0;
            const float m = std::round(hz / oldF0);
            if (m >= 1.0f && std::fabs(m * oldF0 - hz) <= kSwellPeakReach * hz) {
                continue;
            }
            any = true;
            sum += peakLevelAt(hz, frame);
        }
        return any ? sum : -1.0f;
    }

    // Frame by frame back from start (not before earliest, at most
    // kSwellReachSeconds), the new pitch's own partials fall against the
    // frame after and keep a share of their level at start: the first of
    // those frames.
    int32_t audibleRiseStart(float f0, float oldF0, int32_t start, int32_t earliest) const {
        const float initial = ownPartialLevel(f0, oldF0, start);
        if (!(initial > 0.0f)) {
            return start;
        }
        const int32_t reach = framesFor(kSwellReachSeconds);
        float after = initial;
        int32_t from = start;
        for (int32_t j = start - 1; j >= std::max(earliest, firstFrame) && start - j <= reach; --j) {
            const float v = ownPartialLevel(f0, oldF0, j);
            if (!(v > 0.0f) || !(v < after) || v < kSwellFloor * initial) {
                break;
            }
            after = v;
            from = j;
        }
        return from;
    }

    // Whether the candidate is again the sub-octave a group took the frames
    // of, found while that group sounds and still without its fundamental:
    // the group's own partials, not a note.
    bool subOctaveOfAbsorbingGroup(const FrameGroup& cand, int32_t n, int32_t i) {
        const float pitch = pitchOf(cand.fundamental);
        for (const auto& [groupId, fundamental] : absorbed) {
            if (std::fabs(pitchOf(fundamental) - pitch) > kSubOctavePitchReach) {
                continue;
            }
            HarmonicLine* lines[kMaxHarmonicsPerGroup + 1];
            groupLines(groupId, lines);
            if (lines[1] == nullptr || !hasFrameAt(*lines[1], i - 1)) {
                continue;
            }
            const float first = candidateHas(cand, n, 1) ? cand.harmonics[0].peak.level : 0.0f;
            // Without a level at its second harmonic (the group took that peak) the
            // group's own fundamental is the level the candidate's lacks.
            const HarmonicLine& own = *lines[1];
            const int32_t at = std::min<int32_t>(i, own.startFrame + own.frameCount - 1);
            const float given = candidateHas(cand, n, 2) ? cand.harmonics[1].peak.level : 0.0f;
            const float second = given > 0.0f ? given : lineFrameLevel(own.frames[at - own.startFrame], passes);
            if (first < kSubOctaveFundamentalShare * second) {
                return true;
            }
        }
        return false;
    }

    // Summed level of a line's measured frames.
    float measuredLevel(const HarmonicLine& l) const {
        float sum = 0.0f;
        for (int32_t f = 0; f < l.frameCount; ++f) {
            if ((l.frames[f].flags & kLineFrameFilled) == 0) {
                sum += lineFrameLevel(l.frames[f], passes);
            }
        }
        return sum;
    }

    // A soft chord's notes swell in together, and in their first frames
    // the partials of a note can be taken for the even harmonics of the
    // note an octave below, whose own fundamental holds no energy. When the
    // note itself is found (group groupId, begun at frame i), a young group
    // an octave below it that still sounds, swelled, and whose fundamental
    // held next to nothing against its second harmonic was that note: its
    // even harmonics become the new group's frames from its start, and it
    // goes. A group an octave below that sounded before (a note an octave
    // down, or its release) and took such a swell as it went on gives up
    // the frames from where the swell began, and ends there.
    void absorbSubOctaveGroup(int32_t groupId, const FrameGroup& cand, int32_t i) {
        if (!absorbYoungSubOctave(groupId, cand, i)) {
            absorbRisenSubOctave(groupId, cand, i);
        }
    }

    bool absorbYoungSubOctave(int32_t groupId, const FrameGroup& cand, int32_t i) {
        const int32_t reach = framesFor(kSubOctaveReachSeconds);
        const float pitch = pitchOf(cand.fundamental);
        int32_t phantom = 0;
        int32_t start = i;
        for (int32_t s = 0; s < c->lineCount && phantom == 0; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != kLineKindPitched || l.groupId == groupId || l.harmonicNumber != 2 ||
                l.startFrame < firstFrame || l.startFrame >= i || i - l.startFrame > reach || !hasFrameAt(l, i - 1)) {
                continue;
            }
            const LineFrame& last = l.frames[i - 1 - l.startFrame];
            if (!(last.f0 > 0.0f) || std::fabs(pitchOf(last.f0) + 12.0f - pitch) > kSubOctavePitchReach) {
                continue;
            }
            phantom = l.groupId;
            start = l.startFrame;
        }
        if (phantom == 0 || heardBefore(groupId, phantom, pitch, start, i)) {
            return false;
        }
        HarmonicLine* lower[kMaxHarmonicsPerGroup + 1];
        groupLines(phantom, lower);
        if (lower[2] == nullptr) {
            return false;
        }
        const float fundamental = lower[1] != nullptr ? measuredLevel(*lower[1]) : 0.0f;
        if (!(fundamental < kSubOctaveFundamentalShare * measuredLevel(*lower[2])) || !swellsFrom(lower, start, i) ||
            hasFinalFrom(lower, start)) {
            return false;
        }
        takeEvenHarmonics(groupId, lower, start, cand, i);
        for (int32_t s = 0; s < c->lineCount; ++s) {
            if (live(s) && c->lines[s].groupId == phantom) {
                releaseHarmonicLine(c, &c->lines[s]);
            }
        }
        absorbed.emplace_back(groupId, 0.5f * cand.fundamental);
        return true;
    }

    // A group an octave below that sounds at frame i - 1 and, in its last
    // frames, took the attack of the new group's note: its fundamental,
    // heard before, fell under its second harmonic (as for a young group)
    // and stayed there for a swell's length; the swell began there or, back
    // from there, where the second harmonic already rose, and it began no
    // earlier than a legato onset is dated. The second harmonic rose as a
    // new note's does, and its level peaks a swell's length after that.
    void absorbRisenSubOctave(int32_t groupId, const FrameGroup& cand, int32_t i) {
        const float pitch = pitchOf(cand.fundamental);
        int32_t phantom = 0;
        for (int32_t s = 0; s < c->lineCount && phantom == 0; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != kLineKindPitched || l.groupId == groupId || l.harmonicNumber != 2 ||
                l.startFrame >= i || !hasFrameAt(l, i - 1)) {
                continue;
            }
            const LineFrame& last = l.frames[i - 1 - l.startFrame];
            if (!(last.f0 > 0.0f) || std::fabs(pitchOf(last.f0) + 12.0f - pitch) > kSubOctavePitchReach) {
                continue;
            }
            phantom = l.groupId;
        }
        if (phantom == 0) {
            return;
        }
        HarmonicLine* lower[kMaxHarmonicsPerGroup + 1];
        groupLines(phantom, lower);
        const HarmonicLine* second = lower[2];
        if (second == nullptr) {
            return;
        }
        const int32_t earliest = std::max<int32_t>({second->startFrame, firstFrame, i - framesFor(kLegatoAttackSeconds)});
        auto measured = [&](const HarmonicLine* l, int32_t j) {
            return l != nullptr && hasFrameAt(*l, j) && (l->frames[j - l->startFrame].flags & kLineFrameFilled) == 0;
        };
        auto level = [&](const HarmonicLine* l, int32_t j) {
            return measured(l, j) ? lineFrameLevel(l->frames[j - l->startFrame], passes) : 0.0f;
        };
        int32_t weak = i;
        bool heardFundamental = false;
        for (int32_t j = i - 1; j >= earliest && !heardFundamental; --j) {
            if (!measured(second, j)) {
                continue;
            }
            heardFundamental = !(level(lower[1], j) < kSubOctaveFundamentalShare * level(second, j));
            weak = heardFundamental ? weak : j;
        }
        if (!heardFundamental || i - weak < framesFor(kLeastSwellSeconds)) {
            return;
        }
        int32_t start = weak;
        float after = level(second, weak);
        const float floor = kSwellFloor * after;
        for (int32_t j = weak - 1; j >= earliest && measured(second, j); --j) {
            const float v = level(second, j);
            if (!(v < after) || v < floor) {
                break;
            }
            after = v;
            start = j;
        }
        int32_t before = start - 1;
        while (before >= second->startFrame && !measured(second, before)) {
            --before;
        }
        float rise = 0.0f;
        for (int32_t j = start; j < i; ++j) {
            rise = std::max(rise, level(second, j));
        }
        if (before < second->startFrame || !(rise >= kOctaveAttackRise * level(second, before))) {
            return;
        }
        if (heardBefore(groupId, phantom, pitch, start, i) || !swellsFrom(lower, start, i) || hasFinalFrom(lower, start)) {
            return;
        }
        takeEvenHarmonics(groupId, lower, start, cand, i);
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if (!live(s) || l.groupId != phantom || l.startFrame + l.frameCount <= start) {
                continue;
            }
            if (l.startFrame >= start) {
                releaseHarmonicLine(c, &l);
            } else {
                l.frameCount = static_cast<uint16_t>(start - l.startFrame);
            }
        }
        absorbed.emplace_back(groupId, 0.5f * cand.fundamental);
    }

    // Under a note of the new group's pitch that sounded before, the low
    // group is that note's partials: the new group is no first find.
    bool heardBefore(int32_t groupId, int32_t phantom, float pitch, int32_t start, int32_t i) {
        const int32_t reach = framesFor(kSubOctaveReachSeconds);
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (live(s) && l.kind == kLineKindPitched && l.groupId != groupId && l.groupId != phantom &&
                l.harmonicNumber == 1 && l.frameCount > 0 && l.startFrame < i &&
                l.startFrame + l.frameCount > start - reach &&
                std::fabs(pitchOf(l.firstF0) - pitch) <= kSubOctavePitchReach) {
                return true;
            }
        }
        return false;
    }

    // A struck or plucked note is loudest in its first frames; a note that
    // swells reaches its peak later. Whether the group's level over the
    // frames from start to i peaks a swell's length after start.
    bool swellsFrom(HarmonicLine* const* lower, int32_t start, int32_t i) const {
        float peak = 0.0f;
        int32_t peakFrame = start;
        for (int32_t j = start; j < i; ++j) {
            float sum = 0.0f;
            for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
                const HarmonicLine* l = lower[k];
                if (l != nullptr && hasFrameAt(*l, j) && (l->frames[j - l->startFrame].flags & kLineFrameFilled) == 0) {
                    sum += lineFrameLevel(l->frames[j - l->startFrame], passes);
                }
            }
            if (sum > peak) {
                peak = sum;
                peakFrame = j;
            }
        }
        return peakFrame - start >= framesFor(kLeastSwellSeconds);
    }

    // Whether a line of the group holds a final frame from start on.
    static bool hasFinalFrom(HarmonicLine* const* lower, int32_t start) {
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            const HarmonicLine* l = lower[k];
            if (l == nullptr) {
                continue;
            }
            for (int32_t f = std::max<int32_t>(0, start - l->startFrame); f < l->frameCount; ++f) {
                if ((l->frames[f].flags & kLineFrameFinal) != 0) {
                    return true;
                }
            }
        }
        return false;
    }

    // The frames from start to i of the lower group's even harmonics become
    // those of the harmonics of group groupId (begun at i), gap frames where
    // the lower group has none.
    void takeEvenHarmonics(int32_t groupId, HarmonicLine* const* lower, int32_t start, const FrameGroup& cand, int32_t i) {
        HarmonicLine* upper[kMaxHarmonicsPerGroup + 1];
        groupLines(groupId, upper);
        const int32_t d = i - start;
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            HarmonicLine* l = upper[k];
            if (l == nullptr || l->startFrame != i || l->frameCount == 0 ||
                l->frameCount + d > frameBlockCapacity(c, l->frames)) {
                continue;
            }
            std::memmove(l->frames + d, l->frames, sizeof(LineFrame) * l->frameCount);
            const HarmonicLine* source = 2 * k <= kMaxHarmonicsPerGroup ? lower[2 * k] : nullptr;
            const float b = l->levelSum > 0.0f ? l->bSum / l->levelSum : cand.inharmonicity;
            for (int32_t j = 0; j < d; ++j) {
                LineFrame& f = l->frames[j];
                if (source != nullptr && hasFrameAt(*source, start + j)) {
                    f = source->frames[start + j - source->startFrame];
                    f.f0 *= 2.0f;
                    const float level = lineFrameLevel(f, passes);
                    l->levelSum += level;
                    l->bSum += level * b;
                } else {
                    f = l->frames[d];
                    f.components[0].levelLeft = f.components[0].levelRight = 0.0f;
                    f.cost = kFilledFrameCost;
                    f.flags = kLineFrameFilled;
                }
            }
            l->startFrame = static_cast<int16_t>(start);
            l->frameCount = static_cast<uint16_t>(l->frameCount + d);
        }
    }

    // Moves a line out of the large pool into a 32-frame block.
    void moveToSmallBlock(HarmonicLine& l) {
        if (l.frameCount > kSmallFrameBlockFrames || frameBlockCapacity(c, l.frames) == kSmallFrameBlockFrames) {
            return;
        }
        LineFrame* small = allocFrameBlock(c, kSmallFrameBlockFrames);
        if (small == nullptr) {
            return;
        }
        std::memcpy(small, l.frames, sizeof(LineFrame) * l.frameCount);
        freeFrameBlock(c, l.frames);
        l.frames = small;
    }

    // Piano: a note whose fundamental lies on a high harmonic of a lower
    // note still sounding (a melody over a held bass) fades into that
    // harmonic, and the frames where it is no longer found say nothing of
    // its release. Its lines go on as gap frames, up to limit (the tracker
    // may still continue it after that), while the lower note covers the
    // fundamental and the note is not found there again, until another
    // note not lower than it has begun, and for no longer than it was
    // found. Returns the group's new end.
    int32_t extendUnderLowerGroup(HarmonicLine* const* members, int32_t count, int32_t end, int32_t limit) {
        const HarmonicLine* fundamental = nullptr;
        for (int32_t m = 0; m < count; ++m) {
            if (members[m]->harmonicNumber == 1) {
                fundamental = members[m];
            }
        }
        if (fundamental == nullptr || fundamental->frameCount == 0 ||
            fundamental->startFrame + fundamental->frameCount != end) {
            return end;
        }
        int32_t found = 0;
        int32_t bridged = 0;
        const LineFrame* last = nullptr;
        for (int32_t f = 0; f < fundamental->frameCount; ++f) {
            const LineFrame& frame = fundamental->frames[f];
            if ((frame.flags & kLineFrameFilled) == 0) {
                ++found;
                bridged = 0;
                last = &frame;
            } else {
                ++bridged;
            }
        }
        if (last == nullptr || found < framesFor(kLeastHeldSeconds)) {
            return end;
        }
        const float frequency = last->components[0].frequencyLeft;
        const float f0 = last->f0;
        if (!(frequency > 0.0f) || !(f0 > 0.0f)) {
            return end;
        }
        int32_t to = end;
        while (to < limit && bridged + (to - end) < found && coveredByLowerGroup(frequency, f0, to, true) &&
               !noteBeganAbove(fundamental->groupId, f0, peakLevel(*fundamental), fundamental->startFrame, to)) {
            ++to;
        }
        for (int32_t m = 0; m < count && to > end; ++m) {
            HarmonicLine& l = *members[m];
            if (l.frameCount == 0 || l.startFrame + l.frameCount != end ||
                to - l.startFrame > frameBlockCapacity(c, l.frames)) {
                continue;
            }
            const LineFrame held = l.frames[l.frameCount - 1];
            for (int32_t j = end; j < to; ++j) {
                LineFrame& f = l.frames[j - l.startFrame];
                std::memset(&f, 0, sizeof f);
                f.components[0].frequencyLeft = f.components[0].frequencyRight = held.components[0].frequencyLeft;
                f.f0 = held.f0;
                f.pan = held.pan;
                f.cost = kFilledFrameCost;
                f.flags = kLineFrameFilled;
            }
            l.frameCount = static_cast<uint16_t>(to - l.startFrame);
        }
        return to;
    }

    // Whether a note other than groupId, not lower than f0 (as a lower
    // group counts), began after frame from and by frame j with at least a
    // share of the given level (a held note's quiet partial found as a note
    // does not end another).
    bool noteBeganAbove(int32_t groupId, float f0, float level, int32_t from, int32_t j) const {
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (live(s) && l.kind == kLineKindPitched && l.groupId != groupId && l.harmonicNumber == 1 &&
                l.startFrame > from && l.startFrame <= j && !(l.firstF0 * kLowerGroupRatio <= f0) &&
                peakLevel(l) >= kNextNoteShare * level) {
                return true;
            }
        }
        return false;
    }

    float peakLevel(const HarmonicLine& l) const {
        float peak = 0.0f;
        for (int32_t f = 0; f < l.frameCount; ++f) {
            peak = std::max(peak, lineFrameLevel(l.frames[f], passes));
        }
        return peak;
    }

    // Releases or keeps the groups that ended well before frame i.
    void pruneGroups(int32_t i) {
        for (int32_t s = 0; s < c->lineCount; ++s) {
            c->lines[s].flags &= static_cast<uint8_t>(~kLineVisited);
        }
        const int32_t lookBack = trackerLookBackFrames();
        const int32_t shortGroup = std::min(framesFor(0.2), lookahead - 1);
        const int32_t startFrames = framesFor(0.035);
        HarmonicLine* members[kMaxHarmonicsPerGroup * 2];
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& head = c->lines[s];
            if (!live(s) || head.kind != kLineKindPitched || (head.flags & kLineVisited) != 0) {
                continue;
            }
            int32_t memberCount = 0;
            bool qualifies = false;
            int32_t end = 0;
            int32_t length = 0;
            for (int32_t t = s; t < c->lineCount; ++t) {
                HarmonicLine& l = c->lines[t];
                if (!live(t) || l.groupId != head.groupId || (l.flags & kLineVisited) != 0) {
                    continue;
                }
                l.flags |= kLineVisited;
                if (memberCount < kMaxHarmonicsPerGroup * 2) {
                    members[memberCount++] = &l;
                }
                end = std::max(end, l.startFrame + l.frameCount);
                length = std::max<int32_t>(length, l.frameCount);
                if (!qualifies) {
                    const int32_t window = analysisWindowFrames(l.kind, l.firstF0, mode);
                    int32_t real = 0;
                    for (int32_t f = 0; f < l.frameCount && real < window; ++f) {
                        real += (l.frames[f].flags & (kLineFrameFilled | kLineFrameWeak)) == 0 ? 1 : 0;
                    }
                    qualifies = real >= window;
                }
            }
            if (i - end <= lookBack) {
                continue;
            }
            if (mode.mode253 && qualifies) {
                end = extendUnderLowerGroup(members, memberCount, end, i - lookBack);
                if (i - end <= lookBack) {
                    continue;
                }
            }
            bool keep = qualifies;
            if (keep && length < shortGroup) {
                scratch.assign(static_cast<size_t>(head.frameCount), 0.0f);
                for (int32_t m = 0; m < memberCount; ++m) {
                    const HarmonicLine& l = *members[m];
                    for (int32_t f = 0; f < l.frameCount; ++f) {
                        const int32_t at = l.startFrame + f - head.startFrame;
                        const LineFrame& frame = l.frames[f];
                        if (at >= 0 && at < head.frameCount && (frame.flags & (kLineFrameFilled | kLineFrameWeak)) == 0) {
                            scratch[static_cast<size_t>(at)] += lineFrameLevel(frame, passes);
                        }
                    }
                }
                float startPeak = 0.0f;
                float peak = 0.0f;
                float sum = 0.0f;
                for (int32_t f = 0; f < head.frameCount; ++f) {
                    const float v = scratch[static_cast<size_t>(f)];
                    if (f < startFrames) {
                        startPeak = std::max(startPeak, v);
                    }
                    peak = std::max(peak, v);
                    sum += v;
                }
                keep = startPeak >= kLoudStartLevel || !(peak < kLoudPeakLevel || sum < kLoudSumLevel);
            }
            for (int32_t m = 0; m < memberCount; ++m) {
                if (!keep) {
                    releaseHarmonicLine(c, members[m]);
                } else if (length <= kSmallFrameBlockFrames) {
                    moveToSmallBlock(*members[m]);
                }
            }
        }
        for (int32_t s = 0; s < c->lineCount; ++s) {
            c->lines[s].flags &= static_cast<uint8_t>(~kLineVisited);
        }
    }

    // Copies the predecessor's lines into the emptied table.
    void restoreHandedOverLines(bool handOver) {
        const HarmonicLine* summaries = nullptr;
        uint32_t count = 0;
        loadLineSummaries(c, &summaries, &count);
        c->lineCount = 0;
        if (count == 0 || count > static_cast<uint32_t>(kMaxLinesPerBlock) ||
            !hasFreeLargeBlocks(c, static_cast<int32_t>(count))) {
            return;
        }
        for (uint32_t s = 0; s < count; ++s) {
            HarmonicLine& l = c->lines[c->lineCount++];
            l = summaries[s];
            l.frames = allocFrameBlock(c, largeCapacity);
            const int32_t frames = std::min<int32_t>(l.frameCount, largeCapacity);
            if (summaries[s].frames != nullptr && l.frames != nullptr) {
                std::memcpy(l.frames, summaries[s].frames, sizeof(LineFrame) * static_cast<size_t>(frames));
            }
            l.frameCount = static_cast<uint16_t>(frames);
        }
        if (handOver) {
            // The successor is the only reader of these copies: free them now
            // rather than when the node goes.
            BlockCacheNode* node = findBlockCacheNode(c->blockIndex - 1, c->section);
            if (node != nullptr) {
                for (uint32_t s = 0; s < node->lineSummaryCount; ++s) {
                    std::free(node->lineSummaries[s].frames);
                    node->lineSummaries[s].frames = nullptr;
                }
                gAnalysisCacheMutex->unlock();
            }
        }
    }

    // A peak's level as measured, before the groups of its frame took their
    // shares (a harmonic number no group took keeps the whole level).
    static float measuredPeakLevel(const SpectralPeak& peak) {
        return std::max(peak.level, *std::max_element(peak.harmonicLevel, peak.harmonicLevel + kMaxHarmonicsPerGroup));
    }

    // Whether a frame group took the peak as another note's partial: as a
    // harmonic number other than k (the group's own partial number, under
    // which the note itself found in that frame took it), with that
    // group's fundamental heard. A group that took it as its second or a
    // higher harmonic while no peak of a share of its level lies at its
    // fundamental is the sub-octave of a note not yet found.
    static bool takenByAnotherNote(const SpectralPeak* peaks, int32_t count, const SpectralPeak& peak, int32_t k) {
        if (k != 1 && peak.useCount[0] > 0 && peak.useCount[0] < 255) {
            return true;
        }
        const float full = measuredPeakLevel(peak);
        for (int32_t h = 2; h <= kMaxHarmonicsPerGroup; ++h) {
            if (h == k || peak.useCount[h - 1] == 0) {
                continue;
            }
            const float f0 = peak.frequency / static_cast<float>(h);
            for (int32_t p = 0; p < count; ++p) {
                if (std::fabs(peaks[p].frequency - f0) <= kSwellPeakReach * f0 &&
                    measuredPeakLevel(peaks[p]) >= kSubOctaveFundamentalShare * full) {
                    return true;
                }
            }
        }
        return false;
    }

    // Level of the frame's spectral peak nearest each of a group's partials
    // (its lines by harmonic number), 0 where there is none, and whether an
    // accepted group with its fundamental heard took that peak (another
    // note's partial).
    void partialPeakLevels(HarmonicLine* const* lines, int32_t frame, float* levels, bool* taken) const {
        std::fill(levels, levels + kMaxHarmonicsPerGroup + 1, 0.0f);
        std::fill(taken, taken + kMaxHarmonicsPerGroup + 1, false);
        const int32_t row = frame - firstFrame;
        if (row < 0 || row >= c->candidateFrames) {
            return;
        }
        const SpectralPeak* peaks = c->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
        const int32_t count = std::min<int32_t>(c->framePeakCounts[row], kMaxSpectralPeaksPerFrame);
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            const HarmonicLine* l = lines[k];
            if (l == nullptr || l->frameCount == 0) {
                continue;
            }
            const float hz = l->frames[0].components[0].frequencyLeft;
            for (int32_t p = 0; p < count; ++p) {
                const SpectralPeak& peak = peaks[p];
                const float level = measuredPeakLevel(peak);
                if (std::fabs(peak.frequency - hz) <= kSwellPeakReach * hz && level > levels[k]) {
                    levels[k] = level;
                    taken[k] = takenByAnotherNote(peaks, count, peak, k);
                }
            }
        }
    }

    // A group begun (at frame start, fundamental f0) while another group a
    // step from it sounds: a low string's semitone step, whose fundamentals
    // and lower partials the frame spectra cannot part, is found only once
    // the new note outweighs the old one, while its upper partials (a
    // semitone apart at the 6th to 10th harmonic lie 25 to 80 Hz apart)
    // show where it began. The first frame of their rise; start when no
    // such group sounds.
    int32_t stepRiseStart(int32_t groupId, float f0, int32_t start) const {
        const float pitch = pitchOf(f0);
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != kLineKindPitched || l.groupId == groupId || !hasFrameAt(l, start - 1)) {
                continue;
            }
            const LineFrame& f = l.frames[start - 1 - l.startFrame];
            if ((f.flags & kLineFrameFilled) != 0 || !(f.f0 > 0.0f)) {
                continue;
            }
            const float step = std::fabs(pitchOf(f.f0) - pitch);
            if (step > kRunnerUpReach && step <= kStepReach) {
                return ownPartialsRiseStart(f0, f.f0, start,
                                            std::max<int32_t>(l.startFrame + 1, start - framesFor(kStepSeconds)));
            }
        }
        return start;
    }

    // Frame by frame back from start (not before earliest, at most
    // kSwellReachSeconds), the frames where the new pitch's own partials
    // are heard at all and fall against the frame after: the first of them.
    // Unlike a swell's, the walk has no floor: under the old note's release
    // the new note's first partials are faint but already its own.
    int32_t ownPartialsRiseStart(float f0, float oldF0, int32_t start, int32_t earliest) const {
        float after = ownPartialLevel(f0, oldF0, start);
        if (!(after > 0.0f)) {
            return start;
        }
        const int32_t reach = framesFor(kSwellReachSeconds);
        int32_t from = start;
        for (int32_t j = start - 1; j >= std::max(earliest, firstFrame) && start - j <= reach; --j) {
            const float v = ownPartialLevel(f0, oldF0, j);
            if (!(v > 0.0f) || !(v < after)) {
                break;
            }
            after = v;
            from = j;
        }
        return from;
    }

    // Frames from `from` to start added in front of a group's lines (copies
    // of their first frame) for the refinement to measure; false when a
    // line's frame block has no room for them.
    bool prependFrames(HarmonicLine* const* lines, int32_t from, int32_t start) {
        const int32_t d = start - from;
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            if (lines[k] != nullptr && lines[k]->frameCount + d > frameBlockCapacity(c, lines[k]->frames)) {
                return false;
            }
        }
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            HarmonicLine* l = lines[k];
            if (l == nullptr || l->frameCount == 0) {
                continue;
            }
            std::memmove(l->frames + d, l->frames, sizeof(LineFrame) * l->frameCount);
            for (int32_t j = 0; j < d; ++j) {
                l->frames[j] = l->frames[d];
            }
            l->startFrame = static_cast<int16_t>(from);
            l->frameCount = static_cast<uint16_t>(l->frameCount + d);
        }
        return true;
    }

    // The peak level at hz in a frame (0 when no peak lies there).
    float peakLevelAt(float hz, int32_t frame) const {
        const int32_t row = frame - firstFrame;
        if (row < 0 || row >= c->candidateFrames) {
            return 0.0f;
        }
        const SpectralPeak* peaks = c->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
        const int32_t count = std::min<int32_t>(c->framePeakCounts[row], kMaxSpectralPeaksPerFrame);
        float level = 0.0f;
        for (int32_t p = 0; p < count; ++p) {
            if (std::fabs(peaks[p].frequency - hz) <= kSwellPeakReach * hz) {
                level = std::max(level, measuredPeakLevel(peaks[p]));
            }
        }
        return level;
    }

    // A note an octave above another sounds inside it: its partials are the
    // lower note's even ones, and the groups take them for the lower note.
    // Struck again as the lower note stops, it outweighs the other notes of
    // the new chord only once their attacks fade, so its group begins late.
    // When its fundamental's peak holds from start back to a frame within a
    // window of the lower note's end, at twice (6 dB) or more the level it
    // had in that note's last frame, it was struck there: the group starts
    // at the first frame of that hold. A tone that only rings on is no
    // louder there; start when no such note stops.
    int32_t octaveHeirStart(int32_t groupId, float f0, int32_t start, int32_t window) const {
        const int32_t reach = framesFor(kOctaveHeirReachSeconds);
        const float pitch = pitchOf(f0);
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& l = c->lines[s];
            const int32_t end = l.startFrame + l.frameCount;
            if (!live(s) || l.kind != kLineKindPitched || l.groupId == groupId || l.harmonicNumber != 1 ||
                end >= start || start - end > reach || end - 1 <= firstFrame) {
                continue;
            }
            const LineFrame& last = l.frames[l.frameCount - 1];
            if (!(last.f0 > 0.0f) || std::fabs(pitch - pitchOf(last.f0) - 12.0f) > kOctaveHeirPitchReach) {
                continue;
            }
            const float before = peakLevelAt(f0, end - 1);
            const float atStart = peakLevelAt(f0, start);
            if (!(before > 0.0f) || !(atStart > 0.0f)) {
                continue;
            }
            float loudest = atStart;
            int32_t from = start;
            for (int32_t j = start - 1; j >= end; --j) {
                const float v = peakLevelAt(f0, j);
                if (v < kOctaveHeirHoldShare * atStart) {
                    break;
                }
                loudest = std::max(loudest, v);
                from = j;
            }
            if (from - end <= window && loudest >= kOctaveHeirRise * before) {
                return from;
            }
        }
        return start;
    }

    // Groups begun in this block that swell in start where their partials'
    // rise began: the frames before, back to where the peaks at their
    // harmonics (taken by no other note) stop falling, are added in front
    // of their lines for the refinement to measure. One voice: the note
    // sounding before ends where the new one now begins.
    void backdateSwells() {
        // A struck keyboard's notes never swell in.
        if (mode.mode253) {
            return;
        }
        const int32_t least = framesFor(kLeastSwellSeconds);
        const int32_t look = framesFor(kSwellLookSeconds);
        const int32_t reach = framesFor(kSwellReachSeconds);
        std::vector<int32_t> done;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            const HarmonicLine& head = c->lines[s];
            if (!live(s) || head.kind != kLineKindPitched || head.startFrame <= firstFrame ||
                head.startFrame >= endFrame || std::find(done.begin(), done.end(), head.groupId) != done.end()) {
                continue;
            }
            const int32_t groupId = head.groupId;
            done.push_back(groupId);
            HarmonicLine* lines[kMaxHarmonicsPerGroup + 1];
            groupLines(groupId, lines);
            const int32_t start = head.startFrame;
            bool even = true;
            for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
                even = even && (lines[k] == nullptr || lines[k]->startFrame == start);
            }
            if (!even) {
                continue;
            }
            const float first = soundingLevel(groupId, start);
            float peak = first;
            int32_t peakFrame = start;
            for (int32_t j = start + 1; j < start + look; ++j) {
                const float v = soundingLevel(groupId, j);
                if (v > peak) {
                    peak = v;
                    peakFrame = j;
                }
            }
            // A struck or plucked note's measured level rises only while the
            // analysis window slides onto its attack; a swell rises longer.
            const int32_t window = analysisWindowFrames(head.kind, head.firstF0, mode);
            if (peakFrame - start < std::max(least, kSwellWindows * window) || !(peak > kSwellRise * first)) {
                const int32_t heir = octaveHeirStart(groupId, head.firstF0, start, window);
                if (heir < start) {
                    prependFrames(lines, heir, start);
                }
                continue;
            }
            // Frame by frame back in time, the partials no other note took
            // must fall against the frame after, and keep a share of the
            // level of all the partials at the start.
            float atStart[kMaxHarmonicsPerGroup + 1];
            float later[kMaxHarmonicsPerGroup + 1];
            float levels[kMaxHarmonicsPerGroup + 1];
            bool taken[kMaxHarmonicsPerGroup + 1];
            partialPeakLevels(lines, start, atStart, taken);
            std::copy(atStart, atStart + kMaxHarmonicsPerGroup + 1, later);
            int32_t from = start;
            for (int32_t j = start - 1; j >= firstFrame && start - j <= reach; --j) {
                partialPeakLevels(lines, j, levels, taken);
                float v = 0.0f;
                float after = 0.0f;
                float initial = 0.0f;
                for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
                    initial += atStart[k];
                    if (!taken[k]) {
                        v += levels[k];
                        after += later[k];
                    }
                }
                if (!(v > 0.0f) || !(v < after) || v < kSwellFloor * initial) {
                    break;
                }
                std::copy(levels, levels + kMaxHarmonicsPerGroup + 1, later);
                from = j;
            }
            from = std::min(from, stepRiseStart(groupId, head.firstF0, start));
            if (from == start || !prependFrames(lines, from, start)) {
                continue;
            }
            if (mode.polyphony == 1) {
                for (int32_t t = 0; t < c->lineCount; ++t) {
                    HarmonicLine& l = c->lines[t];
                    if (!live(t) || l.kind != kLineKindPitched || l.groupId == groupId || l.startFrame >= start ||
                        l.startFrame + l.frameCount <= from) {
                        continue;
                    }
                    if (l.startFrame >= from) {
                        releaseHarmonicLine(c, &l);
                    } else {
                        l.frameCount = static_cast<uint16_t>(from - l.startFrame);
                    }
                }
            }
        }
    }

    // F0 of a group at a frame: that of its first line with a measured
    // frame there; 0 when none has.
    float groupF0At(HarmonicLine* const* lines, int32_t frame) const {
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            const HarmonicLine* l = lines[k];
            if (l != nullptr && hasFrameAt(*l, frame)) {
                const LineFrame& f = l->frames[frame - l->startFrame];
                if ((f.flags & kLineFrameFilled) == 0 && f.f0 > 0.0f) {
                    return f.f0;
                }
            }
        }
        return 0.0f;
    }

    // Whether the new pitch's own partials swell after frame i: their
    // level peaks at least two analysis windows (and 40 ms) later, above
    // kSwellRise times their level at i. A struck or plucked note's reach
    // their level while the window slides onto its attack.
    bool ownPartialsSwell(float f0, float oldF0, int32_t i) const {
        const float first = ownPartialLevel(f0, oldF0, i);
        if (!(first > 0.0f)) {
            return false;
        }
        float peak = first;
        int32_t peakFrame = i;
        for (int32_t j = i + 1; j < i + framesFor(kSwellLookSeconds); ++j) {
            const float v = ownPartialLevel(f0, oldF0, j);
            if (v < 0.0f) {
                break;
            }
            if (v > peak) {
                peak = v;
                peakFrame = j;
            }
        }
        const int32_t window = analysisWindowFrames(kLineKindPitched, f0, mode);
        return peakFrame - i >= std::max(framesFor(kLeastSwellSeconds), kSwellWindows * window) &&
               peak > kSwellRise * first;
    }

    // The polyphonic kinds follow a low line's step to the next note within
    // one group (below 85 Hz the frequency window is wider than a
    // semitone), and its F0 glides over while the two fundamentals are too
    // close for the frame spectra to part (less than a bin apart): the note
    // is split only where the glide has arrived, well after the new note
    // began. Where a group's pitch leaves the pitch it held kStepSeconds
    // before by more than kRunnerUpReach, stays away for kStepHoldSeconds
    // and the new pitch's own partials swell, the frames of the glide, and
    // before them those where those partials were already heard, take the
    // new pitch, and the group is split there: the new note is a group of
    // its own.
    void splitGlidedSteps() {
        if (mode.polyphony == 1 || mode.mode253) {
            return;
        }
        const int32_t reach = framesFor(kStepSeconds);
        const int32_t hold = framesFor(kStepHoldSeconds);
        // Frames up to finalEnd are this block's to settle.
        const int32_t finalEnd = endFrame + gTrackedLookahead;
        // Every pitched group's unended lines by harmonic number, in one
        // pass; a group split off joins the list.
        using GroupLines = std::array<HarmonicLine*, kMaxHarmonicsPerGroup + 1>;
        std::vector<GroupLines> groups;
        std::unordered_map<int32_t, size_t> positions;
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& l = c->lines[s];
            if (!live(s) || l.kind != kLineKindPitched || l.harmonicNumber < 1 ||
                l.harmonicNumber > kMaxHarmonicsPerGroup) {
                continue;
            }
            const auto [at, added] = positions.try_emplace(l.groupId, groups.size());
            if (added) {
                groups.emplace_back();
                groups.back().fill(nullptr);
            }
            HarmonicLine*& slot = groups[at->second][l.harmonicNumber];
            if (slot == nullptr) {
                slot = &l;
            }
        }
        std::vector<float> held;
        for (size_t g = 0; g < groups.size(); ++g) {
            HarmonicLine** lines = groups[g].data();
            int32_t groupStart = INT32_MAX;
            int32_t groupEnd = 0;
            for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
                if (lines[k] != nullptr && lines[k]->frameCount > 0) {
                    groupStart = std::min<int32_t>(groupStart, lines[k]->startFrame);
                    groupEnd = std::max<int32_t>(groupEnd, lines[k]->startFrame + lines[k]->frameCount);
                }
            }
            for (int32_t i = std::max(groupStart + reach, firstFrame); i < groupEnd - hold; ++i) {
                const float oldF0 = groupF0At(lines, i - reach);
                const float f0 = groupF0At(lines, i);
                const float previous = groupF0At(lines, i - 1);
                if (!(oldF0 > 0.0f) || !(f0 > 0.0f) || !(previous > 0.0f)) {
                    continue;
                }
                const float old = pitchOf(oldF0);
                if (!(std::fabs(pitchOf(f0) - old) > kRunnerUpReach) ||
                    std::fabs(pitchOf(previous) - old) > kRunnerUpReach) {
                    continue;
                }
                // The new pitch holds: away from the old one by more than the
                // glide's start, within the step's reach of the crossing.
                bool stays = true;
                held.clear();
                for (int32_t j = i; j <= i + hold && stays; ++j) {
                    const float g = groupF0At(lines, j);
                    stays = g > 0.0f && std::fabs(pitchOf(g) - old) > kGlideShare * kRunnerUpReach &&
                            std::fabs(pitchOf(g) - pitchOf(f0)) <= kRunnerUpReach;
                    held.push_back(g);
                }
                if (!stays) {
                    continue;
                }
                std::nth_element(held.begin(), held.begin() + static_cast<ptrdiff_t>(held.size() / 2), held.end());
                const float newF0 = held[held.size() / 2];
                // Fundamentals a bin of the frame spectra apart or more are
                // parted there, and the new note is found as a group of its own.
                if (!(std::fabs(newF0 - oldF0) < gFftBinWidth) || !ownPartialsSwell(newF0, oldF0, i)) {
                    continue;
                }
                int32_t glide = i;
                while (glide - 1 > i - reach) {
                    const float g = groupF0At(lines, glide - 1);
                    if (!(g > 0.0f) || std::fabs(pitchOf(g) - old) <= kGlideStartShare * kRunnerUpReach) {
                        break;
                    }
                    --glide;
                }
                const int32_t start =
                    ownPartialsRiseStart(newF0, oldF0, glide, std::max(groupStart + 1, i - 2 * reach));
                if (start >= finalEnd || !roomForSplit(lines, start)) {
                    break;
                }
                for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
                    HarmonicLine* l = lines[k];
                    if (l == nullptr) {
                        continue;
                    }
                    for (int32_t j = std::max<int32_t>(start, l->startFrame); j < i && hasFrameAt(*l, j); ++j) {
                        LineFrame& f = l->frames[j - l->startFrame];
                        f.f0 = newF0;
                        f.components[0].frequencyLeft = f.components[0].frequencyRight =
                            static_cast<float>(l->harmonicNumber) * newF0;
                    }
                }
                GroupLines moved;
                splitGroupAt(lines, start, newF0, moved.data());
                groups.push_back(moved);
                break;
            }
        }
    }

    // Whether the table and the pool hold a new line for each of the
    // group's lines that sounds on from frame at.
    bool roomForSplit(HarmonicLine* const* lines, int32_t at) const {
        int32_t needed = 0;
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            const HarmonicLine* l = lines[k];
            needed += l != nullptr && l->startFrame < at && l->startFrame + l->frameCount > at ? 1 : 0;
        }
        int32_t freeSlots = kMaxLinesPerBlock - c->lineCount;
        for (int32_t s = 0; s < c->lineCount && freeSlots < needed; ++s) {
            freeSlots += (c->lines[s].flags & kLineEnded) != 0 ? 1 : 0;
        }
        return freeSlots >= needed && hasFreeLargeBlocks(c, needed);
    }

    // The frames of a group's lines from frame `at` on become a new group
    // of their own (first F0 f0), whose lines by harmonic number go to out.
    void splitGroupAt(HarmonicLine* const* lines, int32_t at, float f0, HarmonicLine** out) {
        const int32_t newId = takeGroupId();
        std::fill(out, out + kMaxHarmonicsPerGroup + 1, nullptr);
        for (int32_t k = 1; k <= kMaxHarmonicsPerGroup; ++k) {
            HarmonicLine* old = lines[k];
            if (old == nullptr) {
                continue;
            }
            const int32_t keep = at - old->startFrame;
            const int32_t moved = old->frameCount - keep;
            if (keep <= 0 || moved <= 0) {
                continue;
            }
            HarmonicLine* copy = nullptr;
            if (!splitHarmonicLineAt(c, old, at, newId, &copy) || copy == nullptr) {
                return;
            }
            copy->firstF0 = f0;
            out[k] = copy;
        }
    }

    // Every kind-1 group's lines padded to its longest; lines begun in the
    // look-ahead released.
    void finishBlock() {
        backdateSwells();
        splitGlidedSteps();
        for (int32_t s = 0; s < c->lineCount; ++s) {
            HarmonicLine& head = c->lines[s];
            if (!live(s) || head.kind != kLineKindPitched || (head.flags & kLineVisited) != 0) {
                continue;
            }
            int32_t longest = 0;
            for (int32_t t = s; t < c->lineCount; ++t) {
                const HarmonicLine& l = c->lines[t];
                if (live(t) && l.groupId == head.groupId) {
                    longest = std::max<int32_t>(longest, l.frameCount);
                }
            }
            for (int32_t t = s; t < c->lineCount; ++t) {
                HarmonicLine& l = c->lines[t];
                if (!live(t) || l.groupId != head.groupId) {
                    continue;
                }
                l.flags |= kLineVisited;
                const int32_t target = std::min(longest, frameBlockCapacity(c, l.frames));
                if (l.frameCount == 0) {
                    continue;
                }
                for (int32_t f = l.frameCount; f < target; ++f) {
                    l.frames[f] = l.frames[l.frameCount - 1];
                    l.frames[f].components[0].levelLeft = 0.0f;
                    l.frames[f].components[0].levelRight = 0.0f;
                    l.frames[f].flags = 0;
                }
                l.frameCount = static_cast<uint16_t>(std::max<int32_t>(l.frameCount, target));
            }
        }
        for (int32_t s = 0; s < c->lineCount; ++s) {
            c->lines[s].flags &= static_cast<uint8_t>(~kLineVisited);
            if (live(s) && c->lines[s].startFrame >= endFrame) {
                releaseHarmonicLine(c, &c->lines[s]);
            }
        }
    }
};

}  // namespace

int32_t panSide(int16_t pan, uint32_t passes) {
    if (passes < 3) {
        return 0;
    }
    return pan < -kPanSideLimit ? 1 : pan > kPanSideLimit ? 2 : 0;
}

void trackGroupCandidatesFrom(AnalysisContext* context, bool handOver, FrameGroupSource source) {
    Tracker tracker(context);
    const int32_t historyFrames = std::max(gGroupHistoryFrames, 0);
    HistoryFrame* history = context->groupHistory;
    {
        const HistoryFrame* previous = nullptr;
        uint32_t previousCount = 0;
        loadGroupHistory(context, &previous, &previousCount);
        const int32_t copied =
            previous != nullptr ? std::min<int32_t>(static_cast<int32_t>(previousCount), historyFrames) : 0;
        if (copied > 0) {
            std::memcpy(history, previous, sizeof(HistoryFrame) * static_cast<size_t>(copied));
        }
        for (int32_t f = copied; f < historyFrames; ++f) {
            std::memset(&history[f], 0, sizeof(HistoryFrame));
        }
    }
    tracker.restoreHandedOverLines(handOver);

    std::vector<int32_t> order;
    const int32_t last = context->endFrame + gLookaheadFrames;
    for (int32_t i = context->firstFrame; i < last; ++i) {
        const int32_t row = i - context->firstFrame;
        if (row >= context->candidateFrames) {
            break;
        }
        if (source != nullptr) {
            source(context, i, history, historyFrames);
        }
        const FrameGroup* candidates = context->frameGroups + static_cast<ptrdiff_t>(row) * kMaxFrameGroupsPerFrame;
        const int32_t count = std::min<int32_t>(context->frameGroupCounts[row], kMaxFrameGroupsPerFrame);
        order.resize(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            order[static_cast<size_t>(k)] = k;
        }
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return candidates[a].totalLevel > candidates[b].totalLevel;
        });
        for (int32_t k = 0; k < count; ++k) {
            if (!tracker.trackCandidate(candidates[order[static_cast<size_t>(k)]], i)) {
                break;
            }
        }
        tracker.pruneGroups(i);
    }
    if (handOver) {
        storeGroupHistory(context, history, static_cast<uint32_t>(historyFrames));
    }
    tracker.finishBlock();
}

void peaksFromLines(AnalysisContext* context) {
    const uint32_t passes = context->passCount;
    const float tolerance = harmonicTolerance(context->mode);
    constexpr int32_t kMaxRebuiltPeaks = 128;
    constexpr int32_t kKeptPeaks = 32;
    constexpr float kAbsorbHz = 6.5f;
    constexpr float kLowCrossing = 17.317154f;
    constexpr float kHighUnitHz = 310.0f;
    const int32_t last = context->endFrame + gLookaheadFrames;
    std::vector<SpectralPeak> peaks;
    for (int32_t i = context->firstFrame; i < last; ++i) {
        const int32_t row = i - context->firstFrame;
        if (row >= context->candidateFrames) {
            break;
        }
        peaks.clear();
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& l = context->lines[s];
            if ((l.flags & kLineEnded) != 0 || l.frames == nullptr || l.kind != kLineKindPitched ||
                l.harmonicNumber >= 24 || !hasFrameAt(l, i)) {
                continue;
            }
            const LineFrame& f = l.frames[i - l.startFrame];
            const float frequency = f.components[0].frequencyLeft;
            const float level = lineFrameLevel(f, passes);
            if (f.componentCount == 0 || !(frequency > 0.0f) || !(level > 10.0f)) {
                continue;
            }
            SpectralPeak p{};
            p.frequency = frequency;
            p.pitch = pitchOf(frequency);
            p.level = level;
            p.reference = 1.0f;
            p.pan = panFromLevels(f.components[0].levelLeft, f.components[0].levelRight);
            peaks.push_back(p);
        }
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const SpectralPeak& a, const SpectralPeak& b) { return a.level > b.level; });
        for (size_t a = 0; a < peaks.size(); ++a) {
            for (size_t b = a + 1; b < peaks.size();) {
                const float df = std::fabs(peaks[b].frequency - peaks[a].frequency);
                if (df > kAbsorbHz) {
                    ++b;
                    continue;
                }
                const float dp = std::fabs(peaks[b].pitch - peaks[a].pitch);
                const float distance = peaks[a].frequency < tolerance * kLowCrossing ? std::min(dp, df / tolerance)
                                                                                    : std::max(dp, df / kHighUnitHz);
                const float weight = 1.0f - std::min(distance, 1.0f);
                peaks[a].level = amplitudeToLevel(levelToAmplitude(peaks[a].level) +
                                                  levelToAmplitude(weight * peaks[b].level));
                peaks.erase(peaks.begin() + static_cast<ptrdiff_t>(b));
            }
        }
        if (peaks.size() > static_cast<size_t>(kMaxRebuiltPeaks)) {
            peaks.resize(kMaxRebuiltPeaks);
        }
        if (peaks.size() > static_cast<size_t>(kKeptPeaks)) {
            const float floorLevel = std::min(peaks.front().level / 16.0f, 50.0f);
            while (peaks.size() > static_cast<size_t>(kKeptPeaks) && peaks.back().level <= floorLevel) {
                peaks.pop_back();
            }
        }
        SpectralPeak* out = context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
        std::copy(peaks.begin(), peaks.end(), out);
        context->framePeakCounts[row] = static_cast<uint16_t>(peaks.size());
    }
}
