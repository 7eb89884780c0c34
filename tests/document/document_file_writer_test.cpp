// The document writer: the safe save through "<path>.tmp", the free-space
// check, the undo form, one-track saves with cuts, and what a save reports.
#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include "document/document_file.h"
#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document_file_fixture.h"

namespace {

// Saves documents built in the global track store and judges each save by its result, the bytes on
// disk, the message boxes shown and, in several tests, by reading the file back. Tests fill
// gTracks through the fixture's helpers, optionally hang a hand-made Zel list on gZelList, and
// steer the save through gDocumentFileHooks and the progress hooks. All of these are global, so
// they must be in place before the save and put back after the test. A second argument of -1 saves
// the whole document, while a slot number saves that track with its cuts.
class DocumentFileWriter : public DocumentFileTest {
protected:
    void TearDown() override {
        // The Zel list is allocated by the test itself, so it is freed here, before the base
        // teardown runs.
        releaseZelList();
        setProgressLineHooks(ProgressLineHooks{});
        DocumentFileTest::TearDown();
    }

    // A track with notes (two with bodies), bars and a layer.
    int32_t filledTrack() {
        // Callers rely on these counts: three notes and two bars go into estimateOf(3, 2), and the
        // undo tests expect note 1 to be the one without a body.
        const int32_t t = addTrack();
        appendNoteWithBody(t, 0.0f, 0.4f, 220.0f);
        appendNote(t, 0.5f, 0.7f, 330.0f);
        appendNoteWithBody(t, 1.0f, 1.3f, 440.0f);
        gTracks[t].barEnds[0] = 2.0f;
        gTracks[t].barEnds[1] = 4.0f;
        gTracks[t].barCount = 2;
        return t;
    }

    // A Zel at row 0 shown in slot zelSlot, with cuts shown in the given slots.
    void makeZel(int32_t zelSlot, const std::vector<int32_t>& cutSlots) {
        // One zeroed entry is enough, because releaseZelList frees the cuts of row 0 only; a
        // helper that made more rows would have to change both. The cut count is stored in eight
        // bits, so at most 255 cuts fit.
        gZelList = static_cast<ZelEntry*>(std::calloc(1, sizeof(ZelEntry)));
        gZelCount = 1;
        gZelList[0].slot = zelSlot;
        wideCopy(gZelList[0].videoFile, kMaxPath, u"clip.mp4");
        gZelList[0].cuts = static_cast<ZelCutEntry*>(std::calloc(cutSlots.size(), sizeof(ZelCutEntry)));
        gZelList[0].cutCount = static_cast<uint8_t>(cutSlots.size());
        for (size_t c = 0; c < cutSlots.size(); ++c) {
            gZelList[0].cuts[c].slot = cutSlots[c];
            gZelList[0].cuts[c].tags = static_cast<int32_t>(0x100 + c);
            gZelList[0].cuts[c].cutValue = 5;   // a stale digest
        }
    }
    void releaseZelList() {
        // Most tests make no Zel, so the null check lets the teardown call this every time.
        // Clearing the pointer makes a second call do nothing.
        if (gZelList != nullptr) {
            std::free(gZelList[0].cuts);
            std::free(gZelList);
            gZelList = nullptr;
            gZelCount = 0;
        }
    }

    // The unsigned long long factors widen the sum to 64 bits. For filledTrack: 3 * 5264 + 2 *
    // 24580 + 328 = 15792 + 49160 + 328 = 65280 bytes.
    static uint64_t estimateOf(int32_t notes, int32_t bars) { return notes * 5264ull + bars * 24580ull + 328; }
};

TEST_F(DocumentFileWriter, SavingToANewPathLeavesNoTemporaryFile) {
    filledTrack();
    ASSERT_TRUE(save("new.zel", -1));
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.zel")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.zel.tmp")));
}

TEST_F(DocumentFileWriter, AStaleTemporaryFileIsReplacedAndTheTargetOnlyByACompleteFile) {
    filledTrack();
    // Both files start out as a few junk bytes. A target of more than 100 bytes that reads back as
    // a document can therefore come only from this save, not from either leftover.
    writeBytesTo("doc.zel", {1, 2, 3});
    writeBytesTo("doc.zel.tmp", {9, 9, 9, 9});
    ASSERT_TRUE(save("doc.zel", -1));
    EXPECT_GT(bytesOf("doc.zel").size(), 100u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("doc.zel.tmp")));
    EXPECT_GE(readAsNew("doc.zel"), 0);
}

