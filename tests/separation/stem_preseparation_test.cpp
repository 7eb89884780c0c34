// The stem pre-separation of multi-instrument Zels: its command line, the
// start of a run, the collection of the stems a (fake) interpreter writes,
// the stem jobs and cuts they become, the stem files, the gate and sections.
#include <algorithm>
#include <climits>
#include <filesystem>

#include "analysis/layer_types.h"
#include "document/layers.h"
#include "program_side_fixture.h"

namespace {

bool contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

// nextFolderEntry keeps its place in handle, which starts at 0, and the loop runs until it returns
// false. The name buffer is reused on the next call, hence the copy.
std::vector<std::u16string> readFolderNames(const std::u16string& folder) {
    std::vector<std::u16string> names;
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool isFolder = false;
    while (nextFolderEntry(folder.c_str(), &handle, name, &isFolder)) {
        names.emplace_back(name);
    }
    return names;
}

// 16-bit PCM stereo: 2 channels x 2 bytes give the block size 4, and 44100 x 4 the byte rate
// 176400.
constexpr WaveFormatRecord kStereo = {1, 2, 44100, 176400, 4, 16, 0};

// The interpreter as the tests play it: the last argument list, the stems
// it writes for each run, and the done flag the tick takes.
struct FakeInterpreter {
    std::vector<std::u16string> arguments;
    // The order sets the levels fakeStart writes: vocals 100, drums 200, bass 300, other 400.
    std::vector<std::u16string> stemsToWrite = {u"vocals", u"drums", u"bass", u"other"};
    int32_t runs = 0;
    // Returned by the start call; 0 plays an interpreter that did not start.
    int32_t handle = 7;
    bool done = false;
    size_t frames = 441;
};
// Shared by the tests because the hooks are plain functions with no place for state; SetUp
// replaces it before each test.
FakeInterpreter gFake;

// Returns the word after the first match, or an empty string when the word is missing or comes
// last. Writing i + 1 < size keeps an empty list from wrapping size - 1 round.
std::u16string argumentAfter(const std::vector<std::u16string>& arguments, const char16_t* word) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == word) {
            return arguments[i + 1];
        }
    }
    return {};
}

// Plays a whole run inside the start call: it records the arguments, writes the stems where the
// program will look for them and raises the done flag, so the next tick that asks finds a finished
// run. With handle 0 it returns before writing anything.
int32_t fakeStart(const std::vector<std::u16string>& arguments) {
    gFake.arguments = arguments;
    ++gFake.runs;
    if (gFake.handle == 0) {
        return 0;
    }
    // The input is the last argument; the stem count is worked back from the model after -n, so
    // the folder follows the command line that was really built.
    const std::u16string folder = preseparationOutputFolder(arguments.back().c_str(),
                                                            argumentAfter(arguments, u"-n") == u"htdemucs_6s" ? 6 : 4);
    // Cuts the path before its last part, for example .../htdemucs/Song to .../htdemucs/, so that
    // the model's folder is made before the one inside it.
    char16_t model[kMaxPath];
    wideCopy(model, kMaxPath, folder.c_str());
    *const_cast<char16_t*>(fileNamePart(model)) = 0;
    (void)createFolder(model);
    (void)createFolder(folder.c_str());
    int16_t value = 100;
    for (const std::u16string& stem : gFake.stemsToWrite) {
        // One constant level per stem, frames x 2 interleaved samples, so a test can name a stem
        // or a sum of stems from a single sample.
        std::vector<int16_t> samples(gFake.frames * 2, value);
        value = static_cast<int16_t>(value + 100);
        EXPECT_TRUE(writeWaveSamples(samples.data(), samples.size(), folder.c_str(), (stem + u".wav").c_str(),
                                     kStereo, nullptr));
    }
    gFake.done = true;
    return gFake.handle;
}

bool fakeTakeDone() {
    const bool done = gFake.done;
    gFake.done = false;
    return done;
}

// Fixture with the interpreter replaced by the fake functions above; its helpers make a Zel, tick
// the program and play the workers' part.
class StemPreseparation : public QueuedZelTest {
protected:
    void SetUp() override {
        QueuedZelTest::SetUp();
        gFake = FakeInterpreter{};
        gSeparationHooks.startPreSeparationCall = fakeStart;
        gSeparationHooks.takePreseparationDone = fakeTakeDone;
        gSeparationOptions.engineChoice = 1;
        gSeparationOptions.mlEngineVersion = 4;
        // The name x serves just to learn the stems root. What is under it is deleted so that stem
        // files of an earlier test cannot satisfy this one.
        std::u16string root;
        std::u16string zelFolder;
        stemFolderForZel(&root, &zelFolder, u"x");
        if (!root.empty()) {
            deleteFolderTree((root + u"/*").c_str());
        }
    }

