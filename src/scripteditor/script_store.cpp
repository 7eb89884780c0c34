// The script store: one record per folder of the ZelScripts folder that holds
// a run.py, kept in line with the folder by listing it again, the header
// fields read from run.py's first triple-quoted text, and the look-ups.
// Owns gScriptList, gTemplateList, gScriptViewController and the id counter.
//
// A header is the first triple-quoted text of run.py; each of its lines of
// the form key, separator (spaces, tabs, colons), value sets one field:
//     """
//     Description: Doubles every note
//     Category: Tools
//     Shortcut: Ctrl+Shift+D
//     Level: Beginner
//     Version: 1.2
//     """
#include "scripteditor/scripteditor_internal.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

// Each list is doubly linked through its records, and an empty list has both ends null. Tree
// entries, the locked flag and the stop before freeing apply only to gScriptList. The look-ups by
// id and name search it alone, so a template record is never found by them.
ScriptList gScriptList = {nullptr, nullptr};
ScriptList gTemplateList = {nullptr, nullptr};
// The id of the script that holds view control, or -1 for none. stopScript puts it back to -1 when
// that script stops.
int32_t gScriptViewController = -1;

namespace {

// Ids count up from 1 for the run; 0 is never a script's.
uint32_t gNextScriptId = 1;

// Without its extension, because mainFileIn's format adds ".py".
constexpr char16_t kMainFileName[] = u"run";
constexpr char16_t kPackageExtension[] = u".zelscript";
// Stored as part of levelText, so "Level: Beginner" is kept as "Programming Level: Beginner".
constexpr char16_t kLevelPrefix[] = u"Programming Level: ";
constexpr std::string_view kTripleQuote = "\"\"\"";

// These values index kHeaderFieldNames, so both must keep the same order. The static_assert below
// compares only the counts and would not notice two swapped names.
enum HeaderField { kFieldDescription, kFieldCategory, kFieldShortcut, kFieldLevel, kFieldVersion, kFieldCount };
// Compared with the start of a header line, ignoring case, in this order.
constexpr const char16_t* kHeaderFieldNames[] = {u"Description", u"Category", u"Shortcut", u"Level",
                                                 u"Version"};
static_assert(std::size(kHeaderFieldNames) == kFieldCount);

ScriptList* orStore(ScriptList* list) { return list != nullptr ? list : &gScriptList; }

// folder/name/run.py (or, without name, folder/run.py) into out.
bool mainFileIn(const char16_t* folder, const char16_t* name, char16_t* out) {
    return formatWide(out, kMaxPath, u"%s/%s/%s.py", folder, name, kMainFileName) >= 0;
}

// Returns a terminated copy from malloc that the record then owns and freeHeaderTexts frees. When
// memory runs out the result is null, which the record holds like an absent field.
char16_t* duplicateText(std::u16string_view text) {
    auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (copy != nullptr) {
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = 0;
    }
    return copy;
}

// The pointers are nulled as well as freed, because readHeaderFrom runs again on the same record
// at each listing.
void freeHeaderTexts(ScriptRecord* record) {
    for (char16_t** text : {&record->description, &record->levelText, &record->category}) {
        std::free(*text);
        *text = nullptr;
    }
}

// ASCII letters and digits only. Bytes of multi-byte UTF-8 characters fall outside these ranges
// and end the key.
bool isHeaderKeyUnit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The whole file, or empty when it cannot be read.
bool readWholeFile(const char16_t* path, std::string* bytes) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return false;
    }
    const uint32_t size = fileSize(file);
    // 0xFFFFFFFF is the failure value of the size query. An empty file counts as read, without
    // calling readBytes.
    bool read = size != 0xFFFFFFFF;
    if (read) {
        bytes->resize(size);
        read = size == 0 || readBytes(file, bytes->data(), size) == 0;
    }
    closeFile(file);
    return read;
}

