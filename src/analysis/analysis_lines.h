// The second stage of a block's analysis: harmonic lines, refinement and
// unpitched segments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/analysis_pool.h"

// ===========================================================================
// Harmonic lines, refinement and unpitched segments
// ===========================================================================
// The second half of a block's analysis, all on the worker's own context:
// frame groups become harmonic lines (harmonic_lines.cpp), the frame index
// views them per frame (line_frame_index.cpp), refinement measures their
// components (line_refinement.cpp), the post-passes move or trim excess
// energy (excess_energy.cpp), and the band grid with its unpitched segments
// and low hits carries what is not pitched (band_grid.cpp,
// unpitched_segments.cpp, low_band_hits.cpp). Group and segment ids are
// taken under gAnalysisIdMutex; nothing else is shared.

// Pan beyond which a frame leans to one side (panSide 1 left, 2 right).
constexpr int16_t kPanSideLimit = 18432;
// Side of a pan: 1 left of -18432, 2 right of 18432, else 0; always 0 with
// fewer than 3 channel passes.
int32_t panSide(int16_t pan, uint32_t passes);

// Fills the candidates (frame groups) of buffer frame `frame` and pushes the
// frame's pitched groups into the history ring of historyFrames frames.
using FrameGroupSource = void (*)(AnalysisContext* context, int32_t frame, HistoryFrame* history,
                                  int32_t historyFrames);
// Follows the candidates of frames firstFrame .. endFrame + gLookaheadFrames - 1
// into the line table, starting from the lines the previous block handed
// over; with handOver the group history goes to the block's cache node. The
// source fills each frame's candidates (nullptr: they are already there).
void trackGroupCandidatesFrom(AnalysisContext* context, bool handOver, FrameGroupSource source);
// The same with the frame groups of the candidate search (block_analyser.cpp).
void trackGroupCandidates(AnalysisContext* context, bool handOver);
// Rebuilds the peak lists of frames firstFrame .. endFrame + A - 1 from the
// kind-1 lines (at most 128 peaks a frame).
void peaksFromLines(AnalysisContext* context);

// Band level (level scale) near a frequency in one frame of the band grid:
// the largest sum over the cells within gFrameBinWidth / 1.9 of the slots in
// slotMask (of type typeFilter unless 0); view 1 left, 2 right, 0 or 255 the
// mean. 0 outside bandGridLimits, outside the grid, or without cells.
float bandLevelAt(const AnalysisContext* context, int32_t frame, float frequency, int32_t view,
                  uint8_t slotMask, uint8_t typeFilter);

// --- Frame index of the lines (line_frame_index.cpp) -----------------------

