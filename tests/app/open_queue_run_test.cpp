// Running the open queue: the sort by path, the ZelList pass and the normal
// pass, kinds told by their first bytes, Escape, the drop filter with its
// full queue, and the kinds that cannot be opened yet.
#include "app_test_support.h"

namespace {

// Paths in the order the hooks saw them. The hook lambdas capture nothing, so they write here;
// SetUp empties it so that no path carries over into the next test.
std::vector<std::u16string> gOpened;

// Replaces the hooks for MIDI import, ZelList opening and separation, so that opening a file
// leaves a note in gOpened instead of loading anything.
class OpenQueueRun : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gOpened.clear();
        gAppAudioHooks.importMidiFile = [](const char16_t* path) {
            gOpened.emplace_back(path);
            return true;
        };
        gAppDocumentHooks.openZelListFile = [](const char16_t* path) { gOpened.emplace_back(path); };
        // Separation takes the recordings: here it notes them and takes them out.
        gAppSeparationHooks.startZelling = [] {
            // The index moves on only past an entry that stays. After a removal the same index is
            // looked at again, so the second of two waves in a row is not skipped.
            for (int32_t i = 0; i < gOpenQueueCount;) {
                char16_t extension[kMaxPath];
                pathExtension(gOpenQueue[i].path, extension, kMaxPath);
                if (compareNoCase(extension, u".wav") == 0) {
                    // Noted before the removal, because afterwards index i no longer stands for
                    // this file. The prefix tells a separated wave from a file that went to an
                    // import hook.
                    gOpened.push_back(u"separate " + std::u16string(gOpenQueue[i].path));
                    removeOpenQueueEntry(i);
                } else {
                    ++i;
                }
            }
        };
    }
    // Returns the full path in UTF-16, as the queue takes it. One byte of content is enough where
    // only the name decides.
    std::u16string file(const std::string& name, const std::vector<uint8_t>& bytes = {1}) {
        return utf8ToUtf16(writeFile(mFolder.path(), name, bytes));
    }
    TempDir mFolder;
};

}  // namespace

TEST_F(OpenQueueRun, FilesDroppedInReverseOrderOpenInPathOrder) {
    const std::u16string a = file("a.mid");
    const std::u16string b = file("B.mid");
    const std::u16string c = file("c.wav");
    const std::u16string d = file("d.wav");
    // The capital B matters: by plain character codes "B.mid" would come before "a.mid", so the
    // expected order also shows that the sort ignores case.
    EXPECT_TRUE(handleDroppedFiles({d, c, b, a}));
    // The waves come first because the separation hook takes them out before the MIDI files are
    // imported. It walks the queue by index, so c before d shows that the sort was already done by
    // then.
    EXPECT_EQ(gOpened, (std::vector<std::u16string>{u"separate " + c, u"separate " + d, a, b}));
    EXPECT_EQ(gOpenQueueCount, 0);
    EXPECT_TRUE(gOpeningSeveralFiles);
}

TEST_F(OpenQueueRun, AZelListQueuedWithOtherFilesOpensInTheSameRun) {
    const std::u16string list = file("b.zellist");
    const std::u16string wave = file("a.wav");
    ASSERT_TRUE(queueFileToOpen(list.c_str(), nullptr, -1, nullptr, 0, 0));
    ASSERT_TRUE(queueFileToOpen(wave.c_str(), nullptr, -1, nullptr, 0, 0));
    // One pass stops at the file of the other pass and leaves the rest ...
    EXPECT_EQ(openQueuedFiles(true), 0);
    // Both entries are still queued: the pass run with true took neither the list nor the wave.
    EXPECT_EQ(gOpenQueueCount, 2);
    // ... and a run goes on until the queue is empty.
    processOpenQueue(false);
    // The list was queued first but opens second, since "a.wav" sorts before "b.zellist".
    EXPECT_EQ(gOpened, (std::vector<std::u16string>{u"separate " + wave, list}));
    EXPECT_EQ(gOpenQueueCount, 0);
}

