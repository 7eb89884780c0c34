// File and folder members of the native-width layer (see os_files.h). Owns
// the table of open searches, shared by both find families under one lock.

#include "utils/os_files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "utils/file_layer_internal.h"
#include "utils/utils.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kWindowsEpochOffsetSeconds = 11644473600;
// Capacity that putName assumes for a find record's name, terminator included, so a longer name is
// cut to 259 units.
constexpr size_t kFindNameUnits = 260;

std::string narrowPath(const char16_t* path) { return filePathUtf8(path); }

bool isEmpty(const char16_t* text) { return text == nullptr || text[0] == 0; }

// The length copied, or the capacity needed with the terminator.
uint32_t putText(const std::u16string& text, char16_t* out, uint32_t capacity) {
    // "abc" with capacity 4 is copied and gives 3; with capacity 3 nothing is written and the
    // result is 4. A null buffer also gives 4, even if the capacity is larger, so a caller that
    // compares the result with its capacity must check the buffer too.
    const uint32_t length = static_cast<uint32_t>(text.size());
    if (out == nullptr || length >= capacity) {
        return length + 1;
    }
    std::copy(text.begin(), text.end(), out);
    out[length] = 0;
    return length;
}

// ---------------------------------------------------------------------------
// Facts of one entry
// ---------------------------------------------------------------------------

struct EntryFacts {
    uint32_t attributes = 0;   // without kFileAttributeNormal
    struct statx_timestamp created {};
    struct statx_timestamp accessed {};
    struct statx_timestamp written {};
    uint64_t size = 0;
};

