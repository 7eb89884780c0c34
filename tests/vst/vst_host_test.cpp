// The VST 3 instrument host with our test instrument (tests/vst/plugins) in
// the helper zelt-vst, the protocol's reader and the render arithmetic.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "document/document.h"
#include "document/document_file.h"
#include "editing/editing_hooks.h"
#include "editing/vsthost.h"
#include "editing/vsthost_protocol.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

using vsthost::VstOp;
using vsthost::VstRenderNote;

// A variant that was not built still gives a path, which the bundle test uses to ask for a missing
// one.
std::string bundle(const std::string& variant) {
    return std::string(ZELT_TEST_VST_DIR) + "/Test_" + variant + ".vst3";
}

// Formats the resource string with this id, so the tests compare which message was shown and with
// which arguments, not a fixed wording. The arguments go through a va_list unchecked: strings must
// be char16_t pointers and numbers must fit the format.
std::u16string boxText(int32_t id, ...) {
    va_list args;
    va_start(args, id);
    char16_t text[512];
    formatWideV(text, 512, resourceString(id), args);
    va_end(args);
    return text;
}

// Samples are scaled to about -1 to 1. A file that could not be read as a wave leaves the rate at
// 0 and both channels empty.
struct Wave {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<float> left;
    std::vector<float> right;
};

// Our own writer's layout: a 44-byte header, 16-bit stereo.
Wave readWave(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    Wave w;
    // The fields below reach up to byte 43, so a shorter file must stop here. The empty result
    // then fails the caller's checks of rate and length.
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return w;
    }
    std::memcpy(&w.channels, &bytes[22], 2);
    w.channels &= 0xFFFF;
    std::memcpy(&w.rate, &bytes[24], 4);
    uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, &bytes[40], 4);
    // The size field must cover exactly what follows the header. A mismatch is reported, but
    // reading goes on by the real file size.
    EXPECT_EQ(dataBytes + 44u, bytes.size());
    // One frame is four bytes, two per channel. The bound i + 3 leaves out an incomplete frame at
    // the end, so neither copy reads past the buffer.
    for (size_t i = 44; i + 3 < bytes.size(); i += 4) {
        int16_t l = 0;
        int16_t r = 0;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        w.left.push_back(l / 32767.0f);
        w.right.push_back(r / 32767.0f);
    }
    return w;
}

// Level (amplitude) of frequency f over [first, first + n).
double levelAt(const std::vector<float>& x, size_t first, size_t n, double f, double rate) {
    // The caller must make sure that first + n lies within x; nothing here checks it.
    std::complex<double> sum;
    for (size_t k = 0; k < n; ++k) {
        // A Hann window keeps neighbouring partials apart. With n = 8820 at 44,100 Hz the bins are
        // 5 Hz wide, so 220, 440 and 660 Hz fall on bins 44, 88 and 132 and do not leak into each
        // other.
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / static_cast<double>(n));
        sum += window * x[first + k] * std::polar(1.0, -2 * M_PI * f * static_cast<double>(k) / rate);
    }
    // A real sine puts half its amplitude at +f, and the window's mean is 0.5. An amplitude of 0.4
    // over 8820 samples gives a sum of 882, and 2 x 882 / 4410 is 0.4 again.
    return 2.0 * std::abs(sum) / (static_cast<double>(n) * 0.5);
}

