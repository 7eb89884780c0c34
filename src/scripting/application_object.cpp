// The application object vantrel.Vantrel: the list of Zels, the editor
// view, the Tk root, the program-wide default tempo and time signature,
// progress and pop-ups, other scripts, files queued for separation and the
// instrument host.
#include "scripting/scripting_internal.h"

#include <cmath>

#include "document/bars.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "scripting/sound_sample_methods.h"

namespace {

constexpr int32_t kVirtualKeyEscape = 0x1B;
constexpr int32_t kDefaultZellerSetting = 0xFF05;

void requestRefresh() {
    if (scriptManagerHooks().requestRefresh != nullptr) {
        scriptManagerHooks().requestRefresh();
    }
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* getZellist(PyObject*, void*) { return currentZellistObject(); }

PyObject* getCurrentView(PyObject*, void*) {
    return PyObject_CallFunction(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeView]), "i", 0);
}

PyObject* getTk(PyObject*, void*) {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.initTkinter != nullptr && !hooks.initTkinter()) {
        return nullptr;
    }
    if (gTkinterModule == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "The Tk root could not be created");
        return nullptr;
    }
    PyRef root(PyObject_GetAttrString(gTkinterModule, "_default_root"));
    if (!root) {
        return nullptr;
    }
    if (root.get() == Py_None) {
        PyErr_SetString(PyExc_RuntimeError, "The Tk root could not be created");
        return nullptr;
    }
    return root.release();
}

PyObject* getTimeSignature(PyObject*, void*) {
    return newTimeSignature(gDefaultTimeSignature[0], gDefaultTimeSignature[1]);
}

int setTimeSignature(PyObject*, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "Zelt's default time_signature cannot be deleted");
        return -1;
    }
    int beats = 0;
    int unit = 0;
    if (!readTimeSignature(value, "Zelt's default time_signature must be set to a TimeSignature object",
                           &beats, &unit)) {
        return -1;
    }
    gDefaultTimeSignature[0] = static_cast<uint8_t>(beats);
    gDefaultTimeSignature[1] = static_cast<uint8_t>(unit);
    return 0;
}

PyObject* getTempo(PyObject*, void*) { return PyFloat_FromDouble(gDefaultTempo); }

int setTempo(PyObject*, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "Zelt's default tempo cannot be deleted");
        return -1;
    }
    if (!PyLong_Check(value) && !PyFloat_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Zelt's default tempo must be set to a number");
        return -1;
    }
    const double tempo = PyFloat_AsDouble(value);
    if (tempo == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    // Not a number: the tempo's own TypeError; the default stays as it was.
    if (std::isnan(tempo)) {
        PyErr_SetString(PyExc_TypeError, "Zelt's default tempo must be set to a number");
        return -1;
    }
    float stored = static_cast<float>(std::min(std::max(tempo, 1.0), 1000.0));
    gDefaultTempo = stored;
    return 0;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

// A new Zellist object of the path, kept as the application's zellist.
PyObject* keepZellistObject(const char16_t* path) {
    PyRef list(makeZellistObject(path));
    if (!list) {
        return nullptr;
    }
    auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
    Py_XSETREF(application->zellist, PyRef::borrow(list.get()).release());
    return list.release();
}

PyObject* newZellistMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char* keywords[] = {fileName, nullptr};
    PyObject* file = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:new_zellist", keywords, &file)) {
        return nullptr;
    }
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, pyStrToWide(file, 0));
    saveZelList(nullptr, 0, false);
    (void)newZelList(path);
    return keepZellistObject(path);
}

PyObject* loadZellistMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char* keywords[] = {fileName, nullptr};
    PyObject* file = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:load_zellist", keywords, &file)) {
        return nullptr;
    }
    const std::u16string text = pyStrToWide(file, 0);
    SplitPath parts;
    if (!splitFileName(text, &parts)) {
        return nullptr;
    }
    char16_t path[kMaxPath];
    if (pathHasDrive(text.c_str())) {
        wideCopy(path, kMaxPath, text.c_str());
    } else if (!zelListsPath(path, text.c_str())) {
        PyErr_SetString(PyExc_FileNotFoundError, "Zellist could not be loaded - file does not exist");
        return nullptr;
    }
    if (!fileExists(path)) {
        PyErr_SetString(PyExc_FileNotFoundError, "Zellist could not be loaded - file does not exist");
        return nullptr;
    }
    if (!canOpenFile(path)) {
        PyErr_SetString(PyExc_FileNotFoundError, "Zellist could not be loaded - file cannot be opened");
        return nullptr;
    }
    saveZelList(nullptr, 0, false);
    loadZellist(path);
    return keepZellistObject(text.c_str());
}

