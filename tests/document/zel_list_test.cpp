// The list of Zels: ids, resolvers, creating, adding, moving and removing
// entries, modified flags, header values and file names.
#include <algorithm>
#include <climits>
#include <vector>

#include "document/track_store.h"
#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

// Adds nothing to the fixture, but gives these tests a suite name of their own.
class ZelList : public ZelListTest {};

TEST_F(ZelList, FindByIdNeverMatchesZeroOrNoneAndFindsZelsAndCuts) {
    const int32_t first = newZel();
    const int32_t second = newZel();
    const std::vector<int32_t> cuts = addCuts(second, {u"Verse", u"Chorus"});
    struct Case {
        const char* name;
        int32_t id;
        int32_t row;
        int32_t cut;
    };
    const Case cases[] = {
        {"id 0", 0, -1, -1},
        {"INT_MAX", INT_MAX, -1, -1},
        {"first Zel", gZelList[first].id, first, -1},
        {"second cut of the second Zel", gZelList[second].cuts[1].id, second, 1},
        {"an id never handed out", gNextZelId + 5, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start at 7, which is no expected result, so a search that finds nothing
        // must still write -1 to each of them.
        int32_t row = 7;
        int32_t cut = 7;
        // A Zel's own id gives its row with cut -1, and a cut's id gives the row of its Zel
        // together with the cut index.
        findZelById(c.id, &row, &cut);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(cut, c.cut);
    }
    EXPECT_EQ(cuts, (std::vector<int32_t>{0, 1}));
}

TEST_F(ZelList, IdsAreRunUniqueAcrossZelsAndCutsFromOne) {
    const int32_t a = newZel();
    addCuts(a, {u"x", u"y"});
    const int32_t b = newZel();
    // One counter serves Zels and cuts in order of creation: the first Zel takes 1, its cuts 2 and
    // 3, the second Zel 4. It starts at 1 because the set-up resets the list state.
    std::vector<int32_t> ids = {gZelList[a].id, gZelList[a].cuts[0].id, gZelList[a].cuts[1].id,
                                gZelList[b].id};
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    // Slots resolve to their documents' ids and back.
    EXPECT_EQ(zelIdOfTrack(gZelList[a].cuts[1].slot), 3);
    EXPECT_EQ(trackOfZelId(3, false), gZelList[a].cuts[1].slot);
    EXPECT_EQ(zelIdOfTrack(-5), kNoZelId);
}

// A row number below the removed one stays, one above it drops by one, and one equal to it becomes
// -1. In the second case row 1 of three goes: current 1 becomes -1 and loop target 2 becomes 1.
TEST_F(ZelList, RemovingAnEntryKeepsTheOtherRowsOnTheirEntries) {
    struct Case {
        const char* name;
        int32_t entries;
        int32_t current;
        int32_t loopTarget;
        int32_t removed;
        int32_t currentAfter;
        int32_t loopTargetAfter;
    };
    const Case cases[] = {
        {"the only entry", 1, 0, 0, 0, -1, -1},
        {"the current entry", 3, 1, 2, 1, -1, 1},
        {"an entry before the current one", 3, 2, 0, 1, 1, 0},
        {"an entry after the current one", 3, 0, 2, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetZelListState();
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < c.entries; ++i) {
            const int32_t row = newZel();
            ids.push_back(gZelList[row].id);
        }
        gCurrentZelRow = c.current;
        gLoopTargetZelRow = c.loopTarget;
        removeZel(c.removed, false, false, false, false);
        EXPECT_EQ(gZelCount, c.entries - 1);
        EXPECT_EQ(gCurrentZelRow.load(), c.currentAfter);
        EXPECT_EQ(gLoopTargetZelRow, c.loopTargetAfter);
        // An empty list has no array at all, so code must look at gZelCount before it uses
        // gZelList.
        if (gZelCount == 0) {
            EXPECT_EQ(gZelList, nullptr);
        }
        for (int32_t row = 0; row < gZelCount; ++row) {
            // The counts could be right with the wrong entry gone, so the ids are checked as well.
            EXPECT_NE(gZelList[row].id, ids[static_cast<size_t>(c.removed)]);
        }
    }
}

TEST_F(ZelList, RemovingFreesTheSlotsOfTheZelAndItsCuts) {
    const int32_t row = newZel();
    addCuts(row, {u"a", u"b"});
    // Read before the removal, since the entry and its cuts are gone afterwards.
    const int32_t slots[] = {gZelList[row].slot, gZelList[row].cuts[0].slot, gZelList[row].cuts[1].slot};
    removeZel(row, false, false, false, false);
    for (int32_t slot : slots) {
        EXPECT_EQ(gTracks[slot].trackFlags & kTrackFlagHoldsDocument, 0) << slot;
    }
    // A new Zel reuses the first freed slot.
    const int32_t again = newZel();
    EXPECT_EQ(gZelList[again].slot, slots[0]);
}

TEST_F(ZelList, ModifiedFlagsFollowTheCutIndexAndTheLoadedState) {
    const int32_t row = newZel();
    addCuts(row, {u"a", u"b", u"c"});
    // A cut index marks that cut alone. The flag of the Zel stays clear, yet isZelModified is true
    // because it also looks at the cuts.
    setZelModified(row, true, 2);
    EXPECT_EQ(gZelList[row].flags & kZelFlagModified, 0);
    EXPECT_NE(gZelList[row].cuts[2].flags & kCutFlagModified, 0);
    EXPECT_TRUE(isZelModified(row));
    // -1 stands for the Zel's own document, and marking it leaves the flag of the cut as it was.
    setZelModified(row, true, -1);
    EXPECT_NE(gZelList[row].flags & kZelFlagModified, 0);
    EXPECT_NE(gZelList[row].cuts[2].flags & kCutFlagModified, 0);

    const int32_t unloaded = unloadedZel(u"Far", u"/nowhere/Far.zel");
    // Set by hand so that the call has something to clear: for a Zel that is not loaded, asking
    // for modified ends with the flag off. The null cuts pointer shows that such an entry is
    // handled without cuts.
    gZelList[unloaded].flags |= kZelFlagModified;
    gZelList[unloaded].cuts = nullptr;
    setZelModified(unloaded, true, -1);
    EXPECT_EQ(gZelList[unloaded].flags & kZelFlagModified, 0);
    EXPECT_FALSE(isZelModified(unloaded));
}

TEST_F(ZelList, CreatingQuietlyOverAnExistingFileCreatesNothing) {
    const std::u16string path = zelsFile(u"Existing.zel");
    touch(path);
    // The third argument is the quiet one. With it a taken path gives -1 and no entry, and the
    // caller has to handle that.
    EXPECT_EQ(createZel(path.c_str(), false, true, false), -1);
    EXPECT_EQ(gZelCount, 0);
    // Not quiet, the name is made unique instead.
    const int32_t row = createZel(path.c_str(), false, false, false);
    ASSERT_GE(row, 0);
    EXPECT_EQ(std::u16string(gZelList[row].path), zelsFile(u"Existing 2.zel"));
    EXPECT_EQ(std::u16string(gZelList[row].name), u"Existing 2");
}

TEST_F(ZelList, AddingAKnownDocumentReturnsItsRowUnlessAddedAsSource) {
    const std::u16string path = zelsFile(u"Song.zel");
    // No file is created here, so the match below can come only from the path held in the list.
    const int32_t row = unloadedZel(u"Song", path.c_str());
    EXPECT_EQ(addZelFromFile(path.c_str(), false, false, true, false, false), row);
    EXPECT_EQ(gZelCount, 1);
    // Paths are compared exactly: another case is another file.
    const std::u16string other = zelsFile(u"SONG.zel");
    EXPECT_NE(addZelFromFile(other.c_str(), false, false, true, false, false), row);
    EXPECT_EQ(gZelCount, 2);
    // The second argument adds the file as a source. The known path is then no reason to reuse the
    // row, and the new entry is queued, not finished.
    const int32_t source = addZelFromFile(path.c_str(), true, false, true, false, false);
    EXPECT_EQ(gZelCount, 3);
    EXPECT_EQ(gZelList[source].state, kZelStateQueued);
    const std::u16string wave = zelsFile(u"Take.wav");
    // The last argument puts the prefix before the file name, which loses its .wav ending.
    const int32_t traktor = addZelFromFile(wave.c_str(), false, false, true, false, true);
    EXPECT_EQ(std::u16string(gZelList[traktor].name), u"[From Traktor]Take");
    EXPECT_EQ(gZelList[traktor].state, kZelStateQueued);
}

TEST_F(ZelList, MovingKeepsCurrentPreviousAndLoopTargetOnTheirEntries) {
    for (int32_t i = 0; i < 5; ++i) {
        newZel();
    }
    // Holds the ids in the order the list should have. Each move is made here too, and the two are
    // then compared row by row.
    std::vector<int32_t> model;
    for (int32_t row = 0; row < gZelCount; ++row) {
        model.push_back(gZelList[row].id);
    }
    // Covers a move down, up, onto itself and to the top, a target past the end (9 becomes 4) and
    // -1 for the current row. The first move turns ids 1 2 3 4 5 into 2 3 4 5 1, taking current
    // from row 1 to 0, previous from 3 to 2 and loop target from 4 to 3.
    const int32_t moves[][2] = {{0, 4}, {4, 1}, {2, 2}, {3, 0}, {1, 9}, {-1, 0}};
    gCurrentZelRow = 1;
    gPreviousZelRow = 3;
    gLoopTargetZelRow = 4;
    for (const auto& move : moves) {
        SCOPED_TRACE(move[0]);
        // The ids are noted before the move, as the row numbers may change while the entries they
        // point to must not.
        const int32_t currentId = gZelList[gCurrentZelRow].id;
        const int32_t previousId = gZelList[gPreviousZelRow].id;
        const int32_t loopId = gZelList[gLoopTargetZelRow].id;
        const int32_t from = move[0] < 0 ? gCurrentZelRow.load() : move[0];
        const int32_t to = std::clamp(move[1], 0, gZelCount - 1);
        const int32_t movedId = model[static_cast<size_t>(from)];
        // The target is a position in the finished list, so the id is taken out first and then put
        // in at that index without correction.
        model.erase(model.begin() + from);
        model.insert(model.begin() + to, movedId);
        moveZel(0, move[0], move[1], false);
        for (int32_t row = 0; row < gZelCount; ++row) {
            EXPECT_EQ(gZelList[row].id, model[static_cast<size_t>(row)]);
        }
        EXPECT_EQ(gZelList[gCurrentZelRow].id, currentId);
        EXPECT_EQ(gZelList[gPreviousZelRow].id, previousId);
        EXPECT_EQ(gZelList[gLoopTargetZelRow].id, loopId);
    }
}

TEST_F(ZelList, RemovingWithFilesDeletesOnlyFilesInTheDocumentFolder) {
    TempDir outside;
    const std::u16string document = zelsFile(u"Gone.zel");
    const std::u16string unedited = document + u".unedited";
    const std::u16string video = zelsFile(u"clip.mp4");
    const std::u16string foreign = outside.wideFile("keep.mp4");
    touch(document);
    touch(unedited);
    touch(video);
    touch(foreign);
    struct Case {
        const char* name;
        std::u16string unedited;
        std::u16string video;
        bool deletes;
    };
    // The second case leaves the folder in two ways: by a full path to another folder and by a
    // video name that climbs with two dots.
    const Case cases[] = {
        {"files of its own folder", unedited, u"clip.mp4", true},
        {"a copy outside its folder", foreign, u"../keep.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case deletes the document, so each case needs it made again.
        touch(document);
        const int32_t row = unloadedZel(u"Gone", document.c_str());
        wideCopy(gZelList[row].uneditedCopyPath, kMaxPath, c.unedited.c_str());
        wideCopy(gZelList[row].videoFile, kMaxPath, c.video.c_str());
        // The last argument asks for the files to go too. The document itself is deleted in both
        // cases, while the other files depend on where they lie.
        removeZel(row, false, false, false, true);
        EXPECT_FALSE(fileExists(document.c_str()));
        // Passes when existence is the opposite of deletes: true needs the file gone, false needs
        // it still there.
        EXPECT_NE(fileExists(c.unedited.c_str()), c.deletes);
    }
    EXPECT_FALSE(fileExists(video.c_str()));
    EXPECT_TRUE(fileExists(foreign.c_str()));
}

TEST_F(ZelList, HeaderValuesFillTheEntryAndItsCuts) {
    const int32_t row = newZel();
    addCuts(row, {u"One"});
    wideCopy(gZelList[row].name, kNameLength, u"Kept");
    setZelDocumentInfo(row, -1, 12.5f, 0x40, 0x400040, u"Other", 0, 0.0f, 96.0f, u"v.mp4", 0);
    // The same call with tempo 0 and another video. Neither replaces what the first call filled
    // in: tempo2 stays 96 and the video stays v.mp4.
    setZelDocumentInfo(row, -1, 12.5f, 0x40, 0x400040, u"Other", 0, 0.0f, 0.0f, u"w.mp4", 0);
    const ZelEntry& entry = gZelList[row];
    EXPECT_EQ(entry.length, 12.5f);
    EXPECT_EQ(entry.keyAtEnd, 0x400040);
    // The header's name is not taken over for a Zel, while the call for cut 0 below does rename
    // the cut.
    EXPECT_EQ(std::u16string(entry.name), u"Kept");
    EXPECT_EQ(entry.tempo2, 96.0f);
    EXPECT_EQ(std::u16string(entry.videoFile), u"v.mp4");
    setZelDocumentInfo(row, 0, 3.0f, 0x2, 0, u"Renamed", 5, 100.0f, 0.0f, nullptr, 77);
    // There is only cut 0, so index 1 is past the end. The call must change nothing and must not
    // add a cut.
    setZelDocumentInfo(row, 1, 9.0f, 0, 0, u"Nobody", 0, 0.0f, 0.0f, nullptr, 0);
    EXPECT_EQ(cutName(row, 0), u"Renamed");
    EXPECT_EQ(entry.cuts[0].tags, 5);
    EXPECT_EQ(entry.cuts[0].cutValue, 77u);
    EXPECT_EQ(entry.cutCount, 1);
}

TEST_F(ZelList, UniqueFileNamesSkipNamesOfZelsAndExistingFiles) {
    const int32_t row = newZel();
    // This Zel has no file, yet its name counts as taken. Zel 2 is taken by a file alone, so the
    // next free name is Zel 3.
    EXPECT_EQ(std::u16string(gZelList[row].name), u"Zel 1");
    touch(zelsFile(u"Zel 2.zel"));
    EXPECT_EQ(std::u16string(uniqueZelFileName(nullptr)), zelsFile(u"Zel 3.zel"));
    unloadedZel(u"#Piano#", u"");
    char16_t palettes[kMaxPath];
    // For a name between # signs the number goes inside the closing sign, and the path lies in the
    // sound palettes folder instead of the Zels folder.
    soundPalettesPath(palettes, u"#Piano 2#.zel");
    EXPECT_EQ(std::u16string(uniqueZelFileName(u"#Piano#")), std::u16string(palettes));
}

TEST_F(ZelList, AFinishedEntryWithoutItsDocumentIsKeptAndShownMissing) {
    const std::u16string path = zelsFile(u"Unplugged.zel");
    const int32_t row = unloadedZel(u"Unplugged", path.c_str());
    unloadedZel(u"Queued", zelsFile(u"source.wav").c_str(), kZelStateQueued);
    // Neither file exists, and still both calls must leave both entries: a document may only be
    // out of reach for now, as on an unplugged drive.
    dropMissingZels();
    dropMissingUnloadedZels();
    EXPECT_EQ(gZelCount, 2);
    EXPECT_TRUE(isZelDocumentMissing(row));
    // A queued entry is not reported as missing, even though its source file does not exist.
    EXPECT_FALSE(isZelDocumentMissing(1));
    // The answer follows the disk and is not kept in the entry: once the file is there, the same
    // row is no longer missing.
    touch(path);
    EXPECT_FALSE(isZelDocumentMissing(row));
}

TEST_F(ZelList, ANameNeverLeadsAPathOutOfTheZelsFolder) {
    // Both entries have an empty path, so the path has to be built from the name. The plain name
    // gives a file in the Zels folder; the climbing one gives null, which callers must expect.
    const int32_t safe = unloadedZel(u"Song", u"");
    const int32_t climbing = unloadedZel(u"../../outside", u"");
    EXPECT_EQ(std::u16string(zelFilePathById(gZelList[safe].id)), zelsFile(u"Song.zel"));
    EXPECT_EQ(zelFilePathById(gZelList[climbing].id), nullptr);
}

TEST_F(ZelList, RenamingFromTextDropsFormatMarks) {
    const int32_t row = newZel();
    gCurrentZelRow = row;
    // The current row and the current track are set to the same Zel, and the rename returns its
    // slot.
    gCurrentTrack = gZelList[row].slot;
    EXPECT_EQ(renameCurrentZelFromText(u"50% \\mix"), gZelList[row].slot);
    // The text holds a percent sign and one backslash. Both are dropped and the space between them
    // stays, which gives 50 mix.
    EXPECT_EQ(std::u16string(gZelList[row].name), u"50 mix");
}

}  // namespace
