// The guitar chord dictionary, its three files and the matching of chords
// against sounding notes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "editing/guitar_chords.h"
#include "editing/scale_map.h"
#include "editing_fixture.h"
#include "test_support.h"

namespace {

// The EXPECT form is needed here: gtest's ASSERT macros return without a value, so they cannot be
// used in a function that returns a string.
std::string resource(const char16_t* name) {
    char16_t path[kMaxPath];
    EXPECT_TRUE(resourcePath(path, name));
    return utf16ToUtf8(path);
}

std::string shared(const char16_t* name) {
    char16_t path[kMaxPath];
    EXPECT_TRUE(sharedDataPath(path, name));
    return utf16ToUtf8(path);
}

// The folder is created first, since a file cannot be written into a folder that is not there; a
// folder that already exists is left as it is.
void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool readJson(const std::string& text) { return readGuitarChordsJson(text.data(), text.size()); }
// Merging adds to the chords already in memory or replaces equal ones, whereas readJson starts the
// dictionary afresh. Tests that want both must read the JSON first.
void mergeCsv(const std::string& text) { mergeAdditionalChordsText(text.data(), text.size()); }

// Gives one note per string in string order. An unplayed string shows up as 0, so a six-string
// chord with five sounding strings still yields six numbers.
std::vector<int32_t> midiOf(const GuitarChord& chord) {
    std::vector<int32_t> notes;
    for (const GuitarChordString& s : chord.strings) {
        notes.push_back(s.midiNote);
    }
    return notes;
}

// A fret of -1 marks an unplayed string, and the midi list names the sounding strings alone. Here
// that is five notes for six frets, which is the match the reader insists on.
const char* kCMajor =
    R"({"key":"C","suffix":"major","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],)"
    R"("barres":[],"baseFret":1,"midi":[48,52,55,60,64]})";

// The files live in a program folder of the test's own, so that the build's
// Resources keep theirs.
class GuitarChordFiles : public ::testing::Test {
protected:
    // The old program folder is saved before anything can fail: gtest still runs TearDown after a
    // failed ASSERT in SetUp, and TearDown would otherwise restore an empty folder name.
    void SetUp() override {
        std::memcpy(mProgramFolder, gProgramFolder, sizeof mProgramFolder);
        const std::u16string folder = utf8ToUtf16(mFolder.path() + "/");
        // Strictly less, so that the terminating zero still fits into the global array.
        ASSERT_LT(folder.size(), std::size(gProgramFolder));
        std::filesystem::create_directories(mFolder.path() + "/Resources");
        wideCopy(gProgramFolder, std::size(gProgramFolder), folder.c_str());
        // This has to come after the folder is switched. clearFiles works out its paths when it is
        // called, so before the switch it would delete the build's own resource files.
        clearFiles();
    }
    // The reverse order of SetUp: the files are removed while the program folder still points at
    // the temporary one, and then the saved name is put back.
    void TearDown() override {
        clearFiles();
        std::memcpy(gProgramFolder, mProgramFolder, sizeof mProgramFolder);
    }
    // Resets the three things that outlive a test: the chords in memory, the message boxes
    // gathered by the UI host, and the dictionary files in both folders. Removing a file that does
    // not exist is no error, so it can run at any point.
    static void clearFiles() {
        freeGuitarChords();
        freshUiHost();
        for (const char16_t* name : {u"GuitarChords.dat", u"Guitar Chords.json", u"Additional Chords.csv"}) {
            std::filesystem::remove(resource(name));
            std::filesystem::remove(shared(name));
        }
    }

private:
    TempDir mFolder;
    char16_t mProgramFolder[256] = {};
};

}  // namespace

