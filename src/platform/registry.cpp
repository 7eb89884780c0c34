// The registry: two hives of nested keys with typed values, each kept in
// memory and stored as one JSON file. Owns the hives, the open-key table and
// the set-value observer; one mutex guards them all.
//
// File layout (UTF-8 JSON, written with two-space indentation):
//   { "format": "Zelt registry", "version": 1, "root": <key> }
//   <key>   = { "keys": { "<name>": <key>, ... }, "values": { "<name>": <value>, ... } }
//             (either member is left out when empty; names keep their case)
//   <value> = { "type": "REG_SZ",     "data": "<text>" }
//           | { "type": "REG_DWORD",  "data": 0..4294967295 }  (-2147483648..-1 read too)
//           | { "type": "REG_BINARY", "data": "<hex digits, two per byte>" }
// history, one line per version, newest last:
//   1: first version
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {

using Json = nlohmann::ordered_json;

// Compared exactly when a file is loaded. A file with another name or version is treated as
// damaged and moved aside, so changing either constant makes existing files start again from
// defaults.
constexpr const char* kFormatName = "Zelt registry";
constexpr int kFormatVersion = 1;
// Windows refuses keys nested deeper than 512 levels; the same bound keeps
// the recursive reader and writer far from the stack's limit.
constexpr int kMaxKeyDepth = 512;
// A settings store is a few kilobytes; anything past this is not ours and is
// kept aside rather than loaded into memory.
constexpr size_t kMaxHiveFileBytes = 64u << 20;
// Copies kept aside are numbered from 1; past this the damaged file is left
// where it is and the hive stays read-only.
constexpr int kMaxDamagedCopies = 9999;

// Overwriting a value replaces only its data; the name keeps the spelling it was first stored
// with.
struct ValueEntry {
    std::u16string name;
    std::u16string folded;   // case-folded name, the lookup key
    RegistryValue value;
};

// Children are held by pointer so that a Node keeps its address while its parent's vector grows;
// OpenKey relies on this. Values are stored directly, so a ValueEntry pointer lasts only until the
// vector changes.
struct Node {
    std::u16string name;
    std::u16string folded;
    int depth = 0;           // the hive root is 0
    std::vector<std::unique_ptr<Node>> children;
    std::vector<ValueEntry> values;
};

// Loaded on first use by loadHive. Changes to the tree set dirty, a successful flushHive clears
// it, and openKeys falling to zero triggers a flush.
struct Hive {
    bool loaded = false;
    bool readOnly = false;   // the file could not be read nor kept aside
    bool dirty = false;
    int32_t openKeys = 0;
    std::string path;
    std::unique_ptr<Node> root;
    std::string problem;     // pending report for registryTakeLoadProblem
};

// The node is borrowed from the hive's tree, so it must not be freed while an entry here points at
// it; registryDeleteKey checks for that.
struct OpenKey {
    int hive = 0;
    Node* node = nullptr;
    RegistryAccess access = RegistryAccess::Read;
};

// Not recursive. The public functions lock it, and the helpers in this namespace expect it to be
// held already, so a helper must not call a public function that locks.
std::mutex gRegistryMutex;
Hive gHives[2];
std::unordered_map<RegistryKey, OpenKey> gOpenKeys;
// Starts at 1 because a parent of 0 stands for the hive's root. resetRegistry leaves the counter
// alone, so a handle from before a reset is not mistaken for a new one.
RegistryKey gNextKey = 1;
std::function<void(std::u16string_view)> gSetValueObserver;

int hiveIndex(RegistryHive hive) { return hive == RegistryHive::CurrentUser ? 0 : 1; }

// Simple case folding per code point, as the registry compares names.
std::u16string foldName(std::u16string_view name) {
    std::u16string folded;
    folded.reserve(name.size());
    const int32_t length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Reads a surrogate pair as one code point and moves i past it. An unpaired surrogate
        // comes out as itself and is kept, so odd names still compare consistently.
        U16_NEXT(name.data(), i, length, c);
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (U_IS_BMP(f)) {
            folded.push_back(static_cast<char16_t>(f));
        } else {
            // Folded code points above U+FFFF need two units again: U+10400 folds to U+10428,
            // stored as D801 DC28.
            folded.push_back(U16_LEAD(f));
            folded.push_back(U16_TRAIL(f));
        }
    }
    return folded;
}

