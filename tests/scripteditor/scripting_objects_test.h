// The fixture of the tests of the script objects (notes, bars, slices and
// their kin): the interpreter started with the script manager's edit gate, a
// namespace holding app and vantrel for the test's Python, and at the end no
// script object or group made by the module left alive.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "document/note_edit_sessions.h"
#include "scripteditor_test_support.h"
#include "scripting/scripting_internal.h"

class ScriptingObjectsTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(startTestInterpreter());
        installZelScriptingNotifications();
        InterpreterLock lock;
        PyGC_Collect();
        for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
            mLiveBefore[kind] = scriptObjectLiveCount(kind);
        }
        mGroupsBefore = scriptMadeGroupCount();
        mNames = PyRef(PyDict_New());
        PyDict_SetItemString(mNames.get(), "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(mNames.get(), "app", gApplicationObject);
        PyRef module(PyImport_ImportModule("vantrel"));
        PyDict_SetItemString(mNames.get(), "vantrel", module.get());
    }

    void TearDown() override {
        {
            InterpreterLock lock;
            mNames.reset();
            Py_CLEAR(reinterpret_cast<VantrelObject*>(gApplicationObject)->zellist);
            PyGC_Collect();
            for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
                EXPECT_EQ(scriptObjectLiveCount(kind), mLiveBefore[kind]) << scriptTypeName(kind);
            }
            EXPECT_EQ(scriptMadeGroupCount(), mGroupsBefore) << "groups the module made outlive their objects";
        }
        resetNoteEditSession();
        ScriptManagerTest::TearDown();
    }

public:
    // Statements in the test's namespace: "" or "Type: message".
    std::string run(const std::string& code) {
        InterpreterLock lock;
        PyRef result(PyRun_String(code.c_str(), Py_file_input, mNames.get(), mNames.get()));
        return result ? "" : takeError();
    }

protected:
    // An expression's repr, or "!Type: message".
    std::string value(const std::string& expression) {
        InterpreterLock lock;
        PyRef result(PyRun_String(expression.c_str(), Py_eval_input, mNames.get(), mNames.get()));
        if (!result) {
            return "!" + takeError();
        }
        PyRef text(PyObject_Repr(result.get()));
        return PyUnicode_AsUTF8(text.get());
    }

    // A borrowed object of the namespace.
    PyObject* held(const char* name) {
        InterpreterLock lock;
        return PyDict_GetItemString(mNames.get(), name);
    }

    double number(const std::string& expression) { return std::stod(value(expression)); }

    static std::string takeError() {
        PyObject* type = nullptr;
        PyObject* error = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &error, &traceback);
        PyErr_NormalizeException(&type, &error, &traceback);
        PyRef typeRef(type);
        PyRef errorRef(error);
        PyRef tracebackRef(traceback);
        PyRef text(error != nullptr ? PyObject_Str(error) : nullptr);
        return std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " +
               (text ? PyUnicode_AsUTF8(text.get()) : "");
    }

    int32_t slot() { return gCurrentTrack; }
    NoteRecord& noteAt(uint32_t index) { return note(slot(), index); }

    PyRef mNames;
    int64_t mLiveBefore[kScriptTypeCount] = {};
    int64_t mGroupsBefore = 0;
};
