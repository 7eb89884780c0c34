// Tests of the shared argument parsers: destinations by bar or time, slice
// positions, stretches, notes, amounts and the slice records, each from
// positional and keyword arguments as scripts write them.
#include <gtest/gtest.h>

#include "document/document.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Checks the functions that turn a script call's positional tuple and keyword dict into C++
// values. The fixture builds two small tracks and a dict of Python objects that point at them.
// Each test writes a call as Python text, lets arguments() split it against that dict, and hands
// the parts to a parser, often together with a receiver object. Table cases compare the pending
// error first and look at the outputs only after a successful parse. The interpreter lock is held
// from SetUp to TearDown, so the test bodies can use Python objects directly.
const std::string kReportSuffix = std::string(" (please email ZelScript to ") + kSupportAddress + ")";

// A frame period that makes times easy to read: 100 frames per second.
constexpr float kFramePeriod = 0.01f;

// Owns the two tracks and the named Python objects. The raw PyObject pointers it keeps stay valid
// because the names dict holds a reference to each of them.
class ArgumentParsers : public ::testing::Test {
protected:
    // The order matters: the tracks come first because the Zel objects store their slots, and the
    // lock is taken before the first Python object is made.
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        // The parsers on their own: every object resolves.
        savedResolvers = gScriptTypeResolvers;
        // Default resolvers replace the installed ones, so a test that wants a lookup to fail sets
        // just that one. TearDown puts the saved set back.
        gScriptTypeResolvers = ScriptTypeResolvers{};
        resetTrackStore();
        slotA = addTrack(4);
        slotB = addTrack(6);
        lock = std::make_unique<InterpreterLock>();
        // f and g serve as effect functions. Running this code also creates the dict that the
        // objects below are added to.
        names = runPython(
            "def f(): pass\n"
            "def g(): pass\n");
        zelA = addZel("A", slotA, 1);
        zelB = addZel("B", slotB, 2);
        noteA = addNote("N", zelA, 0);
        addNote("N2", zelA, 1);
        PyRef slice(newScriptObject(kTypeSlice));
        // The field gets a reference of its own, separate from the one the names dict holds.
        reinterpret_cast<SliceObject*>(slice.get())->note = Py_NewRef(noteA);
        PyDict_SetItemString(names.get(), "S", slice.get());
        PyRef range(newScriptObject(kTypeSliceRange));
        reinterpret_cast<SliceRangeObject*>(range.get())->note = Py_NewRef(noteA);
        PyDict_SetItemString(names.get(), "R", range.get());
        PyRef harmonic(newScriptObject(kTypeHarmonic));
        // The Harmonic reaches its note in two steps, through R to N, which the "H" case of
        // SlicePositions relies on.
        reinterpret_cast<HarmonicObject*>(harmonic.get())->range = Py_NewRef(range.get());
        PyDict_SetItemString(names.get(), "H", harmonic.get());
        PyRef group(newScriptObject(kTypeNoteGroup));
        PyDict_SetItemString(names.get(), "G", group.get());
    }
    // The dict goes before the lock, because releasing Python objects needs the interpreter lock.
    void TearDown() override {
        names.reset();
        lock.reset();
        gScriptTypeResolvers = savedResolvers;
        resetTrackStore();
    }

    // Adds a track whose bars last one second each, the first from 0.5 to 1.5. With 4 bars the
    // last one ends at 1.5 + 3 = 4.5, with 6 bars at 6.5; the time tests expect these numbers.
    int32_t addTrack(int32_t barCount) {
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_GE(slot, 0);
        TrackRecord& track = gTracks[slot];
        track.firstBarStart = 0.5f;
        track.barCount = barCount;
        for (int32_t bar = 0; bar < barCount; ++bar) {
            track.barEnds[bar] = 1.5f + static_cast<float>(bar);
        }
        // One note of one second with a body of 100 frames, and one more.
        for (int32_t note = 0; note < 2; ++note) {
            // Space is reserved for each note because the append below writes straight to
            // notes[count] without growing the list.
            EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 1));
            NoteList& list = track.noteLists[0];
            NoteRecord& record = list.notes[list.count++];
            record.reset(1);
            record.start = 1.0f;
            record.end = 2.0f;
            // The call is given no times, so start and end must already be set on the record. One
            // second at 0.01 s per frame makes the 100 frames.
            EXPECT_TRUE(record.createBody(0, nullptr, slot, nullptr, kFramePeriod));
        }
        return slot;
    }

    // Stores the object under its name and returns the pointer found there. The local reference
    // ends with the function; the dict's reference keeps the object alive.
    PyObject* addZel(const char* name, int32_t slot, uint32_t id) {
        PyRef zel(newScriptObject(kTypeZel));
        reinterpret_cast<ZelObject*>(zel.get())->id = id;
        reinterpret_cast<ZelObject*>(zel.get())->slot = slot;
        PyDict_SetItemString(names.get(), name, zel.get());
        return nameIn(names.get(), name);
    }

    PyObject* addNote(const char* name, PyObject* zel, int32_t index) {
        PyRef note(newScriptObject(kTypeNote));
        reinterpret_cast<NoteObject*>(note.get())->zel = Py_NewRef(zel);
        reinterpret_cast<NoteObject*>(note.get())->index = index;
        PyDict_SetItemString(names.get(), name, note.get());
        return nameIn(names.get(), name);
    }

    // The positional tuple and keyword dict of a call written as Python.
    std::pair<PyRef, PyRef> arguments(const std::string& call) {
        // The lambda lets Python itself sort positional from keyword arguments, and the names
        // resolve to the fixture's own objects, so results can be compared by pointer. A call
        // without keywords gives an empty dict, not null.
        PyRef pair = evaluatePython("(lambda *a, **k: (a, k))(" + call + ")", names.get());
        // The items of the tuple are borrowed references and the tuple is released on return, so
        // both parts leave in their own PyRef.
        return {PyRef::borrow(PyTuple_GET_ITEM(pair.get(), 0)), PyRef::borrow(PyTuple_GET_ITEM(pair.get(), 1))};
    }

    int32_t slotA = -1;
    int32_t slotB = -1;
    std::unique_ptr<InterpreterLock> lock;
    PyRef names;
    PyObject* zelA = nullptr;
    ScriptTypeResolvers savedResolvers;
    PyObject* zelB = nullptr;
    PyObject* noteA = nullptr;
};