// Linear search, exact on the folded form; pass the result of foldName, not a raw name.
Node* findChild(Node* node, const std::u16string& folded) {
    for (auto& child : node->children) {
        if (child->folded == folded) {
            return child.get();
        }
    }
    return nullptr;
}

// Checks neither for a duplicate nor for the depth limit. Callers look for the name first and
// bound the depth themselves.
Node* addChild(Node* node, std::u16string_view name) {
    auto child = std::make_unique<Node>();
    child->name = std::u16string(name);
    child->folded = foldName(name);
    child->depth = node->depth + 1;
    node->children.push_back(std::move(child));
    return node->children.back().get();
}

// The pointer is good only until a value is added to the node. An empty name is an ordinary name
// here, unlike for keys.
ValueEntry* findValue(Node* node, const std::u16string& folded) {
    for (ValueEntry& entry : node->values) {
        if (entry.folded == folded) {
            return &entry;
        }
    }
    return nullptr;
}

// Callers may count on a top-level SOFTWARE key; loadHive adds it to a file that lacks one.
// Neither place sets dirty, so this key alone causes no write.
std::unique_ptr<Node> freshRoot() {
    auto root = std::make_unique<Node>();
    addChild(root.get(), u"SOFTWARE");
    return root;
}

std::string systemReason(int error) {
    char buffer[256];
    // The GNU strerror_r may return a fixed string and leave buffer untouched, so its return value
    // has to be used rather than the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

// ----- reading a hive file ---------------------------------------------------

const char* typeName(RegistryType type) {
    switch (type) {
        case RegistryType::String: return "REG_SZ";
        case RegistryType::Dword: return "REG_DWORD";
        case RegistryType::Binary: return "REG_BINARY";
    }
    return "";
}

// Accepts both letter cases, though writeValue produces lower case only.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False when the type is unknown or the data is of the wrong kind. The value may be partly filled
// by then; readKey discards it.
bool readValue(const Json& json, RegistryValue* value) {
    if (!json.is_object() || !json.contains("type") || !json.contains("data") ||
        !json["type"].is_string()) {
        return false;
    }
    const std::string& type = json["type"].get_ref<const std::string&>();
    const Json& data = json["data"];
    if (type == "REG_SZ" && data.is_string()) {
        value->type = RegistryType::String;
        value->text = utf8ToUtf16(data.get_ref<const std::string&>());
        return true;
    }
    // The parser marks non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this test comes first. 4294967295 is accepted, 4294967296 is refused.
    if (type == "REG_DWORD" && data.is_number_unsigned()) {
        const uint64_t number = data.get<uint64_t>();
        if (number > UINT32_MAX) {
            return false;
        }
        value->type = RegistryType::Dword;
        value->dword = static_cast<uint32_t>(number);
        return true;
    }
    // Only negative numbers get this far. The cast wraps modulo 2^32, so -1 becomes 4294967295 and
    // -2147483648 becomes 2147483648. A number written as 1.0 is a float and matches neither
    // branch.
    if (type == "REG_DWORD" && data.is_number_integer()) {
        const int64_t number = data.get<int64_t>();
        if (number < INT32_MIN || number > UINT32_MAX) {
            return false;
        }
        value->type = RegistryType::Dword;
        value->dword = static_cast<uint32_t>(number);
        return true;
    }
    if (type == "REG_BINARY" && data.is_string()) {
        const std::string& hex = data.get_ref<const std::string&>();
        // An odd count would leave half a byte. An empty string is valid and gives zero bytes.
        if (hex.size() % 2 != 0) {
            return false;
        }
        value->type = RegistryType::Binary;
        value->bytes.resize(hex.size() / 2);
        for (size_t i = 0; i < value->bytes.size(); ++i) {
            const int high = hexDigit(hex[2 * i]);
            const int low = hexDigit(hex[2 * i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            // "1f" gives 1 * 16 + 15 = 31.
            value->bytes[i] = static_cast<uint8_t>(high * 16 + low);
        }
        return true;
    }
    return false;
}

// Fills node from its JSON form; false with *reason on anything malformed.
bool readKey(const Json& json, Node* node, std::string* reason) {
    if (!json.is_object()) {
        *reason = "a key is not an object";
        return false;
    }
    // Tested before anything below is read, which bounds the recursion: a key at depth 512 is
    // accepted, one at 513 fails the file. openOrCreate applies the same limit, so what it creates
    // can be read back.
    if (node->depth > kMaxKeyDepth) {
        *reason = "keys nested too deeply";
        return false;
    }
    if (json.contains("values")) {
        const Json& values = json["values"];
        if (!values.is_object()) {
            *reason = "\"values\" is not an object";
            return false;
        }
        for (const auto& [name, item] : values.items()) {
            ValueEntry entry;
            entry.name = utf8ToUtf16(name);
            entry.folded = foldName(entry.name);
            // The parser has already merged members spelled identically, so this catches names
            // that differ only in case, such as "Volume" and "volume". Lookup could reach only the
            // first of them.
            if (findValue(node, entry.folded) != nullptr) {
                *reason = "the value \"" + name + "\" appears twice";
                return false;
            }
            // One bad value fails the whole file. Skipping it instead would lose it at the next
            // save, whereas a refused file is kept aside with its contents intact.
            if (!readValue(item, &entry.value)) {
                *reason = "the value \"" + name + "\" is malformed";
                return false;
            }
            node->values.push_back(std::move(entry));
        }
    }
    if (json.contains("keys")) {
        const Json& keys = json["keys"];
        if (!keys.is_object()) {
            *reason = "\"keys\" is not an object";
            return false;
        }
        for (const auto& [name, item] : keys.items()) {
            const std::u16string wide = utf8ToUtf16(name);
            // splitPath cuts at backslashes and refuses empty levels, so a key with such a name
            // could not be reached by any path.
            if (wide.empty() || wide.find(u'\\') != std::u16string::npos) {
                *reason = "the key name \"" + name + "\" is not allowed";
                return false;
            }
            if (findChild(node, foldName(wide)) != nullptr) {
                *reason = "the key \"" + name + "\" appears twice";
                return false;
            }
            // The child joins the tree before it is filled, since its depth comes from its parent.
            // After a failure the tree is incomplete and loadHive throws it away.
            if (!readKey(item, addChild(node, wide), reason)) {
                return false;
            }
        }
    }
    return true;
}

// Parses a whole file; false with *reason when it is not a hive of ours.
bool parseHiveUnguarded(const std::string& text, Node* root, std::string* reason) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        // Syntax errors and out-of-range numbers alike. Drop nlohmann's
        // "[json.exception.parse_error.101] " prefix.
        const std::string what = error.what();
        const size_t cut = what.find("] ");
        *reason = cut == std::string::npos ? what : what.substr(cut + 2);
        return false;
    }
    // value() returns the default when "format" is absent but throws when it is present and not a
    // string; parseHive turns that exception into a reason.
    if (!json.is_object() || json.value("format", std::string()) != kFormatName ||
        !json.contains("version") || !json["version"].is_number_integer()) {
        *reason = "not a registry file";
        return false;
    }
    // A higher version is refused just like a lower one, and loadHive then moves the file aside.
    if (json["version"].get<int64_t>() != kFormatVersion) {
        *reason = "unknown version " + json["version"].dump();
        return false;
    }
    if (!json.contains("root")) {
        *reason = "no root key";
        return false;
    }
    return readKey(json["root"], root, reason);
}

// Any JSON exception (a member of an unexpected type, say) means the file is
// not a hive of ours.
bool parseHive(const std::string& text, Node* root, std::string* reason) {
    try {
        return parseHiveUnguarded(text, root, reason);
    } catch (const Json::exception& error) {
        const std::string what = error.what();
        const size_t cut = what.find("] ");
        *reason = cut == std::string::npos ? what : what.substr(cut + 2);
        return false;
    }
}

// Reads the whole file; 0, or the errno of the failure (ENOENT: no file).
int readWholeFile(const std::string& path, std::string* text) {
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // EISDIR stands for anything that is not a regular file, a FIFO or device included. loadHive
    // takes it as unreadable, so the object is left in place.
    if (!S_ISREG(facts.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    // Refuses an oversized file before reading any of it. Exactly 64 MiB, 67108864 bytes, is still
    // accepted. EFBIG makes loadHive move the file aside, unlike the other errors.
    if (static_cast<uint64_t>(facts.st_size) > kMaxHiveFileBytes) {
        ::close(fd);
        return EFBIG;
    }
    text->clear();
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) {
            break;
        }
        text->append(chunk, static_cast<size_t>(got));
        // Checked again while reading, because the file may grow after fstat.
        if (text->size() > kMaxHiveFileBytes) {
            ::close(fd);
            return EFBIG;
        }
    }
    ::close(fd);
    return 0;
}

// Moves a damaged file to the first free "<path>.damaged-<n>"; the kept name,
// or "" with *error set.
std::string keepAside(const std::string& path, int* error) {
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const std::string candidate = path + ".damaged-" + std::to_string(n);
        // RENAME_NOREPLACE joins the test for the name and the move into one step, so an earlier
        // copy is not overwritten. If ".damaged-1" exists the call fails with EEXIST and the loop
        // goes on to 2.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            return candidate;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EINVAL) {
            // The file system has no RENAME_NOREPLACE; test for the name first.
            if (::access(candidate.c_str(), F_OK) == 0) {
                continue;
            }
            if (::rename(path.c_str(), candidate.c_str()) == 0) {
                return candidate;
            }
        }
        *error = errno;
        return std::string();
    }
    *error = EEXIST;
    return std::string();
}