// The midi numbers are dealt out in order to the strings whose fret is not negative: string 0 of C
// major gets 0 and 48 goes to string 1. Suffixes are respelled on the way in, "major" to nothing
// and "m7b5" to "m7(b5)".
TEST_F(GuitarChordFiles, JsonPositionsTakeMidiNotesForPlayedStringsOnly) {
    ASSERT_TRUE(readJson(std::string("[") + kCMajor + "," +
                         R"({"key":"Bb","suffix":"m7b5","frets":[1,2,1,2,-1,-1],"fingers":[1,2,1,3,0,0],)"
                         R"("barres":[1,3,5],"baseFret":6,"midi":[46,52,56,61]}])"));
    ASSERT_EQ(gGuitarChordCount, 2);
    EXPECT_EQ(midiOf(gGuitarChords[0]), (std::vector<int32_t>{0, 48, 52, 55, 60, 64}));
    EXPECT_EQ(gGuitarChords[0].rootLetter, 'C');
    EXPECT_EQ(gGuitarChords[0].accidental, 0);
    EXPECT_STREQ(gGuitarChords[0].suffix, "");
    EXPECT_EQ(gGuitarChords[1].accidental, -1);
    EXPECT_STREQ(gGuitarChords[1].suffix, "m7(b5)");
    EXPECT_EQ(gGuitarChords[1].baseFret, 6);
    EXPECT_EQ(gGuitarChords[1].firstBarre, 1);
    // The position lists three barres, 1, 3 and 5. A chord has room for two, so the 5 is dropped
    // and the position is still accepted.
    EXPECT_EQ(gGuitarChords[1].secondBarre, 3);
    // An object's members count like an array's elements.
    ASSERT_TRUE(readJson(std::string(R"({"a":)") + kCMajor + "}"));
    EXPECT_EQ(gGuitarChordCount, 1);
    EXPECT_FALSE(readJson("[1, 2"));
}

TEST_F(GuitarChordFiles, MalformedJsonPositionsAreRefused) {
    // Each entry breaks one rule: five frets, five fingers, four notes for five played strings, a
    // fret given as text, a suffix of sixteen characters, a note of 300, and no midi list. The
    // first has four notes for its four played strings, so the fret count is its sole fault.
    const char* refused[] = {
        R"({"key":"C","suffix":"","frets":[-1,3,2,0,1],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60]})",
        R"({"key":"C","suffix":"","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1],"midi":[48,52,55,60,64]})",
        R"({"key":"C","suffix":"","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60]})",
        R"({"key":"C","suffix":"","frets":[-1,3,2,"0",1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60,64]})",
        R"({"key":"C","suffix":"0123456789abcdef","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60,64]})",
        R"({"key":"C","suffix":"","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60,300]})",
        R"({"key":"C","suffix":"","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0]})",
    };
    for (const char* position : refused) {
        // A good chord follows the bad one. The read succeeds with a count of 1, which shows that
        // a refused position is skipped and does not end the reading.
        ASSERT_TRUE(readJson(std::string("[") + position + "," + kCMajor + "]")) << position;
        EXPECT_EQ(gGuitarChordCount, 1) << position;
    }
}

