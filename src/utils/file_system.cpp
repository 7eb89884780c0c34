// Folders of the program: finding them at start-up, creating the missing ones,
// the path builders, the crash marker, tree deletion and copy, folder listing,
// free space, per-file facts, file names, work files and the desktop opener.
// Owns the folder globals (written on the main thread at start-up, read anywhere).
#include "utils/file_layer_internal.h"
#include "utils/filename.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

// Paths are joined as UTF-16 from three roots: the program folder, the data folder with the shared
// folder inside it, and the documents folder. They leave through emitPath, which hands back an
// empty buffer rather than a cut path. initFolders has to run first, because createDataFolders
// reads gDataFolder directly; createDataFolders then makes the shared folder in which
// checkCrashMarker puts its file. deleteCrashMarker takes that file away again, so a marker found
// at the next check means the earlier run never got that far. Tree deletion works through open
// folder descriptors within the data and documents roots, while tree copying works by path.
char16_t gProgramFolder[256];
// UTF-8 form of gProgramFolder, possibly shortened by initFolders, so a very long folder may not
// be usable from here.
char gProgramFolderNarrow[1024];
// Empty until initFolders has run, and also when the path does not fit; dataFolder() covers both
// cases.
char16_t gDataFolder[kMaxPath];
// While this is empty, zelsFolderPath uses the Zels folder under the documents root.
char16_t gZelsFolder[kMaxPath];
bool gPreviousRunCrashed = false;

namespace {

// Patterns this short name a drive root or a top folder: never deleted.
constexpr size_t kShortestDeletablePattern = 12;
// Track slots, each with its own side-file number.
constexpr uint32_t kSideFileNumbers = 768;
// Bytes compared at a time by compareFiles.
constexpr size_t kCompareChunkBytes = 0x10000;

// These three names carry their own leading separator because they are appended with a plain +.
// The marker name below has none, since withName inserts it.
constexpr char16_t kDataFolderName[] = u"/Vantrelix";
constexpr char16_t kSharedFolderName[] = u"/Vantrelix Shared";
constexpr char16_t kDocumentsFolderName[] = u"/Zelt";
constexpr char16_t kCrashMarkerName[] = u"crash_check.log";

// Before initFolders has run, the data folder is where it will be; a path is
// never built on an empty root (that would land in the file system's root).
std::u16string dataFolder() {
    if (gDataFolder[0] == 0) {
        // This must stay spelled like kDataFolderName, which initFolders appends; otherwise paths
        // built before and after start-up would lead to different folders.
        return utf8ToUtf16(platformDataHome()) + u"/Vantrelix";
    }
    return gDataFolder;
}

std::u16string sharedRoot() { return dataFolder() + kSharedFolderName; }

std::u16string documentsRoot() { return utf8ToUtf16(platformDocumentsFolder()) + kDocumentsFolderName; }

// A null name gives the folder itself without a closing separator, which lets the path builders
// return either a folder or something in it. An empty but non-null name still adds the separator.
std::u16string withName(std::u16string folder, const char16_t* name) {
    if (name != nullptr) {
        folder += kPathSeparator;
        folder += name;
    }
    return folder;
}

// Writes path into a kMaxPath buffer; a path that does not fit leaves it empty.
bool emitPath(char16_t* out, const std::u16string& path) {
    if (out == nullptr) {
        return false;
    }
    // The terminator needs a place too, so the longest path accepted has kMaxPath - 1 characters.
    if (path.size() >= static_cast<size_t>(kMaxPath)) {
        out[0] = 0;
        return false;
    }
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = 0;
    return true;
}

// stat follows symbolic links, so a link to a folder counts as a folder here, unlike in
// removeEntry and copyTree.
bool isFolder(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// Creates a folder and its missing parents: the data home and the documents
// folder may be missing on a fresh account, where the system's known folders
// always exist.
bool makeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // An existing folder makes mkdir fail, hence the second test; it also accepts a folder that
    // another process created in the meantime.
    if (::mkdir(path.c_str(), 0777) == 0 || isFolder(path)) {
        return true;
    }
    // The search starts at 1 to skip the root slash. For "/a/b/c" the loop tries "/a" and "/a/b",
    // and the return line tries "/a/b/c". Failures on the way are ignored because existing parents
    // fail as well; the last step decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    }
    return ::mkdir(path.c_str(), 0777) == 0 || isFolder(path);
}

// The documents root, created when missing.
std::u16string ensuredDocumentsRoot() {
    const std::u16string root = documentsRoot();
    // A failed creation is not reported here. The caller still gets the path, and the failure
    // shows when something is opened or created under it.
    makeFolders(utf16ToUtf8(root));
    return root;
}

// realpath needs an existing path, so a missing one gives empty text, which isWithin refuses on
// either side.
std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The character after the root must be a slash, so "/data/ab" is not within "/data/a", though the
// text begins the same. The root itself counts as within. Both paths must already be resolved,
// because this compares text only.
bool isWithin(const std::string& path, const std::string& root) {
    return !root.empty() && !path.empty() &&
           (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                             path[root.size()] == '/'));
}

