// Markers from the ruler as a user reaches them: a right press on the marker
// strip opens the menu that adds a marker (by prompt or a preset) on the bar
// under the pointer; a right press on a marker's name opens its own menu,
// whose items rename or delete that marker.
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "document/document_hooks.h"
#include "document/markers.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "render/frame.h"
#include "render/render.h"
#include "ui/popup_menu.h"
#include "view/note_drawing.h"

namespace {

RenderRect gWindow{100, 100, 1200, 900};
int32_t gModifiedMarks = 0;

class MarkerMenus : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        resetFrameState();
        WindowSeam seam;
        seam.windowRect = [](RenderRect* out) {
            *out = gWindow;
            return true;
        };
        seam.workArea = [](RenderRect* out) {
            *out = RenderRect{0, 0, 1920, 1040};
            return true;
        };
        gWindowSeam = seam;
        gTimeZoom = 4.0f;   // 128 px a second
        gScrollX = 0.0f;
        mTrackCount = gTrackCount;
        mCurrentTrack = gCurrentTrack.load();
        gModifiedMarks = 0;
        gDocumentStoreHooks.saveUndoPoint = [] { return true; };
        gDocumentViewHooks.markDocumentModified = [](bool, int32_t) { ++gModifiedMarks; };
        installMarkerWiring();

        // Bars end at 2, 4, 6 and 8 s.
        const int32_t t = addFourBarDocument(8.0);
        ASSERT_GE(t, 0);
        mTrack = t;
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
    void TearDown() override {
        (void)closePopupMenu();
        gRulerLabelCount = 0;
        gWindowSeam = WindowSeam{};
        resetFrameState();
        gDocumentStoreHooks = DocumentStoreHooks{};
        gDocumentViewHooks = DocumentViewHooks{};
        gRenderViewHooks.clampScrollToDocumentEnd = nullptr;
        gTrackCount = mTrackCount;
        gCurrentTrack = mCurrentTrack;
        ShellTest::TearDown();
    }

    // The x of a time on screen, and the y of the marker strip.
    static int32_t xOfTime(float seconds) {
        return static_cast<int32_t>(static_cast<float>(gPitchAxisRect.right) + seconds * 128.0f);
    }
    static int32_t stripY() { return gFrameLayout.noteAreaTop - 10; }

    // A right press as the window takes it: the hover first, then the button.
    static void rightPress(int32_t x, int32_t y) {
        int32_t cleared = 0;
        (void)clearHoverState(&cleared);
        (void)updateHoverTarget(x, y, 3, false);
        (void)hitTestWindowFrame(x, y, 3);
        (void)onMainWindowButton(x, y, false, true, 3);
    }

    // Picks the open menu's item of that label; false when there is none.
    static bool pick(int32_t type, const std::u16string& label) {
        for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
            if (gPopupMenuItems[i].label == label) {
                (void)runPopupMenuItem(type, i, 0);
                return true;
            }
        }
        return false;
    }

    // The marker names of the track in order.
    std::vector<std::u16string> names() const {
        std::vector<std::u16string> out;
        for (int32_t m = 0; m < gTracks[mTrack].markerCount; ++m) {
            out.emplace_back(gTracks[mTrack].markers[m].name);
        }
        return out;
    }

    // The name label the ruler drew for a marker.
    static void drawnName(int32_t marker, float seconds) {
        const int32_t left = xOfTime(seconds) + 3;
        gRulerLabels[gRulerLabelCount] = RulerLabel{RenderRect{left, 0, left + 40, 20}, marker, false};
        gRulerLabels[gRulerLabelCount++].marker = true;
    }

    int32_t mTrack = -1;
    int32_t mTrackCount = 0;
    int32_t mCurrentTrack = -1;
};

}  // namespace

