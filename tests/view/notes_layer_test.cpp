// The notes layer and one note as the user sees them: a note's band on the
// rows of its pitch between its start and end (read back as pixels at
// display scales 1 and 1.5), the band moving with an edit, the split at the
// panning, the visibility walk, the painting order of layers, the opacity
// norms and floors, and the pulses of selected notes.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "document/audio_groups.h"
#include "document/note_edit_sessions.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "view/editor_input.h"
#include "editing/effect_types.h"
#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "note_view_fixture.h"
#include "view/note_drawing_internal.h"

namespace {

class NotesLayer : public NoteViewTest {
protected:
    // The largest alpha of the quads a frame of count vertices drew across the
    // column of a time, and across the row of a frequency when one is given.
    uint32_t largestAlphaAt(uint32_t count, float seconds, float hz = 0.0f) {
        const float x = xOfTime(seconds) + 0.5f;
        const bool anyRow = hz <= 0.0f;
        const float y = anyRow ? 0.0f : static_cast<float>(yOfFrequency(hz));
        uint32_t alpha = 0;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left < x && q.right > x && (anyRow || (q.top <= y && q.bottom >= y))) {
                alpha = std::max(alpha, q.alpha());
            }
        }
        return alpha;
    }
    // Rows (logical) of bright pixels in a physical column.
    static std::vector<int32_t> litRows(const std::vector<uint32_t>& pixels, int width, int32_t x, float scale) {
        std::vector<int32_t> rows;
        uint32_t unused = 0;
        const NotesFrame frame = currentNotesFrame(&unused);
        const int height = static_cast<int>(static_cast<float>(frame.axisTop + frame.axisHeight) * scale);
        const int px = static_cast<int>(std::floor((static_cast<float>(x) + 0.5f) * scale));
        for (int y = 0; y < height; ++y) {
            const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(px)];
            if ((p & 0xFFFFFF) != 0) {
                rows.push_back(static_cast<int32_t>(static_cast<float>(y) / scale));
            }
        }
        return rows;
    }
    // The bright columns (logical) of a physical row.
    static std::pair<int32_t, int32_t> litSpan(const std::vector<uint32_t>& pixels, int width, int32_t y, float scale) {
        const int py = static_cast<int>(std::floor((static_cast<float>(y) + 0.5f) * scale));
        int32_t first = -1;
        int32_t last = -1;
        for (int x = 0; x < width; ++x) {
            if ((pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(x)] & 0xFFFFFF) != 0) {
                if (first < 0) {
                    first = static_cast<int32_t>(static_cast<float>(x) / scale);
                }
                last = static_cast<int32_t>(static_cast<float>(x) / scale);
            }
        }
        return {first, last};
    }
};

TEST_F(NotesLayer, ANoteIsABandOnTheRowsOfItsPitchFromItsStartToItsEnd) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        setDisplayScale(scale);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        (void)tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
        const uint32_t count = drawNotesFrame();
        ASSERT_GT(count, 0u);
        int width = 0;
        const std::vector<uint32_t> pixels = paint(count, &width);
        const int32_t y = yOfFrequency(440.0f);
        const auto x0 = static_cast<int32_t>(xOfTime(1.0f));
        const auto x1 = static_cast<int32_t>(xOfTime(2.0f));
        const std::vector<int32_t> rows = litRows(pixels, width, (x0 + x1) / 2, scale);
        ASSERT_FALSE(rows.empty());
        // Half thickness 6 around the row (panning centred); nothing else in the column.
        EXPECT_GE(rows.front(), y - 8);
        EXPECT_LE(rows.back(), y + 8);
        EXPECT_LE(rows.front(), y);
        EXPECT_GE(rows.back(), y);
        const auto span = litSpan(pixels, width, y, scale);
        EXPECT_NEAR(span.first, x0, 1);
        EXPECT_NEAR(span.second, x1, 1);
    }
}

TEST_F(NotesLayer, AnEditedNoteIsDrawnAtItsNewPitchOnTheNextFrame) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    (void)drawNotesFrame();
    NoteRecord& record = note(track, n);
    for (int32_t f = record.body->firstFrame; f < record.body->endFrame; ++f) {
        record.setFrequencyAtFrame(0, f + static_cast<int32_t>(1.0 / 0.01), 880.0f, true);
    }
    invalidateNoteRenders(record.body->bodyId, false);
    const uint32_t count = drawNotesFrame();
    int width = 0;
    const std::vector<uint32_t> pixels = paint(count, &width);
    const auto x = static_cast<int32_t>((xOfTime(1.0f) + xOfTime(2.0f)) / 2.0f);
    const std::vector<int32_t> rows = litRows(pixels, width, x, 1.0f);
    ASSERT_FALSE(rows.empty());
    const int32_t up = yOfFrequency(880.0f);
    EXPECT_GE(rows.front(), up - 8);
    EXPECT_LE(rows.back(), up + 8);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](int32_t r) { return std::abs(r - yOfFrequency(440.0f)) <= 4; }));
}