    // A multi-instrument Zel of a stereo mix wanting what options say.
    int32_t multiZel(uint32_t wanted, const std::string& name = "mix.wav") {
        // The wishes are spread over the program's options because the Zel takes its own from them
        // when it is made.
        gSeparationOptions.voice = (wanted & kOptionVoice) != 0;
        gSeparationOptions.drums = (wanted & kOptionDrums) != 0;
        gSeparationOptions.bass = (wanted & kOptionBass) != 0;
        gSeparationOptions.other = (wanted & kOptionOther) != 0;
        gSeparationOptions.saveStemsOnly = (wanted & kOptionStemsOnly) != 0;
        gSeparationOptions.guitarPiano = (wanted & kOptionSixStemMode) != 0;
        if ((wanted & kOptionSixStemMode) != 0) {
            gSeparationOptions.engineChoice = 2;
        }
        // The mix's 1000 lies above the highest stem level written, 600 with six stems, so
        // limiting a stem by the mix's peaks leaves its samples as they are.
        std::vector<int16_t> mix(gFake.frames * 2, 1000);
        const std::u16string path = dir.wideFile(name);
        EXPECT_TRUE(writeWaveSamples(mix.data(), mix.size(), nullptr, path.c_str(), kStereo, nullptr));
        const int32_t row = zelsOf({path})[0];
        host->clear();
        return row;
    }

    // Ticks until the pre-separations are collected (bounded).
    void runPreseparations() {
        // A fixed bound in place of waiting for a condition: a run that does not end fails the
        // test's checks and does not hang it.
        for (int i = 0; i < 8; ++i) {
            tickAfterSecond();
        }
    }

    // Marks every queued job done as the workers would, ticks until the cuts
    // are merged (bounded) and gives the Zel's row, -1 when it is gone.
    static int32_t finishJobsAndFindZel(int32_t id) {
        // The handle filled by the read goes into the write, so the job file stays held while the
        // states are changed.
        RawFile held = kNoRawFile;
        if (!readJobFile(&held)) {
            return -1;
        }
        for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
            gSeparationJobs[j].state = kJobStateDone;
        }
        if (!writeJobFile(held)) {
            return -1;
        }
        for (int i = 0; i < 10 && !jobsInFile().empty(); ++i) {
            tickAfterSecond();
        }
        tickAfterSecond();
        int32_t merged = -1;
        int32_t cut = -1;
        // Looks the Zel up by id because its row may have moved; merged keeps -1 when nothing is
        // found.
        findZelById(id, &merged, &cut);
        return merged;
    }

    static std::vector<std::u16string> cutNames(int32_t row) {
        std::vector<std::u16string> names;
        // A row of -1 gives no names, so a missing Zel shows as a size mismatch and not as an
        // out-of-range read.
        for (int32_t c = 0; row >= 0 && c < gZelList[row].cutCount; ++c) {
            names.emplace_back(gZelList[row].cuts[c].name);
        }
        return names;
    }
};

}  // namespace

