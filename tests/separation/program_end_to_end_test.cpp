// From a recording opened through the open queue to a Zel of notes, with the
// real zeller worker: the states rise while it works, the finished document
// holds the notes that were played, and cancelling or finishing early behave
// as the user expects. The worker runs from a copy of its own, so that the
// process census counts only this test's workers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audible_notes.h"
#include "program_side_fixture.h"

namespace {

// Pitch tolerance in semitones: a sine's pitch is found to within this.
constexpr double kPitchTolerance = 0.1;
// Bounds of the waits on the worker (it ends far sooner; an instrumented
// worker under a sanitizer takes minutes).
constexpr int32_t kWaitMs = 600000;
constexpr int32_t kTickMs = 20;
// The C-major scale from C4, one note every half second, each with eight
// harmonics as an instrument has them.
constexpr double kScaleHz[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
// Long enough that the once-a-second poll sees the scale's job in progress.
constexpr double kScaleStepSeconds = 6.0;

double pitchOf(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

class ProgramEndToEnd : public QueuedZelTest {
protected:
    void SetUp() override {
        QueuedZelTest::SetUp();
        setSteadyClockSource(nullptr);
        setWorkerLauncher(nullptr);
        // The workers find the job file in the shared data folder.
        setJobFilePath(nullptr);
        setJobFileSleep(nullptr);
        std::filesystem::remove(utf16ToUtf8(jobFilePath()));
        std::filesystem::remove(utf16ToUtf8(jobFilePath()) + ".bak");
        const std::filesystem::path original =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zeller";
        worker = dir.file("zeller");
        std::filesystem::copy_file(original, worker, std::filesystem::copy_options::overwrite_existing);
        setWorkerExecutablePath(worker);
        const std::pair<uint16_t, const char16_t*> builtins[] = {{0, u"Other"}, {1, u"Voice"}};
        for (const auto& [id, name] : builtins) {
            wideCopy(gLayerTypes[id].name, kNameLength, name);
        }
    }
    void TearDown() override {
        waitUntil([] { return countZellerProcesses() == 0; });
        setWorkerExecutablePath("");
        QueuedZelTest::TearDown();
    }

    // Ticks as the main loop does until done() or the bound; false at the bound.
    template <typename Done>
    static bool tickUntil(Done&& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            separationServiceTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        }
        return true;
    }
    template <typename Done>
    static bool waitUntil(Done&& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        }
        return true;
    }

    std::u16string toneWave(const std::string& name, const std::vector<synthetic_audio::Tone>& tones, double seconds) {
        writeFileBytes(dir.file(name), synthetic_audio::waveBytes({synthetic_audio::render(tones, seconds)},
                                                                  synthetic_audio::kRate, 16));
        return dir.wideFile(name);
    }

    // The audible pitched notes of a loaded Zel, in time order.
    static std::vector<double> pitchesOf(int32_t row) {
        const int32_t slot = gZelList[row].slot;
        EXPECT_GE(slot, 0);
        if (slot < 0) {
            return {};
        }
        std::vector<FoundNote> notes = audibleNotesOfSlot(slot);
        std::sort(notes.begin(), notes.end(), [](const FoundNote& a, const FoundNote& b) { return a.start < b.start; });
        std::vector<double> pitches;
        for (const FoundNote& note : notes) {
            pitches.push_back(note.pitch);
        }
        return pitches;
    }

    std::string worker;
};

TEST_F(ProgramEndToEnd, ATuneAndAScaleBecomeZelsOfTheirNotes) {
    std::vector<synthetic_audio::Tone> scale;
    for (size_t i = 0; i < std::size(kScaleHz); ++i) {
        scale.push_back({static_cast<double>(i) * kScaleStepSeconds, kScaleStepSeconds, kScaleHz[i], 0.3, 8});
    }
    const std::u16string a4 = toneWave("a4.wav", {{0.0, 2.0, 440.0, 0.5}}, 2.0);
    const std::u16string cMajor = toneWave("c major.wav", scale, std::size(kScaleHz) * kScaleStepSeconds);
    // An instrument's notes, one after the other ("Other Instrument").
    gSeparationOptions.singleInstrumentChoice = kChoiceOther;
    const std::vector<int32_t> rows = zelsOf({a4, cMajor});
    ASSERT_GE(rows[0], 0);
    ASSERT_GE(rows[1], 0);
    const int32_t ids[] = {gZelList[rows[0]].id, gZelList[rows[1]].id};

    std::vector<int32_t> seen[2];
    const bool finished = tickUntil([&] {
        bool all = true;
        for (int32_t k = 0; k < 2; ++k) {
            int32_t row = -1;
            int32_t cut = -1;
            findZelById(ids[k], &row, &cut);
            if (row < 0) {
                return true;   // gone: the assertions below tell
            }
            const int32_t state = gZelList[row].state;
            if (seen[k].empty() || seen[k].back() != state) {
                seen[k].push_back(state);
            }
            all = all && state == kZelStateDone;
        }
        return all;
    });
    ASSERT_TRUE(finished);
    bool inProgressSeen = false;
    for (const std::vector<int32_t>& states : seen) {
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states.front(), kZelStateQueued);
        EXPECT_EQ(states.back(), kZelStateDone);
        for (size_t i = 2; i < states.size(); ++i) {
            EXPECT_GT(states[i], states[i - 1]);   // rising once the worker has it
        }
        inProgressSeen = inProgressSeen || states.size() > 2;
    }
    EXPECT_TRUE(inProgressSeen);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_TRUE(jobsInFile().empty());