// The size test leaves out "." and the last test "..", so the two folder entries are not reported
// as hidden while ".cache" is.
bool isHiddenName(std::string_view name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

// A link reports its target; a broken one the link itself.
bool readFacts(int folder, const char* name, std::string_view baseName, EntryFacts* facts) {
    // The name is resolved against the folder descriptor, or the current folder with AT_FDCWD. The
    // second statx runs only if the first, which follows links, fails; errno then comes from the
    // second.
    struct statx x {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT, kWanted, &x) != 0 &&
        ::statx(folder, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kWanted, &x) != 0) {
        return false;
    }
    const bool isFolder = S_ISDIR(x.stx_mode);
    facts->attributes = 0;
    if (isFolder) {
        // Read-only means that no write bit is set for anyone: 0444 is, 0644 is not, whoever runs
        // the program. Folders do not get this attribute.
        facts->attributes |= kFileAttributeDirectory;
    } else if ((x.stx_mode & 0222) == 0) {
        facts->attributes |= kFileAttributeReadOnly;
    }
    if (isHiddenName(baseName)) {
        facts->attributes |= kFileAttributeHidden;
    }
    facts->accessed = x.stx_atime;
    facts->written = x.stx_mtime;
    // Not each file system records a creation time. statx reports in its mask what it filled in,
    // and the last write time stands in when the creation time is absent.
    facts->created = (x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime : x.stx_mtime;
    facts->size = isFolder ? 0 : x.stx_size;
    return true;
}

uint64_t toFileTime(const struct statx_timestamp& t) {
    // Counts 100-nanosecond steps from 1601. The Unix time 0 becomes 116444736000000000, and times
    // before 1601 become 0 because the result has no sign.
    const int64_t seconds = t.tv_sec + kWindowsEpochOffsetSeconds;
    if (seconds < 0) {
        return 0;
    }
    return static_cast<uint64_t>(seconds) * 10000000u + t.tv_nsec / 100u;
}

void putName(const std::u16string& name, char16_t* out) {
    const size_t n = std::min(name.size(), kFindNameUnits - 1);
    std::copy_n(name.begin(), n, out);
    out[n] = 0;
}

void fillRecord(const EntryFacts& facts, const std::u16string& name, FindFileRecord* record) {
    // The normal attribute stands alone: it is set only when no other one applies.
    record->attributes = facts.attributes != 0 ? facts.attributes : kFileAttributeNormal;
    record->creationTime = toFileTime(facts.created);
    record->lastAccessTime = toFileTime(facts.accessed);
    record->lastWriteTime = toFileTime(facts.written);
    // The size is split into two 32-bit halves; 5 GiB (0x140000000) gives 1 and 0x40000000.
    record->sizeHigh = static_cast<uint32_t>(facts.size >> 32);
    record->sizeLow = static_cast<uint32_t>(facts.size);
    record->reserved0 = 0;
    record->reserved1 = 0;
    putName(name, record->name);
    record->shortName[0] = 0;
}

void fillRecord(const EntryFacts& facts, const std::u16string& name, FindDataRecord* record) {
    // Unlike the other overload, this one passes attributes of 0 through and keeps the times as
    // whole Unix seconds, dropping the nanoseconds.
    record->attributes = facts.attributes;
    record->timeCreate = facts.created.tv_sec;
    record->timeAccess = facts.accessed.tv_sec;
    record->timeWrite = facts.written.tv_sec;
    record->size = facts.size;
    putName(name, record->name);
}

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

std::u16string folded(std::u16string text) {
    for (char16_t& c : text) {
        // Surrogates are left alone, since half a pair is not a character that can be folded.
        // Letters outside the basic plane therefore compare with their case.
        if (c < 0xD800 || c > 0xDFFF) {
            c = static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        }
    }
    return text;
}

// Decides in startSearch between looking up one named entry and reading through a folder.
bool hasWildcards(std::u16string_view pattern) { return pattern.find_first_of(u"*?") != std::u16string_view::npos; }

// '*' any run, '?' one unit; both texts folded.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    // Only the latest '*' is remembered. On a mismatch it takes one more unit and matching resumes
    // behind it. "*ab" on "aab" first pairs 'a' with the first 'a', fails on 'b', goes back with
    // resumeAt 1 and then matches to the end.
    size_t p = 0;
    size_t n = 0;
    size_t starAt = std::u16string_view::npos;
    size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::u16string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing
    // at all.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// A pattern ending in ".*" also matches names without a dot ("*.*" is "*").
bool nameMatches(std::u16string_view pattern, std::u16string_view name) {
    if (wildcardMatch(pattern, name)) {
        return true;
    }
    // "read.*" also finds "read": the name has no dot, and the pattern without its last two units
    // matches it. "read.me" has already been handled by the plain match above.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
           name.find(u'.') == std::u16string_view::npos &&
           wildcardMatch(pattern.substr(0, pattern.size() - 2), name);
}

// ---------------------------------------------------------------------------
// Open searches
// ---------------------------------------------------------------------------

struct Search {
    // Owned by the Search and closed in its destructor, so a search given up halfway in
    // startSearch also releases its folder.
    DIR* folder = nullptr;       // null for a search of one named entry
    std::u16string pattern;      // folded
    ~Search() {
        if (folder != nullptr) {
            ::closedir(folder);
        }
    }
};

// Guards the table and the handle counter below. It is held for table work only, not while a
// folder is read.
std::mutex gSearchMutex;
std::unordered_map<intptr_t, std::unique_ptr<Search>> gSearches;
// Counts up under the lock and does not go back, so a closed handle does not come to mean a later
// search. Both find families draw from it.
intptr_t gNextSearchHandle = 1;

Search* findSearch(intptr_t handle) {
    std::lock_guard lock(gSearchMutex);
    const auto it = gSearches.find(handle);
    // The Search lives on the heap, so the pointer survives a rehash of the table. It ends when
    // osFindClose takes the handle out.
    return it != gSearches.end() ? it->second.get() : nullptr;
}

intptr_t keepSearch(std::unique_ptr<Search> search) {
    std::lock_guard lock(gSearchMutex);
    const intptr_t handle = gNextSearchHandle++;
    gSearches.emplace(handle, std::move(search));
    return handle;
}

// The next entry of a folder search that matches; false at the end.
bool nextMatch(Search* search, EntryFacts* facts, std::u16string* name) {
    // A search without wildcards has already delivered its single entry from startSearch, so each
    // further step reports the end.
    if (search->folder == nullptr) {
        errno = ENOENT;
        return false;
    }
    // Facts are read relative to the open folder, so the search goes on correctly if the current
    // folder changes between two calls.
    const int folder = ::dirfd(search->folder);
    for (;;) {
        // readdir returns null both at the end and on an error, and sets errno only for the error.
        // Clearing it first tells them apart; the plain end is then reported as ENOENT.
        errno = 0;
        const dirent* entry = ::readdir(search->folder);
        if (entry == nullptr) {
            if (errno == 0) {
                errno = ENOENT;
            }
            return false;
        }
        *name = utf8ToUtf16(entry->d_name);
        // The name is tested first, which spares a statx for entries that do not match. An entry
        // whose facts can't be read, such as one deleted meanwhile, is skipped. "*" delivers "."
        // and ".." too, as readdir lists them.
        if (nameMatches(search->pattern, folded(*name)) && readFacts(folder, entry->d_name, entry->d_name, facts)) {
            return true;
        }
    }
}

// Starts a search; the first match's facts and name. Null when nothing
// matched (errno set).
std::unique_ptr<Search> startSearch(const char16_t* pattern, EntryFacts* facts, std::u16string* name) {
    if (isEmpty(pattern)) {
        errno = ENOENT;
        return nullptr;
    }
    const std::u16string whole(pattern);
    const size_t slash = whole.rfind(u'/');
    const std::u16string last = slash == std::u16string::npos ? whole : whole.substr(slash + 1);
    // A pattern ending in '/' names no entry and finds nothing.
    if (last.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    auto search = std::make_unique<Search>();
    // Without wildcards the entry is looked up directly, so case counts as the file system has it,
    // and the name is reported as the caller wrote it. The folder pointer stays null, which marks
    // the search as finished after this entry.
    if (!hasWildcards(last)) {
        const std::string narrow = utf16ToUtf8(whole);
        const std::string base = utf16ToUtf8(last);
        if (!readFacts(AT_FDCWD, narrow.c_str(), base, facts)) {
            return nullptr;
        }
        *name = last;
        return search;
    }
    std::string folder = slash == std::u16string::npos ? std::string(".") : utf16ToUtf8(whole.substr(0, slash));
    if (folder.empty()) {
        folder = "/";
    }
    search->folder = ::opendir(folder.c_str());
    if (search->folder == nullptr) {
        return nullptr;
    }
    search->pattern = folded(last);
    // The first match is fetched here, so a handle is given out only for a search that found
    // something. Otherwise the Search is destroyed on return and its folder closed.
    if (!nextMatch(search.get(), facts, name)) {
        return nullptr;
    }
    return search;
}

}  // namespace

FindHandle osFindFirstFile(const char16_t* pattern, FindFileRecord* record) {
    EntryFacts facts;
    std::u16string name;
    std::unique_ptr<Search> search = startSearch(pattern, &facts, &name);
    if (search == nullptr) {
        // A failed search empties the names but leaves the other fields, so a caller that ignores
        // the result does not see an old name.
        if (record != nullptr) {
            record->name[0] = 0;
            record->shortName[0] = 0;
        }
        return kInvalidFindHandle;
    }
    if (record != nullptr) {
        fillRecord(facts, name, record);
    }
    return keepSearch(std::move(search));
}

bool osFindNextFile(FindHandle handle, FindFileRecord* record) {
    // A step needs a handle that is still open; an unknown one gives EBADF, while the end of the
    // search gives ENOENT. The record is written only on success.
    Search* search = findSearch(handle);
    EntryFacts facts;
    std::u16string name;
    if (search == nullptr) {
        errno = EBADF;
        return false;
    }
    if (!nextMatch(search, &facts, &name)) {
        return false;
    }
    if (record != nullptr) {
        fillRecord(facts, name, record);
    }
    return true;
}

bool osFindClose(FindHandle handle) {
    // Declared outside the locked block so that the folder is closed after the lock is released;
    // other searches need not wait for closedir.
    std::unique_ptr<Search> search;
    {
        std::lock_guard lock(gSearchMutex);
        const auto it = gSearches.find(handle);
        if (it == gSearches.end()) {
            errno = EBADF;
            return false;
        }
        search = std::move(it->second);
        gSearches.erase(it);
    }
    return true;
}

intptr_t osFindFirst(const char16_t* pattern, FindDataRecord* record) {
    EntryFacts facts;
    std::u16string name;
    std::unique_ptr<Search> search = startSearch(pattern, &facts, &name);
    if (search == nullptr) {
        return -1;
    }
    if (record != nullptr) {
        fillRecord(facts, name, record);
    }
    // The handle comes from the same table as osFindFirstFile's, so osFindClose also ends this
    // search.
    return keepSearch(std::move(search));
}

int32_t osFindNext(intptr_t handle, FindDataRecord* record) {
    Search* search = findSearch(handle);
    EntryFacts facts;
    std::u16string name;
    if (search == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (!nextMatch(search, &facts, &name)) {
        return -1;
    }
    if (record != nullptr) {
        fillRecord(facts, name, record);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// C-library members
// ---------------------------------------------------------------------------

FILE* osFopen(const char16_t* name, const char16_t* mode) {
    if (isEmpty(name) || isEmpty(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(narrowPath(name).c_str(), utf16ToUtf8(mode).c_str());
}

int32_t osStat(const char16_t* path, struct stat* facts) {
    if (isEmpty(path) || facts == nullptr) {
        errno = isEmpty(path) ? ENOENT : EINVAL;
        return -1;
    }
    return ::stat(narrowPath(path).c_str(), facts) == 0 ? 0 : -1;
}

int32_t osAccess(const char16_t* path, int32_t mode) {
    // Only the read and write bits are accepted; 1, which would ask for execution here, is refused
    // with EINVAL.
    if ((mode & ~6) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (isEmpty(path)) {
        errno = ENOENT;
        return -1;
    }
    // The values are the same here: 2 W_OK, 4 R_OK, 0 F_OK.
    return ::access(narrowPath(path).c_str(), mode) == 0 ? 0 : -1;
}

int32_t osMkdir(const char16_t* path) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return -1;
    }
    // The process's umask takes its bits from 0777.
    return ::mkdir(narrowPath(path).c_str(), 0777) == 0 ? 0 : -1;
}

int32_t osUnlink(const char16_t* path) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return -1;
    }
    return ::unlink(narrowPath(path).c_str()) == 0 ? 0 : -1;
}

// Removes files and links only, since unlink does not remove folders.
int32_t osRemove(const char16_t* path) { return osUnlink(path); }

int32_t osSopen(const char16_t* path, int32_t flags, int32_t permission) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return -1;
    }
    // The flags go to open unchanged, so callers must pass this platform's O_ values. The
    // permission matters only when a file is created.
    return ::open(narrowPath(path).c_str(), flags, static_cast<mode_t>(permission));
}

// ---------------------------------------------------------------------------
// Windows file members
// ---------------------------------------------------------------------------

intptr_t osCreateFile(const char16_t* path, uint32_t access, uint32_t /*shareMode*/, const void* /*security*/,
                      uint32_t creation, uint32_t flags, intptr_t /*templateFile*/) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return -1;
    }
    // The access bits and the creation mode are translated separately and joined in openFlags. The
    // result is a plain descriptor, or -1 with errno set.
    const bool reading = (access & kGenericRead) != 0;
    const bool writing = (access & kGenericWrite) != 0;
    int openFlags = O_CLOEXEC;
    switch (creation) {
    case kCreateNew:
        openFlags |= O_CREAT | O_EXCL;
        break;
    case kCreateAlways:
        openFlags |= O_CREAT | O_TRUNC;
        break;
    case kOpenExisting:
        break;
    case kOpenAlways:
        openFlags |= O_CREAT;
        break;
    case kTruncateExisting:
        // Truncating changes the file, so it is refused without write access before anything is
        // opened.
        if (!writing) {
            errno = EACCES;
            return -1;
        }
        openFlags |= O_TRUNC;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (reading && writing) {
        openFlags |= O_RDWR;
    } else if (writing) {
        openFlags |= O_WRONLY;
    } else if (reading || (openFlags & O_CREAT) != 0) {
        // Creating without read or write access still needs a real open mode, because O_PATH
        // ignores O_CREAT.
        openFlags |= O_RDONLY;
    } else {
        // With no access requested and nothing to create, the descriptor serves only to identify
        // or query the entry; reading through it fails.
        openFlags |= O_PATH;
    }
    const int descriptor = ::open(narrowPath(path).c_str(), openFlags, 0666);
    if (descriptor < 0) {
        return -1;
    }
    struct stat facts {};
    // open accepts a folder for reading or with O_PATH, so the type is checked afterwards. Folders
    // are kept only if the caller passes the backup flag; otherwise the descriptor must be closed
    // before returning.
    if ((flags & kFileFlagBackupSemantics) == 0 && ::fstat(descriptor, &facts) == 0 && S_ISDIR(facts.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

bool osCopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) {
    if (isEmpty(existing) || isEmpty(target)) {
        errno = ENOENT;
        return false;
    }
    const std::string from = narrowPath(existing);
    const std::string to = narrowPath(target);
    struct stat facts {};
    if (::stat(from.c_str(), &facts) != 0) {
        return false;
    }
    // Anything but a regular file is refused, with EISDIR also for devices and pipes. A link to a
    // regular file passes, as stat follows it.
    if (!S_ISREG(facts.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // lstat does not follow the target, so a broken link there counts as existing too.
    if (failIfExists && ::lstat(to.c_str(), &facts) == 0) {
        errno = EEXIST;
        return false;
    }
    return copyFileContents(from, to);
}

uint32_t osGetFileAttributes(const char16_t* path) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return kInvalidFileAttributes;
    }
    std::u16string whole(path);
    // Closing slashes are removed to find the name for the hidden test: "/home/me/.cache/" gives
    // ".cache", where the uncut text would give an empty name. A lone "/" stays.
    while (whole.size() > 1 && whole.back() == u'/') {
        whole.pop_back();
    }
    const size_t slash = whole.rfind(u'/');
    const std::string base = utf16ToUtf8(slash == std::u16string::npos ? whole : whole.substr(slash + 1));
    EntryFacts facts;
    if (!readFacts(AT_FDCWD, narrowPath(path).c_str(), base, &facts)) {
        return kInvalidFileAttributes;
    }
    return facts.attributes != 0 ? facts.attributes : kFileAttributeNormal;
}

bool osCreateDirectory(const char16_t* path, const void* /*security*/) { return osMkdir(path) == 0; }

uint32_t osGetTempPath(uint32_t capacity, char16_t* buffer) {
    char16_t folder[kMaxPath];
    if (!tempFolderPath(folder)) {
        return 0;
    }
    // Gives the length copied or, if the buffer is null or too small, the capacity needed; 0 means
    // that no folder was found.
    return putText(folder, buffer, capacity);
}

uint32_t osGetTempFileName(const char16_t* folder, const char16_t* prefix, uint32_t unique, char16_t* out) {
    if (isEmpty(folder) || out == nullptr) {
        errno = EINVAL;
        return 0;
    }
    std::u16string head(folder);
    if (head.back() != u'/') {
        head += u'/';
    }
    if (prefix != nullptr) {
        // At most three units of the prefix are used: "/tmp" with "wavx" gives the head
        // "/tmp/wav", and number 0x1A then makes "/tmp/wav1A.TMP".
        head.append(prefix, std::min<size_t>(wideLength(prefix), 3));
    }
    const auto nameOf = [&head](uint32_t number) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", number);
        return head + utf8ToUtf16(hex) + u".TMP";
    };
    // The longest number has four digits.
    if (head.size() + 4 + 4 >= static_cast<size_t>(kMaxPath)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // A number given by the caller only forms the name; no file is created or looked for. Just the
    // low 16 bits count, so 0x12345 becomes 0x2345.
    if ((unique & 0xFFFF) != 0) {
        unique &= 0xFFFF;
        putText(nameOf(unique), out, kMaxPath);
        return unique;
    }
    // Time and process id spread the starting points, so that programs running together seldom try
    // the same names.
    uint32_t number = static_cast<uint32_t>(std::time(nullptr) ^ ::getpid()) & 0xFFFF;
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        // 0 is the failure result and is left out. After 0xFFFF the count goes on at 1, so the
        // 0xFFFF tries visit each number from 1 to 0xFFFF once.
        if (number == 0) {
            number = 1;
        }
        const std::u16string name = nameOf(number);
        // O_EXCL makes the test and the creation one step, so two processes can't get the same
        // name. The empty file stays behind to reserve it.
        const int descriptor = ::open(utf16ToUtf8(name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            ::close(descriptor);
            putText(name, out, kMaxPath);
            return number;
        }
        // Only a taken name is worth another try; a missing folder or a lack of rights would fail
        // for each number.
        if (errno != EEXIST) {
            return 0;
        }
        number = (number + 1) & 0xFFFF;
    }
    errno = EEXIST;
    return 0;
}

char16_t* osGetcwd(char16_t* buffer, int32_t capacity) {
    std::string folder(PATH_MAX, '\0');
    // The buffer is doubled until the path fits; ERANGE is the only error that more room can cure.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return nullptr;
        }
        folder.resize(folder.size() * 2);
    }
    // c_str() ends the text at getcwd's terminator; the string itself still has its full buffer
    // size.
    const std::u16string wide = utf8ToUtf16(folder.c_str());
    const size_t needed = wide.size() + 1;
    if (buffer == nullptr) {
        // With a null buffer the capacity is a minimum: the block grows to fit the path. It comes
        // from malloc, so the caller must release it with free.
        const size_t units = std::max(needed, static_cast<size_t>(std::max(capacity, 0)));
        buffer = static_cast<char16_t*>(std::malloc(units * sizeof(char16_t)));
        if (buffer == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (capacity < 0 || needed > static_cast<size_t>(capacity)) {
        errno = ERANGE;
        return nullptr;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return buffer;
}

namespace {

std::string programPath() {
    std::string path(PATH_MAX, '\0');
    // readlink writes no terminator and returns the length, which is why the string is resized to
    // it. An empty result stands for failure.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) {
        return std::string();
    }
    path.resize(static_cast<size_t>(n));
    return path;
}

struct LoadedSearch {
    std::string fileName;
    std::string found;
};

int matchLoadedObject(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const size_t slash = path.rfind('/');
    // Compares the whole file name behind the last '/', with case, so "libm.so" does not match
    // "libm.so.6". Returning 1 ends dl_iterate_phdr at the first hit.
    if (!path.empty() && path.substr(slash == std::string_view::npos ? 0 : slash + 1) == search->fileName) {
        search->found = path;
        return 1;
    }
    return 0;
}

}  // namespace

uint32_t osGetModuleFileName(void* module, char16_t* buffer, uint32_t capacity) {
    std::string path;
    if (module != nullptr) {
        link_map* map = nullptr;
        // A module must be a handle from dlopen; its link map holds the path it was loaded from.
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            errno = EINVAL;
            return 0;
        }
        path = map->l_name != nullptr ? map->l_name : "";
    }
    if (path.empty()) {
        path = programPath();   // the program's own map has no name
    }
    if (path.empty() || buffer == nullptr || capacity == 0) {
        return 0;
    }
    const std::u16string wide = utf8ToUtf16(path);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(wide.size()), capacity - 1);
    std::copy_n(wide.begin(), n, buffer);
    buffer[n] = 0;
    // A path that does not fit is cut and still terminated, and the capacity is returned: 10 units
    // into 8 copies 7 and gives 8. A result below the capacity therefore means a complete path.
    if (n < wide.size()) {
        errno = ENAMETOOLONG;
        return capacity;
    }
    return n;
}

