// The note render cache: look-ups by key, invalidation, the refresh of a
// selection against the 256-note limit, eviction after a frame, the full
// cache, the refreshes the analysis and the classification ask for, and the
// frequency-row tables with their 32 slots and their limits.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "document/document_hooks.h"
#include "document/frame_edits.h"
#include "document/edit_hooks.h"
#include "document/zel_hooks.h"
#include "editing/editing_hooks.h"
#include "editing/effect_types.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "note_view_fixture.h"
#include "view/note_drawing_internal.h"

namespace {

class NoteRenderCache : public NoteViewTest {
protected:
    NoteRender* build(uint32_t n, NoteRender* reuse = nullptr, bool shifted = false) {
        NoteRecord& record = note(track, n);
        return buildRenderEntry(&record, record.body, reuse, shifted, -1, nullptr, track);
    }
};

// A record of hooks put back as it was at the end of a scope.
template <typename Hooks>
class KeptHooks {
public:
    explicit KeptHooks(Hooks& hooks) : mHooks(hooks), mSaved(hooks) {}
    ~KeptHooks() { mHooks = mSaved; }
    KeptHooks(const KeptHooks&) = delete;
    KeptHooks& operator=(const KeptHooks&) = delete;

private:
    Hooks& mHooks;
    Hooks mSaved;
};

// The view's drawing hooks as the program installs them, for one test.
class InstalledNoteDrawing : public NoteRenderCache {
protected:
    void SetUp() override {
        NoteRenderCache::SetUp();
        installNoteDrawingHooks();
    }

private:
    KeptHooks<AnalysisHooks> mAnalysis{gAnalysisHooks};
    KeptHooks<DocumentViewHooks> mDocumentView{gDocumentViewHooks};
    KeptHooks<DocumentEditHooks> mDocumentEdit{gDocumentEditHooks};
    KeptHooks<ZelViewHooks> mZelView{gZelViewHooks};
    KeptHooks<EditingHooks> mEditing{gEditingHooks};
    KeptHooks<ViewHooks> mView{gViewHooks};
    KeptHooks<HarmonicTransferHooks> mHarmonicTransfer{gHarmonicTransferHooks};
    KeptHooks<TransferToolHooks> mTransferTool{gTransferToolHooks};
};

TEST_F(NoteRenderCache, DroppingEverythingFromAnEmptyCacheOnlyMarksTheNotesRestyled) {
    gNotesRestyled = false;
    invalidateNoteRenders(-1, false);
    EXPECT_EQ(gNoteRenderCount, 0);
    EXPECT_TRUE(gNotesRestyled.load());
}

TEST_F(NoteRenderCache, DeferredInvalidationOnlyAsksTheNextFrame) {
    const uint32_t n = tone(1.0f, 2.0f);
    ASSERT_NE(build(n), nullptr);
    invalidateNoteRenders(-1, true);
    EXPECT_EQ(gNoteRenderCount, 1);
    EXPECT_TRUE(gDropNoteRendersPending.load());
    (void)drawNotesFrame();
    EXPECT_FALSE(gDropNoteRendersPending.load());
}

// Both renders of a body go, its own and a dragged copy's: a stale one would
// be drawn at the old pitch (the Part's "only the first" is a fault).
TEST_F(NoteRenderCache, InvalidatingABodyFreesEveryRenderOfIt) {
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f, 220.0f);
    ASSERT_NE(build(a), nullptr);
    ASSERT_NE(build(a, nullptr, true), nullptr);
    ASSERT_NE(build(b), nullptr);
    ASSERT_EQ(gNoteRenderCount, 3);
    invalidateNoteRenders(bodyOf(a).bodyId, false);
    ASSERT_EQ(gNoteRenderCount, 1);
    EXPECT_EQ(gNoteRenders[0]->body, note(track, b).body);
}

TEST_F(NoteRenderCache, LookUpsNeverReturnAShiftedRenderAndTheNewestComesLast) {
    const uint32_t n = tone(1.0f, 2.0f);
    NoteRender* shifted = build(n, nullptr, true);
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(findNoteRender(note(track, n), 0), nullptr);
    EXPECT_EQ(findShiftedNoteRender(note(track, n).body, bodyOf(n).bodyId), shifted);
    // Two renders of one key (as a live rebuild can leave them) are found oldest or newest first.
    NoteRender* older = build(n);
    auto* newer = static_cast<NoteRender*>(std::calloc(1, sizeof(NoteRender)));
    *newer = NoteRender{};
    newer->body = older->body;
    newer->variantKey = older->variantKey;
    newer->bodyId = older->bodyId;
    appendNoteRender(newer);
    EXPECT_EQ(findNoteRender(note(track, n), 0), older);
    EXPECT_EQ(findNoteRender(note(track, n), -1), newer);
}

