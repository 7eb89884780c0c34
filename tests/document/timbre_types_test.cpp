// The built-in timbre types and the reading of the timbre file: every
// version's layout, the store installed only from a well-formed file, and
// every count, length and index of a malformed one refused.
#include <cstdint>
#include <string>
#include <vector>

#include "document/record_families.h"
#include "document/timbre.h"
#include "document_fixture.h"

namespace {

// A timbre file built field by field (layout in document/timbre.h).
struct TimbreFile {
    // The helpers only append, so a file is right only if its fields are pushed in exactly the
    // order the reader takes them.
    std::vector<uint8_t> bytes;
    void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    // Low byte first, so 0x0102 is appended as 02 01. u32 puts its low half first in the same way,
    // which makes the whole file little-endian.
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // The bit pattern is copied, not the value: converting 1.5f to an integer would store 1 and
    // lose the fraction.
    void f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    // The text carries no length. The carriage return and line feed mark its end, each written as
    // a 16-bit unit like the characters.
    void line(const std::u16string& text) {
        for (char16_t c : text) {
            u16(c);
        }
        u16(0x000D);
        u16(0x000A);
    }
};

struct Group {
    uint8_t pitch;
    // The number as stored in the file. The layerType read from it can differ: a stored 5 comes
    // back as 4.
    uint16_t type;
    uint8_t level;
    std::u16string name;
    float time;
};
struct Description {
    std::vector<float> levels;
    // Needs at least as many entries as levels, because timbreFile indexes both with the same h
    // from version 4 on.
    std::vector<float> phases;
    float ratio;
    // Index into the groups of the same file, written unchecked so that a test can point it past
    // them.
    uint32_t group;
};

// A whole file of a version: an empty per-type block except for one entry,
// the groups and the descriptions.
TimbreFile timbreFile(uint32_t version, const std::vector<Group>& groups, const std::vector<Description>& descriptions) {
    TimbreFile f;
    f.u32(version);
    // The number of entries is not stored but follows from the version, so a wrong choice here
    // would shift every field behind the block.
    const int32_t entries = version < 8 ? 512 : 128;
    for (int32_t i = 0; i < entries; ++i) {
        const bool present = i == 3;
        // An absent entry is this single 0 byte. In version 8 the block is therefore 127 zero
        // bytes and the filled entry 3.
        f.u8(present ? 1 : 0);
        if (present) {
            f.line(u"Piano");
            f.u8(21);
            f.u8(108);
            for (int32_t k = 0; k < 7; ++k) {
                f.f32(1.0f);
            }
            // Later versions append to the entry: four bytes from version 2 and two more floats
            // from version 3.
            if (version > 1) {
                f.u32(0x80);
            }
            if (version > 2) {
                f.f32(0.0f);
                f.f32(1.0f);
            }
        }
    }
    f.u32(kDocumentVersion);
    f.u32(kTimbreFileFormatFlags);
    f.u32(static_cast<uint32_t>(groups.size()));
    for (const Group& g : groups) {
        f.u8(g.pitch);
        f.u16(g.type);
        f.u8(g.level);
        f.line(g.name);
        f.f32(g.time);
        // Versions 3, 4 and 5 of the layout test take this path and still expect the loaded group
        // to have a null body.
        if (version < 6) {
            f.u32(0);   // an empty note-body record
        }
    }
    f.u32(static_cast<uint32_t>(descriptions.size()));
    for (const Description& d : descriptions) {
        // The count takes one byte, so 49 harmonics can be written as they are, while 256 would
        // wrap to 0.
        f.u8(static_cast<uint32_t>(d.levels.size()));
        for (size_t h = 0; h < d.levels.size(); ++h) {
            f.f32(d.levels[h]);
            // Each phase directly follows its level, giving level, phase, level, phase. Before
            // version 4 the levels stand alone and the loaded phases are expected to be 0.
            if (version >= 4) {
                f.f32(d.phases[h]);
            }
        }
        if (version >= 5) {
            f.f32(d.ratio);
        }
        f.u32(d.group);
    }
    return f;
}

const std::vector<Group> kGroups = {{60, 3, 5, u"Song", 1.5f}, {64, 5, 4, u"Song", 2.0f}};
// The harmonic counts 2, 1 and 3 differ, so a reader that assumes a fixed record size loses its
// place before the last description.
const std::vector<Description> kDescriptions = {
    {{1000.0f, 500.0f}, {0.0f, 0.25f}, 1.5f, 0},
    {{800.0f}, {0.0f}, 0.0f, 1},
    {{700.0f, 300.0f, 100.0f}, {0.0f, 0.1f, 0.2f}, 0.5f, 1},
};

class TimbreTypes : public DocumentTest {
protected:
    void TearDown() override {
        // The timbre store is global and outlives the fixture, so what a test loaded is released
        // here before the base class tears down.
        releaseTimbreData();
        DocumentTest::TearDown();
    }
    // Writes the file as "<dir>/base.idat" and reads it.
    void load(const std::vector<uint8_t>& bytes) {
        // The loader is given the path without ".idat", while the file on disk carries it.
        writeFileBytes(dir.file("base.idat"), bytes);
        loadInstrumentTimbres(dir.wideFile("base").c_str());
    }
    TempDir dir;
};

// Counts the occupied slots of the global table; an id without a type has a null slot.
int32_t builtInTypeCount() {
    int32_t count = 0;
    for (const InstrumentTimbreType* type : gInstrumentTimbreTypes) {
        count += type != nullptr ? 1 : 0;
    }
    return count;
}

TEST_F(TimbreTypes, WithoutATimbreFileTheBuiltInTypesStandAloneAndTheStoreIsEmpty) {
    loadInstrumentTimbres(dir.wideFile("missing").c_str());
    // The table lists 45 types (0..34, 36..45); no id 35, none from 46.
    EXPECT_EQ(builtInTypeCount(), 45);
    EXPECT_EQ(gInstrumentTimbreTypes[35], nullptr);
    EXPECT_EQ(gInstrumentTimbreTypes[46], nullptr);
    EXPECT_EQ(gTimbreGroupCount, 0u);
    EXPECT_EQ(gTimbreDescriptionCount, 0u);
    const InstrumentTimbreType& guitar = *gInstrumentTimbreTypes[4];
    EXPECT_EQ(std::u16string(guitar.name), u"Guitar");
    EXPECT_EQ(guitar.lowestNote, 40);
    EXPECT_EQ(guitar.highestNote, 88);
    EXPECT_EQ(guitar.matchCeiling, 90);
    EXPECT_EQ(guitar.flags, 0x28);
    EXPECT_FLOAT_EQ(gInstrumentTimbreTypes[14]->maxTimbreVariation, 0.2f);
    EXPECT_FLOAT_EQ(gInstrumentTimbreTypes[3]->minDuration, 0.15f);
    // The lookup ignores case. A name that is not found gives 0, which is also the id of "Other",
    // so 0 alone does not tell the two apart.
    EXPECT_EQ(builtInTimbreTypeByName(u"guitar"), 4);
    EXPECT_EQ(builtInTimbreTypeByName(u"Other"), 0);   // id 0 is not searched
    EXPECT_EQ(builtInTimbreTypeByName(u"Kazoo"), 0);
}

TEST_F(TimbreTypes, EveryVersionReadsItsOwnLayout) {
    struct Case {
        uint32_t version;
        bool phases;
        bool ratio;
    };
    const Case cases[] = {{3, false, false}, {4, true, false}, {5, true, true}, {7, true, true}, {8, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Every case loads over the store of the one before. The counts must stay at 2 and 3,
        // which shows that a load replaces the store and does not add to it.
        load(timbreFile(c.version, kGroups, kDescriptions).bytes);
        ASSERT_EQ(gTimbreGroupCount, 2u);
        ASSERT_EQ(gTimbreDescriptionCount, 3u);
        EXPECT_EQ(gTimbreGroups[0]->pitch, 60);
        EXPECT_EQ(gTimbreGroups[0]->layerType, 3);
        EXPECT_EQ(gTimbreGroups[0]->qualityLevel, 5);
        EXPECT_EQ(std::u16string(gTimbreGroups[0]->name), u"Song");
        EXPECT_FLOAT_EQ(gTimbreGroups[0]->sourceTime, 1.5f);
        EXPECT_EQ(gTimbreGroups[0]->body, nullptr);
        EXPECT_EQ(gTimbreGroups[1]->layerType, 4);   // stored as 5, "E. Guitar"
        // The last description is checked because its values come out right only if everything
        // before it was read at its proper size.
        const TimbreDescription& d = *gTimbreDescriptions[2];
        EXPECT_EQ(d.harmonicCount, 3);
        EXPECT_FLOAT_EQ(d.level[1], 300.0f);
        EXPECT_FLOAT_EQ(d.phase[2], c.phases ? 0.2f : 0.0f);
        EXPECT_FLOAT_EQ(d.inharmonicityRatio, c.ratio ? 0.5f : 0.0f);
        EXPECT_EQ(d.groupIndex, 1u);
    }
}

TEST_F(TimbreTypes, ANewerVersionIsIgnored) {
    // A good file is loaded first, so the zero counts below show that the store was emptied and
    // not merely never filled.
    load(timbreFile(8, kGroups, kDescriptions).bytes);
    ASSERT_EQ(gTimbreGroupCount, 2u);
    TimbreFile newer = timbreFile(8, kGroups, kDescriptions);
    // The version is the first field and little-endian, so changing byte 0 turns 8 into 9 and
    // leaves the rest a valid version 8 file.
    newer.bytes[0] = 9;
    load(newer.bytes);
    EXPECT_EQ(gTimbreGroupCount, 0u);
    EXPECT_EQ(gTimbreDescriptionCount, 0u);
    EXPECT_EQ(builtInTypeCount(), 45);
}

TEST_F(TimbreTypes, AMalformedFileIsRefusedWhole) {
    const std::u16string longName(128, u'x');
    struct Case {
        const char* name;
        TimbreFile file;
    };
    // Each file breaks one limit and is otherwise well formed. With two groups the valid indices
    // are 0 and 1, so 2 is the first one past them.
    const std::vector<Case> cases = {
        {"name of 128 units", timbreFile(8, {{60, 3, 5, longName, 0.0f}}, {})},
        {"49 harmonics", timbreFile(8, kGroups, {{std::vector<float>(49, 1.0f), std::vector<float>(49, 0.0f), 0.0f, 0}})},
        {"group index past the groups", timbreFile(8, kGroups, {{{1.0f}, {0.0f}, 0.0f, 2}})},
        {"2,049 groups", timbreFile(8, std::vector<Group>(2049, kGroups[0]), {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(timbreFile(8, kGroups, kDescriptions).bytes);
        ASSERT_EQ(gTimbreGroupCount, 2u);
        load(c.file.bytes);
        EXPECT_EQ(gTimbreGroupCount, 0u);
        EXPECT_EQ(gTimbreDescriptionCount, 0u);
    }
}

TEST_F(TimbreTypes, ACountBeyondTheStoreIsRefusedBeforeAnythingIsRead) {
    // 16,385 descriptions announced: the count alone refuses the file.
    TimbreFile f = timbreFile(8, kGroups, {});
    // Without descriptions the file ends with their count, so dropping four bytes removes exactly
    // that field and the next line writes the oversized one in its place.
    f.bytes.resize(f.bytes.size() - 4);
    f.u32(kMaxTimbreDescriptions + 1);
    load(f.bytes);
    EXPECT_EQ(gTimbreGroupCount, 0u);
    EXPECT_EQ(gTimbreDescriptionCount, 0u);
}

TEST_F(TimbreTypes, AFileCutAtAnyPointLeavesTheStoreEmpty) {
    const std::vector<uint8_t> whole = timbreFile(8, kGroups, kDescriptions).bytes;
    // Lengths run from 0 in steps of 7. As 7 is odd, the cuts fall at changing offsets within the
    // two- and four-byte fields, and the loop stops short of the whole file.
    for (size_t length = 0; length < whole.size(); length += 7) {
        SCOPED_TRACE(length);
        load(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(gTimbreGroupCount, 0u);
        EXPECT_EQ(gTimbreDescriptionCount, 0u);
    }
    // The uncut file loads, so the empty stores above are due to the cuts and not to the bytes
    // themselves.
    load(whole);
    EXPECT_EQ(gTimbreDescriptionCount, 3u);
}

TEST_F(TimbreTypes, DefiningATypeReplacesItsRecord) {
    loadInstrumentTimbres(dir.wideFile("missing").c_str());
    defineTimbreType(3, u"Grand", 30, 90, 100, 0.2f, 6.0f, 0.1f, 0.2f, 0.5f, 0.3f, 0x80);
    const InstrumentTimbreType& grand = *gInstrumentTimbreTypes[3];
    EXPECT_EQ(std::u16string(grand.name), u"Grand");
    EXPECT_EQ(grand.matchCeiling, 100);
    EXPECT_FLOAT_EQ(grand.maxPitchSpreadRate, 0.5f);
    EXPECT_FLOAT_EQ(grand.maxTimbreVariation, 0.3f);
    resetTimbreType(3, u"Empty");
    EXPECT_EQ(gInstrumentTimbreTypes[3]->highestNote, 0);
    resetTimbreType(200, u"Ignored");   // no slot beyond 127
    // Still 45: the reset leaves an empty record in slot 3 instead of clearing the slot, and id
    // 200 adds nothing.
    EXPECT_EQ(builtInTypeCount(), 45);
}

}  // namespace