// Windows patterns know only '*' and '?': a '[' in a name is a plain character.
std::string fnmatchPattern(const std::string& pattern) {
    std::string escaped;
    for (char c : pattern) {
        if (c == '[') {
            // A bracket set holding just '[' matches that one character: "take[1]*" becomes
            // "take[[]1]*". A ']' without an opening bracket is already plain.
            escaped += "[[]";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Declared ahead because removeEntry and removeFolderContents call each other, one level deeper
// each time.
void removeFolderContents(int folder);

// Removes one entry of an open folder; a folder with its contents. Symbolic
// links are removed as links.
void removeEntry(int folder, const char* name) {
    struct stat facts {};
    // The link itself is examined, not its target, so a link to a folder takes the unlink branch
    // below and the folder it points to keeps its contents.
    if (::fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(facts.st_mode)) {
        ::unlinkat(folder, name, 0);
        return;
    }
    // O_NOFOLLOW repeats the link check at the moment of opening: if the entry has become a link
    // since fstatat, the open fails instead of leading out of the tree.
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // When the folder cannot be opened its contents stay, and the removal below then succeeds only
    // if it was empty.
    if (inner >= 0) {
        removeFolderContents(inner);
        ::close(inner);
    }
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

// Names of an open folder's entries that match pattern ("." and ".." left out).
std::vector<std::string> matchingEntries(int folder, const std::string& pattern) {
    std::vector<std::string> names;
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's descriptor stays usable for fstatat and unlinkat. The two share one read position:
    // a second listing of the same descriptor would go on where the first one ended.
    const int listing = ::dup(folder);
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    const std::string matcher = fnmatchPattern(pattern);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // Without FNM_PERIOD a "*" also matches names that begin with a dot. removeFolderContents
        // depends on this, since one hidden file left behind would keep the folder from being
        // removed. FNM_NOESCAPE keeps a backslash an ordinary character.
        if (::fnmatch(matcher.c_str(), name, FNM_NOESCAPE) == 0) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

void removeFolderContents(int folder) {
    // The names are complete before the first removal, so the folder does not change while it is
    // being read.
    for (const std::string& name : matchingEntries(folder, "*")) {
        removeEntry(folder, name.c_str());
    }
}

// Copies one entry by its kind: links as links, regular files through copyFileContents, folders by
// recursion. Other kinds, such as sockets or pipes, count as failures. An existing target folder
// is merged into, and entries that are only in the target stay.
bool copyTree(const std::string& source, const std::string& target) {
    struct stat facts {};
    if (::lstat(source.c_str(), &facts) != 0) {
        return false;
    }
    if (S_ISLNK(facts.st_mode)) {
        // readlink writes no terminator, so the text is taken by the returned length. It is copied
        // as it stands, so a relative link is afterwards read from its new place.
        std::vector<char> link(static_cast<size_t>(PATH_MAX) + 1);
        const ssize_t length = ::readlink(source.c_str(), link.data(), link.size() - 1);
        if (length < 0) {
            return false;
        }
        ::unlink(target.c_str());
        return ::symlink(std::string(link.data(), static_cast<size_t>(length)).c_str(), target.c_str()) == 0;
    }
    if (S_ISREG(facts.st_mode)) {
        return copyFileContents(source, target);
    }
    if (!S_ISDIR(facts.st_mode)) {
        return false;
    }
    if (::mkdir(target.c_str(), facts.st_mode & 07777) != 0 && !isFolder(target)) {
        return false;
    }
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) {
        return false;
    }
    // Collecting the names first lets the folder be closed before the recursion, so a deep tree
    // does not hold one open descriptor per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    bool copied = true;
    for (const std::string& name : names) {
        // The recursive call stands on the left of && so that it runs even after an earlier
        // failure: one bad entry makes the result false but does not stop the rest.
        copied = copyTree(source + "/" + name, target + "/" + name) && copied;
    }
    return copied;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string parentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// An unset variable and an empty one look the same to the callers, which take their fallback for
// both.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Lives on the heap behind the handle of nextFolderEntry, which creates it on the first call and
// deletes it at the end of the listing.
struct FolderListing {
    DIR* dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and exit
// ---------------------------------------------------------------------------

void initFolders() {
    const std::u16string program = utf8ToUtf16(platformProgramFolder());
    constexpr size_t kProgramFolderCount = std::size(gProgramFolder);
    if (program.size() < kProgramFolderCount) {
        wideCopy(gProgramFolder, kProgramFolderCount, program.c_str());
    } else {
        // A program folder that does not fit is dropped whole, because a cut path would name some
        // other folder.
        gProgramFolder[0] = 0;
    }
    readResourceFolderSetting();

    // The narrow copy is cut at a whole character when it does not fit.
    std::string narrow = utf16ToUtf8(gProgramFolder);
    if (narrow.size() >= sizeof gProgramFolderNarrow) {
        // The byte at cut is the first one dropped. While it is a UTF-8 continuation byte (0x80 to
        // 0xBF), the cut would split a character, so it moves back. With a three-byte character at
        // 1021 to 1023, cut goes from 1023 to 1021 and the whole character is left out.
        size_t cut = sizeof gProgramFolderNarrow - 1;
        while (cut > 0 && (static_cast<unsigned char>(narrow[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        narrow.resize(cut);
    }
    std::memcpy(gProgramFolderNarrow, narrow.c_str(), narrow.size() + 1);

    emitPath(gDataFolder, utf8ToUtf16(platformDataHome()) + kDataFolderName);
}

void createDataFolders(bool reset) {
    // createFolder makes a single level, so the data folder has to exist before the shared folder
    // can be created in it.
    makeFolders(utf16ToUtf8(gDataFolder));
    const std::u16string shared = sharedRoot();
    const std::u16string marker = withName(shared, kCrashMarkerName);
    // A reset after the crash marker of this run was made keeps the marker, so
    // that a crash of this run is still seen at the next start.
    bool markerExisted = false;
    if (reset) {
        markerExisted = fileExists(marker.c_str());
        // The last part of the path is the pattern, so this removes the shared folder itself with
        // its contents, the crash marker included.
        deleteFolderTree(shared.c_str());
    }
    createFolder(shared.c_str());
    createFolder(withName(shared, u"Saved").c_str());

    const std::u16string documents = ensuredDocumentsRoot();
    for (const char16_t* name : {u"Zels", u"Sound Palettes", u"Loops", u"ZelLists"}) {
        createFolder(withName(documents, name).c_str());
    }
    for (const char16_t* name : {u"ZelWaves", u"ZelCloud", u"Devices"}) {
        createFolder(withName(shared, name).c_str());
    }
    const std::u16string scripts = withName(documents, u"ZelScripts");
    if (createFolder(scripts.c_str()) != 0) {
        // createFolder also returns -1 for a folder that already exists, so only a path that is
        // still no folder is reported. The error number is saved first because the check may
        // overwrite errno.
        const int error = errno;
        if (!isFolder(utf16ToUtf8(scripts))) {
            char16_t text[kMaxPath];
            formatWide(text, std::size(text), u"Cannot create the ZelScripts directory (%d)", error);
            showMessageBox(0, text);
        }
    }

    // The marker comes back last, since its folder had to be created again first.
    if (markerExisted) {
        if (FILE* file = openFile(marker.c_str(), kOpenWrite, false, 0)) {
            (void)closeFile(file);
        }
    }
}

void checkCrashMarker() {
    char16_t marker[kMaxPath];
    if (!sharedDataPath(marker, kCrashMarkerName)) {
        gPreviousRunCrashed = false;
        return;
    }
    // The test must come before the creation below, or this run's own marker would look like one
    // left by the previous run. A marker that is found stays in place for deleteCrashMarker.
    gPreviousRunCrashed = fileExists(marker);
    if (!gPreviousRunCrashed) {
        if (FILE* file = openFile(marker, kOpenWrite, false, 0)) {
            (void)closeFile(file);
        }
    }
}

FileStatus deleteCrashMarker() {
    char16_t marker[kMaxPath];
    if (!sharedDataPath(marker, kCrashMarkerName)) {
        return setFileError(kFileErrorNotDeleted);
    }
    return deleteFile(marker);
}

// ---------------------------------------------------------------------------
// Path builders
// ---------------------------------------------------------------------------

bool programFolderPath(char16_t* out, const char16_t* name) {
    // The name is joined without a separator, here and in resourcePath, so gProgramFolder has to
    // end with one.
    std::u16string path(gProgramFolder);
    if (name != nullptr) {
        path += name;
    }
    return emitPath(out, path);
}

bool resourcePath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(std::u16string(gProgramFolder) + u"Resources", name));
}

bool sharedDataPath(char16_t* out, const char16_t* name) { return emitPath(out, withName(sharedRoot(), name)); }

bool documentsPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(ensuredDocumentsRoot(), name));
}

bool zelsFolderPath(char16_t* out, const char16_t* name) {
    if (gZelsFolder[0] == 0) {
        return emitPath(out, withName(withName(ensuredDocumentsRoot(), u"Zels"), name));
    }
    return emitPath(out, withName(gZelsFolder, name));
}

bool soundPalettesPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(ensuredDocumentsRoot(), u"Sound Palettes"), name));
}

bool loopsPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(ensuredDocumentsRoot(), u"Loops"), name));
}

