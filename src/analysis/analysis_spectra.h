// The first stage of a block's analysis: spectra, peaks and frame groups.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "analysis/analysis_pool.h"

// ===========================================================================
// Spectra, peaks and frame groups
// ===========================================================================
// The first half of a block's analysis, all on the worker's own context: the
// FFT wrappers and frame spectra (frame_spectra.cpp), the sub-band filter bank
// (filter_bank.cpp), the sinusoid measurement in band signals
// (sinusoid_measurement.cpp) and the shared measurement helpers
// (analysis_shared.cpp), the spectral peaks of a block (spectral_peaks.cpp),
// the fundamental candidates of a frame (fundamental_candidates.cpp,
// harmonic_groups.cpp, candidate_scoring.cpp) and the groups each frame
// accepts (frame_groups.cpp). The band filters, the spectrum windows and the
// sine table are built by prepareSpectralAnalysis before any worker runs and
// only read while a pool runs.

// --- FFT wrappers and windows (frame_spectra.cpp) ---------------------------

// A kissfft real-FFT configuration of one even size and direction, with its
// single-precision work buffers. Owned by its creator; not shared by threads.
struct FftPlan;
// nullptr when n is odd, below 2 or memory runs out.
FftPlan* newRealFftPlan(int32_t n);
FftPlan* newInverseRealFftPlan(int32_t n);
void freeFftPlan(FftPlan* plan);
// Forward real FFT of n doubles into all n bins (bins n/2+1..n-1 are the
// conjugates of n/2-1..1). A null or mismatched plan is made and freed here.
void realFft(Complex* out, const double* in, int32_t n, FftPlan* plan);
// Inverse real FFT of bins 0..n/2, every output divided by n.
void inverseRealFft(double* out, const Complex* in, int32_t n, FftPlan* plan);
// Each {re, im} becomes {magnitude, atan2(im, re)} in place.
void toMagnitudePhase(Complex* values, int32_t count);
void fillBlackmanHarrisWindow(double* out, int32_t n);
// 1 + sum over k = 1..32 of ((x/2)^k / k!)^2.
double besselI0(double x);
void fillKaiserWindow(double* out, int32_t n, double beta);

// The Hann window of a spectrum resolution (1: N samples, 2: 2N; 0 unused).
struct SpectrumWindow {
    double* values;       // length values
    int32_t length;       // samples
    int32_t fftLength;    // points of the FFT it was built for
};
static_assert(std::is_trivially_copyable_v<SpectrumWindow>);
// Rebuilt by computeFrameSpectra(nullptr, ...) when gFftSize changes; read by
// the workers.
extern SpectrumWindow gSpectrumWindows[kSpectrumResolutions];
// gFramesPerSpectrum and gBlockHops from gFftSize and the run track's hop.
void setSpectrumCacheGeometry();
// Every cache entry of every view and resolution back to empty.
void resetSpectrumCache(AnalysisContext* context);
// With a context: the spectra of the frame at samplePosition (a multiple of
// the hop in the block buffer) of one view, written as that frame's BinPeak
// row; plans[0..1] are the caller's forward plans of 2N and 4N points, made
// here on first use and freed by the caller. Without a context: rebuilds
// gSpectrumWindows only (false when out of memory).
bool computeFrameSpectra(AnalysisContext* context, int32_t view, int32_t samplePosition, FftPlan** plans);
// The magnitude of resolution-1 bin `bin` (1 .. N-1) of the spectrum that
// computeFrameSpectra last made for this view at samplePosition, on the
// scale of the BinPeak amplitudes; 0 outside the bins.
float frameSpectrumMagnitude(const AnalysisContext* context, int32_t view, int32_t samplePosition, int32_t bin);
void freeSpectrumWindows();

// --- Sub-band filter bank (filter_bank.cpp) ---------------------------------

// Bands of gBandFilters in use: 4 once built, 0 after freeBandFilters.
extern int32_t gBandCount;
// Builds the band table for the run track's rate, hop and gBlockFrames unless
// that key is unchanged; false (key kept) when memory runs out.
[[nodiscard]] bool buildBandFilters();
void freeBandFilters();
// Windowed-sinc taps (257) of a band between low and high Hz (low 0: a
// lowpass; high >= rate / 2: no lowpass part). Window 1 Blackman, 2 Hamming,
// others none. A band-pass comes out with its sign inverted.
void designBandFilter(int32_t taps, double rate, int32_t windowType, double high, double* out, double low,
                      double* scratch);
