// The layer type table and Instruments.dat (layout in layer_types.h): the
// reader fills a private table and installs it only when every count and
// length passed its check; the fill step then gives the built-in slots their
// names and defaults, so a missing or refused file yields the built-in types.
// The writer goes through a temporary file. Owns gInstrumentsFileReadOnly.
#include <algorithm>
#include <cstring>
#include <memory>

#include "analysis/analysis_records.h"

// Tested first in writeInstrumentsFile, before the temporary file is touched. findOrAddLayerType
// still adds its type while this is set, but the type then stays in memory.
bool gInstrumentsFileReadOnly = false;

namespace {

constexpr char16_t kInstrumentsFileName[] = u"Instruments.dat";
// Built-in types and the first user type.
constexpr int32_t kFirstUserType = kBuiltinLayerTypes;
// Sizes of the two unpitched types' layers.
constexpr uint32_t kLowUnpitchedType = 19;
constexpr uint32_t kHighUnpitchedType = 20;
constexpr int32_t kLowUnpitchedSize = 10;
constexpr int32_t kHighUnpitchedSize = 13;

// Both ends of a range count: type 19 falls in {18, 20} and gets 0xFFFFFF, while 35 is in no row
// and gets kOtherTypeColour. The lookup takes the first row that fits, so rows may stand in any
// order as long as their ranges do not overlap.
struct TypeColour {
    uint16_t first;
    uint16_t last;
    int32_t colour;
};
// Default colours (0x00BBGGRR) by type number; every other type is dark grey.
constexpr TypeColour kTypeColours[] = {
    {0, 0, 0xC0C0C0},   {1, 2, 0x9AFFFF},   {3, 3, 0x4040FF},   {12, 12, 0x4040FF},
    {4, 5, 0xFFE1BA},   {32, 32, 0xFFE1BA}, {36, 36, 0xFFE1BA}, {6, 6, 0xFF7070},
    {7, 7, 0xFF5050},   {15, 15, 0xFF5050}, {8, 8, 0xFF2020},   {9, 9, 0xEAE3FF},
    {10, 10, 0xAACFFF}, {11, 11, 0x5350FF}, {13, 13, 0x7EFF74}, {16, 16, 0x7EFF74},
    {45, 45, 0x7EFF74}, {14, 14, 0x28DC24}, {17, 17, 0x28DC24}, {18, 20, 0xFFFFFF},
    {30, 31, 0xFFFFFF}, {38, 38, 0xFFFFFF}, {44, 44, 0xFFFFFF}, {21, 21, 0xCAC4FF},
    {22, 22, 0x6C66FF}, {23, 23, 0x2623DC}, {24, 24, 0x7BA6E6}, {25, 25, 0xBBE4FF},
    {26, 26, 0x697ECC}, {27, 27, 0xA4FF97}, {28, 28, 0xC9FFBA}, {29, 29, 0x58FF51},
    {33, 33, 0xFFBAE1}, {42, 43, 0xFFBAE1}, {34, 34, 0xFF80FF}, {41, 41, 0xFF80FF},
    {39, 39, 0x6CD2D2}, {40, 40, 0xC060C0},
};
constexpr int32_t kOtherTypeColour = 0x404040;

void freeEntryLists(LayerTypeEntry& entry) {
    freeEffectInstanceList(&entry.effects, nullptr, &entry.effectCount, &entry.effectCapacity);
    freeEffectInstanceList(&entry.inputEffects, nullptr, &entry.inputEffectCount, &entry.inputEffectCapacity);
}

// The lists are freed before the entry is zeroed, since zeroing loses the pointers to them. An
// all-zero entry is a free slot, because its name is empty.
void clearEntry(LayerTypeEntry& entry) {
    freeEntryLists(entry);
    std::memset(static_cast<void*>(&entry), 0, sizeof(entry));
}

// Reads the file into table; false (table holding only what it allocated)
// for a malformed file; *readable false for a missing file or another format.
bool readTable(LayerTypeEntry* table, bool* readable) {
    *readable = false;
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, kInstrumentsFileName)) {
        return false;
    }
    // The file is opened for reading only if it exists; a missing file leaves *readable false,
    // like one of another format.
    FILE* file = fileExists(path) ? openFile(path, kOpenRead, false, 0) : nullptr;
    if (file == nullptr) {
        return false;
    }
    RecordInput input(file, openFileLength(file));
    if (input.u16() != kInstrumentsFileFormat || input.failed) {
        closeFile(file);
        return false;
    }
    *readable = true;
    const int32_t version = input.u16();
    const uint32_t count = input.u16();
    // The count is checked before either loop runs because it bounds the writes into table, which
    // has kMaxLayerTypes entries: 1,024 passes and 1,025 is refused.
    bool ok = !input.failed && version >= kOldestDocumentVersion && version <= kDocumentVersion &&
              count <= static_cast<uint32_t>(kMaxLayerTypes);
    // The file holds the fixed fields of all entries first and their extras after them, so two
    // passes are needed. Each pass stops at the first entry that fails.
    for (uint32_t i = 0; ok && i < count; ++i) {
        LayerTypeEntry& entry = table[i];
        ok = input.wideLine(entry.name, kNameLength);
        entry.colour = input.i32();
        entry.options = input.i32();
        entry.size = input.i32();
        entry.flags = input.i32();
        // The result of the name read is kept and joined with the state of the input after the
        // four numbers, so one test covers the whole entry.
        ok = ok && !input.failed;
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
        LayerTypeEntry& entry = table[i];
        entry.input = input.i32();
        // Evaluation stops at the first failure, so the second list is not read from a bad
        // position. Lists read up to then stay in table, and readInstrumentsFile frees them.
        ok = !input.failed &&
             readEffectList(input, &entry.effects, nullptr, &entry.effectCount, &entry.effectCapacity,
                            kEffectListLayer, version) &&
             readEffectList(input, &entry.inputEffects, nullptr, &entry.inputEffectCount,
                            &entry.inputEffectCapacity, kEffectListLayer, version);
    }
    closeFile(file);
    return ok;
}

