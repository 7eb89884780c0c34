// New scripts from the shipped templates, copies of scripts, and the rules
// their names follow. Owns the new-script dialog's remembered choice and its
// re-entry guard. Main thread.
#include "scripteditor/scripteditor_internal.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Makes new scripts by copying a template folder under a name the user has confirmed, and copies
// existing scripts the same way. createNewScript loads the template list, runs the dialog, checks
// the name and hands the chosen folder to copyScriptFolderAndEdit; duplicateScript gets its name
// from promptScriptName and ends in the same function. A refused name leads back to the question
// with the typed text as the new proposal. The template list lives for one round of the dialog
// only, so a record taken from it must not be used after freeTemplates.
constexpr int32_t kNewScriptDialog = 1301;
constexpr int32_t kTemplateList = 1025;
constexpr int32_t kDescriptionText = 1342;
constexpr int32_t kNameField = 1343;
constexpr int32_t kCancelButton = 1340;
constexpr int32_t kOkButton = 1341;
constexpr char16_t kUseExisting[] = u"Use existing ZelScript";
constexpr char16_t kUseExistingText[] =
    u"When the ZelScript Editor opens, right-click on a ZelScript folder and choose 'Make Copy...' from the menu.";
constexpr char16_t kNameInUse[] = u"That name is already in use.";

// Row selected last, -1 until a dialog has been shown. It outlives the dialog object, so the
// choice returns after a refused name and at the next opening, even after Cancel.
int32_t gRememberedChoice = -1;
bool gDialogOpen = false;

fs::path scriptsFolderPath() {
    char16_t folder[kMaxPath];
    return zelScriptsPath(folder, nullptr) ? fs::path(utf16ToUtf8(folder)) : fs::path();
}

void message(const char16_t* text) { showMessageBox(0, text, 0); }

// Drops one leading underscore: "_Basic" is shown as "Basic". The result points into the record
// and is valid only as long as the record is.
const char16_t* shownName(const ScriptRecord* record) {
    return record->name[0] == u'_' ? record->name + 1 : record->name;
}

// The dialog lists one row more than there are templates, and it has to stay last. With 3
// templates, indexes 0 to 2 give records and index 3 gives nullptr, which callers take as the
// choice to use an existing script.
const ScriptRecord* templateAt(int32_t index) {
    const ScriptRecord* r = gTemplateList.first;
    for (int32_t i = 0; r != nullptr && i < index; ++i) {
        r = r->next;
    }
    return r;
}

// The template list, the description and the name field.
class NewScriptDialog : public DialogModel {
public:
    explicit NewScriptDialog(std::u16string proposal) : mProposal(std::move(proposal)) {
        resourceId = kNewScriptDialog;
        caption = u"New ZelScript";
        addControl(0, DialogControlKind::GroupBox, u"Select a template and enter a name for your ZelScript");
        addControl(kTemplateList, DialogControlKind::ListBox, u"");
        addControl(kDescriptionText, DialogControlKind::Static, u"");
        addControl(kNameField, DialogControlKind::Edit, u"").textLimit = 256;
        addControl(kCancelButton, DialogControlKind::Button, u"&Cancel").isCancel = true;
        addControl(kOkButton, DialogControlKind::Button, u"&OK").isDefault = true;
    }

    void initialise() override {
        DialogControl* list = control(kTemplateList);
        for (const ScriptRecord* r = gTemplateList.first; r != nullptr; r = r->next) {
            list->items.emplace_back(shownName(r));
        }
        list->items.emplace_back(kUseExisting);
        int32_t choice = gRememberedChoice;
        // With no choice yet, a user without unlocked scripts starts on the first template marked
        // by an underscore, others on the first without one.
        if (choice < 0) {
            choice = firstTemplate(!userHasScripts());
        }
        // The templates are loaded anew for each dialog, so a remembered index may lie past the
        // end of a shorter list.
        if (choice < 0 || choice >= static_cast<int32_t>(list->items.size())) {
            choice = 0;
        }
        // Has to come before select, which with proposeName false fills the field only when it is
        // empty.
        control(kNameField)->text = mProposal;
        select(choice, false);
    }

