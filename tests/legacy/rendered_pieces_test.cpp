// The chord analysis on real sounds: a piano progression rendered by
// fluidsynth and analysed as the separation worker analyses a piano, its
// chords named bar by bar, its key and its cadence found.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_test_support.h"
#include "analysis/instrument_renders.h"
#include "chord_codes.h"
#include "editing/editing.h"
#include "legacy/chord_functions.h"
#include "legacy/chord_symbols.h"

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
// (pattern 7) sets progression flag 0x1 on the chords before the last.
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
        // The closing C's context holds, between G7 and C, a G triad the
        // analysis made of a 34 ms note inside the G7: the pattern cannot end
        // on it (the contexts pass over equal qualities only).
        EXPECT_EQ(progression, b < 4);
    }
}
