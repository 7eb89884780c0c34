// Filename, FileNameList and the folder listings.
#include "utils/filename.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/udat.h>

#include "utils/exceptions.h"
#include "utils/streams.h"
#include "utils/utils.h"

namespace {

constexpr char16_t kSeparator = u'/';

std::string narrowPath(const String& path) { return utf16ToUtf8(path.view()); }
String widePath(std::string_view path) { return String(std::u16string_view(utf8ToUtf16(path))); }

bool endsWithSeparator(const String& text) { return text.length() > 0 && text.at(text.length() - 1) == kSeparator; }

// The position of the extension's dot in path, or -1.
int32_t extensionStart(const String& path) {
    // A dot counts only when it comes after the last '/': "a.b/c" has slash 3 and dot 1, so the
    // result is -1. With neither character both are -1 and the result is -1 too. A leading dot
    // counts, so ".profile" gives 0 and is all extension with an empty title.
    const int32_t slash = path.lastIndexOf(kSeparator);
    const int32_t dot = path.lastIndexOf(u'.');
    return dot > slash ? dot : -1;
}

// stat follows symbolic links, so callers learn about the target of a link; a dangling link fails
// like a missing file.
bool statPath(const String& path, struct stat* out) {
    return !path.isEmpty() && ::stat(narrowPath(path).c_str(), out) == 0;
}

// The line comes from the caller's __LINE__; taken here, it would name this helper and not the
// step that failed.
[[noreturn]] void throwOpenFailed(const String& path, int line) {
    setSourceFile("filename");
    setSourceLine(line);
    throw FileOpenWriteFailedException(String(u"(in ") + path + u")");
}

[[noreturn]] void throwSaveFailed(int line) {
    setSourceFile("filename");
    setSourceLine(line);
    throw FileSaveFailedException();
}

// Works on single UTF-16 units. A surrogate folds to itself, so characters outside the basic plane
// match only in the same case; a fold that doesn't fit one unit is dropped in favour of the
// original.
char16_t foldUnit(char16_t u) {
    const UChar32 c = u_foldCase(u, U_FOLD_CASE_DEFAULT);
    return c <= 0xFFFF ? static_cast<char16_t>(c) : u;
}

// '*' any run, '?' one unit, the rest equal ignoring case.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    // Greedy match that remembers only the latest '*'. On a mismatch that '*' swallows one more
    // unit and matching resumes behind it. For "*ab" against "aab": 'a' matches, 'b' fails on the
    // second 'a', starN becomes 1, and "ab" then matches from there.
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::u16string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        // The '*' test keeps a star in the pattern from being used up as a literal when the name
        // itself contains '*'.
        if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && foldUnit(pattern[p]) == foldUnit(name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" accepts "a"; other leftover pattern units mean
    // the name was too short.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// "*.*" names every entry, as on Windows.
bool patternMatches(const String& pattern, std::u16string_view name) {
    // Taken as an ordinary wildcard it would demand a dot and miss names such as "Makefile".
    if (pattern.view() == u"*.*") {
        return true;
    }
    return wildcardMatch(pattern.view(), name);
}

// The type from readdir settles most entries without a system call. Links, and file systems that
// report DT_UNKNOWN, need a stat. folder must end with '/', because the name is appended directly.
bool isFolderEntry(const std::string& folder, const dirent* entry) {
    if (entry->d_type == DT_DIR) {
        return true;
    }
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        return false;
    }
    struct stat info {};
    return ::stat((folder + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void walk(const std::string& folder, const String& extension, FileNameList& list,
          std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat info {};
    // Device and inode identify a folder whatever path led to it. The pair is recorded before the
    // entries are read, so a link back to an ancestor ends the recursion instead of looping.
    if (::stat(folder.c_str(), &info) != 0 || !seen.emplace(info.st_dev, info.st_ino).second) {
        return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    // The directory stream stays open while subfolders are walked, so each level of depth holds
    // one file descriptor.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Following ".." would take the walk out of the start folder into its parent.
        if (name == "." || name == "..") {
            continue;
        }
        if (isFolderEntry(folder, entry)) {
            walk(folder + name + "/", extension, list, seen);
        } else {
            // Whatever is not a folder lands here, dangling links included, since isFolderEntry
            // answers false when stat fails.
            list.addIfMatches(extension, widePath(folder + name));
        }
    }
    ::closedir(dir);
}

String formatUtc(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, int64_t seconds) {
    UErrorCode error = U_ZERO_ERROR;
    // The null locale selects ICU's default one, and -1 marks the zone name as null-terminated.
    UDateFormat* format = udat_open(timeStyle, dateStyle, nullptr, u"UTC", -1, nullptr, 0, &error);
    if (U_FAILURE(error)) {
        return String();
    }
    char16_t buffer[256];
    // UDate counts milliseconds, hence the factor 1000.
    const int32_t n = udat_format(format, static_cast<UDate>(seconds) * 1000.0, buffer, 256, nullptr, &error);
    udat_close(format);
    // ICU returns the length it needed, which can reach or exceed the buffer; a text of 256 units
    // or more is refused rather than cut. The format is already closed here, so both exits release
    // it.
    if (U_FAILURE(error) || n <= 0 || n >= 256) {
        return String();
    }
    return String(buffer, n);
}

}  // namespace

Filename::Filename(const String& folder, const String& name)
    : mPath(endsWithSeparator(folder) ? folder + name : folder + kSeparator + name) {}

Filename::Filename(const String& folder, const String& name, const String& extension) : Filename(folder, name) {
    if (!extension.isEmpty()) {
        mPath = extension.at(0) == u'.' ? mPath + extension : mPath + u'.' + extension;
    }
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const Filename& Filename::emptyName() {
    static const Filename value;
    return value;
}

bool Filename::operator==(const Filename& other) const { return mPath.equalsNoCase(other.mPath); }

// Any of the pointers may be null. For "/a/b.txt" slash is 2 and dot is 4, giving "/a/", "b" and
// ".txt". Without a '/' slash is -1, so the folder is empty and the name starts at 0. Folder, name
// and extension joined again give the original path.
void Filename::split(String* drive, String* folder, String* name, String* extension) const {
    const int32_t slash = mPath.lastIndexOf(kSeparator);
    const int32_t dot = extensionStart(mPath);
    const int32_t nameEnd = dot >= 0 ? dot : mPath.length();
    if (drive != nullptr) {
        *drive = String();
    }
    if (folder != nullptr) {
        *folder = mPath.mid(0, slash + 1);
    }
    if (name != nullptr) {
        *name = mPath.mid(slash + 1, nameEnd - slash - 1);
    }
    if (extension != nullptr) {
        *extension = dot >= 0 ? mPath.mid(dot) : String();
    }
}

// The reverse of split. Unlike the two-part constructor, an empty folder adds no '/', so a
// relative name stays relative.
String Filename::makePath(const String& drive, const String& folder, const String& name, const String& extension) {
    String out = drive + folder;
    if (!folder.isEmpty() && !endsWithSeparator(folder)) {
        out += kSeparator;
    }
    out += name;
    if (!extension.isEmpty() && extension.at(0) != u'.') {
        out += u'.';
    }
    return out + extension;
}

String Filename::makePath(const String& folder, const String& name, const String& extension) {
    return makePath(String(), folder, name, extension);
}

String Filename::title() const {
    String name;
    split(nullptr, nullptr, &name, nullptr);
    return name;
}

String Filename::nameWithExtension() const { return mPath.mid(mPath.lastIndexOf(kSeparator) + 1); }

String Filename::extension() const {
    String extension;
    split(nullptr, nullptr, nullptr, &extension);
    return extension;
}

// Replaces only the last extension: "a/b.txt" with "md" becomes "a/b.md". An empty extension
// strips it.
Filename Filename::withExtension(const String& extension) const {
    String drive, folder, name;
    split(&drive, &folder, &name, nullptr);
    return Filename(makePath(drive, folder, name, extension));
}

// The result keeps its final '/', so calling this on "/a/b/" returns "/a/b/" again and does not
// climb to the parent.
Filename Filename::folder() const {
    String folder;
    split(nullptr, &folder, nullptr, nullptr);
    return Filename(folder);
}

bool Filename::isRelative() const { return mPath.at(0) != kSeparator; }

bool Filename::hasExtension(const String& text) const {
    String extension = this->extension();
    // A lone "." is left as it is, so "name." has the extension "." here, while a name without a
    // dot matches an empty text.
    if (extension.length() > 1) {
        extension = extension.mid(1);
    }
    return extension.upper() == text.upper();
}

bool Filename::isFolder() const {
    struct stat info {};
    return statPath(mPath, &info) && S_ISDIR(info.st_mode);
}

// True for anything that exists and is not a folder, devices and pipes included.
bool Filename::isFile() const {
    struct stat info {};
    return statPath(mPath, &info) && !S_ISDIR(info.st_mode);
}

int64_t Filename::size() const {
    struct stat info {};
    return statPath(mPath, &info) ? static_cast<int64_t>(info.st_size) : 0;
}

uint32_t Filename::creationTime() const {
    struct statx info {};
    if (mPath.isEmpty() || ::statx(AT_FDCWD, narrowPath(mPath).c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0) {
        return 0x7FFFFFFF;
    }
    // stx_mask tells which fields were really filled in; the birth time is used only when its bit
    // is set.
    const int64_t seconds = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    return static_cast<uint32_t>(seconds);
}

uint32_t Filename::modificationTime() const {
    struct stat info {};
    return statPath(mPath, &info) ? static_cast<uint32_t>(info.st_mtime) : 0x7FFFFFFF;
}

// Asks statx itself instead of formatting creationTime(), whose 32-bit value and failure marker
// would be turned into a false date.
String Filename::creationTimeText() const {
    struct statx info {};
    if (mPath.isEmpty() || ::statx(AT_FDCWD, narrowPath(mPath).c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0) {
        return String();
    }
    return dateTimeText((info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec);
}

String Filename::writeTimeText() const {
    struct stat info {};
    return statPath(mPath, &info) ? dateTimeText(info.st_mtime) : String();
}

bool Filename::canWrite() const {
    // Append mode leaves the contents of an existing file alone; truncating would empty it just
    // for the test.
    OutFileStream stream(mPath, std::ios::app);
    return stream.good();
}

bool Filename::createFolders() const {
    String full = mPath;
    // The loop handles a component when it reaches the '/' behind it, so the last one needs a '/'
    // too. "/a/b" becomes "/a/b/" and yields "/a/" and then "/a/b/"; searching from 1 skips the
    // root.
    if (!endsWithSeparator(full)) {
        full += kSeparator;
    }
    const std::string narrow = narrowPath(full);
    for (size_t slash = narrow.find('/', 1); slash != std::string::npos; slash = narrow.find('/', slash + 1)) {
        const std::string part = narrow.substr(0, slash + 1);
        if (::access(part.c_str(), F_OK) == 0) {
            continue;
        }
        // errno still belongs to access here and must be read before mkdir can change it. Anything
        // but ENOENT, such as a plain file in the middle of the path, stops the work; folders made
        // so far remain.
        if (errno != ENOENT || ::mkdir(part.c_str(), 0777) != 0) {
            return false;
        }
    }
    return true;
}

// unlink does not delete folders, so a folder gives -1.
int32_t Filename::remove() const { return mPath.isEmpty() || ::unlink(narrowPath(mPath).c_str()) != 0 ? -1 : 0; }

int32_t Filename::copyTo(const Filename& target) const {
    // copyFile signals success with a null pointer, which becomes 1.
    return copyFile(mPath.text(), target.mPath.text()) == nullptr ? 1 : 0;
}

bool Filename::openWithShell() const { return shellOpen(mPath.text()); }

// current collects every component, result only those found on disk. If "/usr" exists and
// "/usr/none" does not, "/usr/none" gives "/usr/". Empty components from doubled separators are
// skipped.
Filename Filename::longName() const {
    String result = mPath.at(0) == kSeparator ? String(u"/") : String();
    int32_t start = mPath.at(0) == kSeparator ? 1 : 0;
    String current = result;
    while (start < mPath.length()) {
        int32_t end = mPath.indexOf(kSeparator, start);
        if (end < 0) {
            end = mPath.length();
        }
        const String component = mPath.mid(start, end - start);
        start = end + 1;
        if (component.isEmpty()) {
            continue;
        }
        const String candidate = current + component;
        struct stat info {};
        if (statPath(candidate, &info)) {
            result = result + component + kSeparator;
        }
        current = candidate + kSeparator;
    }
    return Filename(result);
}

String Filename::readText() const {
    const int64_t bytes = size();
    // The upper bound keeps the length within a 32-bit count.
    if (bytes <= 0 || bytes > INT32_MAX - 1) {
        return String();
    }
    InFileStream stream(mPath, std::ios::binary);
    if (!stream.good()) {
        return String();
    }
    std::string data(static_cast<size_t>(bytes), '\0');
    stream.read(data.data(), bytes);
    // Fewer bytes than measured may arrive, for example when the file shrank after size(); the
    // unread zeros are cut off.
    data.resize(static_cast<size_t>(std::max(0, stream.gcount())));
    String text;
    text.assignNarrow(data.c_str());
    return text;
}

// Shared by writeText and writeBytes. The data is written completely to the temporary file before
// that takes the place of the real one, so a failed write leaves the old contents intact, except
// in the direct case.
void Filename::writeWhole(const char* bytes, size_t count) const {
    const String temporary = mPath + u".tmp";
    const std::string narrowTemporary = narrowPath(temporary);
    // A stale temporary file that cannot be deleted: the file itself is written.
    const bool direct = ::unlink(narrowTemporary.c_str()) != 0 && errno != ENOENT;
    const String& target = direct ? mPath : temporary;
    {
        OutFileStream stream(target, std::ios::binary | std::ios::trunc);
        if (!stream.good()) {
            // Names the path the caller asked for, even when the temporary file was the one that
            // failed to open.
            throwOpenFailed(mPath, __LINE__);
        }
        stream.write(bytes, static_cast<int64_t>(count));
        // The state is tested after closing, so that an error in writing out buffered data is
        // caught before the old file is replaced.
        stream.close();
        if (!stream.good()) {
            // In the direct case the target is the real file, which must not be deleted.
            if (!direct) {
                ::unlink(narrowTemporary.c_str());
            }
            throwSaveFailed(__LINE__);
        }
    }
    // A non-null result means the replacement failed; the temporary file is then removed and the
    // caller gets an exception.
    if (!direct && replaceFileAtomically(temporary.text(), mPath.text()) != nullptr) {
        ::unlink(narrowTemporary.c_str());
        throwSaveFailed(__LINE__);
    }
}

void Filename::appendRaw(const char* bytes, size_t count, bool lineEnd) const {
    OutFileStream stream(mPath, std::ios::binary | std::ios::app);
    if (!stream.good()) {
        throwOpenFailed(mPath, __LINE__);
    }
    stream.write(bytes, static_cast<int64_t>(count));
    if (lineEnd) {
        stream.put('\n');
    }
    stream.close();
    if (!stream.good()) {
        throwSaveFailed(__LINE__);
    }
}

void Filename::writeText(const String& text) const {
    const std::string bytes = utf16ToUtf8(text.view());
    writeWhole(bytes.data(), bytes.size());
}

void Filename::writeBytes(const NarrowString& bytes) const {
    writeWhole(bytes.text(), static_cast<size_t>(bytes.length()));
}

// A null pointer or a count of zero or less becomes an empty append, which still opens the file
// and so creates it or throws.
void Filename::appendBytes(int32_t count, const void* bytes) const {
    appendRaw(static_cast<const char*>(bytes), bytes != nullptr && count > 0 ? static_cast<size_t>(count) : 0, false);
}

void Filename::appendLine(const NarrowString& text, bool lineEnd) const {
    appendRaw(text.text(), static_cast<size_t>(text.length()), lineEnd);
}

// ---------------------------------------------------------------------------

void FileNameList::deleteElement(void* data) { delete static_cast<String*>(data); }

int FileNameList::compare(const void* a, const void* b) const {
    return compareText(static_cast<const String*>(a)->text(), static_cast<const String*>(b)->text());
}

// The list owns each String appended here and frees it through deleteElement. The pattern comes
// without a dot: "txt" accepts "/a/b.TXT".
void FileNameList::addIfMatches(const String& pattern, const String& path) {
    if (pattern.view() == u"*") {
        append(new String(path));
        return;
    }
    const String extension = Filename(path).extension();
    if (extension.upper() == (String(u".") + pattern).upper()) {
        append(new String(path));
    }
}

void listMatchingFiles(const String& folder, const String& pattern, FileNameList& list) {
    // Cleared before the folder is opened, so a folder that can't be read leaves an empty list and
    // no old entries. New entries keep the order of readdir.
    list.deleteAll();
    DIR* dir = ::opendir(narrowPath(folder.isEmpty() ? String(u".") : folder).c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const String name = widePath(entry->d_name);
        if (patternMatches(pattern, name.view())) {
            list.append(new String(Filename(folder, name).path()));
        }
    }
    ::closedir(dir);
}

void listFilesRecursive(const String& folder, const String& extension, FileNameList& list) {
    list.deleteAll();
    // walkFolder only adds to the list, so calling it directly can gather several folders into one
    // list.
    walkFolder(folder, extension, list);
}

void walkFolder(const String& folder, const String& extension, FileNameList& list) {
    std::string start = narrowPath(folder);
    // walk joins names directly to the folder: without the '/', "/a" and "b" would become "/ab".
    if (start.empty() || start.back() != '/') {
        start += '/';
    }
    // The set lasts for one call; separate calls on overlapping folders add the shared files
    // again.
    std::set<std::pair<dev_t, ino_t>> seen;
    walk(start, extension, list, seen);
}

String replaceIllegalChars(const String& text) {
    std::u16string out(text.view());
    // One unit is exchanged for one blank, so the length stays the same: "a:b" becomes "a b".
    for (char16_t& u : out) {
        if (std::u16string_view(u"<>:\"/\\|").find(u) != std::u16string_view::npos) {
            u = u' ';
        }
    }
    return String(std::u16string_view(out));
}

String legalFileName(const String& text) {
    static constexpr std::u16string_view kIllegal = u"()[]£^@&*,<>:;\"'/\\|%~#$";
    std::u16string out(text.view());
    for (char16_t& u : out) {
        if (kIllegal.find(u) != std::u16string_view::npos || u < 0x20 || u == 0x7F) {
            u = u' ';
        }
    }
    // Blanking first lets one pass remove both the illegal characters and the real spaces: "a/b:
    // c.txt" ends as "abc.txt". The extension is passed as suffix so that shortening keeps it.
    const String compact = String(std::u16string_view(out)).withoutSpace();
    const String result = shortenFileName(compact, Filename(compact).extension());
    // Dots are not in the illegal set, so these two folder names can get this far.
    if (result.view() == u"." || result.view() == u"..") {
        return String();
    }
    return result;
}

String shortenFileName(const String& name, const String& suffix) {
    if (suffix.isEmpty()) {
        return name.length() > 27 ? name.mid(0, 26) : name;
    }
    if (name.length() > 31) {
        // Expects name to end with suffix already, since a short name is returned without adding
        // it. A name of 40 units with ".txt" keeps 26 and ends at 30 units; a suffix of 30 or more
        // is returned alone.
        const int32_t keep = 30 - suffix.length();
        return (keep > 0 ? name.mid(0, keep) : String()) + suffix;
    }
    return name;
}

String currentFolderName() { return String(u":"); }

Filename tempFileName() {
    char16_t folder[kMaxPath];
    if (!tempFolderPath(folder)) {
        return Filename();
    }
    // The folder text has to end with '/', as the name is joined directly.
    std::string pattern = utf16ToUtf8(folder) + "tmpXXXXXX";
    // mkstemp replaces the X's inside pattern and creates the file, which reserves the name. The
    // file stays after the descriptor is closed; deleting it is up to the caller.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return Filename();
    }
    ::close(fd);
    return Filename(widePath(pattern));
}

// Date and time are formatted separately and joined with a blank. Without a date the result is
// empty; if only the time fails, the date is returned alone.
String dateTimeText(int64_t seconds) {
    const String date = formatUtc(UDAT_NONE, UDAT_LONG, seconds);
    if (date.isEmpty()) {
        return String();
    }
    const String time = formatUtc(UDAT_MEDIUM, UDAT_NONE, seconds);
    return time.isEmpty() ? date : date + u' ' + time;
}
