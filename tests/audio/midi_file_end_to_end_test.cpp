// A real instrument's recording analysed into notes, exported as a Standard
// MIDI File in both forms and read by Debian's python3-mido: the same
// pitches, times within a tick of the notes' spans; the file imported again:
// the same pitches, starts within a frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "analysis_test_support.h"
#include "audio/audio.h"
#include "document/note_groups.h"
#include "document/zel_list.h"
#include "instrument_renders.h"

// One melody goes through the whole chain: rendered to a wave file, analysed into the fixture's
// Zel, exported twice, listed by a Python child process and finally imported into a second Zel.
// The child and the test share only files, a script going in and a text listing coming out.
// Expected ticks are worked out here from the notes' frames, so the document's own notes are the
// reference and not the melody as played. The import reuses the performance file, so it must
// follow the export loop.
extern char** environ;

using namespace analysis_test;

namespace {

// An absolute path, because posix_spawn does not search PATH and access() below tests this same
// file.
constexpr const char* kPython = "/usr/bin/python3";

// The notes of a file as mido reads them: (track, key, start tick, end tick).
constexpr const char* kReader = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
with open(sys.argv[2], 'w') as out:
    out.write('%d\n' % f.ticks_per_beat)
    for i, track in enumerate(f.tracks):
        now = 0
        held = {}
        for m in track:
            now += m.time
            if m.type == 'note_on' and m.velocity > 0:
                held[m.note] = now
            elif m.type in ('note_off', 'note_on') and m.note in held:
                out.write('%d %d %d %d\n' % (i, m.note, held.pop(m.note), now))
)";

// One row of the listing, its fields in the order the script prints them. Ticks are absolute,
// since the script adds up the delta times of each track.
struct FileNote {
    int32_t track;
    int32_t key;
    int64_t start;
    int64_t end;
};

// Runs mido on the file; false when python3-mido cannot be run.
bool readWithMido(const std::string& midi, const std::string& listing, std::vector<FileNote>* notes,
                  int32_t* division) {
    const std::string script = listing + ".py";
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before the child reads it.
    std::ofstream(script) << kReader;
    const char* argv[] = {kPython, script.c_str(), midi.c_str(), listing.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, so anything but 0 is a failure.
    if (posix_spawn(&pid, kPython, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return false;
    }
    int status = 0;
    // WEXITSTATUS means something only after a normal exit, hence the order. A failed import of
    // mido ends Python with a non-zero status and lands here too.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    std::ifstream in(listing);
    in >> *division;
    FileNote n{};
    // A note that is never released gets no row, so it shows up later as a wrong count.
    while (in >> n.track >> n.key >> n.start >> n.end) {
        notes->push_back(n);
    }
    return true;
}

uint16_t layerTypeOfKind(uint8_t kind) { return kind == 0 ? 32 : 33; }

class MidiFileEndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_EQ(access(kPython, X_OK), 0);
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
        resetAudioState();
        setGeneralMidiFile(std::u16string(u"" ZELT_RESOURCE_DIR "/GeneralMIDI.txt"));
        initNoteGroups();   // as start-up makes them before any Zel
    }
    void TearDown() override {
        setGeneralMidiFile(u"");
        gMidiFileHooks = MidiFileHooks{};
        resetAudioState();
        resetNoteGroups();
        AnalysisFixture::TearDown();
    }

    // The frame span of a note as the export takes it, in ticks.
    std::pair<int64_t, int64_t> expectedTicks(const NoteRecord& note, bool performance) const {
        const double period = gTracks[track].framePeriod;
        int32_t first = 0;
        int32_t end = 0;
        if (performance) {
            note.frameSpan(0, &first, &end, true, track);
        } else {
            // Half a millisecond is added before truncating, so a time stored a hair below 43
            // frames still gives frame 43 and not 42.
            first = static_cast<int32_t>((note.effectiveStart + 0.0005) / period);
            end = static_cast<int32_t>((note.effectiveEnd + 0.0005) / period);
        }
        // A note shorter than a frame still lasts one, so its end tick comes from a later frame
        // than its start.
        end = std::max(end, first + 1);
        const double rangeStart = std::max(0.0f, gTracks[track].firstBarStart);
        return {timeToTicks(first * period, rangeStart, track), timeToTicks(end * period, rangeStart, track)};
    }
};

