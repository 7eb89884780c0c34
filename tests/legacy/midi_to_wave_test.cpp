// MIDI-to-wave rendering and its destination wave file: the file layout,
// open failures by their codes, what is left behind after a failure, the
// progress text, the sound font choice, the preset check and Escape.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "legacy/legacy.h"
#include "legacy_fixture.h"
#include "utils/utils.h"
#include "test_support.h"

using namespace legacy_test;

namespace {

// Each test puts a MIDI file in its own temporary folder, calls render with a fake synthesizer
// behind it, then checks the returned error, the destination bytes and the names left in the
// folder. The factory, the sound font choice and the pressed keys live outside the fixture, so
// SetUp and TearDown both set them.
class MidiToWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        // The lambda holds this and runs only when a synthesizer is asked for, so a test may still
        // change fakeTicks after SetUp, provided it does so before render.
        m2w::setSynthFactory([this] {
            auto fake = std::make_unique<synth::FakeSynth>();
            fake->fileTicks = fakeTicks;
            fake->presetBank = 0;
            // Sharing the counter keeps it readable after the job has destroyed its fake, which is
            // when the tests look at it.
            stops = fake->stops;
            return fake;
        });
        m2w::setSoundFonts("", "");
    }
    void TearDown() override {
        // The factory refers to this fixture, so it has to be dropped before the fixture is
        // destroyed.
        m2w::setSynthFactory(nullptr);
        m2w::setSoundFonts("", "");
        // Otherwise an Escape held by one test could still be down when a later one renders.
        headlessUiHost().keysDown.clear();
    }
    // Renders source to destination; the error when one is thrown.
    std::optional<M2WError> render(const std::u16string& source, const std::u16string& destination) {
        try {
            // The job lives inside the try block, so it is already destroyed when either return
            // runs. Its teardown has therefore happened before a test reads the files or the stop
            // count. A throw skips the progressText assignment and leaves the former text.
            m2w::MidiToWave job(source.c_str(), destination.c_str(), 1);
            job.InitAudio();
            job.render();
            progressText = job.audioControl()->progressText();
        } catch (const M2WError& e) {
            return e;
        }
        return std::nullopt;
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no guaranteed order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    int32_t fakeTicks = 960;
    // Null until the factory has run.
    std::shared_ptr<int32_t> stops;   // the last fake's stop calls
    std::string progressText;
};

// A file whose last note ends at the given second (120 bpm, 480 ticks a quarter).
std::vector<uint8_t> noteUntil(double seconds, uint8_t bankSelect = 0) {
    Track t;
    // The bank select has to come before the program change, because a bank only takes effect with
    // the next program change.
    t.event(0, {0xB0, 0, bankSelect});
    t.event(0, {0xC0, 0});
    t.event(0, {0x90, 60, 90});
    // At 120 bpm two quarters pass in a second, which makes 960 ticks. For 95.5 seconds the delta
    // is 91,680 ticks, counted from the note-on at tick 0.
    t.event(static_cast<uint32_t>(seconds * 960.0), {0x80, 60, 0});
    t.end();
    return midiFile({t});
}

}  // namespace

TEST_F(MidiToWaveTest, AWaveClosedWithoutAudioIs46Bytes) {
    const std::u16string path = dir.wideFile("empty.wav");
    {
        m2w::WaveFile file(path.c_str());
        file.SetChunkInfo(m2w::PortFormat(44100).waveFormat());
        EXPECT_TRUE(file.Close());
    }
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("empty.wav"));
    // The RIFF header takes 12 bytes, the format chunk 8 + 18 and the data chunk's header 8,
    // together 46. The RIFF size leaves out its own first 8 bytes and so reads 38.
    ASSERT_EQ(bytes.size(), 46u);
    const Wave w = parseWave(bytes);
    EXPECT_EQ(w.riffSize, 38u);
    EXPECT_EQ(w.dataSize, 0u);
    EXPECT_EQ(w.fmtSize, 18u);
    EXPECT_EQ(w.cbSize, 0u);   // no extension bytes follow the format
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"empty.wav"});
}

