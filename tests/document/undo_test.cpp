// Undo and redo points: the ring, the files of a point, restoring notes,
// bodies, selection and view, the disk-space rules, refused points and
// failed restores, lazy archives.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/record_families.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "platform/platform.h"
#include "zel_list_fixture.h"

namespace {

constexpr uint64_t kPlentyOfSpace = uint64_t{1} << 40;
// The free space reported to the undo code is held at namespace scope, where the lambda without a
// capture can read it. Tests lower it to bring about a full disk, and SetUp raises it again so
// that a low value doesn't carry over.
uint64_t gFreeBytes = kPlentyOfSpace;

// The fixture recognises note bodies by frame 0 of their pitch track. currentZelWithNotes sets
// 1000, 1001 and so on, editBody saves a point and then writes another mark, and bodyMarks reads
// them all back, so one comparison shows which bodies a restore returned. The helpers work on
// gCurrentTrack, so a test that switches documents must set it back before using them.
class Undo : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        gFreeBytes = kPlentyOfSpace;
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = gFreeBytes;
            return true;
        });
    }

    // The current Zel with count notes whose bodies carry 1000 + i in frame 0.
    int32_t currentZelWithNotes(int32_t count) {
        const int32_t row = newZel();
        const int32_t t = gZelList[row].slot;
        // The row and the slot are set together: the undo functions called by the tests work on
        // the current document, and history() and bodyMarks() look it up by gCurrentTrack.
        gCurrentZelRow = row;
        gCurrentTrack = t;
        addNamedLayer(t, 0, u"Other");
        for (int32_t i = 0; i < count; ++i) {
            // Note i runs from i to i + 0.5, which leaves half a unit of silence between
            // neighbours. The time-range test depends on these gaps.
            const uint32_t n = appendNoteWithBody(t, static_cast<float>(i), static_cast<float>(i) + 0.5f,
                                                  200.0f + 100.0f * static_cast<float>(i));
            note(t, n).body->pitchTrack[0] = 1000.0f + static_cast<float>(i);
        }
        return row;
    }

    UndoHistory& history() { return *undoHistoryOf(gCurrentTrack); }

    // Frame 0 of each note's body (-1 without body).
    std::vector<float> bodyMarks() {
        std::vector<float> marks;
        const NoteList& list = gTracks[gCurrentTrack].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            marks.push_back(list.notes[n].body != nullptr ? list.notes[n].body->pitchTrack[0] : -1.0f);
        }
        return marks;
    }

    // An edit of note `index`: an undo point archiving it, then a new mark.
    void editBody(uint32_t index, float mark) {
        NoteIndexSet set{};
        // A failing ASSERT returns from this helper alone; the test that called it carries on.
        ASSERT_TRUE(initNoteIndexSet(&set, 1));
        addToNoteIndexSet(&set, currentZelId(), index);
        // The point has to be saved before the mark is written, because it archives the body as it
        // stands. After editBody(0, 10) on a new Zel, the archive holds 1000 and memory holds 10.
        ASSERT_TRUE(saveUndoPoint(&set, false, -1, false, false));
        note(gCurrentTrack, index).body->pitchTrack[0] = mark;
    }
};

TEST_F(Undo, TheFirstPointOfANewHistoryIsRingEntryZero) {
    currentZelWithNotes(2);
    EXPECT_FALSE(canUndo());
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    EXPECT_EQ(history().next, 1);
    EXPECT_EQ(history().count, 1);
    EXPECT_TRUE(canUndo());
    EXPECT_FALSE(canRedo());
    const std::u16string base = undoPath(currentZelId(), 0, true);
    // All three files are made even for a point saved without any notes to archive.
    for (const char16_t* suffix : {u"", u"D", u"ID"}) {
        EXPECT_TRUE(fileExists((base + suffix).c_str())) << utf16ToUtf8(suffix);
    }
}

