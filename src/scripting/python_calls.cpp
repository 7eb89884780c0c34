// Calls from the program into the Python-side package, by name on the module
// vantrel: autocompletion, the stem pre-separation's start and cancel, stem
// packages, the ffmpeg conversions, the VST callback, window focus and the
// folder of the script whose code runs. Each takes the interpreter lock
// itself and reports a failure once. Owns the autocompletion state and the
// answer buffers.
//
// The tools the Python side runs lie in the program folder under their
// Linux names ("ffmpeg", "mp4box").
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Two failures in a row switch autocompletion off for the run.
constexpr int32_t kAutocompletionFailureLimit = 2;
// Counts failures in a row: a valid answer sets it back to zero, and once it reaches the limit
// autocompletionsNow returns before it takes the lock.
int32_t gAutocompletionFailures = 0;
// An AutocompletionAnswer points into this buffer and the next one, so a later request or
// resetAutocompletion makes the pointers of an earlier answer stale.
std::string gCompletionBuffer;
std::string gDescriptionBuffer;

// Separates the descriptions in _autocompletions' answer.
constexpr char kDescriptionSeparator = 1;

// currentScriptFolder returns this buffer and currentScriptName a pointer into it, so a call to
// either overwrites what both returned before.
char16_t gScriptFolderBuffer[kMaxPath];

// The new reference is meant to be handed straight to packArguments, which takes it over and also
// accepts the nullptr of a failed conversion.
PyObject* strOf(const char16_t* text) { return wideToPyStr(text); }

// The program folder's tool and the shared data folder's paths.
std::u16string programFile(const char16_t* name) {
    // A path that cannot be built becomes an empty string, and the callers here pass that on to
    // the Python side without a check of their own.
    char16_t path[kMaxPath];
    return programFolderPath(path, name) ? std::u16string(path) : std::u16string();
}

std::u16string sharedFile(const char16_t* name) {
    char16_t path[kMaxPath];
    return sharedDataPath(path, name) ? std::u16string(path) : std::u16string();
}

// Calls name(*arguments) and reports a failure; true when it returned.
bool callAndReport(const char* name, PyObject* arguments, PyRef* answer = nullptr) {
    // The arguments are used up whether or not the call succeeds. A nullptr from packArguments
    // also ends here, so a failure to build the arguments is reported in the same way as one in
    // the Python function.
    PyRef result(callModuleFunctionWith(name, arguments));
    if (!result) {
        reportPythonError(nullptr, 0);
        return false;
    }
    if (answer != nullptr) {
        *answer = std::move(result);
    }
    return true;
}

void switchAutocompletionOff() {
    // The exception that caused the last failure is dropped, so the user sees the general text
    // below instead of a traceback.
    PyErr_Clear();
    const std::string text =
        std::string("The auto-complete feature is experiencing difficulties and needs to be switched off "
                    "(restart Vantrelix to re-enable).\n\nTo help us fix the problem, please email a copy of "
                    "the ZelScript to ") +
        kSupportAddress + " detailing what you were typing at the time this error occurred.";
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    reportPythonError(nullptr, managerScriptEditorWindow());
}