TEST_F(StemPreseparation, CommandLinesByModelAndDevice) {
    struct Case {
        uint16_t engineVersion;
        int32_t stems;
        bool gpu;
        const char16_t* model;
    };
    // Version 3 takes another four-stem model, but with six stems both versions use htdemucs_6s.
    const Case cases[] = {
        {4, 4, false, u"htdemucs"},
        {3, 4, false, u"mdx_extra_1"},
        {3, 6, false, u"htdemucs_6s"},
        {4, 6, true, u"htdemucs_6s"},
    };
    char16_t python[kMaxPath];
    ASSERT_TRUE(programFolderPath(python, u"python3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.model));
        gSeparationOptions.mlEngineVersion = c.engineVersion;
        const std::vector<std::u16string> list = buildDemucsArguments(u"/x/in.wav", false, 0, c.gpu, c.stems);
        // Twelve is the shortest full line: interpreter, -m, module, a device or repository pair,
        // the pairs -n, --shifts and -o, then the input (3 + 2 + 6 + 1). It also guards the
        // indexes below.
        ASSERT_GE(list.size(), 12u);
        EXPECT_EQ(list[0], python);
        EXPECT_EQ(list[1], u"-m");
        EXPECT_EQ(list[2], u"demucs.separate");
        EXPECT_EQ(list[3], c.gpu ? u"--repo" : u"-d");
        if (!c.gpu) {
            EXPECT_EQ(list[4], u"cpu");
        }
        EXPECT_EQ(argumentAfter(list, u"-n"), c.model);
        EXPECT_EQ(argumentAfter(list, u"--shifts"), u"0");
        char16_t waves[kMaxPath];
        ASSERT_TRUE(zelWavesPath(waves, nullptr));
        EXPECT_EQ(argumentAfter(list, u"-o"), waves);
        EXPECT_EQ(list.back(), u"/x/in.wav");
    }
}

TEST_F(StemPreseparation, TheModelNamesTheOutputFolderWithoutTrailingBlanksAndStops) {
    char16_t waves[kMaxPath];
    ASSERT_TRUE(zelWavesPath(waves, nullptr));
    // Without .wav the name still ends in a stop and a blank; dropping the blank and then the stop
    // leaves Song.
    EXPECT_EQ(preseparationOutputFolder(u"/music/Song. .wav", 4), std::u16string(waves) + u"/htdemucs/Song");
    // A name of 240 characters is expected to give an empty result, which a caller can test, and
    // not a shortened path to some other folder.
    EXPECT_EQ(preseparationOutputFolder(std::u16string(240, u'a').c_str(), 4), u"");
}

TEST_F(StemPreseparation, ASecondStartWhileOneRunsChangesNothing) {
    const int32_t row = multiZel(kOptionVoice | kOptionDrums);
    // Stands for a run under way. The second start must return true, since the Zel just has to
    // wait; false goes with the Zel's removal in the test below.
    gPreseparationRunning = 3;
    gPendingFourStemZelId = gZelList[row].id;
    EXPECT_TRUE(startPreseparation(u"/x/mix.wav", gZelList[row].id, 4));
    EXPECT_EQ(gPendingFourStemZelId, gZelList[row].id);
    EXPECT_EQ(gFake.runs, 0);
}

TEST_F(StemPreseparation, ARunThatCannotStartRemovesTheZel) {
    struct Case {
        const char16_t* input;   // empty: no command line can be made
        int32_t handle;
        bool message;
    };
    const Case cases[] = {
        {u"", 7, true},         // the Zel would otherwise be retried every second
        {u"/x/mix.wav", 0, false},   // the interpreter reported its own failure
    };
    for (const Case& c : cases) {
        const int32_t row = multiZel(kOptionVoice);
        // In the first case the handle is good and the empty input fails; in the second the input
        // is good and the start returns 0.
        gFake.handle = c.handle;
        EXPECT_FALSE(startPreseparation(c.input, gZelList[row].id, 4));
        EXPECT_EQ(gZelCount, 0);
        EXPECT_EQ(gPreseparationRunning, 0);
        // INT32_MAX is the state with no Zel being separated; a leftover id would keep pointing at
        // the removed one.
        EXPECT_EQ(gPreseparationZelId, INT32_MAX);
        EXPECT_EQ(host->boxes().size(), c.message ? 1u : 0u);
    }
}

TEST_F(StemPreseparation, VoiceAndDrumsBecomeTwoJobsAndTwoCuts) {
    const int32_t row = multiZel(kOptionVoice | kOptionDrums);
    runPreseparations();
    ASSERT_EQ(gFake.runs, 1);
    ASSERT_EQ(gZelCount, 1);
    const std::vector<std::u16string> names = cutNames(0);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), u"mix_vocals.wav"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"mix_drums.wav"), names.end());
    const std::vector<SeparationJob> jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);
    for (const SeparationJob& job : jobs) {
        const std::u16string cut = job.cutName;
        const bool vocals = cut == u"mix_vocals.wav";
        // The two values differ in the 0x70 bits alone, 1 for vocals and 7 for drums; the mask
        // 0x3FF leaves higher flags out of the comparison.
        EXPECT_EQ(job.flags & 0x3FF, vocals ? 0x210u : 0x270u);
        EXPECT_EQ(job.startSeconds, -1.0f);
        const int32_t c = findZelCutByName(0, job.cutName);
        ASSERT_GE(c, 0);
        EXPECT_EQ(gZelList[0].cuts[c].flags & (vocals ? kCutStemVocals : kCutStemDrums), vocals ? kCutStemVocals : kCutStemDrums);
    }
    (void)row;
}

TEST_F(StemPreseparation, AnUnknownStemIsOtherMaterialAndOffsetsCountThePosition) {
    const int32_t row = multiZel(kOptionVoice);
    char16_t stems[3][kMaxPath];
    const std::u16string folder = dir.wideFile("");
    for (int i = 0; i < 3; ++i) {
        // Three cases in one list: a wanted stem, a known stem that was not wanted, and a name
        // that is no known stem. The last is queued though the Zel asks for voice alone.
        const char16_t* names[] = {u"vocals.wav", u"bass.wav", u"accompaniment.wav"};
        wideCopy(stems[i], kMaxPath, (folder + names[i]).c_str());
    }
    ASSERT_TRUE(queueStemJobs(stems, 3, row));
    const std::vector<SeparationJob> jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);   // bass is not wanted
    const SeparationJob& other = jobs[1];
    EXPECT_EQ(other.flags & 0x3FF, 0x250u);
    EXPECT_EQ(other.engineParameter, 10);
    // accompaniment.wav is at index 2 of the list but job 1 in the file. 0x200000 is 2 x 0x100000,
    // so the offset follows the list and the skipped bass still counts.
    for (int32_t offset : other.stemOffsets) {
        EXPECT_EQ(offset, 0x200000);
    }
    const int32_t c = findZelCutByName(row, other.cutName);
    ASSERT_GE(c, 0);
    EXPECT_NE(gZelList[row].cuts[c].flags & kCutStemOther, 0);
}

