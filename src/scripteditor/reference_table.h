// The reference table "ZelScript Reference.csv": descriptions of the
// scripting module's objects and members for the editor's description window.
// Main thread; loaded once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A table line holds at most this many bytes; the rest is cut.
constexpr size_t kMaxReferenceLineBytes = 4095;
// Fields split per line; the last holds the rest of the line.
constexpr int32_t kMaxReferenceFields = 16;
// Fields a line needs to be read: object, member and remarks are 1, 3 and 6.
constexpr int32_t kMinReferenceFields = 6;

struct ReferenceEntry {
    std::string key;           // "vantrel.Object" or "vantrel.Object.member", no quotes
    std::string displayName;   // the heading above the description
    std::string remarks;       // the description, no quotes
};

// Reads the table's bytes (any bytes; malformed lines are skipped).
std::vector<ReferenceEntry> parseReferenceTable(std::string_view bytes);
// Links in descriptions open only as web addresses: http or https, with no
// blanks or control characters.
bool isDescriptionLinkAllowed(std::string_view link);
// Opens an allowed link with the desktop's opener; false otherwise.
bool openDescriptionLink(std::string_view link);

// The entry with the key, nullptr when none.
const ReferenceEntry* findReferenceEntry(const std::vector<ReferenceEntry>& table, std::string_view key);
