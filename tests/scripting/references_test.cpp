// Tests that the scripting area releases every reference it takes: the live
// objects of each type return to their count after each scenario, and the
// objects handed to many handler calls and reports keep their counts.
#include <array>

#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

using LiveCounts = std::array<int64_t, kScriptTypeCount>;

// Takes a snapshot with one count per type, indexed by the type's number, so two snapshots can be
// compared type by type.
LiveCounts liveCounts() {
    LiveCounts counts{};
    for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
        counts[static_cast<size_t>(kind)] = scriptObjectLiveCount(kind);
    }
    return counts;
}

void collectGarbage() {
    // Objects in a reference cycle stay alive until the collector runs. Without a full collection,
    // they would be counted as leaks. The caller must hold the interpreter lock.
    PyRef collected(PyGC_Collect() >= 0 ? Py_NewRef(Py_None) : nullptr);
}

class References : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        freshUiHost();
        manager.install();
    }
    void TearDown() override { manager.uninstall(); }

    RecordingScriptManager manager;
};

TEST_F(References, LiveObjectsGoWhenTheirScenarioEnds) {
    struct Scenario {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. They are called
        // with the interpreter lock already held.
        void (*run)();
    };
    const Scenario kScenarios[] = {
        {"every type made and dropped",
         [] {
             // Calling __new__ directly skips __init__, so deallocation also has to cope with
             // objects whose fields were never filled. The list finally contains itself, which
             // leaves its content to the collector, and MyRange covers a subclass written in
             // Python.
             runPython(
                 "made = [getattr(vantrel, name).__new__(getattr(vantrel, name)) for name in ('Zel', 'Note', 'Slice', 'NoteGroup', 'TimeRange',"
                 " 'Bar', 'IndexedRange', 'BarRange', 'View', 'Zellist', 'ZelGroup', 'ZelcutGroup', 'Harmonic',"
                 " 'Layer', 'LayerSlice', 'SliceRange', 'HarmonicGroup', 'LayerGroup', 'LayerSliceGroup')]\n"
                 "made.append(vantrel.Iterator([1, 2]))\n"
                 "class MyRange(vantrel.IndexedRange):\n"
                 "    pass\n"
                 "made.append(MyRange(None, 0, 1))\n"
                 "made.append(made)\n");
         }},
        {"owners and children referring to each other",
         [] {
             PyRef zel(newScriptObject(kTypeZel));
             auto* zelObject = reinterpret_cast<ZelObject*>(zel.get());
             for (int32_t index = 0; index < 5; ++index) {
                 PyRef bar(newScriptObject(kTypeBar));
                 // The field owns its reference, so it gets a new one besides the one held by the
                 // local PyRef, which is dropped at the end of each pass.
                 reinterpret_cast<BarObject*>(bar.get())->zel = Py_NewRef(zel.get());
                 EXPECT_TRUE(registerChildObject(&zelObject->barMap, index, bar.get()));
                 PyRef note(newScriptObject(kTypeNote));
                 reinterpret_cast<NoteObject*>(note.get())->zel = Py_NewRef(zel.get());
                 EXPECT_TRUE(registerChildObject(&zelObject->noteMap, index, note.get()));
             }
             // A cycle through owned references: the Zel's selection group
             // refers back to the Zel.
             PyRef group(newScriptObject(kTypeNoteGroup));
             reinterpret_cast<NoteGroupObject*>(group.get())->zel = Py_NewRef(zel.get());
             zelObject->selectedNotes = Py_NewRef(group.get());
             // The same group is now reachable both as the selection and through the list of
             // groups, so both paths have to let go of it.
             EXPECT_TRUE(appendRangeObject(&zelObject->noteGroups, group.get()));
             PyRef range(newScriptObject(kTypeBarRange));
             reinterpret_cast<BarRangeObject*>(range.get())->zel = Py_NewRef(zel.get());
             // A second cycle: the range owns the Zel and the Zel owns the range. Once the local
             // references are gone, the collector has to break both cycles.
             zelObject->bars = Py_NewRef(range.get());
             PyRef iterator(makeScriptIterator(range.get(), &reinterpret_cast<IndexedRangeObject*>(range.get())->iterators,
                                               nullptr, nullptr));
             // Entries are also renumbered and moved while children and owner are linked, as a
             // reference lost or added there would show in the final counts.
             shiftChildObjects(zelObject->barMap, zelObject->ranges, 1, -2);
             moveChildObjects(zelObject->noteMap, zelObject->ranges, 0, 3, 1);
         }},
        {"script attributes on the application object",
         [] {
             PyRef names = runPython("");
             PyDict_SetItemString(names.get(), "app", gApplicationObject);
             // The application object outlives the scenario, so the attribute must be deleted or
             // its content would stay alive. The list contains itself, so after the deletion it
             // still needs the collector.
             PyRef done(PyRun_String("app.kept = [vantrel.Slice.__new__(vantrel.Slice), vantrel.View(0)]\n"
                                     "app.kept.append(app.kept)\n"
                                     "del app.kept\n",
                                     Py_file_input, names.get(), names.get()));
             EXPECT_TRUE(done) << takePendingError();
         }},
        {"events for handlers",
         [] {
             PyRef names = runPython("seen = []\nview = vantrel.View(0)\n");
             // The handler is the append method of a list, so the events outlive their calls. They
             // can go once both names and keep are released at the end of the scenario.
             PyRef keep = evaluatePython("seen.append", names.get());
             PyObject* view = nameIn(names.get(), "view");
             callButtonPressHandler(keep.get(), view, 1, 5, 0, 0, 1.0, 60.0, true);
             callKeyPressHandler(keep.get(), view, "a", 38, "a", 97, 0, false);
             callUndoHandler(keep.get(), view);
         }},
        {"a failing script and its report",
         [] {
             // The exception carries two script objects as its argument. If the report kept the
             // exception or its traceback, the Bar and the View would stay alive and show in the
             // counts.
             writeScript("leak_probe",
                         "def zelscript():\n"
                         "    raise RuntimeError([vantrel.Bar(), vantrel.View(0)])\n");
             loadScriptModule(u"leak_probe");
             EXPECT_TRUE(gScriptErrorReported);
         }},
    };
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        InterpreterLock lock;
        // Collecting first removes garbage left by earlier scenarios. If it were freed during this
        // one, the count would drop and could hide a leak.
        collectGarbage();
        const LiveCounts before = liveCounts();
        scenario.run();
        collectGarbage();
        const LiveCounts after = liveCounts();
        for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
            // Equality is required, not just no growth: a count that falls points to an object
            // released once too often.
            EXPECT_EQ(after[static_cast<size_t>(kind)], before[static_cast<size_t>(kind)]) << scriptTypeName(kind);
        }
    }
}