TEST_F(GuitarChordFiles, CsvLinesSpellingsReplacementsAndLineEnds) {
    // The x yields no number, so four tokens give a count of 3. The temporary array lives until
    // the end of the full expression, which covers the call.
    EXPECT_EQ(parseCsvNumbers("0 x 2 2", std::array<int32_t, 4>{}.data(), 4), 3);
    int32_t values[4] = {};
    // Two spaces in a row make no empty number, the letter before the 2 is passed over, and the 7
    // is left out because the limit of 3 values is reached.
    EXPECT_EQ(parseCsvNumbers("-1  3 a2 7", values, 3), 3);
    EXPECT_EQ(values[0], -1);
    EXPECT_EQ(values[1], 3);
    EXPECT_EQ(values[2], 2);

    // The lines end in a lone \r, in \r\n, in \n and, for the last, in nothing. Two of the six
    // chords are refused, the D with five fingers and the D with the sixteen-character suffix,
    // which leaves four. The first line is a heading and is skipped.
    mergeCsv("key,suffix,barres,baseFret,fingers,frets\rE,minor,,1,0 2 3 0 0 0,0 2 2 0 0 0\r\n"
             "A,Major,,1,0 1 2 3 0 0,-1 0 2 2 2 0\n"
             "G,major,,1,0 x 2 3 0 0 4,x 3 2 0 0 0 3\n"
             "D,major,,1,0 0 0 1 3,-1 -1 0 2 3 2\n"
             "D,0123456789abcdef,,1,0 0 0 1 3 2,-1 -1 0 2 3 2\n"
             "A,minor,1,5,1 3 4 1 1 1,1 3 3 0 1 1");
    ASSERT_EQ(gGuitarChordCount, 4);
    const GuitarChord& em = gGuitarChords[0];
    EXPECT_EQ(em.rootLetter, 'E');
    EXPECT_EQ(em.accidental, 0);
    EXPECT_STREQ(em.suffix, "m");
    EXPECT_EQ(em.firstBarre, 0);
    // The CSV has no note column, so the notes come from the frets: open strings 40 45 50 55 59 64
    // plus frets 0 2 2 0 0 0.
    EXPECT_EQ(midiOf(em), (std::vector<int32_t>{40, 47, 52, 55, 59, 64}));
    EXPECT_STREQ(gGuitarChords[1].suffix, "Major");   // the spelling table is case-sensitive
    // The x tokens are skipped: the numbers after them move up one string.
    EXPECT_EQ(gGuitarChords[2].strings[0].fret, 3);
    EXPECT_EQ(gGuitarChords[2].strings[5].fret, 3);
    // An open string sounds its open note at any base fret.
    EXPECT_EQ(midiOf(gGuitarChords[3]), (std::vector<int32_t>{45, 52, 57, 55, 64, 69}));

    // A line naming the same shape (suffix in another case) replaces it.
    mergeCsv("header\nE,M,1,1,1 3 4 0 0 0,0 2 2 0 0 0");
    ASSERT_EQ(gGuitarChordCount, 4);
    EXPECT_STREQ(gGuitarChords[0].suffix, "M");
    EXPECT_EQ(gGuitarChords[0].strings[1].finger, 3);
    EXPECT_EQ(gGuitarChords[0].firstBarre, 1);
    // A chord taken from the dictionary equals itself, so the function finds its place and returns
    // true; the count does not grow.
    EXPECT_TRUE(replaceEqualGuitarChord(gGuitarChords[1]));
}

