// An exported project read back by the import: the created Zel has the
// document's bars, and the note ends the analysis splits at are the sung
// notes' ends, in 4/4 and 3/4.
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "document/note_cleanup.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "synthv_fixture.h"

namespace {

std::vector<float> gRecordedEnds;

bool recordAnalysis(const char16_t*, double) {
    gRecordedEnds.assign(gNoteStartTimes, gNoteStartTimes + gNoteStartTimeCount);
    return true;
}

class SynthVRoundTrip : public SynthVTest {
protected:
    void TearDown() override {
        resetZelListState();
        resetZelListHooks();
        SynthVTest::TearDown();
    }
    TempDir dir;
};

}  // namespace

TEST_F(SynthVRoundTrip, BarsAndNoteEndsComeBack) {
    struct Case {
        uint16_t numerator;
        float barLength;   // seconds at 120 quarter notes per minute
    };
    for (const Case& c : {Case{4, 2.0f}, Case{3, 1.5f}}) {
        SCOPED_TRACE(c.numerator);
        freshDocument();
        const int32_t t = trackOfBars(6, c.barLength, c.numerator, 4);
        layer(t, 1, u"Voice");
        const float starts[] = {0.5f, 1.3f, 2.2f, 3.7f, 5.0f};
        std::vector<float> ends;
        for (float start : starts) {
            const uint32_t index = sungNote(t, start, start + 0.6f, 60.0f + start, 8000.0f, 1);
            ends.push_back(note(t, index).effectiveEnd);
        }
        const std::vector<float> bars = barEnds(t);
        const float period = note(t, 0).body->framePeriod;
        writeFileBytes(dir.file("rt.svp"), [&] {
            const std::string text = synthVProjectText(buildSynthVProject(t));
            return std::vector<uint8_t>(text.begin(), text.end());
        }());
        writeFileBytes(dir.file("rt_Voice.wav"), {0});

        // A program with no Zel opens the project.
        freshDocument();
        resetZelListState();
        installZelListHooks();
        gSynthVHooks.startAnalysis = recordAnalysis;
        gRecordedEnds.clear();
        ASSERT_TRUE(importSynthVProject(dir.wideFile("rt.svp").c_str()));
        const int32_t created = resolveTrack(-1);
        ASSERT_GE(created, 0);
        EXPECT_EQ(gTracks[created].timeSigNumerator, c.numerator);
        // One bar per project bar but the last.
        ASSERT_EQ(gTracks[created].barCount, static_cast<int32_t>(bars.size()) - 1);
        for (int32_t i = 0; i < gTracks[created].barCount; ++i) {
            EXPECT_NEAR(gTracks[created].barEnds[i], bars[i], 1e-3);
        }
        ASSERT_EQ(gRecordedEnds.size(), ends.size());
        for (size_t i = 0; i < ends.size(); ++i) {
            EXPECT_NEAR(gRecordedEnds[i], ends[i], period) << i;
        }
        clearSynthVImportValues();
    }
}
