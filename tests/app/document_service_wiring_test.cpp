// What the shell wires for documents, from the user's side: an image dropped
// on the window becomes the current Zel's background (refused, with its
// message, without a Zel or while a cut is shown), and the main loop's
// separation tick finishes the Zelple a loop pass stored.
#include <sys/stat.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "audio/audio.h"
#include "document/document.h"
#include "render/render.h"
#include "separation/separation.h"

namespace {

class DocumentServiceWiring : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The image's undo point finds room enough.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
        gSeparationHooks = SeparationHooks{};
        installDocumentServiceWiring();
        mRow = createZel(nullptr, false, true, false);
        ASSERT_GE(mRow, 0);
        gCurrentZelRow = mRow;
        gCurrentTrack = gZelList[mRow].slot;
    }
    void TearDown() override {
        releaseBackgroundTexture();
        std::free(gTracks[gCurrentTrack].backgroundImage);
        gTracks[gCurrentTrack].backgroundImage = nullptr;
        gTracks[gCurrentTrack].backgroundImageSize = 0;
        gZelpleDocument = -1;
        gSeparationHooks = SeparationHooks{};
        // The image's undo point keeps the Zel's note archive open.
        closeNoteArchiveFiles(gZelList[mRow].id);
        setUndoFreeSpaceSource(nullptr);
        ShellTest::TearDown();
    }
    // A 4 x 4 PNG file; its size in bytes.
    int64_t writePng(const std::string& path) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
        EXPECT_NE(surface, nullptr);
        SDL_FillRect(surface, nullptr, 0xFF3366CC);
        EXPECT_EQ(IMG_SavePNG(surface, path.c_str()), 0);
        SDL_FreeSurface(surface);
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return static_cast<int64_t>(info.st_size);
    }
    TempDir mFolder;
    int32_t mRow = -1;
};

}  // namespace

TEST_F(DocumentServiceWiring, ADroppedImageBecomesTheBackgroundOfTheMainZelOnly) {
    const std::string png = mFolder.path() + "/picture.png";
    const int64_t size = writePng(png);
    struct Case {
        const char* name;
        int32_t currentRow;
        uint8_t currentCut;
        const char16_t* message;   // shown instead, nullptr when taken
    };
    const Case kCases[] = {
        {"no Zel", -1, 0, u"First open the Zel to add the background image to."},
        {"a cut shown", 0, 1, u"Background images can only be added to the main Zel, not Zelples or ZelCuts."},
        {"the main Zel", 0, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        gCurrentZelRow = c.currentRow < 0 ? -1 : mRow;
        gZelList[mRow].currentCut = c.currentCut;
        EXPECT_TRUE(handleDroppedFiles({utf8ToUtf16(png)}));
        EXPECT_EQ(gOpenQueueCount, 0);
        if (c.message != nullptr) {
            EXPECT_EQ(gTracks[gCurrentTrack].backgroundImage, nullptr);
            ASSERT_FALSE(host.boxes().empty());
            EXPECT_EQ(host.boxes().back().text, c.message);
        } else {
            EXPECT_TRUE(host.boxes().empty());
            EXPECT_NE(gTracks[gCurrentTrack].backgroundImage, nullptr);
            EXPECT_EQ(gTracks[gCurrentTrack].backgroundImageSize, size);
        }
    }
}

TEST_F(DocumentServiceWiring, TheSeparationTickFinishesTheStoredZelple) {
    // A Zelple cut in a slot of its own whose notes were appended out of order.
    int32_t cut = -1;
    addZelCut(mRow, u"1st Zelple", false, &cut, false, true);
    ASSERT_GE(cut, 0);
    const int32_t slot = gTrackCount;
    gTrackCount = slot + 1;
    gZelList[mRow].cuts[cut].slot = slot;
    gZelList[mRow].cuts[cut].flags |= kCutFlagTake;
    NoteList& list = gTracks[slot].noteLists[0];
    ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 4));
    for (const float start : {2.0f, 1.0f}) {
        NoteRecord& note = list.notes[list.count++];
        note = NoteRecord{};
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + 0.5f;
    }
    gZelpleDocument = slot;
    const std::string status = sharedFile("VanTrel.status");
    ::unlink(status.c_str());
    separationServiceTick();
    EXPECT_EQ(gZelpleDocument, -1);
    EXPECT_LT(list.notes[0].start, list.notes[1].start);
    struct stat info {};
    EXPECT_EQ(::stat(status.c_str(), &info), 0) << status;
}
