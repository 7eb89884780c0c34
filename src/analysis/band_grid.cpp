// The band-energy grid of a block: one cell per sub-bin of the band table
// and frame, measured on the whole signal; the residual grid after the
// pitched lines are removed (which becomes the unpitched lines of the
// block); the band level at a frequency; and the per-band groups of a
// frame's cells. Works on the worker's own context; owns no globals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Slot type of raw band energy, as the builder leaves every cell.
constexpr uint8_t kRawEnergy = 126;
// The top of the low-range modes' grid (Hz).
constexpr float kLowRangeGridTop = 24000.0f;
// A cell within this share of a sub-bin of a frequency counts for it.
constexpr float kNearCellDivisor = 1.9f;
// A taken cell counts for its group from this level on.
constexpr float kAudibleCellLevel = 0.5f;
// Phases are stored packed as phase x 10,000 + 0.5001.
constexpr double kPhaseScale = 10000.0;

// The mark is an integer whose bits are kept in a float field. Comparing the bits matters: the
// pattern of -1 is a NaN when read as a float, and a NaN never equals itself, so a float
// comparison would miss taken cells.
int32_t markOf(const BandCell& cell, int32_t slot) { return std::bit_cast<int32_t>(cell.slotMark[slot]); }
constexpr int32_t kTakenMark = -1;

// Views 1 and 2 give the left and right level. Any other view gives the mean of the two, or the
// left level alone when there is a single channel pass.
float slotViewLevel(const BandCellSlot& slot, int32_t view, uint32_t passes) {
    if (view == 1) {
        return slot.leftLevel;
    }
    if (view == 2) {
        return slot.rightLevel;
    }
    return passes <= 1 ? slot.leftLevel : (slot.leftLevel + slot.rightLevel) * 0.5f;
}

// The left phase goes into the low 16 bits and the right into the high 16. A wrapped angle stays
// below 2 pi, so the largest packed value is 62832 and fits. Example: pi / 2 gives 15707.96 +
// 0.5001, stored as 15708.
uint32_t packPhases(float left, float right) {
    auto pack = [](float phase) {
        return static_cast<uint32_t>(wrapAngle(phase) * kPhaseScale + 0.5001) & 0xFFFFu;
    };
    return pack(left) | (pack(right) << 16);
}

// The slot-type passes of a group column (Part of the group builder's table).
int32_t groupPasses(int32_t slot, const AnalysisModeSettings& mode, uint8_t* out) {
    // The order of the types matters: buildBandGroups makes groups in this order and stops at its
    // group limit, so earlier types get room first. Type 18 joins column 0 only when polyphony is
    // 0.
    if (slot == 0) {
        out[0] = kRawEnergy;
        out[1] = 2;
        out[2] = 18;
        return mode.polyphony == 0 ? 3 : 2;
    }
    if (slot == 1) {
        out[0] = 16;
        out[1] = 17;
        return 2;
    }
    if (slot < kBandCellSlots) {
        if (mode.lowRange) {
            out[0] = 64;
            return 1;
        }
        out[0] = 17;
        out[1] = mode.polyphony == 0 ? 18 : 64;
        return 2;
    }
    // A slot beyond the last column has no passes, so the group builder returns no groups for it.
    return 0;
}

}  // namespace

// Outside the low-range modes both limits are 0, which means there is no range: bandLevelAt then
// returns 0 for every frequency and a quick buildBandGrid ends at once.
void bandGridLimits(const AnalysisModeSettings& mode, float* low, float* high) {
    if (mode.lowRange) {
        *low = lowestAnalysedFrequency();
        *high = kLowRangeGridTop;
    } else {
        *low = 0.0f;
        *high = 0.0f;
    }
}

