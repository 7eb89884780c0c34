// Set-up of the list-of-Zels, undo and status tests: the group fixture with
// the list's hooks installed, a clean list and status, and no list, undo or
// status files left from another test; builders for Zels and cuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "groups_fixture.h"

class ZelListTest : public GroupsTest {
protected:
    void SetUp() override {
        GroupsTest::SetUp();
        resetZelListState();
        resetZelListHooks();
        installZelListHooks();
        clearProgramFiles();
    }
    void TearDown() override {
        resetZelListState();
        resetZelListHooks();
        clearProgramFiles();
        GroupsTest::TearDown();
    }

    // Deletes the files the list, undo and status write.
    static void clearProgramFiles() {
        char16_t folder[kMaxPath];
        char16_t pattern[kMaxPath];
        for (bool (*builder)(char16_t*, const char16_t*) : {zelListsPath, zelsFolderPath, soundPalettesPath}) {
            if (builder(folder, nullptr)) {
                formatWide(pattern, kMaxPath, u"%s/*", folder);
                deleteFolderTree(pattern);
            }
        }
        deleteUndoHistory(-1);
        char16_t status[kMaxPath];
        sharedDataPath(status, u"VanTrel.status");
        deleteFile(status);
    }

    // A new, loaded Zel with a blank document (no file); returns its row.
    int32_t newZel() {
        const int32_t row = createZel(nullptr, false, true, false);
        EXPECT_GE(row, 0);
        return row;
    }

    // A Zel entry with a document path but no document loaded.
    int32_t unloadedZel(const char16_t* name, const char16_t* path, uint8_t state = kZelStateDone) {
        ++gZelCount;
        EXPECT_TRUE(resizeZelList());
        const int32_t row = gZelCount - 1;
        initZelEntry(row);
        wideCopy(gZelList[row].name, kNameLength, name);
        wideCopy(gZelList[row].path, kMaxPath, path);
        gZelList[row].state = state;
        return row;
    }

    // Cuts named as given on a loaded Zel; returns their indices.
    std::vector<int32_t> addCuts(int32_t row, std::initializer_list<const char16_t*> names) {
        std::vector<int32_t> indices;
        for (const char16_t* name : names) {
            int32_t index = -1;
            addZelCut(row, name, false, &index, false, false);
            indices.push_back(index);
        }
        return indices;
    }

    static std::u16string cutName(int32_t row, int32_t cut) { return gZelList[row].cuts[cut].name; }

    // A path in the test's Zels folder.
    static std::u16string zelsFile(const char16_t* name) {
        char16_t path[kMaxPath];
        zelsFolderPath(path, name);
        return path;
    }

    static void touch(const std::u16string& path) {
        writeFileBytes(utf16ToUtf8(path), {1, 2, 3});
    }
};
