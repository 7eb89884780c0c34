// The catalogue block of documents and of the status file: a block written
// byte by byte from the layout reads back equal, old versions read nothing,
// reading twice adds nothing, equal combos merge and clashing ids are
// renumbered (nested members and documents follow), and bad blocks are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/record_families.h"
#include "editing/effect_types.h"
#include "ui/catalogue_panel.h"

namespace {

// Little-endian bytes of a block, as the layout describes it.
class Bytes {
public:
    void u8(uint8_t v) { mData.push_back(v); }
    // Wider values are split into halves and the low half goes first, down to single bytes, so the
    // result does not depend on the host's byte order: 0x0102 becomes 02 01.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f32(float v) {
        // The bits are copied, not converted, so the float's exact pattern lands in the block.
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void line(const std::u16string& text) {
        // Text carries no length. It ends at a carriage return and line feed of two bytes each, so
        // an empty line still takes four bytes.
        for (char16_t c : text) {
            u16(c);
        }
        u16(0x000D);
        u16(0x000A);
    }
    // One parameter record; points (time, value) make its envelope.
    void parameter(float position, float neutral, float range, float defaultValue, float step,
                   const std::vector<std::pair<float, float>>& points = {}, float span = 0.0f) {
        // The fields do not follow the order of the arguments: the default and the step are
        // written before the neutral value and the range. Without points the record is 42 bytes: 4
        // for the empty line, 2, seven floats and two 32-bit values.
        line(u"");
        u16(0);
        f32(position);
        f32(0.0f);
        f32(defaultValue);
        f32(step);
        f32(neutral);
        f32(range);
        f32(span);
        u32(0);
        u32(static_cast<uint32_t>(points.size()));
        // The closing float and 16-bit value exist only when there are points; a count of 0 ends
        // the record. Two points add 16 + 6 bytes and make it 64.
        if (!points.empty()) {
            for (const auto& [t, v] : points) {
                f32(t);
                f32(v);
            }
            f32(1.0f);
            u16(0);
        }
    }
    // An entry record with the given parameter writer.
    template <typename Parameters>
    void entry(uint16_t type, uint16_t slot, uint32_t id, const std::u16string& name, Parameters parameters,
               uint8_t count) {
        // The type takes the low 16 bits, the slot the next 16 and the id the upper 32, so a Level
        // member (type 6) in slot 1 with id 0 is 0x10006. Each part is widened to 64 bits first,
        // since shifting a 32-bit id by 32 would be undefined.
        u64(uint64_t{type} | uint64_t{slot} << 16 | uint64_t{id} << 32);
        u8(0);
        line(name);
        u16(1);
        u16(0);
        // The count is written as given and not taken from what the writer emits, so a caller must
        // keep the two in step for a valid record.
        u8(count);
        parameters();
        u16(0);
    }
    // Writes only the combo's own record. The caller must follow it with a 16-bit member count,
    // that many member records and tail(), in this order.
    void comboEntry(uint32_t id, const std::u16string& name) {
        entry(kEffectTypeCombo, 0, id, name, [this] { parameter(0.0f, 0.0f, 100.0f, 100.0f, 10.0f); }, 1);
    }
    // The position is 0.5 + dB / 100, so 0.6 stands for +10 dB and 0.4 for -10 dB.
    void levelMember(uint16_t slot, float position, const std::u16string& name = u"Level") {
        entry(kEffectTypeLevel, slot, 0, name, [this, position] { parameter(position, 0.5f, 50.0f, 1.0f, 1.0f); }, 1);
    }
    // Closes one combo after its members. Panel 10 is Presets.
    void tail(uint16_t flags = 1, uint16_t panel = 10) {
        u16(flags);
        u16(panel);
    }

