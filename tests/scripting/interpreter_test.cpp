// Tests of the interpreter's start, stop and lock, and of loading scripts.
#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

TEST(Interpreter, StartsWithTheModuleAndTheApplicationObject) {
    ASSERT_TRUE(startTestInterpreter());
    InterpreterLock lock;
    EXPECT_NE(gScriptingModule, nullptr);
    EXPECT_TRUE(isScriptObject(gApplicationObject, kTypeVantrel));
    EXPECT_NE(gJediEnvironment, nullptr);
    EXPECT_TRUE(isTkinterImported());
}

}  // namespace