// A selected note shades its band below the panning's split; an unselected
// one is one colour, drawn as one line over the same pixels.
TEST_F(NotesLayer, ANotePannedHardRightSplitsItsBandHigh) {
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        gTracks[track].noteLists[0].count = 0;
        const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
        NoteBody& body = bodyOf(n);
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            for (int32_t i = 0; i < body.frameCount(); ++i) {
                panRef(body, h, i) = 32767;
            }
        }
        initNoteGroups();
        if (selected) {
            ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), n, true, nullptr));
        }
        const uint32_t count = drawNotesFrame();
        const float x = xOfTime(1.5f) + 0.5f;
        std::vector<DrawnQuad> column;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left < x && q.right > x && q.bottom - q.top > 0.0f) {
                column.push_back(q);
            }
        }
        if (!selected) {
            ASSERT_EQ(column.size(), 1u);
            continue;
        }
        ASSERT_EQ(column.size(), 2u);
        const DrawnQuad& lower = column[0].bottom > column[1].bottom ? column[0] : column[1];
        const DrawnQuad& upper = column[0].bottom > column[1].bottom ? column[1] : column[0];
        EXPECT_NE(lower.colour, upper.colour);
        EXPECT_FLOAT_EQ(lower.top, upper.bottom);
        // The split sits 95 % of the half thickness above the centre.
        EXPECT_GT(lower.bottom - lower.top, 10.0f * (upper.bottom - upper.top));
    }
}

TEST_F(NotesLayer, AViewWithoutVisibleNotesReturnsEmptyRanges) {
    (void)tone(100.0f, 101.0f);
    (void)drawNotesFrame();
    EXPECT_EQ(lastRanges.first[0], 0);
    EXPECT_EQ(lastRanges.last[0], -1);
    EXPECT_EQ(lastRanges.first[1], 0);
    EXPECT_EQ(lastRanges.last[1], -1);
}

TEST_F(NotesLayer, DuringAnAnalysisALaterNoteDoesNotStopTheWalk) {
    (void)tone(1.0f, 2.0f);
    (void)tone(100.0f, 101.0f);
    (void)tone(3.0f, 4.0f);   // out of order, as an analysis appends
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running);
        gAnalysisRunning = running;
        (void)drawNotesFrame();
        EXPECT_EQ(lastRanges.last[0], running ? 2 : 0);
    }
    gAnalysisRunning = false;
}

TEST_F(NotesLayer, TheFirstLayerIsPaintedLastAndCoversTheOthers) {
    addNamedLayer(track, 5, u"Second");
    const uint32_t a = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    const uint32_t b = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    bodyOf(b).layerTypeSlots[0].type = 5;
    gTracks[track].layers[0].colour = 0x0000FF;   // red
    gTracks[track].layers[1].colour = 0x00FF00;   // green
    (void)a;
    const uint32_t count = drawNotesFrame();
    int width = 0;
    const std::vector<uint32_t> pixels = paint(count, &width);
    const auto x = static_cast<size_t>(xOfTime(1.5f));
    const auto y = static_cast<size_t>(yOfFrequency(440.0f));
    const uint32_t p = pixels[y * static_cast<size_t>(width) + x];
    EXPECT_GT(p >> 16 & 0xFF, p >> 8 & 0xFF) << std::hex << p;
}

// A body whose layer the track does not know is drawn as layer 0 and keeps its id.
TEST_F(NotesLayer, AnUnknownLayerIsDrawnAsLayerZeroWithoutChangingTheDocument) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    bodyOf(n).layerTypeSlots[0].type = 777;
    const uint32_t count = drawNotesFrame();
    EXPECT_GT(count, 0u);
    EXPECT_EQ(bodyOf(n).layerTypeSlots[0].type, 777);
}

struct OpacityCase {
    const char* name;
    float levelShare;   // the note's level as a share of the loud note's
    bool edited;
    bool excluded;
    uint32_t alpha;     // of the quiet note's band, hovered (no loss of 32)
};

TEST_F(NotesLayer, OpacityFollowsTheNormWithItsFloors) {
    const OpacityCase kCases[] = {
        // a = clamp(3 x level share, 0.3, 1): 0.3 -> 77.
        {"quiet note floors at 0.3", 1.0f / 20.0f, false, false, 77},
        // Being edited lifts the floor: 3/20 = 0.15 -> 38.
        {"edited note has no floor", 1.0f / 20.0f, true, false, 38},
        // An excluded layer keeps a sixth: 255 / 6.
        {"excluded layer keeps a sixth", 1.0f, false, true, 42},
    };
    for (const OpacityCase& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        const uint32_t loud = tone(3.0f, 3.5f, 440.0f, 8, 1, 8000, 0.01f);
        (void)loud;
        // Level share as a display level: amplitude scales by share^(1 / log10 4).
        const auto amplitude = static_cast<uint16_t>(8000.0 * std::pow(c.levelShare, 1.0 / 0.6020599913));
        const uint32_t quiet = tone(4.0f, 5.0f, 220.0f, 8, 1, amplitude, 0.01f);
        if (c.edited) {
            ASSERT_TRUE(startNoteEdits(static_cast<int32_t>(quiet), track));
        }
        if (c.excluded) {
            addNamedLayer(track, 6, u"Other layer");
            bodyOf(quiet).layerTypeSlots[0].type = 6;
            gTracks[track].layers[0].flags |= kLayerFlagSelected;
        }
        gHoverNote = static_cast<int32_t>(quiet);
        const uint32_t count = drawNotesFrame();
        gHoverNote = -1;
        EXPECT_NEAR(largestAlphaAt(count, 4.5f), c.alpha, 1);
        if (c.edited) {
            (void)endNoteEdits(-1, -1);
        }
    }
}

