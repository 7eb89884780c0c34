// Body blocks shared copy-on-write: copies through private views, writes on
// any side kept to that side, bodies that do not fit, failed copies, and
// views unmapped with their last block.
#include <algorithm>
#include <memory>
#include <vector>

#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/shared_body_storage.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Sends a body to deleteNoteBody instead of plain delete, since its record, tracks and value
// blocks may lie in a shared store as well as in allocations of their own.
struct BodyDeleter {
    void operator()(NoteBody* body) const { deleteNoteBody(body); }
};
using BodyPtr = std::unique_ptr<NoteBody, BodyDeleter>;

// Values are compared as flat lists from valuesOf, and lifetimes through sharedBodyViewCount. That
// count includes the store's own view and must be back at 0 once the store is released and its
// bodies are deleted, so a hold that was not given back shows as a number left over.
class SharedBodyStorage : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
    }
    void TearDown() override {
        // An ASSERT that leaves a test early can leave an allocation limit set. -1 lifts it, so
        // the base teardown and later tests can allocate again.
        failDocumentAllocationsAfter(-1);
        DocumentTest::TearDown();
    }

    // A 1 s body of 48 harmonics with a value pattern of its own.
    BodyPtr makeBody(int32_t seed) {
        // The record serves only to have createBody build the body. With 100 frames, 48 harmonics
        // take 48 * 100 * 12 bytes (2 amplitude, 4 phase, 2 panning, 4 frequency), the 57.6 kB
        // that the room test counts on.
        NoteRecord note{};
        note.reset(1);
        note.end = 1.0f;
        note.frequency = 440.0f;
        note.level = 1000;
        EXPECT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.01f));
        NoteBody& body = *note.body;
        const int32_t n = body.frameCount();
        const int32_t v = body.valueCount();
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            HarmonicArrays& a = *body.harmonics[h];
            for (int32_t i = 0; i < n; ++i) {
                // The seed sets bodies apart by thousands, so amplitudes taken from the wrong body
                // cannot match. The largest seed used is 40, and 40 * 1000 + 47 * 10 + 99 = 40569
                // still fits uint16_t.
                a.amplitudes[i] = static_cast<uint16_t>(seed * 1000 + h * 10 + i);
                a.phasePairs[i] = static_cast<uint32_t>(seed + 7 * h + i);
                a.pannings[i] = static_cast<int16_t>(-(seed + h + i));
            }
            for (int32_t i = 0; i < v; ++i) {
                a.frequencies[i] = static_cast<float>(seed * 100 + h + i);
            }
        }
        return BodyPtr(note.body);
    }

    // Flattens frameCount() frames of each harmonic, so that one vector comparison covers all four
    // arrays. Panning is shifted by 32768 to keep negative values apart: -6 becomes 32762.
    // Frequencies lose a fraction in the cast, which the whole numbers of makeBody do not have.
    static std::vector<uint32_t> valuesOf(const NoteBody& body) {
        std::vector<uint32_t> out;
        const int32_t n = body.frameCount();
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            const HarmonicArrays& a = *body.harmonics[h];
            for (int32_t i = 0; i < n; ++i) {
                out.push_back(a.amplitudes[i]);
                out.push_back(a.phasePairs[i]);
                out.push_back(static_cast<uint32_t>(a.pannings[i] + 32768));
                out.push_back(static_cast<uint32_t>(a.frequencies[i]));
            }
        }
        return out;
    }

    // A sealed store holding two bodies' blocks.
    SharedBodyStore* storeOf(NoteBody* a, NoteBody* b) {
        SharedBodyStore* store = createSharedBodyStore(1 << 20);
        EXPECT_NE(store, nullptr);
        EXPECT_TRUE(moveBodyBlocksIntoStore(store, a));
        EXPECT_TRUE(moveBodyBlocksIntoStore(store, b));
        sealSharedBodyStore(store);
        return store;
    }

    // Maps a new view and builds a copy whose blocks are the source's blocks seen at that view's
    // offset. hold keeps the view mapped while the copy is made. Once the copy has holds of its
    // own this one is released, so that the view goes when the copy is deleted.
    BodyPtr copyThroughView(const NoteBody* source, SharedBodyStore* store) {
        ptrdiff_t offset = 0;
        void* hold = nullptr;
        EXPECT_TRUE(mapSharedBodyView(store, &offset, &hold));
        NoteBody* copy = nullptr;
        EXPECT_TRUE(duplicateNoteBodyInView(source, &copy, true, false, store, offset));
        (void)releaseSharedBodyBlock(hold);
        return BodyPtr(copy);
    }

    int32_t track = -1;
};