    int32_t row = -1;
    int32_t cut = -1;
    findZelById(ids[0], &row, &cut);
    ASSERT_GE(row, 0);
    const std::vector<double> tone = pitchesOf(row);
    ASSERT_EQ(tone.size(), 1u);
    EXPECT_NEAR(tone[0], 69.0, kPitchTolerance);
    EXPECT_EQ(gCurrentZelRow.load(), row);   // the first to finish, with none current before

    findZelById(ids[1], &row, &cut);
    ASSERT_GE(row, 0);
    const std::vector<double> notes = pitchesOf(row);
    ASSERT_EQ(notes.size(), std::size(kScaleHz));
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_NEAR(notes[i], pitchOf(kScaleHz[i]), kPitchTolerance) << "note " << i;
    }
}

TEST_F(ProgramEndToEnd, ACancelledZelLeavesNoZelAndNoDocument) {
    const int32_t row = zelsOf({toneWave("long.wav", {{0.0, 60.0, 440.0, 0.5}}, 60.0)})[0];
    ASSERT_GE(row, 0);
    const int32_t id = gZelList[row].id;
    const std::u16string document = gZelList[row].path;
    ASSERT_TRUE(tickUntil([&] { return gZelList[row].state < kZelStateDone; })) << int(gZelList[row].state);
    cancelZelling(row, false);
    int32_t found = -1;
    int32_t cut = -1;
    findZelById(id, &found, &cut);
    EXPECT_LT(found, 0);
    EXPECT_TRUE(jobsInFile().empty());
    EXPECT_TRUE(waitUntil([] { return countZellerProcesses() == 0; }));
    EXPECT_FALSE(fileExists(document.c_str()));
}

TEST_F(ProgramEndToEnd, FinishingNowLoadsWhatWasDone) {
    const int32_t row = zelsOf({toneWave("long.wav", {{0.0, 60.0, 440.0, 0.5}}, 60.0)})[0];
    ASSERT_GE(row, 0);
    ASSERT_TRUE(tickUntil([&] { return gZelList[row].state < kZelStateDone; }));
    host->queueAnswer(kAnswerYes);
    ASSERT_TRUE(finishAllZelling());
    ASSERT_TRUE(tickUntil([&] { return gZelList[row].state == kZelStateDone; }));
    EXPECT_GE(gZelList[row].slot, 0);
    for (double pitch : pitchesOf(row)) {
        EXPECT_NEAR(pitch, 69.0, kPitchTolerance);
    }
}

}  // namespace
