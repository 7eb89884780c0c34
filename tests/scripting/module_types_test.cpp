// Tests of the module vantrel: one module however often it is imported, its
// 21 types with their flags, its functions' documentation, the common
// construction rules of the types, the application object's attributes and
// the conversion of Python text to wide text.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Checks the module vantrel from the C side and from Python in one test interpreter, which the
// fixture starts before a test body runs. The tests compare what Python sees with the program's
// own tables and global objects, often by address, so that a copy with equal contents would fail.
// A body that touches Python objects takes the InterpreterLock first and declares its PyRefs after
// it, so that they are released while the lock is still held. Errors are provoked on purpose and
// then read with takePendingError before the next call.
class ModuleTypes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startTestInterpreter()); }
};

TEST_F(ModuleTypes, ImportingTwiceGivesOneModule) {
    InterpreterLock lock;
    // Python reads "a is b is c" as "a is b and b is c", so one True covers both comparisons.
    PyRef same = evaluatePython(
        "__import__('vantrel') is __import__('importlib').import_module('vantrel') is "
        "__import__('sys').modules['vantrel']");
    EXPECT_EQ(same.get(), Py_True);
    PyRef module(PyImport_ImportModule("vantrel"));
    EXPECT_EQ(module.get(), gScriptingModule);
    // In the C API a size of -1 means that the module keeps its state in globals and cannot be set
    // up once per sub-interpreter.
    EXPECT_EQ(PyModule_GetDef(module.get())->m_size, -1);
    PyRef doc = evaluatePython("vantrel.__doc__");
    EXPECT_EQ(doc.get(), Py_None);
}

TEST_F(ModuleTypes, EachTypeHasItsNameFlagsAndBase) {
    struct Case {
        const char* name;
        bool gc;
        bool weak;
        bool subclassable;
        const char* base;
    };
    // The module's table, in set-up order.
    const Case kCases[kScriptTypeCount] = {
        {"Vantrel", false, false, false, "object"},      {"Zel", true, true, false, "object"},
        {"Note", true, true, false, "object"},           {"Iterator", false, true, false, "object"},
        {"Slice", true, true, false, "object"},          {"NoteGroup", true, true, false, "object"},
        {"TimeRange", false, false, false, "object"},    {"Bar", false, true, false, "object"},
        {"IndexedRange", false, true, true, "object"},   {"BarRange", true, true, false, "IndexedRange"},
        {"View", false, false, false, "object"},         {"Zellist", true, false, false, "object"},
        {"ZelGroup", true, true, false, "object"},       {"ZelcutGroup", false, true, false, "object"},
        {"Harmonic", true, true, false, "object"},       {"Layer", true, true, false, "object"},
        {"LayerSlice", true, true, false, "object"},     {"SliceRange", true, true, false, "IndexedRange"},
        {"HarmonicGroup", false, true, false, "object"}, {"LayerGroup", false, true, false, "object"},
        {"LayerSliceGroup", false, true, false, "object"},
    };
    InterpreterLock lock;
    for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
        // The row number is the kind, so the order of the rows is checked too: a new type needs
        // its row at the position of its kind.
        const Case& c = kCases[kind];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(scriptTypeName(kind), c.name);
        PyRef type(PyObject_GetAttrString(gScriptingModule, c.name));
        // The module must hand out the very type object of gScriptTypes. ASSERT stops here because
        // the checks below read through this pointer.
        ASSERT_EQ(type.get(), reinterpret_cast<PyObject*>(&gScriptTypes[kind]));
        const auto* object = reinterpret_cast<PyTypeObject*>(type.get());
        EXPECT_EQ(std::string(object->tp_name), std::string("vantrel.") + c.name);
        // The flag decides whether Python's cycle collector tracks the objects; a type that sets
        // it also has to be allocated and freed the collector's way.
        EXPECT_EQ((object->tp_flags & Py_TPFLAGS_HAVE_GC) != 0, c.gc);
        EXPECT_EQ(object->tp_weaklistoffset != 0, c.weak);
        // Without this flag a script's class statement naming the type as its base fails with a
        // TypeError. IndexedRange is the only row that allows it, and the two range types name it
        // as their base.
        EXPECT_EQ((object->tp_flags & Py_TPFLAGS_BASETYPE) != 0, c.subclassable);
        // The built-in object has no module prefix in its tp_name, while the module's types carry
        // "vantrel.". The table has just these two bases, so a third would need its own branch
        // here.
        EXPECT_STREQ(object->tp_base->tp_name, std::string(c.base) == "object" ? "object" : "vantrel.IndexedRange");
        // No type defines a hash: the comparable ones are not hashable.
        EXPECT_TRUE(object->tp_hash == PyBaseObject_Type.tp_hash ||
                    object->tp_hash == PyObject_HashNotImplemented);
    }
}

