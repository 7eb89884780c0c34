// How long a separation takes: the components of the estimate per part of the
// work (the two pre-separation runs and each instrument's analysis), the time
// left of a Zel, the section count of long inputs and the quality's name.
// All arithmetic is single precision but for the thread counts, as the
// figures were measured that way. Owns no globals.
#include "separation/separation.h"

#include <algorithm>

#include "document/document.h"

namespace {

// The processor reference: seconds per minute of audio scale with
// 1.3 / threads x 3000 / MHz.
constexpr float kThreadScale = 1.3f;
constexpr float kReferenceMhz = 3000.0f;
constexpr float kMonoFactor = 0.75f;
// Threads per core with and without simultaneous multithreading.
constexpr double kThreadsPerCoreSmt = 1.2;
constexpr double kThreadsPerCore = 1.5;
constexpr int32_t kMultiProcessThreads = 2;
constexpr int32_t kMinimumThreads = 2;
// Seconds per minute of audio of each instrument's analysis, per unit of b,
// plus one second of set-up.
constexpr float kBassWork = 33.25f;
constexpr float kDrumsWork = 21.56f;
constexpr float kOtherWork = 111.95f;
constexpr float kSingleWork = 62.34f;
constexpr float kSetUpSeconds = 1.0f;
// The pre-separation runs: set-up and work, GPU and processor.
struct RunCost {
    float gpu;
    float processor;
};
constexpr RunCost kSixStemSetUp = {8.0f, 13.0f};
constexpr RunCost kSixStemWork = {6.3f, 560.0f};
constexpr RunCost kFourStemSetUpNew = {8.0f, 13.0f};    // ML engine version 4 or more
constexpr RunCost kFourStemSetUpOld = {9.0f, 23.0f};
constexpr RunCost kFourStemWorkNew = {6.3f, 560.0f};
constexpr RunCost kFourStemWorkOld = {2.0f, 200.0f};
constexpr uint16_t kNewEngineVersion = 4;
// A per-minute figure spreads the set-up over three minutes.
constexpr float kSetUpSpreadMinutes = 3.0f;
// GPU speed by compute capability major 6 and 7; later ones 1.
constexpr float kGpuFactorMajor6 = 0.5f;
constexpr float kGpuFactorMajor7 = 0.75f;

// Minutes per section by GPU memory (MB), and the caps by RAM (MB).
struct Step {
    int32_t atLeastMb;
    float minutes;
};
// Sorted from large to small, because sectionCount takes the first entry that the GPU memory
// reaches; a new step must keep that order.
constexpr Step kGpuSectionMinutes[] = {{20480, 30.0f}, {16384, 20.0f}, {12288, 10.0f}, {11264, 8.0f}};
constexpr float kGpuSectionMinutesLeast = 4.0f;
// Sorted from small to large and tested with "less than", so the first bound above the installed
// RAM gives the cap; 56320 MB or more has no cap.
constexpr Step kRamSectionCaps[] = {{11264, 4.0f},  {15360, 8.0f},  {23552, 12.0f}, {31744, 16.0f},
                                    {39936, 20.0f}, {48128, 24.0f}, {56320, 28.0f}};
constexpr Step kCpuSectionMinutes[] = {{31744, 30.0f}, {15360, 15.0f}};
constexpr float kCpuSectionMinutesLeast = 8.0f;
constexpr float kSectionRounding = 0.95f;
constexpr int32_t kMaxSections = 32;

constexpr const char16_t* kQualityLabels[] = {u"Fast Separation", u"Good Vocals", u"Highest Quality",
                                              u"Ultra (Takes time)"};

// Shared by the cost choice and sectionCount, so both judge the same options word alike.
bool gpuUsable(uint32_t options) {
    return (options & kOptionUseGpu) != 0 && gGpuMemoryMB >= kGpuMinimumMB;
}

// Truncates to whole threads: 8 cores with 16 logical processors give 8 x 1.2 = 9, while 4 cores
// without multithreading give 4 x 1.5 = 6.
int32_t estimateThreads(uint32_t options) {
    // At least 1, since the next line divides by it.
    const int32_t cores = std::max(1, gProcessorCoreCount);
    const int32_t perCore = gLogicalProcessorCount / cores;
    const int32_t base =
        static_cast<int32_t>(static_cast<double>(cores) * (perCore >= 2 ? kThreadsPerCoreSmt : kThreadsPerCore));
    // Tested before the reduced-threads option, so with both set the limit of 2 wins.
    if ((options & kOptionMultiProcess) != 0) {
        return std::min(base, kMultiProcessThreads);
    }
    if ((options & kOptionReduceThreads) != 0) {
        int32_t threads = cores - 2;
        // Small multithreaded processors give up one core instead of two: 4 cores keep 3 threads,
        // or 2 without multithreading; the minimum lifts lower results to 2.
        if (cores <= 4 && perCore >= 2) {
            threads = cores - 1;
        }
        return std::max(threads, kMinimumThreads);
    }
    return std::max(base, 1);
}

}  // namespace