TEST_F(SharedBodyStorage, AWriteOnAnySideStaysOnThatSide) {
    BodyPtr a = makeBody(1);
    BodyPtr other = makeBody(2);
    const std::vector<uint32_t> original = valuesOf(*a);
    SharedBodyStore* store = storeOf(a.get(), other.get());
    EXPECT_EQ(valuesOf(*a), original) << "the move keeps the values";
    BodyPtr b = copyThroughView(a.get(), store);
    BodyPtr c = copyThroughView(a.get(), store);
    ASSERT_TRUE(isSharedBodyBlock(b->amplitudeStore));
    EXPECT_NE(b->amplitudeStore, c->amplitudeStore);
    EXPECT_NE(b->bodyId, a->bodyId);
    EXPECT_EQ(valuesOf(*b), original);

    // These writes land in b's private view. a and c look at the same block through other views
    // and must not see them.
    b->harmonics[5]->amplitudes[3] = 1;
    b->harmonics[0]->phasePairs[0] = 2;
    EXPECT_EQ(valuesOf(*a), original);
    EXPECT_EQ(valuesOf(*c), original);
    // The store's own bodies write privately too.
    a->harmonics[7]->frequencies[9] = 3.0f;
    const std::vector<uint32_t> edited = valuesOf(*a);
    EXPECT_EQ(valuesOf(*c), original);
    BodyPtr d = copyThroughView(a.get(), store);
    EXPECT_EQ(valuesOf(*d), original) << "a new view reads what the store was filled with";
    // A resize gives the copy blocks of its own and leaves the others.
    ASSERT_TRUE(c->resize(50, 255, nullptr, 0.01f, -1));
    EXPECT_FALSE(isSharedBodyBlock(c->amplitudeStore));
    EXPECT_EQ(valuesOf(*d), original);
    EXPECT_EQ(valuesOf(*a), edited);

    // c is missing from the count because its resize gave up its blocks, and with them its view.
    EXPECT_EQ(sharedBodyViewCount(), 3) << "store, b and d";
    b.reset();
    EXPECT_EQ(sharedBodyViewCount(), 2);
    // Releasing the store does not unmap its view while a body still has blocks there. a and other
    // share it, so the count stays at 2, the store's view and d's, until other goes as well.
    releaseSharedBodyStore(store);
    a.reset();
    EXPECT_EQ(sharedBodyViewCount(), 2) << "other keeps the store's view";
    EXPECT_EQ(valuesOf(*d), original) << "a view outlives the store's file";
    other.reset();
    d.reset();
    EXPECT_EQ(sharedBodyViewCount(), 0);
}

TEST_F(SharedBodyStorage, ABodyThatDoesNotFitKeepsItsOwnBlocks) {
    EXPECT_EQ(createSharedBodyStore(kSharedBodyStoreMinimumBytes - 1), nullptr);
    // Room for one body of 57.6 kB.
    SharedBodyStore* store = createSharedBodyStore(64 * 1024);
    ASSERT_NE(store, nullptr);
    BodyPtr a = makeBody(1);
    BodyPtr b = makeBody(2);
    // The store has 65536 bytes; the first body takes about 57600 and leaves under 8 kB, so the
    // second move must fail and leave b's block address and values as they were.
    ASSERT_TRUE(moveBodyBlocksIntoStore(store, a.get()));
    const std::vector<uint32_t> values = valuesOf(*b);
    uint16_t* blocks = b->amplitudeStore;
    EXPECT_FALSE(moveBodyBlocksIntoStore(store, b.get()));
    EXPECT_EQ(b->amplitudeStore, blocks);
    EXPECT_EQ(valuesOf(*b), values);
    sealSharedBodyStore(store);
    // A copy of a body outside the store is a plain copy.
    ptrdiff_t offset = 0;
    void* hold = nullptr;
    ASSERT_TRUE(mapSharedBodyView(store, &offset, &hold));
    NoteBody* copy = nullptr;
    // The offset has a meaning only for blocks inside the store. b's lie outside it, so the copy
    // must get blocks of its own, and the mapped view has no user besides hold.
    ASSERT_TRUE(duplicateNoteBodyInView(b.get(), &copy, true, false, store, offset));
    BodyPtr owned(copy);
    EXPECT_FALSE(isSharedBodyBlock(owned->amplitudeStore));
    EXPECT_EQ(valuesOf(*owned), values);
    (void)releaseSharedBodyBlock(hold);
    releaseSharedBodyStore(store);
    a.reset();
    EXPECT_EQ(sharedBodyViewCount(), 0);
}

