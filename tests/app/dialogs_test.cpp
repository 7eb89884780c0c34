// The text-entry and time-signature dialogs as the user answers them, the
// progress line's rules, and the pitch row extent.
#include "app_test_support.h"

namespace {

class Dialogs : public ShellTest {};

// Starts as a non-null marker, so a nested prompt that returned null can be told from a callback
// that never ran.
const char16_t* gNestedResult = u"not called";

// Passed as the third button's callback, so it runs while the outer prompt is still open. It
// returns nothing itself, hence the global for the result.
void promptAgain(DialogModel&, int32_t) {
    gNestedResult = promptForText(u"again", nullptr, nullptr, nullptr, 0);
}

struct MeterChange {
    int32_t numerator;
    // The denominator as an exponent of two: 2 for 4/4, 3 for 9/8.
    int32_t power;
    bool symbol;
};
// Global because the hook set below is a lambda without captures.
std::vector<MeterChange> gMeterChanges;

void recordMeterChanges() {
    gMeterChanges.clear();
    gAppEditingHooks.setDocumentTimeSignature = [](int32_t numerator, int32_t power, bool symbol) {
        gMeterChanges.push_back({numerator, power, symbol});
    };
}

// Counts over the host's whole call log, so beeps from earlier dialogs of the same test are
// included.
int32_t countBeeps() {
    int32_t beeps = 0;
    for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
        beeps += call.kind == HeadlessUiHost::Call::Beep ? 1 : 0;
    }
    return beeps;
}

}  // namespace

