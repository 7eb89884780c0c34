// Libraries opened on first use: functions come from the library that has
// them, in the record's order, and a missing library or function leaves
// nothing half resolved.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/shared_library.h"

namespace {

// Looks up functions by name in system libraries and calls the results to prove that each one
// landed in the right place. The struct and the name array are matched by position, so their order
// has to stay the same: the second name, "sqrt", fills the second pointer. The failing lookups
// then expect null in every slot.
struct MathAndText {
    double (*cos)(double);
    double (*sqrt)(double);
    size_t (*strlen)(const char*);
};

constexpr const char* kMathAndText[] = {"cos", "sqrt", "strlen"};

}  // namespace

TEST(SharedLibrary, EachFieldGetsItsNamedFunctionFromTheLibraryThatHasIt) {
    MathAndText table{};
    ASSERT_TRUE(resolveLibraryTable({"libm.so.6", "libc.so.6"}, kMathAndText, &table));
    EXPECT_DOUBLE_EQ(table.cos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(table.sqrt(16.0), 4.0);
    EXPECT_EQ(table.strlen("zelt"), 4u);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionResolvesNothing) {
    struct Case {
        const char* library;
        const char* names[3];
    };
    const Case cases[] = {
        {"libzelt-absent.so.0", {"cos", "sqrt", "strlen"}},
        {"libm.so.6", {"cos", "zelt_absent_function", "strlen"}},
    };
    for (const Case& c : cases) {
        // Filled with a non-null address beforehand, so the nulls expected below show that the
        // call itself cleared the slots, including those whose functions could be found.
        void* functions[3] = {&functions, &functions, &functions};
        EXPECT_FALSE(resolveLibraryFunctions({c.library, "libc.so.6"}, c.names, functions, 3)) << c.library;
        for (void* function : functions) {
            EXPECT_EQ(function, nullptr) << c.library;
        }
    }
    MathAndText untouched{nullptr, nullptr, nullptr};
    constexpr const char* kAbsent[] = {"cos", "sqrt", "zelt_absent_function"};
    EXPECT_FALSE(resolveLibraryTable({"libm.so.6", "libc.so.6"}, kAbsent, &untouched));
    EXPECT_EQ(untouched.cos, nullptr);
}
