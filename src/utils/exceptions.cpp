// Exceptions, source location and the diagnostics outlets.
#include "utils/exceptions.h"

#include <cstdarg>
#include <cstdlib>

#include "utils/registry_tree.h"
#include "utils/resid.h"
#include "utils/utils.h"

// Holds the program's error reporting and diagnostics: the last reported source position, message
// boxes, per-category switches and values, log paths and a hook. Settings come from the tree
// reader if one is set, otherwise from the machine's registry; diagGetText goes to the registry in
// both cases. loadDiagnosticSettings copies the category switches into gDiagEnabled, which
// diagTrace then tests, so tracing stays off until it has run. A reader has to be set before that
// load to have a say in the switches.
const char* gSourceFile = nullptr;
int32_t gSourceLine = 0;
// Indexed by category number, so the order matters. The same names serve as setting names, as
// section names and as the prefix of trace lines.
const char16_t* const kDiagCategories[kDiagCategoryCount] = {
    u"Miscellaneous", u"FloatingPoint", u"Unicode", u"RichEdit", u"WindowsOptions", u"FontHandling", u"StartupLog"};
int32_t gDiagEnabled[kDiagCategoryCount] = {};
// Both paths are empty until setLogFolder fills them.
char16_t gDebugLogPath[264] = {};
char16_t gErrorLogPath[260] = {};

namespace {
DiagnosticHook gDiagnosticHook = nullptr;
DiagnosticTreeReader gTreeReader = nullptr;
// Size of the formatting buffers in characters, the ending zero included.
constexpr int32_t kDebugTextCount = 500;

bool validCategory(int32_t category) { return category >= 0 && category < kDiagCategoryCount; }

// The machine hive's section of the diagnostics, read for one lookup.
RegistryTreeSettings diagnosticSection(const String& section) {
    return RegistryTreeSettings(String(u"Corvanel Software"), String(u"CorvanelDiagnostics"), section, 0, -1,
                                String());
}
}  // namespace

FileSaveFailedException::FileSaveFailedException() : Exception(String(ResId(3003)), 0) {}
// The detail follows the resource text after one space.
FileOpenWriteFailedException::FileOpenWriteFailedException(const String& detail)
    : Exception(String(ResId(3004)) + u" " + detail, 0) {}

// Keeps the pointer and not a copy, so the name must outlive its use, as a string literal does.
void setSourceFile(const char* name) { gSourceFile = name; }
void setSourceLine(int32_t line) { gSourceLine = line; }

// Returns the text it was given, so a call can stand where the message itself is needed. The
// lasting effect is the stored source position.
const char16_t* reportError(const char16_t* text, const char* sourceName, int32_t line) {
    setSourceFile(sourceName);
    setSourceLine(line);
    debugPrintf(text);
    return text;
}

void debugPrintf(const char16_t*) {}

// The formatted text stays in the local buffer and is dropped; the caller gets only the length
// formatWideV reports.
int formatDebugText(const char16_t* format, ...) {
    char16_t buffer[kDebugTextCount];
    va_list args;
    va_start(args, format);
    const int length = formatWideV(buffer, kDebugTextCount, format, args);
    va_end(args);
    return length;
}

namespace {
int32_t showMessageText(const char16_t* text) {
    // The thread is tested first, so a call from another thread returns 0 without touching the
    // window. A main window that cannot be restored also means no box.
    if (!isMainThread() || !uiHost().restoreMainWindow()) {
        return 0;
    }
    // Capture is given up before the box opens, so that pointer input is not still tied to the
    // window behind it.
    uiHost().releasePointerCapture();
    return uiHost().showBox(UiBoxKind::Information, u"Message", text, 0);
}
}  // namespace

int32_t showInfoMessage(const char16_t* format, ...) {
    char16_t buffer[kDebugTextCount];
    va_list args;
    va_start(args, format);
    formatWideV(buffer, kDebugTextCount, format, args);
    va_end(args);
    return showMessageText(buffer);
}

int32_t showInfoMessage(const String& text) {
    // Through "%s": a percent sign in the text is shown, never read as a conversion.
    return showInfoMessage(u"%s", text.text());
}

void setDiagnosticTreeReader(DiagnosticTreeReader reader) { gTreeReader = reader; }

