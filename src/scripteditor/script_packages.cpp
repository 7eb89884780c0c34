// ".zelscript" packages: a script folder's files after a header naming the
// script and its version. Export writes "<name>.tmp" and renames it; import
// reads the package as outside input: every name and size is checked, the
// files go to a temporary folder beside the target, and only a complete
// extraction replaces the old script. Owns the last export folder.
#include "scripteditor/scripteditor_internal.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns a script folder into one package file and back. A package holds a header (magic, format
// version, interface version, script version, name), then size, name and bytes for each file, then
// a size of 0; numbers are little-endian and strings are 16-bit units ended by 0.
// writeScriptPackage builds this with the put helpers, and importScriptPackage reads it in the
// same order through PackageReader, readHeader and extractEntries, so a change of layout has to be
// made on both sides. Import then swaps the extracted folder in by renames and tries to put the
// old one back if the last rename fails.
constexpr char16_t kMagic[] = u"Vantrelix ZelScript";
constexpr uint16_t kFormatVersion = 1;
// Written into each package. On import a greater value ends a quiet import, while an ordinary one
// warns and goes on.
constexpr float kInterfaceVersion = 2.0f;
// These limits are the most units the reader takes before the 0 that ends a string, so a damaged
// file cannot make a string grow without end.
constexpr size_t kMaxMagicUnits = 255;
constexpr size_t kMaxVersionUnits = 31;
constexpr size_t kMaxNameUnits = 127;
constexpr size_t kMaxEntryNameUnits = 259;
// Files are copied in pieces of at most this size, so a large one is not held whole in memory.
constexpr size_t kChunk = 1048576;
constexpr char16_t kNameRuleMessage[] =
    u"Please enter a name between 1 and 63 characters long without any of the following characters:\n\n"
    u"\\ / ? % * : | \" < >";

std::u16string gLastExportFolder;

fs::path pathOf(const char16_t* text) { return fs::path(utf16ToUtf8(text)); }
std::u16string wideOf(const fs::path& path) { return utf8ToUtf16(path.string()); }

void message(const std::u16string& text) { showMessageBox(0, text.c_str(), 0); }

std::u16string formatted(const char16_t* format, const char16_t* a) {
    char16_t text[400];
    (void)formatWide(text, std::size(text), format, a);
    return text;
}

// --- writing ---------------------------------------------------------------

void putBytes(std::string* out, const void* data, size_t size) {
    out->append(static_cast<const char*>(data), size);
}
// Puts the low byte first whatever the machine's own byte order: 1 becomes 01 00.
void putU16(std::string* out, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    putBytes(out, b, 2);
}
void putU32(std::string* out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    putBytes(out, b, 4);
}
// The closing 0 takes two bytes as well, so "Foo" takes 8. A 0 inside the text would end the
// string early for the reader.
void putString(std::string* out, std::u16string_view text) {
    for (const char16_t c : text) {
        putU16(out, c);
    }
    putU16(out, 0);
}

// --- reading ---------------------------------------------------------------