// Does its work once per hive until resetRegistry. Whatever happens to the file, the hive ends
// with a usable root, so callers need no error path; failures show up as readOnly and problem.
void loadHive(int index) {
    Hive& hive = gHives[index];
    if (hive.loaded) {
        return;
    }
    // Set before the file is read, so a failed load is not tried again at the next call.
    hive.loaded = true;
    hive.readOnly = false;
    hive.dirty = false;
    hive.path = registryFilePath(index == 0 ? RegistryHive::CurrentUser : RegistryHive::LocalMachine);
    // Put in place first because several returns below leave the hive with just this tree.
    hive.root = freshRoot();

    std::string text;
    const int readError = readWholeFile(hive.path, &text);
    // No file yet is the normal first start: nothing is reported, and nothing is written until
    // something changes.
    if (readError == ENOENT) {
        return;
    }
    std::string reason;
    if (readError == 0) {
        // Parsed into a separate tree, so a failure halfway leaves the fresh root untouched.
        auto root = std::make_unique<Node>();
        if (parseHive(text, root.get(), &reason)) {
            if (findChild(root.get(), foldName(u"SOFTWARE")) == nullptr) {
                addChild(root.get(), u"SOFTWARE");
            }
            hive.root = std::move(root);
            return;
        }
    } else if (readError == EFBIG) {
        reason = "larger than " + std::to_string(kMaxHiveFileBytes >> 20) + " MiB";
    } else {
        // Unreadable in place (permissions, a folder, an I/O error): it may
        // still be good, so it is neither moved nor ever written over.
        hive.readOnly = true;
        hive.problem = "The registry file \"" + hive.path + "\" could not be read (" +
                       systemReason(readError) + "); changed settings will not be saved.";
        return;
    }
    int moveError = 0;
    const std::string kept = keepAside(hive.path, &moveError);
    // The damaged file still sits at the hive's path, and a later save would replace it; readOnly
    // prevents that.
    if (kept.empty()) {
        hive.readOnly = true;
        hive.problem = "The registry file \"" + hive.path + "\" is damaged (" + reason +
                       ") and could not be kept aside (" + systemReason(moveError) +
                       "); changed settings will not be saved.";
        return;
    }
    // The path is free now, so the hive stays writable and the next saved change creates a new
    // file there.
    hive.problem = "The registry file \"" + hive.path + "\" is damaged (" + reason +
                   "); it was kept as \"" + kept + "\" and the settings start from their defaults.";
}

