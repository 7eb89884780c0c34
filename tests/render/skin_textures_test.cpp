// The skin: every image the interface names is shipped, a missing or altered
// image stops the renderer, an image is decoded once on its first use (also
// when threads race for it), the menu arrow's place, and the checks that
// image files from outside pass before they are decoded.
#include <array>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "render/skin_checksums.h"
#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds just the signature and the IHDR chunk, 33 bytes in all, with the width at offset 16 and
// the height at offset 20. No image data follows and the checksum bytes stay zero, so it serves
// cases that must be refused on the size in the header.
std::vector<uint8_t> pngHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height}) {
        // PNG stores numbers with the high byte first, so 70000 (0x00011170) is written as 00 01
        // 11 70.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    // Bit depth 8, colour type 6 and three zero method bytes complete the 13 bytes the chunk
    // length announces. The last four zeros stand where the chunk's checksum belongs.
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

// A JPEG that is only markers: an APP0 segment, then a frame header.
std::vector<uint8_t> jpegHeader(uint32_t width, uint32_t height, bool cutInFrame) {
    // A frame header holds the height before the width, each in two bytes with the high one first:
    // 65000 becomes FD E8. Sizes above 65535 would lose their upper bits in the casts. The frame's
    // length field says 17 bytes, but the array ends after the component count.
    std::vector<uint8_t> bytes = {0xFF,
                                  0xD8,
                                  0xFF,
                                  0xE0,
                                  0x00,
                                  0x04,
                                  'J',
                                  'F',
                                  0xFF,
                                  0xC0,
                                  0x00,
                                  0x11,
                                  0x08,
                                  static_cast<uint8_t>(height >> 8),
                                  static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(width),
                                  0x03};
    // Fourteen bytes end after the high byte of the height, so a reader that trusts the segment
    // without checking the size left would run past the buffer for the rest of the dimensions.
    if (cutInFrame) {
        bytes.resize(14);
    }
    return bytes;
}

class SkinTextures : public RenderTest {
protected:
    // EXPECT is used because a fatal ASSERT can't stand in a function that returns a value. If the
    // path isn't resolved the failure is recorded and the read still goes ahead.
    std::vector<uint8_t> resourceBytes(const char* name) {
        char16_t path[kMaxPath];
        EXPECT_TRUE(resourcePath(path, utf8ToUtf16(name).c_str()));
        return readFileBytes(utf16ToUtf8(path));
    }
};

// Each listed file has to exist, but just the logo and the credits are compared by checksum.
// Changing either of those two images means changing its constant as well.
TEST_F(SkinTextures, EveryImageOfTheSkinIsShippedAndTheVerifiedOnesMatchTheirChecksums) {
    for (const char* file : kSkinImageFiles) {
        char16_t path[kMaxPath];
        ASSERT_TRUE(resourcePath(path, utf8ToUtf16(file).c_str()));
        EXPECT_TRUE(fileExists(path)) << file;
    }
    char16_t logo[kMaxPath];
    char16_t credits[kMaxPath];
    resourcePath(logo, u"Logo.png");
    resourcePath(credits, u"VanTrelCredits.png");
    EXPECT_EQ(fileWordChecksum(logo), kLogoImageChecksum);
    EXPECT_EQ(fileWordChecksum(credits), kCreditsImageChecksum);
    // Sizes where the program draws them.
    struct Size {
        const char* name;
        int width;
        int height;
    };
    // These sizes are tied to drawing code that assumes them. The arrow, for example, is drawn at
    // scale 0.5, so its 48 pixels cover 24 on screen.
    const Size sizes[] = {{"Minimize.png", 46, 28},      {"CloseWindowOn.png", 46, 28},     {"OpenDrop.png", 256, 128},
                          {"RecordLarge.png", 128, 128}, {"VanTrelCredits.png", 1024, 512}, {"MenuArrow.png", 48, 48}};
    for (const Size& s : sizes) {
        const std::vector<uint8_t> bytes = resourceBytes(s.name);
        SDL_Surface* image = decodeUntrustedImage(bytes.data(), bytes.size(), 4096, 4096);
        // A fatal check, since the next lines read through the pointer. It returns early just when
        // there is no surface to free.
        ASSERT_NE(image, nullptr) << s.name;
        EXPECT_EQ(image->w, s.width) << s.name;
        EXPECT_EQ(image->h, s.height) << s.name;
        SDL_FreeSurface(image);
    }
}

TEST_F(SkinTextures, AMissingBorderImageStopsTheRendererAndSaysWhichFile) {
    // The test works on a copy of the resources, so removing a file doesn't touch the real ones.
    // The copy has to be in place and changed before create() looks at the images.
    const std::string folder = harness.useCopiedResources();
    fs::remove(folder + "/Border.png");
    testing::internal::CaptureStderr();
    // EXPECT rather than ASSERT: a fatal failure here would leave the test with the stderr capture
    // still open, and googletest allows one capture at a time.
    EXPECT_FALSE(create());
    const std::string cause = testing::internal::GetCapturedStderr();
    EXPECT_NE(cause.find("Border.png"), std::string::npos) << cause;
    // An image checked before it is not decoded for a skin that failed.
    EXPECT_EQ(skinTexture(kSkinSliderGripOn), nullptr);
    EXPECT_EQ(liveTextureCount(), 0);
    // Releasing after a failed create must work too. The count is zero both before and after it,
    // so the failed create has already given back what it made and the release doesn't count a
    // texture down twice.
    releaseRenderer();
    EXPECT_EQ(liveTextureCount(), 0);
}

TEST_F(SkinTextures, AnImageIsDecodedOnItsFirstUseOnceAndAgainAfterTheDeviceIsMadeAnew) {
    ASSERT_TRUE(create());
    // Reads the slot array directly, because asking through skinTexture would itself decode the
    // image and hide that create() had left the slot empty.
    EXPECT_EQ(gSkinTextures[kSkinOpenDrop], nullptr);
    // Counted after create(), so textures the renderer makes for itself are part of the baseline
    // and the checks below see the skin image alone.
    const int32_t live = liveTextureCount();
    SDL_Texture* first = skinTexture(kSkinOpenDrop);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(liveTextureCount(), live + 1);
    // The same pointer with an unchanged count shows that the second call took the stored texture.
    // A second decode that leaked the first would raise the count to live + 2.
    EXPECT_EQ(skinTexture(kSkinOpenDrop), first);
    EXPECT_EQ(liveTextureCount(), live + 1);
    int width = 0;
    int height = 0;
    ASSERT_EQ(SDL_QueryTexture(first, nullptr, nullptr, &width, &height), 0);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 128);
    // Slots that hold no image of the skin are never decoded.
    EXPECT_EQ(skinTexture(kSkinUnfilledFirst), nullptr);
    EXPECT_EQ(liveTextureCount(), live + 1);

    releaseRenderer();
    EXPECT_EQ(skinTexture(kSkinOpenDrop), nullptr);  // no device: nothing to decode for
    ASSERT_TRUE(create());
    // The count is back at its value from before the first decode: the old device's texture was
    // neither leaked nor carried over, and the new device starts with the slot empty.
    EXPECT_EQ(liveTextureCount(), live);
    EXPECT_NE(skinTexture(kSkinOpenDrop), nullptr);
    EXPECT_EQ(liveTextureCount(), live + 1);
}

