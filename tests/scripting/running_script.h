// Shared by the end-to-end checks of ZelScripts: a script written to the
// program's scripts folder and a status file naming it running, so that zelt
// starts it again when it comes up.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/status_file.h"
#include "document/zel_hooks.h"
#include "utils/utils.h"

namespace running_script {

// The name writeRunningScripts writes.
inline std::u16string gName;

// Writes the ZelScript name's run.py from format, whose one %s takes folder
// quoted, and the status file naming it the one running script. VANTREL_HOME
// roots the program's folders.
inline bool install(const std::u16string& name, const char* format, const std::string& folder) {
    char16_t scripts[kMaxPath];
    if (!zelScriptsPath(scripts, name.c_str())) {
        return false;
    }
    const std::string scriptFolder = utf16ToUtf8(scripts);
    if (std::system(("mkdir -p '" + scriptFolder + "'").c_str()) != 0) {
        return false;
    }
    FILE* run = std::fopen((scriptFolder + "/run.py").c_str(), "w");
    if (run == nullptr) {
        return false;
    }
    std::fprintf(run, format, ("'" + folder + "'").c_str());
    std::fclose(run);
    gName = name;
    gZelScriptingHooks.writeRunningScripts = [](FILE* file) {
        for (const char16_t unit : gName) {
            std::fputc(unit & 0xFF, file);
            std::fputc(unit >> 8, file);
        }
        for (int i = 0; i < 4; ++i) {
            std::fputc(0, file);   // the name's end, then the empty name
        }
    };
    if (writeStatusFile() == 0) {
        std::fprintf(stderr, "could not write the status file\n");
        return false;
    }
    return true;
}

}  // namespace running_script
