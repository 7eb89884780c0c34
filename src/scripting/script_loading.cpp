// Loading a script's module (the module run of the package named after the
// script, in the scripts folder) and calling its entry function zelscript,
// and putting folders of the scripts folder on sys.path.
#include "scripting/scripting_internal.h"

#include <algorithm>

namespace {

// Longest module name "<script>.run", terminator included.
constexpr size_t kMaxModuleName = 260;
// Formatted load failure, terminator included.
constexpr size_t kMaxLoadFailureText = 512;

void showLoadFailure(const char16_t* format, const char16_t* scriptName) {
    char16_t text[kMaxLoadFailureText];
    formatWide(text, std::size(text), format, scriptName);
    gScriptErrorReported = true;
    managerMarkScriptEnded(scriptName);
    showMessageBox(0, text, 0);
}

// The load with the lock held.
void loadWithLock(const char16_t* scriptName) {
    // A '.' in the folder name would make "<name>.run" the module of another
    // package (another script's code).
    if (std::u16string_view(scriptName).find(u'.') != std::u16string_view::npos) {
        showLoadFailure(u"ZelScript '%s' cannot be loaded.\n\nA ZelScript's folder name cannot contain a '.'.",
                        scriptName);
        return;
    }
    // The module name.
    char16_t moduleName[kMaxModuleName];
    PyRef nameObject;
    if (formatWide(moduleName, std::size(moduleName), u"%s.%s", scriptName, u"run") >= 0) {
        nameObject.reset(wideToPyStr(moduleName));
    }
    if (!nameObject) {
        if (PyErr_Occurred()) {
            reportPythonError(scriptName, 0);
        } else {
            gScriptErrorReported = true;
            managerMarkScriptEnded(scriptName);
            showFailureBox(5);
        }
        return;
    }
    // A module loaded before is wiped and reloaded, never imported anew.
    PyRef module(PyImport_GetModule(nameObject.get()));
    if (module) {
        const ScriptManagerHooks& hooks = scriptManagerHooks();
        if (hooks.refreshScriptFileTime != nullptr) {
            (void)hooks.refreshScriptFileTime(managerFindScriptByName(scriptName));
        }
        PyRef wiped(callModuleFunctionWith("_wipe_module", packArguments({Py_NewRef(module.get())})));
        if (!wiped) {
            reportPythonError(scriptName, 0);
            return;
        }
        module.reset(PyImport_ReloadModule(module.get()));
        if (!module) {
            reportPythonError(scriptName, 0);
            return;
        }
    } else if (PyErr_Occurred()) {
        reportPythonError(scriptName, 0);
        return;
    } else {
        module.reset(PyImport_Import(nameObject.get()));
        if (!module) {
            if (PyErr_Occurred()) {
                reportPythonError(scriptName, 0);
            } else {
                showLoadFailure(u"ZelScript '%s' failed to load.\n\nPlease check the code and for any "
                                u"non-standard symbols in the filename.",
                                scriptName);
            }
            return;
        }
    }
    PyRef magic(callModuleFunctionWith("_insert_magic_into_module", packArguments({Py_NewRef(module.get())})));
    if (!magic) {
        reportPythonError(scriptName, 0);
        return;
    }
    // The application object under its three names.
    for (const char* attribute : {"vantrel", "ovindale", "zelt"}) {
        if (PyObject_SetAttrString(module.get(), attribute, gApplicationObject) < 0) {
            reportPythonError(scriptName, 0);
            return;
        }
    }
    // The entry function.
    PyRef answer(PyObject_CallMethod(module.get(), "zelscript", nullptr));
    if (!answer) {
        constexpr int32_t kEntryFailedWithoutException = 6;
        if (PyErr_Occurred()) {
            reportPythonError(scriptName, 0);
        } else {
            reportScriptFailure(kEntryFailedWithoutException, scriptName, 0);
        }
    }
}

}  // namespace

void loadScriptModule(const char16_t* scriptName) {
    gScriptErrorReported = false;
    const char16_t* name = scriptName != nullptr ? scriptName : u"";
    // Nothing can run when the start failed: the run fails (the start's
    // failure was reported then).
    if (!isInterpreterRunning()) {
        gScriptErrorReported = true;
        managerMarkScriptEnded(name);
        return;
    }
    InterpreterLock lock;
    if (gScriptingModule == nullptr || !isTkinterImported()) {
        gScriptErrorReported = true;
        managerMarkScriptEnded(name);
        return;
    }
    PendingErrorStash stash;
    loadWithLock(name);
}

bool addScriptsFolderToSysPath(const char16_t* subFolder) {
    const auto fail = [](int32_t number) {
        setErrorUnlessPending(PyExc_RuntimeError, failureErrorText(number).c_str(), "");
        return false;
    };
    char16_t folder[kMaxPath];
    PyRef path;
    if (zelScriptsPath(folder, subFolder != nullptr ? subFolder : u"")) {
        path.reset(wideToPyStr(folder));
    }
    if (!path) {
        return fail(6);
    }
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) {
        return fail(7);
    }
    PyRef sysPath(PyObject_GetAttrString(sys.get(), "path"));
    if (!sysPath) {
        return fail(8);
    }
    const int present = PySequence_Contains(sysPath.get(), path.get());
    if (present < 0) {
        return fail(9);
    }
    if (present == 0) {
        PyRef appended(PyObject_CallMethod(sysPath.get(), "append", "O", path.get()));
        if (!appended) {
            return false;   // the append's own exception is reported by the caller
        }
    }
    return true;
}
