// A stem export rendered for real: a Zel of a bass layer (a 110 Hz tone at
// 0.5-1.5 s) and a drums layer (a 330 Hz tone at 2.5-3.5 s), with a second
// open Zel that sounds at 4.5-5.5 s. Each pass's render is measured in the
// three spans before it is encoded: a stem holds its own layers and nothing of
// the other layers or of the other Zel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_codecs_internal.h"
#include "audio_fixture.h"
#include "document/layers.h"
#include "test_support.h"

namespace {

constexpr uint16_t kBassLayer = 41;
constexpr uint16_t kDrumsLayer = 42;
constexpr double kSpans[3][2] = {{0.7, 1.3}, {2.7, 3.3}, {4.7, 5.3}};   // bass, drums, other Zel

// Per render pass: the level (dB of full scale) of each span.
std::vector<std::vector<double>> gPassLevels;

double spanDb(const std::vector<uint8_t>& bytes, size_t data, double from, double to) {
    double sum = 0.0;
    size_t count = 0;
    for (auto frame = static_cast<size_t>(from * kTestRate); frame < static_cast<size_t>(to * kTestRate); ++frame) {
        for (size_t channel = 0; channel < 2 && data + frame * 4 + 4 <= bytes.size(); ++channel) {
            int16_t sample = 0;
            std::memcpy(&sample, &bytes[data + frame * 4 + channel * 2], 2);
            sum += static_cast<double>(sample) * sample;
            ++count;
        }
    }
    return 10.0 * std::log10(std::max(sum / static_cast<double>(std::max<size_t>(count, 1)), 1e-12) /
                             (32768.0 * 32768.0));
}

// The whole document rendered as the window's exports render it, then measured.
bool renderAndMeasure(const char16_t* path, int32_t rate, int32_t channels, int32_t bits, int32_t slot,
                      const NoteGroupNode*) {
    if (!renderRangeToWaveFile(-1.0f, -1.0f, nullptr, path, false, false, rate, channels, bits, slot)) {
        return false;
    }
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(path));
    size_t data = 12;
    uint32_t size = 0;
    while (data + 8 <= bytes.size()) {
        std::memcpy(&size, &bytes[data + 4], 4);
        if (std::memcmp(&bytes[data], "data", 4) == 0) {
            break;
        }
        data += 8 + size;
    }
    data += 8;
    std::vector<double> levels;
    for (const auto& span : kSpans) {
        levels.push_back(spanDb(bytes, data, span[0], span[1]));
    }
    gPassLevels.push_back(levels);
    return true;
}

bool acceptPackage(const char16_t* const*, const char16_t* const*, const char16_t* const*, const char16_t*) {
    return true;
}

class StemRender : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        freshUiHost();
        resetCodecHooks();
        gCodecHooks.renderToWaveFile = renderAndMeasure;
        gCodecHooks.callSaveStems = acceptPackage;
        gPassLevels.clear();
    }
    void TearDown() override {
        resetCodecHooks();
        AudioTest::TearDown();
    }
    void addStemLayer(uint16_t id, const char16_t* name, uint16_t stem) {
        addNamedLayer(track, id, name);
        LayerEntry* layer = findLayerEntry(id, track);
        ASSERT_NE(layer, nullptr);
        layer->stem = stem;
    }
};

TEST_F(StemRender, EachStemHoldsOnlyItsOwnLayersOfItsOwnZel) {
    addStemLayer(kBassLayer, u"Bass", 1);
    addStemLayer(kDrumsLayer, u"Drums", 3);
    bodyOf(tone(0.5f, 1.5f, 110.0f, 4)).layerTypeSlots[0].type = kBassLayer;
    bodyOf(tone(2.5f, 3.5f, 330.0f, 4)).layerTypeSlots[0].type = kDrumsLayer;
    // Another open Zel with a note of its own.
    const int32_t stemTrack = track;
    const int32_t stemRow = gCurrentZelRow;
    const int32_t other = newZel();
    track = gZelList[other].slot;
    gCurrentZelRow = other;
    gCurrentTrack = track;
    gTracks[track].framePeriod = gTracks[stemTrack].framePeriod;
    tone(4.5f, 5.5f, 660.0f, 4);
    track = stemTrack;
    gCurrentZelRow = stemRow;
    gCurrentTrack = stemTrack;
    TempDir dir;
    ASSERT_EQ(exportStems(dir.wideFile("song.stem.mp4").c_str(), kTestRate, 2, 16, stemTrack, nullptr), 0);

    // Passes: drums, bass, other, vocals, full mix; which spans sound in each.
    const bool heard[5][3] = {{false, true, false},
                              {true, false, false},
                              {false, false, false},
                              {false, false, false},
                              {true, true, false}};
    ASSERT_EQ(gPassLevels.size(), 5u);
    for (size_t pass = 0; pass < 5; ++pass) {
        for (size_t span = 0; span < 3; ++span) {
            if (heard[pass][span]) {
                EXPECT_GT(gPassLevels[pass][span], -40.0) << "pass " << pass << " span " << span;
            } else {
                EXPECT_LT(gPassLevels[pass][span], -80.0) << "pass " << pass << " span " << span;
            }
        }
    }
}

}  // namespace
