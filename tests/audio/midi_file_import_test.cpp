// Standard MIDI File import: the reader's checks on cut and hostile files,
// the bar layout and event times from the tempo map, the tracks after the
// first feeding the note builder, and refusals that leave everything as it was.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "document/bars.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "midi_file_fixture.h"

using namespace midi_test;

namespace {

// A conductor (tempo, signature) and one note track.
std::vector<TrackWriter> song(uint32_t microseconds = 500000, uint8_t numerator = 4, uint8_t power = 2) {
    TrackWriter conductor;
    conductor.tempo(0, microseconds);
    // The signature event stores its denominator as a power of two: power 2 gives 4, power 3 gives
    // 8, and power 4 gives 16.
    conductor.meta(0, 0x58, {numerator, power, 24, 8});
    conductor.end();
    TrackWriter notes;
    notes.meta(0, 0x03, {'F', 'l', 'u', 't', 'e'});
    // The first argument is the delta in ticks from the event before, not an absolute time. The
    // two notes therefore cover ticks 0 to 480 and 480 to 960.
    notes.event(0, {0x90, 60, 100});
    notes.event(480, {0x80, 60, 0});
    notes.event(0, {0x90, 64, 100});
    notes.event(480, {0x90, 64, 0});   // a note-on of velocity 0 ends it
    notes.end();
    return {conductor, notes};
}

// Imports go through openMidiFile and results are read back from the global Zel and track lists,
// so a test sees what the whole import left behind and not only what the reader returned.
class MidiImportTest : public MidiFileTest {
protected:
    // Opens a file as a user does; the new Zel's slot, -1 when refused.
    int32_t open(const std::vector<uint8_t>& bytes, const std::string& name = "song.mid") {
        const std::u16string path = file(name, bytes);
        // Taken before the import, so that a test can compare gZelCount with it afterwards. Each
        // call overwrites it, so it refers to the latest open only.
        mZelCount = gZelCount;
        if (!openMidiFile(path.c_str())) {
            return -1;
        }
        // A successful import makes the new Zel the current row, and that is how its slot is found
        // here.
        return gZelList[gCurrentZelRow].slot;
    }
    struct Built {
        float start;
        float end;
        float pitch;
        std::u16string layer;
    };
    // Copies the notes of the track's first list into plain values. A note without a body is
    // looked up with layer type 0.
    std::vector<Built> builtNotes(int32_t t) {
        std::vector<Built> out;
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            const uint16_t id = n.body != nullptr ? n.body->layerTypeSlots[0].type : 0;
            const char16_t* name = layerName(id, t);
            // A missing name becomes an empty string, because a std::u16string cannot be built
            // from a null pointer.
            out.push_back({n.start, n.end, n.pitch, name != nullptr ? name : u""});
        }
        return out;
    }
    int32_t mZelCount = 0;
};

TEST_F(MidiImportTest, NotesTempoSignatureAndBarsComeFromTheFile) {
    const int32_t t = open(midiFile(song(600000, 6, 3)));   // 100 quarter notes a minute, 6/8
    ASSERT_GE(t, 0);
    EXPECT_EQ(gZelCount, mZelCount + 1);
    EXPECT_FLOAT_EQ(gDefaultTempo, 100.0f);
    EXPECT_EQ(gTracks[t].timeSigNumerator, 6);
    EXPECT_EQ(gTracks[t].timeSigDenominator, 8);
    // Two beats a bar of 480 ticks at 0.6 s: bars of 1.2 s; the notes end at 1.2 s.
    ASSERT_EQ(gTracks[t].barCount, 1);
    EXPECT_NEAR(gTracks[t].barEnds[0], 1.2f, 1e-4);
    const auto built = builtNotes(t);
    ASSERT_EQ(built.size(), 2u);
    const double period = gTracks[t].framePeriod;
    EXPECT_NEAR(built[0].start, 0.0, 1e-6);
    // Ends are allowed to be off by one frame period, while starts are checked to a microsecond.
    EXPECT_NEAR(built[0].end, 0.6, period);
    EXPECT_FLOAT_EQ(built[0].pitch, 60.0f);
    EXPECT_NEAR(built[1].start, 0.6, 1e-6);
    EXPECT_NEAR(built[1].end, 1.2, period);
    EXPECT_EQ(built[1].layer, u"Flute");
    // The Zel was saved under the file's title in the Zels folder.
    const std::string zel = utf16ToUtf8(gZelList[gCurrentZelRow].path);
    EXPECT_NE(zel.find("song.zel"), std::string::npos);
    EXPECT_TRUE(fileExists(gZelList[gCurrentZelRow].path));
    EXPECT_EQ(std::u16string(lastMidiFilePath()), mDir.wideFile("song.mid"));
}

