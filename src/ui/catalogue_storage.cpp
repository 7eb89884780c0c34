// The effects-catalogue block of documents and of the status file: the
// combos a document uses (or all of them), written field by field, read back
// with every count checked, merged into the running catalogue (equal combos
// reused, clashing ids renumbered) and the document's combo ids remapped.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document/track_store.h"
#include "editing/effect_types.h"
#include "ui/catalogue_panel.h"
#include "utils/utils.h"

// Saves combos to a file and brings them back into the running catalogue. The writer marks the
// entries that a track's effect lists reach, nested members included, then writes a count and the
// marked combos; the status file gets all combos. On reading, a combo is merged with an equal one
// or appended, and gComboIdMap notes the ids that changed on the way. The document still holds the
// old ids after that, so remapDocumentComboIds has to run once after readEffectsCatalogue and
// before the next read, which empties the map.
CatalogueIdPair* gComboIdMap = nullptr;
// Set back to 0 for each read, while the array and its capacity are kept and filled again.
int32_t gComboIdMapCount = 0;

namespace {

int32_t gComboIdMapCapacity = 0;
constexpr int32_t kIdMapGrowth = 64;
// A name read longer than this is refused; up to it, names are cut at 127 units.
constexpr int32_t kLongestNameRead = 1024;
// Bytes of the smallest entry record (an empty name, no parameters).
constexpr uint64_t kSmallestEntryRecord = 8 + 1 + 4 + 2 + 2 + 1 + 2;

// Writes the part that combos and their members share, in the order in which readRecord takes it
// back; a change of field or width here needs the same change there.
template <typename Record>
void writeRecord(FILE* file, const Record& record) {
    writeU64LE(file, catalogueRowKey(record.key));
    (void)writeFileByte(file, 0);
    writeWideLine(file, record.name);
    writeU16LE(file, record.picture);
    writeU16LE(file, record.glyph);
    (void)writeFileByte(file, record.descriptorCount);
    for (int32_t p = 0; p < record.descriptorCount; ++p) {
        const ParamDescriptor& d = record.descriptors[p];
        writeWideLine(file, d.name);
        writeU16LE(file, d.pictureKind);
        writeFloatLE(file, d.position);
        writeFloatLE(file, d.reserved);
        writeFloatLE(file, d.defaultValue);
        writeFloatLE(file, d.step);
        writeFloatLE(file, d.neutralPosition);
        writeFloatLE(file, d.range);
        writeFloatLE(file, d.envelopeTimeSpan);
        writeI32LE(file, static_cast<int32_t>(d.colour));
        writePointList(file, d.envelope);
    }
    writeU16LE(file, record.flagByte);
}

// A nested combo is written as a plain member, by key and name, so its own members have to come
// from a combo record elsewhere in the block.
void writeComboRecord(FILE* file, const CatalogueEntry& combo) {
    writeRecord(file, combo);
    writeU16LE(file, combo.memberCount);
    for (int32_t m = 0; m < combo.memberCount; ++m) {
        writeRecord(file, combo.members[m]);
    }
    writeU16LE(file, combo.flags);
    writeU16LE(file, static_cast<uint16_t>(combo.panel));
}

// Units of out past the terminator are left as they were, so callers clear the record first;
// sameMember compares whole name arrays and would otherwise see stale units.
bool readName(RecordInput& input, char16_t* out) {
    char16_t buffer[kLongestNameRead];
    if (!input.wideLine(buffer, kLongestNameRead)) {
        return false;
    }
    int32_t n = 0;
    for (; n < kCatalogueNameMax && buffer[n] != 0; ++n) {
        out[n] = buffer[n];
    }
    out[n] = 0;
    return true;
}

// The zeroing comes before the first read that can fail, so a descriptor read in part has a null
// envelope and can be freed with its record.
bool readParamDescriptor(RecordInput& input, ParamDescriptor* d, int32_t version) {
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    if (!readName(input, d->name)) {
        return false;
    }
    d->pictureKind = input.u16();
    d->position = input.f32();
    d->reserved = input.f32();
    d->defaultValue = input.f32();
    d->step = input.f32();
    d->neutralPosition = input.f32();
    d->range = input.f32();
    d->envelopeTimeSpan = input.f32();
    d->colour = static_cast<uint32_t>(input.i32());
    if (input.failed) {
        return false;
    }
    return readPointList(input, &d->envelope, version);
}

// On failure the record may already own descriptors and envelopes, so the caller frees the combo
// it belongs to. The zeroing at the start keeps that possible wherever the read stops.
template <typename Record>
bool readRecord(RecordInput& input, Record* record, int32_t version) {
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    record->key = catalogueKeyOfRow(input.u64());
    (void)input.u8();
    if (input.failed || !readName(input, record->name)) {
        return input.fail();
    }
    record->picture = input.u16();
    record->glyph = input.u16();
    const uint8_t count = input.u8();
    ParamDescriptor defaults[kMaxCatalogueParameters];
    // The count in the file has to be the one defaultParamDescriptors gives for the effect type.
    // If that is 3 and the file says 4, the record is refused before memory is taken.
    if (input.failed || count > kMaxCatalogueParameters || count != defaultParamDescriptors(record->key.type, defaults)) {
        return input.fail();
    }
    // At least one element is asked for, because calloc of zero bytes may return null and would
    // look like a lack of memory.
    record->descriptors = static_cast<ParamDescriptor*>(std::calloc(std::max<int32_t>(count, 1), sizeof(ParamDescriptor)));
    if (record->descriptors == nullptr) {
        return false;
    }
    record->descriptorCapacity = count;
    for (uint8_t p = 0; p < count; ++p) {
        const bool ok = readParamDescriptor(input, &record->descriptors[p], version);
        record->descriptorCount = static_cast<uint8_t>(p + 1);   // its envelope goes with the record
        if (!ok) {
            return input.fail();
        }
    }
    record->flagByte = static_cast<uint8_t>(input.u16());
    return !input.failed;
}

// A null envelope equals one with no points: both count as 0, and the loop then leaves the
// pointers alone.
bool sameEnvelope(const ParameterEnvelope* a, const ParameterEnvelope* b) {
    const uint32_t ca = a != nullptr ? a->pointCount : 0;
    const uint32_t cb = b != nullptr ? b->pointCount : 0;
    if (ca != cb) {
        return false;
    }
    for (uint32_t i = 0; i < ca; ++i) {
        if (a->points[i].time != b->points[i].time || a->points[i].value != b->points[i].value) {
            return false;
        }
    }
    return true;
}

// Nested combos are matched by name, as their ids may differ between a document and this
// catalogue; other types are matched by key. Names, pictures and colours of parameters are not
// compared, so members that differ in those alone are equal.
bool sameMember(const ComboMember& a, const ComboMember& b) {
    if (a.key.type != b.key.type) {
        return false;
    }
    if (a.key.type == kEffectTypeCombo) {
        if (std::memcmp(a.name, b.name, sizeof(a.name)) != 0) {
            return false;
        }
    } else if (!sameEffectKey(a.key, b.key)) {
        return false;
    }
    if (a.flagByte != b.flagByte || a.descriptorCount != b.descriptorCount) {
        return false;
    }
    for (int32_t p = 0; p < a.descriptorCount; ++p) {
        const ParamDescriptor& x = a.descriptors[p];
        const ParamDescriptor& y = b.descriptors[p];
        // Floats are compared without tolerance, so 0.5 and 0.5001 make two different combos. A
        // NaN equals nothing, not even itself.
        if (x.position != y.position || x.reserved != y.reserved || x.defaultValue != y.defaultValue ||
            x.step != y.step || x.neutralPosition != y.neutralPosition || x.range != y.range ||
            x.envelopeTimeSpan != y.envelopeTimeSpan || !sameEnvelope(x.envelope, y.envelope)) {
            return false;
        }
    }
    return true;
}

// Walks down into the members of a combo, so that one used only inside another is written as well.
// The depth limit ends the walk if combos contain each other in a circle.
void markEntry(EffectKey key, int32_t depth) {
    CatalogueEntry* entry = findCatalogueEntryMutable(key);
    if (entry == nullptr || depth > 32) {
        return;
    }
    entry->flags |= kCatalogueFlagUsedByDocument;
    if (entry->key.type != kEffectTypeCombo) {
        return;
    }
    for (int32_t m = 0; m < entry->memberCount; ++m) {
        markEntry(entry->members[m].key, depth + 1);
    }
}

void markInstances(const EffectInstance* instances, int32_t count, int32_t depth) {
    for (int32_t i = 0; i < count && instances != nullptr; ++i) {
        markEntry(instances[i].key, depth);
    }
}

// Takes the first pair for the id and follows no chains: with 5 to 9 and 9 to 12 in the map, 5
// gives 9.
uint32_t mappedId(uint32_t id, bool* found) {
    for (int32_t i = 0; i < gComboIdMapCount; ++i) {
        if (gComboIdMap[i].oldId == id) {
            *found = true;
            return gComboIdMap[i].newId;
        }
    }
    *found = false;
    return id;
}

// Frees what a combo read owns (it never entered the catalogue).
void freeReadCombo(CatalogueEntry* combo) { freeCatalogueEntry(combo); }

}  // namespace