// Adds the chosen slots of each cell near the frequency as amplitudes, keeps the loudest cell and
// turns that back into a level. Bit n of slotMask selects slot n; typeFilter 0 accepts every slot
// type. A frequency or frame outside the grid gives 0.
float bandLevelAt(const AnalysisContext* context, int32_t frame, float frequency, int32_t view, uint8_t slotMask,
                  uint8_t typeFilter) {
    float low = 0.0f;
    float high = 0.0f;
    bandGridLimits(context->mode, &low, &high);
    // Both limits are exclusive, and the negated test also sends a NaN frequency to the 0 result.
    if (!(frequency > low && frequency < high)) {
        return 0.0f;
    }
    // Row 0 of the grid is the oldest history frame, not firstFrame. With firstFrame 100 and 20
    // history frames, frame 85 is row 5.
    const int32_t row = frame - (context->firstFrame - gBandHistoryFrames);
    if (row < 0 || row >= context->bandGridFrames) {
        return 0.0f;
    }
    const BandCell* cells = context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
    const int32_t count = context->bandCellCounts[row];
    // Slightly more than half a bin, so cells one bin width apart leave no gap: for a width of 10
    // Hz the reach is 5.26 Hz. A frequency midway between two cells then matches both, which is
    // why the largest is taken and not their sum.
    const float reach = gFrameBinWidth / kNearCellDivisor;
    float largest = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        if (std::fabs(cells[k].frequency - frequency) > reach) {
            continue;
        }
        float sum = 0.0f;
        for (int32_t slot = 0; slot < kBandCellSlots; ++slot) {
            if ((slotMask & (1u << slot)) == 0 || (typeFilter != 0 && cells[k].slotType[slot] != typeFilter)) {
                continue;
            }
            sum += levelToAmplitude(slotViewLevel(cells[k].slots[slot], view, context->passCount));
        }
        largest = std::max(largest, sum);
    }
    return amplitudeToLevel(largest);
}

// Returns the 1-based sub-bin nearest to the frequency, or 0 when the code is no band or the index
// would not fit a group's harmonics array. Callers must test for 0 before using index - 1.
int32_t subBinIndex(uint8_t bandCode, float frequency) {
    if (!isBandKind(bandCode)) {
        return 0;
    }
    for (int32_t j = 0; j < gBandTableCount; ++j) {
        const BandTableEntry& band = gBandTable[j];
        if (static_cast<uint8_t>(band.code) != bandCode) {
            continue;
        }
        // Guards the division below; a NaN count is refused as well.
        if (!(band.binCount > 0.0f)) {
            return 0;
        }
        // Sub-bin 1 sits on the lower edge, and 1.5 is that 1 plus a half for rounding. For a band
        // of 100 to 200 Hz with 4 bins the width is 25 Hz, so 125 Hz gives 1 + 1.5 = 2.5 and index
        // 2.
        const int32_t index = static_cast<int32_t>((frequency - band.lowerEdge) /
                                                       ((band.upperEdge - band.lowerEdge) / band.binCount) +
                                                   1.5f);
        return (index >= 1 && index <= kMaxHarmonicsPerGroup) ? index : 0;
    }
    return 0;
}