// A bar is 4 x 480 = 1920 ticks. Two bars at 0.6 s a quarter note end at 2.4 and 4.8 s, and the
// third, at 1 s, ends at 8.8 s. The second note starts there and lasts 960 ticks, two quarter
// notes, so it ends at 10.8 s and needs a fourth bar.
TEST_F(MidiImportTest, TempoChangesPlaceEventsAndBarsByTheMap) {
    TrackWriter conductor;
    conductor.tempo(0, 600000);              // 100 bpm: bars of 2.4 s
    conductor.tempo(2 * 1920, 1000000);      // 60 bpm from bar 2: bars of 4 s
    conductor.end();
    TrackWriter notes;
    notes.event(0, {0xC0, 40});              // program 41: Violin
    notes.event(2 * 1920, {0x90, 69, 90});   // the start of bar 2
    notes.event(1920, {0x80, 69, 0});
    notes.event(0, {0x90, 70, 90});
    notes.event(960, {0x80, 70, 0});
    notes.end();
    const int32_t t = open(midiFile({conductor, notes}));
    ASSERT_GE(t, 0);
    EXPECT_FLOAT_EQ(gDefaultTempo, 100.0f);
    ASSERT_EQ(gTracks[t].barCount, 4);
    EXPECT_NEAR(gTracks[t].barEnds[0], 2.4f, 1e-4);
    EXPECT_NEAR(gTracks[t].barEnds[1], 4.8f, 1e-4);
    EXPECT_NEAR(gTracks[t].barEnds[2], 8.8f, 1e-4);
    const auto built = builtNotes(t);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_NEAR(built[0].start, 4.8, 1e-5);   // on bar 2's line, not where one tempo puts it
    EXPECT_NEAR(built[1].start, 8.8, 1e-5);
    EXPECT_NEAR(built[1].end, 10.8, gTracks[t].framePeriod);
    // The note track carries no name event, so the layer is named after the program; in the first
    // test the track name gave it.
    EXPECT_EQ(built[0].layer, u"Violin");
}

// 60000000 / 128.7 is cut to 466200 microseconds, a tempo that is no round number of beats a
// minute. Note times and bar lines must come from the same value: a difference of only 0.03 ms a
// bar would grow to 1.17 ms by the last of the 39 bars compared, beyond the tolerance.
TEST_F(MidiImportTest, UnroundTempoKeepsNotesOnTheirBars) {
    const auto microseconds = static_cast<uint32_t>(60000000.0 / 128.7);
    TrackWriter conductor;
    conductor.tempo(0, microseconds);
    conductor.end();
    TrackWriter notes;
    for (int32_t bar = 0; bar < 40; ++bar) {
        // A note of 480 ticks and a rest of 1440 make one bar of 1920, so each note starts exactly
        // on a bar line. The first has no rest before it.
        notes.event(bar == 0 ? 0 : 1440, {0x90, 60, 90});
        notes.event(480, {0x80, 60, 0});
    }
    notes.end();
    const int32_t t = open(midiFile({conductor, notes}));
    ASSERT_GE(t, 0);
    const auto built = builtNotes(t);
    ASSERT_EQ(built.size(), 40u);
    for (int32_t bar = 1; bar < 40; ++bar) {
        EXPECT_NEAR(built[bar].start, gTracks[t].barEnds[bar - 1], 1e-3) << bar;
    }
}

// With a time code division the tempo has no part in event times: at 1,000 ticks a second the
// note-on at tick 1500 falls at 1.5 s and the note-off 500 ticks later at 2.0 s. The bar is still
// four quarter notes of 0.5 s.
TEST_F(MidiImportTest, TimeCodeDivisionCountsTicksPerSecond) {
    TrackWriter conductor;
    conductor.tempo(0, 500000);
    conductor.end();
    TrackWriter notes;
    notes.event(1500, {0x90, 72, 64});
    notes.event(500, {0x80, 72, 0});
    notes.end();
    const int32_t t = open(midiFile({conductor, notes}, 0xE728));   // -25 frames x 40 = 1,000 a second
    ASSERT_GE(t, 0);
    const auto built = builtNotes(t);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_NEAR(built[0].start, 1.5, 1e-5);
    EXPECT_NEAR(built[0].end, 2.0, gTracks[t].framePeriod);
    ASSERT_EQ(gTracks[t].barCount, 1);
    EXPECT_NEAR(gTracks[t].barEnds[0], 2.0f, 1e-4);   // the tempo sets the bar length only
}