TEST_F(DocumentFileWriter, AWriteThatFailsLeavesTheOldFileAndReportsFailure) {
    filledTrack();
    writeBytesTo("doc.zel", {1, 2, 3});
    // The file system refuses bytes past 4 KiB of any file: the flush fails.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    // Crossing the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error instead, and the save can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a variable so that the limit and the signal handler are restored
    // before any expectation runs; the checks and the later tests then work under normal
    // conditions.
    const bool saved = saveDocumentFile(path("doc.zel").c_str(), -1, false, false, false, -1, true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(bytesOf("doc.zel"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("doc.zel.tmp")));
    EXPECT_TRUE(boxShown(10483));
}

TEST_F(DocumentFileWriter, ATemporaryFileThatCannotBeRemovedFailsTheSave) {
    filledTrack();
    writeBytesTo("doc.zel", {1, 2, 3});
    // A directory that holds a file can be neither deleted like a plain file nor opened for
    // writing. The save has no way to get its temporary file and must give up with the target
    // untouched.
    std::filesystem::create_directory(dir.file("doc.zel.tmp"));
    writeBytesTo("doc.zel.tmp/inside", {0});
    EXPECT_FALSE(saveDocumentFile(path("doc.zel").c_str(), -1, false, false, false, -1, true));
    EXPECT_EQ(bytesOf("doc.zel"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(boxShown(10483));
}

TEST_F(DocumentFileWriter, FreeSpaceOfExactlyEstimatePlusMarginIsEnough) {
    filledTrack();
    // The lambda below captures nothing, so the free space it reports and the folder it was asked
    // about pass through these statics.
    static uint64_t sFree = 0;
    static std::u16string sFolder;
    gDocumentFileHooks.freeDiskBytes = [](const char16_t* folder, uint64_t* bytes) {
        sFolder = folder != nullptr ? folder : u"";
        *bytes = sFree;
        return true;
    };
    const uint64_t needed = estimateOf(3, 2) + 16384;
    struct Case {
        const char* name;
        uint64_t free;
        bool quiet;
        bool saved;
        bool spaceBox;
        bool problemBox;
    };
    // For this track needed is 65280 + 16384 = 81664. The quiet cases offer 81664 and 81663 bytes,
    // the two sides of the limit. The last case is not quiet, offers 81551 and expects the general
    // problem box besides the free-space box.
    const Case cases[] = {
        {"exactly enough", needed, true, true, false, false},
        {"one byte short, quiet", needed - 1, true, false, true, false},
        {"one byte short", needed - 1 - 112, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes recorded for the previous case would satisfy or spoil the checks of this one, so
        // each case gets a new host.
        freshUiHost();
        sFree = c.free;
        // The first case leaves a saved file behind. Without removing it, the existence check
        // would succeed in the cases where the save is refused. Removing a missing file is no
        // error.
        std::filesystem::remove(dir.file("doc.zel"));
        EXPECT_EQ(saveDocumentFile(path("doc.zel").c_str(), -1, c.quiet, false, false, -1, true), c.saved);
        EXPECT_EQ(std::filesystem::exists(dir.file("doc.zel")), c.saved);
        EXPECT_EQ(boxShown(25021), c.spaceBox);
        EXPECT_EQ(boxShown(10483), c.problemBox);
        // The hook must be asked about the folder alone: the path up to its last slash, without
        // the slash.
        EXPECT_EQ(sFolder, std::u16string(path("doc.zel")).substr(0, path("doc.zel").rfind(u'/')));
        if (c.spaceBox) {
            EXPECT_NE(boxTexts()[0].find(u"more than 1Mb free space"), std::u16string::npos);
        }
    }
}

TEST_F(DocumentFileWriter, UndoFormOmitsExactlyTheBodyRecords) {
    const int32_t t = filledTrack();
    ASSERT_TRUE(saveDocumentFile(path("normal.zel").c_str(), -1, true, true, false, t, true));
    ASSERT_TRUE(saveDocumentFile(path("undo.zel").c_str(), -1, true, true, true, t, true));
    // The two saves differ only in the fifth argument. Summing what writeNoteRecord emits for each
    // note, the bodiless one included, gives the exact number of bytes the undo form has to be
    // shorter by.
    uint64_t bodies = 0;
    for (uint32_t n = 0; n < gTracks[t].noteLists[0].count; ++n) {
        {
            // The inner scope ends the output object before the file is measured, and each round
            // overwrites the same file.
            FileOutput out(path("body.bin"));
            writeNoteRecord(out.file(), note(t, n).body, kDocumentFormatFlags, false);
        }
        bodies += bytesOf("body.bin").size();
    }
    EXPECT_EQ(bytesOf("normal.zel").size() - bytesOf("undo.zel").size(), bodies);
}

TEST_F(DocumentFileWriter, UndoFormReadsBackWithBodyIdsEffectsAndLayersForTheRestore) {
    const int32_t t = filledTrack();
    NoteBody& body = *note(t, 2).body;
    body.layerTypeSlots[0].type = 77;
    ASSERT_TRUE(growEffectInstanceList(&body.effects, nullptr, 0, &body.effectCapacity, 1));
    body.effects[0].key.type = 6;
    ASSERT_TRUE(allocEffectParameters(&body.effects[0], 1));
    body.effects[0].parameters[0].value = -6.0f;
    body.effectCount = 1;
    // Copied out now, because the open below reads into this same slot and replaces the notes; the
    // body reference must not be used after it.
    const int32_t bodyId = body.bodyId;
    ASSERT_TRUE(saveDocumentFile(path("undo.zel").c_str(), -1, true, true, true, t, true));

    const int32_t r = openDocumentFile(path("undo.zel").c_str(), -1, true, true, true, false, -1, t,
                                       false, false, false, false);
    ASSERT_EQ(r, t);
    ASSERT_EQ(gTracks[t].noteLists[0].count, 3u);
    const NoteRecord& bodiless = note(t, 1);
    EXPECT_EQ(bodiless.undoBodyId, -1);
    EXPECT_EQ(bodiless.undoLink, nullptr);
    // The undo form brings no body back. The note instead carries what the restore needs: the body
    // id, the effect list in undoLink, its length in undoValue1, and the layer type of the first
    // slot, 77, in undoValue2.
    const NoteRecord& restored = note(t, 2);
    EXPECT_EQ(restored.body, nullptr);
    EXPECT_EQ(restored.undoBodyId, bodyId);
    ASSERT_NE(restored.undoLink, nullptr);
    EXPECT_EQ(restored.undoValue1, 1);
    EXPECT_EQ(restored.undoValue2, 77);
    EXPECT_EQ(static_cast<EffectInstance*>(restored.undoLink)[0].parameters[0].value, -6.0f);
    // No restore follows here to take over the effect lists, so the test frees them. The link is
    // cleared so that nothing later follows a freed pointer.
    for (uint32_t n = 0; n < 3; ++n) {
        NoteRecord& record = note(t, n);
        auto* effects = static_cast<EffectInstance*>(record.undoLink);
        uint16_t count = record.undoValue1;
        freeEffectInstanceList(&effects, nullptr, &count, nullptr);
        record.undoLink = nullptr;
    }
}

TEST_F(DocumentFileWriter, OneTrackSaveOfAZelWithTwoCutsWritesThreeTracksWithFreshDigests) {
    const int32_t zel = filledTrack();
    const int32_t cut1 = addTrack();
    // This unrelated track lies between the two cuts, so the save has to pick the cuts by slot and
    // cannot just take the three tracks in a row.
    const int32_t other = addTrack();
    const int32_t cut2 = addTrack();
    appendNote(cut2, 0.0f, 1.0f);
    gTracks[cut1].sideFileSlot = static_cast<uint16_t>(zel);
    gTracks[cut2].sideFileSlot = static_cast<uint16_t>(zel);
    wideCopy(gTracks[cut1].instrumentName, kNameLength, u"Cut one");
    makeZel(zel, {cut1, cut2});
    // The digest depends on the slot, so a mix-up between cuts would show. With the cuts in slots
    // 1 and 3 they become 1007 and 3007, in place of the stale 5.
    gDocumentFileHooks.trackContentDigest = [](int32_t slot) -> uint64_t { return 1000ull * static_cast<uint64_t>(slot) + 7; };
    ASSERT_TRUE(save("zel.zel", zel));
    (void)other;

    const std::vector<uint8_t> bytes = bytesOf("zel.zel");
    // The header takes 22 bytes and the empty block two, so the count is the little-endian pair at
    // 24 and 25.
    EXPECT_EQ(bytes[24] | (bytes[25] << 8), 3);   // track count after header and empty block
    EXPECT_EQ(gZelList[0].cuts[0].cutValue, 1000ull * cut1 + 7);
    EXPECT_EQ(gZelList[0].cuts[1].cutValue, 1000ull * cut2 + 7);
    EXPECT_EQ(std::u16string(gZelList[0].cuts[0].name), u"Cut one");
    ZelBytes digest;
    digest.u64(1000ull * cut2 + 7);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), digest.bytes.begin(), digest.bytes.end()), bytes.end());
    // The Zel's own header carries its source path; the cuts' carry their tag bits.
    ZelBytes source;
    source.text(u"clip.mp4");
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), source.bytes.begin(), source.bytes.end()), bytes.end());

    const int32_t first = readAsNew("zel.zel");
    ASSERT_GE(first, 0);
    // Four tracks were there and three are read in, which makes seven. The links of the cuts must
    // point at the new slot of the Zel, not at the slot it was saved from.
    EXPECT_EQ(gTrackCount, 7);
    EXPECT_EQ(gTracks[first].noteLists[0].count, 3u);
    EXPECT_EQ(gTracks[first + 1].sideFileSlot, first);
    EXPECT_EQ(gTracks[first + 2].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[first + 2].sideFileSlot, first);
}