void fillBuiltInSlots() {
    for (int32_t slot = 0; slot < kMaxLayerTypes; ++slot) {
        LayerTypeEntry& entry = gLayerTypes[slot];
        // A slot with a name keeps all its values, so what the file says of a built-in type wins
        // over the defaults.
        if (entry.name[0] != 0) {
            continue;
        }
        const InstrumentTimbreType* type = slot < kBuiltinLayerTypes ? gInstrumentTimbreTypes[slot] : nullptr;
        // A nameless slot may still hold values or effect lists from the file; clearing it frees
        // them before the slot is filled or left free.
        clearEntry(entry);
        if (type == nullptr || type->name[0] == 0) {
            continue;
        }
        wideCopy(entry.name, kNameLength, type->name);
        entry.colour = defaultLayerTypeColour(static_cast<uint32_t>(slot));
        entry.size = defaultLayerTypeSize(static_cast<uint32_t>(slot));
        // This must follow the copying of the name, as layerTypePercussionClass reads the name
        // from this slot and returns 0 for an empty one.
        entry.flags = layerTypePercussionClass(static_cast<uint32_t>(slot));
    }
}

// Walks the notes of the track's first note list and compares the first type slot of each,
// stopping at the first hit. The cost grows with the number of notes. A track that cannot be
// resolved carries nothing.
bool slotCarriedByNotes(int32_t track, int32_t slot) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody* body = list.notes[i].body;
        if (body != nullptr && body->layerTypeSlots[0].type == slot) {
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t defaultLayerTypeColour(uint32_t type) {
    // kNoLayerType shares the colour of type 0, 0xC0C0C0, instead of falling through to dark grey.
    const uint32_t id = type == kNoLayerType ? 0 : type;
    for (const TypeColour& row : kTypeColours) {
        if (id >= row.first && id <= row.last) {
            return row.colour;
        }
    }
    return kOtherTypeColour;
}

int32_t defaultLayerTypeSize(uint32_t type) {
    if (type == kLowUnpitchedType) {
        return kLowUnpitchedSize;
    }
    if (type == kHighUnpitchedType) {
        return kHighUnpitchedSize;
    }
    return kDefaultLayerTypeSize;
}

int32_t defaultColourForName(const char16_t* name) {
    const int32_t id = builtInTimbreTypeByName(name);
    return defaultLayerTypeColour(static_cast<uint32_t>(id));
}

void readInstrumentsFile() {
    char16_t path[kMaxPath];
    // On a requested reset the file is deleted before it is read, so the read finds none and the
    // table is filled from the built-in types.
    if (gStartupResetRequested && sharedDataPath(path, kInstrumentsFileName) && fileExists(path)) {
        (void)deleteFile(path);
    }
    // The entries are value-initialised, so slots past the file's count are nameless and free
    // without the reader touching them. Reading into this table keeps gLayerTypes as it was if the
    // file turns out bad halfway.
    auto table = std::make_unique<LayerTypeEntry[]>(kMaxLayerTypes);
    bool readable = false;
    const bool ok = readTable(table.get(), &readable);
    if (ok) {
        for (int32_t slot = 0; slot < kMaxLayerTypes; ++slot) {
            clearEntry(gLayerTypes[slot]);
            // The plain copy hands the effect lists over to gLayerTypes. They must not be freed
            // through table afterwards, which is why freeEntryLists runs on it in the failure
            // branch alone. The old lists of the slot went with clearEntry just before.
            gLayerTypes[slot] = table[slot];
        }
    } else {
        for (int32_t slot = 0; slot < kMaxLayerTypes; ++slot) {
            freeEntryLists(table[slot]);
        }
    }
    fillBuiltInSlots();
    if (gDocumentPanelHooks.checkFreeLayerTypeSlot != nullptr) {
        gDocumentPanelHooks.checkFreeLayerTypeSlot();
    }
}

bool writeInstrumentsFile(bool releaseNames) {
    char16_t path[kMaxPath];
    char16_t temporary[kMaxPath];
    // The tests run from left to right: path is filled by the second before the third builds the
    // temporary name from it. The temporary file lies beside the real one, so the final
    // replacement stays within one folder.
    if (gInstrumentsFileReadOnly || !sharedDataPath(path, kInstrumentsFileName) ||
        formatWide(temporary, kMaxPath, u"%s.tmp", path) < 0) {
        return false;
    }
    if (fileExists(temporary)) {
        (void)deleteFile(temporary);
    }
    FILE* file = openFile(temporary, kOpenWrite, isMainThread(), 0);
    if (file == nullptr) {
        return false;
    }
    writeU16LE(file, kInstrumentsFileFormat);
    writeU16LE(file, kDocumentVersion);
    writeU16LE(file, kMaxLayerTypes);
    // All slots are written, free ones with an empty name, because the reader takes a type's
    // number from its position. The order of the fields must match readTable.
    for (LayerTypeEntry& entry : gLayerTypes) {
        writeWideLine(file, entry.name);
        writeI32LE(file, entry.colour);
        writeU32LE(file, static_cast<uint32_t>(entry.options));
        writeU32LE(file, static_cast<uint32_t>(entry.size));
        writeU32LE(file, static_cast<uint32_t>(entry.flags));
        // The name goes as soon as its line is written, before the outcome of the whole write is
        // known. Pass releaseNames only when the table is no longer needed, since a nameless slot
        // counts as free.
        if (releaseNames) {
            entry.name[0] = 0;
        }
    }
    for (const LayerTypeEntry& entry : gLayerTypes) {
        writeU32LE(file, static_cast<uint32_t>(entry.input));
        writeEffectList(file, entry.effects, nullptr, entry.effectCount, kEffectListLayer);
        writeEffectList(file, entry.inputEffects, nullptr, entry.inputEffectCount, kEffectListLayer);
    }
    bool written = syncFile(file) == nullptr;
    // A null result means success. closeFile stands first in the expression so that the file is
    // closed even when syncing failed; with the operands exchanged, a failed sync would leave it
    // open.
    written = closeFile(file) == nullptr && written;
    // The real file is replaced only after the new one was synced and closed without error. On any
    // failure the temporary file is removed and the old file stays in place.
    if (!written || replaceFileAtomically(temporary, path) != nullptr) {
        (void)deleteFile(temporary);
        return false;
    }
    return true;
}

uint16_t findOrAddLayerType(const char16_t* name, int32_t colour, int32_t size, int32_t visuals,
                            int32_t track, uint16_t keepType, uint16_t flags) {
    if (name == nullptr) {
        return kNoLayerType;
    }
    // All slots, built-in ones included, are searched before a free one is taken, so a name in a
    // high slot is found even if a lower slot is free. The match is exact in case, and a type
    // found keeps its own colour, size and visuals.
    for (int32_t slot = 0; slot < kMaxLayerTypes; ++slot) {
        if (gLayerTypes[slot].name[0] != 0 && std::u16string_view(gLayerTypes[slot].name) == std::u16string_view(name)) {
            gLayerTypes[slot].flags |= flags;
            return static_cast<uint16_t>(slot);
        }
    }
    for (int32_t slot = kFirstUserType; slot < kMaxLayerTypes; ++slot) {
        if (gLayerTypes[slot].name[0] != 0) {
            continue;
        }
        // The note scan stands last because it is the costly test. With track 0 and keepType 130,
        // a free slot 128 that notes still carry is passed over, since those notes would take on
        // the new type; slot 130 is taken without a scan.
        const bool usable = track < 0 || keepType == kNoLayerType || slot == keepType ||
                            !slotCarriedByNotes(track, slot);
        if (!usable) {
            continue;
        }
        LayerTypeEntry& entry = gLayerTypes[slot];
        clearEntry(entry);
        wideCopy(entry.name, kNameLength, name);
        entry.colour = colour;
        entry.size = size == 0 ? kDefaultLayerTypeSize : size;
        entry.options = visuals;
        // The class is asked for after the name is in the slot, and joined with the caller's
        // flags, so "Conga 2" gets 0x10000 besides them.
        entry.flags = flags | layerTypePercussionClass(static_cast<uint32_t>(slot));
        (void)writeInstrumentsFile(false);
        // The result of the write is ignored: the type is usable in memory, and a later write
        // carries it along because the whole table is written each time.
        return static_cast<uint16_t>(slot);
    }
    return kNoLayerType;
}