// The two numbers in a path use different bases: the Zel's id 17 is decimal in the folder name,
// while ring index 10 becomes 000a and 129 becomes 0081. The last argument chooses between the
// Undo and Redo names.
TEST_F(Undo, PointFilesAreNamedByTheRingIndexInHexadecimal) {
    char16_t shared[kMaxPath];
    sharedDataPath(shared, u"VTUndo/VTUndo_17/Undo000a");
    EXPECT_EQ(std::u16string(undoPath(17, 10, true)), std::u16string(shared));
    sharedDataPath(shared, u"VTUndo/VTUndo_17/Redo0081");
    EXPECT_EQ(std::u16string(undoPath(17, 129, false)), std::u16string(shared));
}

// The ring has one more entry than it holds points. The first 129 points fill entries 0 to 128;
// the next goes to entry 129, next wraps to 0 and the point in entry 0 is dropped, so oldest
// becomes 1. The spare entry keeps next from meeting oldest when the ring is full.
TEST_F(Undo, TheRingHoldsAtMost129Points) {
    currentZelWithNotes(1);
    for (int32_t i = 0; i < kMaxUndoPoints; ++i) {
        ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    }
    EXPECT_EQ(history().count, 129);
    EXPECT_EQ(history().oldest, 0);
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    EXPECT_EQ(history().count, 129);
    EXPECT_EQ(history().oldest, 1);
    EXPECT_EQ(history().next, 0);
}

TEST_F(Undo, UndoThenRedoReturnsBodiesSelectionAndView) {
    currentZelWithNotes(3);
    const int32_t t = gCurrentTrack;
    // The selection and the zoom of 2 are set before the first point is saved, so they belong to
    // it and must come back with the second undo.
    selectNote(1, nullptr, nullptr, false, false, false, false, true);
    gTimeZoom = 2.0f;
    editBody(1, 55.0f);
    // A second edit removes note 2 after archiving it.
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 1));
    addToNoteIndexSet(&set, currentZelId(), 2);
    // Note 2 is archived before it is deleted; afterwards its body could be gone from memory, and
    // the first undo needs it to bring back 1002.
    ASSERT_TRUE(saveUndoPoint(&set, false, -1, false, false));
    deleteNote(2, t, currentZelId(), false, true);
    clearSelection(false, false, false);
    // No undo point holds the zoom of 8, as it is set after the last save. The redo can return to
    // it because undoing first records the state it leaves.
    gTimeZoom = 8.0f;
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 55.0f}));

    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 55.0f, 1002.0f}));
    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 1001.0f, 1002.0f}));
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{1}));
    EXPECT_EQ(gTimeZoom.load(), 2.0f);
    EXPECT_TRUE(canRedo());

    redoLastEdit();
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 55.0f, 1002.0f}));
    redoLastEdit();
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 55.0f}));
    EXPECT_TRUE(indicesOf(gCurrentSelection).empty());
    EXPECT_EQ(gTimeZoom.load(), 8.0f);
    EXPECT_FALSE(canRedo());
    // Going back and forth to the same content still leaves the Zel marked as modified.
    EXPECT_TRUE(isZelModified(gCurrentZelRow));
}

TEST_F(Undo, UndoAndRedoDropTheCachedNoteDrawings) {
    // Restored bodies keep their ids, so drawings cached by id would show the
    // undone edit.
    static int drops = 0;
    drops = 0;
    const auto kept = gDocumentViewHooks.clearCachedBitmaps;
    gDocumentViewHooks.clearCachedBitmaps = [] { ++drops; };
    currentZelWithNotes(2);
    editBody(0, 10.0f);
    undoLastEdit(false);
    EXPECT_EQ(drops, 1);
    redoLastEdit();
    EXPECT_EQ(drops, 2);
    gDocumentViewHooks.clearCachedBitmaps = kept;
}

