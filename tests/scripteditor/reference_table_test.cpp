// The reference table's reader: header, fields, quotes, long lines, objects.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_support.h"
#include "scripteditor/reference_table.h"
#include "scripteditor_test_support.h"

namespace {

// Flattens a parsed table to one "key|displayName|remarks" line per entry, in table order, so that
// a single string comparison checks the number, the order and the texts of the entries. An empty
// table gives an empty string, which is how a case states that nothing was read.
std::string describe(const std::vector<ReferenceEntry>& table) {
    std::string text;
    for (const ReferenceEntry& e : table) text += e.key + "|" + e.displayName + "|" + e.remarks + "\n";
    return text;
}

}  // namespace

TEST(ReferenceTable, ReadsObjectsAndMembers) {
    struct Case {
        const char* name;
        std::string csv;
        std::string entries;
    };
    // The columns count from 0: Object is 0, Member 2 and Remarks 5. "Note,,,,,A note." therefore
    // fills an object and its remarks, and ",,pitch,,,Its pitch." a member of the object above it.
    const std::string header = "intro,,,,,\r\nObject,Type,Member,Args,Returns,Remarks\r\n";
    // An object without remarks makes no entry but still owns the members below it, and a blank
    // line does not end it, so b and c both land under Note. An argument list stays in the display
    // name and is dropped from the key. In the cut case "Note,,,,," takes 9 of the 4,095 bytes,
    // which leaves 4,086 letters of remarks.
    const Case kCases[] = {
        {"lines before the header are ignored", "Note,,,,,early\r\n" + header + "Note,,,,,A note.\r\n",
         "vantrel.Note|zelt.Note|A note.\n"},
        {"members until an empty object and member",
         header + "Note,,,,,A note.\r\n,,pitch,,,Its pitch.\r\n,,,,,\r\nBar,,,,,A bar.\r\n",
         "vantrel.Note|zelt.Note|A note.\nvantrel.Note.pitch|zelt.Note.pitch|Its pitch.\nvantrel.Bar|zelt.Bar|A bar.\n"},
        {"quoted commas stay in one field, quotes leave the texts",
         header + "Note,,,,,\"A, b\"\r\n,,\"panning(angle, distance)\",,,\"Says \"\"hi\"\"\"\r\n",
         "vantrel.Note|zelt.Note|A, b\nvantrel.Note.panning|zelt.Note.panning(angle, distance)|Says hi\n"},
        {"the application object's keys",
         header + "zelt,,,,,The app.\r\n,,tempo,,,Tempo.\r\n,,,,,\r\nvantrel,,,,,Module.\r\n,,run,,,Runs.\r\n",
         "vantrel.Vantrel|zelt|The app.\nvantrel.Vantrel.tempo|zelt.tempo|Tempo.\n"
         "vantrel.Vantrel|zelt.vantrel|Module.\nvantrel.Vantrel.run|zelt.vantrel.run|Runs.\n"},
        {"short lines and empty remarks make no entry",
         header + "Note,,,,,\r\n,,a,,\r\n,,b,,,B.\r\n\n,,c,,,C.\r\n",
         "vantrel.Note.b|zelt.Note.b|B.\nvantrel.Note.c|zelt.Note.c|C.\n"},
        {"the sixteenth field holds the rest of the line",
         header + "Note,,,,,r" + std::string(11, ',') + "x,y\r\n", "vantrel.Note|zelt.Note|r\n"},
        {"a line is cut at 4,095 bytes",
         header + "Note,,,,," + std::string(4100, 'r') + "\r\n",
         "vantrel.Note|zelt.Note|" + std::string(4095 - 9, 'r') + "\n"},
        {"no header, no entries", "Note,,,,,A note.\r\n", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parseReferenceTable(c.csv)), c.entries);
    }
}

TEST(ReferenceTable, FindsEntriesByKey) {
    // Here the header leaves the unused columns unnamed and the lines end in a bare line feed;
    // both must still be read.
    const auto table = parseReferenceTable("Object,,Member,,,Remarks\nWindow,,,,,W.\n,,title,,,T.\n");
    // Fatal on a miss, because the next line dereferences the result.
    ASSERT_NE(findReferenceEntry(table, "vantrel.Window.title"), nullptr);
    EXPECT_EQ(findReferenceEntry(table, "vantrel.Window.title")->remarks, "T.");
    // A member called title exists, but under Window, so the lookup has to match the whole key.
    EXPECT_EQ(findReferenceEntry(table, "vantrel.Frame.title"), nullptr);
}

TEST(ReferenceTable, OnlyWebAddressesOpenFromDescriptions) {
    struct Case {
        const char* link;
        bool allowed;
    };
    // The scheme may be in capitals but must start the text and have something after it; a space
    // or a line break anywhere refuses the link.
    const Case kCases[] = {
        {"https://example.org/zelt", true},
        {"HTTP://example.org", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-https://x", false},
        {"https://a b", false},
        {"https://a\nb", false},
        {"/home/user/run.py", false},
    };
    for (const Case& c : kCases) EXPECT_EQ(isDescriptionLinkAllowed(c.link), c.allowed) << c.link;
}

// The shipped table is what its generator writes from the scripting module's
// doc strings, and it describes every public name of the module.
TEST(ReferenceTable, TheShippedTableDescribesEveryPublicName) {
    ASSERT_TRUE(startTestInterpreter());
    TempDir folder;
    const std::string made = folder.file("made.csv");
    const std::string keys = folder.file("keys.txt");
    // run_path returns the generator's globals as a dictionary, so its functions are called by
    // name. The keys are written one per line for the getline loop below.
    runPython("import runpy\n"
              "reference = runpy.run_path('" ZELT_SOURCE_DIR "/tools/zelscript_reference/reference_csv.py')\n"
              "reference['write_table'](vantrel, '" + made + "')\n"
              "open('" + keys + "', 'w').write('\\n'.join(reference['public_keys'](vantrel)))\n");
    // Binary mode keeps the line ends as they are, since the comparison with the shipped table is
    // byte for byte. A file that cannot be opened reads as an empty string.
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string table = read(made);
    const std::vector<ReferenceEntry> entries = parseReferenceTable(table);
    std::istringstream names(read(keys));
    int32_t checked = 0;
    for (std::string key; std::getline(names, key); ++checked) {
        const ReferenceEntry* entry = findReferenceEntry(entries, key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_FALSE(entry->remarks.empty()) << key;
    }
    // Without this an empty key list would pass, as the loop would have checked nothing.
    EXPECT_GT(checked, 50);
    EXPECT_NE(findReferenceEntry(entries, "vantrel.Vantrel.panning"), nullptr);
    // Comparing inside EXPECT_TRUE keeps both whole tables out of the failure message.
    EXPECT_TRUE(read(ZELT_SOURCE_DIR "/resources/ZelScript Reference.csv") == table)
        << "resources/ZelScript Reference.csv is not current: copy " << made << " over it";
    // With the variable set, the generated table also goes to the path it names, even when the
    // comparison above failed, because EXPECT does not end the test.
    if (const char* out = std::getenv("ZELT_WRITE_REFERENCE")) {
        std::ofstream(out, std::ios::binary) << table;
    }
}
