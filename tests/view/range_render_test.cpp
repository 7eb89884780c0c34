// Rendering a document or a note group to a wave file, MIDI export, and the
// modified marks.
#include <string>
#include <vector>

#include "document/document_file.h"
#include "view_axes_fixture.h"

namespace {

// Checks which range, notes, track and destination a render request resolves to, and what the wave
// and MIDI exports leave on disk. Some tests put recordRender() in place of the render hook, so
// renderToWaveFile() still works out its arguments but the call ends in gRenderCalls instead of a
// file. Others let the real render run and read the bytes back. The current track, the current
// selection and gExportSelectionOnly are shared globals that steer the outcome, so they must be
// set before the call.
struct RenderCall {
    float start;
    float end;
    const NoteGroupNode* node;
    std::u16string destination;
    int32_t track;
};
// Global because recordRender() is a plain function with no object to store its calls in. SetUp()
// empties it for each test.
std::vector<RenderCall> gRenderCalls;

// Copies the destination, as the caller's buffer need not outlive the call. The copy needs a real
// string, so a null path must already have been replaced before the hook is reached. Returning
// true reports a successful render.
bool recordRender(float start, float end, const NoteGroupNode* node, const char16_t* destination, int32_t,
                  int32_t, int32_t, int32_t track) {
    gRenderCalls.push_back(RenderCall{start, end, node, destination, track});
    return true;
}

class RangeRender : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        gRenderCalls.clear();
    }
    void TearDown() override {
        // Cleared before the shared clean-up, so a test that ends early cannot leave the capture
        // flag set.
        gRecording = false;
        ViewAxesTest::TearDown();
    }

    static std::string renderFilePath() {
        char16_t path[kMaxPath];
        // ASSERT_TRUE cannot be used in a function that returns a value, hence the EXPECT.
        EXPECT_TRUE(sharedDataPath(path, u"TEMP.fw"));
        return utf16ToUtf8(path);
    }
};

TEST_F(RangeRender, RenderingWithoutAPathReplacesTheRenderFileEachTime) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.3f, 440.0f, 20000);
    const std::string path = renderFilePath();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Both passes start from a file of three bytes, so neither the size nor the RIFF check can
        // be met by what was there before. A plain wave header takes 44 bytes, and anything beyond
        // it is audio.
        writeFileBytes(path, {'o', 'l', 'd'});
        ASSERT_TRUE(renderToWaveFile(nullptr, 44100, 2, 16, -1, nullptr));
        const std::vector<uint8_t> bytes = readFileBytes(path);
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    }
}

TEST_F(RangeRender, AFailingRenderKeepsTheFileAtTheGivenPath) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.3f);
    char16_t path[kMaxPath];
    ASSERT_TRUE(sharedDataPath(path, u"kept.wav"));
    writeFileBytes(utf16ToUtf8(path), {'k', 'e', 'p', 't'});
    GroupSet groups;
    NoteGroupNode* tooLong = groups.make({});
    tooLong->startTime = 0.0f;
    // At 44100 frames of 4 bytes a second, a 32-bit size is used up after about 24,000 seconds,
    // far below this end.
    tooLong->endTime = 1.0e9f;   // more audio than a wave file holds
    EXPECT_FALSE(renderToWaveFile(path, 44100, 2, 16, t, tooLong));
    EXPECT_EQ(readFileBytes(utf16ToUtf8(path)), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    freshUiHost();
}

TEST_F(RangeRender, AGroupChoosesTheRangeAndItsNotesWhenItHasAny) {
    gViewHooks.renderRange = recordRender;
    const int32_t t = addTrack();
    appendNote(t, 0.0f, 1.0f);
    GroupSet groups;
    NoteGroupNode* empty = groups.make({});
    empty->startTime = -0.5f;
    empty->endTime = 2.0f;
    NoteGroupNode* withNotes = groups.make({0});
    withNotes->startTime = 1.0f;
    withNotes->endTime = 3.0f;
    // Track -1 stands for the current track, which is why the recorded call below carries t.
    ASSERT_TRUE(renderToWaveFile(u"/tmp/x.wav", 44100, 2, 16, -1, empty));
    ASSERT_TRUE(renderToWaveFile(u"/tmp/y.wav", 44100, 2, 16, t, withNotes));
    ASSERT_TRUE(renderToWaveFile(nullptr, 44100, 2, 16, t, nullptr));
    ASSERT_EQ(gRenderCalls.size(), 3u);
    EXPECT_EQ(gRenderCalls[0].start, 0.0f);   // not below 0
    EXPECT_EQ(gRenderCalls[0].end, 2.0f);
    EXPECT_EQ(gRenderCalls[0].node, nullptr);   // every note of the range
    EXPECT_EQ(gRenderCalls[0].track, t);
    EXPECT_EQ(gRenderCalls[1].node, withNotes);
    EXPECT_EQ(gRenderCalls[1].start, 1.0f);
    EXPECT_EQ(gRenderCalls[2].start, -1.0f);   // the whole document
    EXPECT_EQ(gRenderCalls[2].end, -1.0f);
    // The null path has become the shared render file by the time the hook sees it.
    EXPECT_EQ(utf16ToUtf8(gRenderCalls[2].destination.c_str()), renderFilePath());
    // Without a current track, or beyond the open tracks, nothing renders.
    gCurrentTrack = -1;
    // gTrackCount is the first index past the open tracks. The unchanged count of three calls
    // shows that both requests stop before the hook.
    EXPECT_FALSE(renderToWaveFile(nullptr, 44100, 2, 16, -1, nullptr));
    EXPECT_FALSE(renderToWaveFile(nullptr, 44100, 2, 16, gTrackCount, nullptr));
    EXPECT_EQ(gRenderCalls.size(), 3u);
}

