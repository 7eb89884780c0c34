// The script tree's entries, images, menu and commands. The folders and
// files are the truth: entries follow the store's listings, and every command
// that changes a folder lists the store again.
#include "scripteditor/script_tree.h"

#include <algorithm>
#include <optional>

#include "scripteditor/scripteditor_internal.h"
#include "utils/str.h"
#include "utils/utils.h"

namespace {

// Holds an in-memory list of scripts with the files in their folders and carries out the menu
// commands on them. An entry is tied to its script record only by name, compared without case, so
// a rename has to change both. A right-click stores a script id and a path, and runTreeCommand
// later acts on that pair. Deleting or adding a file changes the disk and then lists the store
// again, while renaming patches the entries in place. Editor, desktop and view are reached through
// hooks, each tested before it is called.
constexpr char16_t kMainFileName[] = u"run.py";
constexpr char16_t kBackupEnding[] = u".py.backup";
constexpr int32_t kDefaultCharacterWidth = 7;
constexpr int32_t kMaxProposedFile = 255;

// The length test comes first because a text shorter than the ending would make size minus length
// wrap around and point outside the string.
bool endsWithNoCase(const std::u16string& text, const char16_t* ending) {
    const size_t length = wideLength(ending);
    return text.size() >= length && compareNoCase(text.c_str() + text.size() - length, ending) == 0;
}

bool sameNoCase(const std::u16string& a, const std::u16string& b) { return compareNoCase(a.c_str(), b.c_str()) == 0; }

// Names that differ only in case compare as equal at first, so the plain comparison breaks the
// tie: "Run" comes before "run". This gives the sorts and the lower_bound searches one fixed
// order.
bool lessNoCase(const std::u16string& a, const std::u16string& b) {
    const int order = compareNoCase(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
}

// Only '/' separates parts. A path without one comes back whole, and an empty path gives an empty
// name, which deleteScriptOrFile relies on when it is asked to delete a whole script.
std::u16string fileNameOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string folderOfPath(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool isLocked(const ScriptRecord* record) { return (record->flags & kScriptFlagLocked) != 0; }

void message(const char16_t* text) { showMessageBox(0, text); }

// Only kYes counts as consent; every other answer leaves things as they are.
bool askUser(const std::u16string& text) { return askYesNo(text.c_str(), 0, true) == kYes; }

ScriptTreeImage folderImage(bool expanded, bool locked) {
    if (expanded) return locked ? ScriptTreeImage::kOpenFolderLocked : ScriptTreeImage::kOpenFolder;
    return locked ? ScriptTreeImage::kClosedFolderLocked : ScriptTreeImage::kClosedFolder;
}

// Folders and kOtherFile are left out, so selecting a file such as settings.json marks it but
// opens nothing.
bool opensInEditor(ScriptTreeImage image) {
    return image == ScriptTreeImage::kPythonFile || image == ScriptTreeImage::kPythonFileError ||
           image == ScriptTreeImage::kLockedOrBackupFile;
}

// Replaces the first %s only and inserts the argument as plain text, so a percent sign inside a
// script or file name is not read as a format.
std::u16string formatOne(const char16_t* format, const std::u16string& argument) {
    std::u16string text = format;
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, argument);
    return text;
}

}  // namespace

ScriptTree& scriptTree() {
    // The object is never deleted, so its destructor does not run at exit and the reference stays
    // valid while other static objects are torn down.
    static ScriptTree* tree = new ScriptTree;   // lives until the process ends
    return *tree;
}

std::u16string scriptFolderOf(const ScriptRecord* record) {
    char16_t folder[kMaxPath];
    // An empty result stands for both a missing record and a path that could not be built. fill()
    // then treats each listed file as gone.
    if (record == nullptr || !zelScriptsPath(folder, record->name)) return {};
    return folder;
}

ScriptTreeImage scriptTreeFileImage(const std::u16string& fileName, bool locked) {
    if (endsWithNoCase(fileName, u".py")) return locked ? ScriptTreeImage::kLockedOrBackupFile : ScriptTreeImage::kPythonFile;
    // A name like "run.py.backup" does not end in ".py", so it gets past the test above and is
    // recognised here. Its image is the same whether or not the script is locked.
    if (endsWithNoCase(fileName, kBackupEnding)) return ScriptTreeImage::kLockedOrBackupFile;
    return ScriptTreeImage::kOtherFile;
}

// Lets the user edit only the part before the last dot and puts the old extension back, so a
// rename cannot change a file's kind. The prompt repeats until the name is accepted or cancelled,
// and path is written only when a new name is accepted.
bool promptScriptFileName(std::u16string& path) {
    const std::u16string folder = folderOfPath(path);
    const std::u16string fileName = fileNameOf(path);
    // The last dot splits the name: "notes.old.txt" gives the stem "notes.old" and the extension
    // ".txt".
    const size_t dot = fileName.find_last_of(u'.');
    const std::u16string stem = dot == std::u16string::npos ? fileName : fileName.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : fileName.substr(dot);
    // Only the first three characters are compared, without case, so ".PY" and longer extensions
    // that begin with ".py" also get the Python naming rules.
    const bool isPython = extension.size() >= 3 && compareNoCaseN(extension.c_str(), u".py", 3) == 0;
    std::u16string proposal = stem;
    for (;;) {
        const std::optional<std::u16string> answer = uiHost().promptForText(
            isPython ? u"Name Script File (use lower case, and _ in place of space):" : u"Name File:", proposal);
        if (!answer) return false;
        // The answer becomes the next proposal, so after a refusal the user corrects the typed
        // text instead of starting from the old name.
        proposal = *answer;
        if (proposal.empty() || proposal.size() > kMaxScriptNameChars ||
            !isValidScriptFileName(proposal.c_str(), isPython)) {
            message(isPython ? u"Please enter a filename between 1 and 63 characters long, all lower case characters, "
                               u"numbers (as long as it does not begin with one) and using _ in place of space."
                             : u"Please enter a filename between 1 and 63 characters long without any of the "
                               u"following characters:\n\n\\ / ? % * : | \" < >");
            continue;
        }
        // This has to come before the test for an existing file, since a file keeping its own name
        // would be found on disk and refused as already in use.
        if (proposal == stem) return true;
        const std::u16string candidate = folder + u"/" + proposal + extension;
        if (fileExists(candidate.c_str())) {
            message(u"That filename is already in use.");
            continue;
        }
        path = candidate;
        return true;
    }
}

void ScriptTree::changed() {
    if (hooks.changed) hooks.changed();
}

// The hooks stay in place. With menuScript_ at 0, a command from a menu opened earlier finds no
// script and does nothing.
void ScriptTree::clear() {
    entries_.clear();
    width_ = kScriptTreeWidth;
    selectedScript_.clear();
    selectedFile_.clear();
    menuScript_ = 0;
    menuPath_.clear();
}

// The pointer leads into entries_, so inserting, erasing or sorting entries makes it stale. Look
// the entry up again after such a step, and after a hook or call that may change the tree.
ScriptTreeEntry* ScriptTree::entryOf(const std::u16string& scriptName) {
    for (ScriptTreeEntry& entry : entries_) {
        if (sameNoCase(entry.name, scriptName)) return &entry;
    }
    return nullptr;
}

// The width only grows until clear() resets it. At 7 pixels per character, 10 characters need 26 +
// 70 + 72 = 168 and the width stays 200; 20 characters need 238 and widen it; 40 would need 378
// and are held at 320.
void ScriptTree::widenFor(const std::u16string& name) {
    const int32_t text = hooks.measureText ? hooks.measureText(name)
                                           : static_cast<int32_t>(name.size()) * kDefaultCharacterWidth;
    width_ = std::max(width_, std::min(kScriptTreeMaxWidth, kScriptTreeTextLeft + text + kScriptTreeTextMargin));
}

// Rebuilds from nothing, so expansion, selection and error images are lost. The store's list is
// walked in its own order, but addScriptToTree inserts by name and the entries end up sorted.
void ScriptTree::createScriptTree() {
    clear();
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        addScriptToTree(record);
    }
    // Each added script has already sent this notice; the extra call covers an empty store, where
    // the view must still learn that the old entries are gone.
    changed();
}

