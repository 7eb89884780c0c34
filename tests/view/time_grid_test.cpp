// Time grid and ruler: the step of the ruler by zoom, bar lines dimmed at
// far zoom, bars continued past the last one, time labels without bars,
// and marker names that give way to labels further left.
#include <algorithm>
#include <cmath>

#include "note_view_fixture.h"

namespace {

class TimeGrid : public NoteViewTest {
protected:
    // The alphas of the vertical grid lines near x.
    std::vector<uint32_t> lineAlphasAt(uint32_t count, float x) {
        std::vector<uint32_t> out;
        for (const DrawnQuad& q : quads(count)) {
            if (q.right - q.left <= 1.01f && q.left <= x + 1.0f && q.right >= x - 1.0f) {
                out.push_back(q.alpha());
            }
        }
        return out;
    }
    uint32_t drawGrid() {
        uint32_t count = 0;
        drawTimeGrid(currentNotesFrame(&count), 20.0f, false);
        return count;
    }
    void bars(std::initializer_list<float> ends, uint16_t numerator) {
        int32_t i = 0;
        for (const float end : ends) {
            gTracks[track].barEnds[i++] = end;
        }
        gTracks[track].barCount = i;
        gTracks[track].firstBarStart = 0.0f;
        gTracks[track].timeSigNumerator = numerator;
        gTracks[track].timeSigDenominator = 4;
    }
};

TEST_F(TimeGrid, TheRulerStepFollowsTheZoom) {
    struct Case {
        float zoom;
        float step;
    };
    const Case kCases[] = {{0.01f, 512.0f}, {0.01171875f, 512.0f}, {0.02f, 256.0f}, {0.5f, 8.0f},
                           {1.5f, 4.0f},    {4.0f, 1.0f},          {12.0f, 0.5f},   {30.0f, 0.2f}, {31.0f, 0.1f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(gridStepSeconds(c.zoom), c.step);
    }
}

TEST_F(TimeGrid, BarLinesWithoutBeatsAreDimmedAtFarZoom) {
    struct Case {
        float zoom;
        uint32_t alpha;
    };
    // A 3/4 bar far out has only its bar line: 192 less min(1 - zoom, 0.75).
    const Case kCases[] = {{0.5f, 96}, {0.1f, 48}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.zoom);
        gTimeZoom = c.zoom;
        bars({30.0f, 60.0f, 90.0f}, 3);
        const uint32_t count = drawGrid();
        const std::vector<uint32_t> alphas = lineAlphasAt(count, xOfTime(30.0f) + 0.5f);
        ASSERT_FALSE(alphas.empty());
        EXPECT_EQ(alphas.front(), c.alpha);
    }
}

TEST_F(TimeGrid, BarsContinuePastTheLastBarWithItsLength) {
    gStatusValues.beatMarkers = 0;
    bars({2.0f, 4.0f}, 4);
    const uint32_t count = drawGrid();
    for (const float t : {2.0f, 4.0f, 6.0f}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(lineAlphasAt(count, xOfTime(t) + 0.5f).empty());
    }
    EXPECT_TRUE(lineAlphasAt(count, xOfTime(5.0f) + 0.5f).empty());
}

TEST_F(TimeGrid, WithoutBarsTheRulerShowsATimeAtEveryGridStep) {
    gTracks[track].barCount = 0;
    setDrawRecording(true);
    clearRecordedDraws();
    uint32_t unused = 0;
    const NotesFrame frame = currentNotesFrame(&unused);
    drawRuler(frame, 1.0f);
    int32_t labels = 0;
    for (const RecordedDraw& d : recordedDraws()) {
        if (d.kind == RecordedDraw::Text && d.text.find(u':') != std::u16string::npos) {
            ++labels;
        }
    }
    setDrawRecording(false);
    // One label per second of the view (zoom 4: 128 pixels a second).
    const auto seconds = static_cast<int32_t>(std::floor(frame.viewEnd)) - static_cast<int32_t>(std::ceil(frame.viewStart)) + 1;
    EXPECT_NEAR(labels, seconds, 1);
}

TEST_F(TimeGrid, BeatLabelsOfABarGridReadTheirOwnTimes) {
    // 4/4 bars of 3 s: beats 0.75 s apart, which whole seconds would show
    // as repeated times.
    bars({3.0f, 6.0f, 9.0f, 12.0f}, 4);
    gStatusValues.barlines = 1;
    setDrawRecording(true);
    clearRecordedDraws();
    uint32_t unused = 0;
    drawRuler(currentNotesFrame(&unused), 1.0f);
    std::vector<std::u16string> labels;
    for (const RecordedDraw& d : recordedDraws()) {
        if (d.kind == RecordedDraw::Text && d.text.find(u':') != std::u16string::npos) {
            labels.push_back(d.text);
        }
    }
    setDrawRecording(false);
    ASSERT_GE(labels.size(), 4u);
    EXPECT_NE(std::find(labels.begin(), labels.end(), u"0:00.8"), labels.end());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end());
}

