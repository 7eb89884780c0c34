// File and folder members of the native-width layer over the Linux calls:
// wide paths in, UTF-8 at the system call, wide results in the caller's
// buffers with the Windows calls' counts. Short and long path names are the
// path itself; handles of the file calls are descriptors.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

// File attributes as GetFileAttributes and the find records give them. A
// name starting with '.' counts as hidden, a file without write permission
// as read-only; a file with neither is "normal".
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Finding files. The pattern's last component may hold '*' and '?' (matched
// without regard to case; "*.*" also matches names without a dot); without
// them it names one file or folder. Entries come in the folder's order, "."
// and ".." included when they match; a symbolic link reports its target.
// ---------------------------------------------------------------------------

using FindHandle = intptr_t;
constexpr FindHandle kInvalidFindHandle = -1;

// FindFirstFile's record. Times are 100 ns steps since 1601-01-01 UTC (the
// creation time is the last write time where the file system keeps none);
// the short name is always empty.
struct FindFileRecord {
    uint32_t attributes;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t reserved0;
    uint32_t reserved1;
    char16_t name[260];
    char16_t shortName[14];
};

// The first match, or kInvalidFindHandle (errno ENOENT when nothing
// matched); on failure both names are emptied.
FindHandle osFindFirstFile(const char16_t* pattern, FindFileRecord* record);
// The next match; false past the last (errno ENOENT) or for a bad handle.
bool osFindNextFile(FindHandle handle, FindFileRecord* record);
// Ends a search of either family; false for a handle that is not open.
bool osFindClose(FindHandle handle);

// _wfindfirst's record: the attributes without kFileAttributeNormal, times
// in seconds since 1970, the size in bytes.
struct FindDataRecord {
    uint32_t attributes;
    int64_t timeCreate;
    int64_t timeAccess;
    int64_t timeWrite;
    uint64_t size;
    char16_t name[260];
};

// The first match's handle, or -1 (errno ENOENT when nothing matched).
intptr_t osFindFirst(const char16_t* pattern, FindDataRecord* record);
// 0, or -1 past the last match (errno ENOENT) or for a bad handle.
int32_t osFindNext(intptr_t handle, FindDataRecord* record);

// ---------------------------------------------------------------------------
// C-library members: 0 on success, -1 with errno on failure.
// ---------------------------------------------------------------------------

FILE* osFopen(const char16_t* name, const char16_t* mode);
int32_t osStat(const char16_t* path, struct stat* facts);
// mode 0 (exists), 2 (writable), 4 (readable) or 6; other bits: EINVAL.
int32_t osAccess(const char16_t* path, int32_t mode);
int32_t osMkdir(const char16_t* path);
// Files only: a folder is not removed by either (EISDIR).
int32_t osUnlink(const char16_t* path);
int32_t osRemove(const char16_t* path);
// A descriptor opened with the caller's open flags and permission (every
// open is shared for reading and writing here); -1 on failure.
int32_t osSopen(const char16_t* path, int32_t flags, int32_t permission);

// ---------------------------------------------------------------------------
// Windows file members.
// ---------------------------------------------------------------------------

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kFileFlagBackupSemantics = 0x02000000;

// A descriptor (closed by close()), or -1 with errno. The share mode, the
// security record and the template are ignored; a folder opens only with
// kFileFlagBackupSemantics; no access (0) opens for queries only.
intptr_t osCreateFile(const char16_t* path, uint32_t access, uint32_t shareMode, const void* security,
                      uint32_t creation, uint32_t flags, intptr_t templateFile);
// Copies a file's bytes, replacing the target only once the copy is whole;
// with failIfExists an existing target is kept (errno EEXIST). False on
// failure, also for a folder or a copy onto the file itself.
bool osCopyFile(const char16_t* existing, const char16_t* target, bool failIfExists);
uint32_t osGetFileAttributes(const char16_t* path);
bool osCreateDirectory(const char16_t* path, const void* security);

// Pattern of the text results: the length copied (terminator excluded), or
// the capacity needed (terminator included) when the buffer is too small,
// or 0 on failure.
uint32_t osGetTempPath(uint32_t capacity, char16_t* buffer);   // ends in '/'
// folder + '/' + the first three characters of prefix + unique in upper-case
// hex + ".TMP" into out (kMaxPath units). unique 0: a free number is found
// and the empty file created; otherwise the name is only made. Returns the
// number used, 0 on failure (also when the name would not fit).
uint32_t osGetTempFileName(const char16_t* folder, const char16_t* prefix, uint32_t unique, char16_t* out);
// The current folder; a null buffer gets one allocated (malloc, at least
// capacity units; freed by free()). Null with errno ERANGE when too small.
char16_t* osGetcwd(char16_t* buffer, int32_t capacity);
// The path of the program (module null) or of a library osLoadLibrary
// loaded, cut to capacity - 1 units; returns the units copied (capacity when
// cut), 0 on failure.
uint32_t osGetModuleFileName(void* module, char16_t* buffer, uint32_t capacity);
// The program's handle (name null) or that of a loaded library by its
// absolute path or file name; null when it is not loaded. Never loads.
void* osGetModuleHandle(const char16_t* name);
// The path itself once it exists (0 with errno otherwise).
uint32_t osGetShortPathName(const char16_t* longPath, char16_t* shortPath, uint32_t capacity);
uint32_t osGetLongPathName(const char16_t* shortPath, char16_t* longPath, uint32_t capacity);
// The host name; size in: the buffer's units, out: the units copied (or
// needed with the terminator, answering false).
bool osGetComputerName(char16_t* buffer, uint32_t* size);
// No file here carries a version resource: 0 and false.
uint32_t osGetFileVersionInfoSize(const char16_t* path, uint32_t* handle);
bool osGetFileVersionInfo(const char16_t* path, uint32_t handle, uint32_t size, void* data);
bool osVerQueryValue(const void* block, const char16_t* subBlock, void** value, uint32_t* length);

// GetVolumeInformation of the file system holding path (any folder of it):
// the volume name is empty, the serial number the file system's id, the
// type its mount type ("ext4", "tmpfs", ...). False when the path does not
// exist or a text does not fit its buffer.
constexpr uint32_t kVolumeCaseSensitiveSearch = 0x1;
constexpr uint32_t kVolumeCasePreservedNames = 0x2;
constexpr uint32_t kVolumeUnicodeOnDisk = 0x4;
constexpr uint32_t kVolumeReadOnly = 0x80000;
bool osGetVolumeInformation(const char16_t* path, char16_t* volumeName, uint32_t volumeNameSize, uint32_t* serial,
                            uint32_t* maxComponentLength, uint32_t* flags, char16_t* typeName, uint32_t typeNameSize);
