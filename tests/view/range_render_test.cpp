// Rendering a document or a note group to a wave file, MIDI export without
// a writer, and the modified marks.
#include <string>
#include <vector>

#include "view_axes_fixture.h"

namespace {

struct RenderCall {
    float start;
    float end;
    const NoteGroupNode* node;
    std::u16string destination;
    int32_t track;
};
std::vector<RenderCall> gRenderCalls;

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
        gRecording = false;
        ViewAxesTest::TearDown();
    }

    static std::string renderFilePath() {
        char16_t path[kMaxPath];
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
    EXPECT_EQ(utf16ToUtf8(gRenderCalls[2].destination.c_str()), renderFilePath());
    // Without a current track, or beyond the open tracks, nothing renders.
    gCurrentTrack = -1;
    EXPECT_FALSE(renderToWaveFile(nullptr, 44100, 2, 16, -1, nullptr));
    EXPECT_FALSE(renderToWaveFile(nullptr, 44100, 2, 16, gTrackCount, nullptr));
    EXPECT_EQ(gRenderCalls.size(), 3u);
}

TEST_F(RangeRender, MidiExportWithoutAWriterSaysSoAndFails) {
    addTrack();
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(exportMidiFile(u"/tmp/a.mid", -1, nullptr));
    EXPECT_FALSE(exportMidiFileForScript(u"/tmp/a.mid", -1, nullptr));
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"MIDI export is not available yet.");
}

TEST_F(RangeRender, MarkingWhileCaptureIsBusyChangesNothing) {
    const int32_t row = newZel();
    activateZel(row, 0, false);
    markDocumentModified(true, -1);
    ASSERT_FALSE(isZelModified(row));
    gRecording = true;
    markDocumentModified(false, -1);
    EXPECT_FALSE(isZelModified(row));
    gRecording = false;
    markDocumentModified(false, -1);
    EXPECT_TRUE(isZelModified(row));
    markDocumentModified(true, gCurrentTrack);
    EXPECT_FALSE(isZelModified(row));
}

}  // namespace
