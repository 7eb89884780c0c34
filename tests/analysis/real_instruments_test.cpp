// Whole runs of the analysis on real instrument sounds: a melody, block
// chords and a drum groove are written as MIDI files, rendered by fluidsynth
// with the General MIDI soundfont and analysed as the separation worker
// analyses them, each in the instrument kind that suits it. The notes found
// are judged as the open note trackers are (onset within 50 ms, pitch within
// 50 cents), and each piece must keep the score the analysis reaches, so that
// no later change quietly loses it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_test_support.h"
#include "instrument_renders.h"
#include "note_scores.h"

using namespace analysis_test;
using instrument_renders::kDrumChannel;
using instrument_renders::Piece;

namespace {

// Analysis modes of the worker's instrument kinds (its kind table).
constexpr uint16_t kKindSingleNotes = 0x0001;   // one voice
constexpr uint16_t kKindOther = 0xFF05;
constexpr uint16_t kKindUnpitched = 0x0000;

// An alto sax melody of quarters and eighths, detached, with a rest.
Piece melody() {
    Piece p(100.0);
    p.program(0, 65);
    struct Step {
        int32_t pitch;   // 0 = rest
        double beats;
    };
    const Step steps[] = {{60, 1.0}, {62, 0.5}, {64, 0.5}, {65, 1.0}, {67, 1.0}, {69, 0.5}, {67, 0.5},
                          {65, 1.0}, {0, 1.0},  {64, 1.0}, {67, 0.5}, {72, 0.5}, {71, 1.0}, {69, 0.5},
                          {67, 0.5}, {65, 1.0}, {64, 1.0}, {62, 0.5}, {60, 1.5}};
    double beat = 0.0;
    int32_t velocity = 84;
    for (const Step& s : steps) {
        if (s.pitch != 0) {
            p.note(0, s.pitch, beat, 0.75 * s.beats, velocity);
            velocity = velocity == 84 ? 96 : 84;
        }
        beat += s.beats;
    }
    return p;
}

// A cello line bowed legato: each note runs into the next, so the new one
// rises under the old one's release.
Piece legatoCello() {
    Piece p(72.0);
    p.program(0, 42);
    const int32_t pitches[] = {55, 53, 58, 63, 65, 63, 65, 67, 62, 58};
    double beat = 0.0;
    for (const int32_t pitch : pitches) {
        p.note(0, pitch, beat, 1.5, 88);
        beat += 1.5;
    }
    return p;
}

// An oboe repeating its notes detached (0.35 s notes, 0.23 s rests): between
// two notes of one pitch the tone dies away by some 40 dB, but its release
// keeps it audible through the rest; the next attack is a new note.
Piece repeatedOboe() {
    Piece p(104.0);
    p.program(0, 68);
    const int32_t pitches[] = {83, 83, 83, 81, 83, 83, 79, 79};
    double beat = 0.0;
    for (const int32_t pitch : pitches) {
        p.note(0, pitch, beat, 0.6, 90);
        beat += 1.0;
    }
    return p;
}

// Electric piano triads in close position, two beats each.
Piece blockChords() {
    Piece p(88.0);
    p.program(0, 4);
    const std::vector<std::vector<int32_t>> chords = {{60, 64, 67}, {57, 60, 64}, {57, 60, 65},
                                                       {59, 62, 67}, {60, 64, 67}, {62, 65, 69}};
    double beat = 0.0;
    for (const auto& chord : chords) {
        for (const int32_t pitch : chord) {
            p.note(0, pitch, beat, 1.8, 90);
        }
        beat += 2.0;
    }
    return p;
}

// Kick, snare and closed hi-hat eighths, with a crash on the first beat.
Piece drumGroove() {
    constexpr int32_t kKick = 36;
    constexpr int32_t kSnare = 38;
    constexpr int32_t kClosedHat = 42;
    constexpr int32_t kCrash = 49;
    Piece p(110.0);
    p.note(kDrumChannel, kCrash, 0.0, 0.2, 110);
    for (int32_t bar = 0; bar < 3; ++bar) {
        const double start = 4.0 * bar;
        for (int32_t eighth = 0; eighth < 8; ++eighth) {
            p.note(kDrumChannel, kClosedHat, start + 0.5 * eighth, 0.2, eighth % 2 == 0 ? 100 : 70);
        }
        for (const double kick : {0.0, bar == 1 ? 2.5 : 2.0}) {
            p.note(kDrumChannel, kKick, start + kick, 0.2, 108);
        }
        for (const double snare : {1.0, 3.0}) {
            p.note(kDrumChannel, kSnare, start + snare, 0.2, 104);
        }
    }
    return p;
}

uint16_t layerTypeOfKind(uint8_t kind) {
    switch (kind) {
    case 16:
        return 31;   // "Kick Drum"
    case 17:
        return 32;   // "Drums"
    default:
        return 33;   // "Percussion"
    }
}

class RealInstruments : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
        // Two workers, as on a small machine: the file is cut into sections.
        gWorkers = 2;
    }

    // Renders the piece, analyses it in the kind's mode and returns the notes.
    std::vector<note_scores::FoundNote> analysePiece(const Piece& piece, uint16_t kind) {
        const std::string wave = dir.file("piece.wav");
        EXPECT_TRUE(instrument_renders::renderPiece(piece, wave)) << "fluidsynth could not render " << wave;
        gAnalysisPolyphony = kind;
        EXPECT_TRUE(startAnalysisRun(dir.wideFile("piece.wav").c_str(), 0.0, false));
        EXPECT_TRUE(waitForAnalysisRunEnd(120000));
        std::vector<note_scores::FoundNote> found;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            const bool drum = n.body != nullptr && (n.body->flags & kBodyFlagSingleValue) != 0;
            found.push_back({n.start, n.pitch, noteAverageLevel(n, -1, -1, nullptr), drum});
        }
        return found;
    }

    // One voice: no pitched note begins before the one before it has ended.
    void expectNoOverlap() {
        std::vector<std::pair<double, double>> spans;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            if (list.notes[i].body != nullptr && (list.notes[i].body->flags & kBodyFlagSingleValue) == 0) {
                spans.push_back({list.notes[i].start, list.notes[i].end});
            }
        }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i) {
            EXPECT_GE(spans[i].first, spans[i - 1].second - 1e-4) << "note " << i;
        }
    }

    static void report(const char* what, const note_scores::Score& s) {
        std::printf("%-12s F1 %5.1f  (%d played, %d found, %d matched)\n", what, s.f1(), s.played, s.found,
                    s.matched);
    }
};

