// Built-in instrument timbre types and the reading of the timbre file "idat"
// into the global store of taught timbres (layout in timbre.h). A file is
// read into a private store first and installed only when every count,
// length and index in it has passed its check; a malformed file leaves the
// store empty. Owns gInstrumentTimbreTypes and the global store.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "document/record_families.h"
#include "document/timbre.h"

// Each load starts from nothing: the type slots are freed, the built-in rows defined, the store
// emptied, and only then is a file tried. The readers share one RecordInput and take their bytes
// strictly in file order: version, type block, note version and flags, groups, descriptions. What
// they allocate belongs to a PendingStore until installStore hands the pointers to the global
// arrays. Descriptions name their group by index, so both arrays are replaced together. Nothing
// here takes a lock, so loading and releasing must not overlap a search of the store.
InstrumentTimbreType* gInstrumentTimbreTypes[kMaxTimbreTypes] = {};
TimbreGroup* gTimbreGroups[kMaxTimbreGroups] = {};
uint32_t gTimbreGroupCount = 0;
TimbreDescription* gTimbreDescriptions[kMaxTimbreDescriptions] = {};
uint32_t gTimbreDescriptionCount = 0;

namespace {

// Per-type entries of the discarded block: versions up to 7 kept 512.
constexpr int32_t kOldTypeBlockEntries = 512;
// Units of a type name in that block, terminator included.
constexpr int32_t kTypeBlockNameLength = 513;
// Oldest version with phases, with the inharmonicity ratio, without group bodies.
constexpr uint32_t kFirstVersionWithPhases = 4;
constexpr uint32_t kFirstVersionWithRatio = 5;
constexpr uint32_t kFirstVersionWithoutBodies = 6;

// The order of these fields is not the parameter order of defineTimbreType, so
// loadInstrumentTimbres passes them by name. The Piano row reads: notes 21 to 108, ceiling 108,
// attack ratio 8, vibrato depth 0, pitch spread 0.1, timbre variation 0.2, minimum duration 0.15,
// spread rate 1, flags 0x80.
struct BuiltInType {
    int32_t id;
    const char16_t* name;
    uint8_t lowestNote;
    uint8_t highestNote;
    // May lie above highestNote: matchTimbre still admits notes up to here, at half their score.
    // Guitar ends at 88 with a ceiling of 90, so note 89 counts half and note 91 is refused.
    uint8_t matchCeiling;
    float maxAttackRatio;
    float maxVibratoDepth;
    float maxPitchSpread;
    float maxTimbreVariation;
    float minDuration;
    float maxPitchSpreadRate;
    int32_t flags;
};

// The built-in table. Ids 35 and 46..127 have no type.
constexpr BuiltInType kBuiltInTypes[] = {
    {0, u"Other", 0, 127, 127, 4, 3, 4, 1, 0, 8, 0x00},
    {1, u"Voice", 41, 91, 91, 4, 1.5f, 4, 1, 0, 8, 0xA3},
    {2, u"F. Voice", 53, 91, 91, 4, 1.5f, 4, 1, 0, 8, 0xA3},
    {3, u"Piano", 21, 108, 108, 8, 0, 0.1f, 0.2f, 0.15f, 1, 0x80},
    {4, u"Guitar", 40, 88, 90, 4, 0.4f, 4, 0, 0.1f, 8, 0x28},
    {5, u"E. Guitar", 40, 88, 90, 2, 0, 4, 0, 0.1f, 8, 0x28},
    {6, u"Dist. Guitar", 40, 88, 90, 2, 0.4f, 4, 0, 0.1f, 8, 0x20},
    {7, u"Bass", 28, 67, 67, 4, 0, 4, 0.2f, 0.25f, 4, 0x00},
    {8, u"Dbl Bass", 28, 67, 67, 2, 0, 4, 0.2f, 0.25f, 4, 0x00},
    {9, u"Flute", 60, 103, 103, 1, 0.15f, 0.8f, 0.23f, 0, 2, 0x01},
    {10, u"Trumpet", 54, 84, 84, 2, 0, 0.8f, 0.25f, 0, 1, 0x01},
    {11, u"Clarinet", 50, 96, 96, 2.7f, 0, 0.1f, 0.3f, 0, 1, 0x41},
    {12, u"Sax", 44, 80, 80, 3, 0, 4, 0.5f, 0, 2, 0x09},
    {13, u"Violin", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0xC5},
    {14, u"Cello", 36, 67, 81, 2, 1.5f, 4, 0.2f, 0, 2, 0x47},
    {15, u"Bass (Synth)", 28, 67, 67, 4, 0, 4, 0.2f, 0.25f, 4, 0x00},
    {16, u"Violin (Synth)", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0x45},
    {17, u"Cello (Synth)", 36, 81, 81, 2, 1.5f, 4, 0.2f, 0, 2, 0x45},
    {18, u"Beep", 69, 83, 83, 2, 0, 0.3f, 0.2f, 0.1f, 1, 0x01},
    {19, u"Unpitched (Low)", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {20, u"Unpitched (High)", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {21, u"Piccolo", 60, 103, 103, 1, 0.15f, 0.8f, 0.23f, 0, 2, 0x01},
    {22, u"Oboe", 50, 96, 96, 2.7f, 0, 0.1f, 0.3f, 0, 1, 0x41},
    {23, u"Bassoon", 50, 96, 96, 2.7f, 0, 0.1f, 0.3f, 0, 1, 0x41},
    {24, u"French Horn", 54, 84, 84, 2, 0, 0.8f, 0.25f, 0, 1, 0x01},
    {25, u"Trombone", 54, 84, 84, 2, 0, 0.8f, 0.25f, 0, 1, 0x01},
    {26, u"Tuba", 54, 84, 84, 2, 0, 0.8f, 0.25f, 0, 1, 0x01},
    {27, u"Violin I", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0xC5},
    {28, u"Violin II", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0xC5},
    {29, u"Viola", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0xC5},
    {30, u"SFX", 41, 91, 91, 4, 1.5f, 4, 1, 0, 8, 0xA3},
    {31, u"Kick Drum", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {32, u"Drums", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {33, u"Percussion", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {34, u"Harmonics", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {36, u"Snare", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {37, u"Toms", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {38, u"Samples", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00},
    {39, u"Backing Vocal", 41, 91, 91, 4, 1.5f, 4, 1, 0, 8, 0xA3},
    {40, u"Synth", 21, 108, 108, 8, 0, 0.1f, 0.2f, 0.15f, 1, 0x80},
    {41, u"Keyboard", 21, 108, 108, 8, 0, 0.1f, 0.2f, 0.15f, 1, 0x80},
    {42, u"Hihat", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {43, u"Cymbal", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {44, u"Loops", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
    {45, u"Strings", 55, 108, 108, 3, 1.5f, 4, 0.3f, 0, 2, 0xC5},
};
// Ids 0 to 45 without 35 make 45 rows. A row added or dropped without changing this count stops
// the build.
constexpr size_t kBuiltInTypeCount = 45;
static_assert(std::size(kBuiltInTypes) == kBuiltInTypeCount);

// The id must already be in range. An empty slot is fine, since free ignores null, and clearing
// the slot keeps a second call from freeing twice.
void freeType(int32_t id) {
    std::free(gInstrumentTimbreTypes[id]);
    gInstrumentTimbreTypes[id] = nullptr;
}

// The body goes first because its pointer is held in the group being freed.
void freeGroup(TimbreGroup* group) {
    if (group != nullptr) {
        releaseTimbreGroupBody(group);
        std::free(group);
    }
}

// A store being read: owns what it holds until installed.
struct PendingStore {
    // Both vectors hold calloc'd pointers, added as soon as they are allocated, so a record that
    // fails halfway is already owned here.
    std::vector<TimbreGroup*> groups;
    std::vector<TimbreDescription*> descriptions;
    // Runs on every way out of readTimbreFile once the store exists. After installStore the
    // vectors are empty and it frees nothing.
    ~PendingStore() {
        for (TimbreGroup* g : groups) {
            freeGroup(g);
        }
        for (TimbreDescription* d : descriptions) {
            std::free(d);
        }
    }
};

// Moves the input past the block so that the note version comes next; none of its content is kept.
// An entry starts with a presence byte, and zero means nothing else follows for it. After the
// name, an entry holds 30 bytes in version 1, 34 in version 2 and 42 from version 3 on.
bool skipTypeBlock(RecordInput& input, uint32_t version) {
    const int32_t entries = version < kTimbreFileVersion ? kOldTypeBlockEntries : kMaxTimbreTypes;
    char16_t name[kTypeBlockNameLength];
    for (int32_t i = 0; i < entries && !input.failed; ++i) {
        if (input.u8() == 0) {
            continue;
        }
        input.wideLine(name, kTypeBlockNameLength);
        constexpr uint64_t kNotes = 2;
        constexpr uint64_t kFirstFloats = 7 * sizeof(float);
        input.skip(kNotes + kFirstFloats);
        if (version > 1) {
            input.skip(sizeof(uint32_t));
        }
        if (version > 2) {
            input.skip(2 * sizeof(float));
        }
    }
    return !input.failed;
}

// Reads the groups that the descriptions will refer to, so it has to run before readDescriptions.
// The note version and flags matter only for files old enough to carry a body in each group.
bool readGroups(RecordInput& input, uint32_t version, int32_t noteVersion, uint32_t noteFlags,
                PendingStore& store) {
    const uint32_t count = input.u32();
    // This bound also guarantees that installStore's copy fits the global array.
    if (input.failed || count > kMaxTimbreGroups) {
        return input.fail();
    }
    store.groups.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* group = static_cast<TimbreGroup*>(std::calloc(1, sizeof(TimbreGroup)));
        if (group == nullptr) {
            return input.fail();
        }
        store.groups.push_back(group);
        group->pitch = input.u8();
        // Folding on reading files a group taught as type 5 under type 4, so matchTimbre scores it
        // as that type. Other values pass unchecked, and matchTimbre skips those outside its
        // table.
        group->layerType = foldStoredLayerType(input.u16());
        // Kept as read. matchTimbre visits levels from kBestTimbreLevel down to 1, so a group with
        // another value never becomes a candidate.
        group->qualityLevel = input.u8();
        if (!input.wideLine(group->name, kTimbreNameLength)) {
            return false;
        }
        group->sourceTime = input.f32();
        if (version < kFirstVersionWithoutBodies) {
            // Tested inside the loop because only these old files parse note records; a newer file
            // may hold any value here and still load.
            if (noteVersion < kOldestDocumentVersion || noteVersion > kDocumentVersion) {
                return input.fail();
            }
            NoteBody dropped{};
            // The body is parsed only to reach the next group. Its data is released before the
            // result is looked at, so a record read in part is released too, unless firstFrame is
            // -1.
            const bool read = readNoteRecord(input, &dropped, noteVersion, noteFlags, false);
            if (dropped.firstFrame != -1) {
                releaseNoteBodyData(&dropped);
            }
            if (!read) {
                return input.fail();
            }
        }
        // The single field reads above are not checked one by one; this catches a file that ended
        // within them.
        if (input.failed) {
            return false;
        }
    }
    return true;
}

// Must follow readGroups, because each group index is checked against the groups already read.
// Without groups, a file with any description is refused.
bool readDescriptions(RecordInput& input, uint32_t version, PendingStore& store) {
    const uint32_t count = input.u32();
    if (input.failed || count > kMaxTimbreDescriptions) {
        return input.fail();
    }
    // Each description takes at least its count byte and group index.
    if (!input.has(static_cast<uint64_t>(count) * (1 + sizeof(uint32_t)))) {
        return input.fail();
    }
    // By now the rest of the file is known to hold at least five bytes a description, 5,000 for
    // 1,000 of them, so a wrong count in a short file can't cause a large allocation.
    store.descriptions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* d = static_cast<TimbreDescription*>(std::calloc(1, sizeof(TimbreDescription)));
        if (d == nullptr) {
            return input.fail();
        }
        store.descriptions.push_back(d);
        const uint8_t harmonics = input.u8();
        // Checked before the loop, which uses this number to index the level and phase arrays.
        if (harmonics > kMaxHarmonics) {
            return input.fail();
        }
        d->harmonicCount = harmonics;
        for (int32_t h = 0; h < harmonics; ++h) {
            d->level[h] = input.f32();
            // Level and phase alternate in the file, harmonic by harmonic. Older files have levels
            // only, and their phases count as 0.
            d->phase[h] = version >= kFirstVersionWithPhases ? input.f32() : 0.0f;
        }
        d->inharmonicityRatio = version >= kFirstVersionWithRatio ? input.f32() : 0.0f;
        d->groupIndex = input.u32();
        if (input.failed || d->groupIndex >= store.groups.size()) {
            return input.fail();
        }
    }
    return true;
}

// The old store is released first, or its pointers would be overwritten and lost. The order of the
// groups is kept, so the indices checked while reading remain valid.
void installStore(PendingStore& store) {
    releaseTimbreStore();
    gTimbreGroupCount = static_cast<uint32_t>(store.groups.size());
    std::copy(store.groups.begin(), store.groups.end(), gTimbreGroups);
    gTimbreDescriptionCount = static_cast<uint32_t>(store.descriptions.size());
    std::copy(store.descriptions.begin(), store.descriptions.end(), gTimbreDescriptions);
    // Emptying the vectors completes the handover: otherwise the PendingStore's destructor would
    // free what the globals now point to.
    store.groups.clear();
    store.descriptions.clear();
}

// Gives no result: a missing file, an unknown version or a failed check simply leaves the globals
// as they were, which loadInstrumentTimbres has already emptied.
void readTimbreFile(const char16_t* path) {
    FILE* file = fileExists(path) ? openFile(path, kOpenRead, false, kFileBuffer32MiB) : nullptr;
    if (file == nullptr) {
        return;
    }
    RecordInput input(file, openFileLength(file));
    const uint32_t version = input.u32();
    if (input.failed || version == 0 || version > kTimbreFileVersion) {
        closeFile(file);
        return;
    }
    PendingStore store;
    bool ok = skipTypeBlock(input, version);
    // These two values sit between the type block and the groups and are read even if the block
    // failed. The chain below then stops before a reader starts from a wrong position.
    const int32_t noteVersion = input.i32();
    const uint32_t noteFlags = input.u32();
    ok = ok && !input.failed && readGroups(input, version, noteVersion, noteFlags, store) &&
         readDescriptions(input, version, store);
    closeFile(file);
    if (ok) {
        installStore(store);
    }
}

}  // namespace

// Applied to the type numbers of stored groups only; types 2, 5 and 8 keep their own rows in the
// built-in table.
int32_t foldStoredLayerType(int32_t layerType) {
    switch (layerType) {
    case 2:
        return 1;   // "F. Voice" counts as "Voice"
    case 5:
        return 4;   // "E. Guitar" as "Guitar"
    case 8:
        return 7;   // "Dbl Bass" as "Bass"
    default:
        return layerType;
    }
}

// Fills a new entry completely before it replaces the old one, so a failed allocation leaves the
// previous definition in place. An id out of range is ignored. Pointers to the old entry, such as
// those from timbreTypeOf, are invalid after the call.
void defineTimbreType(int32_t id, const char16_t* name, uint8_t lowestNote, uint8_t highestNote,
                      uint8_t matchCeiling, float minDuration, float maxAttackRatio,
                      float maxVibratoDepth, float maxPitchSpread, float maxPitchSpreadRate,
                      float maxTimbreVariation, int32_t flags) {
    if (id < 0 || id >= kMaxTimbreTypes) {
        return;
    }
    auto* type = static_cast<InstrumentTimbreType*>(std::calloc(1, sizeof(InstrumentTimbreType)));
    if (type == nullptr) {
        return;
    }
    wideCopy(type->name, kTimbreNameLength, name != nullptr ? name : u"");
    type->lowestNote = lowestNote;
    type->highestNote = highestNote;
    type->matchCeiling = matchCeiling;
    type->minDuration = minDuration;
    type->maxAttackRatio = maxAttackRatio;
    type->maxVibratoDepth = maxVibratoDepth;
    type->maxPitchSpread = maxPitchSpread;
    type->maxPitchSpreadRate = maxPitchSpreadRate;
    type->maxTimbreVariation = maxTimbreVariation;
    type->flags = flags;
    // Freed only after the name was copied, so the caller may pass the name held in the entry that
    // is being replaced.
    freeType(id);
    gInstrumentTimbreTypes[id] = type;
}

// Leaves a named type whose limits are all zero. With a ceiling of 0, matchTimbre refuses it for
// any note above pitch 0.
void resetTimbreType(int32_t id, const char16_t* name) {
    if (id >= 0 && id < kMaxTimbreTypes) {
        defineTimbreType(id, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
}

void loadInstrumentTimbres(const char16_t* baseName) {
    // Needed besides the loop below, which replaces only ids with a built-in row: a type defined
    // at id 35 or from 46 on would otherwise survive a reload.
    for (int32_t id = 0; id < kMaxTimbreTypes; ++id) {
        freeType(id);
    }
    for (const BuiltInType& t : kBuiltInTypes) {
        defineTimbreType(t.id, t.name, t.lowestNote, t.highestNote, t.matchCeiling, t.minDuration,
                         t.maxAttackRatio, t.maxVibratoDepth, t.maxPitchSpread, t.maxPitchSpreadRate,
                         t.maxTimbreVariation, t.flags);
    }
    // Done before the path is known, so a failed load ends with no taught timbres rather than
    // those of the previous file.
    releaseTimbreStore();
    char16_t path[kMaxPath];
    // A null base name selects the resource file. If no path can be formed, the built-in types
    // still stand.
    const bool named = baseName != nullptr
                           ? formatWide(path, kMaxPath, u"%s.idat", baseName) >= 0
                           : resourcePath(path, u"idat");
    if (named) {
        readTimbreFile(path);
    }
}

void releaseTimbreGroupBody(TimbreGroup* group) {
    if (group != nullptr && group->body != nullptr) {
        deleteNoteBody(group->body);
        group->body = nullptr;
    }
}

// The counts are cleared last because the loops depend on them. Calling it again does nothing.
void releaseTimbreStore() {
    for (uint32_t i = 0; i < gTimbreGroupCount && i < kMaxTimbreGroups; ++i) {
        freeGroup(gTimbreGroups[i]);
        gTimbreGroups[i] = nullptr;
    }
    for (uint32_t i = 0; i < gTimbreDescriptionCount && i < kMaxTimbreDescriptions; ++i) {
        std::free(gTimbreDescriptions[i]);
        gTimbreDescriptions[i] = nullptr;
    }
    gTimbreGroupCount = 0;
    gTimbreDescriptionCount = 0;
}

// After this, timbreTypeOf gives null and builtInTimbreTypeByName gives 0 until types are defined
// again.
void releaseTimbreData() {
    for (int32_t id = 0; id < kMaxTimbreTypes; ++id) {
        freeType(id);
    }
    releaseTimbreStore();
}

// Zero stands both for type 0 and for no match, which is why the search starts at 1. It looks at
// the current table, so redefined names count, and the lowest id wins among equal names.
int32_t builtInTimbreTypeByName(const char16_t* name) {
    if (name == nullptr) {
        return 0;
    }
    for (int32_t id = 1; id < kMaxTimbreTypes; ++id) {
        const InstrumentTimbreType* type = gInstrumentTimbreTypes[id];
        if (type != nullptr && compareNoCase(type->name, name) == 0) {
            return id;
        }
    }
    return 0;
}

// A layer without a type is treated as type 0. Ids out of range and empty slots give null, so
// callers have to check.
const InstrumentTimbreType* timbreTypeOf(int32_t layerType) {
    const int32_t id = layerType == kNoLayerType ? 0 : layerType;
    return id >= 0 && id < kMaxTimbreTypes ? gInstrumentTimbreTypes[id] : nullptr;
}
