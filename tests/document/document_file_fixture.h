// Shared set-up of the document file tests: a clean store and file state,
// a temporary folder, and helpers that save, read and look at files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/record_families.h"
#include "document_fixture.h"
#include "zel_fixture.h"

// Input over a file written by a test, with its whole length to read.
class FileInput {
public:
    explicit FileInput(const std::u16string& path)
        : mFile(openFile(path.c_str(), kOpenRead, false, kFileBuffer32MiB)),
          mInput(mFile, openFileLength(mFile)) {}
    ~FileInput() {
        if (mFile != nullptr) {
            closeFile(mFile);
        }
    }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    RecordInput& input() { return mInput; }
    bool open() const { return mFile != nullptr; }

private:
    FILE* mFile;
    RecordInput mInput;
};

// Writes records through the file layer into a file and gives its bytes back.
class FileOutput {
public:
    explicit FileOutput(const std::u16string& path)
        : mPath(path), mFile(openFile(path.c_str(), kOpenWrite, false, kFileBuffer32MiB)) {}
    ~FileOutput() { close(); }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    FILE* file() { return mFile; }
    void close() {
        if (mFile != nullptr) {
            closeFile(mFile);
            mFile = nullptr;
        }
    }

private:
    std::u16string mPath;
    FILE* mFile;
};

class DocumentFileTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        resetDocumentFileState();
        resetNoteGroups();
        initNoteGroups();
        gNextNoteBodyId = 1;
        gCurrentTempo = 120.0f;
    }
    void TearDown() override {
        resetNoteGroups();
        resetDocumentFileState();
        DocumentTest::TearDown();
    }

    std::u16string path(const std::string& name) const { return dir.wideFile(name); }
    std::vector<uint8_t> bytesOf(const std::string& name) const {
        return readFileBytes(dir.file(name));
    }
    void writeBytesTo(const std::string& name, const std::vector<uint8_t>& bytes) const {
        writeFileBytes(dir.file(name), bytes);
    }

    // Saves a track (-1 all) quietly in the normal form; true on success.
    bool save(const std::string& name, int32_t track, bool backupMagic = false) {
        return saveDocumentFile(path(name).c_str(), -1, true, backupMagic, false, track, true);
    }
    // Reads a file into free slots; the first slot or -1.
    int32_t readAsNew(const std::string& name) {
        return openDocumentFile(path(name).c_str(), -1, false, true, false, true, -1, -1, false,
                                false, false, false);
    }
    // Reads a file into a given slot (merge when asked).
    int32_t readInto(const std::string& name, int32_t slot, bool merge = false) {
        return openDocumentFile(path(name).c_str(), -1, false, true, false, false, -1, slot, false,
                                merge, false, false);
    }

    // The texts of the boxes shown so far.
    static std::vector<std::u16string> boxTexts() {
        std::vector<std::u16string> texts;
        for (const HeadlessUiHost::Call& call : headlessUiHost().boxes()) {
            texts.push_back(call.text);
        }
        return texts;
    }
    static bool boxShown(int32_t stringId) {
        const char16_t* text = resourceString(stringId);
        for (const std::u16string& shown : boxTexts()) {
            if (text != nullptr && shown.rfind(std::u16string(text).substr(0, 20), 0) == 0) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
};
