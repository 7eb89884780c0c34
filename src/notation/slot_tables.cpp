// The slot-assignment tables: for a group of m notes that sound together,
// the admissible ways of giving them slot codes (voices 0..3 of the upper
// staff, 4..7 of the lower), in the order they are tried. Owns gSlotTables.
#include <cstring>

#include "notation/notation.h"

SlotTableRecord gSlotTables[kSlotTableCount];

namespace {

// One record: its first table index plus group size - 1, and its rows, the
// codes of each row's notes in order, rows separated by ';'.
struct SlotRows {
    int32_t record;
    const char* rows;
};

constexpr SlotRows kSlotRows[] = {
    // One staff.
    {kSlotFamilyOneStaff + 0, "0;1"},
    {kSlotFamilyOneStaff + 1, "01"},
    {kSlotFamilyOneStaff + 2, "021"},
    {kSlotFamilyOneStaff + 3, "0231"},
    // Two staves.
    {kSlotFamilyTwoStaves + 0, "0;4;1;5"},
    {kSlotFamilyTwoStaves + 1, "01;04;05;14;15;45"},
    {kSlotFamilyTwoStaves + 2, "014;015;045;145"},
    {kSlotFamilyTwoStaves + 3, "0145;0214;0465;0215;1465"},
    {kSlotFamilyTwoStaves + 4, "02145;01465;02314;04675;02315;14675"},
    {kSlotFamilyTwoStaves + 5, "021465;023145;014675"},
    {kSlotFamilyTwoStaves + 6, "0231465;0214675"},
    {kSlotFamilyTwoStaves + 7, "02314675"},
    // One staff, voices crossing (a single note has none).
    {kSlotFamilyOneStaffAlternative + 1, "10"},
    {kSlotFamilyOneStaffAlternative + 2, "201;012;210;102"},
    {kSlotFamilyOneStaffAlternative + 3, "0213;2031;2013;0321"},
    // Two staves, voices crossing.
    {kSlotFamilyTwoStavesAlternative + 1, "10;54"},
    {kSlotFamilyTwoStavesAlternative + 2, "104;105;054;154;041;051;405;415;201;230"},
    {kSlotFamilyTwoStavesAlternative + 3,
     "1045;0154;0415;2014;0124;0241;0645;0456;4065;1054;2041;4056;2015;2301"},
    {kSlotFamilyTwoStavesAlternative + 4,
     "20145;01245;02154;02415;10465;01645;01456;04165;20314;03214;02134;02341;06475;04765;"
     "04657;40675;20154;01254;20415;10645;10456;04156;20134;20341;03241;06457;40765;40657;"
     "23015"},
    {kSlotFamilyTwoStavesAlternative + 5,
     "201465;012465;021645;021456;024165;203145;032145;021345;023154;023415;104675;016475;"
     "014765;014657;041675;201645;201456;012645;012456;204165;024156;201345;203154;032154;"
     "021354;203415;032415;106475;104765;104657;016457;041765;041657;201354;106457;204156"},
    {kSlotFamilyTwoStavesAlternative + 6,
     "2031465;0213465;0321465;0231645;0231456;0234165;2014675;0124675;0216475;0214657;"
     "0214765;0241675;2013465;2031645;2031456;0321645;0321456;0213645;0213456;2034165;"
     "0324165;0234156;2016475;2014765;2014657;0126475;0124765;0124657;0216457;2041675;"
     "0241765;0241657;2013645;2013456;2034156;0324156;2016457;0126457;2041765;2041657"},
    {kSlotFamilyTwoStavesAlternative + 7,
     "20314675;02134675;03214675;02316475;02314657;02314765;02341675;20134675;20316475;"
     "20314657;20314765;02136475;02134657;02134765;02316457;03214765;20341675;03241675;"
     "02341765;02341657;20136475;20134657;20134765;20316457;02136457;03216457;20341765;"
     "20341657;03241765;03241657;20136457"},
};

}  // namespace

int32_t initSlotTables() {
    std::memset(gSlotTables, 0, sizeof gSlotTables);
    for (const SlotRows& entry : kSlotRows) {
        SlotTableRecord& record = gSlotTables[entry.record];
        int32_t row = 0;
        int32_t column = 0;
        for (const char* c = entry.rows; *c != 0; ++c) {
            if (*c == ';') {
                ++row;
                column = 0;
                continue;
            }
            if (row < kSlotTableRows && column < kSlotTableColumns) {
                record.rows[row][column++] = *c - '0';
            }
        }
        record.rowCount = row + 1;
    }
    return 0;
}
