// The .idat timbre database: the writer of the store (layout beside the
// reader in document/timbre.h), the self test that classifies every taught
// note against the others and reports how well each type is told apart, and
// the retraining of the whole store from its taught notes. Owns
// gTimbreTrainingPersistence. Main thread.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "analysis/analysis_records.h"

// Saves the store of taught timbres, measures how well its types are told apart, and rebuilds it
// from its own notes. Saving goes through a temporary file that replaces the real one only after
// it is synced and closed, so a failed save leaves the old file in place. Retraining detaches the
// notes from the global groups, teaches them again in a fixed order and ends with the self test. A
// description refers to its group by index, so the global group and description arrays have to
// change together.
bool gTimbreTrainingPersistence = kTimbreTrainingBuild;

namespace {

constexpr char16_t kTrainingFileName[] = u"idat_training";
constexpr char16_t kDatabaseFileName[] = u"idat";
constexpr char16_t kSelfTestFileName[] = u"InstSelfTest.txt";
// Quality levels the retraining walks, best first.
constexpr int32_t kLowestLevel = 1;

bool isVoiceType(int32_t type) { return type == 1 || type == 2; }

void writeByte(FILE* file, uint8_t value) { (void)writeBytes(file, &value, 1); }

// Writes a presence byte per slot and a record only where the slot is filled. An empty slot still
// takes its 0 byte, so a type's place in the file stays equal to its index in
// gInstrumentTimbreTypes.
void writeTypeRecords(FILE* file) {
    for (const InstrumentTimbreType* type : gInstrumentTimbreTypes) {
        writeByte(file, type != nullptr ? 1 : 0);
        if (type == nullptr) {
            continue;
        }
        writeWideLine(file, type->name);
        writeByte(file, type->lowestNote);
        writeByte(file, type->matchCeiling);
        const float floats[] = {type->maxAttackRatio, 0.0f, 0.0f, 0.0f, type->maxVibratoDepth, type->maxPitchSpread,
                                type->maxTimbreVariation, type->minDuration, type->maxPitchSpreadRate};
        for (float value : floats) {
            writeFloatLE(file, value);
        }
        writeU32LE(file, static_cast<uint32_t>(type->flags));
    }
}

// Nothing written ahead of the note bodies says whether they follow, so whoever reads the file
// must know which of the two forms it has.
bool writeTimbreFile(const char16_t* path, bool withBodies) {
    char16_t temporary[kMaxPath];
    if (formatWide(temporary, kMaxPath, u"%s.tmp", path) < 0) {
        return false;
    }
    if (fileExists(temporary)) {
        (void)deleteFile(temporary);
    }
    FILE* file = openFile(temporary, kOpenWrite, isMainThread(), kFileBuffer32MiB);
    if (file == nullptr) {
        return false;
    }
    writeU32LE(file, kTimbreFileVersion);
    writeTypeRecords(file);
    writeU32LE(file, kDocumentVersion);
    writeU32LE(file, kTimbreFileFormatFlags);
    const uint32_t groups = std::min(gTimbreGroupCount, kMaxTimbreGroups);
    writeU32LE(file, groups);
    for (uint32_t g = 0; g < groups; ++g) {
        const TimbreGroup& group = *gTimbreGroups[g];
        writeByte(file, group.pitch);
        writeU16LE(file, static_cast<uint32_t>(group.layerType));
        writeByte(file, group.qualityLevel);
        writeWideLine(file, group.name);
        writeFloatLE(file, group.sourceTime);
    }
    const uint32_t descriptions = std::min(gTimbreDescriptionCount, kMaxTimbreDescriptions);
    writeU32LE(file, descriptions);
    for (uint32_t i = 0; i < descriptions; ++i) {
        const TimbreDescription& d = *gTimbreDescriptions[i];
        // The count is capped before it is written, so it agrees with the number of level and
        // phase pairs that follow.
        const int32_t n = std::min<int32_t>(d.harmonicCount, kMaxHarmonics);
        writeByte(file, static_cast<uint8_t>(n));
        for (int32_t h = 0; h < n; ++h) {
            writeFloatLE(file, d.level[h]);
            writeFloatLE(file, d.phase[h]);
        }
        writeFloatLE(file, d.inharmonicityRatio);
        writeU32LE(file, d.groupIndex);
    }
    if (withBodies) {
        for (uint32_t g = 0; g < groups; ++g) {
            writeNoteRecord(file, gTimbreGroups[g]->body, kTimbreFileFormatFlags, false);
        }
    }
    bool written = syncFile(file) == nullptr;
    // closeFile stands first in the expression so that the file is closed even when the sync has
    // failed.
    written = closeFile(file) == nullptr && written;
    if (!written || replaceFileAtomically(temporary, path) != nullptr) {
        (void)deleteFile(temporary);
        return false;
    }
    return true;
}

void appendLine(std::u16string& out, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    char16_t buffer[kMaxPath * 2];
    if (formatWideV(buffer, std::size(buffer), format, args) >= 0) {
        out += buffer;
    }
    va_end(args);
}

bool writeReport(const char16_t* path, const std::u16string& text) {
    char16_t temporary[kMaxPath];
    if (formatWide(temporary, kMaxPath, u"%s.tmp", path) < 0) {
        return false;
    }
    FILE* file = openFile(temporary, kOpenWrite, isMainThread(), 0);
    if (file == nullptr) {
        return false;
    }
    for (char16_t unit : text) {
        writeU16LE(file, unit);
    }
    bool written = syncFile(file) == nullptr;
    written = closeFile(file) == nullptr && written;
    if (!written || replaceFileAtomically(temporary, path) != nullptr) {
        (void)deleteFile(temporary);
        return false;
    }
    return true;
}

}  // namespace

