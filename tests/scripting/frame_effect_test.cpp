// The per-frame script effect of a harmonic mix: which values a script's
// function receives for the mix flags, what is read back, the panning round
// trip and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editing/editing_hooks.h"
#include "editing/harmonic_mixing.h"
#include "scripting/harmonic_mix_methods.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Hands a HarmonicFrameRecord to small Python functions through callScriptFrameEffect and checks
// what comes back in the record. SetUp runs these functions into a namespace and fills the record.
// call() then looks up one function by name and passes the namespace's `seen` list as the script
// object, so what a function appends there can be evaluated by the test afterwards. The mix flags
// given to call() decide which values the function receives. call() takes no lock itself, so a
// test must already hold an InterpreterLock.
constexpr const char* kFunctions =
    "seen = []\n"
    "def record(obj, s, time):\n"
    "    seen.append((obj, s.pitch, s.formant_pitch, s.volume, s.panning, s.harmonics, time))\n"
    "def cut(obj, s, time):\n"
    "    for h in s.harmonics:\n"
    "        h.volume = amplitude(0.5)\n"
    "    del s.harmonics[3:]\n"
    "def quiet(obj, s, time):\n"
    "    s.volume = None\n"
    "def louder(obj, s, time):\n"
    "    s.volume = amplitude(0.75)\n"
    "    s.pitch = frequency(330.0)\n"
    "def angle(obj, s, time):\n"
    "    seen.append(s.panning.angle)\n"
    "class Bare:\n"
    "    angle = 10.0\n"
    "def bare(obj, s, time):\n"
    "    s.panning = Bare()\n"
    "def raising(obj, s, time):\n"
    "    raise KeyError('from the script')\n";

class FrameEffect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        InterpreterLock lock;
        names = runPython(std::string("from vantrel import *\n") + kFunctions);
        record = HarmonicFrameRecord{};
        record.frequency = 220.0f;
        record.formant = 900.0f;
        // Half of the full scale of 32767, so a volume that is left alone can be told from the
        // 0.75 that `louder` sets.
        record.amplitude = 16383.5f;
        record.panning = 16384.0f;
        record.multipleCount = 5;
        for (int i = 0; i < 5; ++i) {
            record.pairs[i] = {220.0f * (i + 1), 1000.0f * (i + 1)};
        }
    }
    void TearDown() override {
        // Dropping the namespace releases Python objects, which needs the lock; once reset, the
        // member's own destructor has nothing left to release.
        InterpreterLock lock;
        names.reset();
    }
    bool call(const char* function, uint8_t mix) {
        PyObject* object = nameIn(names.get(), "seen");
        return callScriptFrameEffect(&record, 0.25, nameIn(names.get(), function), object, mix);
    }

    PyRef names;
    HarmonicFrameRecord record;
};

TEST_F(FrameEffect, MixZeroHandsOnlyNonesAndChangesNothing) {
    InterpreterLock lock;
    const HarmonicFrameRecord before = record;
    ASSERT_TRUE(call("record", 0)) << takePendingError();
    // Element 0 of the row is the object, here the `seen` list itself, so the comparison starts at
    // 1: pitch, formant pitch, volume, panning and harmonics, then the time at 6.
    PyRef row = evaluatePython("seen[0][1:6] == (None, None, None, None, None) and seen[0][6] == 0.25", names.get());
    EXPECT_EQ(row.get(), Py_True);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
}

TEST_F(FrameEffect, AShortenedListIsReadOnlyToItsLength) {
    InterpreterLock lock;
    ASSERT_TRUE(call("cut", kMixHarmonics)) << takePendingError();
    // `cut` sets all five volumes to 0.5 and then deletes from index 3 on. Pairs 0 to 2 come back
    // as 0.5 * 32767 = 16383.5, while pairs 3 and 4 keep their 4000 and 5000.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(record.pairs[i].amplitude, 16383.5f, 0.01f) << i;
    }
    EXPECT_FLOAT_EQ(record.pairs[3].amplitude, 4000.0f);
    EXPECT_FLOAT_EQ(record.pairs[4].amplitude, 5000.0f);
}

TEST_F(FrameEffect, SliceValuesAreReadBackUnlessNone) {
    InterpreterLock lock;
    ASSERT_TRUE(call("quiet", kMixDefault)) << takePendingError();
    EXPECT_FLOAT_EQ(record.amplitude, 16383.5f);
    ASSERT_TRUE(call("louder", kMixDefault)) << takePendingError();
    // 0.75 * 32767 = 24575.25, from a second call on the same record.
    EXPECT_NEAR(record.amplitude, 0.75f * 32767.0f, 0.01f);
    EXPECT_FLOAT_EQ(record.frequency, 330.0f);
}

TEST_F(FrameEffect, PanningRoundTrips) {
    struct Case {
        float pan;
        double angle;
    };
    // The expected angles fit half the arcsine of pan / 32767: 16384 gives about 30.001 / 2 =
    // 15.0005, and full scale gives 90 / 2 = 45.
    for (const Case& c : {Case{16384.0f, 15.0005}, Case{32767.0f, 45.0}, Case{-32767.0f, -45.0}}) {
        InterpreterLock lock;
        runPython("");
        // Emptied each round so that seen[0] is the angle of this case.
        PyRef cleared = evaluatePython("seen.clear()", names.get());
        record.panning = c.pan;
        ASSERT_TRUE(call("angle", kMixPanning)) << takePendingError();
        PyRef angle = evaluatePython("seen[0]", names.get());
        EXPECT_NEAR(PyFloat_AsDouble(angle.get()), c.angle, 1e-3) << c.pan;
        // The function only reads the angle, so the value must survive the conversion both ways
        // exactly.
        EXPECT_EQ(record.panning, c.pan);
    }
}

TEST_F(FrameEffect, RefusalsKeepOrSetTheScriptError) {
    InterpreterLock lock;
    EXPECT_FALSE(call("bare", kMixPanning));
    // `Bare` has an angle but no distance, and the error has to name the attribute it lacks.
    EXPECT_NE(takePendingError().find("distance"), std::string::npos);
    EXPECT_FALSE(call("raising", kMixDefault));
    EXPECT_EQ(takePendingError(), "KeyError: 'from the script'");
}

}  // namespace

namespace {

// The errors the script methods raise for the mixer's results; -6 is one.
TEST(HarmonicMixResults, EachRefusalRaisesItsError) {
    ASSERT_TRUE(startTestInterpreter());
    InterpreterLock lock;
    struct Case {
        int32_t result;
        bool timbre;
        const char* error;
    };
    // kMixStretchAsked appears twice because its text depends on the timbre flag. The first two
    // results are successes and leave no error.
    const Case cases[] = {
        {kMixDone, false, ""},
        {kMixEmptyRun, false, ""},
        {kMixNoDestination, false, "RuntimeError: slices could not be found"},
        {kMixStretchAsked, false, "RuntimeError: stretch parameter not currently supported"},
        {kMixStretchAsked, true, "RuntimeError: Supplied slice_range invalid"},
        {kMixKindsDiffer, false, "ValueError: Both note types must be either harmonic or percussion"},
        {kMixNoMemory, false, "RuntimeError: Could not mix audio due to a memory allocation problem"},
        {kMixTooManyHarmonics, false, "ValueError: Could not mix: a harmonic would hold more than 254 layers"},
        {kMixReceiverFailed, true, "ValueError: Failed to set up 'remove_to' SliceRange"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reportHarmonicMixResult(c.result, c.timbre), c.error[0] == '\0') << c.result;
        EXPECT_EQ(takePendingError(), c.error) << c.result;
    }
}

}  // namespace
