// The document's background image: setting it from a file (read in full
// before anything changes, refused for a ZelCut or without a Zel), removing
// it, keeping the texture in step with the current document, refusing bytes
// that are not an acceptable image while keeping them, and a texture asked
// for from another thread.
#include <string>
#include <thread>
#include <vector>

#include "render/frame.h"
#include "render_fixture.h"
#include "zel_list_fixture.h"

namespace {

// Checks the background image through three things that must agree: the bytes in gTracks, the
// texture made from them, and the undo and modified marks. Each test starts with a new Zel as the
// current document, a picture in a temporary folder and a hook that records its calls in these two
// globals. Tests either go through setBackgroundImage() and removeBackgroundImage(), or plant
// bytes with giveBytes() and ask for the texture themselves. Much of the state is global, so what
// a test changes there can reach the next one unless it is put back.
int gModifiedCalls = 0;
// -2 means no call yet: setting an image reports -1 for the current document, and removing another
// document's image reports its slot.
int32_t gModifiedSlot = -2;

class BackgroundImage : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        mHarness = std::make_unique<RenderHarness>();
        ASSERT_TRUE(createRenderer(mHarness->window));
        gDocumentViewHooks.markDocumentModified = [](bool, int32_t slot) {
            ++gModifiedCalls;
            gModifiedSlot = slot;
        };
        mRow = newZel();
        // The row in gZelList and the slot in gTracks name the same document and have to be set
        // together; giveBytes() and bytesOf() work by slot, not by row.
        gCurrentZelRow = mRow;
        gCurrentTrack = gZelList[mRow].slot;
        mImage = mFiles.file("picture.png");
        writeFileBytes(mImage, resourceBytes(u"OpenDrop.png"));
        gModifiedCalls = 0;  // making the Zel marked it
        gModifiedSlot = -2;
    }
    void TearDown() override {
        gDocumentViewHooks.markDocumentModified = nullptr;
        // Undoes SetUp() in reverse, so the harness goes while the base fixture still stands.
        mHarness.reset();
        ZelListTest::TearDown();
    }

    static std::vector<uint8_t> resourceBytes(const char16_t* name) {
        char16_t path[kMaxPath];
        resourcePath(path, name);
        return readFileBytes(utf16ToUtf8(path));
    }

    // Gives the current document image bytes of its own.
    static void giveBytes(const std::vector<uint8_t>& bytes) {
        TrackRecord& track = gTracks[gCurrentTrack];
        // Writes past setBackgroundImage(), so there is no undo point, no hook call and no new
        // texture until a test calls recreateBackgroundTexture(). malloc matches the free of the
        // next replacement.
        std::free(track.backgroundImage);
        track.backgroundImage = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), track.backgroundImage);
        track.backgroundImageSize = static_cast<int32_t>(bytes.size());
    }

    static std::vector<uint8_t> bytesOf(int32_t track) {
        const TrackRecord& t = gTracks[track];
        return t.backgroundImage == nullptr
                   ? std::vector<uint8_t>{}
                   : std::vector<uint8_t>(t.backgroundImage, t.backgroundImage + t.backgroundImageSize);
    }

    // The lookup can itself make the texture, as the thread test below shows, so call it from the
    // drawing thread. The lock ends with the return; the tests only compare the pointer.
    static SDL_Texture* texture() {
        std::lock_guard<ProgramMutex> lock(*gBackgroundTextureMutex);
        return currentBackgroundTexture();
    }

    std::unique_ptr<RenderHarness> mHarness;
    TempDir mFiles;
    std::string mImage;
    int32_t mRow = -1;
};

TEST_F(BackgroundImage, AnImageFileBecomesTheDocumentsBackgroundWithAnUndoPoint) {
    EXPECT_TRUE(setBackgroundImage(utf8ToUtf16(mImage).c_str()));
    EXPECT_EQ(bytesOf(gCurrentTrack), readFileBytes(mImage));
    EXPECT_NE(texture(), nullptr);
    EXPECT_TRUE(canUndo());
    EXPECT_EQ(gModifiedCalls, 1);
    EXPECT_EQ(gModifiedSlot, -1);
}

TEST_F(BackgroundImage, ANewOrRemovedImageWakesADisplayThatStoppedSinceTheLastInput) {
    // A frame was drawn, and the last input lies an hour back.
    const auto stop = [] {
        gFrameDrawnSinceReset = true;
        gLastActivityTime = clockMilliseconds() - 3600 * 1000;
    };
    stop();
    // Proves that stop() really brings the display to rest; otherwise the check after setting the
    // image would pass without any waking.
    ASSERT_TRUE(displayAtRest());
    ASSERT_TRUE(setBackgroundImage(utf8ToUtf16(mImage).c_str()));
    EXPECT_FALSE(displayAtRest()) << "the picture would show only after the next input";
    stop();
    removeBackgroundImage(-1);
    EXPECT_FALSE(displayAtRest());
    // The flag is global and would outlast the fixture.
    gFrameDrawnSinceReset = false;
}