// Each render keeps its peak for the norms while the view's frames stay:
// after scrolls, zooms, a rebuilt louder note and the unpitched tool, the
// norms equal norms computed with every render's peak worked out afresh.
TEST_F(NotesLayer, NormsFromKeptPeaksEqualNormsComputedAfresh) {
    const uint32_t first = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    (void)tone(1.5f, 3.0f, 660.0f, 12, 1, 2000, 0.01f);
    (void)tone(6.0f, 9.0f, 330.0f, 8, 1, 6000, 0.01f);
    const std::function<void()> kChanges[] = {
        [] {},
        [] { gScrollX += 90.0f; },
        [] { gTimeZoom = 3.0f; },
        [this, first] {
            NoteBody& body = bodyOf(first + 1);
            for (int32_t i = 0; i < body.frameCount(); ++i) {
                body.harmonics[0]->amplitudes[i] = 20000;
            }
            invalidateNoteRenders(body.bodyId, false);
        },
        [] { gScrollX = 0.0f; },
        [] { gToolMode = 64; },
    };
    for (size_t c = 0; c < std::size(kChanges); ++c) {
        SCOPED_TRACE(c);
        kChanges[c]();
        uint32_t unused = 0;
        const NotesFrame frame = currentNotesFrame(&unused);
        const double period = gTracks[track].framePeriod;
        const int32_t a = static_cast<int32_t>(frame.viewStart / period);
        const int32_t b = static_cast<int32_t>(frame.viewEnd / period) + 1;
        (void)drawNotesFrame();
        computeNoteLevelNorms(a, b);
        const std::vector<float> kept(gNoteLevelNorms, gNoteLevelNorms + 3);
        for (int32_t i = 0; i < gNoteRenderCount; ++i) {
            gNoteRenders[i]->normPeakKnown = false;
        }
        computeNoteLevelNorms(a, b);
        EXPECT_EQ(kept, std::vector<float>(gNoteLevelNorms, gNoteLevelNorms + 3));
    }
}

// While a note is under the pointer, the notes its group code marked are
// drawn hovered too (no loss of 32 alpha), unless Alt is held.
TEST_F(NotesLayer, AltKeepsTheGroupOfTheNoteUnderThePointerFromBeingHovered) {
    ASSERT_FALSE(holdsTrackData());   // marks of the hover code stay while drawing
    const uint32_t pointed = tone(3.0f, 3.5f, 440.0f, 8, 1, 8000, 0.01f);
    const uint32_t member = tone(4.0f, 5.0f, 220.0f, 8, 1, 8000, 0.01f);
    note(track, member).flags |= kNoteFlagGroupedA;
    HeadlessUiHost host;
    setUiHost(&host);
    auto memberAlpha = [&] {
        gHoverNote = static_cast<int32_t>(pointed);
        const uint32_t count = drawNotesFrame();
        gHoverNote = -1;
        return largestAlphaAt(count, 4.5f);
    };
    const uint32_t hovered = memberAlpha();
    host.keysDown.push_back(0x12);
    const uint32_t withAlt = memberAlpha();
    setUiHost(nullptr);
    EXPECT_EQ(hovered, 255u);
    EXPECT_EQ(withAlt, 255u - 32u);
}

int32_t gTestClock = 0;
int32_t testClock() { return gTestClock; }