// The floors lie a few points below what the analysis reaches on these
// renders, so that a small change of rounding does not trip them.
TEST_F(RealInstruments, AMelodyOfOneVoiceIsItsNotesWithoutOverlap) {
    const Piece piece = melody();
    const auto found = analysePiece(piece, kKindSingleNotes);
    const note_scores::Score score = note_scores::noteScore(piece.played(), found);
    report("melody", score);
    EXPECT_GE(score.f1(), 97.0);
    expectNoOverlap();
}

// A legato note is found where its bow stroke began, not once it has
// outgrown the release of the note before.
TEST_F(RealInstruments, ALegatoLineStartsEachNoteOnTime) {
    const Piece piece = legatoCello();
    const note_scores::Score score = note_scores::noteScore(piece.played(), analysePiece(piece, kKindSingleNotes));
    report("legato", score);
    EXPECT_GE(score.f1(), 35.0);
    expectNoOverlap();
}

TEST_F(RealInstruments, ARepeatedPitchOfOneVoiceIsANoteForEachAttack) {
    const Piece piece = repeatedOboe();
    const note_scores::Score score = note_scores::noteScore(piece.played(), analysePiece(piece, kKindSingleNotes));
    report("repeated", score);
    EXPECT_GE(score.f1(), 90.0);
    expectNoOverlap();
}

TEST_F(RealInstruments, BlockChordsAreTheirNotesWithoutHarmonicGhosts) {
    const Piece piece = blockChords();
    const note_scores::Score score = note_scores::noteScore(piece.played(), analysePiece(piece, kKindOther));
    report("chords", score);
    EXPECT_GE(score.f1(), 83.0);
}

TEST_F(RealInstruments, ADrumGrooveIsItsHits) {
    const Piece piece = drumGroove();
    const note_scores::Score score = note_scores::hitScore(piece.played(), analysePiece(piece, kKindUnpitched));
    report("drum hits", score);
    EXPECT_GE(score.f1(), 76.0);
}

}  // namespace
