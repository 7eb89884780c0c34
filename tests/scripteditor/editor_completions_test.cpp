// Completions as a running script sees its names: vantrel, zelt and ovindale
// are the application object, the module's functions are the script's own.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor_test_support.h"
#include "scripting/scripting.h"

namespace {

// The items of an answer, apart at the character 1.
std::vector<std::string> completionsAt(const std::string& text) {
    const size_t lastLine = text.rfind('\n');
    const uint32_t line = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n') + 1);
    const uint32_t column = static_cast<uint32_t>(lastLine == std::string::npos ? text.size() : text.size() - lastLine - 1);
    AutocompletionAnswer answer{};
    std::vector<std::string> items;
    if (!requestAutocompletions(text.c_str(), line, column, &answer)) {
        ADD_FAILURE() << "no answer for " << text;
        return items;
    }
    std::string item;
    for (const char* c = answer.completions; *c != 0; ++c) {
        if (*c == '\x01') {
            items.push_back(item);
            item.clear();
        } else {
            item += *c;
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

TEST(EditorCompletions, ARunningScriptsVantrelIsTheApplicationObject) {
    ASSERT_TRUE(startTestInterpreter());
    resetAutocompletion();
    const std::string script = "import vantrel\n\ndef zelscript():\n\t";
    // The application object has no panning: the module's function is offered
    // under its own name, as the script can call it.
    EXPECT_FALSE(contains(completionsAt(script + "vantrel.pann"), "panning(angle=, distance\u2248)"));
    EXPECT_TRUE(contains(completionsAt(script + "pann"), "panning(angle=, distance\u2248)"));
    for (const char* name : {"vantrel", "zelt", "ovindale"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> members = completionsAt(script + name + ".zelscript_r");
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].rfind("zelscript_running", 0), 0u) << members[0];
    }
    // Another name for the module stays the module.
    EXPECT_TRUE(contains(completionsAt("import vantrel as v\nv.pann"), "panning(angle=, distance\u2248)"));
}