bool zelListsPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(ensuredDocumentsRoot(), u"ZelLists"), name));
}

bool zelScriptsPath(char16_t* out, const char16_t* name) {
    if (gZelScriptSaveFolder[0] == 0) {
        return emitPath(out, withName(withName(ensuredDocumentsRoot(), u"ZelScripts"), name));
    }
    // A chosen folder; a closing '/' would double the separator.
    std::u16string folder(gZelScriptSaveFolder);
    while (folder.size() > 1 && folder.back() == kPathSeparator) {
        folder.pop_back();
    }
    return emitPath(out, withName(folder, name));
}

bool zelWavesPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(sharedRoot(), u"ZelWaves"), name));
}

bool zelCloudPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(sharedRoot(), u"ZelCloud"), name));
}

bool devicesPath(char16_t* out, const char16_t* name) {
    return emitPath(out, withName(withName(sharedRoot(), u"Devices"), name));
}

bool backupFilePath(char16_t* out) { return emitPath(out, withName(sharedRoot(), u"_BackupFile_")); }

bool autosaveProjectPath(char16_t* out) { return emitPath(out, withName(sharedRoot(), u"Project.zel")); }

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

int32_t createFolder(const char16_t* path) {
    // Makes one level only, and returns -1 for an existing folder too; callers that care must
    // check for that themselves.
    return path != nullptr && ::mkdir(filePathUtf8(path).c_str(), 0777) == 0 ? 0 : -1;
}

