// The round trip with other audio programs: the link log and Traktor's files,
// Update Source with its backup, Pro Tools and Traktor, and the unedited copy.
#include <filesystem>

#include "program_side_fixture.h"

namespace {

bool contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

// Bytes become characters one for one, so line ends stay as they are in the file and the expected
// texts spell out "\r\n".
std::string readText(const std::u16string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(path));
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::u16string& path, const std::string& text) {
    writeFileBytes(utf16ToUtf8(path), std::vector<uint8_t>(text.begin(), text.end()));
}

// The other programs as the tests play them.
struct FakeDesktop {
    // 0 stands for Pro Tools not running, because fakeFindClass hands this value back as the
    // result of the lookup.
    uint64_t proToolsWindow = 0;
    // The handles fakeExists reports as open. A handle missing here counts as a closed window,
    // which is how a test makes a stale link.
    std::vector<uint64_t> windows;
    std::vector<uint64_t> raised;
    // Kind and target path of each export call in order, failed calls included.
    std::vector<std::pair<int32_t, std::u16string>> exports;
    std::vector<uint16_t> exportChannels;
    // Makes fakeExport refuse after it has recorded the call, leaving the target as it was.
    bool exportFails = false;
};
// Global because the hooks are free functions with no fixture to reach. SetUp assigns a fresh
// value, so no calls carry over from one test to the next.
FakeDesktop gDesktop;

bool fakeExists(uint64_t window) {
    return std::find(gDesktop.windows.begin(), gDesktop.windows.end(), window) != gDesktop.windows.end();
}
bool fakeRaise(uint64_t window) {
    gDesktop.raised.push_back(window);
    return true;
}
// Compares the text of the class name, not the pointer. A lookup of another class finds no window,
// even while Pro Tools is "open".
uint64_t fakeFindClass(const char* name) {
    return std::string(name) == "DigiAppWndClass" ? gDesktop.proToolsWindow : 0;
}
// The call is recorded before the failure check, so a test can tell an export that failed from one
// that was not tried. A success leaves the text "new" in the target, and the tests look for it to
// see which file was really written.
bool fakeExport(int32_t kind, const char16_t* target, uint32_t, uint16_t channels, uint16_t, int32_t) {
    gDesktop.exports.emplace_back(kind, target);
    gDesktop.exportChannels.push_back(channels);
    if (gDesktop.exportFails) {
        return false;
    }
    writeText(target, "new");
    return true;
}

class RoundTrip : public ProgramSideTest {
protected:
    // The base set-up has to run first: it calls installSeparationHooks, and fakes put in before
    // that call could be replaced by it.
    void SetUp() override {
        ProgramSideTest::SetUp();
        gDesktop = FakeDesktop{};
        gSeparationHooks.windowExists = fakeExists;
        gSeparationHooks.raiseWindow = fakeRaise;
        gSeparationHooks.findWindowOfClass = fakeFindClass;
        gSeparationHooks.exportDocument = fakeExport;
    }

    // A loaded Zel named name whose source is a file of the test folder.
    int32_t zelFrom(const std::string& source, const std::u16string& name = u"Song") {
        // EXPECT and not ASSERT, since gtest's ASSERT macros work only in functions that return
        // void. The source's path is set but the file is not created; a test that needs its
        // content writes it with writeText.
        const int32_t row = createZel(nullptr, false, true, false);
        EXPECT_GE(row, 0);
        wideCopy(gZelList[row].name, kNameLength, name.c_str());
        wideCopy(gZelList[row].sourceFile, kMaxPath, dir.wideFile(source).c_str());
        return row;
    }

    // The log lies in the shared data folder and not in the test's own folder. The folder is
    // created here so that the test can write the log at once; the result is ignored, as the
    // folder may be there already from an earlier case.
    static std::u16string linkLogPath() {
        char16_t path[kMaxPath];
        EXPECT_TRUE(sharedDataPath(path, u"ARATemp"));
        (void)createFolder(path);
        return std::u16string(path) + u"/zellink.log";
    }
};