TEST_F(GuitarChordFiles, BinaryFileVersionsLimitsAndRoundTrip) {
    mergeCsv("h\nE,minor,,1,0 2 3 0 0 0,0 2 2 0 0 0\nF#,7b9,1 3,2,1 3 1 2 1 1,1 3 1 2 1 1");
    ASSERT_EQ(gGuitarChordCount, 2);
    const std::string path = shared(u"GuitarChords.dat");
    ASSERT_TRUE(writeGuitarChordsFile());
    std::vector<uint8_t> bytes = readFileBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    // Byte 0 holds the version and bytes 2 and 3 the number of chords, low byte first. The changes
    // made to the bytes further down rely on these places.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[2], 2);
    // Copies, not references, because the dictionary is freed before the comparison. Freeing it
    // also makes sure that the chords found afterwards come from the bytes.
    const GuitarChord first = gGuitarChords[0];
    const GuitarChord second = gGuitarChords[1];
    freeGuitarChords();
    ASSERT_EQ(readGuitarChordsData(bytes.data(), bytes.size()), GuitarChordsRead::Ok);
    ASSERT_EQ(gGuitarChordCount, 2);
    EXPECT_STREQ(gGuitarChords[1].suffix, "7(b9)");
    EXPECT_EQ(gGuitarChords[1].accidental, 1);
    EXPECT_EQ(gGuitarChords[1].secondBarre, 3);
    EXPECT_EQ(midiOf(gGuitarChords[0]), midiOf(first));
    EXPECT_EQ(midiOf(gGuitarChords[1]), midiOf(second));
    // Version 0 reads like version 1.
    bytes[0] = 0;
    EXPECT_EQ(readGuitarChordsData(bytes.data(), bytes.size()), GuitarChordsRead::Ok);
    bytes[0] = 2;
    EXPECT_EQ(readGuitarChordsData(bytes.data(), bytes.size()), GuitarChordsRead::NewerVersion);
    // The version goes back to 1 so that the refusals below are caused by the damage and not by
    // the version check.
    bytes[0] = 1;
    // A count beyond the data, a cut record and a suffix without its end are refused.
    std::vector<uint8_t> more = bytes;
    // The count now claims 65535 chords while the data holds two.
    more[2] = 0xFF;
    more[3] = 0xFF;
    EXPECT_EQ(readGuitarChordsData(more.data(), more.size()), GuitarChordsRead::Malformed);
    EXPECT_EQ(readGuitarChordsData(bytes.data(), bytes.size() - 1), GuitarChordsRead::Malformed);
    // One chord whose suffix has sixteen letters before its zero, the same length that the JSON
    // and CSV readers refuse.
    std::vector<uint8_t> longSuffix = {1, 0, 1, 0, 1, 0, 0, 'E', 0};
    longSuffix.insert(longSuffix.end(), 16, 'a');
    longSuffix.push_back(0);
    longSuffix.insert(longSuffix.end(), 18, 0);
    EXPECT_EQ(readGuitarChordsData(longSuffix.data(), longSuffix.size()), GuitarChordsRead::Malformed);
    EXPECT_EQ(gGuitarChordCount, 2);   // a refused file changes nothing
}

// The steps build on each other: files written in one step stay for the next unless they are
// replaced or removed, so the steps cannot be reordered freely.
TEST_F(GuitarChordFiles, StartUpBuildsFromTheSourcesAndFollowsTheFailureTable) {
    // No file at all: nothing, no message.
    EXPECT_FALSE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 0);
    EXPECT_TRUE(freshUiHost().boxes().empty());
    // The sources: JSON and CSV merged, the binary file written to the shared folder.
    writeText(resource(u"Guitar Chords.json"), std::string("[") + kCMajor + "]");
    writeText(resource(u"Additional Chords.csv"), "h\r\nE,minor,,1,0 2 3 0 0 0,0 2 2 0 0 0\r\n");
    EXPECT_TRUE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 2);
    EXPECT_TRUE(std::filesystem::exists(shared(u"GuitarChords.dat")));
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(shared(u"GuitarChords.dat") + ".tmp"));
    // A binary file in the resources is read instead.
    std::filesystem::copy_file(shared(u"GuitarChords.dat"), resource(u"GuitarChords.dat"));
    freeGuitarChords();
    // With the JSON emptied, the sources would give just the E minor of the CSV. A count of 2
    // therefore proves that the binary file was read.
    writeText(resource(u"Guitar Chords.json"), "[]");
    EXPECT_TRUE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 2);
    // A newer version: its message, and the JSON alone.
    std::vector<uint8_t> bytes = readFileBytes(resource(u"GuitarChords.dat"));
    bytes[0] = 2;
    writeFileBytes(resource(u"GuitarChords.dat"), bytes);
    // The JSON gets its chord back after the step above emptied it. The CSV still holds E minor,
    // so a count of 1 shows that it is not merged on this path.
    writeText(resource(u"Guitar Chords.json"), std::string("[") + kCMajor + "]");
    // A new host is taken before the load, so that the boxes counted afterwards belong to this
    // load alone.
    HeadlessUiHost& newer = freshUiHost();
    EXPECT_TRUE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 1);
    ASSERT_EQ(newer.boxes().size(), 1u);
    EXPECT_EQ(newer.boxes()[0].text, u"GuitarChords.dat is in a newer version than this version of Zelt can open.");
    // A damaged binary file: a message and no chords.
    bytes[0] = 1;
    // 200 chords are claimed and two are present. The JSON beside it is valid, yet it is not used
    // as a substitute: a damaged file ends the load with no chords.
    bytes[2] = 200;
    writeFileBytes(resource(u"GuitarChords.dat"), bytes);
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 0);
    EXPECT_EQ(host.boxes().size(), 1u);
    // Not valid JSON: its message, no chords.
    std::filesystem::remove(resource(u"GuitarChords.dat"));
    writeText(resource(u"Guitar Chords.json"), "[{");
    HeadlessUiHost& again = freshUiHost();
    EXPECT_FALSE(loadGuitarChords());
    EXPECT_EQ(gGuitarChordCount, 0);
    ASSERT_EQ(again.boxes().size(), 1u);
    EXPECT_EQ(again.boxes()[0].text, u"Guitar Chords data could not be parsed");
}

