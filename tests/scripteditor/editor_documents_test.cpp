// The editor's open files: byte-exact loading and saving, safe saving,
// backups of every modified file, a save failing half way, closing and
// renaming.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../test_support.h"
#include "scripteditor/editor_documents.h"
#include "utils/utils.h"

namespace {

// Built from the string's full range rather than from a C string, so zero bytes inside the content
// are kept and counted.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The model is declared before the documents because EditorDocuments is constructed on it. The
// message callback captures this, so a fixture must stay where it was built and not be copied.
struct EditorFixture {
    TempDir folder;
    ScriptTextModel model;
    EditorDocuments documents{model};
    std::vector<std::u16string> messages;

    EditorFixture() {
        // Messages are collected in order instead of being shown, so a test can compare the whole
        // list and thereby also notice a message too many.
        documents.showMessage = [this](const std::u16string& text) { messages.push_back(text); };
    }
    // The file is written before it is loaded, so the loader finds real content and a real write
    // time. The loaded document becomes the one in the model, which is why tests type into f.model
    // straight after open.
    EditorDocument* open(const std::string& name, const std::string& content, uint32_t scriptId = 1) {
        writeFileBytes(folder.file(name), bytesOf(content));
        return documents.loadEditorDocument(scriptId, folder.wideFile(name));
    }
};

}  // namespace

TEST(EditorDocuments, AnyBytesLoadAndSaveUnchanged) {
    EditorFixture f;
    // The length of 14 is passed because the literal holds a zero byte, where a plain C string
    // would end after "x = 1". The rest is a byte that UTF-8 never uses, an unfinished two-byte
    // character, a CR LF pair and single CRs, so decoding the text or unifying line ends would
    // change it.
    const std::string bytes("x = 1\0\xFF\xC3(\r\n\ry\r", 14);
    EditorDocument* document = f.open("run.py", bytes);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(f.model.text(), bytes);
    EXPECT_FALSE(f.model.isModified());
    EXPECT_FALSE(f.model.readOnly());
    // A freshly loaded document has its caret at the start, so without this step the "#" would go
    // in front of the text.
    f.model.gotoPosition(f.model.length());
    f.model.addText("#");
    // Nothing is called on the documents between typing and this check: the model's change alone
    // has to set the flag.
    EXPECT_TRUE(document->flags & kEditorDocumentModified);
    ASSERT_TRUE(f.documents.saveScript(document, false, true));
    EXPECT_EQ(readFileBytes(f.folder.file("run.py")), bytesOf(bytes + "#"));
    // Neither helper file may outlive a successful save.
    EXPECT_FALSE(fileExists(f.folder.wideFile("run.py.backup").c_str()));
    EXPECT_FALSE(fileExists(f.folder.wideFile("run.py.tmp").c_str()));
    EXPECT_FALSE(document->flags & kEditorDocumentModified);
    EXPECT_TRUE(f.messages.empty());
}