TEST_F(SharedBodyStorage, AFailedCopyHoldsNothing) {
    BodyPtr a = makeBody(1);
    BodyPtr b = makeBody(2);
    SharedBodyStore* store = storeOf(a.get(), b.get());
    // Each round lets that many allocations succeed and fails the next one, so the copy breaks off
    // at a different step each time.
    for (int32_t successes = 0; successes < 4; ++successes) {
        ptrdiff_t offset = 0;
        void* hold = nullptr;
        ASSERT_TRUE(mapSharedBodyView(store, &offset, &hold));
        failDocumentAllocationsAfter(successes);
        NoteBody* copy = nullptr;
        EXPECT_FALSE(duplicateNoteBodyInView(a.get(), &copy, true, false, store, offset));
        failDocumentAllocationsAfter(-1);
        EXPECT_EQ(copy, nullptr);
        (void)releaseSharedBodyBlock(hold);
        // Only the store's view may remain: holds taken by the broken copy must be given back, or
        // releasing hold would not unmap the new view.
        EXPECT_EQ(sharedBodyViewCount(), 1) << "the failed copy's view is gone";
    }
    releaseSharedBodyStore(store);
    a.reset();
    b.reset();
    EXPECT_EQ(sharedBodyViewCount(), 0);
}

// Duplicates and moves 40 bodies one at a time inside a fill scope. Copies from index 32 on get
// layer blocks that earlier copies have used, so leftover values and mixed-up bodies are what the
// comparison with each copy's own source looks for.
TEST_F(SharedBodyStorage, ABulkFillReusesTheBlocksItWroteAndKeepsEachBodyItsOwn) {
    // More bodies than one batch of waiting bodies (32), so that blocks come back.
    constexpr int32_t kBodies = 40;
    constexpr int32_t kBatch = 32;
    std::vector<BodyPtr> sources;
    for (int32_t i = 0; i < kBodies; ++i) {
        sources.push_back(makeBody(i + 1));
    }
    // Copies with a second layer per harmonic, which must come zeroed.
    uint8_t twoLayers[kMaxHarmonics];
    std::fill(std::begin(twoLayers), std::end(twoLayers), uint8_t{2});
    SharedBodyStore* store = createSharedBodyStore(size_t{16} << 20);
    ASSERT_NE(store, nullptr);
    std::vector<BodyPtr> copies;
    {
        // The inner block ends the fill scope before the store is sealed and the copies are read.
        const SharedBodyStoreFillScope fill(store);
        for (int32_t i = 0; i < kBodies; ++i) {
            // Once a batch is written, a copy allocates its record, tracks and
            // harmonic records, but no layer block.
            failDocumentAllocationsAfter(i >= kBatch ? 4 : -1);
            NoteBody* copy = nullptr;
            ASSERT_TRUE(duplicateNoteBody(sources[i].get(), &copy, false, true, false, kMaxHarmonics,
                                          twoLayers, true, -1.0f, -1.0f, false))
                << "copy " << i;
            // The limit covers the duplication alone; the vector and the move may allocate.
            failDocumentAllocationsAfter(-1);
            copies.emplace_back(copy);
            ASSERT_TRUE(moveBodyBlocksIntoStore(store, copy));
        }
    }
    sealSharedBodyStore(store);
    for (int32_t i = 0; i < kBodies; ++i) {
        const NoteBody& copy = *copies[i];
        ASSERT_TRUE(sharedBodyStoreHolds(store, copy.amplitudeStore)) << i;
        const int32_t n = copy.frameCount();
        bool same = true;
        bool addedSilent = true;
        for (int32_t h = 0; h < kMaxHarmonics; ++h) {
            const HarmonicArrays& to = *copy.harmonics[h];
            const HarmonicArrays& from = *sources[i]->harmonics[h];
            // Layers lie one after another in each array: with 100 frames, frame 5 of the added
            // layer is at index 105. Frames below n must match the source and those from n on must
            // be zero, even where the block held another body's values before.
            for (int32_t f = 0; f < n; ++f) {
                same = same && to.amplitudes[f] == from.amplitudes[f] &&
                       to.phasePairs[f] == from.phasePairs[f] && to.pannings[f] == from.pannings[f] &&
                       to.frequencies[f] == from.frequencies[f];
                addedSilent = addedSilent && to.amplitudes[n + f] == 0 && to.phasePairs[n + f] == 0 &&
                              to.pannings[n + f] == 0 && to.frequencies[n + f] == 0.0f;
            }
        }
        EXPECT_TRUE(same) << "copy " << i << " holds its own source's values";
        EXPECT_TRUE(addedSilent) << "copy " << i << " has its added layers zeroed";
    }
    releaseSharedBodyStore(store);
    copies.clear();
    EXPECT_EQ(sharedBodyViewCount(), 0) << "the blocks' holds went with their bodies";
}

