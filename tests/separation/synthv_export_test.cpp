// The project document of the export: members, tempo marks, tracks, voice
// databases, UUIDs, the file's text form and the written file.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "document/zel_list.h"
#include "synthv_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds small tracks through the fixture, exports them and checks the result in two forms.
// Structure is read from the JSON that project gives back after writing and reparsing the text;
// what reparsing would hide, such as line ends, raw UTF-8 bytes and the exact look of a number, is
// searched in the text itself. Member order can be compared because ordered_json keeps insertion
// order. The later tests go on to the file path and the full export, with its return value and
// message boxes.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so these tests need a
// class of their own.
class SynthVExport : public SynthVTest {};

}  // namespace

TEST_F(SynthVExport, TempoMarksAtEveryBar) {
    struct Case {
        const char* what;
        int32_t bars;
        float length;
        uint16_t numerator;
        std::vector<int64_t> positions;
        float bpm;
    };
    // A 3/4 bar of 1.5 s holds three quarters of 0.5 s, hence 120 bpm. It lasts 3 * 705,600,000 =
    // 2,116,800,000 blicks, so the third mark stands at 4,233,600,000, beyond a signed 32-bit
    // integer. With no bars the bpm is not compared.
    const Case kCases[] = {
        {"one 4/4 bar at 120", 1, 2.0f, 4, {0}, 120.0f},
        {"three 3/4 bars at 120", 3, 1.5f, 3, {0, 2116800000, 4233600000}, 120.0f},
        {"no bars", 0, 2.0f, 4, {}, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        freshDocument();
        const int32_t t = trackOfBars(c.bars, c.length, c.numerator, 4);
        const Json root = project(t);
        // The meter is one entry whatever the bar count, so even the track without bars must carry
        // it.
        EXPECT_EQ(root["time"]["meter"], Json::parse(R"([{"index": 0, "numerator": )" +
                                                     std::to_string(c.numerator) +
                                                     R"(, "denominator": 4}])"));
        const Json& tempo = root["time"]["tempo"];
        ASSERT_EQ(tempo.size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(keysOf(tempo[i]), (std::vector<std::string>{"position", "bpm"}));
            EXPECT_EQ(tempo[i]["position"].get<int64_t>(), c.positions[i]);
            // The kind of number matters besides its value: written as 120 instead of 120.0, the
            // mark would read back as an integer.
            EXPECT_TRUE(tempo[i]["bpm"].is_number_float());
            EXPECT_FLOAT_EQ(tempo[i]["bpm"].get<float>(), c.bpm);
        }
    }
    freshDocument();
    const std::string text = synthVProjectText(buildSynthVProject(trackOfBars(1, 2.0f)));
    EXPECT_NE(text.find("\"bpm\": 120.0\r\n"), std::string::npos);
}

// A track without layers leaves "tracks" out altogether; it does not write an empty array.
TEST_F(SynthVExport, WithoutLayersTheRootHasFiveMembers) {
    const int32_t t = trackOfBars(1, 2.0f);
    const Json root = project(t);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"version", "time", "library", "renderConfig",
                                                      "instantModeEnabled"}));
    EXPECT_EQ(root["version"], 130);
    // dump() without an indent gives compact text, so one comparison covers order, values and
    // number kinds.
    EXPECT_EQ(root["renderConfig"].dump(),
              R"({"destination":"./","filename":"untitled","numChannels":1,"aspirationFormat":"noAspiration","bitDepth":16,"sampleRate":44100,"exportMixDown":false})");
}

