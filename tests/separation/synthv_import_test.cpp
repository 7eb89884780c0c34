// The import of a Synthesizer V project: the rendered tracks beside it become
// layers analysed one after the other, with the project's bars and note ends.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "document/note_cleanup.h"
#include "program_side_fixture.h"
#include "separation/synthv.h"

namespace {

using Json = nlohmann::ordered_json;

// Imports projects from real files in a test folder, with the analysis replaced by a recorder.
// writeProject and touchWave put the project and its rendered tracks side by side,
// importSynthVProject starts the first analysis, and endRun plays the end of a run so that the
// import moves on to the next track. Each started analysis leaves one record of its path, layer
// type and note ends, taken from the globals at that moment. Hooks, records and import state are
// global, so SetUp and TearDown reset them around every test.
struct AnalysisCall {
    std::u16string path;
    uint16_t layerType;
    // Note ends in seconds, copied from gNoteStartTimes, which during an import holds onset plus
    // duration despite its name.
    std::vector<float> noteEnds;
};
// Its size tells how far an import has come, since a track is recorded only when its analysis
// starts.
std::vector<AnalysisCall> gAnalysisCalls;

// Stands in for the start of an analysis: true reports that the run began, though no audio is
// analysed. The times are copied, because the import drops its array when it ends and a kept
// pointer would dangle.
bool recordAnalysis(const char16_t* path, double) {
    gAnalysisCalls.push_back({path, gRunLayerType,
                              std::vector<float>(gNoteStartTimes, gNoteStartTimes + gNoteStartTimeCount)});
    return true;
}

class SynthVImport : public ProgramSideTest {
protected:
    void SetUp() override {
        ProgramSideTest::SetUp();
        resetSynthVState();
        installSynthVHooks();
        // Set after installSynthVHooks, so the recorder stays in place whatever that call
        // installs.
        gSynthVHooks.startAnalysis = recordAnalysis;
        gAnalysisCalls.clear();
    }
    // Some tests call TearDown and SetUp in the middle to get a clean document, so the pair has to
    // work repeatedly within one test.
    void TearDown() override {
        resetSynthVState();
        ProgramSideTest::TearDown();
    }

    std::u16string writeProject(const std::string& name, const std::string& text) {
        writeFileBytes(dir.file(name), std::vector<uint8_t>(text.begin(), text.end()));
        return dir.wideFile(name);
    }
    // The file has to exist, since a track without its rendered audio is passed over; the recorder
    // does not read what is in it.
    void touchWave(const std::string& name) { (void)wave(name, 0.2); }

    // The analysis run ends: the tick's hook continues the import.
    static void endRun() {
        // The finished flag is set before the hook runs, as after a real run.
        gAnalysisHooks.setAnalysisFinishedFlag();
        gSeparationHooks.continueSynthVImport();
    }

    // The single note starts one quarter in and lasts one quarter, so at 120 bpm it runs from 0.5
    // s to 1.0 s.
    static Json track(const std::string& name, const std::string& colour = "FF336699") {
        Json t = Json::object();
        t["name"] = name;
        t["dispColor"] = colour;
        t["mainGroup"] = Json::parse(R"({"notes": [{"onset": 705600000, "duration": 705600000}]})");
        return t;
    }

    // An empty time leaves the member out, which puts the import on its defaults of 4/4 and 120
    // bpm.
    static std::string projectText(const Json& tracks, const std::string& time = "") {
        Json root = Json::object();
        root["version"] = 130;
        if (!time.empty()) {
            root["time"] = Json::parse(time);
        }
        root["tracks"] = tracks;
        return root.dump();
    }

    int32_t layerColourOf(uint16_t type) {
        const int32_t t = resolveTrack(-1);
        for (int32_t i = 0; i < gTracks[t].layerCount; ++i) {
            if (gTracks[t].layers[i].id == type) {
                return gTracks[t].layers[i].colour;
            }
        }
        // No colour of the form 0x00BBGGRR is negative, so -1 can only mean that the layer was not
        // found.
        return -1;
    }
};

}  // namespace