// Builds a log as version (2 bytes), window (8), name length in UTF-16 units (4) and the units,
// all low byte first, so the name starts at byte 14. cut drops bytes from the end but leaves the
// stored length alone: "Cubase" makes 26 bytes, and a cut of 3 leaves 9 bytes of name where the
// length still promises 12. cut must not exceed the size, or the subtraction wraps.
std::vector<uint8_t> linkLog(uint16_t version, uint64_t window, const std::u16string& name, int32_t cut = 0) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)};
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(window >> (8 * i)));
    }
    const uint32_t n = static_cast<uint32_t>(name.size());
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    for (char16_t c : name) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.resize(bytes.size() - static_cast<size_t>(cut));
    return bytes;
}

}  // namespace

TEST_F(RoundTrip, LinkLogs) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool accepted;
        const char16_t* message;
    };
    // One good log, one with a later version, one whose name is shorter than its length says, and
    // one with a name of 300 units, which is accepted but has to be shortened to fit linkName.
    const Case cases[] = {
        {linkLog(1, 0x1234, u"Cubase"), true, nullptr},
        {linkLog(2, 0x1234, u"Cubase"), false, u"newer than is supported"},
        {linkLog(1, 0x1234, u"Cubase", 3), false, u"Could not open ZelLink log file"},
        {linkLog(1, 0x1234, std::u16string(300, u'x')), true, nullptr},
    };
    for (const Case& c : cases) {
        host->clear();
        const int32_t row = zelFrom("take.wav", u"[From ZelLink] take");
        // A value left from before: a refused log must set the link to 0, and without the 99 a
        // reader that simply left the field alone would pass too.
        gZelList[row].linkId = 99;
        writeFileBytes(utf16ToUtf8(linkLogPath()), c.bytes);
        EXPECT_EQ(readZellinkLog(row), c.accepted);
        EXPECT_EQ(gZelList[row].linkId, c.accepted ? 0x1234u : 0u);
        if (c.accepted) {
            // The name of 300 units must come out with at most 259, leaving room for the
            // terminator in a buffer of 260.
            EXPECT_EQ(std::u16string(gZelList[row].linkName).size() <= 259, true);
            // Byte 14 is the low byte of the name's first unit, which is the whole character for
            // the ASCII names used here.
            EXPECT_EQ(gZelList[row].linkName[0], c.bytes.size() > 20 ? c.bytes[14] : 0);
        } else {
            ASSERT_EQ(host->boxes().size(), 1u);
            EXPECT_TRUE(contains(host->boxes()[0].text, c.message));
        }
    }
}

TEST_F(RoundTrip, TraktorDataSetsTheWindowAndNameThenGoes) {
    const int32_t row = zelFrom("track.mp3", u"[From Traktor] track");
    const std::u16string data = dir.wideFile("track.mp3.traktor");
    writeText(data, "I:0x1A2B\r\nN:Traktor\r\nX\r\nother line\r\n");
    ASSERT_TRUE(readTraktorData(row));
    EXPECT_EQ(gZelList[row].linkId, 6699u);
    EXPECT_EQ(std::u16string(gZelList[row].linkName), u"Traktor");
    // The data file is used up by the read, and a progress file at 0 takes its place beside the
    // source.
    EXPECT_FALSE(fileExists(data.c_str()));
    EXPECT_EQ(readText(dir.wideFile("track.mp3.progress")), "0\r\n");
}

TEST_F(RoundTrip, HostileTraktorDataIsRefusedWithTheOpenMessage) {
    // A number with text after it, a negative one, one too large for 64 bits, a name with a zero
    // character inside, one that is not valid UTF-8, and one of 5000 characters. The fourth case
    // gives its length of 7, because std::string would otherwise stop at the zero.
    const std::string cases[] = {
        std::string("I:12junk\r\n"),
        std::string("I:-5\r\n"),
        std::string("I:99999999999999999999999\r\n"),
        std::string("N:a\0b\r\n", 7),
        std::string("N:\xff\xfe\r\n"),
        "N:" + std::string(5000, 'x') + "\r\n",
    };
    for (const std::string& text : cases) {
        // Each case must show exactly one message, so the boxes of the case before are dropped
        // first.
        host->clear();
        const int32_t row = zelFrom("t.wav", u"[From Traktor] t");
        writeText(dir.wideFile("t.wav.traktor"), text);
        EXPECT_FALSE(readTraktorData(row));
        EXPECT_EQ(gZelList[row].linkId, 0u);
        ASSERT_EQ(host->boxes().size(), 1u);
        EXPECT_TRUE(contains(host->boxes()[0].text, u"Could not open Traktor data file."));
    }
}

