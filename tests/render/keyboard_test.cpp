// The keyboard in the pitch axis: keys without notes in warm grey, a key with
// one note in exactly its layer's colour, the bottom strip, and the labels of
// coloured keys.
#include <algorithm>
#include <vector>

#include "document_fixture.h"
#include "render_fixture.h"

namespace {

bool batchHasColour(uint32_t count, uint32_t colour) {
    for (uint32_t i = 0; i < count; ++i) {
        if (gVertexBatch[i].colour == colour) {
            return true;
        }
    }
    return false;
}

class Keyboard : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        mHarness = std::make_unique<RenderHarness>();
        ASSERT_TRUE(createRenderer(mHarness->window));
    }
    void TearDown() override {
        mHarness.reset();
        DocumentTest::TearDown();
    }
    // The axis from MIDI 21 to 108 over 150 pixels of the 200-pixel window.
    uint32_t draw(const KeyColourSum* sums, int32_t pass) {
        uint32_t count = 0;
        const float scale = 150.0f / (8.339503f - 3.314186f);
        drawKeyboard(&count, RenderHarness::kHeight, 3.314186f, scale, sums, {0, 0, 300, RenderHarness::kHeight}, 200,
                     pass);
        return count;
    }
    std::unique_ptr<RenderHarness> mHarness;
};

TEST_F(Keyboard, KeysWithoutNotesAreWarmGreyAndAColouredKeyTakesItsLayerColourExactly) {
    const int32_t t = addTrack();
    addNamedLayer(t, 3, u"Lead");
    gLayerTypes[3].colour = 0x4080C0;  // COLORREF: red 0xC0, green 0x80, blue 0x40
    for (int32_t i = 0; i < gTracks[t].layerCount; ++i) {
        gTracks[t].layers[i].colour = 0x4080C0;
    }
    const uint32_t index = appendNoteWithBody(t, 0.0f, 1.0f, 261.63f);
    NoteRecord& note = gTracks[t].noteLists[0].notes[index];
    note.body->layerTypeSlots[0].type = 3;
    const uint32_t layerArgb = 0xC8C08040;  // alpha 200, then red, green, blue
    ASSERT_EQ(layerColour(3), 0x4080C0);

    std::vector<KeyColourSum> sums(kKeyCount);
    addNoteColourToKey(sums.data(), 60, note);
    NoteRecord bodiless{};
    addNoteColourToKey(sums.data(), 61, bodiless);  // no body: nothing
    EXPECT_EQ(sums[60].count, 1);
    EXPECT_EQ(sums[61].count, 0);

    const uint32_t count = draw(sums.data(), 1);
    EXPECT_TRUE(batchHasColour(count, 0xC8B0A0A0));  // alpha 200
    EXPECT_TRUE(batchHasColour(count, layerArgb));
    EXPECT_TRUE(batchHasColour(count, 0xFF06141E));  // the strip below the axis

    mHarness->clear(0xFF000000);
    drawVertexBatch(count);
    RenderHarness::snapshot(mHarness->pixels(), RenderHarness::kWidth, RenderHarness::kHeight, "keyboard");
}

TEST_F(Keyboard, EveryColouredKeyGetsItsNoteNameDrawnOutlined) {
    std::vector<KeyColourSum> sums(kKeyCount);
    sums[60] = {200, 100, 50, 1};
    sums[72] = {10, 200, 10, 1};
    sums[73] = {10, 200, 10, 1};  // neighbours: smaller labels
    setDrawRecording(true);
    draw(sums.data(), 2);
    setDrawRecording(false);
    std::vector<std::u16string> names;
    for (const RecordedDraw& d : recordedDraws()) {
        if (std::find(names.begin(), names.end(), d.text) == names.end()) {
            names.push_back(d.text);
        }
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::u16string> expected = {u"C#5", u"C4", u"C5"};
    EXPECT_EQ(names, expected);
    // Each label is drawn five times: four outlines and the text.
    EXPECT_EQ(recordedDraws().size(), 15u);
}

}  // namespace