TEST_F(SynthVImport, TracksAreImportedOneAfterTheOther) {
    // The number 5 is not a track and "Missing" gets no audio file; both have to be passed over
    // without a message or a run.
    Json tracks = Json::array({track("Lead Vox"), 5, track("Missing"), track("Harmony", "336699")});
    const std::u16string project = writeProject("song.svp", projectText(tracks));
    // The expected name is the project's name, an underscore and the track's name, with its space
    // turned into an underscore.
    touchWave("song_Lead_Vox.wav");
    touchWave("song_Harmony.wav");
    ASSERT_TRUE(importSynthVProject(project.c_str()));
    ASSERT_GE(gCurrentZelRow.load(), 0);
    EXPECT_EQ(std::u16string(gZelList[gCurrentZelRow].name), u"song");
    ASSERT_EQ(gAnalysisCalls.size(), 1u);
    EXPECT_EQ(gAnalysisCalls[0].path, dir.wideFile("song_Lead_Vox.wav"));
    const uint16_t lead = gAnalysisCalls[0].layerType;
    ASSERT_NE(lead, kNoLayerType);
    EXPECT_EQ(std::u16string(gLayerTypes[lead].name), u"Lead Vox (AI Vocal)");
    // "FF336699" loses its alpha, and red and blue change places: red 33, green 66, blue 99 give
    // 0x00996633.
    EXPECT_EQ(layerColourOf(lead), 0x00996633);
    EXPECT_TRUE(host->boxes().empty());

    // A second project during the run is refused.
    gAnalysisRunning = true;
    // The recorder starts no real run, so the test sets and clears the running flag itself.
    EXPECT_FALSE(importSynthVProject(project.c_str()));
    gAnalysisRunning = false;
    ASSERT_EQ(gAnalysisCalls.size(), 1u);

    endRun();
    // One end of a run carries the import past both unusable entries to "Harmony".
    ASSERT_EQ(gAnalysisCalls.size(), 2u);
    EXPECT_EQ(gAnalysisCalls[1].path, dir.wideFile("song_Harmony.wav"));
    const uint16_t harmony = gAnalysisCalls[1].layerType;
    EXPECT_EQ(std::u16string(gLayerTypes[harmony].name), u"Harmony (AI Vocal)");
    // A 6-character colour leaves the default.
    EXPECT_NE(layerColourOf(harmony), 0x00996633);
    endRun();
    EXPECT_EQ(gAnalysisCalls.size(), 2u);
    EXPECT_EQ(gRunLayerType, kNoLayerType);
    // The note ends are dropped with the end of the import.
    EXPECT_EQ(gNoteStartTimes, nullptr);
    EXPECT_EQ(gNoteStartTimeCount, 0);
}

TEST_F(SynthVImport, BarsAndNoteEndsFollowTheTempoInQuarterNotes) {
    struct Case {
        const char* what;
        const char* time;
        std::vector<float> bars;
        float noteEnd;   // onset 705,600,000 + duration 705,600,000
    };
    // Bars are the spans between tempo marks: marks at 0 and 2,822,400,000, four quarters apart,
    // give one bar of 2.0 s at 120 bpm and 4.0 s at 60. The note ends after two quarters, so at
    // 1.0 s or 2.0 s. Without marks there are no bars, but the note still gets its time from 120
    // bpm.
    const Case kCases[] = {
        {"4/4 at 120", R"({"meter": [{"index": 0, "numerator": 4, "denominator": 4}],
                           "tempo": [{"position": 0, "bpm": 120.0}, {"position": 2822400000, "bpm": 120.0}]})",
         {2.0f}, 1.0f},
        {"3/4 at 120", R"({"meter": [{"index": 0, "numerator": 3, "denominator": 4}],
                           "tempo": [{"position": 0, "bpm": 120.0}, {"position": 2116800000, "bpm": 120.0}]})",
         {1.5f}, 1.0f},
        {"no tempo marks", R"({"meter": [{"index": 0, "numerator": 4, "denominator": 4}], "tempo": []})", {}, 1.0f},
        {"a meter of 0 reads as 4/4", R"({"meter": [{"numerator": 0, "denominator": 4}],
                           "tempo": [{"position": 0, "bpm": 60.0}, {"position": 2822400000, "bpm": 60.0}]})",
         {4.0f}, 2.0f},
        {"marks of the wrong kind are passed over", R"({"meter": "x",
                           "tempo": [5, {"position": "a", "bpm": 1}, {"position": 0, "bpm": 120.0},
                                     {"position": 2822400000, "bpm": 120.0}]})",
         {2.0f}, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty document and an empty record list; otherwise the count of one
        // analysis below would fail from the second case on.
        TearDown();
        SetUp();
        const std::u16string project = writeProject("p.svp", projectText(Json::array({track("A")}), c.time));
        touchWave("p_A.wav");
        ASSERT_TRUE(importSynthVProject(project.c_str()));
        const int32_t t = resolveTrack(-1);
        ASSERT_GE(t, 0);
        ASSERT_EQ(gTracks[t].barCount, static_cast<int32_t>(c.bars.size()));
        for (size_t i = 0; i < c.bars.size(); ++i) {
            EXPECT_NEAR(gTracks[t].barEnds[i], c.bars[i], 1e-4);
        }
        ASSERT_EQ(gAnalysisCalls.size(), 1u);
        ASSERT_EQ(gAnalysisCalls[0].noteEnds.size(), 1u);
        EXPECT_NEAR(gAnalysisCalls[0].noteEnds[0], c.noteEnd, 1e-4);
    }
}

