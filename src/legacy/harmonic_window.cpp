/*
 * Keeps a sliding window of three blocks of frames in which the notes sounding in one frame can be
 * weighed against each other. enter adds a note's frame to a slot: single-value bodies go into
 * frequency bins, others become entries with a sum per multiple. Both record an initial and a
 * target sum. The rule functions change just the targets, for frames of the middle block, and
 * applyFrameTargets then scales the amplitudes by the difference. That must happen before shift or
 * clear empties the slot, since the targets are held nowhere else.
 */
#include "legacy/harmonic_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "analysis/analysis.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "legacy/companions.h"
#include "legacy/level_operations.h"

namespace {

constexpr double kLog10Of2 = 0.3010299956639812;
constexpr double kSharedHarmonicRatio = 17.317154;   // a third of a semitone
constexpr float kHighHarmonicLimit = 3000.0f;
constexpr float kLowHarmonicLimit = 200.0f;
constexpr double kPitchedCeilingHz = 500.0;

// The amplitudes lie one sub-partial after another, with frameCount() values each. Nothing is
// checked here, so the multiple's arrays must exist.
uint16_t* amplitudeCell(NoteBody& body, int32_t multiple, int32_t subPartial, int32_t frame) {
    return body.harmonics[multiple]->amplitudes + static_cast<size_t>(subPartial) * body.frameCount() + frame;
}

float frequencyAt(const NoteBody& body, int32_t multiple, int32_t subPartial, int32_t frame) {
    const HarmonicArrays* arrays = body.harmonics[multiple];
    if (arrays == nullptr || arrays->frequencies == nullptr) {
        return 0.0f;
    }
    const int32_t values = body.valueCount();
    // A single value stands for all frames. Missing arrays read as 0 above, which enter and
    // creditSharedHarmonics take as no frequency.
    const int32_t index = values == 1 ? 0 : frame;
    return arrays->frequencies[static_cast<size_t>(subPartial) * values + index];
}

// Scales one amplitude by d / initial; the companion gains what is taken.
void scaleAmplitude(NoteBody& body, int32_t note, int32_t multiple, int32_t subPartial, int32_t frame, double d,
                    double initial, RemovalContext& context) {
    uint16_t* cell = amplitudeCell(body, multiple, subPartial, frame);
    const double a = *cell;
    // g is this cell's share of the change d in the sum: 300 out of an initial 400 with d = -200
    // gives -150, so 150 remains and 150 goes to the companion. initial must not be 0;
    // applyFrameTargets sees to that.
    const double g = a * d / initial;
    *cell = static_cast<uint16_t>(std::clamp(std::trunc(a + g + 0.5), 0.0, 65535.0));
    if (context.keepRemoved && g <= -0.5) {
        // The window mixes notes, while a new companion is copied from the note at
        // context.noteIndex, so the index is switched to this note and then put back.
        const int32_t saved = context.noteIndex;
        context.noteIndex = note;
        addToCompanion(body, frame, multiple, subPartial, g, context);
        context.noteIndex = saved;
    }
}

// The frames of the middle block a rule acts on, with their slots.
template <typename Visit>
void forRuleFrames(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart, int32_t v,
                   Visit visit) {
    // When v is the block length, slot 0 is frame blockStart - 2v. With blockStart 100 and v 10,
    // frames 90 to 99 map to slots 10 to 19, and a block on either side stays visible to the
    // rules.
    const int32_t from = std::max(firstFrame, blockStart - v);
    const int32_t to = std::min(endFrame, blockStart);
    for (int32_t k = from; k < to; ++k) {
        const int32_t slot = k - blockStart + 2 * v;
        if (slot >= 0 && slot < window.slotCount()) {
            visit(k, window.slot(slot));
        }
    }
}

}  // namespace

// Counts semitones with 440 Hz at 69: the ratio becomes 32, which is five octaves or 60, and 9 is
// added. hz must be above 0 for the logarithm.
double pitchOfFrequency(double hz) { return 12.0 * std::log10(hz * 32.0 / 440.0) / kLog10Of2 + 9.0; }

