// The older analysis on real sounds, rendered by fluidsynth and analysed as
// the separation worker analyses them: a piano progression's chords named bar
// by bar, its key and its cadence found; a piano phrase shaped with what is
// taken kept, rendering as before.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_test_support.h"
#include "analysis/instrument_renders.h"
#include "audio/audio.h"
#include "chord_codes.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/time_base.h"
#include "editing/editing.h"
#include "editing/editing_fixture.h"
#include "legacy/chord_functions.h"
#include "legacy/chord_symbols.h"
#include "legacy/companions.h"
#include "legacy/layer_shaping.h"

using namespace analysis_test;
using instrument_renders::Piece;

namespace {

constexpr uint16_t kKindPiano = 0xFF03;

class RenderedPieces : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        installEditingHooks();
        gWorkers = 2;
        gChordCandidates.clear();
    }
    void TearDown() override {
        gChordCandidates.clear();
        AnalysisFixture::TearDown();
    }
    void analysePiece(const Piece& piece) {
        const std::string wave = dir.file("piece.wav");
        ASSERT_TRUE(instrument_renders::renderPiece(piece, wave)) << "fluidsynth could not render " << wave;
        gAnalysisPolyphony = kKindPiano;
        ASSERT_TRUE(startAnalysisRun(dir.wideFile("piece.wav").c_str(), 0.0, false));
        ASSERT_TRUE(waitForAnalysisRunEnd(600000));
        ASSERT_GT(gTracks[track].noteLists[0].count, 0u);
    }
};

}  // namespace

// C, Am, F, G7, C in close position around middle C, a 4/4 bar each at 90
// bpm. After the chain the candidates with a quality covering each bar's
// middle name it by majority; the key is C major; the cadence 0 9 5 7 0
// (pattern 7) sets progression flag 0x1 on its chords.
TEST_F(RenderedPieces, APianoProgressionsChordsKeyAndCadence) {
    const std::vector<std::vector<int32_t>> bars = {
        {60, 64, 67}, {57, 60, 64}, {60, 65, 69}, {59, 62, 65, 67}, {60, 64, 67}};
    Piece piece(90.0);
    piece.program(0, 0);   // Acoustic Grand Piano
    for (size_t b = 0; b < bars.size(); ++b) {
        for (const int32_t pitch : bars[b]) {
            piece.note(0, pitch, 4.0 * static_cast<double>(b), 3.9, 90);
        }
    }
    analysePiece(piece);

    buildChordCandidates(orderNotesByDuration());
    classifyChords();
    const std::vector<int32_t> order = orderChordsByStart();
    inheritNeighbourChords(order);
    assignChordRoots();
    analyseChordFunctions(order);

    const double bar = 4.0 * 60.0 / 90.0;
    const std::vector<std::u16string> expected = {u"C", u"Am", u"F", u"G7", u"C"};
    for (size_t b = 0; b < bars.size(); ++b) {
        SCOPED_TRACE(b);
        const auto middle = static_cast<float>(instrument_renders::kLeadInSeconds + (static_cast<double>(b) + 0.5) * bar);
        std::map<std::u16string, int32_t> votes;
        bool progression = false;
        for (size_t i = 0; i < gChordCandidates.size(); ++i) {
            const ChordCandidate& c = gChordCandidates[i];
            if (c.quality == 0 || c.start > middle || c.end <= middle) {
                continue;
            }
            const int32_t root = chord_codes::rootCode(c.root);
            ++votes[chordName(root, chord_codes::qualityCode(c.quality), root)];
            progression = progression || (c.progressionFlags & 0x1) != 0;
            EXPECT_EQ(chordKey(static_cast<int32_t>(i)), 0);   // C ...
            EXPECT_EQ(gChordCandidates[i].keyMode, 1);        // ... major
        }
        ASSERT_FALSE(votes.empty());
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& x, const auto& y) { return x.second < y.second; });
        EXPECT_EQ(best->first, expected[b]);
        // The closing C ends the cadence too: no note shorter than the
        // analysis window (once a 34 ms G triad inside the G7) stands between.
        EXPECT_TRUE(progression);
    }
}