TEST_F(StemPreseparation, AStemJobNeverOverwritesADocumentNoEntryLists) {
    const int32_t row = multiZel(kOptionVoice);
    const char16_t* path = gZelList[row].path;
    // The folder is the Zel's path up to its file name; the stray file is put there under the
    // cut's name plus .zel, the name the job would otherwise take.
    const std::u16string folder(path, static_cast<size_t>(fileNamePart(path) - path));
    const std::u16string stray = folder + u"mix_vocals.wav.zel";
    writeFileBytes(utf16ToUtf8(stray), {1, 2, 3});
    char16_t stems[1][kMaxPath];
    wideCopy(stems[0], kMaxPath, dir.wideFile("vocals.wav").c_str());
    ASSERT_TRUE(queueStemJobs(stems, 1, row));
    const std::vector<SeparationJob> jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(std::u16string(jobs[0].outputPath), stray);
    EXPECT_EQ(readFileBytes(utf16ToUtf8(stray)), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(StemPreseparation, SixStemsSeparateTheFourStemOther) {
    multiZel(kOptionVoice | kOptionDrums | kOptionBass | kOptionOther | kOptionSixStemMode);
    ASSERT_EQ(gZelCount, 1);
    // Ticks just until the first run has started. stemsToWrite must change between the two runs,
    // and runPreseparations could carry on into the second with the four-stem list.
    for (int i = 0; i < 8 && gFake.runs == 0; ++i) {
        tickAfterSecond();
    }
    ASSERT_EQ(gFake.runs, 1);
    EXPECT_EQ(argumentAfter(gFake.arguments, u"-n"), u"htdemucs");
    gFake.stemsToWrite = {u"vocals", u"drums", u"bass", u"other", u"guitar", u"piano"};
    runPreseparations();
    ASSERT_EQ(gFake.runs, 2);
    EXPECT_EQ(argumentAfter(gFake.arguments, u"-n"), u"htdemucs_6s");
    // The second run reads the first run's other stem, not the mix.
    EXPECT_EQ(fileNamePart(gFake.arguments.back().c_str()), std::u16string(u"other.wav"));
    ASSERT_EQ(gZelCount, 1);
    std::vector<std::u16string> names = cutNames(0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"mix_bass.wav", u"mix_drums.wav", u"mix_guitar.wav",
                                                   u"mix_other.wav", u"mix_piano.wav", u"mix_vocals.wav"}));
}

TEST_F(StemPreseparation, StemsOnlyWithVoiceGiveVocalsAndInstrumentsFiles) {
    multiZel(kOptionVoice | kOptionStemsOnly);
    runPreseparations();
    EXPECT_EQ(gZelCount, 0);
    std::u16string root;
    std::u16string zelFolder;
    stemFolderForZel(&root, &zelFolder, u"mix");
    WaveFormatRecord format{};
    const std::vector<int16_t> vocals = readWaveSamples(zelFolder.c_str(), u"mix_vocals.wav", &format);
    const std::vector<int16_t> instruments = readWaveSamples(zelFolder.c_str(), u"mix_instruments.wav", &format);
    ASSERT_EQ(vocals.size(), gFake.frames * 2);
    ASSERT_EQ(instruments.size(), gFake.frames * 2);
    EXPECT_EQ(vocals[0], 100);
    EXPECT_EQ(instruments[0], 200 + 300 + 400);   // drums + bass + other
    EXPECT_FALSE(fileExists((zelFolder + u"/mix_drums.wav").c_str()));
}

TEST_F(StemPreseparation, AStemTargetOf260CharactersKeepsTheStemsAndSaysWhere) {
    const std::u16string root = dir.wideFile(std::string(130, 'd'));
    wideCopy(gStatusValues.stemsFolder, kMaxPath, root.c_str());
    multiZel(kOptionVoice | kOptionStemsOnly, std::string(120, 'n') + ".wav");
    std::u16string rootOut;
    std::u16string zelFolder;
    stemFolderForZel(&rootOut, &zelFolder, gZelList[0].name);
    // Checks the setup itself: to the folder come 2 separators, 6 letters of vocals and 4
    // characters of .wav, which must already reach kMaxPath.
    ASSERT_GE(zelFolder.size() + 2 + 6 + 4, static_cast<size_t>(kMaxPath));
    runPreseparations();
    // Put back before the ASSERT below can leave the test, as the folder is global and would
    // follow into the next one.
    gStatusValues.stemsFolder[0] = 0;
    EXPECT_TRUE(readFolderNames(zelFolder).empty());
    const std::u16string stems = preseparationOutputFolder(dir.wideFile(std::string(120, 'n') + ".wav").c_str(), 4);
    EXPECT_TRUE(fileExists((stems + u"/vocals.wav").c_str()));
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], u"260 characters or more"));
    EXPECT_TRUE(contains(texts[0], stems));
}

