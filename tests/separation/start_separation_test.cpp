// Starting separation from the open queue: the questions, the jobs and Zels
// made, and the recordings that are refused (named in one message).
#include <filesystem>
#include <string>
#include <vector>

#include "program_side_fixture.h"

namespace {

using StartSeparation = QueuedZelTest;

// Masks before shifting, so the result compares directly with plain kind numbers such as 3 for
// bass, whatever other bits flags carries.
uint32_t kindOf(const SeparationJob& job) { return (job.flags & kJobKindMask) >> kJobKindShift; }

bool contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

TEST_F(StartSeparation, AWaveBecomesAQueuedZelWithOneJob) {
    const std::u16string song = wave("song.wav", 2.0);
    const int32_t row = zelsOf({song})[0];
    ASSERT_GE(row, 0);
    const ZelEntry& zel = gZelList[row];
    EXPECT_EQ(zel.state, kZelStateQueued);
    EXPECT_EQ(std::u16string(zel.name), u"song");
    EXPECT_EQ(static_cast<uint32_t>(zel.options), kOptionVoice);
    EXPECT_NEAR(zel.length, 2.0f, 0.01f);
    EXPECT_EQ(zel.sourceRate, 44100);
    EXPECT_EQ(zel.sourceChannels, 1);
    EXPECT_GT(zel.separationEstimate, 0.0f);
    // jobOf gives a pointer that can be null (a Zel waiting for its stems has none), so it is
    // asserted before the fields are read.
    const SeparationJob* job = jobOf(row);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(std::u16string(job->inputPath), song);
    EXPECT_EQ(job->state, kJobStateQueued);
    EXPECT_EQ(kindOf(*job), kChoiceVoice);
    EXPECT_EQ(job->startSeconds, -1.0f);
    EXPECT_EQ(gOpenQueueCount, 0);
    EXPECT_EQ(gFakeWorkers.started, 1);
    EXPECT_TRUE(host->boxes().empty());
}

TEST_F(StartSeparation, FilesZelledBeforeOpenTheLastMatchWhenTheUserSaysYes) {
    const std::u16string a = wave("a.wav", 1.0);
    const std::u16string b = wave("b.wav", 1.0);
    // Gives rows 0, 1 and 2 the sources a, b and a. File a then has two matches, the later one in
    // row 2, so a result of 1 can come neither from the newest row nor from the first queued file.
    for (const std::u16string& source : {a, b, a}) {
        const int32_t row = createZel(nullptr, false, true, false);
        ASSERT_GE(row, 0);
        wideCopy(gZelList[row].sourceFile, kMaxPath, source.c_str());
    }
    queue(a);
    queue(b);
    // The answer is queued before the start because the box is answered while startZelling runs.
    host->queueAnswer(kAnswerYes);
    EXPECT_TRUE(startZelling());
    EXPECT_EQ(gCurrentZelRow.load(), 1);   // b's Zel: the match of the last entry
    EXPECT_EQ(gOpenQueueCount, 0);
    EXPECT_EQ(gZelCount, 3);
    EXPECT_TRUE(jobsInFile().empty());
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"These have been zelled previously"));
}

TEST_F(StartSeparation, ALinkFileWithAZelIsMadeCurrentWithoutAQuestion) {
    const std::u16string link = wave("[From ZelLink] take.wav", 1.0);
    const int32_t row = createZel(nullptr, false, true, false);
    wideCopy(gZelList[row].sourceFile, kMaxPath, link.c_str());
    // No answer is queued here: the link name takes the existing Zel straight away, where an
    // ordinary file would bring the question of the test above.
    queue(link);
    EXPECT_TRUE(startZelling());
    EXPECT_EQ(gCurrentZelRow.load(), row);
    EXPECT_TRUE(host->boxes().empty());
    EXPECT_EQ(gOpenQueueCount, 0);
}

TEST_F(StartSeparation, StemsAreAskedAboutOnceAndGetTheirOwnKinds) {
    const std::u16string bass = wave("bass.wav", 1.0, 110.0);
    const std::u16string vocals = wave("vocals.wav", 1.0);
    queue(bass);
    queue(vocals);
    host->queueAnswer(kAnswerYes);
    EXPECT_TRUE(startZelling());
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"Would you like to Zel these as Stems?"));
    EXPECT_EQ(host->boxes()[0].caption, u"Zelt");
    const int32_t bassRow = rowOfSource(bass);
    const int32_t vocalsRow = rowOfSource(vocals);
    ASSERT_GE(bassRow, 0);
    ASSERT_GE(vocalsRow, 0);
    EXPECT_EQ(static_cast<uint32_t>(gZelList[bassRow].options), kOptionBass);
    EXPECT_EQ(static_cast<uint32_t>(gZelList[vocalsRow].options), kOptionVoice);
    // One answer covers both files, yet the jobs differ: 3 for bass and 1 for vocals, matching the
    // options set on the rows.
    EXPECT_EQ(kindOf(*jobOf(bassRow)), 3u);
    EXPECT_EQ(kindOf(*jobOf(vocalsRow)), 1u);
}