TEST_F(SynthVExport, TracksFollowTheLayers) {
    const int32_t t = trackOfBars(4, 2.0f);
    // Colours are held as 0x00BBGGRR and written as FFRRGGBB: blue 33, green 66, red 99 become
    // "FF996633". The types 1, 7, 3 are out of numeric order, so the checks below show that tracks
    // keep the order of the layers.
    layer(t, 1, u"Voice", 0x00336699);
    layer(t, 7, u"Bass", 0x00000000);
    layer(t, 3, u"Piano");
    sungNote(t, 0.5f, 1.0f, 60.0f, 8000.0f, 1);
    sungNote(t, 0.5f, 1.5f, 40.0f, 8000.0f, 7);
    Json root = project(t);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"version", "time", "library", "tracks", "renderConfig",
                                                      "instantModeEnabled"}));
    ASSERT_EQ(root["tracks"].size(), 3u);
    const Json& voice = root["tracks"][0];
    EXPECT_EQ(keysOf(voice), (std::vector<std::string>{"name", "dispColor", "dispOrder", "renderEnabled", "mixer",
                                                       "mainGroup", "mainRef", "groups"}));
    EXPECT_EQ(voice["name"], "Voice");
    EXPECT_EQ(voice["dispColor"], "FF996633");
    EXPECT_EQ(root["tracks"][1]["dispColor"], "FF000000");
    EXPECT_EQ(root["tracks"][2]["dispOrder"], 2);
    EXPECT_EQ(keysOf(voice["mainGroup"]["parameters"]),
              (std::vector<std::string>{"pitchDelta", "vibratoEnv", "loudness", "tension", "breathiness", "voicing",
                                        "gender", "toneShift"}));
    ASSERT_EQ(voice["mainGroup"]["notes"].size(), 1u);
    EXPECT_EQ(keysOf(voice["mainGroup"]["notes"][0]),
              (std::vector<std::string>{"onset", "duration", "lyrics", "phonemes", "pitch", "attributes"}));
    // The database depends on the layer type: type 7 gets another voice and version than type 1.
    // The version is a string, not a number.
    EXPECT_EQ(voice["mainRef"]["database"]["version"], "103");
    EXPECT_EQ(root["tracks"][1]["mainRef"]["database"]["version"], "107");
    EXPECT_EQ(root["tracks"][1]["mainRef"]["database"]["name"], kSynthVVoiceGuitarBass);
    EXPECT_EQ(voice["mainRef"]["database"]["name"], kSynthVVoiceDefault);
    // The piano layer has no notes: its arrays are empty.
    const Json& piano = root["tracks"][2]["mainGroup"];
    EXPECT_TRUE(piano["notes"].empty());
    EXPECT_TRUE(piano["parameters"]["pitchDelta"]["points"].empty());
    EXPECT_TRUE(piano["parameters"]["loudness"]["points"].empty());

    // One layer selected: only that one.
    gTracks[t].layers[1].flags |= kLayerFlagSelected;
    // The selection is read when the project is built, so it has to be built again.
    root = project(t);
    ASSERT_EQ(root["tracks"].size(), 1u);
    EXPECT_EQ(root["tracks"][0]["name"], "Bass");
    // dispOrder counts the exported tracks: Bass is the second layer but the first track here.
    EXPECT_EQ(root["tracks"][0]["dispOrder"], 0);
}

TEST_F(SynthVExport, UuidsAreNewVersion4AndTheGroupIdFollows) {
    const int32_t t = trackOfBars(1, 2.0f);
    layer(t, 1, u"Voice");
    // The fixed 4 is the UUID version; one of 8, 9, a or b opens the fourth group because the
    // variant's top bits are 10.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const Json first = project(t);
    const Json second = project(t);
    const std::string a = first["tracks"][0]["mainGroup"]["uuid"];
    const std::string b = second["tracks"][0]["mainGroup"]["uuid"];
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
    // mainRef finds its group by this id, so both have to come from the same UUID.
    EXPECT_EQ(first["tracks"][0]["mainRef"]["groupID"], a);
    // Unset version and variant digits would still fit by chance in 1 of 16 and 1 of 4 draws, so a
    // single UUID proves little.
    for (int i = 0; i < 200; ++i) {
        const std::string u = newUuidText();
        ASSERT_TRUE(std::regex_match(u, shape)) << u;
    }
}

TEST_F(SynthVExport, NamesOutsideAsciiAreUtf8) {
    const int32_t t = trackOfBars(1, 2.0f);
    layer(t, 1, u"Stimme \u00e4 \u97f3");
    const std::string text = synthVProjectText(buildSynthVProject(t));
    EXPECT_NE(text.find("\"name\": \"Stimme \xc3\xa4 \xe9\x9f\xb3\""), std::string::npos);
}