TEST_F(RoundTrip, TraktorProgressFailsQuietlyUntilFiftyInARow) {
    // The folder does not exist, so each write to this path fails.
    const std::u16string source = dir.wideFile("missing-folder/song.wav");
    for (int i = 0; i < 49; ++i) {
        writeTraktorProgress(source.c_str(), i);
    }
    EXPECT_TRUE(host->boxes().empty());
    // This is the fiftieth failure in a row and the first to be reported. The 50 passed here is
    // only the progress value; the count of failures decides.
    writeTraktorProgress(source.c_str(), 50);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, u"Could not open Traktor progress file.");
    // Sixty more failures pass the limit a second time, so a count that merely started again after
    // the message would show a second box.
    for (int i = 0; i < 60; ++i) {
        writeTraktorProgress(source.c_str(), i);
    }
    EXPECT_EQ(host->boxes().size(), 1u);   // once per run
    // A folder that exists: writing still works after the failures and the message.
    writeTraktorProgress(dir.wideFile("song.wav").c_str(), 100);
    EXPECT_EQ(readText(dir.wideFile("song.wav.progress")), "100\r\n");
}

TEST_F(RoundTrip, AnMp3SourceIsBackedUpOnceThenUpdated) {
    writeText(dir.wideFile("song.mp3"), "old");
    const int32_t row = zelFrom("song.mp3");
    // Answers are queued ahead of the call, because the question is asked and answered inside
    // updateSourceInDaw.
    host->queueAnswer(kAnswerYes);
    ASSERT_TRUE(updateSourceInDaw(row));
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"A backup 'song [Original].mp3' will be created."));
    // The backup holds the content from before the export, so the copy has to be made before the
    // source is replaced.
    EXPECT_EQ(readText(dir.wideFile("song [Original].mp3")), "old");
    EXPECT_EQ(readText(dir.wideFile("song.mp3")), "new");
    ASSERT_EQ(gDesktop.exports.size(), 1u);
    EXPECT_EQ(gDesktop.exports[0].first, kSendBackMp3);

    host->clear();
    host->queueAnswer(kAnswerYes);
    // A text that differs from both "old" and "new". If the second update made its backup again,
    // "song [Original].mp3" would hold this text and the first recording would be lost.
    writeText(dir.wideFile("song.mp3"), "edited once");
    ASSERT_TRUE(updateSourceInDaw(row));
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"This will update the following file:"));
    EXPECT_EQ(readText(dir.wideFile("song [Original].mp3")), "old");
    EXPECT_EQ(readText(dir.wideFile("song.mp3")), "new");
}

TEST_F(RoundTrip, AFailedWriteLeavesTheSource) {
    writeText(dir.wideFile("song.wav"), "old");
    // With a backup in place from the start, the update has none to make, and the failing export
    // is what the test is left with.
    writeText(dir.wideFile("song [Original].wav"), "older");
    const int32_t row = zelFrom("song.wav");
    gDesktop.exportFails = true;
    host->queueAnswer(kAnswerYes);
    EXPECT_FALSE(updateSourceInDaw(row));
    EXPECT_EQ(readText(dir.wideFile("song.wav")), "old");
    // The question comes first and the failure after it, so the last box is the one to look at.
    EXPECT_TRUE(contains(host->boxes().back().text, u"The source file cannot be replaced."));
}

TEST_F(RoundTrip, TheSourcesChannelCountIsWrittenOrElseTheOneTheDocumentsSoundNeeds) {
    // 0 asks the exporter for the count the document's sound needs, whatever
    // channels the document's recorded wave had.
    struct Case {
        const char* name;
        uint16_t sourceChannels;
        uint16_t documentChannels;
        uint16_t written;
    };
    // A known source count wins over the document's: source 2 with document 1 writes 2, and source
    // 1 with document 2 writes 1. With a source count of 0, the 0 is passed on whether the
    // document has one channel or two.
    const Case kCases[] = {
        {"a stereo source stays stereo", 2, 1, 2},
        {"a mono source stays mono", 1, 2, 1},
        {"no source count, stereo document", 0, 2, 0},
        {"no source count, mono document", 0, 1, 0},
    };
    writeText(dir.wideFile("song.wav"), "old");
    writeText(dir.wideFile("song [Original].wav"), "older");
    const int32_t row = zelFrom("song.wav");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the comparison below also proves that there was exactly one
        // export.
        gDesktop.exportChannels.clear();
        gZelList[row].sourceChannels = c.sourceChannels;
        gTracks[gZelList[row].slot].waveFormat.channels = c.documentChannels;
        host->queueAnswer(kAnswerYes);
        ASSERT_TRUE(updateSourceInDaw(row));
        EXPECT_EQ(gDesktop.exportChannels, std::vector<uint16_t>{c.written});
    }
}