// At 0.5 s a quarter note, 960 ticks pass in a second and the single bar ends at tick 1920. Key 64
// starts at tick 1910 - 10 = 1900 and is kept; key 62 starts at 1924 and is not.
TEST_F(MidiImportTest, FirstTrackNotesIgnoredAndNotesPastTheBarsDropped) {
    TrackWriter conductor;
    conductor.tempo(0, 500000);
    conductor.event(0, {0x90, 50, 100});   // ignored
    conductor.event(100, {0x80, 50, 0});
    conductor.end();
    TrackWriter notes;
    notes.event(0, {0x90, 60, 100});
    notes.event(1900, {0x80, 60, 0});
    // The length of 3 covers 7E F7 F7. A reader that stopped at the first F7 would take the second
    // for the next delta and lose its place.
    notes.event(0, {0xF0, 0x03, 0x7E, 0xF7, 0xF7});   // system exclusive by its length
    notes.event(0, {0xF7, 0x02, 0xF0, 0x01});         // an escape that holds 0xF0
    // 300 does not fit in one length byte of seven bits; it is written as 0x82 0x2C, that is 2 x
    // 128 + 44.
    notes.meta(0, 0x01, std::vector<uint8_t>(300, 'x'));
    notes.event(0, {0x90, 64, 100});                  // read correctly after the 300 bytes
    notes.event(10, {0x80, 64, 0});
    notes.event(14, {0x90, 62, 100});                 // past the last bar's end: dropped
    notes.event(2, {0x80, 62, 0});                    // clamped to the end
    notes.end();
    const int32_t t = open(midiFile({conductor, notes}));
    ASSERT_GE(t, 0);
    ASSERT_EQ(gTracks[t].barCount, 1);
    const auto built = builtNotes(t);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_FLOAT_EQ(built[0].pitch, 60.0f);
    EXPECT_FLOAT_EQ(built[1].pitch, 64.0f);
    EXPECT_NEAR(built[1].start, 1900 / 960.0, 1e-5);
}

// Each refused file: its message, and no Zel, current Zel, list or default tempo changed.
TEST_F(MidiImportTest, RefusedFilesTouchNothing) {
    TrackWriter conductor;
    conductor.tempo(0, 500000);
    conductor.end();
    // Puts raw bytes, deltas included, in the second track after a sound conductor, so that a
    // refusal comes from these bytes. No end event is added.
    auto oneNote = [&](std::initializer_list<uint8_t> raw) {
        TrackWriter notes;
        notes.bytes.insert(notes.bytes.end(), raw);
        return midiFile({conductor, notes});
    };
    std::vector<uint8_t> valid = midiFile(song());
    // The label goes into the trace of a failure; the message is the resource whose text the box
    // must show.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t message;
    };
    std::vector<Case> cases;
    cases.push_back({"no MThd", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, 10277});
    // The arguments after the tracks are the division, the format and the number of tracks named
    // in the header, which may differ from the tracks really written.
    cases.push_back({"format 0", midiFile(song(), 480, 0), 11511});
    cases.push_back({"format 2", midiFile(song(), 480, 2), 11511});
    cases.push_back({"five beats", midiFile(song(500000, 5, 2)), 10677});
    cases.push_back({"4/16", midiFile(song(500000, 4, 4)), 10677});
    cases.push_back({"no tracks", midiFile({}, 480, 1, 0), 10278});
    cases.push_back({"more tracks named than held", midiFile(song(), 480, 1, 3), 10278});
    cases.push_back({"division 0", midiFile(song(), 0), 10278});
    cases.push_back({"tempo 0", midiFile(song(0)), 10278});
    // The byte after the delta is 60, a data byte, and no earlier event in this track has set a
    // status for it to use.
    cases.push_back({"running status at the start", oneNote({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}), 10278});
    // A variable-length number has at most four bytes; here four in a row have the continuation
    // bit set and a fifth follows.
    cases.push_back({"long delta", oneNote({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 100}), 10278});
    // The text event claims 0x40 = 64 bytes, but only one is left in the chunk.
    cases.push_back({"meta past its chunk", oneNote({0x00, 0xFF, 0x01, 0x40, 'a'}), 10278});
    cases.push_back({"sysex past its chunk", oneNote({0x00, 0xF0, 0x20, 0x01}), 10278});
    cases.push_back({"key with its top bit", oneNote({0x00, 0x90, 0x85, 100}), 10278});
    // The delta 0x87 0xFF 0xFF 0x7F is 16,777,215 ticks, about 8,738 bars of 1920 ticks.
    cases.push_back({"past the bars a Zel holds",
                     oneNote({0x00, 0x90, 60, 100, 0x87, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}), 10278});
    std::vector<uint8_t> longChunk = valid;
    // The header chunk takes 14 bytes and the track's tag 4, so byte 18 is the highest byte of a
    // big-endian length, which becomes more than two billion.
    longChunk[18] = 0x7F;   // the first track's length
    cases.push_back({"chunk length past the file", longChunk, 10278});
    std::vector<uint8_t> cut = valid;
    cut.resize(cut.size() - 3);
    cases.push_back({"cut file", cut, 10278});

    const int32_t row = gCurrentZelRow;
    const int32_t current = gCurrentTrack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case to a tempo that none of the files holds, so that a change shows
        // in the case that made it.
        gDefaultTempo = 97.0f;
        // A fresh host starts without boxes, so the single box expected below belongs to this
        // case.
        HeadlessUiHost& host = freshUiHost();
        EXPECT_EQ(open(c.bytes), -1);
        EXPECT_EQ(gZelCount, mZelCount);
        EXPECT_EQ(gCurrentZelRow.load(), row);
        EXPECT_EQ(gCurrentTrack.load(), current);
        EXPECT_FLOAT_EQ(gDefaultTempo, 97.0f);
        const auto boxes = host.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, std::u16string(resourceString(c.message)));
    }
    EXPECT_EQ(std::u16string(resourceString(10677)).find(u"ToneLedger"), std::u16string::npos);
}

