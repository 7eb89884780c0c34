// The editor's reference table reader on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripteditor/reference_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto table = parseReferenceTable(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const ReferenceEntry& entry : table) (void)findReferenceEntry(table, entry.key);
    return 0;
}