TEST_F(ModuleTypes, PublicFunctionsAreDocumentedAndPrivateOnesAreNot) {
    InterpreterLock lock;
    int count = 0;
    // The table ends with an entry whose name is null; the loop relies on it, as there is no
    // separate length.
    for (const PyMethodDef* function = kVantrelModuleFunctions; function->ml_name != nullptr; ++function) {
        ++count;
        SCOPED_TRACE(function->ml_name);
        PyRef object(PyObject_GetAttrString(gScriptingModule, function->ml_name));
        ASSERT_TRUE(object);
        PyRef doc(PyObject_GetAttrString(object.get(), "__doc__"));
        // A leading underscore marks a private function. Without documentation in its table entry,
        // Python reports its __doc__ as None.
        if (function->ml_name[0] == '_') {
            EXPECT_EQ(doc.get(), Py_None);
        } else {
            // PyUnicode_AsUTF8 needs a str, hence the ASSERT; the text it returns belongs to doc
            // and lives only as long as doc does.
            ASSERT_TRUE(PyUnicode_Check(doc.get()));
            EXPECT_STREQ(PyUnicode_AsUTF8(doc.get()), ":rtype: float");
        }
    }
    // Private functions count as well, so adding or removing any entry means changing this number.
    EXPECT_EQ(count, 11);
}

TEST_F(ModuleTypes, InitialisedObjectsRefuseASecondInit) {
    struct Case {
        int32_t kind;
        // Writes the fields that tell an object in use from a new one. The lambdas capture
        // nothing, which is what lets them convert to plain function pointers.
        void (*setIdentifiers)(PyObject*);
        const char* text;
    };
    const Case kCases[] = {
        {kTypeZel, [](PyObject* o) { reinterpret_cast<ZelObject*>(o)->id = 7; },
         "Calling __init__() manually on a Zel is not supported"},
        {kTypeNote, [](PyObject* o) { reinterpret_cast<NoteObject*>(o)->index = 3; },
         "Calling __init__() manually on a Note is not supported"},
        {kTypeView, [](PyObject* o) { reinterpret_cast<ViewObject*>(o)->number = 0; },
         "Calling __init__() manually on a View is not supported"},
        {kTypeIndexedRange,
         [](PyObject* o) {
             // -1 and -2 describe an empty range, which is still an initialised one: unset ends
             // are INT_MAX.
             reinterpret_cast<IndexedRangeObject*>(o)->first = -1;
             reinterpret_cast<IndexedRangeObject*>(o)->last = -2;
         },
         "Calling __init__() manually on a Range is not supported"},
        {kTypeNoteGroup, [](PyObject* o) { reinterpret_cast<NoteGroupObject*>(o)->key = 2; },
         "Calling __init__() manually on a NoteGroup is not supported"},
        {kTypeLayer, [](PyObject* o) { reinterpret_cast<LayerObject*>(o)->layerIndex = 0; },
         "Calling __init__() manually on a Layer is not supported"},
    };
    InterpreterLock lock;
    for (const Case& c : kCases) {
        SCOPED_TRACE(scriptTypeName(c.kind));
        PyRef object(newScriptObject(c.kind));
        ASSERT_TRUE(object);
        // A new object starts unset, so it must be given its identifiers before __init__ can count
        // as a second call. Zero is enough for a View's number and a Layer's layerIndex.
        c.setIdentifiers(object.get());
        PyRef answer(PyObject_CallMethod(object.get(), "__init__", nullptr));
        EXPECT_FALSE(answer);
        EXPECT_EQ(takePendingError(), std::string("TypeError: ") + c.text);
    }
    // The application object is already initialised, so it needs no preparation.
    PyRef again(PyObject_CallMethod(gApplicationObject, "__init__", nullptr));
    EXPECT_FALSE(again);
    EXPECT_EQ(takePendingError(), "TypeError: Calling __init__() manually on Vantrel is not supported");
    PyRef names = runPython("it = vantrel.Iterator([])\n");
    PyRef answer(PyObject_CallMethod(nameIn(names.get(), "it"), "__init__", "O", Py_None));
    EXPECT_FALSE(answer);
    EXPECT_EQ(takePendingError(), "TypeError: Calling __init__() manually on a vantrel.Iterator is not supported");
}