// With minutes 0 the result is seconds per minute of audio, otherwise seconds for the whole
// length. On 9 threads at 3000 MHz b is 1.3 / 9 = 0.144, so a voice analysis costs 62.34 x 0.144 +
// 1, about 10 s per minute, and about 28 s for three minutes.
float estimateSeparationTime(uint32_t options, float* components, float minutes) {
    // An options word of 0 stands for the current settings, so it can't be used to ask for an
    // empty estimate.
    if (options == 0) {
        options = separationOptionsWord();
    }
    // An unknown clock rate counts as 2500 MHz, which also keeps the division below from a zero.
    const float mhz = static_cast<float>(gProcessorMhz > 0 ? gProcessorMhz : 2500);
    float b = kThreadScale / static_cast<float>(estimateThreads(options)) * kReferenceMhz / mhz;
    if ((options & kOptionMono) != 0) {
        b *= kMonoFactor;
    }
    if (minutes != 0.0f) {
        b *= minutes;
    }
    float c[kEstimateComponentCount] = {};
    if ((options & (kOptionSixStemMode | kOptionMultiple)) != 0) {
        float g = gCudaComputeMajor == 6 ? kGpuFactorMajor6 : gCudaComputeMajor == 7 ? kGpuFactorMajor7 : 1.0f;
        if (minutes != 0.0f) {
            g *= minutes;
        }
        const bool gpu = gpuUsable(options);
        // b already holds threads, clock, mono factor and minutes, so it replaces g whole;
        // multiplying by minutes again would count the length twice.
        if (!gpu) {
            g = b;
        }
        const auto pick = [gpu](const RunCost& cost) { return gpu ? cost.gpu : cost.processor; };
        uint16_t version = gSeparationOptions.mlEngineVersion;
        if (version == 0) {
            version = defaultMlEngineVersion();
        }
        const bool newEngine = version >= kNewEngineVersion;
        float s6 = 0.0f;
        float w6 = 0.0f;
        float s4 = 0.0f;
        float w4 = 0.0f;
        // The runs have a cost only while the quality bits are all 0; otherwise components 0 to 3
        // stay 0.
        if ((options & kOptionQualityMask) == 0) {
            s6 = pick(kSixStemSetUp);
            w6 = pick(kSixStemWork);
            s4 = pick(newEngine ? kFourStemSetUpNew : kFourStemSetUpOld);
            w4 = pick(newEngine ? kFourStemWorkNew : kFourStemWorkOld);
        }
        // A GPU set-up of 8 s adds 8 / 3 = 2.67 s to a per-minute figure, but the full 8 s when
        // the length is known.
        const float spread = minutes == 0.0f ? kSetUpSpreadMinutes : 1.0f;
        // Slots are fixed: 0 and 1 hold the four-stem set-up and work, 2 and 3 the six-stem ones.
        // updateZelProgress reads them by index.
        if ((options & kOptionSixStemMode) != 0) {
            c[2] = s6 / spread;
            c[3] = w6 * g;
        }
        if ((options & kOptionMultiple) != 0) {
            c[0] = s4 / spread;
            c[1] = w4 * g;
        }
    }
    if ((options & kOptionStemsOnly) == 0) {
        const struct {
            uint32_t bit;
            int32_t component;
            float work;
        } kInstruments[] = {
            {kOptionBass, 4, kBassWork},    {kOptionDrums, 5, kDrumsWork},
            {kOptionOther, 6, kOtherWork},  {kOptionGuitar, 7, kOtherWork},
            {kOptionPiano, 8, kOtherWork},  {kOptionSingleNotes, 9, kSingleWork},
            {kOptionVoice, 10, kSingleWork},
        };
        for (const auto& instrument : kInstruments) {
            if ((options & instrument.bit) != 0) {
                // The length is already in b, so the set-up second is added once per instrument,
                // not per minute.
                c[instrument.component] = instrument.work * b + kSetUpSeconds;
            }
        }
    }
    // Each section repeats the set-up but shares the work: three sections with an 8 s set-up add
    // 24 s.
    const float sections = minutes != 0.0f ? static_cast<float>(sectionCount(options, minutes)) : 1.0f;
    // The caller gets the set-ups for one section and must multiply them by the section count
    // itself, as updateZelProgress does.
    if (components != nullptr) {
        std::copy(c, c + kEstimateComponentCount, components);
    }
    return sections * c[0] + c[1] + sections * c[2] + c[3] + c[4] + c[5] + c[6] + c[7] + c[8] + c[9] + c[10];
}

