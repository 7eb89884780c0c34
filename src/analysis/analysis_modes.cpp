// Analysis modes: the polyphony, the fundamental range and the mode flags set
// from one 16-bit mode value, a mode left pending for the next job, the
// pitch-guide curve read from a "time,Hz" text file, and the fitted level
// profile of a harmonic group. Owns the mode settings and the curve.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "analysis/analysis_pool.h"

uint16_t gAnalysisPolyphony = 1;
uint16_t gPolyphonyCap = 12;
int16_t gPendingAnalysisMode = -1;
int32_t gGroupSearchBudget = 24;
float gLowestFundamental = 0.0f;
float gHighestFundamental = 0.0f;
float gHighestFundamentalAlt = 0.0f;
bool gModePresetActive = false;
bool gModeLowRange = false;
bool gMode255 = false;
bool gMode254 = false;
bool gMode253 = false;
bool gMode251 = false;
bool gMode250 = false;
bool gMode512 = false;
bool gModeReducedPolyphony = false;

float* gPitchGuideCurve = nullptr;
uint32_t gPitchGuideFrames = 0;

namespace {

// Guards the settings above: workers take a pending mode between jobs while
// other workers run.
std::mutex gModeMutex;

// The default fundamental range ceiling of every mode but the low-range ones.
constexpr float kDefaultHighestFundamental = 4300.0f;
// Floor of "Low/2": half the track's lowest analysed frequency, at least this.
constexpr float kLowestHalfFloor = 31.0f;
// The plain mode that counts as full polyphony.
constexpr uint16_t kFullPolyphony = 12;

struct ModeRow {
    int16_t code;
    float lowest;        // < 0: Low/2; NAN: unchanged
    float highest;
    float highestAlt;
    int32_t budget;
    uint16_t polyphony;  // 0xFFFF: the mode as unsigned
};

constexpr float kLowHalf = -1.0f;
const ModeRow kModeRows[] = {
    {-512, kLowHalf, 4300.0f, 4300.0f, 24, 0xFFFF},
    {-256, 80.0f, 1100.0f, 1100.0f, 16, 8},
    {-255, 40.0f, 4300.0f, 1800.0f, 16, 8},
    {-254, kLowHalf, 550.0f, 550.0f, 4, 2},
    {-253, kLowHalf, 4300.0f, 4300.0f, 16, 8},
    {-252, 80.0f, 1100.0f, 1100.0f, 6, 2},
    {-251, kLowHalf, 4300.0f, 4300.0f, 64, 12},
    {-250, NAN, 4300.0f, 4300.0f, 16, 8},
};

float lowHalf() {
    const int32_t track = analysisTrack();
    const float low = track >= 0 ? gTracks[track].lowFrequencyLimit : gAnalysisLowFrequency;
    return std::max(0.5f * low, kLowestHalfFloor);
}

void setModeFlags(int16_t code) {
    gModePresetActive = code == -256 || code == -255 || code == -254 || code == -253 || code == -250;
    gModeLowRange = code == -256 || code == -252;
    gMode255 = code == -255;
    gMode254 = code == -254;
    gMode253 = code == -253;
    gMode251 = code == -251;
    gMode250 = code == -250;
    gMode512 = code == -512;
}

// Under gModeMutex.
void applyMode(uint16_t mode) {
    gPendingAnalysisMode = -1;
    gModePresetActive = gModeLowRange = gMode255 = gMode254 = gMode253 = gMode251 = gMode250 =
        gMode512 = gModeReducedPolyphony = false;
    gGroupSearchBudget = 24;

    const int16_t code = static_cast<int16_t>(mode);
    uint16_t polyphony = mode;
    const ModeRow* row = nullptr;
    for (const ModeRow& candidate : kModeRows) {
        if (candidate.code == code) {
            row = &candidate;
        }
    }
    if (row != nullptr) {
        if (row->lowest == kLowHalf) {
            gLowestFundamental = lowHalf();
        } else if (!std::isnan(row->lowest)) {
            gLowestFundamental = row->lowest;
        }
        gHighestFundamental = row->highest;
        gHighestFundamentalAlt = row->highestAlt;
        gGroupSearchBudget = row->budget;
        polyphony = row->polyphony == 0xFFFF ? mode : row->polyphony;
        setModeFlags(code);
        gModeReducedPolyphony = code == -512;
    } else {
        gLowestFundamental = lowHalf();
        gHighestFundamental = kDefaultHighestFundamental;
        gHighestFundamentalAlt = kDefaultHighestFundamental;
        gModeReducedPolyphony = mode != kFullPolyphony;
    }
    gAnalysisPolyphony = std::min(gPolyphonyCap, polyphony);
}

AnalysisModeSettings snapshot() {
    AnalysisModeSettings s{};
    s.polyphony = gAnalysisPolyphony;
    s.groupSearchBudget = gGroupSearchBudget;
    s.lowestFundamental = gLowestFundamental;
    s.highestFundamental = gHighestFundamental;
    s.highestFundamentalAlt = gHighestFundamentalAlt;
    s.presetActive = gModePresetActive;
    s.lowRange = gModeLowRange;
    s.mode255 = gMode255;
    s.mode254 = gMode254;
    s.mode253 = gMode253;
    s.mode251 = gMode251;
    s.mode250 = gMode250;
    s.mode512 = gMode512;
    s.reducedPolyphony = gModeReducedPolyphony;
    return s;
}

}  // namespace