void* osGetModuleHandle(const char16_t* name) {
    if (name == nullptr) {
        // A null name stands for the program itself, as does its own file name further down.
        return ::dlopen(nullptr, RTLD_NOW);
    }
    std::string path = utf16ToUtf8(name);
    if (path.empty()) {
        return nullptr;
    }
    if (path.front() != '/') {
        // A relative path with a folder part is not resolved; only absolute paths and bare file
        // names are looked up.
        if (path.find('/') != std::string::npos) {
            return nullptr;
        }
        const std::string program = programPath();
        if (program.substr(program.rfind('/') + 1) == path) {
            return ::dlopen(nullptr, RTLD_NOW);
        }
        // A bare name is first sought among the loaded objects, because the absolute path found
        // there identifies the library to dlopen without its search path.
        LoadedSearch search{path, {}};
        ::dl_iterate_phdr(matchLoadedObject, &search);
        if (search.found.empty()) {
            return nullptr;
        }
        path = search.found;
    }
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so asking does not
    // load anything.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);   // the look-up took a reference; the library stays loaded
    }
    return handle;
}

namespace {

uint32_t existingPath(const char16_t* path, char16_t* out, uint32_t capacity) {
    struct stat facts {};
    // Existing paths are returned unchanged, as no separate short form is kept. lstat lets a
    // broken link count as existing, and its errno is left for the caller.
    if (isEmpty(path) || ::lstat(narrowPath(path).c_str(), &facts) != 0) {
        if (isEmpty(path)) {
            errno = ENOENT;
        }
        return 0;
    }
    return putText(path, out, capacity);
}

}  // namespace