// Signal 0 sends nothing and just asks whether the process exists. A child that has ended but was
// not waited for still exists, so true also means it was reaped. Values of 0 and below count as
// gone, because kill would take them for process groups.
bool processGone(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

// The work file a render fills before it is renamed to the output. Tests look here for leftovers
// after success and after failure.
std::string tempRenderPath() {
    char16_t path[kMaxPath];
    EXPECT_TRUE(sharedDataPath(path, u"TEMP.fw"));
    return utf16ToUtf8(path);
}

bool fileThere(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Each test starts with an empty list of message boxes, a log path in the environment for the test
// instrument and a count of the reset callbacks. The log path is set before a test opens an
// instrument, because the helper is a process of its own.
class VstHost : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        ::setenv("ZELT_TEST_VST_LOG", dir.file("events.log").c_str(), 1);
        gEditingHooks.resetVstCallback = [] { ++callbacks; };
        callbacks = 0;
    }
    void TearDown() override {
        // Closing comes first, while the callback and the log path are still in place. A test that
        // has closed the instrument itself closes it a second time here.
        closeVstInstrument();
        // Keeps the short timeout of the hostile plug-in test from reaching later tests.
        setVstAnswerTimeout(0);
        gEditingHooks.resetVstCallback = nullptr;
        ::unsetenv("ZELT_TEST_VST_LOG");
    }
    // Splits the notes into the four parallel arrays the renderer takes, in the same order and
    // with the same count, always at 44,100 Hz. Durations and gaps are narrowed from double to
    // float on the way.
    bool render(const std::vector<VstRenderNote>& notes, const std::string& out) {
        std::vector<float> d;
        std::vector<float> g;
        std::vector<uint8_t> p;
        std::vector<float> v;
        for (const VstRenderNote& n : notes) {
            d.push_back(static_cast<float>(n.duration));
            g.push_back(static_cast<float>(n.gap));
            p.push_back(n.pitch);
            v.push_back(n.velocity);
        }
        return renderVstNotes(44100, static_cast<int32_t>(notes.size()), d.data(), g.data(), p.data(), v.data(),
                              utf8ToUtf16(out).c_str());
    }
    // The texts of the boxes shown since the last freshUiHost, oldest first, so back() is the
    // latest message.
    std::vector<std::u16string> boxTexts() {
        std::vector<std::u16string> out;
        for (const auto& call : headlessUiHost().boxes()) {
            out.push_back(call.text);
        }
        return out;
    }
    TempDir dir;
    // Static, so that the hook's lambda can count without capturing the fixture. The value
    // outlives a test, which is why SetUp clears it.
    static inline int callbacks = 0;
};

TEST(VstProtocol, ClassIdTextReadsTheFirstWordsLittleEndian) {
    const uint8_t id[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xAB, 0xFF};
    // The first four bytes are reversed as one word (01 02 03 04 gives 04030201), the next two
    // pairs each on their own (0605, 0807), and the last eight bytes stay in order.
    EXPECT_EQ(vsthost::vstClassIdText(id), "0403020106050807090A0B0C0D0EABFF");
}