TEST(EditorDocuments, OpeningAFileTwiceShowsTheFirstDocument) {
    EditorFixture f;
    EditorDocument* first = f.open("Run.py", "a");
    f.open("other.py", "b");
    // The second load of the same path adds no document. It returns the pointer from the first
    // load and brings that document back into the model in place of other.py.
    EditorDocument* again = f.documents.loadEditorDocument(1, f.folder.wideFile("Run.py"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(f.documents.documents().size(), 3u);   // start document + two files
    EXPECT_EQ(f.model.text(), "a");
    // File names differ by case here: another file is another document.
    EditorDocument* other = f.open("RUN.PY", "c");
    EXPECT_NE(other, first);
    EXPECT_EQ(f.model.text(), "c");
    // A missing file gives a null result and one message. Comparing the complete list also proves
    // that the earlier opens reported nothing.
    EXPECT_EQ(f.documents.loadEditorDocument(1, f.folder.wideFile("missing.py")), nullptr);
    EXPECT_EQ(f.messages, (std::vector<std::u16string>{u"File not found."}));
}

TEST(EditorDocuments, BackupsCoverEveryModifiedDocumentUntilSaved) {
    EditorFixture f;
    EditorDocument* first = f.open("a.py", "one");
    f.model.addText("1");
    EditorDocument* second = f.open("b.py", "two");
    f.model.addText("2");
    f.open("c.py", "three");   // unmodified: no backup

    // c.py is the shown document at this point, so the texts of a.py and b.py have to be written
    // although neither is in the model.
    f.documents.writeBackups();   // the 30-second timer
    // The typed character comes first because addText inserts at the caret, which is at position 0
    // after loading.
    EXPECT_EQ(readFileBytes(f.folder.file("a.py.backup")), bytesOf("1one"));
    EXPECT_EQ(readFileBytes(f.folder.file("b.py.backup")), bytesOf("2two"));
    EXPECT_FALSE(fileExists(f.folder.wideFile("c.py.backup").c_str()));
    EXPECT_EQ(f.model.text(), "three");   // the shown document stays shown
    // A backup is not a save, so the document must still count as modified, or the later save
    // would pass over it.
    EXPECT_TRUE(first->flags & kEditorDocumentModified);

    // Saving with the backup present writes the file and deletes the backup.
    ASSERT_TRUE(f.documents.saveModifiedDocuments(true));
    EXPECT_EQ(readFileBytes(f.folder.file("a.py")), bytesOf("1one"));
    EXPECT_EQ(readFileBytes(f.folder.file("b.py")), bytesOf("2two"));
    EXPECT_FALSE(fileExists(f.folder.wideFile("a.py.backup").c_str()));
    EXPECT_FALSE(fileExists(f.folder.wideFile("b.py.backup").c_str()));
    EXPECT_FALSE(second->flags & kEditorDocumentModified);
}

TEST(EditorDocuments, ASaveFailingHalfWayKeepsTheOldFile) {
    EditorFixture f;
    const std::string old(1000, 'o');
    EditorDocument* document = f.open("run.py", old);
    // The new text is 200000 + 1000 = 201000 bytes, well over the child's limit of 65536, so
    // writing fails after part of it could already be on disk.
    f.model.addText(std::string(200000, 'n'));
    // The child writes under a file-size limit smaller than the new text.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Crossing the file-size limit raises SIGXFSZ, which ends the process by default. Ignored,
        // it lets the write return an error that saveScript can handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        // The limit holds for the whole process and its hard value cannot be raised again without
        // privileges, so it is set in the forked child and the test process keeps its own.
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = f.documents.saveScript(document, false, true);
        const bool reported = f.messages == std::vector<std::u16string>{u"Could not save ZelScript"};
        // _exit runs no destructors, so the child's copy of the fixture does not clean up the
        // folder that the parent still reads. The child reports through its exit code, as a failed
        // expectation in it would not reach the parent: 0 means not saved, reported once and still
        // modified.
        _exit(!saved && reported && f.model.isModified() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there would be no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent reads the file after the child has ended: all 1000 old bytes must be there,
    // neither shortened nor mixed with new ones.
    EXPECT_EQ(readFileBytes(f.folder.file("run.py")), bytesOf(old));
    EXPECT_FALSE(fileExists(f.folder.wideFile("run.py.tmp").c_str()));
}

TEST(EditorDocuments, ClosingTheShownDocumentShowsTheStartDocument) {
    EditorFixture f;
    f.open("a.py", "a", 1);
    f.open("b.py", "b", 1);
    // With an empty path both files of script 1 are closed, not just one of them.
    f.documents.closeScriptDocuments(1, u"");
    EXPECT_EQ(f.documents.documents().size(), 1u);
    EXPECT_EQ(f.documents.currentEditorDocument(), f.documents.startDocument());
    EXPECT_TRUE(f.model.readOnly());
    EXPECT_EQ(f.model.text(), "");
    // Both files are gone, so the document left last must be cleared rather than point to a closed
    // one.
    EXPECT_EQ(f.documents.lastLeftDocument(), nullptr);
}

TEST(EditorDocuments, RenamingAFolderMovesEveryDocumentUnderIt) {
    EditorFixture f;
    f.documents.showMessage = nullptr;
    EditorDocuments& d = f.documents;
    // open writes into this folder, so it has to exist first.
    ASSERT_EQ(mkdir(f.folder.file("Script").c_str(), 0755), 0);
    EditorDocument* run = f.open("Script/run.py", "r");
    EditorDocument* helper = f.open("Script/helper.py", "h");
    // Its path begins with the same characters as the folder's. A plain prefix comparison would
    // turn it into "Renameds.py", so the match has to end at a path separator.
    EditorDocument* outside = f.open("Scripts.py", "s");
    d.renameOpenDocumentPath(f.folder.wideFile("Script"), f.folder.wideFile("Renamed"));
    EXPECT_EQ(run->path, f.folder.wideFile("Renamed/run.py"));
    EXPECT_EQ(helper->path, f.folder.wideFile("Renamed/helper.py"));
    EXPECT_EQ(outside->path, f.folder.wideFile("Scripts.py"));
}

namespace {

// Moves the file's last-write time, as another program's save would.
void touchLater(const std::string& path) {
    const auto time = std::filesystem::last_write_time(path);
    // Ten seconds are added to the file's own time, not to the present one, so each call yields a
    // time not seen before, even if the file was written within the same clock tick as it was
    // loaded.
    std::filesystem::last_write_time(path, time + std::chrono::seconds(10));
}

}  // namespace

TEST(EditorDocuments, OutsideChangesAreAskedAboutOnceAndReloadUndoably) {
    EditorFixture f;
    std::vector<std::u16string> questions;
    bool answer = false;
    // The answer is captured by reference, so the test can turn No into Yes later without
    // replacing the callback.
    f.documents.ask = [&](const std::u16string& text) {
        questions.push_back(text);
        return answer;
    };
    f.documents.scriptInfo = [](uint32_t) { return EditorScriptInfo{true, false, u"Pan"}; };
    f.open("run.py", "old");
    writeFileBytes(f.folder.file("run.py"), bytesOf("new"));
    touchLater(f.folder.file("run.py"));
    f.documents.checkOutsideChanges();   // No
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], u"'run.py' of ZelScript 'Pan' has been modified by another program.\n\nDo you want to reload it?");
    EXPECT_EQ(f.model.text(), "old");
    f.documents.checkOutsideChanges();   // the same change is not asked again
    EXPECT_EQ(questions.size(), 1u);

    answer = true;
    // The content stays "new" and only the write time moves on, which is enough for the question
    // to be asked again after a No.
    touchLater(f.folder.file("run.py"));
    f.documents.checkOutsideChanges();
    EXPECT_EQ(f.model.text(), "new");
    // The reloaded text equals the file, so it counts as unmodified even though it went in as an
    // edit that undo can take back.
    EXPECT_FALSE(f.model.isModified());
    f.model.undo();
    EXPECT_EQ(f.model.text(), "old");
}

TEST(EditorDocuments, ALockedScriptsChangedFileIsRetimedSilently) {
    EditorFixture f;
    int32_t questions = 0;
    // The count is raised before it is compared, so the answer would be Yes. A question asked by
    // mistake would then show up twice, in the count and in the reloaded text.
    f.documents.ask = [&](const std::u16string&) { return ++questions > 0; };
    f.documents.scriptInfo = [](uint32_t) { return EditorScriptInfo{true, true, u"Pan"}; };
    EditorDocument* document = f.open("run.py", "old");
    writeFileBytes(f.folder.file("run.py"), bytesOf("new"));
    touchLater(f.folder.file("run.py"));
    f.documents.checkOutsideChanges();
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(f.model.text(), "old");
    // Taking over the new time settles the change: the next check compares equal times, while the
    // old text stays in the editor.
    EXPECT_EQ(document->fileTime, fileWriteTime(f.folder.wideFile("run.py").c_str()));
}

TEST(EditorDocuments, TypingIntoABackupCopyRecoversIt) {
    EditorFixture f;
    f.documents.ask = [](const std::u16string&) { return true; };
    f.documents.scriptInfo = [](uint32_t) { return EditorScriptInfo{true, false, u"Pan"}; };
    f.open("run.py", "saved");
    EditorDocument* backup = f.open("run.py.backup", "unsaved");
    ASSERT_NE(backup, nullptr);
    EXPECT_TRUE(f.model.readOnly());
    f.model.addText("x");   // refused; offers the recovery
    // The backup's text replaces that of run.py. The typed "x" is dropped, so the text is
    // "unsaved" and not "xunsaved".
    EXPECT_EQ(readFileBytes(f.folder.file("run.py")), bytesOf("unsaved"));
    EXPECT_FALSE(fileExists(f.folder.wideFile("run.py.backup").c_str()));
    EXPECT_EQ(f.model.text(), "unsaved");
    EXPECT_FALSE(f.model.readOnly());
    EXPECT_EQ(f.documents.documents().size(), 2u);   // start document + the recovered file
}

TEST(EditorDocuments, ClearingAScriptsErrorMarksKeepsTheDocumentLeftLast) {
    EditorFixture f;
    EditorDocument* a = f.open("a.py", "a\n", 1);
    f.model.annotationSetText(0, "NameError");
    EditorDocument* b = f.open("b.py", "b\n", 1);
    EditorDocument* c = f.open("c.py", "c\n", 1);
    f.model.annotationSetText(0, "ValueError");
    f.documents.showEditorDocument(b);
    f.documents.showEditorDocument(a);
    // Showing b and then a makes b the document left last, which sets up the state that the
    // clearing must preserve.
    ASSERT_EQ(f.documents.lastLeftDocument(), b);
    // a is shown and c is not, and both carry an annotation, so the clearing has to reach
    // documents outside the model without changing which one is current or was left last.
    f.documents.clearScriptErrorMarks(1);
    EXPECT_EQ(f.documents.currentEditorDocument(), a);
    EXPECT_EQ(f.documents.lastLeftDocument(), b);
    EXPECT_TRUE(f.model.annotations().empty());
    // The model gives the annotations of the shown document, so those of c can be checked only
    // after switching to it.
    f.documents.showEditorDocument(c);
    EXPECT_TRUE(f.model.annotations().empty());
}