// ----- writing a hive file ---------------------------------------------------

Json writeValue(const RegistryValue& value) {
    // The counterpart of readValue; what is written here must be accepted there, or the whole file
    // is refused at the next load.
    Json json;
    json["type"] = typeName(value.type);
    switch (value.type) {
        case RegistryType::String:
            json["data"] = utf16ToUtf8(value.text);
            break;
        case RegistryType::Dword:
            json["data"] = value.dword;
            break;
        case RegistryType::Binary: {
            static constexpr char kHex[] = "0123456789abcdef";
            std::string hex;
            hex.reserve(value.bytes.size() * 2);
            for (const uint8_t byte : value.bytes) {
                // High digit first, as readValue expects: byte 31 becomes "1f".
                hex.push_back(kHex[byte >> 4]);
                hex.push_back(kHex[byte & 15]);
            }
            json["data"] = hex;
            break;
        }
    }
    return json;
}

Json writeKey(const Node& node) {
    // A default Json is null, which readKey refuses. Starting from an object lets an empty key be
    // written as {} and read back.
    Json json = Json::object();
    if (!node.children.empty()) {
        Json keys = Json::object();
        for (const auto& child : node.children) {
            // The ordered JSON type keeps insertion order, so registryEnumKey returns keys in the
            // same order after a reload. The recursion is bounded by kMaxKeyDepth.
            keys[utf16ToUtf8(child->name)] = writeKey(*child);
        }
        json["keys"] = std::move(keys);
    }
    if (!node.values.empty()) {
        Json values = Json::object();
        for (const ValueEntry& entry : node.values) {
            values[utf16ToUtf8(entry.name)] = writeValue(entry.value);
        }
        json["values"] = std::move(values);
    }
    return json;
}