namespace {

// The left channel of a 16-bit wave file, -1..1.
std::vector<float> leftChannel(const std::string& path) {
    const std::vector<uint8_t> b = readFileBytes(path);
    std::vector<float> out;
    uint16_t channels = 0;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size = static_cast<uint32_t>(b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (uint32_t{b[at + 7]} << 24));
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 12 <= b.size()) {
            channels = static_cast<uint16_t>(b[at + 10] | (b[at + 11] << 8));
        } else if (std::memcmp(&b[at], "data", 4) == 0 && channels > 0) {
            const size_t end = std::min(b.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2u * channels) {
                out.push_back(static_cast<float>(static_cast<int16_t>(b[i] | (b[i + 1] << 8))) / 32768.0f);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// dBFS of each 100 ms window.
std::vector<double> windowLevels(const std::vector<float>& samples) {
    std::vector<double> out;
    for (size_t from = 0; from + 4410 <= samples.size(); from += 4410) {
        double sum = 0.0;
        for (size_t i = from; i < from + 4410; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        out.push_back(10.0 * std::log10(sum / 4410.0 + 1e-20) + 3.0103);   // a full-scale sine is 0 dBFS
    }
    return out;
}

class ShapedPiano : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        clearCompanionLinks();
        resetAudioState();
        installAudioHooks();
        setPlaybackFormat(44100, 2, 16);
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        gAnalysisHooks.analysisThreadCount = workerCount;
        gWorkers = 2;
    }
    void TearDown() override {
        clearCompanionLinks();
        resetAudioState();
        gAnalysisAbort.store(true);
        EXPECT_TRUE(waitForAnalysisRunEnd(20000));
        resetAnalysisState();
        EditingTest::TearDown();
    }
    std::vector<float> render(const char* name) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(renderRangeToWaveFile(0.0f, -1.0f, nullptr, utf8ToUtf16(path).c_str(), true, true, 44100, 2,
                                          16, track));
        return leftChannel(path);
    }
    TempDir dir;
};

}  // namespace