FileStatus deleteFolder(const char16_t* path) {
    // rmdir removes only an empty folder; deleteFolderTree is the one that takes contents along. A
    // null status means success.
    if (path == nullptr || ::rmdir(filePathUtf8(path).c_str()) != 0) {
        return setFileError(kFileErrorNotDeleted);
    }
    return nullptr;
}

int32_t deleteFolderTree(const char16_t* pattern) {
    if (pattern == nullptr || pattern[0] == 0 || pattern[0] == u'*' ||
        wideLength(pattern) < kShortestDeletablePattern) {
        return 0;
    }
    const std::string path = filePathUtf8(pattern);
    const size_t slash = path.rfind('/');
    // A path that ends in a slash has no pattern left, and one without a slash names no folder to
    // search.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return 0;
    }
    // Only the program's own folders are ever emptied; the folder is resolved
    // first so that ".." or a linked folder cannot lead elsewhere.
    const std::string folder = resolvedPath(slash == 0 ? std::string("/") : path.substr(0, slash));
    if (!isWithin(folder, resolvedPath(filePathUtf8(gDataFolder))) &&
        !isWithin(folder, resolvedPath(utf16ToUtf8(documentsRoot())))) {
        return 0;
    }
    // The path is already resolved, so a link at its end can only have appeared since; the open
    // then fails instead of following it.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    for (const std::string& name : matchingEntries(descriptor, path.substr(slash + 1))) {
        removeEntry(descriptor, name.c_str());
    }
    ::close(descriptor);
    return 0;
}

