// Unpitched notes: bands too faint to draw, the opacity floor of a faint
// band, the row cells of the unpitched tool (32 frequency steps at most,
// equal rows merged into one run), and the cells' share of the batch.
#include <algorithm>
#include <initializer_list>

#include "document/audio_groups.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "note_view_fixture.h"
#include "view/note_drawing_internal.h"

namespace {

class UnpitchedNotes : public NoteViewTest {
protected:
    // A noise note: harmonics as bands of step Hz from lowHz, one value for all frames.
    uint32_t noise(float start, float end, float lowHz, float step, int32_t harmonics, uint16_t amplitude) {
        const uint32_t n = tone(start, end, lowHz, harmonics, 1, amplitude, 0.01f);
        NoteBody& body = bodyOf(n);
        EXPECT_TRUE(body.resize(-1, 255, nullptr, 0.0f, 1));
        body.flags |= kBodyFlagSingleValue;
        body.pitchTrack[0] = lowHz;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            body.harmonics[h]->frequencies[0] = lowHz + step * static_cast<float>(h);
        }
        return n;
    }
    std::vector<DrawnQuad> quadsAt(uint32_t count, float t) {
        const float x = xOfTime(t) + 1.0f;
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : noteQuads(count)) {
            if (q.left <= x && q.right >= x) {
                out.push_back(q);
            }
        }
        return out;
    }
};

TEST_F(UnpitchedNotes, ABandOfHalfAnAmplitudeOrLessIsNotDrawn) {
    struct Case {
        uint16_t amplitude;
        bool drawn;
    };
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.amplitude);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        (void)noise(3.0f, 4.0f, 200.0f, 100.0f, 2, c.amplitude);
        const uint32_t count = drawNotesFrame();
        EXPECT_EQ(!quadsAt(count, 3.5f).empty(), c.drawn);
    }
}

TEST_F(UnpitchedNotes, OutsideTheUnpitchedToolAFaintBandKeepsFifteenPercent) {
    const uint32_t n = noise(3.0f, 4.0f, 200.0f, 100.0f, 2, 1);
    gHoverNote = static_cast<int32_t>(n);
    const uint32_t count = drawNotesFrame();
    gHoverNote = -1;
    const std::vector<DrawnQuad> bands = quadsAt(count, 3.5f);
    ASSERT_FALSE(bands.empty());
    for (const DrawnQuad& q : bands) {
        EXPECT_EQ(q.alpha(), 38u);   // 0.15 x 255
    }
}

// The vertical attachment: an unpitched note of a plain audio group sits at
// the height of the loudest pitched note of its layer and group beside it,
// and the other members of its group take that height; a pitched note of
// another group is no neighbour.
TEST_F(UnpitchedNotes, AGroupSitsAtTheHeightOfItsPitchedNeighbour) {
    ASSERT_FALSE(holdsTrackData());   // the group marks set here stay while drawing
    const uint32_t pitched = tone(2.5f, 3.0f, 880.0f, 8, 1, 3000, 0.01f);
    const uint32_t first = noise(3.0f, 3.5f, 200.0f, 100.0f, 2, 1000);
    const uint32_t stranger = noise(3.0f, 3.4f, 200.0f, 100.0f, 2, 1000);
    const uint32_t second = noise(5.0f, 5.5f, 200.0f, 100.0f, 2, 1000);
    auto group = [this](std::initializer_list<uint32_t> notes) {
        NoteGroupNode* node = newNoteGroup(static_cast<int16_t>(track), 0, false);
        for (const uint32_t n : notes) {
            EXPECT_TRUE(addNoteToGroup(node, static_cast<uint16_t>(track), n, true, nullptr));
        }
        EXPECT_NE(groupNotes(node, 0, 0), nullptr);
        freeNoteGroup(node);
    };
    group({pitched, first, second});
    group({stranger});
    ASSERT_NE(note(track, first).audioGroupId, 0);
    ASSERT_NE(note(track, stranger).audioGroupId, note(track, first).audioGroupId);
    for (const uint32_t n : {first, stranger, second}) {
        note(track, n).flags |= kNoteFlagGroupedB;
    }
    (void)drawNotesFrame();
    const int32_t offset = unpitchedOffsetOf(bodyOf(first).bodyId);
    EXPECT_GT(offset, 0);
    EXPECT_EQ(unpitchedOffsetOf(bodyOf(second).bodyId), offset);
    EXPECT_EQ(unpitchedOffsetOf(bodyOf(stranger).bodyId), 0);
}