// Designs filter's taps from designLow/designHigh, stores the 512-point
// response and measures passLow/passHigh. taps and padded hold 257 and 512
// doubles; false when the response cannot be allocated.
[[nodiscard]] bool designBandResponse(BandFilter* filter, double* taps, double* scratch, double* padded);
// out (512 doubles) = the inverse FFT of spectrum x the filter's response.
void filterChunk(const Complex* spectrum, const BandFilter& filter, double* out, Complex* product,
                 FftPlan* inversePlan);
// Fills the band signals and the second full-rate signal of every view of the
// context's block. Called once a block is loaded, before its peaks.
void splitBlockIntoBands(AnalysisContext* context);
// Subtracts component `component` of the line's frame at buffer frame `frame`
// (re-synthesised from its frequency, phases and levels per view, levels
// under 62 left alone): with fullSignalOnly from the views' block signals;
// otherwise from the full-rate copy (unless startAtBandRate) and from every
// band the component stays inside, weighted by the band's response.
// roundAmplitude rounds the amplitude; averageMix sets the mix to the mean of
// left and right around the frame.
void subtractComponentFromBands(AnalysisContext* context, const HarmonicLine& line, int32_t frame,
                                int32_t component, bool startAtBandRate, bool fullSignalOnly,
                                bool roundAmplitude, bool averageMix);

// --- Sinusoid measurement (sinusoid_measurement.cpp) -----------------------

// Signal selectors of a measurement (SinusoidMeasurement::band).
constexpr int32_t kBlockSignal = -1;               // the view's block signal, full rate
constexpr int32_t kBandByFrequency = -999999;      // the band that holds the frequency
constexpr int32_t kSecondFullRateSignal = kFilterBandCount;   // band 0 at the full rate
// Entries of the sine table: one period, read through 64-bit accumulators.
constexpr int32_t kSineTableLength = 32768;
// The sine table (kSineTableLength + a quarter period, so a cosine is read
// kSineTableLength / 4 further on without wrapping). Built once, thread-safe.
const float* sineTable();
void buildAnalysisSineTable();
// Sets the context's measurement range (samples of the block buffer, full
// rate) and forgets every stretch energy.
void beginMeasurementRange(AnalysisContext* context, int32_t start, int32_t end);
// Plain or windowed energy of signal 0..8 of a view over the range (window
// centred on frame), computed once per range.
double stretchEnergy(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed);
const float* stretchSignal(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed,
                           float* meanWeight);
// Fills the stretch of a selector; returns its energy.
double selectMeasureSignal(AnalysisContext* context, SignalStretch* out, float frequency, int32_t start, int32_t end,
                           int32_t frame, int32_t view, int32_t band, bool windowed);
// Residual energies after a unit sinusoid of phase 0, 90, 180, 270 degrees.
void correlateSinusoid(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                       float frequency, float phase, const double* segments, double* out4, int32_t frame,
                       int32_t band, bool windowed);
// Residual energy over the amplitude as out3[2] A^2 + out3[1] A + out3[0];
// returns the stretch energy times the decimation (0: nothing written).
double fitSinusoidAmplitude(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                            float frequency, const double* segments, double* out3, int32_t frame, bool windowed);
// The two above for two trials (band, view and phase from each request) over
// the same range at once; the results are those of two single calls.
void correlateSinusoidPair(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement* const* requests,
                           const float* frequency, const double* const* segments, double (*out4)[4], int32_t frame,
                           bool windowed);
void fitSinusoidAmplitudePair(AnalysisContext* context, int32_t start, int32_t end,
                              const SinusoidMeasurement* const* requests, const float* frequency,
                              const double* const* segments, double (*out3)[3], double* energies, int32_t frame,
                              bool windowed);
float measurePhase(AnalysisContext* context, int32_t frame, int32_t start, int32_t end,
                   const SinusoidMeasurement& request, float frequency, const double* segments, int32_t band,
                   bool windowed);
// |a - b| the short way round, 0..pi.
float phaseDistance(float a, float b);
// The level of a view from a pan: view 1 (2 - p) level, view 2 p level, with
// p = (pan + 32767) x 2 / 65534; other views the level itself.
float viewLevelFromPan(float level, int32_t view, int16_t pan);
// Searches [low, high] for the trial frequency that explains most energy; the
// request ends holding the best trial (explained 0 when none). 0 when both
// ends moved, 1 when only the low end moved, -1 otherwise.
int32_t refineSinusoidFrequency(AnalysisContext* context, int32_t frame, SinusoidMeasurement* request, float low,
                                float high, float minStep, int32_t maxSteps, float minAmplitude);