bool copyFolderTree(const char16_t* source, const char16_t* target) {
    if (source == nullptr || target == nullptr || wideLength(source) >= static_cast<size_t>(kMaxPath) ||
        wideLength(target) >= static_cast<size_t>(kMaxPath) || source[0] == 0 || target[0] == 0) {
        return false;
    }
    const std::string from = filePathUtf8(source);
    std::string to = filePathUtf8(target);
    struct stat facts {};
    if (::lstat(from.c_str(), &facts) != 0) {
        return false;
    }
    // Into an existing folder the source goes under its own name.
    if (isFolder(to)) {
        // Closing slashes are dropped so that the last name can be found: "/a/b/" copied into an
        // existing "/x" becomes "/x/b".
        const size_t slash = from.find_last_not_of('/');
        const std::string trimmed = from.substr(0, slash + 1);
        to += "/" + trimmed.substr(trimmed.rfind('/') + 1);
    }
    // A folder copied into itself would never end.
    if (S_ISDIR(facts.st_mode)) {
        const std::string resolvedSource = resolvedPath(from);
        // The target may not exist yet and then cannot be resolved, so its parent is tested
        // instead. Copying "/a/b" to "/a/b/c" is refused because the parent "/a/b" is the source
        // itself. A missing parent is refused as well.
        const std::string resolvedParent = resolvedPath(parentFolder(to));
        if (resolvedSource.empty() || resolvedParent.empty() || isWithin(resolvedParent, resolvedSource)) {
            return false;
        }
    }
    return copyTree(from, to);
}

// The caller starts with *handle at 0 and calls until the result is false. The handle holds the
// open listing in between, goes back to 0 at the end and becomes -1 when the folder cannot be
// opened. Reaching the end is what frees the listing, so a caller should not stop early; a further
// call after the end starts over.
bool nextFolderEntry(const char16_t* folder, intptr_t* handle, char16_t* nameOut, bool* isFolderOut) {
    if (handle == nullptr || *handle == -1) {
        return false;
    }
    if (*handle == 0) {
        DIR* dir = folder != nullptr ? ::opendir(filePathUtf8(folder).c_str()) : nullptr;
        if (dir == nullptr) {
            *handle = -1;
            return false;
        }
        *handle = reinterpret_cast<intptr_t>(new FolderListing{dir});
    }
    auto* listing = reinterpret_cast<FolderListing*>(*handle);
    while (const dirent* entry = ::readdir(listing->dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (nameOut != nullptr) {
            wideCopy(nameOut, kMaxPath, utf8ToUtf16(name).c_str());
        }
        if (isFolderOut != nullptr) {
            bool folderEntry = entry->d_type == DT_DIR;
            // Some file systems do not report a type, and a link reports only that it is one. Both
            // are looked up with the link followed, so a link to a folder is listed as a folder.
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat facts {};
                folderEntry = ::fstatat(::dirfd(listing->dir), name, &facts, 0) == 0 && S_ISDIR(facts.st_mode);
            }
            *isFolderOut = folderEntry;
        }
        return true;
    }
    ::closedir(listing->dir);
    delete listing;
    *handle = 0;
    return false;
}

// The result points to one static buffer that the next call overwrites, so copy it if it must
// last. Null means that the dialog gave no folder or that the path was too long.
const char16_t* browseForFolder(const char16_t* title, const char16_t* startFolder) {
    static char16_t chosenFolder[kMaxPath];
    std::optional<std::u16string> chosen =
        uiHost().chooseFolder(title != nullptr ? title : u"", startFolder != nullptr ? startFolder : u"");
    if (!chosen) {
        return nullptr;
    }
    std::u16string path = *chosen;
    // A lone "/" keeps its separator, as it would otherwise become empty.
    if (path.size() > 1 && path.back() == kPathSeparator) {
        path.pop_back();
    }
    return emitPath(chosenFolder, path) ? chosenFolder : nullptr;
}

bool documentsFolderPath(char16_t* out) {
    // An empty path fits the buffer, so emitPath alone would report success; the second test turns
    // it into a failure.
    return emitPath(out, utf8ToUtf16(platformDocumentsFolder())) && out[0] != 0;
}

bool appDataFolderPath(char16_t* out) { return emitPath(out, utf8ToUtf16(platformDataHome())) && out[0] != 0; }