TEST_F(Undo, PlaybackCannotTakeTheRenderLockWhileARestoreExchangesTheNotes) {
    // Playback goes on through an undo: its thread, asking for the render lock
    // as it does for every block, must not get in while the bodies move.
    static int calls = 0;
    static bool playbackGotIn = false;
    calls = 0;
    playbackGotIn = false;
    const auto kept = gDocumentScriptingHooks.remapScriptNotesAfterUndo;
    // This hook is called in the midst of a restore, which makes it the place to try the lock. The
    // try is made from a separate thread, as playback would be, and does not wait. Joining the
    // thread before the hook returns makes the plain bool safe to read later.
    gDocumentScriptingHooks.remapScriptNotesAfterUndo = [](int32_t, const NoteRemapEntry*, int32_t) {
        ++calls;
        std::thread playback([] {
            if (gRenderMutex->tryLockFor(0)) {
                playbackGotIn = true;
                gRenderMutex->unlock();
            }
        });
        playback.join();
    };
    currentZelWithNotes(2);
    editBody(0, 10.0f);
    undoLastEdit(false);
    redoLastEdit();
    gDocumentScriptingHooks.remapScriptNotesAfterUndo = kept;
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(playbackGotIn);
    EXPECT_EQ(bodyMarks(), (std::vector<float>{10.0f, 1001.0f}));
}

TEST_F(Undo, ANewEditAfterUndoDiscardsTheRedoPoints) {
    currentZelWithNotes(2);
    editBody(0, 10.0f);
    editBody(0, 20.0f);
    undoLastEdit(false);
    EXPECT_TRUE(canRedo());
    // The undo moved next from 2 back to 1, so this edit takes entry 1 in place of the point that
    // could be redone. That gives next 2, oldest 0 and count 2; a leftover redo point would make
    // the count larger than the difference.
    editBody(1, 30.0f);
    EXPECT_FALSE(canRedo());
    EXPECT_EQ(history().count, history().next - history().oldest);
    HeadlessUiHost& host = freshUiHost();
    redoLastEdit();
    EXPECT_EQ(host.calls().back().kind, HeadlessUiHost::Call::Beep);
}

TEST_F(Undo, APointSavedForAnotherDocumentRestoresWithoutSelection) {
    const int32_t row = currentZelWithNotes(2);
    const int32_t other = newZel();
    const int32_t t = gZelList[row].slot;
    // The point is saved while the other Zel is current.
    gCurrentZelRow = other;
    gCurrentTrack = gZelList[other].slot;
    // The third argument names the document's slot, where the other tests pass -1. The selection
    // and zoom in force belong to the other Zel, so the point must not hand them to this one:
    // restoring clears the selection and leaves the zoom at 3.
    ASSERT_TRUE(saveUndoPoint(nullptr, false, t, false, false));
    gCurrentZelRow = row;
    gCurrentTrack = t;
    selectNote(0, nullptr, nullptr, false, false, false, false, true);
    gTimeZoom = 3.0f;
    // Setting next to 0 by hand lets restoreUndoPoint take entry 0 directly, without the steps
    // undoLastEdit adds around it.
    history().next = 0;
    ASSERT_TRUE(restoreUndoPoint(true, false));
    EXPECT_TRUE(indicesOf(gCurrentSelection).empty());
    EXPECT_EQ(gTimeZoom.load(), 3.0f);
}

// The bodies are restored as usual, 5 back to 1000. The point was saved with nothing selected, so
// a restore of the view would have emptied the selection made afterwards.
TEST_F(Undo, KeepViewLeavesTheSelectionAndViewAlone) {
    currentZelWithNotes(2);
    editBody(0, 5.0f);
    selectNote(1, nullptr, nullptr, false, false, false, false, true);
    gTimeZoom = 6.0f;
    history().next = 0;
    ASSERT_TRUE(restoreUndoPoint(true, true));
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 1001.0f}));
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{1}));
    EXPECT_EQ(gTimeZoom.load(), 6.0f);
}

TEST_F(Undo, ABodyNeitherInMemoryNorInTheArchiveIsNotRestored) {
    currentZelWithNotes(2);
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));   // nothing archived
    // The note now has no source for its body. Note 0 was not archived either, but its body is
    // still in memory and is used again; note 1 comes back without one, and the restore still
    // succeeds.
    note(gCurrentTrack, 1).freeBodies(-1);
    history().next = 0;
    ASSERT_TRUE(restoreUndoPoint(true, false));
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, -1.0f}));
}