// A package file read piece by piece with the bytes left known.
class PackageReader {
public:
    // A size that cannot be found out counts as 0 bytes left, so later reads fail instead of
    // running without a bound.
    explicit PackageReader(const fs::path& path) : mIn(path, std::ios::binary) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        mLeft = error ? 0 : static_cast<uint64_t>(size);
    }
    bool good() const { return mIn.is_open(); }
    uint64_t left() const { return mLeft; }

    // Every read of the package passes through here, which keeps mLeft right. A request larger
    // than the rest fails before the stream is touched, and mLeft drops only after a full read.
    bool bytes(void* out, size_t size) {
        if (size > mLeft || !mIn.read(static_cast<char*>(out), static_cast<std::streamsize>(size))) {
            return false;
        }
        mLeft -= size;
        return true;
    }
    bool u16(uint16_t* v) {
        unsigned char b[2];
        if (!bytes(b, 2)) {
            return false;
        }
        *v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool u32(uint32_t* v) {
        unsigned char b[4];
        if (!bytes(b, 4)) {
            return false;
        }
        *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool f32(float* v) {
        uint32_t bits = 0;
        if (!u32(&bits)) {
            return false;
        }
        // The bits are taken as they are, so a damaged file can yield NaN; the version test in
        // importScriptPackage allows for that.
        std::memcpy(v, &bits, sizeof(float));
        return true;
    }
    // A terminated string of at most limit units; false when longer or cut.
    bool string(std::u16string* out, size_t limit) {
        out->clear();
        for (;;) {
            uint16_t unit = 0;
            if (!u16(&unit)) {
                return false;
            }
            if (unit == 0) {
                return true;
            }
            // Tested after the end of the string, so exactly limit units pass and one more fails.
            if (out->size() >= limit) {
                return false;
            }
            out->push_back(static_cast<char16_t>(unit));
        }
    }
    // size bytes into the stream, in chunks.
    bool copyTo(std::ofstream& out, uint32_t size) {
        // Refused before the buffer is made, so no part of a file is written for a size the
        // package cannot hold.
        if (size > mLeft) {
            return false;
        }
        // A file of 2,500,000 bytes goes through in two pieces of 1,048,576 and one of 402,848.
        std::vector<char> buffer(std::min<size_t>(size, kChunk));
        for (uint32_t done = 0; done < size;) {
            const size_t n = std::min<size_t>(size - done, kChunk);
            if (!bytes(buffer.data(), n) || !out.write(buffer.data(), static_cast<std::streamsize>(n))) {
                return false;
            }
            done += static_cast<uint32_t>(n);
        }
        return true;
    }

private:
    std::ifstream mIn;
    uint64_t mLeft = 0;
};

// A name that is safe as one component inside the target folder.
bool isSafeComponent(std::u16string_view name, size_t limit) {
    if (name.empty() || name.size() > limit || name == u"." || name == u"..") {
        return false;
    }
    for (const char16_t c : name) {
        if (c < 32 || c == 127 || c == u'/' || c == u'\\' || c == u':') {
            return false;
        }
    }
    return true;
}

// A script counts as shipped when the program's resources hold a package of that name. Without the
// resource folder nothing counts.
bool isShippedTool(const char16_t* name) {
    char16_t folder[kMaxPath];
    if (!resourcePath(folder, u"ZelScripts")) {
        return false;
    }
    std::error_code error;
    return fs::exists(pathOf(folder) / (utf16ToUtf8(name) + ".zelscript"), error);
}

// Gives the first free name in the target's own parent folder, such as ".Foo.import-0" for target
// "Foo" and kind "import". Sharing the parent lets the later rename move the folder without
// copying its files.
fs::path siblingPath(const fs::path& target, const char* kind) {
    for (int32_t n = 0;; ++n) {
        fs::path candidate = target.parent_path() / ("." + target.filename().string() + "." + kind + "-" +
                                                      std::to_string(n));
        std::error_code error;
        if (!fs::exists(candidate, error)) {
            return candidate;
        }
    }
}

// Filled in file order by readHeader. All fields hold values from the package only after Ok.
struct PackageHeader {
    uint16_t formatVersion = 0;
    float interfaceVersion = 0.0f;
    std::u16string version;
    std::u16string name;
};

enum class HeaderResult { Ok, NotPackage, TooNew };

HeaderResult readHeader(PackageReader* reader, PackageHeader* header) {
    std::u16string magic;
    if (!reader->string(&magic, kMaxMagicUnits) || compareNoCase(magic.c_str(), kMagic) != 0) {
        return HeaderResult::NotPackage;
    }
    if (!reader->u16(&header->formatVersion)) {
        return HeaderResult::NotPackage;
    }
    // Tested before anything more is read, because a later format may arrange the rest
    // differently.
    if (header->formatVersion > kFormatVersion) {
        return HeaderResult::TooNew;
    }
    if (!reader->f32(&header->interfaceVersion) || !reader->string(&header->version, kMaxVersionUnits) ||
        !reader->string(&header->name, kMaxNameUnits)) {
        return HeaderResult::NotPackage;
    }
    return HeaderResult::Ok;
}

// The entries into folder (made here); false on any bad name, size or cut.
bool extractEntries(PackageReader* reader, const fs::path& folder, int32_t* failure) {
    std::error_code error;
    // create_directory also gives false when the folder already exists, so the entries do not mix
    // with older files. Failure 1 means a folder or file that could not be made, 2 bad data or a
    // failed copy; the import message shows the number.
    if (!fs::create_directory(folder, error)) {
        *failure = 1;
        return false;
    }
    for (;;) {
        uint32_t size = 0;
        if (!reader->u32(&size)) {
            *failure = 2;
            return false;
        }
        // The only successful way out. A package that merely stops after its last file fails at
        // the read above.
        if (size == 0) {
            return true;
        }
        std::u16string name;
        if (!reader->string(&name, kMaxEntryNameUnits) || !isSafeComponent(name, kMaxEntryNameUnits) ||
            size > reader->left()) {
            *failure = 2;
            return false;
        }
        const fs::path file = folder / utf16ToUtf8(name);
        // Where the file system ignores case, this also catches two names that differ only in
        // case.
        if (fs::exists(file, error)) {
            *failure = 2;   // a name twice
            return false;
        }
        std::ofstream out(file, std::ios::binary);
        if (!out) {
            *failure = 1;
            return false;
        }
        // Flushed here so that a failed write is noticed; the stream's destructor would close the
        // file without reporting it.
        if (!reader->copyTo(out, size) || !out.flush()) {
            *failure = 2;
            return false;
        }
    }
}

}  // namespace