uint32_t osGetShortPathName(const char16_t* longPath, char16_t* shortPath, uint32_t capacity) {
    return existingPath(longPath, shortPath, capacity);
}

uint32_t osGetLongPathName(const char16_t* shortPath, char16_t* longPath, uint32_t capacity) {
    return existingPath(shortPath, longPath, capacity);
}

bool osGetComputerName(char16_t* buffer, uint32_t* size) {
    if (size == nullptr) {
        errno = EINVAL;
        return false;
    }
    // The array is zeroed and its last unit withheld from gethostname, so the name is terminated
    // even if it was cut.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    const uint32_t result = putText(utf8ToUtf16(host), buffer, *size);
    // With a null buffer putText returns the needed capacity, which may lie below *size; the
    // pointer test keeps that from passing as success. *size then holds the length, or the
    // capacity needed.
    const bool fits = buffer != nullptr && result < *size;
    if (!fits) {
        errno = ENAMETOOLONG;
    }
    *size = result;
    return fits;
}

uint32_t osGetFileVersionInfoSize(const char16_t* /*path*/, uint32_t* handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    // Size 0 tells the caller that there is no version information, in line with the two members
    // below, which return false.
    return 0;
}

bool osGetFileVersionInfo(const char16_t* /*path*/, uint32_t /*handle*/, uint32_t /*size*/, void* /*data*/) {
    return false;
}

