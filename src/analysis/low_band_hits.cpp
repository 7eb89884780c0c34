// Low-band hits and the band background of the unpitched segment stage: the
// percussive hits of the cells at or below 500 Hz are marked in slot 1 of the
// band grid, and every 500 Hz band gets a background level per frame (the
// lower sixth of the levels around it). Also the level helpers of the stage.
// Works on the band grid of the worker's context while its levels are
// amplitudes. Owns no globals.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_lines.h"

namespace {

// Cells up to this frequency are the low band of the hits (Hz).
constexpr float kLowBandTopHz = 500.0f;
// Cells from this frequency on make the background of a band (Hz).
constexpr float kBackgroundFromHz = 500.0f;
// dB steps of the hit rules as amplitude factors.
constexpr float kPlus5Db = 1.778f;
constexpr float kMinus1Db = 0.8912509f;
constexpr float kMinus5Db = 0.5623413f;
constexpr float kMinus10Db = 0.3162278f;
constexpr float kMinus15Db = 0.1778279f;
// A rise must also exceed the earlier level by this much.
constexpr float kRiseMargin = 48.0f;
// Absolute step beside the factor tests: once a hit has dipped, rising by more than this over the
// frame before ends it.
constexpr float kReturnMargin = 16.0f;
// Prominence factors of a hit over its surroundings (+5, +7 and +10 dB).
constexpr float kProminenceHigh = 1.778f;
constexpr float kProminenceMid = 2.239f;
constexpr float kProminenceLow = 3.162f;
// Weakest level a run may be extended into.
constexpr float kExtendFloor = 16.0f;
// A run of hits whose energy centre lies from here up is of type 17 (Hz).
constexpr float kHighHitCentreHz = 125.0f;
// Windows of 7 bands and the least cells one needs (4 bands' worth).
constexpr int32_t kWindowBands = 7;
// A window is used only when the row holds at least this many bands' worth of cells counted from
// the window's start, even if that start is negative.
constexpr int32_t kWindowFitBands = 4;
// Lower bound of the peak that scales the histogram, so a silent window neither divides by zero
// nor spreads its faint levels over all bins.
constexpr float kBackgroundPeakFloor = 1024.0f;

// Takes a fraction of full scale into the grid's level domain: 1.0 gives 32767, smaller fractions
// shrink by the power kAmplitudeExponent.
float hitThreshold(double fraction) { return static_cast<float>(32767.0 * std::pow(fraction, kAmplitudeExponent)); }

// View of the band grid addressed by buffer frame instead of row. The rows start with the history
// frames, so gridFirst lies gBandHistoryFrames before the context's first frame.
struct Grid {
    AnalysisContext* c;
    int32_t gridFirst;    // buffer frame of row 0
    uint32_t passes;

    BandCell* row(int32_t frame) const {
        const int32_t r = frame - gridFirst;
        if (r < 0 || r >= c->bandGridFrames) {
            return nullptr;
        }
        return c->bandGrid + static_cast<ptrdiff_t>(r) * kBandCellsPerFrame;
    }
    int32_t count(int32_t frame) const {
        const int32_t r = frame - gridFirst;
        return (r < 0 || r >= c->bandGridFrames) ? 0 : c->bandCellCounts[r];
    }
    // Reads 0 outside the grid or past the row's cell count, which lets the hit rules look at
    // neighbouring frames without checks of their own. A negative cell is not caught.
    float level(int32_t frame, int32_t cell, int32_t slot) const {
        const BandCell* cells = row(frame);
        if (cells == nullptr || cell >= count(frame)) {
            return 0.0f;
        }
        return cellViewLevel(cells[cell].slots[slot], passes);
    }
    // Only type 16 counts. Cells turned to type 17 in step 5 stop being hits here, and step 6
    // depends on that.
    bool isHit(int32_t frame, int32_t cell) const {
        const BandCell* cells = row(frame);
        return cells != nullptr && cell < count(frame) && cells[cell].slotType[1] == 16;
    }
    // The last frame up to last of the run of hits of a cell that goes on
    // from frame.
    int32_t hitRunEnd(int32_t frame, int32_t cell, int32_t last) const {
        // The starting frame itself is not tested; callers have already found it to be a hit.
        while (frame + 1 <= last && isHit(frame + 1, cell)) {
            ++frame;
        }
        return frame;
    }
};

}  // namespace

