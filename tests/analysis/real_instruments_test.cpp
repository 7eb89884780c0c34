// Whole runs of the analysis on real instrument sounds: a melody, block
// chords and a drum groove are written as MIDI files, rendered by fluidsynth
// with the General MIDI soundfont and analysed as the separation worker
// analyses them, each in the instrument kind that suits it. The notes found
// are judged as the open note trackers are (onset within 50 ms, pitch within
// 50 cents), and each piece must keep the score the analysis reaches, so that
// no later change quietly loses it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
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

// A cello low in its range bowing semitone steps (0.45 s notes every 0.5 s):
// each note rises under the release of the one before, with a fundamental
// only 4 to 6 Hz from it.
Piece lowCelloSteps() {
    Piece p(120.0);
    p.program(0, 42);
    const int32_t pitches[] = {36, 37, 38, 39, 40, 41, 42, 41, 40, 39, 38, 37, 36};
    double beat = 0.0;
    for (const int32_t pitch : pitches) {
        p.note(0, pitch, beat, 0.9, 88);
        beat += 1.0;
    }
    return p;
}

// Found onset less played onset for each played note that has a found note
// of its pitch within the onset window.
std::vector<double> onsetLags(const std::vector<instrument_renders::PlayedNote>& played,
                              const std::vector<note_scores::FoundNote>& found) {
    std::vector<double> lags;
    for (const auto& p : played) {
        double nearest = 1.0;
        for (const note_scores::FoundNote& f : found) {
            const double lag = f.onsetSeconds - p.onsetSeconds;
            if (!f.drum && std::fabs(f.pitch - p.pitch) <= note_scores::kPitchWindowSemitones &&
                std::fabs(lag) <= note_scores::kOnsetWindowSeconds && std::fabs(lag) < std::fabs(nearest)) {
                nearest = lag;
            }
        }
        if (nearest < 1.0) {
            lags.push_back(nearest);
        }
    }
    return lags;
}

// The median of those lags (1 s when no note is found).
double medianOnsetLag(const std::vector<instrument_renders::PlayedNote>& played,
                      const std::vector<note_scores::FoundNote>& found) {
    std::vector<double> lags = onsetLags(played, found);
    if (lags.empty()) {
        return 1.0;
    }
    std::sort(lags.begin(), lags.end());
    const size_t m = lags.size() / 2;
    return lags.size() % 2 == 1 ? lags[m] : 0.5 * (lags[m - 1] + lags[m]);
}