// The two positional values of interact and pop_up, each taken by its type.
bool takeMessageAndNumber(PyObject* args, const char* numberName, PyObject** message,
                          double* number) {
    const Py_ssize_t count = PyTuple_Size(args);
    if (count > 2) {
        PyErr_SetString(PyExc_TypeError, "Only two values can be supplied by position");
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* value = PyTuple_GetItem(args, i);
        if (PyUnicode_Check(value)) {
            if (*message != nullptr) {
                PyErr_SetString(PyExc_TypeError, "Only one 'message' can be supplied");
                return false;
            }
            *message = value;
        } else if (PyLong_Check(value) || PyFloat_Check(value)) {
            if (*number != kUnsetNumber) {
                PyErr_Format(PyExc_TypeError, "Only one '%s' can be supplied", numberName);
                return false;
            }
            *number = PyFloat_AsDouble(value);
            if (*number == -1.0 && PyErr_Occurred()) {
                return false;
            }
        } else {
            PyErr_SetString(PyExc_TypeError, "Argument must be a string or a number");
            return false;
        }
    }
    return true;
}

// The keyword arguments message (taken as it is when any is true) and the
// number; false with the error.
bool takeKeywords(PyObject* kwargs, const char* numberName, bool messageMustBeText,
                  PyObject** message, double* number) {
    if (kwargs == nullptr) {
        return true;
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        if (PyUnicode_CompareWithASCIIString(key, "message") == 0) {
            if (*message != nullptr) {
                PyErr_SetString(PyExc_TypeError, "Only one 'message' can be supplied");
                return false;
            }
            if (messageMustBeText && !PyUnicode_Check(value)) {
                PyErr_SetString(PyExc_TypeError, "'message' must be a string");
                return false;
            }
            *message = value;
        } else if (PyUnicode_CompareWithASCIIString(key, numberName) == 0) {
            if (*number != kUnsetNumber) {
                PyErr_Format(PyExc_TypeError, "Only one '%s' can be supplied", numberName);
                return false;
            }
            *number = PyFloat_AsDouble(value);
            if (*number == -1.0 && PyErr_Occurred()) {
                return false;
            }
        } else {
            PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument", key);
            return false;
        }
    }
    return true;
}

PyObject* interactMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* message = nullptr;
    double progress = kUnsetNumber;
    if (!takeMessageAndNumber(args, "progress", &message, &progress) ||
        !takeKeywords(kwargs, "progress", true, &message, &progress)) {
        return nullptr;
    }
    if (progress == kUnsetNumber || std::isnan(progress)) {
        progress = -1;
    }
    std::u16string text = message != nullptr ? pyStrToWide(message, 0) : u"";
    if (progress >= 0 && progress < 1) {
        if (gProgressValue.load() < 0) {
            beginProgress(text.c_str());
        }
        setProgress(static_cast<int32_t>(progress * 100 + 0.5), text.c_str());
    } else if (progress >= 1) {
        endProgress();
    }
    requestRefresh();
    return PyBool_FromLong(!uiHost().isKeyDown(kVirtualKeyEscape));
}

PyObject* popUpMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* message = nullptr;
    double duration = kUnsetNumber;
    if (!takeMessageAndNumber(args, "duration", &message, &duration) ||
        !takeKeywords(kwargs, "duration", false, &message, &duration)) {
        return nullptr;
    }
    if (message == nullptr) {
        PyErr_SetString(PyExc_TypeError, "'message' must be supplied");
        return nullptr;
    }
    if (duration == kUnsetNumber) {
        duration = 2.0;
    }
    PyObject* arguments = Py_BuildValue("(OdO)", self, duration, message);
    PyRef answer(callModuleFunctionWith("_pop_up", arguments));
    if (!answer) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* runZelscriptMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char nameName[] = "name";
    static char requiredName[] = "required";
    static char* keywords[] = {nameName, requiredName, nullptr};
    const char* name = nullptr;
    int required = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|p:run_zelscript", keywords, &name, &required)) {
        return nullptr;
    }
    requestRefresh();
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.runScriptByName == nullptr) {
        Py_RETURN_FALSE;
    }
    const std::u16string wide = utf8ToUtf16(name);
    const int32_t launcher = required != 0 ? managerCurrentScriptId() : -1;
    return PyBool_FromLong(hooks.runScriptByName(wide.c_str(), launcher, true));
}