TEST_F(StemPreseparation, AStemFileThatCannotBeReplacedKeepsTheSeparatedStem) {
    multiZel(kOptionVoice | kOptionStemsOnly);
    std::u16string root;
    std::u16string zelFolder;
    stemFolderForZel(&root, &zelFolder, u"mix");
    (void)createFolder(root.c_str());
    (void)createFolder(zelFolder.c_str());
    // A folder in the target's place cannot be replaced by a file.
    const std::u16string target = zelFolder + u"/mix_vocals.wav";
    (void)createFolder(target.c_str());
    (void)createFolder((target + u"/inside").c_str());
    ASSERT_EQ(gZelCount, 1);
    runPreseparations();
    // The folder inside is still there: the replacement must not clear a folder tree to make room.
    EXPECT_TRUE(fileExists((target + u"/inside").c_str()));
    const std::u16string stem = preseparationOutputFolder(dir.wideFile("mix.wav").c_str(), 4) + u"/vocals.wav";
    EXPECT_TRUE(fileExists(stem.c_str()));
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(contains(texts[0], stem));
}

TEST_F(StemPreseparation, NamesFromZelsAreOneFileNameComponent) {
    struct Case {
        const char16_t* name;
        const char16_t* component;
    };
    // Slashes, backslashes and the tab become _, and so does the first stop of a pair: ../ turns
    // into _._ and twice that gives _.__._ before etc. An empty name becomes _ so that a path part
    // remains.
    const Case cases[] = {
        {u"Song", u"Song"},
        {u"../../etc/passwd", u"_.__._etc_passwd"},
        {u"a/b\\c", u"a_b_c"},
        {u"tab\there", u"tab_here"},
        {u"", u"_"},
        {u"..", u"_."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safeNameComponent(c.name), c.component) << utf16ToUtf8(c.name);
    }
}

TEST_F(StemPreseparation, TheGateKeepsTheSignOfQuietStemSamples) {
    struct Case {
        int16_t stem;
        int16_t peak;
        int16_t gated;
    };
    // Peak 10 limits: -500 becomes -10 and 500 becomes 10, while -5 is already below it. Peak 20
    // lets -500 through, so the gate acts under a quiet mix alone. Peak 0 silences the sample.
    const Case cases[] = {
        {-500, 10, -10}, {500, 10, 10}, {-5, 10, -5}, {-500, 20, -500}, {300, 0, 0},
    };
    for (const Case& c : cases) {
        int16_t sample = c.stem;
        gateStemSamples(&sample, 1, {c.peak});
        EXPECT_EQ(sample, c.gated) << c.stem << " under " << c.peak;
    }
}

TEST_F(StemPreseparation, OnlyStereo44100Mixes16BitGiveAnEnvelope) {
    struct Case {
        WaveFormatRecord format;
        bool envelope;
    };
    const Case cases[] = {
        {kStereo, true},
        {{1, 1, 44100, 88200, 2, 16, 0}, false},
        {{1, 2, 48000, 192000, 4, 16, 0}, false},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> samples(64, 0);
        // A lone negative peak at sample 10. The envelope holds its magnitude, 300, and spreads it
        // three samples to each side: 7 and 13 still hold it and 14 is 0 again.
        samples[10] = -300;
        const std::u16string path = dir.wideFile("mix_env.wav");
        ASSERT_TRUE(writeWaveSamples(samples.data(), samples.size(), nullptr, path.c_str(), c.format, nullptr));
        const std::vector<int16_t> envelope = peakEnvelope(path.c_str());
        EXPECT_EQ(!envelope.empty(), c.envelope);
        if (c.envelope) {
            EXPECT_EQ(envelope[7], 300);
            EXPECT_EQ(envelope[13], 300);
            EXPECT_EQ(envelope[14], 0);
        }
    }
}

TEST_F(StemPreseparation, SectionsEndOnFrameBoundaries) {
    // An odd count, so the 88202 samples halve to 44101, which lies inside a frame. A cut by
    // samples alone would split a left sample from its right one.
    constexpr size_t kFrames = 44101;
    std::vector<int16_t> samples(kFrames * 2);
    for (size_t f = 0; f < kFrames; ++f) {
        // Left is the frame number modulo 30000, which fits int16_t, and right its negative, so
        // both the place and the pairing of a sample can be read back.
        samples[2 * f] = static_cast<int16_t>(f % 30000);
        samples[2 * f + 1] = static_cast<int16_t>(-static_cast<int32_t>(f % 30000));
    }
    const std::u16string path = dir.wideFile("long.wav");
    ASSERT_TRUE(writeWaveSamples(samples.data(), samples.size(), nullptr, path.c_str(), kStereo, nullptr));
    std::u16string failed;
    const std::u16string base = cutWaveIntoSections(path.c_str(), 2, &failed);
    ASSERT_FALSE(base.empty());
    // Frames of the sections read so far. Added to k / 2 it gives the frame's number in the whole
    // wave, so a gap or an overlap at the seam fails as well.
    size_t frames = 0;
    for (int i = 0; i < 2; ++i) {
        WaveFormatRecord format{};
        const std::vector<int16_t> part = readWaveSamples(nullptr, (base + formatWideString(u".%d.wav", i)).c_str(), &format);
        ASSERT_EQ(part.size() % 2, 0u);
        for (size_t k = 0; k < part.size(); k += 2) {
            ASSERT_EQ(part[k], -part[k + 1]) << "section " << i << " frame " << k / 2;
            ASSERT_EQ(part[k], static_cast<int16_t>((frames + k / 2) % 30000));
        }
        frames += part.size() / 2;
    }
    EXPECT_EQ(frames, kFrames);
}