// A piano phrase of four bars, shaped over the whole track keeping what is
// taken: one "<layer> (Removed)" layer per shaped layer; shaped and removed
// layers together render as the original within 0.5 dB in nine of ten 100 ms
// windows above -40 dBFS (see below), the shaped layers alone are quieter;
// the saved Zel reads back with the layer and the companions.
TEST_F(ShapedPiano, ShapedAndRemovedRenderAsTheOriginal) {
    Piece piece(100.0);
    piece.program(0, 0);
    const int32_t melody[] = {72, 74, 76, 79, 77, 76, 74, 72, 71, 72, 74, 76, 72, 71, 72, 72};
    const int32_t bass[] = {48, 45, 41, 43};
    for (int32_t i = 0; i < 16; ++i) {
        piece.note(0, melody[i], static_cast<double>(i), 0.9, 90);
    }
    for (int32_t b = 0; b < 4; ++b) {
        piece.note(0, bass[b], 4.0 * b, 3.8, 80);
    }
    const std::string wave = dir.file("phrase.wav");
    ASSERT_TRUE(instrument_renders::renderPiece(piece, wave));
    gCurrentTrack = track;
    gAnalysisPolyphony = kKindPiano;
    ASSERT_TRUE(startAnalysisRun(utf8ToUtf16(wave).c_str(), 0.0, false));
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    ASSERT_GT(gTracks[track].noteLists[0].count, 0u);
    // The layers of the notes' types, as the program lists them for a
    // document the worker wrote.
    std::vector<uint16_t> types;
    for (uint32_t i = 0; i < gTracks[track].noteLists[0].count; ++i) {
        const NoteBody* body = gTracks[track].noteLists[0].notes[i].body;
        const uint16_t type = body != nullptr ? body->layerTypeSlots[0].type : kNoLayerType;
        if (type != kNoLayerType && std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    ASSERT_FALSE(types.empty());
    for (const uint16_t type : types) {
        if (gLayerTypes[type].name[0] == 0) {
            wideCopy(gLayerTypes[type].name, kNameLength, u"Piano");
            gLayerTypes[type].size = 6;
        }
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, false));
    }
    const int32_t layersBefore = gTracks[track].layerCount;
    const std::vector<double> original = windowLevels(render("original.wav"));

    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    TrackRecord& record = gTracks[track];
    std::vector<int32_t> removed;
    for (int32_t i = 0; i < record.layerCount; ++i) {
        if ((record.layers[i].flags & kLayerFlagRemovedParts) != 0) {
            removed.push_back(i);
        }
    }
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(static_cast<int32_t>(removed.size()), record.layerCount - layersBefore);
    for (const int32_t i : removed) {
        const std::u16string name = record.layers[i].name;
        ASSERT_GT(name.size(), 10u);
        EXPECT_EQ(name.substr(name.size() - 10), u" (Removed)");
    }
    const std::vector<double> both = windowLevels(render("both.wav"));
    ASSERT_EQ(both.size(), original.size());
    int32_t judged = 0;
    int32_t within = 0;
    double worst = 0.0;
    for (size_t w = 0; w < original.size(); ++w) {
        if (original[w] > -40.0) {
            ++judged;
            within += std::fabs(both[w] - original[w]) <= 0.5 ? 1 : 0;
            worst = std::max(worst, std::fabs(both[w] - original[w]));
        }
    }
    // The removed sub-partial j of a multiple goes to the companion's j - 1
    // (collapseSubPartials): it sounds there at that sub-partial's frequency
    // and phase, so where a note's sub-partials are strong the sum departs
    // from the original (by up to about 3 dB in a few windows of this
    // phrase; every window stays within 0.5 dB when j goes to j).
    EXPECT_GT(judged, 50);
    EXPECT_GE(within * 10, judged * 9);
    EXPECT_LE(worst, 3.5);
    for (const int32_t i : removed) {
        record.layers[i].flags |= kLayerFlagOff;
    }
    const std::vector<double> shaped = windowLevels(render("shaped.wav"));
    double originalEnergy = 0.0;
    double shapedEnergy = 0.0;
    for (size_t w = 0; w < original.size(); ++w) {
        originalEnergy += std::pow(10.0, original[w] / 10.0);
        shapedEnergy += std::pow(10.0, shaped[w] / 10.0);
    }
    EXPECT_LT(shapedEnergy, originalEnergy);
    for (const int32_t i : removed) {
        record.layers[i].flags &= ~kLayerFlagOff;
    }

    // The saved Zel reads back with the removed-parts layer and its notes.
    int32_t companions = 0;
    const uint16_t removedId = record.layers[removed.front()].id;
    for (uint32_t i = 0; i < record.noteLists[0].count; ++i) {
        const NoteBody* body = record.noteLists[0].notes[i].body;
        companions += body != nullptr && body->layerTypeSlots[0].type == removedId ? 1 : 0;
    }
    EXPECT_GT(companions, 0);
    const std::u16string saved = utf8ToUtf16(dir.file("shaped.zel"));
    ASSERT_TRUE(saveDocumentFile(saved.c_str(), -1, true, false, false, track, true));
    const int32_t again = openDocumentFile(saved.c_str(), -1, false, false, false, true, -1, -1, false, false, false,
                                           false);
    ASSERT_GE(again, 0);
    const TrackRecord& read = gTracks[again];
    int32_t readLayer = -1;
    for (int32_t i = 0; i < read.layerCount; ++i) {
        if ((read.layers[i].flags & kLayerFlagRemovedParts) != 0 &&
            std::u16string(read.layers[i].name) == std::u16string(record.layers[removed.front()].name)) {
            readLayer = i;
        }
    }
    ASSERT_GE(readLayer, 0);
    int32_t readCompanions = 0;
    for (uint32_t i = 0; i < read.noteLists[0].count; ++i) {
        const NoteBody* body = read.noteLists[0].notes[i].body;
        readCompanions += body != nullptr && body->layerTypeSlots[0].type == read.layers[readLayer].id ? 1 : 0;
    }
    EXPECT_EQ(readCompanions, companions);
}