// Their mean, which every late note moves (1 s when no note is found).
double meanOnsetLag(const std::vector<instrument_renders::PlayedNote>& played,
                    const std::vector<note_scores::FoundNote>& found) {
    const std::vector<double> lags = onsetLags(played, found);
    double sum = 0.0;
    for (const double lag : lags) {
        sum += lag;
    }
    return lags.empty() ? 1.0 : sum / static_cast<double>(lags.size());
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

// A piece at `tempo` of channel 0's `program` playing each chord for
// `beats`, one every `every` beats.
Piece chordPiece(double tempo, int32_t program, const std::vector<std::vector<int32_t>>& chords, double beats,
                 double every, int32_t velocity) {
    Piece p(tempo);
    p.program(0, program);
    double beat = 0.0;
    for (const auto& chord : chords) {
        for (const int32_t pitch : chord) {
            p.note(0, pitch, beat, beats, velocity);
        }
        beat += every;
    }
    return p;
}

// Electric piano triads in close position, two beats each.
Piece blockChords() {
    return chordPiece(88.0, 4, {{60, 64, 67}, {57, 60, 64}, {57, 60, 65}, {59, 62, 67}, {60, 64, 67},
                       {62, 65, 69}}, 1.8, 2.0, 90);
}

// The General MIDI drum keys the pieces strike.
constexpr int32_t kKick = 36;
constexpr int32_t kSnare = 38;
constexpr int32_t kClosedHat = 42;
constexpr int32_t kLowTom = 45;
constexpr int32_t kCrash = 49;
constexpr int32_t kHighTom = 50;

// Kick, snare and closed hi-hat eighths, with a crash on the first beat.
Piece drumGroove() {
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

// A scale of struck or plucked keys: a harpsichord in A minor, or a
// glockenspiel or an electric piano an octave or two higher, in eighths.
Piece struckScale(uint8_t program, int32_t transpose) {
    Piece p(112.0);
    p.program(0, program);
    const int32_t steps[] = {57, 59, 60, 62, 64, 65, 67, 69, 67, 65, 64, 62, 60, 59, 57};
    double beat = 0.0;
    for (const int32_t pitch : steps) {
        p.note(0, pitch + transpose, beat, 0.45, 90);
        beat += 0.5;
    }
    return p;
}

// A harpsichord's A minor scale over two octaves, A3 to A5 and back, in
// eighths, struck alternately harder and softer.
Piece twoOctaveStruckScale() {
    Piece p(92.0);
    p.program(0, 6);
    const int32_t steps[] = {57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81};
    double beat = 0.0;
    int32_t struck = 0;
    const auto strike = [&](int32_t pitch) {
        p.note(0, pitch, beat, 0.45, struck++ % 2 == 0 ? 90 : 80);
        beat += 0.5;
    };
    for (const int32_t pitch : steps) {
        strike(pitch);
    }
    for (int32_t i = static_cast<int32_t>(std::size(steps)) - 2; i >= 0; --i) {
        strike(steps[i]);
    }
    return p;
}

// A fill of toms after a bar of soft and loud hats: the toms ring on in the
// upper bands long after their strokes.
Piece tomFill() {
    Piece p(104.0);
    for (int32_t eighth = 0; eighth < 8; ++eighth) {
        p.note(kDrumChannel, kClosedHat, 0.5 * eighth, 0.2, eighth % 2 == 0 ? 100 : 60);
    }
    p.note(kDrumChannel, kKick, 0.0, 0.2, 110);
    for (int32_t stroke = 0; stroke < 4; ++stroke) {
        p.note(kDrumChannel, stroke < 2 ? kHighTom : kLowTom, 4.0 + 0.5 * stroke, 0.2, 70 + 6 * stroke);
    }
    return p;
}

// After a rest of a beat, beats of groove (kick and snare in turn, hats in
// eighths) and a fill of toms in eighths, high then low: their rings beat
// in the upper bands.
Piece grooveIntoToms(int32_t beats) {
    Piece p(104.0);
    for (int32_t beat = 0; beat < beats; ++beat) {
        p.note(kDrumChannel, kClosedHat, 1.0 + beat, 0.2, 100);
        p.note(kDrumChannel, kClosedHat, 1.5 + beat, 0.2, 56 + beat);
        p.note(kDrumChannel, beat % 2 == 0 ? kKick : kSnare, 1.0 + beat, 0.2, beat % 2 == 0 ? 98 : 95);
    }
    for (int32_t stroke = 0; stroke < 4; ++stroke) {
        p.note(kDrumChannel, stroke < 2 ? kHighTom : kLowTom, 1.0 + beats + 0.5 * stroke, 0.2, 70 + 6 * stroke);
    }
    return p;
}

// A bar of groove and a fill of toms in sixteenths, high then low, each
// louder than the one before, ending on the loudest low tom: its ring beats
// on alone in the upper bands.
Piece fillEndingOnALowTom() {
    Piece p(126.0);
    for (int32_t beat = 0; beat < 4; ++beat) {
        p.note(kDrumChannel, kClosedHat, 1.0 + beat, 0.2, 100);
        p.note(kDrumChannel, kClosedHat, 1.5 + beat, 0.2, 64);
        p.note(kDrumChannel, beat % 2 == 0 ? kKick : kSnare, 1.0 + beat, 0.2, 100);
    }
    for (int32_t stroke = 0; stroke < 7; ++stroke) {
        p.note(kDrumChannel, stroke < 3 ? kHighTom : kLowTom, 5.0 + 0.25 * stroke, 0.2, 76 + 6 * stroke);
    }
    return p;
}

// A clarinet line and a flute line a tenth and two octaves above it, each
// rendered on its own (dry) and put in one channel of a stereo file: each is
// heard in one channel only.
Piece clarinetLine() {
    Piece p(96.0);
    p.program(0, 71);
    const int32_t pitches[] = {55, 57, 59, 60, 62, 60, 59, 57};
    for (int32_t i = 0; i < 8; ++i) {
        p.note(0, pitches[i], 1.0 * i, 0.9, 90);
    }
    return p;
}

Piece fluteLine() {
    Piece p(96.0);
    p.program(0, 73);
    const int32_t pitches[] = {79, 81, 83, 84, 86, 84, 83, 81};
    for (int32_t i = 0; i < 8; ++i) {
        p.note(0, pitches[i], 1.0 * i + 0.5, 0.9, 90);
    }
    return p;
}

// The two channels of a 16-bit PCM wave file mixed to one, -1..1; empty when
// it cannot be read.
std::vector<double> monoSamplesOf(const std::vector<uint8_t>& file) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | (file[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    size_t at = 12;
    uint32_t channels = 0;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + 4));
        const uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= file.size()) {
            channels = u16(at + 10);
            if (u16(at + 22) != 16) {
                return {};
            }
        } else if (id == "data" && channels > 0) {
            std::vector<double> out;
            const size_t end = std::min(file.size(), at + 8 + size);
            for (size_t i = at + 8; i + 2 * channels <= end; i += 2 * channels) {
                double sum = 0.0;
                for (uint32_t c = 0; c < channels; ++c) {
                    sum += static_cast<int16_t>(u16(i + 2 * c));
                }
                out.push_back(sum / channels / 32768.0);
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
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
        // Ten minutes: a sanitizer build on a loaded machine takes minutes
        // over a piece. Notes are read only from a run that has ended.
        std::vector<note_scores::FoundNote> found;
        const bool ended = waitForAnalysisRunEnd(600000);
        EXPECT_TRUE(ended) << "the analysis did not end";
        if (!ended) {
            return found;
        }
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

    // A table of pieces, each analysed in its kind, each scoring at least
    // its least note F1 (a few points below what is reached).
    struct KindCase {
        const char* what;
        Piece piece;
        uint16_t kind;
        double leastF1;
    };
    void expectLeastF1(std::initializer_list<KindCase> cases) {
        for (const KindCase& c : cases) {
            SCOPED_TRACE(c.what);
            const note_scores::Score score = note_scores::noteScore(c.piece.played(), analysePiece(c.piece, c.kind));
            report(c.what, score);
            EXPECT_GE(score.f1(), c.leastF1);
            resetAnalysisState();
            track = freshAnalysisTrack();
        }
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

// A reed's note starts where its tone begins to climb, not once a fifth of
// its amplitude has come, 10-15 ms into its attack (the sax melody's median
// lag is 14.1 ms; 20.8 ms with the crossing taken in amplitude). A line that
// starts a few frames after its tone (under the release of the note before,
// or while its partials are still under the candidates' threshold) takes the
// frames back to that onset: seven of the melody's notes come some 12 ms
// earlier, which the mean shows (15.1 ms; 19.6 ms without the added frames).
TEST_F(RealInstruments, AClimbingToneStartsWhereItsClimbBegins) {
    const Piece piece = melody();
    const std::vector<note_scores::FoundNote> found = analysePiece(piece, kKindSingleNotes);
    const double median = medianOnsetLag(piece.played(), found);
    const double mean = meanOnsetLag(piece.played(), found);
    std::printf("sax melody onset lag: median %5.1f ms, mean %5.1f ms\n", 1e3 * median, 1e3 * mean);
    EXPECT_LE(median, 0.018);
    EXPECT_LE(mean, 0.017);
}

// A legato note is found where its bow stroke began, not once it has
// outgrown the release of the note before: where its own partials, those
// on no partial of the old note, begin to rise (the line reaches 70; 57
// when the step is dated only from the frames where the new pitch is
// already the runner-up candidate).
TEST_F(RealInstruments, ALegatoLineStartsEachNoteOnTime) {
    const Piece piece = legatoCello();
    const note_scores::Score score = note_scores::noteScore(piece.played(), analysePiece(piece, kKindSingleNotes));
    report("legato", score);
    EXPECT_GE(score.f1(), 66.0);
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
    EXPECT_GE(score.f1(), 88.0);
}

TEST_F(RealInstruments, ADrumGrooveIsItsHits) {
    const Piece piece = drumGroove();
    const auto found = analysePiece(piece, kKindUnpitched);
    const note_scores::Score score = note_scores::hitScore(piece.played(), found);
    report("drum hits", score);
    EXPECT_GE(score.f1(), 95.0);
    // The silent lead-in holds only the render's dither, within one sample
    // step: no hit is found there.
    const double firstHit = piece.played().front().onsetSeconds;
    for (const note_scores::FoundNote& f : found) {
        EXPECT_GE(f.onsetSeconds, firstHit - note_scores::kOnsetWindowSeconds) << "a note at " << f.onsetSeconds;
    }
}

// A piano note an octave or two above a held lower note: every partial of
// the upper note is also one of the lower note's, and as the upper note
// decays the lower note's harmonics take their peaks. The upper note still
// sounds until its key is let go: the note found at its attack lasts until
// then.
TEST_F(RealInstruments, APianoNoteAboveALowerNoteSharingItsPartialsLastsUntilItsRelease) {
    constexpr uint16_t kKindPiano = 0xFF03;
    struct Case {
        int32_t lower;
        int32_t upper;
    };
    const Case cases[] = {{48, 72}, {52, 76}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upper);
        Piece piece(100.0);
        piece.program(0, 0);
        piece.note(0, c.lower, 0.0, 2.0, 80);
        piece.note(0, c.upper, 0.0, 2.0, 80);
        const instrument_renders::PlayedNote played = piece.played().front();
        analysePiece(piece, kKindPiano);
        const NoteList& list = gTracks[track].noteLists[0];
        int32_t upperNotes = 0;
        double end = 0.0;
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            if (std::fabs(n.pitch - c.upper) <= note_scores::kPitchWindowSemitones &&
                std::fabs(n.start - played.onsetSeconds) <= note_scores::kOnsetWindowSeconds) {
                ++upperNotes;
                end = std::max(end, static_cast<double>(n.end));
            }
        }
        EXPECT_EQ(upperNotes, 1);
        // Once ended 0.6 s before its release.
        EXPECT_GE(end, played.offsetSeconds - 0.15);
        resetAnalysisState();
        track = freshAnalysisTrack();
    }
}

// Each line is heard in one channel only, and its notes keep that side. The
// flute's channel holds nothing of the clarinet, whose notes must put nothing
// on the right: the flute's partials leak into their measurement there some
// 20-25 dB down, which a render would add to the wrong channel. (Where the
// flute shares a frequency with the clarinet's partials both channels hold
// it, so its notes may lean towards the middle.)
TEST_F(RealInstruments, TwoLinesInOneChannelEachStayOnTheirSides) {
    const Piece low = clarinetLine();
    const Piece high = fluteLine();
    std::vector<std::vector<double>> channels;
    for (const Piece* piece : {&low, &high}) {
        const std::string wave = dir.file(piece == &low ? "left.wav" : "right.wav");
        ASSERT_TRUE(instrument_renders::renderPiece(*piece, wave, true)) << "fluidsynth could not render " << wave;
        channels.push_back(monoSamplesOf(readFileBytes(wave)));
        ASSERT_FALSE(channels.back().empty());
    }
    const size_t frames = std::max(channels[0].size(), channels[1].size());
    channels[0].resize(frames, 0.0);
    channels[1].resize(frames, 0.0);
    gAnalysisPolyphony = kKindOther;
    ASSERT_TRUE(analyse(waveBytes(channels, instrument_renders::kSampleRate, 16)));

    std::vector<instrument_renders::PlayedNote> played = low.played();
    const std::vector<instrument_renders::PlayedNote> upper = high.played();
    played.insert(played.end(), upper.begin(), upper.end());
    std::vector<note_scores::FoundNote> found;
    const NoteList& list = gTracks[track].noteLists[0];
    float loudest = 0.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        found.push_back({n.start, n.pitch, noteAverageLevel(n, -1, -1, nullptr), false});
        loudest = std::max(loudest, found.back().level);
    }
    report("one side each", note_scores::noteScore(played, found));
    // Pan -32000: the right channel's share is 38.5 dB under the left's.
    constexpr int32_t kWhollyLeft = -32000;
    int32_t clarinet = 0;
    int32_t flute = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        if (n.body == nullptr || found[i].level < loudest * note_scores::kAudibleShare) {
            continue;
        }
        const auto playedIn = [&](const Piece& piece) {
            for (const auto& p : piece.played()) {
                if (std::fabs(p.onsetSeconds - n.start) <= note_scores::kOnsetWindowSeconds &&
                    std::fabs(p.pitch - n.pitch) <= note_scores::kPitchWindowSemitones) {
                    return true;
                }
            }
            return false;
        };
        const int32_t pan = n.body->meanPanning(-1, -1);
        if (playedIn(low)) {
            ++clarinet;
            EXPECT_LE(pan, kWhollyLeft) << "clarinet " << n.pitch << " at " << n.start;
        } else if (playedIn(high)) {
            ++flute;
            EXPECT_GT(pan, 0) << "flute " << n.pitch << " at " << n.start;
        }
    }
    EXPECT_GE(clarinet, 7);
    EXPECT_GE(flute, 6);
}

