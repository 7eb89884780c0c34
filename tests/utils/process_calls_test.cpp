// Command lines split by the Windows rules; only regular executables start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "utils/process_calls.h"

namespace {

TEST(ProcessCalls, SplitsByTheWindowsRules) {
    struct Case {
        const char16_t* line;
        bool program;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {uR"(a b   c)", false, {u"a", u"b", u"c"}},
        {uR"("a b" c)", false, {u"a b", u"c"}},
        {uR"(a\\\"b)", false, {uR"(a\"b)"}},          // 3 backslashes and a quote: one and a quote
        {uR"("a\\" b)", false, {uR"(a\)", u"b"}},     // 2 and a quote: one, and the quote closes
        {uR"(a\b\\c)", false, {uR"(a\b\\c)"}},        // backslashes without a quote stay
        {uR"("x""y" z)", false, {uR"(x"y)", u"z"}},   // "" inside quotes is a quote
        {uR"("C:\Program Files\G7.exe" "a b" \"q\")", true, {uR"(C:\Program Files\G7.exe)", u"a b", uR"("q")"}},
        {uR"(C:\dir\p.exe x)", true, {uR"(C:\dir\p.exe)", u"x"}},
        {u"   ", false, {}},
        {uR"("")", false, {u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.line).size());
        EXPECT_EQ(splitCommandLine(c.line, c.program), c.args);
    }
}

TEST(ProcessCalls, OnlyRegularExecutablesStart) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "process_calls_test";
    std::filesystem::create_directories(dir);
    const std::filesystem::path plain = dir / "plain.txt";
    std::ofstream(plain) << "text";
    EXPECT_FALSE(isRunnableFile(plain.string()));           // not executable
    EXPECT_FALSE(isRunnableFile(dir.string()));             // a folder
    EXPECT_FALSE(isRunnableFile((dir / "missing").string()));
    EXPECT_TRUE(isRunnableFile("/bin/true"));
    EXPECT_FALSE(osCreateProcess(u"", (u"\"" + plain.u16string() + u"\" x").c_str()));
    EXPECT_EQ(osShellExecute(0, u"run", plain.u16string().c_str(), nullptr, nullptr, 10), 2);
    EXPECT_TRUE(osCreateProcess(nullptr, u"/bin/true --ignored"));
    std::filesystem::remove_all(dir);
}

}  // namespace