// Only ids that change get a pair, so equal ids succeed without one. False means that the map
// could not grow; the pairs noted so far stay usable.
bool addComboIdMapping(uint32_t oldId, uint32_t newId) {
    if (oldId == newId) {
        return true;
    }
    if (gComboIdMapCount >= gComboIdMapCapacity) {
        auto* grown = static_cast<CatalogueIdPair*>(
            std::realloc(gComboIdMap, sizeof(CatalogueIdPair) * (gComboIdMapCapacity + kIdMapGrowth)));
        if (grown == nullptr) {
            return false;
        }
        gComboIdMap = grown;
        gComboIdMapCapacity += kIdMapGrowth;
    }
    gComboIdMap[gComboIdMapCount++] = CatalogueIdPair{oldId, newId};
    return true;
}

// The order of members counts, but the combos' own names, ids, flags and panels do not. Two combos
// with the same members under different names are equal, and so are two without members.
bool sameComboMembers(const CatalogueEntry& entry, const CatalogueEntry& read) {
    if (entry.memberCount != read.memberCount) {
        return false;
    }
    for (int32_t m = 0; m < entry.memberCount; ++m) {
        if (!sameMember(entry.members[m], read.members[m])) {
            return false;
        }
    }
    return true;
}

void markUsedCatalogueEntries(const EffectInstance* instances, int32_t count) { markInstances(instances, count, 0); }

