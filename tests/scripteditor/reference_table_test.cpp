// The reference table's reader: header, fields, quotes, long lines, objects.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor/reference_table.h"

namespace {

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
    const std::string header = "intro,,,,,\r\nObject,Type,Member,Args,Returns,Remarks\r\n";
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
    const auto table = parseReferenceTable("Object,,Member,,,Remarks\nWindow,,,,,W.\n,,title,,,T.\n");
    ASSERT_NE(findReferenceEntry(table, "vantrel.Window.title"), nullptr);
    EXPECT_EQ(findReferenceEntry(table, "vantrel.Window.title")->remarks, "T.");
    EXPECT_EQ(findReferenceEntry(table, "vantrel.Frame.title"), nullptr);
}

TEST(ReferenceTable, OnlyWebAddressesOpenFromDescriptions) {
    struct Case {
        const char* link;
        bool allowed;
    };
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