TEST_F(Undo, LowSpaceDropsTheOldestPointsAndWarnsOnce) {
    currentZelWithNotes(1);
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    }
    // This is 500 MiB, the size assumed for a document not yet saved to a file. The limits apply
    // to what is free beyond it: 50 MiB more makes the old points go but still admits the new one.
    const uint64_t assumed = 524288000;   // no document file yet
    gFreeBytes = assumed + 50 * 1024 * 1024;
    HeadlessUiHost& host = freshUiHost();
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    // Every old point was dropped (space never came back); the new one stays.
    EXPECT_EQ(history().count, 1);
    // The five old points lay in entries 0 to 4. Once they are dropped the history starts over, so
    // the new point is found in entry 0 and the file of entry 4 is gone.
    EXPECT_FALSE(fileExists(undoPath(currentZelId(), 4, true)));
    EXPECT_TRUE(fileExists(undoPath(currentZelId(), 0, true)));
    ASSERT_EQ(host.boxes().size(), 1u);
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    EXPECT_EQ(host.boxes().size(), 1u);   // once per run
}

TEST_F(Undo, TooLittleSpaceRefusesThePointAndEmptiesTheHistory) {
    currentZelWithNotes(1);
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    // Only 1 KiB remains beyond the assumed document size. That is too little for a point even
    // after the history has been dropped, so the save fails and leaves no points behind.
    gFreeBytes = 524288000 + 1024;
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(saveUndoPoint(nullptr, false, -1, false, false));
    EXPECT_EQ(history().count, 0);
    EXPECT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].text.substr(0, 27), u"Disk space is low on the ma");
}

TEST_F(Undo, APointWhoseArchiveCannotBeWrittenIsRefused) {
    currentZelWithNotes(2);
    const std::u16string base = undoPath(currentZelId(), 0, true);
    // A folder under the archive's name makes opening it for writing fail, while the point's other
    // files can still be created. The document file must then be removed again, so that no partial
    // point stays on disk.
    ASSERT_EQ(createFolder((base + u"D").c_str()), 0);
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(saveUndoPoint(nullptr, false, -1, false, false));
    EXPECT_EQ(history().count, 0);
    EXPECT_EQ(history().next, 0);
    EXPECT_FALSE(fileExists(base.c_str()));
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_NE(host.boxes()[0].text.find(u"could not write"), std::u16string::npos);
}

TEST_F(Undo, ARestoreThatCannotReadItsPointLeavesTheNotes) {
    currentZelWithNotes(3);
    editBody(2, 77.0f);
    const std::u16string base = undoPath(currentZelId(), 0, true);
    struct Case {
        const char* name;
        std::u16string file;
        std::vector<uint8_t> bytes;
    };
    // Each case spoils another of the point's files. An archive record starts with a byte of 1 and
    // a four-byte id, so the cut archive ends within the id of its first record.
    const Case cases[] = {
        {"a damaged document", base, {1, 2, 3}},
        {"a cut archive", base + u"D", {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> kept = readFileBytes(utf16ToUtf8(c.file));
        writeFileBytes(utf16ToUtf8(c.file), c.bytes);
        HeadlessUiHost& host = freshUiHost();
        const int32_t next = history().next;
        undoLastEdit(false);
        EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 1001.0f, 77.0f}));
        // A failed undo leaves next where it was, so the same point can be tried again. The intact
        // bytes are then put back, and the undo after the loop succeeds with that very point.
        EXPECT_EQ(history().next, next);
        EXPECT_FALSE(host.boxes().empty());
        writeFileBytes(utf16ToUtf8(c.file), kept);
    }
    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 1001.0f, 1002.0f}));
}