// The dictionary and the capo are globals, so both are reset before and after each test; a capo
// left at 2 would shift the strings of the next one.
class ChordMatching : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        freeGuitarChords();
        gGuitarCapo = 0;
    }
    void TearDown() override {
        freeGuitarChords();
        gGuitarCapo = 0;
        EditingTest::TearDown();
    }
    // Converts a MIDI pitch to hertz, with 69 at 440 Hz and twelve steps to the octave: 57 gives
    // 220 Hz. Fractions are allowed, which the tolerance test needs for pitches such as 40.9.
    uint32_t at(float start, float end, float pitch) {
        return tone(start, end, 440.0f * std::exp2((pitch - 69.0f) / 12.0f), 1, 1, 1000);
    }
    // Scores of every chord over [start, end) from note 0.
    std::vector<float> match(float start, float end, int32_t* next = nullptr, bool* found = nullptr) {
        // One score per chord, preset to -1. No expected score is negative, so an entry that the
        // matcher failed to write cannot pass for a 0.
        std::vector<float> scores(gGuitarChordCount, -1.0f);
        int32_t from = 0;
        const bool any = matchGuitarChords(start, end, next != nullptr ? next : &from,
                                           static_cast<int32_t>(gTracks[track].noteLists[0].count) - 1, track, 0,
                                           scores.data());
        if (found != nullptr) {
            *found = any;
        }
        return scores;
    }
    // The energies lie in one flat table, six to a chord, so string 3 of chord 1 is entry 9. They
    // belong to the latest match call.
    float energy(int32_t chord, int32_t string) const { return lastGuitarChordEnergies()[chord * 6 + string]; }
};