bool HarmonicWindow::allocate(int32_t blockFrames, int32_t binCount, double binWidth) {
    mRows.clear();
    mFreeRows.clear();
    try {
        mBlock = std::max(1, blockFrames);
        mBinCount = std::max(0, binCount);
        mBinWidth = binWidth;
        mSlots.assign(static_cast<size_t>(3 * mBlock), WindowSlot{});
        // Reserving a place per slot now means that cellsOf and clearSlot can add rows later
        // without these vectors growing.
        mRows.reserve(mSlots.size());
        mFreeRows.reserve(mSlots.size());
    } catch (const std::bad_alloc&) {
        // A failed call leaves a window without slots rather than a part-built one.
        mSlots.clear();
        mSlots.shrink_to_fit();
        return false;
    }
    return true;
}

size_t HarmonicWindow::bytes() const {
    // mRows owns the rows waiting in mFreeRows as well, so counting its rows covers both.
    return mSlots.capacity() * sizeof(WindowSlot) + mRows.size() * static_cast<size_t>(mBinCount) * sizeof(BinCell) +
           mRows.capacity() * sizeof(mRows[0]) + mFreeRows.capacity() * sizeof(BinCell*);
}

BinCell* HarmonicWindow::cellsOf(WindowSlot& slot) {
    if (slot.cells != nullptr) {
        return slot.cells;
    }
    // clearSlot zeroes a row before handing it back, so a reused one needs no clearing. New rows
    // are made on first need, which spares slots without single-value notes the memory.
    if (!mFreeRows.empty()) {
        slot.cells = mFreeRows.back();
        mFreeRows.pop_back();
        return slot.cells;
    }
    if (mRows.size() >= mSlots.size()) {
        return nullptr;   // every slot holds one already: cannot happen
    }
    // The trailing () zeroes the cells. A failed allocation gives null, on which enter gives up
    // the rest of the note's frame.
    auto* row = new (std::nothrow) BinCell[static_cast<size_t>(std::max(mBinCount, 1))]();
    if (row == nullptr) {
        return nullptr;
    }
    mRows.emplace_back(row);
    slot.cells = row;
    return row;
}

void HarmonicWindow::clearSlot(WindowSlot& slot) {
    if (slot.cells != nullptr) {
        std::fill(slot.cells, slot.cells + mBinCount, BinCell{});
        mFreeRows.push_back(slot.cells);
        slot.cells = nullptr;
    }
    // Resetting the counts is enough for entries and pitch references: readers stop at the counts,
    // and enter resets an entry before filling it.
    slot.entryCount = 0;
    std::memset(slot.pitchCounts, 0, sizeof(slot.pitchCounts));
}

void HarmonicWindow::clear() {
    for (WindowSlot& slot : mSlots) {
        clearSlot(slot);
    }
}

// With a block of 10, slots 10 to 29 become 0 to 19, and the oldest ten land at 20 to 29, where
// they are emptied for new frames.
void HarmonicWindow::shift() {
    // Rotating the slots moves their cell rows with them.
    std::rotate(mSlots.begin(), mSlots.begin() + mBlock, mSlots.end());
    for (int32_t s = 2 * mBlock; s < slotCount(); ++s) {
        clearSlot(mSlots[s]);
    }
}