// A note of a layer that is switched off, or not soloed while another layer
// is, fades out over a tenth of a second and is then no longer drawn; the
// other layer's note stays.
TEST_F(NotesLayer, NotesOfHiddenLayersFadeOutAndGo) {
    struct Case {
        const char* name;
        int32_t ownLayerFlags;
        int32_t otherLayerFlags;
    };
    const Case kCases[] = {{"another layer soloed", 0, kLayerFlagSolo}, {"own layer switched off", kLayerFlagOff, 0}};
    setNoteDrawingClock(testClock);
    gRenderCacheHooks.renderEntry = noteAnimationList;   // the flash reaches the cache as the view installs it
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        const uint32_t hidden = tone(3.0f, 4.0f, 440.0f, 8, 1, 3000, 0.01f);
        const uint32_t other = tone(3.0f, 4.0f, 880.0f, 8, 1, 3000, 0.01f);
        addNamedLayer(track, 6, u"Other layer");
        bodyOf(other).layerTypeSlots[0].type = 6;
        gHoverNote = static_cast<int32_t>(hidden);
        // The largest alpha drawn on the row of a frequency at 3.5 s.
        auto alphaOnRow = [this](uint32_t count, float hz) { return largestAlphaAt(count, 3.5f, hz); };
        gTestClock = 1000;
        EXPECT_EQ(alphaOnRow(drawNotesFrame(), 440.0f), 255u);
        gTracks[track].layers[0].flags |= c.ownLayerFlags;
        findLayerEntry(6, track)->flags |= c.otherLayerFlags;
        EXPECT_EQ(alphaOnRow(drawNotesFrame(), 440.0f), 255u);   // the fade starts now
        gTestClock = 1005;
        EXPECT_NEAR(alphaOnRow(drawNotesFrame(), 440.0f), 128u, 1u);
        gTestClock = 1010;
        (void)drawNotesFrame();   // the fade ends and its render goes
        gTestClock = 1011;
        const uint32_t count = drawNotesFrame();
        EXPECT_EQ(alphaOnRow(count, 440.0f), 0u);
        EXPECT_GT(alphaOnRow(count, 880.0f), 0u);
        gTracks[track].layers[0].flags &= ~c.ownLayerFlags;
        findLayerEntry(6, track)->flags &= ~c.otherLayerFlags;
        gHoverNote = -1;
    }
    setNoteDrawingClock(nullptr);
}

// Across a jump of the pitch curve a note is interpolated over half frames;
// with Quantize Pitch it steps at the frame boundary.
TEST_F(NotesLayer, QuantizedPitchStepsWhereOtherNotesAreInterpolated) {
    gTimeZoom = 40.0f;   // 12.8 pixels a frame
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        const uint32_t n = tone(0.2f, 0.6f, 440.0f, 8, 1, 3000, 0.01f);
        NoteBody& body = bodyOf(n);
        for (int32_t f = 20; f < body.frameCount(); ++f) {
            body.pitchTrack[f] = 880.0f;
        }
        if (quantized) {
            addOwn(n, kEffectTypeQuantizePitch, 100.0f);
        }
        const uint32_t count = drawNotesFrame();
        const NoteRender* r = findNoteRender(note(track, n), 0);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ((r->flags & kRenderQuantized) != 0, quantized);
        // The middle of the band in the column a fifth of a frame after the jump.
        const float x = xOfTime(0.402f) + 0.5f;
        float top = 1e9f;
        float bottom = -1e9f;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left < x && q.right > x) {
                top = std::min(top, q.top);
                bottom = std::max(bottom, q.bottom);
            }
        }
        ASSERT_LT(top, bottom);
        const float middle = (top + bottom) / 2.0f;
        const auto high = static_cast<float>(yOfFrequency(880.0f));
        const auto low = static_cast<float>(yOfFrequency(440.0f));
        if (quantized) {
            EXPECT_NEAR(middle, high, 1.5f);
        } else {
            EXPECT_GT(middle, high + 10.0f);
            EXPECT_LT(middle, low - 10.0f);
        }
    }
}

// A frame of a render without a frequency leaves a gap in the band.
TEST_F(NotesLayer, AFrameWithoutFrequencyLeavesAGap) {
    const uint32_t n = tone(3.0f, 4.0f, 440.0f, 8, 1, 3000, 0.01f);
    uint32_t count = drawNotesFrame();
    NoteRender* r = findNoteRender(note(track, n), 0);
    ASSERT_NE(r, nullptr);
    // Frames 40 to 59 (3.4 to 3.6 s) lose their frequency.
    for (int32_t j = 40; j < 60; ++j) {
        r->logFrequency[j] = -1.0f;
        r->frequency[j] = 0.0f;
    }
    count = drawNotesFrame();
    auto drawnAt = [&](float t) {
        const float x = xOfTime(t) + 0.5f;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left < x && q.right > x) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(drawnAt(3.2f));
    EXPECT_FALSE(drawnAt(3.5f));
    EXPECT_TRUE(drawnAt(3.8f));
}

TEST_F(NotesLayer, ALoneQuietNoteIsDrawnOpaqueUnlessBelowTheFloor) {
    (void)tone(3.0f, 4.0f, 440.0f, 8, 1, 600, 0.01f);   // in the middle third of the view: full weight
    (void)drawNotesFrame();
    // Eight harmonics of 600: a display level well above the floor sets the norm.
    EXPECT_NEAR(gNoteLevelNorms[0], 32767.0 * std::pow(4800.0 / 32767.0, 0.6020599913), 1.0);
    resetNoteRenderCache();
    gTracks[track].noteLists[0].count = 0;
    (void)tone(3.0f, 4.0f, 440.0f, 1, 1, 20, 0.01f);
    (void)drawNotesFrame();
    EXPECT_FLOAT_EQ(gNoteLevelNorms[0], 1023.96875f);
}

