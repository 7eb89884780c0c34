// Hooks of later areas: the defaults that stand in for them, and installing
// and resetting them.
#include "document/document_hooks.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Calls TLAddTrack and checks the wave state and metronome layer the slot ends up with: under the
// default hooks, under installed ones, and after resetDocumentHooks. The hooks are global, so the
// fixture's reset around each test keeps an installed hook from reaching the next one.
class DocumentHooks : public DocumentTest {};

TEST_F(DocumentHooks, ResettingTheWaveStateGivesSixteenBitMonoAt48kHz) {
    const int32_t slot = TLAddTrack(0, 1, true, true, false, false, false);
    ASSERT_EQ(slot, 0);
    const WaveFormatRecord& format = gTracks[0].waveFormat;
    EXPECT_EQ(format.formatTag, 1);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.samplesPerSecond, 48000u);
    EXPECT_EQ(format.blockAlign, 2);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(gTracks[0].samplesPerFrame, 512);
}

TEST_F(DocumentHooks, TheCurrentSlotKeepsItsWaveStateWhileAnalysing) {
    const int32_t t = addTrack();
    gTracks[t].frameCount = 300;
    gTracks[t].sliceEndFrame = 40;
    // addTrack made this slot the current one, so the flag protects its 300 frames. Once the flag
    // is cleared, the same call on the same slot sets them to 0.
    gAnalysisRunning = true;
    EXPECT_EQ(TLAddTrack(t, 1, true, true, false, false, false), t);
    EXPECT_EQ(gTracks[t].frameCount, 300);
    EXPECT_EQ(gTracks[t].sliceEndFrame, 40);
    gAnalysisRunning = false;
    EXPECT_EQ(TLAddTrack(t, 1, true, true, false, false, false), t);
    EXPECT_EQ(gTracks[t].frameCount, 0);
    EXPECT_EQ(gTracks[t].sliceEndFrame, 0);
}

TEST_F(DocumentHooks, InstalledHooksReplaceTheDefaultsUntilReset) {
    gDocumentAnalysisHooks.initMetronomeLayer = [](LayerEntry* layer) {
        *layer = LayerEntry{};
        layer->id = kMetronomeLayerId;
        layer->level = -128;
    };
    gDocumentEditingHooks.resetTrackWaveState = [](uint32_t slot, bool, bool) {
        gTracks[slot].frameCount = 77;
        return true;
    };
    ASSERT_EQ(TLAddTrack(0, 1, true, true, false, false, false), 0);
    EXPECT_EQ(gTracks[0].metronomeLayer.level, -128);
    EXPECT_EQ(gTracks[0].frameCount, 77);
    resetDocumentHooks();
    // Slot 0 is used again on purpose: the defaults have to overwrite what the installed hooks
    // left there.
    ASSERT_EQ(TLAddTrack(0, 1, true, true, false, false, false), 0);
    EXPECT_EQ(gTracks[0].metronomeLayer.level, 0);
    EXPECT_EQ(std::u16string(gTracks[0].metronomeLayer.name), u"Metronome");
    EXPECT_EQ(gTracks[0].frameCount, 0);
}

}  // namespace
