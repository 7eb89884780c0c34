// Argument templates of completions: brackets with an ellipsis, parameter
// templates visited with Tab and tidied when the caret leaves, existing calls,
// and the Window descriptions of container members.
#include <string>

#include <gtest/gtest.h>

#include "scripteditor/argument_templates.h"
#include "scripteditor/editor_aids.h"

namespace {

// The three bytes after distance are one UTF-8 character. It marks the parameter as optional and
// is inserted as a plain equals sign.
const std::string kPanning = "panning(angle=, distance\xE2\x89\x88)";

struct TemplateFixture {
    ScriptTextModel model;
    ArgumentRegion region;
    TemplateFixture() {
        model.setPythonStyling(true);
        model.setKeywords(kPythonKeywords);
        // The callback holds this, so a fixture must stay where it was built and must not be
        // copied. It passes each text change to the region, which keeps the region's bounds in
        // step with what is typed.
        model.onModified = [this](const TextModification& m) { recordRegionModification(model, region, m); };
    }
    // The list replaced the typed word with the item at position.
    void complete(const std::string& before, const std::string& item, const std::string& after) {
        // The text is set with the item already in it, as the list leaves it. applyCompletion then
        // rewrites the item in place, starting at the byte offset where before ends.
        model.setText(before + item + after);
        applyCompletion(model, region, static_cast<int64_t>(before.size()), item);
    }
    void leave() {
        model.gotoPosition(model.length());
        // Moving the caret is not enough here: this call compares the caret with the region, and
        // it is what tidies the template once the caret is outside.
        trackArgumentRegion(model, region);
    }
};

}  // namespace

TEST(ArgumentTemplates, AnEllipsisLeavesEmptyBracketsWithTheCaretInside) {
    TemplateFixture f;
    f.complete("vantrel.", "play(\xE2\x80\xA6)", "");
    EXPECT_EQ(f.model.text(), "vantrel.play()");
    EXPECT_EQ(f.model.caret(), 13);
    EXPECT_TRUE(f.region.active());
}

TEST(ArgumentTemplates, FilledRequiredParameterKeepsItsValueAndDropsTheEmptyOptional) {
    TemplateFixture f;
    f.complete("x = vantrel.", kPanning, "");
    EXPECT_EQ(f.model.text(), "x = vantrel.panning(angle=, distance=)");
    // The prefix takes 12 bytes, the name with its bracket 8 and "angle=" 6, which makes 26. The
    // fields therefore begin at 20 and 28, the positions where the two indicators are looked up.
    EXPECT_EQ(f.model.caret(), 26);   // after "angle="
    EXPECT_NE(f.model.indicatorValueAt(kRequiredParameterIndicator, 20), 0);
    EXPECT_NE(f.model.indicatorValueAt(kOptionalParameterIndicator, 28), 0);
    f.model.addText("0.5");
    f.leave();
    EXPECT_EQ(f.model.text(), "x = vantrel.panning(angle=0.5)");
    EXPECT_FALSE(f.region.active());
    EXPECT_EQ(f.model.indicatorRuns(kMissingValueIndicator).size(), 0u);
    EXPECT_EQ(f.model.indicatorRuns(kRequiredParameterIndicator).size(), 0u);
}

TEST(ArgumentTemplates, TabVisitsTheFieldsAndAnEmptyRequiredOneIsMarked) {
    TemplateFixture f;
    f.complete("", kPanning, "");
    EXPECT_TRUE(moveToTemplateField(f.model, f.region, 1));
    EXPECT_EQ(f.model.caret(), 25);   // after "distance="
    EXPECT_TRUE(moveToTemplateField(f.model, f.region, -1));
    EXPECT_EQ(f.model.caret(), 14);   // back after "angle="
    f.leave();
    // The optional field goes together with its comma. The empty required one stays in the text
    // and is marked, so that the user sees what is left to fill in.
    EXPECT_EQ(f.model.text(), "panning(angle=)");
    const auto& missing = f.model.indicatorRuns(kMissingValueIndicator);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].start, 8);
    EXPECT_EQ(missing[0].end, 14);   // "angle="
}

TEST(ArgumentTemplates, AnExistingCallKeepsItsArguments) {
    TemplateFixture f;
    // A bracket that already holds an argument wins over the template, and no region is opened.
    // Empty brackets, as in the second fixture, are replaced by the template instead.
    f.complete("", kPanning, "(0.5)");
    EXPECT_EQ(f.model.text(), "panning(0.5)");
    EXPECT_EQ(f.model.caret(), 8);
    EXPECT_FALSE(f.region.active());

    TemplateFixture g;
    g.complete("", kPanning, "()");
    EXPECT_EQ(g.model.text(), "panning(angle=, distance=)");
    EXPECT_TRUE(g.region.active());
}

TEST(ArgumentTemplates, ContainerMembersAreDescribedAsWindowMembers) {
    // The title row leaves its object column empty and so belongs to the Window row above it. Its
    // remark is a quoted field with doubled quotes, and the quote marks are gone from the parsed
    // remark. Note is no container, so it finds no Window entry.
    const auto table = parseReferenceTable("Object,,Member,,,Remarks\nWindow,,,,,W.\n,,title(text),,,\"The \"\"title\"\".\"\n");
    for (const char* key : {"vantrel.Frame.title", "vantrel.PanedWindow.title", "vantrel.LabelFrame.title"}) {
        const ReferenceEntry* entry = lookupReferenceKey(table, key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->remarks, "The title.");
        EXPECT_EQ(entry->displayName, "zelt.Window.title(text)");
    }
    EXPECT_EQ(lookupReferenceKey(table, "vantrel.Note.title"), nullptr);
}
