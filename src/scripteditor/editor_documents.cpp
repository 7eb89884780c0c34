// The editor's open files: loading, switching, safe saving, backups and
// closing. Texts are read and written as raw bytes, in blocks, so a file of
// any content comes back byte for byte.
#include "scripteditor/editor_documents.h"

#include <cassert>

#include "utils/utils.h"

namespace {

// Read and write block size.
constexpr uint64_t kFileBlockBytes = 131072;

// The suffix is 7 characters long, the count recoverBackupFile cuts off to get back to the file's
// own path, so the two must change together.
std::u16string backupPathOf(const std::u16string& path) { return path + u".backup"; }

// The length test must come first: with a text shorter than the ending, the pointer below would
// start before the buffer.
bool endsWithNoCase(const std::u16string& text, const char16_t* ending) {
    const std::u16string end(ending);
    return text.size() >= end.size() && compareNoCase(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// Writes the bytes to path through "<path>.tmp", synced and renamed over it;
// the old file is untouched on any failure.
bool writeFileSafely(const std::u16string& path, const std::string& bytes) {
    // The temporary file lies in the target's own folder, so the final rename stays within one
    // file system and can replace the old file in a single step.
    const std::u16string temporary = path + u".tmp";
    FILE* file = openFile(temporary.c_str(), kOpenWrite, false, 0);
    if (file == nullptr) return false;
    bool written = true;
    // The first failed block ends the loop. 300000 bytes go out as 131072, 131072 and 37856; an
    // empty text skips the loop and still produces an empty file.
    for (uint64_t offset = 0; offset < bytes.size() && written; offset += kFileBlockBytes) {
        const uint64_t count = std::min<uint64_t>(kFileBlockBytes, bytes.size() - offset);
        written = writeBytes(file, bytes.data() + offset, count) == nullptr;
    }
    // Syncing comes before the rename, otherwise a crash could leave the final name on a file
    // whose data never reached the disk.
    if (written) written = syncFile(file) == nullptr;
    // The file is closed even after a failed write, and a close error counts as failure because a
    // delayed write error may only show up here.
    if (closeFile(file) != nullptr) written = false;
    if (written) written = replaceFileAtomically(temporary.c_str(), path.c_str()) == nullptr;
    if (!written) (void)deleteFile(temporary.c_str());
    return written;
}

}  // namespace

// Linux file names differ by case, so two files differing only in case are
// two documents.
bool sameEditorPath(const std::u16string& a, const std::u16string& b) { return a == b; }

EditorDocuments::EditorDocuments(ScriptTextModel& model) : model_(model) {
    // The start document keeps script id 0 and index 0. startDocument() and closeScriptDocuments,
    // which begins at index 1, both depend on that place.
    auto start = std::make_unique<EditorDocument>();
    start->document = model_.document();
    model_.setReadOnly(true);
    // The notices carry no document, so these callbacks mark whichever one is shown when they
    // fire.
    model_.onSavePointLeft = [this] {
        setCurrentDocumentModified(true);
        if (refreshTitle) refreshTitle();
    };
    model_.onModifyAttemptReadOnly = [this] { modifyAttemptReadOnly(); };
    model_.onSavePointReached = [this] {
        setCurrentDocumentModified(false);
        if (refreshTitle) refreshTitle();
    };
    documents_.push_back(std::move(start));
}

// Hidden records each own one reference, released here. The shown document is held by the model,
// and a record never shown has none.
EditorDocuments::~EditorDocuments() {
    ScriptTextDocument* shown = model_.document();
    for (const auto& document : documents_) {
        if (document->document != nullptr && document->document != shown) model_.releaseDocument(document->document);
    }
}

void EditorDocuments::report(const std::u16string& text) {
    if (showMessage) {
        showMessage(text);
    } else {
        showMessageBox(0, text.c_str());
    }
}

// The current record is found by comparing text documents with the model's, so there is no
// separate index to keep in step. The result is null when the model shows a document that has no
// record.
EditorDocument* EditorDocuments::currentEditorDocument() const {
    for (const auto& document : documents_) {
        if (document->document == model_.document()) return document.get();
    }
    return nullptr;
}

// Keeps the reference rule: a hidden record owns one reference, while the shown document is held
// by the model alone. With dropCurrent no reference is taken for the document being left, so the
// switch lets it go and its record must be removed afterwards.
void EditorDocuments::showEditorDocument(EditorDocument* document, bool dropCurrent) {
    EditorDocument* shown = currentEditorDocument();
    // Null or the document already shown is a no-op, so callers can hand back a remembered
    // document without testing it.
    if (document == shown || document == nullptr) return;
    if (shown != nullptr) {
        shown->anchor = model_.anchor();
        shown->caret = model_.caret();
        // The start document is not remembered as the last one left.
        if (shown->scriptId != 0) lastLeft_ = shown;
        // The record keeps its own reference while another is shown.
        if (!dropCurrent) model_.addRefDocument(shown->document);
    }
    // On first display the model creates an empty text document, and the record keeps its pointer
    // from then on.
    if (document->document == nullptr) {
        model_.setDocument(nullptr);
        document->document = model_.document();
    } else {
        model_.setDocument(document->document);
        // The control's reference is now the only one needed.
        model_.releaseDocument(document->document);
    }
    model_.setSelection(document->anchor, document->caret);
    // The start document and backup copies are forced read-only; for others the state the model
    // reports after the switch is kept.
    model_.setReadOnly(document->scriptId == 0 || (document->flags & kEditorDocumentBackupCopy) != 0 || model_.readOnly());
    if (refreshTitle) refreshTitle();
}

// Fills the model's current document, so the given record must already be shown. Returns false
// only when the file cannot be opened, and then the text is untouched.
bool EditorDocuments::readDocumentFile(EditorDocument& document) {
    FILE* file = openFile(document.path.c_str(), kOpenRead, false, 0);
    if (file == nullptr) return false;
    std::string bytes;
    std::string block(kFileBlockBytes, '\0');
    for (;;) {
        // readBytes returns how many bytes were not delivered. A file of 200000 bytes gives 0
        // missing, then 62144 missing, so 68928 are appended and the loop ends. A length that is
        // an exact multiple of the block takes one more read that adds nothing.
        const uint64_t missing = readBytes(file, block.data(), block.size());
        bytes.append(block.data(), block.size() - missing);
        if (missing != 0) break;
    }
    (void)closeFile(file);
    model_.setText(bytes);
    document.fileTime = fileWriteTime(document.path.c_str());
    model_.setSavePoint();
    return true;
}

EditorDocument* EditorDocuments::loadEditorDocument(uint32_t scriptId, const std::u16string& path) {
    if (!fileExists(path.c_str())) {
        report(u"File not found.");
        return nullptr;
    }
    // A file already open is only brought to the front, keeping its unsaved text and undo history.
    for (const auto& document : documents_) {
        if (document->scriptId != 0 && sameEditorPath(document->path, path)) {
            showEditorDocument(document.get());
            return document.get();
        }
    }
    // Remembered before the switch, so a failed read can go back to it.
    EditorDocument* previous = currentEditorDocument();
    auto record = std::make_unique<EditorDocument>();
    record->scriptId = scriptId;
    record->path = path;
    if (endsWithNoCase(path, u".py.backup")) record->flags |= kEditorDocumentBackupCopy;
    // The pointer stays valid after the move and when the vector grows, since only the owning
    // pointer moves.
    EditorDocument* document = record.get();
    // The record must be in the list before it is shown, because currentEditorDocument and the
    // save-point callbacks look it up there.
    documents_.push_back(std::move(record));
    showEditorDocument(document);

    // Writing needs the read-only state lifted, which showEditorDocument has just set for a backup
    // copy. Undo collection is off during loading so that undo cannot take the user back to an
    // empty text.
    model_.setReadOnly(false);
    model_.setUndoCollection(false);
    model_.setPythonStyling(true);
    model_.setKeywords(kPythonKeywords);
    model_.setModificationMask(kModInsertText | kModDeleteText);
    const bool read = readDocumentFile(*document);
    model_.setUndoCollection(true);
    model_.emptyUndoBuffer();
    if (!read) {
        report(u"Could not open ZelScript");
        // The new record is dropped without keeping a reference. It was added last, so pop_back
        // removes exactly this one.
        showEditorDocument(previous != nullptr ? previous : startDocument(), true);
        documents_.pop_back();
        // The switch just above recorded the failed document as last left; the pointer would
        // dangle once its record is gone.
        if (lastLeft_ == document) lastLeft_ = nullptr;
        if (refreshTitle) refreshTitle();
        return nullptr;
    }
    model_.setReadOnly((document->flags & kEditorDocumentBackupCopy) != 0);
    model_.gotoPosition(0);
    if (refreshTitle) refreshTitle();
    return document;
}

// The text comes from the model, not from the record, so the document must be the shown one;
// callers that save several switch to each first.
bool EditorDocuments::saveScript(EditorDocument* document, bool backupOnly, bool report) {
    assert(document == currentEditorDocument());
    if (document == nullptr || document->path.empty()) return false;
    const std::u16string backupPath = backupPathOf(document->path);
    const std::string& text = model_.text();
    // A backup leaves the save point, the modified flag and the file time alone, so the document
    // still counts as unsaved.
    if (backupOnly) return writeFileSafely(backupPath, text);

    // The last saved version survives under the backup name until the new
    // one is in place; an unsaved backup already there is newer and stays.
    if (fileExists(document->path.c_str()) && !fileExists(backupPath.c_str())) {
        (void)copyFile(document->path.c_str(), backupPath.c_str());
    }
    if (!writeFileSafely(document->path, text)) {
        if (report) this->report(u"Could not save ZelScript");
        return false;
    }
    // Taking the new write time keeps checkOutsideChanges from treating our own save as a change
    // by another program.
    document->fileTime = fileWriteTime(document->path.c_str());
    model_.setSavePoint();
    setCurrentDocumentModified(false);
    // The backup goes only after the new file is in place.
    if (fileExists(backupPath.c_str())) (void)deleteFile(backupPath.c_str());
    if (refreshTitle) refreshTitle();
    return true;
}

// A failure does not stop the loop: the remaining documents are still saved, and the result only
// tells that at least one failed.
bool EditorDocuments::saveModifiedDocuments(bool report) {
    EditorDocument* shown = currentEditorDocument();
    bool saved = true;
    for (const auto& document : documents_) {
        if ((document->flags & kEditorDocumentModified) == 0) continue;
        showEditorDocument(document.get());
        if (!saveScript(document.get(), false, report)) saved = false;
    }
    showEditorDocument(shown);
    return saved;
}

bool EditorDocuments::saveScriptFiles(uint32_t scriptId, bool report) {
    EditorDocument* shown = currentEditorDocument();
    bool saved = true;
    for (const auto& document : documents_) {
        // Id 0 belongs to the start document, which has no file, so it selects nothing and the
        // result is true.
        if (scriptId == 0 || document->scriptId != scriptId) continue;
        showEditorDocument(document.get());
        if (!saveScript(document.get(), false, report)) saved = false;
    }
    showEditorDocument(shown);
    return saved;
}

void EditorDocuments::writeBackups() {
    EditorDocument* shown = currentEditorDocument();
    for (const auto& document : documents_) {
        // Results are ignored because the modified flag stays set, so a failed backup is tried
        // again on the next call.
        if ((document->flags & kEditorDocumentModified) == 0 || document->path.empty()) continue;
        showEditorDocument(document.get());
        (void)saveScript(document.get(), true, false);
    }
    showEditorDocument(shown);
}

void EditorDocuments::setCurrentDocumentModified(bool modified) {
    EditorDocument* shown = currentEditorDocument();
    if (shown == nullptr) return;
    if (modified) {
        shown->flags |= kEditorDocumentModified;
    } else {
        // The complement is computed as int; the cast brings it back to the flag's width, 0xFE,
        // clearing only the modified bit.
        shown->flags &= static_cast<uint8_t>(~kEditorDocumentModified);
    }
}

// The index advances only past documents that stay, since erasing moves the next one into the same
// place.
void EditorDocuments::closeScriptDocuments(uint32_t scriptId, const std::u16string& path) {
    for (size_t i = 1; i < documents_.size();) {
        EditorDocument* document = documents_[i].get();
        if (document->scriptId != scriptId || (!path.empty() && !sameEditorPath(document->path, path))) {
            ++i;
            continue;
        }
        if (document == currentEditorDocument()) {
            // The replacement must not belong to the script being closed. For a nonzero id the
            // start document at index 0 already qualifies.
            EditorDocument* other = nullptr;
            for (const auto& candidate : documents_) {
                if (candidate->scriptId != scriptId) {
                    other = candidate.get();
                    break;
                }
            }
            showEditorDocument(other, true);
        } else if (document->document != nullptr) {
            // A hidden document's own reference has to be given back before its record disappears.
            model_.releaseDocument(document->document);
        }
        if (lastLeft_ == document) lastLeft_ = nullptr;
        documents_.erase(documents_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Only the path changes; text, selection and modified flag stay. With "/a/lib" renamed to
// "/a/util", "/a/lib/x.py" becomes "/a/util/x.py", while "/a/library.py" stays because the
// character after the prefix is not a slash. oldPath must therefore have no trailing slash.
void EditorDocuments::renameOpenDocumentPath(const std::u16string& oldPath, const std::u16string& newPath) {
    for (const auto& document : documents_) {
        if (document->path.empty()) continue;
        if (sameEditorPath(document->path, oldPath)) {
            document->path = newPath;
        } else if (document->path.size() > oldPath.size() && document->path[oldPath.size()] == u'/' &&
                   document->path.compare(0, oldPath.size(), oldPath) == 0) {
            // A file under a renamed folder.
            document->path = newPath + document->path.substr(oldPath.size());
        }
    }
}

void EditorDocuments::clearScriptErrorMarks(uint32_t scriptId) {
    EditorDocument* shown = currentEditorDocument();
    // Passing through the documents is not leaving them: Ctrl+Tab still goes
    // back to the one the user left.
    EditorDocument* lastLeft = lastLeft_;
    for (const auto& document : documents_) {
        if (document->scriptId != scriptId) continue;
        showEditorDocument(document.get());
        model_.annotationClearAll();
        // 8 is the value of kErrorIndicator in editor_aids.h. The clearing acts on the shown
        // document, hence the switch for each one.
        model_.setIndicatorCurrent(8);
        model_.indicatorClearRange(0, model_.length());
    }
    showEditorDocument(shown);
    lastLeft_ = lastLeft;
}

namespace {

std::u16string fileNameOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Replaces "%s" in order with the arguments.
std::u16string formatText(std::u16string text, std::initializer_list<std::u16string> arguments) {
    // The search resumes behind each inserted argument, so a "%s" inside a file name is not taken
    // for the next placeholder. Arguments without a placeholder are ignored.
    size_t from = 0;
    for (const std::u16string& argument : arguments) {
        const size_t at = text.find(u"%s", from);
        if (at == std::u16string::npos) break;
        text.replace(at, 2, argument);
        from = at + argument.size();
    }
    return text;
}

}  // namespace

void EditorDocuments::modifyAttemptReadOnly() {
    EditorDocument* shown = currentEditorDocument();
    if (shown == nullptr || shown->scriptId == 0) return;
    const EditorScriptInfo info = scriptInfo ? scriptInfo(shown->scriptId) : EditorScriptInfo{};
    if ((shown->flags & kEditorDocumentBackupCopy) != 0 && info.exists && fileExists(shown->path.c_str())) {
        // A copy is needed: recovery closes this document, which destroys the record and its path
        // while the path is still in use.
        const std::u16string backupPath = shown->path;
        (void)recoverBackupFile(shown->scriptId, backupPath);
        return;
    }
    if (ask && ask(u"This file is locked and cannot be edited.\n\nWould you like to create an editable copy?") &&
        duplicateScript) {
        duplicateScript(shown->scriptId);
    }
}

void EditorDocuments::checkOutsideChanges() {
    for (size_t i = 0; i < documents_.size(); ++i) {
        EditorDocument* document = documents_[i].get();
        if (document->scriptId == 0) continue;
        // Times are 64-bit; only 0 means unknown.
        const uint64_t time = fileWriteTime(document->path.c_str());
        // Any difference counts, not only a later time, so a file replaced by an older one is
        // noticed too.
        if (time == 0 || document->fileTime == 0 || time == document->fileTime) continue;
        const EditorScriptInfo info = scriptInfo ? scriptInfo(document->scriptId) : EditorScriptInfo{};
        // Stored before the question, so a declined reload is not asked about again until the file
        // changes once more.
        document->fileTime = time;
        if (!info.exists || info.locked) continue;
        const std::u16string question = formatText(
            u"'%s' of ZelScript '%s' has been modified by another program.\n\nDo you want to reload it?",
            {fileNameOf(document->path), info.name});
        if (!ask || !ask(question)) continue;
        EditorDocument* shown = currentEditorDocument();
        // One yes reloads all open documents of the script. Reading also refreshes their file
        // times, so the outer loop does not ask again for the others.
        for (const auto& other : documents_) {
            if (other->scriptId != document->scriptId) continue;
            showEditorDocument(other.get());
            const bool wasReadOnly = model_.readOnly();
            model_.setReadOnly(false);
            // One undo step per file: the reload can be taken back.
            model_.beginUndoAction();
            (void)readDocumentFile(*other);
            model_.endUndoAction();
            model_.setReadOnly(wasReadOnly);
        }
        showEditorDocument(shown);
    }
}

// The suffix is cut by length and not checked, so the caller must pass a path that ends in
// ".backup": "/s/a.py.backup" gives "/s/a.py".
bool EditorDocuments::recoverBackupFile(uint32_t scriptId, const std::u16string& backupPath) {
    constexpr size_t kBackupSuffixLength = 7;   // ".backup"
    if (scriptId == 0 || backupPath.size() <= kBackupSuffixLength || !fileExists(backupPath.c_str())) return false;
    const std::u16string target = backupPath.substr(0, backupPath.size() - kBackupSuffixLength);
    if (fileExists(target.c_str())) {
        const std::u16string question = formatText(
            u"This is a backup of an unsaved '%s'.\n\nWould you like to recover it, replacing the existing file?",
            {fileNameOf(target)});
        if (!ask || !ask(question)) return false;
        // An open document at the target must go first, otherwise the final load would find it and
        // show its old text instead of the recovered one.
        closeScriptDocuments(scriptId, target);
        (void)deleteFile(target.c_str());
        // Success is judged by whether the file is gone, not by the result of the deletion.
        if (fileExists(target.c_str())) {
            report(u"The existing file could not be replaced.\n\nPlease restart Zelt and try again.\n\n"
                   u"If this error reoccurs, please restart your computer and try again.");
            return false;
        }
    }
    // The backup copy is closed as well, since its path stops existing with the rename.
    closeScriptDocuments(scriptId, backupPath);
    if (renameFile(backupPath.c_str(), target.c_str()) != nullptr) {
        report(u"Could not open ZelScript");
        return false;
    }
    if (reloadScriptStore) reloadScriptStore();
    // The path no longer ends in ".py.backup", so the file opens as a new record without the
    // backup flag and can be edited.
    return loadEditorDocument(scriptId, target) != nullptr;
}