// A pitched note no longer than one analysis window (2,048 samples) was never
// measured whole: none is left. A stroke is found once, not also as the faint
// early edge of its own attack. Table: piece, kind, least hit F1 (drums; the
// floors lie a few points below what is reached).
TEST_F(RealInstruments, NoFragmentShorterThanTheAnalysisWindowIsLeft) {
    struct Case {
        const char* what;
        Piece piece;
        uint16_t kind;
        double leastHitF1;
    };
    const Case cases[] = {
        {"harpsichord", struckScale(6, 0), kKindOther, 0.0},
        {"glockenspiel", struckScale(9, 24), kKindOther, 0.0},
        {"groove", drumGroove(), kKindUnpitched, 95.0},
        {"tom fill", tomFill(), kKindUnpitched, 87.0},
    };
    const double window = 2048.0 / instrument_renders::kSampleRate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = analysePiece(c.piece, c.kind);
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            const bool drum = n.body != nullptr && (n.body->flags & kBodyFlagSingleValue) != 0;
            if (!drum) {
                EXPECT_GT(n.end - n.start, window + 0.5 * gTracks[track].framePeriod)
                    << "pitch " << n.pitch << " at " << n.start;
            }
        }
        if (c.leastHitF1 > 0.0) {
            const note_scores::Score score = note_scores::hitScore(c.piece.played(), found);
            report(c.what, score);
            EXPECT_GE(score.f1(), c.leastHitF1);
        }
        resetAnalysisState();
        track = freshAnalysisTrack();
    }
}

