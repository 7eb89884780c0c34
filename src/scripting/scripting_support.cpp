// What every file of the area leans on: the installed hooks with their
// defaults, the error texts and their suffixes, the stash of a pending
// exception, and the conversion between Python text and wide text.
#include "scripting/scripting_internal.h"

#include <bit>
#include <cstring>
#include <new>

#include "document/zel_internal.h"

// Puts the installed hooks behind wrappers that answer with a neutral value when a hook is not
// set, builds the failure texts, and carries exceptions and strings between Python and C++. All
// manager calls read one global table, so installing a new table changes every later call at once.
// The error setters and the stash work on Python's current error indicator and need the GIL. Wide
// text from pyStrToWide lives in reused per-thread buffers, so it must be used or copied before
// the next call for the same slot.
const char kSupportAddress[] = "support@zelt.example";

namespace {

// Replaced as a whole by the setter: a hook left null in the new table is off, even if the former
// table had it.
ScriptManagerHooks gManagerHooks;
ScriptingDisplayHooks gDisplayHooks;

// First sentences of the numbered failures; 10 and 11 are spelled with z.
constexpr const char* kFailureSentences[kFailureTextCount] = {
    "Python failed to initialise (1).",  "Python failed to initialise (2).",
    "Python failed to initialise (3).",  "Python failed to initialise (4).",
    "Python failed to initialise (5).",  "Python failed to initialise (6).",
    "Python failed to initialise (7).",  "Python failed to initialise (8).",
    "Python failed to initialise (9).",  "Python failed to initialize (10).",
    "Python failed to initialize (11).",
};

std::string reinstallParagraph() {
    return std::string("Please try reinstalling Zelt or contact ") + kSupportAddress +
           " if this continues to occur.";
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void setScriptManagerHooks(const ScriptManagerHooks& hooks) { gManagerHooks = hooks; }
void resetScriptManagerHooks() { gManagerHooks = ScriptManagerHooks{}; }
const ScriptManagerHooks& scriptManagerHooks() { return gManagerHooks; }

void setScriptingDisplayHooks(const ScriptingDisplayHooks& hooks) { gDisplayHooks = hooks; }
const ScriptingDisplayHooks& scriptingDisplayHooks() { return gDisplayHooks; }

// The fallback -1 can go straight into managerScriptNameById, which refuses negative ids.
int32_t managerCurrentScriptId() {
    return gManagerHooks.currentScriptId != nullptr ? gManagerHooks.currentScriptId() : -1;
}

// On every false return the name is empty, so a caller cannot go on with an earlier one.
bool managerScriptNameById(int32_t id, std::u16string* name) {
    char16_t buffer[kMaxPath] = {};
    if (gManagerHooks.scriptNameById == nullptr || id < 0 ||
        !gManagerHooks.scriptNameById(id, buffer, kMaxPath)) {
        name->clear();
        return false;
    }
    // Ends the text even if the hook filled all kMaxPath units; the assignment below reads up to
    // the terminator.
    buffer[kMaxPath - 1] = 0;
    *name = buffer;
    return true;
}

// A null or empty name gives -1 without asking the hook.
int32_t managerFindScriptByName(const char16_t* name) {
    if (gManagerHooks.findScriptByName == nullptr || name == nullptr || name[0] == 0) {
        return -1;
    }
    return gManagerHooks.findScriptByName(name);
}

void managerMarkScriptEnded(const char16_t* name) {
    if (gManagerHooks.markScriptEnded != nullptr) {
        gManagerHooks.markScriptEnded(name);
    }
}

void managerStopScript(int32_t id, bool flag) {
    if (gManagerHooks.stopScript != nullptr) {
        gManagerHooks.stopScript(id, flag);
    }
}

WindowHandle managerScriptEditorWindow() {
    return gManagerHooks.scriptEditorWindow != nullptr ? gManagerHooks.scriptEditorWindow() : 0;
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

std::string reportSuffix() { return std::string(" (please email ZelScript to ") + kSupportAddress + ")"; }

// Starts with a space because setErrorWithSuffix joins sentence and suffix with nothing between
// them.
std::string persistSuffix() {
    return std::string(" (email ") + kSupportAddress + " if this error continues to appear)";
}

// Returns false with the exception set, so a bool function can return this call directly. 360000
// seconds are 100 hours.
bool refuseTooLong() {
    PyErr_Format(PyExc_RuntimeError, "The Zel duration cannot be longer than %d seconds", 360000);
    return false;
}

// Replaces any pending exception. Python makes its own string from the text, so the temporary may
// end with the statement.
void setErrorWithSuffix(PyObject* type, const char* text, const std::string& suffix) {
    PyErr_SetString(type, (std::string(text) + suffix).c_str());
}

// Keeps an exception that is already pending, since it usually tells more about the cause.
void setErrorUnlessPending(PyObject* type, const char* text, const std::string& suffix) {
    if (!PyErr_Occurred()) {
        setErrorWithSuffix(type, text, suffix);
    }
}

// An empty folder stays empty; a lone separator would turn a relative path into one from the root.
// "a/b" becomes "a/b/", and "a/b/" is left as it is.
std::u16string withFolderSeparator(std::u16string folder) {
    if (!folder.empty() && folder.back() != u'/') {
        folder += u'/';
    }
    return folder;
}

std::u16string inScriptFolder(const std::u16string& path) {
    return withFolderSeparator(currentScriptFolder()) + path;
}

// The parts are written even when the result is false.
bool splitFileName(const std::u16string& text, SplitPath* parts) {
    splitPath(text.c_str(), parts);
    if (parts->name[0] == 0) {
        PyErr_SetString(PyExc_RuntimeError, "A valid file name must be specified.");
        return false;
    }
    return true;
}

// Numbers count from 1, so 10 reads entry 9; a number outside the table gives an empty text.
std::u16string failureBoxText(int32_t number) {
    if (number < 1 || number > kFailureTextCount) {
        return {};
    }
    return utf8ToUtf16(std::string(kFailureSentences[number - 1]) + "\n\n" + reinstallParagraph());
}

std::string failureErrorText(int32_t number) {
    if (number < 1 || number > kFailureTextCount) {
        return {};
    }
    return std::string(kFailureSentences[number - 1]) + " " + reinstallParagraph();
}

void showFailureBox(int32_t number) {
    // Raised before the box opens, so it already holds for whatever runs during that call.
    gScriptErrorReported = true;
    showMessageBox(0, failureBoxText(number).c_str(), 0);
}

// ---------------------------------------------------------------------------
// Pending exceptions
// ---------------------------------------------------------------------------

PendingErrorStash::PendingErrorStash() { PyErr_Fetch(&mType, &mValue, &mTraceback); }

// With nothing kept, the indicator is left alone. With only the kept exception, it is put back.
// The destructor calls into Python, so the scope must end with the GIL held.
PendingErrorStash::~PendingErrorStash() {
    if (mType == nullptr) {
        return;
    }
    if (!PyErr_Occurred()) {
        // Restore takes over all three references, so this path releases nothing.
        PyErr_Restore(mType, mValue, mTraceback);
        return;
    }
    // Both: the newer exception stays, the kept one becomes its context.
    PyErr_NormalizeException(&mType, &mValue, &mTraceback);
    // Normalizing does not attach the traceback to the value, and as a context only the value
    // survives.
    if (mTraceback != nullptr && mValue != nullptr) {
        PyException_SetTraceback(mValue, mTraceback);
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // An exception must not become its own context, as that would form a cycle.
    if (value != nullptr && mValue != nullptr && value != mValue) {
        PyException_SetContext(value, mValue);   // steals
        // The reference now belongs to the newer exception; null keeps the release below from
        // dropping it twice.
        mValue = nullptr;
    }
    PyErr_Restore(type, value, traceback);
    Py_XDECREF(mType);
    Py_XDECREF(mValue);
    Py_XDECREF(mTraceback);
}

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

const char16_t* pyStrToWide(PyObject* object, int32_t slot) {
    // Each thread has its own two buffers for as long as it lives.
    thread_local std::u16string buffers[2];
    // Any slot other than 1 means buffer 0. Two texts needed at once must use different slots.
    std::u16string& buffer = buffers[slot == 1 ? 1 : 0];
    buffer.clear();
    if (object == nullptr || !PyUnicode_Check(object)) {
        return buffer.c_str();
    }
    PyObject* encoded = PyUnicode_AsUTF16String(object);
    if (encoded == nullptr) {
        // Lone surrogates make the strict encoder fail. The caller gets the empty text and no
        // pending exception.
        PyErr_Clear();
        return buffer.c_str();
    }
    const char* bytes = PyBytes_AS_STRING(encoded);
    const Py_ssize_t size = PyBytes_GET_SIZE(encoded);
    // The codec writes a byte-order mark in native order first.
    constexpr Py_ssize_t kMarkBytes = 2;
    // "ab" gives 6 bytes, 2 for the mark and 4 of text, hence 2 units. An empty string is the mark
    // alone and stays empty.
    if (size > kMarkBytes) {
        const size_t units = static_cast<size_t>(size - kMarkBytes) / 2;
        try {
            buffer.resize(units);
            std::memcpy(buffer.data(), bytes + kMarkBytes, units * 2);
        } catch (const std::bad_alloc&) {
            buffer.clear();   // no room: the empty text
        }
    }
    Py_DECREF(encoded);
    return buffer.c_str();
}

// Returns a new reference, or null with an exception set. Lone surrogates are let through here,
// though pyStrToWide turns such a string into the empty text.
PyObject* wideToPyStr(const char16_t* text) {
    const size_t length = wideLength(text);
    // The units are in native order; say which, so a leading U+FEFF stays text.
    int byteOrder = std::endian::native == std::endian::little ? -1 : 1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text != nullptr ? text : u""),
                                 static_cast<Py_ssize_t>(length * 2), "surrogatepass", &byteOrder);
}
