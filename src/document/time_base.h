// Time base: the frame period, read and analysis block sizes and frequency
// range of a track, conversions between frames, samples, seconds and pitch,
// and the loudness tables.
// Owns the time-base globals and the loudness tables; the threads that write
// and read them are named at each below.
// Uses: utils; track_store.h.
#pragma once

#include <atomic>
#include <cstdint>

// Written by setupTrackTimeBase and setAnalysisFrequencyRange (main thread or
// the start of an analysis run); read by the analysis and the view.
extern float gFrameSeconds;             // target frame duration, 1/64 after first use
extern float gAnalysisLowFrequency;     // Hz
extern float gAnalysisHighFrequency;    // Hz
extern int32_t gReadBlockFrames;        // frames per read block, power of two
extern int32_t gAnalysisBlockFrames;    // frames per analysis block, power of two
// The document's full pitch range and the range the editor view shows (the
// view and activation write the latter; undo and the drawing read it).
extern float gDocLowFreq;               // Hz, 33 at start
extern float gDocHighFreq;              // Hz, 2217 at start
extern float gDocLowPitch;              // 24 at start
extern float gDocHighPitch;             // 97 at start
// The view's range is written on the main thread and read by the display
// thread's axis, scroll bars and notes without the data lock.
extern std::atomic<float> gViewLowFreq;     // Hz, 20 at start
extern std::atomic<float> gViewHighFreq;    // Hz, 4434 at start
extern std::atomic<float> gViewLowPitch;    // 24 at start
extern std::atomic<float> gViewHighPitch;   // 97 at start
// Older names of the same values.
inline float& gPitchAxisLowFrequency = gDocLowFreq;
inline float& gPitchAxisHighFrequency = gDocHighFreq;
inline float& gViewLowestPitch = gDocLowPitch;
inline float& gViewHighestPitch = gDocHighPitch;
inline std::atomic<float>& gVisibleLowFrequency = gViewLowFreq;
inline std::atomic<float>& gVisibleHighFrequency = gViewHighFreq;
inline std::atomic<float>& gVisibleLowPitch = gViewLowPitch;
inline std::atomic<float>& gVisibleHighPitch = gViewHighPitch;
// Built on first use by buildLoudnessTables (their readers call it; an idle
// start never faults in their 5.5 MB), read-only afterwards.
// Loudness weight by level row (-dB, 0..90) and whole Hz (0..14999).
constexpr int32_t kLoudnessLevels = 91;
constexpr int32_t kLoudnessFrequencies = 15000;
extern float gLoudnessWeights[kLoudnessLevels * kLoudnessFrequencies];
// dB of a 16-bit amplitude: 20*log10(i/32768), -90 for 0.
extern float gAmplitudeDb[32768];

// MIDI-style pitch of a frequency (69 = 440 Hz) and back.
float pitchOfFrequency(float hz);
float frequencyOfPitch(float pitch);

void setupTrackTimeBase(int32_t track, bool resetView, int32_t mode);
void setAnalysisFrequencyRange(int32_t track, bool resetView);
void defaultFrameSeconds(int32_t ignored, float* out, int32_t ignored2);
uint32_t samplesPerFrameForRate(uint32_t rate);
uint32_t framesPerBlockFor(uint32_t rate, uint32_t samplesPerFrame, uint32_t* out, int32_t mode);
double frameTime(uint32_t frame, int32_t track);
double frameEndTime(uint32_t frame, int32_t track);
double timeToFrame(double seconds, int32_t track);
uint32_t frameToSample(uint32_t frame, int32_t track);
int32_t sampleToFrame(uint32_t sample, int32_t track);
int32_t trackFrameCount(int32_t track);
double trackEndTime(int32_t track);
// Trough-to-trough frequency bin of a track: rate / (2 x samples per frame);
// 0 for an invalid track or one without frames.
float trackBinWidth(int32_t track);
int32_t longestTrack();
double longestTrackDuration();
double analysisBlockSeconds();
uint32_t samplesPerAnalysisBlock();
uint32_t samplesPerReadBlock();
uint32_t bytesPerAnalysisBlock();
uint32_t bytesPerReadBlock();
float spectrumValueAt(uint32_t index);
double identity(double x);
int32_t viewPointToTimeAndPitch(int32_t x, int32_t y, float* seconds, float* pitch);
// gLoudnessWeights and gAmplitudeDb, built by the first call from any thread.
void buildLoudnessTables();
// Tests: the time-base globals to their start values.
void resetTimeBaseGlobals();