TEST_F(StartSeparation, AWaveOfUnknownLengthCountsAsFourMinutes) {
    // A wave of 0.0 seconds has no usable length, but it still gets a row; 4 x 60 gives the 240
    // seconds stored for it.
    const int32_t row = zelsOf({wave("empty.wav", 0.0)})[0];
    ASSERT_GE(row, 0);
    EXPECT_EQ(gZelList[row].length, 240.0f);
}

TEST_F(StartSeparation, AScriptsFileIsNotAskedAboutAndKeepsItsKind) {
    const std::u16string song = wave("song.wav", 1.0);
    // An earlier Zel of the same song, which would bring the question whether to open it if the
    // user had queued the file.
    const int32_t earlier = createZel(nullptr, false, true, false);
    wideCopy(gZelList[earlier].sourceFile, kMaxPath, song.c_str());
    gSeparationOptions.engineChoice = 2;   // several instruments would need the dialog
    constexpr int32_t kScriptId = 7;
    // The cast is needed because 0xFF02 lies above the int16_t range; it is stored as -254. The
    // job's kind below follows this call and not engineChoice.
    queue(song, kScriptId, static_cast<int16_t>(0xFF02));
    EXPECT_TRUE(startZelling());
    EXPECT_TRUE(host->boxes().empty());
    for (const HeadlessUiHost::Call& call : host->calls()) {
        EXPECT_NE(call.kind, HeadlessUiHost::Call::Dialog);
    }
    // Takes the last row, since a search by source could return the earlier Zel of the same path.
    const int32_t row = gZelCount - 1;
    EXPECT_EQ(gZelList[row].separationWorkValue, kScriptId);
    ASSERT_NE(jobOf(row), nullptr);
    EXPECT_EQ(kindOf(*jobOf(row)), 3u);   // bass
    EXPECT_EQ(gSeparationOptions.engineChoice, 2);   // the user's choice is kept
}

TEST_F(StartSeparation, TheDiskQuestionComesOncePerRunForSeveralInstruments) {
    // 12 GiB, little enough to bring the disk question for several instruments. The ull suffix
    // matters: 12 << 30 would overflow a 32-bit int.
    gFakeFreeBytes = 12ull << 30;
    gSeparationOptions.engineChoice = 1;
    for (const char* name : {"one.wav", "two.wav"}) {
        SCOPED_TRACE(name);
        host->clear();
        const std::u16string path = wave(name, 1.0);
        queue(path);
        host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
        host->queueAnswer(kAnswerOk);
        EXPECT_TRUE(startZelling());
        const int32_t row = rowOfSource(path);
        ASSERT_GE(row, 0);
        EXPECT_EQ(jobOf(row), nullptr);   // it waits for the stem pre-separation
        EXPECT_NE(static_cast<uint32_t>(gZelList[row].options) & kOptionFourStemToMake, 0u);
        // Counts OkCancel boxes, so a box of another kind would not be taken for the disk
        // question. Expected is 1 for one.wav and 0 for two.wav.
        int32_t questions = 0;
        for (const HeadlessUiHost::Call& box : host->boxes()) {
            questions += box.boxKind == UiBoxKind::OkCancel ? 1 : 0;
        }
        EXPECT_EQ(questions, std::string(name) == "one.wav" ? 1 : 0);
    }
}

TEST_F(StartSeparation, CancellingTheDiskQuestionQueuesNothing) {
    gFakeFreeBytes = 12ull << 30;
    gSeparationOptions.engineChoice = 1;
    queue(wave("one.wav", 1.0));
    host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
    host->queueAnswer(kAnswerCancel);
    EXPECT_FALSE(startZelling());
    EXPECT_EQ(gZelCount, 0);
    // The queue is emptied by the cancel too, so the file would have to be queued again.
    EXPECT_EQ(gOpenQueueCount, 0);
}

