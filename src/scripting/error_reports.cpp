// Script error reports: the pending Python exception turned into a message
// naming the script, the error, the place in the script's files and the
// traceback through the script's own frames, shown in the script editor at
// the failing line or in a message box; the report of failures without an
// exception; and the paths as the report shows them. Owns nothing.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Limits of the report's parts, in wide units.
constexpr size_t kMaxKeptFrames = 256;
// Texts beyond these limits are shortened by cut without any mark in the report.
constexpr size_t kMaxFrameText = 259;
constexpr size_t kMaxSourceText = 511;
constexpr size_t kMaxTypeName = 255;
constexpr size_t kMaxFailureText = 512;

// The failure codes of reportScriptFailure that this file raises.
constexpr int32_t kFailureNoTracebackName = 1;
// These codes appear in the message box, so they tell which stage of reportPythonError gave up.
// Changing one changes what a user reads out.
constexpr int32_t kFailureNoTracebackModule = 2;
constexpr int32_t kFailureNoText = 3;
constexpr int32_t kFailureNoTypeNames = 7;

// The line the editor opens a script's main file at when the report knows no
// file of the script.
constexpr int32_t kMainFileLine = 6;

// Endings after which the message needs no full stop.
constexpr std::u16string_view kSentenceEnds = u"!,-.:;?";

// Copies of one traceback entry, so the report does not depend on the Python objects once they are
// released. shownPath goes into the text, fullPath to the editor.
struct KeptFrame {
    int32_t line;
    std::u16string shownPath;
    std::u16string fullPath;
    std::u16string function;
    std::u16string source;
};