// The answers kept for the frame's list follow every change of the cache
// and of a note's body: a stale one would draw a freed render or another
// note's.
TEST_F(NoteRenderCache, KeptAnswersFollowTheCacheAndTheNotesBody) {
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f, 220.0f);
    answerNoteRendersOf(gTracks[track].noteLists[0]);
    NoteRecord& first = note(track, a);
    EXPECT_EQ(findNoteRender(first, 0), nullptr);
    NoteRender* built = build(a);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(findNoteRender(first, 0), built);
    invalidateNoteRenders(bodyOf(a).bodyId, false);
    EXPECT_EQ(findNoteRender(first, 0), nullptr);
    NoteRender* again = build(a);
    NoteRender* other = build(b);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(findNoteRender(first, 0), again);
    // The body renumbered: its render is of the old key.
    const int32_t id = bodyOf(a).bodyId;
    first.body->bodyId = id + 1000;
    EXPECT_EQ(findNoteRender(first, 0), nullptr);
    first.body->bodyId = id;
    EXPECT_EQ(findNoteRender(first, 0), again);
    // Another body in the slot.
    NoteBody* own = first.body;
    first.body = note(track, b).body;
    EXPECT_EQ(findNoteRender(first, 0), other);
    first.body = own;
    EXPECT_EQ(findNoteRender(first, 0), again);
}

// A note the analysis rebuilt (a later piece joined onto it) loses its
// drawing and the next frame draws it afresh; the other notes keep theirs.
TEST_F(InstalledNoteDrawing, ANoteTheAnalysisRebuiltLosesItsDrawingUntilTheNextFrame) {
    const uint32_t rebuilt = tone(1.0f, 2.0f);
    const uint32_t other = tone(3.0f, 4.0f, 220.0f);
    ASSERT_NE(build(rebuilt), nullptr);
    const NoteRender* kept = build(other);
    ASSERT_NE(kept, nullptr);
    gAnalysisHooks.refreshNoteRender(rebuilt);
    EXPECT_EQ(findNoteRender(note(track, rebuilt), 0), nullptr);
    ASSERT_EQ(gNoteRenderCount, 1);
    EXPECT_EQ(gNoteRenders[0], kept);
    (void)drawNotesFrame();
    EXPECT_NE(findNoteRender(note(track, rebuilt), 0), nullptr);
}

// The classification's refresh rebuilds every drawn note in place: a note
// whose layer changed is drawn with its new layer at the next frame.
TEST_F(InstalledNoteDrawing, TheClassificationsRefreshRebuildsEveryDrawingInPlace) {
    addNamedLayer(track, 3, u"Piano");
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f, 220.0f);
    NoteRender* first = build(a);
    NoteRender* second = build(b);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->layerId, 0u);
    bodyOf(a).layerTypeSlots[0].type = 3;
    bodyOf(b).layerTypeSlots[0].type = 3;
    gDocumentViewHooks.refreshCachedNoteDrawings(true);
    ASSERT_EQ(gNoteRenderCount, 2);
    EXPECT_EQ(gNoteRenders[0], first);
    EXPECT_EQ(gNoteRenders[1], second);
    EXPECT_EQ(first->layerId, 3u);
    EXPECT_EQ(second->layerId, 3u);
}