// Scripts count bars from 1 and the parser returns an index from 0, so bar 3 becomes index 2.
// Without a bar, the index is the bar count of the destination: 4 for the receiver A, 6 for B.
TEST_F(ArgumentParsers, BarDestinations) {
    struct Case {
        const char* call;
        int32_t index;     // -1: an error
        const char* zel;   // the destination Zel's name, "" none
        std::string error;
    };
    // Positional arguments are told apart by type, so "B, 3" and "3, B" mean the same. True passes
    // as the number 1, being an int in Python, while the float 2.5 is refused.
    const Case kCases[] = {
        {"3", 2, "", ""},
        {"bar=3", 2, "", ""},
        {"B, 3", 2, "B", ""},
        {"3, B", 2, "B", ""},
        {"True", 0, "", ""},
        {"", 4, "", ""},   // the receiver's bar count: after its last bar
        {"B", 6, "B", ""},
        {"zel=B", 6, "B", ""},
        {"3, bar=4", -1, "", "TypeError: Only one 'bar' can be supplied"},
        {"3, 4", -1, "", "TypeError: Only one 'bar' can be supplied"},
        {"B, B", -1, "", "TypeError: Only one 'zel' can be supplied"},
        {"B, zel=A", -1, "", "TypeError: Only one 'zel' can be supplied"},
        {"0", -1, "", "ValueError: 'bar' must be at least 1"},
        {"bar=-2", -1, "", "ValueError: 'bar' must be at least 1"},
        {"'x'", -1, "", "TypeError: Argument must be a Zel or a number"},
        {"2.5", -1, "", "TypeError: Argument must be a Zel or a number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        int32_t index = -1;
        PyObject* zel = nullptr;
        const bool parsed = parseBarDestination(args.get(), kwargs.get(), zelA, &index, &zel);
        // Read on success too: an empty text shows that a successful parse left no exception
        // pending.
        EXPECT_EQ(takePendingError(), c.error);
        EXPECT_EQ(parsed, c.error.empty());
        if (parsed) {
            EXPECT_EQ(index, c.index);
            // A call that names no Zel leaves the output null instead of filling in the receiver.
            EXPECT_EQ(zel, c.zel[0] == 0 ? nullptr : nameIn(names.get(), c.zel));
        }
    }
    // A receiver whose Zel has no document.
    reinterpret_cast<ZelObject*>(zelA)->slot = INT_MAX;
    // The empty call forces the parser to ask the receiver's track for its bar count. With INT_MAX
    // as the slot there is no track to ask, and the error carries the request to report it.
    auto [args, kwargs] = arguments("");
    int32_t index = 0;
    PyObject* zel = nullptr;
    EXPECT_FALSE(parseBarDestination(args.get(), kwargs.get(), zelA, &index, &zel));
    EXPECT_EQ(takePendingError(), "RuntimeError: Zel not found" + kReportSuffix);
}

// The resolver's own exception must reach the script unchanged. The parser must also ask for the
// Zel to be loaded, which the lambda checks through its load argument.
TEST_F(ArgumentParsers, ADestinationZelMustResolve) {
    gScriptTypeResolvers.resolveZelObject = [](PyObject*, bool load) {
        EXPECT_TRUE(load);
        PyErr_SetString(PyExc_RuntimeError, "Zel not found (1)");
        return false;
    };
    auto [args, kwargs] = arguments("B, 3");
    int32_t index = 0;
    PyObject* zel = nullptr;
    EXPECT_FALSE(parseBarDestination(args.get(), kwargs.get(), zelA, &index, &zel));
    EXPECT_EQ(takePendingError(), "RuntimeError: Zel not found (1)");
}

// The append flag matters when no time is given: without it the time stays kUnsetNumber, with it
// the time is the end of the destination's last bar. A time before the first bar is raised to that
// bar's start, so -5 becomes 0.5.
TEST_F(ArgumentParsers, TimeDestinations) {
    struct Case {
        const char* call;
        bool append;
        double time;
        const char* zel;
        std::string error;
    };
    const Case kCases[] = {
        {"2.25", false, 2.25, "", ""},
        {"time=3", false, 3.0, "", ""},
        {"B, 1", false, 1.0, "B", ""},
        {"-5", false, 0.5, "", ""},                 // before the start: bar 0's start
        {"", false, kUnsetNumber, "", ""},          // the caller decides
        {"", true, 4.5, "", ""},                    // the end of the last bar
        {"B", true, 6.5, "B", ""},
        {"1, 2", false, 0, "", "TypeError: Only one 'time' can be supplied"},
        {"1, time=2", false, 0, "", "TypeError: Only one 'time' can be supplied"},
        {"'x'", false, 0, "", "TypeError: Argument must be a Zel or a number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        double time = 0;
        PyObject* zel = nullptr;
        const bool parsed = parseTimeDestination(args.get(), kwargs.get(), zelA, c.append, &time, &zel);
        EXPECT_EQ(takePendingError(), c.error);
        if (parsed) {
            EXPECT_FLOAT_EQ(time, c.time);
            EXPECT_EQ(zel, c.zel[0] == 0 ? nullptr : nameIn(names.get(), c.zel));
        }
    }
    // A document without bars: bar 0's start ends it.
    gTracks[slotA].barCount = 0;
    auto [args, kwargs] = arguments("");
    double time = 0;
    PyObject* zel = nullptr;
    // The receiver is a note this time, so the track is found through the note's Zel.
    ASSERT_TRUE(parseTimeDestination(args.get(), kwargs.get(), noteA, true, &time, &zel));
    EXPECT_FLOAT_EQ(time, 0.5);
    // Without a destination Zel the receiver's track is used; a given Zel takes precedence over
    // it.
    EXPECT_EQ(destinationTrackSlot(nullptr, noteA), slotA);
    EXPECT_EQ(destinationTrackSlot(zelB, noteA), slotB);
}

// Times count from the start of the note, not of the track: 0.5 is frame 0.5 / 0.01 = 50 although
// the note starts at 1.0. Without a time the frame is 100, the length of the body, and without a
// note the receiver supplies its own.
TEST_F(ArgumentParsers, SlicePositions) {
    struct Case {
        const char* receiver;
        const char* call;
        const char* note;
        int64_t frame;
        std::string error;
    };
    // The last case uses a Zel as receiver. It has no single note to offer, so the parser fails
    // with the error that asks for a report.
    const Case kCases[] = {
        {"S", "", "N", 100, ""},   // the position after the last slice
        {"S", "0.5", "N", 50, ""},
        {"S", "N2, 0.25", "N2", 25, ""},
        {"S", "time=0.1, note=N2", "N2", 10, ""},
        {"H", "", "N", 100, ""},   // a Harmonic: the note of its slice range
        {"S", "N, N", "", 0, "TypeError: Only one 'note' can be supplied"},
        {"S", "0.5, 0.7", "", 0, "TypeError: Only one 'time' can be supplied"},
        {"S", "'x'", "", 0, "TypeError: Argument must be a note or a time"},
        {"A", "", "", 0, "TypeError: Could not parse arguments" + kReportSuffix},
    };
    for (const Case& c : kCases) {
        // The receiver belongs in the trace because the same empty call is tried with several
        // receivers.
        SCOPED_TRACE(std::string(c.receiver) + "(" + c.call + ")");
        auto [args, kwargs] = arguments(c.call);
        PyObject* note = nullptr;
        int64_t frame = -1;
        const bool parsed =
            parseSlicePosition(args.get(), kwargs.get(), nameIn(names.get(), c.receiver), &note, &frame);
        EXPECT_EQ(takePendingError(), c.error);
        if (parsed) {
            EXPECT_EQ(note, nameIn(names.get(), c.note));
            EXPECT_EQ(frame, c.frame);
        }
    }
}

// Adds an optional effect function to the slice position. The receiver is the slice range R, so
// the note defaults to N.
TEST_F(ArgumentParsers, SliceDestinations) {
    struct Case {
        const char* call;
        const char* note;
        int64_t frame;
        const char* effect;
        std::string error;
    };
    // None is accepted as a keyword value and means no effect, but a positional None has no type
    // to sort it by and is refused.
    const Case kCases[] = {
        {"", "N", 100, "", ""},
        {"N2, 0.5, f", "N2", 50, "f", ""},
        {"f, time=0.2", "N", 20, "f", ""},
        {"effect=None", "N", 100, "", ""},
        {"f, g", "", 0, "", "TypeError: Only one 'effect' can be supplied"},
        {"f, effect=g", "", 0, "", "TypeError: Only one 'effect' can be supplied"},
        {"None", "", 0, "", "TypeError: Argument must be a note, an effect function, or a time"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        PyObject* note = nullptr;
        PyObject* effect = nullptr;
        int64_t frame = -1;
        const bool parsed = parseSliceDestination(args.get(), kwargs.get(), nameIn(names.get(), "R"), &note,
                                                  &frame, &effect);
        EXPECT_EQ(takePendingError(), c.error);
        if (parsed) {
            EXPECT_EQ(note, nameIn(names.get(), c.note));
            EXPECT_EQ(frame, c.frame);
            EXPECT_EQ(effect, c.effect[0] == 0 ? nullptr : nameIn(names.get(), c.effect));
        }
    }
}

// A stretch needs at least one of its three values, and end excludes duration. Values not given
// come back as kUnsetNumber for the caller to complete.
TEST_F(ArgumentParsers, Stretches) {
    struct Case {
        const char* call;
        double start, end, duration;
        const char* error;
    };
    const double u = kUnsetNumber;
    // A reversed pair is put in order, so start 5 and end 3 give 3 to 5, and a negative start is
    // raised to 0.
    const Case kCases[] = {
        {"", 0, 0, 0, "TypeError: Either 'start', 'end' or 'duration' must be supplied"},
        {"end=2, duration=1", 0, 0, 0, "TypeError: Only one of 'end' or 'duration' may be supplied"},
        {"start=5, end=3", 3, 5, u, ""},
        {"start=-1", 0, u, u, ""},
        {"duration=2", u, u, 2, ""},
        {"1, 4", 1, 4, u, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        double start = 0;
        double end = 0;
        double duration = 0;
        const bool parsed = parseStretchArguments(args.get(), kwargs.get(), &start, &end, &duration);
        EXPECT_EQ(takePendingError(), c.error);
        if (parsed) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
            EXPECT_EQ(duration, c.duration);
        }
    }
}

TEST_F(ArgumentParsers, NumbersNotesAndAmounts) {
    // parseNumberArgument makes the type with (owner, number - 1).
    PyRef maker = evaluatePython("lambda owner, index: (owner, index)", names.get());
    for (const char* call : {"0", "-2"}) {
        SCOPED_TRACE(call);
        auto [args, kwargs] = arguments(call);
        EXPECT_FALSE(parseNumberArgument(args.get(), kwargs.get(), maker.get(), zelA));
        EXPECT_EQ(takePendingError(), "ValueError: 'number' must be at least 1");
    }
    {
        // The number 3 must reach the maker as index 2, together with the very object passed as
        // owner.
        auto [args, kwargs] = arguments("number=3");
        PyRef made(parseNumberArgument(args.get(), kwargs.get(), maker.get(), zelA));
        ASSERT_TRUE(made) << takePendingError();
        EXPECT_EQ(PyTuple_GET_ITEM(made.get(), 0), zelA);
        EXPECT_EQ(PyLong_AsLong(PyTuple_GET_ITEM(made.get(), 1)), 2);
    }
    struct NotesCase {
        const char* call;
        const char* error;
    };
    // An empty error text also stands for expected success, so one field drives both checks below.
    for (const NotesCase& c : {NotesCase{"N", ""}, NotesCase{"notes=G", ""},
                               NotesCase{"5", "TypeError: 'notes' must be a Note or a NoteGroup"}}) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        PyObject* notes = nullptr;
        EXPECT_EQ(parseNotesArgument(args.get(), kwargs.get(), &notes), c.error[0] == 0);
        EXPECT_EQ(takePendingError(), c.error);
    }
    struct AmountCase {
        const char* call;
        // Holding the parser as a function pointer lets the 'by' and 'to' cases share one loop.
        bool (*parse)(PyObject*, PyObject*, double*);
        double value;
        const char* error;
    };
    // The value 2147483647 counts as not supplied, whether written as int or float, so a script
    // cannot pass it as an amount. Negative amounts are allowed.
    const AmountCase kAmounts[] = {
        {"2", parseByArgument, 2, ""},
        {"by=2147483647.0", parseByArgument, 0, "TypeError: 'by' must be supplied"},
        {"to=-3", parseToArgument, -3, ""},
        {"2147483647", parseToArgument, 0, "TypeError: 'to' must be supplied"},
    };
    for (const AmountCase& c : kAmounts) {
        SCOPED_TRACE(c.call);
        auto [args, kwargs] = arguments(c.call);
        double value = 0;
        const bool parsed = c.parse(args.get(), kwargs.get(), &value);
        EXPECT_EQ(takePendingError(), c.error);
        if (parsed) {
            EXPECT_EQ(value, c.value);
        }
    }
    auto [args, kwargs] = arguments("");
    double value = 0;
    // Only the presence of an error is checked, since the wording is Python's and not the
    // parser's.
    EXPECT_FALSE(parseByArgument(args.get(), kwargs.get(), &value));
    EXPECT_NE(takePendingError(), "") << "a missing amount is the interpreter's own error";
}

// Covers the record's defaults, the sorting of positional arguments by type, and the refusal of
// duplicates.
TEST_F(ArgumentParsers, SliceMixInRecord) {
    {
        // The positional 5 and the string fit neither the range nor the effect and are skipped
        // without an error; mix keeps its default of 31 instead of becoming 5.
        auto [args, kwargs] = arguments("R, 5, 'ignored', volume=0.5");
        SliceMixInArguments record;
        ASSERT_TRUE(parseSliceMixIn(args.get(), kwargs.get(), &record)) << takePendingError();
        EXPECT_EQ(record.sliceRange, nameIn(names.get(), "R"));
        EXPECT_EQ(record.mix, 31u);
        EXPECT_EQ(record.volume, 0.5);
        EXPECT_EQ(record.thisVolume, 0);
        EXPECT_EQ(record.fadeIn, 0);
        EXPECT_EQ(record.transposeBy, 0);
        EXPECT_EQ(record.effect, nullptr);
        EXPECT_EQ(record.removeTo, nullptr);
    }
    {
        // Here the effect is positional and the range a keyword, the reverse of the usual form,
        // and remove_to=None is accepted.
        auto [args, kwargs] = arguments("f, mix=3, remove_to=None, slice_range=R");
        SliceMixInArguments record;
        ASSERT_TRUE(parseSliceMixIn(args.get(), kwargs.get(), &record)) << takePendingError();
        EXPECT_EQ(record.effect, nameIn(names.get(), "f"));
        EXPECT_EQ(record.mix, 3u);
    }
    for (const char* call : {"R, R", "R, slice_range=R"}) {
        SCOPED_TRACE(call);
        auto [args, kwargs] = arguments(call);
        SliceMixInArguments record;
        EXPECT_FALSE(parseSliceMixIn(args.get(), kwargs.get(), &record));
        EXPECT_EQ(takePendingError(), "TypeError: Only one 'slice_range' can be supplied");
    }
    // The slice range is missing as well, yet the duplicate effect is what gets reported.
    auto [args, kwargs] = arguments("f, g");
    SliceMixInArguments record;
    EXPECT_FALSE(parseSliceMixIn(args.get(), kwargs.get(), &record));
    EXPECT_EQ(takePendingError(), "TypeError: Only one 'effect' can be supplied");
}

TEST_F(ArgumentParsers, RemoveTimbreRecord) {
    {
        // remove_other is read by its truth value, so the non-empty list gives 1.
        auto [args, kwargs] = arguments("R, fade_in=0.2, remove_other=[1]");
        RemoveTimbreArguments record;
        ASSERT_TRUE(parseRemoveTimbre(args.get(), kwargs.get(), &record)) << takePendingError();
        EXPECT_EQ(record.sliceRange, nameIn(names.get(), "R"));
        EXPECT_EQ(record.fadeIn, 0.2);
        EXPECT_EQ(record.fadeOut, 0);
        EXPECT_EQ(record.volume, 0);
        EXPECT_EQ(record.removeOther, 1);
        EXPECT_EQ(record.removeTo, nullptr);
    }
    // From here on no slice range resolves. The parser must fail and keep the resolver's
    // exception.
    gScriptTypeResolvers.resolveSliceRange = [](PyObject*) {
        PyErr_SetString(PyExc_RuntimeError, "SliceRange not found");
        return false;
    };
    auto [args, kwargs] = arguments("R");
    RemoveTimbreArguments record;
    EXPECT_FALSE(parseRemoveTimbre(args.get(), kwargs.get(), &record));
    EXPECT_EQ(takePendingError(), "RuntimeError: SliceRange not found");
    auto [noArgs, noKwargs] = arguments("");
    EXPECT_FALSE(parseRemoveTimbre(noArgs.get(), noKwargs.get(), &record));
    EXPECT_NE(takePendingError(), "") << "slice_range is required";
}

}  // namespace