// A struck bar or string rings on after its stroke: the lines may lose its
// fundamental for a moment as it dies, and the ring that comes back is the
// same note, not a new stroke. Table: piece, the most later starts of a
// struck pitch heard as notes of their own (one above what is reached).
TEST_F(RealInstruments, AStruckNoteRingsOnAsOneNote) {
    struct Case {
        const char* what;
        Piece piece;
        int32_t mostRestarts;
    };
    const Case cases[] = {
        {"glockenspiel", struckScale(9, 24), 11},
        {"harpsichord", struckScale(6, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = analysePiece(c.piece, kKindOther);
        const auto played = c.piece.played();
        float loudest = 0.0f;
        for (const note_scores::FoundNote& f : found) {
            loudest = std::max(loudest, f.level);
        }
        int32_t restarts = 0;
        for (const note_scores::FoundNote& f : found) {
            if (f.drum || f.level < note_scores::kAudibleShare * loudest) {
                continue;
            }
            // The last stroke of the found pitch before the note: a start
            // well after it, before the pitch is struck again, is a restart.
            const instrument_renders::PlayedNote* stroke = nullptr;
            for (const auto& p : played) {
                if (std::fabs(f.pitch - p.pitch) < 0.5 && p.onsetSeconds <= f.onsetSeconds + 0.05) {
                    stroke = &p;
                }
            }
            if (stroke != nullptr && f.onsetSeconds > stroke->onsetSeconds + 0.05) {
                ++restarts;
            }
        }
        EXPECT_LE(restarts, c.mostRestarts);
        resetAnalysisState();
        track = freshAnalysisTrack();
    }
}

// Alto sax sixteenths at 140 BPM running up from C5 to C6 and down again:
// the high notes carry weak energy an octave below their fundamental.
Piece fastSaxRun() {
    Piece p(140.0);
    p.program(0, 65);
    const int32_t steps[] = {72, 74, 76, 77, 79, 81, 83, 84, 83, 81, 79, 77, 76, 74, 72, 74,
                             76, 79, 81, 84, 83, 81, 79, 76, 84, 81, 79, 76, 72};
    double beat = 0.0;
    for (const int32_t pitch : steps) {
        p.note(0, pitch, beat, 0.225, 90);
        beat += 0.25;
    }
    return p;
}

// Alto sax sixteenths at 140 BPM leaping up from a note an octave or a
// sixth below, or coming down onto the octave of a note just played.
Piece fastSaxLeaps() {
    Piece p(140.0);
    p.program(0, 65);
    const int32_t steps[] = {69, 72, 76, 81, 76, 72, 69, 72, 84, 83, 81, 79, 77, 76, 74, 72};
    double beat = 0.0;
    for (const int32_t pitch : steps) {
        p.note(0, pitch, beat, 0.225, std::fmod(beat, 1.0) == 0.0 ? 95 : 80);
        beat += 0.25;
    }
    return p;
}

// Alto sax sixteenths at 140 BPM climbing to a high note and dropping an
// octave and more onto a note whose octave was played a step or two before:
// the dropped note begins while that octave's tail still fades.
Piece fastSaxDrops() {
    Piece p(140.0);
    p.program(0, 65);
    const int32_t steps[] = {76, 79, 81, 83, 84, 69, 71, 72, 79, 81, 84, 83, 81, 72, 74, 76,
                             77, 81, 83, 84, 69, 72, 76, 79, 81, 83, 84, 72, 69, 71, 72, 74};
    double beat = 0.0;
    for (const int32_t pitch : steps) {
        p.note(0, pitch, beat, 0.225, std::fmod(beat, 1.0) == 0.0 ? 95 : 80);
        beat += 0.25;
    }
    return p;
}

// Sixteenths at 140 BPM that strike a pitch again a sixteenth or two after
// it, while its last stroke still sounds: turns (A-B-A), repeated notes and
// broken chords that come back to their first note.
Piece quickRepeats(int32_t program) {
    Piece p(140.0);
    p.program(0, program);
    const int32_t steps[] = {69, 71, 69, 67, 69, 72, 74, 72, 76, 79, 76, 72, 67, 67, 64, 67,
                             64, 67, 71, 71, 74, 72, 72, 69, 65, 69, 65, 69, 72, 77, 72, 69};
    double beat = 0.0;
    for (const int32_t pitch : steps) {
        p.note(0, pitch, beat, 0.225, std::fmod(beat, 1.0) == 0.0 ? 95 : 80);
        beat += 0.25;
    }
    return p;
}

// Each sixteenth of the sax run climbs in under the release of the one
// before, a tone or a third away: the new tone's rise is dated apart from
// that release, not from the head frames left once the faint ones go
// (median lag 18.1 ms; 20.1 ms from the head frames).
TEST_F(RealInstruments, ALegatoRunsNotesStartWhereTheirToneClimbsInUnderTheRelease) {
    constexpr uint16_t kKindPiano = 0xFF03;
    const Piece piece = fastSaxRun();
    const double median = medianOnsetLag(piece.played(), analysePiece(piece, kKindPiano));
    std::printf("sax run onset lag: median %5.1f ms\n", 1e3 * median);
    EXPECT_LE(median, 0.019);
}

// Sixteenth hi-hats, the loud ones with a kick or a snare; the soft hat a
// sixteenth after a snare lands in the snare's decay in every band it has.
Piece softHatsAfterSnares() {
    Piece p(126.0);
    for (int32_t bar = 0; bar < 2; ++bar) {
        for (int32_t sixteenth = 0; sixteenth < 16; ++sixteenth) {
            const double at = 4.0 * bar + 0.25 * sixteenth;
            p.note(kDrumChannel, kClosedHat, at, 0.2, sixteenth % 4 == 0 ? 100 : 62);
            if (sixteenth % 8 == 0) {
                p.note(kDrumChannel, kKick, at, 0.2, 108);
            } else if (sixteenth % 8 == 4) {
                p.note(kDrumChannel, kSnare, at, 0.2, 110);
            }
        }
    }
    return p;
}

// Sixteenth hats, a snare, and a soft high tom in place of the hat a beat
// later, while the snare's low band still decays: the tom rises far over
// that decay, though it stays some 15 dB under the snare's stroke.
Piece tomsAfterSnares() {
    Piece p(126.0);
    for (int32_t bar = 0; bar < 4; ++bar) {
        const double start = 4.0 * bar;
        for (int32_t sixteenth = 0; sixteenth < 16; ++sixteenth) {
            if (sixteenth != 8) {
                p.note(kDrumChannel, kClosedHat, start + 0.25 * sixteenth, 0.2, sixteenth % 4 == 0 ? 100 : 70);
            }
        }
        p.note(kDrumChannel, kSnare, start + 1.0, 0.2, 107);
        p.note(kDrumChannel, kHighTom, start + 2.0, 0.2, 70);
    }
    return p;
}

// A stroke that lands in the decay of a louder one is a hit of its own; a
// drum's ring that comes back in a band after a dip is not. Table: piece,
// least hit F1 (a few points below what is reached).
TEST_F(RealInstruments, ADrumStrokeInTheDecayOfALouderOneIsAHitAndARingIsNot) {
    struct Case {
        const char* what;
        Piece piece;
        double leastHitF1;
    };
    const Case cases[] = {
        {"soft hats", softHatsAfterSnares(), 97.0},
        {"toms after snares", tomsAfterSnares(), 99.0},
        // Its faint upper bands, and the dither after its end, are no strokes.
        {"tom ring", tomFill(), 92.0},
        // The ring swells again over several frames: no stroke.
        {"groove into toms", grooveIntoToms(6), 99.0},
        // A tom's upper band dips within its stroke, where the low hit's
        // share of it hands over to its own segment: no stroke either.
        {"long groove into toms", grooveIntoToms(10), 99.0},
        // The last tom's ring beats on alone: its beats are no strokes.
        {"fill ending on a low tom", fillEndingOnALowTom(), 83.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const note_scores::Score score = note_scores::hitScore(c.piece.played(), analysePiece(c.piece, kKindUnpitched));
        report(c.what, score);
        EXPECT_GE(score.f1(), c.leastHitF1);
        resetAnalysisState();
        track = freshAnalysisTrack();
    }
}

// Seventh chords of a slowly swelling instrument, each after a rest in
// which the one before has died away: the first frames of each note lie
// 30 dB and more under its full level, and it keeps rising for a quarter
// of a second.
Piece swellingChords(int32_t program) {
    return chordPiece(60.0, program, {{60, 64, 67, 71}, {57, 60, 64, 67}, {62, 65, 69, 72}}, 2.0, 4.0, 90);
}

// Seventh chords of a slowly swelling instrument tied into one another:
// each voice moves to its nearest tone, common tones played again.
Piece tiedChords(int32_t program) {
    return chordPiece(60.0, program, {{60, 64, 67, 71}, {60, 64, 67, 69}, {60, 62, 65, 69}, {59, 62, 65, 67},
                       {59, 62, 64, 67}}, 2.0, 2.0, 88);
}

// The same chords detached: each sounds 0.85 of its time, so that a common
// tone dies away in the gap before it is struck again.
Piece detachedChords(int32_t program) {
    return chordPiece(92.0, program, {{60, 64, 67, 71}, {60, 64, 67, 69}, {60, 62, 65, 69}, {59, 62, 65, 67},
                       {59, 62, 64, 67}}, 1.7, 2.0, 88);
}

// A warm pad's seventh chords tied into one another at 72 beats a minute,
// common tones played again: each new tone climbs for half a second under
// the old chord's release.
Piece padChordChanges() {
    return chordPiece(72.0, 89, {{60, 64, 67, 71}, {60, 64, 67, 69}, {60, 62, 65, 69}, {59, 62, 65, 67},
                       {59, 62, 64, 67}, {59, 62, 65, 69}, {59, 62, 65, 67}, {59, 60, 64, 67}}, 2.0, 2.0, 88);
}

// A string section's seventh chords in close position, tied into one
// another, from a major seventh whose B3 and C4 swell in side by side.
Piece stringSevenths() {
    return chordPiece(66.0, 48, {{59, 60, 64, 67}, {57, 60, 64, 67}, {57, 60, 62, 65}, {55, 59, 62, 65},
                       {55, 59, 62, 64}}, 2.0, 2.0, 84);
}

// Church organ triads in close position, held almost to the next chord.
Piece organChords() {
    return chordPiece(76.0, 19, {{64, 67, 72}, {64, 69, 72}, {65, 69, 72}, {62, 67, 71}, {64, 67, 71}, {62, 65, 69},
                       {62, 67, 71}, {64, 67, 72}}, 1.9, 2.0, 84);
}

// Church organ triads in which one voice moves while E4 and C5 are struck
// again at every change, held almost to the next chord.
Piece organOneVoiceMoving() {
    return chordPiece(76.0, 19, {{64, 67, 72}, {64, 69, 72}, {64, 67, 72}, {64, 69, 72}, {64, 67, 72},
                       {64, 69, 72}}, 1.9, 2.0, 84);
}

// The same, played with a player's varying force: the level of C5's third
// harmonic, which G4's fourth shares and beats with, swings through the old
// chord and leaves with G4.
Piece organOneVoiceMovingUnevenly() {
    Piece p(76.0);
    p.program(0, 19);
    const std::vector<std::vector<int32_t>> chords = {{64, 67, 72}, {64, 69, 72}, {64, 67, 72},
                                                      {64, 69, 72}, {64, 67, 72}, {64, 69, 72}};
    const int32_t velocities[] = {83, 80, 86, 78};
    double beat = 0.0;
    for (size_t i = 0; i < chords.size(); ++i) {
        for (const int32_t pitch : chords[i]) {
            p.note(0, pitch, beat, 1.9, velocities[i % 4]);
        }
        beat += 2.0;
    }
    return p;
}

// Church organ triads, each after a rest of half a second.
Piece organChordsAfterRests() {
    return chordPiece(80.0, 19, {{60, 64, 67}, {57, 60, 64}, {65, 69, 72}, {62, 67, 71}, {64, 67, 72},
                       {59, 62, 67}}, 2.5, 3.0, 84);
}

// Brass triads whose top note lies a sixth above the lowest (C5 over E4, B4
// over D4, D5 over F4), each sounding 1.8 s of 2.
Piece brassSixthTriads() {
    return chordPiece(60.0, 61, {{64, 67, 72}, {62, 67, 71}, {64, 69, 72}, {65, 69, 74}, {64, 67, 72}, {62, 67, 71},
                       {64, 69, 72}, {64, 67, 72}}, 1.8, 2.0, 96);
}

// A note that swells in is found where its sound begins, not once it has
// come within 30 dB of its loudest; at a chord change, while a new note's
// partials are still taken for the even harmonics of a sub-octave with no
// fundamental. Table: piece, kind, least note F1 (a few points below what
// is reached).
TEST_F(RealInstruments, ASwellingChordIsFoundWhereItsSoundBegins) {
    expectLeastF1({
        {"warm pad", swellingChords(89), kKindOther, 48.0},
        {"tied string chords", tiedChords(48), kKindOther, 29.0},
        // A tone found only once it outweighs a semitone neighbour is traced
        // back in the samples to where it rose (50.0; 44.4 without).
        {"string sevenths", stringSevenths(), kKindOther, 47.0},
        // A pad's tone that climbs for half a second under the old chord's
        // release is followed back along its line to where it began (21.6;
        // 15.4 when dated only by a rise out of that release, 18.9 when a
        // swell found early in a merge window is not followed back over the
        // window's start).
        {"pad chord changes", padChordChanges(), kKindOther, 20.0},
    });
}

// A warm pad's new tone climbs for half a second under the old chord's
// release and is found only once it outweighs it, up to a quarter second
// after the key, while other notes of the chord are found at the key: it is
// started with them. Table: piece, kind, least note F1 (below the 24.7
// reached; 21.9 with such notes left where they were found).
TEST_F(RealInstruments, ASlowAttackFoundLateAtAChordChangeStartsWithTheChord) {
    expectLeastF1({
        {"pad chord changes", padChordChanges(), kKindOther, 23.0},
    });
}

// A high sax note's sixteenth (as the warm pad's held chord tones above)
// carries weak energy an octave below it that the lines take for a tone
// whose even harmonics are the note's: its fundamental 30 dB down, its odd
// harmonics far below the note's. The note is found at its own pitch from
// its start, and no such tone is a note. Table: piece, kind, least note F1
// (below the 81.2 reached; 72.5 with the tones kept, and the warm pad 44.4).
TEST_F(RealInstruments, AToneOfANotesEvenHarmonicsAnOctaveBelowIsNoNote) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"sax run", fastSaxRun(), kKindPiano, 79.0},
        // A note that takes over the line of the note an octave below it,
        // still sounding or fading, is found where its attack began (88.2;
        // 78.8 when that line keeps the attack's frames).
        {"sax leaps", fastSaxLeaps(), kKindPiano, 86.0},
        // A note dropped onto the fading tail of its octave, whose partials
        // its even harmonics take while its own fundamental is still 20 dB
        // and more under where it sounds, starts where that fundamental comes
        // up; a piece of it that never does is no note (77.6; 74.6 with such
        // notes begun on the tail).
        {"sax drops", fastSaxDrops(), kKindPiano, 76.0},
    });
}

