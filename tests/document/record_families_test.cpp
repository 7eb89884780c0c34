// Record families: effect storage and its limits, point lists, effect lists
// in every mode and older layout, and the timbre-type field.
#include <cmath>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document/track_store.h"
#include "document_file_fixture.h"

namespace {

// Each test builds effect lists in memory or raw bytes with ZelBytes, passes them to a writer or a
// reader, and checks the fields, the bytes or what was left unread. The fixture keeps two lists:
// addInstance fills the first, and roundTrip writes that one to a file and reads it into the
// second. TearDown releases the first list, so a test that fills the second calls freeRead before
// it reads again or ends. The readers are told the document version, which picks the layout, so
// older layouts are tested with hand-made bytes and a lower number.
class RecordFamilies : public DocumentFileTest {
protected:
    void TearDown() override {
        freeEffectInstanceList(&list, &parallel, &count, &capacity);
        DocumentFileTest::TearDown();
    }

    // An instance of the type with values (and an envelope of n points on the first).
    void addInstance(uint16_t type, float first, float second, uint32_t points = 0) {
        // Growing makes room without changing count, so the new instance is list[count], and count
        // goes up last, once the instance is filled. The ids follow count too: the first instance
        // gets 1000, the second 1001.
        ASSERT_TRUE(growEffectInstanceList(&list, &parallel, count, &capacity, 1));
        EffectInstance& instance = list[count];
        instance.key = EffectKey{type, 0, static_cast<int32_t>(1000 + count)};
        ASSERT_TRUE(allocEffectParameters(&instance, effectParameterCount(type)));
        instance.parameters[0].value = first;
        if (instance.parameterCount > 1) {
            instance.parameters[1].value = second;
        }
        instance.start = 1.5f;
        instance.end = 2.5f;
        instance.handlePosition1 = 512 * 3;
        instance.handlePosition2 = 512 * 4 + 256;
        if (points > 0) {
            ASSERT_TRUE(reserveEnvelopePoints(&instance.parameters[0].envelope, points));
            ParameterEnvelope& e = *instance.parameters[0].envelope;
            for (uint32_t p = 0; p < points; ++p) {
                // For p = 0 the negation gives -0.0f, not 0.0f, so a test that compares bytes has
                // to expect the sign bit. Three points come out as (0, -0), (0.1, -1) and (0.2,
                // -2).
                e.points[p] = EnvelopePoint{0.1f * static_cast<float>(p), -static_cast<float>(p)};
            }
            e.pointCount = points;
            // Differs from the 1.0 a new envelope starts with, so a level that was not read back
            // would show.
            e.level = 0.5f;
        }
        ++count;
    }

    // Writes the list and reads it back into fresh lists.
    bool roundTrip(int32_t kind, int32_t version = kDocumentVersion) {
        {
            // The inner block ends the output's life before the same path is opened for reading.
            FileOutput out(path("list.bin"));
            writeEffectList(out.file(), list, parallel, count, kind);
        }
        FileInput in(path("list.bin"));
        // Region lists carry layer ids and need a second list to put them in; other kinds are read
        // without one.
        const bool ok = readEffectList(in.input(), &readList, kind == kEffectListRegions ? &readParallel : nullptr,
                                       &readCount, &readCapacity, kind, version);
        // Copied out because the input ends with this function. A value of 0 means the reader
        // consumed exactly what the writer produced.
        leftOver = in.input().bytesLeft;
        return ok;
    }

    void freeRead() { freeEffectInstanceList(&readList, &readParallel, &readCount, &readCapacity); }

