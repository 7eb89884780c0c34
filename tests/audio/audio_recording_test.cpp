// The audio recorder with a fake capture device: the mono mix, whole
// analysis frames, the header after every append, the format choice, the
// disk guards, stopping, overruns and a device lost mid-take.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio_fixture.h"
#include "recording_fixture.h"

using namespace recording_test;
using analysis_test::notesOf;

namespace {

std::vector<int16_t> monoOf(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> out(stereo.size() / 2);
    mixCaptureToMono(reinterpret_cast<const uint8_t*>(stereo.data()), static_cast<uint32_t>(stereo.size() * 2), 16,
                     reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

TEST(CaptureMonoMix, AChannelTenDecibelsBelowTheOtherIsLeftOut) {
    struct Case {
        int16_t left, right;   // peaks (one frame of each, then the same negated)
        int16_t expected;      // the first mono sample
    };
    const Case cases[] = {
        {1000, 1000, 1000},   // equal: averaged
        {1000, 32, 516},      // at the floor of 32: averaged
        {1000, 31, 1000},     // below 32 and 10 dB: left alone
        {31, 1000, 1000},     // the other way round: right alone
        {100, 31, 65},        // -10 dB of 100 is 31: counts
        {100, 30, 100},       // below it: left alone
        {40, 12, 26},         // 10 dB holds a channel in below the floor
        {-7, 4, -1},          // averages truncate toward zero
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> stereo = {c.left, c.right, static_cast<int16_t>(-c.left / 2),
                                             static_cast<int16_t>(-c.right / 2)};
        EXPECT_EQ(monoOf(stereo)[0], c.expected) << c.left << " / " << c.right;
    }
}

TEST(CaptureMonoMix, EightBitSamplesAreMixedAroundTheirMiddle) {
    const uint8_t stereo[] = {128 + 40, 128, 128 - 40, 128};
    uint8_t out[2] = {};
    mixCaptureToMono(stereo, 4, 8, out);
    // A silent right channel is left out.
    EXPECT_EQ(out[0], 168);
    EXPECT_EQ(out[1], 88);
}

TEST(CaptureFormatChoice, TheFirstSupportedOfTheOrderIsChosen) {
    struct Case {
        std::vector<int32_t> supported;
        bool background;
        int32_t expected;
    };
    const Case cases[] = {
        {{5, 9}, false, 5}, {{9}, false, 9}, {{8}, false, 8}, {{1}, false, 1}, {{7, 11}, false, -1},
        {{}, false, -1},    {{5, 9}, true, 9}, {{5}, true, 5},  {{8}, true, -1},
    };
    for (const Case& c : cases) {
        uint8_t table[20] = {};
        for (int32_t i : c.supported) {
            table[i] = 1;
        }
        EXPECT_EQ(chooseCaptureFormatIndex(table, c.background), c.expected)
            << c.supported.size() << " background " << c.background;
    }
}

TEST(CaptureRing, WritesWrapKeepWholeFramesAndCountWhatFindsNoRoom) {
    CaptureRing ring;
    ASSERT_TRUE(ring.allocate(14, 4));   // rounded down to 3 frames
    EXPECT_EQ(ring.capacity(), 12u);
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    uint8_t out[16] = {};
    ring.writeRt(bytes.data(), 8);
    EXPECT_EQ(ring.read(out, 4), 4u);
    EXPECT_EQ(out[0], 0);
    // Across the end of the storage: 8 bytes at offset 8 fit (4 + 4 wrapped).
    ring.writeRt(bytes.data() + 8, 8);
    EXPECT_EQ(ring.available(), 12u);
    EXPECT_EQ(ring.read(out, 16), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], 4 + i) << i;
    }
    EXPECT_EQ(ring.overruns(), 0u);
    // More than fits: whole frames are kept, the rest counted once.
    ring.writeRt(bytes.data(), 14);
    EXPECT_EQ(ring.available(), 12u);
    EXPECT_EQ(ring.overruns(), 1u);
    EXPECT_EQ(ring.droppedBytes(), 2u);
    EXPECT_FALSE(ring.allocate(3, 4));
}

class AudioRecording : public RecordingTest {};

TEST_F(AudioRecording, TheProbeGrantsTheFirstFormatOrRefusesWithTheModesMessage) {
    struct Case {
        std::vector<int32_t> grants;   // rate * 100 + channels * 10 + bytes
        bool background;
        int32_t expectedRate;          // 0: refused
        int32_t message;
    };
    const Case cases[] = {
        {{}, false, 44100, 0},
        {{2205011 + 1}, false, 22050, 0},       // 22,050 Hz mono 16-bit only
        {{4410022}, false, 0, 10345},           // stereo only: none of the mono choices
        {{4410022}, true, 0, 10687},
    };
    for (const Case& c : cases) {
        gFakeGrants = c.grants;
        bool background = c.background;
        static bool sBackground;
        sBackground = background;
        gRecordingHooks.backgroundInputMode = [] { return sBackground; };
        host->clear();
        FakeCaptureStream probe;
        probe.grants = c.grants;
        const bool ok = prepareCaptureFormat(&probe, CaptureDeviceInfo{});
        EXPECT_EQ(ok, c.expectedRate != 0);
        if (ok) {
            EXPECT_EQ(static_cast<int32_t>(gCaptureFormat.samplesPerSecond), c.expectedRate);
            EXPECT_EQ(gCaptureFormat.channels, 1);
            EXPECT_EQ(gCaptureFormat.bitsPerSample, 16);
            EXPECT_TRUE(host->boxes().empty());
        } else {
            ASSERT_EQ(host->boxes().size(), 1u);
            EXPECT_EQ(host->boxes()[0].text, std::u16string(resourceString(c.message)));
        }
    }
}

TEST_F(AudioRecording, LessThanAnAnalysisFrameWritesNothingAndWholeFramesAreKept) {
    ASSERT_EQ(startRecording(0, false), 0);
    ASSERT_NE(gFake, nullptr);
    const int32_t spf = static_cast<int32_t>(samplesPerFrameForRate(44100));
    gFake->feed16(stereoTone(static_cast<double>(spf - 1) / 44100.0, 440.0, 0.5, 44100));
    EXPECT_EQ(serviceCaptureEvent(), 0);
    EXPECT_EQ(gRecordedBytes.load(), 0);
    // One more frame makes a whole analysis frame; a half frame more waits.
    gFake->feed16(stereoTone(static_cast<double>(1 + spf / 2) / 44100.0, 440.0, 0.5, 44100));
    EXPECT_EQ(serviceCaptureEvent(), 0);
    EXPECT_EQ(gRecordedBytes.load(), spf * 2);
    EXPECT_EQ(gFake->ring().available(), static_cast<uint32_t>(spf / 2 * 4));
    EXPECT_GT(gInputLevel.load(), 0.0f);
    EXPECT_TRUE(stopRecording(false));
    ASSERT_TRUE(finishTake());
    // The end of the take keeps the rest as well.
    EXPECT_EQ(gRecordedBytes.load(), (spf + spf / 2) * 2);
}

TEST_F(AudioRecording, TheHeaderIsCompleteAfterEveryAppendAndHoldsTheMonoInput) {
    ASSERT_EQ(startRecording(0, false), 0);
    const std::u16string path = workPath();
    double phase = 0.0;
    std::vector<int16_t> fed;
    for (int32_t i = 0; i < 6; ++i) {
        const std::vector<int16_t> block = stereoTone(0.25, 440.0, 0.4, 44100, &phase);
        for (size_t k = 0; k < block.size(); k += 2) {
            fed.push_back(block[k]);
        }
        gFake->feed16(block);
        ASSERT_EQ(serviceCaptureEvent(), 0);
        const WorkFile file = readWorkFile(path);
        EXPECT_TRUE(file.sizesAgree) << "after append " << i;
        EXPECT_EQ(static_cast<int64_t>(file.frames) * 2, gRecordedBytes.load());
    }
    EXPECT_NEAR(gRecordedSeconds.load(), static_cast<double>(gRecordedBytes.load()) / 2 / 44100, 1e-6);
    stopRecording(false);
    ASSERT_TRUE(finishTake());
    const WorkFile file = readWorkFile(path);
    EXPECT_TRUE(file.sizesAgree);
    ASSERT_EQ(file.samples.size(), fed.size());
    EXPECT_EQ(file.samples, fed);
    // Analysed while it arrived: one note at A4.
    const auto notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
    EXPECT_NEAR(notes[0].start, 0.0, 0.05);
}

// The device delivers its sound late by the latency it reports (the assumed
// 35 ms when it reports none, nothing from a JACK client's output that
// reports 0): the take lies that much before the cursor or the output's
// position (not only from the analysis frame holding it), its notes and its
// frames alike: a note starts in the document's frame that holds its audio.
TEST_F(AudioRecording, TheNotesLieWithTheirAudioLessTheLatencyTheDeviceReports) {
    struct Case {
        double reported;
        double shift;
        float cursor;
        bool overPlayback;   // cursor is then the output's position
    };
    const Case cases[] = {{-1.0, 0.035, 0.0f, false},
                          {0.0, 0.0, 0.0f, false},
                          {0.012, 0.012, 0.0f, false},
                          {0.0, 0.0, 0.3f, false},
                          {0.0053, 0.0053, 0.1277f, true},
                          {-1.0, 0.035, 0.3f, false}};
    initNoteGroups();
    std::vector<double> placed;
    for (const Case& c : cases) {
        if (!placed.empty()) {
            newTrack();
        }
        gCurrentSelection->noteCount = 0;
        gCurrentSelection->startTime = c.overPlayback ? 0.0f : c.cursor;
        gCurrentSelection->endTime = -1.0f;
        gOutputPlaying = c.overPlayback;
        gOutputPlayTime = c.overPlayback ? c.cursor : 2147483648.0f;
        gFakeLatencySeconds = c.reported;
        ASSERT_EQ(startRecording(0, c.overPlayback), 0) << c.reported;
        const int32_t takeFrame = gTracks[track].sliceFirstFrame;
        gOutputPlaying = false;
        double phase = 0.0;
        gFake->feed16(stereoTone(0.5, 0.0, 0.0, 44100));
        ASSERT_EQ(serviceCaptureEvent(), 0);
        for (int32_t i = 0; i < 6; ++i) {
            gFake->feed16(stereoTone(0.25, 440.0, 0.4, 44100, &phase));
            ASSERT_EQ(serviceCaptureEvent(), 0);
        }
        stopRecording(false);
        ASSERT_TRUE(finishTake());
        // The audio itself is not moved: the tone begins 0.5 s in.
        const WorkFile file = readWorkFile(workPath());
        const auto onset = std::find_if(file.samples.begin(), file.samples.end(), [](int16_t v) { return v != 0; });
        EXPECT_NEAR(onset - file.samples.begin(), 22050, 1) << c.reported;
        const auto notes = notesOf(track);
        ASSERT_FALSE(notes.empty()) << c.reported;
        EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
        // Put back where its audio lies, the note starts with the tone.
        const double start = notes[0].start + c.shift - c.cursor;
        EXPECT_NEAR(start, 0.5, 0.02) << c.reported << " " << c.cursor;
        // The frames hold the take from the frame where its audio lies on
        // (a take from the document's start cannot begin before it).
        const double period = gTracks[track].framePeriod;
        EXPECT_EQ(takeFrame, static_cast<int32_t>((std::max(c.cursor - c.shift, 0.0) + 0.0005) / period))
            << c.reported << " " << c.cursor;
        placed.push_back(start);
    }
    // The same audio gives the same note, moved by nothing but the latency
    // and the cursor.
    for (size_t i = 1; i < placed.size(); ++i) {
        EXPECT_NEAR(placed[i], placed[0], 0.001) << cases[i].reported << " " << cases[i].cursor;
    }
    gCurrentSelection->startTime = -1.0f;
}

// What the work file holds follows the device and the stereo setting: a mono
// device records its one channel as it is (never halved by the mono mix); a
// stereo analysis of a stereo device keeps both channels; a stereo analysis of
// a mono device is mono, and so is the document's format.
TEST_F(AudioRecording, AMonoDeviceRecordsItsChannelAndAStereoAnalysisKeepsBothOfAStereoOne) {
    struct Case {
        int32_t deviceChannels;
        bool stereoAnalysis;
        int32_t fileChannels;
    };
    const Case cases[] = {{1, false, 1}, {1, true, 1}, {2, true, 2}, {2, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceChannels << " " << c.stereoAnalysis);
        newTrack();
        gFakeNativeChannels = c.deviceChannels == 1 ? 1 : 0;
        gStereoAnalysis = c.stereoAnalysis;
        // A document that has frames records in its own format (stereo with the setting).
        gTracks[track].frameCount = c.stereoAnalysis ? 1 : 0;
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        gTracks[track].waveFormat.bitsPerSample = 16;
        ASSERT_EQ(startRecording(0, false), 0);
        ASSERT_NE(gFake, nullptr);
        const std::u16string path = workPath();
        const std::vector<int16_t> stereo = stereoTone(0.5, 440.0, 0.4, 44100);
        std::vector<int16_t> fed;
        for (size_t k = 0; k < stereo.size(); k += 2) {
            fed.push_back(stereo[k]);
            if (c.deviceChannels == 2) {
                // The right channel quieter by 6 dB: a mono mix would change the samples.
                fed.push_back(static_cast<int16_t>(stereo[k + 1] / 2));
            }
        }
        gFake->feed16(fed);
        ASSERT_EQ(serviceCaptureEvent(), 0);
        EXPECT_GT(gInputLevel.load(), 0.0f);
        stopRecording(false);
        ASSERT_TRUE(finishTake());
        const WorkFile file = readWorkFile(path);
        EXPECT_TRUE(file.sizesAgree);
        EXPECT_EQ(file.channels, c.fileChannels);
        EXPECT_EQ(gTracks[track].waveFormat.channels, c.stereoAnalysis ? c.fileChannels : 1);
        if (c.deviceChannels == c.fileChannels) {
            EXPECT_EQ(file.samples, fed);
        } else {
            ASSERT_EQ(file.samples.size(), fed.size() / 2);
            EXPECT_EQ(file.samples[100], static_cast<int16_t>((fed[200] + fed[201]) / 2)) << "mixed to mono";
        }
        resetRecordingState();
        installRecordingHooks();
        gRecordingHooks.openCaptureStream = openFake;
        gRecordingHooks.freeDiskBytes = freeDisk;
        gRecordingHooks.signalCaptureEvent = onCaptureSignal;
    }
    gStereoAnalysis = false;
}

// A capture started for playback that is not playing places its audio at the
// cursor, never at the unknown position 2^31.
TEST_F(AudioRecording, ACaptureForPlaybackWithoutOutputStartsAtTheCursor) {
    gOutputPlaying = false;
    gOutputPlayTime = 2147483648.0f;
    ASSERT_EQ(startRecording(0, true), 0);
    EXPECT_EQ(gCaptureStartSeconds, 0.0);
    gFake->feed16(stereoTone(1.0, 440.0, 0.4, 44100));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    stopRecording(false);
    ASSERT_TRUE(finishTake());
    const auto notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_LT(notes[0].start, 0.1f);
}

TEST_F(AudioRecording, StopAtOnceReturnsAfterTheAnalysisHasAnswered) {
    ASSERT_EQ(startRecording(0, false), 0);
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    EXPECT_TRUE(stopRecording(true));
    EXPECT_EQ(gWaveDataThread.load(), nullptr);
    EXPECT_FALSE(isAnalysisRunActive());
    EXPECT_FALSE(gRecording.load());
    EXPECT_FALSE(isCaptureOpen());
}

// A device lost mid-take keeps the take so far: whole file, notes, one
// message; the next start records afresh.
TEST_F(AudioRecording, ALostDeviceKeepsTheTakeAndTheNextRecordingStartsAfresh) {
    ASSERT_EQ(startRecording(0, false), 0);
    const std::u16string path = workPath();
    double phase = 0.0;
    gFake->feed16(stereoTone(1.0, 440.0, 0.4, 44100, &phase));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    // More arrives and then the device goes before it is served.
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100, &phase));
    gFake->remove();
    ASSERT_TRUE(finishTake());
    EXPECT_FALSE(gRecording.load());
    const WorkFile file = readWorkFile(path);
    EXPECT_TRUE(file.sizesAgree);
    EXPECT_EQ(file.frames, 66150);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_NE(host->boxes()[0].text.find(u"kept"), std::u16string::npos);
    const auto notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
    EXPECT_GT(notes.back().end, 1.2);

    host->clear();
    ASSERT_EQ(startRecording(0, false), 0);
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    stopRecording(false);
    ASSERT_TRUE(finishTake());
    EXPECT_EQ(readWorkFile(path).frames, 22050);
    EXPECT_TRUE(host->boxes().empty());
}