// A chord's top note a sixth above its lowest is no multiple of it: a
// frame in which its partials beat with the other notes' does not end it,
// nor does it come back later in pieces. Table: piece, kind, least note F1
// (below the 98.0 reached; 87.3 when the lowest note explains it away).
TEST_F(RealInstruments, AChordsTopNoteASixthAboveItsLowestIsHeldThroughout) {
    expectLeastF1({
        {"brass sixth triads", brassSixthTriads(), kKindOther, 94.0},
    });
}

// The lowest piano octave from C1 up to G1 and down again: below G1 the
// fundamental is some 40 dB under the octave, which is the loudest partial.
Piece lowPianoOctave() {
    Piece p(60.0);
    p.program(0, 0);
    const int32_t pitches[] = {24, 25, 26, 27, 28, 29, 30, 31, 30, 29, 28, 27, 26, 25, 24};
    double beat = 0.0;
    for (const int32_t pitch : pitches) {
        p.note(0, pitch, beat, 0.9, 88);
        beat += 1.0;
    }
    return p;
}

// A low string's step to the next semitone is found where the new note's
// own upper partials begin to rise, not once its fundamental, too close to
// the old one for the frame spectra to part, outweighs the old note's
// release (the steps reach 75; 58 when the line's glide decides where the
// note is split). Table: piece, kind, least note F1 (a few points below
// what is reached).
TEST_F(RealInstruments, ALowStepIsFoundWhereItsOwnPartialsRise) {
    expectLeastF1({
        {"low cello steps", lowCelloSteps(), kKindOther, 80.0},
    });
}

}  // namespace

