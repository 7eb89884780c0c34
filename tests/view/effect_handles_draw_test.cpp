// Drawing the handles: the constant band and the curve, the lift above the
// strips, parameters a type lacks, the narrow margin of several listed
// handles, and the strips' labels.
#include <gtest/gtest.h>

#include <algorithm>

#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/zel_list.h"
#include "note_view_fixture.h"
#include "view/effect_handles_internal.h"

namespace {

// Draws handles and effect strips in numbered passes and checks the quads and tables that come
// out. pass() takes the locks the painter would hold and returns the count that quads() turns into
// a list of rectangles. Pass 1 also fills the global strip table, so the strip checks come after
// it. The tests at the end turn to input: a hit test on a strip laid out by hand, and presses for
// which the hovered indices are set directly.
const EffectKey kLevel{kEffectTypeLevel, 0, 0};

class EffectHandleDrawing : public NoteViewTest {
protected:
    void SetUp() override {
        NoteViewTest::SetUp();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
        gCurrentEffect.effect = kLevel;
        // The whole field is zeroed first so that nothing of a longer name stays behind the new
        // one. The catalogue member is constructed before SetUp runs, so the entry is already
        // there to be renamed.
        std::memset(gCatalogue[6].name, 0, sizeof gCatalogue[6].name);
        std::memcpy(gCatalogue[6].name, u"Level", sizeof(u"Level"));
    }
    void TearDown() override {
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        NoteViewTest::TearDown();
    }
    // A selected 2 s note with a Level effect bounded by pitches 60..72.
    uint32_t levelNote(float start, float end, float value = -6.0f) {
        const uint32_t n = tone(start, end);
        addOwn(n, kEffectTypeLevel, value);
        EffectInstance& e = bodyOf(n).effects[0];
        // Stored positions are 512 steps per pitch: 60 becomes 30720 and 72 becomes 36864.
        e.handlePosition1 = 60 * 512;
        e.handlePosition2 = 72 * 512;
        // An ASSERT cannot be used here, since it returns without a value and this helper returns
        // the note's index.
        EXPECT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
        return n;
    }
    uint32_t pass(int32_t kind) {
        // The frame painter holds the display mutex and then the track data
        // while it draws the notes.
        EXPECT_EQ(lockDisplayMutex(kWaitForever), 0);
        uint32_t count = 0;
        {
            // The inner block ends the track data lock before the display mutex is released, so
            // the two go in the reverse of the order they were taken.
            TrackDataLock lock;
            drawEffectHandles(&count, kind);
        }
        unlockDisplayMutex();
        return count;
    }
    // Quads of height h (within 0.01) and alpha a.
    static size_t countBands(const std::vector<DrawnQuad>& quads, float h, uint32_t alpha) {
        // Screen y grows downwards, so the height is bottom minus top. The height is compared with
        // a tolerance because it is a float difference; alpha has to match exactly.
        return static_cast<size_t>(std::count_if(quads.begin(), quads.end(), [&](const DrawnQuad& q) {
            return std::fabs(q.bottom - q.top - h) < 0.01f && q.alpha() == alpha;
        }));
    }
    TestCatalogue catalogue;
};

TEST_F(EffectHandleDrawing, ConstantValueDrawsTheDoubleBandAndEnvelopeACurve) {
    const uint32_t n = levelNote(1.0f, 3.0f);
    std::vector<DrawnQuad> flat = quads(pass(1));
    // A constant value is drawn as two half-transparent bands, one 6 px and one 4 px high, and
    // each should appear once.
    EXPECT_EQ(countBands(flat, 6.0f, 0x7F), 1u);
    EXPECT_EQ(countBands(flat, 4.0f, 0x7F), 1u);
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.5f, -10.0f}, {1.5f, 0.0f}});
    std::vector<DrawnQuad> curve = quads(pass(1));
    EXPECT_EQ(countBands(curve, 6.0f, 0x7F), 0u);
    // The 2 s note's width in pixels, with gTimeZoom * 32 pixels to the second. At 128 pixels to
    // the second, which the 76 px for 0.6 s further down implies, that is 256 columns.
    const float columns = 2.0f * gTimeZoom * 32.0f;
    const size_t black = countBands(curve, 6.0f, 0xFF);
    // The curve has one opaque 6 px quad per column; two columns either way allow for rounding at
    // the note's ends.
    EXPECT_GE(static_cast<float>(black), columns - 2.0f);
    EXPECT_LE(static_cast<float>(black), columns + 2.0f);
}

