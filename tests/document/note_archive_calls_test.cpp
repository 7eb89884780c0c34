// The note archive's entry points: a baseline note is written once, notes
// made during the group never, terminators once, and closing the others
// leaves one Zel's archive open.
#include <sys/stat.h>

#include <string>

#include "document/undo.h"
#include "document/zel_list.h"
#include "test_support.h"
#include "zel_list_fixture.h"

namespace {

class NoteArchiveCalls : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }

    // A current Zel with two notes and a lazy undo point open; its row.
    int32_t zelWithOpenArchive() {
        const int32_t row = newZel();
        const int32_t t = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = t;
        for (int32_t i = 0; i < 2; ++i) {
            const uint32_t n = appendNote(t, 1.0f + i, 1.5f + i);
            EXPECT_TRUE(note(t, n).createBody(0, nullptr, t, nullptr, 0.01f));
        }
        EXPECT_TRUE(saveUndoPoint(nullptr, false, -1, true, false));
        EXPECT_NE(gZelList[row].archiveFiles.archive, nullptr);
        return row;
    }

    // The note archive ("D" file) of the Zel's open undo point.
    static void openArchivePath(int32_t id, std::u16string* path) {
        const UndoHistory* history = undoHistoryOf(-1);
        ASSERT_NE(history, nullptr);
        const int32_t point = (history->next + 129) % 130;
        *path = undoPath(id, point, true);
        *path += u"D";
    }

    static long sizeOf(const char16_t* path) {
        struct stat info{};
        return stat(utf16ToUtf8(path).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
    }
};

TEST_F(NoteArchiveCalls, ABaselineNoteIsWrittenOnceAndANewNoteNever) {
    const int32_t row = zelWithOpenArchive();
    const int32_t t = gZelList[row].slot;
    const int32_t id = gZelList[row].id;
    archiveNoteBeforeEdit(-1, static_cast<int16_t>(t), 0);
    EXPECT_NE(note(t, 0).flags & kNoteFlagArchived, 0);
    const long after = ftell(gZelList[row].archiveFiles.archive);
    archiveNoteBeforeEdit(id, static_cast<int16_t>(t), 0);
    EXPECT_EQ(ftell(gZelList[row].archiveFiles.archive), after);
    // A note made during the group carries neither flag.
    const uint32_t pasted = appendNote(t, 5.0f, 5.5f);
    ASSERT_TRUE(note(t, pasted).createBody(0, nullptr, t, nullptr, 0.01f));
    archiveNoteBeforeEdit(INT32_MAX, static_cast<int16_t>(t), pasted);
    EXPECT_EQ(ftell(gZelList[row].archiveFiles.archive), after);
    EXPECT_EQ(note(t, pasted).flags & kNoteFlagArchived, 0);
}

TEST_F(NoteArchiveCalls, ClosingTwiceWritesTheTerminatorsOnce) {
    const int32_t row = zelWithOpenArchive();
    const int32_t id = gZelList[row].id;
    std::u16string archive;
    ASSERT_NO_FATAL_FAILURE(openArchivePath(id, &archive));
    closeNoteArchiveFiles(id);
    const long size = sizeOf(archive.c_str());
    EXPECT_GT(size, 0);
    closeNoteArchiveFiles(id);
    EXPECT_EQ(sizeOf(archive.c_str()), size);
}

TEST_F(NoteArchiveCalls, ClosingTheOthersLeavesTheGivenZelOpen) {
    const int32_t a = zelWithOpenArchive();
    const int32_t b = zelWithOpenArchive();
    EXPECT_EQ(closeOtherNoteArchives(a), a);
    EXPECT_NE(gZelList[a].archiveFiles.archive, nullptr);
    EXPECT_EQ(gZelList[b].archiveFiles.archive, nullptr);
    EXPECT_EQ(gZelList[b].archiveFiles.ids, nullptr);
}

TEST_F(NoteArchiveCalls, AnArchiveThatCannotBeWrittenRefusesItsPointOnce) {
    const int32_t row = zelWithOpenArchive();
    const int32_t t = gZelList[row].slot;
    const int32_t id = gZelList[row].id;
    std::u16string archive;
    ASSERT_NO_FATAL_FAILURE(openArchivePath(id, &archive));
    // The disk fills up under the open archive: its ids go to a full device.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::fclose(gZelList[row].archiveFiles.ids);
    gZelList[row].archiveFiles.ids = full;
    archiveNoteBeforeEdit(-1, static_cast<int16_t>(t), 1);
    freshUiHost();
    closeNoteArchiveFiles(id);
    EXPECT_FALSE(fileExists(archive.c_str()));
    // The point cannot be restored: undo says so and leaves the document as it is.
    const uint32_t notes = gTracks[t].noteLists[0].count;
    undoLastEdit(false);
    EXPECT_EQ(gTracks[t].noteLists[0].count, notes);
    closeNoteArchiveFiles(id);
    int32_t reports = 0;
    for (const auto& box : headlessUiHost().boxes()) {
        reports += box.text.find(u"could not be written completely") != std::u16string::npos ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
}

}  // namespace