// For each band and slot type, gathers the cells that share one mark in this slot column and turns
// them into one group. The column is used up on the way: marks of gathered cells are overwritten,
// so a second call on the same cells finds nothing there. The harmonics of a group are the
// sub-bins of its band.
void buildBandGroups(BandCell* cells, int32_t cellCount, FrameGroup* groups, int32_t* groupCount, int32_t slot,
                     const AnalysisModeSettings& mode, uint32_t passes) {
    *groupCount = 0;
    uint8_t types[3];
    const int32_t passCount = groupPasses(slot, mode, types);
    int32_t taken[kMaxHarmonicsPerGroup];
    for (int32_t j = 0; j < gBandTableCount; ++j) {
        const BandTableEntry& band = gBandTable[j];
        const uint8_t code = static_cast<uint8_t>(band.code);
        const int32_t bins = std::min(static_cast<int32_t>(band.binCount), kMaxHarmonicsPerGroup);
        for (int32_t p = 0; p < passCount; ++p) {
            const uint8_t type = types[p];
            // Each round handles one mark value, set by the first free cell it meets. Marks 5, 7,
            // 5 give a group of two cells, then a group of one, then an empty round that ends the
            // loop. Every round that goes on has taken at least one cell, so the loop terminates.
            for (;;) {
                int32_t takenCount = 0;
                int32_t mark = 0;
                float sum = 0.0f;
                int32_t counted = 0;
                for (int32_t k = 0; k < cellCount && takenCount < kMaxHarmonicsPerGroup; ++k) {
                    BandCell& cell = cells[k];
                    // Both edges are lowered by 0.001 Hz so that a cell meant to lie on an edge
                    // stays with the band that starts there despite float rounding: 199.9995 Hz
                    // belongs to the band from 200 Hz. The upper edge is exclusive, so adjoining
                    // bands do not share a cell.
                    if (!(cell.frequency >= band.lowerEdge - 0.001f && cell.frequency < band.upperEdge - 0.001f) ||
                        cell.slotType[slot] != type || markOf(cell, slot) == kTakenMark) {
                        continue;
                    }
                    if (takenCount == 0) {
                        mark = markOf(cell, slot);
                    } else if (markOf(cell, slot) != mark) {
                        continue;
                    }
                    cell.slotMark[slot] = std::bit_cast<float>(kTakenMark);
                    taken[takenCount++] = k;
                    sum += cell.total;
                    counted += cellViewLevel(cell.slots[slot], passes) >= kAudibleCellLevel ? 1 : 0;
                }
                // The round ends this type when it found no cell, or none that reaches the audible
                // level. Cells it took stay marked as taken.
                if (counted == 0) {
                    break;
                }
                // A full group array ends the whole build, so bands earlier in the table have
                // priority.
                if (*groupCount >= kMaxFrameGroupsPerFrame) {
                    return;
                }
                FrameGroup& group = groups[(*groupCount)++];
                std::memset(&group, 0, sizeof group);
                // The sum covers all gathered cells, including those below the audible level and
                // those that get no sub-bin below.
                group.totalLevel = sum;
                group.fundamental = band.lowerEdge;
                group.pan = cells[taken[0]].pan;
                group.kind = type;
                // The shared mark survives here, as bits, because the cells' own copies are
                // already overwritten.
                group.spare = std::bit_cast<float>(mark);
                for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
                    // The memset left 0, which is a valid cell index, so unused contributors need
                    // -1.
                    std::fill(std::begin(group.harmonics[h].contributors), std::end(group.harmonics[h].contributors), -1);
                    if (h < bins) {
                        // Sub-bins without a cell keep their nominal frequency at level 0; cells
                        // found below replace it with their own.
                        group.harmonics[h].peak.frequency = bandBinFrequency(code, h + 1);
                    }
                }
                for (int32_t t = 0; t < takenCount; ++t) {
                    const BandCell& cell = cells[taken[t]];
                    const int32_t index = subBinIndex(code, cell.frequency);
                    if (index < 1) {
                        continue;
                    }
                    FrameGroupHarmonic& harmonic = group.harmonics[index - 1];
                    harmonic.peak.frequency = cell.frequency;
                    harmonic.peak.level = cell.total;
                    harmonic.peak.flags = 0;
                    harmonic.peak.pan = cell.pan;
                    // The cell itself carries the phases and the slot's levels.
                    harmonic.contributors[0] = taken[t];
                    harmonic.contributorCount = 1;
                }
            }
        }
    }
}