PyObject* zelscriptRunningMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char nameName[] = "name";
    static char* keywords[] = {nameName, nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:zelscript_running", keywords, &name)) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    const std::u16string wide = utf8ToUtf16(name);
    return PyBool_FromLong(hooks.isScriptRunningByName != nullptr &&
                           hooks.isScriptRunningByName(wide.c_str()));
}

PyObject* openZelscriptStoreMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char idName[] = "zelscript_id";
    static char* keywords[] = {idName, nullptr};
    unsigned int id = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "I:open_zelscript_store", keywords, &id)) {
        return nullptr;
    }
    // The store's address is a setting; unset, nothing is opened. The page is
    // opened by argument vector, never through a shell.
    SettingsSection section = openSettingsSection(u"Global settings", true);
    const char16_t* base = readSettingString(section, u"ZelScript store address", nullptr);
    if (base != nullptr && (std::u16string(base).rfind(u"https://", 0) == 0 ||
                            std::u16string(base).rfind(u"http://", 0) == 0)) {
        char16_t address[256];
        formatWide(address, 256, u"%s/zelscripts/?zelscript_id=%d", base, static_cast<int32_t>(id));
        (void)shellOpen(address);
    }
    Py_RETURN_NONE;
}

bool hasZellableExtension(const char16_t* extension) {
    for (const char16_t* allowed : {u".wav", u".mp3", u".flac", u".ogg", u".oga", u".cda"}) {
        if (compareNoCase(extension, allowed) == 0) {
            return true;
        }
    }
    return false;
}

PyObject* zelFileMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char handlerName[] = "zel_handler";
    static char settingName[] = "zeller_setting";
    static char* keywords[] = {fileName, handlerName, settingName, nullptr};
    PyObject* file = nullptr;
    PyObject* handler = Py_None;
    unsigned int setting = kDefaultZellerSetting;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|OI:zel_file", keywords, &file, &handler,
                                     &setting)) {
        return nullptr;
    }
    if (handler == Py_None) {
        handler = nullptr;
    } else if (!PyCallable_Check(handler)) {
        PyErr_SetString(PyExc_TypeError, "It is necessary for zel_handler to be a valid function");
        return nullptr;
    }
    const std::u16string text = pyStrToWide(file, 0);
    SplitPath parts;
    if (!splitFileName(text, &parts)) {
        return nullptr;
    }
    if (!hasZellableExtension(parts.extension)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Only files with the following extensions can be zelled - wav, mp3, flac, ogg, oga, cda");
        return nullptr;
    }
    if (!fileExists(text.c_str())) {
        PyErr_SetString(PyExc_FileNotFoundError, "File could not be zelled - it does not exist");
        return nullptr;
    }
    if (!canOpenFile(text.c_str())) {
        PyErr_SetString(PyExc_FileNotFoundError, "File could not be zelled - it cannot be opened");
        return nullptr;
    }
    // Queued as the running script's (its id), so that the zelling takes its
    // setting rather than asking, and calls its handler.
    if (!queueFileToOpen(text.c_str(), nullptr, -1, handler, managerCurrentScriptId(),
                         static_cast<int16_t>(setting))) {
        PyErr_SetString(PyExc_RuntimeError, "Zelt opens a maximum of 400 files at a time");
        return nullptr;
    }
    if (scriptManagerHooks().requestSeparation != nullptr) {
        scriptManagerHooks().requestSeparation();
    }
    requestRefresh();
    Py_RETURN_NONE;
}

PyObject* initVstMethod(PyObject*, PyObject* args) {
    PyObject* plugin = nullptr;
    if (!PyArg_ParseTuple(args, "O:init_vst_instrument", &plugin)) {
        return nullptr;
    }
    if (!PyUnicode_Check(plugin)) {
        PyErr_SetString(PyExc_TypeError, "_init_vst_instrument parameter 1 must be a string");
        return nullptr;
    }
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    const std::u16string path = pyStrToWide(plugin, 0);
    return PyBool_FromLong(hooks.initVstInstrument != nullptr && hooks.initVstInstrument(path.c_str()));
}