TEST_F(EffectHandleDrawing, SecondParameterOfAOneParameterTypeDrawsNothing) {
    levelNote(1.0f, 3.0f);
    // Shows that the handle is drawn for parameter 0, so the zero below comes from the parameter
    // and not from an effect that never showed.
    const uint32_t base = pass(1);
    EXPECT_GT(base, 0u);
    gCurrentEffect.parameter = 1;
    EXPECT_EQ(pass(1), 0u);
}

TEST_F(EffectHandleDrawing, BoxIsLiftedAboveTheStripsItMeets) {
    const uint32_t n = levelNote(1.0f, 3.0f);
    EffectInstance& e = bodyOf(n).effects[0];
    e.handlePosition1 = 24 * 512;   // the bottom of the axis
    e.handlePosition2 = 30 * 512;
    // From 0.5 to 4 s the region covers the note's 1 to 3 s, so its strip runs under the whole
    // box, which lies at the bottom of the axis.
    region(kEffectTypeLevel, -3.0f, 0.5f, 4.0f);
    (void)pass(1);
    ASSERT_EQ(gEffectStripCount, 1);
    EffectHandleFrame frame;
    (void)pass(4);
    readEffectHandleFrame(&frame);
    // upperY is the strip's top edge and the smaller y of the two.
    const int32_t stripTop = frame.strips[0].upperY;
    const std::vector<DrawnQuad> drawn = quads(pass(1));
    // The box is the opaque black backing of an unlisted handle.
    const auto box = std::find_if(drawn.begin(), drawn.end(), [](const DrawnQuad& q) { return q.colour == 0xFF000000u; });
    ASSERT_NE(box, drawn.end());
    // The box ends 12 px above the strip: with a strip top of 580 its bottom would be at 568. One
    // pixel of tolerance covers the rounding to whole pixels.
    EXPECT_NEAR(box->bottom, static_cast<float>(stripTop - 12), 1.0f);
    // The lift is kept as a pitch offset beside the effect, positive for upwards, and is looked up
    // by note, group and effect index.
    const float offset = handlePitchOffset(&e, static_cast<int32_t>(n), 0, 0);
    EXPECT_GT(offset, 0.0f);
    // The note's instance keeps its bounds: only the view's table moved.
    EXPECT_EQ(e.handlePosition1, 24 * 512);
}

TEST_F(EffectHandleDrawing, SeveralListedHandlesUseTheNarrowMargin) {
    const uint32_t a = levelNote(1.0f, 3.0f);
    const uint32_t b = levelNote(4.0f, 6.0f);
    // This call already lists a's handle, so just the second one has to be added by hand.
    setCurrentEffect(&bodyOf(a).effects[0], static_cast<int32_t>(a), 0, 0);
    EffectHandle second = makeEffectHandle(bodyOf(b).effects[0], static_cast<int32_t>(b), 0, 0, false);
    ASSERT_NE(addEffectHandle(second, false, false), nullptr);
    const std::vector<DrawnQuad> drawn = quads(pass(1));
    // The backing fill of each listed box reaches 4 px left of its start.
    const float x0 = xOfTime(note(track, a).start);
    // Alpha 0x80 marks the backing of a listed handle; the backing of an unlisted one is opaque.
    const bool narrow = std::any_of(drawn.begin(), drawn.end(), [&](const DrawnQuad& q) {
        return q.alpha() == 0x80 && std::fabs(q.left - (x0 - 4.0f)) < 1.5f;
    });
    EXPECT_TRUE(narrow);
    clearEffectHandles(false);
    // Listed again after the list was emptied, so this handle is now alone and gets the 6 px
    // margin instead of 4.
    setCurrentEffect(&bodyOf(a).effects[0], static_cast<int32_t>(a), 0, 0);
    const std::vector<DrawnQuad> single = quads(pass(1));
    const bool wide = std::any_of(single.begin(), single.end(), [&](const DrawnQuad& q) {
        return q.alpha() == 0x80 && std::fabs(q.left - (x0 - 6.0f)) < 1.5f;
    });
    EXPECT_TRUE(wide);
}