TEST_F(Undo, ALazyPointArchivesANoteTheFirstTimeItChanges) {
    currentZelWithNotes(2);
    // The fourth argument makes the point lazy: the notes are flagged as belonging to it, and a
    // body is archived when its note is about to change.
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, true, false));
    EXPECT_NE(note(gCurrentTrack, 1).flags & kNoteFlagInUndoBase, 0);
    // An edit of note 1 archives it first (the editing area's hook).
    gDocumentEditingHooks.archiveNoteBeforeEdit(currentZelId(), static_cast<int16_t>(gCurrentTrack), 1);
    EXPECT_NE(note(gCurrentTrack, 1).flags & kNoteFlagArchived, 0);
    note(gCurrentTrack, 1).body->pitchTrack[0] = 9.0f;
    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), (std::vector<float>{1000.0f, 1001.0f}));
}

TEST_F(Undo, StaleFoldersOfAnEarlierRunAreEmptiedAtStartUp) {
    char16_t stale[kMaxPath];
    sharedDataPath(stale, u"VTUndo/VTUndo_1/Undo0000");
    undoPath(1, 0, true);
    writeFileBytes(utf16ToUtf8(stale), {1});
    readStatusFile(true);   // the start-up read
    char16_t folder[kMaxPath];
    sharedDataPath(folder, u"VTUndo");
    EXPECT_FALSE(fileExists(folder));
}

TEST_F(Undo, ScratchBodiesCountFramesFromTheTrackStart) {
    currentZelWithNotes(3);
    // A note with a late start is used because note 0 starts at 0 and would give an offset of 0,
    // hiding a missing shift.
    const NoteRecord& source = note(gCurrentTrack, 2);
    ASSERT_TRUE(copyNoteBodiesToScratch(&source));
    ASSERT_NE(gScratchBodies[0], nullptr);
    // The half millisecond keeps a quotient just below a whole number from being cut to the frame
    // before. With a start of 2.0 and a period of 0.005, for example, 2.0005 / 0.005 is 400.1 and
    // gives frame 400.
    const auto offset = static_cast<int32_t>((source.effectiveStart + 0.0005) /
                                             gTracks[gCurrentTrack].framePeriod);
    EXPECT_GT(offset, 0);
    EXPECT_EQ(gScratchBodies[0]->firstFrame, source.body->firstFrame + offset);
    EXPECT_EQ(gScratchBodies[0]->endFrame, source.body->endFrame + offset);
    EXPECT_EQ(gScratchBodies[0]->pitchTrack[0], 1002.0f);
    EXPECT_NE(gScratchBodies[0]->pitchTrack, source.body->pitchTrack);
}

TEST_F(Undo, NotesOfATimeRangeBecomeTheSelection) {
    currentZelWithNotes(4);
    // Notes 1 (1.0 to 1.5) and 2 (2.0 to 2.5) lie inside this range, while note 0 ends at 0.5 and
    // note 3 starts at 3.0. The last argument decides whether the range replaces the selection or,
    // as in the second call, adds to it.
    selectNotesInTimeRange(0.9f, 2.6f, false);
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{1, 2}));
    selectNotesInTimeRange(3.0f, 3.5f, true);
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Undo, ChangedNotesAreThoseWithNewerOrArchivedBodies) {
    currentZelWithNotes(3);
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 1));
    addToNoteIndexSet(&set, currentZelId(), 0);
    ASSERT_TRUE(saveUndoPoint(&set, false, -1, false, false));
    // Note 2 gets a new body after the point.
    ASSERT_TRUE(note(gCurrentTrack, 2).createBody(0, nullptr, gCurrentTrack, nullptr, 0.0f));
    NoteIndexSet changed{};
    ASSERT_TRUE(initNoteIndexSet(&changed, 3));
    ASSERT_TRUE(collectChangedNotes(&changed));
    std::vector<uint32_t> notes;
    for (int32_t i = 0; i < changed.count; ++i) {
        notes.push_back(changed.pairs[i].note);
    }
    EXPECT_EQ(notes, (std::vector<uint32_t>{0, 2}));
    freeNoteIndexSet(&changed);
}

}  // namespace