TEST_F(StartSeparation, RefusedRecordingsAreNamedInOneMessage) {
    const std::u16string dup = wave("dup.wav", 1.0);
    ASSERT_GE(zelsOf({dup})[0], 0);
    host->clear();
    // A RIFF/WAVE header with no chunk after it: the name says wave, but there is no format or
    // data to read.
    writeFileBytes(dir.file("bad.wav"), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    writeFileBytes(dir.file("song.mp3"), {0xFF, 0xFB, 0x90, 0x00});
    queue(dir.wideFile("bad.wav"));
    queue(dup);
    queue(dir.wideFile("song.mp3"));
    // Queued last, after three refusals, to show that a refused file does not stop the ones behind
    // it.
    queue(wave("fine.wav", 1.0));
    host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
    EXPECT_TRUE(startZelling());
    ASSERT_EQ(host->boxes().size(), 1u);
    const std::u16string text = host->boxes()[0].text;
    for (const char16_t* named : {u"\"bad.wav\"", u"\"dup.wav\": it is already being zelled",
                                  u"\"song.mp3\": Zelt has no decoder for .mp3 files"}) {
        EXPECT_TRUE(contains(text, named)) << utf16ToUtf8(text);
    }
    EXPECT_FALSE(contains(text, u"fine.wav"));
    EXPECT_GE(rowOfSource(dir.wideFile("fine.wav")), 0);
    EXPECT_EQ(jobsInFile().size(), 2u);   // dup's first job and fine's
}

TEST_F(StartSeparation, TheJobFileUnreadableNamesEveryQueuedFile) {
    // Holding the job file open is what makes it unreadable to startZelling.
    const RawFile holder = rawOpenFile(jobFile.c_str(), false);
    ASSERT_NE(holder, kNoRawFile);
    queue(wave("one.wav", 1.0));
    queue(wave("two.wav", 1.0));
    EXPECT_FALSE(startZelling());
    // Released before the next ASSERT, which would leave the function and keep the file held.
    rawCloseFile(holder);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"\"one.wav\": the separation job file could not be read"));
    EXPECT_TRUE(contains(host->boxes()[0].text, u"\"two.wav\""));
    EXPECT_EQ(gOpenQueueCount, 0);
}

// A decoder that writes a short wave for any source.
int32_t gDecodes = 0;
// Ignores the source and writes the same tone for both files, so the waves can be told apart by
// path alone. gDecodes counts the calls.
int32_t fakeDecode(const char16_t*, const char16_t*, const char16_t* target, std::u16string*) {
    ++gDecodes;
    writeFileBytes(utf16ToUtf8(target),
                   synthetic_audio::waveBytes({synthetic_audio::render({{0.0, 1.0, 330.0, 0.5}}, 1.0)},
                                              synthetic_audio::kRate, 16));
    return 0;
}

TEST_F(StartSeparation, ConvertedSourcesOfOneNameInTwoFoldersStayApart) {
    gSeparationHooks.decodeToWave = fakeDecode;
    gDecodes = 0;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    writeFileBytes(dir.file("a/song.mp3"), {1});
    writeFileBytes(dir.file("b/song.mp3"), {2});
    const std::vector<int32_t> rows = zelsOf({dir.wideFile("a/song.mp3"), dir.wideFile("b/song.mp3")});
    ASSERT_GE(rows[0], 0);
    ASSERT_GE(rows[1], 0);
    EXPECT_EQ(gDecodes, 2);
    const std::vector<SeparationJob> jobs = jobsInFile();
    ASSERT_EQ(jobs.size(), 2u);
    // Both sources are song.mp3; a path built from the name alone would let the second decode
    // overwrite the first wave.
    EXPECT_NE(std::u16string(jobs[0].inputPath), std::u16string(jobs[1].inputPath));
    EXPECT_NE(std::u16string(gZelList[rows[0]].path), std::u16string(gZelList[rows[1]].path));
    // The same source again is a duplicate of its unfinished job.
    host->clear();
    queue(dir.wideFile("a/song.mp3"));
    host->queueAnswer(kAnswerNo);   // "zelled previously": zel a fresh copy
    host->queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
    EXPECT_TRUE(startZelling());
    // Still 2: the duplicate is refused before it is decoded again.
    EXPECT_EQ(gDecodes, 2);
    // Box 0 is the question answered with No, box 1 the refusal.
    ASSERT_EQ(host->boxes().size(), 2u);
    EXPECT_TRUE(contains(host->boxes()[1].text, u"\"song.mp3\": it is already being zelled"));
    EXPECT_EQ(jobsInFile().size(), 2u);
}

}  // namespace