// Neither slotIndex nor bodyIndex is checked, so the caller must keep them in range. Multiples
// from kWindowMultiples on are not entered and so keep their amplitudes.
void HarmonicWindow::enter(int32_t slotIndex, NoteBody& body, int32_t note, int32_t bodyIndex) {
    WindowSlot& slot = mSlots[slotIndex];
    const int32_t multiples = std::min<int32_t>(body.harmonicCount, kWindowMultiples);
    if ((body.flags & kBodyFlagSingleValue) != 0) {
        for (int32_t m = 0; m < multiples; ++m) {
            if (body.layerCounts[m] == 0 || body.harmonics[m] == nullptr) {
                continue;
            }
            const uint16_t a = *amplitudeCell(body, m, 0, bodyIndex);
            if (a == 0) {
                continue;
            }
            // This comes to the frequency divided by the width, rounded down: 47 Hz at a width of
            // 10 gives (47 - 5) / 10 + 0.5 = 4.7, so bin 4, whose centre is 45.
            const int32_t bin = static_cast<int32_t>(
                std::trunc((body.harmonics[m]->frequencies[0] - mBinWidth / 2.0) / mBinWidth + 0.5));
            if (bin < 0 || bin >= mBinCount) {
                continue;
            }
            BinCell* cells = cellsOf(slot);
            if (cells == nullptr) {
                return;
            }
            BinCell& cell = cells[bin];
            // A full cell leaves the note out of both the list and the sums, so the bin rules do
            // not touch its amplitude.
            if (cell.count >= kWindowCellEntries) {
                continue;
            }
            cell.entries[cell.count++] = BinCellEntry{&body, note, static_cast<uint16_t>(bodyIndex),
                                                      static_cast<uint8_t>(m), 0};
            cell.initialSum += a;
            cell.targetSum += a;
        }
        return;
    }
    if (slot.entryCount >= kWindowPitchedEntries) {
        return;
    }
    const uint8_t index = static_cast<uint8_t>(slot.entryCount);
    NoteFrameEntry& entry = slot.entries[index];
    entry = NoteFrameEntry{};
    entry.body = &body;
    entry.note = note;
    entry.frame = static_cast<uint16_t>(bodyIndex);
    // The first pitch value serves for the whole body. Without one f0 is 0, which adds no pitch
    // references but still lets the amplitudes be summed.
    const double f0 = body.valueCount() > 0 && body.pitchTrack != nullptr ? body.pitchTrack[0] : 0.0;
    for (int32_t m = 0; m < multiples; ++m) {
        if (body.layerCounts[m] == 0 || body.harmonics[m] == nullptr) {
            continue;
        }
        double h = (m + 1) * f0;
        // Stretches the upper multiples while the first keeps f0. At 100 Hz and 0.001 the third
        // gives 300 * 1.008 = 302.4.
        if (body.inharmonicity > 0.0f) {
            h *= 1.0 + ((m + 1) * (m + 1) - 1) * static_cast<double>(body.inharmonicity);
        }
        if (h > 0.0) {
            const double pitch = std::trunc(pitchOfFrequency(h) + 0.5);
            if (pitch >= 0.0 && pitch < kWindowPitches) {
                const int32_t p = static_cast<int32_t>(pitch);
                if (slot.pitchCounts[p] < kWindowPitchedEntries) {
                    slot.pitchIndex[p][slot.pitchCounts[p]++] = PitchReference{index, static_cast<uint8_t>(m)};
                }
            }
        }
        for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
            const uint16_t a = *amplitudeCell(body, m, l, bodyIndex);
            if (a == 0) {
                continue;
            }
            entry.initialSums[m] += a;
            entry.targetSums[m] += a;
            const float frequency = frequencyAt(body, m, l, bodyIndex);
            if (frequency != 0.0f) {
                // Dividing by the frequency favours low partials. The total is cut to a whole
                // number at each addition and capped at 65535: 1000 at 200 Hz adds 5, and 1000 at
                // 2000 Hz after it adds nothing.
                entry.salience = static_cast<uint16_t>(
                    std::min(65535.0, std::trunc(a / static_cast<double>(frequency) + entry.salience)));
            }
        }
    }
    // Counted last, since the pitch references above use the old count as this entry's index.
    ++slot.entryCount;
}