TEST_F(EffectHandleDrawing, NamesCloserThan128PixelsAreDropped) {
    levelNote(1.0f, 1.5f);
    levelNote(1.6f, 2.0f);   // 0.6 s = 76 px after the first start
    levelNote(3.0f, 4.0f);
    (void)pass(1);
    (void)pass(3);
    (void)pass(4);
    EXPECT_EQ(gEffectLabelCount, 2u);   // the first and the third note's names
    // The labels are kept in a global table and would otherwise outlast the test.
    clearEffectLabels();
}

TEST_F(EffectHandleDrawing, TwoRegionsOfOneEffectGiveOneAveragedLabel) {
    // Static so that the hook can count without capturing anything, and set to zero separately
    // because a static keeps its value when the test is repeated in one process.
    static int32_t calls = 0;
    calls = 0;
    gEffectHandleUiHooks.averageLayerColour = [](const uint16_t*, int32_t) -> uint32_t {
        // The calls alternate between two colours, so the two regions of the label get different
        // ones.
        return calls++ % 2 == 0 ? 0x0000FFu : 0x00FF00u;
    };
    region(kEffectTypeLevel, -3.0f, 1.0f, 3.0f);
    region(kEffectTypeLevel, -6.0f, 1.0f, 3.0f);
    gCurrentEffect = kNoCurrentEffect;
    (void)pass(1);
    // Put back before the assertions, since a failed one leaves the test at once and the hook
    // would stay installed.
    gEffectHandleUiHooks = EffectHandleUiHooks{};
    ASSERT_EQ(gEffectStripCount, 1);
    ASSERT_EQ(gEffectStrips[0].labelCount, 1);
    // Averaged channel by channel: 0xFF and 0 give 255 / 2 = 127, which is 0x7F, in both of the
    // lower channels.
    EXPECT_EQ(gEffectStrips[0].labels[0].packedColour, 0x007F7Fu);
}

TEST_F(EffectHandleDrawing, WholeDocumentStripStartsAtZeroAndLabelsAreAtMost192) {
    // An end of 999999 marks a region that covers the whole document.
    region(kEffectTypeLevel, -3.0f, 0.0f, 999999.0f);
    region(kEffectTypeShiftPitch, 2.0f, 0.0f, 999999.0f);
    region(kEffectTypeLevel, -3.0f, 2.0f, 3.0f);
    gCurrentEffect = kNoCurrentEffect;
    (void)pass(1);
    // Three regions but two strips: the two whole-document regions share one as two labels, and
    // the region from 2 to 3 s gets its own.
    ASSERT_EQ(gEffectStripCount, 2);
    const EffectStrip& whole = gEffectStrips[0];
    EXPECT_EQ(whole.startX, static_cast<int32_t>(xOfTime(0.0f)));
    ASSERT_EQ(whole.labelCount, 2);
    // The first label stops at the 192 px limit, while the last one ends flush with the strip.
    EXPECT_EQ(whole.labels[0].endX - whole.labels[0].startX, 192);
    EXPECT_EQ(whole.labels[1].endX, whole.endX);
    // The shorter strip over it climbs 20 px.
    EXPECT_EQ(gEffectStrips[1].lowerY, whole.upperY);
}

}  // namespace

