// Whole runs of the analysis frame: starting, reading, sections, the ordered
// merge into notes, post-processing and the run's refusals and failures.
#include <filesystem>
#include <thread>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

using AnalysisRun = AnalysisFixture;

// Runs the analysis from a wave file to finished notes and checks what a run leaves behind when it
// succeeds, is refused, is aborted or fails. The tests synthesise tones at known times, so the
// expected notes follow from the segment lengths. startAnalysisRun returns while the run goes on
// in other threads, so tests that call it directly act on the live run and then wait for its end
// before they read the results. To stop a run at a known point, a test installs holdLaterBlocks,
// which keeps blocks waiting until gLetGo or the abort flag is set. Hooks stand in for the
// post-processing steps and record their calls.
TEST_F(AnalysisRun, ToneSequenceBecomesOneNotePerTone) {
    const auto samples = synthesise({{0.3, 0, 0}, {1.0, 440, 0.5}, {0.3, 0, 0}, {0.8, 660, 0.5}, {0.4, 0, 0}}, 44100);
    ASSERT_TRUE(analyse(waveBytes({samples}, 44100, 16)));
    const auto notes = notesOf(track);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0].start, 0.3, 0.05);
    EXPECT_NEAR(notes[0].end, 1.3, 0.05);
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.1);
    EXPECT_NEAR(notes[1].start, 1.6, 0.05);
    // The tones last from 0.3 to 1.3 s and from 1.6 to 2.4 s. 440 Hz is pitch 69, and 660 Hz is
    // 1.5 times that, which is about 7.02 semitones higher.
    EXPECT_NEAR(notes[1].pitch, 69.0 + 12.0 * std::log2(1.5), 0.1);
}

}  // namespace

namespace {

// A 9 s melody with repeated pitches, gaps and a tone across most of the
// block and section boundaries.
std::vector<double> melody() {
    // The two 330 Hz tones follow each other without a gap and differ only in amplitude, and
    // 523.25 Hz changes to 220 Hz without silence, so a merge has to handle both a repeated pitch
    // and a direct change.
    return synthesise({{0.2, 0, 0},
                       {1.7, 440, 0.5},
                       {0.25, 0, 0},
                       {0.6, 330, 0.4},
                       {0.6, 330, 0.6},
                       {0.2, 0, 0},
                       {2.3, 523.25, 0.5},
                       {0.4, 220, 0.5},
                       {0.15, 0, 0},
                       {1.9, 392, 0.3},
                       {0.7, 0, 0}},
                      44100);
}

struct SplitCase {
    const char* name;
    int32_t workers;
    bool controlKey;   // held down while planning: one section
};

// The result of one worker in one section is the reference. Each split must then give equal notes,
// compared without any tolerance, so a note cut at a section boundary or merged out of order makes
// the test fail.
TEST_F(AnalysisRun, NotesAreTheSameWhateverTheWorkersAndSections) {
    const auto wave = waveBytes({melody()}, 44100, 16);
    gWorkers = 1;
    ASSERT_TRUE(analyse(wave));
    ASSERT_EQ(gSectionCount, 1);
    const auto reference = notesOf(track);
    // Five is the count of separate pitches in the melody, so the check holds whether or not the
    // repeated 330 Hz tone is split into two notes.
    ASSERT_GE(reference.size(), 5u);

    const SplitCase cases[] = {
        {"2 workers, 2 sections", 2, false},
        {"4 workers, 4 sections", 4, false},
        {"4 workers, one section", 4, true},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty store and a new track, or notes from the run before would be
        // compared along with the new ones.
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        gWorkers = c.workers;
        // 0x11 is the Windows virtual key code of the Control key.
        host->keysDown = c.controlKey ? std::vector<int32_t>{0x11} : std::vector<int32_t>{};
        ASSERT_TRUE(analyse(wave));
        EXPECT_EQ(gSectionCount, c.controlKey ? 1 : c.workers);
        EXPECT_EQ(notesOf(track), reference);
    }
}

}  // namespace

namespace {

// The start time moves the whole result: 3.0 s * 64 frames is frame 192, and a tone at 0.25 s in
// the file becomes a note at 3.25 s. The period is a power of two, so it can be compared exactly.
TEST_F(AnalysisRun, ARunStartingAtThreeSecondsBeginsAtFrame192) {
    // 32,768 Hz gives frames of 512 samples: exactly 1/64 s.
    const auto samples = synthesise({{0.25, 0, 0}, {1.0, 440, 0.5}, {0.5, 0, 0}}, 32768);
    ASSERT_TRUE(analyse(waveBytes({samples}, 32768, 16), 3.0));
    EXPECT_EQ(gTracks[track].framePeriod, 1.0 / 64.0);
    EXPECT_EQ(gRunStartFrame.load(), 192);
    const auto notes = notesOf(track);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].start, 3.25, 0.03);
    EXPECT_NEAR(notes[0].end, 4.25, 0.03);
}