// A point of many notes writes its archive on its own thread while the edit
// goes on; an undo waits for it and takes every body back.
class ManyNoteUndo : public Undo {
protected:
    static constexpr int32_t kNotes = 5000;

    void editEveryBody(float mark = -5.0f) {
        NoteIndexSet set{};
        ASSERT_TRUE(initNoteIndexSet(&set, kNotes));
        for (int32_t n = 0; n < kNotes; ++n) {
            addToNoteIndexSet(&set, currentZelId(), static_cast<uint32_t>(n));
        }
        ASSERT_TRUE(saveUndoPoint(&set, false, -1, false, false));
        // The marks are overwritten as soon as the save returns, without waiting for the archive.
        // An undo can bring back the old values only if the point took hold of them before
        // returning.
        for (int32_t n = 0; n < kNotes; ++n) {
            note(gCurrentTrack, static_cast<uint32_t>(n)).body->pitchTrack[0] = mark;
        }
    }

    static size_t refusalsShown(const HeadlessUiHost& host) {
        size_t refusals = 0;
        for (const auto& box : host.boxes()) {
            refusals += box.text.find(u"could not be written completely") != std::u16string::npos ? 1 : 0;
        }
        return refusals;
    }
};

TEST_F(ManyNoteUndo, AnUndoTakesBackEveryBodyOfTheArchiveWrittenBesideTheEdit) {
    currentZelWithNotes(kNotes);
    const std::vector<float> before = bodyMarks();
    editEveryBody();
    HeadlessUiHost& host = freshUiHost();
    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), before);
    EXPECT_TRUE(host.boxes().empty());
}

TEST_F(ManyNoteUndo, AnArchiveTheDiskRefusesRefusesItsPointOnce) {
    if (!fileExists(u"/dev/full")) {
        GTEST_SKIP() << "no /dev/full to refuse the writes";
    }
    currentZelWithNotes(kNotes);
    const std::u16string archive = undoPath(currentZelId(), 0, true) + std::u16string(u"D");
    // Opening /dev/full succeeds and writing to it fails as on a full disk. Unlike a name that
    // can't be opened, this lets saveUndoPoint succeed, so the failure shows up later, when the
    // undo needs the archive.
    ASSERT_EQ(symlink("/dev/full", utf16ToUtf8(archive).c_str()), 0);
    editEveryBody();
    HeadlessUiHost& host = freshUiHost();
    undoLastEdit(false);
    // The edit stays: a point restored half would lose notes.
    for (float mark : bodyMarks()) {
        ASSERT_EQ(mark, -5.0f);
    }
    EXPECT_EQ(refusalsShown(host), 1u);
    // The link itself must have been removed, since its target /dev/full still exists.
    EXPECT_FALSE(fileExists(archive.c_str()));
}

// An archive gathered on several threads holds the records in the order of
// the point's set, byte for byte as one stream would write them.
TEST_F(ManyNoteUndo, AnArchiveGatheredInPartsKeepsTheOrderOfTheSet) {
    currentZelWithNotes(kNotes);
    // Every fifth note from each of five starts: neighbours in the set lie
    // far apart in the document.
    std::vector<uint32_t> order;
    for (uint32_t start = 0; start < 5; ++start) {
        for (auto n = start; n < static_cast<uint32_t>(kNotes); n += 5) {
            order.push_back(n);
        }
    }
    TempDir dir;
    FILE* expected = openFile(dir.wideFile("expected").c_str(), kOpenWrite, false, 0);
    ASSERT_NE(expected, nullptr);
    // The expected file is written record by record: a byte of 1, the Zel's id, the note index,
    // the part count and the bodies. A single 0 byte closes the list.
    for (const uint32_t n : order) {
        const NoteRecord& record = note(gCurrentTrack, n);
        writeFileByte(expected, 1);
        writeU32LE(expected, static_cast<uint32_t>(currentZelId()));
        writeU32LE(expected, n);
        writeFileByte(expected, record.partCount);
        writeNoteRecord(expected, record.body, kDocumentFormatFlags, true);
    }
    writeFileByte(expected, 0);
    ASSERT_EQ(closeFile(expected), nullptr);

    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, kNotes));
    for (const uint32_t n : order) {
        addToNoteIndexSet(&set, currentZelId(), n);
    }
    ASSERT_TRUE(saveUndoPoint(&set, false, -1, false, false));
    // The writers must be done before the file is read; until then it may be incomplete.
    joinNoteArchiveWriters();
    const std::u16string archive = undoPath(currentZelId(), 0, true) + std::u16string(u"D");
    EXPECT_EQ(firstDifference(readFileBytes(utf16ToUtf8(archive)), readFileBytes(dir.file("expected"))), -1);
}