bool osVerQueryValue(const void* /*block*/, const char16_t* /*subBlock*/, void** value, uint32_t* length) {
    if (value != nullptr) {
        *value = nullptr;
    }
    if (length != nullptr) {
        *length = 0;
    }
    return false;
}

namespace {

// The mount type of the file system of a device, from the mount table.
std::string mountType(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    // The table writes devices as "major:minor", for example "8:1", so the number is brought into
    // that form and compared as text.
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(table, line)) {
        // id parent major:minor root mount-point options [tags...] - type source ...
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) {
            continue;
        }
        // The number of tags before the dash varies, so the type can't be found by counting
        // fields. In "36 25 8:1 / /data rw shared:1 - ext4 /dev/sda1 rw" it is the first word
        // after " - ".
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        return type;
    }
    return std::string();
}

bool putField(const std::u16string& text, char16_t* out, uint32_t capacity) {
    if (out == nullptr) {
        return true;
    }
    // putText returns the text's size only when it was copied; a buffer that is too small gives
    // one more. A field the caller left out with null counts as done.
    return putText(text, out, capacity) == text.size();
}

}  // namespace

bool osGetVolumeInformation(const char16_t* path, char16_t* volumeName, uint32_t volumeNameSize, uint32_t* serial,
                            uint32_t* maxComponentLength, uint32_t* flags, char16_t* typeName, uint32_t typeNameSize) {
    if (isEmpty(path)) {
        errno = ENOENT;
        return false;
    }
    const std::string narrow = narrowPath(path);
    struct stat facts {};
    struct statvfs volume {};
    if (::stat(narrow.c_str(), &facts) != 0 || ::statvfs(narrow.c_str(), &volume) != 0) {
        return false;
    }
    const std::string type = mountType(facts.st_dev);
    // An unknown mount type is written as an empty text, not treated as an error. A given buffer
    // that is too small fails the whole call before the numbers are written.
    if (!putField(u"", volumeName, volumeNameSize) || !putField(utf8ToUtf16(type), typeName, typeNameSize)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (serial != nullptr) {
        *serial = static_cast<uint32_t>(volume.f_fsid);
    }
    if (maxComponentLength != nullptr) {
        *maxComponentLength = static_cast<uint32_t>(volume.f_namemax);
    }
    if (flags != nullptr) {
        // These file systems ignore case in names, so the case-sensitive flag is left out for
        // them. An unknown type counts as case-sensitive.
        const bool caseFree = type == "vfat" || type == "msdos" || type == "exfat";
        *flags = kVolumeCasePreservedNames | kVolumeUnicodeOnDisk | (caseFree ? 0 : kVolumeCaseSensitiveSearch) |
                 ((volume.f_flag & ST_RDONLY) != 0 ? kVolumeReadOnly : 0);
    }
    return true;
}