// With a name, writes one file with note bodies. Without one, writes two shared files: the
// training file with bodies and the database file without. When persistence is off, nothing is
// written and the result is still true.
bool writeTimbreFiles(const char16_t* name) {
    if (!gTimbreTrainingPersistence) {
        return true;   // the shipped program keeps its store to itself
    }
    char16_t path[kMaxPath];
    if (name != nullptr) {
        return formatWide(path, kMaxPath, u"%s.idat", name) >= 0 && writeTimbreFile(path, true);
    }
    bool written = sharedDataPath(path, kTrainingFileName) && writeTimbreFile(path, true);
    // The writing comes before the test of written, so the second file is attempted even if the
    // first failed, while the result still reports that failure.
    written = sharedDataPath(path, kDatabaseFileName) && writeTimbreFile(path, false) && written;
    return written;
}

// Compares the score of each note's own type with that of another type and averages both per type.
// classifyTimbre leaves its result in the body's layerTypeSlots, so the test changes the notes'
// slots.
bool selfTestTimbres(bool openReport) {
    if (isMainThread()) {
        uiHost().setCursor(UiCursor::Wait);
    }
    std::vector<double> match(kMaxLayerTypes, 0.0);
    std::vector<double> mismatch(kMaxLayerTypes, 0.0);
    std::vector<int32_t> counts(kMaxLayerTypes, 0);
    clearTimbreGroupMarks();
    const uint32_t groups = std::min(gTimbreGroupCount, kMaxTimbreGroups);
    for (uint32_t g = 0; g < groups; ++g) {
        TimbreGroup& group = *gTimbreGroups[g];
        // Groups without a note have nothing to classify, and the type must fit the vectors it
        // indexes. Type 0 gets through but is left out of the averages, which start at 1.
        if (group.body == nullptr || group.layerType < 0 || group.layerType >= kMaxLayerTypes) {
            continue;
        }
        classifyTimbre(group.body, static_cast<int32_t>(g), -1, nullptr);
        float own = 0.0f;
        float other = 0.0f;
        bool haveOwn = false;
        bool haveOther = false;
        for (const LayerTypeSlot& slot : group.body->layerTypeSlots) {
            if (slot.type < 1 || slot.type > 0xFFFE) {
                break;
            }
            // Takes the first slot of the note's own type and the first of a different one. For a
            // note of type 5 with slots 5 at 0.8, 3 at 0.4 and 7 at 0.2, own is 0.8 and other is
            // 0.4.
            if (slot.type == group.layerType && !haveOwn) {
                own = slot.score;
                haveOwn = true;
            } else if (slot.type != group.layerType && !haveOther) {
                other = slot.score;
                haveOther = true;
            }
        }
        // A note whose own type got no positive score is not counted at all. A missing or negative
        // rival counts as 0.
        if (own > 0.0f) {
            match[group.layerType] += own;
            mismatch[group.layerType] += std::max(other, 0.0f);
            ++counts[group.layerType];
        }
    }
    double overallMatch = 0.0;
    double overallMismatch = 0.0;
    int32_t types = 0;
    for (int32_t t = 1; t < kMaxLayerTypes; ++t) {
        if (counts[t] > 0) {
            // Averages the types, not the notes, so a type with many notes weighs no more than one
            // with few: ten notes at 0.9 and one of another type at 0.5 give 0.7.
            overallMatch += match[t] / counts[t];
            overallMismatch += mismatch[t] / counts[t];
            ++types;
        }
    }
    if (types > 0) {
        overallMatch /= types;
        overallMismatch /= types;
    }
    // A mismatch of 0 gives the ratio 0, so a 0 in the report can also mean that no other type
    // scored.
    auto ratio = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
    std::u16string report;
    appendLine(report, u"Number of notes taught: %d\r\n", static_cast<int32_t>(gTimbreGroupCount));
    appendLine(report, u"Number of timbre descriptions: %d\r\n\r\n", static_cast<int32_t>(gTimbreDescriptionCount));
    appendLine(report, u"Overall ratio: %.4f\r\nOverall match score: %.3f\r\nOverall mismatch score: %.3f\r\n\r\n",
               ratio(overallMatch, overallMismatch), overallMatch, overallMismatch);
    for (int32_t t = 1; t < kMaxTimbreTypes; ++t) {
        const InstrumentTimbreType* type = gInstrumentTimbreTypes[t];
        if (counts[t] == 0 || type == nullptr) {
            continue;
        }
        const double m = match[t] / counts[t];
        const double x = mismatch[t] / counts[t];
        appendLine(report, u"%s\r\n-\r\nRatio: %.4f\r\nMatch score: %.3f\r\nMismatch score: %.3f\r\n\r\n", type->name,
                   ratio(m, x), m, x);
    }
    char16_t path[kMaxPath];
    const bool written = sharedDataPath(path, kSelfTestFileName) && writeReport(path, report);
    if (written && openReport) {
        (void)shellOpen(path);
    }
    if (isMainThread()) {
        uiHost().setCursor(UiCursor::Arrow);
    }
    return written;
}

