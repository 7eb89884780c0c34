// Aids around the timbre classifier for the diagnostic views: a note's
// timbre measures as text, colours of a note's timbre frame by frame (from
// the best matching taught instrument, or from the spectral shape: low
// harmonics, spread and a cepstral value over mel bands), the layer colour
// of a body, weighted comparisons of timbre feature vectors and typical note
// ranges. Owns the measures text buffer, the mel edge table and the tracked
// cepstral extremes.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "analysis/analysis_records.h"

// Turns a note's timbre into things a diagnostic view can show: a short text, colours, distances
// between feature records and note ranges. One colour path builds a description of a single frame
// and has matchTimbre look it up in the taught store; the other uses no taught data and derives
// red, green and blue from the frame's harmonics. The state kept here is the measures text, the
// mel edges and the cepstral extremes, which are updated only while tracking is on.
bool gTrackCepstralExtremes = false;
float gCepstralLowest = 0.0f;
float gCepstralHighest = 0.0f;

namespace {

constexpr int32_t kMeasuresTextLength = 256;
// Each describeTimbreMeasures call overwrites this one buffer, so a caller that needs the text for
// longer has to copy it.
char16_t gMeasuresText[kMeasuresTextLength];
constexpr int32_t kNoBodyColour = 0xC0C0C0;
constexpr int32_t kWhite = 0xFFFFFF;
// A match must score this much to colour a frame.
constexpr float kColourScoreFloor = 0.1f;
// Spectral shape: harmonics 1..12 up to 4 kHz (1..4 at any frequency), 40
// mel bands from 50 Hz to 8 kHz.
constexpr int32_t kShapeHarmonics = 12;
constexpr int32_t kAlwaysCountedHarmonics = 4;
constexpr float kShapeCeilingHz = 4000.0f;
// Band k reaches from edge k to edge k + 2 with its peak at k + 1, so there are two more edges
// than bands.
constexpr int32_t kMelBands = kMelBandEdges - 2;
constexpr double kMelLowHz = 50.0;
constexpr double kMelHighHz = 8000.0;
constexpr double kSpreadScale = 20.0;
// Offset and range map the cepstral value to red: -35 or less gives 255, -5 gives 127 and 25 or
// more gives 0.
constexpr double kCepstralOffset = 35.0;
constexpr double kCepstralRange = 60.0;
// Feature weights: the rest count 1.
constexpr int32_t kFeatureCompared = 28;
constexpr int32_t kUnweightedFeature = 28;
constexpr int32_t kAllValuesFeature = 29;

double mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

// Built on the first call and shared afterwards. The edges are evenly spaced in mel and converted
// back to Hz, so they lie further apart as the frequency rises.
const std::array<float, kMelBandEdges>& melEdges() {
    static const std::array<float, kMelBandEdges> edges = [] {
        std::array<float, kMelBandEdges> e{};
        const double step = (mel(kMelHighHz) - mel(kMelLowHz)) / (kMelBandEdges - 1);
        for (int32_t k = 0; k < kMelBandEdges; ++k) {
            e[k] = static_cast<float>(700.0 * (std::pow(10.0, k * step / 2595.0) - 1.0));
        }
        return e;
    }();
    return edges;
}

// Red is the lowest byte: 0x12, 0x34, 0x56 give 0x563412. The parts are not masked, so each must
// already lie in 0 to 255.
int32_t rgb(int32_t red, int32_t green, int32_t blue) { return red | (green << 8) | (blue << 16); }

int32_t clampByte(double value, double low, double high) {
    return static_cast<int32_t>(std::clamp(value, low, high));
}

struct Range {
    uint8_t low;
    uint8_t high;
};
constexpr Range kAnyRange = {21, 108};
constexpr Range kNoRange = {0, 0};

// Typical ranges by family and member (members not listed: 21..108).
Range rangeOf(uint8_t family, uint8_t m) {
    switch (family) {
    case 0: {
        constexpr Range kFamily[] = {{74, 108}, {59, 98}, {55, 88}, {48, 81}, {60, 84}, {67, 83}, {72, 98},
                                     {65, 91},  {60, 86}, {53, 77}, {58, 93}, {56, 87}, {52, 84}, {52, 84},
                                     {55, 96},  {49, 92}, {50, 94}, {41, 86}, {34, 79}, {34, 79}, {22, 67},
                                     {61, 90},  {56, 89}, {49, 81}, {44, 76}, {36, 69}, {34, 75}, {21, 64}};
        // The member is the index into the table, so removing or reordering entries would change
        // the ranges of other members.
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 1: {
        constexpr Range kFamily[] = {{28, 77}, {56, 86}, {54, 84}, {52, 89}, {28, 77}, {28, 77},
                                     {22, 74}, {40, 71}, {22, 71}, {40, 74}, {35, 77}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 2: {
        constexpr Range kFamily[] = {{57, 87}, {52, 83}, {52, 83}, {52, 83}, {52, 83}, {52, 83},
                                     {26, 75}, {26, 75}, {26, 75}, {40, 71}, {40, 71}, {28, 77},
                                     {28, 77}, {22, 74}, {40, 71}, {26, 63}, {21, 58}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 3:
        return m == 0 ? Range{36, 66} : (m <= 8 ? kNoRange : (m == 9 ? Range{36, 88} : kAnyRange));
    case 4: {
        constexpr Range kFamily[] = {kNoRange, kNoRange, kNoRange, {84, 108}, kNoRange, kNoRange, {23, 104},
                                     {60, 77}, kNoRange, {28, 103}, kNoRange, kNoRange, kNoRange, kNoRange};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 5: {
        constexpr Range kFamily[] = {{40, 88}, {40, 88}, {28, 67}, {36, 79}, {55, 85}, {36, 84}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 6: {
        constexpr Range kFamily[] = {{55, 84}, {57, 84}, {55, 87}, {55, 82}, {53, 78},
                                     {53, 76}, {53, 78}, {45, 72}, {42, 67}, {36, 65}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 7: {
        constexpr Range kFamily[] = {{60, 108}, {48, 108}, {36, 96}, {77, 110}, {53, 89}, kAnyRange, {60, 112},
                                     kAnyRange, kAnyRange, {29, 89}, {36, 96}, {36, 67}, {24, 108}, {53, 93}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    case 8: {
        constexpr Range kFamily[] = {{55, 107}, {55, 107}, {55, 107}, {48, 93}, {36, 88}, {24, 79},
                                     {24, 79},  {50, 98},  {43, 91},  {33, 86}, {24, 107}, {21, 108}};
        return m < std::size(kFamily) ? kFamily[m] : kAnyRange;
    }
    default:
        return kAnyRange;
    }
}

}  // namespace

const char16_t* describeTimbreMeasures(const NoteBody* body) {
    (void)formatWide(gMeasuresText, kMeasuresTextLength, u"A %.2f, V %.2f, PV %.2f, TV %.2f",
                     static_cast<double>(attackRatio(body)), static_cast<double>(vibratoDepth(body)),
                     static_cast<double>(pitchWobble(body)), static_cast<double>(timbreChange(body)));
    return gMeasuresText;
}

int32_t layerColourOfBody(const NoteBody* body) {
    return body != nullptr ? layerColour(body->layerTypeSlots[0].type) : kNoBodyColour;
}

// Sums the frame's harmonics into a description, finds the best taught match and returns the
// colour of its type, scaled by the score. Returns 0 outside the note's frames and when no match
// is good enough.
int32_t timbreColourAtFrame(const NoteBody* body, int32_t frame) {
    if (body == nullptr || frame < body->firstFrame || frame >= body->endFrame) {
        return 0;
    }
    TimbreDescription d{};
    int32_t count = 0;
    for (int32_t i = 0; i < body->harmonicCount; ++i) {
        const HarmonicArrays* arrays = body->harmonics[i];
        if (arrays == nullptr || body->layerCounts[i] == 0) {
            continue;
        }
        // Harmonic numbers count from 1 and level places from 0. When the number is 0, the
        // position in the body stands in for it.
        const int32_t n = arrays->harmonicNumber != 0 ? arrays->harmonicNumber - 1 : i;
        if (n < kMaxHarmonics) {
            // Entries with the same number add up, and count follows the highest place filled.
            // Numbers 1, 2 and 5 give a count of 5 with zeros at places 2 and 3.
            d.level[n] += harmonicAmplitude(body, i, frame, -1);
            count = std::max(count, n + 1);
        }
    }
    d.harmonicCount = static_cast<uint8_t>(count);
    const float hz = body->frequencyAtFrame(frame);
    // The nearest note number, with 440 Hz as 69 and 880 Hz as 81, or 0 when the frame has no
    // positive frequency.
    d.pitch = hz > 0.0f ? static_cast<uint8_t>(std::clamp(std::lround(12.0 * std::log2(hz / 440.0) + 69.0), 0L, 127L)) : 0;
    const uint16_t type = body->layerTypeSlots[0].type;
    d.layerType = type == kNoLayerType ? 0 : type;
    clearTimbreGroupMarks();
    int32_t best = -1;
    const float score = matchTimbre(d, &best, -1, nullptr, nullptr, nullptr, false, nullptr, -1, false, -1);
    if (best < 0 || score < kColourScoreFloor) {
        return 0;
    }
    const TimbreDescription* stored = gTimbreDescriptions[best];
    const int32_t matched = gTimbreGroups[stored->groupIndex]->layerType;
    const int32_t colour = layerColour(static_cast<uint16_t>(matched));
    if (matched == 0 || matched == kNoLayerType) {
        return colour;
    }
    // Scores above 0.55 raise the colour beyond its own: each byte stays within 255.
    const double floor = (layerColour(0) & 0xFF) / 255.0;
    // The scale is (score - 0.1) / (1 - score): 0.3 gives about 0.29, 0.55 gives 1 and 0.7 gives
    // 2. From a score of 1 on, the division would fail or turn negative, so 255 is used instead.
    // The floor limits how dark a weak match can get.
    const double scale = std::max(score < 1.0f ? (score - kColourScoreFloor) / (1.0 - score) : 255.0, floor);
    auto channel = [&](int32_t shift) { return clampByte(((colour >> shift) & 0xFF) * scale, 0.0, 255.0); };
    return rgb(channel(0), channel(8), channel(16));
}

// Blue is the share of harmonics 2 to 4, green the spread around the centroid, and red falls as
// the cepstral value rises. White stands for a frame outside the note or without a usable first
// frequency, 0 for single-value bodies and silent frames.
int32_t timbreSpectrumColour(const NoteBody* body, int32_t frame) {
    if (body == nullptr || frame < body->firstFrame || frame >= body->endFrame) {
        return kWhite;
    }
    if ((body->flags & kBodyFlagSingleValue) != 0) {
        return 0;
    }
    double total = 0.0;
    double centroid = 0.0;
    double low = 0.0;
    double firstHz = -1.0;
    double weights[kMaxHarmonics];
    double freqs[kMaxHarmonics];
    int32_t used = 0;
    for (int32_t i = 0; i < body->harmonicCount; ++i) {
        const HarmonicArrays* arrays = body->harmonics[i];
        if (arrays == nullptr || body->layerCounts[i] == 0) {
            continue;
        }
        const int32_t number = arrays->harmonicNumber;
        const double f = harmonicFrequency(body, i, frame, -1);
        if (number < 1 || number > kShapeHarmonics || (number > kAlwaysCountedHarmonics && f > kShapeCeilingHz)) {
            continue;
        }
        const double w = harmonicAmplitude(body, i, frame, -1);
        // The first harmonic accepted sets the unit for the spread, whether or not it is number 1.
        if (firstHz < 0.0) {
            firstHz = f;
        }
        weights[used] = w;
        freqs[used] = f;
        ++used;
        total += w;
        centroid += f * w;
        if (number >= 2 && number <= kAlwaysCountedHarmonics) {
            low += w;
        }
    }
    if (total == 0.0) {
        return 0;
    }
    if (!(firstHz > 0.0)) {
        return kWhite;
    }
    centroid /= total;
    double spread = 0.0;
    for (int32_t j = 0; j < used; ++j) {
        // Distances are measured in units of firstHz, so the same pattern gives the same spread at
        // a different pitch. Equal weights at 440 and 880 Hz have their centroid at 660, r is -0.5
        // and 0.5, and the spread is 0.25.
        const double r = (freqs[j] - centroid) / firstHz;
        spread += r * r * weights[j] / total;
    }
    const auto& edges = melEdges();
    double cepstral = 0.0;
    for (int32_t k = 0; k < kMelBands; ++k) {
        double energy = 0.0;
        for (int32_t j = 0; j < used; ++j) {
            const double f = freqs[j];
            double triangle = 0.0;
            // A frequency exactly on the peak belongs to the rising side and gets 1. Between two
            // inner edges a frequency is shared by two neighbouring bands, whose triangles add up
            // to 1 there.
            if (f > edges[k] && f <= edges[k + 1]) {
                triangle = (f - edges[k]) / (edges[k + 1] - edges[k]);
            } else if (f > edges[k + 1] && f < edges[k + 2]) {
                triangle = (edges[k + 2] - f) / (edges[k + 2] - edges[k + 1]);
            }
            energy += triangle * weights[j];
        }
        // The cosine makes one full turn over the bands: energy in the outer bands raises the
        // value, energy in the middle ones lowers it, and equal energy in all of them cancels out.
        // Adding 1 makes an empty band contribute 0.
        cepstral += std::log10(energy + 1.0) * std::cos((k + 0.5) * 2.0 * std::numbers::pi / kMelBands);
    }
    if (gTrackCepstralExtremes) {
        gCepstralLowest = std::min(gCepstralLowest, static_cast<float>(cepstral));
        gCepstralHighest = std::max(gCepstralHighest, static_cast<float>(cepstral));
    }
    const int32_t blue = clampByte(low / total * 255.0, 0.0, 255.0);
    const int32_t green = clampByte(spread / kSpreadScale * 255.0, 0.0, 255.0);
    const int32_t red = clampByte(255.0 - (cepstral + kCepstralOffset) / kCepstralRange * 255.0, 0.0, 255.0);
    return rgb(red, green, blue);
}

float melBandEdge(int32_t k) { return k >= 0 && k < kMelBandEdges ? melEdges()[k] : 0.0f; }

float featureWeight(int32_t index) {
    switch (index) {
    case 0:
        return 0.5f;
    case 1:
        return 400.0f;
    case 6:
        return 4.0f;
    case 7:
        return 2.0f;
    case 9:
        return 8.0f;
    case 26:
        return 0.1f;
    case 28:
        return 20.0f;
    default:
        return index >= 13 && index <= 25 ? 0.2f : 1.0f;
    }
}

float featureDifference(float a, float b, bool clamp) {
    const float d = std::fabs(a - b);
    return clamp ? std::min(d, 1.0f) : d;
}

// Index 28 yields 0 and index 29 the sum over the whole values array; both are settled before the
// range test. Other valid indices give the plain difference of the feature's first value, neither
// weighted nor clamped.
float featureDistance(const TimbreFeatureRecord& a, const TimbreFeatureRecord& b, int32_t index) {
    if (index == kUnweightedFeature) {
        return 0.0f;
    }
    if (index == kAllValuesFeature) {
        float sum = 0.0f;
        for (int32_t i = 0; i < kTimbreFeatureValues; ++i) {
            sum += std::fabs(a.values[i] - b.values[i]);
        }
        return sum;
    }
    if (index < 0 || index >= kTimbreFeatureCount) {
        return 0.0f;
    }
    return std::fabs(a.features[index][0] - b.features[index][0]);
}

float meanFeatureDistance(const TimbreFeatureRecord& a, const TimbreFeatureRecord& b) {
    float sum = 0.0f;
    for (int32_t i = 0; i < kFeatureCompared; ++i) {
        // The difference is clamped to 1 before weighting, so a feature adds at most its weight.
        // The sum is later divided by the 28 features, not by the weights: a lone difference of
        // 0.02 in feature 1 gives 0.02 * 400 / 28, about 0.29.
        sum += featureDifference(a.features[i][0], b.features[i][0], true) * featureWeight(i);
    }
    return sum / kFeatureCompared;
}

bool isFeatureRecordSet(const TimbreFeatureRecord& record) {
    return std::any_of(std::begin(record.extra), std::end(record.extra), [](float v) { return v != 0.0f; }) ||
           std::any_of(std::begin(record.points), std::end(record.points),
                       [](const float (&p)[2]) { return p[0] != 0.0f || p[1] != 0.0f; });
}

int32_t featureColour(const TimbreFeatureRecord& record) {
    constexpr double kLowest = 48.0;
    constexpr double kHighest = 255.0;
    const double a = record.features[0][0];
    const double b = record.features[1][0];
    const double c = record.features[2][0];
    // Feature 2 drives red, which is full at 0.66. Feature 1 drives green, which grows as the
    // value turns negative, -2 giving 100. Feature 0 drives blue, 20 giving 80. The lower limit of
    // 48 keeps each channel from going dark.
    return rgb(clampByte((c - 0.15) * 500.0, kLowest, kHighest), clampByte(b * -50.0, kLowest, kHighest),
               clampByte(a * 4.0, kLowest, kHighest));
}

int32_t typicalNoteRange(uint8_t family, uint8_t member, uint8_t* lowest, uint8_t* highest) {
    constexpr uint8_t kFirstPlainFamily = 9;
    const Range range = rangeOf(family, member);
    *lowest = range.low;
    *highest = range.high;
    // Families from 9 on have no table in rangeOf, and the family itself is returned for them:
    // family 12, member 3 returns 12, while family 1, member 2 returns 2. The limit has to follow
    // the cases of that switch.
    return family >= kFirstPlainFamily ? family : member;
}
