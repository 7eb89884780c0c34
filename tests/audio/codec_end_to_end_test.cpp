// A melody played on a real instrument sound (fluidsynth), stored as FLAC,
// Ogg Vorbis and MP3 by Debian's encoders and opened through our decoders,
// analyses into the notes its WAV gives: the same pitches, each onset within
// one analysis frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_test_support.h"
#include "document/document.h"
#include "fresh_analysis_track.h"
#include "audio/audio_codecs.h"
#include "instrument_renders.h"

using namespace analysis_test;
using instrument_renders::Piece;

namespace {

constexpr uint16_t kKindSingleNotes = 0x0001;   // one voice

struct Found {
    double start;   // seconds
    int32_t pitch;  // nearest MIDI note
};

// An alto sax melody of quarters and eighths, detached, with a rest.
Piece melody() {
    Piece p(100.0);
    p.program(0, 65);
    const int32_t pitches[] = {60, 62, 64, 65, 67, 0, 69, 67, 65, 64, 62, 60};
    double beat = 0.0;
    for (const int32_t pitch : pitches) {
        if (pitch != 0) {
            p.note(0, pitch, beat, 0.75, 90);
        }
        beat += 1.0;
    }
    return p;
}

class CodecEndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
    }
    std::vector<Found> analyseFile(const std::u16string& wave) {
        // Each run into a document of its own.
        track = freshAnalysisTrack();
        gAnalysisPolyphony = kKindSingleNotes;
        EXPECT_TRUE(startAnalysisRun(wave.c_str(), 0.0, false));
        // A bound against a hang, not a speed check. The document is read only
        // once the run has ended: a run still going writes its notes.
        if (!waitForAnalysisRunEnd(600000)) {
            ADD_FAILURE() << "the analysis of the file did not end";
            return {};
        }
        std::vector<Found> found;
        const NoteList& list = gTracks[track].noteLists[0];
        float loudest = 0.0f;
        for (uint32_t i = 0; i < list.count; ++i) {
            loudest = std::max(loudest, noteAverageLevel(list.notes[i], -1, -1, nullptr));
        }
        // Notes within 30 dB of the loudest, by start.
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            if (noteAverageLevel(n, -1, -1, nullptr) >= loudest * 0.031622777f) {
                found.push_back({n.start, static_cast<int32_t>(std::lround(n.pitch))});
            }
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.start < b.start; });
        return found;
    }
};

TEST_F(CodecEndToEnd, FlacOggAndMp3OfOneRenderAnalyseIntoTheWavesNotes) {
    const std::string wave = dir.file("melody.wav");
    ASSERT_TRUE(instrument_renders::renderPiece(melody(), wave)) << "fluidsynth could not render " << wave;
    // The WAV's notes that are notes played (pitch, onset within 50 ms).
    const Piece piece = melody();
    std::vector<Found> reference;
    for (const Found& f : analyseFile(dir.wideFile("melody.wav"))) {
        for (const instrument_renders::PlayedNote& p : piece.played()) {
            if (p.pitch == f.pitch && std::fabs(p.onsetSeconds - f.start) < 0.05) {
                reference.push_back(f);
                break;
            }
        }
    }
    ASSERT_GE(reference.size() + 1, piece.played().size());
    // One analysis frame of the reference run: the onsets may move by that much.
    const double frame = gTracks[track].framePeriod;
    struct Case {
        const char* extension;
        std::string command;
    };
    const std::string in = "'" + wave + "'";
    const Case kCases[] = {
        {".flac", "flac -s -f -o '" + dir.file("melody.flac") + "' " + in},
        {".ogg", "oggenc -Q -q 8 -o '" + dir.file("melody.ogg") + "' " + in},
        {".mp3", "lame --quiet -b 320 " + in + " '" + dir.file("melody.mp3") + "'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extension);
        ASSERT_EQ(std::system((c.command + " >/dev/null 2>&1").c_str()), 0);
        const std::u16string decoded = dir.wideFile(std::string("decoded") + c.extension + ".wav");
        std::u16string reason;
        ASSERT_EQ(decodeToWaveByKind(dir.wideFile(std::string("melody") + c.extension).c_str(),
                                     utf8ToUtf16(c.extension).c_str(), decoded.c_str(), &reason),
                  0);
        const std::vector<Found> found = analyseFile(decoded);
        for (const Found& r : reference) {
            const bool kept = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                return f.pitch == r.pitch && std::fabs(f.start - r.start) <= frame;
            });
            EXPECT_TRUE(kept) << "the note " << r.pitch << " at " << r.start << " s";
        }
    }
}

}  // namespace