// Frame flag of a band line's frame whose group level was summed (its cost
// field then holds the group's level at the frame).
constexpr uint8_t kLineFrameSummed = 0x20;
// Lists, for every buffer frame of the context's index, the lines covering
// it (at most kMaxIndexEntriesPerFrame, in table order): the kind-1 lines
// sorted by the frame's F0, group id and harmonic number, or (unpitched)
// every other kind unsorted. Returns the context's index.
TrackFrameIndex* buildTrackFrameIndex(AnalysisContext* context, bool unpitched);
// Splits the band groups of the index (kinds other than 1, 16, 17, 18, 64)
// at frames [firstFrame, endFrame) where their summed level rises by more
// than 7.5 dB (to above 384).
void splitTracksAtLevelJumps(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// The same for pitched groups (one-voice kind): a group splits where its
// summed level rises by more than 7.5 dB above the loudest of its previous
// 0.05 s, a new attack of the same pitch.
void splitPitchedGroupsAtRises(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// Builds the band groups of every block frame from the band grid (8 columns)
// and continues them into lines; retires lines that stopped.
void continueBandGroups(AnalysisContext* context);
// The larger of the two cell minima around a frequency (Hz) in a block frame
// of the band grid; 0 outside the block or without cells, -1 for no cell.
float bandLevelAround(const AnalysisContext* context, int32_t frame, float frequency);

// --- Band-energy grid (band_grid.cpp) ----------------------------------------

// (lowest analysed frequency, 24,000 Hz) in the low-range modes, else (0, 0).
void bandGridLimits(const AnalysisModeSettings& mode, float* low, float* high);
// 1-based sub-bin of the band with that code (>= 192) nearest to a
// frequency; 0 for other codes or outside 1..48.
int32_t subBinIndex(uint8_t bandCode, float frequency);
// The per-band groups of one frame's cells for one slot column (0..7), at
// most 96; taken cells are marked -1 in that slot. A group's harmonic entry
// keeps the cell index in contributors[0] (phases and slot levels are read
// from the cell); its spare holds the cells' common mark.
void buildBandGroups(BandCell* cells, int32_t cellCount, FrameGroup* groups, int32_t* groupCount, int32_t slot,
                     const AnalysisModeSettings& mode, uint32_t passes);
// Measures the grid rows from fromFrame; in the segment modes (low range or
// polyphony 0) runs the segment stage, whose hand-over list comes back
// through the out parameters (malloc'd, the caller owns it). Returns the
// first frame after the built range, firstFrame when nothing was built.
int32_t buildBandGrid(AnalysisContext* context, int32_t fromFrame, bool quick, UnpitchedSegment* previousSegments,
                      uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount);
// Whether a block builds its residual grid: only where the grid is segmented
// (the low-range modes and polyphony 0).
bool residualBandGridWanted(const AnalysisModeSettings& mode);
// Removes the pitched lines from the signal, builds and stores the residual
// grid and turns it into the block's unpitched lines.
void buildResidualBandGrid(AnalysisContext* context);

// --- Low-band hits and band background (low_band_hits.cpp) ---------------------

// A slot's level: left with one channel pass, else the mean of left and right.
float cellViewLevel(const BandCellSlot& slot, uint32_t passes);
// 10^(dB / 20), exact for the steps the stage uses most.
float dbFactor(float db);
// Cells at or below 500 Hz at the start of a row.
int32_t lowBandCellCount(const BandCell* cells, int32_t count);
// Marks the percussive hits of the cells at or below 500 Hz of frames
// first..last in slot 1 (types 16 and 17) and moves their energy there.
void markLowBandHits(AnalysisContext* context, int32_t first, int32_t last);
// The background of every 500 Hz band (bandCells cells) for rows from
// first - gBandHistoryFrames to last (first..last filled); calloc'd, the
// caller frees it; nullptr without cells or memory.
BandBackground* buildBandBackground(AnalysisContext* context, int32_t bandCells, int32_t windowSteps, int32_t first,
                                    int32_t last, int32_t* bandCount);
// A peak of a row of cells and its surroundings.
struct CellPeakRecord {
    int32_t peakCell;      // in: the peak's cell
    int32_t lowestCell;    // out: lowest cell of the peak
    int32_t highestCell;   // out: highest cell of the peak
    float levels[6];       // in [0] the peak level; out: [1], [2] one and two cells above,
                           // [3], [4] one and two below, [5] the background estimate
};
static_assert(std::is_trivially_copyable_v<CellPeakRecord>);
// Strongest cell first..last between 500 and 12,000 Hz whose slot-0 type is
// 0 (-1 none); its level in *level.
int32_t strongestMidCell(const BandCell* cells, int32_t first, int32_t last, float* level, uint32_t passes);
void describeCellPeak(const BandCell* cells, int32_t cellCount, CellPeakRecord* peak, uint32_t passes);

// --- Unpitched segments (unpitched_segments.cpp) ----------------------------------

// Width of the 500 Hz bands of the segment stage (Hz); every worker writes
// the same value.
extern std::atomic<float> gBandWidthHz;
// The segment stage over frames first..last of the band grid (amplitudes in,
// level scale out). previousSegments is the previous block's hand-over list
// (read and changed in place: taken-over records are zeroed); this block's
// comes back in *segments (malloc'd) and *segmentCount.
void buildBandSegments(AnalysisContext* context, int32_t first, int32_t last, UnpitchedSegment* previousSegments,
                       uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount,
                       bool redistribute);
// Shares what is left in slot 0 of cells firstCell..lastCell among their
// slots of type 17 or 64 in proportion to their levels.
void redistributeResidual(BandCell* cells, int32_t firstCell, int32_t lastCell, uint16_t polyphony);
// Frees each record's buffers and the list; the count becomes 0.
void releaseSegmentList(UnpitchedSegment** list, uint16_t* count);
// Puts a band group that begins right after a group of the same band ended,
// without rising like a new onset, on the ended group's note (noteId): one
// hit, one note.
void joinBandTails(AnalysisContext* context);
// Tests: the segment id counter back to 0.
void resetUnpitchedSegmentIds();

// --- Refinement of harmonic lines (line_refinement.cpp) ------------------------

// The whole refinement of the block's lines: smoothing, inharmonicity,
// onsets, the loudest-first measurement of components 0 and 1, finalising
// and the band-level subtraction. Uses the frame index, work and pending lists.
void refineHarmonicLines(AnalysisContext* context);
// Smooths the F0 (and with levels the level) of every frame that is not final.
void smoothLineFrames(AnalysisContext* context, bool withLevels);
// One inharmonicity B per group of lines starting in the block; with
// setFrequencies every non-final frame's component 0 is put at k F0 (1 + B (k^2 - 1)).
void settleInharmonicity(AnalysisContext* context, bool setFrequencies);
// Onset flags of the kind-1 lines: the first frame, and the tops of level climbs.
void markLineOnsets(AnalysisContext* context);
// Takes the band level out of the components of low lines (low-range modes).
void subtractBandLevel(AnalysisContext* context, HarmonicLine* lines, int32_t count);
// Cuts the kind-1 lines to end at endFrame + gTrackedLookahead and makes their
// frames from firstFrame on final (pan 0).
void finaliseLineFrames(AnalysisContext* context, HarmonicLine* lines, int32_t count);
// Offered, not called by the worker: level peaks of high harmonics clipped
// to their neighbourhood; groups split where their summed level jumps.
void clipHighHarmonicPeaks(AnalysisContext* context, HarmonicLine* lines, int32_t count);
void splitGroupsAtLevelJumps(AnalysisContext* context, HarmonicLine* lines, int32_t count);

// --- Excess harmonic energy (excess_energy.cpp) --------------------------------

// Moves levels of a source component into a destination frame: an empty
// component of matching phase, else a new one. Returns the slot, 255 when the
// source is below minimum or a fourth component would be needed; testOnly
// changes nothing.
uint8_t mergeComponentInto(LineFrame* destination, const LineFrame* source, int32_t sourceComponent,
                           const float* moveLevels, float minimum, bool testOnly);
// Over frames [firstFrame, endFrame) of the kind-1 frame index; both return endFrame.
int32_t trimExcessHarmonicEnergy(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
int32_t moveExcessToCoincidingHarmonics(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// The index, then the move and the trim as the analysis mode allows.
void runPostPasses(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// Pitch range of a line's harmonic within 0.15 s of a frame.
struct PitchRangeRecord {
    float lowestPitch;
    float lowestFrequency;    // Hz
    float highestPitch;
    float highestFrequency;   // Hz
};
static_assert(std::is_trivially_copyable_v<PitchRangeRecord>);
float harmonicPitchRange(AnalysisContext* context, int32_t frame, const HarmonicLine& line, PitchRangeRecord* range);
// Spread of a line's F0 around a frame, 0..1.
float pitchSpreadAt(int32_t frame, const HarmonicLine& line);
// The next line of a list (ordered by first F0) whose harmonic overlaps the
// range; true with its position and weight.
bool nextOverlappingLine(AnalysisContext* context, HarmonicLine* const* lines, int32_t count, int32_t frame,
                         const PitchRangeRecord& range, const HarmonicLine& reference, int32_t* position,
                         float* weight);
void copyLeftFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame);
void combineChannelFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame);

// --- Unpitched notes after loading (unpitched_merge.cpp) ------------------------

// Merges the unpitched members of each audio group of the track whose layer
// has the percussion flag into one note, deletes the others and sorts the
// list. Nothing for an invalid track. Main thread (the document reader's hook).
void mergeGroupedUnpitchedNotes(int32_t track);

// --- Fragments the analysis window cannot have measured (note_fragments.cpp) -

// One unpitched note as the lead rule sees it: its index, start and end in
// frames, and its average level.
struct UnpitchedHit {
    uint32_t index;
    int32_t start;
    int32_t end;
    float level;
};
// Indices (ascending) of the hits that are the early edge of a later hit:
// followed by a hit starting 1 to windowFrames frames after them that they
// overlap by at most one frame and that is more than 20 dB louder.
std::vector<uint32_t> findUnpitchedLeads(std::vector<UnpitchedHit> hits, int32_t windowFrames);
// One pitched note: its index and its start and end in frames.
struct PitchedSpan {
    uint32_t index;
    int32_t start;
    int32_t end;
};
// Indices (ascending) of the pitched notes no longer than one window.
std::vector<uint32_t> findUnmeasuredPitchedNotes(const std::vector<PitchedSpan>& notes, int32_t windowFrames);
// One pitched note as the fall-skirt rule sees it: its index, first frame,
// fundamental (Hz) and its first harmonics' amplitudes frame after frame
// (harmonicsPerFrame a frame).
struct SoundingTone {
    uint32_t index;
    int32_t start;
    float fundamental;
    std::vector<float> harmonics;
};
// Indices (ascending) of the notes that are the skirt of another tone's fall:
// a tone that dies away fast spreads over the frequencies beside it for as
// long as the window sees the fall. The skirt lies a resolution width or more
// from one of the falling tone's harmonics, within a window of the fall's
// steepest frame on both sides, and stays under what an exponential fall at
// that rate leaves at its distance (the Lorentzian line shape, +3 dB).
std::vector<uint32_t> findFallSkirts(const std::vector<SoundingTone>& tones, int32_t harmonicsPerFrame,
                                     double framePeriod, float resolutionHz, int32_t windowFrames);
// One pitched note as the tail rule sees it: its index, start and end in
// frames, its pitch and its average level.
struct PitchedPiece {
    uint32_t index;
    int32_t start;
    int32_t end;
    float pitch;
    float level;
};
// The pitched notes of the list from first on, in frames of period, with
// their average levels.
std::vector<PitchedPiece> pitchedPieces(const NoteList& list, uint32_t first, double period);
// The tails among the notes, as (note, tail) pairs in the order they are to
// be joined: a tail begins within a frame of where a note of its pitch (within
// half a semitone) ends, after that note's start, at less than half its level.
// A joined tail's end is its note's end for the next tail.
std::vector<std::pair<uint32_t, uint32_t>> findPitchedTails(std::vector<PitchedPiece> pieces);
// Indices (ascending) of the notes that are another note's attack partial
// carried on by the line of a tone let go: a pluck's or strike's attack holds
// partials off its harmonic series that fade within it, and the line of the
// ending tone moves onto one of them, so the pitch split cuts the line there.
// The note begins inside one of the built notes (spans before the split
// passes) and within a frame of where a note of another pitch (half a
// semitone or more away) ends; a note more than 6 dB louder begins from a
// frame before it to windowFrames after it and ends more than windowFrames
// after it (the partial fades while that note sounds on), and the note lies
// above that note's fundamental, half a semitone or more from each of its
// harmonics.
std::vector<uint32_t> findCarriedAttackPartials(const std::vector<PitchedPiece>& pieces,
                                                const std::vector<PitchedSpan>& built, int32_t windowFrames);
// The spans of the track's pitched notes from first on, in frames.
std::vector<PitchedSpan> pitchedSpans(int32_t track, uint32_t first);
// Deletes, among the track's notes from first on, the attack partials that
// ending lines carried (findCarriedAttackPartials), built holding the notes'
// spans before the split passes. Under the track data lock.
void dropCarriedAttackPartials(int32_t track, uint32_t first, const std::vector<PitchedSpan>& built);
// Merges the tail's body onto its note's (placed by their start times) and
// sets the note's ends from the merged body; the tail keeps no body. False,
// with both unchanged, when the bodies cannot be merged.
bool mergeTailIntoNote(int32_t track, uint32_t kept, uint32_t tail);
// Joins each tail onto its note (the bodies merged, the tail deleted), among
// the track's notes from first on. Under the track data lock.
void joinPitchedTails(int32_t track, uint32_t first);
// Where a held tone is struck again, from its first harmonics' levels
// (harmonicsPerFrame a frame), each averaged over five frames: the whole
// tone falls 6 dB under its level on both sides within reach frames, every
// strong harmonic (a quarter of the strongest) 3 dB under its own, after a
// steady stretch (within 6 dB) of steady frames before the reach. The frames
// (ascending) where each fall begins (the last within 3 dB of the level
// before).
std::vector<int32_t> findRestrikeTroughs(const std::vector<float>& harmonics, int32_t harmonicsPerFrame, int32_t reach,
                                         int32_t steady);
// Where a held tone is struck again while its old stroke still sounds, from
// its first harmonics' levels (harmonicsPerFrame a frame): the harmonic that
// held strongest and steady (within 6 dB, not fading) for steady frames
// drops 15 dB for a moment and comes back 6 dB within reach frames, while
// another harmonic rises 12 dB to half its level. The frames (ascending)
// where that other harmonic begins to rise.
std::vector<int32_t> findToneChangeRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                             int32_t reach, int32_t steady);
// Where a held tone is struck again at a chord change, from its first
// harmonics' levels (harmonicsPerFrame a frame) and the other notes' start
// and end frames counted from the tone's first (ascending by start): two or
// more begin together, one of them held, while another ends, and the tone
// dips 4.5 dB under its level on both sides and comes back within 3 dB of
// it. That level is the sum of all the harmonics, or else of the strong
// ones that hold within 6 dB before and after the change (a harmonic that
// beats or is shared with a note of either chord swings). The frames
// (ascending) where the first of those notes begins.
std::vector<int32_t> findChordRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                        const std::vector<std::pair<int32_t, int32_t>>& others, double framePeriod);
// Where a tone is struck again while its old stroke still sounds, from its
// first harmonics' levels (harmonicsPerFrame a frame; the first is the
// fundamental) and its pitch (Hz a frame, 0 for none): the whole tone,
// averaged over three frames, has fallen 6 dB under the old stroke's level
// (the loudest within reach frames, held within 6 dB for four frames, and
// falling no faster than 8 dB a frame) when it climbs 8 dB within three
// frames, back to within 3 dB of that level and of the loudest before, and
// holds within 6 dB of it; the fundamental rises 3 dB over its level before
// and keeps its share of the tone within 3 dB of the old stroke's (6 dB at
// the trough); the old stroke's pitch held within 40 cents and the new
// one's lies within 50 cents of it. The frames (ascending) before each
// attack's steepest step.
std::vector<int32_t> findQuickRestrikes(const std::vector<float>& harmonics, int32_t harmonicsPerFrame,
                                       const std::vector<float>& pitches, int32_t reach);
// Splits, among the track's pitched notes from first on (not one voice),
// each held tone at a restrike trough where another pitched note begins
// (from 0.05 s before to 0.25 s after): a chord's common tone played anew;
// and at each quick restrike, 0.25 s from any other split.
// Under the track data lock.
void splitHeldTonesAtRestrikes(int32_t track, uint32_t first);
// Whether a note swells in, from its level per frame (its first harmonics
// summed) from its first frame on, each averaged over five frames: for 0.3 s
// it never falls under its first frame's level, and from 0.1 s on it climbs
// above all it held before, to at least twice (6 dB) its first level.
bool swellsIn(const std::vector<float>& levels, double framePeriod);
// Slow attacks found late at a chord change, as (note, new start frame):
// a note that swells in (swells[i] for pieces[i]) and begins 0.05 to 0.25 s
// after another pitch does that is held 0.35 s past the swell's start, while
// a note that began before that start ends from 0.15 s before it up to the
// swell, starts with the earliest of those starts, unless its own pitch
// (within half a semitone) sounds there.
std::vector<std::pair<uint32_t, int32_t>> findChordSwellStarts(const std::vector<PitchedPiece>& pieces,
                                                               const std::vector<bool>& swells, double framePeriod);
// Starts each slow attack found late at a chord change with the chord, among
// the track's pitched notes from first on: frames of its first frame's pitch
// go before it. Under the track data lock.
void dateSwellsToChordChanges(int32_t track, uint32_t first);
// Splits, among the track's pitched notes from first on (not one voice),
// each held tone where it is struck again at a chord change. Under the
// track data lock.
void splitHeldTonesAtChordChanges(int32_t track, uint32_t first);
// Deletes, among the track's notes from first on, the leads of hits and the
// pitched notes no longer than one window (the analysis FFT length in
// frames). Under the track data lock.
void dropAnalysisFragments(int32_t track, uint32_t first);
// One band of an unpitched note as the tail rule sees it: its index, band
// (the note's pitch), start and end in frames and its level per frame.
struct BandPiece {
    uint32_t index;
    float band;
    int32_t start;
    int32_t end;
    std::vector<float> levels;
};
// Frames of a band's levels where a new attack rises out of its decay and
// is heard: not 30 dB or more below `loudest`, the loudest level any band
// holds at the same frame (none given: every rise is heard).
// No cut falls within the first attackFrames, the note's own stroke.
std::vector<int32_t> findUnpitchedReattacks(const std::vector<float>& levels, const std::vector<float>& loudest = {},
                                            int32_t attackFrames = 0);
// (earlier piece, tail) pairs, by tail index: pieces that start 14 dB below
// the loudest level of their band over the last ringFrames, or 30 dB or more
// below the loudest level of any band at their start, or that go on
// from a piece of their band sounding or ended at most gapFrames before
// without rising over it like an attack. The earlier piece is the latest
// one of the band before the tail.
std::vector<std::pair<uint32_t, uint32_t>> findUnpitchedTails(std::vector<BandPiece> pieces, int32_t gapFrames,
                                                              int32_t ringFrames);
// Cuts the unpitched notes from `first` on at new attacks, then puts their
// tails onto the notes they go on from.
void mendUnpitchedHits(int32_t track, uint32_t first);
// Piano: the notes, among the given ones, that are a held lower note's
// upper partials: an octave or more above it, begun at least leadFrames
// after it, over by the frame it ends (within slackFrames), far quieter, and
// with riseAt(note, held) (positions in notes: how much the summed amplitude
// at the note's pitch rose where it began) below a struck note's. Indices
// ascending. Where onRank(note, held) holds (an organ's rank), the note may
// be 3 dB louder than the held note, begin three frames after it and end up
// to rankSlackFrames after it. With gapFrames, pieces of one pitch (within
// half a semitone) begun within gapFrames of the end of those before are one
// held note; riseAt and onRank get its piece begun last before the note.
std::vector<uint32_t> findHeldPartials(const std::vector<PitchedPiece>& notes, int32_t leadFrames, int32_t slackFrames,
                                       const std::function<float(size_t, size_t)>& riseAt,
                                       const std::function<bool(size_t, size_t)>& onRank = nullptr, int32_t gapFrames = 0,
                                       int32_t rankSlackFrames = 0);
// The notes, among the given ones, found up to earlyFrames before a lower
// note on whose rank they lie (onRank(note, low), positions in notes), no
// more than 3 dB louder than it and over at least lostFrames before it ends
// (its pieces of one pitch begun within gapFrames of the last one's end are
// one note), and begun with no other note. Indices ascending.
std::vector<uint32_t> findEarlyRanks(const std::vector<PitchedPiece>& notes, int32_t earlyFrames, int32_t lostFrames,
                                     int32_t gapFrames, const std::function<bool(size_t, size_t)>& onRank);
// Piano: the notes, among the given ones, struck with a note below C2 (within
// a few frames) on its third harmonic or above (onUpperHarmonic(note, low),
// positions in notes), over by its end (within slackFrames) and under half
// its level. Indices ascending.
std::vector<uint32_t> findLowStringPartials(const std::vector<PitchedPiece>& notes, int32_t slackFrames,
                                            const std::function<bool(size_t, size_t)>& onUpperHarmonic);
// Piano: the notes, among the given ones, begun within struckFrames of a
// lower note, on its third harmonic or above (onUpperHarmonic(note, low),
// positions in notes) and over by its end (within slackFrames), whose
// fundamental stays under a tenth of the lower note's partials over their
// time together (peakShare(note, low): the greatest, frame by frame, of its
// fundamental's amplitude over the low note's summed partials). Indices
// ascending.
std::vector<uint32_t> findStruckPartials(const std::vector<PitchedPiece>& notes, int32_t struckFrames,
                                         int32_t slackFrames,
                                         const std::function<bool(size_t, size_t)>& onUpperHarmonic,
                                         const std::function<float(size_t, size_t)>& peakShare);
// Deletes, among the track's notes from first on, the held partials (with the
// piano preset and in the "Other" kind, an organ's ranks) and, with the piano
// preset, the partials found with their strings' notes. Under the track data
// lock.
void dropHeldPartials(int32_t track, uint32_t first);
// Positions, in notes, of the tones an octave below another note that are
// that note's even harmonics: over their time together (at least half the
// low tone's) the low tone's fundamental, and each of its third and fifth
// harmonics that no other note there holds (holdsPitch(note, pitch, from,
// to)), stays under a share of the upper note's fundamental.
// levelOver(note, harmonic, from, to) is a mean amplitude over frames
// [from, to), harmonic 0 the fundamental. Positions ascending.
std::vector<size_t> findSubOctavePhantoms(const std::vector<PitchedPiece>& notes,
                                          const std::function<float(size_t, int32_t, int32_t, int32_t)>& levelOver,
                                          const std::function<bool(size_t, float, int32_t, int32_t)>& holdsPitch);
// Deletes, among the track's notes from first on, those findSubOctavePhantoms
// finds. Under the track data lock.
void dropSubOctavePhantoms(int32_t track, uint32_t first);

// --- The block analyser (block_analyser.cpp) ---------------------------------

// The per-block analysis of a run: band signals, peaks, frame groups,
// harmonic lines, refinement, post-passes, residual grid and the cache
// stores, in the worker's order. The run's analyser unless one is set.
void analyseBlock(AnalysisContext* context);