TEST_F(RoundTrip, ProToolsClosedWritesNothingAndOpenGetsTheMarker) {
    writeText(dir.wideFile("pt.wav"), "old");
    const int32_t row = zelFrom("pt.wav", u"[From Pro Tools] pt");
    // proToolsWindow is still 0 here, so the update has to stop with its message before anything
    // is exported.
    EXPECT_FALSE(isProToolsRunning());
    EXPECT_FALSE(updateSourceInDaw(row));
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, u"Pro Tools no longer appears to be running.");
    EXPECT_TRUE(gDesktop.exports.empty());

    gDesktop.proToolsWindow = 0x4200001;
    // The window must be found by its class and also be known to fakeExists, so both answers have
    // to agree on the handle.
    gDesktop.windows = {0x4200001};
    EXPECT_TRUE(isProToolsRunning());
    ASSERT_TRUE(updateSourceInDaw(row));
    EXPECT_EQ(readText(dir.wideFile("pt.wav")), "new");
    EXPECT_EQ(gDesktop.raised, (std::vector<uint64_t>{0x4200001}));
    // The marker is looked for in the shared data folder, not beside the source.
    char16_t marker[kMaxPath];
    ASSERT_TRUE(sharedDataPath(marker, u"ProToolsTemp/source_updated"));
    EXPECT_TRUE(fileExists(marker));
}

TEST_F(RoundTrip, ATraktorZelGetsItsStemFileAndProgress100) {
    writeText(dir.wideFile("deck.mp3"), "old");
    const int32_t row = zelFrom("deck.mp3", u"[From Traktor] deck");
    gZelList[row].linkId = 77;   // no longer a window: said, and not raised
    ASSERT_TRUE(updateSourceInDaw(row));
    ASSERT_EQ(gDesktop.exports.size(), 1u);
    EXPECT_EQ(gDesktop.exports[0].first, kSendBackStems);
    // The stems go into a new file next to the source, deck.mp3 giving deck.stem.mp4, so the
    // source itself must still read "old".
    EXPECT_EQ(gDesktop.exports[0].second, dir.wideFile("deck.stem.mp4"));
    EXPECT_EQ(readText(dir.wideFile("deck.mp3")), "old");
    EXPECT_EQ(readText(dir.wideFile("deck.mp3.progress")), "100\r\n");
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_TRUE(contains(host->boxes()[0].text, u"appears to have been restarted"));
    EXPECT_TRUE(gDesktop.raised.empty());
}

TEST_F(RoundTrip, AShownCutHasNoUneditedCopyAndRevertRestoresTheJustSeparatedDocument) {
    // hasUneditedCopy and revertToUnedited take no row and work on gCurrentZelRow. The test
    // therefore sets the row's path, the document and its ".unedited" neighbour by hand and then
    // makes the row current.
    const int32_t row = zelFrom("a.wav");
    const std::u16string document = dir.wideFile("a.zel");
    wideCopy(gZelList[row].path, kMaxPath, document.c_str());
    writeText(document, "edited");
    writeText(document + u".unedited", "unedited");
    gCurrentZelRow = row;
    gZelList[row].currentCut = 1;
    EXPECT_FALSE(hasUneditedCopy());
    gZelList[row].currentCut = 0;
    EXPECT_TRUE(hasUneditedCopy());

    // Declining must leave the edited document on disk.
    host->queueAnswer(kAnswerNo);
    EXPECT_FALSE(revertToUnedited());
    EXPECT_EQ(readText(document), "edited");

    // Taken before the revert, which has to give the row a new id.
    const int32_t oldId = gZelList[row].id;
    host->queueAnswer(kAnswerYes);
    (void)revertToUnedited();
    // The copy is plain text here and not a real document, so the return value is not checked; the
    // file's content shows whether it was put back.
    EXPECT_EQ(readText(document), "unedited");
    EXPECT_NE(gZelList[row].id, oldId);
    // -1 means no loop, so a loop set in the edited document does not outlive it.
    EXPECT_EQ(gZelList[row].loopStart, -1.0f);
}