// A piano note of the lowest octave is heard at its fundamental though
// that hardly sounds: its octave, twelfth and higher partials, as loud as
// the note's own and made of its peaks, do not take them from it. Table:
// piece, kind, least note F1 (below the 29.5 reached; 7.2 when the low
// note's harmonics are weighed against its fundamental alone).
TEST_F(RealInstruments, ALowPianoNoteIsItsFundamentalNotItsLoudestPartials) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"low piano", lowPianoOctave(), kKindPiano, 25.0},
    });
}

// A plucked or struck key's upper harmonics swell and fade as its strings
// beat: B3's third harmonic, swelling 0.15 s after the stroke, is no note
// of its own. Table: piece, kind, least note F1 (below what is reached).
TEST_F(RealInstruments, AStruckKeysBeatingHarmonicsAreNoNotes) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"harpsichord", struckScale(6, 0), kKindPiano, 92.0},
    });
}

// An electric piano's key let go stops its tone within a few frames, and the
// window that sees the fall spreads the tone over the frequencies beside it:
// peaks a whole tone or so away, 20 dB down, for as long as the fall lasts.
// They are no notes. Table: piece, kind, least note F1 (below the 100
// reached; 96.8 while such skirts are kept).
TEST_F(RealInstruments, AFastFallsSkirtIsNoNote) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"electric piano scale", struckScale(4, 24), kKindPiano, 98.0},
    });
}