TEST_F(MidiToWaveTest, OpenFailuresGiveTheirCodeAndText) {
    // A folder already standing at the destination path makes the open fail even though the parent
    // folder exists.
    std::filesystem::create_directory(dir.file("taken"));
    struct Case {
        std::string destination;
        int32_t code;
        std::string message;
    };
    std::vector<Case> cases = {
        {dir.file("missing/out.wav"), 267,
         "Error opening desitnation file. The folder of the file does not exist."},
        {dir.file("taken"), 272, "Error opening desitnation file."},
    };
    // Root is not held back by permission bits, so the protected case can only be provoked as an
    // ordinary user.
    if (geteuid() != 0) {
        std::filesystem::create_directory(dir.file("locked"));
        // Read and execute without write lets the path be looked up while creating a file in it is
        // denied.
        std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
        cases.push_back({dir.file("locked/out.wav"), 268,
                         "Error opening desitnation file. The destination file is protected."});
    }
    // The source is a valid song, so the error must come from the destination.
    writeFileBytes(dir.file("song.mid"), scaleFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const auto error = render(dir.wideFile("song.mid"), utf8ToUtf16(c.destination));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        // The text for the user and the name of the failing call are joined with no space between,
        // and detail repeats the same string. Load failures differ here: their message and detail
        // are separate texts.
        EXPECT_EQ(error->message(), c.message + "WaveFile::WaveFile mmioOpen() failed.");
        EXPECT_EQ(error->detail(), error->message());
    }
    // A missing folder is reported and must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"song.mid", "taken"}));
}

TEST_F(MidiToWaveTest, ProgressTextGivesWholeSeconds) {
    writeFileBytes(dir.file("long.mid"), noteUntil(95.5));
    fakeTicks = 10;
    ASSERT_FALSE(render(dir.wideFile("long.mid"), dir.wideFile("long.wav")).has_value());
    // 95.5 seconds are cut to 95; rounding would show 96.
    EXPECT_EQ(progressText, "Saving Wave audio file. This will take 95 seconds");
    EXPECT_EQ(*stops, 1);   // only at teardown
    // The fake plays silence until the file's length.
    const Wave w = parseWave(readFileBytes(dir.file("long.wav")));
    // A stereo frame of 16-bit samples takes 4 bytes, so 95.5 seconds are 4,211,550 frames. The
    // tolerance of 0.05 seconds admits 2,205 frames either way.
    EXPECT_NEAR(w.dataSize / 4 / 44100.0, 95.5, 0.05);
}

TEST_F(MidiToWaveTest, AFileOfNoLengthRendersAndEnds) {
    Track t;
    t.end();
    writeFileBytes(dir.file("none.mid"), midiFile({t}));
    fakeTicks = 0;
    ASSERT_FALSE(render(dir.wideFile("none.mid"), dir.wideFile("none.wav")).has_value());
    EXPECT_EQ(progressText, "Saving Wave audio file. This will take 0 seconds");
    // Even a song of zero length yields one whole render block, not an empty data chunk.
    EXPECT_EQ(parseWave(readFileBytes(dir.file("none.wav"))).dataSize, m2w::kRenderBlockFrames * 4u);
}

TEST_F(MidiToWaveTest, APresetTheSoundFontLacksRefusesTheFileAndLeavesTheOlderWave) {
    // The song selects bank 5 while the fake is set to bank 0, so the preset it needs is missing.
    writeFileBytes(dir.file("bank5.mid"), noteUntil(1.0, 5));
    writeFileBytes(dir.file("out.wav"), {1, 2, 3});
    const auto error = render(dir.wideFile("bank5.mid"), dir.wideFile("out.wav"));
    ASSERT_TRUE(error.has_value());
    // DirectMusic defines this status as a success code, yet a partial download has to end the job
    // as an error here.
    EXPECT_EQ(error->code(), kDMUS_S_PARTIALDOWNLOAD);
    EXPECT_EQ(error->message(), "Unable to load Midi file.");
    EXPECT_EQ(error->detail(), "AudioControl::loadMidiFile Download() failed. DMUS_S_PARTIALDOWNLOAD");
    // The three old bytes must survive, so the destination may not be truncated before the song
    // has loaded.
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"bank5.mid", "out.wav"}));
}

TEST_F(MidiToWaveTest, HostileFilesAreRefusedBeforeTheSynthesizerSeesThem) {
    std::vector<uint8_t> valid = scaleFile();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    cases.push_back({"no MThd", {'R', 'I', 'F', 'F', 0, 0, 0, 0}});
    cases.push_back({"empty", {}});
    std::vector<uint8_t> cut = valid;
    // With the last three bytes gone, the track chunk declares more data than the file holds.
    cut.resize(cut.size() - 3);
    cases.push_back({"cut", cut});
    std::vector<uint8_t> longChunk = valid;
    // The header chunk fills bytes 0 to 13 and the MTrk tag 14 to 17. Byte 18 is thus the highest
    // byte of the big-endian track length, and 0x7F claims about 2 GB.
    longChunk[18] = 0x7F;
    cases.push_back({"chunk past the file", longChunk});
    Track t;
    t.event(0, {0x90, 60, 100});
    // The text event announces 0x40, that is 64 bytes, but only one follows.
    t.event(0, {0xFF, 0x01, 0x40, 'a'});
    cases.push_back({"meta past its chunk", midiFile({t})});
    Track d;
    d.event(0, {0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 100});
    cases.push_back({"long delta", midiFile({d})});
    cases.push_back({"division 0", midiFile({t}, 0)});
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeFileBytes(dir.file("bad.mid"), bytes);
        const auto error = render(dir.wideFile("bad.mid"), dir.wideFile("bad.wav"));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), "Unable to load Midi file.");
        EXPECT_EQ(error->detail(), "AudioControl::loadMidiFile LoadObjectFromFile() failed. DMUS_E_INVALIDFILE");
        // Neither a destination nor a temporary file may appear when loading fails.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"bad.mid"});
    }
    const auto missing = render(dir.wideFile("nothing.mid"), dir.wideFile("bad.wav"));
    ASSERT_TRUE(missing.has_value());
    // A file that cannot be opened has its own code, apart from one whose content is invalid.
    EXPECT_EQ(missing->code(), kDMUS_E_LOADER_FAILEDOPEN);
}