TEST_F(ModuleTypes, NewObjectsStartUnset) {
    InterpreterLock lock;
    PyRef zel(newScriptObject(kTypeZel));
    EXPECT_EQ(reinterpret_cast<ZelObject*>(zel.get())->id, 0u);
    // Unset is not the same as zeroed memory: the id is 0, but slot and progress have marks of
    // their own that creation must write.
    EXPECT_EQ(reinterpret_cast<ZelObject*>(zel.get())->slot, INT_MAX);
    EXPECT_EQ(reinterpret_cast<ZelObject*>(zel.get())->progress, kUnsetNumber);
    PyRef range(newScriptObject(kTypeSliceRange));
    auto* sliceRange = reinterpret_cast<SliceRangeObject*>(range.get());
    // The base part of a derived range must get its defaults too, not only the fields that
    // SliceRange adds.
    EXPECT_EQ(sliceRange->base.first, INT_MAX);
    EXPECT_EQ(sliceRange->base.last, INT_MAX);
    // The first and the last entry stand for the whole mask, to show that the fill reaches both
    // ends.
    EXPECT_EQ(sliceRange->harmonicMask[0], 1);
    EXPECT_EQ(sliceRange->harmonicMask[kMaxScriptHarmonics - 1], 1);
    // Until the types' own constructors come, they take no arguments.
    PyRef names = runPython("");
    PyRef made(PyRun_String("vantrel.Bar(1)", Py_eval_input, names.get(), names.get()));
    EXPECT_FALSE(made);
    // Only the kind of error is compared, as the rest of the text is not fixed here.
    EXPECT_NE(takePendingError().find("TypeError"), std::string::npos);
}

TEST_F(ModuleTypes, ApplicationObjectKeepsScriptAttributes) {
    InterpreterLock lock;
    PyRef names = runPython("");
    // The dictionary takes a reference of its own, so the global's reference is not used up.
    PyDict_SetItemString(names.get(), "app", gApplicationObject);
    // Py_file_input runs statements and gives None even when the last one is an expression, so the
    // value is read separately below.
    PyRef stored(PyRun_String("app.my_setting = 5\napp.my_setting", Py_file_input, names.get(), names.get()));
    ASSERT_TRUE(stored) << takePendingError();
    PyRef value = evaluatePython("app.my_setting", names.get());
    EXPECT_EQ(PyLong_AsLong(value.get()), 5);
    struct Case {
        const char* statement;
        const char* error;
    };
    // The order matters: the last case deletes the attribute stored above, and its error comes
    // from the read that follows the deletion.
    const Case kCases[] = {
        {"app.missing", "AttributeError: 'vantrel' object has no attribute 'missing'"},
        {"del app.missing", "AttributeError: 'vantrel' object has no attribute 'missing'"},
        {"del app.my_setting\napp.my_setting", "AttributeError: 'vantrel' object has no attribute 'my_setting'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statement);
        PyRef result(PyRun_String(c.statement, Py_file_input, names.get(), names.get()));
        EXPECT_FALSE(result);
        EXPECT_EQ(takePendingError(), c.error);
    }
}

TEST_F(ModuleTypes, IteratorsStepThroughTheirContainer) {
    InterpreterLock lock;
    PyRef container(PyList_New(0));
    RangeObjectList* iterators = nullptr;
    // Three items: 0, 1 and 2.
    const auto atEnd = [](PyObject*, int32_t* position) { return *position >= 3; };
    // Multiplying by ten tells items from positions, so the expected list 0, 10, 20 shows that
    // this function was really called.
    const auto item = [](PyObject*, int32_t position) { return PyLong_FromLong(position * 10); };
    // The list pointer is passed by address because the first iterator creates the list; the
    // iterator is then entered in it.
    PyRef iterator(makeScriptIterator(container.get(), &iterators, atEnd, item));
    ASSERT_TRUE(iterator);
    ASSERT_NE(iterators, nullptr);
    EXPECT_EQ(iterators->size(), 1u);
    PyRef same(PyObject_GetIter(iterator.get()));
    EXPECT_EQ(same.get(), iterator.get());
    PyRef items(PySequence_List(iterator.get()));
    PyRef expected = evaluatePython("[0, 10, 20]");
    // The comparison gives -1 on an error, so testing for 1 rejects that as well as inequality.
    EXPECT_EQ(PyObject_RichCompareBool(items.get(), expected.get(), Py_EQ), 1);
    // An iterator the upkeep could not keep refuses to go on.
    reinterpret_cast<IteratorObject*>(iterator.get())->position = -1;
    // PyIter_Next returns null both at the end and on failure; only the pending error tells them
    // apart.
    EXPECT_EQ(PyIter_Next(iterator.get()), nullptr);
    EXPECT_EQ(takePendingError(), std::string("RuntimeError: Invalid iterator (please email ZelScript to ") +
                                      kSupportAddress + ")");
    // One made by a script has no container functions: it yields nothing.
    PyRef empty = evaluatePython("list(vantrel.Iterator([1, 2], begin=0))");
    EXPECT_EQ(PyList_Size(empty.get()), 0);
    // No Python object owns this list, so the test frees it itself.
    freeRangeObjectList(iterators);
}

// ---------------------------------------------------------------------------
// pyStrToWide
// ---------------------------------------------------------------------------

TEST_F(ModuleTypes, PythonTextBecomesWideText) {
    struct Case {
        const char* expression;
        std::u16string wide;
    };
    // The doubled backslashes reach Python as escapes, so Python builds the characters. Anything
    // that is not a str, and text that cannot be encoded, is expected to give empty text.
    const Case kCases[] = {
        {"'plain'", u"plain"},
        {"'gr\\u00fc\\u00df \\u97f3'", u"gr\u00fc\u00df \u97f3"},
        {"'clef \\U0001D11E'", u"clef \U0001D11E"},   // a surrogate pair
        {"'\\ufeffmark'", u"\ufeffmark"},
        {"''", u""},
        {"5", u""},
        {"b'bytes'", u""},
        {"None", u""},
        {"'lone \\ud800'", u""},   // cannot be encoded
    };
    InterpreterLock lock;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expression);
        PyRef value = evaluatePython(c.expression);
        // Copied at once, because the next conversion into slot 0 replaces the text.
        EXPECT_EQ(std::u16string(pyStrToWide(value.get(), 0)), c.wide);
        // A failed conversion must not leave its error pending, or it would surface in some later,
        // unrelated Python call.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // Guards the expectation itself: five units for "clef " and two for the surrogate pair.
    EXPECT_EQ(std::u16string(u"clef \U0001D11E").size(), 7u);
}