PyObject* importVstMethod(PyObject*, PyObject* args) {
    PyObject* instrument = nullptr;
    unsigned int from = 0;
    unsigned int to = 0;
    unsigned int step = 0;
    unsigned int setting = 0;
    if (!PyArg_ParseTuple(args, "OIIII:import_vst_instrument", &instrument, &from, &to, &step,
                          &setting)) {
        return nullptr;
    }
    if (!PyUnicode_Check(instrument)) {
        PyErr_SetString(PyExc_TypeError, "_import_vst_instrument parameter 1 must be a string");
        return nullptr;
    }
    if (from < 24 || from > 97) {
        PyErr_SetString(PyExc_TypeError, "'pitch_from' must be between 24 and 97");
        return nullptr;
    }
    if (to < 24 || to > 97) {
        PyErr_SetString(PyExc_TypeError, "'pitch_to' must be between 24 and 97");
        return nullptr;
    }
    if (step < 1 || step > 12) {
        PyErr_SetString(PyExc_TypeError, "'pitch_step' must be between 1 and 12");
        return nullptr;
    }
    bool known = false;
    for (unsigned int code : {0xFF06u, 0xFF00u, 0xFF01u, 0xFF02u, 0xFF03u, 0xFF05u, 1u, 0u}) {
        known = known || code == setting;
    }
    if (!known) {
        PyErr_SetString(PyExc_TypeError, "'zeller_setting' is not a valid setting");
        return nullptr;
    }
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    const std::u16string path = pyStrToWide(instrument, 0);
    return PyBool_FromLong(hooks.importVstInstrument != nullptr &&
                           hooks.importVstInstrument(path.c_str(), static_cast<uint8_t>(from),
                                                     static_cast<uint8_t>(to), static_cast<uint8_t>(step),
                                                     static_cast<uint16_t>(setting)));
}

PyObject* resetVstMethod(PyObject*, PyObject*) {
    if (scriptingZelHooks().resetVstInstrument != nullptr) {
        scriptingZelHooks().resetVstInstrument();
    }
    resetVstCallback();
    Py_RETURN_TRUE;
}

std::string noScriptText(bool fullStop) {
    return std::string("No ZelScript running.\n\nPlease contact ") + kSupportAddress +
           (fullStop ? " if this continues to occur." : " if this continues to occur");
}

// Item value i of a toolbar menu item as wide text (at most limit units);
// false with the error.
bool itemText(PyObject* value, const char* ordinal, const char* what, bool mayBeEmpty,
              size_t limit, std::u16string* out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "The %s value in an item sequence must be a string (%s)", ordinal, what);
        return false;
    }
    PyRef encoded(PyUnicode_AsEncodedString(value, "utf-16-le", "strict"));
    if (!encoded) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "The %s value in an item sequence must be a valid string (%s)",
                     ordinal, what);
        return false;
    }
    const size_t units = static_cast<size_t>(PyBytes_Size(encoded.get())) / 2;
    if (units == 0 && !mayBeEmpty) {
        PyErr_Format(PyExc_RuntimeError, "The %s value in an item sequence cannot be an empty string (%s)",
                     ordinal, what);
        return false;
    }
    out->assign(reinterpret_cast<const char16_t*>(PyBytes_AsString(encoded.get())), std::min(units, limit));
    return true;
}