// A track out of range still writes a count of 0, which keeps the block readable. The marks live
// in the shared catalogue, so they are cleared first; otherwise combos marked for another document
// would be written too.
bool writeDocumentCatalogueBlock(FILE* file, int32_t track) {
    if (track < 0 || track >= gTrackCount) {
        writeU16LE(file, 0);
        return true;
    }
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        gCatalogue[i].flags &= static_cast<uint8_t>(~kCatalogueFlagUsedByDocument);
    }
    const TrackRecord& record = gTracks[track];
    // Regions, note bodies, audio groups and layers are also the places remapDocumentComboIds
    // changes; a new home for effects has to be added to both walks.
    markUsedCatalogueEntries(record.effectRegions, record.effectRegionCount);
    for (uint8_t l = 0; l < record.noteListCount && l < 2; ++l) {
        const NoteList& list = record.noteLists[l];
        for (uint32_t n = 0; n < list.count; ++n) {
            if (const NoteBody* body = list.notes[n].body) {
                markUsedCatalogueEntries(body->effects, body->effectCount);
            }
        }
    }
    for (const AudioGroup* group = record.audioGroups; group != nullptr; group = group->next) {
        markUsedCatalogueEntries(group->effects, group->effectCount);
    }
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        markUsedCatalogueEntries(record.layers[i].effects, record.layers[i].effectCount);
    }
    uint32_t count = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        // Adds 1 for each marked combo. The test must stay the same as in the loop below, because
        // the reader takes exactly this many records.
        count += gCatalogue[i].key.type == kEffectTypeCombo && (gCatalogue[i].flags & kCatalogueFlagUsedByDocument) != 0;
    }
    writeU16LE(file, count);
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeCombo && (gCatalogue[i].flags & kCatalogueFlagUsedByDocument) != 0) {
            writeComboRecord(file, gCatalogue[i]);
        }
    }
    return true;
}

// Ignores the marks and has the same form as the document's block, so readEffectsCatalogue can
// take either.
bool writeStatusCatalogueBlock(FILE* file) {
    uint32_t count = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        count += gCatalogue[i].key.type == kEffectTypeCombo;
    }
    writeU16LE(file, count);
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeCombo) {
            writeComboRecord(file, gCatalogue[i]);
        }
    }
    return true;
}