TEST_F(OpenQueueRun, AFileWithoutExtensionIsKnownByItsFirstBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char16_t* extension;
    };
    // Four bytes are needed: the three-byte case starts just like the Motorola TIFF and still
    // gives an empty text. RIFF gives one too, so a wave is not known by its content here.
    const Case kCases[] = {
        {"TIFF, Motorola order", {0x4D, 0x4D, 0x00, 0x2A, 9}, u".tif"},
        {"TIFF, Intel order", {0x49, 0x49, 0x2A, 0x00}, u".tif"},
        {"TIFF bytes reversed", {0x2A, 0x00, 0x4D, 0x4D}, u".tif"},
        {"PDF", {'%', 'P', 'D', 'F', '-'}, u".pdf"},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, u".jpg"},
        {"three bytes", {0x4D, 0x4D, 0x00}, u""},
        {"anything else", {'R', 'I', 'F', 'F'}, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case writes the same name without extension, so only the bytes differ between
        // cases.
        const std::u16string path = file("scan", c.bytes);
        // Left uninitialised, so the cases that expect an empty text also check that the function
        // ends the buffer when nothing matches.
        char16_t extension[kMaxPath];
        extensionFromSignature(path.c_str(), extension, kMaxPath);
        EXPECT_EQ(std::u16string(extension), c.extension);
    }
    // A TIFF without extension is taken and removed; nothing opens it.
    const std::u16string scan = file("scan", {0x4D, 0x4D, 0x00, 0x2A});
    ASSERT_TRUE(queueFileToOpen(scan.c_str(), nullptr, -1, nullptr, 0, 0));
    processOpenQueue(false);
    EXPECT_EQ(gOpenQueueCount, 0);
    // Neither the import hooks nor the separation hook noted the scan, and the next check shows
    // that the user is not told either.
    EXPECT_TRUE(gOpened.empty());
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(OpenQueueRun, EscapeDropsTheFilesNotYetOpened) {
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) {
        ASSERT_TRUE(queueFileToOpen(file(name).c_str(), nullptr, -1, nullptr, 0, 0));
    }
    // Key 27 is Escape, held down from before the run starts.
    headlessUiHost().keysDown = {27};
    processOpenQueue(false);
    // One file still opens although the key was down from the start, so Escape takes effect only
    // after the first file; the other two are dropped.
    EXPECT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpenQueueCount, 0);
}

TEST_F(OpenQueueRun, TheDropFilterAndAFullQueue) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // The files hold the same single byte, so the name alone decides. "song.WAV" shows that case
    // is ignored, and "i.tif" is refused although the signature check knows that kind.
    const Case kCases[] = {{"song.WAV", true}, {"doc.zel", true},   {"list.zellist", true}, {"s.zelscript", true},
                           {"p.png", true},    {"m.mid", true},     {"c.ini", true},        {"t.txt", false},
                           {"i.tif", false},   {"noext", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool accepted = false;
        bool full = false;
        acceptDroppedFile(file(c.name).c_str(), &accepted, &full);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_FALSE(full);
    }
    // Empties whatever the accepted cases queued, so that the fill below starts from zero.
    clearOpenQueue();
    // The queue stays full while the input devices are busy.
    gZelAudioHooks.refuseWhileBusy = [](int32_t) { return true; };
    // Stops one short of the limit, which leaves the last place to "last.mid". The same path is
    // queued each time, so the fill relies on duplicates being kept.
    for (int32_t i = 0; i < kOpenQueueSize - 1; ++i) {
        ASSERT_TRUE(queueFileToOpen(u"/queued.mid", nullptr, -1, nullptr, 0, 0));
    }
    bool accepted = false;
    bool full = false;
    acceptDroppedFile(file("last.mid").c_str(), &accepted, &full);
    EXPECT_TRUE(accepted);
    // Full does not mean refused: this file was accepted and took the last place. Only the next
    // drop finds no room, returns false and leaves the count as it was.
    EXPECT_TRUE(full);
    EXPECT_FALSE(handleDroppedFiles({file("one more.mid")}));
    EXPECT_EQ(gOpenQueueCount, kOpenQueueSize);
    EXPECT_TRUE(gOpened.empty());
}

TEST_F(OpenQueueRun, KindsWithoutALoaderAreReportedOncePerRun) {
    resetAppHooks();   // no separation, no MIDI import yet
    for (const char* name : {"b.wav", "a.flac", "c.mid", "d.mid", "e.mid"}) {
        ASSERT_TRUE(queueFileToOpen(file(name).c_str(), nullptr, -1, nullptr, 0, 0));
    }
    processOpenQueue(false);
    EXPECT_EQ(gOpenQueueCount, 0);
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    // Five files give two boxes, one for each kind, and the queue is empty although nothing could
    // open them.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].text.find(u"No reader of recordings is set up"), std::u16string::npos);
    // Two recordings: the first is named and the other counted. "a.flac" is the one named although
    // "b.wav" was queued first, because the queue is sorted.
    EXPECT_NE(boxes[0].text.find(u"a.flac\" and 1 more"), std::u16string::npos);
    EXPECT_NE(boxes[1].text.find(u"No reader of MIDI files is set up"), std::u16string::npos);
    EXPECT_NE(boxes[1].text.find(u"and 2 more"), std::u16string::npos);
}

TEST_F(OpenQueueRun, AZelIsAddedToTheListOfZels) {
    // The file holds only the byte 1, so the row appears in the list without a readable document
    // behind it.
    const std::u16string zel = file("Song.zel");
    ASSERT_TRUE(queueFileToOpen(zel.c_str(), nullptr, -1, nullptr, 0, 0));
    ASSERT_TRUE(queueFileToOpen(file("other.mid").c_str(), nullptr, -1, nullptr, 0, 0));
    processOpenQueue(false);
    bool listed = false;
    for (int32_t row = 0; row < gZelCount; ++row) {
        // Looks through the whole list by path, since the test does not fix the row; once found,
        // the flag stays true.
        listed = listed || std::u16string(gZelList[row].path) == zel;
    }
    EXPECT_TRUE(listed);
}