// The first system data folder of XDG_DATA_DIRS: what all users share.
bool commonAppDataFolderPath(char16_t* out) {
    std::string folders = environment("XDG_DATA_DIRS");
    // Without a colon find returns npos and the whole text is taken. "/usr/share/:/opt/share"
    // gives "/usr/share" after the loop; an unset variable or a relative first entry leads to the
    // default below.
    std::string first = folders.substr(0, folders.find(':'));
    while (first.size() > 1 && first.back() == '/') {
        first.pop_back();
    }
    if (first.empty() || first[0] != '/') {
        first = "/usr/local/share";
    }
    return emitPath(out, utf8ToUtf16(first)) && out[0] != 0;
}

// The desktop beside the documents: $VANTREL_HOME/Desktop, XDG_DESKTOP_DIR or ~/Desktop.
bool desktopFolderPath(char16_t* out) {
    std::string folder;
    if (const std::string root = environment("VANTREL_HOME"); !root.empty()) {
        folder = root + "/Desktop";
    } else if (const std::string desktop = environment("XDG_DESKTOP_DIR"); !desktop.empty() && desktop[0] == '/') {
        folder = desktop;
    } else {
        const std::string home = environment("HOME");
        folder = (home.empty() ? std::string("/tmp") : home) + "/Desktop";
    }
    return emitPath(out, utf8ToUtf16(folder)) && out[0] != 0;
}

bool tempFolderPath(char16_t* out) {
    return emitPath(out, utf8ToUtf16(platformTempFolder() + "/")) && out[0] != 0;
}

// ---------------------------------------------------------------------------
// Free space and file facts
// ---------------------------------------------------------------------------

bool freeDiskBytes(const char16_t* path, uint64_t* bytesOut) {
    // With no path given, the question is about the disk that holds the shared folder.
    const std::string where = path != nullptr ? filePathUtf8(path) : utf16ToUtf8(sharedRoot()) + "/";
    const std::optional<uint64_t> bytes = queryFreeDiskBytes(where);
    if (!bytes) {
        return false;
    }
    if (bytesOut != nullptr) {
        *bytesOut = *bytes;
    }
    return true;
}

void truncateFile(const char16_t* path, uint64_t length) {
    // off_t is signed, so a length above INT64_MAX would turn negative. A length beyond the
    // present end makes the file longer, filled with zeros.
    if (path != nullptr && length <= static_cast<uint64_t>(INT64_MAX)) {
        (void)::truncate(filePathUtf8(path).c_str(), static_cast<off_t>(length));
    }
}

// Returns the last write time in FILETIME steps, or 0 for a folder or a file that cannot be opened
// for reading. One second and 500 ns after the Unix epoch gives 11644473601 * 10000000 + 5 =
// 116444736010000005.
uint64_t fileWriteTime(const char16_t* path) {
    // FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many
    // seconds later.
    constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
    constexpr uint64_t kTicksPerSecond = 10000000ULL;
    if (path == nullptr) {
        return 0;
    }
    const int descriptor = ::open(filePathUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    struct stat facts {};
    const bool known = ::fstat(descriptor, &facts) == 0 && !S_ISDIR(facts.st_mode);
    ::close(descriptor);
    // Times before 1601 would make the sum below negative, and the cast to unsigned would turn
    // that into a huge value.
    if (!known || facts.st_mtim.tv_sec < -static_cast<int64_t>(kSecondsFrom1601To1970)) {
        return 0;
    }
    const uint64_t seconds = static_cast<uint64_t>(facts.st_mtim.tv_sec + static_cast<int64_t>(kSecondsFrom1601To1970));
    return seconds * kTicksPerSecond + static_cast<uint64_t>(facts.st_mtim.tv_nsec) / 100;
}

int32_t canOpenFile(const char16_t* path) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return 0;
    }
    std::fclose(file);
    return 1;
}