TEST_F(Dialogs, TheTextEntryDialogGivesTheTextOnOkAndNothingOnCancel) {
    HeadlessUiHost& host = headlessUiHost();
    // The answers are queued first, because the prompt returns only once the dialog has ended.
    host.queueDialog({{DialogAction::SetText, kTextEntryText, u"My cut", -1},
                      {DialogAction::Click, kTextEntryOk, u"", -1}});
    const char16_t* text = promptForText(u"Name the cut:", u"Cut 1", nullptr, nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"My cut");

    host.queueDialog({{DialogAction::Click, kTextEntryCancel, u"", -1}});
    EXPECT_EQ(promptForText(u"Name:", u"x", nullptr, nullptr, 0), nullptr);
    // Closing the window counts as Cancel: the result is null, not the default text.
    host.queueDialog({{DialogAction::Close, 0, u"", -1}});
    EXPECT_EQ(promptForText(u"Name:", u"x", nullptr, nullptr, 0), nullptr);
    // The default text stands when the user only presses OK; a '%' in the
    // prompt is shown as it is.
    host.queueDialog({{DialogAction::Click, kDialogOk, u"", -1}});
    text = promptForText(u"100% sure?", u"Cut 1", nullptr, nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Cut 1");
}

TEST_F(Dialogs, ASecondPromptWhileOneIsOpenGivesNothing) {
    HeadlessUiHost& host = headlessUiHost();
    // The third button leaves the outer dialog open, so OK is still needed to end it. Nothing is
    // queued for the nested prompt, which must return without taking an answer.
    host.queueDialog({{DialogAction::Click, kTextEntryThirdButton, u"", -1},
                      {DialogAction::Click, kTextEntryOk, u"", -1}});
    gNestedResult = u"not called";
    const char16_t* text = promptForText(u"Name:", u"first", u"More...", promptAgain, 0);
    // Null instead of the marker proves both that the callback ran and that its prompt was
    // refused.
    EXPECT_EQ(gNestedResult, nullptr);
    ASSERT_NE(text, nullptr);
    // The refused prompt leaves the outer one's text as it was.
    EXPECT_EQ(std::u16string(text), u"first");
    // A third button needs both its caption and its callback.
    host.queueDialog({{DialogAction::Click, kTextEntryThirdButton, u"", -1}});
    gNestedResult = u"not called";
    EXPECT_EQ(promptForText(u"Name:", u"", u"More...", nullptr, 0), nullptr);
    // The marker survives, so the click ran no callback although the button had a caption.
    EXPECT_EQ(std::u16string(gNestedResult), u"not called");
}

TEST_F(Dialogs, AMinimisedMainWindowIsRestoredFirst) {
    HeadlessUiHost& host = headlessUiHost();
    host.minimised = true;
    host.queueDialog({{DialogAction::Click, kTextEntryOk, u"", -1}});
    EXPECT_NE(promptForText(u"Name:", u"a", nullptr, nullptr, 0), nullptr);
    EXPECT_FALSE(host.minimised);
    host.minimised = true;
    host.restorable = false;
    host.queueDialog({{DialogAction::Click, kTextEntryOk, u"", -1}});
    // OK is queued here too, but a window that cannot be restored makes the prompt give null, the
    // same result as Cancel.
    EXPECT_EQ(promptForText(u"Name:", u"a", nullptr, nullptr, 0), nullptr);
}

TEST_F(Dialogs, TheTimeSignatureDialogTakesValidMetersOnly) {
    recordMeterChanges();
    HeadlessUiHost& host = headlessUiHost();
    // Other: 5/4 beeps and stays open until the user closes it.
    host.queueDialog({{DialogAction::Click, kTimeSignatureOther, u"", -1},
                      {DialogAction::SetText, kTimeSignatureNumerator, u"5", -1},
                      {DialogAction::SelectItem, kTimeSignatureDenominator, u"", 1},
                      {DialogAction::Click, kTimeSignatureOk, u"", -1},
                      {DialogAction::Click, kTimeSignatureCancel, u"", -1}});
    showTimeSignatureDialog();
    // OK on 5/4 beeps and reports no meter; the queued Cancel then ends the dialog.
    EXPECT_EQ(countBeeps(), 1);
    EXPECT_TRUE(gMeterChanges.empty());
    // 9/8 is taken.
    host.queueDialog({{DialogAction::Click, kTimeSignatureOther, u"", -1},
                      {DialogAction::SelectItem, kTimeSignatureNumerator, u"", 4},
                      {DialogAction::SelectItem, kTimeSignatureDenominator, u"", 2},
                      {DialogAction::Click, kTimeSignatureOk, u"", -1}});
    // Item 4 of the numerators and item 2 of the denominators arrive at the hook as 9 and power 3,
    // since 2^3 = 8.
    showTimeSignatureDialog();
    // The sign of common time is 4/4 with its symbol; 3/4 has none.
    host.queueDialog({{DialogAction::Click, kTimeSignatureCommon, u"", -1}, {DialogAction::Click, kDialogOk, u"", -1}});
    showTimeSignatureDialog();
    host.queueDialog({{DialogAction::Click, kTimeSignature34, u"", -1}, {DialogAction::Click, kDialogOk, u"", -1}});
    showTimeSignatureDialog();
    // The lists stay disabled without Other: typing into them does nothing.
    host.queueDialog({{DialogAction::SetText, kTimeSignatureNumerator, u"7", -1}, {DialogAction::Click, kDialogOk, u"", -1}});
    showTimeSignatureDialog();
    // One change from each of the last four dialogs, none from the cancelled 5/4. The assertion
    // also guards the indexing below.
    ASSERT_EQ(gMeterChanges.size(), 4u);
    EXPECT_EQ(gMeterChanges[0].numerator, 9);
    EXPECT_EQ(gMeterChanges[0].power, 3);
    EXPECT_FALSE(gMeterChanges[0].symbol);
    EXPECT_EQ(gMeterChanges[1].numerator, 4);
    EXPECT_EQ(gMeterChanges[1].power, 2);
    EXPECT_TRUE(gMeterChanges[1].symbol);
    EXPECT_EQ(gMeterChanges[2].numerator, 3);
    EXPECT_FALSE(gMeterChanges[2].symbol);
    EXPECT_EQ(gMeterChanges[3].numerator, gDefaultTimeSignature[0]);   // the meter it opened with
    // Still the single beep of the 5/4 attempt: the four later dialogs added none.
    EXPECT_EQ(countBeeps(), 1);
    // The log spans all five dialogs, so the cancelled one is checked as well.
    for (const HeadlessUiHost::Call& call : host.calls()) {
        if (call.kind == HeadlessUiHost::Call::Dialog) {
            EXPECT_EQ(call.answer, 1);   // it always ends with 1
        }
    }
}