// To be run once per slot, after the rules: the sums are not brought up to date, so a second run
// would apply the same change again. endBin must not exceed the bin count, as it is not checked
// here.
void applyFrameTargets(WindowSlot& slot, int32_t firstBin, int32_t endBin, RemovalContext& context) {
    for (int32_t b = std::max(firstBin, 0); slot.cells != nullptr && b < endBin; ++b) {
        BinCell& cell = slot.cells[b];
        const int32_t d = cell.targetSum - cell.initialSum;
        // An unchanged sum needs no work, and an initial sum of 0 would divide by zero.
        if ((d < 1 && d > -1) || cell.initialSum == 0) {
            continue;
        }
        // The entries keep their proportions: 300 and 100 with a target of 200 end at 150 and 50.
        for (int32_t i = 0; i < cell.count; ++i) {
            const BinCellEntry& e = cell.entries[i];
            scaleAmplitude(*e.body, e.note, e.multiple, e.subPartial, e.frame, d, cell.initialSum, context);
        }
    }
    for (int32_t i = 0; i < slot.entryCount; ++i) {
        NoteFrameEntry& entry = slot.entries[i];
        NoteBody& body = *entry.body;
        const int32_t multiples = std::min<int32_t>(body.harmonicCount, kWindowMultiples);
        for (int32_t m = 0; m < multiples; ++m) {
            const int32_t d = entry.targetSums[m] - entry.initialSums[m];
            if ((d < 1 && d > -1) || entry.initialSums[m] == 0) {
                continue;
            }
            // Here the sub-partials of one multiple share its change in the same way.
            for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                scaleAmplitude(body, entry.note, m, l, entry.frame, d, entry.initialSums[m], context);
            }
        }
    }
}

void clearUnpitchedBelow(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                         int32_t v, int32_t firstBin, int32_t endBin, int32_t binCount, double binWidth,
                         double frequencyLimit) {
    forRuleFrames(window, firstFrame, endFrame, blockStart, v, [&](int32_t, WindowSlot& slot) {
        // The rule needs a pitched entry in the same frame; frames without one keep their bins.
        if (slot.entryCount == 0 || slot.cells == nullptr) {
            return;
        }
        for (int32_t b = std::max(firstBin, 0); b < std::min(endBin, binCount); ++b) {
            // The bin's centre decides: at a width of 10 and a limit of 200, bin 19 (195) is
            // cleared and bin 20 (205) stays. A target of 0 takes the whole amplitude when
            // applied.
            if (slot.cells[b].count > 0 && frequencyLimit > (b + 0.5) * binWidth) {
                slot.cells[b].targetSum = 0;
            }
        }
    });
}

void dropLowHarmonics(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart, int32_t v) {
    forRuleFrames(window, firstFrame, endFrame, blockStart, v, [&](int32_t, WindowSlot& slot) {
        for (int32_t i = 0; i < slot.entryCount; ++i) {
            NoteFrameEntry& entry = slot.entries[i];
            const int32_t multiples = std::min<int32_t>(entry.body->harmonicCount, kWindowMultiples);
            for (int32_t m = 0; m < multiples; ++m) {
                // The first sub-partial decides for the whole multiple. A missing frequency reads
                // as 0 and so counts as low.
                if (entry.body->layerCounts[m] > 0 &&
                    frequencyAt(*entry.body, m, 0, entry.frame) < kLowHarmonicLimit) {
                    entry.targetSums[m] = 0;
                }
            }
        }
    });
}

void clearUnpitchedAbovePitched(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                                int32_t v, int32_t firstBin, int32_t endBin, int32_t binCount, double binWidth,
                                int32_t track) {
    const int32_t t = resolveTrack(track);
    const double framePeriod = t >= 0 && gTracks[t].framePeriod > 0.0 ? gTracks[t].framePeriod : 0.01;
    // The number of frames in 0.05 s, at least one: 5 at a period of 0.01, which also stands in
    // when the track or its period is not usable.
    const int32_t w = std::max(1, static_cast<int32_t>(0.05 / framePeriod + 0.5));
    forRuleFrames(window, firstFrame, endFrame, blockStart, v, [&](int32_t k, WindowSlot& slot) {
        if (slot.cells == nullptr) {
            return;
        }
        // The ceiling can only rise from here, so bins centred at or below 500 Hz are kept by this
        // rule.
        double ceiling = kPitchedCeilingHz;
        // Looking to both sides can leave the middle block, which is where the outer blocks are
        // needed; frames beyond the window are passed over.
        for (int32_t j = std::max(firstFrame, k - w); j <= std::min(k + w, endFrame - 1); ++j) {
            const int32_t s = j - blockStart + 2 * v;
            if (s < 0 || s >= window.slotCount()) {
                continue;
            }
            const WindowSlot& near = window.slot(s);
            // Searched from the top, so the first pitch found is the slot's highest. The formula
            // below undoes pitchOfFrequency: 69 gives 440 Hz.
            for (int32_t p = kWindowPitches - 1; p >= 0; --p) {
                if (near.pitchCounts[p] != 0) {
                    ceiling = std::max(ceiling, 13.75 * std::pow(2.0, (p - 9) / 12.0));
                    break;
                }
            }
        }
        for (int32_t b = std::max(firstBin, 0); b < std::min(endBin, binCount); ++b) {
            if (slot.cells[b].count > 0 && ceiling < (b + 0.5) * binWidth) {
                slot.cells[b].targetSum = 0;
            }
        }
    });
}