// The device delivers on a thread of its own while the main loop serves the
// capture event and the analysis reads the growing file: a device gone
// midway keeps all it delivered; a take stopped while the device still
// delivers keeps what came before the stop.
TEST_F(AudioRecording, ADeviceDeliveringOnItsOwnThreadIsServedAnalysedAndLostMidway) {
    constexpr int32_t kBlockFrames = 441;   // 10 ms
    ASSERT_EQ(startRecording(0, false), 0);
    const std::u16string path = workPath();
    FakeCaptureStream* device = gFake;
    std::thread lostMidway([device] {
        double phase = 0.0;
        for (int32_t block = 0; block < 150; ++block) {
            device->feed16(stereoTone(kBlockFrames / 44100.0, 440.0, 0.4, 44100, &phase));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        device->remove();
    });
    const bool finished = finishTake();
    lostMidway.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(gRecording.load());
    const WorkFile file = readWorkFile(path);
    EXPECT_TRUE(file.sizesAgree);
    EXPECT_EQ(file.frames, 150 * kBlockFrames);
    EXPECT_EQ(gLastTakeOverruns, 0u);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_NE(host->boxes()[0].text.find(u"kept"), std::u16string::npos);
    auto notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
    EXPECT_GT(notes.back().end, 1.2);

    host->clear();
    newTrack();
    ASSERT_EQ(startRecording(0, false), 0);
    device = gFake;
    std::atomic<bool> quit{false};
    std::thread delivering([device, &quit] {
        double phase = 0.0;
        while (!quit.load()) {
            device->feed16(stereoTone(kBlockFrames / 44100.0, 440.0, 0.4, 44100, &phase));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool served = serveUntil([] { return gRecordedSeconds.load() >= 0.5f; });
    stopRecording(false);
    // The device is stopped: what it still delivers is not taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t kept = gRecordedBytes.load();
    quit.store(true);
    delivering.join();
    ASSERT_TRUE(served);
    ASSERT_TRUE(finishTake());
    EXPECT_EQ(gRecordedBytes.load(), kept);
    const WorkFile stopped = readWorkFile(workPath());
    EXPECT_TRUE(stopped.sizesAgree);
    EXPECT_EQ(static_cast<int64_t>(stopped.frames) * 2, kept);
    EXPECT_GE(stopped.frames, 22050);
    notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
}

TEST_F(AudioRecording, TheDiskGuardEndsTheTakeKeepingWhatWasWritten) {
    ASSERT_EQ(startRecording(0, false), 0);
    const std::u16string path = workPath();
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    const int64_t kept = gRecordedBytes.load();
    gFreeDisk = kRecordingDiskGuardBytes - 1;
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100));
    EXPECT_EQ(serviceCaptureEvent(), 1);
    ASSERT_TRUE(finishTake());
    EXPECT_EQ(gRecordedBytes.load(), kept);
    EXPECT_TRUE(readWorkFile(path).sizesAgree);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, std::u16string(resourceString(25011)));
}

TEST_F(AudioRecording, AnOverrunIsCountedAndReportedAfterTheTake) {
    ASSERT_EQ(startRecording(0, false), 0);
    const uint32_t capacity = gFake->ring().capacity();
    EXPECT_GE(capacity, 2u * 44100u * 4u);   // at least 2 s
    // The main thread is late: a second more than the ring holds arrives unserved.
    gFake->feed16(stereoTone(capacity / 4.0 / 44100.0 + 1.0, 440.0, 0.4, 44100));
    EXPECT_EQ(gFake->ring().overruns(), 1u);
    ASSERT_EQ(serviceCaptureEvent(), 0);
    EXPECT_TRUE(host->boxes().empty());
    stopRecording(false);
    ASSERT_TRUE(finishTake());
    EXPECT_EQ(gLastTakeOverruns, 1u);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_NE(host->boxes()[0].text.find(u"fell behind"), std::u16string::npos);
}

TEST_F(AudioRecording, TheWorkFileSignatureIsChecked) {
    TempDir folder;
    writeFileBytes(folder.file("riff.wav"), std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0});
    writeFileBytes(folder.file("other.wav"), std::vector<uint8_t>{'R', 'I', 'F', 'X'});
    writeFileBytes(folder.file("short.wav"), std::vector<uint8_t>{'R', 'I'});
    EXPECT_FALSE(lacksRiffSignature(folder.wideFile("riff.wav").c_str()));
    EXPECT_TRUE(lacksRiffSignature(folder.wideFile("other.wav").c_str()));
    EXPECT_TRUE(lacksRiffSignature(folder.wideFile("short.wav").c_str()));
    EXPECT_TRUE(lacksRiffSignature(folder.wideFile("missing.wav").c_str()));
}