double remainingSeparationSeconds(int32_t row) {
    if (row < 0 || row >= gZelCount) {
        return 0.0;
    }
    const ZelEntry& entry = gZelList[row];
    if (isJobFinished(entry.state)) {
        return 0.0;
    }
    if (entry.state > kJobStateEnded) {
        return entry.separationEstimate;
    }
    // The state is a percentage here: at 25 an estimate of 200 s leaves 150 s.
    return (1.0 - static_cast<double>(entry.state) / 100.0) * static_cast<double>(entry.separationEstimate);
}

const char16_t* separationQualityLabel() {
    // One static buffer serves all calls, so the pointer stays valid but its text changes with the
    // setting; a choice outside the table leaves the earlier text.
    static char16_t label[256];
    const int32_t quality = gSeparationOptions.speedQualityChoice;
    if (quality >= 0 && quality < static_cast<int32_t>(std::size(kQualityLabels))) {
        wideCopy(label, std::size(label), kQualityLabels[quality]);
    }
    return label;
}

// On the GPU its memory picks the section length and the RAM may shorten it: 20480 MB with 16384
// MB of RAM gives min(30, 12) = 12 minutes. On the processor the RAM alone decides.
int32_t sectionCount(uint32_t options, float minutes) {
    const int32_t ramMb = gTotalRamMb;
    float perSection = 0.0f;
    if (gpuUsable(options)) {
        perSection = kGpuSectionMinutesLeast;
        for (const Step& step : kGpuSectionMinutes) {
            if (gGpuMemoryMB >= static_cast<uint64_t>(step.atLeastMb)) {
                perSection = step.minutes;
                break;
            }
        }
        for (const Step& cap : kRamSectionCaps) {
            if (ramMb < cap.atLeastMb) {
                perSection = std::min(perSection, cap.minutes);
                break;
            }
        }
    } else {
        perSection = kCpuSectionMinutesLeast;
        for (const Step& step : kCpuSectionMinutes) {
            if (ramMb >= step.atLeastMb) {
                perSection = step.minutes;
                break;
            }
        }
    }
    // Adding 0.95 before truncating rounds up but forgives a small overrun: with 10-minute
    // sections, 10.4 minutes give 1.99 and stay one section, 11 give 2.05 and become two.
    const float raw = minutes / perSection + kSectionRounding;
    // Converting a negative float to unsigned is undefined, so such values become 0 here and the
    // clamp makes them 1.
    const int32_t count = raw > 0.0f ? static_cast<int32_t>(static_cast<uint32_t>(raw)) : 0;
    return std::clamp(count, 1, kMaxSections);
}

// Looks at the hardware only, not at the GPU option, so version 4 can be chosen for a run on the
// processor.
uint16_t defaultMlEngineVersion() {
    constexpr int32_t kManyCores = 16;
    return gGpuMemoryMB >= kGpuMinimumMB || gProcessorCoreCount >= kManyCores ? 4 : 3;
}

float queuedAudioMinutes() {
    float seconds = 0.0f;
    for (int32_t i = 0; i < gOpenQueueCount; ++i) {
        const float duration = gOpenQueue[i].durationSeconds;
        // A negative end means up to the end of the file, and an end past the duration is cut back
        // to it: 300 s with start 60 and end -1 count as 240 s.
        const float end = gSeparationEnd >= 0.0f && gSeparationEnd < duration ? gSeparationEnd : duration;
        // A file shorter than the start time adds 0 instead of reducing the sum.
        seconds += std::max(0.0f, end - std::max(gSeparationStart, 0.0f));
    }
    return seconds / 60.0f;
}

std::u16string estimateLineText(float seconds) {
    constexpr float kRoundUp = 0.75f;
    constexpr int32_t kFewestMinutes = 2;
    const float minutes = seconds / 60.0f;
    if (minutes < 1.0f) {
        return u"Zelling Time Estimate: < 1 min";
    }
    // Rounds up from a quarter minute on: 150 s give 2.5 + 0.75, shown as 3, and 130 s give 2. The
    // minimum of 2 keeps the plural in the text right.
    const int32_t shown = std::max(kFewestMinutes, static_cast<int32_t>(minutes + kRoundUp));
    return formatWideString(u"Zelling Time Estimate: %d mins", shown);
}