// Measures the cells of frames fromFrame to the last usable frame, both included, and in segment
// mode then builds the unpitched segments over the whole block. Returns the frame after the last
// one measured, or firstFrame with no segments when there is nothing to do. quick measures only
// cells inside the low-range limits.
int32_t buildBandGrid(AnalysisContext* context, int32_t fromFrame, bool quick, UnpitchedSegment* previousSegments,
                      uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount) {
    *segments = nullptr;
    *segmentCount = 0;
    const AnalysisModeSettings& mode = context->mode;
    float low = 0.0f;
    float high = 0.0f;
    bandGridLimits(mode, &low, &high);
    if (quick && high == 0.0f) {
        return context->firstFrame;
    }
    context->maxSubBins = 0;
    const bool segmentMode = mode.lowRange || mode.polyphony == 0;
    // last is inclusive. Segment mode also covers the lookahead frames, since its segments run on
    // past the block's end.
    int32_t last = context->endFrame + (segmentMode ? gLookaheadFrames - 1 : 0);
    const int32_t track = analysisTrack();
    const double period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    if (gSourceSeconds != 0.0f && period > 0.0) {
        // The end of the source as a buffer frame. With 10 s at a period of 0.01 s, firstFrame 20
        // and blockStartFrame 900, the limit is 20 + 1000 - 900 = 120.
        const int32_t limit =
            context->firstFrame + static_cast<int32_t>(gSourceSeconds / period) - context->blockStartFrame;
        last = std::min(last, limit);
    }
    if (fromFrame >= last) {
        return context->firstFrame;
    }
    const int32_t hop = analysisHop();
    const double rate = analysisSampleRate();
    // One period of the bin width in samples, for example 44100 / 10 Hz = 4410, so the window is
    // just long enough to tell neighbouring bins apart.
    const int32_t window = gFrameBinWidth > 0.0f ? static_cast<int32_t>(rate / gFrameBinWidth + 0.5001) : 0;
    const uint32_t passes = context->passCount;
    const int32_t gridFirst = context->firstFrame - gBandHistoryFrames;
    for (int32_t frame = fromFrame; frame <= last; ++frame) {
        const int32_t row = frame - gridFirst;
        if (row < 0 || row >= context->bandGridFrames) {
            continue;
        }
        BandCell* cells = context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
        context->bandCellCounts[row] = 0;
        // Centres the window on the middle of the frame: frame 10, hop 512 and window 4410 give
        // 5120 + 256 - 2205 = 3171.
        const int32_t start = frame * hop + hop / 2 - window / 2;
        // Must come before the frame's measurements: it drops the energies of the previous range,
        // and the new ones are then computed once and shared by the cells of this frame.
        beginMeasurementRange(context, start, start + window);
        int32_t count = 0;
        for (int32_t j = 0; j < gBandTableCount && count < kBandCellsPerFrame; ++j) {
            const BandTableEntry& band = gBandTable[j];
            const int32_t bins = static_cast<int32_t>(band.binCount);
            context->maxSubBins = std::max(context->maxSubBins, bins);
            for (int32_t k = 1; k <= bins && count < kBandCellsPerFrame; ++k) {
                BandCell& cell = cells[count++];
                std::memset(&cell, 0, sizeof cell);
                cell.frequency = bandBinFrequency(static_cast<uint8_t>(band.code), k);
                cell.slotType[0] = kRawEnergy;
                float values[kMaxChannelPasses] = {};
                float phases[kMaxChannelPasses] = {};
                // A cell outside the quick range stays silent but still takes its place, so the
                // position of a cell in its row is the same with and without quick.
                if (!(quick && !(cell.frequency > low && cell.frequency < high))) {
                    // Stereo measures left and right only; the mix view is not needed because the
                    // total is formed from their mean.
                    const int32_t firstView = passes <= 1 ? 0 : 1;
                    const int32_t endView = passes <= 1 ? 1 : 3;
                    for (int32_t view = firstView; view < endView; ++view) {
                        SinusoidMeasurement m{};
                        m.frequency = cell.frequency;
                        m.band = kBlockSignal;
                        m.view = static_cast<uint8_t>(view);
                        m.rangeStart = start;
                        m.rangeEnd = start + window;
                        measureSinusoid(context, frame, &m, false, false, false);
                        // The unit depends on the mode: cells hold linear amplitudes in segment
                        // mode and levels otherwise.
                        values[view] = segmentMode ? m.amplitude : amplitudeToLevel(m.amplitude);
                        phases[view] = m.phase;
                    }
                }
                if (passes <= 1) {
                    cell.pan = 0;
                    cell.total = values[0];
                    cell.slots[0].leftLevel = cell.slots[0].rightLevel = values[0];
                    cell.leftPhase = cell.rightPhase = phases[0];
                } else {
                    cell.pan = panFromLevels(values[1], values[2]);
                    cell.total = (values[1] + values[2]) / 2.0f;
                    cell.slots[0].leftLevel = values[1];
                    cell.slots[0].rightLevel = values[2];
                    cell.leftPhase = phases[1];
                    cell.rightPhase = phases[2];
                }
                cell.packedPhases = packPhases(cell.leftPhase, cell.rightPhase);
                cell.slots[0].frequency = cell.frequency;
                cell.slotCount = 1;
            }
        }
        context->bandCellCounts[row] = static_cast<uint16_t>(count);
    }
    if (!segmentMode) {
        return last + 1;
    }
    // These frames were not measured by this call and hold cells from before. Each is put back to
    // a single raw slot, rebuilt from its total and pan, so that buildBandSegments gets them in
    // the same form as fresh cells.
    for (int32_t frame = context->firstFrame; frame < fromFrame; ++frame) {
        const int32_t row = frame - gridFirst;
        if (row < 0 || row >= context->bandGridFrames) {
            continue;
        }
        BandCell* cells = context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
        for (int32_t k = 0; k < context->bandCellCounts[row]; ++k) {
            BandCell& cell = cells[k];
            float left = 1.0f;
            float right = 1.0f;
            stereoPanGains(&left, &right, cell.pan, passes <= 1 ? 1 : 2);
            cell.slots[0].leftLevel = cell.total * left;
            cell.slots[0].rightLevel = passes <= 1 ? cell.total : cell.total * right;
            // Old types and marks in the other slots would otherwise be taken for results of this
            // block.
            for (int32_t slot = 1; slot < kBandCellSlots; ++slot) {
                cell.slots[slot].leftLevel = cell.slots[slot].rightLevel = 0.0f;
                cell.slotType[slot] = 0;
                cell.slotMark[slot] = 0.0f;
            }
            cell.slotType[0] = kRawEnergy;
            cell.slotMark[0] = 0.0f;
            cell.slotCount = 1;
        }
    }
    buildBandSegments(context, context->firstFrame, last, previousSegments, previousCount, segments, segmentCount,
                      !quick);
    return last + 1;
}