// Stores each switch as 0 or 1. Without a reader the section is opened once and asked for every
// category; with one, a category it cannot supply is switched off, even if it was on before.
void loadDiagnosticSettings() {
    if (gTreeReader == nullptr) {
        const RegistryTreeSettings settings = diagnosticSection(String(u"LoggingSettings"));
        for (int32_t i = 0; i < kDiagCategoryCount; ++i) {
            gDiagEnabled[i] = settings.tree()->getBool(String(kDiagCategories[i]), 0) ? 1 : 0;
        }
        return;
    }
    for (int32_t i = 0; i < kDiagCategoryCount; ++i) {
        int32_t value = 0;
        if (gTreeReader(String(u"LoggingSettings"), String(kDiagCategories[i]), &value)) {
            gDiagEnabled[i] = value != 0 ? 1 : 0;
        } else {
            gDiagEnabled[i] = 0;
        }
    }
}

// Writes one line start such as "Unicode:", a tab and the text, with null text taken as empty. The
// result is the category's switch, not proof of output, since the debug stream has a switch of its
// own.
int32_t diagTrace(const char16_t* text, int32_t category) {
    if (!validCategory(category) || gDiagEnabled[category] == 0) {
        return 0;
    }
    // The flush makes the stream hand over its buffered text now; no line end is added.
    gDebugStream << utf16ToUtf8(kDiagCategories[category]) << ":\t"
                 << utf16ToUtf8(text != nullptr ? text : u"") << std::flush;
    return gDiagEnabled[category];
}

// An unknown category gives the default. Otherwise the registry section is asked when no reader is
// set, and a reader that fails to find the key also leads to the default.
bool diagGetFlag(int32_t category, const String& key, bool defaultValue) {
    if (validCategory(category) && gTreeReader == nullptr) {
        return diagnosticSection(String(kDiagCategories[category])).tree()->getBool(key, defaultValue ? 1 : 0);
    }
    int32_t value = 0;
    if (validCategory(category) && gTreeReader != nullptr && gTreeReader(String(kDiagCategories[category]), key, &value)) {
        return value != 0;
    }
    return defaultValue;
}

// Takes the same route as diagGetFlag but returns the number unchanged.
int32_t diagGetNumber(int32_t category, const String& key, int32_t defaultValue) {
    if (validCategory(category) && gTreeReader == nullptr) {
        return diagnosticSection(String(kDiagCategories[category])).tree()->getInt(key, defaultValue);
    }
    int32_t value = 0;
    if (validCategory(category) && gTreeReader != nullptr && gTreeReader(String(kDiagCategories[category]), key, &value)) {
        return value;
    }
    return defaultValue;
}

// The name is the last part of the key path, and the text is that key's unnamed value: category 2
// with the name Trace reads the key ending in Unicode\Trace. A missing key, a value that is not a
// string or a failed close gives an empty string.
String diagGetText(int32_t category, const String& name) {
    if (!validCategory(category)) {
        return String::empty();
    }
    const String path = String(u"SOFTWARE\\Corvanel Software\\CorvanelDiagnostics\\") + kDiagCategories[category] +
                        u"\\" + name;
    RegistryKey key = 0;
    if (registryOpenKey(RegistryHive::LocalMachine, 0, path.view(), RegistryAccess::Read, &key) != kRegistryOk) {
        return String::empty();
    }
    RegistryValue value;
    const int32_t result = registryQueryValue(key, u"", &value);
    // Closed before the result is looked at, so the key is released on the failing paths too.
    const int32_t closed = registryCloseKey(key);
    if (result != kRegistryOk || value.type != RegistryType::String || closed != kRegistryOk) {
        return String::empty();
    }
    return String(std::u16string_view(value.text));
}

// The folder is put in front as it stands, so it must end with a separator: "logs/" gives
// "logs/debug.log", but "logs" gives "logsdebug.log". Null leaves the bare file names.
void setLogFolder(const char16_t* folder) {
    formatWide(gDebugLogPath, 264, u"%sdebug.log", folder != nullptr ? folder : u"");
    formatWide(gErrorLogPath, 260, u"%serror.log", folder != nullptr ? folder : u"");
}

void setDiagnosticHook(DiagnosticHook hook) { gDiagnosticHook = hook; }
// Passes the four values through and returns the hook's result, or 0 when none is set.
intptr_t callDiagnosticHook(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    return gDiagnosticHook != nullptr ? gDiagnosticHook(a, b, c, d) : 0;
}
void diagBeep() { messageBeep(); }
// Ends the process at once: no destructors or exit handlers run, so text still waiting in a stream
// is lost.
void abortProgram() { std::abort(); }
int32_t heapCheck() { return kHeapOk; }