// Takes the first number in the text with at most one decimal point: "v1.2.3" gives 1.2, "beta 3"
// gives 3, and null or no digits give 0. The value is a decimal fraction, so "1.10" equals 1.1 and
// ranks below "1.9".
float parseVersionNumber(const char16_t* text) {
    if (text == nullptr) {
        return 0.0f;
    }
    std::string digits;
    bool point = false;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p >= u'0' && *p <= u'9') {
            digits.push_back(static_cast<char>(*p));
        } else if (*p == u'.' && !digits.empty() && !point && p[1] >= u'0' && p[1] <= u'9') {
            // Only a point between two digits gets here, so "1." stays 1. Reading p[1] is within
            // the string, because at worst it is the closing 0.
            digits.push_back('.');
            point = true;
        } else if (!digits.empty()) {
            break;
        }
    }
    return digits.empty() ? 0.0f : std::strtof(digits.c_str(), nullptr);
}

// Applied to names the user types and to the name inside a package, since both become folder
// names. Characters beyond ASCII are allowed.
bool isValidScriptName(const char16_t* name) {
    const size_t length = name != nullptr ? wideLength(name) : 0;
    if (length == 0 || length > kMaxScriptNameChars) {
        return false;
    }
    // Windows drops spaces and dots at the end of a file name, so such a folder would not carry
    // the name asked for.
    if (name[0] == u' ' || name[0] == u'.' || name[length - 1] == u' ' || name[length - 1] == u'.') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (name[i] < 32 || name[i] == 127 || std::u16string_view(u"\"%*/:<>?\\|").find(name[i]) != std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

const char16_t* scriptNameRuleMessage() { return kNameRuleMessage; }

// The target is touched only by the final rename, so a failure before it leaves an earlier package
// as it was. A message appears only when writing the contents fails; the other failures just
// return false.
bool writeScriptPackage(const char16_t* folderPath, const char16_t* name, const char16_t* version,
                        const char16_t* path) {
    if (folderPath == nullptr || name == nullptr || path == nullptr) {
        return false;
    }
    const fs::path folder = pathOf(folderPath);
    // The folder's own files, in name order; sub-folders, settings.json and
    // empty files (a size of 0 would end the entries) are left out.
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().filename() != "settings.json" &&
            entry.file_size(error) > 0) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the order of entries the same from one export
    // to the next.
    std::sort(files.begin(), files.end());
    const fs::path target = pathOf(path);
    const fs::path temporary = fs::path(target.string() + ".tmp");
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    // Has to match the order in readHeader. With version "1.0" and name "Foo" the header takes 62
    // bytes: 40 for the magic, 2 and 4 for the format and interface versions, and 8 for each of
    // the two strings.
    std::string head;
    putString(&head, kMagic);
    putU16(&head, kFormatVersion);
    float interfaceVersion = kInterfaceVersion;
    uint32_t bits = 0;
    // 2.0f has the bits 0x40000000 and is stored as 00 00 00 40.
    std::memcpy(&bits, &interfaceVersion, sizeof(bits));
    putU32(&head, bits);
    putString(&head, version != nullptr ? version : u"");
    putString(&head, name);
    bool ok = static_cast<bool>(out.write(head.data(), static_cast<std::streamsize>(head.size())));
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const auto size = fs::file_size(file, error);
        // The format has four bytes for a size, so a larger file fails the export instead of being
        // cut.
        if (!ok || !in || error || size > UINT32_MAX) {
            ok = false;
            break;
        }
        std::string entry;
        putU32(&entry, static_cast<uint32_t>(size));
        putString(&entry, utf8ToUtf16(file.filename().string()));
        ok = static_cast<bool>(out.write(entry.data(), static_cast<std::streamsize>(entry.size())));
        std::vector<char> buffer(std::min<uintmax_t>(size, kChunk));
        // The size is already written, so exactly that many bytes must follow. If the file has
        // become shorter since, the read fails and the export with it.
        for (uintmax_t done = 0; ok && done < size;) {
            const size_t n = static_cast<size_t>(std::min<uintmax_t>(size - done, kChunk));
            ok = in.read(buffer.data(), static_cast<std::streamsize>(n)) &&
                 out.write(buffer.data(), static_cast<std::streamsize>(n));
            done += n;
        }
    }
    std::string end;
    putU32(&end, 0);
    // Without this 0 extractEntries would run into the end of the file and refuse the package. The
    // flush belongs to the test so that a full disk shows before the rename.
    ok = ok && out.write(end.data(), 4) && out.flush();
    // Closed before the rename or removal, since Windows does not normally allow either on a file
    // that is still open.
    out.close();
    if (!ok) {
        fs::remove(temporary, error);
        message(u"ZelScript could not be exported as one of the files could not be accessed.");
        return false;
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

bool exportScriptPackage(const char16_t* path, int32_t id) {
    ScriptRecord* record = findScriptById(id);
    char16_t scripts[kMaxPath];
    if (record == nullptr || path == nullptr || !zelScriptsPath(scripts, nullptr)) {
        return false;
    }
    (void)script_hooks::saveScriptFiles(record);
    // Follows the save, so that the version put into the package is read from the files as they
    // now are.
    readScriptHeader(record, nullptr);
    const std::u16string folder = wideOf(pathOf(scripts) / utf16ToUtf8(record->name));
    return writeScriptPackage(folder.c_str(), record->name, record->version, path);
}

bool exportScriptWithDialog(ScriptRecord* record) {
    if (record == nullptr) {
        return false;
    }
    FileChooserRequest request;
    request.title = u"Export ZelScript";
    // Label and pattern each end in a 0, and one more 0 ends the list. It is joined from parts
    // because a plain literal would be cut at its first 0 when turned into a string.
    request.filters = std::u16string(u"ZelScript files (*.zelscript)") + u'\0' + u"*.zelscript" + u'\0' + u'\0';
    request.extension = u"zelscript";
    request.name = record->name;
    request.folder = gLastExportFolder;
    request.typeChanged = [](int32_t index, std::u16string_view name) {
        return index == 1 ? replaceExtension(name, u"zelscript") : std::u16string(name);
    };
    const std::optional<std::u16string> chosen = uiHost().chooseSaveFile(request);
    if (!chosen) {
        return false;
    }
    const fs::path path = pathOf(chosen->c_str());
    // Remembered before the question about overwriting, so the next dialog starts here even if the
    // answer is no.
    gLastExportFolder = wideOf(path.parent_path());
    std::error_code error;
    if (fs::exists(path, error) &&
        uiHost().showBox(UiBoxKind::Question, u"Zelt",
                         u"A file with this name already exists. Would you like to overwrite it?", 0) != kAnswerYes) {
        return false;
    }
    return exportScriptPackage(chosen->c_str(), static_cast<int32_t>(record->id));
}

// Settles the header, the versions and the user's consent first, then extracts, and only then
// moves the installed folder. With quiet set this function shows no boxes of its own, and a script
// already listed is replaced only by a higher version.
bool importScriptPackage(const char16_t* path, bool quiet) {
    if (path == nullptr) {
        return false;
    }
    // Read at the start, because the key may be released by the time the questions are answered.
    const bool ctrlHeld = uiHost().isKeyDown(17);
    if (!quiet) {
        script_hooks::closeMenus();
    }
    const fs::path packagePath = pathOf(path);
    const std::u16string fileName = wideOf(packagePath.filename());
    PackageReader reader(packagePath);
    if (!reader.good()) {
        return false;
    }
    auto corrupted = [&] {
        if (!quiet) {
            message(formatted(u"'%s' is not recognized or is corrupted and cannot be opened.", fileName.c_str()));
        }
        return false;
    };
    PackageHeader header;
    switch (readHeader(&reader, &header)) {
        case HeaderResult::NotPackage: return corrupted();
        case HeaderResult::TooNew:
            if (!quiet) {
                message(u"This ZelScript is too new for this version of Zelt");
            }
            return false;
        case HeaderResult::Ok: break;
    }
    // The negated form also catches NaN from a damaged header; a plain "greater than" would be
    // false for it and let it through.
    if (!(header.interfaceVersion <= kInterfaceVersion)) {
        if (quiet) {
            return false;
        }
        char16_t text[400];
        (void)formatWide(text, std::size(text),
                         u"This ZelScript was saved from a version of Zelt using a newer ZelScript API (v%.2f) than "
                         u"this one (v%.2f) and may not run correctly.",
                         static_cast<double>(header.interfaceVersion), static_cast<double>(kInterfaceVersion));
        message(text);
    }
    // The name comes from the package and becomes a folder name, so it has to pass before a path
    // is built from it.
    if (!isValidScriptName(header.name.c_str()) || !isSafeComponent(header.name, kMaxNameUnits)) {
        return corrupted();
    }
    char16_t scripts[kMaxPath];
    if (!zelScriptsPath(scripts, nullptr)) {
        return false;
    }
    // A script of that name in other case is the one replaced.
    ScriptRecord* record = findScriptByName(header.name.c_str());
    const fs::path target = pathOf(scripts) / utf16ToUtf8(record != nullptr ? record->name : header.name.c_str());
    const float packageVersion = parseVersionNumber(header.version.c_str());
    std::error_code error;
    if (fs::exists(target, error)) {
        if (record != nullptr) {
            if (!quiet) {
                (void)script_hooks::saveScriptFiles(record);
            }
            readScriptHeader(record, nullptr);
            const float installed = parseVersionNumber(record->version);
            if (quiet) {
                // Equal versions are left alone: 1.2 over 1.2 returns false, 1.3 over 1.2 goes on.
                if (!(packageVersion > installed)) {
                    return false;
                }
            } else {
                if (isShippedTool(record->name)) {
                    message(formatted(u"'%s' is a tool of Zelt and cannot be replaced.", record->name));
                    return false;
                }
                char16_t text[500];
                // The lock counts only when the installed version is the higher one. An equal or
                // newer package may replace a locked script once the user agrees.
                if (installed > packageVersion && (record->flags & kScriptFlagLocked) != 0) {
                    message(formatted(u"A newer, locked version of '%s' already exists, and cannot be overwritten.",
                                      record->name));
                    return false;
                }
                if (installed > packageVersion) {
                    (void)formatWide(text, std::size(text),
                                     u"A newer version (v%.2f) of '%s' (v%.2f) already exists.\n\nAre you sure you "
                                     u"would like to overwrite it?",
                                     static_cast<double>(installed), fileName.c_str(),
                                     static_cast<double>(packageVersion));
                } else {
                    (void)formatWide(text, std::size(text),
                                     u"'%s' (v%.2f) already exists.\n\nWould you like to replace it with v%.2f?",
                                     record->name, static_cast<double>(installed),
                                     static_cast<double>(packageVersion));
                }
                if (uiHost().showBox(UiBoxKind::Question, u"Zelt", text, 0) != kAnswerYes) {
                    return false;
                }
            }
        } else if (!quiet &&
                   uiHost().showBox(UiBoxKind::Question, u"Zelt",
                                    formatted(u"The incomplete folder for '%s' already exists.\n\nWould you like to "
                                              u"overwrite it?",
                                              header.name.c_str()),
                                    0) != kAnswerYes) {
            // The folder has no record in the script list. An ordinary import leaves it alone
            // without a yes; a quiet one replaces it without asking.
            return false;
        }
    }
    // Everything goes to a folder beside the target first.
    const fs::path staging = siblingPath(target, "import");
    int32_t failure = 0;
    if (!extractEntries(&reader, staging, &failure)) {
        fs::remove_all(staging, error);
        if (!quiet) {
            char16_t text[400];
            (void)formatWide(text, std::size(text), u"There was a problem extracting the contents of '%s' (%d).",
                             fileName.c_str(), failure);
            message(text);
        }
        return false;
    }
    // The running script stops before its folder is replaced.
    if (record != nullptr && record->state != kScriptIdle) {
        (void)stopScript(record, false);
    }
    // Stays empty when there was no folder to move, which tells the later steps whether there is
    // something to put back or delete.
    fs::path old;
    if (fs::exists(target, error)) {
        old = siblingPath(target, "old");
        // Moved aside rather than deleted, so that it can come back if the next rename fails. For
        // "Foo", the old folder becomes ".Foo.old-0" and then ".Foo.import-0" becomes "Foo".
        fs::rename(target, old, error);
        if (error) {
            fs::remove_all(staging, error);
            if (!quiet) {
                message(formatted(u"The existing version of '%s' could not be removed.", header.name.c_str()));
            }
            return false;
        }
    }
    fs::rename(staging, target, error);
    if (error) {
        // A second error code, so that the clean-up does not overwrite the rename's error, which
        // the message below reports.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        if (!old.empty()) {
            fs::rename(old, target, ignored);
        }
        if (!quiet) {
            char16_t text[400];
            (void)formatWide(text, std::size(text), u"Cannot create the ZelScript directory %s (%d)",
                             wideOf(target).c_str(), error.value());
            message(text);
        }
        return false;
    }
    if (!old.empty()) {
        // Left until the new folder is in place. A failure here is not reported and does not undo
        // the import.
        fs::remove_all(old, error);
    }
    // A quiet import ends with the files in place; it neither reloads the script list nor rebuilds
    // the panel.
    if (quiet) {
        return true;
    }
    // Listed before it is opened.
    loadScriptStore(true, nullptr, nullptr);
    script_hooks::requestScriptsPanelRebuild();
    if (ctrlHeld || script_hooks::scriptEditorVisible()) {
        // Looked up by name in the reloaded list, since record is null when the script is new.
        ScriptRecord* installed = findScriptByName(header.name.c_str());
        if (installed == nullptr) {
            message(u"Cannot find ZelScript to edit.");
            return false;
        }
        script_hooks::openScriptInEditor(installed);
    }
    return true;
}
