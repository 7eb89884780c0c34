// Note values, value lists and grid spans: power-of-two and dotted pushes,
// totals, capacity, attached blocks, gaps and the splitting of spans.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "notation/notation.h"

namespace {

// Checks how note and rest value lists accept, total, limit and own their values, and how spans
// given as start and length are measured, joined, cut and subtracted. Values go in through the
// push and append calls and are read back through the index, the count or the total functions;
// only a few tests write a slot directly to set up a state. Most tests walk a table of cases and
// trace the current row, so that a failure names its input. There is no fixture: each test builds
// its own lists and spans, so the tests can run in any order.
TEST(NoteValues, PowerOfTwoPushesGiveCodesAndRefuseOtherLengths) {
    struct Case {
        uint32_t x;
        bool pushed;
        uint8_t code;            // of the pushed value
        bool touchesFreeSlot;    // a refused x that writes code 0 into the next slot
    };
    // x is the fraction's denominator, so 4 asks for a quarter and 128 for the shortest value. 3,
    // 5 and 96 are no powers of two and leave the next slot alone. 256, a power of two past the
    // shortest value, and 0 are refused as well, yet they zero the code of the free slot.
    const Case kCases[] = {
        {1, true, kCodeWhole, false},     {2, true, kCodeHalf, false},
        {4, true, kCodeQuarter, false},   {8, true, kCodeEighth, false},
        {16, true, kCodeSixteenth, false}, {128, true, kCodeHundredTwentyEighth, false},
        {3, false, 0, false},             {5, false, 0, false},
        {96, false, 0, false},            {256, false, 0, true},
        {0, false, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        NoteValueList list;
        // None of the accepted lengths yields code 9, so the refusal branch can tell an untouched
        // slot from one that was overwritten with 0.
        list.slot(0).code = 9;   // a slot used before
        EXPECT_EQ(list.pushForPowerOfTwo(c.x), c.pushed);
        // A refusal must not raise the count even when it wrote into the free slot; readers bound
        // by the count never see that write.
        EXPECT_EQ(list.count(), c.pushed ? 1 : 0);
        if (c.pushed) {
            EXPECT_EQ(list[0].code, c.code);
        } else {
            EXPECT_EQ(list.slot(0).code, c.touchesFreeSlot ? 0 : 9);
        }
        // The rest list has its own push, which has to accept and refuse the same lengths as the
        // note list.
        RestValueList rests;
        EXPECT_EQ(rests.pushNoteValueForPowerOfTwo(c.x), c.pushed);
    }
}

TEST(NoteValues, DottedPushesTakeTheUndottedValue) {
    struct Case {
        int32_t length;
        int32_t resolution;
        int32_t dots;
        // This is the return value, not the number of values pushed: with one dot, lengths 5 and 1
        // return 1 although nothing goes in, while 0 or 4 dots return 0. Only the count tells
        // whether a value was stored.
        int32_t result;
        int32_t count;
        uint8_t code;
    };
    // With n dots a value lasts 2 - 1/2^n times its undotted length. Three of 16 ticks with one
    // dot is 1.5 times 2 ticks, and 2/16 is an eighth; 7 of 16 with two dots is 1.75 times 4
    // ticks, a quarter.
    const Case kCases[] = {
        {3, 16, 1, 1, 1, kCodeEighth},    // dotted eighth
        {7, 16, 2, 1, 1, kCodeQuarter},   // double-dotted quarter
        {15, 16, 3, 1, 1, kCodeHalf},     // triple-dotted half
        {12, 32, 1, 1, 1, kCodeQuarter},  // dotted quarter at 32 ticks a whole note
        {5, 16, 1, 1, 0, 0},              // 5 ticks have no dotted value
        {1, 16, 1, 1, 0, 0},              // nothing undotted: nothing pushed
        {3, 16, 0, 0, 0, 0},
        {3, 16, 4, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        NoteValueList list;
        EXPECT_EQ(list.pushDotted(c.length, c.resolution, c.dots), c.result);
        ASSERT_EQ(list.count(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(list[0].code, c.code);
            EXPECT_EQ(list[0].dots, c.dots);
        }
    }
}

TEST(NoteValues, TotalsCountUpToThreeDotsAndDurationsAny) {
    NoteValueList list;
    ASSERT_TRUE(list.pushForPowerOfTwo(2));
    list[0].dots = 1;
    // A half with one dot is 0.5 + 0.25 = 0.75 of a whole note.
    EXPECT_DOUBLE_EQ(totalNoteValuesOfList(list), 0.75);
    // Four dots are more than totalNoteValuesOfList counts, so the value adds 0 there. The other
    // two functions sum the whole series: 0.5 + 0.25 + 0.125 + 0.0625 + 0.03125 = 0.96875.
    list[0].dots = 4;
    EXPECT_DOUBLE_EQ(totalNoteValuesOfList(list), 0.0);
    EXPECT_DOUBLE_EQ(noteValueDuration(list[0]), 0.96875);
    EXPECT_DOUBLE_EQ(totalNoteValuesAnyDots(list), 0.96875);
    ASSERT_TRUE(list.pushForPowerOfTwo(8));
    // An undotted eighth at factor 1.0 and 32 ticks a whole note is 32 / 8 = 4 ticks.
    EXPECT_EQ(scaledNoteValueLength(list[1], 1.0, 32), 4);
    NoteValue beyond{};
    // One above the code of a whole note: a code outside the range lasts 0 rather than the next
    // doubling.
    beyond.code = 8;
    EXPECT_DOUBLE_EQ(noteValueDuration(beyond), 0.0);
    RestValueList rests;
    ASSERT_TRUE(rests.pushNoteValueForPowerOfTwo(4));
    ASSERT_TRUE(rests.pushNoteValueForPowerOfTwo(8));
    EXPECT_DOUBLE_EQ(totalNoteValues(rests), 0.375);
}

TEST(NoteValues, FreshSlotsHoldTheirDefaultWord) {
    NoteValueList notes;
    ASSERT_TRUE(notes.pushForPowerOfTwo(4));
    // The push was given a length and no word, so the word read back comes from the list itself,
    // and the two list types differ in it.
    EXPECT_EQ(notes[0].defaultWord, kNoteValueDefaultWord);
    RestValueList rests;
    ASSERT_TRUE(rests.pushNoteValueForPowerOfTwo(4));
    EXPECT_EQ(rests[0].defaultWord, 0);
}

TEST(NoteValues, ListsStopAtTheirCapacityAndRememberTheLoss) {
    NoteValueList notes;
    for (int32_t i = 0; i < kMaxNoteValues; ++i) {
        ASSERT_TRUE(notes.pushForPowerOfTwo(1));
    }
    // A list filled exactly to its capacity has lost nothing; the flag rises only once a value is
    // turned away.
    EXPECT_FALSE(notes.lostValues());
    EXPECT_FALSE(notes.pushForPowerOfTwo(1));
    EXPECT_EQ(notes.count(), kMaxNoteValues);
    EXPECT_TRUE(notes.lostValues());

    RestValueList rests;
    RestValueList ten;
    for (int32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(ten.pushNoteValueForPowerOfTwo(1));
    }
    // append returns how many values it took and keeps what fits instead of refusing the whole
    // list. The first call needs room for ten and the second has to fall short, so these lines
    // hold for a capacity from 10 to 19.
    EXPECT_EQ(rests.append(ten), 10);
    EXPECT_EQ(rests.append(ten), kMaxRestValues - 10);
    EXPECT_EQ(rests.count(), kMaxRestValues);
    EXPECT_TRUE(rests.lostValues());
}

TEST(NoteValues, CopiedValuesOwnTheirAttachedBlocks) {
    NoteValue value{};
    value.code = kCodeQuarter;
    value.dataSize = 3;
    value.data = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(value.data, "abc", 3);
    value.spanCount = 1;
    value.spans = static_cast<NotationSpanRecord*>(std::calloc(1, sizeof(NotationSpanRecord)));
    // A mark in the otherwise zeroed record. It is read again after two copies, the push and then
    // the list copy, so both have to carry the contents and not just allocate.
    value.spans[0].values[6] = 13;
    NoteValueList list;
    // push duplicates both blocks, so the caller still owns those of value and has to release them
    // at the end of the test.
    ASSERT_TRUE(list.push(value));
    EXPECT_NE(list[0].data, value.data);
    EXPECT_NE(list[0].spans, value.spans);
    NoteValueList copy = list;
    EXPECT_NE(copy[0].data, list[0].data);
    EXPECT_EQ(std::memcmp(copy[0].data, "abc", 3), 0);
    EXPECT_EQ(copy[0].spans[0].values[6], 13);
    copy.truncate(0);   // the copy's blocks go with it (ASan shows a leak otherwise)
    NoteValue out[1];
    int32_t counter = 0;
    EXPECT_EQ(list.copyOut(out, &counter), 1);
    EXPECT_EQ(counter, 1);
    // copyOut hands out blocks of its own too: out[0] and value are released by hand, while the
    // list keeps its own.
    EXPECT_NE(out[0].data, list[0].data);
    releaseNoteValueBlocks(out[0]);
    releaseNoteValueBlocks(value);
}

TEST(GridSpans, GapsBetweenSpans) {
    struct Case {
        GridSpan span;
        GridSpan earlier;
        GridSpan gap;
    };
    // The gap starts at the end of the earlier span: {8, 4} after {0, 4} leaves 8 - 4 = 4 ticks
    // from tick 4. Overlap gives length 0 instead of a negative one. A span that comes first or is
    // equal gives {0, 0}, so a start of 0 there marks no position.
    const Case kCases[] = {
        {{8, 4}, {0, 4}, {4, 4}},
        {{4, 4}, {0, 4}, {4, 0}},   // meeting spans: no gap
        {{0, 4}, {4, 4}, {0, 0}},   // the span comes first
        {{2, 4}, {0, 4}, {4, 0}},   // overlapping: length 0 at the earlier end
        {{0, 6}, {0, 4}, {4, 0}},   // same start, longer
        {{0, 4}, {0, 4}, {0, 0}},   // equal
        {{0, 4}, {0, 0}, {0, 0}},   // a fresh grid before the first note
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.span.start) + "," + std::to_string(c.span.length));
        const GridSpan gap = c.span.gapAfter(c.earlier);
        // The gap is printed by hand because a failed EXPECT_TRUE would show only false.
        EXPECT_TRUE(gap.equals(c.gap)) << gap.start << "," << gap.length;
    }
}

TEST(GridSpans, SpanQueries) {
    const GridSpan span{4, 8};
    EXPECT_EQ(span.end(), 12u);
    EXPECT_TRUE(span.containsStrictly(5));
    EXPECT_FALSE(span.containsStrictly(4));
    // The span {2, 6} starts inside {0, 4} and ends at 8, past its end at 4. The next one ends
    // exactly at 4, which does not count as running past.
    EXPECT_TRUE((GridSpan{2, 6}).beginsInsideAndRunsPast(GridSpan{0, 4}));
    EXPECT_FALSE((GridSpan{2, 2}).beginsInsideAndRunsPast(GridSpan{0, 4}));
    // Joining runs from the start of the first span to the end of the second and covers the hole
    // between them: 2 to 12 is length 10. If the second ends before the first starts, the length
    // becomes 0 at the first start.
    EXPECT_TRUE(GridSpan::joined(GridSpan{2, 2}, GridSpan{8, 4}).equals(GridSpan{2, 10}));
    EXPECT_TRUE(GridSpan::joined(GridSpan{8, 2}, GridSpan{0, 4}).equals(GridSpan{8, 0}));
    GridSpan first;
    GridSpan second;
    ASSERT_TRUE(span.splitAt(6, &first, &second));
    EXPECT_TRUE(first.equals(GridSpan{4, 2}));
    EXPECT_TRUE(second.equals(GridSpan{6, 6}));
    // Cutting at the end would leave an empty second piece, so it is refused.
    EXPECT_FALSE(span.splitAt(12, &first, &second));
    // Empty means both start and length are 0. A span without ticks at another place, such as {4,
    // 0}, is not empty, so hasLength is the test for ticks.
    EXPECT_TRUE((GridSpan{}).isEmpty());
    EXPECT_FALSE((GridSpan{4, 0}).isEmpty());
    EXPECT_FALSE((GridSpan{4, 0}).hasLength());
    std::string text;
    appendSpanListText({{0, 4}, {4, 4}}, &text);
    EXPECT_EQ(text, "<0,4><4,4>");
}

TEST(GridSpans, SubtractingAListSplitsAtItsSpans) {
    const GridSpanList list{{0, 4}, {4, 4}};
    struct Case {
        GridSpanList input;
        GridSpanList remaining;
        GridSpanList matched;
    };
    // The input is first cut at the edges of the list, then each piece equal to a list span goes
    // to matched and the others remain. {2, 6} covers 2 to 8 and is cut at 4: {2, 2} equals no
    // list span, {4, 4} does. {8, 2} lies past the list and stays whole.
    const Case kCases[] = {
        {{{2, 4}}, {{2, 2}, {4, 2}}, {}},
        {{{2, 6}}, {{2, 2}}, {{4, 4}}},
        {{{0, 4}}, {}, {{0, 4}}},
        {{{8, 2}}, {{8, 2}}, {}},
    };
    // Compares position by position, so the order of the pieces counts as well.
    const auto same = [](const GridSpanList& a, const GridSpanList& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i].equals(b[i])) {
                return false;
            }
        }
        return true;
    };
    for (const Case& c : kCases) {
        GridSpanList remaining;
        GridSpanList matched;
        subtractIntervalSet(list, c.input, &remaining, &matched);
        std::string text;
        appendSpanListText(c.input, &text);
        SCOPED_TRACE(text);
        EXPECT_TRUE(same(remaining, c.remaining));
        EXPECT_TRUE(same(matched, c.matched));
    }
    // The span from 2 to 6 crosses the edge at 4 from inside one list span into the next; {4, 4}
    // lies exactly on the edges.
    EXPECT_TRUE(anySpanStraddled(list, GridSpan{2, 4}));
    EXPECT_FALSE(anySpanStraddled(list, GridSpan{4, 4}));
}

}  // namespace