TEST_F(AnalysisRun, SourcesThatCannotBeAnalysedAreRefusedWithTheirMessage) {
    const std::vector<double> tone = synthesise({{0.2, 440, 0.5}}, 8000);
    std::vector<uint8_t> floatAt16 = waveBytes({tone}, 8000, 16);
    // In a plain wave header the format tag starts at byte 20, low byte first: 12 bytes of RIFF
    // header and 8 of chunk header come before it.
    floatAt16[20] = 3;   // tag: IEEE float, but 16 bits wide
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"not a wave file", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'}, "unsupported format"},
        {"17 channels", waveBytes(std::vector<std::vector<double>>(17, tone), 8000, 16), "too many channels"},
        {"float tag at 16 bits", floatAt16, "Only WAVs in an uncompressed PCM format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes from the case before are dropped, so the count of one below belongs to this case
        // alone.
        host->clear();
        writeFileBytes(dir.file("bad.wav"), c.bytes);
        EXPECT_FALSE(startAnalysisRun(dir.wideFile("bad.wav").c_str(), 0.0, false));
        EXPECT_FALSE(isAnalysisRunActive());
        EXPECT_FALSE(gAnalysisRunning.load());
        const auto boxes = host->boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(utf16ToUtf8(boxes[0].text).find(c.message), std::string::npos) << utf16ToUtf8(boxes[0].text);
    }
}

// Holds every block from the third on until the test lets go or the run is aborted.
std::atomic<bool> gLetGo{false};
void holdLaterBlocks(AnalysisContext* context) {
    // The abort flag is polled as well as gLetGo, because a run that is aborted or reset must be
    // able to get its workers back without help from the test. Blocks 0 and 1 pass straight
    // through.
    while (context->blockIndex >= 2 && !gAnalysisAbort.load() && !gLetGo.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tone_analyser::analyse(context);
}

TEST_F(AnalysisRun, ASecondRunIsRefusedWhileARunOrARecordingGoesOn) {
    setBlockAnalyser(holdLaterBlocks);
    // gLetGo outlives a test, so each test that holds blocks clears it before the run starts.
    gLetGo.store(false);
    writeFileBytes(dir.file("long.wav"), waveBytes({synthesise({{4.0, 440, 0.5}}, 22050)}, 22050, 16));
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("long.wav").c_str(), 0.0, false));
    EXPECT_FALSE(startAnalysisRun(dir.wideFile("long.wav").c_str(), 0.0, false));
    // The blocks are still held and gLetGo stays false, so it is the abort that lets the first run
    // end. It has to be over before the recording flag is tried, or the refusal could come from
    // the run instead.
    requestAnalysisAbort();
    ASSERT_TRUE(waitForAnalysisRunEnd(20000));

    gRecording.store(true);
    EXPECT_FALSE(startAnalysisRun(dir.wideFile("long.wav").c_str(), 0.0, false));
    gRecording.store(false);
    EXPECT_TRUE(host->boxes().empty());
}

// A reset while blocks are held mid-run stops the run and returns only once
// its thread has let go; the store can then be reset and a new run starts.
TEST_F(AnalysisRun, AResetDuringARunStopsItAndWaitsForIt) {
    setBlockAnalyser(holdLaterBlocks);
    gLetGo.store(false);
    gWorkers = 2;
    writeFileBytes(dir.file("long.wav"), waveBytes({synthesise({{4.0, 440, 0.5}}, 22050)}, 22050, 16));
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("long.wav").c_str(), 0.0, false));
    // Nothing else releases the held blocks, so the reset itself has to raise the abort flag and
    // wait for the run. Afterwards the flag must be down again, or the next run would be aborted
    // as soon as it starts.
    resetAnalysisState();
    EXPECT_FALSE(isAnalysisRunActive());
    EXPECT_FALSE(gAnalysisRunning.load());
    EXPECT_FALSE(gAnalysisAbort.load());
    resetTrackStore();

    track = freshAnalysisTrack();
    gAnalysisHooks.analysisThreadCount = workerCount;
    // The holding analyser has to be replaced, because gLetGo is still false and a third block
    // would wait for it.
    setBlockAnalyser(tone_analyser::analyse);
    ASSERT_TRUE(analyse(waveBytes({synthesise({{0.2, 0, 0}, {0.8, 440, 0.5}}, 22050)}, 22050, 16)));
    EXPECT_EQ(notesOf(track).size(), 1u);
}