    // The bytes as a file read through a RecordInput.
    bool read(int32_t version) const {
        FILE* file = std::tmpfile();
        std::fwrite(mData.data(), 1, mData.size(), file);
        // The stream was just written, so it has to be repositioned before it can be read, and the
        // block starts at byte 0.
        std::rewind(file);
        // The input is told how many bytes there are, which lets a count that asks for more than
        // remains be refused.
        RecordInput input(file, mData.size());
        const bool ok = readEffectsCatalogue(input, version);
        std::fclose(file);
        return ok;
    }
    // Open to the tests, so that a block made by the real writer can be put in place of a
    // hand-built one.
    std::vector<uint8_t> mData;
};

std::vector<uint8_t> writtenStatusBlock() {
    FILE* file = std::tmpfile();
    EXPECT_TRUE(writeStatusCatalogueBlock(file));
    // The position after writing is the block's size, so it must be taken before the rewind.
    const long size = std::ftell(file);
    std::rewind(file);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Each test starts from the built-ins alone, with no combo, so comboCount() is exactly what the
// test or its block has added.
class CatalogueStorage : public ::testing::Test {
protected:
    void SetUp() override {
        resetCatalogue();
        ASSERT_TRUE(registerBuiltinEffects());
    }
    void TearDown() override { resetCatalogue(); }
    static int32_t comboCount() {
        int32_t n = 0;
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            n += gCatalogue[i].key.type == kEffectTypeCombo;
        }
        return n;
    }
    // New entries go to the end, so after reading a block with one new combo this is that combo.
    // If nothing was added it is a built-in, never an empty slot.
    static const CatalogueEntry& last() { return gCatalogue[gCatalogueCount - 1]; }
};

TEST_F(CatalogueStorage, ABlockWrittenFromTheLayoutReadsBackEqual) {
    Bytes b;
    b.u16(1);
    b.comboEntry(9, u"Fade");
    b.u16(2);
    b.entry(kEffectTypeLevel, 0, 0, u"Level Fade In",
            [&b] { b.parameter(0.5f, 0.5f, 50.0f, 1.0f, 1.0f, {{0.0f, -50.0f}, {1.0f, 0.0f}}, 1.0f); }, 1);
    b.entry(kEffectTypeReverb, 1, 0, u"Reverb",
            [&b] {
                b.parameter(0.25f, 0.0f, 0.28f, 0.02f, 0.02f);
                b.parameter(0.5f, 0.0f, 8.0f, 4.0f, 1.0f);
            },
            2);
    b.tail(0x01, 10);
    ASSERT_TRUE(b.read(120));
    // Id 9 was free, so the combo kept it and no mapping was needed.
    EXPECT_EQ(gComboIdMapCount, 0);
    const CatalogueEntry& combo = last();
    EXPECT_EQ(combo.key.id, 9);
    EXPECT_EQ(std::u16string(combo.name), u"Fade");
    ASSERT_EQ(combo.memberCount, 2);
    EXPECT_EQ(combo.panel, 10u);
    const ComboMember& fade = combo.members[0];
    EXPECT_EQ(std::u16string(fade.name), u"Level Fade In");
    ASSERT_NE(fade.descriptors[0].envelope, nullptr);
    EXPECT_EQ(fade.descriptors[0].envelope->pointCount, 2u);
    EXPECT_EQ(fade.descriptors[0].envelope->points[0].value, -50.0f);
    EXPECT_EQ(fade.descriptors[0].envelopeTimeSpan, 1.0f);
    // The slot packed into the record's key comes back as soundIdHigh.
    EXPECT_EQ(combo.members[1].key.soundIdHigh, 1);
    EXPECT_FLOAT_EQ(combo.members[1].descriptors[1].position, 0.5f);
    // Written back, the catalogue gives the same bytes the layout made.
    resetCatalogue();
    ASSERT_TRUE(registerBuiltinEffects());
    ASSERT_TRUE(b.read(120));
    // The bytes can match only if the built-ins are left out of the written block, whose count is
    // 1, and the combo still has id 9.
    EXPECT_EQ(writtenStatusBlock(), b.mData);
}

TEST_F(CatalogueStorage, Version112ReadsNothing) {
    Bytes b;
    b.u16(1);
    b.comboEntry(4, u"x");
    b.u16(0);
    b.tail();
    // A mapping is planted first to show that reading an old version still empties the map, so ids
    // from an earlier document cannot leak into this one.
    ASSERT_TRUE(addComboIdMapping(1, 2));
    // An old version counts as success, although the combo in the bytes is not taken in.
    ASSERT_TRUE(b.read(112));
    EXPECT_EQ(gComboIdMapCount, 0);
    EXPECT_EQ(comboCount(), 0);
}

TEST_F(CatalogueStorage, AStatusBlockReadTwiceAddsNothing) {
    ASSERT_TRUE(createDefaultPresets());
    Bytes b;
    b.mData = writtenStatusBlock();
    resetCatalogue();
    ASSERT_TRUE(registerBuiltinEffects());
    ASSERT_TRUE(b.read(120));
    // The first read must really bring in the seven presets, or the second count would prove
    // nothing.
    ASSERT_EQ(comboCount(), 7);
    ASSERT_TRUE(b.read(120));
    EXPECT_EQ(comboCount(), 7);
    EXPECT_EQ(gComboIdMapCount, 0);   // every combo matched itself
}

TEST_F(CatalogueStorage, EqualCombosMergeAndClashingIdsAreRenumberedWithNestedMembers) {
    // The catalogue: combo 1 (Level at +10 dB) and combo 2 (Reverb).
    CatalogueEntry* one = addCatalogueEntry(u"Loud", 0, 0, EffectKey{kEffectTypeCombo, 0, nextComboId()}, 0, 1, 10,
                                            EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    ASSERT_NE(addComboMember(one, u"Level", 1, 0, EffectKey{kEffectTypeLevel, 0, 0}, 0, -1), nullptr);
    // +10 dB is position 0.6, the same as the member of the block's combo 7, and that equality is
    // what makes the two merge.
    ASSERT_TRUE(setMemberValues(&one->members[0], 10.0f, 0.0f, 0.0f));
    CatalogueEntry* two = addCatalogueEntry(u"Wet", 0, 0, EffectKey{kEffectTypeCombo, 0, nextComboId()}, 0, 1, 10,
                                            EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    ASSERT_NE(addComboMember(two, u"Reverb", 0, 0, EffectKey{kEffectTypeReverb, 0, 0}, 0, -1), nullptr);
    // A document's block: its combo 7 equals "Loud" (another name, another id);
    // its combo 2 (Level at -10 dB) clashes with "Wet"; its combo 3 nests combo 2.
    Bytes b;
    // Three combos are read, but one merges into "Loud", so the catalogue ends with 2 + 3 - 1 = 4.
    b.u16(3);
    b.comboEntry(7, u"Renamed Loud");
    b.u16(1);
    b.levelMember(0, 0.6f);
    b.tail();
    b.comboEntry(2, u"Quiet");
    b.u16(1);
    b.levelMember(0, 0.4f);
    b.tail();
    b.comboEntry(3, u"Nested");
    b.u16(1);
    // The nested member refers to combo 2 as the document numbers it, which is "Quiet" and not the
    // catalogue's "Wet". Left unmapped, it would point at the wrong sound.
    b.entry(kEffectTypeCombo, 0, 2, u"Quiet", [&b] { b.parameter(1.0f, 0.0f, 100.0f, 100.0f, 10.0f); }, 1);
    b.tail();
    ASSERT_TRUE(b.read(120));
    EXPECT_EQ(comboCount(), 4);   // Loud, Wet, Quiet (renumbered), Nested
    // "Quiet" and "Nested" are appended in block order, so they are the last two entries.
    const CatalogueEntry& quiet = gCatalogue[gCatalogueCount - 2];
    const CatalogueEntry& nested = gCatalogue[gCatalogueCount - 1];
    EXPECT_EQ(std::u16string(quiet.name), u"Quiet");
    EXPECT_NE(quiet.key.id, 2);
    EXPECT_EQ(std::u16string(nested.name), u"Nested");
    EXPECT_EQ(nested.members[0].key.id, quiet.key.id);   // the nested member follows
    // A document's notes follow: 7 -> 1, 2 -> the new id, 3 stays.
    EffectInstance instances[3] = {};
    instances[0].key = EffectKey{kEffectTypeCombo, 0, 7};
    instances[1].key = EffectKey{kEffectTypeCombo, 0, 2};
    instances[2].key = EffectKey{kEffectTypeCombo, 0, 3};
    // This applies the id map left behind by the last read, so it has to run before another block
    // is read.
    remapComboIds(instances, 3);
    EXPECT_EQ(instances[0].key.id, 1);
    EXPECT_EQ(instances[1].key.id, quiet.key.id);
    EXPECT_EQ(instances[2].key.id, nested.key.id);
    // Ids 1 and 2 are taken, so simply counting on would give "Quiet" the id 3, which "Nested"
    // claims later in the same block. The two must still end up apart.
    EXPECT_NE(nested.key.id, quiet.key.id);
    // Ids read are never handed out afterwards.
    const int32_t next = nextComboId();
    // Id 7 never became an entry here, since its combo merged into id 1, yet having been read is
    // enough to keep it from being given out.
    EXPECT_NE(next, 7);
    EXPECT_GT(next, quiet.key.id);
}

TEST_F(CatalogueStorage, AComboWithoutMembersNeverMapsToABuiltin) {
    Bytes b;
    b.u16(1);
    b.comboEntry(5, u"Empty");
    b.u16(0);
    b.tail();
    ASSERT_TRUE(b.read(120));
    // The built-ins have no members either; the combo is kept as it is.
    EXPECT_EQ(comboCount(), 1);
    // Comparing members alone would find the empty combo equal to the first built-in. It has to
    // stay a combo, under its own id.
    EXPECT_EQ(last().key.id, 5);
    EXPECT_EQ(gComboIdMapCount, 0);
    // A second empty combo merges with the first.
    Bytes again;
    again.u16(1);
    again.comboEntry(6, u"Other");
    again.u16(0);
    again.tail();
    ASSERT_TRUE(again.read(120));
    EXPECT_EQ(comboCount(), 1);
    // The names differ, but only the contents count. Id 6 is therefore mapped to 5 and no second
    // entry appears.
    ASSERT_EQ(gComboIdMapCount, 1);
    EXPECT_EQ(gComboIdMap[0].newId, 5u);
}

TEST_F(CatalogueStorage, BadBlocksAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the builders below capture nothing; the block
        // is passed in.
        void (*build)(Bytes&);
    };
    const Case cases[] = {
        {"four parameters",
         [](Bytes& b) {
             b.u16(1);
             b.entry(kEffectTypeCombo, 0, 4, u"x",
                     [&b] {
                         for (int i = 0; i < 4; ++i) {
                             b.parameter(0, 0, 100, 100, 10);
                         }
                     },
                     4);
             // The parameter count agrees with the four records written, so it is the number four
             // that is refused and not a shortage of bytes.
             b.u16(0);
             b.tail();
         }},
        {"two parameters for Level",
         [](Bytes& b) {
             b.u16(1);
             b.comboEntry(4, u"x");
             b.u16(1);
             b.entry(kEffectTypeLevel, 0, 0, u"L",
                     [&b] {
                         b.parameter(0.5f, 0.5f, 50, 1, 1);
                         b.parameter(0.5f, 0.5f, 50, 1, 1);
                     },
                     2);
             b.tail();
         }},
        {"more members than bytes",
         [](Bytes& b) {
             b.u16(1);
             b.comboEntry(4, u"x");
             // Only the four bytes of tail() follow, far fewer than 60000 members would need.
             b.u16(60000);
             b.tail();
         }},
        {"an envelope at the point limit",
         [](Bytes& b) {
             b.u16(1);
             b.comboEntry(4, u"x");
             b.u16(1);
             b.entry(kEffectTypeLevel, 0, 0, u"L",
                     [&b] {
                         // The record is written by hand because parameter() takes the point count
                         // from its list. The fields match that layout up to the count, and no
                         // points follow.
                         b.line(u"");
                         b.u16(0);
                         for (int i = 0; i < 7; ++i) {
                             b.f32(0.5f);
                         }
                         b.u32(0);
                         b.u32(kMaxEnvelopePoints);
                     },
                     1);
             b.tail();
         }},
        {"a member record of the combo type 6",
         [](Bytes& b) {
             b.u16(1);
             // A Level record stands where the block must have a combo's own record.
             b.levelMember(0, 0.5f);
             b.u16(0);
             b.tail();
         }},
        {"cut short", [](Bytes& b) { b.u16(1); b.comboEntry(4, u"x"); }},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh catalogue, so the count of 0 below shows that a refused
        // block leaves nothing behind, even when the combo's own record was sound and a later
        // member was not.
        resetCatalogue();
        ASSERT_TRUE(registerBuiltinEffects());
        Bytes b;
        c.build(b);
        EXPECT_FALSE(b.read(120)) << c.what;
        EXPECT_EQ(comboCount(), 0) << c.what;
    }
}

TEST_F(CatalogueStorage, LongNamesAreCutAt127Units) {
    Bytes b;
    b.u16(1);
    b.comboEntry(4, std::u16string(200, u'n'));
    b.u16(0);
    b.tail();
    // Success also shows that all 200 units were consumed. Stopping at 127 would leave the rest of
    // the name to be read as the fields that follow.
    ASSERT_TRUE(b.read(120));
    EXPECT_EQ(std::u16string(last().name), std::u16string(127, u'n'));
}

TEST_F(CatalogueStorage, AnInvalidTrackWritesAnEmptyBlock) {
    FILE* file = std::tmpfile();
    ASSERT_TRUE(writeDocumentCatalogueBlock(file, -1));
    // The two bytes are the 16-bit combo count, so a reader still finds a complete block with no
    // combos in it.
    EXPECT_EQ(std::ftell(file), 2);
    std::fclose(file);
}

}  // namespace