// Reads _autocompletions' 3-tuple into the buffers; false when it is not one.
bool readCompletionAnswer(PyObject* result, AutocompletionAnswer* answer) {
    // The order of the tests matters: PyTuple_GET_SIZE and PyTuple_GET_ITEM check nothing
    // themselves and may be used only once the object is known to be a tuple of three.
    if (!PyTuple_Check(result) || PyTuple_GET_SIZE(result) != 3 ||
        !PyLong_Check(PyTuple_GET_ITEM(result, 0))) {
        PyErr_SetString(PyExc_TypeError,
                        "_autocompletions must answer (typed length, completions, descriptions)");
        return false;
    }
    const long typed = PyLong_AsLong(PyTuple_GET_ITEM(result, 0));
    // PyLong_AsLong answers -1 on overflow, which is also a possible value, so only the pending
    // exception tells them apart. It stays pending for the caller to clear.
    if (PyErr_Occurred()) {
        return false;
    }
    answer->typedLength = static_cast<int32_t>(typed);
    // Both pointers are cleared before any text is read, so an answer without texts cannot keep
    // pointers from an earlier request.
    answer->completions = nullptr;
    answer->descriptions = nullptr;
    // An item that is not a str, such as None, or that cannot be encoded counts as absent: the
    // buffer is emptied and no exception stays pending.
    const auto copyText = [](PyObject* item, std::string* buffer) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
        if (text == nullptr) {
            PyErr_Clear();
            buffer->clear();
            return false;
        }
        buffer->assign(text, static_cast<size_t>(size));
        return true;
    };
    if (copyText(PyTuple_GET_ITEM(result, 2), &gDescriptionBuffer)) {
        // Each description ends with a zero, and an empty one ends the list
        // (the string's own terminator).
        gDescriptionBuffer.push_back(0);
        // For the descriptions "a" and "b" the text a 1 b has become a 1 b 0 and now turns into a
        // 0 b 0; the terminator of c_str() adds the last zero, which reads as the closing empty
        // description.
        std::replace(gDescriptionBuffer.begin(), gDescriptionBuffer.end(), kDescriptionSeparator, '\0');
        answer->descriptions = gDescriptionBuffer.c_str();
    }
    if (!copyText(PyTuple_GET_ITEM(result, 1), &gCompletionBuffer)) {
        return true;   // a valid answer without completions
    }
    answer->completions = gCompletionBuffer.c_str();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building calls
// ---------------------------------------------------------------------------

PyObject* packArguments(std::initializer_list<PyObject*> items) {
    // Takes over one reference of each item, whatever happens. With {a, nullptr, c}, a and c are
    // released and nullptr is returned, leaving the failed item's exception pending, so callers
    // can nest the constructors without checking each one.
    bool complete = true;
    for (PyObject* item : items) {
        complete = complete && item != nullptr;
    }
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (tuple == nullptr) {
        for (PyObject* item : items) {
            Py_XDECREF(item);
        }
        return nullptr;
    }
    Py_ssize_t index = 0;
    for (PyObject* item : items) {
        // PyTuple_SET_ITEM steals the reference, so the items must not be released after this
        // loop.
        PyTuple_SET_ITEM(tuple, index++, item);
    }
    return tuple;
}

// Answers a new reference, or nullptr with an exception pending. It takes no lock, so the caller
// must hold the interpreter lock.
PyObject* moduleMember(const char* name) {
    if (gScriptingModule == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "The vantrel module is not loaded");
        return nullptr;
    }
    return PyObject_GetAttrString(gScriptingModule, name);
}

PyObject* callModuleFunction(const char* name) {
    return callModuleFunctionWith(name, PyTuple_New(0));
}

PyObject* callModuleFunctionWith(const char* name, PyObject* arguments) {
    // Owning the tuple from the first line releases it on every return, so callers must not touch
    // it after the call.
    PyRef ownedArguments(arguments);
    // A nullptr here means that building the tuple failed; its exception is already pending and
    // must not be replaced.
    if (!ownedArguments) {
        return nullptr;
    }
    if (gScriptingModule == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zelt's scripting module is not loaded", persistSuffix());
        return nullptr;
    }
    PyRef function(PyObject_GetAttrString(gScriptingModule, name));
    if (!function) {
        return nullptr;
    }
    return PyObject_Call(function.get(), ownedArguments.get(), nullptr);
}

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

bool requestAutocompletions(const char* text, uint32_t line, uint32_t column,
                            AutocompletionAnswer* answer) {
    if (!isInterpreterRunning()) {
        return false;
    }
    // The engine is made after the first frame; a request before waits for it.
    waitForCompletionEngine();
    // The wait comes before the lock is taken in this call: the engine is made on a thread of its
    // own, which needs the same lock to run Python code.
    return autocompletionsNow(text, line, column, answer);
}