TEST_F(MidiImportTest, RecordingOrOpeningRefusesBeforeAnyZel) {
    const std::vector<uint8_t> bytes = midiFile(song());
    gRecording = true;
    EXPECT_EQ(open(bytes), -1);
    // Cleared before the other flag is set, so that each refusal has one cause.
    gRecording = false;
    gAnalysisRunning = true;
    EXPECT_EQ(open(bytes), -1);
    gAnalysisRunning = false;
    const auto boxes = freshUiHost().boxes();
    EXPECT_EQ(gZelCount, mZelCount);
    // The same bytes open once both flags are down, which shows that the flags and not the file
    // caused the refusals.
    EXPECT_GE(open(bytes), 0);
    (void)boxes;
}

// The save comes late, when the Zel already exists, so its failure must undo the import: the
// count, the current row and the default tempo return to their earlier values. The file's 100
// beats a minute differ from 97, so a tempo left behind would show.
TEST_F(MidiImportTest, RefusedSaveRemovesTheNewZel) {
    gMidiFileHooks.saveCurrentZel = [] { return false; };
    const int32_t row = gCurrentZelRow;
    gDefaultTempo = 97.0f;
    EXPECT_EQ(open(midiFile(song(600000))), -1);
    EXPECT_EQ(gZelCount, mZelCount);
    EXPECT_EQ(gCurrentZelRow.load(), row);
    EXPECT_FLOAT_EQ(gDefaultTempo, 97.0f);
}

// Every prefix of a valid file is read without a fault: refused, or read whole.
TEST_F(MidiImportTest, ReaderSurvivesAFileCutAtEveryOffset) {
    std::vector<TrackWriter> tracks = song();
    tracks[1].event(0, {0xF0, 0x02, 0x10, 0xF7});
    tracks[1].event(0, {0xE0, 0x00, 0x50});
    tracks[1].event(0, {0xA0, 60, 0x20});
    const std::vector<uint8_t> bytes = midiFile(tracks);
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so that the rest of the file is not there to be read past the
        // cut. The first round is the empty file.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const ReadBack r = readBack(prefix);
        // No strict prefix may pass as a whole file, not even one that lacks only the last byte.
        EXPECT_NE(r.result, kMidiReadOk) << n;
    }
    EXPECT_EQ(readBack(bytes).result, kMidiReadOk);
}