TEST_F(MarkerMenus, APresetOrAPromptedNameGoesOnTheBarUnderThePointer) {
    struct Case {
        const char* name;
        float seconds;           // where the strip is pressed
        const char16_t* item;    // the menu item picked
        const char16_t* typed;   // the prompt's answer, or null
        float bar;
        const char16_t* marker;
        int32_t colour;
    };
    const Case kCases[] = {
        {"a preset within bar 1", 3.1f, u"Chorus 2", nullptr, 1.0f, u"Chorus 2", 0xFFC0FF},
        {"a preset within bar 3", 7.5f, u"Middle Eight", nullptr, 3.0f, u"Middle Eight", 0xC0C0FF},
        {"a prompted name", 5.2f, u"New Marker...", u"Solo", 2.0f, u"Solo", kMarkerColourPrompted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.typed != nullptr) {
            freshUiHost().queuePrompt(std::u16string(c.typed));
        }
        rightPress(xOfTime(c.seconds), stripY());
        ASSERT_TRUE(isPopupMenuOpen());
        ASSERT_TRUE(pick(kAddMarkerMenu, c.item));
        int32_t found = -1;
        for (int32_t m = 0; m < gTracks[mTrack].markerCount; ++m) {
            if (gTracks[mTrack].markers[m].position == c.bar) {
                found = m;
            }
        }
        ASSERT_GE(found, 0);
        EXPECT_EQ(std::u16string(gTracks[mTrack].markers[found].name), c.marker);
        EXPECT_EQ(gTracks[mTrack].markers[found].colour, c.colour);
    }
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Chorus 2", u"Solo", u"Middle Eight"}));
}

// A second preset on a bar that has a marker relabels it, and that change is
// marked for saving like any other.
TEST_F(MarkerMenus, RelabellingAMarkerMarksTheDocumentModified) {
    rightPress(xOfTime(2.5f), stripY());
    ASSERT_TRUE(pick(kAddMarkerMenu, u"Verse 1"));
    const int32_t marks = gModifiedMarks;
    rightPress(xOfTime(3.5f), stripY());
    ASSERT_TRUE(pick(kAddMarkerMenu, u"Intro"));
    EXPECT_EQ(names(), std::vector<std::u16string>{u"Intro"});
    EXPECT_EQ(gTracks[mTrack].markers[0].colour, 0xFFFFFF);
    EXPECT_GT(gModifiedMarks, marks);
}

TEST_F(MarkerMenus, AMarkersOwnMenuRenamesOrDeletesThatMarker) {
    ASSERT_TRUE(addMarker(1.0f, u"Verse 1", 0xC0FFFF, mTrack));
    ASSERT_TRUE(addMarker(2.0f, u"Chorus 1", 0xFFC0FF, mTrack));
    gRulerLabelCount = 0;
    drawnName(0, 2.0f);
    drawnName(1, 4.0f);

    // Over the second name: its own menu, titled with it.
    freshUiHost().queuePrompt(std::u16string(u"Hook"));
    rightPress(xOfTime(4.0f) + 10, stripY());
    ASSERT_TRUE(isPopupMenuOpen());
    ASSERT_TRUE(pick(kMarkerMenu, u"Rename Chorus 1..."));
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Verse 1", u"Hook"}));

    // On the first marker's line: delete it.
    rightPress(xOfTime(2.0f) - 2, stripY());
    ASSERT_TRUE(pick(kMarkerMenu, u"Delete"));
    EXPECT_EQ(names(), std::vector<std::u16string>{u"Hook"});

    // Away from every name the strip offers the adding menu again, and a
    // label of a marker that has gone opens nothing of its own.
    rightPress(xOfTime(6.5f), stripY());
    ASSERT_TRUE(isPopupMenuOpen());
    EXPECT_TRUE(pick(kAddMarkerMenu, u"Intro"));
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Hook", u"Intro"}));
    ASSERT_TRUE(deleteMarker(1, mTrack));
    EXPECT_EQ(rulerMarkerLabelAt(xOfTime(4.0f) + 10), -1);
}