TEST_F(MidiFileEndToEnd, AnalysedMelodyReadsBackInMidoAndImportsAgain) {
    instrument_renders::Piece piece(100.0);
    piece.program(0, 73);   // flute
    const int32_t pitches[] = {72, 74, 76, 77, 79, 77, 76, 74, 72};
    for (int32_t i = 0; i < 9; ++i) {
        piece.note(0, pitches[i], i * 1.0, 0.8, 96);
    }
    const std::string wave = dir.file("flute.wav");
    ASSERT_TRUE(instrument_renders::renderPiece(piece, wave));
    gAnalysisPolyphony = 0x0001;
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("flute.wav").c_str(), 0.0, false));
    // The run has to be over before the note list is read below.
    ASSERT_TRUE(waitForAnalysisRunEnd(120000));

    // The document's pitched notes, by start.
    std::vector<const NoteRecord*> notes;
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        // The export has to make the same choice of notes, or the counts compared below differ.
        if (n.body != nullptr && (n.body->flags & 0x8080) == 0 && isNoteAudible(n, track)) {
            // These pointers lead into the Zel's own list and are used until the end of the test,
            // so nothing may move or free that list meanwhile.
            notes.push_back(&n);
        }
    }
    std::sort(notes.begin(), notes.end(),
              [](const NoteRecord* a, const NoteRecord* b) { return a->effectiveStart < b->effectiveStart; });
    // More than nine is accepted, as the analysis may split a played note; file and document need
    // only agree.
    ASSERT_GE(notes.size(), 9u);

    for (const bool performance : {false, true}) {
        SCOPED_TRACE(performance ? "performance" : "notes only");
        const std::string midi = dir.file(performance ? "perf.mid" : "notes.mid");
        ASSERT_TRUE(writeMidiFile(utf8ToUtf16(midi).c_str(), performance, -1.0f, -1.0f, nullptr, track));
        std::vector<FileNote> read;
        int32_t division = 0;
        ASSERT_TRUE(readWithMido(midi, midi + ".txt", &read, &division)) << "python3-mido could not read " << midi;
        EXPECT_EQ(division, 256);
        // Both lists are now in start order, so index i means the same note in each. Notes with
        // equal starts would have no fixed order.
        std::sort(read.begin(), read.end(), [](const FileNote& a, const FileNote& b) { return a.start < b.start; });
        ASSERT_EQ(read.size(), notes.size());
        for (size_t i = 0; i < read.size(); ++i) {
            const auto [start, end] = expectedTicks(*notes[i], performance);
            // The file holds whole keys, so a pitch of 71.8 is expected as 72.
            EXPECT_EQ(read[i].key, static_cast<int32_t>(std::lround(notes[i]->pitch))) << i;
            EXPECT_LE(std::abs(read[i].start - start), 1) << i;
            EXPECT_LE(std::abs(read[i].end - end), 1) << i;
        }
    }

    // The performance file opened again as a new Zel.
    gMidiFileHooks.saveCurrentZel = [] { return true; };
    const double period = gTracks[track].framePeriod;
    ASSERT_TRUE(openMidiFile(dir.wideFile("perf.mid").c_str()));
    const int32_t again = gZelList[gCurrentZelRow].slot;
    // The import must take a slot of its own, as the source notes are still needed for the
    // comparison.
    ASSERT_NE(again, track);
    const NoteList& imported = gTracks[again].noteLists[0];
    ASSERT_EQ(imported.count, notes.size());
    for (uint32_t i = 0; i < imported.count; ++i) {
        // The imported list is not sorted here, so this also requires the import to store its
        // notes in start order.
        EXPECT_FLOAT_EQ(imported.notes[i].pitch, std::round(notes[i]->pitch)) << i;
        int32_t first = 0;
        int32_t end = 0;
        // The performance span, because that is the form of the file imported.
        notes[i]->frameSpan(0, &first, &end, true, track);
        EXPECT_NEAR(imported.notes[i].start, first * period, period) << i;
    }
}

}  // namespace