// A string's upper partial that stands above the profile of its harmonics
// (the harpsichord's final A3 holds its third harmonic, E5, as it fades) is
// found as a faint note begun with the string's own; it is no note. Table:
// piece, kind, least note F1 (93.3 reached; 90.3 while such notes are kept).
TEST_F(RealInstruments, AStringsPartialFoundWithItsNoteIsNoNote) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"harpsichord partials", twoOctaveStruckScale(), kKindPiano, 93.0},
    });
}

// A harpsichord's D4 let go as C4 is plucked: C4's pluck holds a partial
// near 320 Hz, off its harmonics, for its first 0.2 s, and the line of D4
// runs on onto it. The piece cut off there is no note. Table: piece, kind,
// least note F1 (94.9 reached; 93.3 while it is kept).
TEST_F(RealInstruments, AnAttacksPartialALetGoLineRunsOntoIsNoNote) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"harpsichord descending", twoOctaveStruckScale(), kKindPiano, 94.0},
    });
}

// A tone common to two chords is played again at the change, falling away
// with the old stroke and rising with the new one: two notes, for a pad's
// tied chords as for detached brass. An organ's pipe is silent for less than
// the measurement window between its two strokes and dips only some 5 dB; it
// is struck again where the other notes of the new chord begin (44.4; 40.0
// with the dip judged alone). Table: piece, kind, least note F1 (below what
// is reached, above what one held note gives).
TEST_F(RealInstruments, ACommonToneOfTwoChordsIsStruckAgainAtTheChange) {
    expectLeastF1({
        {"pad common tones", tiedChords(89), kKindOther, 18.0},
        {"brass common tones", detachedChords(61), kKindOther, 85.0},
        {"organ common tones", organChords(), kKindOther, 54.0},
        // The common tones' strongest harmonic cancels against the old
        // stroke's ring while another rises: struck there, not at a later
        // beat (50.0; 29.1 with the whole tone's dips alone).
        {"organ common tones under one moving voice", organOneVoiceMoving(), kKindOther, 60.0},
        // Where some of the common tone's partials beat or leave with a note
        // of the old chord, its partials that hold steady on both sides tell
        // the dip (53.8; 48.0 with the whole tone's harmonics alone).
        {"organ common tones played unevenly", organOneVoiceMovingUnevenly(), kKindOther, 52.0},
    });
}