TEST_F(DocumentFileWriter, InteractiveSaveShowsProgressAndUpdatesTheDocument) {
    const int32_t t = addTrack();
    // Forty notes make the percentages easy to check: 16 of 40 is 40 and 32 of 40 is 80.
    for (int32_t n = 0; n < 40; ++n) {
        appendNote(t, 0.1f * n, 0.1f * n + 0.05f);
    }
    static std::vector<int32_t> sPercents;
    static std::u16string sBegin;
    static std::u16string sPath;
    static std::u16string sRecent;
    static std::u16string sZelPath;
    // The percentages are appended to a static list, so a repeated run in the same process would
    // otherwise start with the old ones. The strings are simply overwritten.
    sPercents.clear();
    ProgressLineHooks hooks;
    hooks.begin = [](const char16_t* text) { sBegin = text; };
    hooks.set = [](int32_t percent, const char16_t*) { sPercents.push_back(percent); };
    setProgressLineHooks(hooks);
    gDocumentFileHooks.setDocumentPath = [](const char16_t* p) { sPath = p; };
    gDocumentFileHooks.addRecentFile = [](const char16_t* p) { sRecent = p; };
    gDocumentFileHooks.setZelPathUnlessTaken = [](const char16_t* p, int32_t) { sZelPath = p; };
    ASSERT_TRUE(saveDocumentFile(path("My Song.zel").c_str(), -1, false, false, false, -1, false));
    EXPECT_EQ(sBegin, u"Saving 'My Song'");
    EXPECT_EQ(sPercents, (std::vector<int32_t>{0, 0, 40, 80}));   // before, then notes 0, 16, 32
    EXPECT_EQ(sPath, path("My Song.zel"));
    EXPECT_EQ(sRecent, path("My Song.zel"));
    EXPECT_EQ(sZelPath, path("My Song.zel"));
    const std::vector<HeadlessUiHost::Call> calls = headlessUiHost().calls();
    // At least two calls are needed for the first and the last to be different ones.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().cursor, UiCursor::Wait);
    EXPECT_EQ(calls.back().cursor, UiCursor::Arrow);
}