TEST(VstProtocol, ReplyReaderRefusesWhatLiesOutsideTheProtocol) {
    // Writes a load reply field by field: operation, message, code, two more numbers, a text, the
    // class count and then the classes. Count and name length are written as given even if fewer
    // bytes follow, so a case can claim more than it sends.
    auto loadReply = [](uint32_t op, int32_t message, int32_t code, uint32_t count, uint32_t nameLength,
                        bool trailing) {
        vsthost::Writer w;
        w.u32(op);
        w.i32(message);
        w.i32(code);
        w.i32(0);
        w.i32(0);
        w.text("why");
        w.u32(count);
        // At most two classes and 100 name bytes are really written. A count of 5000 or a length
        // of 1 << 30 is therefore a false claim in a small buffer, not a large allocation in the
        // test.
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 2); ++i) {
            const uint8_t id[16] = {};
            w.raw(id, 16);
            w.u32(nameLength);
            w.raw(std::string(std::min<uint32_t>(nameLength, 100), 'n').data(), std::min<uint32_t>(nameLength, 100));
        }
        if (trailing) {
            w.u8(0);
        }
        return w.bytes();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // The name of 65 bytes is sent in full, so it is the limit of 64 that refuses it and not a
    // lack of bytes. The count of 3 is the opposite case: within the limit, but one class short.
    const Case cases[] = {
        {"a well-formed list", loadReply(1, 0, 0, 2, 9, false), true},
        {"the instrument-less answer", loadReply(1, 14957, 0, 0, 0, false), true},
        {"the answer to another request", loadReply(3, 0, 0, 0, 0, false), false},
        {"a message no load gives", loadReply(1, 14962, 0, 0, 0, false), false},
        {"a negative code", loadReply(1, 14953, -1, 0, 0, false), false},
        {"more classes than sent", loadReply(1, 0, 0, 3, 9, false), false},
        {"a class count beyond the limit", loadReply(1, 0, 0, 5000, 9, false), false},
        {"a name longer than the format's 64", loadReply(1, 0, 0, 1, 65, false), false},
        {"a name longer than the bytes", loadReply(1, 0, 0, 1, 1u << 30, false), false},
        {"bytes after the reply", loadReply(1, 0, 0, 1, 9, true), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        vsthost::VstReply reply;
        EXPECT_EQ(vsthost::readVstReply(c.bytes.data(), c.bytes.size(), VstOp::kLoad, &reply), c.valid) << c.what;
    }
    vsthost::Writer view;
    view.u32(2);
    for (int i = 0; i < 4; ++i) {
        view.i32(0);
    }
    view.u8(1);
    view.i32(20000);   // wider than any screen
    view.i32(100);
    view.u8(0);
    vsthost::VstReply reply;
    EXPECT_FALSE(vsthost::readVstReply(view.bytes().data(), view.bytes().size(), VstOp::kOpenEditor, &reply));
}

TEST(VstRenderArithmetic, NotesSoundFromTheirSlotsAndFadeBeforeTheNext) {
    // 1 s notes with 2 s gaps at 44,100 Hz.
    const std::vector<VstRenderNote> notes(3, VstRenderNote{1.0, 2.0, 60, 1.0f});
    const vsthost::VstNotePositions p = vsthost::vstNotePositions(44100, notes);
    ASSERT_EQ(p.length, 3 * 132300);
    // A slot is note plus gap, 3 s or 132,300 samples. Note i starts at 132,300 x i and is
    // released 44,100 samples later.
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.on[static_cast<size_t>(i)], 132300 * i);
        EXPECT_EQ(p.off[static_cast<size_t>(i)], 132300 * i + 44100);
    }
    std::vector<float> buffer(static_cast<size_t>(p.length), 1.0f);
    // The buffer holds ones, so after the call each sample is the gain the fade applied there.
    vsthost::fadeOutNoteSlots(buffer.data(), notes, 44100, 1, p.length);
    for (int64_t i = 0; i < 3; ++i) {
        const size_t e = static_cast<size_t>(132300 * i);
        // The fade starts halfway through the gap, at 44,100 + 44,100 = 88,200, and ends 0.2 s
        // before the slot does, at 132,300 - 8,820 = 123,480. Over these 35,280 samples the gain
        // at step k is (35,280 - k) / 35,281.
        EXPECT_EQ(buffer[e + 88199], 1.0f);
        EXPECT_NEAR(buffer[e + 88200], 35280.0f / 35281.0f, 1e-6);
        EXPECT_NEAR(buffer[e + 105840], 0.5f, 1e-3);
        // The last step still has a gain of 1/35,281. Silence begins one sample later and lasts to
        // the end of the slot.
        EXPECT_GT(buffer[e + 123479], 0.0f);
        EXPECT_EQ(buffer[e + 123480], 0.0f);
        EXPECT_EQ(buffer[e + 132299], 0.0f);
    }
}