// Every byte, retrying after interruptions; 0 or errno.
int writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write that makes no progress is reported as EIO; going round again could loop without
        // end.
        if (put <= 0) {
            return put < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

int makeFolders(const std::string& folder) {
    // Creates the levels from the top down. The search starts at 1 to pass over a leading slash:
    // "/a/b" makes "/a", then "/a/b", where the missing slash ends the loop. Levels that already
    // exist are accepted.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

// Writes the hive to <path>.tmp, syncs it and renames it over the file; the
// old file is untouched on any failure. 0 or errno.
int writeHiveFile(const Hive& hive) {
    // The whole text is built in memory before the disk is touched.
    Json json;
    json["format"] = kFormatName;
    json["version"] = kFormatVersion;
    json["root"] = writeKey(*hive.root);
    const std::string text = json.dump(2) + "\n";

    const size_t slash = hive.path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : hive.path.substr(0, slash);
    if (const int error = makeFolders(folder); error != 0) {
        return error;
    }
    const std::string temporary = hive.path + ".tmp";
    // A temporary file left by an interrupted save would make the O_EXCL open below fail with
    // EEXIST.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int error = writeAll(fd, text);
    // The data must reach the disk before the rename; otherwise a crash could leave the hive's
    // name on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The descriptor is closed in either case, but a close error counts only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), hive.path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself must reach the disk too.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new file already has its final name and can be read.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return 0;
}

// Caller holds gRegistryMutex. True when nothing had to be written or it was.
bool flushHive(Hive& hive, std::string* failure) {
    // A hive that was not used is neither loaded nor written. After a failed write dirty stays
    // set, so the next flush tries again.
    if (!hive.loaded || !hive.dirty) {
        return true;
    }
    if (hive.readOnly) {
        if (failure != nullptr) {
            *failure = "could not write \"" + hive.path + "\" (its old contents could not be read)";
        }
        return false;
    }
    const int error = writeHiveFile(hive);
    if (error != 0) {
        if (failure != nullptr) {
            *failure = "could not write \"" + hive.path + "\" (" + systemReason(error) + ")";
        }
        return false;
    }
    hive.dirty = false;
    return true;
}

// ----- keys ------------------------------------------------------------------

// The hive and node a parent stands for; false for an unknown handle.
bool resolveParent(RegistryHive hive, RegistryKey parent, int* index, Node** node) {
    // Only a parent of 0 uses the hive argument, and this is where a hive gets loaded. For an open
    // handle the argument is ignored and the handle's own hive counts.
    if (parent == 0) {
        *index = hiveIndex(hive);
        loadHive(*index);
        *node = gHives[*index].root.get();
        return true;
    }
    const auto found = gOpenKeys.find(parent);
    if (found == gOpenKeys.end()) {
        return false;
    }
    *index = found->second.hive;
    *node = found->second.node;
    return true;
}

// Splits "a\b\c"; false when a level is empty. "" gives no levels.
bool splitPath(std::u16string_view path, std::vector<std::u16string_view>* levels) {
    // The levels are views into path and must not outlive its text. A leading, trailing or doubled
    // backslash makes an empty level and is refused.
    levels->clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(u'\\', start);
        // For "SOFTWARE\A" the first pass finds the backslash at 8 and takes 0 to 7; the second
        // starts at 9 and, with npos as the count, takes the rest.
        const std::u16string_view level = path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (level.empty()) {
            return false;
        }
        levels->push_back(level);
        if (end == std::u16string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Opening the same node twice gives two handles. The increment is matched by the decrement in
// registryCloseKey, which flushes when the count reaches zero.
RegistryKey addOpenKey(int index, Node* node, RegistryAccess access) {
    const RegistryKey key = gNextKey++;
    gOpenKeys[key] = OpenKey{index, node, access};
    ++gHives[index].openKeys;
    return key;
}

// Shared by registryOpenKey and registryCreateKey. An empty subKey opens the parent's own node
// again. The new handle gets the access asked for here, not the parent's. On failure *out is 0,
// which as a parent means the hive's root, so callers must test the result code.
int32_t openOrCreate(RegistryHive hive, RegistryKey parent, std::u16string_view subKey,
                     RegistryAccess access, bool create, RegistryKey* out, bool* created) {
    if (out == nullptr) {
        return kRegistryInvalidParameter;
    }
    *out = 0;
    if (created != nullptr) {
        *created = false;
    }
    int index = 0;
    Node* node = nullptr;
    if (!resolveParent(hive, parent, &index, &node)) {
        return kRegistryInvalidHandle;
    }
    std::vector<std::u16string_view> levels;
    if (!splitPath(subKey, &levels)) {
        return kRegistryInvalidParameter;
    }
    const bool readOnly = gHives[index].readOnly;
    // A read-only hive can still be opened for reading, which gives access to its default tree.
    if (readOnly && access == RegistryAccess::ReadWrite) {
        return kRegistryAccessDenied;
    }
    // Check the whole path before making anything, so a refusal adds no level.
    Node* walk = node;
    // Counts the levels already present. For "SOFTWARE\A\B" with only SOFTWARE there, the loop
    // ends with existing at 1 and walk on SOFTWARE.
    size_t existing = 0;
    for (; existing < levels.size(); ++existing) {
        Node* child = findChild(walk, foldName(levels[existing]));
        if (child == nullptr) {
            break;
        }
        walk = child;
    }
    if (existing < levels.size()) {
        if (!create) {
            return kRegistryNotFound;
        }
        // Reached when the caller asked for read access only: creating levels changes the hive
        // whatever access the handle gets.
        if (readOnly) {
            return kRegistryAccessDenied;
        }
        // With walk at depth 1 and two of three levels missing, the deepest new key would be at 1
        // + (3 - 1) = 3.
        if (walk->depth + static_cast<int>(levels.size() - existing) > kMaxKeyDepth) {
            return kRegistryInvalidParameter;
        }
        for (size_t i = existing; i < levels.size(); ++i) {
            walk = addChild(walk, levels[i]);
        }
        // Set only when levels were added, so creating a key that already exists causes no write.
        gHives[index].dirty = true;
        if (created != nullptr) {
            *created = true;
        }
    }
    *out = addOpenKey(index, walk, access);
    return kRegistryOk;
}

}  // namespace

// Takes no lock, since loadHive calls it with the mutex held. The hive stores the result, so later
// saves use the path found at load time.
std::string registryFilePath(RegistryHive hive) {
    return platformConfigHome() + "/VanTrel/" +
           (hive == RegistryHive::CurrentUser ? "registry.json" : "registry-machine.json");
}

int32_t registryOpenKey(RegistryHive hive, RegistryKey parent, std::u16string_view subKey,
                        RegistryAccess access, RegistryKey* out) {
    std::lock_guard lock(gRegistryMutex);
    return openOrCreate(hive, parent, subKey, access, false, out, nullptr);
}

// When the key exists this acts as an open and *created stays false.
int32_t registryCreateKey(RegistryHive hive, RegistryKey parent, std::u16string_view subKey,
                          RegistryAccess access, RegistryKey* out, bool* created) {
    std::lock_guard lock(gRegistryMutex);
    return openOrCreate(hive, parent, subKey, access, true, out, created);
}

int32_t registryCloseKey(RegistryKey key) {
    std::lock_guard lock(gRegistryMutex);
    const auto found = gOpenKeys.find(key);
    if (found == gOpenKeys.end()) {
        return kRegistryInvalidHandle;
    }
    Hive& hive = gHives[found->second.hive];
    gOpenKeys.erase(found);
    // Other keys of this hive are still open, so saving waits for the last one; a run of changes
    // then costs one write.
    if (--hive.openKeys > 0) {
        return kRegistryOk;
    }
    // The handle is gone even when kRegistryBadFile is returned. The changes stay in memory, still
    // marked for saving.
    return flushHive(hive, nullptr) ? kRegistryOk : kRegistryBadFile;
}

// Any open handle may query, whatever its access. A null out merely tests whether the value
// exists. The value is copied under the lock, so later changes do not affect the caller's copy.
int32_t registryQueryValue(RegistryKey key, std::u16string_view name, RegistryValue* out) {
    std::lock_guard lock(gRegistryMutex);
    const auto found = gOpenKeys.find(key);
    if (found == gOpenKeys.end()) {
        return kRegistryInvalidHandle;
    }
    const ValueEntry* entry = findValue(found->second.node, foldName(name));
    if (entry == nullptr) {
        return kRegistryNotFound;
    }
    if (out != nullptr) {
        *out = entry->value;
    }
    return kRegistryOk;
}

int32_t registrySetValue(RegistryKey key, std::u16string_view name, const RegistryValue& value) {
    // Copied under the lock but called after it is released: an observer that used the registry
    // would otherwise deadlock. One replaced in the meantime may still receive this call.
    std::function<void(std::u16string_view)> observer;
    {
        std::lock_guard lock(gRegistryMutex);
        const auto found = gOpenKeys.find(key);
        if (found == gOpenKeys.end()) {
            return kRegistryInvalidHandle;
        }
        if (found->second.access != RegistryAccess::ReadWrite) {
            return kRegistryAccessDenied;
        }
        // An enum can hold other numbers. Such a value would be written without "data", and
        // readValue would then refuse it and the whole file with it.
        if (value.type != RegistryType::String && value.type != RegistryType::Dword &&
            value.type != RegistryType::Binary) {
            return kRegistryInvalidParameter;
        }
        Node* node = found->second.node;
        const std::u16string folded = foldName(name);
        if (ValueEntry* entry = findValue(node, folded); entry != nullptr) {
            entry->value = value;
        } else {
            node->values.push_back(ValueEntry{std::u16string(name), folded, value});
        }
        // Set even if the new data equals the old. Nothing is written here; that waits for the
        // hive's last close or registryFlush.
        gHives[found->second.hive].dirty = true;
        observer = gSetValueObserver;
    }
    if (observer) {
        // Passes the name as this caller spelled it, which may differ in case from the stored one.
        // Refused calls return earlier and are not reported.
        observer(name);
    }
    return kRegistryOk;
}

// Call with index 0, 1, 2 and so on until kRegistryNoMoreItems. Keys come in the order they were
// added. Deleting one moves the later ones down, so a loop that deletes must repeat the same
// index.
int32_t registryEnumKey(RegistryKey key, uint32_t index, std::u16string* name) {
    std::lock_guard lock(gRegistryMutex);
    const auto found = gOpenKeys.find(key);
    if (found == gOpenKeys.end()) {
        return kRegistryInvalidHandle;
    }
    const auto& children = found->second.node->children;
    if (index >= children.size()) {
        return kRegistryNoMoreItems;
    }
    if (name != nullptr) {
        *name = children[index]->name;
    }
    return kRegistryOk;
}

// Either output may be null. New values are appended and overwritten ones keep their place, so
// setting values during an enumeration does not shift those already passed.
int32_t registryEnumValue(RegistryKey key, uint32_t index, std::u16string* name, RegistryValue* value) {
    std::lock_guard lock(gRegistryMutex);
    const auto found = gOpenKeys.find(key);
    if (found == gOpenKeys.end()) {
        return kRegistryInvalidHandle;
    }
    const auto& values = found->second.node->values;
    if (index >= values.size()) {
        return kRegistryNoMoreItems;
    }
    if (name != nullptr) {
        *name = values[index].name;
    }
    if (value != nullptr) {
        *value = values[index].value;
    }
    return kRegistryOk;
}

int32_t registryDeleteKey(RegistryHive hive, RegistryKey parent, std::u16string_view subKey) {
    std::lock_guard lock(gRegistryMutex);
    int index = 0;
    Node* node = nullptr;
    if (!resolveParent(hive, parent, &index, &node)) {
        return kRegistryInvalidHandle;
    }
    std::vector<std::u16string_view> levels;
    // An empty path would name the parent itself, which cannot be deleted this way.
    if (!splitPath(subKey, &levels) || levels.empty()) {
        return kRegistryInvalidParameter;
    }
    Node* owner = node;
    // Stops one level short to find the owner: for "A\B\C" it walks A and B, and C is looked up
    // below. With a single level the owner is the parent node.
    for (size_t i = 0; i + 1 < levels.size() && owner != nullptr; ++i) {
        owner = findChild(owner, foldName(levels[i]));
    }
    Node* target = owner != nullptr ? findChild(owner, foldName(levels.back())) : nullptr;
    if (target == nullptr) {
        return kRegistryNotFound;
    }
    // Subkeys must be deleted first, deepest first; the key's values go with it.
    if (gHives[index].readOnly || !target->children.empty()) {
        return kRegistryAccessDenied;
    }
    // A handle on the target would be left pointing at freed memory. Checking this one node is
    // enough, because it has no children by now.
    for (const auto& [handle, open] : gOpenKeys) {
        if (open.node == target) {
            return kRegistryAccessDenied;
        }
    }
    auto& siblings = owner->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == target) {
            // Destroys the node, so target must not be used afterwards.
            siblings.erase(it);
            break;
        }
    }
    // The file changes only at a later flush; deleting does not save by itself.
    gHives[index].dirty = true;
    return kRegistryOk;
}

bool registryFlush(std::string* failure) {
    std::lock_guard lock(gRegistryMutex);
    bool ok = true;
    // Both hives are tried even if the first fails, and *failure keeps the first reason.
    for (Hive& hive : gHives) {
        std::string reason;
        if (!flushHive(hive, &reason)) {
            if (ok && failure != nullptr) {
                *failure = reason;
            }
            ok = false;
        }
    }
    return ok;
}

// Hands the report over once and clears it. Hives load on first use, so before a key has been
// opened there is nothing to report yet.
std::string registryTakeLoadProblem(RegistryHive hive) {
    std::lock_guard lock(gRegistryMutex);
    return std::exchange(gHives[hiveIndex(hive)].problem, std::string());
}

// Unsaved changes are dropped, not flushed; call registryFlush first to keep them. The observer
// stays in place.
void resetRegistry() {
    std::lock_guard lock(gRegistryMutex);
    // The open keys point into the trees that the loop below destroys, so they go first, and old
    // handles are then reported as invalid.
    gOpenKeys.clear();
    for (Hive& hive : gHives) {
        // Clears loaded as well, so the next use finds the path anew and reads the file again.
        hive = Hive();
    }
}

// Replaces the previous observer; an empty function turns the notification off.
void setRegistrySetValueObserver(std::function<void(std::u16string_view name)> observer) {
    std::lock_guard lock(gRegistryMutex);
    gSetValueObserver = std::move(observer);
}