    EffectInstance* list = nullptr;
    LayerIdList* parallel = nullptr;
    uint16_t count = 0;
    uint16_t capacity = 0;
    EffectInstance* readList = nullptr;
    LayerIdList* readParallel = nullptr;
    uint16_t readCount = 0;
    uint16_t readCapacity = 0;
    uint64_t leftOver = 0;
};

TEST_F(RecordFamilies, ParameterCountsAndOldTypeCodesFollowTheirTables) {
    // The range runs past the listed types, so codes without an entry are checked as well: 15
    // types have two parameters, and the other codes up to 299 have one.
    for (uint16_t type = 0; type < 300; ++type) {
        const bool two = type == 0 || type == 1 || type == 8 || type == 12 || type == 14 ||
                         type == 15 || type == 17 || type == 19 || type == 20 || type == 24 ||
                         (type >= 27 && type <= 31);
        EXPECT_EQ(effectParameterCount(type), two ? 2 : 1) << type;
    }
    struct Case {
        uint16_t oldType;
        uint16_t type;
    };
    // The rows sit where the mapping changes course: 12 becomes 14 but 13 has no successor and
    // gives 0xFFFF, 50 and 56 both drop by two, and 57 breaks that pattern by becoming 16.
    const Case cases[] = {{0, 0},   {2, 2},   {3, 5},   {12, 14}, {13, 0xFFFF}, {49, 0xFFFF},
                          {50, 48}, {56, 54}, {57, 16}, {250, 3}, {251, 4},     {252, 0xFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(convertOldEffectType(c.oldType), c.type) << c.oldType;
    }
}

TEST_F(RecordFamilies, ListsStopAt255InstancesAndEnvelopesBelowTheFileLimit) {
    // The limit applies to count plus the extra room asked for: 0 + 255 fits, 255 + 1 does not.
    // The file stores the count in one byte, so 255 is the largest it can hold. A refusal leaves
    // the capacity unchanged.
    EXPECT_TRUE(growEffectInstanceList(&list, nullptr, 0, &capacity, 255));
    EXPECT_EQ(capacity, 255);
    EXPECT_FALSE(growEffectInstanceList(&list, nullptr, 255, &capacity, 1));
    EXPECT_EQ(capacity, 255);

    ParameterEnvelope* envelope = nullptr;
    // Reserving through a null pointer creates the envelope as well as its points, with the level
    // at 1.0.
    EXPECT_TRUE(reserveEnvelopePoints(&envelope, kMaxEnvelopePoints - 1));
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->level, 1.0f);
    // Reserving only makes room, so the count is set by hand. One more point would then reach
    // kMaxEnvelopePoints itself, which is already too many.
    envelope->pointCount = kMaxEnvelopePoints - 1;
    EXPECT_FALSE(reserveEnvelopePoints(&envelope, 1));
    EXPECT_EQ(envelope->capacity, kMaxEnvelopePoints - 1);
    // This envelope belongs to no list, so TearDown does not reach it.
    std::free(envelope->points);
    std::free(envelope);
}

TEST_F(RecordFamilies, PointListsKeepLevelAndItemsFromVersion112) {
    addInstance(6, 0.25f, 0.0f, 3);
    ParameterEnvelope& e = *list[0].parameters[0].envelope;
    // Allocated with malloc to match the std::free that releases items, as this test does for the
    // ones it reads back.
    e.items = static_cast<uint16_t*>(std::malloc(2 * sizeof(uint16_t)));
    e.items[0] = 7;
    e.items[1] = 9;
    e.itemCount = 2;
    {
        FileOutput out(path("points.bin"));
        writePointList(out.file(), &e);
    }
    ZelBytes z;
    // The layout is a 32-bit point count, a time and a value per point, the level, a 16-bit item
    // count and the items: 4 + 3 x 8 + 4 + 2 + 2 x 2 = 38 bytes.
    z.u32(3).f32(0.0f).f32(-0.0f).f32(0.1f).f32(-1.0f).f32(0.2f).f32(-2.0f).f32(0.5f).u16(2).u16(7).u16(9);
    EXPECT_EQ(bytesOf("points.bin"), z.bytes);

    FileInput in(path("points.bin"));
    ParameterEnvelope* read = nullptr;
    ASSERT_TRUE(readPointList(in.input(), &read, 112));
    EXPECT_EQ(read->pointCount, 3u);
    EXPECT_EQ(read->points[2].value, -2.0f);
    EXPECT_EQ(read->level, 0.5f);
    ASSERT_EQ(read->itemCount, 2);
    EXPECT_EQ(read->items[1], 9);
    std::free(read->points);
    std::free(read->items);
    std::free(read);

    // Version 111 stops after the points: the level bytes stay unread.
    FileInput old(path("points.bin"));
    ParameterEnvelope* older = nullptr;
    ASSERT_TRUE(readPointList(old.input(), &older, 111));
    // The file says 0.5, but the reader did not get that far, so the level a new envelope starts
    // with stands.
    EXPECT_EQ(older->level, 1.0f);
    EXPECT_EQ(old.input().bytesLeft, 4u + 2 + 4);
    std::free(older->points);
    std::free(older);
}

TEST_F(RecordFamilies, EnvelopesOfTheFileLimitAreWrittenEmpty) {
    struct Case {
        uint32_t points;
        uint32_t written;
    };
    // A count at the limit is replaced by 0 instead of being cut down to fit, while one point
    // fewer is written in full.
    const Case cases[] = {{kMaxEnvelopePoints, 0}, {kMaxEnvelopePoints - 1, kMaxEnvelopePoints - 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        ParameterEnvelope e{};
        e.level = 1.0f;
        std::vector<EnvelopePoint> points(c.points);
        // The envelope borrows the vector's storage and must not free it. An empty vector may
        // return a non-null data pointer, so null is set explicitly.
        e.points = points.empty() ? nullptr : points.data();
        e.pointCount = c.points;
        {
            FileOutput out(path("big.bin"));
            writePointList(out.file(), &e);
        }
        const std::vector<uint8_t> bytes = bytesOf("big.bin");
        ASSERT_GE(bytes.size(), 4u);
        // Rebuilds the little-endian count. The top byte is widened to unsigned first, because as
        // a plain int a byte of 128 or more shifted by 24 would not fit.
        EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24), c.written);
        // A zero count ends the record after its 4 bytes, with no level or item count. Otherwise 8
        // bytes follow per point, then 6 for the level and an item count of 0.
        EXPECT_EQ(bytes.size(), c.written == 0 ? 4u : 4u + 8u * c.written + 6u);
    }
    // A reader refuses the limit itself.
    ZelBytes z;
    z.u32(kMaxEnvelopePoints);
    writeBytesTo("limit.bin", z.bytes);
    FileInput in(path("limit.bin"));
    ParameterEnvelope* read = nullptr;
    EXPECT_FALSE(readPointList(in.input(), &read, 117));
    EXPECT_EQ(read, nullptr);
}