TEST_F(AnalysisRun, AnAbortedRunEndsAndLeavesTheMergedNotesWhole) {
    setBlockAnalyser(holdLaterBlocks);
    gLetGo.store(false);
    gWorkers = 4;
    host->keysDown = {0x11};   // one section: two blocks in flight, the second waits for the first
    const auto samples = synthesise({{0.1, 0, 0}, {6.0, 330, 0.5}}, 22050);
    writeFileBytes(dir.file("long.wav"), waveBytes({samples}, 22050, 16));
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("long.wav").c_str(), 0.0, false));
    // Wait until blocks 0 and 1 are merged, then abort with blocks held and waiting.
    const auto mergedFrames = [&] {
        // The run's threads change the track while this thread polls it, so the count is read
        // under the track data lock.
        TrackDataLock lock;
        return gTracks[track].frameCount;
    };
    // Block 0 brings 64 frames and block 1 another 32, so 96 frames mean that both are merged. The
    // loop gives up after about 10 seconds so that a stuck run cannot hang the test.
    for (int i = 0; i < 2000 && mergedFrames() < 64 + 32; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    requestAnalysisAbort();
    ASSERT_TRUE(waitForAnalysisRunEnd(10000));
    EXPECT_FALSE(gAnalysisRunning.load());
    // An abort with blocks in flight must still give back the cached blocks and job slots;
    // anything left would be taken into the next run.
    EXPECT_EQ(blockCacheNodeCount(), 0);
    EXPECT_EQ(gJobSlotCount, 0);
    // The notes end where the merged frames end, and each body covers its note.
    const NoteList& list = gTracks[track].noteLists[0];
    ASSERT_EQ(list.count, 1u);
    const NoteRecord& note = list.notes[0];
    const double period = gTracks[track].framePeriod;
    // The body holds one entry per frame of the note. An end time that was moved without cutting
    // or extending the body would break this equality.
    EXPECT_EQ(note.body->frameCount(), static_cast<int32_t>(std::lround((note.end - note.start) / period)));
    EXPECT_LE(note.end, gTracks[track].frameCount * period + 1e-4);
}

TEST_F(AnalysisRun, TheRunStaysOnItsTrackWhenTheCurrentTrackChanges) {
    // The hooks are lambdas that capture nothing, so they can reach this list only because it is
    // static. It is cleared because a static keeps its content if the test is repeated in one
    // process.
    static std::vector<int32_t> hookTracks;
    hookTracks.clear();
    gAnalysisHooks.postProcessNotes = [](uint32_t, int32_t t) {
        hookTracks.push_back(t);
        return true;
    };
    gAnalysisHooks.classifyNotesByTimbre = [](int32_t t) { hookTracks.push_back(t); };
    gAnalysisHooks.groupNotesFromAnalysis = [](int32_t t, uint32_t, bool) { hookTracks.push_back(t); };
    setBlockAnalyser(holdLaterBlocks);
    gLetGo.store(false);
    const int32_t other = TLAddTrack(1, 1, false, false, false, false, false);
    writeFileBytes(dir.file("tone.wav"), waveBytes({synthesise({{0.1, 0, 0}, {3.0, 440, 0.5}}, 22050)}, 22050, 16));
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("tone.wav").c_str(), 0.0, false));
    // The order matters: the current track changes while the run is held, and only then are the
    // blocks let go, so the later blocks and the whole post-processing run with a different
    // current track.
    gCurrentTrack = other;   // while block 2 is held
    gLetGo.store(true);
    ASSERT_TRUE(waitForAnalysisRunEnd(20000));
    EXPECT_EQ(gTracks[other].noteLists[0].count, 0u);
    EXPECT_EQ(gTracks[track].noteLists[0].count, 1u);
    // One entry comes from each of the three hooks, and all must name the track the run was
    // started on.
    EXPECT_EQ(hookTracks, (std::vector<int32_t>{track, track, track}));
}