bool autocompletionsNow(const char* text, uint32_t line, uint32_t column, AutocompletionAnswer* answer) {
    if (gAutocompletionFailures >= kAutocompletionFailureLimit) {
        return false;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    // packArguments takes over a reference, so the environment, which is kept for later requests,
    // is passed with a new one; None stands in until there is an environment.
    PyRef result(callModuleFunctionWith(
        "_autocompletions",
        packArguments({Py_NewRef(gJediEnvironment != nullptr ? gJediEnvironment : Py_None),
                       PyUnicode_FromString(text != nullptr ? text : ""), PyLong_FromUnsignedLong(line),
                       PyLong_FromUnsignedLong(column)})));
    // A well-formed answer without completions still resets the failure count, although the
    // function then returns false.
    if (result && readCompletionAnswer(result.get(), answer)) {
        gAutocompletionFailures = 0;
        return answer->completions != nullptr;
    }
    // Failure, success, failure leaves completion on, since the success resets the count; two
    // failures with nothing between bring it to 2 and show the report. The test at the top then
    // stops later requests, so the report is not repeated.
    if (++gAutocompletionFailures >= kAutocompletionFailureLimit) {
        switchAutocompletionOff();
    } else {
        // One failure is no reason to bother the user; the next may work.
        PyErr_Clear();
    }
    return false;
}

void resetAutocompletion() {
    gAutocompletionFailures = 0;
    gCompletionBuffer.clear();
    gDescriptionBuffer.clear();
}

// The caller keeps its own reference to arguments, because the tuple gets a new one; nullptr is
// passed as None. The interpreter lock is taken here, so callers need not hold it.
int32_t startPreSeparationCall(int32_t a, int32_t b, PyObject* arguments) {
    if (!isInterpreterRunning()) {
        return 0;
    }
    const std::u16string numba = sharedFile(u"numba");
    const std::u16string log = sharedFile(u"preseparation.log");
    InterpreterLock lock;
    PendingErrorStash stash;
    PyRef answer;
    if (!callAndReport("_separate_start",
                       packArguments({PyLong_FromLong(a), PyLong_FromLong(b),
                                      Py_NewRef(arguments != nullptr ? arguments : Py_None),
                                      strOf(gProgramFolder), strOf(numba.c_str()), strOf(log.c_str())}),
                       &answer)) {
        return 0;
    }
    const long handle = PyLong_AsLong(answer.get());
    // An answer that is not an integer, or is too large for a long, raises here and is treated as
    // a run that did not start.
    if (PyErr_Occurred()) {
        reportPythonError(nullptr, 0);
        return 0;
    }
    return static_cast<int32_t>(handle);
}

bool appendArgument(PyObject* list, const char16_t* text) {
    PyObject* item = strOf(text);
    if (item == nullptr) {
        return false;
    }
    // PyList_Append adds a reference of its own, so the one made above is released on success and
    // on failure alike.
    const bool appended = PyList_Append(list, item) == 0;
    Py_DECREF(item);
    return appended;
}

int32_t startPreSeparationWithArguments(const std::vector<std::u16string>& arguments) {
    if (!isInterpreterRunning() || arguments.empty()) {
        return 0;
    }
    PyObject* list = nullptr;
    {
        InterpreterLock lock;
        PendingErrorStash stash;
        list = PyList_New(0);
        // A failed append clears the list, and the nullptr then ends the loop and leads to the
        // return of 0 below.
        for (size_t i = 0; list != nullptr && i < arguments.size(); ++i) {
            if (!appendArgument(list, arguments[i].c_str())) {
                Py_CLEAR(list);
            }
        }
        if (list == nullptr) {
            PyErr_Clear();
            return 0;
        }
    }
    const int32_t handle = startPreSeparationCall(0, 1, list);
    // The list outlives the first lock bracket, and its reference count may change only with the
    // lock held, hence the second bracket.
    InterpreterLock lock;
    Py_DECREF(list);
    return handle;
}

void cancelPreSeparation() {
    // Set before the interpreter test and the wait for the lock, so the cancellation is visible at
    // once and even when no Python call can be made.
    gPreseparationCancelled = true;
    if (!isInterpreterRunning()) {
        return;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    (void)callAndReport("_cancel_separation", PyTuple_New(0));
}

void callSaveStems(const char16_t* const stemFiles[5], const char16_t* const stemNames[4],
                   const uint32_t stemColours[4], const char16_t* packagePath) {
    constexpr int kStemFiles = 5;
    constexpr int kStems = 4;
    const std::u16string mp4box = programFile(u"mp4box");
    const std::u16string stemsJson = sharedFile(u"ZelWaves/__stemfiles__/stems.json");
    if (!isInterpreterRunning()) {
        return;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    PyRef files(PyTuple_New(kStemFiles));
    PyRef names(PyTuple_New(kStems));
    PyRef colours(PyTuple_New(kStems));
    // From here on built stays true only while every object could be made; the loops stop at the
    // first failure, and a partly filled tuple is released by its PyRef.
    bool built = files && names && colours;
    for (int i = 0; built && i < kStemFiles; ++i) {
        PyObject* item = strOf(stemFiles[i]);
        built = item != nullptr;
        if (built) {
            PyTuple_SET_ITEM(files.get(), i, item);
        }
    }
    for (int i = 0; built && i < kStems; ++i) {
        const uint32_t colour = stemColours[i];   // 0x00BBGGRR
        PyObject* name = strOf(stemNames[i]);
        // The lowest byte is red, so 0x003366FF gives ff, 66 and 33, and the text "#ff6633".
        PyObject* text = PyUnicode_FromFormat("#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                                              (colour >> 16) & 0xFF);
        built = name != nullptr && text != nullptr;
        if (!built) {
            Py_XDECREF(name);
            Py_XDECREF(text);
            break;
        }
        PyTuple_SET_ITEM(names.get(), i, name);
        PyTuple_SET_ITEM(colours.get(), i, text);
    }
    // The three tuples are released into packArguments, which then owns them even if one of the
    // path strings cannot be made.
    if (built) {
        (void)callAndReport("_save_stems",
                            packArguments({strOf(mp4box.c_str()), files.release(), names.release(),
                                           colours.release(), strOf(stemsJson.c_str()), strOf(packagePath)}));
    } else {
        reportPythonError(nullptr, 0);
    }
    (void)deleteFile(stemsJson.c_str());
}

bool convertMp3ToWave(const char16_t* mp3Path, const char16_t* wavePath) {
    const std::u16string ffmpeg = programFile(u"ffmpeg");
    if (!isInterpreterRunning()) {
        return false;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    // True means only that the Python function raised nothing; the value it returned is not looked
    // at.
    return callAndReport("_convert_mp3_to_wave",
                         packArguments({strOf(ffmpeg.c_str()), strOf(mp3Path), strOf(wavePath)}));
}

bool convertSampleRate(const char16_t* inputPath, const char16_t* outputPath, const char16_t* codec,
                       uint32_t sampleRate, const char16_t* extra, bool flag) {
    const std::u16string ffmpeg = programFile(u"ffmpeg");
    if (!isInterpreterRunning()) {
        return false;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    return callAndReport("_convert_sample_rate",
                         packArguments({strOf(ffmpeg.c_str()), strOf(inputPath), strOf(outputPath),
                                        strOf(codec), PyLong_FromUnsignedLong(sampleRate), strOf(extra),
                                        PyBool_FromLong(flag ? 1 : 0)}));
}

bool windowHasFocus(PyObject* window) {
    if (window == nullptr || !isInterpreterRunning()) {
        return false;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    PyRef answer;
    if (!callAndReport("_window_has_focus", packArguments({Py_NewRef(window)}), &answer)) {
        return false;
    }
    // A truth test can itself raise and then answers -1, which is reported and counts as no focus.
    const int truth = PyObject_IsTrue(answer.get());
    if (truth < 0) {
        reportPythonError(nullptr, 0);
    }
    return truth > 0;
}

void resetVstCallback() {
    if (!isInterpreterRunning()) {
        return;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    (void)callAndReport("_reset_vst_callback", PyTuple_New(0));
}

const char16_t* currentScriptFolder() {
    // Emptied first, so that each early return below answers an empty text and not the folder of
    // an earlier call.
    gScriptFolderBuffer[0] = 0;
    // With no current script the last one's folder is built from its name, without entering the
    // interpreter. Other ids, -2 included, go on to ask the Python side.
    if (managerCurrentScriptId() == -1) {
        const ScriptManagerHooks& hooks = scriptManagerHooks();
        std::u16string name;
        if (hooks.lastScriptId != nullptr && managerScriptNameById(hooks.lastScriptId(), &name) &&
            !zelScriptsPath(gScriptFolderBuffer, name.c_str())) {
            gScriptFolderBuffer[0] = 0;
        }
        return gScriptFolderBuffer;
    }
    if (!isInterpreterRunning()) {
        return gScriptFolderBuffer;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    PyRef answer(callModuleFunction("_zelscript_folder"));
    if (!answer) {
        PyErr_Clear();   // no folder known; never reported
        return gScriptFolderBuffer;
    }
    // The text is copied so that it remains after answer is released on return.
    wideCopy(gScriptFolderBuffer, kMaxPath, pyStrToWide(answer.get(), 0));
    return gScriptFolderBuffer;
}

const char16_t* currentScriptName() {
    const char16_t* folder = currentScriptFolder();
    // With '/' as the separator, "scripts/echo" gives "echo", a text without a separator is
    // returned whole, and one that ends in a separator gives an empty name.
    const char16_t* last = folder;
    for (const char16_t* unit = folder; *unit != 0; ++unit) {
        if (*unit == kPathSeparator) {
            last = unit + 1;
        }
    }
    return last;
}

PyObject* ownedVolume(PyObject* owner, PyObject*& field) {
    // The volume is made on first use and kept in field, so later calls answer the same object.
    // The field keeps one reference and the caller gets another.
    if (field == nullptr) {
        PyObject* made = callModuleFunctionWith("amplitude", Py_BuildValue("(d)", 0.0));
        if (made == nullptr) {
            return nullptr;
        }
        field = made;
        if (PyObject_SetAttrString(made, "_owner", owner) < 0) {
            return nullptr;
        }
    }
    return PyRef::borrow(field).release();
}

bool readVolumeAmplitude(PyObject* value, const char* typeName, double* amplitude) {
    // Python calls an attribute setter with nullptr when the attribute is deleted, which is
    // refused here.
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A %s's volume cannot be deleted", typeName);
        return false;
    }
    PyRef volumeClass(moduleMember("Volume"));
    // -1 stands for a failed lookup or a failed check, whose exception is already pending; only 0,
    // a value of another type, needs the TypeError below.
    const int instance = volumeClass ? PyObject_IsInstance(value, volumeClass.get()) : -1;
    if (instance <= 0) {
        if (instance == 0) {
            PyErr_Format(PyExc_TypeError, "A %s's volume must be set to a volume object", typeName);
        }
        return false;
    }
    PyRef amplitudeValue(PyObject_GetAttrString(value, "amplitude"));
    *amplitude = amplitudeValue ? PyFloat_AsDouble(amplitudeValue.get()) : -1.0;
    // PyFloat_AsDouble signals an error with -1.0, so a real amplitude of -1.0 passes this test
    // when no exception is pending and goes on to the finite check.
    return amplitudeValue && !(*amplitude == -1.0 && PyErr_Occurred()) && checkFiniteArgument(*amplitude, "amplitude");
}