// Applies one header line to the record.
void applyHeaderLine(ScriptRecord* record, std::string_view line, ScriptList* list) {
    // Finds where the value starts. In "Shortcut: Ctrl+Shift+D" the key ends at 8, the colon and
    // space are passed, and the value begins at 10.
    size_t position = 0;
    while (position < line.size() && isHeaderKeyUnit(line[position])) {
        ++position;
    }
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t' || line[position] == ':')) {
        ++position;
    }
    // A bare "Category:" leaves the field as it was, which is null unless an earlier line of the
    // same header set it.
    if (position >= line.size()) {
        return;   // no value
    }
    const std::u16string wideLine = utf8ToUtf16(line);
    const std::u16string value = utf8ToUtf16(line.substr(position));
    for (int32_t field = 0; field < kFieldCount; ++field) {
        const char16_t* fieldName = kHeaderFieldNames[field];
        // Only as many units as the field name has are compared, so the key may be longer:
        // "Versions: 2" also sets the version to "2". The first name that matches takes the line.
        if (compareNoCaseN(wideLine.c_str(), fieldName, wideLength(fieldName)) != 0) {
            continue;
        }
        switch (field) {
        case kFieldDescription:
            std::free(record->description);
            record->description = duplicateText(value);
            break;
        case kFieldCategory:
            std::free(record->category);
            record->category = duplicateText(std::u16string_view(value).substr(0, kMaxScriptCategory));
            break;
        case kFieldShortcut: {
            const ShortcutKey shortcut = parseShortcutText(value.c_str());
            // Kept only when free in the record's list and not reserved.
            if (shortcut.key != 0 && handleScriptShortcut(shortcut.key, shortcut.modifiers, false, list) == nullptr) {
                // A shortcut that is refused leaves both fields alone. readHeaderFrom zeroed them,
                // so they stay 0 unless an earlier Shortcut line set them.
                record->shortcutModifiers = shortcut.modifiers;
                record->shortcutKey = shortcut.key;
            }
            break;
        }
        case kFieldLevel:
            std::free(record->levelText);
            record->levelText = duplicateText(std::u16string(kLevelPrefix) + value);
            break;
        case kFieldVersion:
            wideCopy(record->version, kScriptVersionLength, value.c_str());
            break;
        default:
            break;
        }
        return;
    }
}

// Clears every header field before it opens the file, so a line removed from run.py, or a file
// that cannot be read, leaves no value from the previous listing. Then it passes the first
// triple-quoted text line by line to applyHeaderLine.
void readHeaderFrom(ScriptRecord* record, const char16_t* folder, ScriptList* list) {
    freeHeaderTexts(record);
    record->shortcutModifiers = 0;
    record->shortcutKey = 0;
    record->version[0] = 0;
    char16_t path[kMaxPath];
    std::string text;
    if (!mainFileIn(folder, record->name, path) || !readWholeFile(path, &text)) {
        return;
    }
    // The first three double quotes anywhere in the file count, not just at its top. A text in
    // single quotes is not looked for.
    const size_t opening = text.find(kTripleQuote);
    if (opening == std::string::npos) {
        return;
    }
    // The rest of the opening line is the first header line, so a header written on one line with
    // both sets of quotes is read too.
    size_t position = opening + kTripleQuote.size();
    while (position < text.size()) {
        // One line: up to a line feed, or a carriage return and the unit after it.
        size_t end = position;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        std::string_view line(text.data() + position, end - position);
        // Steps over "\r\n" as one line end. With a carriage return as the last byte, at 9 of 10,
        // position becomes 11, past the end, which is why the loop tests with less-than and not
        // for equality.
        position = end < text.size() ? end + (text[end] == '\r' ? 2 : 1) : end;
        // Only the indentation goes; blanks at the end of a line stay in the value.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.size() > static_cast<size_t>(kMaxScriptHeaderLine)) {
            line = line.substr(0, kMaxScriptHeaderLine);
        }
        // The closing quotes end the header; they are no part of the value.
        const size_t closing = line.find(kTripleQuote);
        // Without closing quotes, closing is npos and substr returns the whole line.
        applyHeaderLine(record, line.substr(0, closing), list);
        if (closing != std::string_view::npos) {
            return;
        }
    }
}

// Nulling matters here: loadIcons skips a record that still holds either icon.
void releaseIcons(ScriptRecord* record) {
    script_hooks::releaseTexture(record->icon);
    script_hooks::releaseTexture(record->menuIcon);
    record->icon = nullptr;
    record->menuIcon = nullptr;
}

