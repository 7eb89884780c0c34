// The layer classification run: the threads it starts, the layer set-up of
// single-instrument and ordinary runs, and the evidence steps that correct
// the notes' candidates (bar vote, close pairs, weak types, neighbour votes)
// before the layers no note uses are removed. The per-note classification is
// a stand-in that gives each body the candidates a test chose.
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "document/timbre.h"
#include "document/track_locks.h"
#include "document_fixture.h"

namespace {

using Slots = std::array<LayerTypeSlot, kLayerTypeSlotCount>;
std::mutex gChosenMutex;
// The keys are body addresses, which may be used again once a body is freed. The map must
// therefore be emptied whenever the track store is reset.
std::map<const NoteBody*, Slots> gChosen;   // candidates per body
int32_t gClassified = 0;

// The chosen candidates whose type is a layer of the track, as the matching
// admits only those.
void chosenCandidates(NoteBody* body, int32_t, int32_t track, int64_t* totals) {
    // Admitted candidates are packed to the front: with {3, 41} chosen and only 41 a layer of the
    // track, 41 lands in slot 0. If none is admitted, slot 0 keeps type 0. A body without an entry
    // in the map keeps the slots it had.
    std::lock_guard guard(gChosenMutex);
    ++gClassified;
    const auto it = gChosen.find(body);
    if (it != gChosen.end()) {
        int32_t k = 0;
        std::fill(body->layerTypeSlots, body->layerTypeSlots + kLayerTypeSlotCount, LayerTypeSlot{kNoLayerType, 0, 0, 0.0f});
        body->layerTypeSlots[0].type = 0;
        for (const LayerTypeSlot& slot : it->second) {
            if (slot.type != kNoLayerType && findLayerEntry(slot.type, track) != nullptr) {
                body->layerTypeSlots[k++] = slot;
            }
        }
    }
    // Every classified note earns group (body id % 4) a score of 0.1.
    if (totals != nullptr) {
        // Scores are added up as scaled integers, so the sum does not depend on the order in which
        // threads deliver them, as a sum of floats could.
        totals[body->bodyId % 4] += static_cast<int64_t>(0.1 * kGroupTotalScale);
    }
}

// Candidates keep the order given, so the strongest should come first; the remaining slots are
// marked empty. There may be no more than kLayerTypeSlotCount of them.
Slots slots(std::initializer_list<std::pair<uint16_t, float>> candidates, uint8_t value = 5) {
    Slots s;
    s.fill({kNoLayerType, 0, 0, 0.0f});
    size_t k = 0;
    for (const auto& [type, score] : candidates) {
        s[k++] = {type, value, 0, score};
    }
    return s;
}

class LayerClassification : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // No file is written under this name, yet the tests rely on the timbre types being present
        // afterwards and take their layer names from them.
        loadInstrumentTimbres(dir.wideFile("none").c_str());
        for (int32_t id = 0; id < kMaxTimbreTypes; ++id) {
            if (gInstrumentTimbreTypes[id] != nullptr) {
                wideCopy(gLayerTypes[id].name, kNameLength, gInstrumentTimbreTypes[id]->name);
                gLayerTypes[id].size = 6;
            }
        }
        // This replaces the real per-note classification, so what the tests observe comes from the
        // steps around it.
        gDocumentAnalysisHooks.classifyTimbre = chosenCandidates;
        gDocumentAnalysisHooks.showAnalysisPercent = [](int32_t) {};
        resetTimbreRunSettings();
        gChosen.clear();
        gClassified = 0;
        // Saved before a test may change it, as the thread count test does, and put back in
        // TearDown.
        savedCores = gProcessorCoreCount;
        track = addTrack();
    }
    void TearDown() override {
        gProcessorCoreCount = savedCores;
        resetTimbreRunSettings();
        releaseTimbreData();
        gChosen.clear();
        DocumentTest::TearDown();
    }
    // A pitched note with a body whose classification gives these candidates.
    uint32_t pitchedNote(float start, float end, float pitch, Slots candidates) {
        const uint32_t index = appendNoteWithBody(track, start, end, frequencyOfPitch(pitch));
        note(track, index).pitch = pitch;
        // The entry can be made only once the note has its body, because the body's address is the
        // key.
        gChosen[note(track, index).body] = candidates;
        return index;
    }
    uint32_t unpitchedNote(float start, float end, uint16_t type) {
        const uint32_t index = appendNoteWithBody(track, start, end, 100.0f);
        NoteBody* body = note(track, index).body;
        EXPECT_TRUE(body->resize(-1, 255, nullptr, 0.0f, 1));
        body->layerTypeSlots[0] = {type, 5, 0, 1.0f};
        gChosen[body] = slots({{type, 1.0f}});
        return index;
    }
    uint16_t typeOf(uint32_t index) { return note(track, index).body->layerTypeSlots[0].type; }
    std::vector<uint16_t> layers() {
        std::vector<uint16_t> ids;
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            ids.push_back(gTracks[track].layers[i].id);
        }
        // Sorting lets the tests compare sets of layers without depending on their order in the
        // track.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TempDir dir;
    int32_t track = -1;
    int32_t savedCores = 1;
};

