// Piano lines over a held bass, rendered by fluidsynth with the General MIDI
// piano and analysed in the worker's piano mode: a melody note keeps its
// whole length while a bass note sounds under it, and a held bass note is
// one note however many melody notes are struck above it.
// ZELT_LIST_NOTES=1 prints the notes found.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_test_support.h"
#include "instrument_renders.h"

using namespace analysis_test;
using instrument_renders::Piece;

namespace {

// The worker's analysis mode of the "Piano" kind.
constexpr uint16_t kKindPiano = 0xFF03;

struct Found {
    double start;
    double end;
    double pitch;
    int32_t level;
};

class PianoLines : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        gWorkers = 2;
    }

    std::vector<Found> analysePiece(const Piece& piece) {
        const std::string wave = dir.file("piece.wav");
        EXPECT_TRUE(instrument_renders::renderPiece(piece, wave)) << "fluidsynth could not render " << wave;
        gAnalysisPolyphony = kKindPiano;
        EXPECT_TRUE(startAnalysisRun(dir.wideFile("piece.wav").c_str(), 0.0, false));
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        std::vector<Found> found;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            found.push_back({n.effectiveStart, n.effectiveEnd, n.pitch, n.level});
            if (std::getenv("ZELT_LIST_NOTES") != nullptr) {
                std::printf("  pitch %5.1f  %.3f-%.3f  level %d\n", n.pitch, n.effectiveStart, n.effectiveEnd, n.level);
            }
        }
        return found;
    }

};

// Found notes of a pitch (within half a semitone) overlapping [from, to).
std::vector<Found> notesOf(const std::vector<Found>& found, int32_t pitch, double from, double to) {
    std::vector<Found> out;
    for (const Found& f : found) {
        if (std::fabs(f.pitch - pitch) < 0.5 && f.start < to && f.end > from) {
            out.push_back(f);
        }
    }
    return out;
}

struct Played {
    int32_t pitch;
    double startBeat;
    double beats;
    int32_t hand;
};

Piece pianoPiece(double tempo, const std::vector<Played>& notes) {
    Piece p(tempo);
    p.program(0, 0);
    p.program(1, 0);
    for (const Played& n : notes) {
        p.note(static_cast<uint8_t>(n.hand), n.pitch, n.startBeat, n.beats * 0.9, n.hand == 0 ? 92 : 80);
    }
    return p;
}

double secondsOfBeat(double tempo, double beat) { return instrument_renders::kLeadInSeconds + beat * 60.0 / tempo; }

}  // namespace

// E5, E5, G5 and C5 in halves over a G2 held through each bar: each is one
// note from its strike to about its release (the first E5 used to end 0.6 s
// early, a phantom D4 on G2's third harmonic taking its place; the second
// G2 used to be cut in two where C5 is struck; G5, every harmonic of which
// is one of G2's, used to end 0.7 s early and come again in a second piece).
TEST_F(PianoLines, AMelodyOverAHeldBassKeepsItsNotesWhole) {
    const double tempo = 100.0;
    const std::vector<Played> played = {{76, 0, 2, 0}, {76, 2, 2, 0}, {79, 4, 2, 0}, {72, 6, 2, 0},
                                        {43, 0, 4, 1}, {43, 4, 4, 1}};
    const std::vector<Found> found = analysePiece(pianoPiece(tempo, played));
    for (const Played& n : played) {
        const double start = secondsOfBeat(tempo, n.startBeat);
        const double release = secondsOfBeat(tempo, n.startBeat + 0.9 * n.beats);
        SCOPED_TRACE(testing::Message() << "pitch " << n.pitch << " at " << start);
        // Whatever is found of this pitch within the played span.
        const std::vector<Found> parts = notesOf(found, n.pitch, start + 0.06, release - 0.06);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_NEAR(parts[0].start, start, 0.05);
        EXPECT_GT(parts[0].end, release - 0.15);
    }
}

// G2 held alone, then again with a soft D4 (its third harmonic) struck over
// it: the first G2's ringing partials are no notes of their own (D4, D5,
// B4 and a stretched partial near A4 came as quiet notes while it rang),
// the struck D4 is found and lasts to its release.
TEST_F(PianoLines, AHeldBassNotesPartialsAreNoNotesButANoteStruckOnOneIs) {
    const double tempo = 100.0;
    Piece piece(tempo);
    piece.program(0, 0);
    piece.note(0, 43, 0, 3.6, 80);
    piece.note(0, 43, 4, 3.6, 80);
    piece.note(0, 62, 5, 1.8, 45);
    const std::vector<Found> found = analysePiece(piece);
    // Up to shortly before its release (the damper's thump is no partial).
    for (const Found& f : found) {
        if (f.start < secondsOfBeat(tempo, 3.4)) {
            EXPECT_NEAR(f.pitch, 43.0, 0.5) << "a note at " << f.start << "-" << f.end;
        }
    }
    const std::vector<Found> struck = notesOf(found, 62, secondsOfBeat(tempo, 5.2), secondsOfBeat(tempo, 6.0));
    ASSERT_EQ(struck.size(), 1u);
    EXPECT_GT(struck[0].end, secondsOfBeat(tempo, 6.6));
}