TEST_F(SynthVExport, ASmallProjectMatchesOurGoldenFile) {
    const int32_t t = trackOfBars(2, 2.0f);
    layer(t, 1, u"Voice", 0x00336699);
    sungNote(t, 0.5f, 0.6f, 60.3f, 16000.0f, 1);
    // One line with one word leaves the random choice of a starting line a single outcome, so the
    // lyrics stay the same between runs.
    const std::string words = "sing\n";
    setLyricsText(words.data(), words.size());
    const std::string path = ZELT_SOURCE_DIR "/tests/separation/data/synthv_small.svp";
    std::string text = synthVProjectText(buildSynthVProject(t));
    // The UUID is new each time.
    text = std::regex_replace(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"),
                              "UUID");
    // With the variable set, the file is rewritten before it is read, so that run compares the
    // text with itself. The UUIDs are already replaced by then, which keeps the stored file
    // stable.
    if (std::getenv("SYNTHV_WRITE_GOLDEN") != nullptr) {
        writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The comparison is byte for byte, so the stored file has to keep its CRLF line ends.
    const std::vector<uint8_t> golden = readFileBytes(path);
    EXPECT_EQ(std::string(golden.begin(), golden.end()), text);
}

TEST_F(SynthVExport, TheFileGoesToTheSharedDataFolderUnderOneName) {
    const int32_t t = trackOfBars(1, 2.0f);
    (void)t;
    struct Case {
        const char16_t* zel;
        const char16_t* file;
    };
    // Slashes and control characters become underscores while dots stay, so "../up/x" turns into
    // one file name; a name of only ".." falls back to "Untitled".
    const Case kCases[] = {{u"song", u"song.svp"}, {u"../up/x", u".._up_x.svp"}, {u"..", u"Untitled.svp"},
                           {u"a\nb", u"a_b.svp"}};
    char16_t folder[kMaxPath];
    ASSERT_TRUE(sharedDataPath(folder, nullptr));
    for (const Case& c : kCases) {
        char16_t path[kMaxPath];
        ASSERT_TRUE(synthVProjectPath(c.zel, path));
        char16_t expected[kMaxPath];
        ASSERT_TRUE(sharedDataPath(expected, c.file));
        EXPECT_EQ(std::u16string(path), std::u16string(expected));
    }
}

TEST_F(SynthVExport, ExportWritesTheFileAndFailsCleanly) {
    const int32_t t = trackOfBars(1, 2.0f);
    layer(t, 1, u"Voice");
    // No Zel row: the file is "Untitled.svp"; no studio: false, no message.
    HeadlessUiHost& host = freshUiHost();
    char16_t path[kMaxPath];
    // A file left by an earlier run is deleted next, so that finding one after the export proves
    // this export wrote it.
    ASSERT_TRUE(synthVProjectPath(u"Untitled", path));
    (void)deleteFile(path);
    // The result also covers starting the studio, so false does not mean that nothing was written.
    EXPECT_FALSE(exportSynthVProject());
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(host.boxes().empty());
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(path));
    const Json root = Json::parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(root["tracks"][0]["name"], "Voice");

    // A temporary file that cannot be made: the message, false, the old file kept.
    const std::string blocker = utf16ToUtf8(path) + ".tmp";
    // A directory under the temporary name makes opening that file for writing fail.
    std::filesystem::create_directory(blocker);
    EXPECT_FALSE(exportSynthVProject());
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Could not save SVP file");
    EXPECT_EQ(readFileBytes(utf16ToUtf8(path)), bytes);
    // Left in place, the directory would block later exports to this path.
    std::filesystem::remove(blocker);
}

// Having nothing to export is no error for the user: the result is false, but no box appears.
TEST_F(SynthVExport, NoDocumentNoExport) {
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(exportSynthVProject());
    EXPECT_TRUE(host.boxes().empty());
}