// With one pass only the left level counts; otherwise both sides are averaged, so 100 and 50 give
// 75.
float cellViewLevel(const BandCellSlot& slot, uint32_t passes) {
    return passes <= 1 ? slot.leftLevel : (slot.leftLevel + slot.rightLevel) * 0.5f;
}

float dbFactor(float db) {
    struct Step {
        float db;
        float factor;
    };
    static const Step kSteps[] = {
        {0.0f, 1.0f},          {10.0f, 3.1622777f}, {20.0f, 10.0f},       {30.0f, 31.622776f},
        {40.0f, 100.0f},       {3.0f, 1.4125376f},  {6.0f, 1.9952623f},   {9.0f, 2.818383f},
        {12.0f, 3.9810717f},   {15.0f, 5.623413f},  {7.0f, 2.2387211f},   {14.0f, 5.0118723f},
        {-1.0f, 0.8912509f},   {-2.0f, 0.7943282f},
    };
    // The match is exact, so only these very values take the tabled factor. Any other goes through
    // the power: 5 dB gives 10^0.25, about 1.778.
    for (const Step& step : kSteps) {
        if (step.db == db) {
            return step.factor;
        }
    }
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// Counts the leading cells up to and including 500 Hz. It stops at the first higher one, so the
// cells must be in ascending order of frequency.
int32_t lowBandCellCount(const BandCell* cells, int32_t count) {
    int32_t n = 0;
    while (n < count && cells[n].frequency <= kLowBandTopHz) {
        ++n;
    }
    return n;
}

// Steps 1 to 6 only set types and provisional slot 1 levels, while slot 0 keeps the untouched
// spectrum they all measure. Step 7 then moves the energy, so it must stay last. Running again
// over rows that still carry type 16 or 17 would replace their slot 1 levels with the zeros left
// in slot 0.
void markLowBandHits(AnalysisContext* context, int32_t first, int32_t last) {
    const Grid g{context, context->firstFrame - gBandHistoryFrames, context->passCount};
    const float thresholdLow = hitThreshold(0.075);
    const float thresholdHigh = hitThreshold(0.2);
    const int32_t track = analysisTrack();
    const double period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    auto roundedFrames = [&](double seconds) {
        // At least one frame, also when no track or period is known. With a period of 0.01 s, 0.2
        // s becomes 20 frames.
        return period > 0.0 ? std::max(1, static_cast<int32_t>(std::lround(seconds / period))) : 1;
    };
    // After this clamp each frame from first to last has a row, so the steps below may use g.row()
    // without a null test.
    first = std::max(first, g.gridFirst);
    last = std::min(last, g.gridFirst + context->bandGridFrames - 1);
    if (last < first) {
        return;
    }
    // The low cells are the same sub-bins in every row.
    int32_t lowCells = 0;
    for (int32_t f = first; f <= last && lowCells == 0; ++f) {
        if (g.count(f) > 0) {
            lowCells = lowBandCellCount(g.row(f), g.count(f));
        }
    }
    if (lowCells == 0) {
        return;
    }
    // Serves only for the cell frequencies. It cannot stay null, because lowCells above 0 means
    // that a filled row was found.
    const BandCell* reference = nullptr;
    for (int32_t f = first; f <= last && reference == nullptr; ++f) {
        reference = g.count(f) > 0 ? g.row(f) : nullptr;
    }
    auto cellHz = [&](int32_t cell) { return reference[cell].frequency; };
    auto lv = [&](int32_t f, int32_t cell) { return g.level(f, cell, 0); };
    // An onset exceeds o and rises by more than 5 dB and 48 over the frame before, or does so over
    // two frames while still rising. For 1000, 1500, 2500 the single step fails (2500 < 2667), but
    // 2500 > 1778 passes if o is lower. Below a level of about 62 the margin is the stricter of
    // the two tests.
    auto onsetAt = [&](int32_t f, int32_t cell, float o) {
        const float m = lv(f, cell);
        const float l = lv(f - 1, cell);
        if (!(m > o)) {
            return false;
        }
        if (m > kPlus5Db * l && m > l + kRiseMargin) {
            return true;
        }
        if (f >= first + 2) {
            const float l2 = lv(f - 2, cell);
            return m > l && m > kPlus5Db * l2 && m > l2 + kRiseMargin;
        }
        return false;
    };

    // 1. Onsets.
    for (int32_t cell = 0; cell < lowCells; ++cell) {
        // The cell at exactly 500 Hz needs the higher threshold and allows a shorter hit. Steps 3,
        // 5 and 6 leave it out by testing for less than 500 Hz.
        const bool top = cellHz(cell) == kLowBandTopHz;
        const float o = top ? thresholdHigh : thresholdLow;
        const int32_t longest = roundedFrames(top ? 0.15 : 0.2);
        for (int32_t f = first + 1; f <= last; ++f) {
            if (!onsetAt(f, cell, o)) {
                continue;
            }
            float peak = lv(f, cell);
            int32_t riseEnd = f;
            // The rise lasts until a frame falls more than 5 dB under the peak so far, so riseEnd
            // may lie after the loudest frame. In 1000, 1200, 800, 600 the limit after 1200 is
            // 675, and riseEnd is the frame of 800.
            while (riseEnd + 1 <= last && lv(riseEnd + 1, cell) >= kMinus5Db * peak) {
                peak = std::max(peak, lv(riseEnd + 1, cell));
                ++riseEnd;
            }
            bool dip = false;
            int32_t e = riseEnd + 1;
            for (; e <= last; ++e) {
                const float p = lv(e, cell);
                const float previous = lv(e - 1, cell);
                const float p2 = lv(e - 2, cell);
                // Stricter than onsetAt: the level must jump over both earlier frames, so a new
                // stroke ends this hit instead of lengthening it.
                const bool newOnset =
                    p > kPlus5Db * previous && p > previous + kRiseMargin && p > kPlus5Db * p2 && p > p2 + kRiseMargin;
                // The decay ends 10 dB under the peak, below o, at a new onset, or when the level
                // stops falling after a dip. With peak 1000, the levels 500, 480 end at 500: the
                // fall to 500 is a dip, and 480 is above 0.891 * 500 = 446.
                if (p < kMinus10Db * peak || (dip && (p >= kMinus1Db * previous || p > previous + kReturnMargin)) ||
                    newOnset || p < o) {
                    break;
                }
                if (p < kMinus5Db * previous) {
                    dip = true;
                }
            }
            const int32_t hitEnd = e - 1;
            int32_t start = f;
            int32_t quiet = 0;
            // Walks back from the end of the rise to trim a weak lead-in, never past the onset
            // frame f. Frames 10 to 15 dB under the peak are tolerated only while they keep
            // falling backwards, and at most two of them; anything weaker cuts at once.
            for (int32_t b = riseEnd - 1; b >= f; --b) {
                const float v = lv(b, cell);
                const float after = lv(b + 1, cell);
                bool stop = v < kMinus15Db * peak || v < o;
                if (!stop && v < kMinus10Db * peak) {
                    ++quiet;
                    stop = quiet >= 3 || v >= kMinus1Db * after || v > after + kReturnMargin;
                }
                if (stop) {
                    start = b + 1;
                    break;
                }
            }
            const int32_t length = hitEnd - start + 1;
            // A longer stretch is taken as sustained sound and stays unmarked.
            if (length >= 1 && length <= longest) {
                for (int32_t h = start; h <= hitEnd; ++h) {
                    BandCell& c = g.row(h)[cell];
                    c.slotType[1] = 16;
                    // Provisional: each frame of the hit holds the peak, which step 2 compares
                    // with the surroundings. Step 7 replaces it with the real levels.
                    c.slots[1].leftLevel = c.slots[1].rightLevel = peak;
                    c.slotMark[1] = 0.0f;
                }
            }
            // Skips the whole stretch even when it was too long, so its later frames are not
            // tested as onsets of their own.
            f = std::max(f, hitEnd);
        }
    }

    // 2. Pruning of hits that do not stand out.
    for (int32_t cell = 0; cell < lowCells; ++cell) {
        const float hz = cellHz(cell);
        // The factor grows towards low frequencies, but below 100 Hz it applies to the smaller
        // threshold.
        const float d = hz > 150.0f ? kProminenceHigh * thresholdHigh
                        : hz >= 100.0f ? kProminenceMid * thresholdHigh
                                       : kProminenceLow * thresholdLow;
        for (int32_t f = first; f <= last; ++f) {
            if (!g.isHit(f, cell)) {
                continue;
            }
            const int32_t runEnd = g.hitRunEnd(f, cell, last);
            float top = 0.0f;
            for (int32_t h = f; h <= runEnd; ++h) {
                top = std::max(top, g.level(h, cell, 1));
            }
            // Mean of up to two frames on each side, stopping at another hit or the range border.
            // Levels 100 and 200 before and a single 300 after give 200; with no such frame the
            // mean is 0.
            float around = 0.0f;
            int32_t aroundCount = 0;
            for (int32_t k = 1; k <= 2 && f - k >= first && !g.isHit(f - k, cell); ++k) {
                around += lv(f - k, cell);
                ++aroundCount;
            }
            for (int32_t k = 1; k <= 2 && runEnd + k <= last && !g.isHit(runEnd + k, cell); ++k) {
                around += lv(runEnd + k, cell);
                ++aroundCount;
            }
            const float mean = aroundCount > 0 ? around / static_cast<float>(aroundCount) : 0.0f;
            // A weak run survives if the cell below or above holds a slot 1 level of at least d in
            // one of its frames. Cells are handled upwards, so the lower neighbour has already
            // been pruned and the upper one has not.
            if (top - mean < d) {
                bool neighbour = false;
                for (int32_t h = f; h <= runEnd && !neighbour; ++h) {
                    for (int32_t n : {cell - 1, cell + 1}) {
                        if (n >= 0 && n < g.count(h)) {
                            const float v = g.level(h, n, 1);
                            neighbour = neighbour || (v >= d && v != 0.0f);
                        }
                    }
                }
                if (!neighbour) {
                    for (int32_t h = f; h <= runEnd; ++h) {
                        BandCell& c = g.row(h)[cell];
                        // Clearing the level as well as the type matters: the next cell up reads
                        // this level when it looks for support.
                        c.slots[1].leftLevel = c.slots[1].rightLevel = 0.0f;
                        c.slotType[1] = 0;
                    }
                }
            }
            f = runEnd;
        }
    }

    // Gives -1 for a frame without a hit of type 16 below 500 Hz.
    auto highestHitCell = [&](int32_t f) {
        int32_t highest = -1;
        for (int32_t cell = 0; cell < std::min(lowCells, g.count(f)); ++cell) {
            if (cellHz(cell) < kLowBandTopHz && g.isHit(f, cell)) {
                highest = cell;
            }
        }
        return highest;
    };
    // False outside the range, so callers may ask about the frames just beyond either end.
    auto frameHasHit = [&](int32_t f) { return f >= first && f <= last && highestHitCell(f) >= 0; };

    // 3. Cells below the highest hit cell of a frame join it.
    for (int32_t f = first; f <= last; ++f) {
        const int32_t highest = highestHitCell(f);
        for (int32_t cell = 0; cell < highest; ++cell) {
            // Only the type is set here; slot 1 gets its level in step 7.
            g.row(f)[cell].slotType[1] = 16;
        }
    }

    // 4. Runs extended in time.
    for (int32_t cell = 0; cell < lowCells; ++cell) {
        for (int32_t f = first; f <= last; ++f) {
            if (!g.isHit(f, cell)) {
                continue;
            }
            const int32_t runEnd = g.hitRunEnd(f, cell, last);
            const int32_t before = f - 1;
            // At most one frame is added in front, and only if it is weaker than the run's start
            // and the frame before it has no hit in any cell below 500 Hz. This keeps separate
            // hits from growing together.
            if (before >= first && lv(before, cell) < lv(f, cell) && lv(before, cell) >= kExtendFloor &&
                !frameHasHit(before - 1)) {
                g.row(before)[cell].slotType[1] = 16;
            }
            int32_t next = runEnd + 1;
            // At the back the run grows for as long as the level falls and stays at 16 or more.
            // The test of the following frame also sees frames just added for lower cells, so the
            // order of the cells affects the result.
            while (next <= last && lv(next, cell) < lv(next - 1, cell) && lv(next, cell) >= kExtendFloor &&
                   !g.isHit(next, cell) && !frameHasHit(next + 1)) {
                g.row(next)[cell].slotType[1] = 16;
                ++next;
            }
            // Continues behind the added frames, so they are not extended again as a run of their
            // own.
            f = next - 1;
        }
    }

    // 5. Runs whose energy centre is high become type 17.
    for (int32_t f = std::max(context->firstFrame, first); f <= last;) {
        if (!frameHasHit(f)) {
            ++f;
            continue;
        }
        int32_t runEnd = f;
        // Here a run is a stretch of frames with a hit in some cell below 500 Hz; the cell may
        // change from frame to frame.
        while (runEnd + 1 <= last && frameHasHit(runEnd + 1)) {
            ++runEnd;
        }
        double weighted = 0.0;
        double weight = 0.0;
        for (int32_t h = f; h <= runEnd; ++h) {
            for (int32_t cell = 0; cell < std::min(lowCells, g.count(h)); ++cell) {
                if (cellHz(cell) < kLowBandTopHz && g.isHit(h, cell)) {
                    // Level-weighted mean frequency from slot 0: 300 at 100 Hz and 100 at 300 Hz
                    // give 60000 / 400 = 150 Hz, which makes the run type 17.
                    weighted += static_cast<double>(lv(h, cell)) * cellHz(cell);
                    weight += lv(h, cell);
                }
            }
        }
        // A run without energy has no centre and keeps type 16.
        if (weight > 0.0 && weighted / weight >= kHighHitCentreHz) {
            for (int32_t h = f; h <= runEnd; ++h) {
                for (int32_t cell = 0; cell < std::min(lowCells, g.count(h)); ++cell) {
                    if (cellHz(cell) < kLowBandTopHz && g.isHit(h, cell)) {
                        g.row(h)[cell].slotType[1] = 17;
                    }
                }
            }
        }
        f = runEnd + 1;
    }

    // 6. Cells above the highest hit cell of a frame join it too.
    for (int32_t f = first; f <= last; ++f) {
        // Frames of type 17 give -1 here and are passed over, so this must run after step 5. Only
        // the runs that stayed at type 16 are filled upwards.
        const int32_t highest = highestHitCell(f);
        if (highest < 0) {
            continue;
        }
        for (int32_t cell = highest + 1; cell < std::min(lowCells, g.count(f)) && cellHz(cell) < kLowBandTopHz; ++cell) {
            g.row(f)[cell].slotType[1] = 16;
            g.row(f)[cell].slotMark[1] = 0.0f;
        }
    }

    // 7. The hit cells take their energy into slot 1.
    for (int32_t f = first; f <= last; ++f) {
        BandCell* cells = g.row(f);
        for (int32_t cell = 0; cell < std::min(lowCells, g.count(f)); ++cell) {
            BandCell& c = cells[cell];
            if (c.slotType[1] == 16 || c.slotType[1] == 17) {
                // A move, not a copy: slot 0 is cleared below, so the energy is held in one slot
                // only. Left and right stay separate.
                c.slots[1].leftLevel = c.slots[0].leftLevel;
                c.slots[1].rightLevel = c.slots[0].rightLevel;
                c.slots[0].leftLevel = 0.0f;
                c.slots[0].rightLevel = 0.0f;
            }
        }
    }
}

// Returns a zeroed array of rows by bands that passes to the caller, who must release it with
// std::free. An empty range, a range without cells or a failed allocation gives null and a band
// count of 0. The entries of frame f start at row f - first + gBandHistoryFrames; the rows before
// that stay zero.
BandBackground* buildBandBackground(AnalysisContext* context, int32_t bandCells, int32_t windowSteps, int32_t first,
                                    int32_t last, int32_t* bandCount) {
    (void)windowSteps;
    *bandCount = 0;
    const int32_t gridFirst = context->firstFrame - gBandHistoryFrames;
    if (bandCells <= 0 || last < first) {
        return nullptr;
    }
    int32_t cells = 0;
    for (int32_t f = first; f <= last && cells == 0; ++f) {
        const int32_t r = f - gridFirst;
        if (r >= 0 && r < context->bandGridFrames) {
            cells = context->bandCellCounts[r];
        }
    }
    // Rounded up, so a partial band at the top counts: 10 cells in bands of 4 make 3 bands.
    const int32_t bands = (cells + bandCells - 1) / bandCells;
    const int32_t rows = gBandHistoryFrames + (last - first) + 1;
    if (bands <= 0 || rows <= 0) {
        return nullptr;
    }
    auto* background = static_cast<BandBackground*>(std::calloc(static_cast<size_t>(rows) * bands, sizeof(BandBackground)));
    if (background == nullptr) {
        return nullptr;
    }
    *bandCount = bands;
    const uint32_t passes = context->passCount;
    uint16_t histogram[kBackgroundHistogramBins];
    for (int32_t f = first; f <= last; ++f) {
        const int32_t r = f - gridFirst;
        if (r < 0 || r >= context->bandGridFrames) {
            continue;
        }
        const BandCell* row = context->bandGrid + static_cast<ptrdiff_t>(r) * kBandCellsPerFrame;
        const int32_t rowCells = context->bandCellCounts[r];
        for (int32_t j = 0; j < bands; ++j) {
            BandBackground& out = background[static_cast<ptrdiff_t>(f - first + gBandHistoryFrames) * bands + j];
            // Three windows of 7 bands that all contain band j: centred on it, ending with it and
            // starting with it. The one with the highest floor wins.
            const int32_t starts[3] = {(j - 3) * bandCells, (j - 6) * bandCells, j * bandCells};
            bool have = false;
            for (int32_t start : starts) {
                // Leaves the remaining windows too. The centred one comes first and needs band j
                // to be complete: with 10 cells in bands of 4, band 2 needs -4 + 16 = 12, so its
                // entry stays zero.
                if (rowCells < start + kWindowFitBands * bandCells) {
                    break;
                }
                const int32_t from = std::max(start, 0);
                const int32_t to = std::min(start + kWindowBands * bandCells, rowCells);
                float peak = kBackgroundPeakFloor;
                int32_t counted = 0;
                for (int32_t k = from; k < to; ++k) {
                    if (row[k].frequency >= kBackgroundFromHz) {
                        peak = std::max(peak, cellViewLevel(row[k].slots[0], passes));
                        ++counted;
                    }
                }
                // The window lies wholly below 500 Hz; a later one may reach higher.
                if (counted == 0) {
                    continue;
                }
                std::memset(histogram, 0, sizeof histogram);
                for (int32_t k = from; k < to; ++k) {
                    if (row[k].frequency >= kBackgroundFromHz) {
                        const float v = cellViewLevel(row[k].slots[0], passes);
                        // Levels are binned relative to the window's peak: half the peak gives
                        // 255.5, cut to 255. The clamp keeps the index inside the array.
                        const int32_t bin = std::clamp(static_cast<int32_t>(v / peak * 511.0f), 0, kBackgroundHistogramBins - 1);
                        ++histogram[bin];
                    }
                }
                // Rank of the cell that marks the lower sixth: 20 cells give 3. One or two cells
                // give 0, and the first filled bin is then taken.
                const int32_t target = static_cast<int32_t>(std::lround(counted / 6.0));
                int32_t cumulative = 0;
                float floorLevel = static_cast<float>(kBackgroundHistogramBins - 1) / kBackgroundHistogramBins * peak;
                for (int32_t bin = 0; bin < kBackgroundHistogramBins; ++bin) {
                    cumulative += histogram[bin];
                    // The bin must be filled because its count is the divisor below; with a target
                    // of 0 an empty first bin would otherwise pass.
                    if (cumulative >= target && histogram[bin] > 0) {
                        // Interpolates inside the bin. With target 3, 2 cells in bin 10 and 4 in
                        // bin 12, the total is 6 at bin 12 and the position is 13 - 3/4 = 12.25,
                        // then scaled back by the peak.
                        floorLevel = (static_cast<float>(bin + 1) -
                                      static_cast<float>(cumulative - target) / static_cast<float>(histogram[bin])) /
                                     kBackgroundHistogramBins * peak;
                        break;
                    }
                }
                // The have flag lets the first usable window be stored even when its floor is 0,
                // which would not exceed the zeroed entry.
                if (!have || floorLevel > out.floor) {
                    out.floor = floorLevel;
                    out.floorCopy = floorLevel;
                    out.peak = peak;
                    out.sampleCount = static_cast<int16_t>(counted);
                    std::memcpy(out.histogram, histogram, sizeof histogram);
                    out.bins = kBackgroundHistogramBins;
                    have = true;
                }
            }
        }
    }
    return background;
}

// Strongest cell of slot type 0 from 500 to 12000 Hz, both included. Returns -1 with level 0 if
// there is none. The caller must keep first and last inside the row, as they are not checked here.
int32_t strongestMidCell(const BandCell* cells, int32_t first, int32_t last, float* level, uint32_t passes) {
    int32_t best = -1;
    float bestLevel = 0.0f;
    for (int32_t k = first; k <= last; ++k) {
        // Ending the search here relies on ascending frequencies.
        if (cells[k].frequency > 12000.0f) {
            break;
        }
        if (cells[k].frequency < 500.0f || cells[k].slotType[0] != 0) {
            continue;
        }
        const float v = cellViewLevel(cells[k].slots[0], passes);
        // Testing best first lets a cell of level 0 be returned; on equal levels the lower cell
        // stays.
        if (best < 0 || v > bestLevel) {
            best = k;
            bestLevel = v;
        }
    }
    *level = bestLevel;
    return best;
}

// The caller must have set peakCell and levels[0]. Up to two cells on each side are followed while
// the level does not rise, which gives the extent of the peak and its flank levels.
void describeCellPeak(const BandCell* cells, int32_t cellCount, CellPeakRecord* peak, uint32_t passes) {
    const float top = peak->levels[0];
    for (int32_t i = 1; i <= 4; ++i) {
        // Flank steps that are not reached keep the peak's own level.
        peak->levels[i] = top;
    }
    peak->lowestCell = peak->peakCell;
    peak->highestCell = peak->peakCell;
    for (int32_t side : {1, -1}) {
        float previous = top;
        for (int32_t step = 1; step <= 2; ++step) {
            const int32_t k = peak->peakCell + side * step;
            if (k < 0 || k >= cellCount) {
                break;
            }
            const float v = cellViewLevel(cells[k].slots[0], passes);
            if (v > previous) {
                break;
            }
            // Entries 1 and 2 are the steps upwards, 3 and 4 those downwards.
            peak->levels[side > 0 ? step : 2 + step] = v;
            if (side > 0) {
                peak->highestCell = k;
            } else {
                peak->lowestCell = k;
            }
            previous = v;
            // A zero is still recorded and counted in the extent, but nothing beyond it is looked
            // at.
            if (v == 0.0f) {
                break;
            }
        }
    }
    const float u1 = peak->levels[1];
    const float u2 = peak->levels[2];
    const float d1 = peak->levels[3];
    const float d2 = peak->levels[4];
    // When both flanks fall, this is the second highest of the four levels: 80, 60 above and 50,
    // 30 below give min(60, 80) = 60. The inner minima keep an outer step that was not reached,
    // and so still holds the peak level, from counting.
    peak->levels[5] = std::min(std::max(std::min(u1, u2), d1), std::max(std::min(d1, d2), u1));
}
