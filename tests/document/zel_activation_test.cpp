// Activating, loading on demand, unloading the least recently used Zels,
// closing with the question about saving, and the order of the locks that
// saving, closing and removing take.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "document/document_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "zel_fixture.h"
#include "test_support.h"
#include "zel_list_fixture.h"

namespace {

class ZelActivation : public ZelListTest {
protected:
    // A Zel saved to its own file and unloaded again; returns its row.
    int32_t savedZel() {
        const int32_t row = newZel();
        EXPECT_TRUE(saveDocumentFile(gZelList[row].path, row, true, false, false,
                                     gZelList[row].slot, true));
        closeZel(row, true, false);
        EXPECT_EQ(gZelList[row].slot, -1);
        return row;
    }

    static int32_t loadedZels() { return countLoadedZels(false, false); }
};

TEST_F(ZelActivation, RequestsOutsideTheListDoNothing) {
    const int32_t row = savedZel();
    addZelCut(row, u"placeholder", false, nullptr, true, false);
    const int32_t queued = unloadedZel(u"Queued", u"/x/q.wav", kZelStateQueued);
    struct Case {
        const char* name;
        int32_t row;
        int32_t cut;
    };
    const Case cases[] = {
        {"row -1", -1, 0},
        {"a cut number above the cuts", row, 5},
        {"an entry still queued", queued, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        activateZel(c.row, c.cut, false);
        EXPECT_EQ(gCurrentZelRow.load(), -1);
        EXPECT_EQ(gZelList[row].slot, -1);
    }
}

TEST_F(ZelActivation, ActivatingLoadsTheDocumentAndRemembersThePreviousZel) {
    const int32_t first = savedZel();
    const int32_t second = savedZel();
    activateZel(first, 0, false);
    ASSERT_GE(gZelList[first].slot, 0);
    EXPECT_EQ(gCurrentZelRow.load(), first);
    EXPECT_EQ(gCurrentTrack, gZelList[first].slot);
    EXPECT_EQ(gZelList[first].loadCount, 1);
    activateZel(second, 0, false);
    EXPECT_EQ(gPreviousZelRow, first);
    EXPECT_TRUE(hasPreviousZel());
    switchToPreviousZel();
    EXPECT_EQ(gCurrentZelRow.load(), first);
    EXPECT_EQ(gCurrentTrack, gZelList[first].slot);
    EXPECT_TRUE(isCurrentZelLoaded());
}

TEST_F(ZelActivation, TheFourthZelUnloadsTheLeastRecentlyUsedOneThatMayGo) {
    struct Case {
        const char* name;
        int32_t loopTarget;
        int32_t playing;
        int32_t victim;
    };
    // Rows 0..2 are loaded and row 2 is current; row 0 was used longest ago.
    const Case cases[] = {
        {"the least recently used", -1, -1, 0},
        {"not the loop target", 0, -1, 1},
        {"not the one playing", -1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetZelListState();
        for (int32_t i = 0; i < 4; ++i) {
            savedZel();
        }
        for (int32_t row = 0; row < 3; ++row) {
            activateZel(row, 0, false);
            gZelList[row].lastUsed = static_cast<uint32_t>(100 * (row + 1));
        }
        gLoopTargetZelRow = c.loopTarget;
        static int32_t playing = -1;
        playing = c.playing >= 0 ? gZelList[c.playing].slot : -1;
        gZelAudioHooks.playingDocumentSlot = [] { return playing; };
        activateZel(3, 0, false);
        EXPECT_GE(gZelList[3].slot, 0);
        EXPECT_EQ(gZelList[c.victim].slot, -1);
        EXPECT_EQ(loadedZels(), 3);
        EXPECT_TRUE(freshUiHost().boxes().empty());
    }
}

TEST_F(ZelActivation, AModifiedZelIsUnloadedOnlyAfterAskingToSave) {
    for (int32_t i = 0; i < 4; ++i) {
        savedZel();
    }
    for (int32_t row = 0; row < 3; ++row) {
        activateZel(row, 0, false);
        gZelList[row].lastUsed = static_cast<uint32_t>(100 * (row + 1));
        setZelModified(row, true, -1);
    }
    HeadlessUiHost& host = freshUiHost();
    host.queueAnswer(kAnswerNo);
    activateZel(3, 0, false);
    EXPECT_EQ(gZelList[0].slot, -1);
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].caption, u"Save Changes?");
    EXPECT_EQ(host.boxes()[0].text,
              u"'Zel 1' needs to be closed to open more Zels.\n\nWould you like to save your changes?");
}

TEST_F(ZelActivation, APaletteIsLoadedWhenNothingCanBeUnloadedAndAZelIsNot) {
    for (int32_t i = 0; i < 4; ++i) {
        savedZel();
    }
    for (int32_t row = 0; row < 3; ++row) {
        activateZel(row, 0, false);
    }
    gLoopTargetZelRow = 0;
    static int32_t playing = -1;
    playing = gZelList[1].slot;
    gZelAudioHooks.playingDocumentSlot = [] { return playing; };
    // Row 2 is current: no Zel may go.
    EXPECT_FALSE(ensureZelLoaded(3, nullptr, 0));
    EXPECT_EQ(gZelList[3].slot, -1);
    wideCopy(gZelList[3].name, kNameLength, u"#Sounds#");
    EXPECT_TRUE(ensureZelLoaded(3, nullptr, 0));
    EXPECT_GE(gZelList[3].slot, 0);
}

TEST_F(ZelActivation, ClosingTheCurrentZelInteractivelyShowsTheLatestOther) {
    const int32_t a = savedZel();
    const int32_t b = savedZel();
    const int32_t c = savedZel();
    addZelCut(b, u"Tail", false, nullptr, true, false);
    activateZel(a, 0, false);
    activateZel(b, 0, false);
    gZelList[b].currentCut = 0;
    activateZel(c, 0, false);
    gZelList[a].lastUsed = 10;
    gZelList[b].lastUsed = 20;
    closeZel(c, false, true);
    EXPECT_EQ(gZelList[c].slot, -1);
    EXPECT_EQ(gCurrentZelRow.load(), b);
    closeZel(b, false, true);
    EXPECT_EQ(gCurrentZelRow.load(), a);
    closeZel(a, false, true);
    EXPECT_EQ(gCurrentZelRow.load(), -1);
    EXPECT_EQ(gCurrentTrack, -1);
}

TEST_F(ZelActivation, CancellingTheSaveQuestionKeepsTheZelLoaded) {
    const int32_t row = savedZel();
    activateZel(row, 0, false);
    setZelModified(row, true, -1);
    static int32_t asked = 0;
    asked = 0;
    gZelAppHooks.askSaveChanges = [](const char16_t*, const char16_t*, bool withCancel) {
        ++asked;
        EXPECT_TRUE(withCancel);
        return 0;
    };
    closeZel(row, false, true);
    EXPECT_EQ(asked, 1);
    EXPECT_GE(gZelList[row].slot, 0);
    EXPECT_TRUE(isZelModified(row));
}

TEST_F(ZelActivation, AZelWithoutADocumentAnsweredYesIsSavedWhereItsNameLeads) {
    const int32_t row = newZel();
    activateZel(row, 0, false);
    gZelList[row].path[0] = 0;
    wideCopy(gZelList[row].name, kNameLength, u"Unsaved Tune");
    setZelModified(row, true, -1);
    gZelAppHooks.askSaveChanges = [](const char16_t*, const char16_t*, bool) { return kYes; };
    closeZel(row, false, true);
    const std::u16string expected = zelsFile(u"Unsaved Tune.zel");
    EXPECT_TRUE(fileExists(expected.c_str()));
    EXPECT_EQ(std::u16string(gZelList[row].path), expected);
    EXPECT_EQ(gZelList[row].slot, -1);
    EXPECT_FALSE(isZelModified(row));
}

TEST_F(ZelActivation, AnUnloadedPaletteWithItsCutsShownOnlyHidesThem) {
    const int32_t row = savedZel();
    wideCopy(gZelList[row].name, kNameLength, u"#Kit#");
    gZelList[row].flags |= kZelFlagCutsShown;
    activateZel(row, 0, false);
    EXPECT_EQ(gZelList[row].flags & kZelFlagCutsShown, 0);
    EXPECT_EQ(gZelList[row].slot, -1);
}

TEST_F(ZelActivation, AMissingDocumentIsNotOpenedAndItsEntryStays) {
    const int32_t row = savedZel();
    deleteFile(gZelList[row].path);
    activateZel(row, 0, false);
    EXPECT_EQ(gZelCount, 1);
    EXPECT_EQ(gZelList[row].slot, -1);
    EXPECT_TRUE(isZelDocumentMissing(row));
}

TEST_F(ZelActivation, ADocumentOlderThanVersion85HasItsRhythmDetectedAgain) {
    FixtureDocument document;
    document.version = 84;
    document.tracks.push_back(FixtureTrack{});
    const std::u16string path = zelsFile(u"Old.zel");
    writeFileBytes(utf16ToUtf8(path), buildZel(document));
    const int32_t row = unloadedZel(u"Old", path.c_str());
    static int32_t detections = 0;
    detections = 0;
    gZelEditingHooks.detectRhythm = [](int32_t) { ++detections; };
    activateZel(row, 0, false);
    ASSERT_GE(gZelList[row].slot, 0);
    EXPECT_EQ(detections, 1);
    EXPECT_TRUE(isZelModified(row));
}

// A panel rebuild holds the panels' lock and then waits for the document's.
// Closing a Zel under the document's lock, as a palette load does, must not
// wait for the panels' lock meanwhile: the two would wait on each other.
TEST_F(ZelActivation, ClosingUnderTheDataLockNeverWaitsForThePanels) {
    createProgramMutexes();   // kept: they are made once
    const int32_t row = newZel();
    ASSERT_GE(gZelList[row].slot, 0);
    // A rebuild holds the panels and then wants the document.
    EXPECT_TRUE(otherThreadGetsItWhileWorkWaits(gInputDevicesMutex, gTrackDataMutex, [&] {
        // A palette load holds the list's lock, then the document's.
        gZelListMutex->lock();
        TrackDataLock data;
        closeZel(row, true, false);
        gZelListMutex->unlock();
    }));
    EXPECT_EQ(gZelList[row].slot, -1);
}

// The list's lock comes before the track data: a save reports the headers it
// wrote to the list only once it has let the track data go, as a list holder
// (a Zel being created or added) may be waiting for the track data.
TEST_F(ZelActivation, SavingReportsItsHeadersToTheListAfterLettingTheDocumentGo) {
    createProgramMutexes();   // kept: they are made once
    const int32_t row = newZel();
    gZelList[row].length = -1.0f;
    EXPECT_TRUE(otherThreadGetsItWhileWorkWaits(gZelListMutex, gTrackDataMutex, [&] {
        EXPECT_TRUE(saveDocumentFile(gZelList[row].path, row, true, false, false, gZelList[row].slot, true));
    }));
    EXPECT_GE(gZelList[row].length, 0.0f);
}

// The display mutex comes before the list. Removing a Zel takes both; a
// caller already holding the list (a click on its row, the separation's
// tick) hands it back while it waits for the display, which a frame holds
// while it waits for the list.
TEST_F(ZelActivation, RemovingUnderTheListHandsItBackWhileWaitingForTheDisplay) {
    createProgramMutexes();   // kept: they are made once
    const int32_t row = newZel();
    const int32_t zels = gZelCount;
    gZelListMutex->lock();
    std::atomic<bool> displayHeld{false};
    std::atomic<bool> frameGotList{false};
    std::thread frame([&] {
        gDisplayMutex->lock();
        displayHeld = true;
        // Long enough to show a wait on each other, never reached otherwise.
        frameGotList = gZelListMutex->tryLockFor(5000);
        if (frameGotList) {
            gZelListMutex->unlock();
        }
        gDisplayMutex->unlock();
    });
    while (!displayHeld) {
        std::this_thread::yield();
    }
    removeZel(row, false, false, false, false);
    EXPECT_EQ(gZelListMutex->depth(), 1);
    gZelListMutex->unlock();
    frame.join();
    EXPECT_TRUE(frameGotList);
    EXPECT_EQ(gZelCount, zels - 1);
}

}  // namespace