TEST_F(TimeGrid, AMarkerNameOverlappingALabelIsSkippedButItsLineIsDrawn) {
    gTracks[track].barCount = 0;
    ASSERT_TRUE(addMarker(0.0f, u"Intro", 0x00FF00, track));
    gRulerLabelCount = 0;
    gRulerLabels[gRulerLabelCount++] = RulerLabel{RenderRect{0, 0, 2000, 200}, 0, false};
    gFrameHover.scaleItem = 0;   // the label list is kept while a label is hovered
    setDrawRecording(true);
    clearRecordedDraws();
    uint32_t count = 0;
    const NotesFrame frame = currentNotesFrame(&count);
    drawRuler(frame, 1.0f);
    bool named = false;
    for (const RecordedDraw& d : recordedDraws()) {
        named = named || (d.kind == RecordedDraw::Text && d.text == u"Intro");
    }
    setDrawRecording(false);
    gFrameHover.scaleItem = -1;
    EXPECT_FALSE(named);
    drawTimeGrid(frame, 20.0f, false);
    EXPECT_FALSE(lineAlphasAt(count, xOfTime(barLineTime(track, 0.0f)) + 0.5f).empty());
}

// The "Set Scale" labels are what a press on the ruler opens the scale menu
// from: each answers its own bar, time labels and the rest answer none.
TEST_F(TimeGrid, SetScaleLabelsAreTheRulersScaleButtons) {
    bars({2.0f, 4.0f, 6.0f, 8.0f}, 4);
    gRulerLabelCount = 0;
    gRulerLabels[gRulerLabelCount++] = RulerLabel{RenderRect{0, 0, 40, 10}, -1, false};   // a time label
    gFrameHover.ruler = true;
    uint32_t count = 0;
    const NotesFrame frame = currentNotesFrame(&count);
    drawSetScaleLabels(frame, static_cast<float>(frame.axisTop - 42), 1.0f, 0, 4);
    gFrameHover.ruler = false;
    EXPECT_EQ(rulerScaleLabelAt(5, 5), -1);
    int32_t found = 0;
    for (int32_t i = 1; i < gRulerLabelCount; ++i) {
        const RulerLabel& label = gRulerLabels[i];
        ASSERT_TRUE(label.scale);
        const int32_t x = (label.rect.left + label.rect.right) / 2;
        const int32_t y = (label.rect.top + label.rect.bottom) / 2;
        EXPECT_EQ(rulerScaleLabelAt(x, y), label.index);
        EXPECT_EQ(rulerScaleLabelAt(x, label.rect.bottom), -1);
        ++found;
    }
    EXPECT_GE(found, 2);
    gRulerLabelCount = 0;
}

}  // namespace

// The names the ruler draws are what a press on the marker strip finds: the
// marker's own index from its line to the end of its name; a name that was
// not drawn (it overlapped a label) finds nothing.
TEST_F(TimeGrid, DrawnMarkerNamesAreFoundUnderThePointer) {
    bars({2.0f, 4.0f, 6.0f, 8.0f}, 4);
    ASSERT_TRUE(addMarker(1.0f, u"Verse 1", 0xC0FFFF, track));
    ASSERT_TRUE(addMarker(2.0f, u"Chorus 1", 0xFFC0FF, track));
    gRulerLabelCount = 0;
    uint32_t unused = 0;
    drawRuler(currentNotesFrame(&unused), 1.0f);
    const auto lineX = [&](float bar) { return static_cast<int32_t>(std::round(xOfTime(barLineTime(track, bar)))); };
    EXPECT_EQ(rulerMarkerLabelAt(lineX(1.0f) + 1), 0);
    EXPECT_EQ(rulerMarkerLabelAt(lineX(1.0f) + 20), 0);
    EXPECT_EQ(rulerMarkerLabelAt(lineX(2.0f) + 20), 1);
    EXPECT_EQ(rulerMarkerLabelAt(lineX(1.0f) - 20), -1);
    EXPECT_EQ(rulerMarkerLabelAt(lineX(2.0f) - 30), -1);   // past the first name, before the second line
}