// An organ's octave and twelfth ranks sound as loud as the note's own pipe
// and go on with it: they come and go as notes an octave or two above the
// held chord tones but bring no attack of their own, and are no notes. What
// sounded at a rank's pitch before it began is summed over every note's
// partials there, whichever note held it. Table: piece, kind, least note F1
// (below the 37.7 reached; 34.7 with the held note's harmonic alone as what
// sounded before, 30.2 with the ranks kept as notes). A rank is found from a
// few frames after its note on, what sounded at its pitch before is measured
// from the note's start, not in the rest before the chord, and the pieces of
// a note the lines lost for a moment are one held note (43.8 after rests;
// 41.2 when a rank must begin 0.1 s after its note, measured before it, and
// must end with one piece). A rank found while its note still rises rose
// with it, may measure 3 dB over the note and end 0.1 s after it (49.2 and
// 46.7; 47.1 and 43.8 without). A low pipe speaks after its octave: a rank
// found up to 0.2 s before its note and lost while the note holds is the
// note's too (59.6 for the triads; 58.6 with such ranks kept).
TEST_F(RealInstruments, AnOrgansRanksAreNoNotesOfTheirOwn) {
    expectLeastF1({
        {"organ triads", organChords(), kKindOther, 59.0},
        {"organ after rests", organChordsAfterRests(), kKindOther, 50.0},
    });
}

// A nylon guitar strumming C | Am | F | G, every beat, the strings 20 ms
// apart and each let ring for nearly the beat: C and Am share C4 and E4,
// and the C3 under C4 stops where Am begins.
Piece strummedGuitar() {
    Piece p(90.0);
    p.program(0, 24);
    const std::vector<std::vector<int32_t>> chords = {
        {48, 52, 55, 60, 64}, {45, 52, 57, 60, 64}, {41, 48, 53, 57, 60, 65}, {43, 47, 50, 55, 59, 67}};
    for (size_t bar = 0; bar < chords.size(); ++bar) {
        for (int32_t beat = 0; beat < 4; ++beat) {
            for (size_t string = 0; string < chords[bar].size(); ++string) {
                const double delay = 0.02 * static_cast<double>(string);
                p.note(0, chords[bar][string], 4.0 * static_cast<double>(bar) + beat + delay, 0.95 - delay,
                       beat == 0 ? 100 : 84);
            }
        }
    }
    return p;
}

// A note an octave above another sounds within it, its partials taken for
// the lower note's even harmonics; struck again as the lower note stops
// (C4 as Am follows C), it is found only once the new chord's other
// attacks fade, 0.13 s late. It starts at its own attack, and the stroke
// after it, released and struck again, at that stroke's attack, not where
// the old one began to fall. Eight workers, as the separation worker on an
// eight-core machine: its sections find C4 late. Table: piece, kind, least
// note F1 (below the 53.0 reached; 49.2 with C4 begun where it was found).
TEST_F(RealInstruments, AnOctaveStruckAsTheNoteBelowItStopsStartsWithItsStroke) {
    gWorkers = 8;
    expectLeastF1({
        {"strummed guitar", strummedGuitar(), kKindOther, 51.0},
    });
}

// A pitch struck again while its last stroke still sounds: the old stroke
// has fallen (a bar's ring fades, a reed is tongued off) when the new
// attack lifts the tone and its fundamental back. Table: piece, kind, least
// note F1 (below the 80.0 and 84.2 reached; 76.9 and 77.8 with one note
// over both strokes).
TEST_F(RealInstruments, APitchStruckAgainWhileItsLastStrokeSoundsIsANoteForEachStroke) {
    constexpr uint16_t kKindPiano = 0xFF03;
    expectLeastF1({
        {"marimba repeats", quickRepeats(12), kKindPiano, 78.0},
        {"sax repeats", quickRepeats(65), kKindPiano, 82.0},
    });
}
