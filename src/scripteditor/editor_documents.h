// The script editor's open files: one EditorDocument per file, each with its
// own text document in the control's model, loaded and saved byte for byte.
// Saving never leaves the file missing: the saved version is copied to
// "<file>.backup", the text goes to "<file>.tmp", is synced and renamed over
// the file, then the backup is deleted. Every modified document gets its
// backup on the 30-second timer. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripteditor/script_text_model.h"

constexpr uint8_t kEditorDocumentModified = 0x01;
constexpr uint8_t kEditorDocumentBackupCopy = 0x02;   // a ".py.backup" file, read-only
// The backup timer's period.
constexpr int32_t kEditorBackupMilliseconds = 30000;

// What the documents need to know of a script.
struct EditorScriptInfo {
    bool exists = false;
    bool locked = false;
    std::u16string name;
};

struct EditorDocument {
    std::u16string path;            // full path; empty for the start document
    uint32_t scriptId = 0;          // 0 = no script (ids start at 1)
    uint8_t flags = 0;              // kEditorDocument* above
    ScriptTextDocument* document = nullptr;   // one reference while not shown
    int64_t anchor = 0;             // selection when the control last left it
    int64_t caret = 0;
    uint64_t fileTime = 0;          // last write when read or saved; 0 = unknown
};

class EditorDocuments {
public:
    // The model's current document becomes the start document (read-only).
    explicit EditorDocuments(ScriptTextModel& model);
    ~EditorDocuments();

    // Messages to the user ("File not found.", "Could not save ZelScript" ...);
    // a message box by default.
    std::function<void(const std::u16string&)> showMessage;
    // Called after the shown document or a modified flag changed.
    std::function<void()> refreshTitle;
    // Yes/no questions to the user; no by default.
    std::function<bool(const std::u16string&)> ask;
    // The script of an id; a missing script by default.
    std::function<EditorScriptInfo(uint32_t scriptId)> scriptInfo;
    // An editable copy of a locked script (the control's edit attempt).
    std::function<void(uint32_t scriptId)> duplicateScript;
    // After a backup was recovered: the store is read again.
    std::function<void()> reloadScriptStore;

    // Shows the file, opening it when it is not open yet. nullptr when it is missing or cannot be read.
    EditorDocument* loadEditorDocument(uint32_t scriptId, const std::u16string& path);
    // Switches the control; dropCurrent lets the shown document go (closing).
    void showEditorDocument(EditorDocument* document, bool dropCurrent = false);
    EditorDocument* currentEditorDocument() const;
    EditorDocument* startDocument() const { return documents_.front().get(); }
    EditorDocument* lastLeftDocument() const { return lastLeft_; }
    const std::vector<std::unique_ptr<EditorDocument>>& documents() const { return documents_; }

    // Writes the document's text to its file (or with backupOnly to its
    // backup file). False on failure, with "Could not save ZelScript" when
    // report is set; the old file stays whole and the text stays modified.
    bool saveScript(EditorDocument* document, bool backupOnly, bool report);
    // Every modified document; false when any failed (reported with report).
    bool saveModifiedDocuments(bool report);
    // Every open document of the script, modified or not.
    bool saveScriptFiles(uint32_t scriptId, bool report);
    // The timer's work: the backup file of every modified document.
    void writeBackups();
    // The control's save-point notices.
    void setCurrentDocumentModified(bool modified);

    // Closes the script's documents (all of them when path is empty).
    void closeScriptDocuments(uint32_t scriptId, const std::u16string& path);
    // Open documents at oldPath, or under the folder oldPath, move to newPath.
    void renameOpenDocumentPath(const std::u16string& oldPath, const std::u16string& newPath);
    // Files changed by other programs: asks, per script, to reload them.
    // Each change is asked about once.
    void checkOutsideChanges();
    // Replaces the file with its backup "<file>.backup" after asking when the
    // file exists, and opens it. False when nothing was recovered.
    bool recoverBackupFile(uint32_t scriptId, const std::u16string& backupPath);

    // Removes the error annotations and indicator from the script's documents.
    void clearScriptErrorMarks(uint32_t scriptId);

    // Typing into a read-only document: recovery of a backup copy, or an
    // editable copy of a locked script.
    void modifyAttemptReadOnly();

private:
    void report(const std::u16string& text);
    bool readDocumentFile(EditorDocument& document);

    ScriptTextModel& model_;
    std::vector<std::unique_ptr<EditorDocument>> documents_;
    EditorDocument* lastLeft_ = nullptr;
};

// Path comparison as the editor does it: exact, as the file system's.
bool sameEditorPath(const std::u16string& a, const std::u16string& b);