// Frames drawn while files are imported: the display thread reads the bars,
// the length and the selected range under the data lock, and the Zel's tempo
// under the list's lock, each taken with a try as it takes them.
TEST_F(MidiImportTest, FramesDrawnDuringImportsReadUnderTheLocks) {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    std::thread display([&] {
        // The values read are summed and checked at the end, so that the reads have a use.
        double seen = 0.0;
        while (!stop.load()) {
            // A try with no wait: while an import holds the lock this round is skipped and tried
            // again.
            if (!gTrackDataMutex->tryLockFor(0)) {
                continue;
            }
            // The list's lock is taken inside the data lock and released first. When it is busy,
            // the data lock is still released below and no frame is counted.
            if (gZelListMutex->tryLockFor(0)) {
                const int32_t t = resolveTrack(-1);
                // Without a bar, the index barCount - 1 would lie before the array.
                if (t >= 0 && gTracks[t].barCount > 0) {
                    seen += gTracks[t].barEnds[gTracks[t].barCount - 1] + trackEndTime(t);
                }
                if (gCurrentSelection != nullptr) {
                    seen += gCurrentSelection->startTime + gCurrentSelection->endTime;
                }
                const int32_t row = gCurrentZelRow;
                if (row >= 0 && row < gZelCount) {
                    seen += gZelList[row].tempo;
                }
                gZelListMutex->unlock();
                ++frames;
            }
            gTrackDataMutex->unlock();
        }
        EXPECT_GE(seen, 0.0);
    });
    // A failure is only remembered here. ASSERT_TRUE returns from the test at once, and destroying
    // a thread that has not been joined ends the program, so the check waits until after the join.
    bool opened = true;
    for (int32_t i = 0; i < 3 && opened; ++i) {
        const auto microseconds = static_cast<uint32_t>(500000 + 100000 * i);
        opened = open(midiFile(song(microseconds)), "song" + std::to_string(i) + ".mid") >= 0;
    }
    // The imports may finish before the display thread has ever held both locks; waiting for three
    // counted frames makes sure that the reads did take place.
    while (frames.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    ASSERT_TRUE(opened);
    EXPECT_NEAR(gZelList[gCurrentZelRow].tempo, 60.0f / 0.7f, 1e-3f);   // the last file's 0.7 s quarter notes
}

// A ticks-per-second value other than 0 decides alone: 1500 / 1000 = 1.5 s whatever the tempo.
// With 0, the ticks per quarter note and the tempo count: 960 / 480 = 2 quarter notes, 1 s at 120
// and 2 s at 60.
TEST_F(MidiImportTest, TickTimesOfTheTwoDivisions) {
    EXPECT_FLOAT_EQ(midiTicksToSeconds(1500, 1000, 0, 120), 1.5f);
    EXPECT_FLOAT_EQ(midiTicksToSeconds(960, 0, 480, 120), 1.0f);
    EXPECT_FLOAT_EQ(midiTicksToSeconds(960, 0, 480, 60), 2.0f);
}

// ---------------------------------------------------------------------------
// Note builder
// ---------------------------------------------------------------------------

class NoteBuilderTest : public MidiFileTest {
protected:
    void SetUp() override {
        MidiFileTest::SetUp();
        gMidiInputControl.StartFileInput();
        // The track may already hold notes, so built() and builtCount() count from here.
        mFirst = gTracks[track].noteLists[0].count;
    }
    MIDILivePortCntrl& c = gMidiInputControl;
    NoteRecord& built(uint32_t k) { return note(track, mFirst + k); }
    uint32_t builtCount() const { return gTracks[track].noteLists[0].count - mFirst; }
    uint32_t mFirst = 0;
};

// The second note-on comes on another channel and still starts no new note. One note-off then
// releases the key, so the two note-ons are not counted against each other.
TEST_F(NoteBuilderTest, SecondNoteOnOfAKeyHoldsTheSameNote) {
    c.NoteOn(1.0, 0, 60, 100);
    c.NoteOn(1.5, 3, 60, 100);
    c.NoteOff(2.0, 0, 60);
    ASSERT_EQ(builtCount(), 1u);
    EXPECT_FLOAT_EQ(built(0).start, 1.0f);
    EXPECT_NEAR(built(0).end, 2.0, gTracks[track].framePeriod);
    uint8_t held[128];
    c.QueryPlayingNotes(held);
    EXPECT_EQ(held[60], 0);
}

// Key 61 was never held. Its note-off ends nothing, but it brings the held key 64 up to 1.5 s, and
// that key stays held.
TEST_F(NoteBuilderTest, LoneNoteOffOnlyGrowsTheHeldNotes) {
    c.NoteOn(1.0, 0, 64, 100);
    c.NoteOff(1.5, 0, 61);
    ASSERT_EQ(builtCount(), 1u);
    EXPECT_NEAR(built(0).end, 1.5, gTracks[track].framePeriod);
    uint8_t held[128];
    c.QueryPlayingNotes(held);
    EXPECT_EQ(held[64], 1);
}

// A bend runs from 0 to 16383 with its centre at 8192, and 8192 steps make 204.8 cents, or 0.025 a
// step. The top is only 8191 steps above the centre, hence 204.775.
TEST_F(NoteBuilderTest, BendsMoveTheNotesWithinTheRange) {
    struct Case {
        int32_t bend;
        double cents;
    };
    for (const Case& k : {Case{16383, 204.775}, Case{0, -204.8}, Case{8192, 0.0}}) {
        c.StartFileInput();
        const uint32_t before = gTracks[track].noteLists[0].count;
        c.NoteOn(3.0, 0, 69, 100);
        c.PitchBend(3.2, 0, k.bend);
        const NoteRecord& n = note(track, before);
        EXPECT_NEAR(1200.0 * std::log2(n.frequency / 440.0), k.cents, 0.01) << k.bend;
        c.NoteOff(3.5, 0, 69);
    }
}

// The level falls much faster than the velocity: 64, about half of 127, gives 3363, about a tenth
// of 32767. At 1 the level is below one, and the cast cuts it to 0.
TEST_F(NoteBuilderTest, VelocitiesGiveTheirLevels) {
    EXPECT_EQ(static_cast<int32_t>(MidiNoteBuilder::level(127)), 32767);
    EXPECT_EQ(static_cast<int32_t>(MidiNoteBuilder::level(64)), 3363);
    EXPECT_EQ(static_cast<int32_t>(MidiNoteBuilder::level(1)), 0);
    c.NoteOn(1.0, 0, 60, 64);
    c.NoteOn(1.0, 0, 62, 127);
    c.NoteOff(2.0, 0, 60);
    c.NoteOff(2.0, 0, 62);
    ASSERT_EQ(builtCount(), 2u);
    EXPECT_EQ(harmonicAmplitude(built(0).body, 0, 5, 0), 3363.0f);
    EXPECT_EQ(harmonicAmplitude(built(1).body, 0, 5, 0), 32767.0f);
    EXPECT_NEAR(MidiNoteBuilder::frequency(69), 440.0, 1e-9);
}

TEST_F(NoteBuilderTest, KeyPressureActsFromTheFrameBefore) {
    const double period = gTracks[track].framePeriod;
    c.NoteOn(1.0, 0, 60, 127);
    // The pressure arrives at frame 20 of the note, yet frame 19 already has the new level of 17,
    // while frame 18 keeps the full level of velocity 127.
    c.PolyPressure(1.0 + 20 * period, 0, 60, 13);   // level 16.87, rounded
    c.NoteOff(1.0 + 40 * period, 0, 60);
    ASSERT_EQ(builtCount(), 1u);
    const NoteBody* body = built(0).body;
    ASSERT_GE(body->frameCount(), 39);
    EXPECT_EQ(harmonicAmplitude(body, 0, 5, 0), 32767.0f);
    EXPECT_EQ(harmonicAmplitude(body, 0, 18, 0), 32767.0f);
    EXPECT_EQ(harmonicAmplitude(body, 0, 19, 0), 17.0f);
    EXPECT_EQ(harmonicAmplitude(body, 0, 30, 0), 17.0f);
}

TEST_F(NoteBuilderTest, NoteOnPastTheEndLengthensTheDocument) {
    const double end = trackEndTime(track);
    // Only 0.1 ms past the end, yet the document must grow by about a frame period or more.
    c.NoteOn(end + 0.0001, 0, 60, 100);
    const double grown = trackEndTime(track);
    EXPECT_GE(grown, end + gTracks[track].framePeriod - 1e-4);
    ASSERT_EQ(builtCount(), 1u);
    // Later events within the added time do not lengthen it again.
    c.NoteOff(end + 0.0002, 0, 60);
    EXPECT_EQ(trackEndTime(track), grown);
}

TEST_F(NoteBuilderTest, OutsideFileInputEventsDoNothing) {
    // A controller of its own, because SetUp has already put the shared one into file input.
    MIDILivePortCntrl live;
    EXPECT_EQ(live.NoteOn(1.0, 0, 60, 100), -1);
    EXPECT_EQ(live.PitchBend(1.0, 0, 0), -1);
    EXPECT_EQ(builtCount(), 0u);
    // Receiving after file input keeps file-input mode.
    live.StartFileInput();
    live.StartReceiving();
    EXPECT_TRUE(live.inFileInput());
}

}  // namespace
