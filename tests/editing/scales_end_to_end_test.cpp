// Keys and chords of real instrument sounds, analysed as the separation
// worker analyses them: a piano's C major scale and an A minor piece detect
// their keys in both weightings and their saved documents hold the key's
// candidate bits; a Chord effect on an analysed C4 adds C5, E5 and G5; a
// nylon guitar strumming C, Am, F, G is matched bar by bar to those chords
// from the program's own dictionary.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_test_support.h"
#include "analysis/instrument_renders.h"
#include "document/document_file.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "editing/guitar_chords.h"
#include "editing/note_effects.h"
#include "editing/scale_hooks.h"
#include "editing/scales.h"

using namespace analysis_test;
using instrument_renders::Piece;

namespace {

constexpr uint16_t kKindOther = 0xFF05;

Piece cMajorScale() {
    // The corpus case piano_c_major_scale: C4-C6 up and down in eighths.
    Piece p(96.0);
    p.program(0, 0);
    const int32_t steps[] = {0, 2, 4, 5, 7, 9, 11};
    std::vector<int32_t> up;
    for (int32_t octave = 0; octave < 2; ++octave) {
        for (const int32_t s : steps) {
            up.push_back(60 + 12 * octave + s);
        }
    }
    up.push_back(84);
    std::vector<int32_t> all = up;
    for (int32_t i = static_cast<int32_t>(up.size()) - 2; i >= 0; --i) {
        all.push_back(up[static_cast<size_t>(i)]);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        p.note(0, all[i], 0.5 * static_cast<double>(i), 0.45, i % 2 == 0 ? 90 : 80);
    }
    return p;
}

Piece aMinorPiece() {
    // A harmonic-minor melody over Am, Dm, E, Am, a bar each, twice.
    Piece p(100.0);
    p.program(0, 0);
    const int32_t chords[4][3] = {{57, 60, 64}, {50, 57, 62}, {52, 56, 59}, {45, 57, 60}};
    const int32_t melody[4][4] = {{69, 71, 72, 76}, {74, 72, 71, 69}, {68, 71, 74, 76}, {72, 71, 68, 69}};
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t bar = 0; bar < 4; ++bar) {
            const double start = 16.0 * pass + 4.0 * bar;
            for (const int32_t n : chords[bar]) {
                p.note(0, n, start, 3.9, 70);
            }
            for (int32_t beat = 0; beat < 4; ++beat) {
                p.note(0, melody[bar][beat], start + beat, 0.9, 96);
            }
        }
    }
    return p;
}

class KeysOfRealSounds : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        installEditingHooks();
        gWorkers = 2;
    }
    void TearDown() override {
        freeGuitarChords();
        gNoteEffectHooks = NoteEffectHooks{};
        gDocumentEditingHooks = DocumentEditingHooks{};
        AnalysisFixture::TearDown();
    }
    void analysePiece(const Piece& piece) {
        const std::string wave = dir.file("piece.wav");
        ASSERT_TRUE(instrument_renders::renderPiece(piece, wave)) << "fluidsynth could not render " << wave;
        gAnalysisPolyphony = kKindOther;
        ASSERT_TRUE(startAnalysisRun(dir.wideFile("piece.wav").c_str(), 0.0, false));
        ASSERT_TRUE(waitForAnalysisRunEnd(600000));
        ASSERT_GT(gTracks[track].noteLists[0].count, 0u);
    }
    struct Key {
        KeySignature signature;
        uint8_t tonic;
        bool major;
    };
    // The key over the whole document, per frame (flag 0x80) or per note.
    Key detect(bool perFrame) {
        uint8_t& flags = gTracks[track].trackFlags;
        const uint8_t saved = flags;
        flags = static_cast<uint8_t>(perFrame ? flags | kTrackFlagAdded : flags & ~kTrackFlagAdded);
        Key key{};
        KeyCandidateMasks masks{};
        key.signature = detectMusicalScale(&masks, track, 0.0f, 1000.0f, &key.tonic, &key.major);
        flags = saved;
        return key;
    }
    // The key candidates the saved document's header holds.
    void savedCandidates(uint32_t* opening, uint32_t* closing) {
        const std::u16string path = dir.wideFile("piece.zel");
        ASSERT_TRUE(saveDocumentFile(path.c_str(), -1, true, false, false, track, true));
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        (void)openDocumentFile(path.c_str(), -1, false, false, false, false, 0, -1, false, false, false, false);
        *opening = static_cast<uint32_t>(gZelList[0].keyAtStart);
        *closing = static_cast<uint32_t>(gZelList[0].keyAtEnd);
    }
};

}  // namespace

TEST_F(KeysOfRealSounds, APianosCMajorScaleIsCMajorAndItsDocumentSaysSo) {
    analysePiece(cMajorScale());
    for (const bool perFrame : {true, false}) {
        const Key key = detect(perFrame);
        EXPECT_EQ(key.signature, 0) << perFrame;
        EXPECT_EQ(key.tonic, 0) << perFrame;
        EXPECT_TRUE(key.major) << perFrame;
    }
    uint32_t opening = 0;
    uint32_t closing = 0;
    savedCandidates(&opening, &closing);
    EXPECT_NE(opening & (1u << 6), 0u) << std::hex << opening;   // C major among the major keys
    EXPECT_NE(closing & (1u << 6), 0u) << std::hex << closing;
}