TEST_F(SkinTextures, ThreadsRacingForAnImageGetTheOneTextureOfASingleDecode) {
    ASSERT_TRUE(create());
    constexpr int kThreads = 4;
    // Each slot gives one fresh race, since an image that has been decoded can't be raced for
    // again. These slots must therefore not be used earlier in this test.
    for (const SkinSlot slot : {kSkinVanTrelCredits, kSkinMenu, kSkinCloseWindow}) {
        SCOPED_TRACE(kSkinImageFiles[slot]);
        const int32_t live = liveTextureCount();
        // Holds the threads until the fourth has arrived, so that their calls overlap as closely
        // as possible. Without it the first thread could finish decoding before the last one is
        // started.
        std::latch start(kThreads);
        std::array<SDL_Texture*, kThreads> got{};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference and outlives the threads, which are joined in the same round.
            // Each thread writes its own element, so the array needs no lock.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                got[i] = skinTexture(slot);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The fatal check waits until after the joins: leaving the scope with a thread still
        // joinable would terminate the program. It also keeps four null results from passing as
        // equal.
        ASSERT_NE(got[0], nullptr);
        for (SDL_Texture* texture : got) {
            EXPECT_EQ(texture, got[0]);
        }
        EXPECT_EQ(liveTextureCount(), live + 1);
    }
}

TEST_F(SkinTextures, AnImageThatCannotBeDecodedIsNamedOnceAndLeavesItsSlotEmpty) {
    const std::string folder = harness.useCopiedResources();
    // Has to be read before the file is opened below, since opening it with trunc empties it.
    const std::vector<uint8_t> whole = resourceBytes("OpenDrop.png");
    {
        // The inner block closes the stream, which flushes the half file to disk before create()
        // looks at it.
        std::ofstream cut(folder + "/OpenDrop.png", std::ios::binary | std::ios::trunc);
        cut.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
    }
    ASSERT_TRUE(create());  // present: checked, not decoded yet
    const int32_t live = liveTextureCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(skinTexture(kSkinOpenDrop), nullptr);
    const std::string cause = testing::internal::GetCapturedStderr();
    EXPECT_NE(cause.find("OpenDrop.png"), std::string::npos) << cause;
    // A second capture separates the two attempts. The first must name the file, the second must
    // print nothing, which shows that the failure is remembered and not just the missing texture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(skinTexture(kSkinOpenDrop), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not tried again
    EXPECT_EQ(liveTextureCount(), live);
    EXPECT_NE(skinTexture(kSkinRecordLarge), nullptr);  // the others are still decoded
}