TEST_F(NotesLayer, ASilentFrameOfAPlainNoteHasAlphaFive) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            if (i >= 40 && i < 60) {
                amplitudeRef(body, h, i) = 0;
            }
        }
    }
    const uint32_t count = drawNotesFrame();
    const float x = xOfTime(1.5f) + 0.5f;
    for (const DrawnQuad& q : noteQuads(count)) {
        if (q.left < x && q.right > x) {
            EXPECT_EQ(q.alpha(), 5u);
        }
    }
}

TEST_F(NotesLayer, SelectedNotesPulseEverySecondDraggedCopiesEveryHalfSecond) {
    struct Case {
        int32_t timer;
        int32_t at;       // centiseconds after the timer's start
        float value;
    };
    const Case kCases[] = {{0, 0, 0.0f}, {0, 25, 0.5f}, {0, 50, 1.0f}, {0, 75, 0.5f}, {0, 100, 0.0f},
                           {1, 0, 0.0f}, {1, 25, 1.0f}, {1, 50, 0.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.timer << " at " << c.at);
        (void)selectionPulse(c.timer, 1000);
        EXPECT_FLOAT_EQ(selectionPulse(c.timer, 1000 + c.at), c.value);
    }
}

TEST_F(NotesLayer, ADelayWithoutEchoesShowsAWhiteColumnEveryEightPixels) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    addOwn(n, kEffectTypeDelay, 0.25f, 0.0f);
    gTracks[track].layers[0].colour = 0x0000FF;
    const uint32_t count = drawNotesFrame();
    int32_t white = 0;
    for (const DrawnQuad& q : noteQuads(count)) {
        if ((q.colour & 0xFFFFFF) == 0xFFFFFF) {
            EXPECT_EQ(static_cast<int32_t>(q.left + 0.5f) % 8, 0);
            ++white;
        }
    }
    EXPECT_GT(white, 0);
}

TEST_F(NotesLayer, InTheTailOnlyTheEchoBandsAreDrawn) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 8, 1, 3000, 0.01f);
    addOwn(n, kEffectTypeDelay, 0.25f, 3.0f);
    const uint32_t count = drawNotesFrame();
    const float x = xOfTime(2.0f) + 0.5f;   // past the body, inside the 0.75 s tail
    float tallest = 0.0f;
    for (const DrawnQuad& q : noteQuads(count)) {
        if (q.left < x && q.right > x) {
            tallest = std::max(tallest, q.bottom - q.top);
        }
    }
    EXPECT_LE(tallest, 3.5f);   // half the main band's half thickness each side
}

// A render keeps what its note drew once the same inputs came twice in a
// row. Frames drawn from those kept vertices are the frames a fresh drawing
// gives, and a change of anything the columns are drawn from is drawn anew.
TEST_F(NotesLayer, KeptDrawingsGiveTheFrameAFreshDrawingGives) {
    auto drawn = [this] { return DrawnFrame::last(drawNotesFrame()); };
    auto dropKeptDrawings = [] {
        for (int32_t i = 0; i < gNoteRenderCount; ++i) {
            freeNoteRenderDrawing(gNoteRenders[i]->drawing);
            gNoteRenders[i]->drawing = nullptr;
        }
    };
    struct Case {
        const char* name;
        std::function<void(uint32_t first)> change;
    };
    const Case kCases[] = {
        {"nothing", [](uint32_t) {}},
        {"scroll", [](uint32_t) { gScrollX += 7.0f; }},
        {"zoom", [](uint32_t) { gTimeZoom = 5.0f; }},
        {"pitch window", [](uint32_t) { gViewLowPitch = 30.0f; }},
        {"hover", [](uint32_t first) { gHoverNote = static_cast<int32_t>(first); }},
        {"layer level", [this](uint32_t) { gTracks[track].layers[0].level -= 12; }},
        {"note moved", [this](uint32_t first) {
             NoteRecord& n = note(track, first);
             n.effectiveStart += 0.05f;
             n.effectiveEnd += 0.05f;
         }},
        {"selection", [this](uint32_t first) {
             initNoteGroups();
             ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), first, true, nullptr));
         }},
        {"louder note", [this](uint32_t first) {
             NoteBody& body = bodyOf(first + 2);
             for (int32_t i = 0; i < body.frameCount(); ++i) {
                 body.harmonics[0]->amplitudes[i] = 20000;
             }
             invalidateNoteRenders(body.bodyId, false);
         }},
    };
    // Frames of one case at one time: an animation a rebuilt render starts
    // moves with the clock, which a slow build sees advance between frames.
    setNoteDrawingClock(testClock);
    gRenderCacheHooks.renderEntry = noteAnimationList;   // the flash reaches the cache as the view installs it
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        gScrollX = 0.0f;
        gTimeZoom = 4.0f;
        gViewLowPitch = 24.0f;
        gHoverNote = -1;
        gTracks[track].layers[0].level = 0;
        const uint32_t first = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
        (void)tone(1.5f, 3.0f, 660.0f, 12, 1, 2000, 0.01f);
        (void)tone(2.5f, 4.0f, 330.0f, 8, 1, 1000, 0.01f);
        addOwn(first + 1, kEffectTypeHarmony, 0.25f, 3.0f);
        const DrawnFrame fresh = drawn();
        ASSERT_FALSE(fresh.vertices.empty());
        (void)drawn();   // the inputs come a second time: the drawing is kept
        EXPECT_TRUE(drawn() == fresh);
        c.change(first);
        const DrawnFrame changed = drawn();
        dropKeptDrawings();
        EXPECT_TRUE(changed == drawn());
        EXPECT_TRUE(drawn() == drawn());
    }
    setNoteDrawingClock(nullptr);
}