TEST_F(AnalysisRun, PostProcessingRunsItsChainOnceInOrder) {
    static std::vector<std::string> calls;
    calls.clear();
    gAnalysisHooks.postProcessNotes = [](uint32_t first, int32_t) {
        calls.push_back("post " + std::to_string(first));
        return true;
    };
    gAnalysisHooks.detectRhythmWithProgress = [](int32_t, int32_t, int32_t) { calls.push_back("rhythm"); };
    gAnalysisHooks.classifyNotesByTimbre = [](int32_t) { calls.push_back("timbre"); };
    gAnalysisHooks.assignLayerStems = [](int32_t) { calls.push_back("stems"); };
    gAnalysisHooks.groupNotesFromAnalysis = [](int32_t, uint32_t, bool) { calls.push_back("groups"); };
    gAnalysisHooks.setAnalysisFinishedFlag = [] { calls.push_back("finished"); };
    gRhythmAfterAnalysis = true;
    // The index of the first new note is set by hand so that it can be recognised when it reaches
    // the hook as "post 3". It is still 3 for the second run below, and that run leaves it at -1.
    gFirstNewNote.store(3);
    const auto wave = waveBytes({synthesise({{0.1, 0, 0}, {0.5, 440, 0.5}}, 22050)}, 22050, 16);
    ASSERT_TRUE(analyse(wave));
    EXPECT_EQ(calls, (std::vector<std::string>{"post 3", "rhythm", "timbre", "stems", "groups"}));
    // Without a layer type the finished hook is not called, and the stage still reads
    // post-processing after the run.
    EXPECT_EQ(gAnalysisStage.load(), kAnalysisStagePostProcessing);

    // With a layer type given, timbre and stems are skipped and the run reports its end.
    calls.clear();
    gRhythmAfterAnalysis = false;
    gRunLayerType = 7;
    ASSERT_TRUE(analyse(wave));
    EXPECT_EQ(calls, (std::vector<std::string>{"post 3", "groups", "finished"}));
    EXPECT_EQ(gFirstNewNote.load(), -1);
    const NoteList& list = gTracks[track].noteLists[0];
    ASSERT_GE(list.count, 1u);
    // The second run adds to the same list, so the layer type is checked on the last note, which
    // belongs to that run.
    EXPECT_EQ(list.notes[list.count - 1].body->layerTypeSlots[0].type, 7);
}

// Deletes the source while block 0 is analysed: a later block cannot be read.
void deleteSourceInFirstBlock(AnalysisContext* context) {
    // Only block 0 deletes the file; its own samples are already loaded by then, so the error
    // comes from reading a later block.
    if (context->blockIndex == 0) {
        (void)deleteFile(gAnalysisWavePath);
    }
    tone_analyser::analyse(context);
}

TEST_F(AnalysisRun, MessagesOfTheRunsThreadsWaitForTheMainThread) {
    static int32_t postPasses;
    postPasses = 0;
    gAnalysisHooks.postProcessNotes = [](uint32_t, int32_t) {
        ++postPasses;
        return true;
    };
    setBlockAnalyser(deleteSourceInFirstBlock);
    // The start succeeds, so this holds although the run fails later. The failure shows only in
    // the queued message and the stage.
    ASSERT_TRUE(analyse(waveBytes({synthesise({{4.0, 440, 0.5}}, 22050)}, 22050, 16)));
    EXPECT_TRUE(host->boxes().empty());
    // A worker thread must not open a message box itself. The text waits in the queue until
    // showQueuedAnalysisMessages is called on the main thread, which returns how many it showed.
    EXPECT_EQ(queuedAnalysisMessageCount(), 1);
    EXPECT_EQ(showQueuedAnalysisMessages(), 1);
    const auto boxes = host->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(utf16ToUtf8(boxes[0].text),
              "Input Wave file could not be opened by TLOpenFullWaveFileInConcurrentSections (2)");
    EXPECT_EQ(postPasses, 0);   // a failed read ends the run without post-processing
    EXPECT_EQ(gAnalysisStage.load(), kAnalysisStageIdle);
}

// Running out of memory is a failure inside the run, not a refusal: the start still returns true,
// one message is queued, and no notes or job slots are left.
TEST_F(AnalysisRun, AWorkerThatCannotGetItsMemoryEndsTheRunWithAMessage) {
    failContextAllocationsAfter(10);
    ASSERT_TRUE(analyse(waveBytes({synthesise({{3.0, 440, 0.5}}, 22050)}, 22050, 16)));
    EXPECT_EQ(queuedAnalysisMessageCount(), 1);
    EXPECT_EQ(gTracks[track].noteLists[0].count, 0u);
    EXPECT_EQ(gJobSlotCount, 0);
}