namespace {

// Adds nothing of its own: the strip tests start from the same reset state and the same helpers as
// the drawing tests.
class EffectStripInput : public EffectHandleDrawing {};

// A 300 px label of a two-parameter effect: the zones span its first 192 px.
TEST_F(EffectStripInput, ParameterZonesOfAWideLabel) {
    // Laid out by hand so that the pixel edges are known exactly; the hit test works on the frame
    // it is given and needs no drawing first.
    EffectHandleFrame frame{};
    EffectStrip strip{};
    strip.startX = 100;
    strip.endX = 400;
    strip.lowerY = 600;
    strip.upperY = 580;
    strip.labelCount = 1;
    strip.labels[0].startX = 100;
    strip.labels[0].endX = 400;
    strip.labels[0].key = EffectKey{kEffectTypeShiftPitch, 0, 0};
    strip.labels[0].regionIndex = 0;
    frame.strips.push_back(strip);
    // Two parameters share 192 px, so a zone is 96 px wide: 195 - 100 = 95 is still in zone 0 and
    // 196 - 100 = 96 starts zone 1. At 399 the division would give 3, but past the zones the last
    // parameter is kept.
    const struct {
        int32_t x;
        int32_t param;
    } cases[] = {{100, 0}, {195, 0}, {196, 1}, {399, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(hitTestEffectStrips(frame, c.x, 590)) << c.x;
        EXPECT_EQ(gHoveredStripParam, c.param) << c.x;
        // A pointer on a strip leaves no handle hot, so a press there cannot be taken for one on a
        // handle.
        EXPECT_EQ(gHotHandle.zelId, kNoHotHandle);
    }
    // 600 is the strip's lowerY: that edge is outside, and a miss resets the hovered label to -1.
    EXPECT_FALSE(hitTestEffectStrips(frame, 250, 600));
    EXPECT_EQ(gHoveredStripLabel, -1);
}

TEST_F(EffectStripInput, PressOnWholeDocumentStripCollapsesTheRangeAndListsIt) {
    region(kEffectTypeLevel, -3.0f, 0.0f, 999999.0f);
    gCurrentEffect = kNoCurrentEffect;
    gCurrentSelection->startTime = 2.0f;
    gCurrentSelection->endTime = 5.0f;
    // The hover indices are what a press works from, so setting them stands for the pointer
    // movement before it.
    gHoveredStrip = 0;
    gHoveredStripLabel = 0;
    gHoveredStripRegion = 0;
    gHoveredStripParam = 0;
    ASSERT_TRUE(clickEffectStrip(false));
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 2.0f);
    // The range shrinks to its start, 2 to 5 s becoming 2 to 2, as a region over the whole
    // document has no range of its own to select.
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 2.0f);
    EXPECT_EQ(gCurrentEffect.effect.type, kEffectTypeLevel);
    ASSERT_EQ(gEffectHandleCount, 1u);
    // A note index of -1 marks a handle on a track region; effectIndex then counts in the track's
    // regions.
    EXPECT_EQ(gEffectHandles[0].noteIndex, -1);
    EXPECT_EQ(gEffectHandles[0].effectIndex, 0u);
}

TEST_F(EffectStripInput, PressOnTheCurrentLabelDeselects) {
    static int32_t deselected = 0;
    deselected = 0;
    gEffectHandleUiHooks.deselectCurrentEffect = [](bool) {
        ++deselected;
        return true;
    };
    region(kEffectTypeLevel, -3.0f, 2.0f, 4.0f);
    // SetUp made Level the current effect and the selection equals the region's range, so the
    // pressed label is the current one.
    gCurrentSelection->startTime = 2.0f;
    gCurrentSelection->endTime = 4.0f;
    gHoveredStrip = 0;
    gHoveredStripLabel = 0;
    gHoveredStripRegion = 0;
    gHoveredStripParam = 0;
    ASSERT_TRUE(clickEffectStrip(false));
    gEffectHandleUiHooks = EffectHandleUiHooks{};
    EXPECT_EQ(deselected, 1);
    // A region gone since the frame: the press is not the strip's.
    gHoveredStripRegion = 3;
    // The track has a single region, so index 3 names none. The press is refused and the stale
    // hover is dropped.
    EXPECT_FALSE(clickEffectStrip(false));
    EXPECT_EQ(gHoveredStrip, -1);
}

}  // namespace
