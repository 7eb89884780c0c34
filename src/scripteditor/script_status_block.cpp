// The running scripts in the status file "VanTrel.status", and the start-up
// that restarts them: the store is listed, the shipped packages installed,
// the Sonoforge tool started and the scripts of the last run started again.
// Owns no globals.
//
// The block, inside the status file (see document/status_file.cpp):
//     for each running script but "Sonoforge": its name as UTF-16LE units, then 0x0000
//     an empty name (0x0000) ends the block
#include "scripteditor/scripteditor_internal.h"

#include <iterator>
#include <string>
#include <vector>

#include "document/record_families.h"

namespace {

// The longest name the block can restart (a script's name has at most 126
// units; longer ones are read past whole).
constexpr size_t kMaxStatusScriptName = 127;

// Tools the program starts itself when they are needed.
constexpr const char16_t* kNotRestarted[] = {u"Instrument Palette", u"Note Editor", u"Set Tempo",
                                             u"Merge Layers", kSoundPaletteName};

bool isRestartedTool(const char16_t* name) {
    for (const char16_t* tool : kNotRestarted) {
        if (compareNoCase(name, tool) == 0) {
            return false;
        }
    }
    return true;
}

// One name of the block through its terminating 0. False at the end of the
// block (an empty name) or when the input ends first. *tooLong tells a name
// that was read past.
bool readBlockName(RecordInput* input, std::u16string* name, bool* tooLong) {
    name->clear();
    *tooLong = false;
    for (;;) {
        const char16_t unit = static_cast<char16_t>(input->u16());
        if (input->failed) {
            return false;
        }
        if (unit == 0) {
            return !name->empty() || *tooLong;
        }
        if (name->size() < kMaxStatusScriptName) {
            name->push_back(unit);
        } else {
            *tooLong = true;
        }
    }
}

void importShippedPackages() {
    if (!script_hooks::hasPackageImporter()) {
        return;
    }
    char16_t folder[kMaxPath];
    if (!resourcePath(folder, u"ZelScripts")) {
        return;
    }
    char16_t entry[kMaxPath];
    bool isFolder = false;
    constexpr size_t kExtensionLength = std::size(u".zelscript") - 1;
    for (intptr_t handle = 0; nextFolderEntry(folder, &handle, entry, &isFolder);) {
        const size_t length = wideLength(entry);
        char16_t path[kMaxPath];
        if (isFolder || length <= kExtensionLength ||
            compareNoCase(entry + length - kExtensionLength, u".zelscript") != 0 ||
            formatWide(path, kMaxPath, u"%s/%s", folder, entry) < 0) {
            continue;
        }
        script_hooks::importScriptPackage(path, true);
    }
}

// While the interpreter's start is left for later: the restarts read from
// the status file wait for it (Sonoforge first, then these names).
bool gRestartsDeferred = false;
bool gSonoforgeRestartPending = false;
std::vector<std::u16string> gDeferredRestarts;

void restartByName(const std::u16string& name) {
    ScriptRecord* record = findScriptByName(name.c_str());
    if (record != nullptr && record->state == kScriptIdle) {
        runScript(record);
    }
}

}  // namespace

void saveRunningScripts(FILE* file) {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state == kScriptRunning && compareNoCase(record->name, kSonoforgeName) != 0) {
            writeWideString(file, record->name);
        }
    }
    // Restarts still waiting for the interpreter are the user's running scripts all the same.
    for (const std::u16string& name : gDeferredRestarts) {
        writeWideString(file, name.c_str());
    }
    writeWideString(file, u"");
}

void deferScriptRestarts() { gRestartsDeferred = true; }

void runDeferredScriptRestarts() {
    gRestartsDeferred = false;
    const bool sonoforge = gSonoforgeRestartPending;
    std::vector<std::u16string> names;
    names.swap(gDeferredRestarts);
    gSonoforgeRestartPending = false;
    if (sonoforge) {
        ensureSonoforgeScript();
    }
    for (const std::u16string& name : names) {
        restartByName(name);
    }
}

void restoreRunningScripts(RecordInput* input) {
    if (gScriptList.first == nullptr) {
        loadScriptStore(false, nullptr, nullptr);
    }
    importShippedPackages();
    loadScriptStore(true, nullptr, nullptr);
    if (gRestartsDeferred) {
        gSonoforgeRestartPending = true;
    } else {
        ensureSonoforgeScript();
    }
    if (input == nullptr) {
        return;
    }
    // The block is read to its end in every case: the status file goes on after it.
    std::u16string name;
    bool tooLong = false;
    while (readBlockName(input, &name, &tooLong)) {
        if (tooLong || gPreviousRunCrashed || !isRestartedTool(name.c_str())) {
            continue;
        }
        if (gRestartsDeferred) {
            gDeferredRestarts.push_back(name);
        } else {
            restartByName(name);
        }
    }
}