// In the unpitched tool a note placed by the vertical attachment is painted
// directly, 60 % whiter, while a note without an offset goes into the cells
// in its layer's colour.
TEST_F(UnpitchedNotes, InTheUnpitchedToolAnAttachedNoteIsPaintedWhiterOutsideTheCells) {
    ASSERT_FALSE(holdsTrackData());
    gTracks[track].layers[0].colour = 0x000080;   // red 128
    // A low neighbour keeps the lifted bands inside the view.
    const uint32_t pitched = tone(2.5f, 3.0f, 60.0f, 8, 1, 3000, 0.01f);
    const uint32_t attached = noise(3.0f, 3.5f, 40.0f, 20.0f, 2, 3000);
    const uint32_t alone = noise(6.0f, 6.5f, 40.0f, 20.0f, 2, 3000);
    NoteGroupNode* node = newNoteGroup(static_cast<int16_t>(track), 0, false);
    for (const uint32_t n : {pitched, attached}) {
        ASSERT_TRUE(addNoteToGroup(node, static_cast<uint16_t>(track), n, true, nullptr));
    }
    ASSERT_NE(groupNotes(node, 0, 0), nullptr);
    freeNoteGroup(node);
    note(track, attached).flags |= kNoteFlagGroupedB;
    note(track, alone).flags |= kNoteFlagGroupedB;
    gToolMode = 64;
    const uint32_t count = drawNotesFrame();
    ASSERT_TRUE(unpitchedCellsValid());
    ASSERT_GT(unpitchedOffsetOf(bodyOf(attached).bodyId), 0);
    // Components of the quads at a time: 128 + 0.6 x 127 = 204 red, 0.6 x 255 = 153 green.
    auto whitened = [&](float t) {
        bool found = false;
        for (const DrawnQuad& q : quadsAt(count, t)) {
            const uint32_t red = q.colour >> 16 & 0xFF;
            const uint32_t green = q.colour >> 8 & 0xFF;
            found = found || (red >= 202 && red <= 206 && green >= 151 && green <= 155);
        }
        return found;
    };
    EXPECT_TRUE(whitened(3.25f));
    EXPECT_FALSE(whitened(6.25f));
    EXPECT_FALSE(quadsAt(count, 6.25f).empty());   // painted from the cells
}

TEST_F(UnpitchedNotes, ThirtyTwoFrequencyStepsAtMostAndTheBandsOfA33rdAreLost) {
    resetUnpitchedCells(600, 1000);
    for (int32_t i = 0; i < 33; ++i) {
        accumulateUnpitchedCell(10, 1, 3, 50.0f + static_cast<float>(i), 100.0f, 255.0f, 0.0f, 0.0f);
    }
    EXPECT_EQ(unpitchedCellBufferCount(), 32);
}

TEST_F(UnpitchedNotes, EqualRowsAreMergedIntoOneRunAndAChangeStartsAnother) {
    struct Case {
        const char* name;
        bool change;
        size_t runs;
    };
    const Case kCases[] = {{"four equal rows", false, 1}, {"a brighter row in the middle", true, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteDrawingState();
        uint32_t count = 0;
        NotesFrame frame = currentNotesFrame(&count);
        resetUnpitchedCells(600, frame.area.right - frame.area.left);
        accumulateUnpitchedCell(4, 10, 14, 100.0f, 120.0f, 255.0f, 128.0f, 0.0f);
        if (c.change) {
            accumulateUnpitchedCell(4, 12, 13, 100.0f, 40.0f, 255.0f, 128.0f, 0.0f);
        }
        drawUnpitchedCells(frame);
        EXPECT_EQ(quads(count).size(), c.runs);
    }
}

// A 1,000-pixel view on a 2.7 Hz bin asks for about 15 million slots of
// cells: their share is capped at half the batch so the notes still draw.
TEST_F(UnpitchedNotes, TheCellsTakeAtMostHalfTheBatch) {
    gTracks[track].samplesPerFrame = 8192;   // 44.1 kHz / 16,384 = 2.7 Hz bins
    gToolMode = 64;
    (void)tone(3.0f, 4.0f, 440.0f, 8, 1, 3000, 0.01f);
    const uint32_t count = drawNotesFrame();
    EXPECT_LE(gNoteVertexReserve, gVertexCapacity / 2 + 8 * 1000 + 400 * 16);
    EXPECT_GT(count, 0u);
}

}  // namespace