TEST_F(References, ManyHandlerCallsAndReportsKeepEveryCount) {
    // The number is large so that an error of one reference per call adds up to a difference of
    // thousands.
    constexpr int kCalls = 10000;
    writeScript("count_probe",
                "def answer(event):\n"
                "    return 'break'\n"
                "def fail(event):\n"
                "    raise ValueError('no')\n"
                "def zelscript():\n"
                "    pass\n");
    InterpreterLock lock;
    PyRef names = runPython(
        "import importlib\n"
        "probe = importlib.import_module('count_probe.run')\n"
        "view = vantrel.View(0)\n");
    // The functions are fetched once and held for the whole test, so the references the test
    // itself owns are the same in both measurements.
    PyRef answer(PyObject_GetAttrString(nameIn(names.get(), "probe"), "answer"));
    PyRef fail(PyObject_GetAttrString(nameIn(names.get(), "probe"), "fail"));
    PyObject* view = nameIn(names.get(), "view");
    collectGarbage();
    // Measured after all the local references exist. The order of the entries must match the
    // second array below, since the two are compared by position.
    const Py_ssize_t counts[] = {Py_REFCNT(answer.get()), Py_REFCNT(fail.get()), Py_REFCNT(view),
                                 Py_REFCNT(gScriptingModule), Py_REFCNT(gApplicationObject)};
    const LiveCounts live = liveCounts();
    for (int call = 0; call < kCalls; ++call) {
        // The handler returns 'break', which must come back as kHandlerBreak. The assertion stops
        // at the first wrong result instead of repeating it thousands of times.
        ASSERT_EQ(callTimerHandler(answer.get(), view, 5, 0, 0, 1.0, 60.0), kHandlerBreak);
    }
    for (int call = 0; call < kCalls; ++call) {
        // The error path takes references of its own for the exception and the report, so it gets
        // a separate loop of the same length.
        ASSERT_EQ(callKeyReleaseHandler(fail.get(), view, "a", 38, "a", 97, 0, false), kHandlerFailed);
    }
    collectGarbage();
    // Exactly one box for each failing call, which also shows that the timer calls before them
    // reported nothing.
    EXPECT_EQ(headlessUiHost().boxes().size(), static_cast<size_t>(kCalls));
    const Py_ssize_t after[] = {Py_REFCNT(answer.get()), Py_REFCNT(fail.get()), Py_REFCNT(view),
                                Py_REFCNT(gScriptingModule), Py_REFCNT(gApplicationObject)};
    EXPECT_EQ(std::vector<Py_ssize_t>(std::begin(after), std::end(after)),
              std::vector<Py_ssize_t>(std::begin(counts), std::end(counts)));
    // The reference counts cover five long-lived objects. This covers the short-lived ones, such
    // as an event left over from a call.
    EXPECT_EQ(liveCounts(), live);
}

}  // namespace