TEST_F(StemPreseparation, JoinedSectionsAppendInOrder) {
    char16_t folder[kMaxPath];
    wideCopy(folder, kMaxPath, dir.wideFile("").c_str());
    for (int i = 0; i < 3; ++i) {
        // Ten samples of the section's number plus one: after joining, 0 to 9 hold 1, 10 to 19
        // hold 2 and 20 to 29 hold 3.
        std::vector<int16_t> part(10, static_cast<int16_t>(i + 1));
        ASSERT_TRUE(writeWaveSamples(part.data(), part.size(), folder, formatWideString(u"bass_%d.wav", i).c_str(),
                                     kStereo, nullptr));
    }
    EXPECT_TRUE(joinSectionStems(folder, u"bass", 3));
    WaveFormatRecord format{};
    const std::vector<int16_t> joined = readWaveSamples(folder, u"bass.wav", &format);
    ASSERT_EQ(joined.size(), 30u);
    EXPECT_EQ(joined[0], 1);
    EXPECT_EQ(joined[15], 2);
    EXPECT_EQ(joined[29], 3);
    EXPECT_FALSE(fileExists((std::u16string(folder) + u"/bass_1.wav").c_str()));
}

TEST_F(StemPreseparation, CleaningKeepsWhatAnUnfinishedJobReads) {
    char16_t waves[kMaxPath];
    ASSERT_TRUE(zelWavesPath(waves, nullptr));
    const std::u16string w(waves);
    (void)createFolder((w + u"/htdemucs").c_str());
    (void)createFolder((w + u"/htdemucs/song").c_str());
    (void)createFolder((w + u"/htdemucs/other").c_str());
    (void)createFolder((w + u"/__sections__").c_str());
    for (const char16_t* file : {u"/song.wav", u"/gone.wav", u"/htdemucs/song/song.wav", u"/htdemucs/other/x.wav",
                                 u"/__sections__/section.wav.0.wav"}) {
        writeFileBytes(utf16ToUtf8(w + file), {0});
    }
    // The count is set first and growJobArray then makes room for it; the entry is written after
    // that.
    gSeparationJobCount = 1;
    ASSERT_TRUE(growJobArray());
    // The job's input lies outside the waves folder, so song.wav and the folder song can be kept
    // by name alone, not by full path.
    wideCopy(gSeparationJobs[0].inputPath, kMaxPath, dir.wideFile("elsewhere/song.wav").c_str());
    // State 40 has to count as unfinished, or song.wav would go the way of gone.wav.
    gSeparationJobs[0].state = 40;
    ASSERT_TRUE(writeJobFile());
    cleanModelOutputFolders(true, true, false);
    EXPECT_TRUE(fileExists((w + u"/song.wav").c_str()));
    EXPECT_FALSE(fileExists((w + u"/gone.wav").c_str()));
    EXPECT_TRUE(fileExists((w + u"/htdemucs/song/song.wav").c_str()));
    EXPECT_FALSE(fileExists((w + u"/htdemucs/other").c_str()));
    EXPECT_TRUE(fileExists((w + u"/__sections__/section.wav.0.wav").c_str()));
}

TEST_F(StemPreseparation, ALongInputIsCutIntoSectionsAndWaitsWithoutAJob) {
    gTotalRamMb = 8192;   // 8 minutes a section
    constexpr uint32_t kRate = 8000;
    // Nine minutes against eight a section: 8000 x 540 is 4320000 frames, which need two sections.
    constexpr size_t kFrames = kRate * 9 * 60;
    std::vector<int16_t> samples(kFrames, 5);
    const std::u16string path = dir.wideFile("long mix.wav");
    ASSERT_TRUE(writeWaveSamples(samples.data(), samples.size(), nullptr, path.c_str(),
                                 WaveFormatRecord{1, 1, kRate, kRate * 2, 2, 16, 0}, nullptr));
    const int32_t row = zelsOf({path})[0];
    ASSERT_GE(row, 0);
    EXPECT_NE(static_cast<uint32_t>(gZelList[row].options) & kOptionSections, 0u);
    const std::u16string stems = gZelList[row].stemsPath;
    // The tail compared next has 24 characters; without this check a shorter path would make
    // size() - 24 wrap.
    ASSERT_GE(stems.size(), 26u);
    EXPECT_EQ(stems.substr(stems.size() - 24), u"__sections__/section.wav");
    size_t frames = 0;
    for (int i = 0; i < 2; ++i) {
        WaveFormatRecord format{};
        frames += readWaveSamples(nullptr, (stems + formatWideString(u".%d.wav", i)).c_str(), &format).size();
    }
    EXPECT_EQ(frames, kFrames);
    EXPECT_FALSE(fileExists((stems + u".2.wav").c_str()));
    EXPECT_TRUE(jobsInFile().empty());
}