// --- Shared measurement helpers (analysis_shared.cpp) ------------------------

// Measurement window in samples for a frequency (0 for 0 Hz); short form
// 8 periods / 35 ms, long form 30 periods / 150 ms, never below 25 ms.
int32_t measureWindowLength(float frequency, bool shortForm);
// That window centred on the middle of buffer frame `frame`.
void measureWindowSamples(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end);
// The same in frames; returns the end frame.
int32_t measureWindowFrames(float frequency, int32_t frame, bool shortForm, int32_t* first, int32_t* end);
void measureWindowBounds(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end,
                         int32_t* firstFrame, int32_t* endFrame);
// Measures one trial sinusoid: phase at the start of `frame`, amplitude
// (0..32767) and explained energy. True when it explains energy.
bool measureSinusoid(AnalysisContext* context, int32_t frame, SinusoidMeasurement* m, bool windowed,
                     bool fullRateBand, bool reuseUsedRange);
// measureSinusoid of two trials at once (faster; the same results as two calls).
void measureSinusoidPair(AnalysisContext* context, int32_t frame, SinusoidMeasurement* a, SinusoidMeasurement* b,
                         bool windowed, bool fullRateBand, bool reuseUsedRange);
// Measures a harmonic component following a frequency track (track[k -
// trackFirstFrame] = Hz at buffer frame k); out gets one measurement per
// channel pass (index = view) with the amplitude on the level scale. Returns
// the frequency at the frame, refined when asked (then also in the track).
float measureTrackedComponent(AnalysisContext* context, int32_t frame, float* track, int32_t trackFirstFrame,
                              int32_t refineStart, int32_t refineEnd, int32_t measureStart, int32_t measureEnd,
                              int32_t view, SinusoidMeasurement* out, bool refine, bool wholeSignal,
                              float bandwidth);
// Measures frequency f in every view at buffer frame frame - offset over the
// band window of that frame; results indexed by view.
void measureFrequencyInViews(AnalysisContext* context, int32_t frame, int32_t offset, float frequency,
                             SinusoidMeasurement* results, bool noSubBand, bool toLevel);
// Adds amp x sin(phase + (i - frameStart) x 2 pi frequency / rate) over the
// frame of frameLength samples at frameStart, with linear half-frame fades on
// each side that make consecutive frames cross-fade (none at a buffer edge).
void addSinusoidSegment(float* buffer, int32_t frameStart, int32_t bufferLength, int32_t frameLength, double rate,
                        float amplitude, float frequency, float phase);
// Sample rate of the run track (0 without one).
double analysisSampleRate();
// Hop of the run track in samples (at least 1).
int32_t analysisHop();
// Highest and lowest analysed frequencies of the run track (Hz).
float highestAnalysedFrequency();
float lowestAnalysedFrequency();
void limitProfileDecay(float* profile, int32_t count);
// The most decimated band that holds f with a margin; gBandCount without
// byFrequency.
int32_t subBandForFrequency(float frequency, bool byFrequency);
// Frequency of bin k of the band with that kind code (>= 192), 0 outside it.
float bandBinFrequency(uint8_t code, int32_t bin);
// Weighted least-squares line; false and zeros when degenerate.
bool weightedLineFit(const double* x, const double* y, const double* w, int32_t count, double* slope,
                     double* intercept);
// Angle (radians) wrapped into [0, 2 pi).
double wrapAngle(double angle);
// The one phase accumulator step of an angle: angle x 2^15 / (2 pi) x 2^32,
// half rounded up (angles >= 0).
uint64_t phaseToAccumulator(double angle);

// --- Spectral peaks of a block (spectral_peaks.cpp) ------------------------

// Below this level a peak counts as absent (kAbsentLevel); pans farther apart
// than this are incompatible.
constexpr int32_t kPanCompatibility = 28672;
bool pansCompatible(int16_t a, int16_t b);
// The whole peak pass of the context's block; returns endFrame + gLookaheadFrames.
int32_t pickBlockPeaks(AnalysisContext* context);
// Measures the next strongest bin of the frame's merged grid into peak
// (frequency 0 when the bin gave nothing); false when no usable bin is left.
bool measureNextPeak(AnalysisContext* context, int32_t frame, SpectralPeak* peak, int32_t* cursor);
// True when the peak (just measured, `reference` its bin) lies within the
// side-lobe reach of one of the `count` peaks already accepted in its frame
// that is stronger, and no louder than that peak's leakage through the
// peak's measurement window; such a peak is not a partial. passes: the run's
// channel passes (3 in stereo).
bool explainedBySideLobe(const SpectralPeak& peak, const SpectralPeak* accepted, int32_t count, uint32_t passes);
// Re-measures a low peak along its track over the neighbouring frames; true
// when the peak changed.
bool refinePeakAlongTrack(AnalysisContext* context, int32_t frame, SpectralPeak* peak);