// Works in two passes: first drop files that no longer exist, then add those not yet listed. Files
// already listed keep their entry, so an error image outlives a refresh. It sends no change notice
// itself; the callers do that.
void ScriptTree::fill(ScriptTreeEntry& entry, ScriptRecord* record) {
    const std::u16string folder = scriptFolderOf(record);
    // Files that are gone lose their entries and their documents.
    for (size_t i = 0; i < entry.files.size();) {
        const std::u16string path = folder + u"/" + entry.files[i].name;
        if (!folder.empty() && fileExists(path.c_str())) {
            ++i;
            continue;
        }
        if (hooks.closeDocuments) hooks.closeDocuments(record->id, path);
        // The selected file is compared while its entry still exists. Only the file part is
        // cleared, so the script itself stays selected.
        if (sameNoCase(entry.name, selectedScript_) && sameNoCase(entry.files[i].name, selectedFile_)) {
            selectedFile_.clear();
        }
        // The index is not advanced after erasing, because the next file has moved into this
        // place.
        entry.files.erase(entry.files.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (folder.empty()) return;
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool isFolder = false;
    while (nextFolderEntry(folder.c_str(), &handle, name, &isFolder)) {
        // Subfolders get no entry; the tree is one level deep below a script.
        if (isFolder) continue;
        const std::u16string fileName = name;
        const bool known = std::any_of(entry.files.begin(), entry.files.end(),
                                       [&](const ScriptTreeFile& file) { return sameNoCase(file.name, fileName); });
        if (known) continue;
        ScriptTreeFile file{fileName, scriptTreeFileImage(fileName, isLocked(record))};
        // The binary search needs files to be in lessNoCase order already, which is why renaming a
        // file sorts the list again. With "a.py" and "run.py" present, "b.py" goes between them.
        const auto at = std::lower_bound(entry.files.begin(), entry.files.end(), file,
                                         [](const ScriptTreeFile& a, const ScriptTreeFile& b) {
                                             return lessNoCase(a.name, b.name);
                                         });
        entry.files.insert(at, std::move(file));
    }
}

// Finds the entry or creates a collapsed one, then fills it from the folder. Calling it again for
// the same script adds no second entry and keeps the expanded state.
void ScriptTree::addScriptToTree(ScriptRecord* record) {
    if (record == nullptr) return;
    ScriptTreeEntry* entry = entryOf(record->name);
    if (entry == nullptr) {
        ScriptTreeEntry fresh;
        fresh.name = record->name;
        fresh.image = folderImage(false, isLocked(record));
        const auto at = std::lower_bound(entries_.begin(), entries_.end(), fresh,
                                         [](const ScriptTreeEntry& a, const ScriptTreeEntry& b) {
                                             return lessNoCase(a.name, b.name);
                                         });
        // Inserting can move the whole vector, so the pointer is taken from the iterator that
        // insert returns.
        entry = &*entries_.insert(at, std::move(fresh));
        // Only script names widen the panel; file names are not measured.
        widenFor(entry->name);
    }
    fill(*entry, record);
    changed();
}

// Unlike addScriptToTree, this never creates an entry, so a script the tree does not know is
// reported with false.
bool ScriptTree::refreshScriptTreeItem(ScriptRecord* record) {
    if (record == nullptr) return false;
    ScriptTreeEntry* entry = entryOf(record->name);
    if (entry == nullptr) return false;
    fill(*entry, record);
    changed();
    return true;
}

// The record must still be valid here, as its id and name are both read. Its documents are closed
// even when the tree has no entry for it.
void ScriptTree::removeScriptFromTree(ScriptRecord* record) {
    if (record == nullptr) return;
    if (hooks.closeDocuments) hooks.closeDocuments(record->id, {});
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!sameNoCase(entries_[i].name, record->name)) continue;
        if (sameNoCase(selectedScript_, record->name)) {
            selectedScript_.clear();
            selectedFile_.clear();
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    changed();
}

// False means only that there was no record; a script without an entry, or a file that is not
// listed, still gives true. In the latter case the entry is expanded but the previous selection
// stays. It marks the file without opening it.
bool ScriptTree::selectScriptFileInTree(ScriptRecord* record, const std::u16string& fileName) {
    if (record == nullptr) return false;
    const std::u16string wanted = fileName.empty() ? std::u16string(kMainFileName) : fileName;
    ScriptTreeEntry* entry = entryOf(record->name);
    if (entry == nullptr) return true;
    entry->expanded = true;
    entry->image = folderImage(true, isLocked(record));
    for (const ScriptTreeFile& file : entry->files) {
        if (sameNoCase(file.name, wanted)) {
            // The spelling stored in the entry is kept, not the caller's, which may differ in
            // case.
            selectedScript_ = entry->name;
            selectedFile_ = file.name;
            break;
        }
    }
    changed();
    return true;
}

// Matches by the last part of the path and sets a Python image whatever the extension is, so it is
// meant for Python files only. An error image takes precedence over the locked one; clearing the
// error brings back the image that fits the lock.
void ScriptTree::setTreeFileIcon(ScriptRecord* record, const std::u16string& path, bool error) {
    if (record == nullptr) return;
    ScriptTreeEntry* entry = entryOf(record->name);
    if (entry == nullptr) return;
    const std::u16string name = fileNameOf(path);
    for (ScriptTreeFile& file : entry->files) {
        if (!sameNoCase(file.name, name)) continue;
        file.image = error ? ScriptTreeImage::kPythonFileError
                           : (isLocked(record) ? ScriptTreeImage::kLockedOrBackupFile : ScriptTreeImage::kPythonFile);
        changed();
        return;
    }
}

void ScriptTree::itemExpanded(const std::u16string& scriptName, bool expanded) {
    ScriptTreeEntry* entry = entryOf(scriptName);
    if (entry == nullptr) return;
    ScriptRecord* record = findScriptByName(entry->name.c_str());
    entry->expanded = expanded;
    // The image is stored, not worked out when drawn, so it has to be set again whenever expanded
    // changes. A script whose record cannot be found is shown as unlocked.
    entry->image = folderImage(expanded, record != nullptr && isLocked(record));
}

// The selection is stored even when no entry matches. An empty file name means the script's own
// row, which opens nothing.
void ScriptTree::selectionChanged(const std::u16string& scriptName, const std::u16string& fileName) {
    selectedScript_ = scriptName;
    selectedFile_ = fileName;
    ScriptTreeEntry* entry = entryOf(scriptName);
    if (entry == nullptr || fileName.empty()) return;
    for (const ScriptTreeFile& file : entry->files) {
        if (!sameNoCase(file.name, fileName) || !opensInEditor(file.image)) continue;
        ScriptRecord* record = findScriptByName(entry->name.c_str());
        if (record != nullptr && hooks.openInEditor) {
            hooks.openInEditor(record, scriptFolderOf(record) + u"/" + file.name);
        }
        return;
    }
}

// Returns false for a file row, an expanded entry or an unknown script, leaving those to the view.
// After the hook has run, the entry is looked up afresh by selectScriptFileInTree, so the pointer
// found here is not used again.
bool ScriptTree::openTreeItem(const std::u16string& scriptName, const std::u16string& fileName) {
    ScriptTreeEntry* entry = entryOf(scriptName);
    if (entry == nullptr || !fileName.empty() || entry->expanded) return false;
    ScriptRecord* record = findScriptByName(entry->name.c_str());
    if (record == nullptr) return false;
    if (hooks.openInEditor) hooks.openInEditor(record, scriptFolderOf(record) + u"/" + kMainFileName);
    (void)selectScriptFileInTree(record, {});
    return true;
}

bool ScriptTree::deleteTreeItem(const std::u16string& scriptName, const std::u16string& fileName) {
    ScriptRecord* record = findScriptByName(scriptName.c_str());
    if (record == nullptr) return false;
    // An empty path stands for the whole script, in deleting and in renaming alike, so a file must
    // never arrive here with its name lost.
    return deleteScriptOrFile(record, fileName.empty() ? std::u16string() : scriptFolderOf(record) + u"/" + fileName);
}

std::vector<ScriptTreeMenuItem> ScriptTree::showTreeContextMenu(const std::u16string& scriptName,
                                                                const std::u16string& fileName) {
    ScriptRecord* record = findScriptByName(scriptName.c_str());
    // The id is kept instead of the record pointer, so a script that disappears while the menu is
    // open is simply not found when the command runs.
    menuScript_ = record != nullptr ? record->id : 0;
    menuPath_ = record != nullptr && !fileName.empty() ? scriptFolderOf(record) + u"/" + fileName : std::u16string();
    if (record == nullptr) return {};
    if (!fileName.empty()) {
        // A backup file is offered recovery in place of renaming.
        if (endsWithNoCase(fileName, kBackupEnding)) {
            return {{u"Recover Backup File", kTreeRecoverBackup}, {u"Delete\tDel", kTreeDelete}};
        }
        return {{u"Rename...", kTreeRename}, {u"Delete\tDel", kTreeDelete}};
    }
    std::u16string run = record->state == kScriptRunning ? u"Stop" : u"Run";
    run += u" '" + std::u16string(record->name) + u"'\tCtrl+R";
    return {{run, kTreeRunOrStop},
            {{}, 0},
            {u"Add Script File...", kTreeAddFile},
            {{}, 0},
            {isLocked(record) ? u"Make Editable Copy..." : u"Make Copy...", kTreeCopy},
            {u"Rename...", kTreeRename},
            {u"Delete\tDel", kTreeDelete},
            {{}, 0},
            {u"Export...", kTreeExport},
            {{}, 0},
            {u"Open in Explorer", kTreeOpenInExplorer}};
}

void ScriptTree::runTreeCommand(int32_t command) {
    ScriptRecord* record = menuScript_ != 0 ? findScriptById(static_cast<int32_t>(menuScript_)) : nullptr;
    if (record == nullptr) return;
    // Commands take the path by reference, and clear() or another right-click changes menuPath_,
    // so they work on a copy.
    const std::u16string path = menuPath_;
    switch (command) {
        case kTreeOpenInExplorer:
            if (hooks.openFolder) hooks.openFolder(scriptFolderOf(record));
            break;
        case kTreeRename: (void)renameScriptOrFile(record, path); break;
        case kTreeDelete: (void)deleteScriptOrFile(record, path); break;
        case kTreeCopy: (void)duplicateScript(record); break;
        case kTreeRunOrStop:
            // The state is read again here and may differ from the menu's text: if the script
            // ended while the menu showed "Stop", the command starts it.
            if (record->state == kScriptRunning) {
                (void)stopScript(record, false);
            } else {
                runScript(record);
            }
            break;
        case kTreeAddFile: (void)addScriptFile(record); break;
        case kTreeExport: (void)exportScriptWithDialog(record); break;
        case kTreeRecoverBackup:
            // The selection is dropped only when the hook reports success; a failed recovery
            // leaves the tree as it was.
            if (hooks.recoverBackup && hooks.recoverBackup(record->id, path)) {
                selectedScript_.clear();
                selectedFile_.clear();
                changed();
            }
            break;
        default: break;
    }
}

// An empty path renames the script with its folder, any other path one file in it. The disk is
// changed first and the open documents, entries and selection follow, so a failed rename leaves
// them all untouched.
bool ScriptTree::renameScriptOrFile(ScriptRecord* record, const std::u16string& path) {
    if (record == nullptr) return false;
    if (isLocked(record)) {
        message(u"This ZelScript is locked and cannot be renamed.\n\nTo create an editable copy, right-click its "
                u"folder and choose Make Editable Copy.");
        return false;
    }
    if (!path.empty()) {
        if (sameNoCase(fileNameOf(path), kMainFileName)) {
            message(u"This is the main ZelScript file and cannot be renamed.\n\nTo rename the ZelScript, right-click "
                    u"its folder and choose Rename from there.");
            return false;
        }
        std::u16string newPath = path;
        if (!promptScriptFileName(newPath)) return false;
        // An unchanged name skips the disk work but still counts as success and refreshes the view
        // and the title. For renameFile, a result other than nullptr means failure.
        if (newPath != path) {
            // A failed rename moves nothing: documents and entry stay.
            if (renameFile(path.c_str(), newPath.c_str()) != nullptr) {
                message(u"This file could not be renamed.");
                return false;
            }
            if (hooks.moveDocuments) hooks.moveDocuments(path, newPath);
            if (ScriptTreeEntry* entry = entryOf(record->name)) {
                const std::u16string oldName = fileNameOf(path);
                for (ScriptTreeFile& file : entry->files) {
                    // The image can stay, because the prompt keeps the extension.
                    if (sameNoCase(file.name, oldName)) file.name = fileNameOf(newPath);
                }
                // Restores the order that the binary search in fill() depends on.
                std::sort(entry->files.begin(), entry->files.end(),
                          [](const ScriptTreeFile& a, const ScriptTreeFile& b) { return lessNoCase(a.name, b.name); });
                if (sameNoCase(selectedScript_, entry->name) && sameNoCase(selectedFile_, oldName)) {
                    selectedFile_ = fileNameOf(newPath);
                }
            }
        }
    } else {
        const std::u16string name = promptScriptName(record, false);
        if (name.empty()) return false;
        // Taken before record->name changes, since the folder is worked out from that name.
        const std::u16string oldFolder = scriptFolderOf(record);
        char16_t newFolder[kMaxPath];
        if (!zelScriptsPath(newFolder, name.c_str())) return false;
        if (name != record->name) {
            (void)renameFile(oldFolder.c_str(), newFolder);
            // Success is judged by what is on disk, the old folder gone and the new one present,
            // and not by the result of the call.
            if (fileExists(oldFolder.c_str()) || !fileExists(newFolder)) {
                message(u"This ZelScript could not be renamed.\n\nThis can happen when the folder is open in Explorer, "
                        u"or one of its files is open in another app.");
                return false;
            }
            // Every open document of the folder follows, not only run.py's.
            if (hooks.moveDocuments) hooks.moveDocuments(oldFolder, newFolder);
            // The entry can be found only under the old name, so record->name is overwritten after
            // this block.
            if (ScriptTreeEntry* entry = entryOf(record->name)) {
                // Compared before the entry takes its new name; afterwards the old selection would
                // no longer match.
                if (sameNoCase(selectedScript_, entry->name)) selectedScript_ = name;
                entry->name = name;
                // Sorting moves entries, so the entry pointer may lead to another script from here
                // on.
                std::sort(entries_.begin(), entries_.end(), [](const ScriptTreeEntry& a, const ScriptTreeEntry& b) {
                    return lessNoCase(a.name, b.name);
                });
            }
            wideCopy(record->name, kScriptNameLength, name.c_str());
            widenFor(name);
            script_hooks::requestScriptsPanelRebuild();
        }
    }
    changed();
    if (hooks.refreshTitle) hooks.refreshTitle();
    return true;
}

// Everything that is refused is checked before the user is asked: first a locked script, then
// files inside one, then run.py.
bool ScriptTree::deleteScriptOrFile(ScriptRecord* record, const std::u16string& path) {
    if (record == nullptr) return false;
    if (path.empty() && isLocked(record)) {
        message(u"This ZelScript is locked and cannot be deleted.");
        return false;
    }
    const std::u16string fileName = fileNameOf(path);
    // In a locked script only settings.json may be deleted: "helper.py" stops here, while
    // "settings.json" goes on to the question.
    if (!path.empty() && isLocked(record) && !sameNoCase(fileName, u"settings.json")) {
        message(u"This file belongs to a locked ZelScript and cannot be deleted.");
        return false;
    }
    if (!path.empty() && sameNoCase(fileName, kMainFileName)) {
        message(u"This is the main ZelScript file and cannot be deleted.\n\nTo delete the ZelScript, right-click its "
                u"folder and choose Delete from there.");
        return false;
    }
    const std::u16string question =
        path.empty() ? formatOne(u"Are you sure you want to delete ZelScript '%s'?", record->name)
                     : formatOne(u"Are you sure you want to delete the file '%s'?", fileName);
    if (!askUser(question)) return false;
    if (path.empty()) {
        (void)deleteFolderTree(scriptFolderOf(record).c_str());
    } else {
        (void)deleteFile(path.c_str());
    }
    // The listing frees a deleted script's record (its entry and documents go)
    // and drops the entries of deleted files.
    loadScriptStore(false, nullptr, nullptr);
    // The record may already be freed at this point, so only the tree's own state is touched from
    // here on.
    selectedScript_.clear();
    selectedFile_.clear();
    changed();
    return true;
}

// Returns an empty path when the script is locked, the prompt is cancelled or the file cannot be
// written. A new file starts with comment lines that show how to import it.
std::u16string ScriptTree::addScriptFile(ScriptRecord* record) {
    if (record == nullptr) return {};
    if (isLocked(record)) {
        message(u"This ZelScript is locked and cannot be amended.\n\nTo create an editable copy, right-click its "
                u"folder and choose Make Editable Copy.");
        return {};
    }
    const std::u16string folder = scriptFolderOf(record);
    std::u16string path = folder + u"/script.py";
    // Looks for a free name to propose: with script.py and script_2.py present it stops at
    // script_3.py. Numbering starts at 2 because the plain name counts as the first.
    for (int32_t n = 2; fileExists(path.c_str()) && n <= kMaxProposedFile; ++n) {
        path = folder + u"/script_" + utf8ToUtf16(std::to_string(n)) + u".py";
    }
    if (!promptScriptFileName(path)) return {};
    const std::u16string fileName = fileNameOf(path);
    // Import lines need the module name without its extension: "script_2.py" gives "script_2".
    const std::u16string stem = fileName.substr(0, fileName.find_last_of(u'.'));
    const std::u16string text = u"# " + fileName + u"\r\n# Additional script file for ZelScript '" +
                                std::u16string(record->name) +
                                u"'\n\r\n# To make visible to another file, add either of these lines near the top of "
                                u"it (without '#'):\r\n# from ." +
                                stem + u" import *\n\r\n# from . import " + stem + u"\r\n";
    FILE* file = openFile(path.c_str(), kOpenWrite, true, 0);
    if (file == nullptr) return {};
    const std::string bytes = utf16ToUtf8(text);
    const bool written = writeBytes(file, bytes.data(), bytes.size()) == nullptr;
    // closeFile stands first so that the file is closed even after a failed write. A failed close
    // counts as an error too, since buffered bytes may reach the disk only then.
    if (closeFile(file) != nullptr || !written) return {};
    // No entry is added by hand; showing the new file is left to the listing, which runs before
    // the editor opens it.
    loadScriptStore(false, nullptr, nullptr);
    if (hooks.openInEditor) hooks.openInEditor(record, path);
    return path;
}