void setAnalysisMode(uint16_t mode, bool deferOnly) {
    std::lock_guard guard(gModeMutex);
    if (deferOnly) {
        gPendingAnalysisMode = static_cast<int16_t>(mode);
        return;
    }
    applyMode(mode);
}

AnalysisModeSettings currentAnalysisMode() {
    std::lock_guard guard(gModeMutex);
    return snapshot();
}

AnalysisModeSettings takeAnalysisModeForJob() {
    std::lock_guard guard(gModeMutex);
    if (gPendingAnalysisMode != -1) {
        applyMode(static_cast<uint16_t>(gPendingAnalysisMode));
    }
    return snapshot();
}

void resetAnalysisModes() {
    std::lock_guard guard(gModeMutex);
    gAnalysisPolyphony = 1;
    gPolyphonyCap = 12;
    gPendingAnalysisMode = -1;
    gGroupSearchBudget = 24;
    gLowestFundamental = gHighestFundamental = gHighestFundamentalAlt = 0.0f;
    gModePresetActive = gModeLowRange = gMode255 = gMode254 = gMode253 = gMode251 = gMode250 =
        gMode512 = gModeReducedPolyphony = false;
}

// ---------------------------------------------------------------------------
// Pitch-guide curve
// ---------------------------------------------------------------------------

namespace {

// Characters of a curve line, terminator included.
constexpr int32_t kCurveLineLength = 64;

// A line counts when it has a comma and a frequency above 0. Text that is no
// number reads as 0, as atof does.
bool parseCurveLine(const char* line, double* seconds, double* hz) {
    const char* comma = std::strchr(line, ',');
    if (comma == nullptr) {
        return false;
    }
    char timeText[kCurveLineLength];
    const size_t timeLength = static_cast<size_t>(comma - line);
    std::memcpy(timeText, line, timeLength);
    timeText[timeLength] = '\0';
    *seconds = std::strtod(timeText, nullptr);
    *hz = std::strtod(comma + 1, nullptr);
    return *hz > 0.0;
}

}  // namespace

void loadFrameCurveFile(const char16_t* path) {
    std::free(gPitchGuideCurve);
    gPitchGuideCurve = nullptr;
    gPitchGuideFrames = 0;
    if (path == nullptr || !fileExists(path)) {
        return;
    }
    FILE* file = openFile(path, kOpenRead, true, 0);
    if (file == nullptr) {
        return;
    }
    const int32_t track = analysisTrack();
    const double framePeriod = track >= 0 ? gTracks[track].framePeriod : 0.0;

    char line[kCurveLineLength];
    double lastSeconds = -1.0;
    bool counted = false;
    while (!isEndOfFile(file)) {
        readTextLine(file, line, kCurveLineLength);
        double seconds = 0.0;
        double hz = 0.0;
        if (parseCurveLine(line, &seconds, &hz)) {
            lastSeconds = seconds;
            counted = true;
        }
    }
    if (!counted || framePeriod <= 0.0) {
        closeFile(file);
        return;
    }
    // Frame indices are 32-bit; the curve never reaches past the track's
    // frames (or a day of frames before the track has any).
    const double wanted = std::floor(lastSeconds / framePeriod);
    const uint32_t cap = (track >= 0 && gTracks[track].frameCount > 0)
                             ? static_cast<uint32_t>(gTracks[track].frameCount)
                             : kMaxPitchGuideFrames;
    const uint32_t length =
        wanted < 1.0 ? 0u : static_cast<uint32_t>(std::min(wanted, static_cast<double>(cap)));
    float* curve = length > 0 ? static_cast<float*>(std::calloc(length, sizeof(float))) : nullptr;
    if (curve == nullptr) {
        closeFile(file);
        return;
    }

    seekFile(file, 0);
    int64_t fill = 0;
    while (!isEndOfFile(file)) {
        readTextLine(file, line, kCurveLineLength);
        double seconds = 0.0;
        double hz = 0.0;
        if (!parseCurveLine(line, &seconds, &hz)) {
            continue;
        }
        const double at = seconds / framePeriod;
        int64_t frame = at < 0.0 ? -1 : static_cast<int64_t>(std::min(at, static_cast<double>(length - 1)));
        for (int64_t i = std::max<int64_t>(fill, 0); i <= frame; ++i) {
            curve[i] = static_cast<float>(hz);
        }
        fill = frame + 1;
    }
    closeFile(file);
    gPitchGuideCurve = curve;
    gPitchGuideFrames = length;
}

void fitHarmonicProfile(const float* levels, float* out, float fundamental, int32_t count) {
    int32_t n = count;
    while (n > 0 && !(levels[n - 1] > 0.0f)) {
        --n;
    }
    for (int32_t i = n; i < count; ++i) {
        out[i] = 0.0f;
    }
    if (n > 0) {
        fitHarmonicLevels(levels, out, n, fundamental, false, currentAnalysisMode());
    }
}

int32_t trackerLookBackFrames() { return gTrackerEndMargin; }