TEST_F(NoteRenderCache, SelectionsUpTo256NotesAreRebuiltInPlaceLargerOnesDropTheCache) {
    struct Case {
        const char* name;
        uint32_t selected;
        bool kept;
    };
    const Case kCases[] = {{"256 notes: rebuilt one by one", 256, true}, {"257 notes: cache dropped", 257, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        GroupSet groups;
        NoteGroupNode* selection = groups.make({});
        ASSERT_TRUE(growNoteGroup(selection, c.selected + 4));
        for (uint32_t i = 0; i < c.selected; ++i) {
            const uint32_t n = tone(0.1f * static_cast<float>(i), 0.1f * static_cast<float>(i) + 0.05f, 440.0f, 2);
            selection->noteIndices[selection->noteCount++] = n;
        }
        groups.link({selection});
        NoteRender* first = build(0);
        ASSERT_NE(first, nullptr);
        first->flags |= kRenderDrawn;
        refreshSelectedNoteRenders(true, nullptr);
        if (c.kept) {
            ASSERT_EQ(gNoteRenderCount, 1);
            EXPECT_EQ(gNoteRenders[0], first);   // the same record, refilled
            EXPECT_EQ(first->flags & kRenderDrawn, 0);
        } else {
            EXPECT_EQ(gNoteRenderCount, 0);
        }
    }
}

// A drag step that moved the selection in time places each render at its
// note's new start; it must equal the render built there from nothing, and a
// note an effect acts on (its frames may depend on where it is) is rebuilt.
TEST_F(NoteRenderCache, ARenderMovedInTimeEqualsTheRenderBuiltWhereTheNoteNowIs) {
    struct Case {
        const char* name;
        float offset;   // seconds
        bool delay;     // a Delay on the note: voices and a tail
        float stretch;  // the body's timing stretched about the start by this ratio
    };
    const Case kCases[] = {{"later by 0.123 s", 0.123f, false, 1.0f},
                           {"earlier by 0.4567 s", -0.4567f, false, 1.0f},
                           {"later by a frame's rounding", 0.0095f, false, 1.0f},
                           {"with a Delay", 0.25f, true, 1.0f},
                           {"stretched to 1.37 times", 0.0f, false, 1.37f},
                           {"moved and squeezed to 0.6 times", 0.31f, false, 0.6f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetNoteRenderCache();
        gTracks[track].noteLists[0].count = 0;
        const uint32_t n = tone(1.0f, 1.6f, 330.0f, 6, 2, 2000, 0.01f);
        NoteBody& body = bodyOf(n);
        for (int32_t i = 0; i < body.frameCount(); ++i) {
            amplitudeRef(body, 0, i, 1) = static_cast<uint16_t>(100 + 37 * i);
        }
        if (c.delay) {
            addOwn(n, kEffectTypeDelay, 2.0f, 3.0f);
        }
        GroupSet groups;
        NoteGroupNode* selection = groups.make({n});
        groups.link({selection});
        NoteRender* before = build(n);
        ASSERT_NE(before, nullptr);
        NoteAnimation flash{};
        flash.kind = 4;
        flash.duration = 100;
        ASSERT_TRUE(appendNoteAnimation(&before->animations, flash));
        before->flags |= kRenderDrawn;
        const int32_t frameCount = before->frameCount;
        NoteRecord& moved = note(track, n);
        if (c.stretch != 1.0f) {
            NoteBody* source = nullptr;
            ASSERT_TRUE(duplicateNoteBody(&body, &source, false, false, true, 0, nullptr, false, -1.0f, -1.0f, true));
            EXPECT_EQ(stretchBodyTiming(moved, source, c.stretch, track), 0);
            deleteNoteBody(source);
            moved.end = moved.effectiveEnd = moved.start + (moved.end - moved.start) * c.stretch;
        }
        moved.start += c.offset;
        moved.end += c.offset;
        moved.effectiveStart += c.offset;
        moved.effectiveEnd += c.offset;
        EXPECT_EQ(retimableNoteRender(moved, before, track), !c.delay);
        retimeNoteRendersAfterDrag();
        ASSERT_EQ(gNoteRenderCount, 1);
        NoteRender* kept = gNoteRenders[0];
        gNoteRenders[0] = nullptr;   // kept aside to compare with the render built anew
        gNoteRenderCount = 0;
        reindexNoteRender(kept, false);
        const NoteRender& after = *kept;
        NoteRender* fresh = build(n);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(after.firstFrame, fresh->firstFrame);
        EXPECT_EQ(after.endFrame, fresh->endFrame);
        EXPECT_EQ(after.endTime, fresh->endTime);
        EXPECT_EQ(after.tailFrames, fresh->tailFrames);
        EXPECT_EQ(after.voiceCount, fresh->voiceCount);
        EXPECT_EQ(after.flags & ~kRenderIndexed, fresh->flags & ~kRenderIndexed);
        EXPECT_EQ(after.animations.count, 0);
        EXPECT_FALSE(after.normPeakKnown);
        ASSERT_EQ(after.frameCount, fresh->frameCount);
        EXPECT_EQ(after.frameCount, frameCount);
        for (int32_t j = 0; j < fresh->frameCount; ++j) {
            ASSERT_EQ(after.level[j], fresh->level[j]) << j;
            ASSERT_EQ(after.frequency[j], fresh->frequency[j]) << j;
            ASSERT_EQ(after.frameDuration[j], fresh->frameDuration[j]) << j;
        }
        freeNoteRender(kept);
    }
}

TEST_F(NoteRenderCache, EvictionKeepsDrawnAndAnimatedRendersUnlessTheDocumentPlaysOn) {
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f);
    const uint32_t c = tone(5.0f, 6.0f);
    build(a)->flags |= kRenderDrawn;
    NoteAnimation flash{};
    flash.kind = 4;
    flash.duration = 100;
    ASSERT_TRUE(appendNoteAnimation(&build(b)->animations, flash));
    ASSERT_NE(build(c), nullptr);
    evictUndrawnNoteRenders(true, true);   // playing in a loop: the animated one stays
    EXPECT_EQ(gNoteRenderCount, 2);
    evictUndrawnNoteRenders(true, false);  // playing on: it goes too
    ASSERT_EQ(gNoteRenderCount, 1);
    EXPECT_EQ(gNoteRenders[0]->body, note(track, a).body);
}

TEST_F(NoteRenderCache, AFullCacheBuildsNothing) {
    const uint32_t n = tone(1.0f, 2.0f);
    NoteRender* first = build(n);
    ASSERT_NE(first, nullptr);
    for (int32_t i = 1; i < kMaxNoteRenders; ++i) {
        appendNoteRender(static_cast<NoteRender*>(std::calloc(1, sizeof(NoteRender))));
    }
    const uint32_t other = tone(3.0f, 4.0f);
    EXPECT_EQ(build(other), nullptr);
    EXPECT_EQ(gNoteRenderCount, kMaxNoteRenders);
    EXPECT_NE(build(n, first), nullptr);   // refilling in place still works
}

TEST_F(NoteRenderCache, The33rdStepReplacesTheTableInSlot0AndTheNextSlot1) {
    for (int32_t i = 0; i < kMaxFrequencyRowTables; ++i) {
        (void)frequencyRowY(10.0f + static_cast<float>(i), 440.0f, nullptr);
    }
    ASSERT_EQ(gFrequencyRowTableCount, kMaxFrequencyRowTables);
    (void)frequencyRowY(100.0f, 440.0f, nullptr);
    EXPECT_EQ(gFrequencyRowTables[0].step, 100.0f);
    (void)frequencyRowY(101.0f, 440.0f, nullptr);
    EXPECT_EQ(gFrequencyRowTables[1].step, 101.0f);
    EXPECT_EQ(gFrequencyRowTables[2].step, 12.0f);
}

TEST_F(NoteRenderCache, AFrequencyPastTheTableIsConvertedDirectly) {
    int32_t index = 0;
    const float inside = frequencyRowY(100.0f, 1000.0f, &index);
    EXPECT_EQ(index, 10);
    const float past = frequencyRowY(100.0f, 25000.0f, &index);
    EXPECT_EQ(index, -1);
    EXPECT_LE(past, inside);   // higher frequencies lie higher up
}

// A crafted document's step must not make huge tables: such steps get none.
TEST_F(NoteRenderCache, StepsThatAreNotPositiveAndFiniteOrTooFineGetNoTable) {
    const float kSteps[] = {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 0.25f};
    for (const float step : kSteps) {
        SCOPED_TRACE(step);
        int32_t index = 0;
        const float y = frequencyRowY(step, 440.0f, &index);
        EXPECT_EQ(index, -1);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_EQ(gFrequencyRowTableCount, 0);
    }
    (void)frequencyRowY(0.31f, 440.0f, nullptr);   // 64,517 rows: still allowed
    EXPECT_EQ(gFrequencyRowTableCount, 1);
}

TEST_F(NoteRenderCache, StraightNotesFollowTheOptionAndTheZoom) {
    gTimeZoom = 1.8f;
    EXPECT_FALSE(notesDrawnStraight());
    gTimeZoom = 1.7f;
    EXPECT_TRUE(notesDrawnStraight());
    gTimeZoom = 4.0f;
    gStatusValues.straightNotes = 1;
    EXPECT_TRUE(notesDrawnStraight());
}

}  // namespace