void loadIcons(ScriptRecord* record, const char16_t* folder) {
    char16_t path[kMaxPath];
    // A record that has an icon keeps it through later listings instead of loading it again. One
    // without is checked for icon.png each time.
    if (record->icon != nullptr || record->menuIcon != nullptr ||
        formatWide(path, kMaxPath, u"%s/%s/icon.png", folder, record->name) < 0 || !fileExists(path)) {
        return;
    }
    // The menu icon sits on the device of the popup window that shows it: a
    // categorised script's sub-menu (1) or the ZelScripts menu (0).
    constexpr int32_t kMainDevice = -1;
    record->icon = script_hooks::loadTexture(path, kMainDevice);
    // Depends on category, so the header must be read before the icons are loaded.
    record->menuIcon = script_hooks::loadTexture(path, record->category != nullptr ? 1 : 0);
}

// With a count of 0 names is not touched and the result is false.
bool nameListed(const char16_t* name, const char16_t (*names)[kScriptNameLength], int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (compareNoCase(names[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// Case is ignored, so "Echo" and "echo" are one script.
ScriptRecord* findInList(const ScriptList* list, const char16_t* name) {
    for (ScriptRecord* record = list->first; record != nullptr; record = record->next) {
        if (compareNoCase(record->name, name) == 0) {
            return record;
        }
    }
    return nullptr;
}

void showIdentifiersExhausted() {
    char16_t text[512];
    formatWide(text, std::size(text),
               u"Out of ZelScript identifiers.\n\nPlease restart Zelt and report this error to %S.",
               kSupportAddress);
    showMessageBox(0, text, 0);
}

// A new idle record named name at the tail of list.
ScriptRecord* appendRecord(ScriptList* list, const char16_t* name, const char16_t* folder) {
    // Zeroed memory gives the record null pointers, no shortcut and no flags.
    auto* record = static_cast<ScriptRecord*>(std::calloc(1, sizeof(ScriptRecord)));
    if (record == nullptr) {
        return nullptr;
    }
    // Stores and templates draw from one counter, and ids are not reused until resetScriptStore.
    // An id kept after its record is freed, as in a launcher list, therefore finds nothing rather
    // than another script.
    record->id = gNextScriptId++;
    record->state = kScriptIdle;
    record->toolbarMenu.selected = -1;
    wideCopy(record->name, kScriptNameLength, name);
    linkScriptRecord(list, record);
    if (list == &gScriptList) {
        char16_t path[kMaxPath];
        char16_t package[kMaxPath];
        // A script is locked when a package with its name exists under the ZelScripts path: for
        // "Echo" that is "Echo.zelscript".
        if (formatWide(package, kMaxPath, u"%s%s", name, kPackageExtension) >= 0 && zelScriptsPath(path, package) &&
            fileExists(path)) {
            record->flags |= kScriptFlagLocked;
        }
        if (mainFileIn(folder, name, path)) {
            // The starting point for scriptMainFileChanged, which then reports only a time that
            // differs from this one.
            record->mainFileTime = fileWriteTime(path);
        }
        if (isMainThread()) {
            script_hooks::addScriptTreeEntry(record);
        }
    }
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

void linkScriptRecord(ScriptList* list, ScriptRecord* record) {
    // Overwrites both links, so the record must not be in a list already.
    record->next = nullptr;
    record->previous = list->last;
    if (list->last != nullptr) {
        list->last->next = record;
    } else {
        list->first = record;
    }
    list->last = record;
}

// The record must belong to this list: at either end it is the list's own first or last that is
// moved on. The links are cleared afterwards, so a loop has to fetch next before it calls this.
void unlinkScriptRecord(ScriptList* list, ScriptRecord* record) {
    (record->previous != nullptr ? record->previous->next : list->first) = record->next;
    (record->next != nullptr ? record->next->previous : list->last) = record->previous;
    record->next = nullptr;
    record->previous = nullptr;
}

// Compares addresses without reading through record, so null simply gives false.
bool isInScriptStore(const ScriptRecord* record) {
    for (const ScriptRecord* r = gScriptList.first; r != nullptr; r = r->next) {
        if (r == record) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

bool addScriptFolderName(const char16_t* folder, const char16_t* name, char16_t (*names)[kScriptNameLength],
                         int32_t* count) {
    char16_t path[kMaxPath];
    if (wideLength(name) > static_cast<size_t>(kMaxListedScriptName) || !mainFileIn(folder, name, path) ||
        !fileExists(path)) {
        return false;
    }
    // Null names only counts. Otherwise the name goes to slot *count before the count rises, so
    // the caller must have room for one more.
    if (names != nullptr) {
        wideCopy(names[*count], kScriptNameLength, name);
    }
    ++*count;
    return true;
}

void loadScriptStore(bool checkIds, const char16_t* folder, ScriptList* list) {
    char16_t scriptsFolder[kMaxPath];
    if (folder == nullptr) {
        // Returning here leaves the records alone. Going on with no names would make
        // syncScriptList free them all.
        if (!zelScriptsPath(scriptsFolder, nullptr)) {
            return;
        }
        folder = scriptsFolder;
    }
    // Count, then fill: a folder made between the passes is left for the next listing.
    char16_t entry[kMaxPath];
    bool isFolder = false;
    int32_t total = 0;
    for (intptr_t handle = 0; nextFolderEntry(folder, &handle, entry, &isFolder);) {
        if (isFolder) {
            (void)addScriptFolderName(folder, entry, nullptr, &total);
        }
    }
    auto names = std::make_unique<char16_t[][kScriptNameLength]>(static_cast<size_t>(total));
    int32_t count = 0;
    for (intptr_t handle = 0; nextFolderEntry(folder, &handle, entry, &isFolder);) {
        // Tested before an entry is handled, since names has exactly total slots: with 3 counted,
        // nothing may be written to names[3].
        if (count == total) {
            // Stop the listing here; it closes when it reaches its end.
            while (nextFolderEntry(folder, &handle, entry, &isFolder)) {
            }
            break;
        }
        if (isFolder) {
            (void)addScriptFolderName(folder, entry, names.get(), &count);
        }
    }
    // Passes count, not total, because a folder removed between the passes leaves slots unfilled
    // at the end.
    syncScriptList(names.get(), count, checkIds, list, folder);
    script_hooks::requestScriptsPanelRebuild();
}

void syncScriptList(const char16_t (*names)[kScriptNameLength], int32_t count, bool checkIds, ScriptList* list,
                    const char16_t* folder) {
    // Must come before the comparisons with &gScriptList, here and in the functions called, which
    // decide by address whether this is the store.
    list = orStore(list);
    char16_t scriptsFolder[kMaxPath];
    if (folder == nullptr) {
        if (!zelScriptsPath(scriptsFolder, nullptr)) {
            return;
        }
        folder = scriptsFolder;
    }
    // 1. Records whose folder is gone.
    for (ScriptRecord* record = list->first; record != nullptr;) {
        // Fetched first, because freeScriptRecord destroys the record.
        ScriptRecord* next = record->next;
        if (!nameListed(record->name, names, count)) {
            freeScriptRecord(record, list);
        }
        record = next;
    }
    // 2. New folders at the tail.
    bool exhausted = false;
    for (int32_t i = 0; i < count; ++i) {
        // A known script keeps its record, with its id, state and place in the list. A renamed
        // folder instead loses its old record and gets a new one with a new id, unless only the
        // case changed.
        if (ScriptRecord* existing = findInList(list, names[i])) {
            if (list == &gScriptList && isMainThread()) {
                script_hooks::refreshScriptTreeEntry(existing);
            }
            continue;
        }
        if (exhausted) {
            continue;
        }
        // A script's menu id is its id plus kScriptMenuIdBase, so the last id allowed is
        // kLastScriptMenuId minus that base. The message appears once; later new names are
        // skipped, while known ones are still refreshed.
        if (checkIds && gNextScriptId + kScriptMenuIdBase > static_cast<uint32_t>(kLastScriptMenuId)) {
            showIdentifiersExhausted();
            exhausted = true;
            continue;
        }
        (void)appendRecord(list, names[i], folder);
    }
    // 3. Headers and icons.
    for (ScriptRecord* record = list->first; record != nullptr; record = record->next) {
        // Runs before loadIcons, which needs the category read here.
        readHeaderFrom(record, folder, list);
        loadIcons(record, folder);
    }
}

void freeScriptRecord(ScriptRecord* record, ScriptList* list) {
    if (record == nullptr) {
        return;
    }
    list = orStore(list);
    const bool inStore = list == &gScriptList;
    if (inStore) {
        script_hooks::dropScriptTreeEntry(record);
    }
    // Unlinked before the stop, so the look-ups no longer reach the record while stopScript, which
    // has the pointer, releases its windows, bindings and menu. That stop also stops the scripts
    // that launched this one.
    unlinkScriptRecord(list, record);
    if (inStore) {
        (void)stopScript(record, false);
    }
    releaseIcons(record);
    freeHeaderTexts(record);
    std::free(record);
}

void resetScriptStore(uint32_t nextId) {
    // Takes the first record each time, since freeScriptRecord unlinks it and moves the head on.
    while (gScriptList.first != nullptr) {
        freeScriptRecord(gScriptList.first, &gScriptList);
    }
    while (gTemplateList.first != nullptr) {
        freeScriptRecord(gTemplateList.first, &gTemplateList);
    }
    // Set only once both lists are empty, so no remaining record can share an id given out again.
    // nextId must be above 0, as findScriptById refuses 0.
    gNextScriptId = nextId;
    gScriptViewController = -1;
    gSonoforgeListed = false;
    resetScriptBindingIds();
}

// ---------------------------------------------------------------------------
// Headers and files
// ---------------------------------------------------------------------------

void readScriptHeader(ScriptRecord* record, const char16_t* folder) {
    if (record == nullptr) {
        return;
    }
    char16_t scriptsFolder[kMaxPath];
    if (folder == nullptr) {
        if (!zelScriptsPath(scriptsFolder, nullptr)) {
            return;
        }
        folder = scriptsFolder;
    }
    // The list chosen is the one searched for shortcut clashes. A record outside the store is
    // treated as a template.
    readHeaderFrom(record, folder, isInScriptStore(record) ? &gScriptList : &gTemplateList);
}

bool scriptMainFilePath(const ScriptRecord* record, char16_t* out) {
    char16_t scriptsFolder[kMaxPath];
    return record != nullptr && zelScriptsPath(scriptsFolder, nullptr) && mainFileIn(scriptsFolder, record->name, out);
}

// Reports a change once, because the new time is stored as it is found. Any difference counts,
// also an older file: with 100 stored and 90 on disk the first call returns true and the next
// false. Null means the current script.
bool scriptMainFileChanged(ScriptRecord* record) {
    if (record == nullptr) {
        record = currentScript();
    }
    char16_t path[kMaxPath];
    if (record == nullptr || !scriptMainFilePath(record, path)) {
        return false;
    }
    const uint64_t time = fileWriteTime(path);
    if (time == record->mainFileTime) {
        return false;
    }
    record->mainFileTime = time;
    return true;
}

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

ScriptRecord* findScriptById(int32_t id) {
    // Callers use -1 for no script; refusing it here keeps the cast below from turning it into a
    // large unsigned id.
    if (id <= 0) {
        return nullptr;
    }
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->id == static_cast<uint32_t>(id)) {
            return record;
        }
    }
    return nullptr;
}

ScriptRecord* findScriptByName(const char16_t* name) {
    return name != nullptr ? findInList(&gScriptList, name) : nullptr;
}

int32_t scriptIdByName(const char16_t* name) {
    const ScriptRecord* record = findScriptByName(name);
    return record != nullptr ? static_cast<int32_t>(record->id) : -1;
}

// A queued, ended or control-lost script does not count as running.
bool isScriptRunningByName(const char16_t* name) {
    const ScriptRecord* record = findScriptByName(name);
    return record != nullptr && record->state == kScriptRunning;
}

bool anyScriptRunning() {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state == kScriptRunning) {
            return true;
        }
    }
    return false;
}

int32_t currentScriptId() {
    // -2 means the call state does not say which script runs. Other values are returned as they
    // are, including -1, which currentScript turns into null.
    if (gScriptCall.currentScriptId != -2) {
        return gScriptCall.currentScriptId;
    }
    // A Tk callback: the Python side knows whose code runs.
    return scriptIdByName(currentScriptName());
}

ScriptRecord* currentScript() { return findScriptById(currentScriptId()); }

// A null name means the current script, and an unknown name does nothing. Only the state changes:
// windows and bindings stay until stopScript, and until then runScriptByName does not start the
// script again because it is not idle.
void markScriptEnded(const char16_t* name) {
    ScriptRecord* record = name != nullptr ? findScriptByName(name) : currentScript();
    if (record != nullptr) {
        record->state = kScriptEnded;
    }
}
