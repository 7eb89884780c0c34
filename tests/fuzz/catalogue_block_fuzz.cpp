// The effects-catalogue block reader on arbitrary bytes: whatever it merges
// keeps its counts within the records' limits, names terminated within 127
// units, envelopes below the point limit, and every combo's id unique.
#include <cstdio>
#include <cstring>

#include "document/record_families.h"
#include "fuzz_support.h"
#include "ui/catalogue_panel.h"

// Feeds one input to the catalogue reader through a temporary file, then walks the whole global
// catalogue and traps on a broken limit, which the fuzzer reports as a crash. The first byte picks
// the format version and the rest is the block. The catalogue outlives each call, so the built-in
// entries are registered once and added ones are removed at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool builtins = registerBuiltinEffects() && createDefaultPresets();
    (void)builtins;
    if (size < 2) {
        return 0;
    }
    // Gives versions 113 to 120; a first byte of 10 gives 115.
    const int32_t version = 113 + data[0] % 8;
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data + 1, 1, size - 1, file);
    // Besides going back to the start, this is the repositioning C requires between writing and
    // reading one stream.
    std::rewind(file);
    RecordInput input(file, size - 1);
    (void)readEffectsCatalogue(input, version);
    // The reader's result is ignored: a block refused halfway must leave the catalogue within its
    // limits too.
    std::fclose(file);
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        if (entry.descriptorCount > kMaxCatalogueParameters || entry.name[kCatalogueNameMax] != 0 ||
            entry.memberCount > entry.memberCapacity) {
            __builtin_trap();
        }
        for (int32_t m = 0; m < entry.memberCount; ++m) {
            const ComboMember& member = entry.members[m];
            if (member.descriptorCount > kMaxCatalogueParameters || member.name[kCatalogueNameMax] != 0) {
                __builtin_trap();
            }
            for (int32_t p = 0; p < member.descriptorCount; ++p) {
                const ParameterEnvelope* e = member.descriptors[p].envelope;
                if (e != nullptr && e->pointCount >= kMaxEnvelopePoints) {
                    __builtin_trap();
                }
            }
        }
        for (int32_t j = i + 1; j < gCatalogueCount; ++j) {
            if (entry.key.type == kEffectTypeCombo && gCatalogue[j].key.type == kEffectTypeCombo &&
                entry.key.id == gCatalogue[j].key.id) {
                __builtin_trap();
            }
        }
    }
    // Keep the catalogue small between inputs.
    for (int32_t i = gCatalogueCount - 1; i >= 41; --i) {
        // A copy is passed because the call takes a pointer, keeping the loop's counter out of its
        // reach.
        int32_t index = i;
        removeCatalogueEntry(&index, true);
    }
    return 0;
}
