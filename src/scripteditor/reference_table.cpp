// The reference table's reader. Lines end in CR LF (a lone LF is accepted);
// commas split up to 16 fields outside double quotes, which stay in the field.
// After the header line ("Object" in field 1, "Remarks" in field 6), a line
// with a field 1 starts an object, the lines after it describe its members
// (field 3) until a line whose fields 1 and 3 are empty.
#include "scripteditor/reference_table.h"

#include <cctype>

#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Reads the comma-separated reference table into entries, finds them by key and opens the links
// that pass a check. parseReferenceTable goes line by line and keeps the current object between
// lines, so that member lines can be given its name. splitFields returns views into the table's
// bytes; quotes are dropped when key and remarks are copied out. findReferenceEntry compares with
// the rewritten keys, so it needs that form, such as "vantrel.VantrelView.bind".
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            // A doubled quote flips the state twice and so leaves it unchanged.
            quoted = !quoted;
        } else if (line[i] == ',' && !quoted && fields.size() + 1 < static_cast<size_t>(kMaxReferenceFields)) {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::string withoutQuotes(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != '"') result += c;
    }
    return result;
}

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

std::vector<ReferenceEntry> parseReferenceTable(std::string_view bytes) {
    std::vector<ReferenceEntry> table;
    bool headerSeen = false;
    bool inObject = false;
    std::string object;
    size_t position = 0;
    while (position < bytes.size()) {
        size_t end = bytes.find('\n', position);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(position, end - position);
        const bool startsWithLineFeed = position < bytes.size() && bytes[position] == '\n';
        position = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxReferenceLineBytes) line = line.substr(0, kMaxReferenceLineBytes);
        if (startsWithLineFeed) continue;
        const std::vector<std::string_view> fields = splitFields(line);
        if (fields.size() < static_cast<size_t>(kMinReferenceFields)) continue;
        const std::string_view objectField = fields[0];
        const std::string_view memberField = fields[2];
        const std::string_view remarksField = fields[5];
        if (!headerSeen) {
            headerSeen = objectField == "Object" && remarksField == "Remarks";
            continue;
        }
        // A blank line has a single field and was skipped above, so it does not end the object;
        // ",,,,," has six empty fields and does.
        if (objectField.empty() && memberField.empty()) {
            inObject = false;
            continue;
        }
        bool objectLine = false;
        if (!inObject) {
            if (objectField.empty()) continue;
            object = std::string(objectField);
            inObject = true;
            objectLine = true;
        }
        // This comes after the object is stored, so an object without remarks still gives its name
        // to the member lines below.
        if (remarksField.empty()) continue;

        ReferenceEntry entry;
        const bool member = !objectLine && !memberField.empty();
        std::string key = "vantrel." + object;
        if (member) key += "." + std::string(memberField);
        key = withoutQuotes(key);
        // "vantrel." is 8 characters, so "vantrel.zeltView" is shown as "zeltView" and
        // "vantrel.Note" as "zelt.Note". The key is rewritten after this.
        if (startsWith(key, "vantrel.zelt")) {
            entry.displayName = key.substr(8);
        } else {
            entry.displayName = "zelt" + key.substr(7);
        }
        // Both spellings become one key: "vantrel.zeltView" and "vantrel.vantrelView" give
        // "vantrel.VantrelView".
        for (std::string_view prefix : {std::string_view("vantrel.zelt"), std::string_view("vantrel.vantrel")}) {
            if (startsWith(key, prefix)) {
                key = "vantrel.Vantrel" + key.substr(prefix.size());
                break;
            }
        }
        if (member) {
            // The member part may hold a signature or a note after the name.
            size_t cut = key.size() - withoutQuotes(memberField).size();
            while (cut < key.size() && (std::isalnum(static_cast<unsigned char>(key[cut])) || key[cut] == '_')) ++cut;
            // The rewrite above changed just the front, so the member's length counted back from
            // the end still finds its start. "bind(event)" is cut to "bind", while displayName
            // keeps the whole text.
            key.resize(cut);
        }
        entry.key = std::move(key);
        entry.remarks = withoutQuotes(remarksField);
        table.push_back(std::move(entry));
    }
    return table;
}

// With duplicate keys the first entry wins. The pointer leads into table and is valid as long as
// the table is neither changed nor destroyed.
const ReferenceEntry* findReferenceEntry(const std::vector<ReferenceEntry>& table, std::string_view key) {
    for (const ReferenceEntry& entry : table) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

bool isDescriptionLinkAllowed(std::string_view link) {
    std::string lower;
    for (char c : link.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t schemeLength = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    if (schemeLength == 0 || link.size() == schemeLength) return false;
    for (char c : link) {
        // Without the cast, bytes of UTF-8 characters could be negative and would be refused as
        // control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    return true;
}

bool openDescriptionLink(std::string_view link) {
    return isDescriptionLinkAllowed(link) && shellOpen(utf8ToUtf16(link).c_str());
}
