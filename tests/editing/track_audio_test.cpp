// A slot's audio reset to a valid wave format, and a time range cut out of
// its wave work file through a temporary file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "editing/track_audio.h"
#include "note_edits_fixture.h"

namespace {

// Checks the reset of a slot's audio and the cutting of a time range on real files. The fixture
// builds a small wave whose sample values equal their indexes, so after a cut each value tells
// where it came from. The cut test writes that wave to the slot's work file, calls
// removeAudioRange and reads the bytes back to compare sizes, header fields and samples. Hooks and
// flags are globals shared by the tests, so TearDown puts them back before the base fixture's own.
class TrackAudio : public NoteEditsTest {
public:
    void TearDown() override {
        gTrackAudioHooks = TrackAudioHooks{};
        gAnalysisRunning = false;
        NoteEditsTest::TearDown();
    }

    // Narrows each UTF-16 unit to one char, so the path must be plain ASCII for the streams to
    // reach the same file.
    static std::string workFile(int32_t t) {
        char16_t path[kMaxPath];
        EXPECT_TRUE(sharedDataPath(path, sideFileName(static_cast<uint32_t>(t), u"fw", 0).c_str()));
        std::string out;
        for (const char16_t* p = path; *p != 0; ++p) {
            out.push_back(static_cast<char>(*p));
        }
        return out;
    }

    // Writes the low byte first whatever the host's byte order: 1000 becomes E8 03 00 00.
    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) {
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
        }
    }
    static void put16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    }

    // A 1 kHz mono 16-bit wave of `frames` samples numbered 0, 1, 2, ...
    static std::vector<uint8_t> wave(uint32_t frames) {
        std::vector<uint8_t> v;
        v.insert(v.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size leaves out its own first 8 bytes: 1000 samples give 2036 in a file of
        // 2044.
        put32(v, 36 + frames * 2);
        v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(v, 16);
        put16(v, 1);
        put16(v, 1);
        put32(v, 1000);
        put32(v, 2000);
        put16(v, 2);
        put16(v, 16);
        v.insert(v.end(), {'d', 'a', 't', 'a'});
        put32(v, frames * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            put16(v, static_cast<uint16_t>(i));
        }
        return v;
    }

    static std::vector<uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(TrackAudio, ANewSlotGetsAValidFormatForItsChannels) {
    struct Case {
        bool stereo;
        uint16_t channels;
        uint32_t bytesPerSecond;
        uint16_t blockAlign;
    };
    for (const Case& c : {Case{false, 1, 96000, 2}, Case{true, 2, 192000, 4}}) {
        const int32_t t = zel();
        // Neither lambda captures anything, so both convert to one function pointer type and the
        // conditional can choose between them.
        gTrackAudioHooks.stereoAudio = c.stereo ? [] { return true; } : [] { return false; };
        ASSERT_TRUE(resetTrackAudio(t, true, false));
        const WaveFormatRecord& f = gTracks[t].waveFormat;
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.samplesPerSecond, 48000u);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, c.blockAlign);
        EXPECT_EQ(f.averageBytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(gTracks[t].frameCount, 0);
    }
}

TEST_F(TrackAudio, TheBusyCurrentDocumentIsLeftAlone) {
    const int32_t t = zel();
    const int32_t frames = gTracks[t].frameCount;
    gAnalysisRunning = true;
    EXPECT_FALSE(resetTrackAudio(t, true, false));
    // Cleared before the import hook is set, so that the second refusal can come only from the
    // import.
    gAnalysisRunning = false;
    gTrackAudioHooks.importRunning = [] { return true; };
    EXPECT_FALSE(resetTrackAudio(t, true, false));
    EXPECT_EQ(gTracks[t].frameCount, frames);
}

TEST_F(TrackAudio, ARangeIsCutOutOfTheWorkFile) {
    const int32_t t = zel();
    // The work file's name is built from this same number, which ties the file written here to the
    // slot.
    gTracks[t].sideFileSlot = static_cast<uint16_t>(t);
    const std::string path = workFile(t);
    {
        const std::vector<uint8_t> bytes = wave(1000);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the cut opens the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    gTracks[t].trackFlags = static_cast<uint8_t>(gTracks[t].trackFlags & ~kTrackFlagKeepWaveFile);
    ASSERT_TRUE(removeAudioRange(0.1f, 0.25f));   // samples 100..349
    const std::vector<uint8_t> after = read(path);
    // 250 of the 1000 samples go, leaving 44 + 1500 bytes. An assertion, because the reads below
    // use fixed offsets and would overrun a shorter file.
    ASSERT_EQ(after.size(), 44u + 750u * 2u);
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(after[at] | after[at + 1] << 8 | after[at + 2] << 16 | after[at + 3] << 24);
    };
    EXPECT_EQ(le32(4), 36u + 1500u);
    EXPECT_EQ(le32(40), 1500u);
    auto sample = [&](size_t i) { return after[44 + 2 * i] | after[44 + 2 * i + 1] << 8; };
    EXPECT_EQ(sample(99), 99);
    // The first sample after the cut: 100 + 250 removed = 350.
    EXPECT_EQ(sample(100), 350);
    EXPECT_EQ(sample(749), 999);
    EXPECT_FALSE(fileExists((std::u16string(path.begin(), path.end()) + u".tmp").c_str()));

    // A file that is no wave stays as it was; a kept wave file is not touched.
    const std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 1, 2, 3};
    // Opening the stream truncates the file, so only these seven bytes remain: a RIFF tag with no
    // complete header.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), 7);
    EXPECT_FALSE(removeAudioRange(0.1f, 0.1f));
    EXPECT_EQ(read(path), junk);
    gTracks[t].trackFlags |= kTrackFlagKeepWaveFile;
    EXPECT_FALSE(removeAudioRange(0.1f, 0.1f));
}

}  // namespace