TEST_F(MidiToWaveTest, EscapeLeavesAWholeShorterFileAndStopsTheSynthesizer) {
    writeFileBytes(dir.file("long.mid"), noteUntil(30.0));
    fakeTicks = 1000000;
    // The key is down before rendering starts, so the job is expected to end after its first block
    // instead of after 30 seconds.
    headlessUiHost().keysDown = {27};
    ASSERT_FALSE(render(dir.wideFile("long.mid"), dir.wideFile("short.wav")).has_value());
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("short.wav"));
    const Wave w = parseWave(bytes);
    EXPECT_EQ(w.dataSize, m2w::kRenderBlockFrames * 4u);
    // The sizes in the header must match the shortened data, which keeps the file playable.
    EXPECT_EQ(w.riffSize + 8, bytes.size());
    // Guards the dereference below, as the pointer stays null if no synthesizer was made.
    ASSERT_NE(stops, nullptr);
    EXPECT_EQ(*stops, 2);   // by Escape before the file closed, and at teardown
}

TEST_F(MidiToWaveTest, AFailedWriteLeavesTheOlderFileAndNoTemporary) {
    // Twenty seconds need 20 * 44,100 * 4 = 3,528,000 bytes, far beyond the limit set below.
    writeFileBytes(dir.file("long.mid"), noteUntil(20.0));
    writeFileBytes(dir.file("out.wav"), {9, 9});
    fakeTicks = 1000000;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write returns an error that the code can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so an unprivileged process can raise it again. At 176,400
    // bytes a second, 262,144 bytes are reached after about 1.5 seconds of audio.
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = render(dir.wideFile("long.mid"), dir.wideFile("out.wav"));
    // The limit and the handler are restored before any check on the result, because a failed
    // ASSERT returns at once and would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "Error writing destination file.");
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"long.mid", "out.wav"}));
}

TEST_F(MidiToWaveTest, NoSynthesizerShowsTheBoxOnceAndThrows) {
    // Replaces the fixture's fake with a factory that yields no engine; TearDown removes it again.
    m2w::setSynthFactory([] { return std::unique_ptr<synth::SynthEngine>(); });
    writeFileBytes(dir.file("song.mid"), scaleFile());
    HeadlessUiHost& host = freshUiHost();
    const auto error = render(dir.wideFile("song.mid"), dir.wideFile("song.wav"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "Unable to initialise DirectSound.");
    // The failure is both shown and thrown, and the user must not see a second box for it.
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].text, std::u16string(resourceString(10361)));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"song.mid"});
}

TEST_F(MidiToWaveTest, TheDefaultSoundFontWinsAndTheWalkFindsAnother) {
    m2w::setSynthFactory(nullptr);
    auto engine = synth::createFluidSynth(synth::SynthOptions{});
    ASSERT_NE(engine, nullptr);
    // The port works on a raw pointer, so the engine is declared first and outlives it.
    m2w::Port first(engine.get());
    EXPECT_EQ(first.tries(), 1);
    EXPECT_EQ(first.soundFont(), synth::kDefaultSoundFont);
    // The preferred file does not exist, so its failed try counts as the first and a font found in
    // the folder is at least the second.
    m2w::setSoundFonts(dir.file("absent.sf2"), synth::kSoundFontFolder);
    // A new engine holds no font loaded through the earlier port.
    auto other = synth::createFluidSynth(synth::SynthOptions{});
    m2w::Port second(other.get());
    EXPECT_GE(second.tries(), 2);
    EXPECT_NE(second.soundFont(), dir.file("absent.sf2"));
    m2w::setSoundFonts(dir.file("absent.sf2"), dir.file("nowhere"));
    auto none = synth::createFluidSynth(synth::SynthOptions{});
    try {
        m2w::Port third(none.get());
        // Reached only when the constructor did not throw, although neither the file nor the
        // folder exists.
        ADD_FAILURE() << "no sound font, yet a port";
    } catch (const M2WError& e) {
        EXPECT_EQ(e.message(), "No available port meeting requirements.");
    }
}