TEST_F(StemPreseparation, ASectionThatCannotBeWrittenEndsTheZelWithAMessage) {
    gTotalRamMb = 8192;
    constexpr uint32_t kRate = 8000;
    std::vector<int16_t> samples(kRate * 9 * 60, 5);
    const std::u16string path = dir.wideFile("long mix.wav");
    ASSERT_TRUE(writeWaveSamples(samples.data(), samples.size(), nullptr, path.c_str(),
                                 WaveFormatRecord{1, 1, kRate, kRate * 2, 2, 16, 0}, nullptr));
    char16_t sections[kMaxPath];
    ASSERT_TRUE(zelWavesPath(sections, u"__sections__"));
    // A folder where the second section's file belongs.
    const std::u16string blocked = std::u16string(sections) + u"/section.wav.1.wav.tmp";
    std::filesystem::create_directories(utf16ToUtf8(blocked) + "/inside");
    for (const std::u16string& p : {path}) {
        queue(p);
    }
    host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
    EXPECT_TRUE(startZelling());
    EXPECT_EQ(gZelCount, 0);
    EXPECT_TRUE(jobsInFile().empty());
    const std::vector<std::u16string> texts = boxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(contains(texts.back(), u"\"long mix.wav\": its section"));
    std::filesystem::remove_all(utf16ToUtf8(blocked));
}

namespace {
std::u16string gStemFileTarget;
int32_t gStemFileWaves = 0;
// Counts the waves that exist at the moment of the call, because they are deleted afterwards and a
// later check could not tell.
int32_t fakeStemFile(const char16_t* target, const char16_t* const waves[4]) {
    gStemFileTarget = target;
    gStemFileWaves = 0;
    for (int i = 0; i < 4; ++i) {
        gStemFileWaves += fileExists(waves[i]) ? 1 : 0;
    }
    return 0;
}
}  // namespace

TEST_F(StemPreseparation, ATraktorZelsFourStemsBecomeOneStemFileBesideItsSource) {
    gSeparationHooks.exportStemsFixedNames = fakeStemFile;
    const int32_t row = multiZel(kOptionVoice | kOptionDrums | kOptionBass | kOptionOther | kOptionStemsOnly);
    // The name's prefix is set after the Zel is made and before the first tick, so the collection
    // of the stems sees it and takes the stem file route.
    wideCopy(gZelList[row].name, kNameLength, u"[From Traktor] mix");
    const std::u16string source = dir.wideFile("deck.mp3");
    wideCopy(gZelList[row].sourceFile, kMaxPath, source.c_str());
    runPreseparations();
    // The target takes folder and base name from sourceFile (deck), not from the mix that was
    // separated.
    EXPECT_EQ(gStemFileTarget, dir.wideFile("deck.stem.mp4"));
    EXPECT_EQ(gStemFileWaves, 4);
    EXPECT_EQ(gZelCount, 0);
    const std::u16string stems = preseparationOutputFolder(dir.wideFile("mix.wav").c_str(), 4);
    EXPECT_FALSE(fileExists((stems + u"/vocals.wav").c_str()));
    EXPECT_EQ(readFileBytes(dir.file("deck.mp3.progress")), (std::vector<uint8_t>{'1', '0', '0', '\r', '\n'}));
    std::u16string root;
    std::u16string zelFolder;
    stemFolderForZel(&root, &zelFolder, u"[From Traktor] mix");
    EXPECT_FALSE(fileExists(root.c_str()) && !readFolderNames(root).empty());
}