// --- Fundamental candidates (fundamental_candidates.cpp) --------------------

// Expected harmonics stop above this frequency (Hz).
constexpr float kHighestHarmonicHz = 16100.0f;
// Harmonic tolerance in Hz: 8.5, or 10 in mode 254.
inline float harmonicTolerance(const AnalysisModeSettings& mode) { return mode.mode254 ? 10.0f : 8.5f; }
// Weight of a peak (Hz, pitch) as the expected harmonic (Hz, pitch), also
// the closeness of two peaks: 1 at the expected frequency, falling with the
// smaller of the semitone and Hz / 8.5 distances (the larger of the semitone
// and Hz / 310 distances above 147 Hz); 0 a semitone or more away.
// Inline: the candidate and group searches call it for every peak they pass.
inline float harmonicMatchWeight(float expectedHz, float expectedPitch, float peakHz, float peakPitch,
                                 const AnalysisModeSettings& mode) {
    // Below 17.317 tolerances a semitone is narrower than the tolerance: the
    // mean of 1 / (2^(1/12) - 1) and 1 / (1 - 2^(-1/12)).
    constexpr float kSemitoneWidthRatio = 17.317154f;
    // Above that frequency Hz distances count in units of this.
    constexpr float kHighDistanceHz = 310.0f;
    const float t = harmonicTolerance(mode);
    const float semitones = std::fabs(expectedPitch - peakPitch);
    const float hz = std::fabs(expectedHz - peakHz);
    const float deviation =
        expectedHz < kSemitoneWidthRatio * t ? std::min(semitones, hz / t) : std::max(semitones, hz / kHighDistanceHz);
    return 1.0f - std::min(deviation, 1.0f);
}
// Makes (replaceIndex -1) or re-measures (replaceIndex >= 0) a candidate from
// proposed peaks of harmonics 1..8 (-1 none). True when one was written.
bool addFundamentalCandidate(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount,
                             const int32_t* proposed8, int16_t pan, int32_t replaceIndex);
// Orders the index list by descending score (iterative quicksort).
void sortCandidatesByStrength(uint16_t* list, const FundamentalCandidate* candidates, int32_t count,
                              int32_t* stackA, int32_t* stackB);
// The score a candidate must reach beside the frame's groups.
float candidateThreshold(const FundamentalCandidate& candidate, const FrameGroup* groups, int32_t groupCount,
                         const AnalysisModeSettings& mode);
void measureCandidatePersistence(AnalysisContext* context, FundamentalCandidate* candidate);
void recountCandidateHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);
void refitGroupCandidates(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);

// --- Frame groups and their history (frame_groups.cpp) ---------------------

// Runs the candidate search of buffer frame `frame` into its FrameGroup row
// and, with a history, pushes the frame's accepted pitched groups into it
// (historyFrames frames, frame 0 the latest). The FrameGroupSource of the
// harmonic tracker.
void pushFrameGroups(AnalysisContext* context, int32_t frame, HistoryFrame* history, int32_t historyFrames);
// The candidate's strength as far as the frame's groups do not explain it.
float scoreCandidateAgainstGroups(AnalysisContext* context, FundamentalCandidate* candidate,
                                  const FrameGroup* groups, int32_t groupCount);
// Adds the candidate as a new group or shares it out to the groups; false
// once the frame holds its largest number of groups.
bool acceptCandidate(AnalysisContext* context, FrameGroup* groups, uint16_t* groupCount, uint8_t origin,
                     FundamentalCandidate* candidate, bool merge);
// Frames over which the candidate's fundamental can be followed back in the
// context's current history (frames 0: 0.1 s; tolerance 0: 0.75 semitone,
// moving with each match). levels: 48 held levels; frequencies: rows x 48.
uint8_t followFundamental(AnalysisContext* context, const FundamentalCandidate& candidate, float* levels,
                          float* frequencies, int32_t frames, float tolerance);
// Harmonic number (real) of frequency f in a series of fundamental F and
// inharmonicity B.
double harmonicNumberOf(double frequency, double fundamental, double inharmonicity);