// Takes the text by value, so a caller may move its string in or pass a copy and keep the
// original.
std::u16string cut(std::u16string text, size_t limit) {
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

// The text of a str attribute; false (and the error cleared) when the
// attribute is missing.
bool textAttribute(PyObject* object, const char* name, std::u16string* text) {
    PyRef value(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    *text = pyStrToWide(value.get(), 0);
    return true;
}

// An int attribute; missing when absent, None or not an int.
int32_t intAttribute(PyObject* object, const char* name, int32_t missing) {
    // PyErr_Clear does nothing when no error is set, so one branch serves both a failed lookup and
    // a value of the wrong type, such as a lineno of None.
    PyRef value(PyObject_GetAttrString(object, name));
    if (!value || !PyLong_Check(value.get())) {
        PyErr_Clear();
        return missing;
    }
    // A number too large for long raises OverflowError and counts as missing. One that fits long
    // but not int is clamped by the last line instead.
    const long number = PyLong_AsLong(value.get());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return missing;
    }
    return static_cast<int32_t>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

// An empty prefix matches nothing. When the scripts folder cannot be found its path is empty, and
// without this rule every frame of the traceback would count as one of the script's.
bool beginsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           compareNoCaseN(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Removes the indentation of a source line: a tab followed by x = 1 becomes x = 1, and a line of
// blanks becomes empty.
std::u16string withoutLeadingBlanks(const std::u16string& text) {
    const size_t start = text.find_first_not_of(u" \t");
    return start == std::u16string::npos ? std::u16string() : text.substr(start);
}

// The empty name asks for the folder with its separator at the end, so showReport can append a
// script's name directly. The result is empty on failure.
std::u16string scriptsFolderWithSeparator() {
    char16_t folder[kMaxPath];
    return zelScriptsPath(folder, u"") ? std::u16string(folder) : std::u16string();
}

// The exception type's name: "module.qualname" unless the module is
// __main__ or builtins. False when either name is missing.
bool exceptionTypeName(PyObject* type, std::u16string* name) {
    PyRef qualifiedName(PyObject_GetAttrString(type, "__qualname__"));
    PyRef moduleName(PyObject_GetAttrString(type, "__module__"));
    PyRef mainName(PyUnicode_FromString("__main__"));
    PyRef builtinsName(PyUnicode_FromString("builtins"));
    if (!qualifiedName || !moduleName || !mainName || !builtinsName) {
        PyErr_Clear();
        return false;
    }
    const auto equal = [](PyObject* a, PyObject* b) {
        // The comparison can itself raise. That counts as not equal, and the error is cleared so
        // it does not leak into later Python calls.
        const int same = PyObject_RichCompareBool(a, b, Py_EQ);
        if (same < 0) {
            PyErr_Clear();
        }
        return same > 0;
    };
    std::u16string text;
    // A plain ValueError stays ValueError, while an exception from a module is shown as
    // json.decoder.JSONDecodeError. Names from __main__ and builtins would tell the reader
    // nothing, so they are left out.
    if (!equal(moduleName.get(), mainName.get()) && !equal(moduleName.get(), builtinsName.get())) {
        text = pyStrToWide(moduleName.get(), 1);
        text += u'.';
    }
    text += pyStrToWide(qualifiedName.get(), 0);
    *name = cut(std::move(text), kMaxTypeName);
    return true;
}

// The frames of the traceback that lie in the scripts folder, outermost first.
std::vector<KeptFrame> keptFrames(PyObject* tracebackModule, PyObject* traceback,
                                  const std::u16string& scriptsFolder, const char16_t* scriptName) {
    std::vector<KeptFrame> frames;
    if (traceback == nullptr || traceback == Py_None) {
        return frames;
    }
    PyRef extract(PyObject_GetAttrString(tracebackModule, "extract_tb"));
    if (!extract || !PyCallable_Check(extract.get())) {
        PyErr_Clear();
        return frames;
    }
    PyRef summaries(PyObject_CallOneArg(extract.get(), traceback));
    PyRef iterator(summaries ? PyObject_GetIter(summaries.get()) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        return frames;
    }
    // The limit counts kept frames, not those skipped as foreign. PyIter_Next returns null both at
    // the end and on an error; either stops the loop, and the PyErr_Clear after it removes a
    // possible error.
    while (frames.size() < kMaxKeptFrames) {
        PyRef summary(PyIter_Next(iterator.get()));
        if (!summary) {
            break;
        }
        KeptFrame frame;
        std::u16string fileName;
        PyRef lineNumber(PyObject_GetAttrString(summary.get(), "lineno"));
        // An entry that cannot be read ends the collection, but the frames gathered so far are
        // still reported.
        if (!lineNumber || !textAttribute(summary.get(), "filename", &fileName) ||
            !textAttribute(summary.get(), "name", &frame.function) ||
            !textAttribute(summary.get(), "line", &frame.source)) {
            break;
        }
        frame.line = intAttribute(summary.get(), "lineno", -1);
        // Frames from Python's own library or from the program are passed over, as the script's
        // author can do nothing with them.
        if (frame.line < 0 || !beginsWithNoCase(fileName, scriptsFolder)) {
            continue;
        }
        // The name is copied and not moved, because the next line still needs it in full to find
        // the relative path.
        frame.fullPath = cut(fileName, kMaxFrameText);
        frame.shownPath = cut(pathRelativeToScripts(fileName.c_str(), scriptName), kMaxFrameText);
        frame.function = cut(std::move(frame.function), kMaxFrameText);
        frame.source = cut(std::move(frame.source), kMaxFrameText);
        frames.push_back(std::move(frame));
    }
    PyErr_Clear();
    return frames;
}

// What the report says about the place of the error.
struct ErrorPlace {
    // -1 stands for unknown. Known lines and columns are 1-based, as Python gives them.
    int32_t line = -1;
    int32_t column = -1;
    std::u16string shownPath;
    std::u16string fullPath;
    std::u16string sourceText;
    std::u16string message;
    bool pathFromSyntaxError = false;
};

void readExceptionValue(PyObject* value, const char16_t* scriptName, ErrorPlace* place) {
    if (value == nullptr || value == Py_None) {
        return;
    }
    // Syntax errors are treated apart because the faulty code never ran: no frame of the traceback
    // points to it, and the exception carries the place itself. IndentationError and TabError are
    // subclasses and go the same way.
    int isSyntaxError = PyObject_IsInstance(value, PyExc_SyntaxError);
    if (isSyntaxError < 0) {
        PyErr_Clear();
        isSyntaxError = 0;
    }
    if (isSyntaxError == 0) {
        // str() runs the exception's own code and may raise. The message then stays empty and the
        // report goes on without it.
        PyRef text(PyObject_Str(value));
        if (!text) {
            PyErr_Clear();
            return;
        }
        place->message = pyStrToWide(text.get(), 0);
        return;
    }
    place->column = intAttribute(value, "offset", -1);
    place->line = intAttribute(value, "lineno", -1);
    std::u16string fileName;
    PyRef fileNameObject(PyObject_GetAttrString(value, "filename"));
    // filename may be None. The flag then stays false and showReport takes the place from the
    // innermost frame instead.
    if (fileNameObject && PyUnicode_Check(fileNameObject.get())) {
        fileName = pyStrToWide(fileNameObject.get(), 0);
        place->shownPath = pathRelativeToScripts(fileName.c_str(), scriptName);
        place->fullPath = fileName;
        place->pathFromSyntaxError = true;
    }
    PyErr_Clear();
    PyRef text(PyObject_GetAttrString(value, "text"));
    if (text && PyUnicode_Check(text.get())) {
        std::u16string source = pyStrToWide(text.get(), 0);
        // The parser keeps the line's end with the line.
        while (!source.empty() && (source.back() == u'\n' || source.back() == u'\r')) {
            source.pop_back();
        }
        place->sourceText = cut(std::move(source), kMaxSourceText);
    }
    PyErr_Clear();
    PyRef message(PyObject_GetAttrString(value, "msg"));
    if (message) {
        place->message = pyStrToWide(message.get(), 0);
    }
    PyErr_Clear();
}

// The rest of a report: the place, the text and where it shows.
// Throws std::bad_alloc when the text cannot be had.
void showReport(PyObject* type, PyObject* value, PyObject* traceback, PyObject* tracebackModule,
                const std::u16string& typeName, const char16_t* scriptName, WindowHandle owner) {
    // Where the error lies, from the exception itself.
    const std::u16string scriptsFolder = scriptsFolderWithSeparator();
    ErrorPlace place;
    readExceptionValue(value, scriptName, &place);
    const std::vector<KeptFrame> frames =
        keptFrames(tracebackModule, traceback, scriptsFolder, scriptName);
    const int32_t scriptId = managerFindScriptByName(scriptName);
    const bool hasRecord = scriptId >= 0;
    // The innermost kept frame is the place, unless a SyntaxError named one.
    size_t listed = frames.size();
    // When the innermost frame serves as the place, listed is lowered by one so that it is not
    // written twice. With 3 kept frames the other 2 are listed. A SyntaxError with a file name
    // keeps all of them in the list.
    bool placeFromFrame = false;
    if (!place.pathFromSyntaxError && !frames.empty()) {
        const KeptFrame& innermost = frames.back();
        place.shownPath = innermost.shownPath;
        place.fullPath = innermost.fullPath;
        place.line = innermost.line;
        // The source line is taken over just for a script without a record, since the block that
        // prints it is skipped when a record and a path are both known.
        if (place.sourceText.empty() && !hasRecord) {
            place.sourceText = innermost.source;
        }
        listed = frames.size() - 1;
        placeFromFrame = true;
    }

    // The text.
    std::u16string text;
    {
        if (scriptName != nullptr) {
            text += formatWideString(u"ZelScript '%s' has terminated.\n\n", scriptName);
        }
        text += place.message;
        if (!place.message.empty() && kSentenceEnds.find(place.message.back()) == std::u16string_view::npos) {
            text += u'.';
        }
        if (!typeName.empty()) {
            text += u" (" + typeName + u")";
        }
        if (!hasRecord || place.fullPath.empty()) {
            bool checkSentence = false;
            if (!place.shownPath.empty()) {
                text += place.line >= 0 ? formatWideString(u"\n\nCheck line %d of '%s':", place.line,
                                                           place.shownPath.c_str())
                                        : formatWideString(u"\n\nCheck '%s':", place.shownPath.c_str());
                checkSentence = true;
            }
            if (!place.sourceText.empty()) {
                text += checkSentence ? u"\n\n" : u":\n\n";
                if (place.column >= 1) {
                    // The column is 1-based, so the character it names ends up before the mark:
                    // column 5 of "x = = 1" gives "x = =<<< 1". The minimum keeps a column past
                    // the end within the text, where substr would otherwise throw.
                    const size_t column = std::min<size_t>(static_cast<size_t>(place.column), place.sourceText.size());
                    text += withoutLeadingBlanks(place.sourceText.substr(0, column));
                    text += u"<<<";
                    text += place.sourceText.substr(column);
                    text += u"\n\n";
                } else {
                    text += place.sourceText;
                    if (listed > 0) {
                        text += u"\n\n";
                    }
                }
            }
        }
        // Runs from the innermost frame outwards, the reverse of the stored order. The test comes
        // before the decrement, so the unsigned index ends at 0 without wrapping and an empty list
        // does nothing.
        for (size_t i = listed; i-- > 0;) {
            const KeptFrame& frame = frames[i];
            const bool firstWritten = i + 1 == listed;
            // Frames stand in brackets, except the first one written when no frame was used as the
            // place. That one is the nearest call to a syntax error, so it stands bare, with a
            // blank line after it.
            const bool bare = firstWritten && !placeFromFrame;
            text += bare ? u"" : u"[";
            text += frame.shownPath + formatWideString(u", line %d : ", frame.line) +
                    withoutLeadingBlanks(frame.source);
            text += bare ? u"" : u"]";
            if (i > 0) {
                text += u'\n';
                if (bare) {
                    text += u'\n';
                }
            }
        }
    }

    // In the editor at the place, else in a box.
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hasRecord && hooks.openScriptInEditor != nullptr) {
        std::u16string fullPath = place.fullPath;
        int32_t line = place.line;
        // Without a path, for example when no frame lies in the scripts folder, the editor opens
        // the script's run.py at a fixed line.
        if (fullPath.empty()) {
            fullPath = scriptsFolder + scriptName + kPathSeparator + u"run.py";
            line = kMainFileLine;
        }
        // True for TabError as well, as it derives from IndentationError.
        const bool indentation = PyErr_GivenExceptionMatches(type, PyExc_IndentationError) != 0;
        if (hooks.openScriptInEditor(scriptId, fullPath.c_str(), line - 1, place.column - 1, text.c_str(),
                                     indentation)) {
            return;
        }
    }
    showMessageBox(0, text.c_str(), owner);
}

}  // namespace

// Returns a pointer into path or to a static empty string, so nothing is to be freed and the
// result lasts no longer than path does. A path outside the scripts folder comes back whole.
const char16_t* pathRelativeToScripts(const char16_t* path, const char16_t* scriptName) {
    if (path == nullptr) {
        return u"";
    }
    const std::u16string text(path);
    char16_t folder[kMaxPath];
    const bool named = scriptName != nullptr && scriptName[0] != 0;
    // The script's own folder is tried first, being the longer prefix. For a script named Echo,
    // its run.py shows as run.py, while a file of another script keeps that script's folder in
    // front.
    if (zelScriptsPath(folder, named ? scriptName : nullptr)) {
        std::u16string prefix(folder);
        prefix += kPathSeparator;
        if (beginsWithNoCase(text, prefix)) {
            return path + prefix.size();
        }
    }
    const std::u16string scripts = scriptsFolderWithSeparator();
    if (beginsWithNoCase(text, scripts)) {
        return path + scripts.size();
    }
    return path;
}

int32_t reportScriptFailure(int32_t code, const char16_t* scriptName, WindowHandle owner) {
    // The message is built in a fixed buffer on the stack, because reportPythonError also comes
    // here after memory for the full report has run out.
    char16_t text[kMaxFailureText];
    if (scriptName != nullptr && scriptName[0] != 0) {
        formatWide(text, std::size(text),
                   u"ZelScript '%s' has terminated due to an unknown error (code %d).\n\nPlease contact %S if "
                   u"this continues to occur.",
                   scriptName, code, kSupportAddress);
    } else {
        formatWide(text, std::size(text), u"Please contact %S if this continues to occur.", kSupportAddress);
    }
    // reportPythonError has done these two steps already when it falls back to this function, so
    // they must bear being repeated.
    gScriptErrorReported = true;
    managerMarkScriptEnded(scriptName);
    showMessageBox(0, text, owner);
    return kYes;
}

void reportPythonError(const char16_t* scriptName, WindowHandle owner) {
    if (!PyErr_Occurred()) {
        return;
    }
    // An empty name is turned into null here, so the code that follows has a single form of "no
    // name" to test.
    if (scriptName != nullptr && scriptName[0] == 0) {
        scriptName = nullptr;
    }
    PyObject* rawType = nullptr;
    PyObject* rawValue = nullptr;
    PyObject* rawTraceback = nullptr;
    // Fetching takes the exception out of the interpreter, which is needed before the import and
    // attribute calls below, as those must not run with one pending. It also hands over the three
    // references, which the PyRef objects then release on each way out.
    PyErr_Fetch(&rawType, &rawValue, &rawTraceback);
    // The value may still be a bare string or a tuple of arguments. Normalising makes it an
    // instance of its type, so that readExceptionValue can ask for lineno, text and the like.
    PyErr_NormalizeException(&rawType, &rawValue, &rawTraceback);
    PyRef type(rawType);
    PyRef value(rawValue);
    PyRef traceback(rawTraceback);
    gScriptErrorReported = true;
    managerMarkScriptEnded(scriptName);

    PyRef tracebackName(PyUnicode_FromString("traceback"));
    if (!tracebackName) {
        PyErr_Clear();
        reportScriptFailure(kFailureNoTracebackName, scriptName, owner);
        return;
    }
    PyRef tracebackModule(PyImport_Import(tracebackName.get()));
    if (!tracebackModule) {
        PyErr_Clear();
        reportScriptFailure(kFailureNoTracebackModule, scriptName, owner);
        return;
    }
    // The type's name.
    std::u16string typeName;
    if (!type || !exceptionTypeName(type.get(), &typeName)) {
        reportScriptFailure(kFailureNoTypeNames, scriptName, owner);
        return;
    }
    try {
        showReport(type.get(), value.get(), traceback.get(), tracebackModule.get(), typeName, scriptName, owner);
    } catch (const std::bad_alloc&) {
        reportScriptFailure(kFailureNoText, scriptName, owner);
    }
}