TEST_F(SkinTextures, AReplacedLogoStopsTheRendererThoughItIsAValidImage) {
    const std::string folder = harness.useCopiedResources();
    // Without overwrite_existing the copy would fail on the logo already there. The file stays
    // present and decodable, so what gives it away is its checksum.
    fs::copy_file(folder + "/Menu.png", folder + "/Logo.png", fs::copy_options::overwrite_existing);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(create());
    const std::string cause = testing::internal::GetCapturedStderr();
    EXPECT_NE(cause.find("Logo.png"), std::string::npos) << cause;
    releaseRenderer();
    EXPECT_EQ(liveTextureCount(), 0);
}

TEST_F(SkinTextures, AFaceThatIsNotInstalledStopsTheRendererAndIsNamed) {
    ASSERT_TRUE(create());
    RenderFont& font = *uiFont(1);
    testing::internal::CaptureStderr();
    // The failed call must also leave the font object closed, so that later code testing
    // fontIsOpen doesn't use a half-made font.
    EXPECT_FALSE(createFont(font, gRenderDevice, {"No Such Face Anywhere", -14, 400, false}));
    const std::string cause = testing::internal::GetCapturedStderr();
    EXPECT_NE(cause.find("No Such Face Anywhere"), std::string::npos) << cause;
    EXPECT_FALSE(fontIsOpen(font));
}

TEST_F(SkinTextures, TheMenuArrowCoversTwentyFourPixelsAroundItsCentre) {
    ASSERT_TRUE(create());
    // The clear colour has to be the one given to inkBox below, which takes pixels that differ
    // from it as ink.
    harness.clear(0xFF000000);
    beginSprite(gSprite);
    drawMenuArrow(100, 50, 255);
    endSprite(gSprite);
    const std::vector<uint32_t> p = harness.pixels();
    RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, "menu_arrow");
    const RenderRect ink = RenderHarness::inkBox(p, RenderHarness::kWidth, 0xFF000000);
    // The square is 100 - 12 to 100 + 12 across and 50 - 12 to 50 + 12 down. Bounds are checked,
    // not equality, because transparent margins in the image make the ink smaller than the
    // texture.
    EXPECT_GE(ink.left, 88);
    EXPECT_GE(ink.top, 38);
    EXPECT_LE(ink.right, 112);
    EXPECT_LE(ink.bottom, 62);
    // The whole texture lands on that square: its transform.
    setDrawRecording(true);
    drawMenuArrow(100, 50, 255);
    setDrawRecording(false);
    const std::vector<RecordedDraw> draws = recordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_FLOAT_EQ(draws[0].scaleX, 0.5f);
    EXPECT_FLOAT_EQ(draws[0].scaleY, 0.5f);
    EXPECT_FLOAT_EQ(draws[0].x, 88.0f);
    EXPECT_FLOAT_EQ(draws[0].y, 38.0f);
    EXPECT_EQ(draws[0].colour, 0xFFFFFFFFu);
}

TEST_F(SkinTextures, AMenuEntryArrowIsHalfTransparentUnlessHoveredAndActiveOrOpen) {
    ASSERT_TRUE(create());
    struct Case {
        const char* name;
        bool underPointer;
        int32_t entryState;
        int32_t state;
        bool open;
        uint32_t alpha;
    };
    // The full alpha of 200 needs the pointer over the entry, and then either an open entry or
    // entryState 1 with state 0. With state 2 an entryState of 1 isn't enough, and without the
    // pointer even an open entry gets 200 / 2 = 100.
    const Case cases[] = {
        {"hovered and active", true, 1, 0, false, 200},
        {"hovered, state 2 asks for 2", true, 1, 2, false, 100},
        {"hovered and open", true, 0, 0, true, 200},
        {"not hovered", false, 1, 0, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the draw recorded in the previous round, as the check below expects exactly one.
        clearRecordedDraws();
        setDrawRecording(true);
        drawMenuEntryArrow({10, 20, 110, 41}, c.underPointer, c.entryState, c.state, c.open, 200);
        setDrawRecording(false);
        const std::vector<RecordedDraw> draws = recordedDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].colour >> 24, c.alpha);
        // The arrow's centre lies 12 pixels inside the right edge, and its half width takes off 12
        // more: 110 - 12 - 12 = 86. Vertically the middle of 20 and 41 is 30.5, cut to 30, which
        // puts the top at 18.
        EXPECT_FLOAT_EQ(draws[0].x, 110 - 12 - 12);
        EXPECT_FLOAT_EQ(draws[0].y, 30 - 12);
    }
}