    void command(int32_t id) override {
        if (id == kTemplateList) {
            select(control(kTemplateList)->selectedItem, true);
        } else if (id == kOkButton || id == kDialogOk || id == (kDialogDoubleClick | kTemplateList)) {
            // A double click on a row counts as OK. createNewScript reads the choice and the name
            // after the dialog has ended.
            end(kDialogOk);
        } else if (id == kCancelButton || id == kDialogCancel) {
            end(0);
        }
    }

    int32_t choice() const { return control(kTemplateList)->selectedItem; }
    std::u16string name() const { return control(kNameField)->text.substr(0, 256); }

private:
    static bool userHasScripts() {
        for (const ScriptRecord* r = gScriptList.first; r != nullptr; r = r->next) {
            if ((r->flags & kScriptFlagLocked) == 0) {
                return true;
            }
        }
        return false;
    }
    // The first template whose name begins with "_" (underscored) or not.
    static int32_t firstTemplate(bool underscored) {
        int32_t i = 0;
        for (const ScriptRecord* r = gTemplateList.first; r != nullptr; r = r->next, ++i) {
            if ((r->name[0] == u'_') == underscored) {
                return i;
            }
        }
        // Also the answer when no template matches. Row 0 exists even without templates, because
        // of the extra row.
        return 0;
    }
    void select(int32_t index, bool proposeName) {
        DialogControl* list = control(kTemplateList);
        list->selectedItem = index;
        gRememberedChoice = index;
        DialogControl* name = control(kNameField);
        const ScriptRecord* chosen = templateAt(index);
        if (chosen == nullptr) {
            control(kDescriptionText)->text = kUseExistingText;
            name->enabled = false;
            return;
        }
        control(kDescriptionText)->text = chosen->description != nullptr ? chosen->description : u"";
        name->enabled = true;
        if (proposeName || name->text.empty()) {
            name->text = makeUniqueName(shownName(chosen));
        }
    }

    std::u16string mProposal;
};

void loadTemplates() {
    char16_t folder[kMaxPath];
    if (resourcePath(folder, u"ZelScript Templates")) {
        loadScriptStore(false, folder, &gTemplateList);
    }
}

void freeTemplates() {
    // Takes the first record each time, so the loop relies on freeScriptRecord unlinking it from
    // the list.
    while (ScriptRecord* record = gTemplateList.first) {
        freeScriptRecord(record, &gTemplateList);
    }
}

// The name check of the dialog and the prompts; the message when refused.
bool acceptName(const std::u16string& name, const char16_t* ownName) {
    if (!isValidScriptName(name.c_str())) {
        message(scriptNameRuleMessage());
        return false;
    }
    // A rename passes its present name, whose own folder would otherwise count as taken. New
    // scripts and copies pass nullptr, so every existing folder counts.
    if ((ownName == nullptr || name != ownName) && scriptFolderExists(name.c_str())) {
        message(kNameInUse);
        return false;
    }
    return true;
}

}  // namespace

// Python names are held to lower-case ASCII letters, digits and underscores, with no digit first:
// "tool_2" passes, "2tool" and "Tool" do not.
bool isValidScriptFileName(const char16_t* name, bool isPython) {
    const size_t length = name != nullptr ? wideLength(name) : 0;
    if (length == 0 || length > kMaxScriptNameChars) {
        return false;
    }
    if (!isPython) {
        return isValidScriptName(name);
    }
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        const bool digit = c >= u'0' && c <= u'9';
        if (!(digit || c == u'_' || (c >= u'a' && c <= u'z')) || (i == 0 && digit)) {
            return false;
        }
    }
    return true;
}

// Goes through the folder and compares without regard to case, so "foo" finds "Foo" even where the
// file system tells them apart. Plain files do not count, and a folder that cannot be opened gives
// false.
bool scriptFolderExists(const char16_t* name) {
    const fs::path folder = scriptsFolderPath();
    std::error_code error;
    if (name == nullptr || folder.empty()) {
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_directory(error) &&
            compareNoCase(utf8ToUtf16(entry.path().filename().string()).c_str(), name) == 0) {
            return true;
        }
    }
    return false;
}