TEST_F(DocumentFileWriter, AKeptCatalogueBlockSurvivesAReadAndAOneTrackSave) {
    FixtureDocument d;
    d.tracks.emplace_back();
    std::vector<uint8_t> bytes = buildZel(d);
    // A block of one combo with one member, each with one parameter and an envelope.
    ZelBytes block;
    // A combo and its member share one layout, so the same lambda appends both to the block; only
    // key and name differ.
    const auto entry = [&block](uint64_t key, const std::u16string& name) {
        block.u64(key).u8(0).text(name).u16(3).u16(4).u8(1);
        block.text(u"Amount").u16(2).f32(0.5f).f32(0).f32(1).f32(0.1f).f32(0).f32(2).f32(10).i32(0xFF);
        block.u32(2).f32(0).f32(1).f32(1).f32(0).f32(1.0f).u16(1).u16(8);
        block.u16(0x02);
    };
    block.u16(1);
    entry(240 | (uint64_t{77} << 32), u"My Combo");
    block.u16(1);
    entry(6 | (uint64_t{5} << 32), u"Level");
    block.u16(0x02).u16(3);
    // The two bytes at offset 22 are the zero count of an empty block. Erasing them and inserting
    // at the same offset leaves the header before and the tracks after as they were.
    bytes.erase(bytes.begin() + 22, bytes.begin() + 24);   // the empty block
    bytes.insert(bytes.begin() + 22, block.bytes.begin(), block.bytes.end());
    writeBytesTo("combo.zel", bytes);
    const int32_t slot = readAsNew("combo.zel");
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(save("again.zel", slot));
    const std::vector<uint8_t> again = bytesOf("again.zel");
    // The block must come back byte for byte at the same offset, right after the header.
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 22, again.begin() + 22 + static_cast<long>(block.size())),
              block.bytes);
    // A save of the whole document writes a zero count here, even though the one-track save just
    // before wrote the block.
    ASSERT_TRUE(save("all.zel", -1));
    EXPECT_EQ(bytesOf("all.zel")[22], 0);
    EXPECT_EQ(bytesOf("all.zel")[23], 0);
}

}  // namespace