TEST_F(ChordMatching, WindowsRestartAtNotesThatOutlastThem) {
    ASSERT_TRUE(readJson(std::string("[") + kCMajor + "]"));
    at(0.0f, 0.5f, 48.0f);
    at(0.0f, 0.5f, 52.0f);
    at(0.2f, 1.5f, 55.0f);   // straddles the window's end
    at(1.2f, 1.6f, 60.0f);
    int32_t next = 0;
    bool found = false;
    std::vector<float> scores = match(0.0f, 1.0f, &next, &found);
    EXPECT_TRUE(found);
    EXPECT_GT(scores[0], 0.0f);
    // Notes 0 and 1 end at 0.5, inside the window. Note 2 lasts until 1.5, so the next window has
    // to start from it to hear the rest.
    EXPECT_EQ(next, 2);
    // A window where nothing sounds: false, scores 0, the index still moves on.
    next = 0;
    scores = match(5.0f, 6.0f, &next, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(scores[0], 0.0f);
    EXPECT_EQ(next, 4);
    // Only two strings with energy score nothing.
    gTracks[track].noteLists[0].count = 2;
    scores = match(0.0f, 1.0f, nullptr, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(scores[0], 0.0f);
}

TEST_F(ChordMatching, TolerancesCapoAndSharedEnergy) {
    // One chord with strings on 40 and 60, two strings on 64.
    ASSERT_TRUE(readJson(R"([{"key":"E","suffix":"x","frets":[0,-1,-1,5,5,0],"fingers":[0,0,0,1,1,0],)"
                         R"("midi":[40,60,64,64]}])"));
    struct Case {
        float pitch;
        int32_t capo;
        int32_t string;
        float closeness;
    };
    // Closeness falls in a straight line to 0, over one semitone for the string on 40 and over
    // 0.75 for the string on 60: 40.9 gives 1 - 0.9 = 0.1, and 60.7 gives 1 - 0.7 / 0.75 = 0.0667.
    // A capo of 2 moves the string on 60 to 62, an exact hit.
    for (const Case& c : {Case{40.9f, 0, 0, 0.1f}, Case{41.2f, 0, 0, 0.0f}, Case{60.7f, 0, 3, 0.0667f},
                          Case{60.75f, 0, 3, 0.0f}, Case{62.0f, 2, 3, 1.0f}}) {
        // Empties the list, so that the note added below is the single one heard in this case.
        gTracks[track].noteLists[0].count = 0;
        gGuitarCapo = c.capo;
        const uint32_t n = at(0.0f, 1.0f, c.pitch);
        (void)match(0.0f, 1.0f);
        double a = 0.0;
        const NoteBody& body = bodyOf(n);
        // The expected energy adds up the amplitude of every second frame, starting with the
        // first. It has to step as the matcher does, or the sum would be about twice as large.
        for (int32_t j = 0; j < body.frameCount(); j += 2) {
            a += body.amplitudeAtFrame(body.firstFrame + j, -1, 0, 0, nullptr);
        }
        EXPECT_NEAR(energy(0, c.string), c.closeness * a, 0.002 * a) << c.pitch;
    }
    // Two strings on one note share its energy.
    gTracks[track].noteLists[0].count = 0;
    gGuitarCapo = 0;
    at(0.0f, 1.0f, 64.0f);
    (void)match(0.0f, 1.0f);
    EXPECT_GT(energy(0, 4), 0.0f);
    EXPECT_FLOAT_EQ(energy(0, 4), energy(0, 5));
}

TEST_F(ChordMatching, TheKeySignatureFiltersSpellings) {
    ASSERT_TRUE(readJson(R"([{"key":"C#","suffix":"","frets":[-1,4,3,1,2,1],"fingers":[0,4,3,1,2,1],"midi":[49,53,56,61,65]},)"
                         R"({"key":"Db","suffix":"","frets":[-1,4,3,1,2,1],"fingers":[0,4,3,1,2,1],"midi":[49,53,56,61,65]},)"
                         R"({"key":"C","suffix":"","frets":[-1,3,2,0,1,0],"fingers":[0,3,2,0,1,0],"midi":[48,52,55,60,64]}])"));
    // Three notes for each shape, since two sounding strings score nothing. C# and Db have the
    // same frets and notes, so the key signature alone decides between them, while C has no
    // accidental and passes in both keys.
    for (const float p : {49.0f, 53.0f, 56.0f, 48.0f, 52.0f, 55.0f}) {
        at(0.0f, 1.0f, p);
    }
    std::vector<float> scores = match(0.0f, 1.0f);
    EXPECT_GT(scores[0], 0.0f);   // C major in effect: sharps
    EXPECT_EQ(scores[1], 0.0f);
    EXPECT_GT(scores[2], 0.0f);
    ASSERT_GE(insertScaleMapEntry(-1, 1, 3, track), 0);   // E flat major: flats
    scores = match(0.0f, 1.0f);
    EXPECT_EQ(scores[0], 0.0f);
    EXPECT_GT(scores[1], 0.0f);
    EXPECT_GT(scores[2], 0.0f);
}