bool compareFiles(const char16_t* pathA, const char16_t* pathB) {
    FILE* a = openFile(pathA, kOpenRead, true, 0);
    FILE* b = openFile(pathB, kOpenRead, true, 0);
    // A file that cannot be opened equals nothing, so two missing files also compare as different.
    bool same = a != nullptr && b != nullptr;
    if (same) {
        std::vector<uint8_t> chunkA(kCompareChunkBytes);
        std::vector<uint8_t> chunkB(kCompareChunkBytes);
        for (;;) {
            const size_t gotA = std::fread(chunkA.data(), 1, chunkA.size(), a);
            const size_t gotB = std::fread(chunkB.data(), 1, chunkB.size(), b);
            // The sizes are compared first, so memcmp only looks at bytes that were read in this
            // round from both files.
            if (gotA != gotB || std::memcmp(chunkA.data(), chunkB.data(), gotA) != 0) {
                same = false;
                break;
            }
            // A short read means the end or a read error, and ferror tells them apart. When the
            // length is an exact multiple of the chunk size, one more round reads 0 bytes from
            // both and ends here.
            if (gotA < chunkA.size()) {
                same = std::ferror(a) == 0 && std::ferror(b) == 0;
                break;
            }
        }
    }
    if (a != nullptr) {
        std::fclose(a);
    }
    if (b != nullptr) {
        std::fclose(b);
    }
    return same;
}

// ---------------------------------------------------------------------------
// Names, work files and the opener
// ---------------------------------------------------------------------------

const char16_t* fileNamePart(const char16_t* path) {
    if (path == nullptr) {
        return nullptr;
    }
    String folder;
    Filename(String(path)).split(nullptr, &folder, nullptr, nullptr);
    // The result points into the caller's own text, so it is valid only as long as path is.
    return path + folder.length();
}

void copyFileTitle(char16_t* out, const char16_t* path) {
    if (out == nullptr) {
        return;
    }
    String name, extension;
    Filename(String(fileNamePart(path))).split(nullptr, nullptr, &name, &extension);
    // An extension has at most four characters after its point.
    constexpr int32_t kExtensionSpan = 5;
    // "take.flac" has an extension of 5 characters with its point and becomes "take";
    // "song.backup" has 7 and keeps its full name.
    wideCopy(out, kMaxPath, (extension.length() <= kExtensionSpan ? name : name + extension).text());
}

// Number 26 with "fw" gives "001a.fw" for variant 0 and "001a.fw1" for variant 1. Numbers above
// 0xFFFF all become "ffff", which keeps the width at four digits.
void formatSideFileName(char16_t* out, size_t count, uint32_t number, const char16_t* extension,
                        int32_t variant) {
    constexpr uint32_t kLargestNumber = 0xFFFF;   // four hexadecimal digits
    if (variant > 0) {
        formatWide(out, count, u"%04x.%s%d", std::min(number, kLargestNumber), extension, variant);
    } else {
        formatWide(out, count, u"%04x.%s", std::min(number, kLargestNumber), extension);
    }
}

void deleteWorkFiles() {
    struct SideFile {
        const char16_t* extension;
        int32_t variant;
    };
    static constexpr SideFile kSideFiles[] = {{u"fw", 0}, {u"fw", 1}, {u"fw", 2}, {u"ssk", 0}};
    // The folder is listed once: asking for each of the 3,074 names costs a
    // start or an exit more than everything else it does.
    std::unordered_set<std::u16string> names = {u"TL.fp", u"TEMP.fw"};
    for (uint32_t number = 0; number < kSideFileNumbers; ++number) {
        for (const SideFile& side : kSideFiles) {
            // The longest names, such as "02ff.fw2" or "02ff.ssk", need 8 characters and the
            // terminator.
            char16_t name[16];
            formatSideFileName(name, std::size(name), number, side.extension, side.variant);
            names.insert(name);
        }
    }
    const std::u16string shared = sharedRoot();
    // Matches are collected first and deleted once the listing has ended, so the folder does not
    // change while it is read.
    std::vector<std::u16string> found;
    intptr_t listing = 0;
    char16_t entry[kMaxPath];
    bool isFolder = false;
    while (nextFolderEntry(shared.c_str(), &listing, entry, &isFolder)) {
        // A folder that happens to bear a work file's name is left alone.
        if (!isFolder && names.count(entry) != 0) {
            found.emplace_back(entry);
        }
    }
    for (const std::u16string& name : found) {
        (void)deleteFile(withName(shared, name.c_str()).c_str());
    }
}

bool shellOpen(const char16_t* target) {
    // A leading '-' would be taken as an option of the opener.
    if (target == nullptr || target[0] == 0 || target[0] == u'-') {
        return false;
    }
    // xdg-open hands the target to the desktop's preferred application for it, so a file, a folder
    // or a web address will do.
    return spawnDetached("xdg-open", {filePathUtf8(target)});
}