TEST_F(SkinTextures, OutsideImagesAreCheckedBeforeTheyAreDecoded) {
    const std::vector<uint8_t> good = resourceBytes("Border.png");
    const std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 8, 0, 0, 0, 8, 0};
    std::vector<uint8_t> truncated = good;
    truncated.resize(good.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The header of 20 bytes ends right after the width, so the height is missing. Sides of 70000
    // and 65000 exceed the limit of 16384 passed below.
    const Case cases[] = {
        {"a PNG", good, true},
        {"a BMP", bmp, false},
        {"nothing", {}, false},
        {"a PNG header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20), false},
        {"a PNG larger than the largest texture", pngHeader(70000, 10), false},
        {"a PNG of no pixels", pngHeader(0, 10), false},
        {"a PNG whose data is cut", truncated, false},
        {"a JPEG larger than the largest texture", jpegHeader(65000, 65000, false), false},
        {"a JPEG cut in its frame header", jpegHeader(10, 10, true), false},
        {"a JPEG whose data is missing", jpegHeader(10, 10, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        SDL_Surface* image = decodeUntrustedImage(c.bytes.data(), c.bytes.size(), 16384, 16384);
        // The messages are dropped here, but the call is still needed: it ends the capture so that
        // the next round can begin its own.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(image != nullptr, c.accepted);
        // SDL_FreeSurface accepts null, so the refused cases can pass through it as well.
        SDL_FreeSurface(image);
    }
}

// A JPEG frame the decoder cannot read is refused by the header check: given
// to the decoder, the fuzz target's input (a hierarchical frame, marker 0xCD)
// leaked memory in it.
TEST_F(SkinTextures, LosslessAndHierarchicalJpegsAreRefusedBeforeTheDecoder) {
    const std::vector<uint8_t> found = {
        0xff, 0xd8, 0xff, 0xcd, 0xcd, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x3c, 0x73, 0x76, 0x67, 0x01, 0x01,
        0x01, 0x01, 0x01, 0x01, 0xcd, 0x00, 0xff, 0xd8, 0xff, 0xd2, 0xff, 0xd0, 0xff, 0xd0};
    // A whole frame header of 10 x 10 pixels with the given start-of-frame marker.
    const auto frame = [](uint8_t marker) {
        // The segment length 0x0b is 11 and matches what follows: two bytes of length, one of
        // depth, two each of height and width, one component count and three bytes for that
        // component. The marker is thus the one thing that differs between the frames.
        return std::vector<uint8_t>{0xff, 0xd8, 0xff, marker, 0x00, 0x0b, 0x08, 0x00, 0x0a, 0x00, 0x0a,
                                    0x01, 0x01, 0x11, 0x00, 0xff, 0xd9};
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A piece of the expected message. It tells at which stage the image was stopped: the
        // baseline frame passes the header check and fails in the decoder, while the lossless and
        // hierarchical ones must not get that far.
        const char* refusal;
    };
    const Case cases[] = {
        {"the fuzz target's input", found, "neither a PNG nor a JPEG"},   // its frame runs past the end
        {"a lossless frame", frame(0xc3), "lossless or hierarchical"},
        {"a hierarchical frame", frame(0xcd), "lossless or hierarchical"},
        {"a baseline frame without data", frame(0xc0), "could not be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        SDL_Surface* image = decodeUntrustedImage(c.bytes.data(), c.bytes.size(), 16384, 16384);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(image, nullptr);
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        SDL_FreeSurface(image);
    }
}

TEST_F(SkinTextures, AScriptIconIsATextureOnlyWhenItsFileIsAnAcceptedImage) {
    ASSERT_TRUE(create());
    TempDir dir;
    writeFileBytes(dir.file("icon.png"), resourceBytes("Copy.png"));
    writeFileBytes(dir.file("icon.txt"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const int32_t live = liveTextureCount();
    SDL_Texture* texture = nullptr;
    EXPECT_TRUE(createTextureFromFile(dir.wideFile("icon.png").c_str(), &texture, nullptr));
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(liveTextureCount(), live + 1);
    // The caller owns the texture. It is released before the failing loads so that the final count
    // can be compared with the baseline.
    releaseTexture(texture);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(createTextureFromFile(dir.wideFile("icon.txt").c_str(), &texture, nullptr));
    EXPECT_FALSE(createTextureFromFile(dir.wideFile("missing.png").c_str(), &texture, nullptr));
    testing::internal::GetCapturedStderr();
    // After the release and two failed loads the pointer must be null, leaving the caller no stale
    // texture to draw or release again.
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(liveTextureCount(), live);
}

}  // namespace