TEST_F(SynthVImport, BlicksToSecondsAndTheMemberReaders) {
    const nlohmann::json none = nlohmann::json::array();
    EXPECT_FLOAT_EQ(blicksToSeconds(1411200000, 4, 4, none), 1.0f);
    // The numerator does not alter the time: two quarters last 1.0 s at 120 bpm in 3/4 as in 4/4.
    EXPECT_FLOAT_EQ(blicksToSeconds(1411200000, 3, 4, none), 1.0f);
    const nlohmann::json tempo = nlohmann::json::parse(R"([{"position": 0, "bpm": 60.0},
        {"position": 1411200000, "bpm": 120.0}])");
    EXPECT_FLOAT_EQ(blicksToSeconds(1411200000, 4, 4, tempo), 2.0f);
    // Each stretch counts at its own tempo: two quarters at 60 bpm take 2.0 s and the third at 120
    // takes 0.5 s, together 2.5 s.
    EXPECT_FLOAT_EQ(blicksToSeconds(2116800000, 4, 4, tempo), 2.5f);
    EXPECT_FLOAT_EQ(blicksToSeconds(352800000, 4, 4, tempo), 0.5f);

    const nlohmann::json object = nlohmann::json::parse(
        R"({"i": -5, "u": 18446744073709551615, "f": 1.5, "s": "Gr\u00fc\u00dfe", "n": null})");
    EXPECT_EQ(jsonIntegerMember(object, "i"), -5);
    // A fraction is not cut to 1; a member that is no integer reads as 0, like a missing one.
    EXPECT_EQ(jsonIntegerMember(object, "f"), 0);
    EXPECT_EQ(jsonIntegerMember(object, "missing"), 0);
    // Asking an array for a named member would make the JSON library throw; the reader returns 0
    // instead.
    EXPECT_EQ(jsonIntegerMember(nlohmann::json::array(), "i"), 0);
    char16_t text[8];
    jsonStringMember(object, "s", text, 8);
    EXPECT_EQ(std::u16string(text), u"Gr\u00fc\u00dfe");
    // The buffer still holds the last text, so this shows that a member of the wrong kind empties
    // it.
    jsonStringMember(object, "n", text, 8);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(colourFromHexText(u"FF336699"), 0x00996633);
    // Lower-case digits are accepted, and the alpha is dropped whatever its value.
    EXPECT_EQ(colourFromHexText(u"00ffffff"), 0x00FFFFFF);
}