// A note's columns that continue the column before's line widen it: the
// frame keeps every pixel of one line per column in fewer quads. Notes
// with vibrato, a fade and a sweeping panning (selected ones split in two
// shades), one with a Harmony's voices, drawn in the walk and ahead, at
// display scales 1 and 1.5.
TEST_F(NotesLayer, WidenedLinesKeepThePixelsOfALinePerColumn) {
    setNoteDrawingClock(testClock);   // the selected notes' pulse alike in every frame
    // More notes than the walk draws alone: the builders draw them ahead.
    for (uint32_t i = 0; i < 2 * kFewestSharedItems; ++i) {
        const float hz = 110.0f * static_cast<float>(i + 2) / 2.0f;
        const uint32_t n = tone(0.5f + 0.3f * static_cast<float>(i), 3.0f + 0.2f * static_cast<float>(i), hz, 8,
                                1, 3000, 0.01f);
        NoteBody& body = bodyOf(n);
        const int32_t frames = body.frameCount();
        for (int32_t f = 0; f < frames; ++f) {
            const float vibrato = 0.3f * std::sin(static_cast<float>(f) * (0.05f + 0.03f * static_cast<float>(i)));
            body.pitchTrack[f] = hz * std::exp2(vibrato / 12.0f);
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                body.harmonics[h]->amplitudes[f] = static_cast<uint16_t>(3000 - 2500 * f / frames);
                panRef(body, h, f) = static_cast<int16_t>(-32767 + 65534 * f / frames);
            }
        }
    }
    addOwn(1, kEffectTypeHarmony, 0.25f, 3.0f);
    initNoteGroups();
    for (const uint32_t n : {1u, 2u}) {
        ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), n, true, nullptr));
    }
    for (const float scale : {1.0f, 1.5f}) {
        setDisplayScale(scale);
        for (const int32_t builders : {kWorkInWalk, 0}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", builders " << builders);
            setNoteRenderBuilders(builders);
            std::vector<uint32_t> pixels[2];
            uint32_t quadCount[2] = {};
            int width = 0;
            for (const bool widen : {false, true}) {
                setNoteLineWidening(widen);
                resetNoteRenderCache();
                const uint32_t count = drawNotesFrame();
                quadCount[widen] = count / 4;
                pixels[widen] = paint(count, &width);
            }
            setNoteLineWidening(true);
            EXPECT_LT(quadCount[1] * 4, quadCount[0] * 3);
            ASSERT_EQ(pixels[0].size(), pixels[1].size());
            size_t differing = 0;
            for (size_t p = 0; p < pixels[0].size(); ++p) {
                differing += pixels[0][p] != pixels[1][p] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0u);
        }
    }
    setNoteRenderBuilders(-1);
    setNoteDrawingClock(nullptr);
}

// While an edge drag stretches the selected notes, their columns are drawn
// once and mapped to each stretch. At the stretch they were drawn at the
// frame is the one drawn column by column; stretched or shrunk, each column
// shows what the column-by-column frame shows there or one column aside
// (the time a column samples is off by less than a column), and the level
// strip's sums stay; past half as long again the columns are drawn anew.
int32_t gTestInteraction = 0;