TEST_F(RecordFamilies, PlainListsRoundTripEveryInstanceField) {
    addInstance(0, 2.0f, -3.0f, 2);   // Harmony: two parameters
    addInstance(6, -4.5f, 0.0f);      // Level: one
    // addInstance leaves this part of the key at 0, so a nonzero value is needed to show that it
    // is stored.
    list[1].key.soundIdHigh = 0x1234;
    ASSERT_TRUE(roundTrip(kEffectListLayer));
    EXPECT_EQ(leftOver, 0u);
    ASSERT_EQ(readCount, 2);
    for (uint16_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const EffectInstance& a = list[i];
        const EffectInstance& b = readList[i];
        EXPECT_EQ(b.key.type, a.key.type);
        EXPECT_EQ(b.key.soundIdHigh, a.key.soundIdHigh);
        EXPECT_EQ(b.key.id, a.key.id);
        EXPECT_EQ(b.parameterCount, a.parameterCount);
        for (int32_t j = 0; j < a.parameterCount; ++j) {
            EXPECT_EQ(b.parameters[j].value, a.parameters[j].value);
            // Reading fills the saved copy with the same values as the live parameters. The
            // source's own saved copy was not set, so the comparison is with its live values.
            EXPECT_EQ(b.savedParameters[j].value, a.parameters[j].value);
        }
        EXPECT_EQ(b.handlePosition1, a.handlePosition1);
        EXPECT_EQ(b.handlePosition2, a.handlePosition2);
        EXPECT_EQ(b.start, -1.0f);   // plain lists store no times
    }
    ASSERT_NE(readList[0].parameters[0].envelope, nullptr);
    EXPECT_EQ(readList[0].parameters[0].envelope->pointCount, 2u);
    EXPECT_EQ(readList[0].parameters[0].envelope->points[1].time, 0.1f);
    // A parameter stored with zero points gets no envelope at all, so code that uses one must
    // check for null.
    EXPECT_EQ(readList[0].parameters[1].envelope, nullptr);
    freeRead();
}