// The same condition as segmentMode in buildBandGrid; the two must change together, because
// without it no segments are built.
bool residualBandGridWanted(const AnalysisModeSettings& mode) { return mode.lowRange || mode.polyphony == 0; }

// Removes the pitched lines from the block signals, measures the grid on what is left, stores it
// and then continues the band groups and tracks. The subtraction changes the context's signals, so
// work that needs the full sound has to come earlier.
void buildResidualBandGrid(AnalysisContext* context) {
    const int32_t from = context->firstFrame - gBandHistoryFrames;
    // Inclusive, hence the - 1. With endFrame 200, 30 lookahead and 20 overlap frames the last
    // frame is 219.
    const int32_t to = std::min(context->endFrame + gLookaheadFrames, context->endFrame + gOverlapFrames) - 1;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        const HarmonicLine& line = context->lines[s];
        if ((line.flags & kLineEnded) != 0 || line.frames == nullptr || line.kind != kLineKindPitched) {
            continue;
        }
        // Clipping to the line's own frames keeps the index frame - startFrame inside its array: a
        // line of 10 frames from 50 ends at 59.
        const int32_t first = std::max<int32_t>(from, line.startFrame);
        const int32_t end = std::min<int32_t>(to, line.startFrame + line.frameCount - 1);
        for (int32_t frame = first; frame <= end; ++frame) {
            const LineFrame& f = line.frames[frame - line.startFrame];
            for (int32_t component = 0; component < std::min<int32_t>(f.componentCount, kComponentsPerLineFrame);
                 ++component) {
                // Subtracting from the full block signals alone is enough here, because the grid
                // is measured on kBlockSignal and never reads the sub-bands.
                subtractComponentFromBands(context, line, frame, component, false, true, true, false);
            }
        }
    }
    UnpitchedSegment* previous = nullptr;
    uint16_t previousCount = 0;
    const int32_t covered = loadResidualBandGrid(context, &previous, &previousCount);
    UnpitchedSegment* segments = nullptr;
    uint16_t segmentCount = 0;
    // Measuring starts where the loaded cells end, but not before the block's first frame.
    int32_t stored = buildBandGrid(context, std::max(context->firstFrame, covered), false, previous, previousCount,
                                   &segments, &segmentCount);
    // With polyphony other than 0 the stored extent stops at endFrame, whatever buildBandGrid
    // returned.
    if (context->mode.polyphony != 0) {
        stored = context->endFrame;
    }
    storeResidualBandGrid(context, stored, segments, segmentCount);
    const int32_t gridFirst = context->firstFrame - gBandHistoryFrames;
    // Empties the history and lookahead rows, leaving firstFrame to endFrame - 1. A zero count is
    // enough, since readers such as bandLevelAt go by it. This has to follow the store call, which
    // could not find those cells afterwards.
    for (int32_t frame = gridFirst; frame < context->endFrame + gLookaheadFrames; ++frame) {
        const int32_t row = frame - gridFirst;
        if (row >= 0 && row < context->bandGridFrames && (frame < context->firstFrame || frame >= context->endFrame)) {
            context->bandCellCounts[row] = 0;
        }
    }
    continueBandGroups(context);
    buildTrackFrameIndex(context, true);
    splitTracksAtLevelJumps(context, context->firstFrame, context->endFrame);
    joinBandTails(context);
}
