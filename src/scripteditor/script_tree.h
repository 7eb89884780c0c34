// The script editor's tree of the ZelScripts folder without its view: one
// entry per script of the store with the files of its folder below, the
// images the entries show, the context menu and its commands (run, copy,
// rename, delete, export, add a file, recover a backup, open the folder) and
// the rules that protect locked scripts and every script's run.py.
// Main thread only; the Tk view draws entries() and sends clicks here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scripteditor/scripteditor.h"

enum class ScriptTreeImage : uint8_t {
    kOpenFolder,
    kOpenFolderLocked,
    kClosedFolder,
    kClosedFolderLocked,
    kPythonFile,
    kPythonFileError,
    kLockedOrBackupFile,
    kOtherFile,
};
constexpr int32_t kScriptTreeImageCount = 8;

// The panel's width: this at first, widened for long names up to the maximum.
constexpr int32_t kScriptTreeWidth = 200;
constexpr int32_t kScriptTreeMaxWidth = 320;
// Room right of a script entry's text.
constexpr int32_t kScriptTreeTextMargin = 72;
// Left edge of a script entry's text (the image before it).
constexpr int32_t kScriptTreeTextLeft = 26;

// The tree menu's commands.
enum ScriptTreeCommand : int32_t {
    kTreeOpenInExplorer = 1,
    kTreeRename = 2,
    kTreeDelete = 3,
    kTreeCopy = 4,
    kTreeRunOrStop = 5,
    kTreeAddFile = 6,
    kTreeExport = 7,
    kTreeRecoverBackup = 8,
};

struct ScriptTreeMenuItem {
    std::u16string text;
    int32_t id = 0;   // 0: a separating line
};

struct ScriptTreeFile {
    std::u16string name;   // file name with extension
    ScriptTreeImage image = ScriptTreeImage::kOtherFile;
};

struct ScriptTreeEntry {
    std::u16string name;   // the script's name
    ScriptTreeImage image = ScriptTreeImage::kClosedFolder;
    bool expanded = false;
    std::vector<ScriptTreeFile> files;   // sorted by name, case ignored
};

// What the tree reaches outside itself; each may be empty (then nothing).
struct ScriptTreeHooks {
    // Closes the script's open documents (all when path is empty).
    std::function<void(uint32_t scriptId, const std::u16string& path)> closeDocuments;
    // Open documents at oldPath, or under the folder oldPath, take newPath.
    std::function<void(const std::u16string& oldPath, const std::u16string& newPath)> moveDocuments;
    // Opens the file of the script in the editor.
    std::function<void(ScriptRecord* record, const std::u16string& path)> openInEditor;
    std::function<bool(uint32_t scriptId, const std::u16string& backupPath)> recoverBackup;
    // Opens a folder with the desktop.
    std::function<void(const std::u16string& folder)> openFolder;
    // Pixel width of an entry's text; 7 per character when empty.
    std::function<int32_t(const std::u16string& text)> measureText;
    // After entries, images, the selection or the width changed.
    std::function<void()> changed;
    std::function<void()> refreshTitle;
};

class ScriptTree {
public:
    ScriptTreeHooks hooks;

    // Entries for every script of the store, in store order; width 200.
    void createScriptTree();
    // Brings the script's entry in line with its folder, adding it when missing.
    void addScriptToTree(ScriptRecord* record);
    // Closes the script's documents and deletes its entry.
    void removeScriptFromTree(ScriptRecord* record);
    // False when the script has no entry.
    bool refreshScriptTreeItem(ScriptRecord* record);
    // Expands the script's entry and selects the file (empty: run.py). False
    // without a script.
    bool selectScriptFileInTree(ScriptRecord* record, const std::u16string& fileName);
    void setTreeFileIcon(ScriptRecord* record, const std::u16string& path, bool error);

    // The view's notices. An entry is named by its script's name and its file
    // name (empty for the script entry).
    void itemExpanded(const std::u16string& scriptName, bool expanded);
    // A selection by the mouse or the keyboard: opens a Python or backup file.
    void selectionChanged(const std::u16string& scriptName, const std::u16string& fileName);
    // Return or double-click: true when handled (a collapsed script entry
    // opens its run.py); the view's own handling stops then.
    bool openTreeItem(const std::u16string& scriptName, const std::u16string& fileName);
    // Delete on the selected entry.
    bool deleteTreeItem(const std::u16string& scriptName, const std::u16string& fileName);
    // The menu of a right-click; remembers the script and path for the command.
    std::vector<ScriptTreeMenuItem> showTreeContextMenu(const std::u16string& scriptName,
                                                         const std::u16string& fileName);
    void runTreeCommand(int32_t command);

    bool renameScriptOrFile(ScriptRecord* record, const std::u16string& path);
    bool deleteScriptOrFile(ScriptRecord* record, const std::u16string& path);
    // The new file's path; empty when nothing was added.
    std::u16string addScriptFile(ScriptRecord* record);

    const std::vector<ScriptTreeEntry>& entries() const { return entries_; }
    int32_t treeWidth() const { return width_; }
    // The selected entry: script name and file name; both empty for none.
    const std::u16string& selectedScript() const { return selectedScript_; }
    const std::u16string& selectedFile() const { return selectedFile_; }
    void clear();

private:
    ScriptTreeEntry* entryOf(const std::u16string& scriptName);
    void fill(ScriptTreeEntry& entry, ScriptRecord* record);
    void widenFor(const std::u16string& name);
    void changed();

    std::vector<ScriptTreeEntry> entries_;
    int32_t width_ = kScriptTreeWidth;
    std::u16string selectedScript_;
    std::u16string selectedFile_;
    uint32_t menuScript_ = 0;
    std::u16string menuPath_;
};

// The editor's one tree.
ScriptTree& scriptTree();

// The folder of a script (no closing '/') and a file in it; empty when the
// path does not fit.
std::u16string scriptFolderOf(const ScriptRecord* record);
// The image of a file of a script folder by its name.
ScriptTreeImage scriptTreeFileImage(const std::u16string& fileName, bool locked);
// The name prompt for a file of a script folder: path in, the new path out.
// False when cancelled; an unchanged name gives true and the same path.
bool promptScriptFileName(std::u16string& path);
