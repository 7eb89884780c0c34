// Keys of a MIDI keyboard on a private JACK server played into the program
// with the inputs, the recording and the instrument notes joined: a key
// played while nothing records becomes a practice note at its pitch that
// renders at its frequency; with the record command running, the keys held
// become notes of the selected layer at their pitches and times.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <unistd.h>

#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "audio/midi_input.h"
#include "audio_fixture.h"
#include "jack_server.h"
#include "midi_sender.h"
#include "test_support.h"

namespace {

constexpr uint16_t kPianoType = 5;

std::string gJackName;

std::unique_ptr<midiin::MidiInPort> makeJackPort() { return midiin::createJackMidiIn("Zelt", gJackName); }

class JackInputWiring : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        freshUiHost();
        resetMidiInput();
        resetInputRecording();
        resetRecordingState();
        addNamedLayer(track, kPianoType, u"Piano");
        installInputWiring();
        gInputRecordingHooks.isActiveApplication = [] { return true; };
        gJackName = "zelt-input-wiring-" + std::to_string(::getpid());
        std::string problem;
        if (!server.start(gJackName, &problem)) {
            GTEST_SKIP() << problem;
        }
        midiin::gMidiInFactory = &makeJackPort;
        ASSERT_TRUE(sender.open(gJackName, "keys"));
        ASSERT_EQ(startMidiInput(), 0);
        gMidiStartClock -= 1000;
        ASSERT_TRUE(sender.waitConnected());
    }
    void TearDown() override {
        resetMidiInput();   // the ports close before the server goes
        sender.close();
        releaseWavePlayback();
        resetInputRecording();
        resetRecordingState();
        gInputHooks = InputHooks{};
        gInputRecordingHooks = InputRecordingHooks{};
        midiin::gMidiInFactory = nullptr;
        AudioTest::TearDown();
    }
    // Drains as the program's timer does until pred holds (30 s at most: the
    // server may miss cycles under load).
    template <typename Pred>
    bool drainUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            drainMidiInputQueue();
            inputRecordingUpkeep();
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kMidiDrainMilliseconds));
        }
        return false;
    }
    // The recording track's note of that pitch, -1 none.
    int32_t noteOfPitch(int32_t slot, float pitch) {
        if (slot < 0 || slot >= gTrackCount) {
            return -1;
        }
        TrackDataLock lock;
        const NoteList& list = gTracks[slot].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            if (std::fabs(list.notes[n].pitch - pitch) < 0.5f) {
                return static_cast<int32_t>(n);
            }
        }
        return -1;
    }

    // Copies the recording track's note of that pitch; false none.
    bool copyNoteOfPitch(int32_t slot, float pitch, NoteRecord* out) {
        if (slot < 0 || slot >= gTrackCount) {
            return false;
        }
        TrackDataLock lock;
        const NoteList& list = gTracks[slot].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            if (std::fabs(list.notes[n].pitch - pitch) < 0.5f) {
                *out = list.notes[n];
                return true;
            }
        }
        return false;
    }

    JackServer server;
    MidiSender sender;
};

TEST_F(JackInputWiring, AKeyPlayedWhileNothingRecordsSoundsAtItsPitch) {
    sender.send({0x90, 69, 100});
    int32_t slot = -1;
    ASSERT_TRUE(drainUntil([&] {
        slot = gInputRecordingTrack.load();
        return noteOfPitch(slot, 69.0f) >= 0;
    })) << "the key became a practice note";
    sender.send({0x80, 69, 0});
    ASSERT_TRUE(drainUntil([&] { return gLiveNoteCount == 0; })) << "the key's note ended with the key";
    // The practice may have ended by itself meanwhile: the note is looked up
    // and copied under the lock.
    NoteRecord note{};
    ASSERT_TRUE(copyNoteOfPitch(slot, 69.0f, &note)) << "the key's note was kept after its release";
    EXPECT_GT(note.effectiveEnd, note.effectiveStart);
    // The note as the output renders it: A4 at 440 Hz.
    const auto first = static_cast<int32_t>(note.effectiveStart * kTestRate);
    const auto end = static_cast<int32_t>(std::max(note.effectiveEnd, note.effectiveStart + 0.2f) * kTestRate);
    const Rendered out = renderOffline(first, end, slot);
    ASSERT_GT(rms(out.left, 0, out.left.size()), 1e-4) << "the note sounds";
    EXPECT_NEAR(peakFrequency(out.left, 0, out.left.size(), kTestRate), 440.0, 440.0 * 0.03);
}

TEST_F(JackInputWiring, KeysPlayedDuringTheRecordCommandBecomeNotesAtTheirPitchesAndTimes) {
    LayerEntry* layer = layerSlotById(kPianoType, track);
    ASSERT_NE(layer, nullptr);
    layer->flags |= kLayerFlagSelected;
    toggleRecording();
    ASSERT_TRUE(drainUntil([&] { return inputRecordingRuns() && gOutputPlaying.load(); }))
        << "the record command started";
    struct Key {
        uint8_t key;
        float sentAt;
    };
    std::vector<Key> keys{{60, 0.0f}, {64, 0.0f}, {67, 0.0f}};
    for (Key& k : keys) {
        k.sentAt = outputPosition();
        sender.send({0x90, k.key, 90});
        ASSERT_TRUE(drainUntil([&] { return noteOfPitch(track, k.key) >= 0; })) << int(k.key);
        sender.send({0x80, k.key, 0});
        ASSERT_TRUE(drainUntil([&] { return gLiveNoteCount == 0; }));
    }
    toggleRecording();
    ASSERT_TRUE(drainUntil([&] { return !inputRecordingRuns(); })) << "R again stopped the recording";
    for (const Key& k : keys) {
        NoteRecord note{};
        ASSERT_TRUE(copyNoteOfPitch(track, k.key, &note)) << int(k.key) << " kept after the stop";
        // Placed where the output was when the key was played (the way
        // through the server and the drain takes a little).
        EXPECT_GE(note.start, k.sentAt - 0.1f) << int(k.key);
        EXPECT_LE(note.start, k.sentAt + 1.0f) << int(k.key);
    }
}

}  // namespace