TEST_F(KeysOfRealSounds, AHarmonicMinorPieceIsAMinorAndItsDocumentSaysSo) {
    analysePiece(aMinorPiece());
    for (const bool perFrame : {true, false}) {
        const Key key = detect(perFrame);
        EXPECT_EQ(key.tonic, 9) << perFrame;
        EXPECT_FALSE(key.major) << perFrame;
        EXPECT_EQ(key.signature, 0) << perFrame;
    }
    uint32_t opening = 0;
    uint32_t closing = 0;
    savedCandidates(&opening, &closing);
    EXPECT_NE(opening & (1u << (16 + 6)), 0u) << std::hex << opening;   // A minor among the minor keys
    EXPECT_NE(closing & (1u << (16 + 6)), 0u) << std::hex << closing;
}

TEST_F(KeysOfRealSounds, AChordEffectOnAnAnalysedC4AddsC5E5AndG5) {
    Piece p(60.0);
    p.program(0, 0);
    p.note(0, 60, 0.0, 2.0, 96);
    analysePiece(p);
    NoteList& list = gTracks[track].noteLists[0];
    uint32_t c4 = list.count;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr && std::fabs(list.notes[i].pitch - 60.0f) < 0.5f &&
            (c4 == list.count || list.notes[i].end - list.notes[i].start > list.notes[c4].end - list.notes[c4].start)) {
            c4 = i;
        }
    }
    ASSERT_LT(c4, list.count);
    NoteRecord& note = list.notes[c4];
    // Choice 0: a value that rounds to 0 yet is active, above the note.
    const float values[3] = {0.3f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeChord, 0, 0}, &note.body->effects, nullptr,
                                   &note.body->effectCount, &note.body->effectCapacity, values, -1.0f, -1.0f,
                                   -1.0f, true),
              0);
    const uint16_t types[4] = {kEffectTypeChord, kEffectTypeChord, kEffectTypeChord, kEffectTypeChord};
    VoiceEffectSlot slots[8] = {};
    int32_t slotCount = 0;
    ASSERT_EQ(collectNoteEffectsOfTypes(note.body, note, types, slots, &slotCount, track), 3);
    ASSERT_EQ(slotCount, 1);
    const float* offsets = slots[0].voiceValues;
    // The voices stand a diatonic chord above the note: an octave, a tenth and a twelfth.
    const float intervals[3] = {12.0f, 16.0f, 19.0f};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(offsets[k], intervals[k]) << k;
    }
    // They sound as C5, E5 and G5 within the analysed C4's own tuning: the
    // soundfont's C4 sounds about 1.2 cents flat, which the voices keep.
    const double sounding = note.body->meanPitch(1, -1, -1, false, track);
    EXPECT_NEAR(sounding, 60.0, 0.02);
    const double targets[3] = {72.0, 76.0, 79.0};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(sounding + offsets[k], targets[k], 0.02) << k;
    }
    freeCollectedNoteEffects(slots, &slotCount);
}

TEST_F(KeysOfRealSounds, ANylonGuitarsProgressionIsMatchedBarByBar) {
    // The dictionary of the program's own chord resources.
    const std::string json = std::string(ZELT_SOURCE_DIR) + "/resources/Guitar Chords.json";
    const std::vector<uint8_t> bytes = readFileBytes(json);
    ASSERT_TRUE(readGuitarChordsJson(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    struct Chord {
        const char* name;
        int32_t notes[6];
    };
    const Chord progression[] = {{"C", {0, 48, 52, 55, 60, 64}},
                                 {"Am", {0, 45, 52, 57, 60, 64}},
                                 {"F", {41, 48, 53, 57, 60, 65}},
                                 {"G", {43, 47, 50, 55, 59, 67}}};
    Piece piece(90.0);
    piece.program(0, 24);
    for (int32_t bar = 0; bar < 4; ++bar) {
        for (int32_t beat = 0; beat < 4; ++beat) {
            int32_t string = 0;
            for (const int32_t note : progression[bar].notes) {
                if (note != 0) {
                    piece.note(0, note, bar * 4.0 + beat + 0.02 * string, 0.95 - 0.02 * string, beat == 0 ? 100 : 84);
                    ++string;
                }
            }
        }
    }
    analysePiece(piece);
    const double barLength = 4.0 * 60.0 / 90.0;
    std::vector<float> scores(gGuitarChordCount);
    int32_t next = 0;
    const int32_t last = static_cast<int32_t>(gTracks[track].noteLists[0].count) - 1;
    for (int32_t bar = 0; bar < 4; ++bar) {
        const auto start = static_cast<float>(instrument_renders::kLeadInSeconds + bar * barLength);
        ASSERT_TRUE(matchGuitarChords(start, start + static_cast<float>(barLength), &next, last, track, 0,
                                      scores.data()));
        uint32_t best = 0;
        for (uint32_t c = 1; c < gGuitarChordCount; ++c) {
            best = scores[c] > scores[best] ? c : best;
        }
        const GuitarChord& chord = gGuitarChords[best];
        EXPECT_EQ(std::string(1, chord.rootLetter) + chord.suffix, progression[bar].name) << "bar " << bar;
    }
}