// --- Harmonic groups of a frame (harmonic_groups.cpp) ----------------------

// Fills the frame's groups from its peaks; returns the budget left.
int32_t findFrameGroups(AnalysisContext* context, SpectralPeak* peaks, uint16_t* peakCount, FrameGroup* groups,
                        uint16_t* groupCount, int32_t frame, const HistoryFrame* history, uint32_t historyCount);
void buildPeakOrder(AnalysisContext* context, const SpectralPeak* peaks, int32_t count);
void candidatesFromPeakPairs(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t frame);
// seeds9[1..8] are the peaks of harmonics 1..8 (-1 none); lo and hi the
// 0-based indices of the lowest and highest seeded harmonic.
void extendHarmonicSeries(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t lo,
                          int32_t hi, int32_t* seeds9, int32_t frame);
// Best peak for each harmonic from + 1 .. to (arrays indexed by harmonic - 1);
// returns the number of harmonics found.
int32_t searchHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, float* levels,
                        int32_t* peakIndices, float* pitches, float f0, float inharmonicity, int16_t pan,
                        int32_t from, int32_t to, int32_t* highest);
void completeCandidate(AnalysisContext* context, FundamentalCandidate* candidate, const SpectralPeak* peaks,
                       int32_t count, int32_t known);
// Appends a blank candidate (also to the order list); nullptr when full.
FundamentalCandidate* newCandidate(AnalysisContext* context, float f0, float inharmonicity, int16_t pan);
// Hz of one semitone below (sign < 0) or above f, at least 8.5 Hz (10 in mode 254).
float harmonicTolerance(float frequency, float sign, const AnalysisModeSettings& mode);
// Ascending quicksort of indices by the first float of each record.
void sortIndicesByKey(uint16_t* indices, const void* records, size_t recordBytes, int32_t count,
                      int32_t* stack);

// --- Scoring of candidates (candidate_scoring.cpp) -------------------------

void rescoreCandidates(AnalysisContext* context, SpectralPeak* peaks, int32_t peakCount, int32_t frame);
int32_t removeDuplicateCandidates(AnalysisContext* context);
int32_t rankCandidates(AnalysisContext* context);
void dropLowCandidates(AnalysisContext* context);
void buildSharedPeakIndex(AnalysisContext* context, int32_t peakCount);
void shareHarmonicEnergy(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);
FundamentalCandidate* pickBestCandidate(AnalysisContext* context, const FrameGroup* groups, int32_t groupCount,
                                        uint8_t* origin);
void remeasureMissingHarmonics(AnalysisContext* context, int32_t frame);

// --- Harmonic density table (harmonic_density.cpp) -------------------------

// Largest power of two 4..32768 not above rate / 15 (2 when 4 already is).
int32_t densityBinCount();
// One spectral density value per block of gAnalysisWavePath (malloc'ed,
// the caller frees) and their total; nullptr when the file cannot be read.
float* TLCreateHarmonicDensityTable(int32_t blockCount, float* total);

// --- Set-up and the per-block harness (block_harness.cpp) -------------------

// The block analysis preparer (setBlockAnalysisPreparer): with true builds
// the sine table, the spectrum cache geometry, the band filters and the
// spectrum windows (false when out of memory); with false frees the filters.
bool prepareSpectralAnalysis(bool starting);

// One frame of a harness result.
struct HarnessFrame {
    int32_t frame;                        // buffer frame
    std::vector<SpectralPeak> peaks;      // after the peak pass
    std::vector<FrameGroup> groups;       // accepted in the frame
};
// A synthesised block analysed on its own (first block of a section, no
// predecessor): channels of samples (16-bit scale) starting at buffer frame
// 0, one channel mono or two stereo, at `rate`, in analysis mode `mode`, on
// track `track` (its time base is set up here). The frames firstFrame ..
// endFrame + A - 1 come back. False when the context cannot be set up or a
// run is active. Main thread, between runs.
// open sets the run globals and a context up (nullptr on failure), run
// analyses the block (again and again, for benchmarks; frames may be nullptr
// to leave the results in the context only), close puts back.
AnalysisContext* openBlockHarness(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                                  uint16_t mode);
void runBlockHarness(AnalysisContext* context, std::vector<HarnessFrame>* frames);
void closeBlockHarness(AnalysisContext* context);
bool analyseSynthesisedBlock(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                             uint16_t mode, std::vector<HarnessFrame>* frames);