// Notes and names are moved out of the groups before these are freed, and the arrays are compacted
// before teaching starts.
void retrainAllTimbres() {
    // The arrow is not restored here; the closing self test does that.
    if (isMainThread()) {
        uiHost().setCursor(UiCursor::Wait);
    }
    struct Taught {
        NoteBody* body;
        int32_t layerType;
        uint8_t level;
        float sourceTime;
        char16_t name[kTimbreNameLength];
    };
    std::vector<Taught> taught;
    std::vector<TimbreGroup*> keptGroups;
    std::vector<TimbreDescription*> keptDescriptions;
    // Maps an old group index to its new one, with -1 for groups to be retaught. If groups 0 and 2
    // are kept and 1 is taught, it holds 0, -1, 1, and a description of group 2 moves to index 1.
    std::vector<int32_t> newIndex(gTimbreGroupCount, -1);
    // Groups read from a database carry no note: they and their descriptions
    // stay as they are, ahead of the retaught ones.
    for (uint32_t g = 0; g < gTimbreGroupCount; ++g) {
        TimbreGroup* group = gTimbreGroups[g];
        if (group->body == nullptr) {
            newIndex[g] = static_cast<int32_t>(keptGroups.size());
            keptGroups.push_back(group);
            // Clearing the entry keeps the freeing loop below away from a group that lives on in
            // keptGroups.
            gTimbreGroups[g] = nullptr;
            continue;
        }
        Taught copy{group->body, group->layerType, group->qualityLevel, group->sourceTime, {}};
        wideCopy(copy.name, kTimbreNameLength, group->name);
        group->body = nullptr;
        taught.push_back(copy);
    }
    for (uint32_t i = 0; i < gTimbreDescriptionCount; ++i) {
        TimbreDescription* d = gTimbreDescriptions[i];
        gTimbreDescriptions[i] = nullptr;
        // Descriptions of retaught groups are freed with their groups, as is one whose index lies
        // beyond the old groups.
        if (d->groupIndex < newIndex.size() && newIndex[d->groupIndex] >= 0) {
            d->groupIndex = static_cast<uint32_t>(newIndex[d->groupIndex]);
            keptDescriptions.push_back(d);
        } else {
            std::free(d);
        }
    }
    for (uint32_t g = 0; g < gTimbreGroupCount; ++g) {
        std::free(gTimbreGroups[g]);
        gTimbreGroups[g] = nullptr;
    }
    gTimbreGroupCount = static_cast<uint32_t>(keptGroups.size());
    std::copy(keptGroups.begin(), keptGroups.end(), gTimbreGroups);
    gTimbreDescriptionCount = static_cast<uint32_t>(keptDescriptions.size());
    std::copy(keptDescriptions.begin(), keptDescriptions.end(), gTimbreDescriptions);

    TimbreStore global = newGlobalTimbreStore();
    // Goes from the best level down, and within a level teaches the voice types 1 and 2 after the
    // others. Notes alike in both keep their old order.
    for (int32_t level = kBestTimbreLevel; level >= kLowestLevel; --level) {
        for (int32_t voices = 0; voices < 2; ++voices) {
            for (Taught& t : taught) {
                if (t.level != level || isVoiceType(t.layerType) != (voices == 1)) {
                    continue;
                }
                // teachTimbre is given no type as an argument, so the type goes into the first
                // slot, which a classification may have changed.
                t.body->layerTypeSlots[0].type = static_cast<uint16_t>(t.layerType);
                (void)teachTimbre(t.body, t.level, t.sourceTime, &global, t.name);
            }
        }
    }
    for (Taught& t : taught) {
        // The list has owned the bodies since they left their groups, and the passes above need
        // them until here.
        deleteNoteBody(t.body);
    }
    (void)selfTestTimbres(true);
}