TEST_F(NotesLayer, AnEdgeDragMapsTheSelectedNotesColumnsToEachStretch) {
    setNoteDrawingClock(testClock);
    gNoteDrawingHooks.interactionState = [] { return gTestInteraction; };
    setNoteRenderBuilders(0);   // ahead, as a frame of many notes draws them
    gScrollX = 40.0f;           // the first note starts left of the view
    // A panning sweep steps each note's split row along its time, a fading
    // level its column levels.
    const uint32_t kNotes = 2 * kFewestSharedItems;
    for (uint32_t i = 0; i < kNotes; ++i) {
        const float start = 0.1f + 0.25f * static_cast<float>(i);
        const uint32_t n = tone(start, start + 1.0f + 0.1f * static_cast<float>(i % 4),
                                110.0f * static_cast<float>(i + 2) / 2.0f, 8, 1, 3000, 0.01f);
        NoteBody& body = bodyOf(n);
        body.framePeriod = 0.01f;
        const int32_t frames = body.frameCount();
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                body.harmonics[h]->amplitudes[f] = static_cast<uint16_t>(3000 - 2000 * f / frames);
                panRef(body, h, f) = static_cast<int16_t>(-32767 + 65534 * f / frames);
            }
        }
    }
    initNoteGroups();
    for (uint32_t n = 0; n < kNotes; ++n) {
        ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), n, true, nullptr));
    }
    NoteList& list = gTracks[track].noteLists[0];
    const std::vector<NoteRecord> placed(list.notes, list.notes + list.count);
    const float pivot = placed[0].effectiveStart;
    const float selectionEnd = gCurrentSelection->endTime;
    // The notes and the selection stretched about the first note's start, as
    // the drag's step leaves them.
    auto stretchTo = [&](float ratio) {
        const auto scale = [&](float t) { return pivot + (t - pivot) * ratio; };
        gCurrentSelection->endTime = scale(selectionEnd);
        for (uint32_t n = 0; n < list.count; ++n) {
            NoteRecord& record = list.notes[n];
            record.start = record.effectiveStart = scale(placed[n].effectiveStart);
            record.end = record.effectiveEnd = scale(placed[n].effectiveEnd);
            record.body->framePeriod = 0.01f * ratio;
            if (NoteRender* r = findNoteRender(record, 0); r != nullptr) {
                retimeNoteRender(record, r, track);
            }
        }
    };
    struct Frame {
        std::vector<uint32_t> pixels;
        std::vector<float> levels;
    };
    int width = 0;
    auto frameAt = [&](float ratio, int32_t interaction) {
        stretchTo(ratio);
        gTestInteraction = interaction;
        const uint32_t count = drawNotesFrame();
        Frame frame{paint(count, &width), gColumnLevels};
        return frame;
    };
    struct Case {
        float ratio;
        bool drawnAtIt;   // the columns are drawn at this stretch
    };
    const Case kCases[] = {{1.0f, true}, {1.2f, false}, {0.7f, false}, {1.6f, true}};
    std::vector<Frame> exact;
    for (const Case& c : kCases) {
        exact.push_back(frameAt(c.ratio, 0));
    }
    for (size_t k = 0; k < std::size(kCases); ++k) {
        SCOPED_TRACE(testing::Message() << "stretch " << kCases[k].ratio);
        const Frame dragged = frameAt(kCases[k].ratio, kDragNoteEndEdge);
        const Frame& want = exact[k];
        ASSERT_EQ(dragged.pixels.size(), want.pixels.size());
        if (kCases[k].drawnAtIt) {
            EXPECT_TRUE(dragged.pixels == want.pixels);
            EXPECT_TRUE(dragged.levels == want.levels);
            continue;
        }
        // Notes of different pitches keep to their own rows: each pixel is
        // the exact frame's in its row, in its column or one aside.
        const auto w = static_cast<size_t>(width);
        int32_t unmatched = 0;
        int32_t resampled = 0;
        for (size_t at = 0; at < want.pixels.size(); ++at) {
            const size_t x = at % w;
            const uint32_t p = dragged.pixels[at];
            const bool matched = p == want.pixels[at] || (x > 0 && p == want.pixels[at - 1]) ||
                                 (x + 1 < w && p == want.pixels[at + 1]);
            unmatched += matched ? 0 : 1;
            resampled += p != want.pixels[at] ? 1 : 0;
        }
        EXPECT_EQ(unmatched, 0);
        EXPECT_GT(resampled, 0);   // mapped, not drawn column by column
        ASSERT_EQ(dragged.levels.size(), want.levels.size());
        double draggedSum = 0.0;
        double wantSum = 0.0;
        for (size_t i = 0; i < want.levels.size(); ++i) {
            EXPECT_EQ(dragged.levels[i] > 0.0f, want.levels[i] > 0.0f) << "column " << i;
            draggedSum += dragged.levels[i];
            wantSum += want.levels[i];
        }
        EXPECT_NEAR(draggedSum, wantSum, 0.01 * wantSum);
    }
    gTestInteraction = 0;
    gNoteDrawingHooks.interactionState = nullptr;
    setNoteRenderBuilders(-1);
    setNoteDrawingClock(nullptr);
}

// A script's spotlight brightens the notes it shines on and only those:
// around the pointer the hovered note of a held view, at a point the source
// note or every note at the time. The notes it does not reach keep their
// kept drawings.
NoteSpotlight gTestSpotlight;
bool gTestSpotlightOn = false;