// The run works on a copy in the waves folder, named after the source with the first free number
// from 0 to 255. The path kept in gAnalysisWavePath is therefore that of the copy, not of the
// source.
TEST_F(AnalysisRun, WiderSourcesAreAnalysedFromANumberedSixteenBitCopy) {
    const auto tone = synthesise({{0.1, 0, 0}, {0.6, 440, 0.5}}, 22050);
    char16_t expected[kMaxPath];
    ASSERT_TRUE(zelWavesPath(expected, u"source.0.wav"));
    ASSERT_TRUE(analyse(waveBytes({tone}, 22050, 24)));
    EXPECT_EQ(utf16ToUtf8(gAnalysisWavePath), utf16ToUtf8(expected));
    EXPECT_EQ(gTracks[track].noteLists[0].count, 1u);

    // The next run takes the next free number; float sources go the same way.
    ASSERT_TRUE(analyse(waveBytes({tone}, 22050, 32, 3)));
    ASSERT_TRUE(zelWavesPath(expected, u"source.1.wav"));
    EXPECT_EQ(utf16ToUtf8(gAnalysisWavePath), utf16ToUtf8(expected));

    // With every number taken, nothing is overwritten and no run starts.
    for (int32_t n = 2; n < 256; ++n) {
        char16_t name[kMaxPath];
        formatWide(name, kMaxPath, u"source.%d.wav", n);
        char16_t path[kMaxPath];
        ASSERT_TRUE(zelWavesPath(path, name));
        writeFileBytes(utf16ToUtf8(path), {'k', 'e', 'e', 'p'});
    }
    host->clear();
    // An 8-bit source needs a converted copy too, so it runs into the full folder and is refused
    // with a single box.
    writeFileBytes(dir.file("source.wav"), waveBytes({tone}, 22050, 8));
    EXPECT_FALSE(startAnalysisRun(dir.wideFile("source.wav").c_str(), 0.0, false));
    char16_t last[kMaxPath];
    ASSERT_TRUE(zelWavesPath(last, u"source.255.wav"));
    EXPECT_EQ(readFileBytes(utf16ToUtf8(last)), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(host->boxes().size(), 1u);
    char16_t folder[kMaxPath];
    ASSERT_TRUE(zelWavesPath(folder, nullptr));
    // The folder is removed because copies left in it would shift the numbers that a later run of
    // this test expects.
    std::filesystem::remove_all(utf16ToUtf8(folder));
}

}  // namespace

namespace {

// The index packs three choices: index / 4 picks the rate, bit 1 means stereo and bit 0 means 16
// bits. Index 7 is 4 + 3, so the second rate, 44100, with two channels of 16 bits; that gives a
// block of 4 bytes and 176400 bytes per second.
TEST_F(AnalysisRun, FormatIndicesGiveTheirRateAndLayout) {
    const struct {
        int32_t index;
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
    } cases[] = {{0, 48000, 1, 8}, {1, 48000, 1, 16}, {7, 44100, 2, 16}, {10, 22050, 2, 8}, {19, 8000, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        WaveFormatRecord f{};
        waveFormatFromIndex(c.index, &f);
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.samplesPerSecond, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.bitsPerSample, c.bits);
        EXPECT_EQ(f.blockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(f.averageBytesPerSecond, c.rate * f.blockAlign);
    }
}

TEST_F(AnalysisRun, AWaveFileIsCheckedBeforeItIsAnalysed) {
    const auto tone = synthesise({{0.5, 440, 0.5}}, 8000);
    writeFileBytes(dir.file("ok.wav"), waveBytes({tone, tone}, 8000, 16));
    EXPECT_TRUE(checkWaveFileFormat(dir.wideFile("ok.wav").c_str(), true));
    // The length counts sample frames, not single samples: two channels of 4000 samples at 8000 Hz
    // are still 0.5 s.
    EXPECT_NEAR(waveFileSeconds(dir.wideFile("ok.wav").c_str()), 0.5, 1e-3);
    writeFileBytes(dir.file("wide.wav"), waveBytes(std::vector<std::vector<double>>(17, tone), 8000, 16));
    // The second argument decides whether a refusal is shown. The same file is refused both times,
    // but a box appears only when the argument is true.
    EXPECT_FALSE(checkWaveFileFormat(dir.wideFile("wide.wav").c_str(), false));
    EXPECT_TRUE(host->boxes().empty());
    EXPECT_FALSE(checkWaveFileFormat(dir.wideFile("wide.wav").c_str(), true));
    EXPECT_EQ(host->boxes().size(), 1u);
    // A file that cannot be opened has a length of 0, so a caller cannot tell it from an empty
    // recording by this value alone.
    EXPECT_EQ(waveFileSeconds(dir.wideFile("missing.wav").c_str()), 0.0f);
    WaveFileRecord file{};
    EXPECT_NE(openWaveFileWithRetry(&file, dir.wideFile("missing.wav").c_str(), 0, 0.03f), kWaveOpenOk);
}

}  // namespace
