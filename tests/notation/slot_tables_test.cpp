// The slot-assignment tables hold, record by record, the voice patterns the
// voice assignment tries: each the same as its table of patterns.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "notation/notation.h"

namespace {

// The pattern tables as the voice assignment lists them: one pattern per
// pair of parentheses, the i-th number the voice of the i-th highest chord.
struct PatternRow {
    // Doubles as the index of the family's first record; the record for a size is family + size -
    // 1, so sizes count from 1.
    int32_t family;
    int32_t size;
    // An empty text stands for a record without rows, not for one to be skipped.
    const char* patterns;
};
// The order of the patterns matters, because the n-th one is compared with row n of the record. (0
// 2 1) gives the highest chord voice 0, the next voice 2 and the lowest voice 1. The plain
// families keep to the order 0 2 3 1 4 6 7 5 and only leave voices out; the alternative ones hold
// patterns that depart from it, such as (1 0). One-staff patterns use voices 0 to 3 only. A voice
// has to stay a single digit, since the test reads one character for each.
const PatternRow kPatternTables[] = {
    {kSlotFamilyOneStaff, 1, "(0) (1)"},
    {kSlotFamilyOneStaff, 2, "(0 1)"},
    {kSlotFamilyOneStaff, 3, "(0 2 1)"},
    {kSlotFamilyOneStaff, 4, "(0 2 3 1)"},
    {kSlotFamilyTwoStaves, 1, "(0) (4) (1) (5)"},
    {kSlotFamilyTwoStaves, 2, "(0 1) (0 4) (0 5) (1 4) (1 5) (4 5)"},
    {kSlotFamilyTwoStaves, 3, "(0 1 4) (0 1 5) (0 4 5) (1 4 5)"},
    {kSlotFamilyTwoStaves, 4, "(0 1 4 5) (0 2 1 4) (0 4 6 5) (0 2 1 5) (1 4 6 5)"},
    {kSlotFamilyTwoStaves, 5,
     "(0 2 1 4 5) (0 1 4 6 5) (0 2 3 1 4) (0 4 6 7 5) (0 2 3 1 5) (1 4 6 7 5)"},
    {kSlotFamilyTwoStaves, 6, "(0 2 1 4 6 5) (0 2 3 1 4 5) (0 1 4 6 7 5)"},
    {kSlotFamilyTwoStaves, 7, "(0 2 3 1 4 6 5) (0 2 1 4 6 7 5)"},
    {kSlotFamilyTwoStaves, 8, "(0 2 3 1 4 6 7 5)"},
    {kSlotFamilyOneStaffAlternative, 1, ""},
    {kSlotFamilyOneStaffAlternative, 2, "(1 0)"},
    {kSlotFamilyOneStaffAlternative, 3, "(2 0 1) (0 1 2) (2 1 0) (1 0 2)"},
    {kSlotFamilyOneStaffAlternative, 4, "(0 2 1 3) (2 0 3 1) (2 0 1 3) (0 3 2 1)"},
    {kSlotFamilyTwoStavesAlternative, 1, ""},
    {kSlotFamilyTwoStavesAlternative, 2, "(1 0) (5 4)"},
    {kSlotFamilyTwoStavesAlternative, 3,
     "(1 0 4) (1 0 5) (0 5 4) (1 5 4) (0 4 1) (0 5 1) (4 0 5) (4 1 5) (2 0 1) (2 3 0)"},
    {kSlotFamilyTwoStavesAlternative, 4,
     "(1 0 4 5) (0 1 5 4) (0 4 1 5) (2 0 1 4) (0 1 2 4) (0 2 4 1) (0 6 4 5) (0 4 5 6) "
     "(4 0 6 5) (1 0 5 4) (2 0 4 1) (4 0 5 6) (2 0 1 5) (2 3 0 1)"},
    {kSlotFamilyTwoStavesAlternative, 5,
     "(2 0 1 4 5) (0 1 2 4 5) (0 2 1 5 4) (0 2 4 1 5) (1 0 4 6 5) (0 1 6 4 5) (0 1 4 5 6) "
     "(0 4 1 6 5) (2 0 3 1 4) (0 3 2 1 4) (0 2 1 3 4) (0 2 3 4 1) (0 6 4 7 5) (0 4 7 6 5) "
     "(0 4 6 5 7) (4 0 6 7 5) (2 0 1 5 4) (0 1 2 5 4) (2 0 4 1 5) (1 0 6 4 5) (1 0 4 5 6) "
     "(0 4 1 5 6) (2 0 1 3 4) (2 0 3 4 1) (0 3 2 4 1) (0 6 4 5 7) (4 0 7 6 5) (4 0 6 5 7) "
     "(2 3 0 1 5)"},
    {kSlotFamilyTwoStavesAlternative, 6,
     "(2 0 1 4 6 5) (0 1 2 4 6 5) (0 2 1 6 4 5) (0 2 1 4 5 6) (0 2 4 1 6 5) (2 0 3 1 4 5) "
     "(0 3 2 1 4 5) (0 2 1 3 4 5) (0 2 3 1 5 4) (0 2 3 4 1 5) (1 0 4 6 7 5) (0 1 6 4 7 5) "
     "(0 1 4 7 6 5) (0 1 4 6 5 7) (0 4 1 6 7 5) (2 0 1 6 4 5) (2 0 1 4 5 6) (0 1 2 6 4 5) "
     "(0 1 2 4 5 6) (2 0 4 1 6 5) (0 2 4 1 5 6) (2 0 1 3 4 5) (2 0 3 1 5 4) (0 3 2 1 5 4) "
     "(0 2 1 3 5 4) (2 0 3 4 1 5) (0 3 2 4 1 5) (1 0 6 4 7 5) (1 0 4 7 6 5) (1 0 4 6 5 7) "
     "(0 1 6 4 5 7) (0 4 1 7 6 5) (0 4 1 6 5 7) (2 0 1 3 5 4) (1 0 6 4 5 7) (2 0 4 1 5 6)"},
    {kSlotFamilyTwoStavesAlternative, 7,
     "(2 0 3 1 4 6 5) (0 2 1 3 4 6 5) (0 3 2 1 4 6 5) (0 2 3 1 6 4 5) (0 2 3 1 4 5 6) "
     "(0 2 3 4 1 6 5) (2 0 1 4 6 7 5) (0 1 2 4 6 7 5) (0 2 1 6 4 7 5) (0 2 1 4 6 5 7) "
     "(0 2 1 4 7 6 5) (0 2 4 1 6 7 5) (2 0 1 3 4 6 5) (2 0 3 1 6 4 5) (2 0 3 1 4 5 6) "
     "(0 3 2 1 6 4 5) (0 3 2 1 4 5 6) (0 2 1 3 6 4 5) (0 2 1 3 4 5 6) (2 0 3 4 1 6 5) "
     "(0 3 2 4 1 6 5) (0 2 3 4 1 5 6) (2 0 1 6 4 7 5) (2 0 1 4 7 6 5) (2 0 1 4 6 5 7) "
     "(0 1 2 6 4 7 5) (0 1 2 4 7 6 5) (0 1 2 4 6 5 7) (0 2 1 6 4 5 7) (2 0 4 1 6 7 5) "
     "(0 2 4 1 7 6 5) (0 2 4 1 6 5 7) (2 0 1 3 6 4 5) (2 0 1 3 4 5 6) (2 0 3 4 1 5 6) "
     "(0 3 2 4 1 5 6) (2 0 1 6 4 5 7) (0 1 2 6 4 5 7) (2 0 4 1 7 6 5) (2 0 4 1 6 5 7)"},
    {kSlotFamilyTwoStavesAlternative, 8,
     "(2 0 3 1 4 6 7 5) (0 2 1 3 4 6 7 5) (0 3 2 1 4 6 7 5) (0 2 3 1 6 4 7 5) "
     "(0 2 3 1 4 6 5 7) (0 2 3 1 4 7 6 5) (0 2 3 4 1 6 7 5) (2 0 1 3 4 6 7 5) "
     "(2 0 3 1 6 4 7 5) (2 0 3 1 4 6 5 7) (2 0 3 1 4 7 6 5) (0 2 1 3 6 4 7 5) "
     "(0 2 1 3 4 6 5 7) (0 2 1 3 4 7 6 5) (0 2 3 1 6 4 5 7) (0 3 2 1 4 7 6 5) "
     "(2 0 3 4 1 6 7 5) (0 3 2 4 1 6 7 5) (0 2 3 4 1 7 6 5) (0 2 3 4 1 6 5 7) "
     "(2 0 1 3 6 4 7 5) (2 0 1 3 4 6 5 7) (2 0 1 3 4 7 6 5) (2 0 3 1 6 4 5 7) "
     "(0 2 1 3 6 4 5 7) (0 3 2 1 6 4 5 7) (2 0 3 4 1 7 6 5) (2 0 3 4 1 6 5 7) "
     "(0 3 2 4 1 7 6 5) (0 3 2 4 1 6 5 7) (2 0 1 3 6 4 5 7)"},
};

TEST(SlotTables, EveryRecordHoldsItsPatternTable) {
    // Each test fills the tables itself, because either may run alone or first; filling them a
    // second time has to give the same rows.
    initSlotTables();
    // The group captures what stands between the parentheses, so each match is one pattern and the
    // blanks between patterns are passed over.
    const std::regex pattern(R"(\(([0-9 ]+)\))");
    for (const PatternRow& table : kPatternTables) {
        SCOPED_TRACE(std::to_string(table.family) + " size " + std::to_string(table.size));
        // With four one-staff records in front, two staves at size 3 is record 4 + 3 - 1 = 6.
        const SlotTableRecord& record = gSlotTables[table.family + table.size - 1];
        // Kept in a named string because the regex iterators point into it; a temporary would be
        // gone before the first match is read.
        const std::string text = table.patterns;
        // Declared outside the loop because its final value, the number of patterns, is compared
        // with rowCount below.
        int32_t row = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
             it != std::sregex_iterator(); ++it, ++row) {
            // Has to come before the rows are read: a pattern too many would otherwise index past
            // the record.
            ASSERT_LT(row, kSlotTableRows);
            // Drops the blanks so that position k is the voice of chord k: "0 2 1" becomes "021".
            // The size check then catches a pattern with a number too many or too few, which would
            // shift the columns.
            const std::string codes = std::regex_replace((*it)[1].str(), std::regex(" "), "");
            ASSERT_EQ(codes.size(), static_cast<size_t>(table.size));
            for (int32_t k = 0; k < kSlotTableColumns; ++k) {
                // Subtracting '0' turns the digit into its number. Columns past the size must be
                // 0, which is also a valid voice, so a reader of a row has to stop at the size and
                // cannot look for an end mark.
                const int32_t wanted = k < table.size ? codes[static_cast<size_t>(k)] - '0' : 0;
                EXPECT_EQ(record.rows[row][k], wanted) << "row " << row << " column " << k;
            }
        }
        // Catches a record with more rows than the text has patterns, which the loop alone would
        // miss. For an empty text the loop never runs and the count has to be 0.
        EXPECT_EQ(record.rowCount, row);
    }
}

TEST(SlotTables, RowCountsOfTheFamilies) {
    initSlotTables();
    // Counts in record order, family after family and size after size, written out apart from the
    // pattern texts so that a pattern missing from both the text and the record still shows. An
    // entry left out here would be filled with 0 by the language, so a new record needs its count
    // added in the right place.
    const int32_t kCounts[kSlotTableCount] = {2, 1, 1, 1,                 // one staff
                                              4, 6, 4, 5, 6, 3, 2, 1,     // two staves
                                              0, 1, 4, 4,                 // one staff, crossing
                                              0, 2, 10, 14, 29, 36, 40, 31};
    for (int32_t r = 0; r < kSlotTableCount; ++r) {
        EXPECT_EQ(gSlotTables[r].rowCount, kCounts[r]) << "record " << r;
    }
    // The record for seven notes on two staves fills a record.
    EXPECT_EQ(gSlotTables[kSlotFamilyTwoStavesAlternative + 6].rowCount, kSlotTableRows);
}

}  // namespace
