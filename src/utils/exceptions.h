// The shared code base's exceptions (thrown by value), the recorded source
// location and the diagnostics outlets: switchable categories, registry texts
// of the diagnostics key, and a few debugging helpers that mostly do nothing.
// Plain globals without a lock: the thrower and the catcher share a thread.
#pragma once

#include <cstdint>

#include "utils/str.h"

class Exception {
public:
    Exception(const String& message, int32_t code) : mMessage(message), mCode(code) {}
    virtual ~Exception() = default;
    const String& message() const { return mMessage; }
    int32_t code() const { return mCode; }

private:
    String mMessage;
    int32_t mCode;
};

// Message: string-table entry 3003 (empty in this program), code 0.
class FileSaveFailedException : public Exception {
public:
    FileSaveFailedException();
};

// Message: entry 3004, a blank, then the detail; code 0.
class FileOpenWriteFailedException : public Exception {
public:
    explicit FileOpenWriteFailedException(const String& detail);
};

class MemException : public Exception {
public:
    explicit MemException(const String& message) : Exception(message, 0) {}
};

// Where the last report or throw came from ("str", "filename", "mem").
extern const char* gSourceFile;
extern int32_t gSourceLine;
void setSourceFile(const char* name);
void setSourceLine(int32_t line);

// Stores the location, hands the text to debugPrintf and returns it.
const char16_t* reportError(const char16_t* text, const char* sourceName, int32_t line);
void debugPrintf(const char16_t* text);   // does nothing
// Formats into 500 units and drops the text; returns its length (-1 when cut).
int formatDebugText(const char16_t* format, ...);
// An information box captioned "Message" with no owner, through the program's
// box gate (main thread; dropped elsewhere). Returns the box's answer, 0 when
// it was not shown. The String form shows its text as it is.
int32_t showInfoMessage(const char16_t* format, ...);
int32_t showInfoMessage(const String& text);

constexpr int32_t kDiagCategoryCount = 7;
extern const char16_t* const kDiagCategories[kDiagCategoryCount];
extern int32_t gDiagEnabled[kDiagCategoryCount];
extern char16_t gDebugLogPath[264];
extern char16_t gErrorLogPath[260];

// The category switches and values come from configuration trees, which this
// hook reads: section is "LoggingSettings" or a category's name. It stores the
// value and answers true when the tree and key exist. Until one is installed
// the registry is read through RegistryTreeSettings (tests install their own).
using DiagnosticTreeReader = bool (*)(const String& section, const String& key, int32_t* value);
void setDiagnosticTreeReader(DiagnosticTreeReader reader);

void loadDiagnosticSettings();
// Writes "<category>:\t<text>" to the debug stream when the category is on;
// returns its switch (0 for an index out of range).
int32_t diagTrace(const char16_t* text, int32_t category);
bool diagGetFlag(int32_t category, const String& key, bool defaultValue);
int32_t diagGetNumber(int32_t category, const String& key, int32_t defaultValue);
// The default value (REG_SZ only) of the machine hive's key
// SOFTWARE\Corvanel Software\CorvanelDiagnostics\<category>\<name>; empty otherwise.
String diagGetText(int32_t category, const String& name);
// Log paths: the folder text followed by "debug.log" / "error.log" (no separator added).
void setLogFolder(const char16_t* folder);

using DiagnosticHook = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t);
void setDiagnosticHook(DiagnosticHook hook);
intptr_t callDiagnosticHook(intptr_t a, intptr_t b, intptr_t c, intptr_t d);   // 0 without a hook
void diagBeep();
[[noreturn]] void abortProgram();
// glibc offers no heap walk: the answer is always kHeapOk.
constexpr int32_t kHeapOk = -2;
int32_t heapCheck();
