// The time estimate, the quality's name, the GPU check and the instrument
// kinds a file name or a sample-series name gives.
#include <cmath>
#include <string>

#include "program_side_fixture.h"

namespace {

using SeparationEstimate = ProgramSideTest;

// b of the estimate on the fixture's machine (8 cores, 16 logical, 2500 MHz):
// 9 threads, 1.3 / 9 x 3000 / 2500.
constexpr float kB = 1.3f / 9.0f * 3000.0f / 2500.0f;

// kB is 1.3 / 9 x 1.2 = 0.1733, so voice comes to 62.34 x 0.1733 + 1 = 11.806 seconds, inside the
// tolerance of 0.005 around 11.81. A null component array is allowed when only the total is
// wanted.
TEST_F(SeparationEstimate, VoicePerMinuteOnEightCoresIs11Point81Seconds) {
    EXPECT_NEAR(estimateSeparationTime(kOptionVoice, nullptr, 0.0f), 11.81f, 0.005f);
    float components[kEstimateComponentCount] = {};
    // Mono takes three quarters of the variable part but keeps the fixed second: 62.34 x 0.1733 x
    // 0.75 + 1 = 9.10. The total equals component 10, so the other components add nothing to a
    // voice run.
    const float mono = estimateSeparationTime(kOptionVoice | kOptionMono, components, 0.0f);
    EXPECT_NEAR(components[10], 62.34f * kB * 0.75f + 1.0f, 1e-4f);
    EXPECT_NEAR(mono, components[10], 1e-5f);
}

TEST_F(SeparationEstimate, FourStemRunWithoutGpuAtEngineThree) {
    gSeparationOptions.mlEngineVersion = 3;
    float c[kEstimateComponentCount] = {};
    // The total is the sum of the parts: about 7.67 + 34.67 + 6.76 + 4.74 + 20.41 + 11.81 = 86.0
    // seconds. Each stem carries its own fixed second; the two leading parts do not.
    const float total = estimateSeparationTime(kOptionMultiple | 0x4E00, c, 0.0f);
    EXPECT_NEAR(c[0], 23.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(c[1], 200.0f * kB, 1e-3f);
    EXPECT_NEAR(c[4], 33.25f * kB + 1.0f, 1e-4f);    // bass
    EXPECT_NEAR(c[5], 21.56f * kB + 1.0f, 1e-4f);    // drums
    EXPECT_NEAR(c[6], 111.95f * kB + 1.0f, 1e-4f);   // other
    EXPECT_NEAR(c[10], 62.34f * kB + 1.0f, 1e-4f);   // voice
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_NEAR(total, c[0] + c[1] + c[4] + c[5] + c[6] + c[10], 1e-3f);
}

TEST_F(SeparationEstimate, ThreadsFollowTheOptionsAndTheMachine) {
    struct Case {
        const char* name;
        int32_t cores;
        int32_t logical;
        uint32_t options;
        int32_t threads;
    };
    // The thread count is not returned, so each case checks it through the estimate: 2 threads
    // give b = 0.78 and 49.6 seconds for voice, 6 threads give 0.26 and 17.2 seconds.
    const Case cases[] = {
        {"reduce threads on one core", 1, 1, kOptionReduceThreads, 2},
        {"reduce threads, 8 cores with SMT", 8, 16, kOptionReduceThreads, 6},
        {"reduce threads, 4 cores with SMT", 4, 8, kOptionReduceThreads, 3},
        {"multi-process", 8, 16, kOptionMultiProcess, 2},
        {"4 cores without SMT", 4, 4, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gProcessorCoreCount = c.cores;
        gLogicalProcessorCount = c.logical;
        // The clock stays at the fixture's 2500 MHz, so the thread count is the only thing that
        // changes b.
        const float b = 1.3f / static_cast<float>(c.threads) * 3000.0f / 2500.0f;
        EXPECT_NEAR(estimateSeparationTime(kOptionVoice | c.options, nullptr, 0.0f), 62.34f * b + 1.0f, 1e-4f);
    }
}

TEST_F(SeparationEstimate, RemainingTimeFollowsTheState) {
    // A row made by hand, with no audio or job. The count goes up first because resizeZelList
    // takes no size of its own.
    ++gZelCount;
    ASSERT_TRUE(resizeZelList());
    initZelEntry(0);
    gZelList[0].separationEstimate = 200.0f;
    // From 0 to 100 the state is a percentage: at 40, 200 x 0.6 = 120 seconds are left. 255 leaves
    // the whole estimate, and 101 leaves nothing, like 100.
    const struct {
        uint8_t state;
        double seconds;
    } cases[] = {{255, 200.0}, {40, 120.0}, {0, 200.0}, {100, 0.0}, {101, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        gZelList[0].state = c.state;
        EXPECT_NEAR(remainingSeparationSeconds(0), c.seconds, 1e-9);
    }
}

TEST_F(SeparationEstimate, QualityLabelsKeepTheLastTextForOtherValues) {
    // The order matters: 7 is no known choice and keeps the text of the call before, so 3 has to
    // be asked first for "Ultra" to be the text that stays.
    gSeparationOptions.speedQualityChoice = 3;
    EXPECT_EQ(std::u16string(separationQualityLabel()), u"Ultra (Takes time)");
    gSeparationOptions.speedQualityChoice = 7;
    EXPECT_EQ(std::u16string(separationQualityLabel()), u"Ultra (Takes time)");
    gSeparationOptions.speedQualityChoice = 0;
    EXPECT_EQ(std::u16string(separationQualityLabel()), u"Fast Separation");
}

TEST_F(SeparationEstimate, EstimateLinesRoundUpAndShowAtLeastTwoMinutes) {
    // 61 seconds are 1.02 minutes and round up to 2, and 170 seconds are 2.83 and give 3. Below a
    // minute the line changes its form, so "1 min" appears only after the "<" sign.
    EXPECT_EQ(estimateLineText(61.0f), u"Zelling Time Estimate: 2 mins");
    EXPECT_EQ(estimateLineText(170.0f), u"Zelling Time Estimate: 3 mins");
    EXPECT_EQ(estimateLineText(50.0f), u"Zelling Time Estimate: < 1 min");
}

TEST_F(SeparationEstimate, SectionsFollowTheMemory) {
    struct Case {
        const char* name;
        int32_t ramMb;
        uint64_t gpuMb;
        float minutes;
        int32_t sections;
    };
    // The third case gives 80 / 10 = 8 minutes a section, so RAM limits even a large GPU. The
    // second gives 90 / 12 = 7.5 minutes. The last stops at 32 sections, although each is then
    // more than 31 minutes long.
    const Case cases[] = {
        {"5 minutes, 16 GB, no GPU", 16384, 0, 5.0f, 1},
        {"90 minutes, 8 GB, no GPU", 8192, 0, 90.0f, 12},
        {"24 GB GPU capped at 8 minutes by 12 GB RAM", 12288, 24576, 80.0f, 10},
        {"very long input", 8192, 0, 1000.0f, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTotalRamMb = c.ramMb;
        gGpuMemoryMB = c.gpuMb;
        // The GPU option is set in each case, so a GPU memory of 0 is what stands for having no
        // GPU.
        EXPECT_EQ(sectionCount(kOptionMultiple | kOptionUseGpu, c.minutes), c.sections);
    }
}

// The GPU census a test gives.
struct CudaAnswer {
    uint64_t memoryMb;
    int32_t major;
    int32_t minor;
    int32_t runtime;
};
CudaAnswer gCuda{};
// Counts the calls, so a test can show that CUDA was not asked at all, which the resulting memory
// of 0 would not reveal.
int32_t gCudaQueries = 0;
bool fakeCuda(uint64_t* memoryMb, int32_t* major, int32_t* minor, int32_t* runtime, const char16_t*) {
    ++gCudaQueries;
    *memoryMb = gCuda.memoryMb;
    *major = gCuda.major;
    *minor = gCuda.minor;
    *runtime = gCuda.runtime;
    // A GPU without memory counts as no GPU: the query reports failure although the outputs are
    // filled.
    return gCuda.memoryMb > 0;
}

TEST_F(SeparationEstimate, GpuCheckUsesOnlyAGpuThatCanWork) {
    struct Case {
        const char* name;
        int32_t ramMb;
        CudaAnswer cuda;
        uint64_t usedMb;
        const char16_t* asked;   // part of the question, nullptr none
    };
    // The GPU is used in the first case only. A wrong or absent run time leads to a question,
    // since a toolkit can be installed; an old GPU, too little RAM or no GPU is passed over in
    // silence. The RAM case sits exactly on 15,360 MB, which is still too little.
    const Case cases[] = {
        {"16 GB RAM, 12 GB GPU 8.6, CUDA 11.0", 16384, {12288, 8, 6, 11000}, 12288, nullptr},
        {"CUDA 11.2 run time", 16384, {12288, 8, 6, 11020}, 0, u"v11.0 of the NVIDIA CUDA Toolkit"},
        {"no run time", 16384, {12288, 8, 6, 0}, 0, u"the NVIDIA CUDA Toolkit v11.0"},
        {"compute capability 6.0", 16384, {12288, 6, 0, 0}, 0, nullptr},
        {"15,360 MB of RAM", 15360, {12288, 8, 6, 11000}, 0, nullptr},
        {"no GPU here", 16384, {0, 0, 0, 0}, 0, nullptr},
    };
    setCudaQuery(fakeCuda);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->clear();
        // The No answers are counted here, so without the reset the earlier cases would use up the
        // questions of the later ones.
        gStatusValues.gpuNoticeValue = 0;
        gTotalRamMb = c.ramMb;
        gCuda = c.cuda;
        gCudaQueries = 0;
        checkCudaForSeparation();
        EXPECT_EQ(gGpuMemoryMB, c.usedMb);
        EXPECT_EQ(gCudaQueries, c.ramMb > 15360 ? 1 : 0);   // too little RAM: CUDA is not even asked
        const auto boxes = host->boxes();
        if (c.asked == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].text.find(c.asked), std::u16string::npos);
            EXPECT_EQ(boxes[0].caption, u"Zelt");
            EXPECT_EQ(gStatusValues.gpuNoticeValue, 1u);   // answered No
        }
    }
}

TEST_F(SeparationEstimate, ThreeNoAnswersEndTheQuestionAndYesEndsItForGood) {
    setCudaQuery(fakeCuda);
    gCuda = {12288, 8, 6, 0};
    // Four checks, three questions: each No raises the notice value by one, and at 3 the question
    // is no longer asked.
    for (int32_t run = 0; run < 4; ++run) {
        checkCudaForSeparation();
    }
    EXPECT_EQ(host->boxes().size(), 3u);
    EXPECT_EQ(gStatusValues.gpuNoticeValue, 3u);
    host->clear();
    // Back to 0, as the value of 3 from the first half would keep the question from being asked at
    // all.
    gStatusValues.gpuNoticeValue = 0;
    host->queueAnswer(kAnswerYes);
    checkCudaForSeparation();
    // The second check after the Yes must add no box, which the count of two below shows.
    checkCudaForSeparation();
    EXPECT_EQ(host->boxes().size(), 2u);   // the question and the installation note
    EXPECT_EQ(gStatusValues.gpuNoticeValue, 9999u);
    // Agreeing to install the toolkit does not make it present, so the GPU stays unused.
    EXPECT_EQ(gGpuMemoryMB, 0u);
}

TEST_F(SeparationEstimate, FileNamesGiveTheirStemChoice) {
    // The word must be the whole name or stand apart from the rest: "Song_Strings" and "Kit
    // [Drums]" match, "Songbass" does not. A dot does not set a word apart, so "Song.Piano" gives
    // -1, while a closing bracket without its partner, as in "Guitar)", does no harm.
    const struct {
        const char16_t* path;
        int32_t choice;
    } cases[] = {
        {u"/m/Song (Vocals).wav", kChoiceVoice}, {u"/m/Song_Strings.wav", kChoiceOther},
        {u"/m/bass.wav", kChoiceBass},           {u"/m/vocals.wav", kChoiceVoice},
        {u"/m/Kit [Drums].flac", kChoiceDrums},  {u"/m/intro sfx.wav", kChoiceSfx},
        {u"/m/Mix.wav", -1},                     {u"/m/Songbass.wav", -1},
        {u"/m/A_ab.wav", -1},                    {u"/m/Song.Piano.mp3", -1},
        {u"/m/voices.wav", kChoiceVoice},        {u"/m/Song - Guitar).wav", kChoiceOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.path));
        EXPECT_EQ(instrumentChoiceFromFileName(c.path), c.choice);
    }
}

TEST_F(SeparationEstimate, SampleSeriesNamesHaveSevenCheckedParts) {
    SampleSeriesName series{};
    // The seven parts lie between the folder and the extension, split at dots. The last is read as
    // hexadecimal, ff05 giving 0xFF05, and the four before it as decimal.
    ASSERT_TRUE(parseSampleSeriesName(u"/s/Pal.Flute.48.72.2.300.ff05.wav", &series));
    EXPECT_EQ(series.lowestNote, 48);
    EXPECT_EQ(series.highestNote, 72);
    EXPECT_EQ(series.noteStep, 2);
    EXPECT_EQ(series.noteLength, 300);
    EXPECT_EQ(series.kindCode, 0xFF05);
    // Each name breaks one rule: a lowest note of 0, a highest note above 127, a length that 16
    // bits cannot hold, a missing part, a part that is no number, and a plain name.
    for (const char16_t* refused : {u"/s/Pal.Flute.0.72.2.300.ff05.wav", u"/s/Pal.Flute.48.128.2.300.ff05.wav",
                                    u"/s/Pal.Flute.48.72.2.70000.ff05.wav", u"/s/Pal.Flute.48.72.2.300.wav",
                                    u"/s/Pal.Flute.48.x.2.300.ff05.wav", u"/s/song.wav"}) {
        SCOPED_TRACE(utf16ToUtf8(refused));
        EXPECT_FALSE(hasSampleSeriesName(refused));
    }
}

}  // namespace