// A stem that held nothing (no voice in the mix) leaves a document with no
// frames and one empty bar; merged last, its bars replaced the others' and the
// Zel had no length to play or render.
TEST_F(StemPreseparation, AStemThatHeldNothingLeavesTheMergedZelItsBarsAndLength) {
    const int32_t row = multiZel(kOptionVoice | kOptionDrums | kOptionBass);
    const int32_t id = gZelList[row].id;
    // Clearing the pending flag keeps the ticks below from starting a run of the fake interpreter,
    // as the stem jobs are queued by hand.
    gZelList[row].options &= ~static_cast<int32_t>(kOptionPreseparationPending);
    char16_t stems[3][kMaxPath];
    const char16_t* names[] = {u"drums.wav", u"bass.wav", u"vocals.wav"};
    for (int i = 0; i < 3; ++i) {
        wideCopy(stems[i], kMaxPath, dir.wideFile(utf16ToUtf8(names[i])).c_str());
    }
    ASSERT_TRUE(queueStemJobs(stems, 3, row));
    ASSERT_EQ(gZelList[row].cutCount, 3);
    for (int c = 0; c < 3; ++c) {
        char16_t path[kMaxPath];
        zelOrCutFilePath(row, c, path);
        const bool empty = utf16ToUtf8(path).find("vocals") != std::string::npos;
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        ASSERT_GE(slot, 0);
        gTracks[slot].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(slot, true, 0);
        // As the worker leaves silence: no frames, one bar ending at 0. The
        // others: eight bars of 0.5 s.
        gTracks[slot].barCount = empty ? 1 : 8;
        gTracks[slot].barEnds[0] = 0.0f;
        for (int b = 0; !empty && b < 8; ++b) {
            gTracks[slot].barEnds[b] = 0.5f * static_cast<float>(b + 1);
        }
        gTracks[slot].frameCount = empty ? 0 : 345;
        // Saved to the cut's own path and then taken out of memory, so the merge has to read the
        // documents from disk as it would after real workers.
        ASSERT_TRUE(saveDocumentFile(path, -1, true, false, false, slot, true));
        TLRemoveTrack(slot, false);
    }
    const int32_t merged = finishJobsAndFindZel(id);
    ASSERT_GE(merged, 0);
    ASSERT_EQ(gZelList[merged].cutCount, 0);
    ASSERT_TRUE(ensureZelLoaded(merged, nullptr, 0));
    const int32_t slot = gZelList[merged].slot;
    EXPECT_EQ(gTracks[slot].barCount, 8);
    // The eighth bar ends at 0.5 x 8 = 4.0 seconds; the empty stem's end of 0 would give no
    // length.
    EXPECT_FLOAT_EQ(static_cast<float>(trackEndTime(slot)), 4.0f);
    EXPECT_GT(gTracks[slot].frameCount, 0);
}

TEST_F(StemPreseparation, FourFinishedCutsMergeIntoTheZelWithLayerTypeZeroLast) {
    const int32_t row = multiZel(kOptionVoice | kOptionDrums | kOptionBass | kOptionOther);
    const int32_t id = gZelList[row].id;
    // Its pre-separation is over: the stems are queued here.
    gZelList[row].options &= ~static_cast<int32_t>(kOptionPreseparationPending);
    char16_t stems[4][kMaxPath];
    const char16_t* names[] = {u"vocals.wav", u"drums.wav", u"bass.wav", u"other.wav"};
    for (int i = 0; i < 4; ++i) {
        wideCopy(stems[i], kMaxPath, dir.wideFile(utf16ToUtf8(names[i])).c_str());
    }
    ASSERT_TRUE(queueStemJobs(stems, 4, row));
    ASSERT_EQ(gZelList[row].cutCount, 4);
    // Each worker leaves a document with a layer of its own type.
    const uint16_t types[] = {12, 0, 3, 7};
    // The paths are collected now because the cuts are gone from the Zel after the merge.
    std::vector<std::u16string> cutDocuments;
    for (int c = 0; c < 4; ++c) {
        // The layer type table is global: the names set here are cleared again at the end.
        wideCopy(gLayerTypes[types[c]].name, kNameLength, formatWideString(u"Type %d", types[c]).c_str());
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        ASSERT_GE(slot, 0);
        gTracks[slot].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(slot, true, 0);
        ASSERT_TRUE(addLayerOfType(types[c], false, slot, -1, true));
        char16_t path[kMaxPath];
        zelOrCutFilePath(row, c, path);
        cutDocuments.emplace_back(path);
        ASSERT_TRUE(saveDocumentFile(path, -1, true, false, false, slot, true));
        TLRemoveTrack(slot, false);
    }
    const int32_t merged = finishJobsAndFindZel(id);
    ASSERT_GE(merged, 0);
    EXPECT_EQ(gZelList[merged].cutCount, 0);
    for (const std::u16string& document : cutDocuments) {
        EXPECT_FALSE(fileExists(document.c_str())) << utf16ToUtf8(document);
    }
    ASSERT_TRUE(fileExists(gZelList[merged].path));
    ASSERT_TRUE(ensureZelLoaded(merged, nullptr, 0));
    const TrackRecord& track = gTracks[gZelList[merged].slot];
    std::vector<uint16_t> order;
    for (uint16_t i = 0; i < track.layerCount; ++i) {
        order.push_back(track.layers[i].id);
    }
    // The types went in as 12, 0, 3, 7. They come out in rising order, with 0 put at the end.
    EXPECT_EQ(order, (std::vector<uint16_t>{3, 7, 12, 0}));
    for (uint16_t type : types) {
        gLayerTypes[type].name[0] = 0;
    }
}