TEST_F(ModuleTypes, EachSlotKeepsItsLastText) {
    InterpreterLock lock;
    PyRef first(PyUnicode_FromString("first"));
    PyRef second(PyUnicode_FromString("second"));
    PyRef other(PyUnicode_FromString("other"));
    // Slot 1 is filled first, so that both later conversions into slot 0 have a chance to disturb
    // it.
    const char16_t* slotOne = pyStrToWide(other.get(), 1);
    (void)pyStrToWide(first.get(), 0);
    const char16_t* slotZero = pyStrToWide(second.get(), 0);
    EXPECT_EQ(std::u16string(slotZero), u"second");
    EXPECT_EQ(std::u16string(slotOne), u"other");
}

TEST_F(ModuleTypes, EveryThreadHasItsOwnBuffers) {
    // More threads than the 128 of a fixed table: the last must not share.
    constexpr int kThreads = 130;
    std::latch converted(kThreads);
    // Sized beforehand, so each thread writes its own element and no locking is needed.
    std::vector<std::u16string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the other variables are shared by
        // reference and outlive the threads, which are joined below. This thread holds no
        // InterpreterLock, as waiting in join with it would block the workers.
        threads.emplace_back([&, t] {
            const std::string text = "thread " + std::to_string(t);
            const char16_t* wide = nullptr;
            {
                // The inner block gives the lock back before the latch. A thread waiting there
                // with the lock would keep the others from converting, and none would get past.
                // The text is read later, after the Python string is released.
                InterpreterLock lock;
                PyRef value(PyUnicode_FromString(text.c_str()));
                wide = pyStrToWide(value.get(), 0);
            }
            converted.count_down();
            converted.wait();   // every thread has converted before any looks
            // Read while the thread is still running, since the buffer is its own.
            seen[static_cast<size_t>(t)] = wide;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[static_cast<size_t>(t)], utf8ToUtf16("thread " + std::to_string(t)));
    }
}

}  // namespace