TEST(VstRenderArithmetic, ShortGapsSilenceFromTheFadeStartAndUnequalSlotsFollowEachOther) {
    struct Case {
        std::vector<VstRenderNote> notes;
        std::vector<std::pair<size_t, float>> expected;   // sample, value
    };
    // With a 0.3 s gap the fade starts at 44,100 + 6,615 = 50,715, but its end would be 57,330 -
    // 8,820 = 48,510. The result is a hard cut at the start. In the second case the later slot
    // fades from 132,300 + 44,100 to 189,630, which is 13,230 steps.
    const Case cases[] = {
        // A 0.3 s gap: the fade would end before it starts.
        {{{1.0, 0.3, 60, 1.0f}}, {{44100 + 6614, 1.0f}, {44100 + 6615, 0.0f}, {57329, 0.0f}}},
        // Slots of 3 s and 1.5 s: the second starts at 3 s, not at 1 x 1.5 s.
        {{{1.0, 2.0, 60, 1.0f}, {0.5, 1.0, 60, 1.0f}},
         {{66150, 1.0f}, {132300, 1.0f}, {132300 + 44099, 1.0f}, {189629, 1.0f / 13231.0f}, {189630, 0.0f}}},
    };
    for (const Case& c : cases) {
        const vsthost::VstNotePositions p = vsthost::vstNotePositions(44100, c.notes);
        std::vector<float> buffer(static_cast<size_t>(p.length), 1.0f);
        vsthost::fadeOutNoteSlots(buffer.data(), c.notes, 44100, 1, p.length);
        for (const auto& [sample, value] : c.expected) {
            // Must stop the test, because the next line indexes the buffer with this sample.
            ASSERT_LT(sample, buffer.size());
            EXPECT_NEAR(buffer[sample], value, 1e-6) << "sample " << sample;
        }
    }
}

// A bundle may be named by its folder, with or without a closing slash, or by the module inside
// it. What decides is where the module lies and that it bears the bundle's name.
TEST(VstBundles, OnlyABundlesOwnModuleIsLoaded) {
    std::string module;
    EXPECT_TRUE(vstBundleModulePath(bundle("sine"), &module));
    EXPECT_EQ(module, bundle("sine") + "/Contents/x86_64-linux/Test_sine.so");
    EXPECT_TRUE(vstBundleModulePath(bundle("sine") + "/", &module));
    EXPECT_TRUE(vstBundleModulePath(bundle("sine") + "/Contents/x86_64-linux/Test_sine.so", &module));
    TempDir other;
    const std::string renamed = other.file("Other.so");
    // The path still holds the sine module from the call above. Its exact copy under another name
    // and outside a bundle is refused, so the contents do not count.
    writeFileBytes(renamed, readFileBytes(module));
    // The refused paths also include the folder that holds the bundles, a folder inside a bundle,
    // a path through ".." to a module of another name, and the empty path.
    for (const std::string& refused :
         {renamed, bundle("missing"), std::string(ZELT_TEST_VST_DIR), bundle("sine") + "/Contents",
          bundle("sine") + "/Contents/x86_64-linux/../x86_64-linux/Test_mono.so", std::string()}) {
        std::string out;
        EXPECT_FALSE(vstBundleModulePath(refused, &out)) << refused;
    }
}

TEST_F(VstHost, RefusesAnyOtherPathWithTheLoadMessage) {
    const std::string path = dir.file("library.so");
    // The test never creates this file. The refusal is a single box that names the path and the
    // reason.
    EXPECT_FALSE(openVstInstrument(path.c_str(), 44100, 0));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], boxText(14953, utf8ToUtf16(path).c_str(), u"not a VST 3 bundle"));
}

