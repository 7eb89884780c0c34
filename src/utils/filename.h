// File names of the shared code base: Filename (a path with '/' as separator
// and no drive; its canonical form is the path itself, relative when it has
// no leading '/'), the operations on paths and files, and folder listings
// into a FileNameList. Writes throw the exceptions of exceptions.h; every
// other operation reports through its result.
#pragma once

#include <cstdint>

#include "utils/lists.h"
#include "utils/str.h"

class Filename {
public:
    Filename() = default;
    explicit Filename(const String& path) : mPath(path) {}
    // folder, a '/' unless it ends with one, then name (an empty folder gives "/name").
    Filename(const String& folder, const String& name);
    // The same with the extension, preceded by '.' unless it is empty or begins with one.
    Filename(const String& folder, const String& name, const String& extension);
    static const Filename& emptyName();

    bool operator==(const Filename& other) const;   // ignoring case
    bool operator!=(const Filename& other) const { return !(*this == other); }
    const String& path() const { return mPath; }

    // Drive (always empty here), folder (up to and including the last '/'),
    // name, and extension (from the last '.' of the last component).
    void split(String* drive, String* folder, String* name, String* extension) const;
    static String makePath(const String& drive, const String& folder, const String& name, const String& extension);
    static String makePath(const String& folder, const String& name, const String& extension);
    String title() const;
    String nameWithExtension() const;
    String extension() const;
    Filename withExtension(const String& extension) const;
    Filename folder() const;
    bool isRelative() const;
    // The extension without its dot compared with text, both upper-cased.
    bool hasExtension(const String& text) const;

    bool isFolder() const;
    bool isFile() const;
    int64_t size() const;               // 0 when the file cannot be measured
    // Seconds (low 32 bits); 0x7FFFFFFF when the file cannot be measured. The
    // creation time is the birth time where the file system keeps one, else
    // the status-change time.
    uint32_t creationTime() const;
    uint32_t modificationTime() const;
    String creationTimeText() const;    // dateTimeText, empty on failure
    String writeTimeText() const;
    bool canWrite() const;              // opens for appending, creating the file
    // Every missing folder of the path, its last component included (with its
    // extension); false at the first that cannot be made.
    bool createFolders() const;
    int32_t remove() const;             // 0, or -1
    int32_t copyTo(const Filename& target) const;   // 1 when copied
    bool openWithShell() const;         // whether the desktop's opener started
    // The components of the path that exist, each followed by '/'.
    Filename longName() const;
    Filename shortName() const { return *this; }
    // The file's text (UTF-8, up to a 0 byte); empty for an empty or unreadable file.
    String readText() const;
    // Whole-file writes go through "<path>.tmp" and replace the file atomically.
    void writeText(const String& text) const;           // UTF-8
    void writeBytes(const NarrowString& bytes) const;
    void appendBytes(int32_t count, const void* bytes) const;
    void appendLine(const NarrowString& text, bool lineEnd) const;

private:
    void writeWhole(const char* bytes, size_t count) const;
    void appendRaw(const char* bytes, size_t count, bool lineEnd) const;
    String mPath;
};

// A DList of heap Strings holding paths; ordered by the paths' collation.
class FileNameList : public DList {
public:
    ~FileNameList() override { deleteAll(); }
    void deleteElement(void* data) override;
    int compare(const void* a, const void* b) const override;
    // "*" takes every path; otherwise the path's extension must be '.' and
    // the pattern, ignoring case.
    void addIfMatches(const String& pattern, const String& path);
    const String* pathAt(int32_t position) const { return static_cast<const String*>(at(position)); }
};

// The entries of folder whose names match pattern ('*' and '?', ignoring case;
// "." and ".." included when they match). Empties the list first.
void listMatchingFiles(const String& folder, const String& pattern, FileNameList& list);
// Empties the list, then walkFolder.
void listFilesRecursive(const String& folder, const String& extension, FileNameList& list);
// Every file below folder whose extension is extension ("*" for all); a folder
// reached twice through symbolic links is walked once.
void walkFolder(const String& folder, const String& extension, FileNameList& list);
// The seven characters < > : " / \ | become blanks.
String replaceIllegalChars(const String& text);
// A name safe to use as a file name: illegal characters and control
// characters blanked, white space removed, shortened; never "." or ".."
// (empty when nothing legal is left).
String legalFileName(const String& text);
// Longer than 27 without suffix: the first 26 units; longer than 31 with one:
// the first 30 - suffix length units and the suffix.
String shortenFileName(const String& name, const String& suffix);
String currentFolderName();
// A new empty file in the temporary folder (mkstemp); empty when none could be made.
Filename tempFileName();
// The long date and the time of the user's locale for seconds since 1970, UTC.
String dateTimeText(int64_t seconds);
