// Shared between the file layer and the file-system helpers: path conversion
// at the border and the calling thread's file-error record.
#pragma once

#include <string>

#include "utils/utils.h"

// String-table ids of the file-error texts.
constexpr int32_t kFileErrorNotDeleted = 25012;     // "File could not be deleted"
constexpr int32_t kFileErrorCannotOpen = 25013;     // "Cannot open " (box text only)
constexpr int32_t kFileErrorNotClosed = 25014;      // "File could not be closed"
constexpr int32_t kFileErrorNotSeeked = 25015;      // "File could not be seeked"
constexpr int32_t kFileErrorNotStored = 25016;      // "Bytes were not stored properly"
constexpr int32_t kFileErrorNotOpened = 25017;      // "File could not be opened"
constexpr int32_t kFileErrorNotLoaded = 25018;      // "File could not be loaded"
constexpr int32_t kFileErrorLoadedBadly = 25019;    // "File was not loaded properly"
constexpr int32_t kFileErrorNotCopied = 25020;      // "File was not copied properly"

// UTF-8 form of a wide path for the system calls; empty for nullptr.
std::string filePathUtf8(const char16_t* path);

// Loads the string into the calling thread's record and returns the record.
FileStatus setFileError(int32_t stringId);
// The calling thread's record, its text unchanged (a failure without a text of its own).
FileStatus unchangedFileError();

// Copies a file's bytes to another path, replacing it only once the copy is
// complete (written to to + ".tmp", synced, renamed). False on any failure,
// also when both name the same file.
bool copyFileContents(const std::string& from, const std::string& to);
