// The bar-line container: notes that start just before a bar line move onto
// it, notes that end just after it are cut there. Bars of 4 s, so that a
// unit is 0.2 s and the regions around the line d are [d - 0.8, d - 0.6),
// [d - 0.6, d), [d, d + 0.6) and [d + 0.6, d + 0.8).
#include <limits>

#include "notation_fixture.h"

namespace {

constexpr float kBar = 4.0f;
constexpr float kLine = kBar;   // the line that closes bar 0
// Times are sums of a few floats; within this they are the same.
constexpr float kSameTime = 1e-5f;

class BarlineContainer : public NotationTest {
protected:
    int32_t trackWith(const std::vector<std::pair<float, float>>& notes) {
        const int32_t t = trackOfBars(2, 4, 4, kBar);
        for (const auto& [start, end] : notes) {
            const uint32_t i = placeNote(t, kLine + start, kLine + end);
            note(t, i).start = note(t, i).sortedStart;
            note(t, i).end = note(t, i).sortedEnd;
        }
        return t;
    }
};

TEST_F(BarlineContainer, NotesNearTheLineSnapToIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> notes;   // seconds from the line
        std::vector<std::pair<float, float>> after;
    };
    const Case kCases[] = {
        {"no notes", {}, {}},
        {"far from the line", {{-2.0f, -1.5f}, {1.0f, 1.5f}}, {{-2.0f, -1.5f}, {1.0f, 1.5f}}},
        {"just before, alone: shifted whole", {{-0.4f, -0.2f}}, {{0.0f, 0.2f}}},
        {"shifted up to the next note", {{-0.4f, -0.2f}, {0.1f, 2.0f}}, {{0.0f, 0.1f}, {0.1f, 2.0f}}},
        {"too little room: left", {{-0.4f, -0.2f}, {0.05f, 2.0f}}, {{-0.4f, -0.2f}, {0.05f, 2.0f}}},
        {"crossing the line: starts on it", {{-0.4f, 0.7f}}, {{0.0f, 0.7f}}},
        {"ending just after: shifted whole", {{-0.4f, 0.05f}}, {{0.0f, 0.45f}}},
        {"two starting just before: nothing",
         {{-1.0f, 0.1f}, {-0.5f, -0.3f}, {-0.25f, -0.1f}},
         {{-1.0f, 0.1f}, {-0.5f, -0.3f}, {-0.25f, -0.1f}}},
        {"ending just after: cut", {{-1.0f, 0.3f}}, {{-1.0f, 0.0f}}},
        {"starting and ending after: left", {{0.1f, 0.3f}}, {{0.1f, 0.3f}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const int32_t t = trackWith(c.notes);
        EXPECT_EQ(buildBarlineEventsForBar(0, true), 0);
        for (size_t i = 0; i < c.after.size(); ++i) {
            const NoteRecord& n = note(t, static_cast<uint32_t>(i));
            const float start = kLine + c.after[i].first;
            const float end = kLine + c.after[i].second;
            // Every change reaches all three pairs of times.
            for (float value : {n.sortedStart, n.start, n.effectiveStart}) {
                EXPECT_NEAR(value, start, kSameTime) << "note " << i;
            }
            for (float value : {n.sortedEnd, n.end, n.effectiveEnd}) {
                EXPECT_NEAR(value, end, kSameTime) << "note " << i;
            }
        }
    }
}

TEST_F(BarlineContainer, RegionsAndTheNotesTaken) {
    trackWith({{-2.0f, -1.5f}, {-1.0f, -0.7f}, {-0.7f, 0.9f}});
    VstBarline barline(kLine, kBar);
    const VstBarlineContainer& container = barline.container();
    EXPECT_NEAR(container.unit(), 0.2f, kSameTime);
    ASSERT_EQ(container.regions().size(), static_cast<size_t>(kBarlineRegionCount));
    // A time just below a boundary already lies in the later region.
    const float boundary = kLine - 3 * container.unit();
    EXPECT_TRUE(container.regions()[2].contains(boundary - 0.00005f));
    EXPECT_FALSE(container.regions()[1].contains(boundary - 0.00005f));
    EXPECT_TRUE(container.regions()[1].contains(boundary - 0.001f));
    EXPECT_TRUE(container.regions()[0].contains(-1000.0f));
    EXPECT_TRUE(container.regions()[5].contains(1000.0f));
    // The first note lies wholly before the window; the second starts
    // before it and ends inside.
    EXPECT_EQ(container.noteCount(), 2u);
    EXPECT_EQ(container.Note(1).startEvent->region->kind, 0);
    EXPECT_EQ(container.Note(1).endEvent->region->kind, 1);
    EXPECT_EQ(container.Note(2).startEvent->region->kind, 1);
    EXPECT_EQ(container.Note(2).endEvent->region->kind, 5);
    EXPECT_NEAR(container.Note(2).startEvent->distance, 0.7f, kSameTime);
    std::vector<const VstBarlineEvent*> events;
    EXPECT_EQ(container.eventsInRegion(1, kBarlineEventStart, &events), 1);
    size_t first = 0;
    EXPECT_EQ(container.countEventsInRegion(1, kBarlineEventEnd, &first), 1);
    EXPECT_EQ(container.events()[first]->noteIndex, 1u);
    EXPECT_EQ(container.countEventsInRegion(3, kBarlineEventEnd, &first), 0);
    EXPECT_EQ(first, container.eventCount());
    EXPECT_NEAR(container.nextNoteStart(1), kLine - 0.7f, kSameTime);
    EXPECT_NEAR(container.nextNoteStart(2), kLine + 4 * container.unit(), kSameTime);
}

TEST_F(BarlineContainer, FailuresAreVstExceptionsAndLeaveTheNotes) {
    const int32_t t = trackWith({{-0.4f, std::numeric_limits<float>::quiet_NaN()}});
    try {
        VstBarline barline(kLine, kBar);
        FAIL() << "a time no region holds was taken";
    } catch (const VstException& e) {
        EXPECT_EQ(e.operation(), "VstBarlineContainer::addEvent()");
        EXPECT_EQ(e.message(), "Regions do not contain event");
    }
    for (bool serialised : {false, true}) {
        EXPECT_EQ(buildBarlineEventsForBar(0, serialised), 0);
    }
    EXPECT_NEAR(note(t, 0).sortedStart, kLine - 0.4f, kSameTime);
    restart();
    trackWith({});
    VstBarline empty(kLine, kBar);
    try {
        (void)empty.container().Note(5);
        FAIL() << "a note the container does not hold";
    } catch (const VstException& e) {
        EXPECT_EQ(e.operation(), "VstBarlineContainer::Note()");
        EXPECT_EQ(e.message(), "TLNote(5)");
        EXPECT_STREQ(e.what(), "VstBarlineContainer::Note(): TLNote(5)");
    }
    // A bar the track does not have changes nothing.
    EXPECT_EQ(buildBarlineEventsForBar(9, false), 0);
}

}  // namespace