// Up to version 112 no block is read, but the map is still emptied, so that pairs from an earlier
// document cannot be applied to this one.
bool readEffectsCatalogue(RecordInput& input, int32_t version) {
    gComboIdMapCount = 0;
    if (version <= 112) {
        return true;
    }
    const uint16_t combos = input.u16();
    // Refuses a count too large for the input before the loop starts: kSmallestEntryRecord is 20
    // bytes, so 100 combos need at least 2000.
    if (input.failed || !input.has(uint64_t{combos} * kSmallestEntryRecord)) {
        return input.fail();
    }
    const int32_t firstAppended = gCatalogueCount;
    for (uint16_t c = 0; c < combos; ++c) {
        CatalogueEntry combo{};
        bool ok = readRecord(input, &combo, version) && combo.key.type == kEffectTypeCombo;
        const uint16_t members = ok ? input.u16() : 0;
        if (ok && (input.failed || !input.has(uint64_t{members} * kSmallestEntryRecord))) {
            ok = false;
        }
        if (ok) {
            combo.members = static_cast<ComboMember*>(std::calloc(std::max<int32_t>(members, 1), sizeof(ComboMember)));
            ok = combo.members != nullptr;
            combo.memberCapacity = members;
        }
        for (uint16_t m = 0; ok && m < members; ++m) {
            ok = readRecord(input, &combo.members[m], version);
            combo.memberCount = static_cast<uint16_t>(m + 1);   // a member read in part goes with the combo
        }
        if (ok) {
            combo.flags = static_cast<uint8_t>(input.u16());
            combo.panel = input.u16();
            ok = !input.failed && combo.panel <= kPanelPresets;
        }
        if (!ok) {
            freeReadCombo(&combo);
            (void)input.fail();
            return false;
        }
        const auto readId = static_cast<uint32_t>(combo.key.id);
        reserveComboId(combo.key.id);
        // 1. An equal combo of the catalogue is used instead (only combos: a built-in never matches).
        bool merged = false;
        // The search includes combos appended earlier in this loop, so equal combos inside one
        // block also end up as one.
        for (int32_t i = 0; i < gCatalogueCount && !merged; ++i) {
            if (gCatalogue[i].key.type == kEffectTypeCombo && sameComboMembers(gCatalogue[i], combo)) {
                merged = addComboIdMapping(readId, static_cast<uint32_t>(gCatalogue[i].key.id)) || true;
            }
        }
        if (merged) {
            freeReadCombo(&combo);
            continue;
        }
        // 2. An id taken by another combo is renumbered.
        if (!growCatalogue()) {
            freeReadCombo(&combo);
            return false;
        }
        // A free id is kept. If 5 is in use and nextComboId gives 9, the combo becomes 9 and the
        // map gets 5 to 9.
        if (findCatalogueEntry(combo.key) != nullptr) {
            combo.key.id = nextComboId();
            if (!addComboIdMapping(readId, static_cast<uint32_t>(combo.key.id))) {
                freeReadCombo(&combo);
                return false;
            }
        }
        // 3. Appended with the flags and panel read.
        gCatalogue[gCatalogueCount++] = combo;
    }
    // Nested members of the combos this block brought follow their renumbered combos.
    for (int32_t i = firstAppended; i < gCatalogueCount; ++i) {
        CatalogueEntry& entry = gCatalogue[i];
        // This waits until all combos are in, because a member may name a combo that came later in
        // the block. Entries from before the block are left out, as their ids do not come from
        // this file.
        for (int32_t m = 0; m < entry.memberCount; ++m) {
            if (entry.members[m].key.type == kEffectTypeCombo) {
                bool found = false;
                const uint32_t id = mappedId(static_cast<uint32_t>(entry.members[m].key.id), &found);
                if (found) {
                    entry.members[m].key.id = static_cast<int32_t>(id);
                }
            }
        }
    }
    requestEffectPanelsRebuild();
    return true;
}

void remapComboIds(EffectInstance* instances, int32_t count) {
    for (int32_t i = 0; i < count && instances != nullptr; ++i) {
        if (instances[i].key.type != kEffectTypeCombo) {
            continue;
        }
        bool found = false;
        const uint32_t id = mappedId(static_cast<uint32_t>(instances[i].key.id), &found);
        if (found) {
            instances[i].key.id = static_cast<int32_t>(id);
        }
    }
}

// A second run could move an id twice: with 5 to 9 and 9 to 12 in the map, 5 would become 9 and
// then 12.
void remapDocumentComboIds(int32_t track) {
    if (track < 0 || track >= gTrackCount || gComboIdMapCount == 0) {
        return;
    }
    TrackRecord& record = gTracks[track];
    remapComboIds(record.effectRegions, record.effectRegionCount);
    for (uint8_t l = 0; l < record.noteListCount && l < 2; ++l) {
        NoteList& list = record.noteLists[l];
        for (uint32_t n = 0; n < list.count; ++n) {
            if (NoteBody* body = list.notes[n].body) {
                remapComboIds(body->effects, body->effectCount);
            }
        }
    }
    for (AudioGroup* group = record.audioGroups; group != nullptr; group = group->next) {
        remapComboIds(group->effects, group->effectCount);
    }
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        remapComboIds(record.layers[i].effects, record.layers[i].effectCount);
    }
}