// The second point starts while the first one's archive may still be on its
// way to the disk: each undo takes back its own edit, and a first archive the
// disk refused is reported once without touching the second.
TEST_F(ManyNoteUndo, PointsInQuickSuccessionEachTakeTheirOwnEditBack) {
    for (const bool firstRefused : {false, true}) {
        SCOPED_TRACE(firstRefused ? "first archive refused" : "both written");
        if (firstRefused && !fileExists(u"/dev/full")) {
            continue;
        }
        // Each round makes a new Zel, so the archive path below belongs to a folder without points
        // from the round before.
        currentZelWithNotes(kNotes);
        const std::vector<float> before = bodyMarks();
        const std::u16string archive = undoPath(currentZelId(), 0, true) + std::u16string(u"D");
        if (firstRefused) {
            ASSERT_EQ(symlink("/dev/full", utf16ToUtf8(archive).c_str()), 0);
        }
        HeadlessUiHost& host = freshUiHost();
        // The first point holds the original marks and the second holds -5. The first undo
        // therefore turns -7 into -5 in both rounds; the second returns the originals, or stays at
        // -5 when the first archive was refused.
        editEveryBody(-5.0f);
        editEveryBody(-7.0f);
        undoLastEdit(false);
        for (float mark : bodyMarks()) {
            ASSERT_EQ(mark, -5.0f);
        }
        undoLastEdit(false);
        const std::vector<float> left = bodyMarks();
        if (firstRefused) {
            EXPECT_EQ(left, std::vector<float>(kNotes, -5.0f));
            EXPECT_EQ(refusalsShown(host), 1u);
        } else {
            EXPECT_EQ(left, before);
            EXPECT_EQ(refusalsShown(host), 0u);
        }
    }
}

// The first archive goes to a pipe that is read only once the second edit is
// done: the second point is saved while the first archive is still on its way.
TEST_F(ManyNoteUndo, ASecondPointDoesNotWaitForTheFirstArchive) {
    currentZelWithNotes(kNotes);
    const std::string pipe = utf16ToUtf8(undoPath(currentZelId(), 0, true) + std::u16string(u"D"));
    // A pipe holds its writer back: opening it waits for the other end, and writes stop once its
    // buffer is full. The first archive thus can't finish until the reader starts to drain it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool secondSaved = false;
    bool waitedInVain = false;
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        {
            std::unique_lock lock(mutex);
            // The time limit turns a hang into a failure. If the second save did wait for the
            // first archive, the reader would give up after 20 seconds and drain the pipe, and
            // waitedInVain would record it.
            waitedInVain = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return secondSaved; });
        }
        char bytes[65536];
        while (fd >= 0 && read(fd, bytes, sizeof(bytes)) > 0) {
        }
        close(fd);
    });
    editEveryBody(-5.0f);
    editEveryBody(-7.0f);
    {
        std::lock_guard lock(mutex);
        secondSaved = true;
    }
    changed.notify_all();
    // The undo comes after the reader has been released, so it may wait for the archives. It takes
    // back the second edit alone, which leaves -5.
    undoLastEdit(false);
    EXPECT_EQ(bodyMarks(), std::vector<float>(kNotes, -5.0f));
    // The reader sets waitedInVain, so it is joined before the flag is read.
    reader.join();
    EXPECT_FALSE(waitedInVain);
}