TEST_F(VstHost, TheSineInstrumentRendersItsKeysAtTheirPitches) {
    ASSERT_TRUE(openVstInstrument(bundle("sine").c_str(), 44100, 0));
    EXPECT_TRUE(boxTexts().empty());
    ASSERT_EQ(vstClassCount(), 1);
    EXPECT_EQ(vstClassName(vstClassId(0)), "Test Sine");
    const std::string out = dir.file("render.wav");
    ASSERT_TRUE(render({{1.0, 2.0, 57, 1.0f}, {1.0, 2.0, 69, 0.5f}}, out));
    // The finished wave has been moved to its output, so no work file may be left.
    EXPECT_FALSE(fileThere(tempRenderPath()));
    const Wave w = readWave(out);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    // Two slots of 1 s + 2 s at 44,100 Hz.
    ASSERT_EQ(w.left.size(), 2u * 132300u);
    EXPECT_EQ(w.left, w.right);
    // Key 57 at 220 Hz: partials at 0.4, 0.2 and 0.1.
    EXPECT_NEAR(levelAt(w.left, 4410, 8820, 220, 44100), 0.4, 0.01);
    // The measured stretch starts 0.1 s into the note and lasts 0.2 s, so it lies well within the
    // 1 s of sound and clear of both ends.
    EXPECT_NEAR(levelAt(w.left, 4410, 8820, 440, 44100), 0.2, 0.01);
    EXPECT_NEAR(levelAt(w.left, 4410, 8820, 660, 44100), 0.1, 0.01);
    // Key 69 at 440 Hz and half the velocity.
    EXPECT_NEAR(levelAt(w.left, 132300 + 4410, 8820, 440, 44100), 0.2, 0.01);
    // Nothing of the first key may reach into the second slot. 220 Hz is not a partial of key 69,
    // so any level here would be left over from key 57.
    EXPECT_NEAR(levelAt(w.left, 132300 + 4410, 8820, 220, 44100), 0.0, 0.01);
    // Each slot is silent after its note until the next.
    EXPECT_EQ(w.left[132299], 0.0f);
    std::ifstream log(dir.file("events.log"));
    std::stringstream events;
    events << log.rdbuf();
    // The last number is the sample position in the render and the one before it the offset within
    // a block: 44,100 = 86 x 512 + 68 and 176,400 = 344 x 512 + 272. An offset of 0 for a later
    // event would mean it had been moved to the start of its block.
    EXPECT_EQ(events.str(), "on 57 0 0\noff 57 68 44100\non 69 204 132300\noff 69 272 176400\n");
}

TEST_F(VstHost, AnExistingOutputIsReplacedAndAFailedRenderKeepsIt) {
    const std::string out = dir.file("render.wav");
    writeFileBytes(out, {1, 2, 3});
    // Listing the classes only: no component to render with.
    ASSERT_TRUE(openVstInstrument(bundle("sine").c_str(), 44100, 1));
    // The render fails before anything is put in place of the old file, so its three bytes stay.
    EXPECT_FALSE(render({{0.5, 0.5, 60, 1.0f}}, out));
    EXPECT_EQ(readFileBytes(out), std::vector<uint8_t>({1, 2, 3}));
    // Opening again, this time for rendering, takes the place of the instrument that was opened
    // for its class list.
    ASSERT_TRUE(openVstInstrument(bundle("sine").c_str(), 44100, 0));
    freshUiHost();
    ASSERT_TRUE(render({{0.5, 0.5, 60, 1.0f}}, out));
    // One slot of 0.5 s + 0.5 s.
    EXPECT_EQ(readWave(out).left.size(), 44100u);
    const std::vector<uint8_t> before = readFileBytes(out);
    // More than 50 events in one block: the note-ons fill the list.
    std::vector<VstRenderNote> crowded(60, VstRenderNote{0.0001, 0.0, 60, 1.0f});
    // The 60 short notes have no gaps and last 0.0001 s each, about 4.4 samples, so all of them
    // start within some 265 samples.
    crowded.push_back({1.0, 1.0, 60, 1.0f});
    EXPECT_FALSE(render(crowded, out));
    // The number in message 14962 tells where the render failed: 3 for the full event list here,
    // 10 for the rename below.
    EXPECT_EQ(boxTexts().back(), boxText(14962, 3));
    EXPECT_EQ(readFileBytes(out), before);
    // An output folder that does not exist: the file render fails at the rename.
    EXPECT_FALSE(render({{0.5, 0.5, 60, 1.0f}}, dir.file("missing/render.wav")));
    EXPECT_EQ(boxTexts().back(), boxText(14962, 10));
    // The wave was complete when the rename failed, and the work file is removed in that case too.
    EXPECT_FALSE(fileThere(tempRenderPath()));
}