PyObject* addToolbarMenuMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char typeName[] = "type";
    static char itemsName[] = "items";
    static char handlerName[] = "handler";
    static char* keywords[] = {typeName, itemsName, handlerName, nullptr};
    unsigned int type = 0;
    PyObject* items = nullptr;
    PyObject* handler = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "IOO:add_toolbar_menu", keywords, &type, &items,
                                     &handler)) {
        return nullptr;
    }
    if (type > 1) {
        PyErr_SetString(PyExc_TypeError, "'type' must be MENU_SELECT_MODE or MENU_RUN_COMMAND");
        return nullptr;
    }
    if (!PyCallable_Check(handler)) {
        PyErr_SetString(PyExc_TypeError, "'handler' must be a valid function");
        return nullptr;
    }
    PyRef sequence(PySequence_Fast(items, "'items' must be a sequence containing sequence values"));
    if (!sequence) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    if (hooks.resetToolbarMenu == nullptr || !hooks.resetToolbarMenu(static_cast<int32_t>(std::min<Py_ssize_t>(count, 128)))) {
        PyErr_SetString(PyExc_ValueError, noScriptText(true).c_str());
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < std::min<Py_ssize_t>(count, 128); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        PyRef values(PySequence_Check(item) && !PyUnicode_Check(item) ? PySequence_Fast(item, "") : nullptr);
        if (!values || PySequence_Fast_GET_SIZE(values.get()) != 5) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError,
                            "Each item in 'items' must be a sequence containing and int (identifier) and 4 "
                            "string (text, image file, shortcut & help) values");
            return nullptr;
        }
        PyObject* const* value = PySequence_Fast_ITEMS(values.get());
        if (!PyLong_Check(value[0])) {
            PyErr_SetString(PyExc_TypeError,
                            "The 1st value in an item sequence  must be an int (item identifier)");
            return nullptr;
        }
        const long id = PyLong_AsLong(value[0]);
        if (id == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        std::u16string text, image, shortcut, help;
        if (!itemText(value[1], "2nd", "item text", false, 127, &text) ||
            !itemText(value[2], "3rd", "item image file", true, 259, &image) ||
            !itemText(value[3], "4th", "item shortcut", true, 63, &shortcut) ||
            !itemText(value[4], "5th", "item help text", true, 511, &help)) {
            return nullptr;
        }
        if (hooks.storeToolbarMenuItem != nullptr) {
            hooks.storeToolbarMenuItem(static_cast<int32_t>(id + 10000), text.c_str(), image.c_str(),
                                       shortcut.c_str(), help.c_str());
        }
    }
    if (hooks.finishToolbarMenu != nullptr) {
        hooks.finishToolbarMenu(handler, static_cast<int32_t>(type));
    }
    requestRefresh();
    return PyLong_FromLong(1);
}

PyObject* selectToolbarMenuItemMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char idName[] = "id";
    static char indexName[] = "index";
    static char* keywords[] = {idName, indexName, nullptr};
    int id = -1;
    int index = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii:select_toolbar_menu_item", keywords, &id, &index)) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (managerCurrentScriptId() == -1) {
        PyErr_SetString(PyExc_ValueError, noScriptText(false).c_str());
        return nullptr;
    }
    if (id != 1) {
        PyErr_SetString(PyExc_TypeError, "'id' must be a valid menu id returned from Zelt.add_toolbar_menu()");
        return nullptr;
    }
    const int32_t answer = hooks.selectToolbarMenuItem != nullptr ? hooks.selectToolbarMenuItem(index) : 1;
    if (answer == 1) {
        PyErr_SetString(PyExc_ValueError, noScriptText(false).c_str());
        return nullptr;
    }
    if (answer != 0) {
        PyErr_SetString(PyExc_TypeError, "Menu item could not be selected because menu or item not found");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* addTkWindowMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.initTkinter != nullptr && !hooks.initTkinter()) {
        return nullptr;
    }
    PyRef window(moduleMember("Window"));
    if (!window) {
        return nullptr;
    }
    if (!PyCallable_Check(window.get())) {
        setErrorWithSuffix(PyExc_RuntimeError, "Could not add window (3)", reportSuffix());
        return nullptr;
    }
    PyRef keywords(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New());
    PyRef root(PyObject_GetAttrString(gTkinterModule != nullptr ? gTkinterModule : Py_None, "_default_root"));
    if (!keywords || !root || PyDict_SetItemString(keywords.get(), "vantrel_tk", root.get()) < 0) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Could not add window (4)", reportSuffix());
        return nullptr;
    }
    const int32_t id = managerCurrentScriptId();
    std::u16string name = u"Zelt";
    if (id == -2) {
        name = currentScriptName();
    } else if (id != -1) {
        managerScriptNameById(id, &name);
    }
    PyRef nameText(wideToPyStr(name.c_str()));
    if (!nameText || PyDict_SetItemString(keywords.get(), "vantrel_script_name", nameText.get()) < 0) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Could not add window (5)", reportSuffix());
        return nullptr;
    }
    PyRef made(PyObject_Call(window.get(), args, keywords.get()));
    if (!made) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Could not add window (6)", reportSuffix());
        return nullptr;
    }
    PyRef content(PyObject_GetAttrString(made.get(), "content"));
    if (!content) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Could not add window (7)", reportSuffix());
        return nullptr;
    }
    return content.get() == Py_None ? made.release() : content.release();
}