TEST_F(RecordFamilies, RegionListsCarryLayerIdsAndTimes) {
    addInstance(6, 1.0f, 0.0f);
    addInstance(7, 2.0f, 0.0f);
    // The second instance gets no ids, which covers the empty case: it reads back as a null
    // pointer. The id 700 does not fit in one byte, so it would expose ids stored too narrowly.
    parallel[0].ids = static_cast<uint16_t*>(std::malloc(3 * sizeof(uint16_t)));
    parallel[0].ids[0] = 4;
    parallel[0].ids[1] = 5;
    parallel[0].ids[2] = 700;
    parallel[0].count = 3;
    ASSERT_TRUE(roundTrip(kEffectListRegions));
    ASSERT_EQ(readCount, 2);
    ASSERT_NE(readParallel, nullptr);
    ASSERT_EQ(readParallel[0].count, 3);
    EXPECT_EQ(readParallel[0].ids[2], 700);
    EXPECT_EQ(readParallel[1].ids, nullptr);
    EXPECT_EQ(readList[0].start, 1.5f);
    EXPECT_EQ(readList[1].end, 2.5f);
    // The refused reads below expect a count of 0, so the two instances read above have to go
    // first.
    freeRead();

    // A region flag above 1, or a layer list with nowhere to go, is refused.
    struct Case {
        const char* name;
        uint16_t flag;
        bool withParallel;
    };
    // The second row uses the valid flag 1, so the missing list alone causes its refusal.
    const Case cases[] = {{"flag 2", 2, true}, {"no parallel list", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZelBytes z;
        z.u8(1).u64(6).u8(1).f32(1.0f).u32(0).u16(c.flag).u16(0).f32(0).f32(1).f32(0).f32(0);
        writeBytesTo("bad.bin", z.bytes);
        FileInput in(path("bad.bin"));
        EXPECT_FALSE(readEffectList(in.input(), &readList, c.withParallel ? &readParallel : nullptr,
                                    &readCount, &readCapacity, kEffectListRegions, 117));
        EXPECT_EQ(readCount, 0);
        freeRead();
    }
}

TEST_F(RecordFamilies, ListOf255InstancesIsWrittenWholeAndALongerOneEmpty) {
    for (int32_t i = 0; i < 255; ++i) {
        addInstance(6, static_cast<float>(i), 0.0f);
    }
    ASSERT_TRUE(roundTrip(kEffectListLayer));
    EXPECT_EQ(readCount, 255);
    EXPECT_EQ(readList[254].parameters[0].value, 254.0f);
    freeRead();
    {
        FileOutput out(path("long.bin"));
        writeEffectList(out.file(), list, nullptr, 256, kEffectListLayer);   // as if 256 were held
    }
    // The braces make a vector of one element with the value 0, not an empty one. The writer emits
    // just a zero count; 256 would not fit in that byte.
    EXPECT_EQ(bytesOf("long.bin"), std::vector<uint8_t>{0});
}

TEST_F(RecordFamilies, FailedListReadLeavesTheListAsItWas) {
    addInstance(6, 1.0f, 0.0f);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Here and in the next case the first instance is complete, so the reader fails after it has
    // already accepted one and has to undo that as well.
    ZelBytes tooMany;   // second instance claims 4 parameters
    tooMany.u8(2).u64(6).u8(1).f32(1).u32(0).f32(0).f32(0).u64(6).u8(4);
    ZelBytes cut;   // second instance ends inside its key
    cut.u8(2).u64(6).u8(1).f32(1).u32(0).f32(0).f32(0).u16(6);
    ZelBytes points;   // a point list beyond the limit
    points.u8(1).u64(6).u8(1).f32(1).u32(kMaxEnvelopePoints + 5);
    const Case cases[] = {{"four parameters", tooMany.bytes}, {"cut", cut.bytes}, {"points", points.bytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytesTo("bad.bin", c.bytes);
        FileInput in(path("bad.bin"));
        // Reads into the filled list, not the spare one, so a failure has to preserve the instance
        // already there. The same list serves all three rounds, which would expose anything left
        // behind by an earlier one.
        EXPECT_FALSE(readEffectList(in.input(), &list, nullptr, &count, &capacity, kEffectListLayer, 117));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(list[0].parameters[0].value, 1.0f);
    }
}

TEST_F(RecordFamilies, ShortMemoryFailsTheReadWithoutLeaks) {
    // An envelope with points makes the read allocate for more than the list itself, so the
    // failure can strike at different depths.
    addInstance(0, 1.0f, 2.0f, 4);
    {
        FileOutput out(path("list.bin"));
        writeEffectList(out.file(), list, nullptr, count, kEffectListLayer);
    }
    // Moves the failure one allocation further each round. Success is not ruled out, since a later
    // round may allow as many as the read needs; a failed read must leave the count at 0.
    for (int32_t allowed = 0; allowed < 6; ++allowed) {
        SCOPED_TRACE(allowed);
        FileInput in(path("list.bin"));
        failDocumentAllocationsAfter(allowed);
        const bool ok = readEffectList(in.input(), &readList, nullptr, &readCount, &readCapacity,
                                       kEffectListLayer, 117);
        // Lifts the limit before anything else runs, so that it affects this one read only.
        failDocumentAllocationsAfter(-1);
        if (!ok) {
            EXPECT_EQ(readCount, 0);
        }
        freeRead();
    }
}

TEST_F(RecordFamilies, OlderInstanceLayoutsAreConverted) {
    struct Case {
        const char* name;
        int32_t version;
        std::vector<uint8_t> bytes;
        uint16_t type;
        float first;
        float second;
    };
    // The oldest layout has a 32-bit type, two floats and one more 32-bit field, 17 bytes with the
    // count.
    const auto old = [](uint32_t type, float a, float b, uint32_t extra) {
        ZelBytes z;
        z.u8(1).u32(type).f32(a).f32(b).u32(extra);
        return z.bytes;
    };
    // The same fields, but with a 64-bit key in place of the 32-bit type.
    const auto keyed = [](uint16_t type, float a, float b, uint32_t extra) {
        ZelBytes z;
        z.u8(1).u64(type).f32(a).f32(b).u32(extra);
        return z.bytes;
    };
    // What the last field means depends on the type. For Reverb and Delay it is an integer, so 40
    // becomes 40.0; for type 14 it is the bit pattern of a float, so 0x3F800000 becomes 1.0. For
    // old type 2 it picks the new type: 1 gives 3 and 2 gives 4.
    const Case cases[] = {
        {"old Level (4) is 6", 100, old(4, 3.0f, 9.0f, 0), 6, 3.0f, 0.0f},
        {"old Reverb (6) takes its second value", 100, old(6, 0.5f, 9.0f, 40), 8, 0.5f, 40.0f},
        {"old Quantize Pitch variant 1", 100, old(2, 7.0f, 0.0f, 1), 3, 7.0f, 0.0f},
        {"variant 2 below 88 gets 100", 80, old(2, 7.0f, 0.0f, 2), 4, 100.0f, 0.0f},
        {"old 7 becomes Shift Formant, inverted", 100, old(7, 2.0f, 0.0f, 0), 9, -2.0f, 0.0f},
        {"below 94 Reverb 8 is Shift Formant", 93, old(8, 2.0f, 0.0f, 0), 9, 2.0f, 0.0f},
        {"103 key, Delay takes its second value", 103, keyed(12, 0.2f, 0.0f, 300), 12, 0.2f, 300.0f},
        {"103 random effects keep the bits", 103, keyed(14, 1.0f, 0.0f, 0x3F800000u), 14, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytesTo("old.bin", c.bytes);
        FileInput in(path("old.bin"));
        ASSERT_TRUE(readEffectList(in.input(), &readList, nullptr, &readCount, &readCapacity,
                                   kEffectListBody, c.version));
        ASSERT_EQ(readCount, 1);
        EXPECT_EQ(in.input().bytesLeft, 0u);
        EXPECT_EQ(readList[0].key.type, c.type);
        EXPECT_EQ(readList[0].parameters[0].value, c.first);
        // The saved copy takes the converted value, for example -2 for the inverted row, not the 2
        // found in the file.
        EXPECT_EQ(readList[0].savedParameters[0].value, c.first);
        // Types with one parameter have no second value to compare, so the 0.0 in their rows is a
        // filler.
        if (readList[0].parameterCount > 1) {
            EXPECT_EQ(readList[0].parameters[1].value, c.second);
        }
        // Before version 111 the handles take the view's current positions.
        EXPECT_EQ(readList[0].handlePosition1, 9073);   // 17.72 x 512, rounded
        EXPECT_EQ(readList[0].handlePosition2, 12759);  // 24.92 x 512
        freeRead();
    }
}

TEST_F(RecordFamilies, TimbreCandidatesOfEveryLayout) {
    struct Case {
        const char* name;
        int32_t version;
        bool singleValue;
        float pitch;
        std::vector<uint8_t> bytes;
        uint16_t type0;
        uint8_t value0;
        uint16_t type1;
    };
    // Eight candidates of 8 bytes each: a 16-bit type, two single bytes and a float. The last six
    // are empty, with the type 0xFFFF.
    const auto eight = [](uint16_t first, uint16_t second) {
        ZelBytes z;
        z.u16(first).u8(3).u8(1).f32(0.75f).u16(second).u8(2).u8(0).f32(0.5f);
        for (int32_t s = 2; s < 8; ++s) {
            z.u16(0xFFFF).u8(0).u8(0).f32(0.0f);
        }
        return z.bytes;
    };
    ZelBytes one;
    one.u16(5);
    // In the first row the record is just two bytes, so the reader has to supply the value and
    // leave the second slot without a type. The three last rows start from an empty first
    // candidate: version 80 replaces it according to the pitch, 3500 giving 20 and 300 giving 19,
    // while version 83 leaves it empty.
    const Case cases[] = {
        {"101: one type, 5 read as 4", 101, false, 0.0f, one.bytes, 4, 5, kNoLayerType},
        {"100: eight candidates, 2 read as 1", 100, false, 0.0f, eight(2, 9), 1, 3, 9},
        {"80: an empty high single-value body is 20", 80, true, 3500.0f, eight(0xFFFF, 9), 20, 3, 9},
        {"80: an empty low single-value body is 19", 80, true, 300.0f, eight(0xFFFF, 9), 19, 3, 9},
        {"83: no longer", 83, true, 300.0f, eight(0xFFFF, 9), kNoLayerType, 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytesTo("timbre.bin", c.bytes);
        FileInput in(path("timbre.bin"));
        NoteBody body{};
        float pitch = c.pitch;
        // The body borrows this local as a track of one pitch. It is a copy because the case
        // itself is const.
        body.pitchTrack = &pitch;
        body.flags = c.singleValue ? kBodyFlagSingleValue : 0;
        ASSERT_TRUE(readTimbreCandidates(in.input(), &body, c.version));
        EXPECT_EQ(in.input().bytesLeft, 0u);
        EXPECT_EQ(body.layerTypeSlots[0].type, c.type0);
        EXPECT_EQ(body.layerTypeSlots[0].value, c.value0);
        EXPECT_EQ(body.layerTypeSlots[1].type, c.type1);
    }
}

}  // namespace