// Both variants go through the whole path from opening to the finished wave, and neither may show
// a box.
TEST_F(VstHost, OneOutputChannelFillsBothAndNotImplementedSetProcessingPasses) {
    for (const std::string variant : {"mono", "no_set_processing"}) {
        ASSERT_TRUE(openVstInstrument(bundle(variant).c_str(), 44100, 0)) << variant;
        const std::string out = dir.file(variant + ".wav");
        ASSERT_TRUE(render({{0.5, 0.5, 69, 1.0f}}, out)) << variant;
        const Wave w = readWave(out);
        EXPECT_EQ(w.left, w.right) << variant;
        // Measures the right channel, the one that has to be filled from the single output of the
        // mono variant. The stretch from 0.05 s to 0.25 s lies within the 0.5 s note.
        EXPECT_NEAR(levelAt(w.right, 2205, 8820, 440, 44100), 0.4, 0.01) << variant;
    }
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(VstHost, ClosingEndsTheHelperAndALaterRenderFindsNoInstrument) {
    // A descriptor of the program that is not closed on exec.
    int inherited[2];
    // Has to exist before the instrument is opened. Otherwise the helper could not inherit it and
    // the check of the descriptors below would prove nothing.
    ASSERT_EQ(::pipe(inherited), 0);
    ASSERT_TRUE(openVstInstrument(bundle("sine").c_str(), 44100, 0));
    // Read before closing, because the process number has to be known afterwards to see whether
    // the helper is gone.
    const pid_t helper = gVstHost->helperProcess();
    EXPECT_FALSE(processGone(helper));
    // The helper holds only the standard streams and its socket.
    std::vector<int> descriptors;
    // Linux lists each open descriptor of a process here under its number. The order is not
    // defined, so the numbers are sorted before the comparison.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(helper) + "/fd")) {
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<int>{0, 1, 2, 3}));
    ::close(inherited[0]);
    ::close(inherited[1]);
    closeVstInstrument();
    // This holds only if closing has also waited for the helper; one that had ended but was not
    // reaped would still be found.
    EXPECT_TRUE(processGone(helper));
    // One callback for one closing. The count is taken before TearDown closes again.
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(render({{0.5, 0.5, 60, 1.0f}}, dir.file("after.wav")));
    EXPECT_FALSE(fileThere(dir.file("after.wav")));
    // A render without an instrument reports its failure by the return value alone and shows no
    // box.
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(VstHost, EachHostilePlugInIsRefusedWithItsMessageAndNothingIsLost) {
    // The variant endless_process does not come back from its render call, so this limit is what
    // ends its case. TearDown sets it back.
    setVstAnswerTimeout(3000);
    struct Case {
        const char* variant;
        bool opens;   // the module opens; the render then fails
        int32_t message;
        // -1 marks a message that is not compared by a code. Otherwise it is the number in message
        // 14962: 1 when the setup fails, 7 when processing fails.
        int32_t code;
        bool hostEnds;   // the helper was lost and the host ended
    };
    const Case cases[] = {
        {"null_factory", false, 14953, -1, false},
        {"lying_count", false, 14953, -1, false},
        {"crash_entry", false, 14953, -1, true},
        {"no_audio_class", false, 14957, -1, false},
        {"wrong_iids", false, 14961, -1, false},
        {"no_controller", false, 14955, -1, false},
        {"throw_setup", true, 14962, 1, false},
        {"throw_process", true, 14962, 7, false},
        {"crash_process", true, 14962, 7, true},
        {"endless_process", true, 14962, 7, true},
    };
    const std::string out = dir.file("kept.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // A document of the program, changed and saved before the plug-ins run.
    const int32_t row = createZel(nullptr, false, true, false);
    ASSERT_GE(row, 0);
    const int32_t slot = gZelList[row].slot;
    {
        TrackDataLock lock;
        // Makes room before the loop writes the three records by index. The lock covers both the
        // reservation and the writing.
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 3));
        NoteList& list = gTracks[slot].noteLists[0];
        for (int32_t i = 0; i < 3; ++i) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            // The four starts, and below the four ends, are kept equal, as in a note that was
            // never edited. The notes run from 0, 0.5 and 1 s for 0.4 s each.
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.5f * static_cast<float>(i);
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.4f;
            note.frequency = 220.0f * static_cast<float>(i + 1);
            ASSERT_TRUE(note.createBody(0, nullptr, slot, nullptr, 0.0f));
            // Counted last, so a note whose body could not be made never becomes part of the list.
            ++list.count;
        }
    }
    setZelModified(row, true, -1);
    const std::u16string before = utf8ToUtf16(dir.file("before.zel"));
    // The file to compare with. It is written before the first plug-in runs, from the same row and
    // with the same options as the one after the last.
    ASSERT_TRUE(saveDocumentFile(before.c_str(), row, true, false, false, slot, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // Written anew for each variant, so a file damaged by one case cannot affect the next. The
        // fresh list of boxes makes "exactly one message" a check of this variant alone.
        writeFileBytes(out, old);
        freshUiHost();
        const std::string path = bundle(c.variant);
        const bool opened = openVstInstrument(path.c_str(), 44100, 0);
        ASSERT_EQ(opened, c.opens);
        // Read before the render, because a crash or a timeout there ends the host. After a crash
        // on entry the host is already gone, and the -1 counts as a process that has ended.
        pid_t helper = gVstHost != nullptr ? gVstHost->helperProcess() : -1;
        if (c.opens) {
            ASSERT_NE(gVstHost, nullptr);
            EXPECT_FALSE(render({{0.5, 0.5, 60, 1.0f}}, out));
        }
        const std::vector<std::u16string> texts = boxTexts();
        ASSERT_EQ(texts.size(), 1u);
        if (c.message == 14953) {
            // Message 14953 carries a reason that differs by variant, so just its first 40
            // characters are compared. The search at position 0 tests for a prefix.
            EXPECT_EQ(texts[0].rfind(boxText(14953, utf8ToUtf16(path).c_str(), u"").substr(0, 40), 0), 0u);
        } else if (c.code >= 0) {
            EXPECT_EQ(texts[0], boxText(c.message, c.code));
        } else if (c.message == 14957) {
            EXPECT_EQ(texts[0], boxText(14957, utf8ToUtf16(path).c_str()));
        } else {
            EXPECT_EQ(texts[0], boxText(c.message));
        }
        // An exception from the plug-in is caught in the helper, which stays usable. A crash or an
        // endless call costs the helper, and the host ends with it.
        EXPECT_EQ(gVstHost == nullptr, c.hostEnds);
        closeVstInstrument();
        EXPECT_TRUE(processGone(helper));
        EXPECT_FALSE(fileThere(tempRenderPath()));
        EXPECT_EQ(readFileBytes(out), old);
    }
    // The program and its document went on untouched.
    EXPECT_TRUE(isZelModified(row));
    const std::u16string after = utf8ToUtf16(dir.file("after.zel"));
    ASSERT_TRUE(saveDocumentFile(after.c_str(), row, true, false, false, slot, true));
    // Two saves of an unchanged document are equal byte for byte, so any change the plug-ins
    // caused would show here.
    EXPECT_EQ(readFileBytes(dir.file("after.zel")), readFileBytes(dir.file("before.zel")));
    removeZel(row, false, false, false, false);
}

}  // namespace