// Admission needs the list of Zels: the audio fixture's.
class RecordingAdmission : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        host = &freshUiHost();
        resetRecordingState();
        gRecordingHooks.freeDiskBytes = freeDisk;
    }
    void TearDown() override {
        resetRecordingState();
        gFreeDisk = 1ull << 40;
        AudioTest::TearDown();
    }
    HeadlessUiHost* host = nullptr;
};

TEST_F(RecordingAdmission, FreeDiskSpaceMustBeAbove104857599Bytes) {
    struct Case {
        uint64_t free;
        bool admitted;
    };
    for (const Case c : {Case{104857599, false}, Case{104857600, true}}) {
        host->clear();
        gFreeDisk = c.free;
        const int32_t zels = gZelCount;
        EXPECT_EQ(checkCanStartRecording(u"/tmp/take.wav", 1), c.admitted) << c.free;
        EXPECT_EQ(gZelCount, zels + (c.admitted ? 1 : 0));
        if (!c.admitted) {
            ASSERT_EQ(host->boxes().size(), 1u);
            EXPECT_EQ(host->boxes()[0].text, std::u16string(resourceString(10333)));
        }
    }
}

TEST_F(RecordingAdmission, BusyStatesAndADeclinedDialogRefuse) {
    struct Case {
        void (*arrange)();
        int32_t message;   // 0: refused without one
    };
    const Case cases[] = {
        {[] { gRecording.store(true); }, 10334},
        {[] { gPendingInputIndex.store(1); }, 10334},
        {[] { gAnalysisRunning.store(true); }, 10335},
        {[] { gRecordingHooks.confirmSeparationOptions = [] { return false; }; }, 0},
    };
    for (const Case& c : cases) {
        host->clear();
        c.arrange();
        const int32_t zels = gZelCount;
        EXPECT_FALSE(checkCanStartRecording(u"/tmp/take.wav", 1));
        EXPECT_EQ(gZelCount, zels);
        if (c.message != 0) {
            ASSERT_EQ(host->boxes().size(), 1u);
            EXPECT_EQ(host->boxes()[0].text, std::u16string(resourceString(c.message)));
        } else {
            EXPECT_TRUE(host->boxes().empty());
        }
        gRecording.store(false);
        gPendingInputIndex.store(-1);
        gAnalysisRunning.store(false);
        gRecordingHooks.confirmSeparationOptions = nullptr;
    }
}

}  // namespace