// A free name comes back unchanged. Otherwise numbers are tried from 2: with "Foo" and "Foo (2)"
// present the result is "Foo (3)". The search ends at 255 whether or not that one is free, so the
// result is a proposal that acceptName still has to check.
std::u16string makeUniqueName(const char16_t* name) {
    if (!scriptFolderExists(name)) {
        return name;
    }
    std::u16string candidate;
    for (int32_t n = 2; n <= 255; ++n) {
        char16_t text[kScriptNameLength + 16];
        (void)formatWide(text, std::size(text), u"%s (%d)", name, n);
        candidate = text;
        if (!scriptFolderExists(text)) {
            break;
        }
    }
    return candidate;
}

bool createNewScript() {
    if (gDialogOpen) {
        return false;
    }
    std::u16string proposal = makeUniqueName(u"New ZelScript");
    for (;;) {
        loadTemplates();
        NewScriptDialog dialog(proposal);
        gDialogOpen = true;
        const int32_t result = uiHost().runDialog(dialog);
        gDialogOpen = false;
        if (result != kDialogOk) {
            freeTemplates();
            return false;
        }
        const ScriptRecord* chosen = templateAt(dialog.choice());
        if (chosen == nullptr) {
            freeTemplates();
            script_hooks::openScriptInEditor(nullptr);
            return true;
        }
        const std::u16string name = dialog.name();
        if (!acceptName(name, nullptr)) {
            proposal = name;
            freeTemplates();
            continue;
        }
        char16_t folder[kMaxPath];
        // Copied before freeTemplates, because chosen points into the list. The underscore stays,
        // since this is the name of the template's folder and not the one shown.
        const std::u16string templateName = chosen->name;
        freeTemplates();
        if (!resourcePath(folder, u"ZelScript Templates")) {
            return false;
        }
        const std::u16string source = utf8ToUtf16((fs::path(utf16ToUtf8(folder)) / utf16ToUtf8(templateName)).string());
        return copyScriptFolderAndEdit(source.c_str(), name.c_str()) != nullptr;
    }
}

// An empty result means a null record or a cancelled prompt. It cannot be an answer, because
// acceptName refuses empty names.
std::u16string promptScriptName(const ScriptRecord* record, bool copyMode) {
    if (record == nullptr) {
        return {};
    }
    std::u16string proposal = record->name;
    if (copyMode) {
        char16_t text[kScriptNameLength + 32];
        (void)formatWide(text, std::size(text), u"%s - Copy", record->name);
        proposal = text;
        // The first copy carries no number; after "Foo - Copy" come "Foo - Copy (1)", "Foo - Copy
        // (2)" and so on.
        for (int32_t n = 1; scriptFolderExists(proposal.c_str()) && n <= 255; ++n) {
            (void)formatWide(text, std::size(text), u"%s - Copy (%d)", record->name, n);
            proposal = text;
        }
    }
    for (;;) {
        const std::optional<std::u16string> answer = uiHost().promptForText(u"Name ZelScript:", proposal);
        if (!answer) {
            return {};
        }
        if (acceptName(*answer, copyMode ? nullptr : record->name)) {
            return *answer;
        }
        proposal = *answer;
    }
}

ScriptRecord* copyScriptFolderAndEdit(const char16_t* source, const char16_t* name) {
    const fs::path folder = scriptsFolderPath();
    if (source == nullptr || name == nullptr || folder.empty() || !isValidScriptName(name)) {
        return nullptr;
    }
    std::error_code error;
    fs::copy(fs::path(utf16ToUtf8(source)), folder / utf16ToUtf8(name), fs::copy_options::recursive, error);
    // Reads the scripts from disk again so that the new folder gets a record. Finding that record
    // is what decides between success and the message.
    loadScriptStore(true, nullptr, nullptr);
    ScriptRecord* record = findScriptByName(name);
    if (record == nullptr) {
        message(u"Cannot find ZelScript duplicate to edit.");
        return nullptr;
    }
    script_hooks::openScriptInEditor(record);
    return record;
}

// A null record needs no check of its own: promptScriptName answers it with an empty name, and the
// return comes before record is used.
ScriptRecord* duplicateScript(ScriptRecord* record) {
    const std::u16string name = promptScriptName(record, true);
    if (name.empty()) {
        return nullptr;
    }
    const std::u16string source = utf8ToUtf16((scriptsFolderPath() / utf16ToUtf8(record->name)).string());
    return copyScriptFolderAndEdit(source.c_str(), name.c_str());
}