TEST_F(SharedBodyStorage, RecordsMovedIntoTheStoreHoldTheSameValuesAndGoWithTheirBody) {
    BodyPtr source = makeBody(3);
    BodyPtr other = makeBody(4);
    SharedBodyStore* store = createSharedBodyStore(1 << 20);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(reserveSharedBodyRecords(store, 2 * bodyRecordBytes(source.get())));
    NoteBody* copy = nullptr;
    ASSERT_TRUE(duplicateNoteBody(source.get(), &copy, false, true, false, 0, nullptr, false, -1.0f,
                                  -1.0f, false));
    // A successful move returns the record's new address, and the old pointer must not be used or
    // deleted afterwards, so only the returned one goes into a BodyPtr. A move that cannot happen
    // returns the pointer it was given.
    NoteBody* moved = moveBodyRecordsIntoStore(store, copy);
    ASSERT_NE(moved, copy);
    BodyPtr a(moved);
    ASSERT_TRUE(isSharedBodyBlock(a.get()));
    ASSERT_TRUE(isSharedBodyBlock(a->pitchTrack));
    ASSERT_TRUE(isSharedBodyBlock(a->formantTrack));
    ASSERT_TRUE(isSharedBodyBlock(a->harmonics[47]));
    ASSERT_TRUE(moveBodyBlocksIntoStore(store, a.get()));
    sealSharedBodyStore(store);
    EXPECT_EQ(valuesOf(*a), valuesOf(*source));
    const int32_t v = source->valueCount();
    EXPECT_TRUE(std::equal(a->pitchTrack, a->pitchTrack + v, source->pitchTrack));
    EXPECT_TRUE(std::equal(a->formantTrack, a->formantTrack + v, source->formantTrack));
    EXPECT_EQ(a->harmonics[9]->harmonicNumber, 10);
    // Copies through a view read the moved records.
    BodyPtr b = copyThroughView(a.get(), store);
    // A copy shares layer blocks through its view but allocates its own tracks, even when the
    // source's tracks lie in the store.
    EXPECT_FALSE(isSharedBodyBlock(b->pitchTrack));
    EXPECT_EQ(valuesOf(*b), valuesOf(*source));
    // An edit that replaces the tracks and records frees the moved ones in place.
    ASSERT_TRUE(a->resize(120, 255, nullptr, 0.01f, -1));
    EXPECT_FALSE(isSharedBodyBlock(a->pitchTrack));
    // Growing from 100 to 120 values zeroes the new tail, so index 119 reads 0 while index 0 keeps
    // its value.
    EXPECT_EQ(a->pitchTrack[119], 0.0f);
    EXPECT_EQ(a->pitchTrack[0], source->pitchTrack[0]);
    EXPECT_EQ(sharedBodyViewCount(), 3) << "store, its records and b's view";
    releaseSharedBodyStore(store);
    EXPECT_EQ(sharedBodyViewCount(), 2) << "a's record keeps the room, b its view";
    a.reset();
    b.reset();
    EXPECT_EQ(sharedBodyViewCount(), 0);
    other.reset();
}

TEST_F(SharedBodyStorage, ABodyWhoseRecordsCannotMoveKeepsThem) {
    struct Case {
        const char* what;
        size_t room;             // 0: none reserved
        bool roomTakenFirst;     // another body's records fill it first
        bool separateHarmonic;
    };
    // A room of 1 byte still takes one body's records, which the check on first confirms, and then
    // has no space for a second. In the last case there is ample room, but one harmonic record
    // lies outside the body's own harmonicBlock.
    const Case cases[] = {
        {"no room reserved", 0, false, false},
        {"the room taken", 1, true, false},
        {"a harmonic of its own", 1 << 20, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyPtr body = makeBody(5);
        HarmonicArrays* own = nullptr;
        if (c.separateHarmonic) {
            own = allocateZeroedArray<HarmonicArrays>(1);
            ASSERT_NE(own, nullptr);
            body->harmonics[2] = own;
        }
        SharedBodyStore* store = createSharedBodyStore(1 << 20);
        ASSERT_NE(store, nullptr);
        if (c.room > 0) {
            ASSERT_TRUE(reserveSharedBodyRecords(store, c.room));
        }
        BodyPtr first;
        if (c.roomTakenFirst) {
            // release() comes first because the move may replace the address: the returned pointer
            // is the one to own, and a BodyPtr still holding the old one would delete it a second
            // time.
            NoteBody* taken = makeBody(6).release();
            first.reset(moveBodyRecordsIntoStore(store, taken));
            ASSERT_NE(first.get(), taken);
        }
        EXPECT_EQ(moveBodyRecordsIntoStore(store, body.get()), body.get());
        EXPECT_FALSE(isSharedBodyBlock(body->pitchTrack));
        releaseSharedBodyStore(store);
        first.reset();
        EXPECT_EQ(sharedBodyViewCount(), 0);
        if (own != nullptr) {
            // own is freed here and the slot pointed back at the body's block before body is
            // deleted at the end of the round, so the deletion meets no freed record.
            std::free(own);
            body->harmonics[2] = &body->harmonicBlock[2];
        }
    }
}

}  // namespace