TEST_F(SynthVImport, BadProjectsAndNames) {
    // Not JSON.
    const std::u16string bad = writeProject("bad.svp", "{\"version\": 130,");
    EXPECT_FALSE(importSynthVProject(bad.c_str()));
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, u"SVP file could not be parsed");
    // A file that cannot be read also brings up a box; the boxes add up, hence two.
    EXPECT_FALSE(importSynthVProject(dir.wideFile("missing.svp").c_str()));
    EXPECT_EQ(host->boxes().size(), 2u);

    // A name that leads out of the folder, a name with a control character:
    // passed over like a track without audio.
    const std::u16string project =
        writeProject("q.svp", projectText(Json::array({track("../x"), track("a\nb"), track("ok")})));
    touchWave("q_ok.wav");
    writeFileBytes(dir.path() + "/../x.wav", {1});
    // Unusable names do not fail the import: it returns true and starts with the first usable
    // track.
    EXPECT_TRUE(importSynthVProject(project.c_str()));
    ASSERT_EQ(gAnalysisCalls.size(), 1u);
    EXPECT_EQ(gAnalysisCalls[0].path, dir.wideFile("q_ok.wav"));
    // This file lies above the test's folder, so it is removed by hand.
    std::remove((dir.path() + "/../x.wav").c_str());

    // A long name is cut so the layer name fits.
    TearDown();
    SetUp();
    // 116 letters and the 11 characters of " (AI Vocal)" make 127, or 128 with the terminator. The
    // audio file is looked up under the cut name too.
    const std::string longName(150, 'n');
    const std::u16string longProject = writeProject("l.svp", projectText(Json::array({track(longName)})));
    touchWave("l_" + longName.substr(0, 116) + ".wav");
    EXPECT_TRUE(importSynthVProject(longProject.c_str()));
    ASSERT_EQ(gAnalysisCalls.size(), 1u);
    EXPECT_EQ(utf16ToUtf8(gLayerTypes[gAnalysisCalls[0].layerType].name), longName.substr(0, 116) + " (AI Vocal)");

    // No tracks: nothing is imported.
    TearDown();
    SetUp();
    // Valid JSON whose root is not an object counts as a project without tracks: true is returned,
    // but no document is made.
    const std::u16string empty = writeProject("e.svp", "[1, 2]");
    EXPECT_TRUE(importSynthVProject(empty.c_str()));
    EXPECT_TRUE(gAnalysisCalls.empty());
    EXPECT_EQ(gCurrentZelRow.load(), -1);
}

TEST_F(SynthVImport, SettingUpASeparationClearsTheImport) {
    const std::u16string project = writeProject("s.svp", projectText(Json::array({track("A"), track("B")})));
    touchWave("s_A.wav");
    touchWave("s_B.wav");
    // Only the first track has started and B still waits, so the import's values are in use when
    // the hook clears them.
    ASSERT_TRUE(importSynthVProject(project.c_str()));
    ASSERT_NE(gNoteStartTimes, nullptr);
    gSeparationHooks.clearSynthVImportValues();
    EXPECT_EQ(gNoteStartTimes, nullptr);
    EXPECT_EQ(gRunLayerType, kNoLayerType);
}

TEST_F(SynthVImport, CurvesAreSkippedWithoutTouchingTheRest) {
    // The curves hold brackets and quotes in strings; a name may read "parameters".
    const std::string text = R"({"tracks": [{"name": "parameters", "mainGroup": {
        "parameters": {"pitchDelta": {"mode": "c}u]b\"ic", "points": [1, 2.5, {"x": "{["}]}},
        "notes": [{"onset": 705600000, "duration": 705600000}]}}]})";
    const std::u16string project = writeProject("c.svp", text);
    touchWave("c_parameters.wav");
    // The curves are skipped in the text before parsing. Counting the } and ] inside "mode", or
    // ending that string at its escaped quote, would stop the skip too early; taking the track's
    // name for the key would lose the name.
    ASSERT_TRUE(importSynthVProject(project.c_str()));
    ASSERT_EQ(gAnalysisCalls.size(), 1u);
    EXPECT_EQ(std::u16string(gLayerTypes[gAnalysisCalls[0].layerType].name), u"parameters (AI Vocal)");
    ASSERT_EQ(gAnalysisCalls[0].noteEnds.size(), 1u);
    EXPECT_NEAR(gAnalysisCalls[0].noteEnds[0], 1.0f, 1e-4);
    // Unbalanced curves leave the text to the parser, which refuses it.
    TearDown();
    SetUp();
    // The [ before 1 meets a } first, so the end of the curves cannot be found.
    const std::u16string broken = writeProject("d.svp", R"({"tracks": [{"parameters": {"a": [1, 2}]})");
    EXPECT_FALSE(importSynthVProject(broken.c_str()));
    EXPECT_EQ(host->boxes().size(), 1u);
}
