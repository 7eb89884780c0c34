// The frame window of layer harmonic shaping: three blocks of about one second
// of track frames, each frame (slot) holding the unpitched sub-partials by
// analysis bin, up to 16 pitched notes with their multiples' sums and a pitch
// index. A slot's row of bin cells is taken when an unpitched body first
// enters it and given back when the slot is cleared, so a track without
// unpitched notes keeps no cells. Targets start equal to the initial sums; the window rules change
// targets and applyFrameTargets turns the differences into amplitude changes.
// Entries reach their amplitudes through the body (no per-cell references).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct NoteBody;
struct RemovalContext;

constexpr int32_t kWindowCellEntries = 8;
constexpr int32_t kWindowPitchedEntries = 16;
constexpr int32_t kWindowMultiples = 48;
constexpr int32_t kWindowPitches = 128;

struct BinCellEntry {
    NoteBody* body;
    int32_t note;
    uint16_t frame;       // within the body
    uint8_t multiple;
    uint8_t subPartial;
};

struct BinCell {
    BinCellEntry entries[kWindowCellEntries];
    uint8_t count;
    int32_t initialSum;
    int32_t targetSum;
};

struct NoteFrameEntry {
    NoteBody* body;
    int32_t note;
    uint16_t frame;       // within the body
    int32_t initialSums[kWindowMultiples];
    int32_t targetSums[kWindowMultiples];
    uint16_t salience;    // sum of amplitude / frequency over the sub-partials
};

struct PitchReference {
    uint8_t entry;        // index into the slot's entries
    uint8_t multiple;
};

struct WindowSlot {
    BinCell* cells;       // binCount cells, nullptr while no unpitched body entered
    NoteFrameEntry entries[kWindowPitchedEntries];
    uint16_t entryCount;
    PitchReference pitchIndex[kWindowPitches][kWindowPitchedEntries];
    uint16_t pitchCounts[kWindowPitches];
};

class HarmonicWindow {
public:
    // False when the memory cannot be had (nothing is kept then).
    bool allocate(int32_t blockFrames, int32_t binCount, double binWidth);
    // Bytes held by the slots and the cell rows made so far.
    size_t bytes() const;

    int32_t blockFrames() const { return mBlock; }
    int32_t binCount() const { return mBinCount; }
    double binWidth() const { return mBinWidth; }
    int32_t slotCount() const { return 3 * mBlock; }
    WindowSlot& slot(int32_t index) { return mSlots[index]; }

    void clear();
    // The last two blocks become the first two; the last block is cleared.
    void shift();

    // Enters a note's frame (body index) at the slot. Unpitched bodies go into
    // bin cells (sub-partial 0 of each multiple; a full cell takes nothing),
    // pitched ones take an entry while the slot has fewer than 16. An
    // unpitched body finds no place when no cell row can be had.
    void enter(int32_t slotIndex, NoteBody& body, int32_t note, int32_t bodyIndex);

private:
    void clearSlot(WindowSlot& slot);
    // A cleared row of cells for the slot; nullptr when memory is short.
    BinCell* cellsOf(WindowSlot& slot);

    int32_t mBlock = 0;
    int32_t mBinCount = 0;
    double mBinWidth = 0.0;
    std::vector<WindowSlot> mSlots;
    std::vector<std::unique_ptr<BinCell[]>> mRows;   // every row made
    std::vector<BinCell*> mFreeRows;                 // rows no slot holds
};

// Turns the differences of targets and initial sums of one slot into
// amplitude changes (clamped to 0..65535), cells of bins [firstBin, endBin)
// first, then the pitched entries; with keepRemoved what is taken goes to the
// entries' companions.
void applyFrameTargets(WindowSlot& slot, int32_t firstBin, int32_t endBin, RemovalContext& context);

// The window rules: each acts on frames k with max(firstFrame, blockStart - v)
// <= k < min(endFrame, blockStart), in slot k - blockStart + 2v, and changes
// only targets.
void clearUnpitchedBelow(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                         int32_t v, int32_t firstBin, int32_t endBin, int32_t binCount, double binWidth,
                         double frequencyLimit);
void dropLowHarmonics(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart, int32_t v);
void clearUnpitchedAbovePitched(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                                int32_t v, int32_t firstBin, int32_t endBin, int32_t binCount, double binWidth,
                                int32_t track);
void creditSharedHarmonics(HarmonicWindow& window, int32_t firstFrame, int32_t endFrame, int32_t blockStart,
                           int32_t v);

// Rounded MIDI pitch of a frequency (69 = 440 Hz), unclamped.
double pitchOfFrequency(double hz);