TEST_F(LayerClassification, TheThreadCountFollowsTheNotesAndTheCores) {
    struct Case {
        uint32_t notes;
        int32_t cores;
        int32_t threads;
    };
    // The expected values fit two threads per core, at most 16, and a single thread below 32
    // notes: 4 cores give 8, while 64 cores would give 128 and are held to 16. No notes still
    // gives 1.
    const Case cases[] = {{31, 8, 1}, {32, 1, 2}, {1000, 4, 8}, {100000, 64, 16}, {0, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        EXPECT_EQ(timbreWorkerCount(c.notes, c.cores), c.threads);
    }
}

// Each of the 1000 notes adds 0.1 to one of four groups, so the totals add up to 100. Both passes
// use the same groups, so equal totals also show that a run does not add to what the previous one
// left.
TEST_F(LayerClassification, GroupTotalsAreTheSameWithOneThreadAndWithSixteen) {
    auto* groups = new TimbreGroup[4]{};
    for (int32_t g = 0; g < 4; ++g) {
        gTimbreGroups[g] = &groups[g];
    }
    gTimbreGroupCount = 4;
    for (int32_t i = 0; i < 1000; ++i) {
        pitchedNote(0.01f * i, 0.01f * i + 0.2f, 60.0f, slots({{3, 0.5f}}));
    }
    std::vector<float> totals[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
        gProcessorCoreCount = pass == 0 ? 1 : 8;   // 2 threads, then 16
        classifyNotesByTimbre(false, false);
        for (int32_t g = 0; g < 4; ++g) {
            totals[pass].push_back(groups[g].totalScore);
        }
    }
    EXPECT_EQ(gClassified, 2000);
    // Compared exactly, not within a tolerance: the number of threads may not change even the last
    // bit.
    EXPECT_EQ(totals[0], totals[1]);
    EXPECT_NEAR(totals[0][0] + totals[0][1] + totals[0][2] + totals[0][3], 100.0f, 1e-3f);
    // The global table must let go of the groups before they are deleted, or later code would
    // follow dangling pointers.
    gTimbreGroupCount = 0;
    for (int32_t g = 0; g < 4; ++g) {
        gTimbreGroups[g] = nullptr;
    }
    delete[] groups;
}

// With the single-instrument and guitar flags set, all notes get type 4 directly, the pitched one
// and the unpitched one alike. The count of 0 shows that no note was classified, and the "Other"
// layer is gone because nothing uses it.
TEST_F(LayerClassification, AGuitarModeRunLeavesOneGuitarLayerForEveryNote) {
    const uint32_t a = pitchedNote(0.0f, 0.5f, 60.0f, slots({{3, 0.9f}}));
    const uint32_t b = unpitchedNote(0.5f, 0.7f, 32);
    addNamedLayer(track, 0, u"Other");
    gAnalysisModeFlags.singleInstrument = true;
    gAnalysisModeFlags.guitar = true;
    classifyNotesByTimbre(true, true);
    EXPECT_EQ(layers(), std::vector<uint16_t>{4});
    EXPECT_EQ(typeOf(a), 4);
    EXPECT_EQ(typeOf(b), 4);
    EXPECT_EQ(gClassified, 0);
}

// Piano's 5 beats the guitars even when they are summed to 2 + 1 + 1 = 4, whereas 2 against 2 goes
// to the guitar. Notes on the losing side take the winner's type with score 0; those on the
// winning side keep their score.
TEST_F(LayerClassification, EachBarVotesForPianoOrGuitar) {
    struct Candidate {
        uint16_t type;
        float score;
        uint16_t typeAfter;
        float scoreAfter;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> notes;
    };
    const Case cases[] = {
        {"piano 5 over guitars 2, 1, 1", {{3, 5.0f, 3, 5.0f}, {4, 2.0f, 3, 0.0f}, {5, 1.0f, 3, 0.0f}, {6, 1.0f, 3, 0.0f}}},
        {"piano 2 against a guitar 2", {{3, 2.0f, 4, 0.0f}, {4, 2.0f, 4, 2.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        gChosen.clear();
        // The single bar ends at 2.0 and the latest note starts at 0.6, so all notes of a case
        // vote together.
        track = trackWithBars({2.0f});
        for (uint16_t type = 3; type <= 6; ++type) {
            addNamedLayer(track, type, gInstrumentTimbreTypes[type]->name);
        }
        std::vector<uint32_t> notes;
        for (size_t i = 0; i < c.notes.size(); ++i) {
            notes.push_back(pitchedNote(0.2f * i, 0.2f * i + 0.5f, 60.0f, slots({{c.notes[i].type, c.notes[i].score}})));
        }
        classifyNotesByTimbre(false, false);
        for (size_t i = 0; i < c.notes.size(); ++i) {
            const LayerTypeSlot& top = note(track, notes[i]).body->layerTypeSlots[0];
            EXPECT_EQ(top.type, c.notes[i].typeAfter);
            EXPECT_FLOAT_EQ(top.score, c.notes[i].scoreAfter);
        }
    }
}

TEST_F(LayerClassification, AClosePairTakesTheStrongerTypeOfTheDocument) {
    addNamedLayer(track, 1, u"Voice");
    addNamedLayer(track, 2, u"F. Voice");
    const uint32_t a = pitchedNote(0.0f, 0.5f, 60.0f, slots({{1, 0.8f}, {2, 0.7f}}));
    pitchedNote(1.0f, 1.5f, 62.0f, slots({{2, 0.9f}}));
    pitchedNote(2.0f, 2.5f, 64.0f, slots({{2, 0.9f}}));
    classifyNotesByTimbre(false, false);
    const LayerTypeSlot* s = note(track, a).body->layerTypeSlots;
    EXPECT_EQ(s[0].type, 2);
    EXPECT_FLOAT_EQ(s[0].score, 0.8f);
    EXPECT_EQ(s[1].type, kNoLayerType);
}

TEST_F(LayerClassification, WithOnePitchedTypeAllowedTheWeakerGoesUnlessItHasUnpitchedNotes) {
    struct Case {
        const char* name;
        bool unpitchedOfWeak;
        std::vector<uint16_t> layers;
    };
    // A weaker type with unpitched notes stays, and the limit then takes the
    // weakest type without any: here the piano.
    const Case cases[] = {
        {"weak type dropped", false, {3, 32}},
        {"weak type with unpitched notes kept", true, {13, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        gChosen.clear();
        track = addTrack();
        gAnalysisInstrumentKind = 1;   // one pitched type
        // Piano louder and longer than the violin.
        for (int32_t i = 0; i < 4; ++i) {
            // Four piano notes of 0.9 s make 3.6 s against the violin's 0.3 s, and the raised
            // amplitude makes them louder too, so type 13 is clearly the weaker.
            const uint32_t p = pitchedNote(i * 1.0f, i * 1.0f + 0.9f, 60.0f, slots({{3, 0.9f}}));
            note(track, p).body->harmonics[0]->amplitudes[0] = 30000;
        }
        const uint32_t weak = pitchedNote(5.0f, 5.3f, 72.0f, slots({{13, 0.9f}}));
        unpitchedNote(6.0f, 6.2f, 32);
        if (c.unpitchedOfWeak) {
            unpitchedNote(6.5f, 6.7f, 13);
        }
        classifyNotesByTimbre(true, false);
        EXPECT_EQ(layers(), c.layers);
        // When its type is dropped, the violin note falls back to type 0, although no layer 0
        // remains in the list.
        EXPECT_EQ(typeOf(weak), c.unpitchedOfWeak ? 13 : 0);
    }
}

TEST_F(LayerClassification, AConfidentNoteTakesNoPartInTheVoting) {
    addNamedLayer(track, 3, u"Piano");
    addNamedLayer(track, 41, u"Keyboard");
    // Confident "Keyboard" neighbours around a confident "Piano" note and an unsure one.
    // The notes go in in start order, as the run expects them.
    uint32_t sure = 0;
    uint32_t unsure = 0;
    // The neighbours start every 0.5 s. The sure note goes in after the one at 1.0 and the unsure
    // one, at 4.2, between those at 4.0 and 4.5, which keeps the starts in order.
    for (int32_t i = 0; i < 12; ++i) {
        pitchedNote(0.5f * i, 0.5f * i + 0.4f, 61.0f, slots({{41, 0.95f}}));
        if (i == 2) {
            sure = pitchedNote(1.0f, 1.4f, 60.0f, slots({{3, 0.95f}, {41, 0.5f}}));
        } else if (i == 8) {
            unsure = pitchedNote(4.2f, 4.6f, 62.0f, slots({{3, 0.6f}, {41, 0.58f}}));
        }
    }
    classifyNotesByTimbre(false, true);
    // The sure note keeps both type and score despite being surrounded by type 41. The unsure one,
    // whose candidates are only 0.02 apart, gives way to it.
    EXPECT_EQ(typeOf(sure), 3);
    EXPECT_FLOAT_EQ(note(track, sure).body->layerTypeSlots[0].score, 0.95f);
    EXPECT_EQ(typeOf(unsure), 41);
}

TEST_F(LayerClassification, ALayerWhoseNotesAllScoreZeroIsRemoved) {
    // After the bar vote the guitar note holds "Piano" with score 0; the
    // piano layer survives through the piano note, the guitar layer goes.
    track = trackWithBars({2.0f});
    for (uint16_t type : {3, 4}) {
        addNamedLayer(track, type, gInstrumentTimbreTypes[type]->name);
    }
    pitchedNote(0.0f, 0.5f, 60.0f, slots({{3, 0.9f}}));
    // Its 0.5 loses the bar's vote to the piano's 0.9, which leaves no note on type 4.
    const uint32_t guitar = pitchedNote(0.5f, 1.0f, 62.0f, slots({{4, 0.5f}}));
    classifyNotesByTimbre(false, false);
    EXPECT_EQ(typeOf(guitar), 3);
    EXPECT_EQ(layers(), std::vector<uint16_t>{3});
}

TEST_F(LayerClassification, ATrackWithoutNotesLosesEveryBuiltInLayer) {
    addNamedLayer(track, 0, u"Other");
    addNamedLayer(track, 3, u"Piano");
    classifyNotesByTimbre(true, true);
    EXPECT_TRUE(layers().empty());
    EXPECT_EQ(gClassified, 0);
}

// A run that lasts shows the classes found so far: the editor's drawings are
// rebuilt every two seconds while the threads still work. Here the one note's
// classification waits for that (up to half a minute).
std::atomic<int32_t> gDrawingRefreshes{0};

TEST_F(LayerClassification, ALongRunRefreshesTheDrawingsWhileItsThreadsWork) {
    gDrawingRefreshes = 0;
    // The refresh must ask for locking and arrive on a thread that holds the track data, since the
    // drawings read notes the workers are still changing.
    gDocumentViewHooks.refreshCachedNoteDrawings = [](bool lock) {
        EXPECT_TRUE(lock);
        EXPECT_TRUE(holdsTrackData());
        ++gDrawingRefreshes;
    };
    gDocumentAnalysisHooks.classifyTimbre = [](NoteBody* body, int32_t group, int32_t t, int64_t* totals) {
        // While this waits, the only note is unfinished, so the refresh has to come from another
        // thread. The time limit turns a missing refresh into a failed check instead of a test
        // that hangs.
        for (int32_t waited = 0; waited < 30000 && gDrawingRefreshes.load() == 0; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        chosenCandidates(body, group, t, totals);
    };
    addNamedLayer(track, 3, u"Piano");
    const uint32_t n = pitchedNote(1.0f, 2.0f, 60.0f, slots({{3, 0.9f}}));
    classifyTrackNotesByTimbre(track, false, false);
    // Unhooked before the checks, so that no later call reaches this test's function.
    gDocumentViewHooks.refreshCachedNoteDrawings = nullptr;
    EXPECT_GE(gDrawingRefreshes.load(), 1);
    EXPECT_EQ(typeOf(n), 3);
}

}  // namespace