TEST_F(BackgroundImage, AnEmptyFileLeavesTheImageAsItWasAndTakesNoUndoPoint) {
    const std::vector<uint8_t> old = resourceBytes(u"Border.png");
    // Planted directly, so the missing undo point and the zero hook calls below speak only for the
    // two refused files.
    giveBytes(old);
    recreateBackgroundTexture();
    SDL_Texture* before = texture();
    ASSERT_NE(before, nullptr);
    writeFileBytes(mFiles.file("empty.png"), {});
    EXPECT_FALSE(setBackgroundImage(mFiles.wideFile("empty.png").c_str()));
    EXPECT_FALSE(setBackgroundImage(mFiles.wideFile("missing.png").c_str()));
    EXPECT_EQ(bytesOf(gCurrentTrack), old);
    // The same pointer shows that the texture was not dropped and built anew.
    EXPECT_EQ(texture(), before);
    EXPECT_FALSE(canUndo());
    EXPECT_EQ(gModifiedCalls, 0);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(BackgroundImage, AZelCutOrNoZelIsRefusedWithItsMessage) {
    int32_t cut = -1;
    ASSERT_GE(addZelCut(mRow, u"Chorus", false, &cut, false, false), 0);
    // 1 selects the cut just added, 0 the main Zel again, so the second refusal comes from the
    // missing row alone.
    gZelList[mRow].currentCut = 1;
    EXPECT_FALSE(setBackgroundImage(utf8ToUtf16(mImage).c_str()));
    gZelList[mRow].currentCut = 0;
    gCurrentZelRow = -1;
    EXPECT_FALSE(setBackgroundImage(utf8ToUtf16(mImage).c_str()));
    std::vector<std::u16string> texts;
    for (const HeadlessUiHost::Call& call : headlessUiHost().boxes()) {
        texts.push_back(call.text);
    }
    const std::vector<std::u16string> expected = {
        u"Background images can only be added to the main Zel, not Zelples or ZelCuts.",
        u"First open the Zel to add the background image to."};
    // Compares the whole list, so each refusal must show exactly one box, in this order.
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(bytesOf(gZelList[mRow].slot).empty());
    EXPECT_FALSE(canUndo());
}

TEST_F(BackgroundImage, RemovingAnotherDocumentsImageLeavesTheTextureAlone) {
    const int32_t other = newZel();
    const int32_t otherTrack = gZelList[other].slot;
    // With a shared slot, the removal below would hit the current document and prove nothing.
    ASSERT_NE(otherTrack, gCurrentTrack);
    giveBytes(resourceBytes(u"Border.png"));
    recreateBackgroundTexture();
    SDL_Texture* current = texture();
    ASSERT_NE(current, nullptr);
    {
        // giveBytes() writes to the current track, so that is switched for a moment; no texture is
        // asked for meanwhile, and the one on hand still belongs to the first document.
        const int32_t keep = gCurrentTrack;
        gCurrentTrack = otherTrack;
        giveBytes(resourceBytes(u"Menu.png"));
        gCurrentTrack = keep;
    }
    removeBackgroundImage(otherTrack);
    EXPECT_TRUE(bytesOf(otherTrack).empty());
    EXPECT_EQ(texture(), current);
    EXPECT_EQ(gModifiedSlot, otherTrack);
    // The current one's removal drops the texture too.
    removeBackgroundImage(-1);
    EXPECT_TRUE(bytesOf(gCurrentTrack).empty());
    EXPECT_EQ(texture(), nullptr);
}

TEST_F(BackgroundImage, BytesThatAreNotAnAcceptableImageGiveNoTextureAndStayInTheDocument) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
                                 'R',  0,   1,   0,   0,    0,    1,    0,    0, 8, 6, 0,  0,   0};  // 65536 x 65536
    const Case cases[] = {
        {"not an image", {'Z', 'E', 'L', 'T', 1, 2, 3, 4}},
        {"larger than the largest texture", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        giveBytes(c.bytes);
        // What the refusal prints is captured and dropped; only the texture and the kept bytes are
        // checked.
        testing::internal::CaptureStderr();
        recreateBackgroundTexture();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(texture(), nullptr);
        EXPECT_EQ(bytesOf(gCurrentTrack), c.bytes);
    }
}

TEST_F(BackgroundImage, AnotherThreadLeavesTheImageForTheDrawingThread) {
    giveBytes(resourceBytes(u"Border.png"));
    const int32_t live = liveTextureCount();
    std::thread main([] { recreateBackgroundTexture(); });
    // Joined before the count is read, so a texture made on that thread would already show in it.
    main.join();
    EXPECT_EQ(liveTextureCount(), live);  // nothing made off the drawing thread
    // This lookup on the test's own thread makes the texture left pending, hence live + 1 on the
    // next line.
    EXPECT_NE(texture(), nullptr);
    EXPECT_EQ(liveTextureCount(), live + 1);
    std::thread release([] { releaseBackgroundTexture(); });
    release.join();
    // Looked up before the count is read, so the old texture may go either in the release or in
    // this lookup.
    EXPECT_EQ(texture(), nullptr);
    EXPECT_EQ(liveTextureCount(), live);
}

TEST_F(BackgroundImage, TheDocumentHooksKeepTheTextureWithTheCurrentZel) {
    installRenderDocumentHooks();
    giveBytes(resourceBytes(u"Border.png"));
    gZelAppHooks.recreateBackgroundTexture();
    EXPECT_NE(texture(), nullptr);
    gZelAppHooks.releaseBackgroundTexture();
    EXPECT_EQ(texture(), nullptr);
    // The panel measure is the width of the text in the panel font.
    int32_t width = 0;
    int32_t height = 0;
    measureText(fontByKind(2), u"000:00", &width, &height, 0, false);
    // The hook must agree with a direct measurement in font kind 2; the check for a width above 0
    // keeps two zeros from passing as agreement.
    EXPECT_EQ(gZelAppHooks.measureText(u"000:00"), width);
    EXPECT_GT(width, 0);
    // Empties the global hooks, so the installed ones do not stay for later tests.
    gZelAppHooks = ZelAppHooks{};
}

}  // namespace