// Moves sound from weaker notes to the strongest one of the frame where their multiples nearly
// coincide. The frequency of the first sub-partial is compared, but the share is taken from the
// target of the whole multiple.
void creditSharedHarmonics(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                           int32_t v) {
    const double tolerance = currentAnalysisMode().mode254 ? 10.0 : 8.5;
    forRuleFrames(window, firstFrame, endFrame, blockStart, v, [&](int32_t, WindowSlot& slot) {
        if (slot.entryCount < 2) {
            return;
        }
        int32_t strongest = 0;
        // On equal salience the earlier entry stays the strongest.
        for (int32_t i = 1; i < slot.entryCount; ++i) {
            if (slot.entries[i].salience > slot.entries[strongest].salience) {
                strongest = i;
            }
        }
        NoteFrameEntry& s = slot.entries[strongest];
        const int32_t strongMultiples = std::min<int32_t>(s.body->harmonicCount, kWindowMultiples);
        for (int32_t i = 0; i < slot.entryCount; ++i) {
            if (i == strongest) {
                continue;
            }
            NoteFrameEntry& e = slot.entries[i];
            const int32_t multiples = std::min<int32_t>(e.body->harmonicCount, kWindowMultiples);
            for (int32_t m = 0; m < multiples; ++m) {
                // Leaving the loop instead of skipping one multiple relies on the frequencies
                // rising with the multiple; the inner loop does the same.
                if (maxHarmonicFrequency(*e.body, m) >= kHighHarmonicLimit) {
                    break;
                }
                if (e.body->layerCounts[m] == 0) {
                    continue;
                }
                const double o = frequencyAt(*e.body, m, 0, e.frame);
                if (o == 0.0) {
                    continue;
                }
                int32_t nearest = -1;
                double nearestU = 0.0;
                double distance = 0.0;
                for (int32_t n = 0; n < strongMultiples; ++n) {
                    if (maxHarmonicFrequency(*s.body, n) >= kHighHarmonicLimit) {
                        break;
                    }
                    if (s.body->layerCounts[n] == 0) {
                        continue;
                    }
                    const double u = frequencyAt(*s.body, n, 0, s.frame);
                    if (u == 0.0) {
                        continue;
                    }
                    if (nearest < 0 || std::abs(o - u) < distance) {
                        nearest = n;
                        nearestU = u;
                        distance = std::abs(o - u);
                    }
                }
                // The allowed distance grows with the frequency: at 440 Hz a nearest multiple 25.4
                // Hz or more away is not taken as shared.
                if (nearest < 0 || distance >= o / kSharedHarmonicRatio) {
                    continue;
                }
                const double pitchGap = std::abs(pitchOfFrequency(nearestU) - pitchOfFrequency(o));
                // Below about 147 Hz (8.5 * 17.3) the smaller of two measures counts, above it the
                // larger, so low matches are judged more leniently. For 440 against 445 Hz the
                // pitch gap of about 0.196 exceeds 5 / 310, and share becomes about 0.804.
                const double x = nearestU < tolerance * kSharedHarmonicRatio
                                     ? std::min(pitchGap, distance / tolerance)
                                     : std::max(pitchGap, distance / 310.0);
                const double share = 1.0 - std::min(x, 1.0);
                // A target of 1000 at a share of 0.804 moves 804 and leaves 196. The strongest
                // note gains what the other gives, so the two targets together stay the same.
                const int32_t q = static_cast<int32_t>(std::trunc(e.targetSums[m] * share + 0.5));
                s.targetSums[nearest] += q;
                e.targetSums[m] = std::max(0, e.targetSums[m] - q);
            }
        }
    });
}
