// The software synthesizer's segment states, effects and 3-D answers, and
// the MIDI playback port list.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "legacy/legacy.h"
#include "legacy_fixture.h"
#include "test_support.h"
#include "utils/utils.h"

using namespace legacy_test;

namespace {

// Puts a FakeSynth behind DMusSynth, so that playback advances only when a test renders. The
// globals and replaceable sources that the tests change are reset after each one.
class DMusSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed. It also keeps the options it was called with for the tests to check.
        setLiveSynthFactory([this](const synth::SynthOptions& options) {
            lastOptions = options;
            auto fake = std::make_unique<synth::FakeSynth>();
            fake->fileTicks = 4800;
            return fake;
        });
        writeFileBytes(dir.file("song.mid"), scaleFile());
    }
    void TearDown() override {
        // The global synthesizer goes first, while the sources and settings it was set up with are
        // still in place.
        destroySynth(&gSynth);
        setLiveSynthFactory(nullptr);
        setSynthPortSource(nullptr);
        setMidiOutputNames(nullptr);
        gMidiPlaybackDevice = 0;
        gPlaybackSourceMode = 0;
        // A negative position means that nothing is playing; StateQueries shows that 0.0f already
        // counts as active.
        gMidiPlayPosition = -1.0f;
    }
    // Advances the fake's player by whole seconds of rendering.
    static void run(DMusSynth& s, int seconds) {
        // The block holds two samples per frame for 44100 frames, one second of stereo, and is
        // overwritten on each pass.
        std::vector<int16_t> block(44100 * 2);
        for (int i = 0; i < seconds; ++i) {
            s.engine()->render(block.data(), 44100);
        }
    }

    TempDir dir;
    synth::SynthOptions lastOptions;
};

}  // namespace

TEST_F(DMusSynthTest, PauseContinuesStopRestartsResumeWhilePlayingAnswers1) {
    DMusSynth s;
    ASSERT_EQ(s.dmusicSynthInit(false), kS_OK);
    EXPECT_TRUE(lastOptions.live);
    EXPECT_EQ(lastOptions.driver, "sdl2");
    ASSERT_EQ(s.loadSegmentFile(dir.wideFile("song.mid").c_str(), true), kS_OK);
    int64_t length = 0;
    ASSERT_EQ(s.length(&length), kS_OK);
    // Positions run at 768 per quarter whatever the file's own resolution, so 15.5 quarters are
    // 11904.
    EXPECT_EQ(length, 31 * 768 / 2);   // the last note ends after 15.5 quarters
    ASSERT_EQ(s.play(), kS_OK);
    EXPECT_EQ(s.isPlaying(), kS_OK);
    // resume answers kS_FALSE because the segment is already playing and there is nothing to
    // continue.
    EXPECT_EQ(s.resume(), kS_FALSE);
    // Two seconds make 960 fake ticks, or two quarters, which the synthesizer reports as 1536.
    run(s, 2);   // the fake counts 480 ticks a second: two quarters of the file
    int64_t paused = 0;
    ASSERT_EQ(s.pause(), kS_OK);
    ASSERT_EQ(s.seekPosition(&paused), kS_OK);
    EXPECT_EQ(paused, 2 * 768);
    EXPECT_EQ(s.isPlaying(), kS_FALSE);
    // Playing after a pause goes on from the stored position, whereas playing after stop, further
    // down, begins again at 0.
    ASSERT_EQ(s.play(), kS_OK);
    int64_t position = 0;
    s.seekPosition(&position);
    EXPECT_EQ(position, paused);
    EXPECT_EQ(s.stop(), kS_FALSE);
    ASSERT_EQ(s.play(), kS_OK);
    s.seekPosition(&position);
    EXPECT_EQ(position, 0);
    ASSERT_EQ(s.setStartPoint(4 * 768), kS_OK);
    s.pause();
    // The start point may not lie beyond the segment: one unit past its length is refused.
    EXPECT_EQ(s.setStartPoint(length + 1), kE_INVALIDARG);
}

TEST_F(DMusSynthTest, ThreeDEffectsResourcesAndStreams) {
    DMusSynth s;
    // The refused initialisation leaves the object usable, as the plain one on the next line
    // succeeds.
    EXPECT_EQ(s.dmusicSynthInit(true), kE_NOTIMPL);
    ASSERT_EQ(s.dmusicSynthInit(false), kS_OK);
    float x = 7.0f;
    EXPECT_EQ(s.setPosition(1, 2, 3), 1);
    // The 3-D calls answer 1 and write nothing, so x keeps its 7, and null pointers are accepted
    // for the other coordinates.
    EXPECT_EQ(s.position(&x, nullptr, nullptr), 1);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(s.setConeOutsideVolume(-100), 1);
    struct Row { bool on; int32_t kind; uint32_t value; };
    // The rows run in order on one synthesizer, and each call replaces the effect before it: kind
    // 4 is accepted but brings the value from 3 back to 0.
    for (const Row& r : {Row{true, 3, 3}, Row{true, 4, 0}, Row{true, 1, 1}, Row{false, 3, 0}}) {
        EXPECT_EQ(s.setPortEffects(r.on, r.kind), kS_OK);
        EXPECT_EQ(s.effectsValue(), r.value) << r.kind;
    }
    EXPECT_EQ(s.loadSegmentResource(u"no such segment.mid", u"MIDI", true), kE_FAIL);
    EXPECT_EQ(s.loadSegmentFile(dir.wideFile("song.mid").c_str(), false), kDMUS_E_UNSUPPORTED_STREAM);
    std::vector<uint8_t> cut = scaleFile();
    // Thirty bytes keep the 14-byte MIDI header and only the beginning of the track. The file
    // opens but cannot be parsed, which gives a different error from a file that does not exist.
    cut.resize(30);
    writeFileBytes(dir.file("cut.mid"), cut);
    EXPECT_EQ(s.loadSegmentFile(dir.wideFile("cut.mid").c_str(), true), kDMUS_E_INVALIDFILE);
    EXPECT_EQ(s.loadSegmentFile(dir.wideFile("none.mid").c_str(), true), kDMUS_E_LOADER_FAILEDOPEN);
}