TEST_F(RangeRender, ExportingOnlyTheSelectionRendersTheSelectedRange) {
    gViewHooks.renderRange = recordRender;
    const int32_t other = addTrack();
    const int32_t t = addTrack();
    gCurrentTrack = t;
    // Half a frame is 0.005 s. The range from 1.0 to 1.004 is shorter than that and counts as no
    // selection, so -1 to -1, the whole document, is rendered.
    gTracks[t].framePeriod = 0.01;
    appendNote(t, 0.0f, 1.0f);
    struct Case {
        const char* name;
        bool only;
        float rangeStart;
        float rangeEnd;
        int32_t track;
        float start;   // the range rendered
        float end;
    };
    const Case cases[] = {
        {"selection only", true, 1.5f, 2.5f, t, 1.5f, 2.5f},
        {"a start before 0", true, -1.0f, 2.0f, t, 0.0f, 2.0f},
        {"shorter than half a frame", true, 1.0f, 1.004f, t, -1.0f, -1.0f},
        {"no range", true, -1.0f, -1.0f, t, -1.0f, -1.0f},
        {"everything", false, 1.5f, 2.5f, t, -1.0f, -1.0f},
        {"another document", true, 1.5f, 2.5f, other, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        // The selection belongs to the current track t. That is why the last case, which asks for
        // the other track, ignores the range.
        clearSelection(true, false, false);
        gCurrentSelection->startTime = c.rangeStart;
        gCurrentSelection->endTime = c.rangeEnd;
        gExportSelectionOnly = c.only;
        gRenderCalls.clear();
        ASSERT_TRUE(renderToWaveFile(nullptr, 44100, 2, 16, c.track, nullptr)) << c.name;
        ASSERT_EQ(gRenderCalls.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(gRenderCalls[0].start, c.start) << c.name;
        EXPECT_FLOAT_EQ(gRenderCalls[0].end, c.end) << c.name;
        EXPECT_EQ(gRenderCalls[0].node, nullptr) << c.name;
    }
    gExportSelectionOnly = false;
}

TEST_F(RangeRender, MidiExportWritesTheFileAndKeepsItsPath) {
    const int32_t t = addTrack();
    gCurrentTrack = t;
    appendNoteWithBody(t, 0.0f, 0.5f, 440.0f, 20000);
    // Static so that the hook's lambda can reach it without a capture. It keeps its contents
    // between runs of the test and is therefore emptied first.
    static std::vector<std::u16string> recent;
    recent.clear();
    gDocumentFileHooks.addRecentFile = [](const char16_t* path) { recent.emplace_back(path); };
    TempDir dir;
    const std::u16string path = dir.wideFile("song.mid");
    HeadlessUiHost& host = freshUiHost();
    ASSERT_TRUE(exportMidiFile(path.c_str(), -1, nullptr));
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("song.mid"));
    // The MIDI header chunk alone is 14 bytes, so a longer file holds at least the start of a
    // track.
    ASSERT_GT(bytes.size(), 14u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MThd");
    EXPECT_TRUE(host.boxes().empty());
    EXPECT_EQ(std::u16string(lastMidiExportPath()), path);
    EXPECT_EQ(std::u16string(lastMidiExportTitle()), u"song");
    EXPECT_EQ(recent, std::vector<std::u16string>{path});
    // Only the selection, with nothing selected: the whole document again.
    gExportSelectionOnly = true;
    // The script export also updates the remembered path, which the check after the failed export
    // relies on.
    EXPECT_TRUE(exportMidiFileForScript(dir.wideFile("notes.mid").c_str(), -1, nullptr));
    gExportSelectionOnly = false;
    EXPECT_GT(readFileBytes(dir.file("notes.mid")).size(), 14u);
    // An invalid document writes nothing and keeps the last path.
    EXPECT_FALSE(exportMidiFile(dir.wideFile("x.mid").c_str(), gTrackCount, nullptr));
    EXPECT_EQ(std::u16string(lastMidiExportPath()), dir.wideFile("notes.mid"));
    // Taken out again so that exports in later tests do not add to this list.
    gDocumentFileHooks.addRecentFile = nullptr;
}

TEST_F(RangeRender, MarkingWhileCaptureIsBusyChangesNothing) {
    const int32_t row = newZel();
    activateZel(row, 0, false);
    // True clears the mark and false sets it, and -1 means the current document. Starting from a
    // cleared mark makes the ignored call during capture visible.
    markDocumentModified(true, -1);
    ASSERT_FALSE(isZelModified(row));
    gRecording = true;
    markDocumentModified(false, -1);
    EXPECT_FALSE(isZelModified(row));
    gRecording = false;
    markDocumentModified(false, -1);
    EXPECT_TRUE(isZelModified(row));
    // Naming the current track must have the same effect as -1.
    markDocumentModified(true, gCurrentTrack);
    EXPECT_FALSE(isZelModified(row));
}

}  // namespace