TEST_F(NotesLayer, SpotlightBrightensTheNotesItShinesOnAndNoOther) {
    gTracks[track].layers[0].colour = 0x604020;   // dark enough to brighten
    const uint32_t a = tone(1.0f, 2.0f, 440.0f, 8, 1, 3000, 0.01f);
    const uint32_t b = tone(2.5f, 3.5f, 660.0f, 8, 1, 3000, 0.01f);
    const int32_t bodyA = static_cast<int32_t>(note(track, a).body->bodyId);
    gNoteDrawingHooks.spotlight = [](NoteSpotlight* out) {
        *out = gTestSpotlight;
        return gTestSpotlightOn;
    };
    // The mean brightness of the note columns between two times.
    auto brightness = [](uint32_t count, float from, float to) {
        double sum = 0.0;
        int32_t n = 0;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left >= xOfTime(from) && q.right <= xOfTime(to)) {
                sum += ((q.colour >> 16) & 0xFF) + ((q.colour >> 8) & 0xFF) + (q.colour & 0xFF);
                ++n;
            }
        }
        return n > 0 ? sum / n : 0.0;
    };
    auto spot = [](float strength, int32_t kind, bool around, int32_t source, bool hasTime, float time) {
        NoteSpotlight s;
        s.strength = strength;
        s.kind = kind;
        s.aroundPointer = around;
        s.width = 0.5f;
        s.rampIn = 0.005f;
        s.rampOut = 0.005f;
        s.sourceBodyId = source;
        s.hasTime = hasTime;
        s.time = time;
        return s;
    };
    struct Case {
        const char* name;
        bool on;
        NoteSpotlight spotlight;
        bool hoverA;
        bool brightensA;
        bool brightensB;
    };
    const Case kCases[] = {
        {"none", false, spot(1.0f, 2, true, 0, false, 0.0f), true, false, false},
        {"strength 0", true, spot(0.0f, 2, false, bodyA, false, 0.0f), false, false, false},
        {"source note, whole", true, spot(1.0f, 2, false, bodyA, false, 0.0f), false, true, false},
        {"source note, percussion only", true, spot(1.0f, 1, false, bodyA, false, 0.0f), false, false, false},
        {"source note at a time", true, spot(1.0f, 0, false, bodyA, true, 1.5f), false, true, false},
        {"every note at 3.0 s", true, spot(1.0f, 2, false, 0, true, 3.0f), false, false, true},
        {"around the pointer, hovered", true, spot(1.0f, 2, true, 0, false, 0.0f), true, true, false},
        {"around the pointer, view not held", true, spot(1.0f, 2, false, 0, false, 0.0f), true, false, false},
    };
    gPointerTime = 1.5f;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gHoverNote = c.hoverA ? static_cast<int32_t>(a) : -1;
        gTestSpotlightOn = false;
        const uint32_t plainCount = drawNotesFrame();
        const double plainA = brightness(plainCount, 1.0f, 2.0f);
        const double plainB = brightness(plainCount, 2.5f, 3.5f);
        ASSERT_GT(plainA, 0.0);
        ASSERT_GT(plainB, 0.0);
        gTestSpotlightOn = c.on;
        gTestSpotlight = c.spotlight;
        (void)drawNotesFrame();
        const uint32_t count = drawNotesFrame();
        EXPECT_EQ(brightness(count, 1.0f, 2.0f) > plainA + 1.0, c.brightensA);
        EXPECT_EQ(brightness(count, 2.5f, 3.5f) > plainB + 1.0, c.brightensB);
        // A note the spotlight leaves keeps its drawing; a lit one is drawn anew.
        EXPECT_EQ(noteRenderDrawingBytes(findNoteRender(note(track, a), 0)) == 0, c.brightensA);
        EXPECT_EQ(noteRenderDrawingBytes(findNoteRender(note(track, b), 0)) == 0, c.brightensB);
    }
    gHoverNote = -1;
    gNoteDrawingHooks.spotlight = nullptr;
}

// A boxed group the user collapsed ("Hide Grouped Audio") leaves its notes out
// of the move tool's drawing; shown again, they are drawn. A note outside the
// group is drawn either way.
TEST_F(NotesLayer, TheMoveToolLeavesTheNotesOfACollapsedGroupOut) {
    const uint32_t first = tone(1.0f, 1.5f, 440.0f, 8, 1, 8000, 0.01f);
    const uint32_t second = tone(2.0f, 2.5f, 440.0f, 8, 1, 8000, 0.01f);
    (void)tone(3.0f, 3.5f, 440.0f, 8, 1, 8000, 0.01f);
    initNoteGroups();
    ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), first, true, nullptr));
    ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), second, true, nullptr));
    AudioGroup* group = groupNotes(gCurrentSelection, kAudioGroupFlagBoxed | kAudioGroupFlagHidden, 0);
    ASSERT_NE(group, nullptr);
    const int32_t id = group->id;
    clearSelection(false, false, false);
    gToolMode = kToolMove;
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        AudioGroup* g = findAudioGroup(gTracks[track], id);
        ASSERT_NE(g, nullptr);
        g->flags = static_cast<uint16_t>(hidden ? g->flags | kAudioGroupFlagHidden : g->flags & ~kAudioGroupFlagHidden);
        resetNoteRenderCache();
        // The painter holds the track data, so the pass writes its marks.
        lockTrackData();
        const uint32_t count = drawNotesFrame();
        unlockTrackData();
        EXPECT_EQ(largestAlphaAt(count, 1.25f, 440.0f) > 0, !hidden);
        EXPECT_EQ(largestAlphaAt(count, 2.25f, 440.0f) > 0, !hidden);
        EXPECT_GT(largestAlphaAt(count, 3.25f, 440.0f), 0u);
    }
}

}  // namespace