TEST_F(DMusSynthTest, PortListKeepsTheFirst256OutputPortsAndExcludesTheOthers) {
    setSynthPortSource([](int32_t index, SynthPortInfo* info) {
        // Of the 303 ports, the first three are left out for different reasons. That leaves 300
        // outputs, more than the list's 256, so it runs from "Port 3" to "Port 258". kS_FALSE ends
        // the enumeration.
        if (index >= 303) {
            return kS_FALSE;
        }
        std::memset(info, 0, sizeof *info);
        std::snprintf(info->description, sizeof info->description, "Port %d", index);
        info->portClass = kPortClassOutput;
        info->flags = index % 2 == 0 ? kPortFlagSoftwareSynth : kPortFlagExternal;
        if (index == 0) {
            info->flags = 0x10;   // hardware without either flag
        } else if (index == 1) {
            std::snprintf(info->description, sizeof info->description, "Pellacort ToneLedger");
        } else if (index == 2) {
            info->portClass = 0;   // an input
        }
        // The identifier is made from the description, so it has to be computed after the special
        // case that renames port 1.
        info->guid = portGuidFromName(info->description);
        return kS_OK;
    });
    EXPECT_FALSE(listSynthPorts(false));   // no synthesizer yet
    ASSERT_TRUE(setUpSynth(&gSynth, false));
    // The answer is false although the list has been filled, so the count and names are what show
    // the result.
    EXPECT_FALSE(listSynthPorts(false));
    EXPECT_EQ(gSynthPortCount, 256);
    EXPECT_EQ(std::u16string(gSynthPortNames[0]), u"Port 3");
    EXPECT_EQ(std::u16string(gSynthPortNames[255]), u"Port 258");
    EXPECT_EQ(gSynthPortGuids[0], portGuidFromName("Port 3"));
    // Port 4 (index 1 of the list) is the synthesizer kind: opening it starts the driver.
    gMidiPlaybackDevice = 1;
    EXPECT_TRUE(listSynthPorts(true));
    EXPECT_TRUE(setUpSynth(&gSynth, true));
    // Index 0 of the list is port 3, which is odd and therefore marked external.
    gMidiPlaybackDevice = 0;   // an external MIDI port: its events do not go out here
    EXPECT_FALSE(setUpSynth(&gSynth, true));
}

TEST_F(DMusSynthTest, DefaultPortsAreTheSynthesizerThenMidiOutputs) {
    setMidiOutputNames([] { return std::vector<std::string>{"Through Port", "KZRB Midi", "Pellacort ToneLedger"}; });
    ASSERT_TRUE(setUpSynth(&gSynth, false));
    listSynthPorts(false);
    // Three MIDI outputs are offered but two are left out by name, so only "Through Port" follows
    // the synthesizer.
    ASSERT_EQ(gSynthPortCount, 2);
    EXPECT_EQ(std::u16string(gSynthPortNames[0]), utf8ToUtf16(kSynthPortName));
    EXPECT_EQ(std::u16string(gSynthPortNames[1]), u"Through Port");
    SynthPortInfo info{};
    ASSERT_EQ(gSynth->portInfo(0, &info), kS_OK);
    EXPECT_EQ(info.flags, kPortFlagSoftwareSynth);
    ASSERT_EQ(gSynth->portInfo(1, &info), kS_OK);
    EXPECT_EQ(info.flags, kPortFlagExternal);
    EXPECT_EQ(gSynth->portInfo(2, &info), kS_FALSE);
}

TEST_F(DMusSynthTest, StateQueries) {
    installLegacyHooks();
    EXPECT_FALSE(isPlaybackActive(true, nullptr, nullptr));
    EXPECT_FALSE(isMidiPlaybackActive(true));
    gMidiPlayPosition = 0.0f;
    EXPECT_TRUE(isMidiPlaybackActive(true));
    EXPECT_FALSE(isMidiPlaybackActive(false));
    // With the argument false the answer rests on the source mode and on a synthesizer existing:
    // mode 1 alone is not enough, and once one is set up the answer is true although nothing was
    // played.
    gPlaybackSourceMode = 1;
    EXPECT_FALSE(isMidiPlaybackActive(false));
    ASSERT_TRUE(setUpSynth(&gSynth, false));
    EXPECT_TRUE(isMidiPlaybackActive(false));
    EXPECT_TRUE(isPlaybackActive(false, nullptr, nullptr));   // the transport asks through its hook
    EXPECT_FALSE(falseQuery());
    EXPECT_EQ(std::u16string(settingsKeyName()), u"Kit");
    setLiveSynthFactory([](const synth::SynthOptions&) { return std::unique_ptr<synth::SynthEngine>(); });
    // When the factory yields no engine, setup fails and the earlier synthesizer is gone too,
    // leaving gSynth null.
    EXPECT_FALSE(setUpSynth(&gSynth, false));
    EXPECT_EQ(gSynth, nullptr);
    EXPECT_FALSE(isPlaybackActive(false, nullptr, nullptr));
    // TearDown does not reset this hook, so the test removes it itself.
    gTransportHooks.midiPlaybackActive = nullptr;
}