PyGetSetDef kVantrelAttributes[] = {
    {"zellist", getZellist, nullptr, ":rtype: vantrel.Zellist", nullptr},
    {"current_view", getCurrentView, nullptr, ":rtype: vantrel.View", nullptr},
    {"tk", getTk, nullptr, ":rtype: tkinter.Tk", nullptr},
    {"time_signature", getTimeSignature, setTimeSignature, ":rtype: vantrel.TimeSignature", nullptr},
    {"tempo", getTempo, setTempo, ":rtype: float", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define KEYWORD_METHOD(function) \
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

PyMethodDef kVantrelMethods[] = {
    {"add_tk_window", KEYWORD_METHOD(addTkWindowMethod), METH_VARARGS | METH_KEYWORDS, ":rtype: vantrel.Window"},
    {"add_toolbar_menu", KEYWORD_METHOD(addToolbarMenuMethod), METH_VARARGS | METH_KEYWORDS,
     ":param int type:\n:param sequence items:\n:param callable handler:\n:rtype: int"},
    {"select_toolbar_menu_item", KEYWORD_METHOD(selectToolbarMenuItemMethod), METH_VARARGS | METH_KEYWORDS,
     ":param int id:\n:param int index:\n:rtype: None"},
    {"load_zellist", KEYWORD_METHOD(loadZellistMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str file:\n:rtype: vantrel.Zellist"},
    {"new_zellist", KEYWORD_METHOD(newZellistMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str file:\n:rtype: vantrel.Zellist"},
    {"interact", KEYWORD_METHOD(interactMethod), METH_VARARGS | METH_KEYWORDS,
     ":param message:\n:type: str or None\n:param progress:\n:type: float or None\n:rtype: bool"},
    {"pop_up", KEYWORD_METHOD(popUpMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str message:\n:param duration:\n:type: float or None\n:rtype: None"},
    {"run_zelscript", KEYWORD_METHOD(runZelscriptMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str name:\n:param required:\n:type: bool or None\n:rtype: bool"},
    {"zelscript_running", KEYWORD_METHOD(zelscriptRunningMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str name:\n:rtype: bool"},
    {"open_zelscript_store", KEYWORD_METHOD(openZelscriptStoreMethod), METH_VARARGS | METH_KEYWORDS,
     ":param int zelscript_id:\n:rtype: None"},
    {"zel_file", KEYWORD_METHOD(zelFileMethod), METH_VARARGS | METH_KEYWORDS,
     ":param str file:\n:param zel_handler:\n:type: callable or None\n:param zeller_setting:\n"
     ":type: int or None\n:rtype: None"},
    {"init_vst_instrument", initVstMethod, METH_VARARGS, ":param str vst_plugin:\n:rtype: bool"},
    {"import_vst_instrument", importVstMethod, METH_VARARGS,
     ":param str vst_instrument:\n:param int pitch_from:\n:param int pitch_to:\n"
     ":param int pitch_step:\n:param int zeller_setting:\n:rtype: bool"},
    {"reset_vst_instrument", resetVstMethod, METH_NOARGS, ":rtype: bool"},
    {"add_samples", KEYWORD_METHOD(addSamplesMethod), METH_VARARGS | METH_KEYWORDS,
     ":param zels:\n:type: vantrel.Zel or list\n:param str name:\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void callZelHandler(PyObject* handler, int32_t zelId) {
    if (handler == nullptr) {
        return;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    PyRef zel;
    if (row >= 0) {
        const int32_t slot = cut >= 0 ? gZelList[row].cuts[cut].slot : gZelList[row].slot;
        zel = PyRef(makeZelObject(zelId, slot >= 0 ? slot : INT_MAX, kUnsetNumber));
    } else {
        zel = PyRef::borrow(Py_None);
    }
    if (zel) {
        PyRef answer(PyObject_CallOneArg(handler, zel.get()));
    }
    reportHandlerError(handler);
}

void installVantrelProtocols(PyTypeObject* type) {
    type->tp_getset = kVantrelAttributes;
    type->tp_methods = kVantrelMethods;
}
